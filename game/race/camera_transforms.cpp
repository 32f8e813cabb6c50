// The camera view transforms: from an eye and a look-at point, or from an
// orbit centre and two angles, to the rotation, translation and packed view
// matrix of the record currentRaceCamera points at.
#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/race/viewports.hpp"
#include "recomp/gamecode.hpp"

using recomp::GameAddr;
using rc = drimzel::race::race_camera;
using ft = drimzel::fixed::transform;
using m3 = drimzel::fixed::matrix3;
namespace race = drimzel::race;

namespace {

constexpr int32_t look_at_drop = 0x40000; // the look-at point is taken 4 units lower than stored

void set_entry(uint8_t* rdram, GameAddr t, int r, int c, int32_t value) {
    recomp::set(rdram, ft::m.address(t), m3::element(r, c), (int16_t)value);
}

int16_t entry(uint8_t* rdram, GameAddr t, int r, int c) {
    return recomp::get(rdram, ft::m.address(t), m3::element(r, c));
}

// A rotation about X (axes a, b = 1, 2) or Y (0, 2): cosines at (a, a) and
// (b, b), the sine at (a, b) and its negation at (b, a).
void set_rotation(uint8_t* rdram, GameAddr t, int a, int b, int32_t s, int32_t c) {
    set_entry(rdram, t, a, a, c);
    set_entry(rdram, t, a, b, s);
    set_entry(rdram, t, b, a, -s);
    set_entry(rdram, t, b, b, c);
}

// Turns a rotation about X or Y (cosines on the diagonal, sines at (a, b)
// and (b, a)) into its transpose.
void transpose_sines(uint8_t* rdram, GameAddr t, int a, int b) {
    set_entry(rdram, t, a, b, -entry(rdram, t, a, b));
    set_entry(rdram, t, b, a, -entry(rdram, t, b, a));
}

int32_t angle_between(uint8_t* rdram, recomp_context* ctx, int32_t x, int32_t z) {
    return recomp::call(rdram, ctx, calculateFixedAngleBetweenXZPoints, 0, 0, x, z);
}

uint32_t square_root(uint8_t* rdram, recomp_context* ctx, uint64_t value) {
    return (uint32_t)recomp::call(rdram, ctx, integerSquareRoot64, value);
}

int64_t square(int32_t v) { return (int64_t)v * v; }

void look_at_transform(uint8_t* rdram, recomp_context* ctx) {
    GameAddr cam = recomp::get(rdram, race::current_race_camera);
    recomp::StackFrame frame(rdram, ctx, 3 * ft::size);
    GameAddr p = frame.addr(), y = frame.addr(ft::size), t = frame.addr(2 * ft::size);
    for (GameAddr w : {p, y, t}) recomp::call(rdram, ctx, initFixedTransform, w);

    int32_t dx = recomp::get(rdram, cam, rc::eye[0]) - recomp::get(rdram, cam, rc::look_at[0]);
    int32_t dy = recomp::get(rdram, cam, rc::eye[1]) - recomp::get(rdram, cam, rc::look_at[1]) + look_at_drop;
    int32_t dz = recomp::get(rdram, cam, rc::eye[2]) - recomp::get(rdram, cam, rc::look_at[2]);
    // The squares are summed unsigned, as the game's multiply-add does: two
    // squares near 2^62 do not overflow there.
    int32_t h = (int32_t)square_root(rdram, ctx, (uint64_t)square(dx) + (uint64_t)square(dz));
    int32_t d = (int32_t)square_root(rdram, ctx, (uint64_t)square(h) + (uint64_t)square(dy));

    recomp::set(rdram, cam, rc::pitch, (int16_t)angle_between(rdram, ctx, h, -dy));
    if (d != 0) set_rotation(rdram, p, 1, 2, (int32_t)((int64_t)dy * 4096 / d), (int32_t)((int64_t)h * 4096 / d));
    recomp::set(rdram, cam, rc::yaw, (int16_t)-angle_between(rdram, ctx, dx, dz));
    if (h != 0) set_rotation(rdram, y, 0, 2, (int32_t)((int64_t)dx * 4096 / h), (int32_t)((int64_t)dz * 4096 / h));
    recomp::call(rdram, ctx, multiplyFixedMatrix3s, y, p, rc::view_rotation.address(cam));

    transpose_sines(rdram, p, 1, 2);
    transpose_sines(rdram, y, 0, 2);
    recomp::call(rdram, ctx, multiplyFixedMatrix3s, p, y, t);

    int32_t raise = recomp::get(rdram, cam, rc::eye_raise);
    for (uint32_t k = 0; k < rc::view_translation.count; k++) {
        int32_t lift = (int32_t)((int64_t)entry(rdram, t, 1, (int)k) * raise / 65536);
        recomp::set(rdram, cam, rc::view_translation[k], -(recomp::get(rdram, cam, rc::eye[k]) + lift));
    }
    recomp::call(rdram, ctx, packFixedTransformMatrix, t, rc::view_matrix.address(cam));
}

} // namespace

HOST_FUNC(updateRaceCameraLookAtTransform) { look_at_transform(rdram, ctx); }

// The follow-player mode's entry point to the same computation.
HOST_FUNC(updateRaceCameraAlternateLookAtTransform) { look_at_transform(rdram, ctx); }

HOST_FUNC(updateRaceCameraTransformFromAngles) {
    GameAddr cam = recomp::get(rdram, race::current_race_camera);
    int32_t pitch = recomp::get(rdram, cam, rc::pitch), yaw = recomp::get(rdram, cam, rc::yaw);
    recomp::call(rdram, ctx, makeFixedRotationYX, rc::view_transform.address(cam), -pitch, -yaw);

    recomp::StackFrame frame(rdram, ctx, ft::size + 24);
    GameAddr f = frame.addr(), in = frame.addr(ft::size), out = frame.addr(ft::size + 12);
    recomp::call(rdram, ctx, initFixedTransform, f);
    recomp::call(rdram, ctx, makeFixedRotationXY, f, pitch, yaw);
    recomp::store_w(rdram, in, 0);
    recomp::store_w(rdram, in + 4, 0);
    recomp::store_w(rdram, in + 8, (uint32_t)-recomp::get(rdram, cam, rc::orbit_distance));
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, f, in, out);
    for (uint32_t k = 0; k < rc::view_translation.count; k++)
        recomp::set(rdram, cam, rc::view_translation[k],
                    recomp::mem_w(rdram, out + 4 * k) - recomp::get(rdram, cam, rc::eye[k]));
    recomp::call(rdram, ctx, packFixedTransformMatrix, f, rc::view_matrix.address(cam));
}
