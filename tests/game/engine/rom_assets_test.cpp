// ROM assets: the loaders over a synthetic ROM, the Huffman/LZ decoder on
// payloads made by the test encoder, the decoder's guards against
// corrupt payloads, the asset slots and the chunked ROM copy.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "game/engine/dma.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "recomp/rom.hpp"
#include "testkit/asset_encoder.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace drimzel;
using testkit::GameAddr;
using Bytes = std::vector<uint8_t>;

// Text-like data: words from a small vocabulary, so sizes of codes differ
// and matches repeat.
Bytes sample_text(size_t n) {
    const char* words[] = {"snow ", "board ", "race ", "jump ", "trick ", "the ", "a ", "course ", "\n"};
    Bytes out;
    uint32_t x = 12345;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % 9];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    out.resize(n);
    return out;
}

// Every byte value, unevenly often: 256 leaves and weights past 16 bits.
Bytes every_byte(size_t n) {
    Bytes out;
    uint32_t x = 99;
    for (size_t i = 0; i < n; i++) {
        x = x * 1664525u + 1013904223u;
        out.push_back(i < 256 ? (uint8_t)i : (uint8_t)((x >> 24) & (x >> 16)));
    }
    return out;
}

// Every byte value about equally often: a full 511-node tree whose root
// weight no longer fits 16 signed bits.
Bytes even_bytes(size_t n) {
    Bytes out;
    uint32_t x = 7;
    for (size_t i = 0; i < n; i++) {
        x = x * 1664525u + 1013904223u;
        out.push_back(i < 256 ? (uint8_t)i : (uint8_t)(x >> 24));
    }
    return out;
}

class AssetTest : public testkit::GameTest {
protected:
    static constexpr uint32_t rom_size = 0x40000;
    static constexpr uint32_t rom_dma_messages = 0x80124000u;

    void SetUp() override {
        rom.assign(rom_size, 0);
        for (uint32_t i = 0; i < rom_size; i++) rom[i] = (uint8_t)(i * 7 + (i >> 8));
        // The ROM DMA queue, as the game's start-up creates it.
        kelvarn::discard_external_messages();
        kelvarn::osCreateMesgQueue(rdram.get(), (int32_t)drimzel::dma::rom_dma_queue, (int32_t)rom_dma_messages, 1);
        call(initRelocatableHeap);
        call(initMenuAssetHandles);
    }
    void place(uint32_t offset, const Bytes& data) {
        ASSERT_LE(offset + data.size(), rom.size());
        std::copy(data.begin(), data.end(), rom.begin() + offset);
    }
    void install_rom() { recomp::set_rom_contents(Bytes(rom)); }
    int16_t slot(int s) const { return rdram.s16(assets::slot_address(s)); }
    GameAddr base(int handle) { return (GameAddr)call(getRelocatableHeapBlockBase, handle); }
    uint32_t block_size(int handle) const {
        return rdram.r32(heap::record_address((uint32_t)handle), heap::block::bytes);
    }
    int live_blocks() const { return rdram.r16(heap::taken); }

    Bytes rom;
};

// ---- Loaders over a synthetic ROM ----

TEST_F(AssetTest, CompressedAssetsRoundTrip) {
    struct Case {
        std::string name;
        Bytes data;
        bool lz;
    };
    const std::vector<Case> cases = {
        {"plain Huffman, text", sample_text(20000), false},
        {"plain Huffman, every byte", every_byte(6000), false},
        {"plain Huffman, even weights", even_bytes(8000), false},
        {"LZ pairs, text", sample_text(20000), true},
        {"LZ pairs, every byte", every_byte(6000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Bytes packed = encoder::compress(c.data, c.lz);
        const uint32_t start = 0x1003; // odd: the copy works byte by byte
        place(start, packed);
        install_rom();
        call(loadCompressedRomAsset, start, start + (uint32_t)packed.size(), 9);
        expect_stack_balanced();

        int handle = slot(9);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(base(handle), heap::arena_start); // output first, staging above it
        EXPECT_EQ(block_size(handle), (c.data.size() + 15) & ~15u);
        EXPECT_TRUE(rdram.read_bytes(base(handle), c.data.size()) == c.data);
        EXPECT_EQ(slot(assets::temporary_slot), -1);
        EXPECT_EQ(live_blocks(), 1);
        EXPECT_EQ(rdram.r32(heap::next_free), heap::arena_start + block_size(handle));
        EXPECT_EQ(rdram.r32(assets::header_buffer), c.data.size());
        EXPECT_EQ(rdram.r8(assets::header_buffer + 4), c.lz ? 1 : 0);
    }
}

TEST_F(AssetTest, RawAssetIsCopiedIntoItsSlot) {
    install_rom();
    call(loadRawRomAsset, 0x2001u, 0x2001u + 0x4321u, 12);
    int handle = slot(12);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(block_size(handle), 0x4330u);
    Bytes expect(rom.begin() + 0x2001, rom.begin() + 0x2001 + 0x4321);
    EXPECT_TRUE(rdram.read_bytes(base(handle), expect.size()) == expect);
    expect_stack_balanced();
}

// A failed allocation leaves the slot empty and the heap as it was.
TEST_F(AssetTest, LoadersLeaveTheSlotEmptyWithoutHeapSpace) {
    Bytes small = encoder::compress(sample_text(100), false);
    place(0x100, small);
    // A header claiming more than the arena holds.
    place(0x800, encoder::asset(0, heap::arena_size + 1, Bytes(small.begin() + 5, small.end())));
    install_rom();
    struct Case {
        std::string name;
        recomp_func_t loader;
        uint32_t start, end;
        uint32_t taken; // bytes of the heap in use before the load
    };
    // A block that leaves room for the decompressed bytes but not for the
    // packed ones beside them.
    const uint32_t taken = heap::arena_size - 0x80;
    const std::vector<Case> cases = {
        {"raw larger than the arena", loadRawRomAsset, 0, heap::arena_size + 16, 0},
        {"raw range ending before it starts", loadRawRomAsset, 0x200, 0x100, 0},
        {"no room for the packed bytes", loadCompressedRomAsset, 0x100, 0x100 + (uint32_t)small.size(), taken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call(initRelocatableHeap);
        if (c.taken != 0) {
            ASSERT_GE(call(allocRelocatableHeapBlock, c.taken), 0);
        }
        const int blocks = live_blocks();
        rdram.w16(assets::slot_address(20), 0x1234);
        drimzel::log::Capture logged;
        call(c.loader, c.start, c.end, 20);
        std::string err = logged.text();
        EXPECT_EQ(slot(20), -1);
        EXPECT_EQ(slot(assets::temporary_slot), -1);
        EXPECT_EQ(live_blocks(), blocks);
        EXPECT_NE(err.find("no heap space"), std::string::npos) << err;
        expect_stack_balanced();
    }
}

// Mended: a compressed asset whose header the heap or its range cannot
// hold is refused before anything is allocated, read into the heap or
// decoded; its slot is left empty with one line naming what was met.
TEST_F(AssetTest, CompressedHeadersTheHeapCannotHoldAreRefused) {
    Bytes small = encoder::compress(sample_text(100), false);
    const Bytes payload(small.begin() + 5, small.end());
    struct Case {
        std::string name;
        uint32_t decompressed; // the header's size; the range is 0x800 and the payload's length
        uint32_t start, end;   // else this range
        std::string said;
    };
    const std::vector<Case> cases = {
        {"a size of 0", 0, 0, 0, "gives a decompressed size of 0x0, an empty asset"},
        {"a size that wraps when rounded up", 0xFFFFFFF8u, 0, 0,
         "gives a decompressed size of 0xFFFFFFF8, more than the heap holds"},
        {"a size past the arena", heap::arena_size + 1, 0, 0, "gives a decompressed size of 0x1C0001, more than"},
        {"a size the arena holds without the packed bytes", heap::arena_size - 16, 0, 0,
         "more than the heap holds beside its packed bytes"},
        {"an empty range (the ROM header read as an asset's)", 100, 0, 0x0, "is too short for"},
        {"a range of four bytes", 100, 0x800, 0x804, "ROM 0x00000800-0x00000804 is too short for"},
        {"a range ending before it starts", 100, 0x900, 0x800, "is too short for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        place(0x800, encoder::asset(0, c.decompressed, payload));
        install_rom();
        call(initRelocatableHeap);
        const uint32_t next_free = rdram.r32(heap::next_free);
        rdram.w32(huffman::node_count.address(), 0xABCD);
        rdram.w16(assets::slot_address(20), 0x1234);
        drimzel::log::Capture logged;
        const bool own_range = c.start != 0 || c.end != 0 || c.name.find("empty range") != std::string::npos;
        const uint32_t start = own_range ? c.start : 0x800;
        const uint32_t end = own_range ? c.end : 0x800 + 5 + (uint32_t)payload.size();
        call(loadCompressedRomAsset, start, end, 20);
        EXPECT_EQ(slot(20), -1);
        EXPECT_EQ(slot(assets::temporary_slot), -1);
        EXPECT_EQ(live_blocks(), 0);
        EXPECT_EQ(rdram.r32(heap::next_free), next_free);
        EXPECT_EQ(rdram.r32(huffman::node_count), 0xABCDu); // nothing decoded
        ASSERT_EQ(logged.lines().size(), 1u) << logged.text();
        EXPECT_TRUE(logged.contains(c.said)) << logged.text();
        EXPECT_TRUE(logged.contains("asset slot 20 stays empty")) << logged.text();
        expect_stack_balanced();
    }
    // The same payload with its true size loads.
    place(0x800, small);
    install_rom();
    call(initRelocatableHeap);
    call(loadCompressedRomAsset, 0x800u, 0x800u + (uint32_t)small.size(), 20);
    ASSERT_GE(slot(20), 0);
    EXPECT_EQ(rdram.read_bytes(base(slot(20)), 100), sample_text(100));
}

TEST_F(AssetTest, ReleaseKeepsTheLongLivedSlots) {
    for (int s = 0; s < assets::slot_count; s++) EXPECT_EQ(slot(s), -1);
    install_rom();
    const std::vector<int> used = {0, 3, 6, 7, 8, 31, 63};
    for (int s : used) call(loadRawRomAsset, 0u, 0x40u, s);
    std::map<int, int16_t> before;
    for (int s : used) before[s] = slot(s);
    call(releaseMenuAssetHandles);
    for (int s = 0; s < assets::slot_count; s++) {
        if (s < assets::first_menu_slot) EXPECT_EQ(slot(s), before.count(s) ? before[s] : -1) << s;
        else EXPECT_EQ(slot(s), -1) << s;
    }
    EXPECT_EQ(live_blocks(), 3);
}

// ---- The decoder on hand-made payloads ----

class DecoderTest : public AssetTest {
protected:
    static constexpr GameAddr payload_at = 0x80400000u;
    static constexpr GameAddr output_at = 0x80500000u;
    static constexpr uint8_t untouched = 0xEE;

    // Decodes and returns size + 16 bytes of output (the output area is
    // pre-filled with `untouched`); the warning text goes to `warning`.
    Bytes decode(uint8_t mode, const Bytes& payload, int32_t size, GameAddr at = payload_at) {
        rdram.bytes(at, payload);
        uint32_t shown = (uint32_t)std::max(size, 0) + 16;
        for (uint32_t i = 0; i < shown; i++) rdram.w8(output_at + i, untouched);
        drimzel::log::Capture logged;
        call(decompressHuffmanAssetPayload, mode, at, output_at, size);
        warning = logged.text();
        expect_stack_balanced();
        return rdram.read_bytes(output_at, shown);
    }
    static Bytes with_tail(Bytes data, size_t tail = 16) {
        data.insert(data.end(), tail, untouched);
        return data;
    }
    static Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

    std::string warning;
};

TEST_F(DecoderTest, TableAndTreeCases) {
    struct Case {
        std::string name;
        Bytes payload;
        int32_t size;
        std::string expect;
    };
    const std::vector<Case> cases = {
        // One leaf: the root is the leaf and no bit is read.
        {"single symbol", {'A', 'A', 7, 0}, 5, "AAAAA"},
        // Equal weights: B (inserted later) is taken first and gets the 1 bit.
        {"equal frequencies", {'A', 'B', 1, 1, 0, 0b01100000}, 3, "ABB"},
        // first 0x50 > last 0x42: no frequency bytes, the next byte starts a run.
        {"run with last below first", {'A', 'A', 1, 0x50, 0x42, 'B', 'B', 1, 0, 0b01100000}, 3, "ABB"},
        // A and B weigh 0 and still get codes: C = 0, A = 10, B = 11.
        {"zero frequencies", {'A', 'C', 0, 0, 5, 0, 0b10110000}, 3, "ABC"},
        // The first run alone may start at symbol 0.
        {"symbol zero", {0, 1, 1, 1, 0, 0b10100000}, 4, std::string("\x01\x00\x01\x00", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(decode(0, c.payload, c.size) == with_tail(text(c.expect)));
        EXPECT_TRUE(warning.empty()) << warning;
    }
    // The tree of the last case in the node array: leaves 0, 1, root 2 with
    // the first-removed (later) leaf on the 1 bit.
    EXPECT_EQ(rdram.r32(huffman::node_count), 3u);
    EXPECT_EQ(rdram.s16(huffman::node_address(2), huffman::node::child0), 0);
    EXPECT_EQ(rdram.s16(huffman::node_address(2), huffman::node::child1), 1);
    EXPECT_EQ(rdram.s16(huffman::node_address(2), huffman::node::symbol), -1);
    EXPECT_EQ(rdram.s16(huffman::node_address(2), huffman::node::weight), 2);
}

TEST_F(DecoderTest, LzPairs) {
    std::vector<int> far_back;
    Bytes far_expect;
    for (int i = 0; i < 0x300; i++) {
        far_back.push_back(0);
        far_back.push_back(i == 0 ? 'Q' : 'a' + i % 7);
        far_expect.push_back(i == 0 ? 'Q' : (uint8_t)('a' + i % 7));
    }
    far_back.insert(far_back.end(), {0x13, 0x00});
    far_expect.push_back('Q');
    struct Case {
        std::string name;
        std::vector<int> symbols;
        Bytes expect;
    };
    const std::vector<Case> cases = {
        {"repeat the previous byte once", {0, 'x', 0x10, 1}, text("xx")},
        {"previous byte 15 times", {0, 'y', 0xF0, 1}, text(std::string(16, 'y'))},
        {"overlapping copy repeats a pattern",
         {0, 'a', 0, 'b', 0x50, 2},
         text("ababab"
              "a")},
        {"length 0 copies nothing", {0, 'p', 0x05, 0x01, 0, 'q'}, text("pq")},
        {"one byte from 0x300 back", far_back, far_expect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out = decode(1, encoder::payload(c.symbols), (int32_t)c.expect.size());
        EXPECT_TRUE(out == with_tail(c.expect));
        EXPECT_TRUE(warning.empty()) << warning;
    }
}

// Mended: payloads changed by a patch never make the decoder write past its
// output or its node array, and it always ends; a corrupt payload leaves the
// rest of the output zeroed and is reported.
TEST_F(DecoderTest, CorruptPayloadsAreContained) {
    auto repeated_runs = [] {
        std::vector<encoder::Run> runs(2, encoder::Run{1, 255, Bytes(255, 1)});
        return encoder::table_bytes(runs);
    };
    struct Case {
        std::string name;
        uint8_t mode;
        Bytes payload;
        int32_t size;
        Bytes expect; // the decoded bytes before the zero fill
        bool corrupt;
    };
    const std::vector<Case> cases = {
        {"match before the start", 1, encoder::payload({0x11, 0x05, 0, 'a'}), 4, {}, true},
        {"match at distance 0", 1, encoder::payload({0, 'a', 0x10, 0x00}), 4, text("a"), true},
        {"match past the end is cut", 1, encoder::payload({0, 'a', 0xF0, 1}), 4, text("aaaa"), false},
        {"more leaves than the node array holds", 0, repeated_runs(), 8, {}, true},
        {"no leaves", 0, {0x05, 0x01, 0}, 8, {}, true},
        {"LZ pairs that never advance", 1, {0x05, 0x05, 1, 0}, 8, {}, true},
        {"size 0 writes nothing", 0, {'A', 'A', 1, 0}, 0, {}, false},
        {"negative size writes nothing", 1, {0, 0, 1, 0}, -5, {}, false},
    };
    rdram.w32(assets::slots, 0x13572468); // just past the node array's count word
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out = decode(c.mode, c.payload, c.size);
        Bytes expect = c.expect;
        if (c.corrupt) expect.resize((size_t)c.size, 0);
        EXPECT_TRUE(out == with_tail(expect));
        EXPECT_EQ(!warning.empty(), c.corrupt) << warning;
        EXPECT_LE(rdram.r32(huffman::node_count), (uint32_t)huffman::node_capacity);
        EXPECT_EQ(rdram.r32(assets::slots), 0x13572468u);
    }
}

// A bit stream that runs on to the end of the console's memory stops there.
TEST_F(DecoderTest, StreamStopsAtTheEndOfMemory) {
    Bytes payload = {'A', 'B', 1, 1, 0, 0x55, 0x55};
    GameAddr at = 0x80800000u - (uint32_t)payload.size();
    Bytes out = decode(0, payload, 1000, at);
    Bytes expect = text("ABABABABABABABAB");
    expect.resize(1000, 0);
    EXPECT_TRUE(out == with_tail(expect));
    EXPECT_NE(warning.find("past the end of memory"), std::string::npos) << warning;
}

// ---- The chunked ROM copy ----

TEST_F(AssetTest, DmaReadRomCopiesAcrossChunks) {
    install_rom();
    struct Case {
        std::string name;
        uint32_t cartridge, rom_offset;
        GameAddr to;
        uint32_t count;
    };
    const std::vector<Case> cases = {
        {"20000 bytes, odd addresses", 0x10001001u, 0x1001, 0x80200003u, 20000},
        {"exactly two chunks", 0x10000000u, 0, 0x80300000u, 2 * dma::chunk_bytes},
        {"cartridge address in KSEG1", 0xB0003000u, 0x3000, 0x80210001u, 5},
        {"nothing", 0x10000000u, 0, 0x80220000u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t i = 0; i < c.count + 2; i++) rdram.w8(c.to - 1 + i, 0xEE);
        call(dmaReadRom, c.cartridge, c.to, c.count);
        expect_stack_balanced();
        Bytes expect(rom.begin() + c.rom_offset, rom.begin() + c.rom_offset + c.count);
        EXPECT_TRUE(rdram.read_bytes(c.to, c.count) == expect);
        EXPECT_EQ(rdram.r8(c.to - 1), 0xEE);
        EXPECT_EQ(rdram.r8(c.to + c.count), 0xEE);
    }
}

} // namespace
