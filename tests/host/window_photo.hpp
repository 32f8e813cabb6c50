// The program's window as the X server shows it: a virtual screen of the
// test's own (so that no other test's window covers it), the window found
// by the process that made it, its photograph (XGetImage of the window,
// through the server's shared memory where it has it) and
// the comparison of a photograph with a frame the program captured from game
// memory, scaled to the window as the VI renderer scales it.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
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
        release_shared();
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
    // The shared-memory image for a photograph of this size, made at the
    // first one of that size; null where the server has no MIT-SHM (a
    // remote display) or it cannot be set up, and then never tried again.
    XImage* shared_image(unsigned width, unsigned height, const XWindowAttributes& attributes) {
        if (shared_failed_) return nullptr;
        if (shared_ != nullptr && unsigned(shared_->width) == width && unsigned(shared_->height) == height)
            return shared_;
        release_shared();
        shared_failed_ = true;
        if (!XShmQueryExtension(display_)) return nullptr;
        shared_ = XShmCreateImage(display_, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr, &segment_,
                                  width, height);
        if (shared_ == nullptr) return nullptr;
        segment_.shmid = shmget(IPC_PRIVATE, std::size_t(shared_->bytes_per_line) * height, IPC_CREAT | 0600);
        void* at = segment_.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(segment_.shmid, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) {
            if (segment_.shmid >= 0) shmctl(segment_.shmid, IPC_RMID, nullptr);
            XDestroyImage(shared_);
            shared_ = nullptr;
            return nullptr;
        }
        segment_.shmaddr = shared_->data = static_cast<char*>(at);
        segment_.readOnly = False;
        const bool attached = XShmAttach(display_, &segment_);
        XSync(display_, False);
        // The segment goes once both sides have let it go.
        shmctl(segment_.shmid, IPC_RMID, nullptr);
        attached_ = attached;
        if (!attached) {
            release_shared();
            return nullptr;
        }
        shared_failed_ = false;
        return shared_;
    }
    void release_shared() {
        if (shared_ == nullptr) return;
        if (attached_) {
            XShmDetach(display_, &segment_);
            XSync(display_, False);
        }
        attached_ = false;
        shmdt(segment_.shmaddr);
        shared_->data = nullptr; // the segment's, not Xlib's to free
        XDestroyImage(shared_);
        shared_ = nullptr;
    }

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
    // The server's shared memory spares the copy through the socket: a
    // photograph then takes a fraction of the time, which on a loaded
    // machine is what lets a burst catch a picture that stands one refresh.
    Photo photograph() {
        Photo photo;
        XWindowAttributes attributes{};
        if (window_ == 0 || !XGetWindowAttributes(display_, window_, &attributes)) return photo;
        const unsigned width = (unsigned)attributes.width, height = (unsigned)attributes.height;
        XImage* shared = shared_image(width, height, attributes);
        XImage* image = nullptr;
        if (shared != nullptr && XShmGetImage(display_, window_, shared, 0, 0, AllPlanes)) image = shared;
        else image = XGetImage(display_, window_, 0, 0, width, height, AllPlanes, ZPixmap);
        if (image == nullptr) return photo;
        photo.width = width;
        photo.height = height;
        photo.rgba.resize(std::size_t(width) * height * 4);
        const int red = __builtin_ctzl(image->red_mask), green = __builtin_ctzl(image->green_mask),
                  blue = __builtin_ctzl(image->blue_mask);
        // 32-bit pixels in the host's order (the usual 24-bit visual) are
        // read as words; any other layout through Xlib.
        const bool words = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
        for (uint32_t y = 0; y < height; y++) {
            const auto* row = reinterpret_cast<const uint32_t*>(image->data + std::size_t(y) * image->bytes_per_line);
            for (uint32_t x = 0; x < width; x++) {
                const unsigned long p = words ? row[x] : XGetPixel(image, int(x), int(y));
                uint8_t* out = &photo.rgba[(std::size_t(y) * width + x) * 4];
                out[0] = uint8_t((p & image->red_mask) >> red);
                out[1] = uint8_t((p & image->green_mask) >> green);
                out[2] = uint8_t((p & image->blue_mask) >> blue);
                out[3] = 255;
            }
        }
        if (image != shared) XDestroyImage(image);
        return photo;
    }

    // The mapped window named `name` (WM_NAME) under the root, as an error
    // box is; 0 when there is none.
    ::Window named(const char* name) {
        if (display_ == nullptr) return 0;
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        ::Window found = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return 0;
        for (unsigned int i = 0; i < count && found == 0; i++) {
            // Read as bytes: SDL may type the name UTF8_STRING.
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            XWindowAttributes attributes{};
            if (XGetWindowProperty(display_, children[i], XA_WM_NAME, 0, 256, False, AnyPropertyType, &type, &format,
                                   &items, &after, &data) == Success &&
                data != nullptr) {
                if (format == 8 && std::string(reinterpret_cast<const char*>(data), items) == name &&
                    XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable)
                    found = children[i];
                XFree(data);
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    // The width and height of a window as the server holds them.
    std::pair<int, int> size_of(::Window w) {
        XWindowAttributes attributes{};
        if (display_ == nullptr || !XGetWindowAttributes(display_, w, &attributes)) return {0, 0};
        return {attributes.width, attributes.height};
    }

    // Keys held on the display do not repeat: a hold is one press however
    // long the program takes between frames.
    void no_key_repeats() {
        if (display_ == nullptr) return;
        XAutoRepeatOff(display_);
        XFlush(display_);
    }

    // A key pressed (or released) on the window found, which takes the focus.
    void key(KeySym symbol, bool down) {
        if (window_ == 0) return;
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, symbol), down ? True : False, CurrentTime);
        XFlush(display_);
    }

    // Alt+Enter pressed and released on the window, as a player does.
    void press_alt_enter() {
        key(XK_Alt_L, true);
        key(XK_Return, true);
        key(XK_Return, false);
        key(XK_Alt_L, false);
    }

    // Escape pressed and released on the window.
    void press_escape() {
        key(XK_Escape, true);
        key(XK_Escape, false);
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
    XImage* shared_ = nullptr;
    XShmSegmentInfo segment_{};
    bool attached_ = false;
    bool shared_failed_ = false;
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
// The range each pixel of a frame and its eight neighbours span per
// channel, made once for the many photographs a frame is compared with.
struct FrameRanges {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> lo, hi; // 3 channels a pixel, row by row
};
inline FrameRanges frame_ranges(const std::vector<uint8_t>& frame, uint32_t fw, uint32_t fh) {
    FrameRanges r{fw, fh, std::vector<uint8_t>(std::size_t(fw) * fh * 3),
                  std::vector<uint8_t>(std::size_t(fw) * fh * 3)};
    for (uint32_t y = 0; y < fh; y++)
        for (uint32_t x = 0; x < fw; x++)
            for (int c = 0; c < 3; c++) {
                int lo = 255, hi = 0;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        const int nx = std::clamp(int(x) + dx, 0, int(fw) - 1);
                        const int ny = std::clamp(int(y) + dy, 0, int(fh) - 1);
                        const int v = frame[(std::size_t(ny) * fw + std::size_t(nx)) * 4 + std::size_t(c)];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                const std::size_t at = (std::size_t(y) * fw + x) * 3 + std::size_t(c);
                r.lo[at] = uint8_t(lo);
                r.hi[at] = uint8_t(hi);
            }
    return r;
}

inline Agreement agree(const Photo& photo, const FrameRanges& ranges, bool extended = false, int tolerance = 12) {
    Agreement a;
    const uint32_t fw = ranges.width, fh = ranges.height;
    if (photo.width == 0 || photo.height == 0 || fw == 0 || fh == 0) return a;
    const double native_w = 320.0, native_h = 240.0;
    const double s =
        (native_w / native_h < double(photo.width) / photo.height) ? photo.height / native_h : photo.width / native_w;
    const double left = (photo.width - native_w * s) / 2.0, top = (photo.height - native_h * s) / 2.0;
    a.left = uint32_t(std::lround(left));
    a.top = uint32_t(std::lround(top));
    a.width = uint32_t(std::lround(native_w * s));
    a.height = uint32_t(std::lround(native_h * s));
    if (!extended) {
        for (uint32_t y = 0; y < photo.height; y += 7)
            for (uint32_t x = 0; x < photo.width; x += 7) {
                if (x >= a.left && x < a.left + a.width && y >= a.top && y < a.top + a.height) continue;
                const uint8_t* p = &photo.rgba[(std::size_t(y) * photo.width + x) * 4];
                if (p[0] > 8 || p[1] > 8 || p[2] > 8) a.letterboxed_black = false;
            }
    }
    // Where each frame column and row centre falls in the window.
    std::vector<long> px(fw), py(fh);
    for (uint32_t x = 0; x < fw; x++) px[x] = std::lround(std::floor(left + (x + 0.5) * s * native_w / fw));
    for (uint32_t y = 0; y < fh; y++) py[y] = std::lround(std::floor(top + (y + 0.5) * s * native_h / fh));
    uint32_t shown = 0;
    for (uint32_t y = 0; y < fh; y++) {
        if (py[y] < 0 || py[y] >= long(photo.height)) continue;
        for (uint32_t x = 0; x < fw; x++) {
            if (px[x] < 0 || px[x] >= long(photo.width)) continue;
            const uint8_t* p = &photo.rgba[(std::size_t(py[y]) * photo.width + std::size_t(px[x])) * 4];
            const std::size_t at = (std::size_t(y) * fw + x) * 3;
            bool ok = true;
            for (int c = 0; c < 3 && ok; c++)
                ok = p[c] + tolerance >= ranges.lo[at + c] && p[c] <= ranges.hi[at + c] + tolerance;
            a.compared++;
            if (ok) shown++;
        }
    }
    a.share = a.compared == 0 ? 0.0 : double(shown) / a.compared;
    return a;
}

inline Agreement agree(const Photo& photo, const std::vector<uint8_t>& frame, uint32_t fw, uint32_t fh,
                       bool extended = false, int tolerance = 12) {
    return agree(photo, frame_ranges(frame, fw, fh), extended, tolerance);
}

} // namespace window_photo
