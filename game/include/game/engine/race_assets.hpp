// Race asset loading and the course scene: the ROM ranges of each course and
// of every race, the per-character ranges of the racers, and the callback
// tasks that make up a course's scene.
#pragma once

#include <cstdint>

#include "game/engine/scene_models.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::race {

constexpr uint32_t course_count = 10;
constexpr uint32_t course_without_extra = 7; // no slot-29 asset, no record replay slot

// The ROM ranges of each course: slot 8 raw, slots 9, 27 and 29 compressed.
struct RomRange {
    uint32_t start, end;
};
struct CourseRomRanges {
    RomRange raw, model, surface, extra;
};
constexpr CourseRomRanges course_rom_ranges[course_count] = {
    {{0x0E35C0, 0x0EC9A0}, {0x163410, 0x171480}, {0x21D9D0, 0x222500}, {0x1EC0F0, 0x1EC4A0}},
    {{0x0EC9A0, 0x0F6160}, {0x171480, 0x17D220}, {0x222500, 0x2274A0}, {0x1EC4A0, 0x1EC810}},
    {{0x0F6160, 0x0FEDA0}, {0x17D220, 0x186910}, {0x2274A0, 0x22AE50}, {0x1EC810, 0x1ECD00}},
    {{0x0FEDA0, 0x10AAB0}, {0x186910, 0x197490}, {0x22AE50, 0x2308E0}, {0x1ECD00, 0x1ED910}},
    {{0x10AAB0, 0x118670}, {0x197490, 0x1A5620}, {0x2308E0, 0x2349E0}, {0x1ED910, 0x1EDC80}},
    {{0x118670, 0x125C90}, {0x1A5620, 0x1B3160}, {0x2349E0, 0x23A7D0}, {0x1EDC80, 0x1EE060}},
    {{0x125C90, 0x131A90}, {0x1B3160, 0x1C24B0}, {0x23A7D0, 0x23E9D0}, {0x1EE060, 0x1EEEA0}},
    {{0x131A90, 0x1384B0}, {0x1C24B0, 0x1C9630}, {0x23E9D0, 0x23FCC0}, {0, 0}},
    {{0x1384B0, 0x13F3B0}, {0x1C9630, 0x1D3070}, {0x23FCC0, 0x241160}, {0x1EEEA0, 0x1EF1D0}},
    {{0x13F3B0, 0x145380}, {0x1D3070, 0x1D82B0}, {0x241160, 0x2427D0}, {0x1EF1D0, 0x1EF530}},
};

// Race options of the set-up menus.
constexpr uint32_t pickups_off = 0x8012482Bu;
constexpr uint32_t collectibles_off = 0x8012482Cu;

// Per-character ROM ranges: six {u32 start, u32 end} entries each. The first
// two are the scene models' tables (`sceneModelRawAssetRomTable`,
// `sceneModelCompressedAssetRomTable`).
constexpr uint32_t character_raw_ranges = scene_model::raw_asset_ranges;           // into slot 14 + racer
constexpr uint32_t character_compressed_ranges = scene_model::packed_asset_ranges; // into slot 18 + racer
constexpr uint32_t character_extra_ranges = 0x800D4080u; // into slot 22 + racer (motion banks)
constexpr uint32_t range_entry_size = 8;
constexpr uint32_t character_count = 6; // entries of each table

// A character or course index read from the cartridge's data (a demo race,
// a course's computer racers, a winner's rivals, a roster slot), checked
// against the tables it selects from where it is read. The game indexes its
// tables with whatever the byte holds; an index past them (0x40, 0xFF) read
// the ROM header as an asset's ranges. Such an index is refused: character
// or course 0 stands in, with one warning for each place that reads it
// (`where`, the reading function's name).
uint8_t checked_character(uint32_t character, const char* where);
int16_t checked_course(uint32_t course, const char* where);
// Any other index from the cartridge's data into a table of `count`
// entries the same way: `what` names an entry ("board model"), entry 0
// stands in for an index past the table, with one warning for each entry
// name and place.
uint32_t checked_index(uint32_t index, uint32_t count, const char* what, const char* where);

// The current course's word of a per-course table of the cartridge's data
// (`table`: a word a course id, each the address of the course's own list
// or table), the course id checked as above. 0 where the course has none
// (its word 0, as on a cartridge whose course data is missing): the game
// read that list at game address 0, here its reader sets up or reads
// nothing. Reported once for each table and course (`where`, the reading
// function's name).
recomp::GameAddr course_table_entry(uint8_t* rdram, uint32_t table, const char* where);

// Asset slots.
namespace slot {
constexpr int32_t course_raw = 8; // locked
constexpr int32_t course_model = 9;
constexpr int32_t common_raw = 10; // locked
constexpr int32_t common_a = 11;
constexpr int32_t character_raw = 12;
constexpr int32_t character_a = 13;
constexpr int32_t racer_raw = 14;
constexpr int32_t racer_a = 18;
constexpr int32_t racer_motion = 22; // the racer's motion-animation bank
constexpr int32_t course_surface = 27;
constexpr int32_t common_b = 28;
constexpr int32_t course_extra = 29;
constexpr int32_t character_b = 30;
constexpr int32_t coin_sprites = 31; // the coin markers' sprite table
// Blocks the course objects' set-ups allocate for the race.
constexpr int32_t texture_marker_matrices = 33;
constexpr int32_t scenery_matrices = 34;
constexpr int32_t prop_matrices = 35;
constexpr int32_t coin_matrices = 36; // or the collectibles': the two never share a race
constexpr int32_t collectible_matrices = 36;
constexpr int32_t snow_particles = 37;
constexpr int32_t ring_matrices = 38;
constexpr int32_t replay_input = 42;
} // namespace slot

// First states of the course scene's tasks.
namespace entry {
constexpr uint32_t initRaceCourseModelRenderTask = 0x8006A798u;
constexpr uint32_t initRaceCourseSceneryObjects = 0x8006B108u;
constexpr uint32_t initCourseGateObject = 0x8006C698u;
constexpr uint32_t initRaceCourseRankModel = 0x8006429Cu;
constexpr uint32_t initCourseBillboardMarker = 0x8006CBBCu;
constexpr uint32_t initCourseTextureMarkers = 0x8006AE00u;
constexpr uint32_t initRaceCourseScrollingTexture = 0x80057600u;
constexpr uint32_t initCourseTriggerVolume = 0x8006D384u;
constexpr uint32_t initRaceCoursePropModels = 0x800669A0u;
constexpr uint32_t updateThrownPickupSpawner = 0x800675ACu;
constexpr uint32_t initCourseStartFinishSprite = 0x80063980u;
constexpr uint32_t initRaceIntroModelMeshes = 0x80055B34u;
constexpr uint32_t initRaceIntroFlyoverActor = 0x80056C44u;
constexpr uint32_t initRaceIntroBillboard = 0x800560F4u;
constexpr uint32_t initRaceIntroAnimatedBillboards = 0x8005714Cu;
constexpr uint32_t initRaceCourseTripleParticle = 0x80061428u;
constexpr uint32_t initWhirlbayTrailingParticle = 0x800631B0u;
constexpr uint32_t initRaceCourseSpinningObject = 0x80063470u;
constexpr uint32_t initIceCourseBumper = 0x80062ED4u;
constexpr uint32_t initFrostvaleSnowParticles = 0x80063FC0u;
constexpr uint32_t initCourseCollectibleSprites = 0x8006713Cu;
constexpr uint32_t initRacePickup = 0x800691C8u;
constexpr uint32_t initRaceCourseCoinMarkers = 0x80065764u;
constexpr uint32_t initRaceScoreAttackRings = 0x800666B0u;
constexpr uint32_t initPatrolCourseObject = 0x8006B6C8u;
constexpr uint32_t initRaceUiThrownTrailObstacle = 0x80061A98u;
constexpr uint32_t initRaceItemTextureEffects = 0x80F2C020u; // the race items' spark renderer
} // namespace entry

} // namespace drimzel::race

extern "C" {
void loadRaceCourseAssets(uint8_t* rdram, recomp_context* ctx);
void loadRaceCharacterAssets(uint8_t* rdram, recomp_context* ctx);
void initRaceCourseSceneTasks(uint8_t* rdram, recomp_context* ctx);
}
