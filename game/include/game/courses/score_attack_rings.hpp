// The score attack rings: in the score-attack race type racer 0 scores by
// striking a ring with one of its projectiles' spheres; a struck ring bursts
// into eight particles and is gone for the race. A standing ring pushes
// every racer that runs into it, with hit bits 2. One task holds the whole
// list, with one packed matrix per ring built at the start.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
constexpr uint32_t initRaceScoreAttackRings = race::entry::initRaceScoreAttackRings; // 0x800666B0
constexpr uint32_t initRaceScoreAttackRingMatrices = 0x800663C8u;
constexpr uint32_t updateRaceScoreAttackRings = 0x80066158u;
constexpr uint32_t renderRaceScoreAttackRings = 0x80065FD8u;
} // namespace vram

// `ScoreAttackRingEntry` (game data); the active flags are written in place.
struct score_attack_ring_entry : recomp::Record<20> {
    static constexpr auto active = field<int16_t>(0x00); // 1 standing, 0 struck, -1 ends the list
    static constexpr auto position = array<int32_t, 3>(0x04);
    static constexpr auto yaw = field<int16_t>(0x10);
    static constexpr auto marker = active;
};
constexpr uint32_t score_attack_ring_lists = 0x800D761Cu; // a list address per course id

// The task's data.
struct score_attack_ring_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto matrices = field<uint32_t>(0x018); // `ringMatrices`: 0 without a block
    static constexpr auto count = field<int16_t>(0x01C);     // `ringCount`
};

constexpr int32_t ring_rotation_divisor = 12; // the ring model is drawn at a twelfth of its size
constexpr int32_t ring_radius = 0xE0000;      // 14.0: the push's and the sphere test's
constexpr int32_t ring_height = 0x100000;     // 16.0
constexpr uint16_t ring_hit_bits = 2;
constexpr int32_t ring_centre_height = 0xE0000; // the ring's centre above its base point
constexpr int32_t ring_burst_height = 0x70000;  // 7.0: where its particles start
constexpr int16_t ring_burst_count = 8;
constexpr uint32_t ring_model = 0x020019C0u;         // of the shared model blocks (slots 10 and 11)
constexpr uint32_t ring_queue = render::queue_3d(2); // 0x801248B0

} // namespace drimzel::courses

extern "C" {
void initRaceScoreAttackRings(uint8_t* rdram, recomp_context* ctx);
void initRaceScoreAttackRingMatrices(uint8_t* rdram, recomp_context* ctx);
void updateRaceScoreAttackRings(uint8_t* rdram, recomp_context* ctx);
void renderRaceScoreAttackRings(uint8_t* rdram, recomp_context* ctx);
}
