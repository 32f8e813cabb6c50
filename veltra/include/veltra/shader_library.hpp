#pragma once

// Every fixed GPU program of the renderer (all but the per-combiner raster
// shaders) with its pipeline layout, and the renderer's samplers. Built on
// the set-up thread, then read by every render thread without locks:
// readers bind a record's pipeline and layout, then the descriptor sets and
// push constants its layout declares. setupCommonShaders builds the 25
// records that do not depend on multisampling, setupMultisamplingShaders the
// other 11, again whenever the multisampling changes (only while no render
// thread records with the library). A creation that fails leaves the empty
// object the render interface hands back.

#include <atomic>
#include <memory>

#include "pelvrin/render_interface.h"
#include "veltra/sampler_library.hpp"

namespace Veltra {

struct ShaderRecord {
    // Declared first so that the layout goes before the pipeline.
    std::unique_ptr<pelvrin::RenderPipeline> pipeline;
    std::unique_ptr<pelvrin::RenderPipelineLayout> pipelineLayout;
};

class ShaderLibrary {
public:
    ShaderLibrary(bool usesHDR, bool usesHardwareResolve);
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    // The two sampler sets and the 25 common records; a second call replaces
    // (and destroys) all of them.
    void setupCommonShaders(pelvrin::RenderInterface* renderInterface, pelvrin::RenderDevice* device);
    // The eleven multisampling-dependent records. Multisampled means 2, 4 or
    // 8 samples (and the SPIR-V shader format); a single-sampled call leaves
    // the pipelines of rtCopyDepthToColorMS and rtCopyColorToDepthMS and the
    // whole of textureResolve as they were.
    void setupMultisamplingShaders(pelvrin::RenderInterface* renderInterface, pelvrin::RenderDevice* device,
                                   const pelvrin::RenderMultisampling& multisampling);

    // Members go in reverse order: the records from videoInterfacePixel
    // back, then the samplers.
    SamplerLibrary samplerLibrary;
    bool usesHDR = false;
    // The format of the swap chain's textures, which the VI pipelines draw
    // into (RenderSwapChain::getFormat); set before setupCommonShaders.
    pelvrin::RenderFormat swapChainFormat = pelvrin::RenderFormat::B8G8R8A8_UNORM;
    // The inspector changes it while the queue threads resolve targets.
    std::atomic<bool> usesHardwareResolve{false};
    ShaderRecord bicubicScaling;
    ShaderRecord boxFilter;
    ShaderRecord compose;
    ShaderRecord debug;
    ShaderRecord fbChangesClear;
    ShaderRecord fbChangesDrawColor;
    ShaderRecord fbChangesDrawDepth;
    ShaderRecord fbReadAnyChanges;
    ShaderRecord fbReadAnyFull;
    ShaderRecord fbReinterpret;
    ShaderRecord fbWriteColor;
    ShaderRecord fbWriteDepth;
    ShaderRecord fbWriteDepthMS;
    ShaderRecord gaussianFilterRGB3x3;
    ShaderRecord histogramAverage;
    ShaderRecord histogramClear;
    ShaderRecord histogramSet;
    ShaderRecord idle;
    ShaderRecord luminanceHistogram;
    ShaderRecord postProcess;
    ShaderRecord rspModify;
    ShaderRecord rspProcess;
    ShaderRecord rspSmoothNormal;
    ShaderRecord rspVertexTestZ;
    ShaderRecord rspVertexTestZMS;
    ShaderRecord rspWorld;
    ShaderRecord rtCopyColorToDepth;
    ShaderRecord rtCopyDepthToColor;
    ShaderRecord rtCopyColorToDepthMS;
    ShaderRecord rtCopyDepthToColorMS;
    ShaderRecord textureDecode;
    ShaderRecord textureCopy;
    ShaderRecord textureResolve;
    ShaderRecord videoInterfaceLinear;
    ShaderRecord videoInterfaceNearest;
    ShaderRecord videoInterfacePixel;
};

} // namespace Veltra
