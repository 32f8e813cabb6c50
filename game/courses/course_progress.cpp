// Course progress: the projection of a position on the course line of its
// surface, the point of a lane on that line, and the steering target of the
// computer racers, 192.0 further along the course on the racer's lane.
#include "game/courses/course_surface.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/racers/rankings.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::courses;
using recomp::add32;
using recomp::GameAddr;
using recomp::sub32;
using cs = course_surface;
using info = race_course_info;

namespace {

constexpr int32_t look_ahead = 0xC00000; // 192.0; against the course axis where the racers travel
// Course 3 looks ahead along the axis on two surfaces besides its range.
constexpr int16_t reversed_course = 3;
constexpr int16_t reversed_surfaces[2] = {285, 286};

// The course frame of a surface: its Q12 sine and cosine (stored in the
// scratch words and read back from there) and its origin.
// Mended: the game reads the record and the reference vertex of any index;
// here a surface past the count has angle 0 and a reference vertex past the
// count gives the origin (0, 0).
struct Frame {
    int32_t s, c;
    CoursePoint origin;
};
Frame course_frame(uint8_t* rdram, recomp_context* ctx, int32_t surface) {
    const SurfaceView view(rdram);
    int16_t angle = 0;
    CoursePoint origin{0, 0};
    if (view.in_range(surface)) {
        const GameAddr s = view.surface(surface);
        angle = view.get(s, cs::course_angle);
        const int32_t v = view.get(s, cs::reference_vertex);
        if (view.has_vertex(v)) origin = view.point(v);
    }
    recomp::set(rdram, surface_scratch::sine, recomp::call(rdram, ctx, fixedSine, (int32_t)angle));
    recomp::set(rdram, surface_scratch::cosine, recomp::call(rdram, ctx, fixedCosine, (int32_t)angle));
    return {recomp::get(rdram, surface_scratch::sine), recomp::get(rdram, surface_scratch::cosine), origin};
}

// Signed distance of (x, z) from the origin along the course axis (-s, c).
int32_t project(const Frame& f, int32_t x, int32_t z) {
    return div4096((int64_t)sub32(0, f.s) * sub32(x, f.origin.x) + (int64_t)f.c * sub32(z, f.origin.z));
}

int32_t look_ahead_distance(uint8_t* rdram, int16_t surface) {
    const GameAddr course = current_course_info(rdram);
    if (recomp::get(rdram, course, info::reversed_look_ahead_first) <= surface &&
        surface <= recomp::get(rdram, course, info::reversed_look_ahead_last))
        return look_ahead;
    if (recomp::get(rdram, drimzel::race::course_id) == reversed_course &&
        (surface == reversed_surfaces[0] || surface == reversed_surfaces[1]))
        return look_ahead;
    return -look_ahead;
}

void write_point(uint8_t* rdram, GameAddr out_x, GameAddr out_z, int32_t x, int32_t z) {
    recomp::store_w(rdram, out_x, (uint32_t)x);
    recomp::store_w(rdram, out_z, (uint32_t)z);
}

// On the course's fixed-point surface the point is the course's fixed one,
// with no course frame computed.
bool write_fixed_point(uint8_t* rdram, int16_t surface, GameAddr out_x, GameAddr out_z, recomp::Field<int32_t> x,
                       recomp::Field<int32_t> z) {
    const GameAddr course = current_course_info(rdram);
    if (surface != recomp::get(rdram, course, info::fixed_point_surface)) return false;
    write_point(rdram, out_x, out_z, recomp::get(rdram, course, x), recomp::get(rdram, course, z));
    return true;
}

} // namespace

GAME_FUNC_ALTERED(0x800813F8, projectRaceCourseSurfaceProgress) {
    auto [surface, x, z] = recomp::args<int16_t, int32_t, int32_t>(rdram, ctx);
    recomp::ret(ctx, project(course_frame(rdram, ctx, surface), x, z));
}

GAME_FUNC_ALTERED(0x800815D4, getRaceCourseTargetPositionAhead) {
    auto [surface, x, z, out_x, out_z, lane, racer_index] =
        recomp::args<int16_t, int32_t, int32_t, GameAddr, GameAddr, int32_t, int32_t>(rdram, ctx);
    if (write_fixed_point(rdram, surface, out_x, out_z, info::fixed_target_x, info::fixed_target_z)) return;
    const Frame f = course_frame(rdram, ctx, surface);
    const int32_t t = add32(project(f, x, z), look_ahead_distance(rdram, surface));
    const int32_t ahead_x = add32(f.origin.x, div4096((int64_t)sub32(0, f.s) * t));
    const int32_t ahead_z = add32(f.origin.z, div4096((int64_t)f.c * t));
    write_point(rdram, out_x, out_z, ahead_x, ahead_z);

    // Rebuilt in the frame of the surface the point lies on, on the racer's
    // smoothed lane.
    const int16_t k = (int16_t)recomp::call(rdram, ctx, findRaceCourseSurfaceFromHint, surface, ahead_x, ahead_z);
    const Frame g = course_frame(rdram, ctx, k);
    const int32_t offset = recomp::call(rdram, ctx, updateRacePlayerSmoothedPathOffset, lane, (int32_t)k, racer_index);
    const int32_t p = project(g, ahead_x, ahead_z);
    write_point(rdram, out_x, out_z, add32(g.origin.x, div4096((int64_t)g.c * offset + (int64_t)sub32(0, g.s) * p)),
                add32(g.origin.z, div4096((int64_t)g.s * offset + (int64_t)g.c * p)));
}

GAME_FUNC_ALTERED(0x80081C44, getRaceCourseProgressPosition) {
    auto [surface, out_x, out_z, lane] = recomp::args<int16_t, GameAddr, GameAddr, int32_t>(rdram, ctx);
    if (write_fixed_point(rdram, surface, out_x, out_z, info::fixed_progress_x, info::fixed_progress_z)) return;
    const Frame f = course_frame(rdram, ctx, surface);
    const int32_t offset = recomp::call(rdram, ctx, getRacePlayerPathOffset, lane, (int32_t)surface);
    write_point(rdram, out_x, out_z, add32(f.origin.x, div4096((int64_t)f.c * offset)),
                add32(f.origin.z, div4096((int64_t)f.s * offset)));
}
