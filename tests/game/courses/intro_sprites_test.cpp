// The course intro sprites through the real display-list builder in two
// viewports: the two lists (empty: the framing only; a repeated sprite: one
// load, two quads; a culled entry between equal sprites), the animated
// flip between frames 3 and 4 and back at 8; the billboards over a planted
// random table: launches at 30, 60 and 90 frames, the fall at 0.25 a frame
// per frame, the pause drawn at the end of a flight, the draw.
#include <gtest/gtest.h>

#include "course_list_fixture.hpp"
#include "drimzel/log.hpp"
#include "game/courses/intro_sprites.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/random.hpp"

namespace coursetest {
namespace {

namespace v = courses::vram;
using bt = courses::intro_billboard_task;
using lt = courses::sprite_list_task;

constexpr int32_t seen_by_both = 1000 * unit; // eyes at x 0 and 2500.0
constexpr int32_t seen_by_second = 4000 * unit;
constexpr GameAddr quads = 0x80620000u;

class IntroSpritesTest : public CourseListTest {
protected:
    void SetUp() override {
        CourseListTest::SetUp();
        register_functions({{v::initRaceIntroModelMeshes, initRaceIntroModelMeshes},
                            {v::enqueueDrawRaceIntroModelMeshes, enqueueDrawRaceIntroModelMeshes},
                            {v::drawRaceIntroModelMeshes, drawRaceIntroModelMeshes},
                            {v::initRaceIntroAnimatedBillboards, initRaceIntroAnimatedBillboards},
                            {v::enqueueDrawRaceIntroAnimatedBillboards, enqueueDrawRaceIntroAnimatedBillboards},
                            {v::drawRaceIntroAnimatedBillboards, drawRaceIntroAnimatedBillboards},
                            {v::initRaceIntroBillboard, initRaceIntroBillboard},
                            {v::waitRaceIntroBillboardSpawn, waitRaceIntroBillboardSpawn},
                            {v::updateRaceIntroBillboard, updateRaceIntroBillboard},
                            {v::drawRaceIntroBillboard, drawRaceIntroBillboard}});
        for (recomp_func_t draw : {drawRaceIntroModelMeshes, drawRaceIntroAnimatedBillboards, drawRaceIntroBillboard})
            record_draws(draw);
        viewports(2);
        eye(0, {0, 0, 0});
        eye(1, {2500 * unit, 0, 0});
        rdram.w16(race::course_id, 6);
        rdram.w16(drimzel::game_tasks::game_frame_counter, 1);
        extra = sprite_table(race::slot::course_extra, 8, {{16, 16}, {16, 16}, {32, 16}, {32, 32}, {8, 8}});
        rdram.w32(courses::intro_sprite_quads + 4 * 6, quads);
    }
    // The list of the course (intro or animated) with entries (x, sprite).
    void plant(uint32_t table, const std::vector<std::pair<int32_t, int8_t>>& entries) {
        plant_list(
            table, 6, list_area, 16, entries.size(),
            [&](GameAddr e, uint32_t i) {
                rdram.w8(e, (uint8_t)entries[i].second);
                rdram.w32(e + 4, (uint32_t)entries[i].first);
            },
            0, 1);
    }
    Commands quad(GameAddr matrix, GameAddr rotation, GameAddr vertices) const {
        return {{0x01020040, matrix}, {0x01000040, rotation}, {0x0400103F, vertices}, {0xB1060402, 0x00060200}};
    }
    Commands framed(std::initializer_list<Commands> parts) const {
        Commands c = {{0x06000000, 0x800D9D00}};
        for (const Commands& p : parts) c.insert(c.end(), p.begin(), p.end());
        c.push_back({0x06000000, 0x800D9D40});
        return c;
    }

    SpriteTable extra;
};

// Empty: no block, the framing only. Sprite 2 twice with a sprite-2 entry
// culled between them in viewport 0: one load, two quads there; viewport 1
// sees all three with one load.
TEST_F(IntroSpritesTest, IntroListLoadsOnlyWhenTheSpriteChanges) {
    plant(courses::intro_sprite_lists, {});
    const GameAddr empty = task(v::initRaceIntroModelMeshes);
    update({empty});
    EXPECT_EQ(rdram.r32(empty, lt::matrices), 0u);
    update({empty});
    EXPECT_EQ(build_drawn(), (std::vector<Lines>{lines(framed({})), lines(framed({}))}));

    SetUp();
    plant(courses::intro_sprite_lists, {{seen_by_both, 2}, {seen_by_second, 2}, {seen_by_both, 2}, {seen_by_both, 4}});
    const GameAddr t = task(v::initRaceIntroModelMeshes);
    update({t});
    EXPECT_EQ(rdram.r32(t, ctask::function), v::enqueueDrawRaceIntroModelMeshes);
    update({t});
    const std::vector<Lines> d = build_drawn();
    const GameAddr m = rdram.r32(t, lt::matrices);
    const Commands load2 = sprite_load(extra.image(2), extra.palette(2), 32, 16);
    const Commands load4 = sprite_load(extra.image(4), extra.palette(4), 8, 8);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], lines(framed({load2, quad(m, drawn[0].camera_rotation, quads + 128),
                                  quad(m + 128, drawn[0].camera_rotation, quads + 128), load4,
                                  quad(m + 192, drawn[0].camera_rotation, quads + 256)})));
    EXPECT_EQ(d[1], lines(framed({load2, quad(m, drawn[1].camera_rotation, quads + 128),
                                  quad(m + 64, drawn[1].camera_rotation, quads + 128),
                                  quad(m + 128, drawn[1].camera_rotation, quads + 128), load4,
                                  quad(m + 192, drawn[1].camera_rotation, quads + 256)})));
    EXPECT_EQ(matrix_element(rdram, m + 64, 3, 0), seen_by_second);
}

// Mended: with no heap block for a list's matrices (handle -1) the list
// keeps no base and its draw appends nothing, with one diagnostic line,
// instead of writing matrices at a base never given.
TEST_F(IntroSpritesTest, AListWithoutAHeapBlockDrawsNothing) {
    struct Case {
        uint32_t lists, entry;
        int16_t course;
        int32_t slot;
    };
    for (const Case& c : {Case{courses::intro_sprite_lists, v::initRaceIntroModelMeshes, 6, 39},
                          Case{courses::animated_sprite_lists, v::initRaceIntroAnimatedBillboards, 9, 40}}) {
        SCOPED_TRACE(c.slot);
        SetUp();
        rdram.w16(race::course_id, (uint16_t)c.course);
        plant_list(
            c.lists, (uint32_t)c.course, list_area, 16, 2,
            [&](GameAddr e, uint32_t) {
                rdram.w8(e, 2);
                rdram.w32(e + 4, (uint32_t)seen_by_both);
            },
            0, 1);
        testkit::fake(allocRelocatableHeapBlock, [](uint8_t*, recomp_context* ctx) { recomp::ret(ctx, -1); });
        drimzel::log::Capture logged;
        const GameAddr t = task(c.entry);
        update({t});
        EXPECT_EQ(rdram.r32(t, lt::matrices), 0u);
        EXPECT_EQ(rdram.r16(drimzel::assets::slot_address(c.slot)), 0xFFFF);
        ASSERT_EQ(logged.lines().size(), 1u);
        EXPECT_NE(logged.lines()[0].text.find("no heap space"), std::string::npos);
        update({t});
        EXPECT_EQ(build_drawn(), (std::vector<Lines>{Lines{}, Lines{}}));
        testkit::remove_fakes();
    }
}

// The animated list: sprite (first image of its index) + bit 2 of the frame
// counter: the second image from frame 4, the first again at 8; always the
// one quad, from the shared table of slot 28.
TEST_F(IntroSpritesTest, AnimatedSpritesFlipEveryFourFrames) {
    rdram.w16(race::course_id, 9);
    plant_list(
        courses::animated_sprite_lists, 9, list_area, 16, 2,
        [&](GameAddr e, uint32_t i) {
            rdram.w8(e, (uint8_t)(i + 1));
            rdram.w32(e + 4, (uint32_t)seen_by_both);
        },
        0, 1);
    rdram.w16(courses::animated_sprite_images + 2, 10);
    rdram.w16(courses::animated_sprite_images + 4, 10);
    const GameAddr t = task(v::initRaceIntroAnimatedBillboards);
    update({t});
    for (uint16_t frame : {3, 4, 7, 8}) {
        SCOPED_TRACE(frame);
        rdram.w16(drimzel::game_tasks::game_frame_counter, frame);
        update({t});
        const uint32_t s = frame == 4 || frame == 7 ? 11 : 10;
        const GameAddr m = rdram.r32(t, lt::matrices);
        const std::vector<Lines> d = build_drawn();
        EXPECT_EQ(d[0], lines(framed({sprite_load(shared.image(s), shared.palette(s), 16, 16),
                                      quad(m, drawn[0].camera_rotation, 0x800D5CF0),
                                      quad(m + 64, drawn[0].camera_rotation, 0x800D5CF0)})));
    }
}

// Launches 30, 60 and 90 frames after the start, from the user ids' points;
// 90 frames of flight at -16.0 along z turned by 0x6D0, the vertical speed
// -0.25 × k after k frames; the pause drawn from the main sequence at the
// flight's end; at the next launch the speed starts again from 0.
TEST_F(IntroSpritesTest, BillboardsLaunchFlyAndPause) {
    for (uint32_t id = 0; id < 3; id++)
        for (uint32_t k = 0; k < 3; k++)
            rdram.w32(courses::intro_billboard_points + 12 * id + 4 * k, (uint32_t)((int32_t)(id * 10 + k) * unit));
    const GameAddr b[3] = {task(v::initRaceIntroBillboard, 0), task(v::initRaceIntroBillboard, 1),
                           task(v::initRaceIntroBillboard, 2)};
    update({b[0], b[1], b[2]});
    EXPECT_EQ(rdram.r32(b[1], bt::image), extra.image(4));
    std::vector<int> launches[3];
    bool was_flying[3] = {false, false, false};
    for (int frame = 1; frame <= 400; frame++) {
        update({b[0], b[1], b[2]});
        for (uint32_t id = 0; id < 3; id++) {
            const bool flying = rdram.r32(b[id], ctask::function) == v::updateRaceIntroBillboard;
            if (flying && !was_flying[id]) {
                launches[id].push_back(frame);
                EXPECT_EQ(rdram.s32(b[id], bt::position[0]), (int32_t)(id * 10) * unit);
                EXPECT_EQ(rdram.s32(b[id], bt::velocity[1]), 0);
                EXPECT_EQ(rdram.s32(b[id], bt::velocity[2]), -16 * unit);
                EXPECT_EQ(rdram.s16(b[id], bt::timer), 90);
            }
            if (!flying && was_flying[id]) {
                // The flight's 90th update drew the pause, and still fell.
                EXPECT_EQ(frame - launches[id].back(), 90);
                EXPECT_EQ(rdram.s32(b[id], bt::velocity[1]), -0x4000 * 90);
                EXPECT_GE(rdram.s16(b[id], bt::timer), 30);
                EXPECT_LE(rdram.s16(b[id], bt::timer), 285);
            }
            if (flying && was_flying[id]) {
                EXPECT_EQ(rdram.s32(b[id], bt::velocity[1]), -0x4000 * (frame - launches[id].back())) << frame;
            }
            was_flying[id] = flying;
        }
    }
    const std::vector<int> first = {launches[0][0], launches[1][0], launches[2][0]};
    EXPECT_EQ(first, (std::vector<int>{30, 60, 90}));
    for (uint32_t id = 0; id < 3; id++) EXPECT_GE(launches[id].size(), 2u);
}

// A flying billboard is drawn in every viewport that sees it, each with a
// matrix of its own at the billboard's position; a failed matrix draws
// nothing in that viewport only.
TEST_F(IntroSpritesTest, BillboardMatrixPerViewport) {
    for (uint32_t k = 0; k < 3; k++) rdram.w32(courses::intro_billboard_points + 4 * k, (uint32_t)(7 * unit));
    const GameAddr t = task(v::initRaceIntroBillboard, 0);
    for (int frame = 0; frame <= 31; frame++) update({t});
    ASSERT_EQ(rdram.r32(t, ctask::function), v::updateRaceIntroBillboard);
    std::vector<GameAddr> built;
    bool fail_first = false;
    testkit::fake(allocFixedTransformMatrix, [&](uint8_t* r, recomp_context* c) {
        if (fail_first) {
            fail_first = false;
            recomp::ret(c, 0);
            return;
        }
        ::allocFixedTransformMatrix(r, c);
        built.push_back((GameAddr)c->r2);
    });
    std::vector<Lines> d = build_drawn();
    ASSERT_EQ(built.size(), 2u);
    EXPECT_NE(built[0], built[1]);
    for (uint32_t view = 0; view < 2; view++) {
        EXPECT_EQ(d[view], lines(framed({sprite_load(extra.image(3), extra.palette(3), 32, 32),
                                         quad(built[view], drawn[view].camera_rotation, 0x800D5C88)})));
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(matrix_element(rdram, built[view], 3, k), rdram.s32(t, bt::position[(uint32_t)k]));
    }
    update({t});
    built.clear();
    fail_first = true;
    d = build_drawn();
    EXPECT_EQ(d[0], Lines{});
    EXPECT_FALSE(d[1].empty());
}

} // namespace
} // namespace coursetest
