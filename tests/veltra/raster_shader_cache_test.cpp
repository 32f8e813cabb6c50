// The raster shader cache's threads on the recording back end, whose
// pipelines cost nothing: a build is held where the test needs it by the
// fake's pipeline hook, which waits on a gate the test opens. Nothing waits
// on time; the hang guards only fail a hung test.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pelvrin_fake/fake_render.h"
#include "testkit/threads.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/shader_library.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using namespace Veltra;

namespace {

// Holds every pipeline build that reaches the fake's hook until opened,
// and counts the builds.
class BuildGate {
public:
    // Called by a compilation thread inside the build.
    void enter() {
        std::unique_lock lock(mutex);
        entered++;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        built++;
    }
    void waitUntilEntered(uint32_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    uint32_t builds() {
        std::lock_guard lock(mutex);
        return built;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    uint32_t entered = 0;
    uint32_t built = 0;
};

class RasterShaderCacheTest : public ::testing::Test {
protected:
    void SetUp() override { library.setupCommonShaders(&renderInterface, &device); }

    // A cache set up at one sample whose generic pipelines are built, so
    // that every later pipeline is a specialised one.
    std::unique_ptr<RasterShaderCache> makeCache(uint32_t threads) {
        auto cache = std::make_unique<RasterShaderCache>(threads, 2);
        cache->setup(&device, RenderShaderFormat::SPIRV, &library, RenderMultisampling{});
        cache->getGPUShaderUber()->waitForPipelineCreation();
        device.graphicsPipelineHook = [this](const RenderGraphicsPipelineDesc&) {
            gate.enter();
            return true;
        };
        return cache;
    }

    static ShaderDescription description(uint32_t omL) {
        ShaderDescription made;
        made.omL = omL;
        made.flags = RenderFlags::smoothShading;
        return made;
    }

    // Waits on the cache's state until it holds count shaders (waitForAll
    // drops what is queued, so it does not wait for a build).
    static void waitForShaders(RasterShaderCache& cache, uint32_t count) {
        while (cache.shaderCount() < count) {
            std::this_thread::yield();
        }
    }

    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeInterface renderInterface{log};
    FakeDevice device{log, 0};
    ShaderLibrary library{false, false};
    BuildGate gate;
};

TEST_F(RasterShaderCacheTest, TwoSubmissionsBuildOnceAndLookupsSeeTheBuild) {
    auto cache = makeCache(2);
    cache->submit(description(1));
    cache->submit(description(1));
    gate.waitUntilEntered(1);
    EXPECT_EQ(cache->getGPUShader(description(1)), nullptr) << "not built yet";
    gate.release();
    waitForShaders(*cache, 1);
    cache->waitForAll();
    EXPECT_EQ(gate.builds(), 1u);
    EXPECT_EQ(cache->shaderCount(), 1u);
    RasterShader* shader = cache->getGPUShader(description(1));
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->desc.omL, 1u);
    EXPECT_EQ(cache->getGPUShader(description(2)), nullptr);
    cache->destroyAll();
    EXPECT_EQ(cache->getGPUShader(description(1)), nullptr);
    EXPECT_EQ(cache->shaderCount(), 0u);
}

// With one thread held in the first build, waitForAll drops the two queued
// descriptions; they stay submitted until destroyAll.
TEST_F(RasterShaderCacheTest, WaitForAllDropsTheQueueAndDestroyAllForgetsSubmissions) {
    auto cache = makeCache(1);
    cache->submit(description(1));
    gate.waitUntilEntered(1);
    cache->submit(description(2));
    cache->submit(description(3));
    std::thread waiter([&] { cache->waitForAll(); });
    // The queue is dropped before the waiter waits for the held build.
    {
        bool dropped = false;
        while (!dropped) {
            std::lock_guard lock(cache->descriptionQueueMutex);
            dropped = cache->descriptionQueue.empty();
        }
    }
    gate.release();
    testkit::join_or_abort([&] { waiter.join(); }, "waitForAll did not return");
    EXPECT_EQ(gate.builds(), 1u);
    EXPECT_EQ(cache->getGPUShader(description(2)), nullptr);

    cache->submit(description(2));
    cache->waitForAll();
    EXPECT_EQ(gate.builds(), 1u) << "a resubmission before destroyAll does nothing";

    cache->destroyAll();
    cache->submit(description(2));
    waitForShaders(*cache, 1);
    EXPECT_EQ(gate.builds(), 2u);
    EXPECT_NE(cache->getGPUShader(description(2)), nullptr);
}

TEST_F(RasterShaderCacheTest, DestroyingWhileThreadsWaitReturns) {
    auto cache = makeCache(4);
    cache->waitForAll();
    testkit::join_or_abort([&] { cache.reset(); }, "the cache's threads did not stop");
}

// A specialisation that makes no pipeline is stored but never handed out:
// drawing keeps the generic pipeline.
TEST_F(RasterShaderCacheTest, ShaderWithoutPipelineIsNotHandedOut) {
    auto cache = makeCache(1);
    device.graphicsPipelineHook = [](const RenderGraphicsPipelineDesc&) { return false; };
    cache->submit(description(7));
    waitForShaders(*cache, 1);
    EXPECT_EQ(cache->getGPUShader(description(7)), nullptr);
    EXPECT_NE(cache->getGPUShaderUber()->getPipeline(false, false, false), nullptr);
}

// Pipeline 0 fails to be made: the other pipeline threads go on.
TEST_F(RasterShaderCacheTest, FailedPipelineZeroDoesNotHang) {
    device.graphicsPipelineHook = [](const RenderGraphicsPipelineDesc& desc) {
        const RenderBlendDesc& blend = desc.renderTargetBlend[0];
        const bool generic = blend.srcBlend == RenderBlend::SRC1_ALPHA;
        return !(generic && !desc.depthEnabled && blend.dstBlendAlpha != RenderBlend::ONE);
    };
    RasterShaderCache cache(1, 3);
    cache.setup(&device, RenderShaderFormat::SPIRV, &library, RenderMultisampling{});
    testkit::join_or_abort([&] { cache.getGPUShaderUber()->waitForPipelineCreation(); },
                           "the generic pipelines waited for pipeline 0");
    EXPECT_EQ(cache.getGPUShaderUber()->getPipeline(false, false, false), nullptr);
    for (uint32_t k = 1; k < 8; k++) {
        EXPECT_NE(cache.getGPUShaderUber()->pipelines[k], nullptr) << "pipeline " << k;
    }
}

// Holds the generic pipelines' builds, on the cache's pipeline threads,
// at a gate; the post-blend pipelines, built on the thread that sets the
// cache up, and every other build pass, answering `others`.
class GenericPipelinesHeld {
public:
    GenericPipelinesHeld(FakeDevice& device, const ShaderLibrary& library, RasterShaderCache& cache, bool others)
        : device(device), cache(cache) {
        const std::thread::id setupThread = std::this_thread::get_id();
        device.graphicsPipelineHook = [this, setupThread, others](const RenderGraphicsPipelineDesc&) {
            if (std::this_thread::get_id() == setupThread) return true;
            if (!isGenericThread()) return others;
            gate.enter();
            return true;
        };
        cache.setup(&device, RenderShaderFormat::SPIRV, &library, RenderMultisampling{});
        std::lock_guard lock(mutex);
        for (const std::thread& t : cache.getGPUShaderUber()->pipelineThreads) genericThreads.push_back(t.get_id());
        known = true;
        changed.notify_all();
    }
    // Every build is over before the hook goes: the gate open, the
    // compilation threads idle.
    ~GenericPipelinesHeld() {
        gate.release();
        cache.getGPUShaderUber()->waitForPipelineCreation();
        cache.waitForAll();
        device.graphicsPipelineHook = {};
    }
    BuildGate gate;

private:
    bool isGenericThread() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return known; });
        return std::find(genericThreads.begin(), genericThreads.end(), std::this_thread::get_id()) !=
               genericThreads.end();
    }
    FakeDevice& device;
    RasterShaderCache& cache;
    std::mutex mutex;
    std::condition_variable changed;
    bool known = false;
    std::vector<std::thread::id> genericThreads;
};

// While the generic pipelines are still being built, a workload's shaders
// are built for it, queued or not, and it is drawable at once; the generic
// pipelines are not handed out before they are ready.
TEST_F(RasterShaderCacheTest, WhileTheGenericPipelinesAreBuiltAWorkloadsShadersAreBuiltForIt) {
    RasterShaderCache cache(2, 2);
    GenericPipelinesHeld held(device, library, cache, true);
    held.gate.waitUntilEntered(1);
    EXPECT_FALSE(cache.getGPUShaderUber()->pipelinesReady());
    EXPECT_EQ(cache.getGPUShaderUber()->getPipeline(false, false, false), nullptr) << "not built yet";

    cache.submit(description(1));
    testkit::join_or_abort(
        [&] {
            cache.waitForDrawable({description(1), description(2)});
        },
        "a workload's shaders waited for the generic pipelines");
    EXPECT_NE(cache.getGPUShader(description(1)), nullptr);
    EXPECT_NE(cache.getGPUShader(description(2)), nullptr) << "never submitted, built for the workload";
    EXPECT_FALSE(cache.getGPUShaderUber()->pipelinesReady());

    held.gate.release();
    cache.getGPUShaderUber()->waitForPipelineCreation();
    EXPECT_TRUE(cache.getGPUShaderUber()->pipelinesReady());
    EXPECT_NE(cache.getGPUShaderUber()->getPipeline(false, false, false), nullptr);
}

// A specialisation that made no pipeline is drawn with the generic
// pipelines: its workload waits for them.
TEST_F(RasterShaderCacheTest, ShaderWithoutPipelineWaitsForTheGenericPipelines) {
    RasterShaderCache cache(1, 1);
    GenericPipelinesHeld held(device, library, cache, false);
    std::atomic<bool> readyAtReturn{false};
    std::thread waiter([&] {
        cache.waitForDrawable({description(7)});
        readyAtReturn = cache.getGPUShaderUber()->pipelinesReady();
    });
    held.gate.release();
    testkit::join_or_abort([&] { waiter.join(); }, "the generic pipelines' readiness was not signalled");
    EXPECT_TRUE(readyAtReturn);
    EXPECT_EQ(cache.getGPUShader(description(7)), nullptr);
}

// Without pipeline threads there are no generic pipelines: a workload's
// shaders are built for it, and one whose build made no pipeline does not
// wait for generic pipelines that never come.
TEST_F(RasterShaderCacheTest, WithoutGenericPipelinesEveryShaderIsBuiltForItsWorkload) {
    RasterShaderCache cache(1, 0);
    cache.setup(&device, RenderShaderFormat::SPIRV, &library, RenderMultisampling{});
    EXPECT_EQ(cache.getGPUShaderUber()->getPipeline(false, false, false), nullptr);
    EXPECT_NE(cache.getGPUShaderUber()->postBlendDitherNoiseAddPipeline, nullptr);
    testkit::join_or_abort(
        [&] {
            cache.waitForDrawable({description(1), description(2)});
        },
        "the workload waited for generic pipelines");
    EXPECT_NE(cache.getGPUShader(description(1)), nullptr);
    EXPECT_NE(cache.getGPUShader(description(2)), nullptr);

    device.graphicsPipelineHook = [](const RenderGraphicsPipelineDesc&) { return false; };
    testkit::join_or_abort([&] { cache.waitForDrawable({description(3)}); },
                           "a build without a pipeline waited for generic pipelines");
    EXPECT_EQ(cache.getGPUShader(description(3)), nullptr);
    device.graphicsPipelineHook = {};
}

TEST(RasterShaderCacheThreadsTest, ThreadCountsByHardwareThreads) {
    EXPECT_EQ(RasterShaderCache::compilationThreadCount(0), 1u);
    EXPECT_EQ(RasterShaderCache::compilationThreadCount(1), 1u);
    EXPECT_EQ(RasterShaderCache::pipelineThreadCountFor(1, RenderDeviceType::INTEGRATED), 1u);
    EXPECT_EQ(RasterShaderCache::compilationThreadCount(16), 8u);
    EXPECT_EQ(RasterShaderCache::pipelineThreadCountFor(16, RenderDeviceType::DISCRETE), 14u);
    EXPECT_EQ(RasterShaderCache::pipelineThreadCountFor(16, RenderDeviceType::CPU), 0u);
    EXPECT_EQ(
        RasterShaderUber::workLists(RasterShaderCache::pipelineThreadCountFor(16, RenderDeviceType::DISCRETE)).size(),
        8u)
        << "one thread per work list";
}

} // namespace
