#include "recomp/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace recomp {
namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path p = path;
    p += suffix;
    return p;
}

bool fsync_path(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool fsync_file(FILE* file) { return file != nullptr && ::fsync(fileno(file)) == 0; }

bool write_file_durably(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= (size_t)n;
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    return ok;
}

void sync_directory(const std::filesystem::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::ifstream open_input_backup_file(const std::filesystem::path& path, std::ios_base::openmode mode) {
    return std::ifstream(with_suffix(path, ".bak"), mode | std::ios_base::in);
}

std::ifstream open_input_file_with_backup(const std::filesystem::path& path, std::ios_base::openmode mode) {
    std::ifstream in(path, mode | std::ios_base::in);
    if (in.good()) return in;
    return open_input_backup_file(path, mode);
}

std::ofstream open_output_file_with_backup(const std::filesystem::path& path, std::ios_base::openmode mode) {
    return std::ofstream(with_suffix(path, ".temp"), mode | std::ios_base::out | std::ios_base::trunc);
}

bool finalize_output_file_with_backup(const std::filesystem::path& path) {
    std::filesystem::path temp = with_suffix(path, ".temp");
    std::filesystem::path backup = with_suffix(path, ".bak");
    std::error_code ec;
    if (!std::filesystem::exists(temp, ec) || !fsync_path(temp)) return false;
    if (std::filesystem::exists(path, ec)) {
        std::filesystem::copy_file(path, backup, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) return false;
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) return false;
    // Make the rename itself durable.
    sync_directory(path.parent_path());
    return true;
}

} // namespace recomp
