// The renderer application set up, driven for a few screen updates and
// ended, twice in one process, with its own code, its queues, their
// shared resources, the uploaders and the workers built under a sanitizer
// (ASan and UBSan in one binary, ThreadSanitizer in another) and the rest of
// the renderer, the driver and the loader uninstrumented. Skips where no
// Vulkan window can be made (no display, no driver).
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "../scratch_home.hpp"
#include "../vi_registers.hpp"
#include "drimzel/log.hpp"
#include "veltra/application.hpp"
#include "veltra/present_queue.hpp"
#include "veltra/state.hpp"
#include "veltra/vi.hpp"
#include "veltra/workload_queue.hpp"

// Memory that libraries outside the renderer keep until the process ends,
// allocated inside them: the driver and its compiler (lavapipe, LLVM), the
// Vulkan loader, Mesa's GLX that SDL's X11 video probes, the X and D-Bus
// clients, and GTK with GLib, which the file dialogs initialise once.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libvulkan_lvp.so\n"
           "leak:libLLVM\n"
           "leak:libvulkan.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libX11.so\n"
           "leak:libxcb\n"
           "leak:libdbus\n"
           "leak:libgtk-3.so\n"
           "leak:libglib-2.0.so\n";
}

// Lavapipe and the LLVM it compiles with guard their records with locks of
// their own in code that is not instrumented: only the memory, string and
// allocation functions they call are seen, so accesses made inside them
// look unordered. Races with a frame in either library are left out; the
// renderer's own accesses are still checked (its calls into the driver
// happen under its own locks, which are instrumented).
extern "C" const char* __tsan_default_suppressions() { return "race:libvulkan_lvp.so\nrace:libLLVM\n"; }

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
        veltra_test::showPicture16(viRegisters, 0x100000, core);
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
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        Veltra::Application app(core, config);
        // The first run has the idle thread and ends by end; the second
        // ends only through the destructor.
        app.userConfig.idleWorkActive = run == 0;
        const uint32_t result = [&] {
            drimzel::log::Capture quiet;
            return app.setup(0);
        }();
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
        if (run == 0) {
            app.end();
            EXPECT_EQ(app.presentQueue, nullptr);
            EXPECT_EQ(app.device, nullptr);
        }
    }
}

} // namespace
