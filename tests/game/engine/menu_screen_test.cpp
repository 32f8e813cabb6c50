// The screen conventions on a toy screen at test addresses, run on whole
// game frames by the frame driver: the two fade-ins and fade-outs, the exit
// hand-shake, cursor input, the widgets' pass and draw order, the button
// masks on the pressed word, and the hold-to-repeat counter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/flow_router.hpp"
#include "testkit/frame_driver.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace menus = drimzel::menus;
namespace group = drimzel::race::group;

// The toy screen's states and widgets (test block 0x80E70000..).
constexpr GameAddr toy_init = 0x80E70000u;
constexpr GameAddr toy_update = 0x80E70010u;
constexpr GameAddr toy_fade_out = 0x80E70020u;
constexpr GameAddr toy_exit = 0x80E70030u;
constexpr GameAddr toy_done = 0x80E70040u;
constexpr GameAddr parent_init = 0x80E70050u;
constexpr GameAddr parent_update = 0x80E70060u;
constexpr GameAddr parent_draw = 0x80E70070u;
constexpr GameAddr child_init = 0x80E70080u;
constexpr GameAddr child_update = 0x80E70090u;
constexpr GameAddr child_draw = 0x80E700A0u;
constexpr int32_t toy_slot = 7;

constexpr uint32_t alpha_local = menus::local::first, cursor_local = menus::local::second;

struct Log {
    bool direct = false;
    int frame = 0;
    int first_read = 0;
    std::vector<int16_t> fade_out;
    int exit_frame = 0;
    int child_init_frame = 0;
    int parent_init_frame = 0;
    std::vector<std::pair<int, std::string>> draws;
    int moves = 0;
    int32_t cursor_after_up = 0;
    int32_t cursor = 0;
};
Log g;

void set_state(uint8_t* rdram, recomp_context* ctx, GameAddr s) {
    recomp::call(rdram, ctx, setCurrentGameTaskCallback, s, 0);
}

void toy_init_fn(uint8_t* rdram, recomp_context* ctx) {
    menus::set_flow_local(rdram, alpha_local, menus::fade_covered);
    menus::set_flow_local(rdram, cursor_local, 0);
    recomp::set(rdram, menus::menu_fade_alpha, (int16_t)menus::fade_covered);
    recomp::call(rdram, ctx, loadRawRomAsset, 0x100000u, 0x100040u, toy_slot);
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    recomp::call(rdram, ctx, createCallbackTask, parent_init, menus::widget_category, menus::widget_priority);
    set_state(rdram, ctx, toy_update);
}

void toy_update_fn(uint8_t* rdram, recomp_context* ctx) {
    const bool read = g.direct ? menus::step_direct_fade_in(rdram) : !menus::step_fade_in(rdram, ctx, alpha_local);
    if (read) {
        if (g.first_read == 0) g.first_read = g.frame;
        const uint32_t pressed = recomp::mem_wu(rdram, menus::pressed_word(0));
        int32_t cursor = menus::flow_local(rdram, cursor_local);
        if ((pressed & menus::mask::up) && cursor > 0) cursor--, g.moves++;
        g.cursor_after_up = cursor;
        if ((pressed & menus::mask::down) && cursor < 2) cursor++, g.moves++;
        menus::set_flow_local(rdram, cursor_local, cursor);
        g.cursor = cursor;
        if (pressed & menus::mask::confirm) {
            recomp::set(rdram, menus::menu_fade_alpha, 0);
            menus::set_flow_local(rdram, alpha_local, 0);
            set_state(rdram, ctx, toy_fade_out);
        }
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

void toy_fade_out_fn(uint8_t* rdram, recomp_context* ctx) {
    const bool done = g.direct ? menus::step_direct_fade_out(rdram) : menus::step_fade_out(rdram, ctx, alpha_local, 40);
    g.fade_out.push_back(recomp::get(rdram, menus::menu_fade_alpha));
    if (done) {
        set_state(rdram, ctx, toy_exit);
        return;
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

void toy_exit_fn(uint8_t* rdram, recomp_context* ctx) {
    if (!menus::finish_exit(rdram, ctx)) return;
    g.exit_frame = g.frame;
    set_state(rdram, ctx, toy_done);
}

void toy_done_fn(uint8_t*, recomp_context*) {}

void parent_init_fn(uint8_t* rdram, recomp_context* ctx) {
    const GameAddr task = (GameAddr)ctx->r4;
    g.parent_init_frame = g.frame;
    // Lower priority: linked after the parent, so it inits in this pass.
    recomp::call(rdram, ctx, createCallbackTask, child_init, menus::widget_category, menus::widget_priority - 1);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, parent_update);
}
void parent_update_fn(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, addRenderCallback, menus::queue::menu_layer, parent_draw, (GameAddr)ctx->r4);
}
void child_init_fn(uint8_t* rdram, recomp_context* ctx) {
    g.child_init_frame = g.frame;
    recomp::call(rdram, ctx, setCallbackTaskCallback, (GameAddr)ctx->r4, child_update);
}
void child_update_fn(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, addRenderCallback, menus::queue::menu_layer, child_draw, (GameAddr)ctx->r4);
}
void parent_draw_fn(uint8_t*, recomp_context*) { g.draws.push_back({g.frame, "parent"}); }
void child_draw_fn(uint8_t*, recomp_context*) { g.draws.push_back({g.frame, "child"}); }

class MenuScreenTest : public testkit::FrameDriverTest {
protected:
    MenuScreenTest() {
        g = Log{};
        const std::pair<GameAddr, recomp_func_t> functions[] = {
            {toy_init, toy_init_fn},           {toy_update, toy_update_fn},   {toy_fade_out, toy_fade_out_fn},
            {toy_exit, toy_exit_fn},           {toy_done, toy_done_fn},       {parent_init, parent_init_fn},
            {parent_update, parent_update_fn}, {parent_draw, parent_draw_fn}, {child_init, child_init_fn},
            {child_update, child_update_fn},   {child_draw, child_draw_fn},
        };
        for (auto [a, f] : functions) testkit::register_function(a, f);
    }
    static void run(FrameDriver& d, int n = 1) {
        for (int i = 0; i < n; i++) {
            g.frame = d.frames_run() + 1;
            d.run();
        }
    }
    // The toy's first update frame.
    static int open(FrameDriver& d) {
        d.boot(testkit::road_rom());
        d.start_flow(group::main_menu, toy_init);
        for (int i = 0; i < 10 && g.parent_init_frame == 0; i++) run(d);
        return g.parent_init_frame;
    }
};

// Input is first read on the 17th frame of the stepped fade-in and on the
// 16th of the direct one; the fade-outs take 7 (40 a frame) and 16 frames
// (16 a frame, 256 clamped to 255), the last setting the render hold.
struct FadeCase {
    bool direct;
    int first_read;
    std::vector<int16_t> fade_out;
};
std::vector<int16_t> direct_fade_out() {
    std::vector<int16_t> out;
    for (int16_t a = 16; a <= 240; a += 16) out.push_back(a);
    out.push_back(255);
    return out;
}
class FadeTest : public MenuScreenTest, public testing::WithParamInterface<FadeCase> {};

TEST_P(FadeTest, FadeInAndFadeOut) {
    const FadeCase& c = GetParam();
    g.direct = c.direct;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        int confirm_at = 1 << 30;
        d.set_pads([&](uint32_t, int frame) { return frame == confirm_at ? (uint16_t)menus::button::a : 0; });
        const int first = open(d);
        confirm_at = first + 20;
        run(d, 21 + (int)c.fade_out.size() + 2);
        EXPECT_EQ(g.first_read - first + 1, c.first_read);
        EXPECT_EQ(g.fade_out, c.fade_out);
        EXPECT_EQ(g.exit_frame, confirm_at + (int)c.fade_out.size() + 1);
        EXPECT_EQ(recomp::get(rdram, menus::render_hold), 0);
    }));
}
INSTANTIATE_TEST_SUITE_P(SteppedAndDirect, FadeTest,
                         testing::Values(FadeCase{false, 17, {40, 80, 120, 160, 200, 240, 255}},
                                         FadeCase{true, 16, direct_fade_out()}),
                         [](const testing::TestParamInfo<FadeCase>& i) {
                             return i.param.direct ? "direct" : "stepped";
                         });

// While a render task is in flight the exit waits: the hold stays, the
// slot stays loaded, no widget runs; it goes on on the first frame both
// tasks are idle.
TEST_F(MenuScreenTest, TheExitWaitsForBothRenderTasks) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        int release = 1 << 30, confirm_at = 1 << 30;
        d.set_pads([&](uint32_t, int frame) { return frame == confirm_at ? (uint16_t)menus::button::start : 0; });
        d.set_render_script([&](int frame) { return frame > confirm_at && frame < release ? 0u : 8u; });
        const int first = open(d);
        confirm_at = first + 20;
        run(d, 21 + 7);
        ASSERT_EQ(g.fade_out.size(), 7u);
        const size_t draws = g.draws.size();
        for (int k = 0; k < 6; k++) run(d);
        EXPECT_EQ(g.exit_frame, 0);
        EXPECT_EQ(recomp::get(rdram, menus::render_hold), 1);
        EXPECT_GE(recomp::mem_h(rdram, drimzel::assets::slot_address(toy_slot)), 0);
        EXPECT_EQ(g.draws.size(), draws);
        release = d.frames_run() + 1;
        run(d);
        EXPECT_EQ(g.exit_frame, release);
        EXPECT_EQ(recomp::mem_h(rdram, drimzel::assets::slot_address(toy_slot)), -1);
        EXPECT_EQ(recomp::get(rdram, menus::render_hold), 0);
        EXPECT_EQ(recomp::get(rdram, drimzel::frame::render_skip_frames), 0);
    }));
}

// A widget created by a higher-priority one during the pass inits in that
// pass and is drawn from the next frame; within the queue the draw queued
// last (the child's) is drawn first.
TEST_F(MenuScreenTest, WidgetPassAndDrawOrder) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        const int first = open(d);
        EXPECT_EQ(g.child_init_frame, first);
        run(d, 2);
        std::vector<std::pair<int, std::string>> want = {
            {first + 1, "child"}, {first + 1, "parent"}, {first + 2, "child"}, {first + 2, "parent"}};
        EXPECT_EQ(g.draws, want);
    }));
}

// Pad buttons against the masks, through the pressed word; up and down in
// one frame move up first, then down from the new row.
TEST_F(MenuScreenTest, PressedButtonsAndMasks) {
    struct Case {
        uint16_t pad;
        uint32_t mask;
        bool hit;
    };
    const Case cases[] = {
        {0x0800, menus::mask::up, true},
        {0x0400, menus::mask::down, true},
        {0x0100, menus::mask::right, true},
        {0x0200, menus::mask::left, true},
        {0x8000, menus::mask::confirm, true},
        {0x1000, menus::mask::confirm, true},
        {0x4000, menus::mask::confirm, false},
        {0x4000, menus::mask::back, true},
        {0x4000, menus::mask::confirm_or_back, true},
        {0x2000, menus::mask::confirm_or_back, false},
        {0x0008, menus::mask::up, false},
        {0x0020, menus::mask::left, false},
    };
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        // Case i's button on frame first + 2i + 2, nothing between.
        int first = 1 << 30;
        d.set_pads([&](uint32_t, int frame) {
            const int k = frame - first - 2;
            if (k >= 0 && k % 2 == 0 && k / 2 < (int)std::size(cases)) return cases[k / 2].pad;
            if (k == 2 * (int)std::size(cases) + 18) return (uint16_t)menus::button::d_down;
            return k == 2 * (int)std::size(cases) + 20 ? (uint16_t)(menus::button::d_up | menus::button::d_down)
                                                       : (uint16_t)0;
        });
        first = open(d);
        for (const Case& c : cases) {
            run(d, 2);
            const uint32_t pressed = recomp::mem_wu(rdram, menus::pressed_word(0));
            EXPECT_EQ((pressed & c.mask) != 0, c.hit) << std::hex << c.pad << " " << c.mask;
        }
        // Past the fade-in, down to row 1, then up and down in one frame:
        // up to row 0 first, then down from there.
        run(d, 20);
        EXPECT_EQ(g.moves, 1);
        g.moves = 0;
        run(d, 2);
        EXPECT_EQ(g.moves, 2);
        EXPECT_EQ(g.cursor_after_up, 0);
        EXPECT_EQ(g.cursor, 1);
        EXPECT_EQ(recomp::mem_wu(rdram, menus::pressed_word(0)), menus::button::d_up | menus::button::d_down);
    }));
}

// Hold-to-repeat with the course grid's rule (at least 9 and odd, restart
// 10): a held direction steps on the press and 8 frames later, then every
// second frame; releasing clears the counter; 0xFFFF restarts it.
TEST(MenuRepeatCounter, StepsAfterTheDelayThenByTheRule) {
    testkit::Rdram rdram;
    const GameAddr counter = 0x8010ADF0u;
    const menus::RepeatRule grid{9, 2, 1, 10};
    std::vector<int> steps;
    for (int frame = 1; frame <= 16; frame++) {
        const bool pressed = frame == 1;
        const bool taken = pressed || menus::repeat_due(rdram.get(), counter, grid);
        if (taken) steps.push_back(frame);
        menus::tick_repeat_counter(rdram.get(), counter, true, taken, grid);
    }
    EXPECT_EQ(steps, (std::vector<int>{1, 9, 11, 13, 15}));
    menus::tick_repeat_counter(rdram.get(), counter, false, false, grid);
    EXPECT_EQ(rdram.r16(counter), 0u);
    rdram.w16(counter, 0xFFFE);
    menus::tick_repeat_counter(rdram.get(), counter, true, false, grid);
    EXPECT_EQ(rdram.r16(counter), 10u);
    const menus::RepeatRule rows{11, 3, 0, 12};
    rdram.w16(counter, 12);
    EXPECT_TRUE(menus::repeat_due(rdram.get(), counter, rows));
    rdram.w16(counter, 13);
    EXPECT_FALSE(menus::repeat_due(rdram.get(), counter, rows));
}

} // namespace
