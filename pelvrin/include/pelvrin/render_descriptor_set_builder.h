#pragma once

// Assembles a descriptor set description: hands out descriptor indices, owns
// the ranges and private copies of their immutable-sampler arrays, and keeps
// every pointer of the description valid from end until the builder is
// begun again or destroyed.

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "pelvrin/render_interface.h"

namespace pelvrin {

class RenderDescriptorSetBuilder {
public:
    RenderDescriptorSetBuilder() = default;
    // The description points into the builder's own containers.
    RenderDescriptorSetBuilder(const RenderDescriptorSetBuilder&) = delete;
    RenderDescriptorSetBuilder& operator=(const RenderDescriptorSetBuilder&) = delete;

    void begin();
    // Returns the descriptor index of the range's first element: indices
    // count descriptors, not bindings.
    uint32_t addRange(const RenderDescriptorRange& range);
    // A sampler range of one descriptor with the sampler baked into the
    // layout.
    uint32_t addImmutableSampler(uint32_t binding, const RenderSampler* sampler);
    // lastRangeIsBoundless makes the last range a variable-sized array of
    // boundlessRangeSize descriptors.
    RenderDescriptorSetDesc end(bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0);

    std::list<std::vector<const RenderSampler*>> samplerPointerVectorList;
    std::vector<RenderDescriptorRange> descriptorRanges;
    RenderDescriptorSetDesc descriptorSetDesc;
    bool open = false;
    uint32_t descriptorIndexCount = 0;
};

// The base of every descriptor-set class: its constructor runs begin, one
// addRange or addImmutableSampler per binding (keeping each returned index
// in a member named after the resource), end, then create. Without a device
// the object only carries its description.
class RenderDescriptorSetBase : public RenderDescriptorSetBuilder {
public:
    // Makes descriptorSet from the finished description; nothing without a
    // device.
    void create(RenderDevice* device);

    std::unique_ptr<RenderDescriptorSet> descriptorSet;
};

} // namespace pelvrin
