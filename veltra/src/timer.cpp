#include "veltra/timer.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace Veltra {

namespace {

using Seconds = std::chrono::duration<double>;

// Length of one fixed sleep of the precise sleep.
constexpr long FixedSleepNanoseconds = 100000;

// Observed sleeps this long or longer are outliers and not counted.
constexpr double FixedSleepOutlierSeconds = 0.002;

// Running statistics of how long a fixed sleep really takes on this thread
// (Welford's mean and sample variance); the estimate is mean + 2 sigma.
thread_local double fixedSleepEstimate = 0.0001;
thread_local double fixedSleepMean = 0.0001;
thread_local double fixedSleepM2 = 0.0;
thread_local uint64_t fixedSleepTotalCount = 1;

void fixedSleep() {
    timespec remaining{0, FixedSleepNanoseconds};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {}
}

} // namespace

void Timer::initialize() {}

Timer::Timestamp Timer::current() { return Clock::now(); }

int64_t Timer::deltaMicroseconds(Timestamp from, Timestamp to) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count() / 1000;
}

void Timer::preciseSleepUntil(Timestamp target) {
    Timestamp start = Clock::now();
    if (target < start) {
        return;
    }

    double remaining = Seconds(target - start).count();
    while (remaining > fixedSleepEstimate) {
        fixedSleep();

        const Timestamp end = Clock::now();
        const double observed = Seconds(end - start).count();
        if (observed < FixedSleepOutlierSeconds) {
            const uint64_t n = ++fixedSleepTotalCount;
            const double delta = observed - fixedSleepMean;
            fixedSleepMean += delta / double(n);
            fixedSleepM2 += delta * (observed - fixedSleepMean);
            // Rounding can push m2 a hair below zero; the deviation is 0 then.
            fixedSleepEstimate = fixedSleepMean + 2.0 * std::sqrt(std::max(fixedSleepM2, 0.0) / double(n - 1));
        }

        remaining -= observed;
        start = end;
    }

    while (Clock::now() < target) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

} // namespace Veltra
