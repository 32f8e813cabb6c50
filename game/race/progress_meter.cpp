// The course progress meter of the normal race modes: one character icon per
// racer sliding down a bar as the racer gets through the lap, the leader
// drawn last, on top.
#include "game/courses/course_draw.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
using recomp::GameAddr;
namespace racers = drimzel::racers;
using racers::race_player;

namespace {

constexpr int32_t meter_length = 128;
constexpr uint32_t icon_flag = racers::state_flag::flattened; // the icon runs its frames while set
constexpr int8_t icon_held_frame = 4;
constexpr int8_t icon_last_frame = 5;
constexpr uint32_t icons_per_character = 6;

struct origin {
    int32_t x, y;
};
origin meter_origin(int16_t mode) {
    if (mode == 0) return {120, -86};
    if (mode == 1) return {120, -72};
    return {-8, -72};
}

} // namespace

HOST_FUNC(updateRaceCourseProgressMeter) {
    const GameAddr layout = hud::course_layout_address(recomp::get(rdram, course_id));
    const int32_t per_lap = 8 * recomp::get(rdram, layout, hud::course_layout::checkpoint_count);
    for (uint32_t i = 0; i < racers::racer_count; i++) {
        int32_t progress = hud::lap_progress(rdram, ctx, (int32_t)i);
        if (progress < 0) progress = 0;
        int32_t position = recomp::div_s32(progress * meter_length, per_lap);
        if (position > meter_length) position = meter_length;
        recomp::set(rdram, racers::racer_address(i), race_player::meter_position, (int16_t)position);
    }
    const uint32_t queue = recomp::get(rdram, hud_mode) == 0 ? hud::viewport_queue : hud::screen_queue;
    recomp::call(rdram, ctx, addRenderCallback, queue, vram::drawRaceCourseProgressMeter, 0u);
}

HOST_FUNC(drawRaceCourseProgressMeter) {
    int32_t order[4] = {0, 1, 2, 3};
    auto rank = [&](int32_t i) {
        return (int8_t)recomp::get(rdram, racers::racer_address((uint32_t)i), race_player::rank);
    };
    for (int32_t i = 0; i < 3; i++)
        for (int32_t j = i + 1; j < 4; j++)
            if (rank(order[j]) < rank(order[i])) std::swap(order[i], order[j]);

    const origin o = meter_origin(recomp::get(rdram, hud_mode));
    // Mended: the game draws from an empty slot's base 0; here nothing is
    // drawn then, and the icons' frame counters still move.
    const GameAddr table = drimzel::assets::slot_base(rdram, ctx, hud::sprite_slot);
    if (table != 0) recomp::call(rdram, ctx, drawAssetTableSprite, o.x + 4, o.y + 4, table, hud::meter_bar_sprite);
    for (int32_t k = 3; k >= 0; k--) {
        const GameAddr racer = racers::racer_address((uint32_t)order[k]);
        int8_t c = recomp::get(rdram, racer, race_player::meter_icon_counter);
        if ((recomp::get(rdram, racer, race_player::state_flags) & icon_flag) != 0) {
            c = (int8_t)(c + 1);
            if (c > icon_held_frame) c = icon_held_frame;
        } else if (c != 0) {
            c = (int8_t)(c + 1);
            if (c > icon_last_frame) c = 0;
        }
        recomp::set(rdram, racer, race_player::meter_icon_counter, c);
        const uint32_t character = recomp::get(rdram, racer, race_player::character_index);
        const uint16_t icon =
            recomp::mem_hu(rdram, hud::meter_icons + 2u * (icons_per_character * character + (uint32_t)c));
        const int32_t x = c == 0 ? o.x : o.x - 8;
        const int32_t y = o.y + recomp::get(rdram, racer, race_player::meter_position);
        if (table == 0) continue;
        if (recomp::get(rdram, racer, race_player::attached_sparkle_count) == 0) {
            recomp::call(rdram, ctx, drawAssetTableSprite, x, y, table, (uint32_t)icon);
        } else {
            const uint16_t palette = recomp::mem_hu(rdram, hud::meter_alternate_palettes + 2u * character);
            recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, x, y, table, (uint32_t)icon,
                         (uint32_t)palette);
        }
    }
}
