// The registration record of a game, its save type and the version record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drimzel/result.hpp"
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

    // Parses "major.minor.patch[-suffix|+suffix]"; false (and out
    // unchanged) for anything else.
    static bool from_string(const std::string& text, Version& out);
    // "major.minor.patch" in decimal followed by the suffix ("-1.-1.-1" unset).
    std::string to_string() const;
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

enum class RomSelectResult {
    Stored = 0,
    Unreadable = 1,
    NotRomImage = 2,
    OtherGame = 3,
    WrongVersion = 5,
    UnknownGame = 6,
    // The image matched but its copy could not be written to the user-data folder.
    StoreFailed = 7,
};

// Why a selection stored nothing: its result, and for StoreFailed what the
// write met ("<file> (<step>): <reason>").
struct RomSelectFailure {
    RomSelectResult result = RomSelectResult::Stored;
    std::string reason;
};
using RomSelectStatus = drimzel::Result<void, RomSelectFailure>;
// The result a selection's status stands for: Stored when it succeeded.
inline RomSelectResult select_result(const RomSelectStatus& status) {
    return status ? RomSelectResult::Stored : status.error().result;
}

void register_config_path(std::filesystem::path path);
std::filesystem::path get_config_path();

bool register_game(const GameEntry& entry);
// A copy of every registered game.
std::vector<GameEntry> registered_games();
bool check_stored_rom(const GameEntry& entry);
void check_all_stored_roms();
bool is_rom_valid(const std::u8string& game_id);
bool load_stored_rom(const std::u8string& game_id);
// Reads the file, normalises its byte order, tests its digest and stores the
// image as the game's stored ROM (an identical stored copy is left alone).
RomSelectStatus select_rom(const std::filesystem::path& file, const std::u8string& game_id);
// The same for an image the caller has already read, normalised to
// big-endian and hashed: `digest` is its XXH3-64 digest, so nothing is read
// or hashed again (Unreadable for no bytes; the byte-order test is the
// caller's).
RomSelectStatus select_rom(std::span<const uint8_t> image, uint64_t digest, const std::u8string& game_id);
bool check_hash(std::span<const uint8_t> bytes, uint64_t expected);
// Normalises a cartridge image to big-endian in place (padding it to a
// multiple of 4 bytes); false when the first word is none of the three
// byte orders.
bool normalize_rom_byte_order(std::vector<uint8_t>& bytes);

// The started game. current_game_id throws std::bad_optional_access when
// no game has started.
std::u8string current_game_id();
std::string current_mod_game_id();
std::string current_game_mode_id();
// A copy of the started game's entry, taken under the lock (empty before a
// start and after quit cleared the game): quit may clear the game from
// another thread at any moment, so no reference into it is handed out.
std::optional<GameEntry> started_game_entry();
// Marks a game as started (and clears it with an empty id).
void set_current_game(const std::u8string& game_id, const std::string& game_mode_id);

void set_project_version(const Version& version);
const Version& get_project_version();

} // namespace recomp
