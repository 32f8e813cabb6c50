// The inspector window in the renderer application on the driver with the
// validation layers on, under the test display: F1 in developer mode opens
// the overlay, the next full sync builds "Game editor" and the presents draw
// it over the picture; F1 again closes it, and the ended application leaves
// no event filter behind.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <mutex>
#include <string>

#include "drimzel/log.hpp"
#include "veltra/application.hpp"
#include "veltra/application_window.hpp"
#include "veltra/inspector.hpp"
#include "veltra/present_queue.hpp"
#include "veltra/shared_queue_resources.hpp"
#include "veltra/state.hpp"
#include "vulkan_application_fixture.hpp"

using Veltra::Application;

namespace {

std::atomic<uint32_t> drawnFrames{0};
void countDraw(pelvrin::RenderCommandList*, pelvrin::RenderFramebuffer*) { drawnFrames++; }

class VulkanStateInspectTest : public veltra_test::ApplicationDriverTest {
protected:
    VulkanStateInspectTest()
        : ApplicationDriverTest("veltra-vk-inspect-test", "veltra-vk-inspect-home", {nullptr, countDraw, nullptr}) {}

    void SetUp() override {
        drawnFrames = 0;
        ApplicationDriverTest::SetUp();
    }

    // Set up in developer mode, without idle work.
    static bool setUp(Application& app) {
        app.userConfig.idleWorkActive = false;
        app.userConfig.developerMode = true;
        drimzel::log::Capture capture;
        const uint32_t result = app.setup(0);
        const std::string out = capture.text();
        EXPECT_EQ(result, Application::SetupSuccess) << out;
        return result == Application::SetupSuccess;
    }

    // A screen update with a new picture, waited for on the present queue.
    void present(Application& app) {
        viRegisters[1] += 320 * 240 * 2;
        app.updateScreen();
        app.presentQueue->waitForPresentId(app.state->presentCounter);
    }

    static void pressF1() {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.state = SDL_PRESSED;
        event.key.keysym.scancode = SDL_SCANCODE_F1;
        SDL_PushEvent(&event); // the application's filter takes it here
    }
};

TEST_F(VulkanStateInspectTest, F1InDeveloperModeOpensTheWindowOverThePicture) {
    Application app(core, config);
    ASSERT_TRUE(setUp(app));
    present(app); // installs the event filter

    pressF1();
    {
        std::lock_guard lock(app.presentQueue->inspectorMutex);
        ASSERT_NE(app.presentQueue->inspector, nullptr);
        EXPECT_TRUE(app.inspectorOpened);
    }

    // One raw RDP full sync: the workload is finished and the window built.
    uint32_t* command = reinterpret_cast<uint32_t*>(rdram.get() + 0x200000); // words in host order
    command[0] = 0x29000000;
    command[1] = 0;
    app.processDisplayLists(rdram.get(), 0x200000, 0x200008, false);
    EXPECT_EQ(app.state->workloadCounter, 1u);
    {
        std::lock_guard lock(app.presentQueue->inspectorMutex);
        EXPECT_FALSE(app.inspectorOpened) << "the window's first frame takes the note";
        ImGuiWindow* window = ImGui::FindWindowByName("Game editor");
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->Active);
        ImDrawData* drawData = ImGui::GetDrawData();
        ASSERT_NE(drawData, nullptr);
        EXPECT_GT(drawData->TotalVtxCount, 0);
    }

    // The presents record the finished frame over the picture.
    const uint32_t before = drawnFrames;
    for (int frame = 0; frame < 3; frame++) present(app);
    EXPECT_GT(drawnFrames, before);

    pressF1();
    {
        std::lock_guard lock(app.presentQueue->inspectorMutex);
        EXPECT_EQ(app.presentQueue->inspector, nullptr);
    }
    // A full sync with the overlay closed builds nothing and still works.
    app.processDisplayLists(rdram.get(), 0x200000, 0x200008, false);
    EXPECT_EQ(app.state->workloadCounter, 2u);
    present(app);
    app.end();

    // The ended application's filter is out of SDL: a key reaches nothing
    // of it, and SDL keeps no pointer to the window once it goes.
    SDL_EventFilter filter = nullptr;
    void* userdata = nullptr;
    EXPECT_FALSE(SDL_GetEventFilter(&filter, &userdata) == SDL_TRUE &&
                 filter == &Veltra::ApplicationWindow::sdlEventFilter);
    pressF1();
}

// The sample count handed over from the window rebuilds multisampling on the
// device, and only when it changed.
TEST_F(VulkanStateInspectTest, OnlyAChangedSampleCountRebuildsMultisampling) {
    Application app(core, config);
    ASSERT_TRUE(setUp(app));
    if (!app.device->getCapabilities().sampleLocations) {
        app.end();
        GTEST_SKIP() << "the device has no sample locations: the rebuild is off";
    }
    present(app);

    Veltra::SharedQueueResources& shared = *app.sharedQueueResources;
    auto truncated = [&] {
        std::lock_guard lock(shared.interpolationMutex);
        return shared.interpolationEntries[0].truncated && shared.interpolationEntries[1].truncated;
    };
    auto untruncate = [&] {
        std::lock_guard lock(shared.interpolationMutex);
        for (auto& entry : shared.interpolationEntries) entry.truncated = false;
    };

    Veltra::State::InspectorChanges changes;
    changes.sampleCountBefore = 1;
    untruncate();
    app.state->handOverInspectorChanges(changes);
    EXPECT_FALSE(truncated()) << "the same count rebuilt multisampling";

    app.userConfig.antialiasing = Veltra::UserConfiguration::Antialiasing::MSAA4X;
    changes.userConfig = true;
    app.state->handOverInspectorChanges(changes);
    EXPECT_TRUE(truncated());
    EXPECT_EQ(app.state->renderFlagSampleCount, 2u);
    present(app);
    app.end();
}

} // namespace
