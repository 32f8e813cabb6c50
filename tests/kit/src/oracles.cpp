/*
 * Runs an external xxhsum program on a file and parses the hexadecimal digest from the first line
 * it prints; a failed start or a line without a digest fails the current test and returns 0.
 */
#include "testkit/oracles.hpp"

#include <gtest/gtest.h>

#include <cstdio>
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
    // Searched from the end, so a "= " inside the printed path is not taken for the digest's.
    const auto eq = text.rfind("= ");
    if (eq == std::string::npos) {
        ADD_FAILURE() << command << " printed no digest: " << text;
        return 0;
    }
    return std::stoull(text.substr(eq + 2), nullptr, 16);
}

} // namespace testkit
