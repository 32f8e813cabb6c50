// The identity of a texture drawn from TMEM: XXH3-64 of exactly the TMEM
// bytes a tile samples, the palette entries it uses and the tile's
// parameters. The texture cache keys its slots by it, texture packs their
// replacement images and the dumps their files. Packs made for an older
// version are matched by hashing again with that version.
#pragma once

#include <cstdint>

#include "veltra/load_tile.hpp"

namespace Veltra {

struct TMEMHasher {
    // Every difference holds from its version upwards (0 hashes as 1):
    // 1 texels as one range, colour-indexed tiles wrapping at 4096, the whole
    //   palette;
    // 2 rows one by one when the line is wider than the row;
    // 3 colour-indexed tiles wrapping at 2048;
    // 4 the last, partial word of an odd row from its swapped half;
    // 5 only the palette entries the hashed texels use.
    static constexpr uint32_t CurrentHashVersion = 5;

    // Reads at most the 4096 bytes of tmem: ranges wrap inside the tile's
    // span once at most, palette entries inside TMEM. A height of 0 hashes
    // no texels.
    static uint64_t hash(const uint8_t* tmem, const LoadTile& loadTile, uint16_t width, uint16_t height, uint32_t tlut,
                         uint32_t version);
};

} // namespace Veltra
