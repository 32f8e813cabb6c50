// The relocatable heap: one compacting arena of game memory whose blocks are
// known by handle (the index of their metadata record), never by address.
#pragma once

#include <cstdint>

#include "recomp.h"

namespace drimzel::heap {

// Arena: directly after the game's zero-initialised data, below the boot stack.
constexpr uint32_t arena_start = 0x80160480u;
constexpr uint32_t arena_size = 0x1C0000u;
constexpr uint32_t arena_end = arena_start + arena_size;

// The 80 block records, record h at records + record_size * h.
constexpr uint32_t records = 0x80110198u;
constexpr uint32_t record_count = 80;
constexpr uint32_t record_size = 20;
// A record of the block layout of which only `next` is used: the lowest block.
constexpr uint32_t chain_head = 0x80110180u;
// Stack of record addresses; entries from index `taken` on are free.
constexpr uint32_t free_stack = 0x801107D8u;
constexpr uint32_t taken = 0x80110918u;     // u16: records in use
constexpr uint32_t next_free = 0x8011091Cu; // u32: end of the last block

// Block states.
constexpr uint8_t state_free = 0;
constexpr uint8_t state_allocated = 1;
constexpr uint8_t state_locked = 2;

// RelocatableHeapBlock: one block's record.
namespace block {
constexpr uint32_t prev = 0x00;   // u32 record address (the chain head for the lowest block)
constexpr uint32_t next = 0x04;   // u32 record address, 0 for the last block
constexpr uint32_t base = 0x08;   // u32 first byte of the block
constexpr uint32_t size = 0x0C;   // u32 bytes, a multiple of 16
constexpr uint32_t handle = 0x10; // u8 the record's own index
constexpr uint32_t state = 0x11;  // u8 state_free / state_allocated / state_locked
} // namespace block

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
