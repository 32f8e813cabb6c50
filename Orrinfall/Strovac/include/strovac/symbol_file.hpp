// The mod symbol file (mod_syms.bin) and the mod binary (mod_binary.bin).
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "strovac/context.hpp"

namespace Strovac {

// Results of parse_mod_symbols.
constexpr int symbols_ok = 0;
constexpr int symbols_not_a_symbol_file = 1;
constexpr int symbols_unknown_version = 2;
constexpr int symbols_malformed = 3;
constexpr int symbols_outside_binary = 4;

// Reads a symbol file and the mod binary into context. section_vrom_map gives
// each game section's index by its ROM address. Any result but 0 leaves the
// context in its default state; problems are reported on standard output.
// The symbol file is untrusted: every count, offset and size is checked
// against the file and the binary before it is used.
int parse_mod_symbols(std::span<const char> symbol_file, std::span<const uint8_t> binary,
                      const std::unordered_map<uint32_t, uint16_t>& section_vrom_map, Context& context);

// Writes context as a version-1 symbol file; empty when it cannot be written.
// section_functions must hold each section's function indices, numbered
// section by section in list order.
std::vector<uint8_t> symbols_to_bin_v1(const Context& context);

} // namespace Strovac
