#pragma once

// Set 1 of the RAM decoding passes: the images a framebuffer change receives.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class FramebufferReadChangesDescriptorChangesSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit FramebufferReadChangesDescriptorChangesSet(pelvrin::RenderDevice* device);

    uint32_t outputChangeColorIndex = 0;
    uint32_t outputChangeDepthIndex = 0;
    uint32_t outputChangeBooleanIndex = 0;
};

} // namespace Veltra
