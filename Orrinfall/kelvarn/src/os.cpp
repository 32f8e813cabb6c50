// Callback records, the OS layer's start, audio and address translation.
#include "kelvarn/os.hpp"

#include <atomic>
#include <cstdio>

#include "drimzel/log.hpp"
#include "kelvarn/timer.hpp"
#include "recomp/address_space.hpp"

namespace kelvarn {
namespace {
// Value-initialised, so a callback nobody registered is null and the functions below can test for
// it before calling.
rsp::callbacks_t g_rsp{};
audio_callbacks_t g_audio{};
input::callbacks_t g_input{};

std::atomic<uint32_t> g_sample_rate{48000};
constexpr float buffer_offset_frames = 0.5f;
} // namespace

namespace rsp {
void set_callbacks(const callbacks_t& callbacks) { g_rsp = callbacks; }
void init() {
    if (g_rsp.init) g_rsp.init();
}
// Without a registered callback this returns false, the same answer as a task the callback reports
// as failed.
bool run_task(uint8_t* rdram, const OSTask* task) { return g_rsp.run_task && g_rsp.run_task(rdram, task); }
std::string describe_failure(uint8_t* rdram, const OSTask* task, recomp_func_t queued_by) {
    return g_rsp.describe_failure ? g_rsp.describe_failure(rdram, task, queued_by) : std::string();
}
} // namespace rsp

namespace input {
void set_callbacks(const callbacks_t& callbacks) { g_input = callbacks; }
// Hands out the live record, not a copy: a later set_callbacks changes what the holder of this
// reference sees.
const callbacks_t& get_callbacks() { return g_input; }
} // namespace input

void set_audio_callbacks(const audio_callbacks_t& callbacks) { g_audio = callbacks; }

void set_callbacks(const rsp::callbacks_t& rsp, const renderer::callbacks_t& renderer, const audio_callbacks_t& audio,
                   const input::callbacks_t& input, const gfx_callbacks_t& gfx, const events::callbacks_t& events,
                   const error_handling::callbacks_t& error_handling, const threads::callbacks_t& threads) {
    (void)gfx; // the runtime's own
    rsp::set_callbacks(rsp);
    renderer::set_callbacks(renderer);
    set_audio_callbacks(audio);
    input::set_callbacks(input);
    events::set_callbacks(events);
    error_handling::set_callbacks(error_handling);
    threads::set_callbacks(threads);
}

void preinit(uint8_t* rdram, SDL_Window* window) {
    // The marks are thread-local, so preinit has to run on the entry point's own thread; its later
    // sends then go straight to the game's queues instead of the external queue.
    set_entrypoint_thread();
    init_events(rdram, window);
    init_timers(rdram);
    init_audio();
    init_thread_cleanup();
}

void osInitialize() {}

// Passes the starting rate to the audio callback, so the callbacks must be registered before
// preinit or the callback misses it.
void init_audio() { set_audio_frequency(48000); }

void set_audio_frequency(uint32_t hz) {
    if (g_audio.set_sample_rate) g_audio.set_sample_rate(hz);
    g_sample_rate.store(hz);
}

void queue_audio_buffer(uint8_t* rdram, int32_t address, uint32_t byte_count) {
    // Less than two bytes holds no whole 16-bit sample.
    if (byte_count < 2) return;
    // Only a buffer inside the writable game memory is handed over.
    if (!recomp::in_writable_memory((uint32_t)address, byte_count)) {
        drimzel::log::warning(drimzel::log::os, "Dropped an audio buffer outside game memory (0x%08X, %u bytes)",
                              (uint32_t)address, byte_count);
        return;
    }
    // Relies on the range check above, since the result indexes host memory directly. An odd count
    // loses its last byte: 5 bytes are submitted as 2 samples.
    const uint32_t offset = (uint32_t)address - recomp::rdram_base_address;
    if (g_audio.submit_samples) g_audio.submit_samples(reinterpret_cast<int16_t*>(rdram + offset), byte_count / 2);
}

uint32_t get_remaining_audio_bytes() {
    uint64_t queued = g_audio.count_queued_frames ? (uint64_t)g_audio.count_queued_frames() * 4 : 100;
    // The division is on integers, so 22050 / 60 gives 367. At 48000 the offset is 800 * 1.0 =
    // 800: with 1000 queued frames the result is 4000 - 800 = 3200.
    uint64_t offset = (uint64_t)((float)(g_sample_rate.load() / 60) * (2.0f * buffer_offset_frames));
    // Both values are unsigned, so a queue shorter than the offset must be caught here or the
    // difference would wrap to a huge count.
    return queued < offset ? 0 : (uint32_t)(queued - offset);
}

uint32_t osVirtualToPhysical(uint32_t address) {
    // An address that is_kseg01 does not accept comes back unchanged, with no error.
    if (recomp::is_kseg01(address)) return recomp::physical_address(address);
    return address;
}

} // namespace kelvarn
