// The host's input callbacks, read by the controller calls.
#pragma once

#include <cstdint>

namespace kelvarn::input {

struct PadDescription {
    uint32_t device_type = 0; // 0 nothing, 1 standard controller
    uint32_t pak_type = 0;    // 0 nothing, 1 rumble pak, other values another kind of pak
};

struct callbacks_t {
    void (*poll_devices)() = nullptr;
    bool (*read_pad)(int port, uint16_t* buttons, float* x, float* y) = nullptr;
    void (*set_pad_rumble)(int port, bool on) = nullptr;
    PadDescription (*describe_pad)(int port) = nullptr;
};

void set_callbacks(const callbacks_t& callbacks);
const callbacks_t& get_callbacks();

} // namespace kelvarn::input
