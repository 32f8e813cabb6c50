// The registered games, the stored copy of the user's ROM and the started
// game.
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "drimzel/durable_file.hpp"
#include "kelvarn/error_handling.hpp"
#include "recomp/files.hpp"
#include "recomp/game.hpp"
#include "recomp/mod_context.hpp"
#include "recomp/rom.hpp"

namespace recomp {
namespace {

struct U8Hash {
    size_t operator()(const std::u8string& s) const { return std::hash<std::u8string>{}(s); }
};

// Guards game_roms and valid_game_roms. It is released before files are read, so slow disk work
// does not hold up other threads.
std::mutex game_roms_mutex;
std::unordered_map<std::u8string, GameEntry, U8Hash> game_roms;
std::unordered_set<std::u8string, U8Hash> valid_game_roms;
std::filesystem::path config_path;

// Guards the three variables below, which describe the started game. set_current_game takes
// game_roms_mutex while holding this one, so code that holds game_roms_mutex must not take this
// lock, or the two could deadlock.
std::mutex current_game_mutex;
std::optional<std::u8string> current_game;
std::string current_game_mode;
std::optional<GameEntry> current_entry;

Version project_version{1, 1, 0};

// An unreadable file and an empty one both give an empty vector; callers that care treat the two
// alike.
std::vector<uint8_t> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path stored_path(const GameEntry& entry) { return config_path / entry.stored_filename(); }

// A copy of the registered entry, taken under the lock.
std::optional<GameEntry> find_game(const std::u8string& game_id) {
    std::lock_guard lock(game_roms_mutex);
    auto it = game_roms.find(game_id);
    if (it == game_roms.end()) return std::nullopt;
    return it->second;
}

// Whether the file at path holds exactly these bytes; false when it cannot
// be read. Compared a piece at a time: the copy is never loaded whole.
bool file_holds(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::error_code ec;
    // The size is compared first, which settles most differing files without reading them and
    // makes the reads below match the file's length.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size != bytes.size()) return false;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> piece(1u << 20);
    for (size_t offset = 0; offset < bytes.size(); offset += piece.size()) {
        // The last piece may be short: an image of 2.5 MiB is read as two pieces of 1 MiB and one
        // of half that.
        const size_t count = std::min(piece.size(), bytes.size() - offset);
        if (!in.read(piece.data(), (std::streamsize)count)) return false;
        if (std::memcmp(piece.data(), bytes.data() + offset, count) != 0) return false;
    }
    return true;
}

RomSelectFailure select_failure(RomSelectResult result) { return RomSelectFailure{result, {}}; }

// The end of a selection, for a big-endian image and its digest: a match is
// stored (a stored copy that already holds the image is left as it is), a
// mismatch is told apart by the header name.
RomSelectStatus store_selected(const GameEntry& entry, std::span<const uint8_t> image, uint64_t digest) {
    // The digest is taken as given and not recomputed here, so it must belong to this very image.
    if (digest == entry.rom_digest) {
        const std::filesystem::path stored = stored_path(entry);
        if (file_holds(stored, image)) return {};
        const drimzel::Status written =
            drimzel::replace_file(stored, image, drimzel::ReplaceOptions::with_suffix(".tmp"));
        if (!written) return RomSelectFailure{RomSelectResult::StoreFailed, written.error().message};
        return {};
    }
    // Without a known header name the two kinds of mismatch cannot be told apart, and the answer
    // is WrongVersion.
    if (entry.header_name.empty()) return select_failure(RomSelectResult::WrongVersion);
    const std::string& name = entry.header_name;
    // The name is expected at offset 0x20. The size test keeps the comparison inside the image: a
    // name of 10 bytes needs at least 42.
    if (image.size() >= 0x20 + name.size() && std::equal(name.begin(), name.end(), image.begin() + 0x20)) {
        return select_failure(RomSelectResult::WrongVersion);
    }
    return select_failure(RomSelectResult::OtherGame);
}

} // namespace

// Reads three dotted numbers and an optional suffix that starts with '-' or '+'. For "1.2.3-rc"
// the dots are at 1 and 3, the patch digits end at 5, and "-rc" is the suffix. out is written only
// on success.
bool Version::from_string(const std::string& text, Version& out) {
    if (text.empty()) return false;
    size_t first = text.find('.');
    if (first == std::string::npos || first + 1 >= text.size()) return false;
    size_t second = text.find('.', first + 1);
    if (second == std::string::npos) return false;
    auto number = [](const std::string& digits, int& value) {
        // At most five digits, so std::stol can neither overflow nor throw. "70000" passes this
        // test and is refused by the limit below.
        if (digits.empty() || digits.size() > 5) return false;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
        }
        long v = std::stol(digits);
        if (v > 65535) return false;
        value = (int)v;
        return true;
    };
    int major = 0, minor = 0, patch = 0;
    if (!number(text.substr(0, first), major) || !number(text.substr(first + 1, second - first - 1), minor)) {
        return false;
    }
    size_t end = second + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') end++;
    // An empty run of digits is refused, so "1.2." and "1.2.-rc" both fail.
    if (!number(text.substr(second + 1, end - second - 1), patch)) return false;
    std::string suffix = text.substr(end);
    if (!suffix.empty() && suffix[0] != '-' && suffix[0] != '+') return false;
    out = Version{major, minor, patch, suffix};
    return true;
}

std::string Version::to_string() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + suffix;
}

// The path is read and written without a lock, so it must be set before other threads use stored
// files.
void register_config_path(std::filesystem::path path) { config_path = std::move(path); }
std::filesystem::path get_config_path() { return config_path; }

// An empty display name ends the process. For an id already registered, emplace keeps the first
// entry and the call still returns true.
bool register_game(const GameEntry& entry) {
    if (entry.display_name.empty()) {
        kelvarn::error_handling::message_box("Game display name was not set.");
        kelvarn::error_handling::quick_exit(__FILE__, __LINE__, __func__, 1);
    }
    {
        // The scope ends before the mod context's lock is taken, so the two locks are not held
        // together here.
        std::lock_guard lock(game_roms_mutex);
        game_roms.emplace(entry.game_id, entry);
    }
    if (!entry.mod_game_id.empty()) {
        std::lock_guard lock(mods::mod_context_mutex);
        mods::mod_context().register_game(entry.mod_game_id);
    }
    return true;
}

std::vector<GameEntry> registered_games() {
    std::lock_guard lock(game_roms_mutex);
    std::vector<GameEntry> entries;
    for (const auto& [id, entry] : game_roms) entries.push_back(entry);
    return entries;
}

bool check_hash(std::span<const uint8_t> bytes, uint64_t expected) {
    return XXH3_64bits(bytes.data(), bytes.size()) == expected;
}

// Deletes the stored file when its digest does not match. A missing file reads as empty bytes and
// normally fails the same way; the error from remove is ignored.
bool check_stored_rom(const GameEntry& entry) {
    std::vector<uint8_t> bytes = read_whole_file(stored_path(entry));
    if (check_hash(bytes, entry.rom_digest)) return true;
    std::error_code ec;
    std::filesystem::remove(stored_path(entry), ec);
    return false;
}

void check_all_stored_roms() {
    std::vector<GameEntry> entries;
    {
        // The entries are copied so that the files can be read and hashed without holding the
        // lock.
        std::lock_guard lock(game_roms_mutex);
        for (const auto& [id, entry] : game_roms) entries.push_back(entry);
    }
    for (const GameEntry& entry : entries) {
        if (check_stored_rom(entry)) {
            std::lock_guard lock(game_roms_mutex);
            valid_game_roms.insert(entry.game_id);
        }
    }
}

// Answers from the results check_all_stored_roms has recorded, without touching the disk.
bool is_rom_valid(const std::u8string& game_id) {
    std::lock_guard lock(game_roms_mutex);
    return valid_game_roms.count(game_id) != 0;
}

// Hashes the very bytes it then hands to set_rom_contents, so a file that changed since an earlier
// check is caught. A mismatch deletes the file.
bool load_stored_rom(const std::u8string& game_id) {
    const std::optional<GameEntry> entry = find_game(game_id);
    if (!entry) return false;
    std::vector<uint8_t> bytes = read_whole_file(stored_path(*entry));
    if (!check_hash(bytes, entry->rom_digest)) {
        std::error_code ec;
        std::filesystem::remove(stored_path(*entry), ec);
        return false;
    }
    set_rom_contents(std::move(bytes));
    return true;
}

// Brings an image to big-endian order, recognised by its first four bytes. False means that they
// match none of the three known orders; the padding has then still been applied.
bool normalize_rom_byte_order(std::vector<uint8_t>& bytes) {
    // Pads with zeros to a multiple of 4, so 10 bytes become 12. The swap loops rely on this, as
    // they reach up to i + 3.
    if (bytes.size() % 4 != 0) bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    if (bytes.size() < 4) return false;
    const uint8_t* b = bytes.data();
    if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40) return true;
    if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) {
        // Swaps the bytes of each 16-bit half: 37 80 40 12 becomes 80 37 12 40.
        for (size_t i = 0; i < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
        return true;
    }
    if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) {
        // Reverses each 32-bit word: 40 12 37 80 becomes 80 37 12 40.
        for (size_t i = 0; i < bytes.size(); i += 4) {
            std::swap(bytes[i], bytes[i + 3]);
            std::swap(bytes[i + 1], bytes[i + 2]);
        }
        return true;
    }
    return false;
}

RomSelectStatus select_rom(const std::filesystem::path& file, const std::u8string& game_id) {
    const std::optional<GameEntry> entry = find_game(game_id);
    if (!entry) return select_failure(RomSelectResult::UnknownGame);
    std::vector<uint8_t> bytes = read_whole_file(file);
    if (bytes.empty()) return select_failure(RomSelectResult::Unreadable);
    if (!normalize_rom_byte_order(bytes)) return select_failure(RomSelectResult::NotRomImage);
    // Hashed after padding and reordering, so the same dump gives one digest in any of the three
    // orders. rom_digest must be that of the big-endian image.
    return store_selected(*entry, bytes, XXH3_64bits(bytes.data(), bytes.size()));
}

// For an image already in memory: it must be big-endian, because nothing is reordered or checked
// for that here.
RomSelectStatus select_rom(std::span<const uint8_t> image, uint64_t digest, const std::u8string& game_id) {
    const std::optional<GameEntry> entry = find_game(game_id);
    if (!entry) return select_failure(RomSelectResult::UnknownGame);
    if (image.empty()) return select_failure(RomSelectResult::Unreadable);
    return store_selected(*entry, image, digest);
}

// Throws std::bad_optional_access when no game is set, whereas the mod id and mode getters return
// an empty string.
std::u8string current_game_id() {
    std::lock_guard lock(current_game_mutex);
    return current_game.value();
}

std::string current_mod_game_id() {
    std::lock_guard lock(current_game_mutex);
    return current_entry ? current_entry->mod_game_id : std::string{};
}

std::string current_game_mode_id() {
    std::lock_guard lock(current_game_mutex);
    return current_game_mode;
}

std::optional<GameEntry> started_game_entry() {
    std::lock_guard lock(current_game_mutex);
    return current_entry;
}

// An empty id clears the game but still records the mode. With an unregistered id, current_game is
// set while current_entry stays empty.
void set_current_game(const std::u8string& game_id, const std::string& game_mode_id) {
    std::lock_guard lock(current_game_mutex);
    current_game_mode = game_mode_id;
    if (game_id.empty()) {
        current_game.reset();
        current_entry.reset();
        return;
    }
    current_game = game_id;
    current_entry = find_game(game_id);
}

void set_project_version(const Version& version) { project_version = version; }
// Returns a reference to the one global without a lock, so a later set_project_version shows
// through it.
const Version& get_project_version() { return project_version; }

} // namespace recomp
