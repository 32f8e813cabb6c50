// The scripted race cameras: the course-start drift to the course's vantage
// point, the camera that turns on the spot, the replay view from a stored
// position, the two orbits around a fixed point (static follow, menu
// preview) and the intro pan that flies in toward racer 0.
#include <algorithm>

#include "game/courses/course_surface.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/race/camera_modes.hpp"
#include "recomp/gamecode.hpp"

using recomp::GameAddr;
using rc = drimzel::race::race_camera;
using rp = drimzel::racers::race_player;
namespace race = drimzel::race;
namespace courses = drimzel::courses;
namespace steps = drimzel::race::camera_steps;

namespace {

// The raise moves by at most course_start_lift_step per update, so a climb from 0 to 0x640000
// takes 100 updates that are not frozen.
constexpr int32_t course_start_lift = 0x640000;
constexpr int32_t course_start_lift_step = 0x10000;
constexpr int32_t course_start_eye_step = 0xC000;
constexpr int32_t intro_behind = 0x1A00000;
constexpr int32_t intro_look_above = 0xF0000;
// The counter climbs from 0 to 0x400 in steps of 0x10, which takes 64 updates, and then stays
// there.
constexpr int16_t intro_counter_end = 0x400;
constexpr int16_t intro_counter_step = 0x10;
constexpr int32_t intro_height = 0xC00000;
// The speed is raised before it is used, so the first move is 0x18000 and the 14th reaches the
// limit of 0x80000.
constexpr int32_t intro_speed_start = 0x10000;
constexpr int32_t intro_speed_step = 0x8000;
constexpr int32_t intro_speed_end = 0x80000;
constexpr int32_t intro_clearance = 0xE0000;

// An orbit around a fixed point of the world: its centre, distance and pitch.
struct Orbit {
    int32_t centre[3];
    int32_t distance;
    int16_t pitch;
};
constexpr Orbit static_follow{{0, 0x310000, 0x900000}, 0x670000, 0};
constexpr Orbit menu_preview{{0, 0x490000, 0x900000}, 0x500000, 0x70};

// Installs the update for later frames and runs it once at once, so the view is already built when
// the init returns. The update takes no camera argument and looks up the current camera itself, so
// every field it reads must be stored before this call.
void enter(uint8_t* rdram, recomp_context* ctx, GameAddr cam, uint32_t update, recomp_func_t run) {
    steps::install(rdram, cam, update);
    recomp::call(rdram, ctx, run);
}

void enter_orbit(uint8_t* rdram, recomp_context* ctx, const Orbit& o, uint32_t update, recomp_func_t run) {
    GameAddr cam = steps::current(rdram);
    recomp::set(rdram, cam, rc::pitch, o.pitch);
    recomp::set(rdram, cam, rc::yaw, 0);
    recomp::set(rdram, cam, rc::roll, 0);
    // In the orbit modes the eye fields receive the centre of the orbit, with the distance and
    // angles kept beside it.
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, cam, rc::eye[k], o.centre[k]);
    recomp::set(rdram, cam, rc::orbit_distance, o.distance);
    enter(rdram, ctx, cam, update, run);
}

// Smoothed look-at unless frozen, then the look-at view.
void turn_to_racer(uint8_t* rdram, recomp_context* ctx) {
    GameAddr cam = steps::current(rdram);
    // A freeze stops only the smoothing; the view below is still rebuilt every time.
    if (!steps::frozen(rdram)) steps::smooth_look_at(rdram, cam, steps::followed_racer(rdram, cam));
    recomp::call(rdram, ctx, updateRaceCameraLookAtTransform);
}

} // namespace

HOST_FUNC(initRaceCameraCourseStart) {
    // No eye or raise is set here, so the drift starts from whatever the previous mode left in the
    // camera.
    enter(rdram, ctx, steps::current(rdram), race::vram::updateRaceCameraCourseStart, updateRaceCameraCourseStart);
}

HOST_FUNC(updateRaceCameraCourseStart) {
    GameAddr cam = steps::current(rdram);
    if (!steps::frozen(rdram)) {
        steps::smooth_look_at(rdram, cam, steps::followed_racer(rdram, cam));
        int32_t raise = recomp::get(rdram, cam, rc::eye_raise);
        // Clamping the remaining gap makes the last step land exactly on the target: from 0x638000
        // the gap is 0x8000, less than a full step, and the raise ends at 0x640000 without
        // swinging past it.
        recomp::set(rdram, cam, rc::eye_raise,
                    raise + std::clamp(course_start_lift - raise, -course_start_lift_step, course_start_lift_step));
        GameAddr row = courses::current_course_info(rdram);
        for (uint32_t k = 0; k < 3; k++) {
            int32_t e = recomp::get(rdram, cam, rc::eye[k]);
            int32_t gap = recomp::get(rdram, row, courses::race_course_info::start_vantage[k]) - e;
            // Each axis closes its own gap, so the path need not be straight. A gap of 0x20000
            // takes three updates, 0xC000 twice and then 0x8000, while an axis with a smaller gap
            // arrives earlier.
            recomp::set(rdram, cam, rc::eye[k], e + std::clamp(gap, -course_start_eye_step, course_start_eye_step));
        }
    }
    recomp::call(rdram, ctx, updateRaceCameraLookAtTransform);
}

HOST_FUNC(initRaceCameraFixedPositionFollow) {
    // The eye is left untouched, so the camera turns at the spot where the previous mode stood.
    enter(rdram, ctx, steps::current(rdram), race::vram::updateRaceCameraFixedPositionFollow,
          updateRaceCameraFixedPositionFollow);
}

HOST_FUNC(updateRaceCameraFixedPositionFollow) { turn_to_racer(rdram, ctx); }

HOST_FUNC(initRaceCameraReplayPosition) {
    GameAddr cam = steps::current(rdram);
    for (uint32_t k = 0; k < 3; k++) {
        // The stored eye is read only here, so it has to be filled in before the mode is entered,
        // as loadNextRaceReplayCourseGridEntry does. The update changes the look-at point alone.
        int32_t p = recomp::get(rdram, race::replay_camera_eye[k]);
        recomp::set(rdram, cam, rc::eye[k], p);
        recomp::set(rdram, cam, rc::listener_position[k], p);
    }
    recomp::set(rdram, cam, rc::orbit_distance, 0);
    // Clears what an earlier mode may have left, such as the raise built up by the course start.
    recomp::set(rdram, cam, rc::eye_raise, 0);
    enter(rdram, ctx, cam, race::vram::updateRaceCameraReplayPosition, updateRaceCameraReplayPosition);
}

// Aims at the racer exactly, frozen or not.
HOST_FUNC(updateRaceCameraReplayPosition) {
    GameAddr cam = steps::current(rdram);
    GameAddr racer = steps::followed_racer(rdram, cam);
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, cam, rc::look_at[k], recomp::get(rdram, racer, rp::projected_position[k]));
    recomp::call(rdram, ctx, updateRaceCameraLookAtTransform);
}

HOST_FUNC(initRaceCameraStaticFollow) {
    enter_orbit(rdram, ctx, static_follow, race::vram::updateRaceCameraStaticFollow, updateRaceCameraStaticFollow);
}

HOST_FUNC(updateRaceCameraStaticFollow) { recomp::call(rdram, ctx, updateRaceCameraTransformFromAngles); }

HOST_FUNC(initRaceCameraMenuPreview) {
    enter_orbit(rdram, ctx, menu_preview, race::vram::updateRaceCameraMenuPreview, updateRaceCameraMenuPreview);
}

HOST_FUNC(updateRaceCameraMenuPreview) { recomp::call(rdram, ctx, updateRaceCameraTransformFromAngles); }

// Always racer 0, whatever the camera's index.
HOST_FUNC(initRaceCameraIntroPan) {
    GameAddr cam = steps::current(rdram);
    GameAddr racer = drimzel::racers::racer_address(0);
    recomp::set(rdram, cam, rc::eye[0], 0);
    // Only a starting value: the update run by enter replaces it with a height above the ground.
    recomp::set(rdram, cam, rc::eye[1], 0);
    recomp::set(rdram, cam, rc::eye[2], recomp::get(rdram, racer, rp::position[2]) - intro_behind);
    // The look-at point is taken once, and the pan's update never refreshes it, so the camera
    // keeps aiming at where the racer was on entry.
    recomp::set(rdram, cam, rc::look_at[0], recomp::get(rdram, racer, rp::position[0]));
    recomp::set(rdram, cam, rc::look_at[1], recomp::get(rdram, racer, rp::position[1]) + intro_look_above);
    recomp::set(rdram, cam, rc::look_at[2], recomp::get(rdram, racer, rp::position[2]));
    recomp::set(rdram, cam, rc::frame_counter, 0);
    recomp::set(rdram, cam, rc::orbit_distance, 0);
    recomp::set(rdram, cam, rc::eye_raise, 0);
    recomp::set(rdram, cam, rc::pan_speed, intro_speed_start);
    enter(rdram, ctx, cam, race::vram::updateRaceCameraIntroPan, updateRaceCameraIntroPan);
}

HOST_FUNC(updateRaceCameraIntroPan) {
    GameAddr cam = steps::current(rdram);
    int16_t counter = recomp::get(rdram, cam, rc::frame_counter);
    if (counter < intro_counter_end) counter = (int16_t)(counter + intro_counter_step);
    recomp::set(rdram, cam, rc::frame_counter, counter);
    // 3 * 1024 * 4096 equals intro_height, so the extra height is the full 0xC00000 for a sine of
    // 0 and vanishes for a sine of 4096.
    int32_t height = intro_height - 3 * 1024 * recomp::call(rdram, ctx, fixedSine, (int32_t)counter);
    recomp::set(rdram, cam, rc::pan_height, height);
    int32_t speed = recomp::get(rdram, cam, rc::pan_speed);
    if (speed < intro_speed_end) speed += intro_speed_step;
    recomp::set(rdram, cam, rc::pan_speed, speed);
    int32_t x = recomp::get(rdram, cam, rc::eye[0]);
    // The move has no end of its own: z goes on growing by 0x80000 per update at full speed. The
    // 0x1A00000 to the racer's starting z is covered in the 58th update.
    int32_t z = recomp::get(rdram, cam, rc::eye[2]) + speed;
    recomp::set(rdram, cam, rc::eye[2], z);
    // Looked up after z has advanced, so the ground height belongs to the eye's new place. The
    // hint is 0 every time, so no surface index has to be kept between updates.
    int32_t surface = recomp::call(rdram, ctx, findRaceCourseSurfaceFromHint, (int16_t)0, x, z);
    int32_t g = recomp::call(rdram, ctx, getRaceCourseSurfaceHeight, (int16_t)surface, x, z);
    recomp::set(rdram, cam, rc::eye[1], height + intro_clearance + g);
    recomp::call(rdram, ctx, updateRaceCameraLookAtTransform);
}
