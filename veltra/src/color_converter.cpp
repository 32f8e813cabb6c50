/*
 * Converts between float colours in 0 to 1 and packed RGBA16 or RGBA32 words, and expands a packed
 * 16-bit depth to a float.
 */
#include "veltra/color_converter.hpp"

#include <algorithm>
#include <cmath>

namespace Veltra {

// Clamps before rounding, so out-of-range input cannot wrap. The factor just under 2 adds one only
// when the fraction exceeds a half: 0.5 gives 127.5 and so 127.
uint8_t ColorConverter::toByte(float v) {
    const float x = std::clamp(v * 255.0f, 0.0f, 255.0f);
    const float whole = std::trunc(x);
    return static_cast<uint8_t>(whole + std::trunc((x - whole) * 1.9999999f));
}

uint16_t ColorConverter::RGBA16::toRGBA(const math::float4& color) {
    const uint32_t r = toByte(color.x) >> 3, g = toByte(color.y) >> 3, b = toByte(color.z) >> 3;
    const uint32_t a = toByte(color.w) != 0 ? 1 : 0;
    return static_cast<uint16_t>((r << 11) | (g << 6) | (b << 1) | a);
}

namespace {

float expand5(uint32_t c) { return float((c << 3) | (c >> 2)) / 255.0f; }

} // namespace

math::float4 ColorConverter::RGBA16::toRGBAF(uint16_t value) {
    return {expand5(value >> 11), expand5((value >> 6) & 31), expand5((value >> 1) & 31), (value & 1) ? 1.0f : 0.0f};
}

uint32_t ColorConverter::RGBA32::toRGBA(const math::float4& color) {
    return (uint32_t(toByte(color.x)) << 24) | (uint32_t(toByte(color.y)) << 16) | (uint32_t(toByte(color.z)) << 8) |
           uint32_t(toByte(color.w));
}

math::float4 ColorConverter::RGBA32::toRGBAF(uint32_t value) {
    return {float(value >> 24) / 255.0f, float((value >> 16) & 255) / 255.0f, float((value >> 8) & 255) / 255.0f,
            float(value & 255) / 255.0f};
}

// The exponent sets base and step: at 0 the mantissa counts in steps of 64 from 0, at 6 and 7 in
// steps of 1, and 0xFFFF reaches 262143, or 1.0.
float ColorConverter::D16::toF(uint16_t value) {
    const uint32_t e = value >> 13;
    const uint32_t m = (value >> 2) & 0x7FF;
    const uint32_t shift = e < 7 ? 6 - e : 0;
    const uint32_t depth = (m << shift) + 0x40000 - (0x40000 >> e);
    return float(depth) / 262143.0f;
}

} // namespace Veltra
