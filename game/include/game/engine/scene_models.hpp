// Animated scene models of the front end and the endings: up to six
// skeletons of 14 rigid parts, played from a shared animation bank and drawn
// through a render callback in one viewport.
#pragma once

#include <cstdint>

#include "game/engine/render_callbacks.hpp"
#include "recomp.h"

namespace drimzel::scene_model {

constexpr int32_t model_slot(uint32_t n) { return 45 + (int32_t)n; }        // the model block
constexpr int32_t raw_asset_slot(uint32_t n) { return 51 + (int32_t)n; }    // display-list segment 2
constexpr int32_t packed_asset_slot(uint32_t n) { return 57 + (int32_t)n; } // display-list segment 3
constexpr int32_t animation_bank_slot = 63;

constexpr uint32_t part_count = 14;

// MainMenuSceneModel.
namespace model {
constexpr uint32_t number = 0x000;      // u16
constexpr uint32_t character = 0x002;   // u16
constexpr uint32_t board_model = 0x004; // s16
constexpr uint32_t board_image = 0x006; // s16
constexpr uint32_t viewport = 0x008;    // u16
constexpr uint32_t first_frame = 0x00C; // u32
constexpr uint32_t cursor = 0x010;      // u32
constexpr uint32_t remaining = 0x014;   // s16
constexpr uint32_t frame_count = 0x016; // s16
constexpr uint32_t parts = 0x01C;       // SceneModelPart x 14
constexpr uint32_t position = 0x134;    // s32 x 3
constexpr uint32_t rotation = 0x140;    // s16 x 3
constexpr uint32_t transforms = 0x148;  // FixedTransform x 14
constexpr uint32_t size = 776;
constexpr uint32_t part(uint32_t k) { return parts + 20u * k; }
constexpr uint32_t transform(uint32_t k) { return transforms + 32u * k; }
} // namespace model

// SceneModelPart.
namespace part {
constexpr uint32_t parent = 0x00;   // u8, 0xFF for none
constexpr uint32_t rotation = 0x02; // s16 x 3
constexpr uint32_t offset = 0x08;   // s32 x 3
constexpr uint8_t no_parent = 0xFF;
} // namespace part

// Animation frames: 14 offset triples (x 2048), then 14 rotation triples.
constexpr uint32_t frame_size = 168;
constexpr uint32_t frame_rotations = 84;
constexpr int32_t frame_offset_scale = 2048;

// Game-data tables, by character.
constexpr uint32_t raw_asset_ranges = 0x800D4020u;    // `sceneModelRawAssetRomTable`
constexpr uint32_t packed_asset_ranges = 0x800D4050u; // `sceneModelCompressedAssetRomTable`
constexpr uint32_t rest_offsets = 0x800D3EE4u;        // `sceneModelPartOffsets`: u32 address of 14 s16 triples
constexpr uint32_t part_display_lists = 0x800D3CB0u;  // `sceneModelPartDisplayLists`: 13 u32 per character
constexpr uint32_t snowboard_models = 0x800DE098u;    // u32 per board model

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

// The racers' board drawer, called for the textured form.
void drawSnowboardModel(uint8_t* rdram, recomp_context* ctx);
}
