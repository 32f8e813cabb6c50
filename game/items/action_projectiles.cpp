// The falling obstacle and the score stealer the racers' actions drop.
#include "game/items/action_projectiles.hpp"

#include <algorithm>

#include "game/audio/sound_manager.hpp"
#include "game/courses/course_surface.hpp"
#include "game/items/projectiles.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"

using namespace drimzel::items;
using recomp::add32;
using recomp::GameAddr;
namespace fixed = drimzel::fixed;
namespace gbi = drimzel::gbi;
namespace racers = drimzel::racers;
using drimzel::render::append_dl;
using rp = drimzel::racers::race_player;
using ctask = drimzel::callback_tasks::task;
using fp = drimzel::items::falling_projectile;
using st = drimzel::items::score_stealer;
using sf = drimzel::items::stealer_frame;

namespace {

GameAddr owner_racer(uint8_t* rdram, GameAddr node) {
    return racers::racer_address(recomp::get(rdram, node, ctask::user_id));
}

// ---- The falling obstacle ----

void falling_sound(uint8_t* rdram, recomp_context* ctx, GameAddr node, int16_t sound) {
    recomp::call(rdram, ctx, enqueuePositionalSoundEffect, (int32_t)sound, fp::position.address(node), sound_volume,
                 sound_priority);
}

// The first racer in index order it touches (the owner only where `owner_open`)
// trips; the obstacle ends with sound 20 and the flash. True when it did.
bool trip(uint8_t* rdram, recomp_context* ctx, GameAddr node, bool owner_open) {
    const int32_t owner = (int16_t)recomp::get(rdram, node, ctask::user_id);
    for (uint32_t i = 0; i < racers::racer_count; i++) {
        if ((int32_t)i == owner && !owner_open) continue;
        if (recomp::call(rdram, ctx, tryApplyRacePlayerItemHit, fp::position.address(node), fp::hit_radius,
                         (int32_t)fp::hit_bits, (int32_t)i) == 0)
            continue;
        falling_sound(rdram, ctx, node, fp::hit_sound);
        recomp::call(rdram, ctx, spawnRaceItemImpactEffect, recomp::get(rdram, node, fp::position[0]),
                     recomp::get(rdram, node, fp::position[1]), recomp::get(rdram, node, fp::position[2]),
                     (int32_t)fp::impact_kind);
        recomp::call(rdram, ctx, removeCallbackTask, node);
        return true;
    }
    return false;
}

// ---- The score stealer ----

void stealer_sound(uint8_t* rdram, recomp_context* ctx, GameAddr node, int16_t sound) {
    recomp::call(rdram, ctx, enqueuePositionalSoundEffect, (int32_t)sound,
                 rp::draw_position.address(owner_racer(rdram, node)), sound_volume, sound_priority);
}

// The position from the owner: the offset turned by its angles, plus its
// anchor point, plus `height` on y.
void ride(uint8_t* rdram, recomp_context* ctx, GameAddr node, int32_t height) {
    const GameAddr owner = owner_racer(rdram, node);
    recomp::StackFrame local(rdram, ctx, 20);
    const GameAddr rotation = local.addr();
    recomp::call(rdram, ctx, makeFixedRotationXY, rotation, (int32_t)recomp::get(rdram, owner, rp::pitch),
                 (int32_t)recomp::get(rdram, owner, rp::yaw));
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, rotation, st::offset.address(node),
                 st::position.address(node));
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, node, st::position[k],
                    add32(recomp::get(rdram, node, st::position[k]), recomp::get(rdram, owner, rp::draw_position[k])));
    recomp::set(rdram, node, st::position[1], add32(recomp::get(rdram, node, st::position[1]), height));
}

int32_t height_of(uint8_t* rdram, GameAddr node) { return recomp::get(rdram, node, st::height); }
int32_t speed_of(uint8_t* rdram, GameAddr node) { return recomp::get(rdram, node, st::vertical_speed); }
void set_height(uint8_t* rdram, GameAddr node, int32_t h) { recomp::set(rdram, node, st::height, h); }
void set_speed(uint8_t* rdram, GameAddr node, int32_t v) { recomp::set(rdram, node, st::vertical_speed, v); }

bool step_animation(uint8_t* rdram, recomp_context* ctx, GameAddr node) {
    return recomp::call(rdram, ctx, advanceRaceUiProjectileAnimation, node) != 0;
}
void switch_to(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t state) {
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, state);
}
void queue_stealer(uint8_t* rdram, recomp_context* ctx, GameAddr node) {
    effect::queue_draw(rdram, ctx, node, stealer::queue, vram::renderRaceUiProjectile);
}

// The stealer's texture: the 4-bit sprite W × 32 texels in one load of
// 16-bit words (the tile line and the load step stay those of a 32-texel
// row), then its 16-colour palette.
void append_stealer_texture(uint8_t* rdram, uint32_t image, uint32_t palette, int32_t w) {
    const uint32_t last = (uint32_t)std::min((w * stealer::sprite_height + 3) / 4 - 1, 0x7FF);
    append_dl(rdram, gbi::Command{0xFD500000u, image});
    append_dl(rdram, gbi::Command{0xF5500000u, 0x07080200u});
    append_dl(rdram, gbi::Command{0xE6000000u, 0});
    append_dl(rdram, gbi::Command{0xF3000000u, 0x07000400u | (last << 12)});
    append_dl(rdram, gbi::Command{0xE7000000u, 0});
    append_dl(rdram, gbi::Command{0xF5400400u, 0x00080200u});
    append_dl(rdram, gbi::Command{0xF2000000u, 0x0007C000u | (uint32_t)((w - 1) * 4)});
    append_dl(rdram, gbi::Command{0xFD100000u, palette});
    append_dl(rdram, gbi::Command{0xE8000000u, 0});
    append_dl(rdram, gbi::Command{0xF5000100u, 0x07000000u});
    append_dl(rdram, gbi::Command{0xE6000000u, 0});
    append_dl(rdram, gbi::Command{0xF0000000u, 0x0703C000u});
    append_dl(rdram, gbi::Command{0xE7000000u, 0});
}

} // namespace

// ---- The falling obstacle ----

// Pops up from the owner's body (body part 9's point) with sound 106 and
// runs its falling update once. That update may already land it, but the
// init then makes the falling update the state again, so the next frame
// tests the landing once more (it rises from the resting height first).
// A racer at the launch point ends it in the init, which then leaves the
// freed node alone.
HOST_FUNC(initFallingActionProjectile) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr owner = owner_racer(rdram, node);
    recomp::set(rdram, node, fp::protection, fp::start_protection);
    recomp::set(rdram, node, fp::ground_lifetime, fp::start_ground_lifetime);
    recomp::set(rdram, node, fp::vertical_speed, fp::launch_speed);
    const GameAddr point = rp::part_transforms[9].address(owner);
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, node, fp::position[k], recomp::get(rdram, point, fixed::transform::t[k]));
    falling_sound(rdram, ctx, node, fp::launch_sound);
    recomp::set(rdram, node, fp::surface_hint, recomp::get(rdram, owner, rp::surface_index));
    const draw::Sprite s = draw::slot_sprite(rdram, ctx, slot::effect_sprites, fp::sprite);
    recomp::set(rdram, node, fp::image, s.image);
    recomp::set(rdram, node, fp::palette, s.palette);
    effect::start_with_update(rdram, ctx, node, updateFallingActionProjectile, vram::updateFallingActionProjectile);
}

// Straight down under gravity; below 3.0 above the ground it lands (this
// update goes on). The owner is spared while its protection lasts, which
// counts down only here. Frozen by a pause, but still drawn.
HOST_FUNC(updateFallingActionProjectile) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        const int32_t v = recomp::get(rdram, node, fp::vertical_speed);
        recomp::set(rdram, node, fp::position[1], add32(recomp::get(rdram, node, fp::position[1]), v));
        recomp::set(rdram, node, fp::vertical_speed, add32(v, -fp::gravity));
        const int32_t x = recomp::get(rdram, node, fp::position[0]), z = recomp::get(rdram, node, fp::position[2]);
        const int16_t hint = (int16_t)recomp::call(rdram, ctx, findRaceCourseSurfaceFromHint,
                                                   (int32_t)recomp::get(rdram, node, fp::surface_hint), x, z);
        recomp::set(rdram, node, fp::surface_hint, hint);
        const int32_t g = recomp::call(rdram, ctx, getRaceCourseSurfaceHeight, (int32_t)hint, x, z);
        const int32_t rest = add32(g, fp::resting_height);
        if (recomp::get(rdram, node, fp::position[1]) < rest) {
            recomp::set(rdram, node, fp::position[1], rest);
            recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateFallingActionProjectileLanded);
        }
        const int16_t protection = recomp::get(rdram, node, fp::protection);
        if (trip(rdram, ctx, node, protection == 0)) {
            effect::report(ctx, true);
            return;
        }
        if (protection != 0) recomp::set(rdram, node, fp::protection, (int16_t)(protection - 1));
    }
    effect::queue_draw(rdram, ctx, node, falling_projectile_queue, vram::renderFallingActionProjectile);
    effect::report(ctx, false);
}

// On the ground: every racer, the owner included, trips on it; after 1800
// updates it goes without a sound. It counts down during a pause too.
HOST_FUNC(updateFallingActionProjectileLanded) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t left = recomp::get(rdram, node, fp::ground_lifetime);
    if (left == 0) {
        recomp::call(rdram, ctx, removeCallbackTask, node);
        effect::report(ctx, true);
        return;
    }
    recomp::set(rdram, node, fp::ground_lifetime, (int16_t)(left - 1));
    if (trip(rdram, ctx, node, true)) {
        effect::report(ctx, true);
        return;
    }
    effect::queue_draw(rdram, ctx, node, falling_projectile_queue, vram::renderFallingActionProjectile);
    effect::report(ctx, false);
}

// The projectiles' 16 × 16 sprite on its own quad; in its last 31 landed
// updates only the odd-numbered draws show it.
HOST_FUNC(renderFallingActionProjectile) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    draw::mark_rebuild(rdram, node, fp::rebuild);
    if (recomp::get(rdram, node, fp::ground_lifetime) < fp::blinking_below &&
        recomp::get(rdram, drimzel::render::viewport_draw_state::build_counter) % 2 == 0)
        return;
    const uint32_t matrix = draw::place_sprite(rdram, ctx, node, {fp::position, fp::rebuild, fp::matrix});
    if (matrix == 0) return;
    draw::append_quad(rdram, {.render_list = projectile_render_list,
                              .sprite = {recomp::get(rdram, node, fp::image), recomp::get(rdram, node, fp::palette)},
                              .edge = fp::sprite_edge,
                              .matrix = matrix,
                              .vertices = falling_projectile_quad,
                              .closing_list = projectile_closing_list});
}

// ---- The score stealer ----

// (task, frame): the frame becomes the current one, its count, event bits
// and sprite taken.
HOST_FUNC(setRaceUiProjectileAnimation) {
    auto [node, frame] = recomp::args<GameAddr, GameAddr>(rdram, ctx);
    recomp::set(rdram, node, st::frame, frame);
    recomp::set(rdram, node, st::counter, recomp::get(rdram, frame, sf::count));
    recomp::set(rdram, node, st::events, recomp::get(rdram, frame, sf::events));
    const draw::Sprite s = draw::slot_sprite(rdram, ctx, slot::item_sprites, recomp::get(rdram, frame, sf::sprite));
    recomp::set(rdram, node, st::image, s.image);
    recomp::set(rdram, node, st::palette, s.palette);
}

// One step: a frame of count n stays n + 1 steps; 1 once a last frame has
// run out (it stays current).
HOST_FUNC(advanceRaceUiProjectileAnimation) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const uint16_t counter = recomp::get(rdram, node, st::counter);
    if ((counter & stealer::steps) != 0) {
        recomp::set(rdram, node, st::counter, (uint16_t)(counter - 1));
        recomp::ret(ctx, 0);
        return;
    }
    if ((counter & stealer::last_frame) != 0) {
        recomp::ret(ctx, 1);
        return;
    }
    recomp::call(rdram, ctx, setRaceUiProjectileAnimation, node, recomp::get(rdram, node, st::frame) + sf::size);
    recomp::ret(ctx, 0);
}

// 48.0 above its place on the owner, the first animation frame, sound 102;
// first moved and drawn in the next frame.
HOST_FUNC(initForwardActionProjectileEffect) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, node, st::offset[0], 0);
    recomp::set(rdram, node, st::offset[1], st::offset_y);
    recomp::set(rdram, node, st::offset[2], 0);
    set_height(rdram, node, st::start_height);
    set_speed(rdram, node, 0);
    recomp::call(rdram, ctx, setRaceUiProjectileAnimation, node, stealer::animation);
    stealer_sound(rdram, ctx, node, st::start_sound);
    switch_to(rdram, ctx, node, vram::updateRaceUiProjectileInitialFall);
}

// Every state holds still during a pause, drawn where it was.
HOST_FUNC(updateRaceUiProjectileInitialFall) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        ride(rdram, ctx, node, height_of(rdram, node));
        set_height(rdram, node, add32(height_of(rdram, node), speed_of(rdram, node)));
        set_speed(rdram, node, add32(speed_of(rdram, node), -st::gravity));
        if (height_of(rdram, node) <= 0) {
            set_height(rdram, node, 0);
            switch_to(rdram, ctx, node, vram::updateRaceUiProjectileGrounded);
        }
    }
    queue_stealer(rdram, ctx, node);
}

// Sits on the owner until a frame with event bits starts the hop.
HOST_FUNC(updateRaceUiProjectileGrounded) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        ride(rdram, ctx, node, 0);
        step_animation(rdram, ctx, node);
        if (recomp::get(rdram, node, st::events) != 0) {
            switch_to(rdram, ctx, node, vram::updateRaceUiProjectileBounceDown);
            set_speed(rdram, node, st::hop_speed);
            set_height(rdram, node, add32(height_of(rdram, node), st::hop_speed));
        }
    }
    queue_stealer(rdram, ctx, node);
}

// The hop: the speed loses 1.0 before it moves the height; landing plays
// sound 104, steps the animation and starts the steal.
HOST_FUNC(updateRaceUiProjectileBounceDown) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        ride(rdram, ctx, node, height_of(rdram, node));
        set_speed(rdram, node, add32(speed_of(rdram, node), -st::gravity));
        set_height(rdram, node, add32(height_of(rdram, node), speed_of(rdram, node)));
        if (height_of(rdram, node) <= 0) {
            set_height(rdram, node, 0);
            stealer_sound(rdram, ctx, node, st::hop_landing_sound);
            step_animation(rdram, ctx, node);
            switch_to(rdram, ctx, node, vram::updateRaceUiProjectileStealScores);
        }
    }
    queue_stealer(rdram, ctx, node);
}

// Up to 166 points a frame from each other active racer into the owner's
// score (whose own limits `addRacePlayerScore` keeps), until a frame with
// bit 0x0001 sends it away.
HOST_FUNC(updateRaceUiProjectileStealScores) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        ride(rdram, ctx, node, 0);
        step_animation(rdram, ctx, node);
        const GameAddr owner = owner_racer(rdram, node);
        const uint16_t owner_index = recomp::get(rdram, owner, rp::racer_index);
        for (uint32_t i = 0; i < racers::racer_count; i++) {
            const GameAddr victim = racers::racer_address(i);
            if (recomp::get(rdram, victim, rp::is_active) == 0) continue;
            if (recomp::get(rdram, victim, rp::racer_index) == owner_index) continue;
            const int32_t score = recomp::get(rdram, victim, rp::score);
            const int32_t take = std::min(score, st::steal_amount);
            recomp::set(rdram, victim, rp::score, score - take);
            recomp::call(rdram, ctx, addRacePlayerScore, owner, take);
        }
        const uint16_t events = recomp::get(rdram, node, st::events);
        if ((events & stealer::sound_event) != 0) {
            stealer_sound(rdram, ctx, node, st::event_sound);
            recomp::set(rdram, node, st::events, (uint16_t)(events & ~stealer::sound_event));
        }
        if ((events & stealer::fly_away_event) != 0) {
            set_height(rdram, node, 0);
            set_speed(rdram, node, 0);
            stealer_sound(rdram, ctx, node, st::fly_away_sound);
            switch_to(rdram, ctx, node, vram::updateRaceUiProjectileFlyAway);
        }
    }
    queue_stealer(rdram, ctx, node);
}

// Rises ever faster and goes once above 48.0, not drawn in that update.
HOST_FUNC(updateRaceUiProjectileFlyAway) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    if (!drimzel::race::paused(rdram)) {
        ride(rdram, ctx, node, height_of(rdram, node));
        set_height(rdram, node, add32(height_of(rdram, node), speed_of(rdram, node)));
        set_speed(rdram, node, add32(speed_of(rdram, node), st::gravity));
        if (height_of(rdram, node) > st::start_height) {
            recomp::call(rdram, ctx, removeCallbackTask, node);
            return;
        }
    }
    queue_stealer(rdram, ctx, node);
}

// Never culled; 64 × 32 texels on the wide quad in frames with bit 0x0004,
// else 32 × 32; no closing list.
HOST_FUNC(renderRaceUiProjectile) {
    auto [node] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t matrix =
        draw::place_sprite(rdram, ctx, node, {st::position, st::rebuild, st::matrix, /*culled=*/false});
    if (matrix == 0) return;
    const bool wide = (recomp::get(rdram, node, st::events) & stealer::wide_event) != 0;
    append_dl(rdram, gbi::call_display_list(stealer::render_list));
    append_stealer_texture(rdram, recomp::get(rdram, node, st::image), recomp::get(rdram, node, st::palette),
                           wide ? 64 : 32);
    draw::append_quad_geometry(rdram, matrix, wide ? stealer::wide_quad : stealer::quad);
}
