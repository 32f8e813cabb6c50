// The libultra thread, message-queue and timer calls of the game: each
// unpacks its arguments and forwards to the OS layer.
#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/threads.hpp"
#include "kelvarn/timer.hpp"
#include "recomp/gamecode.hpp"

// Gives game code its way into kelvarn's thread, message-queue and timer functions. The type list
// handed to recomp::args sets how the arguments are read, so its order and widths must match the
// kelvarn signature. Results go back through recomp::ret, ret64 or a direct write to r2; nothing
// is stored here.
RUNTIME_FUNC(0x800A06F0, osCreateThread_recomp) {
    auto [thread, id, entry, arg, sp, priority] =
        recomp::args<int32_t, int32_t, uint32_t, uint32_t, uint32_t, int32_t>(rdram, ctx);
    kelvarn::osCreateThread(rdram, thread, id, entry, arg, sp, priority);
}

RUNTIME_FUNC(0x800A0840, osStartThread_recomp) {
    auto [thread] = recomp::args<int32_t>(rdram, ctx);
    kelvarn::osStartThread(rdram, thread);
}

RUNTIME_FUNC(0x800A3B90, osStopThread_recomp) {
    auto [thread] = recomp::args<int32_t>(rdram, ctx);
    kelvarn::osStopThread(rdram, thread);
}

RUNTIME_FUNC(0x800AEF40, osDestroyThread_recomp) {
    auto [thread] = recomp::args<int32_t>(rdram, ctx);
    kelvarn::osDestroyThread(rdram, thread);
}

RUNTIME_FUNC(0x800A4070, osSetThreadPri_recomp) {
    auto [thread, priority] = recomp::args<int32_t, int32_t>(rdram, ctx);
    kelvarn::osSetThreadPri(rdram, thread, priority);
}

RUNTIME_FUNC(0x800AA950, osGetThreadPri_recomp) {
    auto [thread] = recomp::args<int32_t>(rdram, ctx);
    recomp::ret(ctx, kelvarn::osGetThreadPri(rdram, thread));
}

HOST_FUNC(osGetThreadId_recomp) {
    auto [thread] = recomp::args<int32_t>(rdram, ctx);
    recomp::ret(ctx, kelvarn::osGetThreadId(rdram, thread));
}

RUNTIME_FUNC(0x800A0290, osCreateMesgQueue_recomp) {
    auto [queue, messages, count] = recomp::args<int32_t, int32_t, int32_t>(rdram, ctx);
    kelvarn::osCreateMesgQueue(rdram, queue, messages, count);
}

RUNTIME_FUNC(0x800A0990, osRecvMesg_recomp) {
    auto [queue, out, flag] = recomp::args<int32_t, int32_t, int32_t>(rdram, ctx);
    recomp::ret(ctx, kelvarn::osRecvMesg(rdram, queue, out, flag));
}

RUNTIME_FUNC(0x800A0D30, osSendMesg_recomp) {
    auto [queue, message, flag] = recomp::args<int32_t, uint32_t, int32_t>(rdram, ctx);
    recomp::ret(ctx, kelvarn::osSendMesg(rdram, queue, message, flag));
}

RUNTIME_FUNC(0x800AB250, osJamMesg_recomp) {
    auto [queue, message, flag] = recomp::args<int32_t, uint32_t, int32_t>(rdram, ctx);
    recomp::ret(ctx, kelvarn::osJamMesg(rdram, queue, message, flag));
}

// The count is a 32-bit register value: v0 is zero-extended.
RUNTIME_FUNC(0x800ABB40, osGetCount_recomp) {
    (void)rdram;
    // The tick counter is 64 bits wide and the cast keeps its low half, so tick 0x100000005 reads
    // as 5.
    ctx->r2 = (gpr)(uint32_t)kelvarn::osGetCount();
}

HOST_FUNC(osSetCount_recomp) {
    auto [count] = recomp::args<uint32_t>(rdram, ctx);
    // osSetCount has an empty body: the value is dropped and the count runs on from the start
    // time.
    kelvarn::osSetCount(count);
}

RUNTIME_FUNC(0x800A61F0, osGetTime_recomp) {
    (void)rdram;
    recomp::ret64(ctx, kelvarn::osGetTime());
}

HOST_FUNC(osSetTime_recomp) {
    auto [time] = recomp::args<uint64_t>(rdram, ctx);
    // Stores an offset from the running ticks: setting 1000 at tick 5000 stores 4000, so tick 5600
    // reads as 1600. Running timers use the raw ticks and do not shift.
    kelvarn::osSetTime(time);
}

RUNTIME_FUNC(0x800A6280, osSetTimer_recomp) {
    auto [timer, countdown, interval, queue, message] =
        recomp::args<int32_t, uint64_t, uint64_t, int32_t, uint32_t>(rdram, ctx);
    // Returns 0 once the timer is queued for the timer thread. With countdown 0 the interval is
    // used instead: interval 500 at tick 1000 first fires at 1500.
    recomp::ret(ctx, kelvarn::osSetTimer(rdram, timer, countdown, interval, queue, message));
}

HOST_FUNC(osStopTimer_recomp) {
    auto [timer] = recomp::args<int32_t>(rdram, ctx);
    // The removal is queued too, so 0 comes back even when no such timer is running.
    recomp::ret(ctx, kelvarn::osStopTimer(rdram, timer));
}
