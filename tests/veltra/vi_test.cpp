/*
 * Checks how the raw VI register words turn into a framebuffer address, a size, visibility, gamma
 * and scale, and how the history of shown VIs and frame factors behaves. Most tests run a table of
 * cases, each on a fresh object, so no case depends on another. The others start from one ordinary
 * 320-wide picture and change single fields. The history tests do depend on order, since each push
 * overwrites the oldest of three entries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veltra/vi.hpp"

using Veltra::VI;
using Veltra::VIHistory;

namespace {

// Written out as numbers instead of taken from the VI class, so the tests pin the register bits
// themselves.
constexpr uint32_t Type16 = 0x2;
constexpr uint32_t Type32 = 0x3;
constexpr uint32_t Gamma = 0x8;
constexpr uint32_t Serrate = 0x40;

// Start goes in the upper half and end in the lower. Nothing is masked, so an end above 0xFFFF
// would run into the start.
uint32_t extent(uint32_t start, uint32_t end) { return (start << 16) | end; }

// A 320-wide 16-bit picture with NTSC timing.
VI ntsc320() {
    VI vi;
    vi.status = Type16 | 0x3000;
    // 640 bytes are one line of 320 16-bit pixels.
    vi.origin = 0x100000 + 640;
    vi.width = 320;
    vi.hStart = extent(0x6C, 0x2EC);
    vi.vStart = extent(0x25, 0x1FF);
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

} // namespace

// The address is the origin less one line of width times pixel bytes, or less two lines in the odd
// field of a serrate picture. In the 32-bit serrate case that is 0x200A00 - 2 x 320 x 4 =
// 0x200000. When the origin is smaller than the amount to take off, it is returned as it is, since
// the unsigned subtraction would wrap.
TEST(VI, FramebufferAddressAndPixelSize) {
    struct Case {
        std::string name;
        uint32_t status;
        uint32_t origin;
        uint32_t width;
        // Its lowest bit tells the field: 2 is even, 1 and 3 are odd. It matters only together
        // with the serrate bit.
        uint32_t vCurrent;
        uint32_t address;
        uint8_t siz;
    };
    const std::vector<Case> cases = {
        {"blank keeps origin", 0x0, 0x100280, 320, 0, 0x100280, 0},
        {"reserved type keeps origin", 0x1, 0x100280, 320, 0, 0x100280, 0},
        {"16-bit: one line back", Type16, 0x100280, 320, 0, 0x100000, 2},
        {"16-bit serrate even field: one line", Type16 | Serrate, 0x100280, 320, 2, 0x100000, 2},
        {"16-bit serrate odd field: two lines", Type16 | Serrate, 0x100280, 320, 3, 0x100000 - 640, 2},
        {"odd field without serrate: one line", Type16, 0x100280, 320, 3, 0x100000, 2},
        {"32-bit: four bytes a pixel", Type32, 0x200500, 320, 0, 0x200000, 3},
        {"32-bit serrate odd field", Type32 | Serrate, 0x200A00, 320, 1, 0x200000, 3},
        {"origin below one line unchanged", Type16, 0x200, 320, 0, 0x200, 2},
        {"origin exactly one line", Type16, 640, 320, 0, 0, 2},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VI vi;
        vi.status = c.status;
        vi.origin = c.origin;
        vi.width = c.width;
        vi.vCurrent = c.vCurrent;
        EXPECT_EQ(vi.fbAddress(), c.address);
        EXPECT_EQ(vi.fbSiz(), c.siz);
    }
}

// The height is half the vertical span times yScale / 0x400, plus one, rounded up to a multiple of
// 4: 235 gives 236, while 236 gives 237 and so 240. If either dimension comes to nothing, both are
// 0, so callers never see a size with only one side empty.
TEST(VI, FramebufferSize) {
    struct Case {
        std::string name;
        uint32_t status;
        uint32_t width;
        uint32_t hStart;
        uint32_t vStart;
        uint32_t xScale;
        uint32_t yScale;
        VI::Size size;
    };
    // The same span of 640 in all the cases; what varies is the width register, the vertical span,
    // the scales and the serrate bit.
    const uint32_t ntscH = extent(0x6C, 0x2EC);
    const uint32_t ntscV = extent(0x25, 0x1FF); // 474 half-lines: 237 lines
    const std::vector<Case> cases = {
        {"NTSC 320x240: 237 rounds to 240", Type16, 320, ntscH, ntscV, 0x200, 0x400, {320, 240}},
        {"236 rounds to 240", Type16, 320, ntscH, extent(0x25, 0x25 + 472), 0x200, 0x400, {320, 240}},
        {"235 rounds to 236", Type16, 320, ntscH, extent(0x25, 0x25 + 470), 0x200, 0x400, {320, 236}},
        {"240 rounds up to 244", Type16, 320, ntscH, extent(0x23, 0x23 + 480), 0x200, 0x400, {320, 244}},
        {"1 rounds to 4", Type16, 320, ntscH, extent(0x25, 0x25 + 2), 0x200, 0x400, {320, 4}},
        {"half-line scale doubles the height", Type16, 320, ntscH, ntscV, 0x200, 0x800, {320, 476}},
        // Serrate with a wide framebuffer scaled down: the framebuffer holds
        // two fields side by side, so the width halves and each field line
        // counts once.
        {"serrate halves a wide framebuffer", Type16 | Serrate, 640, ntscH, ntscV, 0x200, 0x400, {320, 476}},
        {"serrate at full scale keeps the width", Type16 | Serrate, 640, ntscH, ntscV, 0x400, 0x400, {640, 240}},
        {"no serrate never halves", Type16, 640, ntscH, ntscV, 0x200, 0x400, {640, 240}},
        {"zero width", Type16, 0, ntscH, ntscV, 0x200, 0x400, {0, 0}},
        {"zero vertical span", Type16, 320, ntscH, extent(0x25, 0x25), 0x200, 0x400, {0, 0}},
        {"zero vertical scale", Type16, 320, ntscH, ntscV, 0x200, 0x000, {0, 0}},
        {"vertical end before start", Type16, 320, ntscH, extent(0x1FF, 0x25), 0x200, 0x400, {0, 0}},
        {"offset bits do not change the size", Type16, 320, ntscH, ntscV, 0x3FF0200, 0x7FF0400, {320, 240}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VI vi;
        vi.status = c.status;
        vi.width = c.width;
        vi.hStart = c.hStart;
        vi.vStart = c.vStart;
        vi.xScale = c.xScale;
        vi.yScale = c.yScale;
        const VI::Size size = vi.fbSize();
        EXPECT_EQ(size.x, c.size.x);
        EXPECT_EQ(size.y, c.size.y);
    }
}

TEST(VI, VisibilityGammaScaleAndOffset) {
    VI vi = ntsc320();
    EXPECT_TRUE(vi.visible());
    EXPECT_FLOAT_EQ(vi.gamma(), 1.0f);
    vi.status |= Gamma;
    // Compared exactly: this is 1 / 2.2 in single precision.
    EXPECT_EQ(vi.gamma(), 0.45454544f);

    VI blank = vi;
    // Clearing the two type bits is enough to hide the picture, though its geometry is still
    // valid.
    blank.status &= ~0x3u;
    EXPECT_FALSE(blank.visible());
    VI noStart = vi;
    // A horizontal start of 0 hides it too, with the type and the end left as they were.
    noStart.hStart = extent(0, 0x2EC);
    EXPECT_FALSE(noStart.visible());

    vi.xScale = (0x200u << 16) | 0x200; // scale 0.5 (2 pixels a sample), offset 0.5
    // The float scale is the inverse of the register's: 0x800 / 0x400 is 2, which gives 0.5. The
    // upper half is the offset, 0x100 / 0x400 = 0.25.
    vi.yScale = (0x100u << 16) | 0x800;
    EXPECT_FLOAT_EQ(vi.xScaleFloat(), 2.0f);
    EXPECT_FLOAT_EQ(vi.yScaleFloat(), 0.5f);
    EXPECT_FLOAT_EQ(vi.xOffsetFloat(), 0.5f);
    EXPECT_FLOAT_EQ(vi.yOffsetFloat(), 0.25f);

    // The rectangle is the full unit square even with both offsets set.
    const VI::Rect view = vi.viewRectangle();
    EXPECT_EQ(view.x, 0.0f);
    EXPECT_EQ(view.y, 0.0f);
    EXPECT_EQ(view.z, 1.0f);
    EXPECT_EQ(view.w, 1.0f);
}

TEST(VI, CompatibilityLooksOnlyAtGeometry) {
    const VI base = ntsc320();

    VI otherBuffer = base;
    // 0x25800 is 320 x 240 x 2 bytes, so this is the next buffer of the same size, as when a game
    // swaps buffers.
    otherBuffer.origin += 0x25800;
    otherBuffer.vCurrent = 0x101;
    otherBuffer.status |= Gamma;
    otherBuffer.hStart |= 0xFC00u; // outside the start/end fields
    otherBuffer.xScale |= 0xF000u; // outside the scale field
    EXPECT_TRUE(base.compatibleWith(otherBuffer));
    // Compatible does not mean equal: the comparison operator still sees the changed fields.
    EXPECT_TRUE(base != otherBuffer);

    VI wider = base;
    wider.width = 640;
    EXPECT_FALSE(base.compatibleWith(wider));
    VI shifted = base;
    // Moves the start down by one half-line and leaves the end alone.
    shifted.vStart += 1u << 16;
    EXPECT_FALSE(base.compatibleWith(shifted));
    VI offset = base;
    // Changes only the offset. The scale, and with it the framebuffer's size, stays the same, yet
    // the two no longer match.
    offset.yScale |= 1u << 16;
    EXPECT_FALSE(base.compatibleWith(offset));

    EXPECT_FALSE(base != ntsc320());
}

// The index advances before the entry is written, so the first push lands in entry 1 and the
// following ones in 2, 0 and 1. The widths 320 to 323 number the pushes, because the two VIs
// repeat and could not tell the entries apart.
TEST(VIHistory, PushesCycleThroughThreeEntries) {
    VIHistory history;
    VI a = ntsc320();
    VI b = a;
    b.origin = 0x200000;

    history.pushVI(a, 320);
    EXPECT_EQ(history.viIndex, 1);
    EXPECT_EQ(history.top().vi, a);
    EXPECT_EQ(history.top().fbWidth, 320u);

    history.pushVI(b, 321);
    history.pushVI(a, 322); // entry 0
    EXPECT_EQ(history.viIndex, 0);
    history.pushVI(b, 323); // overwrites entry 1
    EXPECT_EQ(history.viIndex, 1);
    EXPECT_EQ(history.top().vi, b);
    EXPECT_EQ(history.top().fbWidth, 323u);
    EXPECT_EQ(history.entries[0].fbWidth, 322u);
    EXPECT_EQ(history.entries[2].fbWidth, 321u);
}

// The rate is 60 divided by the factor, once all three remembered factors agree: three 2s give 30.
// Three zeros also agree but must give 0 and not divide by zero.
TEST(VIHistory, LogicalRateNeedsThreeEqualFactors) {
    struct Case {
        std::vector<uint32_t> pushed;
        uint32_t rate;
    };
    const std::vector<Case> cases = {
        {{2, 2, 2}, 30},    {{3, 3, 3}, 20}, {{1, 1, 1}, 60},
        {{2, 2, 3}, 0},     {{0, 0, 0}, 0},  {{2, 2}, 0}, // one factor still 0
        {{5, 2, 2, 2}, 30},                               // the oldest factor is overwritten
        {{2, 2, 2, 3}, 0},
    };

    for (const Case& c : cases) {
        // The cases have no names, so the list of pushed factors identifies a failing one.
        SCOPED_TRACE(testing::PrintToString(c.pushed));
        VIHistory history;
        for (uint32_t factor : c.pushed) {
            history.pushFactor(factor);
        }
        EXPECT_EQ(history.logicalRateFromFactors(), c.rate);
    }
}
