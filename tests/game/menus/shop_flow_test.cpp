// The shop's flow on the widgets' fixture: the test's GameTask runs the
// flow's states one frame at a time, input is written into port 0's pressed
// and held words, and the sound, music, viewport, camera and task calls are
// logged. Rules of single screens are checked with no widgets (the test
// writes what they would); whole runs use the real shop and course select
// widgets.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/engine/dma.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/course_select.hpp"
#include "game/menus/menu_camera.hpp"
#include "game/race/viewports.hpp"
#include "save_note_fixture.hpp"
#include "shop_fixture.hpp"

namespace shop_test {
namespace {

namespace cs = drimzel::menus::course_select;
namespace csv = drimzel::menus::course_select::vram;
namespace gt = drimzel::game_tasks;
namespace menus = drimzel::menus;

constexpr uint32_t a_button = menus::button::a, b_button = menus::button::b, start_button = menus::button::start;
constexpr uint32_t up = menus::button::d_up, down = menus::button::d_down, left = menus::button::d_left;

// One logged call, stamped with the frame it happened in.
struct Event {
    int frame;
    std::string what;
    bool operator==(const Event&) const = default;
};
std::vector<Event> g_events;
// Steps taken so far in this test. It goes up before the state runs, so calls logged in the first
// step carry 1.
int g_frame = 0;
std::vector<uint32_t> g_cameras; // menuCameraObject at each camera update
void note(const std::string& s) { g_events.push_back({g_frame, s}); }

// The flow's state is a function address in the task's word at +8. A state changes screen by
// overwriting that word, and the next step calls whatever it then holds.
class ShopFlowTest : public ShopWidgetTest {
protected:
    void SetUp() override {
        ShopWidgetTest::SetUp();
        g_events.clear();
        g_cameras.clear();
        g_frame = 0;
        // Cameras hold this callback as an address, so the address must lead to a function before
        // a fake of that function can be reached.
        testkit::register_function(drimzel::menus::menu_camera::vram::updateMenuCameraObjectLookAtOriginCallback,
                                   updateMenuCameraObjectLookAtOriginCallback);
        testkit::fake(updateMenuCameraObjectLookAtOriginCallback, [](uint8_t* r, recomp_context*) {
            g_cameras.push_back(recomp::get(r, drimzel::menus::menu_camera::object));
        });
        testkit::fake(enqueueSoundEffect, [](uint8_t*, recomp_context* c) {
            note("sound " + std::to_string((int32_t)c->r4));
            EXPECT_EQ((int32_t)c->r5, 50);
        });
        testkit::fake(requestMusicSequenceBank,
                      [](uint8_t*, recomp_context* c) { note("bank " + std::to_string((int32_t)c->r4)); });
        testkit::fake(requestMusicSequenceStop,
                      [](uint8_t*, recomp_context* c) { note("stop " + std::to_string((int32_t)c->r4)); });
        testkit::fake(configureViewport, [](uint8_t* r, recomp_context* c) {
            // The height is the fifth argument and so lies on the stack; the entry reads like
            // "viewport 0 232,120 144x208".
            const int32_t h = recomp::mem_w(r, (GameAddr)c->r29 + 16);
            note("viewport " + std::to_string((int32_t)c->r4) + " " + std::to_string((int32_t)c->r5) + "," +
                 std::to_string((int32_t)c->r6) + " " + std::to_string((int32_t)c->r7) + "x" + std::to_string(h));
        });
        testkit::fake(resetViewport,
                      [](uint8_t*, recomp_context* c) { note("reset " + std::to_string((int32_t)c->r4)); });
        testkit::fake(enableViewportClear, [](uint8_t*, recomp_context*) {});
        testkit::fake(resetAllViewports, [](uint8_t*, recomp_context*) {});
        testkit::fake(resetRaceCameras, [](uint8_t*, recomp_context*) {});
        // The assets stay as the fixture filled their slots.
        testkit::fake(loadCompressedRomAsset, [](uint8_t*, recomp_context*) {});
        // Logs the first and third arguments in decimal and copies nothing, so a test sees a
        // requested copy in the log and not in memory.
        testkit::fake(dmaReadRom, [](uint8_t*, recomp_context* c) {
            note("dma " + std::to_string((uint32_t)c->r4) + " " + std::to_string((uint32_t)c->r6));
        });
        testkit::fake(resumeGameTask,
                      [](uint8_t*, recomp_context* c) { note("resume " + std::to_string((int32_t)c->r4)); });
        testkit::fake(removeGameTask,
                      [](uint8_t*, recomp_context* c) { note("remove " + std::to_string((int32_t)c->r4)); });
        rdram.w8(drimzel::race::game_mode.address(), drimzel::race::mode_shop);
        rdram.w8(drimzel::menus::free_render_task_count.address(), 2);
        // The cameras as the set-up leaves them, for tests that start later.
        for (uint32_t i = 0; i < 4; i++)
            rdram.w32(drimzel::race::camera_address(i) + 0x2C,
                      drimzel::menus::menu_camera::vram::updateMenuCameraObjectLookAtOriginCallback);
        // A test that does not choose another state begins with the shop's set-up on its first
        // step.
        set_state(sv::initCourseSelectMenu);
    }

    void set_state(uint32_t s) { rdram.w32(flow_task + 8, s); }
    uint32_t state() const { return rdram.r32(flow_task + 8); }
    // One frame of the flow; the buttons are pressed in it (and held with `held`).
    void step(uint32_t pressed = 0, uint32_t held = 0) {
        g_frame++;
        rdram.w32(menus::pressed_word(0), pressed);
        // A button pressed this frame is also down this frame, so the press is merged into the
        // held word.
        rdram.w32(menus::held_word(0), held | pressed);
        // Emptied before the state runs, so after a step the list holds the draws of that frame
        // alone.
        draws.clear();
        // The address is read once here; a state stored during the call first runs in the next
        // step.
        call_address(state());
        draw_queue();
        // Must follow the draw, which uses what the state queued. Without the two resets,
        // callbacks and scratch memory would pile up from frame to frame.
        call(resetRenderCallbackQueues);
        call(resetRenderScratchAllocator);
        expect_stack_balanced();
    }
    // Tests the condition before each step, so it takes no step when the condition already holds
    // and stops on the first frame that meets it. After the limit it returns false, and the caller
    // must check that.
    bool run_until(const std::function<bool()>& done, int limit = 200) {
        for (int i = 0; i < limit && !done(); i++) step();
        return done();
    }
    // The sound numbers in call order since the log was last cleared, without their frames.
    std::vector<int32_t> sounds() const {
        std::vector<int32_t> s;
        for (const Event& e : g_events)
            if (e.what.rfind("sound ", 0) == 0) s.push_back(std::stoi(e.what.substr(6)));
        return s;
    }
    // Compares the whole text, so "remove 4" does not match a longer entry; the frame is ignored.
    bool happened(const std::string& what) const {
        return std::any_of(g_events.begin(), g_events.end(), [&](const Event& e) { return e.what == what; });
    }
    // Bits 0 to 2 say that extra courses 9 to 11 are open, bits 3 to 5 that the player has been
    // told of each. Course 9 open and announced is 0x01 + 0x08 = 0x09.
    uint8_t bits() const { return rdram.r8(shop::save + 0x78D7); }
    void set_bits(uint8_t b) { rdram.w8(shop::save + 0x78D7, b); }
    uint8_t b8(const recomp::Global<uint8_t>& g) const { return rdram.r8(g.address()); }
    // While the grid is open this is its row plus 2, so 2 to 4 are rows 0 to 2; other values mean
    // it is not open for choosing.
    int16_t grid() const { return rdram.s16(shop::choice_phase[0].address()); }
    void set_grid(int16_t v) { rdram.w16(shop::choice_phase[0].address(), (uint16_t)v); }
    uint8_t index() const { return rdram.r8(cs::entry_index[0].address()); }
    uint8_t course() const { return rdram.r8(shop::first_player + 6); }
    // The state word alone is not enough: it already names the mode menu after the set-up's single
    // frame, while the rows are still coming in.
    bool rows_ready() const {
        return state() == sv::updateCourseSelectModeMenu && rdram.r32(shop::rest_count.address()) == 2 &&
               b8(shop::mode_choice_state) == 1;
    }
};

// ---- The set-up ----

struct VisitRow {
    // One visit to the shop: the unlock bits and mode cursor before it, then what the set-up must
    // leave. The last field is 1 when an announcement is due.
    const char* what;
    uint8_t bits_before, cursor_before;
    uint8_t bits_after, cursor_after, announced;
};
class ShopSetUpTest : public ShopFlowTest, public testing::WithParamInterface<VisitRow> {};

// The mode cursor survives the set-up only on row 1; a visit that begins on row 2 goes back to row
// 0. An announcement raises both the notice and the cursor flag.
TEST_P(ShopSetUpTest, AnnouncesNewExtraCoursesOnceAndKeepsOnlyTheDetailsRow) {
    const VisitRow& r = GetParam();
    set_bits(r.bits_before);
    rdram.w8(shop::mode_cursor.address(), r.cursor_before);
    step();
    EXPECT_EQ(bits(), r.bits_after) << r.what;
    EXPECT_EQ(b8(shop::mode_cursor), r.cursor_after);
    EXPECT_EQ(b8(shop::unlock_notice), r.announced);
    EXPECT_EQ(b8(shop::cursor_moved), r.announced);
    EXPECT_EQ(state(), sv::updateCourseSelectModeMenu);
    // The greeting sound waits for the fade; an announcement has none.
    ASSERT_TRUE(run_until([&] { return flow_word(0) == 0; }, 20));
    // Frame 1 is the set-up. Seven fade steps take off 252 and leave 3, so the eighth brings the
    // level to 0.
    EXPECT_EQ(g_frame, 1 + 8); // 255 less 36 a frame
    const std::vector<int32_t> s = sounds();
    EXPECT_EQ(std::count(s.begin(), s.end(), 68), r.announced ? 0 : 1);
    // The rows' task may still be in its first state or already in its second, so both are counted
    // and exactly one task must exist.
    EXPECT_EQ(tasks_in(sv::updateShopMenuModeChoiceRows).size() + tasks_in(sv::initShopMenuModeChoiceRows).size(), 1u);
}
// Told bits sit three places above the open bits: 0x06 gains 0x30 and becomes 0x36. A told bit
// without its open bit, as in the last row, is kept and announces nothing.
INSTANTIATE_TEST_SUITE_P(Visits, ShopSetUpTest,
                         testing::Values(VisitRow{"nothing new", 0x00, 0, 0x00, 0, 0},
                                         VisitRow{"course 9 new", 0x01, 1, 0x09, 1, 1},
                                         VisitRow{"course 9 already told", 0x09, 2, 0x09, 0, 0},
                                         VisitRow{"courses 10 and 11 new", 0x06, 2, 0x36, 0, 1},
                                         VisitRow{"told bit without the course", 0x08, 1, 0x08, 1, 0}));

TEST_F(ShopFlowTest, TheSetUpPlacesViewportZeroTheCamerasTheRawBlockAndTheFade) {
    step();
    EXPECT_TRUE(happened("bank 3"));
    EXPECT_TRUE(happened("viewport 0 232,120 144x208"));
    // The log prints the ROM address in decimal, hence the conversion of the hexadecimal constant.
    EXPECT_TRUE(happened("dma " + std::to_string(0x14B450u) + " 20048"));
    for (uint32_t i = 0; i < 4; i++) {
        const GameAddr camera = drimzel::race::camera_address(i);
        EXPECT_EQ(rdram.r32(camera + 0x2C),
                  drimzel::menus::menu_camera::vram::updateMenuCameraObjectLookAtOriginCallback);
        EXPECT_EQ(rdram.r32(camera + 0x24), 0x00A40000u);
    }
    // Flow word 0 carries the fade level; it starts at 255, and the menu's own alpha must agree
    // with it.
    EXPECT_EQ(flow_word(0), 255);
    EXPECT_EQ(rdram.s16(drimzel::menus::menu_fade_alpha.address()), 255);
    // An empty slot holds -1, so a value of 0 or more shows that a block was allocated.
    EXPECT_GE(rdram.s16(drimzel::assets::slot_address(12)), 0);
    // The mode rows run no camera; the course list runs player 0's.
    step();
    EXPECT_TRUE(g_cameras.empty());
}

// Without heap room for the racers' block the slot stays empty and nothing
// is copied (the game copied it to address 0).
TEST_F(ShopFlowTest, WithoutHeapRoomTheRawBlockIsNotCopiedAndSlotTwelveStaysEmpty) {
    // -1 is the allocator's answer when it has no room.
    testkit::fake(allocRelocatableHeapBlock, [](uint8_t*, recomp_context* c) { recomp::ret(c, -1); });
    // A marker at the start of memory, where a store through a zero address would land.
    rdram.w32(0x80000000u, 0x12345678u);
    step();
    EXPECT_EQ(rdram.s16(drimzel::assets::slot_address(12)), -1);
    // The DMA fake writes nothing, so the missing log entry is what proves that no copy was
    // requested; the marker covers direct stores.
    EXPECT_FALSE(
        std::any_of(g_events.begin(), g_events.end(), [](const Event& e) { return e.what.rfind("dma ", 0) == 0; }));
    EXPECT_EQ(rdram.r32(0x80000000u), 0x12345678u);
    EXPECT_EQ(state(), sv::updateCourseSelectModeMenu);
}

TEST_F(ShopFlowTest, ASecondVisitGreetsAgainAfterAnAnnouncement) {
    set_bits(0x01);
    step();
    ASSERT_TRUE(run_until([&] { return flow_word(0) == 0; }, 20));
    EXPECT_TRUE(sounds().empty());
    g_events.clear();
    // Drops the first visit's widget tasks, so the second set-up starts with an empty scheduler.
    call(initCallbackTaskScheduler, 0);
    set_state(sv::initCourseSelectMenu);
    step();
    // The told bit was stored on the first visit, so this one announces nothing and plays the
    // greeting again.
    EXPECT_EQ(bits(), 0x09);
    ASSERT_TRUE(run_until([&] { return flow_word(0) == 0; }, 20));
    EXPECT_EQ(sounds(), std::vector<int32_t>{68});
}

// ---- Hold-to-repeat ----

struct RepeatRow {
    const char* what;
    uint32_t state;
    int turn;               // from this frame on up is held instead (the counter runs on)
    std::vector<int> moves; // frames after the press on which the cursor moved
};
// A screen as its widgets would leave it, with no widgets running.
class ShopScreenTest : public ShopFlowTest {
protected:
    // The screen as its widgets would leave it, with no widgets running.
    void prepare(uint32_t s) {
        // Removes the running widgets; otherwise they would overwrite the values planted below.
        call(initCallbackTaskScheduler, 0);
        set_state(s);
        set_flow_word(0, 0);
        set_menu_phase(0);
        // The values at which the screens take buttons: 1 for the mode rows and for the column
        // list's cursor, 2 for the details screen.
        rdram.w8(shop::mode_choice_state.address(), 1);
        rdram.w8(cs::cursor_state_copy[0].address(), 1);
        rdram.w8(cs::open_column_course_count[0].address(), 3);
        rdram.w8(shop::details_state.address(), 2);
        // An open grid on its top row.
        if (s == sv::updateCourseSelectUnlockCourseList) set_grid(2);
        for (uint32_t k = 0; k < 4; k++) rdram.w8(cs::course_columns[0].address() + k, (uint8_t)(k == 3 ? 0 : k));
    }
    // Each screen keeps its cursor in a different variable. The grid's value is returned with its
    // offset of 2, which does not matter for spotting a move.
    int position(uint32_t s) const {
        if (s == sv::updateCourseSelectModeMenu) return b8(shop::mode_cursor);
        if (s == sv::updateCourseSelectCourseList) return index();
        if (s == sv::updateCourseSelectUnlockCourseList) return grid();
        return b8(shop::details_cursor);
    }
};
class RepeatTest : public ShopScreenTest, public testing::WithParamInterface<RepeatRow> {};

// Down is pressed in frame 0 and only held afterwards, so later moves come from the repeat. A move
// counts only if the position changed, so a cursor stopped at an end logs nothing; turning to up
// on the short screens keeps the repeat visible.
TEST_P(RepeatTest, AHeldDownStepsWithThePressThenByTheScreensRule) {
    const RepeatRow& r = GetParam();
    prepare(r.state);
    std::vector<int> moves;
    for (int f = 0; f < 24; f++) {
        const int before = position(r.state);
        // The column list's scroll is the widgets' to finish.
        rdram.w8(cs::preview_phase[0].address(), 0);
        rdram.w32(cs::preview_lift[0].address(), 0);
        step(f == 0 ? down : 0, r.turn >= 0 && f >= r.turn ? up : down);
        if (position(r.state) != before) moves.push_back(f);
    }
    EXPECT_EQ(moves, r.moves) << r.what;
}
// The first repeat comes after 11 frames and then every 3 on the mode rows and the details screen,
// after 8 and then every frame in the column list, after 8 and then every 2 in the grid. On the
// mode rows, down moves at 0 and 11 to row 2, then up at 14 and 17 returns to row 0. The turn at
// 12 does not restart the count.
INSTANTIATE_TEST_SUITE_P(
    Screens, RepeatTest,
    testing::Values(
        RepeatRow{"mode rows: rows 0..2", sv::updateCourseSelectModeMenu, 12, {0, 11, 14, 17}},
        RepeatRow{"column list: entries 0..3", sv::updateCourseSelectCourseList, 10, {0, 8, 9, 10, 11, 12}},
        RepeatRow{"details grid: rows 2..4", sv::updateCourseSelectUnlockCourseList, 9, {0, 8, 10, 12}},
        RepeatRow{"details screen: rows 0..9", sv::updateCourseSelectCourseDetailsMenu, -1, {0, 11, 14, 17, 20, 23}}),
    [](const testing::TestParamInfo<RepeatRow>& i) { return "row" + std::to_string(i.index); });

// ---- The column list ----

struct LastRow {
    // The conditions that decide whether the extra column is offered, and the index of the Back
    // entry that follows from them.
    const char* what;
    uint8_t extra, mode, character, players;
    uint8_t last;
};
class ColumnLastTest : public ShopScreenTest, public testing::WithParamInterface<LastRow> {};

TEST_P(ColumnLastTest, TheBackEntryIsFourWithAnExtraCourseOutsideDetailsModeAndCharacterFive) {
    const LastRow& r = GetParam();
    prepare(sv::updateCourseSelectCourseList);
    rdram.w8(shop::any_extra.address(), r.extra);
    rdram.w8(shop::mode_cursor.address(), r.mode);
    rdram.w8(shop::first_player + 5, r.character);
    rdram.w8(drimzel::race::player_count.address(), r.players);
    // The fourth column gets course 9, a number no other column has, so the chosen course shows
    // whether that entry was passed.
    for (uint32_t k = 0; k < 4; k++) rdram.w8(cs::course_columns[0].address() + k, (uint8_t)(k == 3 ? 9 : k));
    // Eight presses are more than the list has entries, so the cursor ends on the last one. The
    // scroll is cleared each time because no widget finishes it.
    for (int f = 0; f < 8; f++) {
        rdram.w8(cs::preview_phase[0].address(), 0);
        rdram.w32(cs::preview_lift[0].address(), 0);
        step(down);
    }
    EXPECT_EQ(index(), r.last) << r.what;
    EXPECT_EQ(b8(cs::fifth_entry_lit), 2);
    // Moving onto Back leaves the course unchanged: with Back at 4 it is entry 3's course 9, with
    // Back at 3 it is entry 2's course 2.
    EXPECT_EQ(course(), r.last == 4 ? 9 : 2); // the entry before Back
}
// An extra course adds the entry only when none of the other three conditions applies; each of
// them alone puts Back at 3 again.
INSTANTIATE_TEST_SUITE_P(Lists, ColumnLastTest,
                         testing::Values(LastRow{"no extra", 0, 0, 0, 1, 3}, LastRow{"an extra", 1, 0, 0, 1, 4},
                                         LastRow{"an extra, details mode", 1, 1, 0, 1, 3},
                                         LastRow{"an extra, character 5", 1, 0, 5, 1, 3},
                                         LastRow{"an extra, two players", 1, 0, 0, 2, 3}));

TEST_F(ShopScreenTest, BClosesTheListDuringAScrollButAWaitsForIt) {
    prepare(sv::updateCourseSelectCourseList);
    // Down is handled first and starts the scroll, so the A of the same frame finds it running and
    // opens nothing.
    step(down | a_button);
    EXPECT_EQ(index(), 1);
    EXPECT_NE(rdram.r32(cs::preview_lift[0].address()), 0u);
    EXPECT_EQ(grid(), 0);
    EXPECT_EQ(menu_phase(), 0);

    // Preparing the screen does not reset the scroll left by the first half, so it is cleared by
    // hand below.
    prepare(sv::updateCourseSelectCourseList);
    rdram.w8(cs::preview_phase[0].address(), 0);
    rdram.w32(cs::preview_lift[0].address(), 0);
    g_events.clear();
    step(down | b_button);
    EXPECT_EQ(menu_phase(), 9);
    // Two sounds from one frame: the cursor move and the closing both took effect.
    EXPECT_EQ(sounds(), (std::vector<int32_t>{25, 1}));
    // Closing waits for the scroll, then counts 15..27 and returns to the rows.
    step();
    EXPECT_EQ(menu_phase(), 9);
    // Stands in for the widget that would end the scroll; until then the phase stays at 9.
    rdram.w32(cs::preview_lift[0].address(), 0);
    step();
    EXPECT_EQ(menu_phase(), 3);
    EXPECT_EQ(b8(cs::close_countdown), 15);
    int n = 0;
    while (state() == sv::updateCourseSelectCourseList && n < 20) {
        step();
        n++;
    }
    // The countdown goes from 15 to 27, one a frame, which makes twelve steps.
    EXPECT_EQ(n, 12);
    EXPECT_EQ(state(), sv::updateCourseSelectModeMenu);
    EXPECT_EQ(flow_word(0), 1);
    EXPECT_EQ(course(), 0); // reopens on the first column
}

struct OpenRow {
    uint8_t course, index;
};
class ListOpenTest : public ShopFlowTest, public testing::WithParamInterface<OpenRow> {};

// Regular courses lie three to a row, so the column is the course modulo 3: course 5 opens column
// 2 and course 7 column 1. An extra course opens column 3. The selection then moves to the head of
// that column.
TEST_P(ListOpenTest, TheListOpensOnTheColumnOfTheCourseBeforeAtItsHead) {
    set_bits(0x06);
    set_course(GetParam().course);
    set_state(sv::initCourseSelectCourseList);
    step();
    EXPECT_EQ(index(), GetParam().index);
    // The extra column's head is 10 because bits 0x06 open courses 10 and 11 but not 9; the list
    // holds only the open ones, packed from the front.
    const uint8_t column[4] = {0, 1, 2, 10};
    EXPECT_EQ(course(), column[GetParam().index]);
    EXPECT_EQ(b8(shop::any_extra), 1);
    EXPECT_EQ(rdram.r8(cs::extra_course_list), 10);
    EXPECT_EQ(rdram.r8(cs::extra_course_list + 1), 11);
    EXPECT_EQ(state(), sv::updateCourseSelectCourseList);
    // The flow keeps the address of the task it has just added, which is still in its first state
    // after one step.
    EXPECT_EQ(rdram.r32(cs::extra_list_task.address()), task_in(csv::initCourseSelectExtraCourseIconList));
}
INSTANTIATE_TEST_SUITE_P(Courses, ListOpenTest,
                         testing::Values(OpenRow{0, 0}, OpenRow{5, 2}, OpenRow{7, 1}, OpenRow{11, 3}));

TEST_F(ShopFlowTest, BackFromTheDetailsLastRowReopensTheColumnUsedLast) {
    set_state(sv::returnToCourseSelectModeMenu);
    set_course(7);
    // Word 2 at 9 keeps the flow waiting here and 11 lets it go on. The test writes both values,
    // since no widget is there to do it.
    set_flow_word(2, 9);
    step();
    EXPECT_EQ(state(), sv::returnToCourseSelectModeMenu);
    set_flow_word(2, 11);
    step();
    EXPECT_EQ(state(), sv::updateCourseSelectModeMenu);
    // Course 7 becomes 7 % 3 = 1, the head of its column.
    EXPECT_EQ(course(), 1);
    EXPECT_EQ(flow_word(0), 1);
    EXPECT_EQ(flow_word(2), 0);
}

// ---- The buy grid ----

struct BuyRow {
    // The course's status and the money before A is pressed, then the message, sounds and prompt
    // that must follow; message 0 is none.
    const char* what;
    int8_t status;
    int32_t money;
    uint16_t message;
    std::vector<int32_t> sounds;
    bool prompt;
};
class BuyTest : public ShopScreenTest, public testing::WithParamInterface<BuyRow> {};

TEST_P(BuyTest, APriceUpToTheMoneyIsBoughtElseTheMessageSays) {
    const BuyRow& r = GetParam();
    prepare(sv::updateCourseSelectCourseList);
    // Grid value 3 is row 1, and with column 1 the course is 3 * 1 + 1 = 4, whose planted price is
    // 5000.
    set_grid(3); // row 1 of column 1: course 4
    set_course(1);
    rdram.w8(cs::entry_index[0].address(), 1);
    set_status(4, r.status);
    set_money(r.money);
    step(a_button);
    // Left out when the prompt is open, because there a second A would confirm the purchase.
    if (!r.prompt) step(a_button); // a second A adds no second message or sound
    EXPECT_EQ(course(), 4);
    EXPECT_EQ(rdram.r16(shop::list_message.address()), r.message) << r.what;
    EXPECT_EQ(sounds(), r.sounds);
    EXPECT_EQ(state() == sv::updateCourseSelectPurchasePrompt, r.prompt);
    if (r.prompt) {
        EXPECT_EQ(rdram.r8(cs::preview_in_state[0].address()), 7);
        EXPECT_EQ(flow_word(1), 0);
    }
}
// The price is compared inclusively: 5000 buys and 4999 does not. A course already bought gives
// message 2 without a sound, however much money there is.
INSTANTIATE_TEST_SUITE_P(Money, BuyTest,
                         testing::Values(BuyRow{"equal to the price", -1, 5000, 0, {73}, true},
                                         BuyRow{"one short", -1, 4999, 1, {71}, false},
                                         BuyRow{"negative money counts as plenty", -1, -1, 0, {73}, true},
                                         BuyRow{"bought already", 9, 100000, 2, {}, false}),
                         [](const testing::TestParamInfo<BuyRow>& i) { return "row" + std::to_string(i.index); });

// ---- The way out ----

TEST_F(ShopFlowTest, ExtraCourseElevenComesOnlyWhenTheShopIsLeftWithEveryRegularCourseBought) {
    // 9 is the status a purchase writes, so all nine regular courses count as bought.
    for (uint32_t c = 0; c < 9; c++) set_status(c, 9);
    set_bits(0x03);
    set_state(sv::exitCourseSelectMenu);
    set_flow_word(0, 0);
    int n = 0;
    while (!happened("remove 4") && n < 20) {
        step();
        n++;
        // Until the frame that removes the task, bit 2 (course 11) must stay clear; it may appear
        // only together with the removal.
        if (!happened("remove 4")) {
            EXPECT_EQ(bits(), 0x03);
        }
    }
    EXPECT_EQ(n, 9); // eight frames of fade, then the hand-shake
    EXPECT_TRUE(happened("resume 2"));
    EXPECT_EQ(bits(), 0x07);

    g_events.clear();
    // One regular course missing is enough to withhold course 11.
    set_status(5, -1);
    set_bits(0x03);
    // Starts the fade over for a second exit. Ten steps are enough, since the exit takes nine.
    set_flow_word(0, 0);
    for (int f = 0; f < 10; f++) step();
    EXPECT_TRUE(happened("remove 4"));
    EXPECT_EQ(bits(), 0x03);
}

// ---- Whole runs with the real widgets ----

class ShopRunTest : public ShopFlowTest {
protected:
    // Text for a failed wait: run_until reports only false, and these values show at which stage
    // the screen stopped.
    std::string where() const {
        return "state " + std::to_string(state()) + " grid " + std::to_string(grid()) + " menuPhase " +
               std::to_string(menu_phase()) + " cursor copy " +
               std::to_string(rdram.r8(cs::cursor_state_copy[0].address())) + " slots " +
               std::to_string(rdram.r8(cs::preview_in_state[0].address())) + "/" +
               std::to_string(rdram.r8(cs::preview_out_state[0].address())) + " phase word " +
               std::to_string(flow_word(2)) + " rest " + std::to_string(rdram.r32(shop::rest_count.address())) +
               " details " + std::to_string(b8(shop::details_state)) + " countdown " +
               std::to_string(b8(cs::close_countdown));
    }
    // From the set-up until the mode rows take buttons.
    void open_shop() {
        step();
        // A fatal assertion in a helper leaves only the helper. The test itself goes on, so later
        // failures may follow from this one.
        ASSERT_TRUE(run_until([&] { return rows_ready(); })) << where();
    }
    // A on a mode row, then until the column list takes buttons.
    void open_list(uint8_t row) {
        // Writes the cursor directly instead of steering to the row, so the helper works from any
        // row.
        rdram.w8(shop::mode_cursor.address(), row);
        step(a_button);
        ASSERT_TRUE(run_until([&] {
            return state() == sv::updateCourseSelectCourseList && rdram.r8(cs::cursor_state_copy[0].address()) == 1;
        })) << where();
    }
    // Down in the column list, then until its scroll has ended.
    void column_down() {
        step(down);
        // The cursor can be ready before the scroll is over, so the wait also needs the phase's
        // low bit clear and the lift at zero.
        ASSERT_TRUE(run_until([&] {
            return rdram.r8(cs::cursor_state_copy[0].address()) == 1 &&
                   (rdram.r8(cs::preview_phase[0].address()) & 1) == 0 && rdram.r32(cs::preview_lift[0].address()) == 0;
        })) << where();
    }
    // A on the column, then until the grid is open.
    void open_grid() {
        step(a_button);
        ASSERT_TRUE(run_until([&] { return grid() >= 2 && grid() <= 4; })) << where();
    }
    // The details mode's list on column 1, then its grid.
    void open_details_grid() {
        open_shop();
        // Row 1 is the details mode, where A on a column leads to the grid of courses to inspect
        // and not to buy.
        open_list(1);
        column_down();
        step(a_button);
        ASSERT_TRUE(run_until([&] {
            return state() == sv::updateCourseSelectUnlockCourseList && grid() >= 2 && grid() <= 4;
        })) << where();
    }
    // Until the details screen takes buttons.
    void until_details_ready() {
        ASSERT_TRUE(run_until([&] {
            return state() == sv::updateCourseSelectCourseDetailsMenu && b8(shop::details_state) == 2;
        })) << where();
    }
};

TEST_F(ShopRunTest, AFullPurchaseCountsTheMoneyDownBuysTheCourseAndBringsTheRowsBack) {
    set_money(20000);
    open_shop();
    open_list(0);
    EXPECT_EQ(course(), 0);
    open_grid();
    EXPECT_EQ(tasks_in(sv::updateCourseUnlockPricePanel).size(), 1u);
    // Nothing bought: the column offers its first course alone.
    step(down);
    EXPECT_EQ(course(), 0);
    // Forgets the greeting and the cursor sounds, so the lists below hold the purchase alone.
    g_events.clear();
    step(a_button);
    ASSERT_EQ(state(), sv::updateCourseSelectPurchasePrompt) << where();
    // The first A opened the prompt; this one confirms it, which flow word 1 shows as 2.
    step(a_button);
    EXPECT_EQ(flow_word(1), 2);
    EXPECT_EQ(sounds(), (std::vector<int32_t>{73, 69}));
    EXPECT_TRUE(tasks_in(sv::updateCourseUnlockPurchasePrompt).empty());
    // The status is written at the end of the count-down, so the money can be checked as soon as
    // it reads 9: 20000 - 1000 = 19000.
    ASSERT_TRUE(run_until([&] { return status(0) == 9; })) << where();
    EXPECT_EQ(money(), 20000 - (int32_t)planted_price(0));
    EXPECT_EQ(bits() & 4, 0);
    ASSERT_TRUE(run_until([&] { return menu_phase() == 3; })) << where();
    ASSERT_TRUE(run_until([&] { return state() == sv::updateCourseSelectModeMenu; })) << where();
    EXPECT_EQ(course(), 0);
    ASSERT_TRUE(run_until([&] { return rows_ready(); })) << where();
    EXPECT_TRUE(tasks_in(sv::updateCourseUnlockPricePanel).empty());
    // Checked again once the rows are back, to show that the count-down took nothing more while
    // the screens closed.
    EXPECT_EQ(money(), 20000 - (int32_t)planted_price(0));
    // The greeting was seen: no sound 68 on the way back.
    EXPECT_EQ(sounds(), (std::vector<int32_t>{73, 69}));
}

// Course 8 is row 2 of column 2 (3 * 2 + 2), hence two moves in the column list and two in the
// grid.
TEST_F(ShopRunTest, BuyingTheLastRegularCourseOpensCourseElevenOnlyOnTheWayOut) {
    for (uint32_t c = 0; c < 8; c++) set_status(c, 9);
    set_money(100000);
    open_shop();
    open_list(0);
    column_down();
    column_down();
    EXPECT_EQ(index(), 2);
    open_grid();
    step(down);
    step(down);
    ASSERT_EQ(course(), 8) << where();
    step(a_button);
    step(a_button);
    // A longer limit, because this wait spans the count-down, the closing of the grid and list,
    // and the return of the rows.
    ASSERT_TRUE(run_until([&] { return rows_ready(); }, 300)) << where();
    EXPECT_EQ(status(8), 9);
    // All nine courses are bought by now, yet course 11's bit is still clear; it is set during the
    // exit.
    EXPECT_EQ(bits(), 0);
    // Leave by B: the rows go, the music stops, the fade covers.
    step(b_button);
    ASSERT_TRUE(run_until([&] { return happened("remove 4"); })) << where();
    EXPECT_TRUE(happened("stop 8"));
    EXPECT_EQ(bits(), 4);
}

TEST_F(ShopRunTest, ADetailTileRewritesTheStatusAndThePreviewClosesInThirtyFrames) {
    set_status(1, 0);
    // A status selects a detail tile, seven to a page: 9 / 7 is page 1 and 9 % 7 is tile 2.
    set_status(4, 9); // page 1, tile 2
    open_details_grid();
    step(down);
    EXPECT_EQ(course(), 4);
    step(a_button);
    EXPECT_EQ(state(), sv::initCourseSelectCourseDetailsMenu);
    EXPECT_EQ(flow_word(2), 1);
    until_details_ready();
    EXPECT_EQ(b8(shop::details_page), 1);
    EXPECT_EQ(b8(shop::details_cursor), 2);
    // Tile 4 of page 1.
    step(down);
    step(down);
    g_events.clear();
    step(a_button);
    EXPECT_EQ(state(), sv::initCourseSelectPreview);
    step();
    // The chosen tile is mapped through the planted table: page 1, tile 4 gives status 0.
    EXPECT_EQ(status(4), (int8_t)planted_transition(1, 4));
    EXPECT_EQ(rdram.r16(cs::preview_override.address()), 10);
    EXPECT_TRUE(happened("viewport 1 232,120 144x120"));
    EXPECT_EQ(sounds(), std::vector<int32_t>{23});
    EXPECT_FALSE(tasks_in(sv::updateCoursePreviewCloseSparkles).empty());
    // Counts from the frame after the one that started the preview until viewport 1 is reset.
    int n = 0;
    while (!happened("reset 1") && n < 40) {
        step();
        n++;
    }
    EXPECT_EQ(n, 30);
    EXPECT_TRUE(happened("viewport 1 232,120 144x116"));
    EXPECT_EQ(state(), sv::updateCourseSelectCourseDetailsMenu);
    EXPECT_EQ(b8(shop::details_state), 2);
    EXPECT_EQ(rdram.r16(cs::preview_override.address()), 0);
    EXPECT_TRUE(tasks_in(sv::updateCoursePreviewCloseSparkles).empty());
    // The preview ran cameras 0 and 1.
    EXPECT_EQ(g_cameras[g_cameras.size() - 2], drimzel::race::camera_address(0));
    EXPECT_EQ(g_cameras.back(), drimzel::race::camera_address(1));
}

// Mended: status bytes a note holds outside -1..13 come back from the read
// as the nearest ones the game writes. Course 1's 127 opens the details on
// the last tile of page 1; course 0's -100 is a course not bought, which the
// buy grid sells (the price panel and its count-down read the course's
// price and status).
TEST_F(ShopRunTest, StatusBytesOfANoteOutsideTheirRangeStayOnTheDetailsPages) {
    save_note::SaveNote note;
    set_status(1, 127);
    // The fixture's call is a protected member, so it is handed to the note as a lambda.
    note.round_trip(rdram, [&](recomp_func_t f, uint16_t port) { call(f, port); });
    // 127 is limited to 13, the highest status, which is page 1, tile 6 (7 + 6).
    EXPECT_EQ(status(1), 13);
    open_details_grid();
    EXPECT_EQ(course(), 1);
    step(a_button);
    until_details_ready();
    EXPECT_EQ(b8(shop::details_page), 1);
    EXPECT_EQ(b8(shop::details_cursor), 6);
}

TEST_F(ShopRunTest, ACourseANoteMarksBelowMinusOneIsSoldAsNotBought) {
    save_note::SaveNote note;
    set_status(0, -100);
    set_money(20000);
    note.round_trip(rdram, [&](recomp_func_t f, uint16_t port) { call(f, port); });
    // The read raises -100 to -1, the value of a course not bought, so the purchase below runs as
    // usual at course 0's price of 1000.
    EXPECT_EQ(status(0), -1);
    open_shop();
    open_list(0);
    open_grid();
    ASSERT_EQ(course(), 0);
    step(a_button);
    ASSERT_EQ(state(), sv::updateCourseSelectPurchasePrompt) << where();
    step(a_button);
    ASSERT_TRUE(run_until([&] { return status(0) == 9; })) << where();
    EXPECT_EQ(money(), 20000 - (int32_t)planted_price(0));
}

TEST_F(ShopRunTest, APageTurnThenRowEightBackToTheGridAndRowNineBackToTheRows) {
    // Status 3 lies on page 0, so the turn to the left has to wrap round to page 1.
    set_status(1, 3);
    open_details_grid();
    step(a_button);
    until_details_ready();
    EXPECT_EQ(b8(shop::details_page), 0);
    // Left turns the page with the cursor hidden.
    step(left);
    EXPECT_EQ(state(), sv::waitCourseSelectRecordsClose);
    EXPECT_EQ(b8(shop::page_turn_left), 1);
    // The flow leaves the details state while the old page closes; the page number is checked once
    // it is back, when the turn flag must be clear as well.
    ASSERT_TRUE(run_until([&] { return state() == sv::updateCourseSelectCourseDetailsMenu; })) << where();
    EXPECT_EQ(b8(shop::details_page), 1);
    EXPECT_EQ(b8(shop::page_turn_left), 0);
    // B: back to the grid.
    step(b_button);
    EXPECT_EQ(flow_word(2), 3);
    ASSERT_TRUE(run_until([&] { return state() == sv::updateCourseSelectUnlockCourseList; })) << where();
    // Word 2 is back at 0 once the grid's state runs, so the next visit to the details starts from
    // a clean value.
    EXPECT_EQ(flow_word(2), 0);
    EXPECT_TRUE(tasks_in(sv::updateCourseDetailsMenu).empty());
    // Into the details again, then row 9: the mode rows.
    ASSERT_TRUE(run_until([&] { return grid() >= 2 && grid() <= 4; })) << where();
    step(a_button);
    until_details_ready();
    // Nine presses reach row 9 from any starting row, because the cursor stops at the last one.
    for (int k = 0; k < 9; k++) step(down);
    EXPECT_EQ(b8(shop::details_cursor), 9);
    step(a_button);
    EXPECT_EQ(flow_word(2), 9);
    ASSERT_TRUE(run_until([&] { return rows_ready(); }, 300)) << where();
    // Course 1 heads its own column, so the column used last and the course coincide, and the list
    // opens there again.
    EXPECT_EQ(course(), 1);
    // The list reopens on that column.
    open_list(1);
    EXPECT_EQ(index(), 1);
}

} // namespace
} // namespace shop_test
