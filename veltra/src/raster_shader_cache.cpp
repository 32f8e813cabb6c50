/*
 * Builds raster shaders from their descriptions on background threads and hands them out by
 * description hash. A description passes from submit through a queue to a compilation thread,
 * which builds it and stores it in the shader map that getGPUShader reads. When a draw cannot wait
 * for that, waitForDrawable builds on the calling thread or falls back on the generic pipelines of
 * RasterShaderUber. Submitted hashes, the queue with its active count, and the map each have their
 * own mutex. Call setup before the first submit, as a build takes its device and pipeline layout
 * from there.
 */
#include "veltra/raster_shader_cache.hpp"

#include <algorithm>

#include "veltra/thread.hpp"

using namespace pelvrin;

namespace Veltra {

// Half the hardware threads but at least one: 8 gives 4, 3 gives 1, and an unknown count of 0 is
// taken as 1.
uint32_t RasterShaderCache::compilationThreadCount(uint32_t hardwareThreads) {
    const uint32_t h = std::max(hardwareThreads, 1u);
    return h > 1 ? h / 2 : 1;
}

// A CPU device gets 0, which leaves RasterShaderUber without work lists and makes waitForDrawable
// rely on specialized shaders alone. Otherwise two threads are left free: 8 gives 6, while
// anything under 4 gives 1, so the subtraction cannot wrap.
uint32_t RasterShaderCache::pipelineThreadCountFor(uint32_t hardwareThreads, RenderDeviceType deviceType) {
    if (deviceType == RenderDeviceType::CPU) {
        return 0;
    }
    const uint32_t h = std::max(hardwareThreads, 1u);
    return h < 4 ? 1 : h - 2;
}

// The active count starts at the full thread count because each thread subtracts itself when it
// first goes idle; waitForAll therefore also waits for threads that have not reached their loop
// yet.
RasterShaderCache::RasterShaderCache(uint32_t threadCount_, uint32_t pipelineThreadCount_)
    : descriptionQueueActiveCount(int32_t(threadCount_)), threadCount(threadCount_),
      pipelineThreadCount(pipelineThreadCount_) {
    for (uint32_t i = 0; i < threadCount; i++) {
        compilationThreads.push_back(std::make_unique<CompilationThread>(this));
    }
}

RasterShaderCache::~RasterShaderCache() {
    // Threads are joined first, since a running build still reads the uber shader's layout and
    // stores into the map.
    compilationThreads.clear();
    shaderMap.clear();
    descriptionQueue.clear();
    // Destroying the uber shader joins its pipeline threads, whose callback locks this object's
    // mutex, so it happens while the members still exist.
    gpuShaderUber.reset();
}

void RasterShaderCache::setup(RenderDevice* device_, RenderShaderFormat shaderFormat_,
                              const ShaderLibrary* shaderLibrary, const RenderMultisampling& multisampling_) {
    device = device_;
    shaderFormat = shaderFormat_;
    multisampling = multisampling_;
    // Without this reset the old object would live until the new one had been constructed.
    gpuShaderUber.reset();
    gpuShaderUber = std::make_unique<RasterShaderUber>(device, shaderFormat, multisampling, shaderLibrary,
                                                       pipelineThreadCount, [this] {
                                                           // The pipeline threads finish outside this mutex.
                                                           // Taking it before the notify keeps a waiter that
                                                           // has just tested its condition from missing the
                                                           // wake-up.
                                                           std::lock_guard lock(shaderMapMutex);
                                                           shaderBuilt.notify_all();
                                                       });
    if (shaderFormat == RenderShaderFormat::SPIRV) {
        optimizerCacheSPIRV.initialize();
    }
}

void RasterShaderCache::submit(const ShaderDescription& description) {
    {
        std::lock_guard lock(submissionMutex);
        // A repeated description stops here, whether it is queued, building or built, until
        // destroyAll forgets the hashes.
        if (!submittedHashes.insert(description.hash()).second) {
            return;
        }
    }
    {
        std::lock_guard lock(descriptionQueueMutex);
        descriptionQueue.push_back(description);
    }
    descriptionQueueChanged.notify_all();
}

RasterShader* RasterShaderCache::getGPUShader(const ShaderDescription& description) {
    std::lock_guard lock(shaderMapMutex);
    const auto found = shaderMap.find(description.hash());
    // A stored shader without a pipeline counts as absent. The returned pointer belongs to the map
    // and dies with destroyAll.
    if (found == shaderMap.end() || found->second->pipeline == nullptr) {
        return nullptr;
    }
    return found->second.get();
}

std::unique_ptr<RasterShader> RasterShaderCache::build(const ShaderDescription& description) {
    return std::make_unique<RasterShader>(device, description, gpuShaderUber->pipelineLayout.get(), shaderFormat,
                                          multisampling, optimizerCacheSPIRV);
}

void RasterShaderCache::store(const ShaderDescription& description, std::unique_ptr<RasterShader> shader) {
    std::lock_guard lock(shaderMapMutex);
    // The first build stays: a drawn workload may hold its pipeline.
    shaderMap.try_emplace(description.hash(), std::move(shader));
    shaderBuilt.notify_all();
}

void RasterShaderCache::waitForDrawable(const std::vector<ShaderDescription>& descriptions) {
    const RasterShaderUber* uber = gpuShaderUber.get();
    const bool generic = pipelineThreadCount != 0;
    if (uber == nullptr || (generic && uber->pipelinesReady())) {
        return;
    }
    // The missing ones are built here rather than waited for: the
    // compilation threads run at the lowest priority and may be starved.
    for (const ShaderDescription& description : descriptions) {
        {
            std::lock_guard lock(shaderMapMutex);
            if (shaderMap.count(description.hash()) != 0) {
                continue;
            }
        }
        {
            std::lock_guard lock(descriptionQueueMutex);
            // Removing the entry saves a second build. If a thread has already taken it, both
            // build and store keeps the first to arrive.
            const auto queued =
                std::find_if(descriptionQueue.begin(), descriptionQueue.end(),
                             [&](const ShaderDescription& d) { return d.hash() == description.hash(); });
            if (queued != descriptionQueue.end()) {
                descriptionQueue.erase(queued);
            }
        }
        store(description, build(description));
    }
    // A build that made no pipeline is drawn with the generic pipelines.
    if (!generic) {
        return;
    }
    std::unique_lock lock(shaderMapMutex);
    // Both store and the uber shader's callback wake this wait. A description whose build gave no
    // usable pipeline can only be satisfied by the generic ones.
    shaderBuilt.wait(lock, [&] {
        if (uber->pipelinesReady()) {
            return true;
        }
        return std::all_of(descriptions.begin(), descriptions.end(), [&](const ShaderDescription& description) {
            const auto found = shaderMap.find(description.hash());
            return found != shaderMap.end() && found->second->pipeline != nullptr &&
                   !found->second->pipeline->isEmpty();
        });
    });
}

void RasterShaderCache::waitForAll() {
    std::unique_lock lock(descriptionQueueMutex);
    // Queued work is dropped, not finished; only builds already in progress are waited for.
    descriptionQueue.clear();
    descriptionQueueIdle.wait(lock, [this] { return descriptionQueueActiveCount <= 0; });
}

void RasterShaderCache::destroyAll() {
    {
        std::lock_guard lock(shaderMapMutex);
        shaderMap.clear();
    }
    std::lock_guard lock(submissionMutex);
    submittedHashes.clear();
}

uint32_t RasterShaderCache::shaderCount() {
    std::lock_guard lock(shaderMapMutex);
    return uint32_t(shaderMap.size());
}

RasterShaderCache::CompilationThread::CompilationThread(RasterShaderCache* cache_)
    : cache(cache_), thread(&CompilationThread::loop, this) {}

RasterShaderCache::CompilationThread::~CompilationThread() {
    {
        std::lock_guard lock(cache->descriptionQueueMutex);
        // Set under the queue mutex so the thread cannot test the flag and then sleep through the
        // notify, which would leave the join hanging.
        threadRunning = false;
        cache->descriptionQueueChanged.notify_all();
    }
    thread.join();
}

void RasterShaderCache::CompilationThread::loop() {
    Thread::setCurrentThreadName("Veltra Shader");
    Thread::setCurrentThreadPriority(Thread::Priority::Lowest);
    std::unique_lock lock(cache->descriptionQueueMutex);
    while (threadRunning) {
        cache->descriptionQueueActiveCount--;
        cache->descriptionQueueIdle.notify_all();
        cache->descriptionQueueChanged.wait(lock,
                                            [this] { return !threadRunning || !cache->descriptionQueue.empty(); });
        cache->descriptionQueueActiveCount++;
        if (!threadRunning || cache->descriptionQueue.empty()) {
            continue;
        }
        const ShaderDescription description = cache->descriptionQueue.front();
        cache->descriptionQueue.pop_front();
        // Building without the lock lets submit and the other threads use the queue meanwhile.
        lock.unlock();
        cache->store(description, cache->build(description));
        lock.lock();
    }
}

} // namespace Veltra
