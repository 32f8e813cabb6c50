// The player's road through the program on the test cartridge: the input
// script's stages, from the title through a race on course 0 to the main
// menu again, as the program road test plays them and the program's
// frames benchmark plays the road's start up to the race.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "game/courses/flyover.hpp"
#include "game/menus/pak_screens.hpp"
#include "game/racers/race_player.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/road_course.hpp"

namespace program_road {

// The frames from a capture on that are saved for the window's photograph
// (a stage's unless it says otherwise): a picture that moves (a race, a
// demo, a fade) may reach the window a frame or two late, or be passed over
// for the next on a loaded machine, whose photographer comes later too, so
// the photograph may show any of them.
inline constexpr uint32_t photo_frames = 6;

struct Stage {
    const char* name;
    const char* input;               // script lines, at the script's frames of the whole run
    uint32_t capture;                // the frame the stage saves
    std::vector<std::string> states; // the flow states that frame shows ("group:state")
    // Lines after input that hold the script until the scene the capture
    // needs; the program's frames benchmark plays the road without them.
    const char* hold = "";
    // The frames from the capture on that are saved for the window's
    // photograph, no further than the next stage's capture.
    uint32_t window_frames = photo_frames;
};

// The frames of stage `i` of `stages` (in rising capture order) that its
// window's photograph may show: its window_frames, cut at the next stage's
// capture.
inline uint32_t window_frames_of(std::span<const Stage> stages, std::size_t i) {
    const uint32_t frames = std::max(stages[i].window_frames, 1u);
    if (i + 1 == stages.size()) return frames;
    return std::min(frames, std::max(stages[i + 1].capture - stages[i].capture, 1u));
}

// The road. Each screen that follows a press is waited for ("FRAME wait
// STATE", the state by its name in the kit's flow functions): the script's
// frames stop until the game shows it, so a press lands at the same
// distance from its screen's opening whether the game's retrace-timed
// screens took few frames or many. Within a screen, its fade-ins and prompts
// still count retraces: a press comes well after its screen opens and is
// held for several frames. The save slot screen takes three presses, each
// waited for by the halfword that tells the screen can take it: the
// prompt's phase (`raceSetupPromptPhase`, the byte at 0x8010AE00, whose
// neighbour nothing sets but 0) waiting for the save's A, then the prompt
// hidden before the A that opens the record's question, and the question
// open on its top answer (`menuChoicePhase` at 3) before the A that takes
// it. Each is met frames before its wait on an idle machine, so the road's
// frames stay as they were.
//
// The title (its demo race's intro) takes Start to the main menu, whose A
// on option 0 opens a one-player race set-up: the player count (A raises
// its prompt, A takes one player), the save slot, the rumble check (A, A,
// then the stick up to its first choice and A; the record's save later
// takes the D-pad's Up), the character select (A, A) and its
// confirmation, the split-screen select, the course menu and its submenu,
// and the course select, whose A, A take course 0's group and course 0.
// The race: A held with the stick forward through the countdown, the stick
// forward after it, through the finish to the results; the prize payout, confirmed; the
// split-screen select again, whose fifth option (four times Down) saves the
// race's record on the Controller Pak, over the note the set-up made (Up
// to its first answer, A), and confirmed; then the title, whose Start
// opens the main menu.
inline const Stage road[] = {
    // The intro's start waits on the demo race's set-up, which takes more
    // frames on a loaded machine: the capture waits for the intro itself,
    // and comes once its letterbox (twelve frames) has opened.
    {"the title", "59 wait updateTitleDemoRaceIntro\n", 80, {"3:initMainMenu", "4:updateTitleDemoRaceIntro"}},
    {"the main menu", "120 1 START\n130 1 -\n131 wait updateMainMenu\n", 200, {"3:updateMainMenu"}},
    {"a one-player race set-up, the player count",
     "250 1 A\n256 1 -\n257 wait updateRaceSetupPlayerCountMenu\n",
     320,
     {"2:routeRaceCharacterSetupFlow", "4:updateRaceSetupPlayerCountMenu"}},
    {"the course select",
     "330 1 A\n340 1 -\n400 1 A\n410 1 -\n411 wait updateRaceSetupSaveMenu\n"
     "430 wait 8010AE00=0600\n451 1 A\n461 1 -\n462 wait 8010AE00=0800\n521 1 A\n531 1 -\n"
     "532 wait 800EC9D0=0003\n591 1 A\n601 1 -\n661 wait updateRaceSetupRumblePrompt\n"
     "731 1 A\n741 1 -\n801 1 A\n811 1 -\n859 1 - 0 1\n865 1 -\n871 1 A\n881 1 -\n"
     "882 wait updateCharacterSelectMenu\n942 1 A\n952 1 -\n1012 1 A\n1022 1 -\n"
     "1023 wait updateCharacterSelectConfirmationMenu\n1093 1 A\n1103 1 -\n"
     "1104 wait updateRaceSplitscreenSelectMenu\n1174 1 A\n1184 1 -\n"
     "1185 wait updateCharacterSelectCourseMenu\n1255 1 A\n1265 1 -\n"
     "1266 wait updateCharacterSelectCourseSubmenu\n1336 1 A\n1346 1 -\n1406 1 A\n1416 1 -\n"
     "1417 wait updateMultiplayerCourseSelectMenu\n",
     1480,
     {"2:handleMultiplayerCourseSelectFlow", "4:updateMultiplayerCourseSelectMenu"}},
    // Mid-race is a place on the course, not a number of frames: the game's
    // physics step with the retraces a frame took, so on a loaded machine
    // the race takes fewer frames and was over by the frame 200 after its
    // start. The capture waits for the player's racer on surface 24 of the
    // run, whose finish is on 56 (its surface index, the halfword at 0x80122282: about 200
    // frames into the race on an idle machine), held from the frame after
    // the start, where the racer is on one of the first.
    {"mid-race",
     "1490 1 A\n1500 1 -\n1560 1 A\n1570 1 -\n1571 wait startRaceGameplayFlow\n1572 1 A 0 1\n"
     "1573 wait updateRaceGameplayFlow\n1574 1 - 0 1\n",
     1576,
     {"2:updateRaceGameplayFlow"},
     "1575 wait 80122282>=0018\n"},
    // The finish wait lasts a fixed number of game frames from the player's
    // finish, which comes some frames sooner or later with the machine's
    // load: the stick stays forward until the results, which wait for the
    // player's A.
    {"the results, the prize payout",
     "1974 wait updateRaceResultsMusicFlow\n1975 1 -\n",
     2100,
     {"2:updateRaceResultsMusicFlow"}},
    // The A's confirmation is waited for by the split-screen select it
    // opens: the fade to black between lasts some twenty game frames, and a
    // loaded machine, whose game runs frames it draws no picture of, can draw
    // none of them.
    {"the race record's save over the set-up's note",
     "2176 1 A\n2186 1 -\n2188 wait updateRaceSplitscreenSelectMenu\n"
     "2228 1 DOWN\n2232 1 -\n2240 1 DOWN\n2244 1 -\n2252 1 DOWN\n2256 1 -\n2264 1 DOWN\n2268 1 -\n"
     "2288 1 A\n2298 1 -\n2299 wait updateControllerPakRaceRecordSaveOverwritePrompt\n",
     2330,
     {"2:handleRaceRecordSaveOptionsFlow", "4:updateControllerPakRaceRecordSaveOverwritePrompt"}},
    // The save's question (write the record?) comes once the pak's state
    // is read, a number of frames after the overwrite prompt that grows
    // with the machine's load, and is no flow state of its own: its wait
    // is on the choice's phase, `menuChoicePhase` (port 0's halfword at
    // 0x800EC9D0) at 3, the choice open on its top option.
    // The save done, the game opens the title again (its demo race's
    // intro), whose Start opens the main menu as at the boot; left alone,
    // the title would time out to the main menu some forty seconds later.
    {"back at the main menu",
     "2340 1 UP\n2346 1 -\n2352 1 A\n2362 1 -\n2363 wait updateControllerPakRaceRecordSaveFlow\n"
     "2364 wait 800EC9D0=0003\n2394 1 A\n2404 1 -\n2405 wait updateTitleDemoRaceIntro\n"
     "2466 1 START\n2476 1 -\n2477 wait updateMainMenu\n",
     2507,
     {"3:updateMainMenu"}},
};
inline constexpr uint32_t quit_frame = 2517;
static_assert(drimzel::menus::race_setup::prompt_phase.address() == 0x8010AE00u &&
                  drimzel::menus::race_setup::prompt::save_waiting == 6 &&
                  drimzel::menus::race_setup::prompt::hidden == 8,
              "the save slot screen's waits name raceSetupPromptPhase waiting for the save and hidden");
static_assert(drimzel::racers::race_player::surface_index.address(drimzel::racers::racer_address(0)) == 0x80122282u &&
                  testkit::road_finish_surface == 56,
              "the mid-race hold names the player racer's surface index, on a run whose finish is surface 56");
static_assert(drimzel::racers::race_player::lap_count.address(drimzel::racers::racer_address(0)) == 0x80122288u,
              "the flyover stage's wait names the player racer's lap count");
static_assert(drimzel::menus::pak_screens::choice_phase[0].address() == 0x800EC9D0u &&
                  drimzel::menus::pak_screens::save::choice::open_top == 3,
              "the record save's question wait names menuChoicePhase at its open top option");

// A road of its own to one race on `course` (1..5, the courses a fresh
// record's course menu lists after course 0) with `character` (0..4): the
// road's stages from the main menu up to the course select, with the character select's
// cursor stepped right `character` times once the screen is choosing
// (`characterSelectScreenPhase` and its panel phase, the halfword at
// 0x8010AE50, at choosing and open) and the course menu's row stepped down
// `course` times, each step waited for by the row (`courseId`, the
// halfword at 0x80121B50); the lines after each run of steps come as many
// frames later. Each step's press is held two frames: on a loaded machine
// the game runs frames it draws no picture of, and a press held longer
// may last the nine game frames after which a held direction moves again.
// The race as the road rides it, its mid-race capture
// waiting for the player's racer on surface 16 (every course of the
// cartridge has 40 or more); on course 3, raced over two laps, the
// flyover's return flight, captured 26 frames after the lap ride sets the
// player down for his second lap (his `lapCount`, the byte at 0x80122288,
// one: the halfword from 0x0100), as it flies into his view from the right
// (it stays in view for some fifty frames); its results; then the run
// quits.
struct RaceRoad {
    std::string name;
    uint32_t course, character, race_type;
    std::vector<std::string> inputs, holds;
    std::vector<Stage> base; // the stages' names, captures and states
    uint32_t quit;
    // The stages, their texts this road's own (valid while it lives).
    std::vector<Stage> stages() const {
        std::vector<Stage> out = base;
        for (std::size_t i = 0; i < out.size(); i++) {
            out[i].input = inputs[i].c_str();
            out[i].hold = holds[i].c_str();
        }
        return out;
    }
};
// A race, not a challenge.
inline constexpr uint32_t no_challenge = 0xFF;
// `race_type` (0 target time, 1 score attack, 2 trick attack) makes it a
// challenge instead: the split-screen select's second option (one step
// down before its A), the race type select's option `race_type` (as many
// steps down, then A), then the course menu of that challenge, stepped
// down `rows` times to `course`; the road ends mid-race (one racer).
inline RaceRoad race_road(uint32_t course, uint32_t character, uint32_t race_type = no_challenge,
                          uint32_t rows = no_challenge) {
    static const char* const challenges[] = {"TargetTime", "ScoreAttack", "TrickAttack"};
    const bool challenge = race_type != no_challenge;
    if (rows == no_challenge) rows = course;
    RaceRoad r{(challenge ? std::string(challenges[race_type]) : std::string()) + "Course" + std::to_string(course) +
                   "Character" + std::to_string(character),
               course,
               character,
               race_type,
               {},
               {},
               {},
               0};
    // The character select's second A, the course menu's opening and its A
    // in the road's script; the steps come before them.
    constexpr uint32_t character_taken = 1012, course_menu = 1185, course_taken = 1255;
    constexpr uint32_t character_steps = 970, course_steps = 1215, step = 10, course_step = 12;
    // A challenge's race type select comes between the split-screen select
    // and the course menu, as long as from the split-screen select's A to
    // the course menu's.
    constexpr uint32_t type_select_shift = 81, type_steps = 1230, type_taken = 1255, split_step = 1150;
    const uint32_t character_shift = step * character;
    const uint32_t menu_shift = character_shift + (challenge ? type_select_shift : 0);
    const uint32_t course_shift = menu_shift + course_step * rows;
    const auto shifted = [&](uint32_t frame) {
        return frame >= course_taken      ? frame + course_shift
               : frame >= course_menu     ? frame + menu_shift
               : frame >= character_taken ? frame + character_shift
                                          : frame;
    };
    // The text's lines at their frames shifted, with `more` (lines of one
    // frame as they come).
    const auto merged = [&](const std::string& text, const std::string& more) {
        std::vector<std::pair<uint32_t, std::string>> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            const std::size_t space = line.find(' ');
            const uint32_t frame = shifted((uint32_t)std::stoul(line.substr(0, space)));
            lines.emplace_back(frame, std::to_string(frame) + line.substr(space));
        }
        std::istringstream added(more);
        for (std::string line; std::getline(added, line);) lines.emplace_back(std::stoul(line), line);
        std::stable_sort(lines.begin(), lines.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::string out;
        for (const auto& l : lines) out += l.second + "\n";
        return out;
    };
    const auto press = [](uint32_t f, const char* button) {
        return std::to_string(f) + " 1 " + button + "\n" + std::to_string(f + 2) + " 1 -\n";
    };
    std::string steps = std::to_string(character_steps - 5) + " wait 8010AE50=0302\n";
    for (uint32_t k = 0; k < character; k++) steps += press(character_steps + step * k, "RIGHT");
    if (challenge) {
        steps += press(split_step + character_shift, "DOWN");
        steps += std::to_string(course_menu + character_shift) + " wait updateRaceTypeSelectMenu\n";
        for (uint32_t k = 0; k < race_type; k++) steps += press(type_steps + character_shift + course_step * k, "DOWN");
        steps += std::to_string(type_taken + character_shift) + " 1 A\n" +
                 std::to_string(type_taken + character_shift + 10) + " 1 -\n";
    }
    for (uint32_t k = 0; k < rows; k++) {
        const uint32_t f = course_steps + menu_shift + course_step * k;
        char row[12];
        std::snprintf(row, sizeof row, "%04X", k + 1);
        steps += press(f, "DOWN") + std::to_string(f + 3) + " wait 80121B50=" + row + "\n";
    }
    // The title is passed through, not captured: its first frames are the
    // fade from black, a full-screen rectangle blended with the picture (the
    // road's own title stage compares it).
    r.inputs = {std::string(road[0].input) + road[1].input, road[2].input, merged(road[3].input, steps),
                merged(road[4].input, ""), merged("1974 wait updateRaceResultsMusicFlow\n1975 1 -\n", "")};
    r.holds = {"", "", "", merged("1575 wait 80122282>=0010\n", ""), ""};
    const uint32_t captures[] = {road[1].capture, road[2].capture, shifted(road[3].capture), shifted(1576),
                                 shifted(2100)};
    const char* names[] = {road[1].name, road[2].name, road[3].name, "mid-race", "the results"};
    const std::vector<std::string> states[] = {
        road[1].states, road[2].states, road[3].states, {"2:updateRaceGameplayFlow"}, {"2:updateRaceResultsMusicFlow"}};
    const std::size_t count = challenge ? 4 : 5;
    r.inputs.resize(count);
    r.holds.resize(count);
    for (std::size_t i = 0; i < count; i++) r.base.push_back({names[i], "", captures[i], states[i]});
    namespace fl = drimzel::courses::flyover;
    if (!challenge && course == (uint32_t)fl::long_flight_course && testkit::road_courses()[course].laps > 1) {
        r.inputs.insert(r.inputs.begin() + 4, "");
        r.holds.insert(r.holds.begin() + 4, merged("1600 wait 80122288>=0100\n", ""));
        r.base.insert(r.base.begin() + 4, {"the flyover", "", shifted(1626), {"2:updateRaceGameplayFlow"}});
    }
    r.quit = challenge ? shifted(1576) + 30 : shifted(2110);
    return r;
}

// The script of the stages [first, last), with their holds unless `holds`
// is false: each "wait NAME" line with the state's address; a name no flow
// function has is added to `unknown`.
inline std::string script_of(const Stage* first, const Stage* last, std::vector<std::string>& unknown,
                             bool holds = true) {
    std::map<std::string, uint32_t> addresses;
    for (const testkit::FlowFunction& f : testkit::flow_functions()) addresses[f.name] = f.address;
    std::string text;
    for (const Stage* stage = first; stage != last; stage++) {
        std::istringstream in(std::string(stage->input) + (holds ? stage->hold : ""));
        for (std::string line; std::getline(in, line);) {
            const std::size_t at = line.find(" wait ");
            // A wait on a halfword (ADDRESS=VALUE) stands as written.
            if (at != std::string::npos && line.find('=', at) == std::string::npos) {
                const std::string name = line.substr(at + 6);
                const auto it = addresses.find(name);
                if (it == addresses.end()) {
                    unknown.push_back(name);
                } else {
                    char address[12];
                    std::snprintf(address, sizeof address, "%08x", it->second);
                    line = line.substr(0, at + 6) + address;
                }
            }
            text += line + "\n";
        }
    }
    return text;
}

} // namespace program_road
