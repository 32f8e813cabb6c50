// File helpers with a backup copy: a file is rewritten through path.temp,
// the previous version is kept as path.bak, and readers fall back to the
// backup when the file itself cannot be read.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string_view>

namespace recomp {

std::ifstream open_input_file_with_backup(const std::filesystem::path& path,
                                          std::ios_base::openmode mode = std::ios_base::in);
std::ifstream open_input_backup_file(const std::filesystem::path& path,
                                     std::ios_base::openmode mode = std::ios_base::in);
// Opens path.temp for writing.
std::ofstream open_output_file_with_backup(const std::filesystem::path& path,
                                           std::ios_base::openmode mode = std::ios_base::out);
// Flushes path.temp to disk, keeps the current file as path.bak and renames
// path.temp over path, so a crash leaves either the old or the new file
// whole. False (with path untouched and path.temp removed) when any step
// fails.
bool finalize_output_file_with_backup(const std::filesystem::path& path);

// Writes a whole text through path.temp and finalize_output_file_with_backup.
// False when any step fails; the file and its backup are then as they were.
bool write_text_with_backup(const std::filesystem::path& path, std::string_view text);

// Flushes a stdio file's data to the disk.
bool fsync_file(FILE* file);

} // namespace recomp
