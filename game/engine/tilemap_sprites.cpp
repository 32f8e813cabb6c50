// Tile-map sprites: a window over a wrapping grid of cells, each naming a
// small 4-bit or 8-bit tile image with its palette and mirroring. Every
// visible non-empty cell is drawn as its own palette load, image load and
// texture rectangle.
#include "game/engine/asset_sprites.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp/gamecode.hpp"

using drimzel::render::append_dl;
using recomp::GameAddr;
using namespace drimzel::gbi;
using namespace drimzel::menu_sprites;
using ts = drimzel::tilemap_sprite;
using tt = drimzel::tilemap_tile;
namespace sp = drimzel::sprites;

namespace {

// What one visible cell needs for its loads. The image and palette addresses are already resolved
// game addresses; the palette number is kept beside them because the 4-bit path also uses it to
// choose a palette slot.
struct Tile {
    uint32_t image;
    uint32_t palette_address;
    uint32_t palette;
    int32_t width, height;
};

// The palette load and the image load must be given the same slot, or the tile would look up its
// colours in another palette. Only the slot is cut to 0-15: number 18 uses slot 2, while its
// address still comes from 18.
void append_ci4_tile(uint8_t* rdram, const Tile& t) {
    uint32_t p = t.palette & 15u;
    sp::append_palette_load(rdram, t.palette_address, false, p);
    sp::append_ci4_load(rdram, t.image, t.width, t.height, p);
}

void append_ci8_tile(uint8_t* rdram, const Tile& t) {
    sp::append_palette_load(rdram, t.palette_address, true);
    sp::append_ci8_load(rdram, t.image, t.width, t.height);
}

} // namespace

// Mended: the game takes the wrap sizes as divisors unchecked; a wrap size
// of 0 stands for the map's own size here. A tile width below 1 makes the
// grid mask 0xFFFF or more and the grid thousands of cells wide, each
// drawn at one place: such a map draws nothing.
GAME_FUNC_ALTERED(0x80011D74, drawMenuTilemapSprite) {
    auto [record, mode, wrap_w_arg, wrap_h_arg] = recomp::args<GameAddr, uint8_t, int16_t, int16_t>(rdram, ctx);
    auto h16 = [&](recomp::Field<int16_t> field) -> int32_t { return recomp::get(rdram, record, field); };
    int32_t wrap_w = wrap_w_arg != 0 ? wrap_w_arg : h16(ts::map_width);
    int32_t wrap_h = wrap_h_arg != 0 ? wrap_h_arg : h16(ts::map_height);
    ClipRect c = clip_rect(rdram);

    // Window positions are relative to the clip centre, so the left limit is -half_w. The part cut
    // off is added to the scroll, which keeps the map still under the new edge: with half_w 160, x
    // -170 and scroll 5, x becomes -160 and the scroll 15.
    int32_t x = h16(ts::window_x), sx = h16(ts::scroll_x);
    if (x < -c.half_w) {
        sx = (int16_t)(sx + (-c.half_w - x));
        x = (int16_t)-c.half_w;
    }
    int32_t y = h16(ts::window_y), sy = h16(ts::scroll_y);
    if (y < -c.half_h) {
        sy = (int16_t)(sy + (-c.half_h - y));
        y = (int16_t)-c.half_h;
    }
    // Measured from the record's own window position, not from x, which may just have been moved
    // to the clip edge.
    int32_t right = (int16_t)(h16(ts::window_x) + h16(ts::window_width));
    if (right > c.half_w) right = c.half_w;
    int32_t bottom = (int16_t)(h16(ts::window_y) + h16(ts::window_height));
    if (bottom > c.half_h) bottom = c.half_h;
    int32_t left = (int16_t)(x + c.center_x), top = (int16_t)(y + c.center_y);
    right = (int16_t)(right + c.center_x);
    bottom = (int16_t)(bottom + c.center_y);

    int32_t tile_w = h16(ts::tile_width), tile_h = h16(ts::tile_height);
    if (tile_w < 1) return;
    // The shift and mask come from the tile width but serve both axes. The shift is 4 for a width
    // of 16 and 5 for the rest.
    int32_t shift = tile_w == 16 ? 4 : 5;
    int32_t mask = (tile_w - 1) & 0xFFFF;
    // A scroll that is not a whole number of tiles exposes part of one more column. For a 320
    // pixel window and 32 pixel tiles, (320 + 31 - 1) >> 5 is 10, and a scroll of 37 makes it 11.
    int32_t columns = (((right - left) + mask - 1) >> shift) + ((sx & mask) != 0 ? 1 : 0);
    int32_t rows = (((bottom - top) + mask - 1) >> shift) + ((sy & mask) != 0 ? 1 : 0);
    int32_t row_index = recomp::rem_s32(sy >> shift, wrap_h);
    int32_t y0 = top - (sy & mask);
    if (rows < 1) return;
    int32_t col_start = recomp::rem_s32(sx >> shift, wrap_w);
    // The first column starts left of the window by the part of the tile scrolled out of view. A
    // scroll of 37 with 32 pixel tiles starts at column 1, 5 pixels before the left edge.
    int32_t x0 = left - (sx & mask);

    GameAddr cells = recomp::get(rdram, record, ts::map_cells);
    GameAddr table = recomp::get(rdram, record, ts::tile_table);
    GameAddr images = recomp::get(rdram, record, ts::tile_images);
    GameAddr palettes = recomp::get(rdram, record, ts::tile_palettes);
    int32_t map_w = h16(ts::map_width);
    int32_t ty = y0;
    for (int32_t r = 0; r < rows; r++) {
        int32_t tx = x0, col_index = col_start;
        for (int32_t col = 0; col < columns; col++) {
            // Rows are map_w cells apart in memory even when the caller wraps at another size, so
            // the wrap sizes choose how much of the map repeats without changing where a cell is
            // found.
            int16_t cell_index = (int16_t)(map_w * row_index + col_index);
            int32_t cell = recomp::mem_h(rdram, cells + 2u * (uint32_t)(int32_t)cell_index);
            // Cell value 0 means empty. Other values index the tile table directly, so entry 0 is
            // not drawn from.
            if (cell != 0) {
                GameAddr entry = table + tt::size * (uint32_t)cell;
                int32_t n = recomp::get(rdram, entry, tt::image_number);
                uint32_t p = recomp::get(rdram, entry, tt::palette);
                FlipSigns f = flip_signs(rdram, recomp::get(rdram, entry, tt::flip));
                int32_t tl = (int16_t)tx, tt_ = (int16_t)ty;
                int32_t tr = (int16_t)(tx + tile_w), tb = (int16_t)(ty + tile_h);
                // A mirrored axis starts at the tile's last texel and steps backward.
                int32_t s = f.x == -1 ? tile_w - 1 : 0, t = f.y == -1 ? tile_h - 1 : 0;
                if (tl < right && tt_ < bottom && left <= tr && top <= tb) {
                    // Skips the texels hidden by the window edge. With 5 of 32 pixels cut, s
                    // becomes 5, or 26 when mirrored.
                    if (tl < left) {
                        int32_t d = left - tl;
                        s = f.x == -1 ? tile_w - 1 - d : d;
                        tl = left;
                    }
                    if (tt_ < top) {
                        int32_t d = top - tt_;
                        t = f.y == -1 ? tile_h - 1 - d : d;
                        tt_ = top;
                    }
                    if (tr >= right) tr = right - 1;
                    if (tb >= bottom) tb = bottom - 1;
                    // Image numbers count from 1. For 32 by 32 tiles, image 3 starts 2048 texels
                    // in: 1024 bytes at 4 bits and 2048 bytes at 8 bits. Both offsets are rounded
                    // down to an even byte.
                    int32_t texels = (n - 1) * tile_w * tile_h;
                    Tile tile{};
                    tile.width = tile_w;
                    tile.height = tile_h;
                    tile.palette = p;
                    tile.palette_address = palettes + 32u * p;
                    if (mode == 0) {
                        tile.image = images + (uint32_t)(texels / 4) * 2u;
                        append_ci4_tile(rdram, tile);
                    } else {
                        tile.image = images + (uint32_t)(texels / 2) * 2u;
                        append_ci8_tile(rdram, tile);
                    }
                    sp::Placement pl{tl, tt_, tr, tb, 0, 0};
                    append_dl(rdram,
                              texture_rectangle(G_TX_RENDERTILE, 4 * pl.left, 4 * pl.top, 4 * pl.right, 4 * pl.bottom));
                    // Coordinates carry 5 fraction bits and steps carry 10, so a step of 1 << 10
                    // is one texel per pixel. These two commands complete the rectangle command
                    // and must directly follow it.
                    append_dl(rdram, texture_coordinates((uint32_t)s << 5, (uint32_t)t << 5));
                    append_dl(rdram, texture_steps((uint32_t)f.x << 10, (uint32_t)f.y << 10));
                }
            }
            // The screen position moves on for empty cells too and never wraps; only the map
            // column does.
            tx += tile_w;
            col_index = recomp::rem_s32(col_index + 1, wrap_w);
        }
        ty += tile_h;
        row_index = recomp::rem_s32(row_index + 1, wrap_h);
    }
}

// Mended: the game passes wrap sizes of 0, which the drawer cannot divide
// by; here the map's own sizes from the record.
GAME_FUNC_ALTERED(0x80011D44, drawMenuTilemapSpriteCallback) {
    // The 0 passed as mode selects 4-bit tiles.
    auto [record] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, drawMenuTilemapSprite, record, 0u, (int32_t)recomp::get(rdram, record, ts::map_width),
                 (int32_t)recomp::get(rdram, record, ts::map_height));
}

GAME_FUNC(0x80011D6C, noOpMenuTilemapCallback) {
    (void)rdram;
    (void)ctx;
}
