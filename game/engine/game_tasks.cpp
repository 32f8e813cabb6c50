// Game tasks and the game frame. Nodes come from a pool of eight through a
// last-freed-first free stack; the list is ordered by descending priority
// with a new task after those of its own priority. One game frame resets
// the frame's drawing state, builds the controller input state, starts and
// runs the tasks, and hands the frame to the framebuffer render scheduler.
#include "game/engine/game_tasks.hpp"

#include <algorithm>

#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::game_tasks;
using recomp::GameAddr;
namespace frame = drimzel::frame;
using pad = drimzel::controller::pad;

// Owned by the sound manager.
extern "C" void clearPendingPositionalSoundRequests(uint8_t* rdram, recomp_context* ctx);
extern "C" void playPendingPositionalSoundRequests(uint8_t* rdram, recomp_context* ctx);

namespace {

GameAddr next_of(uint8_t* rdram, GameAddr node) { return recomp::get(rdram, node, task::next); }
// The list head is read through the same next field as a node, so linking or unlinking at the
// front works like anywhere else; a next of 0 ends the list.
GameAddr first_task(uint8_t* rdram) { return next_of(rdram, list_head); }

// Gives the first match in list order, so the highest-priority task of the group and the oldest
// among equals, or 0 if the group has none.
GameAddr first_of_group(uint8_t* rdram, uint8_t group) {
    for (GameAddr t = first_task(rdram); t != 0; t = next_of(rdram, t)) {
        if (recomp::get(rdram, t, task::group) == group) return t;
    }
    return 0;
}

// Only the first task of the group changes state, unlike releaseGameTaskById, which takes every
// task of the group. A group without tasks is ignored.
void set_group_state(uint8_t* rdram, uint8_t group, uint16_t state) {
    GameAddr t = first_of_group(rdram, group);
    if (t != 0) recomp::set(rdram, t, task::state, state);
}

// Needs a nonzero current_task, which holds while the run pass is calling a slot. A slot later
// than the running one takes effect in the same frame, an earlier one in the next frame. Slot
// numbers out of range are ignored.
void set_current_slot(uint8_t* rdram, uint32_t slot, uint32_t function) {
    if (slot >= task::slot_count) return;
    recomp::set(rdram, recomp::get(rdram, current_task), task::slots[slot], function);
}

// The table covers magnitudes only; the sign is put back afterwards, so both directions respond
// alike. The caller must clamp v first to keep the index within the table.
int32_t mapped_stick(uint8_t* rdram, int32_t v) {
    if (v >= 0) return recomp::mem_b(rdram, input::response_table + (uint32_t)v);
    return -recomp::mem_b(rdram, input::response_table + (uint32_t)-v);
}

// Each direction has separate on and off thresholds, so a stick resting near one of them does not
// flicker. For x strictly between dir_off and dir_on, the right bit keeps the state it had in
// word.
uint32_t direction_bits(uint32_t word, int32_t x, int32_t y) {
    if (x >= input::dir_on) word |= input::dir_right;
    if (x <= -input::dir_on) word |= input::dir_left;
    if (y >= input::dir_on) word |= input::dir_up;
    if (y <= -input::dir_on) word |= input::dir_down;
    if (x <= input::dir_off) word &= ~input::dir_right;
    if (x >= -input::dir_off) word &= ~input::dir_left;
    if (y <= input::dir_off) word &= ~input::dir_up;
    if (y >= -input::dir_off) word &= ~input::dir_down;
    return word;
}

void update_input_port(uint8_t* rdram, uint32_t i) {
    using namespace input;
    const GameAddr r = drimzel::controller::pad_copy_record(i);
    const uint32_t old = recomp::mem_wu(rdram, held + 4 * i);
    // The low half takes this frame's buttons, while the upper half carries over from the last
    // frame, which lets a bit there pass through direction_bits unchanged.
    uint32_t now = (old & 0xFFFF0000u) | recomp::get(rdram, r, pad::buttons);
    recomp::store_w(rdram, previous + 4 * i, old);

    int32_t x = std::clamp<int32_t>(recomp::get(rdram, r, pad::stick_x), -stick_limit, stick_limit);
    int32_t y = std::clamp<int32_t>(recomp::get(rdram, r, pad::stick_y), -stick_limit, stick_limit);
    // The clamped values go back into the record, so its later readers see the limited raw stick,
    // while stick_x and stick_y hold the mapped one.
    recomp::set(rdram, r, pad::stick_x, (int8_t)x);
    recomp::set(rdram, r, pad::stick_y, (int8_t)y);
    const int32_t mx = mapped_stick(rdram, x);
    const int32_t my = mapped_stick(rdram, y);
    recomp::store_b(rdram, stick_x + i, (uint8_t)mx);
    recomp::store_b(rdram, stick_y + i, (uint8_t)my);

    now = direction_bits(now, (int8_t)mx, (int8_t)my);
    recomp::store_w(rdram, held + 4 * i, now);

    if (now != 0) {
        // Bits that are on now and were off last frame.
        const uint32_t fresh = now & ~old;
        recomp::store_w(rdram, pressed + 4 * i, fresh);
        const uint8_t count = recomp::mem_bu(rdram, repeat_counter + i);
        // A button held from frame 1 shows in repeat on that frame, then not again until frame
        // repeat_delay + 1, and from there on every frame. The counter belongs to the port, not to
        // a button, so changing buttons without letting go of everything does not restart the
        // delay. It stops at repeat_delay and so cannot wrap.
        if (count < repeat_delay) {
            recomp::store_b(rdram, repeat_counter + i, (uint8_t)(count + 1));
            recomp::store_w(rdram, repeat + 4 * i, fresh);
        } else {
            recomp::store_w(rdram, repeat + 4 * i, now);
        }
    } else {
        recomp::store_w(rdram, pressed + 4 * i, 0);
        recomp::store_b(rdram, repeat_counter + i, 0);
        recomp::store_w(rdram, repeat + 4 * i, 0);
    }
}

} // namespace

HOST_FUNC(initGameTaskScheduler) {
    recomp::set(rdram, list_head, task::next, 0);
    recomp::set(rdram, list_head, task::priority, 0);
    // Entry used_count is the next node to hand out, so with the count at 0 the nodes first go out
    // in order from node 0.
    for (uint32_t k = 0; k < pool_count; k++) recomp::store_w(rdram, free_stack + 4 * k, node_address(k));
    recomp::set(rdram, used_count, 0);
    recomp::set(rdram, game_frame_counter, 0);
    recomp::set(rdram, frame::free_render_task_count, 2);
    recomp::set(rdram, frame::render_hold, 0);
    recomp::set(rdram, frame::next_render_task_index, 0);
    for (uint32_t i = 0; i < input::ports; i++) {
        recomp::store_w(rdram, input::held + 4 * i, 0);
        recomp::store_w(rdram, input::previous + 4 * i, 0);
        recomp::store_w(rdram, input::pressed + 4 * i, 0);
        recomp::store_b(rdram, input::stick_x + i, 0);
        recomp::store_b(rdram, input::stick_y + i, 0);
    }
    recomp::call(rdram, ctx, resetRenderScratchAllocator);
    recomp::call(rdram, ctx, resetRenderCallbackQueues);
}

// Returns 0 when the pool is used up. The node is linked by the priority argument but its own
// priority field stays 0; createGameTask fills it in, and later insertions compare against it.
HOST_FUNC(allocateGameTask) {
    auto [priority] = recomp::args<int32_t>(rdram, ctx);
    const uint8_t count = recomp::get(rdram, used_count);
    if (count >= pool_count) {
        recomp::ret(ctx, 0u);
        return;
    }
    const GameAddr node = recomp::mem_wu(rdram, free_stack + 4u * count);
    // A reused node still holds its old links, slots and state, so all of it is cleared before
    // linking.
    for (uint32_t i = 0; i < task::size; i += 4) recomp::store_w(rdram, node + i, 0);
    recomp::set(rdram, used_count, (uint8_t)(count + 1));

    GameAddr p = list_head;
    for (GameAddr t = first_task(rdram); t != 0; t = next_of(rdram, t)) {
        // Stopping only at a strictly lower priority puts the new task behind its equals:
        // inserting 3 into 5, 3, 3, 1 stops at the 1 and links after the second 3.
        if ((int32_t)recomp::get(rdram, t, task::priority) < priority) break;
        p = t;
    }
    const GameAddr after = next_of(rdram, p);
    recomp::set(rdram, node, task::prev, p);
    recomp::set(rdram, node, task::next, after);
    if (after != 0) recomp::set(rdram, after, task::prev, node);
    recomp::set(rdram, p, task::next, node);
    recomp::ret(ctx, node);
}

HOST_FUNC(createGameTask) {
    auto [group, function, priority] = recomp::args<uint8_t, uint32_t, int32_t>(rdram, ctx);
    const GameAddr node = (GameAddr)recomp::call(rdram, ctx, allocateGameTask, priority);
    if (node != 0) {
        recomp::set(rdram, node, task::group, group);
        recomp::set(rdram, node, task::slots[0], function);
        // A new task waits for the next start pass, so one created by a running task does not run
        // in the same frame, even when it is linked further down the list.
        recomp::set(rdram, node, task::state, state_starting);
        // The place in the list came from the full argument but only the low byte is kept, so the
        // descending order relies on priorities from 0 to 255.
        recomp::set(rdram, node, task::priority, (uint8_t)priority);
    }
    recomp::ret(ctx, node);
}

// Goes through the whole list and releases every task of the group. A released node keeps its own
// next word, which is what lets this walk, and the run pass, step on from it.
HOST_FUNC(releaseGameTaskById) {
    auto [group] = recomp::args<uint8_t>(rdram, ctx);
    for (GameAddr t = first_task(rdram); t != 0; t = next_of(rdram, t)) {
        if (recomp::get(rdram, t, task::group) != group) continue;
        const GameAddr prev = recomp::get(rdram, t, task::prev);
        const GameAddr next = next_of(rdram, t);
        recomp::set(rdram, prev, task::next, next);
        if (next != 0) recomp::set(rdram, next, task::prev, prev);
        // The count drops before the store, so the node lands where the next allocation reads:
        // with 3 in use, entry 2 is written and then handed out again first.
        const uint8_t count = (uint8_t)(recomp::get(rdram, used_count) - 1);
        recomp::set(rdram, used_count, count);
        recomp::store_w(rdram, free_stack + 4u * count, t);
    }
}

HOST_FUNC(removeGameTask) {
    auto [group] = recomp::args<uint8_t>(rdram, ctx);
    recomp::call(rdram, ctx, releaseGameTaskById, group);
}

// Both passes skip a suspended task. One that suspends itself still gets its remaining slots
// called this frame, because the state is tested once before the slots.
HOST_FUNC(suspendGameTask) {
    auto [group] = recomp::args<uint8_t>(rdram, ctx);
    set_group_state(rdram, group, state_suspended);
}

HOST_FUNC(resumeGameTask) {
    auto [group] = recomp::args<uint8_t>(rdram, ctx);
    // Resuming goes through the starting state, so the task runs again only after the next start
    // pass.
    set_group_state(rdram, group, state_starting);
}

HOST_FUNC(setCurrentGameTaskCallback) {
    auto [function, slot] = recomp::args<uint32_t, uint32_t>(rdram, ctx);
    set_current_slot(rdram, slot, function);
}

HOST_FUNC(clearCurrentGameTaskCallback) {
    auto [slot] = recomp::args<uint32_t>(rdram, ctx);
    // A slot holding 0 is skipped by the run pass.
    set_current_slot(rdram, slot, 0);
}

HOST_FUNC(updateGameTaskScheduler) {
    // The counter wraps within 12 bits: 4095 is followed by 0.
    recomp::set(rdram, game_frame_counter, (uint16_t)((recomp::get(rdram, game_frame_counter) + 1) & 0xFFF));
    // These resets must come before the run pass, or they would throw away what this frame's tasks
    // have queued.
    recomp::call(rdram, ctx, resetRenderScratchAllocator);
    recomp::call(rdram, ctx, resetRenderCallbackQueues);
    recomp::call(rdram, ctx, clearPendingPositionalSoundRequests);
    for (uint32_t i = 0; i < input::ports; i++) update_input_port(rdram, i);

    // Start pass: tasks created or resumed in an earlier frame join this one.
    recomp::set(rdram, current_task, first_task(rdram));
    // This is a pass of its own so that the set of running tasks is settled before the first
    // callback; a task made ready during the run pass stays in the starting state until the next
    // frame.
    for (GameAddr t; (t = recomp::get(rdram, current_task)) != 0;) {
        if (recomp::get(rdram, t, task::state) == state_starting) {
            recomp::set(rdram, t, task::state, state_running);
        }
        recomp::set(rdram, current_task, next_of(rdram, t));
    }

    // Run pass: each slot is read after the previous call has returned, and
    // the walk goes on from the current task's next word, which stays intact
    // when the task releases itself.
    recomp::set(rdram, current_task, first_task(rdram));
    for (GameAddr t; (t = recomp::get(rdram, current_task)) != 0;) {
        if (recomp::get(rdram, t, task::state) == state_running) {
            // Release does not clear the slots, so a task that releases itself in one slot still
            // has its later ones called this frame.
            for (uint32_t k = 0; k < task::slot_count; k++) {
                const uint32_t function = recomp::get(rdram, recomp::get(rdram, current_task), task::slots[k]);
                if (function != 0) recomp::call_address(rdram, ctx, function);
            }
        }
        recomp::set(rdram, current_task, next_of(rdram, recomp::get(rdram, current_task)));
    }

    recomp::call(rdram, ctx, updateFramebufferRenderScheduler);
    // Requests made by the tasks gather between the clear at the top of the frame and this call.
    recomp::call(rdram, ctx, playPendingPositionalSoundRequests);
}
