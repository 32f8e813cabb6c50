// The mod heap: one allocator in game memory behind the game's 8 MiB and the
// loaded mods, up to the end of the writable part of rdram.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recomp.h"

namespace recomp {

void init_heap(uint8_t* rdram, uint32_t address);
void* alloc(uint8_t* rdram, size_t size);
// Returns a block by host pointer; null does nothing. False, with nothing
// changed, when pointer is not a live block of the heap.
bool free(uint8_t* rdram, void* pointer);
// Returns the block at a game address a mod gave to `function` (0 does
// nothing); one warning naming the function when it is no live block.
void free_for_mod(uint8_t* rdram, uint32_t address, const char* function);
void register_heap_exports();
// rdram offset of the heap's start (valid after init_heap).
uint32_t heap_offset();

} // namespace recomp

extern "C" void recomp_alloc(uint8_t* rdram, recomp_context* ctx);
extern "C" void recomp_free(uint8_t* rdram, recomp_context* ctx);
