/*
 * Holds the loaded ROM image and copies ranges of it into game memory. Reads that leave the image
 * are logged and padded with zeros, so the destination is filled in full.
 */
#include "recomp/rom.hpp"

#include <cstdio>

#include "drimzel/log.hpp"
#include "recomp/gamecode.hpp"

namespace recomp {
namespace {
std::vector<uint8_t> rom;
constexpr uint32_t rom_bus_base = 0x10000000u;
} // namespace

bool is_rom_loaded() { return !rom.empty(); }
void set_rom_contents(std::vector<uint8_t>&& contents) { rom = std::move(contents); }
std::span<const uint8_t> get_rom() { return rom; }

void do_rom_read(uint8_t* rdram, uint64_t address, uint32_t bus_address, size_t size) {
    if (size == 0) return;
    uint64_t offset = (uint64_t)bus_address - rom_bus_base;
    // The range test comes first because offset wraps for addresses below the base. In a
    // 0x1000-byte ROM, reading 0x20 bytes at 0x10000FF0 leaves 0x10 available.
    size_t available =
        bus_address < rom_bus_base || offset >= rom.size() ? 0 : (size_t)std::min<uint64_t>(size, rom.size() - offset);
    if (available < size) {
        drimzel::log::warning(drimzel::log::runtime,
                              "ROM read of 0x%zX bytes at bus 0x%08X leaves the ROM (0x%zX bytes); zero-filled", size,
                              bus_address, rom.size());
    }
    GameAddr dst = (GameAddr)address;
    for (size_t i = 0; i < size; i++) store_b(rdram, dst + (uint32_t)i, i < available ? rom[offset + i] : 0);
}

void do_rom_pio(uint8_t* rdram, uint64_t address, uint32_t bus_address) { do_rom_read(rdram, address, bus_address, 4); }

} // namespace recomp
