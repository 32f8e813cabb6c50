#include "testkit/roms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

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
    return std::stoull(text.substr(eq + 2), nullptr, 16);
}

std::vector<uint8_t> synthetic_rom(std::size_t size, uint32_t seed, std::string_view header_name) {
    std::vector<uint8_t> rom(size);
    std::mt19937 rng(seed);
    for (auto& b : rom) b = static_cast<uint8_t>(rng());
    const uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    std::copy(magic, magic + std::min<std::size_t>(4, size), rom.begin());
    if (size >= 0x20 + header_name.size()) std::copy(header_name.begin(), header_name.end(), rom.begin() + 0x20);
    return rom;
}

} // namespace testkit
