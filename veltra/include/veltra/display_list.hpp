// One command of a display list as the emulation reads it, and the type of
// the handlers that decode commands. RDRAM keeps every 32-bit word in host
// order, so w0 is the command's first big-endian word as the console sees it
// and its top byte is the opcode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Veltra {

class State;

struct DisplayList {
    uint32_t w0 = 0;
    uint32_t w1 = 0;

    // The width low bits of the word shifted right by position (positions
    // 0 to 31, widths 1 to 31).
    constexpr uint32_t p0(uint8_t position, uint8_t width) const { return (w0 >> position) & ((1u << width) - 1u); }
    constexpr uint32_t p1(uint8_t position, uint8_t width) const { return (w1 >> position) & ((1u << width) - 1u); }
};

static_assert(sizeof(DisplayList) == 8);
static_assert(offsetof(DisplayList, w1) == 4);

// A command handler. The cursor points at the command being run: a handler
// that jumps sets it to the target minus one command, one that consumes the
// commands after it moves it past them, one that ends the walk sets it to
// null.
using GBIFunction = void (*)(State* state, DisplayList** cursor);

} // namespace Veltra
