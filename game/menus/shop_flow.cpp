// The single player's course shop (group 4, opened by the router): the
// mode rows (buy courses, course details, leave), the course list with its
// buy grid and purchase, the details grid and the details screen with its
// preview, and the way out. Input is port 0's; the widgets answer through
// the rest count, `menuPhase`, `menuChoicePhase`, the list's bytes and the
// words +0x1C (the purchase prompt) and +0x20 (`courseSelectPhase`).
#include <algorithm>

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/dma.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/menu_camera.hpp"
#include "game/menus/option_cards.hpp"
#include "game/menus/shop.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/viewports.hpp"
#include "shop_steps.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::shop;
namespace cs = drimzel::menus::course_select;
namespace sv = drimzel::menus::shop::vram;
namespace st = drimzel::menus::shop::steps;
namespace race = drimzel::race;
using rc = drimzel::race::race_camera;
namespace racers = drimzel::racers;

namespace {

// The three hold-to-repeat rules.
constexpr RepeatRule rows_repeat{11, 3, 0, 12};  // mode rows and details screen: every third frame from the 11th
constexpr RepeatRule column_repeat{9, 1, 0, 10}; // column list: every frame from the 8th
constexpr RepeatRule grid_repeat{9, 2, 1, 10};   // grids: every second frame from the 8th
// Stored in `preview_lift` with a sign: negative when the list moves down, positive when it moves
// up. While it is non-zero a column can't be confirmed and the list counts as busy.
constexpr int32_t scroll_speed = 0x800000;
constexpr int32_t camera_distance = 0x00A40000;
// These go into the preview slot in use. A 7 in either slot is the signal that opens the purchase
// prompt or the details screen, so it must be put back to idle before a grid takes input again.
constexpr uint8_t slot_wanted = 7, slot_idle = 1;
// The countdown starts at 15 when the list begins to close and gains one a frame. Twelve frames
// later it is 27, and the flow goes back to the mode rows.
constexpr uint8_t countdown_start = 15, countdown_back = 27, countdown_wrap = 34;

// Each entry is a ROM start, a ROM end and the asset slot it is loaded into.
constexpr AssetRange shop_assets[] = {
    {0x5CBA80u, 0x5CCD40u, 33},
    {0x593D10u, 0x598A70u, 34},
    {0x598A70u, 0x59AAA0u, 35},
    {0x59AAA0u, 0x59DFE0u, 36},
    {0x5A1ED0u, 0x5C5320u, 37},
    {0x59DFE0u, 0x59E7F0u, 38},
    labels_asset,
};
// The racers' character block, read raw into slot 12 as the race does.
constexpr AssetRange character_block{0x14B450u, 0x1502A0u, 12};
constexpr AssetRange detail_assets[] = {{0x1EF530u, 0x1F1A90u, picture_slot}, {0x1E74E0u, 0x1EC0F0u, sparkle_slot}};

uint32_t players(uint8_t* rdram) { return std::min<uint32_t>(recomp::get(rdram, race::player_count), 4); }
uint8_t course(uint8_t* rdram) { return st::highlighted_course(rdram); }
// The highlighted course lives in the first player's record. The grids work out the next course
// from it, with course % 3 as the column, so it has to hold a course of the open column before a
// grid runs.
void set_course(uint8_t* rdram, uint32_t c) { recomp::set(rdram, first_player, player::course, (uint8_t)c); }
uint8_t menu_phase_of(uint8_t* rdram) { return st::menu_phase_of(rdram); }
void set_menu_phase(uint8_t* rdram, uint32_t p, uint8_t v) {
    recomp::set(rdram, racers::racer_address(p), player::phase, v);
}
// The phase says who has control: 0 is the column list, 2..4 are the rows of the open grid and 9
// is the zoom towards it. Leaving row n writes n + 3, so 5..7 are the way back. The flow sets 9
// and 5..7 and then waits for the widgets to move the phase on.
int16_t grid_phase(uint8_t* rdram) { return recomp::get(rdram, choice_phase[0]); }
void set_grid_phase(uint8_t* rdram, int32_t v) { recomp::set(rdram, choice_phase[0], (int16_t)v); }
uint8_t list_index(uint8_t* rdram) { return recomp::get(rdram, cs::entry_index[0]); }
// Entries 0..2 hold the head courses of the three regular columns. Entry 3 holds the first
// available extra course, or 0 when there is none.
uint8_t column_entry(uint8_t* rdram, uint32_t k) { return recomp::mem_bu(rdram, cs::course_columns[0].address() + k); }
// The flow adds one when a scroll starts, and an odd count blocks the list's input until the
// widgets have made it even again. Zero also tells that preview slot A is still the one in use.
uint8_t scroll_count(uint8_t* rdram) { return recomp::get(rdram, cs::preview_phase[0]); }
void run_widgets(uint8_t* rdram, recomp_context* ctx) { recomp::call(rdram, ctx, updateCallbackTasks); }

// Each camera recomputed by its own update function, the record named in
// `menuCameraObject` first.
void run_cameras(uint8_t* rdram, recomp_context* ctx, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        const GameAddr camera = race::camera_address(i);
        // The global has to be set anew for each camera, since the update function gets no
        // argument naming its record. The function pointer comes from the record itself, so the
        // set-up must have filled it in first.
        recomp::set(rdram, menu_camera::object, camera);
        recomp::call_address(rdram, ctx, recomp::get(rdram, camera, rc::update_function));
    }
}
// With one player this updates camera 0 alone. The preview steps ask for two cameras instead,
// because viewport 1 is open then.
void run_player_cameras(uint8_t* rdram, recomp_context* ctx) { run_cameras(rdram, ctx, players(rdram)); }

// The end address is exclusive. Clearing the record as the flow returns to the mode rows keeps
// state of the closed list from reaching the next one.
void clear_list_record(uint8_t* rdram) {
    for (uint32_t a = list_record_start; a < list_record_end; a++) recomp::store_b(rdram, a, 0);
}

// The preview slot in use: A while no scroll was made, else B.
void set_active_slot(uint8_t* rdram, uint8_t v) {
    if (scroll_count(rdram) == 0) recomp::set(rdram, cs::preview_in_state[0], v);
    else recomp::set(rdram, cs::preview_out_state[0], v);
}
// The request is just a 7 in the active slot, with its angle seed back at 0. The calling state
// sees it through `preview_wanted` later in the same frame and changes the flow there.
void want_preview(uint8_t* rdram) {
    if (scroll_count(rdram) == 0) {
        recomp::set(rdram, cs::preview_in_state[0], slot_wanted);
        recomp::set(rdram, cs::preview_in_angle_seed[0], (uint16_t)0);
    } else {
        recomp::set(rdram, cs::preview_out_state[0], slot_wanted);
        recomp::set(rdram, cs::preview_out_angle_seed[0], (uint16_t)0);
    }
}
bool preview_wanted(uint8_t* rdram) {
    return recomp::get(rdram, cs::preview_in_state[0]) == slot_wanted ||
           recomp::get(rdram, cs::preview_out_state[0]) == slot_wanted;
}

// The status the list shows for a course: its own when bought, its column
// when not, 0 for an extra course.
uint8_t shown_status(uint8_t* rdram, uint32_t c) {
    // Extra courses are answered before their status is looked up. For an unbought regular course
    // such as 7 the result is 7 % 3 = 1, its column.
    if (c >= first_extra) return 0;
    const int8_t s = course_status(rdram, c);
    return s != not_bought ? (uint8_t)s : (uint8_t)(c % 3);
}

// The configureViewport call of viewport 0 or of the preview (viewport 1).
void place_viewport(uint8_t* rdram, recomp_context* ctx, uint32_t n, int32_t height, uint32_t aspect) {
    // The position and width are the same for both viewports, and just the height and aspect
    // differ. The aspect argument is the address of a word, whose raw bits are passed on.
    recomp::call(rdram, ctx, configureViewport, n, 232, 120, 144, height, 160, 240, recomp::mem_wu(rdram, aspect));
}

// Mended: the game reads the block through whatever handle the allocation
// gave, so without heap room it copied 20048 bytes to address 0; here the
// slot stays empty and nothing is copied.
void load_character_block(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t bytes = character_block.end - character_block.start;
    const int32_t handle = recomp::call(rdram, ctx, allocRelocatableHeapBlock, bytes);
    // The slot keeps the handle and not the address, because blocks of this heap can move. It is
    // stored before the failure test, so a failed allocation leaves a negative halfword in the
    // slot.
    recomp::store_h(rdram, drimzel::assets::slot_address(character_block.slot), (uint16_t)handle);
    if (handle < 0) return;
    const GameAddr base = (GameAddr)recomp::call(rdram, ctx, getRelocatableHeapBlockBase, handle);
    recomp::call(rdram, ctx, dmaReadRom, character_block.start, base, bytes);
}

// An extra course newly available is announced once: its announced bit is
// set and the description shows the announcement instead of the greeting.
void announce_unlocks(uint8_t* rdram) {
    // Bits 0..2 mark extra courses as available and bits 3..5 mark them as announced. With 0x04
    // the third course is available but not announced, so the value becomes 0x24 and later visits
    // skip it. Setting `cursor_moved` also keeps the greeting sound from playing.
    uint8_t bits = recomp::get(rdram, save, extra_bits);
    for (uint32_t i = 0; i < extra_courses; i++) {
        if ((bits & (1u << i)) == 0 || (bits & (1u << (i + 3))) != 0) continue;
        bits = (uint8_t)(bits | (1u << (i + 3)));
        recomp::set(rdram, cursor_moved, (uint8_t)1);
        recomp::set(rdram, unlock_notice, (uint8_t)1);
    }
    recomp::set(rdram, save, extra_bits, bits);
}

// A choice of the mode rows (a row, or B for leave).
void choose_row(uint8_t* rdram, recomp_context* ctx, bool leave) {
    // A non-zero counter shuts off the rows' input and is counted up by the mode menu's update.
    // The back flag keeps the choice until the rows have gone, when it decides between leaving the
    // shop and opening the list.
    recomp::set(rdram, confirm_counter, (uint8_t)1);
    recomp::set(rdram, mode_choice_state, (uint8_t)2);
    recomp::set(rdram, choice_alpha, (uint16_t)256);
    recomp::set(rdram, back_flag, (uint8_t)(leave ? 1 : 0));
    play_sound(rdram, ctx, leave ? shop::sound::leave : shop::sound::taken);
}

// ---- The column list (phase 0) ----
void column_list(uint8_t* rdram, recomp_context* ctx) {
    // Input is taken only while the cursor is in state 1, the menu phase is idle and no scroll is
    // half done. A press at any other time is dropped, not kept for later.
    if (recomp::get(rdram, cs::cursor_state_copy[0]) != 1 || menu_phase_of(rdram) != menu_phase::idle ||
        (scroll_count(rdram) & 1) != 0)
        return;
    const uint32_t n = players(rdram);
    // For one player `last` is the Back entry, just after the columns: 3 with the three regular
    // columns, 4 with the extra one. The extra column is left out in details mode and for a player
    // on the own-course set.
    int32_t last = recomp::get(rdram, any_extra) != 0 && recomp::get(rdram, mode_cursor) != 1 &&
                           recomp::get(rdram, first_player, player::character) != player::own_course_set
                       ? 4
                       : 3;
    if (n >= 2) last--;
    const int32_t old = list_index(rdram);
    int32_t index = old;
    const int32_t step = step_up_down(rdram, repeat_counter.address(), column_repeat);
    if (step < 0 && index > 0) index--;
    if (step > 0 && index < last) index++;
    if (index != old) {
        recomp::set(rdram, cs::entry_index[0], (uint8_t)index);
        play_sound(rdram, ctx, shop::sound::moved);
        // Moving onto Back or off it doesn't scroll, because Back keeps showing the last column's
        // course. With `last` at 3, going from 2 to 3 sets the course from column 2 again, so the
        // preview has nothing new to bring in.
        if (old != last && index != last) {
            recomp::set(rdram, cs::preview_phase[0], (uint8_t)(scroll_count(rdram) + 1));
            recomp::set(rdram, cs::preview_lift[0], index > old ? -scroll_speed : scroll_speed);
        }
    }
    if (index == last) {
        recomp::set(rdram, back_lit, (uint8_t)2);
        set_course(rdram, column_entry(rdram, (uint32_t)(last - 1)));
    } else {
        recomp::set(rdram, back_lit, (uint8_t)0);
        set_course(rdram, column_entry(rdram, (uint32_t)index));
    }
    // This has to follow the course change above, or the panel would show the status of the entry
    // just left.
    recomp::set(rdram, first_player, player::shown_status, shown_status(rdram, course(rdram)));
    const uint32_t buttons = pressed_buttons(rdram);
    // B is honoured even in mid-scroll, because the close request waits until the list isn't busy.
    // Confirming needs the scroll speed to be 0 first.
    if ((buttons & mask::back) != 0) {
        play_sound(rdram, ctx, shop::sound::back);
        recomp::set(rdram, repeat_counter, (uint16_t)0);
        for (uint32_t p = 0; p < n; p++) set_menu_phase(rdram, p, menu_phase::list_close_asked);
    } else if ((buttons & mask::confirm) != 0 && recomp::get(rdram, cs::preview_lift[0]) == 0) {
        play_sound(rdram, ctx, shop::sound::back);
        if (n == 1 && index == last) {
            set_menu_phase(rdram, 0, menu_phase::list_close_asked);
            recomp::set(rdram, rest_count, 1u);
        } else {
            // Opening a column starts the zoom: the counter begins at 1 and is counted up while
            // the phase stays 9. The menu phase leaves idle here, which stops the list's input at
            // once.
            recomp::set(rdram, cs::entry_done_counter[0], (uint8_t)1);
            set_grid_phase(rdram, 9);
            recomp::set(rdram, repeat_counter, (uint16_t)0);
            set_menu_phase(rdram, 0, menu_phase::closing);
            if (recomp::get(rdram, mode_cursor) == 0)
                st::create(rdram, ctx, sv::initCourseUnlockPricePanel, priority::price_panel);
        }
    }
    // The guard at the top lets only an idle menu through, so `closing` here means that a column
    // was confirmed in this very call. In details mode the details grid's state takes over and
    // counts the zoom in place of the list's state.
    if (menu_phase_of(rdram) == menu_phase::closing && recomp::get(rdram, mode_cursor) == 1) {
        set_flow_state(rdram, ctx, sv::updateCourseSelectUnlockCourseList);
        set_flow_local(rdram, phase_local, phase::none);
    }
}

// The grid's row: 2..4 and no further than the open column's courses.
int16_t step_grid(uint8_t* rdram, recomp_context* ctx) {
    // The limit is the column's course count plus 1, because the first row is phase 2: three
    // courses allow 2..4, a single one allows only 2. A move clears the message, so the next
    // course can show its own. The new row is returned so that the caller uses it in the same
    // frame.
    int16_t ph = grid_phase(rdram);
    const int32_t step = step_up_down(rdram, repeat_counter.address(), grid_repeat);
    const int32_t limit = recomp::get(rdram, cs::open_column_course_count[0]) + 1;
    int16_t moved = ph;
    if (step < 0 && ph >= 3) moved = (int16_t)(ph - 1);
    if (step > 0 && ph < limit) moved = (int16_t)(ph + 1);
    if (moved != ph) {
        play_sound(rdram, ctx, shop::sound::moved);
        set_grid_phase(rdram, moved);
        recomp::set(rdram, list_message, (uint16_t)0);
    }
    return moved;
}

// ---- The buy grid (phases 2..4) ----
void buy_grid(uint8_t* rdram, recomp_context* ctx) {
    const int16_t ph = step_grid(rdram, ctx);
    // Regular courses lie three to a row, so row phase 4 in column 1 gives 4 * 3 + 1 - 6 = 7, and
    // phase 2 gives the column's head course. The remainder is the same for every row, so the
    // course can be worked out again each frame from its own last value. The extra column has no
    // such pattern and is looked up in the packed list.
    auto grid_course = [&] {
        if (recomp::get(rdram, any_extra) != 0 && list_index(rdram) == 3)
            return (uint32_t)recomp::mem_bu(rdram, cs::extra_course_list + (uint32_t)(ph - 2));
        return (uint32_t)(ph * 3 + course(rdram) % 3 - 6);
    };
    set_course(rdram, grid_course());
    const uint32_t buttons = pressed_buttons(rdram);
    if ((buttons & mask::back) != 0) {
        play_sound(rdram, ctx, shop::sound::taken);
        // The list shows a column by its head course, so that course is put back before the zoom
        // out. The early return means B wins when confirm is pressed in the same frame.
        set_course(rdram, column_entry(rdram, list_index(rdram)));
        recomp::set(rdram, list_message, (uint16_t)0);
        recomp::set(rdram, repeat_counter, (uint16_t)0);
        set_grid_phase(rdram, ph + 3);
        return;
    }
    if ((buttons & mask::confirm) == 0) return;
    const uint32_t c = course(rdram);
    // Unsigned, as the game compares: negative money counts as plenty.
    if (course_status(rdram, c) != not_bought) {
        // Message 2 tells that the course is already bought. Neither message replaces one still
        // showing, so pressing A again on a course that is too dear doesn't repeat the sound
        // either.
        if (recomp::get(rdram, list_message) == 0) recomp::set(rdram, list_message, (uint16_t)2);
    } else if (course_price(rdram, c) > (uint32_t)recomp::get(rdram, first_player, player::money)) {
        if (recomp::get(rdram, list_message) == 0) {
            recomp::set(rdram, list_message, (uint16_t)1);
            play_sound(rdram, ctx, shop::sound::too_dear);
        }
    } else {
        // Nothing is paid yet: the status shown is brought up to date and the preview slot is
        // marked. The list's update sees the mark right after this call and opens the yes/no
        // prompt.
        play_sound(rdram, ctx, shop::sound::buy);
        recomp::set(rdram, first_player, player::shown_status, (uint8_t)course_status(rdram, c));
        set_course(rdram, grid_course());
        want_preview(rdram);
    }
}

// The list is busy while a player's scroll runs or the zoom is under way.
bool list_busy(uint8_t* rdram) {
    // A grid at rest on rows 2..4 isn't busy, so a purchase made there can close the list
    // directly, without first zooming back to the columns.
    for (uint32_t p = 0; p < players(rdram); p++) {
        const int16_t ph = recomp::get(rdram, choice_phase[p]);
        if (recomp::get(rdram, cs::preview_lift[p]) != 0 || ph == 1 || ph >= 5) return true;
    }
    return false;
}

// Back to the mode rows: the fade value 1 makes them come again next frame.
void back_to_rows(uint8_t* rdram, recomp_context* ctx) {
    // The course is left alone here. A caller that wants the list to open on another column sets
    // the course itself, because the list's set-up derives its column from it.
    set_flow_state(rdram, ctx, sv::updateCourseSelectModeMenu);
    set_flow_local(rdram, fade_local, 1);
    set_menu_phase(rdram, 0, menu_phase::idle);
    set_grid_phase(rdram, 0);
    recomp::set(rdram, cs::preview_phase[0], (uint8_t)0);
    clear_list_record(rdram);
}

bool confirm_pressed(uint8_t* rdram) { return (pressed_buttons(rdram) & mask::confirm) != 0; }

} // namespace

// ---- The set-up ----

GAME_FUNC(0x800097E0, initCourseSelectMenu) {
    recomp::call(rdram, ctx, requestMusicSequenceBank, music::bank);
    recomp::call(rdram, ctx, resetRaceCameras);
    recomp::call(rdram, ctx, resetAllViewports);
    place_viewport(rdram, ctx, 0, 208, aspects[0]);
    // All four cameras are set up whatever the player count, since the tile preview runs camera 1
    // in a one-player game and calls the function stored here.
    for (uint32_t i = 0; i < 4; i++) {
        const GameAddr camera = race::camera_address(i);
        recomp::set(rdram, camera, rc::update_function, menu_camera::vram::updateMenuCameraObjectLookAtOriginCallback);
        recomp::set(rdram, camera, rc::orbit_distance, camera_distance);
        recomp::set(rdram, cs::fifth_entry_enabled[i], (uint8_t)0);
        recomp::set(rdram, cs::remembered_course_row[i], (uint8_t)0);
    }
    set_flow_local(rdram, fade_local, fade_covered);
    recomp::set(rdram, render_skip_frames, 0);
    for (const AssetRange& a : shop_assets) load_compressed(rdram, ctx, a);
    load_character_block(rdram, ctx);
    for (const AssetRange& a : detail_assets) load_compressed(rdram, ctx, a);
    // The scheduler must be ready before the first task is created, so the actor's creation comes
    // after it.
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    st::create(rdram, ctx, drimzel::menus::vram::initMenuIconTilemapSpriteActor, priority::tilemap_actor);

    recomp::set(rdram, leave_countdown, (uint8_t)0);
    recomp::set(rdram, confirm_counter, (uint8_t)0);
    recomp::set(rdram, page_turn_left, (uint8_t)0);
    set_course(rdram, 0);
    set_menu_phase(rdram, 0, menu_phase::idle);
    recomp::set(rdram, cs::entry_index[0], (uint8_t)0);
    recomp::set(rdram, mode_cursor_task, 0u);
    set_flow_local(rdram, prompt_local, 0);
    recomp::set(rdram, back_flag, (uint8_t)0);
    // This clears a run of neighbouring bytes, the last one included, and so relies on their
    // layout in memory. It has to come before `announce_unlocks`, which sets `cursor_moved`, the
    // first byte of the run.
    for (GameAddr a = cursor_moved.address(); a <= details_page.address(); a++) recomp::store_b(rdram, a, 0);
    recomp::set(rdram, cs::preview_override, (uint16_t)0);
    recomp::set(rdram, cs::level_text_flag, (uint8_t)0);
    recomp::set(rdram, cs::entry_done_counter[0], (uint8_t)0);
    recomp::set(rdram, cs::cursors_hidden, (uint8_t)0);
    set_grid_phase(rdram, 0);
    recomp::set(rdram, cs::preview_phase[0], (uint8_t)0);
    recomp::set(rdram, repeat_counter, (uint16_t)0);
    // The fade starts from the covered value, so the screen stays hidden until the mode menu's
    // update steps it down.
    recomp::set(rdram, menu_fade_alpha, (int16_t)flow_local(rdram, fade_local));

    announce_unlocks(rdram);
    // Row 2 is leave. A cursor still on it is moved to the first row, so the shop doesn't open
    // with leave chosen.
    if (recomp::get(rdram, mode_cursor) == 2) recomp::set(rdram, mode_cursor, (uint8_t)0);
    set_flow_state(rdram, ctx, sv::updateCourseSelectModeMenu);
    run_widgets(rdram, ctx);
    clear_list_record(rdram);
}

// ---- The mode rows ----

GAME_FUNC(0x80009C48, updateCourseSelectModeMenu) {
    // One of three things happens in a frame: the fade goes on, a made choice is counted, or input
    // is read. The rows are created in the frame in which the fade reaches 0. The greeting is left
    // out when an unlock is announced, and also on a return after the cursor has moved.
    if (step_fade_in(rdram, ctx, fade_local, 36)) {
        if (flow_local(rdram, fade_local) == 0) {
            st::create(rdram, ctx, sv::initShopMenuModeChoiceRows, priority::mode_rows);
            if (recomp::get(rdram, cursor_moved) == 0) play_sound(rdram, ctx, shop::sound::greeting);
        }
    } else if (recomp::get(rdram, confirm_counter) != 0) {
        recomp::set(rdram, confirm_counter, (uint8_t)(recomp::get(rdram, confirm_counter) + 1));
    } else if (menu_phase_of(rdram) == menu_phase::idle && recomp::get(rdram, mode_choice_state) == 1) {
        const uint8_t row = recomp::get(rdram, mode_cursor);
        const int32_t step = step_up_down(rdram, repeat_counter.address(), rows_repeat);
        uint8_t moved = row;
        if (step < 0 && row > 0) moved = (uint8_t)(row - 1);
        if (step > 0 && row < 2) moved = (uint8_t)(row + 1);
        if (moved != row) {
            recomp::set(rdram, mode_cursor, moved);
            play_sound(rdram, ctx, shop::sound::moved);
            recomp::set(rdram, cursor_moved, (uint8_t)1);
            recomp::set(rdram, unlock_notice, (uint8_t)0);
        }
        // Buttons only once both mode panels rest.
        const bool at_rest = recomp::get(rdram, rest_count) == 2;
        // The row after this frame's step counts, so a step and A pressed together choose the new
        // row. A is tested before B, and B acts as a choice of leave from any row.
        if (at_rest && confirm_pressed(rdram)) choose_row(rdram, ctx, moved == 2);
        else if (at_rest && (pressed_buttons(rdram) & mask::back) != 0) choose_row(rdram, ctx, true);
    }
    // The counter gives the choice some frames on screen before the widgets are told to close.
    // From then on the flow waits for them to report `rows_gone`.
    if (recomp::get(rdram, confirm_counter) == confirm::widgets_leave_at) {
        set_menu_phase(rdram, 0, menu_phase::closing);
        recomp::set(rdram, confirm_counter, confirm::left);
    }
    if (menu_phase_of(rdram) == menu_phase::rows_gone) {
        recomp::set(rdram, confirm_counter, (uint8_t)0);
        if (recomp::get(rdram, back_flag) != 0) {
            set_flow_state(rdram, ctx, sv::exitCourseSelectMenu);
            recomp::call(rdram, ctx, requestMusicSequenceStop, music::stop);
            recomp::set(rdram, back_flag, (uint8_t)0);
            recomp::set(rdram, back_lit, (uint8_t)0);
        } else {
            // Both buying and details pass through the same column list, which tells them apart by
            // the mode cursor when a column is confirmed.
            set_flow_state(rdram, ctx, sv::initCourseSelectCourseList);
        }
    }
    // The count is cleared just before the widgets run, so those at rest report themselves anew
    // each frame. The test for 2 above therefore sees the previous frame's reports.
    recomp::set(rdram, rest_count, 0u);
    run_widgets(rdram, ctx);
}

// ---- The course list ----

// The list opens on the column of the course highlighted before, on its
// head course; an available extra course makes a fourth column.
GAME_FUNC(0x8000A048, initCourseSelectCourseList) {
    set_menu_phase(rdram, 0, menu_phase::idle);
    recomp::set(rdram, any_extra, (uint8_t)0);
    recomp::set(rdram, confirm_counter, (uint8_t)0);
    recomp::set(rdram, repeat_counter, (uint16_t)0);
    st::create(rdram, ctx, cs::vram::initCourseSelectCourseIconList, priority::icon_list);
    recomp::set(rdram, cs::extra_list_task,
                st::create(rdram, ctx, cs::vram::initCourseSelectExtraCourseIconList, priority::extra_list));
    const uint8_t bits = recomp::get(rdram, save, extra_bits);
    if ((bits & 7) != 0) recomp::set(rdram, any_extra, (uint8_t)1);
    const GameAddr columns = cs::course_columns[0].address();
    // The first three courses head the regular columns, so a column's number and its head course
    // are the same value.
    for (uint32_t k = 0; k < 3; k++) recomp::store_b(rdram, columns + k, (uint8_t)k);
    uint8_t extra = 0;
    uint32_t listed = 0;
    // The available extra courses are packed without gaps. With bits 5 (courses 0 and 2 of the
    // extras) the list holds `first_extra` and `first_extra + 2`, and the first of them heads the
    // fourth column.
    for (uint32_t i = 0; i < extra_courses; i++) {
        if ((bits & (1u << i)) == 0) continue;
        if (extra == 0) extra = (uint8_t)(first_extra + i);
        recomp::store_b(rdram, cs::extra_course_list + listed++, (uint8_t)(first_extra + i));
    }
    recomp::store_b(rdram, columns + 3, extra);
    const uint8_t c = course(rdram);
    // An extra course maps to column 3 and a regular one to its remainder: course 7 opens column 1
    // and is then replaced by that column's head course, 1.
    const uint8_t index = c >= first_extra && c < first_extra + extra_courses ? 3 : (uint8_t)(c % 3);
    recomp::set(rdram, cs::entry_index[0], index);
    set_course(rdram, column_entry(rdram, index));
    set_flow_state(rdram, ctx, sv::updateCourseSelectCourseList);
}

GAME_FUNC(0x8000A214, updateCourseSelectCourseList) {
    // A close request waits until scroll and zoom have finished, and input is cut off meanwhile
    // because this branch comes first. With three players or more all four records are set to
    // closing.
    if (menu_phase_of(rdram) == menu_phase::list_close_asked) {
        if (!list_busy(rdram)) {
            const uint32_t n = players(rdram) >= 3 ? 4 : players(rdram);
            for (uint32_t p = 0; p < n; p++) set_menu_phase(rdram, p, menu_phase::list_closing);
            recomp::set(rdram, leave_countdown, countdown_start);
            recomp::set(rdram, rest_count, 1u);
        }
    } else if (recomp::get(rdram, leave_countdown) != 0) {
        const uint8_t c = (uint8_t)(recomp::get(rdram, leave_countdown) + 1);
        recomp::set(rdram, leave_countdown, (uint8_t)(c == countdown_wrap ? 0 : c));
    } else {
        // The phase picks one handler a frame. During the zoom the done counter goes up, and
        // during the other phases outside the list and grid it is held at 0.
        const int16_t ph = grid_phase(rdram);
        if (ph == 0) column_list(rdram, ctx);
        else if (ph == 9)
            recomp::set(rdram, cs::entry_done_counter[0], (uint8_t)(recomp::get(rdram, cs::entry_done_counter[0]) + 1));
        else if (ph >= 2 && ph <= 4) buy_grid(rdram, ctx);
        else recomp::set(rdram, cs::entry_done_counter[0], (uint8_t)0);
        // A course chosen in the grid opens the prompt. Only here: while the
        // list closes after a purchase the slot still holds its 7.
        if (preview_wanted(rdram)) {
            // The prompt opens on yes. It is set up in the frame of the purchase request, so the
            // grid reads no further input before the prompt has control.
            set_flow_local(rdram, prompt_local, prompt_value::yes);
            set_flow_state(rdram, ctx, sv::updateCourseSelectPurchasePrompt);
            st::create(rdram, ctx, sv::initCourseUnlockPurchasePrompt, priority::purchase_prompt);
        }
    }
    if (recomp::get(rdram, leave_countdown) == countdown_back) {
        // Closed by B, Back or a purchase: it reopens on the first column.
        if (recomp::get(rdram, rest_count) == 1) set_course(rdram, 0);
        // The countdown is cleared along with the state change. Left at 27, it would carry on in
        // the list's next opening and block its input.
        back_to_rows(rdram, ctx);
        recomp::set(rdram, rest_count, 0u);
        recomp::set(rdram, leave_countdown, (uint8_t)0);
    }
    run_player_cameras(rdram, ctx);
    run_widgets(rdram, ctx);
}

// The yes/no prompt: yes counts the price down (the price panel moves the
// value from 2 to 4); no or B go back to the grid.
GAME_FUNC(0x8000AFE8, updateCourseSelectPurchasePrompt) {
    // Below `confirmed` the value is the cursor and input is read. From there up to `finished` the
    // price panel moves it and buttons do nothing. Neither the money nor the course's status is
    // changed in this function.
    const int32_t v = flow_local(rdram, prompt_local);
    const uint32_t buttons = pressed_buttons(rdram);
    if (v < prompt_value::confirmed) {
        if ((buttons & mask::up) != 0 && v == prompt_value::no) {
            set_flow_local(rdram, prompt_local, prompt_value::yes);
            play_sound(rdram, ctx, shop::sound::moved);
        } else if ((buttons & mask::down) != 0 && v == prompt_value::yes) {
            set_flow_local(rdram, prompt_local, prompt_value::no);
            play_sound(rdram, ctx, shop::sound::moved);
        }
        // The value is read again after the move, so up or down pressed together with A answers
        // with the new choice.
        const int32_t now = flow_local(rdram, prompt_local);
        if ((buttons & button::a) != 0 && now == prompt_value::yes) {
            recomp::set(rdram, rest_count, 1u);
            play_sound(rdram, ctx, shop::sound::bought);
            // Adding `confirmed` takes the value out of the cursor's range, which stops input and
            // tells the price panel to start.
            set_flow_local(rdram, prompt_local, now + prompt_value::confirmed);
        } else if ((buttons & button::a) != 0 || (buttons & mask::back) != 0) {
            recomp::set(rdram, rest_count, 1u);
            play_sound(rdram, ctx, shop::sound::taken);
            // The slot must be idle before the list's state runs again. If it still held 7, the
            // list would reopen the prompt on the next frame.
            set_active_slot(rdram, slot_idle);
            set_flow_state(rdram, ctx, sv::updateCourseSelectCourseList);
        }
    } else if (v >= prompt_value::finished) {
        set_flow_local(rdram, prompt_local, 0);
        set_menu_phase(rdram, 0, menu_phase::list_close_asked);
        set_flow_state(rdram, ctx, sv::updateCourseSelectCourseList);
    }
    run_player_cameras(rdram, ctx);
    run_widgets(rdram, ctx);
}

// ---- The details grid and screen ----

GAME_FUNC(0x8000B220, updateCourseSelectUnlockCourseList) {
    // This state handles the grid in details mode and counts the zoom just as the list's state
    // does. Phase 0 means that the zoom back has ended, and control returns to the column list.
    const int16_t ph = grid_phase(rdram);
    if (ph == 9)
        recomp::set(rdram, cs::entry_done_counter[0], (uint8_t)(recomp::get(rdram, cs::entry_done_counter[0]) + 1));
    else recomp::set(rdram, cs::entry_done_counter[0], (uint8_t)0);
    if (ph < 2 || ph >= 5) {
        if (ph == 0) set_flow_state(rdram, ctx, sv::updateCourseSelectCourseList);
    } else {
        const int16_t row = step_grid(rdram, ctx);
        // The extra courses need no case here, because the column list doesn't offer their column
        // in details mode. Row 3 in column 2 gives 3 * 3 + 2 - 6 = 5.
        set_course(rdram, (uint32_t)(row * 3 + course(rdram) % 3 - 6));
        const uint32_t buttons = pressed_buttons(rdram);
        if ((buttons & mask::back) != 0) {
            play_sound(rdram, ctx, shop::sound::taken);
            // The head course of a regular column equals its number, so the remainder alone
            // restores it. Row phases 2..4 become 5..7 for the zoom out.
            set_course(rdram, course(rdram) % 3);
            set_grid_phase(rdram, row + 3);
        } else if ((buttons & mask::confirm) != 0) {
            play_sound(rdram, ctx, shop::sound::taken);
            recomp::set(rdram, first_player, player::shown_status, (uint8_t)course_status(rdram, course(rdram)));
            want_preview(rdram);
        }
    }
    if (preview_wanted(rdram)) {
        // This asks the widgets to clear the way. The next state waits until they have turned the
        // value into `details_open`.
        set_flow_local(rdram, phase_local, phase::details_wanted);
        set_flow_state(rdram, ctx, sv::initCourseSelectCourseDetailsMenu);
    }
    run_player_cameras(rdram, ctx);
    run_widgets(rdram, ctx);
}

// Opens the details screen once the course widgets have zoomed out of the
// way, on the page and tile of the course's status (a status of -1: page 0,
// cursor -1, on no row until moved).
GAME_FUNC(0x8000B690, initCourseSelectCourseDetailsMenu) {
    if (flow_local(rdram, phase_local) == phase::details_open) {
        st::create(rdram, ctx, sv::initCourseDetailsMenu, priority::details);
        const int32_t s = course_status(rdram, course(rdram));
        // With seven tiles to a page, status 9 gives page 1 and cursor 2. Both divisions round
        // towards zero, and a cursor of -1 is stored as 0xFF, which the screen's update reads back
        // as signed.
        recomp::set(rdram, details_cursor, (uint8_t)recomp::rem_s32(s, (int32_t)tiles_per_page));
        recomp::set(rdram, details_page, (uint8_t)recomp::div_s32(s, (int32_t)tiles_per_page));
        recomp::set(rdram, repeat_counter, (uint16_t)0);
        recomp::set(rdram, back_flag, (uint8_t)0);
        set_flow_state(rdram, ctx, sv::updateCourseSelectCourseDetailsMenu);
    }
    run_player_cameras(rdram, ctx);
    run_widgets(rdram, ctx);
}

// Up and down over tiles 0..6 and rows 7..9; left turns the page, B goes
// back to the grid. A on a tile previews it; on row 7 turns the page, on
// row 8 goes back to the grid, on row 9 back to the mode rows.
GAME_FUNC(0x8000B7B8, updateCourseSelectCourseDetailsMenu) {
    // Nothing is read while the screen opens, turns a page or plays a preview. The widgets and the
    // preview's end bring the state back to `interactive`.
    if (recomp::get(rdram, details_state) >= details::interactive) {
        const int8_t cursor = (int8_t)recomp::get(rdram, details_cursor);
        const int32_t step = step_up_down(rdram, repeat_counter.address(), rows_repeat);
        int8_t moved = cursor;
        if (step < 0 && cursor > 0) moved = (int8_t)(cursor - 1);
        if (step > 0 && cursor < 9) moved = (int8_t)(cursor + 1);
        if (moved != cursor) {
            recomp::set(rdram, details_cursor, (uint8_t)moved);
            play_sound(rdram, ctx, shop::sound::moved);
        }
        const uint32_t buttons = pressed_buttons(rdram);
        // Left counts only in a frame without a vertical step. The flag becomes 1 for left and 2
        // for B, and B is written last, so it wins when both are pressed.
        if (step == 0 && (buttons & mask::left) != 0) recomp::set(rdram, back_flag, (uint8_t)1);
        if ((buttons & mask::back) != 0) recomp::set(rdram, back_flag, (uint8_t)2);
        const uint8_t flag = recomp::get(rdram, back_flag);
        if ((buttons & mask::confirm) != 0 || flag != 0) {
            // A tile is previewed on confirm alone, because a set flag means left or B. With the
            // cursor at -1 this test fails, no case below matches either, and A just makes its
            // sound.
            if (moved >= 0 && moved < (int8_t)tiles_per_page && flag == 0) {
                set_flow_state(rdram, ctx, sv::initCourseSelectPreview);
            } else {
                play_sound(rdram, ctx, shop::sound::taken);
                // Row 7 and left both start a page turn, but `page_turn_left` is set for left
                // only, so the widgets can tell the two apart. The flag is cleared, or it would
                // count as a fresh press once the screen takes input again.
                if ((moved == 7 && flag != 2) || flag == 1) {
                    recomp::set(rdram, details_state, details::turning_out);
                    if (flag == 1) recomp::set(rdram, page_turn_left, (uint8_t)1);
                    recomp::set(rdram, back_flag, (uint8_t)0);
                    set_flow_state(rdram, ctx, sv::waitCourseSelectRecordsClose);
                } else if (moved == 8 || flag == 2) {
                    // The phase value asks the widgets to bring the grid back. The state set here
                    // waits for their answer before the grid reads input.
                    set_flow_state(rdram, ctx, sv::returnToCourseSelectUnlockCourseList);
                    recomp::set(rdram, back_flag, (uint8_t)0);
                    set_flow_local(rdram, phase_local, phase::back_to_grid);
                } else if (moved == 9) {
                    set_flow_state(rdram, ctx, sv::returnToCourseSelectModeMenu);
                    set_flow_local(rdram, phase_local, phase::back_to_rows);
                }
            }
        }
    }
    run_player_cameras(rdram, ctx);
    run_widgets(rdram, ctx);
}

GAME_FUNC(0x8000BAFC, waitCourseSelectRecordsClose) {
    // The page is turned by the widgets, and this state just waits for them to report
    // `interactive`. The turn direction is cleared at that point, so a later turn from row 7 isn't
    // taken for one to the left.
    if (recomp::get(rdram, details_state) == details::interactive) {
        recomp::set(rdram, repeat_counter, (uint16_t)0);
        recomp::set(rdram, page_turn_left, (uint8_t)0);
        set_flow_state(rdram, ctx, sv::updateCourseSelectCourseDetailsMenu);
    }
    run_player_cameras(rdram, ctx);
    run_widgets(rdram, ctx);
}

GAME_FUNC(0x8000BBB4, returnToCourseSelectUnlockCourseList) {
    if (flow_local(rdram, phase_local) == phase::grid_back) {
        // The slot still holds the 7 that opened the details. It has to be idle before the grid's
        // state runs, or the details screen would open again at once.
        set_active_slot(rdram, slot_idle);
        recomp::set(rdram, details_state, (uint8_t)0);
        set_flow_local(rdram, phase_local, phase::none);
        recomp::set(rdram, repeat_counter, (uint16_t)0);
        set_flow_state(rdram, ctx, sv::updateCourseSelectUnlockCourseList);
    }
    run_player_cameras(rdram, ctx);
    run_widgets(rdram, ctx);
}

// The list reopens on the column used last.
GAME_FUNC(0x8000BCA0, returnToCourseSelectModeMenu) {
    if (flow_local(rdram, phase_local) == phase::rows_back) {
        set_flow_local(rdram, prompt_local, 0);
        set_flow_local(rdram, phase_local, phase::none);
        // Course 7 becomes 1, the head of its column. The list's set-up takes its column from this
        // value, so the column in use is kept.
        set_course(rdram, course(rdram) % 3);
        recomp::set(rdram, repeat_counter, (uint16_t)0);
        back_to_rows(rdram, ctx);
    }
    run_player_cameras(rdram, ctx);
    run_widgets(rdram, ctx);
}

// ---- The preview of a chosen tile ----

// The tile's transition becomes the course's status; viewport 1 opens over
// the preview and shrinks 4 a frame (30 frames).
GAME_FUNC(0x8000BEC0, initCourseSelectPreview) {
    recomp::set(rdram, preview_height, (int16_t)120);
    place_viewport(rdram, ctx, 1, 120, aspects[1]);
    // Viewport 1 lies over the main picture, so it gets its own clear before the preview is drawn
    // in it.
    recomp::call(rdram, ctx, enableViewportClear, 1);
    const uint32_t c = course(rdram);
    const int8_t s = course_status(rdram, c);
    // The old status is saved before it is overwritten, raised by one so that 0 can stand for no
    // override: status 5 is kept as 6. The end of the preview writes that 0.
    recomp::set(rdram, cs::preview_override, (uint16_t)(s + 1));
    const uint16_t entry =
        transition_entry(rdram, recomp::get(rdram, details_page), recomp::get(rdram, details_cursor));
    // Only the low byte of the entry is the new status, read as signed. The change is already made
    // when the preview starts, not when it ends.
    set_course_status(rdram, c, (int8_t)(uint8_t)entry);
    recomp::set(rdram, details_state, details::previewing);
    st::create(rdram, ctx, sv::initCoursePreviewCloseSparkles, priority::sparkles);
    set_flow_state(rdram, ctx, sv::updateCourseSelectPreviewClose);
    run_cameras(rdram, ctx, 2);
    play_sound(rdram, ctx, shop::sound::preview);
    run_widgets(rdram, ctx);
}

GAME_FUNC(0x8000C010, updateCourseSelectPreviewClose) {
    // The height is cut off at 0, so a value below 4 can't turn negative and the test for 0 below
    // is sure to be met.
    const int16_t height = (int16_t)std::max(recomp::get(rdram, preview_height) - 4, 0);
    recomp::set(rdram, preview_height, height);
    place_viewport(rdram, ctx, 1, height, aspects[2]);
    // The viewport is reset in the frame in which the height reaches 0. The details screen takes
    // input again from the next frame, since its update ignores buttons until the state is
    // `interactive`.
    if (height == 0) {
        recomp::call(rdram, ctx, resetViewport, 1);
        set_flow_state(rdram, ctx, sv::updateCourseSelectCourseDetailsMenu);
        recomp::set(rdram, details_state, details::interactive);
        recomp::set(rdram, cs::preview_override, (uint16_t)0);
    }
    run_cameras(rdram, ctx, 2);
    run_widgets(rdram, ctx);
}

// ---- The way out ----

// Once every regular course is bought, extra course 11 becomes available,
// as the shop is left.
GAME_FUNC(0x8000C114, exitCourseSelectMenu) {
    // This state runs each frame until the fade covers the screen, and the steps below happen once
    // after that. The flow is ended before the courses are checked, so the early return in the
    // loop doesn't keep the shop open.
    if (!option_cards::fade_out_covered(rdram, ctx)) return;
    option_cards::end_sub_flow(rdram, ctx, 0);
    for (uint32_t c = 0; c < regular_courses; c++)
        if (course_status(rdram, c) == not_bought) return;
    // Only the availability bit is set. The announced bit, 0x20, stays as it was, so the next
    // visit's set-up finds the course new and announces it. Setting the bit again on later exits
    // changes nothing.
    recomp::set(rdram, save, extra_bits, (uint8_t)(recomp::get(rdram, save, extra_bits) | 4));
}
