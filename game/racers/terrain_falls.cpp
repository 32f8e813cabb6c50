// The terrain falls (modes 6 and 28) and the terrain crash (mode 9): the
// racer's view fades out while it falls, it is put back on the course (the
// falls at the first valid surface at or before the one it fell from, the
// crash 36.0 along the heading from the spawn point two surfaces on), and
// the view clears again. The fade itself is the racers' frame's, moved by
// bit 0x80000 after every handler.
#include <algorithm>

#include "game/courses/race_course_info.hpp"
#include "game/items/motion_effects.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/hit_modes.hpp"
#include "mode_steps.hpp"

using namespace drimzel::racers;
using namespace drimzel::racers::steps;
namespace flag = state_flag;

namespace {

constexpr uint32_t fall_bits = flag::hit_reaction | flag::terrain_fall;
constexpr int32_t fall_wait = 60;
constexpr int32_t slide_speed = 0x20000;
constexpr int32_t slide_friction = 0x2000;
constexpr int32_t crash_step_back = -0x240000; // 36.0, times the heading's sine and cosine
constexpr int16_t full_overlay = 255;
constexpr int32_t riding_clearance = 0x40000;

constexpr int32_t clip_ride = 1;
constexpr int32_t clip_slide = 14, clip_slide_end = 15;
constexpr int32_t clip_fall = 32, clip_falling = 33;

int16_t overlay(uint8_t* rdram, GameAddr racer) {
    return recomp::get(rdram, drimzel::race::viewport_address(recomp::get(rdram, racer, rp::racer_index)),
                       drimzel::race::game_viewport::dim_alpha);
}

void camera(uint8_t* rdram, recomp_context* ctx, GameAddr racer, int32_t mode) {
    recomp::call(rdram, ctx, setRaceCameraMode, (int32_t)recomp::get(rdram, racer, rp::racer_index), mode);
}

bool step_clip(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    return recomp::call(rdram, ctx, stepRaceMotionAnimationUntilEnd, racer) != 0;
}
// The falling clip, started again whenever it ends.
void step_falling(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    if (step_clip(rdram, ctx, racer)) set_clip(rdram, ctx, racer, clip_falling);
}

void gravity(uint8_t* rdram, GameAddr racer) {
    fall(rdram, racer, recomp::get(rdram, racer, rp::gravity));
    rise(rdram, racer);
}

void set_timer(uint8_t* rdram, GameAddr racer, int32_t t) { recomp::set(rdram, racer, rp::mode_timer, t); }
int32_t count_down(uint8_t* rdram, GameAddr racer) {
    const int32_t t = recomp::get(rdram, racer, rp::mode_timer) - 1;
    set_timer(rdram, racer, t);
    return t;
}

void cover_view(uint8_t* rdram, GameAddr racer) { set_flags(rdram, racer, flags(rdram, racer) | flag::viewport_fade); }
void uncover_view(uint8_t* rdram, GameAddr racer) {
    set_flags(rdram, racer, flags(rdram, racer) & ~flag::viewport_fade);
}
// Riding again, every state bit cleared (the finished bit too, as the game
// has it).
void back_to_riding(uint8_t* rdram, GameAddr racer) {
    enter_mode(rdram, racer, mode::grounded);
    set_flags(rdram, racer, 0);
}

void fall_entry(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    set_flags(rdram, racer, (flags(rdram, racer) & reaction_entry_mask) | fall_bits);
    camera(rdram, ctx, racer, reaction_camera::fall);
    recomp::set(rdram, racer, rp::target_clearance, 0);
    recomp::set(rdram, racer, rp::respawn_surface, recomp::get(rdram, racer, rp::surface_index));
    if (!is_ghost(rdram, racer))
        recomp::call(rdram, ctx, spawnRaceItemBreakParticles, (int32_t)recomp::get(rdram, racer, rp::racer_index),
                     (int32_t)recomp::get(rdram, racer, rp::surface_type));
    rumble(rdram, racer, 2, 0);
}

// The spawn point and heading of a surface, written straight into the
// racer's position and heading.
void spawn_at(uint8_t* rdram, recomp_context* ctx, GameAddr racer, int16_t surface) {
    recomp::call(rdram, ctx, getRaceCourseSurfaceSpawnTransform, surface, rp::position[0].address(racer),
                 rp::position[1].address(racer), rp::position[2].address(racer), rp::yaw.address(racer));
}

void ground_height(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    recomp::set(
        rdram, racer, rp::position[1],
        (int32_t)recomp::call(rdram, ctx, getRaceCourseSurfaceHeight, recomp::get(rdram, racer, rp::surface_index),
                              recomp::get(rdram, racer, rp::position[0]), recomp::get(rdram, racer, rp::position[2])));
}

void respawn_common(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    for (uint32_t k = 0; k < 3; k++) {
        recomp::set(rdram, racer, rp::previous_position[k], recomp::get(rdram, racer, rp::position[k]));
        recomp::set(rdram, racer, rp::velocity[k], 0);
    }
    set_flags(rdram, racer, flags(rdram, racer) & ~flag::switch_stance);
    recomp::set(rdram, racer, rp::lean, (int16_t)0);
    lean_to(rdram, ctx, racer, 0, 0);
    set_clip(rdram, ctx, racer, clip_ride);
    step_clip(rdram, ctx, racer);
    camera(rdram, ctx, racer, reaction_camera::follow);
    recomp::set(rdram, racer, rp::target_clearance, riding_clearance);
}

// Back from the surface fallen from, surface by surface, to the first one
// whose terrain at its spawn point is valid.
void respawn_search(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    int16_t surface = recomp::get(rdram, racer, rp::respawn_surface);
    for (;;) {
        recomp::set(rdram, racer, rp::surface_index, surface);
        spawn_at(rdram, ctx, racer, surface);
        if (recomp::call(rdram, ctx, isRacePlayerRespawnSurfaceValid, racer) != 0) break;
        // Mended: the game walks on below surface 0 and reads spawn points
        // before the surface table when no surface at or before the one
        // fallen from is valid; here surface 0 is used as it is.
        if (surface <= 0) break;
        surface = (int16_t)(surface - 1);
    }
    ground_height(rdram, ctx, racer);
    respawn_common(rdram, ctx, racer);
}

// 36.0 along the heading from the spawn point two surfaces past the crash,
// at the height of the crash surface's plane there.
void crash_respawn(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    recomp::set(rdram, racer, rp::surface_index, recomp::get(rdram, racer, rp::respawn_surface));
    spawn_at(rdram, ctx, racer, (int16_t)recomp::get(rdram, racer, rp::fall_spawn_surface));
    ground_height(rdram, ctx, racer);
    const int16_t heading = recomp::get(rdram, racer, rp::yaw);
    const int16_t s = (int16_t)recomp::call(rdram, ctx, fixedSine, (int32_t)heading);
    const int16_t c = (int16_t)recomp::call(rdram, ctx, fixedCosine, (int32_t)heading);
    const auto step = [](int16_t f) { return (int32_t)(((int64_t)f * crash_step_back) / 4096); };
    recomp::set(rdram, racer, rp::position[0], add32(recomp::get(rdram, racer, rp::position[0]), step(s)));
    recomp::set(rdram, racer, rp::position[2], add32(recomp::get(rdram, racer, rp::position[2]), step(c)));
    recomp::set(rdram, racer, rp::board_up_speed, 0);
    respawn_common(rdram, ctx, racer);
}

// The slide of modes 28 and 9 before the wait.
void slide(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    lean_to(rdram, ctx, racer, recomp::get(rdram, racer, rp::local_forward_speed), 0);
    recomp::set(rdram, racer, rp::max_speed, slide_speed);
    friction(rdram, ctx, racer, slide_friction);
    move(rdram, racer);
}

void set_step(uint8_t* rdram, GameAddr racer, int16_t s) { recomp::set(rdram, racer, rp::mode_step, s); }

// Modes 28 and 9 on `modeStep`; they differ in the respawn only.
void slide_fall(uint8_t* rdram, recomp_context* ctx, GameAddr racer, bool crash) {
    gravity(rdram, racer);
    switch (recomp::get(rdram, racer, rp::mode_step)) {
    case 0: {
        fall_entry(rdram, ctx, racer);
        set_step(rdram, racer, 1);
        set_clip(rdram, ctx, racer, clip_slide);
        step_clip(rdram, ctx, racer);
        int32_t target = recomp::get(rdram, racer, rp::surface_index) + 2;
        if (crash) {
            // Mended: the game keeps surface + 2 even past the course's last
            // surface, and the respawn then read a spawn point past the
            // surface table; here it is held at the last surface.
            target = std::min<int32_t>(target, recomp::get(rdram, drimzel::courses::current_course_info(rdram),
                                                           drimzel::courses::race_course_info::last_surface_index));
        }
        recomp::set(rdram, racer, rp::fall_spawn_surface, target);
    }
        [[fallthrough]];
    case 1:
        if (step_clip(rdram, ctx, racer)) {
            set_step(rdram, racer, 2);
            set_clip(rdram, ctx, racer, clip_slide_end);
        }
        slide(rdram, ctx, racer);
        break;
    case 2:
        if (step_clip(rdram, ctx, racer)) {
            set_step(rdram, racer, 3);
            set_timer(rdram, racer, rank_cut(rdram, racer, fall_wait));
            set_clip(rdram, ctx, racer, clip_fall);
        }
        slide(rdram, ctx, racer);
        break;
    case 3: {
        const int32_t t = count_down(rdram, racer);
        step_falling(rdram, ctx, racer);
        if (t == 0) set_step(rdram, racer, 4);
        break;
    }
    case 4:
        step_falling(rdram, ctx, racer);
        cover_view(rdram, racer);
        if (overlay(rdram, racer) == full_overlay) {
            set_step(rdram, racer, 5);
            if (crash) crash_respawn(rdram, ctx, racer);
            else respawn_search(rdram, ctx, racer);
        }
        break;
    case 5:
        uncover_view(rdram, racer);
        if (overlay(rdram, racer) == 0) {
            enter_mode(rdram, racer, mode::grounded);
            step_clip(rdram, ctx, racer);
            set_flags(rdram, racer, 0);
        }
        break;
    default:
        break;
    }
}

} // namespace

GAME_FUNC_ALTERED(0x800936D4, updateRacePlayerMode06TerrainFall) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    if (recomp::get(rdram, racer, rp::mode_step) == 0) {
        fall_entry(rdram, ctx, racer);
        set_step(rdram, racer, 1);
        set_timer(rdram, racer, rank_cut(rdram, racer, fall_wait));
        recomp::set(rdram, racer, rp::mode_sub_step, (int16_t)0);
        set_clip(rdram, ctx, racer, clip_fall);
    }
    switch (recomp::get(rdram, racer, rp::mode_sub_step)) {
    case 0:
        if (count_down(rdram, racer) == 0) recomp::set(rdram, racer, rp::mode_sub_step, (int16_t)1);
        step_falling(rdram, ctx, racer);
        break;
    case 1:
        step_falling(rdram, ctx, racer);
        cover_view(rdram, racer);
        if (overlay(rdram, racer) == full_overlay) {
            recomp::set(rdram, racer, rp::mode_sub_step, (int16_t)2);
            recomp::set(rdram, racer, rp::board_up_speed, 0);
            respawn_search(rdram, ctx, racer);
        }
        break;
    case 2:
        uncover_view(rdram, racer);
        if (overlay(rdram, racer) == 0) back_to_riding(rdram, racer);
        step_clip(rdram, ctx, racer);
        break;
    default:
        break;
    }
    gravity(rdram, racer);
}

GAME_FUNC_ALTERED(0x800939E0, updateRacePlayerMode28TerrainFallWithItemEffect) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    slide_fall(rdram, ctx, racer, false);
}

GAME_FUNC_ALTERED(0x80093E0C, updateRacePlayerMode09TerrainCrash) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    slide_fall(rdram, ctx, racer, true);
}
