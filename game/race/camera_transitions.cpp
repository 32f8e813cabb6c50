// The camera transitions: the camera travels in a straight line between the
// two points of its mode's row in the game data over the row's number of
// frames, turning between two angle pairs (rotation family) or aiming at a
// racer (position family). The freeze byte does not stop them.
#include <algorithm>

#include "game/race/camera_modes.hpp"
#include "recomp/gamecode.hpp"

using recomp::GameAddr;
using rc = drimzel::race::race_camera;
using rp = drimzel::racers::race_player;
namespace race = drimzel::race;
namespace steps = drimzel::race::camera_steps;

namespace {

// start + (end − start)·t / D, the product in 64 bits, truncating.
int32_t along(int32_t start, int32_t end, int32_t t, int32_t d) { return start + steps::scale(end - start, t, d); }

// The short way from start to end, −0x7FF..0x800 angle units, t/D of it.
int16_t turn(int16_t start, int16_t end, int32_t t, int32_t d) {
    int32_t delta = (end - start) & 0xFFF;
    if (delta > 0x800) delta -= 0x1000;
    return (int16_t)(start + recomp::div_s32(delta * t, d));
}

// The eye at frame t of the row's line; the listener at the eye and the
// counter one frame on.
template <typename Row>
void travel(uint8_t* rdram, GameAddr cam, GameAddr row, int32_t t, int32_t d) {
    for (uint32_t k = 0; k < 3; k++) {
        int32_t e = along(recomp::get(rdram, row, Row::start_eye[k]), recomp::get(rdram, row, Row::end_eye[k]), t, d);
        recomp::set(rdram, cam, rc::eye[k], e);
        recomp::set(rdram, cam, rc::listener_position[k], e);
    }
}

void count_frame(uint8_t* rdram, GameAddr cam) {
    recomp::set(rdram, cam, rc::frame_counter, (int16_t)(recomp::get(rdram, cam, rc::frame_counter) + 1));
}

} // namespace

HOST_FUNC(initRaceCameraRotationTransition) {
    GameAddr cam = steps::current(rdram);
    recomp::set(rdram, cam, rc::roll, 0);
    recomp::set(rdram, cam, rc::orbit_distance, 0);
    recomp::set(rdram, cam, rc::frame_counter, 0);
    steps::install(rdram, cam, race::vram::updateRaceCameraRotationTransition);
    recomp::call(rdram, ctx, updateRaceCameraRotationTransition);
}

HOST_FUNC(updateRaceCameraRotationTransition) {
    using row_t = race::rotation_transition;
    GameAddr cam = steps::current(rdram);
    GameAddr row = row_t::row(recomp::get(rdram, cam, rc::mode));
    int32_t d = recomp::get(rdram, row, row_t::duration);
    int32_t t = std::min<int32_t>(recomp::get(rdram, cam, rc::frame_counter), d);
    travel<row_t>(rdram, cam, row, t, d);
    recomp::set(rdram, cam, rc::pitch,
                turn(recomp::get(rdram, row, row_t::start_pitch), recomp::get(rdram, row, row_t::end_pitch), t, d));
    recomp::set(rdram, cam, rc::yaw,
                turn(recomp::get(rdram, row, row_t::start_yaw), recomp::get(rdram, row, row_t::end_yaw), t, d));
    count_frame(rdram, cam);
    recomp::call(rdram, ctx, updateRaceCameraTransformFromAngles);
}

HOST_FUNC(initRaceCameraPositionTransition) {
    GameAddr cam = steps::current(rdram);
    recomp::set(rdram, cam, rc::orbit_distance, 0);
    recomp::set(rdram, cam, rc::eye_raise, 0);
    recomp::set(rdram, cam, rc::frame_counter, 0);
    steps::install(rdram, cam, race::vram::updateRaceCameraPositionTransition);
    recomp::call(rdram, ctx, updateRaceCameraPositionTransition);
}

HOST_FUNC(updateRaceCameraPositionTransition) {
    using row_t = race::position_transition;
    GameAddr cam = steps::current(rdram);
    GameAddr row = row_t::row(recomp::get(rdram, cam, rc::mode));
    int32_t d = recomp::get(rdram, row, row_t::duration);
    int32_t t = std::min<int32_t>(recomp::get(rdram, cam, rc::frame_counter), d);
    travel<row_t>(rdram, cam, row, t, d);
    GameAddr racer = drimzel::racers::racer_address((uint32_t)recomp::get(rdram, row, row_t::racer));
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, cam, rc::look_at[k], recomp::get(rdram, racer, rp::projected_position[k]));
    count_frame(rdram, cam);
    recomp::call(rdram, ctx, updateRaceCameraLookAtTransform);
}
