// The race cameras: the mode switch through the game data's mode table, the
// reset of all four records, the per-frame dispatch to each camera's update
// function, and the empty update functions of modes whose camera stands.
#include <array>
#include <atomic>
#include <optional>

#include "drimzel/log.hpp"
#include "game/menus/mode_select.hpp"
#include "game/menus/pass_award.hpp"
#include "game/race/camera_modes.hpp"
#include "game/race/race_results.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/hit_modes.hpp"
#include "game/racers/rides.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/overlays.hpp"

using recomp::GameAddr;
using rc = drimzel::race::race_camera;
namespace race = drimzel::race;

namespace {

std::atomic<bool> reported_bad_mode{false};

void set_mode(uint8_t* rdram, uint16_t camera, uint16_t mode) {
    // Mended: the game indexes the mode table with any mode, so a mode past
    // 31 stored the word after the table as the camera's function; here the
    // request changes nothing and is reported once.
    if (mode >= race::camera_mode_count) {
        if (!reported_bad_mode.exchange(true))
            drimzel::log::warning(drimzel::log::game,
                                  "[WARN] setRaceCameraMode: camera %u asked for mode %u outside 0..31; the camera "
                                  "keeps its mode (reported once)",
                                  (unsigned)camera, (unsigned)mode);
        return;
    }
    GameAddr cam = race::camera_address(camera);
    recomp::set(rdram, cam, rc::mode, mode);
    recomp::set(rdram, cam, rc::update_function, recomp::mem_wu(rdram, race::camera_mode_table + 4u * mode));
}

// The function word each camera was last reported for, so a camera left
// on an unknown function says so once, not every frame; none at the start,
// so a word of 0 is reported like any other.
std::array<std::optional<uint32_t>, race::viewport_count> reported_unknown_function{};

void run_camera(uint8_t* rdram, recomp_context* ctx, uint32_t camera) {
    GameAddr cam = race::camera_address(camera);
    recomp::set(rdram, race::current_race_camera, cam);
    const uint32_t function = recomp::get(rdram, cam, rc::update_function);
    const recomp_func_t update = recomp::overlays::find_function((int32_t)function);
    // Mended: a word that names no function (a mode table entry no binding
    // knew) ended the program; the camera stands still instead, as in the
    // modes whose function is empty.
    if (update == nullptr) {
        std::optional<uint32_t>& reported = reported_unknown_function[camera % race::viewport_count];
        if (reported != function) {
            reported = function;
            drimzel::log::warning(drimzel::log::game,
                                  "[WARN] updateRaceCameras: camera %u in mode %u has no function at 0x%08X; it "
                                  "stands still",
                                  camera, (unsigned)recomp::get(rdram, cam, rc::mode), function);
        }
        return;
    }
    recomp::call(rdram, ctx, update);
}

// The function each mode runs, for a cartridge whose mode table holds the
// game's own addresses of these functions. A mode is given the function its
// callers' situation asks for; the modes no caller names take the camera
// that suits their place in the table.
constexpr std::array<recomp_func_t, race::camera_mode_count> mode_functions = [] {
    namespace racers = drimzel::racers;
    std::array<recomp_func_t, race::camera_mode_count> f{};
    f[0] = noopRaceCameraUpdate; // after a reset: stands until a mode is chosen
    f[race::scene::race_camera_mode] = initRaceCameraFollowPlayer;
    f[race::motion_viewer::camera_mode] = noopRaceCameraDebugUpdate; // the viewer holds its camera still
    // Lining up on a launch ramp, and a fall or a crash: the eye stays
    // where it is and the view turns to keep the racer in sight.
    f[racers::ride::camera_ride] = initRaceCameraFixedPositionFollow;
    f[racers::reaction_camera::fall] = initRaceCameraFixedPositionFollow;
    // The finish's attack approach: the chase, which turns into the finish
    // orbit when the results come up.
    f[racers::reaction_camera::finish] = initRaceCameraChase;
    f[6] = initRaceCameraCourseStart; // the course's start vantage point
    f[race::grid::replay_camera_mode] = initRaceCameraReplayPosition;
    for (uint32_t m = race::rotation_transition::first_mode; m < race::position_transition::first_mode; m++)
        f[m] = initRaceCameraRotationTransition;
    for (uint32_t m = race::position_transition::first_mode; m < drimzel::menus::pass_award::camera_mode; m++)
        f[m] = initRaceCameraPositionTransition;
    f[drimzel::menus::pass_award::camera_mode] = initRaceCameraStaticFollow;     // the celebration's fixed view
    f[race::scene::opening_camera_mode] = initRaceCameraIntroPan;                // the opening's fly-in to racer 0
    f[drimzel::menus::sub_screen::menu_camera_mode] = initRaceCameraMenuPreview; // the main-menu backdrop
    return f;
}();

} // namespace

std::span<const recomp_func_t> drimzel::race::camera_mode_functions() { return mode_functions; }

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
