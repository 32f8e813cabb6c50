// A small BPS encoder for tests, written from the format description:
// numbers, the four actions and the footer with zlib's CRC-32.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bps_test {

using Bytes = std::vector<uint8_t>;

// Builds a patch by appending to one byte vector: header first, then the actions in the order they
// produce the target, then finish once. Neither the order nor the lengths are checked, so a test
// can also encode a patch that does not fit its source.
inline uint32_t zlib_crc(const Bytes& b) { return (uint32_t)crc32(0L, b.data(), (uInt)b.size()); }

// Encodes patches: numbers, actions and the footer.
struct Encoder {
    Bytes out{'B', 'P', 'S', '1'};
    void number(uint64_t n) {
        for (;;) {
            uint8_t x = n & 0x7F;
            n >>= 7;
            if (n == 0) {
                out.push_back(0x80 | x);
                return;
            }
            out.push_back(x);
            // Taking one off leaves each value a single encoding: 128 becomes 00 80, and 300
            // becomes 2C 81.
            n--;
        }
    }
    // The sign goes in the lowest bit, so -3 is written as 7.
    void signed_number(int64_t d) { number(((uint64_t)(d < 0 ? -d : d) << 1) | (d < 0 ? 1 : 0)); }
    void header(uint64_t source_size, uint64_t target_size, const std::string& metadata = "") {
        number(source_size);
        number(target_size);
        number(metadata.size());
        out.insert(out.end(), metadata.begin(), metadata.end());
    }
    // Lengths are stored less one; a length of 0 would wrap around.
    void source_read(uint64_t len) { number(((len - 1) << 2) | 0); }
    void target_read(const Bytes& bytes) {
        number(((bytes.size() - 1) << 2) | 1);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    void source_copy(uint64_t len, int64_t d) {
        number(((len - 1) << 2) | 2);
        signed_number(d);
    }
    void target_copy(uint64_t len, int64_t d) {
        number(((len - 1) << 2) | 3);
        signed_number(d);
    }
    void put32(uint32_t v) {
        for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
    }
    Bytes finish(const Bytes& source, const Bytes& target) {
        put32(zlib_crc(source));
        put32(zlib_crc(target));
        // Computed before its own bytes are appended, so it covers the two checksums above.
        put32(zlib_crc(out));
        return out;
    }
};

} // namespace bps_test
