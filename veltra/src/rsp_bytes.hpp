// Fields of the console's records (vertices, lights, viewports) where RDRAM
// and the RSP keep them: every 32-bit word in host order, so big-endian byte
// k of a word-aligned record is host byte k ^ 3 and halfword k is at k ^ 2.
#pragma once

#include <cstdint>
#include <cstring>

namespace Veltra::rsp_bytes {

inline uint8_t u8(const uint8_t* record, uint32_t k) { return record[k ^ 3]; }
inline int8_t s8(const uint8_t* record, uint32_t k) { return int8_t(record[k ^ 3]); }
inline int16_t s16(const uint8_t* record, uint32_t k) {
    int16_t value;
    std::memcpy(&value, record + (k ^ 2), sizeof(value));
    return value;
}
inline uint16_t u16(const uint8_t* record, uint32_t k) { return uint16_t(s16(record, k)); }
inline uint32_t u32(const uint8_t* record, uint32_t k) {
    uint32_t value;
    std::memcpy(&value, record + k, sizeof(value));
    return value;
}
inline void putU8(uint8_t* record, uint32_t k, uint8_t value) { record[k ^ 3] = value; }
inline void putWord(uint8_t* record, uint32_t k, uint32_t value) { std::memcpy(record + k, &value, sizeof(value)); }

// Geometry-mode bits the vertex and triangle operations read; the same in
// every family.
constexpr uint32_t FogBit = 0x00010000;
constexpr uint32_t LightingBit = 0x00020000;
constexpr uint32_t TextureGenBit = 0x00040000;
constexpr uint32_t TextureGenLinearBit = 0x00080000;
constexpr uint32_t PointLightingBit = 0x00400000;

} // namespace Veltra::rsp_bytes
