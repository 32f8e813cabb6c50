// Course surface assets for tests and benchmarks: a builder of the
// big-endian CourseSurfaceData asset (vertices, triangles, surfaces with
// their links, triangle runs and cornerFlags), its planting in a heap block
// of asset slot 27 with the course's RaceCourseInfo, and generated grid
// courses over a height field with side walls, with independent answers in
// double precision (point in polygon, the triangle's plane, wall lines).
// Needs only the game library, so the benchmarks use it too.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "game/courses/course_surface.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/session.hpp"
#include "recomp/gamecode.hpp"

namespace coursefix {

using recomp::GameAddr;
namespace courses = drimzel::courses;

struct Vertex {
    int16_t x, y, z; // asset units
};
struct Triangle {
    uint16_t a, b, c;
    int8_t terrain = 0;
    uint8_t skip_ab = 0;
};
// Links in the record's order: neighbour01, neighbour23, neighbour13,
// neighbour02; -1, -2, -3 are boundaries.
struct Surface {
    std::array<int16_t, 4> links{-1, -1, -1, -1};
    std::array<int16_t, 4> corners{}; // vertex0..vertex3
    int16_t reference = 0, angle = 0;
    uint16_t first = 0, end = 0, corner_flags = 0;
};

struct CourseAsset {
    std::vector<Vertex> vertices;
    std::vector<Triangle> triangles;
    std::vector<Surface> surfaces;

    // The asset as the ROM holds it: big-endian, the sections without padding.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        auto u16 = [&](uint32_t v) {
            out.push_back((uint8_t)(v >> 8));
            out.push_back((uint8_t)v);
        };
        auto s16 = [&](int32_t v) { u16((uint16_t)v); };
        u16((uint32_t)vertices.size());
        for (const Vertex& v : vertices) s16(v.x), s16(v.y), s16(v.z);
        u16((uint32_t)triangles.size());
        for (const Triangle& t : triangles) {
            u16(t.a), u16(t.b), u16(t.c);
            out.push_back((uint8_t)t.terrain);
            out.push_back(t.skip_ab);
        }
        u16(0); // the word before the surfaces, read by nothing
        for (const Surface& s : surfaces) {
            for (int16_t l : s.links) s16(l);
            for (int16_t c : s.corners) s16(c);
            s16(s.reference), s16(s.angle), u16(s.first), u16(s.end), u16(0), u16(s.corner_flags);
        }
        return out;
    }
};

// The fields of RaceCourseInfo the surface code reads. By default no surface
// is the fixed-point surface and the reversed range is empty.
struct CourseInfo {
    int16_t fixed_point_surface = -1;
    int32_t fixed_target_x = 0, fixed_target_z = 0;
    int16_t reversed_first = -1, reversed_last = -2;
    int16_t last_surface_index = 0x7FFF;
    int32_t fixed_progress_x = 0, fixed_progress_z = 0;
};

inline void plant_course_info(uint8_t* rdram, int16_t course, const CourseInfo& c) {
    using info = courses::race_course_info;
    const GameAddr a = courses::course_race_info_address((uint32_t)course);
    recomp::set(rdram, drimzel::race::course_id, course);
    recomp::set(rdram, a, info::fixed_point_surface, c.fixed_point_surface);
    recomp::set(rdram, a, info::fixed_target_x, c.fixed_target_x);
    recomp::set(rdram, a, info::fixed_target_z, c.fixed_target_z);
    recomp::set(rdram, a, info::reversed_look_ahead_first, c.reversed_first);
    recomp::set(rdram, a, info::reversed_look_ahead_last, c.reversed_last);
    recomp::set(rdram, a, info::last_surface_index, c.last_surface_index);
    recomp::set(rdram, a, info::fixed_progress_x, c.fixed_progress_x);
    recomp::set(rdram, a, info::fixed_progress_z, c.fixed_progress_z);
}

// Places bytes in a new heap block of asset slot 27 (of at least
// block_bytes) and runs the set-up; the heap must be initialised. Returns
// the block's base.
inline GameAddr plant_bytes(uint8_t* rdram, recomp_context* ctx, const std::vector<uint8_t>& bytes,
                            uint32_t block_bytes = 0) {
    const uint32_t size = std::max<uint32_t>((uint32_t)bytes.size(), block_bytes);
    const int32_t handle = recomp::call(rdram, ctx, allocRelocatableHeapBlock, size);
    recomp::store_h(rdram, drimzel::assets::slot_address(courses::surface_asset_slot), (uint16_t)handle);
    const GameAddr base = (GameAddr)recomp::call(rdram, ctx, getRelocatableHeapBlockBase, handle);
    recomp::copy_to_game(rdram, base, bytes.data(), bytes.size());
    recomp::call(rdram, ctx, initRaceCourseSurfaceData);
    return base;
}
inline GameAddr plant(uint8_t* rdram, recomp_context* ctx, const CourseAsset& asset, const CourseInfo& info = {},
                      int16_t course = 0) {
    plant_course_info(rdram, course, info);
    return plant_bytes(rdram, ctx, asset.bytes());
}

// One unit of a course position: 16.16.
constexpr double unit = 65536.0;
constexpr double asset_unit = 131072.0; // a vertex coordinate's step in course positions

// A course of columns × rows parallelogram cells over a height field. Row r
// runs from the start edge at z0 towards -z (the course's direction of
// travel: angle 0 projects along +z); each row edge moves x by `shear`.
// Surface r × columns + c; the side walls and the start and end edges are
// boundaries of the kinds given.
struct GridLayout {
    int16_t x0 = -1000, z0 = 1000, cell_width = 100, cell_length = 100;
    uint32_t columns = 4, rows = 4;
    int16_t shear = 0;
    int16_t wall = -1, ends = -1;
    int16_t angle = 0;
    int8_t terrain = 0;
    uint16_t corner_flags = 0;
    std::function<int16_t(uint32_t column_edge, uint32_t row_edge)> height = nullptr;
};

class GridCourse {
public:
    explicit GridCourse(const GridLayout& layout) : layout_(layout) {
        const uint32_t across = layout.columns + 1;
        for (uint32_t r = 0; r <= layout.rows; r++) {
            for (uint32_t c = 0; c < across; c++) {
                asset_.vertices.push_back(
                    {(int16_t)(layout.x0 + layout.cell_width * (int32_t)c + layout.shear * (int32_t)r),
                     layout.height ? layout.height(c, r) : (int16_t)0,
                     (int16_t)(layout.z0 - layout.cell_length * (int32_t)r)});
            }
        }
        auto vid = [&](uint32_t r, uint32_t c) { return (int16_t)(r * across + c); };
        for (uint32_t r = 0; r < layout.rows; r++) {
            for (uint32_t c = 0; c < layout.columns; c++) {
                Surface s;
                // vertex0 and vertex1 on the start side, vertex2 and vertex3
                // on the side of travel; vertex1 and vertex3 on +x.
                s.corners = {vid(r, c), vid(r, c + 1), vid(r + 1, c), vid(r + 1, c + 1)};
                const int16_t self = (int16_t)(r * layout.columns + c);
                s.links[0] = r == 0 ? layout.ends : (int16_t)(self - layout.columns);
                s.links[1] = r + 1 == layout.rows ? layout.ends : (int16_t)(self + layout.columns);
                s.links[2] = c + 1 == layout.columns ? layout.wall : (int16_t)(self + 1);
                s.links[3] = c == 0 ? layout.wall : (int16_t)(self - 1);
                s.reference = s.corners[0];
                s.angle = layout.angle;
                s.corner_flags = layout.corner_flags;
                s.first = (uint16_t)asset_.triangles.size();
                // Split along vertex1-vertex2, each triangle testing the
                // diagonal as its B-C edge.
                const auto [v0, v1, v2, v3] = s.corners;
                asset_.triangles.push_back({(uint16_t)v0, (uint16_t)v2, (uint16_t)v1, layout.terrain});
                asset_.triangles.push_back({(uint16_t)v3, (uint16_t)v1, (uint16_t)v2, layout.terrain});
                s.end = (uint16_t)asset_.triangles.size();
                asset_.surfaces.push_back(s);
            }
        }
    }

    const CourseAsset& asset() const { return asset_; }
    CourseAsset& asset() { return asset_; }
    const GridLayout& layout() const { return layout_; }
    uint32_t surface_count() const { return (uint32_t)asset_.surfaces.size(); }

    struct Point {
        double x, y, z; // course positions
    };
    Point position(int16_t vertex) const {
        const Vertex& v = asset_.vertices[(uint32_t)vertex];
        return {v.x * asset_unit, v.y * asset_unit, v.z * asset_unit};
    }
    std::array<Point, 4> corners(uint32_t surface) const {
        const auto& c = asset_.surfaces[surface].corners;
        return {position(c[0]), position(c[1]), position(c[2]), position(c[3])};
    }

    // The surface whose outline holds (x, z) by a crossing count of a ray
    // towards +x, or -1.
    int32_t surface_at(double x, double z) const {
        for (uint32_t s = 0; s < surface_count(); s++) {
            const auto k = corners(s);
            const Point outline[4] = {k[0], k[1], k[3], k[2]};
            bool in = false;
            for (int i = 0, j = 3; i < 4; j = i++) {
                const Point a = outline[i], b = outline[j];
                if ((a.z > z) != (b.z > z) && x < a.x + (z - a.z) * (b.x - a.x) / (b.z - a.z)) in = !in;
            }
            if (in) return (int32_t)s;
        }
        return -1;
    }

    // The height of the plane of the triangle under (x, z), from the three
    // corners in double precision; nullopt off the course.
    std::optional<double> plane_height(double x, double z) const {
        const int32_t s = surface_at(x, z);
        if (s < 0) return std::nullopt;
        const auto k = corners((uint32_t)s);
        // Which side of the diagonal vertex2 -> vertex1: the triangles as the
        // grid splits the cell.
        const double cross = (k[1].x - k[2].x) * (z - k[2].z) - (k[1].z - k[2].z) * (x - k[2].x);
        const std::array<Point, 3> t = cross >= 0 ? std::array{k[0], k[2], k[1]} : std::array{k[3], k[1], k[2]};
        const Point a = t[0], b = t[1], c = t[2];
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        const Point o = a;
        return o.y - (nx * (x - o.x) + nz * (z - o.z)) / ny;
    }

    // The side walls of a row as lines: a point on the line and its unit
    // direction; `inward` the unit normal pointing into the course.
    struct Line {
        double px, pz, dx, dz, inward_x, inward_z;
        double distance_inside(double x, double z) const { return (x - px) * inward_x + (z - pz) * inward_z; }
    };
    Line left_wall(uint32_t row) const {
        return wall_line(corners(row * layout_.columns)[0], corners(row * layout_.columns)[2], 1);
    }
    Line right_wall(uint32_t row) const {
        const auto k = corners(row * layout_.columns + layout_.columns - 1);
        return wall_line(k[1], k[3], -1);
    }

private:
    static Line wall_line(Point a, Point b, double side) {
        const double len = std::hypot(b.x - a.x, b.z - a.z);
        const double dx = (b.x - a.x) / len, dz = (b.z - a.z) / len;
        // For a left wall (side +1) the course lies towards +x.
        double ix = -dz, iz = dx;
        if (ix * side < 0) ix = -ix, iz = -iz;
        return {a.x, a.z, dx, dz, ix, iz};
    }

    GridLayout layout_;
    CourseAsset asset_;
};

// The benchmarks' course: 8 lanes of 250 rows over a rolling height field.
inline GridLayout rolling_course() {
    return {.x0 = -400,
            .z0 = 16000,
            .cell_width = 100,
            .cell_length = 120,
            .columns = 8,
            .rows = 250,
            .shear = 3,
            .height = [](uint32_t c, uint32_t r) { return (int16_t)((c * 131 + r * 71) % 400 - 200); }};
}

} // namespace coursefix
