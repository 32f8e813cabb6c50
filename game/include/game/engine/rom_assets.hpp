// ROM assets: the 64 asset slots through which game code finds its loaded
// data, the raw and compressed loaders, and the Huffman/LZ decoder.
#pragma once

#include <cstdint>

#include "recomp.h"

namespace drimzel::assets {

// AssetHandleSlots: 64 s16 heap handles, -1 for an empty slot.
constexpr uint32_t slots = 0x80112130u;
constexpr int32_t slot_count = 64;
constexpr int32_t temporary_slot = 32; // compressed bytes while they are decoded
constexpr int32_t first_menu_slot = 7; // slots from here on are released by the menus
constexpr uint32_t slot_address(int32_t slot) { return slots + 2u * (uint32_t)slot; }

// CompressedAssetHeader, read into a fixed buffer: the payload follows at +5.
constexpr uint32_t header_buffer = 0x80110920u;
namespace compressed_header {
constexpr uint32_t size = 0x00; // u32 decompressed size
constexpr uint32_t mode = 0x04; // u8 0 plain Huffman, else Huffman-coded LZ pairs
constexpr uint32_t payload = 0x05;
} // namespace compressed_header
constexpr uint32_t header_read_bytes = 8;

} // namespace drimzel::assets

namespace drimzel::huffman {

// HuffmanTreeNode array and the node priority queue (heaviest at the head).
constexpr uint32_t nodes = 0x80110928u;
constexpr int32_t node_capacity = 512;
constexpr uint32_t node_size = 12;
constexpr uint32_t node_count = 0x80112128u;   // u32 nodes created so far
constexpr uint32_t queue_head = 0x800D4010u;   // s16, -1 when empty
constexpr uint32_t queue_tail = 0x800D4014u;   // s16, -1 when empty
constexpr uint32_t queue_length = 0x800D4018u; // s16

namespace node {
constexpr uint32_t next = 0x0;   // s16 link towards the tail, -1 for none
constexpr uint32_t prev = 0x2;   // s16 link towards the head, -1 for none
constexpr uint32_t weight = 0x4; // s16
constexpr uint32_t child0 = 0x6; // s16 child on a 0 bit, -1 in a leaf
constexpr uint32_t child1 = 0x8; // s16 child on a 1 bit, -1 in a leaf
constexpr uint32_t symbol = 0xA; // s16 0..255 in a leaf, -1 in an inner node
} // namespace node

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
