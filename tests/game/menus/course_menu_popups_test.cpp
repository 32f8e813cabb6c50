// The submenu of a chosen course: the records popup's traces over synthetic
// save-record tables (the table by game mode and race type, holder icons,
// u8 and u16 values, several players), the time drawer's layout through the
// real sprintf_recomp, the confirm cursor opening, marking and closing, the
// name, exit and description popups, the two frames, and the order in
// which the screen is left.
#include "course_menu_fixture.hpp"

namespace coursemenu_test {
namespace {

namespace pak = drimzel::controller_pak;
// The tables used below are given as offsets from this address, so a test plants a value at save
// plus table plus five entries per course, the way the popup is expected to find it.
const GameAddr save = pak::save_data(0);

// "fn what @x,y /palette" for each draw, the sprite drawers with their slot.
std::vector<std::string> summary(const std::vector<Draw>& draws) {
    // Alpha is left out of the text, so tests that care about fading or dimming compare it on the
    // Draw itself. A sprite reads like "sprite31 119 @-138,-64".
    std::vector<std::string> out;
    for (const Draw& d : draws) {
        std::string s = d.fn;
        // A negative slot marks a draw that has none, such as the faked time drawer's, and its
        // name stays bare.
        if (d.slot >= 0) s += std::to_string(d.slot);
        s += " " + std::to_string(d.what) + " @" + std::to_string(d.x) + "," + std::to_string(d.y);
        if (d.fn == "digit" || d.fn == "ascii" || d.fn == "time") s += " /" + std::to_string(d.palette);
        out.push_back(s);
    }
    return out;
}
std::string sprite(int32_t slot, uint32_t what, int32_t x, int32_t y) {
    return "sprite" + std::to_string(slot) + " " + std::to_string(what) + " @" + std::to_string(x) + "," +
           std::to_string(y);
}
// Digit glyphs start at 43, which is the character code less 5: '0' is 48 and gives 43. The time
// drawer's test below counts from the character instead and lands on the same glyphs.
std::string digit(uint32_t d, int32_t x, int32_t y, int32_t palette) {
    return "digit31 " + std::to_string(d + 43) + " @" + std::to_string(x) + "," + std::to_string(y) + " /" +
           std::to_string(palette);
}

// ---- The records popup ----

class RecordsPopupTest : public CourseMenuTest {
protected:
    // The fake goes in after the base SetUp. The test of the real time drawer derives from
    // CourseMenuTest directly, so this fake is not installed there.
    void SetUp() override {
        CourseMenuTest::SetUp();
        // The time drawer is looked at on its own below; here its calls.
        testkit::fake(drawCharacterSelectCourseRecordTime, [this](uint8_t*, recomp_context* c) {
            // The arguments come in registers: r4 is the record's address, r5 and r6 are x and y,
            // r7 is the palette. The address is kept as "what", so a test can tell which table
            // entry was asked for without any time being planted there.
            draws.push_back({"time", (int32_t)c->r5, (int32_t)c->r6, (uint32_t)c->r4, 256, (int32_t)c->r7});
        });
        // Each unlocked list takes 22 bytes, and the offset of two lists matches the pass level of
        // 2 set below. The three lists differ at the rows used, so a course read from the wrong
        // list changes the expected addresses: row 1 is course 5 here but course 1 in the limited
        // list.
        plant_list(cm::unlocked_lists + 2 * 22, {3, 5, 8, 0, 1, 2, 4, 6, -1});
        plant_list(cm::limited_list, {0, 1, 9, -1});
        plant_list(cm::single_course_list, {3, -1});
        rdram.w8(cm::pass_level, 2);
    }
    // Slid in: the draws of the frame it arrives in, at (x, -64).
    void open(uint8_t mode, uint8_t type, int16_t row, int32_t x) {
        // Mode, type and row are written before the popup is created, so they are in place for its
        // first frame.
        rdram.w8(drimzel::race::game_mode, mode);
        rdram.w8(drimzel::race::race_type, type);
        set_row(row);
        popup = create(cmv::initCharacterSelectCourseRecordsPopup, 99);
        frames(5);
        // An ASSERT that fails here returns from open() alone; the calling test carries on and
        // compares its draws as well.
        ASSERT_EQ(field16(popup, 0x18), x);
    }
    // Row i's holder byte: character 5 - i on board i.
    static uint8_t holder(uint32_t i) { return (uint8_t)(8 * i + (5 - i)); }
    // The character's icon is 81 plus its number and the board's is 124 plus its number, so row 0
    // expects sprites 86 and 124.
    static std::vector<std::string> icons(uint32_t i, int32_t x1, int32_t x2, int32_t y) {
        return {sprite(31, 81 + (5 - i), x1, y), sprite(31, 124 + i, x2, y)};
    }
    GameAddr popup = 0;
};

// One case for the time tables. The course is what the planted lists hold at the row, written out
// so that the test does not repeat the popup's own lookup.
struct TimeTableRow {
    const char* what;
    uint8_t mode, type;
    int16_t row;
    uint32_t course;
    uint32_t times, holders; // the tables' offsets in the record
    int32_t x;
};
class RecordsTimeTest : public RecordsPopupTest, public testing::WithParamInterface<TimeTableRow> {};

TEST_P(RecordsTimeTest, ShowsTheTimeTableOfTheModeWithItsHolders) {
    const TimeTableRow& r = GetParam();
    // Holders take one byte each, five to a course, while times take four bytes each and so 20 to
    // a course. For course 5 the holders begin 25 bytes into their table and the times 100 bytes
    // into theirs.
    for (uint32_t i = 0; i < 5; i++) rdram.w8(save + r.holders + 5 * r.course + i, holder(i));
    open(r.mode, r.type, r.row, r.x);
    std::vector<std::string> expected;
    for (uint32_t i = 0; i < 5; i++) {
        // The five ranks stand 20 apart, from -64 down to 16. The first three use palette 12 and
        // the last two palette 13.
        const int32_t y = -64 + 20 * (int32_t)i, palette = i < 3 ? 12 : 13;
        expected.push_back(sprite(31, 119 + i, r.x, y));
        // The comparison is on the address handed to the drawer. In the first case, rank 1 of
        // course 5 is save + 0x4E + 100 + 4, which is save + 0xB6.
        expected.push_back("time " + std::to_string(save + r.times + 20 * r.course + 4 * i) + " @" +
                           std::to_string(r.x + 20) + "," + std::to_string(y) + " /" + std::to_string(palette));
        for (const std::string& s : icons(i, r.x + 84, r.x + 101, y)) expected.push_back(s);
    }
    EXPECT_EQ(summary(draws), expected);
}
// The x of -138 goes with the mode and type pairs whose time layout is the tighter one in the
// drawer's cases below (g of 6), and -136 with the pair that has g of 8.
INSTANTIATE_TEST_SUITE_P(Tables, RecordsTimeTest,
                         testing::Values(TimeTableRow{"time trial: the unlocked list", 2, 1, 1, 5, 0x4E, 0x77FB, -138},
                                         TimeTableRow{"target time in the challenge", 1, 0, 2, 9, 0x156, 0x78A0, -138},
                                         TimeTableRow{"target time in another mode", 0, 0, 1, 1, 0x156, 0x78A0, -136}),
                         [](const testing::TestParamInfo<TimeTableRow>& i) { return "row" + std::to_string(i.index); });

TEST_F(RecordsPopupTest, RingCountsShowOneDigitBelowTenAndTheLabelAfterIt) {
    // The values sit on both sides of the one-digit limit: 7 and 0 draw a single digit, while 10,
    // 42 and 99 draw two. The table is read at course 9, the limited list's row 2.
    const uint8_t values[5] = {7, 42, 0, 99, 10};
    for (uint32_t i = 0; i < 5; i++) {
        rdram.w8(save + 0x7832 + 5 * 9 + i, values[i]);
        rdram.w8(save + 0x7869 + 5 * 9 + i, holder(i));
    }
    open(1, 1, 2, -136);
    const int32_t x = -136;
    std::vector<std::string> expected;
    for (uint32_t i = 0; i < 5; i++) {
        const int32_t y = -64 + 20 * (int32_t)i, palette = i < 3 ? 12 : 13, colour = i < 3 ? 6 : 4;
        expected.push_back(sprite(31, 119 + i, x, y));
        // The units digit keeps its place at x + 32 whether or not there are tens, so 7 lines up
        // under the 2 of 42.
        if (values[i] >= 10) expected.push_back(digit(values[i] / 10, x + 24, y, palette));
        expected.push_back(digit(values[i] % 10, x + 32, y, palette));
        expected.push_back("ascii " + std::to_string(cm::rings_label) + " @" + std::to_string(x + 40) + "," +
                           std::to_string(y + 8) + " /" + std::to_string(colour));
        for (const std::string& s : icons(i, x + 72, x + 96, y)) expected.push_back(s);
    }
    EXPECT_EQ(summary(draws), expected);
}

class TrickPointsTest : public RecordsPopupTest, public testing::WithParamInterface<uint8_t> {};

// For race types 2 and 3 the popup has to read course 7 whatever the list says. The planted list
// holds course 3 at row 0, so the 4444 stored there would be drawn if the list's entry were used.
TEST_P(TrickPointsTest, PointsAreRightAlignedAndAlwaysTheSingleCoursesEntries) {
    // 65535 is the widest value and also proves the read is unsigned, since a signed one would
    // give -1. Its five digits fill x + 24 to x + 56, just left of the label at x + 64.
    const uint16_t values[5] = {0, 5, 123, 10, 65535};
    for (uint32_t i = 0; i < 5; i++) {
        rdram.w16(save + 0x7756 + 10 * 7 + 2 * i, values[i]);
        rdram.w8(save + 0x77C4 + 5 * 7 + i, holder(i));
        rdram.w16(save + 0x7756 + 10 * 3 + 2 * i, 4444); // the list's course: not shown
    }
    open(1, GetParam(), 0, -136);
    const int32_t x = -136;
    std::vector<std::string> expected;
    for (uint32_t i = 0; i < 5; i++) {
        const int32_t y = -64 + 20 * (int32_t)i, palette = i < 3 ? 12 : 13, colour = i < 3 ? 6 : 4;
        expected.push_back(sprite(31, 119 + i, x, y));
        uint32_t v = values[i];
        int32_t at = x + 56;
        // The digits are expected units first, moving left by 8, which is the order of the draws.
        // Testing at the end of the loop gives 0 its one digit: 123 draws 3, 2, 1 at x + 56, x +
        // 48 and x + 40.
        do {
            expected.push_back(digit(v % 10, at, y, palette));
            v /= 10;
            at -= 8;
        } while (v != 0);
        expected.push_back("ascii " + std::to_string(cm::points_label) + " @" + std::to_string(x + 64) + "," +
                           std::to_string(y + 8) + " /" + std::to_string(colour));
        for (const std::string& s : icons(i, x + 76, x + 96, y)) expected.push_back(s);
    }
    EXPECT_EQ(summary(draws), expected);
}
INSTANTIATE_TEST_SUITE_P(RaceTypes, TrickPointsTest, testing::Values(2, 3),
                         [](const testing::TestParamInfo<uint8_t>& i) { return "type" + std::to_string(i.param); });

// The holder tables lie 55 bytes apart, five bytes for each of eleven courses, so ids 0 to 10 fit.
// Id 11 would read the start of whatever follows and -1 the bytes before the table, hence the
// cases on both sides.
struct LabelsOnlyRow {
    const char* what;
    uint8_t players;
    int16_t entry; // the list's entry at the row
};
class RecordsLabelsOnlyTest : public RecordsPopupTest, public testing::WithParamInterface<LabelsOnlyRow> {};

// Three cases lead to the same picture: a valid course with two players, and an id too high or too
// low with one. The rank labels must be drawn, with no time, digit or holder icon beside them.
TEST_P(RecordsLabelsOnlyTest, ShowsTheRankLabelsAlone) {
    rdram.w8(drimzel::race::player_count, GetParam().players);
    plant_list(cm::limited_list, {GetParam().entry});
    open(1, 0, 0, -138);
    std::vector<std::string> expected;
    for (uint32_t i = 0; i < 5; i++) expected.push_back(sprite(31, 119 + i, -138, -64 + 20 * (int32_t)i));
    EXPECT_EQ(summary(draws), expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, RecordsLabelsOnlyTest,
                         testing::Values(LabelsOnlyRow{"several players", 2, 1},
                                         // A course id outside the record's tables.
                                         LabelsOnlyRow{"course 11", 1, 11}, LabelsOnlyRow{"course -1", 1, -1}),
                         [](const testing::TestParamInfo<LabelsOnlyRow>& i) {
                             return "row" + std::to_string(i.index);
                         });

// ---- The time drawer ----

struct TimeLayoutRow {
    uint8_t mode, type;
    int32_t g;
};
class RecordTimeTest : public CourseMenuTest, public testing::WithParamInterface<TimeLayoutRow> {
protected:
    // A record at an address 2 mod 4, as the save record's are.
    static constexpr GameAddr record = 0x800ECA42u;
    // The record is a byte of minutes, a byte of seconds and a 16-bit fraction whose high byte is
    // the hundredths: 0x2A55 shows 42 and the 0x55 is dropped. Earlier draws are cleared so that
    // the summary holds this call's alone.
    std::vector<std::string> time_of(uint8_t minutes, uint8_t seconds, uint16_t fraction) {
        rdram.w8(record, minutes);
        rdram.w8(record + 1, seconds);
        rdram.w16(record + 2, fraction);
        draws.clear();
        call(drawCharacterSelectCourseRecordTime, record, 10, 20, 5);
        return summary(draws);
    }
};

TEST_P(RecordTimeTest, PrintsEachFieldAndDrawsItsFirstTwoCharacters) {
    rdram.w8(drimzel::race::game_mode, GetParam().mode);
    rdram.w8(drimzel::race::race_type, GetParam().type);
    // g is added to every x after the first separator. With g at 6 the seconds start at 32, and
    // with 8 at 34; the minutes and that separator stay at 10, 18 and 26.
    const int32_t g = GetParam().g;
    auto ch = [](char c, int32_t x) {
        return "digit31 " + std::to_string(c - 5) + " @" + std::to_string(x) + ",20 /5";
    };
    // Separators are given by glyph number directly, without the step down by 5 that characters
    // take.
    auto sep = [](uint32_t s, int32_t x) {
        return "digit31 " + std::to_string(s) + " @" + std::to_string(x) + ",20 /5";
    };
    // 3 minutes, 7 seconds, 42 hundredths (and 0x55 of a hundredth).
    EXPECT_EQ(time_of(3, 7, 0x2A55),
              (std::vector<std::string>{ch('0', 10), ch('3', 18), sep(54, 26), ch('0', 26 + g), ch('7', 34 + g),
                                        sep(53, 42 + g), ch('4', 50 + g), ch('2', 58 + g)}));
    // Each field is read as a signed byte: 0x85 prints "-123".
    EXPECT_EQ(time_of(0x85, 59, 0x6300),
              (std::vector<std::string>{ch('-', 10), ch('1', 18), sep(54, 26), ch('5', 26 + g), ch('9', 34 + g),
                                        sep(53, 42 + g), ch('9', 50 + g), ch('9', 58 + g)}));
    expect_stack_balanced();
}
// Mode 2 uses the tighter spacing for both types tried, mode 1 for type 0 alone, and mode 0 takes
// the wider one even with type 0. A change to the condition on mode and type should break at least
// one of these names.
INSTANTIATE_TEST_SUITE_P(Layouts, RecordTimeTest,
                         testing::Values(TimeLayoutRow{2, 0, 6}, TimeLayoutRow{2, 1, 6}, TimeLayoutRow{1, 0, 6},
                                         TimeLayoutRow{1, 1, 8}, TimeLayoutRow{1, 2, 8}, TimeLayoutRow{0, 0, 8}),
                         [](const testing::TestParamInfo<TimeLayoutRow>& i) {
                             return "mode" + std::to_string(i.param.mode) + "type" + std::to_string(i.param.type);
                         });

// ---- The confirm cursor ----

class ConfirmCursorTest : public CourseMenuTest {
protected:
    // One frame is run before the choice is written, so the caller's value is the one the cursor
    // meets on the next frame, whatever the first frame did.
    GameAddr open(int16_t c) {
        const GameAddr node = create(cmv::initCharacterSelectCourseConfirmCursor, 97);
        frame();
        rdram.w16(cm::choice.address(), (uint16_t)c);
        return node;
    }
    int16_t choice() const { return rdram.s16(cm::choice.address()); }
    // The two choices' (y, alpha) and the pointer's (y, alpha) of the last frame.
    struct Shown {
        int32_t first_y = 0, first_alpha = 0, second_y = 0, second_alpha = 0;
        std::optional<std::pair<int32_t, int32_t>> pointer;
    };
    // The draws are told apart by sprite number: 23 and 24 are the two choices, 18 the pointer. A
    // choice that was not drawn leaves its zeros, while the pointer is optional because being
    // absent is a normal state that the tests check.
    Shown shown() const {
        Shown s;
        for (const Draw& d : draws) {
            EXPECT_EQ(d.slot, cm::icons_slot);
            EXPECT_EQ(d.x, -116);
            if (d.what == 23) s.first_y = d.y, s.first_alpha = d.alpha;
            else if (d.what == 24) s.second_y = d.y, s.second_alpha = d.alpha;
            else if (d.what == 18) s.pointer = {d.y, d.alpha};
        }
        return s;
    }
};

class ConfirmOpeningTest : public ConfirmCursorTest, public testing::WithParamInterface<int16_t> {};

TEST_P(ConfirmOpeningTest, OpensInFourFramesAndPointsAtTheMarkedChoice) {
    const int16_t c = GetParam();
    open(c);
    // Both choices start from 47 and move down 8 a frame. The first stops at 63 after two frames
    // and the second goes on to 79, so the fourth frame is the one that completes the opening.
    const int32_t first[4] = {55, 63, 63, 63}, second[4] = {55, 63, 71, 79};
    for (int f = 0; f < 4; f++) {
        frame();
        const Shown s = shown();
        EXPECT_EQ(s.first_y, first[f]) << "frame " << f + 1;
        EXPECT_EQ(s.second_y, second[f]) << "frame " << f + 1;
        // While it opens the choice is 1 or 2. Once open the cursor adds 2, making it 3 or 4, so
        // the value carries both the marked answer and whether the cursor is ready.
        EXPECT_EQ(choice(), f < 3 ? c : c + 2) << "frame " << f + 1;
        // The marked choice at full brightness, the other dimmed.
        EXPECT_EQ(s.first_alpha, c == 1 ? 256 : 96);
        EXPECT_EQ(s.second_alpha, c == 1 ? 96 : 256);
        EXPECT_EQ(s.pointer.has_value(), f == 3) << "frame " << f + 1;
    }
    // Open: the pointer beside the marked choice, blinking from the frame
    // it opened in.
    ASSERT_TRUE(shown().pointer);
    EXPECT_EQ(shown().pointer->first, c == 1 ? 63 : 79);
    // The pointer loses 9 in alpha each frame, 247 and then 238, so its fade is already running in
    // the frame it first appears.
    EXPECT_EQ(shown().pointer->second, 247);
    frame();
    EXPECT_EQ(shown().pointer->second, 238);
}
INSTANTIATE_TEST_SUITE_P(Choices, ConfirmOpeningTest, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int16_t>& i) { return "choice" + std::to_string(i.param); });

TEST_F(ConfirmCursorTest, UpAndDownMoveThePointerBetweenTheChoices) {
    open(1);
    frames(4);
    // The test writes the new choice itself, in place of the menu's input handling. The cursor has
    // to follow the value: 4 puts the pointer at 79 and swaps which choice is dimmed.
    rdram.w16(cm::choice.address(), 4);
    frame();
    EXPECT_EQ(shown().pointer->first, 79);
    EXPECT_EQ(shown().first_alpha, 96);
    EXPECT_EQ(shown().second_alpha, 256);
}

TEST_F(ConfirmCursorTest, ClosesAndIsRemovedByItsDrawOnlyOnADrawnFrame) {
    const GameAddr node = open(1);
    frames(4);
    rdram.w16(cm::choice.address(), 5); // the first answer taken
    // Closing runs the opening backwards. The second choice rises from 79 and the first waits at
    // 63 until the second has reached it, after which they move up together.
    const int32_t first[3] = {63, 63, 55}, second[3] = {71, 63, 55};
    for (int f = 0; f < 3; f++) {
        frame();
        EXPECT_EQ(shown().first_y, first[f]) << "frame " << f + 1;
        EXPECT_EQ(shown().second_y, second[f]) << "frame " << f + 1;
        EXPECT_FALSE(shown().pointer);
        EXPECT_TRUE(alive(node));
    }
    // The fourth: closed once the widgets have run, but still there...
    rdram.w32(cm::rest_count.address(), 0);
    // The fourth frame is run in two parts so that the moment between them can be seen: the update
    // has brought both choices to 47 and set field 0x1E to 0, but has not removed the node.
    call(updateCallbackTasks);
    EXPECT_TRUE(alive(node));
    EXPECT_EQ(field16(node, 0x1E), 0);
    EXPECT_EQ(field16(node, 0x1A), 47);
    EXPECT_EQ(field16(node, 0x1C), 47);
    // ...until its draw runs.
    draws.clear();
    // The draw still shows the choices at 47 once more before the node goes, so removal costs no
    // visible frame.
    draw_queue();
    EXPECT_FALSE(alive(node));
    EXPECT_EQ(shown().first_y, 47);
    call(resetRenderCallbackQueues);
    call(resetRenderScratchAllocator);
}

// A frame that is not drawn when the cursor closes leaves it closed, where
// it stays until the next drawn frame removes it.
TEST_F(ConfirmCursorTest, ClosedOnAFrameThatIsNotDrawnGoesWithTheNextDrawnOne) {
    const GameAddr node = open(1);
    frames(4);
    rdram.w16(cm::choice.address(), 5);
    frames(3);
    frame(false); // closed, not drawn
    EXPECT_TRUE(alive(node));
    // A second undrawn frame checks that a closed cursor rests: its state stays 0 and both
    // positions stay at 47 instead of taking another step up.
    frame(false);
    EXPECT_TRUE(alive(node));
    EXPECT_EQ(field16(node, 0x1E), 0);
    EXPECT_EQ(field16(node, 0x1A), 47);
    EXPECT_EQ(field16(node, 0x1C), 47);
    frame();
    EXPECT_FALSE(alive(node));
    EXPECT_EQ(shown().first_y, 47);
}

// ---- The name popup and the exit popup ----

class PopupTest : public CourseMenuTest {
protected:
    // The values met in these tests are 0 on arrival, 1 while the name fades in, 2 waiting, 3 with
    // the confirm prompt open, 4 once answered and 5 while sliding away. The popup and the flow
    // both write this byte.
    uint8_t popup_state() const { return rdram.r8(cm::popup_state.address()); }
    uint8_t popup_counter() const { return rdram.r8(cm::popup_counter.address()); }
};

TEST_F(PopupTest, TheNamePopupWaitsTwoFramesFadesInAndBlinksItsPrompt) {
    set_row(4);
    const GameAddr node = create(cmv::initCharacterSelectCourseNamePopup, 99);
    rdram.w32(cm::popup_task.address(), node);
    frame(); // the init
    // After two frames at 0 the alpha grows by 48 a frame. The last step would make 240 + 48 = 288
    // and is held at 256; that same frame enters state 2 and draws the prompt for the first time.
    const int32_t alphas[8] = {0, 0, 48, 96, 144, 192, 240, 256};
    for (int f = 0; f < 8; f++) {
        frame();
        const std::vector<Draw> g = drawn("glyphs");
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0].alpha, alphas[f]) << "frame " << f + 1;
        // Names are 148 bytes apart, so row 4 points 592 bytes into the table.
        EXPECT_EQ(g[0].what, cm::course_names + 148 * 4);
        EXPECT_EQ(g[0].x, -132);
        EXPECT_EQ(g[0].y, -20);
        EXPECT_EQ(g[0].palette, 0);
        EXPECT_EQ(g[0].narrow, 1);
        EXPECT_EQ(popup_state(), f < 1 ? 0 : f < 7 ? 1 : 2) << "frame " << f + 1;
        EXPECT_EQ(drawn("sprite").empty(), f < 7) << "frame " << f + 1;
    }
    // Waiting: the prompt icon at (x + 96, y + 64) alternates every 8 frames.
    std::vector<uint32_t> prompts = {drawn("sprite")[0].what};
    for (int f = 0; f < 23; f++) {
        frame();
        ASSERT_EQ(drawn("sprite").size(), 1u);
        EXPECT_EQ(drawn("sprite")[0].x, -36);
        EXPECT_EQ(drawn("sprite")[0].y, 44);
        EXPECT_EQ(drawn("sprite")[0].slot, cm::icons_slot);
        prompts.push_back(drawn("sprite")[0].what);
    }
    std::vector<uint32_t> expected;
    for (int k = 0; k < 24; k++) expected.push_back((k / 8) % 2 == 0 ? 5 : 6);
    EXPECT_EQ(prompts, expected);
    EXPECT_EQ(popup_state(), 2);
    // The counter reads 7 after the 24th prompt, although 23 frames have passed since the first,
    // so it wraps every 16 frames, once for each pair of icons.
    EXPECT_EQ(popup_counter(), 7);
}

TEST_F(PopupTest, TheFlowsStateWinsAndTheGoingPopupClearsWhatItShared) {
    const GameAddr node = create(cmv::initCharacterSelectCourseNamePopup, 99);
    // The test stores the popup's address itself, as no submenu frame is running to do it. Without
    // this the check at the end that the popup clears the field would prove nothing.
    rdram.w32(cm::popup_task.address(), node);
    frames(12);
    ASSERT_EQ(popup_state(), 2);
    // The confirm prompt opens: the counter holds at 0, the prompt goes.
    rdram.w8(cm::popup_state.address(), 3);
    frames(3);
    EXPECT_EQ(popup_counter(), 0);
    EXPECT_TRUE(drawn("sprite").empty());
    // An answer: the counter counts the closing frames for the flow.
    rdram.w8(cm::popup_state.address(), 4);
    for (uint8_t c = 1; c <= 4; c++) {
        frame();
        EXPECT_EQ(popup_counter(), c);
    }
    // The first frame after the phase changes only moves the state to 5. The slide starts on the
    // next one, 32 to the left each time from -132, and the step after -228 removes the popup.
    set_menu_phase(phase::closing);
    frame();
    EXPECT_EQ(popup_state(), 5);
    for (int16_t x : {-164, -196, -228}) {
        frame();
        EXPECT_EQ(field16(node, 0x18), x);
        EXPECT_TRUE(alive(node));
    }
    frame();
    EXPECT_FALSE(alive(node));
    // The popup clears the task pointer, the state and the counter as it goes, so the next popup
    // does not start from an old answer.
    EXPECT_EQ(rdram.r32(cm::popup_task.address()), 0u);
    EXPECT_EQ(popup_state(), 0);
    EXPECT_EQ(popup_counter(), 0);
}

// This popup has no fade: its box comes in 32 a frame and the state jumps from 0 to 2 on arrival
// at -136. The text and the prompt icon appear in that same frame.
TEST_F(PopupTest, TheExitPopupSlidesStraightIntoWaiting) {
    const GameAddr node = create(cmv::initCharacterSelectCourseExitPopup, 98);
    frame();
    for (int16_t x : {-232, -200, -168}) {
        frame();
        EXPECT_EQ(popup_state(), 0);
        // Only its box while it slides.
        EXPECT_EQ(summary(draws), (std::vector<std::string>{sprite(33, 40, x, 40)}));
    }
    frame();
    EXPECT_EQ(field16(node, 0x18), -136);
    EXPECT_EQ(popup_state(), 2);
    EXPECT_EQ(summary(draws), (std::vector<std::string>{sprite(33, 40, -136, 40),
                                                        "glyphs " + std::to_string(cm::exit_popup_text) + " @-132,44",
                                                        sprite(36, 5, -36, 44)}));
    // Leaving from the answer.
    rdram.w8(cm::popup_state.address(), 4);
    set_menu_phase(phase::leaving);
    frame();
    for (int16_t x : {-168, -200, -232}) {
        frame();
        EXPECT_EQ(field16(node, 0x18), x);
    }
    frame();
    EXPECT_FALSE(alive(node));
}

// The texts lie end to end: three of 116 bytes for type 0 fill 0x800B67D8 up to 0x800B6934, and
// three of 96 bytes for type 1 reach 0x800B6A54, the one text that types 2 and 3 share. A row past
// its own texts would therefore read another type's.
struct DescriptionRow {
    uint8_t type;
    int16_t row;
    uint32_t text;
};
class DescriptionTest : public CourseMenuTest, public testing::WithParamInterface<DescriptionRow> {};

TEST_P(DescriptionTest, RowsBeyondTheirOwnTextsShowTheFixedOne) {
    rdram.w8(drimzel::race::race_type, GetParam().type);
    set_row(GetParam().row);
    create(cmv::initCharacterSelectCourseDescriptionPopup, 99);
    // Nine frames are the init and the eight of the fade, the same count as the name popup needs,
    // so the alpha has just reached 256.
    frames(9);
    ASSERT_EQ(drawn("glyphs").size(), 1u);
    EXPECT_EQ(drawn("glyphs")[0].what, GetParam().text);
    EXPECT_EQ(drawn("glyphs")[0].alpha, 256);
    EXPECT_EQ(drawn("glyphs")[0].x, -132);
    EXPECT_EQ(drawn("glyphs")[0].y, 12);
    EXPECT_EQ(drawn("glyphs")[0].narrow, 1);
}
INSTANTIATE_TEST_SUITE_P(
    Texts, DescriptionTest,
    testing::Values(DescriptionRow{0, 0, 0x800B67D8u}, DescriptionRow{0, 2, 0x800B67D8u + 232},
                    DescriptionRow{0, 3, cm::fixed_description}, DescriptionRow{1, 1, 0x800B6934u + 96},
                    DescriptionRow{1, 3, cm::fixed_description}, DescriptionRow{2, 0, 0x800B6A54u},
                    DescriptionRow{2, 1, cm::fixed_description}, DescriptionRow{3, 0, 0x800B6A54u}),
    [](const testing::TestParamInfo<DescriptionRow>& i) { return "row" + std::to_string(i.index); });

// ---- The frames ----

TEST_F(CourseMenuTest, TheSubmenuFrameBringsUpTheNamePopupOnceInPlace) {
    const GameAddr node = create(cmv::initCharacterSelectCourseSubmenuFrame, 98);
    frame();
    // The frame is four sprites, two by two and 64 apart. While it slides the popup pointer must
    // stay 0, so that no name popup shows beside a frame still on its way.
    for (int16_t x : {-232, -200, -168}) {
        frame();
        EXPECT_EQ(rdram.r32(cm::popup_task.address()), 0u);
        EXPECT_EQ(summary(draws), (std::vector<std::string>{sprite(33, 3, x, -24), sprite(33, 4, x + 64, -24),
                                                            sprite(33, 5, x, 40), sprite(33, 6, x + 64, 40)}));
    }
    frame();
    EXPECT_EQ(field16(node, 0x18), -136);
    // On the arrival frame the new popup is still found under its init callback. Three frames
    // later there must be one under the update callback, which shows the frame did not create
    // another each time it ran in place.
    const std::vector<GameAddr> popups = tasks_in(cmv::initCharacterSelectCourseNamePopup);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(rdram.r32(cm::popup_task.address()), popups[0]);
    frames(3);
    EXPECT_EQ(tasks_in(cmv::updateCharacterSelectCourseNamePopup).size(), 1u);
}

TEST_F(CourseMenuTest, TheRecordsFrameStepsAsideForAChosenCourseAndReturnsWithoutANewPopup) {
    const GameAddr node = create(cmv::initCharacterSelectCourseRecordsFrame, 98);
    frames(6);
    ASSERT_EQ(field16(node, 0x18), -136);
    ASSERT_EQ(tasks_in(cmv::initCharacterSelectCourseDescriptionPopup).size(), 1u);
    frames(10);
    const std::vector<GameAddr> popups = tasks_in(cmv::updateCharacterSelectCourseDescriptionPopup);
    ASSERT_EQ(popups.size(), 1u);
    set_menu_phase(phase::chosen);
    // Six frames are enough for the frame and its popup to move 160 to the left, five steps of 32,
    // and come to rest. They keep their distance of 4, from -136 and -132 to -296 and -292.
    frames(6);
    EXPECT_EQ(field16(node, 0x18), -296);
    EXPECT_EQ(field16(popups[0], 0x18), -292);
    set_menu_phase(phase::list_back);
    frames(6);
    EXPECT_EQ(field16(node, 0x18), -136);
    EXPECT_EQ(field16(popups[0], 0x18), -132);
    // Comparing the addresses shows that the popup from before has come back, and the empty init
    // list below shows that no second one is waiting to start.
    EXPECT_EQ(tasks_in(cmv::updateCharacterSelectCourseDescriptionPopup), popups);
    EXPECT_TRUE(tasks_in(cmv::initCharacterSelectCourseDescriptionPopup).empty());
}

// ---- Leaving from the panel ----

// The records popup writes 4 when it goes, also while the screen is left;
// the flow ends only because the preview frame writes 8 a frame later. A
// change of that order hangs the screen.
TEST_F(CourseMenuTest, LeavingGoesSevenThenThePopupsFourThenTheFramesEight) {
    rdram.w16(cm::course_count.address(), 3);
    rdram.w8(drimzel::race::game_mode, 1);
    plant_list(cm::limited_list, {0, 1, 9, -1});
    const GameAddr preview = create(cmv::initCharacterSelectCoursePreviewFrame, 89);
    frames(6);
    // A course taken; the limited list opens its submenu.
    set_menu_phase(phase::chosen);
    // The phase gets a frame to itself before the submenu's widgets are created, so the preview
    // frame has already seen the chosen course when they start.
    frame();
    const GameAddr records = create(cmv::initCharacterSelectCourseRecordsPopup, 98);
    const GameAddr exit = create(cmv::initCharacterSelectCourseExitPopup, 99);
    // The exit popup takes the place of the name popup here, so it is the one that owns the shared
    // state and counter.
    rdram.w32(cm::popup_task.address(), exit);
    frames(6);
    ASSERT_EQ(rdram.r8(cm::popup_state.address()), cm::popup::waiting);
    // The confirm prompt, the first answer, its four closing frames, then
    // the flow's 7.
    rdram.w8(cm::popup_state.address(), cm::popup::confirming);
    frame();
    rdram.w8(cm::popup_state.address(), cm::popup::answered);
    // The counter rises by one a frame once an answer is given, and 4 is the count at which the
    // test goes on to leave, in place of the flow.
    frames(4);
    ASSERT_EQ(rdram.r8(cm::popup_counter.address()), 4);
    set_menu_phase(phase::leaving);
    std::vector<uint8_t> phases;
    for (int f = 0; f < 9; f++) {
        frame();
        // The phase is read at the end of each frame, so a later write in the same frame would
        // hide an earlier one. The single 4 between the sevens and the eights shows that the two
        // writes fall in different frames and in the right order.
        phases.push_back(menu_phase());
    }
    EXPECT_EQ(phases, (std::vector<uint8_t>{7, 7, 7, 7, 7, 4, 8, 8, 8}));
    EXPECT_FALSE(alive(records));
    EXPECT_FALSE(alive(exit));
    EXPECT_FALSE(alive(preview));
}

} // namespace
} // namespace coursemenu_test
