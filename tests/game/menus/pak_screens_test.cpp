// The Controller Pak screens on whole game frames: the race record save
// screen over a scripted double of the Controller Pak requests (results per
// call, through the call seam) and over a real image file through the
// controller thread; the file delete screen's rows against the published
// Controller Pak character table, its navigation and its deletes; the
// replay save notice's timeline; the continue prompt.
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <set>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/pak_screens.hpp"
#include "pak.hpp"
#include "race_setup_fixture.hpp"
#include "recomp/game.hpp"
#include "testkit/pak_image.hpp"
#include "testkit/road_menus.hpp"
#include "testkit/temp_dir.hpp"

namespace racesetup_test {
namespace {

namespace ps = drimzel::menus::pak_screens;
namespace psv = drimzel::menus::pak_screens::vram;
namespace sv = drimzel::menus::pak_screens::save;
namespace del = drimzel::menus::pak_screens::del;
namespace pak = drimzel::controller_pak;
namespace img = testkit::pak_image;
using rec = drimzel::controller_pak::save_record;
using racer = drimzel::racers::race_player;
using drimzel::racers::racer_address;

constexpr uint16_t b_button = (uint16_t)menus::button::b;
constexpr uint16_t left = (uint16_t)menus::button::d_left, right = (uint16_t)menus::button::d_right;

// The notice's two page pictures (testkit/road_menus.hpp).
constexpr uint16_t first_page_columns = testkit::notice_first_page_columns,
                   first_page_rows = testkit::notice_first_page_rows,
                   second_page_columns = testkit::notice_second_page_columns,
                   second_page_rows = testkit::notice_second_page_rows;

// The road's cartridge holds the screens' game data (testkit/road_menus.hpp).
class PakScreenTest : public RaceSetupTest {
protected:
    bool flow_running(FrameDriver& d) const { return d.group(group::sub_flow).has_value(); }
    std::vector<int32_t> sound_ids() const {
        std::vector<int32_t> out;
        for (const Sound& s : g_log.sounds) out.push_back(s.id);
        return out;
    }
};

// ---- A scripted double of the Controller Pak requests ----

// Lists give the results in turn; the last one repeats.
struct PakScript {
    int32_t motor = 1;              // 0: a Rumble Pak
    std::vector<int32_t> probes{0}; // 0 a Controller Pak, 1 none, 10 the id area damaged
    std::vector<int16_t> checks{9}; // the status check: 2 found, 9 room for it, 11, 12
    std::vector<bool> writes{true}; // per attempt
    std::vector<bool> repairs{true};
};

struct Double {
    PakScript script;
    size_t probe = 0, check = 0, write = 0, repair = 0;
    std::vector<std::pair<int, std::string>> requests; // (frame, request)
};
Double g_pak;

template <typename T>
T next_of(const std::vector<T>& v, size_t& i) {
    const T x = v[std::min(i, v.size() - 1)];
    i++;
    return x;
}

void note_request(const char* what) { g_pak.requests.push_back({g_log.frame, what}); }
void count_failure(uint8_t* rdram, bool ok) {
    recomp::set(rdram, ps::pak_failures[0], ok ? (uint8_t)0 : (uint8_t)(recomp::get(rdram, ps::pak_failures[0]) + 1));
}

// Answers as the controller thread does for port 0 (the requests'
// contract: the outcome lands in the per-port values).
void install_pak_double() {
    testkit::fake(requestRumbleMotorInit, [](uint8_t* rdram, recomp_context*) {
        note_request("motor");
        recomp::set(rdram, ps::motor_result[0], g_pak.script.motor);
    });
    testkit::fake(requestControllerPakProbe, [](uint8_t* rdram, recomp_context*) {
        note_request("probe");
        const int32_t r = next_of(g_pak.script.probes, g_pak.probe);
        int16_t code = recomp::get(rdram, ps::pak_status[0]);
        if (r == 0) code = pak::pak_state::present;
        else if (r == 1 || r == 11) code = pak::pak_state::no_pak;
        else if (r == 10)
            code = recomp::get(rdram, ps::rumble_pak_present[0]) == 1 ? pak::pak_state::id_unusable_rumble
                                                                      : pak::pak_state::id_unusable;
        recomp::set(rdram, ps::pak_status[0], code);
    });
    testkit::fake(requestControllerPakSaveStatus, [](uint8_t* rdram, recomp_context*) {
        note_request("status");
        recomp::set(rdram, ps::pak_status[0], next_of(g_pak.script.checks, g_pak.check));
    });
    testkit::fake(requestControllerPakSaveWrite, [](uint8_t* rdram, recomp_context*) {
        note_request("write");
        count_failure(rdram, next_of(g_pak.script.writes, g_pak.write));
    });
    testkit::fake(requestControllerPakRepair, [](uint8_t* rdram, recomp_context*) {
        note_request("repair");
        count_failure(rdram, next_of(g_pak.script.repairs, g_pak.repair));
    });
}

// ---- The race record save screen ----

// How the player answers: the first question, then the option wanted at
// each status's choice (top unless listed).
enum class First { yes, decline_a, decline_b };
struct Answers {
    First first = First::yes;
    std::vector<int16_t> bottom; // the statuses whose choice takes the bottom option
};

// One frame as it ended: the status, the message state and the countdown.
struct SaveFrame {
    int frame;
    int16_t status;
    uint8_t message_state, countdown;
    GameAddr state;
};

class RecordSaveTest : public PakScreenTest {
protected:
    explicit RecordSaveTest(bool scripted = true) {
        g_pak = Double{};
        if (scripted) install_pak_double();
        agent = [this](uint32_t p) { return p == 0 ? player() : (uint16_t)0; };
    }

    uint16_t player() {
        const GameAddr state = flow_state(*driver_);
        if (state == psv::updateControllerPakRaceRecordSaveOverwritePrompt) {
            switch (answers.first) {
            case First::decline_a:
                return a_button;
            case First::decline_b:
                return b_button;
            case First::yes:
                return rdram.r8(ps::confirm_cursor) == 1 ? up : a_button;
            }
        }
        if (state != psv::updateControllerPakRaceRecordSaveFlow || rdram.r8(sv::message_state) != sv::message::idle)
            return 0;
        const int16_t code = rdram.s16(ps::pak_status[0]);
        const int16_t phase = rdram.s16(ps::choice_phase[0]);
        if (phase == sv::choice::open_top || phase == sv::choice::open_bottom) {
            const bool bottom = std::find(answers.bottom.begin(), answers.bottom.end(), code) != answers.bottom.end();
            const int16_t want = bottom ? sv::choice::open_bottom : sv::choice::open_top;
            return phase == want ? a_button : (bottom ? down : up);
        }
        static const std::set<int16_t> waiting = {4, 7, 10, 11, 12, 13, 14, 15, 16, 17, 18};
        return phase == 0 && waiting.count(code) ? a_button : 0;
    }

    // Opens the screen as the router does (group 4) and plays it until the
    // sub-flow has ended.
    void play(FrameDriver& d, int limit = 1500) {
        driver_ = &d;
        open(d, controllers(1), psv::initControllerPakRaceRecordSaveFlow);
        rdram.w32(racer_address(0) + racer::money.offset(), 4321);
        frames.clear();
        ASSERT_TRUE(run_until(
            d,
            [&] {
                if (d.frames_run() > 0)
                    frames.push_back({d.frames_run(), rdram.s16(ps::pak_status[0]), rdram.r8(sv::message_state),
                                      rdram.r8(ps::confirm_counter), flow_state(d)});
                return !flow_running(d);
            },
            limit));
    }

    // The distinct status codes in turn, from the set-up's 0.
    std::vector<int16_t> codes() const {
        std::vector<int16_t> out{0};
        for (const SaveFrame& f : frames)
            if (out.back() != f.status) out.push_back(f.status);
        return out;
    }
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& r : g_pak.requests) out.push_back(r.second);
        return out;
    }
    const SaveFrame* frame_at(int f) const {
        for (const SaveFrame& s : frames)
            if (s.frame == f) return &s;
        return nullptr;
    }

    Answers answers;
    std::vector<SaveFrame> frames;
    FrameDriver* driver_ = nullptr;
};

struct SaveRow {
    const char* what;
    PakScript pak;
    Answers answers;
    std::vector<int16_t> codes;
    std::vector<int32_t> sounds;
    std::vector<std::string> requests;
    uint32_t outcome; // menuCursor
};
void PrintTo(const SaveRow& r, std::ostream* os) { *os << r.what; }

const std::vector<std::string> check_and_write = {"motor", "probe", "status", "write"};

const SaveRow save_rows[] = {
    {"a normal save", {}, {}, {0, 1, 8, 2, 5}, {25, 24, 1}, check_and_write, 0},
    {"an existing note written again", {.checks = {2}}, {}, {0, 1, 8, 2, 5}, {25, 24, 1}, check_and_write, 0},
    {"declined with A on the untouched prompt", {}, {First::decline_a, {}}, {0}, {24}, {}, 1},
    {"declined with B", {}, {First::decline_b, {}}, {0}, {24}, {}, 1},
    {"no Pak, saving abandoned", {.probes = {1}}, {}, {0, 10, 15, 5}, {25, 24, 1, 1, 1, 1}, {"motor", "probe"}, 0},
    {"no Pak, abandoned, then checked again at once",
     {.probes = {1, 0}},
     {First::yes, {15}},
     {0, 10, 15, 0, 1, 8, 2, 5},
     {25, 24, 1, 1, 1, 25, 1, 1},
     {"motor", "probe", "motor", "probe", "status", "write"},
     0},
    {"a Rumble Pak whose probe reports a damaged id area",
     {.motor = 0, .probes = {10}},
     {},
     {0, 17, 15, 5},
     {25, 24, 1, 25, 1, 1, 1},
     {"motor", "probe"},
     0},
    {"fewer than 121 free pages", {.checks = {11}}, {}, {0, 1, 11, 5}, {25, 24, 1, 1}, {"motor", "probe", "status"}, 0},
    {"every note in use", {.checks = {12}}, {}, {0, 1, 12, 5}, {25, 24, 1, 1}, {"motor", "probe", "status"}, 0},
    {"a damaged id area repaired",
     {.probes = {10, 0}},
     {First::yes, {7}},
     {0, 7, 3, 16, 0, 1, 8, 2, 5},
     {25, 24, 1, 25, 1, 1, 1},
     {"motor", "probe", "repair", "motor", "probe", "status", "write"},
     0},
    {"a repair failing three times",
     {.probes = {10, 1}, .repairs = {false}},
     {First::yes, {7}},
     {0, 7, 3, 14, 18, 0, 10, 15, 5},
     {25, 24, 1, 25, 1, 1, 1, 1, 1, 1, 1},
     {"motor", "probe", "repair", "repair", "repair", "motor", "probe"},
     0},
    {"a write failing once, then done",
     {.writes = {false, true}},
     {},
     {0, 1, 8, 2, 5},
     {25, 24, 1},
     {"motor", "probe", "status", "write", "write"},
     0},
    {"a write failing three times, then given up",
     {.writes = {false}},
     {},
     {0, 1, 8, 2, 13, 5},
     {25, 24, 1, 1, 1},
     {"motor", "probe", "status", "write", "write", "write"},
     0},
};

class RecordSaveScenarioTest : public RecordSaveTest, public testing::WithParamInterface<SaveRow> {};

TEST_P(RecordSaveScenarioTest, RunsTheStatusSequence) {
    const SaveRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        g_pak.script = row.pak;
        answers = row.answers;
        play(d);
        EXPECT_EQ(codes(), row.codes);
        EXPECT_EQ(sound_ids(), row.sounds);
        EXPECT_EQ(requests(), row.requests);
        EXPECT_EQ(rdram.r32(menus::menu_cursor), row.outcome);
        // The money went into port 0's record; a decline leaves the
        // status where it was.
        EXPECT_EQ(rdram.s32(pak::save_data(0) + rec::money.offset()), 4321);
        EXPECT_EQ(rdram.s16(ps::pak_status[0]), row.codes.back());
        // Requests only while the message was idle, at most two a frame:
        // the motor and the probe of status 0.
        std::map<int, std::vector<std::string>> by_frame;
        for (const auto& [frame, what] : g_pak.requests) by_frame[frame].push_back(what);
        for (const auto& [frame, list] : by_frame) {
            const SaveFrame* before = frame_at(frame - 1);
            ASSERT_NE(before, nullptr);
            EXPECT_EQ(before->message_state, sv::message::idle) << "frame " << frame;
            if (list.size() == 2) EXPECT_EQ(list, (std::vector<std::string>{"motor", "probe"})) << frame;
            else EXPECT_EQ(list.size(), 1u) << frame;
        }
    }));
}
INSTANTIATE_TEST_SUITE_P(Scenarios, RecordSaveScenarioTest, testing::ValuesIn(save_rows),
                         [](const testing::TestParamInfo<SaveRow>& i) { return "row" + std::to_string(i.index); });

// The check waits for the status message: the first question is answered
// long before the message widget exists, and the probe comes on the frame
// after the message first stands idle.
TEST_F(RecordSaveTest, TheCheckStartsOnlyOnceTheMessageIsIdle) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        play(d);
        ASSERT_FALSE(g_pak.requests.empty());
        const int first = g_pak.requests.front().first;
        const auto idle = std::find_if(frames.begin(), frames.end(),
                                       [](const SaveFrame& f) { return f.message_state == sv::message::idle; });
        ASSERT_NE(idle, frames.end());
        EXPECT_EQ(first, idle->frame + 1);
        const auto answered = std::find_if(frames.begin(), frames.end(), [](const SaveFrame& f) {
            return f.state == psv::updateControllerPakRaceRecordSaveFlow;
        });
        ASSERT_NE(answered, frames.end());
        EXPECT_LT(answered->frame + 1, first);
    }));
}

// The countdown is 1 at the end of the frame on which status 5 is seen and
// the fade-out state comes 34 frames later; the fade takes eight frames
// and the exit hands back to group 2 on the next (both render tasks idle).
TEST_F(RecordSaveTest, TheLeaveCountdownRunsToThirtyFiveThenTheScreenFades) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        play(d);
        const auto seen =
            std::find_if(frames.begin(), frames.end(), [](const SaveFrame& f) { return f.countdown != 0; });
        ASSERT_NE(seen, frames.end());
        EXPECT_EQ(seen->status, sv::status::finished);
        EXPECT_EQ(seen->countdown, 1);
        const auto fading = std::find_if(frames.begin(), frames.end(), [](const SaveFrame& f) {
            return f.state == psv::fadeOutControllerPakRaceRecordSaveFlow;
        });
        ASSERT_NE(fading, frames.end());
        EXPECT_EQ(fading->frame - seen->frame, 34);
        EXPECT_EQ(fading->countdown, sv::leave_count);
        // Eight fade frames, then the exit's frame.
        EXPECT_EQ(frames.back().frame - fading->frame, 8 + 1);
        // The widgets slid out from the count of 20: the message is gone.
        EXPECT_EQ(frames.back().message_state, sv::message::gone);
    }));
}

// The status choice prompt hands a closed choice on from its draw only:
// while no frame is built (both render tasks kept busy) the closed choice
// and its status stay; once frames are built again the save goes on.
TEST_F(RecordSaveTest, AClosedChoiceWaitsForADrawnFrame) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        driver_ = &d;
        open(d, controllers(1), psv::initControllerPakRaceRecordSaveFlow);
        ASSERT_TRUE(run_until(d, [&] { return rdram.s16(ps::choice_phase[0]) == sv::choice::closing_top; }));
        d.set_render_script([](int) { return 0u; });
        run(d, 12);
        EXPECT_EQ(rdram.s16(ps::pak_status[0]), sv::status::question);
        EXPECT_EQ(rdram.s16(ps::choice_phase[0]), sv::choice::closing_top);
        EXPECT_EQ(rdram.r8(sv::message_state), sv::message::idle);
        d.set_render_script({});
        EXPECT_TRUE(run_until(
            d, [&] { return rdram.s16(ps::pak_status[0]) == sv::status::finished; }, 200));
        EXPECT_EQ(requests(), check_and_write);
    }));
}

// The score panel shows port 0's money and record: the money as formatted
// text, pass level 2 gives three pass badges (two lit), eight course badges.
TEST_F(RecordSaveTest, TheScorePanelShowsTheMoneyAndTheBadges) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        driver_ = &d;
        open(d, controllers(1), psv::initControllerPakRaceRecordSaveFlow);
        rdram.w32(racer_address(0) + racer::money.offset(), 4321);
        rdram.w8(pak::save_data(0), rec::pass_level, 2);
        rdram.w8(rec::best_places.address(pak::save_data(0)) + 1, 2);
        agent = nullptr;
        run(d, 12);
        const int f = d.frames_run();
        auto at = [&](const char* fn, uint32_t what, int32_t x, int32_t y) -> const Draw* {
            for (const Draw& w : g_log.draws)
                if (w.frame == f && w.fn == fn && w.what == what && w.x == x && w.y == y) return &w;
            return nullptr;
        };
        const int32_t x = sv::score_panel::rest_x, y = sv::score_panel::start_y;
        for (int k = 0; k < 3; k++) EXPECT_NE(at("opaque", (uint32_t)(10 + k), x + 64 * k, y), nullptr) << k;
        for (int a = 0; a < 3; a++) {
            const Draw* b = at("sprite", 25, x + 4 + 16 * a, y + 17);
            ASSERT_NE(b, nullptr) << a;
            EXPECT_EQ(b->alpha, a < 2 ? 256 : 112);
        }
        for (int k = 0; k < 8; k++) {
            const Draw* b = at("sprite", (uint32_t)(26 + k), x + 4 + 14 * k, y + 39);
            ASSERT_NE(b, nullptr) << k;
            // The race setup's badge offsets are 0, 1, ...: course 1 holds place 2.
            EXPECT_EQ(b->alpha, k == 1 ? 256 : 112) << k;
            EXPECT_EQ(b->palette, k == 1 ? 8 : 9) << k;
        }
        EXPECT_EQ(at("sprite", 34, x + 4 + 14 * 8, y + 39), nullptr);
        // The digit 1 alone and the money as the format gives it.
        auto text_at = [&](int32_t tx, int32_t ty) {
            std::vector<std::string> out;
            for (const Draw& w : g_log.draws)
                if (w.frame == f && w.fn == "ascii" && w.x == tx && w.y == ty)
                    out.push_back(std::string(w.codes.begin(), w.codes.end()));
            return out;
        };
        EXPECT_EQ(text_at(x + 50, y + 2), (std::vector<std::string>{"1"}));
        EXPECT_EQ(text_at(x + 68, y + 27), (std::vector<std::string>{"4321"}));
    }));
}

// ---- The save screen on a real Controller Pak image ----

// The controller thread, the host's Controller Pak overrides and
// controller-1.mpk in a folder of the test's own.
class RealPakSaveTest : public RecordSaveTest {
protected:
    RealPakSaveTest() : RecordSaveTest(false) {
        recomp::register_config_path(dir_.path);
        drimzel::release_pak();
        testkit::fake(requestControllerPakSaveWrite, [](uint8_t* rdram, recomp_context* ctx) {
            note_request("write");
            requestControllerPakSaveWrite(rdram, ctx);
        });
    }
    ~RealPakSaveTest() override {
        drimzel::release_pak();
        recomp::register_config_path({});
    }
    std::filesystem::path image_path() const { return dir_.path / "saves" / "controller-1.mpk"; }
    void write_image(const img::Image& image) {
        std::filesystem::create_directories(image_path().parent_path());
        std::ofstream(image_path(), std::ios::binary).write((const char*)image.data(), (std::streamsize)image.size());
    }
    img::Image read_image() const {
        std::ifstream in(image_path(), std::ios::binary);
        return img::Image(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A note of another game on `pages` pages from page 5 on.
    static void add_foreign(img::Image& image, int index, uint16_t first, uint16_t pages) {
        std::vector<uint16_t> chain;
        for (uint16_t p = 0; p < pages; p++) chain.push_back((uint16_t)(first + p));
        img::add_note(image, index, {0x54455354u /* TEST */, 0x3031, {}, {(uint8_t)(26 + index)}}, chain,
                      (uint8_t)index);
    }
    testkit::TempDir dir_{"pak-save"};
};

// On a blank Pak the note is created; on a Pak that holds it already (with
// older bytes, beside another game's note) the same note is written again.
class RealPakNormalSaveTest : public RealPakSaveTest, public testing::WithParamInterface<bool> {};

TEST_P(RealPakNormalSaveTest, ANormalSaveWritesTheRecordIntoTheNoteOnce) {
    const bool existing = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        img::Image before = img::blank();
        if (existing) {
            add_foreign(before, 0, 5, 1);
            std::vector<uint16_t> pages;
            for (uint16_t p = 0; p < pak::note_pages; p++) pages.push_back((uint16_t)(6 + p));
            img::add_note(before, 3,
                          {pak::identity::game, pak::identity::company, {}, {'D' - 'A' + 26, 'Z' - 'A' + 26}}, pages,
                          0x77);
        }
        write_image(before);
        play(d);
        EXPECT_EQ(codes(), (std::vector<int16_t>{0, 1, 8, 2, 5}));
        EXPECT_EQ(requests(), (std::vector<std::string>{"write"}));
        const img::Image image = read_image();
        ASSERT_EQ(image.size(), img::image_size);
        const int note = img::find(image, pak::identity::game, pak::identity::company);
        ASSERT_EQ(note, existing ? 3 : 0);
        if (existing) {
            EXPECT_EQ(img::note_bytes(image, 0), img::note_bytes(before, 0));
        }
        const std::vector<uint8_t> bytes = img::note_bytes(image, note);
        ASSERT_EQ(bytes.size(), (size_t)pak::identity::note_bytes);
        const std::vector<uint8_t> record = rdram.read_bytes(pak::save_data(0), rec::stored_bytes);
        EXPECT_TRUE(std::equal(record.begin(), record.end(), bytes.begin()));
        const uint32_t sum = std::accumulate(bytes.begin() + 4, bytes.begin() + rec::stored_bytes, 0u);
        EXPECT_EQ((uint32_t)bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3], sum);
        // The money of the racer is in the note.
        EXPECT_EQ((uint32_t)bytes[4] << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7], 4321u);
    }));
}
INSTANTIATE_TEST_SUITE_P(Paks, RealPakNormalSaveTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "existing" : "blank"; });

struct FailingRow {
    const char* what;
    int notes;      // foreign notes of one page each
    uint16_t pages; // or one foreign note this long
    Answers answers;
    std::vector<int16_t> codes;
};
void PrintTo(const FailingRow& r, std::ostream* os) { *os << r.what; }
class RealPakFailingTest : public RealPakSaveTest, public testing::WithParamInterface<FailingRow> {};

TEST_P(RealPakFailingTest, LeavesTheFileAsItWas) {
    const FailingRow& row = GetParam();
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        img::Image image = img::blank();
        for (int n = 0; n < row.notes; n++) add_foreign(image, n, (uint16_t)(5 + n), 1);
        if (row.pages != 0) add_foreign(image, 0, 5, row.pages);
        write_image(image);
        answers = row.answers;
        play(d);
        EXPECT_EQ(codes(), row.codes);
        EXPECT_TRUE(requests().empty());
        EXPECT_TRUE(read_image() == image);
    }));
}
INSTANTIATE_TEST_SUITE_P(
    Scenarios, RealPakFailingTest,
    testing::Values(FailingRow{"declined", 0, 0, {First::decline_a, {}}, {0}},
                    FailingRow{"every note in use", 16, 0, {}, {0, 1, 12, 5}},
                    FailingRow{"too few free pages", 0, 3, {}, {0, 1, 11, 5}},
                    FailingRow{"the save question answered no", 0, 0, {First::yes, {8}}, {0, 1, 8, 15, 5}}),
    [](const testing::TestParamInfo<FailingRow>& i) { return "row" + std::to_string(i.index); });

// ---- The file delete screen ----

// Text in the published Controller Pak character table (digits 16..25,
// capitals 26..51, 15 the space) and in the menu glyphs (digits 0..9,
// capitals 10..35), the oracle of the rows drawn.
std::array<uint8_t, 16> pak_text(const std::string& t) {
    std::array<uint8_t, 16> out{};
    for (size_t i = 0; i < t.size() && i < 16; i++) {
        const char c = t[i];
        out[i] = c == ' ' ? 15 : std::isdigit((unsigned char)c) ? (uint8_t)(16 + c - '0') : (uint8_t)(26 + c - 'A');
    }
    return out;
}
uint16_t glyph(char c) {
    if (c == ' ') return 0xFFFE;
    if (c == '-') return 44; // the separator
    return std::isdigit((unsigned char)c) ? (uint16_t)(c - '0') : (uint16_t)(c - 'A' + 10);
}
std::vector<uint16_t> glyphs(const std::string& t) {
    std::vector<uint16_t> out;
    for (char c : t) out.push_back(glyph(c));
    return out;
}

struct Note {
    uint32_t bytes;
    uint32_t game;
    uint16_t company;
    std::array<uint8_t, 4> extension;
    std::array<uint8_t, 16> name;
};

// The list, free space and delete requests as the controller thread
// answers them, over a set of notes.
struct DeleteDouble {
    bool present = true;
    std::map<uint32_t, Note> notes;
    std::vector<bool> deletes{true}; // per delete request
    size_t deleted = 0;
    std::vector<std::string> requests;
};
DeleteDouble g_del;

void install_delete_double() {
    testkit::fake(requestControllerPakProbe, [](uint8_t* rdram, recomp_context*) {
        g_del.requests.push_back("probe");
        recomp::set(rdram, ps::pak_status[0],
                    (int16_t)(g_del.present ? pak::pak_state::present : pak::pak_state::no_pak));
    });
    testkit::fake(requestControllerPakFileList, [](uint8_t* rdram, recomp_context*) {
        g_del.requests.push_back("list");
        using ns = kelvarn::pak_note_state;
        for (const auto& [n, note] : g_del.notes) {
            const GameAddr r = pak::note_state(n);
            recomp::set(rdram, r, ns::size_bytes, note.bytes);
            recomp::set(rdram, r, ns::game_code, note.game);
            recomp::set(rdram, r, ns::company_code, note.company);
            for (uint32_t i = 0; i < 4; i++) recomp::set(rdram, r, ns::extension[i], note.extension[i]);
            for (uint32_t i = 0; i < 16; i++) recomp::set(rdram, r, ns::name[i], note.name[i]);
        }
    });
    testkit::fake(requestControllerPakFreeSpaceUpdate, [](uint8_t* rdram, recomp_context*) {
        g_del.requests.push_back("free");
        uint32_t used = 0;
        for (const auto& [n, note] : g_del.notes) used += (note.bytes + 255) / 256;
        recomp::set(rdram, pak::free_bytes, used >= 123 ? 0 : (int32_t)((123 - used) * 256));
        recomp::set(rdram, pak::free_notes, (int32_t)(16 - g_del.notes.size()));
    });
    testkit::fake(requestControllerPakDeleteFile, [](uint8_t* rdram, recomp_context* ctx) {
        const uint32_t note = (uint32_t)ctx->r4;
        g_del.requests.push_back("delete " + std::to_string(note));
        if (next_of(g_del.deletes, g_del.deleted)) {
            g_del.notes.erase(note);
            recomp::set(rdram, ps::pak_failures[0], 0);
        } else {
            recomp::set(rdram, ps::pak_failures[0], (uint8_t)(recomp::get(rdram, ps::pak_failures[0]) + 3));
        }
    });
}

const Note drimzel_note{0x7900, 0x4E445A45u /* NDZE */, 0x3031 /* 01 */, {}, pak_text("DRIMZEL")};

class DeleteScreenTest : public PakScreenTest {
protected:
    explicit DeleteScreenTest(bool scripted = true) {
        g_del = DeleteDouble{};
        if (scripted) install_delete_double();
    }
    void start(FrameDriver& d) {
        open(d, controllers(1), psv::initControllerPakFileDeleteFlow);
        run(d, 3); // the set-up, the widgets' set-up, their first draw
    }
    // One press, seen two frames on; then a frame more.
    void step(FrameDriver& d, uint16_t buttons) {
        press(0, d.frames_run() + 2, buttons);
        run(d, 3);
    }
    // The glyph scripts drawn in the last frame at a column.
    std::vector<std::vector<uint16_t>> column(FrameDriver& d, int32_t x) const {
        std::vector<std::pair<int32_t, std::vector<uint16_t>>> rows;
        for (const Draw& w : g_log.draws)
            if (w.frame == d.frames_run() && w.fn == "glyphs" && w.x == x) rows.push_back({w.y, w.codes});
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::vector<uint16_t>> out;
        for (auto& r : rows) out.push_back(r.second);
        return out;
    }
    struct Row {
        std::string number, name, game, company, size;
    };
    // Row r of the list as drawn in the last frame (empty strings where
    // nothing was drawn); numbers of notes 1..9 are drawn 4 pixels left.
    std::vector<std::vector<uint16_t>> row_of(FrameDriver& d, int r) const {
        std::vector<std::vector<uint16_t>> out(5);
        const int32_t y = -32 + 16 * r;
        const int32_t xs[5] = {-132, -106, 44, 84, 105};
        for (const Draw& w : g_log.draws) {
            if (w.frame != d.frames_run() || w.fn != "glyphs" || w.y != y) continue;
            for (int c = 0; c < 5; c++)
                if (w.x == xs[c] || (c == 0 && w.x == xs[0] - 4)) out[(size_t)c] = w.codes;
        }
        return out;
    }
    int32_t number_x(FrameDriver& d, int r) const {
        for (const Draw& w : g_log.draws)
            if (w.frame == d.frames_run() && w.fn == "glyphs" && w.y == -32 + 16 * r && w.x < -120) return w.x;
        return 0;
    }
};

// Each row's glyph strings against the character table: the number (blank
// and n + 1 for notes 1..9), the name cells with the separator and the
// extension glyph, the game and company codes, the size in pages.
TEST_F(DeleteScreenTest, RowsShowTheNotesInTheControllerPakCharacters) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        Note dotted{0x200, 0x41623121u /* Ab1! */, 0x5A39 /* Z9 */, {0x1A, 0, 0, 0}, pak_text("ABCDE")};
        Note full{7 * 256, 0x4E445A45u, 0x3031, {0x1B, 0, 0, 0}, pak_text("ABCDEFGHIJKLMNOP")};
        Note low{256, 0x4E445A45u, 0x3031, {3, 0, 0, 0}, pak_text("X")};
        g_del.notes = {{0, drimzel_note}, {1, dotted}, {2, full}, {3, low}};
        start(d);
        using G = std::vector<uint16_t>;
        const G blank2{0xFFFE, 0xFFFE};
        const std::vector<std::vector<G>> want = {
            {glyphs(" 1"), glyphs("DRIMZEL           "), glyphs("NDZE"), glyphs("01"), glyphs("121")},
            {glyphs(" 2"), glyphs("ABCDE-A           "), G{10, 0xFFFE, 1, 0xFFFE}, glyphs("Z9"), glyphs("  2")},
            {glyphs(" 3"), glyphs("ABCDEFGHIJKLMNOP-B"), glyphs("NDZE"), glyphs("01"), glyphs("  7")},
            {glyphs(" 4"), glyphs("X-                "), glyphs("NDZE"), glyphs("01"), glyphs("  1")},
            {glyphs(" 5"), G{}, G{}, G{}, G{}},
        };
        for (int r = 0; r < 5; r++) {
            EXPECT_EQ(row_of(d, r), want[(size_t)r]) << "row " << r;
            EXPECT_EQ(number_x(d, r), -136) << r;
        }
        // Every row in the list colour, dimmed in the main options.
        for (const Draw& w : g_log.draws)
            if (w.frame == d.frames_run() && w.fn == "glyphs" && w.y >= -32 && w.y < 48) {
                EXPECT_EQ(w.palette, 8);
                EXPECT_EQ(w.alpha, 224);
            }
        // The free space: 12 free notes and no free page (a single 0).
        EXPECT_EQ(column(d, -36), (std::vector<G>{glyphs("12")}));
        EXPECT_EQ(column(d, 92), (std::vector<G>{glyphs("  0")}));
    }));
}

// The cursor moves one note a press; rows 0 and 4 scroll the window; up on
// note 0 and down on note 15 play nothing; the numbers from 10 on start
// with the digit 1 at the column.
TEST_F(DeleteScreenTest, TheListScrollsAtItsEdgesAndStopsAtTheEnds) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        g_del.notes = {{0, drimzel_note}};
        start(d);
        step(d, a_button);
        ASSERT_EQ(rdram.r8(ps::screen_mode), del::mode::note_list);
        struct Move {
            uint16_t button;
            uint8_t cursor, row, scrolled;
            bool sound;
        };
        const Move moves[] = {
            {up, 0, 0, 0, false},   {down, 1, 1, 0, true},  {down, 2, 2, 0, true},   {down, 3, 3, 0, true},
            {down, 4, 4, 0, true},  {down, 5, 4, 1, true},  {down, 6, 4, 1, true},   {down, 7, 4, 1, true},
            {down, 8, 4, 1, true},  {down, 9, 4, 1, true},  {up, 8, 3, 0, true},     {down, 9, 4, 0, true},
            {down, 10, 4, 1, true}, {down, 11, 4, 1, true}, {down, 12, 4, 1, true},  {down, 13, 4, 1, true},
            {down, 14, 4, 1, true}, {down, 15, 4, 1, true}, {down, 15, 4, 0, false}, {up, 14, 3, 0, true},
            {up, 13, 2, 0, true},   {up, 12, 1, 0, true},   {up, 11, 0, 0, true},    {up, 10, 0, 1, true},
        };
        for (const Move& m : moves) {
            const size_t before = sounds_with(ps::sound::cursor_move).size();
            step(d, m.button);
            SCOPED_TRACE("to note " + std::to_string(m.cursor));
            EXPECT_EQ(rdram.r8(del::list_cursor), m.cursor);
            EXPECT_EQ(rdram.r8(del::list_row), m.row);
            EXPECT_EQ(sounds_with(ps::sound::cursor_move).size(), before + (m.sound ? 1 : 0));
            if (m.cursor == 9 && m.row == 4) {
                // Notes 5..9: the last is number 10, at the column.
                EXPECT_EQ(row_of(d, 4)[0], glyphs("10"));
                EXPECT_EQ(number_x(d, 4), -132);
                EXPECT_EQ(row_of(d, 3)[0], glyphs(" 9"));
            }
        }
        // The window shows notes 10..14: numbers 11..15.
        EXPECT_EQ(row_of(d, 0)[0], glyphs("11"));
        EXPECT_EQ(row_of(d, 4)[0], glyphs("15"));
        // A on an empty note does nothing; B goes back to the main options.
        const size_t chosen = sounds_with(ps::sound::chosen).size();
        step(d, a_button);
        EXPECT_EQ(rdram.r8(ps::screen_mode), del::mode::note_list);
        EXPECT_EQ(sounds_with(ps::sound::chosen).size(), chosen);
        step(d, b_button);
        EXPECT_EQ(rdram.r8(ps::screen_mode), del::mode::main_options);
        EXPECT_EQ(sounds_with(ps::sound::chosen).size(), chosen + 1);
        EXPECT_EQ(flow_state(d), psv::updateControllerPakFileDeleteMainOptions);
    }));
}

class DeleteFlowTest : public DeleteScreenTest {
protected:
    explicit DeleteFlowTest(bool scripted = true) : DeleteScreenTest(scripted) {}
    // From the main options: A, the cursor moved down, A on the note, left
    // to "delete", A, up to "yes", A.
    void delete_note(FrameDriver& d, int moves_down) {
        step(d, a_button);
        for (int k = 0; k < moves_down; k++) step(d, down);
        step(d, a_button);
        ASSERT_EQ(rdram.r8(ps::screen_mode), del::mode::confirm_options);
        EXPECT_EQ(rdram.r8(ps::confirm_cursor), 1);
        step(d, left);
        step(d, a_button);
        ASSERT_EQ(rdram.r8(ps::screen_mode), del::mode::prompt);
        EXPECT_EQ(rdram.r8(ps::confirm_cursor), 1);
        step(d, up);
        step(d, a_button);
    }
};

// A delete that succeeds: the entry keeps only its number, the list and
// the free space are asked again, the cursor stays on it. B steps back one
// mode at a time from the prompt.
TEST_F(DeleteFlowTest, ADeletedNoteLeavesOnlyItsNumber) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        Note other = drimzel_note;
        other.name = pak_text("OTHER");
        other.bytes = 0x400;
        g_del.notes = {{0, other}, {1, drimzel_note}};
        start(d);
        EXPECT_EQ(g_del.requests, (std::vector<std::string>{"probe", "list", "free"}));
        // B from the prompt, then from the confirm options.
        step(d, a_button);
        step(d, down);
        step(d, a_button);
        step(d, left);
        step(d, a_button);
        step(d, b_button);
        EXPECT_EQ(rdram.r8(ps::screen_mode), del::mode::confirm_options);
        EXPECT_EQ(rdram.r8(ps::confirm_cursor), 0);
        step(d, b_button);
        EXPECT_EQ(rdram.r8(ps::screen_mode), del::mode::note_list);
        step(d, b_button);
        EXPECT_EQ(rdram.r8(ps::screen_mode), del::mode::main_options);
        EXPECT_EQ(g_del.requests.size(), 3u);

        delete_note(d, 0); // the cursor is still on note 1
        EXPECT_EQ(g_del.requests, (std::vector<std::string>{"probe", "list", "free", "delete 1", "list", "free"}));
        EXPECT_EQ(rdram.r8(ps::screen_mode), del::mode::note_list);
        EXPECT_EQ(rdram.r8(del::list_cursor), 1);
        run(d);
        EXPECT_EQ(row_of(d, 1), (std::vector<std::vector<uint16_t>>{glyphs(" 2"), {}, {}, {}, {}}));
        EXPECT_EQ(row_of(d, 0)[1], glyphs("OTHER             "));
        EXPECT_EQ(column(d, -36), (std::vector<std::vector<uint16_t>>{glyphs("15")}));
        EXPECT_EQ(column(d, 92), (std::vector<std::vector<uint16_t>>{glyphs("119")}));
    }));
}

// A delete that fails: the error box fades in by 40 a frame, waits for A
// with its A icon, fades out and the list is back as it was.
TEST_F(DeleteFlowTest, AFailedDeleteShowsTheErrorBox) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        g_del.notes = {{0, drimzel_note}};
        g_del.deletes = {false};
        start(d);
        delete_note(d, 0);
        ASSERT_EQ(rdram.r8(ps::screen_mode), del::mode::error);
        EXPECT_EQ(rdram.r8(ps::pak_failures[0]), 3);
        // The box's first piece, drawn with the box's alpha, frame by frame.
        auto alphas = [&] {
            std::vector<int32_t> out;
            for (const Draw& w : g_log.draws)
                if (w.fn == "sprite" && w.what == 0 && w.x == -112 && w.y == -28) out.push_back(w.alpha);
            return out;
        };
        run(d, 10);
        const std::vector<int32_t> opening = alphas();
        ASSERT_GE(opening.size(), 7u);
        EXPECT_EQ(std::vector<int32_t>(opening.begin(), opening.begin() + 7),
                  (std::vector<int32_t>{40, 80, 120, 160, 200, 240, 256}));
        EXPECT_EQ(rdram.r8(del::error_state), del::error::shown);
        step(d, a_button);
        run(d, 8);
        const std::vector<int32_t> all = alphas();
        const auto last_shown = std::find(all.rbegin(), all.rend(), 256).base();
        EXPECT_EQ(std::vector<int32_t>(last_shown, all.end()), (std::vector<int32_t>{216, 176, 136, 96, 56, 16}));
        EXPECT_EQ(rdram.r8(ps::screen_mode), del::mode::note_list);
        EXPECT_EQ(rdram.r8(ps::pak_failures[0]), 0);
        EXPECT_EQ(g_del.notes.size(), 1u);
        run(d);
        EXPECT_EQ(row_of(d, 0)[1], glyphs("DRIMZEL           "));
    }));
}

// Without a usable Pak the screen sets nothing up: eight fade frames, then
// group 0 resumed and group 4 gone.
TEST_F(DeleteScreenTest, WithoutAPakTheScreenEndsAfterItsFade) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        g_del.present = false;
        open(d, controllers(1), psv::initControllerPakFileDeleteFlow);
        std::vector<GameAddr> states;
        ASSERT_TRUE(run_until(d, [&] {
            if (d.frames_run() > 0) states.push_back(flow_state(d));
            return !flow_running(d);
        }));
        EXPECT_EQ(std::count(states.begin(), states.end(), psv::fadeOutControllerPakFileDeleteFlow), 9);
        EXPECT_EQ(g_del.requests, (std::vector<std::string>{"probe"}));
        EXPECT_TRUE(g_log.draws.empty());
    }));
}

// On a real image with notes of other games built from the layout: the
// list shows them, and a delete removes the note from the file and keeps
// the others' pages.
class RealPakDeleteTest : public DeleteFlowTest {
protected:
    RealPakDeleteTest() : DeleteFlowTest(false) {
        recomp::register_config_path(dir_.path);
        drimzel::release_pak();
    }
    ~RealPakDeleteTest() override {
        drimzel::release_pak();
        recomp::register_config_path({});
    }
    std::filesystem::path image_path() const { return dir_.path / "saves" / "controller-1.mpk"; }
    testkit::TempDir dir_{"pak-delete"};
};

TEST_F(RealPakDeleteTest, DeletesAForeignNoteFromTheImage) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        img::Image image = img::blank();
        img::add_note(image, 0, {0x54455354u, 0x3031, {}, pak_text("FIRST")}, {5, 6}, 0xA1);
        img::add_note(image, 1, {0x54455354u, 0x3032, {0x1A, 0, 0, 0}, pak_text("SECOND")}, {7}, 0xB2);
        img::add_note(image, 2, {0x4E445A45u, 0x3031, {}, pak_text("THIRD")}, {8, 9, 10}, 0xC3);
        std::filesystem::create_directories(image_path().parent_path());
        std::ofstream(image_path(), std::ios::binary).write((const char*)image.data(), (std::streamsize)image.size());
        start(d);
        EXPECT_EQ(row_of(d, 0), (std::vector<std::vector<uint16_t>>{glyphs(" 1"),
                                                                    glyphs("FIRST             "),
                                                                    {glyph('T'), glyph('E'), glyph('S'), glyph('T')},
                                                                    glyphs("01"),
                                                                    glyphs("  2")}));
        EXPECT_EQ(row_of(d, 1)[1], glyphs("SECOND-A          "));
        EXPECT_EQ(row_of(d, 2)[4], glyphs("  3"));
        EXPECT_EQ(column(d, 92), (std::vector<std::vector<uint16_t>>{glyphs("117")}));
        EXPECT_EQ(column(d, -36), (std::vector<std::vector<uint16_t>>{glyphs("13")}));

        delete_note(d, 1);
        EXPECT_EQ(rdram.r8(ps::pak_failures[0]), 0);
        std::ifstream in(image_path(), std::ios::binary);
        const img::Image after{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_EQ(after.size(), img::image_size);
        EXPECT_EQ(img::find(after, 0x54455354u, 0x3032), -1);
        EXPECT_EQ(img::note_bytes(after, 0), img::note_bytes(image, 0));
        EXPECT_EQ(img::note_bytes(after, 2), img::note_bytes(image, 2));
        run(d);
        EXPECT_EQ(row_of(d, 1), (std::vector<std::vector<uint16_t>>{glyphs(" 2"), {}, {}, {}, {}}));
        EXPECT_EQ(column(d, 92), (std::vector<std::vector<uint16_t>>{glyphs("118")}));
    }));
}

// The picture with slot 38 empty (a load that found no room) removes
// itself at its set-up instead of reading a header at address 0; the other
// widgets go on.
TEST_F(DeleteScreenTest, APictureWithoutItsSlotRemovesItself) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        namespace ct = drimzel::callback_tasks;
        g_del.notes = {{0, drimzel_note}};
        open(d, controllers(1), psv::initControllerPakFileDeleteFlow);
        run(d, 1);
        rdram.w16(drimzel::assets::slot_address(ps::picture_slot), 0xFFFF);
        run(d, 2);
        std::set<GameAddr> states;
        for (GameAddr t = rdram.r32(ct::list_head, ct::task::next); t != 0; t = rdram.r32(t, ct::task::next))
            states.insert(rdram.r32(t, ct::task::function));
        EXPECT_FALSE(states.count(psv::updateControllerPakFileDeleteIcon));
        EXPECT_FALSE(states.count(psv::initControllerPakFileDeleteIcon));
        EXPECT_TRUE(states.count(psv::updateControllerPakFileDeleteFileListUi));
        EXPECT_EQ(row_of(d, 0)[1], glyphs("DRIMZEL           "));
    }));
}

// ---- The replay save notice ----

class NoticeTest : public PakScreenTest {
protected:
    // The states run in turn with the frames each ran for.
    std::vector<std::pair<GameAddr, int>> timeline(FrameDriver& d, bool buttons) {
        if (buttons)
            for (int f = 1; f < 400; f++) press(0, f, f % 3 == 0 ? a_button : f % 3 == 1 ? b_button : start_button);
        open(d, controllers(1), psv::initControllerPakReplaySaveMessageFlow);
        std::vector<std::pair<GameAddr, int>> out;
        EXPECT_TRUE(run_until(
            d,
            [&] {
                // The state the next frame runs.
                const GameAddr s = flow_state(d);
                if (s == 0) return true;
                if (out.empty() || out.back().first != s) out.push_back({s, 0});
                out.back().second++;
                return false;
            },
            400));
        return out;
    }
};

class NoticeTimelineTest : public NoticeTest, public testing::WithParamInterface<bool> {};

TEST_P(NoticeTimelineTest, TwoPagesFollowTheirTimelineWhateverIsPressed) {
    const bool buttons = GetParam();
    {
        ASSERT_TRUE(drive([&](FrameDriver& d) {
            const auto t = timeline(d, buttons);
            const std::vector<std::pair<GameAddr, int>> want = {
                {psv::initControllerPakReplaySaveMessageFlow, 1},
                {psv::updateControllerPakReplaySaveMessageFirstPageFadeIn, 17 + 80},
                {psv::updateControllerPakReplaySaveMessageFirstPageFadeOut, 17 + 1},
                {psv::waitForControllerPakReplaySaveMessageSecondPage, 20},
                {psv::updateControllerPakReplaySaveMessageSecondPageFadeIn, 17 + 80},
                {psv::fadeOutControllerPakReplaySaveMessageFlow, 17 + 1},
            };
            EXPECT_EQ(t, want);
            EXPECT_TRUE(g_log.sounds.empty());
        }));
    }
}
INSTANTIATE_TEST_SUITE_P(Buttons, NoticeTimelineTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "pressed" : "untouched"; });

// The page change loads the second page into slot 38 and sets the page
// picture up again from it.
TEST_F(NoticeTest, ThePageChangeShowsTheSecondPicture) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d, controllers(1), psv::initControllerPakReplaySaveMessageFlow);
        auto picture_size = [&] {
            const GameAddr task = (GameAddr)flow_local(ps::notice::picture_local);
            return std::pair<int, int>{rdram.s16(ps::picture::x.address(task)),
                                       rdram.s16(ps::picture::y.address(task))};
        };
        auto slot_columns = [&] {
            const int16_t handle = (int16_t)rdram.r16(drimzel::assets::slot_address(ps::picture_slot));
            const GameAddr base = (GameAddr)d.call(getRelocatableHeapBlockBase, (int32_t)handle);
            return rdram.r16(base);
        };
        run(d, 2);
        EXPECT_EQ(picture_size(), (std::pair<int, int>{first_page_columns, first_page_rows}));
        const GameAddr task = (GameAddr)flow_local(ps::notice::picture_local);
        EXPECT_EQ(rdram.s16(ps::picture::sprite.address(task)), 16);
        EXPECT_EQ(rdram.s16(ps::picture::sprite.address(task) + 2), 32);
        ASSERT_TRUE(
            run_until(d, [&] { return flow_state(d) == psv::waitForControllerPakReplaySaveMessageSecondPage; }));
        EXPECT_EQ(slot_columns(), second_page_columns);
        EXPECT_EQ(picture_size(), (std::pair<int, int>{second_page_columns, second_page_rows}));
    }));
}

// ---- The continue prompt ----

class ContinueTest : public PakScreenTest {
protected:
    void start(FrameDriver& d) {
        open(d, controllers(1), ps::vram::initControllerPakContinuePromptFlow);
        first_ = d.frames_run() + 1; // the init's frame
    }
    int first_ = 0;
};

// The fade-in takes the eight frames after the set-up and reads no input; the
// cursor stops at both ends silently; B does nothing; A takes the option.
TEST_F(ContinueTest, TheCursorAndTheChoice) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d);
        for (int k = 2; k <= 8; k += 2) press(0, first_ + k, a_button); // the last on the eighth fade frame
        press(0, first_ + 10, up);
        press(0, first_ + 12, down);
        press(0, first_ + 14, down);
        press(0, first_ + 16, b_button);
        press(0, first_ + 18, up);
        press(0, first_ + 20, a_button);
        run(d, 10);
        EXPECT_EQ(rdram.r8(ps::resume::state), ps::resume::states::open);
        EXPECT_EQ(flow_state(d), psv::updateControllerPakContinuePromptFlow);
        EXPECT_TRUE(g_log.sounds.empty());
        run(d, 12);
        EXPECT_EQ(flow_state(d), psv::closeControllerPakContinuePromptFlow);
        EXPECT_EQ(sounds_with(ps::sound::cursor_move).size(), 2u);
        EXPECT_EQ(sounds_with(ps::sound::chosen).size(), 1u);
        EXPECT_EQ(rdram.r32(menus::menu_cursor), 0u);
        EXPECT_TRUE(run_until(
            d, [&] { return !flow_running(d); }, 12));
        EXPECT_EQ(d.frames_run() - (first_ + 20), 9); // eight fade frames and the exit
    }));
}

// A on the untouched prompt takes the top option; the bottom option is 1.
class ContinueChoiceTest : public ContinueTest, public testing::WithParamInterface<bool> {};

TEST_P(ContinueChoiceTest, AnUntouchedPromptTakesTheTopOption) {
    const bool bottom = GetParam();
    {
        ASSERT_TRUE(drive([&](FrameDriver& d) {
            start(d);
            if (bottom) press(0, first_ + 10, down);
            press(0, first_ + 12, a_button);
            EXPECT_TRUE(run_until(
                d, [&] { return !flow_running(d); }, 40));
            EXPECT_EQ(rdram.r32(menus::menu_cursor), bottom ? 1u : 0u);
        }));
    }
}
INSTANTIATE_TEST_SUITE_P(Options, ContinueChoiceTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "bottom" : "top"; });

} // namespace
} // namespace racesetup_test
