// A fixture that runs the OS layer's event threads on a fresh rdram with a
// recording renderer, a script run on the VI thread after chosen retraces,
// and helpers that deliver and read the game queues the threads post to.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kelvarn/events.hpp"
#include "kelvarn/renderer_context.hpp"
#include "recomp/ultra_calls.hpp"
#include "testkit/game_test.hpp"

namespace evtest {

using recomp::GameAddr;
using Regs = std::array<uint32_t, kelvarn::vi_reg::count>;

inline GameAddr queue_addr(int index) { return 0x80300000u + 0x20u * (uint32_t)index; }
inline GameAddr queue_array(int index) { return 0x80310000u + 0x400u * (uint32_t)index; }
constexpr int queue_capacity = 200;
constexpr GameAddr mode_addr = 0x80320000u;
constexpr GameAddr task_addr = 0x80330000u;

// What the renderer was asked to do, in order.
struct RendererLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<Regs> screens;         // the VI registers at each update_screen
    std::vector<uint32_t> dummies;     // framebuffers of send_dummy_workload
    std::vector<uint32_t> dl_pointers; // data pointer of each task given to send_dl
    // Messages found in queue 0 while send_dl ran.
    std::vector<std::vector<uint32_t>> queue0_during_dl;
    std::vector<kelvarn::renderer::GraphicsConfig> new_configs;
};

// The renderer a test gets; its set-up answers come from these.
struct RendererSetup {
    bool valid = true;
    kelvarn::renderer::SetupResult result = kelvarn::renderer::SetupResult::Success;
    kelvarn::renderer::GraphicsApi api = kelvarn::renderer::GraphicsApi::Vulkan;
    uint32_t display_rate = 60;
};

class EventsTest : public testkit::GameTest {
public:
    EventsTest();
    ~EventsTest() override;

    // Starts the event threads (rethrows init_events' failure).
    void start();
    // Ends the threads as the runtime does at shut-down (hang-guarded).
    void stop();

    // Delivers the pending external messages, then takes every message held
    // by the queue.
    std::vector<uint32_t> take(int queue);
    // Delivers, then counts the messages held without taking them.
    size_t peek_count(int queue);
    // Waits (hang guard of 10 s) until the predicate holds; false on time-out.
    static bool wait_for(const std::function<bool()>& done);
    // Waits until the VI thread has finished the given retrace.
    bool wait_for_ticks(size_t ticks);

    // Writes an 80-byte mode record whose words are distinct.
    void write_mode(GameAddr at);

    // Run on the VI thread after the retrace of that number (1 = first).
    std::map<size_t, std::function<void()>> script;
    // Per retrace, recorded on the VI thread after it: total_vis and the
    // messages of queues 0 and 1 (taken, so every retrace sees its own).
    struct Tick {
        uint64_t total_vis;
        std::vector<uint32_t> q0, q1;
    };
    std::vector<Tick> ticks() const;
    bool record_ticks = false;

    bool started_ = false;
};

extern RendererLog* renderer_log;
extern RendererSetup renderer_setup;
// Texts handed to the error display.
std::vector<std::string>& reported_errors();

} // namespace evtest
