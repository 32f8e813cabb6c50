// The race's prompt actors: the start overlay, the countdown and final-lap
// prompts, the four in-race popups (trick score, crash score, score,
// time-trial record delta) and the board reverse prompt. Each is a callback
// task whose states queue its draw function every frame it is visible.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::race {

namespace prompts {

// Sounds.
constexpr int32_t ready_sound = 75, go_sound = 76, final_lap_sound = 82, overlay_sound = 9;
constexpr int32_t sound_priority = 90;

// The countdown prompt's data.
struct countdown : recomp::Record<0x1C> {
    // Fields here start at 0x18, as in the other records of this group, and the bytes below are
    // left undeclared. Each increment halves the size, so a 64 pixel sprite is 64 wide at 0, 32 at
    // 1 and 16 at 2. The value is an exponent, not a scale factor, and larger means smaller.
    static constexpr auto shrink = field<int16_t>(0x18); // 0 full size, n: 1/2^n
    // Unsigned, so decrementing it at 0 gives 65535 and a test for a negative value never
    // succeeds; the end of a phase has to be found by comparing with zero.
    static constexpr auto timer = field<uint16_t>(0x1A); // frames left in the phase
};

// A popup's data.
struct popup : recomp::Record<0x34> {
    // One layout serves all four popups, so moving or resizing a field changes each of them.
    static constexpr auto hold = field<uint16_t>(0x18);
    static constexpr auto x = field<int32_t>(0x1C);
    static constexpr auto y = field<int32_t>(0x20);
    // An overlay on y, not separate storage: game memory is big-endian, so the low half of the
    // word at 0x20 lies at 0x22. With y at -40 the word is 0xFFFFFFD8 and this field reads 0xFFD8,
    // again -40. The two agree only while y stays within -32768 to 32767.
    static constexpr auto y_drawn = field<int16_t>(0x22); // the low half of y, as the draws read it
    static constexpr auto step = field<int32_t>(0x28);
    // For the record delta the word holds minutes, seconds and fraction from the top byte down:
    // 1:05.50 is 0x01053200, because 50 hundredths are 50 x 256 = 0x3200. Such words can't be
    // added or subtracted as plain integers, since a second carries at 0x6400 and not at 0x10000.
    static constexpr auto value = field<int32_t>(0x2C); // points or score; the record delta's PackedRaceTime
    // The meaning depends on which popup owns the record, and nothing in the record says which one
    // that is.
    static constexpr auto flag = field<uint8_t>(0x30);  // bonus, racer index, or record beaten
};

// The board reverse prompt's data (its user id is the racer).
struct reverse_prompt : recomp::Record<0x1E> {
    static constexpr auto frames = field<uint32_t>(0x18); // with the board reversed, at most 30
    // A halfword at 0x1C, unlike the popup's y, which is a full word at 0x20. The record ends at
    // 0x1E, so a word store here would run two bytes past it.
    static constexpr auto y = field<int16_t>(0x1C);
};

// The start overlay's data.
struct start_overlay : recomp::Record<0x4C> {
    static constexpr auto x = field<int32_t>(0x18);
    static constexpr auto y = field<int32_t>(0x1C);
    static constexpr auto z = field<int32_t>(0x20);
    static constexpr auto speed_y = field<int32_t>(0x28);
    static constexpr auto counter = field<int16_t>(0x30);
    static constexpr auto frame = field<int16_t>(0x32);
    // A single word, too small for a matrix, so it refers to one stored elsewhere. The palette and
    // image words that follow are two pairs, 8 bytes apart.
    static constexpr auto matrix = field<uint32_t>(0x34);
    static constexpr auto palette_a = field<uint32_t>(0x38);
    static constexpr auto image_a = field<uint32_t>(0x3C);
    static constexpr auto palette_b = field<uint32_t>(0x40);
    static constexpr auto image_b = field<uint32_t>(0x44);
    static constexpr auto matrix_dirty = field<uint8_t>(0x48);
};

// Game data.
constexpr uint32_t reverse_text_odd = 0x800E1220u;
// Starts 16 bytes after the odd text, which therefore has to fit in 16 bytes.
constexpr uint32_t reverse_text_even = 0x800E1230u;
constexpr uint32_t trick_points_format = 0x800E1240u;
// Only 4 bytes after trick_points_format, which leaves that format three characters and its
// terminating zero.
constexpr uint32_t trick_bonus_format = 0x800E1244u;
constexpr uint32_t score_format = 0x800E14D0u;
// The address is 2 mod 4, so entries are read and written with read_race_time and write_race_time
// rather than as words. Course 3 is at 0x800ECB1A + 12 = 0x800ECB26. The stride differs from the
// 20 bytes a course of hud::best_time_trial_times.
constexpr uint32_t split_records = 0x800ECB1Au; // port 0's save record + 0x12A, 4 bytes a course
constexpr uint32_t overlay_transform = 0x800DEE30u;
constexpr uint32_t overlay_render_state = 0x800D6270u;
constexpr uint32_t overlay_vertices = 0x800D69A8u;
constexpr uint32_t overlay_queue = 0x801248BCu; // a 3D queue
// This queue and the next two have the same addresses as hud::viewport_queue,
// hud::viewport_overlay_queue and hud::screen_queue, so a change has to be made in both headers.
constexpr uint32_t popup_queue = 0x80124878u;
constexpr uint32_t hud_queue = 0x80124888u;
constexpr uint32_t screen_queue = 0x80124868u;

} // namespace prompts

// Game addresses of the states and draw functions the prompts store.
namespace vram {
// Tasks and queues hold 32-bit game addresses, not host pointers, so a state or draw function is
// stored through its constant here. Each value must stay distinct to identify one function.
constexpr uint32_t initRaceCountdownPrompt = 0x80F69000u;
constexpr uint32_t updateRaceCountdownInitialDelay = 0x80F69010u;
constexpr uint32_t updateRaceCountdownReadyPromptHold = 0x80F69020u;
constexpr uint32_t updateRaceCountdownReadyPromptIn = 0x80F69030u;
constexpr uint32_t updateRaceCountdownGoPromptHold = 0x80F69040u;
constexpr uint32_t updateRaceCountdownGoPromptOut = 0x80F69050u;
constexpr uint32_t drawRaceCountdownReadyPrompt = 0x80F69060u;
constexpr uint32_t drawRaceCountdownGoPrompt = 0x80F69070u;
constexpr uint32_t initFinalLapPrompt = 0x80F69080u;
constexpr uint32_t updateFinalLapPrompt = 0x80F69090u;
constexpr uint32_t drawFinalLapPromptForViewport = 0x80F690A0u;
constexpr uint32_t initRaceUiBoardReversePrompt = 0x80F690B0u;
constexpr uint32_t updateRaceUiBoardReversePrompt = 0x80F690C0u;
constexpr uint32_t drawRaceUiBoardReversePrompt = 0x80F690D0u;
constexpr uint32_t initRaceUiTrickScorePopup = 0x80F690E0u;
constexpr uint32_t updateRaceUiTrickScorePopupSlideIn = 0x80F690F0u;
constexpr uint32_t updateRaceUiTrickScorePopupHold = 0x80F69100u;
constexpr uint32_t updateRaceUiTrickScorePopupSlideOut = 0x80F69110u;
constexpr uint32_t drawRaceUiTrickScorePopup = 0x80F69120u;
// Outside the 0x80F69000 range of its neighbours, whose 16-byte spacing carries on past it, so
// addresses can't be worked out from a position in this list.
constexpr uint32_t initRaceUiCrashScorePopup = 0x80057DD4u;
constexpr uint32_t updateRaceUiCrashScorePopupSlideIn = 0x80F69130u;
constexpr uint32_t updateRaceUiCrashScorePopupHold = 0x80F69140u;
constexpr uint32_t updateRaceUiCrashScorePopupSlideOut = 0x80F69150u;
constexpr uint32_t drawRaceUiCrashScorePopup = 0x80F69160u;
constexpr uint32_t initRaceUiScorePopup = 0x80F69170u;
constexpr uint32_t updateRaceUiScorePopupSlideIn = 0x80F69180u;
constexpr uint32_t updateRaceUiScorePopupHold = 0x80F69190u;
constexpr uint32_t updateRaceUiScorePopupSlideOut = 0x80F691A0u;
constexpr uint32_t drawRaceUiScorePopup = 0x80F691B0u;
constexpr uint32_t initTimeTrialRecordDeltaPopup = 0x80F691C0u;
constexpr uint32_t updateTimeTrialRecordDeltaPopupSlideIn = 0x80F691D0u;
constexpr uint32_t updateTimeTrialRecordDeltaPopupHold = 0x80F691E0u;
constexpr uint32_t updateTimeTrialRecordDeltaPopupSlideOut = 0x80F691F0u;
constexpr uint32_t drawTimeTrialRecordDeltaPopup = 0x80F69200u;
constexpr uint32_t initRaceStartOverlay = 0x80F69210u;
constexpr uint32_t updateRaceStartOverlayRiseIn = 0x80F69220u;
constexpr uint32_t updateRaceStartOverlayAnimate = 0x80F69230u;
constexpr uint32_t updateRaceStartOverlayFallOut = 0x80F69240u;
constexpr uint32_t renderRaceStartOverlay = 0x80F69250u;
} // namespace vram

} // namespace drimzel::race

extern "C" {
// These have the same names as the vram constants: vram::initRaceCountdownPrompt is the number to
// store, the plain name is the host function to call.
void initRaceCountdownPrompt(uint8_t* rdram, recomp_context* ctx);
void updateRaceCountdownInitialDelay(uint8_t* rdram, recomp_context* ctx);
void updateRaceCountdownReadyPromptHold(uint8_t* rdram, recomp_context* ctx);
void updateRaceCountdownReadyPromptIn(uint8_t* rdram, recomp_context* ctx);
void updateRaceCountdownGoPromptHold(uint8_t* rdram, recomp_context* ctx);
void updateRaceCountdownGoPromptOut(uint8_t* rdram, recomp_context* ctx);
void drawRaceCountdownReadyPrompt(uint8_t* rdram, recomp_context* ctx);
void drawRaceCountdownGoPrompt(uint8_t* rdram, recomp_context* ctx);
void initFinalLapPrompt(uint8_t* rdram, recomp_context* ctx);
void updateFinalLapPrompt(uint8_t* rdram, recomp_context* ctx);
void drawFinalLapPromptForViewport(uint8_t* rdram, recomp_context* ctx);
void initRaceUiBoardReversePrompt(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiBoardReversePrompt(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiBoardReversePrompt(uint8_t* rdram, recomp_context* ctx);
// The two spawn functions have no vram constant, unlike the init functions they sit beside, so
// they aren't among the states a task stores.
void spawnRaceUiTrickScorePopup(uint8_t* rdram, recomp_context* ctx);
void spawnRaceUiScorePopup(uint8_t* rdram, recomp_context* ctx);
void initRaceUiTrickScorePopup(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiTrickScorePopupSlideIn(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiTrickScorePopupHold(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiTrickScorePopupSlideOut(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiTrickScorePopup(uint8_t* rdram, recomp_context* ctx);
void initRaceUiCrashScorePopup(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCrashScorePopupSlideIn(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCrashScorePopupHold(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCrashScorePopupSlideOut(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiCrashScorePopup(uint8_t* rdram, recomp_context* ctx);
void initRaceUiScorePopup(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiScorePopupSlideIn(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiScorePopupHold(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiScorePopupSlideOut(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiScorePopup(uint8_t* rdram, recomp_context* ctx);
void initTimeTrialRecordDeltaPopup(uint8_t* rdram, recomp_context* ctx);
void updateTimeTrialRecordDeltaPopupSlideIn(uint8_t* rdram, recomp_context* ctx);
void updateTimeTrialRecordDeltaPopupHold(uint8_t* rdram, recomp_context* ctx);
void updateTimeTrialRecordDeltaPopupSlideOut(uint8_t* rdram, recomp_context* ctx);
void drawTimeTrialRecordDeltaPopup(uint8_t* rdram, recomp_context* ctx);
void initRaceStartOverlay(uint8_t* rdram, recomp_context* ctx);
void updateRaceStartOverlayRiseIn(uint8_t* rdram, recomp_context* ctx);
void updateRaceStartOverlayAnimate(uint8_t* rdram, recomp_context* ctx);
void updateRaceStartOverlayFallOut(uint8_t* rdram, recomp_context* ctx);
// Has a vram constant and the common signature like the draw functions, despite the different verb
// in its name.
void renderRaceStartOverlay(uint8_t* rdram, recomp_context* ctx);
}
