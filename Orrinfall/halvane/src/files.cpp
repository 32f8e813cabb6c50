/*
 * Replaces a file by filling a temporary one next to it and then committing it, with the previous
 * content kept as a backup for readers. A caller opens the output, writes and closes it, then
 * finalizes; write_text_with_backup does all of this itself. Each step takes its names from the
 * same options, so they agree on the paths.
 */
#include "recomp/files.hpp"

#include <unistd.h>

#include "drimzel/durable_file.hpp"

namespace recomp {
namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path p = path;
    p += suffix;
    return p;
}

// The names stored files go by: path.temp while written, path.bak kept.
drimzel::ReplaceOptions backup_options() { return drimzel::ReplaceOptions::with_suffix(".temp", ".bak"); }

} // namespace

// A null file counts as failure. Data still in the stdio buffer is not covered, so flush first.
bool fsync_file(FILE* file) { return file != nullptr && ::fsync(fileno(file)) == 0; }

std::ifstream open_input_backup_file(const std::filesystem::path& path, std::ios_base::openmode mode) {
    return std::ifstream(with_suffix(path, ".bak"), mode | std::ios_base::in);
}

// The backup is used only if the file cannot be opened; damaged content does not trigger it.
std::ifstream open_input_file_with_backup(const std::filesystem::path& path, std::ios_base::openmode mode) {
    std::ifstream in(path, mode | std::ios_base::in);
    if (in.good()) return in;
    return open_input_backup_file(path, mode);
}

std::ofstream open_output_file_with_backup(const std::filesystem::path& path, std::ios_base::openmode mode) {
    return std::ofstream(drimzel::temporary_path(path, backup_options()),
                         mode | std::ios_base::out | std::ios_base::trunc);
}

bool finalize_output_file_with_backup(const std::filesystem::path& path) {
    return drimzel::commit_replacement(path, backup_options()).ok();
}

bool write_text_with_backup(const std::filesystem::path& path, std::string_view text) {
    {
        std::ofstream out = open_output_file_with_backup(path, std::ios::binary);
        if (!out.is_open()) return false;
        out.write(text.data(), (std::streamsize)text.size());
        // Closing flushes the buffer, so a full disk may show only here; the check must follow it.
        out.close();
        // A short write (full disk) must not replace the previous file.
        if (out.fail()) {
            std::error_code ec;
            std::filesystem::remove(drimzel::temporary_path(path, backup_options()), ec);
            return false;
        }
    }
    return finalize_output_file_with_backup(path);
}

} // namespace recomp
