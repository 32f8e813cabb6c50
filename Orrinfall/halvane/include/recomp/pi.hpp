// The game's peripheral-interface transfers: ROM reads into game memory and
// SRAM reads and writes through the save buffer, completing at once with
// their message posted through the OS layer's external messages.
#pragma once

#include <cstdint>

#include "recomp/gamecode.hpp"

namespace recomp {

// Bus addresses: below 0x08000000 unserved, 0x08000000-0x0FFFFFFF SRAM,
// 0x10000000 and up the cartridge ROM. direction 0 reads into game memory.
void do_dma(uint8_t* rdram, int32_t queue, uint64_t address, uint32_t bus_address, uint32_t size, uint32_t direction);

// The two peripheral handle records the ROM-init calls fill.
inline constexpr uint32_t cart_handle_address = 0x80800000u;
inline constexpr uint32_t drive_handle_address = 0x8080005Cu;
// OSPiHandle (libultra's 0x74 bytes): the fields the ROM-init calls fill and
// the transfers read.
struct pi_handle : recomp::Record<0x74> {
    static constexpr auto type = field<uint8_t>(0x04); // 0 cartridge, 1 the second handle
    static constexpr auto domain = field<uint8_t>(0x09);
    static constexpr auto base_address = field<uint32_t>(0x0C);
};
// OSIoMesg (24 bytes).
struct io_message : recomp::Record<0x18> {
    static constexpr auto return_queue = field<uint32_t>(0x04);
    static constexpr auto dram_address = field<uint32_t>(0x08);
    static constexpr auto device_address = field<uint32_t>(0x0C);
    static constexpr auto length = field<uint32_t>(0x10);
};

} // namespace recomp
