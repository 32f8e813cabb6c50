// Game memory as game code and the OS layer see it: the 4 GiB reservation
// that backs it (writable in its first 512 MiB) and the console's address
// segments.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recomp {

inline constexpr size_t rdram_reservation_size = 0x100000000ull;
inline constexpr size_t rdram_writable_size = 0x20000000ull;
inline constexpr uint32_t rdram_base_address = 0x80000000u;

// True when the `size` bytes from `offset` lie inside a memory of
// `memory_size` bytes (no sum that could wrap).
constexpr bool in_memory(uint64_t offset, uint64_t size, uint64_t memory_size) {
    return offset <= memory_size && size <= memory_size - offset;
}

// True when the `size` bytes from game address `address` lie inside the
// writable game memory (0x80000000 up to 512 MiB above it). Anything a host
// thread follows on the game's word (a queue, a task, a buffer) is checked
// with this first.
constexpr bool in_writable_memory(uint64_t address, uint64_t size) {
    return address >= rdram_base_address && in_memory(address - rdram_base_address, size, rdram_writable_size);
}

// The console's address segments: KSEG0 (cached) and KSEG1 (uncached) both
// map the first 512 MiB of the physical address space.
inline constexpr uint32_t kseg0_base = 0x80000000u;
inline constexpr uint32_t kseg1_base = 0xA0000000u;
inline constexpr uint32_t segment_offset_mask = 0x1FFFFFFFu;

// The physical address of a KSEG0 or KSEG1 address (the upper three bits
// dropped).
constexpr uint32_t physical_address(uint32_t address) { return address & segment_offset_mask; }
// The KSEG0 address of a physical address.
constexpr uint32_t kseg0_address(uint32_t physical) { return physical | kseg0_base; }
// True for an address in KSEG0 or KSEG1.
constexpr bool is_kseg01(uint32_t address) { return address >= kseg0_base && address <= 0xBFFFFFFFu; }

} // namespace recomp
