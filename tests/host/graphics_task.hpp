// A graphics task as the game hands it to the graphics thread.
#pragma once

#include <cstdint>

#include "kelvarn/events.hpp"

namespace host_test {

// Microcode text and data addresses, the display list and its size in bytes.
inline kelvarn::OSTask graphics_task(uint32_t ucode, uint32_t ucode_data, uint32_t list, uint32_t size) {
    kelvarn::OSTask task{};
    task.words[0] = kelvarn::task_type::gfx;
    task.words[4] = ucode;      // +0x10
    task.words[6] = ucode_data; // +0x18
    task.words[12] = list;      // +0x30
    task.words[13] = size;      // +0x34
    return task;
}

} // namespace host_test
