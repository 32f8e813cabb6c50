// Fill rectangles in fill mode and two-image crossfades in two-cycle mode.
// Both restore the 2D sprite state through the sprite-mode display list.
#include "game/engine/asset_sprites.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp/gamecode.hpp"

using recomp::GameAddr;
using namespace drimzel::menu_sprites;
namespace sp = drimzel::sprites;

namespace {

void emit(uint8_t* rdram, uint32_t w0, uint32_t w1) {
    recomp::append_dl(rdram, drimzel::render::display_list_cursor, w0, w1);
}

constexpr int32_t screen_width = 320;
constexpr int32_t screen_height = 240;

bool on_screen(int32_t x, int32_t y) { return x >= 0 && x <= screen_width && y >= 0 && y <= screen_height; }

// One image of the crossfade: through tile 7 into texture memory at tmem,
// then described for the render tile.
void append_ci8_image(uint8_t* rdram, const sp::Entry& e, uint32_t tmem, uint32_t tile) {
    uint32_t w = (uint32_t)e.width, h = (uint32_t)e.height;
    uint32_t line = (uint32_t)((e.width + 8) >> 3) & 0x1FFu;
    emit(rdram, 0xFD080000u | ((w - 1) & 0xFFFu), e.image);
    emit(rdram, 0xF5080000u | tmem | (line << 9), 0x07000000u);
    emit(rdram, 0xE6000000u, 0);
    emit(rdram, 0xF4000000u, 0x07000000u | (w << 14) | (h << 2));
    emit(rdram, 0xE7000000u, 0);
    emit(rdram, 0xF5080000u | tmem | (line << 9), tile << 24);
    emit(rdram, 0xF2000000u, (tile << 24) | (w << 14) | (h << 2));
}

} // namespace

GAME_FUNC(0x80013DFC, drawMenuSolidRect) {
    auto [x0, y0, x1, y1, r, g, b] =
        recomp::args<int16_t, int16_t, int16_t, int16_t, uint32_t, uint32_t, uint32_t>(rdram, ctx);
    if (!on_screen(x0, y0) || !on_screen(x1, y1)) return;
    uint32_t c = (((r & 0xFFu) >> 3) << 11) | (((g & 0xFFu) >> 3) << 6) | (((b & 0xFFu) >> 3) << 1) | 1u;
    sp::append_pipe_sync(rdram);
    emit(rdram, 0xBA001402u, 0x00300000u);
    emit(rdram, 0xB900031Du, 0);
    emit(rdram, 0xF7000000u, (c << 16) | c);
    emit(rdram, 0xF6000000u | (((uint32_t)x1 & 0x3FFu) << 14) | (((uint32_t)y1 & 0x3FFu) << 2),
         (((uint32_t)x0 & 0x3FFu) << 14) | (((uint32_t)y0 & 0x3FFu) << 2));
    sp::append_sprite_mode(rdram);
}

GAME_FUNC(0x80013FEC, drawMenuSpriteCrossfade) {
    auto [x, y, table, index_a, index_b, fade] =
        recomp::args<int16_t, int16_t, uint32_t, uint16_t, uint16_t, uint8_t>(rdram, ctx);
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
    emit(rdram, 0xBA001402u, 0x00100000u);
    emit(rdram, 0xBA001001u, 0);
    emit(rdram, 0xFA000000u, fade);
    emit(rdram, 0xFC2527FFu, 0x1FFC9238u);
    append_ci8_image(rdram, a, 0, 0);
    append_ci8_image(rdram, b, 0x100u, 1);
    sp::append_palette_load(rdram, b.palette, true);
    sp::append_texture_rectangle(rdram, p, p.s0, p.t0);
    sp::append_sprite_mode(rdram);
}
