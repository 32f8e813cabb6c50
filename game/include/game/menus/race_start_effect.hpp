// The race start player effect: a small animated textured quad that floats
// at a fixed offset from a racer while the racer's homing mark (the effect's
// trigger) is set.
// One task per racer (user id: the racer index), created by the racer
// set-up; it plays six frames, holds the last while the trigger stays on,
// and draws itself on the 3D queue straight into the display list.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/racers/race_player.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::race_start_effect {

namespace ct = drimzel::callback_tasks;

struct effect : ct::task {
    static constexpr auto position = array<int32_t, 3>(0x18);
    static constexpr auto matrix = field<uint32_t>(0x24); // in the frame's matrix scratch, 0: none yet
    static constexpr auto frame = field<uint8_t>(0x2E);   // 0..5, 255 as it starts
    static constexpr auto rebuild = field<uint8_t>(0x2F); // 1: build the matrix in this draw
};
constexpr uint8_t last_frame = 5, starting = 255;
constexpr uint32_t hidden_flag = 0x2000; // in the racer's state flags: no effect
// The offset from the racer, turned with it.
constexpr int32_t offset_x = 0x40000, offset_y = 0x180000, offset_z = 0;

constexpr int32_t asset_slot = 30;
constexpr uint32_t first_sprite = 36; // 36 + frame: 32 × 32 4-bit images with 16 colours
constexpr int32_t image_size = 32;
constexpr uint32_t queue = render::queue_3d(3); // 0x801248BC
// Game data.
constexpr uint32_t setup_list = 0x800D6270u;
constexpr uint32_t quad_vertices = 0x800D5760u; // four vertices

namespace vram {
constexpr uint32_t drawRaceStartPlayerEffectSprite = 0x80054130u;
constexpr uint32_t updateRaceStartPlayerEffectActive = 0x80054460u;
using racers::entry::waitForRaceStartPlayerEffect; // the racer set-up's entry
} // namespace vram

} // namespace drimzel::menus::race_start_effect

extern "C" {
void drawRaceStartPlayerEffectSprite(uint8_t* rdram, recomp_context* ctx);
void updateRaceStartPlayerEffectActive(uint8_t* rdram, recomp_context* ctx);
void waitForRaceStartPlayerEffect(uint8_t* rdram, recomp_context* ctx);
}
