// The rank model and the three animated models of course 4 through the
// real display-list builder in two viewports: the rank model's variant per
// viewport by its racer's lap, the triple particle's bob heights, the
// composed matrices of the trailing particle and the spinning object decoded
// from the packed words against rotations built in double precision over
// the planted table of true sines, which of them stop while paused, and the
// frame scratch failing for one part at a time.
#include <gtest/gtest.h>

#include <cmath>

#include "course_list_fixture.hpp"
#include "game/courses/race_course_info.hpp"
#include "testkit/race.hpp"

namespace coursetest {
namespace {

namespace v = courses::vram;
using rmt = courses::rank_model_task;
using tpt = courses::triple_particle_task;
using trt = courses::trailing_particle_task;
using spt = courses::spinning_object_task;
using Rows = std::array<std::array<double, 3>, 3>;

// The elementary rotations of the builders (4096 a turn), and products.
Rows rx(double a) {
    const double r = 2 * M_PI * a / 4096, c = std::cos(r), s = std::sin(r);
    return {{{1, 0, 0}, {0, c, s}, {0, -s, c}}};
}
Rows ry(double a) {
    const double r = 2 * M_PI * a / 4096, c = std::cos(r), s = std::sin(r);
    return {{{c, 0, -s}, {0, 1, 0}, {s, 0, c}}};
}
Rows rz(double a) {
    const double r = 2 * M_PI * a / 4096, c = std::cos(r), s = std::sin(r);
    return {{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
}
Rows operator*(const Rows& a, const Rows& b) {
    Rows out{};
    for (size_t i = 0; i < 3; i++)
        for (size_t j = 0; j < 3; j++)
            for (size_t k = 0; k < 3; k++) out[i][j] += a[i][k] * b[k][j];
    return out;
}

class ModelsTest : public CourseListTest {
protected:
    void SetUp() override {
        CourseListTest::SetUp();
        viewports(2);
        for (uint32_t k = 0; k < 2; k++) {
            eye(k, {0, 0, 0});
            focus(k, 0, 0);
        }
        count_matrices();
        rdram.w16(race::course_id, 4);
    }
    // The matrix of part k as built this frame, from the task's word.
    std::vector<Lines> frame(GameAddr t) {
        update({t});
        matrices_built = 0;
        return build_drawn();
    }
    void pause(bool on) { rdram.w8(race::pause_flag, on ? 1 : 0); }
    // Fails only the n-th matrix asked for from now on (0 for the first).
    void fail_matrix(int n) {
        asked = 0;
        testkit::fake(allocFixedTransformMatrix, [this, n](uint8_t* r, recomp_context* c) {
            if (asked++ == n) recomp::ret(c, 0);
            else ::allocFixedTransformMatrix(r, c);
        });
    }
    int asked = 0;
    // The course's spawn points, as the rank model asks for them.
    testkit::race::FakeSpawnTransforms spawns;
    Lines course_models(std::initializer_list<std::pair<GameAddr, uint32_t>> parts) const {
        Commands c = {{0xE7000000, 0}, {0xBC000806, slot8}, {0xBC000C06, slot9}};
        for (const auto& [m, list] : parts) {
            c.push_back({0x01020040, m});
            c.push_back({0x06000000, list});
        }
        return lines(c);
    }
};

// Three laps: variant 0 at lap counts 0 and 1, 1 from 2 on; each viewport
// shows its own racer's. User id 0 stands at surface 1, user id 1 at the
// course's fixed point; each matrix is built once a frame.
TEST_F(ModelsTest, RankModelVariantFollowsEachViewportsRacer) {
    rdram.w16(race::course_id, 0);
    rdram.w16(race::lap_count, 3);
    rdram.w16(courses::course_race_info_address(0), courses::race_course_info::fixed_point_surface, 5);
    spawns.points[1] = {{10 * unit, 2 * unit, 20 * unit}, 512};
    spawns.points[5] = {{30 * unit, 0, -40 * unit}, 1000};
    for (uint32_t id = 0; id < 2; id++)
        for (uint32_t k = 0; k < 2; k++)
            rdram.w32(courses::rank_model_lists_address(0, id) + 4 * k, 0x0300A000u + 0x100 * id + 0x10 * k);
    const GameAddr t0 = task(v::initRaceCourseRankModel, 0), t1 = task(v::initRaceCourseRankModel, 1);
    update({t0, t1});
    EXPECT_EQ(spawns.asked, (std::vector<int16_t>{1, 5}));
    struct Case {
        int8_t lap0, lap1;
        uint32_t variant0, variant1;
    };
    for (const Case& c : {Case{0, 1, 0, 0}, Case{1, 2, 0, 1}, Case{2, 0, 1, 0}, Case{3, 2, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.lap0) + " and " + std::to_string(c.lap1));
        rdram.w8(drimzel::racers::racer_address(0), rp::lap_count, (uint8_t)c.lap0);
        rdram.w8(drimzel::racers::racer_address(1), rp::lap_count, (uint8_t)c.lap1);
        update({t0, t1});
        matrices_built = 0;
        const std::vector<Lines> d = build_drawn();
        EXPECT_EQ(matrices_built, 2);
        ASSERT_EQ(d.size(), 4u);
        const GameAddr m0 = rdram.r32(t0, rmt::matrix), m1 = rdram.r32(t1, rmt::matrix);
        // Queued last first: user id 1 draws before user id 0 in each viewport.
        EXPECT_EQ(d[0], course_models({{m1, 0x0300A100u + 0x10 * c.variant0}}));
        EXPECT_EQ(d[1], course_models({{m0, 0x0300A000u + 0x10 * c.variant0}}));
        EXPECT_EQ(d[2], course_models({{m1, 0x0300A100u + 0x10 * c.variant1}}));
        EXPECT_EQ(d[3], course_models({{m0, 0x0300A000u + 0x10 * c.variant1}}));
        expect_rotation_y(m0, 512, 1, 1, 2.0 / 4096);
        expect_translation(m0, 10 * unit, 2 * unit, 20 * unit, 0);
        expect_rotation_y(m1, 1000, 1, 1, 2.0 / 4096);
        expect_translation(m1, 30 * unit, 0, -40 * unit, 0);
    }
}

// Parts 2 and 3 bob in opposite phase around 8.0 above part 1: both 8.0 up
// at a sine of 0, 0 and 16.0 at 4096; the three turn by the same angle.
TEST_F(ModelsTest, TripleParticleBobHeights) {
    const GameAddr p = courses::triple_particle_positions;
    rdram.w32(p, (uint32_t)(5 * unit));
    rdram.w32(p + 4, (uint32_t)(7 * unit));
    rdram.w32(p + 8, (uint32_t)(-9 * unit));
    const GameAddr t = task(v::initRaceCourseTripleParticle, 0);
    update({t});
    struct Case {
        int16_t angle; // before the frame's turn of 4
        double second, third;
    };
    // 16 × (angle + 4): 4096 wraps to a sine of 0; 1024 gives 4096; 3072 -4096.
    for (const Case& c : {Case{252, 8, 8}, Case{60, 0, 16}, Case{188, 16, 0}}) {
        SCOPED_TRACE(c.angle);
        rdram.w16(t, tpt::angle, (uint16_t)c.angle);
        const std::vector<Lines> d = frame(t);
        EXPECT_EQ(matrices_built, 3);
        uint32_t m[3];
        for (uint32_t k = 0; k < 3; k++) {
            m[k] = rdram.r32(t, tpt::matrices[k]);
            expect_rotation_y(m[k], c.angle + 4, 1, 1, 2.0 / 4096);
            EXPECT_EQ(matrix_element(rdram, m[k], 3, 0), 5 * unit);
            EXPECT_EQ(matrix_element(rdram, m[k], 3, 2), -9 * unit);
        }
        EXPECT_EQ(matrix_element(rdram, m[0], 3, 1), 7 * unit);
        EXPECT_EQ(matrix_element(rdram, m[1], 3, 1), 7 * unit + (int32_t)(c.second * unit));
        EXPECT_EQ(matrix_element(rdram, m[2], 3, 1), 7 * unit + (int32_t)(c.third * unit));
        const Lines all = course_models({{m[0], 0x0200C1C8}, {m[1], 0x0200C6A0}, {m[2], 0x0200C7D8}});
        EXPECT_EQ(d, (std::vector<Lines>{all, all}));
    }
}

// The spinning part: at the offset turned by the heading, spun about its own
// z axis, then turned by the heading: Rz(spin) · Ry(heading).
TEST_F(ModelsTest, TrailingParticleComposedMatrices) {
    const int16_t heading = 300;
    const std::array<int32_t, 3> position = {40 * unit, 3 * unit, -60 * unit}, offset = {0, 12 * unit, 20 * unit};
    for (uint32_t k = 0; k < 3; k++) {
        rdram.w32(courses::trailing_particle_positions + 4 * k, (uint32_t)position[k]);
        rdram.w32(courses::trailing_particle_offset + 4 * k, (uint32_t)offset[k]);
    }
    rdram.w16(courses::trailing_particle_headings, (uint16_t)heading);
    const GameAddr t = task(v::initWhirlbayTrailingParticle, 0);
    update({t});
    rdram.w16(t, trt::spin_angle, 592); // 600 after this frame's step
    const std::vector<Lines> d = frame(t);
    const GameAddr base = rdram.r32(t, trt::base_matrix), spin = rdram.r32(t, trt::spin_matrix);
    EXPECT_EQ(matrices_built, 2);
    expect_rotation(base, ry(heading), 2.0 / 4096);
    expect_translation(base, position[0], position[1], position[2], 0);
    expect_rotation(spin, rz(600) * ry(heading), 3.0 / 4096);
    const Rows turn = ry(heading);
    double moved[3];
    for (size_t j = 0; j < 3; j++)
        moved[j] = position[j] + offset[0] * turn[0][j] + offset[1] * turn[1][j] + offset[2] * turn[2][j];
    // Each product truncated to Q12: within 20.0 / 4096 on each axis.
    expect_translation(spin, moved[0], moved[1], moved[2], 2 * 20.0 * unit / 4096);
    const Lines all = course_models({{base, 0x0200CE48}, {spin, 0x0200CC20}});
    EXPECT_EQ(d, (std::vector<Lines>{all, all}));
}

// The upper piece, 256.0 above the base: Ry(spin) · Rz(tilt z) · Rx(tilt x), each
// tilt the wobble phase's sine >> 5.
TEST_F(ModelsTest, SpinningObjectComposedMatrices) {
    const std::array<int32_t, 3> position = {-20 * unit, 1 * unit, 70 * unit};
    for (uint32_t k = 0; k < 3; k++) rdram.w32(courses::spinning_object_positions + 4 * k, (uint32_t)position[k]);
    const GameAddr t = task(v::initRaceCourseSpinningObject, 0);
    update({t});
    rdram.w16(t, spt::angle, 904);           // 1000 after the frame's turn
    rdram.w16(t, spt::wobble_phase_x, 1008); // 1024: a tilt of 4096 >> 5 = 128
    rdram.w16(t, spt::wobble_phase_z, 196);  // 200
    const std::vector<Lines> d = frame(t);
    EXPECT_EQ(matrices_built, 2);
    const GameAddr base = rdram.r32(t, spt::base_matrix), part = rdram.r32(t, spt::matrix);
    expect_rotation(base, ry(0), 0);
    expect_translation(base, position[0], position[1], position[2], 0);
    const int32_t tilt_x = planted_sine(1024) >> 5, tilt_z = planted_sine(200) >> 5;
    EXPECT_EQ(tilt_x, 128);
    expect_rotation(part, ry(1000) * rz(tilt_z) * rx(tilt_x), 3.0 / 4096);
    expect_translation(part, position[0], position[1] + 256 * unit, position[2], 0);
    const Lines all = course_models({{base, 0x0200D3A8}, {part, 0x0200CFB0}});
    EXPECT_EQ(d, (std::vector<Lines>{all, all}));
}

// While paused the triple particle still turns; the trailing particle and
// the spinning object hold still; all three still draw.
TEST_F(ModelsTest, WhichModelsStopWhilePaused) {
    const GameAddr triple = task(v::initRaceCourseTripleParticle, 0);
    const GameAddr trailing = task(v::initWhirlbayTrailingParticle, 0);
    const GameAddr spinner = task(v::initRaceCourseSpinningObject, 0);
    update({triple, trailing, spinner});
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused);
        pause(paused);
        const int16_t a = rdram.s16(triple, tpt::angle), s = rdram.s16(trailing, trt::spin_angle);
        const int16_t sa = rdram.s16(spinner, spt::angle), sx = rdram.s16(spinner, spt::wobble_phase_x),
                      sz = rdram.s16(spinner, spt::wobble_phase_z);
        update({triple, trailing, spinner});
        EXPECT_EQ(rdram.s16(triple, tpt::angle), a + 4);
        EXPECT_EQ(rdram.s16(trailing, trt::spin_angle), paused ? s : s + 8);
        EXPECT_EQ(rdram.s16(spinner, spt::angle), paused ? sa : sa + 96);
        EXPECT_EQ(rdram.s16(spinner, spt::wobble_phase_x), paused ? sx : sx + 16);
        EXPECT_EQ(rdram.s16(spinner, spt::wobble_phase_z), paused ? sz : sz + 4);
        EXPECT_EQ(build_drawn().size(), 6u);
    }
}

// A frame whose scratch fails any one part's matrix draws none of the
// object's parts, in either viewport, and asks no more in the second.
TEST_F(ModelsTest, ScratchExhaustionOfOnePartDrawsNothing) {
    struct Case {
        uint32_t init;
        int parts;
    };
    for (const Case& c : {Case{v::initRaceCourseTripleParticle, 3}, Case{v::initWhirlbayTrailingParticle, 2},
                          Case{v::initRaceCourseSpinningObject, 2}, Case{v::initRaceCourseRankModel, 1}}) {
        for (int k = 0; k < c.parts; k++) {
            SCOPED_TRACE(std::to_string(c.init) + " part " + std::to_string(k));
            SetUp();
            const GameAddr t = task(c.init, 1);
            update({t});
            fail_matrix(k);
            const std::vector<Lines> d = frame(t);
            EXPECT_EQ(d, (std::vector<Lines>{Lines{}, Lines{}}));
            // The next frame has room again.
            count_matrices();
            const std::vector<Lines> again = frame(t);
            ASSERT_EQ(again.size(), 2u);
            EXPECT_FALSE(again[0].empty());
            EXPECT_EQ(matrices_built, c.parts);
        }
    }
}

} // namespace
} // namespace coursetest
