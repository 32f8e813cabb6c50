#pragma once

// Native rectangles (10.2 fixed point) to scaled target pixels, with the
// widescreen anchoring of each edge. An origin below 2048 anchors its edge
// at origin x fbWidth / 1024 native pixels, moved toward the centre by
// 1 - weight; 2048 or more anchors it at the centre. A horizontal scale
// below 1 compresses the edge toward its anchor; anchored edges are then
// aligned down to a multiple of the vertical scale and moved left by the
// horizontal misalignment.
//
// The two differ on purpose: the integer rectangle (scissors, clears)
// rounds outward to whole pixels, with an integer anchor (the integer half
// width without an origin) and an integer alignment; the viewport
// (rectangles drawn as quads) rounds both edges to nearest, with a float
// anchor (the exact half width) and a float alignment.

#include <cstdint>

#include "pelvrin/render_types.h"
#include "veltra/math.hpp"
#include "veltra/math_types.hpp"

namespace Veltra {

constexpr uint16_t noRectOrigin = 0x800;

// {0, 0, 0, 0} for a null rectangle. The alignment divides by the rounded
// vertical scale, taken as at least 1.
pelvrin::RenderRect convertFixedRect(const FixedRect& rect, math::float2 resolutionScale, int32_t fbWidth,
                                     float horizontalScale, float weight, int32_t horizontalMisalignment,
                                     uint16_t leftOrigin, uint16_t rightOrigin);

// {x, y, width, height, 0, 1}; a null rectangle is converted as it stands.
pelvrin::RenderViewport convertViewportRect(const FixedRect& rect, math::float2 resolutionScale, int32_t fbWidth,
                                            float horizontalScale, float weight, float horizontalMisalignment,
                                            uint16_t leftOrigin, uint16_t rightOrigin);

} // namespace Veltra
