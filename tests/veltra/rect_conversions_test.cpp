// Native rectangles to scaled pixels: both conversions over one table, so
// that where they differ on purpose (outward or nearest rounding, integer or
// float anchor and alignment) the rows show it side by side.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veltra/rect_conversions.hpp"

using namespace Veltra;

namespace {

constexpr uint16_t none = noRectOrigin;

// 10.2 edges from whole pixels.
FixedRect pixels(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return {left * 4, top * 4, right * 4, bottom * 4};
}

struct Case {
    std::string name;
    FixedRect rect;
    float2 scale;
    int32_t fbWidth;
    float horizontalScale;
    float weight;
    int32_t misalignment;
    uint16_t leftOrigin, rightOrigin;
    pelvrin::RenderRect rectExpected;
    // x, y, width, height of the viewport.
    float viewport[4];
};

TEST(RectConversionsTest, FixedRectsAndViewportsFollowTheAnchorsAndRoundingsOfEachForm) {
    const std::vector<Case> cases = {
        {"edges rounded up", {4, 4, 8, 8}, {1, 1}, 320, 1, 1, 0, none, none, {1, 1, 2, 2}, {1, 1, 1, 1}},
        {"quarter pixels rounded up", {5, 5, 9, 9}, {1, 1}, 320, 1, 1, 0, none, none, {2, 2, 3, 3}, {2, 2, 1, 1}},
        {"squeezed toward the centre",
         pixels(0, 0, 320, 10),
         {1, 1},
         320,
         0.75f,
         1,
         0,
         none,
         none,
         {40, 0, 280, 10},
         {40, 0, 240, 10}},
        {"the resolution scale after the squeeze",
         pixels(0, 0, 320, 10),
         {2, 2},
         320,
         0.75f,
         1,
         0,
         none,
         none,
         {80, 0, 560, 20},
         {80, 0, 480, 20}},
        {"origin 0 at full weight anchors the left edge",
         pixels(0, 0, 100, 1),
         {1, 1},
         320,
         0.75f,
         1,
         0,
         0,
         0,
         {0, 0, 75, 1},
         {0, 0, 75, 1}},
        // Weight 0 anchors at the centre, as no origin does, but the edge is
        // still aligned to the vertical scale: 41.5 floors to 41, then 40
        // (the viewport rounds it to 42, already aligned).
        {"origin at weight 0 still aligns",
         pixels(2, 0, 10, 1),
         {1, 2},
         320,
         0.75f,
         0,
         0,
         0,
         none,
         {40, 0, 48, 2},
         {42, 0, 6, 2}},
        {"no origin is not aligned",
         pixels(2, 0, 10, 1),
         {1, 2},
         320,
         0.75f,
         0,
         0,
         none,
         none,
         {41, 0, 48, 2},
         {42, 0, 6, 2}},
        {"origin 1024 anchors the right edge",
         pixels(0, 0, 320, 1),
         {1, 1},
         320,
         0.75f,
         1,
         0,
         1024,
         1024,
         {80, 0, 320, 1},
         {80, 0, 240, 1}},
        {"an anchored 7 at vertical scale 2 becomes 6, less the misalignment",
         pixels(7, 0, 9, 1),
         {1, 2},
         320,
         1,
         1,
         1,
         0,
         none,
         {5, 0, 9, 2},
         {5, 0, 4, 2}},
        // The viewport anchors an odd width at the exact half (160.5), the
        // rectangle at the integer one (160).
        {"odd width: integer or exact half",
         pixels(1, 0, 2, 1),
         {1, 1},
         321,
         0.5f,
         1,
         0,
         none,
         none,
         {80, 0, 81, 1},
         {81, 0, 0, 1}},
        // A float alignment moves 4 at scale 1.5 to 3; the rounded scale 2
        // leaves it.
        {"float or integer alignment",
         pixels(4, 0, 8, 1),
         {1, 1.5f},
         320,
         1,
         1,
         0,
         0,
         none,
         {4, 0, 8, 2},
         {3, 0, 5, 2}},
        // A vertical scale that rounds to 0 aligns to whole pixels.
        {"scale 0.4", pixels(10, 10, 20, 20), {0.4f, 0.4f}, 320, 1, 1, 0, 0, 0, {4, 4, 8, 8}, {3.6f, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pelvrin::RenderRect r = convertFixedRect(c.rect, c.scale, c.fbWidth, c.horizontalScale, c.weight,
                                                       c.misalignment, c.leftOrigin, c.rightOrigin);
        EXPECT_EQ(r.left, c.rectExpected.left);
        EXPECT_EQ(r.top, c.rectExpected.top);
        EXPECT_EQ(r.right, c.rectExpected.right);
        EXPECT_EQ(r.bottom, c.rectExpected.bottom);
        const pelvrin::RenderViewport v = convertViewportRect(c.rect, c.scale, c.fbWidth, c.horizontalScale, c.weight,
                                                              float(c.misalignment), c.leftOrigin, c.rightOrigin);
        EXPECT_FLOAT_EQ(v.x, c.viewport[0]);
        EXPECT_FLOAT_EQ(v.y, c.viewport[1]);
        EXPECT_FLOAT_EQ(v.width, c.viewport[2]);
        EXPECT_FLOAT_EQ(v.height, c.viewport[3]);
        EXPECT_EQ(v.minDepth, 0.0f);
        EXPECT_EQ(v.maxDepth, 1.0f);
    }
}

TEST(RectConversionsTest, ANullRectangleIsEmptyAsARectangleAndConvertedAsAViewport) {
    const FixedRect null(40, 40, 4, 4);
    const pelvrin::RenderRect r = convertFixedRect(null, {2, 2}, 320, 1, 1, 0, none, none);
    EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0);
    const pelvrin::RenderViewport v = convertViewportRect(null, {2, 2}, 320, 1, 1, 0, none, none);
    EXPECT_EQ(v.x, 20.0f);
    EXPECT_EQ(v.width, -18.0f);
}

} // namespace
