// The CPU count, game time and timers. Time is measured on a monotonic clock
// from program start.
#pragma once

#include <chrono>
#include <cstdint>

#include "recomp/gamecode.hpp"

namespace kelvarn {

using os_clock = std::chrono::steady_clock;

// The N64 CPU count rate.
constexpr uint64_t count_rate_hz = 46875000;

// Conversions with truncation at each step.
constexpr uint64_t ns_to_ticks(uint64_t ns) { return (ns / 1000) * 46875 / 1000; }
constexpr uint64_t ticks_to_us(uint64_t ticks) { return ticks * 1000 / 46875; }

// The game's timer record (libultra layout).
struct timer_record : recomp::Record<0x20> {
    static constexpr auto links = array<uint32_t, 2>(0x00);  // list links, not used here
    static constexpr auto interval = field<uint64_t>(0x08);  // ticks between expiries, 0 = one-shot
    static constexpr auto fire_time = field<uint64_t>(0x10); // ticks since start at which it expires
    static constexpr auto queue = field<uint32_t>(0x18);     // queue to notify
    static constexpr auto message = field<uint32_t>(0x1C);   // message to post
};

uint64_t osGetCount();
void osSetCount(uint32_t count);
uint64_t osGetTime();
void osSetTime(uint64_t time);
int32_t osSetTimer(uint8_t* rdram, int32_t timer, uint64_t countdown, uint64_t interval, int32_t queue,
                   uint32_t message);
int32_t osStopTimer(uint8_t* rdram, int32_t timer);

// Starts the timer thread once per process; it is detached, never joined.
void init_timers(uint8_t* rdram);

uint32_t get_speed_multiplier();
os_clock::time_point get_start();
// Nanoseconds since program start.
uint64_t time_since_start();
void sleep_milliseconds(uint32_t ms);
void sleep_until(os_clock::time_point time);

} // namespace kelvarn
