/*
 * Keeps hold of one SDL window, either passed in by the caller or created here, and answers
 * questions about its screen mode, refresh rate and movement. It can also put a filter in front of
 * SDL's event queue, through which a listener sees events first. Setup has to come before the
 * rest, since the queries use the stored window and the filter needs both an event window and a
 * listener. The filter goes in at most once per object and is taken out on request or by the
 * destructor.
 */
#include "veltra/application_window.hpp"

#include <SDL_syswm.h>

#include "drimzel/log.hpp"

namespace Veltra {

namespace {

constexpr int CreatedWidth = 1280;
constexpr int CreatedHeight = 720;

} // namespace

void ApplicationWindow::setup(SDL_Window* window, Listener* newListener, unsigned) {
    sdlWindow = window;
    eventWindow = window;
    listener = newListener;
    findEventWindow();
}

// Members are assigned only after the window exists, so each early return leaves the earlier
// window and listener in place.
void ApplicationWindow::setup(const char* title, Listener* newListener) {
    if (SDL_VideoInit(nullptr) != 0) {
        drimzel::log::error(drimzel::log::render, "Failed to init SDL2 video: %s", SDL_GetError());
        return;
    }
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) {
        drimzel::log::error(drimzel::log::render, "Failed to get SDL2 desktop display mode: %s", SDL_GetError());
        return;
    }
    // Centred on display 0: a 1920x1080 desktop puts the corner at (320, 180).
    SDL_Window* window = SDL_CreateWindow(title, (desktop.w - CreatedWidth) / 2, (desktop.h - CreatedHeight) / 2,
                                          CreatedWidth, CreatedHeight, SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
    if (window == nullptr) {
        drimzel::log::error(drimzel::log::render, "Failed to create the SDL2 window: %s", SDL_GetError());
        return;
    }
    // Asked as the window system's own description of the window; nothing
    // here needs its answer.
    SDL_SysWMinfo info;
    // SDL reads the version from the struct to know which layout the caller was built with, so it
    // must be filled in before the query.
    SDL_VERSION(&info.version);
    SDL_GetWindowWMInfo(window, &info);
    sdlWindow = window;
    eventWindow = window;
    listener = newListener;
    findEventWindow();
}

// Falls back to the window with SDL ID 1 when setup was given a null window; a window already set
// is never replaced.
void ApplicationWindow::findEventWindow() {
    if (listener != nullptr && listener->usesWindowMessageFilter() && eventWindow == nullptr &&
        SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        eventWindow = SDL_GetWindowFromID(1);
    }
}

void ApplicationWindow::setFullScreen(bool on) {
    if (on == fullScreen) {
        return;
    }
    SDL_SetWindowFullscreen(sdlWindow, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    fullScreen = on;
}

void ApplicationWindow::makeResizable() {}

void ApplicationWindow::detectRefreshRate() {
    const int display = SDL_GetWindowDisplayIndex(sdlWindow);
    if (display < 0) {
        drimzel::log::error(drimzel::log::render, "SDL_GetWindowDisplayIndex failed. Error: %s.", SDL_GetError());
        return;
    }
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(display, &mode) != 0) {
        drimzel::log::error(drimzel::log::render, "SDL_GetCurrentDisplayMode failed. Error: %s.", SDL_GetError());
        return;
    }
    // SDL reports 0 for an unspecified rate, and that 0 is stored as it is. The failure paths
    // above keep the previous rate instead.
    refreshRate = uint32_t(mode.refresh_rate > 0 ? mode.refresh_rate : 0);
}

uint32_t ApplicationWindow::getRefreshRate() const { return refreshRate; }

// Compares with the position stored by the last call, so each move is reported once: from (100,
// 100) to (120, 100) gives true, and the next call gives false.
bool ApplicationWindow::detectWindowMoved() {
    int x = INT_MAX;
    int y = INT_MAX;
    SDL_GetWindowPosition(sdlWindow, &x, &y);
    if (x == lastWindowX && y == lastWindowY) {
        return false;
    }
    lastWindowX = x;
    lastWindowY = y;
    return true;
}

void ApplicationWindow::sdlCheckFilterInstallation() {
    if (filterInstalled || filterRemoved || eventWindow == nullptr || listener == nullptr ||
        !listener->usesWindowMessageFilter()) {
        return;
    }
    // The earlier filter has to be saved before ours is set; read afterwards, it would be our own
    // and sdlEventFilter would call itself without end.
    if (SDL_GetEventFilter(&previousEventFilter, &previousEventFilterUserdata) == SDL_FALSE) {
        previousEventFilter = nullptr;
        previousEventFilterUserdata = nullptr;
    }
    SDL_SetEventFilter(&ApplicationWindow::sdlEventFilter, this);
    filterInstalled = true;
}

void ApplicationWindow::removeEventFilter() {
    if (!filterInstalled || filterRemoved) {
        return;
    }
    SDL_EventFilter current = nullptr;
    void* currentUserdata = nullptr;
    // Restores the earlier filter only while ours is the current one, so a filter that someone
    // else set later is not thrown away.
    if (SDL_GetEventFilter(&current, &currentUserdata) == SDL_TRUE && current == &ApplicationWindow::sdlEventFilter &&
        currentUserdata == this) {
        SDL_SetEventFilter(previousEventFilter, previousEventFilterUserdata);
    }
    // Set in either case, which makes a second call do nothing and stops
    // sdlCheckFilterInstallation from installing again.
    filterRemoved = true;
}

ApplicationWindow::~ApplicationWindow() { removeEventFilter(); }

int ApplicationWindow::sdlEventFilter(void* userdata, SDL_Event* event) {
    auto* window = static_cast<ApplicationWindow*>(userdata);
    // Returning 0 makes SDL drop the event, so one the listener claims reaches neither the earlier
    // filter nor the queue. Otherwise the earlier filter decides, and without one the event is
    // kept.
    if (window->listener->sdlEventFilter(event)) {
        return 0;
    }
    if (window->previousEventFilter != nullptr) {
        return window->previousEventFilter(window->previousEventFilterUserdata, event);
    }
    return 1;
}

} // namespace Veltra
