// Texture packs made at test time: folder trees, zips written by the
// outside `zip` and by Python's zipfile, and a small writer of its own for
// Zstandard entries and for packs whose header fields a test corrupts.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "veltra/file_system.hpp"

namespace pack_test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; its standard output, or a test failure.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << out;
    return out;
}

inline std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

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

// Every file the pack lists, with how many times.
inline std::multiset<std::string> listing(const Veltra::FileSystem& pack) {
    std::multiset<std::string> names;
    for (auto it = pack.begin(), end = pack.end(); !(it == end); ++it) {
        names.insert(*it);
    }
    return names;
}

// The whole file through getSize and load; "<absent>" when it does not load.
inline std::string load_whole(const Veltra::FileSystem& pack, const std::string& path) {
    std::string bytes(pack.getSize(path), '\0');
    if (!pack.load(path, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size())) {
        return "<absent>";
    }
    return bytes;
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
    };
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
        const size_t centralStart = out.size();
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

} // namespace pack_test
