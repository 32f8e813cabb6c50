// Two list objects of the course, each one task for a whole list of the
// game data with one packed matrix per entry built at the start: the prop
// models (fixed models that push racers away, hit bits 2) and the
// collectible sprites (animated camera-facing sprites that give the first
// racer to touch one 100 points, and are armed again on a frame no camera's
// focus is near them).
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
constexpr uint32_t initRaceCoursePropModels = race::entry::initRaceCoursePropModels; // 0x800669A0
constexpr uint32_t updateRaceCoursePropModels = 0x800668ECu;
constexpr uint32_t renderRaceCoursePropModels = 0x80066760u;
constexpr uint32_t initCourseCollectibleSprites = race::entry::initCourseCollectibleSprites; // 0x8006713C
constexpr uint32_t initCourseCollectibleSpriteMatrices = 0x80067034u;
constexpr uint32_t updateCourseCollectibleSprites = 0x80066E10u;
constexpr uint32_t renderCourseCollectibleSprites = 0x80066ABCu;
} // namespace vram

// ---- Prop models ----

// `CoursePropEntry` (game data).
struct course_prop_entry : recomp::Record<20> {
    static constexpr auto model = field<int16_t>(0x00); // in `courseObjectModelTable`; -1 ends the list
    static constexpr auto position = array<int32_t, 3>(0x04);
    static constexpr auto yaw = field<int16_t>(0x10);
    static constexpr auto marker = model;
};
constexpr uint32_t course_prop_lists = 0x800D7754u; // a list address per user id

// The prop task's data.
struct course_prop_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto matrices = field<uint32_t>(0x018); // `propMatrices`: 0 without a block
};

constexpr int32_t prop_radius = 0x1C0000; // 28.0
constexpr int32_t prop_height = 0x480000; // 72.0
constexpr uint16_t prop_hit_bits = 2;
constexpr uint32_t prop_queue = render::queue_3d(2); // 0x801248B0

// ---- Collectible sprites ----

// `CourseCollectibleEntry` (game data); the armed flags are written in place.
struct course_collectible_entry : recomp::Record<16> {
    static constexpr auto armed = field<int16_t>(0x00);        // 1 armed, 0 taken
    static constexpr auto first_sprite = field<int16_t>(0x02); // -1 ends the list
    static constexpr auto position = array<int32_t, 3>(0x04);
    static constexpr auto marker = first_sprite;
};
constexpr uint32_t course_collectible_lists = 0x800D91E8u; // a list address per course id

// The collectible task's data.
struct course_collectible_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto matrices = field<uint32_t>(0x018); // `collectibleMatrices`: 0 without a block
    static constexpr auto frame = field<int16_t>(0x01C);     // `collectibleFrame`: 0..5
    static constexpr auto count = field<int16_t>(0x01E);     // `collectibleCount`
};

constexpr int16_t collectible_frames = 6;       // advanced on odd game frames
constexpr int32_t collectible_radius = 0x68000; // 6.5
constexpr int32_t collectible_height = 0xC0000; // 12.0
constexpr int32_t collectible_points = 100;
constexpr int16_t collectible_sound = 26;
constexpr uint32_t collectible_quad = 0x800D9210u; // four vertices
constexpr int32_t collectible_sprite_edge = 16;
constexpr uint32_t collectible_queue = render::queue_3d(5); // 0x801248D4

} // namespace drimzel::courses

extern "C" {
void initRaceCoursePropModels(uint8_t* rdram, recomp_context* ctx);
void updateRaceCoursePropModels(uint8_t* rdram, recomp_context* ctx);
void renderRaceCoursePropModels(uint8_t* rdram, recomp_context* ctx);
void initCourseCollectibleSprites(uint8_t* rdram, recomp_context* ctx);
void initCourseCollectibleSpriteMatrices(uint8_t* rdram, recomp_context* ctx);
void updateCourseCollectibleSprites(uint8_t* rdram, recomp_context* ctx);
void renderCourseCollectibleSprites(uint8_t* rdram, recomp_context* ctx);
}
