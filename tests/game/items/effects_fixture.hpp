// Effect actors through the real task list and display-list builder, on the
// course draw fixture: the race's task quotas, the effect and item sprite
// tables and the two item model blocks in their slots, a sprite transform
// template that is not the identity (so a draw that does not copy it shows),
// the fixed-point tables, the effects' states registered at their
// addresses, and readers of what a frame drew.
#pragma once

#include <cmath>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "../courses/course_draw_fixture.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/items/effects.hpp"
#include "testkit/race.hpp"

namespace itemtest {

using namespace coursetest;
namespace items = drimzel::items;
using testkit::race::Vec3;

constexpr int32_t race_task_quotas = 1; // initCallbackTaskScheduler's race mode

// The sprite transform template: a rotation with every entry distinct and a
// translation the effects replace.
constexpr std::array<int16_t, 9> template_rotation = {4096, 7, -9, 11, 4096, 13, -17, 19, 4096};

class EffectsTest : public CourseDrawTest {
protected:
    static constexpr uint32_t effect_sprite_count = 64;
    static constexpr uint32_t item_sprite_count = 8;

    void SetUp() override {
        CourseDrawTest::SetUp();
        call(initCallbackTaskScheduler, race_task_quotas);
        testkit::load_fixed_math_tables(rdram.get());
        using tr = drimzel::fixed::transform;
        for (uint32_t k = 0; k < 9; k++)
            rdram.w16(items::sprite_transform_template + 2 * k, (uint16_t)template_rotation[k]);
        for (uint32_t k = 0; k < 3; k++) rdram.w32(items::sprite_transform_template, tr::t[k], 0x5A5A0000u + k);
        effect_sheet = sprite_table(items::slot::effect_sprites, effect_sprite_count, 16);
        item_sheet = sprite_table(items::slot::item_sprites, item_sprite_count, 16);
        models2 = block_in_slot(items::slot::models_segment2, 0x100);
        models3 = block_in_slot(items::slot::models_segment3, 0x100);
        namespace v = items::vram;
        const std::pair<GameAddr, recomp_func_t> functions[] = {
            {v::initRacePlayerHitEffect, initRacePlayerHitEffect},
            {v::updateRacePlayerHitEffect, updateRacePlayerHitEffect},
            {v::renderRacePlayerHitEffect, renderRacePlayerHitEffect},
            {v::initRacePlayerShockEffect, initRacePlayerShockEffect},
            {v::updateRacePlayerShockEffect, updateRacePlayerShockEffect},
            {v::renderRacePlayerShockEffect, renderRacePlayerShockEffect},
            {v::initRaceItemProjectileTrailEffect, initRaceItemProjectileTrailEffect},
            {v::updateRaceItemProjectileTrailEffect, updateRaceItemProjectileTrailEffect},
            {v::renderRaceItemProjectileTrailEffect, renderRaceItemProjectileTrailEffect},
        };
        for (const auto& [address, f] : functions) testkit::register_function(address, f);
        // The world sounds are logged, not queued.
        testkit::fake(enqueuePositionalSoundEffect, [this](uint8_t* rd, recomp_context* c) {
            auto [sound, position, volume, priority] = recomp::args<int16_t, GameAddr, int16_t, int16_t>(rd, c);
            sounds.push_back("sound " + std::to_string(sound) + " at " + rdp::hex(position) + " " +
                             std::to_string(volume) + " " + std::to_string(priority));
        });
        // Every matrix an effect builds, with the viewport pass it was built in.
        testkit::fake(allocFixedTransformMatrix, [this](uint8_t* rd, recomp_context* c) {
            allocFixedTransformMatrix(rd, c);
            built.push_back({recomp::get(rd, vds::viewport_index), (GameAddr)c->r2});
        });
    }

    // A sprite table of n w × w sprites in a block of its own in `slot`:
    // sprite i's image at +0x400 + 0x100 × i, its palette slot i % 16.
    GameAddr sprite_table(int32_t slot, uint32_t n, uint8_t w) {
        namespace sp = drimzel::sprites;
        const GameAddr table = block_in_slot(slot, 0x400 + 0x100 * n);
        rdram.w32(table, sp::asset_table::entry_count, n);
        for (uint32_t i = 0; i < n; i++) {
            const GameAddr e = table + sp::asset_table::entries + sp::asset_table::entry_size * i;
            rdram.w32(e, sp::entry::image_offset, 0x400 + 0x100 * i);
            rdram.w16(e, sp::entry::palette_index, (uint16_t)(i % 16));
            rdram.w8(e, sp::entry::width, w);
            rdram.w8(e, sp::entry::height, w);
        }
        return table;
    }
    static GameAddr sheet_image(GameAddr table, uint32_t i) { return table + 0x400 + 0x100 * i; }
    static GameAddr sheet_palette(GameAddr table, uint32_t i, uint32_t n) {
        namespace sp = drimzel::sprites;
        return table + sp::asset_table::entries + sp::asset_table::entry_size * n +
               sp::asset_table::palette_slot_size * (i % 16);
    }
    GameAddr effect_image(uint32_t i) const { return sheet_image(effect_sheet, i); }
    GameAddr effect_palette(uint32_t i) const { return sheet_palette(effect_sheet, i, effect_sprite_count); }
    GameAddr item_image(uint32_t i) const { return sheet_image(item_sheet, i); }
    GameAddr item_palette(uint32_t i) const { return sheet_palette(item_sheet, i, item_sprite_count); }

    // One game frame: the render scratch and queues emptied, one pass of the
    // task list, then the display-list build; the list's words, or decoded.
    Commands frame_words() {
        call(resetRenderScratchAllocator);
        call(resetRenderCallbackQueues);
        call(selectMenuRenderScratchBuffer, 0);
        built.clear();
        call(updateCallbackTasks);
        expect_stack_balanced();
        return build();
    }
    Lines frame() { return lines(frame_words()); }
    // The camera-facing rotation of viewport v's pass.
    static GameAddr camera_facing(uint32_t v) {
        return drimzel::frame::graphics_block::camera_without_translation[v].address(graphics_block);
    }
    void pause(bool on) { rdram.w8(drimzel::race::pause_flag, on ? 1 : 0); }

    // The nodes of the task list in order, and how many nodes are free.
    std::vector<GameAddr> task_list() const {
        std::vector<GameAddr> out;
        for (GameAddr t = rdram.r32(drimzel::callback_tasks::list_head, ctask::next); t != 0;
             t = rdram.r32(t, ctask::next))
            out.push_back(t);
        return out;
    }
    uint16_t free_nodes() const { return rdram.r16(drimzel::callback_tasks::free_count); }

    // A viewport camera's eye right at p, or 4000 units away along x (the
    // cull window reaches 2976).
    void eye_near(uint32_t v, const Vec3& p) { eye(v, p); }
    void eye_far(uint32_t v, const Vec3& p) { eye(v, {p[0] + 4000 * 0x10000, p[1], p[2]}); }

    struct Built {
        uint8_t viewport;
        GameAddr matrix;
    };
    std::vector<Built> built;
    std::vector<std::string> sounds;
    GameAddr effect_sheet = 0, item_sheet = 0, models2 = 0, models3 = 0;
};

// The functions that stored state and draw addresses name sit there in the
// build's manifest.
inline void expect_at_their_addresses(std::initializer_list<std::pair<const char*, GameAddr>> functions) {
    const std::map<std::string, GameAddr> address = testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST);
    for (const auto& [name, vram] : functions) {
        SCOPED_TRACE(name);
        ASSERT_EQ(address.count(name), 1u);
        EXPECT_EQ(address.at(name), vram);
    }
}

// ---- The lists effects append, from the published command encoding ----

// The texture and palette loads of a 4-bit sprite of edge n (16 or 32).
inline Commands sprite_load(GameAddr image, GameAddr palette, uint32_t n) {
    return joined({{{0xFD500000, image},
                    {0xF5500000, 0x07080200},
                    {0xE6000000, 0},
                    {0xF3000000, n == 16 ? 0x0703F800u : 0x070FF400u},
                    {0xE7000000, 0},
                    {n == 16 ? 0xF5400200u : 0xF5400400u, 0x00080200},
                    {0xF2000000, n == 16 ? 0x0003C03Cu : 0x0007C07Cu}},
                   palette16_load(palette)});
}
// Loaded matrix, the viewport's camera-facing rotation, four vertices and
// the triangles (3, 2, 1) and (3, 1, 0).
inline Commands quad_geometry(GameAddr matrix, GameAddr camera_rotation, GameAddr vertices) {
    return {{0x01020040, matrix}, {0x01000040, camera_rotation}, {0x0400103F, vertices}, {0xB1060402, 0x00060200}};
}
inline Commands call_list(GameAddr list) { return {{0x06000000, list}}; }
inline Commands flash_render_state() {
    return {{0xBB000001, 0xFFFFFFFF}, {0xFC121824, 0xFF33FFFF}, {0xB900031D, 0x005049D8}};
}
inline Commands prim_alpha(uint8_t alpha) { return {{0xFA000000, 0xFFFFFF00u | alpha}}; }

} // namespace itemtest
