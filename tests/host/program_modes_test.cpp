// The program's roads through the single player's race types and the
// progress a save unlocks, on the test cartridge: a target time race and a
// score attack race, each from the race type select to its results and back;
// courses 6 and 8 and the hidden character 5, reached with a save record
// of that progress on the Controller Pak. Each in the program road's form
// (an input script of stages, each stage's frame captured, compared whole
// with the CPU reference and photographed in the window,
// tests/host/program_road_run.hpp), ending with status 0 and nothing logged
// amiss.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/menus/character_select.hpp"
#include "game/race/payout_screens.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "program_road.hpp"
#include "program_road_run.hpp"
#include "testkit/progress_note.hpp"
#include "testkit/road_course.hpp"

namespace {

using namespace program_road_run;
using program_road::Stage;

// A road written as it is played: each line's frame counts on from the
// line before, so a stage is told as the presses and waits a player's
// hands and eyes make. A press is held two frames (on a loaded machine the
// game runs several frames a frame drawn, and a longer press may last the
// frames after which a held direction moves again).
class Road {
public:
    // The road's first stages as they stand (program_road::road's, up to
    // the player count), its frames going on from the last one's capture.
    explicit Road(std::span<const Stage> start) {
        for (const Stage& s : start) {
            inputs_.push_back(std::string(s.input) + s.hold);
            names_.push_back(s.name);
            base_.push_back({"", "", s.capture, s.states});
        }
        frame_ = start.back().capture;
    }

    Road& line(uint32_t after, const std::string& text) {
        frame_ += after;
        text_ += std::to_string(frame_) + " " + text + "\n";
        return *this;
    }
    // `button` newly pressed `after` frames on, held `held` frames.
    Road& press(const std::string& button, uint32_t after = 60, uint32_t held = 2) {
        return line(after, "1 " + button).line(held, "1 -");
    }
    // The script holds until the flow state (or "ADDRESS=VALUE", a
    // halfword) shows.
    Road& wait(const std::string& what) { return line(1, "wait " + what); }
    // A stage ends `after` frames on, with its frame captured.
    Road& stage(const std::string& name, uint32_t after, std::vector<std::string> states) {
        frame_ += after;
        inputs_.push_back(text_);
        text_.clear();
        names_.push_back(name);
        base_.push_back({"", "", frame_, std::move(states)});
        return *this;
    }

    // The stages, their texts this road's own (valid while it lives).
    std::vector<Stage> stages() const {
        std::vector<Stage> out = base_;
        for (std::size_t i = 0; i < out.size(); i++) {
            out[i].name = names_[i].c_str();
            out[i].input = inputs_[i].c_str();
        }
        return out;
    }
    uint32_t quit() const { return frame_ + 10; }

private:
    uint32_t frame_ = 0;
    std::string text_;
    std::vector<std::string> inputs_, names_;
    std::vector<Stage> base_;
};

// A road's run: the stages' script, captures and photographs, and what
// every road ends with.
class ModesRoad : public RoadRun {
protected:
    // Plays the road, from a Controller Pak holding a record of `progress`
    // when one is given (else from none).
    void play(const Road& road, const testkit::progress_note::Progress* progress = nullptr) {
        stages = road.stages();
        set_up(native_settings, stages, {}, road.quit(), 1280, 720);
        if (progress != nullptr) testkit::progress_note::plant(out / "settings", *progress);
        std::vector<StagePhoto> photos;
        const Result r = run(args, out / "work", env, std::chrono::seconds(1200),
                             photographer(out / "frames", display->name(), stages, photos));
        write_text(out / "stderr.txt", r.err);
        ASSERT_EQ(r.status, 0) << r.err;
        expect_ended_cleanly(r, road.quit());
        expect_stages(stages, photos, r.err);
    }
    Snapshot at(const char* name) const {
        for (const Stage& s : stages)
            if (std::string(s.name) == name)
                return Snapshot((out / "frames" / ("frame-" + std::to_string(s.capture) + ".rdram")).string());
        ADD_FAILURE() << "no stage " << name;
        return Snapshot("");
    }
    std::vector<Stage> stages;
};

// The set-up from the player count to the split-screen select, as the
// program road plays it (program_road::road): the save slot screen's
// three presses, each waited for by what tells the screen can take it (a
// record read from the pak opens its question by itself, so the A that
// opens a fresh record's is left out), the rumble check, the character
// select with its cursor stepped `steps` times towards `direction` once
// the screen is choosing (`characterSelectScreenPhase` and its panel phase,
// the halfword at 0x8010AE50, at choosing and open), and its confirmation.
void set_up_to_splitscreen(Road& road, bool record_on_pak, uint32_t steps = 0, const char* direction = "RIGHT") {
    road.press("A", 10, 10).press("A", 60, 10).wait("updateRaceSetupSaveMenu");
    road.wait("8010AE00=0600").press("A", 20, 10).wait("8010AE00=0800");
    if (!record_on_pak) road.press("A", 59, 10);
    road.wait("800EC9D0=0003").press("A", 59, 10);
    road.line(60, "wait updateRaceSetupRumblePrompt").press("A", 70, 10).press("A", 60, 10);
    road.line(48, "1 - 0 1").line(6, "1 -").press("A", 6, 10).wait("updateCharacterSelectMenu");
    road.press("A", 60, 10).line(12, "wait 8010AE50=0302");
    for (uint32_t k = 0; k < steps; k++) road.press(direction, k == 0 ? 5 : 8);
    road.press("A", 40, 10).wait("updateCharacterSelectConfirmationMenu");
    road.press("A", 70, 10).wait("updateRaceSplitscreenSelectMenu");
}

// The course menu's row (`courseId`, the halfword at 0x80121B50, holds
// the row under the cursor while the menu runs) stepped `steps` times
// towards `direction`, each step waited for by its row.
void step_rows(Road& road, int from, int steps, const char* direction) {
    const int sign = std::string(direction) == "UP" ? -1 : 1;
    for (int k = 1; k <= steps; k++) {
        char row[24];
        std::snprintf(row, sizeof row, "80121B50=%04X", unsigned(from + sign * k));
        road.press(direction, k == 1 ? 30 : 10).wait(row);
    }
}

// From the course menu's row taken to the race and its results: the
// course menu's A, its panel's A and the confirmation's top answer; the
// board select's A, A; the race with A and the stick forward held from its
// start (the mid-race frame once the player's racer stands on surface 16,
// the surface index at 0x80122282: every course of the cartridge has 40 or
// more), the stick forward to the results' start.
void ride(Road& road, const std::string& mid_race) {
    road.press("A", 10, 10).wait("updateCharacterSelectCourseSubmenu").press("A", 70, 10).press("A", 60, 10);
    road.wait("updateMultiplayerCourseSelectMenu").press("A", 63, 10).press("A", 60, 10);
    road.wait("startRaceGameplayFlow").line(1, "1 A 0 1").wait("updateRaceGameplayFlow").line(1, "1 - 0 1");
    road.wait("80122282>=0010").stage(mid_race, 1, {"2:updateRaceGameplayFlow"});
    road.wait("updateRaceResultsMusicFlow").line(1, "1 -");
}

// The race and its results, captured as their payout has counted.
void race(Road& road, const std::string& mid_race, const std::string& results,
          std::vector<std::string> results_states) {
    ride(road, mid_race);
    road.stage(results, 125, std::move(results_states));
}

// A result screen of a challenge (a callback task, beside the results flow)
// captured once it waits for its A, and the A.
struct Screen {
    const char* state; // the screen's state while it waits
    std::string stage;
};
void confirm_screens(Road& road, const std::vector<Screen>& screens) {
    for (const Screen& screen : screens)
        road.wait(screen.state).stage(screen.stage, 20, {"2:updateRaceResultsMusicFlow"}).press("A", 20, 10);
}

static_assert(drimzel::race::course_id.address() == 0x80121B50u &&
                  drimzel::racers::race_player::surface_index.address(drimzel::racers::racer_address(0)) == 0x80122282u,
              "the course menu's row waits name courseId, the mid-race waits the player racer's surface index");

// The race type select (the split-screen select's second option) and two of
// its races, each to its results and back to the select: the target time
// (the first card, Start) on the course the limited course menu opens on,
// and the score attack (the second card) on the row above. The cartridge's
// target time (course 9's 0:16.00) is beaten by a rider riding straight
// down, so the target time is won: its course record payout, then, as the
// time took the top row of the course's five, its records page. The score
// attack's limit (course 1's 0:07.20) runs out before such a rider reaches
// the finish, passing no ring: its hit prize payout shows the time-up and
// pays the complete bonus alone, and with no record row the A there ends
// it. The trick attack (the third card, its menu the one course 7) runs
// out of its 0:06.00 as well, into its trick prize payout with no record
// row. Each screen is waited for by its state and confirmed. The limited
// menu lists courses 0, 1 and 9 (the cartridge's list) and the exit row;
// it looks the course id up in that list, and the id a race set-up leaves
// is 9, the id the race type select writes at every change of card too: so
// the menu opens on row 2, course 9, whichever race type was chosen. Start
// takes a card as soon as the select's cursor is ready (A waits for its
// cards to stand still). After each race's results the router opens the
// race type select again, on the card taken before.
TEST_F(ModesRoad, EachChallengeEndsAtTheRaceTypeSelect) {
    Road road(std::span(program_road::road).first(3));
    set_up_to_splitscreen(road, false);
    road.press("DOWN", 60).wait("800EC9C2=0100").press("A", 20, 10).wait("updateRaceTypeSelectMenu");
    road.stage("the race type select", 60, {"2:handleRaceTypeSelectFlow", "4:updateRaceTypeSelectMenu"});
    // A race type from the select (the cursor stepped down `steps` cards),
    // its race on the course `rows_up` above the row the menu opens on, and
    // the select again after its results.
    const auto challenge = [&road](const std::string& name, uint32_t steps, int rows_up,
                                   const std::vector<Screen>& screens) {
        for (uint32_t k = 0; k < steps; k++) road.press("DOWN", 10);
        road.press("START", 40, 10).wait("updateCharacterSelectCourseMenu").wait("80121B50=0002");
        step_rows(road, 2, rows_up, "UP");
        road.stage("the " + name + "'s course menu", 40,
                   {"2:handleRaceTypeSelectFlow", "4:updateCharacterSelectCourseMenu"});
        ride(road, "the " + name + ", mid-race");
        confirm_screens(road, screens);
        road.wait("updateRaceTypeSelectMenu");
        road.stage("the race type select after the " + name, 60,
                   {"2:handleRaceTypeSelectFlow", "4:updateRaceTypeSelectMenu"});
    };
    challenge("target time", 0, 0,
              {{"updateRaceUiCourseRecordPayoutWaitForConfirm", "the target time's course record payout"},
               {"updateRaceUiCourseRecordRowsWaitForConfirm", "the target time's records page"}});
    challenge("score attack", 1, 1,
              {{"updateRaceUiHitPrizePayoutWaitForConfirm", "the score attack's hit prize payout"}});
    road.press("DOWN", 10).press("START", 40, 10).wait("updateCharacterSelectCourseMenu");
    road.stage("the trick attack's course menu", 40,
               {"2:handleRaceTypeSelectFlow", "4:updateCharacterSelectCourseMenu"});
    ride(road, "the trick attack, mid-race");
    confirm_screens(road, {{"updateRaceUiTrickPrizePayoutWaitForConfirm", "the trick attack's trick prize payout"}});
    road.wait("updateRaceTypeSelectMenu");
    road.stage("the race type select after the trick attack", 60,
               {"2:handleRaceTypeSelectFlow", "4:updateRaceTypeSelectMenu"});
    play(road);

    namespace rs = drimzel::race;
    namespace rp = drimzel::racers;
    struct Race {
        const char* stage;
        uint8_t type;
        int16_t course;
    };
    for (const Race& r : {Race{"the target time, mid-race", 0, 9}, Race{"the score attack, mid-race", 1, 1},
                          Race{"the trick attack, mid-race", 2, 7}}) {
        SCOPED_TRACE(r.stage);
        const Snapshot m = at(r.stage);
        ASSERT_TRUE(m.valid());
        EXPECT_EQ(m.r8(rs::game_mode.address()), rs::mode_challenge);
        EXPECT_EQ(m.r8(rs::race_type.address()), r.type);
        EXPECT_EQ(int16_t(m.r16(rs::course_id.address())), r.course);
        EXPECT_EQ(m.r8(rp::race_player::character_index.address(rp::racer_address(0))), 0u);
    }

    // Each challenge's screen a callback task in its wait for the A: the
    // target time's with the top row of course 9's records and no time-up,
    // the score attack's with no row, its limit run out.
    namespace pay = drimzel::race::payout;
    namespace rv = drimzel::race::vram;
    struct Screen {
        const char* stage;
        uint32_t state;
        uint16_t row;
        uint8_t time_over;
    };
    for (const Screen& c :
         {Screen{"the target time's course record payout", rv::updateRaceUiCourseRecordPayoutWaitForConfirm, 0, 0},
          Screen{"the target time's records page", rv::updateRaceUiCourseRecordRowsWaitForConfirm, 0, 0},
          Screen{"the score attack's hit prize payout", rv::updateRaceUiHitPrizePayoutWaitForConfirm,
                 pay::no_record_row, 1},
          Screen{"the trick attack's trick prize payout", rv::updateRaceUiTrickPrizePayoutWaitForConfirm,
                 pay::no_record_row, 1}}) {
        SCOPED_TRACE(c.stage);
        const Snapshot m = at(c.stage);
        ASSERT_TRUE(m.valid());
        const uint32_t screen = callback_task_in(m, c.state);
        ASSERT_NE(screen, 0u) << "no screen waiting";
        EXPECT_EQ(m.r16(drimzel::callback_tasks::task::user_id.address(screen)), c.row);
        EXPECT_EQ(m.r8(rs::challenge_time_over.address()), c.time_over);
    }
    for (const char* stage : {"the score attack's hit prize payout", "the trick attack's trick prize payout"})
        EXPECT_EQ(at(stage).r32(rs::challenge_time_limit), 0u) << stage << ": the limit ran out";

    // What each payout counted into the player's money: the target time's
    // 20 for every whole second under the cartridge's target, 10 a coin
    // collected, the perfect get with every coin, and course 9's final
    // bonus; the score attack's 1 a ring struck (its time up) and course 1's
    // complete bonus. The money stands from mid-race to the payout.
    const auto money = [&](const char* stage) {
        return int32_t(at(stage).r32(rp::race_player::money.address(rp::racer_address(0))));
    };
    const auto hundredths = [](uint32_t minutes, uint32_t seconds, uint32_t h) {
        return (minutes * 60 + seconds) * 100 + h;
    };
    const Snapshot paid = at("the target time's course record payout");
    const uint32_t elapsed = paid.r32(rs::race_elapsed_time), player_racer = rp::racer_address(0);
    const testkit::RoadRaceTime target = testkit::road_target_time(testkit::road_courses()[9]);
    const uint32_t under = hundredths(target.minutes, target.seconds, target.hundredths) -
                           hundredths(elapsed >> 24, (elapsed >> 16) & 0xFF, (elapsed >> 8) & 0xFF);
    const int16_t coins = int16_t(paid.r16(rp::race_player::coins_collected.address(player_racer)));
    const bool every_coin = coins == int16_t(paid.r16(rp::race_player::coin_total.address(player_racer)));
    EXPECT_EQ(money("the target time's course record payout") - money("the target time, mid-race"),
              int32_t(under / 100) * 20 + coins * 10 + (every_coin ? 300 : 0) + pay::last_course_bonus);
    const Snapshot hit = at("the score attack's hit prize payout");
    EXPECT_EQ(money("the score attack's hit prize payout") - money("the score attack, mid-race"),
              int16_t(hit.r16(rp::race_player::score_attack_hits.address(player_racer))) + pay::complete_bonus);
    EXPECT_EQ(money("the score attack, mid-race"), money("the target time's records page"));
    // The records page's top row: the race's time, held by the player's
    // character on his board.
    namespace pak = drimzel::controller_pak;
    using rec = pak::save_record;
    const Snapshot page = at("the target time's records page");
    const uint32_t top = rec::places * 9, player = rp::racer_address(0);
    const uint32_t time = page.r32(rs::race_elapsed_time);
    const uint32_t entry = rec::target_time_records[top].address(pak::save_data(0));
    EXPECT_EQ(uint32_t(page.r16(entry)) << 16 | page.r16(entry + 2), time);
    EXPECT_EQ(page.r8(rec::target_time_holders[top].address(pak::save_data(0))),
              page.r8(rp::race_player::character_index.address(player)) +
                  8 * page.r8(rp::race_player::board_index.address(player)));
}

// A saved record of the highest pass level, with the hidden character
// unlocked, read from the Controller Pak as the save slot screen opens
// (its question, keep the record, open on its top answer): the character
// select's roster then holds character 5 in its first slot, one step left
// of the cursor's (character 0's); the split-screen select's race opens
// the course menu of that pass level, courses 0 to 8 and the exit row, on
// row 0 (a race set-up leaves course 9, which that list lacks). Course 6
// six rows down, raced to its results; back at the split-screen select,
// its race opens the menu on course 6 again, and course 8 lies two rows
// down. The road quits at course 8's results: a win there asks for the
// ending credits, which follow the results' A (their own road plays them).
TEST_F(ModesRoad, CoursesSixAndEightAndTheHiddenCharacterFromASavedProgress) {
    testkit::progress_note::Progress progress;
    progress.pass_level = 3;
    progress.flags = 1; // character 5
    Road road(std::span(program_road::road).first(3));
    set_up_to_splitscreen(road, true, 1, "LEFT");
    road.press("A", 70, 10).wait("updateCharacterSelectCourseMenu").wait("80121B50=0000");
    step_rows(road, 0, 6, "DOWN");
    road.stage("the course menu of the highest pass level", 40,
               {"2:handleRaceSplitscreenSelectFlow", "4:updateCharacterSelectCourseMenu"});
    race(road, "course 6, mid-race", "course 6's results", {"2:updateRaceResultsMusicFlow"});
    road.press("A", 76, 10).wait("updateRaceSplitscreenSelectMenu");
    road.press("A", 70, 10).wait("updateCharacterSelectCourseMenu").wait("80121B50=0006");
    step_rows(road, 6, 2, "DOWN");
    road.stage("the course menu on course 8", 40,
               {"2:handleRaceSplitscreenSelectFlow", "4:updateCharacterSelectCourseMenu"});
    race(road, "course 8, mid-race", "course 8's results", {"2:updateRaceResultsMusicFlow"});
    play(road, &progress);

    namespace rs = drimzel::race;
    namespace rp = drimzel::racers;
    for (const auto& [stage, course] : {std::pair{"course 6, mid-race", 6}, std::pair{"course 8, mid-race", 8}}) {
        SCOPED_TRACE(stage);
        const Snapshot m = at(stage);
        ASSERT_TRUE(m.valid());
        EXPECT_EQ(m.r8(rs::game_mode.address()), rs::mode_race);
        EXPECT_EQ(int16_t(m.r16(rs::course_id.address())), course);
        EXPECT_EQ(m.r8(rp::race_player::character_index.address(rp::racer_address(0))),
                  drimzel::menus::character_select::hidden_character);
    }
}

} // namespace
