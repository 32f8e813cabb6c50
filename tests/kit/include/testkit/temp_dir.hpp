// A folder of a test's own under /tmp, removed with everything in it when
// the object goes (made writable first, so a test that locked it down does
// not leave it behind).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace testkit {

struct TempDir {
    std::filesystem::path path;

    // `tag` names the folder ("/tmp/dzl-<tag>-XXXXXX") so a leftover one
    // tells which test made it.
    explicit TempDir(const std::string& tag = "test") {
        std::string pattern = "/tmp/dzl-" + tag + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

// The bytes of a file (empty when it cannot be read).
inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace testkit
