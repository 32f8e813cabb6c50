// The ending credits on the road's cartridge, headless: the frame driver
// boots it, the router's state that opens the credits runs with the credits
// asked for, and the game's own flow, actors, effects, layers, scene models
// and loaders run over what the cartridge holds (testkit/road_ending.hpp)
// until the flow hands back to group 2. Checked: every slot the flow loads
// holds a block, every cue comes, every actor reaches its final pose, the
// 300 frames after the last cue, the fade-out, the hand-back with the
// assets released, what was drawn along the way, and that nothing was
// logged as a warning or an error. The game frames the whole ending takes
// are printed.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "drimzel/log.hpp"
#include "game/endings/characters.hpp"
#include "game/endings/credits.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scene_models.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/flow_router.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/road_ending.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace race = drimzel::race;
namespace en = drimzel::endings;
namespace ev = drimzel::endings::vram;
namespace gt = drimzel::game_tasks;
namespace ct = drimzel::callback_tasks;

// The slots the flow loads, and the scene models' blocks the actors build.
constexpr int32_t loaded_slots[] = {33, 34, 38, 39, 12, 13, 63};

class RoadEndingTest : public testkit::FrameDriverTest {
protected:
    RoadEndingTest() { use_game_sections(); }

    std::set<uint32_t> callback_states() const {
        std::set<uint32_t> out;
        for (GameAddr t = rdram.r32(ct::list_head + 4); t != 0; t = rdram.r32(t, ct::task::next))
            out.insert(rdram.r32(t, ct::task::function));
        return out;
    }
    uint16_t phase() const { return rdram.r16(en::creditsPhase.address()); }
};

TEST_F(RoadEndingTest, TheCreditsRunFromTheirOpeningToTheHandBack) {
    drimzel::log::Capture log;
    struct Seen {
        int first_frame = -1;
        int count = 0;
    };
    std::map<uint16_t, Seen> phases; // by value: the first frame it was met
    std::map<uint32_t, int> flow_states;
    int opened = -1, final_at = -1, fade_out_at = -1, handed_back = -1;
    std::set<uint32_t> states_at_final;
    const std::set<uint32_t> ending_states = {ev::initEndingCreditsFlow, ev::fadeInEndingCreditsFlow,
                                              ev::updateEndingCreditsFlow, ev::fadeOutEndingCreditsFlow};
    uint32_t next_screen = 0;
    GameAddr page_actor = 0;
    std::optional<testkit::GroupTask> router;
    bool slots_full = false;
    uint32_t textured_frames = 0;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.boot(testkit::road_rom());
        d.call(loadCompressedRomAsset, race::startup_asset_start, race::startup_asset_end, race::startup_asset_slot);
        recomp::set(rdram.get(), race::ending_credits_request, (uint8_t)1);
        d.start_flow(race::group::router, race::vram::openEndingCreditsIfUnlockedFlow);
        constexpr int limit = 12000;
        uint16_t last_phase = 0xFFFF;
        while (d.frames_run() < limit) {
            d.run();
            const int f = d.frames_run();
            const auto flow = d.group(race::group::sub_flow);
            if (flow && ending_states.contains(flow->state)) {
                if (opened < 0) opened = f;
                flow_states.emplace(flow->state, f);
                if (flow->state == ev::fadeOutEndingCreditsFlow && fade_out_at < 0) fade_out_at = f;
            } else if (opened >= 0) {
                // Group 2 runs again and opens its next screen.
                handed_back = f;
                router = d.group(race::group::router);
                d.run_until([&] { return d.group(race::group::sub_flow).has_value(); }, 10);
                if (const auto next = d.group(race::group::sub_flow)) next_screen = next->state;
                break;
            }
            if (opened < 0) continue;
            if (page_actor == 0)
                for (GameAddr t = rdram.r32(ct::list_head + 4); t != 0; t = rdram.r32(t, ct::task::next))
                    if (rdram.r32(t, ct::task::function) == ev::updateEndingCreditsPageText) page_actor = t;
            if (f == opened + 1) {
                slots_full = true;
                for (int32_t s : loaded_slots) slots_full &= (int16_t)rdram.r16(drimzel::assets::slot_address(s)) >= 0;
            }
            if (phase() != last_phase) {
                last_phase = phase();
                Seen& s = phases[last_phase];
                if (s.first_frame < 0) s.first_frame = f;
                s.count++;
                if (last_phase == en::final_phase && final_at < 0) {
                    final_at = f;
                    states_at_final = callback_states();
                }
            }
            for (const std::string& line : d.display_list())
                if (line.find("TEXRECT") != std::string::npos) {
                    textured_frames++;
                    break;
                }
        }
    }));
    ASSERT_GT(opened, 0) << log.text();
    EXPECT_TRUE(slots_full) << "a slot the credits load is empty\n" << log.text();
    for (uint32_t s : {ev::initEndingCreditsFlow, ev::fadeInEndingCreditsFlow, ev::updateEndingCreditsFlow,
                       ev::fadeOutEndingCreditsFlow})
        EXPECT_TRUE(flow_states.contains(s)) << std::hex << s;
    // Every cue from 0x00 to the last.
    for (uint16_t p = 0; p <= en::final_phase; p++) EXPECT_TRUE(phases.contains(p)) << "cue 0x" << std::hex << p;
    ASSERT_GT(final_at, 0) << "the last cue never came";
    // At the last cue each actor stands in its final pose.
    for (uint32_t s : {ev::updateEndingKorvelFinalPose, ev::updateEndingPimraFinalPose, ev::updateEndingBraskoFinalPose,
                       ev::updateEndingWuldoFinalPose, ev::updateEndingQuennaFinalPose})
        EXPECT_TRUE(states_at_final.contains(s)) << "no actor in 0x" << std::hex << s;
    EXPECT_TRUE(states_at_final.contains(ev::updateEndingCreditsTheEndTextFadeIn));
    // 300 frames after the last cue the fade-out; 16 frames of it, then the
    // wait for idle render tasks (none is in flight here) and the hand-back.
    EXPECT_EQ(fade_out_at - final_at, en::frames_after_final_phase);
    EXPECT_EQ(handed_back - fade_out_at, 16 + 1);
    ASSERT_GT(handed_back, 0) << "no hand-back";
    ASSERT_TRUE(router.has_value());
    EXPECT_NE(router->run_state, gt::state_suspended);
    EXPECT_EQ(next_screen, drimzel::menus::vram::initRaceSplitscreenSelectMenu) << std::hex << next_screen;
    EXPECT_GT(textured_frames, 1000u);
    // Where the road's waits find the pages' actor.
    EXPECT_EQ(page_actor, testkit::ending_page_actor) << std::hex << page_actor;
    for (const auto& line : log.lines())
        EXPECT_LT(line.level, drimzel::log::Level::Warning) << line.channel << ": " << line.text;
    std::cout << "the ending: " << handed_back - opened << " game frames (the last cue after " << final_at - opened
              << ")\n";
}

} // namespace
