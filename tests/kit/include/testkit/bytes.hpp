// Readers of little- and big-endian values in host byte buffers (files,
// images, archives), writers of big-endian ones, and printing of RGBA pixels in failure messages.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

constexpr uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
constexpr uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
constexpr uint16_t be16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
constexpr uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline void put_be16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = (uint8_t)(v >> 8);
    b[at + 1] = (uint8_t)v;
}
inline void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put_be16(b, at, (uint16_t)(v >> 16));
    put_be16(b, at + 2, (uint16_t)v);
}

// An RGBA8 pixel as "(r, g, b, a)".
inline std::string show_pixel(const std::array<uint8_t, 4>& p) {
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " +
           std::to_string(p[3]) + ")";
}

} // namespace testkit
