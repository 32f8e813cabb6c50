// The racers' start: settings of the race flow turned into start positions,
// items, tasks and one random draw per racer; the cleared range of the
// record; the tuning sums; the record's layout.
#include <algorithm>
#include <optional>
#include <set>

#include "../courses/course_surface_fixture.hpp"
#include "game/race/session.hpp"
#include "racer_fixture.hpp"

namespace {

using namespace drimzel::racers;
using namespace racerfix;
namespace race = drimzel::race;
namespace motion = drimzel::racers::motion;

// Tuning rows of board 0 and character 0: the lateral friction is the same
// in both sets, the forward and backward frictions differ in both.
const TuningRow normal_board = {0x100, 0x10, 0x20, 3, 0x40, 5, 6, 0x70, 0x80};
// Both rows hold 0x40 in the fifth place, so a human racer is expected at tuned_lateral (0x40 << 4
// = 0x400) whichever table the race flags select.
const TuningRow demo_board = {0x200, 0x11, 0x21, 4, 0x40, 7, 8, 0x70, 0x81};
constexpr int32_t tuned_lateral = 0x40 << 4;

// A flat course under every start of the tables, 10 asset units (20.0) up:
// 44 x 26 cells of 250 asset units from x -10530, z 70 towards -z.
constexpr int16_t ground_level = 10;
// One asset unit is 2.0 in 16.16 coordinates, hence a shift of 17 and not 16: 10 << 17 = 0x140000,
// which is 20.0.
constexpr int32_t ground = ground_level << 17;
// In asset units the grid spans x from -10530 to 470 and z from 70 to -6430; world units are
// double that. The outermost starts fall just inside: lessons 2 to 5 at x about -20949 of -21060,
// lesson 6 at z about -12718 of -12860. A start placed further out needs a larger grid to have a
// surface under it.
const coursefix::GridLayout start_ground{.x0 = -10530,
                                         .z0 = 70,
                                         .cell_width = 250,
                                         .cell_length = 250,
                                         .columns = 44,
                                         .rows = 26,
                                         .height = [](uint32_t, uint32_t) { return ground_level; }};

// The defaults describe a race with racer 0 alone and the options off, so a case names just the
// settings it changes. In the masks bit r stands for racer r: active = 0x5 starts racers 0 and 2.
struct Settings {
    uint8_t active = 1, racer_count = 1, course = 0, lesson = 0, preview = 0, title_demo = 0, mode = 0, race_type = 0,
            camera_lock = 0, computer = 0, ghost = 0; // active, computer, ghost: racer bit masks
    std::array<uint8_t, 4> character{};
};

// The defaults are the result of default Settings: a start at the centre, 32.0 towards -z, lifted
// 4.0 above the ground (0x140000 + 0x40000 = 0x180000), with a start window of 6 frames. A case
// overrides the fields that its settings change.
struct Expect {
    int32_t x = 0, y = ground + 0x40000, z = -0x200000;
    int16_t yaw = 0, hint = 0;
    uint8_t item = 0, count = 0, action = 0;
    int16_t shield = 0;
    int32_t score = 0;
    uint8_t window = 6;
    int32_t lateral = tuned_lateral;
};

// The list of racers may be shorter than the number of records: the test treats the missing tail
// as inactive, just like nullopt. Tasks must be in text order because the recorded ones are sorted
// before the comparison.
struct StartCase {
    const char* name;
    Settings s;
    std::vector<std::optional<Expect>> racers; // nullopt: inactive
    std::vector<std::string> tasks;            // sorted
};

// Row values depend on both preview and racer, so reading the wrong row gives a wrong position.
// For p = 2, r = 1, n is 9: x is 0x90000 and z is -0x90000. The y of 0x7777 is a marker that no
// expectation contains.
PreviewStart preview_start(uint32_t p, uint32_t r) {
    const int32_t n = (int32_t)(4 * p + r);
    return {0x10000 * n, 0x7777, -0x10000 * n, (int16_t)(10 * p + r), (int16_t)(100 * p + r)};
}
Expect at_preview(uint32_t p, uint32_t r, Expect e) {
    const PreviewStart s = preview_start(p, r);
    e.x = s.x;
    e.z = s.z; // the table's y never survives
    e.hint = s.surface_hint;
    e.yaw = s.yaw;
    return e;
}

// Builds the expected texts in the form in which tasks() reports them, one per racer index.
// Sorting puts prompts before starts and takes the order of creation out of the comparison.
std::vector<std::string> both_tasks(std::initializer_list<int> prompts, std::initializer_list<int> starts) {
    std::vector<std::string> out;
    for (int r : prompts) out.push_back("prompt(0,100):" + std::to_string(r));
    for (int r : starts) out.push_back("start(0,1):" + std::to_string(r));
    std::sort(out.begin(), out.end());
    return out;
}
const auto all_four = both_tasks({0, 1, 2, 3}, {0, 1, 2, 3});

std::vector<StartCase> preview_cases() {
    // Items and actions of previews 1..11, racer by racer.
    auto items = [](uint32_t p, uint32_t r) {
        // Preview 3 gives item 3 three times, preview 7 gives action 2, preview 10 gives action 5
        // and a score of 5000 to all but racer 0, and preview 11 gives item 1 three times, with
        // action 3 for racer 2 and action 6 for the rest.
        Expect e;
        if (p <= 5) e.item = (uint8_t)p, e.count = 3;
        else if (p <= 9) e.action = (uint8_t)(p - 5);
        else if (p == 10) e.action = 5, e.score = r == 0 ? 0 : 5000;
        else e.action = r == 2 ? 3 : 6, e.item = 1, e.count = 3;
        return at_preview(p, r, e);
    };
    static const char* names[] = {"preview 1", "preview 2", "preview 3", "preview 4",  "preview 5", "preview 6",
                                  "preview 7", "preview 8", "preview 9", "preview 10", "preview 11"};
    std::vector<StartCase> out;
    for (uint32_t p = 1; p <= 11; p++) {
        StartCase c{names[p - 1], {.active = 0xF, .racer_count = 4, .preview = (uint8_t)p}, {}, all_four};
        for (uint32_t r = 0; r < 4; r++) c.racers.push_back(items(p, r));
        out.push_back(c);
    }
    return out;
}

std::vector<StartCase> start_cases() {
    // Lanes are 24.0 apart: from -x to +x stand racers 2, 0, 1 and 3, at -36.0, -12.0, 12.0 and
    // 36.0.
    const Expect lane0{.x = -0xC0000}, lane1{.x = 0xC0000}, lane2{.x = -0x240000}, lane3{.x = 0x240000};
    // Coordinates come in as raw 32-bit words so that the hex values can be written as they are;
    // the casts give them their sign. 0xFEAFF7CD becomes about -336.03.
    auto lesson = [](uint32_t x, uint32_t z, int16_t yaw, int16_t hint) {
        return Expect{.x = (int32_t)x, .z = (int32_t)z, .yaw = yaw, .hint = hint};
    };
    // Two separate rules decide the tasks in this list. A start task is absent in the title demo
    // and in race modes 1 and 2; a prompt is absent for computer racers, for ghosts and under the
    // camera lock. Lanes follow the racer count setting, not the number of active racers: with a
    // count of 4 and mask 0x5 racers 0 and 2 keep their lanes, while with a count of 2 both stand
    // at the centre.
    std::vector<StartCase> cases = {
        {"four racers in lanes", {.active = 0xF, .racer_count = 4}, {lane0, lane1, lane2, lane3}, all_four},
        {"fewer racers start at the centre",
         {.active = 0x3, .racer_count = 2},
         {Expect{}, Expect{}},
         both_tasks({0, 1}, {0, 1})},
        {"an inactive racer is numbered, not started",
         {.active = 0x5, .racer_count = 4},
         {lane0, std::nullopt, lane2},
         both_tasks({0, 2}, {0, 2})},
        {"course 9 starts further back", {.course = 9}, {Expect{.z = -0xBD0000}}, both_tasks({0}, {0})},
        {"lesson 1 replaces the course 9 start",
         {.course = 9, .lesson = 1},
         {lesson(0xDB870B2Du, 0xE72C26D8u, 1406, 52)},
         both_tasks({0}, {0})},
        {"lessons 2 to 5 share a start",
         {.lesson = 4},
         {lesson(0xAE2B01F4u, 0xD6C4D18Au, 4053, 150)},
         both_tasks({0}, {0})},
        {"lesson 6", {.lesson = 6}, {lesson(0xC183C5F9u, 0xCE51B844u, 2451, 174)}, both_tasks({0}, {0})},
        {"lessons 7 and 8 place each racer",
         {.active = 0xF, .racer_count = 4, .lesson = 8},
         {lesson(0x008FC2BAu, 0xFC4A83D8u, 3965, 4), lesson(0x017C2FC4u, 0xFA1B250Eu, 143, 7),
          lesson(0x012FA8E0u, 0xF9850FD2u, 258, 8), lesson(0x00C2C658u, 0xFA155B82u, 143, 7)},
         all_four},
        {"lesson 9", {.lesson = 9}, {lesson(0xFEAFF7CDu, 0xF62C899Du, 565, 14)}, both_tasks({0}, {0})},
        {"lesson 10 keeps the default start", {.lesson = 10}, {Expect{}}, both_tasks({0}, {0})},
        {"title demo: items, no lift, no start effect",
         {.active = 0x3, .racer_count = 2, .title_demo = 1},
         {Expect{.y = ground, .item = 3, .count = 3, .action = 1},
          Expect{.y = ground, .item = 5, .count = 3, .action = 1}},
         both_tasks({0, 1}, {})},
        {"score attack gives shields", {.mode = 1, .race_type = 1}, {Expect{.shield = 10}}, both_tasks({0}, {})},
        {"target time gives none", {.mode = 1, .race_type = 0}, {Expect{}}, both_tasks({0}, {})},
        {"race mode 2 gives an action", {.mode = 2}, {Expect{.action = 1}}, both_tasks({0}, {})},
        {"computer racers: friction by character, no window, no prompt",
         {.active = 0x3, .racer_count = 2, .computer = 0x3, .character = {0, 5}},
         {Expect{.window = 0, .lateral = 0x10000}, Expect{.window = 0, .lateral = 0xC0000}},
         both_tasks({}, {0, 1})},
        {"a ghost gets the window but no prompt",
         {.active = 0x3, .racer_count = 2, .ghost = 0x2},
         {Expect{}, Expect{}},
         both_tasks({0}, {0, 1})},
        {"the camera lock keeps the prompt away", {.camera_lock = 1}, {Expect{}}, both_tasks({}, {0})},
    };
    // The other lessons of the shared starts.
    auto named = [&](std::string_view name) {
        // Returns a copy, so the case stays usable when push_back below moves the vector's
        // storage. The name is compared by its text and has to be in the list, as the search
        // result is dereferenced directly.
        return *std::find_if(cases.begin(), cases.end(), [&](const StartCase& c) { return c.name == name; });
    };
    const StartCase shared = named("lessons 2 to 5 share a start"),
                    per_racer = named("lessons 7 and 8 place each racer");
    for (auto [name, l] : {std::pair{"lesson 2", 2}, {"lesson 3", 3}, {"lesson 5", 5}}) {
        StartCase c = shared;
        c.name = name;
        c.s.lesson = (uint8_t)l;
        cases.push_back(c);
    }
    StartCase lesson7 = per_racer;
    lesson7.name = "lesson 7";
    lesson7.s.lesson = 7;
    cases.push_back(lesson7);
    for (const StartCase& c : preview_cases()) cases.push_back(c);
    return cases;
}

// Order matters here: SetUp plants the tuning tables, the preview starts and the course, apply
// writes the settings, and then initRacePlayers may run, since it depends on both. Tests that
// start a single record with initRacePlayer fill in that record themselves.
class RaceStartTest : public RacerTest {
protected:
    void SetUp() override {
        RacerTest::SetUp();
        plant_board_tuning(rdram, tuning_tables, 0, normal_board);
        plant_board_tuning(rdram, demo_tuning_tables, 0, demo_board);
        for (uint32_t p = 1; p <= mode_preview_count; p++) {
            for (uint32_t r = 0; r < racer_count; r++) plant_preview_start(rdram, p, r, preview_start(p, r));
        }
        // One test calls SetUp again for each case on the same object; hints kept from the case
        // before would shift the positions that walks counts.
        hints.clear();
        coursefix::plant(rdram, &ctx, course.asset());
        // The walk starts from the racer's hint: note each hint, then walk.
        testkit::fake(findRaceCourseSurfaceFromHint, [this](uint8_t* rdram, recomp_context* ctx) {
            auto [hint, x, z] = recomp::args<int16_t, int32_t, int32_t>(rdram, ctx);
            (void)x;
            (void)z;
            hints.push_back(hint);
            findRaceCourseSurfaceFromHint(rdram, ctx);
        });
    }

    const coursefix::GridCourse course{start_ground};
    std::vector<int16_t> hints;

    void apply(const Settings& s) {
        // All records are cleared, not just those of active racers, so that no value from an
        // earlier step can pass for a result. Plain racer_count is the number of records,
        // race::racer_count is the address of the setting, and s.racer_count is the value written
        // there.
        for (uint32_t i = 0; i < racer_count * race_player::size; i++) rdram.w8(racers + i, 0);
        rdram.w16(race::course_id, s.course);
        rdram.w8(race::racer_count, s.racer_count);
        rdram.w8(race::training_course_flag, s.lesson);
        rdram.w8(race::mode_preview_race_flag, s.preview);
        rdram.w8(race::title_demo_race_flag, s.title_demo);
        rdram.w8(race::game_mode, s.mode);
        rdram.w8(race::race_type, s.race_type);
        rdram.w8(race::camera_lock, s.camera_lock);
        for (uint32_t r = 0; r < racer_count; r++) {
            const GameAddr a = racer_address(r);
            // A wrong index on purpose: the test expects r in its place even for inactive racers,
            // so 0x55 left behind shows that the numbering was skipped.
            write_field(rdram, a, "racer_index", 0x55);
            write_field(rdram, a, "is_active", (s.active >> r) & 1);
            write_field(rdram, a, "is_computer_controlled", (s.computer >> r) & 1);
            write_field(rdram, a, "is_ghost", (s.ghost >> r) & 1);
            write_field(rdram, a, "character_index", s.character[r]);
            // Marker for the clearing step. A started racer loses it to its start position, while
            // an inactive one must still hold it afterwards.
            write_field(rdram, a, "position[0]", 0x5EE5);
        }
    }
};

// Goes through the records in index order with two counters, draws and walks, that advance for
// started racers alone. They tie each random byte and hint to the right racer even when an
// inactive one lies between: with mask 0x5 racer 2 is checked against the second draw and the
// second hint.
TEST_F(RaceStartTest, SettingsGiveTheStartTables) {
    for (const StartCase& c : start_cases()) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case puts the random counter and the task list back to their
        // start. Without it the draws of one case would carry into the next, and
        // random_entry(draws) would no longer match.
        TearDown();
        SetUp();
        apply(c.s);
        call(initRacePlayers);
        expect_stack_balanced();

        uint32_t draws = 0;
        size_t walks = 0;
        for (uint32_t r = 0; r < racer_count; r++) {
            SCOPED_TRACE("racer " + std::to_string(r));
            const GameAddr a = racer_address(r);
            EXPECT_EQ(read_field(rdram, a, "racer_index"), r);
            const std::optional<Expect> e = r < c.racers.size() ? c.racers[r] : std::nullopt;
            if (!e) {
                EXPECT_EQ(read_field(rdram, a, "position[0]"), 0x5EE5) << "an inactive record is not cleared";
                continue;
            }
            EXPECT_EQ(read_field(rdram, a, "position[0]"), e->x);
            EXPECT_EQ(read_field(rdram, a, "position[1]"), e->y);
            EXPECT_EQ(read_field(rdram, a, "position[2]"), e->z);
            for (int i = 0; i < 3; i++) {
                const std::string n = "[" + std::to_string(i) + "]";
                EXPECT_EQ(read_field(rdram, a, "previous_position" + n), read_field(rdram, a, "position" + n));
            }
            EXPECT_EQ(read_field(rdram, a, "yaw"), e->yaw);
            // The start's hint leads the walk to the surface under the start.
            ASSERT_LT(walks, hints.size());
            EXPECT_EQ(hints[walks++], e->hint);
            EXPECT_EQ(read_field(rdram, a, "surface_index"), course.surface_at(e->x, e->z));
            EXPECT_EQ(read_field(rdram, a, "item_kind"), e->item);
            EXPECT_EQ(read_field(rdram, a, "item_count"), e->count);
            EXPECT_EQ(read_field(rdram, a, "action_kind"), e->action);
            EXPECT_EQ(read_field(rdram, a, "shield_count"), e->shield);
            EXPECT_EQ(read_field(rdram, a, "score"), e->score);
            EXPECT_EQ(read_field(rdram, a, "start_window_frames"), e->window);
            EXPECT_EQ(read_field(rdram, a, "lateral_friction"), e->lateral);
            // These four sizes are the same in all cases: 4.0, 8.0, 14.0 and 12.0. The clearance
            // is expected at 4.0 in the title demo too, although its racers start at ground
            // height.
            EXPECT_EQ(read_field(rdram, a, "target_clearance"), 0x40000);
            EXPECT_EQ(read_field(rdram, a, "collision_radius"), 0x80000);
            EXPECT_EQ(read_field(rdram, a, "collision_height"), 0xE0000);
            EXPECT_EQ(read_field(rdram, a, "body_height"), 0xC0000);
            // One draw of the main generator per started racer, in index order.
            draws++;
            // The counter has just been raised, so the first started racer is compared with entry
            // 1, not entry 0.
            EXPECT_EQ(rdram.r8(a, race_player::start_random_byte), random_entry(draws));
        }
        EXPECT_EQ(rdram.r16(drimzel::rng::main_counter), draws);
        std::vector<std::string> made = tasks();
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, c.tasks);
    }
}

TEST_F(RaceStartTest, ClearsFromPositionToTheEndAndNothingElse) {
    constexpr uint8_t sentinel = 0xA5;
    const GameAddr first = racer_address(0), next = racer_address(1);
    for (uint32_t i = 0; i < 2 * race_player::size; i++) rdram.w8(first + i, sentinel);
    // These fields are input to the start, so they need real values before the call; 0xA5 as a
    // board or character would select rows that were not planted. The copy in kept is taken after
    // these writes and must match byte for byte.
    write_field(rdram, first, "racer_index", 0);
    write_field(rdram, first, "is_active", 1);
    write_field(rdram, first, "is_computer_controlled", 0);
    write_field(rdram, first, "is_ghost", 0);
    write_field(rdram, first, "character_index", 0);
    write_field(rdram, first, "board_index", 0);
    const std::vector<uint8_t> kept = rdram.read_bytes(first, race_player::cleared_from);

    call(initRacePlayer, first);

    EXPECT_EQ(rdram.read_bytes(first, race_player::cleared_from), kept);
    EXPECT_EQ(rdram.read_bytes(next, race_player::size), std::vector<uint8_t>(race_player::size, sentinel));
    // From +0x01C on every byte is cleared, unless a later step of the start
    // wrote its field.
    const std::set<std::string> written = {"position",
                                           "previous_position",
                                           "target_clearance",
                                           "collision_radius",
                                           "collision_height",
                                           "base_max_speed",
                                           "max_speed",
                                           "gravity",
                                           "trick_gravity",
                                           "steer_gain",
                                           "lateral_friction",
                                           "turn_factor_back",
                                           "turn_factor_forward",
                                           "forward_drag",
                                           "backward_drag",
                                           "start_window_frames",
                                           "body_height",
                                           "start_random_byte",
                                           "surface_index"};
    // One flag per byte of the record. A field is found by its bare name and marks all its bytes,
    // so position covers its three coordinates.
    std::vector<bool> in_written(race_player::size, false);
    for (const NamedField& f : racer_fields()) {
        if (written.count(f.name)) std::fill_n(in_written.begin() + f.offset, f.bytes, true);
    }
    for (uint32_t off = race_player::cleared_from; off < race_player::size; off++) {
        // No byte from cleared_from on may keep the sentinel, written fields included, and bytes
        // outside those fields must be exactly zero. If the start begins to write another field,
        // that field's name has to join the set above.
        const uint8_t b = rdram.r8(first + off);
        EXPECT_NE(b, sentinel) << std::hex << "+0x" << off;
        if (!in_written[off]) {
            EXPECT_EQ(b, 0) << std::hex << "+0x" << off;
        }
    }
}

// The start poses the character's parts and selects clip 1 of the bank.
TEST_F(RaceStartTest, StartPosesTheCharacterAndSelectsClipOne) {
    const GameAddr a = racer_address(2);
    write_field(rdram, a, "racer_index", 2);
    write_field(rdram, a, "character_index", 4);
    plant_character_parts(rdram, 4, {2, {0xFF, 0}, {1, 0}, {{1, 2, 3}, {4, 5, 6}}});
    const int16_t handle = (int16_t)call(allocRelocatableHeapBlock, 0x200u);
    rdram.w16(drimzel::assets::slot_address(motion::bank_slot(2)), (uint16_t)handle);
    const GameAddr base = (GameAddr)call(getRelocatableHeapBlockBase, (int32_t)handle);
    // Clip 1 begins 8 halfwords in and has 5 keys.
    rdram.w16(base + 2, 8);
    // Eight halfwords are byte 16, where the key count stands. The key data follows it at 16 + 2 =
    // 18, the offset expected twice below, and motion_keys_left is expected one above the count,
    // at 6.
    rdram.w16(base + 16, 5);

    call(initRacePlayer, a);

    EXPECT_EQ(read_field(rdram, a, "motion_part_count"), 2);
    EXPECT_EQ(rdram.r8(race_player::motion_parts[0].address(a), motion_part::link), 0xFF);
    // Planted part coordinates are scaled by 1 << 14, so the 6 of the second part becomes 0x18000,
    // which is 1.5.
    EXPECT_EQ(rdram.s32(race_player::motion_parts[1].address(a), motion_part::position[2]), 6 << 14);
    EXPECT_EQ(read_field(rdram, a, "motion_clip_index"), 1);
    EXPECT_EQ(read_field(rdram, a, "motion_clip_key_count"), 5);
    EXPECT_EQ(read_field(rdram, a, "motion_keys_left"), 6);
    EXPECT_EQ(read_field(rdram, a, "motion_key_offset"), 18);
    EXPECT_EQ(read_field(rdram, a, "motion_clip_start_offset"), 18);
}

// Board and character rows are added value by value as signed numbers. The first sum, -300 + 100 =
// -200, is multiplied by 256 and stored as both base and maximum speed, which is how nine sums
// fill ten fields. The value at index 3, -3 - 2 = -5, stays unscaled; the others are multiplied by
// 16, so 10 - 30 = -20 gives -320.
TEST_F(RaceStartTest, TuningAddsSignedRowsAndScalesAllButValueThree) {
    const TuningRow board = {-300, 5, -7, -3, 10, -1, 2, 3, -4};
    const TuningRow character = {100, -20, 1, -2, -30, -15, 0, -5, 1};
    // The same row serves as board and character in the demo tables, so the expected sums are its
    // doubled values: 2 for the first, 18 for the last.
    const TuningRow demo = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    plant_board_tuning(rdram, tuning_tables, 7, board);
    plant_character_tuning(rdram, tuning_tables, 3, character);
    plant_board_tuning(rdram, demo_tuning_tables, 7, demo);
    plant_character_tuning(rdram, demo_tuning_tables, 3, demo);
    struct Case {
        uint8_t title_demo, preview;
        std::array<int32_t, 10> expected; // base, max, gravity, trick, steer, lateral, back, forward, drags
    };
    const Case cases[] = {
        {0, 0, {-200 * 256, -200 * 256, -15 * 16, -6 * 16, -5, -20 * 16, -16 * 16, 2 * 16, -2 * 16, -3 * 16}},
        {1, 0, {2 * 256, 2 * 256, 4 * 16, 6 * 16, 8, 10 * 16, 12 * 16, 14 * 16, 16 * 16, 18 * 16}},
        {0, 3, {2 * 256, 2 * 256, 4 * 16, 6 * 16, 8, 10 * 16, 12 * 16, 14 * 16, 16 * 16, 18 * 16}},
    };
    const char* fields[] = {"base_max_speed", "max_speed",        "gravity",          "trick_gravity",
                            "steer_gain",     "lateral_friction", "turn_factor_back", "turn_factor_forward",
                            "forward_drag",   "backward_drag"};
    const GameAddr a = racer_address(1);
    write_field(rdram, a, "board_index", 7);
    write_field(rdram, a, "character_index", 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "demo " << (int)c.title_demo << " preview " << (int)c.preview);
        rdram.w8(race::title_demo_race_flag, c.title_demo);
        rdram.w8(race::mode_preview_race_flag, c.preview);
        call(applyRacePlayerTuning, a);
        for (size_t i = 0; i < std::size(fields); i++)
            EXPECT_EQ(read_field(rdram, a, fields[i]), c.expected[i]) << fields[i];
    }
}

TEST(RacePlayerLayout, NoTwoNamedFieldsOverlap) {
    std::vector<NamedField> fields = racer_fields();
    std::sort(fields.begin(), fields.end(), [](const auto& x, const auto& y) { return x.offset < y.offset; });
    for (size_t i = 0; i + 1 < fields.size(); i++) {
        EXPECT_LE(fields[i].offset + fields[i].bytes, fields[i + 1].offset)
            << fields[i].name << " reaches into " << fields[i + 1].name;
    }
    // Without overlaps the last field by offset also has the furthest end, so this one check
    // bounds the whole list.
    EXPECT_LE(fields.back().offset + fields.back().bytes, race_player::size);
    // Pins the base of the records and their stride together: 3 * 0x60C = 0x1224, so racer 3 is at
    // 0x80122FA4.
    EXPECT_EQ(racer_address(3), 0x80121D80u + 3 * 0x60Cu);
    EXPECT_EQ(race_player::cleared_from, 0x01Cu);
}

} // namespace
