// The training course on the road cartridge with the game's own flow,
// course loaders, racers and lesson widgets: a lesson's dialog read with A,
// the lesson ridden with the stick forward and pushed on with A on each
// surface the racer reaches, until racer 0 stands on the lesson's goal,
// where the lesson end menu opens. Every lesson's goal is a surface of its
// course.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "game/audio/sound_manager.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/training_course.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/road_course.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace race = drimzel::race;
namespace tc = drimzel::menus::training;
using rp = drimzel::racers::race_player;

class TrainingRoadTest : public testkit::FrameDriverTest, public testing::WithParamInterface<uint8_t> {
protected:
    TrainingRoadTest() { use_game_sections(); }
};

TEST(TrainingCourseData, EveryLessonsGoalIsASurfaceOfItsCourse) {
    for (uint32_t lesson = 1; lesson <= tc::last_lesson; lesson++) {
        const testkit::RoadCourse& course = testkit::road_courses()[lesson <= 6 ? 0 : 9];
        EXPECT_LT(tc::goal_of(lesson), (int32_t)course.rows) << "lesson " << lesson << " on course " << course.id;
    }
}

// Lesson 1 on course 0 from the flow's start; lesson 9 on course 9 from the
// set-up of the next lesson with the lesson number at 9.
TEST_P(TrainingRoadTest, TheLessonEndsAtItsGoal) {
    const uint8_t lesson = GetParam();
    std::string trace;
    // The lesson runs from `ride_from` on; A is pressed for two frames on
    // the frame a new surface is reached and five frames later, up to the
    // surface before the goal.
    std::atomic<bool> riding = false;
    std::atomic<int> tap_at = -100, surface = 0;
    const int16_t goal = (int16_t)tc::goal_of(lesson);
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        testkit::fake(stopSoundEffects, [](uint8_t*, recomp_context*) {});
        d.boot(testkit::road_rom());
        d.call(loadCompressedRomAsset, race::startup_asset_start, race::startup_asset_end, race::startup_asset_slot);
        d.set_pads([&](uint32_t port, int frame) {
            const int k = frame - tap_at;
            const bool push = riding ? surface < goal - 1 && (k == 0 || k == 1 || k == 5 || k == 6) : frame % 8 == 0;
            return (uint16_t)(port == 0 && push ? drimzel::racers::input::button_a : 0);
        });
        d.set_sticks([](uint32_t, int) { return std::pair<float, float>{0.0f, 1.0f}; });
        if (lesson == 1) {
            d.start_flow(race::group::sub_flow, tc::vram::startTrainingCourseFlow);
        } else {
            recomp::set(rdram.get(), tc::lesson, lesson);
            d.start_flow(race::group::sub_flow, tc::vram::queueTrainingCourseRaceInit);
        }
        const GameAddr player = drimzel::racers::racer_address(0);
        const bool ended = d.run_until(
            [&] {
                const auto t = d.group(race::group::sub_flow);
                if (t && t->state == tc::vram::runTrainingCourseUntilLessonEnd) riding = true;
                const int16_t s = rdram.s16(player, rp::surface_index);
                if (riding && s != surface) {
                    tap_at = d.frames_run();
                    surface = s;
                    trace += " " + std::to_string(s) + "@" + std::to_string(d.frames_run());
                }
                return t && t->state == tc::vram::waitForTrainingCourseLessonEndMenuSelection;
            },
            3000);
        ASSERT_TRUE(ended) << "racer 0's surfaces:" << trace;
        EXPECT_EQ(rdram.s16(player, rp::surface_index), goal);
        EXPECT_EQ(rdram.r8(tc::lesson.address()), lesson);
    }));
}

INSTANTIATE_TEST_SUITE_P(OnEachCourse, TrainingRoadTest, testing::Values(uint8_t{1}, uint8_t{9}),
                         [](const testing::TestParamInfo<uint8_t>& info) {
                             return "Lesson" + std::to_string(info.param);
                         });

} // namespace
