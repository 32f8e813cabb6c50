#pragma once

// Ten samplers of one filter, named by their address modes along U and then
// V: wrap is repeat, mirror mirrored repeat, clamp clamp to edge, border the
// opaque black border colour. Member order is creation order; they go in
// reverse, borderBorder first.

#include <memory>

#include "pelvrin/render_interface.h"

namespace Veltra {

struct SamplerSet {
    // Creates the ten samplers in member order on the device, replacing (and
    // destroying) the previous ones. Linear sets filter with anisotropy 16,
    // nearest ones without anisotropy.
    void setup(pelvrin::RenderDevice* device, pelvrin::RenderFilter filter);

    // The description every sampler of the renderer shares but for its
    // filter, its anisotropy and its U and V address modes.
    static pelvrin::RenderSamplerDesc description(pelvrin::RenderFilter filter,
                                                  pelvrin::RenderTextureAddressMode addressU,
                                                  pelvrin::RenderTextureAddressMode addressV);

    std::unique_ptr<pelvrin::RenderSampler> wrapWrap;
    std::unique_ptr<pelvrin::RenderSampler> wrapMirror;
    std::unique_ptr<pelvrin::RenderSampler> wrapClamp;
    std::unique_ptr<pelvrin::RenderSampler> mirrorWrap;
    std::unique_ptr<pelvrin::RenderSampler> mirrorMirror;
    std::unique_ptr<pelvrin::RenderSampler> mirrorClamp;
    std::unique_ptr<pelvrin::RenderSampler> clampWrap;
    std::unique_ptr<pelvrin::RenderSampler> clampMirror;
    std::unique_ptr<pelvrin::RenderSampler> clampClamp;
    std::unique_ptr<pelvrin::RenderSampler> borderBorder;
};

} // namespace Veltra
