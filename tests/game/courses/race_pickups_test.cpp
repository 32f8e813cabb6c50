// The race pickups: who collects and what they get over planted item
// tables; the hops, the bounce and the respawn depth frame by frame with
// pauses inserted; the shards' flight, lives and the angles the task node
// kept; the three draws and both shard halves against their command words.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "course_object_fixture.hpp"
#include "game/courses/race_pickups.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/racers/rankings.hpp"

namespace coursetest {
namespace {

using pt = courses::race_pickup_task;
using sh = courses::pickup_shard_task;
using pe = courses::race_pickup_entry;
namespace v = courses::vram;

// The fake addresses are spaced by sprite number, so an address found in a task or a command names
// its sprite: sprite 34 gives image 0x80402200 and palette 0x80500440.
constexpr GameAddr image_of(int32_t sprite) { return 0x80400000u + 0x100u * (uint32_t)sprite; }
constexpr GameAddr palette_of(int32_t sprite) { return 0x80500000u + 0x20u * (uint32_t)sprite; }

// Fixture that runs the real pickup and shard states while fakes stand in for the cylinder tests,
// the pushes, the sprite lookup and the main random sequence. The fakes move nobody; they record
// their calls, and the tests compare those records.
class RacePickupTest : public CourseObjectTest {
protected:
    // Tests that loop over cases call this again by hand to plant memory afresh. It does not reset
    // the recording members below, so such a test has to clear those it reads.
    void SetUp() override {
        CourseObjectTest::SetUp();
        // The race's quotas: the shards are category 5.
        call(initCallbackTaskScheduler, 1);
        register_functions({{v::initRacePickup, initRacePickup},
                            {v::updateRacePickupIdle, updateRacePickupIdle},
                            {v::updateRacePickupCollected, updateRacePickupCollected},
                            {v::updateRacePickupBounce, updateRacePickupBounce},
                            {v::updateRacePickupRespawn, updateRacePickupRespawn},
                            {v::renderRacePickupIdle, renderRacePickupIdle},
                            {v::renderRacePickupBase, renderRacePickupBase},
                            {v::renderRacePickupRespawn, renderRacePickupRespawn},
                            {v::initPickupShardParticle, initPickupShardParticle},
                            {v::updatePickupShardParticle, updatePickupShardParticle},
                            {v::renderPickupShardParticle, renderPickupShardParticle}});
        viewports(2);
        for (uint32_t k = 0; k < 2; k++) {
            focus(k, 0, 0);
            eye(k, {0, 0, 0});
        }
        // The lookup ignores which table it is given and derives both addresses from the sprite
        // number, so the tests need no sprite table for the pickups.
        testkit::fake(getAssetTableImageAndPalette, [](uint8_t* r, recomp_context* c) {
            auto [table, sprite, image, palette] = recomp::args<GameAddr, int32_t, GameAddr, GameAddr>(r, c);
            (void)table;
            recomp::store_w(r, image, image_of(sprite));
            recomp::store_w(r, palette, palette_of(sprite));
        });
        // Membership comes from the set inside, not from racer positions. Because the index is
        // recorded on each call, tested shows both the order of the tests and where the pickup
        // stopped: {0, 1} means racers 2 and 3 were not asked about.
        testkit::fake(isRacePlayerInsideCylinder, [this](uint8_t* r, recomp_context* c) {
            auto [centre, radius, height, i] = recomp::args<GameAddr, int32_t, int32_t, int16_t>(r, c);
            EXPECT_EQ(radius, 0xBF000);
            EXPECT_EQ(height, 0x170000);
            (void)centre;
            tested.push_back(i);
            recomp::ret(c, inside.count(i) ? 1 : 0);
        });
        // This push gets the same cylinder as the inside test, 11.9375 by 23.0 in 16.16 fixed
        // point. The centre's address is recorded rather than its value, which lets a test tell
        // the base position from the sprite position.
        testkit::fake(pushRacePlayersOutOfCylinderAndApplyItemHit, [this](uint8_t* r, recomp_context* c) {
            auto [centre, radius, height, bits] = recomp::args<GameAddr, int32_t, int32_t, uint16_t>(r, c);
            EXPECT_EQ(radius, 0xBF000);
            EXPECT_EQ(height, 0x170000);
            hit_pushes.push_back({centre, bits});
        });
        // The single-racer push uses a slightly larger cylinder than the inside test, 12.0 by
        // 24.0. The racer index goes into the second half of the pair, where the other push keeps
        // its hit bits.
        testkit::fake(pushRacePlayerOutOfCylinder, [this](uint8_t* r, recomp_context* c) {
            auto [centre, radius, height, i] = recomp::args<GameAddr, int32_t, int32_t, int16_t>(r, c);
            EXPECT_EQ(radius, 0xC0000);
            EXPECT_EQ(height, 0x180000);
            pushes.push_back({centre, (uint16_t)i});
        });
        // Successive calls return successive values, so the order of several draws shows in what
        // they are used for: from 10, three draws give 10, 11 and 12.
        testkit::fake(randomNextMain, [this](uint8_t* r, recomp_context* c) {
            (void)r;
            main_draws++;
            recomp::ret(c, main_value++);
        });
        // Item tables: row r, column c holds 16 r + c (+ 0x40 for the action one).
        for (uint32_t k = 0; k < 64; k++) {
            // Each cell tells where it was read from: rank 2 with column 5 is 2 * 16 + 5 = 0x25 in
            // the item table and 0x65 in the action one.
            rdram.w8(courses::race_pickup_item_table + k, (uint8_t)k);
            rdram.w8(courses::race_pickup_action_item_table + k, (uint8_t)(0x40 + k));
        }
        // Entry k is (k + 1, 2(k + 1), -(k + 1)) in whole units, so a wrong entry, a swapped axis
        // or a lost sign changes the result.
        for (uint32_t k = 0; k < 8; k++)
            for (uint32_t a = 0; a < 3; a++)
                rdram.w32(courses::pickup_shard_velocity_table + 12 * k + 4 * a,
                          (uint32_t)((int32_t)(k + 1) * (a == 1 ? 2 : 1) * (a == 2 ? -1 : 1) * unit));
    }

    // Pickup 5 at (x, y, z), yaw and kind; its first state run.
    GameAddr pickup(int32_t y = 30 * unit, int16_t yaw = 0, int16_t kind = 0) {
        // The entry is filled before the task runs, because the init state takes the kind from it.
        // Using entry 5 rather than 0 makes a wrong entry stride show.
        const GameAddr e = courses::race_pickup_entries + pe::size * 5;
        rdram.w32(e, pe::position[0], (uint32_t)(10 * unit));
        rdram.w32(e, pe::position[1], (uint32_t)y);
        rdram.w32(e, pe::position[2], (uint32_t)(-20 * unit));
        rdram.w16(e, pe::yaw, (uint16_t)yaw);
        rdram.w16(e, pe::kind, (uint16_t)kind);
        const GameAddr t = task(v::initRacePickup, 5);
        // This update runs the init state alone. The caller's next update is the first idle frame,
        // the earliest at which a racer can collect, so inside may still be set after this
        // returns.
        update({t});
        EXPECT_EQ(rdram.r32(t, ctask::function), v::updateRacePickupIdle);
        return t;
    }
    // Walks the live task list and keeps nodes in either shard state, so shards spawned this frame
    // count before their init has run. The result is in list order, which the collection test
    // relies on when it matches the user ids 0 to 7.
    std::vector<GameAddr> shards() const {
        std::vector<GameAddr> out;
        for (GameAddr t = rdram.r32(drimzel::callback_tasks::list_head, ctask::next); t != 0;
             t = rdram.r32(t, ctask::next)) {
            const uint32_t f = rdram.r32(t, ctask::function);
            if (f == v::initPickupShardParticle || f == v::updatePickupShardParticle) out.push_back(t);
        }
        return out;
    }
    // Besides the given values this empties both item slots and sets the random index byte to 0. A
    // test that wants another index must write it after this call.
    void racer(uint32_t n, int32_t score, bool computer, uint8_t rank) {
        const GameAddr r = drimzel::racers::racer_address(n);
        rdram.w32(r, rp::score, (uint32_t)score);
        rdram.w8(r, rp::is_computer_controlled, computer ? 1 : 0);
        rdram.w8(r, rp::rank, rank);
        for (auto f : {rp::item_kind, rp::item_count, rp::action_kind, rp::start_random_byte}) rdram.w8(r, f, 0);
        rdram.w8(r, rp::item_sparkle_timer, 0);
        rdram.w8(r, rp::action_item_sparkle_timer, 0);
    }

    // Racer indexes that the inside test answers yes for; the tests set it directly.
    std::set<int16_t> inside;
    std::vector<int16_t> tested;
    std::vector<std::pair<GameAddr, uint16_t>> hit_pushes, pushes;
    int main_draws = 0;
    // The next value randomNextMain returns. The shard test depends on the starting 10 for its
    // expected spins.
    int32_t main_value = 10;
};

// One row of the collection test. Rows are filled by position, so a field added or moved here
// shifts the values in every row.
struct Collection {
    const char* what;
    std::vector<int16_t> inside;
    // A human needs 100 and pays 100. A computer racer collects with less, and its score stops at
    // 0.
    int32_t score1, score2;
    bool computer1;
    uint8_t lesson;
    int16_t course, kind;
    int32_t main_value;          // what randomNextMain returns
    int collector;               // -1: none
    std::vector<int16_t> tested; // racers tested
    bool blocked_push;
    // The collector's score, or racer 1's when nobody collects.
    int32_t score_after;
    uint8_t item;   // the held item or action item given
    int main_draws; // randomNextMain calls in the idle frame
};

// Racer 1 ranked 2, racer 2 ranked 1; racer 1's object random entry is 0x35
// (column 5), racer 2's 0x3A (column 10).
TEST_F(RacePickupTest, CollectionTable) {
    // The price shows in the scores: 99 is refused, 100 leaves 0 and 250 leaves 150, while a
    // computer with 30 ends at 0. A refused racer does not end the search: racer 1 with 50 is
    // passed over and racer 2 pays 500 down to 400, getting 0x1A from row 1, column 10. On course
    // 8 a computer that gets action item 4 draws once from the main sequence; the drawn 1 turns it
    // into 6 and the drawn 0 keeps it.
    const std::vector<Collection> cases = {
        {"human at 99", {1}, 99, 0, false, 0, 3, 0, 0, -1, {0, 1, 2, 3}, true, 99, 0, 0},
        {"human at 100", {1}, 100, 0, false, 0, 3, 0, 0, 1, {0, 1}, false, 0, 0x25, 0},
        {"human at 250, action box", {1}, 250, 0, false, 0, 3, 1, 0, 1, {0, 1}, false, 150, 0x65, 0},
        {"computer at 30", {1}, 30, 0, true, 0, 3, 0, 0, 1, {0, 1}, false, 0, 0x25, 0},
        {"racers 1 and 2 inside", {1, 2}, 100, 500, false, 0, 3, 0, 0, 1, {0, 1}, false, 0, 0x25, 0},
        {"1 blocked, 2 buys", {1, 2}, 50, 500, false, 0, 3, 0, 0, 2, {0, 1, 2}, false, 400, 0x1A, 0},
        {"lesson 3 hands out kind 1", {1}, 100, 0, false, 3, 9, 1, 0, 1, {0, 1}, false, 0, 1, 0},
        {"lesson 7 makes an action box", {1}, 100, 0, false, 7, 9, 0, 0, 1, {0, 1}, false, 0, 1, 0},
        {"lesson 8 makes an item box", {1}, 100, 0, false, 8, 9, 1, 0, 1, {0, 1}, false, 0, 1, 0},
        {"course 8 computer swaps 4", {1}, 0, 0, true, 0, 8, 1, 1, 1, {0, 1}, false, 0, 6, 1},
        {"course 8 computer keeps 4 on 0", {1}, 0, 0, true, 0, 8, 1, 0, 1, {0, 1}, false, 0, 4, 1},
        {"course 8 human keeps 4", {1}, 100, 0, false, 0, 8, 1, 1, 1, {0, 1}, false, 0, 4, 0},
        {"course 3 computer keeps 4", {1}, 0, 0, true, 0, 3, 1, 1, 1, {0, 1}, false, 0, 4, 0},
    };
    for (const Collection& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores the item tables and racers that the previous row changed. The records belong to
        // the fixture and survive this call, hence the clearing that follows.
        SetUp();
        tested.clear();
        hit_pushes.clear();
        sounds.clear();
        main_draws = 0;
        // Despite the name this also holds for the course 3 row. It picks the rows whose table
        // cell must contain 4, and row 2, column 5 is the cell racer 1 reads. The cell is
        // replanted per row because SetUp rewrites the table.
        const bool course8_four = c.item == 4 || c.item == 6;
        if (course8_four) rdram.w8(courses::race_pickup_action_item_table + 32 + 5, 4);
        rdram.w16(race::course_id, (uint16_t)c.course);
        rdram.w8(race::training_course_flag, c.lesson);
        racer(1, c.score1, c.computer1, 2);
        racer(2, c.score2, false, 1);
        plant_random(1, {0x35});
        // The index byte steps on before the table is read: racer 1 goes from 0 to entry 1 and
        // racer 2 from 1 to entry 2. Separate entries show that the column comes from the
        // collector's own index. It follows racer(), which would zero it.
        rdram.w8(drimzel::racers::racer_address(2), rp::start_random_byte, 1);
        plant_random(2, {0x3A});
        inside = std::set<int16_t>(c.inside.begin(), c.inside.end());
        main_value = c.main_value;
        const GameAddr t = pickup(30 * unit, 0, c.kind);
        // Lessons 7 and 8 override the kind in the entry; their rows plant the opposite kind so
        // that the override is visible.
        const int16_t kind = c.lesson == 7 ? 1 : c.lesson == 8 ? 0 : c.kind;
        EXPECT_EQ(rdram.s16(t, pt::kind), kind);
        EXPECT_EQ(rdram.r32(t, pt::face_image), image_of(kind ? 33 : 32));
        update({t});
        EXPECT_EQ(tested, c.tested);
        EXPECT_EQ(main_draws, c.main_draws);
        // The idle draw is queued even on the frame of collection, when the task's function has
        // already moved on to the collected state.
        EXPECT_EQ(queued(courses::pickup_queue), (Queued{{v::renderRacePickupIdle, t}}));
        // The push with bit 0x800 happens when somebody inside is refused and nobody collects. If
        // a later racer buys, the refused one is not pushed.
        if (c.blocked_push) {
            EXPECT_EQ(hit_pushes, (std::vector<std::pair<GameAddr, uint16_t>>{{pt::base_position.address(t), 0x800}}));
        } else {
            EXPECT_TRUE(hit_pushes.empty());
        }
        if (c.collector < 0) {
            EXPECT_EQ(rdram.r32(t, ctask::function), v::updateRacePickupIdle);
            EXPECT_TRUE(shards().empty());
            EXPECT_TRUE(sounds.empty());
            EXPECT_EQ(rdram.s32(drimzel::racers::racer_address(1), rp::score), c.score_after);
            continue;
        }
        const GameAddr r = drimzel::racers::racer_address((uint32_t)c.collector);
        const GameAddr other = drimzel::racers::racer_address(c.collector == 1 ? 2 : 1);
        EXPECT_EQ(rdram.r32(t, ctask::function), v::updateRacePickupCollected);
        EXPECT_EQ(rdram.s32(t, pt::hop_speed), 0x60000);
        EXPECT_EQ(rdram.s32(r, rp::score), c.score_after);
        EXPECT_EQ(rdram.r8(r, rp::start_random_byte), c.collector == 1 ? 1 : 2);
        // The kind decides which slot is filled. An item comes with a count of 3, an action item
        // has no count here, and the checks for 0 prove that the other slot was left alone.
        if (kind != 0) {
            EXPECT_EQ(rdram.r8(r, rp::action_kind), c.item);
            EXPECT_EQ((int8_t)rdram.r8(r, rp::action_item_sparkle_timer), 4);
            EXPECT_EQ(rdram.r8(r, rp::item_kind), 0);
            EXPECT_EQ(rdram.r8(r, rp::item_count), 0);
        } else {
            EXPECT_EQ(rdram.r8(r, rp::item_kind), c.item);
            EXPECT_EQ(rdram.r8(r, rp::item_count), 3);
            EXPECT_EQ((int8_t)rdram.r8(r, rp::item_sparkle_timer), 4);
            EXPECT_EQ(rdram.r8(r, rp::action_kind), 0);
        }
        EXPECT_EQ(rdram.r8(other, rp::item_kind), 0);
        EXPECT_EQ(rdram.r8(other, rp::action_kind), 0);
        const std::vector<GameAddr> s = shards();
        ASSERT_EQ(s.size(), 8u);
        for (uint32_t k = 0; k < 8; k++) EXPECT_EQ(rdram.r16(s[k], ctask::user_id), k);
        EXPECT_EQ(sounds, (std::vector<Sound>{{31, pt::base_position.address(t), 127, 50}}));
    }
}

// Sprite y from base + 20.0: up 6, 5, ... until it falls below the base, then
// 3, 2, ... again, then 16 frames of the box rising 1.25 a frame from 18.75
// deep; pauses hold everything but the draws. With the base above 0 the
// first hop pushes nobody; the bounce and the respawn push all four around
// the base every frame.
TEST_F(RacePickupTest, HopsBounceAndRespawnWithPauses) {
    // The two bases lie on either side of the rule that the first hop pushes only while the sprite
    // is below height 0. From base 30 it stays at 30 or above; from base -100 it starts at -80,
    // peaks at -59 and so pushes on each unpaused frame.
    for (const int32_t base : {30 * unit, -100 * unit}) {
        SCOPED_TRACE(base);
        SetUp();
        const GameAddr t = pickup(base);
        inside = {0};
        racer(0, 100, false, 0);
        update({t});
        ASSERT_EQ(rdram.r32(t, ctask::function), v::updateRacePickupCollected);
        // Local copies of height and speed are stepped beside the task. Phase 0 is the first hop,
        // 1 the bounce, 2 the respawn, and 3 ends the loop.
        int32_t y = base + 20 * unit, speed = 6 * unit;
        int phase = 0, respawn_frames = 0;
        for (int frame = 1; phase < 3; frame++) {
            SCOPED_TRACE(frame);
            pushes.clear();
            // A pause on each seventh frame falls into all three phases. The continue below keeps
            // the expected values still, so a task that moved during a pause would disagree on the
            // next frame.
            const bool paused = frame % 7 == 0;
            pause(paused);
            const uint32_t state = rdram.r32(t, ctask::function);
            update({t});
            // Chosen from the phase before this frame's step, since the frame that lands still
            // queues the draw of the state it began in.
            const uint32_t draw = phase == 2 ? v::renderRacePickupRespawn : v::renderRacePickupBase;
            EXPECT_EQ(queued(courses::pickup_queue), (Queued{{draw, t}}));
            if (paused) {
                EXPECT_EQ(rdram.r32(t, ctask::function), state);
                EXPECT_TRUE(pushes.empty());
                continue;
            }
            if (phase < 2) {
                // The height moves by the old speed before the speed drops. Above the base the
                // first hop runs 26, 31, 35 up to 41, then down to 5 and -4, so it lands on the
                // 16th unpaused frame.
                y += speed;
                speed -= unit;
                // Touching the base exactly is not a landing. The bounce goes 3, 5, 6, 6, 5, 3, 0
                // and lands on the eighth frame, at -4, where the height is set back to the base.
                const bool landed = y < base;
                if (landed) y = base;
                EXPECT_EQ(rdram.s32(t, pt::sprite_position[1]), y);
                if (phase == 0) {
                    std::vector<std::pair<GameAddr, uint16_t>> expected;
                    if (y < 0)
                        for (uint16_t i = 0; i < 4; i++) expected.push_back({pt::sprite_position.address(t), i});
                    EXPECT_EQ(pushes, expected);
                } else {
                    EXPECT_EQ(pushes.size(), 4u);
                    for (auto& p : pushes) EXPECT_EQ(p.first, pt::base_position.address(t));
                }
                if (landed) {
                    phase++;
                    speed = 3 * unit;
                    // The second landing leaves the hop speed as it ran down.
                    if (phase == 1) {
                        EXPECT_EQ(rdram.s32(t, pt::hop_speed), 3 * unit);
                    }
                }
                EXPECT_EQ(rdram.r32(t, ctask::function), phase == 0   ? v::updateRacePickupCollected
                                                         : phase == 1 ? v::updateRacePickupBounce
                                                                      : v::updateRacePickupRespawn);
                if (phase == 2) {
                    EXPECT_EQ(rdram.s16(t, pt::respawn_timer), 16);
                }
                continue;
            }
            respawn_frames++;
            // The timer counts down before the depth is worked out, so the first respawn frame is
            // 15 * 1.25 = 18.75 deep rather than 20.0, and the last is exactly at the base.
            const int16_t left = (int16_t)(16 - respawn_frames);
            EXPECT_EQ(rdram.s16(t, pt::respawn_timer), left);
            EXPECT_EQ(rdram.s32(t, pt::box_y), base - 0x14000 * left);
            EXPECT_EQ(rdram.s32(t, pt::sprite_position[1]), base - 0x14000 * left + 20 * unit);
            EXPECT_EQ(pushes.size(), 4u);
            if (left == 0) phase = 3;
            EXPECT_EQ(rdram.r32(t, ctask::function), left == 0 ? v::updateRacePickupIdle : v::updateRacePickupRespawn);
        }
        EXPECT_EQ(respawn_frames, 16);
    }
}

// A node that last held known bytes keeps its X and Z angles; the spins come
// from three main draws in X, Y, Z order; ten unpaused frames of flight.
TEST_F(RacePickupTest, ShardFlightLifeAndKeptAngles) {
    // This task exists to leave known bytes behind in a node. Its function address is never run,
    // as the task is removed before an update.
    const GameAddr old = (GameAddr)call(createCallbackTaskPreservingArgs, 0x80001234u, 5, 59);
    // Each halfword holds 0x1100 plus its own offset, so a leftover value tells which offset it
    // came from: 0x1130 is the halfword at 0x30.
    for (uint32_t k = 0x18; k < 0x50; k += 2) rdram.w16(old + k, (uint16_t)(0x1100 + k));
    call(removeCallbackTask, old);
    call(spawnPickupShardParticle, 7 * unit, 8 * unit, 9 * unit, 0, 3);
    const std::vector<GameAddr> s = shards();
    ASSERT_EQ(s.size(), 1u);
    const GameAddr t = s[0];
    // The kept angles can be checked only if the spawn reuses this very node, so the test stops
    // here if it does not.
    ASSERT_EQ(t, old) << "the freed node is taken again";
    EXPECT_EQ(rdram.s16(t, sh::angles[0]), 0x1100 + 0x30);
    EXPECT_EQ(rdram.s16(t, sh::angles[1]), 0);
    EXPECT_EQ(rdram.s16(t, sh::angles[2]), 0x1100 + 0x34);
    // The first update sets spin, life and velocity but does not move the shard. The spins are the
    // draws less 128: -118, -117 and -116.
    update({t});
    EXPECT_EQ(rdram.s16(t, sh::spin[0]), 10 - 128);
    EXPECT_EQ(rdram.s16(t, sh::spin[1]), 11 - 128);
    EXPECT_EQ(rdram.s16(t, sh::spin[2]), 12 - 128);
    EXPECT_EQ(rdram.s16(t, sh::life), 10);
    EXPECT_EQ(rdram.r32(t, sh::image), image_of(34));
    EXPECT_EQ(rdram.r32(t, sh::palette), palette_of(34));
    // Entry 3 at yaw 0: (4, 8, -4).
    int32_t p[3] = {7 * unit, 8 * unit, 9 * unit}, vel[3] = {4 * unit, 8 * unit, -4 * unit};
    int16_t a[3] = {0x1130, 0, 0x1134};
    for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(rdram.s32(t, sh::velocity[k]), vel[k]);
    int life = 10;
    // With each third frame paused, the tenth unpaused update is frame 14, where the life reaches
    // 0.
    for (int frame = 1; life > 0; frame++) {
        SCOPED_TRACE(frame);
        const bool paused = frame % 3 == 0;
        pause(paused);
        update({t});
        if (!paused) life--;
        // On its last update the shard is removed instead of moved, so its node must not be read
        // after this.
        if (life == 0) break;
        if (!paused) {
            for (uint32_t k = 0; k < 3; k++) {
                p[k] += vel[k];
                a[k] = (int16_t)(a[k] + (int16_t)(10 + (int)k - 128));
            }
            // Gravity acts after the move: the first frame rises by the full 8.0, the second by
            // 7.0.
            vel[1] -= unit;
        }
        EXPECT_EQ(rdram.s16(t, sh::life), life);
        for (uint32_t k = 0; k < 3; k++) {
            EXPECT_EQ(rdram.s32(t, sh::position[k]), p[k]);
            EXPECT_EQ(rdram.s32(t, sh::velocity[k]), vel[k]);
            EXPECT_EQ(rdram.s16(t, sh::angles[k]), a[k]);
        }
        EXPECT_EQ(queued(courses::pickup_queue), (Queued{{v::renderPickupShardParticle, t}}));
    }
    EXPECT_TRUE(shards().empty());
    EXPECT_TRUE(queued(courses::pickup_queue).empty());
}

// Expected commands for loading one sprite, image first and palette second. Only those two
// addresses vary: sprite 30 gives 0x80401E00 and 0x805003C0.
Commands sprite_load(int32_t sprite) {
    return {{0xFD500000, image_of(sprite)},
            {0xF5500000, 0x07080200},
            {0xE6000000, 0},
            {0xF3000000, 0x070FF400},
            {0xE7000000, 0},
            {0xF5400400, 0x00080200},
            {0xF2000000, 0x0007C07C},
            {0xFD100000, palette_of(sprite)},
            {0xE8000000, 0},
            {0xF5000100, 0x07000000},
            {0xE6000000, 0},
            {0xF0000000, 0x0703C000},
            {0xE7000000, 0}};
}

// The three pickup draws in both viewports with matrices built once.
TEST_F(RacePickupTest, PickupDrawWords) {
    count_matrices();
    const GameAddr t = pickup(30 * unit, 0, 1);
    update({t});
    Lines dl = lines(build());
    // One matrix each for sprite, box and item model. Building them separately in both viewports
    // would give six.
    EXPECT_EQ(matrices_built, 3);
    // Read after build(), because the draw stores the matrix addresses in the task.
    const GameAddr sprite = rdram.r32(t, pt::sprite_matrix), box = rdram.r32(t, pt::box_matrix),
                   model = rdram.r32(t, pt::model_matrix);
    // The camera's rotation is the one word of the sprite part that differs between viewports.
    auto billboard = [&](uint32_t v) {
        return drimzel::frame::graphics_block::camera_without_translation[v].address(graphics_block);
    };
    // Opens the framing that box_part closes, so the two belong together in this order.
    auto sprite_part = [&](uint32_t v) {
        return joined(
            {{{0x06000000, 0x800D9D00}},
             sprite_load(30),
             {{0x01020040, sprite}, {0x01000040, billboard(v)}, {0x0400207F, 0x800D92D8}, {0xB1060402, 0x00060200}}});
    };
    // The vertices are loaded once for both images: four quads use the face, sprite 33 for an
    // action box, and the fifth uses sprite 34.
    const Commands box_part = joined({sprite_load(33),
                                      {{0x01020040, box},
                                       {0x0400513F, 0x800D9358},
                                       {0xB1060402, 0x00060200},
                                       {0xB10E0C0A, 0x000E0A08},
                                       {0xB1161412, 0x00161210},
                                       {0xB11E1C1A, 0x001E1A18}},
                                      sprite_load(34),
                                      {{0xB1262422, 0x00262220}, {0x06000000, 0x800D9D40}}});
    std::vector<Lines> idle;
    for (uint32_t k = 0; k < 2; k++)
        idle.push_back(lines(joined({{{0xE7000000, 0},
                                      {0xBC000806, slot10},
                                      {0xBC000C06, slot11},
                                      {0x01020040, model},
                                      {0x06000000, 0x02003AB8}},
                                     sprite_part(k),
                                     box_part})));
    // The run is located by its first four lines, which include this pickup's own model matrix,
    // then compared at full length in viewport order.
    EXPECT_EQ(runs_from(dl, Lines(idle[0].begin(), idle[0].begin() + 4), idle[0].size()), idle);
    // The item model: half the box rotation, 48.0 up plus the bob of frame 0.
    expect_rotation_y(model, 0, 0.5, 0.5, 1.0 / 4096);
    expect_translation(model, 10 * unit, 78 * unit, -20 * unit, 0);
    expect_translation(sprite, 10 * unit, 50 * unit, -20 * unit, 0);

    // Collected: the base draw, the sprite matrix only.
    inside = {0};
    racer(0, 0, true, 0);
    // Two updates are needed: the first collects but still queues the idle draw, and the second is
    // the first to queue the base draw.
    update({t});
    update({t});
    matrices_built = 0;
    dl = lines(build());
    EXPECT_EQ(matrices_built, 1);
    const GameAddr sprite2 = rdram.r32(t, pt::sprite_matrix);
    std::vector<Lines> base;
    for (uint32_t k = 0; k < 2; k++)
        base.push_back(lines(joined({{{0x06000000, 0x800D9D00}},
                                     sprite_load(30),
                                     {{0x01020040, sprite2},
                                      {0x01000040, billboard(k)},
                                      {0x0400207F, 0x800D92D8},
                                      {0xB1060402, 0x00060200},
                                      {0x06000000, 0x800D9D40}}})));
    EXPECT_EQ(runs_from(dl, Lines(base[0].begin(), base[0].begin() + 2), base[0].size()), base);

    // Respawn: 4 sprite vertices, the box, no item model.
    while (rdram.r32(t, ctask::function) != v::updateRacePickupRespawn) update({t});
    // The loop stops on the landing frame, which queued the bounce's draw. This update queues the
    // respawn draw and takes the timer from 16 to 15, which gives the box height of 30 - 18.75 =
    // 11.25 checked below.
    update({t});
    matrices_built = 0;
    dl = lines(build());
    EXPECT_EQ(matrices_built, 2);
    const GameAddr sprite3 = rdram.r32(t, pt::sprite_matrix), box3 = rdram.r32(t, pt::box_matrix);
    std::vector<Lines> respawn;
    for (uint32_t k = 0; k < 2; k++)
        respawn.push_back(lines(joined(
            {{{0x06000000, 0x800D9D00}},
             sprite_load(30),
             {{0x01020040, sprite3}, {0x01000040, billboard(k)}, {0x0400103F, 0x800D92D8}, {0xB1060402, 0x00060200}},
             sprite_load(33),
             {{0x01020040, box3},
              {0x0400513F, 0x800D9358},
              {0xB1060402, 0x00060200},
              {0xB10E0C0A, 0x000E0A08},
              {0xB1161412, 0x00161210},
              {0xB11E1C1A, 0x001E1A18}},
             sprite_load(34),
             {{0xB1262422, 0x00262220}, {0x06000000, 0x800D9D40}}})));
    const Lines start(respawn[0].begin(), respawn[0].begin() + 2);
    EXPECT_EQ(runs_from(dl, start, respawn[0].size()), respawn);
    expect_translation(box3, 10 * unit, 30 * unit - 15 * 0x14000, -20 * unit, 0);
    // A failed matrix: the draw emits nothing.
    update({t});
    // One failed matrix is enough to drop the whole draw in both viewports, including the opening
    // command; a run length of 1 would catch even that.
    fail_matrices = 1;
    EXPECT_TRUE(runs_from(lines(build()), start, 1).empty());
}

// Both shard halves: face index / 2, triangles 0-2-1 and 0-1-2 for an even
// index, 0-3-2 and 0-2-3 for an odd one; no camera-facing multiply.
TEST_F(RacePickupTest, ShardDrawBothParities) {
    // Both indexes halve to face 2, so the vertex address is the same and only the triangles
    // differ.
    for (int16_t index : {4, 5}) {
        SCOPED_TRACE(index);
        SetUp();
        call(spawnPickupShardParticle, 0, 0, 0, 0, (int32_t)index);
        const GameAddr t = shards().at(0);
        update({t});
        // The init update queues no draw for the shard; this second one, its first frame of
        // flight, does.
        update({t});
        const Lines dl = lines(build());
        const GameAddr m = rdram.r32(t, sh::matrix);
        ASSERT_NE(m, 0u);
        // Each byte is twice a vertex number: 0x00000402 is triangle 0-2-1. The second word has
        // the same corners in the opposite winding, so the half shows from both sides.
        const uint32_t first = index % 2 == 0 ? 0x00000402 : 0x00000604;
        const uint32_t second = index % 2 == 0 ? 0x00000204 : 0x00000406;
        const Lines expected = lines(joined({{{0x06000000, 0x800D9D00}},
                                             sprite_load(34),
                                             {{0x01020040, m},
                                              {0x0400103F, 0x800D9358 + 64 * 2},
                                              {0xBF000000, first},
                                              {0xBF000000, second},
                                              {0x06000000, 0x800D9D40}}}));
        // Without a camera rotation the words do not depend on the viewport, so the same run is
        // expected twice.
        EXPECT_EQ(runs_from(dl, Lines(expected.begin(), expected.begin() + 2), expected.size()),
                  (std::vector<Lines>{expected, expected}));
    }
}

} // namespace
} // namespace coursetest
