// The course menu's preview: the stack of panels by the row under the
// cursor (priorities and the queue's last-first drawing put the highest
// panel on top and the frame below all), the window the panels are clipped
// to, one panel's slide and the rest count meanwhile, the exit panel's
// bounce, the frame's picture, its arrival and its hand-shakes, and leaving.
#include <algorithm>

#include "course_menu_fixture.hpp"

namespace coursemenu_test {
namespace {

namespace ct = drimzel::callback_tasks;

constexpr int32_t frame_priority = 88;
constexpr uint16_t courses = 6; // rows 0..5 and the exit row 6

// Picture tile t's place in the picture.
constexpr int32_t tile_dx[21] = {0, 32, 64, 96, 0, 32, 64, 96, 0, 32, 64, 96, 0, 32, 64, 96, 128, 128, 0, 64, 128};
constexpr int32_t tile_dy[21] = {0, 0, 0, 0, 32, 32, 32, 32, 64, 64, 64, 64, 96, 96, 96, 96, 0, 64, 128, 128, 128};

class PreviewTest : public CourseMenuTest {
protected:
    // The list's moment: the frame, panels 1..n and the exit panel created
    // in one frame with the unlocked list's priorities.
    void build(int16_t row, uint32_t panels = 5) {
        rdram.w16(cm::course_count.address(), courses);
        set_row(row);
        preview = create(cmv::initCharacterSelectCoursePreviewFrame, frame_priority);
        for (uint32_t n = 1; n <= panels; n++)
            panel[n] = create(cmv::initCharacterSelectCoursePreviewPanel[n - 1], frame_priority + (int32_t)n);
        exit = create(cmv::initCharacterSelectCourseExitPreviewPanel, 97);
    }
    // Until every preview widget counts itself at rest.
    void settle() {
        for (int i = 0; i < 60 && rest != courses + 1u; i++) frame();
        ASSERT_EQ(rest, courses + 1u);
    }
    int16_t y_of(GameAddr node) const { return field16(node, 0x1A); }
    int16_t x_of(GameAddr node) const { return field16(node, 0x18); }

    // The pictures the last frame drew, in drawing order, each once.
    std::vector<uint32_t> pictures() const {
        std::vector<uint32_t> out;
        for (const Tile& t : tiles())
            if (out.empty() || out.back() != t.picture) out.push_back(t.picture);
        return out;
    }

    GameAddr preview = 0, exit = 0;
    GameAddr panel[10] = {};
};

// ---- The stack ----

class StackTest : public PreviewTest, public testing::WithParamInterface<int16_t> {};

TEST_P(StackTest, PanelsUpToTheRowAreShownTheHighestOnTopAndTheFrameBelowAll) {
    const int16_t k = GetParam();
    build(k);
    settle();
    frame();
    std::vector<uint32_t> expected = {0};
    for (uint32_t n = 1; n <= std::min<uint32_t>((uint32_t)k, 5); n++) expected.push_back(n);
    if (k == courses) expected.push_back(cm::exit_picture);
    EXPECT_EQ(pictures(), expected);
    // Each shown picture whole, at the rest place (-8, -72) from the centre.
    for (uint32_t p : expected) {
        std::vector<Tile> of;
        for (const Tile& t : tiles())
            if (t.picture == p) of.push_back(t);
        ASSERT_EQ(of.size(), 21u) << "picture " << p;
        for (const Tile& t : of) {
            EXPECT_EQ(t.left, 152 + tile_dx[t.tile]) << "picture " << p << " tile " << t.tile;
            EXPECT_EQ(t.top, 48 + tile_dy[t.tile]) << "picture " << p << " tile " << t.tile;
        }
    }
    // Hidden panels wait above the picture.
    for (uint32_t n = (uint32_t)k + 1; n <= 5; n++) EXPECT_EQ(y_of(panel[n]), -320) << "panel " << n;
}
INSTANTIATE_TEST_SUITE_P(Rows, StackTest, testing::Values(0, 1, 3, 5, 6),
                         [](const testing::TestParamInfo<int16_t>& i) { return "row" + std::to_string(i.param); });

TEST_F(PreviewTest, OneRowOfCursorMovementSlidesOnePanelInSevenFrames) {
    build(2);
    settle();
    set_row(3);
    const std::vector<int16_t> down = {-284, -248, -212, -176, -140, -104, -72};
    for (size_t f = 0; f < down.size(); f++) {
        frame();
        EXPECT_EQ(y_of(panel[3]), down[f]) << "frame " << f + 1;
        EXPECT_EQ(rest, (uint32_t)courses) << "frame " << f + 1; // one short while it slides
        for (uint32_t n : {1u, 2u}) EXPECT_EQ(y_of(panel[n]), -72);
        for (uint32_t n : {4u, 5u}) EXPECT_EQ(y_of(panel[n]), -320);
        if (f == 5) {
            // At y -104 its top row of tiles (screen y 16) lies above the
            // window, which begins 73 pixels above the centre; the rest shows.
            std::vector<uint32_t> shown;
            for (const Tile& t : tiles())
                if (t.picture == 3) shown.push_back(t.tile);
            EXPECT_EQ(shown, (std::vector<uint32_t>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20}));
        }
    }
    frame();
    EXPECT_EQ(rest, courses + 1u);

    set_row(2);
    const std::vector<int16_t> up = {-108, -144, -180, -216, -252, -288, -320};
    for (size_t f = 0; f < up.size(); f++) {
        frame();
        EXPECT_EQ(y_of(panel[3]), up[f]) << "frame " << f + 1;
        EXPECT_EQ(rest, (uint32_t)courses) << "frame " << f + 1;
    }
    frame();
    EXPECT_EQ(rest, courses + 1u);
    EXPECT_EQ(pictures(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(PreviewTest, TheExitPanelBouncesForEightFramesAfterItArrives) {
    build(5);
    settle();
    set_row(courses);
    // The slide, then the bounce of 8, 4, 2 and 1 pixels.
    const std::vector<int16_t> ys = {-284, -248, -212, -176, -140, -104, -72, -80, -72, -76, -72, -74, -72, -73, -72};
    for (size_t f = 0; f < ys.size(); f++) {
        frame();
        EXPECT_EQ(y_of(exit), ys[f]) << "frame " << f + 1;
        EXPECT_EQ(rest, (uint32_t)courses) << "frame " << f + 1; // no button meanwhile
    }
    frame();
    EXPECT_EQ(y_of(exit), -72);
    EXPECT_EQ(rest, courses + 1u);
    EXPECT_EQ(pictures().back(), cm::exit_picture);
}

// ---- The frame ----

struct PictureRow {
    uint8_t mode, type;
    uint32_t picture;
};
class FramePictureTest : public PreviewTest, public testing::WithParamInterface<PictureRow> {};

TEST_P(FramePictureTest, RowNineOnlyInGameModeOneWithRaceTypeTwo) {
    rdram.w8(drimzel::race::game_mode, GetParam().mode);
    rdram.w8(drimzel::race::race_type, GetParam().type);
    rdram.w16(cm::course_count.address(), 1);
    create(cmv::initCharacterSelectCoursePreviewFrame, 89);
    frames(6);
    const std::vector<Tile> drawn = tiles();
    ASSERT_EQ(drawn.size(), 21u);
    for (const Tile& t : drawn) EXPECT_EQ(t.picture, GetParam().picture);
}
INSTANTIATE_TEST_SUITE_P(Modes, FramePictureTest,
                         testing::Values(PictureRow{1, 2, 9}, PictureRow{1, 0, 0}, PictureRow{1, 1, 0},
                                         PictureRow{1, 3, 0}, PictureRow{0, 2, 0}, PictureRow{2, 2, 0}),
                         [](const testing::TestParamInfo<PictureRow>& i) {
                             return "mode" + std::to_string(i.param.mode) + "type" + std::to_string(i.param.type);
                         });

TEST_F(PreviewTest, TheFrameArrivesOnTheFifthFrameAndCreatesTheCursorsAndTheBadge) {
    rdram.w16(cm::course_count.address(), courses);
    preview = create(cmv::initCharacterSelectCoursePreviewFrame, frame_priority);
    frame(); // the init
    const std::vector<int16_t> xs = {112, 74, 36, -2, -8};
    for (size_t f = 0; f < xs.size(); f++) {
        EXPECT_EQ(rdram.r32(cm::list_cursor_task.address()), 0u) << "frame " << f + 1;
        frame();
        EXPECT_EQ(x_of(preview), xs[f]);
    }
    const GameAddr cursor = rdram.r32(cm::list_cursor_task.address());
    ASSERT_NE(cursor, 0u);
    EXPECT_EQ(state_of(cursor), cmv::initCharacterSelectCourseListCursor);
    EXPECT_EQ(rdram.r16(cursor, ct::task::priority), 100);
    for (uint32_t entry : {cmv::initCharacterSelectCourseTitleCursor, cmv::initCharacterSelectCourseStatsBadge}) {
        ASSERT_EQ(tasks_in(entry).size(), 1u);
        EXPECT_EQ(rdram.r16(tasks_in(entry)[0], ct::task::priority), 98);
    }
    EXPECT_EQ(rdram.r8(cm::frame_state.address()), 3); // at rest
    frame();
    EXPECT_EQ(rest, 1u);
    EXPECT_TRUE(tasks_in(cmv::initCharacterSelectCourseTitleCursor).empty()); // running now

    // A chosen course holds it until the list is back; then it writes 6.
    set_menu_phase(phase::chosen);
    frame();
    EXPECT_EQ(rest, 1u); // counted before it takes the phase
    frame();
    EXPECT_EQ(rest, 0u);
    set_menu_phase(phase::list_back);
    frame();
    EXPECT_EQ(menu_phase(), phase::frame_back);
    EXPECT_EQ(rest, 0u); // back at rest from the next frame
    frame();
    EXPECT_EQ(rest, 1u);
}

TEST_F(PreviewTest, LeavingSlidesEverythingRightAndTheFrameWritesEightAFrameLater) {
    build(2);
    settle();
    set_menu_phase(phase::leaving);
    frame(); // every widget takes the phase
    EXPECT_EQ(x_of(preview), -8);
    for (int f = 1; f <= 5; f++) {
        frame();
        EXPECT_EQ(x_of(preview), -8 + 32 * f) << "frame " << f;
        const bool panels_left = f < 5;
        for (uint32_t n = 1; n <= 5; n++) EXPECT_EQ(alive(panel[n]), panels_left) << "panel " << n << " frame " << f;
        EXPECT_EQ(alive(exit), panels_left) << "frame " << f;
        EXPECT_EQ(menu_phase(), phase::leaving) << "frame " << f;
    }
    EXPECT_TRUE(alive(preview));
    frame();
    EXPECT_EQ(menu_phase(), phase::frame_gone);
    EXPECT_FALSE(alive(preview));
    EXPECT_TRUE(tiles().empty());
    EXPECT_EQ(rdram.r8(cm::frame_state.address()), 7);
}

// Panel 9, which no list creates, is a member like the others.
TEST_F(PreviewTest, PanelNineShowsItsPictureOnRowNine) {
    rdram.w16(cm::course_count.address(), 10);
    set_row(9);
    panel[9] = create(cmv::initCharacterSelectCoursePreviewPanel[8], 97);
    frames(9);
    EXPECT_EQ(y_of(panel[9]), -72);
    EXPECT_EQ(pictures(), (std::vector<uint32_t>{9}));
    EXPECT_EQ(state_of(panel[9]), cmv::updateCharacterSelectCoursePreviewPanel[8]);
}

} // namespace
} // namespace coursemenu_test
