// The three picture layers on the real scheduler, with the pictures'
// headers planted: the snowboard icon's rows per phase (the stop in row 4
// just below 0, the reflection of rows 7 and 8), the snowflake icon's
// drifts, the logo wipe's delay under a fade and its closing cue, and the
// frame in which a cue stored after the icons reaches them.
#include <gtest/gtest.h>

#include "ending_fixture.hpp"

namespace {

using namespace endingtest;
namespace v = drimzel::endings::vram;
using tl = drimzel::endings::transition_layer;
using ts = drimzel::tilemap_sprite;

class TransitionLayersTest : public EndingTest {
protected:
    int16_t scroll_x(GameAddr node) const { return rdram.s16(tl::sprite.address(node), ts::scroll_x); }
    int16_t scroll_y(GameAddr node) const { return rdram.s16(tl::sprite.address(node), ts::scroll_y); }
    int16_t wrap_w(GameAddr node) const { return rdram.s16(node, tl::wrap_width); }
    uint32_t state(GameAddr node) const { return rdram.r32(node, drimzel::callback_tasks::task::function); }
    uint8_t spin_step() const { return rdram.r8(en::iconSpinStep.address()); }
    // The tilemap drawn for a layer in the last frame.
    const Tilemap* drawn(GameAddr node) const {
        for (const Tilemap& t : tilemaps)
            if (t.record == tl::sprite.address(node)) return &t;
        return nullptr;
    }
};

TEST_F(TransitionLayersTest, InitStatesSetUpTheRecordsAndDrawNothing) {
    GameAddr board = create(v::initEndingCreditsTransitionSnowboardIcon);
    GameAddr logo = create(v::initEndingCreditsTransitionLogoWipe);
    GameAddr flake = create(v::initEndingCreditsTransitionSnowflakeIcon);
    frame();
    EXPECT_TRUE(tilemaps.empty());
    GameAddr rec = tl::sprite.address(board);
    EXPECT_EQ(rdram.s16(rec, ts::window_x), -144);
    EXPECT_EQ(rdram.s16(rec, ts::window_height), 208);
    EXPECT_EQ(rdram.r32(rec, ts::tile_table), icon_picture + 16);
    EXPECT_EQ(rdram.r32(tl::sprite.address(logo), ts::map_cells), logo_picture + 0x100);
    frame();
    ASSERT_EQ(tilemaps.size(), 3u);
    EXPECT_EQ(*drawn(board), (Tilemap{tl::sprite.address(board), 1, 40, 64, 0, 16}));
    EXPECT_EQ(*drawn(flake), (Tilemap{tl::sprite.address(flake), 1, 20, 64, 0, 496}));
    EXPECT_EQ(*drawn(logo), (Tilemap{tl::sprite.address(logo), 0, 18, 13, 0, 16}));
    // The icons on the first 2D queue (drawn first), the logo wipe on the menu queue.
    EXPECT_EQ(tilemaps[2].record, tl::sprite.address(logo));
}

// The whole run of the snowboard icon's rows through the phases.
TEST_F(TransitionLayersTest, SnowboardIconScrollsThroughItsRows) {
    GameAddr node = create(v::initEndingCreditsTransitionSnowboardIcon);
    frames(3);
    EXPECT_EQ(state(node), v::updateEndingCreditsTransitionSnowboardIconWaitStart);
    set_phase(0x10);
    frame(); // row 1 leaves
    EXPECT_EQ(spin_step(), 20);
    EXPECT_EQ(wrap_w(node), 20);
    EXPECT_EQ(scroll_y(node), 256);
    EXPECT_EQ(scroll_x(node), 0);
    std::vector<int16_t> xs;
    for (int i = 0; i < 17; i++) {
        frame();
        xs.push_back(scroll_x(node));
        EXPECT_EQ(rdram.s16(en::iconScrollCopy.address()), scroll_x(node));
    }
    EXPECT_EQ(xs[14], 300);
    EXPECT_EQ(xs[15], 0); // 320 wraps to 0
    EXPECT_EQ(xs[16], 20);
    rdram.w8(en::iconSpinStep.address(), 16);
    set_phase(0x13);
    frame(); // row 2's last step, then the double-width map from 0
    EXPECT_EQ(wrap_w(node), 40);
    EXPECT_EQ(scroll_x(node), 0);
    frames(25);
    EXPECT_EQ(scroll_x(node), 320); // 20 steps of 16, then it stays
    set_phase(0x20);
    frame(); // row 3 leaves
    frames(39);
    EXPECT_EQ(scroll_x(node), 8);
    frame(); // 0 reached: row 4 leaves in the same frame
    EXPECT_EQ(scroll_x(node), 320);
    EXPECT_EQ(wrap_w(node), 20);
    EXPECT_EQ(state(node), v::updateEndingCreditsTransitionSnowboardIconSlowSpin);
    frames(39);
    EXPECT_EQ(scroll_x(node), 8);
    frame();
    EXPECT_EQ(scroll_x(node), 320); // 0 becomes 320
    set_phase(0x2A);
    frame();
    EXPECT_EQ(state(node), v::updateEndingCreditsTransitionSnowboardIconWaitSecondSpin);
    set_phase(0x33);
    frame();
    EXPECT_EQ(spin_step(), 8);
    EXPECT_EQ(state(node), v::updateEndingCreditsTransitionSnowboardIconSecondSpin);
    set_phase(0x39);
    frame();
    EXPECT_EQ(wrap_w(node), 40);
    EXPECT_EQ(scroll_y(node), 16);
    set_phase(0x3A);
    frame();
    EXPECT_EQ(state(node), v::updateEndingCreditsTransitionSnowboardIconIdle);
    int16_t x = scroll_x(node);
    frames(5);
    EXPECT_EQ(scroll_x(node), x);
    ASSERT_NE(drawn(node), nullptr);
    EXPECT_EQ(drawn(node)->wrap_w, 40);
}

// Row 3 stopping on a value that is not a multiple of 8 leaves row 4 just
// below 0 for good: the picture stands still.
TEST_F(TransitionLayersTest, SnowboardIconStaysInRowFourBelowZero) {
    GameAddr node = create(v::initEndingCreditsTransitionSnowboardIcon);
    frame();
    set_phase(0x10);
    frame();
    rdram.w8(en::iconSpinStep.address(), 12);
    set_phase(0x13);
    frame();
    frames(30);
    EXPECT_EQ(scroll_x(node), 324); // 27 steps of 12
    set_phase(0x20);
    frame();
    frames(41);
    EXPECT_EQ(scroll_x(node), -4);
    frames(50);
    EXPECT_EQ(scroll_x(node), -4);
    EXPECT_EQ(state(node), v::updateEndingCreditsTransitionSnowboardIconResetSpin);
}

// Rows 7 and 8 reflect a step below 0 to 320 plus the overshoot.
TEST_F(TransitionLayersTest, SecondSpinReflectsItsOvershoot) {
    for (uint32_t row : {v::updateEndingCreditsTransitionSnowboardIconSecondSpin,
                         v::updateEndingCreditsTransitionSnowboardIconFinalSpin}) {
        GameAddr node = create(v::initEndingCreditsTransitionSnowboardIcon);
        frame();
        call(setCallbackTaskCallback, node, row);
        rdram.w16(tl::sprite.address(node), 5);
        rdram.w8(en::iconSpinStep.address(), 8);
        frame();
        EXPECT_EQ(scroll_x(node), 323);
        EXPECT_EQ(rdram.s16(en::iconScrollCopy.address()), -3);
        rdram.w16(tl::sprite.address(node), 8);
        frame();
        EXPECT_EQ(scroll_x(node), 320); // exactly 0 reflects to 320
        call(removeCallbackTask, node);
    }
}

TEST_F(TransitionLayersTest, SnowflakeDriftsForwardAndBackOnItsPhases) {
    GameAddr node = create(v::initEndingCreditsTransitionSnowflakeIcon);
    frame();
    for (uint16_t p : {0x11, 0x14, 0x2A, 0x3A, 0x42}) {
        set_phase(p);
        frames(3);
        EXPECT_EQ(scroll_x(node), 0) << p;
    }
    set_phase(0x10);
    frame(); // idle switches
    rdram.w16(tl::sprite.address(node), 318);
    frames(2);
    EXPECT_EQ(scroll_x(node), 0); // 319, then 320 wraps to 0
    set_phase(0x14);
    frame(); // a last step, then idle
    EXPECT_EQ(scroll_x(node), 1);
    EXPECT_EQ(state(node), v::updateEndingCreditsTransitionSnowflakeIconIdle);
    set_phase(0x20);
    frame(); // idle switches
    frames(2);
    EXPECT_EQ(scroll_x(node), 320); // 0, then -1 becomes 320
    frame();
    EXPECT_EQ(scroll_x(node), 319);
    set_phase(0x2A);
    frame();
    frames(3);
    EXPECT_EQ(scroll_x(node), 318);
    set_phase(0x33);
    frames(3);
    EXPECT_EQ(scroll_x(node), 316);
}

// The opening counts only frames without fade cover: the first step in the
// 120th uncovered frame, scroll y 96 in the 278th.
TEST_F(TransitionLayersTest, LogoWipeOpensAfterUncoveredFramesAndClosesWithTheLastCue) {
    GameAddr node = create(v::initEndingCreditsTransitionLogoWipe);
    frame();
    rdram.w16(drimzel::packed::menu_fade_alpha.address(), 239);
    frames(40);
    rdram.w16(drimzel::packed::menu_fade_alpha.address(), 0);
    frames(119);
    EXPECT_EQ(scroll_y(node), 16);
    frame();
    EXPECT_EQ(scroll_y(node), 17);
    frames(157);
    EXPECT_EQ(scroll_y(node), 95);
    EXPECT_EQ(state(node), v::updateEndingCreditsTransitionLogoWipeOpen);
    frame();
    EXPECT_EQ(scroll_y(node), 96);
    EXPECT_EQ(state(node), v::updateEndingCreditsTransitionLogoWipeWaitClose);
    frames(10);
    EXPECT_EQ(scroll_y(node), 96);
    set_phase(0x42);
    frame();
    int closing_runs = 0;
    while (phase() != 0x43 && closing_runs < 500) {
        frame();
        closing_runs++;
        if (closing_runs == 1) {
            EXPECT_EQ(scroll_y(node), 96);
        }
        if (closing_runs == 2) {
            EXPECT_EQ(scroll_y(node), 95);
        }
    }
    EXPECT_EQ(closing_runs, 160);
    EXPECT_EQ(scroll_y(node), 16);
    frames(5);
    EXPECT_EQ(state(node), v::updateEndingCreditsTransitionLogoWipeIdle);
    EXPECT_EQ(scroll_y(node), 16);
}

// A task created after the icons that stores 0x10: the icons act on it one
// frame later.
void store_cue_at_third_run(uint8_t* rdram, recomp_context* ctx) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    uint16_t n = (uint16_t)(recomp::get(rdram, node, en::ending_actor::frame_counter) + 1);
    recomp::set(rdram, node, en::ending_actor::frame_counter, n);
    if (n == 3) recomp::set(rdram, en::creditsPhase, (uint16_t)0x10);
}
constexpr GameAddr cue_storer = 0x80E80100u;

TEST_F(TransitionLayersTest, ACueStoredAfterTheIconsReachesThemOneFrameLater) {
    testkit::register_function(cue_storer, store_cue_at_third_run);
    GameAddr board = create(v::initEndingCreditsTransitionSnowboardIcon);
    GameAddr flake = create(v::initEndingCreditsTransitionSnowflakeIcon);
    create(cue_storer);
    frames(3);
    EXPECT_EQ(phase(), 0x10);
    EXPECT_EQ(scroll_y(board), 16);
    EXPECT_EQ(state(flake), v::updateEndingCreditsTransitionSnowflakeIconIdle);
    frame();
    EXPECT_EQ(scroll_y(board), 256);
    EXPECT_EQ(state(flake), v::updateEndingCreditsTransitionSnowflakeIconForwardSpin);
}

} // namespace
