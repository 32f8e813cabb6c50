// Rumble patterns over planted pattern bytes through the controller layer's
// request flags, and trick input: the direction codes, a computer's masked
// draws and scripted stick sequences over planted gestures.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "game/engine/controller.hpp"
#include "game/engine/random.hpp"
#include "game/racers/racer_actions.hpp"
#include "racer_fixture.hpp"
#include "testkit/race.hpp"

namespace {

using namespace drimzel::racers;
using racerfix::rp;
using testkit::GameAddr;
using testkit::race::racer_at;
namespace ctl = drimzel::controller;

// ---- Rumble ----

class RumbleTest : public racerfix::RacerTest {
protected:
    // Rumble is switched on for all four ports, and each racer gets its own number as racer_index,
    // so racer i's request can be looked for at port i.
    void SetUp() override {
        RacerTest::SetUp();
        rdram.w8(ctl::rumble_option, 1);
        rdram.w8(ctl::rumble_ports, 0xF);
        std::mt19937 gen(5);
        // The planted bytes are 0, 1 or 2, so a test of "equal to 1" in place of "not zero" would
        // show up. The seed is fixed, so a failure repeats with the same bytes.
        for (GameAddr a = rumble::pattern(0); a < rumble::pattern(3) + 16; a++) rdram.w8(a, (uint8_t)(gen() % 3));
        for (uint32_t i = 0; i < racer_count; i++) rdram.w16(racer_at(i), rp::racer_index, (uint16_t)i);
    }
    // One call; true when the racer's port asked for its motor.
    bool step(uint32_t racer) {
        // The requests are cleared first, so a flag left by an earlier call cannot pass for this
        // one's.
        for (uint32_t p = 0; p < 4; p++) rdram.w16(ctl::rumble_request(p), 0);
        call(updateRacePlayerRumble, racer_at(racer));
        bool asked = false;
        for (uint32_t p = 0; p < 4; p++) {
            if (rdram.r16(ctl::rumble_request(p)) != 0) {
                // Any request at another port fails the test here, even though step still returns
                // true. This relies on the racer_index values planted in SetUp.
                EXPECT_EQ(p, racer);
                asked = true;
            }
        }
        return asked;
    }
    // The expected motor state is read from the planted bytes. The caller wraps the step to the
    // pattern's period itself.
    bool on(uint8_t kind, uint32_t step) const { return rdram.r8(rumble::pattern(kind) + step) != 0; }
};

TEST_F(RumbleTest, PatternsByKind) {
    struct Case {
        uint8_t kind, pattern;
        uint32_t period;
    };
    // Kinds 7 and 255 have no pattern of their own and play pattern 0. Kind 2 repeats after 6
    // steps, the others after 16.
    for (Case c : {Case{0, 0, 16}, Case{1, 1, 16}, Case{2, 2, 6}, Case{3, 3, 16}, Case{7, 0, 16}, Case{255, 0, 16}}) {
        SCOPED_TRACE(testing::Message() << "kind " << (int)c.kind);
        const GameAddr r = racer_at(2);
        rdram.w16(r, rp::rumble_step, 0);
        rdram.w16(r, rp::rumble_frames, 40);
        rdram.w8(r, rp::rumble_kind, c.kind);
        // Forty frames pass the end of both period lengths: frame 16 is back at step 0 of a
        // 16-step pattern, and frame 39 of kind 2 plays step 39 % 6 = 3.
        for (uint32_t f = 0; f < 40; f++) {
            ASSERT_EQ(step(2), on(c.pattern, f % c.period)) << f;
            ASSERT_EQ(rdram.s16(r, rp::rumble_frames), (int16_t)(39 - f));
        }
        // The last frame played; the next call restarts the step.
        EXPECT_FALSE(step(2));
        // After 40 frames a plain wrap would leave step 8 (40 % 16) or 4 (40 % 6), so the zero
        // comes from the idle call itself.
        EXPECT_EQ(rdram.s16(r, rp::rumble_step), 0);
        EXPECT_EQ(rdram.s16(r, rp::rumble_frames), 0);
    }
}

TEST_F(RumbleTest, NewRumbleContinuesFromTheOldStep) {
    const GameAddr r = racer_at(0);
    rdram.w8(r, rp::rumble_kind, 1);
    rdram.w16(r, rp::rumble_frames, 3);
    // Steps 0 to 2 are played and the frames run out, but no idle call follows to clear the step.
    // The new rumble therefore goes on at steps 3 and 4.
    for (int f = 0; f < 3; f++) step(0);
    rdram.w16(r, rp::rumble_frames, 2);
    EXPECT_EQ(step(0), on(1, 3));
    EXPECT_EQ(step(0), on(1, 4));
    // Kind 2 starts over from a step of 6 or more.
    rdram.w8(r, rp::rumble_kind, 2);
    // Step 9 is valid in a 16-step pattern but lies past kind 2's six, so step 0 is played and 1
    // is stored.
    rdram.w16(r, rp::rumble_step, 9);
    rdram.w16(r, rp::rumble_frames, 1);
    EXPECT_EQ(step(0), on(2, 0));
    EXPECT_EQ(rdram.s16(r, rp::rumble_step), 1);
}

TEST_F(RumbleTest, ComputersAndGhostsNeverRumble) {
    for (int which = 0; which < 2; which++) {
        const GameAddr r = racer_at(3);
        rdram.w8(r, rp::is_computer_controlled, which == 0 ? 1 : 0);
        rdram.w8(r, rp::is_ghost, which == 1 ? 1 : 0);
        rdram.w16(r, rp::rumble_frames, 5);
        rdram.w16(r, rp::rumble_step, 7);
        // The byte at the current step is made nonzero, so a false result cannot come from a
        // silent spot in the pattern.
        rdram.w8(rumble::pattern(0) + 7, 1);
        EXPECT_FALSE(step(3));
        // Frames and step both stay put: these racers are passed over before the countdown, unlike
        // a racer whose port is merely switched off.
        EXPECT_EQ(rdram.s16(r, rp::rumble_frames), 5);
        EXPECT_EQ(rdram.s16(r, rp::rumble_step), 7);
    }
}

TEST_F(RumbleTest, RequestFlagOnlyWhereTheOptionBytesAllow) {
    struct Case {
        uint8_t option, ports;
        bool asked;
    };
    // Racer 1 needs port bit 1 << 1 = 0x2, which 0xD (binary 1101) lacks. Option 0x80 counts as
    // on, so the whole byte is tested for nonzero, not just its lowest bit.
    for (Case c : {Case{1, 0x2, true}, Case{0, 0xF, false}, Case{1, 0xD, false}, Case{0x80, 0x2, true}}) {
        SCOPED_TRACE(testing::Message() << (int)c.option << " " << (int)c.ports);
        rdram.w8(ctl::rumble_option, c.option);
        rdram.w8(ctl::rumble_ports, c.ports);
        const GameAddr r = racer_at(1);
        rdram.w8(r, rp::rumble_kind, 0);
        rdram.w16(r, rp::rumble_step, 0);
        rdram.w16(r, rp::rumble_frames, 1);
        rdram.w8(rumble::pattern(0), 1);
        EXPECT_EQ(step(1), c.asked);
        EXPECT_EQ(rdram.s16(r, rp::rumble_frames), 0) << "counted down either way";
    }
}

// ---- Trick input ----

class TrickTest : public racerfix::RacerTest {
protected:
    // One row of a gesture: the direction bits it waits for, and the code returned when it is
    // reached. A result of 0 means that more rows follow.
    struct Step {
        int16_t direction, result;
    };
    // Rows past the end of steps keep what an earlier script planted, so the last row given must
    // have a nonzero result to end the gesture.
    void plant(uint32_t table, const std::vector<Step>& steps) {
        for (size_t i = 0; i < steps.size(); i++) {
            const GameAddr s = table + trick::gesture_step::size * (uint32_t)i;
            rdram.w16(s, trick::gesture_step::direction, (uint16_t)steps[i].direction);
            rdram.w16(s, trick::gesture_step::result, (uint16_t)steps[i].result);
        }
    }
    // The direction bits go in the upper half of held_input: right (4) gives 0x00048000. They are
    // not worked out from x and y, so a caller that scripts gestures must pass a matching pair.
    int32_t cue(int8_t x, int8_t y, uint32_t directions) {
        rdram.w8(r, rp::stick_x, (uint8_t)x);
        rdram.w8(r, rp::stick_y, (uint8_t)y);
        rdram.w32(r, rp::held_input, 0x8000u | directions << 16);
        const int32_t code = call(updateRacePlayerSurfaceCue, r);
        expect_stack_balanced();
        return code;
    }
    const GameAddr r = racer_at(0);
};

TEST_F(TrickTest, DirectionCodes) {
    struct Case {
        int8_t x, y;
        int32_t code;
    };
    // A diagonal needs both axes at 26 or more and is tested first, so 30, 30 gives 5 and not a
    // straight code. A straight direction needs 30 on its axis: 25, 40 gives 1, while 29, 0 and
    // 25, 26 give 0.
    const Case cases[] = {
        {27, 27, 5}, {-27, 27, 6}, {27, -27, 7}, {-27, -27, 8}, {26, 26, 5},   {25, 26, 0},     {35, 10, 3},
        {10, 35, 1}, {27, 10, 0},  {30, 0, 3},   {29, 0, 0},    {-30, 0, 4},   {0, -30, 2},     {0, 30, 1},
        {25, 40, 1}, {40, 25, 3},  {-40, 25, 4}, {0, 0, 0},     {127, 127, 5}, {-128, -128, 8}, {30, 30, 5},
    };
    rdram.w8(r, rp::character_index, 6);
    for (const Case& c : cases) EXPECT_EQ(cue(c.x, c.y, 0xF), c.code) << (int)c.x << ", " << (int)c.y;
    // An index this high still gets the plain stick code.
    rdram.w8(r, rp::character_index, 200);
    EXPECT_EQ(cue(0, 40, 1), 1);
}

TEST_F(TrickTest, ComputerCodeIsTheDrawAndTheSignExtendedMask) {
    int draws = 0;
    testkit::fake(randomNextMain, [&](uint8_t*, recomp_context* c) {
        draws++;
        recomp::ret(c, 0xAB);
    });
    rdram.w8(r, rp::is_computer_controlled, 1);
    struct Case {
        uint8_t mask;
        int32_t code;
    };
    // The draw 0xAB is 1010 1011 in binary: mask 0x0F keeps 0x0B, and 0x54 shares no bit with it
    // and gives 0. The stick at 40, 40 would mean code 5 for a player, so these results show that
    // it is ignored.
    for (Case c : {Case{0x0F, 0x0B}, Case{0xFF, 0xAB}, Case{0x80, 0x80}, Case{0x00, 0}, Case{0x54, 0}}) {
        rdram.w8(r, rp::computer_trick_mask, c.mask);
        rdram.w8(r, rp::character_index, 0);
        draws = 0;
        EXPECT_EQ(cue(40, 40, 5), c.code) << (int)c.mask;
        // Even a mask of 0 uses up one draw, so the random sequence moves on equally whatever the
        // mask.
        EXPECT_EQ(draws, 1);
    }
    // Nothing of the gestures is touched.
    for (uint32_t k = 0; k < 6; k++) EXPECT_EQ(rdram.s16(r, rp::gesture_step[k]), 0);
}

TEST_F(TrickTest, ResetClearsEverySlot) {
    for (uint32_t k = 0; k < 6; k++) {
        // Each slot gets its own nonzero values, 1 to 6 and 7 to 12, so a slot that the reset
        // misses is seen.
        rdram.w16(r, rp::gesture_wait_state[k], (uint16_t)(k + 1));
        rdram.w16(r, rp::gesture_step[k], (uint16_t)(k + 7));
    }
    rdram.w16(r, rp::trick_class, 0x1234);
    rdram.w16(r, rp::trick_attack_points, 0x5566);
    call(resetRacePlayerSurfaceCueState, r);
    for (uint32_t k = 0; k < 6; k++) {
        EXPECT_EQ(rdram.s16(r, rp::gesture_wait_state[k]), 0);
        EXPECT_EQ(rdram.s16(r, rp::gesture_step[k]), 0);
    }
    // Only gesture progress is cleared. The trick class and the points already earned must survive
    // the reset.
    EXPECT_EQ(rdram.s16(r, rp::trick_class), 0x1234);
    EXPECT_EQ(rdram.s16(r, rp::trick_attack_points), 0x5566);
}

// Stick positions and their direction bits.
struct Held {
    // The bits differ from the returned codes: right is bit 4 but code 3, and left is bit 8 but
    // code 4. A push of 40 is well past the 30 that a straight direction needs.
    int8_t x, y;
    uint32_t bits;
};
constexpr Held neutral{0, 0, 0}, up{0, 40, 1}, down{0, -40, 2}, right{40, 0, 4}, left{-40, 0, 8};

TEST_F(TrickTest, ScriptedGestures) {
    // Character 4's three gestures: tables A (slot 0), B (slot 1), C (slot 2).
    const auto& list = trick::gestures[4];
    const uint32_t a = list.gestures[0].table, b = list.gestures[1].table, c = list.gestures[2].table;
    struct Script {
        const char* name;
        std::vector<Step> a, b, c;
        std::vector<std::pair<Held, int32_t>> calls; // stick, expected code
    };
    // Direction 15 is all four bits at once, which no Held value has, so this gesture cannot
    // advance. A 99 in the results would show that it had.
    const std::vector<Step> never = {{15, 99}};
    // A gesture's first row is accepted on one call, while later rows need their direction on two
    // calls running. So up, down, down completes {1, 0}, {2, 20} on the third call, and a one-row
    // gesture completes at once. Neutral is harmless between accepted rows, but not between the
    // two calls of one row. While the final direction stays held, the code is repeated.
    const Script scripts[] = {
        {"neutral between steps; the final direction held",
         {{1, 0}, {4, 0}, {2, 20}},
         never,
         never,
         {{up, 1},
          {neutral, 0},
          {right, 3},
          {right, 3},
          {neutral, 0},
          {down, 2},
          {down, 20},
          {down, 20},
          {neutral, 0},
          {down, 2}}},
        {"a wrong direction restarts the gesture",
         {{1, 0}, {4, 0}, {2, 20}},
         never,
         never,
         {{up, 1},
          {left, 4},
          {left, 4},
          {right, 3},
          {right, 3},
          {down, 2},
          {down, 2},
          {up, 1},
          {right, 3},
          {right, 3},
          {down, 2},
          {down, 20}}},
        {"a direction first seen must still be held on the next call, else the gesture restarts",
         {{1, 0}, {4, 0}, {2, 20}},
         never,
         never,
         {{up, 1}, {right, 3}, {neutral, 0}, {right, 3}, {down, 2}, {down, 2}}},
        {"two gestures completing in one call: the later in the list wins",
         {{1, 0}, {2, 20}},
         {{1, 0}, {2, 21}},
         never,
         {{up, 1}, {down, 2}, {down, 21}, {down, 21}}},
        {"a one-step gesture and a longer one", {{1, 0}, {2, 20}}, never, {{2, 22}}, {{up, 1}, {down, 22}, {down, 22}}},
        {"the later gesture keeps the earlier one advancing",
         {{1, 0}, {2, 0}, {8, 23}},
         {{1, 0}, {2, 21}},
         never,
         {{up, 1}, {down, 2}, {down, 21}, {left, 4}, {left, 23}}},
    };
    rdram.w8(r, rp::character_index, 4);
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        // Progress is kept in the racer, so without this a script would start in the middle of the
        // last one's gestures.
        call(resetRacePlayerSurfaceCueState, r);
        plant(a, s.a);
        plant(b, s.b);
        plant(c, s.c);
        for (size_t i = 0; i < s.calls.size(); i++) {
            const auto& [held, code] = s.calls[i];
            // When no gesture completes, the plain direction code is expected, so the steps on the
            // way are checked as well as the end.
            EXPECT_EQ(cue(held.x, held.y, held.bits), code) << "call " << i;
        }
    }
}

} // namespace
