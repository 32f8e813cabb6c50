// The course gate: its placement, a frame table of the trigger bit, swing
// angle, timer, open state, indicator list and sounds over two rides (the
// second starting 10 frames after the first), a pause, and the three parts'
// draw words in two viewports with their matrices built once a frame.
#include <gtest/gtest.h>

#include "course_draw_fixture.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/courses/course_gate.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/race/session.hpp"
#include "testkit/fixed_tables.hpp"

namespace coursetest {
namespace {

using gt = courses::course_gate_task;
using ge = courses::course_gate_entry;
namespace v = courses::vram;

struct Sound {
    int16_t id;
    GameAddr position;
    int16_t volume, argument;
    bool operator==(const Sound&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Sound& s) {
    return os << s.id << " at " << std::hex << s.position << std::dec << " " << s.volume << " " << s.argument;
}

class CourseGateTest : public CourseDrawTest {
protected:
    static constexpr int16_t course = 3;
    static constexpr int32_t gate_x = 0x00200000, gate_y = -0x00100000, gate_z = 0x00300000;
    static constexpr int16_t heading = 512; // an eighth of a turn: cos = sin = 2896 in Q12

    void SetUp() override {
        CourseDrawTest::SetUp();
        testkit::load_fixed_math_tables(rdram);
        const std::pair<uint32_t, recomp_func_t> states[] = {
            {v::initCourseGateObject, initCourseGateObject},
            {v::waitForCourseGateTrigger, waitForCourseGateTrigger},
            {v::updateCourseGateOpening, updateCourseGateOpening},
            {v::updateCourseGateClosing, updateCourseGateClosing},
            {v::renderCourseGateObject, renderCourseGateObject},
        };
        for (const auto& [address, fn] : states) testkit::register_function(address, fn);
        slot10 = block_in_slot(race::slot::common_raw, 0x100);
        slot11 = block_in_slot(race::slot::common_a, 0x100);
        rdram.w16(race::course_id, (uint16_t)course);
        rdram.w32(entry(), ge::position[0], (uint32_t)gate_x);
        rdram.w32(entry(), ge::position[1], (uint32_t)gate_y);
        rdram.w32(entry(), ge::position[2], (uint32_t)gate_z);
        rdram.w16(entry(), ge::heading, (uint16_t)heading);
        testkit::fake(enqueuePositionalSoundEffect, [this](uint8_t* r, recomp_context* c) {
            auto [id, position, volume, argument] = recomp::args<int16_t, GameAddr, int16_t, int16_t>(r, c);
            sounds.push_back({id, position, volume, argument});
        });
        viewports(2);
        for (uint32_t k = 0; k < 2; k++) eye(k, {gate_x + 0x100000 * (int32_t)k, gate_y, gate_z - 0x200000});
        gate = (GameAddr)call(createCallbackTask, v::initCourseGateObject, 0, 100);
        update({gate});
    }
    static GameAddr entry() { return courses::course_gate_entry_address(course); }
    GameAddr entry_position() const { return ge::position.address(entry()); }
    void trigger() { rdram.w32(race::flow_result_word, rdram.r32(race::flow_result_word) | race::flow_gate_trigger); }
    bool bit() const { return (rdram.r32(race::flow_result_word) & race::flow_gate_trigger) != 0; }

    // Viewport v's run of the gate's draw, from its first matrix load.
    Lines parts(bool with_prologue, bool base, uint32_t indicator) const {
        Commands c;
        if (with_prologue) c = {{0xE7000000, 0}, {0xBC000806, slot10}, {0xBC000C06, slot11}};
        if (base) c.insert(c.end(), {{0x01020040, rdram.r32(gate, gt::base_matrix)}, {0x06000000, 0x02001678}});
        c.insert(c.end(), {{0x01020040, rdram.r32(gate, gt::swing_matrix)},
                           {0x06000000, 0x02001730},
                           {0x01020040, rdram.r32(gate, gt::indicator_matrix)},
                           {0x06000000, indicator}});
        return lines(c);
    }
    // The display lists of the parts drawn in a list, in order.
    static std::vector<uint32_t> called_lists(const Commands& dl) {
        std::vector<uint32_t> out;
        for (const auto& [w0, w1] : dl)
            if (w0 == 0x06000000 && (w1 >> 24) == 0x02) out.push_back(w1);
        return out;
    }

    GameAddr gate = 0, slot10 = 0, slot11 = 0;
    std::vector<Sound> sounds;
};

TEST_F(CourseGateTest, PlacedFromTheCourseEntry) {
    EXPECT_EQ(rdram.r32(gate, ctask::function), v::waitForCourseGateTrigger);
    using tr = drimzel::fixed::transform;
    const GameAddr base = gt::base_transform.address(gate);
    const int16_t c = 2896, s = 2896;
    const int16_t rows[9] = {c, 0, (int16_t)-s, 0, 4096, 0, s, 0, c};
    for (int i = 0; i < 9; i++) EXPECT_EQ(rdram.s16(tr::m.address(base) + 2 * (uint32_t)i), rows[i]) << i;
    EXPECT_EQ(rdram.s32(base, tr::t[0]), gate_x);
    EXPECT_EQ(rdram.s32(base, tr::t[1]), gate_y);
    EXPECT_EQ(rdram.s32(base, tr::t[2]), gate_z);
    // Offsets turned as row vectors: x' = x c + z s, z' = -x s + z c.
    EXPECT_EQ(rdram.s32(gate, gt::swing_position[0]), gate_x + 24 * c - 128 * s);
    EXPECT_EQ(rdram.s32(gate, gt::swing_position[1]), gate_y + 0x120000);
    EXPECT_EQ(rdram.s32(gate, gt::swing_position[2]), gate_z - 24 * s - 128 * c);
    EXPECT_EQ(rdram.s32(gate, gt::indicator_position[0]), gate_x + 80 * s);
    EXPECT_EQ(rdram.s32(gate, gt::indicator_position[1]), gate_y + 0x120000);
    EXPECT_EQ(rdram.s32(gate, gt::indicator_position[2]), gate_z + 80 * c);
    EXPECT_EQ(rdram.s16(gate, gt::open_state), 0);
}

// A ride on frame 1 and another on frame 11: the second waits for the gate
// to shut (frame 55) and opens it on the first waiting frame (56).
TEST_F(CourseGateTest, FrameTableOfTwoRides) {
    const GameAddr at = entry_position();
    for (int f = 1; f <= 60; f++) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        if (f == 1 || f == 11) trigger();
        sounds.clear();
        update({gate});
        const Commands dl = build();
        const int opened = f <= 55 ? 1 : 56; // the ride being served
        const int g = f - opened + 1;        // frame of this opening, 1 the trigger frame
        const int16_t angle = g == 1    ? 0
                              : g <= 46 ? (int16_t)std::max(-64 * (g - 1), -1024)
                              : g <= 54 ? (int16_t)(-1024 + 128 * (g - 46))
                                        : 0;
        EXPECT_EQ(rdram.s16(gate, gt::swing_angle), angle);
        EXPECT_EQ(rdram.s16(gate, gt::open_timer), g <= 46 ? 46 - g : 0);
        EXPECT_EQ(rdram.s16(gate, gt::open_state), g <= 54 ? 1 : 0);
        EXPECT_EQ(bit(), f >= 11 && f <= 55);
        EXPECT_EQ(rdram.r32(gate, ctask::function), g <= 45   ? v::updateCourseGateOpening
                                                    : g <= 54 ? v::updateCourseGateClosing
                                                              : v::waitForCourseGateTrigger);
        const uint32_t indicator = g <= 54 ? 0x020018E8u : 0x02001810u;
        EXPECT_EQ(called_lists(dl),
                  (std::vector<uint32_t>{0x02001678, 0x02001730, indicator, 0x02001678, 0x02001730, indicator}));
        std::vector<Sound> expected;
        if (g == 1) expected = {{22, at, 127, 50}, {27, at, 127, 50}};
        if (g == 46) expected = {{28, at, 127, 50}};
        EXPECT_EQ(sounds, expected);
    }
}

// While paused the gate keeps its angle and timer and is still drawn; a
// trigger raised in a pause waits for the pause to end.
TEST_F(CourseGateTest, PauseHoldsEveryState) {
    trigger();
    rdram.w8(race::pause_flag, 1);
    update({gate});
    EXPECT_TRUE(bit());
    EXPECT_EQ(rdram.r32(gate, ctask::function), v::waitForCourseGateTrigger);
    EXPECT_EQ(called_lists(build()).size(), 6u);
    rdram.w8(race::pause_flag, 0);
    for (int f = 0; f < 5; f++) update({gate});
    rdram.w8(race::pause_flag, 1);
    for (int f = 0; f < 3; f++) {
        update({gate});
        EXPECT_EQ(rdram.s16(gate, gt::swing_angle), -256);
        EXPECT_EQ(rdram.s16(gate, gt::open_timer), 41);
        EXPECT_EQ(called_lists(build()).size(), 6u);
    }
    EXPECT_TRUE(sounds.size() == 2u);
}

// The words of both viewports: sync and segments with the base part only,
// the matrices built in the first viewport and loaded again in the second.
TEST_F(CourseGateTest, DrawWordsInTwoViewports) {
    trigger();
    update({gate});
    update({gate});
    const Lines dl = lines(build());
    const Lines expected = parts(true, true, 0x020018E8u);
    const std::vector<Lines> runs = runs_from(dl, lines({{0xE7000000, 0}, {0xBC000806, slot10}}), expected.size());
    ASSERT_EQ(runs.size(), 2u);
    for (const Lines& run : runs) EXPECT_EQ(run, expected);
    for (auto word : {gt::base_matrix, gt::swing_matrix, gt::indicator_matrix}) EXPECT_NE(rdram.r32(gate, word), 0u);
    // The rotation halves (elements 0..11, integer then fraction): the
    // swing part is turned about Z too, the indicator shares the base's.
    auto rotation = [&](recomp::Field<uint32_t> word) {
        const GameAddr m = rdram.r32(gate, word);
        std::vector<uint8_t> r = rdram.read_bytes(m, 24), f = rdram.read_bytes(m + 32, 24);
        r.insert(r.end(), f.begin(), f.end());
        return r;
    };
    EXPECT_NE(rotation(gt::swing_matrix), rotation(gt::base_matrix));
    EXPECT_EQ(rotation(gt::indicator_matrix), rotation(gt::base_matrix));
}

// A base part whose matrix the frame scratch cannot hold is left out with
// its sync and segments; the other parts are drawn. The second viewport,
// finding no base matrix, builds it.
TEST_F(CourseGateTest, PartWithoutMatrixIsLeftOut) {
    update({gate});
    int allocations = 0;
    testkit::fake(allocFixedTransformMatrix, [&](uint8_t* r, recomp_context* c) {
        if (allocations++ == 0) {
            recomp::ret(c, 0);
            return;
        }
        ::allocFixedTransformMatrix(r, c);
    });
    const Lines dl = lines(build());
    EXPECT_EQ(allocations, 4);
    const Lines first = parts(false, false, 0x02001810u);
    const Lines second = parts(true, true, 0x02001810u);
    std::vector<Lines> runs = runs_from(dl, {first[0]}, dl.size());
    ASSERT_GE(runs.size(), 1u);
    EXPECT_EQ(Lines(runs[0].begin(), runs[0].begin() + (long)first.size()), first);
    const std::vector<Lines> full = runs_from(dl, {second[0], second[1]}, second.size());
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0], second);
}

} // namespace
} // namespace coursetest
