#pragma once

// Set 0 of the raster pipelines: the frame parameters, the draw calls'
// records, the eighteen samplers of the raster shaders and the layout-only
// bindings 25 to 67 that the shared layout declares and the renderer never
// writes. Binding 26, an acceleration structure, exists only with ray
// tracing; without it accelerationStructureIndex stays 0.

#include "pelvrin/render_descriptor_set_builder.h"
#include "veltra/sampler_library.hpp"

namespace Veltra {

class FramebufferRendererDescriptorCommonSet : public pelvrin::RenderDescriptorSetBase {
public:
    // Without a device only the description is built.
    FramebufferRendererDescriptorCommonSet(const SamplerLibrary& samplers, bool rayTracing,
                                           pelvrin::RenderDevice* device);

    uint32_t frParamsIndex = 0;
    uint32_t instanceRDPParamsIndex = 0;
    uint32_t rdpTilesIndex = 0;
    uint32_t gpuTilesIndex = 0;
    uint32_t instanceRenderIndicesIndex = 0;
    uint32_t dynamicRenderParamsIndex = 0;
    // gLinearWrapWrapSampler to gLinearClampClampSampler, then the nearest
    // ones, U before V.
    uint32_t linearWrapWrapSamplerIndex = 0;
    uint32_t linearWrapMirrorSamplerIndex = 0;
    uint32_t linearWrapClampSamplerIndex = 0;
    uint32_t linearMirrorWrapSamplerIndex = 0;
    uint32_t linearMirrorMirrorSamplerIndex = 0;
    uint32_t linearMirrorClampSamplerIndex = 0;
    uint32_t linearClampWrapSamplerIndex = 0;
    uint32_t linearClampMirrorSamplerIndex = 0;
    uint32_t linearClampClampSamplerIndex = 0;
    uint32_t nearestWrapWrapSamplerIndex = 0;
    uint32_t nearestWrapMirrorSamplerIndex = 0;
    uint32_t nearestWrapClampSamplerIndex = 0;
    uint32_t nearestMirrorWrapSamplerIndex = 0;
    uint32_t nearestMirrorMirrorSamplerIndex = 0;
    uint32_t nearestMirrorClampSamplerIndex = 0;
    uint32_t nearestClampWrapSamplerIndex = 0;
    uint32_t nearestClampMirrorSamplerIndex = 0;
    uint32_t nearestClampClampSamplerIndex = 0;
    uint32_t accelerationStructureIndex = 0;
};

} // namespace Veltra
