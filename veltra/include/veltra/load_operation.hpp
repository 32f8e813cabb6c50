// One texture load of the emulated RDP (load tile, load block, load TLUT) as
// a workload records it: the full sync replays the records into TMEM in
// command order. The texture image is the RDP's record of the last set
// texture image command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "veltra/load_tile.hpp"

namespace Veltra {

struct LoadTexture {
    uint32_t address = 0; // RDRAM, masked
    uint8_t fmt = 0;
    uint8_t siz = 0;
    uint16_t width = 0; // in pixels

    friend constexpr bool operator==(const LoadTexture&, const LoadTexture&) = default;
};

static_assert(sizeof(LoadTexture) == 8);
static_assert(offsetof(LoadTexture, fmt) == 4);
static_assert(offsetof(LoadTexture, siz) == 5);
static_assert(offsetof(LoadTexture, width) == 6);

struct LoadOperation {
    enum class Type : uint32_t {
        Tile = 0,
        Block = 1,
        TLUT = 2,
    };

    Type type = Type::Tile;
    // The tile descriptor and its size as they stood after the command.
    LoadTile tile;
    LoadTexture texture;
    // The command's tile and coordinates (for a block load lrt is dxt).
    uint8_t tileIndex = 0;
    uint16_t uls = 0;
    uint16_t ult = 0;
    uint16_t lrs = 0;
    uint16_t lrt = 0;
};

static_assert(sizeof(LoadOperation) == 48);
static_assert(offsetof(LoadOperation, tile) == 4);
static_assert(offsetof(LoadOperation, texture) == 28);
static_assert(offsetof(LoadOperation, tileIndex) == 36);
static_assert(offsetof(LoadOperation, uls) == 38);
static_assert(offsetof(LoadOperation, ult) == 40);
static_assert(offsetof(LoadOperation, lrs) == 42);
static_assert(offsetof(LoadOperation, lrt) == 44);

} // namespace Veltra
