// The tumbling racer's recovery sparkle (three random offsets, sprites 47
// to 52, the pause, its quad list) and the HUD sparkle (its corner, its
// counter through a pause, its one viewport, the half size) read back from
// the display list as the rectangles it draws.
#include "motion_effects_fixture.hpp"

namespace itemtest {
namespace {

using sparkle = items::recovery_sparkle;
using hud = items::hud_sparkle;

constexpr Vec3 body_point = {-0x3000000, 0x200000, 0x1400000};

class SparklesTest : public MotionEffectsTest {
protected:
    void SetUp() override {
        MotionEffectsTest::SetUp();
        const GameAddr part =
            race_kit::racer::part_transforms[items::recovery_sparkle_part].address(race_kit::racer_at(2));
        race_kit::write_array(rdram, part, drimzel::fixed::transform::t, body_point);
    }
    GameAddr tumble_sparkle(uint16_t racer) {
        const GameAddr node =
            (GameAddr)call(createCallbackTaskWithUserIdPreservingArgs,
                           drimzel::racers::reaction_entry::initRacePlayerRecoverySparkle, 5, 2, racer);
        EXPECT_NE(node, 0u);
        return node;
    }
    std::vector<std::string> loaded_images(const Lines& dl) const {
        std::vector<std::string> out;
        for (const Lines& r : runs_from(dl, lines(call_list(items::effect_sprite_render_list)), 2))
            if (r.size() == 2) out.push_back(r[1]);
        return out;
    }
    std::string image_line(uint32_t sprite) const { return lines(sprite_load(effect_image(sprite), 0, 32))[0]; }
    // The HUD sheet's rectangles of a frame, at screen positions.
    std::vector<std::string> hud_frame() { return hud_draws(frame_words(), 0, 0); }
    // A sprite drawn at (x, y) from the centre of viewport v of the
    // four-way split (centres 80 or 240 across, 60 or 180 down).
    static std::string in_viewport(uint32_t v, int n, int palette, int x, int y, int shift = 0) {
        return testkit::sprites::sprite('H', n, palette, (v % 2 == 0 ? 80 : 240) + x, (v < 2 ? 60 : 180) + y, shift);
    }
    std::vector<GameAddr> hud_sparkles() const {
        std::vector<GameAddr> out;
        for (GameAddr t : task_list())
            if (rdram.r32(t, ctask::function) == items::vram::updateRaceUiSparkle ||
                rdram.r32(t, ctask::function) == items::vram::initRaceUiSparkle)
                out.push_back(t);
        return out;
    }
};

// Each coordinate: the racer's point plus (r - 128) × 1024 for three
// consecutive random numbers, x first: 0 gives -2.0, 255 gives +1.98.
TEST_F(SparklesTest, RecoverySparkleOffsetsFromThreeDraws) {
    viewports(1);
    eye_near(0, body_point);
    randoms = {0, 255, 128, 77};
    const GameAddr node = tumble_sparkle(2);
    frame();
    EXPECT_EQ(race_kit::read_array(rdram, node, sparkle::position),
              (Vec3{body_point[0] - 0x20000, body_point[1] + 0x1FC00, body_point[2]}));
    EXPECT_EQ(random_draws, 3);
    EXPECT_EQ(randoms, std::deque<uint8_t>{77});
}

// Sprites 47 to 52, two frames each, then gone; spawned while paused it
// shows 47 until the pause ends.
TEST_F(SparklesTest, RecoverySparkleSpritesAndPause) {
    viewports(1);
    eye_near(0, body_point);
    randoms.assign(6, 128);
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused);
        pause(paused);
        tumble_sparkle(2);
        std::vector<std::string> shown;
        for (int f = 0; f < 3 && paused; f++) {
            const std::vector<std::string> images = loaded_images(frame());
            shown.insert(shown.end(), images.begin(), images.end());
        }
        pause(false);
        for (int f = 0; f < 14; f++) {
            const std::vector<std::string> images = loaded_images(frame());
            shown.insert(shown.end(), images.begin(), images.end());
        }
        std::vector<std::string> expected;
        for (int f = 0; f < (paused ? 3 : 0); f++) expected.push_back(image_line(47));
        for (uint32_t c = paused ? 1 : 0; c < 12; c++) expected.push_back(image_line(47 + c / 2));
        EXPECT_EQ(shown, expected);
        EXPECT_TRUE(task_list().empty());
    }
}

// Its quad list: the effects' sprite render state, a 32 × 32 sprite, its
// quad; nothing where the camera is far.
TEST_F(SparklesTest, RecoverySparkleQuadListWordForWord) {
    viewports(2);
    eye_near(0, body_point);
    eye_far(1, body_point);
    randoms.assign(3, 128);
    const GameAddr node = tumble_sparkle(2);
    const Lines dl = frame();
    const Lines e = lines(
        joined({call_list(items::effect_sprite_render_list), sprite_load(effect_image(47), effect_palette(47), 32),
                quad_geometry(rdram.r32(node, sparkle::matrix), camera_facing(0), items::recovery_sparkle_quad)}));
    const std::vector<Lines> runs = runs_from(dl, {e[0]}, e.size());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], e);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(matrix_element(rdram, rdram.r32(node, sparkle::matrix), 3, c), body_point[(size_t)c]);
}

// Spawned for racer 2 at (40, -30) from its viewport's centre: drawn in
// viewport 2 only, its corner 8 up and left, sprites 92 to 99 two frames
// each in the item slot's palette 29, through a pause, and removed after
// the frame that drew the last.
TEST_F(SparklesTest, HudSparkleAnimatesThroughAPauseInItsViewportOnly) {
    viewports(4);
    pause(true);
    call(spawnRaceUiSparkle, (int16_t)40, (int16_t)-30, (uint8_t)2, (uint8_t)0, (uint8_t)0);
    expect_stack_balanced();
    const std::vector<GameAddr> nodes = hud_sparkles();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(rdram.r16(nodes[0], ctask::category), hud::category);
    EXPECT_EQ(rdram.r16(nodes[0], ctask::priority), hud::priority);
    for (int f = 0; f < 16; f++) {
        SCOPED_TRACE(f);
        EXPECT_EQ(hud_frame(), std::vector<std::string>{in_viewport(2, 92 + f / 2, 29, 32, -38)});
    }
    EXPECT_TRUE(hud_frame().empty());
    EXPECT_TRUE(hud_sparkles().empty());
}

// The half-size sparkle for the same spawn point is drawn through the
// scaled drawer 8 further up and left; the action slot's is in palette 30.
TEST_F(SparklesTest, HudSparkleHalfSizeAndActionSlot) {
    viewports(4);
    const std::pair<uint8_t, std::string> cases[] = {
        {0, in_viewport(1, 92, 30, -12, 12)},
        {1, in_viewport(1, 92, 30, -20, 4, 1)},
    };
    for (const auto& [half, expected] : cases) {
        SCOPED_TRACE(half);
        call(spawnRaceUiSparkle, (int16_t)-4, (int16_t)20, (uint8_t)1, half, (uint8_t)1);
        EXPECT_EQ(hud_frame(), std::vector<std::string>{expected});
        call(initCallbackTaskScheduler, race_task_quotas);
    }
}

} // namespace
} // namespace itemtest
