// The table-driven generators over a synthetic table: each counter steps,
// wraps at 256 and reads the table at its new position.
#include <vector>

#include "game/engine/random.hpp"
#include "testkit/game_test.hpp"

namespace {

using namespace drimzel::rng;

// Checks the main, secondary and per-racer random generators against a table whose contents are
// known. Because the table's bytes all differ, a drawn value tells which position was read, and
// the tests compare that with the counter stored in memory. A counter moves first and is read
// afterwards, so a draw from 0 gives entry(1) and not entry(0). The main counter also depends on
// the frame counter, which its test therefore sets before each draw.
class RandomTest : public testkit::GameTest {
protected:
    void SetUp() override {
        // A permutation, so every position reads back a distinct value.
        for (uint32_t i = 0; i < 256; i++) rdram.w8(table + i, entry(i));
    }
    // 167 is odd, so multiplying by it modulo 256 gives 256 different bytes: entry(0) is 29 and
    // entry(1) is 196.
    static uint8_t entry(uint32_t position) { return (uint8_t)((position & 0xFF) * 167 + 29); }
    int draw(recomp_func_t f) { return call(f); }

    static constexpr testkit::GameAddr racer_a = 0x80200000u, racer_b = 0x80201000u;
};

TEST_F(RandomTest, MainCounterTakesAnExtraStepOnFrameZero) {
    // Values other than 0 show that the reset writes all three counters.
    rdram.w16(main_counter, 0x77);
    rdram.w16(secondary_counter, 0x55);
    rdram.w16(frame_counter, 0x123);
    call(resetGameplayRng);
    EXPECT_EQ(rdram.r16(frame_counter), 0);
    EXPECT_EQ(rdram.r16(main_counter), 0);
    EXPECT_EQ(rdram.r16(secondary_counter), 0);

    struct Step {
        int16_t frame;
        uint32_t position;
    };
    // Counting from 0 after the reset, frame 0 adds two (0 to 2, 4 to 6) and frames 1 and 0xFFF
    // add one (2 to 3, 8 to 9).
    const std::vector<Step> steps = {{0, 2}, {1, 3}, {1, 4}, {0, 6}, {0, 8}, {0xFFF, 9}};
    for (const Step& s : steps) {
        rdram.w16(frame_counter, (uint16_t)s.frame);
        EXPECT_EQ(draw(randomNextMain), entry(s.position)) << s.position;
        EXPECT_EQ(rdram.r16(main_counter), s.position);
    }
    // Stored masked to 8 bits: 0xFF plus two steps is 1.
    rdram.w16(main_counter, 0xFF);
    rdram.w16(frame_counter, 0);
    EXPECT_EQ(draw(randomNextMain), entry(1));
    EXPECT_EQ(rdram.r16(main_counter), 1);
    expect_stack_balanced();
}

TEST_F(RandomTest, SecondaryCounterWraps) {
    rdram.w16(secondary_counter, 254);
    const std::vector<uint32_t> positions = {255, 0, 1};
    for (uint32_t p : positions) {
        EXPECT_EQ(draw(randomNextSecondary), entry(p));
        EXPECT_EQ(rdram.r16(secondary_counter), p);
    }
    // A value other than 0 shows that resetting the secondary counter leaves the main one alone.
    rdram.w16(main_counter, 9);
    call(resetSecondaryRng);
    EXPECT_EQ(rdram.r16(secondary_counter), 0);
    EXPECT_EQ(rdram.r16(main_counter), 9);
    EXPECT_EQ(draw(randomNextSecondary), entry(1));
}

TEST_F(RandomTest, RacersDrawIndependently) {
    rdram.w8(racer_a, racer_counter, 0);
    rdram.w8(racer_b, racer_counter, 254);
    rdram.w8(racer_counter.address(racer_a) + 1, 0x5A); // neighbouring bytes stay
    rdram.w8(racer_counter.address(racer_a) - 1, 0xA5);
    // The draws alternate between the racers, so a shared counter would give wrong entries. The
    // second racer also wraps from 255 to 0.
    EXPECT_EQ(call(randomNextObject, racer_a), entry(1));
    EXPECT_EQ(call(randomNextObject, racer_b), entry(255));
    EXPECT_EQ(call(randomNextObject, racer_b), entry(0));
    EXPECT_EQ(call(randomNextObject, racer_a), entry(2));
    EXPECT_EQ(rdram.r8(racer_a, racer_counter), 2);
    EXPECT_EQ(rdram.r8(racer_b, racer_counter), 0);
    EXPECT_EQ(rdram.r8(racer_counter.address(racer_a) + 1), 0x5A);
    EXPECT_EQ(rdram.r8(racer_counter.address(racer_a) - 1), 0xA5);
    // The shared counters are not involved.
    EXPECT_EQ(rdram.r16(main_counter), 0);
    EXPECT_EQ(rdram.r16(secondary_counter), 0);
}

} // namespace
