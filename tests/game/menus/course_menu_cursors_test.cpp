// The course menu's cursors and badges: the list cursor's fade and blink,
// its layout, the state the flow hands it, the stats badge's number and
// rating, the title cursor and badge leaving, and the player stats panel in
// its one- and several-player forms with its phase hand-shake.
#include "course_menu_fixture.hpp"
#include "game/racers/race_player.hpp"

namespace coursemenu_test {
namespace {

using drimzel::racers::racer_address;
namespace pak = drimzel::controller_pak;

// Keeps the draw order, which the badge test relies on when it indexes the sprites of the screen
// slot.
std::vector<Draw> from_slot(const std::vector<Draw>& draws, int32_t slot) {
    std::vector<Draw> out;
    for (const Draw& d : draws)
        if (d.slot == slot) out.push_back(d);
    return out;
}

// ---- The list cursor ----

class ListCursorTest : public CourseMenuTest {
protected:
    // Writes the row, progress and path before the task exists, so the init already sees them. The
    // one frame run here is the init's, so the caller's next frame is the first fade step.
    GameAddr start(int16_t row, uint8_t progress = 0, uint8_t race_type_path = 0) {
        set_row(row);
        rdram.w8(cm::pass_level, progress);
        rdram.w8(cm::race_type_path, race_type_path);
        const GameAddr c = create(cmv::initCharacterSelectCourseListCursor, 100);
        frame(); // the init
        return c;
    }
    // The cursor's sprite of the last frame, if drawn.
    std::optional<Draw> bar() const {
        // frame() empties draws before it runs the widgets, so an older sprite cannot be found
        // here. Sprite 18 must come from the screen slot's table, as the same index in another
        // table is another image.
        for (const Draw& d : draws)
            if (d.slot == cm::screen_slot && d.what == 18) return d;
        return std::nullopt;
    }
};

TEST_F(ListCursorTest, FadesInThenBlinksFrom256To112AndBackOver32Frames) {
    start(2);
    // The fade adds 38 a frame: six steps give 228, and the seventh would give 266 but is held at
    // 256.
    std::vector<int32_t> expected = {38, 76, 114, 152, 190, 228, 256};
    // Sixteen steps of 9 take 144 off 256, which gives the low point of 112; the next line climbs
    // back the same way, so one blink lasts 32 frames.
    for (int k = 1; k <= 16; k++) expected.push_back(256 - 9 * k);
    for (int k = 1; k <= 16; k++) expected.push_back(112 + 9 * k);
    expected.push_back(247); // and again
    for (size_t f = 0; f < expected.size(); f++) {
        frame();
        const auto d = bar();
        ASSERT_TRUE(d) << "frame " << f + 1;
        EXPECT_EQ(d->alpha, expected[f]) << "frame " << f + 1;
        EXPECT_EQ(d->x, -124);
        // Row 2 of the progress 0 list: the top row lies at -80 and rows are 24 apart.
        EXPECT_EQ(d->y, -80 + 2 * 24);
        // The state goes from 0 to 1 in the very frame whose alpha reaches 256 (f = 6), not one
        // frame later.
        EXPECT_EQ(rdram.r8(cm::list_state.address()), f < 6 ? 0 : 1) << "frame " << f + 1;
    }
}

struct LayoutRow {
    uint8_t progress, race_type_path;
    int16_t row;
    int32_t y;
};
class ListCursorLayoutTest : public ListCursorTest, public testing::WithParamInterface<LayoutRow> {};

TEST_P(ListCursorLayoutTest, RowsFollowTheListsLayout) {
    const LayoutRow& r = GetParam();
    // start() runs the init alone, so one more frame is needed before there is a sprite. Its
    // position is already final while it fades in.
    start(r.row, r.progress, r.race_type_path);
    frame();
    ASSERT_TRUE(bar());
    EXPECT_EQ(bar()->y, r.y);
}
// Each y is written as the top of the list plus row times spacing. On path 0 progress 0 gives -80
// and 24, progress 1 gives -84 and 22, progress 2 gives -96 and 22, progress 3 gives -96 and 19;
// progress 5 shares the layout of 3. On path 1 the layout is -88 and 24 whatever the progress: row
// 1 at progress 3 gives -88 + 24 = -64.
INSTANTIATE_TEST_SUITE_P(Layouts, ListCursorLayoutTest,
                         testing::Values(LayoutRow{0, 0, 2, -80 + 48}, LayoutRow{1, 0, 3, -84 + 66},
                                         LayoutRow{2, 0, 1, -96 + 22}, LayoutRow{3, 0, 4, -96 + 76},
                                         LayoutRow{5, 0, 1, -96 + 19}, LayoutRow{0, 1, 2, -88 + 48},
                                         LayoutRow{3, 1, 1, -88 + 24}),
                         [](const testing::TestParamInfo<LayoutRow>& i) { return "row" + std::to_string(i.index); });

TEST_F(ListCursorTest, AStateTheFlowWritesOverridesTheCursorsOwnThatFrame) {
    start(1);
    frames(2);
    // The second fade step, 2 × 38, so the cursor is still in state 0 when the flow's values are
    // written over it.
    ASSERT_EQ(bar()->alpha, 76); // fading in
    // The flow puts it into blinking with a full alpha and counter 0: the
    // cursor takes them and blinks in the same frame.
    rdram.w8(cm::list_state.address(), 1);
    // With alpha 256 and counter 0 the next frame is the first step down, 256 - 9 = 247. Carrying
    // on with the fade would have given 114.
    rdram.w16(cm::cursor_alpha.address(), 256);
    rdram.w8(cm::cursor_blink.address(), 0);
    frame();
    EXPECT_EQ(bar()->alpha, 247);
    EXPECT_EQ(rdram.r8(cm::list_state.address()), 1);
    // A course taken: held at the flow's alpha.
    rdram.w8(cm::list_state.address(), 2);
    // Only the state byte was changed and the last frame drew 247, so a cursor that merely froze
    // where it stood would fail here. Three frames show that the blink does not go on.
    for (int f = 0; f < 3; f++) {
        frame();
        EXPECT_EQ(bar()->alpha, 256);
    }
    // Hidden from menuPhase 1 on.
    set_menu_phase(phase::chosen);
    // The cursor reacts in the same frame as the phase change: nothing is drawn, and it writes
    // state 3 itself.
    frame();
    EXPECT_FALSE(bar());
    EXPECT_EQ(rdram.r8(cm::list_state.address()), 3);
    // Back to the list.
    set_menu_phase(phase::list);
    // Restoring the phase comes together with writing state 1, the flow's part in bringing the
    // cursor back. It then starts at the first blink step, 247, without a new fade.
    rdram.w8(cm::list_state.address(), 1);
    frame();
    EXPECT_EQ(bar()->alpha, 247);
}

TEST_F(ListCursorTest, IsRemovedWhenTheScreenIsLeft) {
    const GameAddr c = start(0);
    frames(3);
    set_menu_phase(phase::leaving);
    // A single frame removes the list cursor. It has no slide-out, unlike the badge and the title
    // cursor.
    frame();
    EXPECT_FALSE(alive(c));
    EXPECT_FALSE(bar());
}

// ---- The stats badge and the title cursor ----

struct RatingRow {
    // Counted in half icons: two make a full icon, and an odd one left over is drawn as a half.
    uint8_t rating;
    std::vector<int32_t> full_x; // full icons, sprite 37 of slot 36
    // Empty when the rating is even; otherwise the place just after the last full icon.
    std::optional<int32_t> half_x;
};
class StatsBadgeTest : public CourseMenuTest, public testing::WithParamInterface<RatingRow> {};

TEST_P(StatsBadgeTest, DrawsTheRowsNumberAndRatingInHalfIcons) {
    const RatingRow& r = GetParam();
    // With six courses, rows 0 to 5 are courses and row 6 is the exit row, so row 3 has a badge to
    // show.
    rdram.w16(cm::course_count.address(), 6);
    set_row(3);
    // The ratings are bytes indexed by row, so this is the entry of row 3 set above.
    rdram.w8(cm::badge_ratings + 3, r.rating);
    create(cmv::initCharacterSelectCourseStatsBadge, 98);
    frames(8); // init and the fade-in
    const std::vector<Draw> backdrop = drawn("backdrop");
    ASSERT_EQ(backdrop.size(), 1u);
    EXPECT_EQ(backdrop[0].x, 72);
    EXPECT_EQ(backdrop[0].y, 52);
    EXPECT_EQ(backdrop[0].what, 0x3800u);
    EXPECT_EQ(backdrop[0].palette, 0x5800);
    const std::vector<Draw> number = drawn("ascii");
    ASSERT_EQ(number.size(), 1u);
    EXPECT_EQ(number[0].text, "103"); // the row's entry, not the course's
    EXPECT_EQ(number[0].x, 80);
    EXPECT_EQ(number[0].y, 64);
    // The order is checked too: sprites 35, 36 and 37 of the screen slot. Sprite 37 of the icons
    // slot is a different image, which is why the slots are looked at apart.
    const std::vector<Draw> own = from_slot(draws, cm::screen_slot);
    ASSERT_EQ(own.size(), 3u);
    EXPECT_EQ(own[0].what, 35u);
    EXPECT_EQ(own[1].what, 36u);
    EXPECT_EQ(own[2].what, 37u);
    std::vector<int32_t> full;
    std::optional<int32_t> half;
    // Any sprite of this slot other than 37 and 38 fails the test, so a stray icon cannot slip
    // through. The alpha of 256 also shows that the fade-in is over.
    for (const Draw& d : from_slot(draws, cm::icons_slot)) {
        EXPECT_EQ(d.y, 80);
        EXPECT_EQ(d.alpha, 256);
        if (d.what == 37) full.push_back(d.x);
        else if (d.what == 38) half = d.x;
        else ADD_FAILURE() << d;
    }
    EXPECT_EQ(full, r.full_x);
    EXPECT_EQ(half, r.half_x);
}
// Icons start at x 76 and are 12 apart. Rating 5 is two full icons at 76 and 88 and a half at 100;
// rating 6 fills that third place.
INSTANTIATE_TEST_SUITE_P(Ratings, StatsBadgeTest,
                         testing::Values(RatingRow{0, {}, std::nullopt}, RatingRow{1, {}, 76}, RatingRow{2, {76}, {}},
                                         RatingRow{5, {76, 88}, 100}, RatingRow{6, {76, 88, 100}, {}}),
                         [](const testing::TestParamInfo<RatingRow>& i) {
                             return "rating" + std::to_string(i.param.rating);
                         });

TEST_F(CourseMenuTest, OnTheExitRowOnlyTheBadgeIsBlankAndLeavingSlidesBothOut) {
    rdram.w16(cm::course_count.address(), 6);
    // Row 6 equals the course count, which makes it the exit row; the badge task stays alive there
    // but draws nothing.
    set_row(6);
    const GameAddr badge = create(cmv::initCharacterSelectCourseStatsBadge, 98);
    const GameAddr title = create(cmv::initCharacterSelectCourseTitleCursor, 98);
    create(cmv::initCharacterSelectCourseListCursor, 100);
    frames(8);
    EXPECT_TRUE(drawn("backdrop").empty());
    EXPECT_TRUE(drawn("ascii").empty());
    std::vector<uint32_t> sprites;
    // Takes in every logged draw, whatever its drawer, so the exact comparison also proves that
    // the badge added none of its own.
    for (const Draw& d : draws) sprites.push_back(d.what);
    EXPECT_EQ(sprites, (std::vector<uint32_t>{1, 18})); // the title cursor under the list cursor
    EXPECT_EQ(drawn("sprite")[0].x, -8);
    EXPECT_EQ(drawn("sprite")[0].y, -92);

    set_menu_phase(phase::leaving);
    // This frame takes the new phase without moving anything, so the loop's f counts the 32-pixel
    // steps.
    frame();
    for (int f = 1; f <= 5; f++) {
        frame();
        EXPECT_EQ(alive(badge), f < 3) << "frame " << f; // 72 + 3 × 32 reaches 148
        // The title cursor starts further left than the badge: four steps bring it to -8 + 128 =
        // 120, the fifth to 152, past 148, where it is removed.
        EXPECT_EQ(alive(title), f < 5) << "frame " << f;
        if (alive(title)) {
            // The list cursor has gone by now and the badge is blank on this row, so the last
            // sprite is the title cursor's.
            EXPECT_EQ(drawn("sprite").back().x, -8 + 32 * f);
        }
    }
}

// ---- The player stats panel ----

class StatsPanelTest : public CourseMenuTest {
protected:
    // The player count must be written before the panel is created, since it decides which form is
    // shown. The frame is the init's; the slide starts with the caller's next one.
    GameAddr open(uint8_t players) {
        rdram.w8(drimzel::race::player_count, players);
        const GameAddr p = create(cmv::initCharacterSelectCoursePlayerStatsPanel, 97);
        frame();
        return p;
    }
};

struct HandOffRow {
    // The phase the test writes, and the one found once the panel has removed itself.
    uint8_t phase_set, phase_after;
};
class StatsPanelHandOffTest : public StatsPanelTest, public testing::WithParamInterface<HandOffRow> {};

TEST_P(StatsPanelHandOffTest, HandsThreeOnAsFourOnlyWhenRemovedUnderThree) {
    const GameAddr p = open(1);
    // The panel slides in by 32 a frame. From -136 a full step would reach -104, so the last one
    // is cut short at the resting place, -120.
    for (int16_t x : {-232, -200, -168, -136, -120}) {
        frame();
        EXPECT_EQ(field16(p, 0x18), x);
    }
    frames(3);
    EXPECT_EQ(field16(p, 0x18), -120);
    set_menu_phase(GetParam().phase_set);
    frame(); // takes the phase, still drawn
    EXPECT_FALSE(drawn("sprite").empty());
    // Out again by 32 a frame from -120. The phase must stay untouched during the slide, as the
    // panel passes it on only in the frame that removes it.
    for (int16_t x : {-152, -184, -216, -248}) {
        frame();
        EXPECT_EQ(field16(p, 0x18), x);
        EXPECT_EQ(menu_phase(), GetParam().phase_set);
    }
    frame();
    EXPECT_FALSE(alive(p));
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(menu_phase(), GetParam().phase_after);
}
// Closing becomes panel_gone when the panel goes, while leaving stays as it is, so the panel does
// not disturb a screen that is being left.
INSTANTIATE_TEST_SUITE_P(Phases, StatsPanelHandOffTest,
                         testing::Values(HandOffRow{phase::closing, phase::panel_gone},
                                         HandOffRow{phase::leaving, phase::leaving}),
                         [](const testing::TestParamInfo<HandOffRow>& i) {
                             return "phase" + std::to_string(i.param.phase_set);
                         });

TEST_F(StatsPanelTest, OnePlayerSeesTheBestScoreOfTheCourseAndTheRowsFigures) {
    rdram.w8(cm::pass_level, 1);
    // Lists are 22 bytes apart, so this is the one for progress 1. Row 2 holds course 4 on
    // purpose: a panel that mixed up row and course would print 999 instead of 12345.
    plant_list(cm::unlocked_lists + 22, {0, 1, 4, 2, 3, 5, 6, -1});
    rdram.w32(pak::save_data(0) + 0x08 + 4 * 4, 12345); // course 4's best total
    rdram.w32(pak::save_data(0) + 0x08 + 4 * 2, 999);   // row 2's slot: not shown
    set_row(2);
    open(1);
    // Five frames are the whole slide-in, so the positions below are measured from the resting x
    // of -120.
    frames(5);
    std::vector<Draw> texts = drawn("ascii");
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].text, "12345");
    EXPECT_EQ(texts[0].x, -120 + 20);
    EXPECT_EQ(texts[0].y, -80 + 42);
    for (int i = 0; i < 3; i++) {
        // The figures go by row, not by course: the fixture plants 10 × row + i, so row 2 gives
        // 20, 21 and 22.
        EXPECT_EQ(texts[1 + i].text, std::to_string(20 + i));
        EXPECT_EQ(texts[1 + i].x, -120 + 40);
        EXPECT_EQ(texts[1 + i].y, -80 + 9 + 8 * i);
        EXPECT_EQ(texts[1 + i].alpha, 256);
        EXPECT_EQ(texts[1 + i].palette, 0);
    }
    const std::vector<Draw> s = drawn("sprite");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].what, 33u);
    EXPECT_EQ(s[1].what, 34u);
    EXPECT_EQ(s[1].x, -120 + 48);

    // A list entry past the record's 11 courses prints no best score.
    plant_list(cm::unlocked_lists + 22 + 4, {11});
    // The new entry lies 4 bytes into the list, which is entry 2, the row under the cursor. One
    // frame is enough because the running panel looks the course up again.
    frame();
    texts = drawn("ascii");
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].text, "20");
}

TEST_F(StatsPanelTest, SeveralPlayersSeeAllFourRacersLinesWhateverTheirNumber) {
    // Four different values for two players, so that lines for racers 2 and 3 are expected
    // although they do not play.
    const uint16_t wins[4] = {3, 0, 7, 0xFFFF};
    for (uint32_t i = 0; i < 4; i++) rdram.w16(racer_address(i) + 0x18, wins[i]);
    open(2);
    frames(5);
    const std::vector<Draw> s = drawn("sprite");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].what, 38u);
    // This form rests at -128, not at the -120 of the one-player form.
    EXPECT_EQ(s[0].x, -128);
    EXPECT_EQ(s[1].what, 39u);
    EXPECT_EQ(s[1].y, -80 + 16);
    const std::vector<Draw> texts = drawn("ascii");
    ASSERT_EQ(texts.size(), 4u);
    const char* expected[4] = {"3", "0", "7", "-1"}; // a signed halfword
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(texts[i].text, expected[i]);
        EXPECT_EQ(texts[i].x, -128 + 64);
        EXPECT_EQ(texts[i].y, -80 + 16 + 8 * i);
    }
}

} // namespace
} // namespace coursemenu_test
