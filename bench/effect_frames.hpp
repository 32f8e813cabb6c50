// What the effect benchmarks share: the display list in a block of its own,
// a stand-in for the viewport pass's camera-facing matrix, a new frame's
// scratch and queues, the commands appended since, and a viewport pass's
// draw state.
#pragma once

#include <cstdint>

#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game_image.hpp"
#include "recomp/gamecode.hpp"

namespace bench {

struct EffectFrames : GameImage {
    static constexpr uint32_t display_list_block = 0x80500000u;
    static constexpr uint32_t camera_facing = 0x80480000u; // stands for the pass's rotation-only matrix

    EffectFrames() {
        namespace render = drimzel::render;
        recomp::set(rdram, render::viewport_draw_state::camera_rotation, camera_facing);
        recomp::set(rdram, render::display_list_start, display_list_block);
    }

    // A sprite table of `entries` 16 × 16 4-bit sprites in a heap block
    // whose handle is in asset slot `slot`; its address.
    uint32_t sprite_table(int32_t slot, uint32_t entries) {
        const int32_t handle = recomp::call(rdram, &ctx, allocRelocatableHeapBlock, 0x800u);
        recomp::store_h(rdram, drimzel::assets::slot_address(slot), (uint16_t)handle);
        const uint32_t t = (uint32_t)recomp::call(rdram, &ctx, getRelocatableHeapBlockBase, handle);
        recomp::store_w(rdram, t + 4, entries);
        for (uint32_t i = 0; i < entries; i++) {
            recomp::store_w(rdram, t + 8 + 8 * i, 0x600 + 0x20 * i);
            recomp::store_b(rdram, t + 14 + 8 * i, 16);
            recomp::store_b(rdram, t + 15 + 8 * i, 16);
        }
        return t;
    }

    // The scratch and queues of a new frame.
    void new_frame() {
        namespace render = drimzel::render;
        recomp::call(rdram, &ctx, resetRenderScratchAllocator);
        recomp::call(rdram, &ctx, resetRenderCallbackQueues);
        recomp::call(rdram, &ctx, selectMenuRenderScratchBuffer, 0);
        recomp::set(rdram, render::display_list_cursor, display_list_block + render::display_list_offset);
    }
    // The commands appended since the frame began.
    double commands() const {
        namespace render = drimzel::render;
        return (recomp::get(rdram, render::display_list_cursor) - display_list_block - render::display_list_offset) /
               8.0;
    }
    void viewport_pass(uint8_t v) {
        namespace vds = drimzel::render::viewport_draw_state;
        recomp::set(rdram, vds::viewport_index, v);
        recomp::set(rdram, vds::first_viewport, (uint8_t)(v == 0));
    }
};

} // namespace bench
