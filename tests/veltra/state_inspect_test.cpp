// The inspector window "Game editor" in a headless ImGui context (fonts
// built, a display size, input written into its io, no back end) over a
// State on the recording back end with the real texture cache, shared
// resources and queues that were never started: the closed overlay, every
// configuration control and its hand-over, the antialiasing entries, the
// texture-pack and dump controls with the dialogs scripted, the right click
// on the picture, the Render tab's text and the frame-time plot.

#include <SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cfloat>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debugger_fixture.hpp"
#include "pelvrin_fake/fake_render.h"
#include "scratch_home.hpp"
#include "testkit/game_test.hpp"
#include "testkit/temp_dir.hpp"
#include "texture_decode_fixture.hpp"
#include "texture_pack_fixture.hpp"
#include "veltra/application.hpp"
#include "veltra/application_window.hpp"
#include "veltra/file_dialog.hpp"
#include "veltra/framebuffer_renderer.hpp"
#include "veltra/inspector.hpp"
#include "veltra/options.hpp"
#include "veltra/present_queue.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/render_framebuffer_manager.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/shared_queue_resources.hpp"
#include "veltra/state.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/workload_queue.hpp"

using namespace Veltra;
using namespace pelvrin::fake;
using Config = UserConfiguration;
namespace fs = std::filesystem;

namespace {

// The height gives the whole column of controls room without scrolling, since hover() finds a
// widget only by moving the mouse down this display. At 3 pixels a step, one full sweep is about
// 500 frames.
constexpr float DisplayWidth = 900.0f, DisplayHeight = 1500.0f;

// The dialogs answered in turn from a script: each folder or open dialog
// takes the next answer, an empty one (or none left) cancels.
class DialogScript {
public:
    // Both callbacks capture this object, so it has to stay at one address and outlive its use as
    // the dialog back end. Constructing the script is enough to install it.
    DialogScript() {
        FileDialog::Backend backend;
        backend.pickFolder = [this](std::string& chosen) { return answer(chosen); };
        backend.openFile = [this](const FileDialog::Filters& given, std::string& chosen) {
            filters = given;
            return answer(chosen);
        };
        FileDialog::setBackend(backend);
    }
    // An empty back end replaces the callbacks before the object they point to is gone.
    ~DialogScript() { FileDialog::setBackend({}); }
    // A copy would not be the object the installed callbacks refer to, and its destructor would
    // take the back end away from the original.
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    // Taken from the front. A test assigns the whole queue before the click that opens the
    // dialogs, so {a, b, ""} answers two dialogs and cancels the third.
    std::deque<std::string> answers;
    // What the latest open dialog was asked to offer, kept even when that dialog is cancelled.
    // Folder dialogs leave it alone.
    FileDialog::Filters filters;
    int calls = 0;

private:
    FileDialog::Result answer(std::string& chosen) {
        calls++;
        std::string next;
        if (!answers.empty()) {
            next = answers.front();
            answers.pop_front();
        }
        // On a cancel the caller's string is left as it was; only an accepted answer writes to it.
        if (next.empty()) return FileDialog::Result::cancel;
        chosen = next;
        return FileDialog::Result::okay;
    }
};

// A 16-bit 320 x 240 picture as the VI shows it.
VI pictureVI() {
    // The horizontal span is 748 - 108 = 640, and the scale 0x200 is half of 0x400 (one), so 320
    // pixels of a line are shown. The vertical span is 511 - 37 = 474 half lines at scale one. The
    // origin lies one line of 320 two-byte pixels, 640 bytes, past 0x100000.
    VI vi;
    vi.status = VI::ColorType16;
    vi.origin = 0x100000 + 640;
    vi.width = 320;
    vi.hStart = (108u << 16) | 748u;
    vi.vStart = (37u << 16) | 511u;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

// Drives the window as a user would: a helper writes mouse or key input into ImGui's io, frame()
// builds the window and hands its changes over, and the test then reads the configuration, the
// shared record or the parts behind the window. Widgets are found by recomputing their ImGui ids
// from the labels, so renaming a label or moving a control to another tab breaks the lookup here.
// No queue thread runs, so tests read and write the shared record directly.
class StateInspectTest : public ::testing::Test {
protected:
    // Order matters in two places: the library is prepared before the texture cache is made over
    // it, and the ImGui context exists before its io is touched.
    void SetUp() override {
        veltra_test::prepareTextureDecode(device, library);
        // Starts on so that the "Disabled" entry of the hardware resolve control has something to
        // turn off.
        library.usesHardwareResolve = true;
        // The antialiasing control opens only on a device with sample locations; one test takes
        // the capability away again to see it refuse.
        device.capabilities.sampleLocations = true;
        cache = std::make_unique<TextureCache>(&directWorker, &copyWorker, 1, &library);
        // A new record starts with both marks raised for the first workload. They are lowered here
        // so that a raised mark in a test can only come from a hand-over.
        shared.userConfigChanged = false;
        shared.discardFramebuffers = false;

        // A reference, not a copy: the entries are written straight into the state. Several tests
        // later swap single entries, such as the application or the workload queue.
        State::External& e = state.external;
        e.appWindow = &appWindow;
        e.device = &device;
        e.swapChain = &swapChain;
        e.shaderLibrary = &library;
        e.workloadQueue = &workloadQueue;
        e.presentQueue = &presentQueue;
        e.sharedResources = &shared;
        e.textureCache = cache.get();
        e.emulatorConfig = &emulator;
        e.enhancementConfig = &enhancement;
        e.userConfig = &user;
        e.displayListApiTimer = &displayListApiTimer;
        e.screenUpdateApiTimer = &screenUpdateApiTimer;
        // The API taken to be running. The Render tab prints it, and the restart note compares the
        // configured API with it.
        e.graphicsAPI = Config::GraphicsAPI::Vulkan;
        user.developerMode = true;

        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(DisplayWidth, DisplayHeight);
        // Without a file name ImGui neither loads nor saves window settings, so a run does not
        // depend on what an earlier one left behind.
        io.IniFilename = nullptr;
        // Tells ImGui which index of KeysDown means Enter. type() sets that same index, and
        // without the mapping a typed value would not be confirmed.
        io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
        // Asking for the pixels builds the font atlas, which ImGui requires before its first frame
        // when no rendering back end does it. The pixels themselves are not used.
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // ImGui's value for "no mouse". The helpers return to it so that nothing stays hovered
        // between steps.
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }

    // The cache is released here, while the workers, the device and the library it was built on
    // still exist.
    void TearDown() override {
        ImGui::DestroyContext();
        cache.reset();
    }

    // One UI frame of the window, kept over the whole display, and the
    // hand-over of what it changed.
    void frame() {
        // A fixed step keeps the frames independent of the clock. ImGui also wants a positive step
        // once the first frame has passed.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        changes = state.buildInspectorWindow();
        // The window can be addressed by name only after the build has begun it, so the placement
        // follows the build and counts from the next frame on. A test that wants the window
        // elsewhere has to move it again after each call.
        ImGui::SetWindowPos("Game editor", ImVec2(0.0f, 0.0f));
        ImGui::SetWindowSize("Game editor", ImVec2(DisplayWidth, DisplayHeight));
        ImGui::Render();
        // Handed over after the frame is finished. The changes stay in the member, so a test can
        // still look at what the last frame reported.
        state.handOverInspectorChanges(changes);
    }

    // The text ImGui shows in one frame, through its log: ImGui ends a log
    // at the end of the first window it saw, so it goes to a file.
    std::string frameText() {
        // Each call is a full frame of its own, with its hand-over, so input left in the io acts
        // during it as well. An open combo is logged along with the window, which is how the
        // antialiasing test reads the entries.
        const fs::path file = dir.path / "frame.log";
        // ImGui appends to a log file. Text of an earlier call would otherwise remain and make the
        // checks for missing text fail.
        fs::remove(file);
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::LogToFile(-1, file.c_str());
        changes = state.buildInspectorWindow();
        // Closes the file, so its contents are complete before they are read back.
        ImGui::LogFinish();
        ImGui::Render();
        state.handOverInspectorChanges(changes);
        return pack_test::read_file(file);
    }

    // An application made without set-up, for the parts a test gives it.
    std::unique_ptr<Application> application() {
        home.use();
        ApplicationConfiguration configuration;
        configuration.appId = "veltra-inspect-test";
        configuration.useConfigurationFile = false;
        return std::make_unique<Application>(Application::Core{}, configuration);
    }

    // The debugger's child region, as the last frame left it.
    static ImGuiWindow* debuggerRegion() {
        // ImGui names a child window after its parent, a slash, its own name and an id in
        // hexadecimal, so only the beginning is compared; rfind with position 0 is a prefix test.
        // The result is null until the region has been drawn once.
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (std::string(window->Name).rfind("Game editor/##debugger", 0) == 0) return window;
        }
        return nullptr;
    }

    // The ids are chained as ImGui chains them: the window's id seeds the tab bar, the tab bar
    // seeds the tab, the tab seeds the widget. The window has to exist already, so a frame must
    // have been built before any of these helpers is called.
    static ImGuiID tabsId() { return ImHashStr("##tabs", 0, ImGui::FindWindowByName("Game editor")->ID); }
    static ImGuiID tabId(const char* tab) { return ImHashStr(tab, 0, tabsId()); }
    // The whole label is hashed, including what follows "##", so "Mode##Presentation" has to be
    // given in full although only "Mode" is displayed.
    static ImGuiID itemId(const char* tab, const char* label) { return ImHashStr(label, 0, tabId(tab)); }
    // The text field of an input with step buttons.
    static ImGuiID steppedFieldId(const char* tab, const char* label) { return ImHashStr("", 0, itemId(tab, label)); }
    // Legend entries sit one level deeper, below the "##legend" scope of the Render tab.
    static ImGuiID legendId(const char* name) { return ImHashStr(name, 0, itemId("Render", "##legend")); }

    // The first frame makes sure the tab bar exists. An ASSERT in this or another helper ends only
    // the helper, not the test that called it.
    void selectTab(const char* tab) {
        frame();
        ImGuiTabBar* bar = ImGui::GetCurrentContext()->TabBars.GetByKey(tabsId());
        ASSERT_NE(bar, nullptr);
        // The tab bar takes the request up when it is next laid out, so one frame switches the tab
        // and a second shows its contents.
        bar->NextSelectedTabId = tabId(tab);
        frame();
        frame();
        ASSERT_EQ(bar->SelectedTabId, tabId(tab)) << tab;
    }

    // Moves the mouse down a column (by default where the window's widgets
    // start), a frame at each step, until the item is hovered.
    bool hover(ImGuiID id, float x = 30.0f) {
        // The step of 3 pixels is smaller than the height of a widget, so none is jumped over. On
        // success the mouse stays on the item, and click() relies on that.
        for (float y = 2.0f; y < DisplayHeight; y += 3.0f) {
            ImGui::GetIO().MousePos = ImVec2(x, y);
            frame();
            // ImGui works the hovered id out anew while a frame is built, so it is read after the
            // frame and belongs to the position just set.
            if (ImGui::GetCurrentContext()->HoveredId == id) return true;
        }
        return false;
    }

    // A left click on the item: pressed one frame, released the next.
    void click(ImGuiID id, const char* what, float x = 30.0f) {
        // The mouse is left on the item afterwards; pick() and type() move it away themselves. An
        // item that does not lie under column x fails here, with the given text as the message.
        ASSERT_TRUE(hover(id, x)) << what;
        ImGuiIO& io = ImGui::GetIO();
        // ImGui detects clicks by comparing the button with the frame before, so press and release
        // need a frame each. A button that acts on release has done so when the second frame ends.
        for (bool down : {true, false}) {
            io.MouseDown[0] = down;
            frame();
        }
    }

    // Opens the combo and clicks its entry (index, text).
    void pick(ImGuiID combo, int index, const char* entry) {
        click(combo, "combo");
        // ImGui numbers combo popups by their depth, so 00 is a combo opened while no other popup
        // was open. The window exists only once the click has opened it.
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(popup, nullptr) << entry;
        // An entry's id is its index, hashed as an int over the popup's id, and then its text.
        // Both have to match the entry or the sweep ends without finding it.
        click(ImHashStr(entry, 0, ImHashData(&index, sizeof(index), popup->ID)), entry);
        ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        frame();
    }

    // Clicks into the field, types the text and presses Enter.
    void type(ImGuiID field, const std::string& text) {
        // The click gives the field the keyboard focus; without it the characters queued below
        // would go nowhere.
        click(field, text.c_str());
        ImGuiIO& io = ImGui::GetIO();
        for (char c : text) {
            // Meant for plain ASCII such as digits and a point: a negative char would turn into a
            // huge code point in this cast.
            io.AddInputCharacter(static_cast<unsigned>(c));
            frame();
        }
        // Enter confirms the value. It is released again so that the next call produces a fresh
        // key press, not a key that is still held.
        for (bool down : {true, false}) {
            io.KeysDown[SDL_SCANCODE_RETURN] = down;
            frame();
        }
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        frame();
    }

    // One log for every fake part: the device and swap chain here, and the device and interface of
    // the application one test assembles. The members below are ordered so that each is
    // constructed after the ones it points to.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
    FakeSwapChain swapChain{log, 0, {}};
    RenderWorker directWorker{&device, "Texture Direct", pelvrin::RenderCommandListType::DIRECT};
    RenderWorker copyWorker{&device, "Texture Copy", pelvrin::RenderCommandListType::COPY};
    ShaderLibrary library{false, false};
    // Created in SetUp, not here, because the library has to be prepared first.
    std::unique_ptr<TextureCache> cache;
    ApplicationWindow appWindow;
    WorkloadQueue workloadQueue;
    PresentQueue presentQueue;
    SharedQueueResources shared{0x400000};
    UserConfiguration user;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    ProfilingTimer displayListApiTimer{120};
    ProfilingTimer screenUpdateApiTimer{120};
    testkit::Rdram rdram;
    uint32_t miIntr = 0;
    // Declared after the memory and the interrupt word whose addresses it takes, so it is also
    // destroyed before them. No interrupt callback is given.
    State state{rdram.get(), &miIntr, nullptr};
    // What the latest frame() or frameText() reported; the next frame replaces it.
    State::InspectorChanges changes;
    DialogScript dialogs;
    testkit::TempDir dir{"state-inspect"};
    veltra_test::ScratchHome home{"state-inspect-home"};
};

// The overlay is closed because the present queue holds no inspector. The test holds the inspector
// mutex while another thread calls inspect(), then checks that the call waited, gave the mutex
// back and left no trace in ImGui or in the shared record.
TEST_F(StateInspectTest, AClosedOverlayCostsOneLockAndUnlockAndChangesNothing) {
    // Makes this configuration differ from a default one, so a copy into the shared record would
    // show in the comparison below.
    user.resolution = Config::Resolution::Manual;
    const int frames = ImGui::GetFrameCount();
    std::atomic<bool> released{false};
    bool sawRelease = false;
    std::unique_lock hold(presentQueue.inspectorMutex);
    std::thread inspecting([&] {
        state.inspect();
        sawRelease = released.load();
    });
    // Set before the unlock: a call that had to wait for the mutex can return only after this
    // store and must then read true. sawRelease needs no atomic, since it is read after the join.
    released = true;
    hold.unlock();
    inspecting.join();
    EXPECT_TRUE(sawRelease) << "inspect returned without waiting for the inspector mutex";
    // Tried only after this thread has unlocked and the other has been joined, so a failure can
    // only mean that inspect() kept the mutex.
    ASSERT_TRUE(presentQueue.inspectorMutex.try_lock()) << "inspect left the mutex locked";
    presentQueue.inspectorMutex.unlock();

    // An unchanged count means that no ImGui frame was begun.
    EXPECT_EQ(ImGui::GetFrameCount(), frames);
    EXPECT_FALSE(state.configurationChanged);
    EXPECT_FALSE(shared.userConfigChanged);
    EXPECT_EQ(shared.userConfig, UserConfiguration());
    // The color format at start is not noted while the overlay is closed; the restart note depends
    // on it later.
    EXPECT_FALSE(state.startColorFormat.has_value());
}

// Each persistent control edits its field; the hand-over raises the saved
// mark, copies the configuration and discards the framebuffers only for the
// resolution and aspect settings.
TEST_F(StateInspectTest, EachPersistentControlEditsItsFieldAndHandsTheConfigurationOver) {
    enum class Kind { Combo, Checkbox, Field, SteppedField };
    // prepare puts the configuration into the state the control needs, such as Manual mode for the
    // ratio fields. edited checks the one field afterwards, and discard says whether the
    // framebuffers have to go. entry counts only for combos.
    struct Case {
        const char* label;
        Kind kind;
        int entry;
        const char* text; // entry text, or what is typed
        std::function<void(Config&)> prepare;
        std::function<bool(const Config&)> edited;
        bool discard;
    };
    const auto none = [](Config&) {};
    // Each case moves its field away from the default, since choosing the current value reports no
    // change. The checkbox cases therefore expect the opposite of what a new configuration holds.
    const Case cases[] = {
        {"Graphics API", Kind::Combo, 1, "Vulkan", none,
         [](const Config& c) { return c.graphicsAPI == Config::GraphicsAPI::Vulkan; }, false},
        {"Resolution Mode", Kind::Combo, 2, "Manual", none,
         [](const Config& c) { return c.resolution == Config::Resolution::Manual; }, true},
        {"Resolution Multiplier", Kind::Field, 0, "3.5", [](Config& c) { c.resolution = Config::Resolution::Manual; },
         [](const Config& c) { return c.resolutionMultiplier == 3.5; }, true},
        {"Downsample Multiplier", Kind::SteppedField, 0, "3", none,
         [](const Config& c) { return c.downsampleMultiplier == 3; }, false},
        {"Antialiasing", Kind::Combo, 2, "MSAA 4X", none,
         [](const Config& c) { return c.antialiasing == Config::Antialiasing::MSAA4X; }, false},
        {"Filtering", Kind::Combo, 0, "Nearest", none,
         [](const Config& c) { return c.filtering == Config::Filtering::Nearest; }, false},
        {"Aspect Ratio Mode", Kind::Combo, 1, "Expand", none,
         [](const Config& c) { return c.aspectRatio == Config::AspectRatio::Expand; }, true},
        {"Aspect Ratio", Kind::Field, 0, "2.5", [](Config& c) { c.aspectRatio = Config::AspectRatio::Manual; },
         [](const Config& c) { return c.aspectTarget == 2.5; }, true},
        {"Extended GBI Aspect Ratio Mode", Kind::Combo, 2, "Manual", none,
         [](const Config& c) { return c.extAspectRatio == Config::AspectRatio::Manual; }, false},
        {"Extended GBI Aspect Ratio", Kind::Field, 0, "1.5",
         [](Config& c) { c.extAspectRatio = Config::AspectRatio::Manual; },
         [](const Config& c) { return c.extAspectTarget == 1.5; }, false},
        {"Upscale 2D Mode", Kind::Combo, 2, "All", none,
         [](const Config& c) { return c.upscale2D == Config::Upscale2D::All; }, false},
        {"Refresh Rate Mode", Kind::Combo, 1, "Display", none,
         [](const Config& c) { return c.refreshRate == Config::RefreshRate::Display; }, false},
        {"Refresh Rate Target", Kind::SteppedField, 0, "120",
         [](Config& c) { c.refreshRate = Config::RefreshRate::Manual; },
         [](const Config& c) { return c.refreshRateTarget == 120; }, false},
        {"Color Format", Kind::Combo, 0, "Standard", none,
         [](const Config& c) { return c.internalColorFormat == Config::InternalColorFormat::Standard; }, false},
        {"Hardware Resolve", Kind::Combo, 0, "Disabled", none,
         [](const Config& c) { return c.hardwareResolve == Config::HardwareResolve::Disabled; }, false},
        {"Three-Point Filtering", Kind::Checkbox, 0, nullptr, none,
         [](const Config& c) { return !c.threePointFiltering; }, false},
        {"High Performance State", Kind::Checkbox, 0, nullptr, none, [](const Config& c) { return !c.idleWorkActive; },
         false},
    };
    // Every case starts from a fresh configuration, so an edit or a Manual mode of one case does
    // not reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        user = UserConfiguration();
        user.developerMode = true;
        c.prepare(user);
        // Draws the prepared configuration once, so that the control is there to be found, before
        // the marks are put into their starting state.
        frame();
        // The workload thread took the last hand-over.
        shared.userConfigChanged = false;
        shared.discardFramebuffers = false;
        // Starts true so that the hand-over can be seen taking it back: the new configuration has
        // not been drawn with yet.
        shared.configurationApplied = true;
        state.configurationChanged = false;

        const ImGuiID id = itemId("Configuration", c.label);
        switch (c.kind) {
        case Kind::Combo:
            pick(id, c.entry, c.text);
            break;
        case Kind::Checkbox:
            click(id, c.label);
            break;
        case Kind::Field:
            type(id, c.text);
            break;
        case Kind::SteppedField:
            type(steppedFieldId("Configuration", c.label), c.text);
            break;
        }
        EXPECT_TRUE(c.edited(user));
        EXPECT_TRUE(state.configurationChanged);
        EXPECT_TRUE(shared.userConfigChanged);
        EXPECT_FALSE(shared.configurationApplied);
        // The whole record is compared, not just the edited field, because a hand-over copies the
        // complete configuration.
        EXPECT_EQ(shared.userConfig, user);
        // Checked in both directions: a missing discard fails the resolution and aspect cases, a
        // needless one fails the others.
        EXPECT_EQ(shared.discardFramebuffers, c.discard);
    }
    // SetUp turned this on, and the "Hardware Resolve" case turned it off without a workload
    // thread taking part.
    EXPECT_FALSE(library.usesHardwareResolve) << "\"Disabled\" reaches the shader library at once";
}

// Two edits with nothing consumed in between. The first asks for a discard and the second does
// not, so the hand-over has to combine the request with the pending one: true and then false must
// stay true.
TEST_F(StateInspectTest, AnEditBeforeTheWorkloadThreadTookADiscardKeepsIt) {
    frame();
    shared.discardFramebuffers = false;
    pick(itemId("Configuration", "Resolution Mode"), 0, "Original");
    // A precondition: without a pending discard the second edit would prove nothing.
    ASSERT_TRUE(shared.discardFramebuffers);
    click(itemId("Configuration", "Three-Point Filtering"), "Three-Point Filtering");
    EXPECT_FALSE(shared.userConfig.threePointFiltering);
    EXPECT_TRUE(shared.discardFramebuffers) << "the resolution's discard was taken back";
}

TEST_F(StateInspectTest, TheNonPersistentControlsHandTheirRecordOverAlone) {
    // handedOver looks at the copy in the shared record, not at the fixture's own configurations,
    // so it becomes true only once the edit has been passed on.
    struct Case {
        const char* label;
        int entry; // -1: a checkbox
        const char* text;
        std::function<bool()> handedOver;
    };
    const Case cases[] = {
        {"Post Blend Noise", -1, nullptr, [&] { return !shared.emulatorConfig.postBlendNoise; }},
        {"Post Blend Noise Negative", -1, nullptr, [&] { return shared.emulatorConfig.postBlendNoiseNegative; }},
        {"Render to RAM", -1, nullptr, [&] { return !shared.emulatorConfig.renderToRAM; }},
        {"Copy with GPU", -1, nullptr, [&] { return !shared.emulatorConfig.copyWithGPU; }},
        {"Reinterpretation Fix ULS", -1, nullptr, [&] { return !shared.enhancementConfig.reinterpretationFixULS; }},
        {"Mode##Presentation", 2, "Present Early",
         [&] { return shared.enhancementConfig.presentationMode == EnhancementConfiguration::PresentEarly; }},
        {"Remove Black Borders", -1, nullptr, [&] { return !shared.enhancementConfig.removeBlackBorders; }},
        {"Fix LR with Scissor", -1, nullptr, [&] { return !shared.enhancementConfig.fixRectLR; }},
        {"Force Branch", -1, nullptr, [&] { return shared.enhancementConfig.forceBranch; }},
        {"Fix Bilerp Mismatch", -1, nullptr, [&] { return !shared.enhancementConfig.fixBilerpMismatch; }},
        {"Framebuffer Fast Path", -1, nullptr, [&] { return !shared.enhancementConfig.framebufferFastPath; }},
        {"Scale LOD", -1, nullptr, [&] { return shared.enhancementConfig.scaleLOD; }},
    };
    // Creates the window, which itemId() needs. The cases are not reset between each other, as
    // each reads only its own field.
    frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ImGuiID id = itemId("Configuration", c.label);
        if (c.entry < 0) {
            click(id, c.label);
        } else {
            pick(id, c.entry, c.text);
        }
        EXPECT_TRUE(c.handedOver());
    }
    // Checked once after the whole loop, which is enough: nothing in the loop lowers these marks,
    // so a single control raising one would still show.
    EXPECT_FALSE(state.configurationChanged) << "nothing of these is saved";
    EXPECT_FALSE(shared.userConfigChanged);
}

TEST_F(StateInspectTest, AntialiasingOffersTheCountsOfBothFormatsAndTheCurrentEntryRebuildsNothing) {
    namespace Count = pelvrin::RenderSampleCount;
    // color and depth are the sample counts the device supports for each kind of target. An entry
    // may be offered only if both masks contain it: in the first case depth stops at 4X, in the
    // second color stops at 2X.
    struct Case {
        uint32_t color, depth;
        std::vector<const char*> offered, withheld;
    };
    const Case cases[] = {
        {Count::COUNT_1 | Count::COUNT_2 | Count::COUNT_4 | Count::COUNT_8,
         Count::COUNT_1 | Count::COUNT_2 | Count::COUNT_4,
         {"None", "MSAA 2X", "MSAA 4X"},
         {"MSAA 8X"}},
        {Count::COUNT_1 | Count::COUNT_2,
         Count::COUNT_1 | Count::COUNT_2 | Count::COUNT_4 | Count::COUNT_8,
         {"None", "MSAA 2X"},
         {"MSAA 4X", "MSAA 8X"}},
    };
    frame();
    for (const Case& c : cases) {
        // Changed while the window lives, so the control has to ask the device again when it is
        // drawn.
        device.colorSampleCounts = c.color;
        device.depthSampleCounts = c.depth;
        // Only opens the combo. It stays open for the logged frame that follows, where its entries
        // become part of the text.
        click(itemId("Configuration", "Antialiasing"), "Antialiasing");
        const std::string text = frameText();
        for (const char* entry : c.offered) EXPECT_NE(text.find(entry), std::string::npos) << entry << "\n" << text;
        for (const char* entry : c.withheld) EXPECT_EQ(text.find(entry), std::string::npos) << entry;
        ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        // Closes the popup without choosing an entry. Left open, it would be closed by the next
        // round's click on the combo instead of opened.
        ImGui::ClosePopupsOverWindow(nullptr, false);
        frame();
    }

    user.antialiasing = Config::Antialiasing::MSAA2X;
    frame();
    pick(itemId("Configuration", "Antialiasing"), 1, "MSAA 2X");
    // These changes are those of the last frame in pick(), after the entry was clicked. The two
    // marks checked below stay raised once set, so they cover the click's own frame too.
    EXPECT_EQ(changes.sampleCountBefore, user.msaaSampleCount()) << "no rebuild";
    EXPECT_FALSE(changes.userConfig);
    EXPECT_FALSE(state.configurationChanged);
    EXPECT_FALSE(shared.userConfigChanged);

    // The entry is still hovered and clicked, so click() itself succeeds; only the popup must not
    // appear.
    device.capabilities.sampleLocations = false;
    frame();
    click(itemId("Configuration", "Antialiasing"), "Antialiasing");
    EXPECT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.empty()) << "disabled without sample locations";
}

// An application of hand-made parts on the recording back end rebuilds
// multisampling (its interpolation entries truncated, the shared targets'
// sample count taken over) only for a changed sample count.
TEST_F(StateInspectTest, OnlyAChangedSampleCountRebuildsMultisampling) {
    // The parts are put together by hand in the order of their dependencies, since most take raw
    // pointers to earlier ones. The fixture's own state does the hand-over, with its external
    // entries pointed at this application for the length of the test.
    std::unique_ptr<Application> made = application();
    Application& app = *made;
    auto appDevice = std::make_unique<FakeDevice>(log, 0);
    appDevice->capabilities.sampleLocations = true;
    // Kept because ownership moves into the application, while the parts made below still need the
    // pointer.
    FakeDevice* fake = appDevice.get();
    app.renderInterface = std::make_unique<FakeInterface>(log);
    app.device = std::move(appDevice);
    app.shaderLibrary = std::make_unique<ShaderLibrary>(false, false);
    app.shaderLibrary->setupCommonShaders(app.renderInterface.get(), fake);
    app.rasterShaderCache = std::make_unique<RasterShaderCache>(1, 1);
    app.rasterShaderCache->setup(fake, pelvrin::RenderShaderFormat::SPIRV, app.shaderLibrary.get(), {});
    app.sharedQueueResources = std::make_unique<SharedQueueResources>(0x400000);
    app.workloadGraphicsWorker =
        std::make_unique<RenderWorker>(fake, "Workload Graphics", pelvrin::RenderCommandListType::DIRECT);
    app.workloadQueue = std::make_unique<WorkloadQueue>();
    app.workloadQueue->framebufferRenderer = std::make_unique<FramebufferRenderer>(
        app.workloadGraphicsWorker.get(), true, Config::GraphicsAPI::Vulkan, app.shaderLibrary.get());
    app.workloadQueue->renderFramebufferManager = std::make_unique<RenderFramebufferManager>(fake);
    app.presentQueue = std::make_unique<PresentQueue>();
    app.state = std::make_unique<State>(rdram.get(), &miIntr, nullptr);
    state.external.app = &app;
    state.external.userConfig = &app.userConfig;
    state.external.sharedResources = app.sharedQueueResources.get();

    SharedQueueResources& appShared = *app.sharedQueueResources;
    // Reads both entries under the interpolation mutex, as the record's users do. A rebuild has to
    // truncate both, so one alone does not count.
    auto truncated = [&] {
        std::lock_guard lock(appShared.interpolationMutex);
        return appShared.interpolationEntries[0].truncated && appShared.interpolationEntries[1].truncated;
    };
    struct Case {
        Config::Antialiasing before, after;
        bool rebuilt;
    };
    // The cases build on each other. The second expects no rebuild but still finds four samples in
    // the shared targets, because the first left them there.
    const Case cases[] = {
        {Config::Antialiasing::None, Config::Antialiasing::MSAA4X, true},
        {Config::Antialiasing::MSAA4X, Config::Antialiasing::MSAA4X, false},
        {Config::Antialiasing::MSAA4X, Config::Antialiasing::MSAA2X, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.after));
        {
            // Cleared before each case, so that a truncation seen afterwards comes from this
            // hand-over.
            std::lock_guard lock(appShared.interpolationMutex);
            for (InterpolationEntry& entry : appShared.interpolationEntries) entry.truncated = false;
        }
        // Filled in by hand in place of a window frame. The local record hides the member of the
        // same name.
        State::InspectorChanges changes;
        // The hand-over compares this count with the one of the current configuration. Going from
        // MSAA 4X to MSAA 4X gives 4 on both sides, so nothing is rebuilt although userConfig is
        // set.
        changes.sampleCountBefore = Config::msaaSampleCount(c.before);
        changes.userConfig = true;
        app.userConfig.antialiasing = c.after;
        state.handOverInspectorChanges(changes);
        EXPECT_EQ(truncated(), c.rebuilt);
        EXPECT_EQ(appShared.renderTargetManager.multisampling.sampleCount, Config::msaaSampleCount(c.after));
        EXPECT_EQ(appShared.userConfig.antialiasing, c.after) << "handed over either way";
    }
    // The application is destroyed at the end of this test, before the fixture's state, so the
    // state must not keep pointers into it.
    state.external.app = nullptr;
    state.external.userConfig = &user;
    state.external.sharedResources = &shared;
}

TEST_F(StateInspectTest, TheRestartNotesFollowTheAPIAndTheColorFormatAtStart) {
    const std::string restart = "You must restart the application for this change to be applied.";
    user.graphicsAPI = Config::GraphicsAPI::Automatic;
    user.internalColorFormat = Config::InternalColorFormat::Automatic;
    // The first build of the window, with both settings on Automatic; the color format it sees is
    // the one later changes are measured against.
    EXPECT_EQ(frameText().find(restart), std::string::npos);
    user.graphicsAPI = Config::GraphicsAPI::Metal;
    EXPECT_NE(frameText().find("This API is not available on this platform!"), std::string::npos);
    // Back to the API that SetUp names as running, so the note found below can come only from the
    // color format.
    user.graphicsAPI = Config::GraphicsAPI::Vulkan;
    user.internalColorFormat = Config::InternalColorFormat::High;
    EXPECT_NE(frameText().find(restart), std::string::npos);
}

TEST_F(StateInspectTest, DumpingNeedsAChosenFolderAndStartsAFreshSet) {
    selectTab("Textures");
    // Stands for textures dumped earlier. A cancelled start has to leave the set alone, and a
    // successful one has to empty it so that they are dumped again.
    state.textureManager.dumpedHashSet = {1, 2, 3};
    // No answer is queued, so the folder dialog cancels.
    click(itemId("Textures", "Start dumping textures"), "start, cancelled");
    EXPECT_TRUE(state.textureDumpPath.empty());
    EXPECT_EQ(state.textureManager.dumpedHashSet.size(), 3u);

    const fs::path folder = dir.path / "dumps";
    dialogs.answers = {folder.string()};
    click(itemId("Textures", "Start dumping textures"), "start");
    EXPECT_EQ(state.textureDumpPath, folder);
    EXPECT_TRUE(state.textureManager.dumpedHashSet.empty());
    click(itemId("Textures", "Stop dumping textures"), "stop");
    EXPECT_TRUE(state.textureDumpPath.empty());
}

// Follows one pack through loading, editing its defaults, saving and unloading, then loads it
// again to see that the saved values come back. The steps depend on each other, so their order
// matters.
TEST_F(StateInspectTest, ThePackControlsReachTheTextureCache) {
    using namespace pack_test;
    const fs::path pack = make_pack(dir.path / "pack", database({entry(0x1234, "a")}));
    selectTab("Textures");

    dialogs.answers = {pack.string()};
    click(itemId("Textures", "Load directory"), "Load directory");
    ASSERT_EQ(cache->getReplacementDirectoryPaths(), std::vector<fs::path>{pack});
    EXPECT_NE(frameText().find("Texture replacement path: " + pack.string()), std::string::npos);

    // The defaults can be edited here because exactly one directory is loaded; with two packs the
    // window shows a note instead, as checked further down.
    pick(itemId("Textures", "Default Shift"), 1, "Half");
    pick(itemId("Textures", "Default Operation"), 2, "Stall");
    EXPECT_NE(frameText().find("Operation modes other than 'Stream' are not good for performance."), std::string::npos);
    // Must come before the unload: the reload below reads the defaults from the pack's directory.
    click(itemId("Textures", "Save directory"), "Save directory");
    click(itemId("Textures", "Unload textures"), "Unload textures");
    EXPECT_TRUE(cache->getReplacementDirectoryPaths().empty());

    // Two packs in one go; the third dialog is cancelled. The saved
    // defaults come back with the first.
    const fs::path other = make_pack(dir.path / "other", database({entry(0x5678, "b")}));
    dialogs.answers = {pack.string(), other.string(), ""};
    click(itemId("Textures", "Load directories"), "Load directories");
    EXPECT_EQ(cache->getReplacementDirectoryPaths(), (std::vector<fs::path>{pack, other}));
    EXPECT_NE(frameText().find("Properties can only be edited when loading a texture pack as a single directory."),
              std::string::npos);
    dialogs.answers = {pack.string()};
    click(itemId("Textures", "Load directory"), "Load directory again");
    // Both start at values other than the expected ones, so a call that wrote nothing would be
    // noticed.
    ReplacementShift shift = ReplacementShift::None;
    ReplacementOperation operation = ReplacementOperation::Stream;
    cache->getReplacementDefaults(shift, operation);
    EXPECT_EQ(shift, ReplacementShift::Half);
    EXPECT_EQ(operation, ReplacementOperation::Stall);

    // A cancelled "Load packs" unloads nothing; "Load pack" asks for VXP files.
    dialogs.answers = {};
    click(itemId("Textures", "Load packs"), "Load packs, cancelled");
    EXPECT_EQ(cache->getReplacementDirectoryPaths(), std::vector<fs::path>{pack});
    click(itemId("Textures", "Load pack"), "Load pack, cancelled");
    ASSERT_EQ(dialogs.filters.size(), 1u);
    EXPECT_EQ(dialogs.filters[0].name, "VXP Files");
    EXPECT_EQ(dialogs.filters[0].extensions, "vxp");
}

// Maps a window position back to a framebuffer pixel and looks up the calls that cover it. With a
// height of 720 for 240 lines the scale is 3, the picture is 960 wide, and (1280 - 960) / 2 = 160
// pixels of border remain on each side.
TEST_F(StateInspectTest, ARightClickOnThePicturePicksTheCallsUnderItAndTheDebuggerTabComesForward) {
    // The swap chain of 1280 x 720 shows the 320 x 240 picture three times
    // over, from x 160 to 1120.
    veltra_test::WorkloadBuilder builder;
    builder.projection(Projection::Type::Rectangle);
    // The corners are given in quarter pixels, so this covers the pixels from (0, 0) to 40 x 40,
    // and pixel (20, 20) lies inside.
    builder.add(veltra_test::rectangle(0, 0, 40 * 4, 40 * 4));
    state.external.workloadQueue = nullptr;
    state.setWorkload(&builder.workload);
    state.lastVI = pictureVI();
    // Has to agree with the swap chain's size, or mouse positions would not fall on the picture as
    // computed above.
    ImGui::GetIO().DisplaySize = ImVec2(1280.0f, 720.0f);
    frame();
    // frame() puts the window back over the whole display, where it would take the clicks meant
    // for the picture. It is therefore moved after every frame, to x 1180, which is right of the
    // picture's end at 1120.
    ImGui::SetWindowPos("Game editor", ImVec2(1180.0f, 0.0f)); // out of the way

    ImGuiIO& io = ImGui::GetIO();
    // One frame lets ImGui see the new position before the button goes down, then press and
    // release take a frame each.
    auto rightClick = [&](float x, float y) {
        io.MousePos = ImVec2(x, y);
        frame();
        ImGui::SetWindowPos("Game editor", ImVec2(1180.0f, 0.0f));
        for (bool down : {true, false}) {
            io.MouseDown[1] = down;
            frame();
            ImGui::SetWindowPos("Game editor", ImVec2(1180.0f, 0.0f));
        }
    };
    rightClick(150.0f, 30.0f); // the black border left of the picture
    EXPECT_TRUE(state.debuggerInspector.popupCalls.empty());
    // 160 + 3 * 20 = 220 across and 3 * 20 = 60 down.
    rightClick(160.0f + 3.0f * 20.0f, 3.0f * 20.0f); // framebuffer pixel (20, 20)
    ASSERT_EQ(state.debuggerInspector.popupCalls.size(), 1u);
    EXPECT_FALSE(ImGui::GetCurrentContext()->OpenPopupStack.empty()) << "the call popup is open";

    // A pick in the popup brings the debugger's tab forward.
    state.debuggerInspector.popupSelected = true;
    // The first frame takes the pick and asks for the tab; the frame after the lookup shows it as
    // selected.
    frame();
    ImGuiTabBar* bar = ImGui::GetCurrentContext()->TabBars.GetByKey(tabsId());
    frame();
    EXPECT_EQ(bar->SelectedTabId, tabId("Debugger"));
    ImGuiWindow* region = debuggerRegion();
    ASSERT_NE(region, nullptr);
    EXPECT_TRUE(region->Active);
}

// "Create draw call mod" in a call's detail view opens the draw-call
// library's prompt for a new preset.
TEST_F(StateInspectTest, CreateDrawCallModPromptsForANewDrawCallPreset) {
    veltra_test::WorkloadBuilder builder;
    builder.projection(Projection::Type::Rectangle);
    builder.add(veltra_test::rectangle(0, 0, 40 * 4, 40 * 4));
    state.external.workloadQueue = nullptr;
    state.setWorkload(&builder.workload);
    // A pick of call 0 reveals it in the debugger's tree.
    state.debuggerInspector.selectedCall = {0, 0, 0};
    state.debuggerInspector.popupSelected = true;
    // Two frames are needed: one to bring the debugger's tab forward and one to draw its region
    // with the revealed call.
    frame();
    frame();
    ImGuiWindow* region = debuggerRegion();
    ASSERT_NE(region, nullptr);
    // The tree pushes the pair, projection and call indices.
    ImGuiID seed = region->ID;
    // Each index is hashed as an int over the id before it, as ImGui does for a pushed number. The
    // three zeros are the pair, projection and call chosen above.
    for (int index : {0, 0, 0}) seed = ImHashData(&index, sizeof(index), seed);
    EXPECT_FALSE(state.presetDrawCallInspector.promptNewRequested);
    // The detail view is indented three times.
    click(ImHashStr("Create draw call mod", 0, seed), "Create draw call mod", 120.0f);
    EXPECT_TRUE(state.presetDrawCallInspector.promptNewRequested);
}

// The application's note of a newly opened overlay is used up by the next window build, which also
// switches the camera off. The test tells the two frames apart by the cursor position the camera
// controller remembers.
TEST_F(StateInspectTest, AnOpenedOverlayStartsWithTheFreeCameraOff) {
    std::unique_ptr<Application> made = application();
    Application& app = *made;
    state.external.app = &app;

    DebuggerCamera& camera = state.debuggerInspector.camera;
    camera.enabled = true;
    app.inspectorOpened = true;
    // Any position other than (0, 0) will do: a camera that moved in this frame would have stored
    // it.
    ImGui::GetIO().MousePos = ImVec2(123.0f, 45.0f);
    frame();
    EXPECT_FALSE(camera.enabled);
    EXPECT_FALSE(app.inspectorOpened);
    EXPECT_EQ(state.cameraController.lastCursor, int2(0, 0)) << "the camera did not move in that frame";

    // A camera turned on later follows the mouse.
    camera.enabled = true;
    frame();
    EXPECT_EQ(state.cameraController.lastCursor, int2(123, 45));
    // The state outlives the application made in this test, so the pointer is taken back.
    state.external.app = nullptr;
}

// The window is built by the full sync and, while the debugger pauses, by
// the VI update, only in developer mode: each build takes the
// application's note of a newly opened overlay.
TEST_F(StateInspectTest, FullSyncsAndPausedScreenUpdatesBuildTheWindowInDeveloperMode) {
    std::unique_ptr<Application> made = application();
    Application& app = *made;
    state.external.app = &app;
    Workload workload;
    workload.reset();
    state.setWorkload(&workload);
    state.external.workloadQueue = nullptr;

    // The overlay makes its own ImGui context (ImGui makes it current only
    // when none is) and destroys it.
    ImGuiContext* ours = ImGui::GetCurrentContext();
    // With no current context, the overlay's own one becomes current and the state's frames run in
    // it.
    ImGui::SetCurrentContext(nullptr);
    presentQueue.inspector = std::make_unique<Inspector>(&device, &swapChain, Config::GraphicsAPI::Automatic, nullptr);
    // run triggers one possible build. Whether it happened shows twice: in the application's note
    // being taken and in ImGui's frame count.
    struct Case {
        const char* what;
        bool developer;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"full sync", true, [&] { state.fullSync(); }},
        {"full sync without developer mode", false, [&] { state.fullSync(); }},
        {"paused screen update", true,
         [&] {
             // The queue is attached only for the screen update and taken away again, together
             // with the pause, so that other cases are not affected.
             state.external.workloadQueue = &workloadQueue;
             state.debuggerInspector.paused = true;
             state.updateScreen(pictureVI(), false);
             state.debuggerInspector.paused = false;
             state.external.workloadQueue = nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        user.developerMode = c.developer;
        app.inspectorOpened = true;
        const int frames = ImGui::GetFrameCount();
        c.run();
        EXPECT_EQ(app.inspectorOpened, !c.developer);
        // Exactly one frame, so a window built twice by the same call would fail as well.
        EXPECT_EQ(ImGui::GetFrameCount(), frames + (c.developer ? 1 : 0));
    }
    // The overlay destroys its own context first; then the fixture's becomes current again, which
    // TearDown expects to destroy.
    presentQueue.inspector.reset();
    ImGui::SetCurrentContext(ours);
    state.external.app = nullptr;
}

TEST_F(StateInspectTest, TheRenderTabShowsTheAveragesAndTheDeviceFacts) {
    // The timer keeps two values, so the average is (8 + 12) / 2 = 10 ms, shown as 1000 / 10 = 100
    // FPS. The GPU timer's single 4 ms gives 250, and a timer with nothing logged gives 0 ms and
    // "inf".
    presentQueue.presentProfiler.setCount(2);
    presentQueue.presentProfiler.log(8.0);
    presentQueue.presentProfiler.log(12.0);
    workloadQueue.gpuTimer.setCount(1);
    workloadQueue.gpuTimer.log(4.0);
    device.description.vendor = 0x10de;
    // Wider than 32 bits, so a driver version cut to 32 bits would lose its leading digit in the
    // text.
    device.description.driverVersion = 0x123456789ull;
    device.capabilities.highVideoMemory = true;
    device.capabilities.displayTiming = true;
    device.capabilities.raytracing = true;
    // Differs from the window's 60, so the two refresh rate lines cannot be mixed up unnoticed.
    swapChain.refreshRate = 144;
    appWindow.refreshRate = 60;
    // The size is set in bytes: 512 shifted left by 20 bits is 512 MB, as the tab prints it.
    cache->setReplacementPoolMaxSize(uint64_t(512) << 20);
    selectTab("Render");

    const std::string text = frameText();
    // Each line is searched for anywhere in the text, so their order in the tab is not fixed by
    // this test.
    for (const char* line : {
             "Average Present (OS): 10.000000ms (100.0 FPS)",
             "Average Renderer (GPU): 4.000000ms (250.0 FPS)",
             "Average Update Screen (API): 0.000000ms (inf FPS)",
             "Texture Pool Limit: 512 MB",
             "Average Texture Stream: 0.000000ms",
             "Specialized Shaders: 0",
             "Vulkan",
             "Display Refresh Rate (OS): 60",
             "Display Refresh Rate (RHI): 144",
             "Vendor ID: 0x000010de",
             "Driver Version: 0x0000000123456789",
             "Raytracing: 1",
             "Raytracing State Update: 0",
             "Sample Locations: 1",
             "Descriptor Indexing: 0",
             "Display Timing: 1",
             "Prefer HDR: 1",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }

    // Without display timing the line with the swap chain's rate has to disappear altogether.
    device.capabilities.displayTiming = false;
    state.external.graphicsAPI = Config::GraphicsAPI::Automatic;
    const std::string later = frameText();
    EXPECT_EQ(later.find("Display Refresh Rate (RHI)"), std::string::npos);
    EXPECT_NE(later.find("Graphics API: Unknown"), std::string::npos);

    click(itemId("Render", "Ubershaders Only"), "Ubershaders Only");
    EXPECT_TRUE(workloadQueue.ubershadersOnly.load());
    EXPECT_FALSE(workloadQueue.ubershadersVisible.load());
}

TEST_F(StateInspectTest, ThePlotDrawsTenSeriesWithOneHiddenAtFirst) {
    const std::array<State::FrametimeSeries, State::FrametimeSeriesCount> series = state.frametimeSeries();
    const char* names[] = {"Present",
                           "Renderer (CPU)",
                           "Renderer (GPU)",
                           "Matching",
                           "Workload",
                           "Display List (API)",
                           "Display List (CPU)",
                           "Update Screen (API)",
                           "Update Screen (VI Changed)",
                           "Update Screen (CPU)"};
    // Compared by address: a series has to refer to the live timer, because a copy would stop
    // following new values. The order matches the names above.
    const ProfilingTimer* timers[] = {&presentQueue.presentProfiler,     &workloadQueue.rendererTimer,
                                      &workloadQueue.gpuTimer,           &workloadQueue.matchingTimer,
                                      &workloadQueue.workloadTimer,      &displayListApiTimer,
                                      &state.displayListTimer,           &screenUpdateApiTimer,
                                      &state.screenUpdateVIChangedTimer, &state.screenUpdateTimer};
    for (size_t i = 0; i < series.size(); i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(series[i].name, names[i]);
        EXPECT_EQ(series[i].timer, timers[i]);
        // Index 7 is "Update Screen (API)", the one line hidden at first.
        EXPECT_EQ(state.frametimeVisible[i], i != 7);
    }

    // The ring oldest first: 0 ms on the bottom edge, 20 ms on the top.
    ProfilingTimer timer(4);
    // The ring holds four values, so the fifth pushes out 99 and leaves 5, 10, 20, 0 from oldest
    // to newest.
    for (double ms : {99.0, 5.0, 10.0, 20.0, 0.0}) timer.log(ms);
    std::vector<float2> points;
    State::frametimePoints(timer, {100.0f, 50.0f}, {400.0f, 250.0f}, points);
    // Four points over 300 pixels lie 100 apart. The height of 200 pixels stands for 20 ms, so 10
    // pixels per ms are taken from the bottom edge at 250: 5 ms gives 200, 10 ms gives 150, 20 ms
    // gives 50.
    const std::vector<float2> expected = {{100.0f, 200.0f}, {200.0f, 150.0f}, {300.0f, 50.0f}, {400.0f, 250.0f}};
    EXPECT_EQ(points, expected);

    // The legend shows and hides a line.
    selectTab("Render");
    // The two clicks cover both directions: a line hidden at first is shown, and a visible one is
    // hidden.
    click(legendId("Update Screen (API)"), "legend");
    EXPECT_TRUE(state.frametimeVisible[7]);
    click(legendId("Present"), "legend");
    EXPECT_FALSE(state.frametimeVisible[0]);
}

} // namespace
