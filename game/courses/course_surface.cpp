// The course surface asset: its set-up, the walk from a hint surface, the
// search of all surfaces, the spawn transform and next surface of a surface,
// and the ground height and terrain type under a point.
#include "game/courses/course_surface.hpp"

#include "drimzel/log.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::courses;
using recomp::GameAddr;
using cs = course_surface;
using tri = course_surface_triangle;
using vtx = course_surface_vertex;

namespace {

SurfaceCounts counts;
bool hint_noted = false; // once per set-up

// The outline's tests in the walk's order: the directed edge and the
// neighbour crossed when the point lies outside it.
struct OutlineTest {
    recomp::Field<int16_t> from, to, neighbour;
};
constexpr OutlineTest outline[4] = {
    {cs::vertex1, cs::vertex0, cs::neighbour01},
    {cs::vertex2, cs::vertex3, cs::neighbour23},
    {cs::vertex0, cs::vertex2, cs::neighbour02},
    {cs::vertex3, cs::vertex1, cs::neighbour13},
};

bool inside(const SurfaceView& view, GameAddr s, int32_t x, int32_t z) {
    for (const OutlineTest& t : outline) {
        if (side(view.corner(s, t.from), view.corner(s, t.to), x, z) < 0) return false;
    }
    return true;
}

// The first surface the walk may stand on: the hint, or surface 0 for a hint
// that is absent.
int32_t walk_start(const SurfaceView& view, int32_t hint) {
    if (view.present(hint)) return hint;
    if (!hint_noted && view.surface_count() != 0) {
        hint_noted = true;
        drimzel::log::warning(drimzel::log::game,
                              "[WARN] findRaceCourseSurfaceFromHint: hint surface %d is not among the course's %u "
                              "surfaces; the walk starts at surface 0",
                              hint, view.surface_count());
    }
    return 0;
}

// The triangle of a present surface that holds (x, z), or 0.
GameAddr choose_triangle(const SurfaceView& view, int32_t surface, int32_t x, int32_t z) {
    if (!view.present(surface)) return 0;
    const GameAddr s = view.surface(surface);
    const uint32_t first = view.get(s, cs::first_triangle), end = view.get(s, cs::end_triangle);
    for (uint32_t t = first; t < end && t < view.triangle_count(); t++) {
        const GameAddr a = view.triangle(t);
        const int32_t va = view.get(a, tri::vertex_a), vb = view.get(a, tri::vertex_b), vc = view.get(a, tri::vertex_c);
        if (!view.has_vertex(va) || !view.has_vertex(vb) || !view.has_vertex(vc)) continue;
        const CoursePoint pa = view.point(va), pb = view.point(vb), pc = view.point(vc);
        if (view.get(a, tri::skip_edge_ab) == 0 && side(pa, pb, x, z) < 0) continue;
        if (side(pb, pc, x, z) < 0) continue;
        return a;
    }
    return 0;
}

int16_t wrap16(int32_t v) { return (int16_t)(uint16_t)(uint32_t)v; }

// The plane of the triangle through its raw vertex coordinates, evaluated at
// (x, z) in course positions.
int32_t triangle_height(const SurfaceView& view, GameAddr t, int32_t x, int32_t z) {
    struct Raw {
        int16_t x, y, z;
    };
    auto raw = [&](recomp::Field<uint16_t> f) {
        const GameAddr v = view.vertex(view.get(t, f));
        return Raw{view.get(v, vtx::x), view.get(v, vtx::y), view.get(v, vtx::z)};
    };
    const Raw a = raw(tri::vertex_a), b = raw(tri::vertex_b), c = raw(tri::vertex_c);
    const int32_t e1x = wrap16(b.x - a.x), e1y = wrap16(b.y - a.y), e1z = wrap16(b.z - a.z);
    const int32_t e2x = wrap16(c.x - a.x), e2y = wrap16(c.y - a.y), e2z = wrap16(c.z - a.z);
    const int32_t k1 = recomp::sub32(e1z * e2y, e1y * e2z);
    const int32_t k2 = recomp::sub32(e1y * e2x, e1x * e2y);
    const int32_t k3 = recomp::sub32(e1x * e2z, e1z * e2x);
    const uint32_t base = (uint32_t)course_position(a.y);
    // Mended: the game divides by k3 also when it is 0 (a triangle seen
    // edge-on from above); here the height is A's.
    if (k3 == 0) return (int32_t)base;
    const int32_t dx = recomp::sub32(x, course_position(a.x));
    const int32_t dz = recomp::sub32(z, course_position(a.z));
    const int64_t numerator = -((int64_t)k1 * dx) - (int64_t)k2 * dz;
    return (int32_t)(base + (uint32_t)div64(numerator, k3));
}

// How many links, surfaces and triangle entries of the asset name an index
// past its counts (they count as none).
struct BadIndices {
    uint32_t links = 0, surfaces = 0, triangles = 0;
};
BadIndices count_bad_indices(const SurfaceView& view) {
    BadIndices bad;
    for (uint32_t i = 0; i < view.surface_count(); i++) {
        const GameAddr s = view.surface((int32_t)i);
        if (!view.present((int32_t)i)) bad.surfaces++;
        for (auto f : {cs::neighbour01, cs::neighbour23, cs::neighbour13, cs::neighbour02}) {
            const int32_t n = view.get(s, f);
            if (n >= 0 && (uint32_t)n >= view.surface_count()) bad.links++;
        }
        if (view.get(s, cs::end_triangle) > view.triangle_count() &&
            view.get(s, cs::first_triangle) < view.get(s, cs::end_triangle))
            bad.triangles++;
    }
    for (uint32_t t = 0; t < view.triangle_count(); t++) {
        const GameAddr a = view.triangle(t);
        if (!view.has_vertex(view.get(a, tri::vertex_a)) || !view.has_vertex(view.get(a, tri::vertex_b)) ||
            !view.has_vertex(view.get(a, tri::vertex_c)))
            bad.triangles++;
    }
    return bad;
}

void set_sections(uint8_t* rdram, GameAddr vertices, GameAddr triangles, GameAddr surfaces) {
    recomp::set(rdram, course_surface_vertices, vertices);
    recomp::set(rdram, course_surface_triangles, triangles);
    recomp::set(rdram, course_surfaces, surfaces);
}

} // namespace

const SurfaceCounts& drimzel::courses::surface_counts() { return counts; }

// Mended: the game takes the asset's counts as they stand and follows every
// index it reads; here the counts are checked against the slot-27 block
// (the size of its heap record) and kept, so that no query reads past the
// block. An empty slot or a block too short for its counts gives a course
// without surfaces.
GAME_FUNC_ALTERED(0x8007D190, initRaceCourseSurfaceData) {
    counts = {};
    hint_noted = false;
    // An empty slot is reported once (assets::slot_base), however many
    // races start without the asset.
    const GameAddr b = drimzel::assets::slot_base(rdram, ctx, surface_asset_slot);
    const int16_t handle = recomp::mem_h(rdram, drimzel::assets::slot_address(surface_asset_slot));
    if (b == 0) {
        set_sections(rdram, 0, 0, 0);
        return;
    }
    const uint32_t bytes =
        recomp::get(rdram, drimzel::heap::record_address((uint32_t)handle), drimzel::heap::block::bytes);
    auto count_at = [&](uint32_t offset) -> uint32_t {
        return offset + 2 <= bytes ? recomp::mem_hu(rdram, b + offset) : 0;
    };
    const uint32_t nv = count_at(0);
    const uint32_t nt = count_at(triangle_count_offset(nv));
    const uint32_t surfaces_at = surfaces_offset(nv, nt);
    set_sections(rdram, b + vertices_offset, b + triangle_count_offset(nv) + 2, b + surfaces_at);
    if (surfaces_at > bytes) {
        drimzel::log::warning(drimzel::log::game,
                              "[WARN] initRaceCourseSurfaceData: the surface block of 0x%X bytes is too short for "
                              "%u vertices and %u triangles; the course has no surfaces",
                              bytes, nv, nt);
        return;
    }
    counts = {nv, nt, (bytes - surfaces_at) / cs::size};
    const BadIndices bad = count_bad_indices(SurfaceView(rdram));
    if (bad.links != 0 || bad.surfaces != 0 || bad.triangles != 0) {
        drimzel::log::warning(drimzel::log::game,
                              "[WARN] initRaceCourseSurfaceData: %u links, %u surfaces and %u triangle entries name "
                              "an index past the asset's counts (%u vertices, %u triangles, %u surfaces); they count "
                              "as none",
                              bad.links, bad.surfaces, bad.triangles, nv, nt, counts.surfaces);
    }
}

// Mended: the game walks without a step limit and follows any link; here
// the walk starts at surface 0 for an absent hint, takes a link to an absent
// surface as none, and stops after as many moves as the course has surfaces
// (a longer walk is a cycle of the links) on the surface reached.
GAME_FUNC_ALTERED(0x8007D200, findRaceCourseSurfaceFromHint) {
    auto [hint, x, z] = recomp::args<int16_t, int32_t, int32_t>(rdram, ctx);
    const SurfaceView view(rdram);
    int32_t current = walk_start(view, hint);
    if (!view.present(current)) {
        recomp::ret(ctx, current);
        return;
    }
    for (uint32_t moves = 0; moves < view.surface_count(); moves++) {
        const GameAddr s = view.surface(current);
        int32_t next = -1;
        for (const OutlineTest& t : outline) {
            if (side(view.corner(s, t.from), view.corner(s, t.to), x, z) >= 0) continue;
            next = view.neighbour(s, t.neighbour);
            if (next >= 0) break;
        }
        if (next < 0) break;
        current = (int16_t)next;
    }
    recomp::ret(ctx, current);
}

GAME_FUNC_ALTERED(0x8007D548, findRaceCourseSurfaceAtPoint) {
    auto [x, z] = recomp::args<int32_t, int32_t>(rdram, ctx);
    const SurfaceView view(rdram);
    const int32_t last = recomp::get(rdram, current_course_info(rdram), race_course_info::last_surface_index);
    for (int32_t i = 0; i <= last && view.in_range(i); i++) {
        if (view.present(i) && inside(view, view.surface(i), x, z)) {
            recomp::ret(ctx, i);
            return;
        }
    }
    recomp::ret(ctx, 0);
}

GAME_FUNC_ALTERED(0x80081508, getRaceCourseSurfaceSpawnTransform) {
    auto [surface, out_x, out_y, out_z, out_heading] =
        recomp::args<int16_t, GameAddr, GameAddr, GameAddr, GameAddr>(rdram, ctx);
    const SurfaceView view(rdram);
    int32_t x = 0, y = 0, z = 0;
    int16_t heading = 0;
    if (view.in_range(surface)) {
        const GameAddr s = view.surface(surface);
        heading = (int16_t)(0 - view.get(s, cs::course_angle));
        const int32_t v = view.get(s, cs::reference_vertex);
        if (view.has_vertex(v)) {
            const GameAddr a = view.vertex(v);
            x = course_position(view.get(a, vtx::x));
            y = course_position(view.get(a, vtx::y));
            z = course_position(view.get(a, vtx::z));
        }
    }
    recomp::store_w(rdram, out_x, (uint32_t)x);
    recomp::store_w(rdram, out_y, (uint32_t)y);
    recomp::store_w(rdram, out_z, (uint32_t)z);
    recomp::store_h(rdram, out_heading, (uint16_t)heading);
}

GAME_FUNC_ALTERED(0x80081E1C, getRaceCourseNextSurface) {
    auto [surface] = recomp::args<int16_t>(rdram, ctx);
    const SurfaceView view(rdram);
    recomp::ret(ctx, view.in_range(surface) ? view.neighbour(view.surface(surface), cs::neighbour23) : -1);
}

GAME_FUNC_ALTERED(0x80080CC4, getRaceCourseSurfaceHeight) {
    auto [surface, x, z] = recomp::args<int16_t, int32_t, int32_t>(rdram, ctx);
    const SurfaceView view(rdram);
    const GameAddr t = choose_triangle(view, surface, x, z);
    recomp::ret(ctx, t == 0 ? no_ground_height : triangle_height(view, t, x, z));
}

GAME_FUNC_ALTERED(0x80081124, getRaceCourseSurfaceType) {
    auto [surface, x, z] = recomp::args<int16_t, int32_t, int32_t>(rdram, ctx);
    const SurfaceView view(rdram);
    const GameAddr t = choose_triangle(view, surface, x, z);
    recomp::ret(ctx, t == 0 ? 0 : (int32_t)view.get(t, tri::terrain_type));
}
