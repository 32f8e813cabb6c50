// ROM assets: the 64 asset slots through which game code finds its loaded
// data, the raw and compressed loaders, and the Huffman/LZ decoder.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::assets {

// AssetHandleSlots: 64 s16 heap handles, -1 for an empty slot.
constexpr uint32_t slots = 0x80112130u;
constexpr int32_t slot_count = 64;
constexpr int32_t temporary_slot = 32; // compressed bytes while they are decoded
constexpr int32_t first_menu_slot = 7; // slots from here on are released by the menus
constexpr uint32_t slot_address(int32_t slot) { return slots + 2u * (uint32_t)slot; }

// The base address of the block in asset slot `slot` (0..63), or 0 while the
// slot is empty (-1). The game resolves a slot without looking at it, so an
// empty slot gave base 0 and its user read a table at game address 0; every
// user here does nothing with base 0. An empty slot is reported once (one
// line per slot number, however often it is asked for).
recomp::GameAddr slot_base(uint8_t* rdram, recomp_context* ctx, int32_t slot);
// Forgets which empty slots were reported, so that the next meeting of each
// is reported again (a new game image in the same process).
void forget_reported_empty_slots();

// CompressedAssetHeader, read into a fixed buffer: the payload follows at +5.
constexpr uint32_t header_buffer = 0x80110920u;
struct compressed_header : recomp::Record<5> {
    static constexpr auto decompressed_size = field<uint32_t>(0x00);
    static constexpr auto mode = field<uint8_t>(0x04); // 0 plain Huffman, else Huffman-coded LZ pairs
    static constexpr uint32_t payload = size;          // the payload follows the header
};
constexpr uint32_t header_read_bytes = 8;

} // namespace drimzel::assets

namespace drimzel::huffman {

// HuffmanTreeNode: 12 bytes.
struct node : recomp::Record<12> {
    static constexpr auto next = field<int16_t>(0x0); // link towards the tail, -1 for none
    static constexpr auto prev = field<int16_t>(0x2); // link towards the head, -1 for none
    static constexpr auto weight = field<int16_t>(0x4);
    static constexpr auto child0 = field<int16_t>(0x6); // child on a 0 bit, -1 in a leaf
    static constexpr auto child1 = field<int16_t>(0x8); // child on a 1 bit, -1 in a leaf
    static constexpr auto symbol = field<int16_t>(0xA); // 0..255 in a leaf, -1 in an inner node
};

// The HuffmanTreeNode array and the node priority queue (heaviest at the head).
constexpr uint32_t nodes = 0x80110928u;
constexpr int32_t node_capacity = 512;
constexpr uint32_t node_size = node::size;
constexpr recomp::Global<uint32_t> node_count{0x80112128u};  // u32 nodes created so far
constexpr recomp::Global<int16_t> queue_head{0x800D4010u};   // s16, -1 when empty
constexpr recomp::Global<int16_t> queue_tail{0x800D4014u};   // s16, -1 when empty
constexpr recomp::Global<int16_t> queue_length{0x800D4018u}; // s16

constexpr uint32_t node_address(int32_t index) { return nodes + node_size * (uint32_t)index; }

} // namespace drimzel::huffman

extern "C" {
void loadRawRomAsset(uint8_t* rdram, recomp_context* ctx);
void loadCompressedRomAsset(uint8_t* rdram, recomp_context* ctx);
void decompressHuffmanAssetPayload(uint8_t* rdram, recomp_context* ctx);
void insertHuffmanQueueNode(uint8_t* rdram, recomp_context* ctx);
void removeHuffmanQueueNode(uint8_t* rdram, recomp_context* ctx);
void initMenuAssetHandles(uint8_t* rdram, recomp_context* ctx);
void releaseMenuAssetHandles(uint8_t* rdram, recomp_context* ctx);
}
