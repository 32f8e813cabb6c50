// The racers' tables of the road's cartridge met in a race on course 0:
// a trick landed pays the points of its class, a landing rumbles the
// player's pad, a stick gesture made in the crouch takes off into its
// trick, a mode preview's racers start apart, the board's sound keeps a
// pitch of a few steps at most, and an item box driven into hands the
// player an item.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/courses/course_surface.hpp"
#include "game/courses/race_pickups.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/items/motion_effects.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_actions.hpp"
#include "game/racers/racer_update.hpp"
#include "game/racers/rankings.hpp"
#include "road_race.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/road_course.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace race = drimzel::race;
namespace rc = drimzel::racers;
using rp = rc::race_player;

// A landing's score as addRacePlayerScore was asked for it, with the air
// phase's results it was paid for.
struct Paid {
    GameAddr racer;
    int32_t points;
    int16_t trick_class, grab_score, hold_frames;
};

class RoadRacerTablesTest : public testkit::FrameDriverTest {
protected:
    RoadRacerTablesTest() { use_game_sections(); }

    // A one-player race on course 0, the stick forward; A is held on the
    // frames `jump` names.
    void start(FrameDriver& d, std::function<bool(int)> jump) {
        testkit::fake(stopSoundEffects, [](uint8_t*, recomp_context*) {});
        testkit::fake(addRacePlayerScore, [this](uint8_t* r, recomp_context* c) {
            auto [racer, points] = recomp::args<GameAddr, int32_t>(r, c);
            paid.push_back({racer, points, recomp::get(r, racer, rp::trick_class),
                            recomp::get(r, racer, rp::grab_score), recomp::get(r, racer, rp::grab_hold_frames)});
        });
        d.boot(testkit::road_rom());
        d.call(loadCompressedRomAsset, race::startup_asset_start, race::startup_asset_end, race::startup_asset_slot);
        recomp::set(rdram.get(), race::course_id, (int16_t)0);
        recomp::set(rdram.get(), race::player_count, (uint8_t)1);
        recomp::set(rdram.get(), race::game_mode, race::mode_race);
        recomp::set(rdram.get(), race::race_type, (uint8_t)0);
        d.set_pads([jump](uint32_t, int frame) { return (uint16_t)(jump(frame) ? rc::input::button_a : 0); });
        d.set_sticks([](uint32_t, int) { return std::pair<float, float>{0.0f, 1.0f}; });
        d.start_flow(race::group::router, race::vram::initRaceSceneFlow);
    }
    bool finished() const { return rdram.s16(player, rp::surface_index) >= testkit::road_finish_surface; }

    std::vector<Paid> paid;
    const GameAddr player = rc::racer_address(0);
};

// A jump with the stick forward takes off into the up trick (class 1);
// landed, it pays the class's points to the player, the trick's class
// still on the racer.
TEST_F(RoadRacerTablesTest, ATrickLandedInTheRacePaysItsClassPoints) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        // A for a dozen frames out of every 80: the crouch, full charge,
        // the take-off on its release, then the flight.
        start(d, [](int frame) { return frame % 80 < 12; });
        road_race::ride_through_the_countdown(d);
        const auto scored = [&] {
            for (const Paid& p : paid)
                if (p.racer == player) return true;
            return false;
        };
        ASSERT_TRUE(d.run_until([&] { return scored() || finished(); }, 3000)) << "the race never ended";
        ASSERT_TRUE(scored()) << "no trick of the player's scored before the finish";
        for (const Paid& p : paid) {
            if (p.racer != player) continue;
            SCOPED_TRACE("class " + std::to_string(p.trick_class) + ", grab " + std::to_string(p.grab_score));
            ASSERT_GT(p.trick_class, 0) << "a landing without a trick scored";
            int32_t points = (int16_t)rdram.r16(rc::trick_score::class_points + 2u * (uint32_t)p.trick_class);
            if (p.grab_score != 0)
                points += (int16_t)rdram.r16(rc::trick_score::grab_trick_points + 2u * (uint32_t)p.grab_score) +
                          p.hold_frames;
            EXPECT_GT(points, 0);
            EXPECT_EQ(p.points, points);
        }
    }));
}

// A landing thumps the pad: its rumble (two frames of pattern 0) asks the
// player's controller to run its motor.
TEST_F(RoadRacerTablesTest, ALandingRunsThePlayersRumbleMotor) {
    std::vector<int32_t> ports;
    testkit::fake(requestRumbleMotorStart, [&](uint8_t* r, recomp_context* c) {
        auto [port] = recomp::args<int32_t>(r, c);
        ports.push_back(port);
    });
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, [](int frame) { return frame % 80 < 12; });
        road_race::ride_through_the_countdown(d);
        ports.clear();
        ASSERT_TRUE(d.run_until([&] { return !ports.empty() || finished(); }, 3000)) << "the race never ended";
        ASSERT_FALSE(ports.empty()) << "no rumble before the finish";
        for (int32_t port : ports) EXPECT_EQ(port, 0) << "only the player's pad rumbles";
    }));
}

// The first stick gesture of the player's character, made while he crouches
// for a jump (each direction held a few frames, the stick let go between
// them), takes him off into a gesture trick (classes 9..14), not into the
// turn of the last direction alone (classes 1..8).
TEST_F(RoadRacerTablesTest, AStickGestureInTheCrouchTakesOffIntoItsTrick) {
    bool jump = false;
    int16_t direction = 0;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, [&](int) { return jump; });
        d.set_sticks([&](uint32_t, int) {
            const float x = direction & 4 ? 1.0f : direction & 8 ? -1.0f : 0.0f;
            const float y = direction & 1 ? 1.0f : direction & 2 ? -1.0f : 0.0f;
            return std::pair<float, float>{x, y};
        });
        road_race::ride_through_the_countdown(d);
        d.run(10);
        const uint8_t character = rdram.r8(player, rp::character_index);
        ASSERT_LT(character, rc::trick::character_count);
        std::vector<int16_t> steps;
        for (GameAddr at = rc::trick::gestures[character].gestures[0].table;; at += 4) {
            steps.push_back((int16_t)rdram.r16(at));
            if (rdram.r16(at + 2) != 0 || steps.size() > 16) break;
        }
        jump = true;
        ASSERT_TRUE(
            d.run_until([&] { return rdram.s16(player, rp::mode) == 2 && rdram.s16(player, rp::mode_step) == 1; }, 60))
            << "no crouch";
        for (size_t k = 0; k < steps.size(); k++) {
            direction = steps[k];
            d.run(3);
            if (k + 1 < steps.size()) {
                direction = 0;
                d.run(2);
            }
        }
        jump = false;
        ASSERT_TRUE(d.run_until([&] { return rdram.s16(player, rp::mode) != 2; }, 10)) << "no take-off";
        const int16_t trick_class = rdram.s16(player, rp::trick_class);
        EXPECT_GE(trick_class, 9) << "mode " << rdram.s16(player, rp::mode);
        EXPECT_LE(trick_class, 14);
    }));
}

// The racers set up for a mode preview's race (the flow's preview index
// 1) stand where the previews' start table puts them: apart from one
// another, each just above the ground of the surface under it.
TEST_F(RoadRacerTablesTest, AModePreviewsRacersStartApartOnTheGround) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, [](int) { return false; });
        road_race::ride_through_the_countdown(d);
        recomp::set(rdram.get(), race::mode_preview_race_flag, (uint8_t)1);
        d.call(initRacePlayers);
        for (uint32_t r = 0; r < rc::racer_count; r++) {
            SCOPED_TRACE("racer " + std::to_string(r));
            const GameAddr racer = rc::racer_address(r);
            const GameAddr entry = rc::mode_preview_start_address(1, r);
            EXPECT_EQ(rdram.s32(racer, rp::position[0]), rdram.s32(entry, rc::mode_preview_start::position[0]));
            EXPECT_EQ(rdram.s32(racer, rp::position[2]), rdram.s32(entry, rc::mode_preview_start::position[2]));
            const int16_t surface = rdram.s16(racer, rp::surface_index);
            EXPECT_GE(surface, 0);
            const int32_t ground = d.call(getRaceCourseSurfaceHeight, surface, rdram.s32(racer, rp::position[0]),
                                          rdram.s32(racer, rp::position[2]));
            const int32_t above = rdram.s32(racer, rp::position[1]) - ground;
            EXPECT_TRUE(above >= 0 && above <= 8 * 0x10000) << "surface " << surface << ", " << above << " above";
            for (uint32_t o = 0; o < r; o++)
                EXPECT_NE(rdram.s32(racer, rp::position[0]), rdram.s32(rc::racer_address(o), rp::position[0]))
                    << "racer " << o << " stands in the same place";
        }
    }));
}

// Riding down the run on ground whose effect type keeps the board sound's
// pitch (course 0 gives every surface type one that sets it to 0, so the
// race here reads type 0), the pitch (the angle between the
// board and its line of motion over the divisor) is a number of at most a
// few steps down, never the quotient of a division by zero.
TEST_F(RoadRacerTablesTest, TheBoardSoundsPitchStaysAFewStepsDown) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        testkit::fake(getRaceItemEffectType, [](uint8_t*, recomp_context* c) { recomp::ret(c, 0); });
        start(d, [](int) { return false; });
        road_race::ride_through_the_countdown(d);
        int frames = 0;
        ASSERT_TRUE(d.run_until(
            [&] {
                const float pitch = rdram.rf(player, rp::board_sound_pitch);
                EXPECT_TRUE(std::isfinite(pitch) && pitch <= 0.0f && pitch >= -2.0f)
                    << "pitch " << pitch << " after " << frames << " frames";
                frames++;
                return finished() || HasFailure();
            },
            3000))
            << "the player never reached the finish";
    }));
}

// An item box the player drives into (his score paying its price) hands him
// an item of the kinds 1..5.
TEST_F(RoadRacerTablesTest, AnItemBoxGivesThePlayerAnItem) {
    namespace cs = drimzel::courses;
    using pe = cs::race_pickup_entry;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, [](int) { return false; });
        road_race::ride_through_the_countdown(d);
        // Course 0's first pickup, an item box.
        const GameAddr box = cs::race_pickup_entries;
        ASSERT_EQ(rdram.s16(box, pe::kind), 0);
        const bool got = d.run_until(
            [&] {
                if (rdram.r8(player, rp::item_kind) != 0) return true;
                recomp::set(rdram.get(), player, rp::score, 1000);
                for (uint32_t k = 0; k < 3; k += 2) {
                    recomp::set(rdram.get(), player, rp::position[k], rdram.s32(box, pe::position[k]));
                    recomp::set(rdram.get(), player, rp::previous_position[k], rdram.s32(box, pe::position[k]));
                }
                return false;
            },
            200);
        ASSERT_TRUE(got) << "the box gave no item";
        EXPECT_GE(rdram.r8(player, rp::item_kind), 1);
        EXPECT_LE(rdram.r8(player, rp::item_kind), 5);
        EXPECT_GT(rdram.r8(player, rp::item_count), 0);
    }));
}

} // namespace
