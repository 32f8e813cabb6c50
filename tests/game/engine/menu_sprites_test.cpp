// The menu sprite library: scaled, mirrored and clipped sprites, the tinted,
// palette-scaled, tile and 64 × 64 drawers, tile maps, fill rectangles,
// crossfades and the tile-map debug actor. Appended commands are compared
// word for word or decoded by name.
#include <string>
#include <vector>

#include "game/engine/asset_sprites.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "rdp_decoder.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace drimzel;
using testkit::GameAddr;
using Words = std::vector<std::pair<uint32_t, uint32_t>>;
using Lines = std::vector<std::string>;
namespace ms = drimzel::menu_sprites;

constexpr GameAddr dl_base = 0x80400000u;
constexpr GameAddr table_addr = 0x80200000u;

struct EntrySpec {
    uint32_t image_offset;
    uint16_t palette;
    uint8_t width, height;
};

class MenuSpriteTest : public testkit::GameTest {
protected:
    void SetUp() override {
        namespace vds = render::viewport_draw_state;
        rdram.w16(vds::clip_width, 320);
        rdram.w16(vds::clip_height, 240);
        rdram.w16(vds::clip_center_x, 160);
        rdram.w16(vds::clip_center_y, 120);
        rdram.w32(render::display_list_cursor, dl_base);
        // The flip table of the game's data: none, x, y, both.
        const int16_t signs[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
        for (uint32_t i = 0; i < 4; i++) {
            rdram.w16(ms::sprite_flip_signs + 4 * i, (uint16_t)signs[i][0]);
            rdram.w16(ms::sprite_flip_signs + 4 * i + 2, (uint16_t)signs[i][1]);
        }
        call(initRelocatableHeap);
        call(allocRenderCallbackScratchBuffer);
        call(allocMenuRenderScratchBuffers);
        call(resetRenderScratchAllocator);
        call(resetRenderCallbackQueues);
        call(selectMenuRenderScratchBuffer, 0);
    }
    void make_table(GameAddr t, const std::vector<EntrySpec>& entries, uint32_t palette_slots = 8) {
        rdram.w32(t, 0);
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
    Words words() const { return testkit::read_dl(rdram, dl_base, rdram.r32(render::display_list_cursor)); }
    Lines decoded() const { return rdp::decode_all(words()); }
    void clear_dl() { rdram.w32(render::display_list_cursor, dl_base); }
    // The rectangle's three commands at the end of the list.
    Words tail(size_t n = 3) const {
        Words w = words();
        return w.size() < n ? Words{} : Words(w.end() - (long)n, w.end());
    }
};

// ---- Scaled sprites ----

TEST_F(MenuSpriteTest, SpriteWordForWord) {
    make_table(table_addr, {{0x100, 0, 8, 8}, {0x200, 3, 32, 16}});
    call(drawMenuSprite, 10, 20, table_addr, 1, 32, 32, 0, 0);
    const GameAddr pal = palette_slot(table_addr, 3);
    const Words expected = {
        {0xFD48000Fu, table_addr + 0x200}, {0xF5480400u, 0x07080200u}, {0xE6000000u, 0}, {0xF4000000u, 0x07040040u},
        {0xE7000000u, 0},                  {0xF5400400u, 0x00080200u}, {0xF2000000u, 0x00080040u},
        {0xFD100000u, pal},                {0xE8000000u, 0},           {0xF5000100u, 0x07000000u}, {0xE6000000u, 0},
        {0xF0000000u, 0x0703C000u},        {0xE7000000u, 0},
        {0xE4328270u, 0x002A8230u},        {0xB4000000u, 0},           {0xB3000000u, 0x04000400u},
    };
    EXPECT_EQ(words(), expected);
    EXPECT_EQ(decoded(), rdp::join({rdp::ci4_load(table_addr + 0x200, 32, 16), rdp::palette_load(pal),
                                    rdp::rectangle(170, 140, 202, 156, "0", "0")}));
    expect_stack_balanced();
}

TEST_F(MenuSpriteTest, FlipClipAndScale) {
    make_table(table_addr, {{0x200, 0, 32, 16}});
    struct Case {
        const char* name;
        int32_t x, y, sx, sy, flip;
        Words rect; // empty: nothing appended
    };
    const std::vector<Case> cases = {
        {"mirrored in x", 10, 20, 32, 32, 1, {{0xE4328270u, 0x002A8230u}, {0xB4000000u, 0x03E00000u}, {0xB3000000u, 0xFC000400u}}},
        {"mirrored in y", 10, 20, 32, 32, 2, {{0xE4328270u, 0x002A8230u}, {0xB4000000u, 0x000001E0u}, {0xB3000000u, 0x0400FC00u}}},
        {"cut top-left", -170, -125, 32, 32, 0, {{0xE405802Cu, 0}, {0xB4000000u, 0x014000A0u}, {0xB3000000u, 0x04000400u}}},
        {"cut top-left, mirrored", -170, -125, 32, 32, 1, {{0xE405802Cu, 0}, {0xB4000000u, 0x02A000A0u}, {0xB3000000u, 0xFC000400u}}},
        {"cut bottom-right", 150, 110, 32, 32, 0, {{0xE44FC3BCu, 0x004D8398u}, {0xB4000000u, 0}, {0xB3000000u, 0x04000400u}}},
        {"wide and low", 10, 20, 64, 16, 0, {{0xE43A8250u, 0x002A8230u}, {0xB4000000u, 0}, {0xB3000000u, 0x02000800u}}},
        {"largest scale", 10, 20, 512, 512, 0, {{0xE44FC3BCu, 0x002A8230u}, {0xB4000000u, 0}, {0xB3000000u, 0x00400040u}}},
        {"scaleX 0", 10, 20, 0, 32, 0, {}},
        {"scaleY 513", 10, 20, 32, 513, 0, {}},
        {"wholly right of the clip", 160, 0, 32, 32, 0, {}},
    };
    for (const Case& c : cases) {
        clear_dl();
        call(drawMenuSprite, c.x, c.y, table_addr, 0, c.sx, c.sy, c.flip, 0);
        if (c.rect.empty()) {
            EXPECT_TRUE(words().empty()) << c.name;
            continue;
        }
        EXPECT_EQ(words().size(), 16u) << c.name;
        EXPECT_EQ(tail(), c.rect) << c.name << "\n" << rdp::decode(tail()[0].first, tail()[0].second);
    }
}

TEST_F(MenuSpriteTest, ExtentBoxOfTheClippedMember) {
    make_table(table_addr, {{0x200, 0, 32, 16}});
    // A box from 20 left and 10 up of the centre to the centre itself: the
    // sprite at (-30, -15) is cut to (140, 110) with 10 and 5 texels cut off
    // and ends one pixel inside (160, 120).
    call(drawMenuSpriteClipped, -30, -15, table_addr, 0, 32, 32, 0, 0, 20, 10, 0, 0);
    EXPECT_EQ(rdp::decode_all(tail()), rdp::rectangle(140, 110, 159, 119, "10", "5"));
}

TEST_F(MenuSpriteTest, PaletteChoice) {
    make_table(table_addr, {{0x200, 1, 16, 16}, {0x200, 0xFE, 16, 16}});
    struct Case {
        const char* name;
        bool tinted;
        uint32_t index, override_;
        GameAddr palette;
    };
    const std::vector<Case> cases = {
        {"entry slot", false, 0, 0, palette_slot(table_addr, 1)},
        {"override 3 takes slot 2", false, 0, 3, palette_slot(table_addr, 2)},
        {"slot 0xFE is the fixed palette", false, 1, 0, ms::fixed_sprite_palette},
        {"override 0xFF is slot 0xFE too", false, 0, 0xFF, ms::fixed_sprite_palette},
        {"slot 0xFE is ordinary with brightness", true, 1, 0, palette_slot(table_addr, 0xFE)},
    };
    for (const Case& c : cases) {
        clear_dl();
        if (!c.tinted)
            call(drawMenuSprite, 0, 0, table_addr, c.index, 32, 32, 0, c.override_);
        else
            call(drawMenuSpriteWithAlpha, 0, 0, table_addr, c.index, 32, 32, 0, 256, c.override_);
        Lines got = decoded();
        ASSERT_EQ(got.size(), 16u) << c.name;
        EXPECT_EQ(Lines(got.begin() + 7, got.begin() + 13), rdp::palette_load(c.palette)) << c.name;
    }
}

TEST_F(MenuSpriteTest, BrightnessPrefixAndUnclampedCorners) {
    make_table(table_addr, {{0x200, 0, 32, 16}});
    call(drawMenuSpriteWithAlpha, 10, 20, table_addr, 0, 32, 32, 0, 256, 0);
    EXPECT_EQ(words().size(), 16u);
    clear_dl();
    call(drawMenuSpriteWithAlpha, 10, 20, table_addr, 0, 32, 32, 0, 128, 0);
    Words w = words();
    ASSERT_EQ(w.size(), 20u);
    EXPECT_EQ(Words(w.begin(), w.begin() + 3),
              (Words{{0xE7000000u, 0}, {0xFC119623u, 0xFF2FFFFFu}, {0xFA000000u, 0x808080FFu}}));
    EXPECT_EQ(w.back(), (std::pair<uint32_t, uint32_t>{0x06000000u, 0x800DEFF8u}));
    // Extents reaching past the screen: the corner left of it is kept and
    // its 12-bit field carries the two's-complement bits of -40.
    clear_dl();
    call(drawMenuSpriteWithAlphaClipped, -170, 0, table_addr, 0, 32, 32, 0, 256, 0, 200, 120, 160, 120);
    w = words();
    ASSERT_EQ(w.size(), 16u);
    EXPECT_EQ(w[13].second, (0xFD8u << 12) | 480u);
    EXPECT_EQ(w[14].second, 0u);
}

TEST_F(MenuSpriteTest, FixedScaleUsesPhysicalAddressesAndQ12Steps) {
    make_table(table_addr, {{0x200, 2, 32, 16}});
    call(drawMenuSpriteFixedScale, 10, 20, table_addr, 0, 4096, 8192, 1);
    Lines got = decoded();
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(Lines(got.begin(), got.begin() + 13),
              rdp::join({rdp::ci4_load(table_addr + 0x200 - 0x80000000u, 32, 16),
                         rdp::palette_load(palette_slot(table_addr, 2) - 0x80000000u)}));
    EXPECT_EQ(tail(), (Words{{0xE43282B0u, 0x002A8230u}, {0xB4000000u, 0x03E00000u}, {0xB3000000u, 0xFC000200u}}));
    struct Range {
        int32_t sx, sy;
        bool drawn;
    };
    for (const Range& r : {Range{15, 4096, false}, Range{16, 4096, true}, Range{61440, 4096, true},
                           Range{61441, 4096, false}, Range{4096, 59392, true}, Range{4096, 59393, false}}) {
        clear_dl();
        call(drawMenuSpriteFixedScale, 0, 0, table_addr, 0, r.sx, r.sy, 0);
        EXPECT_EQ(words().size(), r.drawn ? 16u : 0u) << r.sx << " " << r.sy;
    }
}


// ---- Palette-scaled, tile, region and 64 x 64 drawers ----

TEST_F(MenuSpriteTest, PaletteScaleCopiesAScaledPalette) {
    make_table(table_addr, {{0x200, 1, 32, 16}});
    rdram.w16(palette_slot(table_addr, 1), 0x18C7);
    rdram.w16(palette_slot(table_addr, 1) + 2, 0x1084);
    call(drawMenuSpriteWithPaletteScale, 10, 20, table_addr, 0, 128);
    Words w = words();
    ASSERT_EQ(w.size(), 21u);
    const GameAddr copy = w[2].second;
    EXPECT_EQ(rdram.r16(copy), 0x0843u);     // opaque: each component halved
    EXPECT_EQ(rdram.r16(copy + 2), 0x1084u); // bit 0 clear: unchanged
    Lines got = decoded();
    EXPECT_EQ(got, rdp::join({{"PIPESYNC", "OTHERH shift=12 len=2 value=00003000"},
                              rdp::palette_load(copy),
                              rdp::ci4_load(table_addr + 0x200, 32, 16),
                              rdp::rectangle(170, 140, 186, 148, "0.5", "0.5", "2"),
                              {"PIPESYNC", "OTHERH shift=12 len=2 value=00000000", "PIPESYNC"}}));
    // Cut at the left: the start is the cut-off texels plus half a texel;
    // cut at the right: the rectangle ends on the clip edge itself.
    clear_dl();
    call(drawMenuSpriteWithPaletteScale, -165, 20, table_addr, 0, 256);
    ASSERT_EQ(words().size(), 21u);
    EXPECT_EQ(words()[16].second, 0x00B00010u);
    clear_dl();
    call(drawMenuSpriteWithPaletteScale, 150, 20, table_addr, 0, 256);
    ASSERT_EQ(words().size(), 21u);
    EXPECT_EQ(decoded()[15], "TEXRECT ul=(310,140) lr=(320,148) tile=0");
}

TEST_F(MenuSpriteTest, PaletteScaleDrawsNothingWithoutScratch) {
    make_table(table_addr, {{0x200, 1, 32, 16}});
    rdram.w32(render::frame_scratch_cursor, rdram.r32(render::frame_scratch_base) + 32740);
    call(drawMenuSpriteWithPaletteScale, 10, 20, table_addr, 0, 128);
    EXPECT_TRUE(words().empty());
}

TEST_F(MenuSpriteTest, TileDrawsEightBitImagesInItsBox) {
    make_table(table_addr, {{0x200, 3, 24, 8}});
    call(drawMenuSpriteTileClipped, 10, 20, table_addr, 0, 0, 256, 20, 25);
    Lines got = decoded();
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got[0], "SETTIMG fmt=2 siz=1 width=24 addr=" + rdp::hex(table_addr + 0x200));
    EXPECT_EQ(Lines(got.begin() + 7, got.begin() + 13), rdp::palette_load(palette_slot(table_addr, 3), true));
    EXPECT_EQ(Lines(got.begin() + 13, got.end()), rdp::rectangle(170, 140, 179, 144, "0", "0"));
    clear_dl();
    call(drawMenuSpriteTileClipped, 10, 20, table_addr, 0, 0, 128, 20, 25);
    Words w = words();
    ASSERT_EQ(w.size(), 20u);
    EXPECT_EQ(w[9], (std::pair<uint32_t, uint32_t>{0xFA000000u, 0x808080FFu}));
    EXPECT_EQ(w.back(), (std::pair<uint32_t, uint32_t>{0x06000000u, 0x800DEFF8u}));
    // The whole-clip form ignores its fifth argument.
    clear_dl();
    call(drawMenuSpriteTile, -170, 20, table_addr, 0, 0, 256);
    Words first = words();
    clear_dl();
    call(drawMenuSpriteTile, -170, 20, table_addr, 0, 0xBEEF, 256);
    EXPECT_EQ(words(), first);
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(rdp::decode_all(tail()), rdp::rectangle(0, 140, 14, 148, "10", "0"));
}

TEST_F(MenuSpriteTest, RegionOfAnImageInBothArgumentOrders) {
    make_table(table_addr, {{0x200, 1, 32, 16}});
    const Words expected_rect = {{0xE42C8250u, 0x002A8230u}, {0xB4000000u, 0x00800040u}, {0xB3000000u, 0x04000400u}};
    call(drawMenuSpriteSubrect, 10, 20, table_addr, 0, 4, 2, 8, 8, 32, 32);
    Lines got = decoded();
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(Lines(got.begin(), got.begin() + 13),
              rdp::join({rdp::ci4_load(table_addr + 0x200 - 0x80000000u, 32, 16),
                         rdp::palette_load(palette_slot(table_addr, 1) - 0x80000000u)}));
    EXPECT_EQ(tail(), expected_rect);
    Words subrect = words();
    clear_dl();
    call(drawMenuAssetRegion, 10, 20, table_addr, 0, 32, 32, 4, 2, 8, 8);
    EXPECT_EQ(words(), subrect);
    // Cut at the left: the region's start plus the cut-off texels.
    clear_dl();
    call(drawMenuSpriteSubrect, -165, 20, table_addr, 0, 4, 2, 8, 8, 32, 32);
    EXPECT_EQ(tail()[1].second, (288u << 16) | 64u);
    // A zero scale would divide by zero: nothing is drawn.
    for (auto [sx, sy] : {std::pair{0, 32}, std::pair{32, 0}}) {
        clear_dl();
        call(drawMenuSpriteSubrect, 10, 20, table_addr, 0, 4, 2, 8, 8, sx, sy);
        call(drawMenuAssetRegion, 10, 20, table_addr, 0, sx, sy, 4, 2, 8, 8);
        EXPECT_TRUE(words().empty());
    }
}

TEST_F(MenuSpriteTest, TextureOfTheMenuTextureSlot) {
    int handle = call(allocRelocatableHeapBlock, 0x1000u);
    rdram.w16(assets::slot_address((int32_t)ms::menu_texture_slot), (uint16_t)handle);
    const GameAddr base = (GameAddr)call(getRelocatableHeapBlockBase, handle);
    make_table(base, {{0x40, 0, 8, 8}, {0x100, 2, 8, 8}});
    call(drawMenuTextureByAssetId, 10, 20, 0xDEADu, 1, 32, 16);
    const GameAddr pal = palette_slot(base, 2);
    const Words expected = {
        {0xFD500000u, base + 0x100}, {0xF5500000u, 0x07080200u}, {0xE6000000u, 0}, {0xF3000000u, 0x073FF200u},
        {0xE7000000u, 0},            {0xF5400800u, 0x00080200u}, {0xF2000000u, 0x000FC0FCu},
        {0xFD100000u, pal},          {0xE8000000u, 0},           {0xF5000100u, 0x07000000u}, {0xE6000000u, 0},
        {0xF0000000u, 0x0703C000u},  {0xE7000000u, 0},
        {0xE43A82B0u, 0x002A8230u},  {0xB4000000u, 0},           {0xB3000000u, 0x04000400u},
    };
    EXPECT_EQ(words(), expected);
    expect_stack_balanced();
    for (auto [sx, sy] : {std::pair{0, 16}, std::pair{513, 16}, std::pair{32, 0}, std::pair{32, 513}}) {
        clear_dl();
        call(drawMenuTextureByAssetId, 10, 20, 0u, 1, sx, sy);
        EXPECT_TRUE(words().empty()) << sx << " " << sy;
    }
    clear_dl();
    call(noOpMenuRendererCallback);
    EXPECT_TRUE(words().empty());
}

} // namespace
