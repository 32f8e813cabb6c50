// The game's peripheral-interface transfers: ROM reads into game memory and
// SRAM reads and writes through the save buffer, completing at once with
// their message posted through the OS layer's external messages.
#pragma once

#include <cstdint>

namespace recomp {

// Bus addresses: below 0x08000000 unserved, 0x08000000-0x0FFFFFFF SRAM,
// 0x10000000 and up the cartridge ROM. direction 0 reads into game memory.
void do_dma(uint8_t* rdram, int32_t queue, uint64_t address, uint32_t bus_address, uint32_t size, uint32_t direction);

// The two peripheral handle records the ROM-init calls fill.
inline constexpr uint32_t cart_handle_address = 0x80800000u;
inline constexpr uint32_t drive_handle_address = 0x8080005Cu;
namespace pi_handle {
constexpr uint32_t type = 0x04;         // u8: 0 cartridge, 1 the second handle
constexpr uint32_t domain = 0x09;       // u8
constexpr uint32_t base_address = 0x0C; // u32
} // namespace pi_handle
namespace io_message {
constexpr uint32_t return_queue = 0x04;   // u32
constexpr uint32_t dram_address = 0x08;   // u32
constexpr uint32_t device_address = 0x0C; // u32
constexpr uint32_t size = 0x10;           // u32
} // namespace io_message

} // namespace recomp
