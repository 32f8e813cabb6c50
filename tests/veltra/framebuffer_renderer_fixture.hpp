#pragma once

// What the framebuffer renderer's tests on the recording back end share:
// the fake device with the workload's three workers, the shader library's
// fixed records, the real texture cache and a renderer over them.

#include <memory>

#include "pelvrin_fake/fake_render.h"
#include "veltra/framebuffer_renderer.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/texture_cache.hpp"

struct FakeFramebufferRendererBase {
    std::shared_ptr<pelvrin::fake::FakeLog> log = std::make_shared<pelvrin::fake::FakeLog>();
    pelvrin::fake::FakeInterface renderInterface{log};
    pelvrin::fake::FakeDevice device{log, 0};
    Veltra::RenderWorker worker{&device, "Workload Graphics", pelvrin::RenderCommandListType::DIRECT};
    Veltra::RenderWorker directWorker{&device, "Texture Direct", pelvrin::RenderCommandListType::DIRECT};
    Veltra::RenderWorker copyWorker{&device, "Texture Copy", pelvrin::RenderCommandListType::COPY};
    Veltra::ShaderLibrary library{false, false};
    std::unique_ptr<Veltra::TextureCache> cache;
    std::unique_ptr<Veltra::FramebufferRenderer> renderer;

    // The common records (and the multisampling ones when asked), the
    // cache and a new renderer.
    void setUpRenderer(bool multisamplingShaders) {
        library.setupCommonShaders(&renderInterface, &device);
        if (multisamplingShaders) {
            library.setupMultisamplingShaders(&renderInterface, &device, pelvrin::RenderMultisampling());
        }
        cache = std::make_unique<Veltra::TextureCache>(&directWorker, &copyWorker, 1, &library);
        newRenderer();
    }

    void newRenderer() {
        renderer = std::make_unique<Veltra::FramebufferRenderer>(
            &worker, false, Veltra::UserConfiguration::GraphicsAPI::Vulkan, &library);
    }

    pelvrin::fake::FakeCommandList& list() {
        return dynamic_cast<pelvrin::fake::FakeCommandList&>(*worker.commandList);
    }
};
