// The multiplayer course select's flow: the set-up (viewports by the player
// count, the orbiting cameras, the assets, the per-player tables from the
// save records), the update (fade-in, the widgets, each player's cursors on
// his own port, the leave countdown, the cameras, the widgets' frame) and
// the fade-out back to the router. Each player moves a group cursor, opens
// a group (the widgets zoom in and fold its course list open), moves a
// course cursor and confirms; B steps back a level, and B at group level
// (or A on the single player's exit position) takes everyone back.
#include "game/menus/multiplayer_course_select.hpp"

#include "course_select_widgets.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/menu_camera.hpp"
#include "game/menus/option_cards.hpp"
#include "game/menus/race_setup.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/viewports.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::multiplayer_course_select;
using namespace drimzel::menus::course_select;
namespace sv = drimzel::menus::course_select::vram;
namespace fv = drimzel::menus::multiplayer_course_select::vram;
namespace race = drimzel::race;
namespace pak = drimzel::controller_pak;
using rc = drimzel::race::race_camera;
using drimzel::menus::race_setup::choice_phase;

namespace {

using namespace drimzel::menus::course_select::widget; // players, racer, status_of, character_of

void set_status(uint8_t* rdram, uint32_t p, uint8_t s) { recomp::set(rdram, racer(p), player::status, s); }
uint8_t board_of(uint8_t* rdram, uint32_t p) { return recomp::get(rdram, racer(p), player::board); }
void set_board(uint8_t* rdram, uint32_t p, uint8_t course) { recomp::set(rdram, racer(p), player::board, course); }
bool own_courses(uint8_t* rdram, uint32_t p) { return character_of(rdram, p) == player::own_board_set; }
// The byte is returned signed so that 0xFF reads as -1. The sums in build_tables and the
// comparison with -1 depend on that.
int8_t save_byte(uint8_t* rdram, uint32_t p, uint32_t course) {
    return recomp::get(rdram, pak::save_data(p), pak::save_record::course_status[course]);
}
bool has_extras(uint8_t* rdram, uint32_t p) { return recomp::get(rdram, fifth_entry_enabled[p]) != 0; }

// `courseColumnList` entry g of player p, and his extra list entry k.
GameAddr group_table(uint32_t p) { return course_columns[p].address(); }
// A player's table has one entry for each regular group and one more for the extra group.
// build_tables fills it, and it must have run before an entry is read.
uint8_t group_entry(uint8_t* rdram, uint32_t p, uint32_t g) { return recomp::mem_bu(rdram, group_table(p) + g); }
GameAddr extra_list(uint32_t p) { return extra_course_list + extra_courses * p; }
uint8_t extra_entry(uint8_t* rdram, uint32_t p, uint32_t k) { return recomp::mem_bu(rdram, extra_list(p) + k); }
// The availability bytes are laid out player by player, regular_groups bytes each. There is no
// byte for the extra group, so g must stay below regular_groups.
GameAddr availability(uint32_t p, uint32_t g) { return kind_available + regular_groups * p + g; }

// The extra group counts only for a player who has extra courses and does not use his own course
// set. The single player's exit position is not included; group_level adds it.
uint8_t group_count(uint8_t* rdram, uint32_t p) {
    return own_courses(rdram, p) || !has_extras(rdram, p) ? regular_groups : regular_groups + 1;
}
bool leave_requested(uint8_t* rdram) { return recomp::get(rdram, cursors_hidden) != 0; }

// The preview slot a confirmation marks: A while the preview counter is 0.
struct PreviewSlot {
    recomp::GlobalArray<uint8_t, 4> state, trigger;
    recomp::GlobalArray<uint16_t, 4> timer;
};
// The slot is looked up again when a confirmation is taken back, so the player's preview phase
// must still select the same slot as when it was confirmed.
PreviewSlot current_preview(uint8_t* rdram, uint32_t p) {
    if (recomp::get(rdram, preview_phase[p]) == 0)
        return {preview_in_state, preview_in_blink_seed, preview_in_angle_seed};
    return {preview_out_state, preview_out_blink_seed, preview_out_angle_seed};
}

// aspect_word is an address in game memory, and the word stored there is what reaches
// configureViewport.
void configure(uint8_t* rdram, recomp_context* ctx, uint32_t index, const ViewportRow& v) {
    recomp::call(rdram, ctx, configureViewport, index, v.centre_x, v.centre_y, v.clip_width, v.clip_height,
                 v.scale_width, v.scale_height, recomp::mem_wu(rdram, v.aspect_word));
}

void set_up_viewports(uint8_t* rdram, recomp_context* ctx) {
    switch (recomp::get(rdram, race::player_count)) {
    case 1:
        configure(rdram, ctx, 0, one_player_viewport);
        break;
    case 2:
        for (uint32_t n = 0; n < 2; n++) configure(rdram, ctx, n, two_player_viewports[n]);
        break;
    case 3:
    case 4:
        // Three players use the same layout as four, so the fourth viewport is configured even
        // when nobody plays in it.
        for (uint32_t n = 0; n < 4; n++) configure(rdram, ctx, n, four_player_viewports[n]);
        break;
    default:
        break; // no viewport for another count
    }
}

// Player p's group availability, extra courses and group table from his
// save bytes (read signed: -1 marks a course that cannot be chosen).
void build_tables(uint8_t* rdram, uint32_t p) {
    for (uint32_t g = 0; g < regular_groups; g++) {
        // The group's three courses lie 3 apart. Bytes -1, -1, -1 add up to -3 and close the
        // group, while -1, -1, 0 add up to -2 and leave it open.
        const int32_t sum = save_byte(rdram, p, g) + save_byte(rdram, p, g + 3) + save_byte(rdram, p, g + 6);
        recomp::store_b(rdram, availability(p, g), sum == -3 ? 0 : 1);
    }
    int32_t extra_sum = 0;
    for (uint32_t k = 0; k < extra_courses; k++) extra_sum += save_byte(rdram, p, first_extra_course + k);
    uint8_t first_extra = 0;
    // The extra group follows the same rule: a sum of -3 leaves the flag, the mark and the list
    // untouched and first_extra at 0.
    if (extra_sum > -3) {
        recomp::set(rdram, special_kind_mark[p], 4);
        recomp::set(rdram, fifth_entry_enabled[p], 1);
        uint32_t written = 0;
        for (uint32_t k = 0; k < extra_courses; k++) {
            const uint8_t course = (uint8_t)(first_extra_course + k);
            // The list is packed, so a list position is not a fixed course. With bytes 0, -1, 2
            // the first course goes to position 0, the second is skipped after position 1 is
            // zeroed, and the third then takes position 1.
            recomp::store_b(rdram, extra_list(p) + written, 0);
            if (save_byte(rdram, p, course) == -1) continue;
            if (written == 0) first_extra = course;
            recomp::store_b(rdram, extra_list(p) + written, course);
            written++;
        }
    }
    // Regular groups map to themselves, so entry g is also the course in the group's first row.
    // The entry after them holds the first selectable extra course, or 0 if there is none.
    for (uint8_t g = 0; g < regular_groups; g++) recomp::store_b(rdram, group_table(p) + g, g);
    recomp::store_b(rdram, group_table(p) + regular_groups, first_extra);
}

// Where player p's cursors start, from the course he chose last time.
void place_cursors(uint8_t* rdram, uint32_t p) {
    // This uses the course saved in the player record, the tables from build_tables and
    // fifth_entry_lit, which the set-up does not clear, so it still holds the value left by an
    // earlier visit.
    const uint8_t c = board_of(rdram, p);
    const bool extra = c >= first_extra_course && c < first_extra_course + extra_courses;
    uint8_t cursor;
    // A visit left through the exit position starts on group 0 when the remembered course is a
    // regular one, and the flag is cleared here so that the course lookup at the end takes no step
    // back.
    if (recomp::get(rdram, fifth_entry_lit) == 1 && !extra) {
        cursor = 0;
        recomp::set(rdram, fifth_entry_lit, 0);
    } else if (!extra) {
        // Courses run across the groups: group g, row r is course g + regular_groups * r. The
        // remainder therefore gives the group, and the quotient further down gives the row.
        cursor = c % regular_groups;
    } else {
        cursor = own_courses(rdram, p) ? 0 : regular_groups;
    }
    recomp::set(rdram, entry_index[p], cursor);
    if (own_courses(rdram, p) || c >= own_course_offset) {
        recomp::set(rdram, remembered_course_row[p], 0);
    } else if (!extra) {
        recomp::set(rdram, remembered_course_row[p], (uint8_t)(c / regular_groups));
    } else {
        // For an extra course the row is its position in the packed list, so it has to be searched
        // for. Without a match the row stays at the 0 written during the set-up.
        for (uint8_t k = 0; k < extra_courses; k++)
            if (extra_entry(rdram, p, k) == c) {
                recomp::set(rdram, remembered_course_row[p], k);
                break;
            }
    }
    // The confirmation marks of both preview slots are cleared, because a slot left confirmed
    // would show a choice the player has not yet made on this visit.
    recomp::set(rdram, cursor_state_copy[p], 0);
    recomp::set(rdram, preview_in_state[p], 0);
    recomp::set(rdram, preview_out_state[p], 0);
    recomp::set(rdram, preview_in_blink_seed[p], 0);
    recomp::set(rdram, preview_out_blink_seed[p], 0);
    recomp::set(rdram, open_column_course_count[p], 0);
    recomp::set(rdram, preview_in_angle_seed[p], 0);
    recomp::set(rdram, preview_out_angle_seed[p], 0);
    // Back on the exit position the course is the group before the cursor.
    // Decided: with the cursor on group 0 (character 5 back from an extra
    // course) there is no group before it, and he starts on group 0's entry.
    uint32_t g = cursor;
    if (recomp::get(rdram, fifth_entry_lit) == 1 && g > 0) g--;
    // The player record now holds a group's entry rather than the remembered course. The
    // remembered row is kept separately in remembered_course_row.
    set_board(rdram, p, group_entry(rdram, p, g));
}

// ---- One player's input ----

struct Input {
    // The pressed word is read once per player and frame and handed to each level, so they all
    // judge the same buttons.
    uint32_t p;
    uint32_t pressed;
};

// Only player p is marked done here. The shared cursors_hidden flag makes the other players'
// handlers mark themselves: later players in the same frame, earlier ones on a following frame.
void leave_everyone(uint8_t* rdram, recomp_context* ctx, uint32_t p) {
    play_sound(rdram, ctx, sound::taken);
    set_status(rdram, p, status::done);
    recomp::set(rdram, cursors_hidden, 1);
}

void group_level(uint8_t* rdram, recomp_context* ctx, const Input& in) {
    const uint32_t p = in.p;
    // Input waits until the cursor state is 1, the player is choosing and his preview phase is
    // even. A move makes the phase odd, so the next move has to wait until the phase has been
    // stepped on again.
    if (recomp::get(rdram, cursor_state_copy[p]) != 1 || status_of(rdram, p) != status::choosing ||
        (recomp::get(rdram, preview_phase[p]) & 1) != 0)
        return;
    if (leave_requested(rdram)) {
        set_status(rdram, p, status::done);
        return;
    }
    const uint8_t groups = group_count(rdram, p);
    const bool one = players(rdram) == 1;
    // A single player gets one position past his last group, the exit. With 4 groups he can reach
    // 0 to 4, where 4 is the exit, while several players stop at 3.
    const uint8_t highest = one ? groups : (uint8_t)(groups - 1);
    const uint8_t before = recomp::get(rdram, entry_index[p]);
    uint8_t cursor = before;
    const int32_t step = step_up_down(rdram, repeat_counters[p].address(), group_repeat, p);
    if ((step < 0 && cursor > 0) || (step > 0 && cursor < highest)) {
        cursor = (uint8_t)(cursor + step);
        recomp::set(rdram, entry_index[p], cursor);
        play_sound(rdram, ctx, sound::moved);
        // The remembered row belongs to the group the cursor has just left, so the new group
        // starts from row 0.
        recomp::set(rdram, remembered_course_row[p], 0);
    }
    const bool on_exit = one && cursor == groups;
    // Stepping onto or off the exit position starts no scroll, because the exit keeps the last
    // group's course selected and the preview would change to itself.
    if (cursor != before && !on_exit && !(one && before == groups)) {
        recomp::set(rdram, preview_phase[p], (uint8_t)(recomp::get(rdram, preview_phase[p]) + 1));
        // The sign gives the direction: a move down starts at -0x800000 and a move up at 0x800000.
        // While the value is not 0, the confirm test below fails.
        recomp::set(rdram, preview_lift[p], cursor > before ? -0x800000 : 0x800000);
    }
    set_board(rdram, p, group_entry(rdram, p, on_exit ? groups - 1u : cursor));
    recomp::set(rdram, fifth_entry_lit, (uint8_t)(on_exit ? 1 : 0));

    // A confirm in the same frame as a group change is ignored, since the lift has just been set.
    // Back has no such condition and works during a scroll.
    if ((in.pressed & mask::confirm) != 0 && recomp::get(rdram, preview_lift[p]) == 0) {
        if (on_exit) {
            leave_everyone(rdram, ctx, p);
            recomp::set(rdram, menu_cursor, 1u);
        } else if (cursor >= regular_groups || recomp::mem_bu(rdram, availability(p, cursor)) != 0) {
            // The extra group was accepted by its index alone, before the availability lookup,
            // because it has no byte in that table. A closed regular group gets neither a sound
            // nor a change of status.
            play_sound(rdram, ctx, sound::taken);
            set_status(rdram, p, status::kind_confirmed);
            play_sound(rdram, ctx,
                       own_courses(rdram, p) ? sound::own_group
                                             : (int32_t)recomp::mem_hu(rdram, sound::group_sounds + 2 * cursor));
            // From the next frame player_input counts entry_done_counter up from this 1 while the
            // phase stays at phase_zoom.
            recomp::set(rdram, choice_phase[p], phase_zoom);
            recomp::set(rdram, entry_done_counter[p], 1);
            recomp::set(rdram, repeat_counters[p], 0);
        }
    } else if ((in.pressed & mask::back) != 0) {
        leave_everyone(rdram, ctx, p);
    }
}

// The course under the cursor at course level: the extra list's entry in
// the extra group, else row (phase - 2) of the group.
bool on_extra_group(uint8_t* rdram, uint32_t p) {
    return has_extras(rdram, p) && recomp::get(rdram, entry_index[p]) == regular_groups;
}

void course_level(uint8_t* rdram, recomp_context* ctx, const Input& in) {
    const uint32_t p = in.p;
    if (leave_requested(rdram)) {
        set_status(rdram, p, status::done);
        return;
    }
    // The phase itself holds the row under the cursor, as phase_first_row + row, so moving the
    // cursor means stepping the phase.
    int16_t ph = recomp::get(rdram, choice_phase[p]);
    const int32_t step = step_up_down(rdram, repeat_counters[p].address(), course_repeat, p);
    // With the first row at phase 2 and 3 courses in the open list, down is accepted at phases 2
    // and 3, so 4, the third row, is the last one reached.
    if ((step < 0 && ph >= phase_first_row + 1) ||
        (step > 0 && ph <= recomp::get(rdram, open_column_course_count[p]))) {
        ph = (int16_t)(ph + step);
        recomp::set(rdram, choice_phase[p], ph);
        play_sound(rdram, ctx, sound::moved);
    }
    const int32_t row = ph - phase_first_row;
    const bool extra = on_extra_group(rdram, p);
    // Rows of one group differ by regular_groups, so the remainder stays the same as the cursor
    // moves, and the group can be recovered from the course set on the previous frame.
    const uint8_t group = board_of(rdram, p) % regular_groups;
    if (extra) set_board(rdram, p, extra_entry(rdram, p, (uint32_t)row));
    else set_board(rdram, p, (uint8_t)(group + regular_groups * row));

    if ((in.pressed & mask::confirm) != 0) {
        play_sound(rdram, ctx, sound::taken);
        set_status(rdram, p, status::board_chosen);
        recomp::set(rdram, level_text_flag, 1);
        // The offset for a player's own course set is added only on confirmation. While he
        // browses, the record holds the plain course number.
        const uint8_t course =
            extra ? extra_entry(rdram, p, (uint32_t)row)
                  : (uint8_t)((own_courses(rdram, p) ? own_course_offset : 0) + regular_groups * row + group);
        set_board(rdram, p, course);
        // The save byte is copied only for courses below first_extra_course. Extra and own-set
        // courses at or above it store 0.
        recomp::set(rdram, racer(p), chosen_status,
                    (uint8_t)(course < first_extra_course ? save_byte(rdram, p, course) : 0));
        // Adding 3 leaves the row phases but keeps the row: phase_first_row + 1 becomes
        // phase_first_row + 4, and confirmed subtracts 3 to return to the same row.
        recomp::set(rdram, choice_phase[p], (int16_t)(ph + 3));
        const PreviewSlot slot = current_preview(rdram, p);
        recomp::set(rdram, slot.state[p], preview_confirmed);
        recomp::set(rdram, slot.trigger[p], 1);
        recomp::set(rdram, slot.timer[p], 0);
    } else if ((in.pressed & mask::back) != 0) {
        // Back puts the group's own entry in the record again and moves the phase by the same 3 as
        // a confirmation. The status is not changed here, and that tells the two cases apart.
        play_sound(rdram, ctx, sound::taken);
        set_board(rdram, p, group_entry(rdram, p, recomp::get(rdram, entry_index[p])));
        recomp::set(rdram, repeat_counters[p], 0);
        recomp::set(rdram, choice_phase[p], (int16_t)(ph + 3));
    }
}

// A confirmed player: B takes the course back. True when he stays
// confirmed through this frame.
bool confirmed(uint8_t* rdram, recomp_context* ctx, const Input& in) {
    const uint32_t p = in.p;
    if (leave_requested(rdram)) {
        set_status(rdram, p, status::done);
        return false;
    }
    if ((in.pressed & mask::back) == 0) return true;
    play_sound(rdram, ctx, sound::taken);
    recomp::set(rdram, repeat_counters[p], 0);
    // The flag is shared, not kept per player, so one player taking his course back clears it for
    // the whole screen.
    recomp::set(rdram, level_text_flag, 0);
    recomp::set(rdram, choice_phase[p], (int16_t)(recomp::get(rdram, choice_phase[p]) - 3));
    set_status(rdram, p, status::kind_confirmed);
    // This undoes the mark course_level made on confirmation. The slot's trigger and timer keep
    // their values.
    recomp::set(rdram, current_preview(rdram, p).state[p], preview_idle);
    return false;
}

// One frame of player p; true when he counts as confirmed.
bool player_input(uint8_t* rdram, recomp_context* ctx, uint32_t p) {
    const Input in{p, recomp::mem_wu(rdram, pressed_word(p))};
    // The phase is read once before any handler runs, so a player passes through one level per
    // frame even when a handler changes his phase.
    const int16_t ph = recomp::get(rdram, choice_phase[p]);
    if (ph == phase_group) {
        group_level(rdram, ctx, in);
    } else if (ph == phase_zoom) {
        recomp::set(rdram, entry_done_counter[p], (uint8_t)(recomp::get(rdram, entry_done_counter[p]) + 1));
    } else if (ph >= phase_opening && ph < phase_zoom) {
        // The counter is held at 0 in all phases from phase_opening up to phase_zoom, although
        // cursor input is taken only in the row phases.
        recomp::set(rdram, entry_done_counter[p], 0);
        if (ph >= phase_first_row && ph <= phase_last_row) course_level(rdram, ctx, in);
    }
    // The status is read after the handlers, so a confirmation counts in its own frame. If A and B
    // arrive together, course_level confirms and confirmed takes it back at once, which returns
    // the phase to its row.
    return status_of(rdram, p) == status::board_chosen && confirmed(rdram, ctx, in);
}

// Everyone has asked to leave: once no preview scrolls and no list is
// opening, zooming or closing, every status byte becomes 3 (all four
// records with three or more players) and the countdown runs from 15.
void leave_when_settled(uint8_t* rdram) {
    const uint32_t n = players(rdram);
    for (uint32_t p = 0; p < n; p++) {
        const int16_t ph = recomp::get(rdram, choice_phase[p]);
        // One unsettled player is enough to put off leaving. Nothing has been written by then, and
        // since all players stay done, the update asks again on the next frame.
        if (recomp::get(rdram, preview_lift[p]) != 0 || ph == phase_opening || ph == phase_zoom || ph > phase_last_row)
            return;
    }
    for (uint32_t p = 0; p < (n >= 3 ? max_players : n); p++) set_status(rdram, p, status::leave);
    // The statuses are no longer done, so the update's next frame takes the countdown branch.
    // Setting menu_cursor to 1 marks the way out as back, which also covers a B press at group
    // level.
    recomp::set(rdram, close_countdown, countdown_back);
    recomp::set(rdram, menu_cursor, 1u);
}

bool everyone_leaving(uint8_t* rdram) {
    const uint32_t n = players(rdram);
    for (uint32_t p = 0; p < n; p++)
        if (status_of(rdram, p) != status::done) return false;
    // With no players the loop finds nobody who is not done, so the count is tested to keep an
    // empty screen from leaving by itself.
    return n != 0;
}

void create_widgets(uint8_t* rdram, recomp_context* ctx) {
    auto create = [&](uint32_t entry, int32_t priority) {
        return (GameAddr)recomp::call(rdram, ctx, createCallbackTask, entry, widget_category, priority);
    };
    if (players(rdram) == 1) {
        create(sv::initCourseSelectCourseIconList, priority::icon_list);
    } else {
        create(sv::initCourseSelectPlayerPanels, priority::player_panels);
        create(sv::initCourseSelectCompletePanels, priority::complete_panels);
    }
    // The extra list widget is created for any number of players, and its task is the only one
    // whose address is kept.
    recomp::set(rdram, extra_list_task, create(sv::initCourseSelectExtraCourseIconList, priority::extra_list));
}

// Each camera in turn through its own update, the record named in
// menuCameraObject.
void run_cameras(uint8_t* rdram, recomp_context* ctx) {
    // The update functions take no arguments and find their camera through menu_camera::object, so
    // it must be set before each call. After the loop it names the last camera.
    for (uint32_t n = 0; n < race::viewport_count; n++) {
        const GameAddr camera = race::camera_address(n);
        recomp::set(rdram, menu_camera::object, camera);
        recomp::call_address(rdram, ctx, recomp::get(rdram, camera, rc::update_function));
    }
}

} // namespace

GAME_FUNC(0x80006F30, initMultiplayerCourseSelectMenu) {
    if (recomp::get(rdram, race::game_mode) == race::mode_challenge)
        recomp::call(rdram, ctx, requestMusicSequenceBank, music_bank);
    // Both resets come before the viewports and camera fields are filled in, so the values written
    // below are not lost to them.
    recomp::call(rdram, ctx, resetRaceCameras);
    recomp::call(rdram, ctx, resetAllViewports);
    set_up_viewports(rdram, ctx);
    const int32_t distance =
        recomp::get(rdram, race::player_count) == 1 ? one_player_distance : several_players_distance;
    for (uint32_t n = 0; n < race::viewport_count; n++) {
        const GameAddr camera = race::camera_address(n);
        recomp::set(rdram, camera, rc::update_function, menu_camera::vram::updateMenuCameraObjectLookAtOriginCallback);
        recomp::set(rdram, camera, rc::orbit_distance, distance);
        // The extra-course flags are cleared here because build_tables only ever sets them. A flag
        // from an earlier visit would otherwise offer the group to a player without extra courses.
        recomp::set(rdram, fifth_entry_enabled[n], 0);
        recomp::set(rdram, remembered_course_row[n], 0);
    }
    recomp::set(rdram, render_skip_frames, 0);
    recomp::set(rdram, race_setup::character_select_path, 0);
    recomp::set(rdram, level_text_flag, 0);
    recomp::set(rdram, cursors_hidden, 0);
    // The flow's own fade value and the alpha start equally covered, so the update's first fade
    // steps begin from a hidden screen.
    set_flow_local(rdram, fade_local, fade_covered);
    recomp::set(rdram, menu_fade_alpha, (int16_t)fade_covered);

    for (const AssetRange& a : compressed_assets) load_compressed(rdram, ctx, a);
    load_raw(rdram, ctx, board_model_block);
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    recomp::call(rdram, ctx, createCallbackTask, drimzel::menus::vram::initMenuIconTilemapSpriteActor, widget_category,
                 priority::background);

    recomp::set(rdram, close_countdown, 0);
    recomp::set(rdram, cursors_task, 0u);
    recomp::set(rdram, preview_in_task, 0u);
    recomp::set(rdram, preview_out_task, 0u);
    recomp::set(rdram, menu_cursor, 0u);
    recomp::set(rdram, preview_override, 0);
    recomp::set(rdram, mode_byte, 0);
    set_flow_local(rdram, local::second, 0);
    set_flow_local(rdram, phase_local, phase::none); // the widgets' screen phase stays 0 here
    set_flow_state(rdram, ctx, fv::updateMultiplayerCourseSelectMenu);

    // All four records start as choosing, while the tables and cursors below are prepared only for
    // the players taking part.
    for (uint32_t p = 0; p < max_players; p++) set_status(rdram, p, status::choosing);
    const uint32_t n = players(rdram);
    for (uint32_t p = 0; p < n; p++) {
        recomp::set(rdram, entry_done_counter[p], 0);
        recomp::set(rdram, special_kind_mark[p], 0);
        recomp::set(rdram, preview_phase[p], 0);
        recomp::set(rdram, choice_phase[p], phase_group);
        recomp::set(rdram, repeat_counters[p], 0);
        recomp::set(rdram, preview_words[p], 0u);
        recomp::set(rdram, preview_lift[p], 0);
        build_tables(rdram, p);
    }
    // place_cursors reads the group table and the extra list, so it runs after build_tables has
    // filled them.
    for (uint32_t p = 0; p < n; p++) place_cursors(rdram, p);
    recomp::set(rdram, mode_choice_state, 0);
    recomp::set(rdram, notice_spare, 0);
    recomp::set(rdram, notice_word, 0);
}

// Each frame takes exactly one branch: fade-in, waiting to leave, countdown or input. Players
// therefore cannot act during the fade or once a countdown runs, while the cameras and widgets
// below are updated in each case.
GAME_FUNC(0x80007840, updateMultiplayerCourseSelectMenu) {
    if (step_fade_in(rdram, ctx, fade_local, fade_step)) {
        // The widgets are created in the frame in which the fade value reaches 0, so they do not
        // exist while the screen is still fading in.
        if (flow_local(rdram, fade_local) == 0) create_widgets(rdram, ctx);
    } else if (everyone_leaving(rdram)) {
        leave_when_settled(rdram);
    } else if (const uint8_t countdown = recomp::get(rdram, close_countdown); countdown != 0) {
        // The countdown counts up to countdown_end. Its starting value, countdown_forward or
        // countdown_back, sets how many frames the widgets have to finish.
        recomp::set(rdram, close_countdown, (uint8_t)(countdown + 1));
    } else {
        const uint32_t n = players(rdram);
        uint32_t confirmed_players = 0;
        for (uint32_t p = 0; p < n; p++)
            if (player_input(rdram, ctx, p)) confirmed_players++;
        // All players must be confirmed in the same frame. One who takes his course back returns
        // false from player_input and holds up the others.
        if (n != 0 && confirmed_players == n) recomp::set(rdram, close_countdown, countdown_forward);
    }
    if (recomp::get(rdram, close_countdown) == countdown_end) {
        set_flow_state(rdram, ctx, fv::fadeOutMultiplayerCourseSelectMenu);
        // Only the forward way stops the music. When everyone goes back, menu_cursor is 1 and no
        // stop is requested here.
        if (recomp::get(rdram, menu_cursor) == 0) recomp::call(rdram, ctx, requestMusicSequenceStop, music_stop_fade);
    }
    run_cameras(rdram, ctx);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

GAME_FUNC(0x8000854C, fadeOutMultiplayerCourseSelectMenu) {
    // Nothing else happens until the fade has covered the screen. menu_cursor then tells
    // end_sub_flow which way was taken: 0 forward, 1 back.
    if (!option_cards::fade_out_covered(rdram, ctx)) return;
    option_cards::end_sub_flow(rdram, ctx, recomp::get(rdram, menu_cursor));
}
