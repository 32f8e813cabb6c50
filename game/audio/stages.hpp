// What the synthesis library's files share: calls through a stage's stored
// functions and the allocations made while the driver builds itself.
#pragma once

#include <cmath>
#include <cstdint>

#include "game/audio/synthesis.hpp"
#include "recomp/ultra_calls.hpp"

namespace drimzel::audio {

// Sends a message to a stage through its param_function.
inline void send_message(uint8_t* rdram, recomp_context* ctx, GameAddr stage, FilterMsg message, uint32_t argument) {
    recomp::call_address(rdram, ctx, recomp::get(rdram, stage, synth_filter::param_function), stage, message, argument);
}

// Pulls a stage through its pull_function; returns the address after the
// commands it wrote.
inline GameAddr pull_stage(uint8_t* rdram, recomp_context* ctx, GameAddr stage, GameAddr outp, int32_t count,
                           int32_t time, GameAddr cmd) {
    return (GameAddr)recomp::call_address(rdram, ctx, recomp::get(rdram, stage, synth_filter::pull_function), stage,
                                          outp, count, time, cmd);
}

// A count of time units converted to samples at the output rate, in the
// steps the game takes: (s32)(f32)((f64)((f32)rate x (f32)units) / T + 0.5)
// with T units a second. The one float-to-integer conversion of the
// synthesis library: truncation, 0x7FFFFFFF for NaN and out of range.
inline int32_t units_to_samples(int32_t rate, int32_t units, double units_per_second) {
    float product = (float)rate * (float)units;
    float samples = (float)((double)product / units_per_second + 0.5);
    return TRUNC_W_S(samples);
}

// count x size bytes from the audio heap for a record the driver builds;
// ends the program, naming the record, when the heap has no room.
GameAddr build_alloc(uint8_t* rdram, recomp_context* ctx, GameAddr heap, int32_t count, int32_t size, const char* what);

// The physical address of a game address, as the library asks the OS for it
// (osVirtualToPhysical) before handing a buffer to the microcode.
inline uint32_t physical(uint8_t* rdram, recomp_context* ctx, GameAddr address) {
    return (uint32_t)recomp::call(rdram, ctx, osVirtualToPhysical_recomp, address);
}

// Ends the program with the text as its message.
[[noreturn]] void fail(const char* text);

} // namespace drimzel::audio
