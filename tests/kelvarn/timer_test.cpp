// The count, game time and timers. Timing checks have generous tolerances;
// the tests check order and counts.
#include <chrono>
#include <thread>

#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/timer.hpp"
#include "os_fixture.hpp"
#include "testkit/threads.hpp"

namespace ostest {
namespace {

using tr = kelvarn::timer_record;
constexpr uint64_t ms = 46875; // ticks per millisecond

TEST(TimeConversions, TruncateAtEachStep) {
    // Nanoseconds are cut to whole microseconds before scaling by 46.875: 1999 ns counts as 1 µs
    // and gives 46 ticks, where a single division at the end would give 93.
    struct {
        uint64_t ns, ticks;
    } to_ticks[] = {{0, 0}, {999, 0}, {1000, 46}, {1000000, 46875}, {1000000000, 46875000}, {1999, 46}};
    for (auto c : to_ticks) EXPECT_EQ(kelvarn::ns_to_ticks(c.ns), c.ticks) << c.ns;
    // 46 ticks are 0.98 µs and truncate to 0; 47 are just over 1 µs.
    struct {
        uint64_t ticks, us;
    } to_us[] = {{0, 0}, {46, 0}, {47, 1}, {46875, 1000}, {46875000, 1000000}};
    for (auto c : to_us) EXPECT_EQ(kelvarn::ticks_to_us(c.ticks), c.us) << c.ticks;
}

TEST(Time, CountFollowsTheClockAndSetTimeOnlyMovesGameTime) {
    // The count is read before the clock, so it can only be equal or behind; the unsigned
    // difference below relies on that order.
    uint64_t count = kelvarn::osGetCount();
    uint64_t from_clock = kelvarn::ns_to_ticks(kelvarn::time_since_start());
    EXPECT_LE(count, from_clock);
    EXPECT_LT(from_clock - count, 100 * ms);

    kelvarn::osSetTime(0);
    uint64_t t0 = kelvarn::osGetTime();
    EXPECT_LT(t0, 100 * ms);
    EXPECT_GE(kelvarn::osGetCount(), count);

    recomp_context ctx;
    recomp_init_context(&ctx);
    ctx.r4 = 1; // a0:a1 = 1 << 32
    ctx.r5 = 0;
    osSetTime_recomp(nullptr, &ctx);
    osGetTime_recomp(nullptr, &ctx);
    // The 64-bit result comes back as a register pair, high word in r2 and low word in r3, and the
    // low word holds just the ticks passed since the set.
    EXPECT_EQ((int64_t)ctx.r2, 1);
    EXPECT_LT((uint32_t)ctx.r3, 100 * ms);
    // Brings game time back in step with the count, so the 1 << 32 set above doesn't carry over.
    kelvarn::osSetTime(kelvarn::osGetCount());
}

TEST(Time, GetCountIsZeroExtended) {
    recomp_context ctx;
    recomp_init_context(&ctx);
    osGetCount_recomp(nullptr, &ctx);
    EXPECT_EQ(ctx.r2 >> 32, 0u);
}

TEST(Time, SleepsLastAtLeastTheirTime) {
    auto start = kelvarn::os_clock::now();
    kelvarn::sleep_milliseconds(20);
    EXPECT_GE(kelvarn::os_clock::now() - start, std::chrono::milliseconds(20));
    auto until = kelvarn::os_clock::now() + std::chrono::milliseconds(15);
    kelvarn::sleep_until(until);
    EXPECT_GE(kelvarn::os_clock::now(), until);
}

class TimerTest : public OsTest {
protected:
    TimerTest() {
        kelvarn::init_timers(rdram);
        for (int i = 0; i < 2; i++) call(osCreateMesgQueue_recomp, queue_addr(i), queue_array(i), 16);
    }
    GameAddr timer(int i) const { return 0x80500000u + 0x20u * (uint32_t)i; }
    int32_t set(int i, uint64_t countdown, uint64_t interval, int queue, uint32_t message) {
        return call(osSetTimer_recomp, timer(i), countdown, interval, queue_addr(queue), message);
    }
    void stop(int i) { call(osStopTimer_recomp, timer(i)); }
    // Messages received on a queue until n have come or the guard expires.
    std::vector<uint32_t> collect(int queue, size_t n, std::chrono::milliseconds guard = testkit::hang_guard) {
        std::vector<uint32_t> got;
        auto end = std::chrono::steady_clock::now() + guard;
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            int32_t r = call(osRecvMesg_recomp, queue_addr(queue), 0x80320000u, 0);
            if (r == 0) got.push_back(rdram.r32(0x80320000u));
            else std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return got;
    }
};

TEST_F(TimerTest, OneShotTimersFireInDeadlineOrder) {
    EXPECT_EQ(set(0, 60 * ms, 0, 0, 1), 0);
    EXPECT_EQ(set(1, 20 * ms, 0, 0, 2), 0);
    EXPECT_EQ(set(2, 40 * ms, 0, 0, 3), 0);
    EXPECT_EQ(collect(0, 3), (std::vector<uint32_t>{2, 3, 1}));
    // The wait is longer than the longest countdown (60 ms), so a timer that rearmed itself with
    // its countdown would show up.
    EXPECT_TRUE(collect(0, 1, std::chrono::milliseconds(80)).empty()) << "a one-shot timer fired twice";
}

TEST_F(TimerTest, PeriodicTimerRepeatsFromOneIntervalAfterTheCallUntilStopped) {
    auto start = std::chrono::steady_clock::now();
    set(0, 0, 5 * ms, 0, 7);
    EXPECT_EQ(collect(0, 4), (std::vector<uint32_t>(4, 7)));
    // Firings are due at 5, 10, 15 and 20 ms. Had the zero countdown fired at once, the fourth
    // would come at 15 ms and fail; 19 leaves 1 ms of slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
    stop(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    collect(0, 16, std::chrono::milliseconds(1)); // anything already on its way
    EXPECT_TRUE(collect(0, 1, std::chrono::milliseconds(50)).empty()) << "the timer kept firing";
}

TEST_F(TimerTest, StoppingBeforeExpiryCancelsAndStoppingAnUnsetTimerChangesNothing) {
    set(0, 30 * ms, 0, 0, 1);
    stop(0);
    stop(5); // never set
    set(1, 40 * ms, 0, 1, 2);
    // Timer 1 is due 10 ms after timer 0 would have been, so its message proves that the cancelled
    // deadline has passed.
    EXPECT_EQ(collect(1, 1), (std::vector<uint32_t>{2}));
    EXPECT_TRUE(collect(0, 1, std::chrono::milliseconds(30)).empty());
}

TEST_F(TimerTest, SetTimerUnpacksItsArgumentsIntoTheRecord) {
    uint64_t before = kelvarn::osGetCount();
    // The interval's two halves differ, so swapped or dropped words would be noticed.
    EXPECT_EQ(set(3, 1000 * ms, 0x0000000123456789ull, 1, 0xCAFE), 0);
    uint64_t after = kelvarn::osGetCount();
    EXPECT_EQ(rdram.r64(timer(3), tr::interval), 0x0000000123456789ull);
    uint64_t fire = rdram.r64(timer(3), tr::fire_time);
    // The deadline is an absolute count taken somewhere inside the call, so the readings on either
    // side bracket it.
    EXPECT_GE(fire, before + 1000 * ms);
    EXPECT_LE(fire, after + 1000 * ms);
    EXPECT_EQ(rdram.r32(timer(3), tr::queue), queue_addr(1));
    EXPECT_EQ(rdram.r32(timer(3), tr::message), 0xCAFEu);
    expect_stack_balanced();
    stop(3);
}

// The game may reuse a timer record once it is set: the timer still fires
// with the values it was set with.
TEST_F(TimerTest, ReusedRecordDoesNotChangeARunningTimer) {
    set(0, 20 * ms, 0, 0, 5);
    // Each overwrite would show if the record were read again: another queue, message 99, an
    // immediate firing, or a repeat every millisecond.
    rdram.w32(timer(0), tr::queue, queue_addr(1));
    rdram.w32(timer(0), tr::message, 99);
    rdram.w64(timer(0), tr::fire_time, 0);
    rdram.w64(timer(0), tr::interval, ms);
    EXPECT_EQ(collect(0, 1), (std::vector<uint32_t>{5}));
    EXPECT_TRUE(collect(1, 1, std::chrono::milliseconds(40)).empty());
    EXPECT_TRUE(collect(0, 1, std::chrono::milliseconds(10)).empty());
}

} // namespace
} // namespace ostest
