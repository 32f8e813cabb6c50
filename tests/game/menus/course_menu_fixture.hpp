// The course menu's widgets on the real callback-task scheduler and render
// queues, with the flow's part played by the test: each frame clears the
// rest count, runs the widgets once and then the menu layer's queue. The
// picture tiles go through the real tile drawers into the display list
// (sprite tables in slots 31, 33 and 36; picture row r's tile t is tile
// 21 r + t), so the window's clipping shows; every other drawer is a
// logging fake. The game data the widgets read is planted: pictures,
// course lists, the badge and figure tables, format strings.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/engine/controller.hpp"
#include "game/menus/course_menu.hpp"
#include "testkit/game_test.hpp"

namespace coursemenu_test {

using testkit::GameAddr;
namespace cm = drimzel::menus::course_menu;
namespace cmv = drimzel::menus::course_menu::vram;
namespace phase = drimzel::menus::course_menu::phase;

// One call of a logged drawer: which one, where, what (sprite index or
// text address), its brightness, palette or colour, the table's slot (-1
// for none) and, for ASCII texts, the text.
struct Draw {
    std::string fn;
    int32_t x, y;
    uint32_t what;
    int32_t alpha = 256, palette = 0;
    int32_t slot = -1;
    std::string text = {};
    std::array<int32_t, 4> clip = {}; // left, up, right, down of a clipped sprite
    int32_t narrow = -1;              // a glyph script's font flag
    std::vector<uint16_t> codes = {}; // and its codes, up to the end code
};
std::ostream& operator<<(std::ostream& o, const Draw& d);

// A picture tile that reached the display list: its picture row and tile,
// and its upper-left corner on screen.
struct Tile {
    uint32_t picture, tile;
    int32_t left, top;
};

class CourseMenuTest : public testkit::GameTest {
protected:
    void SetUp() override;

    GameAddr create(uint32_t entry, int32_t priority) { return (GameAddr)call(createCallbackTask, entry, 0, priority); }
    // One frame as the flow runs it: the rest count cleared, the widgets
    // once, then (when drawn) the menu layer. `rest` is what the widgets
    // counted.
    void frame(bool drawn = true);
    void frames(int n) {
        for (int i = 0; i < n; i++) frame();
    }
    // Runs the menu layer's queue as the display-list build does.
    void draw_queue();

    uint8_t menu_phase() const { return rdram.r8(cm::first_racer + 8); }
    void set_menu_phase(uint8_t p) { rdram.w8(cm::first_racer + 8, p); }
    void set_row(int16_t r) { rdram.w16(cm::row.address(), (uint16_t)r); }
    bool alive(GameAddr node) const { return rdram.r16(node, drimzel::callback_tasks::task::active) != 0; }
    GameAddr state_of(GameAddr node) const { return rdram.r32(node, drimzel::callback_tasks::task::function); }
    int16_t field16(GameAddr node, uint32_t offset) const { return rdram.s16(node + offset); }
    uint8_t field8(GameAddr node, uint32_t offset) const { return rdram.r8(node + offset); }
    // The nodes of the task list whose current state is `state`.
    std::vector<GameAddr> tasks_in(uint32_t state) const;

    // The course list of progress p (or the limited or single-course list).
    void plant_list(GameAddr list, const std::vector<int16_t>& ids);

    // What the last frame drew.
    std::vector<Draw> drawn(const std::string& fn) const;
    std::vector<Tile> tiles() const;

public:
    // The base of the sprite table in an asset slot (31, 33, 36, 37, 39, 13 or 28).
    GameAddr table_of(int32_t slot) const;

    std::vector<Draw> draws;
    uint32_t rest = 0;
    // The course menu's flow clears its rest count (menuCursor) each frame;
    // the course select keeps the word (its close flag).
    bool clear_rest = true;

private:
    std::vector<std::pair<int32_t, GameAddr>> tables_; // slot, base
};

} // namespace coursemenu_test
