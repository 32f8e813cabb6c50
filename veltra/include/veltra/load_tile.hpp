#pragma once

// One tile of the emulated RDP as a texture load or a draw call sets it up:
// the tile descriptor followed by the tile size. TMEM addresses and row
// strides count 64-bit words; the coordinates are 10.2 fixed point (for a
// block load lrt holds dxt). Texture hashes, uploads and dumps carry it.

#include <cstddef>
#include <cstdint>

namespace Veltra {

struct LoadTile {
    uint8_t fmt = 0;
    uint8_t siz = 0;
    uint16_t line = 0;
    uint16_t tmem = 0;
    uint8_t palette = 0;
    uint8_t cms = 0;
    uint8_t cmt = 0;
    uint8_t masks = 0;
    uint8_t maskt = 0;
    uint8_t shifts = 0;
    uint8_t shiftt = 0;
    uint8_t pad = 0;
    uint16_t uls = 0;
    uint16_t ult = 0;
    uint16_t lrs = 0;
    uint16_t lrt = 0;

    friend constexpr bool operator==(const LoadTile&, const LoadTile&) = default;
};

static_assert(sizeof(LoadTile) == 22);
static_assert(offsetof(LoadTile, line) == 2);
static_assert(offsetof(LoadTile, tmem) == 4);
static_assert(offsetof(LoadTile, palette) == 6);
static_assert(offsetof(LoadTile, shiftt) == 12);
static_assert(offsetof(LoadTile, uls) == 14);
static_assert(offsetof(LoadTile, lrt) == 20);

} // namespace Veltra
