// The racers' motion effects (spark bursts and their renderer, break
// particles, recovery and HUD sparkles, snow sprays, stun icons) on the
// effect actors' fixture: their states registered at their addresses, a
// scripted random sequence, a course's effect-type table, the effect-type
// sprites, and the HUD's sprite table in slot 31 laid out for
// `testkit::sprites::describe`.
#pragma once

#include <deque>

#include "effects_fixture.hpp"
#include "game/engine/random.hpp"
#include "game/items/motion_effects.hpp"
#include "game/racers/aerial_tricks.hpp"
#include "game/racers/hit_modes.hpp"
#include "testkit/sprite_draws.hpp"

namespace itemtest {

namespace race_kit = testkit::race;

class MotionEffectsTest : public EffectsTest {
protected:
    // The effect sprite of effect type t.
    static constexpr uint16_t type_sprite(uint32_t t) { return (uint16_t)(30 + t); }
    static constexpr uint32_t hud_sprite_count = 100;
    static constexpr GameAddr effect_type_table = 0x80300000u; // the course's bytes by surface type

    void SetUp() override {
        EffectsTest::SetUp();
        namespace v = items::vram;
        const std::pair<GameAddr, recomp_func_t> functions[] = {
            {v::initRaceItemSparkBurst, initRaceItemSparkBurst},
            {v::updateRaceItemSparkBurst, updateRaceItemSparkBurst},
            {v::initRaceItemTextureEffects, initRaceItemTextureEffects},
            {v::updateRaceItemTextureEffects, updateRaceItemTextureEffects},
            {v::renderRaceItemTextureEffects, renderRaceItemTextureEffects},
            {v::initRaceItemBreakParticle, initRaceItemBreakParticle},
            {v::updateRaceItemBreakParticle, updateRaceItemBreakParticle},
            {v::renderRaceItemBreakParticle, renderRaceItemBreakParticle},
            {drimzel::racers::reaction_entry::initRacePlayerRecoverySparkle, initRacePlayerRecoverySparkle},
            {v::updateRacePlayerRecoverySparkle, updateRacePlayerRecoverySparkle},
            {v::renderRacePlayerRecoverySparkle, renderRacePlayerRecoverySparkle},
            {v::initRaceUiSparkle, initRaceUiSparkle},
            {v::updateRaceUiSparkle, updateRaceUiSparkle},
            {v::renderRaceUiSparkle, renderRaceUiSparkle},
            {drimzel::racers::tricks::snow_spray, initRacePlayerSnowSpray},
            {v::updateRacePlayerSnowSpray, updateRacePlayerSnowSpray},
            {v::renderRacePlayerSnowSpray, renderRacePlayerSnowSpray},
            {drimzel::racers::tricks::landing_spray, initRacePlayerLandingSnowSpray},
            {v::updateRacePlayerLandingSnowSpray, updateRacePlayerLandingSnowSpray},
            {v::renderRacePlayerLandingSnowSpray, renderRacePlayerLandingSnowSpray},
            {v::initRaceUiStunOrbitingIcon, initRaceUiStunOrbitingIcon},
            {v::updateRaceUiStunOrbitingIcon, updateRaceUiStunOrbitingIcon},
            {v::renderRaceUiStunOrbitingIcon, renderRaceUiStunOrbitingIcon},
        };
        for (const auto& [address, f] : functions) testkit::register_function(address, f);
        // The random sequence the test scripts; 0 once it runs out.
        testkit::fake(randomNextMain, [this](uint8_t*, recomp_context* c) {
            random_draws++;
            uint8_t r = 0;
            if (!randoms.empty()) {
                r = randoms.front();
                randoms.pop_front();
            }
            recomp::ret(c, (int32_t)r);
        });
        for (uint32_t t = 0; t < 8; t++) rdram.w16(items::effect_type_sprites + 2 * t, type_sprite(t));
        rdram.w16(race::course_id, (uint16_t)course);
        rdram.w32(items::course_effect_type_tables + 4 * course, effect_type_table);
        for (uint32_t s = 0; s < 32; s++) rdram.w8(effect_type_table + s, 0);
        hud_sheet = block_in_slot(items::hud_sparkle_slot,
                                  testkit::sprites::images + testkit::sprites::image_bytes * hud_sprite_count);
        testkit::sprites::plant_table(rdram, hud_sheet, hud_sprite_count, 0);
        for (uint32_t i = 0; i < 4; i++) rdram.w16(race_kit::racer_at(i), race_kit::racer::racer_index, (uint16_t)i);
    }

    // The effect type of a surface on the current course.
    void effect_type(uint32_t surface, uint8_t type) { rdram.w8(effect_type_table + surface, type); }

    // A point of 3 x s32 in the test's scratch, its address.
    GameAddr point(uint32_t k, const Vec3& p) {
        const GameAddr a = 0x80310000u + 16 * k;
        for (uint32_t i = 0; i < 3; i++) rdram.w32(a + 4 * i, (uint32_t)p[i]);
        return a;
    }

    // The sprite of the effect sheet in `palette` slot of its table.
    GameAddr effect_palette_slot(uint16_t palette) const {
        namespace sp = drimzel::sprites;
        return effect_sheet + sp::asset_table::entries + sp::asset_table::entry_size * effect_sprite_count +
               sp::asset_table::palette_slot_size * palette;
    }

    // The HUD sheet's rectangles of a frame's list, as offsets from the
    // clip centre (cx, cy).
    std::vector<std::string> hud_draws(const Commands& words, int cx, int cy) const {
        return testkit::sprites::describe(words, {{'H', hud_sheet, hud_sprite_count}}, 0, cx, cy);
    }

    static constexpr uint32_t course = 3;
    std::deque<uint8_t> randoms;
    int random_draws = 0;
    GameAddr hud_sheet = 0;
};

} // namespace itemtest
