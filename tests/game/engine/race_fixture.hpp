// A synthetic 8 MiB ROM behind the game's ROM DMA, the relocatable heap and
// the asset slots: the base of the race asset and scene model tests.
#pragma once

#include <cstdint>
#include <vector>

#include "game/engine/dma.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "recomp/rom.hpp"
#include "testkit/asset_encoder.hpp"
#include "testkit/game_test.hpp"

namespace racefix {

using testkit::GameAddr;
using Bytes = std::vector<uint8_t>;

// Bytes that tell apart every range they come from and give the LZ coder
// both repeats and fresh bytes.
inline Bytes tagged(uint32_t tag, size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; i++) out[i] = (uint8_t)((i % 16 < 4) ? tag >> (8 * (i % 4)) : (i * 13 + (i >> 5)));
    return out;
}

class RomTest : public testkit::GameTest {
protected:
    static constexpr uint32_t rom_size = 8u << 20;
    static constexpr uint32_t rom_dma_messages = 0x80124000u;

    void SetUp() override {
        if (rom.empty()) {
            rom.assign(rom_size, 0);
            for (uint32_t i = 0; i < rom_size; i++) rom[i] = (uint8_t)(i * 7 + (i >> 9));
        }
        kelvarn::discard_external_messages();
        kelvarn::osCreateMesgQueue(rdram.get(), (int32_t)drimzel::dma::rom_dma_queue, (int32_t)rom_dma_messages, 1);
        call(initRelocatableHeap);
        call(initMenuAssetHandles);
    }

    // A compressed asset at start that decompresses to content.
    void place_compressed(uint32_t start, uint32_t end, const Bytes& content) {
        Bytes packed = encoder::compress(content, true);
        ASSERT_LE(start + packed.size(), end) << std::hex << start;
        std::copy(packed.begin(), packed.end(), rom.begin() + start);
    }
    void install_rom() { recomp::set_rom_contents(Bytes(rom)); }

    int16_t slot(int s) const { return rdram.s16(drimzel::assets::slot_address(s)); }
    GameAddr slot_base(int s) { return (GameAddr)call(getRelocatableHeapBlockBase, (int32_t)slot(s)); }
    Bytes slot_bytes(int s, size_t n) { return rdram.read_bytes(slot_base(s), n); }
    uint8_t slot_state(int s) const {
        return rdram.r8(drimzel::heap::record_address((uint32_t)slot(s)), drimzel::heap::block::state);
    }
    Bytes rom_bytes(uint32_t start, uint32_t end) const { return Bytes(rom.begin() + start, rom.begin() + end); }

    Bytes rom;
};

} // namespace racefix
