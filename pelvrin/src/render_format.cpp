#include "pelvrin/render_types.h"

namespace pelvrin {

namespace {

// Bytes per pixel (per 4x4 block for BC formats), indexed by format - 1.
constexpr uint8_t FormatSizes[RenderFormatCount] = {
    16, 16, 16, 16,          // R32G32B32A32
    12, 12, 12, 12,          // R32G32B32
    8,  8,  8,  8,  8, 8,    // R16G16B16A16
    8,  8,  8,  8,           // R32G32
    4,  4,  4,  4,  4, 4,    // R8G8B8A8, B8G8R8A8
    4,  4,  4,  4,  4, 4,    // R16G16
    4,  4,  8,  4,  4, 4,    // R32, D32, D32S8
    2,  2,  2,  2,  2,       // R8G8
    2,  2,  2,  2,  2, 2, 2, // R16, D16
    1,  1,  1,  1,  1,       // R8
    8,  8,  8,               // BC1
    16, 16, 16,              // BC2
    16, 16, 16,              // BC3
    8,  8,  8,               // BC4
    16, 16, 16,              // BC5
    16, 16, 16,              // BC6H
    16, 16, 16,              // BC7
    4,  4,                   // R10G10B10A2, B10G10R10A2
};

} // namespace

uint32_t RenderFormatSize(RenderFormat format) {
    const uint32_t value = static_cast<uint32_t>(format);
    if (value == 0 || value > RenderFormatCount) {
        return 1;
    }
    return FormatSizes[value - 1];
}

} // namespace pelvrin
