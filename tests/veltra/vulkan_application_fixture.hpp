// The renderer application's driver tests: whether the test display can give
// them a Vulkan window, and the fixture most of them share.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "scratch_home.hpp"
#include "testkit/game_test.hpp"
#include "veltra/application.hpp"
#include "veltra/present_queue.hpp"
#include "vi_registers.hpp"
#include "vulkan_test_device.h"

namespace veltra_test {

// Why there is no Vulkan window to be had (SDL video is started either way),
// or an empty text when there is.
inline std::string vulkanWindowUnavailable() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return std::string("no display: ") + SDL_GetError();
    }
    if (SDL_Window* probe = SDL_CreateWindow("probe", 0, 0, 16, 16, SDL_WINDOW_VULKAN)) {
        SDL_DestroyWindow(probe);
        return {};
    }
    return std::string("no Vulkan window: ") + SDL_GetError();
}

// The driver with the validation layers on and a Vulkan window to be had
// (else the test is skipped), HOME in a scratch folder, the present queue's
// render hooks for the test's duration, and the core as the host fills it:
// a 16-bit 320-pixel picture at 1 MiB as the VI shows it, no interrupts; the
// configuration names the test's application and reads no file.
class ApplicationDriverTest : public pelvrin_test::VulkanDeviceTest {
protected:
    struct RenderHooks {
        Veltra::RenderHookInit init = nullptr;
        Veltra::RenderHookDraw draw = nullptr;
        Veltra::RenderHookDeinit deinit = nullptr;
    };

    ApplicationDriverTest(const char* appId, const char* homeName, RenderHooks hooks)
        : scratch(homeName), appId(appId), hooks(hooks) {}

    void SetUp() override {
        VulkanDeviceTest::SetUp();
        if (IsSkipped()) return;
        if (const std::string missing = vulkanWindowUnavailable(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        scratch.use();
        Veltra::PresentQueue::SetRenderHooks(hooks.init, hooks.draw, hooks.deinit);
        showPicture16(viRegisters, 0x100000, core);
        core.rdram = rdram.get();
        core.miIntrReg = &miIntr;
        core.checkInterrupts = [] {};
        config.appId = appId;
        config.useConfigurationFile = false;
    }

    void TearDown() override {
        Veltra::PresentQueue::SetRenderHooks(nullptr, nullptr, nullptr);
        if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        VulkanDeviceTest::TearDown();
    }

    testkit::Rdram rdram;
    uint32_t miIntr = 0;
    uint32_t viRegisters[14] = {};
    Veltra::Application::Core core;
    Veltra::ApplicationConfiguration config;
    ScratchHome scratch;

private:
    const char* appId;
    RenderHooks hooks;
};

} // namespace veltra_test
