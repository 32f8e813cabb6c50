// A reader of zip archives, on disk or in memory: the end-of-central-
// directory and ZIP64 records, the central directory, stored and deflate
// entries (through zlib) with their CRC checked, and raw access to entries
// of other methods (zstd in texture packs). Archives are untrusted input:
// every offset and size is checked against the archive, and extraction is
// bounded by a caller's cap so a false size or a zip bomb cannot exhaust
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace dzl::zip {

enum class Method : uint16_t { Stored = 0, Deflate = 8, Zstd = 93 };

struct Entry {
    std::string name;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint64_t local_header_offset = 0;
    uint32_t external_attributes = 0;
};

// The CRC-32 of bytes, as zip entries record it.
uint32_t crc32(std::span<const uint8_t> bytes);

enum class ExtractError {
    None,
    Missing,     // no such entry
    TooLarge,    // the entry (or its declared size) exceeds the cap
    OutOfBounds, // offsets or sizes fall outside the archive
    Unsupported, // encrypted, or a method this reader does not decode
    Corrupt,     // the data does not inflate, or its size or CRC is wrong
    ReadFailed,  // the file could not be read
};

class Archive {
public:
    // Opens an archive on disk (kept open) or over bytes that must outlive
    // the archive. Null when the file cannot be opened (file_error set) or
    // is not a readable zip.
    static std::unique_ptr<Archive> open_file(const std::filesystem::path& path, bool* file_error = nullptr);
    static std::unique_ptr<Archive> open_memory(std::span<const uint8_t> bytes);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const std::vector<Entry>& entries() const { return entries_; }
    // Case-sensitive lookup of a whole entry path; null when absent.
    const Entry* find(const std::string& name) const;

    // The uncompressed bytes of a stored or deflate entry, at most max_size.
    std::optional<std::vector<uint8_t>> extract(const Entry& entry, uint64_t max_size,
                                                ExtractError* error = nullptr) const;
    // Decodes a stored or deflate entry into out, which must hold exactly
    // its uncompressed size; the size and CRC are checked. The bytes of out
    // are unspecified after a failure.
    ExtractError extract_into(const Entry& entry, std::span<uint8_t> out) const;
    // The entry's data as stored (for methods the caller decodes itself).
    std::optional<std::vector<uint8_t>> read_raw(const Entry& entry, uint64_t max_size,
                                                 ExtractError* error = nullptr) const;
    // The same without a copy, for an archive opened over memory: the
    // stored bytes within that memory, after the local header's checks.
    std::optional<std::span<const uint8_t>> raw_bytes(const Entry& entry, ExtractError* error = nullptr) const;

private:
    Archive() = default;
    bool read_at(uint64_t offset, void* out, size_t size) const;
    bool parse();
    std::optional<uint64_t> data_offset(const Entry& entry, ExtractError* error) const;

    FILE* file_ = nullptr;
    std::span<const uint8_t> memory_;
    uint64_t size_ = 0;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> by_name_;
};

} // namespace dzl::zip
