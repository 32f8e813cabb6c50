// STAND-INS for game functions whose subsystems have not landed yet. Each
// sits at its real game address; the work that builds the real function
// deletes it here and nothing else changes.
#include "game/audio/sound_manager.hpp"
#include "game/engine/boot.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/os_calls.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scene_models.hpp"
#include "game/engine/scheduler.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "recomp/gamecode.hpp"

using recomp::GameAddr;

// ---- Sound manager (replaced by the game audio work) ----

namespace {
using drimzel::scheduler::state_address;
constexpr GameAddr audio_thread = 0x8015A6B8u;
constexpr int32_t audio_thread_id = 3;
constexpr GameAddr audio_thread_entry = 0x8009FC0Cu;
constexpr GameAddr audio_stack_top = 0x8015C928u;
constexpr int32_t audio_thread_priority = 110;
constexpr uint32_t os_task_type_audio = 2;

// The audio thread's records, on its own stack.
struct audio_frame : recomp::Record<0xB0> {
    static constexpr auto node = field<drimzel::scheduler::client>(0x00);
    static constexpr auto client_queue = field<kelvarn::mesg_queue>(0x08);
    static constexpr auto client_array = array<uint32_t, 2>(0x20);
    static constexpr auto done_queue = field<kelvarn::mesg_queue>(0x28);
    static constexpr auto done_array = array<uint32_t, 1>(0x40);
    static constexpr auto received = field<uint32_t>(0x48);
    static constexpr auto task = field<drimzel::scheduler::sched_task>(0x50);
};
} // namespace

// Starts the audio thread; no sound bank and no music library yet.
HOST_FUNC(initSoundManager) {
    recomp::call(rdram, ctx, osCreateThread_recomp, audio_thread, audio_thread_id, audio_thread_entry, 0u,
                 audio_stack_top, audio_thread_priority);
    recomp::call(rdram, ctx, osStartThread_recomp, audio_thread);
}

// The audio thread as the scheduler sees it: a scheduler client that sends
// one audio task per retrace (an empty command list) and waits for it.
GAME_FUNC(0x8009FC0C, audioThreadMain) {
    using namespace drimzel::scheduler;
    recomp::StackFrame f(rdram, ctx, audio_frame::size);
    const GameAddr frame = f.addr();
    const GameAddr task = audio_frame::task.address(frame);
    for (uint32_t i = 0; i < sched_task::size; i += 4) recomp::store_w(rdram, task + i, 0);
    recomp::set(rdram, sched_task::os_task.address(task), os_task::type, os_task_type_audio);
    recomp::set(rdram, task, sched_task::done_queue, audio_frame::done_queue.address(frame));
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, audio_frame::client_queue.address(frame),
                 audio_frame::client_array.address(frame), 2);
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, audio_frame::done_queue.address(frame),
                 audio_frame::done_array.address(frame), 1);
    recomp::call(rdram, ctx, addSchedulerClient, state_address, audio_frame::node.address(frame),
                 audio_frame::client_queue.address(frame));
    const GameAddr audio_queue = (GameAddr)recomp::call(rdram, ctx, getSchedulerAudioTaskQueue, state_address);
    for (;;) {
        recomp::call(rdram, ctx, osRecvMesg_recomp, audio_frame::client_queue.address(frame),
                     audio_frame::received.address(frame), drimzel::os::mesg_block);
        const GameAddr received = recomp::get(rdram, frame, audio_frame::received);
        if (recomp::mem_hu(rdram, received) != drimzel::boot::message_retrace) continue;
        recomp::call(rdram, ctx, osSendMesg_recomp, audio_queue, task, drimzel::os::mesg_block);
        recomp::call(rdram, ctx, osRecvMesg_recomp, audio_frame::done_queue.address(frame), (GameAddr)0,
                     drimzel::os::mesg_block);
    }
}

HOST_FUNC(updateSoundManager) {
    (void)rdram;
    (void)ctx;
}

HOST_FUNC(fadeOutAllMusicSequences) {
    (void)rdram;
    (void)ctx;
}

HOST_FUNC(clearPendingPositionalSoundRequests) {
    (void)ctx;
    recomp::set(rdram, drimzel::sound::positional_request_head, 0u);
}

HOST_FUNC(playPendingPositionalSoundRequests) {
    (void)rdram;
    (void)ctx;
}

namespace {
// Pushes one request at the head of the frame's list; nothing when the render
// scratch is full.
void push_positional_request(uint8_t* rdram, recomp_context* ctx, int16_t sound, GameAddr position, int16_t volume,
                             int16_t minimum_volume, int16_t priority, int16_t kind, float pitch) {
    using r = drimzel::sound::positional_request;
    const GameAddr request = (GameAddr)recomp::call(rdram, ctx, allocRenderCallbackScratch, r::size);
    if (request == 0) return;
    recomp::set(rdram, request, r::next, recomp::get(rdram, drimzel::sound::positional_request_head));
    for (uint32_t k = 0; k < 3; k++)
        recomp::set(rdram, request, r::position[k], recomp::mem_w(rdram, position + 4 * k));
    recomp::set(rdram, request, r::sound_id, sound);
    recomp::set(rdram, request, r::volume, volume);
    recomp::set(rdram, request, r::minimum_volume, minimum_volume);
    recomp::set(rdram, request, r::priority, priority);
    recomp::set(rdram, request, r::kind, kind);
    recomp::set(rdram, request, r::pitch_offset, pitch);
    recomp::set(rdram, drimzel::sound::positional_request_head, request);
}
} // namespace

// Queues a looping positional request.
GAME_FUNC(0x80072A20, enqueuePlayerLoopingPositionalSoundRequest) {
    auto [sound, position, volume, priority, pitch, kind] =
        recomp::args<int16_t, GameAddr, int16_t, int16_t, float, int16_t>(rdram, ctx);
    push_positional_request(rdram, ctx, sound, position, volume, 0, priority, kind, pitch);
}

// Queues a one-shot sound at a place.
GAME_FUNC(0x80072A74, enqueuePositionalSoundEffect) {
    auto [sound, position, volume, priority] = recomp::args<int16_t, GameAddr, int16_t, int16_t>(rdram, ctx);
    using r = drimzel::sound::positional_request;
    push_positional_request(rdram, ctx, sound, position, volume, 0, priority, r::kind_place, 0.0f);
}

// Queues a racer's one-shot sound (voice, hit).
HOST_FUNC(enqueuePlayerPositionalSoundEffect) {
    auto [sound, position, volume, priority, racer, minimum_volume] =
        recomp::args<int16_t, GameAddr, int16_t, int16_t, int16_t, int16_t>(rdram, ctx);
    using r = drimzel::sound::positional_request;
    push_positional_request(rdram, ctx, sound, position, volume, minimum_volume, priority,
                            (int16_t)(r::kind_racer_one_shot + racer), 0.0f);
}

// ---- Sound requests (replaced by the sound manager's work) ----

// Appends {start, sound, 255, 128, priority, 0} to the effect ring; 1 when
// the ring is full and the request is dropped.
GAME_FUNC(0x80072138, enqueueSoundEffect) {
    auto [sound, priority] = recomp::args<int32_t, int32_t>(rdram, ctx);
    namespace snd = drimzel::sound;
    using req = snd::effect_request;
    const int32_t w = recomp::get(rdram, snd::effect_write_index);
    const int32_t next = (w + 1) & (int32_t)(snd::effect_ring_count - 1);
    if (next == recomp::get(rdram, snd::effect_read_index)) {
        recomp::ret(ctx, 1);
        return;
    }
    const GameAddr r = snd::effect_request_address((uint32_t)w);
    recomp::set(rdram, r, req::kind, req::kind_start);
    recomp::set(rdram, r, req::sound_id, (uint8_t)sound);
    recomp::set(rdram, r, req::volume, 255);
    recomp::set(rdram, r, req::pan, 128);
    recomp::set(rdram, r, req::priority, (uint8_t)priority);
    recomp::set(rdram, r, req::tag, 0);
    recomp::set(rdram, snd::effect_write_index, next);
    recomp::ret(ctx, 0);
}

HOST_FUNC(requestMusicSequenceBank) {
    auto [bank] = recomp::args<int32_t>(rdram, ctx);
    namespace snd = drimzel::sound;
    if (bank == recomp::get(rdram, snd::requested_music_bank)) return;
    recomp::set(rdram, snd::requested_music_bank, bank);
    recomp::set(rdram, snd::music_command_arg, bank);
    recomp::set(rdram, snd::music_command, snd::music_start);
}

HOST_FUNC(requestMusicSequenceStop) {
    auto [speed] = recomp::args<int32_t>(rdram, ctx);
    namespace snd = drimzel::sound;
    recomp::set(rdram, snd::music_command, snd::music_stop);
    recomp::set(rdram, snd::music_command_arg, speed);
    recomp::set(rdram, snd::requested_music_bank, -1);
}

// No music plays yet.
HOST_FUNC(countActiveMusicSequences) {
    (void)rdram;
    recomp::ret(ctx, 0);
}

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

// The hit effect at a racer (racer index, angle, variant, height, radius):
// no effect is shown yet.
HOST_FUNC(spawnRacePlayerHitEffect) {
    (void)rdram;
    (void)ctx;
}

// The projectiles and effects item and action use start: each task removes
// itself at its first update.
namespace {
void ended_effect(uint8_t* rdram, recomp_context* ctx) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::call(rdram, ctx, removeCallbackTask, task);
}
} // namespace
HOST_FUNC(initWideHomingItemProjectile) { ended_effect(rdram, ctx); }
HOST_FUNC(initLongRangeHomingItemProjectile) { ended_effect(rdram, ctx); }
HOST_FUNC(initCloseRangeHomingItemProjectile) { ended_effect(rdram, ctx); }
HOST_FUNC(initBouncingItemProjectile) { ended_effect(rdram, ctx); }
HOST_FUNC(initAreaBlastItemProjectile) { ended_effect(rdram, ctx); }
HOST_FUNC(initShieldProjectile) { ended_effect(rdram, ctx); }
HOST_FUNC(initRacePlayerShockEffect) { ended_effect(rdram, ctx); }
HOST_FUNC(initFallingActionProjectile) { ended_effect(rdram, ctx); }
HOST_FUNC(initForwardActionProjectileEffect) { ended_effect(rdram, ctx); }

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

GAME_FUNC(0x80003140, initRaceSetupMenu) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x80004960, initCharacterSelectMenu) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x800055EC, initRaceSplitscreenSelectMenu) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x80005F18, initCharacterSelectCourseMenuFromRace) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x800062F8, initCharacterSelectCourseMenuFromPlayerSelect) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x80006F30, initMultiplayerCourseSelectMenu) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x800086EC, initRaceTypeSelectMenu) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x80008D60, initControllerPakRaceRecordSaveFlow) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x800097E0, initCourseSelectMenu) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x8000C280, initControllerPakContinuePromptFlow) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x8000C600, initControllerPakFileDeleteFlow) { startup_sub_flow(rdram, ctx); }
GAME_FUNC(0x8000CF70, initControllerPakReplaySaveMessageFlow) { startup_sub_flow(rdram, ctx); }
GAME_FUNC(0x8000D340, initEndingCreditsFlow) { router_sub_flow(rdram, ctx); }
GAME_FUNC(0x8003DFD0, initPassAwardCelebration) { router_sub_flow(rdram, ctx); }

// The main menu makes the race choice at once.
GAME_FUNC(0x80001C30, enterMainMenuFromRace) {
    using namespace drimzel::race;
    recomp::call(rdram, ctx, createGameTask, group::router, vram::initNewGameSaveData, flow_priority);
    recomp::call(rdram, ctx, removeGameTask, group::main_menu);
}

// The lap-count screen's widgets draw nothing yet.
HOST_FUNC(initRaceRecordSettingsPanel) { no_op_state(rdram, ctx); }
GAME_FUNC(0x8001710C, initMenuIconTilemapSpriteActor) { no_op_state(rdram, ctx); }

// ---- Race scene (replaced by the race scene work) ----

// The race never starts: the state waits.
HOST_FUNC(initRaceSceneFlow) { no_op_state(rdram, ctx); }

// ---- Course objects and effects of the course scene ----
// Until the course objects and item effects land, the scene's tasks are
// created with first states that do nothing; the spawners store what their
// objects read. Each is replaced by its own object's code.

namespace {
void idle_course_object(uint8_t* rdram, recomp_context* ctx) {
    (void)rdram;
    (void)ctx;
}
} // namespace

// Replaced by the race items' spark renderer.
HOST_FUNC(initRaceItemTextureEffects) { idle_course_object(rdram, ctx); }

// Replaced by the course intro actors.
GAME_FUNC(0x80055B34, initRaceIntroModelMeshes) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x800560F4, initRaceIntroBillboard) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x80056C44, initRaceIntroFlyoverActor) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x8005714C, initRaceIntroAnimatedBillboards) { idle_course_object(rdram, ctx); }
// Replaced by the course objects.
GAME_FUNC(0x80061428, initRaceCourseTripleParticle) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x80061A98, initRaceUiThrownTrailObstacle) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x80062ED4, initIceCourseBumper) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x800631B0, initWhirlbayTrailingParticle) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x80063470, initRaceCourseSpinningObject) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x80063980, initCourseStartFinishSprite) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x80063FC0, initFrostvaleSnowParticles) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x8006429C, initRaceCourseRankModel) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x80065764, initRaceCourseCoinMarkers) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x800666B0, initRaceScoreAttackRings) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x800669A0, initRaceCoursePropModels) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x8006713C, initCourseCollectibleSprites) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x800675AC, updateThrownPickupSpawner) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x800691C8, initRacePickup) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x8006AE00, initCourseTextureMarkers) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x8006B108, initRaceCourseSceneryObjects) { idle_course_object(rdram, ctx); }
GAME_FUNC(0x8006B6C8, initPatrolCourseObject) { idle_course_object(rdram, ctx); }

// Replaced by the patrol object: its task with the two points and the kind.
GAME_FUNC(0x8006B760, spawnPatrolCourseObject) {
    auto [kind, x0, z0, x1, z1] = recomp::args<int32_t, int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
    recomp::GameAddr t = (recomp::GameAddr)recomp::call(rdram, ctx, createCallbackTask,
                                                        drimzel::race::entry::initPatrolCourseObject, 0, 100);
    if (t == 0) return;
    recomp::store_w(rdram, t + 0x24, (uint32_t)x0);
    recomp::store_w(rdram, t + 0x2C, (uint32_t)z0);
    recomp::store_w(rdram, t + 0x30, (uint32_t)x1);
    recomp::store_w(rdram, t + 0x38, (uint32_t)z1);
    recomp::store_h(rdram, t + 0x3C, (uint16_t)kind);
}

// Replaced by the thrown-trail obstacle: its task with position and heading.
GAME_FUNC(0x80061AF4, spawnRaceUiThrownTrailObstacle) {
    auto [id, x, z, angle] = recomp::args<int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
    recomp::GameAddr t = (recomp::GameAddr)recomp::call(rdram, ctx, createCallbackTask,
                                                        drimzel::race::entry::initRaceUiThrownTrailObstacle, 0, 100);
    if (t == 0) return;
    recomp::store_w(rdram, t + 0x18, (uint32_t)x);
    recomp::store_w(rdram, t + 0x20, (uint32_t)z);
    recomp::store_h(rdram, t + 0x26, (uint16_t)((angle + 0x800) & 0xFFF));
    recomp::store_h(rdram, t + 0x24, (uint16_t)id);
}

// Replaced by the racers' start effect: a task that does nothing.
GAME_FUNC(0x800545D0, waitForRaceStartPlayerEffect) { idle_course_object(rdram, ctx); }

// Replaced by the HUD sparkle effect: no sparkle.
HOST_FUNC(spawnRaceUiSparkle) { idle_course_object(rdram, ctx); }
