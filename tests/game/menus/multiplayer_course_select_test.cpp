// The multiplayer course select on whole game frames (the race setup's
// fixture: the frame driver on the road's cartridge, a script of buttons
// per port). Most tests play the widgets' part themselves (a fake of the
// widgets' frame that keeps each player's cursor ready and his previews at
// rest, opens a list at once and closes it at once), so the flow's own rules
// show frame by frame; the countdown's hold and the whole screens run the
// real widgets.
#include <algorithm>
#include <functional>

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/menus/course_select.hpp"
#include "game/menus/menu_camera.hpp"
#include "game/menus/multiplayer_course_select.hpp"
#include "game/menus/race_setup.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/viewports.hpp"
#include "race_setup_fixture.hpp"
#include "testkit/road_menus.hpp"

namespace racesetup_test {
namespace {

namespace cs = drimzel::menus::course_select;
namespace mcs = drimzel::menus::multiplayer_course_select;
namespace fv = drimzel::menus::multiplayer_course_select::vram;
namespace race = drimzel::race;
namespace pak = drimzel::controller_pak;
using drimzel::menus::race_setup::choice_phase;
using drimzel::racers::racer_address;
using rc = drimzel::race::race_camera;

constexpr uint16_t b_button = (uint16_t)menus::button::b;

std::vector<std::string> g_music;
std::vector<uint32_t> g_results; // menuCursor each time the router was resumed
struct Viewport {
    int32_t index, x, y, w, h, sw, sh;
    uint32_t aspect;
    bool operator==(const Viewport&) const = default;
};
std::vector<Viewport> g_viewports;

// The widgets' part when the test plays it: the course count each open
// list publishes.
uint8_t g_course_count = 3;

void scripted_widgets(uint8_t* rdram, recomp_context*) {
    const uint32_t n = recomp::get(rdram, race::player_count);
    for (uint32_t p = 0; p < n && p < 4; p++) {
        const GameAddr r = racer_address(p);
        const uint8_t status = recomp::get(rdram, r, cs::player::status);
        // The cursor is idle (1) while the player chooses a group.
        recomp::set(rdram, cs::cursor_state_copy[p], (uint8_t)(status == cs::status::choosing ? 1 : 2));
        // A preview change ends within the frame.
        const uint8_t ph = recomp::get(rdram, cs::preview_phase[p]);
        if ((ph & 1) != 0) {
            recomp::set(rdram, cs::preview_phase[p], (uint8_t)((ph + 1) & 3));
            recomp::set(rdram, cs::preview_lift[p], 0);
        }
        // The zoom and the list: 9 -> 1 -> 2 + the remembered row; a closing
        // list (5..8) folds to 0 and the player chooses a group again.
        const int16_t c = recomp::get(rdram, choice_phase[p]);
        if (c == 9) recomp::set(rdram, choice_phase[p], 1);
        if (c == 1) {
            recomp::set(rdram, choice_phase[p], (int16_t)(2 + recomp::get(rdram, cs::remembered_course_row[p])));
            recomp::set(rdram, cs::open_column_course_count[p], g_course_count);
        }
        if (c >= 5 && c <= 8 && status != cs::status::board_chosen) {
            recomp::set(rdram, choice_phase[p], 0);
            if (status == cs::status::kind_confirmed) recomp::set(rdram, r, cs::player::status, cs::status::choosing);
        }
    }
}

class MultiplayerCourseSelectTest : public RaceSetupTest {
protected:
    MultiplayerCourseSelectTest() {
        g_music.clear();
        g_results.clear();
        g_viewports.clear();
        g_course_count = 3;
        testkit::fake(requestMusicSequenceBank, [](uint8_t* rdram, recomp_context* ctx) {
            g_music.push_back("bank " + std::to_string((int32_t)ctx->r4));
            requestMusicSequenceBank(rdram, ctx);
        });
        testkit::fake(requestMusicSequenceStop, [](uint8_t* rdram, recomp_context* ctx) {
            g_music.push_back("stop " + std::to_string((int32_t)ctx->r4));
            requestMusicSequenceStop(rdram, ctx);
        });
        testkit::fake(resumeGameTask, [](uint8_t* rdram, recomp_context* ctx) {
            if ((int32_t)ctx->r4 == group::router) g_results.push_back(recomp::get(rdram, race::flow_result_word));
            resumeGameTask(rdram, ctx);
        });
        testkit::fake(configureViewport, [](uint8_t* rdram, recomp_context* ctx) {
            auto arg = [&](uint32_t k) { return recomp::mem_w(rdram, (GameAddr)ctx->r29 + 16 + 4 * k); };
            g_viewports.push_back({(int32_t)ctx->r4, (int32_t)ctx->r5, (int32_t)ctx->r6, (int32_t)ctx->r7, arg(0),
                                   arg(1), arg(2), (uint32_t)arg(3)});
            configureViewport(rdram, ctx);
        });
    }
    void script_widgets() { testkit::fake(updateCallbackTasks, scripted_widgets); }

    // Boots with `players` controllers and players, runs `set_up` on the
    // booted memory (save records, characters, last courses), then the
    // set-up frame.
    void start(
        FrameDriver& d, uint8_t players, const std::function<void()>& set_up = [] {}) {
        open(d, controllers(players), drimzel::menus::vram::initMultiplayerCourseSelectMenu);
        rdram.w8(race::player_count, players);
        set_up();
        run(d);
    }
    // Until the fade-in is over and every player may take group input.
    void until_ready(FrameDriver& d) {
        ASSERT_TRUE(run_until(
            d,
            [&] {
                if (flow_local(mcs::fade_local) != 0) return false;
                for (uint32_t p = 0; p < players(); p++)
                    if (rdram.r8(cs::cursor_state_copy[p]) != 1) return false;
                return true;
            },
            200));
    }
    uint32_t players() { return rdram.r8(race::player_count); }
    void save_byte(uint32_t p, uint32_t course, int8_t v) {
        rdram.w8(pak::save_data(p) + pak::save_record::course_status[course].offset(), (uint8_t)v);
    }
    uint8_t status(uint32_t p) { return rdram.r8(racer_address(p) + 8); }
    uint8_t course(uint32_t p) { return rdram.r8(racer_address(p) + 6); }
    uint8_t chosen_status(uint32_t p) { return rdram.r8(racer_address(p) + 7); }
    int16_t phase(uint32_t p) { return rdram.s16(choice_phase[p]); }
    uint8_t cursor(uint32_t p) { return rdram.r8(cs::entry_index[p]); }
    uint8_t countdown() { return rdram.r8(cs::close_countdown); }
    // A one-frame press on a port, seen by the flow within the next two frames.
    void tap(FrameDriver& d, uint32_t port, uint16_t buttons) {
        press(port, d.frames_run() + 2, buttons);
        run(d, 2);
    }
    void hold(uint32_t port, int from, int frames, uint16_t buttons) {
        for (int f = from; f < from + frames; f++) press(port, f, buttons);
    }
    std::vector<int32_t> sound_ids(int from = 0) {
        std::vector<int32_t> out;
        for (const Sound& s : g_log.sounds)
            if (s.frame >= from) out.push_back(s.id);
        return out;
    }
    // Group level to course level on group g: the cursor moved there from
    // group 0 and A taken; true once the player stands at course level.
    void open_group(FrameDriver& d, uint32_t p, uint8_t g) {
        for (uint8_t k = 0; k < g; k++) tap(d, p, down);
        ASSERT_EQ(cursor(p), g);
        tap(d, p, a_button);
        ASSERT_TRUE(run_until(
            d, [&] { return phase(p) >= 2 && phase(p) <= 4; }, 10));
    }
};

// ---- The set-up ----

struct TablesRow {
    const char* what;
    std::vector<std::pair<uint32_t, int8_t>> save; // course, byte (others 0)
    std::array<uint8_t, 3> available;
    uint8_t extras; // fifthEntryEnabled
    std::array<uint8_t, 4> groups;
    std::array<uint8_t, 3> extra_list;
};
void PrintTo(const TablesRow& r, std::ostream* os) { *os << r.what; }
class MultiplayerCourseSelectTablesTest : public MultiplayerCourseSelectTest,
                                          public testing::WithParamInterface<TablesRow> {};

// Each player's tables come from his own save record: a group closes only
// when all three of its courses are -1, the extra courses count when their
// bytes add up to more than -3, and the fourth group entry is the first
// extra course he may choose.
TEST_P(MultiplayerCourseSelectTablesTest, EachPlayersTablesComeFromHisSaveBytes) {
    const TablesRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, 2, [&] {
            for (uint32_t c = 0; c < 12; c++) save_byte(0, c, c < 9 ? 0 : -1);
            for (uint32_t c = 0; c < 12; c++) save_byte(1, c, c < 9 ? 0 : -1);
            for (const auto& [c, v] : row.save) save_byte(1, c, v);
            rdram.w32(cs::extra_course_list + 3, 0xEEEEEEu); // player 1's list, stale
        });
        EXPECT_EQ(flow_state(d), fv::updateMultiplayerCourseSelectMenu);
        // Player 0 (every regular course, no extra course) is not touched by
        // player 1's bytes.
        for (uint32_t g = 0; g < 3; g++) EXPECT_EQ(rdram.r8(cs::kind_available + g), 1);
        EXPECT_EQ(rdram.r8(cs::fifth_entry_enabled[0]), 0);
        EXPECT_EQ(rdram.r32(cs::course_columns[0]), 0x00010200u);
        std::array<uint8_t, 3> available{};
        for (uint32_t g = 0; g < 3; g++) available[g] = rdram.r8(cs::kind_available + 3 + g);
        EXPECT_EQ(available, row.available);
        EXPECT_EQ(rdram.r8(cs::fifth_entry_enabled[1]), row.extras);
        EXPECT_EQ(rdram.r8(cs::special_kind_mark[1]), row.extras ? 4 : 0);
        std::array<uint8_t, 4> groups{};
        for (uint32_t g = 0; g < 4; g++) groups[g] = rdram.r8(cs::course_columns[1].address() + g);
        EXPECT_EQ(groups, row.groups);
        if (row.extras) {
            std::array<uint8_t, 3> list{};
            for (uint32_t k = 0; k < 3; k++) list[k] = rdram.r8(cs::extra_course_list + 3 + k);
            EXPECT_EQ(list, row.extra_list);
        }
        // The widgets' screen phase stays 0 on this screen.
        EXPECT_EQ(flow_local(2), 0);
    }));
}
INSTANTIATE_TEST_SUITE_P(
    Saves, MultiplayerCourseSelectTablesTest,
    testing::Values(TablesRow{"every regular course, no extra", {}, {1, 1, 1}, 0, {0, 1, 2, 0}, {}},
                    TablesRow{"three -1 close group 1", {{1, -1}, {4, -1}, {7, -1}}, {1, 0, 1}, 0, {0, 1, 2, 0}, {}},
                    TablesRow{"two -1 keep group 2 open", {{2, -1}, {5, -1}}, {1, 1, 1}, 0, {0, 1, 2, 0}, {}},
                    TablesRow{"extra courses 10 and 11", {{10, 0}, {11, 3}}, {1, 1, 1}, 1, {0, 1, 2, 10}, {10, 11, 0}},
                    TablesRow{"only extra course 9", {{9, 2}}, {1, 1, 1}, 1, {0, 1, 2, 9}, {9, 0, 0}},
                    TablesRow{
                        "all closed but 11",
                        {{0, -1}, {1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1}, {6, -1}, {7, -1}, {8, -1}, {11, 1}},
                        {0, 0, 0},
                        1,
                        {0, 1, 2, 11},
                        {11, 0, 0}}));

struct StartRow {
    const char* what;
    uint8_t character, last_course, exit_flag;
    uint8_t cursor, row, course, flag_after;
};
void PrintTo(const StartRow& r, std::ostream* os) { *os << r.what; }
class MultiplayerCourseSelectStartTest : public MultiplayerCourseSelectTest,
                                         public testing::WithParamInterface<StartRow> {};

// One player with extra courses 10 and 11: the cursors start from the
// course he chose last time.
TEST_P(MultiplayerCourseSelectStartTest, TheCursorsStartAtTheLastCourse) {
    const StartRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, 1, [&] {
            save_byte(0, 9, -1);
            rdram.w8(racer_address(0) + 5, row.character);
            rdram.w8(racer_address(0) + 6, row.last_course);
            rdram.w8(cs::fifth_entry_lit, row.exit_flag);
            rdram.w8(cs::remembered_course_row[0], 2);
        });
        EXPECT_EQ(cursor(0), row.cursor);
        EXPECT_EQ(rdram.r8(cs::remembered_course_row[0]), row.row);
        EXPECT_EQ(course(0), row.course);
        EXPECT_EQ(rdram.r8(cs::fifth_entry_lit), row.flag_after);
    }));
}
INSTANTIATE_TEST_SUITE_P(
    Courses, MultiplayerCourseSelectStartTest,
    testing::Values(StartRow{"regular course 7: group 1, row 2", 0, 7, 0, 1, 2, 1, 0},
                    StartRow{"extra course 11: group 3, its place in the list", 0, 11, 0, 3, 1, 10, 0},
                    StartRow{"character 5's course 14: group 2, row 0", 5, 14, 0, 2, 0, 2, 0},
                    StartRow{"character 5 back from an extra course", 5, 10, 0, 0, 0, 0, 0},
                    StartRow{"left by the exit after course 5: group 0", 0, 5, 1, 0, 1, 0, 0},
                    StartRow{"left by the exit after the extra group", 0, 10, 1, 3, 0, 2, 1},
                    // Decided: no group before group 0, so group 0's entry.
                    StartRow{"character 5 left by the exit after an extra course", 5, 10, 1, 0, 0, 0, 1}));

// The viewports by the player count, and the four cameras orbiting through
// the menu camera's update at the count's distance.
class MultiplayerCourseSelectCountTest : public MultiplayerCourseSelectTest,
                                         public testing::WithParamInterface<uint8_t> {};

TEST_P(MultiplayerCourseSelectCountTest, ViewportsAndCamerasFollowThePlayerCount) {
    const uint8_t n = GetParam();
    const std::vector<Viewport> one = {{0, 232, 120, 144, 208, 160, 240, 0x3FAAAAABu}};
    const std::vector<Viewport> two = {{0, 228, 74, 132, 84, 168, 116, 0x3FAAAAABu},
                                       {1, 228, 174, 132, 84, 168, 116, 0x3FAAAAABu}};
    const std::vector<Viewport> four = {{0, 120, 68, 68, 64, 96, 96, 0x3FAAAAABu},
                                        {1, 120, 168, 68, 64, 96, 96, 0x3FAAAAABu},
                                        {2, 260, 68, 68, 64, 96, 96, 0x3FAAAAABu},
                                        {3, 260, 168, 68, 64, 96, 96, 0x3FAAAAABu}};
    const std::vector<Viewport>* expected[] = {&one, &two, &four, &four};
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, n);
        EXPECT_EQ(g_viewports, *expected[n - 1]);
        for (uint32_t c = 0; c < 4; c++) {
            EXPECT_EQ(rdram.r32(race::camera_address(c), rc::update_function),
                      drimzel::menus::menu_camera::vram::updateMenuCameraObjectLookAtOriginCallback);
            EXPECT_EQ(rdram.s32(race::camera_address(c), rc::orbit_distance), n == 1 ? 0xA40000 : 0x894000);
        }
        // Each frame names each camera in turn; the last one stays.
        run(d);
        EXPECT_EQ(rdram.r32(drimzel::menus::menu_camera::object), race::camera_address(3));
    }));
}

// The forward countdown: 1 in the frame every player stands confirmed, held
// at 1 by the previews' confirmation blink (its counter runs from the seed 1
// to 15: 14 frames); the blink's last frame sets 16 with one player, while
// with more the countdown counts on from 1; the screen fades out at 25 with
// the music stopped and goes on (menuCursor 0). The real widgets.
TEST_P(MultiplayerCourseSelectCountTest, ThePreviewsHoldTheForwardCountdown) {
    const uint8_t n = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, n);
        until_ready(d);
        for (uint32_t p = 0; p < n; p++) {
            tap(d, p, a_button);
            ASSERT_TRUE(run_until(
                d, [&] { return phase(p) >= 2 && phase(p) <= 4; }, 120))
                << "phase " << phase(p);
        }
        for (uint32_t p = 0; p < n; p++) press(p, d.frames_run() + 2, a_button);
        std::vector<uint8_t> countdowns;
        ASSERT_TRUE(run_until(
            d,
            [&] {
                if (countdown() != 0) countdowns.push_back(countdown());
                return flow_state(d) == fv::fadeOutMultiplayerCourseSelectMenu;
            },
            80));
        std::vector<uint8_t> want(n == 1 ? 13 : 14, 1);
        for (int v = n == 1 ? 16 : 2; v <= 25; v++) want.push_back((uint8_t)v);
        EXPECT_EQ(countdowns, want);
        EXPECT_EQ(g_music, std::vector<std::string>{"stop 8"});
        ASSERT_TRUE(run_until(
            d, [&] { return !d.group(group::sub_flow); }, 30));
        EXPECT_EQ(g_results, std::vector<uint32_t>{0});
    }));
}
INSTANTIATE_TEST_SUITE_P(Players, MultiplayerCourseSelectCountTest, testing::Values(1, 2, 3, 4),
                         [](const testing::TestParamInfo<uint8_t>& i) { return std::to_string(i.param) + "players"; });

// ---- Input ----

struct HoldRow {
    const char* what;
    bool course_level;
    uint16_t direction;
    std::vector<int> move_frames; // after the first move
    std::vector<int32_t> positions;
};
void PrintTo(const HoldRow& r, std::ostream* os) { *os << r.what; }
class MultiplayerCourseSelectHoldTest : public MultiplayerCourseSelectTest,
                                        public testing::WithParamInterface<HoldRow> {};

// A held direction moves on the press, again 8 frames later and then every
// frame at group level, every second frame at course level.
TEST_P(MultiplayerCourseSelectHoldTest, AHeldDirectionRepeatsByTheLevelsRule) {
    const HoldRow& row = GetParam();
    script_widgets();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, 1, [&] { save_byte(0, 10, 0); }); // an extra group: four groups and the exit
        until_ready(d);
        if (row.course_level) open_group(d, 0, 0);
        const int from = d.frames_run() + 2;
        hold(0, from, 20, row.direction);
        auto position = [&] { return row.course_level ? (int32_t)phase(0) : (int32_t)cursor(0); };
        int32_t last = position();
        int first = -1;
        std::vector<int> frames;
        std::vector<int32_t> positions;
        for (int i = 0; i < 24; i++) {
            run(d);
            if (position() == last) continue;
            last = position();
            if (first < 0) first = d.frames_run();
            frames.push_back(d.frames_run() - first);
            positions.push_back(last);
        }
        EXPECT_EQ(frames, row.move_frames);
        EXPECT_EQ(positions, row.positions);
        EXPECT_EQ(sounds_with(25).size(), frames.size()); // one cursor sound a move
    }));
}
INSTANTIATE_TEST_SUITE_P(
    Levels, MultiplayerCourseSelectHoldTest,
    testing::Values(HoldRow{"group level down to the exit", false, down, {0, 8, 9, 10}, {1, 2, 3, 4}},
                    HoldRow{"course level down to the last row", true, down, {0, 8}, {3, 4}}));

// Group-level input waits for the player's cursor, his status and a
// resting preview.
TEST_F(MultiplayerCourseSelectTest, GroupInputWaitsForTheCursorAndTheRestingPreview) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, 2, [&] {
            for (uint32_t c = 9; c < 12; c++) save_byte(1, c, -1); // three groups for player 1
        });
        // The real widgets: no input before the cursors are ready.
        tap(d, 1, down);
        EXPECT_EQ(cursor(1), 0);
        EXPECT_EQ(rdram.r8(cs::cursor_state_copy[1]), 0);
        until_ready(d);
        // A change of group starts the previews' scroll, which holds group
        // input back until it ends.
        press(1, d.frames_run() + 2, down);
        ASSERT_TRUE(run_until(
            d, [&] { return cursor(1) == 1; }, 4));
        EXPECT_EQ(course(1), 1);
        EXPECT_EQ(rdram.r8(cs::preview_phase[1]) & 1, 1);
        EXPECT_LT(rdram.s32(cs::preview_lift[1]), 0) << "down: the lift is negative";
        press(1, d.frames_run() + 1, down);
        run(d, 2);
        EXPECT_EQ(cursor(1), 1) << "no move while the preview scrolls";
        // Two players: no exit position, the highest cursor is the last group.
        ASSERT_TRUE(run_until(
            d, [&] { return (rdram.r8(cs::preview_phase[1]) & 1) == 0 && rdram.r8(cs::cursor_state_copy[1]) == 1; },
            30));
        tap(d, 1, down);
        ASSERT_TRUE(run_until(
            d, [&] { return (rdram.r8(cs::preview_phase[1]) & 1) == 0; }, 30));
        tap(d, 1, down);
        EXPECT_EQ(cursor(1), 2);
        EXPECT_EQ(course(1), 2);
        ASSERT_TRUE(run_until(
            d, [&] { return (rdram.r8(cs::preview_phase[1]) & 1) == 0; }, 30));
        tap(d, 1, down);
        EXPECT_EQ(cursor(1), 2) << "two players: no exit position below the last group";
        EXPECT_EQ(cursor(0), 0);
    }));
}

// A confirmed unavailable group does nothing; an available one plays the
// confirmation and its group sound and starts the zoom.
TEST_F(MultiplayerCourseSelectTest, AClosedGroupCannotBeConfirmed) {
    script_widgets();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, 1, [&] {
            for (uint32_t c : {1u, 4u, 7u}) save_byte(0, c, -1);
        });
        until_ready(d);
        tap(d, 0, down);
        int from = d.frames_run() + 1;
        tap(d, 0, a_button);
        EXPECT_EQ(status(0), 0);
        EXPECT_EQ(phase(0), 0);
        EXPECT_EQ(sound_ids(from), std::vector<int32_t>{});
        tap(d, 0, down);
        from = d.frames_run() + 1;
        tap(d, 0, a_button);
        EXPECT_EQ(status(0), 1);
        EXPECT_EQ(sound_ids(from), (std::vector<int32_t>{24, testkit::course_select_group_sound + 2}));
    }));
}

// With one player A on the exit position takes him back: menuCursor 1, the
// music kept; the course byte is the last group's entry, the exit flag set.
TEST_F(MultiplayerCourseSelectTest, TheSinglePlayersExitLeavesBack) {
    script_widgets();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, 1, [&] {
            save_byte(0, 9, -1);
            save_byte(0, 10, -1);
        });
        until_ready(d);
        for (int k = 0; k < 4; k++) tap(d, 0, down);
        EXPECT_EQ(cursor(0), 4);
        EXPECT_EQ(course(0), 11);
        EXPECT_EQ(rdram.r8(cs::fifth_entry_lit), 1);
        EXPECT_EQ(rdram.r8(cs::preview_phase[0]), 2) << "the exit is no group: no preview change";
        tap(d, 0, down);
        EXPECT_EQ(cursor(0), 4);
        press(0, d.frames_run() + 2, a_button);
        ASSERT_TRUE(run_until(
            d, [&] { return status(0) == cs::status::done; }, 3));
        EXPECT_EQ(sounds_with(24).size(), 1u);
        EXPECT_EQ(rdram.r8(cs::cursors_hidden), 1);
        run(d);
        EXPECT_EQ(status(0), cs::status::leave) << "every player is leaving: the countdown from 15";
        EXPECT_EQ(countdown(), 15);
        EXPECT_EQ(rdram.r32(race::flow_result_word), 1u);
        ASSERT_TRUE(run_until(
            d, [&] { return flow_state(d) == fv::fadeOutMultiplayerCourseSelectMenu; }, 20));
        ASSERT_TRUE(run_until(
            d, [&] { return !d.group(group::sub_flow); }, 20));
        EXPECT_EQ(g_results, std::vector<uint32_t>{1});
        EXPECT_TRUE(std::find(g_music.begin(), g_music.end(), "stop 8") == g_music.end());
        EXPECT_EQ(rdram.r8(cs::fifth_entry_lit), 1) << "kept for the next visit";
    }));
}

// Any player's B at group level takes everyone back, the others at course
// level or confirmed too; the countdown then runs 10 frames from 15.
TEST_F(MultiplayerCourseSelectTest, OnePlayersBackAtGroupLevelTakesEveryoneBack) {
    script_widgets();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, 3);
        until_ready(d);
        open_group(d, 0, 1);
        tap(d, 0, a_button);
        ASSERT_EQ(status(0), cs::status::board_chosen);
        open_group(d, 1, 0);
        ASSERT_EQ(status(1), cs::status::kind_confirmed);
        tap(d, 2, b_button);
        EXPECT_EQ(rdram.r8(cs::cursors_hidden), 1);
        std::vector<uint8_t> countdowns;
        ASSERT_TRUE(run_until(
            d,
            [&] {
                if (countdown() != 0) countdowns.push_back(countdown());
                return flow_state(d) == fv::fadeOutMultiplayerCourseSelectMenu;
            },
            40));
        EXPECT_EQ(countdowns, (std::vector<uint8_t>{15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}));
        for (uint32_t p = 0; p < 4; p++) EXPECT_EQ(status(p), cs::status::leave) << "player " << p;
        EXPECT_EQ(rdram.r32(race::flow_result_word), 1u);
        EXPECT_TRUE(std::find(g_music.begin(), g_music.end(), "stop 8") == g_music.end());
    }));
}

// A confirmation and another player's B in the same frame: the second
// player takes his course back, so the countdown does not start; once both
// stand confirmed in one frame it does.
TEST_F(MultiplayerCourseSelectTest, AConfirmAndAnotherPlayersBackDoNotStartTheCountdown) {
    script_widgets();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, 2);
        until_ready(d);
        open_group(d, 1, 2);
        tap(d, 1, down);
        tap(d, 1, a_button);
        ASSERT_EQ(status(1), cs::status::board_chosen);
        EXPECT_EQ(course(1), 5);
        EXPECT_EQ(rdram.r8(cs::preview_in_state[1]), mcs::preview_confirmed);
        open_group(d, 0, 0);
        const int f = d.frames_run() + 2;
        press(0, f, a_button);
        press(1, f, b_button);
        run(d, 2);
        EXPECT_EQ(status(0), cs::status::board_chosen);
        EXPECT_EQ(status(1), cs::status::kind_confirmed);
        EXPECT_EQ(phase(1), 3) << "back on his row";
        EXPECT_EQ(rdram.r8(cs::preview_in_state[1]), mcs::preview_idle);
        EXPECT_EQ(countdown(), 0);
        press(1, d.frames_run() + 2, a_button);
        ASSERT_TRUE(run_until(
            d, [&] { return countdown() != 0; }, 3));
        EXPECT_EQ(countdown(), 1) << "in the frame both stand confirmed";
    }));
}

struct ConfirmRow {
    const char* what;
    uint8_t character;
    uint8_t group, row;
    uint8_t course, status_byte;
};
void PrintTo(const ConfirmRow& r, std::ostream* os) { *os << r.what; }
class MultiplayerCourseSelectConfirmTest : public MultiplayerCourseSelectTest,
                                           public testing::WithParamInterface<ConfirmRow> {};

// The confirmed course and its save byte; character 5 races the regular
// courses as course + 12, with save byte 0.
TEST_P(MultiplayerCourseSelectConfirmTest, TheChosenCourseAndItsSaveByteAreReported) {
    const ConfirmRow& row = GetParam();
    script_widgets();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, 1, [&] {
            rdram.w8(racer_address(0) + 5, row.character);
            for (uint32_t c = 0; c < 12; c++) save_byte(0, c, (int8_t)(c + 1));
            save_byte(0, 9, -1);
        });
        until_ready(d);
        open_group(d, 0, row.group);
        for (uint8_t k = 0; k < row.row; k++) tap(d, 0, down);
        tap(d, 0, a_button);
        EXPECT_EQ(course(0), row.course);
        EXPECT_EQ(chosen_status(0), row.status_byte);
        EXPECT_EQ(rdram.r8(cs::level_text_flag), 1);
    }));
}
INSTANTIATE_TEST_SUITE_P(Courses, MultiplayerCourseSelectConfirmTest,
                         testing::Values(ConfirmRow{"course 7 with its save byte", 0, 1, 2, 7, 8},
                                         ConfirmRow{"character 5: course 4 as 16, byte 0", 5, 1, 1, 16, 0},
                                         ConfirmRow{"extra group: the list's second course", 0, 3, 1, 11, 0}));

// ---- The real widgets ----

// Whole screens for one to four players on the real widgets: each player
// opens the group his port number gives, takes its first course and the
// screen hands the courses on to the router.
class MultiplayerCourseSelectWholeTest : public MultiplayerCourseSelectTest,
                                         public testing::WithParamInterface<uint8_t> {};

TEST_P(MultiplayerCourseSelectWholeTest, EveryPlayerPicksACourseAndTheScreenGoesOn) {
    const uint8_t n = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, n, [&] {
            for (uint32_t p = 0; p < n; p++) {
                rdram.w8(racer_address(p) + 5, (uint8_t)p);
                save_byte(p, 3 + p % 3, (int8_t)(10 + p));
            }
        });
        // Each player: down to his group, A, then A on the second row.
        agent = [&](uint32_t p) -> uint16_t {
            if (p >= n) return 0;
            if (phase(p) == 0 && status(p) == 0 && rdram.r8(cs::cursor_state_copy[p]) == 1 &&
                (rdram.r8(cs::preview_phase[p]) & 1) == 0 && rdram.s32(cs::preview_lift[p]) == 0)
                return cursor(p) < p % 3 ? down : a_button;
            if (phase(p) == 2) return down;
            if (phase(p) == 3 && status(p) == 1) return a_button;
            return 0;
        };
        ASSERT_TRUE(run_until(
            d, [&] { return !d.group(group::sub_flow); }, 600))
            << "phase " << phase(0) << ", status " << (int)status(0) << ", countdown " << (int)countdown();
        EXPECT_EQ(g_results, std::vector<uint32_t>{0});
        for (uint32_t p = 0; p < n; p++) {
            EXPECT_EQ(course(p), 3 + p % 3) << "player " << p;
            EXPECT_EQ(chosen_status(p), 10 + p) << "player " << p;
        }
        EXPECT_EQ(g_music, std::vector<std::string>{"stop 8"});
        EXPECT_EQ(rdram.r8(drimzel::menus::render_hold), 0);
    }));
}
INSTANTIATE_TEST_SUITE_P(Players, MultiplayerCourseSelectWholeTest, testing::Values(1, 2, 3, 4),
                         [](const testing::TestParamInfo<uint8_t>& i) { return std::to_string(i.param) + "players"; });

} // namespace
} // namespace racesetup_test
