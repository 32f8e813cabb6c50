// The 4 GiB reservation that backs game memory: no access except its first
// 512 MiB, which are readable and writable. Its layout and the address
// conversions are in recomp/address_space.hpp (base library).
#pragma once

#include <cstdint>

#include "recomp/address_space.hpp"

namespace recomp {

// Reserves the address space; null when the reservation fails.
uint8_t* reserve_rdram();
// False when the reservation could not be released.
bool release_rdram(uint8_t* rdram);

} // namespace recomp
