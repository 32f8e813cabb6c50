// Racer drawing per display-list build: four racers (model, board, shadow)
// drawn in four viewports, the first viewport's pass packing the matrices
// and the shadow. Target: at most 0.2 ms a build.
#include <benchmark/benchmark.h>

#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_draw.hpp"
#include "game_image.hpp"
#include "recomp/gamecode.hpp"

namespace {

namespace render = drimzel::render;
namespace vds = drimzel::render::viewport_draw_state;
namespace draw = drimzel::racers::draw;
using rp = drimzel::racers::race_player;

// Times the drawing of racer models and ground shadows into a display list. The fixture fills the
// asset slots with heap blocks and gives four racers their own character, board and ground points.
// Each build rewinds the scratch and display list cursors once, then draws the racers in each
// viewport in turn, with the first viewport flagged. The two areas lie 0x100000 bytes apart, which
// is the room the scratch data has before it would reach the list.
constexpr uint32_t scratch = 0x80400000u;
constexpr uint32_t display_list = 0x80500000u;

struct Fixture : bench::GameImage {
    Fixture() {
        recomp::call(rdram, &ctx, initRelocatableHeap);
        // Puts a new block's handle in the slot and returns the block's current base, for callers
        // that need to write into it.
        auto block = [&](int32_t slot) {
            int32_t handle = recomp::call(rdram, &ctx, allocRelocatableHeapBlock, 0x400u);
            recomp::store_h(rdram, drimzel::assets::slot_address(slot), (uint16_t)handle);
            return (uint32_t)recomp::call(rdram, &ctx, getRelocatableHeapBlockBase, handle);
        };
        block(draw::board_model_slot);
        // The count at +4 covers the board texture indices 0 to 3 given to the racers below.
        recomp::store_w(rdram, block(draw::board_texture_slot) + 4, 4); // four board textures
        for (uint32_t i = 0; i < 4; i++) {
            // The slots follow one another by character, and racer i is character i, so the racers
            // share no body model or texture.
            block(draw::body_model_slot + (int32_t)i);
            block(draw::body_texture_slot + (int32_t)i);
            const uint32_t r = drimzel::racers::racer_address(i);
            recomp::set(rdram, r, rp::racer_index, (uint16_t)i);
            recomp::set(rdram, r, rp::character_index, (uint8_t)i);
            recomp::set(rdram, r, rp::board_index, (uint8_t)i);
            recomp::set(rdram, r, rp::board_texture_index, (uint8_t)i);
            recomp::set(rdram, r, rp::motion_part_count, (int16_t)14);
            // Racer 0 gets 0 to 0xB0000 and racer 1 gets 0x10000 to 0xC0000, so their ground
            // points differ.
            for (uint32_t k = 0; k < 12; k++)
                recomp::set(rdram, r, rp::corner_ground_points[k], (int32_t)(0x10000 * (k + i)));
        }
    }

    void build() {
        recomp::set(rdram, render::frame_scratch_base, scratch);
        // Rewound once per build and not per viewport: what the first pass packs must stay intact
        // while the later viewports draw from it.
        recomp::set(rdram, render::frame_scratch_cursor, scratch);
        recomp::set(rdram, render::display_list_cursor, display_list);
        for (uint8_t v = 0; v < 4; v++) {
            recomp::set(rdram, vds::viewport_index, v);
            // Set to 1 for viewport 0 and 0 for the rest, so viewport 0 has to be drawn first.
            recomp::set(rdram, vds::first_viewport, (uint8_t)(v == 0));
            for (uint32_t i = 0; i < 4; i++) {
                const uint32_t r = drimzel::racers::racer_address(i);
                recomp::call(rdram, &ctx, drawRacePlayerModel, r);
                recomp::call(rdram, &ctx, drawRacePlayerGroundShadow, r);
            }
        }
    }
};

void BM_FourRacersFourViewports(benchmark::State& state) {
    Fixture fx;
    for (auto _ : state) {
        fx.build();
        benchmark::DoNotOptimize(recomp::get(fx.rdram, render::display_list_cursor));
    }
}
BENCHMARK(BM_FourRacersFourViewports)->Unit(benchmark::kMicrosecond);

} // namespace
