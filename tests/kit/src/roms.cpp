/*
 * Builds made-up ROM images for tests and computes file digests with an external command. An image
 * starts as seeded pseudo-random bytes, and the plant methods then overwrite ranges of it, either
 * by game address, turned into a file position by rom_offset, or directly by ROM offset. A range
 * that does not fit records a test failure and leaves the image as it was. The methods return the
 * image itself, so calls chain and a later write wins over an earlier one.
 */
#include "testkit/roms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "testkit/asset_encoder.hpp"

namespace testkit {

uint64_t xxhsum_h3(const std::filesystem::path& file) {
    // The path is quoted for the shell; test paths never hold a quote.
    const std::string command = std::string(DRIMZEL_XXHSUM) + " -H3 '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return 0;
    }
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    const std::string text = got ? line : "";
    const auto eq = text.rfind("= ");
    if (eq == std::string::npos) {
        ADD_FAILURE() << command << " printed no digest: " << text;
        return 0;
    }
    // The digest follows the last "= ", so an equals sign inside the path does no harm; a line
    // ending in "= 00ff" gives 255.
    return std::stoull(text.substr(eq + 2), nullptr, 16);
}

synthetic_rom::synthetic_rom(std::size_t size, uint32_t seed, std::string_view header_name) : image_(size) {
    std::mt19937 rng(seed);
    // The generator's sequence is fixed by the C++ standard, so the same seed and size give the
    // same bytes on every platform.
    for (auto& b : image_) b = static_cast<uint8_t>(rng());
    const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(magic, magic + std::min<std::size_t>(4, size), image_.begin());
    if (size >= 0x20 + header_name.size()) std::copy(header_name.begin(), header_name.end(), image_.begin() + 0x20);
}

synthetic_rom& synthetic_rom::plant(uint32_t vram, std::span<const uint8_t> bytes) {
    const uint32_t at = rom_offset(vram);
    // The sums are 64-bit so that an address near the top of the 32-bit range cannot wrap round
    // and pass.
    if (vram < image_vram || (uint64_t)vram + bytes.size() > (uint64_t)image_vram + image_bytes ||
        at + bytes.size() > image_.size()) {
        ADD_FAILURE() << "game data at 0x" << std::hex << vram << " lies outside the ROM's image";
        return *this;
    }
    std::copy(bytes.begin(), bytes.end(), image_.begin() + at);
    return *this;
}

synthetic_rom& synthetic_rom::plant_fresh(uint32_t vram, std::span<const uint8_t> bytes, std::string_view what) {
    const uint32_t at = rom_offset(vram);
    // The image starts random, so a range counts as free only after clear has zeroed it. A clash
    // is reported, yet the bytes are still written.
    if (vram >= image_vram && at + bytes.size() <= image_.size() &&
        std::any_of(image_.begin() + at, image_.begin() + at + bytes.size(), [](uint8_t b) { return b != 0; }))
        ADD_FAILURE() << what << " at 0x" << std::hex << vram << " lands on planted data";
    return plant(vram, bytes);
}

synthetic_rom& synthetic_rom::plant_rom(uint32_t offset, std::span<const uint8_t> bytes) {
    if ((uint64_t)offset + bytes.size() > image_.size()) {
        ADD_FAILURE() << "ROM data at 0x" << std::hex << offset << " lies past the ROM's end";
        return *this;
    }
    std::copy(bytes.begin(), bytes.end(), image_.begin() + offset);
    return *this;
}

synthetic_rom& synthetic_rom::clear(uint32_t vram, uint32_t bytes) {
    return plant(vram, std::vector<uint8_t>(bytes, 0));
}

synthetic_rom& synthetic_rom::plant_u16(uint32_t vram, uint16_t value) {
    // High byte first: 0x1234 is stored as 0x12, 0x34.
    return plant(vram, {(uint8_t)(value >> 8), (uint8_t)value});
}

synthetic_rom& synthetic_rom::plant_asset(uint32_t start, uint32_t end, const std::vector<uint8_t>& content) {
    const std::vector<uint8_t> packed = encoder::compress(content, true);
    // end is exclusive; a slot longer than the packed bytes keeps its old content after them.
    if (end > image_.size() || start + packed.size() > end) {
        ADD_FAILURE() << "the asset of " << std::dec << packed.size() << " packed bytes does not fit 0x" << std::hex
                      << start << "..0x" << end;
        return *this;
    }
    std::copy(packed.begin(), packed.end(), image_.begin() + start);
    return *this;
}

synthetic_rom& synthetic_rom::plant_raw(uint32_t start, std::span<const uint8_t> bytes) {
    if ((uint64_t)start + bytes.size() > image_.size()) {
        ADD_FAILURE() << "the raw asset of " << std::dec << bytes.size() << " bytes at 0x" << std::hex << start
                      << " runs past the ROM";
        return *this;
    }
    std::copy(bytes.begin(), bytes.end(), image_.begin() + start);
    return *this;
}

} // namespace testkit
