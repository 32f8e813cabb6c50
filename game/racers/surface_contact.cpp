// Surface contact: wall passes, the board probes that give the support
// height and pitch, the ground slope, lift and clearance and the corner
// points; its reduced form for course-object rides and the projected
// reference point. Positions 16.16, angles 4096 a turn, matrices Q12; a sum
// of products is divided by 4096 once, transformVec3iByFixedMatrix divides
// each product.
#include "game/racers/surface_contact.hpp"

#include <algorithm>
#include <array>

#include "game/courses/course_surface.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::racers;
using drimzel::courses::div4096;
using drimzel::courses::div64;
using recomp::add32;
using recomp::GameAddr;
using recomp::sub32;
using rp = race_player;
namespace fx = drimzel::fixed;

namespace {

using Vec = std::array<int32_t, 3>;

constexpr uint32_t hit_wall_side = 0x0001; // `pendingHitFlags` on a wall of kind 1
constexpr uint32_t hit_wall_back = 0x0200; // on a wall of kind 3

// The addition is done in 64 bits because two large 16.16 values can pass the 32-bit range before
// the halving: 0x60000000 + 0x60000000 does not fit, while its half does.
int32_t half_sum(int32_t a, int32_t b) { return div64((int64_t)a + b, 2); }

// Table entries by use: 0 and 1 are the board ends tested against walls, 2 to 7 the six height
// probes (2 to 5 serve the corner lift again), 6 and 8 give the half spans `x_off` and `z_off`,
// and 9 to 12 are the corner points.
Vec probe(uint8_t* rdram, uint32_t i) {
    const GameAddr e = board_probe_address(i);
    return {recomp::get(rdram, e, board_probe::offset[0]), recomp::get(rdram, e, board_probe::offset[1]),
            recomp::get(rdram, e, board_probe::offset[2])};
}

Vec position(uint8_t* rdram, GameAddr player) {
    return {recomp::get(rdram, player, rp::position[0]), recomp::get(rdram, player, rp::position[1]),
            recomp::get(rdram, player, rp::position[2])};
}
void set_position(uint8_t* rdram, GameAddr player, const Vec& p) {
    for (uint32_t j = 0; j < 3; j++) recomp::set(rdram, player, rp::position[j], p[j]);
}

int32_t sine(uint8_t* rdram, recomp_context* ctx, int32_t a) { return recomp::call(rdram, ctx, fixedSine, a); }
int32_t cosine(uint8_t* rdram, recomp_context* ctx, int32_t a) { return recomp::call(rdram, ctx, fixedCosine, a); }
int32_t angle_of(uint8_t* rdram, recomp_context* ctx, int32_t dx, int32_t dz) {
    return recomp::call(rdram, ctx, calculateFixedAngleFromDeltaXZ, dx, dz);
}

// Matrices, vectors and the wall passes' out-words of one call, in one frame
// on the game stack.
struct Work {
    static constexpr uint32_t matrix_bytes = 24;
    static constexpr uint32_t matrices = 8;
    recomp::StackFrame frame;
    uint8_t* rdram;
    recomp_context* ctx;
    GameAddr player;
    // When false, `ground` takes the height from the plane of the stored surface even if the point
    // lies outside it. The wall passes search in either case.
    bool search; // every height query preceded by a surface search from the hint

    Work(uint8_t* r, recomp_context* c, GameAddr p, bool s)
        : frame(r, c, matrices * matrix_bytes + 48), rdram(r), ctx(c), player(p), search(s) {}

    // Eight slots of 24 bytes fill the first 192 bytes of the frame, and the vectors and out-words
    // follow. Slot 0 is the probe matrix, 1 the board matrix, 2 the final matrix, and 3 to 6 are
    // intermediates of `corner_frame`. Slot 1 has to survive from `lift_corners` to
    // `corner_frame`.
    GameAddr matrix(uint32_t i) const { return frame.addr(i * matrix_bytes); }
    GameAddr vec_in() const { return frame.addr(matrices * matrix_bytes); }
    GameAddr vec_out() const { return frame.addr(matrices * matrix_bytes + 12); }
    GameAddr push_x() const { return frame.addr(matrices * matrix_bytes + 24); }
    GameAddr push_z() const { return frame.addr(matrices * matrix_bytes + 28); }
    GameAddr scratch_x() const { return frame.addr(matrices * matrix_bytes + 32); }
    GameAddr scratch_z() const { return frame.addr(matrices * matrix_bytes + 36); }

    int32_t element(GameAddr m, int r, int c) const { return recomp::get(rdram, m, fx::matrix3::element(r, c)); }

    // v x m, each product divided on its own.
    Vec transform(GameAddr m, const Vec& v) const {
        // Both vector areas are shared by all calls on this frame, so the result is returned by
        // value and the next transform may overwrite them.
        for (uint32_t j = 0; j < 3; j++) recomp::store_w(rdram, vec_in() + 4 * j, (uint32_t)v[j]);
        recomp::call(rdram, ctx, transformVec3iByFixedMatrix, m, vec_in(), vec_out());
        return {recomp::mem_w(rdram, vec_out()), recomp::mem_w(rdram, vec_out() + 4),
                recomp::mem_w(rdram, vec_out() + 8)};
    }
    // v x m, each component's sum of products divided once.
    Vec transform_summed(GameAddr m, const Vec& v) const {
        Vec out{};
        for (int j = 0; j < 3; j++) {
            // The sum needs 64 bits: 0xC0000 times a matrix element of 4096 is already 0xC0000000.
            // Dividing once also changes the low bits: three products of 2000 give 1 here, but 0
            // when each is divided separately, so the two transforms are not interchangeable.
            int64_t sum = 0;
            for (int k = 0; k < 3; k++) sum += (int64_t)v[(uint32_t)k] * element(m, k, j);
            out[(uint32_t)j] = div4096(sum);
        }
        return out;
    }

    // Nothing in `Work` writes this index. The wall passes therefore start from the index stored
    // before the call, and the probes from the one step 2 stores.
    int16_t hint() const { return recomp::get(rdram, player, rp::surface_index); }
    int32_t find(int32_t x, int32_t z) const {
        return recomp::call(rdram, ctx, findRaceCourseSurfaceFromHint, hint(), x, z);
    }
    int32_t height_on(int32_t surface, int32_t x, int32_t z) const {
        return recomp::call(rdram, ctx, getRaceCourseSurfaceHeight, (int16_t)surface, x, z);
    }
    // The course height under (x, z).
    int32_t ground(int32_t x, int32_t z) const { return height_on(search ? find(x, z) : hint(), x, z); }

    // One wall pass: the push of walls of one kind at (x, z), or none.
    bool wall_pass(int32_t x, int32_t z, int32_t radius, int32_t kind, bool scratch_velocity, int32_t& dx,
                   int32_t& dz) const {
        const int32_t s = find(x, z);
        // The push words start at zero, so a pass that writes nothing reads back as no push.
        recomp::store_w(rdram, push_x(), 0);
        recomp::store_w(rdram, push_z(), 0);
        recomp::store_w(rdram, scratch_x(), 0);
        recomp::store_w(rdram, scratch_z(), 0);
        // With `scratch_velocity` the callee works on two zeroed stack words and the racer's
        // collision velocity stays as it was. Otherwise it receives the addresses of the racer's
        // own fields and can change them in place.
        const GameAddr vx = scratch_velocity ? scratch_x() : rp::collision_velocity_x.address(player);
        const GameAddr vz = scratch_velocity ? scratch_z() : rp::collision_velocity_z.address(player);
        recomp::call(rdram, ctx, resolveRaceCourseSurfaceCollisionWithNormal, (int16_t)s, x, z, radius, kind, push_x(),
                     push_z(), vx, vz);
        dx = recomp::mem_w(rdram, push_x());
        dz = recomp::mem_w(rdram, push_z());
        return dx != 0 || dz != 0;
    }
    // The bit is added to those already pending, so hits from several passes add up. Nothing in
    // this step clears them.
    void set_hit(uint32_t bit) const {
        recomp::set(rdram, player, rp::pending_hit_flags,
                    (uint16_t)(recomp::get(rdram, player, rp::pending_hit_flags) | bit));
    }
};

// A board end point in the world: the table offset turned by the yaw, one
// division per component.
struct EndPoint {
    int32_t x, z;
};
// At yaw 0 (s = 0, c = 4096) the offset is only added to the position. At a quarter turn (s =
// 4096, c = 0) an offset (x, z) becomes (z, -x). The table's height component is not used.
EndPoint end_point(const Vec& e, int32_t s, int32_t c, const Vec& pos) {
    return {add32(div4096((int64_t)e[0] * c + (int64_t)e[2] * s), pos[0]),
            add32(div4096((int64_t)e[0] * -s + (int64_t)e[2] * c), pos[2])};
}

// Step 1: push the racer out of the course walls.
void push_out_of_walls(const Work& w) {
    uint8_t* rdram = w.rdram;
    const GameAddr player = w.player;
    int32_t dx, dz;
    // The position is read again for each push, so successive pushes add up. The height is left
    // alone.
    auto move = [&](int32_t ddx, int32_t ddz) {
        Vec p = position(rdram, player);
        p[0] = add32(p[0], ddx);
        p[2] = add32(p[2], ddz);
        set_position(rdram, player, p);
    };
    // Tests the racer as one circle about its current position, so each pass starts where the
    // previous one left it. The result tells the caller whether to record a hit.
    auto centre_pass = [&](int32_t radius, int32_t kind, bool scratch) {
        const Vec p = position(rdram, player);
        if (!w.wall_pass(p[0], p[2], radius, kind, scratch, dx, dz)) return false;
        move(dx, dz);
        return true;
    };

    // Kind 2 is tested first, with a radius of 6.0. It moves the racer but records no hit and
    // leaves the collision velocity alone.
    centre_pass(0x60000, 2, true);
    const bool narrow = (recomp::get(rdram, player, rp::state_flags) & state_flag::wide_wall_radius) != 0;
    // The radii are 12.0 with the flag set and 7.5 without it. With the flag set the centre passes
    // are all there is: the board ends are not tested and the yaw is kept.
    const int32_t radius = narrow ? 0xC0000 : 0x78000;
    if (centre_pass(radius, 1, false)) w.set_hit(hit_wall_side);
    if (centre_pass(radius, 3, false)) w.set_hit(hit_wall_back);
    if (narrow) return;

    const int32_t yaw = recomp::get(rdram, player, rp::yaw);
    int32_t s = sine(rdram, w.ctx, yaw), c = cosine(rdram, w.ctx, yaw);
    std::array<EndPoint, 2> ends{};
    bool moved = false;
    // Each end is a circle of radius 4.75. The kind 3 pass starts from the point kind 1 has
    // already pushed. The racer itself is not moved inside the loop, so both ends are measured
    // from the same position.
    for (uint32_t i = 0; i < 2; i++) {
        EndPoint& e = ends[i];
        e = end_point(probe(rdram, i), s, c, position(rdram, player));
        if (w.wall_pass(e.x, e.z, 0x4C000, 1, false, dx, dz)) {
            e.x = add32(e.x, dx), e.z = add32(e.z, dz);
            moved = true;
            w.set_hit(hit_wall_side);
        }
        if (w.wall_pass(e.x, e.z, 0x4C000, 3, false, dx, dz)) {
            e.x = add32(e.x, dx), e.z = add32(e.z, dz);
            moved = true;
            w.set_hit(hit_wall_back);
        }
    }
    // Without a push, yaw and position are not derived again from the ends, which would let
    // rounding creep into them every frame.
    if (!moved) return;
    // The line from end 1 to end 0 gives the new heading, so a push on one end alone turns the
    // board as well as shifting it.
    const int32_t new_yaw =
        recomp::call(rdram, w.ctx, calculateFixedAngleBetweenXZPoints, ends[1].x, ends[1].z, ends[0].x, ends[0].z);
    recomp::set(rdram, player, rp::yaw, (int16_t)new_yaw);
    Vec p = position(rdram, player);
    // The centre becomes the midpoint: if one end is pushed by 2.0, the centre moves by 1.0. This
    // relies on table entries 0 and 1 being opposite offsets.
    p[0] = half_sum(ends[0].x, ends[1].x);
    p[2] = half_sum(ends[0].z, ends[1].z);
    set_position(rdram, player, p);
    // Two separate pushes can change the distance between the ends, so they are placed again from
    // the table with the new yaw and centre.
    s = sine(rdram, w.ctx, (int16_t)new_yaw), c = cosine(rdram, w.ctx, (int16_t)new_yaw);
    ends[0] = end_point(probe(rdram, 0), s, c, p);
    ends[1] = end_point(probe(rdram, 1), s, c, p);
    // These last passes only shift the racer. The yaw is settled, no hit bits are added, and both
    // kinds are tested at the end points computed above.
    for (const EndPoint& e : ends) {
        if (w.wall_pass(e.x, e.z, 0x4C000, 1, false, dx, dz)) move(dx, dz);
        if (w.wall_pass(e.x, e.z, 0x4C000, 3, false, dx, dz)) move(dx, dz);
    }
}

// The probe values of one iteration after the pair reduction.
struct Probes {
    // `d` is the course height minus the probe height, so zero or more means contact; `g` is the
    // course height and `h` the higher of the two. After the reduction slots 0, 2 and 4 hold the
    // winner of their pair. `left` and `right` are course means taken before it.
    std::array<int32_t, 6> d{}, g{}, h{};
    int32_t left = 0, right = 0;
};

// Probe heights are relative to `anchor`, not to the racer's own height, so a racer in the air is
// still fitted to the course below it.
Probes run_probes(const Work& w, GameAddr m, const Vec& pos, int32_t anchor) {
    Probes p;
    for (uint32_t i = 0; i < 6; i++) {
        Vec q = w.transform(m, probe(w.rdram, 2 + i));
        q[0] = add32(q[0], pos[0]);
        q[1] = add32(q[1], anchor);
        q[2] = add32(q[2], pos[2]);
        const int32_t g = w.ground(q[0], q[2]);
        // With a probe at 10.0, a course height of 12.0 gives d = 2.0 and h = 12.0, while 7.0
        // gives d = -3.0 and h = 10.0.
        p.d[i] = sub32(g, q[1]);
        p.g[i] = g;
        p.h[i] = std::max(g, q[1]);
    }
    // These means have to be taken before the loop below, which overwrites `g[0]` and `g[2]` with
    // the winners of their pairs.
    p.left = half_sum(p.g[0], p.g[2]);
    p.right = half_sum(p.g[1], p.g[3]);
    // Strict comparisons: on a tie the even probe stays.
    for (uint32_t i = 0; i < 6; i += 2) {
        if (p.d[i] < p.d[i + 1]) {
            p.d[i] = p.d[i + 1], p.h[i] = p.h[i + 1];
            // Only `g[0]` and `g[2]` are read later, for the ground pitch, so the third pair needs
            // no course height.
            if (i < 4) p.g[i] = p.g[i + 1];
        }
    }
    return p;
}

// The pitch and support case table; the pitch is written unless keep_pitch.
void fit_pitch(const Work& w, const Probes& p, int32_t z_off, bool reduce, int32_t& support) {
    const bool touch0 = p.d[0] >= 0, touch2 = p.d[2] >= 0;
    // With neither end in contact, the pitch and the caller's `support` keep the values they had.
    if (!touch0 && !touch2) return;
    int32_t pitch;
    if (touch0 && touch2) {
        // Both ends rest on something, so the pitch spans the whole board, twice `z_off`, and the
        // support is the mean of the two heights. The doubling is done unsigned so that it wraps
        // instead of overflowing a signed value.
        pitch = angle_of(w.rdram, w.ctx, sub32(p.h[2], p.h[0]), (int32_t)(0u - 2u * (uint32_t)z_off));
        support = half_sum(p.h[0], p.h[2]);
    } else {
        // With one end in contact the board pivots on the middle pair: the pitch spans a single
        // `z_off` between that end and slot 4, whose height becomes the support.
        pitch = touch2 ? angle_of(w.rdram, w.ctx, sub32(p.h[2], p.h[4]), sub32(0, z_off))
                       : angle_of(w.rdram, w.ctx, sub32(p.h[4], p.h[0]), sub32(0, z_off));
        support = p.h[4];
    }
    // The flag holds back only the pitch; the support has been updated by now. With `reduce` the
    // angle is brought into 0 to 4095, so -16 is stored as 4080.
    if ((recomp::get(w.rdram, w.player, rp::state_flags) & state_flag::keep_pitch) == 0) {
        recomp::set(w.rdram, w.player, rp::pitch, (int16_t)(reduce ? (pitch & 0xFFF) : pitch));
    }
}

// Step 3: the slope under the board from the last probes.
void set_ground_slope(const Work& w, const Probes& p, int32_t x_off, int32_t z_off) {
    // The slope uses the course heights `g`, not `h`, so it describes the course even where the
    // board hangs above it.
    recomp::set(w.rdram, w.player, rp::ground_pitch,
                (int16_t)angle_of(w.rdram, w.ctx, sub32(p.g[2], p.g[0]), (int32_t)(0u - 2u * (uint32_t)z_off)));
    recomp::set(w.rdram, w.player, rp::ground_roll,
                (int16_t)angle_of(w.rdram, w.ctx, sub32(p.right, p.left), (int32_t)(0u - 2u * (uint32_t)x_off)));
}

// Step 4's lift: the board matrix into matrix 1; the four board probes kept
// above the course.
void lift_corners(const Work& w, int32_t support) {
    uint8_t* rdram = w.rdram;
    const GameAddr b = w.matrix(1);
    // Cleared first because the loop reads it back as its running total.
    recomp::set(rdram, w.player, rp::corner_lift, 0);
    // Unlike the probe matrix, this one includes the lean, and it reads the pitch just fitted, so
    // it has to come after `fit_pitch`.
    recomp::call(rdram, w.ctx, makeFixedRotationZXY, b, (int32_t)recomp::get(rdram, w.player, rp::pitch),
                 (int32_t)recomp::get(rdram, w.player, rp::yaw), (int32_t)recomp::get(rdram, w.player, rp::lean));
    const Vec pos = position(rdram, w.player);
    for (uint32_t i = 0; i < 4; i++) {
        Vec q = w.transform(b, probe(rdram, 2 + i));
        const int32_t lift = recomp::get(rdram, w.player, rp::corner_lift);
        q[0] = add32(q[0], pos[0]);
        q[2] = add32(q[2], pos[2]);
        q[1] = add32(q[1], add32(support, lift));
        const int32_t g = w.ground(q[0], q[2]);
        // Each corner is tested with the lift so far, so the total ends as the largest shortfall
        // rather than the sum. Corners 1.0 and 3.0 too low raise it to 1.0, then by another 2.0 to
        // 3.0.
        if (q[1] < g) recomp::set(rdram, w.player, rp::corner_lift, add32(lift, sub32(g, q[1])));
    }
}

// Step 5's frame: the final matrix F into matrix 2 and the origin O of the
// corner points.
Vec corner_frame(const Work& w) {
    uint8_t* rdram = w.rdram;
    recomp_context* ctx = w.ctx;
    const GameAddr player = w.player;
    const GameAddr b = w.matrix(1), f = w.matrix(2), s = w.matrix(3), t = w.matrix(4), r = w.matrix(5), a = w.matrix(6);
    const int32_t body_height = recomp::get(rdram, player, rp::body_height);
    Vec u{};
    // Row 1 of the board matrix is its up axis, so `u` is the body height measured along the
    // tilted board.
    for (int j = 0; j < 3; j++) u[(uint32_t)j] = div4096((int64_t)w.element(b, 1, j) * body_height);

    const bool mirrored = (recomp::get(rdram, player, rp::state_flags) & state_flag::switch_stance) != 0;
    const auto rotation = [&](uint32_t k) { return (int32_t)recomp::get(rdram, player, rp::body_rotation[k]); };
    // The normal stance adds a half turn (0x800) about the vertical axis between body rotation and
    // board. The switched stance leaves it out and negates the second and third angles.
    if (!mirrored) {
        recomp::call(rdram, ctx, makeFixedRotationZYX, r, rotation(0), rotation(1), rotation(2));
        recomp::call(rdram, ctx, makeFixedRotationY, t, 0x800);
        recomp::call(rdram, ctx, multiplyFixedMatrix3s, t, b, a);
        recomp::call(rdram, ctx, multiplyFixedMatrix3s, r, a, s);
    } else {
        recomp::call(rdram, ctx, makeFixedRotationZYX, r, rotation(0), -rotation(1), -rotation(2));
        recomp::call(rdram, ctx, multiplyFixedMatrix3s, r, b, s);
    }
    // The part's height is taken relative to the body height, because `u` adds that height back
    // along the board's axis, free of the body rotation.
    const GameAddr part0 = rp::motion_parts[0].address(player);
    Vec v{recomp::get(rdram, part0, motion_part::position[0]),
          sub32(recomp::get(rdram, part0, motion_part::position[1]), body_height),
          recomp::get(rdram, part0, motion_part::position[2])};
    if (mirrored) v[0] = sub32(0, v[0]);
    const Vec vp = w.transform_summed(s, v);

    const auto attitude = [&](uint32_t k) {
        const int32_t angle = recomp::get(rdram, part0, motion_part::rotation[k]);
        return mirrored && k > 0 ? -angle : angle;
    };
    // Slot 6 is used again here, which is possible only because `s` is already complete.
    recomp::call(rdram, ctx, makeFixedRotationXYZ, a, attitude(0), attitude(1), attitude(2));
    recomp::call(rdram, ctx, multiplyFixedMatrix3s, a, s, f);

    const Vec pos = position(rdram, player);
    // Both callers store a position whose height is support plus clearance, so subtracting the
    // clearance puts the origin at support level. Position, clearance and lift must all be stored
    // before this function runs.
    const int32_t clearance = recomp::get(rdram, player, rp::ground_clearance);
    const int32_t lift = recomp::get(rdram, player, rp::corner_lift);
    return {add32(add32(pos[0], vp[0]), u[0]),
            add32(add32(add32(sub32(add32(pos[1], vp[1]), clearance), lift), u[1]), 0xA000),
            add32(add32(pos[2], vp[2]), u[2])};
}

// The point fields are flat arrays of x, y, z triples: the z of point 2 is element 8.
template <typename Points>
void set_corner(uint8_t* rdram, GameAddr player, const Points& points, uint32_t i, const Vec& p) {
    for (uint32_t j = 0; j < 3; j++) recomp::set(rdram, player, points[3 * i + j], p[j]);
}

void set_airborne(uint8_t* rdram, GameAddr player, bool airborne) {
    const uint32_t flags = recomp::get(rdram, player, rp::state_flags);
    recomp::set(rdram, player, rp::state_flags,
                airborne ? flags | state_flag::no_ground_contact : flags & ~state_flag::no_ground_contact);
}

} // namespace

GAME_FUNC(0x80089374, updateRacePlayerSurfaceContact) {
    auto [player] = recomp::args<GameAddr>(rdram, ctx);
    const Work w(rdram, ctx, player, true);
    recomp::set(rdram, player, rp::corner_contact_bits, (uint8_t)0);
    // The walls come first because they may change both position and yaw, which all later steps
    // read.
    push_out_of_walls(w);

    // Step 2: support height and pitch.
    const Vec e6 = probe(rdram, 6), e8 = probe(rdram, 8);
    const int32_t lean = recomp::get(rdram, player, rp::lean);
    const int32_t x_off = div4096((int64_t)e6[0] * cosine(rdram, ctx, lean) + (int64_t)e6[1] * -sine(rdram, ctx, lean));
    Vec pos = position(rdram, player);
    // Stored before the probes run, so their searches start from the surface under the racer's new
    // centre.
    recomp::set(rdram, player, rp::surface_index, (int16_t)w.find(pos[0], pos[2]));
    // The higher of the two wins: a base height of 20.0 over a course at 22.0 gives an anchor of
    // 22.0. It stays fixed through the iterations.
    const int32_t anchor = std::max(recomp::get(rdram, player, rp::base_height), w.height_on(w.hint(), pos[0], pos[2]));
    int32_t support = anchor;
    Probes p;
    int32_t z_off = 0;
    const GameAddr m = w.matrix(0);
    // A new pitch moves the probes to other points of the course, so the fit is repeated. Each
    // round reads the pitch stored by the one before and rebuilds `z_off` and the matrix from it.
    for (int iteration = 0; iteration < 3; iteration++) {
        const int32_t pitch = recomp::get(rdram, player, rp::pitch);
        z_off = div4096((int64_t)e8[1] * sine(rdram, ctx, pitch) + (int64_t)e8[2] * cosine(rdram, ctx, pitch));
        recomp::call(rdram, ctx, makeFixedRotationXY, m, pitch, (int32_t)recomp::get(rdram, player, rp::yaw));
        p = run_probes(w, m, pos, anchor);
        fit_pitch(w, p, z_off, true, support);
    }
    // `p` and `z_off` both belong to the pitch at the start of the last round, so heights and span
    // match.
    set_ground_slope(w, p, x_off, z_off);

    // Step 4: lift and clearance.
    lift_corners(w, support);
    int32_t h = sub32(pos[1], support);
    // A racer below the support is put onto it at once, without the limit that applies to the
    // climb below.
    if (h < 0) pos[1] = support, h = 0;
    const int32_t target = recomp::get(rdram, player, rp::target_clearance);
    if (h < target) {
        // The climb to the target clearance is limited to gravity + 0xC00 per call. With gravity
        // 0x3000 and a target of 0x40000, h = 0 rises by 0x3C00, while h = 0x3F000 rises by the
        // missing 0x1000. Adding `d` to both values keeps h equal to height minus support.
        const int32_t d = std::min(sub32(target, h), add32(recomp::get(rdram, player, rp::gravity), 0xC00));
        h = add32(h, d);
        pos[1] = add32(pos[1], d);
    }
    set_position(rdram, player, pos);
    recomp::set(rdram, player, rp::ground_clearance, h);

    // Step 5: corner points and the course under them.
    const Vec origin = corner_frame(w);
    uint8_t bits = 0;
    for (uint32_t i = 0; i < 4; i++) {
        Vec c = w.transform(w.matrix(2), probe(rdram, 9 + i));
        for (uint32_t j = 0; j < 3; j++) c[j] = add32(c[j], origin[j]);
        set_corner(rdram, player, rp::corner_points, i, c);
        const int32_t g = w.ground(c[0], c[2]);
        set_corner(rdram, player, rp::corner_ground_points, i, {c[0], g, c[2]});
        // Bit i is set when corner i is below the course or at most `contact_reach` above it.
        if (c[1] <= add32(g, contact::contact_reach)) bits = (uint8_t)(bits | (1u << i));
    }
    recomp::set(rdram, player, rp::corner_contact_bits, bits);

    // Step 6: result.
    recomp::call(rdram, ctx, updateRacePlayerProjectedPosition, player);
    const bool airborne = recomp::get(rdram, player, rp::ground_clearance) == contact::airborne_clearance;
    set_airborne(rdram, player, airborne);
    if (!airborne && (recomp::get(rdram, player, rp::state_flags) & state_flag::lean_follows_ground) != 0) {
        int32_t roll = recomp::get(rdram, player, rp::ground_roll) & 0xFFF;
        // Folds the angle to -2047 to 2048, so that 0xF00 becomes a lean of -256 rather than
        // nearly a full turn.
        if (roll > 0x800) roll -= 0x1000;
        recomp::set(rdram, player, rp::lean, (int16_t)roll);
    }
    recomp::ret(ctx, airborne ? 1 : 0);
}

GAME_FUNC(0x8008A940, updateRacePlayerGroundAlignment) {
    auto [player] = recomp::args<GameAddr>(rdram, ctx);
    // No surface search: all heights come from the surface already stored, and `surface_index` is
    // not changed.
    const Work w(rdram, ctx, player, false);
    recomp::set(rdram, player, rp::corner_contact_bits, (uint8_t)0);

    const GameAddr m = w.matrix(0);
    recomp::call(rdram, ctx, makeFixedRotationZ, m, (int32_t)recomp::get(rdram, player, rp::lean));
    const int32_t x_off = w.transform(m, probe(rdram, 6))[0];
    recomp::call(rdram, ctx, makeFixedRotationX, m, (int32_t)recomp::get(rdram, player, rp::pitch));
    const int32_t z_off = w.transform(m, probe(rdram, 8))[2];

    Vec pos = position(rdram, player);
    // The anchor follows from the racer's own height, not from the course, so the position must
    // already be set when this is called.
    const int32_t anchor = sub32(pos[1], contact::ride_clearance);
    int32_t support = anchor;
    recomp::call(rdram, ctx, makeFixedRotationXY, m, (int32_t)recomp::get(rdram, player, rp::pitch),
                 (int32_t)recomp::get(rdram, player, rp::yaw));
    // One round only, and the fitted pitch is stored without reduction to 0 to 4095.
    const Probes p = run_probes(w, m, pos, anchor);
    fit_pitch(w, p, z_off, false, support);
    set_ground_slope(w, p, x_off, z_off);

    lift_corners(w, support);
    const int32_t rest = add32(support, contact::ride_clearance);
    const bool rising = pos[1] < rest;
    // A racer that had to be raised gets a clearance one unit short of `ride_clearance`, so the
    // stored value tells the two cases apart.
    const int32_t clearance = rising ? contact::ride_clearance - 1 : contact::ride_clearance;
    // The height is set outright, so the racer follows the support down as well as up, with no
    // limit per call.
    pos[1] = add32(support, clearance);
    set_position(rdram, player, pos);
    recomp::set(rdram, player, rp::ground_clearance, clearance);

    const Vec origin = corner_frame(w);
    for (uint32_t i = 0; i < 4; i++) {
        Vec c = w.transform(w.matrix(2), probe(rdram, 9 + i));
        c[0] = add32(c[0], origin[0]);
        c[2] = add32(c[2], origin[2]);
        // Only x and z of the corner are kept. The course height replaces its own, and
        // `corner_points` is not written here.
        c[1] = w.ground(c[0], c[2]);
        set_corner(rdram, player, rp::corner_ground_points, i, c);
    }

    recomp::call(rdram, ctx, updateRacePlayerProjectedPosition, player);
    set_airborne(rdram, player, !rising);
    recomp::ret(ctx, rising ? 0 : 1);
}

GAME_FUNC(0x8008BE1C, updateRacePlayerProjectedPosition) {
    auto [player] = recomp::args<GameAddr>(rdram, ctx);
    const Work w(rdram, ctx, player, false);
    recomp::call(rdram, ctx, makeFixedRotationXY, w.matrix(0), (int32_t)recomp::get(rdram, player, rp::pitch),
                 (int32_t)recomp::get(rdram, player, rp::yaw));
    // A point 12.0 along the board's up axis, turned by pitch and yaw but not by lean. On level
    // ground it is straight above the position. Both contact functions call this after storing
    // their final position and pitch.
    const Vec up = w.transform(w.matrix(0), {0, 0xC0000, 0});
    const Vec pos = position(rdram, player);
    for (uint32_t j = 0; j < 3; j++) recomp::set(rdram, player, rp::projected_position[j], add32(pos[j], up[j]));
}
