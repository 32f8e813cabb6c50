// The motion-animation viewer on the race scene fixture: its set-up, the
// button table of its per-frame state, the draws it queues, the clip number
// through the real sprintf_recomp, and the state a debug build enters.
#include <string>
#include <vector>

#include "game/engine/menu_font.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/race/race_results.hpp"
#include "game/racers/motion.hpp"
#include "game/racers/racer_draw.hpp"
#include "race_scene_fixture.hpp"
#include "testkit/printf_tables.hpp"

namespace {

using namespace scenefix;
namespace button = drimzel::menus::button;

// Runs the viewer's own functions for real and fakes what they call: clip selection, stepping,
// model parts, camera and render queue. The fakes append to shared logs in call order, so a test
// can compare a whole frame with one expected list. A test sets the racer's state, runs a frame,
// then checks both the logs and what was written back to racer 0.
class MotionViewerTest : public RaceSceneTest {
protected:
    // The fakes capture nothing and reach the running test through this pointer, so they may only
    // be called between SetUp and TearDown.
    static inline MotionViewerTest* me = nullptr;
    std::vector<std::string> calls; // setRaceMotionAnimation <clip>, step, parts, camera <n> <mode>
    std::vector<std::pair<GameAddr, GameAddr>> queued_arguments; // (draw, argument)

    void SetUp() override {
        RaceSceneTest::SetUp();
        me = this;
        testkit::fake(setRaceMotionAnimation, [](uint8_t*, recomp_context* c) {
            EXPECT_EQ((GameAddr)c->r4, racer_at(0));
            me->calls.push_back("clip " + std::to_string((int32_t)c->r5));
        });
        testkit::fake(stepRaceMotionLoopingAnimation, [](uint8_t*, recomp_context* c) {
            EXPECT_EQ((GameAddr)c->r4, racer_at(0));
            me->calls.push_back("step");
        });
        testkit::fake(initRaceMotionModelParts, [](uint8_t* r, recomp_context* c) {
            EXPECT_EQ((GameAddr)c->r4, racer_at(0));
            // The set-up is done by then.
            (void)r;
            // Checked inside the fake because it proves order: the lift, -6 * 65536, must already
            // be in racer 0 when the model parts are initialised. A check after the set-up
            // returned would also pass if it were written later.
            EXPECT_EQ(me->rdram.s32(racer_at(0), racer::corner_lift), (int32_t)0xFFFA0000);
            me->calls.push_back("parts");
        });
        testkit::fake(setRaceCameraMode, [](uint8_t*, recomp_context* c) {
            me->calls.push_back("camera " + std::to_string(c->r4) + " " + std::to_string(c->r5));
        });
        // Both lists grow by one entry per call, so the same index in each refers to the same
        // queued draw: the layer is in one, the argument in the other.
        testkit::fake(addRenderCallback, [](uint8_t*, recomp_context* c) {
            me->render_callbacks.emplace_back((GameAddr)c->r4, (GameAddr)c->r5);
            me->queued_arguments.emplace_back((GameAddr)c->r5, (GameAddr)c->r6);
        });
    }
    void TearDown() override { me = nullptr; }

    // The casts to uint16_t keep the bit pattern, so a negative clip or mode would still read back
    // correctly through s16.
    void set_viewer(int16_t clip, int16_t mode, uint32_t flags) {
        rdram.w16(racer_at(0), racer::motion_clip_index, (uint16_t)clip);
        rdram.w16(racer_at(0), racer::mode, (uint16_t)mode);
        rdram.w32(racer_at(0), racer::state_flags, flags);
    }
    // Pressed and held are separate words and are not made consistent here, so a case can give a
    // press without a hold. The logs are emptied first, so they hold this frame's calls alone.
    void viewer_frame(uint32_t pressed, uint32_t held) {
        rdram.w32(drimzel::menus::pressed_word(0), pressed);
        rdram.w32(drimzel::menus::held_word(0), held);
        calls.clear();
        render_callbacks.clear();
        queued_arguments.clear();
        call(updateRaceMotionAnimationDebugViewer);
    }
};

TEST_F(MotionViewerTest, SetUp) {
    const GameAddr r = racer_at(0);
    // Each field starts nonzero, so the zeros expected below show that the set-up wrote them.
    for (auto f : {racer::pitch, racer::yaw, racer::lean}) rdram.w16(r, f, 0x123);
    for (uint32_t a = 0; a < 3; a++) rdram.w32(r, racer::position[a], 0x55555);
    rdram.w16(r, racer::motion_clip_index, 9);
    rdram.w32(r, racer::ground_clearance, 77);
    rdram.w16(r, racer::mode, 12);
    rdram.w16(r, racer::racer_index, 3);
    call(initRaceMotionAnimationDebugViewer);
    EXPECT_EQ(calls, (std::vector<std::string>{"camera 0 2", "parts"}));
    for (auto f : {racer::pitch, racer::yaw, racer::lean}) EXPECT_EQ(rdram.s16(r, f), 0);
    for (uint32_t a = 0; a < 3; a++) EXPECT_EQ(rdram.s32(r, racer::position[a]), 0);
    EXPECT_EQ(rdram.s16(r, racer::motion_clip_index), 0);
    EXPECT_EQ(rdram.s32(r, racer::ground_clearance), 0);
    EXPECT_EQ(rdram.s16(r, racer::mode), 0);
    EXPECT_EQ(rdram.r16(r, racer::racer_index), 0);
}

// Mode 0 means the clip number still has to be selected, mode 1 that it has been. A frame in mode
// 0 selects the clip, steps it once and moves to mode 1, ignoring the C-up, C-down and C-right
// presses. In mode 1 a clip change only stores the number and returns to mode 0, so the selection
// comes a frame later.
TEST_F(MotionViewerTest, ButtonTable) {
    struct Case {
        const char* what;
        int16_t clip, mode;
        uint32_t flags, pressed, held;
        int16_t clip_after, mode_after;
        uint32_t flags_after;
        std::vector<std::string> calls;
    };
    const uint32_t z = button::z, up = button::c_up, down = button::c_down, left = button::c_left,
                   right = button::c_right;
    // C-up acts before C-down: from clip 0 the pair gives 1, because C-up is refused there and
    // C-down then adds one; from clip 3 it gives 3 - 1 + 1 = 3, yet still asks for a new
    // selection. C-left steps while held and C-right once per press, so together they step twice.
    // Z tests the whole flag word: zero becomes 0x400, and 0x8000 becomes 0.
    const Case cases[] = {
        {"a clip asked for is selected", 4, 0, 0, up | down | right, left, 4, 1, 0, {"clip 4", "step"}},
        {"nothing pressed", 4, 1, 0x400, 0, 0, 4, 1, 0x400, {}},
        {"C-up at clip 0 does nothing", 0, 1, 0, up, up, 0, 1, 0, {}},
        {"C-up goes back one", 3, 1, 0, up, 0, 2, 0, 0, {}},
        {"C-up and C-down together", 3, 1, 0, up | down, 0, 3, 0, 0, {}},
        {"C-up and C-down at clip 0", 0, 1, 0, up | down, 0, 1, 0, 0, {}},
        {"C-down has no limit", 300, 1, 0, down, 0, 301, 0, 0, {}},
        {"C-left held plays", 2, 1, 0, 0, left, 2, 1, 0, {"step"}},
        {"C-left newly pressed plays too", 2, 1, 0, left, left, 2, 1, 0, {"step"}},
        {"C-right held alone does nothing", 2, 1, 0, 0, right, 2, 1, 0, {}},
        {"C-left held with C-right pressed", 2, 1, 0, right, left | right, 2, 1, 0, {"step", "step"}},
        {"Z sets the reversed stance", 2, 1, 0, z, z, 2, 1, 0x400, {}},
        {"Z clears the whole word", 2, 1, 0x40000400, z, z, 2, 1, 0, {}},
        {"Z clears any flag", 2, 1, 0x8000, z, z, 2, 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_viewer(c.clip, c.mode, c.flags);
        viewer_frame(c.pressed, c.held);
        EXPECT_EQ(rdram.s16(racer_at(0), racer::motion_clip_index), c.clip_after);
        EXPECT_EQ(rdram.s16(racer_at(0), racer::mode), c.mode_after);
        EXPECT_EQ(rdram.r32(racer_at(0), racer::state_flags), c.flags_after);
        EXPECT_EQ(calls, c.calls);
        // The model on the first 3D layer with racer 0, the number on the
        // screen layer, every frame.
        EXPECT_EQ(queued_arguments, (std::vector<std::pair<GameAddr, GameAddr>>{
                                        {drimzel::racers::draw::vram::drawRacePlayerModel, racer_at(0)},
                                        {rv::drawRaceMotionAnimationDebugViewerMotionNumber, 0}}));
        EXPECT_EQ(render_callbacks[0].first, 0x80124898u);
        EXPECT_EQ(render_callbacks[1].first, 0x80124858u);
    }
}

// The clip number through the game's format at 0x800E1700 (the real
// sprintf_recomp), at (40, 40) in font palette 1.
TEST_F(MotionViewerTest, DrawsTheClipNumber) {
    testkit::plant_printf_tables(rdram.get());
    // The format needs its terminating zero, since the real formatter reads it from game memory.
    rdram.bytes(0x800E1700u, {'%', 'd', 0, 0});
    std::string text;
    int32_t x = 0, y = 0, palette = 0;
    testkit::fake(drawMenuAsciiTextDefaultScale, [&](uint8_t* r, recomp_context* c) {
        auto [tx, ty, at, pal] = recomp::args<int32_t, int32_t, GameAddr, int32_t>(r, c);
        x = tx, y = ty, palette = pal;
        // Copied during the call, byte by byte up to the zero, while the caller's buffer is still
        // valid. Appending means a second draw would show up as "137137".
        for (GameAddr a = at; recomp::mem_bu(r, a) != 0; a++) text.push_back((char)recomp::mem_bu(r, a));
    });
    rdram.w16(racer_at(0), racer::motion_clip_index, 137);
    call(drawRaceMotionAnimationDebugViewerMotionNumber, 0u);
    EXPECT_EQ(text, "137");
    EXPECT_EQ(std::tuple(x, y, palette), std::tuple(40, 40, 1));
    expect_stack_balanced();
}

// The state a debug build enters from the race scene: the set-up once, the
// picture uncovered, then the viewer as the group-2 state.
TEST_F(MotionViewerTest, EnteredAsTheGroup2State) {
    rdram.w32(gt::task::slots[0].address(flow), rv::enterRaceMotionAnimationDebugViewer);
    // Starts fully covered, so the zero expected after the first frame can only come from entering
    // the viewer.
    rdram.w16(fr::menu_fade_alpha, 255);
    frame();
    // No clip or step is logged yet: the entering frame does the set-up and the viewer's update
    // first runs on the next one.
    EXPECT_EQ(calls, (std::vector<std::string>{"camera 0 2", "parts"}));
    EXPECT_EQ(fade(), 0);
    EXPECT_EQ(state(), rv::updateRaceMotionAnimationDebugViewer);
    calls.clear();
    frame();
    // The set-up left clip 0 in mode 0, so the first update selects it. The camera and parts calls
    // are absent, which shows that the set-up isn't repeated.
    EXPECT_EQ(calls, (std::vector<std::string>{"clip 0", "step"}));
    EXPECT_EQ(rdram.s16(racer_at(0), racer::mode), 1);
}

} // namespace
