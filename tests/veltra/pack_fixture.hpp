// Texture packs made at test time (folder trees, and zips by the outside
// tools or testkit/zip_writer.hpp) and what a test reads back of a pack.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testkit/zip_writer.hpp"
#include "veltra/file_system.hpp"

namespace pack_test {

namespace fs = std::filesystem;
using testkit::sample_bytes;
using testkit::ZipWriter;

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; its standard output, or a test failure.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << out;
    return out;
}

inline std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Every file the pack lists, with how many times.
inline std::multiset<std::string> listing(const Veltra::FileSystem& pack) {
    std::multiset<std::string> names;
    for (auto it = pack.begin(), end = pack.end(); !(it == end); ++it) {
        names.insert(*it);
    }
    return names;
}

// The whole file through getSize and load; "<absent>" when it does not load.
inline std::string load_whole(const Veltra::FileSystem& pack, const std::string& path) {
    std::string bytes(pack.getSize(path), '\0');
    if (!pack.load(path, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size())) {
        return "<absent>";
    }
    return bytes;
}

} // namespace pack_test
