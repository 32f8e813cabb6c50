#include "rom_validation.hpp"

#include <xxhash.h>

#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace drimzel {
namespace {

// Rewrites an image in place into big-endian order, told by its first two
// bytes (0x37 0x80: swapped halfwords; 0x40 0x12: little-endian words;
// anything else is taken as big-endian already).
void normalize_byte_order(std::vector<uint8_t>& rom) {
    if (rom.size() < 2) return;
    if (rom[0] == 0x37 && rom[1] == 0x80) {
        for (std::size_t i = 0; i + 1 < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
    } else if (rom[0] == 0x40 && rom[1] == 0x12) {
        for (std::size_t i = 0; i + 3 < rom.size(); i += 4) {
            std::swap(rom[i], rom[i + 3]);
            std::swap(rom[i + 1], rom[i + 2]);
        }
    }
}

// Empties `rom` and gives `text` as the message: the result of a refusal.
bool refuse(std::vector<uint8_t>& rom, std::string& message, const char* text) {
    rom.clear();
    rom.shrink_to_fit();
    message = text;
    return false;
}

// What stands at `path` in place of an image of the supported size.
std::string what_is_there(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) return "no such file";
    if (ec) return "cannot be looked at (" + ec.message() + ")";
    if (status.type() == fs::file_type::directory) return "a folder, not a file";
    if (status.type() != fs::file_type::regular) return "not a regular file";
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return "its size cannot be read (" + ec.message() + ")";
    if (size == 0) return "an empty file";
    return std::to_string(size) + " bytes, not " + std::to_string(rom_image_size);
}

} // namespace

bool validate_rom(const std::filesystem::path& path, std::vector<uint8_t>& rom, std::string& message,
                  uint64_t expected_digest, std::string& found) {
    found.clear();
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size != rom_image_size) {
        found = what_is_there(path);
        return refuse(rom, message, rom_size_message);
    }

    try {
        std::ifstream file(path, std::ios::binary);
        rom.resize(rom_image_size);
        file.read(reinterpret_cast<char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
        if (!file || file.gcount() != static_cast<std::streamsize>(rom.size()))
            return refuse(rom, message, rom_unreadable_message);
    } catch (const std::exception&) {
        return refuse(rom, message, rom_unreadable_message);
    }

    // Nothing can match: say so rather than blame the file.
    if (expected_digest == no_rom_digest) return refuse(rom, message, rom_digest_missing_message);

    normalize_byte_order(rom);

    if (XXH3_64bits(rom.data(), rom.size()) == expected_digest) {
        message.clear();
        return true;
    }
    return refuse(rom, message, rom_mismatch_message);
}

bool validate_rom(const std::filesystem::path& path, std::vector<uint8_t>& rom, std::string& message,
                  uint64_t expected_digest) {
    std::string found;
    return validate_rom(path, rom, message, expected_digest, found);
}

bool validate_rom(const std::filesystem::path& path, std::vector<uint8_t>& rom, std::string& message) {
    return validate_rom(path, rom, message, expected_rom_digest);
}

} // namespace drimzel
