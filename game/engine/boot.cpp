// The game's boot and its game thread. The entry function clears the game's
// zero-initialised data and enters main_recomp, which starts the boot
// thread; the boot thread starts the game thread and becomes the idle
// thread. The game thread sets every game system up and then polls its
// three queues for ever, sleeping while all three are empty, running one
// game frame on every second retrace message.
#include "game/engine/boot.hpp"

#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/os_calls.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scheduler.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::boot;
using drimzel::controller::port_count;
using drimzel::os::mesg_noblock;
using drimzel::scheduler::state_address;
using recomp::GameAddr;

// Owned by the race flow and the sound manager.
extern "C" {
void resetAllViewports(uint8_t* rdram, recomp_context* ctx);
void initSoundManager(uint8_t* rdram, recomp_context* ctx);
void updateSoundManager(uint8_t* rdram, recomp_context* ctx);
void fadeOutAllMusicSequences(uint8_t* rdram, recomp_context* ctx);
}

namespace {

// The game thread's three queues in the order it polls them; the first that
// holds a message wins. Returns the message's type.
// Mended: the game polls them in a loop that never blocks, so the game
// thread kept a whole host core busy while it waited for the next retrace;
// here a pass that finds all three empty sleeps until one of them holds a
// message, then polls them again in the same order.
uint16_t poll_game_queues(uint8_t* rdram, recomp_context* ctx, GameAddr out) {
    static constexpr int32_t queues[] = {(int32_t)render_done_queue, (int32_t)game_controller_queue,
                                         (int32_t)game_retrace_queue};
    for (;;) {
        for (int32_t q : queues) {
            if (recomp::call(rdram, ctx, osRecvMesg_recomp, (GameAddr)q, out, mesg_noblock) != -1) {
                return recomp::mem_hu(rdram, recomp::mem_wu(rdram, out));
            }
        }
        kelvarn::wait_until_any_holds_message(rdram, queues);
    }
}

void stop_motors(uint8_t* rdram, recomp_context* ctx) {
    for (uint32_t port = 0; port < port_count; port++) recomp::call(rdram, ctx, requestRumbleMotorInit, port);
    for (uint32_t port = 0; port < port_count; port++) {
        recomp::call(rdram, ctx, serviceRumbleMotorRequest, port);
    }
}

void render_task_done(uint8_t* rdram, uint32_t index) {
    namespace frame = drimzel::frame;
    recomp::set(rdram, frame::free_render_task_count, (uint8_t)(recomp::get(rdram, frame::free_render_task_count) + 1));
    const GameAddr busy = frame::render_task::busy.address(frame::render_task_address(index));
    recomp::store_b(rdram, busy, (uint8_t)(recomp::mem_bu(rdram, busy) & ~1u));
}

// After a pre-NMI message: music faded, screen blanked, motors stopped, and
// stopped again on every retrace. No game frame runs any more.
[[noreturn]] void shut_down(uint8_t* rdram, recomp_context* ctx, GameAddr out) {
    recomp::call(rdram, ctx, fadeOutAllMusicSequences);
    recomp::call(rdram, ctx, osViBlack_recomp, 1);
    for (int i = 0; i < 3; i++) stop_motors(rdram, ctx);
    for (;;) {
        if (poll_game_queues(rdram, ctx, out) == message_retrace) stop_motors(rdram, ctx);
    }
}

} // namespace

void drimzel::boot::run_game_frame(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, updateGameTaskScheduler);
    recomp::call(rdram, ctx, updateSoundManager);
    for (uint32_t port = 0; port < port_count; port++) {
        recomp::call(rdram, ctx, serviceRumbleMotorRequest, port);
    }
    recomp::call(rdram, ctx, requestControllerRead);
}

void drimzel::boot::handle_game_message(uint8_t* rdram, recomp_context* ctx, uint16_t type) {
    switch (type) {
    case message_render_task0_done:
        render_task_done(rdram, 0);
        break;
    case message_render_task1_done:
        render_task_done(rdram, 1);
        break;
    case message_pads_read:
        recomp::call(rdram, ctx, updateControllerInputState);
        break;
    default:
        break;
    }
}

// The count is tested after each 8-byte store, so the range cleared ends 8
// bytes beyond the count the game starts with.
GAME_FUNC(0x80000400, recomp_entrypoint, 0x38) {
    GameAddr a = bss_start;
    uint32_t count = bss_end - bss_start - 8;
    for (;;) {
        recomp::store_w(rdram, a, 0);
        recomp::store_w(rdram, a + 4, 0);
        if (count == 0) break;
        a += 8;
        count -= 8;
    }
    ctx->r29 = (gpr)(int64_t)(int32_t)entry_stack_top;
    LOOKUP_FUNC(main_address)(rdram, ctx);
}

GAME_FUNC(0x800996A0, main_recomp) {
    auto [arg] = recomp::args<uint32_t>(rdram, ctx);
    recomp::call(rdram, ctx, osInitialize_recomp);
    recomp::call(rdram, ctx, osCreateThread_recomp, boot_thread, boot_thread_id, boot_thread_entry, arg, boot_stack_top,
                 start_priority);
    recomp::call(rdram, ctx, osStartThread_recomp, boot_thread);
}

GAME_FUNC(0x800996FC, bootThreadMain) {
    auto [arg] = recomp::args<uint32_t>(rdram, ctx);
    recomp::call(rdram, ctx, osCreatePiManager_recomp, pi_manager_priority, pi_command_queue, pi_command_array,
                 pi_command_count);
    recomp::call(rdram, ctx, osCreateThread_recomp, game_thread, game_thread_id, game_thread_entry, arg, game_stack_top,
                 start_priority);
    recomp::call(rdram, ctx, osStartThread_recomp, game_thread);
    recomp::call(rdram, ctx, osSetThreadPri_recomp, 0, idle_priority);
    pause_self(rdram);
}

HOST_FUNC(initGameSystems) {
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, rom_dma_queue, rom_dma_array, rom_dma_count);
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, game_retrace_queue, game_retrace_array, game_retrace_count);
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, game_controller_queue, game_controller_array,
                 game_controller_count);
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, render_done_queue, render_done_array, render_done_count);

    const uint8_t mode = recomp::mem_wu(rdram, tv_type) == 1 ? vi_mode_ntsc : vi_mode_other;
    recomp::call(rdram, ctx, initScheduler, state_address, mode, retraces_per_event);
    recomp::call(rdram, ctx, addSchedulerClient, state_address, game_client, game_retrace_queue);

    recomp::call(rdram, ctx, initRelocatableHeap);
    recomp::call(rdram, ctx, initMenuAssetHandles);
    recomp::call(rdram, ctx, allocRenderCallbackScratchBuffer);
    recomp::call(rdram, ctx, allocMenuRenderScratchBuffers);
    recomp::call(rdram, ctx, initGameTaskScheduler);
    recomp::call(rdram, ctx, initFramebufferRenderTaskState);
    recomp::call(rdram, ctx, initControllerSubsystem);
    recomp::call(rdram, ctx, resetAllViewports);
    recomp::call(rdram, ctx, initSoundManager);
    recomp::call(rdram, ctx, createGameTask, first_flow_group, first_flow, first_flow_priority);

    for (GameAddr a : menu_option_bytes) recomp::store_b(rdram, a, 0);
    recomp::set(rdram, drimzel::controller::rumble_option, 0);
    recomp::set(rdram, drimzel::controller::rumble_ports, 0);
}

GAME_FUNC_ALTERED(0x800998E4, gameThreadMain) {
    bool frame_toggle = false;
    recomp::call(rdram, ctx, initGameSystems);
    recomp::StackFrame local(rdram, ctx, 8);
    const GameAddr out = local.addr();
    for (;;) {
        const uint16_t type = poll_game_queues(rdram, ctx, out);
        switch (type) {
        case message_retrace:
            recomp::set(rdram, last_retrace_count, recomp::get(rdram, drimzel::scheduler::retrace_counter));
            frame_toggle = !frame_toggle;
            if (frame_toggle) run_game_frame(rdram, ctx);
            break;
        case message_pre_nmi:
            // The game's code runs on into the default case here; it never
            // gets there, as shut_down ([[noreturn]]) only waits for the reset.
            shut_down(rdram, ctx, out);
            __builtin_unreachable();
        default:
            handle_game_message(rdram, ctx, type);
            break;
        }
    }
}
