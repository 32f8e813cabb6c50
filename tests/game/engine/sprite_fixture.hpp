// Shared fixture of the 2D drawer tests: asset tables planted in rdram, the
// clip rectangle, and the display list appended at the cursor, read back as
// words or decoded by name.
#pragma once

#include <string>
#include <vector>

#include "game/engine/menu_sprites.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "testkit/game_test.hpp"
#include "testkit/rdp_decoder.hpp"

namespace spritetest {

using testkit::GameAddr;
using Words = std::vector<std::pair<uint32_t, uint32_t>>;
using Lines = std::vector<std::string>;

constexpr GameAddr dl_base = 0x80400000u;
constexpr GameAddr table_addr = 0x80200000u;

struct EntrySpec {
    uint32_t image_offset;
    uint16_t palette;
    uint8_t width, height;
};

class SpriteFixture : public testkit::GameTest {
protected:
    // The clip rectangle centred on (160, 120) and the cursor at dl_base.
    void set_clip(uint16_t width, uint16_t height) {
        namespace vds = drimzel::render::viewport_draw_state;
        rdram.w16(vds::clip_width, width);
        rdram.w16(vds::clip_height, height);
        rdram.w16(vds::clip_center_x, 160);
        rdram.w16(vds::clip_center_y, 120);
        rdram.w32(drimzel::render::display_list_cursor, dl_base);
    }
    // The flip table of the game's data (none, x, y, both), the heap and
    // the scratch buffers the menu drawers take.
    void prepare_menu_drawing() {
        const int16_t signs[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
        for (uint32_t i = 0; i < 4; i++) {
            rdram.w16(drimzel::menu_sprites::sprite_flip_signs + 4 * i, (uint16_t)signs[i][0]);
            rdram.w16(drimzel::menu_sprites::sprite_flip_signs + 4 * i + 2, (uint16_t)signs[i][1]);
        }
        call(initRelocatableHeap);
        call(allocRenderCallbackScratchBuffer);
        call(allocMenuRenderScratchBuffers);
        call(resetRenderScratchAllocator);
        call(resetRenderCallbackQueues);
        call(selectMenuRenderScratchBuffer, 0);
    }
    // An AssetTable at t whose first word is first_word; palette slot p's
    // colours are 0x1000·p + 2·i + 1.
    void make_table(GameAddr t, const std::vector<EntrySpec>& entries, uint32_t palette_slots, uint32_t first_word) {
        rdram.w32(t, first_word);
        rdram.w32(t + 4, (uint32_t)entries.size());
        for (size_t i = 0; i < entries.size(); i++) {
            GameAddr e = t + 8 + 8 * (uint32_t)i;
            rdram.w32(e, entries[i].image_offset);
            rdram.w16(e + 4, entries[i].palette);
            rdram.w8(e + 6, entries[i].width);
            rdram.w8(e + 7, entries[i].height);
        }
        for (uint32_t p = 0; p < palette_slots; p++)
            for (uint32_t i = 0; i < 16; i++) rdram.w16(palette_slot(t, p) + 2 * i, (uint16_t)(0x1000 * p + 2 * i + 1));
    }
    GameAddr palette_slot(GameAddr t, uint32_t p) const { return t + 8 + 8 * rdram.r32(t + 4) + 32 * p; }
    Words words() const { return testkit::read_dl(rdram, dl_base, rdram.r32(drimzel::render::display_list_cursor)); }
    Lines decoded() const { return rdp::decode_all(words()); }
    void clear_dl() { rdram.w32(drimzel::render::display_list_cursor, dl_base); }
};

} // namespace spritetest
