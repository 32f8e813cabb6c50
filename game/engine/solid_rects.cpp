// Fill rectangles in fill mode and two-image crossfades in two-cycle mode.
// Both restore the 2D sprite state through the sprite-mode display list.
#include "game/engine/asset_sprites.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp/gamecode.hpp"

using drimzel::render::append_dl;
using recomp::GameAddr;
using namespace drimzel::gbi;
using namespace drimzel::menu_sprites;
namespace sp = drimzel::sprites;

namespace {

constexpr int32_t screen_width = 320;
constexpr int32_t screen_height = 240;

bool on_screen(int32_t x, int32_t y) { return x >= 0 && x <= screen_width && y >= 0 && y <= screen_height; }

// One image of the crossfade: through tile 7 into texture memory at tmem,
// then described for the render tile.
void append_ci8_image(uint8_t* rdram, const sp::Entry& e, uint32_t tmem, uint32_t tile) {
    uint32_t w = (uint32_t)e.width, h = (uint32_t)e.height;
    uint32_t line = (uint32_t)((e.width + 8) >> 3) & 0x1FFu;
    append_dl(rdram, set_texture_image(G_IM_FMT_RGBA, G_IM_SIZ_8b, w, e.image));
    append_dl(rdram,
              set_tile({.fmt = G_IM_FMT_RGBA, .siz = G_IM_SIZ_8b, .line = line, .tmem = tmem, .tile = G_TX_LOADTILE}));
    append_dl(rdram, load_sync());
    append_dl(rdram, load_tile(G_TX_LOADTILE, 0, 0, 4 * w, 4 * h));
    append_dl(rdram, pipe_sync());
    append_dl(rdram, set_tile({.fmt = G_IM_FMT_RGBA, .siz = G_IM_SIZ_8b, .line = line, .tmem = tmem, .tile = tile}));
    append_dl(rdram, set_tile_size(tile, 0, 0, 4 * w, 4 * h));
}

} // namespace

GAME_FUNC(0x80013DFC, drawMenuSolidRect) {
    auto [x0, y0, x1, y1, r, g, b] =
        recomp::args<int16_t, int16_t, int16_t, int16_t, uint32_t, uint32_t, uint32_t>(rdram, ctx);
    if (!on_screen(x0, y0) || !on_screen(x1, y1)) return;
    uint32_t c = (((r & 0xFFu) >> 3) << 11) | (((g & 0xFFu) >> 3) << 6) | (((b & 0xFFu) >> 3) << 1) | 1u;
    sp::append_pipe_sync(rdram);
    append_dl(rdram, set_other_mode_h(other_mode_h::cycle_type, G_CYC_FILL));
    append_dl(rdram, set_other_mode_l(other_mode_l::render_mode, 0));
    append_dl(rdram, set_fill_color((c << 16) | c));
    append_dl(rdram, fill_rectangle(4 * x0, 4 * y0, 4 * x1, 4 * y1));
    sp::append_sprite_mode(rdram);
}

// Mended: a table at 0 (an empty asset slot's base) draws nothing; the game
// read it at game address 0.
GAME_FUNC_ALTERED(0x80013FEC, drawMenuSpriteCrossfade) {
    auto [x, y, table, index_a, index_b, fade] =
        recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t, uint8_t>(rdram, ctx);
    if (table == 0) return;
    sp::Entry a = sp::read_entry(rdram, table, index_a);
    sp::Entry b = sp::read_entry(rdram, table, index_b);
    ClipRect c = clip_rect(rdram);
    int32_t ulx = c.center_x + x, uly = c.center_y + y, lrx = ulx + a.width, lry = uly + a.height;
    if (ulx >= c.right || uly >= c.bottom || lrx < c.left || lry < c.top) return;
    sp::Placement p{};
    if (ulx < c.left) {
        p.s0 = c.left - ulx;
        ulx = c.left;
    }
    if (uly < c.top) {
        p.t0 = c.top - uly;
        uly = c.top;
    }
    if (lrx >= c.right) lrx = c.right - 1;
    if (lry >= c.bottom) lry = c.bottom - 1;
    p.left = ulx;
    p.top = uly;
    p.right = lrx;
    p.bottom = lry;
    sp::append_pipe_sync(rdram);
    append_dl(rdram, set_other_mode_h(other_mode_h::cycle_type, G_CYC_2CYCLE));
    append_dl(rdram, set_other_mode_h(other_mode_h::texture_lod, G_TL_TILE));
    append_dl(rdram, set_prim_color(fade));
    // Colour (TEXEL1 - TEXEL0) x PRIMITIVE_ALPHA + TEXEL0, alpha likewise by
    // PRIMITIVE; the second cycle passes it on.
    append_dl(rdram, set_combine(0x2527FF, 0x1FFC9238));
    append_ci8_image(rdram, a, 0, 0);
    append_ci8_image(rdram, b, 0x100u, 1);
    sp::append_palette_load(rdram, b.palette, true);
    sp::append_texture_rectangle(rdram, p, p.s0, p.t0);
    sp::append_sprite_mode(rdram);
}
