/*
 * Reads zip archives, from an open disk file or from bytes already in memory, and unpacks stored
 * and deflated entries. Opening an archive parses its central directory once into a list of
 * entries plus a name index, and a parse that fails yields no archive at all. Lookups then hand
 * out an entry, which the read and extract calls take back to find its data through the local
 * header. Both sources share one bounds-checked read, so the parsing code does not care which it
 * has. Sizes and offsets from the archive are checked against its real size before they are used
 * to read.
 */
#include "recomp/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace dzl::zip {
namespace {

// Signatures are compared after a little-endian read, so 0x06054b50 stands in the file as the
// bytes 50 4b 05 06, "PK" followed by 5 and 6.
constexpr uint32_t sig_eocd = 0x06054b50;
constexpr uint32_t sig_zip64_locator = 0x07064b50;
constexpr uint32_t sig_zip64_eocd = 0x06064b50;
constexpr uint32_t sig_central = 0x02014b50;
constexpr uint32_t sig_local = 0x04034b50;
// These sizes cover only the fixed part of each record; names, extra fields and comments of
// variable length follow it.
constexpr size_t eocd_size = 22;
constexpr size_t central_size = 46;
constexpr size_t local_size = 30;

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
uint64_t le64(const uint8_t* p) { return (uint64_t)le32(p) | ((uint64_t)le32(p + 4) << 32); }

void set(ExtractError* e, ExtractError v) {
    if (e) *e = v;
}

// Subtracts instead of adding, so a huge offset or length cannot wrap around. With size 100,
// offset 90 and length 20 the test is 20 <= 10, which fails; offset 100 with length 0 passes.
bool range_ok(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

} // namespace

std::unique_ptr<Archive> Archive::open_file(const std::filesystem::path& path, bool* file_error) {
    if (file_error) *file_error = false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        if (file_error) *file_error = true;
        return nullptr;
    }
    std::unique_ptr<Archive> a(new Archive());
    // From here the archive owns the handle, and its destructor closes it on every early return
    // below.
    a->file_ = f;
    if (std::fseek(f, 0, SEEK_END) != 0) {
        if (file_error) *file_error = true;
        return nullptr;
    }
    long end = std::ftell(f);
    if (end < 0) {
        if (file_error) *file_error = true;
        return nullptr;
    }
    a->size_ = (uint64_t)end;
    // A null result with file_error still false means that the file opened but parse refused it.
    if (!a->parse()) return nullptr;
    return a;
}

std::unique_ptr<Archive> Archive::open_memory(std::span<const uint8_t> bytes) {
    std::unique_ptr<Archive> a(new Archive());
    // Only a view is kept: the caller's bytes must outlive the archive and any span that raw_bytes
    // returns.
    a->memory_ = bytes;
    a->size_ = bytes.size();
    if (!a->parse()) return nullptr;
    return a;
}

Archive::~Archive() {
    if (file_ != nullptr) std::fclose(file_);
}

// All or nothing: a range outside the archive or a short read gives false. For a file this moves
// the one shared file position, so reads on the same archive must not overlap in time.
bool Archive::read_at(uint64_t offset, void* out, size_t size) const {
    if (!range_ok(offset, size, size_)) return false;
    if (size == 0) return true;
    if (file_ == nullptr) {
        std::memcpy(out, memory_.data() + offset, size);
        return true;
    }
    if (fseeko(file_, (off_t)offset, SEEK_SET) != 0) return false;
    return std::fread(out, 1, size, file_) == size;
}

bool Archive::parse() {
    if (size_ < eocd_size) return false;
    // The end record sits in the last 22 bytes plus up to 64 KiB of comment.
    uint64_t tail = std::min<uint64_t>(size_, eocd_size + 0xFFFF);
    std::vector<uint8_t> buf(tail);
    if (!read_at(size_ - tail, buf.data(), buf.size())) return false;
    int64_t at = -1;
    // Searches backwards from the last place where a whole end record fits. The index is signed so
    // that the loop can step below 0 and end when nothing matches.
    for (int64_t i = (int64_t)tail - (int64_t)eocd_size; i >= 0; i--) {
        if (le32(&buf[(size_t)i]) == sig_eocd) {
            at = i;
            break;
        }
    }
    if (at < 0) return false;
    const uint8_t* e = &buf[(size_t)at];
    // Turns the buffer position into an archive offset. For 100000 bytes the tail is 65557 and
    // starts at 34443, so a match at 65535 gives 99978, exactly 22 bytes before the end.
    uint64_t eocd_offset = size_ - tail + (uint64_t)at;
    uint64_t count = le16(e + 10);
    uint64_t cd_size = le32(e + 12);
    uint64_t cd_offset = le32(e + 16);

    if (eocd_offset >= 20) {
        uint8_t loc[20];
        // The zip64 locator, if there is one, sits in the 20 bytes right before the end record.
        // Without its signature the 32-bit values stand; with it, the record it points to must be
        // valid and replaces all three.
        if (read_at(eocd_offset - 20, loc, sizeof loc) && le32(loc) == sig_zip64_locator) {
            uint64_t z64 = le64(loc + 8);
            uint8_t rec[56];
            if (!read_at(z64, rec, sizeof rec) || le32(rec) != sig_zip64_eocd) return false;
            count = le64(rec + 32);
            cd_size = le64(rec + 40);
            cd_offset = le64(rec + 48);
        }
    }
    if (!range_ok(cd_offset, cd_size, size_)) return false;
    // Every record takes at least 46 bytes: a false count cannot make us
    // reserve more than the directory could hold.
    if (count > cd_size / central_size) return false;
    std::vector<uint8_t> cd(cd_size);
    if (!read_at(cd_offset, cd.data(), cd.size())) return false;

    entries_.reserve(count);
    size_t pos = 0;
    for (uint64_t i = 0; i < count; i++) {
        // pos never passes cd.size(), so the subtraction cannot wrap; the signature is read only
        // once a full fixed header is known to fit.
        if (cd.size() - pos < central_size || le32(&cd[pos]) != sig_central) return false;
        const uint8_t* h = &cd[pos];
        Entry ent;
        ent.flags = le16(h + 8);
        ent.method = le16(h + 10);
        ent.crc32 = le32(h + 16);
        ent.compressed_size = le32(h + 20);
        ent.uncompressed_size = le32(h + 24);
        size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
        ent.external_attributes = le32(h + 38);
        ent.local_header_offset = le32(h + 42);
        if (cd.size() - pos - central_size < name_len + extra_len + comment_len) return false;
        ent.name.assign(reinterpret_cast<const char*>(h + central_size), name_len);
        const uint8_t* extra = h + central_size + name_len;
        // Walks the extra fields, each a 2-byte id, a 2-byte length and that many bytes. Fewer
        // than 4 bytes left over at the end are ignored, but a field that runs past the end
        // rejects the archive.
        for (size_t x = 0; x + 4 <= extra_len;) {
            uint16_t id = le16(extra + x), len = le16(extra + x + 2);
            if (x + 4 + len > extra_len) return false;
            if (id == 0x0001) {
                const uint8_t* z = extra + x + 4;
                size_t left = len;
                // A 64-bit value is present only for a field whose 32-bit value is 0xFFFFFFFF, so
                // the calls below must keep this order. If only the compressed size is marked, the
                // first 8 bytes belong to it.
                auto take = [&](uint64_t& field) {
                    if (field != 0xFFFFFFFFu) return true;
                    if (left < 8) return false;
                    field = le64(z);
                    z += 8;
                    left -= 8;
                    return true;
                };
                if (!take(ent.uncompressed_size) || !take(ent.compressed_size) || !take(ent.local_header_offset)) {
                    return false;
                }
            }
            x += 4 + (size_t)len;
        }
        pos += central_size + name_len + extra_len + comment_len;
        // The index is taken before the push, so it is the position the entry is about to get.
        by_name_.emplace(ent.name, entries_.size());
        entries_.push_back(std::move(ent));
    }
    return true;
}

const Entry* Archive::find(const std::string& name) const {
    auto it = by_name_.find(name);
    // The pointer leads into the archive's own list and is valid only as long as the archive
    // lives.
    return it == by_name_.end() ? nullptr : &entries_[it->second];
}

std::optional<uint64_t> Archive::data_offset(const Entry& entry, ExtractError* error) const {
    uint8_t h[local_size];
    if (!range_ok(entry.local_header_offset, local_size, size_)) {
        set(error, ExtractError::OutOfBounds);
        return std::nullopt;
    }
    if (!read_at(entry.local_header_offset, h, sizeof h)) {
        set(error, ExtractError::ReadFailed);
        return std::nullopt;
    }
    if (le32(h) != sig_local) {
        set(error, ExtractError::Corrupt);
        return std::nullopt;
    }
    // The name and extra lengths come from the local header, since they may differ from those in
    // the central directory. A header at 100 with a 5-byte name and no extra field puts the data
    // at 135.
    uint64_t data = entry.local_header_offset + local_size + le16(h + 26) + le16(h + 28);
    if (!range_ok(data, entry.compressed_size, size_)) {
        set(error, ExtractError::OutOfBounds);
        return std::nullopt;
    }
    return data;
}

// Returns the entry's bytes as stored, neither inflated nor checked against the CRC. max_size is
// tested before the buffer is allocated.
std::optional<std::vector<uint8_t>> Archive::read_raw(const Entry& entry, uint64_t max_size,
                                                      ExtractError* error) const {
    set(error, ExtractError::None);
    if (entry.compressed_size > max_size) {
        set(error, ExtractError::TooLarge);
        return std::nullopt;
    }
    auto data = data_offset(entry, error);
    if (!data) return std::nullopt;
    std::vector<uint8_t> out(entry.compressed_size);
    if (!read_at(*data, out.data(), out.size())) {
        set(error, ExtractError::ReadFailed);
        return std::nullopt;
    }
    return out;
}

std::optional<std::span<const uint8_t>> Archive::raw_bytes(const Entry& entry, ExtractError* error) const {
    set(error, ExtractError::None);
    // A view without a copy exists only for an archive in memory; callers with a file need
    // read_raw.
    if (file_ != nullptr) {
        set(error, ExtractError::Unsupported);
        return std::nullopt;
    }
    auto data = data_offset(entry, error);
    if (!data) return std::nullopt;
    return memory_.subspan((size_t)*data, (size_t)entry.compressed_size);
}

uint32_t crc32(std::span<const uint8_t> bytes) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (size_t off = 0; off < bytes.size();) {
        // zlib takes a 32-bit length, so large input goes in steps of at most 1 GiB: 2.5 GiB takes
        // three calls.
        uInt n = (uInt)std::min<size_t>(bytes.size() - off, 1u << 30);
        crc = ::crc32(crc, bytes.data() + off, n);
        off += n;
    }
    return (uint32_t)crc;
}

// The buffer must have exactly the declared size; a larger one is refused as well. After an error
// it may already hold part of the data.
ExtractError Archive::extract_into(const Entry& entry, std::span<uint8_t> out) const {
    if (entry.flags & 1u) return ExtractError::Unsupported;
    if (out.size() != entry.uncompressed_size) return ExtractError::TooLarge;
    ExtractError error = ExtractError::None;
    if (entry.method == (uint16_t)Method::Stored) {
        if (entry.compressed_size != entry.uncompressed_size) return ExtractError::Corrupt;
        auto data = data_offset(entry, &error);
        if (!data) return error;
        if (!read_at(*data, out.data(), out.size())) return ExtractError::ReadFailed;
    } else if (entry.method == (uint16_t)Method::Deflate) {
        auto data = data_offset(entry, &error);
        if (!data) return error;
        z_stream zs{};
        // Negative window bits select raw deflate, as zip entries carry no zlib header or trailer.
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return ExtractError::Corrupt;
        // An archive in memory is inflated straight from it; one on disk
        // through a bounded buffer.
        std::vector<uint8_t> chunk;
        if (file_ != nullptr) chunk.resize(std::min<uint64_t>(entry.compressed_size, 1u << 16));
        uint64_t consumed = 0;
        int rc = Z_OK;
        zs.next_out = out.data();
        zs.avail_out = (uInt)std::min<uint64_t>(out.size(), UINT32_MAX);
        uint8_t overflow = 0;
        while (rc != Z_STREAM_END) {
            // Refills only once zlib has used up its input, because the chunk buffer is
            // overwritten by the next read.
            if (zs.avail_in == 0 && consumed < entry.compressed_size) {
                size_t n = (size_t)std::min<uint64_t>(entry.compressed_size - consumed, UINT32_MAX);
                if (file_ == nullptr) {
                    zs.next_in = const_cast<Bytef*>(memory_.data() + *data + consumed);
                } else {
                    n = std::min(n, chunk.size());
                    if (!read_at(*data + consumed, chunk.data(), n)) {
                        inflateEnd(&zs);
                        return ExtractError::ReadFailed;
                    }
                    zs.next_in = chunk.data();
                }
                consumed += n;
                zs.avail_in = (uInt)n;
            }
            if (zs.avail_out == 0) {
                // A full output window is not the end: avail_out is 32 bits wide, so larger
                // outputs are granted in several windows.
                uint64_t produced = (uint64_t)(zs.next_out - out.data());
                if (produced < out.size()) {
                    zs.avail_out = (uInt)std::min<uint64_t>(out.size() - produced, UINT32_MAX);
                } else {
                    // Room for one byte more than declared, to detect a lie.
                    zs.next_out = &overflow;
                    zs.avail_out = 1;
                }
            }
            uInt in_before = zs.avail_in, out_before = zs.avail_out;
            rc = inflate(&zs, Z_NO_FLUSH);
            // A byte in overflow means more data than declared. Z_BUF_ERROR alone is not fatal; it
            // counts as a truncated stream only when the call made no progress and no input is
            // left.
            if (zs.next_out == &overflow + 1 || rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR ||
                (rc == Z_BUF_ERROR && in_before == zs.avail_in && out_before == zs.avail_out &&
                 consumed >= entry.compressed_size)) {
                inflateEnd(&zs);
                return ExtractError::Corrupt;
            }
        }
        // While next_out points at overflow the buffer is full, and the distance from out.data()
        // would mean nothing.
        uint64_t produced = zs.next_out == &overflow ? out.size() : (uint64_t)(zs.next_out - out.data());
        inflateEnd(&zs);
        if (produced != entry.uncompressed_size) return ExtractError::Corrupt;
    } else {
        return ExtractError::Unsupported;
    }
    // Both methods end here, so stored data is checked too.
    if (crc32(out) != entry.crc32) return ExtractError::Corrupt;
    return ExtractError::None;
}

std::optional<std::vector<uint8_t>> Archive::extract(const Entry& entry, uint64_t max_size, ExtractError* error) const {
    set(error, ExtractError::None);
    // Flags, method and size are tested before the allocation, so a refused entry costs no memory.
    if (entry.flags & 1u) {
        set(error, ExtractError::Unsupported);
        return std::nullopt;
    }
    if (entry.method != (uint16_t)Method::Stored && entry.method != (uint16_t)Method::Deflate) {
        set(error, ExtractError::Unsupported);
        return std::nullopt;
    }
    if (entry.uncompressed_size > max_size) {
        set(error, ExtractError::TooLarge);
        return std::nullopt;
    }
    std::vector<uint8_t> out(entry.uncompressed_size);
    ExtractError why = extract_into(entry, out);
    set(error, why);
    if (why != ExtractError::None) return std::nullopt;
    return out;
}

} // namespace dzl::zip
