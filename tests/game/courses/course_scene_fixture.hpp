// A whole course scene on a synthetic cartridge (no GoogleTest; the course
// scene benchmark uses it too): every course's model, surface (a flat grid
// course) and extra assets and the race's common assets as compressed
// payloads at their ROM ranges, every per-course list table pointing at an
// empty list, and a race of any kind set up as the race scene does it
// (assets through loadRaceCourseAssets, tasks through
// initRaceCourseSceneTasks, four racers planted, 1 or 4 viewports), with
// one game frame of its tasks and one display-list build. The game's own
// section table resolves every stored function word. The heap, the render
// scratch and the graphics block are the caller's.
#pragma once

#include <cstdint>
#include <vector>

#include "course_surface_fixture.hpp"
#include "game/courses/course_markers.hpp"
#include "game/courses/course_props.hpp"
#include "game/courses/course_scenery.hpp"
#include "game/courses/intro_sprites.hpp"
#include "game/courses/score_attack_rings.hpp"
#include "game/courses/thrown_pickups.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/dma.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "game/sections.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rom.hpp"
#include "recomp/ultra_calls.hpp"
#include "testkit/asset_encoder.hpp"
#include "testkit/fixed_tables.hpp"

namespace coursescene {

using GameAddr = uint32_t;
using Bytes = std::vector<uint8_t>;

struct Range {
    uint32_t start, end;
};
// Each course's compressed model (slot 9), surface (27) and extra (29)
// assets, and the compressed assets of every race (slots 11, 28, 42).
constexpr Range course_model[10] = {
    {0x163410, 0x171480}, {0x171480, 0x17D220}, {0x17D220, 0x186910}, {0x186910, 0x197490}, {0x197490, 0x1A5620},
    {0x1A5620, 0x1B3160}, {0x1B3160, 0x1C24B0}, {0x1C24B0, 0x1C9630}, {0x1C9630, 0x1D3070}, {0x1D3070, 0x1D82B0}};
constexpr Range course_surface[10] = {
    {0x21D9D0, 0x222500}, {0x222500, 0x2274A0}, {0x2274A0, 0x22AE50}, {0x22AE50, 0x2308E0}, {0x2308E0, 0x2349E0},
    {0x2349E0, 0x23A7D0}, {0x23A7D0, 0x23E9D0}, {0x23E9D0, 0x23FCC0}, {0x23FCC0, 0x241160}, {0x241160, 0x2427D0}};
constexpr Range course_extra[10] = {
    {0x1EC0F0, 0x1EC4A0}, {0x1EC4A0, 0x1EC810}, {0x1EC810, 0x1ECD00}, {0x1ECD00, 0x1ED910},
    {0x1ED910, 0x1EDC80}, {0x1EDC80, 0x1EE060}, {0x1EE060, 0x1EEEA0}, {0, 0},
    {0x1EEEA0, 0x1EF1D0}, {0x1EF1D0, 0x1EF530}};
constexpr Range common_ranges[] = {{0x1D82B0, 0x1DCED0}, {0x1E74E0, 0x1EC0F0}, {0x5DAF30, 0x5DB9D0}};

constexpr GameAddr rom_dma_messages = 0x80124000u;
constexpr GameAddr empty_list = 0x80700000u; // every list table points here: markers only
constexpr GameAddr positional_request_head = 0x80121938u;
constexpr GameAddr render_task = drimzel::frame::render_task0;
constexpr GameAddr graphics_block = drimzel::frame::render_task::graphics_block.address(render_task);
constexpr GameAddr list_start = drimzel::frame::render_task::display_list.address(render_task);
constexpr uint32_t list_bytes = 4 * 0x6000; // the render task's display list

// A race kind that changes a course's task list.
struct Race {
    int16_t course;
    uint8_t mode = 0, player = 0, race_type = 0, pickups_off = 0;
};

// The cartridge: zeros but for the compressed payloads (blank model and
// extra blocks, the flat surface asset), installed behind the ROM DMA.
inline void install_rom() {
    Bytes rom(8u << 20, 0);
    auto place = [&](Range r, const Bytes& content) {
        const Bytes packed = encoder::compress(content, true);
        if (r.start + packed.size() > r.end) std::abort();
        std::copy(packed.begin(), packed.end(), rom.begin() + r.start);
    };
    coursefix::GridCourse grid({.x0 = -400,
                                .z0 = 400,
                                .cell_width = 100,
                                .cell_length = 100,
                                .columns = 8,
                                .rows = 8,
                                .height = [](uint32_t, uint32_t) { return (int16_t)7; }});
    const Bytes surface = grid.asset().bytes();
    const Bytes blank(0x2000, 0);
    for (uint32_t c = 0; c < 10; c++) {
        place(course_model[c], blank);
        place(course_surface[c], surface);
        if (course_extra[c].end != 0) place(course_extra[c], blank);
    }
    for (Range r : common_ranges) place(r, blank);
    recomp::set_rom_contents(std::move(rom));
}

// After the heap and the render scratch are set up: the section table, the
// ROM DMA's queue, empty asset slots from 7 on, the game data the objects
// read (fixed-point tables, empty lists), the render task's framebuffer.
inline void prepare(uint8_t* rdram, recomp_context* ctx) {
    drimzel::register_game_sections();
    recomp::overlays::init_overlays();
    load_overlays(0x1000, (int32_t)0x80000400u, 0x100000);
    kelvarn::osCreateMesgQueue(rdram, (int32_t)drimzel::dma::rom_dma_queue, (int32_t)rom_dma_messages, 1);
    for (int32_t slot = 7; slot < 64; slot++) recomp::store_h(rdram, drimzel::assets::slot_address(slot), 0xFFFF);
    testkit::load_fixed_math_tables(rdram);
    for (uint32_t a = 0; a < 0x400; a += 4) recomp::store_w(rdram, empty_list + a, 0xFFFFFFFFu);
    namespace cs = drimzel::courses;
    for (uint32_t table :
         {cs::course_scenery_lists, cs::course_coin_lists, cs::texture_marker_lists, cs::course_prop_lists,
          cs::course_collectible_lists, cs::rank_model_lists, cs::intro_sprite_lists, cs::intro_sprite_quads,
          cs::animated_sprite_lists, cs::score_attack_ring_lists, cs::thrown_launch_point_lists})
        for (uint32_t k = 0; k < 10; k++) recomp::store_w(rdram, table + 4 * k, empty_list);
    recomp::set(rdram, render_task, drimzel::frame::render_task::framebuffer, 0x803B4000u);
    recomp::call(rdram, ctx, setTitleFadeColor, 0, 0, 0);
    install_rom();
}

// Racer 0's course surface and laps move on with the frame, so the
// scripted objects pass their stages (the flyover's trigger on frame 5,
// lap 1 from 60, lap 2 from 120).
inline void script_racer0(uint8_t* rdram, int frame) {
    using rp = drimzel::racers::race_player;
    const GameAddr a = drimzel::racers::racer_address(0);
    recomp::set(rdram, a, rp::surface_index, (int16_t)(frame == 5 ? 53 : 0));
    recomp::set(rdram, a, rp::lap_count, (int8_t)(frame < 60 ? 0 : frame < 120 ? 1 : 2));
}

// The race: the last race's blocks freed, its kind, four active racers on
// the flat ground, the course's assets and tasks, `views` viewports whose
// cameras stand near the start.
inline void start_race(uint8_t* rdram, recomp_context* ctx, const Race& r, uint32_t views) {
    namespace race = drimzel::race;
    using rp = drimzel::racers::race_player;
    using gv = race::game_viewport;
    recomp::set(rdram, race::course_id, r.course);
    recomp::set(rdram, race::game_mode, r.mode);
    recomp::set(rdram, race::player_count, r.player);
    recomp::set(rdram, race::race_type, r.race_type);
    recomp::store_b(rdram, race::pickups_off, r.pickups_off);
    recomp::call(rdram, ctx, releaseMenuAssetHandles);
    recomp::call(rdram, ctx, updateRelocatableHeap);
    recomp::call(rdram, ctx, resetAllViewports);
    recomp::call(rdram, ctx, initCallbackTaskScheduler, 1);
    for (uint32_t n = 0; n < 4; n++) {
        const GameAddr a = drimzel::racers::racer_address(n);
        recomp::set(rdram, a, rp::racer_index, (uint16_t)n);
        recomp::set(rdram, a, rp::is_active, (uint8_t)1);
        recomp::set(rdram, a, rp::position[0], (int32_t)(50 * n) * 0x10000);
        recomp::set(rdram, a, rp::position[1], 14 * 0x10000);
        recomp::set(rdram, a, rp::position[2], 0);
    }
    script_racer0(rdram, 0);
    recomp::call(rdram, ctx, loadRaceCourseAssets);
    recomp::call(rdram, ctx, initRaceCourseSceneTasks);
    const int16_t rects[2][4][4] = {{{0, 0, 319, 239}},
                                    {{0, 0, 159, 119}, {160, 0, 319, 119}, {0, 120, 159, 239}, {160, 120, 319, 239}}};
    for (uint32_t v = 0; v < views; v++) {
        const int16_t(&q)[4] = rects[views == 1 ? 0 : 1][v];
        const GameAddr vp = race::viewport_address(v);
        recomp::set(rdram, vp, gv::enabled, (uint8_t)1);
        recomp::set(rdram, vp, gv::on_screen, (uint8_t)1);
        recomp::set(rdram, vp, gv::clip_left, q[0]);
        recomp::set(rdram, vp, gv::clip_top, q[1]);
        recomp::set(rdram, vp, gv::clip_right, q[2]);
        recomp::set(rdram, vp, gv::clip_bottom, q[3]);
        for (uint32_t k = 0; k < 3; k++)
            recomp::set(rdram, race::camera_address(v), race::race_camera::view_translation[k],
                        -(int32_t)(100 * v) * 0x10000);
    }
}

// One game frame of the course's tasks.
inline void update(uint8_t* rdram, recomp_context* ctx, int frame) {
    script_racer0(rdram, frame);
    recomp::set(rdram, drimzel::game_tasks::game_frame_counter, (uint16_t)frame);
    recomp::call(rdram, ctx, resetRenderScratchAllocator);
    recomp::call(rdram, ctx, resetRenderCallbackQueues);
    recomp::call(rdram, ctx, selectMenuRenderScratchBuffer, 0);
    recomp::store_w(rdram, positional_request_head, 0);
    recomp::call(rdram, ctx, updateCallbackTasks);
}

// The frame's display lists of every viewport; the cursor after them.
inline GameAddr build(uint8_t* rdram, recomp_context* ctx) {
    recomp::set(rdram, drimzel::render::display_list_start, graphics_block);
    recomp::set(rdram, drimzel::render::display_list_cursor, list_start);
    recomp::call(rdram, ctx, appendViewportDisplayLists, 0);
    return recomp::get(rdram, drimzel::render::display_list_cursor);
}

} // namespace coursescene
