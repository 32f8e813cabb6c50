// The ending-credits flow: one game task of group 4. It loads the ending's
// assets, sets up the one camera and viewport, fades the scene in, creates
// the page-text actor and the five characters, runs them and the camera
// until 300 frames after the last cue, fades out and, once both render
// tasks are idle, frees the assets and hands control back to group 2.
#include "game/endings/credits.hpp"
#include "game/endings/transition_layers.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/dma.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scene_models.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/viewports.hpp"

extern "C" void requestMusicSequenceBank(uint8_t* rdram, recomp_context* ctx);

using namespace drimzel::endings;
using recomp::GameAddr;
namespace gt = drimzel::game_tasks;
namespace fb = drimzel::frame;

namespace {

constexpr GameAddr camera0 = drimzel::race::camera_address(0);
constexpr int32_t actor_priority = 100;
constexpr uint32_t board_models_start = 0x14B450u, board_models_bytes = 0x4E50u;
constexpr int32_t board_models_slot = 12;

struct CompressedAsset {
    int32_t slot;
    uint32_t start, end;
};
// In load order; the board models (raw) go between slots 39 and 13.
constexpr CompressedAsset assets_before_boards[] = {
    {effect_sheet_slot, 0x608560u, 0x609AA0u},
    {glyph_font_slot, 0x593D10u, 0x598A70u},
    {icon_picture_slot, 0x609AA0u, 0x60ECB0u},
    {logo_picture_slot, 0x60ECB0u, 0x60F1A0u},
};
constexpr CompressedAsset board_textures = {13, 0x1EF530u, 0x1F1A90u};

// The flow's fades step by 16 a frame.
constexpr int16_t fade_step = 16;

// Viewport 0 as the picture band: its centre and size on the 320 x 240
// screen, the field of view and the far clip.
constexpr struct {
    int32_t centre_x = 160, centre_y = 56;
    uint16_t width = 288, height = 80;
    uint16_t screen_width = 320, screen_height = 240;
    int16_t fov = 20;
    int32_t far_clip = 2800;
} band;

GameAddr flow_task(uint8_t* rdram) { return recomp::get(rdram, gt::current_task); }
int32_t word(uint8_t* rdram, uint32_t k) { return recomp::get(rdram, flow_task(rdram), gt::task::data[k]); }
void set_word(uint8_t* rdram, uint32_t k, int32_t v) { recomp::set(rdram, flow_task(rdram), gt::task::data[k], v); }

void next_state(uint8_t* rdram, recomp_context* ctx, uint32_t state) {
    recomp::call(rdram, ctx, setCurrentGameTaskCallback, state, 0u);
}

void create_actor(uint8_t* rdram, recomp_context* ctx, uint32_t entry) {
    recomp::call(rdram, ctx, createCallbackTask, entry, 0, actor_priority);
}

void load(uint8_t* rdram, recomp_context* ctx, const CompressedAsset& a) {
    recomp::call(rdram, ctx, loadCompressedRomAsset, a.start, a.end, a.slot);
}

int32_t step_fade(uint8_t* rdram, recomp_context* ctx, int32_t alpha, bool up) {
    return recomp::call(rdram, ctx, stepMenuFadeAlpha, alpha, fade_step, up ? 1 : 0);
}

} // namespace

GAME_FUNC_ALTERED(0x8000D340, initEndingCreditsFlow) {
    using rc = drimzel::race::race_camera;
    recomp::call(rdram, ctx, resetRaceCameras);
    recomp::set(rdram, camera0, rc::update_function,
                drimzel::menus::menu_camera::vram::updateMenuCameraObjectWithTargetOffsetCallback);
    recomp::set(rdram, camera0, rc::orbit_distance, 0x5D24000);
    recomp::set(rdram, camera0, rc::pitch, 0xFC0);

    // The picture band: x 16..304, y 16..96.
    recomp::call(rdram, ctx, resetAllViewports);
    recomp::call(rdram, ctx, configureViewportWithFovAndFarClip, 0u, band.centre_x, band.centre_y, band.width,
                 band.height, band.screen_width, band.screen_height, recomp::get(rdram, endingAspectRatio), band.fov,
                 band.far_clip);
    recomp::set(rdram, fb::render_skip_frames, 0);

    recomp::set(rdram, cameraTargetOffset[0], 0);
    recomp::set(rdram, cameraTargetOffset[1], -0x4A0000);
    recomp::set(rdram, cameraTargetOffset[2], 0);
    recomp::set(rdram, creditsCleared, 0);
    recomp::set(rdram, creditsPhase, 0);
    recomp::set(rdram, handshakeTurn, 0);
    recomp::set(rdram, iconSpinStep, 0);
    recomp::set(rdram, iconScrollCopy, 0);
    for (uint32_t m = 0; m < auraOffFlags.count; m++) recomp::set(rdram, auraOffFlags[m], 0);

    for (const CompressedAsset& a : assets_before_boards) load(rdram, ctx, a);
    // Mended: the game copies the board models through whatever handle the
    // allocation gave, so without heap room it wrote 20048 bytes at address
    // 0; here the raw loader leaves the slot empty and copies nothing.
    recomp::call(rdram, ctx, loadRawRomAsset, board_models_start, board_models_start + board_models_bytes,
                 board_models_slot);
    load(rdram, ctx, board_textures);
    recomp::call(rdram, ctx, loadMainMenuSceneModelAssets);

    recomp::call(rdram, ctx, initCallbackTaskScheduler, 0);
    create_actor(rdram, ctx, vram::initEndingCreditsTransitionSnowboardIcon);
    create_actor(rdram, ctx, vram::initEndingCreditsTransitionLogoWipe);
    create_actor(rdram, ctx, vram::initEndingCreditsTransitionSnowflakeIcon);

    set_word(rdram, fade_word, 255);
    recomp::set(rdram, drimzel::packed::menu_fade_alpha, 255);
    set_word(rdram, counter_word, 5);
    next_state(rdram, ctx, vram::fadeInEndingCreditsFlow);
}

GAME_FUNC(0x8000D590, fadeInEndingCreditsFlow) {
    if (word(rdram, counter_word) != 0) {
        set_word(rdram, counter_word, word(rdram, counter_word) - 1);
    } else if (word(rdram, fade_word) != 0) {
        set_word(rdram, fade_word, step_fade(rdram, ctx, word(rdram, fade_word), false));
    } else {
        next_state(rdram, ctx, vram::updateEndingCreditsFlow);
        for (uint32_t entry :
             {vram::initEndingCreditsPageTextActor, vram::initEndingCreditsKorvel, vram::initEndingCreditsPimra,
              vram::initEndingCreditsBrasko, vram::initEndingCreditsWuldo, vram::initEndingCreditsQuenna})
            create_actor(rdram, ctx, entry);
        recomp::call(rdram, ctx, requestMusicSequenceBank, music_bank);
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
}

GAME_FUNC(0x8000D690, updateEndingCreditsFlow) {
    if (actor::phase_is(rdram, final_phase)) {
        set_word(rdram, counter_word, word(rdram, counter_word) + 1);
        if (word(rdram, counter_word) == frames_after_final_phase) {
            set_word(rdram, counter_word, 0);
            next_state(rdram, ctx, vram::fadeOutEndingCreditsFlow);
        }
    }
    recomp::call(rdram, ctx, updateCallbackTasks);
    recomp::set(rdram, drimzel::menus::menu_camera::object, camera0);
    recomp::call_address(rdram, ctx, recomp::get(rdram, camera0, drimzel::race::race_camera::update_function));
}

GAME_FUNC(0x8000D724, fadeOutEndingCreditsFlow) {
    int32_t alpha = word(rdram, fade_word);
    if (alpha != 255) {
        alpha = step_fade(rdram, ctx, alpha, true);
        set_word(rdram, fade_word, alpha);
        if (alpha == 255) recomp::set(rdram, fb::render_hold, 1);
        else recomp::call(rdram, ctx, updateCallbackTasks);
        return;
    }
    // Both framebuffer render tasks idle.
    if (recomp::get(rdram, fb::free_render_task_count) != 2) return;
    recomp::call(rdram, ctx, releaseMenuAssetHandles);
    recomp::set(rdram, fb::render_hold, 0);
    recomp::set(rdram, fb::render_skip_frames, 0);
    recomp::call(rdram, ctx, resumeGameTask, drimzel::race::group::router);
    recomp::call(rdram, ctx, removeGameTask, drimzel::race::group::sub_flow);
}
