#pragma once

#include <chrono>
#include <cstdint>

namespace Veltra {

// The renderer's clock. It is monotonic: a change of the wall clock never
// stretches or skips a sleep or the spacing of presents.
struct Timer {
    using Clock = std::chrono::steady_clock;
    using Timestamp = Clock::time_point;

    static void initialize();
    static Timestamp current();

    // (to - from) in whole microseconds, truncated toward zero.
    static int64_t deltaMicroseconds(Timestamp from, Timestamp to);

    // Returns at the target time: short fixed sleeps while the remaining time
    // exceeds this thread's estimate of how long such a sleep really takes,
    // then a spin. Returns at once for a target in the past.
    static void preciseSleepUntil(Timestamp target);
};

} // namespace Veltra
