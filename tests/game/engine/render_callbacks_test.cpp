// Render callbacks and the frame scratch: last-in first-out draw order, the
// bump allocators at their limits, the two frame scratch blocks, and the
// display-list limit that stops the draw functions.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "drimzel/log.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace drimzel::render;
using testkit::GameAddr;

constexpr GameAddr draw_fn = 0x80E01000u;
constexpr GameAddr other_draw_fn = 0x80E01010u;
constexpr GameAddr graphics_block = 0x80300000u;
constexpr GameAddr list_begin = graphics_block + display_list_offset;

// (function, argument) of each draw call.
std::vector<std::pair<GameAddr, uint32_t>> g_draws;

// Appends one 8-byte command, as every draw function does.
void draw(uint8_t* rdram, recomp_context* ctx) {
    g_draws.emplace_back(draw_fn, (uint32_t)ctx->r4);
    recomp::append_dl(rdram, display_list_cursor, {0xE7000000u, (uint32_t)ctx->r4});
}
void other_draw(uint8_t* rdram, recomp_context* ctx) {
    (void)rdram;
    g_draws.emplace_back(other_draw_fn, (uint32_t)ctx->r4);
}

class RenderCallbackTest : public testkit::GameTest {
protected:
    void SetUp() override {
        g_draws.clear();
        testkit::register_function(draw_fn, draw);
        testkit::register_function(other_draw_fn, other_draw);
        call(initRelocatableHeap);
        call(allocRenderCallbackScratchBuffer);
        call(allocMenuRenderScratchBuffers);
        call(resetRenderScratchAllocator);
        call(resetRenderCallbackQueues);
        call(selectMenuRenderScratchBuffer, 0);
        rdram.w32(display_list_start, graphics_block);
        rdram.w32(display_list_cursor, list_begin);
    }
    GameAddr block_base(GameAddr slot) { return (GameAddr)call(getRelocatableHeapBlockBase, (int32_t)rdram.s16(slot)); }
    GameAddr scratch(uint32_t size) { return (GameAddr)call(allocRenderCallbackScratch, size); }
    GameAddr frame(uint32_t size) { return (GameAddr)call(allocMenuRenderScratch, size); }
    void add(GameAddr queue, GameAddr fn, uint32_t arg) { call(addRenderCallback, queue, fn, arg); }
};

TEST_F(RenderCallbackTest, BootAllocatesThreeBlocks) {
    GameAddr rs = block_base(render_scratch_slot);
    GameAddr f0 = block_base(frame_scratch_slot0);
    GameAddr f1 = block_base(frame_scratch_slot1);
    EXPECT_NE(rs, 0u);
    EXPECT_GE(f0, rs + render_scratch_size);
    EXPECT_GE(f1, f0 + frame_scratch_size);
    EXPECT_EQ(rdram.r32(render_scratch_cursor), rs);
    EXPECT_EQ(rdram.r32(frame_scratch_base), f0);
    EXPECT_EQ(rdram.r32(frame_scratch_cursor), f0);
}

TEST_F(RenderCallbackTest, QueueDrawsLastInFirstOut) {
    GameAddr queue = queue_2d(3);
    add(queue, draw_fn, 0xA);
    add(queue, other_draw_fn, 0xB);
    add(queue, draw_fn, 0xC);
    add(queue_3d(7), draw_fn, 0xD); // another queue is not drained
    GameAddr base = block_base(render_scratch_slot);
    EXPECT_EQ(rdram.r32(queue), base + 24); // three 12-byte nodes, the newest at the head
    EXPECT_EQ(rdram.r32(base + 24, callback_node::next), base + 12);
    EXPECT_EQ(rdram.r32(base, callback_node::next), 0u);
    call(runRenderCallbacks, queue);
    const std::vector<std::pair<GameAddr, uint32_t>> expected = {{draw_fn, 0xC}, {other_draw_fn, 0xB}, {draw_fn, 0xA}};
    EXPECT_EQ(g_draws, expected);
    // The queue is left as it is; the next frame's reset empties it.
    g_draws.clear();
    call(runRenderCallbacks, queue);
    EXPECT_EQ(g_draws.size(), 3u);
    expect_stack_balanced();
}

TEST_F(RenderCallbackTest, ResetClearsTheFifteenHeadsOnly) {
    for (GameAddr a = queue_2d_first; a < queue_3d_own_projection + 4; a += 4) rdram.w32(a, 0x80400000u);
    call(resetRenderCallbackQueues);
    std::vector<GameAddr> heads;
    for (uint32_t k = 0; k < queue_2d_count; k++) heads.push_back(queue_2d(k));
    for (uint32_t k = 0; k < queue_3d_count; k++) heads.push_back(queue_3d(k));
    heads.push_back(queue_3d_own_projection);
    for (GameAddr a = queue_2d_first; a < queue_3d_own_projection + 4; a += 4) {
        bool head = std::find(heads.begin(), heads.end(), a) != heads.end();
        EXPECT_EQ(rdram.r32(a), head ? 0u : 0x80400000u) << std::hex << a;
    }
}

TEST_F(RenderCallbackTest, RenderScratchRoundsToWordsAndAcceptsItsFullSize) {
    GameAddr base = block_base(render_scratch_slot);
    EXPECT_EQ(scratch(5), base);
    EXPECT_EQ(scratch(0), base + 8);
    EXPECT_EQ(scratch(1), base + 8);
    EXPECT_EQ(scratch(16384 - 12 - 1), base + 12); // ends exactly at 16384
    EXPECT_EQ(rdram.r32(render_scratch_cursor), base + 16384);
    EXPECT_EQ(scratch(1), 0u);
    EXPECT_EQ(rdram.r32(render_scratch_cursor), base + 16384);
    EXPECT_EQ(scratch(0), base + 16384);
    // A full scratch drops draw requests.
    add(queue_2d(0), draw_fn, 1);
    EXPECT_EQ(rdram.r32(queue_2d(0)), 0u);
    // One byte too many fails; the reset starts over.
    call(resetRenderScratchAllocator);
    EXPECT_EQ(scratch(16385), 0u);
    EXPECT_EQ(scratch(16384), base);
}

TEST_F(RenderCallbackTest, HugeSizesFailInsteadOfWrapping) {
    for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFDu, 0xFFFFFFF0u, 0x80000000u}) {
        GameAddr rs_cursor = rdram.r32(render_scratch_cursor);
        GameAddr fs_cursor = rdram.r32(frame_scratch_cursor);
        EXPECT_EQ(scratch(size), 0u) << std::hex << size;
        EXPECT_EQ(frame(size), 0u) << std::hex << size;
        EXPECT_EQ(rdram.r32(render_scratch_cursor), rs_cursor);
        EXPECT_EQ(rdram.r32(frame_scratch_cursor), fs_cursor);
        scratch(4);
        frame(4);
    }
}

TEST_F(RenderCallbackTest, FrameScratchHoldsAtMost32767Bytes) {
    GameAddr base = block_base(frame_scratch_slot0);
    EXPECT_EQ(frame(5), base);
    EXPECT_EQ(rdram.r32(frame_scratch_used), 8u);
    EXPECT_EQ(frame(32768 - 8 - 4), base + 8); // 32764 used
    EXPECT_EQ(rdram.r32(frame_scratch_used), 32764u);
    EXPECT_EQ(frame(4), 0u); // would bring the used bytes to 32768
    EXPECT_EQ(frame(1), 0u);
    EXPECT_EQ(rdram.r32(frame_scratch_used), 32764u);
    EXPECT_EQ(rdram.r32(frame_scratch_cursor), base + 32764);
    EXPECT_EQ(frame(0), base + 32764);
}

TEST_F(RenderCallbackTest, SelectingABlockEmptiesIt) {
    GameAddr f0 = block_base(frame_scratch_slot0);
    GameAddr f1 = block_base(frame_scratch_slot1);
    frame(100);
    struct Case {
        int32_t index;
        GameAddr base;
    };
    for (const Case& c : std::vector<Case>{{1, f1}, {0, f0}, {7, f1}, {-1, f1}}) {
        call(selectMenuRenderScratchBuffer, c.index);
        EXPECT_EQ(rdram.r32(frame_scratch_used), 0u) << c.index;
        EXPECT_EQ(rdram.r32(frame_scratch_base), c.base) << c.index;
        EXPECT_EQ(frame(12), c.base) << c.index;
    }
    call(writebackMenuRenderScratchBuffer, 1); // no data cache on the host: only has to return
    expect_stack_balanced();
}

// Mended: with the scratch slots empty (asset slots 0 to 2, their blocks
// never allocated) both allocators hand out nothing, however often asked,
// where the game handed out addresses from game address 0 on; no callback
// is queued, and each empty slot is reported once.
TEST_F(RenderCallbackTest, EmptyScratchSlotsHandOutNothing) {
    for (GameAddr slot : {render_scratch_slot, frame_scratch_slot0, frame_scratch_slot1}) rdram.w16(slot, 0xFFFF);
    drimzel::log::Capture log;
    for (int frame_n = 0; frame_n < 3; frame_n++) {
        SCOPED_TRACE(frame_n);
        call(resetRenderScratchAllocator);
        call(selectMenuRenderScratchBuffer, frame_n & 1);
        for (uint32_t size : {4u, 8u, 64u}) {
            EXPECT_EQ(scratch(size), 0u) << size;
            EXPECT_EQ(frame(size), 0u) << size;
            EXPECT_EQ(call(copyGfxCommandBlockToScratch, 0x80200000u), 0);
        }
        add(queue_2d(0), draw_fn, 1);
        EXPECT_EQ(rdram.r32(queue_2d(0)), 0u);
        call(writebackMenuRenderScratchBuffer, frame_n & 1);
        expect_stack_balanced();
    }
    std::vector<std::string> lines;
    for (const auto& l : log.lines()) lines.push_back(l.text);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[WARN] asset slot 0 is empty; what draws from it or is set up from it does nothing "
                         "(reported once)",
                         "[WARN] asset slot 1 is empty; what draws from it or is set up from it does nothing "
                         "(reported once)",
                         "[WARN] asset slot 2 is empty; what draws from it or is set up from it does nothing "
                         "(reported once)"}));
}

TEST_F(RenderCallbackTest, CopiesACommandBlockIntoTheFrameScratch) {
    constexpr GameAddr source = 0x80200000u;
    for (uint32_t i = 0; i < 17; i++) rdram.w32(source + 4 * i, 0x01010101u * (i + 1));
    GameAddr base = block_base(frame_scratch_slot0);
    frame(4);
    rdram.w32(base + 4 + 64, 0xDEADBEEFu);
    ASSERT_EQ(call(copyGfxCommandBlockToScratch, source), (int32_t)(base + 4));
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(rdram.r32(base + 4 + 4 * i), 0x01010101u * (i + 1)) << i;
    EXPECT_EQ(rdram.r32(base + 4 + 64), 0xDEADBEEFu);
    EXPECT_EQ(rdram.r32(frame_scratch_used), 68u);
    // Full: 0 and nothing copied.
    frame(32768 - 68 - 64);
    EXPECT_EQ(call(copyGfxCommandBlockToScratch, source), 0);
}

TEST_F(RenderCallbackTest, DisplayListLimitStopsTheDrawFunctions) {
    struct Case {
        uint32_t written; // bytes of display list before the queue runs
        size_t draws;
    };
    // Each draw appends 8 bytes; a draw starts only below 82305 bytes written.
    const std::vector<Case> cases = {
        {0, 3},     {82305 - 24, 3}, {82305 - 16, 2},  {82304, 1},
        {82305, 0}, {90000, 0},      {0xFFFFFFF8u, 0}, // a cursor in front of the list counts as full
    };
    GameAddr queue = queue_3d(2);
    for (uint32_t arg : {1u, 2u, 3u}) add(queue, draw_fn, arg);
    for (const Case& c : cases) {
        g_draws.clear();
        rdram.w32(display_list_cursor, list_begin + c.written);
        call(runRenderCallbacks, queue);
        EXPECT_EQ(g_draws.size(), c.draws) << c.written;
        EXPECT_EQ(rdram.r32(display_list_cursor), list_begin + c.written + 8 * (uint32_t)c.draws) << c.written;
        if (c.draws > 0) {
            EXPECT_EQ(g_draws.front().second, 3u);
        }
    }
    // The appended commands, in draw order.
    rdram.w32(display_list_cursor, list_begin);
    call(runRenderCallbacks, queue);
    const std::vector<std::pair<uint32_t, uint32_t>> words = {{0xE7000000u, 3}, {0xE7000000u, 2}, {0xE7000000u, 1}};
    EXPECT_EQ(testkit::read_dl(rdram, list_begin, rdram.r32(display_list_cursor)), words);
}

} // namespace
