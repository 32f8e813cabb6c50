// ROM assets: loaders that copy a ROM range, plain or compressed, into a new
// heap block and keep its handle in an asset slot, and the slot table's
// set-up and release.
#include "game/engine/rom_assets.hpp"

#include <atomic>
#include <cstdio>

#include "drimzel/log.hpp"
#include "game/engine/dma.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::assets;
using recomp::GameAddr;

namespace {

constexpr int32_t no_block = -1;

void set_slot(uint8_t* rdram, int32_t slot, int32_t handle) {
    recomp::store_h(rdram, slot_address(slot), (uint16_t)handle);
}

int32_t alloc_into_slot(uint8_t* rdram, recomp_context* ctx, int32_t slot, uint32_t size) {
    int32_t handle = recomp::call(rdram, ctx, allocRelocatableHeapBlock, size);
    set_slot(rdram, slot, handle);
    return handle;
}

GameAddr block_base(uint8_t* rdram, recomp_context* ctx, int32_t handle) {
    return (GameAddr)recomp::call(rdram, ctx, getRelocatableHeapBlockBase, handle);
}

void report_no_space(const char* loader, uint32_t start, uint32_t end, int32_t slot, uint32_t size) {
    drimzel::log::warning(drimzel::log::game,
                          "[WARN] %s: no heap space for 0x%X bytes (ROM 0x%08X-0x%08X); asset slot %d stays empty",
                          loader, size, start, end, slot);
}

// `reason` says what was met: "is too short for its header", "gives a
// decompressed size of 0x0".
void report_refused(uint32_t start, uint32_t end, int32_t slot, const char* reason) {
    drimzel::log::warning(drimzel::log::game,
                          "[WARN] loadCompressedRomAsset: ROM 0x%08X-0x%08X %s; asset slot %d stays empty", start, end,
                          reason, slot);
}

uint64_t heap_bytes(uint32_t size) { return ((uint64_t)size + 15u) & ~(uint64_t)15u; }

// One bit per slot number: its emptiness has been reported.
std::atomic<uint64_t> reported_empty_slots{0};

} // namespace

// Mended: see the declaration; the game's resolves read the handle and asked
// the heap for its base without a check.
GameAddr drimzel::assets::slot_base(uint8_t* rdram, recomp_context* ctx, int32_t slot) {
    const int16_t handle = recomp::mem_h(rdram, slot_address(slot));
    if (handle >= 0) return block_base(rdram, ctx, handle);
    const uint64_t bit = 1ull << ((uint32_t)slot & 63u);
    if ((reported_empty_slots.fetch_or(bit) & bit) == 0)
        drimzel::log::warning(drimzel::log::game,
                              "[WARN] asset slot %d is empty; what draws from it or is set up from it does nothing "
                              "(reported once)",
                              slot);
    return 0;
}

void drimzel::assets::forget_reported_empty_slots() { reported_empty_slots.store(0); }

// The game does not check the heap's answer; a failed allocation then copies
// the asset over whatever the empty handle's record points at. Here the slot
// is left empty (-1) and the failure reported.
HOST_FUNC(loadRawRomAsset) {
    auto [start, end, slot] = recomp::args<uint32_t, uint32_t, int32_t>(rdram, ctx);
    uint32_t size = end - start;
    int32_t handle = alloc_into_slot(rdram, ctx, slot, size);
    if (handle == no_block) {
        report_no_space("loadRawRomAsset", start, end, slot, size);
        return;
    }
    recomp::call(rdram, ctx, dmaReadRom, start, block_base(rdram, ctx, handle), size);
}

// Altered: checks both allocations (see loadRawRomAsset); the decoder it
// calls is mended against corrupt payloads. Mended: a range too short to hold
// the header, and a header whose decompressed size is 0 or does not fit the
// heap beside the packed bytes, are refused before anything is read into the
// heap or allocated: the slot is left empty and the refusal reported. The
// game allocated what the header said (a zero-length block that its users
// then read as a table).
GAME_FUNC_ALTERED(0x800437F0, loadCompressedRomAsset) {
    auto [start, end, slot] = recomp::args<uint32_t, uint32_t, int32_t>(rdram, ctx);
    if (end < start || end - start < compressed_header::payload) {
        set_slot(rdram, slot, no_block);
        static_assert(compressed_header::payload == 5);
        report_refused(start, end, slot, "is too short for a compressed asset's 5-byte header");
        return;
    }
    recomp::call(rdram, ctx, dmaReadRom, start, header_buffer, header_read_bytes);
    uint32_t decompressed = recomp::get(rdram, header_buffer, compressed_header::decompressed_size);
    if (decompressed == 0 || heap_bytes(decompressed) + heap_bytes(end - start) > drimzel::heap::arena_size) {
        set_slot(rdram, slot, no_block);
        char reason[96];
        std::snprintf(reason, sizeof reason, "gives a decompressed size of 0x%X, %s", decompressed,
                      decompressed == 0 ? "an empty asset" : "more than the heap holds beside its packed bytes");
        report_refused(start, end, slot, reason);
        return;
    }

    int32_t output = alloc_into_slot(rdram, ctx, slot, decompressed);
    if (output == no_block) {
        report_no_space("loadCompressedRomAsset", start, end, slot, decompressed);
        return;
    }
    uint32_t packed = end - start;
    int32_t staging = alloc_into_slot(rdram, ctx, temporary_slot, packed);
    if (staging == no_block) {
        report_no_space("loadCompressedRomAsset", start, end, slot, packed);
        set_slot(rdram, slot, recomp::call(rdram, ctx, freeRelocatableHeapBlock, output));
        return;
    }
    GameAddr staged = block_base(rdram, ctx, staging);
    recomp::call(rdram, ctx, dmaReadRom, start, staged, packed);
    recomp::call(rdram, ctx, decompressHuffmanAssetPayload, recomp::get(rdram, header_buffer, compressed_header::mode),
                 staged + compressed_header::payload, block_base(rdram, ctx, output), (int32_t)decompressed);
    set_slot(rdram, temporary_slot, recomp::call(rdram, ctx, freeRelocatableHeapBlock, staging));
}

HOST_FUNC(initMenuAssetHandles) {
    (void)ctx;
    for (int32_t slot = 0; slot < slot_count; slot++) set_slot(rdram, slot, no_block);
}

HOST_FUNC(releaseMenuAssetHandles) {
    for (int32_t slot = first_menu_slot; slot < slot_count; slot++) {
        int16_t handle = recomp::mem_h(rdram, slot_address(slot));
        if (handle != no_block)
            set_slot(rdram, slot, recomp::call(rdram, ctx, freeRelocatableHeapBlock, (int32_t)handle));
    }
}
