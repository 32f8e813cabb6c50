// Render callbacks and the frame scratch buffers. Both scratch allocators are
// bump pointers reset wholesale: the render scratch once per game frame, a
// frame scratch block when its render task starts to be built.
#include "game/engine/render_callbacks.hpp"

#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::render;
using recomp::GameAddr;

namespace {

// The scratch buffers live in asset slots 0 to 2; an empty one (its block
// never allocated) gives 0 and is reported once (assets::slot_base).
GameAddr slot_block_base(uint8_t* rdram, recomp_context* ctx, GameAddr slot) {
    return drimzel::assets::slot_base(rdram, ctx, (int32_t)((slot - drimzel::assets::slots) / 2u));
}

void alloc_into_slot(uint8_t* rdram, recomp_context* ctx, GameAddr slot, uint32_t size) {
    int32_t handle = recomp::call(rdram, ctx, allocRelocatableHeapBlock, size);
    recomp::store_h(rdram, slot, (uint16_t)handle);
}

// Sizes rounded up to words without 32-bit wrap-around, so a request near
// 4 GiB fails instead of becoming a tiny one (or moving the cursor back).
uint64_t word_rounded(uint32_t size) { return ((uint64_t)size + 3u) & ~(uint64_t)3u; }

GameAddr frame_scratch_slot(int32_t index) { return index == 0 ? frame_scratch_slot0 : frame_scratch_slot1; }

} // namespace

HOST_FUNC(allocRenderCallbackScratchBuffer) { alloc_into_slot(rdram, ctx, render_scratch_slot, render_scratch_size); }

HOST_FUNC(resetRenderScratchAllocator) {
    recomp::set(rdram, render_scratch_cursor, slot_block_base(rdram, ctx, render_scratch_slot));
}

// Mended (with the frame scratch's allocator below): without a scratch
// block (its slot empty) the cursor is 0 and the game handed out addresses
// from game address 0; here nothing is handed out.
HOST_FUNC(allocRenderCallbackScratch) {
    auto [size] = recomp::args<uint32_t>(rdram, ctx);
    GameAddr cursor = recomp::get(rdram, render_scratch_cursor);
    const GameAddr base = slot_block_base(rdram, ctx, render_scratch_slot);
    uint32_t used = cursor - base;
    uint64_t n = word_rounded(size);
    if (base == 0 || (uint64_t)used + n > render_scratch_size) {
        recomp::ret(ctx, 0u);
        return;
    }
    recomp::set(rdram, render_scratch_cursor, cursor + (uint32_t)n);
    recomp::ret(ctx, cursor);
}

GAME_FUNC(0x800483FC, addRenderCallback) {
    auto [queue, function, argument] = recomp::args<GameAddr, uint32_t, uint32_t>(rdram, ctx);
    GameAddr node = (GameAddr)recomp::call(rdram, ctx, allocRenderCallbackScratch, callback_node::size);
    if (node == 0) return;
    recomp::set(rdram, node, callback_node::next, recomp::mem_wu(rdram, queue));
    recomp::set(rdram, node, callback_node::function, function);
    recomp::set(rdram, node, callback_node::argument, argument);
    recomp::store_w(rdram, queue, node);
}

HOST_FUNC(runRenderCallbacks) {
    auto [queue] = recomp::args<GameAddr>(rdram, ctx);
    for (GameAddr node = recomp::mem_wu(rdram, queue); node != 0;
         node = recomp::get(rdram, node, callback_node::next)) {
        if (display_list_full(rdram)) return;
        recomp::call_address(rdram, ctx, recomp::get(rdram, node, callback_node::function),
                             recomp::get(rdram, node, callback_node::argument));
    }
}

HOST_FUNC(resetRenderCallbackQueues) {
    (void)ctx;
    for (uint32_t k = 0; k < queue_2d_count; k++) recomp::store_w(rdram, queue_2d(k), 0);
    for (uint32_t k = 0; k < queue_3d_count; k++) recomp::store_w(rdram, queue_3d(k), 0);
    recomp::store_w(rdram, queue_3d_own_projection, 0);
}

HOST_FUNC(allocMenuRenderScratchBuffers) {
    alloc_into_slot(rdram, ctx, frame_scratch_slot0, frame_scratch_size);
    alloc_into_slot(rdram, ctx, frame_scratch_slot1, frame_scratch_size);
}

HOST_FUNC(selectMenuRenderScratchBuffer) {
    auto [index] = recomp::args<int32_t>(rdram, ctx);
    recomp::set(rdram, frame_scratch_used, 0);
    GameAddr base = slot_block_base(rdram, ctx, frame_scratch_slot(index));
    recomp::set(rdram, frame_scratch_base, base);
    recomp::set(rdram, frame_scratch_cursor, base);
}

// Mended: the game rounds the size in 32 bits, so a request near 4 GiB
// became a tiny allocation or moved the cursor back; here it fails. It
// fails too without a frame scratch block (base 0: its slot is empty).
GAME_FUNC_ALTERED(0x80048594, allocMenuRenderScratch) {
    auto [size] = recomp::args<uint32_t>(rdram, ctx);
    GameAddr cursor = recomp::get(rdram, frame_scratch_cursor);
    const GameAddr base = recomp::get(rdram, frame_scratch_base);
    uint64_t used = (uint64_t)(uint32_t)(cursor - base) + word_rounded(size);
    if (base == 0 || used >= frame_scratch_size) {
        recomp::ret(ctx, 0u);
        return;
    }
    recomp::set(rdram, frame_scratch_cursor, cursor + (uint32_t)word_rounded(size));
    recomp::set(rdram, frame_scratch_used, (uint32_t)used);
    recomp::ret(ctx, cursor);
}

HOST_FUNC(writebackMenuRenderScratchBuffer) {
    auto [index] = recomp::args<int32_t>(rdram, ctx);
    GameAddr base = slot_block_base(rdram, ctx, frame_scratch_slot(index));
    if (base == 0) return;
    recomp::call(rdram, ctx, osWritebackDCache_recomp, base, recomp::get(rdram, frame_scratch_used));
}

HOST_FUNC(copyGfxCommandBlockToScratch) {
    auto [source] = recomp::args<GameAddr>(rdram, ctx);
    GameAddr p = (GameAddr)recomp::call(rdram, ctx, allocMenuRenderScratch, 64u);
    if (p != 0) {
        for (uint32_t i = 0; i < 64; i += 4) recomp::store_w(rdram, p + i, recomp::mem_wu(rdram, source + i));
    }
    recomp::ret(ctx, p);
}
