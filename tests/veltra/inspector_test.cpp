// The developer overlay without a drawing back end: UI frames, what it
// reports as consumed for each kind of SDL event, its ini file, its frame
// lock and the Im3d frame it drives; the file dialogs through a scripted
// back end; the Im3d layer's geometry. The window tests need a display and
// skip without one.

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "drimzel/log.hpp"
#include "pelvrin_fake/fake_render.h"
#include "veltra/file_dialog.hpp"
#include "veltra/im3d.hpp"
#include "veltra/inspector.hpp"

using Veltra::FileDialog;
using Veltra::Inspector;
using API = Veltra::UserConfiguration::GraphicsAPI;
namespace fs = std::filesystem;

namespace {

// What the UI frames before an event show.
enum class Scene {
    MouseOverWindow, // the mouse rests on the test window
    MouseOutside,    // the mouse rests where no ImGui window is
    TextFocused,     // the mouse is over the window and its text field has the keyboard
};

// One UI frame: a 200 x 150 window at the top left with a text field.
void buildFrame(Inspector& inspector, bool focusText = false) {
    // newFrame and endFrame have to come as a pair: the inspector's frame lock is taken by the
    // first and given back by the second, so the widgets are built while it is held.
    inspector.newFrame();
    // Position and size apply to the next Begin and are set again in each frame, so the window
    // covers x 0 to 200 and y 0 to 150 whatever an ini file or an earlier frame left. The scenes'
    // mouse coordinates depend on this.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(200, 150));
    ImGui::Begin("Test window");
    ImGui::Text("Drimzel");
    // InputText edits this buffer in place, so it is static to outlive the call and keep its
    // content between frames.
    static char text[32] = "";
    // Focus goes to the widget submitted next, so this has to stay directly before the InputText.
    if (focusText) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##text", text, sizeof(text));
    ImGui::End();
    inspector.endFrame();
}

SDL_Event mouseMotion(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    return event;
}

SDL_Event mouseButton(Uint32 type, int x, int y) {
    SDL_Event event{};
    event.type = type;
    event.button.button = SDL_BUTTON_LEFT;
    // SDL gives the press both in the event type and in this field; the two are kept in agreement
    // for either type.
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.button.x = x;
    event.button.y = y;
    return event;
}

SDL_Event wheel() {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.y = 1;
    return event;
}

// Just the type, the state and the scancode are filled in; the key symbol and the modifiers stay
// zero.
SDL_Event key(Uint32 type, SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    return event;
}

SDL_Event textInput() {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // The event was zeroed above, so the byte after the letter already ends the string.
    event.text.text[0] = 'a';
    return event;
}

// For SDL_WINDOWEVENT_SIZE_CHANGED the two data values are the new width and height; the focus and
// leave events used here carry none, hence the zero defaults.
SDL_Event windowEvent(Uint8 kind, int data1 = 0, int data2 = 0) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = kind;
    event.window.data1 = data1;
    event.window.data2 = data2;
    return event;
}

// Starts SDL video and a hidden window for each test and takes both down again, also when the
// set-up stopped halfway.
class InspectorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp and keeps the test body from running, but TearDown still
        // runs; that is why sdlStarted is set after this line and window starts as null.
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display: " << SDL_GetError();
        sdlStarted = true;
        window = SDL_CreateWindow("inspector", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        // The window has to go before SDL_Quit shuts down the video subsystem that owns it.
        if (window != nullptr) SDL_DestroyWindow(window);
        if (sdlStarted) SDL_Quit();
    }

    // Frames enough for ImGui to see the scene: the window exists, is
    // hovered, and the field it focuses has become active.
    void show(Inspector& inspector, Scene scene) {
        // The point (50, 50) lies in the 200 x 150 test window; (600, 400) is outside it but still
        // within the 640 x 480 SDL window. The motion is sent before the frames are built, so they
        // see the mouse in its place.
        SDL_Event motion = scene == Scene::MouseOutside ? mouseMotion(600, 400) : mouseMotion(50, 50);
        inspector.handleSdlEvent(&motion);
        for (int frame = 0; frame < 3; frame++) buildFrame(inspector, scene == Scene::TextFocused);
    }

    bool sdlStarted = false;
    SDL_Window* window = nullptr;
};

// Each row brings ImGui into a scene, then hands over one event and compares the return value,
// which is true when the overlay consumed the event. F1 appears with and without a focused text
// field because the answer depends on the focus and not on the key.
TEST_F(InspectorWindowTest, EventsAreConsumedAsImGuiWantsThem) {
    const struct {
        const char* name;
        Scene scene;
        SDL_Event event;
        bool consumed;
    } cases[] = {
        {"wheel over the window", Scene::MouseOverWindow, wheel(), true},
        {"wheel outside", Scene::MouseOutside, wheel(), false},
        {"button down over the window", Scene::MouseOverWindow, mouseButton(SDL_MOUSEBUTTONDOWN, 50, 50), true},
        {"button down outside", Scene::MouseOutside, mouseButton(SDL_MOUSEBUTTONDOWN, 600, 400), false},
        {"motion over the window", Scene::MouseOverWindow, mouseMotion(60, 60), true},
        {"motion outside", Scene::MouseOutside, mouseMotion(600, 400), false},
        {"button up over the window", Scene::MouseOverWindow, mouseButton(SDL_MOUSEBUTTONUP, 50, 50), true},
        {"F1 down, text field focused", Scene::TextFocused, key(SDL_KEYDOWN, SDL_SCANCODE_F1), true},
        {"key up, text field focused", Scene::TextFocused, key(SDL_KEYUP, SDL_SCANCODE_A), true},
        {"F1 down, no text field", Scene::MouseOverWindow, key(SDL_KEYDOWN, SDL_SCANCODE_F1), false},
        {"text input, text field focused", Scene::TextFocused, textInput(), false},
        {"focus gained", Scene::MouseOverWindow, windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own inspector, destroyed at the end of the pass, so that hover and
        // focus are built up again by show and not inherited from the row before.
        Inspector inspector(nullptr, nullptr, API::D3D12, window);
        show(inspector, c.scene);
        // Checks the premise before the result: keyboard capture is expected in the text field
        // scene and in no other. If the focus did not arrive, this fails with its own message
        // instead of leaving a puzzling mismatch below.
        const bool keyboard = ImGui::GetIO().WantCaptureKeyboard;
        EXPECT_EQ(keyboard, c.scene == Scene::TextFocused) << "the scene is not what the row needs";
        // handleSdlEvent takes a pointer to a mutable event and the table is const, so a copy is
        // passed.
        SDL_Event event = c.event;
        EXPECT_EQ(inspector.handleSdlEvent(&event), c.consumed);
    }
}

// Input reaches ImGui from the events the event thread saw, not from SDL
// polled on the graphics thread: position, a click shorter than a frame,
// the window's size and the mouse leaving it.
TEST_F(InspectorWindowTest, FramesSeeTheInputTheEventsCarried) {
    Inspector inspector(nullptr, nullptr, API::D3D12, window);
    // No size event has been sent yet, so the display size checked next must come from the window
    // itself, created as 640 x 480.
    buildFrame(inspector);
    EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 640.0f);
    EXPECT_EQ(ImGui::GetIO().DisplaySize.y, 480.0f);
    EXPECT_TRUE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange);

    // Each mouse event has its own position, so the check can tell which one counted: the frame
    // must show (32, 42), from the button release, the last of the three. The press and the
    // release both arrive before the next newFrame.
    SDL_Event events[] = {mouseMotion(30, 40), mouseButton(SDL_MOUSEBUTTONDOWN, 31, 41),
                          mouseButton(SDL_MOUSEBUTTONUP, 32, 42), windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600)};
    for (SDL_Event& event : events) inspector.handleSdlEvent(&event);
    inspector.newFrame();
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 32.0f);
    EXPECT_EQ(ImGui::GetIO().MousePos.y, 42.0f);
    EXPECT_TRUE(ImGui::GetIO().MouseDown[0]) << "a click within one frame is held for that frame";
    EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 800.0f);
    EXPECT_EQ(ImGui::GetIO().DisplaySize.y, 600.0f);
    inspector.endFrame();

    SDL_Event leave = windowEvent(SDL_WINDOWEVENT_LEAVE);
    inspector.handleSdlEvent(&leave);
    // One frame later the held click is released, and the leave event has made the mouse position
    // invalid, so nothing stays hovered at the old place.
    inspector.newFrame();
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
    EXPECT_FALSE(ImGui::IsMousePosValid());
    inspector.endFrame();
}

// Other APIs than Vulkan build frames and draw nothing; without a window
// no event reaches ImGui.
TEST_F(InspectorWindowTest, OtherAPIsBuildFramesAndDrawNothing) {
    auto log = std::make_shared<pelvrin::fake::FakeLog>();
    pelvrin::fake::FakeDevice device(log, 0);
    auto queue = device.createCommandQueue(pelvrin::RenderCommandListType::DIRECT);
    // One command list serves the four combinations of API and window, and the count of two is
    // expected after each, so the test relies on begin starting the recording afresh.
    auto list = queue->createCommandList();
    for (API api : {API::D3D12, API::Metal}) {
        // The cast gives both elements the same type, without which the braced list could not be
        // deduced.
        for (SDL_Window* w : {window, static_cast<SDL_Window*>(nullptr)}) {
            SCOPED_TRACE(testing::Message() << "API " << int(api) << (w ? " with a window" : " without one"));
            Inspector inspector(&device, nullptr, api, w);
            EXPECT_EQ(inspector.vulkanContext, nullptr);
            // Three frames give ImGui time to lay out the new window, so that there is draw data
            // which draw could have submitted.
            for (int frame = 0; frame < 3; frame++) buildFrame(inspector);
            ASSERT_NE(ImGui::GetDrawData(), nullptr);
            EXPECT_GT(ImGui::GetDrawData()->CmdListsCount, 0) << "the frame holds the test window";
            list->begin();
            inspector.draw(list.get());
            list->end();
            EXPECT_EQ(static_cast<pelvrin::fake::FakeCommandList&>(*list).commands.size(), 2u)
                << "only the list's own begin and end";
            SDL_Event press = key(SDL_KEYDOWN, SDL_SCANCODE_A);
            if (w == nullptr) {
                EXPECT_FALSE(inspector.handleSdlEvent(&press));
            }
        }
    }
    EXPECT_TRUE(log->violations().empty());
}

TEST_F(InspectorWindowTest, TheLastIniPathGivenIsTheOneWritten) {
    // The process id keeps test processes running at the same time out of each other's folder, and
    // the removal below clears what an earlier run with the same id left.
    const fs::path folder = fs::path(testing::TempDir()) / ("inspector_ini_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path first = folder / "first.ini";
    const fs::path second = folder / "veltra-imgui.ini";
    {
        // The inner scope destroys the inspector before the file is read, since the settings have
        // to be on disk by then.
        Inspector inspector(nullptr, nullptr, API::D3D12, window);
        EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr) << "no file until one is named";
        inspector.setIniPath(first);
        inspector.setIniPath(second);
        // ImGui stores the bare pointer and does not copy the name, so the inspector has to keep
        // the string alive; the comparison is of the text, not of the pointer.
        EXPECT_STREQ(ImGui::GetIO().IniFilename, second.c_str());
        // A window gets a section in the ini file once it has been submitted, so one frame is
        // built after the path is set.
        buildFrame(inspector);
    }
    EXPECT_FALSE(fs::exists(first));
    std::ifstream in(second);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Window][Test window]"), std::string::npos) << text.str();
    fs::remove_all(folder);
}

// The frame lock is held from newFrame to endFrame, so a draw on another
// thread waits for the frame to be finished; newFrame starts the Im3d
// frame with fresh stacks and endFrame ends it.
TEST_F(InspectorWindowTest, AFrameHoldsTheFrameLockAndTheIm3dFrame) {
    Inspector inspector(nullptr, nullptr, API::D3D12, window);
    // These three pushes are left without their pops on purpose: newFrame must bring back white,
    // an alpha of 1 and no sorting in spite of them.
    Im3d::PushColor(Im3d::Color(0x11223344u));
    Im3d::PushAlpha(0.25f);
    Im3d::PushEnableSorting(true);
    inspector.newFrame();
    EXPECT_TRUE(Im3d::GetContext().isInFrame());
    EXPECT_EQ(Im3d::GetColor().v, 0xFFFFFFFFu);
    EXPECT_EQ(Im3d::GetAlpha(), 1.0f);
    EXPECT_FALSE(Im3d::GetContext().isSortingEnabled());
    bool lockedDuringFrame = true;
    // The attempt is made on another thread because try_lock on a mutex the calling thread already
    // holds is undefined for a std::mutex. The join makes the result visible here before it is
    // read.
    std::thread([&] {
        lockedDuringFrame = !inspector.frameMutex.try_lock();
        // If the lock was obtained after all, it is given back by the thread that took it, as a
        // mutex requires.
        if (!lockedDuringFrame) inspector.frameMutex.unlock();
    }).join();
    EXPECT_TRUE(lockedDuringFrame);
    inspector.endFrame();
    EXPECT_FALSE(Im3d::GetContext().isInFrame());
    bool freeAfterFrame = false;
    std::thread([&] {
        freeAfterFrame = inspector.frameMutex.try_lock();
        if (freeAfterFrame) inspector.frameMutex.unlock();
    }).join();
    EXPECT_TRUE(freeAfterFrame);
}

TEST(CheckVulkanResult, PrintsFailuresOnly) {
    // The capture has to exist before the calls whose log lines it collects.
    drimzel::log::Capture capture;
    Veltra::checkVulkanResult(VK_SUCCESS);
    Veltra::checkVulkanResult(VK_ERROR_OUT_OF_DEVICE_MEMORY);
    ASSERT_EQ(capture.lines().size(), 1u);
    // VK_ERROR_OUT_OF_DEVICE_MEMORY is -2, which reads as 0xFFFFFFFE when printed as an unsigned
    // 32-bit number.
    EXPECT_EQ(capture.lines()[0].text, "ImGui Vulkan Backend failed with error code 0xFFFFFFFE.");
}

// The dialogs through a scripted back end: each reports itself open to
// other threads while it is up, and a cancelled or failed one gives an
// empty path.
class FileDialogTest : public ::testing::Test {
protected:
    // The back end is shared static state whose functions refer to a Script local to the test
    // body, so it is removed before another test could call it.
    void TearDown() override { FileDialog::setBackend({}); }

    // The answer of the scripted dialog, and what it saw.
    struct Script {
        FileDialog::Result result = FileDialog::Result::cancel;
        std::string chosen;
        bool openSeenElsewhere = false;
        FileDialog::Filters filters;
        bool throws = false;
    };

    void install(Script& script) {
        // The closure is copied into each back end function, but it holds the script by reference,
        // so the copies read and write the same one. The script must therefore outlive every
        // dialog call made through this back end.
        auto answer = [&script](std::string& path) {
            // The flag is read from a second thread while the dialog call is still running, and
            // the join completes the observation before the answer or the exception ends the call.
            std::thread([&] { script.openSeenElsewhere = FileDialog::isOpen.load(); }).join();
            if (script.throws) throw std::runtime_error("dialog failed");
            // On cancel and error the path is left as it was passed in.
            if (script.result == FileDialog::Result::okay) path = script.chosen;
            return script.result;
        };
        FileDialog::Backend backend;
        backend.pickFolder = [answer](std::string& path) { return answer(path); };
        backend.openFile = [answer, &script](const FileDialog::Filters& filters, std::string& path) {
            script.filters = filters;
            return answer(path);
        };
        backend.saveFile = backend.openFile;
        FileDialog::setBackend(backend);
    }
};

TEST_F(FileDialogTest, EachDialogIsOpenOnlyWhileItIsUp) {
    const std::vector<Veltra::FileFilter> filters = {{"JSON", "json"}, {"Images", "png,dds"}};
    using Dialog = fs::path (*)(const std::vector<Veltra::FileFilter>&);
    // The table holds plain function pointers of one type. The folder dialog takes no filters, so
    // a lambda without captures adapts it and drops the argument.
    const struct {
        const char* name;
        Dialog dialog;
        bool filtered;
    } dialogs[] = {
        {"folder", [](const std::vector<Veltra::FileFilter>&) { return FileDialog::getDirectoryPath(); }, false},
        {"open", FileDialog::getOpenFilename, true},
        {"save", FileDialog::getSaveFilename, true},
    };
    const struct {
        FileDialog::Result result;
        const char* chosen;
        const char* expected;
    } answers[] = {
        {FileDialog::Result::okay, "/tmp/presets/draw calls.json", "/tmp/presets/draw calls.json"},
        {FileDialog::Result::cancel, "/tmp/ignored", ""},
        {FileDialog::Result::error, "/tmp/ignored", ""},
    };
    for (const auto& d : dialogs) {
        for (const auto& a : answers) {
            SCOPED_TRACE(testing::Message() << d.name << " answering " << int(a.result));
            // A new script for each row resets openSeenElsewhere to false, so a true value can
            // only come from this row's dialog.
            Script script;
            script.result = a.result;
            script.chosen = a.chosen;
            install(script);
            EXPECT_EQ(d.dialog(filters), fs::path(a.expected));
            EXPECT_TRUE(script.openSeenElsewhere);
            EXPECT_FALSE(FileDialog::isOpen.load());
            if (d.filtered) {
                ASSERT_EQ(script.filters.size(), 2u);
                EXPECT_EQ(script.filters[1].name, "Images");
                EXPECT_EQ(script.filters[1].extensions, "png,dds");
            }
        }
    }
}

TEST_F(FileDialogTest, ADialogThatThrowsLeavesNoneOpen) {
    Script script;
    script.throws = true;
    install(script);
    // The exception has to pass through to the caller, and the open flag has to be cleared on that
    // way out too, or other threads would go on seeing a dialog.
    EXPECT_THROW(FileDialog::getOpenFilename({}), std::runtime_error);
    EXPECT_FALSE(FileDialog::isOpen.load());
}

TEST(ConvertFilters, KeepsTextsAndOrder) {
    const auto items = Veltra::convertFilters({{"JSON", "json"}, {"Shader text", "hlsl,txt"}, {"", ""}});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "JSON");
    EXPECT_EQ(items[0].extensions, "json");
    EXPECT_EQ(items[1].name, "Shader text");
    EXPECT_EQ(items[1].extensions, "hlsl,txt");
    EXPECT_EQ(items[2].name, "");
    EXPECT_TRUE(Veltra::convertFilters({}).empty());
}

// The distances t0 and t1 count in lengths of the direction vector, not in world units. The sphere
// at x = 5 with radius 1 spans 4 to 6, so direction (1, 0, 0) gives 4 and 6 and direction (2, 0,
// 0) gives 2 and 3. A ray starting inside has its entry clamped to 0, and a zero direction never
// hits.
TEST(Im3dLayer, RaySphereTests) {
    const Im3d::Vec3 x{1, 0, 0};
    const struct {
        const char* name;
        Im3d::Ray ray;
        Im3d::Sphere sphere;
        bool hit;
        float t0, t1;
    } cases[] = {
        {"straight through", {{0, 0, 0}, x}, {{5, 0, 0}, 1}, true, 4, 6},
        {"scaled direction", {{0, 0, 0}, {2, 0, 0}}, {{5, 0, 0}, 1}, true, 2, 3},
        {"grazing", {{0, 1, 0}, x}, {{5, 0, 0}, 1}, true, 5, 5},
        {"passing by", {{0, 1.5f, 0}, x}, {{5, 0, 0}, 1}, false, 0, 0},
        {"behind the ray", {{10, 0, 0}, x}, {{5, 0, 0}, 1}, false, 0, 0},
        {"starting inside", {{5, 0, 0}, x}, {{5, 0, 0}, 1}, true, 0, 1},
        {"zero direction", {{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, 1}, false, 0, 0},
        {"defaults", {}, {}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects -1, so a hit that leaves its outputs unwritten fails. On a miss the
        // values are not compared.
        float t0 = -1, t1 = -1;
        EXPECT_EQ(Im3d::Intersect(c.ray, c.sphere, t0, t1), c.hit);
        EXPECT_EQ(Im3d::Intersects(c.ray, c.sphere), c.hit);
        if (c.hit) {
            EXPECT_FLOAT_EQ(t0, c.t0);
            EXPECT_FLOAT_EQ(t1, c.t1);
        }
    }
}

TEST(Im3dLayer, PixelsToWorldSizeNeedsAViewport) {
    Im3d::Context context;
    EXPECT_EQ(context.pixelsToWorldSize({3, 4, 0}, 10), 0.0f) << "no viewport";
    Im3d::AppData& app = context.getAppData();
    app.m_viewportSize = {640, 480};
    app.m_projScaleY = 2.0f;
    app.m_viewOrigin = {0, 0, 0};
    // The point (3, 4, 0) is 5 away from the origin, and 48 of 480 pixels are a tenth of the
    // height: 2 * 5 * 0.1 = 1.
    EXPECT_FLOAT_EQ(context.pixelsToWorldSize({3, 4, 0}, 48), 2.0f * 5.0f * 0.1f);
    app.m_projOrtho = true;
    // An orthographic projection does not shrink with distance, so the factor 5 drops out and 0.2
    // remains.
    EXPECT_FLOAT_EQ(context.pixelsToWorldSize({3, 4, 0}, 48), 2.0f * 0.1f);
    float translation[3] = {1, 2, 3};
    EXPECT_FALSE(Im3d::GizmoTranslation("GizmoPosition", translation));
    EXPECT_EQ(translation[0], 1.0f);
}

TEST(Im3dLayer, StacksKeepTheirDefaultEntry) {
    Im3d::Context context;
    context.reset();
    context.pushAlpha(0.5f);
    // Setting replaces the top entry instead of adding one, so the first pop below removes 0.75
    // and the second finds just the default.
    context.setAlpha(0.75f);
    EXPECT_EQ(context.getAlpha(), 0.75f);
    context.popAlpha();
    context.popAlpha();
    EXPECT_EQ(context.getAlpha(), 1.0f) << "a pop too many keeps the default";
    context.pushColor(Im3d::Color(1.0f, 0.5f, 0.0f, 1.0f));
    // Red is in the highest byte and alpha in the lowest: 1.0 gives FF, 0.5 gives 127.5 rounded up
    // to 80 hexadecimal, 0.0 gives 00, and the alpha of 1.0 gives FF.
    EXPECT_EQ(context.getColor().v, 0xFF8000FFu);
    context.popColor();
    context.popColor();
    EXPECT_EQ(context.getColor().v, 0xFFFFFFFFu);
}

} // namespace
