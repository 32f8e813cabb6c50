// The libultra event, VI, RSP task, audio-interface and address calls of the
// game: each unpacks its arguments and forwards to the OS layer.
#include "kelvarn/events.hpp"
#include "kelvarn/extensions.hpp"
#include "kelvarn/os.hpp"
#include "recomp/gamecode.hpp"

// Carries the game's video, audio, event and RSP task requests to kelvarn. Nothing is stored here,
// so lasting effects belong to the called functions. Arguments come out of the context through
// recomp::args, and results return through recomp::ret or a direct write to r2.
RUNTIME_FUNC(0x800A3C50, osInitialize_recomp) {
    (void)rdram;
    (void)ctx;
    kelvarn::osInitialize();
}

HOST_FUNC(__osInitialize_common_recomp) {
    (void)rdram;
    (void)ctx;
    // Makes the same call as osInitialize_recomp, so either entry point leads to the same set-up.
    kelvarn::osInitialize();
}

RUNTIME_FUNC(0x800A02C0, osSetEventMesg_recomp) {
    auto [event, queue, message] = recomp::args<int32_t, int32_t, uint32_t>(rdram, ctx);
    kelvarn::osSetEventMesg(rdram, event, queue, message);
}

RUNTIME_FUNC(0x800A4970, osViSetEvent_recomp) {
    // message and count are both uint32_t, so swapping them would still compile; the order has to
    // follow osViSetEvent.
    auto [queue, message, count] = recomp::args<int32_t, uint32_t, uint32_t>(rdram, ctx);
    kelvarn::osViSetEvent(rdram, queue, message, count);
}

RUNTIME_FUNC(0x800A4900, osViSetMode_recomp) {
    auto [mode] = recomp::args<uint32_t>(rdram, ctx);
    kelvarn::osViSetMode(rdram, mode);
}

RUNTIME_FUNC(0x800A4D70, osViSwapBuffer_recomp) {
    auto [framebuffer] = recomp::args<uint32_t>(rdram, ctx);
    kelvarn::osViSwapBuffer(rdram, framebuffer);
}

RUNTIME_FUNC(0x800A41B0, osViBlack_recomp) {
    auto [active] = recomp::args<uint8_t>(rdram, ctx);
    kelvarn::osViBlack(active);
}

HOST_FUNC(osViRepeatLine_recomp) {
    auto [active] = recomp::args<uint8_t>(rdram, ctx);
    kelvarn::osViRepeatLine(active);
}

RUNTIME_FUNC(0x800A43E0, osViSetSpecialFeatures_recomp) {
    auto [features] = recomp::args<uint32_t>(rdram, ctx);
    kelvarn::osViSetSpecialFeatures(features);
}

HOST_FUNC(osViSetXScale_recomp) {
    auto [scale] = recomp::args<float>(rdram, ctx);
    kelvarn::osViSetXScale(scale);
}

HOST_FUNC(osViSetYScale_recomp) {
    auto [scale] = recomp::args<float>(rdram, ctx);
    kelvarn::osViSetYScale(scale);
}

RUNTIME_FUNC(0x800A4E60, osViGetCurrentFramebuffer_recomp) {
    (void)rdram;
    // The cast passes the address on as a signed value, so one such as 0x80200000 turns negative;
    // the next-framebuffer call does the same.
    recomp::ret(ctx, (int32_t)kelvarn::osViGetCurrentFramebuffer());
}

RUNTIME_FUNC(0x800A4EA0, osViGetNextFramebuffer_recomp) {
    (void)rdram;
    recomp::ret(ctx, (int32_t)kelvarn::osViGetNextFramebuffer());
}

RUNTIME_FUNC(0x800A4C84, osSpTaskStartGo_recomp) {
    auto [task] = recomp::args<int32_t>(rdram, ctx);
    // The caller is the game function that queued the task.
    kelvarn::submit_rsp_task(rdram, task, recomp::calling_game_function());
}

// The frequency comes back zero-extended.
RUNTIME_FUNC(0x800A5730, osAiSetFrequency_recomp) {
    auto [frequency] = recomp::args<uint32_t>(rdram, ctx);
    kelvarn::set_audio_frequency(frequency);
    // The game gets back the rate it asked for, not one reported by the audio layer: a request for
    // 32000 returns 32000.
    ctx->r2 = (gpr)frequency;
}

RUNTIME_FUNC(0x800A59D0, osAiSetNextBuffer_recomp) {
    auto [address, bytes] = recomp::args<int32_t, uint32_t>(rdram, ctx);
    kelvarn::queue_audio_buffer(rdram, address, bytes);
    // The result is fixed at 0 and does not depend on what queue_audio_buffer does.
    recomp::ret(ctx, 0);
}

RUNTIME_FUNC(0x800A5A80, osAiGetLength_recomp) {
    (void)rdram;
    // The length is in bytes, the unit in which osAiSetNextBuffer_recomp hands buffers over.
    ctx->r2 = (gpr)kelvarn::get_remaining_audio_bytes();
}

RUNTIME_FUNC(0x800A5950, osVirtualToPhysical_recomp) {
    auto [address] = recomp::args<uint32_t>(rdram, ctx);
    ctx->r2 = (gpr)kelvarn::osVirtualToPhysical(address);
}

HOST_FUNC(osExQueueDisplaylistEvent_recomp) {
    auto [queue, message, display_list, event] = recomp::args<int32_t, uint32_t, uint32_t, uint32_t>(rdram, ctx);
    // Unlike osSetEventMesg and osViSetEvent, this call is not given rdram; the extension receives
    // just the queue address and the three values.
    recomp::ret(ctx, kelvarn::extensions::osExQueueDisplaylistEvent(queue, message, display_list, event));
}
