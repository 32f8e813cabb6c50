// The 4 GiB reservation that backs game memory: no access except its first
// 512 MiB, which are readable and writable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recomp {

inline constexpr size_t rdram_reservation_size = 0x100000000ull;
inline constexpr size_t rdram_writable_size = 0x20000000ull;
inline constexpr uint32_t rdram_base_address = 0x80000000u;

// Reserves the address space; null when the reservation fails.
uint8_t* reserve_rdram();
// False when the reservation could not be released.
bool release_rdram(uint8_t* rdram);

} // namespace recomp
