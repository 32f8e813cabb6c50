// Animated scene models of the front end and the endings: up to six
// skeletons of 14 rigid parts, played from a shared animation bank and drawn
// through a render callback in one viewport.
#pragma once

#include <cstdint>

#include "game/engine/fixed_math.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::scene_model {

constexpr int32_t model_slot(uint32_t n) { return 45 + (int32_t)n; }        // the model block
constexpr int32_t raw_asset_slot(uint32_t n) { return 51 + (int32_t)n; }    // display-list segment 2
constexpr int32_t packed_asset_slot(uint32_t n) { return 57 + (int32_t)n; } // display-list segment 3
constexpr int32_t animation_bank_slot = 63;

constexpr uint32_t part_count = 14;

// SceneModelPart.
struct part : recomp::Record<20> {
    static constexpr auto parent = field<uint8_t>(0x00); // no_parent for none
    static constexpr auto rotation = array<int16_t, 3>(0x02);
    static constexpr auto offset = array<int32_t, 3>(0x08); // 16.16
    static constexpr uint8_t no_parent = 0xFF;
};

// MainMenuSceneModel.
struct model : recomp::Record<776> {
    static constexpr auto number = field<uint16_t>(0x000);
    static constexpr auto character = field<uint16_t>(0x002);
    static constexpr auto board_model = field<int16_t>(0x004);
    static constexpr auto board_image = field<int16_t>(0x006);
    static constexpr auto viewport = field<uint16_t>(0x008);
    static constexpr auto first_frame = field<uint32_t>(0x00C);
    static constexpr auto cursor = field<uint32_t>(0x010);
    static constexpr auto remaining = field<int16_t>(0x014);
    static constexpr auto frame_count = field<int16_t>(0x016);
    static constexpr auto parts = array<part, part_count>(0x01C);
    static constexpr auto position = array<int32_t, 3>(0x134);
    static constexpr auto rotation = array<int16_t, 3>(0x140);
    static constexpr auto transforms = array<fixed::transform, part_count>(0x148);
};

// Animation frames: 14 offset triples (x 2048), then 14 rotation triples.
constexpr uint32_t frame_size = 168;
constexpr uint32_t frame_rotations = 84;
constexpr int32_t frame_offset_scale = 2048;

// Game-data tables, by character.
constexpr uint32_t raw_asset_ranges = 0x800D4020u;    // `sceneModelRawAssetRomTable`
constexpr uint32_t packed_asset_ranges = 0x800D4050u; // `sceneModelCompressedAssetRomTable`
constexpr uint32_t rest_offsets = 0x800D3EE4u;        // `sceneModelPartOffsets`: u32 address of 14 s16 triples
constexpr uint32_t part_display_lists = 0x800D3CB0u;  // `sceneModelPartDisplayLists`: 13 u32 per character

// The 3D layer of animated models (0x801248B0).
constexpr uint32_t render_queue = render::queue_3d(2);
static_assert(render_queue == 0x801248B0u);

// Animation banks (compressed ROM ranges).
constexpr uint32_t menu_bank_start = 0x215BE0u, menu_bank_end = 0x21D9D0u;
constexpr uint32_t credits_bank_start = 0x5E34A0u, credits_bank_end = 0x608560u;

// Game addresses of the draw callbacks.
constexpr uint32_t draw_address = 0x80F0F100u;
constexpr uint32_t draw_textured_address = 0x80F0F110u;

} // namespace drimzel::scene_model

extern "C" {
void loadMainMenuSceneModelAnimationBank(uint8_t* rdram, recomp_context* ctx);
void loadMainMenuSceneModelAssets(uint8_t* rdram, recomp_context* ctx);
void initMainMenuSceneModel(uint8_t* rdram, recomp_context* ctx);
void initMainMenuSceneModelParts(uint8_t* rdram, recomp_context* ctx);
void getMainMenuSceneModel(uint8_t* rdram, recomp_context* ctx);
void setMainMenuSceneModelAnimation(uint8_t* rdram, recomp_context* ctx);
void applyMainMenuSceneModelAnimationFrame(uint8_t* rdram, recomp_context* ctx);
void stepMainMenuSceneModelAnimation(uint8_t* rdram, recomp_context* ctx);
void loopMainMenuSceneModelAnimation(uint8_t* rdram, recomp_context* ctx);
void setMainMenuSceneModelPosition(uint8_t* rdram, recomp_context* ctx);
void setMainMenuSceneModelRotation(uint8_t* rdram, recomp_context* ctx);
void updateMainMenuSceneModelTransforms(uint8_t* rdram, recomp_context* ctx);
void drawMainMenuSceneModel(uint8_t* rdram, recomp_context* ctx);
void drawTexturedMainMenuSceneModel(uint8_t* rdram, recomp_context* ctx);
void addMainMenuSceneModelDrawCallback(uint8_t* rdram, recomp_context* ctx);
void addMainMenuSceneModelDrawCallbackForViewport0(uint8_t* rdram, recomp_context* ctx);
void addMainMenuSceneModelDrawCallbackForViewport(uint8_t* rdram, recomp_context* ctx);
void addMainMenuSceneModelTexturedDrawCallback(uint8_t* rdram, recomp_context* ctx);
void addMainMenuSceneModelTexturedDrawCallbackWithUnusedArg(uint8_t* rdram, recomp_context* ctx);
void initMainMenuSceneModelRenderer(uint8_t* rdram, recomp_context* ctx);
void initMainMenuSceneModelRenderer_pad(uint8_t* rdram, recomp_context* ctx);
}
