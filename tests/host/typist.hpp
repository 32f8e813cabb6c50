// Keyboard input for a running launcher, from a helper thread that follows
// the launcher's ImGui frame count.
#pragma once

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testkit/threads.hpp"

namespace launcher_test {

// The running launcher's ImGui frame count; -1 while it has no context. Read
// from a helper thread only while the launcher is sure to be running.
inline int launcher_frame() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    return context != nullptr ? context->FrameCount : -1;
}

// Types keys into the running launcher: each event waits until the launcher
// has drawn two more frames since the last one, so every press and release
// falls in a frame of its own. The frame count is read only before the last
// event, while the launcher is sure to be running; the last event is the one
// that makes it leave or block. A quit follows after a minute in case
// nothing reacted.
class Typist {
public:
    explicit Typist(std::vector<SDL_Event> events) : events_(std::move(events)), thread_([this] { type(); }) {}
    ~Typist() {
        stop_ = true;
        thread_.join();
    }

private:
    void type() {
        const auto deadline = std::chrono::steady_clock::now() + testkit::long_hang_guard;
        std::size_t next = 0;
        int wait_for = 3;
        while (!stop_ && next < events_.size() && std::chrono::steady_clock::now() < deadline) {
            if (launcher_frame() >= wait_for) {
                SDL_PushEvent(&events_[next++]);
                if (next < events_.size()) wait_for = launcher_frame() + 2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!stop_) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    }

    std::vector<SDL_Event> events_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The window tests share one display with every other test that opens a
// window, and with no window manager the keyboard focus goes to whichever
// window another process maps or focuses last. SDL reports that as a focus
// loss, and ImGui lets go of every key in the frame that sees one, so a key
// pushed into that frame would never reach a widget. The keys the tests type
// come from the event queue, not from the display: drop the focus losses.
// Call it right after SDL_Init: setting the filter empties the event queue.
inline void ignore_focus_losses() {
    SDL_SetEventFilter(
        [](void*, SDL_Event* event) -> int {
            return event->type != SDL_WINDOWEVENT || event->window.event != SDL_WINDOWEVENT_FOCUS_LOST;
        },
        nullptr);
}

inline SDL_Event key_event(Uint32 type, SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    return event;
}

} // namespace launcher_test
