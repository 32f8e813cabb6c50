// Every course and every character of the road's cartridge through the
// game's own loaders, course scene tasks and racers: a one-player race on
// each course id a race offers (all but 7, the trick attack's), and the
// three challenges on the courses the race type select offers them on, the
// player on a character of his own (course c, character c % 6, so the
// hidden character 5 races too), ridden with A held and the stick forward
// from the countdown until the player crosses his course's finish line.
// Each course's surface is the run its description gives, each challenge
// ends as its planted times make it (the target time beaten, the score and
// trick attacks' limits run out before the finish), and nothing along the
// way logs a warning.
#include <gtest/gtest.h>

#include <string>

#include "drimzel/log.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/courses/course_surface.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_draw.hpp"
#include "game/racers/racer_update.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/road_course.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace race = drimzel::race;
namespace cs = drimzel::courses;
using rp = drimzel::racers::race_player;

struct Race {
    const char* name;
    uint32_t course;
    uint8_t mode, race_type;
    bool time_over = false; // a challenge's `challengeTimeOver` as the player passes the finish
};
const Race races[] = {
    {"Course0", 0, race::mode_race, 0},
    {"Course1", 1, race::mode_race, 0},
    {"Course2", 2, race::mode_race, 0},
    {"Course3", 3, race::mode_race, 0},
    {"Course4", 4, race::mode_race, 0},
    {"Course5", 5, race::mode_race, 0},
    {"Course6", 6, race::mode_race, 0},
    {"Course8", 8, race::mode_race, 0},
    {"Course9", 9, race::mode_race, 0},
    {"TargetTimeCourse1", 1, race::mode_challenge, 0},
    {"ScoreAttackCourse9", 9, race::mode_challenge, 1, true},
    {"TrickAttackCourse7", 7, race::mode_challenge, 2, true},
};

void PrintTo(const Race& race, std::ostream* os) { *os << race.name; }

class RoadCoursesTest : public testkit::FrameDriverTest, public testing::WithParamInterface<Race> {
protected:
    RoadCoursesTest() { use_game_sections(); }
};

TEST_P(RoadCoursesTest, ThePlayerRidesTheCourseToItsFinishWithoutAWarning) {
    const testkit::RoadCourse& course = testkit::road_courses()[GetParam().course];
    const uint8_t character = (uint8_t)(course.id % race::character_count);
    drimzel::log::Capture log;
    bool finished = false;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        // No audio thread: the race's stop of the sound effects has nothing
        // to wait on.
        testkit::fake(stopSoundEffects, [](uint8_t*, recomp_context*) {});
        d.boot(testkit::road_rom());
        d.call(loadCompressedRomAsset, race::startup_asset_start, race::startup_asset_end, race::startup_asset_slot);
        recomp::set(rdram.get(), race::course_id, (int16_t)course.id);
        recomp::set(rdram.get(), race::player_count, (uint8_t)1);
        recomp::set(rdram.get(), race::game_mode, GetParam().mode);
        recomp::set(rdram.get(), race::race_type, GetParam().race_type);
        rdram.w8(drimzel::racers::racer_address(0), rp::menu_choices[0], character);
        d.set_pads([](uint32_t, int) { return (uint16_t)drimzel::racers::input::button_a; });
        d.set_sticks([](uint32_t, int) { return std::pair<float, float>{0.0f, 1.0f}; });
        d.start_flow(race::group::router, race::vram::initRaceSceneFlow);
        const GameAddr player = drimzel::racers::racer_address(0);
        ASSERT_TRUE(d.run_until([&] { return rdram.s16(player, rp::surface_index) > 0; }, 2000))
            << "the player never left the start";
        EXPECT_EQ(rdram.r8(player, rp::character_index), character);
        const cs::SurfaceCounts counts = cs::surface_counts();
        EXPECT_EQ(counts.surfaces, course.rows);
        EXPECT_EQ(rdram.s16(cs::course_race_info_address(course.id), cs::race_course_info::fixed_point_surface),
                  course.finish_surface);
        // Every racer rides a board of the board tables (the computers'
        // boards are the cartridge's by character, the hidden character's
        // too).
        for (uint32_t i = 0; i < drimzel::racers::racer_count; i++) {
            const GameAddr r = drimzel::racers::racer_address(i);
            if (rdram.r8(r, rp::is_active) == 0) continue;
            EXPECT_LT(rdram.r8(r, rp::board_index), drimzel::racers::draw::board_count)
                << "racer " << i << ", character " << (int)rdram.r8(r, rp::character_index);
        }
        finished = d.run_until([&] { return rdram.s16(player, rp::surface_index) > course.finish_surface; }, 4000);
        if (GetParam().mode == race::mode_challenge) {
            const testkit::RoadRaceTime target = testkit::road_target_time(course);
            EXPECT_EQ(rdram.r8(race::challenge_time_over), GetParam().time_over ? 1 : 0)
                << "the race clock at " << std::hex << rdram.r32(race::race_elapsed_time) << std::dec << ", the target "
                << (int)target.minutes << ":" << (int)target.seconds << "." << (int)target.hundredths;
        }
    }));
    EXPECT_TRUE(finished) << "the player never passed the finish surface " << course.finish_surface;
    for (const auto& line : log.lines()) EXPECT_LT(line.level, drimzel::log::Level::Warning) << line.text;
}

INSTANTIATE_TEST_SUITE_P(EveryCourse, RoadCoursesTest, testing::ValuesIn(races),
                         [](const testing::TestParamInfo<Race>& info) { return std::string(info.param.name); });

} // namespace
