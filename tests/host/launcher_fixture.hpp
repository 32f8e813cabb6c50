// Shared by the launcher tests: a temporary tree, an 8 MiB ROM image whose
// digest comes from xxhsum, and an environment that points into the tree.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "launcher.hpp"
#include "rom_validation.hpp"
#include "testkit/roms.hpp"

namespace launcher_test {

namespace fs = std::filesystem;

// The image has exactly rom_image_size bytes, because a candidate of another size is turned away
// with rom_size_message.
inline std::vector<uint8_t> rom_image() { return testkit::synthetic_rom(drimzel::rom_image_size, 0xC0FFEE11); }

// Parent folders are made first, as ofstream does not create them. A failed assertion in here
// returns from this helper but not from the test that called it.
inline void write_file(const fs::path& path, const void* data, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    ASSERT_TRUE(out.good()) << path;
}

inline void write_text(const fs::path& path, const std::string& text) { write_file(path, text.data(), text.size()); }

// A file that is missing or cannot be opened reads as an empty string.
inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LauncherTree : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/dzl-launcher-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        env_.settings_folder = dir_ / "settings";
        // SDL reports the executable's folder with a trailing separator.
        env_.executable_folder = (dir_ / "a" / "b" / "c" / "bin").string() + "/";
        fs::create_directories(env_.executable_folder);
        rom_ = rom_image();
        // The ROM has to be on disk before the next step, which takes the digest from the file.
        valid_ = write_rom(dir_ / "games" / "rom" / "drimzel.z64");
        env_.expected_digest = testkit::xxhsum_h3(valid_);
        ASSERT_NE(env_.expected_digest, 0u);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write_rom(const fs::path& path) {
        write_file(path, rom_.data(), rom_.size());
        return path;
    }
    fs::path launcher_json() const { return env_.settings_folder / "launcher.json"; }
    // Level 0 is bin, 3 is a, and 4 is the temporary tree itself. The path is built without the
    // trailing separator, since parent_path() of "bin/" would give "bin" and shift the levels by
    // one.
    fs::path exe_level(int up) const {
        fs::path p = dir_ / "a" / "b" / "c" / "bin";
        for (int i = 0; i < up; i++) p = p.parent_path();
        return p;
    }
    void place_save(int up) {
        write_text(exe_level(up) / "userdata" / "saves" / "controller-1.mpk", std::string(32768, '\0'));
    }

    fs::path dir_;
    drimzel::LauncherEnvironment env_;
    std::vector<uint8_t> rom_;
    fs::path valid_;
};

} // namespace launcher_test
