// TMEM texel decoding, shared by the TMEM decoding pass and the raster
// programs' TMEM road. TMEM is 4096 bytes: texels in the lower half, rows
// `stride` bytes apart, the two 4-byte halves of every 8-byte word swapped
// on odd rows, 32-bit RGBA split over both halves (red and green below,
// blue and alpha 2048 bytes higher), palettes of 16-bit entries one per
// 8 bytes from byte 2048.
//
// The including file defines, before the include,
//     uint loadTMEMByte(uint slot, uint position)
// answering byte `position` (0..4095) of the TMEM of `slot`.
//
// Decoded channels come out as c * (1 / 255) for an 8-bit value c, so an
// 8-bit unorm target stores c exactly.

// Byte j of the texels from `address`, on an odd row or not. A stride of 0
// reads every row as row 0.
uint tmemTexelByte(uint slot, uint address, uint stride, bool oddRow, uint j, uint addressMask, uint halfOffset) {
    uint position = address + j;
    if (oddRow) {
        const uint rowStart = (j / stride) * stride;
        const uint column = j - rowStart;
        position = address + rowStart + (((column >> 2) ^ 1u) << 2) + (j & 3u);
    }
    return loadTMEMByte(slot, ((position & addressMask) | halfOffset) & 0xFFFu);
}

uint4 tmemRGBA16(uint v) {
    const uint3 c = uint3(v >> 11, v >> 6, v >> 1) & 31u;
    return uint4((c << 3) | (c >> 2), (v & 1u) != 0 ? 255u : 0u);
}

uint4 tmemIA16(uint v) {
    const uint i = (v >> 8) & 255u;
    return uint4(i, i, i, v & 255u);
}

// The texel at `texel` as four 8-bit channels. fmt 0 RGBA, 1 YUV, 2 CI,
// 3 IA, 4 I; siz 0 to 3 for 4, 8, 16 and 32 bits; tlut 0, 0x8000 (RGBA16
// palette) or 0xC000 (IA16 palette), any other value making the texel a
// palette index as well.
uint4 decodeTMEMTexelBytes(uint slot, uint2 texel, uint fmt, uint siz, uint address, uint stride, uint tlut,
                           uint palette) {
    const uint x = texel.x;
    const uint y = texel.y;
    const bool rgba32 = fmt == 0 && siz == 3;
    const uint sizeShift = rgba32 ? 2u : siz;
    const uint addressMask = (rgba32 || tlut != 0) ? 0x7FFu : 0xFFFu;
    const bool oddRow = (y & 1u) != 0 && stride != 0;
    const uint k = y * stride + ((x << sizeShift) >> 1);
    const uint b0 = tmemTexelByte(slot, address, stride, oddRow, k, addressMask, 0);
    const uint b1 = tmemTexelByte(slot, address, stride, oddRow, k + 1, addressMask, 0);
    const uint n = (x & 1u) != 0 ? (b0 & 15u) : (b0 >> 4);
    if (tlut != 0) {
        const uint entry = (siz == 0) ? (2048 + palette * 128 + n * 8) : (2048 + b0 * 8);
        const uint v = (loadTMEMByte(slot, entry & 0xFFFu) << 8) | loadTMEMByte(slot, (entry + 1) & 0xFFFu);
        if (tlut == 0x8000) {
            return tmemRGBA16(v);
        } else if (tlut == 0xC000) {
            return tmemIA16(v);
        }
        return uint4(0, 0, 0, 255);
    }

    const uint k2 = rgba32 ? k : k + 2;
    const uint secondHalf = rgba32 ? 2048u : 0u;
    const uint b2 = tmemTexelByte(slot, address, stride, oddRow, k2, addressMask, secondHalf);
    const uint b3 = tmemTexelByte(slot, address, stride, oddRow, k2 + 1, addressMask, secondHalf);
    const bool ci = fmt == 2;
    const bool ia = fmt == 3;
    const bool i = fmt == 4;
    if (siz == 3) {
        if (fmt == 0) {
            return uint4(b0, b1, b2, b3);
        } else if (ci || ia || i) {
            return (x & 1u) != 0 ? uint4(b0, b1, b0, b1) : uint4(b2, b3, b2, b3);
        }
    } else if (siz == 2) {
        const uint v = (b0 << 8) | b1;
        if (fmt == 0) {
            return tmemRGBA16(v);
        } else if (ia) {
            return tmemIA16(v);
        } else if (ci || i) {
            return uint4(b0, b1, b0, b1);
        }
    } else if (siz == 1) {
        if (ia) {
            const uint intensity = ((b0 >> 4) << 4) | (b0 >> 4);
            const uint alpha = ((b0 & 15u) << 4) | (b0 & 15u);
            return uint4(intensity, intensity, intensity, alpha);
        } else if (fmt == 0 || ci || i) {
            return uint4(b0, b0, b0, b0);
        }
    } else if (siz == 0) {
        if (ci) {
            const uint v = (palette << 4) | n;
            return uint4(v, v, v, v);
        } else if (ia) {
            const uint m = n & 14u;
            const uint intensity = (m << 4) | (m << 1) | (m >> 2);
            return uint4(intensity, intensity, intensity, (n & 1u) != 0 ? 255u : 0u);
        } else if (fmt == 0 || i) {
            const uint v = (n << 4) | n;
            return uint4(v, v, v, v);
        }
    }
    return uint4(0, 0, 0, 255);
}

float4 decodeTMEMTexel(uint slot, uint2 texel, uint fmt, uint siz, uint address, uint stride, uint tlut,
                       uint palette) {
    return float4(decodeTMEMTexelBytes(slot, texel, fmt, siz, address, stride, tlut, palette)) * (1.0f / 255.0f);
}
