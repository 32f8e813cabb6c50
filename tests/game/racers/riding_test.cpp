// Riding on the ground and the jump: hand-built racers with planted tuning
// on a flat grid course, the real lean, velocity and angle services and the
// real look-ahead; the motion clips, item uses, gestures and voices logged
// by fakes; the take-off sound read from the positional request list.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "course_surface_fixture.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/race/session.hpp"
#include "game/racers/hit_reactions.hpp"
#include "game/racers/motion.hpp"
#include "game/racers/racer_actions.hpp"
#include "game/racers/racer_update.hpp"
#include "game/racers/rankings.hpp"
#include "game/racers/surface_contact.hpp"
#include "racer_fixture.hpp"
#include "testkit/fixed_tables.hpp"

extern "C" {
// The tests reach these through call(), which works on the emulated memory. The dispatcher finds
// the launch and cruise steps by address in a table, so those two are declared here to be
// registered at their manifest addresses.
void updateRacePlayerMode00Grounded(uint8_t* rdram, recomp_context* ctx);
void dispatchRacePlayerAirborneMode(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerAirborneLaunch(uint8_t* rdram, recomp_context* ctx);
void updateRacePlayerAirborneCruise(uint8_t* rdram, recomp_context* ctx);
}

namespace {

using namespace drimzel::racers;
using racerfix::rp;
using testkit::GameAddr;
using Calls = std::vector<std::string>;
namespace flag = state_flag;
namespace snd = drimzel::sound;

// 1.0 in the 16.16 fixed point used for positions and speeds, so 0x80000 below reads as 8.0.
constexpr int32_t unit = 0x10000;
// The course: one row of four cells of 100 × 2000 asset units, travel
// towards -z. The racer rides surface 1, the finish line's surface is 2.
constexpr int16_t ride_surface = 1, finish_surface = 2;
// The middle of the second cell: 150 asset units from the grid's left edge at -1000, with cells
// 100 wide. An asset unit is 2.0 in the world (131072 is 2 * 0x10000), which puts the racer at x =
// -1700.0.
constexpr int32_t ride_x = (-1000 + 150) * 131072, ride_z = 0;
// Holds the planted path offset bytes. All four entries of the path table point here, so the four
// lines are identical.
constexpr GameAddr path_offsets = 0x80310000u;
// 25 << 18 is 100.0, half of a cell's 200.0 world width. It has to agree with the byte 25 that
// SetUp plants at path_offsets, otherwise a computer racer would steer sideways to reach its lane.
constexpr int32_t lane_offset = 25 << 18;                          // the lane through ride_x
constexpr int32_t fixed_x = ride_x, fixed_z = ride_z - 100 * unit; // ahead of the racer

// Folds an angle of 4096 steps a turn to the short way round, so that a heading that crosses zero
// still gives a small signed change: -64 masks to 4032 and comes back as -64, while exactly half a
// turn stays 2048.
int32_t wrap(int32_t a) {
    a &= 0xFFF;
    return a > 2048 ? a - 4096 : a;
}

// Runs single frames of mode 0 or mode 2 on racer 0 and records what the faked services were asked
// to do. ride() and jump() empty the log first, so calls describes the latest frame only. Racer
// fields carry over from frame to frame, and a test that wants a fresh racer calls SetUp() again.
class RidingTest : public racerfix::RacerTest {
protected:
    GameAddr racer = racer_address(0);
    Calls calls;
    // What the faked until-end animation step reports: false keeps a one-shot clip running, true
    // ends it on the next step.
    bool clip_ends = false;
    std::vector<int32_t> gestures; // the surface cue's results in call order
    // Index of the next entry of gestures. It goes on counting past the end, where the fake
    // answers 0, so a test that plants a new list after some frames must also set this back to 0.
    size_t gesture = 0;

    // Also called inside test loops to start a case afresh. It rewrites the racers, the course and
    // the sound list, but leaves this class's own calls, clip_ends, gestures and gesture as they
    // are.
    void SetUp() override {
        RacerTest::SetUp();
        testkit::load_fixed_math_tables(rdram);
        call(allocRenderCallbackScratchBuffer);
        call(resetRenderScratchAllocator);
        // An empty list head keeps the requests of an earlier case out of sounds() when SetUp runs
        // again.
        rdram.w32(snd::positional_request_head.address(), 0);
        coursefix::GridCourse grid(
            {.x0 = -1000, .z0 = 1000, .cell_width = 100, .cell_length = 2000, .columns = 4, .rows = 1});
        // The fixed point is put in the racer's own lane, 100.0 ahead, so a heading of
        // facing_forward() points straight at it. The finish surface test depends on that.
        coursefix::plant(
            rdram, &ctx, grid.asset(),
            {.fixed_point_surface = finish_surface, .fixed_progress_x = fixed_x, .fixed_progress_z = fixed_z});
        // Course 0's four path lines: 100.0 from the surfaces' reference
        // corners, the middle of the cells.
        for (uint32_t line = 0; line < 4; line++) rdram.w32(path_offset_table + 4 * line, path_offsets);
        // Each byte stands for 25 << 18 = 100.0, the same distance as lane_offset.
        rdram.bytes(path_offsets, std::vector<uint8_t>(16, 25));
        // Clears every racer before the fields are planted, so flags, modes and counters left by
        // an earlier case cannot leak into the next. The indices are written after it because this
        // wipes them too.
        rdram.bytes(racers, std::vector<uint8_t>(racer_count * rp::size, 0));
        for (uint32_t i = 0; i < racer_count; i++) recomp::set(rdram, racer_address(i), rp::racer_index, (uint16_t)i);
        set(rp::position[0], ride_x);
        set(rp::position[2], ride_z);
        set(rp::surface_index, ride_surface);
        set(rp::yaw, facing_forward());
        set(rp::mode_step, (int16_t)1);
        set(rp::gravity, 0x1000);
        set(rp::steer_gain, 48);
        set(rp::turn_factor_back, 40);
        set(rp::turn_factor_forward, 90);
        set(rp::lateral_friction, 0x800);
        set(rp::forward_drag, 0x400);
        set(rp::backward_drag, 0x400);
        set(rp::max_speed, 0x100000);
        set(rp::target_clearance, 0x30000);
        set(rp::frame_speed_xz, 0x80000);

        // Builds a fake that does nothing but log its name. It keeps the pointer and not a copy,
        // so it must be given a string literal.
        auto log = [this](const char* name) {
            return [this, name](uint8_t*, recomp_context*) { calls.push_back(name); };
        };
        // Stores the clip in the racer as well as logging it. Without the store the second wind-up
        // frame would not find clip 5 already set, and the tests could not read the current clip.
        testkit::fake(setRaceMotionAnimation, [this](uint8_t* rd, recomp_context* c) {
            auto [r, clip] = recomp::args<GameAddr, int32_t>(rd, c);
            recomp::set(rd, r, rp::motion_clip_index, (int16_t)clip);
            calls.push_back("clip " + std::to_string(clip));
        });
        testkit::fake(stepRaceMotionLoopingJointAnimation, log("loop"));
        testkit::fake(stepRaceMotionJointAnimationUntilEnd, [this](uint8_t*, recomp_context* c) {
            calls.push_back("until end");
            recomp::ret(c, clip_ends ? 1 : 0);
        });
        // Logs the clip with its weight as a fraction, such as "blend 2 48/280", so that a test
        // can check the lean amount by comparing strings.
        testkit::fake(blendRaceMotionJointAnimation, [this](uint8_t* rd, recomp_context* c) {
            auto [r, clip, n, d] = recomp::args<GameAddr, int32_t, int32_t, int32_t>(rd, c);
            calls.push_back("blend " + std::to_string(clip) + " " + std::to_string(n) + "/" + std::to_string(d));
        });
        testkit::fake(updateRacePlayerItemEffectUse, log("item"));
        testkit::fake(updateRacePlayerActionEffectUse, log("action"));
        testkit::fake(updateRacePlayerMotionFeedback, log("feedback"));
        testkit::fake(resetRacePlayerSurfaceCueState, log("cue reset"));
        // Plays back gestures one per call and then answers 0, the code of a plain jump. Counting
        // "cue" therefore also tells how many codes a frame used up.
        testkit::fake(updateRacePlayerSurfaceCue, [this](uint8_t*, recomp_context* c) {
            calls.push_back("cue");
            recomp::ret(c, gesture < gestures.size() ? gestures[gesture] : 0);
            gesture++;
        });
        // A ghost returns before the log line, so its voice requests leave no entry in calls.
        testkit::fake(enqueueRacePlayerVoiceSound, [this](uint8_t* rd, recomp_context* c) {
            auto [r, cue] = recomp::args<GameAddr, int16_t>(rd, c);
            if (recomp::get(rd, r, rp::is_ghost) != 0) return; // ghosts are silent
            calls.push_back("voice " + std::to_string(cue));
        });
    }

    // The field and the value must agree on T or the call does not compile. That is why the
    // callers cast to int8_t or int16_t, and why a plain literal is enough for the 32-bit fields.
    template <typename T>
    void set(recomp::Field<T> f, T v) {
        recomp::set(rdram, racer, f, v);
    }
    template <typename T>
    T get(recomp::Field<T> f) const {
        return recomp::get(rdram, racer, f);
    }
    // The heading that looks down the course (towards -z).
    int16_t facing_forward() { return (int16_t)call(calculateFixedAngleBetweenXZPoints, 0, 0, 0, -unit); }
    void human() { set(rp::is_computer_controlled, (uint8_t)0); }
    void computer() { set(rp::is_computer_controlled, (uint8_t)1); }
    void stick(int8_t x, int8_t y) {
        set(rp::stick_x, x);
        set(rp::stick_y, y);
    }
    // Replaces the whole button word, so every other button is released. The state lasts until the
    // next call, which lets a test run several held frames without repeating it.
    void hold_a(bool held) { set(rp::held_input, held ? input::button_a : 0u); }
    bool has(uint32_t bit) const { return (get(rp::state_flags) & bit) != 0; }

    // Calls the mode 0 handler directly, whatever rp::mode holds. A test that expects a mode
    // change reads rp::mode afterwards, since nothing here acts on it.
    void ride() {
        calls.clear();
        call(updateRacePlayerMode00Grounded, racer);
        expect_stack_balanced();
    }
    // The heading change of one mode 0 frame at a speed, as -2047..2048.
    int32_t turn(int32_t speed) {
        // The heading is read before the frame and the result is a difference, so callers need not
        // put the yaw back between frames. A negative speed is forward movement.
        const int16_t before = get(rp::yaw);
        set(rp::local_forward_speed, speed);
        ride();
        return wrap(get(rp::yaw) - before);
    }
    // Goes through the dispatcher, which picks the step by rp::mode_step. plant_jump_steps() must
    // have run first, as the dispatcher reads its handlers from that table.
    void jump() {
        calls.clear();
        call(dispatchRacePlayerAirborneMode, racer);
        expect_stack_balanced();
    }
    // Two halves that belong together: each host function is registered at its manifest address,
    // and the same address is written into the step table. With only one of them done the
    // dispatcher could not reach the function.
    void plant_jump_steps() {
        const auto m = testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST);
        testkit::register_function(m.at("updateRacePlayerAirborneLaunch"), updateRacePlayerAirborneLaunch);
        testkit::register_function(m.at("updateRacePlayerAirborneCruise"), updateRacePlayerAirborneCruise);
        recomp::set(rdram, jump_steps[0], m.at("updateRacePlayerAirborneLaunch"));
        recomp::set(rdram, jump_steps[1], m.at("updateRacePlayerAirborneCruise"));
    }
    // Mode 2 from its entry: the three wind-up frames with A held as given,
    // ending in step 1.
    void wind_up(bool held) {
        plant_jump_steps();
        set(rp::mode, (int16_t)2);
        set(rp::mode_step, (int16_t)0);
        set(rp::mode_sub_step, (int16_t)0);
        // Step 0 lasts three frames. A is written before each of them, and its last state stays in
        // the racer when the helper returns.
        for (int f = 0; f < 3; f++) {
            hold_a(held);
            jump();
        }
        ASSERT_EQ(get(rp::mode_step), 1);
        ASSERT_EQ(get(rp::mode), 2);
    }
    // Compares whole entries, so "cue" does not count "cue reset" and "clip 1" does not count
    // "clip 13".
    int count(const std::string& what) const { return (int)std::count(calls.begin(), calls.end(), what); }

    // A copy of one queued request, taken so that the tests can compare plain values instead of
    // addresses.
    struct Sound {
        int16_t id, volume, priority, kind;
        int32_t x, y, z;
    };
    // Follows the game's linked list from its head until a zero link and leaves the list
    // unchanged. The entries come in list order, and an empty head gives an empty vector.
    std::vector<Sound> sounds() const {
        using r = snd::positional_request;
        std::vector<Sound> out;
        for (GameAddr q = rdram.r32(snd::positional_request_head.address()); q != 0; q = rdram.r32(q, r::next))
            out.push_back({rdram.s16(q, r::sound_id), rdram.s16(q, r::volume), rdram.s16(q, r::priority),
                           rdram.s16(q, r::kind), rdram.s32(q, r::position[0]), rdram.s32(q, r::position[1]),
                           rdram.s32(q, r::position[2])});
        return out;
    }
};

// ---- Mode 0: steering ----

TEST_F(RidingTest, CentredStickNeverTurns) {
    human();
    for (int8_t y : {-128, -80, 0, 80, 127}) {
        // The speeds cover standing still, both directions, a very high speed and values one step
        // either side of 0x4000, so that a small speed cannot bring in a turn of its own.
        for (int32_t speed : {0, -0x4000, -0x3FFF, 0x3FFF, -0x80000, 0x60000, -0x400000}) {
            SCOPED_TRACE(testing::Message() << "stick y " << (int)y << " speed " << speed);
            stick(0, y);
            EXPECT_EQ(turn(speed), 0);
        }
    }
}

TEST_F(RidingTest, HumanTurnsAtMost128AndStillTurnsAtAStandstill) {
    human();
    for (int32_t speed : {0, -0x4000, -0x20000, -0x100000, 0x50000}) {
        int32_t largest = 0;
        // The counter is an int because an int8_t can never exceed 127, and the loop would not
        // end. -128 is included, as its magnitude is one larger than that of the other end.
        for (int x = -128; x <= 127; x++) {
            SCOPED_TRACE(testing::Message() << "stick x " << x << " speed " << speed);
            stick((int8_t)x, 0);
            const int32_t t = turn(speed);
            ASSERT_LE(std::abs(t), 128);
            if (x != 0) {
                EXPECT_NE(t, 0); // e = -64 even at a standstill
            }
            largest = std::max(largest, std::abs(t));
        }
        // Shows that the sweep did turn the racer, so the bound of 128 was not met merely by
        // standing still.
        EXPECT_GT(largest, 0);
    }
}

// Moving backwards flips the steering value: the lean goes the other way,
// and with the speed's sign in the turn model the heading turns as it does
// riding forwards.
TEST_F(RidingTest, SteeringFlipsWhenMovingBackwards) {
    human();
    for (int8_t x : {-100, -20, 30, 127}) {
        SCOPED_TRACE((int)x);
        stick(x, 0);
        set(rp::lean_pose, (int16_t)0);
        set(rp::steer_lean_input, (int16_t)0);
        // Lean pose and lean input are cleared before each of the two frames, because the lean
        // builds on its previous value and the second result would otherwise contain the first.
        // The yaw may stay as it is, since turn() returns a difference.
        const int32_t forwards = turn(-0x30000);
        const int16_t lean_forwards = get(rp::lean_pose);
        set(rp::lean_pose, (int16_t)0);
        set(rp::steer_lean_input, (int16_t)0);
        const int32_t backwards = turn(0x30000);
        const int16_t lean_backwards = get(rp::lean_pose);
        EXPECT_NE(forwards, 0);
        EXPECT_EQ(forwards, backwards);
        EXPECT_NE(lean_forwards, 0);
        EXPECT_EQ(lean_forwards, -lean_backwards);
    }
}

TEST_F(RidingTest, ComputerFollowsTheLookAheadByAtMost64) {
    computer();
    set(rp::frame_speed_xz, 0x80000);
    const int16_t ahead = facing_forward();
    // Offsets from the course direction, with values at 255, 256 and 257 around the point where
    // the turn is expected to reach its full 64. Below 256 only the bound is checked. Position and
    // lane are put back each time because every frame moves the racer.
    for (int32_t off : {0, 8, 100, 255, 256, 300, 1000, 2000, -4, -255, -257, -1500}) {
        SCOPED_TRACE(off);
        set(rp::position[0], ride_x);
        set(rp::position[2], ride_z);
        set(rp::yaw, (int16_t)(ahead + off));
        set(rp::smoothed_path_offset, lane_offset);
        const int32_t t = turn(-0x80000);
        EXPECT_LE(std::abs(t), 64);
        // Towards the target, which lies down the course line.
        if (std::abs(off) >= 256) {
            // A heading past the course direction has to come back, so the turn has the opposite
            // sign: an offset of 300 gives -64 and one of -257 gives 64.
            EXPECT_EQ(t, off > 0 ? -64 : 64);
        }
        if (off == 0) {
            EXPECT_EQ(t, 0);
        }
        EXPECT_EQ(get(rp::lean_gain), 63);
    }
}

TEST_F(RidingTest, ComputerSteeringEasesByTwoAndIgnoresOne) {
    computer();
    set(rp::yaw, (int16_t)(facing_forward() + 600));
    set(rp::smoothed_path_offset, lane_offset);
    // The heading is 600 past the course direction, so the steering wants to go far to the
    // negative side. The smoothed value gets there by two a frame from 0, giving -2, -4 and -6.
    const int8_t expected[] = {-2, -4, -6};
    for (int8_t e : expected) {
        set(rp::velocity[2], -0x80000); // fast enough not to jump
        set(rp::position[0], ride_x);
        set(rp::position[2], ride_z);
        turn(-0x80000);
        EXPECT_EQ(get(rp::steer_smoothed), e);
    }
}

TEST_F(RidingTest, CarveLevelFollowsTheStick) {
    struct Case {
        int8_t y;
        int16_t carve;
    };
    human();
    // For a stick at the centre or pulled back the level is 32 - y: 32 at 0, 32 + 80 = 112 at -80
    // and 32 + 128 = 160 at -128. Every forward value tried gives 31, from 1 up to 127.
    for (const Case c : {Case{-80, 112}, {-128, 160}, {0, 32}, {1, 31}, {2, 31}, {80, 31}, {127, 31}}) {
        stick(40, c.y);
        turn(-0x20000);
        EXPECT_EQ(get(rp::lean_gain), c.carve) << (int)c.y;
    }
    // Pulled back the turn factor goes beyond turnFactorBack: a tighter
    // turn than the forward carve here (forward 90 > back 40).
    stick(-6, -80);
    const int32_t back = std::abs(turn(-0x100000));
    stick(-6, 80);
    const int32_t forward = std::abs(turn(-0x100000));
    // The stick is only 6 off centre so that neither turn reaches the limit. At 128 both would be
    // cut to the same number and the comparison after this would say nothing about the factors.
    ASSERT_LT(std::max(back, forward), 128);
    EXPECT_NE(back, forward);
}

// Tuning and speeds at the ends of their ranges run without a trap and keep
// the turn within its bounds; one case makes the product INT64_MIN and f -1.
TEST_F(RidingTest, ExtremeTuningAndSpeedDoNotTrap) {
    human();
    constexpr int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    struct Case {
        int32_t gain, back, forward, speed;
        int8_t x, y;
    };
    // Each row is gain, back factor, forward factor, speed, stick x, stick y. The first one
    // matters because INT64_MIN divided by -1 has no int64_t result: the division is undefined in
    // C++ and traps on some processors.
    const Case cases[] = {
        {16, -0x20000, 0, lo, -1, -31}, // b e e = INT64_MIN, f = -1
        {hi, hi, lo, lo, 127, -128},    {lo, lo, hi, hi, -128, 127}, {hi, 0, 0, lo, 1, 0},
        {1, hi, hi, 0x7FFFFFFF, -1, 0}, {-7, lo, lo, lo, 5, -128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gain << " " << c.back << " " << c.forward << " " << c.speed);
        set(rp::steer_gain, c.gain);
        set(rp::turn_factor_back, c.back);
        set(rp::turn_factor_forward, c.forward);
        stick(c.x, c.y);
        // State left by one row runs into the next, which is harmless here: only the size of a
        // single frame's turn is checked, and turn() takes the yaw afresh.
        EXPECT_LE(std::abs(turn(c.speed)), 128);
    }
}

// ---- Mode 0: riding direction ----

TEST_F(RidingTest, FakieSwitchBySpeedNeedsSevenQualifyingFrames) {
    human();
    struct Case {
        bool fakie;
        int32_t speed;
    };
    // Both speeds lie one step beyond the dead band, which ends at 0x8000. Riding forwards the
    // racer must move backwards to qualify, and riding fakie it must move forwards.
    for (const Case c : {Case{false, 0x8001}, {true, -0x8001}}) {
        SCOPED_TRACE(c.fakie);
        set(rp::state_flags, c.fakie ? flag::switch_stance : 0u);
        set(rp::fakie_switch_counter, (int8_t)0);
        set(rp::turnaround_frames, (int8_t)0);
        // Six qualifying frames, each followed by one in the dead band. The counter equals f after
        // every pair, so the neutral frame neither adds to it nor clears it.
        for (int f = 1; f <= 6; f++) {
            turn(c.speed);
            // A frame in the dead band keeps the counter.
            turn(c.fakie ? -0x8000 : 0x8000);
            EXPECT_EQ(get(rp::fakie_switch_counter), f);
            EXPECT_EQ(has(flag::switch_stance), c.fakie);
        }
        // The seventh qualifying frame switches the stance, clears the counter and starts six
        // turn-around frames, the first of which is used up at once.
        turn(c.speed);
        EXPECT_EQ(has(flag::switch_stance), !c.fakie);
        EXPECT_EQ(get(rp::fakie_switch_counter), 0);
        EXPECT_EQ(get(rp::turnaround_frames), 6 - 1); // the first clip frame ran
    }
    // A computer never switches.
    computer();
    set(rp::state_flags, 0u);
    // Ten frames, more than the seven after which a human would have switched.
    for (int f = 0; f < 10; f++) turn(0x40000);
    EXPECT_FALSE(has(flag::switch_stance));
}

TEST_F(RidingTest, FakieSwitchOnTheFinishSurfaceFollowsTheFixedPoint) {
    human();
    set(rp::surface_index, finish_surface);
    const int16_t towards = facing_forward(); // the fixed point lies ahead
    struct Case {
        int32_t off;
        uint32_t flags;
        bool fakie;
    };
    // Here the heading to the fixed point decides and not the speed. Adding 0x400 to the offset
    // gives g, and from 0x800 the racer rides fakie: 0x400 gives 0x800 and switches, 0x3FF gives
    // 0x7FF and does not, -0x400 gives 0 and rides forwards.
    const Case cases[] = {
        {0, 0, false},     {0, flag::switch_stance, false},      {0x400, 0, true}, // g = 0x800
        {0x3FF, 0, false}, {-0x400, flag::switch_stance, false},                   // g = 0: back at once
        {0x800, 0, true},  {0x800, flag::finished, false},                         // finished: by the speed (not due)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.off);
        set(rp::state_flags, c.flags);
        set(rp::fakie_switch_counter, (int8_t)3);
        set(rp::turnaround_frames, (int8_t)0);
        set(rp::position[0], ride_x);
        set(rp::position[2], ride_z);
        stick(0, 0);
        set(rp::yaw, (int16_t)(towards - c.off));
        set(rp::local_forward_speed, -0x20000);
        ride();
        EXPECT_EQ(has(flag::switch_stance), c.fakie);
        const bool switched = ((c.flags & flag::switch_stance) != 0) != c.fakie;
        // The counter starts at 3, so 0 shows a switch and 3 shows that the frame left it alone. A
        // switch happens in this single frame, without the seven that the speed rule needs.
        EXPECT_EQ(get(rp::fakie_switch_counter), switched ? 0 : 3);
        EXPECT_EQ(get(rp::turnaround_frames), switched ? 5 : 0);
    }
}

TEST_F(RidingTest, TurnAroundClipsRunThirteenDownToEight) {
    human();
    set(rp::turnaround_frames, (int8_t)6);
    set(rp::lean_pose, (int16_t)-100);
    // The lean goes back towards 0 by 48 a frame and stops there: -100, -52, -4, then 0 and not
    // 44.
    const int16_t poses[] = {-52, -4, 0, 0, 0, 0};
    for (int f = 0; f < 6; f++) {
        turn(-0x20000);
        // The clip is 7 plus the turn-around frames left at the start of the frame, from 7 + 6 =
        // 13 down to 7 + 1 = 8.
        EXPECT_EQ(calls[0], "clip " + std::to_string(13 - f));
        EXPECT_EQ(calls[1], "until end");
        EXPECT_EQ(get(rp::lean_pose), poses[f]);
    }
    // A seventh frame, with the turn-around used up, so the clip is chosen from the lean again.
    turn(-0x20000);
    EXPECT_EQ(count("loop"), 1); // lean 0 with stick centred: riding idle
}

TEST_F(RidingTest, LeanPoseDrivesTheLeanClips) {
    human();
    stick(-128, 0);
    turn(-0x40000);
    const int16_t pose = get(rp::lean_pose);
    ASSERT_NE(pose, 0);
    EXPECT_LE(std::abs(pose), 48);
    // The sign of the pose picks the clip, 2 for negative and 3 for positive, and its size is the
    // weight out of 280. One frame from an upright pose can lean by at most 48.
    const int32_t clip = pose < 0 ? 2 : 3;
    EXPECT_EQ(calls[0], "clip " + std::to_string(clip));
    EXPECT_EQ(calls[1], "blend " + std::to_string(clip) + " " + std::to_string(std::abs(pose)) + "/280");
}

// The entry after a big trick cheers; the cheer runs to its end before the
// idle clip returns.
TEST_F(RidingTest, EntryClearsTheRideStateAndCheersAfterABigTrick) {
    human();
    set(rp::mode_step, (int16_t)0);
    set(rp::state_flags, flag::no_surface_push | flag::jump_held);
    set(rp::fakie_switch_counter, (int8_t)4);
    set(rp::turnaround_frames, (int8_t)0);
    set(rp::trick_substate, (int16_t)3);
    set(rp::grab_buttons, (int16_t)5);
    set(rp::steer_smoothed, (int8_t)9);
    set(rp::big_trick_landed, (uint8_t)1);
    set(rp::target_clearance, 0);
    // Step 0 makes this the entry frame. The fields planted before it are mostly non-zero, so the
    // zeros that follow show that the entry cleared them.
    turn(-0x20000);
    EXPECT_EQ(get(rp::mode_step), 1);
    // Only no_surface_push goes; jump_held was set as well and must outlast the entry.
    EXPECT_EQ(get(rp::state_flags), flag::jump_held);
    EXPECT_EQ(get(rp::fakie_switch_counter), 0);
    EXPECT_EQ(get(rp::trick_substate), 0);
    EXPECT_EQ(get(rp::grab_buttons), 0);
    EXPECT_EQ(get(rp::steer_smoothed), 0);
    EXPECT_EQ(get(rp::target_clearance), 0x40000);
    // The voice comes before the clip change, and the cheer takes its first animation step in the
    // entry frame itself.
    EXPECT_EQ((Calls{calls.begin(), calls.begin() + 3}), (Calls{"voice 7", "clip 34", "until end"}));
    // Not yet at its end, then at its end.
    set(rp::big_trick_landed, (uint8_t)0);
    // The request is cleared before this frame, so the cheer goes on because its clip has not
    // ended and not because it is started again.
    turn(-0x20000);
    EXPECT_EQ(get(rp::motion_clip_index), 0x22);
    clip_ends = true;
    turn(-0x20000);
    // Clip 1 replaces the cheer in the same frame in which the step reports the end.
    EXPECT_EQ(get(rp::motion_clip_index), 1);
    EXPECT_EQ(calls[0], "until end");
    EXPECT_EQ(calls[1], "clip 1");
}

// ---- Mode 0: leaving the mode ----

TEST_F(RidingTest, ModeChanges) {
    struct Case {
        const char* name;
        bool computer;
        bool a;
        uint8_t hint;
        int32_t distance, speed;
        uint32_t flags;
        int16_t mode;
        int big; // -1: untouched
    };
    // The computer rows sit around 0x30000. A frame distance or a speed of 0x2FFFF makes it jump,
    // while a distance of exactly 0x30000 with a speed of 0x40000 does not. The last two rows hold
    // A as well, to show which change wins: finish, then trigger volume, then jump.
    const Case cases[] = {
        {"human A", false, true, 0, 0x80000, -0x80000, 0, 2, -1},
        {"human no A", false, false, 0, 0x80000, -0x80000, 0, 0, -1},
        {"computer hint", true, false, 1, 0x80000, -0x80000, 0, 2, 1},
        {"computer short frame", true, false, 0, 0x2FFFF, -0x80000, 0, 2, 0},
        {"computer slow", true, false, 0, 0x80000, -0x2FFFF, 0, 2, 0},
        {"computer fast", true, false, 0, 0x30000, -0x40000, 0, 0, -1},
        {"trigger beats the jump", false, true, 0, 0x80000, -0x80000, flag::trigger_volume, 29, -1},
        {"finish beats the trigger", false, true, 0, 0x80000, -0x80000, flag::trigger_volume | flag::finished, 30, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh racer for each row, because the mode and flags of the row before would decide
        // the next one.
        SetUp();
        c.computer ? computer() : human();
        hold_a(c.a);
        set(rp::jump_hint, c.hint);
        set(rp::frame_speed_xz, c.distance);
        set(rp::big_jump_request, (uint8_t)7);
        set(rp::state_flags, c.flags);
        set(rp::mode_sub_step, (int16_t)3);
        set(rp::velocity[2], c.speed); // along the heading: the velocity step keeps about this speed
        turn(c.speed);
        EXPECT_EQ(get(rp::mode), c.mode);
        // The racer starts at step 1 and sub-step 3, so two zeros show that the mode was really
        // entered, and 1 and 3 that it was left alone.
        EXPECT_EQ(get(rp::mode_step), c.mode == 0 ? 1 : 0);
        EXPECT_EQ(get(rp::mode_sub_step), c.mode == 0 ? 3 : 0);
        // The request is planted as 7, a value neither decision writes. A jump by hint makes it 1,
        // one for low speed or a short frame makes it 0, and any other row leaves the 7.
        EXPECT_EQ(get(rp::big_jump_request), c.big < 0 ? 7 : c.big);
        // The uses run after the jump decision, whatever the mode now is.
        EXPECT_EQ(count("item"), 1);
        EXPECT_EQ(count("action"), 1);
        EXPECT_EQ(calls[calls.size() - 3], "item");
        EXPECT_EQ(calls.back(), "feedback");
    }
}

// Two frames after a landing: no jump, no use; a switch that is due happens
// on the first of them.
TEST_F(RidingTest, LandingRecoveryFrames) {
    human();
    hold_a(true);
    set(rp::landing_recovery, (int8_t)2);
    // The switch counter is 0 here, yet this one frame switches the stance: during the recovery
    // the seven frames are not waited for.
    turn(0x20000); // moving backwards, riding forwards: a switch is due
    EXPECT_TRUE(has(flag::switch_stance));
    // The first pass checks the frame that has already run, the second runs and checks another. A
    // is held throughout, so only the recovery count, going 2, 1, 0, holds back the jump.
    for (int f = 0; f < 2; f++) {
        if (f == 1) turn(-0x20000);
        EXPECT_EQ(get(rp::mode), 0);
        EXPECT_EQ(count("item") + count("action"), 0);
        EXPECT_EQ(get(rp::landing_recovery), 1 - f);
        EXPECT_EQ(get(rp::fakie_switch_counter), 6);
    }
    // The recovery has reached 0, so the A that was held all along now starts the jump, and the
    // item use runs again.
    turn(-0x20000);
    EXPECT_EQ(get(rp::mode), 2);
    EXPECT_EQ(count("item"), 1);
}

TEST_F(RidingTest, FrozenRacerOnlyStepsItsClipAndMoves) {
    human();
    // With this word at 1 the frame takes no notice of the stick, of A or of the finished flag,
    // all of which are set here and would otherwise change the heading or the mode.
    recomp::set(rdram, drimzel::race::flow_result_word, 1u);
    hold_a(true);
    stick(127, 0);
    set(rp::state_flags, flag::finished);
    set(rp::velocity[0], 0x1000);
    set(rp::velocity[1], 0x2000);
    set(rp::velocity[2], -0x3000);
    const int16_t yaw = get(rp::yaw);
    set(rp::local_forward_speed, -0x40000);
    ride();
    EXPECT_EQ(get(rp::yaw), yaw);
    EXPECT_EQ(get(rp::mode), 0);
    EXPECT_EQ(get(rp::local_forward_speed), -0x40000); // no velocity update
    // The complete log of the frame, so it also shows that neither use ran.
    EXPECT_EQ(calls, (Calls{"loop", "feedback"}));
    // Gravity is taken off before the move: 0x2000 - 0x1000 leaves 0x1000, and the height rises by
    // that reduced speed. The other two axes move by their velocity unchanged.
    EXPECT_EQ(get(rp::velocity[1]), 0x1000);
    EXPECT_EQ(get(rp::position[0]), ride_x + 0x1000);
    EXPECT_EQ(get(rp::position[1]), 0x1000);
    EXPECT_EQ(get(rp::position[2]), ride_z - 0x3000);
}

TEST_F(RidingTest, HitVoiceAfterTheMovement) {
    human();
    set(rp::voice_cue_request, (uint8_t)1);
    turn(-0x20000);
    EXPECT_EQ(calls[calls.size() - 2], "feedback");
    // The request comes out as voice 5, queued after the motion feedback and so last in the log.
    EXPECT_EQ(calls.back(), "voice 5");
}

// ---- Mode 2 ----

TEST_F(RidingTest, WindUpCrouchesInThreeFrames) {
    human();
    plant_jump_steps();
    set(rp::mode, (int16_t)2);
    set(rp::mode_step, (int16_t)0);
    set(rp::mode_sub_step, (int16_t)0);
    set(rp::trick_class, (int16_t)9);
    set(rp::crouch_frames, (int16_t)40);
    hold_a(true);
    jump();
    // Clip, cue reset and item use come before the first animation step. The trick class 9 and the
    // 40 crouch frames planted above must both be gone after this frame.
    EXPECT_EQ((Calls{calls.begin(), calls.begin() + 4}), (Calls{"clip 5", "cue reset", "item", "until end"}));
    EXPECT_EQ(get(rp::jump_impulse), 0x40000);
    EXPECT_TRUE(has(flag::jump_held));
    EXPECT_EQ(get(rp::trick_class), 0);
    EXPECT_EQ(get(rp::crouch_frames), 0);
    // The target clearance goes from 0x30000 to 0x20000 in this frame and to 0 in the next, which
    // lowers the racer into the crouch.
    EXPECT_EQ(get(rp::target_clearance), 0x20000);
    EXPECT_EQ(count("cue"), 1);
    jump();
    EXPECT_EQ(get(rp::target_clearance), 0);
    EXPECT_EQ(get(rp::mode_step), 0);
    EXPECT_EQ(count("clip 5"), 0); // already the crouch
    jump();
    EXPECT_EQ(get(rp::mode_step), 1);
    EXPECT_TRUE(has(flag::jump_held));
}

TEST_F(RidingTest, ReleaseDuringTheWindUpJumpsPlainly) {
    human();
    // Code 12 would give a trick on a charged jump, mode 34 in the table of EveryTakeOffRow.
    // Offering it on every call shows that letting go early leads to a plain jump whatever the
    // gesture.
    gestures = std::vector<int32_t>(10, 12);
    plant_jump_steps();
    set(rp::mode, (int16_t)2);
    set(rp::mode_step, (int16_t)0);
    set(rp::mode_sub_step, (int16_t)0);
    hold_a(true);
    jump();
    hold_a(false);
    jump();
    // Letting go for one wind-up frame drops the flag, but the wind-up still runs its three frames
    // before the take-off.
    EXPECT_FALSE(has(flag::jump_held));
    jump();
    const int32_t y = get(rp::position[1]);
    jump(); // the first step 1 frame takes off
    EXPECT_EQ(get(rp::mode), 1);
    EXPECT_EQ(get(rp::trick_class), 0);
    EXPECT_FALSE(has(flag::trick_pose));
    EXPECT_TRUE(has(flag::no_surface_push));
    EXPECT_TRUE(has(flag::takeoff_grace));
    EXPECT_EQ(get(rp::mode_step), 0);
    EXPECT_EQ(get(rp::mode_sub_step), 0);
    EXPECT_EQ(get(rp::board_up_speed), get(rp::velocity[1]));
    // The take-off lifts the racer by 6.0 and the same frame then moves it by its new vertical
    // speed, so both are in the height.
    EXPECT_EQ(get(rp::position[1]), y + 0x60000 + get(rp::velocity[1]));
    EXPECT_TRUE(sounds().empty());
    EXPECT_EQ(count("cue"), 1);
    EXPECT_EQ(get(rp::motion_clip_index), 4);
}

TEST_F(RidingTest, HeldFramesChargeToFull) {
    human();
    wind_up(true);
    // The charge starts at 0x40000 and grows by 0x2000 for each held frame. It is full after
    // three, and the fourth frame stays at 0x46000.
    const int32_t charges[] = {0x42000, 0x44000, 0x46000, 0x46000};
    for (int32_t c : charges) {
        hold_a(true);
        jump();
        EXPECT_EQ(get(rp::jump_impulse), c);
        EXPECT_EQ(get(rp::mode), 2);
        EXPECT_EQ(count("cue"), 2); // the stick is sampled twice a charging frame
    }
}

TEST_F(RidingTest, EveryTakeOffRow) {
    struct Row {
        int16_t mode, trick_class, voice;
    };
    // Indexed by gesture code: the mode entered, the trick class and the voice, where -1 means no
    // trick and so no voice. Code 12, for example, is mode 34, class 13 and voice 1.
    const Row rows[35] = {
        {1, 0, -1},  {13, 1, 0},  {15, 2, 0},  {16, 3, 0},  {17, 4, 0},  {18, 5, 1},  {19, 6, 1},
        {20, 7, 1},  {21, 8, 1},  {31, 11, 1}, {32, 11, 1}, {33, 12, 1}, {34, 13, 1}, {35, 10, 1},
        {36, 12, 1}, {37, 11, 1}, {38, 13, 1}, {39, 14, 1}, {41, 9, 1},  {42, 10, 1}, {43, 12, 1},
        {44, 9, 1},  {45, 10, 1}, {46, 14, 1}, {47, 9, 1},  {48, 11, 1}, {49, 13, 1}, {50, 9, 1},
        {51, 10, 1}, {52, 12, 1}, {53, 10, 1}, {54, 12, 1}, {55, 9, 1},  {56, 10, 1}, {57, 13, 1},
    };
    for (int ghost = 0; ghost < 2; ghost++) {
        // Runs to 37, three codes past the 35 rows, to show that a code outside the table ends in
        // the plain jump of row 0.
        for (int32_t g = 0; g <= 37; g++) {
            SCOPED_TRACE(testing::Message() << "code " << g << " ghost " << ghost);
            SetUp();
            human();
            set(rp::is_ghost, (int8_t)ghost);
            set(rp::grab_score, (int16_t)77);
            wind_up(true);
            // A is still held from wind_up(true), so these frames bring the charge to 0x46000. The
            // gesture list is planted only after them, so that the take-off frame reads code g
            // from its start.
            for (int f = 0; f < 3; f++) jump(); // full charge
            gestures = std::vector<int32_t>(100, g);
            gesture = 0;
            hold_a(false);
            jump();
            const Row r = g <= 34 ? rows[g] : rows[0];
            const bool trick = r.mode != 1;
            EXPECT_EQ(get(rp::mode), r.mode);
            EXPECT_EQ(get(rp::trick_class), r.trick_class);
            EXPECT_EQ(has(flag::trick_pose), trick);
            EXPECT_EQ(get(rp::grab_score), 0);
            // This goes by the code and not by the row: codes 9 and up raise the impulse to
            // 0x50000, including 35 to 37, which jump plainly. Codes 0 to 8 keep the full charge
            // of 0x46000.
            EXPECT_EQ(get(rp::jump_impulse), g > 8 ? 0x50000 : 0x46000);
            const auto s = sounds();
            // A ghost enters the same mode with the same class and impulse as any other racer;
            // only its sound and voice are left out.
            if (trick && !ghost) {
                ASSERT_EQ(s.size(), 1u);
                EXPECT_EQ(s[0].id, 0x17);
                EXPECT_EQ(s[0].volume, 0x7F);
                EXPECT_EQ(s[0].priority, 0x32);
                EXPECT_EQ(s[0].kind, snd::positional_request::kind_place);
                // The place as queued: before the take-off lift and movement.
                EXPECT_EQ(s[0].x, ride_x);
                EXPECT_EQ(count("voice " + std::to_string(r.voice)), 1);
            } else {
                EXPECT_TRUE(s.empty());
                EXPECT_EQ(count("voice 0") + count("voice 1"), 0);
            }
        }
    }
}

TEST_F(RidingTest, LongCrouchRaisesBothCaps) {
    // Step 1 frames held, then the take-off frame: 59 and 60 crouched frames.
    for (int held : {58, 59}) {
        SCOPED_TRACE(held);
        SetUp();
        human();
        wind_up(true);
        set(rp::target_max_speed, 0x80000);
        set(rp::max_speed, 0x70000);
        for (int f = 0; f < held; f++) {
            hold_a(true);
            jump();
        }
        hold_a(false);
        jump();
        // The take-off frame counts as crouched too, so 58 held frames make 59 and just miss the
        // bonus, while 59 make 60. The three wind-up frames are not counted.
        const bool long_crouch = held + 1 >= 60;
        EXPECT_EQ(get(rp::crouch_frames), held + 1);
        // The long crouch adds 0x50000 to each cap: 0x80000 becomes 0xD0000 here, and 0x70000
        // becomes 0xC0000 for the current one. Voice 0 goes with it although the jump itself is
        // plain.
        EXPECT_EQ(get(rp::target_max_speed), long_crouch ? 0xD0000 : 0x80000);
        EXPECT_EQ(get(rp::max_speed), long_crouch ? 0xC0000 : 0x70000);
        EXPECT_EQ(count("voice 0"), long_crouch ? 1 : 0);
        EXPECT_EQ(get(rp::mode), 1);
    }
}

TEST_F(RidingTest, CrouchFramesStopAt90AndPauseInTheTitleDemo) {
    human();
    wind_up(true);
    // Ten frames more than the limit, so the count has to stop and not merely arrive at 90.
    for (int f = 0; f < 100; f++) {
        hold_a(true);
        jump();
    }
    EXPECT_EQ(get(rp::crouch_frames), 90);
    recomp::set(rdram, drimzel::race::title_demo_race_flag, (uint8_t)1);
    set(rp::crouch_frames, (int16_t)10);
    // A is still held, and without the demo flag this frame would count to 11.
    jump();
    EXPECT_EQ(get(rp::crouch_frames), 10);
}

// The long crouch's push goes with the take-off push, both along the riding
// direction: fakie pushes the other way.
TEST_F(RidingTest, TakeOffPushFollowsTheRidingDirection) {
    int32_t speeds[2];
    for (int fakie = 0; fakie < 2; fakie++) {
        SetUp();
        human();
        wind_up(true);
        set(rp::state_flags, flag::switch_stance * fakie | flag::jump_held);
        set(rp::local_forward_speed, 0);
        set(rp::velocity[0], 0);
        set(rp::velocity[2], 0);
        // Speed and velocity were zeroed after the wind-up, so what the next frame leaves in the
        // forward speed comes from the take-off. jump_held had to be written again along with the
        // stance because that line replaces the whole flag word.
        hold_a(false);
        jump();
        speeds[fakie] = get(rp::local_forward_speed);
    }
    // Forward is negative, so a racer riding forwards gets a negative push and a fakie one the
    // same amount with the other sign.
    EXPECT_LT(speeds[0], 0);
    EXPECT_EQ(speeds[0], -speeds[1]);
}

TEST_F(RidingTest, ComputerTakesOffOnItsFirstCrouchedFrame) {
    for (int big = 0; big < 2; big++) {
        SCOPED_TRACE(big);
        SetUp();
        computer();
        set(rp::big_jump_request, (uint8_t)big);
        // A is never held, yet the computer still goes through the three wind-up frames. The
        // gestures are planted after them, for the take-off frame.
        wind_up(false);
        gestures = std::vector<int32_t>(10, 12);
        gesture = 0;
        jump();
        // Code 12 is on offer both times, but it counts only with a big jump requested: then mode
        // 34 with an impulse of 0x50000 and a sound, otherwise a plain jump with the uncharged
        // 0x40000.
        EXPECT_EQ(get(rp::mode), big ? 34 : 1);
        EXPECT_EQ(get(rp::jump_impulse), big ? 0x50000 : 0x40000);
        EXPECT_EQ(get(rp::crouch_frames), 0); // only humans count
        EXPECT_EQ(sounds().size(), big ? 1u : 0u);
    }
}

// A step past the table's two calls nothing.
TEST_F(RidingTest, StepOutsideTheTableCallsNothing) {
    plant_jump_steps();
    set(rp::mode, (int16_t)2);
    // One past the end, a negative value and one far outside. The unchanged height and step show
    // that no handler ran in their place.
    for (int16_t step : {2, -1, 100}) {
        set(rp::mode_step, step);
        const int32_t y = get(rp::position[1]);
        jump();
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(get(rp::position[1]), y);
        EXPECT_EQ(get(rp::mode_step), step);
    }
}

} // namespace
