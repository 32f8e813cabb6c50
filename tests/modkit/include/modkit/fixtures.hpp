// Fixtures for the mod system's tests: a synthetic game whose code mods can
// call, hook and replace, and mod packages zipped with Debian's zip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drimzel/result.hpp"
#include "modkit/harness.hpp"
#include "recomp/sections.h"

namespace strovac_test {
class CBatch;
}

namespace modkit {

// A few MIPS functions built from C at game addresses (one code section of
// at most 4 KiB at 0x80E0A000, the test block of docs/testing.md, from ROM
// offset 0x1000) in a small ROM image, their host versions made by the C generator and built by the
// host compiler, registered as the runtime's section table
// (recomp::overlays::register_overlays, init_overlays). One at a time: the
// section table is the process's; the destructor resets it.
class SyntheticGame {
public:
    static constexpr uint32_t section_rom = 0x1000;
    static constexpr uint32_t section_vram = 0x80E0A000;
    static constexpr uint32_t section_limit = 0x1000;

    // source: C functions only (no data), built with the mod flags.
    static drimzel::Result<std::unique_ptr<SyntheticGame>> create(const std::string& source);
    ~SyntheticGame();
    SyntheticGame(const SyntheticGame&) = delete;
    SyntheticGame& operator=(const SyntheticGame&) = delete;

    // The ROM image: zeros, then the code section from 0x1000.
    const std::vector<uint8_t>& rom() const { return rom_; }
    // The source, for the qemu builds of mods that call the game.
    const std::string& source() const { return source_; }
    uint32_t vram(const std::string& function) const;
    recomp_func_t host(const std::string& function) const;
    // Description lines for a mod of this game: its section and a symbol
    // per function.
    std::string description() const;
    // A reference call's target, by the runtime's section table.
    GameResolver resolver() const;

private:
    SyntheticGame() = default;
    std::string source_;
    std::vector<uint8_t> rom_;
    std::vector<std::pair<std::string, uint32_t>> functions_; // name, vram
    std::unique_ptr<strovac_test::CBatch> host_;
    std::vector<FuncEntry> entries_;
    SectionTableEntry section_{};
    int32_t overlay_ids_[1] = {-1};
};

// Zips the files (name, bytes) into `zip` with Debian's zip, stored in the
// order given.
drimzel::Status write_ymp(const std::filesystem::path& zip,
                          const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files);

} // namespace modkit
