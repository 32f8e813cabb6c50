// The CPU count, game time and the timer thread.
//
// The timer thread works from its own copy of each timer's fields, taken
// when the game sets the timer; it never reads game memory, so a record the
// game reuses cannot change a timer that is already running.
#include "kelvarn/timer.hpp"

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/threads.hpp"
#include "recomp/gamecode.hpp"

namespace kelvarn {
namespace {

using recomp::GameAddr;

const os_clock::time_point g_start_time = os_clock::now();
std::atomic<uint64_t> g_ostime_offset{0};

struct TimerAction {
    enum class Kind { Add, Remove } kind;
    uint32_t timer;
    uint64_t fire_time;
    uint64_t interval;
    int32_t queue;
    uint32_t message;
};

// The timer thread is detached and may still wait on this queue while the
// process exits, so the queue is never destroyed.
moodycamel::BlockingConcurrentQueue<TimerAction>& timer_actions() {
    static auto* queue = new moodycamel::BlockingConcurrentQueue<TimerAction>(192);
    return *queue;
}
std::once_flag g_timer_thread_started;

uint64_t current_ticks() { return ns_to_ticks(time_since_start()); }

// The active timers, by fire time and then by timer address.
struct ActiveTimer {
    uint64_t interval;
    int32_t queue;
    uint32_t message;
};
using TimerKey = std::pair<uint64_t, uint32_t>;
using ActiveSet = std::map<TimerKey, ActiveTimer>;

void apply_action(ActiveSet& active, const TimerAction& a) {
    if (a.kind == TimerAction::Kind::Add) {
        active.try_emplace(TimerKey{a.fire_time, a.timer}, ActiveTimer{a.interval, a.queue, a.message});
        return;
    }
    for (auto it = active.begin(); it != active.end();) {
        if (it->first.second == a.timer) it = active.erase(it);
        else ++it;
    }
}

[[noreturn]] void timer_thread_func() {
    set_native_thread_name("Timer Thread");
    set_native_thread_priority(ThreadPriority::VeryHigh);
    ActiveSet active;
    TimerAction action;
    for (;;) {
        while (timer_actions().try_dequeue(action)) apply_action(active, action);
        while (active.empty()) {
            timer_actions().wait_dequeue(action);
            apply_action(active, action);
        }
        auto earliest = active.begin();
        TimerKey key = earliest->first;
        ActiveTimer timer = earliest->second;
        active.erase(earliest);

        os_clock::time_point deadline = g_start_time + std::chrono::microseconds(ticks_to_us(key.first));
        os_clock::time_point now = os_clock::now();
        if (now < deadline) {
            auto wait_us = std::chrono::ceil<std::chrono::microseconds>(deadline - now).count();
            if (timer_actions().wait_dequeue_timed(action, wait_us)) {
                active.try_emplace(key, timer);
                apply_action(active, action);
                continue;
            }
        }
        enqueue_external_message_src(timer.queue, timer.message, false, EventMessageSource::Timer);
        // A periodic timer continues from now; missed periods are not made up.
        if (timer.interval != 0) active.try_emplace(TimerKey{current_ticks() + timer.interval, key.second}, timer);
    }
}

} // namespace

uint64_t osGetCount() { return current_ticks(); }

void osSetCount(uint32_t) {}

uint64_t osGetTime() { return current_ticks() - g_ostime_offset.load(); }

void osSetTime(uint64_t time) { g_ostime_offset.store(current_ticks() - time); }

int32_t osSetTimer(uint8_t* rdram, int32_t timer, uint64_t countdown, uint64_t interval, int32_t queue,
                   uint32_t message) {
    uint64_t fire_time = current_ticks() + (countdown != 0 ? countdown : interval);
    GameAddr t = (GameAddr)timer;
    recomp::set(rdram, t, timer_record::interval, interval);
    recomp::set(rdram, t, timer_record::fire_time, fire_time);
    recomp::set(rdram, t, timer_record::queue, (uint32_t)queue);
    recomp::set(rdram, t, timer_record::message, message);
    timer_actions().enqueue(TimerAction{TimerAction::Kind::Add, t, fire_time, interval, queue, message});
    return 0;
}

int32_t osStopTimer(uint8_t*, int32_t timer) {
    timer_actions().enqueue(TimerAction{TimerAction::Kind::Remove, (uint32_t)timer, 0, 0, 0, 0});
    return 0;
}

void init_timers(uint8_t*) {
    std::call_once(g_timer_thread_started, [] { std::thread(timer_thread_func).detach(); });
}

uint32_t get_speed_multiplier() { return 1; }

os_clock::time_point get_start() { return g_start_time; }

uint64_t time_since_start() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(os_clock::now() - g_start_time).count();
}

void sleep_milliseconds(uint32_t ms) {
    if (ms == 0) return;
    timespec remaining{(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {}
}

void sleep_until(os_clock::time_point time) {
    for (;;) {
        os_clock::time_point now = os_clock::now();
        if (now >= time) return;
        std::this_thread::sleep_for(time - now);
    }
}

} // namespace kelvarn
