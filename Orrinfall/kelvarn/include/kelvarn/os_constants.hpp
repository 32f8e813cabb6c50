// The libultra constants the OS layer and the game code pass to and get from
// the OS calls: one definition each.
#pragma once

#include <cstdint>

namespace kelvarn::os {

// osSendMesg / osRecvMesg flags.
inline constexpr int32_t mesg_noblock = 0;
inline constexpr int32_t mesg_block = 1;

// osSetIntMask argument that masks every interrupt.
inline constexpr uint32_t int_mask_all = 1;

// osSetEventMesg event numbers.
inline constexpr int32_t event_sp = 4;
inline constexpr int32_t event_si = 5;
inline constexpr int32_t event_ai = 6;
inline constexpr int32_t event_vi = 7; // registered through osViSetEvent instead
inline constexpr int32_t event_pi = 8;
inline constexpr int32_t event_dp = 9;
inline constexpr int32_t event_pre_nmi = 14;

// osPiStartDma priority and directions.
inline constexpr int32_t message_priority_normal = 0;
inline constexpr int32_t read = 0;  // cartridge to memory
inline constexpr int32_t write = 1; // memory to cartridge

} // namespace kelvarn::os
