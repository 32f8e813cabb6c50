// The patrol object. Its movement, racer contact and phase run only while
// the race runs and a camera's focus is near; the draw is queued every frame.
// The draw matrix is built once a frame, by the first viewport that sees the
// object; a frame whose matrix the scratch cannot hold draws nothing, and the
// later viewports of that frame do not try again.
#include "game/courses/patrol_object.hpp"

#include "game/courses/course_draw.hpp"
#include "game/courses/course_surface.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/random.hpp"
#include "game/race/session.hpp"
#include "game/racers/rankings.hpp"

using namespace drimzel::courses;
using recomp::add32;
using recomp::GameAddr;
using recomp::mul32;
using recomp::sub32;
namespace race = drimzel::race;
namespace slot = drimzel::race::slot;
using pt = drimzel::courses::patrol_task;
using tr = drimzel::fixed::transform;

namespace {

// Used by arrived(), so a point counts the same whether the object is short of it or has passed
// it.
int32_t magnitude(int32_t v) { return v < 0 ? sub32(0, v) : v; }

// Within the arrival distance of the point on both axes.
bool arrived(uint8_t* rdram, GameAddr task, const recomp::Array<int32_t, 3>& point) {
    // Only X and Z are compared, because the height follows the ground and spawnPatrolCourseObject
    // gives the points no height. Each axis is tested by itself, so the arrival area is a square,
    // and a distance equal to patrol_arrival is still outside.
    for (uint32_t k : {0u, 2u}) {
        const int32_t d = sub32(recomp::get(rdram, task, pt::position[k]), recomp::get(rdram, task, point[k]));
        if (!(magnitude(d) < patrol_arrival)) return false;
    }
    return true;
}

// The three values belong together as one row of patrol_paces: move() reads the speed and turn
// limit on its next run, and the phase step from the next addition on.
void set_pace(uint8_t* rdram, GameAddr task, const PatrolPace& pace) {
    recomp::set(rdram, task, pt::speed, pace.speed);
    recomp::set(rdram, task, pt::phase_step, pace.phase_step);
    recomp::set(rdram, task, pt::turn_limit, pace.turn_limit);
}

// Steering, motion, arrival, racer contact and the phase with its pace.
void move(uint8_t* rdram, recomp_context* ctx, GameAddr task) {
    // Read once for the whole step, so the arrival test below checks the same point that was
    // steered for, even though it may then flip the flag.
    const bool for_a = recomp::get(rdram, task, pt::target_is_a) != 0;
    const auto& target = for_a ? pt::point_a : pt::point_b;
    const int32_t x = recomp::get(rdram, task, pt::position[0]), z = recomp::get(rdram, task, pt::position[2]);
    const int32_t a = recomp::call(rdram, ctx, calculateFixedAngleBetweenXZPoints, x, z,
                                   recomp::get(rdram, task, target[0]), recomp::get(rdram, task, target[2]));

    // The heading difference taken as -2047..2048, then clamped.
    const int16_t heading = recomp::get(rdram, task, pt::heading);
    // Takes the short way round a circle of 4096 units. From heading 4000 to angle 100 the
    // difference -3900 masks to 196, a small positive turn; from 100 to 4000 it masks to 3900,
    // which the next line makes -196.
    int32_t d = (a - heading) & 0xFFF;
    if (d >= 2049) d -= 4096;
    const int32_t limit = recomp::get(rdram, task, pt::turn_limit);
    // The limit must not be negative, or the two clamps would work against each other. With a
    // limit of 40, a difference of 196 turns the object 40 units this frame and leaves the rest
    // for later frames.
    if (d > limit) d = limit;
    if (d < -limit) d = -limit;
    // The heading is not brought back into 0 to 4095. A 16-bit wrap changes it by 65536, a
    // multiple of 4096, which the mask above removes again.
    const int16_t turned = (int16_t)(heading + d);
    recomp::set(rdram, task, pt::heading, turned);

    // The sine and cosine are 4096 for 1.0, so the speed is divided by 4096 first and the products
    // stay near the size of the speed. A speed of 40960 gives k = -10, and a sine of 4096 then
    // moves X by -40960. The minus sign fits the direction in which headings are measured here.
    const int32_t k = recomp::div_s32(sub32(0, recomp::get(rdram, task, pt::speed)), 4096);
    const int32_t nx = add32(x, mul32(k, recomp::call(rdram, ctx, fixedSine, turned)));
    const int32_t nz = add32(z, mul32(k, recomp::call(rdram, ctx, fixedCosine, turned)));
    recomp::set(rdram, task, pt::position[0], nx);
    recomp::set(rdram, task, pt::position[2], nz);

    // The search starts from the surface of the last frame and its result is stored as the next
    // hint. The height has to come after it, since it is read from the new surface at the new X
    // and Z.
    const int16_t surface =
        (int16_t)recomp::call(rdram, ctx, findRaceCourseSurfaceFromHint, recomp::get(rdram, task, pt::surface), nx, nz);
    recomp::set(rdram, task, pt::surface, surface);
    recomp::set(rdram, task, pt::position[1], recomp::call(rdram, ctx, getRaceCourseSurfaceHeight, surface, nx, nz));

    // Only the point being headed for is tested, with the position just stored. Leaving A while
    // still close to it therefore cannot turn the object round.
    if (for_a) {
        if (arrived(rdram, task, pt::point_a)) recomp::set(rdram, task, pt::target_is_a, (int16_t)0);
    } else if (arrived(rdram, task, pt::point_b)) {
        recomp::set(rdram, task, pt::target_is_a, (int16_t)1);
    }

    recomp::call(rdram, ctx, pushRacePlayersOutOfCylinderOrApplyItemHit, pt::position.address(task), patrol_radius,
                 patrol_height, patrol_hit_speed, patrol_hit_bits);

    // The phase wraps at 16 bits and the pace may change only when it lands exactly on 0. A step
    // of 64 gets there after 1024 moving frames. At 0 the wobble and bob are at the start of their
    // cycle, so a new step causes no jump.
    const int16_t phase = (int16_t)(recomp::get(rdram, task, pt::phase) + recomp::get(rdram, task, pt::phase_step));
    recomp::set(rdram, task, pt::phase, phase);
    if (phase == 0) {
        // A draw of 0 keeps the present pace; 1, 2 and 3 choose rows 0, 1 and 2.
        const int32_t r = recomp::call(rdram, ctx, randomNextSecondary) & 3;
        if (r != 0) set_pace(rdram, task, patrol_paces[r - 1]);
    }
}

} // namespace

GAME_FUNC(0x8006B228, renderPatrolCourseObject) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // This must stay ahead of the camera test. If the first viewport does not see the object, the
    // flag still has to be cleared, or a later viewport would draw with last frame's matrix.
    if (first_viewport_pass(rdram)) recomp::set(rdram, task, pt::matrix_ready, (int16_t)0);
    if (recomp::call(rdram, ctx, isPositionNearCurrentRaceViewportCamera, pt::position.address(task)) == 0) return;

    if (recomp::get(rdram, task, pt::matrix_ready) == 0) {
        recomp::set(rdram, task, pt::matrix_ready, (int16_t)1);
        const int16_t phase = recomp::get(rdram, task, pt::phase);
        // One turn of the phase swings the heading once and bobs the object twice. The swing
        // reaches 4096 >> 4 = 256 units, a sixteenth of a circle, each way.
        const int32_t wobble = recomp::call(rdram, ctx, fixedSine, phase);
        const int32_t bob = recomp::call(rdram, ctx, fixedSine, 2 * phase);
        recomp::StackFrame frame(rdram, ctx, tr::size);
        const GameAddr t = frame.addr();
        recomp::call(rdram, ctx, makeFixedRotationY, tr::m.address(t),
                     (int32_t)(int16_t)(recomp::get(rdram, task, pt::heading) + (wobble >> 4)));
        recomp::set(rdram, t, tr::t[0], recomp::get(rdram, task, pt::position[0]));
        // The bob term runs from 0 to 8192 * 16 = 131072, which is 2.0 in 16.16, so it only ever
        // lifts. It goes into the matrix alone; the stored position that move() uses for contact
        // stays on the ground.
        recomp::set(rdram, t, tr::t[1],
                    add32(recomp::get(rdram, task, pt::position[1]), (bob + 4096) * 16 + patrol_float_height));
        recomp::set(rdram, t, tr::t[2], recomp::get(rdram, task, pt::position[2]));
        recomp::call(rdram, ctx, scaleFixedMatrix3sByQuarter, t);
        recomp::set(rdram, task, pt::matrix, (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, t));
    }

    const uint32_t matrix = recomp::get(rdram, task, pt::matrix);
    if (matrix == 0) return;
    append_model(rdram, ctx, slot::common_raw, slot::common_a, matrix, patrol_model);
}

GAME_FUNC(0x8006B3E0, updatePatrolCourseObject) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    // Position, heading and phase all stop together when this fails, so the object carries on from
    // the same pose once it holds again.
    if (!race::paused(rdram) &&
        recomp::call(rdram, ctx, isPositionNearAnyRaceViewportFocus, pt::position.address(task)) != 0)
        move(rdram, ctx, task);
    recomp::call(rdram, ctx, addRenderCallback, queue_course_geometry, vram::renderPatrolCourseObject, task);
}

// Held while the race is paused: nothing is set and nothing drawn until it
// runs.
GAME_FUNC(0x8006B6C8, initPatrolCourseObject) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (race::paused(rdram)) return;
    const int32_t ax = recomp::get(rdram, task, pt::point_a[0]), az = recomp::get(rdram, task, pt::point_a[2]);
    // Facing B from the start means that the first call of move() has no large turn to make.
    recomp::set(rdram, task, pt::heading,
                (int16_t)recomp::call(rdram, ctx, calculateFixedAngleBetweenXZPoints, ax, az,
                                      recomp::get(rdram, task, pt::point_b[0]),
                                      recomp::get(rdram, task, pt::point_b[2])));
    recomp::set(rdram, task, pt::position[0], ax);
    recomp::set(rdram, task, pt::position[1], recomp::get(rdram, task, pt::point_a[1]));
    recomp::set(rdram, task, pt::position[2], az);
    set_pace(rdram, task, patrol_paces[0]); // heading for B: the target flag stays 0
    // Replaces the height copied from point A above. It uses the hint from the spawn directly; the
    // first surface search comes in move().
    recomp::set(rdram, task, pt::position[1],
                recomp::call(rdram, ctx, getRaceCourseSurfaceHeight, recomp::get(rdram, task, pt::surface), ax, az));
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, vram::updatePatrolCourseObject);
}

// The kind the scene set-up passes is the surface hint: its low 16 bits.
GAME_FUNC(0x8006B760, spawnPatrolCourseObject) {
    auto [hint, ax, az, bx, bz] = recomp::args<int32_t, int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
    // The new task runs initPatrolCourseObject, which reads both points and the surface, so the
    // fields below must be filled before its first run. Without a task there is no patrol object,
    // and the caller is not told.
    const GameAddr task = (GameAddr)recomp::call(rdram, ctx, createCallbackTask, vram::initPatrolCourseObject, 0, 100);
    if (task == 0) return;
    recomp::set(rdram, task, pt::point_a[0], ax);
    recomp::set(rdram, task, pt::point_a[2], az);
    recomp::set(rdram, task, pt::point_b[0], bx);
    recomp::set(rdram, task, pt::point_b[2], bz);
    recomp::set(rdram, task, pt::surface, (int16_t)hint);
}
