// Item projectiles: the fields of the projectile record that their creators
// fill, and the creation of the thrown-trail impact projectile, the one a
// course object throws.
#pragma once

#include <cstdint>

#include "game/items/effects.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::items {

namespace vram {
constexpr uint32_t createThrownTrailImpactProjectile = 0x8004B8B4u;
constexpr uint32_t initThrownTrailImpactProjectile = 0x8004B83Cu;
} // namespace vram

// `ItemProjectile`: what a creator stores before the first state runs.
struct item_projectile : effect_node {
    static constexpr auto position = data_array<int32_t, 3>(0x00);
    static constexpr auto heading = data_field<int16_t>(0x24);
    static constexpr auto surface_hint = data_field<int16_t>(0x26);
};

// The thrown-trail impact projectile's task: category 0, priority 30.
constexpr int32_t thrown_trail_impact_priority = 30;

} // namespace drimzel::items

extern "C" {
void createThrownTrailImpactProjectile(uint8_t* rdram, recomp_context* ctx);
void initThrownTrailImpactProjectile(uint8_t* rdram, recomp_context* ctx);
}
