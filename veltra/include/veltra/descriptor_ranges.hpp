#pragma once

// The one-line range that the renderer's descriptor-set classes add per
// binding.

#include "pelvrin/render_types.h"

namespace Veltra {

inline pelvrin::RenderDescriptorRange descriptorRange(pelvrin::RenderDescriptorRangeType type, uint32_t binding,
                                                      uint32_t count = 1) {
    return {type, count, binding, nullptr};
}

} // namespace Veltra
