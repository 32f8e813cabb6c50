// The X server's pointer, moved and clicked for a running launcher from a
// helper thread over a display connection of its own (the launcher's SDL
// keeps its own), and the window's picture as the X server shows it.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace launcher_test {

class Pointer {
public:
    Pointer() : display_(XOpenDisplay(nullptr)) {}
    ~Pointer() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;

    // Finds the top-level window that covers the middle of the screen, where
    // a centred window lies; false when there is none.
    bool find_centred() {
        if (display_ == nullptr) return false;
        Screen* screen = DefaultScreenOfDisplay(display_);
        const Window root = DefaultRootWindow(display_);
        XWarpPointer(display_, None, root, 0, 0, 0, 0, WidthOfScreen(screen) / 2, HeightOfScreen(screen) / 2);
        Window root_back = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display_, root, &root_back, &child, &rx, &ry, &wx, &wy, &mask)) return false;
        window_ = child;
        return window_ != 0;
    }

    // Moves the pointer to (x, y) in the window, or outside it for negative
    // values (to the screen's corner, away from the window).
    void move(int x, int y) {
        if (x < 0 || y < 0) XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 0, 0);
        else XWarpPointer(display_, None, window_, 0, 0, 0, 0, x, y);
        XFlush(display_);
    }
    // A press and release of the left button, sent together.
    void click() {
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
    }

    // The window's picture as RGBA rows; empty when it cannot be read.
    std::vector<uint8_t> picture(int width, int height) {
        std::vector<uint8_t> rgba;
        XImage* image = XGetImage(display_, window_, 0, 0, width, height, AllPlanes, ZPixmap);
        if (image == nullptr) return rgba;
        rgba.reserve(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                const unsigned long p = XGetPixel(image, x, y);
                rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255});
            }
        }
        XDestroyImage(image);
        return rgba;
    }

private:
    Display* display_;
    Window window_ = 0;
};

} // namespace launcher_test
