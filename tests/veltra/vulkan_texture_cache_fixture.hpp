// A texture cache on the machine's Vulkan driver with its shader library,
// its two workers and a read-back pass with a worker of its own, for the
// driver tests of TMEM decoding and texture packs.
#pragma once

#include <memory>

#include "texture_readback_fixture.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/texture_cache.hpp"
#include "vulkan_test_device.h"

namespace veltra_test {

class VulkanTextureCacheTest : public pelvrin_test::VulkanDeviceTest {
protected:
    void SetUp() override {
        VulkanDeviceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        using pelvrin::RenderCommandListType;
        library = std::make_unique<Veltra::ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        directWorker =
            std::make_unique<Veltra::RenderWorker>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<Veltra::RenderWorker>(device.get(), "Texture Copy", RenderCommandListType::COPY);
        readbackWorker =
            std::make_unique<Veltra::RenderWorker>(device.get(), "Readback", RenderCommandListType::DIRECT);
        cache = std::make_unique<Veltra::TextureCache>(directWorker.get(), copyWorker.get(), 1, library.get());
        readback = std::make_unique<TextureReadbackPass>(device.get());
    }

    void TearDown() override {
        readback.reset();
        cache.reset();
        readbackWorker.reset();
        copyWorker.reset();
        directWorker.reset();
        library.reset();
        VulkanDeviceTest::TearDown();
    }

    std::unique_ptr<Veltra::ShaderLibrary> library;
    std::unique_ptr<Veltra::RenderWorker> directWorker;
    std::unique_ptr<Veltra::RenderWorker> copyWorker;
    std::unique_ptr<Veltra::RenderWorker> readbackWorker;
    std::unique_ptr<Veltra::TextureCache> cache;
    std::unique_ptr<TextureReadbackPass> readback;
};

} // namespace veltra_test
