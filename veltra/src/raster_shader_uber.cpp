/*
 * Creates the generic raster pipelines for the combinations of three state flags on its own
 * threads, and three post-blend dither noise pipelines on the constructing thread. The constructor
 * deals the combinations into lists and starts one thread per list, with pipeline zero made before
 * the other lists begin. The last thread to finish calls the ready callback.
 * waitForPipelineCreation joins the threads and then frees what only creation needed. For formats
 * other than SPIRV nothing is created.
 */
#include "veltra/raster_shader_uber.hpp"

#include <algorithm>

#include "PostBlendDitherNoiseAddPS.h"
#include "PostBlendDitherNoiseSubNegativePS.h"
#include "PostBlendDitherNoiseSubPS.h"
#include "RasterPSDynamic.h"
#include "RasterPSDynamicMS.h"
#include "RasterVSDynamic.h"
#include "pelvrin/render_pipeline_layout_builder.h"
#include "veltra/framebuffer_renderer_descriptor_common_set.hpp"
#include "veltra/framebuffer_renderer_descriptor_framebuffer_set.hpp"
#include "veltra/framebuffer_renderer_descriptor_texture_set.hpp"
#include "veltra/render_target.hpp"

using namespace pelvrin;

namespace Veltra {

// Deals the pipeline indices out in turn: with three lists, index 4 goes to list 1. Index 0 always
// lands at the head of list 0, which threadCreatePipelines depends on. The early return for zero
// threads also avoids a modulo by zero.
std::vector<std::vector<uint32_t>> RasterShaderUber::workLists(uint32_t threadCount) {
    if (threadCount == 0) {
        return {};
    }
    const uint32_t listCount = std::min(threadCount, maxThreadCount);
    std::vector<std::vector<uint32_t>> lists(listCount);
    for (uint32_t j = 0; j < pipelineCount; j++) {
        lists[j % listCount].push_back(j);
    }
    return lists;
}

std::unique_ptr<RenderPipelineLayout> RasterShaderUber::createPipelineLayout(RenderDevice* device,
                                                                             const ShaderLibrary* shaderLibrary) {
    // These set objects serve only for their descriptions and need to live no longer than this
    // function.
    const FramebufferRendererDescriptorCommonSet common(shaderLibrary->samplerLibrary,
                                                        device->getCapabilities().raytracing, nullptr);
    const FramebufferRendererDescriptorTextureSet textures(nullptr, 0);
    const FramebufferRendererDescriptorFramebufferSet framebuffer(nullptr);
    RenderPipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant(0, pushConstantSize, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL);
    builder.addDescriptorSet(common.descriptorSetDesc);
    // The same texture description fills two places, so the layout's order is common, textures,
    // textures, framebuffer.
    builder.addDescriptorSet(textures.descriptorSetDesc);
    builder.addDescriptorSet(textures.descriptorSetDesc);
    builder.addDescriptorSet(framebuffer.descriptorSetDesc);
    return device->createPipelineLayout(builder.end());
}

RasterShaderUber::RasterShaderUber(RenderDevice* device, RenderShaderFormat shaderFormat,
                                   const RenderMultisampling& multisampling, const ShaderLibrary* shaderLibrary,
                                   uint32_t threadCount, std::function<void()> ready_)
    : ready(std::move(ready_)) {
    if (shaderFormat != RenderShaderFormat::SPIRV) {
        // Marks creation as finished so that waitForPipelineCreation and the destructor have
        // nothing to join. The ready callback is not called on this path.
        pipelinesCreated = true;
        return;
    }
    vertexShader = device->createShader(RasterVSDynamicBlobSPIRV, RasterVSDynamicBlobSPIRV_size, "VSMain",
                                        RenderShaderFormat::SPIRV);
    if (multisampling.sampleCount >= 2) {
        pixelShader = device->createShader(RasterPSDynamicMSBlobSPIRV, RasterPSDynamicMSBlobSPIRV_size, "PSMain",
                                           RenderShaderFormat::SPIRV);
    } else {
        pixelShader = device->createShader(RasterPSDynamicBlobSPIRV, RasterPSDynamicBlobSPIRV_size, "PSMain",
                                           RenderShaderFormat::SPIRV);
    }

    pipelineLayout = createPipelineLayout(device, shaderLibrary);

    // All lists are complete before the first thread starts: growing the outer vector could move
    // the lists while threads read them.
    for (const std::vector<uint32_t>& indices : workLists(threadCount)) {
        std::vector<PipelineCreation>& list = pipelineCreations.emplace_back();
        for (const uint32_t j : indices) {
            PipelineCreation creation;
            creation.device = device;
            // Plain pointers into objects this class owns, which is why the shaders may be
            // released only after the threads are joined.
            creation.pipelineLayout = pipelineLayout.get();
            creation.vertexShader = vertexShader.get();
            creation.pixelShader = pixelShader.get();
            creation.alphaBlend = true;
            creation.culling = false;
            creation.NoN = true;
            // The bits of j choose the state: j = 5 sets zCmp and cvgAdd and leaves zUpd clear.
            // The thread later derives the slot from these flags, not from j.
            creation.zCmp = (j & 1) != 0;
            creation.zUpd = (j & 2) != 0;
            creation.cvgAdd = (j & 4) != 0;
            creation.usesHDR = shaderLibrary->usesHDR;
            creation.multisampling = multisampling;
            list.push_back(creation);
        }
    }
    // Must be set before any thread starts, as each compares its finish count with it.
    threadTotal = uint32_t(pipelineCreations.size());
    for (uint32_t i = 0; i < pipelineCreations.size(); i++) {
        pipelineThreads.emplace_back(&RasterShaderUber::threadCreatePipelines, this, i);
    }

    // The post-blend pipelines, here on the constructing thread meanwhile.
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = pipelineLayout.get();
    desc.vertexShader = vertexShader.get();
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.inputSlots = RasterInputSlots;
    desc.inputSlotsCount = 3;
    desc.inputElements = RasterInputElements;
    desc.inputElementsCount = 3;
    desc.cullMode = RenderCullMode::NONE;
    desc.frontFace = RenderFrontFace::CLOCKWISE;
    desc.depthClipEnabled = false;
    desc.depthFunction = RenderComparisonFunction::ALWAYS;
    desc.renderTargetFormat[0] = RenderTarget::colorBufferFormat(shaderLibrary->usesHDR);
    desc.renderTargetCount = 1;
    desc.depthTargetFormat = RenderTarget::depthBufferFormat();
    desc.multisampling = multisampling;
    // A reference into desc, so the operation the lambda below sets reaches the next pipeline.
    RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = RenderBlend::ONE;
    blend.dstBlend = RenderBlend::ONE;
    blend.srcBlendAlpha = RenderBlend::ZERO; // the target keeps its alpha
    blend.dstBlendAlpha = RenderBlend::ONE;
    blend.blendOpAlpha = RenderBlendOperation::ADD;
    // Only the pixel shader and the color operation differ between the three pipelines. The shader
    // object is released on return, once its pipeline exists.
    auto postBlend = [&](const uint8_t* blob, size_t size, RenderBlendOperation operation) {
        const std::unique_ptr<RenderShader> shader =
            device->createShader(blob, size, "PSMain", RenderShaderFormat::SPIRV);
        desc.pixelShader = shader.get();
        blend.blendOp = operation;
        return device->createGraphicsPipeline(desc);
    };
    postBlendDitherNoiseAddPipeline = postBlend(PostBlendDitherNoiseAddPSBlobSPIRV,
                                                PostBlendDitherNoiseAddPSBlobSPIRV_size, RenderBlendOperation::ADD);
    // Reverse subtract with both factors ONE takes the source from the target: 0.5 in the target
    // and 0.1 from the shader leave 0.4.
    postBlendDitherNoiseSubPipeline =
        postBlend(PostBlendDitherNoiseSubPSBlobSPIRV, PostBlendDitherNoiseSubPSBlobSPIRV_size,
                  RenderBlendOperation::REV_SUBTRACT);
    postBlendDitherNoiseSubNegativePipeline =
        postBlend(PostBlendDitherNoiseSubNegativePSBlobSPIRV, PostBlendDitherNoiseSubNegativePSBlobSPIRV_size,
                  RenderBlendOperation::REV_SUBTRACT);
}

// The threads use this object's members, and destroying a std::thread that is still joinable would
// end the program.
RasterShaderUber::~RasterShaderUber() { waitForPipelineCreation(); }

void RasterShaderUber::threadCreatePipelines(uint32_t listIndex) {
    if (listIndex != 0) {
        std::unique_lock lock(pipelinesMutex);
        // Released by the thread of list 0; the predicate also covers a thread that arrives after
        // the notify.
        pipelinesCondition.wait(lock, [this] { return pipelineZeroDone; });
    }
    for (const PipelineCreation& creation : pipelineCreations[listIndex]) {
        const uint32_t k = pipelineStateIndex(creation.zCmp, creation.zUpd, creation.cvgAdd);
        if (k != 0) {
            // No lock is needed, as each index is in one list and so each slot has a single
            // writer.
            pipelines[k] = createPipeline(creation);
            continue;
        }
        {
            std::lock_guard lock(pipelinesMutex);
            pipelines[0] = createPipeline(creation);
            pipelineZeroDone = true;
        }
        pipelinesCondition.notify_all();
    }
    // fetch_add returns the count before the addition, so exactly one thread, the last, sees the
    // total. The acquire and release order makes the other threads' pipelines visible to it before
    // ready runs.
    if (threadsFinished.fetch_add(1, std::memory_order_acq_rel) + 1 == threadTotal && ready) {
        ready();
    }
}

void RasterShaderUber::waitForPipelineCreation() {
    // A second caller waits here until the first has joined everything, then returns at the flag.
    // Calling this from the ready callback would make a pipeline thread join itself.
    std::lock_guard lock(joinMutex);
    if (pipelinesCreated) {
        return;
    }
    for (std::thread& thread : pipelineThreads) {
        thread.join();
    }
    pipelineThreads.clear();
    // The creation records and shaders go only after the joins, since the threads read them. The
    // pipeline layout stays, because RasterShaderCache::build still uses it.
    pipelineCreations.clear();
    vertexShader.reset();
    pixelShader.reset();
    pipelinesCreated = true;
}

} // namespace Veltra
