#pragma once

// Specialised raster shaders built in the background: the display-list
// emulation submits the description of every draw call, compilation
// threads ("Veltra Shader") build each description once, and the drawing
// thread asks for the shader of a description, falling back to the generic
// pipelines (getGPUShaderUber) while it is not built. The generic pipelines
// take long to build (seconds on a software driver): a workload whose every
// description is built is drawn without waiting for them (waitForDrawable). Three mutexes, never
// nested: submissionMutex (submittedHashes), descriptionQueueMutex (the
// queue and the count of working threads) and shaderMapMutex (the shaders).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pelvrin/render_interface.h"
#include "veltra/optimizer_cache_spirv.hpp"
#include "veltra/raster_shader.hpp"
#include "veltra/raster_shader_uber.hpp"
#include "veltra/shader_description.hpp"
#include "veltra/shader_library.hpp"

namespace Veltra {

class RasterShaderCache {
public:
    // The renderer core's thread counts for hardwareThreads (0 counts as
    // 1): compilation threads h / 2, at least 1; generic-pipeline threads 1
    // below 4 hardware threads, else h - 2; none on a CPU device, where
    // the generic shaders take far longer to build and to draw with than
    // the specialised ones (a software rasteriser compiles each pipeline's
    // variants when first drawn).
    static uint32_t compilationThreadCount(uint32_t hardwareThreads);
    static uint32_t pipelineThreadCountFor(uint32_t hardwareThreads, pelvrin::RenderDeviceType deviceType);

    // Starts threadCount compilation threads, which wait for work. With no
    // pipeline thread there are no generic pipelines: waitForDrawable
    // builds every shader a workload lacks.
    RasterShaderCache(uint32_t threadCount, uint32_t pipelineThreadCount);
    // Stops and joins the compilation threads at once, queued work or not.
    ~RasterShaderCache();
    RasterShaderCache(const RasterShaderCache&) = delete;
    RasterShaderCache& operator=(const RasterShaderCache&) = delete;

    // Only while the compilation threads are idle (before any submission,
    // or after waitForAll): replaces the generic pipelines and parses the
    // modules again.
    void setup(pelvrin::RenderDevice* device, pelvrin::RenderShaderFormat shaderFormat,
               const ShaderLibrary* shaderLibrary, const pelvrin::RenderMultisampling& multisampling);
    // Queues the description unless it was queued since the last destroyAll.
    void submit(const ShaderDescription& description);
    // The built shader of the description; null while it is not built, and
    // for a shader whose specialisation made no pipeline.
    RasterShader* getGPUShader(const ShaderDescription& description);
    RasterShaderUber* getGPUShaderUber() const { return gpuShaderUber.get(); }
    // Returns once each of the descriptions has its shader built, or the
    // generic pipelines are ready: what is needed to draw calls of those
    // descriptions. While the generic pipelines are not ready (or when
    // there are none), a description not built yet is built on the calling
    // thread; one whose build made no pipeline waits for the generic
    // pipelines, if there are any.
    void waitForDrawable(const std::vector<ShaderDescription>& descriptions);
    // Drops the queued descriptions (they stay submitted) and returns once
    // every compilation thread waits for work.
    void waitForAll();
    // Destroys every built shader and forgets every submission.
    void destroyAll();
    uint32_t shaderCount();

    // A shader of the description (its pipeline null when none was made),
    // and its storing, where an earlier build of the description stays.
    std::unique_ptr<RasterShader> build(const ShaderDescription& description);
    void store(const ShaderDescription& description, std::unique_ptr<RasterShader> shader);

    class CompilationThread {
    public:
        explicit CompilationThread(RasterShaderCache* cache);
        ~CompilationThread();
        CompilationThread(const CompilationThread&) = delete;
        CompilationThread& operator=(const CompilationThread&) = delete;

        RasterShaderCache* cache = nullptr;
        bool threadRunning = true; // under the cache's descriptionQueueMutex
        std::thread thread;

    private:
        void loop();
    };

    pelvrin::RenderDevice* device = nullptr;
    std::unique_ptr<RasterShaderUber> gpuShaderUber;
    OptimizerCacheSPIRV optimizerCacheSPIRV;
    std::mutex submissionMutex;
    std::deque<ShaderDescription> descriptionQueue;
    std::mutex descriptionQueueMutex;
    int32_t descriptionQueueActiveCount = 0;
    std::condition_variable descriptionQueueChanged;
    // Signalled whenever a compilation thread starts waiting for work.
    std::condition_variable descriptionQueueIdle;
    std::unordered_set<uint64_t> submittedHashes;
    std::unordered_map<uint64_t, std::unique_ptr<RasterShader>> shaderMap;
    std::mutex shaderMapMutex;
    // Signalled under shaderMapMutex when a shader is built and when the
    // generic pipelines are ready.
    std::condition_variable shaderBuilt;
    std::vector<std::unique_ptr<CompilationThread>> compilationThreads;
    uint32_t threadCount = 0;
    uint32_t pipelineThreadCount = 0;
    pelvrin::RenderShaderFormat shaderFormat = pelvrin::RenderShaderFormat::UNKNOWN;
    pelvrin::RenderMultisampling multisampling;
};

} // namespace Veltra
