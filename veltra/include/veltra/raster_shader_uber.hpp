#pragma once

// The generic ("uber") raster pipelines: one vertex and one pixel shader
// that read each draw call's description words from DynamicRenderParams,
// built into eight pipelines that differ in depth test, depth write and
// alpha accumulation, on worker threads; the pipeline layout every raster
// pipeline uses; and the three post-blend dither-noise pipelines.

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pelvrin/render_interface.h"
#include "veltra/raster_shader.hpp"
#include "veltra/shader_interop.hpp"
#include "veltra/shader_library.hpp"

namespace Veltra {

class RasterShaderUber {
public:
    static constexpr uint32_t pipelineCount = 8;
    static constexpr uint32_t maxThreadCount = 8;
    static constexpr uint32_t pushConstantSize = sizeof(interop::RasterParams);

    // Only for the SPIR-V shader format; otherwise the object stays empty.
    // With a threadCount of 0 only the layout and the post-blend pipelines
    // are made, and the generic pipelines stay null. `ready`, when given, is
    // called on the last pipeline thread once every pipeline's creation has
    // returned.
    RasterShaderUber(pelvrin::RenderDevice* device, pelvrin::RenderShaderFormat shaderFormat,
                     const pelvrin::RenderMultisampling& multisampling, const ShaderLibrary* shaderLibrary,
                     uint32_t threadCount, std::function<void()> ready = {});
    ~RasterShaderUber();
    RasterShaderUber(const RasterShaderUber&) = delete;
    RasterShaderUber& operator=(const RasterShaderUber&) = delete;

    // The layout every raster pipeline uses: sets 0 to 3 and the push
    // constants (made by the constructor into pipelineLayout).
    static std::unique_ptr<pelvrin::RenderPipelineLayout> createPipelineLayout(pelvrin::RenderDevice* device,
                                                                               const ShaderLibrary* shaderLibrary);

    static uint32_t pipelineStateIndex(bool zCmp, bool zUpd, bool cvgAdd) {
        return uint32_t(zCmp) + 2 * uint32_t(zUpd) + 4 * uint32_t(cvgAdd);
    }
    // Whether every pipeline's creation has returned (made or not): from
    // then on getPipeline may be read from any thread.
    bool pipelinesReady() const { return threadsFinished.load(std::memory_order_acquire) == threadTotal; }
    // Null while the pipelines are not ready.
    pelvrin::RenderPipeline* getPipeline(bool zCmp, bool zUpd, bool cvgAdd) const {
        return pipelinesReady() ? pipelines[pipelineStateIndex(zCmp, zUpd, cvgAdd)].get() : nullptr;
    }
    // Joins the pipeline threads and releases the generic shaders; at once
    // when that was done before. Any thread may call it.
    void waitForPipelineCreation();

    // The state indices of each pipeline thread's list, in build order:
    // index j goes to list j mod threadCount, so 0 is first on list 0; no
    // list for no thread (the cache then builds each shader when it is
    // first drawn).
    static std::vector<std::vector<uint32_t>> workLists(uint32_t threadCount);

    std::array<std::unique_ptr<pelvrin::RenderPipeline>, pipelineCount> pipelines;
    std::unique_ptr<pelvrin::RenderPipeline> postBlendDitherNoiseAddPipeline;
    std::unique_ptr<pelvrin::RenderPipeline> postBlendDitherNoiseSubPipeline;
    std::unique_ptr<pelvrin::RenderPipeline> postBlendDitherNoiseSubNegativePipeline;
    std::mutex pipelinesMutex;
    std::condition_variable pipelinesCondition;
    // Set once pipeline 0's creation has returned, whether it made a
    // pipeline or not, so that the other threads never wait on a failure.
    bool pipelineZeroDone = false;
    std::vector<std::vector<PipelineCreation>> pipelineCreations;
    std::vector<std::thread> pipelineThreads;
    std::unique_ptr<pelvrin::RenderShader> vertexShader;
    std::unique_ptr<pelvrin::RenderShader> pixelShader;
    std::unique_ptr<pelvrin::RenderPipelineLayout> pipelineLayout;
    bool pipelinesCreated = false; // under joinMutex

private:
    std::mutex joinMutex;
    std::function<void()> ready;
    uint32_t threadTotal = 0;
    std::atomic<uint32_t> threadsFinished{0};

    void threadCreatePipelines(uint32_t listIndex);
};

} // namespace Veltra
