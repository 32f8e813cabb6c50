/*
 * Lays out the descriptor set that all of the renderer's draws share: frame parameters,
 * per-instance and tile buffers, and eighteen fixed samplers. Indices are kept for what gets bound
 * through this class, while a long tail of bindings is declared only to complete the layout.
 * Binding numbers are fixed, whereas the indices returned by the builder are what later calls have
 * to use.
 */
#include "veltra/framebuffer_renderer_descriptor_common_set.hpp"

#include "veltra/descriptor_ranges.hpp"

namespace Veltra {

using pelvrin::RenderDescriptorRangeType;

namespace {

// The nine wrap/mirror/clamp samplers of a set, U before V, from firstBinding
// on; indices receives their descriptor indices in the same order.
void addSamplers(pelvrin::RenderDescriptorSetBuilder& builder, const SamplerSet& set, uint32_t firstBinding,
                 uint32_t* const (&indices)[9]) {
    // Samplers are immutable and so become part of the layout: they are given here once and are
    // not bound per frame. This order has to match the callers' index lists, since position i ties
    // sampler, binding and index together.
    const pelvrin::RenderSampler* samplers[9] = {set.wrapWrap.get(),   set.wrapMirror.get(),   set.wrapClamp.get(),
                                                 set.mirrorWrap.get(), set.mirrorMirror.get(), set.mirrorClamp.get(),
                                                 set.clampWrap.get(),  set.clampMirror.get(),  set.clampClamp.get()};
    for (uint32_t i = 0; i < 9; i++) {
        *indices[i] = builder.addImmutableSampler(firstBinding + i, samplers[i]);
    }
}

// Declares one descriptor for each binding from first to last, both included, so 67 to 67 adds
// one. The returned indices are dropped, as nothing here binds these slots.
void addLayoutOnly(pelvrin::RenderDescriptorSetBuilder& builder, RenderDescriptorRangeType type, uint32_t first,
                   uint32_t last) {
    for (uint32_t binding = first; binding <= last; binding++) {
        builder.addRange(descriptorRange(type, binding));
    }
}

} // namespace

FramebufferRendererDescriptorCommonSet::FramebufferRendererDescriptorCommonSet(const SamplerLibrary& samplers,
                                                                               bool rayTracing,
                                                                               pelvrin::RenderDevice* device) {
    begin();
    frParamsIndex = addRange(descriptorRange(RenderDescriptorRangeType::CONSTANT_BUFFER, 1));
    instanceRDPParamsIndex = addRange(descriptorRange(RenderDescriptorRangeType::STRUCTURED_BUFFER, 2));
    rdpTilesIndex = addRange(descriptorRange(RenderDescriptorRangeType::STRUCTURED_BUFFER, 3));
    gpuTilesIndex = addRange(descriptorRange(RenderDescriptorRangeType::STRUCTURED_BUFFER, 4));
    instanceRenderIndicesIndex = addRange(descriptorRange(RenderDescriptorRangeType::STRUCTURED_BUFFER, 5));
    dynamicRenderParamsIndex = addRange(descriptorRange(RenderDescriptorRangeType::STRUCTURED_BUFFER, 6));
    // Nine linear samplers take bindings 7 to 15, and the nearest ones follow at 16 to 24, so the
    // next free binding is 25.
    addSamplers(*this, samplers.linear, 7,
                {&linearWrapWrapSamplerIndex, &linearWrapMirrorSamplerIndex, &linearWrapClampSamplerIndex,
                 &linearMirrorWrapSamplerIndex, &linearMirrorMirrorSamplerIndex, &linearMirrorClampSamplerIndex,
                 &linearClampWrapSamplerIndex, &linearClampMirrorSamplerIndex, &linearClampClampSamplerIndex});
    addSamplers(*this, samplers.nearest, 16,
                {&nearestWrapWrapSamplerIndex, &nearestWrapMirrorSamplerIndex, &nearestWrapClampSamplerIndex,
                 &nearestMirrorWrapSamplerIndex, &nearestMirrorMirrorSamplerIndex, &nearestMirrorClampSamplerIndex,
                 &nearestClampWrapSamplerIndex, &nearestClampMirrorSamplerIndex, &nearestClampClampSamplerIndex});
    addRange(descriptorRange(RenderDescriptorRangeType::CONSTANT_BUFFER, 25));
    // Without ray tracing binding 26 is left out and its index keeps its initial value. The later
    // bindings keep their numbers, because each is given explicitly.
    if (rayTracing) {
        accelerationStructureIndex = addRange(descriptorRange(RenderDescriptorRangeType::ACCELERATION_STRUCTURE, 26));
    }
    // The type of each run has to agree with what the shaders declare at those bindings, even if a
    // draw uses none of them.
    addLayoutOnly(*this, RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER, 27, 35);
    addLayoutOnly(*this, RenderDescriptorRangeType::STRUCTURED_BUFFER, 36, 40);
    addLayoutOnly(*this, RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER, 41, 44);
    addLayoutOnly(*this, RenderDescriptorRangeType::READ_WRITE_TEXTURE, 45, 66);
    addLayoutOnly(*this, RenderDescriptorRangeType::TEXTURE, 67, 67);
    end();
    create(device);
}

} // namespace Veltra
