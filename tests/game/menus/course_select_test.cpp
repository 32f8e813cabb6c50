// The course select's widgets (icon list, cursors, backdrop, board list and
// badge, stats and description, player and completion panels, the preview
// models) on the course menu's fixture, with synthetic layout tables and the
// flow's part played by writing status bytes, menu cursors, the close flag
// and the screen phase (word +0x20 of a game task the test makes current).
// The shop's money panel, not built here, stands at its address as a widget
// that does nothing.
#include <algorithm>
#include <functional>

#include "course_menu_fixture.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/menus/course_select.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_draw.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/printf_tables.hpp"

namespace coursemenu_test {
namespace {

namespace cs = drimzel::menus::course_select;
namespace csv = drimzel::menus::course_select::vram;
namespace ct = drimzel::callback_tasks;
using drimzel::racers::racer_address;

// The address is picked by the test: SetUp stores it in the current-task word, so a widget that
// looks up the running game task lands here. The tests read and write one word of it, the phase at
// +0x20.
constexpr GameAddr flow_task = 0x80450000u; // the running GameTask

// The r4 argument of each finishCourseSelectUiTask call, in call order. It is a global because the
// fake that fills it captures nothing, so SetUp has to empty it or one test's numbers would show
// up in the next.
std::vector<int32_t> g_finished;

// Because it does nothing, the task never replaces its own function word. The money panel can
// therefore still be found in the task list under its init entry.
void idle_widget(uint8_t*, recomp_context*) {}

class CourseSelectTest : public CourseMenuTest {
protected:
    // The fake of finishCourseSelectUiTask records the number and does not call the real function,
    // so a widget's end can be checked by g_finished without the flow reacting to it.
    void SetUp() override {
        CourseMenuTest::SetUp();
        clear_rest = false;
        g_finished.clear();
        testkit::register_function(csv::initShopMenuMoneyPanelForCourseSelectReturn, idle_widget);
        // The previews draw only in the 3D passes, which these frames do not run.
        testkit::fake(finishCourseSelectUiTask,
                      [](uint8_t*, recomp_context* c) { g_finished.push_back((int32_t)c->r4); });
        rdram.w32(drimzel::game_tasks::current_task.address(), flow_task);
        // Layout rows 0..2: x (start, rest; start, rest of players 2 and 3)
        // and y (spacings of 4 and 5 entries, top y of column 0 and 1 in each layout).
        const int16_t xs[3][4] = {{-200, -120, 0, 0}, {-210, -130, 0, 0}, {-220, -140, 20, 60}};
        // Each row holds spacing for four, spacing for five, then column 0's top for four and for
        // five, then column 1's the same way. With one player and four entries the third icon
        // stands at -60 + 2 * 24 = -12; with five it stands at -70 + 2 * 20 = -30.
        const int16_t ys[3][6] = {{24, 20, -60, -70, 0, 0}, {22, 18, -90, -96, 10, 4}, {20, 16, -90, -96, 10, 4}};
        // Row 0 serves one player, row 1 two players, row 2 three or four. An x row is four
        // halfwords (8 bytes) and a y row six (12 bytes), hence the two strides. The casts keep
        // the bit pattern of negative values, which the signed reads turn back.
        for (uint32_t r = 0; r < 3; r++) {
            for (uint32_t k = 0; k < 4; k++) rdram.w16(cs::layout_x + 8 * r + 2 * k, (uint16_t)xs[r][k]);
            for (uint32_t k = 0; k < 6; k++) rdram.w16(cs::layout_y + 12 * r + 2 * k, (uint16_t)ys[r][k]);
        }
    }
    int32_t phase() const { return rdram.s32(flow_task + 0x20); }
    // The backdrop writes this word too when it reports progress, so after a frame the phase may
    // no longer be the one set here.
    void set_phase(int32_t p) { rdram.w32(flow_task + 0x20, (uint32_t)p); }
    void set_status(uint32_t p, uint8_t s) { rdram.w8(racer_address(p) + 8, s); }
    uint8_t status(uint32_t p) const { return rdram.r8(racer_address(p) + 8); }
    uint16_t menu_cursor(uint32_t p) const { return rdram.r16(0x800EC9D0u + 2 * p); }
    void set_menu_cursor(uint32_t p, uint16_t v) { rdram.w16(0x800EC9D0u + 2 * p, v); }
    uint8_t state(GameAddr list, uint32_t p) const { return rdram.r8(list + 0x90 + p); }
    // Five halfwords a player, so 10 bytes from one player to the next. The four players' x values
    // take 40 bytes from +0x18 and end at +0x40, where the y values begin in the same arrangement.
    int16_t icon_x(GameAddr list, uint32_t p, uint32_t k) const { return rdram.s16(list + 0x18 + 10 * p + 2 * k); }
    int16_t icon_y(GameAddr list, uint32_t p, uint32_t k) const { return rdram.s16(list + 0x40 + 10 * p + 2 * k); }
    // The player count is written before the first frame, because that frame runs the init, which
    // lays the list out for that many players. On return the icons are still on their way in;
    // callers wait for state 1.
    GameAddr open_list(uint8_t players) {
        rdram.w8(drimzel::race::player_count, players);
        const GameAddr list = create(csv::initCourseSelectCourseIconList, 99);
        frame();
        return list;
    }
    // The condition is tested before each frame, so nothing runs if it already holds, and once
    // more after the last frame. Reaching the limit gives false and no failure of its own, which
    // is why callers put the call inside ASSERT_TRUE.
    bool run_until(const std::function<bool()>& done, int limit = 60) {
        for (int i = 0; i < limit && !done(); i++) frame();
        return done();
    }
};

// ---- Layouts, icons and clip extents ----

struct IconRow {
    const char* what;
    uint8_t players, character, fifth, mode_byte, game_mode;
    std::vector<std::pair<int32_t, uint32_t>> icons; // player 0's (slot, sprite)
    std::vector<int32_t> clip_left;                  // per player
};
class IconLayoutTest : public CourseSelectTest, public testing::WithParamInterface<IconRow> {};

// All players get the same character and fifth-entry byte, so player 0's icons stand for
// everyone's and the total is a plain multiple. The bytes are written before the list is opened,
// since its layout depends on them.
TEST_P(IconLayoutTest, SpritesAndClipExtentsFollowPlayersCharacterAndModes) {
    const IconRow& r = GetParam();
    for (uint32_t p = 0; p < r.players; p++) {
        rdram.w8(racer_address(p) + 5, r.character);
        rdram.w8(cs::fifth_entry_enabled[p], r.fifth);
    }
    rdram.w8(cs::mode_byte, r.mode_byte);
    rdram.w8(drimzel::race::game_mode, r.game_mode);
    const GameAddr list = open_list(r.players);
    ASSERT_TRUE(run_until([&] { return state(list, 0) == 1; }));
    frame();
    // One player uses layout row 0, two use row 1, and three or four share row 2.
    const uint32_t row = r.players < 3 ? r.players - 1u : 2u;
    // The mode byte does not take part here. In the row with mode byte 1 and the fifth entry
    // enabled, four icons are drawn but at the five-entry spacing: -70, -50, -30 and -10.
    // Character 5 uses the four-entry spacing even with the byte set.
    const bool five = r.fifth != 0 && r.character != 5;
    const int32_t spacing = five ? (row == 0 ? 20 : row == 1 ? 18 : 16) : (row == 0 ? 24 : row == 1 ? 22 : 20);
    const int32_t top = five ? (row == 0 ? -70 : -96) : (row == 0 ? -60 : -90);
    const int32_t rest = row == 0 ? -120 : row == 1 ? -130 : -140;
    // Player 0's icons come first.
    const std::vector<Draw> d = drawn("clipped");
    // Guards the indexing below: with fewer draws than expected icons, d[i] would read past the
    // end.
    ASSERT_GE(d.size(), r.icons.size());
    std::vector<std::pair<int32_t, uint32_t>> icons;
    for (size_t i = 0; i < r.icons.size(); i++) {
        icons.push_back({d[i].slot, d[i].what});
        EXPECT_EQ(d[i].x, rest);
        EXPECT_EQ(d[i].y, top + spacing * (int32_t)i);
        EXPECT_EQ(d[i].clip[0], r.clip_left[0]);
    }
    EXPECT_EQ(icons, r.icons);
    // Catches icons beyond the expected ones, which the loop over player 0's would miss. Three
    // players with character 5 draw three icons each, so nine in all.
    EXPECT_EQ(d.size(), r.icons.size() * r.players);
    for (const Draw& e : d) {
        EXPECT_EQ(e.clip[1], 120);
        EXPECT_EQ(e.clip[2], 160);
        EXPECT_EQ(e.clip[3], 120);
        EXPECT_EQ(e.palette, 0);
        // Players 2 and 3 stand at the second pair of x values.
        EXPECT_EQ(e.clip[0], e.x == 60 ? -4 : r.clip_left[0]) << e;
    }
    if (r.players >= 3) {
        EXPECT_EQ(icon_x(list, 2, 0), 60);
    }
}
// The fields run players, character, fifth-entry byte, mode byte, game mode, then (slot, sprite)
// pairs and the left clip extents. The tests are named by index because the descriptions contain
// spaces and commas, which GoogleTest does not accept in a parameter name.
INSTANTIATE_TEST_SUITE_P(
    Layouts, IconLayoutTest,
    testing::Values(
        IconRow{"one player, five entries", 1, 0, 1, 0, 0, {{33, 1}, {33, 2}, {33, 3}, {33, 4}, {33, 5}}, {160}},
        IconRow{"mode byte 1: four", 1, 0, 1, 1, 0, {{33, 1}, {33, 2}, {33, 3}, {33, 5}}, {160}},
        IconRow{"no special board: four", 1, 0, 0, 0, 0, {{33, 1}, {33, 2}, {33, 3}, {33, 5}}, {160}},
        IconRow{"character 5", 1, 5, 1, 0, 0, {{33, 6}, {33, 7}, {33, 8}, {33, 5}}, {160}},
        IconRow{"the shop's mode: its fifth icon", 1, 0, 0, 0, 3, {{33, 1}, {33, 2}, {33, 3}, {39, 5}}, {160}},
        IconRow{"two players: the last icon is not drawn",
                2,
                0,
                1,
                0,
                0,
                {{33, 20}, {33, 21}, {33, 22}, {33, 23}},
                {126, 126}},
        IconRow{"three players, character 5", 3, 5, 0, 0, 0, {{33, 24}, {33, 25}, {33, 26}}, {136, 136, -4}}),
    [](const testing::TestParamInfo<IconRow>& i) { return "row" + std::to_string(i.index); });

// ---- The per-player states ----

TEST_F(CourseSelectTest, ConfirmLiftCursorOneThenBackToTheList) {
    rdram.w8(drimzel::race::player_count, 1);
    // Makes entry 2 the chosen one. Its icon, index 2, is the one expected to stay while the
    // others slide out, and then to rise to the top.
    rdram.w8(cs::entry_index[0], 2);
    const GameAddr list = open_list(1);
    ASSERT_TRUE(run_until([&] { return state(list, 0) == 1; }));
    // Player 0's arrival made the single player's widgets.
    EXPECT_EQ(state_of(rdram.r32(cs::preview_in_task.address())), csv::updateCourseSelectPreviewModelIn);
    EXPECT_EQ(state_of(rdram.r32(cs::preview_out_task.address())), csv::updateCourseSelectPreviewModelOut);
    EXPECT_EQ(tasks_in(csv::updateCourseSelectCourseListBackdrop).size(), 1u);

    // The states to follow are 2 (confirmed, waiting for the counter), 3 (the other icons gone), 4
    // (the chosen one lifted), and on the way back 6 and then 1. Each wait below stops at one of
    // these, so the positions are read at a known moment.
    set_status(0, cs::status::kind_confirmed);
    frame();
    EXPECT_EQ(state(list, 0), 2);
    frames(3); // waits for the counter
    EXPECT_EQ(icon_x(list, 0, 0), -120);
    // This write is what releases state 2: three frames with the counter untouched left the icons
    // at -120.
    rdram.w8(cs::entry_done_counter[0], 9);
    ASSERT_TRUE(run_until([&] { return state(list, 0) == 3; }));
    // A bound and not an exact value, because the slide moves in steps and may pass the start
    // place of -200.
    EXPECT_LE(icon_x(list, 0, 0), -200);
    EXPECT_EQ(icon_x(list, 0, 2), -120); // the chosen one stays
    ASSERT_TRUE(run_until([&] { return state(list, 0) == 4; }));
    EXPECT_EQ(icon_y(list, 0, 2), -60); // at the four-entry top
    // The list itself moves the menu cursor to 1 once the icon is up, which hands control to the
    // next column. The test wrote no cursor before this.
    EXPECT_EQ(menu_cursor(0), 1);
    frames(3);
    EXPECT_EQ(state(list, 0), 4);
    // The player goes back.
    set_menu_cursor(0, 0);
    // Menu cursor 0 is the signal to go back. The chosen icon first sinks from -60 to its own row
    // at -60 + 48 = -12 (state 6); the others come in after that, and reaching state 1 puts the
    // player's status back to choosing.
    ASSERT_TRUE(run_until([&] { return state(list, 0) == 6; }));
    EXPECT_EQ(icon_y(list, 0, 2), -60 + 2 * 24); // home again
    ASSERT_TRUE(run_until([&] { return state(list, 0) == 1; }));
    EXPECT_EQ(status(0), cs::status::choosing);
    EXPECT_EQ(icon_x(list, 0, 0), -120);
}

// Closing a multiplayer list takes two steps. The flag moves both players to state 4 but leaves
// the widget alive; it ends after their status turns to leave, and then reports its number once.
TEST_F(CourseSelectTest, TheCloseFlagSendsItOutAndPlayerZeroEndsTheList) {
    const GameAddr list = open_list(2);
    ASSERT_TRUE(run_until([&] { return state(list, 0) == 1 && state(list, 1) == 1; }));
    // Multiplayer: the stats and the cursors.
    EXPECT_EQ(tasks_in(csv::updateCourseSelectCourseStats).size(), 1u);
    EXPECT_NE(rdram.r32(cs::cursors_task.address()), 0u);
    rdram.w32(cs::close_flag.address(), 1);
    frame();
    EXPECT_EQ(state(list, 0), 4);
    EXPECT_EQ(state(list, 1), 4);
    set_status(0, cs::status::leave);
    set_status(1, cs::status::leave);
    ASSERT_TRUE(run_until([&] { return !alive(list); }));
    EXPECT_EQ(g_finished, (std::vector<int32_t>{cs::widget_number::icon_list}));
}

// Here the phase word drives the list and no status changes. Leave parks the icons off screen in
// state 10, come_back returns them to rest in state 12, and returning goes on to state 4, the same
// state the close flag leads to.
TEST_F(CourseSelectTest, ScreenPhasesSlideTheChosenIconOutAndInAndCloseIt) {
    const GameAddr list = open_list(1);
    ASSERT_TRUE(run_until([&] { return state(list, 0) == 1; }));
    set_phase(cs::phase::leave);
    ASSERT_TRUE(run_until([&] { return state(list, 0) == 10; }));
    EXPECT_LE(icon_x(list, 0, 0), -200);
    set_phase(cs::phase::come_back);
    ASSERT_TRUE(run_until([&] { return state(list, 0) == 12; }));
    EXPECT_EQ(icon_x(list, 0, 0), -120);
    set_phase(cs::phase::returning);
    frame();
    EXPECT_EQ(state(list, 0), 4);
    // Closing by phase needs no slide: the widget is gone after a single frame, unlike the status
    // path, which takes several.
    set_phase(cs::phase::close);
    frame();
    EXPECT_FALSE(alive(list));
    EXPECT_EQ(g_finished.back(), cs::widget_number::icon_list);
}

// ---- The cursors ----

TEST_F(CourseSelectTest, CursorsFadeInPulseHideForAChoiceAndGoOnClose) {
    rdram.w8(drimzel::race::player_count, 2);
    // Player 1's cursor should stand at column 1's top plus three rows: 10 + 3 * 22 = 76. Player 0
    // keeps entry 0, so the two cursors cannot be confused.
    rdram.w8(cs::entry_index[1], 3);
    const GameAddr c = create(csv::initCourseSelectCourseCursors, 100);
    frame();
    std::vector<int32_t> alphas;
    for (int f = 0; f < 9; f++) {
        frame();
        const std::vector<Draw> s = drawn("sprite");
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0].what, 19u);
        alphas.push_back(s[0].alpha);
        EXPECT_EQ(s[1].x, -130);
        EXPECT_EQ(s[1].y, 10 + 3 * 22); // column 1's top, entry 3
    }
    // The fade adds 38 a frame: six steps give 228, the seventh would give 266 and is held at 256.
    // From there the pulse takes 9 off each frame, giving 247 and 238.
    EXPECT_EQ(alphas, (std::vector<int32_t>{38, 76, 114, 152, 190, 228, 256, 247, 238}));
    // A player who has confirmed loses the cursor while the other player's is still drawn. Going
    // back to choosing shows it at full alpha at once, with no second fade-in.
    set_status(1, cs::status::kind_confirmed);
    frame();
    EXPECT_EQ(drawn("sprite").size(), 1u);
    EXPECT_EQ(rdram.r8(cs::cursor_state_copy[1]), 2);
    set_status(1, cs::status::choosing);
    frame();
    EXPECT_EQ(drawn("sprite")[1].alpha, 256);
    rdram.w8(cs::cursors_hidden, 1);
    frame();
    EXPECT_TRUE(draws.empty());
    // The shop's game mode ignores the close flag.
    rdram.w32(cs::close_flag.address(), 1);
    rdram.w8(drimzel::race::game_mode, 3);
    frame();
    EXPECT_TRUE(alive(c));
    rdram.w8(drimzel::race::game_mode, 0);
    frame();
    EXPECT_FALSE(alive(c));
    EXPECT_TRUE(g_finished.empty()); // no widget number
}

// ---- The backdrop ----

class BackdropTest : public CourseSelectTest, public testing::WithParamInterface<bool> {};

// The order matters: arrival comes first because the widgets are created on its last frame, then
// out and back by phase, and last the way out by status. The same run with the shop's game mode
// differs by one created widget.
TEST_P(BackdropTest, ArrivesInFourFramesCreatesItsWidgetsAndReportsItsWayOutAndBack) {
    const bool shop = GetParam();
    rdram.w8(drimzel::race::player_count, 1);
    rdram.w8(drimzel::race::game_mode, shop ? 3 : 0);
    const GameAddr b = create(csv::initCourseSelectCourseListBackdrop, 96);
    frame();
    for (int16_t x : {-232, -200, -168, -136}) {
        frame();
        ASSERT_EQ(drawn("sprite").size(), 4u);
        EXPECT_EQ(drawn("sprite")[0].x, x);
        EXPECT_EQ(drawn("sprite")[0].slot, 37);
    }
    // Walks the task list from its head through the next links and skips the backdrop. The
    // function words still hold the init entries, so this must be read before another frame runs
    // the new tasks and lets them move on.
    std::vector<uint32_t> created;
    for (GameAddr t = rdram.r32(ct::list_head, ct::task::next); t != 0; t = rdram.r32(t, ct::task::next))
        if (t != b) created.push_back(rdram.r32(t, ct::task::function));
    std::vector<uint32_t> expected = {csv::initCourseSelectCourseCursors, csv::initCourseSelectCourseStats,
                                      csv::initCourseSelectExtraCourseBadge, csv::initCourseSelectCourseDescription};
    // The money panel belongs between the badge and the description, index 3 of the expected
    // order. Its entry is the idle widget registered in SetUp.
    if (shop) expected.insert(expected.begin() + 3, csv::initShopMenuMoneyPanelForCourseSelectReturn);
    EXPECT_EQ(created, expected); // in priority order
    EXPECT_EQ(tasks_in(csv::initCourseSelectCourseCursors),
              (std::vector<GameAddr>{rdram.r32(cs::cursors_task.address())}));

    // The backdrop answers by changing the phase word itself: it stays at leave for four frames
    // and becomes out on the fifth, when the slide is done.
    set_phase(cs::phase::leave);
    for (int f = 1; f <= 5; f++) {
        frame();
        EXPECT_EQ(phase(), f < 5 ? cs::phase::leave : cs::phase::out) << "frame " << f;
    }
    // The way back takes five frames to x -136. The sixth frame reports returning and the seventh
    // returned, so the two reports come one frame apart and after the picture is in place.
    set_phase(cs::phase::come_back);
    for (int f = 1; f <= 5; f++) frame();
    EXPECT_EQ(drawn("sprite")[0].x, -136);
    frame();
    EXPECT_EQ(phase(), cs::phase::returning);
    frame();
    EXPECT_EQ(phase(), cs::phase::returned);
    // Leaving with the phase cleared ends it without a report.
    set_phase(cs::phase::none);
    // With the phase at none, player 0's status alone makes it leave. Seven frames are enough for
    // the slide and for the widgets it created to finish as well.
    set_status(0, cs::status::leave);
    for (int f = 0; f < 7; f++) frame();
    EXPECT_FALSE(alive(b));
    EXPECT_EQ(phase(), cs::phase::none);
    // The badge, the stats and the description it made leave with it.
    std::sort(g_finished.begin(), g_finished.end());
    // The sort above makes the comparison independent of which widget ends first, so the expected
    // numbers stand in rising order. The cursors and the idle money panel add none, and the list
    // is the same in both modes.
    EXPECT_EQ(g_finished, (std::vector<int32_t>{cs::widget_number::backdrop, cs::widget_number::stats,
                                                cs::widget_number::description, cs::widget_number::badge}));
}
INSTANTIATE_TEST_SUITE_P(Modes, BackdropTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "shop" : "course_select"; });

// ---- The player panels and the completion panels ----

std::vector<uint32_t> g_created;

class PanelsTest : public CourseSelectTest {
protected:
    // The fake of createCallbackTask notes the entry address in r4 and then calls the real
    // function, so tasks are still made and run. The planted format turns a player number into
    // text such as P1.
    void SetUp() override {
        CourseSelectTest::SetUp();
        g_created.clear();
        testkit::fake(createCallbackTask, [](uint8_t* r, recomp_context* c) {
            g_created.push_back((uint32_t)c->r4);
            ::createCallbackTask(r, c);
        });
        testkit::plant_text(rdram.get(), cs::player_number_format, "P%d");
    }
    // The list of created entries is emptied after the two create calls, so it holds what the
    // widgets make and not what the test made. The frame that follows runs both inits, and the
    // accessors below rely on the two addresses stored here.
    GameAddr open_panels(uint8_t players) {
        rdram.w8(drimzel::race::player_count, players);
        panels = create(csv::initCourseSelectPlayerPanels, 98);
        complete = create(csv::initCourseSelectCompletePanels, 99);
        g_created.clear();
        frame();
        return panels;
    }
    // Four x halfwords take 8 bytes from +0x18, so the y values follow at +0x20. The state bytes
    // lie further on in the same node, while fade() reads the other widget's node.
    int16_t px(uint32_t p) const { return rdram.s16(panels + 0x18 + 2 * p); }
    int16_t py(uint32_t p) const { return rdram.s16(panels + 0x20 + 2 * p); }
    uint8_t pstate(uint32_t p) const { return rdram.r8(panels + 0x5A + p); }
    int16_t fade(uint32_t p) const { return rdram.s16(complete + 0x1C + 2 * p); }
    GameAddr panels = 0, complete = 0;
};

// The frames are counted after the init frame. There is one (x, y) end for each panel that is
// shown, which with three players means four.
struct ArrivalRow {
    uint8_t players;
    int frames;
    std::vector<std::pair<int16_t, int16_t>> ends;
};
class PanelArrivalTest : public PanelsTest, public testing::WithParamInterface<ArrivalRow> {};

// Every panel must turn to state 1 on the same frame, and nothing may be created before it. With
// two players that is frame 12; with three or four it is frame 6.
TEST_P(PanelArrivalTest, PanelsArriveTogetherAndCreateTheInnerWidgetsOnce) {
    const ArrivalRow& r = GetParam();
    open_panels(r.players);
    const std::vector<uint32_t> inner = {csv::initCourseSelectPreviewModelIn, csv::initCourseSelectPreviewModelOut,
                                         csv::initCourseSelectCourseIconList};
    for (int f = 1; f <= r.frames; f++) {
        frame();
        for (uint32_t p = 0; p < r.ends.size(); p++) EXPECT_EQ(pstate(p), f < r.frames ? 0 : 1) << p << " " << f;
        if (f < r.frames) {
            EXPECT_TRUE(g_created.empty()) << "frame " << f;
        }
    }
    for (uint32_t p = 0; p < r.ends.size(); p++) {
        EXPECT_EQ(px(p), r.ends[p].first) << "panel " << p;
        EXPECT_EQ(py(p), r.ends[p].second) << "panel " << p;
    }
    EXPECT_EQ(g_created, inner);
    // Created after the panels at their priority: they ran in the same pass.
    EXPECT_EQ(state_of(rdram.r32(cs::preview_in_task.address())), csv::updateCourseSelectPreviewModelIn);
    EXPECT_EQ(state_of(rdram.r32(cs::preview_out_task.address())), csv::updateCourseSelectPreviewModelOut);
    // More frames must not create the icon list again. Just that entry is counted, because the
    // list may by then have made widgets of its own and the whole vector would no longer match.
    frames(5);
    size_t lists = 0;
    for (uint32_t e : g_created) lists += e == csv::initCourseSelectCourseIconList ? 1 : 0;
    EXPECT_EQ(lists, 1u);
}
INSTANTIATE_TEST_SUITE_P(Players, PanelArrivalTest,
                         testing::Values(ArrivalRow{2, 12, {{-126, -96}, {-126, 4}}},
                                         ArrivalRow{3, 6, {{-136, -96}, {-136, 4}, {4, -96}, {4, 4}}},
                                         ArrivalRow{4, 6, {{-136, -96}, {-136, 4}, {4, -96}, {4, 4}}}),
                         [](const testing::TestParamInfo<ArrivalRow>& i) {
                             return std::to_string(i.param.players) + "players";
                         });

TEST_F(PanelsTest, WithThreePlayersTheFourthPanelIsTheEmptyOne) {
    open_panels(3);
    frames(7);
    std::vector<Draw> p3;
    for (const Draw& d : draws)
        if ((d.fn == "sprite" || d.fn == "ascii") && d.x >= 4 && d.y >= 4 && d.y < 100) p3.push_back(d);
    // Without this check the loop below could pass with nothing to look at, if the position filter
    // matched no draw. The picture flag does the same for the one draw with its own alpha.
    ASSERT_FALSE(p3.empty());
    bool picture = false;
    for (const Draw& d : p3) {
        if (d.slot == 31) {
            picture = true;
            EXPECT_EQ(d.what, 144u);
            EXPECT_EQ(d.alpha, 240);
            EXPECT_EQ(d.x, 6);
            EXPECT_EQ(d.y, 40);
        } else {
            EXPECT_EQ(d.alpha, 192) << d;
        }
    }
    EXPECT_TRUE(picture);
    // The numbers, through the format string.
    std::vector<std::string> numbers;
    for (const Draw& d : drawn("ascii")) numbers.push_back(d.text);
    // Four numbers although three players take part: the empty panel is labelled like the others.
    EXPECT_EQ(numbers, (std::vector<std::string>{"P1", "P2", "P3", "P4"}));
    // Panel 0's frame: palette 2, the corner at its place, three top pieces.
    size_t tops = 0;
    for (const Draw& d : drawn("sprite"))
        if (d.what == 35 && d.y == -96 && d.x < 0) {
            tops++;
            EXPECT_EQ(d.palette, 2);
        }
    // The filter keeps x below 0 because panel 2 stands at the same height, y -96, but on the
    // right half at x 4. Without it the two panels' top pieces would be counted together.
    EXPECT_EQ(tops, 3u);
}

// One frame takes the status and moves all four panels to state 2. The slide then lasts seven
// frames, and the four states change to 3 together on the seventh, not one after another.
TEST_F(PanelsTest, OnlyTheLastPanelsSlideOutEndsEveryPanelsSlide) {
    open_panels(4);
    frames(6);
    for (uint32_t p = 0; p < 4; p++) set_status(p, cs::status::preview_left);
    frame(); // they take it
    for (uint32_t p = 0; p < 4; p++) EXPECT_EQ(pstate(p), 2);
    for (int f = 1; f <= 7; f++) {
        frame();
        for (uint32_t p = 0; p < 4; p++) EXPECT_EQ(pstate(p), f < 7 ? 2 : 3) << "panel " << p << " frame " << f;
    }
    EXPECT_LE(px(0), -296);
    EXPECT_TRUE(alive(panels)); // it stays, parked
}

TEST_F(PanelsTest, CompletionLabelsFadeInOnADonePreviewAndGoBackOnStatusOne) {
    open_panels(2);
    frames(12);
    // The panels created both preview tasks when they arrived, so these words are valid after the
    // twelve frames above. The stage bytes written below lie at +0x100 plus the player in either
    // node.
    const GameAddr in = rdram.r32(cs::preview_in_task.address());
    const GameAddr out = rdram.r32(cs::preview_out_task.address());
    frame();
    EXPECT_EQ(fade(1), 0);
    rdram.w8(out + 0x100 + 1, 4); // player 1's stage in the second preview
    std::vector<int16_t> fades;
    for (int f = 0; f < 8; f++) {
        frame();
        fades.push_back(fade(1));
    }
    // The fade starts at 1 and gains 48 a frame: 1, 49, 97 and so on to 241, and the next step,
    // 289, is held at 256. Player 0, whose stage bytes were not touched, stays at 0.
    EXPECT_EQ(fades, (std::vector<int16_t>{1, 49, 97, 145, 193, 241, 256, 256}));
    EXPECT_EQ(fade(0), 0);
    // Two players: the label's frame in a row of its own.
    std::vector<std::string> shown;
    for (const Draw& d : draws)
        if (d.slot == 36 || d.fn == "glyphs")
            shown.push_back(d.fn + std::to_string(d.what) + "@" + std::to_string(d.x) + "," + std::to_string(d.y));
    EXPECT_EQ(shown, (std::vector<std::string>{"sprite0@-110,24", "sprite1@-46,24", "sprite1@10,24", "sprite2@66,24",
                                               "glyphs" + std::to_string(cs::complete_label) + "@-64,36"}));
    EXPECT_EQ(drawn("glyphs")[0].narrow, 0);
    // The stage byte of the first preview counts too; status 1 hides it.
    rdram.w8(in + 0x100 + 0, 4);
    frame();
    EXPECT_EQ(fade(0), 1);
    // The stage byte is still 4, so this shows that the status overrides it: the label goes to 0
    // in one frame and does not fade out.
    set_status(0, cs::status::kind_confirmed);
    frame();
    EXPECT_EQ(fade(0), 0);
    // The close countdown at 16: the labels go and every player leaves.
    rdram.w8(cs::close_countdown, 16);
    // One frame is enough for both effects: the label widget ends, and both players' status
    // becomes leave, overwriting the confirmed status player 0 had.
    frame();
    EXPECT_TRUE(tasks_in(csv::updateCourseSelectCompletePanels).empty());
    EXPECT_EQ(status(0), cs::status::leave);
    EXPECT_EQ(status(1), cs::status::leave);
}

// ---- The board list and the badge ----

struct ColumnRow {
    // Descriptive text for the reader of the table. The generated test names use the index, since
    // the text contains spaces.
    const char* what;
    uint8_t players, character, board;
    std::vector<int8_t> owned; // the save record's 12 board bytes from +0x3F (-1 none)
    uint8_t mask, game_mode, mode_byte;
    std::vector<uint32_t> sprites; // slot 0 first
};
class BoardColumnTest : public CourseSelectTest, public testing::WithParamInterface<ColumnRow> {};

// Zero counts as owned here; -1 is the value for a board the player does not have.
const std::vector<int8_t> all_boards = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Follows one column through unfolding, rest and folding. The save record, player bytes and mode
// are all written before the widget is created, and player 0's menu cursor is set to 1 after the
// init frame to start the unfolding.
TEST_P(BoardColumnTest, TheColumnComesFromTheSaveRecordAndUnfoldsThreeFramesAnIcon) {
    const ColumnRow& r = GetParam();
    rdram.w8(drimzel::race::player_count, r.players);
    rdram.w8(racer_address(0) + 5, r.character);
    rdram.w8(racer_address(0) + 6, r.board);
    const GameAddr save = drimzel::controller_pak::save_data(0);
    for (uint32_t k = 0; k < 12; k++) rdram.w8(save + 0x3F + k, (uint8_t)r.owned[k]);
    rdram.w8(save + 0x78D7, r.mask);
    rdram.w8(drimzel::race::game_mode, r.game_mode);
    rdram.w8(cs::mode_byte, r.mode_byte);
    // Marks slot 1. This decides which icon stays bright at rest and where the menu cursor ends
    // up. A column with a single icon has no slot 1, so its one icon is expected dimmed.
    rdram.w8(cs::board_list_index[0], 1);
    const GameAddr list = create(csv::initCourseSelectExtraCourseIconList, 97);
    frame();
    set_menu_cursor(0, 1);
    const uint32_t n = (uint32_t)r.sprites.size();
    for (uint32_t f = 1; f <= 3 * n; f++) {
        frame();
        EXPECT_EQ(rdram.r8(cs::board_list_count[0]), n);
        // The cursor stays at 1 while the column unfolds, three frames an icon. On the last frame
        // it becomes 2 plus the marked slot, so 3 here. One icon takes 3 frames, three icons take
        // 9.
        EXPECT_EQ(menu_cursor(0), f < 3 * n ? 1 : 2 + 1) << "frame " << f;
        if (f < 3 * n) {
            for (const Draw& d : drawn("clipped")) EXPECT_EQ(d.alpha, 256);
        }
    }
    // All icons are at full alpha during the unfolding. It takes this one more frame before the
    // unmarked ones are drawn dimmed at 96.
    frame();
    std::vector<uint32_t> sprites;
    const std::vector<Draw> icons = drawn("clipped");
    for (auto it = icons.rbegin(); it != icons.rend(); ++it) sprites.push_back(it->what);
    EXPECT_EQ(sprites, r.sprites); // drawn from the last slot down
    const int32_t top = r.players == 1 ? -60 : -90, spacing = r.players == 1 ? 24 : 22;
    for (size_t k = 0; k < icons.size(); k++) {
        // Turns the drawing order round, so that k is the slot number counted from the top of the
        // column.
        const Draw& d = icons[icons.size() - 1 - k];
        // A third of the spacing a frame, in whole pixels (22 gives 7).
        EXPECT_EQ(d.y, top + spacing / 3 * 3 * (int32_t)(k + 1)) << "slot " << k;
        EXPECT_EQ(d.alpha, k == 1 ? 256 : 96) << "slot " << k; // the marked one
        // The column stands a little to the right of the icon list's rest place: -112 with one
        // player and -126 with two.
        EXPECT_EQ(d.x, (r.players == 1 ? -120 + 8 : -130 + 4));
    }
    // The marker beside the cursor's icon.
    ASSERT_EQ(drawn("sprite").size(), 1u);
    EXPECT_EQ(drawn("sprite")[0].what, r.players == 1 ? 15u : 27u);
    // Folding: every icon dimmed, then closed and emptied.
    set_menu_cursor(0, 6);
    // Folding takes as long as unfolding did, and the marked icon is dimmed with the rest. The
    // cursor returns to 0 on the last of these frames, but the count is cleared one frame later,
    // hence the extra frame() before the final checks.
    for (uint32_t f = 1; f <= 3 * n; f++) {
        frame();
        for (const Draw& d : drawn("clipped")) EXPECT_EQ(d.alpha, 96) << "frame " << f;
    }
    EXPECT_EQ(menu_cursor(0), 0);
    frame();
    EXPECT_EQ(rdram.r8(cs::board_list_count[0]), 0);
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(rdram.s16(list + 0x30), top);
}
// Boards of one kind lie three apart. Board 4 is kind 1, so bytes 1, 4 and 7 count; with byte 7 at
// -1 two icons remain, 9 and 10, and the shop's mode adds a third. For board 10 the bytes 9, 10
// and 11 count: with byte 10 at -1 the icons are 12 and 14, despite mask 7. In the mask row, mask
// 2 has bit 1 set and gives 13.
INSTANTIATE_TEST_SUITE_P(
    Columns, BoardColumnTest,
    testing::Values(
        ColumnRow{"character 5: one icon", 1, 5, 4, all_boards, 0, 0, 0, {9}},
        ColumnRow{"two grades of kind 1", 1, 0, 4, {0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0}, 0, 0, 0, {9, 10}},
        ColumnRow{"special boards by their bytes", 1, 0, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0}, 7, 0, 0, {12, 14}},
        ColumnRow{"special boards by the mask in the shop's mode", 1, 0, 10, all_boards, 2, 3, 1, {13}},
        ColumnRow{"one more in the shop's mode", 1, 0, 1, {0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0}, 0, 3, 0, {9, 10, 11}},
        ColumnRow{"never more than three", 1, 0, 1, all_boards, 0, 3, 0, {9, 10, 11}},
        ColumnRow{"two players' sprites", 2, 0, 2, all_boards, 0, 0, 0, {28, 29, 30}}),
    [](const testing::TestParamInfo<ColumnRow>& i) { return "row" + std::to_string(i.index); });

TEST_F(CourseSelectTest, TheBoardListSlidesOutAndBackWithThePhaseAndClosesOnStatusThree) {
    rdram.w8(drimzel::race::player_count, 1);
    const GameAddr list = create(csv::initCourseSelectExtraCourseIconList, 97);
    // The closing column must set this word to 0. Storing the task here first gives that check a
    // value to see change.
    rdram.w32(cs::extra_list_task.address(), list);
    frame();
    set_menu_cursor(0, 1);
    frames(10);
    set_phase(cs::phase::leave);
    frame(); // to the slide-out state
    // Steps of 32 to the left; the fourth would reach -240 and is cut to -232. On the way back the
    // fourth step would reach -104 and is cut to -116. In both directions one frame goes by first
    // to change the state.
    for (int16_t x : {-144, -176, -208, -232}) {
        frame();
        EXPECT_EQ(rdram.s16(list + 0x18), x);
    }
    frames(2);
    EXPECT_FALSE(drawn("clipped").empty()); // drawn while it waits off screen
    set_phase(cs::phase::come_back);
    frame();
    for (int16_t x : {-200, -168, -136, -116}) {
        frame();
        EXPECT_EQ(rdram.s16(list + 0x18), x);
    }
    set_phase(cs::phase::returning);
    frame();
    EXPECT_EQ(state_of(list), csv::updateCourseSelectExtraCourseIconList);
    // A status of leave switches the task to its close function, which folds the column away over
    // several frames and reports its number once at the end.
    set_status(0, cs::status::leave);
    frame();
    EXPECT_EQ(state_of(list), csv::updateCourseSelectExtraCourseIconListClose);
    ASSERT_TRUE(run_until([&] { return tasks_in(csv::updateCourseSelectExtraCourseIconListClose).empty(); }));
    EXPECT_EQ(rdram.r32(cs::extra_list_task.address()), 0u);
    EXPECT_EQ(g_finished, (std::vector<int32_t>{cs::widget_number::board_list}));
}

TEST_F(CourseSelectTest, TheBadgeFadesInAndLeavesWithTheScreen) {
    rdram.w8(drimzel::race::player_count, 1);
    create(csv::initCourseSelectExtraCourseBadge, 99);
    frame();
    std::vector<int32_t> fades;
    for (int f = 0; f < 8; f++) {
        frame();
        ASSERT_EQ(drawn("sprite").size(), 1u);
        fades.push_back(drawn("sprite")[0].alpha);
        EXPECT_EQ(drawn("sprite")[0].slot, 33);
        EXPECT_EQ(drawn("sprite")[0].what, 0u);
    }
    // Steps of 38, with the seventh held at 256 instead of 266.
    EXPECT_EQ(fades, (std::vector<int32_t>{38, 76, 114, 152, 190, 228, 256, 256}));
    // The mode byte is changed while the badge is already on screen, and the next draw uses slot
    // 39 and sprite 1. So the picture is chosen on each frame and not fixed by the init.
    rdram.w8(cs::mode_byte, 1);
    set_phase(cs::phase::close);
    // The badge leaves to the right by 32 a frame. The frame after x 120 draws nothing and reports
    // the widget number.
    for (int32_t x : {24, 56, 88, 120}) {
        frame();
        EXPECT_EQ(drawn("sprite")[0].x, x);
        EXPECT_EQ(drawn("sprite")[0].slot, 39);
        EXPECT_EQ(drawn("sprite")[0].what, 1u);
    }
    frame();
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(g_finished, (std::vector<int32_t>{cs::widget_number::badge}));
}

// ---- The stats and the description ----

class StatsTest : public CourseSelectTest {
protected:
    // The ratings are three for each kind: kind 0 has 3, 0, 5, kind 1 has 1, 2, 4 and kind 2 has
    // 6, 2, 0. A places row holds two (x, y) pairs, 100 apart in y, so the panels of two players
    // cannot overlap. A planted format takes three bytes with its terminator and fits its
    // four-byte entry.
    void SetUp() override {
        CourseSelectTest::SetUp();
        const uint8_t ratings[9] = {3, 0, 5, 1, 2, 4, 6, 2, 0};
        for (uint32_t k = 0; k < 9; k++) rdram.w8(cs::text::ratings + k, ratings[k]);
        for (uint32_t r = 0; r < 3; r++)
            for (uint32_t e = 0; e < 2; e++) {
                rdram.w16(cs::text::stats_places + 8 * r + 4 * e, (uint16_t)(int16_t)(-100 + 10 * (int16_t)r));
                rdram.w16(cs::text::stats_places + 8 * r + 4 * e + 2, (uint16_t)(int16_t)(-50 + 100 * (int16_t)e));
            }
        for (uint32_t k = 0; k < 3; k++) {
            testkit::plant_text(rdram.get(), cs::text::special_strings[k], "S" + std::to_string(k));
            testkit::plant_text(rdram.get(), cs::text::rating_formats + 4 * k, "%d");
        }
    }
};

struct StatsRow {
    uint8_t players, board;
    std::vector<std::string> shown; // player 0's: "bar x,y" or "text x,y s"
};
class StatsFormTest : public StatsTest, public testing::WithParamInterface<StatsRow> {};

// The draws are reported relative to player 0's place, so the rows of the table do not depend on
// the layout. Eight frames let the panel appear before its draws are read.
TEST_P(StatsFormTest, BarsTwelveApartOrNumbersEightApart) {
    const StatsRow& r = GetParam();
    rdram.w8(drimzel::race::player_count, r.players);
    rdram.w8(racer_address(0) + 6, r.board);
    create(csv::initCourseSelectCourseStats, 98);
    frames(8);
    const int32_t x = r.players < 3 ? (r.players == 1 ? -100 : -90) : -80, y = -50;
    std::vector<std::string> shown;
    for (const Draw& d : draws) {
        // The window reaches from 2 above the panel's place to 30 below it. That takes in the bar
        // rows at -2, 10 and 22, and leaves out the second place, 100 lower.
        if (d.x < x || d.x >= x + 140 || d.y < y - 2 || d.y > y + 30) continue; // player 0's panel
        if (d.fn == "sprite" && d.slot == 36 && d.what == 37)
            shown.push_back("bar " + std::to_string(d.x - x) + "," + std::to_string(d.y - y));
        else if (d.fn == "ascii")
            shown.push_back("text " + std::to_string(d.x - x) + "," + std::to_string(d.y - y) + " " + d.text);
    }
    EXPECT_EQ(shown, r.shown);
}
// A rating of n gives n bar segments from x 56, 12 apart: the 4 of kind 1 gives 56, 68, 80 and 92.
// Three or more players get digits at x 52 in rows 8 apart. Special boards have no ratings to
// show: board 10 with two players gives the planted strings, board 11 with four players question
// marks.
INSTANTIATE_TEST_SUITE_P(
    Forms, StatsFormTest,
    testing::Values(
        // Board 4 is type 1: ratings 1, 2, 4.
        StatsRow{1, 4, {"bar 56,-2", "bar 56,10", "bar 68,10", "bar 56,22", "bar 68,22", "bar 80,22", "bar 92,22"}},
        // Type 0: 3, 0, 5 (no segment on the empty row).
        StatsRow{
            2,
            6,
            {"bar 56,-2", "bar 68,-2", "bar 80,-2", "bar 56,22", "bar 68,22", "bar 80,22", "bar 92,22", "bar 104,22"}},
        StatsRow{2, 10, {"text 56,0 S0", "text 56,12 S1", "text 56,24 S2"}},
        StatsRow{3, 4, {"text 52,0 1", "text 52,8 2", "text 52,16 4"}},
        StatsRow{4, 11, {"text 52,0 ?", "text 52,8 ?", "text 52,16 ?"}}),
    [](const testing::TestParamInfo<StatsRow>& i) { return "row" + std::to_string(i.index); });

TEST_F(StatsTest, FadeOutTakesFourFramesWhenPlayerZeroLeaves) {
    rdram.w8(drimzel::race::player_count, 2);
    const GameAddr node = create(csv::initCourseSelectCourseStats, 98);
    frames(8);
    set_status(0, cs::status::leave);
    frame();
    std::vector<int32_t> alphas;
    for (int f = 0; f < 4; f++) {
        frame();
        alphas.push_back(drawn("sprite")[0].alpha);
    }
    // One frame notices the status, then 64 comes off each frame from 256. The draw at alpha 0
    // still happens; the widget ends on the frame after it.
    EXPECT_EQ(alphas, (std::vector<int32_t>{192, 128, 64, 0}));
    frame();
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(g_finished, (std::vector<int32_t>{cs::widget_number::stats}));
    (void)node;
}

class DescriptionTextTest : public StatsTest {
protected:
    // The game mode and prices must be set before this when a test needs them during the first
    // eight frames. Board, status and menu cursor can be changed afterwards, as the widget picks
    // its text anew each frame.
    GameAddr open() {
        rdram.w8(drimzel::race::player_count, 1);
        node = create(csv::initCourseSelectCourseDescription, 97);
        frames(8);
        return node;
    }
    std::vector<Draw> glyph_draws() const { return drawn("glyphs"); }
    static std::vector<uint16_t> codes(const Draw& d) { return d.codes; }
    GameAddr node = 0;
};

TEST_F(DescriptionTextTest, TheMainTextFollowsNoticeStatusAndTheFifthIcon) {
    open();
    struct Case {
        uint16_t notice;
        uint8_t status, lit, flag, board;
        uint32_t text;
    };
    // The board texts are 70 apart: offset 70 is kind 1, 210 and 280 are the entries chosen by the
    // lit byte 1 and 2, and 350 is reached with status 3 and a special board. Notice 2 selects
    // offset 50 of its own table. Status 1 gives the plain level text, and so does the flag.
    const Case cases[] = {
        {2, 0, 0, 0, 4, cs::text::notice_texts + 50},  {0, 0, 0, 0, 4, cs::text::board_texts + 70},
        {0, 0, 1, 0, 4, cs::text::board_texts + 210},  {0, 9, 2, 0, 4, cs::text::board_texts + 280},
        {0, 3, 0, 0, 10, cs::text::board_texts + 350}, {0, 1, 0, 0, 4, cs::text::plain_level_text},
        {0, 0, 0, 1, 5, cs::text::plain_level_text},
    };
    // One widget serves all the cases, so each case writes all five inputs; a value left over from
    // the case before could otherwise choose the text.
    for (const Case& c : cases) {
        rdram.w16(cs::notice_word.address(), c.notice);
        set_status(0, c.status);
        rdram.w8(cs::fifth_entry_lit, c.lit);
        rdram.w8(cs::level_text_flag, c.flag);
        rdram.w8(racer_address(0) + 6, c.board);
        frame();
        ASSERT_FALSE(glyph_draws().empty());
        EXPECT_EQ(glyph_draws()[0].what, c.text) << "notice " << c.notice << " status " << (int)c.status;
    }
}

struct PriceRow {
    uint32_t price;
    std::vector<uint16_t> codes; // after the colour codes
};
class PriceTest : public DescriptionTextTest, public testing::WithParamInterface<PriceRow> {};

// The price index is (level - 1) * 3 + kind, here (2 - 1) * 3 + 1 = 4. Menu cursor 3 means level
// 2, because the levels start at cursor 2.
TEST_P(PriceTest, PricesFillFieldsOfFourFiveOrSixWithBlanks) {
    rdram.w8(drimzel::race::game_mode, 3);
    rdram.w8(racer_address(0) + 6, 4);                     // type 1
    rdram.w32(cs::text::prices + 4 * 4, GetParam().price); // level 2, type 1: board 4
    open();
    set_status(0, cs::status::kind_confirmed);
    set_menu_cursor(0, 3); // level 2
    frame();
    const std::vector<Draw> g = glyph_draws();
    // Three texts in a fixed order: the level's description, the level number and the price. The
    // count is asserted first because the lines below index all three.
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].what, cs::text::shop_level_texts + 48);
    EXPECT_EQ(codes(g[1]), (std::vector<uint16_t>{0xFFFC, 6, 2, 0xFFFF}));
    EXPECT_EQ(g[1].x, -132 + 72);
    // Builds the whole code string from the table's digits: the two colour codes in front, then
    // the digits, code 16 and 0xFFFF last. A price of 250 becomes 0xFFFC, 6, 0xFFFE, 2, 5, 0, 16,
    // 0xFFFF.
    std::vector<uint16_t> price = {0xFFFC, 6};
    for (uint16_t c : GetParam().codes) price.push_back(c);
    price.push_back(16);
    price.push_back(0xFFFF);
    EXPECT_EQ(codes(g[2]), price);
    EXPECT_EQ(g[2].y, 12 + 32);
}
// Short prices are filled on the left with 0xFFFE up to four places, and longer ones widen the
// field to five or six. Price 0 is all blanks with no digit, so it differs from a padded 0.
INSTANTIATE_TEST_SUITE_P(Prices, PriceTest,
                         testing::Values(PriceRow{1500, {1, 5, 0, 0}}, PriceRow{250, {0xFFFE, 2, 5, 0}},
                                         PriceRow{0, {0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE}},
                                         PriceRow{12345, {1, 2, 3, 4, 5}}, PriceRow{100000, {1, 0, 0, 0, 0, 0}}),
                         [](const testing::TestParamInfo<PriceRow>& i) { return std::to_string(i.param.price); });

TEST_F(DescriptionTextTest, TheLevelIsKeptWhileTheListFoldsAndALockBeforeAnyLevelShowsOne) {
    rdram.w8(drimzel::race::game_mode, 3);
    rdram.w8(racer_address(0) + 6, 10); // a special board
    // For special boards the level indexes this list and the entry gives the board whose price is
    // used: level 1 is board 9 at 1000, level 2 is board 11 at 2000. The different prices show
    // which entry was taken.
    rdram.w8(cs::special_board_list + 0, 9);
    rdram.w8(cs::special_board_list + 1, 11);
    rdram.w32(cs::text::prices + 4 * 9, 1000);
    rdram.w32(cs::text::prices + 4 * 11, 2000);
    open();
    set_status(0, cs::status::kind_confirmed);
    // Folding before any level was taken: level 1.
    set_menu_cursor(0, 6);
    frame();
    // Index 2 is the level digit, after the two colour codes.
    EXPECT_EQ(codes(glyph_draws()[1])[2], 1);
    EXPECT_EQ(glyph_draws()[0].what, cs::text::special_level_texts + 96 * (9 % 3));
    EXPECT_EQ(codes(glyph_draws()[2]), (std::vector<uint16_t>{0xFFFC, 6, 1, 0, 0, 0, 16, 0xFFFF}));
    // Back to choosing (the column folded) clears the lock; level 2 is
    // taken, then kept while folding.
    set_status(0, cs::status::choosing);
    set_menu_cursor(0, 0);
    frame();
    set_status(0, cs::status::kind_confirmed);
    set_menu_cursor(0, 3);
    frame();
    EXPECT_EQ(codes(glyph_draws()[1])[2], 2);
    // Cursors 6 and 7 are the folding values and name no level themselves, so the number and the
    // price of 2000 must come from the level taken at cursor 3.
    set_menu_cursor(0, 7);
    frame();
    EXPECT_EQ(codes(glyph_draws()[1])[2], 2);
    EXPECT_EQ(codes(glyph_draws()[2]), (std::vector<uint16_t>{0xFFFC, 6, 2, 0, 0, 0, 16, 0xFFFF}));
    set_menu_cursor(0, 2);
    frame();
    EXPECT_EQ(codes(glyph_draws()[1])[2], 2); // still locked until status 0
}

// ---- The preview models ----

struct BoardDraw {
    // The first field is read from memory at the moment of the draw, the other two are the draw
    // call's arguments r5 and r6. Together they tell whose board was drawn in which viewport.
    uint32_t viewport, model, texture;
    bool operator==(const BoardDraw&) const = default;
};
// GoogleTest prints a mismatch through this operator; without it a failed comparison would show
// raw bytes.
std::ostream& operator<<(std::ostream& o, const BoardDraw& b) {
    return o << "viewport " << b.viewport << " model " << b.model << " texture " << b.texture;
}

class PreviewModelTest : public CourseSelectTest {
protected:
    // The real transform code still runs behind the recorder and needs the fixed-point tables. The
    // allocator is replaced and returns one fixed address, or 0 when fail_matrix is set. The draw
    // call is recorded and goes no further, after checking that it was given that same matrix.
    void SetUp() override {
        CourseSelectTest::SetUp();
        testkit::load_fixed_math_tables(rdram.get());
        testkit::fake(composeFixedTransforms, [this](uint8_t* r, recomp_context* c) {
            composes.push_back({(GameAddr)c->r4, (GameAddr)c->r5});
            ::composeFixedTransforms(r, c);
        });
        testkit::fake(allocFixedTransformMatrix, [this](uint8_t*, recomp_context* c) {
            matrices++;
            recomp::ret(c, fail_matrix ? 0u : 0x80460000u);
        });
        testkit::fake(drawSnowboardModel, [this](uint8_t* r, recomp_context* c) {
            EXPECT_EQ((GameAddr)c->r4, 0x80460000u);
            boards.push_back({recomp::get(r, drimzel::render::viewport_draw_state::viewport_index), (uint32_t)c->r5,
                              (uint32_t)c->r6});
        });
    }
    // The task words are written by hand, as no panel or icon list is there to create the pair.
    // They have to be in place before the frame that runs the inits. Both models then work on the
    // same per-player phase and lift.
    void open_models(uint8_t players) {
        rdram.w8(drimzel::race::player_count, players);
        in = create(csv::initCourseSelectPreviewModelIn, 99);
        rdram.w32(cs::preview_in_task.address(), in);
        out = create(csv::initCourseSelectPreviewModelOut, 98);
        rdram.w32(cs::preview_out_task.address(), out);
        frame();
    }
    // The 3D pass of each viewport after the widgets ran.
    void draw_viewports(uint32_t count) {
        boards.clear();
        composes.clear();
        matrices = 0;
        namespace render = drimzel::render;
        rdram.w32(cs::close_flag.address(), rdram.r32(cs::close_flag.address()));
        // Runs the widgets once, so that they queue their drawing callbacks. These are not
        // executed until the loop below.
        call(updateCallbackTasks);
        // The same queue is run once per viewport with a different index, and the callbacks draw
        // the slot that belongs to it. The display list is set back to its start each time, so the
        // viewports do not pile up in that memory.
        for (uint32_t v = 0; v < count; v++) {
            rdram.w8(render::viewport_draw_state::viewport_index, (uint8_t)v);
            rdram.w32(render::display_list_start.address(), 0x80440000u);
            rdram.w32(render::display_list_cursor.address(), 0x80440000u + render::display_list_offset);
            call(runRenderCallbacks, render::queue_3d(0));
        }
        // Cleared after the last viewport and not inside the loop, since each viewport has to find
        // the callbacks still queued. Without it the next call would run old callbacks along with
        // new ones.
        call(resetRenderCallbackQueues);
        call(resetRenderScratchAllocator);
    }
    // Three words a player, one for each axis, so 12 bytes from one player to the next. For player
    // 1 the y value lies at 0xBC + 12 + 4 = 0xCC.
    int32_t offset(GameAddr node, uint32_t p, uint32_t axis) const {
        return rdram.s32(node + 0xBC + 12 * p + 4 * axis);
    }
    uint8_t slot_state(GameAddr node, uint32_t p) const { return rdram.r8(node + 0x100 + p); }
    GameAddr in = 0, out = 0;
    std::vector<std::pair<GameAddr, GameAddr>> composes;
    std::vector<BoardDraw> boards;
    int matrices = 0;
    bool fail_matrix = false;
};

// The phase byte goes round in four steps: 0 shows the first model, 1 changes to the second, 2
// shows the second, 3 changes back. The test sets 1 and 3 as requests, and the widgets write 2 and
// 0 when the move is over.
TEST_F(PreviewModelTest, TheInModelSlidesInAndAChangeOfLiftRunsBothInLockStep) {
    open_models(1);
    EXPECT_EQ(rdram.r8(cs::preview_out_state[0]), 1);
    for (int f = 1; f <= 6; f++) {
        frame();
        // Starts 0xC00000 to the side and loses 0x200000 a frame, so it reaches 0 on the sixth
        // frame.
        EXPECT_EQ(offset(in, 0, 0), 0xC00000 - 0x200000 * f);
    }
    EXPECT_EQ(slot_state(in, 0), 1);
    // From in to out by one entry down.
    rdram.w8(cs::preview_phase[0], 1);
    rdram.w32(cs::preview_lift[0].address(), 0x800000);
    frame(); // the change starts: the entering model placed a lift below
    EXPECT_EQ(offset(out, 0, 1), -0x800000);
    EXPECT_EQ(slot_state(in, 0), 2);
    for (int f = 1; f <= 4; f++) {
        frame();
        EXPECT_EQ(offset(in, 0, 1), 0x200000 * f) << "frame " << f;
        EXPECT_EQ(offset(out, 0, 1), -0x800000 + 0x200000 * f) << "frame " << f;
        // A lift of 0x800000 at 0x200000 a frame takes four frames. The phase must not change
        // earlier, since both models still move by it. Finishing also clears the lift.
        EXPECT_EQ(rdram.r8(cs::preview_phase[0]), f < 4 ? 1 : 2) << "frame " << f;
    }
    EXPECT_EQ(slot_state(in, 0), 1);
    EXPECT_EQ(slot_state(out, 0), 1);
    EXPECT_EQ(rdram.s32(cs::preview_lift[0].address()), 0);
    // Back from out to in by one entry up: the other way.
    rdram.w8(cs::preview_phase[0], 3);
    rdram.w32(cs::preview_lift[0].address(), (uint32_t)-0x800000);
    frame();
    EXPECT_EQ(offset(in, 0, 1), 0x800000); // enters from the other side
    for (int f = 1; f <= 4; f++) frame();
    EXPECT_EQ(offset(in, 0, 1), 0);
    // With a negative lift the signs turn round: the entering model comes down from +0x800000 to 0
    // while the other goes from 0 to -0x800000, again in four frames.
    EXPECT_EQ(offset(out, 0, 1), -0x800000);
    EXPECT_EQ(rdram.r8(cs::preview_phase[0]), 0);
}

TEST_F(PreviewModelTest, TheBlinkEndsTheChoiceWithOnePlayerAndTheSlideOutEndsTheWidget) {
    open_models(1);
    frames(6);
    // The seed is the blink count's first value. The widget takes it over and sets the byte back
    // to 0; one frame later the count stands at 2, since that frame already adds one.
    rdram.w8(cs::preview_in_blink_seed[0], 1);
    rdram.w8(cs::preview_in_state[0], 3); // the flow's request on a confirmed board
    frame();
    EXPECT_EQ(rdram.r8(cs::preview_in_blink_seed[0]), 0);
    EXPECT_EQ(rdram.r8(in + 0xFC), 2);
    // From 2 these frames bring the count to 14, so the state is still 3. The next frame makes it
    // 15, which ends the blink, sets the player's status to leave and starts the close countdown
    // at 16.
    frames(12);
    EXPECT_EQ(slot_state(in, 0), 3);
    frame(); // the 15th count
    EXPECT_EQ(slot_state(in, 0), 4);
    EXPECT_EQ(status(0), cs::status::leave);
    EXPECT_EQ(rdram.r8(cs::close_countdown), 16);
    // Status 3: both slide out; at 0x1000000 status 4, and they end.
    ASSERT_TRUE(run_until([&] { return rdram.r32(cs::preview_in_task.address()) == 0; }));
    EXPECT_EQ(status(0), cs::status::preview_left);
    // The second model ends in the same frame as the first, or before it: both words must be 0 by
    // the time the first one is.
    EXPECT_EQ(rdram.r32(cs::preview_out_task.address()), 0u);
    std::sort(g_finished.begin(), g_finished.end());
    EXPECT_EQ(g_finished, (std::vector<int32_t>{cs::widget_number::preview_in, cs::widget_number::preview_out}));
}

TEST_F(PreviewModelTest, WithThreePlayersPlayerTwosSlotAlsoReleasesPlayerThree) {
    open_models(3);
    frames(6);
    // Puts the three playing slots into the slide-out directly, without a confirmation. Player 3
    // has no slot that runs, yet the panels show four places with three players, and this status
    // is the one on which a panel slides out.
    for (uint32_t p = 0; p < 3; p++) rdram.w8(cs::preview_in_state[p], 5);
    frames(9);
    EXPECT_EQ(status(3), cs::status::preview_left);
    EXPECT_EQ(slot_state(in, 3), 0); // never run
}

struct TextureRow {
    const char* what;
    uint8_t character, board, save_byte;
    uint16_t override_value;
    uint32_t viewport;
    BoardDraw drawn;
};
class PreviewTextureTest : public PreviewModelTest, public testing::WithParamInterface<TextureRow> {};

// Both players get the same character, board and save byte, so a difference between viewports
// comes from the override and not from the setup.
TEST_P(PreviewTextureTest, TexturesComeFromTheSaveRecord) {
    const TextureRow& r = GetParam();
    open_models(2);
    frames(6);
    for (uint32_t p = 0; p < 2; p++) {
        rdram.w8(racer_address(p) + 5, r.character);
        rdram.w8(racer_address(p) + 6, r.board);
        rdram.w8(drimzel::controller_pak::save_data(p) + 0x3F + r.board, r.save_byte);
    }
    rdram.w16(cs::preview_override.address(), r.override_value);
    draw_viewports(2);
    std::vector<BoardDraw> of;
    for (const BoardDraw& b : boards)
        if (b.viewport == r.viewport) of.push_back(b);
    ASSERT_EQ(of.size(), 1u);
    EXPECT_EQ(of[0], r.drawn);
}
// An owned board uses its save byte as the texture, so 3 gives 3, while 255 leads to texture 9. A
// special board uses 0, and character 5 gets model 13 whatever the board. In viewport 1 a non-zero
// override gives its value less one in a byte: 7 gives 6, and 0x100 has a low byte of 0, which
// wraps to 255.
INSTANTIATE_TEST_SUITE_P(Textures, PreviewTextureTest,
                         testing::Values(TextureRow{"owned", 0, 4, 3, 0, 0, {0, 4, 3}},
                                         TextureRow{"not owned", 0, 4, 255, 0, 1, {1, 4, 9}},
                                         TextureRow{"special", 0, 10, 3, 0, 0, {0, 10, 0}},
                                         TextureRow{"character 5", 5, 4, 3, 0, 0, {0, 13, 0}},
                                         TextureRow{"override in viewport 1", 0, 4, 3, 7, 1, {1, 4, 6}},
                                         TextureRow{"override 0 wraps", 0, 4, 3, 0x100, 1, {1, 4, 255}}),
                         [](const testing::TestParamInfo<TextureRow>& i) { return "row" + std::to_string(i.index); });

TEST_F(PreviewModelTest, EachViewportComposesTheGroupBeforeItsSlotIntoOneMatrix) {
    open_models(2);
    frames(6);
    draw_viewports(2);
    // Only the preview-in models show (phase 0), one matrix a viewport.
    ASSERT_EQ(composes.size(), 2u);
    // The group's transform at +0x1C is the first operand and the slot's the second. Slots are 32
    // bytes each from +0x3C, so viewport 1 takes +0x5C.
    EXPECT_EQ(composes[0], std::make_pair(in + 0x1C, in + 0x3C));
    EXPECT_EQ(composes[1], std::make_pair(in + 0x1C, in + 0x3C + 32));
    EXPECT_EQ(matrices, 2);
    EXPECT_EQ(boards.size(), 2u);
    // An even blink count hides the model; no matrix, nothing drawn.
    rdram.w8(in + 0xFC, 2);
    draw_viewports(1);
    EXPECT_TRUE(boards.empty());
    // A matrix the scratch cannot hold draws nothing.
    rdram.w8(in + 0xFC, 0);
    fail_matrix = true;
    draw_viewports(1);
    // The allocator was asked once, so the model did get as far as drawing and stopped at the 0 it
    // received. This tells the case apart from a model hidden by the blink.
    EXPECT_EQ(matrices, 1);
    EXPECT_TRUE(boards.empty());
}

// Without a second preview task its stage bytes are not read (the word 0
// would address nothing the game owns).
TEST_F(PanelsTest, ACompletionLabelWithoutTheSecondPreviewWaitsForTheFirst) {
    open_panels(2);
    frames(12);
    const GameAddr in = rdram.r32(cs::preview_in_task.address());
    // Only the word is cleared; the task itself goes on running. The label must go by the word.
    rdram.w32(cs::preview_out_task.address(), 0);
    frames(2);
    EXPECT_EQ(fade(0), 0);
    rdram.w8(in + 0x100, 4);
    frame();
    // The value 1 is the first step of the fade, so the label started on the very frame that saw
    // the first preview's stage 4.
    EXPECT_EQ(fade(0), 1);
}

} // namespace
} // namespace coursemenu_test
