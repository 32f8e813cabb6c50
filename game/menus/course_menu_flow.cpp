// The course menu's flow: the three entries (from the race type select and
// from the split-screen select in their own tasks, from the router as a
// group-4 task), the list input, the course panel and its confirm prompt,
// the way back, and the fade-out that hands the chosen course to the
// router. While the screen runs the course id word holds the row under the
// cursor; the course id (or -1 for the exit row) is written back on leaving.
#include "course_menu_widgets.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/course_menu.hpp"
#include "game/menus/option_cards.hpp"
#include "game/race/viewports.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::course_menu;
namespace cv = drimzel::menus::course_menu::vram;
namespace w = drimzel::menus::course_menu::widget;
namespace oc = drimzel::menus::option_cards;
namespace race = drimzel::race;
namespace pak = drimzel::controller_pak;

namespace {

constexpr uint32_t fade_local = oc::fade_local;       // +0x18: 255 covered, 0 clear
constexpr uint32_t cleared_local = oc::cleared_local; // +0x1C: cleared by every entry
constexpr int32_t fade_step = oc::fade_step;          // 36 a frame

// Held up or down moves again 11 frames after the press, then every third
// frame.
constexpr RepeatRule repeat{11, 3, 0, 12};

namespace sound {
constexpr int32_t moved = 25, taken = 1, confirmed = 24;
} // namespace sound

// The six assets both set-ups load, in order.
constexpr AssetRange screen_assets[] = {oc::card_sprites,  oc::wide_font,  oc::narrow_font,
                                        oc::small_sprites, oc::background, oc::pictures};

int16_t list_entry(uint8_t* rdram, uint32_t list, uint32_t index) {
    return (int16_t)recomp::mem_hu(rdram, list + 2 * index);
}
// The entry of the shown list at the row: the course id, or -1 for the
// exit row.
int16_t course_at_row(uint8_t* rdram) {
    return list_entry(rdram, recomp::get(rdram, shown_list), (uint32_t)(int32_t)w::cursor_row(rdram));
}

bool from_race_type_select(uint8_t* rdram) { return recomp::get(rdram, race_type_path) == 1; }

void create_list(uint8_t* rdram, recomp_context* ctx, uint32_t entry) {
    w::create(rdram, ctx, entry, priority::course_list);
}

// Viewport 0 over the menu's 288 × 208, the assets, a fresh widget list and
// the scrolling background.
void set_up_screen(uint8_t* rdram, recomp_context* ctx, uint32_t viewport_word) {
    recomp::call(rdram, ctx, resetAllViewports);
    recomp::call(rdram, ctx, configureViewport, 0, 160, 120, 288, 208, 320, 240, recomp::mem_wu(rdram, viewport_word));
    recomp::set(rdram, render_skip_frames, 0);
    for (const AssetRange& a : screen_assets) load_compressed(rdram, ctx, a);
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    recomp::call(rdram, ctx, createCallbackTask, drimzel::menus::vram::initMenuIconTilemapSpriteActor, widget_category,
                 background_priority);
}

// The list the screen shows and the row it starts on. Mended: the game
// leaves an id that no entry holds in the row word, which then lies beyond
// the exit row (no widget shows it, and a step down reads past the list's
// end mark); here such an id, like one found only past the end mark,
// starts on row 0.
void choose_list(uint8_t* rdram) {
    int16_t id = recomp::get(rdram, row);
    uint32_t list;
    if (from_race_type_select(rdram) && recomp::get(rdram, race::race_type) >= 2) {
        list = single_course_list;
        id = single_course;
    } else if (from_race_type_select(rdram)) {
        list = limited_list;
        if (id != 0 && id != 1 && id != fallback_course) id = fallback_course;
    } else {
        list = unlocked_lists + unlocked_list_bytes * recomp::get(rdram, pass_level);
        if (id == list_end) id = fallback_course;
    }
    recomp::set(rdram, shown_list, list);
    uint16_t count = 0;
    while (count < max_courses && list_entry(rdram, list, count) != list_end) count++;
    recomp::set(rdram, course_count, count);
    int16_t start = 0;
    for (uint32_t k = 0; k < searched_entries; k++) {
        if (list_entry(rdram, list, k) != id) continue;
        if (k <= count) start = (int16_t)k;
        break;
    }
    recomp::set(rdram, row, start);
}

// What every entry does after its own first steps.
void enter(uint8_t* rdram, recomp_context* ctx, bool clear_cursor) {
    set_flow_local(rdram, cleared_local, 0);
    recomp::set(rdram, choice_timer, 0);
    recomp::set(rdram, back_flag, 0);
    set_menu_phase(rdram, phase::list);
    recomp::set(rdram, repeat_counter, 0);
    recomp::set(rdram, choice, confirm::closed);
    if (clear_cursor) recomp::set(rdram, menu_cursor, 0u);
    recomp::set(rdram, menu_fade_alpha, (int16_t)flow_local(rdram, fade_local));
    // The progress only grows between race set-ups: the highest pass level
    // of the racing players' save records.
    for (uint32_t p = 0; p < recomp::get(rdram, race::player_count); p++) {
        const uint8_t level = recomp::get(rdram, pak::save_data(p), pak::save_record::pass_level);
        if (level > recomp::get(rdram, pass_level)) recomp::set(rdram, pass_level, level);
    }
    recomp::set(rdram, list_cursor_task, 0u);
    recomp::set(rdram, popup_task, 0u);
    recomp::set(rdram, preview_frame_task, 0u);
    set_flow_state(rdram, ctx, cv::updateCharacterSelectCourseMenu);
    choose_list(rdram);
    recomp::set(rdram, list_state, 0);
    recomp::set(rdram, popup_state, 0);
    recomp::set(rdram, frame_state, 0);
    recomp::set(rdram, cursor_blink, 0);
    recomp::set(rdram, popup_counter, 0);
    recomp::set(rdram, cursor_alpha, 0);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// B, or A or Start on the exit row: every widget slides out.
void leave(uint8_t* rdram, recomp_context* ctx) {
    recomp::set(rdram, list_state, 2);
    recomp::set(rdram, cursor_alpha, full_alpha);
    set_menu_phase(rdram, phase::leaving);
    set_flow_state(rdram, ctx, cv::handleCharacterSelectCourseSelection);
    recomp::call(rdram, ctx, requestMusicSequenceStop, music_stop);
}

// Up and down move the row (never past row 0 or the exit row); A, Start
// and B count only once every resting widget stood at rest a frame ago.
void list_input(uint8_t* rdram, recomp_context* ctx) {
    const int16_t count = (int16_t)recomp::get(rdram, course_count);
    const int16_t before = recomp::get(rdram, row);
    int16_t r = before;
    const int32_t step = step_up_down(rdram, repeat_counter.address(), repeat);
    if (step < 0 && r > 0) r--;
    if (step > 0 && r < count) r++;
    if (r != before) {
        recomp::set(rdram, row, r);
        play_sound(rdram, ctx, sound::moved);
    }
    if (recomp::get(rdram, rest_count) != (uint32_t)count + 1) return;
    const uint32_t pressed = pressed_buttons(rdram);
    if ((pressed & mask::confirm) != 0) {
        play_sound(rdram, ctx, sound::taken);
        if (r == count) {
            leave(rdram, ctx);
            return;
        }
        // The row flashes while the timer counts; menuPhase 1 follows at 8.
        recomp::set(rdram, choice_timer, 1);
        recomp::set(rdram, list_state, 2);
        recomp::set(rdram, cursor_alpha, full_alpha);
    } else if ((pressed & mask::back) != 0) {
        play_sound(rdram, ctx, sound::taken);
        leave(rdram, ctx);
    }
}

} // namespace

// ---- The entries ----

GAME_FUNC(0x80005C70, initCharacterSelectCourseMenuFromRaceTypeSelect) {
    set_flow_local(rdram, fade_local, 0);
    recomp::call(rdram, ctx, requestMusicSequenceBank, music_bank);
    create_list(rdram, ctx, cv::initCharacterSelectLimitedCourseList);
    enter(rdram, ctx, false);
}

GAME_FUNC(0x80005F18, initCharacterSelectCourseMenuFromRace) {
    recomp::call(rdram, ctx, requestMusicSequenceBank, music_bank);
    set_up_screen(rdram, ctx, race_viewport_word);
    if (recomp::get(rdram, race::game_mode) == race::mode_challenge) {
        load_compressed(rdram, ctx, oc::card_pictures);
        create_list(rdram, ctx, cv::initCharacterSelectLimitedCourseList);
        set_flow_local(rdram, fade_local, 0);
    } else {
        // The unlocked list follows the fade-in.
        set_flow_local(rdram, fade_local, fade_covered);
    }
    enter(rdram, ctx, true);
}

GAME_FUNC(0x800062F8, initCharacterSelectCourseMenuFromPlayerSelect) {
    recomp::call(rdram, ctx, requestMusicSequenceBank, music_bank);
    if (recomp::get(rdram, race::player_count) >= 2) {
        set_up_screen(rdram, ctx, player_select_viewport_word);
        set_flow_local(rdram, fade_local, fade_covered);
    } else {
        // The split-screen select's assets, viewport and background stay.
        set_flow_local(rdram, fade_local, 0);
        create_list(rdram, ctx, cv::initCharacterSelectUnlockedCourseList);
    }
    enter(rdram, ctx, true);
}

// ---- The list ----

GAME_FUNC(0x800066CC, updateCharacterSelectCourseMenu) {
    if (step_fade_in(rdram, ctx, fade_local, fade_step)) {
        if (flow_local(rdram, fade_local) == 0) create_list(rdram, ctx, cv::initCharacterSelectUnlockedCourseList);
    } else {
        if (course_menu::menu_phase(rdram) == phase::list) {
            const uint8_t timer = recomp::get(rdram, choice_timer);
            if (timer != 0) recomp::set(rdram, choice_timer, (uint8_t)(timer + 1));
            else if (recomp::get(rdram, list_state) == 1) list_input(rdram, ctx);
            if (recomp::get(rdram, choice_timer) == 8) set_menu_phase(rdram, phase::chosen);
        }
        if (recomp::get(rdram, popup_state) >= popup::waiting)
            set_flow_state(rdram, ctx, cv::updateCharacterSelectCourseSubmenu);
    }
    // The resting widgets count themselves again in this frame's pass.
    recomp::set(rdram, rest_count, 0u);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// ---- The course panel and the confirm prompt ----

GAME_FUNC(0x80006AE8, updateCharacterSelectCourseSubmenu) {
    const uint8_t p = course_menu::menu_phase(rdram);
    const uint32_t pressed = pressed_buttons(rdram);
    if (p >= phase::closing) {
        if (p == phase::frame_back) {
            set_menu_phase(rdram, phase::list);
            recomp::set(rdram, choice_timer, 0);
            set_flow_state(rdram, ctx, cv::updateCharacterSelectCourseMenu);
            recomp::set(rdram, list_state, 1);
            recomp::set(rdram, cursor_alpha, full_alpha);
            recomp::set(rdram, cursor_blink, 0);
        }
        if (p == phase::frame_gone) set_flow_state(rdram, ctx, cv::fadeOutCharacterSelectCourseMenu);
    } else {
        switch (recomp::get(rdram, popup_state)) {
        case popup::waiting:
            if ((pressed & mask::back) != 0) {
                set_menu_phase(rdram, phase::closing);
                play_sound(rdram, ctx, sound::taken);
            } else if ((pressed & mask::confirm) != 0) {
                play_sound(rdram, ctx, sound::taken);
                recomp::set(rdram, choice, confirm::opening_first);
                recomp::set(rdram, popup_state, popup::confirming);
                w::create(rdram, ctx, cv::initCharacterSelectCourseConfirmCursor, priority::confirm_cursor);
            }
            break;
        case popup::confirming: {
            // Nothing while the confirm cursor opens.
            int16_t c = recomp::get(rdram, choice);
            if (c < confirm::first) break;
            const bool up = (pressed & mask::up) != 0, down = (pressed & mask::down) != 0;
            // Up and down pressed together on the first answer go down.
            if ((up && c == confirm::second) || (down && c == confirm::first)) {
                c = c == confirm::first ? confirm::second : confirm::first;
                play_sound(rdram, ctx, sound::moved);
            }
            recomp::set(rdram, choice, c);
            if ((pressed & mask::confirm) != 0) {
                play_sound(rdram, ctx, sound::confirmed);
                recomp::set(rdram, choice, (int16_t)(c + 2));
                recomp::set(rdram, popup_state, popup::answered);
            } else if ((pressed & mask::back) != 0) {
                play_sound(rdram, ctx, sound::taken);
                recomp::set(rdram, choice, confirm::took_second);
                recomp::set(rdram, popup_state, popup::answered);
            }
            break;
        }
        case popup::answered:
            // The first answer takes the course; the second goes back to
            // the list.
            if (recomp::get(rdram, popup_counter) == 4) {
                set_menu_phase(rdram,
                               recomp::get(rdram, choice) == confirm::took_second ? phase::closing : phase::leaving);
                recomp::set(rdram, choice, confirm::closed);
            }
            break;
        default:
            break;
        }
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// ---- Leaving ----

// Once the preview frame has gone: one player goes back in this task to the
// screen he came from, several fade out back to the router.
GAME_FUNC(0x80006D70, handleCharacterSelectCourseSelection) {
    if (course_menu::menu_phase(rdram) != phase::frame_gone) {
        recomp::call(rdram, ctx, updateCallbackTasks);
        return;
    }
    if (recomp::get(rdram, race::player_count) < 2) {
        set_flow_state(rdram, ctx,
                       recomp::get(rdram, race_type_path) != 0 ? cv::returnToRaceTypeSelectMenu
                                                               : cv::returnToRaceSplitscreenSelectMenu);
        recomp::set(rdram, row, course_at_row(rdram));
        recomp::set(rdram, menu_cursor, 0u);
    } else {
        set_flow_state(rdram, ctx, cv::fadeOutCharacterSelectCourseMenu);
        recomp::set(rdram, menu_cursor, 1u);
        recomp::set(rdram, back_flag, 1);
    }
}

// The router reads menuCursor: 1 when several players went back, 0 with a
// course taken (its id in the course id word).
GAME_FUNC(0x80006E3C, fadeOutCharacterSelectCourseMenu) {
    if (!oc::fade_out_covered(rdram, ctx)) return;
    recomp::set(rdram, row, course_at_row(rdram));
    oc::end_sub_flow(rdram, ctx, recomp::get(rdram, back_flag) == 1 ? 1u : 0u);
}
