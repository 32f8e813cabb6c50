// Outside programs the tests check against.
#pragma once

#include <cstdint>
#include <filesystem>

namespace testkit {

// The XXH3-64 digest of a file as `xxhsum -H3` prints it; records a test
// failure and gives 0 when the tool cannot be run or prints no digest.
uint64_t xxhsum_h3(const std::filesystem::path& file);

} // namespace testkit
