// Draw traces of the menu widgets: logging fakes of the 2D drawers the
// screens call (sprites, tiles, glyph scripts, filled rectangles), each
// entry naming the asset slot the table came from, so a widget's draw
// function can be compared against its sprite and position tables. Asset
// slots resolve through a fake of getRelocatableHeapBlockBase to
// slot_table(slot); a slot is filled with fill_slot (or left empty, -1).
#pragma once

#include <string>
#include <vector>

#include "game/engine/asset_sprites.hpp"
#include "game/engine/glyph_scripts.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "testkit/game_test.hpp"

namespace menus_test {

using testkit::GameAddr;

constexpr GameAddr slot_table(int32_t slot) { return 0x80400000u + 0x1000u * (uint32_t)slot; }
constexpr int32_t slot_of(GameAddr table) { return (int32_t)((table - 0x80400000u) / 0x1000u); }

// One drawer call: its name and its arguments (a table as its slot; a glyph
// script as its codes up to the end code, after the other arguments).
struct Draw {
    std::string fn;
    std::vector<int32_t> args;
    bool operator==(const Draw&) const = default;
};
std::vector<Draw>& draw_log();
std::ostream& operator<<(std::ostream& os, const Draw& d);

// Installs the fakes (and clears the log); the GameTest's destructor
// removes them.
void log_menu_draws();
// The slot's handle: its own number (resolving to slot_table), or -1.
void fill_slot(uint8_t* rdram, int32_t slot, bool filled = true);

// The draws named `fn` in the log.
std::vector<Draw> draws_of(const std::string& fn);

} // namespace menus_test
