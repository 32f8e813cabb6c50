// The VI, graphics and RSP task threads, and the event registrations and
// video state they share with the game's calls.
#include "kelvarn/events.hpp"

#include <concurrentqueue/blockingconcurrentqueue.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>

#include "drimzel/fatal_line.hpp"
#include "drimzel/log.hpp"
#include "kelvarn/error_handling.hpp"
#include "kelvarn/extensions.hpp"
#include "kelvarn/lifecycle.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/os.hpp"
#include "kelvarn/os_constants.hpp"
#include "kelvarn/renderer_context.hpp"
#include "kelvarn/threads.hpp"
#include "kelvarn/timer.hpp"
#include "recomp/address_space.hpp"
#include "recomp/gamecode.hpp"
#include "renderer_internal.hpp"
#include "sleeping_queue.hpp"

namespace kelvarn {
namespace {

using ViRegs = std::array<uint32_t, vi_reg::count>;

struct Registration {
    int32_t queue = 0; // 0: not registered
    uint32_t message = 0;
};

// What the game has asked the video interface to show. The setters write the pending copy under
// g_event_mutex; at a retrace the VI thread turns it into registers, makes it current and copies
// it back, so settings that were not changed carry over.
struct ViState {
    bool has_mode = false;
    bool placeholder_mode = false; // the built-in mode instead of a game record
    uint32_t mode = 0;             // game address of the game's mode record
    uint32_t framebuffer = 0;
    int32_t event_queue = 0;
    uint32_t event_message = 0;
    uint32_t features = 0;
    // Starts as the mode's control word and is then edited by osViSetSpecialFeatures; setting a
    // mode again drops those edits.
    uint32_t control = 0;
    uint32_t retrace_count = 1;
};

// A 320x240 16-bit NTSC mode, shown before the game starts.
constexpr uint32_t dummy_mode[20] = {
    0x02000000, 0x0000311E, 320,        0x03E52239, 0x0000020D, 0x00000C15, 0x0C150C15, 0x006C02EC, 0x00000200, 0,
    0x00000280, 0x00000400, 0x002501FF, 0x000E0204, 2,          0x00000280, 0x00000400, 0x002501FF, 0x000E0204, 2,
};
constexpr uint32_t placeholder_control = 0x311E;
constexpr uint32_t placeholder_framebuffers[2] = {0x80700000u, 0x80725800u};

struct SpTaskAction {
    OSTask task;
};
struct ScreenUpdateAction {
    ViRegs regs;
};
// Carries no data: the graphics thread copies the configuration when it handles the action, so it
// sees the newest one.
struct UpdateConfigAction {};
struct DummyWorkloadAction {
    uint32_t framebuffer;
};
using Action = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction, DummyWorkloadAction>;

// Guards the registrations, both VI states and the VI thread's register block.
std::mutex g_event_mutex;
Registration g_sp, g_si, g_ai, g_dp;
ViState g_vi_states[2];
int g_current = 0; // index of the current state; the other one is pending
ViRegs g_latched_regs{};

// Written by the graphics thread only.
ViRegs g_renderer_regs{};

// Both sleep at once when they wait (sleeping_queue.hpp): the graphics
// thread looks for an action a thousand times a second, for one that comes a
// few times a frame, and the RSP task thread waits for the next audio task.
SleepingQueue<Action> g_actions;
// A task for the RSP task thread and the game function that queued it; a
// null task ends the thread.
struct RspTask {
    OSTask* task = nullptr;
    recomp_func_t queued_by = nullptr;
};
SleepingQueue<RspTask> g_rsp_tasks;
thread_local recomp_func_t t_rsp_task_queued_by = nullptr;

// Number of the next retrace to wait for, counted from program start, including retraces that were
// skipped.
std::atomic<uint64_t> g_total_vis{0};
// 0 means success. Written before the graphics thread releases its semaphore, so init_events reads
// the final value.
std::atomic<uint32_t> g_setup_result{0};
std::atomic<uint32_t> g_chosen_api{0};
std::atomic<uint32_t> g_display_refresh_rate{60};
std::atomic<float> g_resolution_scale{1.0f};

std::atomic<uint8_t*> g_rdram{nullptr};
std::thread g_gfx_thread;
std::thread g_rsp_thread;
std::thread g_vi_thread;
// Read by the VI and graphics threads without a lock, so it has to be set before init_events
// starts them.
events::callbacks_t g_callbacks{};

// A set-up result the renderer cannot report: no renderer was created.
constexpr uint32_t no_renderer = 0xFFFFFFFFu;

ViState& current_state() { return g_vi_states[g_current]; }
ViState& pending_state() { return g_vi_states[1 - g_current]; }

uint32_t mode_word(uint8_t* rdram, const ViState& s, recomp::Field<uint32_t> word) {
    if (s.placeholder_mode) return dummy_mode[word.offset() / 4];
    return recomp::get(rdram, s.mode, word);
}

void post(const Registration& r, EventMessageSource source) {
    if (r.queue != 0) enqueue_external_message_src(r.queue, r.message, false, source);
}

// Copies the registration under the mutex and posts after releasing it. A caller that already
// holds g_event_mutex must use post, since one thread cannot lock a std::mutex twice.
void post_locked(const Registration& r, EventMessageSource source) {
    Registration copy;
    {
        std::lock_guard lock(g_event_mutex);
        copy = r;
    }
    post(copy, source);
}

// Called with g_event_mutex held. Builds the whole register block from the state and the mode's
// words, which are read from game memory on each call, so edits to the record show at the next
// latch.
ViRegs compute_regs(uint8_t* rdram, const ViState& s) {
    using vm = video_mode;
    bool repeat_line = (s.features & vi_feature_repeat_line) != 0;
    bool black = (s.features & vi_feature_black) != 0;
    ViRegs r{};
    r[vi_reg::status] = s.control;
    // A repeated line starts at the framebuffer itself, without the field offset, and has a
    // vertical scale of 0, so the same line is fetched all the way down.
    r[vi_reg::origin] = osVirtualToPhysical(s.framebuffer) + (repeat_line ? 0 : mode_word(rdram, s, vm::field_origin));
    r[vi_reg::width] = mode_word(rdram, s, vm::width);
    r[vi_reg::intr] = mode_word(rdram, s, vm::field_v_intr);
    r[vi_reg::current] = 0;
    r[vi_reg::burst] = mode_word(rdram, s, vm::burst);
    r[vi_reg::v_sync] = mode_word(rdram, s, vm::v_sync);
    r[vi_reg::h_sync] = mode_word(rdram, s, vm::h_sync);
    r[vi_reg::leap] = mode_word(rdram, s, vm::leap);
    // A horizontal start register of 0 leaves no active width, which blanks the picture while the
    // other registers keep their values.
    r[vi_reg::h_start] = black ? 0 : mode_word(rdram, s, vm::h_start);
    r[vi_reg::v_start] = mode_word(rdram, s, vm::field_v_start);
    r[vi_reg::v_burst] = mode_word(rdram, s, vm::field_v_burst);
    r[vi_reg::x_scale] = mode_word(rdram, s, vm::x_scale);
    r[vi_reg::y_scale] = repeat_line ? 0 : mode_word(rdram, s, vm::field_y_scale);
    return r;
}

void vi_thread_func(uint8_t* rdram) {
    set_native_thread_name("VI Thread");
    set_native_thread_priority(ThreadPriority::Critical);
    using namespace std::chrono;
    const os_clock::time_point start = get_start();
    uint32_t countdown = 1;
    int placeholder_tick = 0;
    while (!is_exited()) {
        const uint64_t rate = 60ull * get_speed_multiplier();
        // From the count and the start, so rounding never accumulates.
        os_clock::time_point deadline = start + microseconds(g_total_vis.load() * 1000000ull / rate);
        os_clock::time_point now = os_clock::now();
        // Both an overdue deadline and one two seconds or more ahead mean go now. The latter can
        // follow a drop in rate: count 1200 lies 10 s after the start at 120 Hz but 20 s at 60 Hz.
        if (deadline < now || deadline >= now + seconds(2)) deadline = now;
        sleep_until(deadline);
        // A late thread skips the retraces it missed.
        uint64_t since_start = (uint64_t)duration_cast<nanoseconds>(os_clock::now() - start).count();
        // At 60 Hz, waking 1.51 s after the start gives 90 + 1 = 91, so the next deadline is about
        // 1.517 s. The added 1 picks the retrace after the time just measured.
        g_total_vis.store(rate * since_start / 1000000000ull + 1);

        const bool started = is_game_started();
        Registration vi_message, ai_message;
        bool post_vi = false;
        {
            std::lock_guard lock(g_event_mutex);
            // Until the game starts, this overwrites mode, control and framebuffer at each retrace
            // and flips between the two placeholder buffers. The placeholder mode then stays until
            // osViSetMode replaces it.
            if (!started) {
                ViState& p = pending_state();
                p.has_mode = true;
                p.placeholder_mode = true;
                p.mode = 0;
                p.control = placeholder_control;
                p.framebuffer = placeholder_framebuffers[placeholder_tick];
                placeholder_tick ^= 1;
                g_actions.enqueue(DummyWorkloadAction{p.framebuffer});
            }
            // The screen shows what was latched at the previous retrace.
            g_actions.enqueue(ScreenUpdateAction{g_latched_regs});
            if (pending_state().has_mode) {
                g_latched_regs = compute_regs(rdram, pending_state());
                g_current = 1 - g_current;
                // After the flip the pending slot holds the older state. Overwriting it with the
                // current one lets a call such as osViSwapBuffer change one field and keep the
                // mode, event and features already in force.
                pending_state() = current_state();
            }
            if (started) {
                // With a retrace count of 2 this posts at every second retrace. The countdown
                // reloads only when it runs out, so a new count waits for the running one to end.
                if (--countdown == 0) {
                    post_vi = true;
                    vi_message = {current_state().event_queue, current_state().event_message};
                    // A count of 0 would never come round again: it counts as 1.
                    countdown = current_state().retrace_count == 0 ? 1 : current_state().retrace_count;
                }
                ai_message = g_ai;
                // Uses post, not post_locked, because the mutex is held here. The AI message goes
                // out at each retrace, with no check of the audio state.
                if (post_vi) post(vi_message, EventMessageSource::VI);
                post(ai_message, EventMessageSource::AI);
            }
        }
        // Called after the mutex is released, so the callback can use the VI calls without
        // deadlocking.
        if (g_callbacks.on_vi) g_callbacks.on_vi();
    }
}

// The SP message goes out before the renderer gets the list, and the DP message after send_dl
// returns. The parsed and completed events both follow at that point, in this order.
void run_sp_task(renderer::RendererContext& renderer, const OSTask& task) {
    post_locked(g_sp, EventMessageSource::SP);
    extensions::on_displaylist_submitted(task.data_ptr());
    renderer.send_dl(&task);
    post_locked(g_dp, EventMessageSource::DP);
    extensions::on_displaylist_parsed(task.data_ptr());
    extensions::on_displaylist_completed(task.data_ptr());
}

// Creates, uses and destroys the renderer on this one thread. Each way through set-up stores its
// result first and then releases the semaphore once; the semaphore lives on the stack of
// init_events, so it must not be touched afterwards.
void gfx_thread_func(uint8_t* rdram, std::binary_semaphore* ready, SDL_Window* window) {
    set_native_thread_priority(ThreadPriority::Normal);
    renderer::GraphicsConfig old_config = renderer::copy_graphics_config();
    // A thread the driver starts takes its creator's name: while the
    // renderer opens the device, the name says whose threads they are, so a
    // profiler (or the frames benchmark) tells the driver's work apart.
    set_native_thread_name("Vulkan Driver");
    std::unique_ptr<renderer::RendererContext> ctx =
        renderer::create_render_context(rdram, window, old_config.developer_mode);
    set_native_thread_name("Gfx Thread");
    if (!ctx) {
        g_setup_result.store(no_renderer);
        ready->release();
        return;
    }
    g_chosen_api.store((uint32_t)ctx->get_chosen_api());
    if (!ctx->valid()) {
        g_setup_result.store((uint32_t)ctx->get_setup_result());
        ready->release();
        ctx.reset();
        return;
    }
    if (g_callbacks.on_gfx_thread_start) g_callbacks.on_gfx_thread_start();
    rsp::init();
    ready->release();

    while (!is_exited()) {
        Action action;
        // The 1 ms limit brings the loop back to is_exited when no action arrives.
        if (!g_actions.wait_dequeue_timed(action, std::chrono::milliseconds(1))) continue;
        std::visit(
            [&](auto& a) {
                using T = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<T, SpTaskAction>) {
                    run_sp_task(*ctx, a.task);
                } else if constexpr (std::is_same_v<T, ScreenUpdateAction>) {
                    g_renderer_regs = a.regs;
                    ctx->update_screen();
                    g_display_refresh_rate.store(ctx->get_display_framerate());
                    g_resolution_scale.store(ctx->get_resolution_scale());
                } else if constexpr (std::is_same_v<T, UpdateConfigAction>) {
                    renderer::GraphicsConfig new_config = renderer::copy_graphics_config();
                    // old_config moves on only when the renderer reports true, so the next
                    // comparison starts from the last configuration it accepted.
                    if (ctx->update_config(old_config, new_config)) old_config = new_config;
                } else {
                    ctx->send_dummy_workload(a.framebuffer);
                }
            },
            action);
    }
    graphics_shutdown_ready().wait();
    ctx->shutdown();
    ctx.reset();
}

// Runs one task at a time after a blocking wait that does not look at is_exited; the null task
// from join_event_threads ends it.
void rsp_thread_func(uint8_t* rdram, std::binary_semaphore* ready) {
    set_native_thread_name("SP Task Thread");
    set_native_thread_priority(ThreadPriority::Normal);
    ready->release();
    for (;;) {
        RspTask queued;
        g_rsp_tasks.wait_dequeue(queued);
        OSTask* task = queued.task;
        if (task == nullptr) return;
        t_rsp_task_queued_by = queued.queued_by;
        if (!rsp::run_task(rdram, task)) {
            drimzel::write_fatal_line(STDERR_FILENO, "Failed to execute task type: %u\n", task->type());
            const std::string failure = rsp::describe_failure(rdram, task, queued.queued_by);
            if (!failure.empty()) drimzel::write_fatal_line(STDERR_FILENO, "%s\n", failure.c_str());
            error_handling::quick_exit(__FILE__, __LINE__, "task_thread_func", 1);
        }
        // Sent after the task has run, unlike a graphics task, whose SP message comes first.
        post_locked(g_sp, EventMessageSource::SP);
    }
}

void discard_actions() {
    Action action;
    while (g_actions.try_dequeue(action)) {}
    RspTask task;
    while (g_rsp_tasks.try_dequeue(task)) {}
}

} // namespace

// ---- The game's calls ----

void osSetEventMesg(uint8_t*, int32_t event, int32_t queue, uint32_t message) {
    std::lock_guard lock(g_event_mutex);
    Registration r{queue, message};
    switch (event) {
    case os::event_sp:
        g_sp = r;
        break;
    case os::event_si:
        g_si = r;
        break;
    case os::event_ai:
        g_ai = r;
        break;
    case os::event_dp:
        g_dp = r;
        break;
    default:
        break; // the VI registers through osViSetEvent; the PI posts nothing
    }
}

void osViSetEvent(uint8_t*, int32_t queue, uint32_t message, uint32_t retrace_count) {
    std::lock_guard lock(g_event_mutex);
    ViState& p = pending_state();
    p.event_queue = queue;
    p.event_message = message;
    p.retrace_count = retrace_count;
}

void osViSetMode(uint8_t* rdram, uint32_t mode) {
    g_rdram.store(rdram);
    std::lock_guard lock(g_event_mutex);
    ViState& p = pending_state();
    p.has_mode = true;
    p.placeholder_mode = false;
    // Only the address is kept, so the record must stay in place while the mode is in use. The
    // control word is copied at once.
    p.mode = mode;
    p.control = recomp::get(rdram, mode, video_mode::control);
}

// The lower six bits form on/off pairs, tested in order, so off wins when both are set: 0x03 sets
// control bit 0x08 and then clears it.
void osViSetSpecialFeatures(uint32_t features) {
    std::lock_guard lock(g_event_mutex);
    ViState& p = pending_state();
    uint32_t& c = p.control;
    if (features & 0x01) c |= 0x08;
    if (features & 0x02) c &= ~0x08u;
    if (features & 0x04) c |= 0x04;
    if (features & 0x08) c &= ~0x04u;
    if (features & 0x10) c |= 0x10;
    if (features & 0x20) c &= ~0x10u;
    // 0x40 swaps the 0x300 bits for 0x10000, and 0x80 brings them back from the mode: 0x311E
    // becomes 0x1301E and then 0x311E again.
    if (features & 0x40) c = (c & ~0x10300u) | 0x10000u;
    if (features & 0x80) {
        c &= ~0x10000u;
        if (p.has_mode) c |= mode_word(g_rdram.load(), p, video_mode::control) & 0x300u;
    }
}

namespace {
void set_feature(uint32_t flag, bool on) {
    std::lock_guard lock(g_event_mutex);
    uint32_t& f = pending_state().features;
    f = on ? (f | flag) : (f & ~flag);
}
} // namespace

void osViBlack(uint8_t active) { set_feature(vi_feature_black, active != 0); }
void osViRepeatLine(uint8_t active) { set_feature(vi_feature_repeat_line, active != 0); }

// The last call before a retrace wins. That retrace latches the buffer, and the one after hands it
// to the graphics thread, since the screen update is queued before latching.
void osViSwapBuffer(uint8_t*, uint32_t framebuffer) {
    std::lock_guard lock(g_event_mutex);
    pending_state().framebuffer = framebuffer;
}

void osViSetXScale(float) {}
void osViSetYScale(float) {}

uint32_t osViGetNextFramebuffer() {
    std::lock_guard lock(g_event_mutex);
    return pending_state().framebuffer;
}

uint32_t osViGetCurrentFramebuffer() {
    std::lock_guard lock(g_event_mutex);
    return current_state().framebuffer;
}

void submit_rsp_task(uint8_t* rdram, int32_t task, recomp_func_t queued_by) {
    // Only a record inside the writable game memory is followed.
    if (!recomp::in_writable_memory((uint32_t)task, sizeof(OSTask))) {
        drimzel::log::warning(drimzel::log::os, "Dropped an RSP task outside game memory (0x%08X)", (uint32_t)task);
        return;
    }
    const uint32_t offset = (uint32_t)task - recomp::rdram_base_address;
    if (recomp::mem_wu(rdram, (uint32_t)task) == task_type::gfx) {
        SpTaskAction action;
        // Copied as it lies: the game may reuse its record at once.
        std::memcpy(action.task.words, rdram + offset, sizeof(OSTask));
        g_actions.enqueue(action);
    } else {
        // Not copied, unlike a graphics task: the RSP task thread works on the game's own record,
        // which must stay valid until the task has run.
        g_rsp_tasks.enqueue({reinterpret_cast<OSTask*>(rdram + offset), queued_by});
    }
}

recomp_func_t rsp_task_queued_by() { return t_rsp_task_queued_by; }

void send_si_message() { post_locked(g_si, EventMessageSource::SI); }

// ---- The host's side ----

void reset_events_for_tests() {
    {
        std::lock_guard lock(g_event_mutex);
        g_sp = g_si = g_ai = g_dp = Registration{};
        g_vi_states[0] = g_vi_states[1] = ViState{};
        g_current = 0;
        g_latched_regs = {};
    }
    discard_actions();
    g_renderer_regs = {};
    renderer::set_graphics_config(renderer::GraphicsConfig{});
    discard_actions();
}

// Starts the graphics and RSP threads, waits until both are ready and starts the VI thread last,
// so no retrace is queued for a renderer that failed. On failure it throws with the first two
// threads still held in their globals, for join_event_threads to join.
void init_events(uint8_t* rdram, SDL_Window* window) {
    g_total_vis.store(0);
    g_setup_result.store(0);
    g_rdram.store(rdram);

    std::binary_semaphore gfx_ready{0};
    std::binary_semaphore rsp_ready{0};
    g_gfx_thread = std::thread(gfx_thread_func, rdram, &gfx_ready, window);
    g_rsp_thread = std::thread(rsp_thread_func, rdram, &rsp_ready);
    gfx_ready.acquire();
    rsp_ready.acquire();

    uint32_t result = g_setup_result.load();
    if (result != 0) {
        auto setup = (renderer::SetupResult)result;
        // Results 1 to 4 have a message for the user; no_renderer lies outside and goes straight
        // to the throw.
        if (result >= 1 && result <= 4) {
            std::string text = "An error has been encountered on startup: " +
                               renderer::get_setup_result_message(setup, (renderer::GraphicsApi)g_chosen_api.load());
            error_handling::message_box(text.c_str());
        }
        throw std::runtime_error("Failed to initialize the renderer");
    }
    g_vi_thread = std::thread(vi_thread_func, rdram);
}

// The graphics and VI threads end through is_exited, so the exit must be flagged for this to
// return. The RSP thread waits without a limit and needs the empty task, whose null pointer ends
// it. Threads not started or already joined are skipped.
void join_event_threads() {
    if (g_gfx_thread.joinable()) g_gfx_thread.join();
    if (g_vi_thread.joinable()) g_vi_thread.join();
    if (g_rsp_thread.joinable()) {
        g_rsp_tasks.enqueue({});
        g_rsp_thread.join();
    }
}

void trigger_config_action() { g_actions.enqueue(UpdateConfigAction{}); }

uint32_t get_target_framerate(uint32_t original) {
    const renderer::GraphicsConfig config = renderer::copy_graphics_config();
    switch (config.refresh_rate_option) {
    case renderer::RefreshRate::Display:
        return get_display_refresh_rate();
    case renderer::RefreshRate::Manual:
        return (uint32_t)config.manual_refresh_rate;
    default:
        return original;
    }
}

uint32_t get_display_refresh_rate() { return g_display_refresh_rate.load(); }
float get_resolution_scale() { return g_resolution_scale.load(); }
uint64_t get_total_vis() { return g_total_vis.load(); }

namespace events {
void set_callbacks(const callbacks_t& callbacks) { g_callbacks = callbacks; }
} // namespace events

namespace renderer {
// Hands out the live block, which changes ahead of each screen update, so it is for use on the
// graphics thread.
uint32_t* get_vi_regs() { return g_renderer_regs.data(); }
} // namespace renderer

} // namespace kelvarn
