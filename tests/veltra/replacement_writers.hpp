#pragma once

// Writers of the replacement image files the tests and the fuzzers' seeds
// need and no outside tool makes: DDS headers with the DX10 extension, and
// pack low-mip cache files.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace veltra_test {

// A DDS header with the DX10 extension, followed by dataBytes zero bytes.
inline std::vector<uint8_t> dx10(uint32_t dxgiFormat, uint32_t dimension, uint32_t width, uint32_t height,
                                 uint32_t mips, uint32_t miscFlag, uint64_t dataBytes) {
    std::vector<uint8_t> file(4 + 124 + 20 + dataBytes);
    auto put = [&](size_t at, uint32_t value) { std::memcpy(&file[at], &value, 4); };
    std::memcpy(file.data(), "DDS ", 4);
    put(4, 124);
    put(4 + 4, 0x1007 | 0x20000);
    put(4 + 8, height);
    put(4 + 12, width);
    put(4 + 24, mips);
    put(4 + 72, 32);
    put(4 + 76, 0x4);
    std::memcpy(&file[4 + 80], "DX10", 4);
    put(128, dxgiFormat);
    put(132, dimension);
    put(136, miscFlag);
    put(140, 1);
    return file;
}

// A low-mip record. Without levels: RGBA8 levels of width x height, level i
// filled with fill + i, rows packed. With levels: those bytes, level i's
// rows pitches[i] bytes apart.
struct LowMipRecord {
    uint32_t version = 3;
    uint32_t width = 4, height = 4;
    uint32_t dxgiFormat = 28;
    uint32_t mipCount = 1;
    std::string path = "a.dds";
    uint8_t fill = 1;
    std::vector<std::vector<uint8_t>> levels = {};
    std::vector<uint32_t> pitches = {};
};

// Appends the record: "LOMC", its fields, the level sizes and pitches, the
// path, then each level on a 512-byte boundary of the file.
inline void appendRecord(std::vector<uint8_t>& file, const LowMipRecord& record) {
    auto put = [&](uint32_t value) {
        const size_t at = file.size();
        file.resize(at + 4);
        std::memcpy(&file[at], &value, 4);
    };
    std::vector<std::vector<uint8_t>> levels = record.levels;
    std::vector<uint32_t> pitches = record.pitches;
    if (levels.empty()) {
        for (uint32_t i = 0; i < record.mipCount; i++) {
            const uint32_t w = std::max(1u, record.width >> i), h = std::max(1u, record.height >> i);
            pitches.push_back(w * 4);
            levels.push_back(std::vector<uint8_t>(size_t(w) * 4 * h, uint8_t(record.fill + i)));
        }
    }
    file.insert(file.end(), {'L', 'O', 'M', 'C'});
    for (uint32_t value : {record.version, record.width, record.height, record.dxgiFormat, record.mipCount,
                           uint32_t(record.path.size())}) {
        put(value);
    }
    for (const std::vector<uint8_t>& level : levels) put(uint32_t(level.size()));
    for (uint32_t pitch : pitches) put(pitch);
    file.insert(file.end(), record.path.begin(), record.path.end());
    for (const std::vector<uint8_t>& level : levels) {
        file.resize((file.size() + 511) / 512 * 512, 0);
        file.insert(file.end(), level.begin(), level.end());
    }
}

} // namespace veltra_test
