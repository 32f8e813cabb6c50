// A small writer of zips: stored, deflate and Zstandard (method 93)
// entries, with where each entry's header fields sit, so a test can corrupt
// one. The outside `zip` and Python's zipfile cover the rest. Header-only:
// the caller links zlib and libzstd.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

// Text of n bytes that compresses somewhat and differs per seed.
inline std::string sample_bytes(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        out[i] = char("abcdefgh"[(x >> 16) & 7] + (i % 64 == 0 ? 1 : 0));
    }
    return out;
}

// A zip of the test's own. Each entry records where its fields sit, so a
// test can corrupt one.
struct ZipWriter {
    struct Entry {
        std::string name;
        uint16_t method;
        std::string data;
        uint16_t flags = 0;
        size_t localOffset = 0;   // the local header
        size_t centralOffset = 0; // the central-directory record
        size_t dataEnd = 0;       // one past the entry's data
    };
    size_t centralStart = 0; // the first central-directory record
    std::vector<Entry> entries;

    void add(const std::string& name, uint16_t method, const std::string& data, uint16_t flags = 0) {
        entries.push_back({name, method, data, flags});
    }

    static void put16(std::string& out, uint32_t v) {
        out += char(v & 0xFF);
        out += char((v >> 8) & 0xFF);
    }
    static void put32(std::string& out, uint32_t v) {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    }

    // Overwrites a little-endian field of a written zip.
    static void patch16(std::string& bytes, size_t at, uint32_t v) {
        bytes[at] = char(v & 0xFF);
        bytes[at + 1] = char((v >> 8) & 0xFF);
    }
    static void patch32(std::string& bytes, size_t at, uint32_t v) {
        patch16(bytes, at, v & 0xFFFF);
        patch16(bytes, at + 2, v >> 16);
    }

    static std::string compress(uint16_t method, const std::string& data) {
        if (method == 8) {
            z_stream zs{};
            deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            std::string out(deflateBound(&zs, uLong(data.size())), '\0');
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            zs.avail_in = uInt(data.size());
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = uInt(out.size());
            deflate(&zs, Z_FINISH);
            out.resize(zs.total_out);
            deflateEnd(&zs);
            return out;
        }
        if (method == 93) {
            std::string out(ZSTD_compressBound(data.size()), '\0');
            out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
            return out;
        }
        return data;
    }

    std::string bytes() {
        std::string out, central;
        for (Entry& e : entries) {
            const std::string packed = compress(e.method, e.data);
            const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
            e.localOffset = out.size();
            put32(out, 0x04034b50);
            put16(out, 20);
            put16(out, e.flags);
            put16(out, e.method);
            put32(out, 0); // time and date
            put32(out, crc);
            put32(out, uint32_t(packed.size()));
            put32(out, uint32_t(e.data.size()));
            put16(out, uint32_t(e.name.size()));
            put16(out, 0);
            out += e.name;
            out += packed;
            e.dataEnd = out.size();

            std::string record;
            put32(record, 0x02014b50);
            put16(record, 20);
            put16(record, 20);
            put16(record, e.flags);
            put16(record, e.method);
            put32(record, 0);
            put32(record, crc);
            put32(record, uint32_t(packed.size()));
            put32(record, uint32_t(e.data.size()));
            put16(record, uint32_t(e.name.size()));
            put16(record, 0); // extra
            put16(record, 0); // comment
            put16(record, 0); // disk
            put16(record, 0); // internal attributes
            put32(record, 0); // external attributes
            put32(record, uint32_t(e.localOffset));
            record += e.name;
            e.centralOffset = central.size(); // made absolute below
            central += record;
        }
        centralStart = out.size();
        for (Entry& e : entries) {
            e.centralOffset += centralStart;
        }
        out += central;
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        put16(out, uint32_t(entries.size()));
        put16(out, uint32_t(entries.size()));
        put32(out, uint32_t(central.size()));
        put32(out, uint32_t(centralStart));
        put16(out, 0);
        return out;
    }
};

} // namespace testkit
