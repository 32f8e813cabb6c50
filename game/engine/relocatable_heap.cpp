// The relocatable heap. Blocks live in one arena, chained in ascending
// address order through their records; a block is known by its record's
// index (the handle). Allocation is first fit between neighbours, else after
// the last block; compaction slides every unlocked block down.
#include "game/engine/relocatable_heap.hpp"

#include <atomic>
#include <cstdio>

#include "drimzel/log.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::heap;
using recomp::GameAddr;

namespace {

uint32_t rec_next(uint8_t* rdram, GameAddr rec) { return recomp::get(rdram, rec, block::next); }
uint32_t rec_base(uint8_t* rdram, GameAddr rec) { return recomp::get(rdram, rec, block::base); }
uint32_t rec_size(uint8_t* rdram, GameAddr rec) { return recomp::get(rdram, rec, block::bytes); }
uint8_t rec_state(uint8_t* rdram, GameAddr rec) { return recomp::get(rdram, rec, block::state); }

// Handles that name a record. The game's own code indexes the table with
// whatever it is given; an empty handle (-1) then reads the chain head's
// words in front of the table.
bool valid_handle(int32_t handle) { return handle >= 0 && handle < (int32_t)record_count; }

GameAddr last_record(uint8_t* rdram) {
    GameAddr rec = chain_head;
    for (GameAddr next = rec_next(rdram, rec); next != 0; next = rec_next(rdram, rec)) rec = next;
    return rec;
}

// Links a new record between prev and prev's successor (0: at the end).
void link_after(uint8_t* rdram, GameAddr prev, GameAddr rec) {
    GameAddr next = rec_next(rdram, prev);
    recomp::set(rdram, rec, block::prev, prev);
    recomp::set(rdram, rec, block::next, next);
    if (next != 0) recomp::set(rdram, next, block::prev, rec);
    recomp::set(rdram, prev, block::next, rec);
}

std::atomic<bool> reported_empty_handle{false};

} // namespace

HOST_FUNC(initRelocatableHeap) {
    for (uint32_t h = 0; h < record_count; h++) {
        GameAddr rec = record_address(h);
        recomp::set(rdram, rec, block::handle, (uint8_t)h);
        recomp::set(rdram, rec, block::state, state_free);
        recomp::store_w(rdram, free_stack + 4 * h, rec);
    }
    recomp::set(rdram, taken, 0);
    recomp::set(rdram, chain_head, block::next, 0);
    recomp::call(rdram, ctx, updateRelocatableHeapNextFreeAddress);
}

HOST_FUNC(acquireRelocatableHeapBlockMetadata) {
    uint16_t used = recomp::get(rdram, taken);
    if (used >= record_count) {
        recomp::ret(ctx, 0u);
        return;
    }
    GameAddr rec = recomp::mem_wu(rdram, free_stack + 4u * used);
    recomp::set(rdram, rec, block::state, state_allocated);
    recomp::set(rdram, taken, (uint16_t)(used + 1));
    recomp::ret(ctx, rec);
}

HOST_FUNC(releaseRelocatableHeapBlockMetadata) {
    auto [rec] = recomp::args<GameAddr>(rdram, ctx);
    uint16_t used = recomp::get(rdram, taken);
    // With no record taken there is nothing to give back; a count that went
    // below zero would push the address past the end of the stack.
    if (used == 0) return;
    used--;
    recomp::set(rdram, taken, used);
    recomp::store_w(rdram, free_stack + 4u * used, rec);
    recomp::set(rdram, rec, block::state, state_free);
}

HOST_FUNC(updateRelocatableHeapNextFreeAddress) {
    (void)ctx;
    GameAddr last = last_record(rdram);
    recomp::set(rdram, next_free, last == chain_head ? arena_start : rec_base(rdram, last) + rec_size(rdram, last));
}

GAME_FUNC(0x80042D58, allocRelocatableHeapBlock) {
    auto [size] = recomp::args<uint32_t>(rdram, ctx);
    // Rounded without 32-bit wrap-around: a request near 4 GiB fails instead
    // of becoming an empty block.
    uint64_t size16 = ((uint64_t)size + 15u) & ~(uint64_t)15u;

    GameAddr first = rec_next(rdram, chain_head);
    if (first != 0 && rec_next(rdram, first) != 0) {
        for (GameAddr cur = first, next = rec_next(rdram, cur); next != 0; cur = next, next = rec_next(rdram, cur)) {
            uint32_t cur_end = rec_base(rdram, cur) + rec_size(rdram, cur);
            uint32_t gap = rec_base(rdram, next) - cur_end;
            if (gap < size16) continue;
            GameAddr rec = (GameAddr)recomp::call(rdram, ctx, acquireRelocatableHeapBlockMetadata);
            if (rec == 0) {
                recomp::ret(ctx, -1);
                return;
            }
            link_after(rdram, cur, rec);
            recomp::set(rdram, rec, block::base, cur_end);
            recomp::set(rdram, rec, block::bytes, (uint32_t)size16);
            recomp::ret(ctx, (int32_t)recomp::get(rdram, rec, block::handle));
            return;
        }
    }

    uint32_t free_at = recomp::get(rdram, next_free);
    if ((uint64_t)(uint32_t)(free_at - arena_start) + size16 > arena_size) {
        recomp::ret(ctx, -1);
        return;
    }
    GameAddr rec = (GameAddr)recomp::call(rdram, ctx, acquireRelocatableHeapBlockMetadata);
    if (rec == 0) {
        recomp::ret(ctx, -1);
        return;
    }
    link_after(rdram, last_record(rdram), rec);
    recomp::set(rdram, rec, block::base, free_at);
    recomp::set(rdram, rec, block::bytes, (uint32_t)size16);
    recomp::call(rdram, ctx, updateRelocatableHeapNextFreeAddress);
    recomp::ret(ctx, (int32_t)recomp::get(rdram, rec, block::handle));
}

HOST_FUNC(freeRelocatableHeapBlock) {
    auto [handle] = recomp::args<int32_t>(rdram, ctx);
    recomp::ret(ctx, -1);
    if (!valid_handle(handle)) return;
    GameAddr rec = record_address((uint32_t)handle);
    if (rec_state(rdram, rec) == state_free) return;
    GameAddr prev = recomp::get(rdram, rec, block::prev);
    GameAddr next = rec_next(rdram, rec);
    recomp::set(rdram, prev, block::next, next);
    if (next != 0) recomp::set(rdram, next, block::prev, prev);
    recomp::call(rdram, ctx, releaseRelocatableHeapBlockMetadata, rec);
    recomp::call(rdram, ctx, updateRelocatableHeapNextFreeAddress);
    recomp::ret(ctx, -1);
}

// Mended: the game reads the record in front of the table for an empty
// handle (-1) and returns the chain head's `next` word as an address. Here a
// handle that names no record gives 0, reported once.
GAME_FUNC_ALTERED(0x80043040, getRelocatableHeapBlockBase) {
    auto [handle] = recomp::args<int32_t>(rdram, ctx);
    if (!valid_handle(handle)) {
        if (!reported_empty_handle.exchange(true)) {
            drimzel::log::warning(drimzel::log::game,
                                  "[WARN] getRelocatableHeapBlockBase: handle %d names no heap block; returning 0 "
                                  "(reported once)",
                                  handle);
        }
        recomp::ret(ctx, 0u);
        return;
    }
    recomp::ret(ctx, rec_base(rdram, record_address((uint32_t)handle)));
}

HOST_FUNC(lockRelocatableHeapBlock) {
    auto [handle] = recomp::args<int32_t>(rdram, ctx);
    if (!valid_handle(handle)) return;
    GameAddr rec = record_address((uint32_t)handle);
    if (rec_state(rdram, rec) != state_free) recomp::set(rdram, rec, block::state, state_locked);
}

HOST_FUNC(unlockRelocatableHeapBlock) {
    auto [handle] = recomp::args<int32_t>(rdram, ctx);
    if (!valid_handle(handle)) return;
    GameAddr rec = record_address((uint32_t)handle);
    if (rec_state(rdram, rec) != state_free) recomp::set(rdram, rec, block::state, state_allocated);
}

HOST_FUNC(compactRelocatableHeap) {
    GameAddr dest = arena_start;
    for (GameAddr rec = rec_next(rdram, chain_head); rec != 0; rec = rec_next(rdram, rec)) {
        GameAddr base = rec_base(rdram, rec);
        uint32_t size = rec_size(rdram, rec);
        if (rec_state(rdram, rec) != state_locked && base != dest) {
            // dest lies below base: an ascending copy is safe when they overlap.
            for (uint32_t i = 0; i < size; i++) recomp::store_b(rdram, dest + i, recomp::mem_bu(rdram, base + i));
            base = dest;
            recomp::set(rdram, rec, block::base, base);
        }
        dest = base + size;
    }
    recomp::call(rdram, ctx, updateRelocatableHeapNextFreeAddress);
}

// The race flows call this after loading a race; it has nothing to do.
HOST_FUNC(updateRelocatableHeap) {
    (void)rdram;
    (void)ctx;
}
