/*
 * Flattens push constant ranges and descriptor sets into the builder's own arrays between begin
 * and end, then returns a RenderPipelineLayoutDesc pointing at them. Callers may drop their range
 * and sampler arrays after addDescriptorSet, but the result lasts only as long as the builder
 * stays unchanged.
 */
#include "pelvrin/render_pipeline_layout_builder.h"

#include <cassert>

namespace pelvrin {

void RenderPipelineLayoutBuilder::begin() {
    pipelineLayoutDesc = {};
    pushConstantRanges.clear();
    samplerPointerVectorList.clear();
    descriptorRanges.clear();
    descriptorSetDescs.clear();
    descriptorRangeIndexPerSet.clear();
    open = true;
}

void RenderPipelineLayoutBuilder::addPushConstant(uint32_t offset, uint32_t size, uint32_t stageFlags) {
    assert(open);
    pushConstantRanges.push_back({0, 0, offset, size, stageFlags});
    pipelineLayoutDesc.pushConstantRangesCount++;
}

uint32_t RenderPipelineLayoutBuilder::addDescriptorSet(const RenderDescriptorSetDesc& descriptorSetDesc) {
    assert(open);
    assert(descriptorSetDesc.descriptorRangesCount == 0 || descriptorSetDesc.descriptorRanges != nullptr);
    // An index is kept because later sets can make descriptorRanges reallocate; for sets of 2 and
    // 3 ranges the indices are 0 and 2.
    descriptorRangeIndexPerSet.push_back(static_cast<uint32_t>(descriptorRanges.size()));
    descriptorSetDescs.push_back(descriptorSetDesc);
    for (uint32_t i = 0; i < descriptorSetDesc.descriptorRangesCount; i++) {
        RenderDescriptorRange& range = descriptorRanges.emplace_back(descriptorSetDesc.descriptorRanges[i]);
        if (range.immutableSampler != nullptr) {
            const std::vector<const RenderSampler*>& samplers =
                samplerPointerVectorList.emplace_back(range.immutableSampler, range.immutableSampler + range.count);
            range.immutableSampler = samplers.data();
        }
    }
    // The count before the increment is the new set's index.
    return pipelineLayoutDesc.descriptorSetDescsCount++;
}

RenderPipelineLayoutDesc RenderPipelineLayoutBuilder::end() {
    assert(open);
    if (pipelineLayoutDesc.pushConstantRangesCount != 0) {
        pipelineLayoutDesc.pushConstantRanges = pushConstantRanges.data();
    }
    if (pipelineLayoutDesc.descriptorSetDescsCount != 0) {
        for (size_t i = 0; i < descriptorSetDescs.size(); i++) {
            RenderDescriptorSetDesc& set = descriptorSetDescs[i];
            // The caller's pointer gives way to one into descriptorRanges. An empty last set has
            // an index equal to the array's size, so it must get null.
            set.descriptorRanges =
                set.descriptorRangesCount == 0 ? nullptr : &descriptorRanges[descriptorRangeIndexPerSet[i]];
        }
        pipelineLayoutDesc.descriptorSetDescs = descriptorSetDescs.data();
    }
    open = false;
    return pipelineLayoutDesc;
}

} // namespace pelvrin
