/*
 * Converts rectangles from the RDP's fixed coordinates to render target pixels, as an integer
 * rectangle or a float viewport. In both, a side edge is scaled about an anchor by the horizontal
 * scale and then by the resolution, while top and bottom take only the resolution. A side edge
 * with an origin below noRectOrigin is also aligned to a multiple of the vertical scale and
 * shifted by the misalignment.
 */
#include "veltra/rect_conversions.hpp"

#include <algorithm>
#include <cmath>

namespace Veltra {

namespace {

// Without an origin the anchor is the centre. Otherwise the origin counts in 1024ths of the width,
// and the weight blends it with the centre: width 320, origin 1024 and weight 0.5 give 240.
int32_t integerAnchor(uint16_t origin, int32_t fbWidth, float weight) {
    if (origin >= noRectOrigin) {
        return fbWidth / 2;
    }
    const int32_t position = int32_t(origin) * fbWidth / 1024;
    return int32_t(std::lroundf(float(position) * weight + (1.0f - weight) * float(fbWidth / 2)));
}

float floatAnchor(uint16_t origin, int32_t fbWidth, float weight) {
    if (origin >= noRectOrigin) {
        // Keeps the half pixel that the integer version drops: width 321 gives 160.5 here and 160
        // there.
        return float(fbWidth) * 0.5f;
    }
    const int32_t position = int32_t(origin) * fbWidth / 1024;
    return float(position) * weight + (1.0f - weight) * float(fbWidth / 2);
}

// Far-off edges are held inside the range of i32 (NaN reads as 0), so the
// conversions stay defined for any rectangle a display list can name.
int32_t toInteger(float value) {
    if (!(value == value)) {
        return 0;
    }
    // The limit of 2^30 is exact as a float and leaves room for the subtractions made afterwards.
    return int32_t(std::clamp(value, -1073741824.0f, 1073741824.0f));
}

} // namespace

pelvrin::RenderRect convertFixedRect(const FixedRect& rect, math::float2 resolutionScale, int32_t fbWidth,
                                     float horizontalScale, float weight, int32_t horizontalMisalignment,
                                     uint16_t leftOrigin, uint16_t rightOrigin) {
    if (rect.isNull()) {
        return {0, 0, 0, 0};
    }
    const int32_t leftAnchor = integerAnchor(leftOrigin, fbWidth, weight);
    const int32_t rightAnchor = integerAnchor(rightOrigin, fbWidth, weight);
    pelvrin::RenderRect result;
    // With width 320, no origins, a horizontal scale of 0.75 and a resolution scale of 2, edges 0
    // and 320 become 80 and 560. Left rounds down and right rounds up, so a partly covered pixel
    // stays inside.
    result.left = toInteger(std::floor(
        (float(int64_t(rect.left(true)) - leftAnchor) * horizontalScale + float(leftAnchor)) * resolutionScale.x));
    result.right = toInteger(std::ceil(
        (float(int64_t(rect.right(true)) - rightAnchor) * horizontalScale + float(rightAnchor)) * resolutionScale.x));
    result.top = toInteger(std::round(float(rect.top(true)) * resolutionScale.y));
    result.bottom = toInteger(std::round(float(rect.bottom(true)) * resolutionScale.y));
    // A vertical scale below 0.5 (a small window) rounds to 0: align to
    // whole pixels instead of dividing by it.
    const int32_t alignment = std::max<int32_t>(1, toInteger(std::round(resolutionScale.y)));
    if (leftOrigin < noRectOrigin) {
        // At alignment 4, 83 becomes 80. The remainder takes the sign of the edge, so -5 becomes
        // -4, towards zero.
        result.left = result.left - result.left % alignment - horizontalMisalignment;
    }
    if (rightOrigin < noRectOrigin) {
        result.right = result.right - result.right % alignment - horizontalMisalignment;
    }
    return result;
}

pelvrin::RenderViewport convertViewportRect(const FixedRect& rect, math::float2 resolutionScale, int32_t fbWidth,
                                            float horizontalScale, float weight, float horizontalMisalignment,
                                            uint16_t leftOrigin, uint16_t rightOrigin) {
    const float leftAnchor = floatAnchor(leftOrigin, fbWidth, weight);
    const float rightAnchor = floatAnchor(rightOrigin, fbWidth, weight);
    float x0 = std::round(((float(rect.left(true)) - leftAnchor) * horizontalScale + leftAnchor) * resolutionScale.x);
    float x1 =
        std::round(((float(rect.right(true)) - rightAnchor) * horizontalScale + rightAnchor) * resolutionScale.x);
    if (leftOrigin < noRectOrigin) {
        // Uses the unrounded vertical scale, so a scale below 0.5 needs no minimum of 1 here.
        x0 = x0 - std::fmod(x0, resolutionScale.y) - horizontalMisalignment;
    }
    if (rightOrigin < noRectOrigin) {
        x1 = x1 - std::fmod(x1, resolutionScale.y) - horizontalMisalignment;
    }
    const float y0 = std::round(float(rect.top(true)) * resolutionScale.y);
    const float y1 = std::round(float(rect.bottom(true)) * resolutionScale.y);
    // The viewport takes a width and height rather than far edges, then the depth range 0 to 1.
    return {x0, y0, x1 - x0, y1 - y0, 0.0f, 1.0f};
}

} // namespace Veltra
