/*
 * Reads the files of a pack through one interface, whether the pack is a zip archive or a folder.
 * The zip side maps the archive into memory, indexes its usable entries by name once in the
 * constructor, and decodes an entry from the mapping on each load. The folder side keeps no index:
 * it resolves each path on disk again and refuses those that leave the root. Iteration on both
 * sides compares against an end iterator made in the constructor. Callers can ask getSize for the
 * buffer size before calling load.
 */
#include "veltra/file_system.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>

#include "drimzel/log.hpp"
#include "recomp/zip.hpp"

namespace fs = std::filesystem;

namespace Veltra {

// ---------------------------------------------------------------------------
// MappedFile

MappedFile::MappedFile(const fs::path& path) { open(path); }

MappedFile::~MappedFile() { close(); }

// Each handle goes back to its sentinel once released, so repeated calls do nothing more and open
// can call this from a half-finished state. The size is cleared last because munmap needs it.
void MappedFile::close() {
    if (fileData != MAP_FAILED) {
        munmap(fileData, size_t(fileSize));
        fileData = MAP_FAILED;
    }
    if (fileDescriptor != -1) {
        ::close(fileDescriptor);
        fileDescriptor = -1;
    }
    fileSize = 0;
}

bool MappedFile::open(const fs::path& path) {
    // Releases an earlier mapping first, so one object can be reused for another file.
    close();
    fileDescriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fileDescriptor == -1) {
        drimzel::log::error(drimzel::log::render, "open for %s failed with error %s.\n", path.c_str(), strerror(errno));
        return false;
    }
    const off_t end = lseek(fileDescriptor, 0, SEEK_END);
    if (end == off_t(-1)) {
        drimzel::log::error(drimzel::log::render, "lseek failed with error %s.\n", strerror(errno));
        close();
        return false;
    }
    fileSize = uint64_t(end);
    // A mapping of length zero is an error, so an empty file ends in the failure branch below and
    // counts as not opened.
    fileData = mmap(nullptr, size_t(fileSize), PROT_READ, MAP_PRIVATE, fileDescriptor, 0);
    if (fileData == MAP_FAILED) {
        drimzel::log::error(drimzel::log::render, "mmap failed with error %s.\n", strerror(errno));
        close();
        return false;
    }
    return true;
}

bool MappedFile::isOpen() const { return fileData != MAP_FAILED; }

// ---------------------------------------------------------------------------
// FileSystemZip

namespace {

// The values index the methods table in FileSystemZip::load, so their order must match that table.
enum ZipCompression : uint32_t { Stored = 0, Deflate = 1, Zstandard = 2 };

constexpr uint32_t DosDirectoryAttribute = 0x10;

using ZipEntryMap = std::unordered_map<std::string, FileSystemZipInfo>;

class FileSystemZipIterator : public FileSystemIteratorImplementation {
public:
    explicit FileSystemZipIterator(ZipEntryMap::const_iterator node) : node(node) {}
    const std::string& value() override { return node->first; }
    void increment() override { ++node; }
    bool compare(const FileSystemIteratorImplementation* other) const override {
        // The cast gives null for a null pointer or another file system's iterator, which then
        // compares as unequal.
        const auto* zip = dynamic_cast<const FileSystemZipIterator*>(other);
        return zip != nullptr && zip->node == node;
    }

private:
    ZipEntryMap::const_iterator node;
};

// Sizes a caller can allocate and the reader can trust: a stored entry's
// two sizes agree.
bool isLoadable(const FileSystemZipInfo& info) {
    // A size equal to the limit still passes. Both sizes are checked, since either can drive an
    // allocation or a read.
    if (info.uncompressedSize > PackFileSizeLimit || info.compressedSize > PackFileSizeLimit) {
        return false;
    }
    return info.compression != Stored || info.compressedSize == info.uncompressedSize;
}

} // namespace

// Member order matters: archive is declared after mappedFile and so destroyed before it, which
// keeps the mapped bytes alive for as long as the reader exists.
struct FileSystemZip::Implementation {
    ZipEntryMap entryMap;
    std::shared_ptr<FileSystemZipIterator> endIterator;
    fs::path packPath;
    MappedFile mappedFile;
    std::string basePath;
    bool opened = false;
    // The reader over the mapping: it checks the local headers and decodes.
    std::unique_ptr<dzl::zip::Archive> archive;
};

FileSystemZip::FileSystemZip(const fs::path& path, const std::string& zipBasePath)
    : implementation(std::make_unique<Implementation>()) {
    Implementation& im = *implementation;
    if (!im.mappedFile.open(path)) {
        // Iterating a pack that did not open ends at once.
        im.endIterator = std::make_shared<FileSystemZipIterator>(im.entryMap.end());
        return;
    }
    im.archive = dzl::zip::Archive::open_memory({im.mappedFile.data(), im.mappedFile.size()});
    // A file that maps but is not accepted as an archive leaves opened false and the index empty.
    im.opened = im.archive != nullptr;
    // The added slash makes the prefix end at a folder boundary: with base "pack", "pack/a.png" is
    // indexed as "a.png", while "package/a.png" does not match.
    im.basePath = zipBasePath.empty() ? std::string() : zipBasePath + "/";
    im.packPath = path;
    if (im.opened) {
        for (const dzl::zip::Entry& entry : im.archive->entries()) {
            // Names are normalised before the slash and prefix tests below, which look for forward
            // slashes.
            std::string name = withForwardSlashes(entry.name);
            const bool directory =
                (!name.empty() && name.back() == '/') || (entry.external_attributes & DosDirectoryAttribute) != 0;
            // Bit 0 of the zip flags marks an encrypted entry; it is left out of the index, so
            // lookups report it as absent.
            const bool encrypted = (entry.flags & 1u) != 0;
            if (directory || encrypted) {
                continue;
            }
            if (!im.basePath.empty()) {
                if (name.compare(0, im.basePath.size(), im.basePath) != 0) {
                    continue;
                }
                name.erase(0, im.basePath.size());
            }
            FileSystemZipInfo info;
            switch (dzl::zip::Method(entry.method)) {
            case dzl::zip::Method::Stored:
                info.compression = Stored;
                break;
            case dzl::zip::Method::Deflate:
                info.compression = Deflate;
                break;
            case dzl::zip::Method::Zstd:
                info.compression = Zstandard;
                break;
            default:
                // Continues the entry loop, not the switch: an entry with another compression
                // method never enters the index.
                continue;
            }
            info.localHeaderOffset = entry.local_header_offset;
            info.compressedSize = entry.compressed_size;
            info.uncompressedSize = entry.uncompressed_size;
            info.crc32 = entry.crc32;
            // When two entries end up with the same name, the later one in the archive's list
            // wins.
            im.entryMap.insert_or_assign(std::move(name), info);
        }
    }
    // Taken after the index is filled, because inserting can rehash the map and invalidate
    // iterators.
    im.endIterator = std::make_shared<FileSystemZipIterator>(im.entryMap.end());
}

FileSystemZip::~FileSystemZip() = default;

std::unique_ptr<FileSystem> FileSystemZip::create(const fs::path& path, const std::string& zipBasePath) {
    auto zip = std::make_unique<FileSystemZip>(path, zipBasePath);
    // Unlike the constructor, which leaves an empty object behind, this reports an unusable
    // archive as null.
    if (!zip->isOpen()) {
        return nullptr;
    }
    return zip;
}

bool FileSystemZip::isOpen() const { return implementation->opened; }

FileSystem::Iterator FileSystemZip::begin() const {
    return Iterator{std::make_shared<FileSystemZipIterator>(implementation->entryMap.begin())};
}

FileSystem::Iterator FileSystemZip::end() const { return Iterator{implementation->endIterator}; }

// Decodes one entry into dst. The name must match the indexed key exactly, base path already
// removed. A found entry implies a live archive, since the index is filled only when the archive
// opened.
bool FileSystemZip::load(const std::string& path, uint8_t* dst, size_t dstSize) const {
    const Implementation& im = *implementation;
    const auto it = im.entryMap.find(path);
    if (it == im.entryMap.end()) {
        return false;
    }
    const FileSystemZipInfo& info = it->second;
    // The buffer may be larger than the entry; the bytes past the uncompressed size are left
    // alone. A smaller one is refused before anything is written.
    if (!isLoadable(info) || dstSize < info.uncompressedSize) {
        return false;
    }
    // Rebuilds from the index the fields needed to find, decode and check the data; the rest keep
    // their defaults.
    dzl::zip::Entry entry;
    constexpr dzl::zip::Method methods[] = {dzl::zip::Method::Stored, dzl::zip::Method::Deflate,
                                            dzl::zip::Method::Zstd};
    entry.method = uint16_t(methods[info.compression]);
    entry.crc32 = info.crc32;
    entry.compressed_size = info.compressedSize;
    entry.uncompressed_size = info.uncompressedSize;
    entry.local_header_offset = info.localHeaderOffset;
    const std::span<uint8_t> out(dst, size_t(info.uncompressedSize));
    // Stored and Deflate data is extracted by the archive reader. Zstandard data is fetched raw
    // and decompressed here, so its length and checksum must be checked here as well.
    if (info.compression != Zstandard) {
        return im.archive->extract_into(entry, out) == dzl::zip::ExtractError::None;
    }
    const auto raw = im.archive->raw_bytes(entry);
    if (!raw) {
        return false;
    }
    const size_t produced = ZSTD_decompress(out.data(), out.size(), raw->data(), raw->size());
    // The error test comes first because ZSTD_decompress returns either a byte count or an error
    // code in the same value. A short result or a wrong checksum also fails, though dst has been
    // written by then.
    return !ZSTD_isError(produced) && produced == out.size() && dzl::zip::crc32(out) == info.crc32;
}

size_t FileSystemZip::getSize(const std::string& path) const {
    const auto it = implementation->entryMap.find(path);
    // Zero stands for missing, not loadable and truly empty alike. exists looks at the index
    // alone, so it can be true for an entry that load refuses.
    if (it == implementation->entryMap.end() || !isLoadable(it->second)) {
        return 0;
    }
    return size_t(it->second.uncompressedSize);
}

bool FileSystemZip::exists(const std::string& path) const { return implementation->entryMap.contains(path); }

std::string FileSystemZip::makeCanonical(const std::string& path) const { return path; }

// ---------------------------------------------------------------------------
// FileSystemDirectory

namespace {

// Compares whole path components, not characters: for root /packs/a, /packs/a/b is inside but
// /packs/ab is not, because "ab" differs from "a". The root itself counts as inside.
bool isWithin(const fs::path& root, const fs::path& path) {
    auto p = path.begin();
    for (const fs::path& part : root) {
        if (p == path.end() || *p != part) {
            return false;
        }
        ++p;
    }
    return true;
}

// Where path leads inside the folder, symbolic links resolved as far as the
// file exists; none for an empty or absolute path, or one that leads out of
// the folder by '..' or a link (or holds a NUL, where the system would cut
// it short). Without ec a failure other than absence throws.
std::optional<fs::path> resolveInside(const fs::path& root, const std::string& path, std::error_code* ec) {
    const fs::path relative(path);
    // An absolute path must be stopped here, since joining it to root would discard root.
    if (path.empty() || relative.is_absolute() || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    fs::path base, full;
    if (ec != nullptr) {
        base = fs::weakly_canonical(root, *ec);
        // Runs only after the first call succeeded; a second call would overwrite its error in ec.
        if (!*ec) {
            full = fs::weakly_canonical(root / relative, *ec);
        }
        if (*ec) {
            return std::nullopt;
        }
    } else {
        base = fs::weakly_canonical(root);
        full = fs::weakly_canonical(root / relative);
    }
    // Tested after links and '..' are resolved on both sides, so "a/../b" passes and "../b" does
    // not.
    if (!isWithin(base, full)) {
        return std::nullopt;
    }
    return full;
}

} // namespace

class FileSystemDirectoryIterator : public FileSystemIteratorImplementation {
public:
    // A default-constructed iterator is the end position, since its directoryIterator equals the
    // one reached after the last entry.
    FileSystemDirectoryIterator() = default;
    explicit FileSystemDirectoryIterator(const fs::path& root)
        : directoryIterator(root), rootPath(root), canonicalRoot(fs::weakly_canonical(root)) {
        // The first entry may be a folder or an outside link, so the start needs the same
        // filtering as each increment.
        skipToPackFile();
    }

    const std::string& value() override {
        if (!cachedValueValid) {
            // fs::relative resolves links, so a link inside the folder is listed under its
            // target's path. The result is cached because value returns a reference and may be
            // called repeatedly at one position.
            cachedValue = fs::relative(directoryIterator->path(), rootPath).string();
            cachedValueValid = true;
        }
        return cachedValue;
    }

    void increment() override {
        cachedValueValid = false;
        ++directoryIterator;
        skipToPackFile();
    }

    bool compare(const FileSystemIteratorImplementation* other) const override {
        const auto* directory = dynamic_cast<const FileSystemDirectoryIterator*>(other);
        return directory != nullptr && directory->directoryIterator == directoryIterator;
    }

private:
    // A regular file, through a link only when the link stays in the folder.
    bool isPackFile(const fs::directory_entry& entry) const {
        // Follows links, so a link to a folder or to nothing is rejected here.
        if (!entry.is_regular_file()) {
            return false;
        }
        return !entry.is_symlink() || isWithin(canonicalRoot, fs::weakly_canonical(entry.path()));
    }

    void skipToPackFile() {
        while (directoryIterator != fs::recursive_directory_iterator() && !isPackFile(*directoryIterator)) {
            ++directoryIterator;
        }
    }

    fs::recursive_directory_iterator directoryIterator;
    fs::path rootPath;
    fs::path canonicalRoot;
    std::string cachedValue;
    bool cachedValueValid = false;
};

FileSystemDirectory::FileSystemDirectory(const fs::path& rootPath)
    : rootPath(rootPath), endIterator(std::make_shared<FileSystemDirectoryIterator>()) {}

FileSystem::Iterator FileSystemDirectory::begin() const {
    // Opens the folder anew for each walk, and throws if it cannot be opened.
    return Iterator{std::make_shared<FileSystemDirectoryIterator>(rootPath)};
}

FileSystem::Iterator FileSystemDirectory::end() const { return Iterator{endIterator}; }

bool FileSystemDirectory::load(const std::string& path, uint8_t* dst, size_t dstSize) const {
    std::error_code ec;
    const auto file = resolveInside(rootPath, path, &ec);
    // Folders and other special files stop here, even though exists accepts them.
    if (!file || !fs::is_regular_file(*file, ec)) {
        return false;
    }
    const uintmax_t size = fs::file_size(*file, ec);
    if (ec || size > PackFileSizeLimit) {
        return false;
    }
    std::ifstream stream(*file, std::ios::binary);
    if (!stream) {
        return false;
    }
    // Reads at most dstSize bytes: a 100-byte buffer for a 250-byte file gets the first 100 and
    // the call succeeds, where the zip version would refuse.
    stream.read(reinterpret_cast<char*>(dst), std::streamsize(std::min<uintmax_t>(dstSize, size)));
    return !stream.bad();
}

size_t FileSystemDirectory::getSize(const std::string& path) const {
    std::error_code ec;
    const auto file = resolveInside(rootPath, path, &ec);
    if (!file) {
        return 0;
    }
    const uintmax_t size = fs::file_size(*file, ec);
    // The condition groups as (ec or too large), so either one gives 0, the same answer as for an
    // empty file.
    return ec || size > PackFileSizeLimit ? 0 : size_t(size);
}

bool FileSystemDirectory::exists(const std::string& path) const {
    // Passing no error code means that a failure such as denied access throws instead of reading
    // as "does not exist".
    const auto file = resolveInside(rootPath, path, nullptr);
    if (!file) {
        return false;
    }
    const fs::file_type type = fs::status(*file).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

std::string FileSystemDirectory::makeCanonical(const std::string& path) const {
    std::error_code ec;
    const auto file = resolveInside(rootPath, path, &ec);
    if (!file) {
        return std::string();
    }
    // Unlike the weak form used above, this requires the file to exist, so a missing file yields
    // an empty string.
    const fs::path canonical = fs::canonical(*file, ec);
    if (ec) {
        return std::string();
    }
    const fs::path root = fs::canonical(rootPath, ec);
    if (ec) {
        return std::string();
    }
    // Both paths are fully resolved, so a plain text comparison is enough: "a/../b.png" comes back
    // as "b.png".
    return canonical.lexically_relative(root).string();
}

} // namespace Veltra
