// The libultra calls that the OS layer's own modules do not replace: the ones
// a host has nothing to do for, the interrupt and cache calls, the RSP task
// calls, and the controller and motor calls.
#include <thread>

#include "kelvarn/events.hpp"
#include "kelvarn/input.hpp"
#include "kelvarn/lifecycle.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/ultra.hpp"

namespace recomp {

void wait_one_frame() {
    const uint64_t start = kelvarn::get_total_vis();
    while (kelvarn::get_total_vis() == start && !kelvarn::is_exited()) std::this_thread::yield();
}

} // namespace recomp

HOST_FUNC(osGetMemSize_recomp) {
    (void)rdram;
    recomp::ret(ctx, 0x800000);
}

HOST_FUNC(osYieldThread_recomp) {
    (void)rdram;
    (void)ctx;
}

RUNTIME_FUNC(0x800A45A0, osCreateViManager_recomp) {
    (void)rdram;
    (void)ctx;
}

// Host memory is coherent: the cache calls have nothing to do.
RUNTIME_FUNC(0x800A4220, osInvalDCache_recomp) {
    (void)rdram;
    (void)ctx;
}

RUNTIME_FUNC(0x800AA4C0, osInvalICache_recomp) {
    (void)rdram;
    (void)ctx;
}

RUNTIME_FUNC(0x800A3880, osWritebackDCache_recomp) {
    (void)rdram;
    (void)ctx;
}

RUNTIME_FUNC(0x800A49E0, osWritebackDCacheAll_recomp) {
    (void)rdram;
    (void)ctx;
}

// Game threads never run at once, so there are no interrupts to mask; v0
// keeps whatever it held.
RUNTIME_FUNC(0x800A4DC0, osSetIntMask_recomp) {
    (void)rdram;
    (void)ctx;
}

RUNTIME_FUNC(0x800A61B0, __osDisableInt_recomp) {
    (void)rdram;
    (void)ctx;
}

RUNTIME_FUNC(0x800A61D0, __osRestoreInt_recomp) {
    (void)rdram;
    (void)ctx;
}

// The rounding mode is left as it is.
RUNTIME_FUNC(0x800AA410, __osSetFpcCsr_recomp) {
    (void)rdram;
    recomp::ret(ctx, 0);
}

RUNTIME_FUNC(0x800A4B1C, osSpTaskLoad_recomp) {
    (void)rdram;
    (void)ctx;
}

RUNTIME_FUNC(0x800A4CD0, osSpTaskYield_recomp) {
    (void)rdram;
    (void)ctx;
}

RUNTIME_FUNC(0x800ABE70, __osSpSetPc_recomp) {
    (void)rdram;
    (void)ctx;
}

// A task never yields.
RUNTIME_FUNC(0x800A4CF0, osSpTaskYielded_recomp) {
    (void)rdram;
    recomp::ret(ctx, 0);
}

HOST_FUNC(osAiGetStatus_recomp) {
    (void)rdram;
    recomp::ret(ctx, 0);
}

// ---- Controllers ----

RUNTIME_FUNC(0x800A0330, osContInit_recomp) {
    auto [queue, pattern_address, records] = recomp::args<int32_t, uint32_t, int32_t>(rdram, ctx);
    uint8_t pattern = 0;
    int32_t result = kelvarn::osContInit(rdram, queue, &pattern, records);
    recomp::store_b(rdram, pattern_address, pattern);
    recomp::ret(ctx, result);
}

HOST_FUNC(osContReset_recomp) {
    auto [queue, records] = recomp::args<int32_t, int32_t>(rdram, ctx);
    recomp::ret(ctx, kelvarn::osContReset(rdram, queue, records));
}

RUNTIME_FUNC(0x800A0AD0, osContStartReadData_recomp) {
    auto [queue] = recomp::args<int32_t>(rdram, ctx);
    recomp::ret(ctx, kelvarn::osContStartReadData(rdram, queue));
}

// Only the records of pads that answered are written; a pad in error keeps
// its record in game memory as it was, error byte included.
RUNTIME_FUNC(0x800A0B94, osContGetReadData_recomp) {
    auto [records] = recomp::args<uint32_t>(rdram, ctx);
    kelvarn::ContPad pads[kelvarn::max_ports];
    for (kelvarn::ContPad& pad : pads) pad.error = 8; // ports beyond the channel count are not read
    kelvarn::osContGetReadData(pads);
    for (uint32_t i = 0; i < kelvarn::max_ports; i++) {
        const kelvarn::ContPad& pad = pads[i];
        if (pad.error != 0) continue;
        const uint32_t rec = records + i * kelvarn::cont_pad::size;
        recomp::set(rdram, rec, kelvarn::cont_pad::buttons, pad.buttons);
        recomp::set(rdram, rec, kelvarn::cont_pad::stick_x, pad.stick_x);
        recomp::set(rdram, rec, kelvarn::cont_pad::stick_y, pad.stick_y);
        recomp::set(rdram, rec, kelvarn::cont_pad::error, 0);
    }
}

HOST_FUNC(osContStartQuery_recomp) {
    auto [queue] = recomp::args<int32_t>(rdram, ctx);
    recomp::ret(ctx, kelvarn::osContStartQuery(rdram, queue));
}

HOST_FUNC(osContGetQuery_recomp) {
    auto [records] = recomp::args<int32_t>(rdram, ctx);
    kelvarn::osContGetQuery(rdram, records);
}

HOST_FUNC(osContSetCh_recomp) {
    auto [channels] = recomp::args<uint8_t>(rdram, ctx);
    recomp::ret(ctx, kelvarn::osContSetCh(rdram, channels));
}

// ---- Rumble ----

RUNTIME_FUNC(0x800A133C, osMotorInit_recomp) {
    auto [queue, pak, channel] = recomp::args<int32_t, int32_t, int32_t>(rdram, ctx);
    recomp::ret(ctx, kelvarn::osMotorInit(rdram, queue, pak, channel));
}

RUNTIME_FUNC(0x800A1020, osMotorStart_recomp) {
    auto [pak] = recomp::args<int32_t>(rdram, ctx);
    recomp::ret(ctx, kelvarn::osMotorStart(rdram, pak));
}

RUNTIME_FUNC(0x800A0E80, osMotorStop_recomp) {
    auto [pak] = recomp::args<int32_t>(rdram, ctx);
    recomp::ret(ctx, kelvarn::osMotorStop(rdram, pak));
}

HOST_FUNC(__osMotorAccess_recomp) {
    auto [pak, flag] = recomp::args<int32_t, int32_t>(rdram, ctx);
    recomp::ret(ctx, kelvarn::__osMotorAccess(rdram, pak, flag));
}

HOST_FUNC(recomp_measure_latency) {
    (void)rdram;
    (void)ctx;
    kelvarn::measure_input_latency();
}

HOST_FUNC(recomp_set_current_frame_poll_id) {
    (void)rdram;
    (void)ctx;
}
