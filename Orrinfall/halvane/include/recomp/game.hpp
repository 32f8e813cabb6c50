// The registration record of a game, its save type and the version record.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "recomp.h"

namespace recomp {

enum class SaveType : uint32_t {
    None = 0,
    Eeprom4Kbit = 1,
    Eeprom16Kbit = 2,
    Sram = 3,
    FlashRam = 4,
    AllKinds = 5,
};

struct Version {
    int major = -1;
    int minor = -1;
    int patch = -1;
    std::string suffix;

    Version() = default;
    Version(int major_, int minor_, int patch_, std::string suffix_ = {})
        : major(major_), minor(minor_), patch(patch_), suffix(std::move(suffix_)) {}
};

struct GameEntry {
    uint64_t rom_digest = 0;
    std::string header_name;
    std::string display_name;
    std::u8string game_id;
    std::string mod_game_id;
    SaveType save_type = SaveType::None;
    bool enabled = false;
    std::function<std::vector<uint8_t>(std::span<const uint8_t>)> rom_decompressor;
    bool rom_is_compressed = false;
    gpr entry_address = 0;
    recomp_func_t entry_function = nullptr;
    recomp_func_t thread_start_hook = nullptr;
    recomp_func_t init_hook = nullptr;

    std::u8string stored_filename() const { return game_id + u8".z64"; }
};

// The entry of the started game, or null before a game starts.
const GameEntry* current_game_entry();

} // namespace recomp
