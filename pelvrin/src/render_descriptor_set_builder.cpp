/*
 * Collects descriptor ranges into one RenderDescriptorSetDesc between begin and end, numbering
 * descriptors across the ranges as they arrive. The returned description points into the builder's
 * own vectors, so it holds only while the builder lives and until the next begin.
 */
#include "pelvrin/render_descriptor_set_builder.h"

#include <cassert>

namespace pelvrin {

void RenderDescriptorSetBuilder::begin() {
    samplerPointerVectorList.clear();
    descriptorRanges.clear();
    descriptorSetDesc = {};
    open = true;
    descriptorIndexCount = 0;
}

uint32_t RenderDescriptorSetBuilder::addRange(const RenderDescriptorRange& range) {
    assert(open);
    descriptorRanges.push_back(range);
    descriptorSetDesc.descriptorRangesCount++;
    // A range's number is the descriptor total before it: ranges of 3 and 2 descriptors return 0
    // and 3.
    const uint32_t firstIndex = descriptorIndexCount;
    descriptorIndexCount += range.count;
    return firstIndex;
}

uint32_t RenderDescriptorSetBuilder::addImmutableSampler(uint32_t binding, const RenderSampler* sampler) {
    // The range points at a sampler array, which must outlive this call, so the builder keeps it.
    const std::vector<const RenderSampler*>& samplers = samplerPointerVectorList.emplace_back(1, sampler);
    RenderDescriptorRange range;
    range.type = RenderDescriptorRangeType::SAMPLER;
    range.count = 1;
    range.binding = binding;
    range.immutableSampler = samplers.data();
    return addRange(range);
}

RenderDescriptorSetDesc RenderDescriptorSetBuilder::end(bool lastRangeIsBoundless, uint32_t boundlessRangeSize) {
    assert(open);
    descriptorSetDesc.lastRangeIsBoundless = lastRangeIsBoundless;
    descriptorSetDesc.boundlessRangeSize = boundlessRangeSize;
    // Taken only now, since push_back can move the array.
    descriptorSetDesc.descriptorRanges = descriptorRanges.empty() ? nullptr : descriptorRanges.data();
    open = false;
    return descriptorSetDesc;
}

void RenderDescriptorSetBase::create(RenderDevice* device) {
    if (device != nullptr) {
        descriptorSet = device->createDescriptorSet(descriptorSetDesc);
    }
}

} // namespace pelvrin
