// The course intro sprites: two lists of camera-facing sprites standing at
// fixed points (the intro sprite list of courses 3 and 6, the animated list
// of course 9, whose sprites flip between two images every four frames),
// each one task with one placement matrix per entry built at the start, and
// the three intro billboards of course 6, launched one after another from
// fixed points to fly in one direction while falling for 90 frames, then
// hidden for a random pause.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
constexpr uint32_t initRaceIntroModelMeshes = race::entry::initRaceIntroModelMeshes; // 0x80055B34
constexpr uint32_t enqueueDrawRaceIntroModelMeshes = 0x80055B04u;
constexpr uint32_t drawRaceIntroModelMeshes = 0x800556B0u;
constexpr uint32_t initRaceIntroAnimatedBillboards = race::entry::initRaceIntroAnimatedBillboards; // 0x8005714C
constexpr uint32_t enqueueDrawRaceIntroAnimatedBillboards = 0x8005711Cu;
constexpr uint32_t drawRaceIntroAnimatedBillboards = 0x80056CA0u;
constexpr uint32_t initRaceIntroBillboard = race::entry::initRaceIntroBillboard; // 0x800560F4
constexpr uint32_t waitRaceIntroBillboardSpawn = 0x80056070u;
constexpr uint32_t updateRaceIntroBillboard = 0x80055FA4u;
constexpr uint32_t drawRaceIntroBillboard = 0x80055C7Cu;
} // namespace vram

// ---- The two sprite lists ----

// Their entries are `course_sprite_list_entry` (courses/course_markers.hpp).
constexpr uint32_t intro_sprite_quads = 0x800D5C50u;     // a quad array per course id: 64 bytes per sprite index
constexpr uint32_t intro_sprite_lists = 0x800D5C6Cu;     // a list address per course id
constexpr uint32_t animated_sprite_lists = 0x800D5FC8u;  // a list address per course id
constexpr uint32_t animated_sprite_images = 0x800D5D30u; // u16 per sprite index: the first of its two images
constexpr uint32_t animated_sprite_quad = 0x800D5CF0u;   // the one quad of every animated sprite

struct sprite_list_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto matrices = field<uint32_t>(0x018); // `spriteListMatrices`: 0 for an empty list
};
constexpr int32_t intro_sprite_matrices_slot = 39;
constexpr int32_t animated_sprite_matrices_slot = 40;
constexpr uint32_t intro_sprite_queue = render::queue_3d(5); // 0x801248D4

// ---- The intro billboards ----

struct intro_billboard_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto position = array<int32_t, 3>(0x018); // `introBillboardPosition`
    static constexpr auto velocity = array<int32_t, 3>(0x024); // `introBillboardVelocity`: before the turn
    static constexpr auto image = field<uint32_t>(0x030);      // `introBillboardImage`: 32 × 32, 4-bit
    static constexpr auto palette = field<uint32_t>(0x034);    // `introBillboardPalette`
    static constexpr auto timer = field<int16_t>(0x038);       // `introBillboardTimer`
    static constexpr auto matrix = field<uint32_t>(0x03C);     // `introBillboardMatrix`: the last draw's
};
constexpr uint32_t intro_billboard_points = 0x800D5CC8u; // s32 x, y, z per user id
constexpr uint32_t intro_billboard_quad = 0x800D5C88u;
constexpr int16_t intro_billboard_first_wait = 30; // times user id + 1
constexpr int16_t intro_billboard_flight = 90;
constexpr int16_t intro_billboard_pause = 30;        // plus a main random draw
constexpr int32_t intro_billboard_speed = -0x100000; // along z before the turn
constexpr int32_t intro_billboard_heading = 0x6D0;   // the one turn every billboard flies along
constexpr int32_t intro_billboard_gravity = 0x4000;
constexpr int32_t intro_billboard_first_sprite = 3; // plus the user id, in the table of slot 29
constexpr int32_t intro_billboard_edge = 32;

} // namespace drimzel::courses

extern "C" {
void initRaceIntroModelMeshes(uint8_t* rdram, recomp_context* ctx);
void enqueueDrawRaceIntroModelMeshes(uint8_t* rdram, recomp_context* ctx);
void drawRaceIntroModelMeshes(uint8_t* rdram, recomp_context* ctx);
void initRaceIntroAnimatedBillboards(uint8_t* rdram, recomp_context* ctx);
void enqueueDrawRaceIntroAnimatedBillboards(uint8_t* rdram, recomp_context* ctx);
void drawRaceIntroAnimatedBillboards(uint8_t* rdram, recomp_context* ctx);
void initRaceIntroBillboard(uint8_t* rdram, recomp_context* ctx);
void waitRaceIntroBillboardSpawn(uint8_t* rdram, recomp_context* ctx);
void updateRaceIntroBillboard(uint8_t* rdram, recomp_context* ctx);
void drawRaceIntroBillboard(uint8_t* rdram, recomp_context* ctx);
}
