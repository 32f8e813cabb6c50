// The course intro sprites. None of them looks at the pause: the billboards
// fly on and the animated sprites flip while the racers stand still.
#include "game/courses/intro_sprites.hpp"

#include "game/courses/course_draw.hpp"
#include "game/courses/course_markers.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/random.hpp"

using namespace drimzel::courses;
using drimzel::render::append_dl;
using recomp::GameAddr;
namespace gbi = drimzel::gbi;
namespace slot = drimzel::race::slot;
using tr = drimzel::fixed::transform;
using se = drimzel::courses::course_sprite_list_entry;
using lt = drimzel::courses::sprite_list_task;
using bt = drimzel::courses::intro_billboard_task;

namespace {

// 0 for a course without a list (race::course_table_entry): no sprites.
uint32_t course_word(uint8_t* rdram, uint32_t table) {
    return drimzel::race::course_table_entry(rdram, table, "the race intro's sprite lists");
}

// A list's set-up: one sprite placement per entry in a block of `slot`.
void set_up_list(uint8_t* rdram, recomp_context* ctx, GameAddr task, uint32_t list, int32_t slot_index,
                 const char* object) {
    const int32_t count = count_list(rdram, list, se::size, se::marker);
    if (count == 0) return;
    const GameAddr base = alloc_object_block(rdram, ctx, slot_index, 64 * (uint32_t)count, object);
    recomp::set(rdram, task, lt::matrices, base);
    place_list_matrices<se>(rdram, ctx, list, count, base, [&](GameAddr e, uint32_t matrix) {
        if (matrix != 0) place_sprite_matrix(rdram, ctx, matrix, se::position.address(e));
    });
}

// A list's draw: `sprite(entry)` the sprite of the table in `table_slot`,
// `quad(entry, sprite)` its vertices.
template <typename Sprite, typename Quad>
void draw_list(uint8_t* rdram, recomp_context* ctx, GameAddr task, uint32_t list, int32_t table_slot, Sprite sprite,
               Quad quad, const char* object) {
    append_sprite_list<se>(
        rdram, ctx, list, recomp::get(rdram, task, lt::matrices), -1,
        [&](GameAddr e) -> std::optional<int32_t> { return sprite(e); },
        [&](GameAddr e) {
            const SpriteImage s = sized_sprite_image(rdram, ctx, slot_base(rdram, ctx, table_slot), sprite(e));
            append_ci4_sprite_load(rdram, s.image, s.palette, s.width, s.height);
        },
        [&](GameAddr e) { return quad(e, sprite(e)); }, object);
}

int32_t entry_sprite(uint8_t* rdram, GameAddr e) { return recomp::get(rdram, e, se::kind); }

// The image of an animated sprite this frame: its first for four frames,
// its second for the next four.
int32_t animated_sprite(uint8_t* rdram, GameAddr e) {
    const int32_t first =
        recomp::mem_hu(rdram, animated_sprite_images + 2 * (uint32_t)(int32_t)recomp::get(rdram, e, se::kind));
    const int32_t frame = (int16_t)recomp::get(rdram, drimzel::game_tasks::game_frame_counter);
    return first + ((frame >> 2) & 1);
}

} // namespace

// ---- The intro sprite list ----

// Mended: the game draws every entry whatever the display list holds, and
// draws from a base never given when the heap had no block; the walk now
// closes at the builder's limit, and a list without a block draws nothing.
GAME_FUNC_ALTERED(0x800556B0, drawRaceIntroModelMeshes) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t quads = course_word(rdram, intro_sprite_quads);
    draw_list(
        rdram, ctx, task, course_word(rdram, intro_sprite_lists), slot::course_extra,
        [&](GameAddr e) { return entry_sprite(rdram, e); },
        [&](GameAddr, int32_t s) { return quads + 64 * (uint32_t)s; }, "drawRaceIntroModelMeshes");
}

GAME_FUNC(0x80055B04, enqueueDrawRaceIntroModelMeshes) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, addRenderCallback, intro_sprite_queue, vram::drawRaceIntroModelMeshes, task);
}

GAME_FUNC_ALTERED(0x80055B34, initRaceIntroModelMeshes) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    set_up_list(rdram, ctx, task, course_word(rdram, intro_sprite_lists), intro_sprite_matrices_slot,
                "initRaceIntroModelMeshes");
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::enqueueDrawRaceIntroModelMeshes);
}

// ---- The animated sprite list ----

// Mended: as the intro sprite list's draw.
GAME_FUNC_ALTERED(0x80056CA0, drawRaceIntroAnimatedBillboards) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    draw_list(
        rdram, ctx, task, course_word(rdram, animated_sprite_lists), slot::common_b,
        [&](GameAddr e) { return animated_sprite(rdram, e); }, [](GameAddr, int32_t) { return animated_sprite_quad; },
        "drawRaceIntroAnimatedBillboards");
}

GAME_FUNC(0x8005711C, enqueueDrawRaceIntroAnimatedBillboards) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, addRenderCallback, intro_sprite_queue, vram::drawRaceIntroAnimatedBillboards, task);
}

GAME_FUNC_ALTERED(0x8005714C, initRaceIntroAnimatedBillboards) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    set_up_list(rdram, ctx, task, course_word(rdram, animated_sprite_lists), animated_sprite_matrices_slot,
                "initRaceIntroAnimatedBillboards");
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::enqueueDrawRaceIntroAnimatedBillboards);
}

// ---- The intro billboards ----

// Built in every viewport that sees the billboard, from the sprite
// transform template with the billboard's position.
GAME_FUNC(0x80055C7C, drawRaceIntroBillboard) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!viewport_sees(rdram, ctx, bt::position.address(task))) return;
    recomp::StackFrame frame(rdram, ctx, tr::size);
    const GameAddr t = frame.addr();
    for (uint32_t off = 0; off < tr::size; off += 4)
        recomp::store_w(rdram, t + off, recomp::mem_wu(rdram, drimzel::fixed::identity_transform + off));
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, t, tr::t[k], recomp::get(rdram, task, bt::position[k]));
    const uint32_t m = (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, t);
    recomp::set(rdram, task, bt::matrix, m);
    if (m == 0) return;
    append_dl(rdram, gbi::call_display_list(sprite_list_setup));
    append_ci4_sprite_load(rdram, recomp::get(rdram, task, bt::image), recomp::get(rdram, task, bt::palette),
                           intro_billboard_edge, intro_billboard_edge);
    append_facing_quad(rdram, m, intro_billboard_quad);
    append_dl(rdram, gbi::call_display_list(sprite_list_closing));
}

// The flight: the velocity turned by the one fixed heading moves the
// billboard, gravity lowers the velocity; at the end of the 90 frames the
// next pause is drawn, and this frame's move and draw still happen.
GAME_FUNC(0x80055FA4, updateRaceIntroBillboard) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t timer = (int16_t)(recomp::get(rdram, task, bt::timer) - 1);
    recomp::set(rdram, task, bt::timer, timer);
    if (timer == 0) {
        recomp::set(rdram, task, bt::timer,
                    (int16_t)(recomp::call(rdram, ctx, randomNextMain) + intro_billboard_pause));
        recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::waitRaceIntroBillboardSpawn);
    }
    recomp::StackFrame frame(rdram, ctx, tr::size + 16);
    const GameAddr m = frame.addr(), d = m + tr::size;
    recomp::call(rdram, ctx, makeFixedRotationY, m, intro_billboard_heading);
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, m, bt::velocity[0].address(task), d);
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, task, bt::position[k],
                    recomp::add32(recomp::get(rdram, task, bt::position[k]), recomp::mem_w(rdram, d + 4 * k)));
    recomp::set(rdram, task, bt::velocity[1], recomp::get(rdram, task, bt::velocity[1]) - intro_billboard_gravity);
    recomp::call(rdram, ctx, addRenderCallback, intro_sprite_queue, vram::drawRaceIntroBillboard, task);
}

// Hidden; when the wait ends, the launch from the user id's point.
GAME_FUNC(0x80056070, waitRaceIntroBillboardSpawn) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t timer = (int16_t)(recomp::get(rdram, task, bt::timer) - 1);
    recomp::set(rdram, task, bt::timer, timer);
    if (timer != 0) return;
    recomp::set(rdram, task, bt::timer, intro_billboard_flight);
    const GameAddr point =
        intro_billboard_points + 12 * (uint32_t)recomp::get(rdram, task, drimzel::callback_tasks::task::user_id);
    for (uint32_t k = 0; k < 3; k++) {
        recomp::set(rdram, task, bt::position[k], (int32_t)recomp::mem_w(rdram, point + 4 * k));
        recomp::set(rdram, task, bt::velocity[k], k == 2 ? intro_billboard_speed : 0);
    }
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateRaceIntroBillboard);
}

GAME_FUNC(0x800560F4, initRaceIntroBillboard) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int32_t id = recomp::get(rdram, task, drimzel::callback_tasks::task::user_id);
    recomp::set(rdram, task, bt::timer, (int16_t)(intro_billboard_first_wait * (id + 1)));
    const SpriteImage s =
        sprite_image(rdram, ctx, slot_base(rdram, ctx, slot::course_extra), id + intro_billboard_first_sprite);
    recomp::set(rdram, task, bt::image, s.image);
    recomp::set(rdram, task, bt::palette, s.palette);
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::waitRaceIntroBillboardSpawn);
}
