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

// Sounds (menus::play_sound: argument 50).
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

// The records page: five rows from y -80, 32 apart, of the current
// course's records in port 0's save record.
constexpr uint32_t records_per_course = 5;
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

// The race HUD's sprite table (slot 31; 0 while the slot is empty) and a
// draw queued with the task as its argument.
recomp::GameAddr sprite_table(uint8_t* rdram, recomp_context* ctx);
void queue_draw(uint8_t* rdram, recomp_context* ctx, uint32_t queue, uint32_t draw, recomp::GameAddr task);

// The course of the race (`RaceSessionState`) and the save record that
// holds its records.
int16_t current_course(uint8_t* rdram);
recomp::GameAddr records_save();

// One frame of a fade: alpha + 16; true when it passed 255 (alpha 255).
bool raise_alpha(uint8_t* rdram, recomp::GameAddr task, Role alpha);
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
// A newly pressed on a controller (the screens read controller 0 but the
// results banner).
bool a_pressed(uint8_t* rdram, uint32_t port = 0);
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
// The place sprite of a records page row, and the holder's character and
// board sprites at the screen's two x positions.
void draw_records_place(uint8_t* rdram, recomp_context* ctx, recomp::GameAddr table, uint32_t row);
void draw_records_holder(uint8_t* rdram, recomp_context* ctx, recomp::GameAddr table, uint32_t row, uint8_t holder,
                         int32_t character_x, int32_t board_x);
constexpr int32_t records_row_y(uint32_t row) { return records_first_y + records_spacing * (int32_t)row; }
// The records page of the current course: for each row the place, then the
// value, drawn by the screen (row, y, palette), then the holder byte of the
// row from the save record's table of holders. The new row is the task's
// user id.
template <typename Holders, typename DrawValue>
void draw_records_page(uint8_t* rdram, recomp_context* ctx, recomp::GameAddr table, recomp::GameAddr task,
                       const Holders& holders, int32_t character_x, int32_t board_x, DrawValue&& draw_value) {
    const uint16_t new_row = recomp::get(rdram, task, callback_tasks::task::user_id);
    const uint32_t first = records_per_course * (uint32_t)current_course(rdram);
    for (uint32_t row = 0; row < records_per_course; row++) {
        draw_records_place(rdram, ctx, table, row);
        draw_value(row, records_row_y(row), records_row_palette(rdram, row, new_row));
        draw_records_holder(rdram, ctx, table, row, recomp::get(rdram, records_save(), holders[first + row]),
                            character_x, board_x);
    }
}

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

// ---- The challenge payouts ----

// A text label of a screen: game text, place, font palette.
struct label {
    uint32_t text;
    int32_t x, y, palette;
};

constexpr int16_t complete_bonus = 300; // the score attack's complete and the target time's final bonus
constexpr int16_t last_course_bonus = 100;
constexpr int16_t last_course = 9; // the course of the smaller bonus (not in the trick attack)

// The score attack's hit prize: rings passed, the perfect hit when every
// ring was passed, the complete bonus.
namespace hit_prize {
struct task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto alpha = field<int16_t>(0x18);
    static constexpr auto timer = field<int16_t>(0x1A);
    static constexpr auto shown_rows = field<int16_t>(0x1C); // 0 hit prize, 1 perfect hit, 2 complete bonus, 3 money
    static constexpr auto hit_prize = field<int16_t>(0x1E);
    static constexpr auto perfect_bonus = field<int16_t>(0x20);
    static constexpr auto complete_bonus = field<int16_t>(0x22);
    static constexpr auto perfect = field<int16_t>(0x24);
};
constexpr int32_t per_ring = 50;
constexpr int16_t perfect_bonus = 1000;
constexpr int16_t perfect_row = 1, complete_row = 2, money_row = 3;

constexpr uint32_t rings_format = 0x800E12E0u; // two characters
constexpr uint32_t hit_prize_format = 0x800E12E4u;
constexpr uint32_t perfect_format = 0x800E12E8u;
constexpr uint32_t complete_format = 0x800E12ECu;
constexpr uint32_t money_format = 0x800E12F0u;
constexpr uint32_t record_format = 0x800E12F4u; // two characters
constexpr uint32_t ring_total_format = 0x800E12F8u;
// The panel: the ring icon and the rings passed as sprites.
constexpr int32_t ring_sprite = 32, ring_x = -108, ring_y = -36;
constexpr int32_t rings_x = -76, rings_y = -28;
// The target status: its label and the ring total as text, the time-up text.
constexpr label ring_total_label = {0x800E12FCu, -84, -20, 6};
constexpr int32_t ring_total_x = -60, ring_total_y = -20, ring_total_palette = 6;
constexpr label time_up_text = {0x800E1300u, -104, -4, 4};
// The row labels, 40 apart from -80 (with the perfect row) or -60.
constexpr uint32_t time_up_hit_label = 0x800E130Cu, hit_label = 0x800E1320u, perfect_label = 0x800E1334u,
                   complete_label = 0x800E1344u, money_label = 0x800E1358u;
constexpr int32_t time_up_hit_label_x = -8, hit_label_x = -12, perfect_label_x = -12, complete_label_x = -8,
                  money_label_x = 4;
constexpr int32_t labels_y = -60, labels_y_perfect = -80, counters_y = -51, counters_y_perfect = -71;
constexpr int32_t row_spacing = 40;
// The records page.
constexpr int32_t value_x = 16, character_x = 70, board_x = 88;
constexpr label records_labels[] = {{0x800E1368u, 32, -72, 6},
                                    {0x800E136Cu, 32, -40, 6},
                                    {0x800E1370u, 32, -8, 6},
                                    {0x800E1374u, 32, 24, 4},
                                    {0x800E1378u, 32, 56, 4}};
} // namespace hit_prize

// The target time's course record payout: 20 a whole second under the
// target, 10 a marker, the perfect get with every marker, the final bonus.
namespace course_record {
struct task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto difference = field<int8_t>(0x18); // PackedRaceTime, +0x18..+0x1B
    static constexpr auto alpha = field<int16_t>(0x1C);
    static constexpr auto timer = field<int16_t>(0x1E);
    static constexpr auto shown_rows =
        field<int16_t>(0x20); // 0 time prize, 1 speed fan, 2 perfect get, 3 final bonus, 4 money
    static constexpr auto time_prize = field<int16_t>(0x22);
    static constexpr auto perfect_bonus = field<int16_t>(0x24);
    static constexpr auto final_bonus = field<int16_t>(0x26);
    static constexpr auto speed_fan = field<int16_t>(0x28);
    static constexpr auto perfect = field<int16_t>(0x2A);
};
constexpr int32_t per_second = 20;
constexpr int32_t per_marker = 10;
constexpr int16_t perfect_bonus = 300;
constexpr int16_t speed_fan_row = 1, perfect_row = 2, final_row = 3, money_row = 4;

constexpr uint32_t time_prize_format = 0x800E137Cu;
constexpr uint32_t speed_fan_format = 0x800E1380u;
constexpr uint32_t perfect_format = 0x800E1384u;
constexpr uint32_t final_format = 0x800E1388u;
constexpr uint32_t money_format = 0x800E138Cu;
constexpr uint32_t target_format = 0x800E13A8u;     // minutes, seconds, hundredths
constexpr uint32_t difference_format = 0x800E13C4u; // minutes, seconds, hundredths
constexpr int32_t elapsed_x = -104, elapsed_y = -55, elapsed_palette = 12;
constexpr label caption = {0x800E1390u, -112, -64, 5};
// The left panel: the target, the time under it, or the time-up text.
constexpr label target_label = {0x800E139Cu, -104, -31, 7};
constexpr int32_t target_x = -104, target_y = -22;
constexpr label difference_label = {0x800E13BCu, -104, -8, 7};
constexpr int32_t difference_x = -108, difference_y = 1, panel_palette = 7;
constexpr label time_up_text = {0x800E13D8u, -104, -36, 4};
// The row labels: two fixed, then from -16, 32 apart.
constexpr label time_prize_label = {0x800E13E4u, -8, -80, 5};
constexpr label speed_fan_label = {0x800E13F4u, -12, -48, 5};
constexpr uint32_t perfect_label = 0x800E1408u, final_label = 0x800E1418u, money_label = 0x800E142Cu;
constexpr int32_t perfect_label_x = -12, final_label_x = -8, money_label_x = -12, labels_y = -16;
constexpr int32_t time_prize_y = -71, counters_y = -39, row_spacing = 32;
constexpr int32_t value_x = 16, character_x = 88, board_x = 108;
} // namespace course_record

// The trick attack's trick prize: 3 a point, 10 a trick made, the complete
// bonus (300 on every course).
namespace trick_prize {
struct task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto alpha = field<int16_t>(0x18);
    static constexpr auto timer = field<int16_t>(0x1A);
    static constexpr auto shown_rows = field<int16_t>(0x1C); // 0 trick prize, 1 make bonus, 2 complete bonus, 3 money
    static constexpr auto trick_prize = field<int16_t>(0x1E);
    static constexpr auto make_bonus = field<int16_t>(0x20);
    static constexpr auto complete_bonus = field<int16_t>(0x22);
};
constexpr int32_t per_point = 3;
constexpr int32_t per_trick = 10;
constexpr int16_t make_row = 1, complete_row = 2, money_row = 3;

constexpr uint32_t points_format = 0x800E143Cu;
constexpr uint32_t tricks_format = 0x800E1440u;
constexpr uint32_t trick_prize_format = 0x800E1444u;
constexpr uint32_t make_format = 0x800E1448u;
constexpr uint32_t complete_format = 0x800E144Cu;
constexpr uint32_t money_format = 0x800E1450u;
constexpr uint32_t record_format = 0x800E1454u; // four characters
// The totals: the points from x -80, -84, -88 or -92 as they grow past 9, 99
// and 999; the tricks made from -80 or, past 9, -84.
constexpr int32_t points_y = -55, tricks_y = -19, tricks_palette = 14;
constexpr int32_t totals_x = -80, totals_step = 4;
constexpr label result_label = {0x800E1458u, -104, -64, 6};
constexpr label tricks_label = {0x800E1460u, -100, -28, 5};
constexpr label time_up_text = {0x800E1468u, -108, 8, 4};
constexpr label payout_labels[] = {
    {0x800E1474u, -12, -80, 5}, {0x800E1484u, -8, -40, 5}, {0x800E1494u, -8, 0, 5}, {0x800E14A8u, -12, 40, 5}};
constexpr int32_t trick_prize_y = -71, make_y = -31, complete_y = 9, money_y = 49;
constexpr int32_t value_x = 16, value_characters = 4, character_x = 64, board_x = 84;
constexpr label records_labels[] = {{0x800E14B8u, 48, -72, 6},
                                    {0x800E14BCu, 48, -40, 6},
                                    {0x800E14C0u, 48, -8, 6},
                                    {0x800E14C4u, 48, 24, 4},
                                    {0x800E14C8u, 48, 56, 4}};
} // namespace trick_prize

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
void initRaceUiHitPrizePayout(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiHitPrizeFadeIn(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiHitPrizeWaitBeforeHitPrize(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiHitPrizeHoldHitPrize(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiHitPrizeRevealPerfectHit(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiHitPrizeRevealCompleteBonus(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiHitPrizeRevealTotalMoney(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiHitPrizeWaitBeforePayout(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiHitPrizePayoutCountMoney(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiHitPrizePayoutWaitForConfirm(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiHitPrizePayoutConfirmed(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiHitPrizeCourseValuesWaitForConfirm(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiHitPrizeCourseValuesConfirmed(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiScoreAttackPointTotal(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiScoreAttackTargetStatus(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiHitPrizePayoutLabels(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiHitPrizePayoutCounters(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiScoreAttackCourseValues(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiScoreAttackHitLabels(uint8_t* rdram, recomp_context* ctx);
void initRaceUiCourseRecordPayout(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseRecordFadeIn(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseRecordWaitBeforeReveal(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseRecordRevealTimePrize(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseRecordRevealSpeedFanGet(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseRecordRevealPerfectGet(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseRecordRevealFinalMoney(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseRecordHoldFinalMoney(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseRecordWaitBeforePayout(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseRecordPayoutCountMoney(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseRecordPayoutWaitForConfirm(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseRecordPayoutConfirmed(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseRecordRowsWaitForConfirm(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseRecordRowsConfirmed(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiCourseRecordElapsedTime(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiCourseRecordLapTimeLabel(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiCourseRecordPayoutLabels(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiCourseRecordPayoutCounters(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiCourseRecordRows(uint8_t* rdram, recomp_context* ctx);
void initRaceUiTrickPrizePayout(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiTrickPrizePayoutFadeIn(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiTrickPrizePayoutWaitBeforeReveal(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiTrickPrizePayoutRevealTrickPrize(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiTrickPrizePayoutRevealMakeBonus(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiTrickPrizePayoutRevealCompleteBonus(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiTrickPrizePayoutRevealMoneyRow(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiTrickPrizePayoutHoldMoneyRow(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiTrickPrizePayoutCountMoney(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiTrickPrizePayoutWaitForConfirm(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiTrickPrizePayoutConfirmed(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiTrickPrizeCourseValuesWaitForConfirm(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiTrickPrizeCourseValuesConfirmed(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiTrickAttackTotals(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiTrickAttackResultLabels(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiTrickPrizePayoutLabels(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiTrickPrizePayoutCounters(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiTrickAttackCourseValues(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiTrickAttackPointLabels(uint8_t* rdram, recomp_context* ctx);
}
