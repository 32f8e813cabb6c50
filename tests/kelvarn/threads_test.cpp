// Scheduling of game threads: order by priority, hand-over rules, thread
// operations, clean-up and shut-down.
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/os_constants.hpp"
#include "kelvarn/threads.hpp"
#include "os_fixture.hpp"

namespace ostest {
namespace {

using K = Op;
constexpr int block = kelvarn::os::mesg_block;

// With priority 0 it runs when the other threads have blocked or ended, so the scheduler still has
// a thread to hand over to. Scripts start it first for that reason.
const ThreadSpec idle{'I', 0, {{K::Idle}}};

Op mark(int v) { return {K::Log, v}; }
Op start(char t) { return {K::Start, t}; }
// Blocks on queue 3, which no script in these tests sends to, so the thread stays parked until
// shut-down.
Op wait_forever() { return {K::Recv, 3, 0, block}; }

class Scheduling : public OsTest, public ::testing::WithParamInterface<Scenario> {};

// The log holds the order in which steps completed, not the order in which they were called: a
// send that wakes a more urgent receiver is recorded after that receiver's message.
TEST_P(Scheduling, RecordsTheExpectedOrder) {
    const Scenario& s = GetParam();
    ASSERT_TRUE(run(s)) << "scenario did not finish";
    EXPECT_EQ(log(), s.expected);
    EXPECT_EQ(overlaps.load(), 0) << "two game threads ran at once";
}

// A started thread is queued ahead of its equals, so in the first case B, started after A, runs
// first once R blocks. In SenderBlocksOnAFullQueueUntilRoom queue 0 holds one message: S's second
// send waits until R takes message 1, then S, being more urgent, records its result before R
// records R1. In LoweringOwnPriorityHandsOver R drops to 0, level with the idle thread, but still
// goes back in front of it, so R:L2 follows M.
const Scenario scheduling_cases[] = {
    {"EqualPrioritiesLastStartedRunsFirst",
     {{'R', 20, {start('I'), start('A'), start('B'), mark(1), wait_forever()}},
      {'A', 10, {mark(0), {K::Done}}},
      {'B', 10, {mark(0)}},
      idle},
     {"R:L1", "B:L0", "A:L0"}},
    {"EqualPriorityDoesNotSwitchHigherSwitchesAtOnce",
     // R stays ahead of A: the caller goes back in front of its equals.
     {{'R', 10, {start('I'), start('A'), mark(1), start('H'), mark(2), wait_forever()}},
      {'A', 10, {mark(0), {K::Done}}},
      {'H', 20, {mark(0), wait_forever()}},
      idle},
     {"R:L1", "H:L0", "R:L2", "A:L0"}},
    {"SenderOutranksReceiverAndKeepsRunning",
     {{'R', 1, {start('I'), start('X'), start('Y'), {K::Done}}},
      {'X', 5, {{K::Recv, 0, 0, block}}},
      {'Y', 10, {{K::Send, 0, 7, block}}},
      idle},
     {"Y:S0", "X:R7"}},
    {"WokenReceiverOutranksSenderAndRunsAtOnce",
     {{'R', 1, {start('I'), start('X'), start('Y'), {K::Done}}},
      {'X', 10, {{K::Recv, 0, 0, block}}},
      {'Y', 5, {{K::Send, 0, 7, block}}},
      idle},
     {"X:R7", "Y:S0"}},
    {"SenderBlocksOnAFullQueueUntilRoom",
     {{'R', 1, {start('I'), start('S'), {K::Recv, 0, 0, 0}, {K::Recv, 0, 0, 0}, {K::Done}}},
      {'S', 10, {{K::Send, 0, 1, block}, {K::Send, 0, 2, block}}},
      idle},
     {"S:S0", "S:S0", "R:R1", "R:R2"},
     {1, 4, 4, 4}},
    {"JamGoesAheadOfQueuedMessages",
     {{'R', 5, {start('I'), start('Y'), {K::Recv, 0, 0, block}, {K::Recv, 0, 0, block}, {K::Done}}},
      {'Y', 10, {{K::Send, 0, 1, 0}, {K::Jam, 0, 2, 0}}},
      idle},
     {"Y:S0", "Y:J0", "R:R2", "R:R1"}},
    {"LoweringOwnPriorityHandsOver",
     {{'R', 10, {start('I'), start('M'), mark(1), {K::SetPri, '0', 0}, mark(2), {K::Done}}}, {'M', 5, {mark(0)}}, idle},
     {"R:L1", "M:L0", "R:L2"}},
    {"RaisingAQueuedThreadReordersTheRunQueue",
     {{'R', 20, {start('I'), start('A'), start('B'), {K::SetPri, 'A', 7}, wait_forever()}},
      {'A', 5, {mark(0)}},
      {'B', 6, {mark(0), {K::Done}}},
      idle},
     {"A:L0", "B:L0"}},
    {"StoppedThreadLeavesTheRunQueue",
     {{'R', 20, {start('I'), start('B'), start('A'), {K::Stop, 'A'}, wait_forever()}},
      {'A', 10, {mark(0)}},
      {'B', 10, {mark(0), {K::Done}}},
      idle},
     {"B:L0"}},
    {"ThreadThatStopsItselfRunsWhenStartedAgain",
     {{'R', 5, {start('I'), start('A'), mark(1), start('A'), mark(2), {K::Done}}},
      {'A', 10, {mark(1), {K::Stop, '0'}, mark(2)}},
      idle},
     {"A:L1", "R:L1", "A:L2", "R:L2"}},
    {"ThreadThatDestroysItselfHandsOver",
     {{'R', 5, {start('I'), start('A'), mark(1), {K::Done}}}, {'A', 10, {mark(1), {K::Destroy, '0'}, mark(2)}}, idle},
     {"A:L1", "R:L1"}},
    {"DestroyedBlockedThreadNeverRunsAgain",
     {{'R', 5, {start('I'), start('X'), {K::Destroy, 'X'}, {K::Send, 0, 9, 0}, mark(1), {K::Done}}},
      {'X', 10, {{K::Recv, 0, 0, block}, mark(2)}},
      idle},
     {"R:S0", "R:L1"}},
};

INSTANTIATE_TEST_SUITE_P(Threads, Scheduling, ::testing::ValuesIn(scheduling_cases),
                         [](const auto& info) { return std::string(info.param.title); });

using ThreadsTest = OsTest;

// Waits (hang-guarded) until the cleaner has reclaimed down to n host threads.
bool wait_for_active(int n) {
    // Host threads are reclaimed some time after their game threads end, so the count is polled,
    // 5000 times with 1 ms between, rather than read once.
    for (int i = 0; i < 5000; i++) {
        if (kelvarn::active_game_host_threads() == n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(ThreadsTest, FinishedAndDestroyedThreadsAreReclaimed) {
    // run() creates D but no script starts it, so its destruction has to release a host thread
    // that never reached its entry. Of the four threads only the idle one is left, hence the count
    // of 1.
    Scenario s{"",
               {{'R', 5, {start('I'), start('A'), {K::Destroy, 'D'}, mark(1), {K::Done}}},
                {'A', 10, {mark(0)}},
                {'D', 10, {mark(9)}},
                idle},
               {}};
    ASSERT_TRUE(run(s));
    // A returned, D was destroyed without ever running, R returned after Done.
    EXPECT_TRUE(wait_for_active(1));
    EXPECT_EQ(log(), (std::vector<std::string>{"A:L0", "R:L1"}));
    // Destroying a thread zeroes the handle in its record, so the record no longer refers to the
    // host thread that was reclaimed.
    EXPECT_EQ(rdram.r64(kelvarn::thread_record::context.address(thread_addr(index_of('D')))), 0u);
}

TEST_F(ThreadsTest, ManyHandOversBetweenEqualPrioritiesStayInStep) {
    // Each round needs both threads to block and wake the other, so 300 rounds give at least that
    // many chances for a lost wake-up or for two threads running together.
    constexpr int rounds = 300;
    Scenario s{"",
               {{'R', 20, {start('I'), start('E'), start('P'), wait_forever()}},
                {'P', 10, {{K::Ping, rounds}, {K::Done}}},
                {'E', 10, {{K::Echo}}},
                idle},
               {}};
    // Noise from another host thread into a queue nobody reads.
    std::atomic<bool> stop{false};
    // Posting from outside makes deliveries fall at arbitrary points of the exchange; the exact
    // log below shows that they do not disturb its order.
    std::thread noise([&] {
        while (!stop) {
            kelvarn::enqueue_external_message_src((int32_t)queue_addr(2), 1, false, kelvarn::EventMessageSource::VI);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    bool finished = run(s);
    // The noise thread is stopped and joined before the first assertion that can leave the test,
    // because destroying a std::thread that is still joinable ends the program.
    stop = true;
    noise.join();
    ASSERT_TRUE(finished);
    std::vector<std::string> expected;
    for (int i = 0; i < rounds; i++) {
        // E records message i before it replies and P records the reply, so round 0 gives E:R0,
        // then P:R1.
        expected.push_back("E:R" + std::to_string(i));
        expected.push_back("P:R" + std::to_string(i + 1));
    }
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST_F(ThreadsTest, RecordFieldsAfterCreateStartAndPriorityChange) {
    // R has priority 20 and polls without blocking, so A, started and raised to 12, stays in the
    // run queue and its record holds still while the test reads it.
    Scenario s{"",
               {{'R', 20, {start('I'), start('A'), {K::SetPri, 'A', 12}, {K::Done}, {K::Poll, 2, 2}}},
                {'A', 10, {mark(0)}},
                idle},
               {}};
    ASSERT_TRUE(run(s));
    GameAddr a = thread_addr(index_of('A'));
    EXPECT_EQ(rdram.s32(a, kelvarn::thread_record::priority), 12);
    EXPECT_EQ(rdram.s32(a, kelvarn::thread_record::id), index_of('A'));
    EXPECT_EQ(rdram.r16(a, kelvarn::thread_record::state), 1u);
    EXPECT_EQ(rdram.s32(a, kelvarn::thread_record::queue), kelvarn::run_queue);
    // A has index 1, so its stack top is 0x80208000. The stored pointer lies 16 bytes lower, at
    // 0x80207FF0.
    EXPECT_EQ(rdram.r32(a, kelvarn::thread_record::initial_sp), 0x80200000u + 0x4000u * 2 - 16);
    // The address is sign-extended into the register, as game code would pass it. The second call
    // can reuse it because r4 is not changed in between.
    ctx.r4 = (gpr)(int64_t)(int32_t)a;
    osGetThreadPri_recomp(rdram, &ctx);
    EXPECT_EQ((int64_t)ctx.r2, 12);
    osGetThreadId_recomp(rdram, &ctx);
    EXPECT_EQ((int64_t)ctx.r2, index_of('A'));
}

// A record overwritten by game code no longer names its host thread: the OS
// layer does not follow it, and it cannot be handed the game.
TEST_F(ThreadsTest, OverwrittenHostHandleIsNotFollowed) {
    // D is created but not started, and R parks itself after Done, so nothing in the game touches
    // D's record while the test alters it.
    Scenario s{"", {{'R', 20, {start('I'), {K::Done}, wait_forever()}}, {'D', 10, {mark(9)}}, idle}, {}};
    ASSERT_TRUE(run(s));
    GameAddr d = thread_addr(index_of('D'));
    // A value that matches no host thread, standing in for game code writing over the record.
    rdram.w64(kelvarn::thread_record::context.address(d), 0x0000123456789ABCull);
    kelvarn::osDestroyThread(rdram, (int32_t)d);
    // The handle is cleared even though it led nowhere, so the record ends up as after an ordinary
    // destroy.
    EXPECT_EQ(rdram.r64(kelvarn::thread_record::context.address(d)), 0u);
    // D's host thread stays parked and is still joined at shut-down.
    shut_down_seconds();
    EXPECT_EQ(kelvarn::active_game_host_threads(), 0);
    // D's mark(9) would show here if its host thread had been let into the game while being
    // unwound.
    EXPECT_TRUE(log().empty());
}

// A quit can land while the start sequence is still creating the game's
// first threads: after it no host thread is started, so none is left
// unjoined when the program ends.
TEST_F(ThreadsTest, NoHostThreadIsCreatedAfterShutDownBegan) {
    // Called by the test itself; it sets shut_down_, so the destructor does not shut down a second
    // time.
    shut_down_seconds();
    const GameAddr t = thread_addr(0);
    // Zeroed first so that the last check can tell whether the refused creation wrote a handle.
    rdram.w64(kelvarn::thread_record::context.address(t), 0);
    EXPECT_THROW(kelvarn::osCreateThread(rdram, (int32_t)t, 1, 0x80001000u, 0, 0x80200000u, 10),
                 kelvarn::thread_terminated);
    EXPECT_EQ(kelvarn::active_game_host_threads(), 0);
    EXPECT_EQ(rdram.r64(kelvarn::thread_record::context.address(t)), 0u);
}

using ThreadsDeathTest = OsTest;

// No scenario is run, so the record is not tied to a created thread, and the handle written here
// matches none. The expected outcome is exit status 1 with a line naming the record's address.
TEST_F(ThreadsDeathTest, StartingARecordWithoutAHostThreadIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rdram.w64(kelvarn::thread_record::context.address(thread_addr(0)), 0x0000123456789ABCull);
            kelvarn::osStartThread(rdram, (int32_t)thread_addr(0));
        },
        ::testing::ExitedWithCode(1), "^Thread 0x80100000 has no host thread to run\n");
}

// The current size of the address space, from /proc.
size_t address_space_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The line looks like "VmSize:    1234 kB". Seven characters are skipped, stoull passes
        // over the blanks and stops at the unit, and 1024 turns kB into bytes. Without such a line
        // the result is 0.
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

TEST_F(ThreadsDeathTest, AThreadTheSystemCannotStartEndsWithALine) {
    // No room for another thread's stack, as when game or mod code creates
    // threads without end. Before, the uncaught exception ended the program
    // by std::terminate, with a core file.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The limit is set inside the statement, so it binds only the child process and not the tests
    // that follow. It leaves 1 MiB above what the child already uses, less than a usual thread
    // stack needs. The pattern stops at the colon because the reason after it is the system's own
    // text.
    EXPECT_EXIT(
        {
            rlimit rl;
            rl.rlim_cur = rl.rlim_max = address_space_bytes() + (size_t{1} << 20);
            setrlimit(RLIMIT_AS, &rl);
            kelvarn::osCreateThread(rdram, (int32_t)thread_addr(0), 7, 0x80001000u, 0, 0x80200000u, 10);
        },
        ::testing::ExitedWithCode(1), "^Game thread 0x80100000 \\(id 7\\) could not be started: ");
}

TEST_F(ThreadsTest, ShutDownUnwindsPollingParkedAndIdleThreads) {
    // P polls without ever blocking; B waits on a queue; C was never started.
    Scenario s{"",
               {{'R', 1, {start('I'), start('B'), start('P')}},
                {'P', 10, {{K::Poll, 0, 1}}},
                {'B', 20, {wait_forever()}},
                {'C', 30, {mark(0)}},
                idle},
               {}};
    // Returns when P starts polling. R, at priority 1, does not get the game back while P keeps it
    // busy, so the quit meets threads in several states: polling, blocked, ready, idle and not yet
    // started.
    ASSERT_TRUE(run(s));
    double seconds = shut_down_seconds();
    EXPECT_EQ(kelvarn::active_game_host_threads(), 0);
    // Far below the 10 second guard of the join, so a shut-down that merely gets there slowly
    // fails too.
    EXPECT_LT(seconds, 2.0);
    // Neither polling nor an interrupted receive writes a record, so an entry here would mean that
    // a script went on past its wait, or that C ran.
    EXPECT_TRUE(log().empty());
}

TEST(ThreadNames, DefaultAndRegistered) {
    testkit::Rdram rdram;
    rdram.w32(0x80100000u, kelvarn::thread_record::id, 3);
    EXPECT_EQ(kelvarn::threads::get_game_thread_name(rdram, (int32_t)0x80100000u), "Game Thread 3");
    // The id is read as signed, so 0xFFFFFFFF is named -1 and not 4294967295.
    rdram.w32(0x80100000u, kelvarn::thread_record::id, (uint32_t)-1);
    EXPECT_EQ(kelvarn::threads::get_game_thread_name(rdram, (int32_t)0x80100000u), "Game Thread -1");
    // A registered callback replaces the default name and gets the record's address: the low byte
    // of 0x80100010 is 16, hence T16.
    kelvarn::threads::set_callbacks({[](uint8_t*, int32_t t) { return "T" + std::to_string((uint32_t)t & 0xFF); }});
    EXPECT_EQ(kelvarn::threads::get_game_thread_name(rdram, (int32_t)0x80100010u), "T16");
    // The callbacks are shared by the whole program, so the default is put back for later tests.
    kelvarn::threads::set_callbacks({});
}

// Insertion into a list by priority: a new thread goes ahead of its equals.
TEST(ThreadLists, InsertPopRemove) {
    testkit::Rdram rdram;
    // The run queue is not kept at an address the test can clear, so it is emptied through the
    // reset; the other list is empty once its head word is 0.
    kelvarn::reset_for_tests();
    const int32_t head = (int32_t)0x80300000u;
    struct Case {
        int32_t list;
    } lists[] = {{kelvarn::run_queue}, {head}};
    for (const Case& c : lists) {
        rdram.w32(0x80300000u, 0);
        // Inserted in this order, the priorities give the list 4, 1, 2, 0, 3: of the two tens the
        // later, index 4, leads, and likewise index 2 stands before 0. Taking out 2 leaves 4, 1,
        // 0, 3, the order expected below.
        const int priorities[] = {5, 10, 5, 1, 10};
        for (int i = 0; i < 5; i++) {
            rdram.w32(thread_addr(i), kelvarn::thread_record::priority, (uint32_t)priorities[i]);
            kelvarn::thread_queue_insert(rdram, c.list, (int32_t)thread_addr(i));
            EXPECT_EQ(rdram.s32(thread_addr(i), kelvarn::thread_record::queue), c.list);
        }
        EXPECT_TRUE(kelvarn::thread_queue_remove(rdram, c.list, (int32_t)thread_addr(2)));
        // The second removal finds nothing and reports it, leaving the list as it was.
        EXPECT_FALSE(kelvarn::thread_queue_remove(rdram, c.list, (int32_t)thread_addr(2)));
        std::vector<int32_t> order;
        while (!kelvarn::thread_queue_empty(rdram, c.list)) {
            int32_t t = kelvarn::thread_queue_pop(rdram, c.list);
            // Popping also clears the record's queue field, which insertion had set to the list,
            // so a popped thread belongs to no list.
            EXPECT_EQ(rdram.s32((GameAddr)t, kelvarn::thread_record::queue), 0);
            order.push_back(t);
        }
        EXPECT_EQ(order, (std::vector<int32_t>{(int32_t)thread_addr(4), (int32_t)thread_addr(1),
                                               (int32_t)thread_addr(0), (int32_t)thread_addr(3)}));
        // Peeking at an empty list gives 0, the same value that marks an empty head.
        EXPECT_EQ(kelvarn::thread_queue_peek(rdram, c.list), 0);
    }
}

} // namespace
} // namespace ostest
