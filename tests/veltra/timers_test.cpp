#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "veltra/timers.hpp"

using namespace std::chrono_literals;
using Veltra::ElapsedTimer;
using Veltra::ProfilingTimer;

// Timing bounds: never less than what was slept, and a loose upper bound for
// a loaded machine.
namespace {
constexpr double LateMs = 1000.0;
}

TEST(ProfilingTimer, RingWrapsAndAverages) {
    ProfilingTimer timer(3);
    EXPECT_EQ(timer.size(), 3u);
    EXPECT_EQ(timer.average(), 0.0);

    for (double ms : {1.0, 2.0, 3.0, 6.0}) {
        timer.log(ms);
    }
    EXPECT_EQ(timer.index(), 1u);
    EXPECT_EQ(timer.data()[0], 6.0);
    EXPECT_EQ(timer.data()[1], 2.0);
    EXPECT_EQ(timer.data()[2], 3.0);
    EXPECT_DOUBLE_EQ(timer.average(), 11.0 / 3.0);

    timer.clear();
    EXPECT_EQ(timer.index(), 0u);
    EXPECT_EQ(timer.average(), 0.0);

    timer.log(4.0);
    timer.setCount(5);
    EXPECT_EQ(timer.size(), 5u);
    EXPECT_EQ(timer.index(), 0u);
    EXPECT_EQ(timer.average(), 0.0);
}

TEST(ProfilingTimer, WithoutSamplesNothingIsWritten) {
    ProfilingTimer timer;
    timer.log(5.0);
    timer.logAndRestart();
    EXPECT_EQ(timer.size(), 0u);
    EXPECT_EQ(timer.index(), 0u);
    EXPECT_EQ(timer.average(), 0.0);
}

TEST(ProfilingTimer, StartEndPairsAccumulateUntilLogged) {
    ProfilingTimer timer(4);
    for (int i = 0; i < 2; i++) {
        timer.start();
        std::this_thread::sleep_for(15ms);
        timer.end();
    }
    EXPECT_EQ(timer.startTimestamp, 0u);
    timer.end();                       // not running: adds nothing
    std::this_thread::sleep_for(15ms); // outside any pair: not counted
    timer.log();
    const double sample = timer.data()[0];
    EXPECT_GE(sample, 30.0);
    EXPECT_LT(sample, 30.0 + LateMs);

    // log closes the period only; reset starts the next one from zero.
    timer.log();
    EXPECT_EQ(timer.data()[1], sample);
    timer.reset();
    timer.log();
    EXPECT_EQ(timer.data()[2], 0.0);
}

TEST(ProfilingTimer, LogAndRestartMeasuresPeriods) {
    ProfilingTimer timer(4);

    // Never started: only the time inside the call, and it keeps running.
    timer.accumulatedMs = 500.0;
    const auto before = std::chrono::steady_clock::now();
    timer.logAndRestart();
    const double bound = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    EXPECT_GE(timer.data()[0], 0.0);
    EXPECT_LE(timer.data()[0], bound);
    EXPECT_NE(timer.startTimestamp, 0u);

    std::this_thread::sleep_for(20ms);
    timer.logAndRestart();
    EXPECT_GE(timer.data()[1], 20.0);
    EXPECT_LT(timer.data()[1], 20.0 + LateMs);

    // Time accumulated by start/end pairs before it is added to the period.
    timer.accumulatedMs = 7.0;
    timer.logAndRestart();
    EXPECT_GE(timer.data()[2], 7.0);
    EXPECT_EQ(timer.accumulatedMs, 0.0);
    EXPECT_EQ(timer.index(), 3u);
}

TEST(ElapsedTimer, MeasuresSinceConstructionOrReset) {
    ElapsedTimer timer;
    std::this_thread::sleep_for(20ms);
    const int64_t us = timer.elapsedMicroseconds();
    EXPECT_GE(us, 20000);
    EXPECT_LT(us, 20000 + int64_t(LateMs * 1000));
    EXPECT_GE(timer.elapsedMilliseconds(), 20.0);
    EXPECT_GE(timer.elapsedSeconds(), 0.02);
    EXPECT_LT(timer.elapsedSeconds(), 0.02 + LateMs / 1000);

    // After a reset only the time since the reset counts.
    const auto before = std::chrono::steady_clock::now();
    timer.reset();
    const double sinceReset = timer.elapsedMilliseconds();
    const double bound = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    EXPECT_LE(sinceReset, bound);
}
