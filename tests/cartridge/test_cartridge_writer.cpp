// drimzel_test_cartridge FILE: writes the test cartridge (testkit::road_rom,
// 8 MiB, big-endian, every byte made up by the test kit) to FILE and its
// XXH3-64 digest, 16 hexadecimal digits and a newline, to FILE.xxh3; each
// through a temporary file beside it and a rename, so a reader never sees a
// partial one. Status 1 with a message when the kit's planting fails or a
// file cannot be written.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "testkit/frame_driver.hpp"

namespace {

namespace fs = std::filesystem;

bool replace_file(const fs::path& path, const char* bytes, size_t size) {
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes, (std::streamsize)size);
        out.close();
        if (!out) {
            std::fprintf(stderr, "drimzel_test_cartridge: cannot write %s\n", temporary.c_str());
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        std::fprintf(stderr, "drimzel_test_cartridge: cannot rename %s to %s: %s\n", temporary.c_str(), path.c_str(),
                     ec.message().c_str());
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: drimzel_test_cartridge FILE\n");
        return 2;
    }
    const std::vector<uint8_t> rom = testkit::road_rom();
    // The planters report what does not fit as test failures.
    if (testing::UnitTest::GetInstance()->Failed()) {
        std::fprintf(stderr, "drimzel_test_cartridge: the test kit could not plant the cartridge's data\n");
        return 1;
    }
    char digest[32];
    std::snprintf(digest, sizeof digest, "%016llx\n", (unsigned long long)XXH3_64bits(rom.data(), rom.size()));
    const fs::path file = argv[1];
    if (!replace_file(file, reinterpret_cast<const char*>(rom.data()), rom.size())) return 1;
    if (!replace_file(file.string() + ".xxh3", digest, std::string(digest).size())) return 1;
    return 0;
}
