// The renderer application set up on the driver with the validation layers
// on, under the test display: on a window of its own and on a host window,
// screen updates before any display list, and shut-down.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "drimzel/log.hpp"
#include "thread_names.hpp"
#include "veltra/application.hpp"
#include "veltra/present_queue.hpp"
#include "veltra/state.hpp"
#include "veltra/workload_queue.hpp"
#include "vulkan_application_fixture.hpp"

namespace fs = std::filesystem;
using Veltra::Application;
using veltra_test::threadNames;

namespace {

std::atomic<uint32_t> initCalls{0};
std::atomic<uint32_t> drawCalls{0};
std::atomic<uint32_t> deinitCalls{0};
void countInit(pelvrin::RenderInterface*, pelvrin::RenderDevice*) { initCalls++; }
void countDraw(pelvrin::RenderCommandList*, pelvrin::RenderFramebuffer*) { drawCalls++; }
void countDeinit() { deinitCalls++; }

class VulkanApplicationTest : public veltra_test::ApplicationDriverTest {
protected:
    VulkanApplicationTest()
        : ApplicationDriverTest("veltra-vk-test", "veltra-vk-app-home", {countInit, countDraw, countDeinit}) {}

    void SetUp() override {
        initCalls = drawCalls = deinitCalls = 0;
        ApplicationDriverTest::SetUp();
    }

    void TearDown() override {
        if (hostWindow != nullptr) SDL_DestroyWindow(hostWindow);
        ApplicationDriverTest::TearDown();
    }

    // Set up, a few screen updates, each waited for on the present queue,
    // and the end.
    void runApplication(SDL_Window* window, uint32_t expectedWidth, uint32_t expectedHeight, bool idleWork = false) {
        core.window = window;
        Application app(core, config);
        app.userConfig.idleWorkActive = idleWork;
        // What set-up logged: the device's lines, or the reason it failed.
        std::string out;
        uint32_t result = 0;
        {
            drimzel::log::Capture capture;
            result = app.setup(0);
            out = capture.text();
        }
        ASSERT_EQ(result, Application::SetupSuccess) << out;
        EXPECT_NE(out.find("Device Name: "), std::string::npos) << out;
        EXPECT_NE(out.find("Device Vendor: 0x"), std::string::npos) << out;
        EXPECT_NE(out.find("Driver Version: 0x"), std::string::npos) << out;
        EXPECT_EQ(initCalls, 1u);
        ASSERT_NE(app.appWindow->sdlWindow, nullptr);
        int width = 0, height = 0;
        SDL_GetWindowSize(app.appWindow->sdlWindow, &width, &height);
        EXPECT_EQ(uint32_t(width), expectedWidth);
        EXPECT_EQ(uint32_t(height), expectedHeight);
        if (window == nullptr) {
            EXPECT_STREQ(SDL_GetWindowTitle(app.appWindow->sdlWindow), "Veltra");
        } else {
            EXPECT_EQ(app.appWindow->sdlWindow, window);
        }

        for (uint32_t frame = 0; frame < 3; frame++) {
            viRegisters[1] = 0x100000 + frame * 320 * 240 * 2; // a new picture each time
            app.updateScreen();
            app.presentQueue->waitForPresentId(app.state->presentCounter);
        }
        EXPECT_GE(app.state->presentCounter, 1u);
        EXPECT_GE(drawCalls, 1u) << "a frame reached the swap chain";
        EXPECT_TRUE(threadNames().count("Veltra Present")) << "the present thread named itself before presenting";
        // The workload queue's threads name themselves once they run, idle
        // work on or not.
        EXPECT_TRUE(veltra_test::waitForThreadName("Veltra Workload"));
        EXPECT_TRUE(veltra_test::waitForThreadName("Veltra Idle"));

        app.destroyShaderCache();
        EXPECT_EQ(app.rasterShaderCache->shaderCount(), 0u);

        app.end();
        EXPECT_EQ(deinitCalls, 1u);
        EXPECT_EQ(app.workloadQueue, nullptr);
        EXPECT_EQ(app.presentQueue, nullptr);
        EXPECT_EQ(app.device, nullptr);
        EXPECT_EQ(app.renderInterface, nullptr);
        const std::set<std::string> names = threadNames();
        EXPECT_FALSE(names.count("Veltra Present"));
        EXPECT_FALSE(names.count("Veltra Workload"));
        EXPECT_FALSE(names.count("Veltra Idle"));
        EXPECT_TRUE(fs::is_directory(home / ".veltra-vk-test"));
        EXPECT_FALSE(fs::exists(home / ".veltra-vk-test" / "veltra.json"));
    }

    SDL_Window* hostWindow = nullptr;
    const fs::path& home = scratch.path;
};

TEST_F(VulkanApplicationTest, SetsUpOnItsOwnWindowAndPresentsBeforeAnyList) { runApplication(nullptr, 1280, 720); }

TEST_F(VulkanApplicationTest, SetsUpOnAHostWindow) {
    hostWindow = SDL_CreateWindow("host", 0, 0, 96, 64, SDL_WINDOW_VULKAN);
    ASSERT_NE(hostWindow, nullptr) << SDL_GetError();
    runApplication(hostWindow, 96, 64);
}

TEST_F(VulkanApplicationTest, SetsUpWithIdleWorkOn) {
    hostWindow = SDL_CreateWindow("host", 0, 0, 64, 48, SDL_WINDOW_VULKAN);
    ASSERT_NE(hostWindow, nullptr) << SDL_GetError();
    runApplication(hostWindow, 64, 48, true);
}

TEST_F(VulkanApplicationTest, StartsAndStopsAgain) {
    hostWindow = SDL_CreateWindow("host", 0, 0, 64, 48, SDL_WINDOW_VULKAN);
    ASSERT_NE(hostWindow, nullptr) << SDL_GetError();
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        initCalls = drawCalls = deinitCalls = 0;
        runApplication(hostWindow, 64, 48);
    }
}

} // namespace

namespace {

// The loader offered only the named driver manifest (VK_DRIVER_FILES): a
// missing one gives no render interface, result 3; a driver without devices
// gives an interface but no device, result 4. Each with its text.
TEST_F(VulkanApplicationTest, ResultsWithoutAUsableDriver) {
    hostWindow = SDL_CreateWindow("host", 0, 0, 64, 48, SDL_WINDOW_VULKAN);
    ASSERT_NE(hostWindow, nullptr) << SDL_GetError();
    core.window = hostWindow;
    const fs::path noDevices = home / "no-device.json";
    std::ofstream(noDevices) << R"({"file_format_version": "1.0.0", "ICD": {"library_path": ")"
                             << VELTRA_NO_DEVICE_DRIVER << R"(", "api_version": "1.2.0"}})";
    struct Case {
        const char* name;
        fs::path driverFile;
        uint32_t result;
        const char* text;
        bool interface;
    };
    const Case cases[] = {
        {"no driver", home / "missing.json", Application::SetupGraphicsAPIFailed,
         "Unable to initialize graphics API.\n", false},
        {"a driver without devices", noDevices, Application::SetupNoDevice,
         "Unable to find compatible graphics device.\n", true},
    };
    std::optional<std::string> savedDrivers;
    if (const char* value = getenv("VK_DRIVER_FILES")) savedDrivers = value;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("VK_DRIVER_FILES", c.driverFile.c_str(), 1);
        uint32_t result = 0;
        std::string errors;
        {
            Application app(core, config);
            drimzel::log::Capture capture;
            result = app.setup(0);
            errors = capture.text();
            EXPECT_EQ(app.renderInterface != nullptr, c.interface);
            EXPECT_EQ(app.device, nullptr);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_NE(errors.find(c.text), std::string::npos) << errors;
    }
    if (savedDrivers) {
        setenv("VK_DRIVER_FILES", savedDrivers->c_str(), 1);
    } else {
        unsetenv("VK_DRIVER_FILES");
    }
    EXPECT_EQ(initCalls, 0u);
}

} // namespace

namespace {

// Destroyed without end: the destructor ends it, so the threads are joined
// and every object goes before the device and the interface (the
// validation layers report objects a device takes with it).
TEST_F(VulkanApplicationTest, DestructionWithoutEndEndsFirst) {
    hostWindow = SDL_CreateWindow("host", 0, 0, 64, 48, SDL_WINDOW_VULKAN);
    ASSERT_NE(hostWindow, nullptr) << SDL_GetError();
    core.window = hostWindow;
    {
        Application app(core, config);
        const uint32_t result = [&] {
            drimzel::log::Capture quiet;
            return app.setup(0);
        }();
        ASSERT_EQ(result, Application::SetupSuccess);
        app.updateScreen();
        app.presentQueue->waitForPresentId(app.state->presentCounter);
    }
    EXPECT_EQ(deinitCalls, 1u);
    const std::set<std::string> names = threadNames();
    EXPECT_FALSE(names.count("Veltra Present"));
    EXPECT_FALSE(names.count("Veltra Workload"));
}

} // namespace
