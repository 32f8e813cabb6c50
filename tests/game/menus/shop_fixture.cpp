/*
 * Puts recording fakes in place of the menu drawers and fills emulated memory with made-up shop
 * tables, so a widget test can compare what was drawn with known numbers. SetUp runs the course
 * menu's set-up first, publishes the running test through a pointer, then installs its own fakes
 * over the earlier ones. Each fake turns its registers and stack arguments into a Draw and appends
 * it to the test's draws, naming the sprite table by asset slot. The price and transition formulas
 * used for planting are exported, so tests compute expectations from the same source.
 */
#include "shop_fixture.hpp"

#include "game/engine/game_tasks.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/random.hpp"
#include "testkit/printf_tables.hpp"

namespace shop_test {

namespace {

// The fakes are lambdas without captures and reach the running test's draws through this pointer.
// SetUp must set it before a fake runs.
ShopWidgetTest* g_test = nullptr;

// The first four arguments travel in r4 to r7, and the caller still reserves 16 stack bytes for
// them. So k = 0 is the fifth argument, at sp + 16.
int32_t stack_arg(uint8_t* rdram, recomp_context* ctx, uint32_t k) {
    return recomp::mem_w(rdram, (GameAddr)ctx->r29 + 16 + 4 * k);
}

// Searches backwards from a table address to its asset slot; a table outside this list is logged
// as -1.
int32_t slot_of(GameAddr table) {
    for (int32_t slot : {31, 33, 36, 37, 39, 13, 28})
        if (g_test->table_of(slot) == table) return slot;
    return -1;
}

} // namespace

// Odd courses cost 250 more: course 0 is 1000, course 1 is 2250, course 4 is 5000.
uint32_t planted_price(uint32_t course) { return 1000u * (course + 1) + (course % 2 == 0 ? 0u : 250u); }
// Shifts the tile number by three within 14, so a result differs from its own tile: page 1, tile 4
// gives (7 + 4 + 3) % 14 = 0.
uint16_t planted_transition(uint32_t page, uint32_t tile) { return (uint16_t)((7 * page + tile + 3) % 14); }

void ShopWidgetTest::SetUp() {
    CourseMenuTest::SetUp();
    g_test = this;
    rdram.w32(drimzel::game_tasks::current_task.address(), flow_task);

    // The sprite drawers again, with the slots 13 and 28 and a sprite's
    // mirroring (as the font flag), and the drawers the course menu's
    // fixture leaves to the display list.
    testkit::fake(drawMenuSprite, [](uint8_t* r, recomp_context* c) {
        EXPECT_EQ(stack_arg(r, c, 0), 32);
        EXPECT_EQ(stack_arg(r, c, 1), 32);
        // This drawer gets no alpha argument, so 256 fills the field where the alpha drawer logs
        // its own.
        Draw d{"sprite", (int32_t)c->r4,     (int32_t)c->r5,          (uint32_t)c->r7,
               256,      stack_arg(r, c, 3), slot_of((GameAddr)c->r6)};
        d.narrow = stack_arg(r, c, 2);
        g_test->draws.push_back(d);
    });
    testkit::fake(drawMenuSpriteWithAlpha, [](uint8_t* r, recomp_context* c) {
        EXPECT_EQ(stack_arg(r, c, 0), 32);
        EXPECT_EQ(stack_arg(r, c, 2), 0);
        g_test->draws.push_back({"sprite", (int32_t)c->r4, (int32_t)c->r5, (uint32_t)c->r7, stack_arg(r, c, 3),
                                 stack_arg(r, c, 4), slot_of((GameAddr)c->r6)});
    });
    testkit::fake(drawMenuSpriteTile, [](uint8_t* r, recomp_context* c) {
        EXPECT_EQ(stack_arg(r, c, 0), 0);
        g_test->draws.push_back(
            {"tile", (int32_t)c->r4, (int32_t)c->r5, (uint32_t)c->r7, stack_arg(r, c, 1), 0, slot_of((GameAddr)c->r6)});
    });
    testkit::fake(drawMenuSpriteTileClipped, [](uint8_t* r, recomp_context* c) {
        Draw d{"tile_clipped",          (int32_t)c->r4, (int32_t)c->r5, (uint32_t)c->r7, stack_arg(r, c, 1), 0,
               slot_of((GameAddr)c->r6)};
        d.clip = {stack_arg(r, c, 2), stack_arg(r, c, 3), 0, 0};
        g_test->draws.push_back(d);
    });
    testkit::fake(drawMenuSpriteSubrect, [](uint8_t* r, recomp_context* c) {
        Draw d{"subrect", (int32_t)c->r4, (int32_t)c->r5, (uint32_t)c->r7, 256, 0, slot_of((GameAddr)c->r6)};
        d.clip = {stack_arg(r, c, 0), stack_arg(r, c, 1), stack_arg(r, c, 2), stack_arg(r, c, 3)};
        g_test->draws.push_back(d);
    });
    testkit::fake(drawMenuGlyphScriptDefaultFont, [](uint8_t* r, recomp_context* c) {
        Draw d{"number", (int32_t)c->r4, (int32_t)c->r5, (uint32_t)c->r6, stack_arg(r, c, 0), 0};
        d.narrow = (int32_t)c->r7;
        // Copies codes up to and including the 0xFFFF that ends the script; the cap of eight ends
        // the loop when none is found.
        for (GameAddr a = (GameAddr)c->r6; d.codes.size() < 8; a += 2) {
            d.codes.push_back(recomp::mem_hu(r, a));
            if (d.codes.back() == 0xFFFF) break;
        }
        g_test->draws.push_back(d);
    });

    // Game data.
    for (uint32_t r = 0; r < 3; r++)
        for (uint32_t k = 0; k < 21; k++) rdram.w16(shop::panel_tiles + 42 * r + 2 * k, (uint16_t)(100 * r + k));
    for (uint32_t c = 0; c < 12; c++) rdram.w32(shop::price_table + 4 * c, planted_price(c));
    for (uint32_t p = 0; p < 2; p++)
        for (uint32_t t = 0; t < 7; t++) {
            rdram.w16(shop::transition_table + 14 * p + 2 * t, planted_transition(p, t));
            rdram.w16(shop::detail_sprites + 2 * (7 * p + t), (uint16_t)(40 + 7 * p + t));
        }
    for (uint32_t k = 0; k < 6; k++) {
        // Pairs of signed halfwords: k = 5 gives 15 and -5, the latter stored as 0xFFFB.
        rdram.w16(shop::sparkle_offsets + 4 * k, (uint16_t)(3 * k));
        rdram.w16(shop::sparkle_offsets + 4 * k + 2, (uint16_t)(-(int16_t)k));
    }
    testkit::plant_text(rdram.get(), shop::money_format, "%d");
    // A different letter for each format shows in the text which one was used.
    testkit::plant_text(rdram.get(), shop::price_formats[0], "A%d");
    testkit::plant_text(rdram.get(), shop::price_formats[1], "B%d");
    testkit::plant_text(rdram.get(), shop::price_formats[2], "C%d");
    // All twelve courses start as not bought; a test marks its own after this.
    for (uint32_t c = 0; c < 12; c++) set_status(c, -1);
}

} // namespace shop_test
