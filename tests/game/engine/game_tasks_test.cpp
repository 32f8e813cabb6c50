// Game tasks: the order tasks run in, the pool and its reuse, groups paused
// and resumed, state slots written while the frame runs, and the controller
// input state each frame builds from the pad copy.
#include <string>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/os_calls.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/scheduler.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace drimzel::game_tasks;
using testkit::GameAddr;
namespace ctl = drimzel::controller;

// Test state functions; each logs the task it ran for (the current task).
constexpr GameAddr log_fn = 0x80E00000u;
constexpr GameAddr log_b_fn = 0x80E00010u;
constexpr GameAddr release_self_fn = 0x80E00020u;
constexpr GameAddr fill_slot2_fn = 0x80E00030u;
constexpr GameAddr create_task_fn = 0x80E00040u;
constexpr GameAddr resume_group3_fn = 0x80E00050u;
constexpr GameAddr suspend_self_fn = 0x80E00060u;
constexpr GameAddr look_fn = 0x80E00070u;
constexpr GameAddr queue_draw_fn = 0x80E00080u;
constexpr GameAddr draw_fn = 0x80E00090u;
constexpr uint32_t draw_marker = 0xC0000000u; // a no-op whose w1 is the frame counter at the draw
constexpr GameAddr graphics_queue =
    drimzel::scheduler::state::graphics_queue.address(drimzel::scheduler::state_address);
constexpr GameAddr positional_request_head = 0x80121938u;

std::vector<std::string> g_log;
std::vector<GameAddr> g_order;

GameAddr current(uint8_t* rdram) { return recomp::get(rdram, current_task); }

void log_task(uint8_t* rdram, recomp_context*) {
    g_order.push_back(current(rdram));
    g_log.push_back("a");
}
void log_b(uint8_t* rdram, recomp_context*) {
    g_order.push_back(current(rdram));
    g_log.push_back("b");
}
void release_self(uint8_t* rdram, recomp_context* ctx) {
    g_log.push_back("release");
    recomp::call(rdram, ctx, releaseGameTaskById, (uint32_t)recomp::get(rdram, current(rdram), task::group));
}
void fill_slot2(uint8_t* rdram, recomp_context* ctx) {
    g_log.push_back("fill");
    recomp::call(rdram, ctx, setCurrentGameTaskCallback, log_b_fn, 2u);
    recomp::call(rdram, ctx, setCurrentGameTaskCallback, log_b_fn, 3u); // no such slot
    recomp::call(rdram, ctx, clearCurrentGameTaskCallback, 0u);
}
void create_task(uint8_t* rdram, recomp_context* ctx) {
    g_log.push_back("create");
    recomp::call(rdram, ctx, createGameTask, 7u, log_b_fn, 200);
    recomp::call(rdram, ctx, clearCurrentGameTaskCallback, 0u);
}
void resume_group3(uint8_t* rdram, recomp_context* ctx) {
    g_log.push_back("resume");
    recomp::call(rdram, ctx, resumeGameTask, 3u);
}
void suspend_self(uint8_t* rdram, recomp_context* ctx) {
    g_log.push_back("suspend");
    recomp::call(rdram, ctx, suspendGameTask, (uint32_t)recomp::get(rdram, current(rdram), task::group));
}

// A state function that asks for a draw; the draw appends a marker.
void queue_draw(uint8_t* rdram, recomp_context* ctx) {
    g_log.push_back("queue");
    recomp::call(rdram, ctx, addRenderCallback, drimzel::render::queue_2d(0), draw_fn, 0u);
}
void draw(uint8_t* rdram, recomp_context*) {
    recomp::append_dl(rdram, drimzel::render::display_list_cursor,
                      {draw_marker, recomp::get(rdram, game_frame_counter)});
}

// What a state function finds of the frame's drawing state.
struct FrameView {
    GameAddr scratch_cursor, queue_2d, queue_3d, positional_head;
} g_view;
void look(uint8_t* rdram, recomp_context*) {
    namespace r = drimzel::render;
    g_view = {recomp::get(rdram, r::render_scratch_cursor), recomp::mem_wu(rdram, r::queue_2d(0)),
              recomp::mem_wu(rdram, r::queue_3d(7)), recomp::mem_wu(rdram, positional_request_head)};
}

class GameTaskTest : public testkit::GameTest {
protected:
    void SetUp() override {
        g_log.clear();
        g_order.clear();
        // The positional sounds' player stops and starts the audio thread,
        // which these tests do not run.
        testkit::fake(playPendingPositionalSoundRequests, [](uint8_t*, recomp_context*) {});
        testkit::register_function(log_fn, log_task);
        testkit::register_function(log_b_fn, log_b);
        testkit::register_function(release_self_fn, release_self);
        testkit::register_function(fill_slot2_fn, fill_slot2);
        testkit::register_function(create_task_fn, create_task);
        testkit::register_function(resume_group3_fn, resume_group3);
        testkit::register_function(suspend_self_fn, suspend_self);
        testkit::register_function(look_fn, look);
        testkit::register_function(queue_draw_fn, queue_draw);
        testkit::register_function(draw_fn, draw);
        kelvarn::discard_external_messages();
        call(initRelocatableHeap);
        call(allocRenderCallbackScratchBuffer);
        call(allocMenuRenderScratchBuffers);
        call(initFramebufferRenderTaskState);
        // The scheduler's queue that every frame's render task goes to.
        call(osCreateMesgQueue_recomp, graphics_queue, graphics_queue + 0x18, 16);
        call(initGameTaskScheduler);
    }
    void TearDown() override { kelvarn::discard_external_messages(); }

    // The tasks the scheduler's graphics queue received, oldest first.
    std::vector<GameAddr> sent_tasks() {
        kelvarn::dequeue_external_messages(rdram);
        std::vector<GameAddr> out;
        for (int64_t m; (m = take(graphics_queue)) != -1;) out.push_back((GameAddr)m);
        return out;
    }
    int64_t take(GameAddr queue) {
        using mq = kelvarn::mesg_queue;
        const int32_t n = rdram.s32(queue, mq::valid_count);
        if (n == 0) return -1;
        const int32_t first = rdram.s32(queue, mq::first);
        const GameAddr m = rdram.r32(queue + 0x18 + 4u * (uint32_t)first);
        rdram.w32(queue, mq::first, (uint32_t)((first + 1) % 16));
        rdram.w32(queue, mq::valid_count, (uint32_t)(n - 1));
        return m;
    }

    GameAddr create(uint8_t group, GameAddr function, int32_t priority) {
        return (GameAddr)call(createGameTask, (uint32_t)group, function, priority);
    }
    void frame() {
        g_log.clear();
        g_order.clear();
        call(updateGameTaskScheduler);
    }
    std::vector<GameAddr> list() const {
        std::vector<GameAddr> out;
        for (GameAddr t = rdram.r32(list_head, task::next); t != 0; t = rdram.r32(t, task::next)) out.push_back(t);
        return out;
    }
};

TEST_F(GameTaskTest, RunOrderFollowsPriorityWithNewTasksAfterEqualOnes) {
    struct Case {
        const char* title;
        std::vector<int32_t> priorities; // in creation order
        std::vector<int> expected;       // creation indices in run order
    };
    const Case cases[] = {
        {"equal priorities run in creation order", {100, 100, 100}, {0, 1, 2}},
        {"a more urgent task runs first, an equal one last", {100, 100, 100, 120, 100}, {3, 0, 1, 2, 4}},
        {"descending from mixed creation", {50, 200, 100, 50}, {1, 2, 0, 3}},
        {"priority 0 and 255", {0, 255, 0}, {1, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        call(initGameTaskScheduler);
        std::vector<GameAddr> nodes;
        for (int32_t p : c.priorities) nodes.push_back(create(0, log_fn, p));
        frame();
        std::vector<GameAddr> expected;
        for (int i : c.expected) expected.push_back(nodes[(size_t)i]);
        EXPECT_EQ(g_order, expected);
        // The links agree backwards, and the walk leaves no current task.
        GameAddr prev = list_head;
        for (GameAddr t : list()) {
            EXPECT_EQ(rdram.r32(t, task::prev), prev);
            prev = t;
        }
        EXPECT_EQ(rdram.r32(current_task), 0u);
    }
}

TEST_F(GameTaskTest, CreationFillsTheNodeAndAFullPoolChangesNothing) {
    rdram.w32(node_address(0) + 0x18, 0xDEADBEEF); // cleared at creation
    GameAddr t = create(4, log_fn, 0x1A5);         // the priority byte keeps the low byte
    EXPECT_EQ(t, node_address(0));
    EXPECT_EQ(rdram.r8(t, task::group), 4);
    EXPECT_EQ(rdram.r32(t, task::slots[0]), log_fn);
    EXPECT_EQ(rdram.r32(t, task::slots[1]), 0u);
    EXPECT_EQ(rdram.r16(t, task::state), state_starting);
    EXPECT_EQ(rdram.r8(t, task::priority), 0xA5);
    EXPECT_EQ(rdram.r32(t + 0x18), 0u);

    for (int i = 1; i < 8; i++) EXPECT_NE(create(0, log_fn, 100), 0u);
    const std::vector<GameAddr> before = list();
    EXPECT_EQ(create(0, log_fn, 100), 0u);
    EXPECT_EQ(call(allocateGameTask, 100), 0);
    EXPECT_EQ(rdram.r8(used_count), 8);
    EXPECT_EQ(list(), before);
}

TEST_F(GameTaskTest, ReleasingAGroupFreesAllItsTasksLastFreedFirstReused) {
    GameAddr a = create(0, log_fn, 100);
    GameAddr x = create(4, log_fn, 100);
    GameAddr y = create(4, log_fn, 100);
    GameAddr b = create(2, log_fn, 100);
    call(removeGameTask, 4u);
    EXPECT_EQ(list(), (std::vector<GameAddr>{a, b}));
    EXPECT_EQ(rdram.r32(b, task::prev), a);
    EXPECT_EQ(rdram.r8(used_count), 2);
    EXPECT_EQ(create(5, log_fn, 100), y);
    EXPECT_EQ(create(5, log_fn, 100), x);

    // A group without tasks changes nothing.
    const std::vector<GameAddr> before = list();
    call(releaseGameTaskById, 9u);
    call(suspendGameTask, 9u);
    call(resumeGameTask, 9u);
    EXPECT_EQ(list(), before);
    EXPECT_EQ(rdram.r8(used_count), 4);
}

TEST_F(GameTaskTest, SuspendedGroupsSkipFramesAndResumeFromTheNextFrame) {
    GameAddr menu = create(3, log_fn, 100);
    GameAddr menu2 = create(3, log_fn, 100);
    GameAddr flow = create(4, suspend_self_fn, 100);
    frame();
    EXPECT_EQ(g_log, (std::vector<std::string>{"a", "a", "suspend"}));

    call(suspendGameTask, 3u); // only the first task of the group
    EXPECT_EQ(rdram.r16(menu, task::state), state_suspended);
    EXPECT_EQ(rdram.r16(menu2, task::state), state_running);
    EXPECT_EQ(rdram.r16(flow, task::state), state_suspended);
    frame();
    EXPECT_EQ(g_order, (std::vector<GameAddr>{menu2}));

    // A task resumed while the frame runs waits for the next frame.
    rdram.w32(flow, task::slots[0], resume_group3_fn);
    call(resumeGameTask, 4u);
    frame();
    EXPECT_EQ(g_log, (std::vector<std::string>{"a", "resume"}));
    EXPECT_EQ(rdram.r16(menu, task::state), state_starting);
    frame();
    EXPECT_EQ(g_log, (std::vector<std::string>{"a", "a", "resume"}));
}

TEST_F(GameTaskTest, SlotsWrittenDuringTheFrameAndTasksMadeOrReleasedByTheirOwnFunctions) {
    GameAddr filler = create(0, fill_slot2_fn, 100);
    frame();
    // Slot 2, stored while slot 0 ran, runs in the same frame; slot 0 is now empty.
    EXPECT_EQ(g_log, (std::vector<std::string>{"fill", "b"}));
    EXPECT_EQ(rdram.r32(filler, task::slots[0]), 0u);
    frame();
    EXPECT_EQ(g_log, (std::vector<std::string>{"b"}));

    call(initGameTaskScheduler);
    create(1, release_self_fn, 100);
    create(2, create_task_fn, 90);
    create(3, log_fn, 80);
    frame();
    // The released task's next word carries the walk on; the new task, though
    // first in the list, starts in the next frame.
    EXPECT_EQ(g_log, (std::vector<std::string>{"release", "create", "a"}));
    frame();
    EXPECT_EQ(g_log, (std::vector<std::string>{"b", "a"}));
}

TEST_F(GameTaskTest, TasksFindTheFrameDrawingStateAlreadyReset) {
    namespace r = drimzel::render;
    create(0, look_fn, 100);
    frame();
    const GameAddr scratch_base = g_view.scratch_cursor;
    ASSERT_NE(scratch_base, 0u);
    // Left over from the previous frame: scratch used, requests queued.
    rdram.w32(r::render_scratch_cursor, scratch_base + 0x400);
    rdram.w32(r::queue_2d(0), scratch_base + 0x10);
    rdram.w32(r::queue_3d(7), scratch_base + 0x20);
    rdram.w32(positional_request_head, scratch_base + 0x30);
    frame();
    EXPECT_EQ(g_view.scratch_cursor, scratch_base);
    EXPECT_EQ(g_view.queue_2d, 0u);
    EXPECT_EQ(g_view.queue_3d, 0u);
    EXPECT_EQ(g_view.positional_head, 0u);
}

// The frame ends with its render task, built from what the tasks asked to
// draw in that frame; with both tasks in flight the tasks still run and
// nothing is built.
TEST_F(GameTaskTest, TheFrameBuildsItsRenderTaskAfterTheTasksRan) {
    namespace fr = drimzel::frame;
    create(0, queue_draw_fn, 100);
    const auto draws_in = [&](GameAddr task) {
        std::vector<uint32_t> frames;
        const GameAddr list = rdram.r32(task + 0x10 + 0x30);
        for (auto [w0, w1] : testkit::read_dl(rdram, list, list + rdram.r32(task + 0x10 + 0x34))) {
            if (w0 == draw_marker) frames.push_back(w1);
        }
        return frames;
    };
    for (uint32_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        frame();
        EXPECT_EQ(g_log, (std::vector<std::string>{"queue"}));
        const GameAddr task = fr::render_task_address(i);
        EXPECT_EQ(sent_tasks(), (std::vector<GameAddr>{task, fr::clear_task_address(1 - i)}));
        EXPECT_EQ(draws_in(task), (std::vector<uint32_t>{i + 1}));
        EXPECT_EQ(rdram.r8(task, fr::render_task::busy) & 1, 1);
    }
    frame();
    EXPECT_EQ(g_log, (std::vector<std::string>{"queue"}));
    EXPECT_EQ(sent_tasks(), std::vector<GameAddr>{});
    EXPECT_EQ(rdram.r8(fr::free_render_task_count), 0);
}

TEST_F(GameTaskTest, FrameCounterWrapsAtFourThousandNinetySix) {
    rdram.w16(game_frame_counter, 0xFFE);
    frame();
    EXPECT_EQ(rdram.r16(game_frame_counter), 0xFFF);
    frame();
    EXPECT_EQ(rdram.r16(game_frame_counter), 0);
}

// ---- Controller input state ----

class InputStateTest : public GameTaskTest {
protected:
    void SetUp() override {
        GameTaskTest::SetUp();
        // A response table that is not the identity: table[v] = 2v + 1, table[0] = 0.
        for (uint32_t v = 0; v <= 45; v++) rdram.w8(input::response_table + v, (uint8_t)(v == 0 ? 0 : 2 * v + 1));
    }
    void set_pad(uint32_t port, uint16_t buttons, int8_t x, int8_t y) {
        const GameAddr r = ctl::pad_copy_record(port);
        rdram.w16(r, ctl::pad::buttons, buttons);
        rdram.w8(r, ctl::pad::stick_x, (uint8_t)x);
        rdram.w8(r, ctl::pad::stick_y, (uint8_t)y);
    }
    int8_t pad_x(uint32_t port) const { return (int8_t)rdram.r8(ctl::pad_copy_record(port), ctl::pad::stick_x); }
    int8_t mapped_x(uint32_t port) const { return (int8_t)rdram.r8(input::stick_x + port); }
    int8_t mapped_y(uint32_t port) const { return (int8_t)rdram.r8(input::stick_y + port); }
    uint32_t held(uint32_t port) const { return rdram.r32(input::held + 4 * port); }
    uint32_t pressed(uint32_t port) const { return rdram.r32(input::pressed + 4 * port); }
    uint32_t repeat(uint32_t port) const { return rdram.r32(input::repeat + 4 * port); }
};

TEST_F(InputStateTest, SticksAreClampedInThePadCopyAndMappedThroughTheTable) {
    struct Case {
        int8_t raw;
        int8_t clamped;
        int8_t mapped;
    };
    const Case cases[] = {
        {60, 45, 91},  {-60, -45, -91}, {45, 45, 91}, {-128, -45, -91},
        {127, 45, 91}, {10, 10, 21},    {-1, -1, -3}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.raw);
        set_pad(2, 0, c.raw, c.raw);
        frame();
        EXPECT_EQ(pad_x(2), c.clamped);
        EXPECT_EQ((int8_t)rdram.r8(ctl::pad_copy_record(2), ctl::pad::stick_y), c.clamped);
        EXPECT_EQ(mapped_x(2), c.mapped);
        EXPECT_EQ(mapped_y(2), c.mapped);
    }
}

TEST_F(InputStateTest, StickDirectionsSwitchOnFarAndOffNearWithMemoryBetween) {
    // Mapped values: raw 15 → 31, raw 10 → 21, raw 3 → 7, raw 4 → 9.
    struct Step {
        int8_t x, y;
        uint32_t directions;
    };
    const Step steps[] = {
        {15, 0, input::dir_right},                  // 31: on
        {10, 0, input::dir_right},                  // 21: kept
        {4, 0, input::dir_right},                   // 9: kept
        {3, 0, 0},                                  // 7: off
        {10, 0, 0},                                 // 21: stays off
        {-15, 15, input::dir_left | input::dir_up}, // -31, 31
        {-10, 10, input::dir_left | input::dir_up}, // kept
        {-3, -15, input::dir_down},                 // -7 clears left; y down sets down and clears up
        {0, -10, input::dir_down},
        {0, -3, 0},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(n++);
        set_pad(1, 0, s.x, s.y);
        frame();
        EXPECT_EQ(held(1) & 0xF0000u, s.directions);
    }
}

TEST_F(InputStateTest, NewlyPressedAndRepeatOverAHeldButton) {
    constexpr uint16_t a = 0x8000, b = 0x4000;
    set_pad(0, a, 0, 0);
    for (int f = 1; f <= 12; f++) {
        SCOPED_TRACE(f);
        frame();
        EXPECT_EQ(held(0), a);
        EXPECT_EQ(pressed(0), f == 1 ? a : 0u);
        // The button in the first frame, nothing in frames 2..9, the held word from the tenth on.
        EXPECT_EQ(repeat(0), f == 1 ? a : f <= 9 ? 0u : (uint32_t)a);
    }
    set_pad(0, a | b, 0, 0);
    frame();
    EXPECT_EQ(pressed(0), b);
    EXPECT_EQ(repeat(0), (uint32_t)(a | b));
    EXPECT_EQ(rdram.r32(input::previous), a);

    set_pad(0, 0, 0, 0);
    frame();
    EXPECT_EQ(held(0), 0u);
    EXPECT_EQ(pressed(0), 0u);
    EXPECT_EQ(repeat(0), 0u);
    EXPECT_EQ(rdram.r8(input::repeat_counter), 0);

    // After a release the counter starts again; a stick direction alone also counts as held.
    set_pad(0, 0, 15, 0);
    frame();
    EXPECT_EQ(pressed(0), input::dir_right);
    EXPECT_EQ(repeat(0), input::dir_right);
    EXPECT_EQ(rdram.r8(input::repeat_counter), 1);
    // The other ports saw nothing.
    EXPECT_EQ(held(3), 0u);
}

} // namespace
