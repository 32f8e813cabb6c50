// The cameras that ride with a racer: the follow-player camera behind the
// racer in a distance band above the ground, the chase camera that swings to
// a side where no other racer is close, and the finish orbit the chase
// turns into when the results start.
#include <algorithm>

#include "game/courses/course_surface.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/race/camera_modes.hpp"
#include "recomp/gamecode.hpp"

using recomp::GameAddr;
using rc = drimzel::race::race_camera;
using rp = drimzel::racers::race_player;
namespace race = drimzel::race;
namespace steps = drimzel::race::camera_steps;
namespace flag = drimzel::racers::state_flag;

namespace {

// Positions are 16.16 fixed point, 0x10000 to the unit, so the follow band runs from 69.5 to 70
// units. Angles count 4096 to a full turn.
constexpr int32_t follow_offset = 0x400000; // 64 units: entry offset and least horizontal distance
constexpr int32_t follow_band_far = 0x460000;
constexpr int32_t follow_band_near = 0x458000;
constexpr int32_t ground_margin = 0x40000;
constexpr int32_t follow_lift = 0x12C0000;
constexpr int32_t follow_lift_rise = 0x96000;
constexpr int32_t follow_pull_back = 0x280000;
constexpr int32_t follow_band_regrow = 0x14000;
constexpr int32_t chase_radius = 0x300000;
constexpr int32_t orbit_radius = 0x400000;
constexpr int32_t chase_lift = 0x960000;
constexpr int32_t orbit_height = 0x100000;
constexpr int32_t chase_turn = 0x20;
constexpr int32_t orbit_speed = 8;
// Squaring a 16.16 value leaves 32 fraction bits, hence the shift: 0xE10 is 3600, or 60 * 60.
// Comparing squares saves a root per racer.
constexpr uint64_t neighbour_range_squared = 0xE10ull << 32; // 60 units

uint32_t square_root(uint8_t* rdram, recomp_context* ctx, uint64_t value) {
    return (uint32_t)recomp::call(rdram, ctx, integerSquareRoot64, value);
}
// Widening before the multiply keeps the product whole. Even three squares of extreme 32-bit
// values sum to less than 2^64, so callers can add them without overflow.
uint64_t square(int32_t v) { return (uint64_t)((int64_t)v * v); }

int32_t eye(uint8_t* rdram, GameAddr cam, uint32_t k) { return recomp::get(rdram, cam, rc::eye[k]); }
int32_t look_at(uint8_t* rdram, GameAddr cam, uint32_t k) { return recomp::get(rdram, cam, rc::look_at[k]); }

// The eye's horizontal distance from the look-at point.
int32_t horizontal_distance(uint8_t* rdram, recomp_context* ctx, GameAddr cam) {
    int32_t dx = eye(rdram, cam, 0) - look_at(rdram, cam, 0), dz = eye(rdram, cam, 2) - look_at(rdram, cam, 2);
    return (int32_t)square_root(rdram, ctx, square(dx) + square(dz));
}

// The eye on the circle of radius r around the look-at point at orbitAngle.
void place_on_circle(uint8_t* rdram, recomp_context* ctx, GameAddr cam, int32_t r) {
    // Callers store orbit_angle first, because the angle is read back from the camera. The negated
    // radius puts the eye on the far side of the angle's direction: at angle 0 it sits at the
    // look-at z minus r.
    int32_t angle = recomp::get(rdram, cam, rc::orbit_angle);
    int32_t s = recomp::call(rdram, ctx, fixedSine, angle), c = recomp::call(rdram, ctx, fixedCosine, angle);
    recomp::set(rdram, cam, rc::eye[0], look_at(rdram, cam, 0) + steps::scale(s, -(int64_t)r, 4096));
    recomp::set(rdram, cam, rc::eye[2], look_at(rdram, cam, 2) + steps::scale(c, -(int64_t)r, 4096));
}

void raise_halfway(uint8_t* rdram, GameAddr cam) {
    int32_t raise = recomp::get(rdram, cam, rc::eye_raise);
    // Closes half the gap each frame from either side: from 0 the raise goes to 0x4B0000, then
    // 0x708000. The shift rounds down, so a climb stops one short of chase_lift.
    recomp::set(rdram, cam, rc::eye_raise, raise + ((chase_lift - raise) >> 1));
}

// A rise is capped at a fixed step, so 0 to follow_lift takes 32 frames. A fall takes a sixth of
// what is left, fast at first, and stops once the gap is below 6.
int32_t lift_step(int32_t delta) {
    if (delta > follow_lift_rise) return follow_lift_rise;
    if (delta >= 0) return delta;
    return -(int32_t)recomp::div_u32(0u - (uint32_t)delta, 6);
}

// Mirrors lift_step: the pull towards the racer eases in by sixths, while the way back out is
// capped, 32 frames from the full 40 units.
int32_t pull_back_step(int32_t delta) {
    if (delta < -follow_band_regrow) return -follow_band_regrow;
    if (delta <= 0) return delta;
    return recomp::div_s32(delta, 6);
}

void follow(uint8_t* rdram, recomp_context* ctx, GameAddr cam, GameAddr racer) {
    steps::smooth_look_at(rdram, cam, racer);
    int32_t d[3], e[3];
    for (uint32_t k = 0; k < 3; k++) {
        d[k] = look_at(rdram, cam, k) - eye(rdram, cam, k);
        e[k] = eye(rdram, cam, k);
    }
    int32_t h = (int32_t)square_root(rdram, ctx, square(d[0]) + square(d[2]));
    // An eye exactly above or below the look-at point has no horizontal direction. A tiny z offset
    // supplies one and keeps the divisor below from being zero; the next step stretches it to 64
    // units.
    if (h == 0) {
        h = 1;
        d[2] = 1;
    }
    // Only x and z are stretched, so a steep view flattens. This also keeps dist well above zero
    // for the division in place_at.
    if (h < follow_offset) {
        for (uint32_t k : {0u, 2u}) {
            d[k] = steps::scale(d[k], follow_offset, h);
            e[k] = look_at(rdram, cam, k) - d[k];
        }
    }
    int32_t dist = (int32_t)square_root(rdram, ctx, square(d[0]) + square(d[1]) + square(d[2]));
    int32_t orbit = recomp::get(rdram, cam, rc::orbit_distance);
    auto place_at = [&](int32_t distance) {
        for (uint32_t k = 0; k < 3; k++) e[k] = look_at(rdram, cam, k) - steps::scale(d[k], distance, dist);
    };
    // The eye slides along its line to the look-at point, and only when outside the band, so small
    // changes of distance do not move it. A full pull-back of 40 units shifts the band to 29.5 to
    // 30 units, overriding the 64-unit minimum above.
    if (dist > follow_band_far - orbit) place_at(follow_band_far - orbit);
    else if (dist < follow_band_near - orbit) place_at(follow_band_near - orbit);

    uint32_t flags = recomp::get(rdram, racer, rp::state_flags);
    // The surface is looked up under the final x and z, so this has to follow the band. Raising
    // the eye here may leave it slightly outside the band until the next frame.
    if ((flags & flag::no_finish) == 0) {
        int16_t hint = recomp::get(rdram, racer, rp::surface_index);
        int32_t surface = recomp::call(rdram, ctx, findRaceCourseSurfaceFromHint, hint, e[0], e[2]);
        int32_t g = recomp::call(rdram, ctx, getRaceCourseSurfaceHeight, (int16_t)surface, e[0], e[2]);
        if (e[1] < g - ground_margin) e[1] = g - ground_margin;
    }
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, cam, rc::eye[k], e[k]);

    // A trick pose drops the raise towards 0 and draws the camera in; otherwise both ease back.
    // The new orbit_distance takes effect in the next frame, as the band above used the old one.
    bool trick = (flags & flag::trick_pose) != 0;
    int32_t raise = recomp::get(rdram, cam, rc::eye_raise);
    recomp::set(rdram, cam, rc::eye_raise, raise + lift_step((trick ? 0 : follow_lift) - raise));
    recomp::set(rdram, cam, rc::orbit_distance, orbit + pull_back_step((trick ? follow_pull_back : 0) - orbit));
}

void chase(uint8_t* rdram, recomp_context* ctx, GameAddr cam, GameAddr racer) {
    steps::smooth_look_at(rdram, cam, racer);
    int16_t ref = (int16_t)(recomp::get(rdram, racer, rp::yaw) - 0x300);

    uint32_t marked = 0;
    int32_t count = (int8_t)recomp::get(rdram, race::racer_count);
    for (int32_t j = 0; j < count; j++) {
        GameAddr other = drimzel::racers::racer_address((uint32_t)j);
        if (other == racer) continue;
        int32_t dx = recomp::get(rdram, other, rp::position[0]) - recomp::get(rdram, racer, rp::position[0]);
        int32_t dz = recomp::get(rdram, other, rp::position[2]) - recomp::get(rdram, racer, rp::position[2]);
        if (square(dx) + square(dz) >= neighbour_range_squared) continue;
        int32_t a = recomp::call(rdram, ctx, calculateFixedAngleFromDeltaXZ, dx, dz) - ref;
        // Sorts the neighbour into one of eight 45-degree sectors. Adding 0x900 centres them on
        // multiples of 0x200: a from -0x100 to 0xFF gives sector 4, and a racer straight along the
        // yaw, a = 0x300, gives sector 6.
        marked |= 1u << (((uint32_t)(a + 0x900) & 0xFFF) >> 9);
    }
    // Takes the first preferred sector without a neighbour. The offset table is indexed by
    // preference rank, not by sector number; with every sector marked, k ends at
    // chase_sector_count and that entry is used.
    uint32_t k = 0;
    while (k < race::chase_sector_count &&
           (marked & (1u << recomp::mem_bu(rdram, race::chase_sector_preferences + k))) != 0)
        k++;
    int32_t desired = ref + recomp::mem_h(rdram, race::chase_angle_offsets + 2 * k);

    // The angle is measured from the eye's real position, since the look-at point has just moved
    // and the stored orbit_angle may be out of date.
    int32_t current = recomp::call(rdram, ctx, calculateFixedAngleBetweenXZPoints, look_at(rdram, cam, 0),
                                   look_at(rdram, cam, 2), eye(rdram, cam, 0), eye(rdram, cam, 2));
    // Turns the shorter way round by at most 0x20 a frame. From 0xFF0 to 0x010 diff is 0x20, a
    // step of +0x20; the reverse gives 0xFE0 and a step of -0x20.
    int32_t diff = (desired - current) & 0xFFF;
    int32_t step = diff <= 0x800 ? std::min(diff, chase_turn) : std::max(diff - 0x1000, -chase_turn);
    recomp::set(rdram, cam, rc::orbit_angle, (int16_t)(current + step));

    // The distance has to be read before the eye is moved. Half the gap is closed per frame, so 64
    // units become 56, then 52.
    int32_t h = horizontal_distance(rdram, ctx, cam);
    place_on_circle(rdram, ctx, cam, h + ((chase_radius - h) >> 1));
    int32_t y = eye(rdram, cam, 1);
    recomp::set(rdram, cam, rc::eye[1], y + ((look_at(rdram, cam, 1) - y) >> 1));
    raise_halfway(rdram, cam);
    // The orbit continues from the orbit_angle stored above, so the handover does not jump. This
    // frame still finishes with the chase's view.
    if ((recomp::get(rdram, race::flow_result_word) & race::flow_results_shown) != 0)
        steps::install(rdram, cam, race::vram::updateRaceCameraFinishOrbit);
}

void finish_orbit(uint8_t* rdram, recomp_context* ctx, GameAddr cam, GameAddr racer) {
    steps::smooth_look_at(rdram, cam, racer);
    int32_t h = horizontal_distance(rdram, ctx, cam);
    // At 8 a frame a full turn takes 512 frames.
    recomp::set(rdram, cam, rc::orbit_angle, (int16_t)(recomp::get(rdram, cam, rc::orbit_angle) + orbit_speed));
    // A sixteenth of the gap per frame widens the circle gently: from the chase's 48 units the
    // first step is 1 unit.
    place_on_circle(rdram, ctx, cam, h + ((orbit_radius - h) >> 4));
    int32_t y = eye(rdram, cam, 1);
    recomp::set(rdram, cam, rc::eye[1], y + ((look_at(rdram, cam, 1) - y + orbit_height) >> 4));
    raise_halfway(rdram, cam);
}

// One frame of a racer's camera: the mode's geometry unless frozen, then the
// listener at the racer and the view.
void ride(uint8_t* rdram, recomp_context* ctx, void (*geometry)(uint8_t*, recomp_context*, GameAddr, GameAddr),
          recomp_func_t view) {
    GameAddr cam = steps::current(rdram);
    GameAddr racer = steps::followed_racer(rdram, cam);
    // A frozen frame keeps the stored eye, angle and raise, and also delays the chase's switch to
    // the finish orbit.
    if (!steps::frozen(rdram)) geometry(rdram, ctx, cam, racer);
    steps::listen_at_racer(rdram, cam, racer);
    recomp::call(rdram, ctx, view);
}

} // namespace

HOST_FUNC(initRaceCameraFollowPlayer) {
    GameAddr cam = steps::current(rdram);
    GameAddr racer = steps::followed_racer(rdram, cam);
    // The frame is filled exactly: the matrix in the first 0x18 bytes, then the offset and the
    // rotated result at 12 bytes each.
    recomp::StackFrame frame(rdram, ctx, 0x30);
    GameAddr m = frame.addr(), o = frame.addr(0x18), r = frame.addr(0x24);
    bool switched = (recomp::get(rdram, racer, rp::state_flags) & flag::switch_stance) != 0;
    recomp::store_w(rdram, o, 0);
    recomp::store_w(rdram, o + 4, 0);
    // With switch_stance set the offset is reversed, which starts the camera on the opposite side
    // along the racer's yaw.
    recomp::store_w(rdram, o + 8, (uint32_t)(switched ? -follow_offset : follow_offset));
    recomp::call(rdram, ctx, makeFixedRotationY, m, (int32_t)recomp::get(rdram, racer, rp::yaw));
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, m, o, r);
    for (uint32_t k = 0; k < 3; k++) {
        int32_t p = recomp::get(rdram, racer, rp::projected_position[k]);
        recomp::set(rdram, cam, rc::look_at[k], p);
        recomp::set(rdram, cam, rc::eye[k], p + recomp::mem_w(rdram, r + 4 * k));
    }
    steps::listen_at_racer(rdram, cam, racer);
    recomp::set(rdram, cam, rc::orbit_distance, 0);
    // Starting at the target value avoids the 32-frame climb from 0.
    recomp::set(rdram, cam, rc::eye_raise, follow_lift);
    steps::install(rdram, cam, race::vram::updateRaceCameraFollowPlayer);
    recomp::call(rdram, ctx, updateRaceCameraFollowPlayer);
}

HOST_FUNC(updateRaceCameraFollowPlayer) { ride(rdram, ctx, follow, updateRaceCameraAlternateLookAtTransform); }

// Sets no eye or look-at point: the chase eases on from wherever the previous mode left the
// camera.
HOST_FUNC(initRaceCameraChase) {
    steps::install(rdram, steps::current(rdram), race::vram::updateRaceCameraChase);
    recomp::call(rdram, ctx, updateRaceCameraChase);
}

HOST_FUNC(updateRaceCameraChase) { ride(rdram, ctx, chase, updateRaceCameraLookAtTransform); }

HOST_FUNC(updateRaceCameraFinishOrbit) { ride(rdram, ctx, finish_orbit, updateRaceCameraLookAtTransform); }
