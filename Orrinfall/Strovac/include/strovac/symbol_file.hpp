// The mod symbol file (mod_syms.bin) and the mod binary (mod_binary.bin).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "drimzel/result.hpp"
#include "strovac/context.hpp"

namespace Strovac {

// Results of parse_mod_symbols.
constexpr int symbols_ok = 0;
constexpr int symbols_not_a_symbol_file = 1;
constexpr int symbols_unknown_version = 2;
constexpr int symbols_malformed = 3;
constexpr int symbols_outside_binary = 4;

// Why a symbol file was refused: one of the results above, and the words
// that say what is wrong with it (empty where the reader has none, as for a
// file that is not a symbol file at all).
struct SymbolFileError {
    int result = symbols_malformed;
    std::string message;
};

// Reads a symbol file and the mod binary into a new context. section_vrom_map
// gives each game section's index by its ROM address. The symbol file is
// untrusted: every count, offset and size is checked against the file and
// the binary before it is used.
drimzel::Result<Context, SymbolFileError>
read_mod_symbols(std::span<const char> symbol_file, std::span<const uint8_t> binary,
                 const std::unordered_map<uint32_t, uint16_t>& section_vrom_map);

// read_mod_symbols into `context`, for callers that go by the result code:
// any result but 0 leaves the context in its default state, and the reason
// is logged on the mods channel.
int parse_mod_symbols(std::span<const char> symbol_file, std::span<const uint8_t> binary,
                      const std::unordered_map<uint32_t, uint16_t>& section_vrom_map, Context& context);

// Writes context as a version-1 symbol file, or says why it cannot be
// written. section_functions must hold each section's function indices,
// numbered section by section in list order.
drimzel::Result<std::vector<uint8_t>> write_mod_symbols(const Context& context);

// write_mod_symbols, empty when the context cannot be written (the reason
// is logged on the mods channel).
std::vector<uint8_t> symbols_to_bin_v1(const Context& context);

} // namespace Strovac
