// Racer drawing: the per-part transforms built from the pose, the board
// drawer shared with the menus, and the racers' render callbacks (model,
// ghost model, ground shadow) with the game data they read.
#pragma once

#include <cstdint>

#include "game/engine/render_callbacks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::racers::draw {

// Game data (contents from the ROM image).
constexpr uint32_t shadow_material = 0x800DE070u;        // display list of the shadow's material
constexpr uint32_t board_models = 0x800DE098u;           // u32 x 15 board display lists, by board index
constexpr uint32_t ghost_board_models = 0x800DE0D4u;     // u32 x 15 ghost board display lists
constexpr uint32_t body_part_lists = 0x800DE110u;        // 13 rows (part 1..13) x 6 characters
constexpr uint32_t ghost_body_part_lists = 0x800DE248u;  // the same for the ghost body
constexpr uint32_t body_part_row = 24;                   // bytes a part row
constexpr uint32_t shadow_matrix_template = 0x800DEE90u; // 64-byte packed matrix
constexpr uint32_t board_count = 15;                     // entries of each board table

constexpr uint32_t body_part_list(uint32_t table, uint32_t part, uint32_t character) {
    return table + body_part_row * (part - 1) + 4 * character;
}

// Asset slots of the board and the bodies.
constexpr int32_t board_model_slot = 12;
constexpr int32_t board_texture_slot = 13;
constexpr int32_t body_model_slot = 14;   // + racer index
constexpr int32_t body_texture_slot = 18; // + racer index

// Board textures are 4-bit images of 64 x 64 texels.
constexpr int32_t board_texture_size = 64;

// The render queues the racers' callbacks go on.
constexpr uint32_t model_queue = render::queue_3d(4);  // 0x801248C8
constexpr uint32_t shadow_queue = render::queue_3d(7); // 0x801248EC, also the ghost model's

// The render callbacks' addresses, as the draw requests store them.
namespace vram {
constexpr uint32_t drawRacePlayerGroundShadow = 0x8007BE80u;
constexpr uint32_t drawRacePlayerModel = 0x8007C5E8u;
constexpr uint32_t drawRaceGhostPlayerModel = 0x8007CBC0u;
} // namespace vram

// The shadow: four vertices, floated above corner 0's ground height.
constexpr uint32_t shadow_vertex_bytes = 64;
constexpr uint32_t shadow_matrix_bytes = 256;
constexpr int32_t shadow_lift = 0xA000;
constexpr uint8_t shadow_alpha = 0x30;

// Body visibility from the protection frames: hidden for 0x10..0xA4, else
// blinking on odd draw frames unless the count is 0.
constexpr bool body_shown(int16_t protection_frames, uint16_t draw_frame) {
    if (protection_frames == 0) return true;
    if (protection_frames >= 0x10 && protection_frames <= 0xA4) return false;
    return (draw_frame & 1) == 0;
}

// The ghost's alpha: a triangle pulse from 0x26 up to 0x62 and back over 32
// draw frames.
constexpr uint32_t ghost_alpha(uint16_t draw_frame) {
    uint32_t t = draw_frame & 0x1Fu;
    if (t >= 16) t ^= 0x1Fu;
    return 0x26 + 4 * t;
}

} // namespace drimzel::racers::draw

extern "C" {
void resolveRacePlayerCollisionVolumes(uint8_t* rdram, recomp_context* ctx);
void drawSnowboardModel(uint8_t* rdram, recomp_context* ctx);
void drawGhostSnowboardModel(uint8_t* rdram, recomp_context* ctx);
void drawRacePlayerModel(uint8_t* rdram, recomp_context* ctx);
void drawRaceGhostPlayerModel(uint8_t* rdram, recomp_context* ctx);
void drawRacePlayerGroundShadow(uint8_t* rdram, recomp_context* ctx);
}
