// The N64's pixel codes as the fixed and raster programs read and write
// them: RGBA16 (5551), the 16-bit depth code over the 18-bit depth value,
// the two dither matrices and the per-pixel random number (a 16-cycle TEA
// mix). Shared by every program that converts between RDRAM and targets.
#ifndef N64_PIXELS_HLSLI
#define N64_PIXELS_HLSLI

// A 5-bit channel to a float through its 8-bit expansion.
float expand5(uint c) { return float((c << 3) | (c >> 2)) / 255.0; }

float4 decodeRGBA16(uint v) {
    return float4(expand5((v >> 11) & 31), expand5((v >> 6) & 31), expand5((v >> 1) & 31), float(v & 1));
}

// 8-bit channel value of c, rounded half to even.
uint quantize8(float c) { return uint(round(clamp(c * 255.0, 0.0, 255.0))); }

// The coverage bit held in a target's alpha: bit 2 of the alpha's fixed
// point value (scaled by 65535 with HDR, 255 without) modulo 8.
uint coverageBit(float alpha, bool usesHDR) {
    const float scale = usesHDR ? 65535.0 : 255.0;
    return ((uint(round(alpha * scale)) & 7) >> 2) & 1;
}

// RGBA16 with each channel's 8-bit value raised by dither and saturated
// before dropping the low three bits.
uint encodeRGBA16(float4 c, uint dither, bool usesHDR) {
    const uint r = min(quantize8(c.r) + dither, 255u) >> 3;
    const uint g = min(quantize8(c.g) + dither, 255u) >> 3;
    const uint b = min(quantize8(c.b) + dither, 255u) >> 3;
    return (r << 11) | (g << 6) | (b << 1) | coverageBit(c.a, usesHDR);
}

// Depth d in [0, 1] as the 16-bit code: exponent = leading ones of the
// 18-bit z (at most 7), 11 bits of mantissa, delta-z 0.
uint encodeDepth(float d) {
    const uint z = uint(round(saturate(d) * 262143.0));
    const uint zeros = ~z & 0x3FFFF;
    const uint e = zeros == 0 ? 7 : min(17 - uint(firstbithigh(zeros)), 7u);
    const uint m = (z >> (6 - min(e, 6u))) & 0x7FF;
    return (e << 13) | (m << 2);
}

float decodeDepth(uint v) {
    const uint e = (v >> 13) & 7;
    const uint m = (v >> 2) & 0x7FF;
    const uint z = (m << (6 - min(e, 6u))) + (0x40000 - (0x40000 >> e));
    return float(z) / 262143.0;
}

uint swap16(uint v) { return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }

uint swap32(uint v) { return (v << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24); }

// Big-endian RAM element of pixel size siz (1: 8, 2: 16, 3: 32 bits) as read
// on the host, and back.
uint swapBySiz(uint v, uint siz) { return siz == 2 ? swap16(v) : (siz == 3 ? swap32(v) : v); }

// The TEA key words of every per-pixel random number of the renderer.
static const uint teaKey0 = 0xA341316C;
static const uint teaKey1 = 0xC8013EA4;
static const uint teaKey2 = 0xAD90777D;
static const uint teaKey3 = 0x7E95761E;

// Sixteen TEA cycles over (v0, v1), each updating both words; the result is
// the first word.
uint teaMix(uint v0, uint v1) {
    uint sum = 0;
    [unroll] for (uint i = 0; i < 16; i++) {
        sum += 0x9E3779B9;
        v0 += ((v1 << 4) + teaKey0) ^ (v1 + sum) ^ ((v1 >> 5) + teaKey1);
        v1 += ((v0 << 4) + teaKey2) ^ (v0 + sum) ^ ((v0 >> 5) + teaKey3);
    }
    return v0;
}

static const uint magicSquareDither[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
static const uint bayerDither[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};

// Dither value of pixel p by pattern: 0 magic square, 1 Bayer, 2 the low
// three bits of the random number of (seed, index), others 0.
uint ditherValue(uint pattern, uint2 p, uint seed, uint index) {
    const uint cell = (p.y & 3) * 4 + (p.x & 3);
    if (pattern == 0) return magicSquareDither[cell];
    if (pattern == 1) return bayerDither[cell];
    if (pattern == 2) return teaMix(seed, index) & 7;
    return 0;
}

#endif
