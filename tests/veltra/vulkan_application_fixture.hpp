// What the renderer application's driver tests share: whether the test
// display can give it a Vulkan window, and the VI registers of the picture
// they show.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "veltra/vi.hpp"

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

// A 16-bit 320-pixel picture at 1 MiB, as the VI shows it, in VI register
// order.
inline void pictureRegisters(uint32_t (&registers)[14]) {
    registers[0] = Veltra::VI::ColorType16;
    registers[1] = 0x100000;
    registers[2] = 320;
    registers[9] = (108u << 16) | 748u;
    registers[10] = (37u << 16) | 511u;
    registers[12] = 0x200; // xScale: 320 pixels over 640
    registers[13] = 0x400; // yScale: 240 lines over 480
}

} // namespace veltra_test
