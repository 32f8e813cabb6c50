// Checks that a file is the supported cartridge image and returns it in
// big-endian byte order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "rom_digest.hpp"

namespace drimzel {

// Size of the supported image: 8 MiB.
inline constexpr std::size_t rom_image_size = 0x800000;

inline constexpr const char* rom_size_message = "Choose an 8 MB Drimzel (USA) ROM.";
inline constexpr const char* rom_unreadable_message = "This file could not be opened. Please choose it again.";
inline constexpr const char* rom_mismatch_message =
    "That isn't the supported Drimzel (USA) ROM. Please try another file.";

// Reads `path`, normalises it to big-endian and compares its XXH3-64 digest
// with `expected_rom_digest`. On success `rom` holds the 8 MiB image and
// `message` is empty; on failure `rom` is empty and `message` holds the text
// for the user. Never throws for a bad file.
bool validate_rom(const std::filesystem::path& path, std::vector<uint8_t>& rom, std::string& message);

// The same check against a given digest.
bool validate_rom(const std::filesystem::path& path, std::vector<uint8_t>& rom, std::string& message,
                  uint64_t expected_digest);

} // namespace drimzel
