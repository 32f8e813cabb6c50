// The menu camera object: the record named in `menuCameraObject` turns its
// two angles and its distance into a view rotation and an eye position.
// The rotated offset (0, 0, -distance), or the ending's target offset with
// -distance, less the orbit point is stored as the view translation.
#include "game/menus/menu_camera.hpp"

#include "game/endings/ending_state.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/race/viewports.hpp"

using recomp::GameAddr;
namespace fx = drimzel::fixed;
using rc = drimzel::race::race_camera;
using drimzel::menus::menu_camera::object;

namespace {

void orbit(uint8_t* rdram, recomp_context* ctx, int32_t offset_x, int32_t offset_y) {
    const GameAddr camera = recomp::get(rdram, object);
    const int32_t a = recomp::get(rdram, camera, rc::pitch), b = recomp::get(rdram, camera, rc::yaw);
    recomp::call(rdram, ctx, makeFixedRotationYX, rc::view_transform.address(camera), -a, -b);

    // The local matrix, the offset and the rotated offset on the game stack.
    recomp::StackFrame frame(rdram, ctx, 0x30);
    const GameAddr m = frame.addr(0), v = frame.addr(0x18), p = frame.addr(0x24);
    recomp::store_w(rdram, v, (uint32_t)offset_x);
    recomp::store_w(rdram, v + 4, (uint32_t)offset_y);
    recomp::store_w(rdram, v + 8, (uint32_t)-recomp::get(rdram, camera, rc::orbit_distance));
    recomp::call(rdram, ctx, makeFixedRotationXY, m, a, b);
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, m, v, p);
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, camera, rc::view_translation[k],
                    (int32_t)(recomp::mem_wu(rdram, p + 4 * k) - (uint32_t)recomp::get(rdram, camera, rc::eye[k])));
}

} // namespace

GAME_FUNC(0x8003DDD0, updateMenuCameraObjectLookAtOrigin) { orbit(rdram, ctx, 0, 0); }

// The camera update the course selects install.
GAME_FUNC(0x8003DEA8, updateMenuCameraObjectLookAtOriginCallback) {
    recomp::call(rdram, ctx, updateMenuCameraObjectLookAtOrigin);
}

GAME_FUNC(0x8003DEC8, updateMenuCameraObjectWithTargetOffset) {
    orbit(rdram, ctx, recomp::get(rdram, drimzel::endings::cameraTargetOffset[0]),
          recomp::get(rdram, drimzel::endings::cameraTargetOffset[1]));
}

// The camera update the ending credits install.
GAME_FUNC(0x8003DFB0, updateMenuCameraObjectWithTargetOffsetCallback) {
    recomp::call(rdram, ctx, updateMenuCameraObjectWithTargetOffset);
}
