#pragma once

// A framebuffer tile as a load leaves it, for the tests of TMEM regions and
// tile copies.

#include <cstdint>

#include "veltra/framebuffer.hpp"

namespace veltra_test {

struct TileRect {
    uint32_t left = 0, top = 0, right = 0, bottom = 0;
};

// lineWidth 0 takes the rectangle's width.
inline Veltra::FramebufferTile framebufferTile(uint32_t address, uint8_t siz, uint8_t fmt, TileRect rect,
                                               uint32_t lineWidth = 0, uint32_t ditherPattern = 0) {
    Veltra::FramebufferTile tile;
    tile.address = address;
    tile.siz = siz;
    tile.fmt = fmt;
    tile.left = rect.left;
    tile.top = rect.top;
    tile.right = rect.right;
    tile.bottom = rect.bottom;
    tile.lineWidth = lineWidth != 0 ? lineWidth : rect.right - rect.left;
    tile.ditherPattern = ditherPattern;
    return tile;
}

} // namespace veltra_test
