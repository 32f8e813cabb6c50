// Item and action use on the real task pool: the tasks a use creates (entry,
// category, priority, user id), what is consumed, the computer's cadence and
// target test, with the random draws counted.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/random.hpp"
#include "game/items/effects.hpp"
#include "game/items/racer_bound_effects.hpp"
#include "game/racers/racer_actions.hpp"
#include "game/racers/racer_update.hpp"
#include "racer_fixture.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/race.hpp"

namespace {

using namespace drimzel::racers;
using racerfix::rp;
using testkit::GameAddr;
using testkit::race::racer_at;
namespace ct = drimzel::callback_tasks;
using Tasks = std::vector<std::string>;

// Runs the item and action code against the real task scheduler, with the random source, the sound
// call and two effects replaced by recorders. A test plants a racer, calls the update once per
// frame and compares the task list, the recorded calls and the number of draws.
class UseTest : public racerfix::RacerTest {
protected:
    // Also called by hand at the start of each table case, so it must bring everything back to a
    // known state and not rely on running once. It leaves draw_values alone; a case assigns them
    // afterwards.
    void SetUp() override {
        RacerTest::SetUp();
        draw = 0;
        calls.clear();
        testkit::load_fixed_math_tables(rdram);
        clear_tasks();
        rdram.bytes(racers, std::vector<uint8_t>(racer_count * rp::size, 0));
        for (uint32_t i = 0; i < racer_count; i++) {
            rdram.w16(racer_at(i), rp::racer_index, (uint16_t)i);
            rdram.w8(racer_at(i), rp::is_computer_controlled, 1); // no human target unless a case places one
        }
        // Hands out the scripted draws in order and 0 once they run out. A computer wins when its
        // draw is not above its chance, so the 0 is a winning draw. The counter also moves past
        // the end of the list, so unexpected draws are noticed.
        testkit::fake(randomNextMain, [this](uint8_t*, recomp_context* c) {
            recomp::ret(c, draw < draw_values.size() ? draw_values[draw] : 0);
            draw++;
        });
        for (auto [fn, name] : {std::pair<recomp_func_t, const char*>{spawnRacePlayerSparkleEffect, "sparkle"},
                                {spawnGhostSlowdownTargets, "ghost slowdown"}}) {
            std::string n = name;
            // The name is captured by value because the fake is called long after this pass of the
            // loop has ended.
            testkit::fake(fn, [this, n](uint8_t* rd, recomp_context* c) {
                auto [index] = recomp::args<int16_t>(rd, c);
                calls.push_back(n + " " + std::to_string(index));
            });
        }
        // The position is recorded as the address passed in, not as coordinates, so the expected
        // text has to name the address of the right racer's position field.
        testkit::fake(enqueuePositionalSoundEffect, [this](uint8_t* rd, recomp_context* c) {
            auto [sound, position, volume, priority] = recomp::args<int16_t, GameAddr, int16_t, int16_t>(rd, c);
            calls.push_back("sound " + std::to_string(sound) + " at " + std::to_string(position) + " " +
                            std::to_string(volume) + " " + std::to_string(priority));
        });
    }

    // The task list as "entry(category,priority):user".
    Tasks task_list() const {
        // Keys are the entry functions' addresses as stored in a task. A task with any other entry
        // is listed as "?", so it fails the comparison instead of being dropped.
        static const std::map<uint32_t, std::string> names = {
            {entry::initWideHomingItemProjectile, "wide"},         {entry::initLongRangeHomingItemProjectile, "long"},
            {entry::initCloseRangeHomingItemProjectile, "close"},  {entry::initBouncingItemProjectile, "bouncing"},
            {entry::initAreaBlastItemProjectile, "blast"},         {entry::initShieldProjectile, "shield"},
            {entry::initRacePlayerShockEffect, "shock"},           {entry::initFallingActionProjectile, "falling"},
            {entry::initForwardActionProjectileEffect, "forward"},
        };
        Tasks out;
        // The list head is itself read like a task, through its next field, and is not part of the
        // result. Tasks come out in list order, not in order of creation: the expected lists have
        // both priority 60 tasks before the two of priority 4.
        for (GameAddr t = rdram.r32(ct::list_head, ct::task::next); t != 0; t = rdram.r32(t, ct::task::next)) {
            auto it = names.find(rdram.r32(t, ct::task::function));
            out.push_back((it == names.end() ? std::string("?") : it->second) + "(" +
                          std::to_string(rdram.r16(t, ct::task::category)) + "," +
                          std::to_string(rdram.r16(t, ct::task::priority)) +
                          "):" + std::to_string(rdram.r16(t, ct::task::user_id)));
        }
        return out;
    }
    // Starting the scheduler again empties the list and also restores the quotas, including one
    // that a case has set to 0.
    void clear_tasks() { call(initCallbackTaskScheduler, race_task_quotas); } // the race's quotas
    static constexpr int32_t race_task_quotas = 1;

    std::vector<int32_t> draw_values;
    // The number of draws taken so far, which may be larger than the size of draw_values.
    size_t draw = 0;
    std::vector<std::string> calls;
};

// ---- Items ----

TEST_F(UseTest, ItemUse) {
    // One press or one computer frame. The expected kind and count default to the planted ones, so
    // a case in which nothing happens needs no expectations; a case that plants another kind must
    // repeat it in kind_after unless the use clears it.
    struct Case {
        const char* name;
        uint32_t racer = 0;
        uint8_t computer = 0;
        uint32_t pressed = input::button_z;
        uint8_t kind = 1, count = 3;
        int16_t shields = 0;
        uint8_t chance = 0, cooldown = 0;
        std::vector<int32_t> draws{};
        bool target = false;             // a human racer straight ahead
        // 0xFFFF stands for no category and leaves the quotas untouched.
        uint16_t full_category = 0xFFFF; // a category whose quota is used up
        // Expected:
        Tasks tasks{};
        uint8_t kind_after = 1, count_after = 3;
        int16_t shields_after = 0;
        uint8_t cooldown_after = 0;
        size_t draws_taken = 0;
    };
    // One press fires an item and a shield together, each with its own shock task. A full category
    // 1 refuses both and costs nothing, while a full category 5 loses only the shock. For
    // computers a running cooldown is lowered without a draw; otherwise one draw is taken, and it
    // wins at chance 100 with draw 100 but loses at chance 99. The cooldown becomes 194 after an
    // item launch and 10 otherwise, even when only a shield was fired.
    const Case cases[] = {
        {.name = "Z with three uses and two shields",
         .shields = 2,
         .tasks = {"wide(1,60):0", "shield(1,60):0", "shock(5,4):0", "shock(5,4):0"},
         .count_after = 2,
         .shields_after = 1},
        {.name = "no Z", .pressed = input::button_b, .shields = 2, .shields_after = 2},
        {.name = "Z held, not pressed", .pressed = 0},
        {.name = "the last use clears the kind",
         .kind = 3,
         .count = 1,
         .tasks = {"close(1,60):0", "shock(5,4):0"},
         .kind_after = 0,
         .count_after = 0},
        {.name = "kind 4", .kind = 4, .tasks = {"bouncing(1,60):0", "shock(5,4):0"}, .kind_after = 4, .count_after = 2},
        {.name = "kind 5 of racer 2",
         .racer = 2,
         .kind = 5,
         .tasks = {"blast(3,60):2", "shock(5,4):2"},
         .kind_after = 5,
         .count_after = 2},
        {.name = "a kind outside 1..5 is never fired nor cleared", .kind = 6, .kind_after = 6},
        {.name = "kind 0 with uses",
         .kind = 0,
         .shields = 1,
         .tasks = {"shield(1,60):0", "shock(5,4):0"},
         .kind_after = 0},
        {.name = "no uses: the kind stays", .kind = 2, .count = 0, .kind_after = 2, .count_after = 0},
        {.name = "a full quota keeps the use and the shield", .shields = 2, .full_category = 1, .shields_after = 2},
        {.name = "a full launch category still takes the use",
         .kind = 2,
         .full_category = 5,
         .tasks = {"long(1,60):0"},
         .kind_after = 2,
         .count_after = 2},
        // Computers.
        {.name = "computer counting down",
         .computer = 1,
         .chance = 255,
         .cooldown = 4,
         .target = true,
         .cooldown_after = 3},
        {.name = "computer losing the draw",
         .computer = 1,
         .chance = 99,
         .draws = {100},
         .target = true,
         .cooldown_after = 10,
         .draws_taken = 1},
        {.name = "computer winning the draw with a target",
         .computer = 1,
         .chance = 100,
         .draws = {100},
         .target = true,
         .tasks = {"wide(1,60):0", "shock(5,4):0"},
         .count_after = 2,
         .cooldown_after = 194,
         .draws_taken = 1},
        {.name = "computer winning the draw without a target",
         .computer = 1,
         .chance = 255,
         .draws = {3},
         .cooldown_after = 10,
         .draws_taken = 1},
        {.name = "computer with shields only needs no target",
         .computer = 1,
         .count = 0,
         .shields = 1,
         .chance = 255,
         .draws = {3},
         .tasks = {"shield(1,60):0", "shock(5,4):0"},
         .count_after = 0,
         .cooldown_after = 10,
         .draws_taken = 1},
        {.name = "computer ignores Z",
         .computer = 1,
         .chance = 0,
         .draws = {1},
         .target = true,
         .cooldown_after = 10,
         .draws_taken = 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const GameAddr r = racer_at(c.racer);
        rdram.w8(r, rp::is_computer_controlled, c.computer);
        // The press is planted for computer cases too, so those cases also show that a computer's
        // use does not come from the button.
        rdram.w32(r, rp::pressed_input, c.pressed);
        rdram.w8(r, rp::item_kind, c.kind);
        rdram.w8(r, rp::item_count, c.count);
        rdram.w16(r, rp::shield_count, (uint16_t)c.shields);
        rdram.w8(r, rp::computer_item_chance, c.chance);
        rdram.w8(r, rp::computer_item_cooldown, c.cooldown);
        draw_values = c.draws;
        if (c.target) {
            // Picks a record other than the user's own. The user stands at the origin with yaw 0,
            // for which straight ahead is negative z.
            const GameAddr human = racer_at(c.racer == 3 ? 0 : 3);
            rdram.w8(human, rp::is_computer_controlled, 0);
            testkit::race::write_array(rdram, human, rp::position, {0, 0, -0x100000});
        }
        // Has to come after SetUp, which starts the scheduler again and would restore the quota.
        if (c.full_category != 0xFFFF) rdram.w16(ct::quota_address(c.full_category), 0);
        call(updateRacePlayerItemEffectUse, r);
        expect_stack_balanced();
        EXPECT_EQ(task_list(), c.tasks);
        EXPECT_EQ(rdram.r8(r, rp::item_kind), c.kind_after);
        EXPECT_EQ(rdram.r8(r, rp::item_count), c.count_after);
        EXPECT_EQ(rdram.s16(r, rp::shield_count), c.shields_after);
        EXPECT_EQ(rdram.r8(r, rp::computer_item_cooldown), c.cooldown_after);
        // Checks that no draw is spent where none is needed, as during a cooldown or for a player;
        // an extra draw would shift later random results.
        EXPECT_EQ(draw, c.draws_taken);
    }
}

// Moves and turns one variable at a time around the limits of the target test. Reach ends below
// 0x6000000 and leaves out the height; the angle must be under 512 of 4096 units to either side,
// so 511 fires and 512, an eighth of a turn, does not.
TEST_F(UseTest, ComputerTargetsAHumanWithinReachAndAngle) {
    struct Case {
        const char* name;
        std::array<int32_t, 3> human; // position; the computer is at the origin
        int16_t yaw = 0;
        // These two go to the target's record. Only the computer mark rules a racer out; a record
        // that is not active is still a target.
        uint8_t human_active = 1, human_computer = 0;
        bool fires;
    };
    const Case cases[] = {
        {"straight ahead", {0, 0, -0x100000}, 0, 1, 0, true},
        {"inactive records count", {0, 0, -0x100000}, 0, 0, 0, true},
        {"a computer is no target", {0, 0, -0x100000}, 0, 1, 1, false},
        {"just within reach", {0, 0, -0x5FFFFFF}, 0, 1, 0, true},
        {"exactly 0x6000000 away", {0, 0, -0x6000000}, 0, 1, 0, false},
        {"0x6000000 away in x", {0x6000000, 0, -0x100000}, 0, 1, 0, false},
        {"far up does not matter", {0, 0x7FFFFFFF, -0x100000}, 0, 1, 0, true},
        {"511 off one way", {0, 0, -0x100000}, -511, 1, 0, true},
        {"512 off one way", {0, 0, -0x100000}, -512, 1, 0, false},
        {"511 off the other way", {0, 0, -0x100000}, 511, 1, 0, true},
        {"512 off the other way", {0, 0, -0x100000}, 512, 1, 0, false},
        {"behind", {0, 0, 0x100000}, 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const GameAddr r = racer_at(1);
        // The greatest chance, together with the 0 drawn from an empty script, wins each draw, so
        // the target test alone decides the outcome.
        rdram.w8(r, rp::computer_item_chance, 255);
        rdram.w8(r, rp::item_kind, 1);
        rdram.w8(r, rp::item_count, 5);
        rdram.w16(r, rp::yaw, (uint16_t)c.yaw);
        const GameAddr human = racer_at(2);
        rdram.w8(human, rp::is_computer_controlled, c.human_computer);
        rdram.w8(human, rp::is_active, c.human_active);
        testkit::race::write_array(rdram, human, rp::position, c.human);
        call(updateRacePlayerItemEffectUse, r);
        EXPECT_EQ(rdram.r8(r, rp::item_count), c.fires ? 4 : 5);
        // The cooldown tells the two outcomes apart as well: 194 after a launch, 10 after a test
        // that found no target.
        EXPECT_EQ(rdram.r8(r, rp::computer_item_cooldown), c.fires ? 194 : 10);
    }
}

// Follows the cooldown over many frames, first without a target and then with one, to turn the
// stored values 10 and 194 into the intervals that a player sees.
TEST_F(UseTest, ComputerTestsEveryEleventhFrameAndWaits195AfterALaunch) {
    const GameAddr r = racer_at(0);
    rdram.w8(r, rp::computer_item_chance, 255);
    rdram.w8(r, rp::item_kind, 2);
    rdram.w8(r, rp::item_count, 200);
    std::vector<int> tests, launches;
    for (int frame = 0; frame < 100; frame++) {
        const size_t before = draw;
        call(updateRacePlayerItemEffectUse, r);
        // A changed draw count marks a frame on which the computer made its test.
        if (draw != before) tests.push_back(frame);
    }
    // The test on frame 0 stores 10, frames 1 to 10 count it down to 0, and frame 11 is the next
    // to test: the interval is the stored value plus one.
    EXPECT_EQ(tests, (std::vector<int>{0, 11, 22, 33, 44, 55, 66, 77, 88, 99}));

    rdram.w8(racer_at(3), rp::is_computer_controlled, 0);
    testkit::race::write_array(rdram, racer_at(3), rp::position, {0, 0, -0x100000});
    // The first loop ended with a test on frame 99 and so left 10 behind. Clearing it lets the
    // second loop launch on its frame 0.
    rdram.w8(r, rp::computer_item_cooldown, 0);
    for (int frame = 0; frame < 400; frame++) {
        const uint8_t before = rdram.r8(r, rp::item_count);
        call(updateRacePlayerItemEffectUse, r);
        if (rdram.r8(r, rp::item_count) != before) launches.push_back(frame);
        // Removes the launched tasks and refills the quotas, so that no launch is refused because
        // earlier projectiles were never run to their end.
        clear_tasks();
    }
    // A launch stores 194, which frames 1 to 194 count down to 0, so frame 195 launches again and
    // frame 390 after it.
    EXPECT_EQ(launches, (std::vector<int>{0, 195, 390}));
}

// ---- Actions ----

TEST_F(UseTest, ActionUse) {
    // Each case names its action kind, which has no default. The computer's protection action
    // looks at the trigger, which is written to the racer's homing_mark field.
    struct Case {
        const char* name;
        uint8_t kind;
        uint32_t racer = 1;
        uint8_t computer = 0;
        uint32_t pressed = input::button_b;
        int16_t fan = 0, protection = 0;
        uint8_t trigger = 0, chance = 0, cooldown = 0;
        std::vector<int32_t> draws{};
        // Expected:
        bool used = true;
        Tasks tasks{};
        std::vector<std::string> calls{};
        int16_t fan_after = 0, protection_after = 0;
        uint8_t cooldown_after = 0;
        size_t draws_taken = 0;
    };
    // Spells out the protection sound for racer 1, at that racer's position with volume 127 and
    // priority 50. A case with this sound must therefore keep the default racer.
    const std::string sound = "sound 16 at " + std::to_string(rp::position.address(racer_at(1))) + " 127 50";
    // A running fan or protection blocks a second one and keeps the action, with its frames
    // unchanged. For computers, draw 10 wins at chance 10 and loses at 9, and the cooldown is 10
    // after either. Protection follows the trigger instead: it is used at chance 0 with draw 200,
    // and even while the cooldown runs, but not at chance 255 without the trigger. A computer's
    // forward projectile is used up although no task appears.
    const Case cases[] = {
        {.name = "speed fan", .kind = 1, .fan_after = 240},
        {.name = "speed fan while one runs", .kind = 1, .fan = 5, .used = false, .fan_after = 5},
        {.name = "sparkle", .kind = 2, .calls = {"sparkle 1"}},
        {.name = "ghost slowdown", .kind = 3, .calls = {"ghost slowdown 1"}},
        {.name = "falling projectile", .kind = 4, .tasks = {"falling(0,60):1"}},
        {.name = "forward projectile", .kind = 5, .tasks = {"forward(0,3):1"}},
        {.name = "protection", .kind = 6, .calls = {sound}, .protection_after = 180},
        {.name = "protection while protected", .kind = 6, .protection = 9, .used = false, .protection_after = 9},
        {.name = "kind 7 stays", .kind = 7, .used = false},
        {.name = "no action", .kind = 0, .used = false},
        {.name = "no B", .kind = 2, .pressed = input::button_z, .used = false},
        // Computers.
        {.name = "computer counting down",
         .kind = 2,
         .computer = 1,
         .chance = 255,
         .cooldown = 2,
         .used = false,
         .cooldown_after = 1},
        {.name = "computer losing the draw",
         .kind = 2,
         .computer = 1,
         .chance = 9,
         .draws = {10},
         .used = false,
         .cooldown_after = 10,
         .draws_taken = 1},
        {.name = "computer winning the draw",
         .kind = 2,
         .computer = 1,
         .chance = 10,
         .draws = {10},
         .calls = {"sparkle 1"},
         .cooldown_after = 10,
         .draws_taken = 1},
        {.name = "computer's forward projectile makes no task",
         .kind = 5,
         .computer = 1,
         .chance = 255,
         .draws = {0},
         .cooldown_after = 10,
         .draws_taken = 1},
        {.name = "computer's protection on the trigger",
         .kind = 6,
         .computer = 1,
         .trigger = 1,
         .draws = {200},
         .calls = {sound},
         .protection_after = 180,
         .cooldown_after = 10,
         .draws_taken = 1},
        {.name = "computer's protection on the trigger while counting",
         .kind = 6,
         .computer = 1,
         .trigger = 1,
         .cooldown = 3,
         .calls = {sound},
         .protection_after = 180,
         .cooldown_after = 2},
        {.name = "computer's protection without the trigger",
         .kind = 6,
         .computer = 1,
         .chance = 255,
         .draws = {0},
         .used = false,
         .cooldown_after = 10,
         .draws_taken = 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        calls.clear();
        const GameAddr r = racer_at(c.racer);
        rdram.w8(r, rp::is_computer_controlled, c.computer);
        rdram.w32(r, rp::pressed_input, c.pressed);
        rdram.w8(r, rp::action_kind, c.kind);
        rdram.w16(r, rp::speed_fan_frames, (uint16_t)c.fan);
        rdram.w16(r, rp::protection_frames, (uint16_t)c.protection);
        rdram.w8(r, rp::homing_mark, c.trigger);
        rdram.w8(r, rp::computer_action_chance, c.chance);
        rdram.w8(r, rp::computer_action_cooldown, c.cooldown);
        draw_values = c.draws;
        call(updateRacePlayerActionEffectUse, r);
        expect_stack_balanced();
        // Compared with the kind planted above, so a kind that the code does not handle, such as
        // 7, must come through unchanged.
        EXPECT_EQ(rdram.r8(r, rp::action_kind), c.used ? 0 : c.kind);
        EXPECT_EQ(task_list(), c.tasks);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(rdram.s16(r, rp::speed_fan_frames), c.fan_after);
        EXPECT_EQ(rdram.s16(r, rp::protection_frames), c.protection_after);
        EXPECT_EQ(rdram.r8(r, rp::computer_action_cooldown), c.cooldown_after);
        EXPECT_EQ(draw, c.draws_taken);
    }
}

// Shows that a refused use loses nothing: the same action works on a later press once the fan's
// frames have reached 0.
TEST_F(UseTest, BlockedSpeedFanIsUsedOnceTheFanEnds) {
    const GameAddr r = racer_at(0);
    rdram.w8(r, rp::is_computer_controlled, 0);
    rdram.w8(r, rp::action_kind, action::speed_fan);
    rdram.w16(r, rp::speed_fan_frames, 3);
    // Written once for both calls. The update does not clear the press, so the second call sees B
    // again.
    rdram.w32(r, rp::pressed_input, input::button_b);
    call(updateRacePlayerActionEffectUse, r);
    EXPECT_EQ(rdram.r8(r, rp::action_kind), action::speed_fan);
    // The update under test does not run the fan down, so the end of the fan is set by hand.
    rdram.w16(r, rp::speed_fan_frames, 0);
    call(updateRacePlayerActionEffectUse, r);
    EXPECT_EQ(rdram.r8(r, rp::action_kind), 0);
    EXPECT_EQ(rdram.s16(r, rp::speed_fan_frames), 240);
    // Starting the fan sets its animation state as well as its 240 frames, so the fan begins by
    // growing.
    EXPECT_EQ(rdram.s16(rp::speed_fan.address(r), speed_fan_effect::state), fan::growing);
}

} // namespace
