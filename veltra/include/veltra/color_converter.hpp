#pragma once

// Pixel conversions between the console's framebuffer formats and float
// colour. A float channel v becomes an 8-bit one as x = clamp(v x 255, 0,
// 255), trunc(x) + trunc(frac(x) x 1.9999999): to nearest, an exact half
// rounding down.

#include <cstdint>

#include "veltra/math_types.hpp"

namespace Veltra {

struct ColorConverter {
    static uint8_t toByte(float v);

    // Five bits each of red, green and blue from the top, the coverage bit
    // last.
    struct RGBA16 {
        static uint16_t toRGBA(const math::float4& color);
        static math::float4 toRGBAF(uint16_t value);
    };

    // Red in the top byte, alpha in the bottom one.
    struct RGBA32 {
        static uint32_t toRGBA(const math::float4& color);
        static math::float4 toRGBAF(uint32_t value);
    };

    // The 16-bit depth code: exponent in bits 15-13, mantissa in 12-2 (the
    // two delta-z bits are not read), over the 18-bit depth range.
    struct D16 {
        static float toF(uint16_t value);
    };
};

} // namespace Veltra
