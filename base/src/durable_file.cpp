/*
 * Replaces a file so that its name leads to either the old bytes or the new ones, even across a
 * crash. The new bytes go to a temporary file, are flushed with fsync, and only then renamed over
 * the target. replace_file writes that temporary file itself, while commit_replacement takes one
 * the caller has already written under the name temporary_path gives for the same options. Both
 * end in rename_into_place, which can keep a backup first.
 */
#include "drimzel/durable_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace drimzel {
namespace {

Error step_failed(const std::filesystem::path& file, const char* step, int error) {
    return fail(file.string() + " (" + step + "): " + std::strerror(error));
}

// Opens the file anew because fsync flushes its data whichever descriptor wrote it. Errors name
// `named`, the file the caller asked about.
Status sync_file(const std::filesystem::path& file, const std::filesystem::path& named, const char* step) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return step_failed(named, step, errno);
    const int synced = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (synced != 0) return step_failed(named, step, error);
    return {};
}

// Copies the current `file` to `backup`, flushed; nothing to do when there
// is no file yet.
Status keep_backup(const std::filesystem::path& file, const std::filesystem::path& backup) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return {};
    std::filesystem::copy_file(file, backup, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return step_failed(file, "backup", ec.value());
    return sync_file(backup, file, "backup");
}

// Writes and flushes `file`; errors are worded for `named`.
Status write_synced(const std::filesystem::path& file, std::span<const uint8_t> bytes,
                    const std::filesystem::path& named) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return step_failed(named, "create", errno);
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    int error = 0;
    // write may take fewer bytes than asked: if it takes 60 of 100, the next turn starts 60 bytes
    // on with 40 left.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Not tried after a failed write, so the first error is the one reported.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // close runs in every case to release the descriptor, and may itself report a late write
    // error.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return step_failed(named, "write", error);
    return {};
}

// Keeps the backup and renames the flushed temporary file over `file`; the
// temporary file is removed on failure.
Status rename_into_place(const std::filesystem::path& file, const std::filesystem::path& temporary,
                         const ReplaceOptions& options) {
    Status status;
    if (!options.backup_suffix.empty()) {
        std::filesystem::path backup = file;
        backup += options.backup_suffix;
        status = keep_backup(file, backup);
    }
    // A failed backup skips the rename, so the old file stays in place. The rename swaps the name
    // in one step.
    if (status && ::rename(temporary.c_str(), file.c_str()) != 0) status = step_failed(file, "rename", errno);
    if (!status) {
        ::unlink(temporary.c_str());
        return status;
    }
    // The rename is a change to the folder, so the folder needs its own flush. A failure there is
    // not reported: the new file is already in place.
    sync_directory(file.parent_path());
    return {};
}

} // namespace

std::filesystem::path temporary_path(const std::filesystem::path& file, const ReplaceOptions& options) {
    if (!options.temporary_name.empty()) return file.parent_path() / options.temporary_name;
    std::filesystem::path temporary = file;
    // Appends without a separator: "a.bin" with the suffix ".tmp" becomes "a.bin.tmp".
    temporary += options.temporary_suffix;
    return temporary;
}

Status write_synced_file(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
    return write_synced(file, bytes, file);
}

void sync_directory(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which stands for the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

Status commit_replacement(const std::filesystem::path& file, const ReplaceOptions& options) {
    const std::filesystem::path temporary = temporary_path(file, options);
    // Must come before the rename, or a crash could leave the final name on data that had not
    // reached the disk.
    if (Status synced = sync_file(temporary, file, "write"); !synced) {
        ::unlink(temporary.c_str());
        return synced;
    }
    return rename_into_place(file, temporary, options);
}

Status replace_file(const std::filesystem::path& file, std::span<const uint8_t> bytes, const ReplaceOptions& options) {
    const std::filesystem::path temporary = temporary_path(file, options);
    if (Status written = write_synced(temporary, bytes, file); !written) {
        ::unlink(temporary.c_str());
        return written;
    }
    return rename_into_place(file, temporary, options);
}

} // namespace drimzel
