// The race HUD's cost per frame: updateRaceHud and the HUD draws of a
// four-viewport frame in the three-player mode, the mode with the most
// draws (the layouts, the score and lap text in each viewport, the progress
// meter and the no-entry panel over the screen). The HUD's own render
// queues are drained as the display-list build drains them. Target: under
// 100 µs a frame.
#include <benchmark/benchmark.h>

#include "game/engine/menu_font.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "game_image.hpp"
#include "recomp/gamecode.hpp"
#include "testkit/printf_tables.hpp"

namespace {

namespace race = drimzel::race;
namespace hud = drimzel::race::hud;
namespace render = drimzel::render;
namespace vds = drimzel::render::viewport_draw_state;
using rp = drimzel::racers::race_player;

// Times the HUD from its update to its finished drawing commands. The fixture plants sprite
// tables, a font and the race state once. Each frame then rewinds the scratch memory, the display
// list and the callback queues, lets updateRaceHud fill the queues, and drains them under a clip
// area set by hand: two queues for each viewport, then one for the screen. The draws append at the
// display list cursor, from which the benchmark reads the length.
constexpr uint32_t display_list = 0x80500000u;

struct Fixture : bench::GameImage {
    Fixture() {
        testkit::plant_printf_tables(rdram);
        // The heap has to be set up before the table blocks below are allocated from it.
        recomp::call(rdram, &ctx, initRelocatableHeap);
        recomp::call(rdram, &ctx, allocRenderCallbackScratchBuffer);
        // Sprite tables of 16 × 16 4-bit sprites: 160 in slot 31, 16 in slot
        // 28; the 64 × 64 font in slot 6.
        auto table = [&](int32_t slot, uint32_t entries, uint8_t size) {
            // The largest table fits this block: 160 entries end at 0x508, below the pixels at
            // 0x1000, and the last 0x80-byte sprite ends at 0x6000.
            const int32_t handle = recomp::call(rdram, &ctx, allocRelocatableHeapBlock, 0x8000u);
            // The asset slot keeps the handle, not the address. The base is looked up separately
            // and used before the next allocation.
            recomp::store_h(rdram, drimzel::assets::slot_address(slot), (uint16_t)handle);
            const uint32_t t = (uint32_t)recomp::call(rdram, &ctx, getRelocatableHeapBlockBase, handle);
            recomp::store_w(rdram, t + 4, entries);
            for (uint32_t i = 0; i < entries; i++) {
                // An entry is 8 bytes: the pixel offset first, and the two size bytes at +6 and
                // +7. A 16 × 16 sprite at 4 bits takes 0x80 bytes, hence the step.
                recomp::store_w(rdram, t + 8 + 8 * i, 0x1000 + 0x80 * i);
                recomp::store_b(rdram, t + 14 + 8 * i, size);
                recomp::store_b(rdram, t + 15 + 8 * i, size);
            }
        };
        table(hud::sprite_slot, 160, 16);
        table(hud::effect_sprite_slot, 16, 16);
        table(drimzel::menu_font::font_slot, 1, 64);
        // Runs after the font's table has been put in its slot.
        recomp::call(rdram, &ctx, initMenuAsciiFontTexture);
        testkit::plant_text(rdram, hud::text::multiplayer_score, "%d");

        recomp::set(rdram, race::player_count, (uint8_t)3);
        recomp::set(rdram, race::game_mode, (uint8_t)0);
        recomp::set(rdram, race::lap_count, (uint16_t)3);
        recomp::store_h(rdram, hud::course_layout_address(0), 20); // checkpoints a lap
        recomp::set(rdram, race::hud_mode, (int16_t)2);            // what initRaceHud chooses for three players
        for (uint32_t i = 0; i < 4; i++) {
            const uint32_t r = drimzel::racers::racer_address(i);
            // Ranks run 3, 2, 1, 0 while scores run 95, 98, 101, 104, so the best score has rank 0
            // and the scores include both two and three digits.
            recomp::set(rdram, r, rp::rank, (uint8_t)(3 - i));
            recomp::set(rdram, r, rp::score, (int32_t)(95 + 3 * i));
            recomp::set(rdram, r, rp::character_index, (uint8_t)i);
            recomp::set(rdram, r, rp::item_kind, (uint8_t)1);
            recomp::set(rdram, r, rp::item_count, (uint8_t)1);
            recomp::set(rdram, r, rp::surface_index, (int16_t)(3 * i));
        }
    }

    void drain(uint32_t queue) { recomp::call(rdram, &ctx, runRenderCallbacks, queue); }

    void frame() {
        recomp::call(rdram, &ctx, resetRenderScratchAllocator);
        // The start lies display_list_offset bytes below the first command, so start plus offset
        // equals the rewound cursor.
        recomp::set(rdram, render::display_list_start, display_list - render::display_list_offset);
        recomp::set(rdram, render::display_list_cursor, display_list);
        // The queues are emptied before updateRaceHud; a reset after it would discard the draws it
        // queued.
        recomp::call(rdram, &ctx, resetRenderCallbackQueues);
        recomp::call(rdram, &ctx, updateRaceHud);
        for (uint8_t v = 0; v < 4; v++) {
            recomp::set(rdram, vds::viewport_index, v);
            recomp::set(rdram, vds::clip_width, (int16_t)160);
            recomp::set(rdram, vds::clip_height, (int16_t)120);
            // Bit 0 of v picks the column and bit 1 the row: viewport 3 is centred at (240, 180),
            // the lower right quarter of a 320 × 240 screen.
            recomp::set(rdram, vds::clip_center_x, (int16_t)(80 + 160 * (v & 1)));
            recomp::set(rdram, vds::clip_center_y, (int16_t)(60 + 120 * (v >> 1)));
            // Raised again for each viewport, so its text does not count on a font texture left by
            // the one before.
            recomp::set(rdram, drimzel::menu_font::texture_stale, (uint16_t)1);
            drain(hud::viewport_queue);
            // Drained second, so the overlay's commands follow the viewport's own in the list and
            // draw over them.
            drain(hud::viewport_overlay_queue);
        }
        // Index 4 follows the four viewports 0 to 3 and goes with the full-screen clip area.
        recomp::set(rdram, vds::viewport_index, (uint8_t)4);
        recomp::set(rdram, vds::clip_width, (int16_t)320);
        recomp::set(rdram, vds::clip_height, (int16_t)240);
        recomp::set(rdram, vds::clip_center_x, (int16_t)160);
        recomp::set(rdram, vds::clip_center_y, (int16_t)120);
        drain(hud::screen_queue);
    }
};

void BM_ThreePlayerHudFrame(benchmark::State& state) {
    Fixture fx;
    for (auto _ : state) {
        fx.frame();
        benchmark::DoNotOptimize(recomp::get(fx.rdram, render::display_list_cursor));
    }
    // Each frame rewinds the cursor, so this is the last frame's length alone. A command takes 8
    // bytes: a cursor 0x400 past the start means 128 commands.
    state.counters["commands"] = (double)((recomp::get(fx.rdram, render::display_list_cursor) - display_list) / 8u);
}
BENCHMARK(BM_ThreePlayerHudFrame)->Unit(benchmark::kMicrosecond);

} // namespace
