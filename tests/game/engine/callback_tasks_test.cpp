// Callback tasks: quotas per mode, insertion order among priorities, what a
// pass runs when its tasks create and remove tasks, the split pass, and the
// reuse of freed nodes.
#include <string>
#include <vector>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/render_callbacks.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace drimzel::callback_tasks;
using testkit::GameAddr;

// Test state functions log the node they were called with; some also act.
constexpr GameAddr log_fn = 0x80E00000u;
constexpr GameAddr remove_self_fn = 0x80E00010u;
constexpr GameAddr spawn_fn = 0x80E00020u;
constexpr GameAddr check_flag_fn = 0x80E00030u;

std::vector<GameAddr> g_log;
std::vector<uint16_t> g_flags_seen;
// These are globals because a state function receives only its node. The test sets both priorities
// before the pass, and spawn leaves the new addresses here for the expected order.
uint16_t g_spawn_priority_high = 0, g_spawn_priority_low = 0;
GameAddr g_spawned_high = 0, g_spawned_low = 0;

void log_task(uint8_t* rdram, recomp_context* ctx) {
    (void)rdram;
    g_log.push_back((GameAddr)ctx->r4);
}
void remove_self(uint8_t* rdram, recomp_context* ctx) {
    GameAddr node = (GameAddr)ctx->r4;
    g_log.push_back(node);
    recomp::call(rdram, ctx, removeCallbackTask, node);
}
// Spawns two tasks once: one that lands before the running task and one
// after it; then becomes a plain logging task.
void spawn(uint8_t* rdram, recomp_context* ctx) {
    GameAddr node = (GameAddr)ctx->r4;
    g_log.push_back(node);
    g_spawned_high = (GameAddr)recomp::call(rdram, ctx, createCallbackTask, log_fn, 0, (uint32_t)g_spawn_priority_high);
    g_spawned_low = (GameAddr)recomp::call(rdram, ctx, createCallbackTask, log_fn, 0, (uint32_t)g_spawn_priority_low);
    // Without this switch the second pass would spawn two more tasks and its expected order would
    // not hold.
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, log_fn);
}
void check_flag(uint8_t* rdram, recomp_context* ctx) {
    GameAddr node = (GameAddr)ctx->r4;
    g_log.push_back(node);
    // Read during the call, so it shows the value the pass left before calling, not one written
    // afterwards.
    g_flags_seen.push_back(recomp::get(rdram, node, task::pass_flag));
}

class CallbackTaskTest : public testkit::GameTest {
protected:
    void SetUp() override {
        // The vectors outlive a test, so entries of an earlier one would otherwise remain. The
        // spawn globals are not reset here; the test that uses them sets them itself.
        g_log.clear();
        g_flags_seen.clear();
        testkit::register_function(log_fn, log_task);
        testkit::register_function(remove_self_fn, remove_self);
        testkit::register_function(spawn_fn, spawn);
        testkit::register_function(check_flag_fn, check_flag);
        testkit::register_function(0x80E00100u, noopCallbackTask);
    }
    void init(int mode) { call(initCallbackTaskScheduler, mode); }
    GameAddr create(GameAddr fn, uint32_t category, uint32_t priority) {
        // The result is signed, and an address such as 0x80E00000 is negative there; the cast
        // brings back the unsigned address. A result of 0 means no task was created.
        return (GameAddr)call(createCallbackTask, fn, category, priority);
    }
    uint16_t quota(uint32_t c) const { return rdram.r16(quota_address(c)); }

    // The list from the head, checking the back links.
    std::vector<GameAddr> list() const {
        std::vector<GameAddr> nodes;
        // The first node's back link points at the list head itself, not at 0, so the walk starts
        // with the head as predecessor.
        GameAddr prev = list_head;
        for (GameAddr n = rdram.r32(list_head, task::next); n != 0; n = rdram.r32(n, task::next)) {
            EXPECT_EQ(rdram.r32(n, task::prev), prev);
            EXPECT_EQ(rdram.r16(n, task::active), 1u);
            nodes.push_back(n);
            prev = n;
            // Linked nodes come from a pool of pool_count, so one more than that proves a loop;
            // the break keeps a damaged list from hanging the test.
            if (nodes.size() > pool_count) {
                ADD_FAILURE() << "list does not end";
                break;
            }
        }
        return nodes;
    }
};

TEST_F(CallbackTaskTest, QuotasPerMode) {
    struct Case {
        int mode;
        uint16_t quotas[7];
    };
    // In each mode the quotas add up to the 216 nodes of the pool, for example 100 + 4 * 6 + 76 +
    // 16 in mode 1.
    const std::vector<Case> cases = {
        {0, {216, 0, 0, 0, 0, 0, 0}},
        {1, {100, 6, 6, 6, 6, 76, 16}},
        {2, {100, 24, 0, 0, 0, 76, 16}},
    };
    for (const Case& c : cases) {
        init(c.mode);
        EXPECT_EQ(rdram.r16(free_count), 216u) << c.mode;
        for (uint32_t cat = 0; cat < 7; cat++) EXPECT_EQ(quota(cat), c.quotas[cat]) << c.mode << " cat " << cat;
        // Each category takes exactly its quota, then refuses.
        for (uint32_t cat = 0; cat < 7; cat++) {
            if (c.quotas[cat] > 100) continue; // the pool runs out first in mode 0
            for (uint32_t i = 0; i < c.quotas[cat]; i++) ASSERT_NE(create(log_fn, cat, 10), 0u) << c.mode << "/" << cat;
            EXPECT_EQ(create(log_fn, cat, 10), 0u) << "mode " << c.mode << " cat " << cat;
        }
    }
}

TEST_F(CallbackTaskTest, Mode1SeventhInCategory1FailsWhileOthersHaveRoom) {
    init(1);
    // Uses up category 1's quota of 6 while 210 nodes are still free, so the refusal below comes
    // from the quota and not from the pool.
    for (int i = 0; i < 6; i++) ASSERT_NE(create(log_fn, 1, 5), 0u);
    EXPECT_EQ(create(log_fn, 1, 5), 0u);
    EXPECT_NE(create(log_fn, 0, 5), 0u);
    EXPECT_NE(create(log_fn, 5, 5), 0u);
    // Only the category's low byte selects the quota; 7 and above never create.
    EXPECT_NE(create(log_fn, 0x0105, 5), 0u);
    EXPECT_EQ(create(log_fn, 7, 5), 0u);
    EXPECT_EQ(create(log_fn, 0x0107, 5), 0u);
    // Nine creations succeeded: six in category 1, one in category 0 and two in category 5, one of
    // them through 0x0105. The refused ones took no node.
    EXPECT_EQ(rdram.r16(free_count), 216u - 9u);
}

TEST_F(CallbackTaskTest, UnknownModeKeepsQuotasButRefillsThePool) {
    init(1);
    for (int i = 0; i < 3; i++) create(log_fn, 1, 5);
    // Mode 3 brings no quotas of its own, so category 1 stays at 6 - 3 = 3, while the free stack
    // and the task list start afresh.
    init(3);
    EXPECT_EQ(rdram.r16(free_count), 216u);
    EXPECT_EQ(rdram.r32(list_head, task::next), 0u);
    EXPECT_EQ(quota(1), 3u); // what mode 1 left, not reset
    EXPECT_EQ(quota(5), 76u);
    EXPECT_EQ(rdram.r16(node_address(215), task::active), 0u);
}

TEST_F(CallbackTaskTest, EmptyPoolRefusesAndKeepsTheQuotaLowered) {
    init(0);
    for (int i = 0; i < 216; i++) ASSERT_NE(create(log_fn, 0, 1), 0u);
    EXPECT_EQ(quota(0), 0u);
    // Quota and pool ran out together, so the quota is raised by hand to let the request get as
    // far as the empty pool.
    rdram.w16(quota_address(0), 5);
    EXPECT_EQ(create(log_fn, 0, 1), 0u);
    // The quota is lowered before the pool is found empty and is not given back: 5 becomes 4
    // though no task was created.
    EXPECT_EQ(quota(0), 4u);
}

TEST_F(CallbackTaskTest, RunsByPriorityEqualPrioritiesInCreationOrder) {
    init(0);
    GameAddr a = create(log_fn, 0, 5);
    GameAddr b = create(log_fn, 0, 5);
    GameAddr c = create(log_fn, 0, 9);
    GameAddr d = create(log_fn, 0, 1);
    GameAddr e = create(log_fn, 0, 5);
    GameAddr f = create(log_fn, 0, 0xFFFF); // priorities compare unsigned
    // 0xFFFF leads, where a signed comparison would read it as -1 and put it last. Then come 9,
    // the three 5s as created, and 1.
    const std::vector<GameAddr> expected = {f, c, a, b, e, d};
    EXPECT_EQ(list(), expected);
    call(updateCallbackTasks);
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(rdram.r32(current_task), 0u);
    // Nodes come from the top of the free stack: node 215 first.
    EXPECT_EQ(a, node_address(215));
    EXPECT_EQ(b, node_address(214));
    expect_stack_balanced();
}

TEST_F(CallbackTaskTest, CreationFillsTheHeaderAndClearsOrKeepsTheData) {
    init(0);
    // The first creation after a restart takes node 215, so its memory can be filled beforehand to
    // see what creation overwrites.
    GameAddr node = node_address(215);
    for (uint32_t i = 0; i < task::data.size; i += 4) rdram.w32(task::data.address(node) + i, 0xA5A50000u + i);
    rdram.w16(node, task::user_id, 0x1234);
    rdram.w16(node + 0x12, 0x7777); // not used by the task system
    ASSERT_EQ(call(createCallbackTaskPreservingArgs, log_fn, 0, 3), (int32_t)node);
    EXPECT_EQ(rdram.r32(node, task::function), log_fn);
    EXPECT_EQ(rdram.r16(node, task::category), 0u);
    EXPECT_EQ(rdram.r16(node, task::priority), 3u);
    EXPECT_EQ(rdram.r16(node, task::active), 1u);
    EXPECT_EQ(rdram.r16(node, task::user_id), 0x1234u);
    EXPECT_EQ(rdram.r16(node + 0x12), 0x7777u);
    EXPECT_EQ(rdram.r32(task::data.address(node) + 0xFC), 0xA5A500FCu);

    GameAddr second = node_address(214);
    // All bits are set first, so a word that creation fails to clear is visible.
    for (uint32_t i = 0; i < task::data.size; i += 4) rdram.w32(task::data.address(second) + i, 0xFFFFFFFFu);
    ASSERT_EQ(call(createCallbackTaskWithUserId, log_fn, 0, 3, 2), (int32_t)second);
    EXPECT_EQ(rdram.r16(second, task::user_id), 2u);
    for (uint32_t i = 0; i < task::data.size; i += 4) ASSERT_EQ(rdram.r32(task::data.address(second) + i), 0u) << i;

    GameAddr third = node_address(213);
    rdram.w32(task::data.address(third), 0xCAFEF00Du);
    ASSERT_EQ(call(createCallbackTaskWithUserIdPreservingArgs, log_fn, 0, 3, 3), (int32_t)third);
    EXPECT_EQ(rdram.r16(third, task::user_id), 3u);
    EXPECT_EQ(rdram.r32(task::data.address(third)), 0xCAFEF00Du);
}

TEST_F(CallbackTaskTest, RemovedNodeIsHandedOutNextWithItsData) {
    init(1);
    GameAddr a = create(log_fn, 5, 4);
    GameAddr b = create(log_fn, 5, 4);
    rdram.w32(task::data.address(a) + 8, 0x11223344u);
    call(removeCallbackTask, a);
    EXPECT_EQ(rdram.r16(a, task::active), 0u);
    // A pass that reads this link after the removed task's function returns can still reach b.
    EXPECT_EQ(rdram.r32(a, task::next), b); // left intact
    // 76 - 2 + 1: removal gives one creation back to the node's category.
    EXPECT_EQ(quota(5), 75u);
    EXPECT_EQ(list(), std::vector<GameAddr>{b});
    EXPECT_EQ(call(createCallbackTaskPreservingArgs, log_fn, 5, 4), (int32_t)a);
    EXPECT_EQ(rdram.r32(task::data.address(a) + 8), 0x11223344u);
    // The reused node counts as newly created, so it now stands behind b at the same priority.
    EXPECT_EQ(list(), (std::vector<GameAddr>{b, a}));
}

TEST_F(CallbackTaskTest, TaskCreatedDuringAPassRunsOnlyWhenLinkedAfterTheRunningTask) {
    init(0);
    g_spawn_priority_high = 8; // lands before the spawner: waits for the next pass
    g_spawn_priority_low = 5;  // lands after it (after the existing 5s too): runs now
    GameAddr top = create(log_fn, 0, 9);
    GameAddr spawner = create(spawn_fn, 0, 7);
    GameAddr five = create(log_fn, 0, 5);
    GameAddr low = create(log_fn, 0, 2);
    call(updateCallbackTasks);
    EXPECT_EQ(g_log, (std::vector<GameAddr>{top, spawner, five, g_spawned_low, low}));
    g_log.clear();
    call(updateCallbackTasks);
    // The spawner only logs now, so the list no longer grows: priorities 9, 8, 7, 5, 5, 2, with
    // the 8 running for the first time.
    EXPECT_EQ(g_log, (std::vector<GameAddr>{top, g_spawned_high, spawner, five, g_spawned_low, low}));
}

TEST_F(CallbackTaskTest, TaskRemovingItselfDoesNotStopThePass) {
    init(0);
    GameAddr a = create(log_fn, 0, 3);
    GameAddr r = create(remove_self_fn, 0, 3);
    GameAddr c = create(log_fn, 0, 3);
    // A second self-removal at the very end of the list covers the case where no task follows the
    // removed one.
    GameAddr last = create(remove_self_fn, 0, 1);
    call(updateCallbackTasks);
    EXPECT_EQ(g_log, (std::vector<GameAddr>{a, r, c, last}));
    EXPECT_EQ(list(), (std::vector<GameAddr>{a, c}));
    // 216 - 4 created + 2 that removed themselves.
    EXPECT_EQ(rdram.r16(free_count), 214u);
    EXPECT_EQ(rdram.r32(current_task), 0u);
    g_log.clear();
    call(updateCallbackTasks);
    EXPECT_EQ(g_log, (std::vector<GameAddr>{a, c}));
}

TEST_F(CallbackTaskTest, SplitPassRunsEveryTaskOnceHighPrioritiesFirst) {
    init(0);
    GameAddr p120 = create(log_fn, 0, 120);
    GameAddr p99 = create(log_fn, 0, 99);
    GameAddr p98 = create(log_fn, 0, 98);
    GameAddr p10 = create(log_fn, 0, 10);
    // The minimum is inclusive: 99 still runs and 98 is the first to wait.
    call(updateCallbackTasksWithMinPriority, 99);
    EXPECT_EQ(g_log, (std::vector<GameAddr>{p120, p99}));
    EXPECT_EQ(rdram.r32(current_task), p98); // left on the first task below the minimum
    g_log.push_back(0);                      // the game mode's own work in between
    // Takes no starting point of its own but goes on from current_task, so that pointer has to
    // survive whatever runs between the two halves.
    call(updateRemainingCallbackTasks);
    EXPECT_EQ(g_log, (std::vector<GameAddr>{p120, p99, 0, p98, p10}));
    EXPECT_EQ(rdram.r32(current_task), 0u);
    // With the pointer at 0 the second half runs nothing.
    g_log.clear();
    call(updateRemainingCallbackTasks);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(CallbackTaskTest, SplitPassEdges) {
    init(0);
    // No tasks: the pointer is 0.
    rdram.w32(current_task, 0x80123456u);
    call(updateCallbackTasksWithMinPriority, 1);
    EXPECT_EQ(rdram.r32(current_task), 0u);
    // Every task at or above the minimum: the pass ends with the pointer at 0.
    GameAddr a = create(log_fn, 0, 50);
    GameAddr b = create(log_fn, 0, 40);
    call(updateCallbackTasksWithMinPriority, 40);
    EXPECT_EQ(g_log, (std::vector<GameAddr>{a, b}));
    EXPECT_EQ(rdram.r32(current_task), 0u);
    // None at the minimum: nothing runs, the pointer is on the first task.
    g_log.clear();
    call(updateCallbackTasksWithMinPriority, 60);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(rdram.r32(current_task), a);
}

TEST_F(CallbackTaskTest, FlagIsClearedBeforeEachCall) {
    init(0);
    GameAddr a = create(check_flag_fn, 0, 3);
    GameAddr b = create(check_flag_fn, 0, 2);
    rdram.w16(a, task::pass_flag, 0xFFFF);
    rdram.w16(b, task::pass_flag, 7);
    call(updateCallbackTasks);
    EXPECT_EQ(g_flags_seen, (std::vector<uint16_t>{0, 0}));
}

TEST_F(CallbackTaskTest, RestartDropsTasksAndRenderQueues) {
    init(0);
    GameAddr a = create(log_fn, 0, 3);
    rdram.w16(a, task::pass_flag, 9);
    // Both queue heads are planted by hand, so the zeros checked below must come from the restart.
    rdram.w32(drimzel::render::queue_2d(0), 0x80200000u);
    rdram.w32(drimzel::render::queue_3d_own_projection, 0x80200000u);
    init(0);
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(rdram.r16(a, task::active), 0u);
    EXPECT_EQ(rdram.r16(a, task::pass_flag), 0u);
    // A dropped node keeps its old function, so the active mark, not the function, tells whether a
    // node is in use.
    EXPECT_EQ(rdram.r32(a, task::function), log_fn); // nothing else of the node is touched
    EXPECT_EQ(rdram.r32(drimzel::render::queue_2d(0)), 0u);
    EXPECT_EQ(rdram.r32(drimzel::render::queue_3d_own_projection), 0u);
    call(updateCallbackTasks);
    EXPECT_TRUE(g_log.empty());
}

} // namespace
