// The race scene on whole game frames of the frame driver, from the road's
// cartridge: the real countdown, start overlay, HUD, cameras and display-list
// build, with scripted racers and a flat ground. A time trial runs from the
// set-up through the countdown into gameplay, finishes and waits 60 frames
// before the results; a four-player race opens into four viewports; the
// course record banner over a race's opening and the winner's snowflakes
// over its results. Whole
// races run from the new game's save data through the router, the race, the
// results and the exit back to the router, in every game mode and through
// the pause menu's quit and restart.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_results.hpp"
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

// ---- The course banner and the winner's snowflakes ----

// A sprite drawn from the table of slot 28 (the banner's card) or slot 42
// (the snowflakes): the frame, the viewport being drawn, the sprite and
// its place.
struct SlotDraw {
    int frame, viewport, slot, sprite, x, y;
};

// In a two-player race that racer 1 wins, the scene's set-up creates the
// course record banner and the results create one snowflake a frame for
// the winner's viewport; the real scheduler runs them and the real
// display-list build draws them. The banner is drawn once a frame over both
// viewports, 62 frames at full strength and 7 fading; the flakes only ever
// in viewport 1.
TEST_F(RaceRoadTest, TheCourseBannerAndTheWinnersSnowflakes) {
    namespace menus = drimzel::menus;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        std::vector<SlotDraw> draws;
        std::vector<std::vector<std::string>> lists; // the display list of every banner frame
        // Both drawers are logged after they drew: their arguments first,
        // the slot of the table (a call that uses the registers) last.
        auto logged = [&](recomp_func_t drawer) {
            return [&d, &draws, drawer](uint8_t* r, recomp_context* c) {
                const int32_t x = (int32_t)c->r4, y = (int32_t)c->r5, sprite = (int32_t)c->r7;
                const GameAddr table = (GameAddr)c->r6;
                drawer(r, c);
                for (int32_t slot : {28, 42})
                    if (table != 0 && table == menus::asset_slot_base(r, c, slot))
                        draws.push_back({d.frames_run(),
                                         recomp::get(r, drimzel::render::viewport_draw_state::viewport_index), slot,
                                         sprite, x, y});
            };
        };
        testkit::fake(drawAssetTableSprite, logged(drawAssetTableSprite));
        testkit::fake(drawMenuSprite, logged(drawMenuSprite));
        enter(d, 2, race::mode_race);
        // Every race also loads the snowflakes' sprites into slot 42 besides the
        // effect sprites.
        testkit::fake(loadRaceCourseAssets, [](uint8_t* r, recomp_context* c) {
            recomp::call(r, c, loadCompressedRomAsset, testkit::road_effect_sprites_start,
                         testkit::road_effect_sprites_end, race::hud::effect_sprite_slot);
            recomp::call(r, c, loadCompressedRomAsset, testkit::road_snowflake_sprites_start,
                         testkit::road_snowflake_sprites_end, 42);
        });
        racers.set_ranks({1, 0, 2, 3});
        const int first = d.frames_run() + 1;
        for (int n = 0; n < 80; n++) {
            d.run();
            lists.push_back(d.display_list());
        }

        // The banner: the card's two halves once a frame for 69 frames from
        // the scene's third frame (the set-up creates it, the next frame's
        // task pass starts it, the one after draws it first).
        std::vector<SlotDraw> banner;
        for (const SlotDraw& s : draws)
            if (s.slot == 28) banner.push_back(s);
        ASSERT_EQ(banner.size(), 2u * 69);
        for (size_t i = 0; i < banner.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(banner[i].frame, first + 2 + (int)(i / 2));
            EXPECT_EQ(banner[i].sprite, i % 2 == 0 ? 93 : 94);
            EXPECT_EQ(banner[i].x, i % 2 == 0 ? -84 : 4);
            EXPECT_EQ(banner[i].y, -16);
        }
        // Its primitive colour in each frame's list: white at 255 while it
        // holds, then 223 down to 31.
        for (int k = 0; k < 69; k++) {
            const int alpha = k < 62 ? 255 : 255 - 32 * (k - 61);
            const std::string prim = "r=255 g=255 b=255 a=" + std::to_string(alpha);
            EXPECT_TRUE(std::any_of(lists[k + 2].begin(), lists[k + 2].end(),
                                    [&](const std::string& c) { return c.starts_with("PRIM") && c.ends_with(prim); }))
                << "frame " << k << " alpha " << alpha;
        }

        // The race: racer 1 finishes first.
        racers.finish_after(1, racers.frames() + 20);
        racers.finish_after(0, racers.frames() + 30);
        ASSERT_TRUE(d.run_until([&] { return state(d) == rv::prepareRaceResultsFlow; }, 600));
        const int results = d.frames_run() + 1;
        draws.clear();
        d.run(40);
        std::vector<int> per_frame(40, 0);
        for (const SlotDraw& s : draws) {
            if (s.slot != 42) continue;
            EXPECT_EQ(s.viewport, 1);
            EXPECT_GE(s.sprite, 2);
            EXPECT_LE(s.sprite, 5);
            per_frame[s.frame - results]++;
        }
        // One more flake each frame: none has reached the bottom yet.
        for (int k = 1; k < 40; k++) EXPECT_EQ(per_frame[k], per_frame[k - 1] + 1) << k;
        EXPECT_GE(per_frame[39], 38);
    }));
}

// ---- Whole races through the router ----

// The choices the menus would make, left by the wrapped sub-flows, which
// end at once (outcome 0). The result screens wait for A.
struct Choices {
    uint8_t players = 1, mode = 0, race_type = 0;
    int16_t course = 2;
};
Choices g_choices;
std::vector<GameAddr> g_opened;

class WholeRaceTest : public RaceRoadTest {
protected:
    WholeRaceTest() {
        g_choices = {};
        g_opened.clear();
        namespace mv = drimzel::menus::vram;
        const GameAddr sub_flows[] = {mv::initRaceSetupMenu,
                                      mv::initCharacterSelectMenu,
                                      mv::initRaceSplitscreenSelectMenu,
                                      mv::initCharacterSelectCourseMenuFromPlayerSelect,
                                      mv::initRaceTypeSelectMenu,
                                      mv::initMultiplayerCourseSelectMenu,
                                      mv::initControllerPakContinuePromptFlow,
                                      mv::initPassAwardCelebration};
        for (const testkit::FlowFunction& f : testkit::flow_functions()) {
            if (std::find(std::begin(sub_flows), std::end(sub_flows), f.address) == std::end(sub_flows)) continue;
            const GameAddr entry = f.address;
            testkit::fake(f.function, [entry](uint8_t* rdram, recomp_context* ctx) {
                g_opened.push_back(entry);
                if (entry == mv::initRaceSetupMenu) recomp::set(rdram, race::player_count, g_choices.players);
                if (entry == mv::initRaceSplitscreenSelectMenu) recomp::set(rdram, race::game_mode, g_choices.mode);
                if (entry == mv::initRaceTypeSelectMenu) recomp::set(rdram, race::race_type, g_choices.race_type);
                if (entry == mv::initMultiplayerCourseSelectMenu) recomp::set(rdram, race::course_id, g_choices.course);
                recomp::set(rdram, race::flow_result_word, 0u);
                recomp::call(rdram, ctx, resumeGameTask, race::group::router);
                recomp::call(rdram, ctx, removeGameTask, race::group::sub_flow);
            });
        }
        // The jingle and the results music end at once.
        testkit::fake(countActiveMusicSequences, [](uint8_t*, recomp_context* c) { recomp::ret(c, 0); });
    }

public:
    struct Run {
        std::vector<GameAddr> states; // group 2's states, each once in a row
        int exit_frames = 0;          // frames finalizeRaceExitFlow ran
    };
    // From initNewGameSaveData to the first router state after the race's
    // exit. While the exit waits, the render tasks in flight are held for a
    // few frames: nothing may be freed until both are idle.
    bool drive_race(Run& run, uint8_t pause_item) {
        return drive([&](FrameDriver& d) { run = run_race(d, pause_item); });
    }

protected:
    Run run_race(FrameDriver& d, uint8_t pause_item) {
        Run out;
        testkit::boot_road_race(d);
        bool hold = false;
        d.set_render_script([&](int) { return hold ? 0u : 99u; });
        std::atomic<int> pause_at = -1, confirm_from = -1;
        d.set_pads([&](uint32_t port, int frame) -> uint16_t {
            if (port != 0) return 0;
            // The result screen is confirmed with A: pressed every other frame.
            if (confirm_from >= 0 && frame >= confirm_from) return (frame - confirm_from) % 2 == 0 ? 0x8000 : 0;
            if (pause_at < 0) return 0;
            const int k = frame - pause_at;
            if (k == 0) return 0x1000;                                // Start opens the pause
            if (k == 2 || (k == 4 && pause_item == 2)) return 0x0400; // down
            if (k == 6) return 0x1000;                                // Start takes the item
            return 0;
        });
        d.set_decoding(false);
        d.start_flow(race::group::router, race::vram::initNewGameSaveData);
        racers.finish_after(0, 400);
        racers.finish_after(1, 420);
        out.states.push_back(race::vram::initNewGameSaveData);
        int held = 0;
        for (int n = 0; n < 3000; n++) {
            d.run();
            const GameAddr s = state(d);
            if (s != out.states.back()) out.states.push_back(s);
            if (s == rv::updateRaceGameplayFlow && pause_item != 0 && pause_at < 0) pause_at = d.frames_run() + 3;
            if (s == rv::updateRaceResultsMusicFlow && confirm_from < 0) confirm_from = d.frames_run() + 1;
            // From the fade (or the pause) on, the render tasks in flight
            // stay in flight until the exit has waited a few frames.
            if (s == rv::fadeOutRaceResultsFlow || (pause_at >= 0 && d.frames_run() >= pause_at)) hold = true;
            if (s == rv::finalizeRaceExitFlow) {
                out.exit_frames++;
                if (++held >= 5) hold = false;
                EXPECT_NE(recomp::mem_h(rdram, drimzel::assets::slot_address(31)), -1)
                    << "freed before the count was 2";
                EXPECT_EQ(recomp::get(rdram, drimzel::frame::render_hold), 1);
            }
            if (out.states.size() >= 2 && out.states[out.states.size() - 2] == rv::finalizeRaceExitFlow) {
                for (int32_t slot = 7; slot < 64; slot++)
                    EXPECT_EQ(recomp::mem_h(rdram, drimzel::assets::slot_address(slot)), -1) << slot;
                EXPECT_EQ(recomp::get(rdram, drimzel::frame::render_hold), 0);
                EXPECT_EQ(recomp::get(rdram, race::flow_result_word), 0u);
                break;
            }
        }
        d.set_pads({});
        d.set_render_script({});
        return out;
    }
};

const std::vector<GameAddr> one_player_prefix = {race::vram::initNewGameSaveData, rv::openRaceSetupMenuFlow,
                                                 rv::routeRaceCharacterSetupFlow, rv::openRaceSplitscreenSelectFlow,
                                                 rv::handleRaceSplitscreenSelectFlow};
const std::vector<GameAddr> course_and_laps = {rv::openMultiplayerCourseSelectFlow,
                                               rv::handleMultiplayerCourseSelectFlow, rv::initRaceRecordSettingsFlow,
                                               rv::initRaceSceneFlow};
const std::vector<GameAddr> race_opening = {rv::fadeOutPassAwardCelebrationFlow, rv::fadeInRaceGameplayViewports};
const std::vector<GameAddr> race_to_results = {rv::startRaceGameplayFlow, rv::updateRaceGameplayFlow,
                                               rv::waitRaceFinishResultsFlow};
const std::vector<GameAddr> results = {rv::prepareRaceResultsFlow, rv::updateRaceResultsFlow,
                                       rv::updateRaceResultsMusicFlow, rv::fadeOutRaceResultsFlow};

std::vector<GameAddr> join(std::initializer_list<std::vector<GameAddr>> parts) {
    std::vector<GameAddr> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The sequence of group-2 states of a whole race, and the exit's wait.
void expect_race(WholeRaceTest& t, Choices choices, const std::vector<GameAddr>& states, uint8_t pause_item = 0);

TEST_F(WholeRaceTest, OnePlayerRace) {
    expect_race(*this, {1, race::mode_race, 0, 2},
                join({one_player_prefix,
                      course_and_laps,
                      race_opening,
                      race_to_results,
                      results,
                      {rv::finalizeRaceExitFlow, rv::openPassAwardCelebrationFlow}}));
}

TEST_F(WholeRaceTest, TwoPlayerRaceWithTheZoom) {
    expect_race(*this, {2, race::mode_race, 0, 2},
                join({{race::vram::initNewGameSaveData, rv::openRaceSetupMenuFlow, rv::routeRaceCharacterSetupFlow,
                       rv::openPlayerSelectCourseMenuFlow, rv::handlePlayerSelectCourseMenuFlow},
                      course_and_laps,
                      race_opening,
                      race_to_results,
                      {rv::zoomRaceWinnerViewport},
                      results,
                      {rv::finalizeRaceExitFlow, rv::openPostRaceControllerPakContinuePromptFlow}}));
}

TEST_F(WholeRaceTest, Challenge) {
    expect_race(*this, {1, race::mode_challenge, 1, 2},
                join({one_player_prefix,
                      {rv::openRaceTypeSelectFlow, rv::handleRaceTypeSelectFlow},
                      course_and_laps,
                      race_to_results,
                      results,
                      {rv::finalizeRaceExitFlow, rv::openRaceTypeSelectFlow}}));
}

// No point of the course grid was captured (the scripted racer stays in
// section 0), so nothing is replayed.
TEST_F(WholeRaceTest, TimeTrial) {
    expect_race(*this, {1, race::mode_time_trial, 0, 2},
                join({one_player_prefix,
                      course_and_laps,
                      race_to_results,
                      results,
                      {rv::initRaceGhostReplayFlow, rv::finalizeRaceExitFlow, rv::openPassAwardCelebrationFlow}}));
}

TEST_F(WholeRaceTest, PauseMenuQuit) {
    expect_race(*this, {1, race::mode_race, 0, 2},
                join({one_player_prefix,
                      course_and_laps,
                      race_opening,
                      {rv::startRaceGameplayFlow, rv::updateRaceGameplayFlow, rv::finalizeRaceExitFlow,
                       rv::openPassAwardCelebrationFlow}}),
                race::pause_quit);
}

TEST_F(WholeRaceTest, PauseMenuRestart) {
    expect_race(*this, {1, race::mode_race, 0, 2},
                join({one_player_prefix,
                      course_and_laps,
                      race_opening,
                      {rv::startRaceGameplayFlow, rv::updateRaceGameplayFlow, rv::finalizeRaceExitFlow,
                       rv::initRaceSceneFlow}}),
                race::pause_restart);
}

void expect_race(WholeRaceTest& t, Choices choices, const std::vector<GameAddr>& states, uint8_t pause_item) {
    g_choices = choices;
    WholeRaceTest::Run run;
    ASSERT_TRUE(t.drive_race(run, pause_item));
    EXPECT_EQ(run.states, states);
    EXPECT_EQ(run.exit_frames, 5); // four waiting for the held render tasks, then the exit
}

} // namespace
