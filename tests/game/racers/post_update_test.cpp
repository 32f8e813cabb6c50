// The pass after the racers' frame and the landing: the post-updates run
// through a planted table; the ground contact, the ride's start test, the
// trick score, the blend, the sprays and the shared per-racer services are
// logging fakes; the draw requests go through the real render queues and
// are read back from them.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/random.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/items/motion_effects.hpp"
#include "game/race/session.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/hit_reactions.hpp"
#include "game/racers/motion.hpp"
#include "game/racers/racer_actions.hpp"
#include "game/racers/racer_draw.hpp"
#include "game/racers/rankings.hpp"
#include "game/racers/surface_contact.hpp"
#include "racer_fixture.hpp"

namespace {

using namespace drimzel::racers;
using racerfix::rp;
using testkit::GameAddr;
using Calls = std::vector<std::string>;
namespace flag = state_flag;
namespace race = drimzel::race;
namespace rq = drimzel::render;

// The planted post-update table: which function a mode uses is the ROM's.
struct Planted {
    // Used as the index into `post_updates`, so it must be the number the game stores in a racer's
    // mode field.
    int16_t mode;
    // Looked up in the game manifest to find the address that goes into the table; a misspelt name
    // fails there, not at the call.
    const char* name;
    recomp_func_t fn;
};
// Modes 1 and 22 share one function, so its address is registered twice and written to two
// entries. Modes not listed get no entry here, so a test that goes through `post` or `pass` has to
// pick a mode from this list or one outside the table.
const Planted planted[] = {
    {0, "updateRacePlayerPostUpdateMode00", updateRacePlayerPostUpdateMode00},
    {1, "updateRacePlayerPostUpdateMode22", updateRacePlayerPostUpdateMode22},
    {2, "updateRacePlayerPostUpdateAirborneLaunch", updateRacePlayerPostUpdateAirborneLaunch},
    {3, "updateRacePlayerPostUpdateNudge", updateRacePlayerPostUpdateNudge},
    {4, "updateRacePlayerPostUpdateNoop", updateRacePlayerPostUpdateNoop},
    {7, "updateRacePlayerPostUpdateCourseObject", updateRacePlayerPostUpdateCourseObject},
    {13, "updateRacePlayerPostUpdateAirborneTrick", updateRacePlayerPostUpdateAirborneTrick},
    {22, "updateRacePlayerPostUpdateMode22", updateRacePlayerPostUpdateMode22},
    {30, "updateRacePlayerPostUpdateAttack", updateRacePlayerPostUpdateAttack},
};

// Upper case and without a prefix, so that the offsets in the expected logs read like "4A0". Eight
// digits and the terminator fit the buffer.
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

// Each test sets up racer memory, runs one function and compares `calls`, the log the fakes append
// to, with an expected list. The comparison is exact, so an additional, missing or reordered call
// fails it.
class PostTest : public racerfix::RacerTest {
protected:
    GameAddr racer = racer_address(0);
    Calls calls;
    // The answers of two fakes: `in_air` decides what the ground contact reports, `takes` whether
    // the ride's start test succeeds. Tests that loop over cases set them again for each case,
    // because they keep their value between runs.
    bool in_air = false, takes = false;

    struct Loop {
        int16_t sound;
        GameAddr position;
        int16_t volume, priority;
        uint32_t pitch_slot, channel_slot; // the raw words at sp+16 and sp+20
    };
    std::vector<Loop> loops;

    // The render scratch buffer must be allocated and reset before a draw request, since the
    // requests go into the real queues. The table entries hold game addresses, so each function is
    // also registered under its address for the indirect call to find it.
    void SetUp() override {
        RacerTest::SetUp();
        call(allocRenderCallbackScratchBuffer);
        call(resetRenderScratchAllocator);
        const auto m = testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST);
        for (const Planted& p : planted) {
            testkit::register_function(m.at(p.name), p.fn);
            rdram.w32(post_updates[(uint32_t)p.mode].address(), m.at(p.name));
        }
        // The logs and `queue` name a racer by this field, so it has to match the slot before
        // anything runs.
        for (uint32_t i = 0; i < racer_count; i++) rdram.w16(racer_address(i), rp::racer_index, (uint16_t)i);
        rdram.w8(race::racer_count, 1);

        // Builds a fake that logs its name, with the racer's index added for racers other than
        // racer 0. The name is captured by value because the fake outlives this call.
        auto log = [this](std::string name) {
            return [this, name](uint8_t* rd, recomp_context* c) {
                auto [r] = recomp::args<GameAddr>(rd, c);
                calls.push_back(name + (r == racer ? "" : " " + std::to_string(recomp::get(rd, r, rp::racer_index))));
            };
        };
        // The result reaches the caller twice, as the return value and as the `no_ground_contact`
        // bit. The other flag bits pass through unchanged, which lets the tests tell the contact's
        // own bit from the ones the post-updates change.
        testkit::fake(updateRacePlayerSurfaceContact, [this](uint8_t* rd, recomp_context* c) {
            auto [r] = recomp::args<GameAddr>(rd, c);
            calls.push_back("contact");
            const uint32_t f = recomp::get(rd, r, rp::state_flags);
            recomp::set(rd, r, rp::state_flags, in_air ? f | flag::no_ground_contact : f & ~flag::no_ground_contact);
            recomp::ret(c, in_air ? 1 : 0);
        });
        // Unlike the other per-racer services, this one takes the racer's index and not its
        // address.
        testkit::fake(tryStartRacePlayerCourseObjectMode, [this](uint8_t* rd, recomp_context* c) {
            auto [index] = recomp::args<int16_t>(rd, c);
            calls.push_back("ride " + std::to_string(index));
            recomp::ret(c, takes ? 1 : 0);
        });
        testkit::fake(updateRacePlayerVoiceSounds, log("score"));
        testkit::fake(interpolateRaceMotionJointAnimationFrame, [this](uint8_t* rd, recomp_context* c) {
            auto [r, clip, f, scale] = recomp::args<GameAddr, int32_t, int32_t, int32_t>(rd, c);
            calls.push_back("blend " + std::to_string(clip) + " " + std::to_string(f) + "/" + std::to_string(scale));
        });
        testkit::fake(updateRacePlayerGroundAlignment, log("alignment"));
        testkit::fake(updateRacePlayerProjectedPosition, log("projected"));
        testkit::fake(updateRacePlayerFinalLapStatus, log("final lap"));
        testkit::fake(resolveRacePlayerCollisionVolumes, log("volumes"));
        testkit::fake(updateRacePlayerRumble, log("rumble"));
        testkit::fake(updateSpeedFanEffect, log("fan"));
        // A fixed result keeps the runs repeatable; the log entry shows when a random number is
        // drawn, and how often.
        testkit::fake(randomNextMain, [this](uint8_t*, recomp_context* c) {
            calls.push_back("random");
            recomp::ret(c, 0x5A);
        });
        // The four pointers are logged as offsets from racer 0, so "4A0" means racer + 0x4A0. This
        // only reads well for bursts of racer 0.
        testkit::fake(spawnRaceItemTrackSparkBurst, [this](uint8_t* rd, recomp_context* c) {
            auto [a, b, pa, pb, surface] = recomp::args<GameAddr, GameAddr, GameAddr, GameAddr, int16_t>(rd, c);
            const GameAddr r = racer;
            // Reads the whole stack word and not just its low half, so the 16-bit surface type
            // must have been widened properly.
            EXPECT_EQ(recomp::mem_w(rd, (uint32_t)c->r29 + 16), (int32_t)surface) << "the surface type at sp+16";
            calls.push_back("burst " + hex(a - r) + " " + hex(b - r) + " " + hex(pa - r) + " " + hex(pb - r) + " " +
                            std::to_string(surface));
        });
        testkit::fake(enqueueRacePlayerVoiceSound, [this](uint8_t* rd, recomp_context* c) {
            auto [r, cue] = recomp::args<GameAddr, int16_t>(rd, c);
            calls.push_back("voice " + std::to_string(cue));
        });
        // The position and priority are the same for each sound expected here, so they are checked
        // in the fake and only the sound and its volume are logged.
        testkit::fake(enqueuePositionalSoundEffect, [this](uint8_t* rd, recomp_context* c) {
            auto [sound, position, volume, priority] = recomp::args<int16_t, GameAddr, int16_t, int16_t>(rd, c);
            EXPECT_EQ(position, rp::position.address(racer));
            EXPECT_EQ(priority, 0x32);
            calls.push_back("sound " + std::to_string(sound) + " " + std::to_string(volume));
        });
        // The two stack arguments are kept as raw words: the pitch is a float passed by its bits,
        // and reading it as an integer value would lose it. The log shows only the channel; the
        // rest is in `loops`.
        testkit::fake(enqueuePlayerLoopingPositionalSoundRequest, [this](uint8_t* rd, recomp_context* c) {
            auto [sound, position, volume, priority] = recomp::args<int16_t, GameAddr, int16_t, int16_t>(rd, c);
            const uint32_t sp = (uint32_t)c->r29;
            loops.push_back(
                {sound, position, volume, priority, recomp::mem_wu(rd, sp + 16), recomp::mem_wu(rd, sp + 20)});
            calls.push_back("loop " + std::to_string(recomp::mem_wu(rd, sp + 20)));
        });
        // The real queues, logged in call order.
        testkit::fake(addRenderCallback, [this](uint8_t* rd, recomp_context* c) {
            auto [queue, fn, arg] = recomp::args<uint32_t, uint32_t, GameAddr>(rd, c);
            // An unknown draw function is logged by its address, so a failed comparison shows what
            // was requested.
            const std::string what = fn == draw::vram::drawRacePlayerModel          ? "model"
                                     : fn == draw::vram::drawRacePlayerGroundShadow ? "shadow"
                                     : fn == draw::vram::drawRaceGhostPlayerModel   ? "ghost"
                                                                                    : hex(fn);
            calls.push_back("draw " + what + " " + std::to_string(recomp::get(rd, arg, rp::racer_index)));
            // Hands the untouched context on to the real function, so the request is queued as
            // well as logged.
            addRenderCallback(rd, c);
        });
    }

    bool has(uint32_t bit) const { return (rdram.r32(racer, rp::state_flags) & bit) != 0; }
    // Runs one racer through the table: the post-update of its mode, then the shared work. The log
    // is cleared first, so the expected lists hold this run's calls only.
    void post(GameAddr r) {
        calls.clear();
        call(updateRacePlayerPostUpdate, r);
        expect_stack_balanced();
    }
    // Runs the pass over the racers that `race::racer_count` allows, including the fans, looping
    // sounds and draw requests.
    void pass() {
        calls.clear();
        call(updateRacePlayersPostUpdate);
        expect_stack_balanced();
    }
    // Calls one post-update directly on racer 0, without the table or the shared work. The racer's
    // mode field then need not match the function.
    void run(recomp_func_t fn) {
        calls.clear();
        call(fn, racer);
        expect_stack_balanced();
    }
    // (function, argument's racer index) of a queue, head first.
    std::vector<std::pair<uint32_t, uint32_t>> queue(uint32_t head) const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        // A node address of 0 ends the list. New requests go in at the head, so the result is in
        // reverse order of the calls.
        for (GameAddr n = rdram.r32(head); n != 0; n = rdram.r32(n, rq::callback_node::next))
            out.push_back({rdram.r32(n, rq::callback_node::function),
                           rdram.r16(rdram.r32(n, rq::callback_node::argument), rp::racer_index)});
        return out;
    }
};

// ---- The landing ----

TEST_F(PostTest, LandingMatrix) {
    struct Case {
        const char* name;
        recomp_func_t fn;
        uint32_t flags;
        bool air, ride;
        int16_t substate;
        // Expected.
        int16_t mode, step;
        int8_t recovery;
        uint32_t flags_after;
        int8_t count;
        Calls calls;
    };
    const auto mode22 = updateRacePlayerPostUpdateMode22;
    const auto trick = updateRacePlayerPostUpdateAirborneTrick;
    const uint32_t air = flag::no_surface_push, grace = flag::takeoff_grace, pose = flag::trick_pose;
    const uint32_t keep = flag::switch_stance;     // an unrelated bit that stays
    const uint32_t lost = flag::no_ground_contact; // the contact's own bit, in the air
    // Each row falls at -0x100000, and 0x100000 / 0x2000 = 128 is clamped to 127.
    const Calls thump = {"sound 33 127"};
    // Takes the first list by value, so it can be extended and returned without changing a shared
    // one.
    auto with = [](Calls a, const Calls& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The two functions differ in a clean landing. With substate 0, mode 22 goes to mode 0 at step
    // 1 with no score, while the trick goes to step 0 and is scored. A failed landing goes to mode
    // 14 and is the only outcome that clears the attack count; the pose bit stays set.
    const Case cases[] = {
        {"still in the air", mode22, air, true, false, 3, 22, 5, 0, air | lost, 7, {"contact"}},
        {"grace contact clears bit 0x8 only", mode22, air | grace, false, true, 3, 22, 5, 0, air, 7, {"contact"}},
        {"grace over a grab", mode22, air | grace | pose, false, true, 1, 22, 5, 0, air | pose, 7, {"contact"}},
        {"grab held: failed", mode22, air | pose, false, true, 1, 14, 0, 0, pose, 0, {"contact", "voice 2"}},
        {"course object after a grab", mode22, air, false, true, 3, 7, 0, 0, 0, 7,
         with({"contact", "ride 0", "score"}, thump)},
        {"course object without a grab is scored too", mode22, air, false, true, 0, 7, 0, 0, 0, 7,
         with({"contact", "ride 0", "score"}, thump)},
        {"clean, no grab: mode 0 entry skipped, no score", mode22, air, false, false, 0, 0, 1, 2, 0, 7,
         with({"contact", "ride 0"}, thump)},
        {"clean after a grab: scored", mode22, air, false, false, 3, 0, 0, 2, 0, 7,
         with({"contact", "ride 0", "score"}, thump)},
        {"trick: in the air", trick, air | pose, true, false, 0, 13, 5, 0, air | pose | lost, 7, {"contact"}},
        {"trick: grace", trick, air | grace | pose, false, false, 0, 13, 5, 0, air | pose, 7, {"contact"}},
        {"trick: pose held fails", trick, air | pose, false, true, 0, 14, 0, 0, pose, 0, {"contact", "voice 2"}},
        {"trick: course object", trick, air, false, true, 0, 7, 0, 0, 0, 7,
         with({"contact", "ride 0", "score"}, thump)},
        {"trick: clean landing, scored with its entry", trick, air, false, false, 0, 0, 0, 2, 0, 7,
         with({"contact", "ride 0", "score"}, thump)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int16_t mode = c.fn == trick ? 13 : 22;
        rdram.w16(racer, rp::mode, (uint16_t)mode);
        // The steps, the recovery and the attack count start at values that differ from what a
        // landing writes, so both a write and a missing write show up.
        rdram.w16(racer, rp::mode_step, 5);
        rdram.w16(racer, rp::mode_sub_step, 3);
        rdram.w8(racer, rp::landing_recovery, 0);
        rdram.w8(racer, rp::trick_attack_count, 7);
        rdram.w16(racer, rp::trick_substate, (uint16_t)c.substate);
        rdram.w32(racer, rp::velocity[1], (uint32_t)-0x100000);
        rdram.w32(racer, rp::state_flags, c.flags | keep);
        in_air = c.air;
        takes = c.ride;
        run(c.fn);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(rdram.s16(racer, rp::mode), c.mode);
        EXPECT_EQ(rdram.s16(racer, rp::mode_step), c.step);
        // A mode change clears the sub-step; staying in the mode must leave the planted 3 alone.
        EXPECT_EQ(rdram.s16(racer, rp::mode_sub_step), c.mode == mode ? 3 : 0);
        EXPECT_EQ((int8_t)rdram.r8(racer, rp::landing_recovery), c.recovery);
        EXPECT_EQ(rdram.r32(racer, rp::state_flags), c.flags_after | keep);
        EXPECT_EQ((int8_t)rdram.r8(racer, rp::trick_attack_count), c.count);
        // Looks at the expected list, which starts with "contact" in each row and so is not empty.
        // Rows without a thump make no claim about the rumble.
        if (c.calls.back() == thump[0]) {
            EXPECT_EQ(rdram.s16(racer, rp::rumble_frames), 2); // the thump's rumble
        }
    }
}

// Modes 0 and 2 share these rules. The ride test is asked only with ground contact: the first row
// sets `ride`, yet no "ride 0" is expected. The blend comes last in each row, even after the mode
// has changed.
TEST_F(PostTest, LeavingTheGroundAndCourseObjectsInModesZeroAndTwo) {
    struct Case {
        const char* name;
        bool air, ride;
        // -1 means that the mode and both steps stay as planted.
        int16_t mode_after;
        bool airborne_bit;
        Calls calls;
    };
    const Case cases[] = {
        {"no ground: mode 22", true, true, 22, true, {"contact", "blend 0 128/256"}},
        {"a course object takes it", false, true, 7, false, {"contact", "ride 0", "blend 0 128/256"}},
        {"riding on", false, false, -1, false, {"contact", "ride 0", "blend 0 128/256"}},
    };
    for (recomp_func_t fn : {updateRacePlayerPostUpdateMode00, updateRacePlayerPostUpdateAirborneLaunch}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const int16_t mode = fn == updateRacePlayerPostUpdateMode00 ? 0 : 2;
            rdram.w16(racer, rp::mode, (uint16_t)mode);
            rdram.w16(racer, rp::mode_step, 1);
            rdram.w16(racer, rp::mode_sub_step, 1);
            rdram.w32(racer, rp::state_flags, 0);
            // Gives the blend frame 128 of the expected calls: (0x60000 - 0x30000) / 0x600 = 128.
            rdram.w32(racer, rp::ground_clearance, 0x30000);
            in_air = c.air;
            takes = c.ride;
            run(fn);
            EXPECT_EQ(calls, c.calls);
            const int16_t expected = c.mode_after < 0 ? mode : c.mode_after;
            EXPECT_EQ(rdram.s16(racer, rp::mode), expected);
            EXPECT_EQ(rdram.s16(racer, rp::mode_step), c.mode_after < 0 ? 1 : 0);
            EXPECT_EQ(rdram.s16(racer, rp::mode_sub_step), c.mode_after < 0 ? 1 : 0);
            EXPECT_EQ(has(flag::no_surface_push), c.airborne_bit);
        }
    }
}

// (0x60000 - clearance) / 0x600, truncated towards zero; negative above.
TEST_F(PostTest, CrouchBlendFrames) {
    struct Case {
        int32_t clearance, frame;
    };
    // The pairs sit on both sides of a step. 0x5FA00 leaves 0x600 and gives 1, while 0x5FA01
    // leaves 0x5FF and gives 0. Above 0x60000, 0x61000 gives -0x1000 / 0x600 = -2, where rounding
    // down would give -3. The last row gives 257, so the frame is not clamped to the scale of 256.
    const Case cases[] = {{0x60000, 0}, {0, 256},      {0x30000, 128}, {0x5FA00, 1}, {0x5FA01, 0}, {0x60001, 0},
                          {0x605FF, 0}, {0x60600, -1}, {0x61000, -2},  {-1, 256},    {-0x600, 257}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clearance);
        rdram.w32(racer, rp::ground_clearance, (uint32_t)c.clearance);
        for (recomp_func_t fn : {updateRacePlayerPostUpdateMode00, updateRacePlayerPostUpdateAttack}) {
            in_air = false;
            rdram.w16(racer, rp::mode, 0);
            rdram.w16(racer, rp::mode_step, 0);
            run(fn);
            // Only the last call is compared, because mode 0 also asks the ride test before it
            // blends and the attack does not.
            EXPECT_EQ(calls.back(), "blend 0 " + std::to_string(c.frame) + "/256");
        }
    }
}

// The mode field is 3 for each function, since they are called directly; none of them may change
// it.
TEST_F(PostTest, OtherPostUpdates) {
    struct Case {
        const char* name;
        recomp_func_t fn;
        int16_t step;
        bool air;
        Calls calls;
    };
    const Case cases[] = {
        {"course object, step 6: ground alignment", updateRacePlayerPostUpdateCourseObject, 6, false, {"alignment"}},
        {"course object, step 7: projected", updateRacePlayerPostUpdateCourseObject, 7, false, {"projected"}},
        {"finish sequence step 1 blends", updateRacePlayerPostUpdateAttack, 1, false, {"contact", "blend 0 128/256"}},
        {"finish sequence step 2 does not", updateRacePlayerPostUpdateAttack, 2, true, {"contact"}},
        {"noop: contact only", updateRacePlayerPostUpdateNoop, 0, true, {"contact"}},
        {"nudge in the air", updateRacePlayerPostUpdateNudge, 0, true, {"contact"}},
        {"nudge on the ground", updateRacePlayerPostUpdateNudge, 0, false, {"contact"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdram.w16(racer, rp::mode, 3);
        rdram.w16(racer, rp::mode_step, (uint16_t)c.step);
        rdram.w32(racer, rp::ground_clearance, 0x30000);
        rdram.w32(racer, rp::corner_lift, 0x1234);
        // The flag starts as the opposite of what the nudge must leave: clear before a run in the
        // air, set before one on the ground. An update that did nothing would fail both rows.
        rdram.w32(racer, rp::state_flags, c.air ? 0u : flag::no_surface_push);
        in_air = c.air;
        run(c.fn);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(rdram.s16(racer, rp::mode), 3);
        if (c.fn == updateRacePlayerPostUpdateCourseObject) {
            // The lift is dropped from step 7 on; at step 6 the planted value must survive.
            EXPECT_EQ(rdram.s32(racer, rp::corner_lift), c.step >= 7 ? 0 : 0x1234);
            EXPECT_EQ(rdram.s32(racer, rp::ground_clearance), 0x30000);
        }
        if (c.fn == updateRacePlayerPostUpdateNudge) {
            // The contact's own bit 0x1 is kept: the flags are read after it.
            EXPECT_EQ(rdram.r32(racer, rp::state_flags), c.air ? flag::no_surface_push | flag::no_ground_contact : 0u);
        }
    }
    // A ride step from 7 on puts the racer 3.0 above its projected point.
    rdram.w16(racer, rp::mode_step, 9);
    // A clearance other than 0x30000 is needed here, because the table's rows already start with
    // the value that a ride step writes.
    rdram.w32(racer, rp::ground_clearance, 0x12345);
    run(updateRacePlayerPostUpdateCourseObject);
    EXPECT_EQ(rdram.s32(racer, rp::ground_clearance), 0x30000);
}

// The volume is the fall speed divided by 0x2000, held between 70 and 127. For example, -71 *
// 0x2000 gives 71, and -128 * 0x2000 + 1 is cut to 127 before the clamp matters. Rising or resting
// racers get 70.
TEST_F(PostTest, ThumpVolumeAtTheClampEdges) {
    struct Case {
        int32_t vy;
        int16_t volume;
    };
    // Negating this value in 32 bits gives the same negative number again, so it ends at the lower
    // limit of 70. The row before it, one unit slower, gives 127.
    constexpr int32_t lo = std::numeric_limits<int32_t>::min();
    const Case cases[] = {{-70 * 0x2000, 70},
                          {-70 * 0x2000 + 1, 70},
                          {-71 * 0x2000, 71},
                          {-127 * 0x2000, 127},
                          {-128 * 0x2000 + 1, 127},
                          {-0x100000, 127},
                          {-0x7FFFFFFF, 127},
                          {0, 70},
                          {0x10000, 70},
                          {lo, 70}};
    for (bool ghost : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.vy << (ghost ? " ghost" : ""));
            rdram.w8(racer, rp::is_ghost, ghost ? 1 : 0);
            rdram.w32(racer, rp::velocity[1], (uint32_t)c.vy);
            // Values that the function must overwrite. It does so for a ghost too; only the sound
            // is left out.
            rdram.w16(racer, rp::rumble_frames, 9);
            rdram.w8(racer, rp::rumble_kind, 3);
            run(updateRacePlayerLoopingSound);
            EXPECT_EQ(calls, ghost ? Calls{} : Calls{"sound 33 " + std::to_string(c.volume)});
            EXPECT_EQ(rdram.s16(racer, rp::rumble_frames), 2);
            EXPECT_EQ(rdram.r8(racer, rp::rumble_kind), 0);
        }
    }
}

// ---- One racer's post-update ----

TEST_F(PostTest, SharedWorkFollowsThePostUpdateInOrder) {
    rdram.w16(racer, rp::mode, 4); // the noop post-update
    // With the bits of four corners set there are still two bursts, one for each pair. The offsets
    // lie 0xC apart in two groups of four, and each burst takes the matching two from both groups.
    rdram.w8(racer, rp::corner_contact_bits, 0xF);
    rdram.w8(racer, rp::surface_type, 13);
    post(racer);
    const Calls expected = {
        "contact", "random", "burst 4A0 4AC 4D0 4DC 13", "random", "burst 4B8 4C4 4E8 4F4 13", "final lap",
        "volumes", "rumble"};
    EXPECT_EQ(calls, expected);
}

// Bits 0 and 1 share the first spray, bits 2 and 3 the second. A random number is drawn only when
// a spray follows, so a suppressed spray must not advance the generator. Freeze bit 0, either of
// two state flags, or being a ghost stops both sprays.
TEST_F(PostTest, EdgeSprays) {
    struct Case {
        const char* name;
        uint8_t contact;
        uint32_t freeze, flags;
        bool ghost;
        Calls sprays;
    };
    const std::string first = "burst 4A0 4AC 4D0 4DC 7", second = "burst 4B8 4C4 4E8 4F4 7";
    const Case cases[] = {
        {"no contact", 0x0, 0, 0, false, {}},
        {"corner 0", 0x1, 0, 0, false, {"random", first}},
        {"corner 1", 0x2, 0, 0, false, {"random", first}},
        {"corner 2", 0x4, 0, 0, false, {"random", second}},
        {"corners 1 and 3", 0xA, 0, 0, false, {"random", first, "random", second}},
        {"higher bits do nothing", 0xF0, 0, 0, false, {}},
        {"racers held still", 0xF, 0x1, 0, false, {}},
        {"other freeze bits spray", 0xF, 0x6, 0, false, {"random", first, "random", second}},
        {"finished", 0xF, 0, flag::finished, false, {}},
        {"riding a course object", 0xF, 0, flag::no_finish, false, {}},
        {"other flags spray", 0xF, 0, ~(flag::finished | flag::no_finish), false, {"random", first, "random", second}},
        {"a ghost", 0xF, 0, 0, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode 7 also never calls the contact fake, which would change the flags under test. At
        // step 0 it logs "alignment", the first entry of the expected list.
        rdram.w16(racer, rp::mode, 7); // a post-update that leaves the flags alone
        rdram.w16(racer, rp::mode_step, 0);
        rdram.w8(racer, rp::corner_contact_bits, c.contact);
        rdram.w8(racer, rp::surface_type, 7);
        rdram.w32(race::flow_result_word.address(), c.freeze);
        rdram.w32(racer, rp::state_flags, c.flags);
        rdram.w8(racer, rp::is_ghost, c.ghost ? 1 : 0);
        post(racer);
        Calls expected = {"alignment"};
        expected.insert(expected.end(), c.sprays.begin(), c.sprays.end());
        // The three services after the sprays run in each case, also when the sprays are
        // suppressed.
        expected.insert(expected.end(), {"final lap", "volumes", "rumble"});
        EXPECT_EQ(calls, expected);
    }
}

// Mended: a mode past the table calls no post-update; the shared work runs
// and the racer is reported once.
TEST_F(PostTest, ModeOutsideTheTableCallsNoPostUpdate) {
    // Must exist before the first run, since that is the one that reports.
    drimzel::log::Capture capture;
    // The first mode past the end, a negative one and the largest. Only the first is reported,
    // hence the single line naming 58.
    for (int16_t m : {58, -1, 0x7FFF}) {
        rdram.w16(racer, rp::mode, (uint16_t)m);
        post(racer);
        EXPECT_EQ(calls, (Calls{"final lap", "volumes", "rumble"}));
    }
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("mode 58 outside 0..57"), std::string::npos) << lines[0].text;
}

// ---- The pass over all racers ----

TEST_F(PostTest, PassOrderAndDrawRequests) {
    rdram.w8(race::racer_count, 3);
    rdram.w8(racer_address(1), rp::is_ghost, 1);
    for (uint32_t i = 0; i < 3; i++) rdram.w16(racer_address(i), rp::mode, 4);
    pass();
    const Calls expected = {"contact",   "final lap 0",  "volumes 0", "rumble 0",     "contact",      "final lap 1",
                            "volumes 1", "rumble 1",     "contact",   "final lap 2",  "volumes 2",    "rumble 2",
                            "fan 0",     "fan 1",        "fan 2",     "loop 0",       "draw model 0", "draw shadow 0",
                            "loop 1",    "draw ghost 1", "loop 2",    "draw model 2", "draw shadow 2"};
    // The racer-0 logs of the fakes carry no index.
    Calls got;
    for (std::string s : calls)
        got.push_back(s == "final lap" || s == "volumes" || s == "rumble" || s == "fan" ? s + " 0" : s);
    EXPECT_EQ(got, expected);
    using Q = std::vector<std::pair<uint32_t, uint32_t>>;
    // Racer 2 comes first because the queue puts the latest request at its head. The ghost is
    // absent here: its model goes into the shadow queue.
    EXPECT_EQ(queue(draw::model_queue),
              (Q{{draw::vram::drawRacePlayerModel, 2}, {draw::vram::drawRacePlayerModel, 0}}));
    EXPECT_EQ(queue(draw::shadow_queue), (Q{{draw::vram::drawRacePlayerGroundShadow, 2},
                                            {draw::vram::drawRaceGhostPlayerModel, 1},
                                            {draw::vram::drawRacePlayerGroundShadow, 0}}));
    // The draw functions' addresses are the game's.
    const auto m = testkit::manifest_addresses(DRIMZEL_GAME_MANIFEST);
    // The constants that the draw requests carry must equal the manifest's addresses, or the queue
    // would point at the wrong code.
    EXPECT_EQ(m.at("drawRacePlayerModel"), draw::vram::drawRacePlayerModel);
    EXPECT_EQ(m.at("drawRacePlayerGroundShadow"), draw::vram::drawRacePlayerGroundShadow);
    EXPECT_EQ(m.at("drawRaceGhostPlayerModel"), draw::vram::drawRaceGhostPlayerModel);
}

TEST_F(PostTest, PausedRaceSkipsOnlyThePostUpdates) {
    rdram.w8(race::racer_count, 2);
    rdram.w8(race::pause_flag, 1);
    // Mode 22 with ground contact would land if its post-update ran, so the unchanged mode at the
    // end shows that it did not. The shared services are skipped with it; fans, sounds and draw
    // requests go on.
    for (uint32_t i = 0; i < 2; i++) rdram.w16(racer_address(i), rp::mode, 22);
    in_air = false;
    pass();
    const Calls expected = {"fan",           "fan 1",  "loop 0",       "draw model 0",
                            "draw shadow 0", "loop 1", "draw model 1", "draw shadow 1"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(rdram.s16(racer, rp::mode), 22); // no landing while paused
}

TEST_F(PostTest, RacerCount) {
    struct Case {
        uint8_t count;
        size_t loops;
    };
    // The count is read as a signed byte and limited to four: 5 and 0x7F give 4, while 0x80 and
    // 0xFF are negative and give no racers.
    for (const Case c : {Case{0, 0}, {1, 1}, {4, 4}, {5, 4}, {0x7F, 4}, {0x80, 0}, {0xFF, 0}}) {
        SCOPED_TRACE((int)c.count);
        rdram.w8(race::racer_count, c.count);
        // `racer_count` is the number of racer slots, and `race::racer_count` is the field in
        // memory that the pass reads. Each slot gets a mode from the planted table, whichever
        // count is tried.
        for (uint32_t i = 0; i < racer_count; i++) rdram.w16(racer_address(i), rp::mode, 7);
        loops.clear();
        pass();
        EXPECT_EQ(loops.size(), c.loops);
    }
}

// The looping request: sound, position, the volume (0 for a ghost), 70,
// then the f32 pitch as raw bits at sp+16 and the channel at sp+20.
TEST_F(PostTest, LoopingSoundRequestAndDrawPosition) {
    rdram.w8(race::racer_count, 2);
    // Fractions, one negative and one tiny, so that a conversion to an integer on the way would be
    // noticed.
    const float pitches[2] = {-0.375f, 1.5e-7f};
    for (uint32_t i = 0; i < 2; i++) {
        const GameAddr r = racer_address(i);
        rdram.w16(r, rp::mode, 7);
        rdram.w16(r, rp::board_sound_kind, (uint16_t)(30 + i));
        rdram.w16(r, rp::board_sound_volume, (uint16_t)(90 + i));
        rdram.wf(r, rp::board_sound_pitch, pitches[i]);
        // Racer 1 becomes the ghost, so its planted volume of 91 must arrive as 0.
        rdram.w8(r, rp::is_ghost, (uint8_t)i);
        rdram.w32(r, rp::position[0], 0x11110000u);
        rdram.w32(r, rp::position[1], 0x100000u);
        rdram.w32(r, rp::position[2], 0xFFFF0000u);
        // The lift and the clearance both enter the draw height; mode 7 leaves them as planted at
        // its early steps.
        rdram.w32(r, rp::corner_lift, 0x2000u);
        rdram.w32(r, rp::ground_clearance, 0x30000u);
    }
    pass();
    ASSERT_EQ(loops.size(), 2u);
    for (uint32_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const GameAddr r = racer_address(i);
        EXPECT_EQ(loops[i].sound, 30 + (int)i);
        EXPECT_EQ(loops[i].position, rp::position.address(r));
        EXPECT_EQ(loops[i].volume, i == 0 ? 90 : 0);
        EXPECT_EQ(loops[i].priority, 70);
        EXPECT_EQ(loops[i].pitch_slot, std::bit_cast<uint32_t>(pitches[i]));
        EXPECT_EQ(loops[i].channel_slot, i);
        EXPECT_EQ(rdram.r32(r, rp::draw_position[0]), 0x11110000u);
        // The lift is added, the clearance taken off and a fixed 0xA000 put on top, which makes
        // 0xDC000 here. The other two axes are copied unchanged, and the ghost gets a draw
        // position as well.
        EXPECT_EQ(rdram.s32(r, rp::draw_position[1]), 0x100000 + 0x2000 - 0x30000 + 0xA000);
        EXPECT_EQ(rdram.r32(r, rp::draw_position[2]), 0xFFFF0000u);
    }
}

} // namespace
