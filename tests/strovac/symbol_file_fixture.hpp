// Hand-built mod symbol files for the reader's tests and the fuzzer's seeds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace strovac_fixture {

struct Name {
    uint32_t start = 0;
    uint32_t size = 0;
};

// Every record field is written as given; the counts and the string data
// size are those of the records unless overridden, so a test can make any
// one of them lie.
struct SymbolFile {
    enum Count {
        sections_n,
        dependencies_n,
        imports_n,
        dependency_events_n,
        replacements_n,
        exports_n,
        callbacks_n,
        events_n,
        hooks_n,
        count_kinds
    };

    struct Section {
        uint32_t flags = 0, rom_addr = 0, ram_addr = 0, size = 0, bss_size = 0;
        std::vector<std::array<uint32_t, 2>> funcs;  // offset, size
        std::vector<std::array<uint32_t, 4>> relocs; // offset, type, target, target_section_vrom
        std::optional<uint32_t> num_funcs, num_relocs;
    };

    std::string magic = "STRVSYMS";
    uint32_t version = 1;
    std::array<std::optional<uint32_t>, count_kinds> counts;
    std::optional<uint32_t> string_data_size;
    std::string strings; // zero-padded to a multiple of 4 when written

    std::vector<Section> sections;
    std::vector<Name> dependencies;
    std::vector<std::array<uint32_t, 3>> imports;           // name start, size, dependency
    std::vector<std::array<uint32_t, 3>> dependency_events; // name start, size, dependency
    std::vector<std::array<uint32_t, 4>> replacements;      // func, section rom, vram, flags
    std::vector<std::array<uint32_t, 3>> exports;           // func, name start, size
    std::vector<std::array<uint32_t, 2>> callbacks;         // dependency event, func
    std::vector<Name> events;
    std::vector<std::array<uint32_t, 4>> hooks; // func, section rom, vram, flags
    std::string trailing;

    Name name(const std::string& text) {
        Name n{static_cast<uint32_t>(strings.size()), static_cast<uint32_t>(text.size())};
        strings += text;
        return n;
    }

    std::vector<char> bytes() const {
        std::vector<char> out;
        auto u32 = [&](uint32_t v) {
            for (int b = 0; b < 4; b++) out.push_back(static_cast<char>(v >> (8 * b)));
        };
        auto count = [&](Count kind, size_t actual) { u32(counts[kind].value_or(static_cast<uint32_t>(actual))); };
        std::string padded = strings;
        while (padded.size() % 4 != 0) padded.push_back('\0');

        out.insert(out.end(), magic.begin(), magic.end());
        u32(version);
        count(sections_n, sections.size());
        count(dependencies_n, dependencies.size());
        count(imports_n, imports.size());
        count(dependency_events_n, dependency_events.size());
        count(replacements_n, replacements.size());
        count(exports_n, exports.size());
        count(callbacks_n, callbacks.size());
        count(events_n, events.size());
        count(hooks_n, hooks.size());
        u32(string_data_size.value_or(static_cast<uint32_t>(padded.size())));
        out.insert(out.end(), padded.begin(), padded.end());
        for (const Section& s : sections) {
            for (uint32_t v : {s.flags, s.rom_addr, s.ram_addr, s.size, s.bss_size}) u32(v);
            u32(s.num_funcs.value_or(static_cast<uint32_t>(s.funcs.size())));
            u32(s.num_relocs.value_or(static_cast<uint32_t>(s.relocs.size())));
            for (const auto& f : s.funcs)
                for (uint32_t v : f) u32(v);
            for (const auto& r : s.relocs)
                for (uint32_t v : r) u32(v);
        }
        for (const Name& d : dependencies) {
            u32(0);
            u32(d.start);
            u32(d.size);
        }
        for (const auto& r : imports)
            for (uint32_t v : r) u32(v);
        for (const auto& r : dependency_events)
            for (uint32_t v : r) u32(v);
        for (const auto& r : replacements)
            for (uint32_t v : r) u32(v);
        for (const auto& r : exports)
            for (uint32_t v : r) u32(v);
        for (const auto& r : callbacks)
            for (uint32_t v : r) u32(v);
        for (const Name& e : events) {
            u32(e.start);
            u32(e.size);
        }
        for (const auto& r : hooks)
            for (uint32_t v : r) u32(v);
        out.insert(out.end(), trailing.begin(), trailing.end());
        return out;
    }
};

// Game section the sample's relocations name: ROM address -> section index.
constexpr uint32_t sample_game_section_rom = 0x1000;
constexpr uint16_t sample_game_section_index = 7;
constexpr uint32_t sample_binary_size = 0x28;

// A mod with two sections (a movable one with bss, a fixed one), three
// functions, every kind of relocation target and one record of every table.
// Names are added in the order the writer stores them, so writing what the
// reader made of it gives the same bytes back.
inline SymbolFile sample_mod() {
    SymbolFile f;
    const Name base = f.name("*");
    const Name other = f.name("other_mod");
    const Name helper = f.name("helper");
    const Name on_start = f.name("on_start");
    const Name exported = f.name("exported_fn");
    const Name my_event = f.name("my_event");

    SymbolFile::Section code;
    code.flags = 0;
    code.rom_addr = 0;
    code.ram_addr = 0x80100000;
    code.size = 0x20;
    code.bss_size = 0x10;
    code.funcs = {{0x0, 0x10}, {0x10, 0x10}};
    code.relocs = {
        {0x04, 5, 0x8, 0x80000001},               // HI16 into the mod's section 1
        {0x08, 6, 0x8, 0x80000001},               // LO16 into the mod's section 1
        {0x0C, 4, 0x40, sample_game_section_rom}, // call into a game section
        {0x14, 4, 0, 0xFFFFFFFE},                 // call to import 0
        {0x18, 4, 0, 0xFFFFFFFD},                 // call to provided event 0
    };
    SymbolFile::Section fixed;
    fixed.flags = 3;
    fixed.rom_addr = 0x20;
    fixed.ram_addr = 0x80400000;
    fixed.size = 0x8;
    fixed.funcs = {{0x0, 0x8}};
    fixed.relocs = {{0x4, 2, 0x4, 0x80000000}}; // data word pointing into section 0
    f.sections = {code, fixed};

    f.dependencies = {base, other};
    f.imports = {{helper.start, helper.size, 1}};
    f.dependency_events = {{on_start.start, on_start.size, 1}};
    f.replacements = {{0, sample_game_section_rom, 0x80012340, 1}};
    f.exports = {{2, exported.start, exported.size}};
    f.callbacks = {{0, 1}};
    f.events = {my_event};
    f.hooks = {{1, sample_game_section_rom, 0x80012380, 1}};
    return f;
}

// The binary for sample_mod: byte i holds i, so each word tells where it came from.
inline std::vector<uint8_t> sample_binary(size_t size = sample_binary_size) {
    std::vector<uint8_t> binary(size);
    for (size_t i = 0; i < size; i++) binary[i] = static_cast<uint8_t>(i);
    return binary;
}

} // namespace strovac_fixture
