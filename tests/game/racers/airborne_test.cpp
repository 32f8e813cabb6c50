// The plain airborne modes and the grab: mode 1 and 22 frames on a
// hand-built racer with the real sub-states dispatched through a planted
// table; the clips are a fake with a length per clip, so a grab's timeline
// (pose, hold, release, done) follows from the script of pressed and held
// buttons; the look-ahead target and its angle are fakes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "game/courses/course_surface.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/hit_reactions.hpp"
#include "game/racers/motion.hpp"
#include "game/racers/racer_actions.hpp"
#include "game/racers/racer_update.hpp"
#include "game/racers/surface_contact.hpp"
#include "racer_fixture.hpp"

namespace {

using namespace drimzel::racers;
using racerfix::rp;
using testkit::GameAddr;
namespace flag = state_flag;

// These are bits of the button words. A grab's score uses other numbers: by the timelines below
// C-right scores 2 (1 when late), C-left 4, C-down 6 and C-up 8.
constexpr uint32_t c_right = 0x1, c_left = 0x2, c_down = 0x4, c_up = 0x8;

// Fixture for one hand-built racer. The sub-states under test are the real ones, while their
// helpers are fakes that append a word to calls, so a test can compare both the order of a frame's
// work and the fields it leaves.
class AirTest : public racerfix::RacerTest {
protected:
    GameAddr racer = racer_address(0);
    std::vector<std::string> calls;
    racerfix::FakeClips clip_fake{0};
    // Both references bind to fields of clip_fake, so they have to stay declared after it: members
    // are initialised in declaration order.
    std::vector<int32_t>& clips = clip_fake.started;            // every clip started, in order
    std::map<int32_t, int32_t>& clip_length = clip_fake.length; // others end at once
    // What the faked angle function answers. The fake reads it through this at call time, so a
    // test may change it between frames.
    int32_t target_angle = 0;

    void SetUp() override {
        RacerTest::SetUp();
        const auto m = testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST);
        // The order of names has to match fns below and is also the sub-state number: 0 waits for
        // a grab, 1 poses and holds, 2 releases, 3 does nothing more.
        const char* names[] = {"updateRacePlayerTrickSubstateStart", "updateRacePlayerTrickSubstateHold",
                               "updateRacePlayerTrickSubstateFinish", "updateRacePlayerTrickSubstateNoop"};
        const recomp_func_t fns[] = {updateRacePlayerTrickSubstateStart, updateRacePlayerTrickSubstateHold,
                                     updateRacePlayerTrickSubstateFinish, updateRacePlayerTrickSubstateNoop};
        // Each real function is registered under its manifest address and that address is written
        // to slot k of the table in emulated memory, so the dispatcher finds it by the same lookup
        // as in the game.
        for (uint32_t k = 0; k < 4; k++) {
            testkit::register_function(m.at(names[k]), fns[k]);
            rdram.w32(trick_substates[k].address(), m.at(names[k]));
        }
        clip_length[air::takeoff_clip] = 3;
        // A pose clip and its release clip are neighbours, 0x15 with 0x16 and so on. The lengths 3
        // and 2 are what the expected timelines count with; changing one moves every sub-state
        // string.
        for (int32_t pose : {0x15, 0x17, 0x19, 0x1B}) clip_length[pose] = 3;
        for (int32_t release : {0x16, 0x18, 0x1A, 0x1C}) clip_length[release] = 2;
        rdram.w16(racer, rp::racer_index, 0);
        // A round value that is easy to recognise in the velocity check of
        // FrameOrderGravityAndMove.
        rdram.w32(racer, rp::trick_gravity, 0x3000);
        rdram.w32(racer, rp::max_speed, 0x100000);

        clip_fake.on_step = [this](int32_t clip) { calls.push_back("step " + std::to_string(clip)); };
        clip_fake.install();
        testkit::fake(updateRacePlayerItemEffectUse, [this](uint8_t*, recomp_context*) { calls.push_back("item"); });
        testkit::fake(updateRacePlayerLeanAngle, [this](uint8_t*, recomp_context* c) {
            calls.push_back("lean");
            recomp::ret(c, 0);
        });
        // Checks that the velocity's own address is passed but leaves the vector alone, so the
        // motion test can expect exact sums of position and velocity.
        testkit::fake(clampRacePlayerVectorXZSpeed, [this](uint8_t*, recomp_context* c) {
            auto [v, r] = recomp::args<GameAddr, GameAddr>(rdram, c);
            EXPECT_EQ(v, rp::velocity.address(r));
            calls.push_back("clamp");
        });
        testkit::fake(enqueueRacePlayerVoiceSound, [this](uint8_t* rd, recomp_context* c) {
            auto [r, cue] = recomp::args<GameAddr, int16_t>(rd, c);
            calls.push_back("voice " + std::to_string(cue));
        });
        // Writes a fixed target point through the two out pointers. Surface, lane and index go
        // into the log; the angle fake below then checks that the same point reaches it.
        testkit::fake(getRaceCourseTargetPositionAhead, [this](uint8_t* rd, recomp_context* c) {
            auto [surface, x, z, out_x, out_z, lane, index] =
                recomp::args<int16_t, int32_t, int32_t, GameAddr, GameAddr, int32_t, int32_t>(rd, c);
            calls.push_back("target " + std::to_string(surface) + " " + std::to_string(lane) + " " +
                            std::to_string(index));
            recomp::store_w(rd, out_x, 0x1234u);
            recomp::store_w(rd, out_z, 0x5678u);
        });
        testkit::fake(calculateFixedAngleBetweenXZPoints, [this](uint8_t* rd, recomp_context* c) {
            auto [x1, z1, x2, z2] = recomp::args<int32_t, int32_t, int32_t, int32_t>(rd, c);
            // The target has to arrive as the second point; with the points exchanged the angle
            // would face the opposite way.
            EXPECT_EQ(x2, 0x1234);
            EXPECT_EQ(z2, 0x5678);
            recomp::ret(c, target_angle);
        });
    }

    bool has(uint32_t bit) const { return (rdram.r32(racer, rp::state_flags) & bit) != 0; }

    // One frame of the mode as the racers' frame runs it: bit 0x800
    // cleared before the handler.
    void frame(recomp_func_t handler, uint32_t pressed = 0, uint32_t held = 0) {
        // The handlers set this bit again on frames that show a pose. Without the clearing, the
        // bit of one frame would survive into the next and the poses strings would not fall back
        // to 0 when a grab is done.
        rdram.w32(racer, rp::state_flags, rdram.r32(racer, rp::state_flags) & ~flag::trick_pose);
        rdram.w32(racer, rp::pressed_input, pressed);
        rdram.w32(racer, rp::held_input, held);
        // Cleared just before the handler, so calls holds the work of a single frame.
        calls.clear();
        call(handler, racer);
        expect_stack_balanced();
    }
    // A mode step of 0 makes the next frame run the mode's entry, which moves it to 1. Tests that
    // plant their own sub-state write step 1 instead, because the entry would reset it.
    void enter(int16_t mode) {
        rdram.w16(racer, rp::mode, (uint16_t)mode);
        rdram.w16(racer, rp::mode_step, 0);
        rdram.w16(racer, rp::mode_sub_step, 0);
    }
};

// ---- Grab timelines ----

// Who flies: a human, a human riding fakie, a computer.
enum Who { human, fakie, computer };

// A script of buttons by frame (pressed on the frame, held from it until
// the release frame) and what the air phase leaves.
struct Timeline {
    const char* name;
    Who who;
    int press_frame;   // -1 none
    // May name several buttons. C-down wins over the others: pressing 0xF gives grab_buttons
    // C-down and score 6.
    uint32_t pressed;  // the buttons pressed on that frame
    int release_frame; // the first frame the grab's button is not held
    // Expected: grab fields, the clips after the take-off, the sub-state and
    // bit 0x800 after each of the 12 frames.
    int16_t buttons, score, hold;
    // Pose clip, then release clip. Riding fakie exchanges the C-left and C-right pairs, while
    // buttons and score still follow the button pressed.
    std::vector<int32_t> grab_clips;
    // One character for each frame, read after the handler has run.
    std::string substates, poses;
};

// The first case traced: pressed on frame 0, the pose ends on frame 3, and frames 3, 4 and 5 with
// the button down make hold 3. Frame 6 starts the release, which ends on frame 8, so sub-state 3
// first shows there. The pose bit is still set on that last frame. An early grab is one pressed
// within the first six frames, which for C-right means score 2 rather than 1.
TEST_F(AirTest, GrabTimelines) {
    // Pose clips run 3 steps, release clips 2. A grab pressed on frame p
    // poses on p+1..p+3 (ends on the third step), holds while the button
    // stays down, releases on the first frame without it after the pose
    // ended, and is done two frames later.
    const Timeline cases[] = {
        {"first frame: early", human, 0, c_right, 6, c_right, 2, 3, {0x15, 0x16}, "111111223333", "111111111000"},
        {"6th frame: early", human, 5, c_right, 9, c_right, 2, 1, {0x15, 0x16}, "000001111223", "000001111111"},
        {"7th frame: late", human, 6, c_right, 7, c_right, 1, 0, {0x15, 0x16}, "000000111223", "000000111111"},
        {"released early", human, 0, c_up, 1, c_up, 8, 0, {0x19, 0x1A}, "111223333333", "111111000000"},
        {"C-right, C-down", human, 0, c_right | c_down, 1, c_down, 6, 0, {0x1B, 0x1C}, "111223333333", "111111000000"},
        {"all four", human, 2, 0xF, 3, c_down, 6, 0, {0x1B, 0x1C}, "001112233333", "001111110000"},
        {"C-left", human, 0, c_left, 4, c_left, 4, 1, {0x17, 0x18}, "111122333333", "111111100000"},
        {"fakie C-right", fakie, 0, c_right, 1, c_right, 2, 0, {0x17, 0x18}, "111223333333", "111111000000"},
        {"fakie C-left", fakie, 0, c_left, 1, c_left, 4, 0, {0x15, 0x16}, "111223333333", "111111000000"},
        {"fakie C-up", fakie, 0, c_up, 1, c_up, 8, 0, {0x19, 0x1A}, "111223333333", "111111000000"},
        {"no button", human, -1, 0, 0, 0, 0, 0, {}, "000000000000", "000000000000"},
        {"computer", computer, 0, c_right, 12, 0, 0, 0, {}, "000000000000", "000000000000"},
    };
    for (const Timeline& t : cases) {
        SCOPED_TRACE(t.name);
        rdram.w8(racer, rp::is_computer_controlled, t.who == computer ? 1 : 0);
        // Writes the whole flag word, so bits left by the case before are gone as well.
        rdram.w32(racer, rp::state_flags, t.who == fakie ? flag::switch_stance : 0u);
        // Leftovers of an earlier air phase, cleared by the entry or sub-state 0.
        rdram.w16(racer, rp::grab_score, 9);
        rdram.w16(racer, rp::grab_hold_frames, 9);
        // Both leftovers would spoil a case if the entry kept them: sub-state 3 allows no grab,
        // and a count of 40 would make each C-right grab late.
        rdram.w16(racer, rp::trick_substate, 3);
        rdram.w16(racer, rp::trick_start_frames, 40);
        // With the take-off clip already current the entry starts no clip, so the list holds just
        // the grab's own.
        rdram.w16(racer, rp::motion_clip_index, air::takeoff_clip);
        enter(mode::jump);
        clips.clear();
        std::string substates, poses;
        for (int f = 0; f < 12; f++) {
            const uint32_t pressed = f == t.press_frame ? t.pressed : 0;
            // Down from the press frame up to, but not including, release_frame. The computer's 12
            // keeps the button down for the whole run, to show that its buttons begin no grab.
            const bool down = t.press_frame >= 0 && f >= t.press_frame && f < t.release_frame;
            frame(updateRacePlayerMode01JumpStart, pressed, down ? t.pressed : 0);
            substates += std::to_string(rdram.s16(racer, rp::trick_substate));
            poses += has(flag::trick_pose) ? '1' : '0';
        }
        EXPECT_EQ(rdram.s16(racer, rp::grab_buttons), t.buttons);
        EXPECT_EQ(rdram.s16(racer, rp::grab_score), t.score);
        EXPECT_EQ(rdram.s16(racer, rp::grab_hold_frames), t.hold);
        EXPECT_EQ(clips, t.grab_clips); // the take-off clip was already running
        EXPECT_EQ(substates, t.substates);
        EXPECT_EQ(poses, t.poses);
        // The 40 planted above has to be gone and nothing counted since: the entry clears the
        // field for a computer too, but its sub-state 0 does not advance it.
        if (t.who == computer) {
            EXPECT_EQ(rdram.s16(racer, rp::trick_start_frames), 0);
        }
    }
}

// The count is the clock that tells an early grab from a late one, so it has to stand still once
// sub-state 0 is left. The computer's side of the name is checked at the end of GrabTimelines.
TEST_F(AirTest, SubStateZeroCountsFramesOnlyForHumansAndStopsAtTheGrab) {
    enter(mode::airborne);
    for (int f = 0; f < 4; f++) frame(updateRacePlayerMode22Airborne);
    EXPECT_EQ(rdram.s16(racer, rp::trick_start_frames), 4);
    frame(updateRacePlayerMode22Airborne, c_up, c_up);
    EXPECT_EQ(rdram.s16(racer, rp::trick_start_frames), 5); // the grab frame counts
    EXPECT_EQ(rdram.s16(racer, rp::grab_score), 8);
    for (int f = 0; f < 4; f++) frame(updateRacePlayerMode22Airborne, 0, c_up);
    EXPECT_EQ(rdram.s16(racer, rp::trick_start_frames), 5);
}

// Only one grab an air phase: sub-state 3 never goes back to 0.
TEST_F(AirTest, OneGrabPerAirPhase) {
    enter(mode::jump);
    // Pressed but not held, so the release begins as soon as the pose ends: pose on frames 1 to 3,
    // done on frame 5. The six frames that follow reach sub-state 3 with one to spare.
    frame(updateRacePlayerMode01JumpStart, c_left, 0);
    for (int f = 0; f < 6; f++) frame(updateRacePlayerMode01JumpStart);
    ASSERT_EQ(rdram.s16(racer, rp::trick_substate), 3);
    clips.clear();
    // A fresh press with another button; buttons, clips and pose bit must all show that it was
    // ignored.
    frame(updateRacePlayerMode01JumpStart, c_right, c_right);
    EXPECT_EQ(rdram.s16(racer, rp::trick_substate), 3);
    EXPECT_EQ(rdram.s16(racer, rp::grab_buttons), c_left);
    EXPECT_TRUE(clips.empty());
    EXPECT_FALSE(has(flag::trick_pose));
}

// ---- The modes' frames ----

TEST_F(AirTest, ModeEntries) {
    struct Case {
        const char* name;
        recomp_func_t handler;
        int16_t mode;
        int16_t clip_before;
        std::vector<int32_t> clips;
        // The flags the entry adds. The stance bit is planted first and compared along with them,
        // so the test also shows that the entry keeps it and sets no further bit.
        uint32_t flags;
        // Mode 1 leaves the planted 77 in place, mode 22 overwrites it with 0.
        int32_t param1;
    };
    const Case cases[] = {
        {"mode 1, take-off clip on",
         updateRacePlayerMode01JumpStart,
         mode::jump,
         air::takeoff_clip,
         {},
         flag::no_surface_push,
         77},
        {"mode 1, other clip",
         updateRacePlayerMode01JumpStart,
         mode::jump,
         1,
         {air::takeoff_clip},
         flag::no_surface_push,
         77},
        {"mode 22",
         updateRacePlayerMode22Airborne,
         mode::airborne,
         1,
         {},
         flag::no_surface_push | flag::takeoff_grace,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdram.w32(racer, rp::state_flags, flag::switch_stance);
        rdram.w16(racer, rp::motion_clip_index, (uint16_t)c.clip_before);
        // Non-zero values from here on, so that each zero expected below is the entry's doing and
        // not what memory held before.
        rdram.w32(racer, rp::target_clearance, 0x40000);
        rdram.w32(racer, rp::mode_param1, 77);
        rdram.w16(racer, rp::trick_class, 5);
        rdram.w16(racer, rp::trick_substate, 2);
        rdram.w16(racer, rp::grab_buttons, 4);
        rdram.w16(racer, rp::grab_released, 1);
        rdram.w16(racer, rp::trick_start_frames, 9);
        enter(c.mode);
        clips.clear();
        frame(c.handler);
        EXPECT_EQ(clips, c.clips);
        EXPECT_EQ(rdram.s16(racer, rp::mode_step), 1);
        EXPECT_EQ(rdram.r32(racer, rp::state_flags), c.flags | flag::switch_stance);
        EXPECT_EQ(rdram.s32(racer, rp::target_clearance), 0);
        EXPECT_EQ(rdram.s32(racer, rp::mode_param1), c.param1);
        EXPECT_EQ(rdram.s16(racer, rp::trick_class), 0);
        EXPECT_EQ(rdram.s16(racer, rp::grab_buttons), 0);
        EXPECT_EQ(rdram.s16(racer, rp::grab_released), 0);
        EXPECT_EQ(rdram.s16(racer, rp::trick_substate), 0);
        EXPECT_EQ(rdram.s16(racer, rp::trick_start_frames), 1); // reset, then the entry frame's sub-state 0
        // A later frame runs no entry again.
        rdram.w32(racer, rp::target_clearance, 0x40000);
        frame(c.handler);
        EXPECT_EQ(rdram.s32(racer, rp::target_clearance), 0x40000);
    }
}

// The frame's calls and its motion: gravity from airGravity, the clamp of
// the velocity, the move, the rise limit and the hit voice.
TEST_F(AirTest, FrameOrderGravityAndMove) {
    struct Case {
        const char* name;
        recomp_func_t handler;
        int16_t mode;
        int16_t substate;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"mode 1, no grab",
         updateRacePlayerMode01JumpStart,
         mode::jump,
         0,
         {"item", "step 4", "lean", "clamp", "voice 5"}},
        {"mode 1, grab done", updateRacePlayerMode01JumpStart, mode::jump, 3, {"lean", "clamp", "voice 5"}},
        {"mode 22, no grab begun", updateRacePlayerMode22Airborne, mode::airborne, 0, {"item", "clamp", "voice 5"}},
        {"mode 22, grab done", updateRacePlayerMode22Airborne, mode::airborne, 3, {"clamp", "voice 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdram.w16(racer, rp::mode, (uint16_t)c.mode);
        // Step 1 skips the entry, which would otherwise put the planted sub-state back to 0.
        rdram.w16(racer, rp::mode_step, 1);
        rdram.w16(racer, rp::motion_clip_index, air::takeoff_clip);
        rdram.w16(racer, rp::trick_substate, (uint16_t)c.substate);
        rdram.w8(racer, rp::is_computer_controlled, 0);
        rdram.w32(racer, rp::gravity, 0x7777); // the ground's gravity is not used
        const int32_t start[3] = {0x100000, 0x200000, -0x300000};
        // Gravity comes before the move: the vertical speed falls from 0x10000 to 0xD000 and the
        // racer rises by 0xD000, not by 0x10000. The X and Z speeds are added whole.
        const int32_t v[3] = {0x20000, 0x10000, -0x30000};
        for (uint32_t k = 0; k < 3; k++) {
            rdram.w32(racer, rp::position[k], (uint32_t)start[k]);
            rdram.w32(racer, rp::velocity[k], (uint32_t)v[k]);
        }
        // Request 1 comes out of the frame as cue 5 in the log, after the clamp.
        rdram.w8(racer, rp::voice_cue_request, 1);
        frame(c.handler);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(rdram.s32(racer, rp::velocity[1]), 0x10000 - 0x3000);
        EXPECT_EQ(rdram.s32(racer, rp::board_up_speed), 0x10000 - 0x3000);
        EXPECT_EQ(rdram.s32(racer, rp::position[0]), start[0] + v[0]);
        EXPECT_EQ(rdram.s32(racer, rp::position[1]), start[1] + 0x10000 - 0x3000);
        EXPECT_EQ(rdram.s32(racer, rp::position[2]), start[2] + v[2]);
    }
}

// A player turns by a fixed 24, with just the sign of the stick counting. A computer turns by the
// difference to the target angle, taken the short way round and held to 24 either way.
TEST_F(AirTest, AirSteering) {
    struct Case {
        const char* name;
        bool computer;
        int8_t stick_x;
        int16_t heading;
        int32_t target;
        int16_t substate;
        // The heading is not wrapped to 0..4095. From 4090 to a target of 5 the difference is
        // -4085, or +11 after adding a full turn of 4096, and the result is 4101.
        int16_t after;
    };
    const Case cases[] = {
        {"stick right: -24", false, 1, 100, 0, 0, 76},
        {"stick fully right", false, 127, 100, 0, 0, 76},
        {"stick left: +24", false, -1, 100, 0, 0, 124},
        {"stick centred", false, 0, 100, 0, 0, 100},
        {"no steering once a grab has begun", false, 100, 100, 0, 1, 100},
        {"computer: a small difference in full", true, 50, 100, 110, 0, 110},
        {"computer: at most +24", true, 0, 100, 200, 0, 124},
        {"computer: at most -24", true, 0, 100, 50, 0, 76},
        {"computer: the short way across 0", true, 0, 4090, 5, 0, 4090 + 11},
        {"computer: 0x800 turns positively", true, 0, 0, 0x800, 0, 24},
        {"computer: 0x801 turns negatively", true, 0, 0, 0x801, 0, -24},
        {"computer: -1", true, 0, 0, 0xFFF, 0, -1},
        {"computer: once grabbing (never) it would not steer", true, 0, 100, 200, 3, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both modes have to steer alike, so each row runs through both. The heading is planted
        // inside this loop because the first handler has already changed it.
        for (recomp_func_t handler : {updateRacePlayerMode01JumpStart, updateRacePlayerMode22Airborne}) {
            rdram.w8(racer, rp::is_computer_controlled, c.computer ? 1 : 0);
            rdram.w8(racer, rp::stick_x, (uint8_t)c.stick_x);
            rdram.w16(racer, rp::yaw, (uint16_t)c.heading);
            rdram.w16(racer, rp::mode_step, 1);
            rdram.w16(racer, rp::trick_substate, (uint16_t)c.substate);
            // Surface 12 and lane 2, with index 0 from the handler, make up the text "target 12 2
            // 0" looked for below.
            rdram.w16(racer, rp::surface_index, 12);
            rdram.w8(racer, rp::path_lane, 2);
            target_angle = c.target;
            frame(handler);
            EXPECT_EQ(rdram.s16(racer, rp::yaw), c.after);
            const bool looked = std::count(calls.begin(), calls.end(), "target 12 2 0") == 1;
            // The look-ahead is expected just where its result is used: for a computer that has
            // not left sub-state 0.
            EXPECT_EQ(looked, c.computer && c.substate == 0);
        }
    }
}

// Mended: a sub-state outside 0..3 calls nothing and is reported once.
TEST_F(AirTest, SubStateOutsideTheTableCallsNothing) {
    drimzel::log::Capture capture;
    // One past the table, a negative index and the largest value. 4 has to come first, because the
    // single log line is expected to name it.
    for (int16_t s : {4, -1, 0x7FFF}) {
        rdram.w16(racer, rp::trick_substate, (uint16_t)s);
        clips.clear();
        // Calls the dispatcher directly, without a mode around it, so nothing else can start a
        // clip or change the sub-state.
        call(updateRacePlayerTrickSubstate, racer);
        expect_stack_balanced();
        EXPECT_TRUE(clips.empty());
        // The bad value stays as it is; it is neither clamped nor reset.
        EXPECT_EQ(rdram.s16(racer, rp::trick_substate), s);
    }
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("sub-state 4 outside 0..3"), std::string::npos) << lines[0].text;
}

} // namespace
