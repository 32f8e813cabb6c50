// Moving course objects on the course draw fixture: a flat grid course
// planted in slot 27, the shared model blocks in slots 10 and 11, the
// fixed-point tables (true sines), the objects' states registered at their
// addresses, logged world sounds, racers placed by their collision fields,
// camera focus points, a planted random table, and packed matrices checked
// against rotations and scales built here in double precision.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "course_draw_fixture.hpp"
#include "course_surface_fixture.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/random.hpp"
#include "game/race/session.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/race_player.hpp"
#include "testkit/fixed_tables.hpp"

namespace coursetest {

using rp = drimzel::racers::race_player;
constexpr int32_t unit = 0x10000;

struct Sound {
    int16_t id;
    GameAddr position;
    int16_t volume, argument;
    bool operator==(const Sound&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Sound& s) {
    return os << s.id << " at " << std::hex << s.position << std::dec << " " << s.volume << " " << s.argument;
}

// fixedSine of the planted table: the sample shifted right by 3, exact at a
// quarter and three quarters of a turn.
inline int32_t planted_sine(int32_t angle) {
    const uint32_t a = (uint32_t)angle & 0xFFF;
    if (a == 1024) return 4096;
    if (a == 3072) return -4096;
    return testkit::sine_sample(a) >> 3;
}
inline int32_t planted_cosine(int32_t angle) { return planted_sine(angle + 1024); }

// A render queue's requests, the one queued last first: (draw function,
// argument).
using Queued = std::vector<std::pair<uint32_t, GameAddr>>;

class CourseObjectTest : public CourseDrawTest {
protected:
    // 8 × 8 cells of 200.0 around the origin, the ground at 14.0.
    static constexpr int16_t ground_asset = 7;
    static constexpr int32_t ground = ground_asset << 17;
    static coursefix::GridLayout flat_layout() {
        return {.x0 = -400,
                .z0 = 400,
                .cell_width = 100,
                .cell_length = 100,
                .columns = 8,
                .rows = 8,
                .height = [](uint32_t, uint32_t) { return ground_asset; }};
    }

    void SetUp() override {
        CourseDrawTest::SetUp();
        testkit::load_fixed_math_tables(rdram);
        slot10 = block_in_slot(race::slot::common_raw, 0x100);
        slot11 = block_in_slot(race::slot::common_a, 0x100);
        testkit::fake(enqueuePositionalSoundEffect, [this](uint8_t* r, recomp_context* c) {
            auto [id, position, volume, argument] = recomp::args<int16_t, GameAddr, int16_t, int16_t>(r, c);
            sounds.push_back({id, position, volume, argument});
        });
    }

    void register_functions(std::initializer_list<std::pair<uint32_t, recomp_func_t>> functions) {
        for (const auto& [address, fn] : functions) testkit::register_function(address, fn);
    }
    void plant_flat_course(int16_t course) { coursefix::plant(rdram, &ctx, grid.asset(), {}, course); }

    // The focus point of camera v (what the objects' movement test reads).
    void focus(uint32_t v, int32_t x, int32_t z) {
        rdram.w32(race::camera_address(v), race::race_camera::eye[0], (uint32_t)x);
        rdram.w32(race::camera_address(v), race::race_camera::eye[2], (uint32_t)z);
    }
    void pause(bool on) { rdram.w8(race::pause_flag, on ? 1 : 0); }

    // Random entries from table index `first` on (the counters start at 0 and
    // advance before they read).
    void plant_random(uint32_t first, std::initializer_list<uint8_t> values) {
        uint32_t i = first;
        for (uint8_t v : values) rdram.w8(drimzel::rng::table + (i++ & 0xFF), v);
    }
    uint16_t secondary_draws() const { return rdram.r16(drimzel::rng::secondary_counter); }

    // Racer n active at (x, z) with its collision cylinder standing at y.
    void place_racer(uint32_t n, int32_t x, int32_t y, int32_t z, int32_t radius = unit, int32_t height = 6 * unit) {
        const GameAddr r = drimzel::racers::racer_address(n);
        rdram.w16(r, rp::racer_index, (uint16_t)n);
        rdram.w8(r, rp::is_active, 1);
        rdram.w32(r, rp::position[0], (uint32_t)x);
        rdram.w32(r, rp::position[1], (uint32_t)y);
        rdram.w32(r, rp::position[2], (uint32_t)z);
        rdram.w32(r, rp::base_height, (uint32_t)y);
        rdram.w32(r, rp::collision_radius, (uint32_t)radius);
        rdram.w32(r, rp::collision_height, (uint32_t)height);
    }
    double racer_distance(uint32_t n, int32_t x, int32_t z) const {
        const GameAddr r = drimzel::racers::racer_address(n);
        return std::hypot((double)rdram.s32(r, rp::position[0]) - x, (double)rdram.s32(r, rp::position[2]) - z) / unit;
    }

    // The rotation part of a packed matrix against a turn about Y by
    // `angle` (4096 a turn) with the x and z columns scaled by `horizontal`
    // and the y column by `vertical`, within `tolerance`.
    void expect_rotation_y(GameAddr m, double angle, double horizontal, double vertical, double tolerance) const {
        const double a = 2.0 * M_PI * angle / 4096.0, c = std::cos(a), s = std::sin(a);
        expect_rotation(m,
                        {{{c * horizontal, 0, -s * horizontal}, {0, vertical, 0}, {s * horizontal, 0, c * horizontal}}},
                        tolerance);
    }
    using Rows = std::array<std::array<double, 3>, 3>;
    void expect_rotation(GameAddr m, const Rows& rows, double tolerance) const {
        for (int r = 0; r < 3; r++) {
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(matrix_element(rdram, m, r, k) / 65536.0, rows[(size_t)r][(size_t)k], tolerance)
                    << r << "," << k;
            EXPECT_EQ(matrix_element(rdram, m, r, 3), 0) << r;
        }
        EXPECT_EQ(matrix_element(rdram, m, 3, 3), 0x10000);
    }
    // The translation row, in 16.16, within `tolerance` of those units.
    void expect_translation(GameAddr m, double x, double y, double z, double tolerance) const {
        EXPECT_NEAR(matrix_element(rdram, m, 3, 0), x, tolerance);
        EXPECT_NEAR(matrix_element(rdram, m, 3, 1), y, tolerance);
        EXPECT_NEAR(matrix_element(rdram, m, 3, 2), z, tolerance);
    }

    // Every model draw of a list from its sync: the prologue with slots 10
    // and 11 (or 8 and 9), the matrix load and the display-list call.
    Lines model_draw(GameAddr seg2, GameAddr seg3, GameAddr matrix, uint32_t list) const {
        return lines(
            {{0xE7000000, 0}, {0xBC000806, seg2}, {0xBC000C06, seg3}, {0x01020040, matrix}, {0x06000000, list}});
    }
    std::vector<Lines> model_draws(const Lines& dl, GameAddr seg2, GameAddr seg3) const {
        return runs_from(dl, lines({{0xE7000000, 0}, {0xBC000806, seg2}, {0xBC000C06, seg3}}), 5);
    }

    // Builds the frame's lists and checks that the object's model is drawn
    // in both viewports with the one matrix built for the frame (counted by
    // count_matrices); returns that matrix, read from the object's word.
    GameAddr build_model_in_two_viewports(GameAddr object, recomp::Field<uint32_t> matrix_word, GameAddr seg2,
                                          GameAddr seg3, uint32_t list) {
        const Lines dl = lines(build());
        EXPECT_EQ(matrices_built, 1);
        const GameAddr m = rdram.r32(object, matrix_word);
        const std::vector<Lines> draws = model_draws(dl, seg2, seg3);
        EXPECT_EQ(draws.size(), 2u);
        for (const Lines& d : draws) EXPECT_EQ(d, model_draw(seg2, seg3, m, list));
        return m;
    }

    Queued queued(uint32_t queue) const {
        using cn = drimzel::render::callback_node;
        Queued out;
        for (GameAddr n = rdram.r32(queue); n != 0; n = rdram.r32(n, cn::next))
            out.push_back({rdram.r32(n, cn::function), rdram.r32(n, cn::argument)});
        return out;
    }

    // Counts the matrices built, passing each request on.
    void count_matrices() {
        testkit::fake(allocFixedTransformMatrix, [this](uint8_t* r, recomp_context* c) {
            matrices_built++;
            if (fail_matrices > 0) {
                fail_matrices--;
                recomp::ret(c, 0);
                return;
            }
            ::allocFixedTransformMatrix(r, c);
        });
    }

    coursefix::GridCourse grid{flat_layout()};
    GameAddr slot10 = 0, slot11 = 0;
    std::vector<Sound> sounds;
    int matrices_built = 0, fail_matrices = 0;
};

} // namespace coursetest
