/*
 * Applies a BPS patch to a source image held in memory and hands back the rebuilt target.
 * patch_rom reads the header, then replays a stream of copy actions that append to a growing
 * result, and at last checks three CRC-32 values from the 12-byte footer. The read_ helpers share
 * one cursor: they move pos forward as they consume bytes and return false when the data runs out.
 * The caller's target is assigned only after the last check, so on a failure it keeps what it
 * held.
 */
#include "recomp/patcher.hpp"

#include <array>

namespace recomp::patcher {
namespace {

constexpr size_t footer_size = 12;

// Built on first use, one entry per byte value, by eight shift steps of the reflected CRC-32
// polynomial; calculate_crc32 then needs one lookup per byte.
const std::array<uint32_t, 256>& crc_table() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

} // namespace

uint32_t calculate_crc32(std::span<const uint8_t> data) {
    // Agrees with the general path: with no bytes the two inversions cancel out to 0.
    if (data.empty()) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) crc = crc_table()[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Seven bits per byte, lowest group first, and the high bit marks the last byte. Each continued
// byte also adds the next weight, so no value has two encodings: 0x80 is 0, 0x00 0x80 is 128, and
// 0x7F 0x80 is 127 + 128 = 255. On failure out is untouched, but pos may have moved.
bool read_number(std::span<const uint8_t> data, size_t& pos, uint64_t& out) {
    uint64_t value = 0, weight = 1;
    for (;;) {
        if (pos >= data.size()) return false;
        uint8_t b = data[pos++];
        uint64_t part = (uint64_t)(b & 0x7F);
        // Refuse encodings whose value does not fit 64 bits.
        if (part != 0 && weight > UINT64_MAX / part) return false;
        if (value > UINT64_MAX - part * weight) return false;
        value += part * weight;
        if (b & 0x80) break;
        if (weight > UINT64_MAX / 128) return false;
        weight *= 128;
        if (value > UINT64_MAX - weight) return false;
        value += weight;
    }
    out = value;
    return true;
}

// The lowest bit is the sign and the rest the magnitude: 4 gives 2, 5 gives -2.
bool read_signed_number(std::span<const uint8_t> data, size_t& pos, int64_t& out) {
    uint64_t n = 0;
    if (!read_number(data, pos, n)) return false;
    int64_t magnitude = (int64_t)(n >> 1);
    out = (n & 1) ? -magnitude : magnitude;
    return true;
}

bool read_u32(std::span<const uint8_t> data, size_t& pos, uint32_t& out) {
    // Testing the size first keeps size() - 4 from wrapping below zero.
    if (data.size() < 4 || pos > data.size() - 4) return false;
    out = (uint32_t)data[pos] | ((uint32_t)data[pos + 1] << 8) | ((uint32_t)data[pos + 2] << 16) |
          ((uint32_t)data[pos + 3] << 24);
    pos += 4;
    return true;
}

int patch_rom(std::span<const uint8_t> source, std::span<const uint8_t> patch, std::vector<uint8_t>& target) {
    if (patch.size() < 4 || patch[0] != 'B' || patch[1] != 'P' || patch[2] != 'S' || patch[3] != '1')
        return patch_malformed;
    size_t pos = 4;
    uint64_t source_size = 0, target_size = 0, metadata_size = 0;
    if (!read_number(patch, pos, source_size) || !read_number(patch, pos, target_size) ||
        !read_number(patch, pos, metadata_size)) {
        return patch_malformed;
    }
    // Written as a subtraction because pos + metadata_size could overflow; pos never exceeds the
    // size here.
    if (metadata_size >= patch.size() - pos) return patch_malformed;
    pos += (size_t)metadata_size;
    if (source_size != source.size()) return patch_wrong_source_size;
    if (target_size > max_target_size || patch.size() < footer_size) return patch_malformed;

    std::vector<uint8_t> result;
    result.reserve((size_t)target_size);
    uint64_t source_offset = 0, target_offset = 0;
    const size_t actions_end = patch.size() - footer_size;
    // An action may run past actions_end into the footer; the comparison after the loop rejects
    // that.
    while (pos < actions_end) {
        uint64_t action = 0;
        if (!read_number(patch, pos, action)) return patch_malformed;
        // The low two bits choose the action and the rest hold the length less one, so 0x0D is a
        // TargetRead of 4 bytes.
        uint64_t length = (action >> 2) + 1;
        // Keeps result within target_size, and so within the reserved capacity.
        if (length > target_size - std::min<uint64_t>(result.size(), target_size)) return patch_malformed;
        switch (action & 3) {
        case 0: // SourceRead
            // SourceRead has no offset of its own: it copies from the source at the position the
            // output has reached.
            if (result.size() + length > source.size()) return patch_malformed;
            result.insert(result.end(), source.begin() + (ptrdiff_t)result.size(),
                          source.begin() + (ptrdiff_t)(result.size() + length));
            break;
        case 1: // TargetRead
            if (length > patch.size() - pos) return patch_malformed;
            result.insert(result.end(), patch.begin() + (ptrdiff_t)pos, patch.begin() + (ptrdiff_t)(pos + length));
            pos += (size_t)length;
            break;
        case 2: { // SourceCopy
            int64_t d = 0;
            if (!read_signed_number(patch, pos, d)) return patch_malformed;
            // The delta is relative to where the previous SourceCopy ended, not to the start of
            // the source.
            int64_t next = (int64_t)source_offset + d;
            if (next < 0 || (uint64_t)next > source.size() || length > source.size() - (uint64_t)next)
                return patch_malformed;
            source_offset = (uint64_t)next;
            result.insert(result.end(), source.begin() + (ptrdiff_t)source_offset,
                          source.begin() + (ptrdiff_t)(source_offset + length));
            source_offset += length;
            break;
        }
        case 3: { // TargetCopy
            int64_t d = 0;
            if (!read_signed_number(patch, pos, d)) return patch_malformed;
            int64_t next = (int64_t)target_offset + d;
            // Only the start must already exist. With one byte written, offset 0 and length 5
            // repeat that byte five times.
            if (next < 0 || (uint64_t)next >= result.size()) return patch_malformed;
            target_offset = (uint64_t)next;
            // Byte by byte: the copy may read what it has just written.
            for (uint64_t i = 0; i < length; i++) result.push_back(result[(size_t)target_offset++]);
            break;
        }
        }
    }
    if (pos != actions_end) return patch_malformed;
    // The result must be exactly the declared image.
    if (result.size() != target_size) return patch_malformed;
    uint32_t source_crc = 0, target_crc = 0, patch_crc = 0;
    size_t footer = actions_end;
    read_u32(patch, footer, source_crc);
    read_u32(patch, footer, target_crc);
    read_u32(patch, footer, patch_crc);
    // The patch's own checksum covers all but its last four bytes. It is tested first, so a
    // damaged patch is not reported as a wrong source.
    if (calculate_crc32(patch.first(patch.size() - 4)) != patch_crc) return patch_malformed;
    if (calculate_crc32(source) != source_crc) return patch_wrong_source;
    if (calculate_crc32(result) != target_crc) return patch_malformed;
    target = std::move(result);
    return patch_ok;
}

} // namespace recomp::patcher
