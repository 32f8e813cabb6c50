// The program's window as the X server shows it: a virtual screen of the
// test's own (so that no other test's window covers it), the window found
// by the process that made it, its photograph (XGetImage of the window) and
// the comparison of a photograph with a frame the program captured from game
// memory, scaled to the window as the VI renderer scales it.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "testkit/own_display.hpp"

namespace window_photo {

using testkit::OwnDisplay;

// A window manager (openbox) on a display, so that full screen works as on a
// desktop: SDL asks the window manager for it. Ended with the object.
class WindowManager {
public:
    explicit WindowManager(const std::string& display) {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~WindowManager() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Whether it still runs.
    bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

struct Photo {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// A connection to a display and the window of one process on it.
class Window {
public:
    // A window may go between two requests (the program's hidden probe
    // window does): the failed request is ignored, not the process ended.
    explicit Window(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Window() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool connected() const { return display_ != nullptr; }

    // The mapped window whose _NET_WM_PID is `pid` (under the root, or
    // under a window manager's frame).
    bool find(pid_t pid) {
        if (display_ == nullptr) return false;
        const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", True);
        if (pid_atom == None) return false;
        window_ = 0;
        search(DefaultRootWindow(display_), pid_atom, pid, 2);
        return window_ != 0;
    }

    // Whether a window manager runs on the screen (it names its check
    // window on the root).
    bool managed() {
        if (display_ == nullptr) return false;
        const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW,
                                              &type, &format, &items, &after, &data) == Success &&
                           data != nullptr && items == 1;
        if (data != nullptr) XFree(data);
        return found;
    }

private:
    void search(::Window under, Atom pid_atom, pid_t pid, int depth) {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, under, &root, &parent, &children, &count)) return;
        for (unsigned int i = 0; i < count && window_ == 0; i++) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data != nullptr) {
                XWindowAttributes attributes{};
                if (items == 1 && format == 32 && *reinterpret_cast<unsigned long*>(data) == (unsigned long)pid &&
                    XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable)
                    window_ = children[i];
                XFree(data);
            }
            if (window_ == 0 && depth > 1) search(children[i], pid_atom, pid, depth - 1);
        }
        if (children != nullptr) XFree(children);
    }

public:
    // The window's picture as the server holds it, RGBA; empty when the
    // window is gone.
    Photo photograph() {
        Photo photo;
        XWindowAttributes attributes{};
        if (window_ == 0 || !XGetWindowAttributes(display_, window_, &attributes)) return photo;
        XImage* image = XGetImage(display_, window_, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height,
                                  AllPlanes, ZPixmap);
        if (image == nullptr) return photo;
        photo.width = uint32_t(attributes.width);
        photo.height = uint32_t(attributes.height);
        photo.rgba.resize(std::size_t(photo.width) * photo.height * 4);
        for (uint32_t y = 0; y < photo.height; y++) {
            for (uint32_t x = 0; x < photo.width; x++) {
                const unsigned long p = XGetPixel(image, int(x), int(y));
                uint8_t* out = &photo.rgba[(std::size_t(y) * photo.width + x) * 4];
                out[0] = uint8_t((p & image->red_mask) >> __builtin_ctzl(image->red_mask));
                out[1] = uint8_t((p & image->green_mask) >> __builtin_ctzl(image->green_mask));
                out[2] = uint8_t((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
                out[3] = 255;
            }
        }
        XDestroyImage(image);
        return photo;
    }

    // Alt+Enter pressed and released on the window, as a player does.
    void press_alt_enter() {
        if (window_ == 0) return;
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        const KeyCode alt = XKeysymToKeycode(display_, XK_Alt_L);
        const KeyCode enter = XKeysymToKeycode(display_, XK_Return);
        XTestFakeKeyEvent(display_, alt, True, CurrentTime);
        XTestFakeKeyEvent(display_, enter, True, CurrentTime);
        XTestFakeKeyEvent(display_, enter, False, CurrentTime);
        XTestFakeKeyEvent(display_, alt, False, CurrentTime);
        XFlush(display_);
    }

    // Escape pressed and released on the window.
    void press_escape() {
        if (window_ == 0) return;
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        const KeyCode escape = XKeysymToKeycode(display_, XK_Escape);
        XTestFakeKeyEvent(display_, escape, True, CurrentTime);
        XTestFakeKeyEvent(display_, escape, False, CurrentTime);
        XFlush(display_);
    }

    // The window's close button, as a window manager reports it: the
    // WM_DELETE_WINDOW message.
    void close() {
        if (window_ == 0) return;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window_;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)XInternAtom(display_, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window_, False, NoEventMask, &event);
        XFlush(display_);
    }

private:
    Display* display_;
    ::Window window_ = 0;
};

// How a photograph agrees with a captured frame: the share of the frame's
// pixels the photograph shows, and where in the window the picture lay.
struct Agreement {
    double share = 0;
    uint32_t compared = 0;
    uint32_t left = 0, top = 0, width = 0, height = 0; // the picture's place in the window
    bool letterboxed_black = true;                     // the bars beside the picture are black
};

// The photograph against `frame` (RGBA, `fw` x `fh`, the colour image the
// game drew) scaled to the window as the VI renderer scales a 320 x 240
// picture: fitted to the window's height (or width, when the window is the
// narrower), centred. `extended` says the renderer widens the picture to the
// window's aspect (16:9): the frame's 4:3 middle is compared then, and the
// sides are not bars. A frame pixel is shown when the photograph, at the
// centre of that pixel's place in the window, lies within `tolerance` of
// the range the pixel and its eight neighbours span per channel: the
// renderer filters bilinearly as it scales, so a pixel's centre may take up
// to half of a neighbour's colour where the scale is not whole.
inline Agreement agree(const Photo& photo, const std::vector<uint8_t>& frame, uint32_t fw, uint32_t fh,
                       bool extended = false, int tolerance = 12) {
    Agreement a;
    if (photo.width == 0 || photo.height == 0 || fw == 0 || fh == 0) return a;
    const double native_w = 320.0, native_h = 240.0;
    const double s =
        (native_w / native_h < double(photo.width) / photo.height) ? photo.height / native_h : photo.width / native_w;
    const double left = (photo.width - native_w * s) / 2.0, top = (photo.height - native_h * s) / 2.0;
    a.left = uint32_t(std::lround(left));
    a.top = uint32_t(std::lround(top));
    a.width = uint32_t(std::lround(native_w * s));
    a.height = uint32_t(std::lround(native_h * s));
    const auto at = [&](const std::vector<uint8_t>& p, uint32_t w, uint32_t x, uint32_t y) {
        return &p[(std::size_t(y) * w + x) * 4];
    };
    if (!extended) {
        for (uint32_t y = 0; y < photo.height; y += 7)
            for (uint32_t x = 0; x < photo.width; x += 7) {
                if (x >= a.left && x < a.left + a.width && y >= a.top && y < a.top + a.height) continue;
                const uint8_t* p = at(photo.rgba, photo.width, x, y);
                if (p[0] > 8 || p[1] > 8 || p[2] > 8) a.letterboxed_black = false;
            }
    }
    uint32_t shown = 0;
    for (uint32_t y = 0; y < fh; y++) {
        for (uint32_t x = 0; x < fw; x++) {
            const long px = std::lround(std::floor(left + (x + 0.5) * s * native_w / fw));
            const long py = std::lround(std::floor(top + (y + 0.5) * s * native_h / fh));
            if (px < 0 || py < 0 || px >= long(photo.width) || py >= long(photo.height)) continue;
            const uint8_t* p = at(photo.rgba, photo.width, uint32_t(px), uint32_t(py));
            bool ok = true;
            for (int c = 0; c < 3 && ok; c++) {
                int lo = 255, hi = 0;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        const int nx = std::clamp(int(x) + dx, 0, int(fw) - 1);
                        const int ny = std::clamp(int(y) + dy, 0, int(fh) - 1);
                        const int v = at(frame, fw, uint32_t(nx), uint32_t(ny))[c];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                ok = p[c] + tolerance >= lo && p[c] <= hi + tolerance;
            }
            a.compared++;
            if (ok) shown++;
        }
    }
    a.share = a.compared == 0 ? 0.0 : double(shown) / a.compared;
    return a;
}

} // namespace window_photo
