// The libultra calls of the engine code (boot, scheduler, framebuffer
// tasks, controller thread, ROM copy) and the constants they take.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/ultra_calls.hpp"

namespace drimzel::os {
constexpr int32_t mesg_noblock = 0;
constexpr int32_t mesg_block = 1;
constexpr uint32_t int_mask_all = 1; // osSetIntMask argument that masks every interrupt
// osSetEventMesg events.
constexpr int32_t event_sp = 4;
constexpr int32_t event_si = 5;
constexpr int32_t event_dp = 9;
constexpr int32_t event_pre_nmi = 14;
constexpr int32_t message_priority_normal = 0; // osPiStartDma
constexpr int32_t read = 0;                    // osPiStartDma direction: cartridge to memory
} // namespace drimzel::os
