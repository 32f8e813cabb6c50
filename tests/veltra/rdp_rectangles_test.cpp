// Rectangles of the emulated RDP: corners and steps by cycle type, the
// stretch to the scissor, the pair's drawn areas, and the texture
// coordinates against a double-precision reference of s + dsdx x.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "state_fixture.hpp"

using namespace Veltra;
using veltra_test::StateTest;

namespace {

// Draws rectangles and raw triangles through the emulated RDP and checks what the state records
// for them. The constructor gives each test a 320-pixel-wide colour image and a 320 by 240
// scissor, in the quarter pixels that rectangle corners use too. A draw fills state->drawCall and
// the workload's vertex arrays and grows the pair's drawn areas, all readable at once. The call
// joins its projection's list when it is closed, so tests that count or read listed calls flush
// first or use lastCall.
class RDPRectanglesTest : public StateTest {
protected:
    RDPRectanglesTest() {
        rdp().setColorImage(0, 2, 320, 0x100000);
        rdp().setScissor(0, 0, 0, 320 * 4, 240 * 4);
    }
    RDP& rdp() { return *state->rdp; }
    // Flushes first so that the open call is in the list. At least one call must have been drawn,
    // as both counts less one serve as indices.
    const DrawCall& lastCall() {
        state->flush();
        const FramebufferPair& pair = state->currentFramebufferPair();
        const Projection& projection = pair.projections[pair.projectionCount - 1];
        return projection.gameCalls[projection.gameCallCount - 1].callDesc;
    }
};

TEST_F(RDPRectanglesTest, CornersAndStepsByCycleType) {
    struct Case {
        const char* name;
        uint32_t cycle;
        bool texture;
        FixedRect given;
        int16_t dsdx;
        FixedRect expectRect;
        int16_t expectDsdx;
    };
    // Corners are quarter pixels and steps have ten fraction bits, so 0x400 is 1.0. In fill mode 6
    // and 5 drop to 4, the start of their pixel, and 40 becomes 43, the last quarter of pixel 10.
    // Copy mode extends the lower-right corner the same way and records a quarter of the step,
    // 0x1000 becoming 0x400.
    const Case cases[] = {
        {"fill: the lower-right corner inclusive", 3, false, {0, 0, 319 << 2, 239 << 2}, 0, {0, 0, 1279, 959}, 0},
        {"fill: the upper-left truncated to a pixel", 3, false, {6, 5, 40, 40}, 0, {4, 4, 43, 43}, 0},
        {"one cycle: as given", 0, false, {6, 5, 40, 40}, 0, {6, 5, 40, 40}, 0},
        {"copy: one texel a pixel at 4.0", 2, true, {0, 0, 40, 40}, 0x1000, {0, 0, 43, 43}, 0x400},
        {"two cycles: the step as given", 1, true, {0, 0, 40, 40}, 0x1000, {0, 0, 40, 40}, 0x1000},
    };
    enhancementConfig.fixRectLR = false; // the full-screen fill would be stretched to the scissor
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cycle type sits at bit 20 of the other modes' high word.
        rdp().setOtherMode(c.cycle << 20, 0);
        if (c.texture) {
            rdp().drawTexRect(c.given.ulx, c.given.uly, c.given.lrx, c.given.lry, 0, 0, 0, c.dsdx, 0x400, false);
        } else {
            rdp().fillRect(c.given.ulx, c.given.uly, c.given.lrx, c.given.lry);
        }
        const DrawCall& call = lastCall();
        EXPECT_EQ(call.rect, c.expectRect);
        EXPECT_EQ(call.rectDsdx, c.expectDsdx);
        EXPECT_EQ(call.triangleCount, 2u);
    }
    // lastCall has flushed the final case, so this count is complete and the inverted rectangle
    // alone could change it.
    const uint32_t calls = workload.gameCallCount;
    rdp().fillRect(40, 40, 0, 0); // inverted
    state->flush();
    EXPECT_EQ(workload.gameCallCount, calls);
}

TEST_F(RDPRectanglesTest, StretchToTheScissorAndConsecutiveCalls) {
    struct Case {
        bool fix;
        int32_t lrx;
        int32_t expectLrx;
    };
    // 1276 is pixel 319, one pixel short of the scissor's 1280, and is stretched with the fix on.
    // 1275 lies a quarter pixel further away and stays.
    const Case cases[] = {{true, 1276, 1280}, {true, 1275, 1275}, {false, 1276, 1276}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lrx);
        enhancementConfig.fixRectLR = c.fix;
        rdp().drawTexRect(0, 0, c.lrx, 400, 0, 0, 0, 0x400, 0x400, false);
        EXPECT_EQ(lastCall().rect.lrx, c.expectLrx);
    }
    const uint32_t calls = workload.gameCallCount;
    // Two identical rectangles under unchanged state, where triangles would go on in the open
    // call.
    rdp().drawTexRect(0, 0, 40, 40, 0, 0, 0, 0x400, 0x400, false);
    rdp().drawTexRect(0, 0, 40, 40, 0, 0, 0, 0x400, 0x400, false);
    state->flush();
    EXPECT_EQ(workload.gameCallCount, calls + 2) << "every rectangle is a call";
}

TEST_F(RDPRectanglesTest, OutsideTheScissorAddsVerticesButNoArea) {
    rdp().setOtherMode(0, 0x20); // Z update
    // 2000 is pixel 500, beyond the scissor both to the right and below.
    rdp().drawTexRect(2000, 2000, 2040, 2040, 0, 0, 0, 0x400, 0x400, false);
    const FramebufferPair& pair = state->currentFramebufferPair();
    // A rectangle is stored as six vertices, with four position floats and two texture coordinates
    // each.
    EXPECT_EQ(workload.drawData.rdpPositions.size(), 24u);
    EXPECT_EQ(workload.drawData.rdpTexcoords.size(), 12u);
    EXPECT_EQ(state->drawCall.triangleCount, 2u);
    EXPECT_TRUE(pair.drawColorRect.isEmpty());
    EXPECT_TRUE(pair.drawDepthRect.isEmpty());
    EXPECT_FALSE(pair.scissorRect.isNull()) << "the scissor still counts";

    rdp().drawTexRect(8, 8, 80, 80, 0, 0, 0, 0x400, 0x400, false);
    // The area starts at this rectangle, so the one outside left no trace in it. The reference
    // taken before the draw sees the update.
    EXPECT_EQ(pair.drawColorRect, FixedRect(8, 8, 80, 80));
    EXPECT_EQ(pair.drawDepthRect, FixedRect(8, 8, 80, 80));
}

TEST_F(RDPRectanglesTest, TexcoordsFollowTheSteps) {
    struct Case {
        const char* name;
        FixedRect rect;
        int16_t s, t, dsdx, dtdy;
        bool flip;
    };
    const Case cases[] = {
        {"unit steps", {0, 0, 64, 32}, 0, 0, 0x400, 0x400, false},
        {"half steps from an offset", {16, 16, 144, 80}, 5 * 32, 3 * 32, 0x200, 0x200, false},
        {"negative step", {0, 0, 40, 40}, 31 * 32, 0, -0x400, 0x400, false},
        {"flipped", {0, 0, 64, 32}, 0, 0, 0x400, 0x200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The coordinates pile up over the cases, so each case reads from where its own begin.
        const size_t first = workload.drawData.rdpTexcoords.size();
        rdp().drawTexRect(c.rect.ulx, c.rect.uly, c.rect.lrx, c.rect.lry, 0, c.s, c.t, c.dsdx, c.dtdy, c.flip);
        // The far corner after w pixels along s and h along t (swapped when
        // flipped): s + dsdx w in double precision.
        double w = std::ceil(c.rect.lrx / 4.0) - std::floor(c.rect.ulx / 4.0);
        double h = std::ceil(c.rect.lry / 4.0) - std::floor(c.rect.uly / 4.0);
        if (c.flip) std::swap(w, h);
        // s and t carry five fraction bits, the steps ten. In the half-step case the rectangle
        // covers pixels 4 to 36, so s runs from 5 to 5 + 0.5 x 32 = 21.
        const double s0 = c.s / 32.0, t0 = c.t / 32.0;
        const double s1 = s0 + c.dsdx / 1024.0 * w, t1 = t0 + c.dtdy / 1024.0 * h;
        const float* tc = workload.drawData.rdpTexcoords.data() + first;
        // Every expected value in these cases is a small whole number that a float holds exactly,
        // so the strict comparison is fair.
        EXPECT_DOUBLE_EQ(tc[0], s0);
        EXPECT_DOUBLE_EQ(tc[1], t0);
        EXPECT_DOUBLE_EQ(tc[6], s1) << "the fourth vertex is the far corner";
        EXPECT_DOUBLE_EQ(tc[7], t1);
        if (c.flip) {
            EXPECT_DOUBLE_EQ(tc[2], s0) << "the second vertex walks along t";
            EXPECT_DOUBLE_EQ(tc[3], t1);
        } else {
            EXPECT_DOUBLE_EQ(tc[2], s1) << "the second vertex walks along s";
            EXPECT_DOUBLE_EQ(tc[3], t0);
        }
    }
}

TEST_F(RDPRectanglesTest, AfterResetTheScissorIs2048Square) {
    state->reset();
    // No scissor is set after the reset, so the default one does the cutting. The recorded corner
    // stays at a whole pixel, which shows that the reset leaves fill mode off.
    rdp().fillRect(0, 0, 4000 << 2, 3000 << 2);
    EXPECT_EQ(state->currentFramebufferPair().drawColorRect, FixedRect(0, 0, 2048 << 2, 2048 << 2));
    EXPECT_EQ(state->drawCall.rect, FixedRect(0, 0, 4000 << 2, 3000 << 2)) << "the call keeps the whole rectangle";
}

TEST_F(RDPRectanglesTest, RawTrianglesShareACallInATriangleProjection) {
    // Two triangles, pixel positions (x, y, z, w), the second partly right
    // of the 320-pixel scissor.
    const float positions[] = {10.5f, 20.25f, 0, 1, 30,  20,  0, 1, 10,  40.75f, 0, 1,
                               300,   100,    0, 1, 400, 100, 0, 1, 300, 110,    0, 1};
    const float texcoords[12] = {0, 0, 1, 0, 0, 1, 2, 2, 3, 2, 2, 3};
    float colors[24];
    // Each float differs, so a shifted or swapped copy would fail the comparison below.
    for (size_t i = 0; i < 24; i++) colors[i] = float(i) / 24.0f;
    rdp().setOtherMode(0, 0x20);    // Z update
    // It covers pixels 10 to 12 by 20 to 22, so the area expected after the first triangle is that
    // triangle's box alone.
    rdp().fillRect(40, 80, 48, 88); // a rectangle before, inside the first triangle's box
    state->drawStatus.reset();

    // The last two arguments are the tile and the highest level, so 1 is recorded as two levels.
    rdp().drawTris(1, positions, texcoords, colors, 3, 1);
    const FramebufferPair& pair = state->currentFramebufferPair();
    ASSERT_EQ(pair.projectionCount, 2u) << "the rectangle's projection, then the triangles'";
    EXPECT_TRUE(pair.inProjection(0, Projection::Type::Triangle));
    EXPECT_EQ(workload.gameCallCount, 1u) << "the rectangle's call is closed";
    EXPECT_EQ(state->drawCall.textureOn, 1);
    EXPECT_EQ(state->drawCall.textureTile, 3);
    EXPECT_EQ(state->drawCall.textureLevels, 2);
    EXPECT_EQ(state->drawCall.minWorldMatrix, 0);
    // Quarter pixels: trunc(4x) below, 4 ceil(x) above.
    EXPECT_EQ(pair.drawColorRect, FixedRect(40, 80, 120, 164));
    EXPECT_EQ(pair.drawDepthRect, FixedRect(40, 80, 120, 164));

    rdp().drawTris(1, positions + 12, texcoords + 6, colors + 12, 3, 1);
    EXPECT_EQ(state->drawCall.triangleCount, 2u) << "the same state draws on in the same call";
    EXPECT_EQ(workload.gameCallCount, 1u);
    // The second triangle reaches x = 400, or 1600, which the scissor cuts to 1280. Its lowest
    // point, y = 110, gives 440.
    EXPECT_EQ(pair.drawColorRect, FixedRect(40, 80, 1280, 440)) << "cut by the scissor";
    EXPECT_EQ(pair.drawDepthRect, FixedRect(40, 80, 1280, 440));
    // The rectangle's six vertices, then the triangles' as given.
    ASSERT_EQ(workload.drawData.rdpPositions.size(), 24u + 24u);
    // These sizes are asserted because the comparisons below read that far into the arrays.
    ASSERT_EQ(workload.drawData.rdpTexcoords.size(), 12u + 12u);
    ASSERT_EQ(workload.drawData.rdpColors.size(), 24u + 24u);
    EXPECT_TRUE(std::equal(positions, positions + 24, workload.drawData.rdpPositions.data() + 24));
    EXPECT_TRUE(std::equal(texcoords, texcoords + 12, workload.drawData.rdpTexcoords.data() + 12));
    EXPECT_TRUE(std::equal(colors, colors + 24, workload.drawData.rdpColors.data() + 24));

    // Only the level differs from the draws before, which closes their call but keeps the
    // projection.
    rdp().drawTris(1, positions, texcoords, colors, 3, 0);
    EXPECT_EQ(workload.gameCallCount, 2u) << "another level is another call";
    EXPECT_EQ(pair.projectionCount, 2u);
}

} // namespace
