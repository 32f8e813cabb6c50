// The laps of a race on the road's cartridge: a one-player race of three
// laps on each course a race offers, the player holding the stick forward
// (and no button: riding on the ground, ahead of the computers) from the
// countdown on, with the game's own course scene tasks, racers and ramp
// rides. Each lap but the last ends in the ramp ride, which starts only
// within 24 units of the course's alignment point; the lift exit sets the
// player down for the next lap, and from there his straight ride must bring
// him back within that reach. From the third lap on every lap starts where
// the second did, so three laps stand for any lap count.
#include <gtest/gtest.h>

#include <string>

#include "game/audio/sound_manager.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "road_race.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/road_course.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace race = drimzel::race;
using rp = drimzel::racers::race_player;
namespace flag = drimzel::racers::state_flag;

constexpr uint16_t laps = 3;
// A lap takes the player well under 2,000 frames on every course, the ride
// that ends it some 260 more.
constexpr int lap_frames = 2500;

class RoadLapsTest : public testkit::FrameDriverTest, public testing::WithParamInterface<uint32_t> {
protected:
    RoadLapsTest() { use_game_sections(); }
};

TEST_P(RoadLapsTest, ThePlayerRidingStraightFinishesAThreeLapRace) {
    const testkit::RoadCourse& course = testkit::road_courses()[GetParam()];
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        testkit::fake(stopSoundEffects, [](uint8_t*, recomp_context*) {});
        road_race::start(d, (int16_t)course.id, race::mode_race, 0);
        // No button held: the player stays on the ground.
        d.set_pads([](uint32_t, int) { return (uint16_t)0; });
        // The lap count as the lap settings screen leaves it.
        recomp::set(rdram.get(), race::lap_count, laps);
        const GameAddr player = drimzel::racers::racer_address(0);
        const auto lap = [&] { return (int8_t)rdram.r8(player, rp::lap_count); };
        for (int8_t done = 1; done < (int8_t)laps; done++)
            ASSERT_TRUE(d.run_until([&] { return lap() == done; }, lap_frames))
                << "lap " << (int)done << " never ended: the player at x "
                << rdram.s32(player, rp::position[0]) / 65536.0 << ", z "
                << rdram.s32(player, rp::position[2]) / 65536.0 << " on surface "
                << rdram.s16(player, rp::surface_index);
        ASSERT_TRUE(d.run_until([&] { return (rdram.r32(player, rp::state_flags) & flag::finished) != 0; }, lap_frames))
            << "the last lap never ended: the player on surface " << rdram.s16(player, rp::surface_index);
        EXPECT_EQ(lap(), (int8_t)(laps - 1));
    }));
}

// Every course a race offers (7 is the trick attack's only).
INSTANTIATE_TEST_SUITE_P(EveryRaceCourse, RoadLapsTest, testing::Values(0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "Course" + std::to_string(info.param);
                         });

} // namespace
