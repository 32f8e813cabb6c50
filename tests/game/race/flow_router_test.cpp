// The flow router and the boot flow on whole game frames (the test kit's
// frame driver) through the stand-in sub-flows, each wrapped so that it
// leaves the outcome a case asks for: the routing table, the pass award
// with and without the credits request, the way out to the main menu, and
// the boot flow's countdown, motor initialisation and start-up screens.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/endings/credits.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/main_menu.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "testkit/frame_driver.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
using testkit::GroupTask;
using testkit::road_rom;
namespace race = drimzel::race;
namespace rv = drimzel::race::vram;
namespace mv = drimzel::menus::vram;
namespace mm = drimzel::menus::main_menu::vram;
namespace gt = drimzel::game_tasks;
namespace group = drimzel::race::group;

// The sub-flows the router and the boot flow open.
const GameAddr sub_flows[] = {mv::initRaceSetupMenu,
                              mv::initCharacterSelectMenu,
                              mv::initRaceSplitscreenSelectMenu,
                              mv::initCharacterSelectCourseMenuFromRace,
                              mv::initCharacterSelectCourseMenuFromPlayerSelect,
                              mv::initMultiplayerCourseSelectMenu,
                              mv::initRaceTypeSelectMenu,
                              mv::initControllerPakRaceRecordSaveFlow,
                              mv::initCourseSelectMenu,
                              mv::initControllerPakContinuePromptFlow,
                              mv::initControllerPakFileDeleteFlow,
                              mv::initControllerPakReplaySaveMessageFlow,
                              mv::initPassAwardCelebration,
                              drimzel::endings::vram::initEndingCreditsFlow};

// What the wrapped sub-flows did: the entries in the order they ran, and
// the outcome each leaves (0, as the stand-ins do, unless a case says).
std::vector<GameAddr> g_opened;
std::map<GameAddr, uint32_t> g_outcomes;
std::vector<uint32_t> g_motor_ports;

void requestRumbleMotorInitLogged(uint8_t* rdram, recomp_context* ctx) {
    g_motor_ports.push_back((uint32_t)ctx->r4 & 0xFFFF);
    requestRumbleMotorInit(rdram, ctx); // the real request, answered by the controller thread
}

class FlowRouterTest : public testkit::FrameDriverTest {
protected:
    FlowRouterTest() {
        g_opened.clear();
        g_outcomes.clear();
        g_motor_ports.clear();
        for (const testkit::FlowFunction& f : testkit::flow_functions()) {
            if (std::find(std::begin(sub_flows), std::end(sub_flows), f.address) == std::end(sub_flows)) continue;
            testkit::fake(f.function, [f](uint8_t* rdram, recomp_context* ctx) {
                g_opened.push_back(f.address);
                const bool startup_screen = f.address == mv::initControllerPakFileDeleteFlow ||
                                            f.address == mv::initControllerPakReplaySaveMessageFlow;
                if (f.address == drimzel::endings::vram::initEndingCreditsFlow || f.address == mv::initRaceSetupMenu ||
                    f.address == mv::initCharacterSelectMenu || f.address == mv::initRaceSplitscreenSelectMenu ||
                    f.address == mv::initRaceTypeSelectMenu || f.address == mv::initControllerPakRaceRecordSaveFlow ||
                    f.address == mv::initControllerPakContinuePromptFlow || startup_screen ||
                    f.address == mv::initCharacterSelectCourseMenuFromPlayerSelect ||
                    f.address == mv::initCharacterSelectCourseMenuFromRace || f.address == mv::initCourseSelectMenu ||
                    f.address == mv::initMultiplayerCourseSelectMenu) {
                    // The credits, the race setup, the character select, the split-screen
                    // select, the race type select, the course menu, the shop, the
                    // multiplayer course select and the Controller Pak screens run for many
                    // frames: here they end at once, as a one-frame sub-flow.
                    recomp::set(rdram, race::flow_result_word, 0u);
                    recomp::call(rdram, ctx, resumeGameTask, startup_screen ? group::boot : group::router);
                    recomp::call(rdram, ctx, removeGameTask, group::sub_flow);
                } else {
                    f.function(rdram, ctx); // the stand-in itself: outcome 0, its opener resumed, group 4 removed
                }
                auto it = g_outcomes.find(f.address);
                if (it != g_outcomes.end()) recomp::set(rdram, race::flow_result_word, it->second);
            });
        }
        testkit::fake(requestRumbleMotorInit, requestRumbleMotorInitLogged);
        // The title demo runs for over a thousand frames: here it ends at
        // once, the main menu resumed and group 4 removed.
        testkit::fake(initTitleDemoRaceIntro, [](uint8_t* rdram, recomp_context* ctx) {
            recomp::call(rdram, ctx, resumeGameTask, group::main_menu);
            recomp::call(rdram, ctx, removeGameTask, group::sub_flow);
        });
    }

    // Group 2 alone, created at a state (it runs from the next frame on).
    static void start_router(FrameDriver& d, GameAddr state) { d.start_flow(group::router, state); }

    static GameAddr state_of(FrameDriver& d, uint8_t g) {
        auto t = d.group(g);
        return t ? t->state : 0;
    }
};

std::string name_of(GameAddr a) {
    if (a == 0) return "none";
    for (const testkit::FlowFunction& f : testkit::flow_functions())
        if (f.address == a) return f.name;
    return "unknown";
}

// Every state and entry the flows store sits at the address the build's
// manifest gives it, so a stored address reaches its function.
TEST(FlowFunctions, SitAtTheirManifestAddresses) {
    const std::map<std::string, GameAddr> address = testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST);
    ASSERT_FALSE(address.empty());
    for (const testkit::FlowFunction& f : testkit::flow_functions()) {
        ASSERT_TRUE(address.count(f.name)) << f.name;
        EXPECT_EQ(address.at(f.name), f.address) << f.name;
    }
}

// One row: group 2 starts at a state with a player count, a game mode and
// the outcome its screen leaves (or, for a state that opens nothing, finds).
// In the first frame the state names `next` and opens `opens` as group 4;
// the screen runs in the second frame and `next` in the third, which names
// `then`; `left` is the outcome word afterwards.
struct Route {
    const char* what;
    GameAddr state;
    uint8_t players, mode;
    uint32_t outcome;
    GameAddr opens, next, then;
    uint32_t left;
};

TEST_F(FlowRouterTest, RoutesByOutcomePlayerCountAndGameMode) {
    const Route routes[] = {
        {"setup, one player", rv::openRaceSetupMenuFlow, 1, 0, 0, mv::initRaceSetupMenu,
         rv::routeRaceCharacterSetupFlow, rv::openRaceSplitscreenSelectFlow, 0},
        {"setup, two players", rv::openRaceSetupMenuFlow, 2, 0, 0, mv::initRaceSetupMenu,
         rv::routeRaceCharacterSetupFlow, rv::openPlayerSelectCourseMenuFlow, 0},
        {"character select, four players", rv::openRaceCharacterSelectMenuFlow, 4, 0, 0, mv::initCharacterSelectMenu,
         rv::routeRaceCharacterSetupFlow, rv::openPlayerSelectCourseMenuFlow, 0},
        {"character select, one player", rv::openRaceCharacterSelectMenuFlow, 1, 0, 0, mv::initCharacterSelectMenu,
         rv::routeRaceCharacterSetupFlow, rv::openRaceSplitscreenSelectFlow, 0},
        {"player-select course menu forward", rv::openPlayerSelectCourseMenuFlow, 2, 0, 0,
         mv::initCharacterSelectCourseMenuFromPlayerSelect, rv::handlePlayerSelectCourseMenuFlow,
         rv::openMultiplayerCourseSelectFlow, 0},
        {"player-select course menu back", rv::openPlayerSelectCourseMenuFlow, 2, 0, 1,
         mv::initCharacterSelectCourseMenuFromPlayerSelect, rv::handlePlayerSelectCourseMenuFlow,
         rv::openRaceCharacterSelectMenuFlow, 0},
        {"player-select course menu, any non-zero is back", rv::openPlayerSelectCourseMenuFlow, 3, 0, 2,
         mv::initCharacterSelectCourseMenuFromPlayerSelect, rv::handlePlayerSelectCourseMenuFlow,
         rv::openRaceCharacterSelectMenuFlow, 0},
        {"mode menu back", rv::openRaceSplitscreenSelectFlow, 1, 1, 1, mv::initRaceSplitscreenSelectMenu,
         rv::handleRaceSplitscreenSelectFlow, rv::openRaceCharacterSelectMenuFlow, 0},
        {"mode 0", rv::openRaceSplitscreenSelectFlow, 1, 0, 0, mv::initRaceSplitscreenSelectMenu,
         rv::handleRaceSplitscreenSelectFlow, rv::openMultiplayerCourseSelectFlow, 0},
        {"mode 1", rv::openRaceSplitscreenSelectFlow, 1, 1, 0, mv::initRaceSplitscreenSelectMenu,
         rv::handleRaceSplitscreenSelectFlow, rv::openRaceTypeSelectFlow, 0},
        {"mode 1, outcome 2 is forward", rv::openRaceSplitscreenSelectFlow, 1, 1, 2, mv::initRaceSplitscreenSelectMenu,
         rv::handleRaceSplitscreenSelectFlow, rv::openRaceTypeSelectFlow, 2},
        {"mode 2", rv::openRaceSplitscreenSelectFlow, 1, 2, 0, mv::initRaceSplitscreenSelectMenu,
         rv::handleRaceSplitscreenSelectFlow, rv::openMultiplayerCourseSelectFlow, 0},
        {"mode 3", rv::openRaceSplitscreenSelectFlow, 1, 3, 0, mv::initRaceSplitscreenSelectMenu,
         rv::handleRaceSplitscreenSelectFlow, rv::openSinglePlayerCourseSelectFlow, 0},
        {"mode 4", rv::openRaceSplitscreenSelectFlow, 1, 4, 0, mv::initRaceSplitscreenSelectMenu,
         rv::handleRaceSplitscreenSelectFlow, rv::openRaceRecordSaveOptionsFlow, 0},
        {"race type back", rv::openRaceTypeSelectFlow, 1, 1, 1, mv::initRaceTypeSelectMenu,
         rv::handleRaceTypeSelectFlow, rv::openRaceSplitscreenSelectFlow, 0},
        {"race type forward", rv::openRaceTypeSelectFlow, 1, 1, 0, mv::initRaceTypeSelectMenu,
         rv::handleRaceTypeSelectFlow, rv::openMultiplayerCourseSelectFlow, 0},
        {"course menu from the race, mode 1, back", rv::openRaceCourseMenuFlow, 1, 1, 1,
         mv::initCharacterSelectCourseMenuFromRace, rv::handleRaceTypeSelectFlow, rv::openRaceSplitscreenSelectFlow, 0},
        {"course menu from the race, mode 0, back", rv::openRaceCourseMenuFlow, 1, 0, 1,
         mv::initCharacterSelectCourseMenuFromRace, rv::handleRaceSplitscreenSelectFlow,
         rv::openRaceCharacterSelectMenuFlow, 0},
        {"course menu from the race, mode 2, forward", rv::openRaceCourseMenuFlow, 1, 2, 0,
         mv::initCharacterSelectCourseMenuFromRace, rv::handleRaceSplitscreenSelectFlow,
         rv::openMultiplayerCourseSelectFlow, 0},
        {"mode 3 comes back to the mode menu, the outcome unread", rv::openSinglePlayerCourseSelectFlow, 1, 3, 1,
         mv::initCourseSelectMenu, rv::openRaceSplitscreenSelectFlow, rv::handleRaceSplitscreenSelectFlow, 1},
        {"record save back", rv::openRaceRecordSaveOptionsFlow, 1, 4, 1, mv::initControllerPakRaceRecordSaveFlow,
         rv::handleRaceRecordSaveOptionsFlow, rv::openRaceSplitscreenSelectFlow, 0},
        {"record save forward", rv::openRaceRecordSaveOptionsFlow, 1, 4, 0, mv::initControllerPakRaceRecordSaveFlow,
         rv::handleRaceRecordSaveOptionsFlow, rv::exitRaceFlowToMainMenu, 0},
        {"course select back, one player", rv::openMultiplayerCourseSelectFlow, 1, 0, 1,
         mv::initMultiplayerCourseSelectMenu, rv::handleMultiplayerCourseSelectFlow, rv::openRaceCourseMenuFlow, 0},
        {"course select back, three players", rv::openMultiplayerCourseSelectFlow, 3, 0, 1,
         mv::initMultiplayerCourseSelectMenu, rv::handleMultiplayerCourseSelectFlow, rv::openPlayerSelectCourseMenuFlow,
         0},
        {"course select forward", rv::openMultiplayerCourseSelectFlow, 2, 0, 0, mv::initMultiplayerCourseSelectMenu,
         rv::handleMultiplayerCourseSelectFlow, rv::initRaceRecordSettingsFlow, 0},
        {"continue prompt back", rv::openPostRaceControllerPakContinuePromptFlow, 2, 0, 1,
         mv::initControllerPakContinuePromptFlow, rv::handleControllerPakContinuePromptFlow, rv::exitRaceFlowToMainMenu,
         0},
        {"continue prompt forward", rv::openPostRaceControllerPakContinuePromptFlow, 2, 0, 0,
         mv::initControllerPakContinuePromptFlow, rv::handleControllerPakContinuePromptFlow,
         rv::openRaceCharacterSelectMenuFlow, 0},
        {"pass award", rv::openPassAwardCelebrationFlow, 1, 0, 0, mv::initPassAwardCelebration,
         rv::openEndingCreditsIfUnlockedFlow, rv::openRaceSplitscreenSelectFlow, 0},
    };
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.boot(road_rom());
        for (const Route& r : routes) {
            SCOPED_TRACE(r.what);
            recomp::set(rdram, race::player_count, r.players);
            recomp::set(rdram, race::game_mode, r.mode);
            recomp::set(rdram, race::flow_result_word, 0u);
            g_outcomes = {{r.opens, r.outcome}};
            start_router(d, r.state);

            d.run();
            EXPECT_EQ(name_of(state_of(d, group::router)), name_of(r.next));
            EXPECT_EQ(name_of(state_of(d, group::sub_flow)), name_of(r.opens));
            EXPECT_EQ(d.group(group::router).value_or(GroupTask{}).run_state, gt::state_suspended);

            d.run(2);
            EXPECT_EQ(name_of(state_of(d, group::router)), name_of(r.then));
            EXPECT_EQ(recomp::get(rdram, race::flow_result_word), r.left);
        }
    }));
}

// The route states that open nothing route in their own frame.
TEST_F(FlowRouterTest, CharacterSetupRoutesByPlayerCountAlone) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.boot(road_rom());
        for (uint8_t players : {1, 2, 4}) {
            SCOPED_TRACE(players);
            recomp::set(rdram, race::player_count, players);
            start_router(d, rv::routeRaceCharacterSetupFlow);
            d.run();
            EXPECT_EQ(name_of(state_of(d, group::router)),
                      name_of(players < 2 ? rv::openRaceSplitscreenSelectFlow : rv::openPlayerSelectCourseMenuFlow));
            EXPECT_FALSE(d.group(group::sub_flow));
        }
    }));
}

// Without the credits request the mode menu opens one frame after the pass
// award's screen has closed, and group 2 is never suspended for it; with the
// request the credits open first.
TEST_F(FlowRouterTest, PassAwardOpensTheCreditsOnlyOnRequest) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.boot(road_rom());
        recomp::set(rdram, race::player_count, 1);

        recomp::set(rdram, race::ending_credits_request, 0);
        start_router(d, rv::openPassAwardCelebrationFlow);
        d.run(3); // open, the celebration, the credits state
        EXPECT_EQ(state_of(d, group::router), rv::openRaceSplitscreenSelectFlow);
        EXPECT_FALSE(d.group(group::sub_flow));
        EXPECT_EQ(d.group(group::router).value_or(GroupTask{}).run_state, gt::state_running);
        d.run();
        EXPECT_EQ(state_of(d, group::sub_flow), mv::initRaceSplitscreenSelectMenu);
        EXPECT_EQ(g_opened, (std::vector<GameAddr>{mv::initPassAwardCelebration}));

        g_opened.clear();
        recomp::set(rdram, race::ending_credits_request, 1);
        start_router(d, rv::openPassAwardCelebrationFlow);
        d.run(3);
        EXPECT_EQ(state_of(d, group::sub_flow), drimzel::endings::vram::initEndingCreditsFlow);
        EXPECT_EQ(state_of(d, group::router), rv::openRaceSplitscreenSelectFlow);
        EXPECT_EQ(d.group(group::router).value_or(GroupTask{}).run_state, gt::state_suspended);
        d.run(2);
        EXPECT_EQ(state_of(d, group::sub_flow), mv::initRaceSplitscreenSelectMenu);
        EXPECT_EQ(g_opened,
                  (std::vector<GameAddr>{mv::initPassAwardCelebration, drimzel::endings::vram::initEndingCreditsFlow}));
    }));
}

// The record save screen is opened with rumble switched off for every
// player; the way out to the main menu initialises the motors of ports 0..3
// in order, stops the music and hands over to a new main-menu task, which
// plays the title demo and sets the title screen up.
TEST_F(FlowRouterTest, RecordSaveLeadsOutToTheMainMenu) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.boot(road_rom());
        recomp::set(rdram, race::player_count, 1);
        recomp::set(rdram, race::game_mode, 4);
        recomp::set(rdram, drimzel::controller::rumble_ports, 0x0F);
        recomp::set(rdram, drimzel::sound::requested_music_bank, 7);
        start_router(d, rv::openRaceRecordSaveOptionsFlow);
        d.run();
        EXPECT_EQ(recomp::get(rdram, drimzel::controller::rumble_ports), 0);
        d.run(2);
        ASSERT_EQ(state_of(d, group::router), rv::exitRaceFlowToMainMenu);
        EXPECT_TRUE(g_motor_ports.empty());

        d.run();
        EXPECT_EQ(g_motor_ports, (std::vector<uint32_t>{0, 1, 2, 3}));
        EXPECT_EQ(recomp::get(rdram, drimzel::sound::music_command), drimzel::sound::music_stop);
        EXPECT_EQ(recomp::get(rdram, drimzel::sound::music_command_arg), 0);
        EXPECT_EQ(recomp::get(rdram, drimzel::sound::requested_music_bank), -1);
        EXPECT_FALSE(d.group(group::router));
        EXPECT_EQ(d.group(group::main_menu), (GroupTask{mv::enterMainMenuFromRace, gt::state_starting}));

        // The main menu plays the title demo first, then sets the title
        // screen up.
        d.run();
        EXPECT_EQ(d.group(group::main_menu), (GroupTask{mm::initMainMenu, gt::state_suspended}));
        EXPECT_EQ(state_of(d, group::sub_flow), mm::initTitleDemoRaceIntro);
        EXPECT_TRUE(d.run_until([&] { return state_of(d, group::main_menu) == mm::updateMainMenu; }, 5));
        EXPECT_FALSE(d.group(group::router));
    }));
}

// ---- Boot flow ----

// The start-up asset is loaded in the first frame; the countdown then runs
// ten frames, the motors are initialised in the tenth in port order, each
// request answered before the next, and the route follows a frame later.
TEST_F(FlowRouterTest, BootCountsDownTenFramesThenInitialisesTheMotorsInPortOrder) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.boot(road_rom());
        EXPECT_EQ(d.group(group::boot), (GroupTask{rv::initStartupControllerPakFlow, gt::state_starting}));

        d.run();
        EXPECT_EQ(state_of(d, group::boot), rv::waitStartupRumbleInit);
        const GameAddr block = (GameAddr)d.call(getRelocatableHeapBlockBase,
                                                (int32_t)recomp::mem_h(rdram, drimzel::assets::slot_address(6)));
        EXPECT_EQ(rdram.read_bytes(block, testkit::road_startup_asset().size()), testkit::road_startup_asset());

        for (int frame = 1; frame <= 9; frame++) {
            d.run();
            EXPECT_EQ(state_of(d, group::boot), rv::waitStartupRumbleInit) << "countdown frame " << frame;
        }
        EXPECT_TRUE(g_motor_ports.empty());
        d.run();
        EXPECT_EQ(g_motor_ports, (std::vector<uint32_t>{0, 1, 2, 3}));
        EXPECT_EQ(state_of(d, group::boot), rv::routeStartupControllerPakFlow);
        EXPECT_EQ(recomp::mem_w(rdram, drimzel::controller::motor_status(0)), drimzel::controller::motor::ready);
    }));
}

// With Start held on pad 0 when the route runs, the file delete screen comes
// before the replay-save message; without it only the message shows. The
// title screen follows in both cases, waiting for a choice, and the boot flow ends.
class StartupScreensTest : public FlowRouterTest {
protected:
    void check(bool held, const std::vector<GameAddr>& screens) {
        ASSERT_TRUE(drive([&](FrameDriver& d) {
            d.set_pads([held](uint32_t, int) { return held ? (uint16_t)race::start_button : (uint16_t)0; });
            d.boot(road_rom());
            ASSERT_TRUE(d.run_until([&] { return state_of(d, group::main_menu) == mm::updateMainMenu; }, 40));
            EXPECT_FALSE(d.group(group::boot));
            EXPECT_FALSE(d.group(group::router));
            EXPECT_EQ(g_opened, screens);
        }));
    }
};

TEST_F(StartupScreensTest, StartHeldShowsTheFileDeleteScreenFirst) {
    check(true, {mv::initControllerPakFileDeleteFlow, mv::initControllerPakReplaySaveMessageFlow});
}

TEST_F(StartupScreensTest, WithoutStartOnlyTheReplaySaveMessageShows) {
    check(false, {mv::initControllerPakReplaySaveMessageFlow});
}

} // namespace
