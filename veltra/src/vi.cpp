/*
 * Decodes video interface registers into an address, size, scale and visibility, and keeps recent
 * register states and rate factors in two rings. VI's methods compute their results from the raw
 * registers on each call and store nothing. VIHistory overwrites its oldest records as new ones
 * are pushed.
 */
#include "veltra/vi.hpp"

#include <cmath>

namespace Veltra {

namespace {

constexpr uint32_t ExtentMask = 0x3FF;
constexpr uint32_t ScaleMask = 0xFFF;

// End minus start of a start/end register (start in bits 16-25, end in 0-9).
float extentSpan(uint32_t reg) {
    const int32_t start = int32_t((reg >> 16) & ExtentMask);
    const int32_t end = int32_t(reg & ExtentMask);
    return float(end - start);
}

} // namespace

VI::Rect VI::viewRectangle() const { return {0.0f, 0.0f, 1.0f, 1.0f}; }

VI::Rect VI::cropRectangle() const { return {0.0f, 0.0f, 1.0f, 1.0f}; }

float VI::gamma() const { return (status & GammaBit) ? 1.0f / 2.2f : 1.0f; }

bool VI::visible() const { return (status & ColorTypeMask) != 0 && ((hStart >> 16) & ExtentMask) != 0; }

uint8_t VI::fbSiz() const {
    switch (status & ColorTypeMask) {
    case ColorType16:
        return 2;
    case ColorType32:
        return 3;
    default:
        return 0;
    }
}

uint32_t VI::fbAddress() const {
    if ((status & 0x2) == 0) {
        return origin;
    }

    // Turns the width in pixels into bytes per line: 320 pixels take 640 bytes at 16 bits. On an
    // odd field with the serrate bit set, the step is two lines, 1280 bytes.
    uint32_t line = ((status & ColorTypeMask) == ColorType32) ? (width << 2) : (width << 1);
    if ((status & SerrateBit) && (vCurrent & 1)) {
        line <<= 1;
    }

    // The test keeps the unsigned subtraction from wrapping around when origin is less than one
    // step.
    return (origin >= line) ? origin - line : origin;
}

VI::Size VI::fbSize() const {
    const uint32_t w = width;
    if (w == 0) {
        return {};
    }

    uint32_t halvedW = w;
    if (status & SerrateBit) {
        const float span = extentSpan(hStart);
        // Compares the width with the pixels shown. For width 640, span 640 and scale 512, 341.3
        // exceeds 320, so the width is halved to 320.
        if (float(w) / 1.875f > span / (1024.0f / float(xScale & ScaleMask))) {
            halvedW = w >> 1;
        }
    }

    const float vSpan = extentSpan(vStart);
    const float lineStep = 2.0f * 1024.0f / float(yScale & ScaleMask);
    // A span of 474 at scale 1024 gives 237 lines; a halved width doubles that. A zero scale makes
    // the step infinite and the height zero.
    const long h = lroundf(vSpan / (lineStep * (float(halvedW) / float(w))));

    // A vertical end before its start gives a negative height: nothing is
    // shown, just as for a zero height.
    if (halvedW == 0 || h <= 0) {
        return {};
    }

    // Rounded to a multiple of four, halves away from zero.
    const long rounded = 4 * lroundf(float(h + 2) * 0.25f);
    return {halvedW, uint32_t(rounded)};
}

float VI::xScaleFloat() const { return 1024.0f / float(xScale & ScaleMask); }

float VI::yScaleFloat() const { return 1024.0f / float(yScale & ScaleMask); }

float VI::xOffsetFloat() const { return float((xScale >> 16) & ScaleMask) / 1024.0f; }

float VI::yOffsetFloat() const { return float((yScale >> 16) & ScaleMask) / 1024.0f; }

bool VI::compatibleWith(const VI& other) const {
    constexpr uint32_t StartMask = 0x3FF03FF;
    constexpr uint32_t ScaleOffsetMask = 0xFFF0FFF;
    // Only the geometry is compared, so states that differ in origin or status can still be
    // compatible. The masks drop bits outside the fields.
    return width == other.width && (hStart & StartMask) == (other.hStart & StartMask) &&
           (vStart & StartMask) == (other.vStart & StartMask) &&
           (xScale & ScaleOffsetMask) == (other.xScale & ScaleOffsetMask) &&
           (yScale & ScaleOffsetMask) == (other.yScale & ScaleOffsetMask);
}

void VIHistory::pushVI(const VI& vi, uint32_t fbWidth) {
    // Moving the index before writing keeps it on the newest entry, which top returns.
    viIndex = (viIndex + 1) % int32_t(entries.size());
    entries[viIndex] = {vi, fbWidth};
}

void VIHistory::pushFactor(uint32_t factor) {
    factorIndex = (factorIndex + 1) % int32_t(factors.size());
    factors[factorIndex] = factor;
}

const VIHistory::Entry& VIHistory::top() const { return entries[viIndex]; }

uint32_t VIHistory::logicalRateFromFactors() const {
    // A rate is given only when three factors agree: 2, 2, 2 gives 30. The zero test also guards
    // the division.
    if (factors[0] != 0 && factors[0] == factors[1] && factors[1] == factors[2]) {
        return 60 / factors[0];
    }
    return 0;
}

} // namespace Veltra
