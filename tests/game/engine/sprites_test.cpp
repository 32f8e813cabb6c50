// The 2D drawers over asset tables, the menu ASCII font and glyph scripts:
// the appended commands decoded by name and compared with the published
// sequences, placement and clipping on the full-screen clip rectangle,
// palettes and their brightness-scaled copies.
#include <functional>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "sprite_fixture.hpp"

namespace {

using namespace drimzel;
using namespace spritetest;

// Shared base for the sprite, font and glyph tests. A test puts tables in game memory, calls a
// drawer and reads back the appended commands, raw through words() or as text through decoded().
// Positions handed to the drawers count from the screen centre, so (0, 0) lands at pixel (160,
// 120).
class SpriteTest : public SpriteFixture {
protected:
    void SetUp() override {
        // The clip rectangle is 288 by 208 around the centre, so its edges lie at x 16 and 304 and
        // at y 16 and 224. The clipped coordinates expected below follow from these four numbers.
        set_clip(288, 208);
        // The heap has to be ready before table_in_slot takes blocks from it, and the scratch
        // buffers have to exist before one is selected.
        call(initRelocatableHeap);
        call(allocMenuRenderScratchBuffers);
        // Selecting a buffer also rewinds it to empty, which TintedGlyphSkipsWhenTheScratchIsFull
        // relies on after filling it.
        call(selectMenuRenderScratchBuffer, 0);
    }
    // Each entry gives image offset, palette slot, width and height. In memory a table is an
    // 8-byte header, 8 bytes per entry and then palette slots of 32 bytes, so slot p of a
    // two-entry table starts at 8 + 16 + 32 * p. The base class must be named in the call because
    // this method hides its make_table.
    void make_table(GameAddr t, const std::vector<EntrySpec>& entries, uint32_t palette_slots = 20) {
        SpriteFixture::make_table(t, entries, palette_slots, 0xDEADBEEFu);
    }
    // A table in a heap block whose handle goes into an asset slot.
    GameAddr table_in_slot(int slot, const std::vector<EntrySpec>& entries) {
        // An asset slot holds a 16-bit heap handle, not an address, so the base has to be looked
        // up from the handle before the table can be written. The block must hold the header, the
        // entries and 20 palette slots: 680 bytes for the four-entry glyph font.
        int handle = call(allocRelocatableHeapBlock, 0x1000u);
        rdram.w16(assets::slot_address(slot), (uint16_t)handle);
        GameAddr base = (GameAddr)call(getRelocatableHeapBlockBase, handle);
        make_table(base, entries);
        return base;
    }
};

// ---- Asset-table sprites ----

TEST_F(SpriteTest, SpriteWordForWord) {
    // Entry 0 differs from entry 1 in offset, palette and size, so drawing with a wrong index
    // would change the image address, the palette address and the rectangle.
    make_table(table_addr, {{0x100, 0, 8, 8}, {0x200, 3, 32, 16}});
    call(drawAssetTableSprite, 10, 20, table_addr, 1);
    const GameAddr pal = table_addr + 8 + 16 + 32 * 3;
    // The 32 by 16 image has 4-bit texels but is loaded as 8-bit ones of half the width, hence the
    // load corner 0x040, 0x040, which is (16, 16) in quarter pixels, while the drawing tile is
    // sized 0x080, 0x040, or (32, 16). The rectangle word 0x328270 is the corner (202, 156) in the
    // same units, and 0x0400 is a texture step of 1.0.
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
    EXPECT_EQ(words(), expected);
    // The same 16 commands again in decoded form: seven for the texture load, six for the palette
    // and three for the rectangle. The other tests slice the list at these offsets, so this
    // comparison ties the decoder to the raw words.
    EXPECT_EQ(decoded(), rdp::join({rdp::ci4_load(table_addr + 0x200, 32, 16), rdp::palette_load(pal),
                                    rdp::rectangle(170, 140, 202, 156, "0", "0")}));
    expect_stack_balanced();
}

// The edge rules are not symmetric. A sprite whose right or bottom edge just touches the clip
// rectangle still emits commands with an empty rectangle, while one whose left or top edge sits on
// the far side is dropped whole.
TEST_F(SpriteTest, PlacementAndClipping) {
    struct Case {
        const char* name;
        int16_t x, y;
        uint8_t w, h;
        bool drawn;
        int l, t, r, b;
        const char* s0;
        const char* t0;
    };
    // Worked example for the left and top cut: x -150 is pixel 10, six short of the clip edge at
    // 16, so the rectangle starts at 16, the texture at s = 6, and the right edge stays at 10 + 24
    // = 34. Cuts on the right and bottom move the far corner and leave the texture start at 0.
    const std::vector<Case> cases = {
        {"right edge on clipLeft", -168, 0, 24, 8, true, 16, 120, 16, 128, "24", "0"},
        {"left edge on clipRight", 144, 0, 24, 8, false, 0, 0, 0, 0, "", ""},
        {"left of clipLeft", -169, 0, 24, 8, false, 0, 0, 0, 0, "", ""},
        {"top edge on clipBottom", 0, 104, 8, 8, false, 0, 0, 0, 0, "", ""},
        {"bottom edge on clipTop", 0, -112, 8, 8, true, 160, 16, 168, 16, "0", "8"},
        {"left and top cut", -150, -110, 24, 8, true, 16, 16, 34, 18, "6", "6"},
        {"right and bottom cut", 130, 100, 24, 8, true, 290, 220, 304, 224, "0", "0"},
    };
    for (const Case& c : cases) {
        make_table(table_addr, {{0x80, 1, c.w, c.h}});
        // The list has to be emptied for each case, or the commands of the last drawn one would
        // make a dropped sprite look drawn.
        clear_dl();
        call(drawAssetTableSprite, (int32_t)c.x, (int32_t)c.y, table_addr, 0);
        Lines got = decoded();
        if (!c.drawn) {
            EXPECT_TRUE(got.empty()) << c.name;
            continue;
        }
        // A wrong count stops here, before the iterator arithmetic below could run past the end of
        // the list.
        ASSERT_EQ(got.size(), 16u) << c.name;
        // The rectangle starts at index 13, after the seven load commands and the six palette
        // commands.
        EXPECT_EQ(Lines(got.begin() + 13, got.end()), rdp::rectangle(c.l, c.t, c.r, c.b, c.s0, c.t0)) << c.name;
        // The texture is loaded at its full size whatever is cut off.
        EXPECT_EQ(Lines(got.begin(), got.begin() + 7), rdp::ci4_load(table_addr + 0x80, c.w, c.h)) << c.name;
    }
}

TEST_F(SpriteTest, PaletteSources) {
    make_table(table_addr, {{0x40, 2, 16, 16}, {0x80, 0, 16, 16}, {0xC0, 0, 16, 16}});
    // The entry names slot 2 and the call asks for slot 5, so finding slot 5 shows that the
    // argument wins over the entry.
    call(drawAssetTableSpriteWithExplicitPalette, 0, 0, table_addr, 0, 5);
    Lines got = decoded();
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(Lines(got.begin() + 7, got.begin() + 13), rdp::palette_load(palette_slot(table_addr, 5)));
    clear_dl();
    call(drawAssetTableSpriteWithDefaultPalette, 0, 0, table_addr, 0);
    got = decoded();
    ASSERT_EQ(got.size(), 16u);
    // The default palette sits at a fixed address outside the table, so neither the entry's slot
    // nor the table base plays a part.
    EXPECT_EQ(Lines(got.begin() + 7, got.begin() + 13), rdp::palette_load(sprites::default_sprite_palette));

    // 8-bit: the whole-width load and 256 colours, from the entry's slot in 32-byte units.
    make_table(table_addr, {{0x40, 2, 16, 16}, {0x300, 3, 20, 10}});
    clear_dl();
    // The slot is still counted in 32-byte steps although 256 colours take 512 bytes, so slot 3
    // lies 96 bytes into the palette area. The texture load uses the whole width of 20 texels, not
    // half of it as for 4-bit images, and a row of 20 bytes rounds up to line=3 units of 8 bytes.
    call(drawAssetTableSprite8bpp, -10, -5, table_addr, 1);
    const GameAddr pal = table_addr + 8 + 16 + 32 * 3;
    EXPECT_EQ(decoded(), rdp::join({{"SETTIMG fmt=2 siz=1 width=20 addr=" + rdp::hex(table_addr + 0x300),
                                     "SETTILE fmt=2 siz=1 line=3 tmem=0 tile=7 pal=0 cmt=2 cms=2 rest=00000000",
                                     "LOADSYNC", "LOADTILE ul=(0,0) tile=7 lr=(20,10)", "PIPESYNC",
                                     "SETTILE fmt=2 siz=1 line=3 tmem=0 tile=0 pal=0 cmt=2 cms=2 rest=00000000",
                                     "SETTILESIZE ul=(0,0) tile=0 lr=(20,10)"},
                                    rdp::palette_load(pal, true),
                                    rdp::rectangle(150, 115, 170, 125, "0", "0")}));
}

// Blue follows a triangle wave of 32 frames in steps of 16: frame 8 gives 128, frame 16 gives 256
// held to 255, and frame 20 gives (32 - 20) * 16 = 192. The two large counters show that the low
// five bits alone matter: 0x0FE0 is a multiple of 32 and 0x0FF0 is 16 past one.
TEST_F(SpriteTest, PulsingTint) {
    make_table(table_addr, {{0x40, 1, 16, 16}});
    struct Case {
        uint16_t frame;
        uint32_t blue;
    };
    for (const Case& c :
         std::vector<Case>{{0, 0}, {8, 128}, {16, 255}, {20, 192}, {31, 16}, {0x0FE0, 0}, {0x0FF0, 255}}) {
        rdram.w16(sprites::game_frame_counter, c.frame);
        clear_dl();
        call(drawPulsingAssetTableSprite, 0, 0, table_addr, 0);
        Lines got = decoded();
        // Three tint commands come before the usual 16 and one display-list call after them.
        ASSERT_EQ(got.size(), 20u);
        EXPECT_EQ(Lines(got.begin(), got.begin() + 3),
                  (Lines{"PIPESYNC", "COMBINE FC119623 FF2FFFFF",
                         "PRIM FA000000 r=255 g=255 b=" + std::to_string(c.blue) + " a=255"}))
            << c.frame;
        // The closing call is to the list that the viewport builder also runs ahead of its 2D
        // queues, so the tinted combine mode does not stay set for the next drawer.
        EXPECT_EQ(got.back(), "DL 06000000 800DEFF8");
    }
}

// The scale is a shift, and the sprite shrinks about its own centre. With shift 2 the 64-pixel
// image becomes 16 pixels, moved in by (64 - 16) / 2 = 24, so it runs from 160 + 24 = 184 to 200
// with a step of 4 texels per pixel. The texture filter bits are set to 3 for the draw and back to
// 0 after it.
TEST_F(SpriteTest, ScaledSprite) {
    make_table(table_addr, {{0x40, 1, 64, 64}});
    call(drawScaledAssetTableSprite, 0, 0, table_addr, 0, 2);
    EXPECT_EQ(decoded(), rdp::join({{"PIPESYNC", "OTHERH shift=12 len=2 value=00003000"},
                                    rdp::ci4_load(table_addr + 0x40, 64, 64),
                                    rdp::palette_load(palette_slot(table_addr, 1)),
                                    rdp::rectangle(184, 144, 200, 160, "0.5", "0.5", "4"),
                                    {"PIPESYNC", "OTHERH shift=12 len=2 value=00000000", "PIPESYNC"}}));
    // Clipped at the left: the start is the cut-off in texels plus a half.
    clear_dl();
    // Shift 1 gives 32 pixels moved in by 16: x -170 is pixel -10, so the sprite spans 6 to 38 and
    // is cut at 16, while y spans 136 to 168.
    call(drawScaledAssetTableSpriteWithExplicitPalette, -170, 0, table_addr, 0, 4, 1);
    Lines got = decoded();
    ASSERT_EQ(got.size(), 21u);
    // Two filter commands and seven load commands come first, so the palette address is in command
    // 9 and the rectangle begins at 9 + 6 = 15.
    EXPECT_EQ(got[9], "SETTIMG fmt=0 siz=2 width=1 addr=" + rdp::hex(palette_slot(table_addr, 4)));
    EXPECT_EQ(Lines(got.begin() + 15, got.begin() + 18), rdp::rectangle(16, 136, 38, 168, "10.5", "0.5", "2"));
}

// Fill mode includes the last column and row, so the lower right corner is one less than the edge.
// x -200 is pixel -40, cut to 16 on the left, and the right edge -40 + 100 = 60 becomes 59. The
// colour packs as 31, 16, 2 and a set low bit, 0xFC05, written twice because a fill word covers
// two 16-bit pixels.
TEST_F(SpriteTest, FillRectangle) {
    call(drawMenuFillRectangle, -200, 10, 100, 30, 255, 128, 16);
    EXPECT_EQ(decoded(),
              (Lines{"PIPESYNC", "OTHERH shift=20 len=2 value=00300000", "OTHERL shift=3 len=29 value=00000000",
                     "FILLCOLOR F7000000 FC05FC05", "FILLRECT ul=(16,130) lr=(59,159)", "DL 06000000 800DEFF8"}));
    clear_dl();
    call(drawMenuFillRectangle, 144, 0, 10, 10, 0, 0, 0); // left edge on clipRight
    EXPECT_TRUE(words().empty());
}

// With two entries the first bad index is 2, and 0xFFFF stands for far beyond the table. The index
// is checked before any command is appended, so not even a texture load or a mode change is left
// in the list.
TEST_F(SpriteTest, IndexPastTheEntriesDrawsNothing) {
    make_table(table_addr, {{0x40, 1, 16, 16}, {0x80, 1, 16, 16}});
    call(drawAssetTableSprite, 0, 0, table_addr, 2);
    call(drawAssetTableSpriteWithExplicitPalette, 0, 0, table_addr, 2, 0);
    call(drawAssetTableSpriteWithDefaultPalette, 0, 0, table_addr, 0xFFFF);
    call(drawAssetTableSprite8bpp, 0, 0, table_addr, 2);
    call(drawPulsingAssetTableSprite, 0, 0, table_addr, 2);
    call(drawScaledAssetTableSprite, 0, 0, table_addr, 2, 1);
    call(drawScaledAssetTableSpriteWithExplicitPalette, 0, 0, table_addr, 3, 0, 1);
    EXPECT_TRUE(words().empty());
    // The last valid index still draws all 16 commands, which shows that the silence above came
    // from the index and not from a broken table.
    call(drawAssetTableSprite, 0, 0, table_addr, 1);
    EXPECT_EQ(words().size(), 16u);
}

TEST_F(SpriteTest, Accessors) {
    make_table(table_addr, {{0x40, 1, 16, 16}, {0x1234, 7, 200, 3}});
    // The top byte of the offset is dropped before the base is added: 0xFF000010 counts as 0x10. A
    // plain 32-bit sum would have given 0x7F300010.
    EXPECT_EQ((uint32_t)call(resolveAssetTableRelativePointer, 0x80300000u, 0xFF000010u), 0x80300010u);
    constexpr GameAddr out = 0x80250000u;
    call(getAssetTableImageAndPalette, table_addr, 1, out, out + 4);
    EXPECT_EQ(rdram.r32(out), table_addr + 0x1234);
    EXPECT_EQ(rdram.r32(out + 4), palette_slot(table_addr, 7));
    // The entry names slot 7, so slot 2 in the output can come from the explicit argument alone.
    call(getAssetTableImageAndExplicitPalette, table_addr, 1, 2, out + 8, out + 12);
    EXPECT_EQ(rdram.r32(out + 8), table_addr + 0x1234);
    EXPECT_EQ(rdram.r32(out + 12), palette_slot(table_addr, 2));
    // Width and height are single bytes in the entry but come out as halfwords. Filling the target
    // with ones first shows that the upper byte of each is written as zero.
    rdram.w32(out + 16, 0xFFFFFFFFu);
    call(getAssetTableImagePaletteAndSize, table_addr, 1, out, out + 4, out + 16, out + 18);
    EXPECT_EQ(rdram.r16(out + 16), 200u);
    EXPECT_EQ(rdram.r16(out + 18), 3u);
    expect_stack_balanced();
}

// ---- Menu ASCII font ----

class MenuFontTest : public SpriteTest {
protected:
    // Builds the font as a table with one 64 by 64 image, so its palette area starts at 8 + 8 = 16
    // bytes from the base. The cells are 8 by 8, eight to a row, starting at the space: A is cell
    // 33, row 4 and column 1, which puts its texels at (8, 32).
    void SetUp() override {
        SpriteTest::SetUp();
        font = table_in_slot(menu_font::font_slot, {{0x100, 0, 64, 64}});
    }
    GameAddr put_text(const std::string& text) {
        constexpr GameAddr at = 0x80260000u;
        // The loop runs one step past the text to write the zero that ends it; the drawers get an
        // address and no length.
        for (size_t i = 0; i <= text.size(); i++) rdram.w8(at + (uint32_t)i, i < text.size() ? (uint8_t)text[i] : 0);
        return at;
    }
    GameAddr font = 0;
};

// Pins down the caching of the resident path. The texture is loaded with the first character and
// not again, and a palette load appears when the palette number changes from 2 to 3. The code 0x7E
// leaves no commands, whereas a space is an ordinary cell at (0, 0) and does draw a rectangle.
TEST_F(MenuFontTest, ResidentPathLoadsTextureOnceAndPalettesOnChange) {
    call(initMenuAsciiFontTexture);
    EXPECT_EQ(rdram.r32(menu_font::font_palette_area), font + 16);
    call(drawMenuAsciiCharImpl, 0, 0, 0x41, 2);
    call(drawMenuAsciiCharImpl, 8, 0, 0x5A, 2);
    call(drawMenuAsciiCharImpl, 16, 0, 0x61, 3); // lower case: the cell of A
    call(drawMenuAsciiCharImpl, 24, 0, 0x7E, 3); // no cell
    call(drawMenuAsciiCharImpl, 32, 0, 0x20, 3);
    EXPECT_EQ(decoded(),
              rdp::join({rdp::ci4_load(font + 0x100, 64, 64), rdp::palette_load(font + 16 + 64),
                         rdp::rectangle(160, 120, 168, 128, "8", "32"), rdp::rectangle(168, 120, 176, 128, "16", "56"),
                         rdp::palette_load(font + 16 + 96), rdp::rectangle(176, 120, 184, 128, "8", "32"),
                         rdp::rectangle(192, 120, 200, 128, "0", "0")}));
    EXPECT_EQ(rdram.r16(menu_font::loaded_palette), 3u);
    EXPECT_EQ(rdram.r16(menu_font::texture_stale), 0u);
}

// The texture load happens ahead of the cell lookup, so a character without a cell still clears
// the stale state. Its palette is not loaded, which leaves seven commands.
TEST_F(MenuFontTest, StaleTextureLoadsEvenForACharacterWithoutACell) {
    call(initMenuAsciiFontTexture);
    call(drawMenuAsciiCharImpl, 0, 0, 0x7E, 1);
    EXPECT_EQ(decoded(), rdp::ci4_load(font + 0x100, 64, 64));
    // Palette 0xFFFF never counts as loaded.
    clear_dl();
    call(drawMenuAsciiCharImpl, 0, 0, 0x41, 0xFFFF);
    call(drawMenuAsciiCharImpl, 8, 0, 0x41, 0xFFFF);
    // Two characters of six palette and three rectangle commands each. A texture load would add
    // seven, but the texture is resident by now.
    EXPECT_EQ(decoded().size(), 18u);
}

// The text starts at pixel (150, 110). Each character moves x by 8, and a line break returns x to
// 150 and adds 8 to y, so the 1 lands at (150, 118).
TEST_F(MenuFontTest, TextWalkFoldsLowerCaseAndBreaksLines) {
    GameAddr text = put_text("Ab\n1");
    call(initMenuAsciiFontTexture);
    call(drawMenuAsciiTextDefaultScale, -10, -10, text, 0);
    EXPECT_EQ(decoded(),
              rdp::join({rdp::ci4_load(font + 0x100, 64, 64), rdp::palette_load(font + 16),
                         rdp::rectangle(150, 110, 158, 118, "8", "32"), rdp::rectangle(158, 110, 166, 118, "16", "32"),
                         rdp::rectangle(150, 118, 158, 126, "8", "16")}));
}

// The tinted path keeps nothing resident: each drawn character loads the texture again and gets
// its own 32-byte palette copy in the scratch buffer. The lower-case b takes no copy, so the 1
// uses the second one, at scratch + 32.
TEST_F(MenuFontTest, TintedTextLeavesLowerCaseBlank) {
    GameAddr text = put_text("Ab\n1");
    GameAddr scratch = rdram.r32(render::frame_scratch_cursor);
    call(drawMenuAsciiText, -10, -10, text, 1, 256);
    EXPECT_EQ(decoded(), rdp::join({rdp::ci4_load(font + 0x100, 64, 64), rdp::palette_load(scratch),
                                    rdp::rectangle(150, 110, 158, 118, "8", "32"), rdp::ci4_load(font + 0x100, 64, 64),
                                    rdp::palette_load(scratch + 32), rdp::rectangle(150, 118, 158, 126, "8", "16")}));
    // Brightness 256 is a factor of one, so the copy must equal palette slot 1 of the font colour
    // for colour.
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(rdram.r16(scratch + 2 * i), rdram.r16(font + 16 + 32 + 2 * i)) << i;
}

TEST_F(MenuFontTest, CellsStopOnePixelInsideTheClipEdges) {
    call(initMenuAsciiFontTexture);
    // The cell would span 300 to 308 and 220 to 228. It ends at 303 and 223, whereas the table
    // sprites in PlacementAndClipping are cut at 304 and 224.
    call(drawMenuAsciiFontTile, 140, 100, 0, 0, 0);
    Lines got = decoded();
    EXPECT_EQ(Lines(got.end() - 3, got.end()), rdp::rectangle(300, 220, 303, 223, "0", "0"));
    clear_dl();
    // x -147 is pixel 13, three short of the clip edge, so the texture start moves from 8 to 11
    // and the right edge stays at 21.
    call(drawMenuAsciiGlyph, -147, 0, 8, 8, 0, 256); // 3 texels cut at the left
    got = decoded();
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(Lines(got.end() - 3, got.end()), rdp::rectangle(16, 120, 21, 128, "11", "8"));
}

// Each 5-bit channel becomes channel * brightness / 256, rounded down, and the low bit is kept. At
// 128 the colour 0xFFFF has its channels go from 31 to 15, which packs to 0x7BDF.
TEST_F(MenuFontTest, BrightnessScaledPaletteCopy) {
    GameAddr src = font + 16 + 32 * 4;
    const uint16_t colours[4] = {0xFFFF, 0xFFFE, 0x0843, 0x8421};
    for (uint32_t i = 0; i < 4; i++) rdram.w16(src + 2 * i, colours[i]);
    // The cursor has to be read before the draw, because the copy is placed there and the cursor
    // then moves on.
    GameAddr copy = rdram.r32(render::frame_scratch_cursor);
    call(drawMenuAsciiGlyph, 0, 0, 0, 0, 4, 128);
    EXPECT_EQ(rdram.r16(copy), 0x7BDFu);
    EXPECT_EQ(rdram.r16(copy + 2), 0xFFFEu); // bit 0 clear: unchanged
    EXPECT_EQ(rdram.r16(copy + 4), 0x0001u); // r1 g1 b1 halve to 0
    EXPECT_EQ(rdram.r16(copy + 6), 0x4211u); // r16 g16 b16 to 8
    // A brightness above 256 lets a channel spill into its neighbour.
    copy = rdram.r32(render::frame_scratch_cursor);
    call(drawMenuAsciiGlyph, 0, 0, 0, 0, 4, 512);
    // At 512 a channel of 16 doubles to 32, one more than five bits hold. Red's extra bit falls
    // off the top, green's lands in red and blue's in green, giving 0x0841.
    EXPECT_EQ(rdram.r16(copy + 6), (uint16_t)((32u << 11) | (32u << 6) | (32u << 1) | 1u));
}

TEST_F(MenuFontTest, TintedGlyphSkipsWhenTheScratchIsFull) {
    // Takes all but 20 of 32768 bytes, so the 32 bytes of a palette copy no longer fit. The drawer
    // must then append nothing at all, since a glyph without its palette load would use whatever
    // colours were there before.
    call(allocMenuRenderScratch, 32768u - 4u - 16u);
    call(drawMenuAsciiGlyph, 0, 0, 0, 0, 0, 256);
    EXPECT_TRUE(words().empty());
    // A rejected cell allocates nothing.
    call(selectMenuRenderScratchBuffer, 0);
    call(drawMenuAsciiGlyph, 500, 0, 0, 0, 0, 256);
    EXPECT_EQ(rdram.r32(render::frame_scratch_used), 0u);
}

// ---- Glyph scripts ----

class GlyphTest : public SpriteTest {
protected:
    // The full-width font goes into the default slot and the half-width font into the slot after
    // it. No palette number occurs in both tables, so a mix-up of fonts also shows in the copied
    // colours.
    void SetUp() override {
        SpriteTest::SetUp();
        full = table_in_slot(glyphs::default_font_slot,
                             {{0x100, 1, 16, 16}, {0x200, 2, 16, 16}, {0x300, 3, 12, 16}, {0x400, 4, 16, 16}});
        half = table_in_slot(glyphs::default_font_slot + 1, {{0x100, 5, 8, 16}, {0x180, 6, 8, 16}});
    }
    // A script is a row of 16-bit codes, and the caller must supply the end mark 0xFFFF itself;
    // nothing is added here.
    GameAddr put_script(std::initializer_list<uint16_t> codes) {
        constexpr GameAddr at = 0x80270000u;
        uint32_t i = 0;
        for (uint16_t c : codes) rdram.w16(at + 2 * i++, c);
        return at;
    }
    // The 16 commands of one glyph.
    Lines glyph(GameAddr table, uint32_t code, GameAddr copy, int l, int t, int r, int b, const char* s0 = "0",
                const char* t0 = "0") {
        // An entry holds the image offset in its first word and width and height in bytes 6 and 7.
        // Unlike the table sprites, a glyph loads its palette before its texture.
        GameAddr e = table + 8 + 8 * code;
        return rdp::join({rdp::palette_load(copy),
                          rdp::ci4_load(table + rdram.r32(e), rdram.r8(e + 6), rdram.r8(e + 7)),
                          rdp::rectangle(l, t, r, b, s0, t0)});
    }
    // Checks the palette copy at `copy` against slot p of the table at brightness 256.
    void expect_copy_of(GameAddr copy, GameAddr table, uint32_t p) {
        for (uint32_t i = 0; i < 16; i++) ASSERT_EQ(rdram.r16(copy + 2 * i), rdram.r16(palette_slot(table, p) + 2 * i));
    }
    GameAddr full = 0, half = 0;
};

TEST_F(GlyphTest, DefaultFontScriptLayout) {
    // The code 0xFFFE is a blank that moves x by one cell and 0xFFFD starts a new line. From pixel
    // 140 the second glyph is at 140 + 16 + 16 = 172, and the third is back at 140, 16 lines
    // lower. Neither code takes a palette copy, so the copies lie 32 bytes apart.
    GameAddr script = put_script({0, 0xFFFE, 1, 0xFFFD, 2, 0xFFFF});
    GameAddr scratch = rdram.r32(render::frame_scratch_cursor);
    call(drawMenuGlyphScriptDefaultFont, -20, -30, script, 0, 256);
    EXPECT_EQ(decoded(),
              rdp::join({glyph(full, 0, scratch, 140, 90, 156, 106), glyph(full, 1, scratch + 32, 172, 90, 188, 106),
                         glyph(full, 2, scratch + 64, 140, 106, 156, 122)}));
    expect_copy_of(scratch, full, 1);
    expect_copy_of(scratch + 32, full, 2);
    expect_copy_of(scratch + 64, full, 3);
    expect_stack_balanced();
}

TEST_F(GlyphTest, HalfWidthUsesTheNextSlot) {
    GameAddr script = put_script({0, 0xFFFE, 1, 0xFFFF});
    GameAddr scratch = rdram.r32(render::frame_scratch_cursor);
    call(drawMenuGlyphScriptWithFontBank, -20, -30, script, 0x100, 256, glyphs::default_font_slot);
    // halfWidth is the low byte: 0x100 selects the full-width font.
    EXPECT_EQ(decoded().size(), 32u);
    clear_dl();
    // The cursor is read again because the full-width run above already used two copies.
    scratch = rdram.r32(render::frame_scratch_cursor);
    // Half-width cells advance by 8, for the blank as well, so the second glyph starts at 140 + 8
    // + 8 = 156.
    call(drawMenuGlyphScriptDefaultFont, -20, -30, script, 1, 256);
    EXPECT_EQ(decoded(),
              rdp::join({glyph(half, 0, scratch, 140, 90, 148, 106), glyph(half, 1, scratch + 32, 156, 90, 164, 106)}));
    expect_copy_of(scratch, half, 5);
}

TEST_F(GlyphTest, PaletteSwitchOnlyInTheSwitchingDrawer) {
    GameAddr script = put_script({0, 0xFFFC, 3, 1, 0xFFFF});
    GameAddr scratch = rdram.r32(render::frame_scratch_cursor);
    // Here 0xFFFC takes the following code as the new palette: the script starts with palette 2,
    // changes to 3 and does not move x, so glyph 1 directly follows glyph 0 at 176. The palette
    // argument overrides the one in each entry.
    call(drawMenuGlyphScript, 0, 0, script, 0, 256, 2);
    EXPECT_EQ(decoded(), rdp::join({glyph(full, 0, scratch, 160, 120, 176, 136),
                                    glyph(full, 1, scratch + 32, 176, 120, 192, 136)}));
    expect_copy_of(scratch, full, 2);
    expect_copy_of(scratch + 32, full, 3);
    // Elsewhere 0xFFFC is a glyph code (here one past the entries: nothing
    // drawn) and 3 an ordinary glyph; x advances for both.
    clear_dl();
    scratch = rdram.r32(render::frame_scratch_cursor);
    // Four codes now fill four cells from 160 on. The second is left empty and takes no palette
    // copy, so glyph 1 in the fourth cell, at 208, has the third copy.
    call(drawMenuColoredGlyphScript, 0, 0, script, 0, 256, 1, glyphs::default_font_slot);
    EXPECT_EQ(decoded(),
              rdp::join({glyph(full, 0, scratch, 160, 120, 176, 136), glyph(full, 3, scratch + 32, 192, 120, 208, 136),
                         glyph(full, 1, scratch + 64, 208, 120, 224, 136)}));
    expect_copy_of(scratch + 64, full, 1);
}

TEST_F(GlyphTest, ScriptEdges) {
    call(drawMenuGlyphScript, 0, 0, put_script({0xFFFF, 0}), 0, 256, 0);
    EXPECT_TRUE(words().empty());
    // A switch directly before the end mark ends the script there.
    call(drawMenuGlyphScript, 0, 0, put_script({0xFFFC, 0xFFFF, 0, 0xFFFF}), 0, 256, 0);
    EXPECT_TRUE(words().empty());
    // Codes past the font's entries draw nothing and allocate nothing.
    call(drawMenuGlyph, 0, 0, 4, 0, 256, glyphs::default_font_slot);
    // Code 2 exists in the full-width font but is one past the two half-width entries, so the
    // limit must come from the font in use.
    call(drawMenuColoredGlyph, 0, 0, 2, 1, 256, 0, glyphs::default_font_slot);
    EXPECT_TRUE(words().empty());
    EXPECT_EQ(rdram.r32(render::frame_scratch_used), 0u);
}

TEST_F(GlyphTest, CellSizeNotEntrySizeAndInsideEdges) {
    GameAddr scratch = rdram.r32(render::frame_scratch_cursor);
    // The rectangle is a full 16-pixel cell although the entry is 12 wide; the entry's size
    // reaches just the texture load and the tile size.
    call(drawMenuGlyph, 0, 0, 2, 0, 256, glyphs::default_font_slot); // a 12-pixel entry
    Lines got = decoded();
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got[12], "SETTILESIZE ul=(0,0) tile=0 lr=(12,16)");
    EXPECT_EQ(Lines(got.end() - 3, got.end()), rdp::rectangle(160, 120, 176, 136, "0", "0"));
    clear_dl();
    scratch = rdram.r32(render::frame_scratch_cursor);
    call(drawMenuColoredGlyph, 136, 96, 0, 0, 128, 3, glyphs::default_font_slot);
    EXPECT_EQ(decoded(), glyph(full, 0, scratch, 296, 216, 303, 223));
    // The first colour of slot 3 is 0x3001: red 6, green and blue 0, low bit set. Half brightness
    // makes red 3, so the copy starts with 0x1801.
    EXPECT_EQ(rdram.r16(scratch), (uint16_t)(((0x3001u >> 11 & 31) / 2 << 11) | ((0x3001u >> 6 & 31) / 2 << 6) |
                                             ((0x3001u >> 1 & 31) / 2 << 1) | 1u));
}

// ---- Empty asset slots ----

// Mended: a drawer whose asset slot is empty, or that is handed the 0 such a
// slot's base reads as, draws nothing and reads nothing at game address 0
// (which would end the test program with "Invalid read of game memory");
// each empty slot is reported once, however often it is drawn from.
TEST_F(SpriteTest, EmptySlotsDrawNothingAndAreReportedOnce) {
    const std::vector<int> empty = {menu_font::font_slot, glyphs::default_font_slot, glyphs::default_font_slot + 1,
                                    menu_sprites::menu_texture_slot};
    // A handle of 0xFFFF marks the slot as empty.
    for (int slot : empty) rdram.w16(assets::slot_address(slot), 0xFFFF);
    constexpr GameAddr text = 0x80260000u, script = 0x80270000u, out = 0x80250000u;
    for (uint32_t i = 0; i < 3; i++) rdram.w8(text + i, i < 2 ? (uint8_t)('A' + i) : 0);
    rdram.w16(script, 1);
    rdram.w16(script + 2, glyphs::code_end);
    struct Case {
        const char* what;
        // The drawers take different arguments, so each call is wrapped to let one loop run them
        // all.
        std::function<void()> draw;
    };
    const std::vector<Case> cases = {
        {"font text", [&] { call(drawMenuAsciiTextDefaultScale, 0, 0, text, 0); }},
        {"font character", [&] { call(drawMenuAsciiCharImpl, 0, 0, 'A', 0); }},
        {"font tile", [&] { call(drawMenuAsciiFontTile, 0, 0, 0, 0, 1); }},
        {"tinted font text", [&] { call(drawMenuAsciiText, 0, 0, text, 0, 256); }},
        {"glyph", [&] { call(drawMenuGlyph, 0, 0, 0, 0, 256, glyphs::default_font_slot); }},
        {"half-width glyph", [&] { call(drawMenuGlyph, 0, 0, 0, 1, 256, glyphs::default_font_slot); }},
        {"glyph script", [&] { call(drawMenuGlyphScriptDefaultFont, 0, 0, script, 0, 256); }},
        {"texture by id", [&] { call(drawMenuTextureByAssetId, 0, 0, 0, 1, 16, 16); }},
        {"table sprite", [&] { call(drawAssetTableSprite, 0, 0, 0, 0); }},
        {"scaled table sprite", [&] { call(drawScaledAssetTableSprite, 0, 0, 0, 0, 1); }},
        {"8-bit table sprite", [&] { call(drawAssetTableSprite8bpp, 0, 0, 0, 0); }},
        {"menu sprite", [&] { call(drawMenuSprite, 0, 0, 0, 0, 32, 32, 0, 0); }},
        {"menu sprite with alpha", [&] { call(drawMenuSpriteWithAlpha, 0, 0, 0, 0, 32, 32, 0, 128, 0); }},
        {"fixed scale", [&] { call(drawMenuSpriteFixedScale, 0, 0, 0, 0, 0x1000, 0x1000, 0); }},
        {"subrect", [&] { call(drawMenuSpriteSubrect, 0, 0, 0, 0, 0, 0, 8, 8, 32, 32); }},
        {"region", [&] { call(drawMenuAssetRegion, 0, 0, 0, 0, 32, 32, 0, 0, 8, 8); }},
        {"palette scale", [&] { call(drawMenuSpriteWithPaletteScale, 0, 0, 0, 0, 128); }},
        {"tile", [&] { call(drawMenuSpriteTile, 0, 0, 0, 0, 0, 128); }},
        {"crossfade", [&] { call(drawMenuSpriteCrossfade, 0, 0, 0, 0, 1, 128); }},
    };
    // Capturing starts before the font setup because that call also touches an empty slot, and its
    // report counts toward the one allowed per slot.
    drimzel::log::Capture log;
    call(initMenuAsciiFontTexture);
    EXPECT_EQ(rdram.r32(menu_font::font_palette_area), 0u);
    // The second pass draws from the same empty slots again; a report per draw instead of per slot
    // would show up in the line count below.
    for (int pass = 0; pass < 2; pass++) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            c.draw();
            EXPECT_TRUE(words().empty()) << testing::PrintToString(decoded());
            clear_dl();
            expect_stack_balanced();
        }
    }
    // A table at 0 has no entries and gives image and palette 0.
    rdram.w32(out, 0xFFFFFFFFu);
    rdram.w32(out + 4, 0xFFFFFFFFu);
    call(getAssetTableImageAndPalette, 0, 0, out, out + 4);
    EXPECT_EQ(rdram.r32(out), 0u);
    EXPECT_EQ(rdram.r32(out + 4), 0u);
    std::vector<std::string> lines;
    for (const auto& l : log.lines()) lines.push_back(l.text);
    // Equal counts rule out repeats and other messages alike, and the loop after it then finds
    // each slot among them.
    ASSERT_EQ(lines.size(), empty.size()) << testing::PrintToString(lines);
    for (int slot : empty) EXPECT_TRUE(log.contains("asset slot " + std::to_string(slot) + " is empty")) << slot;
}

} // namespace
