// Whether the test display can give the renderer application's driver tests
// a Vulkan window (their VI picture is in vi_registers.hpp).
#pragma once

#include <SDL.h>

#include <string>

namespace veltra_test {

// Why there is no Vulkan window to be had (SDL video is started either way),
// or an empty text when there is.
inline std::string vulkanWindowUnavailable() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return std::string("no display: ") + SDL_GetError();
    }
    if (SDL_Window* probe = SDL_CreateWindow("probe", 0, 0, 16, 16, SDL_WINDOW_VULKAN)) {
        SDL_DestroyWindow(probe);
        return {};
    }
    return std::string("no Vulkan window: ") + SDL_GetError();
}

} // namespace veltra_test
