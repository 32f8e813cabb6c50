// Race asset loading and the course scene set-up: the loaders of a course's
// data, of the data every race needs and of the racers' characters, and the
// creation of the callback tasks that make up the course scene.
#include "game/engine/race_assets.hpp"

#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>

#include "drimzel/log.hpp"
#include "game/courses/course_gimmicks.hpp"
#include "game/courses/course_surface.hpp"
#include "game/courses/patrol_object.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/dma.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/viewport_lists.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
using recomp::GameAddr;

namespace {

using Range = RomRange;

// Assets of every race.
constexpr Range common_raw_range{0x147910, 0x14B450};
// Ranges are start and end offsets in the ROM with the end exclusive, as the size is taken as end
// - start. For a compressed asset they bound the packed data.
constexpr Range common_a_range{0x1D82B0, 0x1DCED0};
constexpr Range common_b_range{0x1E74E0, 0x1EC0F0};
constexpr Range replay_input_range{0x5DAF30, 0x5DB9D0};

// Character assets shared by all racers.
constexpr Range character_raw_range{0x14B450, 0x1502A0};
constexpr Range character_a_range{0x1EF530, 0x1F1A90};
constexpr Range character_b_range{0x243270, 0x245A80};

void load_compressed(uint8_t* rdram, recomp_context* ctx, Range r, int32_t slot) {
    recomp::call(rdram, ctx, loadCompressedRomAsset, r.start, r.end, slot);
}

// Leaves allocation and the slot to loadRawRomAsset, unlike load_locked_raw, which does these
// steps itself.
void load_raw(uint8_t* rdram, recomp_context* ctx, Range r, int32_t slot) {
    recomp::call(rdram, ctx, loadRawRomAsset, r.start, r.end, slot);
}

// A raw range copied into a block that is locked before the copy. The game
// copies into whatever an empty handle gives; here a failed allocation
// leaves the slot empty and is reported.
void load_locked_raw(uint8_t* rdram, recomp_context* ctx, Range r, int32_t slot) {
    // For common_raw_range this is 0x14B450 - 0x147910 = 0x3B40 bytes.
    uint32_t size = r.end - r.start;
    int32_t handle = recomp::call(rdram, ctx, allocRelocatableHeapBlock, size);
    // Stored before the test, so a failed allocation replaces the slot's old handle with a
    // negative one. Code that uses the slot has to expect that.
    recomp::store_h(rdram, drimzel::assets::slot_address(slot), (uint16_t)handle);
    if (handle < 0) {
        drimzel::log::warning(
            drimzel::log::game,
            "[WARN] loadRaceCourseAssets: no heap space for 0x%X bytes (ROM 0x%08X-0x%08X); asset slot %d "
            "stays empty",
            size, r.start, r.end, slot);
        // Without a block there is no address to copy to, so the lock and the transfer are both
        // skipped.
        return;
    }
    // A block of this heap can be moved, so the lock has to come before its base address is read;
    // otherwise the transfer could go to a place the block has left. Nothing here unlocks it
    // again.
    recomp::call(rdram, ctx, lockRelocatableHeapBlock, handle);
    GameAddr base = (GameAddr)recomp::call(rdram, ctx, getRelocatableHeapBlockBase, handle);
    recomp::call(rdram, ctx, dmaReadRom, r.start, base, size);
}

// The places that have reported a refused index, by name.
std::mutex refused_mutex;
// Shared by checked_index and course_table_entry, with refused_mutex held for every access. The
// two build their keys in different forms, so their reports do not silence each other.
std::set<std::string> refused_places;

} // namespace

uint32_t drimzel::race::checked_index(uint32_t index, uint32_t count, const char* what, const char* where) {
    // A good index returns without taking the lock. The comparison is unsigned, so a negative
    // value converted to uint32_t is refused as well. The fallback of 0 requires that the table
    // has at least one entry.
    if (index < count) return index;
    std::lock_guard lock(refused_mutex);
    // insert reports true just the first time a key is added. The index is not part of the key, so
    // a second bad value at the same place stays silent but is still replaced by 0.
    if (refused_places.insert(std::string(what) + '\n' + where).second)
        drimzel::log::warning(drimzel::log::game,
                              "[WARN] %s: %s index 0x%X from the cartridge's data is past its %u entries; %s 0 stands "
                              "in (reported once)",
                              where, what, index, count, what);
    return 0;
}

namespace {

Range character_range(uint8_t* rdram, uint32_t table, uint32_t character) {
    // An entry holds the start and end offsets as two words. There is no bounds check here, so the
    // caller must pass a character that went through checked_character.
    GameAddr e = table + range_entry_size * character;
    return {recomp::mem_wu(rdram, e), recomp::mem_wu(rdram, e + 4)};
}

} // namespace

uint8_t drimzel::race::checked_character(uint32_t character, const char* where) {
    // The value is compared at full width and narrowed afterwards, so 0x101 is tested as 0x101 and
    // not as 1.
    return (uint8_t)checked_index(character, character_count, "character", where);
}

int16_t drimzel::race::checked_course(uint32_t course, const char* where) {
    return (int16_t)checked_index(course, course_count, "course", where);
}

GameAddr drimzel::race::course_table_entry(uint8_t* rdram, uint32_t table, const char* where) {
    // Going through uint16_t turns a negative id into a large one: -1 becomes 0xFFFF and is
    // refused by the range check.
    const int16_t course = checked_course((uint16_t)recomp::get(rdram, course_id), where);
    const GameAddr entry = recomp::mem_wu(rdram, table + 4u * (uint32_t)course);
    if (entry != 0) return entry;
    // checked_course may take this same mutex, which cannot be locked twice by one thread. That
    // call must therefore stay above this line.
    std::lock_guard lock(refused_mutex);
    // The key holds the table, the course and the place, so another course missing from the same
    // table still gets its own report.
    if (refused_places.insert(std::to_string(table) + ' ' + std::to_string(course) + where).second)
        drimzel::log::warning(drimzel::log::game,
                              "[WARN] %s: course %d has no entry in the table at 0x%08X of the cartridge's data; "
                              "nothing is read from it (reported once)",
                              where, course, table);
    // 0 is the sign that there is no entry; callers have to test for it before they read.
    return 0;
}

namespace {

// ---- The course scene ----

class SceneBuilder {
public:
    SceneBuilder(uint8_t* rdram, recomp_context* ctx) : rdram_(rdram), ctx_(ctx) {
        pickups_ = collectibles_ = true;
        // The two switches that turn objects off count just when the number of players is not 1. A
        // single player gets both kinds whatever the switches hold.
        if (byte(player_count) != 1) {
            if (byte(pickups_off) != 0) pickups_ = false;
            if (byte(collectibles_off) != 0) collectibles_ = false;
        }
    }

    uint8_t byte(uint32_t address) const { return recomp::mem_bu(rdram_, address); }
    uint8_t byte(recomp::Global<uint8_t> global) const { return recomp::get(rdram_, global); }
    uint8_t mode() const { return byte(game_mode); }

    // Most tasks use category 0 and priority 100; a caller names the others explicitly.
    void task(uint32_t entry, uint16_t category = 0, uint16_t priority = 100) {
        recomp::call(rdram_, ctx_, createCallbackTask, entry, category, priority);
    }
    // The id is the last argument of the game's function but comes second here, so that the
    // priority can keep its default.
    void task_id(uint32_t entry, uint16_t id, uint16_t priority = 100) {
        recomp::call(rdram_, ctx_, createCallbackTaskWithUserId, entry, (uint16_t)0, priority, id);
    }
    void ids(uint32_t entry, std::initializer_list<uint16_t> list) {
        // Makes one task per id, in the order of the list, all with the default priority.
        for (uint16_t id : list) task_id(entry, id);
    }

    // Group P: the collectible sprites and the course's pickups.
    bool pickup_group_runs(uint32_t course) const {
        // Holds for every course: pickups need the race mode and a clear preview flag. Courses 0
        // and 9 add their own conditions below.
        if (mode() != drimzel::race::mode_race || byte(mode_preview_race_flag) != 0) return false;
        if (course == 0) return byte(title_demo_race_flag) == 0 && byte(training_course_flag) == 0;
        // On course 9 the training flag does not simply switch the group off: the values 0, 7 and
        // 8 keep it, and other values remove it.
        if (course == 9) {
            uint8_t b = byte(training_course_flag);
            return b == 0 || b == 7 || b == 8;
        }
        return true;
    }
    void pickup_group(uint32_t course, std::initializer_list<uint16_t> pickup_ids) {
        if (!pickup_group_runs(course)) return;
        // The two switches are independent, so a race with several players can have the sprites
        // without the pickups or the reverse.
        if (collectibles_) task(entry::initCourseCollectibleSprites);
        if (pickups_) ids(entry::initRacePickup, pickup_ids);
    }
    // Group S: the score objects.
    void score_group() {
        if (mode() != drimzel::race::mode_challenge) return;
        uint8_t kind = byte(race_type);
        // A race type other than 0 or 1 creates nothing. The rings are made with priority 1 in
        // place of the usual 100.
        if (kind == 0) task(entry::initRaceCourseCoinMarkers);
        else if (kind == 1) task(entry::initRaceScoreAttackRings, 0, 1);
    }
    void flyover_for_player() {
        if (byte(player_count) == 1) task(entry::initRaceIntroFlyoverActor);
    }

    uint8_t* rdram_;
    recomp_context* ctx_;
    bool pickups_, collectibles_;
};

// Course 1's patrol objects: x0, z0, x1, z1 in 16.16.
struct Patrol {
    // Signed positions kept as raw bit patterns: 0xF682AF46 is -2430 + 0xAF46 / 65536, about
    // -2429.3. The fields are unsigned because constants above 0x7FFFFFFF would be a narrowing
    // error in an int32_t initializer.
    uint32_t x0, z0, x1, z1;
};
constexpr int32_t patrol_kind = 0x17;
constexpr Patrol course1_patrols[] = {
    {0xF682AF46, 0xEB74F202, 0xF82BAF46, 0xEA17F202}, {0xF7062F46, 0xE897F202, 0xF5C82F46, 0xEA58F202},
    {0xF45B2F46, 0xE876F202, 0xF6502F46, 0xE7927202}, {0xF53F2F46, 0xE5987202, 0xF2E4AF46, 0xE61F7202},
    {0xF2BDAF46, 0xE548F202, 0xF3AE2F46, 0xE3AF7202}, {0xF25E41BF, 0xE5FB38EE, 0xF3169B57, 0xE56EEC94},
    {0xF50D1255, 0xE7032BEC, 0xF2E89861, 0xE70079E8}, {0xF3EFF851, 0xE8BCCFE0, 0xF5650CCB, 0xE9A4FC34},
    {0xF6BEB9D1, 0xEA69C4DE, 0xF6F1B095, 0xEBF8B05E},
};

void course_tasks(SceneBuilder& s, uint32_t course) {
    using namespace entry;
    // Each case creates its tasks in the order written, beginning with the course model's render
    // task. The pickup and score groups decide for themselves whether they apply, so a case calls
    // them unconditionally.
    switch (course) {
    case 0:
        s.task(initRaceCourseModelRenderTask);
        s.task(initRaceCourseSceneryObjects);
        s.task(initCourseGateObject);
        // Course 0 creates this task for both ids; the other courses that use it pass id 1 alone.
        s.ids(initRaceCourseRankModel, {0, 1});
        s.task_id(initCourseBillboardMarker, 0);
        // No pickup id appears in the lists of two courses, so an id added to one list should be
        // checked against the others.
        s.pickup_group(0, {0, 1, 2, 3, 4, 5, 0x3F, 0x4E, 0x4F, 0x50, 0x51, 0x52});
        s.score_group();
        // The markers are left out in exactly the case in which score_group has just created the
        // rings.
        if (!(s.mode() == drimzel::race::mode_challenge && s.byte(race_type) == 1)) s.task(initCourseTextureMarkers);
        break;
    case 1:
        s.task(initRaceCourseModelRenderTask);
        s.task(initCourseTextureMarkers);
        for (const Patrol& p : course1_patrols) {
            // Patrols go straight to their spawn function and not through createCallbackTask, so
            // they take no category or priority here.
            recomp::call(s.rdram_, s.ctx_, spawnPatrolCourseObject, patrol_kind, p.x0, p.z0, p.x1, p.z1);
        }
        s.task(initRaceCourseSceneryObjects);
        s.ids(initRaceCourseScrollingTexture, {6, 7});
        s.task_id(initCourseTriggerVolume, 0);
        s.task_id(initRaceCoursePropModels, 0);
        s.task(initCourseGateObject);
        s.ids(updateThrownPickupSpawner, {0, 1});
        s.task_id(initRaceCourseRankModel, 1);
        s.pickup_group(1, {6, 7, 8, 9, 0x0A, 0x0B, 0x0C, 0x0D, 0x53, 0x54, 0x55, 0x56});
        // This obstacle follows the same mode and flag test as the pickup group, but not the two
        // switches: it is still created when pickups are turned off for several players.
        if (s.pickup_group_runs(1)) {
            recomp::call(s.rdram_, s.ctx_, spawnRaceUiThrownTrailObstacle, 0x59, 0x2290CDA1u, 0xC5F82815u, 0xAF0);
        }
        s.score_group();
        break;
    case 2:
        s.task(initRaceCourseModelRenderTask);
        s.task(initRaceCourseSceneryObjects);
        s.task(initCourseGateObject);
        s.task_id(initRaceCourseScrollingTexture, 2);
        s.ids(initCourseStartFinishSprite, {0, 1});
        s.pickup_group(2, {0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x42, 0x57, 0x58, 0x59});
        break;
    case 3:
        s.task(initRaceCourseModelRenderTask);
        s.task(initRaceCourseSceneryObjects);
        s.task(initCourseGateObject);
        s.ids(initCourseBillboardMarker, {1, 2});
        s.task_id(initRaceCourseRankModel, 1);
        s.task(initRaceIntroModelMeshes);
        s.pickup_group(
            3, {0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x43, 0x44, 0x45, 0x5A, 0x5B, 0x5C, 0x5D});
        // Added on courses 3 and 6, and just for a single player.
        s.flyover_for_player();
        break;
    case 4:
        s.task(initRaceCourseModelRenderTask);
        s.task(initRaceCourseSceneryObjects);
        s.task(initCourseGateObject);
        s.task_id(initRaceCourseTripleParticle, 0);
        s.task_id(initWhirlbayTrailingParticle, 0);
        s.task_id(initRaceCourseSpinningObject, 0);
        s.ids(initRaceCourseScrollingTexture, {4, 5});
        s.task_id(initRaceCourseRankModel, 1);
        s.pickup_group(4, {0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x5E, 0x5F, 0x60});
        // Outside the pickup group, so the ten bumpers are created in every mode and for any
        // number of players.
        s.ids(entry::initIceCourseBumper, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        break;
    case 5:
        s.task(initRaceCourseModelRenderTask);
        s.ids(initRaceCourseScrollingTexture, {0, 1});
        s.task(initRaceCourseSceneryObjects);
        s.task_id(initRaceCourseRankModel, 1);
        s.task(initCourseGateObject);
        s.pickup_group(
            5, {0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x40, 0x41, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66});
        break;
    case 6:
        s.task(initRaceCourseModelRenderTask);
        // One of the few tasks with an explicit priority, 1 in place of 100.
        s.task(initFrostvaleSnowParticles, 0, 1);
        s.task(initRaceCourseSceneryObjects);
        s.task(initCourseGateObject);
        s.task(initRaceIntroModelMeshes);
        s.ids(initRaceIntroBillboard, {0, 1, 2});
        s.task_id(initRaceCourseRankModel, 1);
        s.pickup_group(6, {0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x67, 0x68, 0x69, 0x6A});
        s.flyover_for_player();
        break;
    case 7:
        s.task(initRaceCourseModelRenderTask);
        // Course 7 has neither a gate, a rank model, pickups nor score objects; apart from the
        // model and scenery it gets this texture and one trigger volume.
        s.task_id(initRaceCourseScrollingTexture, 3);
        s.task_id(initCourseTriggerVolume, 1);
        s.task(initRaceCourseSceneryObjects);
        break;
    case 8:
        s.task(initRaceCourseModelRenderTask);
        s.task(initRaceCourseSceneryObjects);
        s.task(initCourseGateObject);
        s.task_id(initRaceCourseRankModel, 1);
        s.pickup_group(8, {0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B});
        break;
    case 9:
        s.task(initRaceCourseModelRenderTask);
        s.task(initRaceCourseSceneryObjects);
        s.task(initCourseGateObject);
        s.task(initRaceIntroAnimatedBillboards);
        s.task_id(initRaceCourseRankModel, 1);
        // pickup_group_runs has an extra test for course 9, so this list also depends on the
        // training flag.
        s.pickup_group(9, {0x37, 0x38, 0x39, 0x3B, 0x3C, 0x3D});
        s.score_group();
        break;
    // An id outside 0 to 9 creates no course objects, and the caller carries on.
    default:
        break;
    }
}

} // namespace

// Altered: the locked raw blocks of slots 8 and 10 are only filled when the
// heap gave a block (see load_locked_raw).
GAME_FUNC_ALTERED(0x80043950, loadRaceCourseAssets) {
    using namespace drimzel::race::slot;
    uint32_t course = recomp::get(rdram, course_id);
    // A course id past the table skips the course's own data, but the common assets below are
    // still loaded.
    if (course < course_count) {
        const CourseRomRanges& r = course_rom_ranges[course];
        load_locked_raw(rdram, ctx, r.raw, course_raw);
        load_compressed(rdram, ctx, r.model, course_model);
        load_compressed(rdram, ctx, r.surface, course_surface);
        // The call takes no arguments, so the surface asset has to be in its slot first; keep it
        // after the load above.
        recomp::call(rdram, ctx, initRaceCourseSurfaceData);
        // One course has no extra data, and its slot is left as it was.
        if (course != course_without_extra) load_compressed(rdram, ctx, r.extra, course_extra);
    }
    load_locked_raw(rdram, ctx, common_raw_range, common_raw);
    load_compressed(rdram, ctx, common_a_range, common_a);
    load_compressed(rdram, ctx, common_b_range, common_b);
    load_compressed(rdram, ctx, replay_input_range, replay_input);
}

HOST_FUNC(loadRaceCharacterAssets) {
    using namespace drimzel::race::slot;
    load_raw(rdram, ctx, character_raw_range, character_raw);
    load_compressed(rdram, ctx, character_a_range, character_a);
    for (uint32_t i = 0; i < drimzel::racers::racer_count; i++) {
        GameAddr r = drimzel::racers::racer_address(i);
        // Slots of inactive racers are skipped and keep their former contents.
        if (recomp::get(rdram, r, drimzel::racers::race_player::is_active) == 0) continue;
        // Mended: a character past the tables (set from a cartridge byte the
        // set-up did not check) loads character 0's assets; the game read
        // the ranges past the tables.
        uint32_t c = checked_character(recomp::get(rdram, r, drimzel::racers::race_player::character_index),
                                       "loadRaceCharacterAssets");
        // Racer i uses slot base + i in three separate runs of slots, so each run needs
        // racer_count slots in a row. Two racers with the same character each load their own copy.
        load_raw(rdram, ctx, character_range(rdram, character_raw_ranges, c), racer_raw + (int32_t)i);
        load_compressed(rdram, ctx, character_range(rdram, character_compressed_ranges, c), racer_a + (int32_t)i);
        load_compressed(rdram, ctx, character_range(rdram, character_extra_ranges, c), racer_motion + (int32_t)i);
    }
    load_compressed(rdram, ctx, character_b_range, character_b);
}

GAME_FUNC(0x80044294, initRaceCourseSceneTasks) {
    SceneBuilder s(rdram, ctx);
    uint32_t course = recomp::get(rdram, course_id);
    course_tasks(s, course);
    // Course 6 sets the title fade to white, and the other valid courses set the boot fade colour.
    // An id past the table sets neither.
    if (course == 6) recomp::call(rdram, ctx, setTitleFadeColor, 0xFF, 0xFF, 0xFF);
    else if (course < course_count) recomp::call(rdram, ctx, setBootFadeColor, 0x80, 0xC0, 0xFF);
    // Created last and for any course id, even one for which course_tasks made nothing. It is the
    // one task here with a category other than 0.
    s.task(entry::initRaceItemTextureEffects, 5, 110);
}
