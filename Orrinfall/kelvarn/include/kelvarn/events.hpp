// Events, retraces and the graphics and RSP task threads: the stand-ins for
// the console's VI, SP, DP, AI and SI interrupts.
#pragma once

#include <cstdint>

#include "recomp/gamecode.hpp"

struct SDL_Window;

namespace kelvarn {

// A copy of the game's 64-byte task record, words in host order as they lie
// in rdram.
struct OSTask {
    uint32_t words[16];

    uint32_t type() const { return words[0]; }
    uint32_t ucode() const { return words[4]; }      // +0x10
    uint32_t ucode_data() const { return words[6]; } // +0x18
    uint32_t data_ptr() const { return words[12]; }  // +0x30: the display list of a graphics task
    uint32_t data_size() const { return words[13]; } // +0x34: its size in bytes
};
static_assert(sizeof(OSTask) == 64);

namespace task_type {
constexpr uint32_t gfx = 1;
constexpr uint32_t audio = 2;
} // namespace task_type

// The game's video mode record (80 bytes, 32-bit words); of its two field
// register sets (+0x28, +0x3C) only the first is used.
struct video_mode : recomp::Record<0x50> {
    static constexpr auto type = field<uint8_t>(0x00);
    static constexpr auto control = field<uint32_t>(0x04);
    static constexpr auto width = field<uint32_t>(0x08);
    static constexpr auto burst = field<uint32_t>(0x0C);
    static constexpr auto v_sync = field<uint32_t>(0x10);
    static constexpr auto h_sync = field<uint32_t>(0x14);
    static constexpr auto leap = field<uint32_t>(0x18);
    static constexpr auto h_start = field<uint32_t>(0x1C);
    static constexpr auto x_scale = field<uint32_t>(0x20);
    static constexpr auto v_current = field<uint32_t>(0x24);
    static constexpr auto field_origin = field<uint32_t>(0x28);
    static constexpr auto field_y_scale = field<uint32_t>(0x2C);
    static constexpr auto field_v_start = field<uint32_t>(0x30);
    static constexpr auto field_v_burst = field<uint32_t>(0x34);
    static constexpr auto field_v_intr = field<uint32_t>(0x38);
};

// Indices of the VI register block.
namespace vi_reg {
enum : uint32_t {
    status,
    origin,
    width,
    intr,
    current,
    burst,
    v_sync,
    h_sync,
    leap,
    h_start,
    v_start,
    v_burst,
    x_scale,
    y_scale,
    count
};
}

// Feature flags of the VI state.
constexpr uint32_t vi_feature_black = 0x20;
constexpr uint32_t vi_feature_repeat_line = 0x40;

// ---- The game's calls ----
void osSetEventMesg(uint8_t* rdram, int32_t event, int32_t queue, uint32_t message);
void osViSetEvent(uint8_t* rdram, int32_t queue, uint32_t message, uint32_t retrace_count);
void osViSetMode(uint8_t* rdram, uint32_t mode);
void osViSetSpecialFeatures(uint32_t features);
void osViBlack(uint8_t active);
void osViRepeatLine(uint8_t active);
void osViSwapBuffer(uint8_t* rdram, uint32_t framebuffer);
void osViSetXScale(float scale);
void osViSetYScale(float scale);
uint32_t osViGetNextFramebuffer();
uint32_t osViGetCurrentFramebuffer();

// A graphics task is copied for the graphics thread; any other task is run
// in place by the RSP task thread, so the game leaves it untouched until its
// SP message arrives. queued_by is the game function that started the
// task, which a failed task's last line names.
void submit_rsp_task(uint8_t* rdram, int32_t task, recomp_func_t queued_by = nullptr);
// On the RSP task thread while it runs a task: the game function that
// queued it, for the fatal line of a task no microcode serves; null on any
// other thread or when no game function queued it.
recomp_func_t rsp_task_queued_by();
// Posts the SI registration's message.
void send_si_message();

// ---- The host's side ----
// Starts the graphics and RSP task threads, waits for both, then starts the
// VI thread. A renderer that fails to set up shows its message and throws
// std::runtime_error("Failed to initialize the renderer"); the VI thread is
// then not started.
void init_events(uint8_t* rdram, SDL_Window* window);
// Joins the graphics thread (it ends once the OS layer exits and the
// runtime signals that the renderer may go), the VI thread, then ends and
// joins the RSP task thread.
void join_event_threads();

// Test support: forgets the registrations, both VI states, the register
// blocks, queued actions and the graphics configuration. Only while the
// event threads are not running.
void reset_events_for_tests();

void trigger_config_action();
uint32_t get_target_framerate(uint32_t original);
uint32_t get_display_refresh_rate();
float get_resolution_scale();
// Retraces so far.
uint64_t get_total_vis();

namespace events {
struct callbacks_t {
    void (*on_vi)() = nullptr;               // after each retrace, on the VI thread
    void (*on_gfx_thread_start)() = nullptr; // once the renderer is set up
};
void set_callbacks(const callbacks_t& callbacks);
} // namespace events

} // namespace kelvarn
