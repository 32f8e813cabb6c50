// Readers of little- and big-endian values in host byte buffers (files,
// images, archives), and printing of RGBA pixels in failure messages.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace testkit {

constexpr uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
constexpr uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
constexpr uint16_t be16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
constexpr uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// An RGBA8 pixel as "(r, g, b, a)".
inline std::string show_pixel(const std::array<uint8_t, 4>& p) {
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " +
           std::to_string(p[3]) + ")";
}

} // namespace testkit
