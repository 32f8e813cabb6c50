// The whole road as a player meets it, headless: the real boot entry and
// game threads of the frame driver on the road's cartridge, the real
// controller thread over fake input callbacks with four pads and port 0's
// Controller Pak as controller-1.mpk in a folder of the test's own, the
// game's scheduler, swap-buffer and audio threads with the test playing the
// retraces, the RSP (audio tasks through the host audio microcode), the RDP
// and the audio output; everything else is the game's own code: the course's and the characters'
// loaders, the course scene's tasks and the racers (their set-up, modes,
// steps and post-updates, the computers' pacing) on the cartridge's course
// 0 (testkit/road_course.hpp) with its racers' data (testkit/road_racers.hpp),
// every stored function resolved through the game's section table. A player
// agent answers each screen on the pads from what it shows, two frames
// ahead (a controller read answers for the next frame). In a race each human
// holds A through the countdown, jumps off the start as it ends and rides
// the run with the stick forward.
//
// Road 1, two players: the boot with Start held (the file delete screen,
// then the replay save notice), the title demo skipped with Start, the
// settings (the lap-count prompt switched on), option 0, two players, the
// save slots, the character select, the player-select course menu, the
// course select, the lap-count screen, the race (opening, countdown, race,
// finish wait, zoom), the results banner, the exit, the continue prompt's
// second option, the main menu again.
// Road 2, one player: option 0, one player, the save slot, the character
// select, the split-screen select (option 0), the course menu, the course
// select, the race, the prize payout and its badge, the exit, the pass
// award, the split-screen select again; option 4 (the record save on the
// Controller Pak) out to the main menu.
//
// On the course select each player takes, on his own port, the group of
// his number and its first course, as the screen takes input: at group
// level only while his cursor stands idle, his status is 0, his preview
// counter even and his preview still; at course level while his group is
// confirmed.
//
// Checked: every group-0/2/3/4 state entered, in order, with its frame, the
// outcome each sub-flow leaves, the courses the course select left, the
// first frames of the result screens, where each racer of a race stands
// when the finish wait begins, the save record in the note of the .mpk (its
// bytes, checksum and money), that nothing was logged as an error, that the
// frames' graphics tasks came through the scheduler in order, and that the
// audio sounds where a song or an effect plays (at its bank's notes) and is
// silent elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <numbers>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "game/audio/music_library.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/menus/main_menu.hpp"
#include "game/menus/mode_select.hpp"
#include "game/menus/multiplayer_course_select.hpp"
#include "game/menus/pak_screens.hpp"
#include "game/menus/race_setup.hpp"
#include "game/race/camera_modes.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/payout_screens.hpp"
#include "game/race/result_screens.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "pak.hpp"
#include "recomp/game.hpp"
#include "testkit/bytes.hpp"
#include "testkit/cartridge_audio.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/pak_image.hpp"
#include "testkit/race.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace race = drimzel::race;
namespace group = drimzel::race::group;
namespace gt = drimzel::game_tasks;
namespace fr = drimzel::frame;
namespace rs = drimzel::menus::race_setup;
namespace ps = drimzel::menus::pak_screens;
namespace sv = drimzel::menus::pak_screens::save;
namespace pak = drimzel::controller_pak;
namespace cs = drimzel::menus::course_select;
namespace mcs = drimzel::menus::multiplayer_course_select;
namespace img = testkit::pak_image;
using rp = drimzel::racers::race_player;
using rec = drimzel::controller_pak::save_record;

constexpr uint16_t a_button = 0x8000, b_button = 0x4000, start_button = 0x1000;
constexpr uint16_t up = 0x0800, down = 0x0400, left = 0x0200, right = 0x0100;

// A state entered: the frame that stored it (it runs from the next one
// on), its group and its name ("-" once the group has no task).
struct Entry {
    int frame;
    uint8_t group;
    std::string state;
    bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{" << e.frame << ", " << (int)e.group << ", \"" << e.state << "\"}";
}

// A racer as the finish wait begins: its place, whether it finished, the
// surface it rides on.
struct Standing {
    uint32_t racer;
    uint8_t rank;
    bool finished;
    int16_t surface;
    bool operator==(const Standing&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Standing& s) {
    return os << "{" << s.racer << ", " << (int)s.rank << ", " << s.finished << ", " << s.surface << "}";
}

// The outcome word a sub-flow (named by its entry) left when it ended.
struct Outcome {
    std::string flow;
    uint32_t word;
    bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{\"" << o.flow << "\", " << o.word << "}";
}

// The power of a signal at a frequency (Goertzel), per sample.
double tone_power(const std::vector<int16_t>& x, double hz) {
    const double w = 2 * std::numbers::pi * hz / testkit::cartridge_output_rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / (double)x.size();
}

// The first frame each of the result screens' states ran (they are
// callback tasks, not flow states).
int g_frame = 0;
std::map<std::string, int> g_screens;

// The pads as the host reports them: what the agent decided for each port
// and frame (the controller thread reads them).
std::mutex g_pads_mutex;
std::map<std::pair<uint32_t, int>, uint16_t> g_pads;
// The ports and frames whose stick is held forward.
std::set<std::pair<uint32_t, int>> g_forward;

class WholeRoadTest : public testkit::FrameDriverTest {
protected:
    WholeRoadTest() : testkit::FrameDriverTest(testkit::GameThreads::running) {
        for (auto& [name, address] : testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST)) names_[address] = name;
        use_game_sections();
        recomp::register_config_path(dir_.path);
        drimzel::release_pak();
        // Port 0 holds the Controller Pak, the others a Rumble Pak each.
        set_port_devices({bare_controller, rumble_controller, rumble_controller, rumble_controller});
        g_frame = 0;
        g_screens.clear();
#define LOGGED(fn)                                                                                                     \
    testkit::fake(fn, [](uint8_t* r, recomp_context* c) {                                                              \
        g_screens.emplace(#fn, g_frame);                                                                               \
        fn(r, c);                                                                                                      \
    })
        LOGGED(initRaceUiResultsBanner);
        LOGGED(updateRaceUiResultsBannerConfirmed);
        LOGGED(initRaceUiPrizePayout);
        LOGGED(updateRaceUiPrizePayoutConfirmed);
        LOGGED(drawRaceUiResultAwardBadge);
#undef LOGGED
        std::lock_guard lock(g_pads_mutex);
        g_pads.clear();
        g_forward.clear();
    }
    ~WholeRoadTest() override {
        drimzel::release_pak();
        recomp::register_config_path({});
    }

    std::string name_of(GameAddr a) const {
        auto it = names_.find(a);
        if (it != names_.end()) return it->second;
        std::ostringstream os;
        os << std::hex << a;
        return os.str();
    }
    std::string state(FrameDriver& d, uint8_t g) const {
        auto t = d.group(g);
        return t ? name_of(t->state) : "-";
    }
    int32_t local(uint8_t g, uint32_t k) {
        for (GameAddr t = rdram.r32(gt::list_head, gt::task::next); t != 0; t = rdram.r32(t, gt::task::next))
            if (rdram.r8(t, gt::task::group) == g) return rdram.s32(gt::task::data[k].address(t));
        return -1;
    }

    // Runs the road from the boot until the title screen waits for the
    // fourth time (after the settings, and after each road), at most `limit`
    // frames.
    void play(FrameDriver& d, int limit) {
        d.set_pads([](uint32_t port, int frame) -> uint16_t {
            std::lock_guard lock(g_pads_mutex);
            // Start held on pad 0 through the boot flow's route (frame 11).
            if (port == 0 && frame <= 12) return start_button;
            auto it = g_pads.find({port, frame});
            return it == g_pads.end() ? 0 : it->second;
        });
        d.set_sticks([](uint32_t port, int frame) {
            std::lock_guard lock(g_pads_mutex);
            return g_forward.count({port, frame}) ? std::pair{0.0f, 1.0f} : std::pair{0.0f, 0.0f};
        });
        d.boot(testkit::road_rom());
        std::map<uint8_t, std::string> last;
        std::map<uint8_t, std::string> opened; // group 4's entry
        int title_visits = 0;
        for (int n = 0; n < limit && title_visits < 4; n++) {
            g_frame = d.frames_run() + 1;
            d.run();
            playing.push_back(
                {d.call(MusAsk, drimzel::music::flag_songs), d.call(MusAsk, drimzel::music::flag_effects)});
            if (rdram.r32(race::camera_address(0), race::race_camera::update_function) ==
                race::vram::updateRaceCameraMenuPreview)
                backdrop_camera_frames++;
            banks.push_back(rdram.s32(drimzel::sound::requested_music_bank.address()));
            const std::string demo = state(d, group::sub_flow);
            title_demo.push_back(demo == "updateTitleDemoRaceIntro" || demo == "finishTitleDemoRaceIntro");
            for (uint8_t g : {group::boot, group::router, group::main_menu, group::sub_flow}) {
                const std::string s = state(d, g);
                auto it = last.find(g);
                if (it != last.end() && it->second == s) continue;
                if (it == last.end() && s == "-") continue;
                last[g] = s;
                entries.push_back({d.frames_run(), g, s});
                if (g == group::sub_flow && opened[g].empty()) opened[g] = s;
                if (g == group::sub_flow && s == "-") {
                    if (opened[g] == "initMultiplayerCourseSelectMenu") {
                        std::vector<std::pair<uint8_t, uint8_t>> chosen;
                        for (uint32_t p = 0; p < rdram.r8(race::player_count); p++) {
                            const GameAddr racer = drimzel::racers::racer_address(p);
                            chosen.push_back({rdram.r8(racer + cs::player::board.offset()),
                                              rdram.r8(racer + mcs::chosen_status.offset())});
                        }
                        courses_chosen.push_back(chosen);
                    }
                    if (opened[g] == "initControllerPakRaceRecordSaveFlow") {
                        saved_record = rdram.read_bytes(pak::save_data(0), rec::stored_bytes);
                        saved_money =
                            rdram.s32(drimzel::racers::racer_address(0) + drimzel::racers::race_player::money.offset());
                    }
                    outcomes.push_back({opened[g], recomp::get(rdram, race::flow_result_word)});
                    opened[g].clear();
                }
                if (g == group::main_menu && s == "updateMainMenu") title_visits++;
                if (s == "waitRaceFinishResultsFlow") {
                    std::vector<Standing> race;
                    for (uint32_t p = 0; p < drimzel::racers::racer_count; p++) {
                        const GameAddr r = drimzel::racers::racer_address(p);
                        if (rdram.r8(r, rp::is_active) == 0) continue;
                        race.push_back({p, rdram.r8(r, rp::rank),
                                        (rdram.r32(r, rp::state_flags) & drimzel::racers::state_flag::finished) != 0,
                                        rdram.s16(r, rp::surface_index)});
                    }
                    standings.push_back(race);
                }
                if (s == "initRaceSceneFlow") {
                    races++;
                    raced_course = recomp::get(rdram, race::course_id);
                }
            }
            decide(d);
        }
        EXPECT_EQ(title_visits, 4) << "the road did not end on the main menu";
        graphics = d.graphics_tasks();
        submissions = d.render_submissions();
        submitted = d.render_tasks_submitted();
    }

    // Asked after each frame for the buttons two frames on (even frames
    // only, so each press is a new one).
    void decide(FrameDriver& d) {
        const int frame = d.frames_run() + 2;
        if (frame <= 12 || frame % 2 != 0) return;
        std::lock_guard lock(g_pads_mutex);
        for (uint32_t p = 0; p < 4; p++) {
            if (!racing(d) || p >= rdram.r8(race::player_count)) {
                g_pads[{p, frame}] = player(d, p);
                continue;
            }
            // Each human crouches through the countdown (A held) and jumps
            // off the start as it ends, then rides with the stick forward.
            const bool countdown = state(d, group::router) == "startRaceGameplayFlow";
            for (int f : {frame, frame + 1}) {
                g_pads[{p, f}] = countdown ? a_button : 0;
                g_forward.insert({p, f});
            }
        }
    }

    // The race runs: the countdown and the race until the finish wait.
    bool racing(FrameDriver& d) const {
        const std::string s = state(d, group::router);
        return s == "startRaceGameplayFlow" || s == "updateRaceGameplayFlow";
    }

    // What player p presses at what the screens show.
    uint16_t player(FrameDriver& d, uint32_t p) {
        if (!queued_[p].empty()) {
            const uint16_t b = queued_[p].front();
            queued_[p].pop_front();
            return b;
        }
        const std::string flow = state(d, group::sub_flow), menu = state(d, group::main_menu);
        const bool first = p == 0;
        if (flow == "updateControllerPakFileDeleteMainOptions") // leave (the right-hand option)
            return first ? (rdram.r8(ps::del::main_cursor) == 1 ? a_button : right) : 0;
        if (flow.find("TitleDemo") != std::string::npos) return first ? start_button : 0;
        if (flow == "-" && menu == "updateMainMenu") {
            if (!first) return 0;
            // The settings (option 2) first, then option 0.
            const int32_t want = settings_done_ ? 0 : 2;
            const int32_t c = local(group::main_menu, drimzel::menus::main_menu::cursor_local);
            return c < want ? down : c > want ? up : a_button;
        }
        if (flow == "-" && menu == "updateMainMenuSettings") {
            if (!first) return 0;
            // Row 0 (the lap-count prompt) shows its value 1 on the left.
            if (rdram.r8(drimzel::menus::settings::option_byte(0)) == 0)
                return rdram.r32(race::flow_result_word) != 0 ? up : left;
            settings_done_ = true;
            return b_button;
        }
        if (flow == "updateRaceSetupPlayerCountMenu") {
            if (!first) return 0;
            if (rdram.r8(rs::prompt_phase) == rs::prompt::waiting) return a_button;
            if (local(group::sub_flow, rs::rows_local) != rs::rows_state::choosing) return 0;
            for (int k = 1; k < players_; k++) queued_[0].push_back(down);
            queued_[0].insert(queued_[0].end(), {a_button, 0, 0});
            return 0;
        }
        if (flow == "updateRaceSetupRumblePrompt") {
            if (!first) return 0;
            // Without a Rumble Pak on port 0: on without one.
            const uint8_t r = rdram.r8(rs::rumble_prompt_state);
            if (r == rs::rumble::choice) return rdram.r8(rs::rumble_prompt_cursor) != 0 ? up : a_button;
            return r == rs::rumble::ask_check || r == rs::rumble::ask_leave || r == rs::rumble::list ? a_button : 0;
        }
        if (flow == "updateControllerPakContinuePromptFlow") {
            if (!first) return 0;
            if (local(group::sub_flow, ps::resume::cursor_local) != 1) return down;
            players_ = 1; // the second road
            return a_button;
        }
        if (flow == "updateRaceSplitscreenSelectMenu") {
            if (!first) return 0;
            const uint8_t want = races >= 2 ? 4 : 0; // after the race: the record save
            return rdram.r8(race::game_mode) < want ? down : a_button;
        }
        if (flow == "updateControllerPakRaceRecordSaveOverwritePrompt")
            return first ? (rdram.r8(ps::confirm_cursor) == 1 ? up : a_button) : 0;
        if (flow == "updateControllerPakRaceRecordSaveFlow") {
            if (!first || rdram.r8(sv::message_state) != sv::message::idle) return 0;
            const int16_t code = rdram.s16(ps::pak_status[0]), phase = rdram.s16(ps::choice_phase[0]);
            if (phase == sv::choice::open_top || phase == sv::choice::open_bottom)
                return phase == sv::choice::open_top ? a_button : up;
            static const std::set<int16_t> acknowledged = {4, 7, 10, 11, 12, 13, 14, 15, 16, 17, 18};
            return phase == 0 && acknowledged.count(code) ? a_button : 0;
        }
        if (flow == "updateMultiplayerCourseSelectMenu") {
            // Player p takes group p, then its first course (course p),
            // each on his own port; input only where the screen takes it.
            if (p >= rdram.r8(race::player_count)) return 0;
            const GameAddr racer = drimzel::racers::racer_address(p);
            const int16_t phase = rdram.s16(cs::choice_phase[p]);
            const uint8_t status = rdram.r8(racer + cs::player::status.offset());
            if (phase == mcs::phase_group && status == cs::status::choosing &&
                rdram.r8(cs::cursor_state_copy[p]) == 1 && rdram.r8(cs::preview_phase[p]) % 2 == 0 &&
                rdram.s32(cs::preview_lift[p]) == 0) {
                const uint8_t group = rdram.r8(cs::entry_index[p]);
                return group < p ? down : group > p ? up : a_button;
            }
            if (phase >= mcs::phase_first_row && phase <= mcs::phase_last_row && status == cs::status::kind_confirmed)
                return phase > mcs::phase_first_row ? up : a_button;
            return 0;
        }
        // The prize payout waits for its award badge.
        if (g_screens.count("initRaceUiPrizePayout") && !g_screens.count("drawRaceUiResultAwardBadge")) return 0;
        // Everywhere else every player confirms: the save slots' questions,
        // the character select, the course menus, the lap count, the result
        // screens.
        return a_button;
    }

    std::filesystem::path image_path() const { return dir_.path / "saves" / "controller-1.mpk"; }

    std::vector<Entry> entries;
    std::vector<Outcome> outcomes;
    std::vector<std::vector<Standing>> standings; // each race's
    int races = 0;
    int backdrop_camera_frames = 0; // frames whose camera 0 ran the main menu's backdrop camera
    // Port 0's record and racer 0's money as the record save left them.
    std::vector<uint8_t> saved_record;
    int32_t saved_money = -1;
    int16_t raced_course = -1;
    // Each visit of the course select: every player's course and its save
    // byte (RacePlayer +6, +7) as the screen left them.
    std::vector<std::vector<std::pair<uint8_t, uint8_t>>> courses_chosen;
    // After each frame: the songs and the sound effects playing (the music
    // library's counts).
    std::vector<std::pair<int32_t, int32_t>> playing;
    std::vector<int32_t> banks;
    // After each frame: whether the title demo's race runs (its update or
    // its exit in group 4).
    std::vector<bool> title_demo;
    // The graphics tasks the RSP started and the render tasks the game
    // submitted, each with its frame, and how many were submitted.
    std::vector<testkit::GraphicsTask> graphics, submissions;
    uint32_t submitted = 0;

private:
    std::map<GameAddr, std::string> names_;
    int players_ = 2;
    bool settings_done_ = false;
    std::deque<uint16_t> queued_[4];
    testkit::TempDir dir_{"whole-road"};
};

std::string listing(const std::vector<Entry>& entries) {
    std::ostringstream os;
    for (const Entry& e : entries) os << "        " << e << ",\n";
    return os.str();
}

// The flows' states as the road enters them: frame, group, state.
const std::vector<Entry>& road_table() {
    static const std::vector<Entry> table = {
        // The boot: the ten-frame countdown, the route with Start held, the file
        // delete screen (its leave option), the replay save notice's two pages.
        {1, 0, "waitStartupRumbleInit"},
        {11, 0, "routeStartupControllerPakFlow"},
        {12, 0, "openStartupControllerPakFileDeleteFlow"},
        {13, 0, "openStartupReplaySaveMessageFlow"},
        {13, 4, "initControllerPakFileDeleteFlow"},
        {14, 4, "updateControllerPakFileDeleteMainOptions"},
        {18, 4, "fadeOutControllerPakFileDeleteFlow"},
        {27, 4, "-"},
        {28, 0, "enterMainMenuAfterStartupControllerPakFlow"},
        {28, 4, "initControllerPakReplaySaveMessageFlow"},
        {29, 4, "updateControllerPakReplaySaveMessageFirstPageFadeIn"},
        {126, 4, "updateControllerPakReplaySaveMessageFirstPageFadeOut"},
        {144, 4, "waitForControllerPakReplaySaveMessageSecondPage"},
        {164, 4, "updateControllerPakReplaySaveMessageSecondPageFadeIn"},
        {261, 4, "fadeOutControllerPakReplaySaveMessageFlow"},
        {279, 4, "-"},
        {280, 0, "-"},
        // The main menu: the title demo skipped with Start, the settings (the
        // lap-count prompt switched on), option 0.
        {280, 3, "enterMainMenuFromRace"},
        {281, 3, "initMainMenu"},
        {281, 4, "initTitleDemoRaceIntro"},
        {282, 4, "waitForTitleDemoRaceIntroStart"},
        {302, 4, "updateTitleDemoRaceIntro"},
        {319, 4, "finishTitleDemoRaceIntro"},
        {320, 4, "-"},
        {321, 3, "updateMainMenu"},
        {342, 3, "fadeOutMainMenu"},
        {350, 3, "initMainMenuSettings"},
        {351, 3, "updateMainMenuSettings"},
        {370, 3, "fadeOutMainMenuSettings"},
        {386, 3, "exitMainMenuSettings"},
        {387, 3, "initMainMenu"},
        {388, 3, "updateMainMenu"},
        {406, 3, "fadeOutMainMenu"},
        // Road 1: two players, the save slots on a blank Controller Pak and the
        // rumble check, the character select, the player-select course menu, the
        // course select (each player his own course, then the 25-frame leave
        // countdown and the 8-frame fade), the lap count.
        {414, 2, "initNewGameSaveData"},
        {414, 3, "-"},
        {415, 2, "openRaceSetupMenuFlow"},
        {416, 2, "routeRaceCharacterSetupFlow"},
        {416, 4, "initRaceSetupMenu"},
        {417, 4, "updateRaceSetupPlayerCountMenu"},
        {484, 4, "initRaceSetupSaveMenu"},
        {485, 4, "updateRaceSetupSaveMenu"},
        {540, 4, "updateRaceSetupRumblePrompt"},
        {583, 4, "initCharacterSelectMenu"},
        {584, 4, "updateCharacterSelectMenu"},
        {619, 4, "updateCharacterSelectConfirmationMenu"},
        {626, 4, "fadeOutCharacterSelectMenu"},
        {635, 4, "-"},
        {636, 2, "openPlayerSelectCourseMenuFlow"},
        {637, 2, "handlePlayerSelectCourseMenuFlow"},
        {637, 4, "initCharacterSelectCourseMenuFromPlayerSelect"},
        {638, 4, "updateCharacterSelectCourseMenu"},
        {699, 4, "updateCharacterSelectCourseSubmenu"},
        {717, 4, "fadeOutCharacterSelectCourseMenu"},
        {726, 4, "-"},
        {727, 2, "openMultiplayerCourseSelectFlow"},
        {728, 2, "handleMultiplayerCourseSelectFlow"},
        {728, 4, "initMultiplayerCourseSelectMenu"},
        {729, 4, "updateMultiplayerCourseSelectMenu"},
        {831, 4, "fadeOutMultiplayerCourseSelectMenu"},
        {840, 4, "-"},
        {841, 2, "initRaceRecordSettingsFlow"},
        {842, 2, "updateRaceRecordSettingsFlow"},
        {858, 2, "fadeOutRaceRecordSettingsFlow"},
        {874, 2, "closeRaceRecordSettingsFlow"},
        // The race: the opening (61 and 62 frames), the countdown, the racers
        // finishing, the 60-frame finish wait, the zoom, the victory jingle
        // (the results wait for it to end), the results banner, the exit; the
        // continue prompt's second option leads out.
        {875, 2, "initRaceSceneFlow"},
        {876, 2, "fadeOutPassAwardCelebrationFlow"},
        {937, 2, "fadeInRaceGameplayViewports"},
        {999, 2, "startRaceGameplayFlow"},
        {1103, 2, "updateRaceGameplayFlow"},
        {1746, 2, "waitRaceFinishResultsFlow"},
        {1806, 2, "zoomRaceWinnerViewport"},
        {1821, 2, "prepareRaceResultsFlow"},
        {1822, 2, "updateRaceResultsFlow"},
        {1868, 2, "updateRaceResultsMusicFlow"},
        {1895, 2, "fadeOutRaceResultsFlow"},
        {1914, 2, "finalizeRaceExitFlow"},
        {1915, 2, "openPostRaceControllerPakContinuePromptFlow"},
        {1916, 2, "handleControllerPakContinuePromptFlow"},
        {1916, 4, "initControllerPakContinuePromptFlow"},
        {1917, 4, "updateControllerPakContinuePromptFlow"},
        {1928, 4, "closeControllerPakContinuePromptFlow"},
        {1937, 4, "-"},
        {1938, 2, "exitRaceFlowToMainMenu"},
        {1939, 2, "-"},
        // The main menu again: the title demo, option 0.
        {1939, 3, "enterMainMenuFromRace"},
        {1940, 3, "initMainMenu"},
        {1940, 4, "initTitleDemoRaceIntro"},
        {1941, 4, "waitForTitleDemoRaceIntroStart"},
        {1961, 4, "updateTitleDemoRaceIntro"},
        {1977, 4, "finishTitleDemoRaceIntro"},
        {1978, 4, "-"},
        {1979, 3, "updateMainMenu"},
        {1996, 3, "fadeOutMainMenu"},
        // Road 2: one player, the split-screen select's option 0 and the course
        // menu in its task, the course select (no lap count for one player).
        {2004, 2, "initNewGameSaveData"},
        {2004, 3, "-"},
        {2005, 2, "openRaceSetupMenuFlow"},
        {2006, 2, "routeRaceCharacterSetupFlow"},
        {2006, 4, "initRaceSetupMenu"},
        {2007, 4, "updateRaceSetupPlayerCountMenu"},
        {2072, 4, "initRaceSetupSaveMenu"},
        {2073, 4, "updateRaceSetupSaveMenu"},
        {2128, 4, "updateRaceSetupRumblePrompt"},
        {2169, 4, "initCharacterSelectMenu"},
        {2170, 4, "updateCharacterSelectMenu"},
        {2205, 4, "updateCharacterSelectConfirmationMenu"},
        {2212, 4, "fadeOutCharacterSelectMenu"},
        {2221, 4, "-"},
        {2222, 2, "openRaceSplitscreenSelectFlow"},
        {2223, 2, "handleRaceSplitscreenSelectFlow"},
        {2223, 4, "initRaceSplitscreenSelectMenu"},
        {2224, 4, "updateRaceSplitscreenSelectMenu"},
        {2278, 4, "handleRaceSplitscreenSelectMenuSelection"},
        {2279, 4, "initCharacterSelectCourseMenuFromPlayerSelect"},
        {2280, 4, "updateCharacterSelectCourseMenu"},
        {2333, 4, "updateCharacterSelectCourseSubmenu"},
        {2351, 4, "fadeOutCharacterSelectCourseMenu"},
        {2360, 4, "-"},
        {2361, 2, "openMultiplayerCourseSelectFlow"},
        {2362, 2, "handleMultiplayerCourseSelectFlow"},
        {2362, 4, "initMultiplayerCourseSelectMenu"},
        {2363, 4, "updateMultiplayerCourseSelectMenu"},
        {2436, 4, "fadeOutMultiplayerCourseSelectMenu"},
        {2445, 4, "-"},
        {2446, 2, "initRaceRecordSettingsFlow"},
        // The race, the victory jingle, the prize payout and its badge, the exit, the pass award (none
        // earned), the split-screen select's option 4: the record save, out to
        // the main menu.
        {2447, 2, "initRaceSceneFlow"},
        {2448, 2, "fadeOutPassAwardCelebrationFlow"},
        {2509, 2, "fadeInRaceGameplayViewports"},
        {2571, 2, "startRaceGameplayFlow"},
        {2675, 2, "updateRaceGameplayFlow"},
        {3318, 2, "waitRaceFinishResultsFlow"},
        {3378, 2, "prepareRaceResultsFlow"},
        {3379, 2, "updateRaceResultsFlow"},
        {3424, 2, "updateRaceResultsMusicFlow"},
        {3561, 2, "fadeOutRaceResultsFlow"},
        {3580, 2, "finalizeRaceExitFlow"},
        {3581, 2, "openPassAwardCelebrationFlow"},
        {3582, 2, "openEndingCreditsIfUnlockedFlow"},
        {3582, 4, "initPassAwardCelebration"},
        {3583, 4, "-"},
        {3584, 2, "openRaceSplitscreenSelectFlow"},
        {3585, 2, "handleRaceSplitscreenSelectFlow"},
        {3585, 4, "initRaceSplitscreenSelectMenu"},
        {3586, 4, "updateRaceSplitscreenSelectMenu"},
        {3654, 4, "handleRaceSplitscreenSelectMenuSelection"},
        {3655, 4, "fadeOutRaceSplitscreenSelectMenu"},
        {3664, 4, "-"},
        {3665, 2, "openRaceRecordSaveOptionsFlow"},
        {3666, 2, "handleRaceRecordSaveOptionsFlow"},
        {3666, 4, "initControllerPakRaceRecordSaveFlow"},
        {3667, 4, "updateControllerPakRaceRecordSaveFlow"},
        {3675, 4, "updateControllerPakRaceRecordSaveOverwritePrompt"},
        {3680, 4, "updateControllerPakRaceRecordSaveFlow"},
        {3758, 4, "fadeOutControllerPakRaceRecordSaveFlow"},
        {3767, 4, "-"},
        {3768, 2, "exitRaceFlowToMainMenu"},
        {3769, 2, "-"},
        // The main menu.
        {3769, 3, "enterMainMenuFromRace"},
        {3770, 3, "initMainMenu"},
        {3770, 4, "initTitleDemoRaceIntro"},
        {3771, 4, "waitForTitleDemoRaceIntroStart"},
        {3791, 4, "updateTitleDemoRaceIntro"},
        {3807, 4, "finishTitleDemoRaceIntro"},
        {3808, 4, "-"},
        {3809, 3, "updateMainMenu"},
    };
    return table;
}

TEST_F(WholeRoadTest, TwoRoadsFromTheBootToTheMainMenu) {
    drimzel::log::Capture log;
    ASSERT_TRUE(drive([&](FrameDriver& d) { play(d, 6000); }));
    EXPECT_EQ(races, 2);
    // The main menu's backdrop camera runs: the mode table's entry, bound at
    // the game start.
    EXPECT_GT(backdrop_camera_frames, 0);
    EXPECT_EQ(entries, road_table()) << listing(entries);
    // Every sub-flow goes forward (0) but the continue prompt's second
    // option (1, out to the main menu).
    const std::vector<Outcome> want_outcomes = {
        {"initControllerPakFileDeleteFlow", 0},
        {"initControllerPakReplaySaveMessageFlow", 0},
        {"initTitleDemoRaceIntro", 0},
        {"initRaceSetupMenu", 0},
        {"initCharacterSelectCourseMenuFromPlayerSelect", 0},
        {"initMultiplayerCourseSelectMenu", 0},
        {"initControllerPakContinuePromptFlow", 1},
        {"initTitleDemoRaceIntro", 0},
        {"initRaceSetupMenu", 0},
        {"initRaceSplitscreenSelectMenu", 0},
        {"initMultiplayerCourseSelectMenu", 0},
        {"initPassAwardCelebration", 0},
        {"initRaceSplitscreenSelectMenu", 0},
        {"initControllerPakRaceRecordSaveFlow", 0},
        {"initTitleDemoRaceIntro", 0},
    };
    EXPECT_EQ(outcomes, want_outcomes);
    // The humans finish first (racer 0 ahead of racer 1), the computers
    // ride the run behind them by their own pacing.
    using Race = std::vector<Standing>;
    EXPECT_EQ(standings, (std::vector<Race>{
                             {{0, 0, true, 56}, {1, 1, true, 56}, {2, 2, false, 34}, {3, 3, false, 33}},
                             {{0, 0, true, 56}, {1, 1, false, 38}, {2, 3, false, 31}, {3, 2, false, 33}},
                         }));
    // Each player took the course of his own group's first row, and its
    // save byte of a fresh record (courses 0, 1 and 2 hold 0, 1 and 2).
    using Chosen = std::vector<std::pair<uint8_t, uint8_t>>;
    EXPECT_EQ(courses_chosen, (std::vector<Chosen>{{{0, 0}, {1, 1}}, {{0, 0}}}));
    // The result screens: the banner of the two-player race, the prize
    // payout of the one-player race with its badge.
    const std::map<std::string, int> screens = {
        {"initRaceUiResultsBanner", 1868},    {"updateRaceUiResultsBannerConfirmed", 1887},
        {"initRaceUiPrizePayout", 3424},      {"updateRaceUiPrizePayoutConfirmed", 3553},
        {"drawRaceUiResultAwardBadge", 3548},
    };
    EXPECT_EQ(g_screens, screens);

    // The record save wrote port 0's record into the game's note: the
    // record's bytes, led by their byte sum, with the money the payout
    // counted.
    std::ifstream file(image_path(), std::ios::binary);
    const img::Image image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_EQ(image.size(), img::image_size);
    const int note = img::find(image, pak::identity::game, pak::identity::company);
    ASSERT_GE(note, 0);
    const std::vector<uint8_t> bytes = img::note_bytes(image, note);
    ASSERT_EQ(bytes.size(), (size_t)pak::identity::note_bytes);
    ASSERT_EQ(saved_record.size(), (size_t)rec::stored_bytes);
    EXPECT_TRUE(std::equal(saved_record.begin(), saved_record.end(), bytes.begin()));
    const uint32_t sum = std::accumulate(bytes.begin() + rec::checksum_start, bytes.begin() + rec::stored_bytes, 0u);
    EXPECT_EQ(testkit::be32(bytes.data()), sum);
    EXPECT_EQ((int32_t)testkit::be32(bytes.data() + 4), saved_money);
    // The race paid the first place's prize into a fresh record's money.
    EXPECT_EQ(saved_money, testkit::road_rank_prize((uint32_t)raced_course, 0));

    for (const auto& line : log.lines()) EXPECT_NE(line.level, drimzel::log::Level::Error) << line.text;

    // The graphics tasks came through the scheduler in the order the frames
    // submitted them: on the RSP each render task in its own frame or the
    // next, and between two render tasks the clear task the first one queued
    // (the next framebuffer's).
    EXPECT_EQ(submissions.size(), submitted);
    std::vector<testkit::GraphicsTask> rendered;
    for (size_t k = 0; k < graphics.size(); k++) {
        const GameAddr t = graphics[k].task;
        const bool render = t == fr::render_task_address(0) || t == fr::render_task_address(1);
        if (render) {
            rendered.push_back(graphics[k]);
            continue;
        }
        ASSERT_FALSE(rendered.empty()) << "a clear task before the first render task";
        const uint32_t index = rendered.back().task == fr::render_task_address(0) ? 0 : 1;
        EXPECT_EQ(t, fr::clear_task_address(1 - index)) << "graphics task " << k;
        EXPECT_TRUE(k + 1 == graphics.size() || graphics[k + 1].task == fr::render_task_address(1 - index))
            << "graphics task " << k << ": a clear task not followed by the next render task";
    }
    // The last frame's task may still wait behind the clear task on the RDP.
    ASSERT_FALSE(submissions.empty());
    if (submissions.back().frame == (int)playing.size() && rendered.size() + 1 == submissions.size())
        submissions.pop_back();
    ASSERT_EQ(rendered.size(), submissions.size());
    for (size_t k = 0; k < rendered.size(); k++) {
        EXPECT_EQ(rendered[k].task, submissions[k].task) << "render task " << k;
        EXPECT_TRUE(rendered[k].frame == submissions[k].frame || rendered[k].frame == submissions[k].frame + 1)
            << "render task " << k << " submitted in frame " << submissions[k].frame << " reached the RSP in frame "
            << rendered[k].frame;
    }

    // The audio the frames handed to the output (each buffer has its frame):
    // silent where nothing has played for four frames; at a song's or an
    // effect's level wherever one has played for four frames (a song: its
    // bank still the one asked for, not fading out), and at the notes of
    // the bank that plays.
    std::map<int, std::vector<int16_t>> left;
    std::map<int, double> squares;
    std::map<int, size_t> counts;
    for (const testkit::AudioBuffer& b : FrameDriver::audio_output()) {
        for (size_t i = 0; i + 1 < b.samples.size(); i += 2) left[b.frame].push_back(b.samples[i + 1]);
        for (int16_t v : b.samples) squares[b.frame] += (double)v * v;
        counts[b.frame] += b.samples.size();
    }
    auto rms = [&](int f) { return counts[f] == 0 ? 0.0 : std::sqrt(squares[f] / (double)counts[f]); };
    constexpr int settle = 4;
    constexpr double sounding = 1000, silent = 1;
    auto steady = [&](size_t k, auto&& holds) {
        if (k < (size_t)settle) return false;
        for (size_t j = k - settle; j <= k; j++)
            if (!holds(j)) return false;
        return true;
    };
    const size_t frames = playing.size();
    ASSERT_EQ(banks.size(), frames);
    std::vector<bool> song(frames);
    int songs = 0, effects = 0, quiet = 0;
    for (size_t k = 0; k < frames; k++) {
        const int f = (int)k + 1;
        song[k] = steady(k, [&](size_t j) { return playing[j].first > 0 && banks[j] >= 0 && banks[j] == banks[k]; });
        const bool effect = steady(k, [&](size_t j) { return playing[j].second > 0; });
        const bool none = steady(k, [&](size_t j) { return playing[j].first == 0 && playing[j].second == 0; });
        // In the title demo the four racers stand at the start, each
        // board's ride sound playing at its speed's volume, 0: once the
        // title music has faded, effects play that are silent.
        if (song[k] || (effect && !title_demo[k])) {
            EXPECT_GT(rms(f), sounding) << "frame " << f << ": a sound plays, the output is silent";
        }
        if (none) {
            EXPECT_LT(rms(f), silent) << "frame " << f << ": nothing plays, the output sounds";
        }
        songs += song[k];
        effects += effect;
        quiet += none;
    }
    EXPECT_GT(songs, 2000);
    EXPECT_GT(effects, 100);
    EXPECT_GT(quiet, 200);
    // Each stretch of one song alone (no effect over it), at least a second
    // long: the strongest of the cartridge's notes is one of its bank's.
    std::vector<double> notes;
    for (uint8_t n : testkit::title_music_notes) notes.push_back(testkit::cartridge_note_hz(0, n));
    for (uint8_t n : testkit::other_music_notes) notes.push_back(testkit::cartridge_note_hz(0, n));
    notes.push_back(testkit::cartridge_note_hz(1, testkit::effect_note));
    int stretches = 0;
    for (size_t k = 0; k < frames;) {
        auto alone = [&](size_t j) { return song[j] && playing[j].second == 0 && banks[j] == banks[k]; };
        size_t end = k;
        while (end < frames && alone(end)) end++;
        if (end - k < 30) {
            k = std::max(end, k + 1);
            continue;
        }
        std::vector<int16_t> x;
        for (size_t j = k; j < end; j++) x.insert(x.end(), left[(int)j + 1].begin(), left[(int)j + 1].end());
        size_t strongest = 0;
        for (size_t n = 1; n < notes.size(); n++)
            if (tone_power(x, notes[n]) > tone_power(x, notes[strongest])) strongest = n;
        const bool title = banks[k] == (int32_t)testkit::title_music_bank_number;
        const size_t first = title ? 0 : testkit::title_music_notes.size();
        const size_t last =
            title ? first + testkit::title_music_notes.size() : first + testkit::other_music_notes.size();
        EXPECT_TRUE(strongest >= first && strongest < last)
            << "frames " << k + 1 << ".." << end << " (bank " << banks[k] << "): the strongest note is "
            << notes[strongest] << " Hz";
        stretches++;
        k = end;
    }
    EXPECT_GT(stretches, 5);
}

} // namespace
