// The start/finish banners and the snow field through the real display-list
// builder in two viewports: each viewport's banner variant by its racer's
// lap, the scroll on every eighth frame and the vertex copy in the frame
// scratch, both windings; the flakes' random draws in order over a planted
// table, their fall and wrap, and where each viewport draws them for random
// eyes (negative too): within 128.0 of the eye on each axis, at the lattice
// copy of p - 128.0; what a pause changes; the frame scratch and the heap
// running out.
#include <gtest/gtest.h>

#include <random>

#include "course_list_fixture.hpp"
#include "drimzel/log.hpp"
#include "game/courses/race_course_info.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/random.hpp"
#include "testkit/race.hpp"

namespace coursetest {
namespace {

namespace v = courses::vram;
using bt = courses::start_finish_banner_task;
using st = courses::snow_field_task;
using sp = courses::snow_particle;

class BannerTest : public CourseListTest {
protected:
    void SetUp() override {
        CourseListTest::SetUp();
        viewports(2);
        for (uint32_t k = 0; k < 2; k++) {
            eye(k, {0, 0, 0});
            focus(k, 0, 0);
        }
        rdram.w16(race::course_id, 2);
        rdram.w16(race::lap_count, 3);
        rdram.w16(courses::course_race_info_address(2), courses::race_course_info::fixed_point_surface, 4);
        spawns.points[0] = {{100 * unit, 0, 0}, 0};
        spawns.points[4] = {{-100 * unit, 0, 50 * unit}, 0};
        extra = sprite_table(race::slot::course_extra, 3);
        // Vertex templates: distinct words, s = 40 × vertex + 3 × user id.
        for (uint32_t id = 0; id < 2; id++)
            for (uint32_t w = 0; w < 16; w++) rdram.w32(template_word(id, w), 0x01020304u * (w + 1) + id);
        for (uint32_t id = 0; id < 2; id++)
            for (uint32_t i = 0; i < 4; i++)
                rdram.w16(courses::banner_vertex_templates + 64 * id + 16 * i + 8, (uint16_t)(40 * i + 3 * id));
    }
    static GameAddr template_word(uint32_t id, uint32_t w) {
        return courses::banner_vertex_templates + 64 * id + 4 * w;
    }
    void laps(int8_t first, int8_t second) {
        rdram.w8(drimzel::racers::racer_address(0), rp::lap_count, (uint8_t)first);
        rdram.w8(drimzel::racers::racer_address(1), rp::lap_count, (uint8_t)second);
    }
    Lines banner(GameAddr image, GameAddr palette, GameAddr vertices) const {
        return lines(joined({{{0x06000000, 0x800D6270}, {0x01020040, 0x800DEE50}},
                             palette16_load(palette),
                             {{0xFD500000, image},
                              {0xF5500000, 0x07080060},
                              {0xE6000000, 0},
                              {0xF3000000, 0x070FF200},
                              {0xE7000000, 0},
                              {0xF5400800, 0x00080060},
                              {0xF2000000, 0x000FC03C},
                              {0x0400103F, vertices},
                              {0xB1060402, 0x00060200},
                              {0xB1020406, 0x00020600}}}));
    }

    testkit::race::FakeSpawnTransforms spawns;
    SpriteTable extra;
};

// User id 0 shows entry 0 on every lap; user id 1 entry 1, and entry 2 in
// a viewport whose racer is on the final lap; two viewports on different
// laps each show their own.
TEST_F(BannerTest, VariantsPerViewport) {
    const GameAddr t0 = task(v::initCourseStartFinishSprite, 0), t1 = task(v::initCourseStartFinishSprite, 1);
    update({t0, t1});
    EXPECT_EQ(spawns.asked, (std::vector<int16_t>{0, 4}));
    EXPECT_EQ(rdram.s32(t1, bt::position[0]), -100 * unit);
    struct Case {
        int8_t first, second;
        uint32_t image0, image1; // user id 1's entry in viewports 0 and 1
    };
    for (const Case& c : {Case{0, 1, 1, 1}, Case{1, 2, 1, 2}, Case{2, 0, 2, 1}}) {
        SCOPED_TRACE(std::to_string(c.first) + " and " + std::to_string(c.second));
        laps(c.first, c.second);
        update({t0, t1});
        const std::vector<Lines> d = build_drawn();
        ASSERT_EQ(d.size(), 4u);
        const GameAddr v0 = rdram.r32(t0, bt::vertices), v1 = rdram.r32(t1, bt::vertices);
        EXPECT_EQ(d[0], banner(extra.image(c.image0), extra.palette(c.image0), v1));
        EXPECT_EQ(d[1], banner(extra.image(0), extra.palette(0), v0));
        EXPECT_EQ(d[2], banner(extra.image(c.image1), extra.palette(c.image1), v1));
        EXPECT_EQ(d[3], banner(extra.image(0), extra.palette(0), v0));
    }
}

// +4 texels on every eighth frame, paused or not, wrapping at 64; each frame's vertices
// are the template with s raised by scroll × 32, copied once a frame.
TEST_F(BannerTest, ScrollAndTheVertexCopy) {
    const GameAddr t = task(v::initCourseStartFinishSprite, 1);
    update({t});
    int16_t scroll = 0;
    for (uint16_t frame = 1; frame <= 140; frame++) {
        rdram.w16(drimzel::game_tasks::game_frame_counter, frame);
        rdram.w8(race::pause_flag, frame > 70 ? 1 : 0); // the scroll runs on while paused
        update({t});
        if (frame % 8 == 0) scroll = (int16_t)((scroll + 4) % 64);
        ASSERT_EQ(rdram.s16(t, bt::scroll), scroll) << frame;
        if (frame % 23 != 0) continue;
        const std::vector<Lines> d = build_drawn();
        const GameAddr vertices = rdram.r32(t, bt::vertices);
        ASSERT_EQ(d.size(), 2u);
        EXPECT_EQ(d[0], d[1]);
        for (uint32_t w = 0; w < 16; w++) {
            const uint32_t want = w % 4 == 2 ? (rdram.r32(template_word(1, w)) & 0xFFFF) |
                                                   ((uint32_t)(uint16_t)(40 * (w / 4) + 3 + 32 * scroll) << 16)
                                             : rdram.r32(template_word(1, w));
            EXPECT_EQ(rdram.r32(vertices + 4 * w), want) << w;
        }
        EXPECT_EQ(rdram.s16(courses::banner_vertex_templates + 64 + 8), 3); // the template stays
    }
}

// A frame whose scratch has no room for the vertices draws no banner in
// either viewport; the next frame does.
TEST_F(BannerTest, NoVerticesNoBanner) {
    const GameAddr t = task(v::initCourseStartFinishSprite, 0);
    update({t});
    update({t});
    testkit::fake(allocMenuRenderScratch, [](uint8_t*, recomp_context* c) { recomp::ret(c, 0); });
    EXPECT_EQ(build_drawn(), (std::vector<Lines>{Lines{}, Lines{}}));
    testkit::fake(allocMenuRenderScratch, [](uint8_t* r, recomp_context* c) { ::allocMenuRenderScratch(r, c); });
    update({t});
    EXPECT_FALSE(build_drawn()[0].empty());
}

// ---- Snow ----

class SnowTest : public CourseListTest {
protected:
    void SetUp() override {
        CourseListTest::SetUp();
        viewports(2);
        rdram.w16(race::course_id, 6);
        rdram.w8(race::player_count, 1);
        // Not frame 0, where the main sequence takes a second step.
        rdram.w16(drimzel::game_tasks::game_frame_counter, 5);
        for (uint32_t i = 1; i < 256; i++) rdram.w8(drimzel::rng::table + i, (uint8_t)((i * 37 + 11) & 0xFF));
    }
    static int32_t drawn_value(uint32_t k) { return (int32_t)(((k * 37 + 11) & 0xFF) << 16); }
    GameAddr particle(GameAddr t, uint32_t i) const { return rdram.r32(t, st::particles) + sp::size * i; }
    int32_t coordinate(GameAddr t, uint32_t i, uint32_t k) const { return rdram.s32(particle(t, i), sp::position[k]); }
};

// 15 flakes, or 60 without players; x, y, z drawn in that order from the
// main sequence; the flake image and palette of sprite 66.
TEST_F(SnowTest, SetUpDrawsXYZInOrder) {
    for (uint8_t players : {1, 0}) {
        SCOPED_TRACE(players);
        SetUp();
        rdram.w8(race::player_count, players);
        rdram.w16(drimzel::rng::main_counter, 0);
        const GameAddr t = task(v::initFrostvaleSnowParticles, 0);
        update({t});
        const uint32_t n = players ? 15 : 60;
        EXPECT_EQ(rdram.s16(t, st::count), (int16_t)n);
        EXPECT_EQ(rdram.r16(drimzel::rng::main_counter) & 0xFF, (3 * n) & 0xFF);
        for (uint32_t i = 0; i < n; i++)
            for (uint32_t k = 0; k < 3; k++)
                EXPECT_EQ(coordinate(t, i, k), drawn_value((1 + 3 * i + k) & 0xFF)) << i << "," << k;
        EXPECT_EQ(rdram.r32(t, st::image), shared.image(66));
        EXPECT_EQ(rdram.r32(t, st::palette), shared.palette(66));
        EXPECT_EQ(rdram.r32(t, ctask::function), v::updateFrostvaleSnowParticles);
    }
}

// 10.0 along x a frame; at 256.0 back to 0 with z and then y drawn anew; y
// falls 3.0 a frame and wraps below 0 to just under 256.0. Paused or not.
TEST_F(SnowTest, DriftFallAndWrap) {
    const GameAddr t = task(v::initFrostvaleSnowParticles, 0);
    update({t});
    auto put = [&](uint32_t i, int32_t x, int32_t y) {
        rdram.w32(particle(t, i), sp::position[0], (uint32_t)x);
        rdram.w32(particle(t, i), sp::position[1], (uint32_t)y);
    };
    put(0, 246 * unit, 100 * unit); // reaches 256.0: wraps
    put(1, 245 * unit, 2 * unit);   // 255.0, and y below 0
    put(2, 0, 0);
    rdram.w8(race::pause_flag, 1);
    const uint16_t before = rdram.r16(drimzel::rng::main_counter);
    update({t});
    const uint32_t next = (uint32_t)(before + 1);
    EXPECT_EQ(coordinate(t, 0, 0), 0);
    EXPECT_EQ(coordinate(t, 0, 2), drawn_value(next & 0xFF));
    EXPECT_EQ(coordinate(t, 0, 1), (int32_t)(((uint32_t)drawn_value((next + 1) & 0xFF) - 3 * unit) & 0xFFFFFF));
    EXPECT_EQ(coordinate(t, 1, 0), 255 * unit);
    EXPECT_EQ(coordinate(t, 1, 1), (int32_t)(0x1000000 - unit));
    EXPECT_EQ(coordinate(t, 2, 1), 253 * unit);
    EXPECT_EQ(rdram.r16(drimzel::rng::main_counter), (uint16_t)(before + 2));
}

// For random eyes, negative too, each viewport draws every flake within
// [eye - 128.0, eye + 128.0) on each axis, at the copy of p - 128.0 on the
// 256.0 lattice; the texture once per viewport, five commands a flake.
TEST_F(SnowTest, EachViewportSeesTheLatticeCopyAroundItsEye) {
    std::mt19937 random(96);
    const GameAddr t = task(v::initFrostvaleSnowParticles, 0);
    update({t});
    for (int round = 0; round < 20; round++) {
        for (uint32_t k = 0; k < 2; k++)
            eye(k, {(int32_t)random(), (int32_t)random(), round == 0 ? INT32_MIN : (int32_t)random()});
        update({t});
        const std::vector<Lines> d = build_drawn();
        ASSERT_EQ(d.size(), 2u);
        for (uint32_t view = 0; view < 2; view++) {
            const Commands& c = drawn[view].commands;
            ASSERT_EQ(c.size(), 13u + 1 + 15 * 4);
            EXPECT_EQ(lines(Commands(c.begin(), c.begin() + 14)),
                      lines(joined({sprite_load(rdram.r32(t, st::image), rdram.r32(t, st::palette), 32, 32),
                                    {{0x06000000, 0x800D6270}}})));
            for (uint32_t i = 0; i < 15; i++) {
                const auto* f = &c[14 + 4 * i];
                const GameAddr m = f[0].second;
                EXPECT_EQ(lines(Commands(f, f + 4)), lines({{0x01020040, m},
                                                            {0x01000040, drawn[view].camera_rotation},
                                                            {0x04000C2F, 0x800D63D0},
                                                            {0xBF000000, 0x00000402}}));
                for (uint32_t k = 0; k < 3; k++) {
                    const int32_t at = matrix_element(rdram, m, 3, (int)k);
                    // In the game's 32-bit arithmetic: an eye at the world's edge wraps.
                    const int32_t from_eye = (int32_t)((uint32_t)at - (uint32_t)eyes[view][k]);
                    EXPECT_GE(from_eye, -0x800000) << view << " " << i << " " << k;
                    EXPECT_LT(from_eye, 0x800000) << view << " " << i << " " << k;
                    const uint32_t p = (uint32_t)coordinate(t, i, k);
                    EXPECT_EQ(((uint32_t)at - (p - 0x800000u)) & 0xFFFFFFu, 0u) << view << " " << i << " " << k;
                }
            }
        }
    }
}

// A flake whose matrix the scratch cannot hold is skipped, the others drawn.
TEST_F(SnowTest, AFlakeWithoutAMatrixIsSkipped) {
    const GameAddr t = task(v::initFrostvaleSnowParticles, 0);
    update({t});
    update({t});
    int asked = 0;
    testkit::fake(allocFixedTransformMatrix, [&asked](uint8_t* r, recomp_context* c) {
        if (asked++ == 3) recomp::ret(c, 0);
        else ::allocFixedTransformMatrix(r, c);
    });
    build_drawn();
    EXPECT_EQ(drawn[0].commands.size(), 14u + 14 * 4);
    EXPECT_EQ(drawn[1].commands.size(), 14u + 15 * 4);
}

// Mended: with no block for the particles the field has no flakes (no
// random draws, nothing drawn) and one diagnostic line.
TEST_F(SnowTest, AFullHeapLeavesNoFlakes) {
    testkit::fake(allocRelocatableHeapBlock, [](uint8_t*, recomp_context* c) { recomp::ret(c, -1); });
    const uint16_t before = rdram.r16(drimzel::rng::main_counter);
    drimzel::log::Capture logged;
    const GameAddr t = task(v::initFrostvaleSnowParticles, 0);
    update({t});
    update({t});
    EXPECT_EQ(rdram.r16(drimzel::rng::main_counter), before);
    EXPECT_EQ(rdram.r32(t, st::particles), 0u);
    EXPECT_EQ(rdram.r16(drimzel::assets::slot_address(race::slot::snow_particles)), 0xFFFF);
    EXPECT_EQ(logged.lines().size(), 1u);
    EXPECT_EQ(build_drawn(), (std::vector<Lines>{Lines{}, Lines{}}));
}

} // namespace
} // namespace coursetest
