#pragma once

// The renderer's twenty samplers: one linear and one nearest set. The nine
// wrap/mirror/clamp samplers of both sets are the raster shaders' eighteen
// (linear ones first); clampClamp and borderBorder are also baked into the
// shader library's descriptor sets. The nearest set goes before the linear
// one.

#include "veltra/sampler_set.hpp"

namespace Veltra {

struct SamplerLibrary {
    // Fills nearest, then linear.
    void setup(pelvrin::RenderDevice* device);

    SamplerSet linear;
    SamplerSet nearest;
};

} // namespace Veltra
