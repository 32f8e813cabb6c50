// STAND-INS for game functions whose subsystems have not landed yet. Each
// sits at its real game address; the work that builds the real function
// deletes it here and nothing else changes.
#include "game/engine/boot.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/os_calls.hpp"
#include "game/engine/scheduler.hpp"
#include "game/race/viewports.hpp"
#include "recomp/gamecode.hpp"

using recomp::GameAddr;

// ---- Sound manager (replaced by the game audio work) ----

namespace {
using drimzel::scheduler::state_address;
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
    recomp::call(rdram, ctx, addSchedulerClient, state_address, f.addr(audio_frame::node),
                 f.addr(audio_frame::client_queue));
    const GameAddr audio_queue = (GameAddr)recomp::call(rdram, ctx, getSchedulerAudioTaskQueue, state_address);
    for (;;) {
        recomp::call(rdram, ctx, osRecvMesg_recomp, f.addr(audio_frame::client_queue), f.addr(audio_frame::received),
                     drimzel::os::mesg_block);
        const GameAddr received = recomp::mem_wu(rdram, f.addr(audio_frame::received));
        if (recomp::mem_hu(rdram, received) != drimzel::boot::message_retrace) continue;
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

// The viewport reset, as far as the display-list builder needs it.
HOST_FUNC(resetAllViewports) {
    (void)ctx;
    namespace gv = drimzel::race::game_viewport;
    for (uint32_t v = 0; v < drimzel::race::viewport_count; v++) {
        recomp::GameAddr vp = drimzel::race::viewport_address(v);
        for (uint32_t off = gv::enabled; off <= gv::fill_blue; off++) recomp::store_b(rdram, vp + off, 0);
        recomp::store_h(rdram, vp + gv::fade_alpha, 0);
        recomp::store_h(rdram, vp + gv::scale_z, 511);
        recomp::store_h(rdram, vp + gv::translate_z, 511);
        recomp::store_h(rdram, vp + gv::scale_w, 0);
        recomp::store_h(rdram, vp + gv::translate_w, 0);
    }
}

// The first game mode: starts the callback tasks in mode 0 and ends its own
// state, as there is no start-up asset or next state yet.
GAME_FUNC(0x80072C30, initStartupControllerPakFlow) {
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    recomp::call(rdram, ctx, clearCurrentGameTaskCallback, 0);
}
