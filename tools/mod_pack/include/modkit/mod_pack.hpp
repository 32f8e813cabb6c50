// Turns a MIPS ELF built by Debian's cross compiler into a mod's two files,
// mod_binary.bin and mod_syms.bin, the way a mod's build tool would.
//
// The ELF is linked at a link address by the script `linker_script` writes,
// with --emit-relocs, so its relocations survive the link. Its allocated
// sections become the mod's sections in address order (.text, .rodata,
// .data; a NOBITS section becomes the bss of the section before it), its
// function symbols the mod's functions, and its R_MIPS_26, HI16, LO16 and
// R_MIPS_32 relocations the mod's relocations, sorted by address. A
// relocation's target is read from the linked words: an n32 (RELA) HI16 or
// LO16 is its symbol plus its addend; an o32 (REL) LO16 completes the lui
// that set its base register (else the one high half its symbol's HI16 in
// its function agree on), and a HI16 is completed by a LO16 built on its
// lui, whichever of them is listed first; a target in one of the
// mod's sections is local, one in a game section named by the description a
// reference, a call of a symbol the description names an import or event
// goes to those sections, and any other absolute target needs no relocation.
//
// The description is a few lines of text, one record a line ('#' starts a
// comment):
//   game_section <rom> <vram> <size>        a game code section (numbers in C form)
//   symbol <name> <address>                 an absolute symbol the link defines
//   dependency <mod id>                     in dependency-index order
//   import <symbol> <dependency>            a function of a dependency ("*": the game)
//   event <symbol>                          an event this mod provides
//   callback <dependency> <event> <function>
//   export <function>
//   hook <function> <game vram> entry|return
//   replace <function> <game vram> [force]
// A dependency named by an import or callback that no dependency line gave
// is added at its first use.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drimzel/result.hpp"
#include "strovac/context.hpp"

namespace modkit {

struct GameSection {
    uint32_t rom = 0;
    uint32_t vram = 0;
    uint32_t size = 0;
};

struct ModDescription {
    struct Symbol {
        std::string name;
        uint32_t address = 0;
    };
    struct Import {
        std::string symbol;
        std::string dependency;
    };
    struct Callback {
        std::string dependency;
        std::string event;
        std::string function;
    };
    struct Patch {
        std::string function;
        uint32_t vram = 0;
        bool flag = false; // hook: at return; replacement: force
    };

    std::vector<GameSection> game_sections;
    std::vector<Symbol> symbols;
    std::vector<std::string> dependencies;
    std::vector<Import> imports;
    std::vector<std::string> events;
    std::vector<Callback> callbacks;
    std::vector<std::string> exports;
    std::vector<Patch> hooks;
    std::vector<Patch> replacements;
};

// The default link address of a mod's code.
inline constexpr uint32_t default_link_address = 0x80100000;

drimzel::Result<ModDescription> parse_description(std::string_view text);

// A linker script for ld -T: the mod's sections from link_address, the
// description's symbols at their addresses, and every import and event at
// an address of its own in 0x8E000000.. (which only names it: the
// relocation that calls it is what the mod keeps).
std::string linker_script(const ModDescription& description, uint32_t link_address = default_link_address);

struct PackedMod {
    std::vector<uint8_t> binary;  // mod_binary.bin
    std::vector<uint8_t> symbols; // mod_syms.bin
    // What was written (section_functions filled, as the writer needs), and
    // each function's ELF name and each section's ELF name by index.
    Strovac::Context context;
    std::vector<std::string> function_names;
    std::vector<std::string> section_names;
    std::map<std::string, uint32_t> symbol_addresses; // every named symbol at its link address
};

// Reads the ELF and writes the mod's files; an error names what the ELF or
// the description holds that a mod cannot.
drimzel::Result<PackedMod> pack_mod(std::span<const uint8_t> elf, const ModDescription& description);

} // namespace modkit
