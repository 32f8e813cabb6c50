// The payout screens after a single-player race: the form the four screens
// share (fade-in, reveal steps, counting the pools into the player's money,
// confirmation, the records page, numbers with the money sign and the
// translucent wrap of the fading draws), the prize payout of a normal race
// with its rank panel, the replay's continue prompt and the result award
// badge. Their game data and the addresses of their states and draws.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "drimzel/display_list.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/viewport_lists.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::race::payout {

// ---- The shared form ----

constexpr int16_t step_frames = 20;      // a reveal or wait step
constexpr int16_t money_row_frames = 10; // the wait before counting after the money row
constexpr int16_t fade_step = 16;
constexpr int16_t opaque = 255;
constexpr int32_t pool_step = 8;   // paid per pool per counting frame
constexpr int16_t tick_frames = 2; // frames between two ticks
constexpr int32_t money_limit = 999999;
constexpr uint32_t button_a = 0x8000;
constexpr uint16_t no_record_row = 5; // the user id of a result without a record row
constexpr int32_t category = 6;
constexpr int32_t priority = 100;

// Sounds (argument 50).
constexpr int32_t sound_argument = 50;
constexpr int32_t sound_step = 26; // a reveal and a counting tick
constexpr int32_t sound_paid = 2;  // counting finished
constexpr int32_t sound_confirm = 24;

// Queues: panels, amounts and the records page; labels and captions after.
constexpr uint32_t panel_queue = 0x80124868u;
constexpr uint32_t label_queue = 0x80124858u;

// Sprites of the race HUD table (slot 31).
constexpr int32_t money_sign_sprite = 55;
constexpr int32_t amount_x = 32; // amount rows
constexpr int32_t money_x = 24;  // the player's money row

// The records page: five rows from y -80, 32 apart.
constexpr int32_t records_first_y = -80;
constexpr int32_t records_spacing = 32;
constexpr int32_t records_place_sprite = 119; // + row
constexpr int32_t records_place_x = -8;
constexpr int32_t records_character_sprite = 81; // + (holder & 7)
constexpr int32_t records_board_sprite = 124;    // + (holder >> 3)
constexpr int32_t records_palette_top = 12;      // rows 0..2
constexpr int32_t records_palette_bottom = 13;   // rows 3..4
constexpr int32_t records_palette_new = 16;      // the new row on odd frames

// The translucent wrap: translucent surface blending in both cycles, and
// the game-data list that restores the default 2D state afterwards.
constexpr gbi::Command translucent_surface = gbi::set_other_mode_l(gbi::other_mode_l::render_mode, 0x00504240u >> 3);
using frame::sprite_mode_display_list; // `spriteModeDisplayList`, 0x800DEFF8

// Where a screen keeps the shared roles in its task node.
using Role = recomp::Field<int16_t>;

// One frame of the fade-in: alpha + 16; true when it reached 256 (alpha 255,
// the step timer at 20 for the first wait).
bool fade_in(uint8_t* rdram, recomp::GameAddr task, Role alpha, Role timer);
// One frame of a wait or reveal step: the timer counts down; true when it
// reached 0, with the timer set to `next` and, unless silent, sound 26.
bool step(uint8_t* rdram, recomp_context* ctx, recomp::GameAddr task, Role timer, int16_t next = step_frames,
          bool sound = true);
// The counting tick: at 0 sound 26 and the timer at 2, else the timer - 1.
void tick(uint8_t* rdram, recomp_context* ctx, recomp::GameAddr task, Role timer);
// The player's money (racer 0), raised by an amount, and its clamp.
void pay(uint8_t* rdram, int32_t amount);
void clamp_money(uint8_t* rdram);
// One counting frame of the form: the tick, each pool paid 8 (all of it
// below 8 or with A newly pressed), the clamp; true once every pool is 0
// (sound 2, the timer at 20).
bool count_pools(uint8_t* rdram, recomp_context* ctx, recomp::GameAddr task, Role timer,
                 std::initializer_list<Role> pools);
bool a_pressed(uint8_t* rdram);
// The wait for confirm: on a newly pressed A sound 24; a screen with a
// records page and a record row goes on to it, any other sets the flow's
// confirmed bit.
enum class Confirm { waiting, records_page, confirmed };
Confirm wait_for_confirm(uint8_t* rdram, recomp_context* ctx, recomp::GameAddr task, bool records_page);
// The records page's wait: on a newly pressed A sound 24 and the confirmed
// bit; true then.
bool wait_on_records_page(uint8_t* rdram, recomp_context* ctx);
void confirm(uint8_t* rdram);

// A number through the screen's format (a zeroed game-stack buffer and
// sprintf_recomp), drawn from x, 8 pixels a character (a blank leaves its
// cell empty), optionally with the money sign in the next cell; palette -1
// draws in the sprites' own palettes.
void draw_number(uint8_t* rdram, recomp_context* ctx, recomp::GameAddr table, uint32_t format, int32_t value, int32_t x,
                 int32_t y, int32_t palette, bool money_sign);
// The translucent wrap of a fading draw: while the alpha is below 255,
// begin appends the pipe sync, the combine, the other-mode low word and the
// white primitive colour at that alpha, and end the call of the list that
// restores the 2D state; at 255 neither appends anything.
void begin_translucent(uint8_t* rdram, int16_t alpha);
void end_translucent(uint8_t* rdram, int16_t alpha);
// The palette of a records page row: 12 for rows 0..2, 13 for 3..4, 16 for
// the new row on odd frames.
int32_t records_row_palette(uint8_t* rdram, uint32_t row, uint16_t new_row);
// A records page row's place sprite and the holder's character and board
// sprites at the screen's two x positions.
void draw_records_row_marks(uint8_t* rdram, recomp_context* ctx, recomp::GameAddr table, uint32_t row, uint8_t holder,
                            int32_t character_x, int32_t board_x);

// ---- The prize payout ----

struct prize_payout : recomp::Record<callback_tasks::task::size> {
    static constexpr auto alpha = field<int16_t>(0x18);
    static constexpr auto timer = field<int16_t>(0x1A);
    static constexpr auto rank_prize = field<int16_t>(0x1C);
};

constexpr uint32_t rank_prizes = 0x800D6050u; // s16, four per course: course x 4 + rank
constexpr uint32_t rank_prize_format = 0x800E1250u;
constexpr uint32_t coins_format = 0x800E1254u;
constexpr uint32_t money_format = 0x800E1258u;
constexpr uint32_t rank_prize_label = 0x800E125Cu;
constexpr uint32_t coins_label = 0x800E126Cu;
constexpr uint32_t money_label = 0x800E127Cu;
constexpr uint8_t last_rank = 3; // fourth of four: the coins are neither paid nor drained

// The rank panel (and the award badge, opaque): the frame, the rank, its
// label and the character's portrait.
constexpr int32_t panel_frame_sprite = 77, panel_frame_x = -104, panel_frame_y = -44;
constexpr int32_t panel_rank_x = -66, panel_rank_y = -12;                                     // sprite = rank
constexpr int32_t panel_label_sprite = 72, panel_label_x = -34, panel_label_y = 4;            // + rank
constexpr int32_t panel_portrait_sprite = 145, panel_portrait_x = -104, panel_portrait_y = 6; // + character
// Rows.
constexpr int32_t rank_prize_y = -63;
constexpr int32_t coins_y = -15;
constexpr int32_t coins_palette = 12;
constexpr int32_t unpaid_coins_palette = 13;
constexpr int32_t unpaid_stamp_sprite = 78, unpaid_stamp_x = 24, unpaid_stamp_y = -11;
constexpr int32_t money_y = 33;
constexpr int32_t label_palette = 5;
constexpr int32_t rank_prize_label_x = 8, rank_prize_label_y = -72;
constexpr int32_t coins_label_x = 0, coins_label_y = -24;
constexpr int32_t money_label_x = 4, money_label_y = 24;

// The continue prompt of the ghost replay: sprite 91 while bit 3 of the
// draw-frame counter is set (8 frames on, 8 off).
constexpr int32_t continue_sprite = 91, continue_x = 32, continue_y = 74;
constexpr uint16_t continue_blink_bit = 0x8;

// The award badge: hidden while its user id counts down from 169.
constexpr uint16_t badge_delay = 169;

void draw_rank_panel(uint8_t* rdram, recomp_context* ctx, recomp::GameAddr table);

} // namespace drimzel::race::payout

extern "C" {
void initRaceUiPrizePayout(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiPrizePayoutFadeIn(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiPrizePayoutShowRankPrize(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiPrizePayoutRevealRankPrize(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiPrizePayoutRevealGetCoin(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiPrizePayoutWaitBeforeMoneyCount(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiPrizePayoutCountMoney(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiPrizePayoutWaitForConfirm(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiPrizePayoutConfirmed(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiPrizePayoutRankPanel(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiPrizePayoutRankPrize(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiPrizePayoutCollectedCoins(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiPrizePayoutTotalMoney(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiPrizePayoutLabels(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiPrizePayoutContinuePrompt(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiPrizePayoutContinuePrompt(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiResultAwardBadgeDelay(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiResultAwardBadge(uint8_t* rdram, recomp_context* ctx);
}
