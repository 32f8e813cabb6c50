// Course draws through the real display-list builder: the heap with the
// course model asset (slots 8 and 9) and the shared sprite table (slot 28),
// the course's states and draw callbacks registered at their addresses, a
// camera per viewport, and frames of one update pass and one build.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "../engine/frame_fixture.hpp"
#include "game/courses/billboard_marker.hpp"
#include "game/courses/course_draw.hpp"
#include "game/courses/course_model.hpp"
#include "game/courses/scrolling_texture.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/rom_assets.hpp"
#include "testkit/rdp_decoder.hpp"

namespace coursetest {

using frametest::Commands;
using testkit::GameAddr;
using Lines = std::vector<std::string>;
namespace courses = drimzel::courses;
namespace race = drimzel::race;
namespace render = drimzel::render;
namespace vds = drimzel::render::viewport_draw_state;
using ctask = drimzel::callback_tasks::task;

constexpr GameAddr positional_request_head = 0x80121938u;

// Expected command words as the decoder prints them.
inline Lines lines(const Commands& words) { return rdp::decode_all(words); }

// The tabled load of a wrapping 32 × 64 4-bit texture, and of a 16-colour
// palette (the scrolling textures and the billboard markers).
inline Commands wrap_32x64_load(GameAddr image) {
    return {{0xFD500000, image}, {0xF5500000, 0x07018050}, {0xE6000000, 0},         {0xF3000000, 0x071FF400},
            {0xE7000000, 0},     {0xF5400400, 0x00018050}, {0xF2000000, 0x0007C0FC}};
}
inline Commands palette16_load(GameAddr palette) {
    return {{0xFD100000, palette}, {0xE8000000, 0},          {0xF5000100, 0x07000000},
            {0xE6000000, 0},       {0xF0000000, 0x0703C000}, {0xE7000000, 0}};
}
// A packed matrix element (row r, column c) as s15.16.
inline int32_t matrix_element(const testkit::Rdram& rdram, GameAddr m, int r, int c) {
    const uint32_t k = (uint32_t)(4 * r + c);
    const uint32_t hi = rdram.r32(m + 4 * (k / 2)), lo = rdram.r32(m + 32 + 4 * (k / 2));
    const uint32_t integer = k % 2 == 0 ? hi >> 16 : hi & 0xFFFF, fraction = k % 2 == 0 ? lo >> 16 : lo & 0xFFFF;
    return (int32_t)((integer << 16) | fraction);
}

inline Commands joined(std::initializer_list<Commands> parts) {
    Commands out;
    for (const Commands& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class CourseDrawTest : public frametest::FrameTest {
protected:
    static constexpr GameAddr render_task = drimzel::frame::render_task0;
    static constexpr GameAddr graphics_block = drimzel::frame::render_task::graphics_block.address(render_task);
    static constexpr GameAddr list_start = drimzel::frame::render_task::display_list.address(render_task);

    void SetUp() override {
        FrameTest::SetUp();
        call(initCallbackTaskScheduler, 0);
        rdram.w32(render_task, drimzel::frame::render_task::framebuffer, 0x803B4000u);
        call(setTitleFadeColor, 0, 0, 0);
        testkit::register_function(courses::vram::renderRaceCourseModel, renderRaceCourseModel);
        testkit::register_function(courses::vram::renderRaceCourseBackdrop, renderRaceCourseBackdrop);
        testkit::register_function(courses::vram::updateRaceCourseModelRenderTask, updateRaceCourseModelRenderTask);
        testkit::register_function(race::entry::initRaceCourseModelRenderTask, initRaceCourseModelRenderTask);
        testkit::register_function(courses::vram::renderRaceCourseScrollingTexture, renderRaceCourseScrollingTexture);
        testkit::register_function(courses::vram::updateRaceCourseScrollingTexture, updateRaceCourseScrollingTexture);
        testkit::register_function(race::entry::initRaceCourseScrollingTexture, initRaceCourseScrollingTexture);
        testkit::register_function(courses::vram::renderCourseBillboardMarker, renderCourseBillboardMarker);
        testkit::register_function(courses::vram::updateCourseBillboardMarker, updateCourseBillboardMarker);
        testkit::register_function(race::entry::initCourseBillboardMarker, initCourseBillboardMarker);
        slot8 = block_in_slot(race::slot::course_raw, 0x800);
        slot9 = block_in_slot(race::slot::course_model, 0x100);
        sprites = block_in_slot(race::slot::common_b, 0x200);
        // The sprite table: three entries, then the palette area.
        rdram.w32(sprites, drimzel::sprites::asset_table::entry_count, 3);
        for (uint32_t i = 0; i < 3; i++) {
            GameAddr e = sprites + drimzel::sprites::asset_table::entries + 8 * i;
            rdram.w32(e, drimzel::sprites::entry::image_offset, 0x100 + 0x40 * i);
            rdram.w16(e, drimzel::sprites::entry::palette_index, (uint16_t)(2 - i));
            rdram.w8(e, drimzel::sprites::entry::width, 32);
            rdram.w8(e, drimzel::sprites::entry::height, 64);
        }
        // The transform template: identity rotation and a translation that
        // the backdrop replaces.
        using tr = drimzel::fixed::transform;
        for (uint32_t off = 0; off < tr::size; off += 4) rdram.w32(drimzel::fixed::identity_transform + off, 0);
        for (int d = 0; d < 3; d++) rdram.w16(drimzel::fixed::identity_transform + 2u * (uint32_t)(4 * d), 4096);
        for (uint32_t k = 0; k < 3; k++) rdram.w32(drimzel::fixed::identity_transform, tr::t[k], 0x12345678u);
    }

    GameAddr block_in_slot(int32_t slot, uint32_t bytes) {
        int16_t handle = (int16_t)call(allocRelocatableHeapBlock, bytes);
        rdram.w16(drimzel::assets::slot_address(slot), (uint16_t)handle);
        return (GameAddr)call(getRelocatableHeapBlockBase, (int32_t)handle);
    }
    GameAddr sprite_image(uint32_t i) const { return sprites + 0x100 + 0x40 * i; }
    GameAddr sprite_palette(uint32_t i) const {
        return sprites + drimzel::sprites::asset_table::entries + 8 * 3 + 32 * (2 - i);
    }

    // n drawn viewports (1, 2 or 4), each camera at its own eye point.
    void viewports(uint32_t n) {
        const int16_t rects[3][4][4] = {
            {{0, 0, 320, 240}},
            {{0, 0, 320, 120}, {0, 120, 320, 240}},
            {{0, 0, 160, 120}, {160, 0, 320, 120}, {0, 120, 160, 240}, {160, 120, 320, 240}},
        };
        const int16_t(&r)[4][4] = rects[n == 1 ? 0 : n == 2 ? 1 : 2];
        for (uint32_t v = 0; v < n; v++) {
            viewport(v, r[v][0], r[v][1], r[v][2], r[v][3]);
            eye(v, {(int32_t)(0x10000 * (v + 1) * 7), -(int32_t)(0x18000 * (v + 1)), (int32_t)(0x80000000u >> v)});
        }
    }
    // The camera of viewport v with its view translation the negated eye.
    std::array<int32_t, 3> eyes[4]{};
    void eye(uint32_t v, std::array<int32_t, 3> e) {
        eyes[v] = e;
        for (uint32_t k = 0; k < 3; k++)
            rdram.w32(race::camera_address(v), race::race_camera::view_translation[k], 0u - (uint32_t)e[k]);
    }

    GameAddr task(uint32_t first_state, uint16_t user_id = 0) {
        GameAddr t = (GameAddr)call(createCallbackTaskWithUserId, first_state, 0, 100, user_id);
        EXPECT_NE(t, 0u);
        return t;
    }
    // The game frame's start and one pass of the given tasks' states.
    void update(std::initializer_list<GameAddr> tasks) {
        call(resetRenderScratchAllocator);
        call(resetRenderCallbackQueues);
        call(selectMenuRenderScratchBuffer, 0);
        rdram.w32(positional_request_head, 0);
        for (GameAddr t : tasks) call_address(rdram.r32(t, ctask::function), t);
        expect_stack_balanced();
    }
    Commands build() { return build_viewport_lists(graphics_block, list_start); }

    // Every run of the decoded list that starts as the given lines start.
    static std::vector<Lines> runs_from(const Lines& dl, const Lines& start, size_t length) {
        std::vector<Lines> out;
        for (size_t i = 0; i + start.size() <= dl.size(); i++) {
            if (!std::equal(start.begin(), start.end(), dl.begin() + (long)i)) continue;
            out.emplace_back(dl.begin() + (long)i, dl.begin() + (long)std::min(dl.size(), i + length));
        }
        return out;
    }
    Lines prologue(bool segment3 = true) const {
        Commands c = {{0xE7000000, 0}, {0xBC000806, slot8}};
        if (segment3) c.push_back({0xBC000C06, slot9});
        return lines(c);
    }

    GameAddr slot8 = 0, slot9 = 0, sprites = 0;
};

} // namespace coursetest
