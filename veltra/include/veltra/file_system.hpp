// Texture-pack file systems: a pack is read only through FileSystem, as a
// zip mapped into memory (FileSystemZip) or as a folder
// (FileSystemDirectory). Paths inside a pack are relative to its root, use
// '/' and compare byte for byte. A pack is untrusted input: no operation
// reads outside the zip's mapping or reaches outside the folder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

namespace Veltra {

// A pack file or entry larger than this reads as size 0 and does not load:
// callers allocate what getSize says.
inline constexpr uint64_t PackFileSizeLimit = uint64_t(512) << 20;

// A path of a pack's own with '\\' read as '/'.
inline std::string withForwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

class FileSystemIteratorImplementation {
public:
    virtual ~FileSystemIteratorImplementation() = default;
    // The current file's path relative to the pack root.
    virtual const std::string& value() = 0;
    virtual void increment() = 0;
    virtual bool compare(const FileSystemIteratorImplementation* other) const = 0;
};

class FileSystem {
public:
    // Copies of an iterator share one position.
    struct Iterator {
        std::shared_ptr<FileSystemIteratorImplementation> implementation;

        const std::string& operator*() const { return implementation->value(); }
        Iterator& operator++() {
            implementation->increment();
            return *this;
        }
        bool operator==(const Iterator& other) const { return implementation->compare(other.implementation.get()); }
    };

    virtual ~FileSystem() = default;
    virtual Iterator begin() const = 0;
    virtual Iterator end() const = 0;
    // Reads the file into dst; false when it is absent, larger than dstSize
    // or cannot be read whole.
    virtual bool load(const std::string& path, uint8_t* dst, size_t dstSize) const = 0;
    // The file's size in bytes, 0 when absent.
    virtual size_t getSize(const std::string& path) const = 0;
    virtual bool exists(const std::string& path) const = 0;
    // The canonical relative form of path, empty when there is none.
    virtual std::string makeCanonical(const std::string& path) const = 0;
};

// A whole file mapped read-only and private.
class MappedFile {
public:
    MappedFile() = default;
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Logs one line and returns false when the file cannot be opened, sized
    // or mapped (an empty file fails at the mapping).
    bool open(const std::filesystem::path& path);
    bool isOpen() const;
    const uint8_t* data() const { return static_cast<const uint8_t*>(fileData); }
    size_t size() const { return size_t(fileSize); }

private:
    void close();

    int fileDescriptor = -1;
    void* fileData = reinterpret_cast<void*>(-1); // MAP_FAILED
    uint64_t fileSize = 0;
};

struct FileSystemZipInfo {
    uint64_t localHeaderOffset = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t crc32 = 0;
    uint32_t compression = 0; // 0 stored, 1 deflate, 2 Zstandard
};

class FileSystemZip : public FileSystem {
public:
    // Maps and lists the pack; zipBasePath, when not empty, is a folder
    // inside the zip that serves as the pack's root.
    FileSystemZip(const std::filesystem::path& path, const std::string& zipBasePath);
    ~FileSystemZip() override;
    // Null when the pack cannot be mapped or is not a readable zip.
    static std::unique_ptr<FileSystem> create(const std::filesystem::path& path, const std::string& zipBasePath);
    bool isOpen() const;

    Iterator begin() const override;
    Iterator end() const override;
    bool load(const std::string& path, uint8_t* dst, size_t dstSize) const override;
    size_t getSize(const std::string& path) const override;
    bool exists(const std::string& path) const override;
    std::string makeCanonical(const std::string& path) const override;

    struct Implementation;

private:
    std::unique_ptr<Implementation> implementation;
};

class FileSystemDirectoryIterator;

class FileSystemDirectory : public FileSystem {
public:
    // Touches nothing on disk.
    explicit FileSystemDirectory(const std::filesystem::path& rootPath);

    Iterator begin() const override;
    Iterator end() const override;
    bool load(const std::string& path, uint8_t* dst, size_t dstSize) const override;
    size_t getSize(const std::string& path) const override;
    bool exists(const std::string& path) const override;
    std::string makeCanonical(const std::string& path) const override;

private:
    std::filesystem::path rootPath;
    std::shared_ptr<FileSystemDirectoryIterator> endIterator;
};

} // namespace Veltra
