// The shop's widgets on the course menu's fixture (the real callback-task
// scheduler and render queues, logged drawers), with the tile, sub-rectangle
// and default-font drawers logged too and the shop's game data planted:
// panel tile k of table row r is 100 r + k, detail tile i of page r has
// sprite 40 + 7 r + i, the status transitions are a permutation of 0..13,
// the formats print plain numbers behind a letter. A GameTask of the test's
// is current, so the flow's words +0x18..+0x20 are the test's to write.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "course_menu_fixture.hpp"
#include "game/menus/shop.hpp"
#include "recomp.h"

namespace shop_test {

using coursemenu_test::Draw;
using testkit::GameAddr;
namespace shop = drimzel::menus::shop;
namespace sv = drimzel::menus::shop::vram;

// The planted tables.
uint32_t planted_price(uint32_t course);
uint16_t planted_transition(uint32_t page, uint32_t tile);

class ShopWidgetTest : public coursemenu_test::CourseMenuTest {
protected:
    static constexpr GameAddr flow_task = 0x80450000u;
    void SetUp() override;

    int32_t flow_word(uint32_t k) const { return rdram.s32(flow_task + 0x18 + 4 * k); }
    void set_flow_word(uint32_t k, int32_t v) { rdram.w32(flow_task + 0x18 + 4 * k, (uint32_t)v); }
    uint8_t menu_phase() const { return rdram.r8(shop::first_player + 8); }
    void set_menu_phase(uint8_t v) { rdram.w8(shop::first_player + 8, v); }
    void set_mode_row(uint8_t v) { rdram.w8(shop::mode_cursor.address(), v); }
    void set_course(uint8_t c) { rdram.w8(shop::first_player + 6, c); }
    int32_t money() const { return rdram.s32(shop::first_player + 0x0C); }
    void set_money(int32_t m) { rdram.w32(shop::first_player + 0x0C, (uint32_t)m); }
    int8_t status(uint32_t course) const { return (int8_t)rdram.r8(shop::save + 0x3F + course); }
    void set_status(uint32_t course, int8_t s) { rdram.w8(shop::save + 0x3F + course, (uint8_t)s); }
    // The one live task in `state`, or 0.
    GameAddr task_in(uint32_t state) const {
        const std::vector<GameAddr> t = tasks_in(state);
        return t.size() == 1 ? t[0] : 0;
    }
    // Draws of the last frame by drawer, with their table's slot.
    std::vector<Draw> logged(const std::string& fn) const { return drawn(fn); }
};

} // namespace shop_test
