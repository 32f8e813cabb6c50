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
inline constexpr const char* rom_digest_missing_message =
    "This build was configured without the expected ROM digest. Rebuild it with "
    "DRIMZEL_EXPECTED_ROM_DIGEST=<digest> bash scripts/build.sh (see the README).";

// Reads `path`, normalises it to big-endian and compares its XXH3-64 digest
// with `expected_rom_digest`. On success `rom` holds the 8 MiB image and
// `message` is empty; on failure `rom` is empty and `message` holds the text
// for the user. Never throws for a bad file. Against `no_rom_digest` a file
// of the right size that reads fails with `rom_digest_missing_message`: the
// build, not the file, is at fault.
bool validate_rom(const std::filesystem::path& path, std::vector<uint8_t>& rom, std::string& message);

// The same check against a given digest.
bool validate_rom(const std::filesystem::path& path, std::vector<uint8_t>& rom, std::string& message,
                  uint64_t expected_digest);

// The same, and when the size message is given, `found` says what stands at
// `path` instead ("no such file", "an empty file", "a folder, not a file",
// "4194304 bytes, not 8388608", ...); otherwise it is empty. The message
// stays the user's advice; `found` is for the log.
bool validate_rom(const std::filesystem::path& path, std::vector<uint8_t>& rom, std::string& message,
                  uint64_t expected_digest, std::string& found);

} // namespace drimzel
