// The course menu's two course lists with the real preview and panel
// widgets they create, the test playing the flow (the row under the
// cursor, `menuPhase`, the choice timer): the layouts by progress, the
// slide-in and the moment the preview widgets appear, a chosen course's
// rows going away and back, leaving from the list and from the panel, and
// the rows' sprites, badges and flash.
#include <algorithm>
#include <map>

#include "course_menu_fixture.hpp"
#include "game/race/session.hpp"
#include "testkit/frame_driver.hpp"

namespace coursemenu_test {
namespace {

namespace ct = drimzel::callback_tasks;
namespace race = drimzel::race;
namespace pak = drimzel::controller_pak;
using cl = drimzel::menus::course_menu::course_list;

class CourseListTest : public CourseMenuTest {
protected:
    // The unlocked list of progress p with courses 0..5 + p, or the list
    // given.
    GameAddr open_unlocked(uint8_t progress, std::vector<int16_t> ids = {}) {
        if (ids.empty()) {
            for (int16_t i = 0; i < 6 + progress; i++) ids.push_back(i);
            ids.push_back(-1);
        }
        plant_list(cm::unlocked_lists + cm::unlocked_list_bytes * progress, ids);
        rdram.w8(cm::pass_level.address(), progress);
        rdram.w16(cm::course_count.address(), (uint16_t)(ids.size() - 1));
        return create(cmv::initCharacterSelectUnlockedCourseList, 99);
    }
    GameAddr open_limited(uint8_t race_type) {
        rdram.w8(race::race_type.address(), race_type);
        rdram.w16(cm::course_count.address(), race_type < 2 ? 3 : 1);
        return create(cmv::initCharacterSelectLimitedCourseList, 99);
    }
    int16_t x(GameAddr l, uint32_t r) const { return rdram.s16(l + cl::x[r].offset()); }
    int16_t y(GameAddr l, uint32_t r) const { return rdram.s16(l + cl::y[r].offset()); }
    uint8_t state(GameAddr l) const { return rdram.r8(l + cl::state.offset()); }
    uint8_t shown(GameAddr l) const { return rdram.r8(l + cl::shown.offset()); }
    // Frames until the list is idle, with the column in place.
    void settle(GameAddr l) {
        for (int i = 0; i < 60 && state(l) != cm::list::idle; i++) frame();
        ASSERT_EQ(state(l), cm::list::idle);
    }
    // The widgets alive beside the list (by their entry's name without
    // "init" or "update") with their priorities, in list order.
    std::vector<std::pair<std::string, int>> widgets(GameAddr list) const {
        std::map<GameAddr, std::string> names;
        for (const testkit::FlowFunction& f : testkit::flow_functions()) {
            std::string n = f.name;
            for (const char* prefix : {"init", "update"})
                if (n.starts_with(prefix)) names[f.address] = n.substr(std::string(prefix).size());
        }
        std::vector<std::pair<std::string, int>> out;
        for (GameAddr t = rdram.r32(ct::list_head, ct::task::next); t != 0; t = rdram.r32(t, ct::task::next)) {
            if (t == list || !alive(t)) continue;
            auto it = names.find(state_of(t));
            out.push_back({it == names.end() ? "?" : it->second, (int)rdram.r16(t, ct::task::priority)});
        }
        return out;
    }
    // The sprites the last frame drew from a slot.
    std::vector<Draw> sprites_of(int32_t slot) const {
        std::vector<Draw> out;
        for (const Draw& d : drawn("sprite"))
            if (d.slot == slot && d.x < -100) out.push_back(d);
        return out;
    }
};

// ---- Layouts and the slide-in ----

struct LayoutRow {
    uint8_t progress;
    uint32_t rows;
    int16_t base;
    int16_t spacing;
};
void PrintTo(const LayoutRow& r, std::ostream* os) { *os << "level " << (int)r.progress; }
class LayoutTest : public CourseListTest, public testing::WithParamInterface<LayoutRow> {};

// Rows join every second frame from x -260 and come to rest at -124, each
// at base + row × spacing; the preview widgets appear in the frame the exit
// row joins (one panel per course row after row 0), and the column has
// settled nine frames later.
TEST_P(LayoutTest, RowsSlideInAndThePreviewWidgetsComeWithTheExitRow) {
    const LayoutRow& row = GetParam();
    const GameAddr l = open_unlocked(row.progress);
    const uint32_t courses = row.rows - 1;
    frame(); // the init
    for (uint32_t f = 1; f < 2 * courses; f++) {
        frame();
        EXPECT_TRUE(widgets(l).empty()) << "frame " << f;
    }
    frame();
    EXPECT_EQ(shown(l), row.rows);
    std::vector<std::pair<std::string, int>> expected = {{"CharacterSelectCourseExitPreviewPanel", 97}};
    for (int n = (int)courses - 1; n >= 1; n--)
        expected.push_back({"CharacterSelectCoursePreviewPanel" + std::to_string(n), 88 + n});
    expected.push_back({"CharacterSelectCoursePreviewFrame", 88});
    EXPECT_EQ(widgets(l), expected);
    EXPECT_EQ(rdram.r32(cm::preview_frame_task.address()),
              tasks_in(cmv::updateCharacterSelectCoursePreviewFrame).at(0));

    frames(9);
    EXPECT_EQ(state(l), cm::list::sliding_in);
    frame();
    EXPECT_EQ(state(l), cm::list::idle);
    for (uint32_t r = 0; r < row.rows; r++) {
        EXPECT_EQ(x(l, r), -124) << "row " << r;
        EXPECT_EQ(y(l, r), row.base + (int32_t)r * row.spacing) << "row " << r;
    }
    // Drawn where they stand: row 0, the courses, the exit row.
    const std::vector<Draw> rows = sprites_of(cm::screen_slot);
    std::vector<uint32_t> row_sprites;
    for (const Draw& d : rows)
        if (d.x == -124 && d.what != 18) row_sprites.push_back(d.what); // 18: the list cursor
    std::vector<uint32_t> want = {28};
    for (uint32_t r = 1; r < courses; r++) want.push_back(18 + r);
    want.push_back(27);
    EXPECT_EQ(row_sprites, want);
}

INSTANTIATE_TEST_SUITE_P(Levels, LayoutTest,
                         testing::Values(LayoutRow{0, 7, -80, 24}, LayoutRow{1, 8, -84, 22}, LayoutRow{2, 9, -96, 22},
                                         LayoutRow{3, 10, -96, 19}));

// ---- A chosen course ----

struct ModeRow {
    uint8_t mode;
    std::vector<std::pair<std::string, int>> panel; // what opens beside the raised row
};
void PrintTo(const ModeRow& r, std::ostream* os) { *os << "game mode " << (int)r.mode; }
class ChosenTest : public CourseListTest, public testing::WithParamInterface<ModeRow> {};

// menuPhase 1: the other rows leave in five frames, the chosen row rises to
// -96 and the panel widgets of the game mode open; menuPhase 4 brings the
// row down and the others back, and the list answers 5.
TEST_P(ChosenTest, TheOtherRowsLeaveTheChosenRowRisesAndAllComeBack) {
    rdram.w8(race::game_mode.address(), GetParam().mode);
    const GameAddr l = open_unlocked(0);
    set_row(2);
    settle(l);
    const std::vector<std::pair<std::string, int>> preview = widgets(l);
    set_menu_phase(phase::chosen);
    frames(6); // the state changes, then five steps
    EXPECT_EQ(state(l), cm::list::chosen_up);
    for (uint32_t r : {0u, 1u, 3u, 6u}) EXPECT_EQ(x(l, r), -284) << "row " << r;
    EXPECT_EQ(x(l, 2), -124);
    frames(2);
    EXPECT_EQ(y(l, 2), -80);
    frame();
    EXPECT_EQ(y(l, 2), -96);
    EXPECT_EQ(state(l), cm::list::waiting);
    std::vector<std::pair<std::string, int>> opened;
    for (const auto& w : widgets(l))
        if (std::find(preview.begin(), preview.end(), w) == preview.end()) opened.push_back(w);
    EXPECT_EQ(opened, GetParam().panel);
    if (GetParam().mode == race::mode_time_trial) {
        EXPECT_EQ(rdram.r32(cm::popup_task.address()), tasks_in(cmv::updateCharacterSelectCourseExitPopup).at(0));
    }

    set_menu_phase(phase::panel_gone);
    frame();
    for (int i = 0; i < 20 && state(l) != cm::list::idle; i++) frame();
    ASSERT_EQ(state(l), cm::list::idle);
    // The list answers 5, and the preview frame, later in the same pass, 6.
    EXPECT_EQ(menu_phase(), phase::frame_back);
    for (uint32_t r = 0; r < 7; r++) {
        EXPECT_EQ(x(l, r), -124) << "row " << r;
        EXPECT_EQ(y(l, r), -80 + 24 * (int32_t)r) << "row " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ChosenTest,
    testing::Values(ModeRow{0,
                            {{"CharacterSelectCourseSubmenuFrame", 98}, {"CharacterSelectCoursePlayerStatsPanel", 97}}},
                    ModeRow{2, {{"CharacterSelectCourseRecordsPopup", 99}, {"CharacterSelectCourseExitPopup", 98}}}));

// ---- Leaving ----

struct LeaveRow {
    const char* what;
    bool limited;
    int16_t chosen;
    bool from_panel;
    int frames_drawn; // frames the list is still drawn once menuPhase is 7 (the first changes the state)
};
void PrintTo(const LeaveRow& r, std::ostream* os) { *os << r.what; }
class LeaveTest : public CourseListTest, public testing::WithParamInterface<LeaveRow> {};

// From the list every row slides out; from the panel the unlocked list
// goes at once unless row 0 was chosen (the others are off screen already),
// while the limited list slides the chosen row out and goes a frame after
// it has left.
TEST_P(LeaveTest, TheListSlidesOutAndRemovesItself) {
    const LeaveRow& row = GetParam();
    const GameAddr l = row.limited ? open_limited(0) : open_unlocked(0);
    set_row(row.chosen);
    settle(l);
    if (row.from_panel) {
        set_menu_phase(phase::chosen);
        for (int i = 0; i < 20 && state(l) != cm::list::waiting; i++) frame();
        ASSERT_EQ(state(l), cm::list::waiting);
    }
    set_menu_phase(phase::leaving);
    int drawn = 0;
    for (int i = 0; i < 12; i++) {
        frame();
        if (!alive(l)) break;
        drawn++;
        EXPECT_EQ(state_of(l), row.limited ? cmv::updateCharacterSelectLimitedCourseList
                                           : cmv::updateCharacterSelectUnlockedCourseList);
    }
    EXPECT_FALSE(alive(l));
    EXPECT_EQ(drawn, row.frames_drawn);
}

INSTANTIATE_TEST_SUITE_P(Ways, LeaveTest,
                         testing::Values(LeaveRow{"unlocked, from the list", false, 3, false, 5},
                                         LeaveRow{"unlocked, from the panel, row 2", false, 2, true, 0},
                                         LeaveRow{"unlocked, from the panel, row 0", false, 0, true, 5},
                                         LeaveRow{"limited, from the list", true, 1, false, 6},
                                         LeaveRow{"limited, from the panel", true, 1, true, 6}));

// ---- The unlocked list's draws ----

// With one player a course he has placed on shows the badge of his place
// (slot 36, sprite 26 + row, palette byte place + 6); others the plain
// sprite 41 + row. An id outside the save record's 11 courses counts as
// never placed. The exit row has no second sprite.
TEST_F(CourseListTest, OnePlayerSeesTheBadgesOfHisBestPlaces) {
    const GameAddr record = pak::save_data(0);
    const GameAddr places = record + pak::save_record::best_places[0].offset();
    rdram.w8(places + 1, 1);
    rdram.w8(places + 5, 4);
    rdram.w8(places + 40, 2); // what the game would read for course 40
    const GameAddr l = open_unlocked(0, {0, 1, 2, 40, 4, 5, -1});
    settle(l);
    frame();
    std::vector<std::tuple<int32_t, uint32_t, int32_t, int32_t>> badges; // slot, sprite, palette, y
    for (const Draw& d : drawn("sprite"))
        if (d.x == -140) badges.push_back({d.slot, d.what, d.palette, d.y});
    using B = std::tuple<int32_t, uint32_t, int32_t, int32_t>;
    EXPECT_EQ(
        badges,
        (std::vector<B>{
            {33, 41, 0, -80}, {36, 27, 7, -56}, {33, 43, 0, -32}, {33, 44, 0, -8}, {33, 45, 0, 16}, {36, 31, 10, 40}}));

    // Several players: plain sprites only, and the exit row's sprite 30.
    rdram.w8(race::player_count.address(), 2);
    frame();
    for (const Draw& d : drawn("sprite")) {
        if (d.x == -140) {
            EXPECT_EQ(d.slot, cm::screen_slot);
            EXPECT_EQ(d.what, 41u + (uint32_t)((d.y + 80) / 24));
        }
        if (d.x == -124 && d.y == 64) {
            EXPECT_EQ(d.what, 30u);
        }
    }
}

// The chosen row flashes (palette byte 255) while the choice timer is odd
// and below 8; no other row ever does.
TEST_F(CourseListTest, TheChosenRowFlashesOnTheOddValuesOfTheChoiceTimer) {
    const GameAddr l = open_unlocked(1);
    set_row(4);
    settle(l);
    std::vector<int> flashed;
    for (uint8_t t = 0; t <= 9; t++) {
        rdram.w8(cm::choice_timer.address(), t);
        frame();
        for (const Draw& d : drawn("sprite")) {
            if (d.x != -124 || d.palette == 0) continue;
            EXPECT_EQ(d.palette, 255);
            EXPECT_EQ(d.y, -84 + 4 * 22) << "timer " << (int)t;
            flashed.push_back(t);
        }
    }
    EXPECT_EQ(flashed, (std::vector<int>{1, 3, 5, 7}));
}

// ---- The limited list ----

struct LimitedRow {
    uint8_t race_type;
    std::vector<uint32_t> rows;   // the row sprites
    std::vector<uint32_t> beside; // the second sprites
    std::vector<std::pair<std::string, int>> preview;
};
void PrintTo(const LimitedRow& r, std::ostream* os) { *os << "race type " << (int)r.race_type; }
class LimitedTest : public CourseListTest, public testing::WithParamInterface<LimitedRow> {};

// Three courses and the exit row (row 3) below race type 2, one course and
// the exit row (row 1) from there; row 0 shows 29 only for race type 2.
// The preview widgets, with panels only for three courses, and the records
// frame appear when the last row joins.
TEST_P(LimitedTest, RowsSpritesAndPreviewWidgetsByRaceType) {
    const LimitedRow& row = GetParam();
    const GameAddr l = open_limited(row.race_type);
    for (uint32_t f = 0; f <= 2 * (row.rows.size() - 1); f++) frame(); // the init, then 2 a row

    EXPECT_EQ(widgets(l), row.preview);
    settle(l);
    frame();
    std::vector<uint32_t> rows, beside;
    for (const Draw& d : drawn("sprite")) {
        if (d.slot != cm::screen_slot) continue;
        if (d.x == -124 && d.what != 18) rows.push_back(d.what); // 18: the list cursor
        if (d.x == -140) beside.push_back(d.what);
    }
    EXPECT_EQ(rows, row.rows);
    EXPECT_EQ(beside, row.beside);
    for (uint32_t r = 0; r < row.rows.size(); r++) EXPECT_EQ(y(l, r), -88 + 24 * (int32_t)r);
}

const std::vector<std::pair<std::string, int>> three_courses = {{"CharacterSelectCourseRecordsFrame", 98},
                                                                {"CharacterSelectCourseExitPreviewPanel", 92},
                                                                {"CharacterSelectCoursePreviewPanel2", 91},
                                                                {"CharacterSelectCoursePreviewPanel1", 90},
                                                                {"CharacterSelectCoursePreviewFrame", 89}};
const std::vector<std::pair<std::string, int>> one_course = {{"CharacterSelectCourseRecordsFrame", 98},
                                                             {"CharacterSelectCourseExitPreviewPanel", 92},
                                                             {"CharacterSelectCoursePreviewFrame", 89}};
INSTANTIATE_TEST_SUITE_P(RaceTypes, LimitedTest,
                         testing::Values(LimitedRow{0, {28, 19, 20, 32}, {41, 42, 43}, three_courses},
                                         LimitedRow{1, {28, 19, 20, 32}, {41, 42, 43}, three_courses},
                                         LimitedRow{2, {29, 32}, {41}, one_course},
                                         LimitedRow{3, {28, 32}, {41}, one_course}));

// From the panel the limited list slides only the chosen row out, 32 a
// frame from -124; the others stay where they went.
TEST_F(CourseListTest, TheLimitedListSlidesTheChosenRowOutFromThePanel) {
    const GameAddr l = open_limited(1);
    set_row(2);
    settle(l);
    set_menu_phase(phase::chosen);
    for (int i = 0; i < 20 && state(l) != cm::list::waiting; i++) frame();
    ASSERT_EQ(state(l), cm::list::waiting);
    EXPECT_EQ(y(l, 2), -88);
    set_menu_phase(phase::leaving);
    std::vector<int16_t> xs;
    for (int i = 0; i < 6; i++) {
        frame();
        xs.push_back(x(l, 2));
        EXPECT_EQ(x(l, 0), -284);
    }
    // The state changes first, then the row moves.
    EXPECT_EQ(xs, (std::vector<int16_t>{-124, -156, -188, -220, -252, -284}));
    EXPECT_EQ(state(l), cm::list::left);
    frame();
    EXPECT_FALSE(alive(l));
}

} // namespace
} // namespace coursemenu_test
