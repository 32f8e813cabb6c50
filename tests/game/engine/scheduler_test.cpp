// The RSP/RDP task scheduler on the real OS layer. The driver is a game
// thread less urgent than the scheduler's two threads and plays the
// hardware: it posts the retrace, RSP-done and RDP-done events and reads
// what the scheduler did before posting the next.
#include <vector>

#include "game/engine/os_calls.hpp"
#include "game/engine/scheduler.hpp"
#include "kelvarn/events.hpp"
#include "testkit/game_threads_fixture.hpp"

namespace {

using namespace drimzel::scheduler;
using namespace gamethreads;

// Drives the scheduler's two threads through whole task lifetimes and checks flags, queues and the
// next framebuffer after each step. SchedulerTest registers the thread entries and runs a scenario
// on the driver thread; Rig first starts the scheduler and adds the driver's client queue, then
// offers the events and tasks as short calls. A graphics task goes from its queue to the RSP, then
// needs an RSP-done and an RDP-done event before it is answered and shown. An audio task starts at
// a retrace and ends with an RSP-done event. The last test calls the client list routines
// directly, without threads.
constexpr GameAddr S = state_address;
constexpr GameAddr client_queue = 0x80E20000u; // the driver's own client queue, 32 messages
constexpr GameAddr client_node = 0x80E20100u;
constexpr GameAddr graphics_task = 0x80E30000u;
constexpr GameAddr audio_task = 0x80E30100u;
constexpr GameAddr graphics_done = 0x80E30200u;
constexpr GameAddr audio_done = 0x80E30300u;
constexpr uint32_t graphics_done_message = 0x1234;
constexpr uint32_t audio_done_message = 0x5678;

// Everything the driver touches, from the driver's thread.
struct Rig {
    uint8_t* rdram;
    recomp_context* ctx;

    uint32_t w(GameAddr a) const { return recomp::mem_wu(rdram, a); }
    uint32_t flags() const { return recomp::get(rdram, rsp_task_flags); }
    uint16_t counter() const { return recomp::get(rdram, retrace_counter); }
    bool audio_active() const { return recomp::get(rdram, audio_task_active) != 0; }

    void start() {
        recomp::call(rdram, ctx, initScheduler, S, 2u, 1u);
        // The queue is created before it is registered, since a client can be sent notifications
        // from the moment it is on the list.
        create_queue(rdram, ctx, client_queue, 32);
        recomp::call(rdram, ctx, addSchedulerClient, S, client_node, client_queue);
        create_queue(rdram, ctx, graphics_done, 8);
        create_queue(rdram, ctx, audio_done, 8);
    }
    void event(uint32_t value) { send(rdram, ctx, state::event_queue.address(S), value); }
    void retrace() { event(event_retrace); }
    void rsp_done() { event(event_rsp_done); }
    // RDP completion has its own queue, apart from the event queue that carries retraces and
    // RSP-done events.
    void rdp_done() { send(rdram, ctx, state::rdp_done_queue.address(S), event_rdp_done); }
    // The driver's notifications so far, emptied.
    std::vector<uint32_t> notifications() {
        std::vector<uint32_t> out;
        // Takes messages until the queue reports -1 for empty, so the next call returns only what
        // arrived in between.
        for (int64_t m; (m = take(rdram, ctx, client_queue)) != -1;) out.push_back((uint32_t)m);
        return out;
    }
    // Builds a graphics task in emulated memory and hands it to the scheduler. By default each
    // call reuses the same record, so the earlier task should have been answered or finished
    // first.
    void graphics(uint32_t framebuffer, uint32_t flags, uint16_t target, GameAddr task = graphics_task) {
        // Clears the record so that no field of an earlier task, such as its flags or target,
        // carries over.
        for (uint32_t i = 0; i < sched_task::size; i += 4) recomp::store_w(rdram, task + i, 0);
        recomp::set(rdram, sched_task::os_task.address(task), os_task::type, kelvarn::task_type::gfx);
        recomp::set(rdram, task, sched_task::flags, flags);
        recomp::set(rdram, task, sched_task::framebuffer, framebuffer);
        recomp::set(rdram, task, sched_task::done_queue, graphics_done);
        recomp::set(rdram, task, sched_task::done_message, graphics_done_message);
        recomp::set(rdram, task, sched_task::target, target);
        // Sent last: the scheduler's threads are more urgent than the driver and may read the
        // record as soon as the message arrives.
        send(rdram, ctx, (GameAddr)recomp::call(rdram, ctx, getSchedulerGraphicsTaskQueue, S), task);
    }
    // Queues an audio task. Unlike a graphics task it does not start on arrival but at a retrace,
    // so scenarios post one after this call.
    void audio() {
        for (uint32_t i = 0; i < sched_task::size; i += 4) recomp::store_w(rdram, audio_task + i, 0);
        recomp::set(rdram, sched_task::os_task.address(audio_task), os_task::type, kelvarn::task_type::audio);
        recomp::set(rdram, audio_task, sched_task::done_queue, audio_done);
        recomp::set(rdram, audio_task, sched_task::done_message, audio_done_message);
        send(rdram, ctx, (GameAddr)recomp::call(rdram, ctx, getSchedulerAudioTaskQueue, S), audio_task);
    }
    uint32_t next_framebuffer() { return (uint32_t)recomp::call(rdram, ctx, osViGetNextFramebuffer_recomp); }
};

class SchedulerTest : public GameThreadsTest {
protected:
    // The scheduler starts its threads by entry address, so both addresses need a function
    // registered before a scenario runs.
    SchedulerTest() {
        testkit::register_function(scheduler_thread_entry, schedulerThreadMain);
        testkit::register_function(swap_thread_entry, schedulerSwapBufferThreadMain);
    }
    void run(void (*scenario)(Rig&)) {
        // Priority 50 is below the scheduler's 120 and 100, so the driver continues only when both
        // threads are waiting again. That is why the scenarios can check results right after
        // posting an event.
        ASSERT_TRUE(run_driver(50, [scenario](uint8_t* rdram, recomp_context* ctx) {
            Rig rig{rdram, ctx};
            rig.start();
            scenario(rig);
        }));
    }
};

TEST_F(SchedulerTest, StartSetsUpTheRecordAndBothThreads) {
    run([](Rig& r) {
        EXPECT_EQ(recomp::get(r.rdram, S, state::retrace_message), 1);
        EXPECT_EQ(recomp::get(r.rdram, S, state::pre_nmi_message), 3);
        // The screen counts as blanked until a first picture is swapped in; the next test sees
        // this go to 0.
        EXPECT_EQ(r.w(state::screen_blanked.address(S)), 1u);
        EXPECT_EQ(r.w(state::client_list.address(S)), client_node);
        const std::pair<recomp::Nested<kelvarn::mesg_queue>, int32_t> queues[] = {
            {state::audio_queue, 16},         {state::graphics_queue, 16}, {state::event_queue, 32},
            {state::graphics_done_queue, 16}, {state::rdp_done_queue, 16}, {state::swap_retrace_queue, 16}};
        for (auto [queue, size] : queues) {
            EXPECT_EQ(recomp::get(r.rdram, queue.address(S), kelvarn::mesg_queue::message_count), size)
                << queue.offset();
        }
        // The scheduler thread outranks the swap-buffer thread, so it handles an event before the
        // other acts on the result.
        EXPECT_EQ(recomp::get(r.rdram, state::scheduler_thread.address(S), kelvarn::thread_record::priority), 120);
        EXPECT_EQ(recomp::get(r.rdram, state::scheduler_thread.address(S), kelvarn::thread_record::id), 6);
        EXPECT_EQ(recomp::get(r.rdram, state::swap_thread.address(S), kelvarn::thread_record::priority), 100);
        EXPECT_EQ(recomp::get(r.rdram, state::swap_thread.address(S), kelvarn::thread_record::id), 5);
        // Every retrace counts and reaches the clients.
        r.retrace();
        r.retrace();
        EXPECT_EQ(r.counter(), 2);
        EXPECT_EQ(r.notifications(), (std::vector<uint32_t>{S, S}));
    });
}

TEST_F(SchedulerTest, GraphicsTaskRunsThenItsDoneMessageAndSwapFollowTheRdp) {
    run([](Rig& r) {
        r.graphics(0x80400000u, flag_swap, 0);
        EXPECT_EQ(r.flags(), rsp_graphics);
        EXPECT_EQ(r.w(state::current_graphics.address(S)), graphics_task);
        r.rsp_done();
        EXPECT_EQ(r.flags(), 0u);
        EXPECT_EQ(count(r.rdram, graphics_done), 0); // the RDP has not finished
        EXPECT_NE(r.next_framebuffer(), 0x80400000u);
        r.rdp_done();
        EXPECT_EQ(take(r.rdram, r.ctx, graphics_done), graphics_done_message);
        // Target 0 equals the retrace counter, so the picture is queued as soon as the RDP is
        // done, without a retrace.
        EXPECT_EQ(r.next_framebuffer(), 0x80400000u);
        EXPECT_EQ(r.w(state::screen_blanked.address(S)), 0u);

        // A task without the swap flag posts nothing and shows nothing.
        r.graphics(0x80500000u, 0, 0);
        r.rsp_done();
        r.rdp_done();
        EXPECT_EQ(count(r.rdram, graphics_done), 0);
        EXPECT_EQ(r.next_framebuffer(), 0x80400000u);
        // The swap-buffer thread takes the next task.
        r.graphics(0x80600000u, flag_swap, 0);
        // The same record runs again, which shows that the swap-buffer thread was not left waiting
        // by the task without a swap.
        EXPECT_EQ(r.flags(), rsp_graphics);
    });
}

TEST_F(SchedulerTest, AudioTaskArrivingDuringGraphicsWaitsForTheGraphicsTaskToStop) {
    run([](Rig& r) {
        r.graphics(0x80400000u, flag_swap, 0);
        r.audio();
        // The retrace makes the scheduler take the audio task. The RSP is busy with graphics, so
        // it asks for a yield instead of starting audio.
        r.retrace();
        EXPECT_EQ(recomp::get(r.rdram, graphics_yield_requested), 1u);
        EXPECT_EQ(r.flags(), rsp_graphics); // the audio task waits for the yield
        EXPECT_TRUE(r.audio_active());
        EXPECT_TRUE(r.notifications().empty()); // held back while audio is active

        // The graphics task stops (this OS layer's tasks finish rather than yield).
        r.rsp_done();
        EXPECT_EQ(recomp::get(r.rdram, graphics_yield_requested), 0u);
        EXPECT_EQ(recomp::get(r.rdram, graphics_yield_state), 2u);
        // Audio now runs, but the graphics bit stays set because the end of the graphics task has
        // not been passed on yet.
        EXPECT_EQ(r.flags(), rsp_graphics | rsp_audio);
        EXPECT_EQ(count(r.rdram, state::graphics_done_queue.address(S)), 0);

        // The audio task ends: graphics reported finished, audio answered, clients told.
        r.rsp_done();
        EXPECT_EQ(r.flags(), 0u);
        EXPECT_FALSE(r.audio_active());
        EXPECT_EQ(take(r.rdram, r.ctx, audio_done), audio_done_message);
        // One notification for the retrace that was held back, sent when audio ended.
        EXPECT_EQ(r.notifications(), (std::vector<uint32_t>{S}));
        // The swap-buffer thread got its RSP-done and now waits for the RDP.
        EXPECT_EQ(count(r.rdram, state::graphics_done_queue.address(S)), 0);
        r.rdp_done();
        EXPECT_EQ(take(r.rdram, r.ctx, graphics_done), graphics_done_message);
    });
}

TEST_F(SchedulerTest, RetracesDuringAudioAreNotifiedOnceWhenItEnds) {
    run([](Rig& r) {
        r.audio();
        r.retrace();
        EXPECT_EQ(r.flags(), rsp_audio);
        // Both audio calls fill the same record with the same values, so the second message queues
        // a repeat of the running task.
        r.audio(); // a second task waits: only one audio task is taken at a time
        r.retrace();
        EXPECT_EQ(r.counter(), 2);
        EXPECT_TRUE(r.notifications().empty());
        EXPECT_EQ(count(r.rdram, state::audio_queue.address(S)), 1);
        r.rsp_done();
        // Two retraces were held back but the client gets one message. The counter still shows 2,
        // so it is the counter that tells how many have passed.
        EXPECT_EQ(r.notifications(), (std::vector<uint32_t>{S}));
        EXPECT_EQ(count(r.rdram, audio_done), 1);
        EXPECT_EQ(r.flags(), 0u);
        // The waiting task starts at the next retrace.
        r.retrace();
        EXPECT_EQ(r.flags(), rsp_audio);
        EXPECT_EQ(count(r.rdram, state::audio_queue.address(S)), 0);
    });
}

TEST_F(SchedulerTest, GraphicsReadyWhileAudioIsActiveStartsOnTheAudioDoneEvent) {
    run([](Rig& r) {
        r.audio();
        r.retrace();
        r.graphics(0x80400000u, flag_swap, 0);
        EXPECT_EQ(r.flags(), rsp_audio);
        r.rsp_done();
        // No retrace is needed here: the event that ends audio also starts the waiting graphics
        // task. The next RSP-done event therefore belongs to graphics.
        EXPECT_EQ(r.flags(), rsp_graphics);
        EXPECT_EQ(count(r.rdram, audio_done), 1);
        r.rsp_done();
        r.rdp_done();
        EXPECT_EQ(count(r.rdram, graphics_done), 1);
    });
}

TEST_F(SchedulerTest, PictureIsShownAtItsTargetRetrace) {
    run([](Rig& r) {
        struct Case {
            uint16_t counter;
            uint16_t ahead; // target - counter, modulo 4096
            int retraces;   // retraces before the swap
        };
        // The distance is taken modulo 4096, and 2048 or more counts as already past. From 0xFFE,
        // 3 ahead gives target 1, reached after three retraces across the wrap; from 7, 4095 ahead
        // gives target 6, one behind, so it is shown at once.
        const Case cases[] = {
            {0, 0, 0}, {0, 3, 3}, {0, 1, 1}, {0xFFE, 3, 3}, {5, 2047, -1}, {0, 2048, 0}, {7, 4095, 0},
        };
        uint32_t framebuffer = 0x80400000u;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.ahead);
            // A new address for each case keeps the picture of the previous case from being
            // mistaken for this one.
            framebuffer += 0x10000;
            recomp::set(r.rdram, retrace_counter, c.counter);
            r.graphics(framebuffer, flag_swap, (uint16_t)((c.counter + c.ahead) & 0xFFF));
            r.rsp_done();
            r.rdp_done();
            int waited = 0;
            // The limit of 8 ends the loop for the case 2047 ahead; the other cases need 3
            // retraces at most.
            while (r.next_framebuffer() != framebuffer && waited < 8) {
                r.retrace();
                waited++;
            }
            if (c.retraces < 0) {
                EXPECT_EQ(waited, 8); // still waiting; let it go
                // Sets the counter one short of the target, 2051 for target 2052, so a single
                // retrace releases the picture and frees the swap-buffer thread for the next case.
                recomp::set(r.rdram, retrace_counter, (uint16_t)((c.counter + c.ahead - 1) & 0xFFF));
                r.retrace();
                EXPECT_EQ(r.next_framebuffer(), framebuffer);
            } else {
                EXPECT_EQ(waited, c.retraces);
            }
            r.notifications();
        }
    });
}

TEST_F(SchedulerTest, FramebufferShownOrQueuedDelaysTheTaskByWholeRetraces) {
    run([](Rig& r) {
        recomp::call(r.rdram, r.ctx, osViSwapBuffer_recomp, 0x80400000u); // queued for showing
        r.graphics(0x80400000u, flag_swap, 0);
        EXPECT_EQ(r.flags(), 0u);
        // This retrace moves the framebuffer from queued to shown, which still blocks a task that
        // would draw into it.
        r.retrace();
        EXPECT_EQ(r.flags(), 0u);
        recomp::call(r.rdram, r.ctx, osViSwapBuffer_recomp, 0x80500000u);
        EXPECT_EQ(r.flags(), 0u); // checked again only on the next retrace
        // Now the other framebuffer is the one shown, so 0x80400000 is free and the task can
        // start.
        r.retrace();
        EXPECT_EQ(r.flags(), rsp_graphics);
        // The swap-buffer thread's client node is gone again.
        EXPECT_EQ(r.w(state::client_list.address(S)), client_node);
        // A zero link in the driver's node, with that node at the head, means it is the only
        // client left.
        EXPECT_EQ(r.w(client_node), 0u);
    });
}

TEST_F(SchedulerTest, PreNmiNotifiesThenServesTwentyTwoRetracesThenOnlyBlanks) {
    run([](Rig& r) {
        r.event(event_pre_nmi);
        EXPECT_EQ(r.notifications(), (std::vector<uint32_t>{S + 2}));
        // The client queue holds 32 messages, so the 22 notifications fit without being read in
        // between.
        for (int i = 0; i < 22; i++) r.retrace();
        EXPECT_EQ(r.notifications().size(), 22u);
        r.audio();
        r.retrace();
        r.retrace();
        EXPECT_EQ(r.counter(), 24);
        EXPECT_TRUE(r.notifications().empty());
        EXPECT_EQ(r.flags(), 0u); // no audio task is started any more
        // The audio task stays in its queue: after the 22 retraces further ones are counted, but
        // they neither start tasks nor notify clients.
        EXPECT_EQ(count(r.rdram, state::audio_queue.address(S)), 1);
        // Unknown events change nothing.
        r.event(2);
        r.event(700);
        EXPECT_EQ(r.counter(), 24);
    });
}

// The client list without threads: interrupts are masked by a call that
// does nothing here.
TEST_F(SchedulerTest, ClientsAreAddedFirstAndUnlinkedFromAnyPlace) {
    constexpr GameAddr a = 0x80E40000u, b = 0x80E40010u, c = 0x80E40020u, d = 0x80E40030u;
    auto list = [&] {
        std::vector<GameAddr> out;
        // A node's first word is the link to the next node, and zero ends the list.
        for (GameAddr n = rdram.r32(S, state::client_list); n != 0; n = rdram.r32(n)) out.push_back(n);
        return out;
    };
    // No initScheduler ran in this test, so the list head has to be made empty by hand.
    rdram.w32(S, state::client_list, 0);
    // The queue value n + 0x100 is only a marker to read back, as nothing is sent to these
    // clients.
    for (GameAddr n : {a, b, c}) call(addSchedulerClient, S, n, n + 0x100);
    EXPECT_EQ(list(), (std::vector<GameAddr>{c, b, a}));
    EXPECT_EQ(rdram.r32(b, client::queue), b + 0x100);
    call(removeSchedulerClient, S, b);
    EXPECT_EQ(list(), (std::vector<GameAddr>{c, a}));
    // d was never added: removing an unknown node must leave the list as it is.
    call(removeSchedulerClient, S, d);
    EXPECT_EQ(list(), (std::vector<GameAddr>{c, a}));
    // Removing the first node must move the list head in the record, unlike removing b from the
    // middle, which changes the link in c.
    call(removeSchedulerClient, S, c);
    EXPECT_EQ(list(), (std::vector<GameAddr>{a}));
    call(removeSchedulerClient, S, a);
    EXPECT_TRUE(list().empty());
    // The call's result is compared as a signed 32-bit value, so the address, which has its top
    // bit set, is cast to match.
    EXPECT_EQ(call(getSchedulerAudioTaskQueue, S), (int32_t)(S + 0x004));
    EXPECT_EQ(call(getSchedulerGraphicsTaskQueue, S), (int32_t)(S + 0x05C));
}

} // namespace
