// A model of the RDP's texture loads, written from the console's published
// loading rules, for the tests that decode TMEM: what a LoadTile and a
// LoadTLUT leave in the 4096 bytes of TMEM.
//
// - TMEM is addressed in 64-bit words; a tile's rows start `line` words
//   apart from its `tmem` word.
// - Rows with an odd number have the two 32-bit halves of every 64-bit word
//   exchanged (the RDP flips address bit 2 on odd lines).
// - 32-bit RGBA texels are split: red and green (16 bits) in the lower half
//   of TMEM, blue and alpha at the same offset in the upper half, so a row
//   takes 2 bytes per texel in each half.
// - Colour-indexed texels are read from the lower half only, their addresses
//   wrapping within its 2048 bytes.
// - A LoadTLUT writes each 16-bit palette entry four times into one 64-bit
//   word of the upper half, entry i at byte 2048 + i * 8.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace veltra_test {

using TMEM = std::array<uint8_t, 4096>;

// A LoadTile of `rows` rows of `rowBytes` big-endian bytes each from image
// (rowBytes per row), at word tmemWord with line words per row. For 32-bit
// RGBA, image holds R, G, B, A per texel and rowBytes counts both halves.
// `wrap` is the span addresses wrap in: 4096, or 2048 for colour-indexed
// tiles.
inline void loadTile(TMEM& tmem, const std::vector<uint8_t>& image, uint32_t rowBytes, uint32_t rows, uint32_t tmemWord,
                     uint32_t line, bool rgba32, uint32_t wrap = 4096) {
    for (uint32_t row = 0; row < rows; row++) {
        const uint32_t start = tmemWord * 8 + row * line * 8;
        const uint32_t flip = (row & 1) != 0 ? 4 : 0;
        const uint8_t* source = image.data() + size_t(row) * rowBytes;
        if (!rgba32) {
            for (uint32_t i = 0; i < rowBytes; i++) {
                tmem[((start + i) ^ flip) % wrap] = source[i];
            }
            continue;
        }
        for (uint32_t texel = 0; texel < rowBytes / 4; texel++) {
            const uint32_t low = ((start + texel * 2) ^ flip) % 2048;
            const uint32_t high = ((start + texel * 2 + 1) ^ flip) % 2048;
            tmem[low] = source[texel * 4];
            tmem[high] = source[texel * 4 + 1];
            tmem[2048 + low] = source[texel * 4 + 2];
            tmem[2048 + high] = source[texel * 4 + 3];
        }
    }
}

// A LoadTLUT of entries from palette entry `first` on.
inline void loadTLUT(TMEM& tmem, const std::vector<uint16_t>& entries, uint32_t first) {
    for (uint32_t i = 0; i < entries.size(); i++) {
        const uint32_t word = 2048 + (first + i) * 8;
        for (uint32_t copy = 0; copy < 4; copy++) {
            tmem[(word + copy * 2) % 4096] = uint8_t(entries[i] >> 8);
            tmem[(word + copy * 2 + 1) % 4096] = uint8_t(entries[i]);
        }
    }
}

} // namespace veltra_test
