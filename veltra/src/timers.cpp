/*
 * Measures elapsed time and keeps a ring of millisecond samples for profiling. Timestamps are
 * clock nanoseconds in an integer, and in ProfilingTimer a start of 0 means not running. Periods
 * between start and end add up in accumulatedMs until log stores the sum; log does not clear it,
 * so reset has to follow before the next sample is gathered.
 */
#include "veltra/timers.hpp"

#include <algorithm>
#include <numeric>

#include "veltra/timer.hpp"

namespace Veltra {

namespace {

uint64_t now() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Timer::current().time_since_epoch()).count());
}

Timer::Timestamp toTimestamp(uint64_t nanoseconds) {
    return Timer::Timestamp(
        std::chrono::duration_cast<Timer::Clock::duration>(std::chrono::nanoseconds(int64_t(nanoseconds))));
}

// Milliseconds from a timestamp until now.
double millisecondsSince(uint64_t timestamp) {
    return double(Timer::deltaMicroseconds(toTimestamp(timestamp), Timer::current())) / 1000.0;
}

} // namespace

// ElapsedTimer

ElapsedTimer::ElapsedTimer() { reset(); }

void ElapsedTimer::reset() { startTimestamp = now(); }

int64_t ElapsedTimer::elapsedMicroseconds() const {
    return Timer::deltaMicroseconds(toTimestamp(startTimestamp), Timer::current());
}

double ElapsedTimer::elapsedMilliseconds() const { return double(elapsedMicroseconds()) / 1000.0; }

double ElapsedTimer::elapsedSeconds() const { return double(elapsedMicroseconds()) / 1000000.0; }

// ProfilingTimer

ProfilingTimer::ProfilingTimer(uint32_t count) : history(count, 0.0) {}

void ProfilingTimer::setCount(uint32_t count) {
    history.assign(count, 0.0);
    // The old index could lie past the end of a shorter history.
    historyIndex = 0;
}

void ProfilingTimer::clear() {
    std::fill(history.begin(), history.end(), 0.0);
    historyIndex = 0;
    accumulatedMs = 0.0;
}

void ProfilingTimer::reset() { accumulatedMs = 0.0; }

void ProfilingTimer::start() { startTimestamp = now(); }

void ProfilingTimer::end() {
    // Not running: there is no period to add.
    if (startTimestamp == 0) {
        return;
    }

    accumulatedMs += millisecondsSince(startTimestamp);
    startTimestamp = 0;
}

void ProfilingTimer::log() { log(accumulatedMs); }

void ProfilingTimer::log(double ms) {
    // A timer without samples has nowhere to write.
    if (history.empty()) {
        return;
    }

    history[historyIndex] = ms;
    // The index names the slot written next, which is the oldest sample once the ring is full.
    // With 3 samples it runs 0, 1, 2, 0.
    historyIndex = (historyIndex + 1) % uint32_t(history.size());
}

void ProfilingTimer::logAndRestart() {
    if (startTimestamp == 0) {
        // A timer that was not running drops its gathered time and logs a sample near zero.
        accumulatedMs = 0.0;
        startTimestamp = now();
    }

    // One clock reading ends this period and begins the next, so no time is lost between samples.
    const uint64_t restart = now();
    log(double(Timer::deltaMicroseconds(toTimestamp(startTimestamp), toTimestamp(restart))) / 1000.0 + accumulatedMs);
    accumulatedMs = 0.0;
    startTimestamp = restart;
}

uint32_t ProfilingTimer::index() const { return historyIndex; }

uint32_t ProfilingTimer::size() const { return uint32_t(history.size()); }

const double* ProfilingTimer::data() const { return history.data(); }

double ProfilingTimer::average() const {
    if (history.empty()) {
        return 0.0;
    }
    // Slots not yet written count as zeros: a single 8 ms sample in a history of 4 averages 2 ms.
    return std::accumulate(history.begin(), history.end(), 0.0) / double(history.size());
}

} // namespace Veltra
