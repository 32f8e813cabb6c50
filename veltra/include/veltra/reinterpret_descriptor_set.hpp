#pragma once

// A framebuffer reinterpretation: the source colour, the palette and the output.

#include "pelvrin/render_descriptor_set_builder.h"

namespace Veltra {

class ReinterpretDescriptorSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    explicit ReinterpretDescriptorSet(pelvrin::RenderDevice* device);

    uint32_t inputColorIndex = 0;
    uint32_t inputTLUTIndex = 0;
    uint32_t outputIndex = 0;
};

} // namespace Veltra
