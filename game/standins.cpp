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

// ---- Race items and effects (replaced by the race items' work) ----

namespace {
constexpr GameAddr course_effect_type_tables = 0x800D46D0u; // a table address per course id
} // namespace

// The byte at the index of the current course's effect-type table.
GAME_FUNC(0x8004DB60, getRaceItemEffectType) {
    auto [index] = recomp::args<int32_t>(rdram, ctx);
    const int32_t course = recomp::get(rdram, drimzel::race::course_id);
    const GameAddr table = recomp::mem_wu(rdram, course_effect_type_tables + 4 * (uint32_t)course);
    recomp::ret(ctx, (int32_t)recomp::mem_bu(rdram, table + (uint32_t)index));
}

// The spark burst along a racer's board edge (the two edge points, the two
// previous points and, at sp+16, the surface type): no sparks are shown yet.
GAME_FUNC(0x8004DCA0, spawnRaceItemTrackSparkBurst) {
    (void)rdram;
    (void)ctx;
}

// The snow sprays: each task removes itself at its first update.
namespace {
void ended_effect(uint8_t* rdram, recomp_context* ctx) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, removeCallbackTask, task);
}
} // namespace
// The snow sprays of the aerial tricks.
GAME_FUNC(0x80050030, initRacePlayerSnowSpray) { ended_effect(rdram, ctx); }
GAME_FUNC(0x80050E80, initRacePlayerLandingSnowSpray) { ended_effect(rdram, ctx); }

// The effect tasks of the hit reactions (the recovery sparkle, the item
// steal trail, the heavy knockdown trail, the spin hit transition).
GAME_FUNC(0x8004FA44, initRacePlayerRecoverySparkle) { ended_effect(rdram, ctx); }
GAME_FUNC(0x8005FB30, initRaceUiItemStealTrailEffect) { ended_effect(rdram, ctx); }
GAME_FUNC(0x800617C8, initRaceUiHeavyKnockdownTrailEffect) { ended_effect(rdram, ctx); }
GAME_FUNC(0x80062530, initRaceUiSpinHitTransitionEffect) { ended_effect(rdram, ctx); }

// The burst particle of the second style (x, y, z, direction index): its
// task with the index, the position and the style; it removes itself at its
// first run, so nothing is shown yet.
GAME_FUNC(0x800604CC, spawnRaceUiAltBurstTextParticle) {
    auto [x, y, z, k] = recomp::args<int32_t, int32_t, int32_t, int16_t>(rdram, ctx);
    using bp = drimzel::items::burst_text_particle;
    const GameAddr t =
        (GameAddr)recomp::call(rdram, ctx, createCallbackTaskPreservingArgs,
                               drimzel::items::vram::initRaceUiBurstTextParticle, bp::category, bp::priority);
    if (t == 0) return;
    recomp::set(rdram, t, bp::user_id, (uint16_t)k);
    recomp::set(rdram, t, bp::position[0], x);
    recomp::set(rdram, t, bp::position[1], y);
    recomp::set(rdram, t, bp::position[2], z);
    recomp::set(rdram, t, bp::style, bp::alternate_style);
}
HOST_FUNC(initRaceUiBurstTextParticle) { ended_effect(rdram, ctx); }

// The icons circling a stunned racer's head (racer index): none are shown yet.
GAME_FUNC(0x80062A64, spawnRaceUiStunOrbitingIcons) {
    (void)rdram;
    (void)ctx;
}

// The break particles of a terrain fall (racer index, terrain type): the
// break sound at the racer for every effect type but 4; no particles yet.
GAME_FUNC(0x8004F55C, spawnRaceItemBreakParticles) {
    auto [index, terrain] = recomp::args<int32_t, int32_t>(rdram, ctx);
    const int32_t effect = recomp::call(rdram, ctx, getRaceItemEffectType, terrain);
    if (effect == 4) return;
    const GameAddr racer = drimzel::racers::racer_address((uint32_t)index);
    recomp::call(rdram, ctx, enqueuePositionalSoundEffect, (int16_t)(effect == 1 ? 0x12 : 0x11),
                 drimzel::racers::race_player::position.address(racer), (int16_t)0x7F, (int16_t)0x32);
}

// The sparkle (racer index), the ghost slowdown (racer index) and the speed
// fan's disappearance (racer): no effect is shown yet.
HOST_FUNC(spawnRacePlayerSparkleEffect) {
    (void)rdram;
    (void)ctx;
}
HOST_FUNC(spawnGhostSlowdownTargets) {
    (void)rdram;
    (void)ctx;
}
HOST_FUNC(spawnRaceUiExpiredSpeedFanEffect) {
    (void)rdram;
    (void)ctx;
}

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
void startup_sub_flow(uint8_t* rdram, recomp_context* ctx) {
    one_frame_sub_flow(rdram, ctx, drimzel::race::group::boot);
}
void no_op_state(uint8_t* rdram, recomp_context* ctx) {
    (void)rdram;
    (void)ctx;
}
} // namespace

// The course menu the race type select goes on with in its own task.
GAME_FUNC(0x80005C70, initCharacterSelectCourseMenuFromRaceTypeSelect) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x80005F18, initCharacterSelectCourseMenuFromRace) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x800062F8, initCharacterSelectCourseMenuFromPlayerSelect) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x80006F30, initMultiplayerCourseSelectMenu) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x80008D60, initControllerPakRaceRecordSaveFlow) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x800097E0, initCourseSelectMenu) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x8000C280, initControllerPakContinuePromptFlow) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x8000C600, initControllerPakFileDeleteFlow) { startup_sub_flow(rdram, ctx); }
GAME_FUNC(0x8000CF70, initControllerPakReplaySaveMessageFlow) { startup_sub_flow(rdram, ctx); }

// The shop's money panel that the course select's backdrop creates in the
// shop's game mode stands still and draws nothing yet.
GAME_FUNC(0x8002E568, initShopMenuMoneyPanelForCourseSelectReturn) { no_op_state(rdram, ctx); }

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

// ---- Course objects and effects of the course scene ----
// Until the course objects and item effects land, the scene's tasks are
// created with first states that do nothing. Each is replaced by its own
// object's code.

namespace {
void idle_course_object(uint8_t* rdram, recomp_context* ctx) {
    (void)rdram;
    (void)ctx;
}
} // namespace

// Replaced by the race items' spark renderer.
HOST_FUNC(initRaceItemTextureEffects) { idle_course_object(rdram, ctx); }

// Replaced by the HUD sparkle effect: no sparkle.
HOST_FUNC(spawnRaceUiSparkle) { idle_course_object(rdram, ctx); }
