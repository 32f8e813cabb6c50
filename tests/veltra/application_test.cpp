// The renderer application without a GPU: its formulas, the set-up results
// reached before any device exists, the data folder and configuration file,
// the developer shortcuts and the display-list entry's paused and deferred
// save paths, over a State on the test kit's memory.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "pelvrin_fake/fake_render.h"
#include "scratch_home.hpp"
#include "testkit/game_test.hpp"
#include "veltra/application.hpp"
#include "veltra/inspector.hpp"
#include "veltra/interpreter.hpp"
#include "veltra/present_queue.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/shared_queue_resources.hpp"
#include "veltra/state.hpp"
#include "veltra/workload.hpp"
#include "veltra/workload_queue.hpp"

namespace fs = std::filesystem;
using Veltra::Application;
using Veltra::ApplicationConfiguration;
using Veltra::UserConfiguration;

namespace {

// The rows fit half the hardware threads for compilation, all but two for pipelines and a quarter
// for streams, rounded down and never below one. With 8 threads that is 4, 6 and 2. The small rows
// guard the lower end: with 1 thread, taking two away in unsigned arithmetic would wrap to a huge
// count.
TEST(ApplicationFormulas, ThreadCountsFollowTheHardwareThreads) {
    struct Case {
        uint32_t hardware, compilation, pipeline, stream;
    };
    const Case cases[] = {{1, 1, 1, 1}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 2, 2, 1}, {8, 4, 6, 2}, {16, 8, 14, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hardware);
        EXPECT_EQ(Veltra::RasterShaderCache::compilationThreadCount(c.hardware), c.compilation);
        EXPECT_EQ(Veltra::RasterShaderCache::pipelineThreadCountFor(c.hardware, pelvrin::RenderDeviceType::DISCRETE),
                  c.pipeline);
        EXPECT_EQ(Veltra::RasterShaderCache::pipelineThreadCountFor(c.hardware, pelvrin::RenderDeviceType::CPU), 0u)
            << "no generic pipelines on a software rasteriser";
        EXPECT_EQ(Application::streamThreadCount(c.hardware), c.stream);
    }
}

// Two thirds of 768 MiB is exactly 512 MiB, the point where the minimum stops mattering: 600 MiB
// would give 400 and is raised to 512. The 769 MiB row gives 512 and two thirds MiB, 0x200AAAAA
// bytes once rounded down, which shows that the result is not cut to whole mebibytes.
TEST(ApplicationFormulas, ThePoolTakesTwoThirdsOfVideoMemoryButNeverLessThan512MiB) {
    constexpr uint64_t MiB = 1ull << 20;
    struct Case {
        uint64_t dedicated, pool;
    };
    const Case cases[] = {
        {0, 512 * MiB},          {600 * MiB, 512 * MiB},   {768 * MiB, 512 * MiB},
        {769 * MiB, 0x200AAAAA}, {3072 * MiB, 2048 * MiB}, {24576 * MiB, 16384 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dedicated);
        EXPECT_EQ(Application::replacementPoolLimit(c.dedicated), c.pool);
    }
}

// The supported counts are bit masks, and the configured count's own bit must be set in both.
// There is no step down to a lower count: 8X with a depth format that stops at 4 gives None, not
// 4X. Lower bits aren't needed either, as 4X is accepted with a depth mask of only 1 and 4.
TEST(ApplicationFormulas, AntialiasingNeedsItsCountInBothFormats) {
    using AA = UserConfiguration::Antialiasing;
    namespace Count = pelvrin::RenderSampleCount;
    const uint32_t upTo4 = Count::COUNT_1 | Count::COUNT_2 | Count::COUNT_4;
    const uint32_t upTo8 = upTo4 | Count::COUNT_8;
    struct Case {
        AA configured;
        uint32_t color, depth;
        AA result;
    };
    const Case cases[] = {
        {AA::None, Count::COUNT_1, Count::COUNT_1, AA::None},
        {AA::MSAA2X, upTo8, upTo8, AA::MSAA2X},
        {AA::MSAA8X, upTo8, upTo8, AA::MSAA8X},
        {AA::MSAA8X, upTo8, upTo4, AA::None},
        {AA::MSAA8X, upTo4, upTo8, AA::None},
        {AA::MSAA4X, Count::COUNT_4, Count::COUNT_8, AA::None},
        {AA::MSAA4X, upTo4, Count::COUNT_1 | Count::COUNT_4, AA::MSAA4X},
        {AA::MSAA2X, Count::COUNT_1, upTo8, AA::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.configured) << " " << c.color << " " << c.depth);
        EXPECT_EQ(Application::supportedAntialiasing(c.configured, c.color, c.depth), c.result);
    }
}

TEST(ApplicationCore, DecodeVIMasksTheCountersAndTheOrigin) {
    uint32_t registers[14];
    Application::Core core;
    for (size_t i = 0; i < 14; i++) {
        // Each register has its upper 20 bits set and its own index in the low bits, so a decoded
        // field shows both where it came from and what was masked. Origin keeps 24 bits, 0xFFF001,
        // while width, intr, vCurrent and vSync come out as the bare index. The remaining fields
        // must pass through whole.
        registers[i] = 0xFFFFF000u | static_cast<uint32_t>(i);
        core.viRegs[i] = &registers[i];
    }
    const Veltra::VI vi = core.decodeVI();
    EXPECT_EQ(vi.status, 0xFFFFF000u);
    EXPECT_EQ(vi.origin, 0xFFF001u);
    EXPECT_EQ(vi.width, 0x002u);
    EXPECT_EQ(vi.intr, 0x003u);
    EXPECT_EQ(vi.vCurrent, 0x004u);
    EXPECT_EQ(vi.burst, 0xFFFFF005u);
    EXPECT_EQ(vi.vSync, 0x006u);
    EXPECT_EQ(vi.hSync, 0xFFFFF007u);
    EXPECT_EQ(vi.leap, 0xFFFFF008u);
    EXPECT_EQ(vi.hStart, 0xFFFFF009u);
    EXPECT_EQ(vi.vStart, 0xFFFFF00Au);
    EXPECT_EQ(vi.vBurst, 0xFFFFF00Bu);
    EXPECT_EQ(vi.xScale, 0xFFFFF00Cu);
    EXPECT_EQ(vi.yScale, 0xFFFFF00Du);
}

TEST(ApplicationCore, CheckDirectoryCreatedMakesMissingFolders) {
    // The process id keeps simultaneous runs apart, and the removal clears what an earlier run
    // with the same id may have left.
    const fs::path root = fs::temp_directory_path() / ("veltra-app-dir-" + std::to_string(getpid()));
    fs::remove_all(root);
    EXPECT_TRUE(Application::checkDirectoryCreated(root / "a" / "b"));
    EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
    // The folder exists by now; having nothing to create still counts as success.
    EXPECT_TRUE(Application::checkDirectoryCreated(root / "a" / "b"));
    // A file standing where the folder should be.
    std::ofstream(root / "file") << "x";
    EXPECT_FALSE(Application::checkDirectoryCreated(root / "file"));
    fs::remove_all(root);
}

// A scratch home folder as HOME; HOME is restored afterwards.
class ApplicationHome : public testing::Test {
protected:
    // HOME has to point at the scratch folder before a test constructs an Application, because the
    // constructor already works out the data path and makes the folder.
    void SetUp() override { scratch.use(); }

    ApplicationConfiguration configuration(bool useFile) const {
        ApplicationConfiguration c;
        c.appId = "veltra-test";
        c.useConfigurationFile = useFile;
        return c;
    }

    // The folder is the appId with a dot in front, directly under the home folder.
    fs::path dataPath() const { return home / ".veltra-test"; }

    veltra_test::ScratchHome scratch{"veltra-app-home"};
    // A reference into scratch, so scratch must stay declared above it: members are initialised in
    // declaration order.
    const fs::path& home = scratch.path;
    Application::Core core;
};

TEST_F(ApplicationHome, TheDataFolderIsMadeEvenWithoutTheConfigurationFile) {
    Application app(core, configuration(false));
    EXPECT_TRUE(fs::is_directory(dataPath()));
    EXPECT_EQ(app.userPaths.configurationPath, dataPath() / "veltra.json");
    // The path is filled in although the file is not in use. Loading and saving both answer false,
    // and the save leaves nothing on disk.
    EXPECT_FALSE(app.loadConfiguration());
    EXPECT_FALSE(app.saveConfiguration());
    EXPECT_FALSE(fs::exists(dataPath() / "veltra.json"));
}

TEST_F(ApplicationHome, TheConfigurationFileRoundTripsWhenInUse) {
    {
        // The inner scope destroys the first application before the second is built, so the values
        // read back can only have come from the file.
        Application app(core, configuration(true));
        EXPECT_FALSE(app.loadConfiguration()); // no file yet
        app.userConfig.developerMode = true;
        app.userConfig.displayBuffering = 1;
        EXPECT_TRUE(app.saveConfiguration());
    }
    Application app(core, configuration(true));
    EXPECT_TRUE(app.loadConfiguration());
    EXPECT_TRUE(app.userConfig.developerMode);
    EXPECT_EQ(app.userConfig.displayBuffering, 1);
}

TEST_F(ApplicationHome, AnUnsupportedGraphicsAPIEndsSetupWithResult2) {
    struct Case {
        UserConfiguration::GraphicsAPI api;
        const char* text;
    };
    const Case cases[] = {
        {UserConfiguration::GraphicsAPI::D3D12,
         "D3D12 is not supported on this platform. Please select a different Graphics API.\n"},
        {UserConfiguration::GraphicsAPI::Metal,
         "Metal is not supported on this platform. Please select a different Graphics API.\n"},
        {static_cast<UserConfiguration::GraphicsAPI>(7), "Unknown Graphics API specified in configuration.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.api));
        // Each case gets its own application, so nothing left by one failed setup reaches the
        // next.
        Application app(core, configuration(false));
        app.userConfig.graphicsAPI = c.api;
        drimzel::log::Capture capture;
        // Setup has to stop before it creates a render interface or a device, which is why both
        // are still null afterwards. With the configuration file not in use, it must not write one
        // either.
        const uint32_t result = app.setup(0);
        const std::string errors = capture.text();
        EXPECT_EQ(result, Application::SetupGraphicsAPINotSupported);
        EXPECT_NE(errors.find(c.text), std::string::npos) << errors;
        EXPECT_EQ(app.device, nullptr);
        EXPECT_EQ(app.renderInterface, nullptr);
        EXPECT_FALSE(fs::exists(dataPath() / "veltra.json"));
        EXPECT_TRUE(fs::is_directory(dataPath()));
    }
    // Setup may have started SDL video before it failed. Shutting it down here keeps that from
    // carrying over to later tests in the same process.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

TEST_F(ApplicationHome, SetupWritesTheDefaultsWhenTheFileIsInUseAndMissing) {
    Application app(core, configuration(true));
    app.userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Metal;
    {
        // This capture only keeps the expected error message out of the test output; its text
        // isn't read.
        drimzel::log::Capture quiet;
        EXPECT_EQ(app.setup(0), Application::SetupGraphicsAPINotSupported);
    }
    // Metal was set after construction and is not what the file holds: the
    // defaults it wrote came from the failed load.
    ASSERT_TRUE(fs::exists(dataPath() / "veltra.json"));
    UserConfiguration read;
    // Loading into a fresh object shows that the written file can be parsed, not merely that it
    // exists.
    EXPECT_TRUE(Veltra::ConfigurationJSON::load(read, dataPath() / "veltra.json"));
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

// The application's objects made by hand: a State over the test kit's
// memory, queues that were never set up and a fake device.
class ApplicationParts : public ApplicationHome {
protected:
    void SetUp() override {
        // The base part comes first, since it sets HOME and the Application built below creates
        // its folder there.
        ApplicationHome::SetUp();
        order.clear();
        // The interrupt callback is a plain function pointer with no argument to carry the
        // fixture, so it finds the running one through this static.
        current = this;
        core.rdram = rdram.get();
        core.miIntrReg = &miIntr;
        core.checkInterrupts = recordInterrupts;
        app = std::make_unique<Application>(core, configuration(true));
        // The State gets the same memory, register and callback as the core, so what it raises
        // lands in miIntr and order.
        app->state = std::make_unique<Veltra::State>(core.rdram, core.miIntrReg, core.checkInterrupts);
        app->workloadQueue = std::make_unique<Veltra::WorkloadQueue>();
        app->presentQueue = std::make_unique<Veltra::PresentQueue>();
        app->sharedQueueResources = std::make_unique<Veltra::SharedQueueResources>(0x400000);
        app->device = std::make_unique<pelvrin::fake::FakeDevice>(log, 0);
        app->appWindow = std::make_unique<Veltra::ApplicationWindow>();
    }

    void TearDown() override {
        // The application goes while current still points here; an interrupt raised during its
        // destruction would otherwise go through a null pointer.
        app.reset();
        current = nullptr;
    }

    // Notes the interrupt register as it stands at each call, then clears it. Without the
    // clearing, a bit from one interrupt could show up again in the next entry, and tests could
    // not compare order value by value.
    static void recordInterrupts() {
        current->order.push_back(current->miIntr);
        current->miIntr = 0;
    }

    static SDL_Event keyDown(SDL_Scancode scancode) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.scancode = scancode;
        return event;
    }

    static inline ApplicationParts* current = nullptr;
    testkit::Rdram rdram;
    uint32_t miIntr = 0;
    std::vector<uint32_t> order;
    std::shared_ptr<pelvrin::fake::FakeLog> log = std::make_shared<pelvrin::fake::FakeLog>();
    std::unique_ptr<Application> app;
};

TEST_F(ApplicationParts, WithoutDeveloperModeNoFilterIsUsedAndTheInspectorStaysShut) {
    EXPECT_FALSE(app->usesWindowMessageFilter());
    Veltra::ApplicationWindow window;
    window.listener = app.get();
    // Not a real window: the address only makes eventWindow non-null, so that the missing filter
    // has to come from the listener's answer. Nothing on this path may use the pointer.
    window.eventWindow = reinterpret_cast<SDL_Window*>(0x1);
    window.sdlCheckFilterInstallation();
    EXPECT_FALSE(window.filterInstalled);

    drimzel::log::Capture capture;
    // Called directly, past the event filter, to show that the shortcut checks developer mode by
    // itself.
    app->processDeveloperShortcut(Application::DeveloperShortcut::Inspector);
    EXPECT_EQ(capture.text(), "Inspector is not available: developer mode is not enabled in the configuration.\n");
    EXPECT_EQ(app->presentQueue->inspector, nullptr);
    EXPECT_FALSE(app->inspectorOpened);
}

TEST_F(ApplicationParts, DeveloperKeysToggleTheirTargets) {
    app->userConfig.developerMode = true;
    EXPECT_TRUE(app->usesWindowMessageFilter());

    SDL_Event f1 = keyDown(SDL_SCANCODE_F1);
    // The first F1 creates the inspector in the present queue and the second destroys it. The
    // filter answers true both times, meaning that it took the key.
    EXPECT_TRUE(app->sdlEventFilter(&f1));
    ASSERT_NE(app->presentQueue->inspector, nullptr);
    EXPECT_TRUE(app->inspectorOpened);
    EXPECT_TRUE(app->sdlEventFilter(&f1));
    EXPECT_EQ(app->presentQueue->inspector, nullptr);

    SDL_Event f2 = keyDown(SDL_SCANCODE_F2);
    SDL_Event f3 = keyDown(SDL_SCANCODE_F3);
    // F2 flips a flag of the workload queue and F3 one of the present queue. After each press the
    // other flag is checked too, so a key wired to the wrong queue is noticed.
    EXPECT_TRUE(app->sdlEventFilter(&f2));
    EXPECT_TRUE(app->workloadQueue->developerFlag);
    EXPECT_FALSE(app->presentQueue->presentFromRDRAM);
    EXPECT_TRUE(app->sdlEventFilter(&f3));
    EXPECT_TRUE(app->presentQueue->presentFromRDRAM);
    EXPECT_TRUE(app->sdlEventFilter(&f2));
    EXPECT_FALSE(app->workloadQueue->developerFlag);
    EXPECT_TRUE(app->presentQueue->presentFromRDRAM);

    // Neither other keys nor a released F1 are taken.
    SDL_Event other = keyDown(SDL_SCANCODE_A);
    EXPECT_FALSE(app->sdlEventFilter(&other));
    SDL_Event up = f1;
    // If the release counted as well, it would undo its own press at once.
    up.type = SDL_KEYUP;
    EXPECT_FALSE(app->sdlEventFilter(&up));
    EXPECT_EQ(app->presentQueue->inspector, nullptr);
}

// The overlay takes its events from a hidden window on the test display
// (skipped without one); the window outlives the application.
class ApplicationOverlay : public ApplicationParts {
protected:
    void SetUp() override {
        // Skipping leaves SetUp here, but gtest still runs TearDown. That is why sdlStarted and
        // window have initial values and are tested there, and why resetting an app that was never
        // made must do no harm.
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display: " << SDL_GetError();
        sdlStarted = true;
        window = SDL_CreateWindow("overlay", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        ApplicationParts::SetUp();
        // No Vulkan back end over the fake device.
        app->chosenGraphicsAPI = UserConfiguration::GraphicsAPI::D3D12;
        app->appWindow->eventWindow = window;
        app->userConfig.developerMode = true;
    }

    void TearDown() override {
        // Undoes SetUp backwards: the application first, then the window its overlay listens to,
        // and SDL last.
        ApplicationParts::TearDown();
        if (window != nullptr) SDL_DestroyWindow(window);
        if (sdlStarted) SDL_Quit();
    }

    // UI frames, as the present thread builds them, until the overlay's text
    // field holds the keyboard.
    void focusTextField() {
        Veltra::Inspector& inspector = *app->presentQueue->inspector;
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        // The point (50, 50) lies inside the 200 by 150 window that the frames below place at the
        // origin. No frame has been built yet, so the overlay does not claim the motion and the
        // filter lets it through.
        motion.motion.x = 50;
        motion.motion.y = 50;
        EXPECT_FALSE(app->sdlEventFilter(&motion));
        // One frame isn't enough: ImGui carries out a focus request in a later frame than the one
        // that made it, and works out WantCaptureKeyboard when a frame starts.
        for (int frame = 0; frame < 3; frame++) {
            inspector.newFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(200, 150));
            ImGui::Begin("Overlay test");
            static char text[32] = "";
            // The request applies to the next widget, so it has to stand directly before the text
            // field.
            ImGui::SetKeyboardFocusHere();
            ImGui::InputText("##text", text, sizeof(text));
            ImGui::End();
            inspector.endFrame();
        }
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(ImGui::GetIO().WantCaptureKeyboard);
    }

    bool sdlStarted = false;
    SDL_Window* window = nullptr;
};

// While the overlay's text field has the keyboard, the shortcut keys are
// its typing: each is taken by the filter and none reaches its shortcut.
// With the overlay shut the same keys work again.
TEST_F(ApplicationOverlay, AKeyTheOverlayConsumesReachesNoShortcut) {
    SDL_Event f1 = keyDown(SDL_SCANCODE_F1);
    // The overlay isn't open yet, so this F1 still reaches its shortcut and creates the inspector
    // that focusTextField needs.
    ASSERT_TRUE(app->sdlEventFilter(&f1));
    ASSERT_NE(app->presentQueue->inspector, nullptr);
    focusTextField();

    for (SDL_Scancode key : {SDL_SCANCODE_F1, SDL_SCANCODE_F2, SDL_SCANCODE_F3}) {
        SCOPED_TRACE(SDL_GetScancodeName(key));
        SDL_Event event = keyDown(key);
        // The filter answers true here as it does for a working shortcut, so only the unchanged
        // inspector and flags below tell the two apart.
        EXPECT_TRUE(app->sdlEventFilter(&event));
        EXPECT_NE(app->presentQueue->inspector, nullptr) << "F1 did not shut the overlay";
        EXPECT_FALSE(app->workloadQueue->developerFlag);
        EXPECT_FALSE(app->presentQueue->presentFromRDRAM);
    }

    // The overlay would swallow another F1, so it is shut by calling the shortcut directly.
    app->processDeveloperShortcut(Application::DeveloperShortcut::Inspector);
    ASSERT_EQ(app->presentQueue->inspector, nullptr);
    SDL_Event f2 = keyDown(SDL_SCANCODE_F2);
    EXPECT_TRUE(app->sdlEventFilter(&f2));
    EXPECT_TRUE(app->workloadQueue->developerFlag);
}

TEST_F(ApplicationParts, APausedTaskRaisesDPThenSPAndWalksNothing) {
    // While paused, the entry must still raise the interrupts that announce a finished task,
    // though it processes none of the range from 0x1000 to 0x2000.
    app->state->debuggerInspector.paused = true;
    // No interpreter exists: a walk would not get far.
    app->processDisplayLists(rdram.get(), 0x1000, 0x2000, true);
    // The entries are separate because recordInterrupts clears the register after each one. The
    // last argument decides about SP: with true it follows DP, and with false DP is raised alone.
    EXPECT_EQ(order, (std::vector<uint32_t>{Veltra::State::MIInterruptDP, Veltra::State::MIInterruptSP}));
    order.clear();
    app->processDisplayLists(rdram.get(), 0x1000, 0x2000, false);
    EXPECT_EQ(order, (std::vector<uint32_t>{Veltra::State::MIInterruptDP}));
}

TEST_F(ApplicationParts, AnEditedConfigurationIsSavedOnlyOnceApplied) {
    // This task isn't paused, so the entry goes on to the interpreter, which needs a state. The
    // workload is set by hand and lives on the stack, so it must outlast both calls below.
    app->interpreter = std::make_unique<Veltra::Interpreter>();
    app->interpreter->setup(app->state.get());
    Veltra::Workload workload;
    workload.reset();
    app->state->setWorkload(&workload);
    const fs::path file = dataPath() / "veltra.json";
    app->userConfig.developerMode = true;
    app->state->configurationChanged = true;

    // An empty range of RDP commands: nothing is walked, no SP is raised.
    app->processDisplayLists(rdram.get(), 0x1000, 0x1000, false);
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(fs::exists(file));
    // The change is not applied yet, so nothing is saved and the flag stays up, which lets a later
    // display list try again.
    EXPECT_TRUE(app->state->configurationChanged);

    // Raised by hand, as no queue is running here. With both flags up, the next call writes the
    // file and lowers configurationChanged, so the same edit isn't saved twice.
    app->sharedQueueResources->configurationApplied = true;
    app->processDisplayLists(rdram.get(), 0x1000, 0x1000, false);
    EXPECT_FALSE(app->state->configurationChanged);
    UserConfiguration read;
    ASSERT_TRUE(Veltra::ConfigurationJSON::load(read, file));
    EXPECT_TRUE(read.developerMode);
}

TEST_F(ApplicationParts, TheConfigurationsAreHandedOverUnderTheirFlags) {
    Veltra::SharedQueueResources& shared = *app->sharedQueueResources;
    // Each flag starts at the opposite of what updateUserConfig(true) must leave, so a flag it
    // failed to touch would be noticed.
    shared.userConfigChanged = false;
    shared.discardFramebuffers = false;
    shared.configurationApplied = true;

    app->emulatorConfig.renderToRAM = false;
    app->updateEmulatorConfig();
    EXPECT_FALSE(shared.emulatorConfig.renderToRAM);
    EXPECT_FALSE(shared.userConfigChanged) << "only the user configuration raises a flag";
    EXPECT_TRUE(shared.configurationApplied);

    app->userConfig.displayBuffering = 1;
    // The handover lowers configurationApplied again. The save in processDisplayLists waits for
    // that flag, so a new edit can't be written on the strength of an earlier one having been
    // applied.
    app->updateUserConfig(true);
    EXPECT_EQ(shared.userConfig.displayBuffering, 1);
    EXPECT_TRUE(shared.userConfigChanged);
    EXPECT_TRUE(shared.discardFramebuffers);
    EXPECT_FALSE(shared.configurationApplied);

    // The argument is assigned, not added to what was there: a later false takes back the discard
    // requested by the call before.
    app->updateUserConfig(false);
    EXPECT_FALSE(shared.discardFramebuffers);
}

} // namespace
