// The race setup's save slot screen and rumble step on whole game frames:
// per-player scenarios over a scripted double of the Controller Pak
// requests (the call seam), played by an agent that answers on each
// player's controller; the fresh record field by field against synthetic
// default tables; the panels; and the rumble step's ways through the
// rumble check prompt.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "game/engine/controller.hpp"
#include "game/menus/character_select.hpp"
#include "pak.hpp"
#include "race_setup_fixture.hpp"
#include "recomp/game.hpp"
#include "testkit/game_test.hpp"
#include "testkit/progress_note.hpp"
#include "testkit/temp_dir.hpp"

namespace racesetup_test {
namespace {

namespace pak = drimzel::controller_pak;
using rec = drimzel::controller_pak::save_record;
using racer = drimzel::racers::race_player;
using drimzel::racers::racer_address;

// ---- The fresh record, against the table of what each field holds ----

class FreshRecordTest : public testkit::GameTest, public testing::WithParamInterface<uint8_t> {};

uint8_t table_byte(uint32_t address) { return (uint8_t)(address * 37u + (address >> 3) + 0x81u); }

TEST_P(FreshRecordTest, WritesEachFieldFromTheDefaultTables) {
    const uint8_t flag = GetParam();
    namespace d = rs;
    // Synthetic default tables (values above 0x80 reach the signed byte).
    for (uint32_t a = d::time_trial_defaults; a < d::trick_attack_defaults + 10; a++) rdram.w8(a, table_byte(a));
    for (uint32_t a = d::secret_course_status; a < d::secret_course_status + 12; a++) rdram.w8(a, table_byte(a));
    rdram.w8(rs::secret_code_flag, flag);
    constexpr uint32_t port = 2;
    const GameAddr r = pak::save_data(port);
    for (uint32_t i = 0; i < rec::size; i++) rdram.w8(r + i, 0xA5);

    call(initRaceSetupPlayerSaveData, port);

    std::vector<uint8_t> want(rec::size, 0xA5);
    auto put = [&](uint32_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) want[at++] = b;
    };
    auto tb = [](uint32_t a) { return table_byte(a); };
    put(0x00, {0, 0, 0, 0, 0, 0, 0, 0});
    for (uint32_t k = 0; k < 11; k++) {
        put(0x08 + 4 * k, {0, 0, 0, 0});
        put(0x34 + k, {flag ? (uint8_t)1 : (uint8_t)0});
    }
    for (uint32_t k = 0; k < 12; k++)
        put(0x3F + k, {flag ? tb(d::secret_course_status + k) : (k < 3 ? (uint8_t)k : (uint8_t)0xFF)});
    put(0x4B, {flag ? (uint8_t)1 : (uint8_t)0, flag ? (uint8_t)3 : (uint8_t)0});
    for (uint32_t c = 0; c < 11; c++) {
        for (uint32_t i = 0; i < 5; i++) {
            const uint32_t t = d::time_trial_defaults + 15 * c + 3 * i;
            put(0x4E + 20 * c + 4 * i, {tb(t), tb(t + 1), tb(t + 2), 0});
            const uint32_t g = c == 9 ? d::target_time_course9 + 3 * i : d::target_time_defaults + 15 * (c & 1) + 3 * i;
            put(0x156 + 20 * c + 4 * i, {tb(g), tb(g + 1), tb(g + 2), 0});
            put(0x7756 + 10 * c + 2 * i,
                {tb(d::trick_attack_defaults + 2 * i), tb(d::trick_attack_defaults + 2 * i + 1)});
            put(0x77C4 + 5 * c + i, {(uint8_t)i});
            put(0x77FB + 5 * c + i, {(uint8_t)(16 + i)});
            put(0x7832 + 5 * c + i, {tb((c == 9 ? d::score_attack_course9 : d::score_attack_defaults) + i)});
            put(0x7869 + 5 * c + i, {(uint8_t)i});
            put(0x78A0 + 5 * c + i, {(uint8_t)(16 + i)});
        }
        const uint32_t s = d::split_defaults + 3 * c;
        const uint8_t b2 = tb(s + 2);
        put(0x12A + 4 * c, {tb(s), tb(s + 1), (uint8_t)(b2 >= 0x80 ? 0xFF : 0), b2});
    }
    for (uint32_t k = 0; k < 9; k++) put(0x232 + 4 * k, {0, 0});
    for (uint32_t b = 0x78D7; b <= 0x78F7; b++) want[b] = 0;
    if (flag) want[0x78D7] = 63;

    const std::vector<uint8_t> got = rdram.read_bytes(r, rec::size);
    for (uint32_t i = 0; i < rec::size; i++) ASSERT_EQ(got[i], want[i]) << "record byte +0x" << std::hex << i;
    // The other ports' records are untouched.
    EXPECT_EQ(rdram.r8(pak::save_data(1) + rec::size - 1), 0);
    EXPECT_EQ(rdram.r8(pak::save_data(3)), 0);
}
INSTANTIATE_TEST_SUITE_P(SecretCode, FreshRecordTest, testing::Values(0, 1));

// A port outside 0..3 writes nothing: not the game state after the four
// records, not another port's record.
TEST_F(FreshRecordTest, APortAboveThreeWritesNothing) {
    const GameAddr after = pak::save_data(4);
    for (uint32_t i = 0; i < rec::size; i += 4) {
        rdram.w32(after + i, 0x5A5A5A5Au);
        rdram.w32(pak::save_data(0) + i, 0x5A5A5A5Au);
    }
    for (uint32_t port : {4u, 5u, 0xFFFFFFFFu}) call(initRaceSetupPlayerSaveData, port);
    for (uint32_t i = 0; i < rec::size; i += 4) {
        ASSERT_EQ(rdram.r32(after + i), 0x5A5A5A5Au) << i;
        ASSERT_EQ(rdram.r32(pak::save_data(0) + i), 0x5A5A5A5Au) << i;
    }
}

// ---- A scripted double of the Controller Pak requests ----

// What a port's Controller Pak does. Lists give the results in turn; the
// last one repeats.
struct PakScript {
    const char* what;
    int32_t motor = 1;              // motor initialisation: 0 a Rumble Pak, 1 none
    std::vector<int32_t> probes{1}; // 0 a Controller Pak, 1 none, 10 id area damaged
    int16_t note = pak::pak_state::note_found;
    std::vector<bool> reads{true};
    std::vector<bool> repairs{true};
    int32_t money = 0;
    uint8_t pass_level = 0;
    std::map<int16_t, int> answers; // by code: 1 the first answer, 2 the second (default 1)
    std::vector<int16_t> codes;     // expected pakStatusCode values in turn
    bool kept = false;              // the record read stays (else a fresh one)
};

struct PortState {
    PakScript script;
    size_t probe = 0, read = 0, repair = 0;
};
std::map<uint32_t, PortState> g_ports;
std::map<std::pair<int, uint32_t>, int> g_requests; // (frame, port) -> requests
std::map<std::pair<int, uint32_t>, int> g_code0_requests;

template <typename T>
T next_of(const std::vector<T>& v, size_t& i) {
    const T x = v[std::min(i, v.size() - 1)];
    i++;
    return x;
}

uint32_t port_arg(recomp_context* ctx) { return (uint32_t)ctx->r4 & 3u; }

void count_request(uint8_t* rdram, uint32_t p) {
    g_requests[{g_log.frame, p}]++;
    if (recomp::get(rdram, rs::pak_status[p]) == 0) g_code0_requests[{g_log.frame, p}]++;
}
void add_check(uint8_t* rdram, uint32_t p) {
    recomp::set(rdram, rs::pak_checks[p], (uint8_t)(recomp::get(rdram, rs::pak_checks[p]) + 1));
}
void set_code(uint8_t* rdram, uint32_t p, int16_t code) { recomp::set(rdram, rs::pak_status[p], code); }

void install_pak_double() {
    testkit::fake(requestRumbleMotorInit, [](uint8_t* rdram, recomp_context* ctx) {
        const uint32_t p = port_arg(ctx);
        count_request(rdram, p);
        recomp::set(rdram, rs::motor_result[p], g_ports[p].script.motor);
    });
    testkit::fake(requestControllerPakProbe, [](uint8_t* rdram, recomp_context* ctx) {
        const uint32_t p = port_arg(ctx);
        count_request(rdram, p);
        PortState& s = g_ports[p];
        const int32_t r = next_of(s.script.probes, s.probe);
        if (r == 0) set_code(rdram, p, pak::pak_state::present);
        else if (r == 1 || r == 11) set_code(rdram, p, pak::pak_state::no_pak);
        else if (r == 10)
            set_code(rdram, p,
                     recomp::get(rdram, rs::rumble_pak_present[p]) == 1 ? pak::pak_state::id_unusable_rumble
                                                                        : pak::pak_state::id_unusable);
        if (r != 0) add_check(rdram, p);
    });
    testkit::fake(requestControllerPakSaveStatus, [](uint8_t* rdram, recomp_context* ctx) {
        const uint32_t p = port_arg(ctx);
        count_request(rdram, p);
        set_code(rdram, p, g_ports[p].script.note);
        if (g_ports[p].script.note != pak::pak_state::note_found) add_check(rdram, p);
    });
    testkit::fake(requestControllerPakSaveRead, [](uint8_t* rdram, recomp_context* ctx) {
        const uint32_t p = port_arg(ctx);
        count_request(rdram, p);
        PortState& s = g_ports[p];
        uint8_t failures = recomp::get(rdram, rs::pak_failures[p]);
        if (next_of(s.script.reads, s.read)) {
            recomp::set(rdram, pak::save_data(p), rec::money, s.script.money);
            recomp::set(rdram, pak::save_data(p), rec::pass_level, s.script.pass_level);
            failures = 0;
        } else {
            failures++;
        }
        recomp::set(rdram, rs::pak_failures[p], failures);
        if (failures == 0 || failures == 3) add_check(rdram, p);
    });
    testkit::fake(requestControllerPakRepair, [](uint8_t* rdram, recomp_context* ctx) {
        const uint32_t p = port_arg(ctx);
        count_request(rdram, p);
        PortState& s = g_ports[p];
        const bool ok = next_of(s.script.repairs, s.repair);
        recomp::set(rdram, rs::pak_failures[p],
                    ok ? (uint8_t)0 : (uint8_t)(recomp::get(rdram, rs::pak_failures[p]) + 1));
    });
}

// What the save screen left at the end of each of its frames.
struct SaveFrame {
    int frame;
    int16_t codes[4];
    int16_t choices[4];
    uint8_t counter;
    bool widgets;
    uint8_t confirmed[4];
};
std::vector<SaveFrame> g_save;

class SaveScreenTest : public RaceSetupTest {
protected:
    // With the scripted Paks, or the real requests on the controller thread.
    explicit SaveScreenTest(bool scripted_paks = true) {
        g_ports.clear();
        g_requests.clear();
        g_code0_requests.clear();
        g_save.clear();
        if (scripted_paks) install_pak_double();
        testkit::fake(updateRaceSetupSaveMenu, [](uint8_t* rdram, recomp_context* ctx) {
            updateRaceSetupSaveMenu(rdram, ctx);
            SaveFrame f{
                g_log.frame, {}, {}, recomp::get(rdram, rs::confirm_counter), recomp::get(rdram, rs::status_task) != 0,
                {}};
            for (uint32_t p = 0; p < 4; p++) {
                f.codes[p] = recomp::get(rdram, rs::pak_status[p]);
                f.choices[p] = recomp::get(rdram, rs::choice_phase[p]);
                f.confirmed[p] = recomp::get(rdram, racer_address(p), racer::menu_phase);
            }
            g_save.push_back(f);
        });
        agent = [this](uint32_t p) { return player(p); };
    }

    // A player's buttons: the prompt's A on port 0, then what his code or
    // his open question asks for.
    uint16_t player(uint32_t p) {
        const uint8_t phase = rdram.r8(rs::prompt_phase);
        if (phase == rs::prompt::save_waiting) return p == 0 ? a_button : 0;
        if (phase != rs::prompt::hidden || p >= rdram.r8(drimzel::race::player_count)) return 0;
        if (rdram.r32(rs::status_task) == 0 || rdram.r8(rs::status_busy[p]) != 0) return 0;
        const int16_t code = rdram.s16(rs::pak_status[p]);
        const int16_t c = rdram.s16(rs::choice_phase[p]);
        if (c == 3 || c == 4) {
            const auto& answers = g_ports[p].script.answers;
            const int want = answers.count(code) ? answers.at(code) : 1;
            if (both_directions) return c == 3 ? (uint16_t)(up | down) : (uint16_t)0;
            if (c != 2 + want) return want == 1 ? up : down;
            return a_button;
        }
        if (c != 0) return 0;
        static const std::set<int16_t> waiting = {4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
        return waiting.count(code) ? a_button : 0;
    }

    // Runs the player count screen to `n` players with these Paks, then the
    // save screen until the rumble step begins.
    void run_save_screen(FrameDriver& d, const std::vector<PakScript>& scripts, bool rumble_controllers = false) {
        for (uint32_t p = 0; p < scripts.size(); p++) g_ports[p].script = scripts[p];
        open(d, controllers((int)scripts.size(), rumble_controllers));
        for (uint32_t p = 0; p < 4; p++) rdram.w32(racer_address(p) + racer::score.offset(), 99);
        choose_players(d, (uint8_t)scripts.size());
        ASSERT_TRUE(run_until(
            d, [&] { return flow_state(d) == rsv::updateRaceSetupRumblePrompt; }, 2000));
    }

    // The distinct codes a player went through, in turn, from the set-up's 0.
    static std::vector<int16_t> codes_of(uint32_t p) {
        std::vector<int16_t> out{0};
        for (const SaveFrame& f : g_save)
            if (out.empty() || out.back() != f.codes[p]) out.push_back(f.codes[p]);
        return out;
    }

    bool both_directions = false;
};

// The scenarios a player's Pak and answers can take.
const PakScript kept{"a record read and kept", 1, {0}, 2, {true}, {true}, 500, 2, {{8, 1}}, {0, 1, 2, 8, 18}, true};
const PakScript replaced{"a record read, then replaced", 1, {0}, 2, {true}, {true}, 700, 2, {{8, 2}}, {0, 1, 2, 8, 5}};
const PakScript no_pak{"no Pak: the game-data question", 1, {1}, 2, {true}, {true}, 0, 0, {{10, 1}}, {0, 10, 5}};
const PakScript repaired{"damaged id area repaired",    1,   {10, 0}, 2, {true}, {true}, 300, 1, {{7, 2}, {8, 1}},
                         {0, 7, 3, 15, 0, 1, 2, 8, 18}, true};
const PakScript repair_failing{"damaged id area, the repair failing",
                               1,
                               {10, 1},
                               2,
                               {true},
                               {false},
                               0,
                               0,
                               {{7, 2}, {10, 1}},
                               {0, 7, 3, 14, 17, 0, 10, 5}};
const PakScript changed{
    "damaged id area, the Pak changed", 1, {10, 1}, 2, {true}, {true}, 0, 0, {{7, 1}, {10, 1}}, {0, 7, 4, 0, 10, 5}};
const PakScript read_failing{
    "a read failing three times", 1, {0}, 2, {false}, {true}, 0, 0, {{13, 1}}, {0, 1, 2, 13, 5}};
const PakScript full{"all notes in use", 1, {0}, 12, {true}, {true}, 0, 0, {{12, 1}}, {0, 1, 12, 5}};

struct Row {
    const char* what;
    std::vector<PakScript> players;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.what; }
class SaveScenarioTest : public SaveScreenTest, public testing::WithParamInterface<Row> {};

TEST_P(SaveScenarioTest, EachPlayerGetsARecord) {
    const Row& row = GetParam();
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        run_save_screen(d, row.players);
        const uint32_t n = (uint32_t)row.players.size();
        uint8_t best_pass = 0;
        for (uint32_t p = 0; p < n; p++) {
            const PakScript& s = row.players[p];
            SCOPED_TRACE(s.what);
            EXPECT_EQ(codes_of(p), s.codes);
            EXPECT_EQ(rdram.r8(racer_address(p), racer::menu_phase), 1);
            const GameAddr r = pak::save_data(p);
            EXPECT_EQ(rdram.s32(racer_address(p) + racer::money.offset()), s.kept ? s.money : 0);
            EXPECT_EQ(rdram.s32(r + rec::money.offset()), s.kept ? s.money : 0);
            EXPECT_EQ(rdram.r8(r, rec::pass_level), s.kept ? s.pass_level : 0);
            // Only a good read clears the score.
            const bool read = std::find(s.codes.begin(), s.codes.end(), 8) != s.codes.end();
            EXPECT_EQ(rdram.s32(racer_address(p) + racer::score.offset()), read ? 0 : 99);
            if (s.kept) best_pass = std::max(best_pass, s.pass_level);
        }
        EXPECT_EQ(rdram.r8(rs::pass_level), best_pass);
        // At most two requests per player per frame: the motor and the probe
        // of code 0, one otherwise.
        for (const auto& [key, count] : g_requests) {
            EXPECT_LE(count, 2) << "frame " << key.first << " port " << key.second;
            const auto c0 = g_code0_requests.find(key);
            if (c0 != g_code0_requests.end()) EXPECT_EQ(c0->second, 2) << "frame " << key.first;
            else EXPECT_EQ(count, 1) << "frame " << key.first;
        }
        // Ports without a player are never asked.
        for (const auto& [key, count] : g_requests) EXPECT_LT(key.second, n);
        // Every message is told to leave at the hand-over.
        for (uint32_t p = 0; p < n; p++) EXPECT_EQ(rdram.r8(rs::status_busy[p]), rs::busy::leave);
        EXPECT_EQ(rdram.r8(rs::rumble_prompt_state), rs::rumble::created);
        EXPECT_EQ(rdram.s16(rs::rumble_prompt_message), 2);
    }));
}
INSTANTIATE_TEST_SUITE_P(Players, SaveScenarioTest,
                         testing::Values(Row{"kept", {kept}}, Row{"replaced", {replaced}}, Row{"no pak", {no_pak}},
                                         Row{"repaired", {repaired}}, Row{"repair failing", {repair_failing}},
                                         Row{"changed", {changed}}, Row{"read failing", {read_failing}},
                                         Row{"full", {full}}, Row{"two players", {replaced, repair_failing}},
                                         Row{"three players", {changed, kept, no_pak}},
                                         Row{"four players", {kept, no_pak, read_failing, repaired}}),
                         [](const testing::TestParamInfo<Row>& i) { return "row" + std::to_string(i.index); });

// The confirm counter counts the frames on which every player was skipped
// (during the widget delay), so the rumble step begins that much sooner
// than 15 frames after the last player confirms; an answer reaches pakStatusCode
// after four closing and seven fade frames.
TEST_F(SaveScreenTest, TheConfirmWaitIsShortenedByTheSkippedFrames) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        run_save_screen(d, {no_pak});
        const auto created = std::find_if(g_save.begin(), g_save.end(), [](const SaveFrame& f) { return f.widgets; });
        ASSERT_NE(created, g_save.end());
        // The first check's frame starts the delay but the player was not
        // skipped in it: four frames counted.
        const int counted = created->counter;
        EXPECT_EQ(counted, 4);
        const auto confirmed =
            std::find_if(g_save.begin(), g_save.end(), [](const SaveFrame& f) { return f.confirmed[0] == 1; });
        ASSERT_NE(confirmed, g_save.end());
        EXPECT_EQ(confirmed->counter, counted + 1);
        EXPECT_EQ(g_save.back().frame - confirmed->frame, 15 - (counted + 1));
        EXPECT_EQ(g_save.back().counter, 15);
        const auto answered =
            std::find_if(g_save.begin(), g_save.end(), [](const SaveFrame& f) { return f.choices[0] == 5; });
        const auto fresh =
            std::find_if(g_save.begin(), g_save.end(), [](const SaveFrame& f) { return f.codes[0] == 5; });
        ASSERT_NE(answered, g_save.end());
        ASSERT_NE(fresh, g_save.end());
        EXPECT_EQ(fresh->frame - answered->frame, 4 + 7 - 1);
    }));
}

// A question that closes on frames not drawn (both render tasks still busy)
// is handed on by the next frame drawn: its closing stops at 0, the lines
// back at their start, and the screen goes on to the rumble step.
TEST_F(SaveScreenTest, AnAnswerClosedOnFramesNotDrawnIsHandedOnByTheNextDrawn) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        using cp = rs::choice_prompts;
        int skipped = 0;
        testkit::fake(drawRaceSetupSaveChoicePrompts, [&skipped](uint8_t* rdram, recomp_context* ctx) {
            const GameAddr task = recomp::get(rdram, rs::choice_prompt_task);
            const int16_t c = recomp::get(rdram, rs::choice_phase[0]);
            if ((c == 5 || c == 6) && recomp::get(rdram, task, cp::counter[0]) == 0 && skipped < 3) {
                skipped++;
                return;
            }
            drawRaceSetupSaveChoicePrompts(rdram, ctx);
        });
        run_save_screen(d, {no_pak});
        EXPECT_EQ(skipped, 3);
        EXPECT_EQ(codes_of(0), no_pak.codes);
        const GameAddr task = rdram.r32(rs::choice_prompt_task);
        EXPECT_EQ(rdram.s16(cp::counter[0].address(task)), 0);
        EXPECT_EQ(rdram.s16(cp::first_y[0].address(task)), cp::start_y[0]);
        EXPECT_EQ(rdram.s16(cp::second_y[0].address(task)), cp::start_y[0]);
    }));
}

// Up and down on the same frame end on the second answer (one sound, from
// the first to the second); up on the first answer plays nothing.
TEST_F(SaveScreenTest, UpAndDownTogetherEndOnTheSecondAnswer) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        g_ports[0].script = no_pak;
        open(d, controllers(1));
        choose_players(d, 1);
        const size_t before = sounds_with(rs::sound::cursor_move).size();
        both_directions = true;
        ASSERT_TRUE(run_until(d, [&] { return rdram.s16(rs::choice_phase[0]) == 4; }));
        const size_t moves = sounds_with(rs::sound::cursor_move).size();
        EXPECT_EQ(moves, before + 1);
        both_directions = false;
        g_ports[0].script.answers[10] = 2;
        ASSERT_TRUE(run_until(d, [&] { return rdram.s16(rs::pak_status[0]) == 4; }));
        EXPECT_EQ(sounds_with(rs::sound::cursor_move).size(), moves);
        EXPECT_EQ(rdram.s16(rs::answer_status[0]), 4);
    }));
}

// The four panels fly in from the corners in nine frames; a port without a
// player is dimmed (80), shows sprite 144 and no money.
TEST_F(SaveScreenTest, ThePanelsFlyInAndDimThePortsWithoutAPlayer) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        g_ports[0].script = kept;
        open(d, controllers(1));
        choose_players(d, 1);
        ASSERT_TRUE(run_until(d, [&] { return rdram.r32(rs::panel_frame_task) != 0; }));
        int frames = 0;
        while (rdram.r8(rs::panel_phase) == 0 && frames < 20) {
            run(d);
            frames++;
        }
        EXPECT_EQ(frames, 9);
        const int16_t want[4][2] = {{-136, -96}, {-136, 4}, {4, -96}, {4, 4}};
        for (uint32_t i = 0; i < 4; i++) {
            EXPECT_EQ(rdram.s16(rs::panel_x[i]), want[i][0]) << i;
            EXPECT_EQ(rdram.s16(rs::panel_y[i]), want[i][1]) << i;
        }
        const int f = d.frames_run();
        int empty = 0, money = 0;
        for (const Draw& w : g_log.draws) {
            if (w.frame != f) continue;
            for (uint32_t i = 0; i < 4; i++) {
                const int32_t x = want[i][0], y = want[i][1];
                if (w.fn == "sprite" && w.what == 10 && w.x == x && w.y == y) {
                    EXPECT_EQ(w.alpha, i == 0 ? 256 : 80) << i;
                    EXPECT_EQ(w.palette, (int32_t)i + 1) << i;
                }
                if (w.fn == "sprite" && w.what == 144 && w.x == x + 2 && w.y == y + 20) {
                    EXPECT_NE(i, 0u);
                    EXPECT_EQ(w.alpha, 240);
                    empty++;
                }
                if (w.fn == "ascii" && w.x == x + 68 && w.y == y + 27) money++;
            }
        }
        EXPECT_EQ(empty, 3);
        EXPECT_EQ(money, 1);
    }));
}

// Right after the read the question is already open, but it is not drawn
// until the prompt panel has faded out (phase 8); then the two answers (the first lit), the cursor in the player's
// palette, and the badges of the record read: pass level 2 gives three
// pass badges (two lit) and eight course badges.
TEST_F(SaveScreenTest, TheQuestionAndBadgesWaitForThePromptToFade) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        std::map<int, uint8_t> phase_at; // the prompt's phase while a frame was drawn
        testkit::fake(drawRaceSetupSaveChoicePrompts, [&phase_at](uint8_t* rdram, recomp_context* ctx) {
            phase_at[g_log.frame] = recomp::get(rdram, rs::prompt_phase);
            drawRaceSetupSaveChoicePrompts(rdram, ctx);
        });
        g_ports[0].script = kept;
        open(d, controllers(1));
        choose_players(d, 1);
        // Only the prompt's A: the question stays open.
        agent = [&](uint32_t p) -> uint16_t {
            return p == 0 && rdram.r8(rs::prompt_phase) == rs::prompt::save_waiting ? a_button : 0;
        };
        ASSERT_TRUE(run_until(d, [&] { return rdram.r8(rs::prompt_phase) == rs::prompt::hidden; }));
        run(d, 2);
        const int8_t first = 20 + 8 % 3, second = 21 + 8 % 3; // the planted answer sprites of code 8
        int opened_before = 0;
        for (const auto& [frame, phase] : phase_at) {
            const bool drawn = std::any_of(g_log.draws.begin(), g_log.draws.end(), [&](const Draw& w) {
                return w.frame == frame && w.fn == "sprite" && w.x == -112 &&
                       (w.what == (uint32_t)first || w.what == (uint32_t)second);
            });
            EXPECT_EQ(drawn, phase == rs::prompt::hidden) << "frame " << frame << " phase " << (int)phase;
            if (phase != rs::prompt::hidden) opened_before++;
        }
        EXPECT_GT(opened_before, 0);
        EXPECT_EQ(rdram.s16(rs::choice_phase[0]), 3);
        const int f = d.frames_run();
        auto at = [&](uint32_t sprite, int32_t x, int32_t y) -> const Draw* {
            for (const Draw& w : g_log.draws)
                if (w.frame == f && w.fn == "sprite" && w.what == sprite && w.x == x && w.y == y) return &w;
            return nullptr;
        };
        ASSERT_NE(at((uint32_t)first, -112, -52 + 16), nullptr);
        EXPECT_EQ(at((uint32_t)first, -112, -36)->alpha, 256);
        ASSERT_NE(at((uint32_t)second, -112, -52 + 32), nullptr);
        EXPECT_EQ(at((uint32_t)second, -112, -20)->alpha, 96);
        ASSERT_NE(at(18, -112, -36), nullptr);
        EXPECT_EQ(at(18, -112, -36)->palette, 7);
        // Pass badges at the panel (-136, -96) + (4, 17), 16 apart.
        for (int a = 0; a < 3; a++) {
            const Draw* b = at(25, -132 + 16 * a, -79);
            ASSERT_NE(b, nullptr) << a;
            EXPECT_EQ(b->alpha, a < 2 ? 256 : 112) << a;
            EXPECT_EQ(b->palette, 9 - a) << a;
        }
        EXPECT_EQ(at(25, -132 + 48, -79), nullptr);
        for (int k = 0; k < 8; k++) EXPECT_NE(at((uint32_t)(26 + k), -134 + 14 * k, -57), nullptr) << k;
        EXPECT_EQ(at(34, -134 + 14 * 8, -57), nullptr);
    }));
}

// ---- Port 0 on a real Controller Pak image ----

// The controller thread, the host's Controller Pak overrides and the image
// file controller-1.mpk in a folder of the test's own: a record written
// there is found, read and kept by the save screen.
class RealPakTest : public SaveScreenTest {
protected:
    RealPakTest() : SaveScreenTest(false) {
        recomp::register_config_path(dir_.path);
        drimzel::release_pak();
    }
    ~RealPakTest() override {
        drimzel::release_pak();
        recomp::register_config_path({});
    }
    testkit::TempDir dir_{"race-setup"};
};

TEST_F(RealPakTest, TheRecordOnPortZerosPakIsReadAndKept) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        // The shipped host: one controller, with a Controller Pak and no
        // Rumble Pak.
        open(d, controllers(1));
        d.call(initRaceSetupPlayerSaveData, 0);
        rdram.w32(pak::save_data(0) + rec::money.offset(), 777);
        rdram.w8(pak::save_data(0), rec::pass_level, 2);
        d.call(requestControllerPakProbe, 0);
        ASSERT_EQ(rdram.s16(rs::pak_status[0]), pak::pak_state::present);
        d.call(requestControllerPakSaveWrite, 0);
        ASSERT_EQ(rdram.r8(rs::pak_failures[0]), 0);
        const std::filesystem::path image = dir_.path / "saves" / "controller-1.mpk";
        ASSERT_TRUE(std::filesystem::exists(image));
        EXPECT_EQ(std::filesystem::file_size(image), 32768u);
        d.call(initRaceSetupPlayerSaveData, 0); // the record in memory is fresh again

        g_ports[0].script = kept;
        choose_players(d, 1);
        ASSERT_TRUE(run_until(
            d, [&] { return flow_state(d) == rsv::updateRaceSetupRumblePrompt; }, 2000));
        EXPECT_EQ(codes_of(0), (std::vector<int16_t>{0, 1, 2, 8, 18}));
        EXPECT_EQ(rdram.s32(racer_address(0) + racer::money.offset()), 777);
        EXPECT_EQ(rdram.r8(pak::save_data(0), rec::pass_level), 2);
        EXPECT_EQ(rdram.r8(rs::pass_level), 2);
        EXPECT_EQ(rdram.r8(rs::rumble_pak_present[0]), 0);
    }));
}

// The kit's progress note (the save a road starts from) is a note the save
// slot screen finds, reads and keeps field by field; with no progress it is
// the fresh record the screen builds on the cartridge; and the game's own
// write of the record it read stores the same bytes.
TEST_F(RealPakTest, TheKitsProgressNoteIsReadAndKept) {
    namespace note = testkit::progress_note;
    note::Progress progress;
    progress.money = 4321;
    progress.pass_level = 2;
    progress.won({0, 1, 2, 3, 4, 9});
    progress.best_places[5] = 3;
    progress.best_totals[7] = 98765;
    progress.course_status[5] = 9;
    progress.flags = 1;
    progress.extra_course_bits = 0x09;
    note::plant(dir_.path, progress);
    const std::vector<uint8_t> want = note::record(progress);
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d, controllers(1));
        // No progress: the screen's own fresh record, checksum aside.
        d.call(initRaceSetupPlayerSaveData, 1);
        const std::vector<uint8_t> fresh = note::record({});
        const std::vector<uint8_t> built = rdram.read_bytes(pak::save_data(1), rec::stored_bytes);
        for (uint32_t i = rec::checksum_start; i < rec::stored_bytes; i++)
            ASSERT_EQ(built[i], fresh[i]) << "fresh record byte +0x" << std::hex << i;

        g_ports[0].script = kept;
        choose_players(d, 1);
        ASSERT_TRUE(run_until(
            d, [&] { return flow_state(d) == rsv::updateRaceSetupRumblePrompt; }, 2000));
        EXPECT_EQ(rdram.r8(rs::pak_failures[0]), 0);
        const std::vector<uint8_t> got = rdram.read_bytes(pak::save_data(0), rec::stored_bytes);
        for (uint32_t i = 0; i < rec::stored_bytes; i++)
            ASSERT_EQ(got[i], want[i]) << "record byte +0x" << std::hex << i;
        EXPECT_EQ(rdram.s32(racer_address(0) + racer::money.offset()), 4321);
        EXPECT_EQ(rdram.r8(rs::pass_level), 2);

        d.call(requestControllerPakSaveWrite, 0);
        ASSERT_EQ(rdram.r8(rs::pak_failures[0]), 0);
    }));
    std::ifstream in(note::pak_path(dir_.path), std::ios::binary);
    const testkit::pak_image::Image image{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(note::stored_record(image), want);
}

// ---- The rumble step ----

struct RumbleRow {
    const char* what;
    std::vector<int32_t> motors; // per player: 0 a Rumble Pak
    std::vector<uint8_t> states; // rumbleCheckPromptState in turn
    uint8_t mask;
};
void PrintTo(const RumbleRow& r, std::ostream* os) { *os << r.what; }
class RumbleStepTest : public SaveScreenTest, public testing::WithParamInterface<RumbleRow> {};

TEST_P(RumbleStepTest, GoesThroughTheRumbleCheckPrompt) {
    const RumbleRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        std::vector<PakScript> scripts;
        for (int32_t m : row.motors) {
            PakScript s = no_pak;
            s.motor = m;
            scripts.push_back(s);
        }
        run_save_screen(d, scripts);
        // The first controller: A in states 1, 3 and 8; the first time the
        // question is asked the second answer (the cursor starts there), then
        // up and the first.
        int asked = 0;
        uint8_t last = 0xFF;
        std::vector<uint8_t> states;
        agent = [&](uint32_t p) -> uint16_t {
            if (p != 0) return 0;
            const uint8_t s = rdram.r8(rs::rumble_prompt_state);
            if (s == rs::rumble::ask_check || s == rs::rumble::ask_leave || s == rs::rumble::list) return a_button;
            if (s != rs::rumble::choice) return 0;
            if (asked == 0) return a_button;
            return rdram.r8(rs::rumble_prompt_cursor) == 1 ? up : a_button;
        };
        ASSERT_TRUE(run_until(d, [&] {
            const uint8_t s = rdram.r8(rs::rumble_prompt_state);
            if (s != last) {
                if (last == rs::rumble::choice) asked++;
                states.push_back(s);
                last = s;
            }
            return flow_state(d) == rsv::initCharacterSelectMenu;
        }));
        EXPECT_EQ(states, row.states);
        EXPECT_EQ(rdram.r8(rs::rumble_ports), row.mask);
    }));
}
INSTANTIATE_TEST_SUITE_P(
    Paks, RumbleStepTest,
    testing::Values(RumbleRow{"every player has one", {0, 0}, {6, 0, 3, 4, 5}, 0b11},
                    RumbleRow{"none", {1}, {6, 0, 1, 2, 7, 8, 9, 1, 2, 7, 8, 9, 4, 5}, 0},
                    RumbleRow{"one of two", {0, 1}, {6, 0, 1, 2, 7, 8, 9, 1, 2, 7, 8, 9, 3, 4, 5}, 0b01}),
    [](const testing::TestParamInfo<RumbleRow>& i) { return "row" + std::to_string(i.index); });

// ---- On into the character select ----

// The hand-over: the character select takes the sub-flow's task with the
// save screen's panels and badges still running; both go on the frame the
// first controller accepts the start banner, and menuCursor (99 for that
// frame's panel hand-shake) is 0 again at its end.
TEST_F(SaveScreenTest, TheCharacterSelectTakesOverAndTheSavePanelsGoOnTheAccept) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        namespace cs = drimzel::menus::character_select;
        testkit::fake(initCharacterSelectMenu,
                      [](uint8_t* rdram, recomp_context* ctx) { initCharacterSelectMenu(rdram, ctx); });
        PakScript first = kept, second = replaced;
        first.motor = 0;
        second.motor = 0;
        run_save_screen(d, {first, second});
        agent = [&](uint32_t p) -> uint16_t {
            const uint8_t s = rdram.r8(rs::rumble_prompt_state);
            return p == 0 && (s == rs::rumble::ask_leave || s == rs::rumble::ask_check) ? a_button : 0;
        };
        ASSERT_TRUE(run_until(
            d, [&] { return flow_state(d) == drimzel::menus::character_select::vram::updateCharacterSelectMenu; }));
        agent = nullptr;
        EXPECT_EQ(rdram.r8(racer_address(0) + 5), 0);
        EXPECT_EQ(rdram.r8(racer_address(1) + 5), 1);
        EXPECT_EQ(rdram.r8(cs::cursor_slot[0]), 1);
        EXPECT_EQ(rdram.r8(cs::cursor_slot[1]), 2);
        ASSERT_TRUE(run_until(
            d,
            [&] {
                return rdram.r8(cs::screen_phase) == cs::phase::start_banner &&
                       rdram.s16(cs::banner_opening) == cs::fully_open;
            },
            20));
        auto save_panels_drawn = [&](int frame) {
            return std::any_of(g_log.draws.begin(), g_log.draws.end(), [&](const Draw& g) {
                return g.frame == frame && g.fn == "sprite" && g.what == 10 && g.palette == 1;
            });
        };
        EXPECT_TRUE(save_panels_drawn(d.frames_run()));
        EXPECT_EQ(rdram.s16(rs::pak_status[0]), rs::status::record_confirmed);
        EXPECT_EQ(rdram.s16(rs::pak_status[1]), rs::status::fresh_confirmed);
        const int accept = d.frames_run() + 2;
        press(0, accept, a_button);
        run(d, 1);
        EXPECT_TRUE(save_panels_drawn(d.frames_run()));
        run(d, 1);
        EXPECT_FALSE(save_panels_drawn(accept));
        EXPECT_EQ(rdram.s16(rs::pak_status[0]), rs::status::confirmed_end);
        EXPECT_EQ(rdram.s16(rs::pak_status[1]), rs::status::confirmed_end);
        EXPECT_EQ(rdram.r32(menus::menu_cursor), 0u);
        EXPECT_EQ(rdram.r8(cs::screen_phase), cs::phase::choosing);
        EXPECT_EQ(rdram.r8(cs::panel_phase), cs::panels::sliding);
        run(d, 30);
        EXPECT_FALSE(save_panels_drawn(d.frames_run()));
    }));
}

} // namespace
} // namespace racesetup_test
