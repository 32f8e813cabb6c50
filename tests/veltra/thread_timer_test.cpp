#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "veltra/thread.hpp"
#include "veltra/timer.hpp"

using namespace std::chrono_literals;
using Veltra::Thread;
using Veltra::Timer;
using Clock = std::chrono::steady_clock;

// Tolerances: sleeps must never end early; how late they end depends on the
// machine's load, so the upper bounds are loose.
namespace {

constexpr auto Late = 1s;

std::string nameOf(pthread_t thread) {
    char name[64] = {};
    pthread_getname_np(thread, name, sizeof(name));
    return name;
}

// Sends signals to a thread while it sleeps. The handler is installed without
// SA_RESTART, so every signal interrupts the sleep with EINTR.
class Interrupter {
public:
    explicit Interrupter(pthread_t target) : target(target) {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, nullptr);
        sender = std::thread([this] {
            while (!stop.load()) {
                pthread_kill(this->target, SIGUSR1);
                sent.fetch_add(1);
                std::this_thread::sleep_for(5ms);
            }
        });
    }

    ~Interrupter() {
        stop.store(true);
        sender.join();
        // The no-op handler stays: a signal still on its way must not end the
        // test process.
    }

    std::atomic<int> sent{0};

private:
    pthread_t target;
    std::atomic<bool> stop{false};
    std::thread sender;
};

} // namespace

TEST(Thread, NamesTheCallingThread) {
    std::string shortName;
    std::string longName;
    std::thread worker([&] {
        Thread::setCurrentThreadName("Veltra Present");
        shortName = nameOf(pthread_self());
        // Linux keeps 15 characters: a longer name still names the thread.
        Thread::setCurrentThreadName("Veltra Texture Streaming");
        longName = nameOf(pthread_self());
        Thread::setCurrentThreadPriority(Thread::Priority::Lowest);
    });
    worker.join();
    EXPECT_EQ(shortName, "Veltra Present");
    EXPECT_EQ(longName, "Veltra Texture ");
}

TEST(Thread, SleepMillisecondsSleepsTheWholeTime) {
    auto start = Clock::now();
    Thread::sleepMilliseconds(0);
    EXPECT_LT(Clock::now() - start, Late);

    start = Clock::now();
    Thread::sleepMilliseconds(30);
    auto slept = Clock::now() - start;
    EXPECT_GE(slept, 30ms);
    EXPECT_LT(slept, 30ms + Late);
}

TEST(Thread, SleepMillisecondsSurvivesSignalsAndWholeSeconds) {
    // Over one second: the seconds and the nanoseconds are split correctly,
    // and every interruption resumes with the time that was left.
    Clock::duration slept{};
    int signals = 0;
    {
        Interrupter interrupter(pthread_self());
        const auto start = Clock::now();
        Thread::sleepMilliseconds(1050);
        slept = Clock::now() - start;
        signals = interrupter.sent.load();
    }
    EXPECT_GT(signals, 1);
    EXPECT_GE(slept, 1050ms);
    EXPECT_LT(slept, 1050ms + Late);
}

TEST(Timer, MonotonicClockAndMicrosecondDeltas) {
    EXPECT_TRUE(Timer::Clock::is_steady);
    Timer::initialize();

    const Timer::Timestamp t = Timer::current();
    EXPECT_EQ(Timer::deltaMicroseconds(t, t), 0);
    EXPECT_EQ(Timer::deltaMicroseconds(t, t + 1999ns), 1);
    EXPECT_EQ(Timer::deltaMicroseconds(t, t + 999ns), 0);
    EXPECT_EQ(Timer::deltaMicroseconds(t + 1999ns, t), -1);
    EXPECT_EQ(Timer::deltaMicroseconds(t, t + 3s), 3000000);
    EXPECT_LE(t, Timer::current());
}

TEST(Timer, PreciseSleepNeverReturnsEarly) {
    // Past targets return at once.
    auto start = Clock::now();
    Timer::preciseSleepUntil(start - 1s);
    Timer::preciseSleepUntil(start);
    EXPECT_LT(Clock::now() - start, Late);

    // Below the first estimate of one short sleep: only a spin.
    start = Clock::now();
    Timer::preciseSleepUntil(start + 50us);
    auto end = Clock::now();
    EXPECT_GE(end, start + 50us);
    EXPECT_LT(end - start, Late);

    // Longer targets, repeated so the per-thread estimate adapts in between.
    for (const auto wait : {20ms, 3ms, 1ms, 25ms}) {
        start = Clock::now();
        const auto target = start + wait;
        Timer::preciseSleepUntil(target);
        end = Clock::now();
        EXPECT_GE(end, target);
        EXPECT_LT(end - target, Late);
    }
}

TEST(Timer, PreciseSleepSurvivesSignals) {
    Clock::time_point end;
    Clock::time_point target;
    {
        Interrupter interrupter(pthread_self());
        target = Clock::now() + 60ms;
        Timer::preciseSleepUntil(target);
        end = Clock::now();
    }
    EXPECT_GE(end, target);
    EXPECT_LT(end - target, Late);
}
