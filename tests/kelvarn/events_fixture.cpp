/*
 * Runs the library's event threads against a recording renderer and lets a test see what they
 * delivered. The constructor resets the library's global state, creates the message queues and
 * registers callbacks; start() then launches the threads, and stop() ends them. While they run,
 * each VI callback runs a scripted step and appends a tick, and the renderer appends its calls to
 * a log. The callbacks are plain functions, so they reach the fixture through file-level pointers,
 * which allows one live fixture at a time.
 */
#include "events_fixture.hpp"

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "kelvarn/extensions.hpp"
#include "kelvarn/lifecycle.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/os.hpp"
#include "testkit/threads.hpp"

namespace evtest {

// Owned by the fixture: made in its constructor and deleted in its destructor. The renderer uses
// it without a null check, so no event thread may outlive the fixture.
RendererLog* renderer_log = nullptr;
// The constructor resets this, so a test changes it between constructing the fixture and calling
// start().
RendererSetup renderer_setup;

namespace {

using mq = kelvarn::mesg_queue;
using kelvarn::renderer::GraphicsConfig;

EventsTest* g_test = nullptr;
std::mutex g_ticks_mutex;
std::vector<EventsTest::Tick> g_ticks;
size_t g_tick_number = 0;

// Delivery and the queue helpers run on several threads.
std::mutex g_delivery_mutex;

// Empties a queue and returns its messages, oldest first. Externally posted messages are moved
// into the queues first, otherwise they would be missed.
std::vector<uint32_t> take_queue(uint8_t* rdram, int index) {
    std::lock_guard lock(g_delivery_mutex);
    kelvarn::dequeue_external_messages(rdram);
    GameAddr q = queue_addr(index);
    int32_t valid = recomp::get(rdram, q, mq::valid_count);
    int32_t first = recomp::get(rdram, q, mq::first);
    int32_t count = recomp::get(rdram, q, mq::message_count);
    GameAddr array = recomp::get(rdram, q, mq::messages);
    std::vector<uint32_t> out;
    // The messages form a ring: with a count of 8, first 6 and valid 3, slots 6, 7 and 0 are read.
    for (int32_t i = 0; i < valid; i++)
        out.push_back(recomp::mem_wu(rdram, array + 4u * (uint32_t)((first + i) % count)));
    recomp::set(rdram, q, mq::valid_count, 0);
    recomp::set(rdram, q, mq::first, 0);
    return out;
}

// Reads like take_queue but leaves the valid count and first index alone, so a later take still
// returns the same messages.
std::vector<uint32_t> peek_queue(uint8_t* rdram, int index) {
    std::lock_guard lock(g_delivery_mutex);
    kelvarn::dequeue_external_messages(rdram);
    GameAddr q = queue_addr(index);
    int32_t valid = recomp::get(rdram, q, mq::valid_count);
    int32_t first = recomp::get(rdram, q, mq::first);
    GameAddr array = recomp::get(rdram, q, mq::messages);
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < valid; i++)
        out.push_back(recomp::mem_wu(rdram, array + 4u * (uint32_t)((first + i) % queue_capacity)));
    return out;
}

uint8_t* g_rdram = nullptr;

class RecordingRenderer : public kelvarn::renderer::RendererContext {
public:
    RecordingRenderer() {
        setup_result = renderer_setup.result;
        chosen_api = renderer_setup.api;
    }
    bool valid() override { return renderer_setup.valid; }
    bool update_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) override {
        (void)old_config;
        std::lock_guard lock(renderer_log->mutex);
        renderer_log->calls.push_back("update_config");
        renderer_log->new_configs.push_back(new_config);
        return true;
    }
    void enable_instant_present() override {}
    // The peek finishes before the log is locked, so the delivery mutex and the log mutex are
    // never held together here.
    void send_dl(const kelvarn::OSTask* task) override {
        // Delivers what was posted so far, without taking it.
        std::vector<uint32_t> seen = peek_queue(g_rdram, 0);
        std::lock_guard lock(renderer_log->mutex);
        renderer_log->calls.push_back("send_dl");
        renderer_log->dl_pointers.push_back(task->data_ptr());
        renderer_log->queue0_during_dl.push_back(seen);
    }
    void send_dummy_workload(uint32_t framebuffer) override {
        std::lock_guard lock(renderer_log->mutex);
        renderer_log->dummies.push_back(framebuffer);
    }
    void update_screen() override {
        Regs regs;
        const uint32_t* vi = kelvarn::renderer::get_vi_regs();
        std::copy(vi, vi + regs.size(), regs.begin());
        std::lock_guard lock(renderer_log->mutex);
        renderer_log->screens.push_back(regs);
    }
    void shutdown() override {
        std::lock_guard lock(renderer_log->mutex);
        renderer_log->calls.push_back("shutdown");
    }
    uint32_t get_display_framerate() const override { return renderer_setup.display_rate; }
    float get_resolution_scale() const override { return 2.0f; }
};

std::unique_ptr<kelvarn::renderer::RendererContext> create_recording(uint8_t*, SDL_Window*, bool) {
    return std::make_unique<RecordingRenderer>();
}

// Ticks are numbered from 1, so a script entry under 1 runs at the first VI. The step runs with no
// lock held, because it may call ticks(), which takes the same non-recursive mutex. The tick is
// appended last: once wait_for_ticks(n) succeeds, step n has finished.
void on_vi() {
    size_t n;
    {
        std::lock_guard lock(g_ticks_mutex);
        n = ++g_tick_number;
    }
    auto it = g_test->script.find(n);
    if (it != g_test->script.end()) it->second();
    if (g_test->record_ticks) {
        EventsTest::Tick tick{kelvarn::get_total_vis(), take_queue(g_rdram, 0), take_queue(g_rdram, 1)};
        std::lock_guard lock(g_ticks_mutex);
        g_ticks.push_back(tick);
    } else {
        // An empty tick still counts for wait_for_ticks, while the queues keep their messages for
        // the test to take.
        std::lock_guard lock(g_ticks_mutex);
        g_ticks.push_back(EventsTest::Tick{kelvarn::get_total_vis(), {}, {}});
    }
}

std::vector<std::string> g_errors;
void record_error(const char* text) { g_errors.push_back(text); }

} // namespace

std::vector<std::string>& reported_errors() { return g_errors; }

EventsTest::EventsTest() {
    g_test = this;
    g_rdram = rdram.get();
    renderer_log = new RendererLog;
    renderer_setup = RendererSetup{};
    kelvarn::set_exited(false);
    kelvarn::set_game_started(false);
    kelvarn::discard_external_messages();
    kelvarn::set_message_queue_control({});
    kelvarn::extensions::clear_displaylist_events();
    kelvarn::reset_events_for_tests();
    g_ticks.clear();
    g_tick_number = 0;
    g_errors.clear();
    for (int i = 0; i < 4; i++)
        kelvarn::osCreateMesgQueue(rdram, (int32_t)queue_addr(i), (int32_t)queue_array(i), queue_capacity);
    kelvarn::renderer::set_callbacks({create_recording, nullptr});
    kelvarn::events::set_callbacks({on_vi, nullptr});
    kelvarn::error_handling::set_callbacks({record_error});
    kelvarn::rsp::set_callbacks({});
}

// The threads must end first, since they use the callbacks and the log torn down below.
EventsTest::~EventsTest() {
    stop();
    kelvarn::events::set_callbacks({});
    kelvarn::renderer::set_callbacks({});
    kelvarn::error_handling::set_callbacks({});
    kelvarn::rsp::set_callbacks({});
    kelvarn::discard_external_messages();
    kelvarn::set_game_started(false);
    kelvarn::set_exited(false);
    delete renderer_log;
    renderer_log = nullptr;
    g_test = nullptr;
}

void EventsTest::start() {
    started_ = true;
    kelvarn::init_events(rdram, nullptr);
}

// Does nothing unless started, so a test may call it before the destructor does. The exit flag is
// set before the signal, so a thread woken by it already sees the exit.
void EventsTest::stop() {
    if (!started_) return;
    started_ = false;
    kelvarn::set_exited(true);
    kelvarn::graphics_shutdown_ready().signal();
    testkit::join_or_abort([] { kelvarn::join_event_threads(); }, "the event threads did not end",
                           testkit::long_hang_guard);
    // A graphics thread that failed at start never took the signal.
    while (kelvarn::graphics_shutdown_ready().tryWait()) {}
}

std::vector<uint32_t> EventsTest::take(int queue) { return take_queue(rdram, queue); }
size_t EventsTest::peek_count(int queue) { return peek_queue(rdram, queue).size(); }

// Polls on the calling thread, testing the condition before the time limit. The condition must do
// its own locking.
bool EventsTest::wait_for(const std::function<bool()>& done) {
    auto limit = std::chrono::steady_clock::now() + testkit::long_hang_guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool EventsTest::wait_for_ticks(size_t count) {
    return wait_for([&] {
        std::lock_guard lock(g_ticks_mutex);
        return g_ticks.size() >= count;
    });
}

// Returns a copy, so the caller can read it while further ticks arrive.
std::vector<EventsTest::Tick> EventsTest::ticks() const {
    std::lock_guard lock(g_ticks_mutex);
    return g_ticks;
}

// Each word gets a different value, so a mixed-up field shows: word 2 holds 0x302.
void EventsTest::write_mode(GameAddr at) {
    // Word i holds 0x100 * (i + 1) + i, except the control word.
    for (uint32_t i = 0; i < kelvarn::video_mode::size / 4; i++) rdram.w32(at + 4 * i, 0x100u * (i + 1) + i);
    rdram.w32(at, kelvarn::video_mode::control, 0x0000311Eu);
}

} // namespace evtest
