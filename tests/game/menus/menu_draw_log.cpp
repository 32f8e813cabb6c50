/*
 * Replaces the game's 2D drawers with fakes that read the call's arguments and append a Draw to
 * one shared vector, so tests compare calls instead of pixels. log_menu_draws comes first, since
 * it empties the vector and installs the fakes; draw_log and draws_of then read what the code
 * under test drew. Table addresses are logged as slot numbers, which works because the heap fake
 * and slot_of use the same address formula.
 */
#include "menu_draw_log.hpp"

#include <ostream>

#include "recomp/gamecode.hpp"

namespace menus_test {

namespace {

// Outlives a single test, so entries stay until log_menu_draws or a caller clears them.
std::vector<Draw> g_log;

// Sprites: (x, y, table, index, extra words...).
template <size_t Extra>
void log_sprite(const char* name, uint8_t* rdram, recomp_context* ctx) {
    Draw d{name, {}};
    // Extra counts the words after index. The final else reads four of them, so a new count needs
    // its own branch.
    if constexpr (Extra == 0) {
        auto [x, y, table, index] = recomp::args<int32_t, int32_t, uint32_t, int32_t>(rdram, ctx);
        // Table 0x8041F000 is logged as slot 31: 0x1F000 / 0x1000.
        d.args = {x, y, slot_of(table), index};
    } else if constexpr (Extra == 1) {
        auto [x, y, table, index, e0] = recomp::args<int32_t, int32_t, uint32_t, int32_t, int32_t>(rdram, ctx);
        d.args = {x, y, slot_of(table), index, e0};
    } else if constexpr (Extra == 5) {
        auto [x, y, table, index, e0, e1, e2, e3, e4] =
            recomp::args<int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
        d.args = {x, y, slot_of(table), index, e0, e1, e2, e3, e4};
    } else {
        auto [x, y, table, index, e0, e1, e2, e3] =
            recomp::args<int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
        d.args = {x, y, slot_of(table), index, e0, e1, e2, e3};
    }
    g_log.push_back(d);
}

} // namespace

std::vector<Draw>& draw_log() { return g_log; }

std::ostream& operator<<(std::ostream& os, const Draw& d) {
    os << d.fn << "(";
    for (size_t i = 0; i < d.args.size(); i++) os << (i ? ", " : "") << d.args[i];
    return os << ")";
}

void log_menu_draws() {
    g_log.clear();
    // fill_slot stores the slot's own number as its handle, so turning the handle into
    // slot_table(handle) lets slot_of recover the slot later.
    testkit::fake(getRelocatableHeapBlockBase, [](uint8_t* rdram, recomp_context* ctx) {
        auto [handle] = recomp::args<int32_t>(rdram, ctx);
        recomp::ret(ctx, slot_table(handle));
    });
    testkit::fake(drawMenuSprite, [](uint8_t* r, recomp_context* c) { log_sprite<4>("drawMenuSprite", r, c); });
    testkit::fake(drawMenuSpriteWithAlpha,
                  [](uint8_t* r, recomp_context* c) { log_sprite<5>("drawMenuSpriteWithAlpha", r, c); });
    testkit::fake(drawAssetTableSprite,
                  [](uint8_t* r, recomp_context* c) { log_sprite<0>("drawAssetTableSprite", r, c); });
    testkit::fake(drawPulsingAssetTableSprite,
                  [](uint8_t* r, recomp_context* c) { log_sprite<0>("drawPulsingAssetTableSprite", r, c); });
    testkit::fake(drawAssetTableSpriteWithDefaultPalette,
                  [](uint8_t* r, recomp_context* c) { log_sprite<0>("drawAssetTableSpriteWithDefaultPalette", r, c); });
    testkit::fake(drawAssetTableSpriteWithExplicitPalette, [](uint8_t* r, recomp_context* c) {
        log_sprite<1>("drawAssetTableSpriteWithExplicitPalette", r, c);
    });
    testkit::fake(drawMenuFillRectangle, [](uint8_t* rdram, recomp_context* ctx) {
        auto [x, y, w, h, red, green, blue] =
            recomp::args<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
        g_log.push_back({"drawMenuFillRectangle", {x, y, w, h, red, green, blue}});
    });
    testkit::fake(drawMenuColoredGlyphScript, [](uint8_t* rdram, recomp_context* ctx) {
        auto [x, y, script, narrow, brightness, colour, slot] =
            recomp::args<int32_t, int32_t, uint32_t, int32_t, int32_t, int32_t, int32_t>(rdram, ctx);
        // The slot argument is already a number and needs no slot_of. The script's codes start at
        // args[6], so an empty script leaves six arguments.
        Draw d{"drawMenuColoredGlyphScript", {x, y, narrow, brightness, colour, slot}};
        // Codes are halfwords, hence the step of 2; the script must be terminated, as nothing else
        // ends the loop.
        for (uint32_t p = script; recomp::mem_hu(rdram, p) != drimzel::glyphs::code_end; p += 2)
            d.args.push_back(recomp::mem_hu(rdram, p));
        g_log.push_back(d);
    });
}

void fill_slot(uint8_t* rdram, int32_t slot, bool filled) {
    recomp::store_h(rdram, drimzel::assets::slot_address(slot), (uint16_t)(filled ? slot : -1));
}

// Returns copies in call order, which stay valid when the log is cleared.
std::vector<Draw> draws_of(const std::string& fn) {
    std::vector<Draw> out;
    for (const Draw& d : g_log)
        if (d.fn == fn) out.push_back(d);
    return out;
}

} // namespace menus_test
