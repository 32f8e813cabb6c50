// ROM images for tests: synthetic cartridges and their digests by the
// outside xxhsum tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace testkit {

// The XXH3-64 digest of a file as `xxhsum -H3` prints it; records a test
// failure and gives 0 when the tool cannot be run or prints no digest.
uint64_t xxhsum_h3(const std::filesystem::path& file);

// A cartridge image in big-endian order: `size` pseudo-random bytes from
// `seed` behind the usual first word (80 37 12 40) and, when given, a header
// name at 0x20.
std::vector<uint8_t> synthetic_rom(std::size_t size, uint32_t seed, std::string_view header_name = {});

} // namespace testkit
