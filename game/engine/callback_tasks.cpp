// Callback tasks. Nodes come from a fixed pool through a last-in, first-out
// free stack; each of seven categories may take only its quota of them. The
// active tasks form one list in descending priority, equal priorities in
// creation order, and an update pass walks it calling each state function.
#include "game/engine/callback_tasks.hpp"

#include "game/engine/render_callbacks.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::callback_tasks;
using recomp::GameAddr;

namespace {

struct Quotas {
    uint16_t per_category[category_count];
};
constexpr Quotas mode_quotas[] = {
    {{216, 0, 0, 0, 0, 0, 0}},
    {{100, 6, 6, 6, 6, 76, 16}},
    {{100, 24, 0, 0, 0, 76, 16}},
};

GameAddr next_of(uint8_t* rdram, GameAddr node) { return recomp::get(rdram, node, task::next); }

// Steps 1-5 of creation, shared by every form: a node of the category's
// quota, linked after the last task of at least its priority. 0 when the
// category is out of range, its quota is used up or the pool is empty.
GameAddr take_and_link(uint8_t* rdram, uint32_t function, uint16_t category, uint16_t priority) {
    uint32_t c = category & 0xFFu;
    if (c >= category_count) return 0;
    uint16_t quota = recomp::mem_hu(rdram, quota_address(c));
    if (quota == 0) return 0;
    recomp::store_h(rdram, quota_address(c), (uint16_t)(quota - 1));
    uint16_t free = recomp::get(rdram, free_count);
    if (free == 0) return 0;
    free--;
    recomp::set(rdram, free_count, free);
    GameAddr node = recomp::mem_wu(rdram, free_stack + 4u * free);

    GameAddr p = list_head;
    for (GameAddr t = next_of(rdram, list_head); t != 0; t = next_of(rdram, t)) {
        if (recomp::get(rdram, t, task::priority) < priority) break;
        p = t;
    }
    GameAddr after = next_of(rdram, p);
    recomp::set(rdram, node, task::prev, p);
    recomp::set(rdram, node, task::next, after);
    if (after != 0) recomp::set(rdram, after, task::prev, node);
    recomp::set(rdram, p, task::next, node);

    recomp::set(rdram, node, task::function, function);
    recomp::set(rdram, node, task::category, category);
    recomp::set(rdram, node, task::priority, priority);
    recomp::set(rdram, node, task::active, 1);
    return node;
}

// Runs the tasks from `current` to the end of the list. The next task is
// read after the call from the node in the current-task pointer, so a task
// that removes itself (its next word stays intact) or links a new task after
// itself keeps the pass going.
void run_from(uint8_t* rdram, recomp_context* ctx, GameAddr current) {
    while (current != 0) {
        recomp::set(rdram, current_task, current);
        recomp::set(rdram, current, task::pass_flag, 0);
        recomp::call_address(rdram, ctx, recomp::get(rdram, current, task::function), current);
        current = next_of(rdram, recomp::get(rdram, current_task));
    }
    recomp::set(rdram, current_task, 0);
}

} // namespace

HOST_FUNC(initCallbackTaskScheduler) {
    auto [mode] = recomp::args<int32_t>(rdram, ctx);
    recomp::set(rdram, list_head, task::next, 0);
    recomp::call(rdram, ctx, resetRenderCallbackQueues);
    for (uint32_t k = 0; k < pool_count; k++) {
        GameAddr node = node_address(k);
        recomp::store_w(rdram, free_stack + 4u * k, node);
        recomp::set(rdram, node, task::pass_flag, 0);
        recomp::set(rdram, node, task::active, 0);
    }
    recomp::set(rdram, free_count, (uint16_t)pool_count);
    if (mode < 0 || mode > 2) return;
    for (uint32_t c = 0; c < category_count; c++) {
        recomp::store_h(rdram, quota_address(c), mode_quotas[mode].per_category[c]);
    }
}

GAME_FUNC(0x800711D0, createCallbackTaskPreservingArgs) {
    auto [function, category, priority] = recomp::args<uint32_t, uint16_t, uint16_t>(rdram, ctx);
    recomp::ret(ctx, take_and_link(rdram, function, category, priority));
}

GAME_FUNC(0x80071408, createCallbackTask) {
    auto [function, category, priority] = recomp::args<uint32_t, uint16_t, uint16_t>(rdram, ctx);
    GameAddr node = take_and_link(rdram, function, category, priority);
    if (node != 0) {
        for (uint32_t i = 0; i < task::data.size; i += 4) recomp::store_w(rdram, task::data.address(node) + i, 0);
    }
    recomp::ret(ctx, node);
}

GAME_FUNC(0x80071664, createCallbackTaskWithUserId) {
    auto [function, category, priority, user] = recomp::args<uint32_t, uint16_t, uint16_t, uint16_t>(rdram, ctx);
    GameAddr node = (GameAddr)recomp::call(rdram, ctx, createCallbackTask, function, category, priority);
    if (node != 0) recomp::set(rdram, node, task::user_id, user);
    recomp::ret(ctx, node);
}

GAME_FUNC(0x800716A4, createCallbackTaskWithUserIdPreservingArgs) {
    auto [function, category, priority, user] = recomp::args<uint32_t, uint16_t, uint16_t, uint16_t>(rdram, ctx);
    GameAddr node = (GameAddr)recomp::call(rdram, ctx, createCallbackTaskPreservingArgs, function, category, priority);
    if (node != 0) recomp::set(rdram, node, task::user_id, user);
    recomp::ret(ctx, node);
}

GAME_FUNC(0x800716E4, removeCallbackTask) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, node, task::active, 0);
    GameAddr prev = recomp::get(rdram, node, task::prev);
    GameAddr next = next_of(rdram, node);
    recomp::set(rdram, prev, task::next, next);
    if (next != 0) recomp::set(rdram, next, task::prev, prev);
    uint16_t free = recomp::get(rdram, free_count);
    recomp::store_w(rdram, free_stack + 4u * free, node);
    recomp::set(rdram, free_count, (uint16_t)(free + 1));
    uint32_t c = recomp::get(rdram, node, task::category) & 0xFFu;
    if (c < category_count) {
        GameAddr q = quota_address(c);
        recomp::store_h(rdram, q, (uint16_t)(recomp::mem_hu(rdram, q) + 1));
    }
}

GAME_FUNC(0x80071824, setCallbackTaskCallback) {
    auto [node, function] = recomp::args<GameAddr, uint32_t>(rdram, ctx);
    recomp::set(rdram, node, task::function, function);
}

HOST_FUNC(updateCallbackTasks) { run_from(rdram, ctx, next_of(rdram, list_head)); }

HOST_FUNC(updateCallbackTasksWithMinPriority) {
    auto [minimum] = recomp::args<uint16_t>(rdram, ctx);
    GameAddr current = next_of(rdram, list_head);
    while (current != 0) {
        recomp::set(rdram, current_task, current);
        recomp::set(rdram, current, task::pass_flag, 0);
        if (recomp::get(rdram, current, task::priority) < minimum) return;
        recomp::call_address(rdram, ctx, recomp::get(rdram, current, task::function), current);
        current = next_of(rdram, recomp::get(rdram, current_task));
    }
    recomp::set(rdram, current_task, 0);
}

HOST_FUNC(updateRemainingCallbackTasks) {
    GameAddr current = recomp::get(rdram, current_task);
    if (current == 0) return;
    run_from(rdram, ctx, current);
}

HOST_FUNC(noopCallbackTask) {
    (void)rdram;
    (void)ctx;
}
