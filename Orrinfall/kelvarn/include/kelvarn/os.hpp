// The OS layer's callback records, its start, the audio hand-off to the host
// and address translation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kelvarn/error_handling.hpp"
#include "kelvarn/events.hpp"
#include "kelvarn/input.hpp"
#include "kelvarn/renderer_context.hpp"
#include "kelvarn/threads.hpp"

struct SDL_Window;

namespace kelvarn {

namespace rsp {
struct callbacks_t {
    void (*init)() = nullptr;
    // True when the task ran.
    bool (*run_task)(uint8_t* rdram, const OSTask* task) = nullptr;
    // After a task failed: one line naming the command its microcode
    // stopped at and the game function that queued it (may be null).
    std::string (*describe_failure)(uint8_t* rdram, const OSTask* task, recomp_func_t queued_by) = nullptr;
};
void set_callbacks(const callbacks_t& callbacks);
void init();
bool run_task(uint8_t* rdram, const OSTask* task);
// The describe_failure line; empty without that callback.
std::string describe_failure(uint8_t* rdram, const OSTask* task, recomp_func_t queued_by);
} // namespace rsp

struct audio_callbacks_t {
    void (*submit_samples)(int16_t* samples, size_t count) = nullptr;
    size_t (*count_queued_frames)() = nullptr;
    void (*set_sample_rate)(uint32_t hz) = nullptr;
};

// Used by the runtime's start itself; the OS layer keeps no copy.
struct gfx_callbacks_t {
    void* (*create_host_data)() = nullptr;
    SDL_Window* (*create_host_window)(void* host_data) = nullptr;
    void (*host_tick)(void* host_data) = nullptr;
};

void set_audio_callbacks(const audio_callbacks_t& callbacks);

// Stores each record through its module's own set_callbacks. Called once,
// before any OS layer thread starts.
void set_callbacks(const rsp::callbacks_t& rsp, const renderer::callbacks_t& renderer, const audio_callbacks_t& audio,
                   const input::callbacks_t& input, const gfx_callbacks_t& gfx, const events::callbacks_t& events,
                   const error_handling::callbacks_t& error_handling, const threads::callbacks_t& threads);

// On the runtime's start thread, before the game's entry function: the
// entry-point thread, the event threads, the timers, audio and the thread
// cleaner. A failing init_events throws and the later steps do not run.
void preinit(uint8_t* rdram, SDL_Window* window);

void osInitialize();

// ---- Audio ----
void init_audio();
void set_audio_frequency(uint32_t hz);
// Hands byte_count / 2 samples at the game address to the host, as they lie
// in rdram (the two samples of each word in swapped order).
void queue_audio_buffer(uint8_t* rdram, int32_t address, uint32_t byte_count);
// Queued bytes less a safety offset of buffer_offset_frames video frames.
uint32_t get_remaining_audio_bytes();

// KSEG0 and KSEG1 addresses to physical; any other address unchanged.
uint32_t osVirtualToPhysical(uint32_t address);

} // namespace kelvarn
