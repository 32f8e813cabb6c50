// The relocatable heap: one compacting arena of game memory whose blocks are
// known by handle (the index of their metadata record), never by address.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::heap {

// Arena: directly after the game's zero-initialised data, below the boot stack.
constexpr uint32_t arena_start = 0x80160480u;
constexpr uint32_t arena_size = 0x1C0000u;
constexpr uint32_t arena_end = arena_start + arena_size;

// RelocatableHeapBlock: one block's record.
struct block : recomp::Record<20> {
    static constexpr auto prev = field<uint32_t>(0x00);  // record address (the chain head for the lowest block)
    static constexpr auto next = field<uint32_t>(0x04);  // record address, 0 for the last block
    static constexpr auto base = field<uint32_t>(0x08);  // first byte of the block
    static constexpr auto bytes = field<uint32_t>(0x0C); // the block's size, a multiple of 16
    static constexpr auto handle = field<uint8_t>(0x10); // the record's own index
    static constexpr auto state = field<uint8_t>(0x11);  // state_free / state_allocated / state_locked
};

// The 80 block records, record h at records + record_size * h.
constexpr uint32_t records = 0x80110198u;
constexpr uint32_t record_count = 80;
constexpr uint32_t record_size = block::size;
// A record of the block layout of which only `next` is used: the lowest block.
constexpr uint32_t chain_head = 0x80110180u;
// Stack of record addresses; entries from index `taken` on are free.
constexpr uint32_t free_stack = 0x801107D8u;
constexpr recomp::Global<uint16_t> taken{0x80110918u};     // u16: records in use
constexpr recomp::Global<uint32_t> next_free{0x8011091Cu}; // u32: end of the last block

// Block states.
constexpr uint8_t state_free = 0;
constexpr uint8_t state_allocated = 1;
constexpr uint8_t state_locked = 2;

constexpr uint32_t record_address(uint32_t handle) { return records + record_size * handle; }

} // namespace drimzel::heap

extern "C" {
void initRelocatableHeap(uint8_t* rdram, recomp_context* ctx);
void allocRelocatableHeapBlock(uint8_t* rdram, recomp_context* ctx);
void freeRelocatableHeapBlock(uint8_t* rdram, recomp_context* ctx);
void getRelocatableHeapBlockBase(uint8_t* rdram, recomp_context* ctx);
void lockRelocatableHeapBlock(uint8_t* rdram, recomp_context* ctx);
void unlockRelocatableHeapBlock(uint8_t* rdram, recomp_context* ctx);
void compactRelocatableHeap(uint8_t* rdram, recomp_context* ctx);
void updateRelocatableHeapNextFreeAddress(uint8_t* rdram, recomp_context* ctx);
void acquireRelocatableHeapBlockMetadata(uint8_t* rdram, recomp_context* ctx);
void releaseRelocatableHeapBlockMetadata(uint8_t* rdram, recomp_context* ctx);
void updateRelocatableHeap(uint8_t* rdram, recomp_context* ctx);
}
