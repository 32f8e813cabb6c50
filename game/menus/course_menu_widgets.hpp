// The steps every widget of the course menu shares: creation and state
// changes of callback tasks, the draw on the menu layer, the rest count, and
// the natural-size sprite drawers.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/menus/course_menu.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::course_menu::widget {

inline GameAddr create(uint8_t* rdram, recomp_context* ctx, uint32_t entry, int32_t priority) {
    return (GameAddr)recomp::call(rdram, ctx, createCallbackTask, entry, widget_category, priority);
}
inline void remove(uint8_t* rdram, recomp_context* ctx, GameAddr task) {
    recomp::call(rdram, ctx, removeCallbackTask, task);
}
inline void queue_draw(uint8_t* rdram, recomp_context* ctx, uint32_t draw, GameAddr task) {
    recomp::call(rdram, ctx, addRenderCallback, queue::menu_layer, draw, task);
}
// A widget at rest counts itself for the flow.
inline void count_at_rest(uint8_t* rdram) { recomp::set(rdram, rest_count, recomp::get(rdram, rest_count) + 1u); }
inline int16_t cursor_row(uint8_t* rdram) { return recomp::get(rdram, row); }
inline bool on_exit_row(uint8_t* rdram) { return cursor_row(rdram) == (int32_t)recomp::get(rdram, course_count); }

// Natural size, unflipped, the sprite's own palette (or palette byte n:
// the table's palette n - 1).
inline void sprite(uint8_t* rdram, recomp_context* ctx, GameAddr table, int32_t x, int32_t y, int32_t index,
                   int32_t palette = 0) {
    recomp::call(rdram, ctx, drawMenuSprite, x, y, table, index, 32, 32, 0, palette);
}
inline void sprite_alpha(uint8_t* rdram, recomp_context* ctx, GameAddr table, int32_t x, int32_t y, int32_t index,
                         int32_t alpha) {
    recomp::call(rdram, ctx, drawMenuSpriteWithAlpha, x, y, table, index, 32, 32, 0, alpha, 0);
}

// Alpha raised by step up to 256; true once it is there.
inline bool fade_in(uint8_t* rdram, GameAddr task, recomp::Field<int16_t> alpha, int16_t step) {
    const int16_t a = (int16_t)(recomp::get(rdram, task, alpha) + step);
    recomp::set(rdram, task, alpha, a >= full_alpha ? full_alpha : a);
    return a >= full_alpha;
}

// The 16-frame blink of the cursors: alpha falls by 9 for 16 frames and
// climbs back for 16 (256 to 112 and back).
template <typename Counter>
void blink_step(uint8_t* rdram, GameAddr task, recomp::Field<int16_t> alpha, Counter counter) {
    const int32_t c = recomp::get(rdram, task, counter);
    const int16_t a = recomp::get(rdram, task, alpha);
    recomp::set(rdram, task, alpha, (int16_t)(c >= 16 ? a + course_menu::blink_step : a - course_menu::blink_step));
    recomp::set(rdram, task, counter, (decltype(recomp::get(rdram, task, counter)))((c + 1) & 31));
}

} // namespace drimzel::menus::course_menu::widget
