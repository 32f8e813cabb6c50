// The 14 VI register words of a 16-bit 320-pixel picture, as the host hands
// them to the renderer application (status, origin, width, ..., xScale,
// yScale), and the application's record pointing at them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "veltra/application.hpp"
#include "veltra/vi.hpp"

namespace veltra_test {

inline void showPicture16(uint32_t (&registers)[14], uint32_t origin, Veltra::Application::Core& core) {
    registers[0] = Veltra::VI::ColorType16;
    registers[1] = origin;
    registers[2] = 320;
    registers[9] = (108u << 16) | 748u; // hStart
    registers[10] = (37u << 16) | 511u; // vStart
    registers[12] = 0x200;              // xScale: 320 pixels over 640
    registers[13] = 0x400;              // yScale: 240 lines over 480
    for (size_t i = 0; i < 14; i++) core.viRegs[i] = &registers[i];
}

} // namespace veltra_test
