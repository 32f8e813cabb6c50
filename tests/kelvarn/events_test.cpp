// The event threads: graphics tasks on a recording renderer, RSP tasks,
// retrace pacing and messages, the VI register latch and renderer set-up.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "events_fixture.hpp"
#include "kelvarn/extensions.hpp"
#include "kelvarn/lifecycle.hpp"
#include "kelvarn/os.hpp"
#include "kelvarn/os_constants.hpp"
#include "recomp/ultra.hpp"

namespace evtest {
namespace {

namespace vr = kelvarn::vi_reg;
using vm = kelvarn::video_mode;
using Messages = std::vector<uint32_t>;

// The two lists are told apart by address alone: the tests write nothing at either place and just
// compare the data pointer that comes back with a task or event.
constexpr GameAddr display_list = 0x80250000u;
constexpr GameAddr other_list = 0x80260000u;

// Fills sixteen words, 64 bytes, with 0xA0000000 plus the index, then overwrites word 0 with the
// type and word 12 (offset 0x30) with the data address. Word 1 therefore still holds 0xA0000001,
// which lets a test see that the record itself arrived and not just its type.
void write_task(testkit::Rdram& rdram, GameAddr at, uint32_t type, GameAddr data) {
    for (uint32_t i = 0; i < 16; i++) rdram.w32(at + 4 * i, 0xA0000000u + i);
    rdram.w32(at, type);
    rdram.w32(at + 0x30, data);
}

// ---- Graphics tasks ----

TEST_F(EventsTest, GraphicsTaskPostsSpBeforeTheListIsDrawnAndDpAfter) {
    start();
    // Both events post to queue 0 with different values, so the order of the two messages can be
    // read from one queue.
    call(osSetEventMesg_recomp, kelvarn::os::event_sp, queue_addr(0), 667);
    call(osSetEventMesg_recomp, kelvarn::os::event_dp, queue_addr(0), 668);
    // Parsed and completed for the task's list, completed for another list.
    EXPECT_EQ(call(osExQueueDisplaylistEvent_recomp, queue_addr(1), 11, display_list, 1), 0);
    // The last argument picks the moment: 1 fires when the list has been parsed, 2 when it has
    // been completed. Message 13 waits on the other list, so running the first list must leave it
    // pending.
    EXPECT_EQ(call(osExQueueDisplaylistEvent_recomp, queue_addr(1), 12, display_list, 2), 0);
    EXPECT_EQ(call(osExQueueDisplaylistEvent_recomp, queue_addr(1), 13, other_list, 2), 0);

    write_task(rdram, task_addr, kelvarn::task_type::gfx, display_list);
    call(osSpTaskStartGo_recomp, task_addr);
    // The game may reuse its record at once: the renderer gets the copy.
    rdram.w32(task_addr + 0x30, 0xDEAD0000u);

    ASSERT_TRUE(wait_for([] {
        std::lock_guard lock(renderer_log->mutex);
        return !renderer_log->dl_pointers.empty();
    }));
    // The DP message comes from another thread after the list is drawn, so the test waits for it.
    // peek_count leaves the messages in the queue, and the take below can still check both and
    // their order.
    ASSERT_TRUE(wait_for([&] { return peek_count(0) >= 2; }));
    {
        std::lock_guard lock(renderer_log->mutex);
        EXPECT_EQ(renderer_log->dl_pointers, Messages{display_list});
        ASSERT_EQ(renderer_log->queue0_during_dl.size(), 1u);
        // The snapshot made inside send_dl holds 667 and no 668. That proves SP was posted before
        // the drawing began and DP was not yet posted while it ran.
        EXPECT_EQ(renderer_log->queue0_during_dl[0], Messages{667});
    }
    EXPECT_EQ(take(0), (Messages{667, 668}));
    ASSERT_TRUE(wait_for([&] { return peek_count(1) >= 2; }));
    EXPECT_EQ(take(1), (Messages{11, 12}));

    // The fired entries are gone; the other list's entry fires for its own task.
    write_task(rdram, task_addr, kelvarn::task_type::gfx, display_list);
    // Drawing the first list again must not bring back 11 or 12, because their entries were used
    // up by the first run.
    call(osSpTaskStartGo_recomp, task_addr);
    // The second record starts 0x40 bytes on, just past the sixteen words of the first, so writing
    // it leaves the first task's record intact.
    write_task(rdram, task_addr + 0x40, kelvarn::task_type::gfx, other_list);
    call(osSpTaskStartGo_recomp, task_addr + 0x40);
    // Two tasks post an SP and a DP message each, four in all. Once they are there, both lists
    // have been drawn, and a repeated 11 or 12 would spoil the exact match on queue 1.
    ASSERT_TRUE(wait_for([&] { return peek_count(0) >= 4; }));
    ASSERT_TRUE(wait_for([&] { return peek_count(1) >= 1; }));
    EXPECT_EQ(take(1), Messages{13});
}

// Calls the extension functions directly with no event threads started, so the firing order
// depends on the calls alone. Parsing display_list fires 2 and 4 and leaves 1, which waits for
// completion, and 3, which belongs to the other list. Those two come out at the end, in the order
// their own moments occur.
TEST_F(EventsTest, DisplayListEventsFireOnceInRegistrationOrder) {
    namespace ext = kelvarn::extensions;
    ext::osExQueueDisplaylistEvent((int32_t)queue_addr(0), 1, display_list, 2);
    ext::osExQueueDisplaylistEvent((int32_t)queue_addr(0), 2, display_list, 1);
    ext::osExQueueDisplaylistEvent((int32_t)queue_addr(0), 3, other_list, 1);
    ext::osExQueueDisplaylistEvent((int32_t)queue_addr(0), 4, display_list, 1);
    ext::on_displaylist_parsed(display_list);
    EXPECT_EQ(take(0), (Messages{2, 4}));
    // The parsed entries are already used up and nothing was registered for submission, so neither
    // call may post a message. Entry 1 must survive both.
    ext::on_displaylist_parsed(display_list);
    ext::on_displaylist_submitted(display_list);
    EXPECT_EQ(take(0), Messages{});
    ext::on_displaylist_completed(display_list);
    ext::on_displaylist_parsed(other_list);
    EXPECT_EQ(take(0), (Messages{1, 3}));
}

// ---- RSP tasks ----

std::atomic<int> g_rsp_inits{0};
std::vector<uint32_t> g_rsp_tasks; // task type and word 1, on the RSP task thread
// Guards g_rsp_tasks, which the RSP task thread appends to while the test thread reads it.
std::mutex g_rsp_mutex;
// What record_task returns; false makes the runtime treat the task as failed and end the process.
// It has no lock, so set it before start() creates the threads.
bool g_rsp_answer = true;

void count_init() { g_rsp_inits++; }
// Appends two words for each task, so a g_rsp_tasks size of 2 means exactly one task has run.
bool record_task(uint8_t*, const kelvarn::OSTask* task) {
    std::lock_guard lock(g_rsp_mutex);
    g_rsp_tasks.push_back(task->type());
    g_rsp_tasks.push_back(task->words[1]);
    return g_rsp_answer;
}

TEST_F(EventsTest, OtherTasksRunInPlaceOnTheRspTaskThreadAndPostSp) {
    // These globals outlive the fixture, so they are reset before use. The callbacks must also be
    // registered before start(), because the init callback is expected to have run once by the
    // time start() returns.
    g_rsp_inits = 0;
    g_rsp_tasks.clear();
    g_rsp_answer = true;
    kelvarn::rsp::set_callbacks({count_init, record_task});
    start();
    EXPECT_EQ(g_rsp_inits.load(), 1);
    call(osSetEventMesg_recomp, kelvarn::os::event_sp, queue_addr(0), 667);
    // Events 7 (VI) and 8 (PI) register nothing.
    call(osSetEventMesg_recomp, 7, queue_addr(1), 7);
    call(osSetEventMesg_recomp, 8, queue_addr(1), 8);
    write_task(rdram, task_addr, kelvarn::task_type::audio, 0x80270000u);
    call(osSpTaskStartGo_recomp, task_addr);
    ASSERT_TRUE(wait_for([&] { return peek_count(0) >= 1; }));
    EXPECT_EQ(take(0), Messages{667});
    {
        std::lock_guard lock(g_rsp_mutex);
        // The value 0xA0000001 is the filler write_task left in word 1, so the callback saw the
        // game's own record.
        EXPECT_EQ(g_rsp_tasks, (Messages{kelvarn::task_type::audio, 0xA0000001u}));
    }
    // A task record outside the writable game memory is not followed.
    call(osSpTaskStartGo_recomp, 0x00001000u);
    // A 64-byte record at 0x9FFFFFF0 would reach up to 0xA0000030, so this address tests a record
    // that begins near the end of a range and not just one that is plainly too low.
    call(osSpTaskStartGo_recomp, 0x9FFFFFF0u);
    // Nothing signals that a task was ignored, so the threads get a short time to do something
    // wrong before the queues and logs are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(take(0), Messages{});
    EXPECT_EQ(take(1), Messages{});
    std::lock_guard lock(renderer_log->mutex);
    EXPECT_TRUE(renderer_log->dl_pointers.empty());
    std::lock_guard rsp_lock(g_rsp_mutex);
    // Still the two words of the audio task: neither bad address led to another callback.
    EXPECT_EQ(g_rsp_tasks.size(), 2u);
}

// The runtime ends the process from its RSP task thread, so the body runs in a child process. The
// threadsafe style starts that child afresh instead of continuing from a fork, which matters
// because the code under test creates threads. The long sleep keeps the child alive until the exit
// happens; if it never does, the statement finishes normally and the expectation fails. Changes to
// g_rsp_answer made in the child do not reach the parent.
TEST_F(EventsTest, ATaskThatCannotRunEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_rsp_answer = false;
            kelvarn::rsp::set_callbacks({nullptr, record_task});
            start();
            write_task(rdram, task_addr, 5, 0);
            call(osSpTaskStartGo_recomp, task_addr);
            std::this_thread::sleep_for(std::chrono::seconds(10));
        },
        testing::ExitedWithCode(1),
        "Failed to execute task type: 5\nExiting with exit status '1'. Function task_thread_func");
}

// The game function that queues a failing task, and the last line the
// runtime gives for it.
void queue_failing_task(uint8_t* rdram, recomp_context* ctx) {
    // Goes through recomp::call from inside a game function, so there is a calling function for
    // the runtime to hand to the describe callback.
    recomp::call(rdram, ctx, osSpTaskStartGo_recomp, task_addr);
}
// Compares the function pointer supplied by the runtime with queue_failing_task. Any other caller
// yields a different text, and the expected output then no longer matches.
std::string describe(uint8_t*, const kelvarn::OSTask* task, recomp_func_t queued_by) {
    return "Task of type " + std::to_string(task->type()) + " queued by " +
           (queued_by == queue_failing_task ? "queue_failing_task" : "another function");
}

// Same failure as above, with a describe callback registered too. Its line must appear between the
// failure message and the exit message, and the audio type is printed there as 2.
TEST_F(EventsTest, AFailedTaskEndsWithTheLineThatNamesWhoQueuedIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_rsp_answer = false;
            kelvarn::rsp::set_callbacks({nullptr, record_task, describe});
            start();
            write_task(rdram, task_addr, kelvarn::task_type::audio, 0);
            call(queue_failing_task);
            std::this_thread::sleep_for(std::chrono::seconds(10));
        },
        testing::ExitedWithCode(1),
        "Failed to execute task type: 2\nTask of type 2 queued by queue_failing_task\nExiting with exit status '1'. "
        "Function task_thread_func");
}

// ---- Retraces ----

void start_game_with_mode(EventsTest& t, testkit::Rdram& rdram, GameAddr framebuffer) {
    (void)t;
    // The started flag, mode and framebuffer are all set before the threads run, so the very first
    // retrace already latches the game's picture instead of the placeholder.
    kelvarn::set_game_started(true);
    kelvarn::osViSetMode(rdram, mode_addr);
    kelvarn::osViSwapBuffer(rdram, framebuffer);
}

TEST_F(EventsTest, SixtyRetracesASecondEachWithVideoAndAudioMessages) {
    write_mode(mode_addr);
    start_game_with_mode(*this, rdram, 0x80200000u);
    call(osViSetEvent_recomp, queue_addr(0), 1, 1);
    call(osSetEventMesg_recomp, kelvarn::os::event_ai, queue_addr(1), 2);
    start();
    // Only whole retraces after the first are counted.
    ASSERT_TRUE(wait_for([&] { return peek_count(0) >= 1; }));
    // Empties both queues so that the messages from start-up do not count towards the measured
    // window.
    take(0);
    take(1);
    auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    size_t vi = take(0).size();
    size_t ai = take(1).size();
    // The elapsed time is read after the messages are taken, so a sleep that overruns raises the
    // expected number as well. For exactly 500 ms it is 30, which accepts 15 to 32 messages: the
    // low bound leaves room for a loaded machine, the high one catches missed retraces being
    // posted later in a burst.
    double expected = 60.0 * std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    EXPECT_LE((double)vi, expected + 2) << "retraces are never replayed";
    EXPECT_GE((double)vi, expected * 0.5);
    EXPECT_LE((double)ai, expected + 2);
    EXPECT_GE((double)ai, expected * 0.5);
}

// Index i is retrace i + 1, so the video message must appear at retraces 1, 3, 5 and 7 and be
// absent at 2, 4, 6 and 8. The audio message ignores the retrace count and comes at all eight.
TEST_F(EventsTest, RetraceCountTwoPostsOnEverySecondRetraceFromTheFirst) {
    write_mode(mode_addr);
    start_game_with_mode(*this, rdram, 0x80200000u);
    kelvarn::osViSetEvent(rdram, (int32_t)queue_addr(0), 1, 2);
    kelvarn::osSetEventMesg(rdram, kelvarn::os::event_ai, (int32_t)queue_addr(1), 2);
    // Must be set before start(), since the VI thread consults it while recording.
    record_ticks = true;
    start();
    ASSERT_TRUE(wait_for_ticks(8));
    std::vector<Tick> t = ticks();
    for (size_t i = 0; i < 8; i++) {
        EXPECT_EQ(t[i].q0, i % 2 == 0 ? Messages{1} : Messages{}) << "retrace " << i + 1;
        EXPECT_EQ(t[i].q1, Messages{2}) << "retrace " << i + 1;
    }
}

TEST_F(EventsTest, WaitingOneFrameEndsAtTheNextRetrace) {
    write_mode(mode_addr);
    start_game_with_mode(*this, rdram, 0x80200000u);
    start();
    // Waits for a first retrace so that the loop measures waits on a running VI thread and not the
    // time it takes to start.
    ASSERT_TRUE(wait_for([] { return kelvarn::get_total_vis() >= 1; }));
    for (int i = 0; i < 3; i++) {
        const uint64_t before = kelvarn::get_total_vis();
        recomp::wait_one_frame();
        EXPECT_GT(kelvarn::get_total_vis(), before);
    }
}

// A count of zero behaves like a count of one: a message at each retrace, not none at all.
TEST_F(EventsTest, RetraceCountZeroPostsOnEveryRetrace) {
    write_mode(mode_addr);
    start_game_with_mode(*this, rdram, 0x80200000u);
    kelvarn::osViSetEvent(rdram, (int32_t)queue_addr(0), 1, 0);
    record_ticks = true;
    start();
    ASSERT_TRUE(wait_for_ticks(5));
    std::vector<Tick> t = ticks();
    for (size_t i = 0; i < 5; i++) EXPECT_EQ(t[i].q0, Messages{1}) << "retrace " << i + 1;
}

TEST_F(EventsTest, AStalledVideoThreadSkipsTheRetracesItMissed) {
    write_mode(mode_addr);
    start_game_with_mode(*this, rdram, 0x80200000u);
    kelvarn::osViSetEvent(rdram, (int32_t)queue_addr(0), 1, 1);
    record_ticks = true;
    // Runs on the VI thread itself, so it holds up the retraces directly. At 60 a second, 100 ms
    // covers six periods of about 16.7 ms.
    script[5] = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    start();
    ASSERT_TRUE(wait_for_ticks(9));
    std::vector<Tick> t = ticks();
    // Tick 6 follows the stall: one message, and the count jumps by about six.
    uint64_t jump = t[5].total_vis - t[4].total_vis;
    // t[4] is retrace 5 and t[5] the first one after the stall. Six missed periods should add
    // about six to total_vis; the limits allow one fewer and, for a slow machine, up to half a
    // second's worth. The count follows real time although only one message is posted for the
    // whole gap.
    EXPECT_GE(jump, 5u);
    EXPECT_LE(jump, 30u);
    EXPECT_EQ(t[5].q0, Messages{1});
    // After the gap, ticks return to one message each with a rising count, so the skipped retraces
    // are not made up later.
    for (size_t i = 6; i < 9; i++) {
        EXPECT_EQ(t[i].q0, Messages{1});
        EXPECT_GT(t[i].total_vis, t[i - 1].total_vis);
    }
}

TEST_F(EventsTest, BeforeTheGameStartsThePlaceholderIsShownAndNothingIsPosted) {
    kelvarn::osViSetEvent(rdram, (int32_t)queue_addr(0), 1, 1);
    kelvarn::osSetEventMesg(rdram, kelvarn::os::event_ai, (int32_t)queue_addr(1), 2);
    record_ticks = true;
    // Runs after retrace 4, so retraces 1 to 4 (indices 0 to 3) post nothing and retrace 5 is the
    // first to post.
    script[4] = [] { kelvarn::set_game_started(true); };
    start();
    ASSERT_TRUE(wait_for_ticks(6));
    std::vector<Tick> t = ticks();
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(t[i].q0, Messages{}) << i;
        EXPECT_EQ(t[i].q1, Messages{}) << i;
    }
    // Started during tick 4: its own messages are already the game's.
    EXPECT_EQ(t[4].q0, Messages{1});
    EXPECT_EQ(t[4].q1, Messages{2});
    // The renderer works on its own thread and can lag behind the VI ticks, so finished ticks
    // alone do not guarantee that these entries are in the log.
    ASSERT_TRUE(wait_for([] {
        std::lock_guard lock(renderer_log->mutex);
        return renderer_log->dummies.size() >= 4 && renderer_log->screens.size() >= 3;
    }));
    std::lock_guard lock(renderer_log->mutex);
    // The placeholder alternates between two framebuffers 0x25800 bytes apart, which is 153600
    // bytes or 320 x 240 pixels of two bytes. One dummy workload goes out for each of the four
    // retraces before the start.
    EXPECT_EQ(std::vector<uint32_t>(renderer_log->dummies.begin(), renderer_log->dummies.begin() + 4),
              (Messages{0x80700000u, 0x80725800u, 0x80700000u, 0x80725800u}));
    // The second screen shows the placeholder latched at the first retrace.
    const Regs& r = renderer_log->screens[1];
    EXPECT_EQ(r[vr::status], 0x311Eu);
    // Physical address 0x00700000 of the first placeholder buffer plus 0x280, which is 640 bytes
    // or one line of 320 two-byte pixels.
    EXPECT_EQ(r[vr::origin], 0x00700280u);
    EXPECT_EQ(r[vr::width], 320u);
    EXPECT_EQ(r[vr::y_scale], 0x400u);
}

// ---- The register latch ----

// The block latched from write_mode's record with framebuffer 0x80200000.
Regs base_regs() {
    // Apart from status and current, the low byte of each value is the index of the mode word it
    // comes from, and the next byte is that index plus one. Width 0x302 is word 2, the origin
    // offset 0xB0A is word 10 and y_scale 0xC0B is word 11. A register filled from the wrong word
    // would therefore show which word was used.
    Regs r{};
    r[vr::status] = 0x311E;
    // The framebuffer address 0x80200000 loses its segment bits and gains the offset from the
    // mode.
    r[vr::origin] = 0x00200000u + 0xB0A;
    r[vr::width] = 0x302;
    r[vr::intr] = 0xF0E;
    r[vr::current] = 0;
    r[vr::burst] = 0x403;
    r[vr::v_sync] = 0x504;
    r[vr::h_sync] = 0x605;
    r[vr::leap] = 0x706;
    r[vr::h_start] = 0x807;
    r[vr::v_start] = 0xD0C;
    r[vr::v_burst] = 0xE0D;
    r[vr::x_scale] = 0x908;
    r[vr::y_scale] = 0xC0B;
    return r;
}

struct LatchCase {
    const char* title;
    std::function<void(uint8_t*)> change; // run on the VI thread after retrace 3
    std::function<void(Regs&)> expect;    // applied to base_regs
};
// GoogleTest finds this by argument-dependent lookup and prints the title for a case; without it
// the parameter would be shown as raw bytes.
void PrintTo(const LatchCase& c, std::ostream* os) { *os << c.title; }

class LatchTest : public EventsTest, public testing::WithParamInterface<LatchCase> {};

// Screen n shows the block latched at retrace n, and screen 0 comes before any latch. The script
// changes the state after retrace 3, so screen 3 must still be the old block. Retrace 4 latches
// the change and screen 4 shows it. Screen 5 must match too, which proves the change stays in
// force rather than lasting one frame.
TEST_P(LatchTest, AChangeIsLatchedAtTheNextRetraceAndShownAtTheOneAfter) {
    write_mode(mode_addr);
    start_game_with_mode(*this, rdram, 0x80200000u);
    uint8_t* mem = rdram.get();
    script[3] = [&] { GetParam().change(mem); };
    start();
    ASSERT_TRUE(wait_for([] {
        std::lock_guard lock(renderer_log->mutex);
        return renderer_log->screens.size() >= 6;
    }));
    Regs expected = base_regs();
    GetParam().expect(expected);
    std::lock_guard lock(renderer_log->mutex);
    const auto& screens = renderer_log->screens;
    EXPECT_EQ(screens[0], Regs{}) << "the first screen shows the block before any latch";
    EXPECT_EQ(screens[1], base_regs());
    EXPECT_EQ(screens[3], base_regs()) << "latched at retrace 3, before the change";
    EXPECT_EQ(screens[4], expected);
    EXPECT_EQ(screens[5], expected);
}

// The feature cases start from status 0x311E. Clearing 0x08, 0x04 and 0x10 takes away 0x1C and
// leaves 0x3102. Setting and clearing 0x08 in one call leaves it clear, giving 0x3116. Feature
// 0x40 adds 0x10000 and removes 0x100, giving 0x1301E; adding 0x80 in the same call ends at 0x311E
// again.
INSTANTIATE_TEST_SUITE_P(
    Cases, LatchTest,
    testing::Values(LatchCase{"nothing", [](uint8_t*) {}, [](Regs&) {}},
                    LatchCase{"swap", [](uint8_t* m) { kelvarn::osViSwapBuffer(m, 0x80280000u); },
                              [](Regs& r) { r[vr::origin] = 0x00280000u + 0xB0A; }},
                    LatchCase{"uncached framebuffer", [](uint8_t* m) { kelvarn::osViSwapBuffer(m, 0xA0280000u); },
                              [](Regs& r) { r[vr::origin] = 0x00280000u + 0xB0A; }},
                    LatchCase{"black", [](uint8_t*) { kelvarn::osViBlack(1); }, [](Regs& r) { r[vr::h_start] = 0; }},
                    LatchCase{"black on then off",
                              [](uint8_t*) {
                                  // Both calls fall between two retraces. The latch takes the
                                  // state as it stands at the retrace, so the brief black setting
                                  // never reaches the registers.
                                  kelvarn::osViBlack(1);
                                  kelvarn::osViBlack(0);
                              },
                              [](Regs&) {}},
                    LatchCase{"repeat line", [](uint8_t*) { kelvarn::osViRepeatLine(1); },
                              [](Regs& r) {
                                  // Repeating a line zeroes the vertical scale and also drops the
                                  // mode's origin offset, leaving the bare framebuffer address.
                                  r[vr::y_scale] = 0;
                                  r[vr::origin] = 0x00200000u;
                              }},
                    LatchCase{"features clear 0x08 0x04 0x10",
                              [](uint8_t*) { kelvarn::osViSetSpecialFeatures(0x02 | 0x08 | 0x20); },
                              [](Regs& r) { r[vr::status] = 0x3102; }},
                    LatchCase{"features set then clear 0x08",
                              [](uint8_t*) { kelvarn::osViSetSpecialFeatures(0x01 | 0x02); },
                              [](Regs& r) { r[vr::status] = 0x3116; }},
                    LatchCase{"feature 0x40", [](uint8_t*) { kelvarn::osViSetSpecialFeatures(0x40); },
                              [](Regs& r) { r[vr::status] = 0x1301E; }},
                    LatchCase{"features 0x40 then 0x80 restores the mode's bits",
                              [](uint8_t*) { kelvarn::osViSetSpecialFeatures(0x40 | 0x80); },
                              [](Regs& r) { r[vr::status] = 0x311E; }},
                    LatchCase{"a new mode takes its control word",
                              [](uint8_t* m) {
                                  // The second record lies 0x100 bytes on, clear of the 80 bytes
                                  // of the first. The loop begins at word 2 so that it does not
                                  // overwrite the control word just set.
                                  recomp::set(m, mode_addr + 0x100, vm::control, 0x3216);
                                  for (uint32_t i = 2; i < 20; i++)
                                      recomp::store_w(m, mode_addr + 0x100 + 4 * i, 0x7000 + i);
                                  kelvarn::osViSetMode(m, mode_addr + 0x100);
                              },
                              [](Regs& r) {
                                  // Listed in register order. The last hex digit is again the
                                  // source word, so 0x700A in the origin is word 10. The
                                  // framebuffer part stays 0x00200000 because setting a mode swaps
                                  // no buffer.
                                  r = Regs{0x3216, 0x00200000u + 0x700A,
                                           0x7002, 0x700E,
                                           0,      0x7003,
                                           0x7004, 0x7005,
                                           0x7006, 0x7007,
                                           0x700C, 0x700D,
                                           0x7008, 0x700B};
                              }}));

TEST_F(EventsTest, FramebufferQueriesAnswerPendingAndCurrent) {
    write_mode(mode_addr);
    start_game_with_mode(*this, rdram, 0x80200000u);
    uint8_t* mem = rdram.get();
    // Filled on the VI thread and read by the test only after five ticks, when both scripts have
    // finished.
    std::vector<uint64_t> seen; // current, next after retrace 3; current after retrace 4
    script[3] = [&] {
        kelvarn::osViSwapBuffer(mem, 0x80280000u);
        // The scripts use a context of their own, because they run on the VI thread and the
        // fixture's context belongs to the test thread.
        recomp_context c;
        recomp_init_context(&c);
        osViGetCurrentFramebuffer_recomp(mem, &c);
        seen.push_back(c.r2);
        osViGetNextFramebuffer_recomp(mem, &c);
        seen.push_back(c.r2);
    };
    script[4] = [&] {
        recomp_context c;
        recomp_init_context(&c);
        osViGetCurrentFramebuffer_recomp(mem, &c);
        seen.push_back(c.r2);
    };
    start();
    ASSERT_TRUE(wait_for_ticks(5));
    // Right after the swap the old buffer is still current and the new one is next; retrace 4
    // makes the new one current. The addresses come back sign-extended to 64 bits, so 0x80200000
    // reads as 0xFFFFFFFF80200000.
    EXPECT_EQ(seen, (std::vector<uint64_t>{0xFFFFFFFF80200000ull, 0xFFFFFFFF80280000ull, 0xFFFFFFFF80280000ull}));
}

// ---- Renderer set-up ----

struct SetupCase {
    // The raw number of a SetupResult. Keeping it as an integer lets a case use 5, for which no
    // message is shown.
    uint32_t result;
    kelvarn::renderer::GraphicsApi api;
    const char* message; // nullptr: none shown
};

// Messages 2 and 3 contain the name of the graphics API in use, so their cases pair the result
// with a specific API. Even the result that shows no message must still make the start throw.
TEST_F(EventsTest, AFailedSetUpShowsItsMessageAndFailsTheStart) {
    using kelvarn::renderer::GraphicsApi;
    const std::string prefix = "An error has been encountered on startup: ";
    const std::string advice = "\nPlease make sure your GPU drivers and your OS are up to date.";
    const SetupCase cases[] = {
        {4, GraphicsApi::Vulkan, "Unable to find compatible graphics device."},
        {2, GraphicsApi::Vulkan, "Vulkan is not supported on this platform. Please select a different graphics API."},
        {1, GraphicsApi::Auto,
         "Failed to load dynamic libraries. Make sure the DLLs are next to the recomp executable."},
        {3, GraphicsApi::D3D12, "Unable to initialize D3D12."},
        {5, GraphicsApi::Vulkan, nullptr},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.result);
        reported_errors().clear();
        renderer_setup = RendererSetup{false, (kelvarn::renderer::SetupResult)c.result, c.api, 60};
        try {
            start();
            ADD_FAILURE() << "start succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to initialize the renderer");
        }
        std::vector<std::string> expected;
        if (c.message) {
            // Only results 3 and 4 carry the advice about drivers; a missing library or an
            // unsupported API does not.
            bool with_advice = c.result == 3 || c.result == 4;
            expected.push_back(prefix + c.message + (with_advice ? advice : ""));
        }
        EXPECT_EQ(reported_errors(), expected);
        // No VI thread: no retrace happens.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // 50 ms is about three retrace periods, so a VI thread left running would have raised the
        // count.
        EXPECT_EQ(kelvarn::get_total_vis(), 0u);
        stop();
        // Clears the exited flag after stop(), so that the next case starts from the state of a
        // running program.
        kelvarn::set_exited(false);
    }
    std::lock_guard lock(renderer_log->mutex);
    EXPECT_TRUE(renderer_log->calls.empty()) << "an invalid renderer is destroyed without shutdown";
}

TEST_F(EventsTest, NoRendererFromTheCallbackFailsTheStartQuietly) {
    // The callback exists but returns an empty pointer, so there is no set-up result to turn into
    // a message. The start must fail with the exception alone.
    kelvarn::renderer::set_callbacks(
        {[](uint8_t*, SDL_Window*, bool) { return std::unique_ptr<kelvarn::renderer::RendererContext>{}; }, nullptr});
    EXPECT_THROW(start(), std::runtime_error);
    EXPECT_TRUE(reported_errors().empty());
}

std::string custom_name(kelvarn::renderer::GraphicsApi api) { return "api " + std::to_string((uint32_t)api); }

TEST(GraphicsApiName, BuiltInNamesAndTheRegisteredNamer) {
    using kelvarn::renderer::GraphicsApi;
    // The callbacks are global, so the test clears them first to reach the built-in names and
    // again at the end so that custom_name does not leak into later tests.
    kelvarn::renderer::set_callbacks({});
    const std::pair<uint32_t, const char*> names[] = {{0, "Auto"},
                                                      {1, "D3D12"},
                                                      {2, "Vulkan"},
                                                      {3, "Metal"},
                                                      {4, "[Unknown graphics API]"},
                                                      {7, "[Unknown graphics API]"}};
    for (auto [api, name] : names) EXPECT_EQ(kelvarn::renderer::get_graphics_api_name((GraphicsApi)api), name) << api;
    kelvarn::renderer::set_callbacks({nullptr, custom_name});
    EXPECT_EQ(kelvarn::renderer::get_graphics_api_name((GraphicsApi)7), "api 7");
    kelvarn::renderer::set_callbacks({});
}

TEST(RendererContext, AMissingCreationCallbackEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kelvarn::renderer::set_callbacks({});
    // The pattern is a regular expression, hence the escaped brackets. It stops at the word "file"
    // so that it does not depend on the source path.
    EXPECT_EXIT(kelvarn::renderer::create_render_context(nullptr, nullptr, false), testing::ExitedWithCode(1),
                "\\[Error\\] The mandatory render callback `create_render_context` was not registered\n"
                "Exiting with exit status '1'. Function create_render_context, at file");
}

TEST(RendererContext, TheNullRendererAcceptsEverything) {
    auto ctx = kelvarn::renderer::create_null_render_context(nullptr, nullptr, false);
    ASSERT_TRUE(ctx);
    EXPECT_TRUE(ctx->valid());
    EXPECT_EQ(ctx->get_setup_result(), kelvarn::renderer::SetupResult::Success);
    kelvarn::OSTask task{};
    ctx->send_dl(&task);
    ctx->update_screen();
    EXPECT_TRUE(ctx->update_config({}, {}));
}

TEST_F(EventsTest, AChangedConfigurationReachesTheRendererAndTheTargetRate) {
    using kelvarn::renderer::RefreshRate;
    // Set before start(), because the renderer is created from these answers.
    renderer_setup.display_rate = 144;
    start();
    // With the configuration still at its default, the rate the game asks for comes back
    // unchanged.
    EXPECT_EQ(kelvarn::get_target_framerate(30), 30u);
    kelvarn::renderer::GraphicsConfig manual;
    manual.refresh_rate_option = RefreshRate::Manual;
    manual.manual_refresh_rate = 90;
    kelvarn::renderer::set_graphics_config(manual);
    // The configuration is handed over to the renderer's thread, so its arrival has to be waited
    // for.
    ASSERT_TRUE(wait_for([] {
        std::lock_guard lock(renderer_log->mutex);
        return !renderer_log->new_configs.empty();
    }));
    {
        std::lock_guard lock(renderer_log->mutex);
        EXPECT_EQ(renderer_log->new_configs[0].manual_refresh_rate, 90);
    }
    EXPECT_EQ(kelvarn::get_target_framerate(30), 90u);
    // The display's rate is known after a screen update.
    ASSERT_TRUE(wait_for([] { return kelvarn::get_display_refresh_rate() == 144; }));
    EXPECT_EQ(kelvarn::get_resolution_scale(), 2.0f);
    manual.refresh_rate_option = RefreshRate::Display;
    kelvarn::renderer::set_graphics_config(manual);
    // Read with no wait, so set_graphics_config must affect the target rate at once. The display's
    // 144 now replaces the manual 90.
    EXPECT_EQ(kelvarn::get_target_framerate(30), 144u);
}

// Setting the exited flag alone must not release the renderer. Only stop(), which carries out the
// rest of the shut-down, may lead to the single shutdown call.
TEST_F(EventsTest, ShutDownReleasesTheRendererOnlyAfterTheRuntimeSignals) {
    start();
    kelvarn::set_exited(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(renderer_log->mutex);
        EXPECT_TRUE(renderer_log->calls.empty());
    }
    stop();
    std::lock_guard lock(renderer_log->mutex);
    EXPECT_EQ(renderer_log->calls, std::vector<std::string>{"shutdown"});
}

} // namespace
} // namespace evtest
