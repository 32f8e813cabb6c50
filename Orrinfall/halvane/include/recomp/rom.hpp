// The cartridge image the runtime serves the game's PI transfers from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace recomp {

bool is_rom_loaded();
void set_rom_contents(std::vector<uint8_t>&& contents);
std::span<const uint8_t> get_rom();

// Copies size ROM bytes from bus_address (0x10000000 and up) to the game
// address under the byte rule. A range outside the image is refused: the
// part beyond the image is zero-filled with one diagnostic line.
void do_rom_read(uint8_t* rdram, uint64_t address, uint32_t bus_address, size_t size);
void do_rom_pio(uint8_t* rdram, uint64_t address, uint32_t bus_address);

} // namespace recomp
