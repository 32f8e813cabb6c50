// The winner zoom on the race scene fixture: every case frame by frame
// against the table of start and end geometries (planted aspects), the
// losers reset and their cameras off at the 15th frame, course 6's variant,
// and a case outside the table.
#include <array>
#include <cmath>
#include <vector>

#include "game/race/race_results.hpp"
#include "race_scene_fixture.hpp"

namespace {

using namespace scenefix;

struct Geometry {
    int32_t cx, cy, cw, ch, sw, sh;
    float aspect;
};
struct Configure {
    bool race_variant;
    uint32_t n;
    Geometry g;
};

// The cases: players, winner, each viewport's start and end centre.
struct Move {
    int32_t x0, y0, x1, y1;
};
struct Case {
    uint32_t players, winner;
    std::vector<Move> moves; // by viewport
};
const Case cases[9] = {
    {2, 0, {{160, 67, 160, 120}, {160, 173, 160, 277}}},
    {2, 1, {{160, 67, 160, -37}, {160, 173, 160, 120}}},
    {3, 0, {{87, 67, 160, 120}, {87, 173, 87, 277}, {233, 67, 377, 67}}},
    {3, 1, {{87, 67, 87, -37}, {87, 173, 160, 120}, {233, 67, 377, -37}}},
    {3, 2, {{87, 67, -57, 67}, {87, 173, -57, 277}, {233, 67, 160, 120}}},
    {4, 0, {{87, 67, 160, 120}, {87, 173, 87, 277}, {233, 67, 377, 67}, {233, 173, 377, 277}}},
    {4, 1, {{87, 67, 87, -37}, {87, 173, 160, 120}, {233, 67, 377, -37}, {233, 173, 377, 173}}},
    {4, 2, {{87, 67, -57, 67}, {87, 173, -57, 277}, {233, 67, 160, 120}, {233, 173, 233, 277}}},
    {4, 3, {{87, 67, -57, -37}, {87, 173, -57, 173}, {233, 67, 233, -37}, {233, 173, 160, 120}}},
};

// The planted aspects at 0x800E1698 + 4 i.
float planted_aspect(uint32_t i) { return 1.0f + 0.1f * (float)i; }

class WinnerZoomTest : public RaceSceneTest {
protected:
    static inline WinnerZoomTest* me = nullptr;
    std::vector<Configure> configured;

    void SetUp() override {
        RaceSceneTest::SetUp();
        me = this;
        for (uint32_t i = 0; i < 13; i++) rdram.wf(0x800E1698u + 4 * i, planted_aspect(i));
        testkit::fake(configureViewport, [](uint8_t* r, recomp_context* c) { record(r, c, false); });
        testkit::fake(configureRaceViewport, [](uint8_t* r, recomp_context* c) { record(r, c, true); });
    }
    void TearDown() override { me = nullptr; }

    // Group 2 at the zoom with case k after the finish wait: the players'
    // viewports and cameras in their race layout.
    void start(int16_t course, uint32_t k, uint32_t players) {
        rdram.w16(race::course_id, (uint16_t)course);
        rdram.w8(race::player_count, (uint8_t)players);
        for (uint32_t n = 0; n < 4; n++) {
            rdram.w8(race::viewport_address(n), race::game_viewport::enabled, n < players ? 1 : 0);
            rdram.w8(race::camera_address(n), race::race_camera::active, n < players ? 1 : 0);
        }
        rdram.w32(gt::task::slots[0].address(flow), rv::zoomRaceWinnerViewport);
        set_word(0, 0);
        set_word(1, (int32_t)k);
        configured.clear();
        log.clear();
    }

private:
    static void record(uint8_t* r, recomp_context* c, bool variant) {
        auto [n, cx, cy, cw, ch, sw, sh, aspect] =
            recomp::args<uint32_t, int32_t, int32_t, uint16_t, uint16_t, uint16_t, uint16_t, float>(r, c);
        me->configured.push_back({variant, n, {cx, cy, cw, ch, sw, sh, aspect}});
        if (variant) configureRaceViewport(r, c);
        else configureViewport(r, c);
    }
};

// The aspects of viewport n in case k, start and end.
std::pair<float, float> aspects(uint32_t k, uint32_t n) {
    if (k == 0)
        return n == 0 ? std::pair{planted_aspect(0), planted_aspect(1)}
                      : std::pair{planted_aspect(2), planted_aspect(2)};
    if (k == 1)
        return n == 1 ? std::pair{planted_aspect(4), planted_aspect(3)}
                      : std::pair{planted_aspect(5), planted_aspect(5)};
    return {planted_aspect(6 + k - 2), planted_aspect(6 + k - 2)};
}

int32_t lerp(int32_t a, int32_t b, int32_t f) {
    const int32_t d = (b - a) * f;
    return a + (d < 0 ? -(-d / 15) : d / 15); // toward zero
}

TEST_F(WinnerZoomTest, EveryCaseFrameByFrame) {
    for (uint32_t k = 0; k < 9; k++) {
        const Case& c = cases[k];
        SCOPED_TRACE(testing::Message() << "case " << k);
        start(2, k, c.players);
        const bool half = c.players == 2;
        const Geometry cell = half ? Geometry{0, 0, 288, 104, 320, 120, 0} : Geometry{0, 0, 144, 104, 160, 120, 0};
        for (int32_t f = 1; f <= 15; f++) {
            configured.clear();
            frame();
            // The winner first, then the losers by index.
            std::vector<uint32_t> order{c.winner};
            for (uint32_t n = 0; n < c.players; n++)
                if (n != c.winner) order.push_back(n);
            ASSERT_EQ(configured.size(), order.size()) << "frame " << f;
            for (size_t i = 0; i < order.size(); i++) {
                const uint32_t n = order[i];
                const Move& m = c.moves[n];
                const bool winner = n == c.winner;
                const auto [a0, a1] = aspects(k, n);
                const Geometry& g = configured[i].g;
                EXPECT_EQ(configured[i].n, n);
                EXPECT_FALSE(configured[i].race_variant);
                EXPECT_EQ(g.cx, lerp(m.x0, m.x1, f)) << "frame " << f << ", viewport " << n;
                EXPECT_EQ(g.cy, lerp(m.y0, m.y1, f)) << "frame " << f << ", viewport " << n;
                EXPECT_EQ(g.cw, winner ? lerp(cell.cw, 288, f) : cell.cw);
                EXPECT_EQ(g.ch, winner ? lerp(cell.ch, 208, f) : cell.ch);
                EXPECT_EQ(g.sw, winner ? lerp(cell.sw, 320, f) : cell.sw);
                EXPECT_EQ(g.sh, winner ? lerp(cell.sh, 240, f) : cell.sh);
                const float want = a0 + (a1 - a0) * (float)f / 15.0f;
                EXPECT_EQ(g.aspect, want) << "frame " << f << ", viewport " << n;
                if (f == 15) {
                    EXPECT_EQ(g.cx, m.x1);
                    EXPECT_EQ(g.cy, m.y1);
                    EXPECT_EQ(g.aspect, a1);
                    if (winner) {
                        EXPECT_EQ((std::array{g.cw, g.ch, g.sw, g.sh}), (std::array{288, 208, 320, 240}));
                    }
                }
            }
            EXPECT_EQ(state(), f < 15 ? rv::zoomRaceWinnerViewport : rv::prepareRaceResultsFlow);
            EXPECT_EQ(std::count(log.begin(), log.end(), "updateRacePlayers"), f);
        }
        // Only the winner's viewport is enabled and its camera active.
        for (uint32_t n = 0; n < 4; n++) {
            EXPECT_EQ(rdram.r8(race::viewport_address(n), race::game_viewport::enabled), n == c.winner ? 1 : 0) << n;
            EXPECT_EQ(rdram.r8(race::camera_address(n), race::race_camera::active), n == c.winner ? 1 : 0) << n;
        }
    }
}

// The truncation toward zero the Part's example shows, and course 6's
// variant.
TEST_F(WinnerZoomTest, TruncatesTowardZeroAndUsesCourse6sVariant) {
    start(6, 1, 2);
    frame();
    ASSERT_EQ(configured.size(), 2u);
    EXPECT_TRUE(configured[0].race_variant && configured[1].race_variant);
    EXPECT_EQ(configured[1].n, 0u);
    EXPECT_EQ(configured[1].g.cy, 61);  // 67 - 104 / 15
    EXPECT_EQ(configured[0].g.cy, 170); // 173 - 53 / 15
}

// A case of 9 or more moves nothing, resets nothing and still switches on
// the 15th frame.
TEST_F(WinnerZoomTest, UnknownCaseOnlySwitches) {
    start(2, 9, 2);
    for (int f = 1; f < 15; f++) frame();
    EXPECT_EQ(state(), rv::zoomRaceWinnerViewport);
    frame();
    EXPECT_EQ(state(), rv::prepareRaceResultsFlow);
    EXPECT_TRUE(configured.empty());
    for (uint32_t n = 0; n < 2; n++) {
        EXPECT_EQ(rdram.r8(race::viewport_address(n), race::game_viewport::enabled), 1);
        EXPECT_EQ(rdram.r8(race::camera_address(n), race::race_camera::active), 1);
    }
}

} // namespace
