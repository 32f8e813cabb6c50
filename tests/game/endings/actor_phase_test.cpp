// The state kinds of the character scripts, through test states built from
// the helpers and run by the real scheduler: counting after the increment,
// the phase-gated and animation-gated counters, repeats, the three ways a
// slide pushes its arrival, hops, icon steps, and the order in which a
// stored cue reaches the tasks before and after the one that stores it.
#include <gtest/gtest.h>

#include <functional>

#include "ending_fixture.hpp"

namespace {

using namespace endingtest;
namespace actor = drimzel::endings::actor;
using ea = drimzel::endings::ending_actor;

constexpr uint32_t model = 3;
constexpr GameAddr state_a = 0x80E80010u, state_b = 0x80E80020u, done_state = 0x80E80030u;

// The body a test gives its state, run with the node as argument.
std::function<void(uint8_t*, recomp_context*, GameAddr)>& body() {
    static std::function<void(uint8_t*, recomp_context*, GameAddr)> b;
    return b;
}
void run_body(uint8_t* rdram, recomp_context* ctx) { body()(rdram, ctx, (GameAddr)ctx->r4); }
void done(uint8_t*, recomp_context*) {}

class ActorPhaseTest : public EndingTest {
protected:
    void SetUp() override {
        EndingTest::SetUp();
        testkit::register_function(state_a, run_body);
        testkit::register_function(done_state, done);
        testkit::fake(stepMainMenuSceneModelAnimation, [this](uint8_t*, recomp_context* c) {
            EXPECT_EQ(c->r4, model);
            steps++;
            recomp::ret(c, step_results(steps) ? 1 : 0);
        });
        testkit::fake(setMainMenuSceneModelAnimation,
                      [this](uint8_t*, recomp_context* c) { animations_set.push_back((int32_t)c->r5); });
        testkit::fake(setMainMenuSceneModelPosition, [this](uint8_t*, recomp_context* c) {
            EXPECT_EQ(c->r4, model);
            pushes.push_back({(int32_t)c->r5, (int32_t)c->r6, (int32_t)c->r7});
        });
    }
    ~ActorPhaseTest() override { body() = nullptr; }

    // Runs the state until it leaves (switches to done_state); the number of runs.
    int runs_until_done(GameAddr node, int limit) {
        for (int i = 1; i <= limit; i++) {
            frame();
            if (rdram.r32(node, drimzel::callback_tasks::task::function) == done_state) return i;
        }
        return -1;
    }
    void leave_if(uint8_t* r, recomp_context* c, GameAddr node, bool leave) {
        if (leave) recomp::call(r, c, setCallbackTaskCallback, node, done_state);
    }

    std::function<bool(int)> step_results = [](int) { return false; };
    int steps = 0;
    std::vector<int32_t> animations_set;
    std::vector<std::vector<int32_t>> pushes;
};

// A state that waits 30 frames leaves in its 30th run with the counter at 0.
TEST_F(ActorPhaseTest, WaitFramesComparesAfterTheIncrement) {
    for (uint16_t n : {1, 30}) {
        body() = [&](uint8_t* r, recomp_context* c, GameAddr node) {
            leave_if(r, c, node, actor::count_frames(r, node, n));
        };
        GameAddr node = create(state_a);
        EXPECT_EQ(runs_until_done(node, 100), n);
        EXPECT_EQ(rdram.r16(node, ea::frame_counter), 0);
    }
}

TEST_F(ActorPhaseTest, WaitFramesOnceThePhaseIsCountsOnlyInThatPhase) {
    body() = [&](uint8_t* r, recomp_context* c, GameAddr node) {
        leave_if(r, c, node, actor::count_frames_in_phase(r, node, 5, 0x21));
    };
    GameAddr node = create(state_a);
    set_phase(0x20);
    frames(10);
    EXPECT_EQ(rdram.r16(node, ea::frame_counter), 0);
    set_phase(0x21);
    frames(3);
    set_phase(0x22);
    frames(3);
    EXPECT_EQ(rdram.r16(node, ea::frame_counter), 3);
    set_phase(0x21);
    EXPECT_EQ(runs_until_done(node, 10), 2);
}

// The counter runs only while the step returns 1 (the held last frame), so
// with N = 1 the state leaves with the animation's end.
TEST_F(ActorPhaseTest, HoldAfterTheAnimationCountsHeldFrames) {
    for (uint16_t n : {1, 4}) {
        steps = 0;
        step_results = [](int k) { return k >= 6; }; // the last frame from the 6th step on
        body() = [&](uint8_t* r, recomp_context* c, GameAddr node) {
            bool shown = actor::step_animation(r, c, model);
            leave_if(r, c, node, actor::count_held_frames(r, node, shown, n));
        };
        GameAddr node = create(state_a);
        EXPECT_EQ(runs_until_done(node, 50), 5 + n);
    }
}

TEST_F(ActorPhaseTest, RepeatTheAnimationRestartsItEachTime) {
    step_results = [](int k) { return k % 4 == 0; }; // a four-frame animation
    body() = [&](uint8_t* r, recomp_context* c, GameAddr node) {
        leave_if(r, c, node, actor::repeat_animation(r, c, node, model, 17, 3));
    };
    GameAddr node = create(state_a);
    EXPECT_EQ(runs_until_done(node, 50), 12);
    EXPECT_EQ(animations_set, (std::vector<int32_t>{17, 17, 17}));
}

// Slides: reached at or beyond the marker in the direction of travel; the
// arrival frame shows the placement, the unclamped x, or pushes nothing.
TEST_F(ActorPhaseTest, SlideToAMarkerPushesItsArrivalAsTheRowSays) {
    struct Case {
        const char* name;
        int32_t start, dx, marker, arrival;
        actor::Push push;
        std::vector<int32_t> pushed_x;
    } cases[] = {
        {"right, after", 0, 0x30000, 0x80000, 0x80000, actor::Push::after_test, {0x30000, 0x60000, 0x80000}},
        {"right, before", 0, 0x30000, 0x80000, 0x80000, actor::Push::before_test, {0x30000, 0x60000, 0x90000}},
        {"right, none", 0, 0x30000, 0x80000, 0x80000, actor::Push::none_on_arrival, {0x30000, 0x60000}},
        {"left, exact", 0x40000, -0x20000, 0, 0, actor::Push::after_test, {0x20000, 0}},
        {"left, placed elsewhere", 0, -0x10000, -0x20000, -0x1900000, actor::Push::after_test, {-0x10000, -0x1900000}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        pushes.clear();
        body() = [&](uint8_t* r, recomp_context* c, GameAddr node) {
            leave_if(r, c, node, actor::slide_to_marker(r, c, node, model, k.dx, k.marker, k.arrival, k.push));
        };
        GameAddr node = create(state_a);
        rdram.w32(node, ea::pos_x, (uint32_t)k.start);
        rdram.w32(node, ea::pos_y, 7);
        runs_until_done(node, 20);
        std::vector<int32_t> xs;
        for (const auto& p : pushes) {
            xs.push_back(p[0]);
            EXPECT_EQ(p[1], 7);
        }
        EXPECT_EQ(xs, k.pushed_x);
        EXPECT_EQ(rdram.s32(node, ea::pos_x), k.arrival);
    }
}

TEST_F(ActorPhaseTest, SlideUntilAPhaseLeavesWhereverTheActorIs) {
    body() = [&](uint8_t* r, recomp_context* c, GameAddr node) {
        leave_if(r, c, node, actor::slide_until_phase(r, c, node, model, -0x18000, 0x16));
    };
    GameAddr node = create(state_a);
    frames(4);
    set_phase(0x16);
    EXPECT_EQ(runs_until_done(node, 3), 1);
    EXPECT_EQ(rdram.s32(node, ea::pos_x), -5 * 0x18000);
    EXPECT_EQ(pushes.size(), 5u);
}

// The vertical step turns after `turn` frames, tested on the counter before
// or after its increment.
TEST_F(ActorPhaseTest, HopTurnsOnTheCounterBeforeOrAfterItsIncrement) {
    struct Case {
        actor::HopTest test;
        std::vector<int32_t> ys;
    } cases[] = {
        {actor::HopTest::before_increment, {2, 4, 6, 4, 2}},
        {actor::HopTest::after_increment, {2, 4, 2, 0, -2}},
    };
    for (const Case& k : cases) {
        pushes.clear();
        body() = [&](uint8_t* r, recomp_context* c, GameAddr node) {
            actor::hop_step(r, c, node, model, 1, 2, 3, k.test);
        };
        create(state_a);
        frames(5);
        std::vector<int32_t> ys;
        for (const auto& p : pushes) ys.push_back(p[1]);
        EXPECT_EQ(ys, k.ys);
        EXPECT_EQ(pushes.back()[0], 5);
        call(initCallbackTaskScheduler, 0);
    }
}

TEST_F(ActorPhaseTest, IconStepChangesAtIntervalsUntilTheLimit) {
    rdram.w8(en::iconSpinStep.address(), 20);
    body() = [&](uint8_t* r, recomp_context* c, GameAddr node) {
        leave_if(r, c, node, actor::step_icon_spin(r, node, 10, -4, 9));
    };
    GameAddr node = create(state_a);
    frames(9);
    EXPECT_EQ(rdram.r8(en::iconSpinStep.address()), 20);
    frame();
    EXPECT_EQ(rdram.r8(en::iconSpinStep.address()), 16);
    EXPECT_EQ(runs_until_done(node, 100), 20); // 12, then 9 (not 8)
    EXPECT_EQ(rdram.r8(en::iconSpinStep.address()), 9);
}

TEST_F(ActorPhaseTest, PhaseStoresAndHandshake) {
    set_phase(0x34);
    drimzel::endings::actor::set_phase_if(rdram.get(), 0x35, 0x33);
    EXPECT_EQ(phase(), 0x34);
    drimzel::endings::actor::set_phase_if(rdram.get(), 0x35, 0x34);
    EXPECT_EQ(phase(), 0x35);
    rdram.w8(en::handshakeTurn.address(), 3);
    EXPECT_TRUE(actor::handshake_is(rdram.get(), 3));
    actor::pass_handshake(rdram.get());
    EXPECT_TRUE(actor::handshake_is(rdram.get(), 4));
}

// A cue stored by a task is seen in the same frame by the tasks after it and
// in the next frame by the tasks before it.
TEST_F(ActorPhaseTest, ACueReachesLaterTasksThisFrameAndEarlierOnesTheNext) {
    std::vector<std::pair<int, char>> seen;
    int frame_number = 0;
    testkit::register_function(state_b, [](uint8_t* r, recomp_context* c) { body()(r, c, (GameAddr)c->r4); });
    body() = [&](uint8_t* r, recomp_context*, GameAddr node) {
        char who = (char)recomp::mem_bu(r, node + 0x2C); // a tag byte in the data area
        if (who == 'S' && frame_number == 3) actor::set_phase(r, 0x10);
        if (who != 'S' && actor::phase_is(r, 0x10) && (seen.empty() || seen.back().second != who)) {
            bool first = true;
            for (auto& s : seen) first &= s.second != who;
            if (first) seen.push_back({frame_number, who});
        }
    };
    GameAddr before = create(state_a), storer = create(state_a), after = create(state_b);
    rdram.w8(before + 0x2C, 'B');
    rdram.w8(storer + 0x2C, 'S');
    rdram.w8(after + 0x2C, 'A');
    for (frame_number = 1; frame_number <= 5; frame_number++) frame();
    EXPECT_EQ(seen, (std::vector<std::pair<int, char>>{{3, 'A'}, {4, 'B'}}));
}

} // namespace
