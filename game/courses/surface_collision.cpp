// Surface collision: a round body of radius r kept inside the walls of the
// one surface it stands on. Each wall pushes the centre back to r inside its
// line; the side walls may end in rounded corners; the velocity forms also
// turn the velocity away from a straight wall. The edge pushes work on the
// working words of CourseSurfaceScratch, through which the resolvers hand
// them an edge.
#include "game/courses/course_surface.hpp"
#include "game/engine/fixed_math.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::courses;
using recomp::GameAddr;
using cs = course_surface;
namespace scratch = drimzel::courses::surface_scratch;

namespace {

uint32_t square_root(uint8_t* rdram, recomp_context* ctx, int32_t a, int32_t b) {
    const uint64_t sum = (uint64_t)((int64_t)a * a) + (uint64_t)((int64_t)b * b);
    return (uint32_t)recomp::call(rdram, ctx, integerSquareRoot64, sum);
}

// The Q12 unit vector of an edge; none for an edge of length 0.
struct Unit {
    int32_t nx, nz;
    bool valid;
};
Unit unit_vector(uint8_t* rdram, recomp_context* ctx, int32_t ex, int32_t ez) {
    const int32_t length = (int32_t)square_root(rdram, ctx, ex, ez);
    if (length == 0) return {0, 0, false};
    const int32_t nz = div64((int64_t)ez * 4096, length);
    const int32_t nx = div64((int64_t)ex * 4096, length);
    return {nx, nz, true};
}

// Signed distance of (rx, rz) from the edge line, negative inside.
int32_t distance(Unit n, int32_t rx, int32_t rz) {
    return div4096((int64_t)(int32_t)(0u - (uint32_t)n.nz) * rx + (int64_t)n.nx * rz);
}

void add_to(uint8_t* rdram, recomp::Global<int32_t> g, int32_t v) {
    recomp::set(rdram, g, recomp::add32(recomp::get(rdram, g), v));
}

// The velocity rewritten through the edge's Q12 basis, an outward component
// across the edge reversed.
void turn_velocity(uint8_t* rdram, Unit n, GameAddr vel_x, GameAddr vel_z) {
    const int32_t vx = recomp::mem_w(rdram, vel_x), vz = recomp::mem_w(rdram, vel_z);
    const int32_t minus_nz = (int32_t)(0u - (uint32_t)n.nz);
    const int32_t vt = div4096((int64_t)n.nx * vx + (int64_t)n.nz * vz);
    const int32_t vn = div4096((int64_t)minus_nz * vx + (int64_t)n.nx * vz);
    const int32_t t = vn >= 1 ? (int32_t)(0u - (uint32_t)vn) : vn;
    recomp::store_w(rdram, vel_x, (uint32_t)div4096((int64_t)n.nx * vt - (int64_t)n.nz * t));
    recomp::store_w(rdram, vel_z, (uint32_t)div4096((int64_t)n.nz * vt + (int64_t)n.nx * t));
}

// The straight-edge push of the working position for the edge in the
// working words, with the velocity turned first when one is given. The edge
// pushes leave d in the relative-z word, the resolvers' side walls do not.
void straight_push(uint8_t* rdram, Unit n, int32_t r, bool store_distance, GameAddr vel_x, GameAddr vel_z) {
    const int32_t d = distance(n, recomp::get(rdram, scratch::relative_x), recomp::get(rdram, scratch::relative_z));
    if (store_distance) recomp::set(rdram, scratch::relative_z, d);
    const int32_t minus_r = (int32_t)(0u - (uint32_t)r);
    if (!(minus_r < d)) return;
    if (vel_x != 0) turn_velocity(rdram, n, vel_x, vel_z);
    const int32_t p = recomp::sub32(minus_r, d);
    recomp::set(rdram, scratch::edge_z, p);
    add_to(rdram, scratch::working_x, div4096((int64_t)(int32_t)(0u - (uint32_t)n.nz) * p));
    add_to(rdram, scratch::working_z, div4096((int64_t)n.nx * p));
}

// Mended: the game divides by the edge length also for an edge of length 0;
// here such an edge pushes nothing.
void edge_push(uint8_t* rdram, recomp_context* ctx, int32_t r, GameAddr vel_x, GameAddr vel_z) {
    const Unit n = unit_vector(rdram, ctx, recomp::get(rdram, scratch::edge_x), recomp::get(rdram, scratch::edge_z));
    if (n.valid) straight_push(rdram, n, r, true, vel_x, vel_z);
}

// Moves the working position straight away from corner c to distance r when
// it is nearer.
void round_corner(uint8_t* rdram, recomp_context* ctx, CoursePoint c, int32_t r) {
    const int32_t cx = recomp::sub32(recomp::get(rdram, scratch::working_x), c.x);
    const int32_t cz = recomp::sub32(recomp::get(rdram, scratch::working_z), c.z);
    const uint32_t dist = square_root(rdram, ctx, cx, cz);
    if (!((int64_t)dist < (int64_t)r)) return;
    // Mended: the game divides by the distance also when the centre lies on
    // the corner; here it stays where it is.
    if (dist == 0) return;
    recomp::set(rdram, scratch::working_x, recomp::add32(c.x, div64((int64_t)cx * r, dist)));
    recomp::set(rdram, scratch::working_z, recomp::add32(c.z, div64((int64_t)cz * r, dist)));
}

// One wall of the table: its neighbour field, the corners its edge vector
// runs between (E = to - from, origin `from`) and the cornerFlags bits of a
// rounded start and end (side walls only).
struct Wall {
    recomp::Field<int16_t> neighbour, from, to;
    bool side;
    uint16_t round_start, round_end;
};
constexpr Wall walls[4] = {
    {cs::neighbour01, cs::vertex0, cs::vertex1, false, 0, 0},
    {cs::neighbour23, cs::vertex3, cs::vertex2, false, 0, 0},
    {cs::neighbour13, cs::vertex1, cs::vertex3, true, cs::round_vertex1, cs::round_vertex3},
    {cs::neighbour02, cs::vertex2, cs::vertex0, true, cs::round_vertex2, cs::round_vertex0},
};

struct Form {
    bool velocity; // straight walls turn the velocity
    bool by_kind;  // a wall is an edge whose neighbour is -kind
    int32_t kind;
};

void resolve(uint8_t* rdram, recomp_context* ctx, const Form& form, int16_t surface, int32_t x, int32_t z, int32_t r,
             GameAddr out_dx, GameAddr out_dz, GameAddr vel_x, GameAddr vel_z) {
    const SurfaceView view(rdram);
    recomp::set(rdram, scratch::working_x, x);
    recomp::set(rdram, scratch::working_z, z);
    if (view.present(surface)) {
        const GameAddr s = view.surface(surface);
        const uint16_t flags = view.get(s, cs::corner_flags);
        for (const Wall& w : walls) {
            const int32_t n = view.neighbour(s, w.neighbour);
            if (form.by_kind ? n != -form.kind : n >= 0) continue;
            const CoursePoint o = view.corner(s, w.from), e_end = view.corner(s, w.to);
            const int32_t ex = recomp::sub32(e_end.x, o.x);
            const int32_t ez = recomp::sub32(e_end.z, o.z);
            recomp::set(rdram, scratch::edge_x, ex);
            recomp::set(rdram, scratch::edge_z, ez);
            const int32_t rx = recomp::sub32(recomp::get(rdram, scratch::working_x), o.x);
            const int32_t rz = recomp::sub32(recomp::get(rdram, scratch::working_z), o.z);
            recomp::set(rdram, scratch::relative_x, rx);
            recomp::set(rdram, scratch::relative_z, rz);
            if (!w.side) {
                if (form.velocity) {
                    recomp::call(rdram, ctx, pushRaceCourseSurfaceBoundaryWithVelocity, vel_x, vel_z, r);
                } else {
                    recomp::call(rdram, ctx, pushRaceCourseSurfaceBoundary, r);
                }
                continue;
            }
            // A side wall: the edge frame in place, then a rounded corner past
            // either end or the straight push.
            const Unit u = unit_vector(rdram, ctx, ex, ez);
            if (!u.valid) continue; // mended, as in edge_push
            const int32_t along = div4096((int64_t)u.nx * rx + (int64_t)u.nz * rz);
            const int32_t length = div4096((int64_t)u.nx * ex + (int64_t)u.nz * ez);
            if ((flags & w.round_start) != 0 && along < 0) {
                round_corner(rdram, ctx, o, r);
            } else if ((flags & w.round_end) != 0 && along > length) {
                round_corner(rdram, ctx, e_end, r);
            } else {
                straight_push(rdram, u, r, false, form.velocity ? vel_x : 0, vel_z);
            }
        }
    }
    recomp::store_w(rdram, out_dx, (uint32_t)recomp::get(rdram, scratch::working_x) - (uint32_t)x);
    recomp::store_w(rdram, out_dz, (uint32_t)recomp::get(rdram, scratch::working_z) - (uint32_t)z);
}

} // namespace

GAME_FUNC_ALTERED(0x8007D87C, pushRaceCourseSurfaceBoundaryWithVelocity) {
    auto [vel_x, vel_z, r] = recomp::args<GameAddr, GameAddr, int32_t>(rdram, ctx);
    edge_push(rdram, ctx, r, vel_x, vel_z);
}

GAME_FUNC_ALTERED(0x8007DC38, resolveRaceCourseSurfaceCollisionWithNormal) {
    auto [surface, x, z, r, kind, out_dx, out_dz, vel_x, vel_z] =
        recomp::args<int16_t, int32_t, int32_t, int32_t, int32_t, GameAddr, GameAddr, GameAddr, GameAddr>(rdram, ctx);
    const Form form{.velocity = true, .by_kind = true, .kind = (int8_t)(uint8_t)(uint32_t)kind};
    resolve(rdram, ctx, form, surface, x, z, r, out_dx, out_dz, vel_x, vel_z);
}

GAME_FUNC_ALTERED(0x8007ECF4, resolveRaceCourseSurfaceCollisionWithVelocity) {
    auto [surface, x, z, r, out_dx, out_dz, vel_x, vel_z] =
        recomp::args<int16_t, int32_t, int32_t, int32_t, GameAddr, GameAddr, GameAddr, GameAddr>(rdram, ctx);
    resolve(rdram, ctx, Form{.velocity = true, .by_kind = false, .kind = 0}, surface, x, z, r, out_dx, out_dz, vel_x,
            vel_z);
}

GAME_FUNC_ALTERED(0x8007FD88, pushRaceCourseSurfaceBoundary) {
    auto [r] = recomp::args<int32_t>(rdram, ctx);
    edge_push(rdram, ctx, r, 0, 0);
}

GAME_FUNC_ALTERED(0x8007FF88, resolveRaceCourseSurfaceCollision) {
    auto [surface, x, z, r, out_dx, out_dz] =
        recomp::args<int16_t, int32_t, int32_t, int32_t, GameAddr, GameAddr>(rdram, ctx);
    resolve(rdram, ctx, Form{.velocity = false, .by_kind = false, .kind = 0}, surface, x, z, r, out_dx, out_dz, 0, 0);
}
