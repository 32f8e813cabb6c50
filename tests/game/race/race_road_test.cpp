// The race scene on whole game frames of the frame driver, from the road's
// cartridge: the real countdown, start overlay, HUD, cameras and display-list
// build, with scripted racers and a flat ground. A time trial runs from the
// set-up through the countdown into gameplay, finishes and waits 60 frames
// before the results; a four-player race opens into four viewports.
#include <algorithm>
#include <string>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/session.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/race.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace race = drimzel::race;
namespace rv = drimzel::race::vram;

class RaceRoadTest : public testkit::FrameDriverTest {
protected:
    RaceRoadTest() { ground.install(); }
    GameAddr state(FrameDriver& d) { return d.group(race::group::router).value_or(testkit::GroupTask{}).state; }
    void enter(FrameDriver& d, uint8_t players, uint8_t mode) { testkit::start_road_race(d, 2, players, mode); }

    testkit::race::ScriptedRacers racers{rdram};
    testkit::race::FakeGround ground = testkit::race::FakeGround::flat(0);
};

TEST_F(RaceRoadTest, TimeTrialFromSetUpToTheResults) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        enter(d, 1, race::mode_time_trial);
        ASSERT_TRUE(d.run_until([&] { return state(d) == rv::startRaceGameplayFlow; }, 3));
        ASSERT_TRUE(d.run_until([&] { return state(d) == rv::updateRaceGameplayFlow; }, 300));
        const std::vector<testkit::SoundRequest> sounds = d.sounds();
        EXPECT_NE(std::find(sounds.begin(), sounds.end(), testkit::SoundRequest{75, 90}), sounds.end());
        EXPECT_NE(std::find(sounds.begin(), sounds.end(), testkit::SoundRequest{76, 90}), sounds.end());
        EXPECT_EQ(recomp::get(rdram, race::flow_result_word) & race::flow_countdown, 0u);
        EXPECT_EQ(recomp::get(rdram, drimzel::frame::menu_fade_alpha), 0);

        // Racer 0 finishes in the 30th frame of gameplay.
        const int start = racers.frames();
        racers.finish_after(0, start + 30);
        int n = 0;
        while (state(d) == rv::updateRaceGameplayFlow && n < 100) {
            d.run();
            n++;
        }
        EXPECT_EQ(n, 30);
        ASSERT_EQ(state(d), rv::waitRaceFinishResultsFlow);
        EXPECT_TRUE(d.run_until([&] { return state(d) == rv::prepareRaceResultsFlow; }, 100));
        EXPECT_EQ(racers.frames(), start + 30 + 60);
        EXPECT_FALSE(d.display_list().empty());
    }));
}

// The race opening ends in four viewports, and the frames after it build
// all four.
TEST_F(RaceRoadTest, FourPlayerRaceOpensIntoFourViewports) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        enter(d, 4, race::mode_race);
        ASSERT_TRUE(d.run_until([&] { return state(d) == rv::startRaceGameplayFlow; }, 200));
        EXPECT_EQ(d.frames_run(), 1 + 61 + 62);
        for (uint32_t n = 0; n < 4; n++)
            EXPECT_EQ(recomp::get(rdram, race::viewport_address(n), race::game_viewport::on_screen), 1) << n;
        EXPECT_EQ(recomp::get(rdram, drimzel::frame::render_skip_frames), 1);
        d.run(2);
        const std::vector<std::string>& list = d.display_list();
        EXPECT_EQ(
            std::count_if(list.begin(), list.end(), [](const std::string& c) { return c.starts_with("SCISSOR"); }) >= 4,
            true);
    }));
}

} // namespace
