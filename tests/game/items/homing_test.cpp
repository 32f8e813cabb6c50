// The homing target search: its edge cases as a table, and a double-
// precision model (the box, the cone by atan2, the nearest ground distance)
// that it must agree with over random placements away from the boundaries.
#include <cmath>
#include <optional>
#include <random>

#include "game/items/projectiles.hpp"
#include "testkit/race.hpp"

namespace {

using testkit::GameAddr;
namespace race_kit = testkit::race;
using rp = race_kit::racer;
using Vec3 = race_kit::Vec3;

constexpr int32_t unit = 0x10000;
constexpr int32_t range = 352 * unit;
constexpr Vec3 origin = {100 * unit, 20 * unit, -300 * unit};
constexpr GameAddr position_at = 0x80300000u; // the projectile's position
constexpr GameAddr angle_at = 0x80300010u;    // the s16 angle out
constexpr uint16_t untouched = 0x5A5A;

class HomingTest : public testkit::GameTest {
protected:
    void SetUp() override {
        testkit::load_fixed_math_tables(rdram.get());
        rdram.w32(position_at, (uint32_t)origin[0]);
        rdram.w32(position_at + 4, (uint32_t)origin[1]);
        rdram.w32(position_at + 8, (uint32_t)origin[2]);
    }
    struct Racer {
        uint32_t index;
        Vec3 offset; // from the projectile (y: the racer's contact height)
        uint32_t flags = 0;
        int16_t protection = 0;
        uint8_t active = 1;
    };
    void place(const Racer& r) {
        const GameAddr a = race_kit::racer_at(r.index);
        rdram.w8(a, rp::is_active, r.active);
        // The search reads the contact height (+0x5C), not the position's y.
        race_kit::write_array(rdram, a, rp::position,
                              {(int32_t)((uint32_t)origin[0] + (uint32_t)r.offset[0]), 0x7FFF0000,
                               (int32_t)((uint32_t)origin[2] + (uint32_t)r.offset[2])});
        rdram.w32(a, rp::base_height, (uint32_t)origin[1] + (uint32_t)r.offset[1]);
        rdram.w32(a, rp::state_flags, r.flags);
        rdram.w16(a, rp::protection_frames, (uint16_t)r.protection);
    }
    void clear_racers() {
        for (uint32_t i = 0; i < 4; i++) rdram.w8(race_kit::racer_at(i), rp::is_active, 0);
    }
    int32_t search(int32_t r, int16_t heading, int16_t skip) {
        rdram.w16(angle_at, untouched);
        return call(findRaceItemProjectileHomingTarget, position_at, r, (int32_t)heading, (int32_t)skip, angle_at);
    }
};

// Angles: straight ahead toward -z is 0, +x is -0x400, -x is +0x400.
TEST_F(HomingTest, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<Racer> racers;
        int16_t heading;
        int16_t skip;
        int32_t result;
        std::optional<int16_t> angle; // none: left as it was
    };
    const Case cases[] = {
        {"the nearest of three",
         {{0, {0, 0, -100 * unit}}, {1, {0, 0, -50 * unit}}, {3, {0, 0, -200 * unit}}},
         0,
         2,
         1,
         0},
        {"equal distances: the lower index", {{3, {30 * unit, 0, -40 * unit}}, {1, {0, 0, -50 * unit}}}, 0, -1, 1, 0},
        {"a nearer later racer replaces the first", {{0, {0, 0, -90 * unit}}, {2, {0, 0, -89 * unit}}}, 0, -1, 2, 0},
        {"-896 off the heading is in", {{2, {0, 0, -100 * unit}}}, 0x380, -1, 2, 0},
        {"+895 off the heading is in", {{2, {0, 0, -100 * unit}}}, -0x37F, -1, 2, 0},
        {"+896 off the heading is out", {{2, {0, 0, -100 * unit}}}, -0x380, -1, -1, std::nullopt},
        {"behind is out", {{2, {0, 0, 100 * unit}}}, 0, -1, -1, std::nullopt},
        {"on the spot, heading 0: angle 0 in the cone", {{1, {0, 5 * unit, 0}}}, 0, -1, 1, 0},
        {"on the spot, heading 0x800: angle 0 outside", {{1, {0, 5 * unit, 0}}}, 0x800, -1, -1, std::nullopt},
        {"x difference of the range", {{1, {range, 0, 0}}}, -0x400, -1, -1, std::nullopt},
        {"x difference just below the range", {{1, {range - 1, 0, 0}}}, -0x400, -1, 1, -0x400},
        {"height difference of the range", {{1, {0, range, -10 * unit}}}, 0, -1, -1, std::nullopt},
        {"height difference of -range", {{1, {0, -range, -10 * unit}}}, 0, -1, -1, std::nullopt},
        {"ground distance of the range", {{1, {0, 0, -range}}}, 0, -1, -1, std::nullopt},
        {"a box corner", {{1, {300 * unit, 0, -300 * unit}}}, -0x200, -1, -1, std::nullopt},
        {"the owner alone in the cone", {{2, {0, 0, -100 * unit}}}, 0, 2, -1, std::nullopt},
        {"the owner skipped, the next one taken", {{2, {0, 0, -100 * unit}}, {3, {0, 0, -150 * unit}}}, 0, 2, 3, 0},
        {"protected", {{1, {0, 0, -100 * unit}, 0, 1}}, 0, -1, -1, std::nullopt},
        {"reacting to a hit (0x2000)", {{1, {0, 0, -100 * unit}, 0x2000}}, 0, -1, -1, std::nullopt},
        {"in the spin-hit mode (0x400000)", {{1, {0, 0, -100 * unit}, 0x400000}}, 0, -1, -1, std::nullopt},
        {"other flags do not matter", {{1, {0, 0, -100 * unit}, 0xFFBFDFFF}}, 0, -1, 1, 0},
        {"inactive", {{1, {0, 0, -100 * unit}, 0, 0, 0}}, 0, -1, -1, std::nullopt},
        {"nobody", {}, 0, -1, -1, std::nullopt},
        // The game's |d|: a difference of -2^31 stays negative and so passes
        // the box; the height does not count in the distance.
        {"a height difference of -2^31 passes the box", {{1, {0, INT32_MIN, -10 * unit}}}, 0, -1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_racers();
        for (const Racer& r : c.racers) place(r);
        EXPECT_EQ(search(range, c.heading, c.skip), c.result);
        EXPECT_EQ(rdram.s16(angle_at), c.angle.value_or((int16_t)untouched));
        expect_stack_balanced();
    }
}

// Random placements against the model: the box on every axis, the cone
// from atan2 (the motion convention: a heading h moves along
// (-sin h, -cos h)), the nearest ground distance. Trials where any racer
// lies within a few units of a boundary or a tie are redrawn.
TEST_F(HomingTest, AgreesWithADoubleModel) {
    std::mt19937 random(20261216);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    int trials = 0, found = 0;
    while (trials < 3000) {
        const int32_t r = (int32_t)uniform(64 * unit, 512 * unit);
        const int16_t heading = (int16_t)std::uniform_int_distribution<int>(-2048, 2047)(random);
        const int16_t skip = (int16_t)std::uniform_int_distribution<int>(-1, 3)(random);
        clear_racers();
        bool near_boundary = false;
        int best = -1;
        double best_d = 0, best_angle = 0;
        std::vector<double> distances;
        for (uint32_t i = 0; i < 4; i++) {
            Racer racer{i,
                        {(int32_t)uniform(-1.3 * r, 1.3 * r), (int32_t)uniform(-1.3 * r, 1.3 * r),
                         (int32_t)uniform(-1.3 * r, 1.3 * r)}};
            const int kind = std::uniform_int_distribution<int>(0, 9)(random);
            if (kind == 0) racer.active = 0;
            if (kind == 1) racer.protection = 30;
            if (kind == 2) racer.flags = 0x2000;
            if (kind == 3) racer.flags = 0x400000;
            place(racer);
            if ((int16_t)i == skip || kind <= 3) continue;
            const double dx = racer.offset[0], dy = racer.offset[1], dz = racer.offset[2];
            for (double d : {dx, dy, dz}) near_boundary |= std::abs(std::abs(d) - r) < 2;
            const double turns = std::atan2(-dx, -dz) / (2 * M_PI) * 4096.0;
            const double off = std::remainder(turns - heading, 4096.0);
            near_boundary |= std::abs(off + 896) < 3 || std::abs(off - 896) < 3;
            const double d = std::sqrt(dx * dx + dz * dz);
            near_boundary |= std::abs(d - r) < 2;
            const bool candidate =
                std::abs(dx) < r && std::abs(dy) < r && std::abs(dz) < r && off >= -896 && off < 896 && d < r;
            if (!candidate) continue;
            for (double other : distances) near_boundary |= std::abs(other - d) < 2;
            distances.push_back(d);
            if (best == -1 || d < best_d) {
                best = (int)i;
                best_d = d;
                best_angle = turns;
            }
        }
        if (near_boundary) continue;
        trials++;
        SCOPED_TRACE(trials);
        const int32_t result = search(r, heading, skip);
        ASSERT_EQ(result, best);
        if (best == -1) {
            EXPECT_EQ(rdram.r16(angle_at), untouched);
            continue;
        }
        found++;
        EXPECT_LE(std::abs(std::remainder(rdram.s16(angle_at) - best_angle, 4096.0)), 2.0);
    }
    EXPECT_GT(found, 300); // the trials reach the interesting side too
}

} // namespace
