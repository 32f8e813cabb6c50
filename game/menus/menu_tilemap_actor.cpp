// The tilemap sprite record's set-up, the scrolling menu background actor and
// the panel backdrop.
#include "game/menus/menu_tilemap_actor.hpp"

#include "game/engine/menu_screen.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/viewport_lists.hpp"

using recomp::GameAddr;
using namespace drimzel::menus::tilemap_actor;
using ts = drimzel::tilemap_sprite;
using hdr = drimzel::menus::tilemap_actor::asset_header;
namespace gbi = drimzel::gbi;
namespace vds = drimzel::render::viewport_draw_state;
using drimzel::render::append_dl;

// The third argument some callers pass is not read. Mended: the game reads
// the header of whatever asset it is given, also one at 0 (an empty slot's
// base); here such a record describes no map (tile and map sizes and the
// table addresses 0), which drawMenuTilemapSprite draws as nothing.
GAME_FUNC_ALTERED(0x80017168, initMenuTilemapSprite) {
    auto [record, asset] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    auto header = [&](recomp::Field<uint16_t> f) { return asset == 0 ? uint16_t{0} : recomp::get(rdram, asset, f); };
    auto in_asset = [&](uint32_t offset) { return asset == 0 ? GameAddr{0} : asset + offset; };
    recomp::set(rdram, record, ts::scroll_x, 0);
    recomp::set(rdram, record, ts::scroll_y, 0);
    recomp::set(rdram, record, ts::tile_width, (int16_t)header(hdr::tile_width));
    recomp::set(rdram, record, ts::tile_height, (int16_t)header(hdr::tile_height));
    recomp::set(rdram, record, ts::map_width, (int16_t)header(hdr::map_width));
    recomp::set(rdram, record, ts::map_height, (int16_t)header(hdr::map_height));
    recomp::set(rdram, record, ts::window_x, window_x);
    recomp::set(rdram, record, ts::window_y, window_y);
    recomp::set(rdram, record, ts::window_width, window_width);
    recomp::set(rdram, record, ts::window_height, window_height);
    recomp::set(rdram, record, ts::tile_images, in_asset(header(hdr::tile_images)));
    recomp::set(rdram, record, ts::map_cells, in_asset(header(hdr::map_cells)));
    recomp::set(rdram, record, ts::tile_table, in_asset(hdr::tile_table));
    recomp::set(rdram, record, ts::tile_palettes, in_asset(header(hdr::tile_palettes)));
    recomp::set(rdram, record, ts::draw_marker, -1);
}

GAME_FUNC(0x80017078, drawMenuIconTilemapSpriteActor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, drawMenuTilemapSprite, actor::sprite.address(task), 0,
                 (int32_t)recomp::get(rdram, task, actor::wrap_width),
                 (int32_t)recomp::get(rdram, task, actor::wrap_height));
}

GAME_FUNC(0x800170AC, updateMenuIconTilemapSpriteActor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr record = actor::sprite.address(task);
    int16_t x = (int16_t)(recomp::get(rdram, record, ts::scroll_x) - 1);
    if (x < 0) x = scroll_x_period - 1;
    recomp::set(rdram, record, ts::scroll_x, x);
    recomp::set(rdram, record, ts::scroll_y, (int16_t)((recomp::get(rdram, record, ts::scroll_y) + 1) & scroll_y_mask));
    recomp::call(rdram, ctx, addRenderCallback, drimzel::menus::queue::background, vram::drawMenuIconTilemapSpriteActor,
                 task);
}

// Mended: the game sets the record up from slot 38 without a check; with the
// slot empty it read the header at address 0. Here the actor removes itself.
GAME_FUNC_ALTERED(0x8001710C, initMenuIconTilemapSpriteActor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr asset = drimzel::menus::asset_slot_base(rdram, ctx, asset_slot);
    if (asset == 0) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    const GameAddr record = actor::sprite.address(task);
    recomp::call(rdram, ctx, initMenuTilemapSprite, record, asset);
    recomp::set(rdram, task, actor::wrap_width, recomp::get(rdram, record, ts::map_width));
    recomp::set(rdram, task, actor::wrap_height, recomp::get(rdram, record, ts::map_height));
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateMenuIconTilemapSpriteActor);
}

// Stores its first argument in the caller's argument area; nothing calls it.
GAME_FUNC(0x800171E8, n_alSynFreeFX) { recomp::store_w(rdram, (GameAddr)ctx->r29, (uint32_t)ctx->r4); }

// A translucent dark rectangle: x, y from the drawing origin, w the width ×
// 256 and h the height × 512; the 16 × 8 texture is stretched over it.
GAME_FUNC(0x8001BA2C, drawMenuPanelBackdrop) {
    auto [x, y, w, h] = recomp::args<int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
    using namespace gbi;
    const int32_t ulx = 4 * (x + recomp::get(rdram, vds::clip_center_x));
    const int32_t uly = 4 * (y + recomp::get(rdram, vds::clip_center_y));
    const int32_t lrx = ulx + recomp::div_s32(w, 64), lry = uly + recomp::div_s32(h, 128);
    append_dl(rdram, pipe_sync());
    append_dl(rdram, set_other_mode_h(other_mode_h::texture_lut, G_TT_NONE));
    append_dl(rdram, set_combine(0x11FE23, 0xFFFFF7FB));
    append_dl(rdram, set_other_mode_l(other_mode_l::render_mode, 0x00504240u >> 3));
    append_dl(rdram, set_texture_image(G_IM_FMT_I, G_IM_SIZ_8b, 8, backdrop_texture));
    append_dl(rdram, set_tile({.fmt = G_IM_FMT_I,
                               .siz = G_IM_SIZ_8b,
                               .line = 1,
                               .tile = G_TX_LOADTILE,
                               .cmt = G_TX_CLAMP,
                               .cms = G_TX_CLAMP}));
    append_dl(rdram, load_sync());
    append_dl(rdram, load_tile(G_TX_LOADTILE, 0, 0, 4 * 8, 4 * 8));
    append_dl(rdram, pipe_sync());
    append_dl(rdram, set_tile({.fmt = G_IM_FMT_I,
                               .siz = G_IM_SIZ_4b,
                               .line = 1,
                               .tile = G_TX_RENDERTILE,
                               .cmt = G_TX_CLAMP,
                               .cms = G_TX_CLAMP}));
    append_dl(rdram, set_tile_size(G_TX_RENDERTILE, 0, 0, 4 * 16, 4 * 8));
    append_dl(rdram, set_prim_color(backdrop_alpha));
    append_dl(rdram, texture_rectangle(G_TX_RENDERTILE, (uint32_t)ulx, (uint32_t)uly, (uint32_t)lrx, (uint32_t)lry));
    append_dl(rdram, texture_coordinates(0, 0));
    append_dl(rdram, texture_steps((uint32_t)recomp::div_s32(0x400000, w), (uint32_t)recomp::div_s32(0x400000, h)));
    append_dl(rdram, call_display_list(drimzel::frame::sprite_mode_display_list));
}
