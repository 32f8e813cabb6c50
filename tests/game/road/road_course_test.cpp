// The road cartridge's course and characters through the game's own
// loaders and course queries: course 0 and four racers' characters load
// into every slot without a warning, and the surface the racers stand on
// is the straight downhill run the kit describes (each surface found at its
// centre, the ground there on the course's plane, the next-surface links
// leading from the start to the end, the spawn transforms on the course
// line, the finish line's lane point on the finish surface); the racers'
// tables of code addresses hold, at each index, the game address the
// build's manifest gives the entry's function, and each resolves to it.
#include <gtest/gtest.h>

#include <string>

#include "drimzel/log.hpp"
#include "game/courses/course_surface.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/attract_demos.hpp"
#include "game/menus/mode_preview.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/overlays.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/game_test.hpp"
#include "testkit/road_course.hpp"
#include "testkit/road_racers.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace cs = drimzel::courses;
namespace slot = drimzel::race::slot;
using rp = drimzel::racers::race_player;

// Course positions of the run, from its geometry: row r's line is at
// z = -length * r, its ground at y = -drop * r (asset units << 17).
constexpr int32_t unit = 1 << 17;
int32_t centre_z(int32_t surface) {
    return -testkit::road_row_length * unit * surface - testkit::road_row_length * unit / 2;
}
int32_t plane_y(int32_t z) { return (int32_t)((int64_t)z * testkit::road_row_drop / testkit::road_row_length); }

class RoadCourseTest : public testkit::FrameDriverTest {
protected:
    RoadCourseTest() { use_game_sections(); }

    // The race's loads on the road's cartridge: course 0, racers 0..3 on
    // characters 0..3.
    void load(FrameDriver& d) {
        d.boot(testkit::road_rom());
        recomp::set(rdram.get(), drimzel::race::course_id, (int16_t)0);
        for (uint32_t i = 0; i < 4; i++) {
            const GameAddr r = drimzel::racers::racer_address(i);
            rdram.w8(r, rp::is_active, 1);
            rdram.w8(r, rp::character_index, (uint8_t)i);
        }
        d.call(loadRaceCourseAssets);
        d.call(loadRaceCharacterAssets);
    }
    int16_t handle(int32_t s) const { return rdram.s16(drimzel::assets::slot_address(s)); }
};

TEST_F(RoadCourseTest, EveryRaceSlotLoadsWithoutAWarning) {
    drimzel::log::Capture log;
    ASSERT_TRUE(drive([&](FrameDriver& d) { load(d); }));
    const int32_t filled[] = {slot::course_raw,    slot::course_model, slot::common_raw,     slot::common_a,
                              slot::character_raw, slot::character_a,  slot::course_surface, slot::common_b,
                              slot::course_extra,  slot::character_b,  slot::replay_input};
    for (int32_t s : filled) EXPECT_GE(handle(s), 0) << "slot " << s;
    for (int32_t i = 0; i < 4; i++) {
        for (int32_t s : {slot::racer_raw, slot::racer_a, slot::racer_motion})
            EXPECT_GE(handle(s + i), 0) << "slot " << s + i;
    }
    for (const auto& line : log.lines()) EXPECT_LT(line.level, drimzel::log::Level::Warning) << line.text;
}

// The races that play by themselves, as their flows read them from the
// game's data: the main menu's five demo races (course 0, four characters
// the cartridge holds) and the mode preview's race of every mode (course 0,
// a run of some frames); each one's data block loads into its slot without
// a warning.
TEST_F(RoadCourseTest, EveryDemoAndModePreviewRaceLoadsItsDataWithoutAWarning) {
    namespace dm = drimzel::menus::demos;
    namespace pr = drimzel::menus::preview;
    drimzel::log::Capture log;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.boot(testkit::road_rom());
        const auto load = [&](uint32_t start, uint32_t end, int32_t slot, const std::string& what) {
            d.call(loadCompressedRomAsset, start, end, slot);
            EXPECT_GE(handle(slot), 0) << what;
        };
        for (uint32_t n = 0; n < dm::demo_races; n++) {
            const GameAddr entry = dm::demo_race_address(n);
            const std::string what = "demo race " + std::to_string(n);
            EXPECT_EQ(rdram.r8(entry, dm::demo_race::course), 0) << what;
            for (uint32_t i = 0; i < 4; i++)
                EXPECT_LT(rdram.r8(entry, dm::demo_race::characters[i]), drimzel::race::character_count) << what;
            load(rdram.r32(entry, dm::demo_race::data_start), rdram.r32(entry, dm::demo_race::data_end), dm::data_slot,
                 what);
        }
        for (uint32_t c = pr::first_cell; c < pr::back_cell; c++) {
            const GameAddr entry = pr::preview_entry_address(c);
            const std::string what = "mode preview " + std::to_string(c);
            EXPECT_EQ(rdram.r8(entry, pr::preview_entry::course), 0) << what;
            EXPECT_GT(rdram.r16(pr::run_lengths + 2 * c), 0) << what;
            load(rdram.r32(entry, pr::preview_entry::data_start), rdram.r32(entry, pr::preview_entry::data_end),
                 pr::data_slot, what);
        }
    }));
    for (const auto& line : log.lines()) EXPECT_LT(line.level, drimzel::log::Level::Warning) << line.text;
}

TEST_F(RoadCourseTest, TheSurfaceIsAStraightDownhillRunToTheFinish) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        load(d);
        const cs::SurfaceCounts counts = cs::surface_counts();
        EXPECT_EQ(counts.surfaces, testkit::road_course_rows);
        EXPECT_EQ(counts.vertices, 3 * (testkit::road_course_rows + 1));
        EXPECT_EQ(counts.triangles, 2 * testkit::road_course_rows);
        const int32_t edge = testkit::road_course_width / 2 * unit;
        for (int32_t s = 0; s < (int32_t)testkit::road_course_rows; s++) {
            SCOPED_TRACE(s);
            const int32_t z = centre_z(s);
            // The search and the walk from the start find it, at the line
            // and near both walls.
            for (int32_t x : {0, -edge + unit, edge - unit}) {
                EXPECT_EQ(d.call(findRaceCourseSurfaceAtPoint, x, z), s);
                EXPECT_EQ(d.call(findRaceCourseSurfaceFromHint, (int16_t)0, x, z), s);
                EXPECT_EQ(d.call(getRaceCourseSurfaceHeight, (int16_t)s, x, z), plane_y(z));
            }
            // Its spawn transform: the course line's row, the racers' start
            // heading (heading 0 rides toward -z).
            const GameAddr out = 0x80700000u; // free memory past the heap
            d.call(getRaceCourseSurfaceSpawnTransform, (int16_t)s, out, out + 4, out + 8, out + 12);
            EXPECT_EQ(rdram.s32(out), 0);
            EXPECT_EQ(rdram.s32(out + 4), plane_y(centre_z(s) + testkit::road_row_length * unit / 2));
            EXPECT_EQ(rdram.s32(out + 8), centre_z(s) + testkit::road_row_length * unit / 2);
            EXPECT_EQ(rdram.s16(out + 12), 0);
            // The computers' steering target lies further down the run
            // (192.0 on), on their lane's line; the finish line's surface
            // aims at the course's own target.
            d.call(getRaceCourseTargetPositionAhead, (int16_t)s, 0, z, out, out + 4, 0, 0);
            if (s != testkit::road_finish_surface) {
                EXPECT_EQ(rdram.s32(out + 4), z - 192 * 65536) << "the target lies behind the racer";
            }
            EXPECT_EQ(d.call(getRaceCourseNextSurface, (int16_t)s),
                      s + 1 < (int32_t)testkit::road_course_rows ? s + 1 : -1);
        }
        // The finish line's lane point lies on the finish surface.
        const GameAddr info = cs::course_race_info_address(0);
        EXPECT_EQ(rdram.s16(info, cs::race_course_info::fixed_point_surface), testkit::road_finish_surface);
        EXPECT_EQ(d.call(findRaceCourseSurfaceAtPoint, rdram.s32(info, cs::race_course_info::fixed_progress_x),
                         rdram.s32(info, cs::race_course_info::fixed_progress_z)),
                  testkit::road_finish_surface);
    }));
}

TEST_F(RoadCourseTest, TheRacersTablesHoldTheGameAddressOfEachFunction) {
    const auto manifest = testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST);
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.boot(testkit::road_rom());
        for (const testkit::RacerCodeTable& t : testkit::road_racer_code_tables()) {
            SCOPED_TRACE(t.name);
            ASSERT_EQ(t.entries.size(), t.count);
            for (uint32_t i = 0; i < t.count; i++) {
                const testkit::RacerFunction& f = t.entries[i];
                SCOPED_TRACE(i);
                const auto it = manifest.find(std::string(f.name));
                ASSERT_NE(it, manifest.end()) << f.name;
                EXPECT_EQ(f.address, it->second) << f.name;
                EXPECT_EQ(rdram.r32(t.address + 4 * i), f.address);
                const char* name = recomp::overlays::function_name(recomp::overlays::find_function((int32_t)f.address));
                EXPECT_EQ(name == nullptr ? std::string("(none)") : std::string(name), f.name);
            }
        }
    }));
}

} // namespace
