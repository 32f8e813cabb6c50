// The objects on the road cartridge's course grounds, met by the game's own
// course object tasks in a race: the target-time challenge's coins, which
// the player riding the course line collects; the score attack's rings, one
// struck by a projectile; course 4's ice bumpers, one met by the player
// riding in its lane; course 6's snow, from the cartridge's flake; the lap
// ride's lift exit, which sets the player down
// on the next lap and moves off with him. Each stands where its course's
// description puts it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "game/audio/sound_manager.hpp"
#include "game/courses/course_gimmicks.hpp"
#include "game/courses/course_markers.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/courses/ride_objects.hpp"
#include "game/courses/score_attack_rings.hpp"
#include "game/courses/start_finish_snow.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "road_race.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/road_course.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace race = drimzel::race;
namespace cs = drimzel::courses;
using rp = drimzel::racers::race_player;

struct Sound {
    int16_t id;
    GameAddr position;
};

class RoadCourseObjectsTest : public testkit::FrameDriverTest, public testing::WithParamInterface<uint32_t> {
protected:
    RoadCourseObjectsTest() { use_game_sections(); }

    // A one-player race on `course` of `mode` and `race_type`, the player
    // holding A and the stick forward; the sounds the course objects
    // enqueue at a position are kept.
    void start(FrameDriver& d, uint32_t course, uint8_t mode, uint8_t race_type) {
        testkit::fake(stopSoundEffects, [](uint8_t*, recomp_context*) {});
        testkit::fake(enqueuePositionalSoundEffect, [this](uint8_t* r, recomp_context* c) {
            auto [id, position] = recomp::args<int16_t, GameAddr>(r, c);
            sounds.push_back({id, position});
        });
        road_race::start(d, (int16_t)course, mode, race_type);
    }
    std::array<int32_t, 3> at(GameAddr position) const {
        return {rdram.s32(position), rdram.s32(position + 4), rdram.s32(position + 8)};
    }

    std::vector<Sound> sounds;
    const GameAddr player = drimzel::racers::racer_address(0);
};

// The player riding the course line collects every coin of the target-time
// challenge, each with the coin's sound at its place in the course's list,
// where the course's description puts it; the first starts the speed fan.
TEST_P(RoadCourseObjectsTest, ThePlayerCollectsEveryCoinOfTheTargetTimeChallenge) {
    const testkit::RoadCourse& course = testkit::road_courses()[GetParam()];
    ASSERT_FALSE(course.coins.empty());
    const double last = course.coins.back().row;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, course.id, race::mode_challenge, 0);
        ASSERT_TRUE(d.run_until([&] { return rdram.s16(player, rp::surface_index) > (int16_t)last + 1; }, 3000))
            << "the player never passed the last coin";
        EXPECT_EQ(rdram.s16(player, rp::coin_total), (int16_t)course.coins.size());
        EXPECT_EQ(rdram.s16(player, rp::coins_collected), (int16_t)course.coins.size());
        EXPECT_GT(rdram.s16(player, rp::speed_fan_frames), 0) << "the coins started no speed fan";
        const GameAddr list = rdram.r32(cs::course_coin_lists + 4 * course.id);
        std::vector<std::array<int32_t, 3>> heard;
        for (const Sound& s : sounds)
            if (s.id == cs::coin_sound) heard.push_back(at(s.position));
        ASSERT_EQ(heard.size(), course.coins.size());
        for (size_t i = 0; i < heard.size(); i++) {
            SCOPED_TRACE("coin " + std::to_string(i));
            const GameAddr coin = list + cs::course_coin_marker::size * (uint32_t)i;
            EXPECT_EQ(rdram.s16(coin, cs::course_coin_marker::present), 0);
            std::array<int32_t, 3> placed = testkit::road_spot_position(course, course.coins[i]);
            EXPECT_EQ(heard[i][0], placed[0]);
            EXPECT_EQ(heard[i][2], placed[2]);
            EXPECT_GT(heard[i][1], placed[1]) << "the coin stands above the ground";
        }
    }));
}

// The score attack counts the course's rings; a projectile's hit sphere on
// the first ring's centre strikes it (the hit counted, the ring gone) and
// leaves the others standing.
TEST_P(RoadCourseObjectsTest, AProjectileStrikesAScoreAttackRing) {
    const testkit::RoadCourse& course = testkit::road_courses()[GetParam()];
    ASSERT_FALSE(course.rings.empty());
    using ring = cs::score_attack_ring_entry;
    // The hit sphere: in the course lists' room of course 9's coins, which
    // a score attack leaves unread (kept past the racers' update, which
    // clears the list each frame, by the rings' own update).
    const GameAddr node = 0x800D66A0u;
    bool armed = false;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        testkit::fake(updateRaceScoreAttackRings, [&](uint8_t* r, recomp_context* c) {
            if (armed) {
                const std::array<int32_t, 3> p = testkit::road_spot_position(course, course.rings[0]);
                recomp::store_w(r, node, 0);
                recomp::store_w(r, node + 4, p[0]);
                recomp::store_w(r, node + 8, p[1] + cs::ring_centre_height);
                recomp::store_w(r, node + 12, p[2]);
                recomp::store_w(r, node + 16, 0x40000);
                recomp::store_b(r, node + 20, 0);
                recomp::store_w(r, rp::projectile_hit_list.address(drimzel::racers::racer_address(0)), (int32_t)node);
            }
            updateRaceScoreAttackRings(r, c);
        });
        start(d, course.id, race::mode_challenge, 1);
        road_race::ride_through_the_countdown(d);
        EXPECT_EQ(rdram.s16(player, rp::score_attack_ring_total), (int16_t)course.rings.size());
        const GameAddr list = rdram.r32(cs::score_attack_ring_lists + 4 * course.id);
        for (uint32_t i = 0; i < course.rings.size(); i++)
            EXPECT_EQ(rdram.s16(list + ring::size * i, ring::active), 1) << "ring " << i;
        EXPECT_EQ(rdram.s16(player, rp::score_attack_hits), 0);
        armed = true;
        d.run(2);
        EXPECT_EQ(rdram.s16(player, rp::score_attack_hits), 1);
        EXPECT_EQ(rdram.s16(list, ring::active), 0) << "the struck ring still stands";
        for (uint32_t i = 1; i < course.rings.size(); i++)
            EXPECT_EQ(rdram.s16(list + ring::size * i, ring::active), 1) << "ring " << i;
    }));
}

INSTANTIATE_TEST_SUITE_P(TheChallengesCourses, RoadCourseObjectsTest, testing::Values(0u, 1u, 9u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "Course" + std::to_string(info.param);
                         });

// Course 4's bumpers, met by the player put in the first one's lane at the
// start: the bumper's sound at one of the spots the course's description
// gives, and the player thrown clear of its axis.
TEST_F(RoadCourseObjectsTest, ThePlayerInABumpersLaneMeetsIt) {
    const testkit::RoadCourse& course = testkit::road_courses()[4];
    ASSERT_EQ(course.bumpers.size(), cs::ice_bumper_count);
    const std::array<int32_t, 3> bumper = testkit::road_spot_position(course, course.bumpers[0]);
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        start(d, course.id, race::mode_race, 0);
        road_race::ride_through_the_countdown(d);
        for (GameAddr field : {rp::position[0].address(player), rp::previous_position[0].address(player)})
            rdram.w32(field, (uint32_t)bumper[0]);
        const auto met = [&] {
            for (const Sound& s : sounds)
                if (s.id == cs::bumper_sound) return true;
            return false;
        };
        ASSERT_TRUE(d.run_until([&] { return met() || rdram.s16(player, rp::surface_index) > 12; }, 2000));
        ASSERT_TRUE(met()) << "the player rode past the bumper";
        std::array<int32_t, 3> met_at{};
        for (const Sound& s : sounds)
            if (s.id == cs::bumper_sound) {
                met_at = at(s.position);
                break;
            }
        bool placed = false;
        for (const testkit::RoadSpot& spot : course.bumpers)
            placed |= testkit::road_spot_position(course, spot) == met_at;
        EXPECT_TRUE(placed) << "the bumper met stands at none of the course's bumper spots";
        d.run(4);
        const int32_t off = rdram.s32(player, rp::position[0]) - met_at[0];
        EXPECT_GE(std::abs(off), cs::bumper_contact_radius) << "the player still stands on the bumper's axis";
    }));
}

// Course 6's snow: a field of 15 flakes of the race effects' flake sprite
// (a 32 x 32 image), each drawn every frame as the flake's triangle.
TEST_F(RoadCourseObjectsTest, CourseSixsSnowFallsFromTheCartridgesFlake) {
    GameAddr snow = 0;
    uint32_t drawn = 0;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        testkit::fake(updateFrostvaleSnowParticles, [&](uint8_t* r, recomp_context* c) {
            snow = std::get<0>(recomp::args<GameAddr>(r, c));
            updateFrostvaleSnowParticles(r, c);
        });
        testkit::fake(renderFrostvaleSnowParticles, [&](uint8_t* r, recomp_context* c) {
            const uint32_t before = recomp::get(r, drimzel::render::display_list_cursor);
            renderFrostvaleSnowParticles(r, c);
            drawn += (recomp::get(r, drimzel::render::display_list_cursor) - before) / 8;
        });
        start(d, 6, race::mode_race, 0);
        road_race::ride_through_the_countdown(d);
        ASSERT_NE(snow, 0u) << "no snow field";
        using sf = cs::snow_field_task;
        EXPECT_EQ(rdram.s16(snow, sf::count), cs::snow_flakes);
        const int16_t handle = rdram.s16(drimzel::assets::slot_address(race::slot::common_b));
        const GameAddr table = (GameAddr)d.call(getRelocatableHeapBlockBase, (int32_t)handle);
        // The table's entry (8 bytes after its 8-byte head): the image's
        // offset in the table, the palette, the width and the height.
        const GameAddr entry = table + 8 + 8 * cs::snow_sprite;
        EXPECT_EQ(rdram.r8(entry + 6), cs::snow_sprite_edge);
        EXPECT_EQ(rdram.r8(entry + 7), cs::snow_sprite_edge);
        EXPECT_EQ(rdram.r32(snow, sf::image), table + rdram.r32(entry));
        // The flake's triangle: three vertices of the cartridge's, not all
        // at one point.
        EXPECT_NE(rdram.r32(cs::snow_triangle), rdram.r32(cs::snow_triangle + 16));
        drawn = 0;
        d.run(1);
        // Per flake a matrix load, the billboard multiply, the vertices and
        // the triangle, after the texture load and the set-up call.
        EXPECT_GE(drawn, 4u * cs::snow_flakes);
    }));
}

// A race of two laps on course 1: at the end of the first the player rides
// the ramp and is set down at the lift exit spot the course's description
// gives (on the course line, facing down the run), where a lift exit
// object starts under each racer set down and moves off down the run at 4.0
// a frame.
TEST_F(RoadCourseObjectsTest, TheLapRidesLiftExitSetsThePlayerDownAndMovesOff) {
    const testkit::RoadCourse& course = testkit::road_courses()[1];
    using ro = cs::ride_object_task;
    // Each lift exit object's positions, a frame each, by its task.
    std::map<GameAddr, std::vector<std::array<int32_t, 3>>> paths;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        testkit::fake(updateLiftExitCourseObjectLaunch, [&](uint8_t* r, recomp_context* c) {
            const GameAddr task = std::get<0>(recomp::args<GameAddr>(r, c));
            updateLiftExitCourseObjectLaunch(r, c);
            paths[task].push_back(at(ro::position.address(task)));
        });
        start(d, course.id, race::mode_race, 0);
        road_race::ride_through_the_countdown(d);
        recomp::set(rdram.get(), race::lap_count, (uint16_t)2);
        ASSERT_TRUE(d.run_until([&] { return (int8_t)rdram.r8(player, rp::lap_count) == 1; }, 4000))
            << "the player never finished his first lap";
        const GameAddr info = cs::course_race_info_address(course.id);
        const std::array<int32_t, 3> exit = at(cs::race_course_info::lift_exit_position.address(info));
        const std::array<int32_t, 3> spot = testkit::road_spot_position(course, course.lift_exit);
        EXPECT_EQ(rdram.s16(player, rp::surface_index), (int16_t)course.lift_exit.row);
        const int32_t player_z = rdram.s32(player, rp::position[2]);
        d.run(10);
        EXPECT_LT(rdram.s32(player, rp::position[2]), player_z) << "the player stands at the lift exit";
        ASSERT_FALSE(paths.empty()) << "no lift exit object";
        // A task holds one object's launch frames, then the next racer's
        // object may take it again.
        constexpr size_t launch = cs::lift_exit_launch_frames;
        for (const auto& [task, path] : paths) {
            for (size_t first = 0; first < path.size(); first += launch) {
                SCOPED_TRACE("the lift exit object at " + std::to_string(task) + ", from its frame " +
                             std::to_string(first));
                // Its start: 32 left of and 64 behind the exit, 4.0 above
                // it, where its racer is set down: the course's lift exit
                // spot; its first step in the same frame.
                EXPECT_EQ(path[first][0], exit[0] - (32 << 16));
                EXPECT_EQ(path[first][0], spot[0]);
                EXPECT_EQ(path[first][1], exit[1] + (4 << 16));
                EXPECT_EQ(path[first][2], exit[2] + (64 << 16) - (4 << 16));
                EXPECT_EQ(path[first][2], spot[2] - (4 << 16));
                for (size_t i = first + 1; i < std::min(path.size(), first + launch); i++) {
                    EXPECT_EQ(path[i][0], path[i - 1][0]) << "frame " << i;
                    EXPECT_EQ(path[i][2] - path[i - 1][2], -(4 << 16)) << "frame " << i;
                }
            }
        }
    }));
}

} // namespace
