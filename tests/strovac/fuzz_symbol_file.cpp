// libFuzzer target for the symbol-file reader, built with clang under ASan
// and UBSan (see fuzz.cmake). Input: a little-endian u16 giving the size of
// the mod binary, then the symbol file.
//
// Besides memory and UB errors it checks that a refused file leaves the
// context empty and that an accepted one survives being written and read
// again unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <unordered_map>
#include <vector>

#include "drimzel/log.hpp"
#include "strovac/symbol_file.hpp"

namespace {

constexpr uint16_t game_section_index = 7;
constexpr uint32_t game_section_rom = 0x1000;
const std::unordered_map<uint32_t, uint16_t> game_sections = {{game_section_rom, game_section_index}};

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_symbol_file: %s\n", what);
        std::abort();
    }
}

int read(std::span<const char> file, const std::vector<uint8_t>& binary, Strovac::Context& context) {
    return Strovac::parse_mod_symbols(file, binary, game_sections, context);
}

std::vector<uint8_t> write(Strovac::Context& context) {
    context.section_functions.assign(context.sections.size(), {});
    for (size_t i = 0; i < context.functions.size(); i++) {
        context.section_functions.at(context.functions[i].section_index).push_back(i);
    }
    context.reference_sections.resize(game_section_index + 1);
    context.reference_sections[game_section_index].rom_addr = game_section_rom;
    return Strovac::symbols_to_bin_v1(context);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader logs every refusal; nobody reads them here.
    drimzel::log::set_sink([](const drimzel::log::Record&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    std::vector<uint8_t> binary(size_t{data[0]} | (size_t{data[1]} << 8));
    for (size_t i = 0; i < binary.size(); i++) {
        binary[i] = static_cast<uint8_t>(i * 0x9D);
    }
    std::span<const char> file(reinterpret_cast<const char*>(data) + 2, size - 2);

    Strovac::Context context;
    const int result = read(file, binary, context);
    require(result >= 0 && result <= 4, "result out of range");
    if (result != 0) {
        require(context.sections.empty() && context.functions.empty() && context.dependencies.empty() &&
                    context.import_symbols.empty() && context.event_symbols.empty() && context.hooks.empty(),
                "a refused file left records in the context");
        return 0;
    }
    for (const Strovac::Function& function : context.functions) {
        require(function.section_index < context.sections.size(), "function outside the sections");
        require(uint64_t{function.rom} + 4 * function.words.size() <= binary.size(), "function outside the binary");
    }

    const std::vector<uint8_t> written = write(context);
    require(!written.empty(), "an accepted file cannot be written");
    Strovac::Context again;
    const std::span<const char> written_file(reinterpret_cast<const char*>(written.data()), written.size());
    require(read(written_file, binary, again) == 0, "a written file is refused");
    require(write(again) == written, "writing what was read back changes the file");
    return 0;
}
