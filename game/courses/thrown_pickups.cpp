// The thrown pickups and their spawners. Nothing moves, counts or throws
// while the race is paused; the objects are still drawn. The draw matrix is
// built once a frame, in the first viewport that sees the object.
#include "game/courses/thrown_pickups.hpp"

#include <atomic>

#include "drimzel/log.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/courses/course_draw.hpp"
#include "game/courses/course_surface.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/random.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/rankings.hpp"

using namespace drimzel::courses;
using recomp::add32;
using recomp::GameAddr;
using recomp::sub32;
namespace race = drimzel::race;
namespace slot = drimzel::race::slot;
namespace racers = drimzel::racers;
using st = drimzel::courses::thrown_spawner_task;
using tt = drimzel::courses::thrown_pickup_task;
using lp = drimzel::courses::thrown_launch_point;
using rp = drimzel::racers::race_player;
using tr = drimzel::fixed::transform;

namespace {

// The negation goes through sub32 because a plain minus on the lowest 32-bit value would be
// undefined in C++.
int32_t magnitude(int32_t v) { return v < 0 ? sub32(0, v) : v; }

// The spawner's list of launch points; 0 where the cartridge's data has none
// for its user id (its word 0), reported once.
GameAddr launch_points(uint8_t* rdram, GameAddr spawner) {
    // The task's user id is an index into a table of addresses, four bytes each: id 2 reads the
    // word 8 bytes past the table's start.
    const uint32_t id = recomp::get(rdram, spawner, drimzel::callback_tasks::task::user_id);
    const GameAddr list = recomp::mem_wu(rdram, thrown_launch_point_lists + 4 * id);
    static std::atomic<bool> reported{false};
    // The exchange runs only when the list is missing, so spawners with data leave the flag alone.
    // One flag serves all spawners: a second missing list, even under another id, is not logged.
    // The 0 still goes back to the caller, which must test it.
    if (list == 0 && !reported.exchange(true))
        drimzel::log::warning(drimzel::log::game,
                              "[WARN] updateThrownPickupSpawner: launch point list %u is not in the cartridge's data; "
                              "its spawner throws nothing (reported once)",
                              id);
    return list;
}
// There is no range check. Callers pass 0 or a number masked to 0..3, so a list has to hold four
// points.
GameAddr launch_point(GameAddr list, uint32_t p) { return list + lp::size * p; }

// Some active racer within the reach of point 0 on x and z, or the record
// mode, where everything counts as near.
bool racer_near(uint8_t* rdram, GameAddr point) {
    // Tested before the racers, so in this mode their positions play no part.
    if (recomp::get(rdram, race::game_mode) == race::mode_time_trial) return true;
    for (uint32_t i = 0; i < racers::racer_count; i++) {
        const GameAddr r = racers::racer_address(i);
        if (recomp::get(rdram, r, rp::is_active) == 0) continue;
        // Height is left out: a racer far above or below the point still counts as near.
        const int32_t dx = sub32(recomp::get(rdram, r, rp::position[0]), recomp::get(rdram, point, lp::position[0]));
        const int32_t dz = sub32(recomp::get(rdram, r, rp::position[2]), recomp::get(rdram, point, lp::position[2]));
        // The reach is a square, not a circle, and its border is outside: a racer exactly at the
        // reach on either axis does not count.
        if (magnitude(dx) < thrown_spawn_reach && magnitude(dz) < thrown_spawn_reach) return true;
    }
    return false;
}

} // namespace

GAME_FUNC(0x800671F4, renderThrownPickupModel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // The mark has to be set before the visibility test. If the first viewport does not see the
    // object, the mark survives the early return and the next viewport that does see it builds the
    // matrix.
    if (first_viewport_pass(rdram)) recomp::set(rdram, task, tt::matrix_stale, (uint8_t)1);
    if (recomp::call(rdram, ctx, isPositionNearCurrentRaceViewportCamera, tt::position.address(task)) == 0) return;
    if (recomp::get(rdram, task, tt::matrix_stale) != 0) {
        recomp::StackFrame frame(rdram, ctx, tr::size);
        const GameAddr t = frame.addr();
        recomp::call(rdram, ctx, makeFixedRotationXY, tr::m.address(t), (int32_t)recomp::get(rdram, task, tt::pitch),
                     (int32_t)recomp::get(rdram, task, tt::yaw));
        recomp::set(rdram, t, tr::t[0], recomp::get(rdram, task, tt::position[0]));
        // The lift is added only to the drawn transform. The stored position stays unlifted for
        // the ground and hit tests in updateThrownPickupModel.
        recomp::set(rdram, t, tr::t[1], add32(recomp::get(rdram, task, tt::position[1]), thrown_draw_lift));
        recomp::set(rdram, t, tr::t[2], recomp::get(rdram, task, tt::position[2]));
        recomp::set(rdram, task, tt::matrix, (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, t));
        // Cleared even when the allocation gave 0, so later viewports of the same frame do not try
        // again; the test below then skips the drawing.
        recomp::set(rdram, task, tt::matrix_stale, (uint8_t)0);
    }
    const uint32_t matrix = recomp::get(rdram, task, tt::matrix);
    if (matrix == 0) return;
    append_model(rdram, ctx, slot::common_raw, slot::common_a, matrix, recomp::mem_wu(rdram, thrown_model_word));
}

// Flight, then, after the delay, the ground test with its bounce and the
// hit test on frames that end falling.
GAME_FUNC(0x80067364, updateThrownPickupModel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!race::paused(rdram)) {
        // The position moves by the velocity of the previous frame and gravity comes off
        // afterwards. With upward velocity 10 and gravity 3 it would rise 10, then 7, then 4.
        for (uint32_t k = 0; k < 3; k++)
            recomp::set(rdram, task, tt::position[k],
                        add32(recomp::get(rdram, task, tt::position[k]), recomp::get(rdram, task, tt::velocity[k])));
        recomp::set(rdram, task, tt::velocity[1], recomp::get(rdram, task, tt::velocity[1]) - thrown_gravity);
        // Kept in 16 bits, so the endless tumble wraps round instead of growing.
        recomp::set(rdram, task, tt::pitch, (int16_t)(recomp::get(rdram, task, tt::pitch) - thrown_tumble));
        // A delay of N skips the ground and hit tests for N unpaused frames; frame N + 1 is the
        // first that makes them. Movement goes on meanwhile.
        const int16_t delay = recomp::get(rdram, task, tt::flight_delay);
        if (delay != 0) {
            recomp::set(rdram, task, tt::flight_delay, (int16_t)(delay - 1));
        } else {
            const int32_t x = recomp::get(rdram, task, tt::position[0]), z = recomp::get(rdram, task, tt::position[2]);
            // The hint is both input and result: the surface found now is stored as the start of
            // the next frame's search, and the height is asked of that same surface.
            const int16_t hint = (int16_t)recomp::call(rdram, ctx, findRaceCourseSurfaceFromHint,
                                                       recomp::get(rdram, task, tt::surface_hint), x, z);
            recomp::set(rdram, task, tt::surface_hint, hint);
            const int32_t h = recomp::call(rdram, ctx, getRaceCourseSurfaceHeight, hint, x, z);
            // Strictly below the surface counts as contact; a pickup exactly at its height does
            // not bounce.
            if (h > recomp::get(rdram, task, tt::position[1])) {
                recomp::call(rdram, ctx, enqueuePositionalSoundEffect, thrown_bounce_sound, tt::position.address(task),
                             127, 50);
                // Put back on the surface before it rises, so the next frame starts from ground
                // level and not from the depth it had sunk to.
                recomp::set(rdram, task, tt::position[1], h);
                // Half the launch velocity, not half the speed of impact, so each bounce starts
                // equally fast: a launch value of 8 gives 4 every time.
                recomp::set(rdram, task, tt::velocity[1],
                            recomp::div_s32(recomp::get(rdram, task, tt::launch_velocity[1]), 2));
                recomp::set(rdram, task, tt::bounces, (int16_t)(recomp::get(rdram, task, tt::bounces) + 1));
            }
            // Tested after the bounce has rewritten the velocity, so a contact that sends the
            // pickup upward skips the hit test on that frame.
            if (recomp::get(rdram, task, tt::velocity[1]) <= 0)
                recomp::call(rdram, ctx, applyItemHitToRacePlayersInsideSphere, tt::position.address(task),
                             thrown_hit_radius, thrown_hit_bits);
        }
    }
    // An equality test is enough because the count grows by at most one per update and is compared
    // in each. The return comes before the draw is queued, so the pickup is not drawn by the
    // update that removes it.
    if (recomp::get(rdram, task, tt::bounces) == thrown_last_contact) {
        recomp::call(rdram, ctx, removeCallbackTask, task);
        return;
    }
    // Queued anew by each update, outside the pause test, which keeps a paused pickup on screen.
    recomp::call(rdram, ctx, addRenderCallback, thrown_queue, vram::renderThrownPickupModel, task);
}

// Waits in this state while the race is paused.
GAME_FUNC(0x800674B4, initThrownPickupModel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (race::paused(rdram)) return;
    recomp::set(rdram, task, tt::flight_delay, thrown_flight_delay);
    // The launch velocity is in the pickup's own axes, up and forward, and is kept in the task
    // because the bounce reads its upward part later.
    recomp::set(rdram, task, tt::launch_velocity[0], 0);
    recomp::set(rdram, task, tt::launch_velocity[1], thrown_launch_up);
    recomp::set(rdram, task, tt::launch_velocity[2], thrown_launch_forward);
    recomp::StackFrame frame(rdram, ctx, tr::size);
    const GameAddr m = frame.addr();
    // Turning about Y by the yaw points the forward part in the launch direction without mixing it
    // into the upward part. The task's yaw must therefore be set before this state runs.
    recomp::call(rdram, ctx, makeFixedRotationY, m, (int32_t)recomp::get(rdram, task, tt::yaw));
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, m, tt::launch_velocity.address(task),
                 tt::velocity.address(task));
    // From the next run on the task is in flight; this run moves nothing.
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updateThrownPickupModel);
}

// No game code calls it: the spawner does the same itself.
GAME_FUNC(0x8006752C, spawnThrownPickupModel) {
    auto [x, y, z, yaw, hint] = recomp::args<int32_t, int32_t, int32_t, int16_t, int16_t>(rdram, ctx);
    const GameAddr task = (GameAddr)recomp::call(rdram, ctx, createCallbackTask, vram::initThrownPickupModel, 0, 100);
    if (task == 0) return;
    recomp::set(rdram, task, tt::position[0], x);
    recomp::set(rdram, task, tt::position[1], y);
    recomp::set(rdram, task, tt::position[2], z);
    recomp::set(rdram, task, tt::yaw, yaw);
    recomp::set(rdram, task, tt::surface_hint, hint);
}

// An attempt every 33 frames, the first on the spawner's first frame; never
// the same launch point twice in a row.
GAME_FUNC_ALTERED(0x800675AC, updateThrownPickupSpawner) {
    auto [spawner] = recomp::args<GameAddr>(rdram, ctx);
    // Returns before the timer is touched, so a pause freezes the remaining wait.
    if (race::paused(rdram)) return;
    const int16_t timer = recomp::get(rdram, spawner, st::timer);
    if (timer != 0) {
        recomp::set(rdram, spawner, st::timer, (int16_t)(timer - 1));
        return;
    }
    // Reloaded before the tests below, so an attempt that fails for lack of points, racers or a
    // free task also costs the full wait. A reload of W means W frames of counting and an attempt
    // on the next one.
    recomp::set(rdram, spawner, st::timer, thrown_spawn_wait);
    // Mended: a spawner without launch points read them at game address 0;
    // here it throws nothing.
    const GameAddr points = launch_points(rdram, spawner);
    // Point 0 stands for the whole list: nearness is measured from it whichever point throws. The
    // test for 0 must come first, since racer_near reads the point's position.
    if (points == 0 || !racer_near(rdram, launch_point(points, 0))) return;
    const GameAddr task = (GameAddr)recomp::call(rdram, ctx, createCallbackTask, vram::initThrownPickupModel, 0, 100);
    // Without a task no random number is drawn and last_point keeps its value.
    if (task == 0) return;
    int32_t p = recomp::call(rdram, ctx, randomNextSecondary) & 3;
    const int8_t last = recomp::get(rdram, spawner, st::last_point);
    // A repeat moves on to the next point, wrapping from 3 to 0. With last = 1 the draws 0, 1, 2,
    // 3 give 0, 2, 2, 3, so the point after the last one is twice as likely as the others.
    if (p == last) p = (last + 1) & 3;
    recomp::set(rdram, spawner, st::last_point, (int8_t)p);
    const GameAddr point = launch_point(points, (uint32_t)p);
    // Position, yaw and surface hint are all that the new task gets here; initThrownPickupModel
    // fills in the delay and the velocities when it runs.
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, task, tt::position[k], recomp::get(rdram, point, lp::position[k]));
    recomp::set(rdram, task, tt::yaw, recomp::get(rdram, point, lp::yaw));
    recomp::set(rdram, task, tt::surface_hint, recomp::get(rdram, point, lp::surface_hint));
}
