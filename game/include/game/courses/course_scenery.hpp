// Course objects that draw models without touching the racers: the scenery
// (a per-course list of static models, one packed matrix each built at the
// start), the rank model (a model at a spawn point showing one of two
// display lists by whether the viewer is on the final lap) and three
// animated models of course 4: the triple particle (three copies, two
// bobbing in opposite phase), the trailing particle (a fixed base and a
// part spinning about its own axis at an offset) and the spinning object (a
// fixed base and a spinning, wobbling part above it). The moving ones build
// their matrices once a frame in the first viewport that sees them.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
constexpr uint32_t initRaceCourseSceneryObjects = race::entry::initRaceCourseSceneryObjects; // 0x8006B108
constexpr uint32_t updateRaceCourseSceneryObjects = 0x8006B0D8u;
constexpr uint32_t renderRaceCourseSceneryObjects = 0x8006AF48u;
constexpr uint32_t initRaceCourseRankModel = race::entry::initRaceCourseRankModel; // 0x8006429C
constexpr uint32_t updateRaceCourseRankModel = 0x8006426Cu;
constexpr uint32_t renderRaceCourseRankModel = 0x800640D8u;
constexpr uint32_t initRaceCourseTripleParticle = race::entry::initRaceCourseTripleParticle; // 0x80061428
constexpr uint32_t updateRaceCourseTripleParticle = 0x800613ECu;
constexpr uint32_t renderRaceCourseTripleParticle = 0x80061088u;
constexpr uint32_t initWhirlbayTrailingParticle = race::entry::initWhirlbayTrailingParticle; // 0x800631B0
constexpr uint32_t updateWhirlbayTrailingParticle = 0x80063164u;
constexpr uint32_t renderWhirlbayTrailingParticle = 0x80062F6Cu;
constexpr uint32_t initRaceCourseSpinningObject = race::entry::initRaceCourseSpinningObject; // 0x80063470
constexpr uint32_t updateRaceCourseSpinningObject = 0x80063410u;
constexpr uint32_t renderRaceCourseSpinningObject = 0x80063220u;
} // namespace vram

// ---- Scenery ----

// `CourseSceneryEntry` (game data).
struct course_scenery_entry : recomp::Record<20> {
    static constexpr auto kind = field<int16_t>(0x00); // in `courseObjectModelTable`; -1 ends the list
    static constexpr auto position = array<int32_t, 3>(0x04);
    static constexpr auto heading = field<int16_t>(0x10);
    static constexpr auto marker = kind;
};
constexpr uint32_t course_scenery_lists = 0x800DA73Cu; // a list address per course id

struct scenery_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto matrices = field<uint32_t>(0x018); // `sceneryMatrices`: 0 without a block
};
constexpr uint32_t scenery_queue = render::queue_3d(2); // 0x801248B0

// ---- Rank model ----

struct rank_model_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto position = array<int32_t, 3>(0x018);        // `rankPosition`
    static constexpr auto transform = field<fixed::transform>(0x024); // `rankTransform`
    static constexpr auto matrix = field<uint32_t>(0x044);            // `rankMatrix`: this frame's
    static constexpr auto display_lists = array<uint32_t, 2>(0x048);  // `rankDisplayLists`: normal, final lap
    static constexpr auto matrix_dirty = field<uint8_t>(0x050);       // `rankMatrixDirty`
};
// Two display lists per course and user id (game data).
constexpr uint32_t rank_model_lists = 0x800D6400u;
constexpr uint32_t rank_model_lists_address(uint32_t course, uint32_t user_id) {
    return rank_model_lists + 16 * course + 8 * user_id;
}
constexpr int16_t rank_model_first_surface = 1;            // user id 0 stands there, user id 1 at the fixed point
constexpr uint32_t rank_model_queue = render::queue_3d(4); // 0x801248C8

// ---- Triple particle ----

struct triple_particle_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto position = array<int32_t, 3>(0x018);  // `tripletPosition`
    static constexpr auto matrices = array<uint32_t, 3>(0x024); // `tripletMatrices`
    static constexpr auto angle = field<int16_t>(0x030);        // `tripletAngle`
    static constexpr auto matrix_dirty = field<uint8_t>(0x032); // `tripletMatrixDirty`
};
constexpr uint32_t triple_particle_positions = 0x800D6220u; // s32 x, y, z per user id
constexpr int16_t triplet_turn = 4;                         // a frame, paused or not
constexpr int32_t triplet_bob_rate = 16;                    // the bob's phase is 16 times the turn
constexpr int32_t triplet_bob_middle = 0x80000;             // 8.0 above the first part
constexpr int32_t triplet_bob_scale = 128;                  // times the sine: 8.0 either way
constexpr uint32_t triplet_models[3] = {0x0200C1C8u, 0x0200C6A0u, 0x0200C7D8u};
constexpr uint32_t triple_particle_queue = render::queue_3d(2); // 0x801248B0

// ---- Trailing particle ----

struct trailing_particle_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto position = array<int32_t, 3>(0x018);  // `trailingPosition`
    static constexpr auto base_matrix = field<uint32_t>(0x024); // `trailingBaseMatrix`
    static constexpr auto spin_matrix = field<uint32_t>(0x028); // `trailingSpinMatrix`
    static constexpr auto heading = field<int16_t>(0x02C);      // `trailingHeading`
    static constexpr auto spin_angle = field<int16_t>(0x02E);   // `trailingSpinAngle`
    static constexpr auto matrix_dirty = field<uint8_t>(0x030); // `trailingMatrixDirty`
};
constexpr uint32_t trailing_particle_offset = 0x800D6324u;    // s32 x, y, z: the spinning part from the base
constexpr uint32_t trailing_particle_positions = 0x800D6330u; // s32 x, y, z per user id
constexpr uint32_t trailing_particle_headings = 0x800D633Cu;  // s16 per user id
constexpr int16_t trailing_spin_step = 8;
constexpr uint32_t trailing_base_model = 0x0200CE48u;
constexpr uint32_t trailing_spin_model = 0x0200CC20u;
constexpr uint32_t trailing_particle_queue = render::queue_3d(3); // 0x801248BC

// ---- Spinning object ----

struct spinning_object_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto position = array<int32_t, 3>(0x018);    // `spinnerPosition`
    static constexpr auto base_matrix = field<uint32_t>(0x024);   // `spinnerBaseMatrix`
    static constexpr auto matrix = field<uint32_t>(0x028);        // `spinnerMatrix`
    static constexpr auto angle = field<int16_t>(0x02E);          // `spinnerAngle`
    static constexpr auto wobble_phase_x = field<int16_t>(0x030); // `spinnerWobblePhaseX`
    static constexpr auto wobble_phase_z = field<int16_t>(0x032); // `spinnerWobblePhaseZ`
    static constexpr auto matrix_dirty = field<uint8_t>(0x034);   // `spinnerMatrixDirty`
};
constexpr uint32_t spinning_object_positions = 0x800D6340u; // s32 x, y, z per user id
constexpr int16_t spinner_turn = 96;
constexpr int16_t spinner_wobble_x_step = 16;
constexpr int16_t spinner_wobble_z_step = 4;
constexpr int32_t spinner_part_height = 0x1000000; // 256.0 above the base
constexpr int32_t spinner_tilt_shift = 5;          // the tilts are the wobble sines >> 5
constexpr uint32_t spinner_base_model = 0x0200D3A8u;
constexpr uint32_t spinner_part_model = 0x0200CFB0u;
constexpr uint32_t spinning_object_queue = render::queue_3d(3); // 0x801248BC

} // namespace drimzel::courses

extern "C" {
void initRaceCourseSceneryObjects(uint8_t* rdram, recomp_context* ctx);
void updateRaceCourseSceneryObjects(uint8_t* rdram, recomp_context* ctx);
void renderRaceCourseSceneryObjects(uint8_t* rdram, recomp_context* ctx);
void initRaceCourseRankModel(uint8_t* rdram, recomp_context* ctx);
void updateRaceCourseRankModel(uint8_t* rdram, recomp_context* ctx);
void renderRaceCourseRankModel(uint8_t* rdram, recomp_context* ctx);
void initRaceCourseTripleParticle(uint8_t* rdram, recomp_context* ctx);
void updateRaceCourseTripleParticle(uint8_t* rdram, recomp_context* ctx);
void renderRaceCourseTripleParticle(uint8_t* rdram, recomp_context* ctx);
void initWhirlbayTrailingParticle(uint8_t* rdram, recomp_context* ctx);
void updateWhirlbayTrailingParticle(uint8_t* rdram, recomp_context* ctx);
void renderWhirlbayTrailingParticle(uint8_t* rdram, recomp_context* ctx);
void initRaceCourseSpinningObject(uint8_t* rdram, recomp_context* ctx);
void updateRaceCourseSpinningObject(uint8_t* rdram, recomp_context* ctx);
void renderRaceCourseSpinningObject(uint8_t* rdram, recomp_context* ctx);
}
