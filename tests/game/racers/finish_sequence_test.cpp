// The finish sequence: the arrival (a turn planned only above 2.0 a frame),
// the turn of at most 0x40 a frame with its lean, the rest that leads to the
// result step (never for a ghost), the growing collision radius, the result
// over game mode, result byte and rank, and every character's poses with
// clips of chosen lengths, all through the game's three tables.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "drimzel/log.hpp"
#include "game/race/session.hpp"
#include "reaction_fixture.hpp"

namespace {

using namespace reactfix;

// Runs the finish mode, mode 30, through its real handlers. SetUp registers each handler under its
// manifest address and writes that address into one of three tables in RDRAM: the steps, the
// first-place poses and the other-place poses. A frame then goes from mode to step, and for steps
// 2 and 3 on to the pose of the racer's character. The tests plant racer fields, run single frames
// with step(contact), and read back the fields and the recorded calls and clips.
class FinishTest : public ReactionTest {
protected:
    void SetUp() override {
        ReactionTest::SetUp();
        const char* steps[] = {"updateRacePlayerMode30AttackApproach", "updateRacePlayerMode30AttackResolve",
                               "dispatchRacePlayerMode32Character", "dispatchRacePlayerMode35Character"};
        const recomp_func_t step_fns[] = {updateRacePlayerMode30AttackApproach, updateRacePlayerMode30AttackResolve,
                                          dispatchRacePlayerMode32Character, dispatchRacePlayerMode35Character};
        // Both halves are needed: the registration makes an address callable, and the table word
        // is what the game code reads to find it. The array order is the step number, so step 2
        // leads to the first-place dispatcher and step 3 to the other-place one.
        for (uint32_t k = 0; k < 4; k++) {
            testkit::register_function(manifest.at(steps[k]), step_fns[k]);
            rdram.w32(finish_steps[k].address(), manifest.at(steps[k]));
        }
        const recomp_func_t first[] = {updateRacePlayerMode32Character0, updateRacePlayerMode32Character1,
                                       updateRacePlayerMode32Character2, updateRacePlayerMode32Character3,
                                       updateRacePlayerMode32Character4, updateRacePlayerMode32Character5};
        const recomp_func_t other[] = {updateRacePlayerMode35Character0, updateRacePlayerMode35Character1,
                                       updateRacePlayerMode35Character2, updateRacePlayerMode35Character3,
                                       updateRacePlayerMode35Character4, updateRacePlayerMode35Character5};
        // The index is the character number, 0 to 5, in both pose tables; the manifest names are
        // built from the same number, so the function arrays must keep that order.
        for (uint32_t c = 0; c < 6; c++) {
            const std::string n = std::to_string(c);
            testkit::register_function(manifest.at("updateRacePlayerMode32Character" + n), first[c]);
            rdram.w32(first_place_poses[c].address(), manifest.at("updateRacePlayerMode32Character" + n));
            testkit::register_function(manifest.at("updateRacePlayerMode35Character" + n), other[c]);
            rdram.w32(other_place_poses[c].address(), manifest.at("updateRacePlayerMode35Character" + n));
        }
        rdram.w32(racer, rp::gravity, 0x3000);
        // The radius starts at 8.0 in 16.16 fixed point, below the 15.0 cap, so growth can be seen
        // in each test.
        rdram.w32(racer, rp::collision_radius, 0x80000);
        enter(30);
    }
    int16_t heading() const { return rdram.s16(racer, rp::yaw); }
    int16_t step_of() const { return rdram.s16(racer, rp::mode_step); }
    // Plants an arrival at the origin. The distance is written apart from the velocity, so a case
    // can put the two at odds, and the flags replace the whole state word, clearing whatever an
    // earlier case left.
    void arrive(int32_t distance, std::array<int32_t, 3> velocity, int16_t yaw, uint32_t f = 0) {
        rdram.w32(racer, rp::frame_speed_xz, (uint32_t)distance);
        testkit::race::write_array(rdram, racer, rp::velocity, velocity);
        testkit::race::write_array(rdram, racer, rp::position, {0, 0, 0});
        rdram.w16(racer, rp::yaw, (uint16_t)yaw);
        rdram.w32(racer, rp::state_flags, f);
    }
};

// ---- Step 0 ----

TEST_F(FinishTest, ArrivalPlansATurnOnlyAbove2) {
    struct Case {
        const char* name;
        int32_t distance;
        int32_t vx, vz;
        int16_t yaw;
        uint32_t flags;
        int16_t auxiliary, side, turn_heading; // turn_heading only when turning
    };
    // A full circle is 0x1000. The planned heading lies a quarter turn, 0x400, from the travel, on
    // the side the racer already faces: travel 0 with heading 0x100 gives 0x400. Travel towards +x
    // is -0x400, so heading -0x300 gives 0. In fakie the base is half a turn round and the side
    // value flips: 0x800 with heading 0x900 gives 0xC00 and side 0. The first two rows share a
    // velocity and differ by one unit of distance, so the limit is on the distance and 2.0 itself
    // still coasts.
    const Case cases[] = {
        {"at 2.0: coast", 0x20000, 0, -0x30000, 0x100, 0, 0, 0, 0},
        {"above, heading left of travel", 0x20001, 0, -0x30000, 0x100, 0, 1, 1, 0x400},
        {"above, heading right of travel", 0x20001, 0, -0x30000, -0x100, 0, 1, 0, -0x400},
        {"above, travel towards +x", 0x30000, 0x30000, 0, -0x300, 0, 1, 1, 0},
        {"fakie, heading left of travel", 0x20001, 0, -0x30000, 0x900, flag::switch_stance, 1, 0, 0xC00},
        {"fakie, heading right of travel", 0x20001, 0, -0x30000, 0x700, flag::switch_stance, 1, 1, 0x400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enter(30);
        arrive(c.distance, {c.vx, 0, c.vz}, c.yaw, c.flags);
        // A nonzero leftover, so the check for 0 below proves that the arrival resets it.
        rdram.w16(racer, rp::trick_substate, 3);
        // Clips pile up over frames and cases, unlike the calls, which hold one frame; without
        // this the coasting check would see clips of earlier cases.
        clips.clear();
        step(true);
        EXPECT_EQ(count("camera 0 5"), 1u);
        EXPECT_EQ(rdram.s16(racer, rp::trick_substate), 0);
        EXPECT_EQ(rdram.s16(racer, rp::mode_auxiliary), c.auxiliary);
        EXPECT_EQ(rdram.s16(racer, rp::mode_sub_step), 1);
        if (c.auxiliary == 0) {
            EXPECT_EQ(clips, (std::vector<int32_t>{1}));
            EXPECT_EQ(count("lean 0 0"), 1u);
            EXPECT_EQ(count("joints"), 1u);
            EXPECT_EQ(heading(), c.yaw);
        } else {
            EXPECT_EQ(rdram.s16(racer, rp::finish_turn_side), c.side);
            // Only the low 12 bits count as an angle, so -0x400 and 0xC00 compare equal.
            EXPECT_EQ(rdram.s16(racer, rp::finish_turn_heading) & 0xFFF, c.turn_heading & 0xFFF);
            EXPECT_EQ(rdram.s32(racer, rp::lean_target), c.side == 1 ? 31 : -31);
            EXPECT_EQ(rdram.s16(racer, rp::lean_gain), 63);
            EXPECT_EQ(count("lean " + std::to_string(c.distance) + " " + std::to_string(c.side == 1 ? 31 : -31)), 1u);
        }
        // Every frame: gravity, the coasting friction, the move, the feedback.
        EXPECT_EQ(count("friction 0 24576 24576 24576"), 1u);
        EXPECT_EQ(count("feedback"), 1u);
        EXPECT_EQ(v(1), -0x3000);
        // The position started at 0, so one move must leave exactly the x velocity; the friction
        // call is only recorded here and slows nothing.
        EXPECT_EQ(rdram.s32(racer, rp::position[0]), c.vx);
    }
}

// The heading moves at most 0x40 a frame onto the planned heading; the lean
// pose follows the lean's target by at most 48 a frame with its clip.
TEST_F(FinishTest, TurnAtMost0x40AFrameAndTheLeanPose) {
    arrive(0x40000, {0, 0, -0x40000}, 0x100);
    // The scripted lean that the pose chases. Its sign picks the clip, 2 for negative and 3 for
    // positive, and the blend receives the pose without its sign.
    lean_result = -100;
    std::vector<int16_t> headings, poses;
    std::vector<std::string> blends;
    for (int f = 0; f < 24; f++) {
        step(false); // in the air: the racer keeps coasting
        headings.push_back(heading());
        poses.push_back(rdram.s16(racer, rp::lean_pose));
        for (const std::string& c : calls)
            if (c.rfind("blend", 0) == 0) blends.push_back(c);
    }
    // From 0x100 to 0x400: 0x300 in steps of 0x40 (12 frames), then held.
    std::vector<int16_t> expected;
    // The first step is taken in the planning frame itself, so frame 1 already shows 0x140 and
    // frame 12 reaches 0x400.
    for (int f = 1; f <= 24; f++) expected.push_back((int16_t)std::min(0x100 + 0x40 * f, 0x400));
    EXPECT_EQ(headings, expected);
    EXPECT_EQ(std::vector<int16_t>(poses.begin(), poses.begin() + 4), (std::vector<int16_t>{-48, -96, -100, -100}));
    EXPECT_EQ(blends[0], "blend 2 48 280");
    EXPECT_EQ(blends[2], "blend 2 100 280");
    EXPECT_EQ(clips.back(), 2);
    EXPECT_EQ(step_of(), 0);

    // Leaning the other way: clip 3; upright: clip 1 once and the loop.
    lean_result = 30;
    // The pose moves on from where it was: -100 + 48 = -52. It does not jump to the new side, and
    // with a lean of 0 it needs two more frames, -4 and then 0.
    step(false);
    EXPECT_EQ(rdram.s16(racer, rp::lean_pose), -52);
    lean_result = 0;
    for (int f = 0; f < 2; f++) step(false);
    EXPECT_EQ(rdram.s16(racer, rp::lean_pose), 0);
    EXPECT_EQ(count("joints"), 1u);
    clips.clear();
    // From 40 the next pose is 40 + 48 = 88, which the blend below must show.
    rdram.w16(racer, rp::lean_pose, 40);
    lean_result = 200;
    step(false);
    EXPECT_EQ(clips, (std::vector<int32_t>{3}));
    EXPECT_EQ(count("blend 3 88 280"), 1u);
}

// At rest on the ground the racer goes to the result step; in the air it
// waits; a ghost never leaves step 0.
TEST_F(FinishTest, RestLeadsToTheResultStepButNotForAGhost) {
    struct Case {
        const char* name;
        int32_t vx, vz;
        bool ground;
        int8_t ghost;
        int16_t step;
    };
    // Rest means exactly zero in x and z: a single raw unit in either keeps the racer in step 0.
    // The vertical speed does not count, since gravity has already changed it by the time the
    // racer rests.
    const Case cases[] = {
        {"at rest", 0, 0, true, 0, 1},
        {"still moving in x", 1, 0, true, 0, 0},
        {"still moving in z", 0, -1, true, 0, 0},
        {"in the air", 0, 0, false, 0, 0},
        {"a ghost", 0, 0, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enter(30);
        arrive(0x10000, {c.vx, 0, c.vz}, 0);
        rdram.w8(racer, rp::is_ghost, (uint8_t)c.ghost);
        // A clip other than 1, so the check below shows that the change of step selects clip 1.
        rdram.w16(racer, rp::motion_clip_index, 7);
        for (int f = 0; f < 3; f++) step(c.ground);
        EXPECT_EQ(step_of(), c.step);
        if (c.step == 1) {
            EXPECT_EQ(rdram.s32(racer, rp::mode_timer), 30);
            EXPECT_EQ(rdram.s16(racer, rp::motion_clip_index), 1);
        }
    }
}

TEST_F(FinishTest, CollisionRadiusGrowsTo15) {
    arrive(0x10000, {0, 0, 0}, 0);
    rdram.w8(racer, rp::is_ghost, 1); // stays in step 0
    std::vector<int32_t> radii;
    for (int f = 0; f < 20; f++) {
        step(true);
        radii.push_back(rdram.s32(racer, rp::collision_radius));
    }
    // From 0x80000 to 0xF0000 is 0x70000, or 14 steps of 0x8000; the last six frames prove that
    // the radius then stays put.
    for (int f = 0; f < 20; f++) EXPECT_EQ(radii[(size_t)f], std::min(0x80000 + 0x8000 * (f + 1), 0xF0000)) << f;
    EXPECT_EQ(radii[13], 0xF0000); // 15.0 after 14 frames
}

// ---- Step 1 ----

TEST_F(FinishTest, ResultChoosesThePose) {
    struct Case {
        uint8_t game_mode, result, rank;
        int16_t step; // 1: still waiting
    };
    // In game mode 0 a nonzero result only ends the wait, and the rank decides: 0 leads to step 2,
    // others to step 3. In modes 1 and 2 the result decides alone, 1 for step 2 and 2 for step 3,
    // so {1, 1, 3} still gets the first-place pose. Result 0 keeps waiting in each mode listed.
    const Case cases[] = {
        {0, 0, 0, 1}, {0, 1, 0, 2}, {0, 1, 2, 3}, {0, 2, 0, 2}, {0, 2, 3, 3},
        {1, 1, 3, 2}, {1, 2, 0, 3}, {2, 1, 1, 2}, {2, 2, 0, 3}, {1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.game_mode) + " " + std::to_string(c.result) + " " + std::to_string(c.rank));
        rdram.w8(drimzel::race::game_mode, c.game_mode);
        rdram.w8(drimzel::race::result_class, c.result);
        rdram.w8(racer, rp::rank, c.rank);
        enter(30);
        rdram.w16(racer, rp::mode_step, 1);
        rdram.w16(racer, rp::mode_sub_step, 1);
        rdram.w32(racer, rp::mode_timer, 30);
        // Stops on the frame that leaves step 1, before the pose has run, so the cleared sub-step
        // and timer can be read. The waiting cases use all 100 frames.
        for (int f = 0; f < 100 && step_of() == 1; f++) step(true);
        EXPECT_EQ(step_of(), c.step);
        EXPECT_EQ(rdram.s16(racer, rp::mode_sub_step), c.step == 1 ? 1 : 0);
        EXPECT_EQ(rdram.s32(racer, rp::mode_timer), c.step == 1 ? 30 : 0); // nothing counts it down
        EXPECT_EQ(count("lean 0 0"), 1u);
    }
}

// ---- The poses ----

using Starts = std::vector<std::pair<int, int32_t>>; // frame (from 1), clip

// Clips started from `frame` every `period` frames up to frame 70.
void every(Starts& s, int frame, int period, int32_t clip) {
    // The bound of 70 must match the number of frames run in PosesByCharacter, or the expected
    // starts would be cut at another frame.
    for (int f = frame; f <= 70; f += period) s.push_back({f, clip});
}

// What one pose should do: its clip starts, the first frame with the posed bit, and the frames of
// voice 6, counted from 1.
struct PoseCase {
    int16_t step;
    uint8_t character;
    Starts starts;
    int first_posed;
    std::vector<int> voices;
};

// Clip lengths: 35: 3, 36: 2, 37: 2, 38: 3, 39: 2. Pauses: first place 20
// (0, 2), none (1, 3), 50 (4), 30 (5); other places 30 (0, 1, 5), none (2-4).
std::vector<PoseCase> pose_cases() {
    // The entry clip is advanced in the frame that starts it, so a clip of length 3 started in
    // frame 1 ends in frame 3. Later clips start as another ends or a pause runs out and take
    // their full length.
    std::vector<PoseCase> c;
    auto add = [&](int16_t step, uint8_t ch, Starts s, int posed, std::vector<int> voices) {
        c.push_back({step, ch, std::move(s), posed, std::move(voices)});
    };
    Starts s;
    for (uint8_t ch : {0, 2}) {
        s = {{1, 35}};
        // Clip 36 starts in frame 3, ends in frame 5, where the posed bit appears, and restarts
        // after the pause of 20 in frame 25: a period of 2 + 20.
        every(s, 3, 22, 36);
        add(2, ch, s, 5, {3});
    }
    for (uint8_t ch : {1, 3}) {
        s = {{1, 36}};
        every(s, 2, 2, 37);
        add(2, ch, s, 4, {2});
    }
    // Clip 37 runs from frame 2 to 4, then pauses 50 frames, so it restarts in 54; the next start,
    // 106, lies past the run.
    add(2, 4, {{1, 36}, {2, 37}, {54, 37}}, 4, {2});
    add(2, 5, {{1, 35}, {33, 35}, {66, 35}}, 3, {1});
    add(3, 0, {{1, 37}, {2, 38}, {35, 38}, {68, 38}}, 2, {});
    add(3, 1, {{1, 38}, {3, 39}, {35, 39}, {67, 39}}, 3, {});
    s = {{1, 37}};
    every(s, 2, 3, 38);
    add(3, 2, s, 2, {});
    for (uint8_t ch : {3, 4}) {
        s = {{1, 38}};
        every(s, 3, 2, 39);
        add(3, ch, s, 3, {});
    }
    // The one pose that alternates two clips. Clip 37 ends in frame 4 and pauses until 34, where
    // 38 starts; 38 ends in 37 and leads straight into 37, which ends in 39 and pauses until 69.
    add(3, 5, {{1, 36}, {2, 37}, {34, 38}, {37, 37}, {69, 38}}, 2, {});
    return c;
}

TEST_F(FinishTest, PosesByCharacter) {
    clip_length = {{35, 3}, {36, 2}, {37, 2}, {38, 3}, {39, 2}};
    for (const PoseCase& c : pose_cases()) {
        SCOPED_TRACE(std::to_string(c.step) + " character " + std::to_string(c.character));
        enter(30);
        rdram.w16(racer, rp::mode_step, (uint16_t)c.step);
        rdram.w8(racer, rp::character_index, c.character);
        rdram.w32(racer, rp::state_flags, 0);
        // A leftover timer value; the expected starts hold only if the pose does not count from
        // it.
        rdram.w32(racer, rp::pose_timer, 1234);
        testkit::race::write_array(rdram, racer, rp::position, {5, 6, 7});
        Starts starts;
        std::vector<int> voices;
        int posed = 0;
        for (int f = 1; f <= 70; f++) {
            step(true);
            for (const std::string& k : calls) {
                // Each start is logged with its frame, so both a wrong clip and a clip one frame
                // late show up.
                if (k.rfind("clip ", 0) == 0) starts.push_back({f, std::stoi(k.substr(5))});
                if (k == "voice 6") voices.push_back(f);
            }
            EXPECT_EQ(count("lean 0 0"), 1u);
            if (has(finish::posed) && posed == 0) posed = f;
            if (posed != 0) {
                EXPECT_TRUE(has(finish::posed)) << f; // never cleared
            }
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(posed, c.first_posed);
        EXPECT_EQ(voices, c.voices);
        EXPECT_EQ(step_of(), c.step); // the poses never end
        EXPECT_EQ(testkit::race::read_array(rdram, racer, rp::position), (std::array<int32_t, 3>{5, 6, 7}));
    }
}

// Mended: a finish step outside 0..3 or a character outside 0..5 calls
// nothing (the game called the word beside its table); each is reported
// once, and the radius still grows.
TEST_F(FinishTest, StepOrCharacterOutsideTheTablesCallsNothing) {
    drimzel::log::Capture capture;
    // The repeated 4 and the -1 add no log line, as the total of three below shows: the report is
    // made once for the step check, not once for each value.
    for (int16_t s : {4, -1, 4}) {
        enter(30);
        rdram.w16(racer, rp::mode_step, (uint16_t)s);
        const int32_t radius = rdram.s32(racer, rp::collision_radius);
        step(true);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(rdram.s32(racer, rp::collision_radius), radius + 0x8000);
    }
    for (int16_t s : {2, 3}) {
        for (int k = 0; k < 2; k++) {
            enter(30);
            rdram.w16(racer, rp::mode_step, (uint16_t)s);
            rdram.w8(racer, rp::character_index, 6);
            step(true);
            // The step handler itself still runs and makes its lean call; only the character's
            // pose is skipped, so the sub-step stays 0.
            EXPECT_EQ(calls, (std::vector<std::string>{"lean 0 0"}));
            EXPECT_EQ(rdram.s16(racer, rp::mode_sub_step), 0);
        }
    }
    const auto lines = capture.lines();
    // One line from the step check and one from each of the two character dispatchers, although
    // each was run more than once.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].text.find("finish step 4 outside 0..3"), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[1].text.find("character 6 outside 0..5"), std::string::npos) << lines[1].text;
    EXPECT_NE(lines[2].text.find("dispatchRacePlayerMode35Character"), std::string::npos) << lines[2].text;
}

} // namespace
