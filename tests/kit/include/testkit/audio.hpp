// Audio command lists for tests of the audio microcode.
#pragma once

#include <array>
#include <cstdint>

namespace testkit {

// The first word of an audio command (AudioCommand::w0): opcode, flags and
// a 16-bit field.
constexpr uint32_t audio_w0(uint32_t op, uint32_t flags, uint32_t field) {
    return (op << 24) | (flags << 16) | (field & 0xFFFFu);
}

// The command dispatch table of the microcode's data segment (DMEM 0x10).
constexpr std::array<uint16_t, 16> audio_dispatch_table = {
    0x1118, 0x1470, 0x11DC, 0x1B38, 0x1214, 0x187C, 0x1254, 0x12D0,
    0x12EC, 0x1328, 0x140C, 0x1294, 0x1E24, 0x138C, 0x170C, 0x144C,
};

} // namespace testkit
