// Race asset loading over a synthetic 8 MiB ROM with valid compressed
// payloads at the course, race and character ranges, and the course scene's
// task sequence per course, race mode and rule.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "drimzel/log.hpp"
#include "game/courses/course_surface.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/scene_models.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/sections.hpp"
#include "race_fixture.hpp"
#include "recomp/overlays.hpp"

namespace {

using namespace drimzel;
using racefix::Bytes;
using racefix::GameAddr;
using racefix::tagged;

// Ranges are half-open: the tests take end - start as the byte length. An end of 0 marks an asset
// that the course does not have, as with the last pair of course 7, and place_race_payloads skips
// it.
struct Range {
    uint32_t start, end;
};

// The per-course ranges as the ROM map lists them: slot 8 raw, 9, 27, 29.
const Range course_ranges[10][4] = {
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
// Compressed ranges of every race: slots 11, 28, 42; raw into slot 10.
const std::pair<int, Range> common_compressed[] = {
    {11, {0x1D82B0, 0x1DCED0}}, {28, {0x1E74E0, 0x1EC0F0}}, {42, {0x5DAF30, 0x5DB9D0}}};
// This range is 0x3B40 (15168) bytes long and is expected in slot 10 byte for byte, so it needs no
// compressed payload; the test compares the slot with the ROM image itself.
const Range common_raw{0x147910, 0x14B450};

// The surface asset of a course: two vertices, three triangles, surfaces.
Bytes surface_content(uint32_t tag) {
    // Offsets in the result: the vertex count 2 at 0, 12 bytes of vertices at 2, the triangle
    // count 3 at 14, 24 bytes of triangles at 16, and the tagged tail from 40 on. Counts are
    // big-endian halfwords. The size is 100 bytes whatever the tag, so a caller may take it from
    // surface_content(0). The pointer checks in CourseAssetsLoadIntoTheirSlots depend on these
    // offsets.
    Bytes b = {0, 2};
    b.resize(2 + 12, 0x11);
    b.push_back(0);
    b.push_back(3);
    b.resize(b.size() + 24, 0x22);
    Bytes rest = tagged(tag, 60);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// Base of the course, character and scene tests. It adds a started callback task scheduler to the
// ROM fixture, which the scene tests need before they can read a task list. Tests that loop over
// cases call SetUp again by hand, so it has to work more than once within one test.
class RaceAssetTest : public racefix::RomTest {
protected:
    void SetUp() override {
        RomTest::SetUp();
        call(initCallbackTaskScheduler, 1);
    }

    // Every compressed race range gets a payload tagged with its start.
    void place_race_payloads() {
        // Tagging each payload with its own ROM start makes the contents differ between assets, so
        // a load from the wrong range shows up as a mismatch and not only a load of the wrong
        // length. The tests call this before install_rom.
        for (auto& c : course_ranges) {
            place_compressed(c[1].start, c[1].end, tagged(c[1].start, 200));
            place_compressed(c[2].start, c[2].end, surface_content(c[2].start));
            // Course 7 has {0, 0} here; without the check a payload would be placed over an empty
            // range at the start of the ROM.
            if (c[3].end) place_compressed(c[3].start, c[3].end, tagged(c[3].start, 120));
        }
        for (auto& [s, r] : common_compressed) place_compressed(r.start, r.end, tagged(r.start, 150));
    }
};

// Loads several courses from one installed ROM and checks slot contents, block states and the
// number of blocks taken. Besides ordinary courses the list holds 7, which has no slot 29 asset,
// and 12, which lies past the ten-entry table and must load the common assets alone.
TEST_F(RaceAssetTest, CourseAssetsLoadIntoTheirSlots) {
    place_race_payloads();
    install_rom();
    for (uint16_t course : {0, 3, 6, 7, 9, 12}) {
        SCOPED_TRACE(course);
        // Each course has to start from a fresh heap, since the checks on heap::taken below are
        // exact counts and would otherwise add up from one course to the next. The ROM is
        // installed once, ahead of the loop.
        SetUp();
        rdram.w16(race::course_id, course);
        call(loadRaceCourseAssets);
        expect_stack_balanced();

        // The common assets of every race.
        EXPECT_TRUE(slot_bytes(10, common_raw.end - common_raw.start) == rom_bytes(common_raw.start, common_raw.end));
        EXPECT_EQ(slot_state(10), heap::state_locked);
        for (auto& [s, r] : common_compressed) EXPECT_TRUE(slot_bytes(s, 150) == tagged(r.start, 150)) << s;
        // The temporary slot must be empty again once loading is over; a block left in it would
        // also upset the count of taken blocks.
        EXPECT_EQ(slot(assets::temporary_slot), -1);

        // Past the table there are no course ranges to compare with, so this branch must leave
        // before course_ranges is indexed. The four blocks taken are the common ones in slots 10,
        // 11, 28 and 42.
        if (course >= 10) {
            for (int s : {8, 9, 27, 29}) EXPECT_EQ(slot(s), -1) << s;
            EXPECT_EQ(rdram.r16(heap::taken), 4);
            continue;
        }
        const auto& c = course_ranges[course];
        EXPECT_TRUE(slot_bytes(8, c[0].end - c[0].start) == rom_bytes(c[0].start, c[0].end));
        // The raw copy in slot 8 is locked, like the common raw block in slot 10, while the
        // unpacked asset in slot 9 is an ordinary allocated block.
        EXPECT_EQ(slot_state(8), heap::state_locked);
        EXPECT_EQ(slot_state(9), heap::state_allocated);
        EXPECT_TRUE(slot_bytes(9, 200) == tagged(c[1].start, 200));
        EXPECT_TRUE(slot_bytes(27, surface_content(0).size()) == surface_content(c[2].start));
        // The surface pointers follow the loaded surface asset.
        GameAddr b = slot_base(27);
        // The expected pointers follow the layout of surface_content: vertices start after the
        // 2-byte count, and triangles at 2 + 12 + 2 = 16.
        EXPECT_EQ(rdram.r32(courses::course_surface_vertices), b + 2);
        EXPECT_EQ(rdram.r32(courses::course_surface_triangles), b + 16);
        // Three triangles of 8 bytes end at offset 40, and the surfaces start 2 bytes later, at
        // 42.
        EXPECT_EQ(rdram.r32(courses::course_surfaces), b + 16 + 24 + 2);
        if (course == 7) {
            EXPECT_EQ(slot(29), -1);
        } else {
            EXPECT_TRUE(slot_bytes(29, 120) == tagged(c[3].start, 120));
        }
        // Four common blocks plus slots 8, 9, 27 and 29 make 8; course 7 has no slot 29 and stops
        // at 7.
        EXPECT_EQ(rdram.r16(heap::taken), course == 7 ? 7 : 8);
    }
}

// Without heap space the locked course blocks stay empty instead of taking a
// ROM copy at whatever an empty handle gives.
TEST_F(RaceAssetTest, LockedBlocksWithoutHeapSpaceStayEmpty) {
    place_race_payloads();
    install_rom();
    // The filler leaves at most 0x1000 (4096) bytes free. The raw block of course 2 needs 0x8C40
    // (35904) bytes and the common raw block 0x3B40 (15168), so neither can fit and both slots
    // must stay at -1.
    int32_t filler = call(allocRelocatableHeapBlock, heap::arena_size - 0x1000);
    ASSERT_GE(filler, 0);
    rdram.w16(race::course_id, 2);
    // The capture has to exist before the load runs, because the message it checks for is logged
    // during that call.
    drimzel::log::Capture logged;
    call(loadRaceCourseAssets);
    std::string err = logged.text();
    EXPECT_EQ(slot(8), -1);
    EXPECT_EQ(slot(10), -1);
    EXPECT_NE(err.find("loadRaceCourseAssets: no heap space"), std::string::npos) << err;
    expect_stack_balanced();
}

// Adds ranges for six invented characters to the course fixture. Tests set the racers' active
// flags and character indices, run loadRaceCharacterAssets, and use expect_character to check that
// slots are chosen by racer and contents by character.
class CharacterAssetTest : public RaceAssetTest {
protected:
    // Six characters' ranges in the three game-data tables.
    void place_characters() {
        // Each table entry is 8 bytes, a start and an end word. The ranges sit 0x1000 apart and
        // the raw length grows by one per character: character 0 has 0x123 bytes at 0x700000,
        // character 5 has 0x128 at 0x705000. The raw ranges get no payload, since they are
        // compared with the ROM image as it is.
        for (uint32_t c = 0; c < 6; c++) {
            uint32_t raw = 0x700000 + 0x1000 * c, a = 0x710000 + 0x1000 * c, b = 0x720000 + 0x1000 * c;
            rdram.words(race::character_raw_ranges + 8 * c, {raw, raw + 0x123 + c});
            rdram.words(race::character_compressed_ranges + 8 * c, {a, a + 0x800});
            rdram.words(race::character_extra_ranges + 8 * c, {b, b + 0x800});
            place_compressed(a, a + 0x800, tagged(a, 90));
            place_compressed(b, b + 0x800, tagged(b, 90));
        }
        // These two payloads do not depend on a character; they are expected in slots 13 and 30.
        // The raw block for slot 12 needs nothing placed.
        place_compressed(0x1EF530, 0x1F1A90, tagged(0x1EF530, 100));
        place_compressed(0x243270, 0x245A80, tagged(0x243270, 100));
        // The ROM is installed last, once every payload is in place.
        install_rom();
    }
    // Each asset kind has a run of four slots, one per racer: 14 to 17 raw, 18 to 21 and 22 to 25
    // unpacked. Racer 2 as character 1, for example, must have 0x124 raw bytes from 0x701000 in
    // slot 16, and the payloads tagged 0x711000 and 0x721000 in slots 20 and 24.
    void expect_character(uint32_t racer, uint32_t character) {
        SCOPED_TRACE(racer);
        uint32_t raw = 0x700000 + 0x1000 * character;
        EXPECT_TRUE(slot_bytes(14 + (int)racer, 0x123 + character) == rom_bytes(raw, raw + 0x123 + character));
        EXPECT_TRUE(slot_bytes(18 + (int)racer, 90) == tagged(0x710000 + 0x1000 * character, 90));
        EXPECT_TRUE(slot_bytes(22 + (int)racer, 90) == tagged(0x720000 + 0x1000 * character, 90));
    }
};

TEST_F(CharacterAssetTest, CharacterAssetsFollowTheActiveRacers) {
    place_characters();
    // Racers 0 and 2 take part, as characters 5 and 1.
    rdram.w8(racers::racer_address(0), racers::race_player::is_active, 1);
    rdram.w8(racers::racer_address(0), racers::race_player::character_index, 5);
    // Racer 1 gets a valid character but no active flag, so its empty slots 15, 19 and 23 prove
    // that the flag decides, not the index.
    rdram.w8(racers::racer_address(1), racers::race_player::character_index, 2);
    rdram.w8(racers::racer_address(2), racers::race_player::is_active, 1);
    rdram.w8(racers::racer_address(2), racers::race_player::character_index, 1);

    call(loadRaceCharacterAssets);
    expect_stack_balanced();
    EXPECT_TRUE(slot_bytes(12, 0x1502A0 - 0x14B450) == rom_bytes(0x14B450, 0x1502A0));
    EXPECT_TRUE(slot_bytes(13, 100) == tagged(0x1EF530, 100));
    EXPECT_TRUE(slot_bytes(30, 100) == tagged(0x243270, 100));
    for (auto [racer, character] : {std::pair{0u, 5u}, std::pair{2u, 1u}}) expect_character(racer, character);
    // These are the slots of racers 1 and 3, the two that do not take part.
    for (int s : {15, 17, 19, 21, 23, 25}) EXPECT_EQ(slot(s), -1) << s;
}

// Mended: a character index past the six entries of the tables (set from a
// cartridge byte) loads character 0's assets, said once; the game read the
// ranges past the tables, the ROM header among them as an asset's header.
TEST_F(CharacterAssetTest, ACharacterPastTheTablesLoadsCharacterZero) {
    place_characters();
    // All four values are past the last valid index, 5. The last two have the top bit set, so they
    // would turn negative and slip past an upper bound check if the byte were read as signed.
    const uint8_t past[racers::racer_count] = {0x40, 0x7F, 0x80, 0xFF};
    for (uint32_t i = 0; i < racers::racer_count; i++) {
        rdram.w8(racers::racer_address(i), racers::race_player::is_active, 1);
        rdram.w8(racers::racer_address(i), racers::race_player::character_index, past[i]);
    }
    drimzel::log::Capture log;
    call(loadRaceCharacterAssets);
    expect_stack_balanced();
    for (uint32_t i = 0; i < racers::racer_count; i++) expect_character(i, 0);
    // Four racers hold a bad index but a single line is expected. It names 0x40, the index of the
    // first racer, so the racers are handled in order and the later ones add no message.
    ASSERT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains("loadRaceCharacterAssets: character index 0x40 from the cartridge's data is past its 6 "
                             "entries; character 0 stands in"))
        << log.text();
}

// ---- The course scene ----

struct Kind {
    // The entry is the address found in a task node's function word, which is how a spawned task
    // is matched to its kind.
    uint32_t entry;
    uint16_t category, priority;
};
// The keys are the short names used in the task strings of scene_cases. Priorities matter for the
// expected order: snow and rings have 1 and end up last in the list, effects has 110 and comes
// first, and everything else shares 100.
const std::map<std::string, Kind> kinds = {
    {"model", {race::entry::initRaceCourseModelRenderTask, 0, 100}},
    {"scenery", {race::entry::initRaceCourseSceneryObjects, 0, 100}},
    {"gate", {race::entry::initCourseGateObject, 0, 100}},
    {"rank", {race::entry::initRaceCourseRankModel, 0, 100}},
    {"billboard", {race::entry::initCourseBillboardMarker, 0, 100}},
    {"texmarks", {race::entry::initCourseTextureMarkers, 0, 100}},
    {"scroll", {race::entry::initRaceCourseScrollingTexture, 0, 100}},
    {"trigger", {race::entry::initCourseTriggerVolume, 0, 100}},
    {"props", {race::entry::initRaceCoursePropModels, 0, 100}},
    {"spawner", {race::entry::updateThrownPickupSpawner, 0, 100}},
    {"startfinish", {race::entry::initCourseStartFinishSprite, 0, 100}},
    {"meshes", {race::entry::initRaceIntroModelMeshes, 0, 100}},
    {"flyover", {race::entry::initRaceIntroFlyoverActor, 0, 100}},
    {"introboard", {race::entry::initRaceIntroBillboard, 0, 100}},
    {"animboards", {race::entry::initRaceIntroAnimatedBillboards, 0, 100}},
    {"triple", {race::entry::initRaceCourseTripleParticle, 0, 100}},
    {"trailing", {race::entry::initWhirlbayTrailingParticle, 0, 100}},
    {"spinning", {race::entry::initRaceCourseSpinningObject, 0, 100}},
    {"bumper", {race::entry::initIceCourseBumper, 0, 100}},
    {"snow", {race::entry::initFrostvaleSnowParticles, 0, 1}},
    {"collect", {race::entry::initCourseCollectibleSprites, 0, 100}},
    {"pickup", {race::entry::initRacePickup, 0, 100}},
    {"coins", {race::entry::initRaceCourseCoinMarkers, 0, 100}},
    {"rings", {race::entry::initRaceScoreAttackRings, 0, 1}},
    {"patrol", {race::entry::initPatrolCourseObject, 0, 100}},
    {"obstacle", {race::entry::initRaceUiThrownTrailObstacle, 0, 100}},
    {"effects", {race::entry::initRaceItemTextureEffects, 5, 110}},
};

// One task node reduced to what the scene tests compare. The defaulted equality covers all four
// fields, so a task with the right function but a wrong category, priority or id still fails.
struct Task {
    uint32_t entry;
    uint16_t category, priority;
    int user; // -1: created without a user id
    bool operator==(const Task&) const = default;
};
// Lets a failed comparison print readable names. A pickup with id 3F shows as "pickup(0/100 id
// 63)", the id being decimal here; an entry that is not in kinds prints without a name.
std::ostream& operator<<(std::ostream& o, const Task& t) {
    for (auto& [name, k] : kinds) {
        if (k.entry == t.entry) o << name;
    }
    return o << "(" << t.category << "/" << t.priority << (t.user >= 0 ? " id " + std::to_string(t.user) : "") << ")";
}

// "name", "name*count" or "name:ids" with ids a comma list of hex ids or
// ranges a-b; the item-effects task closes every scene.
std::vector<Task> expand(const std::string& text) {
    // The result is in creation order, not list order. Because effects is appended here, an empty
    // text such as that of course 12 still expects one task. Ids are hexadecimal but the count
    // after a star is decimal: "pickup:0-5,3F" gives seven tasks with ids 0 to 5 and 63, and
    // "patrol*9" gives nine without an id.
    std::vector<Task> out;
    std::istringstream in(text + " effects");
    std::string token;
    while (in >> token) {
        std::string name = token.substr(0, token.find_first_of(":*"));
        // A misspelt name in a case makes at() throw, so it cannot silently expect nothing.
        const Kind& k = kinds.at(name);
        if (auto star = token.find('*'); star != std::string::npos) {
            for (int i = std::stoi(token.substr(star + 1)); i > 0; i--)
                out.push_back({k.entry, k.category, k.priority, -1});
        } else if (auto colon = token.find(':'); colon != std::string::npos) {
            std::istringstream ids(token.substr(colon + 1));
            std::string item;
            while (std::getline(ids, item, ',')) {
                auto dash = item.find('-');
                int first = std::stoi(item.substr(0, dash), nullptr, 16);
                // Both ends of a range are included; an item without a dash is a range of one.
                int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1), nullptr, 16);
                for (int id = first; id <= last; id++) out.push_back({k.entry, k.category, k.priority, id});
            }
        } else {
            out.push_back({k.entry, k.category, k.priority, -1});
        }
    }
    return out;
}

// Compares the scheduler's real task list with the one a case describes. A case text goes through
// expand and in_list_order to give the expected list, and task_list reads the actual one out of
// game memory.
class SceneTaskTest : public RaceAssetTest {
protected:
    // The task list as the update passes see it: by descending priority,
    // equal priorities in creation order.
    std::vector<Task> task_list() const {
        std::vector<Task> out;
        // The head node itself is not a task, so the walk starts at its next link and ends at a
        // zero link.
        for (GameAddr t = rdram.r32(callback_tasks::list_head, callback_tasks::task::next); t != 0;
             t = rdram.r32(t, callback_tasks::task::next)) {
            out.push_back({rdram.r32(t, callback_tasks::task::function), rdram.r16(t, callback_tasks::task::category),
                           rdram.r16(t, callback_tasks::task::priority),
                           (int)rdram.r16(t, callback_tasks::task::user_id)});
        }
        return out;
    }
    // The sort must be stable, since equal priorities have to keep their creation order. For
    // course 6 the effects task, created last, moves to the front, snow drops from second place to
    // the end, and the rest stay as written.
    static std::vector<Task> in_list_order(std::vector<Task> created) {
        std::stable_sort(created.begin(), created.end(),
                         [](const Task& a, const Task& b) { return a.priority > b.priority; });
        return created;
    }
};

// The scene test writes this into every pool node beforehand, so a task that still holds it was
// created without an id. It is far above the highest id the cases use, 0x6A, and cannot be
// mistaken for one.
constexpr uint16_t no_user = 0xBEEF; // user id a node keeps when none is given

// The rows of scene_cases fill these fields by position, so their order must not change. The case
// names call title_demo rule a, lesson rule b and preview rule c.
struct SceneCase {
    const char* name;
    uint16_t course;
    uint8_t mode, player, pickups_off, collectibles_off, title_demo, lesson, preview, race_type;
    std::string tasks;
};

// These strings hold the part of a course's scene that stays when pickups are dropped; the
// matching names ending in _p hold the collectibles and pickups. Their order is the creation order
// the scene must follow, and the _p strings begin with a space so that they can be appended
// directly.
const std::string c0 = "model scenery gate rank:0,1 billboard:0";
const std::string c1 = "model texmarks patrol*9 scenery scroll:6,7 trigger:0 "
                       "props:0 gate spawner:0,1 rank:1";
const std::string c9 = "model scenery gate animboards rank:1";
// Course 0's texture markers are left out of both strings because they are created after the
// pickups and are missing in a rings race; the cases add them where they are due.
const std::string c0_p = " collect pickup:0-5,3F,4E-52";
const std::string c1_p = " collect pickup:6-D,53-56 obstacle";
const std::string c3 = "model scenery gate billboard:1,2 rank:1 meshes";
const std::string c3_p = " collect pickup:15-1D,43-45,5A-5D";
const std::string c9_p = " collect pickup:37-39,3B-3D";

// Ids in these texts are hexadecimal, so "pickup:6-D,53-56" stands for 8 + 4 = 12 tasks. In the
// score mode cases the last number picks the score objects on courses 0 and 9: 0 gives coins, 1
// gives rings and 2, tried on course 9, gives neither.
const std::vector<SceneCase> scene_cases = {
    // Every course as a plain race.
    {"course 0", 0, 0, 0, 0, 0, 0, 0, 0, 0, c0 + c0_p + " texmarks"},
    {"course 1", 1, 0, 0, 0, 0, 0, 0, 0, 0, c1 + c1_p},
    {"course 2", 2, 0, 0, 0, 0, 0, 0, 0, 0,
     "model scenery gate scroll:2 startfinish:0,1 collect "
     "pickup:E-14,42,57-59"},
    {"course 3", 3, 0, 0, 0, 0, 0, 0, 0, 0, c3 + c3_p},
    {"course 4", 4, 0, 0, 0, 0, 0, 0, 0, 0,
     "model scenery gate triple:0 trailing:0 spinning:0 scroll:4,5 rank:1 "
     "collect pickup:1E-26,5E-60 "
     "bumper:0-9"},
    {"course 5", 5, 0, 0, 0, 0, 0, 0, 0, 0, "model scroll:0,1 scenery rank:1 gate collect pickup:27-2E,40,41,61-66"},
    {"course 6", 6, 0, 0, 0, 0, 0, 0, 0, 0,
     "model snow scenery gate meshes introboard:0-2 rank:1 collect "
     "pickup:2F-36,67-6A"},
    {"course 7", 7, 0, 0, 0, 0, 0, 0, 0, 0, "model scroll:3 trigger:1 scenery"},
    {"course 8", 8, 0, 0, 0, 0, 0, 0, 0, 0, "model scenery gate rank:1 collect pickup:46-4B"},
    {"course 9", 9, 0, 0, 0, 0, 0, 0, 0, 0, c9 + c9_p},
    {"course 12", 12, 0, 0, 0, 0, 0, 0, 0, 0, ""},
    // Score mode: no pickup group anywhere; score objects on 0, 1, 9.
    {"course 0, coins", 0, 1, 0, 0, 0, 0, 0, 0, 0, c0 + " coins texmarks"},
    {"course 0, rings drop the texture markers", 0, 1, 0, 0, 0, 0, 0, 0, 1, c0 + " rings"},
    {"course 1, coins", 1, 1, 0, 0, 0, 0, 0, 0, 0, c1 + " coins"},
    {"course 9, rings", 9, 1, 0, 0, 0, 0, 0, 0, 1, c9 + " rings"},
    {"course 9, score kind 2", 9, 1, 0, 0, 0, 0, 0, 0, 2, c9},
    {"course 3, score mode", 3, 1, 0, 0, 0, 0, 0, 0, 0, c3},
    // Record mode: neither group.
    {"course 0, record mode", 0, 2, 0, 0, 0, 0, 0, 0, 0, c0 + " texmarks"},
    // The options, and the player byte that overrides them.
    {"course 1, pickups off", 1, 0, 0, 1, 0, 0, 0, 0, 0, c1 + " collect obstacle"},
    {"course 1, pickups and collectibles off", 1, 0, 0, 1, 1, 0, 0, 0, 0, c1 + " obstacle"},
    {"course 3, player byte 1 ignores the options", 3, 0, 1, 1, 1, 0, 0, 0, 0, c3 + c3_p + " flyover"},
    {"course 6, player byte 1", 6, 0, 1, 0, 0, 0, 0, 0, 0,
     "model snow scenery gate meshes introboard:0-2 rank:1 collect "
     "pickup:2F-36,67-6A flyover"},
    // Race rules.
    {"course 1, rule c", 1, 0, 0, 0, 0, 0, 0, 1, 0, c1},
    {"course 0, rule a", 0, 0, 0, 0, 0, 1, 0, 0, 0, c0 + " texmarks"},
    {"course 0, rule b", 0, 0, 0, 0, 0, 0, 1, 0, 0, c0 + " texmarks"},
    {"course 3, rule a does not count", 3, 0, 0, 0, 0, 1, 1, 0, 0, c3 + c3_p},
    {"course 9, rule b 7 keeps the pickups", 9, 0, 0, 0, 0, 0, 7, 0, 0, c9 + c9_p},
    {"course 9, rule b 8 keeps the pickups", 9, 0, 0, 0, 0, 0, 8, 0, 0, c9 + c9_p},
    {"course 9, rule b 3 drops them", 9, 0, 0, 0, 0, 0, 3, 0, 0, c9},
};

// The race's kind, options and rules of a case, as the scene reads them.
void set_up_race(testkit::Rdram& rdram, const SceneCase& c) {
    // Every field is written, zeros included, so nothing carries over from the case before. The
    // course is a halfword, the rest are single bytes.
    rdram.w16(race::course_id, c.course);
    rdram.w8(race::game_mode, c.mode);
    rdram.w8(race::player_count, c.player);
    rdram.w8(race::pickups_off, c.pickups_off);
    rdram.w8(race::collectibles_off, c.collectibles_off);
    rdram.w8(race::title_demo_race_flag, c.title_demo);
    rdram.w8(race::training_course_flag, c.lesson);
    rdram.w8(race::mode_preview_race_flag, c.preview);
    rdram.w8(race::race_type, c.race_type);
}

// Runs each case on a freshly set up fixture and compares the whole task list, order included,
// then the fog settings.
TEST_F(SceneTaskTest, TasksPerCourseModeAndRule) {
    for (const SceneCase& c : scene_cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The marker ids go in after SetUp has started the scheduler and before the scene creates
        // its tasks; at any other point they could be overwritten or overwrite a real id.
        for (uint32_t k = 0; k < callback_tasks::pool_count; k++) {
            rdram.w16(callback_tasks::node_address(k), callback_tasks::task::user_id, no_user);
        }
        set_up_race(rdram, c);
        // These values match neither fog setting the scene applies, so finding them afterwards on
        // course 12 shows that the scene left the fog alone.
        rdram.bytes(render::viewport_draw_state::fog_color, {1, 2, 3});
        rdram.w16(frame::fog_start, 7);

        call(initRaceCourseSceneTasks);
        expect_stack_balanced();

        std::vector<Task> expected = in_list_order(expand(c.tasks));
        std::vector<Task> got = task_list();
        for (Task& t : got) {
            // Turns the marker back into the -1 that expand uses for a task without an id.
            if (t.user == no_user) t.user = -1;
        }
        EXPECT_EQ(got, expected);

        // The fog: boot colour, title colour on course 6, untouched past 9.
        Bytes fog = rdram.read_bytes(render::viewport_draw_state::fog_color, 3);
        if (c.course == 6) {
            EXPECT_TRUE(fog == Bytes({0xFF, 0xFF, 0xFF}));
            EXPECT_EQ(rdram.r16(frame::fog_start), 950);
        } else if (c.course < 10) {
            EXPECT_TRUE(fog == Bytes({0x80, 0xC0, 0xFF}));
            EXPECT_EQ(rdram.r16(frame::fog_start), 996);
        } else {
            EXPECT_TRUE(fog == Bytes({1, 2, 3}));
            EXPECT_EQ(rdram.r16(frame::fog_start), 7);
        }
    }
}

// With the game's own section table, every first state the scene spawns in
// any course, mode and rule resolves through the function table, and no
// course object's first state is a stand-in of game/standins.cpp any more
// (the race items' texture effects that close every scene are the items'
// work, not a course object).
TEST_F(SceneTaskTest, EveryCourseObjectStartsInItsOwnCode) {
    // Sections are registered, then the overlay tables are set up, then the code range is loaded;
    // find_function can resolve an address only after that. This happens once, ahead of the loop,
    // and the lookups of every case depend on it.
    drimzel::register_game_sections();
    recomp::overlays::init_overlays();
    load_overlays(0x1000, (int32_t)0x80000400u, 0x100000);
    // Turns the manifest's name-to-address map around. Should two names share an address, the one
    // that comes later in the iteration is kept.
    std::map<GameAddr, std::string> name_of;
    for (const auto& [name, address] : testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST)) name_of[address] = name;
    for (const SceneCase& c : scene_cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        set_up_race(rdram, c);
        call(initRaceCourseSceneTasks);
        for (const Task& t : task_list()) {
            EXPECT_NE(recomp::overlays::find_function((int32_t)t.entry), nullptr) << t;
            EXPECT_TRUE(name_of.contains(t.entry)) << t;
        }
    }
    std::ifstream in(std::string(DRIMZEL_SOURCE_DIR) + "/game/standins.cpp");
    // Without this check an unreadable source file would give an empty text, and every search
    // below would pass without having looked at anything.
    ASSERT_TRUE(in);
    const std::string standins((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [kind, k] : kinds) {
        if (k.entry == race::entry::initRaceItemTextureEffects) continue;
        const std::string& name = name_of[k.entry];
        // The lookup above adds an empty name for an unknown address. Stopping here keeps the
        // search from running on text that has no function name in it.
        ASSERT_FALSE(name.empty()) << kind;
        for (const std::string& definition : {", " + name + ")", "HOST_FUNC(" + name + ")"})
            EXPECT_EQ(standins.find(definition), std::string::npos) << name << " is still a stand-in";
    }
}

// The patrol objects and the obstacle get their arguments, the fifth from
// the stack.
TEST_F(SceneTaskTest, CourseOneSpawnsPatrolsAndObstacleWithTheirPoints) {
    rdram.w16(race::course_id, 1);
    call(initRaceCourseSceneTasks);
    // One row per patrol task: the words at 0x24, 0x2C, 0x30 and 0x38 and the halfword at 0x3C.
    // The words between them, at 0x28 and 0x34, are not compared.
    std::vector<std::vector<uint32_t>> patrols;
    GameAddr obstacle = 0;
    for (GameAddr t = rdram.r32(callback_tasks::list_head, callback_tasks::task::next); t != 0;
         t = rdram.r32(t, callback_tasks::task::next)) {
        uint32_t f = rdram.r32(t, callback_tasks::task::function);
        if (f == race::entry::initPatrolCourseObject) {
            patrols.push_back({rdram.r32(t + 0x24), rdram.r32(t + 0x2C), rdram.r32(t + 0x30), rdram.r32(t + 0x38),
                               rdram.r16(t + 0x3C)});
        }
        if (f == race::entry::initRaceUiThrownTrailObstacle) obstacle = t;
    }
    ASSERT_EQ(patrols.size(), 9u);
    // All patrols share priority 100, so the list keeps their creation order and an index here is
    // the order of spawning. The first, the sixth and the last are checked.
    EXPECT_EQ(patrols[0], (std::vector<uint32_t>{0xF682AF46, 0xEB74F202, 0xF82BAF46, 0xEA17F202, 0x17}));
    EXPECT_EQ(patrols[5], (std::vector<uint32_t>{0xF25E41BF, 0xE5FB38EE, 0xF3169B57, 0xE56EEC94, 0x17}));
    EXPECT_EQ(patrols[8], (std::vector<uint32_t>{0xF6BEB9D1, 0xEA69C4DE, 0xF6F1B095, 0xEBF8B05E, 0x17}));
    ASSERT_NE(obstacle, 0u);
    EXPECT_EQ(rdram.r32(obstacle + 0x18), 0x2290CDA1u);
    EXPECT_EQ(rdram.r32(obstacle + 0x20), 0xC5F82815u);
    // The sum is 0x12F0 and the mask keeps its low 12 bits, so the stored value must be 0x2F0.
    EXPECT_EQ(rdram.r16(obstacle + 0x26), (0xAF0 + 0x800) & 0xFFF);
    EXPECT_EQ(rdram.r16(obstacle + 0x24), 0x59);
}

// Addresses the code hands out as function words match the registered ones.
TEST(RaceAddresses, StoredFunctionAddressesAreRegistered) {
    const std::map<std::string, GameAddr> address = testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST);
    // Stops with the manifest's path in the message; the at() calls below would otherwise throw on
    // an empty map.
    ASSERT_FALSE(address.empty()) << DRIMZEL_GAME_MANIFEST;
    EXPECT_EQ(address.at("initRaceItemTextureEffects"), race::entry::initRaceItemTextureEffects);
    EXPECT_EQ(address.at("initPatrolCourseObject"), race::entry::initPatrolCourseObject);
    EXPECT_EQ(address.at("initRaceUiThrownTrailObstacle"), race::entry::initRaceUiThrownTrailObstacle);
    EXPECT_EQ(address.at("drawMainMenuSceneModel"), scene_model::draw_address);
    EXPECT_EQ(address.at("drawTexturedMainMenuSceneModel"), scene_model::draw_textured_address);
    // This pass checks only that some manifest name has each kind's address, not which one. The
    // pairing of name and address is checked for the five functions above.
    for (auto& [name, k] : kinds) {
        bool found = false;
        for (auto& [n, a] : address) found |= a == k.entry;
        EXPECT_TRUE(found) << name;
    }
}

} // namespace
