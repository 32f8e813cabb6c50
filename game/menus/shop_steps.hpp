// The steps the shop's widgets share: creating, drawing and removing a
// widget, the fade-in and the pulse of their alphas, the first player's
// bytes and the sprite calls of their asset tables.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/menus/shop.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::shop::steps {

inline GameAddr create(uint8_t* rdram, recomp_context* ctx, uint32_t entry, int32_t priority) {
    return (GameAddr)recomp::call(rdram, ctx, createCallbackTask, entry, widget_category, priority);
}
inline void queue_draw(uint8_t* rdram, recomp_context* ctx, uint32_t draw, GameAddr task) {
    recomp::call(rdram, ctx, addRenderCallback, queue::menu_layer, draw, task);
}
inline void remove(uint8_t* rdram, recomp_context* ctx, GameAddr task) {
    recomp::call(rdram, ctx, removeCallbackTask, task);
}

inline uint8_t menu_phase_of(uint8_t* rdram) { return recomp::get(rdram, first_player, player::phase); }
inline uint8_t mode_row(uint8_t* rdram) { return recomp::get(rdram, mode_cursor); }
inline uint8_t highlighted_course(uint8_t* rdram) { return recomp::get(rdram, first_player, player::course); }
inline void add_rest(uint8_t* rdram) { recomp::set(rdram, rest_count, (uint32_t)(recomp::get(rdram, rest_count) + 1)); }

// The fade-in of an alpha field: +38 a frame, 256 from 256 on; true once it stands at 256.
template <typename Field>
bool fade_in(uint8_t* rdram, GameAddr task, Field alpha) {
    const int32_t a = recomp::get(rdram, task, alpha) + fade_step;
    recomp::set(rdram, task, alpha, (int16_t)(a >= full_alpha ? full_alpha : a));
    return a >= full_alpha;
}
// The pulse of a cursor: darker while the counter is below 16, brighter
// after; the counter wraps at 32.
template <typename AlphaField, typename PulseField>
void pulse(uint8_t* rdram, GameAddr task, AlphaField alpha, PulseField counter) {
    const uint32_t c = recomp::get(rdram, task, counter);
    const int32_t a = recomp::get(rdram, task, alpha);
    recomp::set(rdram, task, alpha, (int16_t)(c < 16 ? a - pulse_step : a + pulse_step));
    recomp::set(rdram, task, counter, (decltype(recomp::get(rdram, task, counter)))((c + 1) & 31));
}

// drawMenuSprite(x, y, table, sprite, 32, 32, flip, palette) from a slot; nothing from an empty slot.
inline void sprite(uint8_t* rdram, recomp_context* ctx, int32_t slot, int32_t x, int32_t y, int32_t index,
                   int32_t palette = 0, int32_t flip = 0) {
    const GameAddr table = asset_slot_base(rdram, ctx, slot);
    if (table != 0) recomp::call(rdram, ctx, drawMenuSprite, x, y, table, index, 32, 32, flip, palette);
}
// drawMenuSpriteWithAlpha(x, y, table, sprite, 32, 32, 0, alpha, 0).
inline void faded_sprite(uint8_t* rdram, recomp_context* ctx, int32_t slot, int32_t x, int32_t y, int32_t index,
                         int32_t alpha) {
    const GameAddr table = asset_slot_base(rdram, ctx, slot);
    if (table != 0) recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, y, table, index, 32, 32, 0, alpha, 0);
}

// Where tile j (0..20) of a framed panel lies from its corner: a 4 × 4 body
// of 32-pixel tiles, two down the right edge, two along the bottom, one in
// the corner.
struct TileOffset {
    int32_t dx, dy;
};
inline TileOffset panel_tile_offset(uint32_t j) {
    if (j < 16) return {32 * (int32_t)(j % 4), 32 * (int32_t)(j / 4)};
    if (j < 18) return {128, 64 * (int32_t)(j - 16)};
    if (j < 20) return {64 * (int32_t)(j - 18), 128};
    return {128, 128};
}
constexpr uint32_t panel_tile_count = 21;

} // namespace drimzel::menus::shop::steps
