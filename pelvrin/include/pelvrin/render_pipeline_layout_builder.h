#pragma once

// Assembles a pipeline layout description from push-constant ranges and
// descriptor set descriptions. Every added set is copied deeply (its ranges
// and their immutable-sampler arrays), so the object that supplied it may go
// at once; the description's pointers are valid from end until the builder
// is begun again or destroyed. One builder serves every layout of a setup
// pass: pass end's result to createPipelineLayout, then begin the next.

#include <cstdint>
#include <list>
#include <vector>

#include "pelvrin/render_interface.h"

namespace pelvrin {

class RenderPipelineLayoutBuilder {
public:
    RenderPipelineLayoutBuilder() = default;
    // The description points into the builder's own containers.
    RenderPipelineLayoutBuilder(const RenderPipelineLayoutBuilder&) = delete;
    RenderPipelineLayoutBuilder& operator=(const RenderPipelineLayoutBuilder&) = delete;

    void begin();
    // stageFlags: RenderShaderStageFlag bits.
    void addPushConstant(uint32_t offset, uint32_t size, uint32_t stageFlags);
    // Returns the number of the new set; sets count from 0 in the order
    // added.
    uint32_t addDescriptorSet(const RenderDescriptorSetDesc& descriptorSetDesc);
    RenderPipelineLayoutDesc end();

    std::vector<RenderPushConstantRange> pushConstantRanges;
    std::list<std::vector<const RenderSampler*>> samplerPointerVectorList;
    std::vector<RenderDescriptorRange> descriptorRanges;
    std::vector<RenderDescriptorSetDesc> descriptorSetDescs;
    std::vector<uint32_t> descriptorRangeIndexPerSet;
    RenderPipelineLayoutDesc pipelineLayoutDesc;
    bool open = false;
};

} // namespace pelvrin
