// The application window on SDL under an X display: the event filter's
// installation and its chain to the filter before it, refresh-rate and move
// detection, the event window of an adopted window, and a created window on
// a desktop of 1024 x 600 (a virtual X server of that size, started by the
// test). Skipped without a display.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "testkit/own_display.hpp"
#include "testkit/scoped_env.hpp"
#include "veltra/application_window.hpp"

using Veltra::ApplicationWindow;

namespace {

// Consumes the user events whose code it is told to; records every event
// it sees.
class TestListener : public ApplicationWindow::Listener {
public:
    explicit TestListener(bool usesFilter) : usesFilter(usesFilter) {}
    bool usesWindowMessageFilter() override { return usesFilter; }
    // True means consumed and false means left for the next filter. Events of other types get
    // false, so the window and display events SDL raises meanwhile pass through and stay out of
    // seen.
    bool sdlEventFilter(SDL_Event* event) override {
        if (event->type == SDL_USEREVENT) {
            seen.push_back(event->user.code);
            return event->user.code == consumedCode;
        }
        return false;
    }

    bool usesFilter;
    // -1 matches neither code the tests push (5 and 7), so a listener left at this default records
    // user events but consumes none.
    int32_t consumedCode = -1;
    std::vector<int32_t> seen;
};

// The filter installed before the window's: records the user events that
// reach it and answers keep or drop.
struct EarlierFilter {
    // Static because SDL takes a plain function pointer; the object comes back through userdata.
    // Whoever chains to this filter has to pass on the userdata it was installed with, or the cast
    // yields the wrong object. To SDL, 1 keeps the event and 0 drops it.
    static int filter(void* userdata, SDL_Event* event) {
        auto* self = static_cast<EarlierFilter*>(userdata);
        if (event->type == SDL_USEREVENT) {
            self->seen.push_back(event->user.code);
        }
        return self->keep ? 1 : 0;
    }
    bool keep = true;
    std::vector<int32_t> seen;
};

class ApplicationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            GTEST_SKIP() << "no display: " << SDL_GetError();
        }
        // Set before the window is made: TearDown also runs after a skip or a failed assertion in
        // SetUp, and this flag tells it whether SDL has to be shut down.
        sdlStarted = true;
        window = SDL_CreateWindow("veltra window test", 10, 20, 64, 48, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        // Creating a window queues events of its own; the test starts from an empty queue.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    void TearDown() override {
        if (!sdlStarted) {
            return;
        }
        // The filter may still point at an ApplicationWindow or EarlierFilter that was local to
        // the test body and is gone by now. Destroying the window can raise events, so the filter
        // has to be removed first.
        SDL_SetEventFilter(nullptr, nullptr);
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
    }

    // Pushes a user event with the code: whether SDL queued it.
    static bool pushAndFind(int32_t code) {
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        event.user.code = code;
        // SDL runs the event filter inside this call, on the calling thread, so the seen lists are
        // complete when it returns. The return value is not used; the queue itself is searched
        // below.
        SDL_PushEvent(&event);
        bool found = false;
        SDL_Event queued;
        // Takes out every queued user event instead of stopping at the first match, so that
        // nothing is left over for a later call. Events of other types stay where they are.
        while (SDL_PeepEvents(&queued, 1, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT) == 1) {
            found = found || queued.user.code == code;
        }
        return found;
    }

    bool sdlStarted = false;
    SDL_Window* window = nullptr;
};

TEST_F(ApplicationWindowTest, ListenerWithoutTheFilterNeverGetsOneInstalled) {
    EarlierFilter earlier;
    SDL_SetEventFilter(&EarlierFilter::filter, &earlier);
    TestListener listener(false);
    ApplicationWindow applicationWindow;
    applicationWindow.setup(window, &listener, 0);
    applicationWindow.sdlCheckFilterInstallation();
    applicationWindow.sdlCheckFilterInstallation();
    EXPECT_FALSE(applicationWindow.filterInstalled);
    SDL_EventFilter current = nullptr;
    void* userdata = nullptr;
    // SDL_GetEventFilter answers false when no filter is set, so this also shows that the checks
    // did not clear the earlier one. Function and userdata are compared separately, as a filter is
    // the pair of them.
    ASSERT_TRUE(SDL_GetEventFilter(&current, &userdata));
    EXPECT_EQ(current, &EarlierFilter::filter);
    EXPECT_EQ(userdata, &earlier);
    EXPECT_TRUE(pushAndFind(7));
    EXPECT_TRUE(listener.seen.empty());
}

// What the listener does not consume goes on to the earlier filter, whose
// answer decides; what it consumes reaches neither the earlier filter nor
// the queue.
TEST_F(ApplicationWindowTest, EventsTheListenerLeavesReachTheEarlierFilter) {
    // The first three flags set a case up, the last two are what it must lead to. Without an
    // earlier filter, earlierKeeps has no effect.
    struct Case {
        const char* name;
        bool withEarlier;
        bool earlierKeeps;
        bool consumed;
        bool reachesEarlier;
        bool queued;
    };
    const Case cases[] = {
        {"consumed", true, true, true, false, false},
        {"left, earlier keeps", true, true, false, true, true},
        {"left, earlier drops", true, false, false, true, false},
        {"left, no earlier filter", false, true, false, false, true},
        {"consumed, no earlier filter", false, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EarlierFilter earlier;
        earlier.keep = c.earlierKeeps;
        // Has to be in place before the window's check, which takes over whatever filter it finds
        // and remembers it as the previous one.
        SDL_SetEventFilter(c.withEarlier ? &EarlierFilter::filter : nullptr, c.withEarlier ? &earlier : nullptr);
        TestListener listener(true);
        listener.consumedCode = c.consumed ? 5 : -1;
        ApplicationWindow applicationWindow;
        applicationWindow.setup(window, &listener, 0);
        applicationWindow.sdlCheckFilterInstallation();
        // A second check keeps the earlier filter: it must not chain to
        // itself.
        applicationWindow.sdlCheckFilterInstallation();
        ASSERT_TRUE(applicationWindow.filterInstalled);
        // Had the second check stored the current filter again, this would be the window's own
        // function, and an event left by the listener would recurse without end.
        EXPECT_EQ(applicationWindow.previousEventFilter, c.withEarlier ? &EarlierFilter::filter : nullptr);

        // One push must give exactly one entry in listener.seen. In the third case, for example,
        // the listener leaves 5, the earlier filter records it and answers 0, and the queue stays
        // empty.
        EXPECT_EQ(pushAndFind(5), c.queued);
        EXPECT_EQ(listener.seen, std::vector<int32_t>{5});
        EXPECT_EQ(earlier.seen, c.reachesEarlier ? std::vector<int32_t>{5} : std::vector<int32_t>{});
        // The window, the listener and the earlier filter end with this iteration, while SDL would
        // keep its pointers to them.
        SDL_SetEventFilter(nullptr, nullptr);
    }
}

// Adopting no window, a listener that filters takes SDL's first window as
// the event window; one that does not takes none.
TEST_F(ApplicationWindowTest, AdoptingNoWindowFallsBackToTheFirstWindow) {
    // The fallback is the window with ID 1, so the expectation below holds only when the fixture's
    // window has that ID.
    if (SDL_GetWindowID(window) != 1) {
        GTEST_SKIP() << "another test of this process made the first window";
    }
    TestListener filtering(true);
    ApplicationWindow withFilter;
    withFilter.setup(nullptr, &filtering, 0);
    // The fallback fills eventWindow alone; sdlWindow still says that no window was adopted.
    EXPECT_EQ(withFilter.sdlWindow, nullptr);
    EXPECT_EQ(withFilter.eventWindow, window);

    TestListener plain(false);
    ApplicationWindow withoutFilter;
    withoutFilter.setup(nullptr, &plain, 0);
    EXPECT_EQ(withoutFilter.eventWindow, nullptr);
    withoutFilter.sdlCheckFilterInstallation();
    EXPECT_FALSE(withoutFilter.filterInstalled);
}

TEST_F(ApplicationWindowTest, FirstMoveDetectionReportsAMove) {
    TestListener listener(false);
    ApplicationWindow applicationWindow;
    applicationWindow.setup(window, &listener, 0);
    // Nothing has moved the window yet, but there is no earlier detection to compare with, so the
    // first call reports a move. It also stores the position, which is why the second call reports
    // none.
    EXPECT_TRUE(applicationWindow.detectWindowMoved());
    EXPECT_FALSE(applicationWindow.detectWindowMoved());
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    EXPECT_EQ(applicationWindow.lastWindowX, x);
    EXPECT_EQ(applicationWindow.lastWindowY, y);

    // Changes one axis only, which must be enough to count as a move. The position is read back
    // because a window manager may place the window elsewhere than asked.
    SDL_SetWindowPosition(window, x + 30, y);
    SDL_GetWindowPosition(window, &x, &y);
    EXPECT_TRUE(applicationWindow.detectWindowMoved());
    EXPECT_EQ(applicationWindow.lastWindowX, x);
    EXPECT_FALSE(applicationWindow.detectWindowMoved());
}

TEST_F(ApplicationWindowTest, SdlErrorKeepsThePreviousRefreshRate) {
    TestListener listener(false);
    ApplicationWindow applicationWindow;
    applicationWindow.setup(window, &listener, 0);
    applicationWindow.refreshRate = 75;
    applicationWindow.detectRefreshRate();
    SDL_DisplayMode mode;
    ASSERT_EQ(SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window), &mode), 0) << SDL_GetError();
    // The expected rate is what SDL reports for the window's display, so the test does not depend
    // on the machine's monitor.
    EXPECT_EQ(applicationWindow.getRefreshRate(), uint32_t(mode.refresh_rate));

    // The window's display cannot be found: SDL reports an error.
    applicationWindow.refreshRate = 75;
    applicationWindow.sdlWindow = nullptr;
    drimzel::log::Capture capture;
    applicationWindow.detectRefreshRate();
    EXPECT_EQ(applicationWindow.getRefreshRate(), 75u);
    EXPECT_TRUE(capture.contains("SDL_GetWindowDisplayIndex failed. Error: ")) << capture.text();
}

TEST(ApplicationWindowCreationTest, CreatedWindowIsCentredOnTheDesktop) {
    testkit::OwnDisplay display(1024, 600);
    if (display.name().empty()) {
        GTEST_SKIP() << "no Xvfb";
    }
    // Both variables must be set before setup, which starts SDL's video itself; SDL picks the
    // driver and the X display at that moment.
    testkit::ScopedEnv displayVariable("DISPLAY", display.name());
    testkit::ScopedEnv driver("SDL_VIDEODRIVER", "x11");
    TestListener listener(true);
    ApplicationWindow applicationWindow;
    applicationWindow.setup("Drimzel", &listener);
    ASSERT_NE(applicationWindow.sdlWindow, nullptr) << SDL_GetError();
    SDL_DisplayMode desktop;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    EXPECT_EQ(desktop.w, 1024);
    EXPECT_EQ(desktop.h, 600);

    int width = 0;
    int height = 0;
    SDL_GetWindowSize(applicationWindow.sdlWindow, &width, &height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(applicationWindow.sdlWindow, &x, &y);
    // Centred means half the difference, also when it is negative: (1024 - 1280) / 2 = -128 and
    // (600 - 720) / 2 = -60. The window is not shrunk to fit the desktop.
    EXPECT_EQ(x, -128);
    EXPECT_EQ(y, -60);
    const uint32_t flags = SDL_GetWindowFlags(applicationWindow.sdlWindow);
    EXPECT_NE(flags & SDL_WINDOW_VULKAN, 0u);
    EXPECT_NE(flags & SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_EQ(applicationWindow.eventWindow, applicationWindow.sdlWindow);
    EXPECT_EQ(applicationWindow.listener, &listener);

    // No fixture cleans up here. SDL has to let go of the X display while it still exists, so this
    // comes before display leaves scope.
    SDL_DestroyWindow(applicationWindow.sdlWindow);
    SDL_VideoQuit();
}

TEST(ApplicationWindowCreationTest, WithoutVideoNoWindowIsMade) {
    // SDL finds no driver of this name, so starting video fails inside setup.
    testkit::ScopedEnv driver("SDL_VIDEODRIVER", "no such driver");
    TestListener listener(true);
    ApplicationWindow applicationWindow;
    drimzel::log::Capture capture;
    applicationWindow.setup("Drimzel", &listener);
    EXPECT_EQ(applicationWindow.sdlWindow, nullptr);
    // A failed setup returns before it stores the listener, so both pointers stay null and there
    // is nothing to destroy.
    EXPECT_EQ(applicationWindow.listener, nullptr);
    EXPECT_TRUE(capture.contains("Failed to init SDL2 video: ")) << capture.text();
}

} // namespace
