// The steps the course select's widgets share: the player count, the
// players' bytes, the screen phase, creating, ending and drawing a widget,
// and the layout row of the game's tables.
#pragma once

#include <algorithm>
#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/menus/course_select.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::course_select::widget {

inline uint32_t players(uint8_t* rdram) {
    return std::min<uint32_t>(recomp::get(rdram, race::player_count), max_players);
}
inline GameAddr racer(uint32_t p) { return racers::racer_address(p); }
inline uint8_t status_of(uint8_t* rdram, uint32_t p) { return recomp::get(rdram, racer(p), player::status); }
inline uint8_t character_of(uint8_t* rdram, uint32_t p) { return recomp::get(rdram, racer(p), player::character); }
inline int32_t screen_phase(uint8_t* rdram) { return flow_local(rdram, phase_local); }
inline bool closing(uint8_t* rdram) { return recomp::get(rdram, close_flag) != 0; }

inline GameAddr create(uint8_t* rdram, recomp_context* ctx, uint32_t entry, int32_t priority) {
    return (GameAddr)recomp::call(rdram, ctx, createCallbackTask, entry, widget_category, priority);
}
inline void queue_draw(uint8_t* rdram, recomp_context* ctx, uint32_t draw, GameAddr task) {
    recomp::call(rdram, ctx, addRenderCallback, queue::menu_layer, draw, task);
}
// A widget ends: its node goes, then the (empty) hook hears its number.
inline void end_widget(uint8_t* rdram, recomp_context* ctx, GameAddr task, int32_t number) {
    recomp::call(rdram, ctx, removeCallbackTask, task);
    recomp::call(rdram, ctx, finishCourseSelectUiTask, number);
}

// The row of the layout tables: players - 1, at most 2.
inline uint32_t layout_row(uint8_t* rdram) {
    const uint32_t n = std::max<uint32_t>(players(rdram), 1);
    return n < 3 ? n - 1 : 2;
}
// Halfword k of the row of each table.
inline int16_t x_word(uint8_t* rdram, uint32_t k) {
    return recomp::mem_h(rdram, layout_x + 8 * layout_row(rdram) + 2 * k);
}
inline int16_t y_word(uint8_t* rdram, uint32_t k) {
    return recomp::mem_h(rdram, layout_y + 12 * layout_row(rdram) + 2 * k);
}

} // namespace drimzel::menus::course_select::widget
