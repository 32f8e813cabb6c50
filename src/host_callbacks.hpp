// The host's side of the runtime's callback tables: error boxes, the RSP
// microcode lookup, the SDL audio queue, controller port 0 and the main
// thread's event pump.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kelvarn/events.hpp"
#include "kelvarn/input.hpp"
#include "kelvarn/renderer_context.hpp"
#include "recomp/rsp.hpp"

namespace drimzel {

// The game window (null until created); parent of every error box.
extern SDL_Window* window;
// The open game controller, or null; replaced by pump on hot-plug.
extern SDL_GameController* controller;

// The open audio output device (0: none) and its sample rate, both guarded
// by audio_mutex together with every SDL audio call.
extern SDL_AudioDeviceID audio_device;
extern uint32_t audio_frequency;
extern std::mutex audio_mutex;

// Port 0 as last sampled by pump, published as one triple under input_mutex.
extern uint16_t buttons;
extern float stick_x;
extern float stick_y;
extern std::mutex input_mutex;

// N64 buttons pressed by the unattended-run scripts.
inline constexpr uint16_t button_a = 0x8000;
inline constexpr uint16_t button_start = 0x1000;

// Largest sample count one queue_audio call accepts.
inline constexpr std::size_t max_audio_samples = 32768;

// Prints the text to standard error and shows it in an error box titled
// "Drimzel" over the game window.
void message_box(const char* text);

// The recompiled microcode for an RSP task: only audio tasks come here.
recomp::rsp::microcode_t get_microcode(const kelvarn::OSTask* task);

// Queues `count` 16-bit values as they lie in rdram (the two halves of every
// word exchanged) on the output device; a backlog of more than 0.2 s is
// dropped first.
void queue_audio(int16_t* samples, std::size_t count);
// Stereo frames still queued.
std::size_t remaining_audio();
// Reopens the output device at `hz`, 16-bit stereo, in queue mode.
void set_frequency(uint32_t hz);

// Port 0 reports the last published input; other ports report nothing.
bool read_input(int port, uint16_t* buttons_out, float* x, float* y);
// Port 0: a standard controller with a Controller Pak; others: nothing.
kelvarn::input::PadDescription device_info(int port);

// The buttons that unattended runs press `t` ms after the first pump:
// Start for 300 ms from 18 s with DZL_SMOKE_SKIP_INTRO set, A for 150 ms from
// 24, 29, 34 and 39 s with DZL_SMOKE_MENU set.
uint16_t scripted_presses(uint64_t t);

// One tick of the main thread: quit, full-screen toggle, controller
// hot-plug, input sampling and the timed presses of unattended runs.
void pump(void* data);

// The render context of the graphics thread.
std::unique_ptr<kelvarn::renderer::RendererContext> create_renderer(uint8_t* rdram, SDL_Window* game_window,
                                                                    bool developer_mode);

} // namespace drimzel
