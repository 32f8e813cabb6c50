// The frame driver's stand-ins for the scheduler's threads and the audio
// thread, for the tests that run game frames without them
// (FrameDriverTest's GameThreads::left_out).
#pragma once

#include <cstdint>

#include "testkit/game_test.hpp"

namespace testkit::stand_ins {

// The queue the framebuffer render scheduler hands its tasks to, in place
// of the scheduler's.
constexpr GameAddr graphics_queue = 0x80E66000u;

// initScheduler and addSchedulerClient do nothing, the graphics task queue
// is graphics_queue, and the sound manager's start-up and frame entries do
// nothing (the sound-effect ring stays for FrameDriver::sounds to read).
void leave_out_game_threads();
// Creates graphics_queue; on the driver thread, at the boot.
void create_graphics_queue(uint8_t* rdram, recomp_context* ctx);

} // namespace testkit::stand_ins
