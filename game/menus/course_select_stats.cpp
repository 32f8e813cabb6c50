// The course select's stats (the three ratings of the board under each
// player's cursor: bars with one or two players, numbers with more) and the
// single player's description (a text about the board, its level and, in
// the shop's game mode, its price).
#include "course_select_widgets.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/menus/course_select.hpp"
#include "game/race/race_hud.hpp"

using recomp::GameAddr;
using namespace drimzel::menus;
using namespace drimzel::menus::course_select;
using namespace drimzel::menus::course_select::widget;
namespace sv = drimzel::menus::course_select::vram;
namespace pak = drimzel::controller_pak;
namespace race = drimzel::race;
namespace gl = drimzel::glyphs;
using st = drimzel::menus::course_select::stats;
using de = drimzel::menus::course_select::description;

namespace {

// The rating row of a board: the special boards their own, else the type.
uint32_t rating_row(uint8_t b) { return b >= 9 && b <= 11 ? b : b % 3; }
uint8_t board_of(uint8_t* rdram, uint32_t p) { return recomp::get(rdram, racer(p), player::board); }

// An empty slot (base 0) draws nothing, so callers need not check that the asset is loaded.
void sprite(uint8_t* rdram, recomp_context* ctx, int32_t slot, int32_t x, int32_t y, int32_t index, int32_t alpha) {
    const GameAddr table = asset_slot_base(rdram, ctx, slot);
    if (table != 0) recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, y, table, index, 32, 32, 0, alpha, 0);
}
void ascii(uint8_t* rdram, recomp_context* ctx, int32_t x, int32_t y, GameAddr text, int32_t alpha) {
    recomp::call(rdram, ctx, drawMenuAsciiText, x, y, text, 0, alpha);
}

} // namespace

// ---- The stats ----

GAME_FUNC(0x80026B88, initCourseSelectCourseStats) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    for (uint32_t p = 0; p < max_players; p++) {
        // A layout row is 8 bytes, two x/y halfword pairs. Players 2 and 3 reuse the pairs of 0
        // and 1, moved 140 to the right. With four players the row is 2, so player 3 reads at 16 +
        // 4 = 20 and adds 140 to that x.
        const GameAddr at = text::stats_places + 8 * layout_row(rdram) + 4 * (p & 1);
        recomp::set(rdram, task, st::x[p], (int16_t)(recomp::mem_h(rdram, at) + (p >= 2 ? 140 : 0)));
        recomp::set(rdram, task, st::y[p], recomp::mem_h(rdram, at + 2));
    }
    recomp::set(rdram, task, st::alpha, 0);
    recomp::set(rdram, task, st::state, 0);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, sv::updateCourseSelectCourseStats);
}

// State 0 fades in, 1 holds, 2 fades out, 3 turns into 4 on the next update, and 4 ends the widget
// in the update that sets it. Steps of 38 reach 256 on the seventh update (228, then 266 cut to
// 256); steps of 64 bring 256 down to 0 on the fourth.
GAME_FUNC(0x80026A54, updateCourseSelectCourseStats) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t a = recomp::get(rdram, task, st::alpha);
    switch (recomp::get(rdram, task, st::state)) {
    case 0:
        recomp::set(rdram, task, st::alpha, (int16_t)std::min(a + 38, 256));
        if (a + 38 >= 256) recomp::set(rdram, task, st::state, 1);
        break;
    case 1:
        if (status_of(rdram, 0) == status::leave) recomp::set(rdram, task, st::state, 2);
        // Tested after the leave check so that it overrides it: when the screen closes, the widget
        // ends in this update with no fade.
        if (screen_phase(rdram) == phase::close) recomp::set(rdram, task, st::state, 4);
        break;
    case 2:
        recomp::set(rdram, task, st::alpha, (int16_t)std::max(a - 64, 0));
        if (a - 64 <= 0) recomp::set(rdram, task, st::state, 3);
        break;
    case 3:
        recomp::set(rdram, task, st::state, 4);
        break;
    default:
        break;
    }
    // Read back because the switch may just have set it. The return keeps a removed task from
    // being queued for drawing.
    if (recomp::get(rdram, task, st::state) == 4) {
        end_widget(rdram, ctx, task, widget_number::stats);
        return;
    }
    queue_draw(rdram, ctx, sv::drawCourseSelectCourseStats, task);
}

GAME_FUNC(0x800263D8, drawCourseSelectCourseStats) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t n = players(rdram);
    // Only the drawing is skipped here: the update goes on stepping alpha and state unseen.
    if (n == 1 && (status_of(rdram, 0) != status::choosing || recomp::get(rdram, fifth_entry_lit) != 0)) return;
    const int32_t alpha = recomp::get(rdram, task, st::alpha);
    for (uint32_t p = 0; p < n; p++) {
        const uint32_t t = rating_row(board_of(rdram, p));
        const int32_t x = recomp::get(rdram, task, st::x[p]), y = recomp::get(rdram, task, st::y[p]);
        sprite(rdram, ctx, icons_slot, x, y, n < 3 ? 16 : 17, alpha);
        if (n < 3) {
            for (uint32_t k = 0; k < 3; k++) {
                // rating_row gives 0..2 for a type and 9..11 for a special board, so 9 and up has
                // no row in the ratings table and takes fixed strings instead.
                if (t >= 9) {
                    ascii(rdram, ctx, x + 56, y + 12 * (int32_t)k, text::special_strings[k], alpha);
                    continue;
                }
                // Three rating bytes per type: board 7 is type 1, so its ratings are bytes 3, 4
                // and 5. A rating of 4 draws sprite 37 four times, 12 apart; 0 draws none.
                const uint32_t rating = recomp::mem_bu(rdram, text::ratings + 3 * t + k);
                for (uint32_t j = 0; j < rating; j++)
                    sprite(rdram, ctx, 36, x + 56 + 12 * (int32_t)j, y - 2 + 12 * (int32_t)k, 37, alpha);
            }
        } else {
            race::hud::NumberText value(rdram, ctx);
            for (uint32_t k = 0; k < 3; k++) {
                if (t >= 9) {
                    // Character 0 of the formatted text becomes the question mark and the 0 after
                    // it ends the string, whatever the format wrote behind it.
                    value.format(text::rating_formats + 4 * k, 0);
                    value.put(0, '?');
                    value.put(1, 0);
                } else {
                    value.format(text::rating_formats + 4 * k,
                                 (int32_t)recomp::mem_bu(rdram, text::ratings + 3 * t + k));
                }
                ascii(rdram, ctx, x + 52, y + 8 * (int32_t)k, value.addr(), alpha);
            }
        }
        if (n >= 2) {
            // The first row of two pairs is for two players, the second for more. Player 2 of
            // three reads at 4 * (2 + 0) = 8, the same pair as player 0, and adds 140 to x.
            const GameAddr at = text::badge_places + 4 * (2 * (n != 2 ? 1 : 0) + (p & 1));
            sprite(rdram, ctx, icons_slot, recomp::mem_h(rdram, at) + (p >= 2 ? 140 : 0), recomp::mem_h(rdram, at + 2),
                   18, alpha);
        }
    }
}

// ---- The description ----

GAME_FUNC(0x800273C4, initCourseSelectCourseDescription) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, de::x, de::rest_x);
    recomp::set(rdram, task, de::y, de::rest_y);
    recomp::set(rdram, task, de::alpha, 0);
    recomp::set(rdram, task, de::state, 0);
    recomp::set(rdram, task, de::level, 0);
    recomp::set(rdram, task, de::level_lock, 0);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, sv::updateCourseSelectCourseDescription);
}

GAME_FUNC(0x800271CC, updateCourseSelectCourseDescription) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Both phase checks come before the switch, so the slide starts in the same update. States 5
    // and 6 are left out of the second, or a description already back at rest would be sent into 5
    // again on each update of the phase.
    if (screen_phase(rdram) == phase::leave) recomp::set(rdram, task, de::state, 2);
    if (screen_phase(rdram) == phase::come_back && recomp::get(rdram, task, de::state) < 5)
        recomp::set(rdram, task, de::state, 5);
    const int16_t x = recomp::get(rdram, task, de::x), a = recomp::get(rdram, task, de::alpha);
    switch (recomp::get(rdram, task, de::state)) {
    case 0:
        recomp::set(rdram, task, de::alpha, (int16_t)std::min(a + 38, 256));
        if (a + 38 >= 256) recomp::set(rdram, task, de::state, 1);
        break;
    case 1:
        if (status_of(rdram, 0) == status::leave) recomp::set(rdram, task, de::state, 2);
        break;
    case 2:
        recomp::set(rdram, task, de::x, (int16_t)(x - 32));
        // At -256 it either ends on the next update (3, with no phase running) or parks in 4,
        // where close ends it and come_back slides it in again.
        if (x - 32 <= -256) recomp::set(rdram, task, de::state, (uint8_t)(screen_phase(rdram) != phase::none ? 4 : 3));
        break;
    case 3:
        end_widget(rdram, ctx, task, widget_number::description);
        return;
    case 4:
        if (screen_phase(rdram) == phase::close) recomp::set(rdram, task, de::state, 3);
        break;
    case 5:
        recomp::set(rdram, task, de::x, (int16_t)std::min(x + 32, (int32_t)de::rest_x));
        if (x + 32 >= de::rest_x) recomp::set(rdram, task, de::state, 6);
        break;
    case 6:
        if (screen_phase(rdram) == phase::returning) recomp::set(rdram, task, de::state, 1);
        break;
    default:
        break;
    }
    // Choosing again frees the level, so board_level follows the cursor once more.
    if (status_of(rdram, 0) == status::choosing) recomp::set(rdram, task, de::level_lock, 0);
    queue_draw(rdram, ctx, sv::drawCourseSelectCourseDescription, task);
}

namespace {

// The level of the board list under player 0's cursor; while the list
// folds (menu cursor 5..8) the one remembered before.
// Mended: the game uses the remembered level as it stands, so a lock set
// before any level was stored gave level 0 and read the price and the
// special board before their tables; level 0 counts as 1.
int32_t board_level(uint8_t* rdram, GameAddr task) {
    const int16_t m = recomp::get(rdram, choice_phase[0]);
    int32_t level = 1;
    if (m >= 2 && m <= 4) level = m - 1;
    // The lock is set before the store below, so the first folding frame can't overwrite the
    // remembered level with the default 1. Cursor 3 stores level 2; at 5 the lock goes on and 2 is
    // returned until the update clears it.
    if (m >= 5 && m <= 8) recomp::set(rdram, task, de::level_lock, 1);
    if (recomp::get(rdram, task, de::level_lock) == 0) recomp::set(rdram, task, de::level, (uint8_t)level);
    else level = recomp::get(rdram, task, de::level);
    return level == 0 ? 1 : level;
}

uint8_t special_board(uint8_t* rdram, int32_t level) {
    return recomp::mem_bu(rdram, special_board_list + (uint32_t)(level - 1));
}

// A glyph script built in a game-stack buffer, halfword by halfword.
class GlyphScript {
public:
    // 32 bytes hold 16 codes and add does not check, so callers must stay within that; the longest
    // script here, a six-digit price, takes 10. The buffer belongs to the object, which has to
    // live until the draw call returns.
    GlyphScript(uint8_t* rdram, recomp_context* ctx) : rdram_(rdram), frame_(rdram, ctx, 32) {}
    void add(uint16_t code) { recomp::store_h(rdram_, frame_.addr(2 * n_++), code); }
    GameAddr addr() const { return frame_.addr(); }

private:
    uint8_t* rdram_;
    recomp::StackFrame frame_;
    uint32_t n_ = 0;
};

} // namespace

GAME_FUNC_ALTERED(0x80026C4C, drawCourseSelectCourseDescription) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t x = recomp::get(rdram, task, de::x), y = recomp::get(rdram, task, de::y);
    const int32_t alpha = recomp::get(rdram, task, de::alpha);
    const uint8_t b = board_of(rdram, 0), s = status_of(rdram, 0);
    const bool special = b >= 9 && b <= 11, shop = recomp::get(rdram, race::game_mode) == race::mode_shop;
    const uint16_t notice = recomp::get(rdram, notice_word);
    const bool board_text =
        recomp::get(rdram, level_text_flag) == 0 && (s == status::choosing || s == status::leave || s == status::done);
    const bool priced = shop && (s == status::kind_confirmed || s == status::board_chosen);
    // The level is taken (and remembered) only where it is shown.
    const int32_t level = (notice == 0 && !board_text) || priced ? board_level(rdram, task) : 1;
    GameAddr main = 0;
    if (notice != 0) {
        // Notices count from 1 and their texts are 50 bytes apart: notice 3 is at offset 100.
        main = text::notice_texts + 50u * (notice - 1u);
    } else if (board_text) {
        const uint8_t lit = recomp::get(rdram, fifth_entry_lit);
        // Six texts of 70 bytes: 0..2 by type, 3 and 4 for fifth_entry_lit 1 and 2, 5 for the
        // special boards. A lit entry wins over the board.
        const uint32_t i = lit == 1 ? 3 : lit == 2 ? 4 : special ? 5 : b % 3;
        main = text::board_texts + 70 * i;
    } else if (shop && b < 9) {
        main = text::shop_level_texts + 48u * (b % 3);
    } else if (special) {
        main = text::special_level_texts + 96u * (special_board(rdram, level) % 3);
    } else {
        main = text::plain_level_text;
    }
    recomp::call(rdram, ctx, drawMenuGlyphScript, x, y, main, 1, alpha, 0);

    if (!priced) return;
    const bool any_special = (recomp::get(rdram, pak::save_data(0), pak::save_record::award_flags) & 7) != 0;
    // The level number is left out only for entry 3 with any of the three low award flags set. Its
    // script uses the level itself as glyph code, as the price does with its digits.
    if (recomp::get(rdram, entry_index[0]) != 3 || !any_special) {
        GlyphScript number(rdram, ctx);
        for (uint16_t c : {gl::code_palette, (uint16_t)6, (uint16_t)level, gl::code_end}) number.add(c);
        recomp::call(rdram, ctx, drawMenuGlyphScript, x + 72, y + 16, number.addr(), 1, alpha, 0);
    }
    if (recomp::get(rdram, mode_byte) != 0) return;
    GlyphScript price(rdram, ctx);
    price.add(gl::code_palette);
    price.add(6);
    if (level == 1 && b < 9) {
        for (int k = 0; k < 5; k++) price.add(43);
    } else {
        // Ordinary prices lie three to a level, by type: level 2 with type 1 is entry 3 * 1 + 1 =
        // 4, byte 16. A special board's number is its index.
        const uint32_t board = b < 9 ? 3u * (uint32_t)(level - 1) + b % 3 : special_board(rdram, level);
        uint32_t value = recomp::mem_wu(rdram, text::prices + 4 * board);
        const uint32_t width = value < 10000 ? 4 : value < 100000 ? 5 : 6;
        uint16_t digits[6];
        // Positions no digit fills stay blank.
        for (uint32_t k = width; k-- > 0;) {
            // Filled from the right: 500 has width 4 and gives blank, 5, 0, 0, while 12000 fills
            // all of its 5. Six positions cover prices up to 999999.
            digits[k] = value != 0 ? (uint16_t)(value % 10) : gl::code_space;
            value /= 10;
        }
        for (uint32_t k = 0; k < width; k++) price.add(digits[k]);
        price.add(16);
    }
    price.add(gl::code_end);
    recomp::call(rdram, ctx, drawMenuGlyphScript, x + 32, y + 32, price.addr(), 1, alpha, 0);
}
