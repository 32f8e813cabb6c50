// CourseSurfaceData: the course's collision and progress asset in asset
// slot 27. The ground is a chain of convex quadrilaterals (`CourseSurface`),
// each with links across its four edges, a course line (reference vertex and
// angle) and a run of triangles that carry the ground height and terrain
// type. Course positions are s32 16.16; a vertex coordinate v stands for the
// position v << 17.
//
// Course data is ROM data that mods' patches can change, so no index read
// from the asset is followed past the counts initRaceCourseSurfaceData
// derived from its heap block (`SurfaceView` below).
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

constexpr int32_t surface_asset_slot = 27;

// CourseSurfaceVertex: asset units, the position is the value << 17.
struct course_surface_vertex : recomp::Record<6> {
    static constexpr auto x = field<int16_t>(0x0);
    static constexpr auto y = field<int16_t>(0x2);
    static constexpr auto z = field<int16_t>(0x4);
};

// CourseSurfaceTriangle.
struct course_surface_triangle : recomp::Record<8> {
    static constexpr auto vertex_a = field<uint16_t>(0x0);
    static constexpr auto vertex_b = field<uint16_t>(0x2);
    static constexpr auto vertex_c = field<uint16_t>(0x4);
    static constexpr auto terrain_type = field<int8_t>(0x6);
    static constexpr auto skip_edge_ab = field<uint8_t>(0x7); // non-zero: A-B is not tested
};

// CourseSurface. The outline runs vertex0, vertex1, vertex3, vertex2; the
// edge vertex2-vertex3 leads to the next surface of the course. A negative
// neighbour is a boundary of that kind (-1, -2, -3).
struct course_surface : recomp::Record<28> {
    static constexpr auto neighbour01 = field<int16_t>(0x00);
    static constexpr auto neighbour23 = field<int16_t>(0x02);
    static constexpr auto neighbour13 = field<int16_t>(0x04);
    static constexpr auto neighbour02 = field<int16_t>(0x06);
    static constexpr auto vertex0 = field<int16_t>(0x08);
    static constexpr auto vertex1 = field<int16_t>(0x0A);
    static constexpr auto vertex2 = field<int16_t>(0x0C);
    static constexpr auto vertex3 = field<int16_t>(0x0E);
    static constexpr auto reference_vertex = field<int16_t>(0x10); // origin of the course line
    static constexpr auto course_angle = field<int16_t>(0x12);     // the projection grows along (-sin, cos)
    static constexpr auto first_triangle = field<uint16_t>(0x14);
    static constexpr auto end_triangle = field<uint16_t>(0x16); // one past the last
    static constexpr auto corner_flags = field<uint16_t>(0x1A);

    // Rounded wall corners of cornerFlags.
    static constexpr uint16_t round_vertex0 = 0x1;
    static constexpr uint16_t round_vertex1 = 0x2;
    static constexpr uint16_t round_vertex2 = 0x4;
    static constexpr uint16_t round_vertex3 = 0x8;
};

// The asset's layout in its block: u16 vertex count, the vertices, u16
// triangle count, the triangles, one u16 no operation reads, the surfaces.
constexpr uint32_t vertices_offset = 2;
constexpr uint32_t triangle_count_offset(uint32_t vertices) { return 2 + course_surface_vertex::size * vertices; }
constexpr uint32_t surfaces_offset(uint32_t vertices, uint32_t triangles) {
    return 6 + course_surface_vertex::size * vertices + course_surface_triangle::size * triangles;
}

// Section pointers, written only by initRaceCourseSurfaceData.
constexpr recomp::Global<uint32_t> course_surface_vertices{0x80121B90u};
constexpr recomp::Global<uint32_t> course_surface_triangles{0x80121B94u};
constexpr recomp::Global<uint32_t> course_surfaces{0x80121B98u};

// CourseSurfaceScratch: the last sine and cosine of a course frame, and the
// working words through which the resolvers hand an edge to the edge pushes.
namespace surface_scratch {
constexpr recomp::Global<int32_t> sine{0x80121B9Cu};
constexpr recomp::Global<int32_t> cosine{0x80121BA0u};
constexpr recomp::Global<int32_t> relative_x{0x80121BA8u}; // body x - edge origin x
constexpr recomp::Global<int32_t> relative_z{0x80121BB0u}; // body z - edge origin z; an edge push leaves d here
constexpr recomp::Global<int32_t> edge_x{0x80121BB4u};
constexpr recomp::Global<int32_t> edge_z{0x80121BBCu}; // the push amount p after a push
constexpr recomp::Global<int32_t> working_x{0x80121BC0u};
constexpr recomp::Global<int32_t> working_z{0x80121BC8u};
} // namespace surface_scratch

// The height query's answer where no triangle holds the point.
constexpr int32_t no_ground_height = (int32_t)0xC0000000u;

// The counts initRaceCourseSurfaceData derived from the slot-27 block; all 0
// before the first set-up and for a course without surfaces.
struct SurfaceCounts {
    uint32_t vertices = 0, triangles = 0, surfaces = 0;
};
const SurfaceCounts& surface_counts();

// A signed 64-bit division truncating toward zero, low 32 bits kept.
inline int32_t div64(int64_t n, int64_t d) {
    if (d == 0) return 0;
    if (d == -1) return (int32_t)(uint32_t)(0 - (uint64_t)n);
    return (int32_t)(n / d);
}
inline int32_t div4096(int64_t n) { return div64(n, 4096); }

// The position of an asset coordinate, shifted on 32 bits.
constexpr int32_t course_position(int16_t v) { return (int32_t)((uint32_t)(int32_t)v << 17); }

struct CoursePoint {
    int32_t x, z;
};

// side(A, B, P): exact 64-bit products of 32-bit differences; P is on the
// inner side of A -> B when it is 0 or more.
inline int64_t side(CoursePoint a, CoursePoint b, int32_t x, int32_t z) {
    const int32_t bx = recomp::sub32(b.x, a.x), bz = recomp::sub32(b.z, a.z);
    const int32_t px = recomp::sub32(x, a.x), pz = recomp::sub32(z, a.z);
    return (int64_t)bx * pz - (int64_t)bz * px;
}

// The asset through its section pointers, bounded by its counts. A surface
// is present when its index is below the surface count and its four corners
// and its reference vertex are below the vertex count; any other surface
// counts as absent, and a link to it as no link.
class SurfaceView {
public:
    explicit SurfaceView(uint8_t* rdram)
        : rdram_(rdram), counts_(surface_counts()), vertices_(recomp::get(rdram, course_surface_vertices)),
          triangles_(recomp::get(rdram, course_surface_triangles)), surfaces_(recomp::get(rdram, course_surfaces)) {}

    template <typename F>
    auto get(uint32_t base, F f) const {
        return recomp::get(rdram_, base, f);
    }

    uint32_t surface_count() const { return counts_.surfaces; }
    uint32_t triangle_count() const { return counts_.triangles; }
    bool has_vertex(int32_t v) const { return v >= 0 && (uint32_t)v < counts_.vertices; }
    bool in_range(int32_t s) const { return s >= 0 && (uint32_t)s < counts_.surfaces; }
    uint32_t surface(int32_t s) const { return surfaces_ + course_surface::size * (uint32_t)s; }
    uint32_t vertex(int32_t v) const { return vertices_ + course_surface_vertex::size * (uint32_t)v; }
    uint32_t triangle(uint32_t t) const { return triangles_ + course_surface_triangle::size * t; }

    bool present(int32_t s) const {
        if (!in_range(s)) return false;
        const uint32_t a = surface(s);
        using cs = course_surface;
        return has_vertex(get(a, cs::vertex0)) && has_vertex(get(a, cs::vertex1)) && has_vertex(get(a, cs::vertex2)) &&
               has_vertex(get(a, cs::vertex3)) && has_vertex(get(a, cs::reference_vertex));
    }

    // A neighbour field: a present surface, a boundary kind as stored, or -1
    // for a link to a surface that is absent.
    int32_t neighbour(uint32_t surface_address, recomp::Field<int16_t> f) const {
        const int32_t n = get(surface_address, f);
        return n < 0 || present(n) ? n : -1;
    }

    // The course position (x, z) of a vertex the caller has checked.
    CoursePoint point(int32_t v) const {
        const uint32_t a = vertex(v);
        return {course_position(get(a, course_surface_vertex::x)), course_position(get(a, course_surface_vertex::z))};
    }
    CoursePoint corner(uint32_t surface_address, recomp::Field<int16_t> f) const {
        return point(get(surface_address, f));
    }

private:
    uint8_t* rdram_;
    const SurfaceCounts& counts_;
    uint32_t vertices_, triangles_, surfaces_;
};

} // namespace drimzel::courses

extern "C" {
void initRaceCourseSurfaceData(uint8_t* rdram, recomp_context* ctx);
void findRaceCourseSurfaceFromHint(uint8_t* rdram, recomp_context* ctx);
void findRaceCourseSurfaceAtPoint(uint8_t* rdram, recomp_context* ctx);
void getRaceCourseSurfaceSpawnTransform(uint8_t* rdram, recomp_context* ctx);
void getRaceCourseNextSurface(uint8_t* rdram, recomp_context* ctx);
void getRaceCourseSurfaceHeight(uint8_t* rdram, recomp_context* ctx);
void getRaceCourseSurfaceType(uint8_t* rdram, recomp_context* ctx);
void resolveRaceCourseSurfaceCollision(uint8_t* rdram, recomp_context* ctx);
void resolveRaceCourseSurfaceCollisionWithVelocity(uint8_t* rdram, recomp_context* ctx);
void resolveRaceCourseSurfaceCollisionWithNormal(uint8_t* rdram, recomp_context* ctx);
void pushRaceCourseSurfaceBoundary(uint8_t* rdram, recomp_context* ctx);
void pushRaceCourseSurfaceBoundaryWithVelocity(uint8_t* rdram, recomp_context* ctx);
void projectRaceCourseSurfaceProgress(uint8_t* rdram, recomp_context* ctx);
void getRaceCourseProgressPosition(uint8_t* rdram, recomp_context* ctx);
void getRaceCourseTargetPositionAhead(uint8_t* rdram, recomp_context* ctx);
}
