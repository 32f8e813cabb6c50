/*
 * Sets up one arena inside the game's own memory, starting at a given address, and serves blocks
 * from it to host code and, through two exported functions, to mods. init_heap has to run first:
 * until an arena exists, alloc returns null and free refuses every pointer except null. Host code
 * works with pointers and mods with game addresses, so the exported functions convert between the
 * two.
 */
#include "recomp/heap.hpp"

#include "arena_allocator.hpp"
#include "drimzel/log.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rdram.hpp"

namespace recomp {
namespace {
uint32_t g_heap_offset = 0;
ArenaAllocator* g_heap = nullptr;
size_t g_arena_bytes = 0;

// The allocator's record lies in game memory too: it is used only while it
// still gives the arena the size it was made with.
ArenaAllocator* intact_heap() { return g_heap != nullptr && g_heap->arena_bytes() == g_arena_bytes ? g_heap : nullptr; }
} // namespace

void init_heap(uint8_t* rdram, uint32_t address) {
    // Rounds up to 16 bytes before taking off the base: 0x80001234 becomes 0x80001240.
    g_heap_offset = ((address + 15u) & ~15u) - rdram_base_address;
    uint32_t size = (uint32_t)rdram_writable_size - g_heap_offset;
    drimzel::log::info(drimzel::log::runtime, "Initializing recomp heap at offset 0x%08X with size 0x%08X",
                       g_heap_offset, size);
    g_heap = ArenaAllocator::create(rdram + g_heap_offset, size);
    // Kept outside game memory, so that intact_heap has something to compare the arena's own
    // record with.
    g_arena_bytes = g_heap == nullptr ? 0 : g_heap->arena_bytes();
}

void* alloc(uint8_t* rdram, size_t size) {
    (void)rdram;
    ArenaAllocator* heap = intact_heap();
    return heap == nullptr ? nullptr : heap->allocate(size);
}

bool free(uint8_t* rdram, void* pointer) {
    (void)rdram;
    if (pointer == nullptr) return true;
    ArenaAllocator* heap = intact_heap();
    return heap != nullptr && heap->release(pointer);
}

void free_for_mod(uint8_t* rdram, uint32_t address, const char* function) {
    if (address == 0) return;
    if (!free(rdram, rdram + (address - rdram_base_address))) {
        drimzel::log::warning(drimzel::log::mods, "%s: 0x%08X is not a live block of the mod heap; nothing was freed",
                              function, address);
    }
}

uint32_t heap_offset() { return g_heap_offset; }

void register_heap_exports() {
    overlays::register_base_export("recomp_alloc", recomp_alloc);
    overlays::register_base_export("recomp_free", recomp_free);
}

} // namespace recomp

HOST_FUNC(recomp_alloc) {
    auto [size] = recomp::args<uint32_t>(rdram, ctx);
    void* block = recomp::alloc(rdram, size);
    // A failed allocation becomes address 0, which free_for_mod accepts without a warning.
    uint32_t address =
        block == nullptr ? 0u : (uint32_t)(static_cast<uint8_t*>(block) - rdram) + recomp::rdram_base_address;
    recomp::ret(ctx, address);
}

HOST_FUNC(recomp_free) {
    auto [address] = recomp::args<uint32_t>(rdram, ctx);
    recomp::free_for_mod(rdram, address, "recomp_free");
}
