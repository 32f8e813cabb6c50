// The RSP/RDP task scheduler. The scheduler thread owns the RSP: it starts
// the graphics task when the swap-buffer thread has one ready, takes an
// audio task on each retrace and has a running graphics task yield for it,
// and holds back retrace notifications while an audio task is on the RSP.
// The swap-buffer thread takes graphics tasks one at a time and shows each
// picture at or after its target retrace.
#include "game/engine/scheduler.hpp"

#include "game/engine/boot.hpp"
#include "game/engine/os_calls.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::scheduler;
using drimzel::boot::message_pre_nmi;
using drimzel::boot::message_retrace;
using drimzel::os::mesg_block;
using drimzel::os::mesg_noblock;
using recomp::GameAddr;

namespace {

GameAddr word_at(uint8_t* rdram, GameAddr a) { return recomp::mem_wu(rdram, a); }

// The other bits stay as they are, so the graphics and audio bits can both be set; that is the
// case while a graphics task stands yielded and the audio task runs.
void set_flag_bits(uint8_t* rdram, uint32_t bits) {
    recomp::set(rdram, rsp_task_flags, recomp::get(rdram, rsp_task_flags) | bits);
}
void clear_flag_bits(uint8_t* rdram, uint32_t bits) {
    recomp::set(rdram, rsp_task_flags, recomp::get(rdram, rsp_task_flags) & ~bits);
}

void start_os_task(uint8_t* rdram, recomp_context* ctx, GameAddr sched_task) {
    recomp::call(rdram, ctx, osSpTaskLoad_recomp, sched_task::os_task.address(sched_task));
    recomp::call(rdram, ctx, osSpTaskStartGo_recomp, sched_task::os_task.address(sched_task));
}

// Expects the task in state::current_graphics. The data cache is written back first because the
// RSP reads the task's data from RDRAM, and the flag is set before the start so that the RSP-done
// event finds it.
void start_current_graphics_task(uint8_t* rdram, recomp_context* ctx, GameAddr s) {
    recomp::call(rdram, ctx, osWritebackDCacheAll_recomp);
    set_flag_bits(rdram, rsp_graphics);
    start_os_task(rdram, ctx, recomp::get(rdram, s, state::current_graphics));
}

// Wakes the swap-buffer thread, which waits on this queue after it has announced a task. The
// message value 0 carries nothing; only its arrival counts.
void post_graphics_done(uint8_t* rdram, recomp_context* ctx, GameAddr s) {
    recomp::call(rdram, ctx, osSendMesg_recomp, state::graphics_done_queue.address(s), 0u, mesg_block);
}

void create_queue(uint8_t* rdram, recomp_context* ctx, GameAddr queue, GameAddr array, uint32_t count) {
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, queue, array, count);
}

// One client wait of the swap-buffer thread: a node on its own stack,
// linked for the duration of one retrace message.
void wait_one_notification(uint8_t* rdram, recomp_context* ctx, GameAddr s) {
    recomp::StackFrame node(rdram, ctx, client::size);
    recomp::call(rdram, ctx, addSchedulerClient, s, node.addr(), state::swap_retrace_queue.address(s));
    recomp::call(rdram, ctx, osRecvMesg_recomp, state::swap_retrace_queue.address(s), (GameAddr)0, mesg_block);
    recomp::call(rdram, ctx, removeSchedulerClient, s, node.addr());
}

} // namespace

HOST_FUNC(initScheduler) {
    auto [s, mode, retrace_count] = recomp::args<GameAddr, uint8_t, uint8_t>(rdram, ctx);
    recomp::set(rdram, s, state::current_graphics, 0);
    recomp::set(rdram, s, state::current_audio, 0);
    recomp::set(rdram, s, state::client_list, 0);
    // Matches the osViBlack call below: the picture stays black until the swap-buffer thread has
    // its first picture to show and clears this field.
    recomp::set(rdram, s, state::screen_blanked, 1);
    recomp::set(rdram, s, state::retrace_message, message_retrace);
    recomp::set(rdram, s, state::pre_nmi_message, message_pre_nmi);

    // These four words live at fixed addresses outside the state block, so a second scheduler
    // would share them with the first.
    recomp::set(rdram, graphics_yield_state, 0);
    recomp::set(rdram, graphics_yield_requested, 0);
    recomp::set(rdram, rsp_task_flags, 0);
    recomp::set(rdram, audio_task_active, 0);

    // The queues must exist before the events are bound to them and before the threads start,
    // since both threads begin by receiving from one.
    create_queue(rdram, ctx, state::event_queue.address(s), state::event_array.address(s), event_queue_size);
    create_queue(rdram, ctx, state::rdp_done_queue.address(s), state::rdp_done_array.address(s), done_queue_size);
    create_queue(rdram, ctx, state::graphics_queue.address(s), state::graphics_array.address(s), graphics_queue_size);
    create_queue(rdram, ctx, state::audio_queue.address(s), state::audio_array.address(s), audio_queue_size);
    create_queue(rdram, ctx, state::swap_retrace_queue.address(s), state::swap_retrace_array.address(s),
                 done_queue_size);
    create_queue(rdram, ctx, state::graphics_done_queue.address(s), state::graphics_done_array.address(s),
                 done_queue_size);

    recomp::call(rdram, ctx, osCreateViManager_recomp, vi_manager_priority);
    recomp::call(rdram, ctx, osViSetMode_recomp, vi_mode_records + vi_mode_size * mode);
    recomp::call(rdram, ctx, osViBlack_recomp, 1);

    // The VI manager posts one message per retrace_count retraces, so retrace_counter and the
    // pre-NMI grace period count these messages. With a count of 2 they advance on every second
    // retrace.
    recomp::call(rdram, ctx, osViSetEvent_recomp, state::event_queue.address(s), event_retrace,
                 (uint32_t)retrace_count);
    recomp::call(rdram, ctx, osSetEventMesg_recomp, drimzel::os::event_sp, state::event_queue.address(s),
                 event_rsp_done);
    recomp::call(rdram, ctx, osSetEventMesg_recomp, drimzel::os::event_pre_nmi, state::event_queue.address(s),
                 event_pre_nmi);
    // RDP completion goes to a queue of its own: the swap-buffer thread waits for it directly and
    // the scheduler thread's event loop does not see it.
    recomp::call(rdram, ctx, osSetEventMesg_recomp, drimzel::os::event_dp, state::rdp_done_queue.address(s),
                 event_rdp_done);

    recomp::call(rdram, ctx, osCreateThread_recomp, state::scheduler_thread.address(s), scheduler_thread_id,
                 scheduler_thread_entry, s, scheduler_stack_top, scheduler_thread_priority);
    recomp::call(rdram, ctx, osStartThread_recomp, state::scheduler_thread.address(s));
    recomp::call(rdram, ctx, osCreateThread_recomp, state::swap_thread.address(s), swap_thread_id, swap_thread_entry, s,
                 swap_stack_top, swap_thread_priority);
    recomp::call(rdram, ctx, osStartThread_recomp, state::swap_thread.address(s));
}

HOST_FUNC(getSchedulerAudioTaskQueue) {
    auto [s] = recomp::args<GameAddr>(rdram, ctx);
    recomp::ret(ctx, state::audio_queue.address(s));
}

HOST_FUNC(getSchedulerGraphicsTaskQueue) {
    auto [s] = recomp::args<GameAddr>(rdram, ctx);
    recomp::ret(ctx, state::graphics_queue.address(s));
}

// The caller owns the node and must keep it in place until it is removed. Queue and next are
// filled in before the list head points at the node, so a walk of the list meets only complete
// nodes. The newest client stands first and is notified first.
HOST_FUNC(addSchedulerClient) {
    auto [s, node, queue] = recomp::args<GameAddr, GameAddr, GameAddr>(rdram, ctx);
    const int32_t mask = recomp::call(rdram, ctx, osSetIntMask_recomp, drimzel::os::int_mask_all);
    recomp::set(rdram, node, client::queue, queue);
    recomp::set(rdram, node, client::next, recomp::get(rdram, s, state::client_list));
    recomp::set(rdram, s, state::client_list, node);
    recomp::call(rdram, ctx, osSetIntMask_recomp, mask);
}

HOST_FUNC(removeSchedulerClient) {
    auto [s, node] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    const int32_t mask = recomp::call(rdram, ctx, osSetIntMask_recomp, drimzel::os::int_mask_all);
    // link is the address of the word that points at c, either the list head or a node's next
    // field, so the first node needs no special case. With head, A, B, removing A stores B in the
    // head, and removing B stores 0 in A's next. A node that is not linked changes nothing.
    GameAddr link = state::client_list.address(s);
    for (GameAddr c = word_at(rdram, link); c != 0; link = client::next.address(c), c = word_at(rdram, link)) {
        if (c == node) {
            recomp::store_w(rdram, link, recomp::get(rdram, c, client::next));
            break;
        }
    }
    recomp::call(rdram, ctx, osSetIntMask_recomp, mask);
}

// The message sent is the address of a message word in the state block, not its value. Sending
// does not block, so a client with a full queue misses this message instead of stalling the
// scheduler thread.
HOST_FUNC(notifySchedulerClients) {
    auto [s, message] = recomp::args<GameAddr, uint32_t>(rdram, ctx);
    for (GameAddr c = recomp::get(rdram, s, state::client_list); c != 0; c = recomp::get(rdram, c, client::next)) {
        recomp::call(rdram, ctx, osSendMesg_recomp, recomp::get(rdram, c, client::queue), message, mesg_noblock);
    }
}

// Called on each retrace within the pre-NMI limit. It takes at most one audio task, and none while
// another is active, because the receive overwrites state::current_audio; further tasks wait in
// the queue for a later retrace.
HOST_FUNC(tryStartPendingRdpTask) {
    auto [s] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, audio_task_active) != 0) return;
    if (recomp::call(rdram, ctx, osRecvMesg_recomp, state::audio_queue.address(s), state::current_audio.address(s),
                     mesg_noblock) == -1) {
        return;
    }
    recomp::call(rdram, ctx, osWritebackDCacheAll_recomp);
    // Set already here, before the task is on the RSP, so that the time spent waiting for a yield
    // also holds back graphics starts and retrace notifications.
    recomp::set(rdram, audio_task_active, 1);
    recomp::set(rdram, graphics_yield_state, 0);
    recomp::set(rdram, graphics_yield_requested, 0);
    if (recomp::get(rdram, rsp_task_flags) & rsp_graphics) {
        // The audio task starts on the RSP-done event that follows.
        recomp::set(rdram, graphics_yield_requested, 1);
        recomp::call(rdram, ctx, osSpTaskYield_recomp);
    } else {
        recomp::call(rdram, ctx, startCurrentRdpTask, s);
    }
}

// Reached directly when no graphics task is running, or from the RSP-done event after a yield
// request. Only the second case has to settle what became of the graphics task.
HOST_FUNC(startCurrentRdpTask) {
    auto [s] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, graphics_yield_requested) != 0) {
        // Cleared now because a resumed graphics task ends with an RSP-done event too; with the
        // request still set, that event would start the audio task again.
        recomp::set(rdram, graphics_yield_requested, 0);
        const GameAddr graphics = recomp::get(rdram, s, state::current_graphics);
        const int32_t yielded = recomp::call(rdram, ctx, osSpTaskYielded_recomp, sched_task::os_task.address(graphics));
        // 1 means the graphics task yielded and must be resumed after the audio task; 2 means it
        // ran to its end before the yield took hold. 0, set when the audio task was taken, means
        // no graphics task was interrupted.
        recomp::set(rdram, graphics_yield_state, yielded != 0 ? 1u : 2u);
    }
    set_flag_bits(rdram, rsp_audio);
    recomp::call(rdram, ctx, osWritebackDCacheAll_recomp);
    start_os_task(rdram, ctx, recomp::get(rdram, s, state::current_audio));
}

HOST_FUNC(finishCurrentRdpTask) {
    auto [s] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, osWritebackDCacheAll_recomp);
    const uint32_t yield_state = recomp::get(rdram, graphics_yield_state);
    if (yield_state == 2) {
        // The graphics task finished while the audio task was waiting.
        clear_flag_bits(rdram, rsp_graphics);
        post_graphics_done(rdram, ctx, s);
    } else if (yield_state == 1) {
        // The graphics bit was left set through the yield, so the resumed task needs no new mark,
        // and its end is recognised as a graphics end.
        start_os_task(rdram, ctx, recomp::get(rdram, s, state::current_graphics));
    }
    const GameAddr audio = recomp::get(rdram, s, state::current_audio);
    // A blocking send: if the task's done queue is full, the scheduler thread stops here until its
    // owner makes room.
    recomp::call(rdram, ctx, osSendMesg_recomp, recomp::get(rdram, audio, sched_task::done_queue),
                 recomp::get(rdram, audio, sched_task::done_message), mesg_block);
    recomp::set(rdram, audio_task_active, 0);
}

// A buffer is free only when it is neither on display nor already queued as the next one; drawing
// into either would show an unfinished picture. Both are asked again after each notification.
HOST_FUNC(waitForFramebufferAvailable) {
    auto [s, task] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    const uint32_t framebuffer = recomp::get(rdram, task, sched_task::framebuffer);
    for (;;) {
        const uint32_t current = (uint32_t)recomp::call(rdram, ctx, osViGetCurrentFramebuffer_recomp);
        const uint32_t next = (uint32_t)recomp::call(rdram, ctx, osViGetNextFramebuffer_recomp);
        if (current != framebuffer && next != framebuffer) return;
        wait_one_notification(rdram, ctx, s);
    }
}

HOST_FUNC(waitForNextFramebufferEvent) {
    auto [s] = recomp::args<GameAddr>(rdram, ctx);
    wait_one_notification(rdram, ctx, s);
}

GAME_FUNC(0x8009C444, schedulerThreadMain) {
    auto [s] = recomp::args<GameAddr>(rdram, ctx);
    // These flags are local to the thread and carry decisions from one event to a later one.
    bool notify_deferred = false;
    bool graphics_start_deferred = false;
    bool pre_nmi_seen = false;
    recomp::set(rdram, pre_nmi_retrace_count, 0);
    recomp::StackFrame local(rdram, ctx, 8);
    const GameAddr message = local.addr();
    for (;;) {
        recomp::call(rdram, ctx, osRecvMesg_recomp, state::event_queue.address(s), message, mesg_block);
        switch (word_at(rdram, message)) {
        case event_retrace: {
            // The counter advances before the clients are notified, so the swap-buffer thread,
            // once woken, compares its target with the new value.
            recomp::set(rdram, retrace_counter, (uint16_t)((recomp::get(rdram, retrace_counter) + 1) & retrace_mask));
            const uint32_t since_pre_nmi = recomp::get(rdram, pre_nmi_retrace_count);
            // Once the grace period is used up, retraces only blacken the screen: no audio task is
            // started and no client is notified. screen_blanked is not set here, so a later
            // picture does not lift this blackout on its account.
            if (pre_nmi_seen && since_pre_nmi >= pre_nmi_grace_retraces) {
                recomp::call(rdram, ctx, osViBlack_recomp, 1);
                break;
            }
            recomp::call(rdram, ctx, tryStartPendingRdpTask, s);
            notify_deferred = false;
            if (recomp::get(rdram, audio_task_active) != 0) {
                // One flag, not a count: if several retraces pass during one audio task, the
                // clients get a single notification when it ends.
                notify_deferred = true;
            } else {
                recomp::call(rdram, ctx, notifySchedulerClients, s, state::retrace_message.address(s));
            }
            if (pre_nmi_seen) recomp::set(rdram, pre_nmi_retrace_count, since_pre_nmi + 1);
            break;
        }
        case event_rsp_done: {
            const uint32_t flags = recomp::get(rdram, rsp_task_flags);
            // Audio is tested first because both bits are set while a graphics task stands
            // yielded, and the event then belongs to the audio task.
            if (flags & rsp_audio) {
                clear_flag_bits(rdram, rsp_audio);
                recomp::call(rdram, ctx, finishCurrentRdpTask, s);
                if (notify_deferred) {
                    notify_deferred = false;
                    recomp::call(rdram, ctx, notifySchedulerClients, s, state::retrace_message.address(s));
                }
                if (graphics_start_deferred) {
                    graphics_start_deferred = false;
                    start_current_graphics_task(rdram, ctx, s);
                }
            } else if (flags & rsp_graphics) {
                if (recomp::get(rdram, graphics_yield_requested) != 0) {
                    // The graphics task yielded or finished: the waiting audio task goes on.
                    recomp::call(rdram, ctx, startCurrentRdpTask, s);
                } else {
                    clear_flag_bits(rdram, rsp_graphics | rsp_audio);
                    post_graphics_done(rdram, ctx, s);
                }
            }
            break;
        }
        case event_graphics_ready:
            if (recomp::get(rdram, audio_task_active) != 0) {
                // One flag is enough, as the swap-buffer thread announces no further graphics task
                // until this one is done.
                graphics_start_deferred = true;
            } else {
                start_current_graphics_task(rdram, ctx, s);
            }
            break;
        case event_pre_nmi:
            pre_nmi_seen = true;
            recomp::call(rdram, ctx, notifySchedulerClients, s, state::pre_nmi_message.address(s));
            break;
        default:
            break;
        }
    }
}

// Receiving straight into state::current_graphics is sound only because the loop comes back here
// after the previous task has finished on both RSP and RDP; the scheduler thread reads that field
// to start and resume the task.
GAME_FUNC(0x8009C8DC, schedulerSwapBufferThreadMain) {
    auto [s] = recomp::args<GameAddr>(rdram, ctx);
    for (;;) {
        recomp::call(rdram, ctx, osRecvMesg_recomp, state::graphics_queue.address(s),
                     state::current_graphics.address(s), mesg_block);
        const GameAddr task = recomp::get(rdram, s, state::current_graphics);
        recomp::call(rdram, ctx, waitForFramebufferAvailable, s, task);
        recomp::call(rdram, ctx, osSendMesg_recomp, state::event_queue.address(s), event_graphics_ready, mesg_block);
        recomp::call(rdram, ctx, osRecvMesg_recomp, state::graphics_done_queue.address(s), (GameAddr)0, mesg_block);
        recomp::call(rdram, ctx, osRecvMesg_recomp, state::rdp_done_queue.address(s), (GameAddr)0, mesg_block);
        // A task without the swap flag ends here: it sends no done message and shows no picture.
        if ((recomp::get(rdram, task, sched_task::flags) & flag_swap) == 0) continue;

        // Sent when the drawing is complete but before the picture is shown. The task record is
        // still read below for its target and framebuffer, so it must keep them until the swap.
        recomp::call(rdram, ctx, osSendMesg_recomp, recomp::get(rdram, task, sched_task::done_queue),
                     recomp::get(rdram, task, sched_task::done_message), mesg_block);
        const uint16_t target = recomp::get(rdram, task, sched_task::target);
        // The difference wraps with the counter. From 0 to 0x800 the target counts as reached,
        // above that as still ahead: counter 7 with target 5 gives 2 and swaps at once, while
        // counter 5 with target 7 wraps to a large value and waits.
        while (((recomp::get(rdram, retrace_counter) - target) & retrace_mask) > 0x800) {
            recomp::call(rdram, ctx, waitForNextFramebufferEvent, s);
        }
        if (recomp::get(rdram, s, state::screen_blanked) != 0) {
            recomp::call(rdram, ctx, osViBlack_recomp, 0);
            recomp::set(rdram, s, state::screen_blanked, 0);
        }
        recomp::call(rdram, ctx, osViSwapBuffer_recomp, recomp::get(rdram, task, sched_task::framebuffer));
    }
}
