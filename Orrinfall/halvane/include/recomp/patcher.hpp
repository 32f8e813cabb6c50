// BPS (beat patch format, version 1) ROM patches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace recomp::patcher {

inline constexpr int patch_ok = 0;
inline constexpr int patch_malformed = 1; // also a wrong target or patch CRC: the patch is corrupt
inline constexpr int patch_wrong_source_size = 2;
inline constexpr int patch_wrong_source = 3; // the source CRC differs: the patch is for another image

// The largest image a patch may declare (N64 cartridges are at most 64 MiB).
inline constexpr uint64_t max_target_size = 256ull << 20;

// Applies patch to source. On success target receives the new image; on any
// failure it is left as it was.
int patch_rom(std::span<const uint8_t> source, std::span<const uint8_t> patch, std::vector<uint8_t>& target);

bool read_number(std::span<const uint8_t> data, size_t& pos, uint64_t& out);
bool read_signed_number(std::span<const uint8_t> data, size_t& pos, int64_t& out);
bool read_u32(std::span<const uint8_t> data, size_t& pos, uint32_t& out);

uint32_t calculate_crc32(std::span<const uint8_t> data);

} // namespace recomp::patcher
