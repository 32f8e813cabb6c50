// What the draw-call close and the full sync share about the tiles a call
// samples: the shift scales and the rule that decides whether a tile is
// sampled from raw TMEM.
#pragma once

#include <algorithm>
#include <cstdint>

#include "veltra/load_tile.hpp"

namespace Veltra::tiles {

// Texture coordinate scales of the tile shift fields: 0 to 10 shift right,
// 11 to 15 shift left by 5 to 1.
constexpr float ShiftScaleMap[16] = {1.0f,      0.5f,       0.25f,       0.125f,       0.0625f,       0.03125f,
                                     0.015625f, 0.0078125f, 0.00390625f, 0.001953125f, 0.0009765625f, 32.0f,
                                     16.0f,     8.0f,       4.0f,        2.0f};

constexpr uint8_t FmtRGBA = 0;
constexpr uint8_t Siz32 = 3;

inline bool isRGBA32(const LoadTile& tile) { return tile.fmt == FmtRGBA && tile.siz == Siz32; }

// Whether sampling sampleWidth x sampleHeight texels of the tile can address
// more TMEM than the tile's texture half holds (2048 bytes for 32-bit RGBA
// and palette textures, else 4096): such a tile is sampled from the raw TMEM.
inline bool needsRawTMEM(const LoadTile& tile, uint32_t sampleWidth, uint32_t sampleHeight, uint32_t tlut) {
    const uint32_t sizShift = std::min<uint32_t>(tile.siz, 2);
    const uint64_t rowBytes = (uint64_t(sampleWidth) << sizShift) >> 1;
    const uint64_t addressable = rowBytes + (uint64_t(sampleHeight) * 8 - 8) * tile.line;
    return addressable > ((isRGBA32(tile) || tlut != 0) ? 0x800u : 0x1000u);
}

} // namespace Veltra::tiles
