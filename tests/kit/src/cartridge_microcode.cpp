/*
 * Plants graphics microcode ranges in the ROM: counter patterns for the boot and text code, then a
 * zeroed data block that carries the microcode's name.
 */
#include "testkit/cartridge_microcode.hpp"

#include <vector>

#include "game/engine/framebuffer_tasks.hpp"

namespace testkit {

namespace {

// Made-up words: a counter in the low half under a fixed high half.
std::vector<uint8_t> made_up_words(uint32_t bytes, uint16_t high) {
    std::vector<uint8_t> b(bytes);
    for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
        // With high 0xB007, the word at index 2 is stored big-endian as B0 07 00 02.
        const uint32_t v = ((uint32_t)high << 16) | (i / 4);
        b[i] = (uint8_t)(v >> 24);
        b[i + 1] = (uint8_t)(v >> 16);
        b[i + 2] = (uint8_t)(v >> 8);
        b[i + 3] = (uint8_t)v;
    }
    return b;
}

} // namespace

void plant_graphics_microcode(synthetic_rom& rom) {
    namespace fr = drimzel::frame;
    rom.plant(fr::ucode_boot, made_up_words(fr::ucode_boot_size, 0xB007));
    rom.plant(fr::ucode_text, made_up_words(graphics_microcode_text_bytes, 0x7E47));
    std::vector<uint8_t> data(fr::ucode_data_size, 0);
    // The bound leaves off the name array's last byte.
    for (uint32_t i = 0; i + 1 < sizeof graphics_microcode_name; i++)
        data[graphics_microcode_name_offset + i] = (uint8_t)graphics_microcode_name[i];
    rom.plant(fr::ucode_data, data);
}

} // namespace testkit
