#pragma once

// The SDL window the renderer draws into: the host's window or one of its
// own, full screen, the display's refresh rate, moves between displays, and
// an SDL event filter through which the listener sees every event first.
//
// The present thread calls detectRefreshRate, getRefreshRate and
// detectWindowMoved after set-up; the rest runs on the application's
// thread. The event filter runs on whichever thread SDL filters events on.

#include <SDL.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace Veltra {

class ApplicationWindow {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual bool usesWindowMessageFilter() = 0;
        // True consumes the event: SDL drops it.
        virtual bool sdlEventFilter(SDL_Event* event) = 0;
    };

    ApplicationWindow() = default;
    // Takes its event filter out of SDL.
    ~ApplicationWindow();
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;

    // Adopts the host's window; the last argument has no effect.
    void setup(SDL_Window* window, Listener* listener, unsigned threadId);
    // Creates a resizable 1280 x 720 Vulkan window centred on the first
    // display. Without video or a desktop mode it logs why and makes none.
    void setup(const char* title, Listener* listener);
    void setFullScreen(bool fullScreen);
    // Created windows are already resizable.
    void makeResizable();
    // The refresh rate of the window's display (0 when SDL does not know
    // it); an SDL error keeps the previous one.
    void detectRefreshRate();
    uint32_t getRefreshRate() const;
    // True when the window stands elsewhere than at the last call; the
    // first call reports a move.
    bool detectWindowMoved();
    // Installs the event filter once, when the listener uses it and there
    // is an event window. Called at every screen update.
    void sdlCheckFilterInstallation();
    // Puts the filter that was installed before back, when SDL still has
    // this window's; no call of the filter is in flight once it returns (SDL
    // calls and changes filters under one lock). A removed filter is not
    // installed again.
    void removeEventFilter();
    // The function given to SDL; userdata is the window.
    static int sdlEventFilter(void* userdata, SDL_Event* event);

    SDL_Window* sdlWindow = nullptr;
    Listener* listener = nullptr;
    // Written by the present thread, read by the application and the
    // inspector.
    std::atomic<uint32_t> refreshRate{0};
    bool fullScreen = false;
    int32_t lastWindowX = INT_MAX;
    int32_t lastWindowY = INT_MAX;
    // The window whose presence enables the event filter; the inspector
    // takes its events from it too.
    SDL_Window* eventWindow = nullptr;
    SDL_EventFilter previousEventFilter = nullptr;
    void* previousEventFilterUserdata = nullptr;
    bool filterInstalled = false;
    bool filterRemoved = false;

private:
    // With a listener that filters and no window yet, the window SDL gave
    // id 1.
    void findEventWindow();
};

} // namespace Veltra
