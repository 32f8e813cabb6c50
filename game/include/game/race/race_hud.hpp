// The race HUD: the packed race time and its drawer, the HUD modes, the race
// clocks, and the course progress meter. The HUD state itself is the end of
// RaceSessionState (race/session.hpp).
#pragma once

#include <cstdint>

#include "game/engine/controller.hpp"
#include "game/engine/libultra.hpp"
#include "game/race/race_prompts.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::race {

// PackedRaceTime: s8 minutes, s8 seconds, s16 fraction (hundredths in the
// high byte, 1/256 of a hundredth in the low one). Times in the save record
// lie at addresses that are 2 mod 4, so every time is read, written and
// copied as two bytes and a halfword through the Controller Pak helpers
// (`controller_pak::read_time`, `write_time`, `copy_time`).
struct race_time {
    int32_t minutes = 0;
    int32_t seconds = 0;
    int32_t fraction = 0;
    bool operator==(const race_time&) const = default;
};
inline race_time read_race_time(uint8_t* rdram, recomp::GameAddr at) {
    const controller_pak::time_value t = controller_pak::read_time(rdram, at);
    return {(int8_t)t.minutes, (int8_t)t.seconds, (int16_t)t.fraction};
}
inline void write_race_time(uint8_t* rdram, recomp::GameAddr at, race_time t) {
    controller_pak::write_time(rdram, at, {(uint8_t)t.minutes, (uint8_t)t.seconds, (uint16_t)t.fraction});
}

namespace hud {

// The clock's step and carry, in units of the fraction.
constexpr int32_t frame_step = 0x358;               // 856
constexpr int32_t second = 0x6400;                  // 25600
constexpr int32_t countdown_refill = 0x60F8;        // 29 steps above zero
constexpr int32_t minute_value = 0x177000;          // minutes x this in calculateRaceTimerDelta
constexpr race_time elapsed_cap = {99, 59, 0x6300}; // 99:59.99

// The modes of `hudMode`.
constexpr int16_t no_hud = -1;
constexpr int16_t mode_single_player = 0;
constexpr int16_t mode_time_trial = 4;
constexpr int16_t mode_target_time = 5;
constexpr int16_t mode_score_attack = 6;
constexpr int16_t mode_trick_attack = 7;
constexpr int16_t mode_training = 8;
constexpr int16_t animation_cycle_length = 12;

// The HUD sprite table: a compressed ROM asset in asset slot 31.
constexpr int32_t sprite_slot = 31;
constexpr uint32_t sprite_asset_start = 0x245A80u;
constexpr uint32_t sprite_asset_end = 0x24C8E0u;

// Game data.
constexpr uint32_t challenge_target_times = 0x800DC900u; // PackedRaceTime by course id
constexpr uint32_t challenge_time_limits = 0x800DC928u;  // by course id, the score attack's
constexpr uint32_t trick_attack_limit = challenge_time_limits + 4u * 10u;
constexpr uint32_t minutes_format = 0x800E12BCu;
constexpr uint32_t seconds_format = 0x800E12C4u;
constexpr uint32_t hundredths_format = 0x800E12CCu;
constexpr uint32_t meter_icons = 0x800DC954u;              // u16 sprite, six per character
constexpr uint32_t meter_alternate_palettes = 0x800DC99Cu; // u16 by character

// Course layout records: 72 bytes per course id.
struct course_layout : recomp::Record<72> {
    static constexpr auto checkpoint_count = field<int16_t>(0x00); // checkpoints of one lap
    static constexpr auto split_checkpoint = field<int16_t>(0x3C); // the time trial's split point
};
constexpr uint32_t course_layouts = 0x800B9540u;
constexpr uint32_t course_layout_address(int32_t course) {
    return course_layouts + course_layout::size * (uint32_t)course;
}

// Sprites of the HUD sprite table.
constexpr int32_t character_sprite_offset = 5; // character code c is sprite c - 5
constexpr int32_t colon_sprite = 54;
constexpr int32_t point_sprite = 53;
constexpr int32_t meter_bar_sprite = 80;
constexpr uint32_t number_buffer_bytes = 32;

// The 2D queues the HUD draws on (offsets of the viewport centre, then of the
// screen centre).
constexpr uint32_t viewport_queue = 0x80124878u;
constexpr uint32_t viewport_overlay_queue = 0x80124888u;
constexpr uint32_t screen_queue = 0x80124868u;

// A racer's progress through the current lap (8 a checkpoint), the first
// result of getRacePlayerRankingProgress.
int32_t lap_progress(uint8_t* rdram, recomp_context* ctx, int32_t racer);

// A number as text: a zeroed 32-byte buffer in a frame on the game stack,
// filled by sprintf_recomp. Each format() zeroes the buffer again.
class NumberText {
public:
    NumberText(uint8_t* rdram, recomp_context* ctx)
        : rdram_(rdram), ctx_(ctx), frame_(rdram, ctx, number_buffer_bytes) {}
    template <typename... Args>
    void format(uint32_t format_string, Args... args) {
        for (uint32_t b = 0; b < number_buffer_bytes; b += 4) recomp::store_w(rdram_, frame_.addr(b), 0);
        recomp::call(rdram_, ctx_, sprintf_recomp, frame_.addr(), format_string, args...);
    }
    recomp::GameAddr addr() const { return frame_.addr(); }
    uint8_t at(uint32_t k) const { return recomp::mem_bu(rdram_, frame_.addr(k)); }
    void put(uint32_t k, uint8_t c) { recomp::store_b(rdram_, frame_.addr(k), c); }

private:
    uint8_t* rdram_;
    recomp_context* ctx_;
    recomp::StackFrame frame_;
};

// Palette argument of draw_characters for the sprites' own palettes.
constexpr int32_t own_palette = -1;
// Draws count characters of a text as HUD sprites (character c is sprite
// c - 5) 8 pixels apart from (x, y); with skip_spaces a space leaves its
// place empty.
void draw_characters(uint8_t* rdram, recomp_context* ctx, recomp::GameAddr table, recomp::GameAddr text, uint32_t count,
                     int32_t x, int32_t y, int32_t palette, bool skip_spaces);

// Game data of the layouts: the slot icon tables and the format strings and
// label texts.
constexpr uint32_t item_icon_bases = 0x800DC8F0u;       // u8 first sprite by item kind (+ uses - 1)
constexpr uint32_t action_icons = 0x800DC8F8u;          // u8 sprite by action kind
constexpr uint32_t best_time_trial_times = 0x800ECA3Eu; // port 0's save record, 20 bytes a course
constexpr int32_t effect_sprite_slot = 28;              // the animated score icon's table
namespace text {
constexpr uint32_t single_score = 0x800E1804u;
constexpr uint32_t training_score = 0x800E180Cu;
constexpr uint32_t two_player_score = 0x800E1814u;
constexpr uint32_t multiplayer_score = 0x800E181Cu;
constexpr uint32_t time_trial_clock[3] = {0x800E17C0u, 0x800E17C8u, 0x800E17D0u};
constexpr uint32_t time_trial_label = 0x800E17D8u;
constexpr uint32_t time_trial_best_label = 0x800E17E4u;
constexpr uint32_t time_trial_best = 0x800E17F0u;
constexpr uint32_t target_time_clock[3] = {0x800E1770u, 0x800E1778u, 0x800E1780u};
constexpr uint32_t target_time_coins = 0x800E1788u;
constexpr uint32_t target_time_label = 0x800E178Cu;
constexpr uint32_t target_time_target_label = 0x800E1798u;
constexpr uint32_t target_time_target = 0x800E17A4u;
constexpr uint32_t target_time_coin_total = 0x800E17B8u;
constexpr uint32_t score_attack_clock[3] = {0x800E1744u, 0x800E174Cu, 0x800E1754u};
constexpr uint32_t score_attack_rings = 0x800E175Cu;
constexpr uint32_t score_attack_label = 0x800E1760u;
constexpr uint32_t score_attack_ring_total = 0x800E176Cu;
constexpr uint32_t trick_attack_clock[3] = {0x800E1710u, 0x800E1718u, 0x800E1720u};
constexpr uint32_t trick_attack_points = 0x800E1728u;
constexpr uint32_t trick_attack_count = 0x800E172Cu;
constexpr uint32_t trick_attack_label = 0x800E1730u;
constexpr uint32_t trick_attack_time_label = 0x800E1738u;
} // namespace text

} // namespace hud

// The computer racers' pacing (updateRacePlayerRankDisplay) and checkpoint
// events (updateRacePlayerCheckpointEvents).
namespace pacing {
// One row of four behaviour bytes per rank of racer 0 (one-player races):
// byte k is the behaviour of the k-th computer racer in rank order.
constexpr uint32_t pace_rows = 0x800DE058u;
constexpr uint32_t pace_row_bytes = 4;
constexpr int8_t behaviour_none = 0;
constexpr int8_t behaviour_follow = 1;
constexpr int8_t behaviour_hold_back = 2;
// The checkpoint event lists: one u32 a course id, the address of its list.
constexpr uint32_t checkpoint_event_lists = 0x800DE030u;
// A checkpoint event: the checkpoint and a value whose low byte is the
// direction mask; a checkpoint of -1 ends the list.
struct checkpoint_event : recomp::Record<4> {
    static constexpr auto checkpoint = field<int16_t>(0x0);
    static constexpr auto value = field<int16_t>(0x2);
    static constexpr int16_t end = -1;
};
} // namespace pacing

// Game addresses of the HUD's draw functions and the meter's, which the HUD
// queues as render callbacks.
namespace vram {
constexpr uint32_t drawSinglePlayerRaceHud = 0x80F68100u;
constexpr uint32_t noopRaceHudCallback = 0x80F68110u;
constexpr uint32_t drawTwoPlayerRaceHud = 0x80F68120u;
constexpr uint32_t drawTwoPlayerLapCounter = 0x80F68130u;
constexpr uint32_t drawMultiplayerRaceHud = 0x80F68140u;
constexpr uint32_t drawMultiplayerScoreAndLapCounter = 0x80F68150u;
constexpr uint32_t drawThreePlayerNoEntryPanel = 0x80F68160u;
constexpr uint32_t drawTimeTrialHud = 0x80F68170u;
constexpr uint32_t drawTimeTrialLabels = 0x80F68180u;
constexpr uint32_t drawTargetTimeChallengeHud = 0x80F68190u;
constexpr uint32_t drawTargetTimeChallengeLabels = 0x80F681A0u;
constexpr uint32_t drawScoreAttackChallengeHud = 0x80F681B0u;
constexpr uint32_t drawScoreAttackChallengeLabels = 0x80F681C0u;
constexpr uint32_t drawTrickAttackChallengeHud = 0x80F681D0u;
constexpr uint32_t drawTrickAttackChallengeLabels = 0x80F681E0u;
constexpr uint32_t drawTrainingRaceHud = 0x80F681F0u;
constexpr uint32_t drawRaceCourseProgressMeter = 0x80F68210u;
} // namespace vram

} // namespace drimzel::race

extern "C" {
void drawRaceUiPackedTime(uint8_t* rdram, recomp_context* ctx);
void initRaceHud(uint8_t* rdram, recomp_context* ctx);
void updateRaceHud(uint8_t* rdram, recomp_context* ctx);
void incrementRaceElapsedTimer(uint8_t* rdram, recomp_context* ctx);
void decrementRaceChallengeTimeLimit(uint8_t* rdram, recomp_context* ctx);
void calculateRaceTimerDelta(uint8_t* rdram, recomp_context* ctx);
void updateRaceCourseProgressMeter(uint8_t* rdram, recomp_context* ctx);
void drawRaceCourseProgressMeter(uint8_t* rdram, recomp_context* ctx);
void drawSinglePlayerRaceHud(uint8_t* rdram, recomp_context* ctx);
void noopRaceHudCallback(uint8_t* rdram, recomp_context* ctx);
void drawTwoPlayerRaceHud(uint8_t* rdram, recomp_context* ctx);
void drawTwoPlayerLapCounter(uint8_t* rdram, recomp_context* ctx);
void drawMultiplayerRaceHud(uint8_t* rdram, recomp_context* ctx);
void drawMultiplayerScoreAndLapCounter(uint8_t* rdram, recomp_context* ctx);
void drawThreePlayerNoEntryPanel(uint8_t* rdram, recomp_context* ctx);
void drawTimeTrialHud(uint8_t* rdram, recomp_context* ctx);
void drawTimeTrialLabels(uint8_t* rdram, recomp_context* ctx);
void drawTargetTimeChallengeHud(uint8_t* rdram, recomp_context* ctx);
void drawTargetTimeChallengeLabels(uint8_t* rdram, recomp_context* ctx);
void drawScoreAttackChallengeHud(uint8_t* rdram, recomp_context* ctx);
void drawScoreAttackChallengeLabels(uint8_t* rdram, recomp_context* ctx);
void drawTrickAttackChallengeHud(uint8_t* rdram, recomp_context* ctx);
void drawTrickAttackChallengeLabels(uint8_t* rdram, recomp_context* ctx);
void drawTrainingRaceHud(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerRankDisplay(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerCheckpointEvents(uint8_t* rdram, recomp_context* ctx);
}
