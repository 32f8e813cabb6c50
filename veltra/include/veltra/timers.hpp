#pragma once

#include <cstdint>
#include <vector>

namespace Veltra {

// A stopwatch over the renderer's monotonic clock. Timestamps are that
// clock's nanoseconds.
struct ElapsedTimer {
    uint64_t startTimestamp = 0;

    ElapsedTimer();
    void reset();
    int64_t elapsedMicroseconds() const;
    double elapsedMilliseconds() const;
    double elapsedSeconds() const;
};

// A stopwatch and a ring of per-period durations in milliseconds, for the
// developer inspector's plots. start/end pairs accumulate within a period;
// log closes the period. Each timer belongs to one thread.
struct ProfilingTimer {
    std::vector<double> history;
    uint32_t historyIndex = 0;
    double accumulatedMs = 0.0;
    uint64_t startTimestamp = 0; // 0: not running

    ProfilingTimer() = default;
    explicit ProfilingTimer(uint32_t count);

    void setCount(uint32_t count);
    void clear();
    void reset();
    void start();
    void end();
    void log();
    void log(double ms);
    void logAndRestart();

    uint32_t index() const;
    uint32_t size() const;
    const double* data() const;

    // The mean of all samples; 0 for a timer without samples.
    double average() const;
};

} // namespace Veltra
