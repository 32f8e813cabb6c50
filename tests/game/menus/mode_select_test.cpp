// The mode select and the settings screens on whole game frames (input,
// sounds, music, the exit and what it opens), and the draw traces of their
// widgets and of the race flow's lap-count panel against the sprite and
// position tables.
#include <gtest/gtest.h>

#include <algorithm>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scene_models.hpp"
#include "game/menus/mode_select.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "menu_draw_log.hpp"
#include "scene_model_view.hpp"
#include "sub_screen_fixture.hpp"
#include "testkit/game_test.hpp"
#include "testkit/rdp_decoder.hpp"

namespace {

using menus_test::Draw;
using menus_test::FrameDriver;
using menus_test::GameAddr;
namespace menus = drimzel::menus;
namespace mv = drimzel::menus::vram;
namespace mm = drimzel::menus::main_menu::vram;
namespace st = drimzel::menus::settings;
namespace group = drimzel::race::group;
namespace gt = drimzel::game_tasks;

constexpr uint16_t a_button = 0x8000, b_button = 0x4000, start_button = 0x1000;
constexpr uint16_t up = 0x0800, down = 0x0400, left = 0x0200, right = 0x0100;

class SettingsTest : public menus_test::SubScreenTest {
protected:
    uint8_t option(int32_t row) { return rdram.r8(st::option_byte(row)); }
    void set_option(int32_t row, uint8_t v) { rdram.w8(st::option_byte(row), v); }
    int32_t cursor() { return (int32_t)rdram.r32(drimzel::race::flow_result_word); }
    void set_cursor(int32_t row) { rdram.w32(drimzel::race::flow_result_word, (uint32_t)row); }
};

// A direction on a row with a value: the new value and whether sound 25
// plays. Row 0 shows its value 1 on the left, rows 1 and 2 on the right.
struct ValueCase {
    int32_t row;
    uint8_t value;
    uint16_t direction;
    uint8_t expected;
    bool sound;
};
const ValueCase value_cases[] = {
    {0, 0, right, 0, false}, {0, 1, right, 0, true},  {0, 0, left, 1, true}, {0, 1, left, 1, false},
    {1, 0, right, 1, true},  {1, 1, right, 1, false}, {1, 1, left, 0, true}, {1, 0, left, 0, false},
    {2, 0, right, 1, true},  {2, 1, right, 1, false}, {2, 1, left, 0, true}, {2, 0, left, 0, false},
};

TEST_F(SettingsTest, DirectionsChangeTheRowsValueTowardsTheSideThatShowsIt) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d, mm::initMainMenuSettings);
        finish_fade_in(d);
        for (const ValueCase& c : value_cases) {
            SCOPED_TRACE("row " + std::to_string(c.row) + " value " + std::to_string(c.value) + " direction " +
                         std::to_string(c.direction));
            set_cursor(c.row);
            for (int32_t r = 0; r < 3; r++) set_option(r, 0);
            set_option(c.row, c.value);
            const int frame = press(d, c.direction);
            EXPECT_EQ(option(c.row), c.expected);
            for (int32_t r = 0; r < 3; r++) {
                if (r != c.row) {
                    EXPECT_EQ(option(r), 0);
                }
            }
            EXPECT_EQ(requests(frame, frame), c.sound ? std::vector<std::string>{"25"} : std::vector<std::string>{});
            EXPECT_EQ(cursor(), c.row);
            EXPECT_EQ(state_of(d, group::main_menu), mv::updateMainMenuSettings);
        }
    }));
}

// B on any row moves to the exit row and leaves at once: sound 24 only (the
// move itself plays no 25) and the music stopped with fade 60.
TEST_F(SettingsTest, BOnAnyRowLeavesAtOnce) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        for (int32_t row = 0; row <= st::exit_row; row++) {
            SCOPED_TRACE("row " + std::to_string(row));
            open(d, mm::initMainMenuSettings);
            finish_fade_in(d);
            set_cursor(row);
            const int frame = press(d, b_button);
            EXPECT_EQ(cursor(), st::exit_row);
            EXPECT_EQ(requests(frame, frame), (std::vector<std::string>{"stop 60", "24"}));
            EXPECT_EQ(state_of(d, group::main_menu), mv::fadeOutMainMenuSettings);
        }
    }));
}

TEST_F(SettingsTest, AOrStartOnAnOptionRowDoesNothing) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d, mm::initMainMenuSettings);
        finish_fade_in(d);
        for (int32_t row = 0; row < st::exit_row; row++) {
            for (uint16_t button : {a_button, start_button}) {
                set_cursor(row);
                const int frame = press(d, button);
                EXPECT_EQ(requests(frame, frame), std::vector<std::string>{});
                EXPECT_EQ(cursor(), row);
                EXPECT_EQ(state_of(d, group::main_menu), mv::updateMainMenuSettings);
            }
        }
        for (int32_t r = 0; r < 3; r++) EXPECT_EQ(option(r), 0);
    }));
}

// The direct fade from 255: the 15th update frame still ignores input, the
// 16th (15 - 16 below 0) takes a button pressed on it.
class FirstInputTest : public SettingsTest, public testing::WithParamInterface<int> {};

TEST_P(FirstInputTest, InputIsFirstTakenOnTheSixteenthUpdateFrame) {
    const int pressed_on = GetParam();
    {
        ASSERT_TRUE(drive([&](FrameDriver& d) {
            open(d, mm::initMainMenuSettings);
            run(d, pressed_on - 2);
            const int frame = press(d, down);
            EXPECT_EQ(cursor(), pressed_on == 16 ? 1 : 0);
            EXPECT_EQ(requests(frame, frame),
                      pressed_on == 16 ? std::vector<std::string>{"25"} : std::vector<std::string>{});
            EXPECT_EQ(rdram.s16(menus::menu_fade_alpha.address()), pressed_on == 16 ? 0 : 15);
        }));
    }
}
INSTANTIATE_TEST_SUITE_P(PressedOnUpdateFrame, FirstInputTest, testing::Values(15, 16),
                         testing::PrintToStringParamName());

// The values survive the exit (which waits for both render tasks before
// it frees the slots) and a new set-up of the screen.
TEST_F(SettingsTest, ValuesSurviveLeavingAndTheExitWaitsForBothRenderTasks) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d, mm::initMainMenuSettings);
        finish_fade_in(d);
        set_cursor(1);
        press(d, right);
        set_cursor(0);
        press(d, left);
        // From here the render tasks in flight stay busy.
        bool hold = true;
        d.set_render_script([&](int) { return hold ? 0u : 2u; });
        press(d, b_button);
        ASSERT_TRUE(d.run_until([&] { return state_of(d, group::main_menu) == mv::exitMainMenuSettings; }, 20));
        run(d, 3);
        EXPECT_EQ(state_of(d, group::main_menu), mv::exitMainMenuSettings);
        EXPECT_GE(rdram.s16(drimzel::assets::slot_address(menus::assets_of::row_labels.slot)), 0);
        hold = false;
        ASSERT_TRUE(d.run_until([&] { return state_of(d, group::main_menu) == mm::initMainMenu; }, 5));
        EXPECT_EQ(rdram.s16(drimzel::assets::slot_address(menus::assets_of::row_labels.slot)), -1);
        EXPECT_EQ(recomp::get(rdram.get(), menus::render_hold), 0);
        EXPECT_EQ(option(0), 1);
        EXPECT_EQ(option(1), 1);
        d.start_flow(group::main_menu, mm::initMainMenuSettings);
        run(d, 20);
        EXPECT_EQ(option(0), 1);
        EXPECT_EQ(option(1), 1);
        EXPECT_EQ(option(2), 0);
    }));
}

// ---- Mode select ----

class ModeSelectTest : public menus_test::SubScreenTest {
protected:
    int32_t cursor() { return (int32_t)rdram.r32(drimzel::race::flow_result_word); }
};

TEST_F(ModeSelectTest, BLeavesToTheTitleScreenWithTheMusicStopped) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d, mm::initMainMenuModeSelect);
        EXPECT_EQ(requests(), (std::vector<std::string>{"bank 7"}));
        finish_fade_in(d);
        const int frame = press(d, b_button);
        EXPECT_EQ(cursor(), 2);
        EXPECT_EQ(rdram.r8(menus::menu_choice_made), 1);
        EXPECT_EQ(requests(frame, frame), (std::vector<std::string>{"24", "stop 60"}));
        ASSERT_TRUE(d.run_until([&] { return state_of(d, group::main_menu) == mm::initMainMenu; }, 20));
        EXPECT_FALSE(d.group(group::sub_flow));
        EXPECT_EQ(d.group(group::main_menu)->run_state, gt::state_running);
    }));
}

// The mode select's character (scene model 4) is drawn through a
// projection of its viewport's 4:3 aspect (x scaled by 3/4 of y), not one
// of no aspect, which scales x off the screen.
TEST_F(ModeSelectTest, TheCharacterIsDrawnThroughTheViewportsAspect) {
    namespace sm = drimzel::scene_model;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d, mm::initMainMenuModeSelect);
        finish_fade_in(d);
        const GameAddr raw = (GameAddr)d.call(
            getRelocatableHeapBlockBase,
            (int32_t)rdram.s16(drimzel::assets::slot_address(sm::raw_asset_slot(menus::mode_select::scene_model))));
        const auto p = menus_test::projection_before(d.display_list(), rdram, "SEGMENT 2 base=" + rdp::hex(raw));
        ASSERT_TRUE(p.has_value()) << "the character is not drawn";
        EXPECT_GT((*p)[1][1], 0.0);
        EXPECT_NEAR((*p)[0][0], 0.75 * (*p)[1][1], 0.01);
    }));
}

// Rows 0 and 1 keep the music and open their group-4 flow; group 3 waits at
// initMainMenu.
class ModeSelectRowTest : public ModeSelectTest, public testing::WithParamInterface<int32_t> {};

TEST_P(ModeSelectRowTest, RowsZeroAndOneOpenTheirFlowAndKeepTheMusic) {
    const int32_t row = GetParam();
    {
        ASSERT_TRUE(drive([&](FrameDriver& d) {
            open(d, mm::initMainMenuModeSelect);
            finish_fade_in(d);
            if (row == 1) press(d, down);
            const int frame = press(d, a_button);
            EXPECT_EQ(requests(frame, frame), (std::vector<std::string>{"24"}));
            ASSERT_TRUE(d.run_until([&] { return d.group(group::sub_flow).has_value(); }, 20));
            EXPECT_EQ(state_of(d, group::sub_flow),
                      row == 0 ? mv::startTrainingCourseFlow : mv::startMainMenuModePreviewRaceFlow);
            EXPECT_EQ(d.group(group::main_menu), (testkit::GroupTask{mm::initMainMenu, gt::state_suspended}));
            for (const std::string& r : requests(frame)) EXPECT_NE(r.rfind("stop", 0), 0u) << r;
        }));
    }
}
INSTANTIATE_TEST_SUITE_P(Rows, ModeSelectRowTest, testing::Values(0, 1), testing::PrintToStringParamName());

// ---- Draw traces ----

// The lap count's scripts: one glyph, the count itself, 16 bytes apart.
constexpr GameAddr glyph_scripts = 0x80310000u;

class MenuDrawTest : public testkit::GameTest {
protected:
    MenuDrawTest() {
        menus_test::log_menu_draws();
        for (int32_t slot : {6, 28, 29, 31, 40, 41, 42}) menus_test::fill_slot(rdram.get(), slot);
        for (uint32_t laps = 0; laps <= 9; laps++)
            rdram.w32(menus::lap_panel::lap_scripts + 4 * laps, glyph_scripts + 0x10 * laps);
        for (uint32_t laps = 0; laps <= 9; laps++) {
            rdram.w16(glyph_scripts + 0x10 * laps, (uint16_t)laps);
            rdram.w16(glyph_scripts + 0x10 * laps + 2, 0xFFFF);
        }
        for (uint32_t t : {menus::lap_panel::panel_text, menus::settings::panel_text}) {
            rdram.w16(t, 20);
            rdram.w16(t + 2, 0xFFFF);
        }
    }
    void set(uint16_t laps, int32_t cursor, uint16_t built, int16_t course = 3) {
        rdram.w16(drimzel::race::lap_count.address(), laps);
        rdram.w32(drimzel::race::flow_result_word, (uint32_t)cursor);
        rdram.w16(drimzel::render::viewport_draw_state::build_counter.address(), built);
        rdram.w16(drimzel::race::course_id.address(), (uint16_t)course);
        rdram.w16(menus::lap_panel::course_name_sprites + 2 * (uint32_t)course, 40);
    }
    static std::vector<Draw> sprites_from(int32_t slot) {
        std::vector<Draw> out;
        for (const Draw& d : menus_test::draw_log())
            if (d.fn != "drawMenuColoredGlyphScript" && d.fn != "drawMenuFillRectangle" && d.args[2] == slot)
                out.push_back(d);
        return out;
    }
};

Draw sprite(int32_t x, int32_t y, int32_t slot, int32_t index) { return {"drawAssetTableSprite", {x, y, slot, index}}; }

// The arrows blink on bit 3 of the draw-frame counter and are missing at the
// limits; after the confirmation the digits alternate between colours 5 and
// 0 on bit 0; the title and the course name (slot 29, sprites t and t + 1).
struct PanelCase {
    uint16_t laps;
    int32_t cursor;
    uint16_t built;
    bool up_arrow, down_arrow;
    int32_t digit_colour;
};
const PanelCase panel_cases[] = {
    {5, 0, 8, true, true, 5},   {5, 0, 7, false, false, 5},    {1, 0, 8, false, true, 5},
    {9, 0, 8, true, false, 5},  {1, 0, 0x18, false, true, 5},  {5, 1, 8, false, false, 5},
    {5, 1, 9, false, false, 0}, {5, 1, 0x10, false, false, 5}, {9, 1, 0x21, false, false, 0},
};

TEST_F(MenuDrawTest, LapCountPanelArrowsDigitsAndNames) {
    for (const PanelCase& c : panel_cases) {
        SCOPED_TRACE("laps " + std::to_string(c.laps) + " cursor " + std::to_string(c.cursor) + " counter " +
                     std::to_string(c.built));
        menus_test::draw_log().clear();
        set(c.laps, c.cursor, c.built);
        call(drawRaceRecordSettingsPanel, 0x80300000u);
        std::vector<Draw> expected;
        if (c.up_arrow) expected.push_back(sprite(-48, -42, 40, 12));
        if (c.down_arrow) expected.push_back(sprite(-48, -6, 40, 13));
        EXPECT_EQ(sprites_from(40), expected);
        const std::vector<Draw> texts = menus_test::draws_of("drawMenuColoredGlyphScript");
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], (Draw{"drawMenuColoredGlyphScript", {-118, 40, 0, 256, 7, 41, 20}}));
        EXPECT_EQ(texts[1], (Draw{"drawMenuColoredGlyphScript", {-48, -24, 0, 256, c.digit_colour, 41, c.laps}}));
        EXPECT_EQ(sprites_from(28), (std::vector<Draw>{sprite(-84, -96, 28, 93), sprite(4, -96, 28, 94)}));
        EXPECT_EQ(sprites_from(29), (std::vector<Draw>{sprite(-76, -92, 29, 40), sprite(4, -92, 29, 41)}));
    }
    expect_stack_balanced();
}

// Slot 29 stays empty on course 7: no course name, the rest as usual.
TEST_F(MenuDrawTest, LapCountPanelWithoutACoursePicture) {
    menus_test::fill_slot(rdram.get(), 29, false);
    set(3, 0, 8, 7);
    call(drawRaceRecordSettingsPanel, 0x80300000u);
    EXPECT_TRUE(sprites_from(29).empty());
    EXPECT_EQ(sprites_from(28).size(), 2u);
    EXPECT_EQ(menus_test::draws_of("drawMenuColoredGlyphScript").size(), 2u);
}

// The panel's frame: corners, edges and inside of 16-pixel tiles around
// x -132..120, y 28..84, then the count box around -64..48, -48..0.
TEST_F(MenuDrawTest, LapCountPanelFrames) {
    set(3, 0, 0);
    call(drawRaceRecordSettingsPanel, 0x80300000u);
    std::vector<Draw> expected;
    const auto frame = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
        const auto tile = [&](int32_t x, int32_t y, int32_t s) {
            expected.push_back({"drawMenuSprite", {x, y, 42, s, 32, 32, 0, 0}});
        };
        tile(l, t, 2), tile(r, t, 4), tile(l, b, 7), tile(r, b, 9);
        for (int32_t x = l + 16; x < r; x += 16) tile(x, t, 3), tile(x, b, 8);
        for (int32_t y = t + 16; y < b; y += 16) tile(l, y, 5), tile(r, y, 6);
        for (int32_t y = t + 16; y < b; y += 16)
            for (int32_t x = l + 16; x < r; x += 16) tile(x, y, 11);
    };
    frame(-132, 28, 120, 84);
    frame(-64, -48, 48, 0);
    EXPECT_EQ(menus_test::draws_of("drawMenuSprite"), expected);
    // The top edge runs -116, -100, ..., 108: 15 tiles; the sides 44, 60, 76.
    EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [](const Draw& d) { return d.args[3] == 3; }), 15 + 6);
}

// The settings rows: a lit label under the cursor, the choice of each
// value lit with the highlight over it (pulsing on the cursor's row).
TEST_F(MenuDrawTest, SettingsOptionsShowTheValues) {
    rdram.w32(drimzel::race::flow_result_word, 1);
    rdram.w8(st::option_byte(0), 1);
    rdram.w8(st::option_byte(1), 1);
    rdram.w8(st::option_byte(2), 0);
    call(drawMainMenuSettingsOptions, 0x80300000u);
    const auto pal = [](int32_t x, int32_t y, int32_t s, int32_t p) {
        return Draw{"drawAssetTableSpriteWithExplicitPalette", {x, y, 40, s, p}};
    };
    const std::vector<Draw> expected = {
        pal(-120, -16, 4, 1), pal(16, -16, 7, 2), pal(72, -16, 8, 1), sprite(16, -16, 40, 11),
        pal(-120, 8, 5, 2),   pal(16, 8, 9, 1),   pal(72, 8, 10, 2),  {"drawPulsingAssetTableSprite", {72, 8, 40, 11}},
        pal(-120, 32, 6, 1),  pal(16, 32, 9, 2),  pal(72, 32, 10, 1), sprite(16, 32, 40, 11),
        pal(-104, 72, 2, 1),
    };
    EXPECT_EQ(menus_test::draw_log(), expected);
}

// The chosen row flickers: palette 1 on even frames once the choice is made.
TEST_F(MenuDrawTest, ModeSelectChosenRowFlickers) {
    rdram.w32(drimzel::race::flow_result_word, 1);
    for (bool chosen : {false, true}) {
        for (uint16_t counter : {6, 7}) {
            SCOPED_TRACE(std::to_string(chosen) + " " + std::to_string(counter));
            menus_test::draw_log().clear();
            rdram.w8(menus::menu_choice_made, chosen ? 1 : 0);
            rdram.w16(gt::game_frame_counter.address(), counter);
            call(drawMainMenuModeSelectMenuOptions, 0x80300000u);
            const Draw row1 = chosen && counter == 6
                                  ? Draw{"drawAssetTableSpriteWithExplicitPalette", {-48, -8, 40, 1, 1}}
                                  : sprite(-48, -8, 40, 1);
            EXPECT_EQ(menus_test::draw_log(),
                      (std::vector<Draw>{{"drawAssetTableSpriteWithExplicitPalette", {-48, -32, 40, 0, 1}},
                                         row1,
                                         {"drawPulsingAssetTableSprite", {-48, -8, 40, 3}},
                                         {"drawAssetTableSpriteWithExplicitPalette", {-48, 16, 40, 2, 1}}}));
        }
    }
}

} // namespace
