// The course menu after the character select on whole game frames, with the
// real lists and widgets beside them on the road's course menu data: the
// list and starting row each entry chooses, the hold-to-repeat of the row,
// the buttons and the ways out (one player back to his screen without a
// fade, several players and a confirmed course fading out to the router),
// the confirm prompt, and whole visits through the router from each entry.
#include <algorithm>

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/menus/course_menu.hpp"
#include "game/menus/option_cards.hpp"
#include "game/menus/race_type_select.hpp"
#include "game/menus/splitscreen_select.hpp"
#include "race_setup_fixture.hpp"
#include "save_note_fixture.hpp"

namespace racesetup_test {
namespace {

namespace cm = drimzel::menus::course_menu;
namespace cmv = drimzel::menus::course_menu::vram;
namespace oc = drimzel::menus::option_cards;
namespace ss = drimzel::menus::splitscreen_select;
namespace sv = drimzel::menus::splitscreen_select::vram;
namespace rt = drimzel::menus::race_type_select;
namespace tv = drimzel::menus::race_type_select::vram;
namespace race = drimzel::race;
namespace rv = drimzel::race::vram;
namespace phase = drimzel::menus::course_menu::phase;
namespace pak = drimzel::controller_pak;
namespace gt = drimzel::game_tasks;

constexpr uint16_t b_button = (uint16_t)menus::button::b;

// What reached the music requests, and what the screen left when it
// resumed the router.
struct Music {
    int frame;
    std::string what;
    bool operator==(const Music&) const = default;
};
std::vector<Music> g_music;
struct Handover {
    int16_t course;
    uint32_t result;
    uint8_t back_flag;
    bool operator==(const Handover&) const = default;
};
std::vector<Handover> g_handovers;

class CourseMenuFlowTest : public RaceSetupTest {
protected:
    CourseMenuFlowTest() {
        g_music.clear();
        g_handovers.clear();
        testkit::fake(requestMusicSequenceBank, [](uint8_t* rdram, recomp_context* ctx) {
            g_music.push_back({g_log.frame, "bank " + std::to_string((int32_t)ctx->r4)});
            requestMusicSequenceBank(rdram, ctx);
        });
        testkit::fake(requestMusicSequenceStop, [](uint8_t* rdram, recomp_context* ctx) {
            g_music.push_back({g_log.frame, "stop " + std::to_string((int32_t)ctx->r4)});
            requestMusicSequenceStop(rdram, ctx);
        });
        testkit::fake(resumeGameTask, [](uint8_t* rdram, recomp_context* ctx) {
            if ((int32_t)ctx->r4 == group::router)
                g_handovers.push_back({recomp::get(rdram, race::course_id), recomp::get(rdram, race::flow_result_word),
                                       recomp::get(rdram, cm::back_flag)});
            resumeGameTask(rdram, ctx);
        });
    }

    // Boots the road with these players, game mode and race type, then
    // `set_up` (on the booted memory), then starts `group` at `state`. The
    // widget list is fresh, as the screens before the course menu leave it.
    void start(
        FrameDriver& d, uint8_t group_id, GameAddr state, uint8_t players, uint8_t mode = 0, uint8_t race_type = 0,
        const std::function<void()>& set_up = [] {}) {
        open(d);
        rdram.w8(race::player_count.address(), players);
        rdram.w8(race::game_mode.address(), mode);
        rdram.w8(race::race_type.address(), race_type);
        set_up();
        d.call(initCallbackTaskScheduler, 0);
        d.start_flow(group_id, state);
    }
    // The button on the frame after next, then those two frames.
    void tap(FrameDriver& d, uint16_t buttons) {
        press(0, d.frames_run() + 2, buttons);
        run(d, 2);
    }
    void hold(int from, int frames, uint16_t buttons) {
        for (int f = from; f < from + frames; f++) press(0, f, buttons);
    }

    int16_t cursor_row() { return rdram.s16(cm::row.address()); }
    uint16_t count() { return rdram.r16(cm::course_count.address()); }
    uint8_t menu_phase() { return rdram.r8(cm::first_racer + 8); }
    uint32_t rest() { return rdram.r32(cm::rest_count.address()); }
    int16_t choice() { return rdram.s16(cm::choice.address()); }

    // Until the flow takes buttons: the list cursor ready and every resting
    // widget counted.
    void until_list_ready(FrameDriver& d) {
        ASSERT_TRUE(run_until(
            d,
            [&] {
                return flow_state(d) == cmv::updateCharacterSelectCourseMenu && rdram.r8(cm::list_state) == 1 &&
                       rest() == count() + 1u && rdram.r8(cm::choice_timer) == 0;
            },
            200))
            << "state " << std::hex << flow_state(d) << std::dec << ", list " << (int)rdram.r8(cm::list_state)
            << ", rest " << rest();
    }
    // Once the buttons count, A on the row under the cursor, then until the
    // course panel waits.
    void take_course(FrameDriver& d) {
        until_list_ready(d);
        tap(d, a_button);
        ASSERT_TRUE(run_until(
            d,
            [&] {
                return flow_state(d) == cmv::updateCharacterSelectCourseSubmenu &&
                       rdram.r8(cm::popup_state) == cm::popup::waiting;
            },
            120))
            << "phase " << (int)menu_phase() << ", popup " << (int)rdram.r8(cm::popup_state);
    }
    // A on the panel, then until the confirm cursor is open.
    void open_prompt(FrameDriver& d) {
        tap(d, a_button);
        ASSERT_TRUE(run_until(
            d, [&] { return choice() == cm::confirm::first; }, 30));
    }
    // Until the group-4 task has gone.
    void until_sub_flow_ends(FrameDriver& d) {
        ASSERT_TRUE(run_until(
            d, [&] { return !d.group(group::sub_flow); }, 200))
            << "state " << std::hex << flow_state(d) << std::dec << ", phase " << (int)menu_phase();
    }
    GameAddr router_state(FrameDriver& d) {
        auto t = d.group(group::router);
        return t ? t->state : 0;
    }
    // Whether the router takes `state` within a few frames.
    bool router_reaches(FrameDriver& d, GameAddr state) {
        return run_until(
            d, [&] { return router_state(d) == state; }, 3);
    }
    std::vector<int> frames_of_sound(int32_t id, int from = 0) const {
        std::vector<int> out;
        for (const Sound& s : g_log.sounds)
            if (s.id == id && s.frame >= from) out.push_back(s.frame);
        return out;
    }
    // Plants a course-id list in the booted memory.
    void plant_list(GameAddr at, const std::vector<int16_t>& ids) {
        for (uint32_t i = 0; i < ids.size(); i++) rdram.w16(at + 2 * i, (uint16_t)ids[i]);
    }
};

// ---- The list and the starting row ----

struct EntryRow {
    const char* what;
    uint8_t path; // 0x800EC9DD
    uint8_t race_type;
    uint8_t level;             // menuPassLevel
    std::vector<int16_t> list; // planted over the chosen list ({} keeps the road's)
    int16_t id;
    GameAddr shown;
    uint16_t count;
    int16_t start;
};
void PrintTo(const EntryRow& r, std::ostream* os) { *os << r.what; }
class EntryTest : public CourseMenuFlowTest, public testing::WithParamInterface<EntryRow> {};

const std::vector<int16_t> with_nine = {0, 1, 2, 3, 4, 5, 9, -1};

// The id is looked for in entries 0..9 of the list chosen by 0x800EC9DD and
// the race type, after the list's replacement rule; an id in no entry, or
// found only past the end mark, starts on row 0.
TEST_P(EntryTest, TheEntryChoosesTheListAndTheStartingRow) {
    const EntryRow& row = GetParam();
    const GameAddr entry = row.path == 1 ? cmv::initCharacterSelectCourseMenuFromRaceTypeSelect
                                         : cmv::initCharacterSelectCourseMenuFromPlayerSelect;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, group::sub_flow, entry, 1, row.path == 1 ? 1 : 0, row.race_type, [&] {
            rdram.w8(cm::race_type_path.address(), row.path);
            rdram.w8(pak::save_data(0) + pak::save_record::pass_level.offset(), row.level);
            rdram.w16(cm::row.address(), (uint16_t)row.id);
            if (!row.list.empty()) plant_list(row.shown, row.list);
        });
        run(d);
        EXPECT_EQ(flow_state(d), cmv::updateCharacterSelectCourseMenu);
        EXPECT_EQ(rdram.r32(cm::shown_list.address()), row.shown);
        EXPECT_EQ(count(), row.count);
        EXPECT_EQ(cursor_row(), row.start);
        EXPECT_EQ(rdram.r8(cm::pass_level.address()), row.level);
    }));
}

constexpr GameAddr level(uint32_t p) { return cm::unlocked_lists + cm::unlocked_list_bytes * p; }

INSTANTIATE_TEST_SUITE_P(
    Entries, EntryTest,
    testing::Values(
        EntryRow{"unlocked: an id is its row", 0, 0, 0, {}, 3, level(0), 6, 3},
        EntryRow{"unlocked: the exit row's -1 becomes 9", 0, 0, 1, with_nine, -1, level(1), 7, 6},
        EntryRow{"unlocked: at progress 3", 0, 0, 3, {}, 8, level(3), 9, 8},
        EntryRow{"unlocked: an id in no entry starts on row 0", 0, 0, 0, {}, 8, level(0), 6, 0},
        EntryRow{"unlocked: found only past the end mark", 0, 0, 0, {0, 1, 2, 3, 4, 5, -1, 8}, 8, level(0), 6, 0},
        EntryRow{"unlocked: at most ten courses", 0, 0, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11}, 10, level(2), 10, 9},
        EntryRow{"limited: 1 stays", 1, 0, 0, {}, 1, cm::limited_list, 3, 1},
        EntryRow{"limited: 9 stays", 1, 1, 0, {}, 9, cm::limited_list, 3, 2},
        EntryRow{"limited: 4 becomes 9", 1, 0, 0, {}, 4, cm::limited_list, 3, 2},
        EntryRow{"limited: -1 becomes 9", 1, 1, 0, {}, -1, cm::limited_list, 3, 2},
        EntryRow{"single: race type 2 gives course 7", 1, 2, 0, {}, 3, cm::single_course_list, 1, 0},
        EntryRow{"single: race type 3 too", 1, 3, 0, {3, 7, -1}, 9, cm::single_course_list, 2, 1}),
    [](const testing::TestParamInfo<EntryRow>& i) { return "row" + std::to_string(i.index); });

// menuPassLevel takes the highest pass level of the racing players' records
// and is never lowered.
TEST_F(CourseMenuFlowTest, TheProgressIsTheRacingPlayersHighestPassLevel) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, group::sub_flow, cmv::initCharacterSelectCourseMenuFromPlayerSelect, 2, 0, 0, [&] {
            rdram.w8(pak::save_data(1) + pak::save_record::pass_level.offset(), 2);
            rdram.w8(pak::save_data(2) + pak::save_record::pass_level.offset(), 3); // not racing
        });
        run(d);
        EXPECT_EQ(rdram.r8(cm::pass_level.address()), 2);
        EXPECT_EQ(rdram.r32(cm::shown_list.address()), level(2));
        EXPECT_EQ(count(), 8);

        rdram.w8(pak::save_data(1) + pak::save_record::pass_level.offset(), 0);
        d.start_flow(group::sub_flow, cmv::initCharacterSelectCourseMenuFromPlayerSelect);
        run(d);
        EXPECT_EQ(rdram.r8(cm::pass_level.address()), 2);
    }));
}

// Mended: a note whose pass level no list has a row for comes back from the
// read as 3, and the entry shows progress 3's list.
TEST_F(CourseMenuFlowTest, APassLevelAboveThreeReadFromANoteShowsTheLastList) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        save_note::SaveNote note;
        start(d, group::sub_flow, cmv::initCharacterSelectCourseMenuFromPlayerSelect, 1, 0, 0, [&] {
            rdram.w8(pak::save_data(0) + pak::save_record::pass_level.offset(), 200);
            note.round_trip(rdram, [&](recomp_func_t f, uint16_t port) { d.call(f, port); });
        });
        run(d);
        EXPECT_EQ(rdram.r8(pak::save_data(0) + pak::save_record::pass_level.offset()), 3);
        EXPECT_EQ(rdram.r8(cm::pass_level.address()), 3);
        EXPECT_EQ(rdram.r32(cm::shown_list.address()), level(3));
        EXPECT_EQ(count(), 9);
    }));
}

// ---- Moving the row ----

// A held direction moves on the press, 11 frames later, then every third
// frame, with sound 25 each time; down on the exit row and up on row 0 do
// nothing and play nothing.
TEST_F(CourseMenuFlowTest, HeldUpOrDownRepeatsAndStopsSilentlyAtTheEnds) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, group::sub_flow, cmv::initCharacterSelectCourseMenuFromPlayerSelect, 1);
        until_list_ready(d);
        for (uint16_t direction : {down, up}) {
            SCOPED_TRACE(direction == down ? "down" : "up");
            const int from = d.frames_run() + 2;
            hold(from, 40, direction);
            std::vector<int> moves;
            int16_t last = cursor_row();
            for (int i = 0; i < 42; i++) {
                run(d);
                if (cursor_row() != last) moves.push_back(d.frames_run());
                last = cursor_row();
            }
            ASSERT_FALSE(moves.empty());
            const int first = moves[0];
            std::vector<int> expected = {first};
            for (int k = 0; k < 5; k++) expected.push_back(first + 11 + 3 * k);
            EXPECT_EQ(moves, expected);
            EXPECT_EQ(frames_of_sound(25, from), expected);
            EXPECT_EQ(cursor_row(), direction == down ? 6 : 0);
            run(d, 4);
        }
    }));
}

// A list of ten courses without an end mark: the row stops at the exit row,
// row 10 (the game went on while the entry under the row was not -1).
TEST_F(CourseMenuFlowTest, TheRowStopsAtTheExitRowOfAListWithoutAnEndMark) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, group::sub_flow, cmv::initCharacterSelectCourseMenuFromPlayerSelect, 1, 0, 0, [&] {
            plant_list(level(0), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11});
            rdram.w16(cm::row.address(), 9);
        });
        ASSERT_TRUE(run_until(
            d, [&] { return rdram.r8(cm::list_state) == 1; }, 100));
        ASSERT_EQ(count(), 10);
        ASSERT_EQ(cursor_row(), 9);
        const int from = d.frames_run() + 2;
        hold(from, 30, down);
        run(d, 32);
        EXPECT_EQ(cursor_row(), 10);
        EXPECT_EQ(frames_of_sound(25, from).size(), 1u);
    }));
}

// ---- The buttons and the ways out ----

struct ExitRow {
    const char* what;
    uint8_t players;
    uint8_t path;    // 0x800EC9DD
    uint16_t button; // pressed on the row
    int16_t on_row;
    GameAddr next;   // the state after the widgets have gone, 0: the sub-flow ends
    int16_t course;  // the course id left
    uint32_t result; // menuCursor left
    uint8_t back_flag;
};
void PrintTo(const ExitRow& r, std::ostream* os) { *os << r.what; }
class ExitTest : public CourseMenuFlowTest, public testing::WithParamInterface<ExitRow> {};

// B, or A on the exit row: the widgets slide out (music stop 8); one player
// goes back to his screen in the same task without a fade, the list entry of
// the row (-1 for the exit row) as the course id and menuCursor 0; several
// fade out to the router with menuCursor 1 and courseMenuBackFlag 1.
TEST_P(ExitTest, BackOrTheExitRowLeavesTheScreen) {
    const ExitRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        const GameAddr entry = row.path == 1 ? cmv::initCharacterSelectCourseMenuFromRaceTypeSelect
                                             : cmv::initCharacterSelectCourseMenuFromPlayerSelect;
        start(d, group::sub_flow, entry, row.players, row.path, 0,
              [&] { rdram.w8(cm::race_type_path.address(), row.path); });
        until_list_ready(d);
        for (int16_t r = 0; r < row.on_row; r++) tap(d, down);
        ASSERT_EQ(cursor_row(), row.on_row);
        until_list_ready(d); // the preview panels have followed the row
        const int at = d.frames_run() + 2;
        tap(d, row.button);
        EXPECT_EQ(frames_of_sound(1, at), (std::vector<int>{at}));
        EXPECT_EQ(menu_phase(), phase::leaving);
        EXPECT_EQ(flow_state(d), cmv::handleCharacterSelectCourseSelection);
        EXPECT_TRUE(std::count(g_music.begin(), g_music.end(), Music{at, "stop 8"}) == 1);
        ASSERT_TRUE(run_until(
            d, [&] { return flow_state(d) != cmv::handleCharacterSelectCourseSelection; }, 60));
        if (row.next != 0) {
            EXPECT_EQ(flow_state(d), row.next);
            EXPECT_EQ(rdram.s16(menus::menu_fade_alpha), 0); // no fade
        } else {
            EXPECT_EQ(flow_state(d), cmv::fadeOutCharacterSelectCourseMenu);
            until_sub_flow_ends(d);
            EXPECT_EQ(g_handovers, (std::vector<Handover>{{row.course, row.result, row.back_flag}}));
        }
        EXPECT_EQ(cursor_row(), row.course);
        if (row.next != 0) {
            EXPECT_EQ(rdram.r32(race::flow_result_word.address()), 0u);
        }
    }));
}

INSTANTIATE_TEST_SUITE_P(Ways, ExitTest,
                         testing::Values(ExitRow{"one player, B on a course", 1, 0, b_button, 2,
                                                 cmv::returnToRaceSplitscreenSelectMenu, 2, 0, 0},
                                         ExitRow{"one player, A on the exit row", 1, 0, a_button, 6,
                                                 cmv::returnToRaceSplitscreenSelectMenu, -1, 0, 0},
                                         ExitRow{"one player, Start on the exit row", 1, 0, start_button, 6,
                                                 cmv::returnToRaceSplitscreenSelectMenu, -1, 0, 0},
                                         ExitRow{"one player from the race types, B", 1, 1, b_button, 1,
                                                 cmv::returnToRaceTypeSelectMenu, 1, 0, 0},
                                         ExitRow{"two players, B on a course", 2, 0, b_button, 1, 0, 1, 1, 1},
                                         ExitRow{"two players, A on the exit row", 2, 0, a_button, 6, 0, -1, 1, 1}),
                         [](const testing::TestParamInfo<ExitRow>& i) { return "row" + std::to_string(i.index); });

// A, Start and B wait until every resting widget has counted itself (the
// cursor may move before); A on a course flashes it for seven frames, then
// menuPhase 1.
TEST_F(CourseMenuFlowTest, ButtonsWaitForTheRestingWidgetsThenACourseIsTaken) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, group::sub_flow, cmv::initCharacterSelectCourseMenuFromPlayerSelect, 1);
        until_list_ready(d);
        // Row 1: preview panel 1 slides down for seven frames.
        tap(d, down);
        tap(d, a_button);
        tap(d, b_button);
        EXPECT_EQ(menu_phase(), phase::list);
        EXPECT_EQ(rdram.r8(cm::choice_timer), 0);
        EXPECT_EQ(cursor_row(), 1);
        EXPECT_TRUE(frames_of_sound(1).empty());

        until_list_ready(d);
        const int at = d.frames_run() + 2;
        tap(d, a_button);
        EXPECT_EQ(rdram.r8(cm::choice_timer), 1);
        EXPECT_EQ(rdram.r8(cm::list_state), 2);
        ASSERT_TRUE(run_until(
            d, [&] { return menu_phase() == phase::chosen; }, 20));
        EXPECT_EQ(d.frames_run(), at + 7);
        EXPECT_EQ(frames_of_sound(1), (std::vector<int>{at}));
        EXPECT_EQ(cursor_row(), 1);
    }));
}

// In the confirm prompt, nothing is taken while the cursor opens; up and
// down move between the answers (sound 25); A on the first answer confirms
// (sound 24) and the screen fades out with the course id and menuCursor 0;
// A on the second answer and B go back to the list.
struct PromptRow {
    const char* what;
    std::vector<uint16_t> presses; // once the prompt is open
    bool confirmed;
    std::vector<int32_t> sounds; // from the prompt's opening on
};
void PrintTo(const PromptRow& r, std::ostream* os) { *os << r.what; }
class PromptTest : public CourseMenuFlowTest, public testing::WithParamInterface<PromptRow> {};

TEST_P(PromptTest, TheFirstAnswerConfirmsTheSecondAndBGoBack) {
    const PromptRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, group::router, rv::openPlayerSelectCourseMenuFlow, 2);
        until_list_ready(d);
        tap(d, down);
        tap(d, down);
        take_course(d);
        const int from = d.frames_run() + 2;
        tap(d, a_button);
        // The cursor opens over four frames: a press meanwhile counts for nothing.
        EXPECT_EQ(choice(), cm::confirm::opening_first);
        tap(d, down);
        EXPECT_EQ(choice(), cm::confirm::opening_first);
        ASSERT_TRUE(run_until(
            d, [&] { return choice() == cm::confirm::first; }, 10));
        for (uint16_t b : row.presses) tap(d, b);
        std::vector<int32_t> sounds;
        for (const Sound& s : g_log.sounds)
            if (s.frame >= from) sounds.push_back(s.id);
        EXPECT_EQ(sounds, row.sounds);
        if (row.confirmed) {
            until_sub_flow_ends(d);
            EXPECT_EQ(g_handovers, (std::vector<Handover>{{2, 0, 0}}));
            EXPECT_TRUE(router_reaches(d, rv::openMultiplayerCourseSelectFlow));
            EXPECT_TRUE(
                std::none_of(g_music.begin(), g_music.end(), [](const Music& m) { return m.what == "stop 8"; }));
        } else {
            until_list_ready(d);
            EXPECT_EQ(menu_phase(), phase::list);
            EXPECT_EQ(cursor_row(), 2);
            EXPECT_EQ(choice(), cm::confirm::closed);
        }
    }));
}

INSTANTIATE_TEST_SUITE_P(Answers, PromptTest,
                         testing::Values(PromptRow{"A on the first", {a_button}, true, {1, 24}},
                                         PromptRow{"down, up, A", {down, up, a_button}, true, {1, 25, 25, 24}},
                                         PromptRow{"down, A on the second", {down, a_button}, false, {1, 25, 24}},
                                         PromptRow{"down and down again", {down, down, b_button}, false, {1, 25, 1}},
                                         PromptRow{"B", {b_button}, false, {1, 1}}),
                         [](const testing::TestParamInfo<PromptRow>& i) { return "row" + std::to_string(i.index); });

// ---- Whole visits through the router ----

struct VisitRow {
    const char* what;
    GameAddr router_state; // where the router starts
    uint8_t players, mode;
    GameAddr entry;        // the course menu's entry that runs
    GameAddr list;         // the list widget it shows
    int16_t first, second; // the rows chosen: the first is taken back, the second confirmed
    int16_t course;        // the course id handed over
    GameAddr router_next;  // the router's state after the screen
};
void PrintTo(const VisitRow& r, std::ostream* os) { *os << r.what; }
class VisitTest : public CourseMenuFlowTest, public testing::WithParamInterface<VisitRow> {};

// Choose, go back from the course panel, choose again and confirm: the
// screen fades out, hands the course to the router, which routes on.
TEST_P(VisitTest, ChooseGoBackChooseAgainAndConfirm) {
    const VisitRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        // Game mode 1 is reached through the race type select.
        start(d, group::router, row.router_state, row.players, row.mode, 0, [&] {
            rdram.w8(cm::race_type_path.address(), row.mode == 1 && row.router_state == rv::openRaceCourseMenuFlow);
        });
        // The screens before it: the split-screen select on option 0, the
        // race type select on race type 0.
        if (row.router_state == rv::openRaceSplitscreenSelectFlow || row.router_state == rv::openRaceTypeSelectFlow) {
            const bool split = row.router_state == rv::openRaceSplitscreenSelectFlow;
            ASSERT_TRUE(run_until(d, [&] {
                return rdram.r8(split ? ss::cursor_phase : rt::cursor_phase) == oc::cursor_phase::ready &&
                       rdram.r32(oc::rest_count) == (split ? ss::options : rt::options);
            }));
            tap(d, a_button);
        }
        ASSERT_TRUE(run_until(
            d, [&] { return flow_state(d) == row.entry; }, 100));
        until_list_ready(d);
        EXPECT_NE(rdram.r32(cm::list_cursor_task.address()), 0u);
        bool list_seen = false;
        for (GameAddr t = rdram.r32(drimzel::callback_tasks::list_head, drimzel::callback_tasks::task::next); t != 0;
             t = rdram.r32(t, drimzel::callback_tasks::task::next))
            list_seen |= rdram.r32(t, drimzel::callback_tasks::task::function) == row.list;
        EXPECT_TRUE(list_seen);

        for (int16_t r = cursor_row(); r < row.first; r++) tap(d, down);
        take_course(d);
        tap(d, b_button);
        until_list_ready(d);
        EXPECT_EQ(cursor_row(), row.first);
        while (cursor_row() < row.second) tap(d, down);
        while (cursor_row() > row.second) tap(d, up);
        take_course(d);
        open_prompt(d);
        tap(d, a_button);
        until_sub_flow_ends(d);
        EXPECT_EQ(g_handovers.back(), (Handover{row.course, 0, 0}));
        EXPECT_TRUE(router_reaches(d, row.router_next));
        EXPECT_TRUE(std::count_if(g_music.begin(), g_music.end(), [](const Music& m) { return m.what == "bank 2"; }) ==
                    1);
        EXPECT_TRUE(std::none_of(g_music.begin(), g_music.end(), [](const Music& m) { return m.what == "stop 8"; }));
    }));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, VisitTest,
    testing::Values(
        VisitRow{"from the split-screen select", rv::openRaceSplitscreenSelectFlow, 1, 0,
                 cmv::updateCharacterSelectCourseMenu, cmv::updateCharacterSelectUnlockedCourseList, 1, 4, 4,
                 rv::openMultiplayerCourseSelectFlow},
        VisitRow{"from the race type select", rv::openRaceTypeSelectFlow, 1, 1, cmv::updateCharacterSelectCourseMenu,
                 cmv::updateCharacterSelectLimitedCourseList, 0, 2, 9, rv::openMultiplayerCourseSelectFlow},
        VisitRow{"several players", rv::openPlayerSelectCourseMenuFlow, 3, 0, cmv::updateCharacterSelectCourseMenu,
                 cmv::updateCharacterSelectUnlockedCourseList, 0, 5, 5, rv::openMultiplayerCourseSelectFlow},
        VisitRow{"from a race, game mode 1", rv::openRaceCourseMenuFlow, 1, 1, cmv::updateCharacterSelectCourseMenu,
                 cmv::updateCharacterSelectLimitedCourseList, 1, 0, 0, rv::openMultiplayerCourseSelectFlow},
        VisitRow{"from a race, game mode 2 (the records popup)", rv::openRaceCourseMenuFlow, 1, 2,
                 cmv::updateCharacterSelectCourseMenu, cmv::updateCharacterSelectUnlockedCourseList, 3, 1, 1,
                 rv::openMultiplayerCourseSelectFlow}),
    [](const testing::TestParamInfo<VisitRow>& i) { return "row" + std::to_string(i.index); });

// Several players going back: the router's handlePlayerSelectCourseMenuFlow
// reads menuCursor 1 and reopens the character select; one player from a
// race goes back to the split-screen select in the same task.
TEST_F(CourseMenuFlowTest, TheRouterTakesTheWayBack) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, group::router, rv::openPlayerSelectCourseMenuFlow, 2);
        until_list_ready(d);
        tap(d, b_button);
        until_sub_flow_ends(d);
        EXPECT_EQ(g_handovers, (std::vector<Handover>{{0, 1, 1}}));
        EXPECT_TRUE(router_reaches(d, rv::openRaceCharacterSelectMenuFlow));
        EXPECT_EQ(rdram.r32(race::flow_result_word.address()), 0u);

        g_handovers.clear();
        rdram.w8(race::player_count.address(), 1);
        d.start_flow(group::router, rv::openRaceCourseMenuFlow);
        until_list_ready(d);
        tap(d, b_button);
        ASSERT_TRUE(run_until(
            d, [&] { return flow_state(d) == sv::updateRaceSplitscreenSelectMenu; }, 60));
        EXPECT_TRUE(g_handovers.empty());
        EXPECT_EQ(router_state(d), rv::handleRaceSplitscreenSelectFlow);
    }));
}

} // namespace
} // namespace racesetup_test
