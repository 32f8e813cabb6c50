// The snow sprays (the contact points by the board's stance, the puffs
// following the racer's moves but not its turns, culling by puff A, the
// two quads after one load) and the stun icons (a third of a turn apart,
// turning through a pause, all gone in one frame, fewer when nodes run
// out, never culled).
#include <cmath>

#include "motion_effects_fixture.hpp"

namespace itemtest {
namespace {

using spray = items::snow_spray;
using icon = items::stun_icon;

constexpr Vec3 racer_at_start = {0x1800000, 0x80000, -0x900000};
// The four board points as offsets from the racer's draw position.
constexpr Vec3 corner_offsets[4] = {{0x100000, 0x10000, 0x20000},
                                    {-0x100000, 0x20000, 0x30000},
                                    {0x110000, -0x30000, -0x40000},
                                    {-0x120000, 0, -0x50000}};

Vec3 plus(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

class SpraysTest : public MotionEffectsTest {
protected:
    void SetUp() override {
        MotionEffectsTest::SetUp();
        place(racer_at_start, false);
    }
    // Racer 1 at `at` with its board points around it; turned, the points
    // swap sides (as a racer spinning round would put them).
    void place(const Vec3& at, bool turned) {
        const GameAddr r = race_kit::racer_at(1);
        race_kit::write_array(rdram, r, race_kit::racer::draw_position, at);
        for (uint32_t c = 0; c < 4; c++) {
            const Vec3 o = corner_offsets[c];
            const Vec3 p = turned ? plus(at, {-o[0], o[1], -o[2]}) : plus(at, o);
            for (uint32_t k = 0; k < 3; k++) rdram.w32(r, race_kit::racer::corner_points[3 * c + k], (uint32_t)p[k]);
        }
    }
    GameAddr spray_task(uint32_t entry) {
        const GameAddr node = (GameAddr)call(createCallbackTaskWithUserIdPreservingArgs, entry, 5, 2, 1);
        EXPECT_NE(node, 0u);
        return node;
    }
};

// Flag 0x400 takes the first and third board points, else the second and
// fourth; the puffs then keep those world offsets from the racer, moving
// with it and not turning with it.
TEST_F(SpraysTest, ContactPointsAndFollowingTheRacer) {
    const std::pair<uint32_t, std::pair<int, int>> cases[] = {{drimzel::racers::state_flag::switch_stance, {0, 2}},
                                                              {0, {1, 3}}};
    for (const auto& [flags, corners] : cases) {
        SCOPED_TRACE(flags);
        call(initCallbackTaskScheduler, race_task_quotas);
        place(racer_at_start, false);
        rdram.w32(race_kit::racer_at(1), race_kit::racer::state_flags, flags | 0x10u);
        const GameAddr node = spray_task(drimzel::racers::tricks::snow_spray);
        frame();
        EXPECT_EQ(race_kit::read_array(rdram, node, spray::puff_a),
                  plus(racer_at_start, corner_offsets[corners.first]));
        EXPECT_EQ(race_kit::read_array(rdram, node, spray::puff_b),
                  plus(racer_at_start, corner_offsets[corners.second]));
        const Vec3 moved = {racer_at_start[0] + 0x123456, racer_at_start[1] - 0x20000, racer_at_start[2] + 0x7000};
        place(moved, true);
        rdram.w32(race_kit::racer_at(1), race_kit::racer::state_flags,
                  flags ^ drimzel::racers::state_flag::switch_stance);
        frame();
        EXPECT_EQ(race_kit::read_array(rdram, node, spray::puff_a), plus(moved, corner_offsets[corners.first]));
        EXPECT_EQ(race_kit::read_array(rdram, node, spray::puff_b), plus(moved, corner_offsets[corners.second]));
        // Paused, the puffs stay where they are.
        pause(true);
        place(racer_at_start, false);
        frame();
        EXPECT_EQ(race_kit::read_array(rdram, node, spray::puff_a), plus(moved, corner_offsets[corners.first]));
        pause(false);
    }
}

// Both sprays: the sprite render state, one 16 × 16 load (the sprite's own
// palette, or palette 18 for the landing spray), then puff A's and puff B's
// quads; sprites 57 to 62 four frames each, then gone. A viewport whose
// camera sees puff B but not puff A draws nothing.
TEST_F(SpraysTest, TwoQuadsAfterOneLoadCulledByPuffA) {
    viewports(2);
    const Vec3 puff_a = plus(racer_at_start, corner_offsets[1]);
    eye_near(0, puff_a);
    eye_far(1, puff_a);
    // Viewport 1's camera: far from puff A, right at puff B.
    const Vec3 far_b = {puff_a[0] + 4000 * 0x10000, puff_a[1], puff_a[2]};
    for (bool landing : {false, true}) {
        SCOPED_TRACE(landing);
        call(initCallbackTaskScheduler, race_task_quotas);
        place(racer_at_start, false);
        rdram.w32(race_kit::racer_at(1), race_kit::racer::corner_points[9], (uint32_t)far_b[0]);
        rdram.w32(race_kit::racer_at(1), race_kit::racer::corner_points[10], (uint32_t)far_b[1]);
        rdram.w32(race_kit::racer_at(1), race_kit::racer::corner_points[11], (uint32_t)far_b[2]);
        eye(1, far_b);
        const GameAddr node =
            spray_task(landing ? drimzel::racers::tricks::landing_spray : drimzel::racers::tricks::snow_spray);
        for (uint32_t f = 0; f < 24; f++) {
            SCOPED_TRACE(f);
            const Lines dl = frame();
            const uint32_t sprite = 57 + f / 4;
            const GameAddr palette = landing ? effect_palette_slot(18) : effect_palette(sprite);
            const std::vector<Lines> runs = runs_from(dl, lines(call_list(items::effect_sprite_render_list)), 22);
            ASSERT_EQ(runs.size(), 1u);
            const GameAddr quad = landing ? items::landing_snow_spray_quad : items::snow_spray_quad;
            EXPECT_EQ(runs[0],
                      lines(joined({call_list(items::effect_sprite_render_list),
                                    sprite_load(effect_image(sprite), palette, 16),
                                    quad_geometry(rdram.r32(node, spray::matrix_a), camera_facing(0), quad),
                                    quad_geometry(rdram.r32(node, spray::matrix_b), camera_facing(0), quad)})));
            ASSERT_EQ(built.size(), 2u);
            for (int c = 0; c < 3; c++) {
                EXPECT_EQ(matrix_element(rdram, rdram.r32(node, spray::matrix_a), 3, c), puff_a[(size_t)c]);
                EXPECT_EQ(matrix_element(rdram, rdram.r32(node, spray::matrix_b), 3, c), far_b[(size_t)c]);
            }
        }
        EXPECT_TRUE(runs_from(frame(), lines(call_list(items::effect_sprite_render_list)), 1).empty());
        EXPECT_TRUE(task_list().empty());
    }
}

// ---- The stun icons ----

constexpr Vec3 head_offset = {0x30000, 0x100000, 0};
constexpr Vec3 part_translation = {-0x500000, 0x40000, 0x2200000};

class StunIconsTest : public MotionEffectsTest {
protected:
    void SetUp() override {
        MotionEffectsTest::SetUp();
        for (uint32_t k = 0; k < 3; k++) rdram.w32(items::stun_icon_head_offset + 4 * k, (uint32_t)head_offset[k]);
        // A quarter turn about y: the part's x runs along world -z.
        const GameAddr part = race_kit::racer::part_transforms[items::stun_icon_part].address(race_kit::racer_at(3));
        const int16_t rotation[9] = {0, 0, -4096, 0, 4096, 0, 4096, 0, 0};
        for (uint32_t k = 0; k < 9; k++) rdram.w16(part + 2 * k, (uint16_t)rotation[k]);
        race_kit::write_array(rdram, part, drimzel::fixed::transform::t, part_translation);
        stunned(true);
    }
    void stunned(bool on) {
        rdram.w32(race_kit::racer_at(3), race_kit::racer::state_flags,
                  on ? drimzel::racers::reaction_flag::spun_out | 0x400u : 0x400u);
    }
    std::vector<GameAddr> icons() const {
        std::vector<GameAddr> out;
        for (GameAddr t : task_list()) {
            const uint32_t f = rdram.r32(t, ctask::function);
            if (f == items::vram::initRaceUiStunOrbitingIcon || f == items::vram::updateRaceUiStunOrbitingIcon)
                out.push_back(t);
        }
        return out;
    }
    // Where an icon at `angle` circles: 8.0 up from the turned head
    // offset, then 8.0 out, -sin along x and cos along z.
    static void expect_placed(const Vec3& at, int16_t angle) {
        const double a = 2 * M_PI * angle / 4096.0;
        const double cx = part_translation[0], cy = part_translation[1] + head_offset[1] + 0x80000,
                     cz = part_translation[2] - head_offset[0];
        EXPECT_NEAR(at[0], cx - 0x80000 * std::sin(a), 256);
        EXPECT_EQ(at[1], (int32_t)cy);
        EXPECT_NEAR(at[2], cz + 0x80000 * std::cos(a), 256);
    }
};

// Three icons, a third of a turn apart from the start, 192 further each
// frame, the pause or not, circling at radius 8.0 over the head; drawn in
// every viewport however far its camera; all three gone in the frame the
// stun bit clears.
TEST_F(StunIconsTest, CirclingAThirdOfATurnApart) {
    viewports(2);
    eye_far(0, part_translation);
    eye_far(1, part_translation);
    call(spawnRaceUiStunOrbitingIcons, (int16_t)3);
    expect_stack_balanced();
    std::vector<GameAddr> nodes = icons();
    ASSERT_EQ(nodes.size(), 3u);
    for (GameAddr n : nodes) {
        EXPECT_EQ(rdram.r16(n, ctask::category), icon::category);
        EXPECT_EQ(rdram.r16(n, ctask::priority), icon::priority);
        EXPECT_EQ(rdram.r8(n, icon::owner), 3);
    }
    // The init draws nothing: the first update comes a frame later.
    EXPECT_TRUE(runs_from(frame(), lines(call_list(items::effect_sprite_render_list)), 1).empty());
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(rdram.r32(nodes[i], icon::image), effect_image(53));
        EXPECT_EQ(rdram.r32(nodes[i], icon::palette), effect_palette(53));
    }
    for (int f = 1; f <= 25; f++) {
        SCOPED_TRACE(f);
        pause(f > 10 && f < 20);
        const Lines dl = frame();
        for (uint32_t i = 0; i < 3; i++) {
            const int16_t angle = (int16_t)(1365 * i + 192 * f);
            EXPECT_EQ(rdram.s16(nodes[i], icon::angle), angle);
            expect_placed(race_kit::read_array(rdram, nodes[i], icon::position), angle);
        }
        const std::vector<Lines> runs = runs_from(dl, lines(call_list(items::effect_sprite_render_list)), 18);
        ASSERT_EQ(runs.size(), 6u);
        std::vector<Lines> expected;
        for (uint32_t v = 0; v < 2; v++)
            for (auto n = nodes.rbegin(); n != nodes.rend(); ++n)
                expected.push_back(lines(joined(
                    {call_list(items::effect_sprite_render_list), sprite_load(effect_image(53), effect_palette(53), 16),
                     quad_geometry(rdram.r32(*n, icon::matrix), camera_facing(v), items::stun_icon_quad)})));
        std::sort(expected.begin(), expected.end());
        std::vector<Lines> got = runs;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
    }
    stunned(false);
    EXPECT_TRUE(runs_from(frame(), lines(call_list(items::effect_sprite_render_list)), 1).empty());
    EXPECT_TRUE(icons().empty());
}

// With the second creation failing, the other two keep the angles of
// their places: 0 and two thirds of a turn.
TEST_F(StunIconsTest, FewerIconsKeepTheirAngles) {
    int calls = 0;
    testkit::fake(createCallbackTaskPreservingArgs, [&calls](uint8_t* rd, recomp_context* c) {
        if (++calls == 2) {
            recomp::ret(c, 0);
            return;
        }
        createCallbackTaskPreservingArgs(rd, c);
    });
    call(spawnRaceUiStunOrbitingIcons, (int16_t)3);
    const std::vector<GameAddr> nodes = icons();
    ASSERT_EQ(nodes.size(), 2u);
    std::vector<int16_t> angles;
    for (GameAddr n : nodes) angles.push_back(rdram.s16(n, icon::angle));
    std::sort(angles.begin(), angles.end());
    EXPECT_EQ(angles, (std::vector<int16_t>{0, 2730}));
}

} // namespace
} // namespace itemtest
