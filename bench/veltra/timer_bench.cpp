// How precisely the present thread's sleep lands: the mean lateness past the
// target, in microseconds, for a few frame-pacing waits.
#include <benchmark/benchmark.h>

#include <chrono>

#include "veltra/timer.hpp"

namespace {

void preciseSleepLateness(benchmark::State& state) {
    const auto wait = std::chrono::microseconds(state.range(0));
    double lateUs = 0.0;
    for (auto _ : state) {
        const auto target = Veltra::Timer::current() + wait;
        Veltra::Timer::preciseSleepUntil(target);
        const auto woke = Veltra::Timer::current();
        lateUs += std::chrono::duration<double, std::micro>(woke - target).count();
    }
    state.counters["late_us"] = benchmark::Counter(lateUs, benchmark::Counter::kAvgIterations);
}

} // namespace

// 1 ms, a 144 Hz frame and a 60 Hz frame.
BENCHMARK(preciseSleepLateness)->Arg(1000)->Arg(6944)->Arg(16667)->UseRealTime();
