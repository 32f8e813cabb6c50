// The ending's three picture layers: the snowboard and snowflake icons (two
// windows onto the picture of asset slot 38) and the logo wipe (slot 39).
#pragma once

#include <cstdint>

#include "game/endings/ending_state.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/packed_matrix.hpp"

namespace drimzel::endings {

struct transition_layer : callback_tasks::task {
    static constexpr auto wrap_width = field<int16_t>(0x18); // tiles
    static constexpr auto wrap_height = field<int16_t>(0x1A);
    static constexpr auto counter = field<uint16_t>(0x1C); // the logo wipe's
    static constexpr auto sprite = field<tilemap_sprite>(0x20);
};

// The engine's menu fade alpha, read by the logo wipe (0: fully uncovered).
using packed::menu_fade_alpha; // s16 `menuFadeAlpha`

namespace vram {
constexpr uint32_t drawEndingCreditsTransitionSnowboardIcon = 0x8003D3C0u;
constexpr uint32_t updateEndingCreditsTransitionSnowboardIconIdle = 0x8003D3F4u;
constexpr uint32_t updateEndingCreditsTransitionSnowboardIconFinalSpin = 0x8003D424u;
constexpr uint32_t updateEndingCreditsTransitionSnowboardIconSecondSpin = 0x8003D4C0u;
constexpr uint32_t updateEndingCreditsTransitionSnowboardIconWaitSecondSpin = 0x8003D580u;
constexpr uint32_t updateEndingCreditsTransitionSnowboardIconSlowSpin = 0x8003D5F8u;
constexpr uint32_t updateEndingCreditsTransitionSnowboardIconResetSpin = 0x8003D68Cu;
constexpr uint32_t updateEndingCreditsTransitionSnowboardIconExpandSpin = 0x8003D720u;
constexpr uint32_t updateEndingCreditsTransitionSnowboardIconFastSpin = 0x8003D7C0u;
constexpr uint32_t updateEndingCreditsTransitionSnowboardIconWaitStart = 0x8003D88Cu;
constexpr uint32_t initEndingCreditsTransitionSnowboardIcon = 0x8003D908u;
constexpr uint32_t drawEndingCreditsTransitionSnowflakeIcon = 0x8003D974u;
constexpr uint32_t updateEndingCreditsTransitionSnowflakeIconReverseSpin = 0x8003D9A8u;
constexpr uint32_t updateEndingCreditsTransitionSnowflakeIconForwardSpin = 0x8003DA24u;
constexpr uint32_t updateEndingCreditsTransitionSnowflakeIconIdle = 0x8003DA98u;
constexpr uint32_t initEndingCreditsTransitionSnowflakeIcon = 0x8003DB1Cu;
constexpr uint32_t drawEndingCreditsTransitionLogoWipe = 0x8003DB84u;
constexpr uint32_t updateEndingCreditsTransitionLogoWipeIdle = 0x8003DBB8u;
constexpr uint32_t updateEndingCreditsTransitionLogoWipeClose = 0x8003DBE8u;
constexpr uint32_t updateEndingCreditsTransitionLogoWipeWaitClose = 0x8003DC70u;
constexpr uint32_t updateEndingCreditsTransitionLogoWipeOpen = 0x8003DCCCu;
constexpr uint32_t initEndingCreditsTransitionLogoWipe = 0x8003DD64u;
// The menus' tilemap record set-up.
constexpr uint32_t initMenuTilemapSprite = 0x80017168u;
} // namespace vram

} // namespace drimzel::endings
