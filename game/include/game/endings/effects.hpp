// The ending's 2D effects: short-lived callback tasks that draw sprites of
// the effect sheet (asset slot 33) over the characters.
#pragma once

#include <cstdint>

#include "game/endings/ending_state.hpp"

namespace drimzel::endings {

// A model-following effect (vanish poof, looping sparkle, aura).
struct following_effect : callback_tasks::task {
    static constexpr auto x = field<int16_t>(0x18); // screen position of the model, every update
    static constexpr auto y = field<int16_t>(0x1A);
    // Kept apart from x and y because those are overwritten from the model on every update; an
    // offset added straight into them would be lost a frame later.
    static constexpr auto offset_x = field<int16_t>(0x1C);
    static constexpr auto offset_y = field<int16_t>(0x1E);
    static constexpr auto frame = field<uint16_t>(0x20);
    // Unsigned, as is frame: stepping down from 0 stores 65535, so a test for a value below 0
    // can't end a count.
    static constexpr auto counter = field<uint16_t>(0x22);
    static constexpr auto mirror = field<uint8_t>(0x25);
    // A single byte, so it holds a number from 0 to 255 that selects the model, not a game
    // address.
    static constexpr auto model = field<uint8_t>(0x26);
};

// A fixed-position effect (bursts, sparkles, star, snowman, run dust).
struct fixed_effect : callback_tasks::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    // Sits at 0x1C, where following_effect keeps offset_x, so the two layouts can't be swapped on
    // one task even though x and y agree.
    static constexpr auto frame = field<uint16_t>(0x1C);
    static constexpr auto counter = field<uint16_t>(0x1E);
};

// An effect with two independent screen positions, one for the emblem and one for the burst, so
// either can move without shifting the other. All its state lies in the task's own bytes from 0x18
// to 0x26.
struct big_burst : callback_tasks::task {
    static constexpr auto emblem_x = field<int16_t>(0x18);
    static constexpr auto emblem_y = field<int16_t>(0x1A);
    static constexpr auto burst_x = field<int16_t>(0x1C);
    static constexpr auto burst_y = field<int16_t>(0x1E);
    static constexpr auto frame = field<uint16_t>(0x20);
    static constexpr auto counter = field<uint16_t>(0x22);
    static constexpr auto loops = field<uint16_t>(0x24);
    static constexpr auto stage = field<uint8_t>(0x26);
};

// Three lines that share one task: xs[i] and ys[i] together place line i, while position and
// frames exist once for the whole group.
struct speed_lines : callback_tasks::task {
    // Three 16-bit values fill 0x18 to 0x1D and ys starts right behind at 0x1E, so a fourth line
    // would overwrite the first y unless the later fields move too.
    static constexpr auto xs = array<int16_t, 3>(0x18);
    static constexpr auto ys = array<int16_t, 3>(0x1E);
    static constexpr auto position = field<uint16_t>(0x24);
    static constexpr auto frames = field<uint16_t>(0x26);
};

// Game data of the effects.
constexpr uint32_t run_dust_frames = 0x800B9530u; // four u16 sprite numbers, + 6
// Starts right where the four 2-byte entries of run_dust_frames end (0x800B9530 + 8), so an index
// of 4 there would read this table. The bases differ as well: an entry of 2 means sprite 27 here
// but sprite 8 in the dust table.
constexpr uint32_t snowman_frames = 0x800B9538u;  // four u16 sprite numbers, + 25
constexpr uint32_t big_burst_display_list = 0x800DEFF8u;
constexpr uint32_t followed_part = 7;       // the model part whose translation an effect follows
// Signed, so positions left of or above the origin stay negative when divided. A translation of
// 0x168000 gives 10 pixels, and integer division drops the remainder, so 0x23FFF gives 0.
constexpr int32_t screen_divisor = 0x24000; // world units of a screen pixel

namespace vram {
// These are 32-bit addresses in the game's memory, not host function pointers, so C++ code can't
// call them directly. Each effect has an init, an update and a draw entry.
constexpr uint32_t initEndingCreditsCharacterVanishPoof = 0x8003C078u;
constexpr uint32_t updateEndingCreditsCharacterVanishPoof = 0x8003BF7Cu;
constexpr uint32_t drawEndingCreditsCharacterVanishPoof = 0x8003BEF0u;
constexpr uint32_t initEndingCreditsPimraSpeedLines = 0x8003C208u;
constexpr uint32_t updateEndingCreditsPimraSpeedLines = 0x8003C180u;
constexpr uint32_t drawEndingCreditsPimraSpeedLine = 0x8003C118u;
constexpr uint32_t initEndingCreditsCharacterLoopingSparkle = 0x8003C3F4u;
constexpr uint32_t updateEndingCreditsCharacterLoopingSparkle = 0x8003C2ECu;
constexpr uint32_t drawEndingCreditsCharacterLoopingSparkle = 0x8003C264u;
constexpr uint32_t initEndingCreditsBraskoBigBurst = 0x8003C728u;
constexpr uint32_t updateEndingCreditsBraskoBigBurst = 0x8003C634u;
constexpr uint32_t drawEndingCreditsBraskoBigBurst = 0x8003C484u;
constexpr uint32_t initEndingCreditsKorvelRisingStar = 0x8003C870u;
constexpr uint32_t updateEndingCreditsKorvelRisingStar = 0x8003C7E4u;
constexpr uint32_t drawEndingCreditsKorvelRisingStar = 0x8003C77Cu;
constexpr uint32_t initEndingCreditsPimraRunDust = 0x8003CA44u;
constexpr uint32_t updateEndingCreditsPimraRunDust = 0x8003C93Cu;
constexpr uint32_t drawEndingCreditsPimraRunDust = 0x8003C8ACu;
constexpr uint32_t initEndingCreditsSmallBurst = 0x8003CB4Cu;
constexpr uint32_t updateEndingCreditsSmallBurst = 0x8003CAD8u;
constexpr uint32_t drawEndingCreditsSmallBurst = 0x8003CA70u;
constexpr uint32_t initEndingCreditsCharacterAura = 0x8003CD70u;
constexpr uint32_t updateEndingCreditsCharacterAura = 0x8003CC58u;
constexpr uint32_t drawEndingCreditsCharacterAura = 0x8003CBCCu;
constexpr uint32_t initEndingCreditsIdleSparkle = 0x8003CF00u;
constexpr uint32_t updateEndingCreditsIdleSparkle = 0x8003CE78u;
constexpr uint32_t drawEndingCreditsIdleSparkle = 0x8003CE10u;
constexpr uint32_t initEndingCreditsPhaseAdvanceSparkle = 0x8003D03Cu;
constexpr uint32_t updateEndingCreditsPhaseAdvanceSparkle = 0x8003CF98u;
constexpr uint32_t drawEndingCreditsPhaseAdvanceSparkle = 0x8003CF3Cu;
constexpr uint32_t initEndingCreditsDelayedSparkle = 0x8003D1ECu;
constexpr uint32_t updateEndingCreditsDelayedSparkle = 0x8003D124u;
constexpr uint32_t drawEndingCreditsDelayedSparkle = 0x8003D0BCu;
constexpr uint32_t initEndingCreditsBraskoSnowmanEntrance = 0x8003D384u;
constexpr uint32_t updateEndingCreditsBraskoSnowmanEntrance = 0x8003D2F4u;
constexpr uint32_t drawEndingCreditsBraskoSnowmanEntrance = 0x8003D27Cu;
} // namespace vram

} // namespace drimzel::endings

extern "C" {
// C linkage keeps the plain symbol names. The signature carries no effect parameters of its own:
// game memory comes in through rdram and the emulated registers through ctx.
void spawnEndingCreditsCharacterVanishPoof(uint8_t* rdram, recomp_context* ctx);
void spawnEndingCreditsCharacterLoopingSparkle(uint8_t* rdram, recomp_context* ctx);
void spawnEndingCreditsSmallBurst(uint8_t* rdram, recomp_context* ctx);
void spawnEndingCreditsCharacterAura(uint8_t* rdram, recomp_context* ctx);
void spawnEndingCreditsPhaseAdvanceSparkle(uint8_t* rdram, recomp_context* ctx);
void spawnEndingCreditsDelayedSparkle(uint8_t* rdram, recomp_context* ctx);
}
