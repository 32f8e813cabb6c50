// The mode preview: the grid's navigation over synthetic neighbour tables
// and its highlight, the description panel's reveal, pages, closing and
// scroll-out with its draw trace, the zoom's arguments frame by frame, the
// corner pieces, and on whole game frames a round trip through a preview
// race back to the grid on the same cell and B back to the title screen.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/menus/mode_preview.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_update.hpp"
#include "menu_draw_log.hpp"
#include "sub_screen_fixture.hpp"
#include "testkit/game_test.hpp"

namespace {

using menus_test::Draw;
using menus_test::FrameDriver;
using menus_test::GameAddr;
namespace menus = drimzel::menus;
namespace pr = drimzel::menus::preview;
namespace pv = drimzel::menus::preview::vram;
namespace race = drimzel::race;
namespace racers = drimzel::racers;
namespace group = drimzel::race::group;
namespace gt = drimzel::game_tasks;

constexpr uint32_t a_button = 0x8000, b_button = 0x4000, start_button = 0x1000;
constexpr uint32_t up = 0x0800, down = 0x0400, left = 0x0200, right = 0x0100;

struct Sound {
    int32_t id;
    bool operator==(const Sound&) const = default;
};
std::vector<int32_t> g_sounds;
std::vector<std::pair<GameAddr, GameAddr>> g_queued; // (draw, argument)
std::vector<std::vector<uint32_t>> g_viewports;

class PreviewWidgetTest : public testkit::GameTest {
protected:
    PreviewWidgetTest() {
        g_sounds.clear();
        g_queued.clear();
        g_viewports.clear();
        menus_test::log_menu_draws();
        for (int32_t slot : {6, 31, 40, 41, 42}) menus_test::fill_slot(rdram.get(), slot);
        testkit::fake(enqueueSoundEffect, [](uint8_t*, recomp_context* ctx) { g_sounds.push_back((int32_t)ctx->r4); });
        testkit::fake(addRenderCallback, [](uint8_t*, recomp_context* ctx) {
            g_queued.push_back({(GameAddr)ctx->r5, (GameAddr)ctx->r6});
        });
        for (uint32_t t : {pr::neighbours_up, pr::neighbours_down, pr::neighbours_left, pr::neighbours_right})
            for (uint8_t c = 0; c < 16; c++) rdram.w8(t + c, testkit::mode_preview_neighbour(t, c));
        call(initCallbackTaskScheduler, 0);
    }
    GameAddr widget(GameAddr entry) { return (GameAddr)call(createCallbackTask, entry, 0, 100); }
    void set_pressed(uint32_t buttons) { rdram.w32(menus::pressed_word(0), buttons); }
    uint8_t cell() { return rdram.r8(pr::cell.address()); }
    void set_cell(uint8_t c) { rdram.w8(pr::cell.address(), c); }
};

// One direction a frame, the first of up, down, right, left; a neighbour
// equal to the cell plays nothing; A, B or Start choose (B the back item)
// with sound 24; nothing is read while the fade runs or after the choice.
struct GridCase {
    uint8_t cell;
    uint32_t pressed;
    uint8_t expected;
    std::vector<int32_t> sounds;
    uint8_t choice;
};
TEST_F(PreviewWidgetTest, GridNavigation) {
    const GridCase cases[] = {
        {3, up, 3, {}, 0},
        {3, down, 8, {25}, 0},
        {3, right, 4, {25}, 0},
        {3, left, 2, {25}, 0},
        {5, right, 5, {}, 0},
        {8, up, 3, {25}, 0},
        {11, down, 12, {25}, 0},
        {12, up, 6, {25}, 0},
        {3, up | right, 3, {}, 0},     // up is taken, and it leads nowhere
        {3, down | left, 8, {25}, 0},  // down before left
        {3, right | left, 4, {25}, 0}, // right before left
        {7, a_button, 7, {24}, 1},
        {7, start_button, 7, {24}, 1},
        {7, b_button, 12, {24}, 1},
        {4, right | b_button, 12, {25, 24}, 1},
        {9, 0x10000 | a_button, 4, {25, 24}, 1}, // the stick's up, then the choice
    };
    const GameAddr grid = widget(pv::updateMainMenuModeSelectGrid);
    for (const GridCase& c : cases) {
        SCOPED_TRACE("cell " + std::to_string(c.cell) + " buttons " + std::to_string(c.pressed));
        g_sounds.clear();
        set_cell(c.cell);
        rdram.w8(menus::menu_choice_made, 0);
        rdram.w16(menus::menu_fade_alpha.address(), 0);
        set_pressed(c.pressed);
        call(updateMainMenuModeSelectGrid, grid);
        EXPECT_EQ(cell(), c.expected);
        EXPECT_EQ(g_sounds, c.sounds);
        EXPECT_EQ(rdram.r8(menus::menu_choice_made), c.choice);
    }
    // While the fade runs, and once chosen, nothing is read.
    for (bool fading : {true, false}) {
        g_sounds.clear();
        set_cell(3);
        rdram.w8(menus::menu_choice_made, fading ? 0 : 1);
        rdram.w16(menus::menu_fade_alpha.address(), fading ? 16 : 0);
        set_pressed(down | a_button);
        call(updateMainMenuModeSelectGrid, grid);
        EXPECT_EQ(cell(), 3);
        EXPECT_TRUE(g_sounds.empty());
    }
}

// The highlight: a triangle wave 127..255 over 16 frames; after the choice
// 255 on even and 0 on odd frames. The icons' boxes take it for the
// highlighted cell only.
TEST_F(PreviewWidgetTest, GridHighlightAndIcons) {
    const GameAddr grid = widget(pv::updateMainMenuModeSelectGrid);
    set_pressed(0);
    const std::pair<uint16_t, int32_t> before[] = {{0, 127}, {1, 143}, {8, 255}, {9, 239}, {15, 143}, {16, 127}};
    for (auto [counter, value] : before) {
        rdram.w16(gt::game_frame_counter.address(), counter);
        call(updateMainMenuModeSelectGrid, grid);
        EXPECT_EQ(rdram.s32(pr::grid::highlight.address(grid)), value) << counter;
    }
    rdram.w8(menus::menu_choice_made, 1);
    for (auto [counter, value] : {std::pair<uint16_t, int32_t>{6, 255}, {7, 0}}) {
        rdram.w16(gt::game_frame_counter.address(), counter);
        call(updateMainMenuModeSelectGrid, grid);
        EXPECT_EQ(rdram.s32(pr::grid::highlight.address(grid)), value) << counter;
    }
    EXPECT_EQ(g_queued.back(), (std::pair<GameAddr, GameAddr>{pv::drawMainMenuModeSelectIcons, grid}));

    rdram.w8(pr::top_row_icons + 2, 17);    // cell 3's icon
    rdram.w8(pr::bottom_row_icons + 5, 21); // cell 11's icon
    set_cell(3);
    rdram.w32(pr::grid::highlight.address(grid), 200);
    call(drawMainMenuModeSelectIcons, grid);
    const std::vector<Draw>& log = menus_test::draw_log();
    ASSERT_EQ(log.size(), 11u * 3 + 1);
    EXPECT_EQ(log[6], (Draw{"drawMenuFillRectangle", {-12, -22, 34, 34, 64, 50, 0}}));
    EXPECT_EQ(log[7], (Draw{"drawMenuFillRectangle", {-18, -28, 34, 34, 255, 200, 0}}));
    EXPECT_EQ(log[8], (Draw{"drawAssetTableSprite", {-17, -27, 31, 17}}));
    EXPECT_EQ(log[9], (Draw{"drawMenuFillRectangle", {32, -22, 34, 34, 64, 0, 0}}));
    EXPECT_EQ(log[31], (Draw{"drawMenuFillRectangle", {92, 24, 34, 34, 255, 0, 0}}));
    EXPECT_EQ(log[32], (Draw{"drawAssetTableSprite", {93, 25, 31, 21}}));
    EXPECT_EQ(log[33], (Draw{"drawAssetTableSpriteWithExplicitPalette", {-48, 77, 40, 2, 1}}));
}

// A script of two pages: glyphs 1, 2, colour 3, glyph 4, a new line,
// glyph 5, the page end; then glyphs 6, 7 and the end. The mode's name has
// three glyphs.
constexpr GameAddr script = 0x80310000u, name_script = 0x80310100u;
const uint16_t script_codes[] = {1, 2, 0xFFFC, 3, 4, 0xFFFD, 5, 0xFFFB, 6, 7, 0xFFFF};

class DescriptionTest : public PreviewWidgetTest {
protected:
    DescriptionTest() {
        for (uint32_t i = 0; i < std::size(script_codes); i++) rdram.w16(script + 2 * i, script_codes[i]);
        for (uint32_t i = 0; i < 3; i++) rdram.w16(name_script + 2 * i, (uint16_t)(30 + i));
        rdram.w16(name_script + 6, 0xFFFF);
        set_cell(4);
        rdram.w32(pr::descriptions + 16, script);
        rdram.w32(pr::mode_names + 16, name_script);
        rdram.w8(pr::top_row_icons + 3, 9);
        panel = widget(pv::initMainMenuModeDescriptionPanel);
        call(initMainMenuModeDescriptionPanel, panel);
    }
    // One frame: the update, then the draw if it was queued (false if not).
    bool frame(uint32_t pressed = 0) {
        set_pressed(pressed);
        g_queued.clear();
        menus_test::draw_log().clear();
        const GameAddr state = rdram.r32(panel + 8);
        if (state == pv::updateMainMenuModeDescriptionPanel) call(updateMainMenuModeDescriptionPanel, panel);
        else if (state == pv::scrollMainMenuModeDescriptionPanelOut) call(scrollMainMenuModeDescriptionPanelOut, panel);
        else ADD_FAILURE() << "state " << std::hex << state;
        if (g_queued.empty()) return false;
        EXPECT_EQ(g_queued.back(), (std::pair<GameAddr, GameAddr>{pv::drawMainMenuModeDescriptionPanel, panel}));
        call(drawMainMenuModeDescriptionPanel, panel);
        return true;
    }
    // The glyphs drawn: (x, y, colour, glyph).
    static std::vector<std::vector<int32_t>> glyphs() {
        std::vector<std::vector<int32_t>> out;
        for (const Draw& d : menus_test::draws_of("drawMenuColoredGlyphScript"))
            if (d.args.size() == 7 && d.args[6] < 30) out.push_back({d.args[0], d.args[1], d.args[4], d.args[6]});
        return out;
    }
    uint8_t state() { return rdram.r8(pr::description::state.address(panel)); }
    GameAddr panel = 0;
};

TEST_F(DescriptionTest, RevealsOneGlyphEveryFiveFramesAndEndsThePage) {
    std::vector<size_t> counts;
    for (int f = 0; f < 25; f++) {
        ASSERT_TRUE(frame());
        counts.push_back(glyphs().size());
    }
    // Revealed 1 in frame 1, 2 in frame 6, ...; the 5th reveal meets the
    // page end (4 glyphs on the page).
    EXPECT_EQ(counts, (std::vector<size_t>{1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}));
    EXPECT_EQ(state(), pr::page::page_ended);
    EXPECT_EQ(glyphs(), (std::vector<std::vector<int32_t>>{
                            {-128, 28, 7, 1}, {-112, 28, 7, 2}, {-96, 28, 3, 4}, {-128, 44, 3, 5}}));
    EXPECT_TRUE(g_sounds.empty());
    // The name centred above (3 glyphs: x -24) and the icon.
    const std::vector<Draw> names = menus_test::draws_of("drawMenuColoredGlyphScript");
    EXPECT_EQ(names.back(), (Draw{"drawMenuColoredGlyphScript", {-24, -76, 0, 256, 4, 41, 30, 31, 32}}));
    EXPECT_EQ(menus_test::draws_of("drawAssetTableSprite"),
              (std::vector<Draw>{{"drawAssetTableSprite", {-16, -52, 31, 9}}}));
}

// A while typing shows the rest of the page at once (sound 24, the panel
// stays); A at the page end turns the page; A at the text's end closes the
// panel, which scrolls out: drawn at y 20, 36, ..., 116, gone on the 8th
// frame; the corner pieces go on the first frame of the choice.
TEST_F(DescriptionTest, PagesClosingAndScrollOut) {
    const GameAddr corners = widget(pv::initRaceSetupCornerPrompts);
    call(initRaceSetupCornerPrompts, corners);
    ASSERT_TRUE(frame());
    ASSERT_TRUE(frame(a_button));
    EXPECT_EQ(g_sounds, (std::vector<int32_t>{24}));
    EXPECT_EQ(glyphs().size(), 4u);
    EXPECT_EQ(state(), pr::page::page_ended);
    EXPECT_EQ(rdram.r8(menus::menu_choice_made), 0);
    ASSERT_TRUE(frame(a_button)); // the next page, typing from nothing
    EXPECT_EQ(state(), pr::page::typing);
    EXPECT_TRUE(glyphs().empty());
    ASSERT_TRUE(frame(start_button));
    EXPECT_EQ(state(), pr::page::text_ended);
    EXPECT_EQ(glyphs().size(), 2u);
    EXPECT_EQ(rdram.r8(menus::menu_choice_made), 0);

    g_queued.clear();
    call(updateRaceSetupCornerPrompts, corners);
    EXPECT_EQ(g_queued.size(), 1u);
    ASSERT_TRUE(frame(a_button));
    EXPECT_EQ(rdram.r8(menus::menu_choice_made), 1);
    EXPECT_EQ(g_sounds, (std::vector<int32_t>{24, 24, 24, 24}));
    EXPECT_EQ(rdram.r32(panel + 8), pv::scrollMainMenuModeDescriptionPanelOut);
    g_queued.clear();
    call(updateRaceSetupCornerPrompts, corners);
    EXPECT_TRUE(g_queued.empty());
    EXPECT_EQ(rdram.r16(corners, drimzel::callback_tasks::task::active), 0);

    std::vector<int32_t> ys;
    for (int f = 0; f < 8; f++) {
        if (!frame()) break;
        ys.push_back(rdram.s32(pr::description::y.address(panel)));
    }
    EXPECT_EQ(ys, (std::vector<int32_t>{20, 36, 52, 68, 84, 100, 116}));
    EXPECT_EQ(rdram.r16(panel, drimzel::callback_tasks::task::active), 0);
}

// The continue marker at the page's end, slot-42 sprite 0 or 1 by bit 4 of
// the frame counter; none while typing.
TEST_F(DescriptionTest, ContinueMarkerAlternatesEverySixteenFrames) {
    const auto marker = [&]() {
        std::vector<Draw> out;
        for (const Draw& d : menus_test::draws_of("drawMenuSprite"))
            if (d.args[0] == -128 + 244) out.push_back(d);
        return out;
    };
    ASSERT_TRUE(frame());
    EXPECT_TRUE(marker().empty());
    ASSERT_TRUE(frame(a_button));
    for (auto [counter, sprite] : {std::pair<uint16_t, int32_t>{15, 0}, {16, 1}, {31, 1}, {32, 0}}) {
        rdram.w16(gt::game_frame_counter.address(), counter);
        ASSERT_TRUE(frame());
        EXPECT_EQ(marker(), (std::vector<Draw>{{"drawMenuSprite", {116, 76, 42, sprite, 32, 32, 0, 0}}})) << counter;
    }
}

// The zoom: n = 1..16, the divisions truncated, the aspect K2 + n K1 / 16
// formed in double precision and passed as a single's bits; at 16 the full
// viewport and the run's music.
TEST_F(PreviewWidgetTest, ZoomArgumentsPerFrame) {
    for (auto f : {updateRacePlayers, updateCallbackTasksWithMinPriority, updateRacePlayersPostUpdate,
                   updateRemainingCallbackTasks, updateRaceCameras})
        testkit::fake(f, [](uint8_t*, recomp_context*) {});
    testkit::fake(configureViewport, [](uint8_t* rdram, recomp_context* ctx) {
        auto [n, x, y, cw, ch, sw, sh, aspect] =
            recomp::args<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t>(rdram, ctx);
        g_viewports.push_back(
            {(uint32_t)n, (uint32_t)x, (uint32_t)y, (uint32_t)cw, (uint32_t)ch, (uint32_t)sw, (uint32_t)sh, aspect});
    });
    testkit::fake(requestMusicSequenceBank,
                  [](uint8_t*, recomp_context* ctx) { g_sounds.push_back(1000 + (int32_t)ctx->r4); });
    const double k1 = 0.1, k2 = 1.3333333333333333;
    uint64_t bits;
    std::memcpy(&bits, &k1, 8);
    rdram.w64(pr::zoom_k1, bits);
    std::memcpy(&bits, &k2, 8);
    rdram.w64(pr::zoom_k2, bits);
    rdram.w32(pr::full_viewport_aspect, 0x3FAAAAABu);
    // The flow's own task.
    const GameAddr task = 0x80320000u;
    rdram.w32(gt::current_task.address(), task);
    rdram.w32(gt::task::data[0].address(task), 0);
    for (int n = 1; n <= 16; n++) call(zoomMainMenuModePreviewRaceViewport);
    ASSERT_EQ(g_viewports.size(), 17u);
    for (int n = 1; n <= 16; n++) {
        SCOPED_TRACE(n);
        const float aspect = (float)(k2 + (double)n * k1 / 16.0);
        EXPECT_EQ(g_viewports[(size_t)n - 1],
                  (std::vector<uint32_t>{0, 160, (uint32_t)(80 + 40 * n / 16), (uint32_t)(264 + 24 * n / 16),
                                         (uint32_t)(120 + 88 * n / 16), 320, (uint32_t)(140 + 100 * n / 16),
                                         std::bit_cast<uint32_t>(aspect)}));
    }
    // n = 1: 82 (80 + 2.5 truncated), 265, 125, 146.
    EXPECT_EQ(g_viewports[0][2], 82u);
    EXPECT_EQ(g_viewports[16], (std::vector<uint32_t>{0, 160, 120, 288, 208, 320, 240, 0x3FAAAAABu}));
    EXPECT_EQ(g_sounds, (std::vector<int32_t>{1015}));
    EXPECT_EQ(rdram.r32(gt::task::slots[0].address(task)), pv::runMainMenuModePreviewRace);
    EXPECT_EQ(rdram.s32(gt::task::data[0].address(task)), 0);
}

// ---- Whole frames ----

class PreviewFlowTest : public menus_test::SubScreenTest {
protected:
    PreviewFlowTest() {
        testkit::fake_road_race_loaders();
        testkit::fake(initRacePlayers, [](uint8_t*, recomp_context*) {});
        testkit::fake(updateRacePlayers, [](uint8_t*, recomp_context*) {});
        testkit::fake(updateRacePlayersPostUpdate, [](uint8_t*, recomp_context*) {});
    }
    static testkit::synthetic_rom preview_rom() {
        testkit::synthetic_rom rom = sub_screen_rom(); // the grid's neighbours planted
        rom.plant_asset(0x24C8E0u, 0x24DBE0u, std::vector<uint8_t>(64, 0x44));
        for (uint32_t c = 0; c < 12; c++)
            rom.plant(pr::preview_entry_address(c),
                      {(uint8_t)(c % 9), 0, 0, 0, 0x00, 0x24, 0xC8, 0xE0, 0x00, 0x24, 0xDB, 0xE0});
        for (uint32_t c = 0; c <= 12; c++) rom.plant_u16(pr::run_lengths + 2 * c, 10);
        return rom;
    }
    uint8_t cell() { return rdram.r8(pr::cell.address()); }
    GameAddr flow(FrameDriver& d) { return state_of(d, group::sub_flow); }
};

TEST_F(PreviewFlowTest, APreviewRaceReturnsToTheSameCellAndBLeaves) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open_sub_flow(d, drimzel::menus::vram::startMainMenuModePreviewRaceFlow, preview_rom());
        run(d, 2);
        EXPECT_EQ(cell(), 1);
        EXPECT_EQ(flow(d), pv::fadeInMainMenuModePreviewRaceSelectionMenu);
        ASSERT_TRUE(d.run_until([&] { return flow(d) == pv::updateMainMenuModePreviewRaceSelectionMenu; }, 20));
        press(d, right);
        EXPECT_EQ(cell(), 2);
        press(d, a_button);
        ASSERT_TRUE(d.run_until([&] { return flow(d) == pv::fadeInMainMenuModePreviewRace; }, 30));
        // The preview race's values.
        EXPECT_EQ(rdram.s16(race::course_id.address()), 2);
        EXPECT_EQ(rdram.r16(race::lap_count.address()), 5);
        EXPECT_EQ(rdram.r8(race::player_count.address()), 4);
        EXPECT_EQ(rdram.r32(race::flow_result_word), 1u);
        for (uint32_t i = 0; i < 4; i++) {
            const GameAddr r = racers::racer_address(i);
            EXPECT_EQ(rdram.r8(r + 0x10), i);
            EXPECT_EQ(rdram.r8(r + 0x11), 0);
            EXPECT_EQ(rdram.r8(r + 0x12), pr::board_textures[i]);
            EXPECT_EQ(rdram.r8(r + 0x16), 5);
            EXPECT_EQ(rdram.r8(r + 0x17), i);
        }
        ASSERT_TRUE(d.run_until([&] { return flow(d) == pv::waitForMainMenuModePreviewRaceStart; }, 20));
        // A completes the page, or closes it once it has ended.
        for (int i = 0; i < 4 && flow(d) != pv::zoomMainMenuModePreviewRaceViewport; i++) press(d, a_button);
        ASSERT_EQ(flow(d), pv::zoomMainMenuModePreviewRaceViewport);
        run(d, 16);
        EXPECT_EQ(flow(d), pv::runMainMenuModePreviewRace);
        run(d, 10);
        EXPECT_EQ(flow(d), pv::fadeOutMainMenuModePreviewRace);
        EXPECT_EQ(rdram.r32(race::flow_result_word), 0u);
        ASSERT_TRUE(d.run_until([&] { return flow(d) == pv::updateMainMenuModePreviewRaceSelectionMenu; }, 60));
        EXPECT_EQ(cell(), 2);
        const int f = press(d, b_button);
        EXPECT_EQ(cell(), 12);
        EXPECT_EQ(requests(f, f), (std::vector<std::string>{"24"}));
        ASSERT_TRUE(d.run_until([&] { return !d.group(group::sub_flow); }, 30));
        EXPECT_EQ(rdram.r32(race::flow_result_word), 0u);
        run(d);
        EXPECT_EQ(resumed_runs(), 1);
        std::vector<std::string> stops;
        for (const std::string& r : requests(f))
            if (r.rfind("stop", 0) == 0) stops.push_back(r);
        EXPECT_EQ(stops, (std::vector<std::string>{"stop 60"}));
    }));
}

} // namespace
