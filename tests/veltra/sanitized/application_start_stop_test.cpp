// The renderer application set up, driven for a few screen updates and
// ended, three times in one process, with its own code, its queues, their
// shared resources, the uploaders and the workers built under a sanitizer
// (ASan and UBSan in one binary, ThreadSanitizer in another) and the rest of
// the renderer, the driver and the loader uninstrumented. Skips where no
// Vulkan window can be made (no display, no driver).
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "../scratch_home.hpp"
#include "veltra/application.hpp"
#include "veltra/present_queue.hpp"
#include "veltra/state.hpp"
#include "veltra/vi.hpp"
#include "veltra/workload_queue.hpp"

// Memory the driver, its compiler and the loader keep until the process
// ends (lavapipe's LLVM, the loader's and the X client's caches): their
// allocations are made inside those libraries, never by the renderer.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libvulkan_lvp.so\n"
           "leak:libLLVM\n"
           "leak:libvulkan.so\n"
           "leak:libX11.so\n"
           "leak:libxcb\n"
           "leak:libSDL2\n"
           "leak:libdbus\n";
}

namespace {

class SanitizedApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            GTEST_SKIP() << "no display: " << SDL_GetError();
        }
        window = SDL_CreateWindow("host", 0, 0, 64, 48, SDL_WINDOW_VULKAN);
        if (window == nullptr) {
            GTEST_SKIP() << "no Vulkan window: " << SDL_GetError();
        }
        scratch.use();
        viRegisters[0] = Veltra::VI::ColorType16;
        viRegisters[1] = 0x100000;
        viRegisters[2] = 320;
        viRegisters[9] = (108u << 16) | 748u;
        viRegisters[10] = (37u << 16) | 511u;
        viRegisters[12] = 0x200;
        viRegisters[13] = 0x400;
        for (size_t i = 0; i < 14; i++) core.viRegs[i] = &viRegisters[i];
        rdram.resize(0x400000);
        core.window = window;
        core.rdram = rdram.data();
        core.miIntrReg = &miIntr;
        core.checkInterrupts = [] {};
        config.appId = "veltra-sanitized-test";
        config.useConfigurationFile = false;
    }

    void TearDown() override {
        if (window != nullptr) SDL_DestroyWindow(window);
        if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    std::vector<uint8_t> rdram;
    uint32_t miIntr = 0;
    uint32_t viRegisters[14] = {};
    Veltra::Application::Core core;
    Veltra::ApplicationConfiguration config;
    SDL_Window* window = nullptr;
    veltra_test::ScratchHome scratch{"veltra-sanitized-app-home"};
};

TEST_F(SanitizedApplicationTest, StartsAndStopsRepeatedly) {
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE(run);
        Veltra::Application app(core, config);
        // The idle thread is on in one run, and the last run ends only
        // through the destructor.
        app.userConfig.idleWorkActive = run == 1;
        testing::internal::CaptureStdout();
        const uint32_t result = app.setup(0);
        testing::internal::GetCapturedStdout();
        if (result == Veltra::Application::SetupGraphicsAPIFailed) {
            GTEST_SKIP() << "no Vulkan driver";
        }
        ASSERT_EQ(result, Veltra::Application::SetupSuccess);
        for (uint32_t frame = 0; frame < 3; frame++) {
            viRegisters[1] = 0x100000 + frame * 320 * 240 * 2;
            app.updateScreen();
            app.presentQueue->waitForPresentId(app.state->presentCounter);
        }
        EXPECT_GE(app.state->presentCounter, 1u);
        if (run < 2) {
            app.end();
            EXPECT_EQ(app.presentQueue, nullptr);
            EXPECT_EQ(app.device, nullptr);
        }
    }
}

} // namespace
