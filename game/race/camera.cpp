// The race cameras: the mode switch through the game data's mode table, the
// reset of all four records, the per-frame dispatch to each camera's update
// function, and the empty update functions of modes whose camera stands.
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "recomp/gamecode.hpp"

using recomp::GameAddr;
using rc = drimzel::race::race_camera;
namespace race = drimzel::race;

namespace {

void set_mode(uint8_t* rdram, uint16_t camera, uint16_t mode) {
    GameAddr cam = race::camera_address(camera);
    recomp::set(rdram, cam, rc::mode, mode);
    recomp::set(rdram, cam, rc::update_function, recomp::mem_wu(rdram, race::camera_mode_table + 4u * mode));
}

void run_camera(uint8_t* rdram, recomp_context* ctx, uint32_t camera) {
    GameAddr cam = race::camera_address(camera);
    recomp::set(rdram, race::current_race_camera, cam);
    recomp::call_address(rdram, ctx, recomp::get(rdram, cam, rc::update_function));
}

} // namespace

GAME_FUNC(0x8006D520, setRaceCameraMode) {
    auto [camera, mode] = recomp::args<uint16_t, uint16_t>(rdram, ctx);
    if (recomp::get(rdram, race::camera_lock) != 0) return;
    set_mode(rdram, camera, mode);
}

HOST_FUNC(setRaceCameraModeForced) {
    auto [camera, mode] = recomp::args<uint16_t, uint16_t>(rdram, ctx);
    set_mode(rdram, camera, mode);
}

HOST_FUNC(resetRaceCameras) {
    recomp::call(rdram, ctx, setRaceCameraMode, 0, 0);
    GameAddr first = race::camera_address(0);
    recomp::set(rdram, first, rc::active, rc::inactive);
    for (auto angle : {rc::pitch, rc::yaw, rc::roll}) recomp::set(rdram, first, angle, 0);
    for (uint32_t k = 0; k < rc::eye.count; k++) recomp::set(rdram, first, rc::eye[k], 0);
    recomp::set(rdram, first, rc::orbit_distance, 0);
    recomp::set(rdram, first, rc::eye_raise, 0);
    for (uint32_t n = 1; n < race::viewport_count; n++) {
        GameAddr cam = race::camera_address(n);
        for (uint32_t off = 0; off < rc::size; off += 4)
            recomp::store_w(rdram, cam + off, recomp::mem_wu(rdram, first + off));
    }
    for (uint32_t n = 0; n < race::viewport_count; n++)
        recomp::set(rdram, race::camera_address(n), rc::camera_index, (uint16_t)n);
}

// The racer count is read again before every comparison: a camera's update
// may change it.
HOST_FUNC(updateRaceCameras) {
    for (int32_t i = 0; i < (int8_t)recomp::get(rdram, race::racer_count); i++) run_camera(rdram, ctx, (uint32_t)i);
}

HOST_FUNC(updateRaceCamera) {
    auto [camera] = recomp::args<uint32_t>(rdram, ctx);
    run_camera(rdram, ctx, camera);
}

// The mode table's entries for cameras that do not move: each keeps the view
// outputs the record already holds.
HOST_FUNC(noopRaceCameraUpdate) {
    (void)rdram;
    (void)ctx;
}

HOST_FUNC(unusedRaceCameraNoop1) {
    (void)rdram;
    (void)ctx;
}

HOST_FUNC(noopRaceCameraDebugUpdate) {
    (void)rdram;
    (void)ctx;
}

HOST_FUNC(unusedRaceCameraNoop2) {
    (void)rdram;
    (void)ctx;
}

HOST_FUNC(noopRaceCameraReplayUpdate) {
    (void)rdram;
    (void)ctx;
}

HOST_FUNC(unusedRaceCameraNoop3) {
    (void)rdram;
    (void)ctx;
}
