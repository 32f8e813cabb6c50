// The libultra calls of the engine code (boot, scheduler, framebuffer
// tasks, controller thread, ROM copy) and the constants they take.
#pragma once

#include <cstdint>

#include "kelvarn/os_constants.hpp"
#include "recomp.h"
#include "recomp/ultra_calls.hpp"

namespace drimzel {
namespace os = kelvarn::os;
} // namespace drimzel
