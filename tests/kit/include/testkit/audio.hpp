// Audio command lists for tests of the audio microcode.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace testkit {

// The first word of an audio command (AudioCommand::w0): opcode, flags and
// a 16-bit field.
constexpr uint32_t audio_w0(uint32_t op, uint32_t flags, uint32_t field) {
    return (op << 24) | (flags << 16) | (field & 0xFFFFu);
}

// The command dispatch table of the microcode's data segment (DMEM 0x10).
constexpr std::array<uint16_t, 16> audio_dispatch_table = {
    0x1118, 0x1470, 0x11DC, 0x1B38, 0x1214, 0x187C, 0x1254, 0x12D0,
    0x12EC, 0x1328, 0x140C, 0x1294, 0x1E24, 0x138C, 0x170C, 0x144C,
};

// Constants of a synthetic data segment for the signal-processing commands:
// halfwords from a DMEM offset. Each command's pieces are their own, so a
// test plants only what its command reads; audio_data_segment() holds them
// all.
struct SegmentPiece {
    uint32_t offset;
    std::vector<int16_t> halfwords;
};

// The ADPCM decoder's code masks and multipliers and its two shifts.
inline std::vector<SegmentPiece> adpcm_segment() {
    return {
        {0x30, {(int16_t)0xF000, 0x0F00, 0x00F0, 0x000F}}, // code masks
        {0x38, {1, 16, 256, 4096}},                        // code multipliers
        {0x08, {32, 2048}},                                // C4 (sum >> 11), C5 (residual × 2048)
    };
}

// Linear interpolation at 1/64 steps for Resample.
inline std::vector<SegmentPiece> resample_segment() {
    // Positions: output i of a group lies 2·(i + 1)·pitch (16.16) after the
    // previous group's last output; a sample is 2 bytes, a row 8.
    std::vector<SegmentPiece> pieces = {
        {0x40, {2, 4, 6, 8, 10, 12, 14, 16}},
        {0x50, {1, 1, 1, 1, 1, 1, 1, 1}},
        {0x60, {0, 0, 2, 0, 8, 0, 0, 0}},
    };
    // Gather rows: output lane j takes o_j.
    for (uint32_t t = 0; t < 4; t++) {
        std::vector<int16_t> row(8, 0);
        row[t] = row[t + 4] = 1;
        pieces.push_back({0x70 + 16 * t, row});
    }
    // Row k: window taps 2 and 3 weighted (1 − k/64) and k/64.
    for (uint32_t k = 0; k < 64; k++) {
        const double f = k / 64.0;
        pieces.push_back(
            {0xC0 + 8 * k, {0, 0, (int16_t)std::lround((1 - f) * 32767), (int16_t)std::lround(f * 32767)}});
    }
    return pieces;
}

// The envelope mixer's unity, lane multipliers and first-group weights.
inline std::vector<SegmentPiece> envmixer_segment() {
    return {
        {0x0C, {0x7FFF}},                 // unity
        {0x50, {1, 1, 1, 1, 1, 1, 1, 1}}, // lane start multipliers
        {0xB0,
         {0x2000, 0x4000, 0x6000, (int16_t)0x8000, (int16_t)0xA000, (int16_t)0xC000, (int16_t)0xE000,
          (int16_t)0xFFFF}}, // first-group weights, lane 7 ≈ 1
    };
}

// The dispatch table and every command's constants.
inline std::vector<SegmentPiece> audio_data_segment() {
    std::vector<SegmentPiece> all = {
        {0x10, std::vector<int16_t>(audio_dispatch_table.begin(), audio_dispatch_table.end())}};
    for (auto pieces : {adpcm_segment(), resample_segment(), envmixer_segment()})
        all.insert(all.end(), pieces.begin(), pieces.end());
    return all;
}

} // namespace testkit
