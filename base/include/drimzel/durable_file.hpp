// Replacing a file so that a crash or a failed write never loses it: the new
// bytes go to a temporary file beside it, which is flushed to the disk and
// renamed over the file; the folder is flushed too, so the rename lasts.
// Optionally the previous file is first copied aside (e.g. "save.bin.bak").
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "drimzel/result.hpp"

namespace drimzel {

// The names a caller's files go by; stored files and their users rely on
// them, so each caller keeps its own.
struct ReplaceOptions {
    // The temporary file is `file` with this suffix ("launcher.json.tmp")...
    std::string temporary_suffix = ".tmp";
    // ...or, when set, this name in the file's folder ("settings.tmp").
    std::string temporary_name;
    // When set, the previous file (if there is one) is first copied to
    // `file` with this suffix ("save.bin.bak").
    std::string backup_suffix;

    // `file` + suffix as the temporary, and `file` + backup as the backup
    // when one is given.
    static ReplaceOptions with_suffix(std::string suffix, std::string backup = {}) {
        ReplaceOptions options;
        options.temporary_suffix = std::move(suffix);
        options.backup_suffix = std::move(backup);
        return options;
    }
    // `name` in the file's folder as the temporary.
    static ReplaceOptions with_name(std::string name) {
        ReplaceOptions options;
        options.temporary_name = std::move(name);
        return options;
    }
};

// The bytes of a text, for writing it out.
inline std::span<const uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Where the temporary file for `file` goes.
std::filesystem::path temporary_path(const std::filesystem::path& file, const ReplaceOptions& options);

// Replaces `file` with `bytes`. On failure `file` is as it was and no
// temporary file is left behind; the error reads
// "<file> (<step>): <reason>", the step being create, write, backup or rename.
Status replace_file(const std::filesystem::path& file, std::span<const uint8_t> bytes, const ReplaceOptions& options);

// The second half of replace_file, for writers that filled the temporary
// file (temporary_path) themselves: flushes it, keeps the backup and renames
// it over `file`. On failure the temporary file is removed.
Status commit_replacement(const std::filesystem::path& file, const ReplaceOptions& options);

// Writes `bytes` to `file` (created or truncated) and flushes them to the
// disk; not atomic on its own. The error reads "<file> (<step>): <reason>".
Status write_synced_file(const std::filesystem::path& file, std::span<const uint8_t> bytes);

// Makes a finished rename in `folder` (empty: the current one) durable; a
// failure here loses nothing, so it is not reported.
void sync_directory(const std::filesystem::path& folder);

} // namespace drimzel
