// The Controller Pak file delete screen of the start-up: the 16 notes of
// port 0's Controller Pak (any game's) with their names, codes and sizes,
// the free note slots and pages, and the deletion of one note at a time
// through the yes/no confirm prompt. Five modes in `pakScreenMode`: the
// main options, the note list, the confirm options, the prompt and the
// error box after a failed delete. Without a usable Pak it ends at once.
#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/menu_tilemap_actor.hpp"
#include "game/menus/pak_screens.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/viewports.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::pak_screens;
using namespace drimzel::menus::pak_screens::del;
namespace pv = drimzel::menus::pak_screens::vram;
namespace pak = drimzel::controller_pak;
namespace group = drimzel::race::group;
namespace glyphs = drimzel::glyphs;
using note_record = kelvarn::pak_note_state;

namespace drimzel::menus::pak_screens {

// Mended: the game shows every byte from 16 on as its glyph and the
// extension byte as byte - 16 without this rule, so a byte below 16 there
// became a code 0xFFF0..0xFFFF that ends the string, starts a line or takes
// the next cell as a colour. Such a byte is shown blank.
uint16_t name_glyph(uint8_t byte) { return byte < 16 ? glyphs::code_space : (uint16_t)(byte - 16); }

// The result is a glyph number with the digits at 0 to 9 and the letters from 10 on, so '7' gives
// 7 and 'C' gives 12. Every other byte, lower case and zero included, becomes a blank cell, so a
// code with odd bytes keeps its width.
uint16_t ascii_glyph(uint8_t byte) {
    if (byte >= '0' && byte <= '9') return (uint16_t)(byte - '0');
    if (byte >= 'A' && byte <= 'Z') return (uint16_t)(byte - 'A' + 10);
    return glyphs::code_space;
}

} // namespace drimzel::menus::pak_screens

namespace {

uint8_t mode_of(uint8_t* rdram) { return recomp::get(rdram, screen_mode); }
void set_mode(uint8_t* rdram, uint8_t m) { recomp::set(rdram, screen_mode, m); }

// The callers here drop the returned address, since a widget gets its own address from
// task_argument when it runs.
GameAddr create(uint8_t* rdram, recomp_context* ctx, uint32_t entry, int32_t priority) {
    return (GameAddr)recomp::call(rdram, ctx, createCallbackTask, entry, widget_category, priority);
}

// A company code of zero is how this screen tells an empty slot: the list draws such a row without
// its details, and confirm does nothing on it.
uint16_t company_of(uint8_t* rdram, uint32_t note) {
    return recomp::get(rdram, note_state(note), note_record::company_code);
}

void refresh_notes(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, requestControllerPakFileList);
    recomp::call(rdram, ctx, requestControllerPakFreeSpaceUpdate);
}

// A pair of options side by side (left 0, right 1): right or left moves the
// cursor byte, with sound 25; returns the buttons, read again after a sound.
uint32_t side_step(uint8_t* rdram, recomp_context* ctx, recomp::Global<uint8_t> cursor) {
    // The byte is widened into a local for move_between_two to change, and must be written back
    // before returning, because the callers read the stored cursor again to decide what confirm
    // does.
    int32_t c = recomp::get(rdram, cursor);
    const uint32_t buttons = move_between_two(rdram, ctx, c, mask::right, 1, mask::left, 0);
    recomp::set(rdram, cursor, (uint8_t)c);
    return buttons;
}

// The mode tells the widgets how to look and the flow state picks the handler that reads the
// buttons, so the two have to change together. The list cursor and row are left alone, so the list
// comes back on the same note.
void back_to_list(uint8_t* rdram, recomp_context* ctx) {
    set_mode(rdram, mode::note_list);
    set_flow_state(rdram, ctx, pv::updateControllerPakFileDeleteFileList);
}

// Coming back from the prompt puts the cursor on option 0, the one that opens the prompt; coming
// from the list starts on option 1 instead.
void back_to_confirm(uint8_t* rdram, recomp_context* ctx) {
    set_mode(rdram, mode::confirm_options);
    recomp::set(rdram, confirm_cursor, 0);
    set_flow_state(rdram, ctx, pv::updateControllerPakFileDeleteConfirm);
}

// A blinking cursor alpha in the given modes; otherwise at rest (256,
// counter 0) in the modes that reset it.
template <typename R>
void blink_cursor(uint8_t* rdram, GameAddr task, int16_t step) {
    // The new alpha is worked out from the counter's old value, and only then does the counter
    // move on. It runs from 0 to 31 and the mask takes 31 back to 0.
    const uint16_t blink = recomp::get(rdram, task, R::blink);
    recomp::set(rdram, task, R::cursor_alpha, blink_alpha(recomp::get(rdram, task, R::cursor_alpha), blink, step));
    recomp::set(rdram, task, R::blink, (uint16_t)((blink + 1) & 31));
}
// R names the field group, option_pair or note_list, and must have both cursor_alpha and blink.
// The two are reset together because blink_alpha takes both, so the next blink starts from a known
// pair.
template <typename R>
void rest_cursor(uint8_t* rdram, GameAddr task) {
    recomp::set(rdram, task, R::cursor_alpha, 256);
    recomp::set(rdram, task, R::blink, 0);
}

// A glyph script being built in a game-stack buffer.
class Script {
public:
    // Holds nothing but the address: the buffer must outlive the script and be large enough, as no
    // write is checked against its size. Each cell is a 16-bit glyph, two bytes wide.
    Script(uint8_t* rdram, GameAddr at) : rdram_(rdram), at_(at) {}
    void put(uint16_t glyph) { recomp::store_h(rdram_, at_ + 2 * n_++, glyph); }
    // Writes a cell by its index without moving the append position, so it can fill cells ahead or
    // replace ones already put.
    void set(uint32_t cell, uint16_t glyph) { recomp::store_h(rdram_, at_ + 2 * cell, glyph); }
    // A right-aligned decimal in `cells` cells, blank cells before it.
    void number(uint32_t value, uint32_t cells) {
        // Works from the last cell backwards, lowest digit first. In three cells 105 gives 1, 0,
        // 5, because the inner zero is reached while value is still 10; 7 gives two blanks and 7;
        // 0 gives two blanks and 0, as the last cell is a digit whatever the value. A number too
        // long loses its high digits: 1234 shows as 234.
        for (uint32_t k = cells; k-- > 0;) {
            const bool digit = k == cells - 1 || value != 0;
            set(n_ + k, digit ? (uint16_t)(value % 10) : glyphs::code_space);
            value /= 10;
        }
        // The position moves on only now, since the loop counts its cells from the old one.
        n_ += cells;
    }
    // Appends the end code, so it is called once, after the last glyph; the address it returns
    // goes straight to draw_text.
    GameAddr end() {
        put(glyphs::code_end);
        return at_;
    }

private:
    uint8_t* rdram_;
    GameAddr at_;
    uint32_t n_ = 0;
};

void draw_text(uint8_t* rdram, recomp_context* ctx, int32_t x, int32_t y, GameAddr script, int32_t alpha) {
    recomp::call(rdram, ctx, drawMenuGlyphScript, x, y, script, 1, alpha, (int32_t)text_colour);
}

// An option pair of slot 33: sprites `first` and `first` + 1 side by side,
// the one under `lit` at 256 and the other at 128 (both at 128 for -1), and
// the cursor, sprite 5, over option `cursor` unless it is -1.
void draw_option_pair(uint8_t* rdram, recomp_context* ctx, GameAddr task, int32_t first, int32_t lit, int32_t cursor) {
    const GameAddr table = asset_slot_base(rdram, ctx, option_sprites.slot);
    if (table == 0) return;
    const int32_t x = recomp::get(rdram, task, option_pair::x), y = recomp::get(rdram, task, option_pair::y);
    for (int32_t k = 0; k < 2; k++)
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x + option_pair::spacing * k, y, table, first + k, 32, 32, 0,
                     lit == k ? 256 : 128, 0);
    // Drawn after both options so that it lies on top of them. Its alpha is the task's blinking
    // field, not the 256 or 128 of the option below it.
    if (cursor >= 0)
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x + option_pair::spacing * cursor, y, table, 5, 32, 32, 0,
                     (int32_t)recomp::get(rdram, task, option_pair::cursor_alpha), 0);
}

} // namespace

// ---- The flow ----

GAME_FUNC(0x8000C600, initControllerPakFileDeleteFlow) {
    recomp::call(rdram, ctx, requestControllerPakProbe, port);
    // The status is read after the probe has been requested. Any state but present goes to the
    // fade-out before an asset is loaded or a widget created.
    if (recomp::get(rdram, pak_status[port]) != pak::pak_state::present) {
        set_flow_state(rdram, ctx, pv::fadeOutControllerPakFileDeleteFlow);
        return;
    }
    recomp::call(rdram, ctx, resetAllViewports);
    recomp::call(rdram, ctx, configureViewport, 0, 160, 120, 288, 208, 320, 240, recomp::mem_wu(rdram, viewport_word));
    recomp::set(rdram, render_skip_frames, 0);
    set_flow_local(rdram, fade_local, 0);
    set_flow_local(rdram, local::second, 0);
    recomp::set(rdram, menu_cursor, 0u);
    // The prompt takes a value other than zero here, after a delete request, as a failed delete,
    // so the screen has to start from zero.
    recomp::set(rdram, pak_failures[port], 0);
    recomp::set(rdram, free_bytes, 0);
    recomp::set(rdram, free_notes, 0);
    recomp::set(rdram, rumble_option, 0);
    recomp::set(rdram, menu_fade_alpha, 0);
    // The assets come before the widgets: the draw functions look up their sprite tables by slot,
    // and the picture widget removes itself for good if its slot is still empty when it starts.
    for (const AssetRange& a : {option_sprites, wide_font, narrow_font, pak_sheet, picture_asset, panel_sprites})
        load_compressed(rdram, ctx, a);
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    for (uint32_t entry : {pv::initControllerPakFileDeleteMainOptions, pv::initControllerPakFileDeleteConfirmOptions,
                           pv::initControllerPakFileDeleteFreeSpaceInfo, pv::initControllerPakFileDeleteFileList})
        create(rdram, ctx, entry, del::widget_priority);
    create(rdram, ctx, pv::initControllerPakFileDeleteIcon, picture_priority);
    for (uint32_t b = 0; b < shared_byte_count; b++) recomp::store_b(rdram, shared_bytes + b, 0);
    // The list widget draws its rows in every mode, the main options included, so the records are
    // asked for before the first frame rather than when the list is opened.
    refresh_notes(rdram, ctx);
    set_flow_state(rdram, ctx, pv::updateControllerPakFileDeleteMainOptions);
}

// Option 1 leaves the screen and option 0 opens the list. The back button is not tested here, so
// leaving takes a confirm on option 1.
GAME_FUNC(0x8000C818, updateControllerPakFileDeleteMainOptions) {
    const uint32_t buttons = side_step(rdram, ctx, main_cursor);
    if ((buttons & mask::confirm) != 0) {
        play_sound(rdram, ctx, sound::chosen);
        if (recomp::get(rdram, main_cursor) == 1) {
            set_flow_state(rdram, ctx, pv::fadeOutControllerPakFileDeleteFlow);
        } else {
            recomp::set(rdram, list_scrolled, 0);
            back_to_list(rdram, ctx);
        }
    }
    // Runs after the buttons are handled, so the widgets already see a new mode in the frame that
    // set it. The other handlers keep the same order.
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// Moves through the notes with two values, the note under the cursor and its row in the window;
// the drawing takes cursor minus row as the first note shown. The cursor stops at both ends
// without wrapping, and row stays no larger than cursor, which keeps that difference from going
// below zero.
GAME_FUNC(0x8000C924, updateControllerPakFileDeleteFileList) {
    uint32_t buttons = pressed_buttons(rdram);
    const uint8_t cursor = recomp::get(rdram, list_cursor);
    int32_t move = 0;
    // With both directions pressed, up wins, except on note 0, where up is refused and down is
    // taken.
    if ((buttons & mask::up) != 0 && cursor > 0) move = -1;
    else if ((buttons & mask::down) != 0 && cursor < last_note) move = 1;
    if (move != 0) {
        recomp::set(rdram, list_cursor, (uint8_t)(cursor + move));
        play_sound(rdram, ctx, sound::cursor_move);
        // Confirm can act in the same frame as a move; the test below reads the stored cursor
        // again, so it then applies to the note just reached.
        buttons = pressed_buttons(rdram);
        const uint8_t row = recomp::get(rdram, list_row);
        // At the edge of the window the row stays and the notes move under it. Going down from
        // note 7 to 8 on the last row leaves row unchanged, so the first note shown rises by one.
        // Inside the window the row follows the cursor and the first note stays.
        const bool scrolls = (row == 0 && move < 0) || (row == last_row && move > 0);
        recomp::set(rdram, list_scrolled, (uint8_t)(scrolls ? 1 : 0));
        if (!scrolls) recomp::set(rdram, list_row, (uint8_t)(row + move));
    } else {
        recomp::set(rdram, list_scrolled, 0);
    }
    // Confirm on an empty slot is ignored without a sound. The back branch asks for confirm to be
    // clear, so pressing both buttons on an empty slot does nothing either.
    if ((buttons & mask::confirm) != 0 && company_of(rdram, recomp::get(rdram, list_cursor)) != 0) {
        play_sound(rdram, ctx, sound::chosen);
        set_mode(rdram, mode::confirm_options);
        // Option 1 leads back to the list, so a second confirm without moving deletes nothing.
        recomp::set(rdram, confirm_cursor, 1);
        set_flow_state(rdram, ctx, pv::updateControllerPakFileDeleteConfirm);
    } else if ((buttons & mask::confirm) == 0 && (buttons & mask::back) != 0) {
        play_sound(rdram, ctx, sound::chosen);
        set_mode(rdram, mode::main_options);
        set_flow_state(rdram, ctx, pv::updateControllerPakFileDeleteMainOptions);
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

GAME_FUNC(0x8000CB08, updateControllerPakFileDeleteConfirm) {
    const uint32_t buttons = side_step(rdram, ctx, confirm_cursor);
    if ((buttons & mask::confirm) != 0) {
        play_sound(rdram, ctx, sound::chosen);
        if (recomp::get(rdram, confirm_cursor) == 1) {
            back_to_list(rdram, ctx);
        } else {
            create(rdram, ctx, pv::initControllerPakDeleteConfirmPrompt, prompt_priority);
            set_mode(rdram, mode::prompt);
            // The prompt uses the same byte for its own choice, where 0 deletes and 1 goes back.
            // Without this line it would still hold the 0 that opened the prompt, and one more
            // confirm would delete the note.
            recomp::set(rdram, confirm_cursor, 1);
            set_flow_state(rdram, ctx, pv::updateControllerPakFileDeletePrompt);
        }
    } else if ((buttons & mask::back) != 0) {
        play_sound(rdram, ctx, sound::chosen);
        back_to_list(rdram, ctx);
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

GAME_FUNC(0x8000CC5C, updateControllerPakFileDeletePrompt) {
    int32_t cursor = recomp::get(rdram, confirm_cursor);
    // This pair stands one above the other: up selects 0 and down selects 1, unlike the left and
    // right of side_step.
    const uint32_t buttons = move_between_two(rdram, ctx, cursor, mask::up, 0, mask::down, 1);
    recomp::set(rdram, confirm_cursor, (uint8_t)cursor);
    if ((buttons & mask::confirm) != 0) {
        play_sound(rdram, ctx, sound::chosen);
        if (recomp::get(rdram, confirm_cursor) == 1) {
            back_to_confirm(rdram, ctx);
        } else {
            // The list cursor doubles as the note number. Only the list handler moves it, so it
            // still names the note that was chosen before the prompt.
            const uint8_t note = recomp::get(rdram, list_cursor);
            recomp::call(rdram, ctx, requestControllerPakDeleteFile, (int32_t)note);
            // This value is the one result of the request that is looked at. It is cleared when
            // the screen starts and when the error box closes, so an earlier failed delete is not
            // counted again.
            if (recomp::get(rdram, pak_failures[port]) != 0) {
                create(rdram, ctx, pv::initControllerPakFileDeleteErrorPrompt, prompt_priority);
                // The last error box left this at gone. Without the reset the new box would take
                // over that state and remove itself, and the handler would go straight back to the
                // list.
                recomp::set(rdram, error_state, error::fading_in);
                set_mode(rdram, mode::error);
                set_flow_state(rdram, ctx, pv::updateControllerPakFileDeleteErrorPrompt);
            } else {
                // The list request leaves the records of missing notes as
                // they were, so the deleted one is marked empty here.
                recomp::set(rdram, note_state(note), note_record::company_code, 0);
                // The free slots and pages change with a delete, so they are asked for again along
                // with the list. The cursor stays on the row just emptied, where confirm has no
                // effect.
                refresh_notes(rdram, ctx);
                back_to_list(rdram, ctx);
            }
        }
    } else if ((buttons & mask::back) != 0) {
        play_sound(rdram, ctx, sound::chosen);
        back_to_confirm(rdram, ctx);
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// Shares error_state with the box's widget. The widget turns fading_in into shown, this handler
// answers confirm with fading_out, and the widget ends with gone. The state is read before the
// widgets run, so gone is acted on in the following frame. Confirm during a fade is ignored.
GAME_FUNC(0x8000CE0C, updateControllerPakFileDeleteErrorPrompt) {
    const uint8_t state = recomp::get(rdram, error_state);
    if (state == error::shown && (pressed_buttons(rdram) & mask::confirm) != 0) {
        play_sound(rdram, ctx, sound::chosen);
        recomp::set(rdram, error_state, error::fading_out);
    } else if (state == error::gone) {
        // Cleared on the way out, or the next delete would be taken as failed even if it worked.
        recomp::set(rdram, pak_failures[port], 0);
        back_to_list(rdram, ctx);
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

GAME_FUNC(0x8000CEA0, fadeOutControllerPakFileDeleteFlow) {
    // Called each frame until the fade is complete. The widgets keep running while step_fade_out
    // reports false and are skipped in the frame where it reports true; from then on only the exit
    // steps below run, repeated until finish_exit reports true.
    if (flow_local(rdram, fade_local) != fade_covered) {
        if (!step_fade_out(rdram, ctx, fade_local, 36)) recomp::call(rdram, ctx, updateCallbackTasks);
        return;
    }
    if (!finish_exit(rdram, ctx)) return;
    recomp::call(rdram, ctx, resumeGameTask, group::boot);
    recomp::call(rdram, ctx, removeGameTask, group::sub_flow);
}

// ---- The main options (delete notes, leave) and the confirm options ----

GAME_FUNC(0x800310EC, initControllerPakFileDeleteMainOptions) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, option_pair::x, option_pair::start_x);
    recomp::set(rdram, task, option_pair::y, option_pair::main_y);
    rest_cursor<option_pair>(rdram, task);
    // The init function serves as the task's first callback and then hands over to the per-frame
    // one. The other widgets start the same way.
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, pv::updateControllerPakFileDeleteMainOptionsUi);
}

GAME_FUNC(0x80031038, updateControllerPakFileDeleteMainOptionsUi) {
    const GameAddr task = task_argument(rdram, ctx);
    const uint8_t m = mode_of(rdram);
    // The prompt and error modes match neither branch. They are reached through the confirm
    // options, where the cursor was already put to rest, so it simply stays at 256.
    if (m == mode::main_options) blink_cursor<option_pair>(rdram, task, 8);
    else if (m == mode::note_list || m == mode::confirm_options) rest_cursor<option_pair>(rdram, task);
    // The update only queues the drawing; the task's address goes along so that the draw function
    // can read the positions and alpha from it.
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawControllerPakFileDeleteMainOptions, task);
}

GAME_FUNC_ALTERED(0x80030EF0, drawControllerPakFileDeleteMainOptions) {
    const int32_t cursor = recomp::get(rdram, main_cursor);
    // The same value lights the option and places the cursor, in every mode, so the choice stays
    // marked while the list is in use.
    draw_option_pair(rdram, ctx, task_argument(rdram, ctx), 1, cursor, cursor);
}

GAME_FUNC(0x80031330, initControllerPakFileDeleteConfirmOptions) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, option_pair::x, option_pair::start_x);
    recomp::set(rdram, task, option_pair::y, option_pair::confirm_y);
    rest_cursor<option_pair>(rdram, task);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, pv::updateControllerPakFileDeleteConfirmOptionsUi);
}

GAME_FUNC(0x80031294, updateControllerPakFileDeleteConfirmOptionsUi) {
    const GameAddr task = task_argument(rdram, ctx);
    // Outside its mode the blink is neither advanced nor reset. The cursor is hidden then, and on
    // return it goes on from where it stopped.
    if (mode_of(rdram) == mode::confirm_options) blink_cursor<option_pair>(rdram, task, 8);
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawControllerPakFileDeleteConfirmOptions, task);
}

GAME_FUNC_ALTERED(0x8003112C, drawControllerPakFileDeleteConfirmOptions) {
    // With -1 both options are dimmed and the cursor is hidden. This also covers the open prompt,
    // when confirm_cursor holds the prompt's choice and must not move this cursor.
    const int32_t cursor = mode_of(rdram) == mode::confirm_options ? recomp::get(rdram, confirm_cursor) : -1;
    draw_option_pair(rdram, ctx, task_argument(rdram, ctx), 3, cursor, cursor);
}

// ---- The free space: free note slots and free pages ----

GAME_FUNC(0x80031510, initControllerPakFileDeleteFreeSpaceInfo) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, free_space::notes_x, -36);
    recomp::set(rdram, task, free_space::notes_y, 52);
    recomp::set(rdram, task, free_space::pages_x, 92);
    recomp::set(rdram, task, free_space::pages_y, 52);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, pv::updateControllerPakFileDeleteFreeSpaceInfo);
}

GAME_FUNC(0x800314E0, updateControllerPakFileDeleteFreeSpaceInfo) {
    const GameAddr task = task_argument(rdram, ctx);
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawControllerPakFileDeleteFreeSpaceInfo, task);
}

GAME_FUNC(0x80031370, drawControllerPakFileDeleteFreeSpaceInfo) {
    const GameAddr task = task_argument(rdram, ctx);
    // Eight cells, used twice: the slots take three with the end code and the pages four. The
    // first text has to be drawn before the second is built over it.
    recomp::StackFrame frame(rdram, ctx, 16);
    Script notes(rdram, frame.addr());
    notes.number((uint32_t)recomp::get(rdram, free_notes), 2);
    draw_text(rdram, ctx, recomp::get(rdram, task, free_space::notes_x), recomp::get(rdram, task, free_space::notes_y),
              notes.end(), 256);
    Script pages(rdram, frame.addr());
    // A page is 256 bytes, so 31488 free bytes show as 123; a part of a page is dropped.
    pages.number((uint32_t)recomp::get(rdram, free_bytes) / 256, 3);
    draw_text(rdram, ctx, recomp::get(rdram, task, free_space::pages_x), recomp::get(rdram, task, free_space::pages_y),
              pages.end(), 256);
}

// ---- The note list: five rows of the sixteen notes ----

GAME_FUNC(0x80031B24, initControllerPakFileDeleteFileList) {
    const GameAddr task = task_argument(rdram, ctx);
    using nl = note_list;
    // These are the positions of the top row; the drawing adds 16 for each row below, which puts
    // the fifth row's text at -32 + 64 = 32. The cursor sits one unit off the text, at -31.
    const std::pair<recomp::Field<int16_t>, int16_t> start[] = {
        {nl::number_x, -132}, {nl::number_y, -32}, {nl::name_x, -106},   {nl::name_y, -32},
        {nl::game_x, 44},     {nl::game_y, -32},   {nl::company_x, 84},  {nl::company_y, -32},
        {nl::size_x, 105},    {nl::size_y, -32},   {nl::cursor_x, -132}, {nl::cursor_y, -31},
    };
    for (const auto& [f, v] : start) recomp::set(rdram, task, f, v);
    rest_cursor<nl>(rdram, task);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, pv::updateControllerPakFileDeleteFileListUi);
}

GAME_FUNC(0x80031A88, updateControllerPakFileDeleteFileListUi) {
    const GameAddr task = task_argument(rdram, ctx);
    // Steady in every mode but the list's, so the chosen row keeps a still cursor during the
    // confirm options, the prompt and the error box.
    if (mode_of(rdram) == mode::note_list) blink_cursor<note_list>(rdram, task, 9);
    else rest_cursor<note_list>(rdram, task);
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawControllerPakFileDeleteFileList, task);
}

GAME_FUNC_ALTERED(0x80031550, drawControllerPakFileDeleteFileList) {
    const GameAddr task = task_argument(rdram, ctx);
    using nl = note_list;
    auto at = [&](recomp::Field<int16_t> f) { return (int32_t)recomp::get(rdram, task, f); };
    const uint8_t m = mode_of(rdram);
    const uint32_t cursor = recomp::get(rdram, list_cursor), row = recomp::get(rdram, list_row);
    // Unsigned, so it relies on row being no larger than cursor. At the end of the list, cursor 15
    // on row 4 gives 11, and the five rows show notes 11 to 15, numbered 12 to 16.
    const uint32_t first = cursor - row;
    // 24 cells, shared by all the texts in turn. The longest is the name: 16 characters, two spare
    // cells and the end code, 19 in all. Each text is drawn before the next one overwrites it.
    recomp::StackFrame frame(rdram, ctx, 48);
    for (uint32_t r = 0; r < visible_rows; r++) {
        const uint32_t n = first + r;
        const GameAddr note = note_state(n);
        const int32_t dy = 16 * (int32_t)r;
        const int32_t alpha = m != mode::main_options && n == cursor ? shown_row_alpha : row_alpha;
        Script number(rdram, frame.addr());
        if (n < 9) {
            number.put(glyphs::code_space);
            number.put((uint16_t)(n + 1));
            draw_text(rdram, ctx, at(nl::number_x) - 4, at(nl::number_y) + dy, number.end(), alpha);
        } else {
            // The tens digit can be fixed at 1 because the numbers here run from 10 to 16: note 9
            // gives 1 and 0, note 15 gives 1 and 6.
            number.put(1);
            number.put((uint16_t)((n + 1) % 10));
            draw_text(rdram, ctx, at(nl::number_x), at(nl::number_y) + dy, number.end(), alpha);
        }
        const uint16_t company = recomp::get(rdram, note, note_record::company_code);
        // Comes after the number is drawn, so an empty slot still shows its number.
        if (company == 0) continue;
        Script name(rdram, frame.addr());
        uint32_t end = 16;
        for (uint32_t i = 0; i < 16; i++) {
            const uint8_t b = recomp::get(rdram, note, note_record::name[i]);
            name.put(name_glyph(b));
            // Finds where the name stops: the first zero byte after byte 0, or 16 for a full name.
            // Byte 0 is passed over, so a name of zeros ends at 1. The zero bytes themselves were
            // put as blanks.
            if (i > 0 && b == 0 && end == 16) end = i;
        }
        // Two spare cells, so that a full name still has room for the separator and the extension
        // in cells 16 and 17.
        name.put(glyphs::code_space);
        name.put(glyphs::code_space);
        const uint8_t extension = recomp::get(rdram, note, note_record::extension[0]);
        if (extension != 0) {
            // Replaces blanks already in the script: a name of five characters gets the separator
            // in cell 5 and the extension in cell 6. Just the first extension byte is shown.
            name.set(end, separator_glyph);
            name.set(end + 1, name_glyph(extension));
        }
        draw_text(rdram, ctx, at(nl::name_x), at(nl::name_y) + dy, name.end(), alpha);
        Script game(rdram, frame.addr());
        const uint32_t code = recomp::get(rdram, note, note_record::game_code);
        // Takes the code from its highest byte down: 0x41424331 gives the glyphs 10, 11, 12 and 1,
        // shown as ABC1.
        for (int32_t shift = 24; shift >= 0; shift -= 8) game.put(ascii_glyph((uint8_t)(code >> shift)));
        draw_text(rdram, ctx, at(nl::game_x), at(nl::game_y) + dy, game.end(), alpha);
        Script maker(rdram, frame.addr());
        maker.put(ascii_glyph((uint8_t)(company >> 8)));
        maker.put(ascii_glyph((uint8_t)company));
        draw_text(rdram, ctx, at(nl::company_x), at(nl::company_y) + dy, maker.end(), alpha);
        Script pages(rdram, frame.addr());
        pages.number(recomp::get(rdram, note, note_record::size_bytes) / 256, 3);
        draw_text(rdram, ctx, at(nl::size_x), at(nl::size_y) + dy, pages.end(), alpha);
    }
    if (m == mode::main_options) return;
    const GameAddr table = asset_slot_base(rdram, ctx, option_sprites.slot);
    if (table == 0) return;
    // Placed by the row in the window, not by the note number, so it stands still while the list
    // scrolls under it.
    const int32_t x = at(nl::cursor_x), y = at(nl::cursor_y) + 16 * (int32_t)row;
    const int32_t alpha = at(nl::cursor_alpha);
    // The cursor is two sprites wide, the right one 128 units further on, and both share one alpha
    // so that they blink as one.
    recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, y, table, 6, 32, 32, 0, alpha, 0);
    recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x + 128, y, table, 7, 32, 32, 0, alpha, 0);
}

// ---- The pictures: the delete screen's and the replay save notice's ----

namespace {

// The record of slot 38's picture, shown from (offset_x, offset_y), at the
// position its header gives. An empty slot leaves the widget undrawn.
bool set_up_picture(uint8_t* rdram, recomp_context* ctx, GameAddr task, int16_t offset_x, int16_t offset_y) {
    const GameAddr asset = asset_slot_base(rdram, ctx, picture_slot);
    if (asset == 0) return false;
    // The sprite record lies inside the task, so the task must stay alive for as long as the
    // record is drawn.
    const GameAddr record = picture::sprite.address(task);
    using ts = drimzel::tilemap_sprite;
    // Fills the record from the asset, so it has to come before the two fields below are read from
    // it and before the offsets are written into it.
    recomp::call(rdram, ctx, initMenuTilemapSprite, record, asset);
    recomp::set(rdram, record, ts::scroll_x, offset_x);
    recomp::set(rdram, record, ts::scroll_y, offset_y);
    // Whatever their names say, map_width and map_height are used here as the position at which
    // the picture is drawn.
    recomp::set(rdram, task, picture::x, recomp::get(rdram, record, ts::map_width));
    recomp::set(rdram, task, picture::y, recomp::get(rdram, record, ts::map_height));
    return true;
}

void draw_picture(uint8_t* rdram, recomp_context* ctx, GameAddr task, int32_t variant) {
    recomp::call(rdram, ctx, drawMenuTilemapSprite, picture::sprite.address(task), variant,
                 (int32_t)recomp::get(rdram, task, picture::x), (int32_t)recomp::get(rdram, task, picture::y));
}

// Mended: the game sets the record up from the slot unchecked; for an
// empty slot it read the picture's header at address 0. Such a picture
// removes itself, as the scrolling background does.
void init_picture(uint8_t* rdram, recomp_context* ctx, int16_t offset_y, uint32_t update) {
    const GameAddr task = task_argument(rdram, ctx);
    if (!set_up_picture(rdram, ctx, task, 16, offset_y)) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        // Returns at once so that no callback is set on a task that has just been removed.
        return;
    }
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, update);
}

} // namespace

GAME_FUNC_ALTERED(0x80031C04, initControllerPakFileDeleteIcon) {
    init_picture(rdram, ctx, 16, pv::updateControllerPakFileDeleteIcon);
}

GAME_FUNC(0x80031BD4, updateControllerPakFileDeleteIcon) {
    const GameAddr task = task_argument(rdram, ctx);
    // Goes to the background queue, while the options, the list and the numbers go to the menu
    // layer.
    queue_draw(rdram, ctx, queue::background, pv::drawControllerPakFileDeleteIcon, task);
}

GAME_FUNC(0x80031BA0, drawControllerPakFileDeleteIcon) { draw_picture(rdram, ctx, task_argument(rdram, ctx), 0); }

GAME_FUNC_ALTERED(0x80031CD0, initControllerPakMessageIcon) {
    // Shares the slot and the horizontal offset with the delete screen's picture; the vertical
    // offset and the variant passed when drawing are what differ.
    init_picture(rdram, ctx, notice::offset_y, pv::updateControllerPakMessageIcon);
}

GAME_FUNC(0x80031CA0, updateControllerPakMessageIcon) {
    const GameAddr task = task_argument(rdram, ctx);
    queue_draw(rdram, ctx, queue::background, pv::drawControllerPakMessageIcon, task);
}

GAME_FUNC(0x80031C6C, drawControllerPakMessageIcon) { draw_picture(rdram, ctx, task_argument(rdram, ctx), 1); }

// ---- The error box after a failed delete ----

GAME_FUNC(0x8003205C, initControllerPakFileDeleteErrorPrompt) {
    const GameAddr task = task_argument(rdram, ctx);
    recomp::set(rdram, task, error_box::x, error_box::start_x);
    recomp::set(rdram, task, error_box::y, error_box::start_y);
    recomp::set(rdram, task, error_box::alpha, 0);
    recomp::set(rdram, task, error_box::blink, 0);
    recomp::set(rdram, task, error_box::state, error::fading_in);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, pv::updateControllerPakFileDeleteErrorPromptUi);
}

GAME_FUNC(0x80031F40, updateControllerPakFileDeleteErrorPromptUi) {
    const GameAddr task = task_argument(rdram, ctx);
    using eb = error_box;
    uint8_t state = recomp::get(rdram, task, eb::state);
    // The shared state wins over the task's own copy. This is how the fading_out set by the flow
    // handler on confirm reaches the box.
    if (state != recomp::get(rdram, error_state)) state = recomp::get(rdram, error_state);
    const int16_t alpha = recomp::get(rdram, task, eb::alpha);
    switch (state) {
    case error::fading_in:
        // Held at 256, and the state turns to shown in the same update that reaches it, so confirm
        // is accepted from the next frame.
        recomp::set(rdram, task, eb::alpha,
                    alpha + eb::fade_step >= 256 ? (int16_t)256 : (int16_t)(alpha + eb::fade_step));
        if (alpha + eb::fade_step >= 256) state = error::shown;
        break;
    case error::shown:
        recomp::set(rdram, task, eb::blink, (uint16_t)((recomp::get(rdram, task, eb::blink) + 1) & 15));
        break;
    case error::fading_out:
        recomp::set(rdram, task, eb::alpha, alpha - eb::fade_step <= 0 ? (int16_t)0 : (int16_t)(alpha - eb::fade_step));
        if (alpha - eb::fade_step <= 0) state = error::gone;
        break;
    default:
        break;
    }
    recomp::set(rdram, task, eb::state, state);
    // Published before the task is removed, because gone in the shared state is what sends the
    // flow handler back to the list.
    recomp::set(rdram, error_state, state);
    if (state == error::gone) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        // A removed task must not be queued for drawing, so the last update ends here.
        return;
    }
    queue_draw(rdram, ctx, queue::menu_layer, pv::drawControllerPakFileDeleteErrorPrompt, task);
}

GAME_FUNC_ALTERED(0x80031D3C, drawControllerPakFileDeleteErrorPrompt) {
    const GameAddr task = task_argument(rdram, ctx);
    using eb = error_box;
    const int32_t x = recomp::get(rdram, task, eb::x), y = recomp::get(rdram, task, eb::y);
    const int32_t alpha = recomp::get(rdram, task, eb::alpha);
    const GameAddr table = asset_slot_base(rdram, ctx, pak_sheet.slot);
    if (table == 0) return;
    // Pairs of sprite and horizontal offset: 0 and 2 are the ends, and sprite 1 is used twice, 56
    // units apart, to fill the space between them.
    const std::pair<int32_t, int32_t> pieces[] = {{0, 0}, {1, 64}, {1, 120}, {2, 176}};
    for (const auto& [sprite, dx] : pieces)
        recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x + dx, y, table, sprite, 32, 32, 0, alpha, 0);
    recomp::call(rdram, ctx, drawMenuGlyphScript, x + 4, y + 4, error_text, 0, alpha, 0);
    // The blinking sprite appears only while the box is fully shown, which is also the only time
    // confirm closes it.
    if (recomp::get(rdram, task, eb::state) != error::shown) return;
    const uint16_t blink = recomp::get(rdram, task, eb::blink);
    // The counter runs from 0 to 15: sprite 5 for 0 to 7, sprite 6 for 8 to 15, so a full blink
    // takes 16 updates.
    recomp::call(rdram, ctx, drawMenuSprite, x + 212, y + 36, table, blink < 8 ? 5 : 6, 32, 32, 0, 0);
}
