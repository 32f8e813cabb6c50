// STAND-INS for game functions whose subsystems have not landed yet. Each
// sits at its real game address; the work that builds the real function
// deletes it here and nothing else changes.
#include "game/engine/boot.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/os_calls.hpp"
#include "game/engine/scheduler.hpp"
#include "recomp/gamecode.hpp"

using recomp::GameAddr;

// ---- Sound manager (replaced by the game audio work) ----

namespace {
using drimzel::boot::scheduler_state;
constexpr GameAddr audio_thread = 0x8015A6B8u;
constexpr int32_t audio_thread_id = 3;
constexpr GameAddr audio_thread_entry = 0x8009FC0Cu;
constexpr GameAddr audio_stack_top = 0x8015C928u;
constexpr int32_t audio_thread_priority = 110;
constexpr GameAddr positional_request_head = 0x80121938u;
constexpr uint32_t os_task_type_audio = 2;

// The audio thread's records, on its own stack.
namespace audio_frame {
constexpr uint32_t node = 0x00;
constexpr uint32_t client_queue = 0x08;
constexpr uint32_t client_array = 0x20; // 2 messages
constexpr uint32_t done_queue = 0x28;
constexpr uint32_t done_array = 0x40; // 1 message
constexpr uint32_t received = 0x48;
constexpr uint32_t task = 0x50; // SchedulerTask
constexpr uint32_t size = 0xB0;
} // namespace audio_frame
} // namespace

// Starts the audio thread; no sound bank and no music library yet.
HOST_FUNC(initSoundManager) {
    recomp::call(rdram, ctx, osCreateThread_recomp, audio_thread, audio_thread_id, audio_thread_entry, 0u,
                 audio_stack_top, audio_thread_priority);
    recomp::call(rdram, ctx, osStartThread_recomp, audio_thread);
}

// The audio thread as the scheduler sees it: a scheduler client that sends
// one audio task per retrace (an empty command list) and waits for it.
GAME_FUNC(0x8009FC0C, audioThreadMain) {
    using namespace drimzel::scheduler;
    recomp::StackFrame f(rdram, ctx, audio_frame::size);
    const GameAddr task = f.addr(audio_frame::task);
    for (uint32_t i = 0; i < sched_task::size; i += 4) recomp::store_w(rdram, task + i, 0);
    recomp::store_w(rdram, task + sched_task::os_task, os_task_type_audio);
    recomp::store_w(rdram, task + sched_task::done_queue, f.addr(audio_frame::done_queue));
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, f.addr(audio_frame::client_queue),
                 f.addr(audio_frame::client_array), 2);
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, f.addr(audio_frame::done_queue), f.addr(audio_frame::done_array),
                 1);
    recomp::call(rdram, ctx, addSchedulerClient, scheduler_state, f.addr(audio_frame::node),
                 f.addr(audio_frame::client_queue));
    const GameAddr audio_queue = (GameAddr)recomp::call(rdram, ctx, getSchedulerAudioTaskQueue, scheduler_state);
    for (;;) {
        recomp::call(rdram, ctx, osRecvMesg_recomp, f.addr(audio_frame::client_queue), f.addr(audio_frame::received),
                     drimzel::os::mesg_block);
        if (recomp::mem_hu(rdram, recomp::mem_wu(rdram, f.addr(audio_frame::received))) != message_retrace) continue;
        recomp::call(rdram, ctx, osSendMesg_recomp, audio_queue, task, drimzel::os::mesg_block);
        recomp::call(rdram, ctx, osRecvMesg_recomp, f.addr(audio_frame::done_queue), (GameAddr)0,
                     drimzel::os::mesg_block);
    }
}

HOST_FUNC(updateSoundManager) {
    (void)rdram;
    (void)ctx;
}

HOST_FUNC(fadeOutAllMusicSequences) {
    (void)rdram;
    (void)ctx;
}

HOST_FUNC(clearPendingPositionalSoundRequests) {
    (void)ctx;
    recomp::store_w(rdram, positional_request_head, 0);
}

HOST_FUNC(playPendingPositionalSoundRequests) {
    (void)rdram;
    (void)ctx;
}

// ---- Race flow (replaced by the race flow work) ----

namespace {
constexpr GameAddr viewports = 0x801124B0u;
constexpr uint32_t viewport_size = 176;
} // namespace

HOST_FUNC(resetAllViewports) {
    (void)ctx;
    for (uint32_t v = 0; v < 4; v++) {
        const GameAddr r = viewports + viewport_size * v;
        for (uint32_t i = 0; i <= 6; i++) recomp::store_b(rdram, r + i, 0);
        recomp::store_h(rdram, r + 0x08, 0);
        recomp::store_h(rdram, r + 0x10 + 0x04, 511);
        recomp::store_h(rdram, r + 0x10 + 0x0C, 511);
        recomp::store_h(rdram, r + 0x10 + 0x06, 0);
        recomp::store_h(rdram, r + 0x10 + 0x0E, 0);
    }
}

// The first game mode: starts the callback tasks in mode 0 and ends its own
// state, as there is no start-up asset or next state yet.
GAME_FUNC(0x80072C30, initStartupControllerPakFlow) {
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    recomp::call(rdram, ctx, clearCurrentGameTaskCallback, 0);
}

// ---- Controller thread (built by the controller thread / framebuffer tasks work) ----

namespace {
constexpr GameAddr pattern = 0x800B30F0u;
constexpr GameAddr read_pending = 0x800E4BEEu;
constexpr GameAddr pad_read_buffer = 0x800E4C00u;
constexpr GameAddr pad_copy = 0x800E4C18u;
constexpr uint32_t pad_size = 6;
constexpr uint32_t pad_error = 4;
} // namespace

HOST_FUNC(initControllerSubsystem) {
    (void)rdram;
    (void)ctx;
}

HOST_FUNC(requestControllerRead) {
    (void)rdram;
    (void)ctx;
}

// Copies the error-free pad records of connected ports into the pad copy.
HOST_FUNC(updateControllerInputState) {
    (void)ctx;
    const uint8_t connected = recomp::mem_bu(rdram, pattern);
    for (uint32_t p = 0; p < 4; p++) {
        const GameAddr from = pad_read_buffer + pad_size * p;
        if ((connected & (1u << p)) == 0 || recomp::mem_bu(rdram, from + pad_error) != 0) continue;
        for (uint32_t i = 0; i < pad_size; i++) {
            recomp::store_b(rdram, pad_copy + pad_size * p + i, recomp::mem_bu(rdram, from + i));
        }
    }
    recomp::store_b(rdram, read_pending, 0);
}

HOST_FUNC(serviceRumbleMotorRequest) {
    (void)rdram;
    (void)ctx;
}

HOST_FUNC(requestRumbleMotorInit) {
    (void)rdram;
    (void)ctx;
}

// ---- Framebuffer render tasks (built by the controller thread / framebuffer tasks work) ----

HOST_FUNC(initFramebufferRenderTaskState) {
    (void)rdram;
    (void)ctx;
}

// Reports every frame as skipped: no render task is built yet.
HOST_FUNC(updateFramebufferRenderScheduler) {
    (void)rdram;
    recomp::ret(ctx, 1);
}
