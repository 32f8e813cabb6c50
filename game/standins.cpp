// STAND-INS for game functions whose subsystems have not landed yet. Each
// sits at its real game address; the work that builds the real function
// deletes it here and nothing else changes.
#include "game/audio/sound_manager.hpp"
#include "game/endings/credits.hpp"
#include "game/engine/boot.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/os_calls.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scene_models.hpp"
#include "game/engine/scheduler.hpp"
#include "game/items/effects.hpp"
#include "game/menus/main_menu.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/aerial_tricks.hpp"
#include "game/racers/hit_modes.hpp"
#include "game/racers/hit_reactions.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

using recomp::GameAddr;

// ---- Menus, Controller Pak screens and credits (replaced by their work) ----
// Each sub-flow the router opens runs one frame as group 4: outcome 0 (forward),
// its opener resumed, group 4 removed.

namespace {
void one_frame_sub_flow(uint8_t* rdram, recomp_context* ctx, uint8_t opener) {
    recomp::set(rdram, drimzel::race::flow_result_word, 0u);
    recomp::call(rdram, ctx, resumeGameTask, opener);
    recomp::call(rdram, ctx, removeGameTask, drimzel::race::group::sub_flow);
}
void router_sub_flow(uint8_t* rdram, recomp_context* ctx) {
    one_frame_sub_flow(rdram, ctx, drimzel::race::group::router);
}
} // namespace

GAME_FUNC(0x80006F30, initMultiplayerCourseSelectMenu) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x800097E0, initCourseSelectMenu) { router_sub_flow(rdram, ctx); }

// ---- Endings: the menus' camera update ----

// The camera record of the word 0x800EC9C4: the vector (x, y, -distance), x
// and y the ending's target offset, rotated by the pitch and yaw, less the
// camera position, is the view translation.
GAME_FUNC(0x8003DFB0, updateMenuCameraObjectWithTargetOffsetCallback) {
    using rc = drimzel::race::race_camera;
    GameAddr camera = recomp::get(rdram, drimzel::endings::menuCameraRecord);
    recomp::StackFrame frame(rdram, ctx, 48);
    GameAddr m = frame.addr(), v = m + 20, out = m + 32;
    recomp::call(rdram, ctx, makeFixedRotationXY, m, (int32_t)recomp::get(rdram, camera, rc::pitch),
                 (int32_t)recomp::get(rdram, camera, rc::yaw));
    recomp::store_w(rdram, v, (uint32_t)recomp::get(rdram, drimzel::endings::cameraTargetOffset[0]));
    recomp::store_w(rdram, v + 4, (uint32_t)recomp::get(rdram, drimzel::endings::cameraTargetOffset[1]));
    recomp::store_w(rdram, v + 8, (uint32_t)-recomp::get(rdram, camera, rc::orbit_distance));
    recomp::call(rdram, ctx, transformVec3iByFixedMatrix, m, v, out);
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, camera, rc::view_translation[k],
                    (int32_t)(recomp::mem_wu(rdram, out + 4 * k) - (uint32_t)recomp::get(rdram, camera, rc::eye[k])));
}
