// The shop's widgets one frame at a time, the flow's part played by writing
// the shared bytes: the mode rows' panels, cursor, description, money and
// character picture; the price panel and the purchase prompt; the details
// list, its preview tile and the close sparkles.
#include <algorithm>
#include <string>
#include <vector>

#include "game/engine/game_tasks.hpp"
#include "game/engine/random.hpp"
#include "shop_fixture.hpp"

namespace shop_test {
namespace {

namespace ct = drimzel::callback_tasks;

// Keeps the order in which the widgets drew, so the tests can index the result: in slot 39, entry
// i is mode row i.
std::vector<Draw> of_slot(const std::vector<Draw>& d, int32_t slot) {
    std::vector<Draw> out;
    for (const Draw& e : d)
        if (e.slot == slot) out.push_back(e);
    return out;
}
// Returns the first match in draw order, or null when there is none; the tests use the null to
// show that something was not drawn.
const Draw* find_sprite(const std::vector<Draw>& d, int32_t slot, uint32_t sprite) {
    for (const Draw& e : d)
        if (e.slot == slot && e.what == sprite) return &e;
    return nullptr;
}

// Common base for the widget tests. It adds no state of its own: the widgets run on the fixture's
// frames, and a test steers them by writing the shared bytes before the frame that should see
// them.
class ShopPanelsTest : public ShopWidgetTest {
protected:
    // A widget created and its init run.
    GameAddr start(uint32_t entry, int32_t priority) {
        const GameAddr t = create(entry, priority);
        // This frame goes to the init, so the first frame() in a test is the first update. The
        // frame counts and position lists below are all counted from there.
        frame();
        return t;
    }
    // Frames run until the widget has gone (at most 20).
    int frames_until_gone(GameAddr t) {
        // The limit turns a widget that never leaves into a failed comparison instead of an
        // endless loop: the result is then 20, more than any test expects. A widget already gone
        // gives 0.
        int n = 0;
        while (alive(t) && n < 20) {
            frame();
            n++;
        }
        return n;
    }
};

// ---- The mode rows ----

TEST_F(ShopPanelsTest, RowsSlideInSixteenAFrameOneMoreEverySecondFrameThenBringThePanels) {
    // Row k first shows on frame 2k at -260 (row 0 starts there before frame 1) and then moves 16
    // a frame. Eight steps reach -132; the ninth would pass -124 and is stopped there. Row 2 shows
    // on frame 4 and so rests on 4 + 9 = 13.
    const GameAddr rows = start(sv::initShopMenuModeChoiceRows, 99);
    std::vector<std::vector<int32_t>> xs;
    int arrived = -1;
    for (int f = 1; f <= 20 && arrived < 0; f++) {
        frame();
        std::vector<int32_t> x;
        for (const Draw& d : of_slot(drawn("sprite"), 39)) x.push_back(d.x);
        xs.push_back(x);
        // The picture panel counts as arrived in either stage, because a task created during this
        // frame may still be waiting to run its init.
        if (task_in(sv::updateShopMenuSelectedModePanel) != 0 || !tasks_in(sv::initShopMenuSelectedModePanel).empty())
            arrived = f;
    }
    ASSERT_GE(xs.size(), 4u);
    EXPECT_EQ(xs[0], (std::vector<int32_t>{-244}));
    EXPECT_EQ(xs[1], (std::vector<int32_t>{-228, -260}));
    EXPECT_EQ(xs[3], (std::vector<int32_t>{-196, -228, -260}));
    // The third row comes to rest on frame 13; frame 14 is the first in
    // which nothing moved.
    EXPECT_EQ(arrived, 14);
    EXPECT_EQ(xs.back(), (std::vector<int32_t>{-124, -124, -124}));
    EXPECT_EQ(tasks_in(sv::updateShopMenuCourseListPanel).size(), 1u);
    // Rows 0..2 are sprites 2..4, 28 apart from y -80.
    const std::vector<Draw> d = of_slot(drawn("sprite"), 39);
    ASSERT_EQ(d.size(), 3u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(d[i].what, i + 2);
        EXPECT_EQ(d[i].y, -80 + 28 * (int32_t)i);
    }
    // Every change of state takes a frame of its own: one frame to see
    // phase 1, then 32 a frame until row 0 is below -259.
    set_menu_phase(1);
    frame();
    EXPECT_EQ(rdram.s16(rows + 0x18), -124);
    frame();
    EXPECT_EQ(rdram.s16(rows + 0x18), -124 - 32);
    // These three frames reach -188, -220 and -252, all still inside the limit. The next step
    // gives -284, which is past -259, and ends the widget.
    frames(3);
    EXPECT_TRUE(alive(rows));
    frame();
    EXPECT_FALSE(alive(rows));
}

// The counter and back flag that the flow would have written, and the palette expected on the
// highlighted row 1 as a result.
struct FlashRow {
    uint8_t counter, back;
    int32_t palette;
};
class RowFlashTest : public ShopPanelsTest, public testing::WithParamInterface<FlashRow> {};

// The test plays the flow's part and leaves the counter where it put it, so each case checks one
// fixed count and not a running flash.
TEST_P(RowFlashTest, TheChosenRowFlashesOnOddCountsBelowEightUnlessLeaving) {
    const FlashRow& r = GetParam();
    start(sv::initShopMenuModeChoiceRows, 99);
    set_mode_row(1);
    rdram.w8(shop::confirm_counter.address(), r.counter);
    rdram.w8(shop::back_flag.address(), r.back);
    frame();
    const std::vector<Draw> d = of_slot(drawn("sprite"), 39);
    ASSERT_EQ(d.size(), 1u); // one row shown yet: row 0, not the highlighted one
    EXPECT_EQ(d[0].palette, 0);
    // Row 1 enters on the second frame, so it can be checked after these two. Row 0 stays at
    // palette 0 throughout, since it is not the chosen row.
    frames(2);
    const std::vector<Draw> e = of_slot(drawn("sprite"), 39);
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[0].palette, 0);
    EXPECT_EQ(e[1].palette, r.palette);
}
// 2 is even and 9 is odd but past the limit, so neither flashes. The last two cases repeat counts
// 1 and 7 with the back flag set, which suppresses the flash they gave without it.
INSTANTIATE_TEST_SUITE_P(Counts, RowFlashTest,
                         testing::Values(FlashRow{0, 0, 0}, FlashRow{1, 0, 255}, FlashRow{2, 0, 0}, FlashRow{7, 0, 255},
                                         FlashRow{9, 0, 0}, FlashRow{1, 1, 0}, FlashRow{7, 1, 0}));

// ---- The row-2 panel and the rest count ----

TEST_F(ShopPanelsTest, TheRowTwoPanelDropsThirtySixAFrameBouncesAndCountsOnlyAtRest) {
    set_mode_row(2);
    // The drop starts from -320. The seventh step would reach -68 and is stopped at -72; then come
    // hops of 8, 4, 2 and 1 above the resting place, each followed by a return to -72.
    const GameAddr panel = start(sv::initShopMenuCourseListPanel, 97);
    std::vector<int32_t> ys, rests;
    for (int f = 0; f < 17; f++) {
        frame();
        ys.push_back(rdram.s16(panel + 0x1A));
        rests.push_back((int32_t)rest);
    }
    EXPECT_EQ(ys, (std::vector<int32_t>{-284, -248, -212, -176, -140, -104, -72, -80, -72, -76, -72, -74, -72, -73, -72,
                                        -72, -72}));
    // The panel is back at -72 for the last time on frame 15 but is counted from frame 16, the
    // first in which it did not move. Counting on the first touch of -72 would report rest in the
    // middle of the bounce.
    EXPECT_EQ(rests, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}));
    // Tiles of table row 1, clipped to 160 × 73.
    const std::vector<Draw> t = drawn("tile_clipped");
    ASSERT_EQ(t.size(), 21u);
    EXPECT_EQ(t[0].what, 100u);
    EXPECT_EQ(t[0].slot, 37);
    EXPECT_EQ(t[0].x, -8);
    EXPECT_EQ(t[0].y, -72);
    EXPECT_EQ(t[0].clip[0], 160);
    EXPECT_EQ(t[0].clip[1], 73);
    EXPECT_EQ(t[20].x, -8 + 128);
    EXPECT_EQ(t[20].y, -72 + 128);
    // Back up at 36 a frame when the row changes.
    set_mode_row(1);
    ys.clear();
    for (int f = 0; f < 8; f++) {
        frame();
        ys.push_back(rdram.s16(panel + 0x1A));
    }
    // From -288 a full step would give -324, so it is stopped at the starting height of -320.
    EXPECT_EQ(ys, (std::vector<int32_t>{-108, -144, -180, -216, -252, -288, -320, -320}));
    // A panel parked out of sight counts as resting too. Without that, the total could not reach
    // two while another row is selected.
    EXPECT_EQ(rest, 1u);
}

// Starts from the rows alone, so the two panels are the ones the rows create on arrival. This
// checks the whole chain and not just each widget by itself.
TEST_F(ShopPanelsTest, TheRestCountIsTwoOnlyOnceThePicturePanelAndTheDroppedPanelBothRest) {
    set_mode_row(2);
    const GameAddr rows = start(sv::initShopMenuModeChoiceRows, 99);
    (void)rows;
    int first_two = -1, picture_rest = -1, panel_rest = -1;
    for (int f = 1; f <= 40 && first_two < 0; f++) {
        frame();
        const GameAddr picture = task_in(sv::updateShopMenuSelectedModePanel);
        const GameAddr panel = task_in(sv::updateShopMenuCourseListPanel);
        // The two widgets keep their state byte at different offsets, 0x22 here and 0x20 in the
        // dropped panel; 3 means at rest in both.
        if (picture != 0 && picture_rest < 0 && rdram.r8(picture + 0x22) == 3) picture_rest = f;
        if (panel != 0 && panel_rest < 0 && rdram.r8(panel + 0x20) == 3) panel_rest = f;
        EXPECT_LE(rest, 2u);
        if (rest == 2) first_two = f;
    }
    ASSERT_GT(picture_rest, 0);
    ASSERT_GT(panel_rest, 0);
    EXPECT_GT(panel_rest, picture_rest); // the drop and its bounce outlast the slide
    // The state byte turns to 3 one frame before that widget adds itself to the count, hence the
    // extra frame.
    EXPECT_EQ(first_two, panel_rest + 1);
    // The picture panel made the cursor, the description, the prompt, the
    // character picture and the money panel, and keeps the cursor's node.
    EXPECT_EQ(rdram.r32(shop::mode_cursor_task.address()), task_in(sv::updateShopMenuModeCursor));
    for (uint32_t s : {sv::updateShopMenuDescriptionText, sv::updateShopMenuPromptPanel, sv::updateShopMenuSparkles,
                       sv::updateShopMenuMoneyPanel, sv::updateShopMenuSidePanel})
        EXPECT_EQ(tasks_in(s).size(), 1u) << std::hex << s;
}

TEST_F(ShopPanelsTest, ThePicturePanelSlidesOutOnPhaseOneAndThenReportsPhaseTwo) {
    // The slide starts from 148. After 20 a full step would give -12, so the panel is stopped at
    // -8, and it is counted as resting in the following frame.
    const GameAddr picture = start(sv::initShopMenuSelectedModePanel, 95);
    std::vector<int32_t> xs;
    for (int f = 0; f < 6; f++) {
        frame();
        xs.push_back(rdram.s16(picture + 0x18));
    }
    EXPECT_EQ(xs, (std::vector<int32_t>{116, 84, 52, 20, -8, -8}));
    EXPECT_EQ(rest, 1u);
    // Body tiles of row 0 from slot 39, the frame from slot 37.
    const std::vector<Draw> t = drawn("tile");
    ASSERT_EQ(t.size(), 21u);
    // The planted tile values tell which table row was read: here row 0's sixth tile reads 5,
    // while row 1's first tile reads 100 in the dropped panel's test.
    EXPECT_EQ(t[5].what, 5u);
    EXPECT_EQ(t[5].x, -8 + 32);
    EXPECT_EQ(t[5].y, -72 + 32);
    EXPECT_EQ(t[17].x, -8 + 128);
    EXPECT_EQ(t[17].y, -72 + 64);
    // By now the panel has created further widgets, and some of them, such as the cursor, also
    // draw from slot 37. The sprite range leaves just the frame's own pieces to be counted.
    std::vector<Draw> f;
    for (const Draw& e : of_slot(drawn("sprite"), 37))
        if (e.what >= 51 && e.what <= 58) f.push_back(e);
    ASSERT_NE(find_sprite(f, 37, 58), nullptr);
    EXPECT_EQ(find_sprite(f, 37, 58)->x, -8 + 140);
    EXPECT_EQ(f.size(), 4u + 4u * 8u);

    set_menu_phase(1);
    xs.clear();
    for (int k = 0; k < 7; k++) {
        frame();
        xs.push_back(rdram.s16(picture + 0x18));
    }
    EXPECT_EQ(xs, (std::vector<int32_t>{-8, 24, 56, 88, 120, 152, 184}));
    // Reaching 184 does not yet end the phase. Phase 2 is written one frame later, in the same
    // frame in which the panel goes.
    EXPECT_EQ(menu_phase(), 1);
    frame();
    EXPECT_EQ(menu_phase(), 2);
    EXPECT_FALSE(alive(picture));
}

// ---- The cursor, the faders and the description ----

TEST_F(ShopPanelsTest, TheCursorFadesInPulsesTakesTheFlowsChoiceAndLeaves) {
    set_mode_row(2);
    // The fade adds 38 a frame: six steps give 228 and the seventh, 266, is cut to 256. That full
    // value is shown for one frame before the pulse starts down by 9.
    const GameAddr cursor = start(sv::initShopMenuModeCursor, 100);
    std::vector<int32_t> alphas;
    for (int f = 0; f < 9; f++) {
        frame();
        alphas.push_back(rdram.s16(cursor + 0x1C));
    }
    EXPECT_EQ(alphas, (std::vector<int32_t>{38, 76, 114, 152, 190, 228, 256, 247, 238}));
    // State 1 marks the faded-in cursor as ready for a choice. The flow's own state 2 must come
    // after it, as it does below.
    EXPECT_EQ(rdram.r8(shop::mode_choice_state.address()), 1);
    const std::vector<Draw> d = drawn("sprite");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].what, 7u);
    EXPECT_EQ(d[0].slot, 37);
    EXPECT_EQ(d[0].y, -80 + 56);
    // The flow's choice: state 2 with the alpha of 0x8010AF42.
    rdram.w8(shop::mode_choice_state.address(), 2);
    rdram.w16(shop::choice_alpha.address(), 256);
    frame();
    // The pulse had reached 238, so 256 here can only come from the choice alpha written above.
    EXPECT_EQ(drawn("sprite")[0].alpha, 256);
    frame();
    EXPECT_EQ(drawn("sprite")[0].alpha, 256); // no pulse after a choice
    set_menu_phase(1);
    // Four steps of 32 reach -252, the first value past the limit; the frame that notices the
    // phase makes five.
    EXPECT_EQ(frames_until_gone(cursor), 5); // a frame to see phase 1, then -124 - 32 k below -239
    // State 4 is the cursor's report that it has left.
    EXPECT_EQ(rdram.r8(shop::mode_choice_state.address()), 4);
}

TEST_F(ShopPanelsTest, FadersTakeSevenFramesAndTheReturnMoneyPanelWaitsForTheListToClose) {
    // Five different digits, so that a dropped or swapped one would show in the drawn text.
    set_money(12345);
    const GameAddr money = start(sv::initShopMenuMoneyPanelForCourseSelectReturn, 99);
    frames(7);
    const std::vector<Draw> b = drawn("backdrop");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].x, 48);
    EXPECT_EQ(b[0].y, 64);
    // For a backdrop, the recorded what field holds the box's width, as in the price box test
    // below.
    EXPECT_EQ(b[0].what, 0x5000u);
    EXPECT_EQ(b[0].palette, 0x4000);
    const std::vector<Draw> t = drawn("ascii");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].text, "12345");
    EXPECT_EQ(t[0].x, 64);
    EXPECT_EQ(t[0].y, 80);
    EXPECT_EQ(t[0].alpha, 256);
    ASSERT_NE(find_sprite(drawn("sprite"), 37, 17), nullptr);
    set_menu_phase(1);
    frames(3);
    EXPECT_EQ(rdram.s16(money + 0x18), 48); // the shop closing is not its cue
    set_menu_phase(3);
    // Three steps reach 144 and the fourth 176, the first at or past 160. The frame that notices
    // the phase is the fifth.
    EXPECT_EQ(frames_until_gone(money), 5); // a frame to see phase 3, then 48 + 32 k >= 160
}

// The two flags and the mode row the widget reads, and the number of the script it should choose
// from them.
struct ScriptRow {
    uint8_t moved, notice, row;
    uint32_t script;
};
class DescriptionScriptTest : public ShopPanelsTest, public testing::WithParamInterface<ScriptRow> {};

TEST_P(DescriptionScriptTest, GreetingUntilTheFirstMoveTheAnnouncementElseTheRow) {
    const ScriptRow& r = GetParam();
    rdram.w8(shop::cursor_moved.address(), r.moved);
    rdram.w8(shop::unlock_notice.address(), r.notice);
    set_mode_row(r.row);
    start(sv::initShopMenuDescriptionText, 100);
    frame();
    const std::vector<Draw> g = drawn("glyphs");
    ASSERT_EQ(g.size(), 1u);
    // Scripts lie 140 bytes apart, so the address drawn from identifies the choice: script 4 is at
    // descriptions + 560.
    EXPECT_EQ(g[0].what, shop::descriptions + 140 * r.script);
    EXPECT_EQ(g[0].x, -132);
    EXPECT_EQ(g[0].y, 12);
    // 38 is the first step of the fade-in, since one update frame has run.
    EXPECT_EQ(g[0].alpha, 38);
}
// The second case has both a greeting and an announcement pending, and the greeting wins. The
// third has the same notice after a move, and the announcement then wins over row 2.
INSTANTIATE_TEST_SUITE_P(Scripts, DescriptionScriptTest,
                         testing::Values(ScriptRow{0, 0, 1, 3}, ScriptRow{0, 1, 2, 3}, ScriptRow{1, 1, 2, 4},
                                         ScriptRow{1, 0, 0, 0}, ScriptRow{1, 0, 2, 2}));

// Leaving sets the moved flag and clears the notice, so by the order checked above a description
// opened afterwards goes straight to its row's script.
TEST_F(ShopPanelsTest, TheDescriptionLeavingEndsTheGreetingAndTheAnnouncement) {
    rdram.w8(shop::unlock_notice.address(), 1);
    const GameAddr text = start(sv::initShopMenuDescriptionText, 100);
    frames(8);
    set_menu_phase(1);
    EXPECT_EQ(frames_until_gone(text), 5); // -132 - 32 k below -255
    EXPECT_EQ(rdram.r8(shop::cursor_moved.address()), 1);
    EXPECT_EQ(rdram.r8(shop::unlock_notice.address()), 0);
}

// ---- The character picture ----

TEST_F(ShopPanelsTest, TheCharacterPictureWalksItsOffsetsToMinusOneOrTwelvePairs) {
    // Character 0: three pairs, then -1. Character 1: twelve pairs and no end.
    rdram.w16(shop::character_pictures + 0, (uint16_t)-40);
    rdram.w16(shop::character_pictures + 2, 10);
    rdram.w16(shop::character_pictures + 4, 30);
    rdram.w16(shop::character_pictures + 6, (uint16_t)-50);
    rdram.w16(shop::character_pictures + 8, 20);
    rdram.w16(shop::character_pictures + 10, 60);
    // Offsets are added to the character's base position, so pair 2 lands at -40 + 16 and 10 - 8.
    // Its tile is the base number 30 plus the pair's index, 32.
    for (uint32_t k = 0; k < 3; k++) {
        rdram.w16(shop::character_offsets + 4 * k, (uint16_t)(8 * k));
        rdram.w16(shop::character_offsets + 4 * k + 2, (uint16_t)(-4 * (int32_t)k));
    }
    // Byte 12 is the first half of the fourth pair; 0xFFFF there reads as -1 and ends the walk
    // after three tiles.
    rdram.w16(shop::character_offsets + 12, 0xFFFF);
    // Character 1's row begins 52 bytes in, which is room for thirteen pairs. All thirteen are
    // filled without an end mark, so a walk that did not stop at twelve by itself would draw one
    // tile too many.
    for (uint32_t k = 0; k < 13; k++) rdram.w16(shop::character_offsets + 52 + 4 * k, (uint16_t)k);

    struct Case {
        uint8_t character;
        size_t tiles;
    };
    for (const Case& c : {Case{0, 3}, Case{1, 12}, Case{5, 0}}) {
        rdram.w8(shop::first_player + 5, c.character);
        // The character picture is the widget behind this entry, whatever the name suggests; the
        // close sparkles are a separate widget, tested at the end.
        const GameAddr pic = start(sv::initShopMenuSparkles, 96);
        frames(8);
        const std::vector<Draw> t = drawn("tile");
        EXPECT_EQ(t.size(), c.tiles) << (int)c.character;
        if (c.character == 0) {
            ASSERT_EQ(t.size(), 3u);
            EXPECT_EQ(t[2].x, -40 + 16);
            EXPECT_EQ(t[2].y, 10 - 8);
            EXPECT_EQ(t[2].what, 32u);
            EXPECT_EQ(t[2].alpha, 256);
        }
        set_menu_phase(1);
        frame();
        EXPECT_FALSE(alive(pic)); // gone at once
        // The phase must go back to 0 before the next case, or its picture would see phase 1 and
        // leave at once.
        set_menu_phase(0);
    }
}

// ---- The price panel ----

class PricePanelTest : public ShopPanelsTest {
protected:
    // Plants the price for course 0, with the money beside it, before the panel starts, then runs
    // the seven frames of the fade so that tests begin with a settled panel.
    GameAddr open_panel(uint32_t price, int32_t money_left) {
        rdram.w32(shop::price_table, price);
        set_course(0);
        set_money(money_left);
        const GameAddr p = start(sv::initCourseUnlockPricePanel, 98);
        frames(7); // faded in
        return p;
    }
    // The money taken a frame until the course is bought.
    std::vector<int32_t> count_down(bool a_held) {
        rdram.w32(drimzel::menus::held_word(0), a_held ? 0x8000u : 0u);
        set_flow_word(1, 2);
        frame(); // the panel takes the confirmation
        std::vector<int32_t> steps;
        for (int f = 0; f < 60 && status(0) == -1; f++) {
            const int32_t before = money();
            frame();
            steps.push_back(before - money());
        }
        return steps;
    }
};

TEST_F(PricePanelTest, TwelveThousandFiveHundredTakesTwentyFiveFramesOrThreeWithAHeld) {
    open_panel(12500, 20000);
    std::vector<int32_t> slow = count_down(false);
    // 12500 / 500 = 25 full steps with nothing left over.
    EXPECT_EQ(slow, std::vector<int32_t>(25, 500));
    EXPECT_EQ(money(), 7500);
    EXPECT_EQ(status(0), 9);

    // Both the status and the flow word must be put back: a course still marked as bought would
    // end the second count before its first step.
    set_status(0, -1);
    set_flow_word(1, 0);
    open_panel(12500, 20000);
    // Holding A raises the step from 500 to 5000, and the remainder after two steps is 2500.
    EXPECT_EQ(count_down(true), (std::vector<int32_t>{5000, 5000, 2500}));
}

TEST_F(PricePanelTest, TheLastStepIsTheRestAndTheMoneyEndsAtZeroWhenItWasThePrice) {
    const GameAddr panel = open_panel(1234, 1234);
    EXPECT_EQ(count_down(false), (std::vector<int32_t>{500, 500, 234}));
    EXPECT_EQ(money(), 0);
    // Twenty frames later the flow hears the end of the purchase.
    frames(19);
    EXPECT_EQ(flow_word(1), 2);
    frame();
    EXPECT_EQ(flow_word(1), 4);
    // It waits for the list to close, then slides out and goes.
    frames(3);
    EXPECT_EQ(rdram.s16(panel + 0x18), 32);
    set_menu_phase(3);
    // Three steps reach 128 and the fourth 160, the first at or past 148.
    EXPECT_EQ(frames_until_gone(panel), 5); // a frame to see phase 3, then 32 + 32 k >= 148
}

// A price with the box's shift to the right, its width and the text expected for it.
struct BoxRow {
    uint32_t price;
    int32_t offset, width;
    std::string text;
};
class PriceBoxTest : public PricePanelTest, public testing::WithParamInterface<BoxRow> {};

TEST_P(PriceBoxTest, TheBoxAndFormatFollowThePricesSize) {
    const BoxRow& r = GetParam();
    // Far more money than any of the prices, so the short-of-money style plays no part here.
    open_panel(r.price, 1000000);
    const std::vector<Draw> b = drawn("backdrop");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].x, 32 + r.offset);
    EXPECT_EQ(b[0].y, -8);
    EXPECT_EQ(b[0].what, (uint32_t)r.width);
    EXPECT_EQ(b[0].palette, 0x2000);
    const std::vector<Draw> t = drawn("ascii");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].text, r.text);
    EXPECT_EQ(t[0].x, 32 + r.offset + 4);
    EXPECT_EQ(t[0].y, -4);
}
// The cases sit on both sides of each change of size, at 99999 to 100000 and 9999 to 10000. The
// leading letter shows which format was used; 500 shows that shorter prices keep the four-digit
// box.
INSTANTIATE_TEST_SUITE_P(Sizes, PriceBoxTest,
                         testing::Values(BoxRow{100000, 0, 0x4000, "A100000"}, BoxRow{99999, 4, 0x3800, "B99999"},
                                         BoxRow{10000, 4, 0x3800, "B10000"}, BoxRow{9999, 8, 0x3000, "C9999"},
                                         BoxRow{500, 8, 0x3000, "C500"}));

// The first field is a label, printed when the case fails.
struct StyleRow {
    const char* what;
    uint32_t price;
    int32_t money;
    bool counting;
    int32_t style;
};
class PriceStyleTest : public PricePanelTest, public testing::WithParamInterface<StyleRow> {};

TEST_P(PriceStyleTest, StyleOneWhileTheMoneyIsShortAndNotCounting) {
    const StyleRow& r = GetParam();
    open_panel(r.price, r.money);
    // This one frame takes the confirmation but no money yet, so the amount is still the one in
    // the case and the counting state alone makes the difference.
    if (r.counting) {
        set_flow_word(1, 2);
        frame();
    }
    const std::vector<Draw> t = drawn("ascii");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].palette, r.style) << r.what;
}
// Having exactly the price is enough. The -1 case behaves as in an unsigned comparison, where -1
// is the largest value and so not below 5000.
INSTANTIATE_TEST_SUITE_P(Styles, PriceStyleTest,
                         testing::Values(StyleRow{"short", 5000, 4999, false, 1},
                                         StyleRow{"equal", 5000, 5000, false, 0},
                                         StyleRow{"negative money counts as plenty", 5000, -1, false, 0},
                                         StyleRow{"short while counting", 5000, 100, true, 0}));

TEST_F(PricePanelTest, ABoughtCourseShowsSpriteSixAndTheGridsZoomOutRemovesThePanel) {
    rdram.w32(shop::price_table + 4, 7000);
    // Any status other than -1 stands for a bought course here; the purchase test ends with 9
    // where this one plants 4.
    set_status(1, 4);
    set_course(1);
    const GameAddr panel = start(sv::initCourseUnlockPricePanel, 98);
    frame();
    EXPECT_TRUE(drawn("ascii").empty());
    const Draw* s = find_sprite(drawn("sprite"), 39, 6);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->x, 32);
    EXPECT_EQ(s->alpha, 38);
    // Once faded in it follows the cursor onto an unbought course.
    set_course(2);
    frames(7);
    // The panel stores the price of the course it shows, so this checks that it took up the new
    // course and did not keep the 7000 planted for course 1.
    EXPECT_EQ(rdram.r32(panel + 0x20), planted_price(2));
    // 9 is the counter-check: a changed phase does not remove the panel by itself, while 5 does.
    rdram.w16(shop::choice_phase[0].address(), 9);
    frame();
    EXPECT_TRUE(alive(panel));
    rdram.w16(shop::choice_phase[0].address(), 5);
    frame();
    EXPECT_FALSE(alive(panel));
}

TEST_F(ShopPanelsTest, ThePromptBrightensTheChosenAnswerPulsesItsCursorAndGoesOnTheFlowsAnswer) {
    const GameAddr prompt = start(sv::initCourseUnlockPurchasePrompt, 100);
    // Choice 1 is the second answer: sprite 24 gets full brightness, sprite 23 is dimmed to 96,
    // and the cursor stands beside the bright one.
    set_flow_word(1, 1);
    frame();
    const std::vector<Draw> d = of_slot(drawn("sprite"), 36);
    const Draw* yes = find_sprite(d, 36, 23);
    const Draw* no = find_sprite(d, 36, 24);
    const Draw* cur = find_sprite(d, 36, 18);
    ASSERT_TRUE(yes && no && cur);
    EXPECT_EQ(yes->alpha, 96);
    EXPECT_EQ(no->alpha, 256);
    EXPECT_EQ(cur->x, -118 + 80);
    EXPECT_EQ(cur->y, -64 + 36);
    const int32_t a = cur->alpha;
    frame();
    EXPECT_EQ(find_sprite(drawn("sprite"), 36, 18)->alpha, a - 9);
    const std::vector<Draw> g = drawn("glyphs");
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].what, shop::prompt_question);
    EXPECT_EQ(g[0].x, -118 + 48);
    // The flow takes an answer: rest count 1.
    clear_rest = false;
    rdram.w32(shop::rest_count.address(), 1);
    frame();
    EXPECT_FALSE(alive(prompt));
    EXPECT_EQ(rdram.r32(shop::rest_count.address()), 0u);
}

// ---- The details list ----

class DetailsTest : public ShopPanelsTest {
protected:
    // The page and cursor bytes are written before the list starts, so it opens on them.
    GameAddr open_details(uint8_t page, uint8_t cursor) {
        rdram.w8(shop::details_page.address(), page);
        rdram.w8(shop::details_cursor.address(), cursor);
        const GameAddr list = start(sv::initCourseDetailsMenu, 99);
        return list;
    }
    // As the tests below use it: 0 while the rows open, 2 when the list takes input, 3 during a
    // page turn, 5 during the closing slide and 7 once the list has gone.
    uint8_t list_state() const { return rdram.r8(shop::details_state.address()); }
    // The ten row positions are consecutive 16-bit values from 0x18 in the widget: rows 0 to 6 are
    // the page's tiles, 7 to 9 the fixed rows.
    std::vector<int32_t> row_xs(GameAddr list) const {
        std::vector<int32_t> x;
        for (uint32_t i = 0; i < 10; i++) x.push_back(rdram.s16(list + 0x18 + 2 * i));
        return x;
    }
    const Draw* cursor_draw() const { return find_sprite(drawn("sprite"), 37, 18); }
};

TEST_F(DetailsTest, RowsOpenEverySecondFrameTheCursorStaysHiddenUntilTheyRest) {
    const GameAddr list = open_details(0, 3);
    int opened = 0;
    while (list_state() == 0 && opened < 40) {
        frame();
        opened++;
        // The check is skipped in the frame that leaves state 0, as the loop ends there.
        if (list_state() == 0) {
            EXPECT_EQ(cursor_draw(), nullptr);
        }
    }
    // Row 9 starts on frame 19 and travels 8 frames: frame 27 is the first
    // without a move.
    EXPECT_EQ(opened, 27);
    EXPECT_EQ(row_xs(list), std::vector<int32_t>(10, -124));
    EXPECT_EQ(tasks_in(sv::updateCourseDetailsPreviewTile).size(), 1u);
    std::vector<int32_t> alphas;
    for (int f = 0; f < 8; f++) {
        frame();
        ASSERT_NE(cursor_draw(), nullptr);
        alphas.push_back(cursor_draw()->alpha);
    }
    // Interactive from the frame it reaches 256, and pulsing in that frame.
    EXPECT_EQ(alphas, (std::vector<int32_t>{38, 76, 114, 152, 190, 228, 247, 238}));
    EXPECT_EQ(cursor_draw()->y, -92 + 19 * 3);
    rdram.w8(shop::page_turn_left.address(), 1);
    frame();
    EXPECT_EQ(cursor_draw(), nullptr);
    // The tiles: sprite 40 + i with its number, rows 7..9 their own sprites.
    const std::vector<Draw> n = drawn("number");
    ASSERT_EQ(n.size(), 7u);
    // 0xFFFE fills the tens place of a number below ten and 0xFFFF ends the string.
    EXPECT_EQ(n[0].codes, (std::vector<uint16_t>{0xFFFE, 1, 0xFFFF}));
    EXPECT_EQ(n[0].x, -124 - 18);
    EXPECT_EQ(n[0].narrow, 1);
    EXPECT_EQ(n[0].alpha, 256);
    ASSERT_NE(find_sprite(drawn("sprite"), 39, 46), nullptr);
    ASSERT_NE(find_sprite(drawn("sprite"), 39, 9), nullptr);
    EXPECT_EQ(find_sprite(drawn("sprite"), 39, 9)->y, -92 + 19 * 9);
}

TEST_F(DetailsTest, APageTurnSwapsTheSevenTilesAndTheirNumbersWhileRowsSevenToNineStay) {
    const GameAddr list = open_details(0, 2);
    frames(40);
    ASSERT_EQ(list_state(), 2);
    // Writing state 3 is how the flow asks for a page turn; the list goes back to 2 by itself when
    // the new tiles have arrived.
    rdram.w8(shop::details_state.address(), 3);
    std::vector<int32_t> x0;
    for (int f = 0; f < 12 && !(f > 0 && list_state() == 2); f++) {
        frame();
        x0.push_back(row_xs(list)[0]);
        EXPECT_EQ(row_xs(list)[7], -124);
        EXPECT_EQ(row_xs(list)[9], -124);
    }
    // Out and back take five frames each. The last step out is cut from -284 to -280, where the
    // turn reverses, and the last step in is cut from -120 to -124.
    EXPECT_EQ(x0, (std::vector<int32_t>{-156, -188, -220, -252, -280, -248, -216, -184, -152, -124}));
    EXPECT_EQ(rdram.r8(shop::details_page.address()), 1);
    const std::vector<Draw> n = drawn("number");
    ASSERT_EQ(n.size(), 7u);
    // A tile's number is 7 * page + i + 1, so page 1 runs from 8 to 14; the 14 below fills both
    // digit places.
    EXPECT_EQ(n[0].codes, (std::vector<uint16_t>{0xFFFE, 8, 0xFFFF}));
    EXPECT_EQ(n[6].codes, (std::vector<uint16_t>{1, 4, 0xFFFF}));
    ASSERT_NE(find_sprite(drawn("sprite"), 39, 47), nullptr);
    EXPECT_EQ(find_sprite(drawn("sprite"), 39, 40), nullptr);
}

// The page and cursor, and the tile whose picture the preview should show for them.
struct PictureRow {
    uint8_t page, cursor;
    uint32_t tile;
};
class PreviewPictureTest : public DetailsTest, public testing::WithParamInterface<PictureRow> {};

TEST_P(PreviewPictureTest, ThePreviewShowsTheCursorsTileOrTileSixForTheRows) {
    const PictureRow& r = GetParam();
    open_details(r.page, r.cursor);
    // Long enough for the 27 frames of opening, the cursor's fade and the preview's own arrival.
    frames(40);
    const std::vector<Draw> s = drawn("subrect");
    ASSERT_EQ(s.size(), 2u);
    const uint32_t p = planted_transition(r.page, r.tile);
    EXPECT_EQ(s[0].what, p);
    EXPECT_EQ(s[0].slot, 13);
    EXPECT_EQ(s[0].x, 4);
    EXPECT_EQ(s[0].y, 68);
    EXPECT_EQ(s[0].clip, (std::array<int32_t, 4>{0, 0, 64, 28}));
    // The picture is drawn as two 64 by 28 pieces side by side. The second is taken from 28 rows
    // further down in the source and placed 64 to the right of the first.
    EXPECT_EQ(s[1].x, 68);
    EXPECT_EQ(s[1].clip, (std::array<int32_t, 4>{0, 28, 64, 28}));
    const Draw* frame_right = find_sprite(drawn("sprite"), 37, 11);
    ASSERT_NE(frame_right, nullptr);
    EXPECT_EQ(frame_right->x, 64);
}
// Cursors 7 and 9 both give tile 6, but from their own page, so the fixed rows still follow a page
// turn.
INSTANTIATE_TEST_SUITE_P(Tiles, PreviewPictureTest,
                         testing::Values(PictureRow{0, 2, 2}, PictureRow{1, 0, 0}, PictureRow{0, 7, 6},
                                         PictureRow{1, 9, 6}));

TEST_F(DetailsTest, LeavingDuringAPageTurnGoesStraightToTheClosingSlide) {
    const GameAddr list = open_details(0, 0);
    frames(40);
    const GameAddr tile = task_in(sv::updateCourseDetailsPreviewTile);
    ASSERT_NE(tile, 0u);
    rdram.w8(shop::details_state.address(), 3);
    frames(2);
    // This is the flow's signal to leave. It arrives when row 0 is at -188 and the fixed rows are
    // still at -124.
    set_flow_word(2, 3);
    frame();
    EXPECT_EQ(list_state(), 5);
    const std::vector<int32_t> x = row_xs(list);
    EXPECT_EQ(x[0], -188 - 32);
    // All rows start out in the same frame from wherever they are, with no staggering and no
    // return to the resting place first.
    EXPECT_EQ(x[8], -124 - 32);
    // The cursor leaves with row 0, at full brightness.
    ASSERT_NE(cursor_draw(), nullptr);
    EXPECT_EQ(cursor_draw()->x, -220);
    EXPECT_EQ(cursor_draw()->alpha, 256);
    // Row 0 passes the limit at -284. Row 8 has reached just -220 by then, so the list does not
    // wait for the rows that started further in.
    EXPECT_EQ(frames_until_gone(list), 2); // -220 - 32 k below -279
    EXPECT_EQ(list_state(), 7);
    // The tile slid out from the leave's frame on (five frames of 32), was
    // still drawn once at its end and went in the seventh frame.
    EXPECT_EQ(1 + 2 + frames_until_gone(tile), 7);
}

// ---- The close sparkles ----

TEST_F(ShopPanelsTest, SparklePhasesComeFromTheRandomTableAndRunAlongTheClosingEdges) {
    // Multiplying by an odd number gives 256 different bytes, so phases read from the wrong place
    // in the table would not match.
    for (uint32_t k = 0; k < 256; k++) rdram.w8(drimzel::rng::table + k, (uint8_t)(k * 37 + 11));
    rdram.w16(drimzel::rng::main_counter.address(), 0);
    rdram.w16(drimzel::game_tasks::game_frame_counter.address(), 1);
    rdram.w16(shop::preview_height.address(), 21);
    const GameAddr sp = start(sv::initCoursePreviewCloseSparkles, 100);
    std::vector<int32_t> phases;
    for (uint32_t k = 0; k < 12; k++) phases.push_back(rdram.s16(sp + 0x1E + 2 * k));
    std::vector<int32_t> expected;
    // The counter moves on before each read, so with it at 0 the first byte used is entry 1: 37 +
    // 11 = 48, phase 0. The byte cast matters from k = 6 on, where 270 wraps to 14 and gives phase
    // 2.
    for (uint32_t k = 0; k < 12; k++) expected.push_back((int32_t)((uint8_t)((k + 1) * 37 + 11) % 6));
    EXPECT_EQ(phases, expected);
    // The spread is half the preview's height, rounded down: 21 gives 10, and the 17 written below
    // gives 8.
    EXPECT_EQ(rdram.s16(sp + 0x1C), 10);

    rdram.w16(shop::preview_height.address(), 17);
    frame();
    const std::vector<Draw> d = of_slot(drawn("sprite"), 28);
    ASSERT_EQ(d.size(), 12u);
    // Spread 8: the lower group at x 6 + 3 k, y 8 - k - 8; the upper at 71 + 3 k, -(8 - k) - 8.
    EXPECT_EQ(d[2].x, 6 + 6);
    EXPECT_EQ(d[2].y, 8 - 2 - 8);
    // The phase moves on by one before drawing and wraps after six. Here phase 2 becomes 3, which
    // is sprite 60.
    EXPECT_EQ(d[2].what, 57u + (uint32_t)((expected[2] + 1) % 6));
    EXPECT_EQ(d[8].x, 71 + 6);
    EXPECT_EQ(d[8].y, -(8 - 2) - 8);
    // A height of 1 leaves a spread of 0, and the sparkles end with it.
    rdram.w16(shop::preview_height.address(), 1);
    frame();
    EXPECT_FALSE(alive(sp));
}

} // namespace
} // namespace shop_test
