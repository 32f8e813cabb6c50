// The race start player effect: idle until the racer's homing mark (its
// trigger), then six frames of an animated quad at a fixed offset from the
// racer, the last held while the mark stays on; the racer's hidden flag ends it
// at once.
#include "game/menus/race_start_effect.hpp"

#include "game/courses/course_draw.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/menu_screen.hpp"

using recomp::GameAddr;
using namespace drimzel::menus::race_start_effect;
namespace ev = drimzel::menus::race_start_effect::vram;
namespace fx = drimzel::fixed;
namespace gbi = drimzel::gbi;
using racer = drimzel::racers::race_player;

namespace {

GameAddr racer_of(uint8_t* rdram, GameAddr task) {
    return drimzel::racers::racer_address(recomp::get(rdram, task, ct::task::user_id));
}

bool hidden(uint8_t* rdram, GameAddr r) { return (recomp::get(rdram, r, racer::state_flags) & hidden_flag) != 0; }

void set_state(uint8_t* rdram, recomp_context* ctx, GameAddr task, uint32_t state) {
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, state);
}

} // namespace

GAME_FUNC(0x800545D0, waitForRaceStartPlayerEffect) {
    const GameAddr task = drimzel::menus::task_argument(rdram, ctx);
    const GameAddr r = racer_of(rdram, task);
    if (hidden(rdram, r) || recomp::get(rdram, r, racer::homing_mark) == 0) return;
    recomp::set(rdram, task, effect::frame, starting);
    set_state(rdram, ctx, task, ev::updateRaceStartPlayerEffectActive);
}

// Frames 255 → 0 .. 5; at 5 it waits for the trigger to clear, and the
// frame it does is still drawn.
GAME_FUNC(0x80054460, updateRaceStartPlayerEffectActive) {
    const GameAddr task = drimzel::menus::task_argument(rdram, ctx);
    const GameAddr r = racer_of(rdram, task);
    if (hidden(rdram, r)) {
        set_state(rdram, ctx, task, ev::waitForRaceStartPlayerEffect);
        return;
    }
    const uint8_t frame = recomp::get(rdram, task, effect::frame);
    if (frame == last_frame) {
        if (recomp::get(rdram, r, racer::homing_mark) == 0)
            set_state(rdram, ctx, task, ev::waitForRaceStartPlayerEffect);
    } else {
        recomp::set(rdram, task, effect::frame, (uint8_t)(frame + 1));
    }
    // The offset turned by the racer's pitch and heading, from its position.
    recomp::StackFrame scratch(rdram, ctx, 48);
    const GameAddr m = scratch.addr(), v = m + 20, out = m + 32;
    recomp::call(rdram, ctx, makeFixedRotationXY, m, (int32_t)recomp::get(rdram, r, racer::pitch),
                 (int32_t)recomp::get(rdram, r, racer::yaw));
    recomp::store_w(rdram, v, (uint32_t)offset_x);
    recomp::store_w(rdram, v + 4, (uint32_t)offset_y);
    recomp::store_w(rdram, v + 8, (uint32_t)offset_z);
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, m, v, out);
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(
            rdram, task, effect::position[k],
            (int32_t)(recomp::mem_wu(rdram, out + 4 * k) + (uint32_t)recomp::get(rdram, r, racer::draw_position[k])));
    recomp::call(rdram, ctx, addRenderCallback, queue, ev::drawRaceStartPlayerEffectSprite, task);
}

// The first texture image is the 32 × 32 4-bit image (512 bytes through
// tile 7), the second the 16-colour palette (into the palette area at 0x100):
// with the two swapped the load would read 512 bytes from a 32-byte palette.
GAME_FUNC(0x80054130, drawRaceStartPlayerEffectSprite) {
    const GameAddr task = drimzel::menus::task_argument(rdram, ctx);
    // The matrix is built in the first viewport's pass; the later viewports
    // of the frame reuse it.
    if (drimzel::courses::first_viewport_pass(rdram)) recomp::set(rdram, task, effect::rebuild, 1);
    if (recomp::get(rdram, task, effect::rebuild) != 0) {
        recomp::set(rdram, task, effect::rebuild, 0);
        recomp::StackFrame record(rdram, ctx, fx::transform::size);
        for (uint32_t i = 0; i < fx::transform::size; i += 4)
            recomp::store_w(rdram, record.addr(i), recomp::mem_w(rdram, fx::identity_transform + i));
        for (uint32_t k = 0; k < 3; k++)
            recomp::set(rdram, record.addr(), fx::transform::t[k], recomp::get(rdram, task, effect::position[k]));
        recomp::set(rdram, task, effect::matrix,
                    (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, record.addr()));
    }
    const uint32_t m = recomp::get(rdram, task, effect::matrix);
    if (m == 0) return;
    const GameAddr table = drimzel::menus::asset_slot_base(rdram, ctx, asset_slot);
    if (table == 0) return;
    recomp::StackFrame found(rdram, ctx, 8);
    recomp::call(rdram, ctx, getAssetTableImageAndPalette, table,
                 first_sprite + recomp::get(rdram, task, effect::frame), found.addr(), found.addr(4));
    using drimzel::render::append_dl;
    append_dl(rdram, gbi::call_display_list(setup_list));
    drimzel::courses::append_ci4_sprite_load(rdram, recomp::mem_wu(rdram, found.addr()),
                                             recomp::mem_wu(rdram, found.addr(4)), image_size, image_size);
    drimzel::courses::append_camera_facing(rdram, m);
    append_dl(rdram, gbi::vertex(quad_vertices, 4, 0));
    append_dl(rdram, gbi::two_triangles({3, 2, 1}, {3, 1, 0}));
}
