// The menu sprite library: scaled, mirrored and clipped sprites, the tinted,
// palette-scaled, tile and 64 × 64 drawers, tile maps, fill rectangles,
// crossfades and the tile-map debug actor. Appended commands are compared
// word for word or decoded by name.
#include <string>
#include <vector>

#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "sprite_fixture.hpp"

namespace {

using namespace drimzel;
using namespace spritetest;
namespace ms = drimzel::menu_sprites;

// Draws sprites, tile maps, rectangles and crossfades into a display list and checks the commands
// that were appended. A typical case plants an asset table in rdram, calls one drawer and compares
// words() or decoded() with the expected commands, a command being a pair of 32-bit words. SetUp
// fixes a 320 by 240 clip before any drawing. Cases that draw repeatedly clear the list in
// between, because words() returns all that has gathered. Sprite positions count from the screen
// centre, so (10, 20) lands on pixel (170, 140).
class MenuSpriteTest : public SpriteFixture {
protected:
    void SetUp() override {
        set_clip(320, 240);
        prepare_menu_drawing();
    }
    // Hides the base version to supply eight palette slots by default and a fixed last argument.
    // An entry lists the image offset, palette slot, width and height.
    void make_table(GameAddr t, const std::vector<EntrySpec>& entries, uint32_t palette_slots = 8) {
        SpriteFixture::make_table(t, entries, palette_slots, 0);
    }
    // The rectangle's three commands at the end of the list.
    Words tail(size_t n = 3) const {
        Words w = words();
        // A list shorter than n gives an empty result, so a comparison fails cleanly instead of
        // the iterator moving before the start.
        return w.size() < n ? Words{} : Words(w.end() - (long)n, w.end());
    }
};

// ---- Scaled sprites ----

TEST_F(MenuSpriteTest, SpriteWordForWord) {
    // Entry 1 is the one drawn. Entry 0 differs in offset, slot and size, so a wrong index shows
    // in the image address, the palette address and the rectangle.
    make_table(table_addr, {{0x100, 0, 8, 8}, {0x200, 3, 32, 16}});
    call(drawMenuSprite, 10, 20, table_addr, 1, 32, 32, 0, 0);
    const GameAddr pal = palette_slot(table_addr, 3);
    const Words expected = {
        {0xFD48000Fu, table_addr + 0x200},
        {0xF5480400u, 0x07080200u},
        {0xE6000000u, 0},
        {0xF4000000u, 0x07040040u},
        {0xE7000000u, 0},
        {0xF5400400u, 0x00080200u},
        {0xF2000000u, 0x00080040u},
        {0xFD100000u, pal},
        {0xE8000000u, 0},
        {0xF5000100u, 0x07000000u},
        {0xE6000000u, 0},
        {0xF0000000u, 0x0703C000u},
        {0xE7000000u, 0},
        {0xE4328270u, 0x002A8230u},
        {0xB4000000u, 0},
        {0xB3000000u, 0x04000400u},
    };
    // The same list is checked as raw words and as decoded text, which ties the decoder's output
    // to known words before other cases rely on it. Rectangle corners are in quarter pixels: 0x2A8
    // is 680, or pixel 170, and 0x328 is 808, or pixel 202.
    EXPECT_EQ(words(), expected);
    EXPECT_EQ(decoded(), rdp::join({rdp::ci4_load(table_addr + 0x200, 32, 16), rdp::palette_load(pal),
                                    rdp::rectangle(170, 140, 202, 156, "0", "0")}));
    expect_stack_balanced();
}

// Mirroring starts at the far texel and steps backwards. With a width of 32 the start is texel 31,
// written 0x03E0 in 32nds of a texel, with step 0xFC00, which is -1. Cutting 10 pixels off the
// left moves the start to 21, or 0x02A0; unmirrored it would be 10, or 0x0140.
TEST_F(MenuSpriteTest, FlipClipAndScale) {
    make_table(table_addr, {{0x200, 0, 32, 16}});
    struct Case {
        const char* name;
        int32_t x, y, sx, sy, flip;
        Words rect; // empty: nothing appended
    };
    // Scale 32 is life size, and the texel step is 32768 / scale in units of 1/1024: scale 64
    // gives 0x0200, 16 gives 0x0800 and 512 gives 0x0040. A rectangle cut at the right or bottom
    // ends on pixel 319 or 239. Position 160 is pixel 320, already outside the clip.
    const std::vector<Case> cases = {
        {"mirrored in x",
         10,
         20,
         32,
         32,
         1,
         {{0xE4328270u, 0x002A8230u}, {0xB4000000u, 0x03E00000u}, {0xB3000000u, 0xFC000400u}}},
        {"mirrored in y",
         10,
         20,
         32,
         32,
         2,
         {{0xE4328270u, 0x002A8230u}, {0xB4000000u, 0x000001E0u}, {0xB3000000u, 0x0400FC00u}}},
        {"cut top-left",
         -170,
         -125,
         32,
         32,
         0,
         {{0xE405802Cu, 0}, {0xB4000000u, 0x014000A0u}, {0xB3000000u, 0x04000400u}}},
        {"cut top-left, mirrored",
         -170,
         -125,
         32,
         32,
         1,
         {{0xE405802Cu, 0}, {0xB4000000u, 0x02A000A0u}, {0xB3000000u, 0xFC000400u}}},
        {"cut bottom-right",
         150,
         110,
         32,
         32,
         0,
         {{0xE44FC3BCu, 0x004D8398u}, {0xB4000000u, 0}, {0xB3000000u, 0x04000400u}}},
        {"wide and low", 10, 20, 64, 16, 0, {{0xE43A8250u, 0x002A8230u}, {0xB4000000u, 0}, {0xB3000000u, 0x02000800u}}},
        {"largest scale",
         10,
         20,
         512,
         512,
         0,
         {{0xE44FC3BCu, 0x002A8230u}, {0xB4000000u, 0}, {0xB3000000u, 0x00400040u}}},
        {"scaleX 0", 10, 20, 0, 32, 0, {}},
        {"scaleY 513", 10, 20, 32, 513, 0, {}},
        {"wholly right of the clip", 160, 0, 32, 32, 0, {}},
    };
    for (const Case& c : cases) {
        clear_dl();
        call(drawMenuSprite, c.x, c.y, table_addr, 0, c.sx, c.sy, c.flip, 0);
        // A refused sprite must leave the list untouched, without even the texture and palette
        // loads.
        if (c.rect.empty()) {
            EXPECT_TRUE(words().empty()) << c.name;
            continue;
        }
        EXPECT_EQ(words().size(), 16u) << c.name;
        EXPECT_EQ(tail(), c.rect) << c.name << "\n" << rdp::decode(tail()[0].first, tail()[0].second);
    }
}

TEST_F(MenuSpriteTest, ExtentBoxOfTheClippedMember) {
    // Unclipped, the sprite would cover 130 to 162 across and 105 to 121 down, so the box cuts it
    // on all four sides.
    make_table(table_addr, {{0x200, 0, 32, 16}});
    // A box from 20 left and 10 up of the centre to the centre itself: the
    // sprite at (-30, -15) is cut to (140, 110) with 10 and 5 texels cut off
    // and ends one pixel inside (160, 120).
    call(drawMenuSpriteClipped, -30, -15, table_addr, 0, 32, 32, 0, 0, 20, 10, 0, 0);
    EXPECT_EQ(rdp::decode_all(tail()), rdp::rectangle(140, 110, 159, 119, "10", "5"));
}

TEST_F(MenuSpriteTest, PaletteChoice) {
    // Entry 0 names an ordinary slot and entry 1 the special slot 0xFE. An override of 0 keeps the
    // entry's slot and a nonzero override n selects slot n - 1, which is how 0xFF reaches 0xFE.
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
        // The tinted drawer is called at brightness 256, where it adds no extra commands, so the
        // palette load sits at the same place in both lists.
        if (!c.tinted) call(drawMenuSprite, 0, 0, table_addr, c.index, 32, 32, 0, c.override_);
        else call(drawMenuSpriteWithAlpha, 0, 0, table_addr, c.index, 32, 32, 0, 256, c.override_);
        Lines got = decoded();
        ASSERT_EQ(got.size(), 16u) << c.name;
        // The list is seven image commands, six palette commands and three for the rectangle, so
        // the palette load is commands 7 to 12.
        EXPECT_EQ(Lines(got.begin() + 7, got.begin() + 13), rdp::palette_load(c.palette)) << c.name;
    }
}

TEST_F(MenuSpriteTest, BrightnessPrefixAndUnclampedCorners) {
    make_table(table_addr, {{0x200, 0, 32, 16}});
    // Brightness 256 is full strength and gives the plain 16 commands. Any prefix here would also
    // shift the positions that PaletteChoice reads.
    call(drawMenuSpriteWithAlpha, 10, 20, table_addr, 0, 32, 32, 0, 256, 0);
    EXPECT_EQ(words().size(), 16u);
    clear_dl();
    call(drawMenuSpriteWithAlpha, 10, 20, table_addr, 0, 32, 32, 0, 128, 0);
    Words w = words();
    // Half brightness adds three commands in front and a display-list call at the end. The 128
    // appears as 0x80 in the red, green and blue bytes, while alpha stays 0xFF.
    ASSERT_EQ(w.size(), 20u);
    EXPECT_EQ(Words(w.begin(), w.begin() + 3),
              (Words{{0xE7000000u, 0}, {0xFC119623u, 0xFF2FFFFFu}, {0xFA000000u, 0x808080FFu}}));
    EXPECT_EQ(w.back(), (std::pair<uint32_t, uint32_t>{0x06000000u, 0x800DEFF8u}));
    // Extents reaching past the screen: the corner left of it is kept and
    // its 12-bit field carries the two's-complement bits of -40.
    clear_dl();
    // The left extent of 200 reaches pixel -40, so the sprite at pixel -10 is inside the box and
    // stays whole. -10 pixels is -40 in quarter pixels, and the texture start stays 0 because no
    // texels are cut.
    call(drawMenuSpriteWithAlphaClipped, -170, 0, table_addr, 0, 32, 32, 0, 256, 0, 200, 120, 160, 120);
    w = words();
    ASSERT_EQ(w.size(), 16u);
    EXPECT_EQ(w[13].second, (0xFD8u << 12) | 480u);
    EXPECT_EQ(w[14].second, 0u);
}

TEST_F(MenuSpriteTest, FixedScaleUsesPhysicalAddressesAndQ12Steps) {
    make_table(table_addr, {{0x200, 2, 32, 16}});
    // Scales here are in 4096ths: 4096 is life size and 8192 doubles the height, so 16 rows fill
    // 32 pixels with a vertical step of 0x0200, half a texel. Flip 1 still starts at texel 31.
    call(drawMenuSpriteFixedScale, 10, 20, table_addr, 0, 4096, 8192, 1);
    Lines got = decoded();
    ASSERT_EQ(got.size(), 16u);
    // This drawer emits addresses with the 0x80000000 base taken off, unlike drawMenuSprite, which
    // passes them on as they are.
    EXPECT_EQ(Lines(got.begin(), got.begin() + 13),
              rdp::join({rdp::ci4_load(table_addr + 0x200 - 0x80000000u, 32, 16),
                         rdp::palette_load(palette_slot(table_addr, 2) - 0x80000000u)}));
    EXPECT_EQ(tail(), (Words{{0xE43282B0u, 0x002A8230u}, {0xB4000000u, 0x03E00000u}, {0xB3000000u, 0xFC000200u}}));
    struct Range {
        int32_t sx, sy;
        bool drawn;
    };
    // The upper limits differ by axis: 61440 is 15 times life size for x, and 59392 is 14.5 times
    // for y. Both limits are themselves accepted, as is the lower x limit of 16.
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
    // 0x18C7 holds 3 in each five-bit component with the opaque bit set. At 128 of 256 each 3
    // becomes 1, which packs to 0x0843. The second colour has the opaque bit clear and must pass
    // through unscaled.
    rdram.w16(palette_slot(table_addr, 1), 0x18C7);
    rdram.w16(palette_slot(table_addr, 1) + 2, 0x1084);
    call(drawMenuSpriteWithPaletteScale, 10, 20, table_addr, 0, 128);
    Words w = words();
    ASSERT_EQ(w.size(), 21u);
    // Command 2 sets the source of the palette load, so its second word is the address of the
    // scaled copy rather than the slot in the table.
    const GameAddr copy = w[2].second;
    EXPECT_EQ(rdram.r16(copy), 0x0843u);     // opaque: each component halved
    EXPECT_EQ(rdram.r16(copy + 2), 0x1084u); // bit 0 clear: unchanged
    Lines got = decoded();
    // The image is drawn at half size, 32 by 16 texels on 16 by 8 pixels, hence the step of 2. The
    // mode field changed before drawing is put back to 0 afterwards, so later drawing does not
    // inherit it.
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
    // The left edge is at pixel -5, and 5.5 in 32nds of a texel is 0x00B0. The top is not cut and
    // keeps the half-texel start of 0x0010.
    EXPECT_EQ(words()[16].second, 0x00B00010u);
    clear_dl();
    call(drawMenuSpriteWithPaletteScale, 150, 20, table_addr, 0, 256);
    ASSERT_EQ(words().size(), 21u);
    // The uncut right edge would be 310 + 16 = 326. It is cut to 320, not to 319 as drawMenuSprite
    // does.
    EXPECT_EQ(decoded()[15], "TEXRECT ul=(310,140) lr=(320,148) tile=0");
}

TEST_F(MenuSpriteTest, PaletteScaleDrawsNothingWithoutScratch) {
    make_table(table_addr, {{0x200, 1, 32, 16}});
    // Moves the cursor so near the end of the scratch area that the 32 bytes for a copy of 16
    // colours no longer fit. The drawer then has to give up before appending anything.
    rdram.w32(render::frame_scratch_cursor, rdram.r32(render::frame_scratch_base) + 32740);
    call(drawMenuSpriteWithPaletteScale, 10, 20, table_addr, 0, 128);
    EXPECT_TRUE(words().empty());
}

TEST_F(MenuSpriteTest, TileDrawsEightBitImagesInItsBox) {
    make_table(table_addr, {{0x200, 3, 24, 8}});
    // The last two arguments are the right and bottom extents from the centre: 160 + 20 and 120 +
    // 25 put the limits at 180 and 145, so the 24 by 8 image ends on pixel 179, 144.
    call(drawMenuSpriteTileClipped, 10, 20, table_addr, 0, 0, 256, 20, 25);
    Lines got = decoded();
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got[0], "SETTIMG fmt=2 siz=1 width=24 addr=" + rdp::hex(table_addr + 0x200));
    // Eight-bit images need the 256-colour palette load, which the second argument selects.
    EXPECT_EQ(Lines(got.begin() + 7, got.begin() + 13), rdp::palette_load(palette_slot(table_addr, 3), true));
    EXPECT_EQ(Lines(got.begin() + 13, got.end()), rdp::rectangle(170, 140, 179, 144, "0", "0"));
    clear_dl();
    call(drawMenuSpriteTileClipped, 10, 20, table_addr, 0, 0, 128, 20, 25);
    Words w = words();
    ASSERT_EQ(w.size(), 20u);
    // The colour command is at index 9, after the seven image commands, whereas
    // drawMenuSpriteWithAlpha puts its prefix at the very front.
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
    // The left edge is at pixel -10, so 10 of the 24 columns are cut and 14 remain.
    EXPECT_EQ(rdp::decode_all(tail()), rdp::rectangle(0, 140, 14, 148, "10", "0"));
}

TEST_F(MenuSpriteTest, RegionOfAnImageInBothArgumentOrders) {
    make_table(table_addr, {{0x200, 1, 32, 16}});
    const Words expected_rect = {{0xE42C8250u, 0x002A8230u}, {0xB4000000u, 0x00800040u}, {0xB3000000u, 0x04000400u}};
    // The region starts at texel (4, 2) and is 8 by 8. drawMenuAssetRegion takes the same values
    // with the two scales placed ahead of the region.
    call(drawMenuSpriteSubrect, 10, 20, table_addr, 0, 4, 2, 8, 8, 32, 32);
    Lines got = decoded();
    ASSERT_EQ(got.size(), 16u);
    // The whole 32 by 16 image is loaded. The region affects just the rectangle: its size and a
    // start of 4 * 32 = 0x80 and 2 * 32 = 0x40.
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
    // Pixel -5 cuts 5 texels, which added to the region's own start of 4 makes 9, and 9 * 32 =
    // 288.
    EXPECT_EQ(tail()[1].second, (288u << 16) | 64u);
    // A zero scale would divide by zero: nothing is drawn.
    for (auto [sx, sy] : {std::pair{0, 32}, std::pair{32, 0}}) {
        clear_dl();
        // Both drawers run before the one check, so a command from either makes it fail.
        call(drawMenuSpriteSubrect, 10, 20, table_addr, 0, 4, 2, 8, 8, sx, sy);
        call(drawMenuAssetRegion, 10, 20, table_addr, 0, sx, sy, 4, 2, 8, 8);
        EXPECT_TRUE(words().empty());
    }
}

TEST_F(MenuSpriteTest, TextureOfTheMenuTextureSlot) {
    int handle = call(allocRelocatableHeapBlock, 0x1000u);
    // The slot stores a heap handle, not an address. The drawer has to resolve it to the block's
    // base, which is where the table is built below.
    rdram.w16(assets::slot_address((int32_t)ms::menu_texture_slot), (uint16_t)handle);
    const GameAddr base = (GameAddr)call(getRelocatableHeapBlockBase, handle);
    make_table(base, {{0x40, 0, 8, 8}, {0x100, 2, 8, 8}});
    // The asset id is ignored: 0xDEAD names nothing, yet the table comes from the menu texture
    // slot. The last two arguments set the size, with 32 giving 64 pixels and 16 giving 32. The
    // texel step stays at 1 and the entry's 8 by 8 size is not used.
    call(drawMenuTextureByAssetId, 10, 20, 0xDEADu, 1, 32, 16);
    const GameAddr pal = palette_slot(base, 2);
    const Words expected = {
        {0xFD500000u, base + 0x100},
        {0xF5500000u, 0x07080200u},
        {0xE6000000u, 0},
        {0xF3000000u, 0x073FF200u},
        {0xE7000000u, 0},
        {0xF5400800u, 0x00080200u},
        {0xF2000000u, 0x000FC0FCu},
        {0xFD100000u, pal},
        {0xE8000000u, 0},
        {0xF5000100u, 0x07000000u},
        {0xE6000000u, 0},
        {0xF0000000u, 0x0703C000u},
        {0xE7000000u, 0},
        {0xE43A82B0u, 0x002A8230u},
        {0xB4000000u, 0},
        {0xB3000000u, 0x04000400u},
    };
    EXPECT_EQ(words(), expected);
    expect_stack_balanced();
    // Both size arguments must lie between 1 and 512; these are the values just outside, one axis
    // at a time.
    for (auto [sx, sy] : {std::pair{0, 16}, std::pair{513, 16}, std::pair{32, 0}, std::pair{32, 513}}) {
        clear_dl();
        call(drawMenuTextureByAssetId, 10, 20, 0u, 1, sx, sy);
        EXPECT_TRUE(words().empty()) << sx << " " << sy;
    }
    clear_dl();
    call(noOpMenuRendererCallback);
    EXPECT_TRUE(words().empty());
}

// ---- Tile maps ----

constexpr GameAddr record = 0x80300000u;
// Tile images are numbered from 1, so image 1 is at this address and image v is v - 1 images
// further on.
constexpr GameAddr tile_images = 0x80310000u;
constexpr GameAddr map_cells = 0x80320000u;
constexpr GameAddr tile_table = 0x80330000u;
constexpr GameAddr tile_palettes = 0x80340000u;

// A 4 x 3 map of 16 x 16 tiles, cell (r, c) = 1 + 4r + c naming image
// 1 + 4r + c with palette 0 and no mirroring, seen through the window
// (-40, -20, 64, 32).
class TilemapTest : public MenuSpriteTest {
protected:
    void SetUp() override {
        // The base SetUp comes first because the tile map is cut by the same 320 by 240 clip as
        // the sprites.
        MenuSpriteTest::SetUp();
        using ts = drimzel::tilemap_sprite;
        set_tile_size(16);
        rdram.w16(record, ts::map_width, 4);
        rdram.w16(record, ts::map_height, 3);
        rdram.w16(record, ts::window_x, (uint16_t)-40);
        rdram.w16(record, ts::window_y, (uint16_t)-20);
        rdram.w16(record, ts::window_width, 64);
        rdram.w16(record, ts::window_height, 32);
        rdram.w32(record, ts::tile_images, tile_images);
        rdram.w32(record, ts::map_cells, map_cells);
        rdram.w32(record, ts::tile_table, tile_table);
        rdram.w32(record, ts::tile_palettes, tile_palettes);
        // Values start at 1 because a map cell of 0 means empty. A tile table entry is four bytes:
        // a 16-bit image number, a palette byte and a mirror byte.
        for (uint16_t v = 1; v <= 12; v++) {
            rdram.w16(map_cells + 2u * (v - 1u), v);
            rdram.w16(tile_table + 4u * v, v);
        }
    }
    void set_tile_size(uint16_t n) {
        rdram.w16(record, drimzel::tilemap_sprite::tile_width, n);
        rdram.w16(record, drimzel::tilemap_sprite::tile_height, n);
    }
    void scroll(int16_t x, int16_t y) {
        rdram.w16(record, drimzel::tilemap_sprite::scroll_x, (uint16_t)x);
        rdram.w16(record, drimzel::tilemap_sprite::scroll_y, (uint16_t)y);
    }
    // Mode 0 draws four-bit tiles and mode 1 eight-bit ones. The last two arguments are the
    // columns and rows at which the map wraps.
    void draw(int mode = 0) { call(drawMenuTilemapSprite, record, mode, 4, 3); }
    Lines rects() const {
        Lines out;
        for (const std::string& l : decoded())
            if (l.rfind("TEXRECT", 0) == 0) out.push_back(l);
        return out;
    }
    static std::string rect(int l, int t, int r, int b) {
        return "TEXRECT ul=(" + std::to_string(l) + "," + std::to_string(t) + ") lr=(" + std::to_string(r) + "," +
               std::to_string(b) + ") tile=0";
    }
    // Tile k's 16 commands.
    Words tile(size_t k) const {
        Words w = words();
        // A tile that was not drawn gives an empty list, so callers check for 16 commands before
        // they index into it.
        return w.size() < 16 * (k + 1) ? Words{} : Words(w.begin() + (long)(16 * k), w.begin() + (long)(16 * k + 16));
    }
};

TEST_F(TilemapTest, FirstTileWordForWord) {
    // The window corner (-40, -20) is pixel (120, 100). Here the palette load comes before the
    // image load, the reverse of the order in drawMenuSprite, so the image address is command 6.
    scroll(0, 0);
    draw();
    const Words expected = {
        {0xFD100000u, tile_palettes},
        {0xE8000000u, 0},
        {0xF5000100u, 0x07000000u},
        {0xE6000000u, 0},
        {0xF0000000u, 0x0703C000u},
        {0xE7000000u, 0},
        {0xFD480007u, tile_images},
        {0xF5480200u, 0x07080200u},
        {0xE6000000u, 0},
        {0xF4000000u, 0x07020040u},
        {0xE7000000u, 0},
        {0xF5400200u, 0x00080200u},
        {0xF2000000u, 0x00040040u},
        {0xE42201D0u, 0x001E0190u},
        {0xB4000000u, 0},
        {0xB3000000u, 0x04000400u},
    };
    EXPECT_EQ(tile(0), expected);
    expect_stack_balanced();
}

TEST_F(TilemapTest, ScrollAndWindowCases) {
    struct Case {
        const char* name;
        int16_t sx, sy, window_x;
        uint8_t first_flip;
        size_t count;
        Lines first; // the leading rectangles
        uint32_t start, step;
    };
    // Unscrolled, the 64 by 32 window holds 4 by 2 tiles. Scrolling by (5, 3) exposes part of a
    // further column and row, making 5 by 3. The first tile then loses 5 columns and 3 rows, so
    // its start is 0x00A0, 0x0060; mirrored in x it is 15 - 5 = 10, or 0x0140, and mirrored in y
    // it is 15 - 3 = 12, or 0x0180.
    const std::vector<Case> cases = {
        {"scroll (0, 0)",
         0,
         0,
         -40,
         0,
         8,
         {rect(120, 100, 136, 116), rect(136, 100, 152, 116), rect(152, 100, 168, 116), rect(168, 100, 183, 116),
          rect(120, 116, 136, 131)},
         0,
         0x04000400u},
        {"scroll (5, 3)",
         5,
         3,
         -40,
         0,
         15,
         {rect(120, 100, 131, 113), rect(131, 100, 147, 113)},
         0x00A00060u,
         0x04000400u},
        {"scroll (5, 3) mirrored", 5, 3, -40, 1, 15, {rect(120, 100, 131, 113)}, 0x01400060u, 0xFC000400u},
        {"scroll (5, 3) mirrored in y", 5, 3, -40, 2, 15, {rect(120, 100, 131, 113)}, 0x00A00180u, 0x0400FC00u},
        {"window left of the clip", 0, 0, -170, 0, 8, {rect(0, 100, 6, 116)}, 0x01400000u, 0x04000400u},
        {"window left of the clip, mirrored", 0, 0, -170, 1, 8, {rect(0, 100, 6, 116)}, 0x00A00000u, 0xFC000400u},
    };
    for (const Case& c : cases) {
        clear_dl();
        scroll(c.sx, c.sy);
        rdram.w16(record, drimzel::tilemap_sprite::window_x, (uint16_t)c.window_x);
        // The first tile drawn is cell 1 in every case.
        rdram.w8(tile_table + 4 + 3, c.first_flip);
        draw();
        Lines got = rects();
        EXPECT_EQ(got.size(), c.count) << c.name;
        ASSERT_GE(got.size(), c.first.size()) << c.name;
        EXPECT_EQ(Lines(got.begin(), got.begin() + (long)c.first.size()), c.first) << c.name;
        Words t0 = tile(0);
        ASSERT_EQ(t0.size(), 16u) << c.name;
        EXPECT_EQ(t0[14].second, c.start) << c.name;
        EXPECT_EQ(t0[15].second, c.step) << c.name;
    }
}

TEST_F(TilemapTest, MapWrapsAndEmptyCellsAreSkipped) {
    scroll(60, 40);
    draw();
    // Row (40 >> 4) % 3 = 2, column (60 >> 4) % 4 = 3: cell 12, then the
    // column wraps to cell 9.
    EXPECT_EQ(rects().size(), 15u);
    // A 16 by 16 four-bit image takes 128 bytes, so image 12 begins 11 * 128 bytes in.
    EXPECT_EQ(tile(0)[6].second, tile_images + 11u * 128u);
    EXPECT_EQ(tile(1)[6].second, tile_images + 8u * 128u);
    clear_dl();
    // Empties cell 9, which is visible once in this view. The count drops by one and the second
    // tile drawn becomes cell 10.
    rdram.w16(map_cells + 2u * 8u, 0);
    draw();
    EXPECT_EQ(rects().size(), 14u);
    EXPECT_EQ(tile(1)[6].second, tile_images + 9u * 128u);
}

TEST_F(TilemapTest, PaletteSlotInFourBitMode) {
    rdram.w8(tile_table + 4 + 2, 1);
    draw();
    Words t0 = tile(0);
    ASSERT_EQ(t0.size(), 16u);
    // A 16-colour palette is 32 bytes, so slot 1 begins 32 bytes in. The slot also moves the load
    // target from 0x100 to 0x110 and is set as the palette number in the tile descriptor; if the
    // two disagreed, the tile would take its colours from another slot.
    EXPECT_EQ(t0[0].second, tile_palettes + 32u);
    EXPECT_EQ(t0[2], (std::pair<uint32_t, uint32_t>{0xF5000110u, 0x07000000u}));
    EXPECT_EQ(t0[11], (std::pair<uint32_t, uint32_t>{0xF5400200u, 0x00180200u}));
}

TEST_F(TilemapTest, EightBitMode) {
    draw(1);
    Words t0 = tile(0);
    ASSERT_EQ(t0.size(), 16u);
    const Lines lines = rdp::decode_all(t0);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 6), rdp::palette_load(tile_palettes, true));
    const Words image = {{0xFD48000Fu, tile_images}, {0xF5480600u, 0x07080200u}, {0xE6000000u, 0},
                         {0xF4000000u, 0x07040040u}, {0xE7000000u, 0},           {0xF5480600u, 0x00080200u},
                         {0xF2000000u, 0x00040040u}};
    EXPECT_EQ(Words(t0.begin() + 6, t0.begin() + 13), image);
    // Eight-bit tiles take 16 * 16 = 256 bytes, twice the four-bit size, so the second image is
    // 256 bytes on.
    EXPECT_EQ(tile(1)[6].second, tile_images + 256u);
}

TEST_F(TilemapTest, ThirtyTwoPixelGrid) {
    set_tile_size(32);
    draw();
    // Two 32-pixel tiles fill the 64-pixel window. The right and bottom edges are cut to the
    // window's last pixel, 120 + 63 = 183 and 100 + 31 = 131.
    EXPECT_EQ(rects(), (Lines{rect(120, 100, 152, 131), rect(152, 100, 183, 131)}));
    clear_dl();
    scroll(40, 0);
    draw();
    // Column 40 >> 5 = 1 first, cut by 40 & 31 = 8 texels; three columns.
    EXPECT_EQ(rects(), (Lines{rect(120, 100, 144, 131), rect(144, 100, 176, 131), rect(176, 100, 183, 131)}));
    EXPECT_EQ(tile(0)[6].second, tile_images + 1u * 512u);
    // Eight texels in 32nds is 8 * 32 in the upper half of the word, the same as 8 shifted left by
    // 21.
    EXPECT_EQ(tile(0)[14].second, 8u << 21);
}

TEST_F(TilemapTest, CallbackWrapsAtTheMapsOwnSize) {
    // This scroll makes the view pass both edges of the map, so a wrong wrap size would change
    // which tiles are drawn.
    scroll(60, 40);
    draw();
    const Words expected = words();
    // Without this check two empty lists would compare equal and prove nothing.
    ASSERT_FALSE(expected.empty());
    clear_dl();
    call(drawMenuTilemapSpriteCallback, record);
    EXPECT_EQ(words(), expected);
    clear_dl();
    // Zero for the wrap sizes stands for the map's own width and height from the record, 4 and 3
    // here.
    call(drawMenuTilemapSprite, record, 0, 0, 0);
    EXPECT_EQ(words(), expected);
    // A tile width of 0 would make a grid of thousands of cells.
    clear_dl();
    rdram.w16(record, drimzel::tilemap_sprite::tile_width, 0);
    draw();
    EXPECT_TRUE(words().empty());
    clear_dl();
    call(noOpMenuTilemapCallback, record);
    EXPECT_TRUE(words().empty());
    expect_stack_balanced();
}

// ---- Fill rectangles and crossfades ----

TEST_F(MenuSpriteTest, SolidRectangles) {
    // Corners are plain screen pixels here, not offsets from the centre. The colour is packed to
    // five bits a component plus an opaque bit: 255, 128, 16 become 31, 16, 2, giving 0xFC05,
    // which is written twice to fill a 32-bit word.
    call(drawMenuSolidRect, 10, 20, 100, 50, 255, 128, 16);
    const Words expected = {{0xE7000000u, 0},           {0xBA001402u, 0x00300000u}, {0xB900031Du, 0},
                            {0xF7000000u, 0xFC05FC05u}, {0xF61900C8u, 0x00028050u}, {0x06000000u, 0x800DEFF8u}};
    EXPECT_EQ(words(), expected);
    clear_dl();
    call(drawMenuSolidRect, 0, 0, 320, 240, 0x100, 0x200, 0x300); // only the low bytes count
    ASSERT_EQ(words().size(), 6u);
    EXPECT_EQ(words()[3].second, 0x00010001u);
    struct Off {
        int32_t x0, y0, x1, y1;
    };
    // A corner outside the screen rejects the whole rectangle instead of being cut. 320 and 240
    // themselves are allowed, as the full-screen call above shows.
    for (const Off& o : {Off{0, 0, 321, 240}, Off{-1, 0, 10, 10}, Off{0, 0, 10, 241}, Off{0, -1, 10, 10},
                         Off{321, 0, 321, 10}, Off{0, 241, 10, 241}}) {
        clear_dl();
        call(drawMenuSolidRect, o.x0, o.y0, o.x1, o.y1, 255, 255, 255);
        EXPECT_TRUE(words().empty()) << o.x0 << "," << o.y0 << " " << o.x1 << "," << o.y1;
    }
}

TEST_F(MenuSpriteTest, CrossfadeWordForWord) {
    make_table(table_addr, {{0x200, 1, 32, 16}, {0x400, 4, 24, 8}});
    // Both images are loaded under one 256-colour palette, taken from the second entry, while the
    // rectangle has the first entry's 32 by 16 size. The blend amount 0x80 goes into the alpha
    // byte of the colour command.
    call(drawMenuSpriteCrossfade, 10, 20, table_addr, 0, 1, 0x80);
    const GameAddr pal = palette_slot(table_addr, 4);
    const Words expected = {
        {0xE7000000u, 0},
        {0xBA001402u, 0x00100000u},
        {0xBA001001u, 0},
        {0xFA000000u, 0x80u},
        {0xFC2527FFu, 0x1FFC9238u},
        {0xFD08001Fu, table_addr + 0x200},
        {0xF5080A00u, 0x07000000u},
        {0xE6000000u, 0},
        {0xF4000000u, 0x07080040u},
        {0xE7000000u, 0},
        {0xF5080A00u, 0},
        {0xF2000000u, 0x00080040u},
        {0xFD080017u, table_addr + 0x400},
        {0xF5080900u, 0x07000000u},
        {0xE6000000u, 0},
        {0xF4000000u, 0x07060020u},
        {0xE7000000u, 0},
        {0xF5080900u, 0x01000000u},
        {0xF2000000u, 0x01060020u},
        {0xFD100000u, pal},
        {0xE8000000u, 0},
        {0xF5000100u, 0x07000000u},
        {0xE6000000u, 0},
        {0xF0000000u, 0x073FC000u},
        {0xE7000000u, 0},
        {0xE4328270u, 0x002A8230u},
        {0xB4000000u, 0},
        {0xB3000000u, 0x04000400u},
        {0x06000000u, 0x800DEFF8u},
    };
    EXPECT_EQ(words(), expected);
}

TEST_F(MenuSpriteTest, CrossfadeClipping) {
    make_table(table_addr, {{0x200, 1, 32, 16}, {0x400, 4, 24, 8}});
    struct Case {
        int32_t x, y;
        bool drawn;
        int l, t, r, b;
        const char* s;
        const char* tt;
    };
    // (-165, -122) is pixel (-5, -2), so 5 columns and 2 rows are cut and 27 by 14 pixels remain.
    // At y = -137 the sprite covers rows -17 to -2, entirely above the screen.
    for (const Case& c :
         {Case{150, 110, true, 310, 230, 319, 239, "0", "0"}, Case{-165, -122, true, 0, 0, 27, 14, "5", "2"},
          Case{160, 0, false, 0, 0, 0, 0, "", ""}, Case{0, -137, false, 0, 0, 0, 0, "", ""}}) {
        clear_dl();
        call(drawMenuSpriteCrossfade, c.x, c.y, table_addr, 0, 1, 0xFF);
        if (!c.drawn) {
            EXPECT_TRUE(words().empty()) << c.x << "," << c.y;
            continue;
        }
        ASSERT_EQ(words().size(), 29u);
        Words w = words();
        // Commands 25 to 27 are the rectangle; the last of the 29 is the closing display-list
        // call.
        EXPECT_EQ(rdp::decode_all(Words(w.begin() + 25, w.begin() + 28)), rdp::rectangle(c.l, c.t, c.r, c.b, c.s, c.tt))
            << c.x << "," << c.y;
    }
}

// ---- The tile-map debug actor ----

TEST_F(MenuSpriteTest, DebugActorScrollsWrapsAndQueuesEveryFrame) {
    namespace dbg = drimzel::sprite_debug;
    using ts = drimzel::tilemap_sprite;
    constexpr GameAddr task = 0x80350000u;
    call(initMenuSpriteActorDebugControls, task);
    // Initialising stores the per-frame function in the task, which is what hands later frames to
    // the update.
    EXPECT_EQ(rdram.r32(task, callback_tasks::task::function), 0x80F09010u);
    struct Case {
        const char* name;
        int16_t sx, sy;
        uint32_t held;
        int16_t want_x, want_y;
    };
    // The far limits 320 and 2496 are valid positions, but wrapping backwards lands one short of
    // them, on 319 and 2495. With all four held at (0, 0) the result stays (0, 0), so opposite
    // steps must cancel without a wrap in between.
    const std::vector<Case> cases = {
        {"right past 320 wraps to 0", 320, 7, dbg::c_right, 0, 7},
        {"right onto 320 is kept", 319, 7, dbg::c_right, 320, 7},
        {"left below 0 wraps to 319", 0, 7, dbg::c_left, 319, 7},
        {"up past 2496 wraps to 0", 7, 2496, dbg::c_up, 7, 0},
        {"down below 0 wraps to 2495", 7, 0, dbg::c_down, 7, 2495},
        {"left and right cancel", 100, 50, dbg::c_left | dbg::c_right, 100, 50},
        {"up and down cancel", 100, 50, dbg::c_up | dbg::c_down, 100, 50},
        {"all four", 0, 0, 0xF, 0, 0},
        {"nothing held", 100, 50, 0, 100, 50},
        {"other buttons", 100, 50, 0xFFF0u, 100, 50},
    };
    for (const Case& c : cases) {
        call(resetRenderScratchAllocator);
        // Emptying the queues for each case means the node found below was added by this update,
        // and lets the check on its next link show that exactly one was queued.
        call(resetRenderCallbackQueues);
        rdram.w16(dbg::actor::sprite.address(task), ts::scroll_x, (uint16_t)c.sx);
        rdram.w16(dbg::actor::sprite.address(task), ts::scroll_y, (uint16_t)c.sy);
        rdram.w32(dbg::held_buttons, c.held);
        call(updateMenuSpriteActorDebugControls, task);
        EXPECT_EQ(rdram.s16(dbg::actor::sprite.address(task), ts::scroll_x), c.want_x) << c.name;
        EXPECT_EQ(rdram.s16(dbg::actor::sprite.address(task), ts::scroll_y), c.want_y) << c.name;
        // The head of the queue must be filled even when no button is held, since the map has to
        // be drawn again each frame. The node's argument, task + 0x18, is the sprite record inside
        // the task.
        const GameAddr node = rdram.r32(0x80124868u);
        ASSERT_NE(node, 0u) << c.name;
        EXPECT_EQ(rdram.r32(node, render::callback_node::function), 0x80011D44u) << c.name;
        EXPECT_EQ(rdram.r32(node, render::callback_node::argument), task + 0x18u) << c.name;
        EXPECT_EQ(rdram.r32(node, render::callback_node::next), 0u) << c.name;
    }
    expect_stack_balanced();
}

} // namespace
