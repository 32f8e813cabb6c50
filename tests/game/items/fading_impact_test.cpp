// The fading impact an area blast leaves: its growing hit radius, the
// frames it hits and is drawn in, the thrower not spared, a pause, and its
// model draw decoded word for word.
#include <cmath>

#include "projectile_fixture.hpp"

namespace itemtest {
namespace {

using fi = items::fading_impact;
constexpr Vec3 impact_point = {0x1800000, riding_height, -0x800000};

class FadingImpactTest : public ProjectileTest {
protected:
    // The impact spawned by the thrower (racer 1); its init runs in the
    // frame after, with sound 19 and nothing drawn.
    GameAddr spawn() {
        call(spawnRaceUiFadingImpact, impact_point[0], impact_point[1], impact_point[2], (int32_t)1);
        const std::vector<GameAddr> t = tasks_in(items::vram::initRaceUiFadingImpact);
        EXPECT_EQ(t.size(), 1u);
        if (t.empty()) return 0;
        EXPECT_EQ(rdram.r16(t[0], ctask::category), 0);
        EXPECT_EQ(rdram.r16(t[0], ctask::priority), 3);
        EXPECT_EQ(rdram.r16(t[0], ctask::user_id), 1);
        eye_near(0, impact_point);
        const Lines dl = frame();
        EXPECT_EQ(models_drawn(dl), 0u);
        EXPECT_EQ(take_sounds(), (std::vector<std::string>{sound(19, fi::position.address(t[0]))}));
        return t[0];
    }
    static size_t models_drawn(const Lines& dl) {
        const std::string list = lines(call_list(fi::model))[0];
        return (size_t)std::count(dl.begin(), dl.end(), list);
    }
    // The radii of this frame's hit tests (one per racer, or none).
    std::vector<int32_t> radii_tested() {
        std::vector<int32_t> out;
        for (const Contact& c : contacts) out.push_back(c.radius);
        contacts.clear();
        return out;
    }
};

// The radius 9.0 in the first update, 4.5 more a frame to 58.5 from the
// twelfth on, tested for each racer through the fifteenth; drawn through
// the 22nd update, removed in the 23rd. The thrower, on the point, is
// tumbled like anyone and credited as its own attacker.
TEST_F(FadingImpactTest, GrowsHitsAndFades) {
    racer(1, impact_point);
    racer(3, plus(impact_point, {0x300000, 0, 0})); // 3.0 away: within reach from the first frame
    const GameAddr node = spawn();
    for (int f = 1; f <= 23; f++) {
        SCOPED_TRACE(f);
        const Lines dl = frame();
        for (const Contact& c : contacts) EXPECT_EQ(c.bits, 0x0080);
        const std::vector<int32_t> radii = radii_tested();
        if (f <= 15) {
            const int32_t radius = (int32_t)std::lround(std::min(9.0 + 4.5 * (f - 1), 58.5) * 65536);
            EXPECT_EQ(radii, std::vector<int32_t>(4, radius));
        } else {
            EXPECT_TRUE(radii.empty());
        }
        EXPECT_EQ(models_drawn(dl), f <= 22 ? 1u : 0u);
        EXPECT_EQ(alive(node), f <= 22);
    }
    for (uint32_t r : {1u, 3u}) {
        EXPECT_EQ(rdram.r16(race_kit::racer_at(r), rp::pending_hit_flags), 0x0080);
        EXPECT_EQ(rdram.s16(race_kit::racer_at(r), rp::last_attacker_index), 1);
    }
}

// The draw: pipe sync, the item model segments, the matrix built from the
// model transform (turned a sixteenth of a turn a frame, scaled by the step
// before the frame's growth, at the impact point), the alpha, the model.
// Alpha 255 for seven frames, then 16 less a frame.
TEST_F(FadingImpactTest, DrawsTheSpinningModel) {
    const GameAddr node = spawn();
    for (int f = 1; f <= 10; f++) {
        SCOPED_TRACE(f);
        const Lines dl = frame();
        ASSERT_EQ(built.size(), 1u);
        const GameAddr m = built[0].matrix;
        const int alpha = f <= 7 ? 255 : 255 - 16 * (f - 7);
        const Lines expected = lines(joined({{{0xE7000000, 0}, {0xBC000806, models2}, {0xBC000C06, models3}},
                                             {{0x01020040, m}},
                                             prim_alpha((uint8_t)alpha),
                                             call_list(fi::model)}));
        const std::vector<Lines> found =
            runs_from(dl, lines({{0xE7000000, 0}, {0xBC000806, models2}}), expected.size());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], expected);
        const double scale = std::min(4 * f, 52) / 64.0;
        const double turn = 2 * M_PI * 256 * f / 4096.0;
        EXPECT_NEAR(matrix_element(rdram, m, 0, 0) / 65536.0, std::cos(turn) * scale, 2.0 / 4096);
        EXPECT_NEAR(std::abs(matrix_element(rdram, m, 0, 2)) / 65536.0, std::abs(std::sin(turn)) * scale, 2.0 / 4096);
        EXPECT_NEAR(matrix_element(rdram, m, 1, 1) / 65536.0, scale, 1.0 / 4096);
        for (int k = 0; k < 3; k++) EXPECT_EQ(matrix_element(rdram, m, 3, k), impact_point[(size_t)k]);
        EXPECT_EQ(rdram.r32(node, fi::matrix), m);
    }
}

// A pause freezes the spin, the growth, the fading and the hits; the
// impact stays drawn, and resumes where it stood.
TEST_F(FadingImpactTest, PauseFreezesIt) {
    racer(2, impact_point);
    const GameAddr node = spawn();
    for (int f = 0; f < 5; f++) frame();
    const int16_t angle = rdram.s16(node, fi::angle), alpha = rdram.s16(node, fi::alpha),
                  step = rdram.s16(node, fi::step);
    EXPECT_EQ(step, 24);
    contacts.clear();
    pause(true);
    for (int f = 0; f < 30; f++) EXPECT_EQ(models_drawn(frame()), 1u);
    EXPECT_EQ(rdram.s16(node, fi::angle), angle);
    EXPECT_EQ(rdram.s16(node, fi::alpha), alpha);
    EXPECT_EQ(rdram.s16(node, fi::step), step);
    EXPECT_TRUE(contacts.empty());
    pause(false);
    frame();
    EXPECT_EQ(rdram.s16(node, fi::step), 28);
    EXPECT_EQ(radii_tested(), std::vector<int32_t>(4, 28 * 0x480000 / 64));
}

} // namespace
} // namespace itemtest
