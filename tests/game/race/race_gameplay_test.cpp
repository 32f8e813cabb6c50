// The running race: the pause menu's cases (who opens it, how it is steered,
// leaving through it), the finish test by game mode, the 60-frame finish
// wait and the winner-zoom case from the ranks, and the pause menu's draw.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "race_scene_fixture.hpp"

namespace {

using namespace scenefix;

class GameplayTest : public RaceSceneTest {
protected:
    // Group 2 in updateRaceGameplayFlow for a race of the given kind, the
    // countdown over.
    void start(uint8_t players, uint8_t mode = 0) {
        choose(2, players, mode, {0, 1, 2, 3});
        frame();
        rdram.w32(gt::task::slots[0].address(flow), rv::updateRaceGameplayFlow);
        rdram.w32(race::flow_result_word, 0);
        log.clear();
        sounds.clear();
        rumble_ports.clear();
        render_callbacks.clear();
    }
    // A frame with the pads' newly pressed words.
    void frame_with(std::vector<uint32_t> pads) {
        release_pads();
        for (uint32_t p = 0; p < pads.size(); p++) press(p, pads[p]);
        frame();
        release_pads();
    }
    bool stepped() const { return std::find(log.begin(), log.end(), "updateRacePlayers") != log.end(); }
    void set_finished(uint32_t k) { rdram.w32(racer_at(k), racer::state_flags, drimzel::racers::state_flag::finished); }
};

const Sound click{1, 50};
const std::vector<uint16_t> all_ports{0, 1, 2, 3};

TEST_F(GameplayTest, TwoStartsInAFrameOpenThePauseOnce) {
    start(2);
    frame_with({sc::press_start, sc::press_start});
    EXPECT_EQ(rdram.r8(race::pause_flag), 1);
    EXPECT_EQ(rdram.r8(race::pause_cursor), 0);
    EXPECT_EQ(sounds, std::vector<Sound>{click});
    EXPECT_EQ(rumble_ports, all_ports);
    EXPECT_TRUE(render_callbacks.empty()); // steered and drawn from the next frame on
    EXPECT_TRUE(stepped());
    EXPECT_EQ(state(), rv::updateRaceGameplayFlow);
    // The next frame's Start on continue closes it.
    sounds.clear();
    frame_with({0, sc::press_start});
    EXPECT_EQ(rdram.r8(race::pause_flag), 0);
    EXPECT_EQ(sounds, std::vector<Sound>{click});
}

// Up, down and Start in one word are taken in that order; the limits play
// nothing; the pads of several players are taken in order.
TEST_F(GameplayTest, SteeringThePause) {
    struct Case {
        const char* what;
        uint8_t cursor;
        std::vector<uint32_t> pads;
        uint8_t after;
        size_t clicks;
        bool paused;
    };
    const uint32_t up = sc::press_up, down = sc::press_down;
    const Case cases[] = {
        {"d-pad up", 1, {0x0800}, 0, 1, true},
        {"stick up", 1, {0x10000}, 0, 1, true},
        {"d-pad down", 1, {0x0400}, 2, 1, true},
        {"stick down", 0, {0x20000}, 1, 1, true},
        {"up at the top", 0, {up}, 0, 0, true},
        {"down at the bottom", 2, {down}, 2, 0, true},
        {"up and down together", 1, {up | down}, 1, 2, true},
        {"up and down together at the top", 0, {up | down}, 1, 1, true},
        {"up and down together at the bottom", 2, {up | down}, 2, 2, true},
        {"player 2 steers too", 0, {down, down}, 2, 2, true},
        {"Start on continue", 0, {sc::press_start}, 0, 1, false},
        {"up onto continue with Start", 1, {0x0800 | sc::press_start}, 0, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        start(2);
        rdram.w8(race::pause_flag, 1);
        rdram.w8(race::pause_cursor, c.cursor);
        frame_with(c.pads);
        EXPECT_EQ(rdram.r8(race::pause_cursor), c.after);
        EXPECT_EQ(sounds.size(), c.clicks);
        EXPECT_EQ(rdram.r8(race::pause_flag), c.paused ? 1 : 0);
        EXPECT_EQ(render_callbacks,
                  (std::vector<std::pair<GameAddr, GameAddr>>{{sc::pause_menu_queue, rv::drawRacePauseMenu}}));
        EXPECT_EQ(state(), rv::updateRaceGameplayFlow);
        EXPECT_TRUE(stepped()); // the world runs while paused
    }
}

// Start on quit or restart leaves at once: rumble off, the render hold set,
// no world step and no finish test in that frame. The cursor stays for the
// exit flow to read.
TEST_F(GameplayTest, LeavingSkipsTheWorldStep) {
    for (uint8_t cursor : {race::pause_quit, race::pause_restart}) {
        SCOPED_TRACE((int)cursor);
        SetUp();
        start(1);
        set_finished(0);
        rdram.w8(race::pause_flag, 1);
        rdram.w8(race::pause_cursor, cursor);
        frame_with({sc::press_start});
        EXPECT_EQ(state(), rv::finalizeRaceExitFlow);
        EXPECT_FALSE(stepped());
        EXPECT_EQ(rdram.r8(race::pause_flag), 0);
        EXPECT_EQ(rdram.r8(race::pause_cursor), cursor);
        EXPECT_EQ(rdram.r8(drimzel::controller::rumble_option), 0);
        EXPECT_EQ(rdram.r8(fr::render_hold), 1);
        EXPECT_EQ(sounds, std::vector<Sound>{click});
        EXPECT_TRUE(render_callbacks.empty());
        EXPECT_EQ(rdram.r32(race::flow_result_word) & race::flow_all_finished, 0u);
    }
}

// The time-trial ghost never opens or steers the pause, even where it stands
// in a player's place.
TEST_F(GameplayTest, TheGhostNeverSteers) {
    start(2);
    rdram.w8(racer_at(1), racer::is_ghost, 1);
    frame_with({0, sc::press_start});
    EXPECT_EQ(rdram.r8(race::pause_flag), 0);
    rdram.w8(race::pause_flag, 1);
    frame_with({0, sc::press_down | sc::press_start});
    EXPECT_EQ(rdram.r8(race::pause_cursor), 0);
    EXPECT_EQ(rdram.r8(race::pause_flag), 1);
    EXPECT_TRUE(sounds.empty());
}

// A challenge ends with racer 0; the other modes wait for every human player.
TEST_F(GameplayTest, FinishTestByMode) {
    struct Case {
        uint8_t mode, players;
        std::vector<uint32_t> finished;
        bool done;
    };
    const Case cases[] = {
        {1, 2, {0}, true},     {1, 2, {1}, false}, {0, 2, {0}, false}, {0, 2, {0, 1}, true},
        {0, 3, {0, 1}, false}, {2, 1, {0}, true},  {0, 0, {}, true},   {0, 1, {1, 2, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << (int)c.mode << ", " << (int)c.players << " players");
        SetUp();
        start(c.players == 0 ? 1 : c.players, c.mode);
        rdram.w8(race::player_count, c.players);
        for (uint32_t k = 0; k < 4; k++) rdram.w32(racer_at(k), racer::state_flags, 0);
        for (uint32_t k : c.finished) set_finished(k);
        rdram.w32(race::flow_result_word, 0x100);
        EXPECT_EQ(call(areRacePlayersFinished), c.done ? 1 : 0);
        EXPECT_EQ(rdram.r32(race::flow_result_word), c.done ? 0x102u : 0x100u);
    }
}

// Once the scripted racers have finished, the wait lasts exactly 60 frames
// whatever the players press; then bit 0x08 and the hand-over by players.
TEST_F(GameplayTest, FinishWaitAndTheWinnerZoomCase) {
    struct Case {
        uint8_t players;
        std::array<uint8_t, 4> ranks;
        GameAddr next;
        int32_t zoom_case;
        int loser_camera;
    };
    const Case cases[] = {
        {1, {0, 1, 2, 3}, rv::prepareRaceResultsFlow, 0, -1},
        {2, {0, 1, 2, 3}, rv::zoomRaceWinnerViewport, 0, 1},
        {2, {2, 1, 0, 3}, rv::zoomRaceWinnerViewport, 1, 0},
        {2, {1, 1, 0, 3}, rv::zoomRaceWinnerViewport, 1, 0}, // a tie goes to racer 1
        {3, {2, 0, 1, 3}, rv::zoomRaceWinnerViewport, 3, -1},
        {3, {1, 1, 1, 0}, rv::zoomRaceWinnerViewport, 2, -1}, // ties keep the lower index
        {3, {3, 2, 1, 0}, rv::zoomRaceWinnerViewport, 4, -1},
        {4, {3, 2, 1, 0}, rv::zoomRaceWinnerViewport, 8, -1},
        {4, {2, 1, 1, 3}, rv::zoomRaceWinnerViewport, 6, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.players << " players, ranks " << (int)c.ranks[0] << (int)c.ranks[1]
                                        << (int)c.ranks[2] << (int)c.ranks[3]);
        SetUp();
        start(c.players);
        for (uint32_t k = 0; k < 4; k++) {
            rdram.w32(racer_at(k), racer::state_flags, 0);
            rdram.w8(testkit::race::camera_at(k), testkit::race::camera::active, 1);
        }
        racers.set_ranks(c.ranks);
        for (uint32_t k = 0; k < c.players; k++) racers.finish_after(k, 5 + (int)k);
        EXPECT_EQ(frames_in_state(), 5 + c.players - 1);
        ASSERT_EQ(state(), rv::waitRaceFinishResultsFlow);
        EXPECT_EQ(word(0), 60);
        EXPECT_EQ(rdram.r8(drimzel::controller::rumble_option), 0);
        EXPECT_EQ(rdram.r32(race::flow_result_word), race::flow_all_finished);
        rdram.w8(race::pause_cursor, 2);
        for (int k = 1; k < 60; k++) {
            frame_with({sc::press_start, sc::press_start});
            ASSERT_EQ(state(), rv::waitRaceFinishResultsFlow) << k;
            EXPECT_EQ(rdram.r8(race::pause_flag), 0) << k;
            EXPECT_EQ(rdram.r8(race::pause_cursor), 0) << k;
        }
        EXPECT_EQ(rdram.r32(race::flow_result_word) & race::flow_finish_wait_over, 0u);
        frame();
        EXPECT_EQ(state(), c.next);
        EXPECT_EQ(rdram.r32(race::flow_result_word) & race::flow_finish_wait_over, race::flow_finish_wait_over);
        if (c.players >= 2) {
            EXPECT_EQ(word(1), c.zoom_case);
        }
        for (uint32_t k = 0; k < 4; k++)
            EXPECT_EQ(rdram.r8(testkit::race::camera_at(k), testkit::race::camera::active),
                      (int)k == c.loser_camera ? 0 : 1)
                << k;
        EXPECT_TRUE(sounds.empty());
    }
}

// The panel and the three items from the HUD sprite table at slot 31, the
// cursor's item in palette 27; nothing with the slot empty.
TEST_F(GameplayTest, PauseMenuDraw) {
    struct Draw {
        int32_t x, y;
        GameAddr table;
        int32_t sprite, palette; // -1: its own
        bool operator==(const Draw&) const = default;
    };
    std::vector<Draw> draws;
    testkit::fake(drawAssetTableSprite, [&](uint8_t* r, recomp_context* c) {
        auto [x, y, t, s] = recomp::args<int16_t, int16_t, uint32_t, uint16_t>(r, c);
        draws.push_back({x, y, t, s, -1});
    });
    testkit::fake(drawAssetTableSpriteWithExplicitPalette, [&](uint8_t* r, recomp_context* c) {
        auto [x, y, t, s, p] = recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t>(r, c);
        draws.push_back({x, y, t, s, p});
    });
    call(drawRacePauseMenu, 0u);
    EXPECT_TRUE(draws.empty());

    const int32_t handle = call(allocRelocatableHeapBlock, 256u);
    rdram.w16(drimzel::assets::slot_address(race::hud::sprite_slot), (uint16_t)handle);
    const GameAddr table = slot_base(race::hud::sprite_slot);
    for (uint8_t cursor : {0, 1, 2}) {
        SCOPED_TRACE((int)cursor);
        draws.clear();
        rdram.w8(race::pause_cursor, cursor);
        call(drawRacePauseMenu, 0u);
        EXPECT_EQ(draws, (std::vector<Draw>{{-20, -16, table, 87, -1},
                                            {-28, 0, table, 88, cursor == 0 ? 27 : 26},
                                            {-28, 10, table, 89, cursor == 1 ? 27 : 26},
                                            {-28, 20, table, 90, cursor == 2 ? 27 : 26}}));
    }
}

} // namespace
