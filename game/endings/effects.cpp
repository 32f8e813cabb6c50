// The ending's effects: puffs, sparkles, bursts, auras, speed lines, run
// dust, a rising star and a sliding snowman. Each is a callback task with an
// init state (no drawing), one update state that queues its draw every frame
// and removes the task when the effect ends, and a draw function.
#include "game/endings/effects.hpp"

#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scene_models.hpp"

namespace ct = drimzel::callback_tasks;

using namespace drimzel::endings;
using drimzel::endings::actor::node_arg;
using recomp::GameAddr;
using fe = drimzel::endings::fixed_effect;
using fo = drimzel::endings::following_effect;
using bb = drimzel::endings::big_burst;
using sl = drimzel::endings::speed_lines;

namespace {

// Mended (every effect's draw): the game draws from the sheet's base without
// a look at its slot, so with slot 33 empty it read a table at game address
// 0. Here an empty sheet (reported once by the slot's helper) draws nothing.
bool sheet_loaded(uint8_t* rdram, recomp_context* ctx) { return actor::slot_base(rdram, ctx, effect_sheet_slot) != 0; }

// Every effect in this file reaches drawMenuSprite through here. The sheet address is looked up
// again at each draw instead of being kept in the node, so a sheet that has changed place is still
// found.
void draw_sprite(uint8_t* rdram, recomp_context* ctx, int16_t x, int16_t y, uint16_t sprite, uint16_t sx, uint16_t sy,
                 uint8_t mirror) {
    GameAddr sheet = actor::slot_base(rdram, ctx, effect_sheet_slot);
    if (sheet == 0) return;
    recomp::call(rdram, ctx, drawMenuSprite, x, y, sheet, sprite, sx, sy, mirror, 0);
}

// The node travels as the callback's argument, and the draw functions take it back with node_arg.
// An update that removes its node must therefore not queue a draw for it as well.
void queue_draw(uint8_t* rdram, recomp_context* ctx, uint32_t draw, GameAddr node) {
    recomp::call(rdram, ctx, addRenderCallback, menu_queue, draw, node);
}

void remove(uint8_t* rdram, recomp_context* ctx, GameAddr node) { recomp::call(rdram, ctx, removeCallbackTask, node); }

// The frame step: the counter is compared after its increment; a looping
// effect wraps to frame 0 after `wrap` frames (0: no wrap).
template <typename Frame, typename Counter>
void step_frame(uint8_t* rdram, GameAddr node, Frame frame, Counter counter, uint16_t step, uint16_t wrap) {
    // With step 3 the counter goes 1, 2, then back to 0 on the third update, which is also when
    // the frame advances. The test is for equality, so the counter must start below step; one that
    // starts at or above it would count on through 65535 first.
    uint16_t c = (uint16_t)(recomp::get(rdram, node, counter) + 1);
    if (c == step) {
        c = 0;
        uint16_t f = (uint16_t)(recomp::get(rdram, node, frame) + 1);
        // With wrap 4 the stored frames run 0, 1, 2, 3, 0. The wrap happens before the store, so a
        // reader never finds the value 4.
        if (wrap != 0 && f == wrap) f = 0;
        recomp::set(rdram, node, frame, f);
    }
    recomp::set(rdram, node, counter, c);
}

// The screen position of model part 7: divisions truncating toward zero, y negated.
void followed_position(uint8_t* rdram, recomp_context* ctx, uint32_t model, int16_t& x, int16_t& y) {
    namespace sm = drimzel::scene_model;
    // The model and its transform are resolved on each call, because the effect stores just the
    // model number and the position changes as the character moves.
    GameAddr m = (GameAddr)recomp::call(rdram, ctx, getMainMenuSceneModel, model);
    GameAddr t = sm::model::transforms[followed_part].address(m);
    int32_t wx = recomp::get(rdram, t, drimzel::fixed::transform::t[0]);
    int32_t wy = recomp::get(rdram, t, drimzel::fixed::transform::t[1]);
    x = (int16_t)recomp::div_s32(wx, screen_divisor);
    // The sign is flipped after the division, so a world y of three times the divisor gives -3: up
    // in the scene becomes a smaller y on screen.
    y = (int16_t)-recomp::div_s32(wy, screen_divisor);
}

// Keeps the followed position apart from the spawn's offsets. The offsets are added at draw time,
// so refreshing x and y on every update does not accumulate them.
void follow(uint8_t* rdram, recomp_context* ctx, GameAddr node) {
    int16_t x, y;
    followed_position(rdram, ctx, recomp::get(rdram, node, fo::model), x, y);
    recomp::set(rdram, node, fo::x, x);
    recomp::set(rdram, node, fo::y, y);
}

// The flag picks between two field layouts, and it must match the update being installed:
// update_following steps the fo fields, update_fixed the fe ones. Other fields stay as they are,
// which is what lets values stored by a spawn survive the init.
void init_frames(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t update, bool following) {
    if (following) {
        recomp::set(rdram, node, fo::frame, 0);
        recomp::set(rdram, node, fo::counter, 0);
    } else {
        recomp::set(rdram, node, fe::frame, 0);
        recomp::set(rdram, node, fe::counter, 0);
    }
    ct::set_state(rdram, ctx, node, update);
}

// For effects with a built-in starting point. It fills all the fields update_fixed and draw_fixed
// use, so such a task can be created without a position.
void init_at(uint8_t* rdram, recomp_context* ctx, GameAddr node, int16_t x, int16_t y, uint32_t update) {
    recomp::set(rdram, node, fe::x, x);
    recomp::set(rdram, node, fe::y, y);
    init_frames(rdram, ctx, node, update, false);
}

// The mirrored flag has to agree with the one given to spawn_following. When it is false there,
// the mirror field is not written, and here it is not read either.
void draw_following(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t first, bool mirrored) {
    // A followed x of 48 with offset_x -50 draws at -2. The first argument is the sprite for frame
    // 0, so first 50 at frame 2 draws sprite 52.
    draw_sprite(rdram, ctx, recomp::get(rdram, node, fo::x) + recomp::get(rdram, node, fo::offset_x),
                recomp::get(rdram, node, fo::y) + recomp::get(rdram, node, fo::offset_y),
                first + recomp::get(rdram, node, fo::frame), 32, 32,
                mirrored ? recomp::get(rdram, node, fo::mirror) : (uint8_t)0);
}

void draw_fixed(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t sprite) {
    draw_sprite(rdram, ctx, recomp::get(rdram, node, fe::x), recomp::get(rdram, node, fe::y), sprite, 32, 32, 0);
}

// A following effect's update: follow, step, end test, draw.
template <typename Ends>
void update_following(uint8_t* rdram, recomp_context* ctx, uint16_t step, uint16_t wrap, uint32_t draw, Ends ends) {
    // The end test comes after the step, so the frame that satisfies it is not drawn. An effect
    // without wrap can thus end on the number one past its last sprite.
    GameAddr node = node_arg(rdram, ctx);
    follow(rdram, ctx, node);
    step_frame(rdram, node, fo::frame, fo::counter, step, wrap);
    if (ends(node)) remove(rdram, ctx, node);
    else queue_draw(rdram, ctx, draw, node);
}

// Takes the node from the caller instead of fetching it, because some updates must write a new
// position into it before the draw is queued.
template <typename Ends>
void update_fixed(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint16_t step, uint16_t wrap, uint32_t draw,
                  Ends ends) {
    step_frame(rdram, node, fe::frame, fe::counter, step, wrap);
    if (ends(node)) remove(rdram, ctx, node);
    else queue_draw(rdram, ctx, draw, node);
}

// The spawns: the node is kept in the menus' newest-widget word; nothing is
// copied when the pool has no node left.
GameAddr spawn(uint8_t* rdram, recomp_context* ctx, uint32_t init, int32_t priority) {
    GameAddr node = (GameAddr)recomp::call(rdram, ctx, createCallbackTask, init, 0, priority);
    // The word is written before the callers test for 0, so a failed creation leaves 0 there and
    // not the address of an older task.
    recomp::set(rdram, lastSpawnedTask, node);
    return node;
}

void spawn_following(uint8_t* rdram, recomp_context* ctx, uint32_t init, int32_t priority, bool mirrored) {
    // The arguments are read from ctx before spawn passes the same ctx on to another call. The
    // fourth is read for unmirrored effects too, but then it is dropped.
    auto [x, y, model, mirror] = recomp::args<int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
    GameAddr node = spawn(rdram, ctx, init, priority);
    if (node == 0) return;
    recomp::set(rdram, node, fo::offset_x, (int16_t)x);
    recomp::set(rdram, node, fo::offset_y, (int16_t)y);
    recomp::set(rdram, node, fo::model, (uint8_t)model);
    if (mirrored) recomp::set(rdram, node, fo::mirror, (uint8_t)mirror);
}

// Returns the node so that a caller can store further fields, or 0 when none was created; callers
// must test for that before writing.
GameAddr spawn_fixed(uint8_t* rdram, recomp_context* ctx, uint32_t init) {
    auto [x, y] = recomp::args<int32_t, int32_t>(rdram, ctx);
    GameAddr node = spawn(rdram, ctx, init, 100);
    if (node == 0) return 0;
    recomp::set(rdram, node, fe::x, (int16_t)x);
    recomp::set(rdram, node, fe::y, (int16_t)y);
    return node;
}

// Entries are 16-bit, so frame 3 reads table + 6. The mask keeps the index within 0..3, the same
// range that the wrap of 4 in both users of this helper produces.
uint16_t frame_table(uint8_t* rdram, uint32_t table, uint16_t frame) {
    return recomp::mem_hu(rdram, table + 2u * (uint32_t)(frame & 3));
}

} // namespace

// Vanish poof: frames 50..52 every 3 frames, on the followed model.
GAME_FUNC_ALTERED(0x8003BEF0, drawEndingCreditsCharacterVanishPoof) {
    draw_following(rdram, ctx, node_arg(rdram, ctx), 50, true);
}
GAME_FUNC(0x8003BF7C, updateEndingCreditsCharacterVanishPoof) {
    // There is no wrap, so the frame reaches 3 on the ninth update and the task goes away. Sprite
    // 50 is queued on two updates, 51 and 52 on three each.
    update_following(rdram, ctx, 3, 0, vram::drawEndingCreditsCharacterVanishPoof,
                     [&](GameAddr n) { return recomp::get(rdram, n, fo::frame) == 3; });
}
GAME_FUNC(0x8003C078, initEndingCreditsCharacterVanishPoof) {
    init_frames(rdram, ctx, node_arg(rdram, ctx), vram::updateEndingCreditsCharacterVanishPoof, true);
}
GAME_FUNC(0x8003C0A4, spawnEndingCreditsCharacterVanishPoof) {
    spawn_following(rdram, ctx, vram::initEndingCreditsCharacterVanishPoof, 99, true);
}

// Speed lines: one sprite at three places in turn, for 105 frames.
GAME_FUNC_ALTERED(0x8003C118, drawEndingCreditsPimraSpeedLine) {
    GameAddr node = node_arg(rdram, ctx);
    // Position starts at 0 and the update stops raising it at 2, so it remains a valid index into
    // the three coordinate pairs.
    uint16_t k = recomp::get(rdram, node, sl::position);
    draw_sprite(rdram, ctx, recomp::get(rdram, node, sl::xs[k]), recomp::get(rdram, node, sl::ys[k]), 15, 32, 32, 0);
}
GAME_FUNC(0x8003C180, updateEndingCreditsPimraSpeedLines) {
    GameAddr node = node_arg(rdram, ctx);
    uint16_t frames = (uint16_t)(recomp::get(rdram, node, sl::frames) + 1);
    recomp::set(rdram, node, sl::frames, frames);
    uint16_t k = recomp::get(rdram, node, sl::position);
    // The place changes on updates 30 and 60. Update 90 is also a multiple of 30, but k is 2 by
    // then and the guard keeps it from running past the third place, which stays until the end.
    if (frames % 30 == 0 && k <= 1) recomp::set(rdram, node, sl::position, (uint16_t)(k + 1));
    if (frames == 105) remove(rdram, ctx, node);
    else queue_draw(rdram, ctx, vram::drawEndingCreditsPimraSpeedLine, node);
}
GAME_FUNC(0x8003C208, initEndingCreditsPimraSpeedLines) {
    GameAddr node = node_arg(rdram, ctx);
    // The coordinates are copied into the node, and the init fills every field that the update and
    // draw read, so this task needs no arguments from its creator.
    constexpr int16_t xs[3] = {-48, -40, -56}, ys[3] = {-93, -86, -90};
    for (uint32_t k = 0; k < 3; k++) {
        recomp::set(rdram, node, sl::xs[k], xs[k]);
        recomp::set(rdram, node, sl::ys[k], ys[k]);
    }
    recomp::set(rdram, node, sl::position, 0);
    recomp::set(rdram, node, sl::frames, 0);
    ct::set_state(rdram, ctx, node, vram::updateEndingCreditsPimraSpeedLines);
}

// Looping sparkle: frames 16..19 every 8 frames on the followed model, until phase 0x2F.
GAME_FUNC_ALTERED(0x8003C264, drawEndingCreditsCharacterLoopingSparkle) {
    draw_following(rdram, ctx, node_arg(rdram, ctx), 16, false);
}
GAME_FUNC(0x8003C2EC, updateEndingCreditsCharacterLoopingSparkle) {
    // A full cycle takes 32 updates, 4 frames of 8. The end test ignores the node and looks at the
    // shared phase, so all looping sparkles alive at that moment end together.
    update_following(rdram, ctx, 8, 4, vram::drawEndingCreditsCharacterLoopingSparkle,
                     [&](GameAddr) { return actor::phase_is(rdram, 0x2F); });
}
GAME_FUNC(0x8003C3F4, initEndingCreditsCharacterLoopingSparkle) {
    init_frames(rdram, ctx, node_arg(rdram, ctx), vram::updateEndingCreditsCharacterLoopingSparkle, true);
}
GAME_FUNC(0x8003C420, spawnEndingCreditsCharacterLoopingSparkle) {
    spawn_following(rdram, ctx, vram::initEndingCreditsCharacterLoopingSparkle, 99, false);
}

// Big burst: an opening, a middle loop played three times and a closing,
// drawn translucent over the emblem.
GAME_FUNC_ALTERED(0x8003C484, drawEndingCreditsBraskoBigBurst) {
    namespace gbi = drimzel::gbi;
    using drimzel::render::append_dl;
    GameAddr node = node_arg(rdram, ctx);
    // Tested up front although draw_sprite tests too: without it an empty sheet would still append
    // the mode changes and the display list below.
    if (!sheet_loaded(rdram, ctx)) return;
    uint16_t frame = recomp::get(rdram, node, bb::frame);
    int32_t x = recomp::get(rdram, node, bb::burst_x), y = recomp::get(rdram, node, bb::burst_y);
    // The RDP must finish the primitives in flight before its combine and blend modes change,
    // otherwise they could be drawn partly with the new settings.
    append_dl(rdram, gbi::pipe_sync());
    // Colour and alpha: texel 0 × primitive, in both cycles.
    append_dl(rdram, gbi::set_combine(0x119623u, 0xFF2FFFFFu));
    // The input blended over memory by the input alpha, forced.
    append_dl(rdram, gbi::set_other_mode_l(gbi::other_mode_l::render_mode, 0x00504240u >> 3));
    // White leaves the texel colour unchanged, and alpha 0xA0 (160 of 255) brings the burst to
    // about 63 percent opacity.
    append_dl(rdram, gbi::set_prim_color(0xFFFFFFA0u));
    // Two neighbouring sprites overlap: frame 5 draws 41 and then 42. The ends have one each,
    // since frame 0 has no predecessor (37 alone) and frame 12 no successor (48 alone), which
    // keeps the burst within sprites 37..48.
    if (frame != 0) draw_sprite(rdram, ctx, x, y, 36u + frame, 48, 32, 0);
    append_dl(rdram, gbi::call_display_list(big_burst_display_list));
    if (frame < 12) draw_sprite(rdram, ctx, x, y, 37u + frame, 48, 32, 0);
    // The emblem is drawn last, after the burst sprites, and on every frame of the burst.
    draw_sprite(rdram, ctx, recomp::get(rdram, node, bb::emblem_x), recomp::get(rdram, node, bb::emblem_y), 49, 32, 32,
                0);
}
GAME_FUNC(0x8003C634, updateEndingCreditsBraskoBigBurst) {
    GameAddr node = node_arg(rdram, ctx);
    // Runs before the stage test, so the switch sees the new frame and can still rewrite it before
    // the draw is queued.
    step_frame(rdram, node, bb::frame, bb::counter, 3, 0);
    uint16_t frame = recomp::get(rdram, node, bb::frame);
    switch (recomp::get(rdram, node, bb::stage)) {
    case 0:
        // The opening covers frames 0..3. Frame 4 arrives on update 12 and already belongs to the
        // loop.
        if (frame == 4) recomp::set(rdram, node, bb::stage, 1);
        break;
    case 1:
        if (frame == 8) {
            uint16_t loops = (uint16_t)(recomp::get(rdram, node, bb::loops) + 1);
            recomp::set(rdram, node, bb::loops, loops);
            // Frame 8 is replaced by 4 before anything is queued, so the loop shows 4..7. The
            // counter was just reset by step_frame, which gives frame 4 its full three updates
            // again. Frame 8 comes up on updates 24, 36 and 48.
            if (loops != 3) recomp::set(rdram, node, bb::frame, 4);
            else recomp::set(rdram, node, bb::stage, 2);
        }
        break;
    case 2:
        // The closing shows frames 8..12. Frame 13 arrives on update 63, and the return keeps the
        // removed node out of the render queue.
        if (frame == 13) {
            remove(rdram, ctx, node);
            return;
        }
        break;
    default:
        break;
    }
    queue_draw(rdram, ctx, vram::drawEndingCreditsBraskoBigBurst, node);
}
GAME_FUNC(0x8003C728, initEndingCreditsBraskoBigBurst) {
    GameAddr node = node_arg(rdram, ctx);
    recomp::set(rdram, node, bb::emblem_x, -61);
    recomp::set(rdram, node, bb::emblem_y, -99);
    recomp::set(rdram, node, bb::burst_x, -78);
    recomp::set(rdram, node, bb::burst_y, -108);
    recomp::set(rdram, node, bb::frame, 0);
    recomp::set(rdram, node, bb::counter, 0);
    // Loops and stage must start at 0 along with the frame: a leftover stage of 2 would skip the
    // loop and play straight through to frame 13.
    recomp::set(rdram, node, bb::loops, 0);
    recomp::set(rdram, node, bb::stage, 0);
    ct::set_state(rdram, ctx, node, vram::updateEndingCreditsBraskoBigBurst);
}

// Rising star: frames 9..14 every 3 frames, one pixel up and right a frame.
GAME_FUNC_ALTERED(0x8003C77C, drawEndingCreditsKorvelRisingStar) {
    GameAddr node = node_arg(rdram, ctx);
    draw_fixed(rdram, ctx, node, 9u + recomp::get(rdram, node, fe::frame));
}
GAME_FUNC(0x8003C7E4, updateEndingCreditsKorvelRisingStar) {
    GameAddr node = node_arg(rdram, ctx);
    // Moved before update_fixed queues the draw, so the first drawn place is (60, -57), one step
    // from the init's (59, -56). Frame 6 ends it on update 18, which makes (76, -73) the last
    // place drawn.
    recomp::set(rdram, node, fe::x, (int16_t)(recomp::get(rdram, node, fe::x) + 1));
    recomp::set(rdram, node, fe::y, (int16_t)(recomp::get(rdram, node, fe::y) - 1));
    update_fixed(rdram, ctx, node, 3, 0, vram::drawEndingCreditsKorvelRisingStar,
                 [&](GameAddr n) { return recomp::get(rdram, n, fe::frame) == 6; });
}
GAME_FUNC(0x8003C870, initEndingCreditsKorvelRisingStar) {
    init_at(rdram, ctx, node_arg(rdram, ctx), 59, -56, vram::updateEndingCreditsKorvelRisingStar);
}

// Run dust behind Pimra until phase 0x12.
GAME_FUNC_ALTERED(0x8003C8AC, drawEndingCreditsPimraRunDust) {
    GameAddr node = node_arg(rdram, ctx);
    // The frame number does not name the sprite directly; it selects a table entry that is added
    // to 6, so the table decides the order in which sprites appear.
    draw_fixed(rdram, ctx, node, 6u + frame_table(rdram, run_dust_frames, recomp::get(rdram, node, fe::frame)));
}
GAME_FUNC(0x8003C93C, updateEndingCreditsPimraRunDust) {
    GameAddr node = node_arg(rdram, ctx);
    int16_t x, y;
    followed_position(rdram, ctx, model::pimra, x, y);
    // The position is rebuilt from Pimra's model on every update, with the offsets as constants
    // here, so fixed-effect fields can be used for an effect that follows a character.
    recomp::set(rdram, node, fe::x, (int16_t)(x - 14));
    recomp::set(rdram, node, fe::y, (int16_t)(y - 80));
    update_fixed(rdram, ctx, node, 3, 4, vram::drawEndingCreditsPimraRunDust,
                 [&](GameAddr) { return actor::phase_is(rdram, 0x12); });
}
GAME_FUNC(0x8003CA44, initEndingCreditsPimraRunDust) {
    // x and y are left unset here because the update writes both before it queues its first draw.
    init_frames(rdram, ctx, node_arg(rdram, ctx), vram::updateEndingCreditsPimraRunDust, false);
}

// Small burst: frames 20..24 every 2 frames.
GAME_FUNC_ALTERED(0x8003CA70, drawEndingCreditsSmallBurst) {
    GameAddr node = node_arg(rdram, ctx);
    draw_fixed(rdram, ctx, node, 20u + recomp::get(rdram, node, fe::frame));
}
GAME_FUNC(0x8003CAD8, updateEndingCreditsSmallBurst) {
    // The frame reaches 5 on the tenth update, so the burst is drawn on nine updates: sprite 20
    // once and 21..24 twice each.
    update_fixed(rdram, ctx, node_arg(rdram, ctx), 2, 0, vram::drawEndingCreditsSmallBurst,
                 [&](GameAddr n) { return recomp::get(rdram, n, fe::frame) == 5; });
}
GAME_FUNC(0x8003CB4C, initEndingCreditsSmallBurst) {
    // Resets just the animation fields; the position given to the spawn must stay untouched.
    init_frames(rdram, ctx, node_arg(rdram, ctx), vram::updateEndingCreditsSmallBurst, false);
}
GAME_FUNC(0x8003CB78, spawnEndingCreditsSmallBurst) { spawn_fixed(rdram, ctx, vram::initEndingCreditsSmallBurst); }

// Character aura: frames 32..36 every 4 frames until its model's aura-off flag is set.
GAME_FUNC_ALTERED(0x8003CBCC, drawEndingCreditsCharacterAura) {
    draw_following(rdram, ctx, node_arg(rdram, ctx), 32, true);
}
GAME_FUNC(0x8003CC58, updateEndingCreditsCharacterAura) {
    update_following(rdram, ctx, 4, 5, vram::drawEndingCreditsCharacterAura, [&](GameAddr n) {
        uint8_t m = recomp::get(rdram, n, fo::model);
        // The flag belongs to the model, not to one aura, so setting it ends all auras on that
        // model. It must be 0 again before a new one is spawned, or that aura is removed on its
        // first update without being drawn.
        return recomp::get(rdram, auraOffFlags[m]) != 0;
    });
}
GAME_FUNC(0x8003CD70, initEndingCreditsCharacterAura) {
    init_frames(rdram, ctx, node_arg(rdram, ctx), vram::updateEndingCreditsCharacterAura, true);
}
GAME_FUNC(0x8003CD9C, spawnEndingCreditsCharacterAura) {
    spawn_following(rdram, ctx, vram::initEndingCreditsCharacterAura, 100, true);
}

// Idle sparkle: frames 32..36 every 4 frames at (-20, -89) until phase 7.
GAME_FUNC_ALTERED(0x8003CE10, drawEndingCreditsIdleSparkle) {
    GameAddr node = node_arg(rdram, ctx);
    draw_fixed(rdram, ctx, node, 32u + recomp::get(rdram, node, fe::frame));
}
GAME_FUNC(0x8003CE78, updateEndingCreditsIdleSparkle) {
    // The five frames repeat every 20 updates until the phase test succeeds; the effect has no
    // length of its own.
    update_fixed(rdram, ctx, node_arg(rdram, ctx), 4, 5, vram::drawEndingCreditsIdleSparkle,
                 [&](GameAddr) { return actor::phase_is(rdram, 7); });
}
GAME_FUNC(0x8003CF00, initEndingCreditsIdleSparkle) {
    init_at(rdram, ctx, node_arg(rdram, ctx), -20, -89, vram::updateEndingCreditsIdleSparkle);
}

// Phase-advance sparkle: frames 1..5, one a frame, frame 5 held 15 frames;
// at its end the phase becomes 3, whatever it was.
GAME_FUNC_ALTERED(0x8003CF3C, drawEndingCreditsPhaseAdvanceSparkle) {
    GameAddr node = node_arg(rdram, ctx);
    draw_fixed(rdram, ctx, node, recomp::get(rdram, node, fe::frame));
}
GAME_FUNC(0x8003CF98, updateEndingCreditsPhaseAdvanceSparkle) {
    GameAddr node = node_arg(rdram, ctx);
    uint16_t frame = recomp::get(rdram, node, fe::frame);
    // The frame is raised before the draw is queued, so the 0 left by the init is not shown and
    // updates 1..5 draw sprites 1..5.
    if (frame < 5) {
        recomp::set(rdram, node, fe::frame, (uint16_t)(frame + 1));
    } else {
        uint16_t c = (uint16_t)(recomp::get(rdram, node, fe::counter) + 1);
        recomp::set(rdram, node, fe::counter, c);
        // The hold begins on update 6 and ends on update 20. Sprite 5 is therefore drawn on
        // updates 5..19, and the last update stores the phase and returns without queueing the
        // removed node.
        if (c == 15) {
            remove(rdram, ctx, node);
            actor::set_phase(rdram, 3);
            return;
        }
    }
    queue_draw(rdram, ctx, vram::drawEndingCreditsPhaseAdvanceSparkle, node);
}
GAME_FUNC(0x8003D03C, initEndingCreditsPhaseAdvanceSparkle) {
    init_frames(rdram, ctx, node_arg(rdram, ctx), vram::updateEndingCreditsPhaseAdvanceSparkle, false);
}
GAME_FUNC(0x8003D068, spawnEndingCreditsPhaseAdvanceSparkle) {
    spawn_fixed(rdram, ctx, vram::initEndingCreditsPhaseAdvanceSparkle);
}

// Delayed sparkle: frames 28..31 every 2 frames, frame 31 held 18 frames (180
// with the long-hold flag); at its end phase 3 becomes 4.
GAME_FUNC_ALTERED(0x8003D0BC, drawEndingCreditsDelayedSparkle) {
    GameAddr node = node_arg(rdram, ctx);
    draw_fixed(rdram, ctx, node, 28u + recomp::get(rdram, node, fe::frame));
}
GAME_FUNC(0x8003D124, updateEndingCreditsDelayedSparkle) {
    GameAddr node = node_arg(rdram, ctx);
    // The spawn keeps its third argument in the task's user_id; a nonzero value there selects the
    // long hold.
    uint16_t limit = recomp::get(rdram, node, drimzel::callback_tasks::task::user_id) == 0 ? 18 : 180;
    if (recomp::get(rdram, node, fe::frame) < 3) {
        // The counter serves both parts. step_frame leaves it at 0 when frame 3 arrives on update
        // 6, so the hold counts from 1 on update 7 and the short one ends on update 24.
        step_frame(rdram, node, fe::frame, fe::counter, 2, 0);
    } else {
        uint16_t c = (uint16_t)(recomp::get(rdram, node, fe::counter) + 1);
        recomp::set(rdram, node, fe::counter, c);
        if (c >= limit) {
            // The phase is changed conditionally, so a sparkle that ends after the script has
            // moved on does not pull it back to 4.
            actor::set_phase_if(rdram, 4, 3);
            remove(rdram, ctx, node);
            return;
        }
    }
    queue_draw(rdram, ctx, vram::drawEndingCreditsDelayedSparkle, node);
}
GAME_FUNC(0x8003D1EC, initEndingCreditsDelayedSparkle) {
    init_frames(rdram, ctx, node_arg(rdram, ctx), vram::updateEndingCreditsDelayedSparkle, false);
}
GAME_FUNC(0x8003D218, spawnEndingCreditsDelayedSparkle) {
    // Reads the third argument, and spawn_fixed then reads the first two from the same ctx. This
    // must come first, because spawn_fixed passes ctx on to the task creation.
    auto [x, y, long_hold] = recomp::args<int32_t, int32_t, int32_t>(rdram, ctx);
    GameAddr node = spawn_fixed(rdram, ctx, vram::initEndingCreditsDelayedSparkle);
    // Just the low byte of the argument counts, so 0x100 would give the short hold. The init
    // leaves user_id alone, and the value lasts for the task's life.
    if (node != 0) recomp::set(rdram, node, drimzel::callback_tasks::task::user_id, (uint16_t)(uint8_t)long_hold);
}

// Snowman entrance: slides in from x -167 to 18, frames every 7, until phase 4.
GAME_FUNC_ALTERED(0x8003D27C, drawEndingCreditsBraskoSnowmanEntrance) {
    GameAddr node = node_arg(rdram, ctx);
    draw_fixed(rdram, ctx, node, 25u + frame_table(rdram, snowman_frames, recomp::get(rdram, node, fe::frame)));
}
GAME_FUNC(0x8003D2F4, updateEndingCreditsBraskoSnowmanEntrance) {
    GameAddr node = node_arg(rdram, ctx);
    int16_t x = recomp::get(rdram, node, fe::x);
    // One pixel per update takes 185 updates from -167 to 18. After that x stays put while the
    // frames keep cycling, 28 updates a round, and a phase of 4 ends the effect even if the slide
    // is unfinished.
    if (x < 18) recomp::set(rdram, node, fe::x, (int16_t)(x + 1));
    update_fixed(rdram, ctx, node, 7, 4, vram::drawEndingCreditsBraskoSnowmanEntrance,
                 [&](GameAddr) { return actor::phase_is(rdram, 4); });
}
GAME_FUNC(0x8003D384, initEndingCreditsBraskoSnowmanEntrance) {
    init_at(rdram, ctx, node_arg(rdram, ctx), -167, -97, vram::updateEndingCreditsBraskoSnowmanEntrance);
}
