// The payout screens' shared form and the prize payout of a normal
// single-player race. A screen is one callback task: it fades in, reveals
// its rows one every 20 frames with sound 26, counts its pools into the
// player's money with a tick every third frame (A pays the rest at once),
// waits for A and tells the results flow the player confirmed; screens with
// records show the course's record table on a page of its own first. The
// fading draws wrap their sprites in primitive-alpha commands while the
// fade runs. Also the ghost replay's continue prompt and the award badge
// that shows the rank panel after the race.
#include "game/race/payout_screens.hpp"

#include "drimzel/display_list.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

namespace ct = drimzel::callback_tasks;

using namespace drimzel::race;
using namespace drimzel::race::payout;
using recomp::GameAddr;
using rp = drimzel::racers::race_player;
using pp = drimzel::race::payout::prize_payout;
namespace gbi = drimzel::gbi;
namespace menus = drimzel::menus;
namespace vds = drimzel::render::viewport_draw_state;

namespace drimzel::race::payout {

namespace {
GameAddr player() { return racers::racer_address(0); }
} // namespace

bool raise_alpha(uint8_t* rdram, GameAddr task, Role alpha) {
    const int32_t a = recomp::get(rdram, task, alpha) + fade_step;
    if (a <= opaque) {
        recomp::set(rdram, task, alpha, (int16_t)a);
        return false;
    }
    recomp::set(rdram, task, alpha, opaque);
    return true;
}

bool fade_in(uint8_t* rdram, GameAddr task, Role alpha, Role timer) {
    if (!raise_alpha(rdram, task, alpha)) return false;
    recomp::set(rdram, task, timer, step_frames);
    return true;
}

bool step(uint8_t* rdram, recomp_context* ctx, GameAddr task, Role timer, int16_t next, bool with_sound) {
    const int16_t left = (int16_t)(recomp::get(rdram, task, timer) - 1);
    recomp::set(rdram, task, timer, left);
    if (left != 0) return false;
    if (with_sound) menus::play_sound(rdram, ctx, sound_step);
    recomp::set(rdram, task, timer, next);
    return true;
}

void tick(uint8_t* rdram, recomp_context* ctx, GameAddr task, Role timer) {
    const int16_t t = recomp::get(rdram, task, timer);
    if (t == 0) {
        menus::play_sound(rdram, ctx, sound_step);
        recomp::set(rdram, task, timer, tick_frames);
    } else {
        recomp::set(rdram, task, timer, (int16_t)(t - 1));
    }
}

void pay(uint8_t* rdram, int32_t amount) {
    recomp::set(rdram, player(), rp::money, recomp::get(rdram, player(), rp::money) + amount);
}

void clamp_money(uint8_t* rdram) {
    if (recomp::get(rdram, player(), rp::money) > money_limit) recomp::set(rdram, player(), rp::money, money_limit);
}

bool a_pressed(uint8_t* rdram, uint32_t port) {
    return (recomp::mem_wu(rdram, menus::pressed_word(port)) & button_a) != 0;
}

bool count_pools(uint8_t* rdram, recomp_context* ctx, GameAddr task, Role timer, std::initializer_list<Role> pools) {
    tick(rdram, ctx, task, timer);
    const bool all = a_pressed(rdram);
    bool left = false;
    for (Role pool : pools) {
        const int16_t p = recomp::get(rdram, task, pool);
        const int16_t paid = (p < pool_step || all) ? p : (int16_t)pool_step;
        pay(rdram, paid);
        recomp::set(rdram, task, pool, (int16_t)(p - paid));
        left = left || p != paid;
    }
    clamp_money(rdram);
    if (left) return false;
    menus::play_sound(rdram, ctx, sound_paid);
    recomp::set(rdram, task, timer, step_frames);
    return true;
}

void confirm(uint8_t* rdram) {
    recomp::set(rdram, flow_result_word, recomp::get(rdram, flow_result_word) | flow_screen_confirmed);
}

Confirm wait_for_confirm(uint8_t* rdram, recomp_context* ctx, GameAddr task, bool records_page) {
    if (!a_pressed(rdram)) return Confirm::waiting;
    menus::play_sound(rdram, ctx, sound_confirm);
    if (records_page && recomp::get(rdram, task, callback_tasks::task::user_id) < no_record_row)
        return Confirm::records_page;
    confirm(rdram);
    return Confirm::confirmed;
}

bool wait_on_records_page(uint8_t* rdram, recomp_context* ctx) {
    if (!a_pressed(rdram)) return false;
    menus::play_sound(rdram, ctx, sound_confirm);
    confirm(rdram);
    return true;
}

void draw_number(uint8_t* rdram, recomp_context* ctx, GameAddr table, uint32_t format, int32_t value, int32_t x,
                 int32_t y, int32_t palette, bool money_sign) {
    hud::NumberText text(rdram, ctx);
    text.format(format, value);
    uint32_t count = 0;
    while (count < hud::number_buffer_bytes && text.at(count) != 0) count++;
    hud::draw_characters(rdram, ctx, table, text.addr(), count, x, y, palette, true);
    if (!money_sign) return;
    const int32_t at = x + 8 * (int32_t)count;
    if (palette == hud::own_palette) recomp::call(rdram, ctx, drawAssetTableSprite, at, y, table, money_sign_sprite);
    else recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, at, y, table, money_sign_sprite, palette);
}

void begin_translucent(uint8_t* rdram, int16_t alpha) {
    if (alpha == opaque) return;
    render::append_dl(rdram, gbi::pipe_sync());
    render::append_dl(rdram, sprites::combine_texel_times_primitive);
    render::append_dl(rdram, translucent_surface);
    render::append_dl(rdram, gbi::set_prim_color(0xFFFFFF00u | ((uint32_t)alpha & 0xFFu)));
}

void end_translucent(uint8_t* rdram, int16_t alpha) {
    if (alpha == opaque) return;
    render::append_dl(rdram, gbi::call_display_list(sprite_mode_display_list));
}

int32_t records_row_palette(uint8_t* rdram, uint32_t row, uint16_t new_row) {
    if (row == new_row && (recomp::get(rdram, vds::build_counter) & 1u) != 0) return records_palette_new;
    return row < 3 ? records_palette_top : records_palette_bottom;
}

GameAddr sprite_table(uint8_t* rdram, recomp_context* ctx) {
    return menus::asset_slot_base(rdram, ctx, hud::sprite_slot);
}
void queue_draw(uint8_t* rdram, recomp_context* ctx, uint32_t queue, uint32_t draw, GameAddr task) {
    recomp::call(rdram, ctx, addRenderCallback, queue, draw, task);
}

int16_t current_course(uint8_t* rdram) { return recomp::get(rdram, course_id); }
GameAddr records_save() { return controller_pak::save_data(0); }

void draw_records_place(uint8_t* rdram, recomp_context* ctx, GameAddr table, uint32_t row) {
    recomp::call(rdram, ctx, drawAssetTableSprite, records_place_x, records_row_y(row), table,
                 records_place_sprite + (int32_t)row);
}

// A holder byte comes from a save record users exchange: the record's read
// check bounds its character and board, and a sprite past the table's
// entries draws nothing.
void draw_records_holder(uint8_t* rdram, recomp_context* ctx, GameAddr table, uint32_t row, uint8_t holder,
                         int32_t character_x, int32_t board_x) {
    const int32_t y = records_row_y(row);
    recomp::call(rdram, ctx, drawAssetTableSprite, character_x, y, table, records_character_sprite + (holder & 7));
    recomp::call(rdram, ctx, drawAssetTableSprite, board_x, y, table, records_board_sprite + (holder >> 3));
}

void draw_rank_panel(uint8_t* rdram, recomp_context* ctx, GameAddr table) {
    const GameAddr r = player();
    const int32_t rank = (int8_t)recomp::get(rdram, r, rp::rank);
    const int32_t character = recomp::get(rdram, r, rp::character_index);
    recomp::call(rdram, ctx, drawAssetTableSprite, panel_frame_x, panel_frame_y, table, panel_frame_sprite);
    recomp::call(rdram, ctx, drawAssetTableSprite, panel_rank_x, panel_rank_y, table, rank);
    recomp::call(rdram, ctx, drawAssetTableSprite, panel_label_x, panel_label_y, table, panel_label_sprite + rank);
    recomp::call(rdram, ctx, drawAssetTableSprite, panel_portrait_x, panel_portrait_y, table,
                 panel_portrait_sprite + character);
}

} // namespace drimzel::race::payout

// ---- The prize payout ----

namespace {

int8_t player_rank(uint8_t* rdram) { return (int8_t)recomp::get(rdram, drimzel::racers::racer_address(0), rp::rank); }
GameAddr coin_count() { return rp::score.address(drimzel::racers::racer_address(0)); }

// The draws a state shows, as the state table lists them.
enum Rows : uint32_t { panel_and_labels = 0, with_prize = 1, with_coins = 2, all_rows = 3 };
void queue_draws(uint8_t* rdram, recomp_context* ctx, GameAddr task, uint32_t rows) {
    auto queue = [&](uint32_t q, uint32_t draw) { queue_draw(rdram, ctx, q, draw, task); };
    queue(panel_queue, vram::drawRaceUiPrizePayoutRankPanel);
    if (rows >= with_prize) queue(panel_queue, vram::drawRaceUiPrizePayoutRankPrize);
    if (rows >= with_coins) queue(panel_queue, vram::drawRaceUiPrizePayoutCollectedCoins);
    if (rows >= all_rows) queue(panel_queue, vram::drawRaceUiPrizePayoutTotalMoney);
    queue(label_queue, vram::drawRaceUiPrizePayoutLabels);
}

void reveal(uint8_t* rdram, recomp_context* ctx, GameAddr task, uint32_t rows, uint32_t following) {
    if (step(rdram, ctx, task, pp::timer)) ct::set_state(rdram, ctx, task, following);
    queue_draws(rdram, ctx, task, rows);
}

} // namespace

HOST_FUNC(initRaceUiPrizePayout) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, pp::alpha, 0);
    const uint32_t entry = 4u * (uint32_t)recomp::get(rdram, course_id) + (uint32_t)(uint8_t)player_rank(rdram);
    recomp::set(rdram, task, pp::rank_prize, recomp::mem_h(rdram, rank_prizes + 2u * entry));
    ct::set_state(rdram, ctx, task, vram::updateRaceUiPrizePayoutFadeIn);
}

HOST_FUNC(updateRaceUiPrizePayoutFadeIn) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (fade_in(rdram, task, pp::alpha, pp::timer))
        ct::set_state(rdram, ctx, task, vram::updateRaceUiPrizePayoutShowRankPrize);
    queue_draws(rdram, ctx, task, panel_and_labels);
}

HOST_FUNC(updateRaceUiPrizePayoutShowRankPrize) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    reveal(rdram, ctx, task, panel_and_labels, vram::updateRaceUiPrizePayoutRevealRankPrize);
}

HOST_FUNC(updateRaceUiPrizePayoutRevealRankPrize) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    reveal(rdram, ctx, task, with_prize, vram::updateRaceUiPrizePayoutRevealGetCoin);
}

HOST_FUNC(updateRaceUiPrizePayoutRevealGetCoin) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    reveal(rdram, ctx, task, with_coins, vram::updateRaceUiPrizePayoutWaitBeforeMoneyCount);
}

// This screen's wait before counting lasts the 20 frames of its table, and
// counting starts with the timer at 0.
HOST_FUNC(updateRaceUiPrizePayoutWaitBeforeMoneyCount) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (step(rdram, ctx, task, pp::timer, 0, false))
        ct::set_state(rdram, ctx, task, vram::updateRaceUiPrizePayoutCountMoney);
    queue_draws(rdram, ctx, task, all_rows);
}

// The rank prize and the coins drain 8 a frame each into the money (A pays
// the rest); fourth of four is paid the rank prize only and keeps its coins.
// The tick sounds only in frames that paid something.
HOST_FUNC(updateRaceUiPrizePayoutCountMoney) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const bool last = (uint8_t)player_rank(rdram) == last_rank;
    bool paying = false;
    const int16_t prize = recomp::get(rdram, task, pp::rank_prize);
    if (prize != 0) {
        paying = true;
        const int16_t paid = prize < pool_step ? prize : (int16_t)pool_step;
        pay(rdram, paid);
        recomp::set(rdram, task, pp::rank_prize, (int16_t)(prize - paid));
    }
    const GameAddr coins = coin_count();
    if (!last) {
        const int32_t c = recomp::mem_w(rdram, coins);
        if (c != 0) {
            paying = true;
            const int32_t paid = c < pool_step ? c : pool_step;
            pay(rdram, paid);
            recomp::store_w(rdram, coins, (uint32_t)(c - paid));
        }
    }
    if (a_pressed(rdram)) {
        pay(rdram, recomp::get(rdram, task, pp::rank_prize));
        recomp::set(rdram, task, pp::rank_prize, 0);
        if (!last) {
            pay(rdram, recomp::mem_w(rdram, coins));
            recomp::store_w(rdram, coins, 0);
        }
    }
    clamp_money(rdram);
    const bool prize_paid = recomp::get(rdram, task, pp::rank_prize) == 0;
    if (last ? prize_paid : prize_paid && recomp::mem_w(rdram, coins) == 0) {
        if (last) paying = false;
        menus::play_sound(rdram, ctx, sound_paid);
        ct::set_state(rdram, ctx, task, vram::updateRaceUiPrizePayoutWaitForConfirm);
    }
    if (paying) tick(rdram, ctx, task, pp::timer);
    queue_draws(rdram, ctx, task, all_rows);
}

HOST_FUNC(updateRaceUiPrizePayoutWaitForConfirm) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (wait_for_confirm(rdram, ctx, task, false) == Confirm::confirmed)
        ct::set_state(rdram, ctx, task, vram::updateRaceUiPrizePayoutConfirmed);
    queue_draws(rdram, ctx, task, all_rows);
}

HOST_FUNC(updateRaceUiPrizePayoutConfirmed) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_draws(rdram, ctx, task, all_rows);
}

// First place shows no panel at all: not even the wrap's commands.
HOST_FUNC(drawRaceUiPrizePayoutRankPanel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (player_rank(rdram) == 0) return;
    const GameAddr table = sprite_table(rdram, ctx);
    if (table == 0) return;
    const int16_t alpha = recomp::get(rdram, task, pp::alpha);
    begin_translucent(rdram, alpha);
    draw_rank_panel(rdram, ctx, table);
    end_translucent(rdram, alpha);
}

HOST_FUNC(drawRaceUiPrizePayoutRankPrize) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = sprite_table(rdram, ctx);
    if (table == 0) return;
    draw_number(rdram, ctx, table, rank_prize_format, recomp::get(rdram, task, pp::rank_prize), amount_x, rank_prize_y,
                hud::own_palette, true);
}

HOST_FUNC(drawRaceUiPrizePayoutCollectedCoins) {
    const GameAddr table = sprite_table(rdram, ctx);
    if (table == 0) return;
    const bool last = (uint8_t)player_rank(rdram) == last_rank;
    draw_number(rdram, ctx, table, coins_format, recomp::mem_w(rdram, coin_count()), amount_x, coins_y,
                last ? unpaid_coins_palette : coins_palette, true);
    if (last)
        recomp::call(rdram, ctx, drawAssetTableSprite, unpaid_stamp_x, unpaid_stamp_y, table, unpaid_stamp_sprite);
}

HOST_FUNC(drawRaceUiPrizePayoutTotalMoney) {
    const GameAddr table = sprite_table(rdram, ctx);
    if (table == 0) return;
    draw_number(rdram, ctx, table, money_format, recomp::get(rdram, drimzel::racers::racer_address(0), rp::money),
                money_x, money_y, hud::own_palette, true);
}

HOST_FUNC(drawRaceUiPrizePayoutLabels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t alpha = recomp::get(rdram, task, pp::alpha);
    begin_translucent(rdram, alpha);
    for (auto [text, x, y] :
         {std::tuple{rank_prize_label, rank_prize_label_x, rank_prize_label_y},
          std::tuple{coins_label, coins_label_x, coins_label_y}, std::tuple{money_label, money_label_x, money_label_y}})
        recomp::call(rdram, ctx, drawMenuAsciiTextDefaultScale, x, y, text, label_palette);
    end_translucent(rdram, alpha);
}

// ---- The continue prompt and the award badge ----

HOST_FUNC(updateRaceUiPrizePayoutContinuePrompt) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, addRenderCallback, panel_queue, vram::drawRaceUiPrizePayoutContinuePrompt, task);
}

HOST_FUNC(drawRaceUiPrizePayoutContinuePrompt) {
    if ((recomp::get(rdram, vds::build_counter) & continue_blink_bit) == 0) return;
    const GameAddr table = sprite_table(rdram, ctx);
    if (table == 0) return;
    recomp::call(rdram, ctx, drawAssetTableSprite, continue_x, continue_y, table, continue_sprite);
}

// Hidden while the user id counts down (169 frames), shown from the next
// frame on.
HOST_FUNC(updateRaceUiResultAwardBadgeDelay) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint16_t delay = recomp::get(rdram, task, drimzel::callback_tasks::task::user_id);
    if (delay != 0) {
        recomp::set(rdram, task, drimzel::callback_tasks::task::user_id, (uint16_t)(delay - 1));
        return;
    }
    recomp::call(rdram, ctx, addRenderCallback, panel_queue, vram::drawRaceUiResultAwardBadge, task);
}

HOST_FUNC(drawRaceUiResultAwardBadge) {
    const GameAddr table = sprite_table(rdram, ctx);
    if (table != 0) draw_rank_panel(rdram, ctx, table);
}
