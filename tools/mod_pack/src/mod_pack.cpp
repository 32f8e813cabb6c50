/*
 * Packs a linked MIPS ELF into a mod's binary and symbol file. parse_description reads the text
 * description, linker_script turns it into the script to link with, and pack_mod takes the linked
 * ELF and the same description. Elf decodes sections, symbols and relocations; the steps listed in
 * pack_mod then fill one shared Packing in a fixed order, each using what earlier ones stored
 * there. A REL relocation's word may hold only half an address, so LuiTrace follows registers
 * through a function to find the instruction with the other half.
 */
#include "modkit/mod_pack.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <sstream>

#include "strovac/decoder.hpp"
#include "strovac/symbol_file.hpp"

namespace modkit {

namespace {

using drimzel::fail;

// Imports and events get addresses from here upward, 16 bytes apart. mod_reloc knows them by name
// before it looks at an address, so these values do not end up in the mod's relocations.
constexpr uint32_t placeholder_base = 0x8E000000;

// Base 0 lets the prefix choose: 0x10 is 16, 010 is 8 and 10 is 10. used has to reach the end of
// the word, which refuses 12abc. stoull throws for a word without digits or a value beyond 64
// bits, and the catch turns that into an error.
drimzel::Result<uint32_t> number(const std::string& word) {
    try {
        size_t used = 0;
        const unsigned long long value = std::stoull(word, &used, 0);
        if (used != word.size() || value > 0xFFFFFFFFull) {
            return fail("not a 32-bit number: " + word);
        }
        return static_cast<uint32_t>(value);
    } catch (const std::exception&) {
        return fail("not a number: " + word);
    }
}

// ---- ELF32, big-endian ----

constexpr uint32_t sht_progbits = 1;
constexpr uint32_t sht_symtab = 2;
constexpr uint32_t sht_rela = 4;
constexpr uint32_t sht_nobits = 8;
constexpr uint32_t sht_rel = 9;
constexpr uint32_t shf_alloc = 2;
constexpr uint32_t shf_execinstr = 4;
constexpr uint8_t stt_func = 2;
constexpr uint8_t stt_section = 3;

constexpr uint8_t r_mips_32 = 2;
constexpr uint8_t r_mips_26 = 4;
constexpr uint8_t r_mips_hi16 = 5;
constexpr uint8_t r_mips_lo16 = 6;

// For a symbol table, link is the index of its string table; for a relocation section, info is the
// index of the section it applies to.
struct ElfSection {
    std::string name;
    uint32_t type = 0, flags = 0, addr = 0, offset = 0, size = 0, link = 0, info = 0, entsize = 0;
};

// value is an address, because the file is linked. shndx is 0 for an undefined symbol and a
// reserved high number, 0xFFF1, for an absolute one.
struct ElfSymbol {
    std::string name;
    uint32_t value = 0, size = 0;
    uint8_t type = 0;
    uint16_t shndx = 0;
};

// offset is the address of the word to relocate, not its distance from the start of the section.
struct ElfReloc {
    uint32_t offset = 0;
    uint32_t symbol = 0;
    uint8_t type = 0;
    bool has_addend = false; // RELA: the addend is the entry's, not the word's
    int32_t addend = 0;
};

// Holds a view and not a copy, so the bytes must outlive it. read has to succeed before anything
// else is used: it checks that section contents lie inside the file, and the small readers below
// test no bounds.
class Elf {
public:
    explicit Elf(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    drimzel::Status read() {
        // The ELF32 header has 52 bytes, so the fixed offsets read below, up to 50, are inside the
        // file once this has passed.
        if (bytes_.size() < 52 || bytes_[0] != 0x7F || bytes_[1] != 'E' || bytes_[2] != 'L' || bytes_[3] != 'F') {
            return fail("not an ELF file");
        }
        if (bytes_[4] != 1 || bytes_[5] != 2) {
            return fail("not a 32-bit big-endian ELF file");
        }
        if (u16(18) != 8) {
            return fail(fmt::format("not a MIPS ELF file (machine {})", u16(18)));
        }
        const uint32_t shoff = u32(32);
        const uint32_t shentsize = u16(46);
        const uint32_t shnum = u16(48);
        const uint32_t shstrndx = u16(50);
        // A section header has 40 bytes; longer entries are accepted and stepped over by
        // shentsize. The product is made in 64 bits so that it cannot wrap, and shstrndx >= shnum
        // also refuses a file without sections.
        if (shentsize < 40 || !fits(shoff, uint64_t{shentsize} * shnum) || shstrndx >= shnum) {
            return fail("the section headers lie outside the file");
        }
        for (uint32_t i = 0; i < shnum; ++i) {
            const uint32_t at = shoff + i * shentsize;
            ElfSection s;
            s.type = u32(at + 4);
            s.flags = u32(at + 8);
            s.addr = u32(at + 12);
            s.offset = u32(at + 16);
            s.size = u32(at + 20);
            s.link = u32(at + 24);
            s.info = u32(at + 28);
            s.entsize = u32(at + 36);
            // A NOBITS section has a size but no bytes in the file, so there is no extent to
            // check.
            if (s.type != sht_nobits && s.type != 0 && !fits(s.offset, s.size)) {
                return fail(fmt::format("section {} lies outside the file", i));
            }
            sections.push_back(s);
            name_offsets_.push_back(u32(at));
        }
        // Names need a second pass, because the section that holds them may come after the
        // sections it names.
        for (size_t i = 0; i < sections.size(); ++i) {
            auto name = string_at(sections[shstrndx], name_offsets_[i]);
            if (!name) {
                return fail(fmt::format("section {} has no name", i));
            }
            sections[i].name = *name;
        }
        for (const ElfSection& s : sections) {
            if (s.type != sht_symtab) {
                continue;
            }
            if (s.link >= sections.size()) {
                return fail("the symbol table names no string table");
            }
            // Entries have 16 bytes. The null entry at the start is kept too, so that a
            // relocation's symbol number can index symbols directly.
            for (uint32_t at = s.offset; at + 16 <= s.offset + s.size; at += 16) {
                ElfSymbol sym;
                auto name = string_at(sections[s.link], u32(at));
                if (!name) {
                    return fail("a symbol's name lies outside its string table");
                }
                sym.name = *name;
                sym.value = u32(at + 4);
                sym.size = u32(at + 8);
                sym.type = bytes_[at + 12] & 0xF;
                sym.shndx = u16(at + 14);
                symbols.push_back(sym);
            }
        }
        return {};
    }

    // The relocations that apply to section `target`, in file order.
    std::vector<ElfReloc> relocs_of(size_t target) const {
        std::vector<ElfReloc> out;
        for (const ElfSection& s : sections) {
            if ((s.type != sht_rel && s.type != sht_rela) || s.info != target) {
                continue;
            }
            const uint32_t entry = s.type == sht_rel ? 8 : 12;
            for (uint32_t at = s.offset; at + entry <= s.offset + s.size; at += entry) {
                // The symbol number stands above an 8-bit type: 0x00000506 is symbol 5 and type 6,
                // an R_MIPS_LO16. A REL entry ends after this word, while a RELA entry has 4 more
                // bytes with the addend.
                const uint32_t info = u32(at + 4);
                const bool rela = s.type == sht_rela;
                out.push_back({u32(at), info >> 8, static_cast<uint8_t>(info & 0xFF), rela,
                               rela ? static_cast<int32_t>(u32(at + 8)) : 0});
            }
        }
        return out;
    }

    std::span<const uint8_t> contents(const ElfSection& s) const { return bytes_.subspan(s.offset, s.size); }

    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symbols;

private:
    // Subtracting after the first test, instead of adding the two, rules out a sum that wraps back
    // into range.
    bool fits(uint64_t offset, uint64_t size) const {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }
    uint16_t u16(size_t at) const { return static_cast<uint16_t>((bytes_[at] << 8) | bytes_[at + 1]); }
    uint32_t u32(size_t at) const {
        return (uint32_t{bytes_[at]} << 24) | (uint32_t{bytes_[at + 1]} << 16) | (uint32_t{bytes_[at + 2]} << 8) |
               bytes_[at + 3];
    }
    // Gives nothing when the offset is past the table or no zero byte ends the string inside it.
    // An empty name is a valid result.
    std::optional<std::string> string_at(const ElfSection& table, uint32_t offset) const {
        if (offset >= table.size) {
            return std::nullopt;
        }
        const auto text = contents(table).subspan(offset);
        const auto end = std::find(text.begin(), text.end(), uint8_t{0});
        if (end == text.end()) {
            return std::nullopt;
        }
        return std::string(text.begin(), end);
    }

    std::span<const uint8_t> bytes_;
    std::vector<uint32_t> name_offsets_;
};

uint32_t be32(std::span<const uint8_t> bytes, size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
           bytes[at + 3];
}

// Which lui gave each general register its high half before each
// instruction of one function, on every path the code's branches take
// there. A delay slot runs before its branch or jump takes effect (a likely
// branch's only when taken); a call keeps only the callee-saved registers;
// a jr through any register but ra may reach every instruction of the
// function. A register keeps its lui through a move and through an addition
// of a register that holds no lui (an index); anything else that writes it,
// or paths that disagree, leave it without one.
class LuiTrace {
public:
    LuiTrace(std::span<const uint8_t> words, uint32_t vram) {
        for (size_t at = 0; at + 4 <= words.size(); at += 4) {
            code_.emplace_back(be32(words, at), vram + static_cast<uint32_t>(at));
        }
        vram_ = vram;
        before_.resize(code_.size());
        in_delay_slot_.resize(code_.size());
        // Comes last because it needs code_, vram_ and both state vectors ready. The whole
        // analysis happens here once, and lui_before only looks up the answer.
        run();
    }

    // The address of the lui whose value `reg` holds before the instruction
    // at `address` on every path that reaches it.
    std::optional<uint32_t> lui_before(uint32_t address, int reg) const {
        // address must lie in the traced function, as the index is not tested.
        const size_t i = (address - vram_) / 4;
        std::optional<uint32_t> found;
        // An instruction can be reached in its own right, as a branch target for example, and also
        // as the delay slot of the one before. Both states must then name the same lui. A state
        // that was never reached has no say, and with neither the answer is empty.
        for (const auto* state : {&before_[i], &in_delay_slot_[i]}) {
            if (!*state) {
                continue;
            }
            const uint32_t lui = (**state)[reg];
            if (lui == no_lui || (found && *found != lui)) {
                return std::nullopt;
            }
            found = lui;
        }
        return found;
    }

private:
    using Registers = std::array<uint32_t, 32>;
    static constexpr uint32_t no_lui = 1; // no instruction address

    // Applies one instruction to the register state, which records the address of a lui and not
    // its value. After lui at; addu at, at, t0; lw v0, lo(at) the load still finds the lui through
    // at, provided t0 holds none. An addiu that completes the address leaves its target register
    // without a lui.
    static void step(const Strovac::Instruction& instr, Registers& regs) {
        using Strovac::InstrId;
        const InstrId id = instr.unique_id();
        const int rs = instr.rs(), rt = instr.rt(), rd = instr.rd();
        uint32_t result = no_lui;
        int written = -1;
        if (id == InstrId::cpu_lui) {
            written = rt;
            result = instr.vram();
        } else if (id == InstrId::cpu_addu || id == InstrId::cpu_daddu ||
                   (id == InstrId::cpu_or && (rs == 0 || rt == 0))) {
            written = rd;
            // Exactly one operand must hold a lui. Register 0 never does, so a move written as
            // addu or or with register 0 passes on the other operand's lui.
            if ((regs[rs] == no_lui) != (regs[rt] == no_lui)) {
                result = regs[rs] == no_lui ? regs[rt] : regs[rs];
            }
        } else if (instr.writes_rd()) {
            written = rd;
        } else if (instr.writes_rt()) {
            written = rt;
        }
        // -1 means that no register was recognised as written, and a write to register 0 has no
        // effect.
        if (written > 0) {
            regs[written] = result;
        }
    }

    static bool is_call(Strovac::InstrId id) {
        using Strovac::InstrId;
        return id == InstrId::cpu_jal || id == InstrId::cpu_jalr || id == InstrId::cpu_bltzal ||
               id == InstrId::cpu_bgezal || id == InstrId::cpu_bltzall || id == InstrId::cpu_bgezall;
    }

    // Joins a path's state into the stored one and tells whether that changed it. Once stored, a
    // register can only go from a lui to no_lui and never back, so each instruction is queued a
    // limited number of times and run comes to an end.
    static bool merge(std::optional<Registers>& into, const Registers& regs) {
        if (!into) {
            into = regs;
            return true;
        }
        bool changed = false;
        for (size_t r = 0; r < regs.size(); ++r) {
            if ((*into)[r] != regs[r] && (*into)[r] != no_lui) {
                (*into)[r] = no_lui;
                changed = true;
            }
        }
        return changed;
    }

    void run() {
        using Strovac::InstrId;
        std::vector<size_t> work;
        auto flow = [&](size_t to, const Registers& regs) {
            // Flow past the end of the function is dropped, and an instruction is queued only if
            // its state changed.
            if (to < code_.size() && merge(before_[to], regs)) {
                work.push_back(to);
            }
        };
        Registers entry;
        entry.fill(no_lui);
        flow(0, entry);
        while (!work.empty()) {
            const size_t i = work.back();
            work.pop_back();
            const Strovac::Instruction& instr = code_[i];
            Registers regs = *before_[i];
            step(instr, regs);
            if (!instr.is_branch() && !instr.is_jump()) {
                flow(i + 1, regs);
                continue;
            }
            // A branch in the last word has its delay slot outside the function, so its paths are
            // not followed.
            if (i + 1 >= code_.size()) {
                continue;
            }
            // The slot sees the registers as the branch leaves them. It is not queued for this,
            // because its own effect goes straight into taken.
            merge(in_delay_slot_[i + 1], regs);
            Registers taken = regs;
            step(code_[i + 1], taken);
            const InstrId id = instr.unique_id();
            if (is_call(id)) {
                // The callee may change every register but s0..s7, gp, sp and fp.
                for (int r = 1; r < 32; ++r) {
                    if (r < 16 || (r > 23 && r < 28) || r == 31) {
                        taken[r] = no_lui;
                    }
                }
                flow(i + 2, taken);
                continue;
            }
            if (id == InstrId::cpu_jr) {
                if (instr.rs() != 31) {
                    for (size_t to = 0; to < code_.size(); ++to) {
                        flow(to, taken);
                    }
                }
                continue;
            }
            const uint32_t target = instr.branch_target();
            // A target outside the function, such as that of a tail call, adds no path here.
            if (target >= vram_ && (target - vram_) / 4 < code_.size() && target % 4 == 0) {
                flow((target - vram_) / 4, taken);
            }
            // b and j do not fall through. The other branches go on at i + 2, past the delay slot.
            if (id != InstrId::cpu_b && id != InstrId::cpu_j) {
                flow(i + 2, instr.is_branch_likely() ? regs : taken);
            }
        }
    }

    std::vector<Strovac::Instruction> code_;
    uint32_t vram_ = 0;
    std::vector<std::optional<Registers>> before_;        // reached as an instruction of its own
    std::vector<std::optional<Registers>> in_delay_slot_; // run in the delay slot of the one before
};

} // namespace

// The first word of a line picks the record and count checks the number of words. A known key with
// the wrong number falls through to the last branch and is reported like an unknown one. The first
// bad line ends the parsing.
drimzel::Result<ModDescription> parse_description(std::string_view text) {
    ModDescription d;
    std::istringstream lines{std::string(text)};
    int line_number = 0;
    // A dependency's index is its place in this list, so a name is added once and its first use
    // fixes the index. Imports and callbacks come through here too, which is why link_other_code
    // can look up their names without a test.
    auto use_dependency = [&](const std::string& name) {
        if (std::find(d.dependencies.begin(), d.dependencies.end(), name) == d.dependencies.end()) {
            d.dependencies.push_back(name);
        }
    };
    for (std::string line; std::getline(lines, line);) {
        ++line_number;
        if (const size_t hash = line.find('#'); hash != std::string::npos) {
            line.resize(hash);
        }
        std::istringstream fields(line);
        std::vector<std::string> w;
        for (std::string word; fields >> word;) {
            w.push_back(word);
        }
        if (w.empty()) {
            continue;
        }
        auto bad = [&](const std::string& why) {
            return fail(fmt::format("description line {}: {}", line_number, why));
        };
        auto count = [&](size_t least, size_t most) { return w.size() >= least && w.size() <= most; };
        const std::string& key = w[0];
        if (key == "game_section" && count(4, 4)) {
            auto rom = number(w[1]), vram = number(w[2]), size = number(w[3]);
            if (!rom || !vram || !size) {
                return bad("game_section takes three numbers");
            }
            d.game_sections.push_back({*rom, *vram, *size});
        } else if (key == "symbol" && count(3, 3)) {
            auto address = number(w[2]);
            if (!address) {
                return bad(address.error().message);
            }
            d.symbols.push_back({w[1], *address});
        } else if (key == "dependency" && count(2, 2)) {
            use_dependency(w[1]);
        } else if (key == "import" && count(3, 3)) {
            use_dependency(w[2]);
            d.imports.push_back({w[1], w[2]});
        } else if (key == "event" && count(2, 2)) {
            d.events.push_back(w[1]);
        } else if (key == "callback" && count(4, 4)) {
            use_dependency(w[1]);
            d.callbacks.push_back({w[1], w[2], w[3]});
        } else if (key == "export" && count(2, 2)) {
            d.exports.push_back(w[1]);
        } else if ((key == "hook" && count(4, 4)) || (key == "replace" && count(3, 4))) {
            auto vram = number(w[2]);
            if (!vram) {
                return bad(vram.error().message);
            }
            bool flag = false;
            if (key == "hook") {
                if (w[3] != "entry" && w[3] != "return") {
                    return bad("a hook runs at entry or return, not " + w[3]);
                }
                flag = w[3] == "return";
            } else if (w.size() == 4) {
                if (w[3] != "force") {
                    return bad("a replacement takes only force, not " + w[3]);
                }
                flag = true;
            }
            (key == "hook" ? d.hooks : d.replacements).push_back({w[1], *vram, flag});
        } else {
            return bad("cannot read \"" + line + "\"");
        }
    }
    return d;
}

// The text is a format string, so the script's own braces are doubled. The discard list has an
// effect on the mod: an allocated .eh_frame left in the ELF would be taken for one of its sections
// by place_sections.
std::string linker_script(const ModDescription& description, uint32_t link_address) {
    std::string script = fmt::format(R"(__mod_link_address = 0x{0:08X};
ENTRY(__mod_link_address)
SECTIONS {{
  . = 0x{0:08X};
  .text : {{ *(.text .text.*) }}
  . = ALIGN(16);
  .rodata : {{ *(.rodata .rodata.*) }}
  . = ALIGN(16);
  .data : {{ *(.data .data.* .sdata .sdata.*) }}
  . = ALIGN(16);
  .bss : {{ *(.bss .bss.* .sbss .sbss.* COMMON) }}
  /DISCARD/ : {{ *(.MIPS.abiflags) *(.reginfo) *(.MIPS.options) *(.pdr) *(.comment) *(.note*) *(.gnu.attributes) *(.mdebug*) *(.eh_frame) }}
}}
)",
                                     link_address);
    for (const auto& symbol : description.symbols) {
        script += fmt::format("{} = 0x{:08X};\n", symbol.name, symbol.address);
    }
    // Imports come first and events go on from there: with two imports, at 0x8E000000 and
    // 0x8E000010, the first event gets 0x8E000020.
    uint32_t placeholder = placeholder_base;
    for (const auto& import : description.imports) {
        script += fmt::format("{} = 0x{:08X};\n", import.symbol, placeholder);
        placeholder += 16;
    }
    for (const auto& event : description.events) {
        script += fmt::format("{} = 0x{:08X};\n", event, placeholder);
        placeholder += 16;
    }
    return script;
}

namespace {

// What the steps of pack_mod share: the ELF and the description it reads,
// the mod it fills, and what the earlier steps found.
struct Packing {
    // Keeps references only, so both objects must outlive it. functions_by_address also points
    // into the ELF's symbols, which must not change while the steps run.
    Packing(const Elf& elf, const ModDescription& description) : elf(elf), description(description) {}

    const Elf& elf;
    const ModDescription& description;
    PackedMod out;
    std::map<size_t, uint16_t> mod_section_of;                 // ELF index -> mod section
    std::map<uint32_t, const ElfSymbol*> functions_by_address; // the mod's functions

    // The mod section that holds `address`, its bss included.
    std::optional<uint16_t> section_at(uint32_t address) const {
        // The lower bound is tested first so that the unsigned difference is a true offset. A gap
        // between two sections belongs to neither, except the gap before a bss, which bss_size
        // includes.
        const auto& sections = out.context.sections;
        for (size_t i = 0; i < sections.size(); ++i) {
            const Strovac::Section& s = sections[i];
            if (address >= s.ram_addr && address - s.ram_addr < s.size + s.bss_size) {
                return static_cast<uint16_t>(i);
            }
        }
        return std::nullopt;
    }

    const GameSection* game_section_at(uint32_t address) const {
        // If game sections share addresses, the one listed first wins. The pointer is into the
        // description's own vector, and mod_reloc relies on that to find the index.
        for (const GameSection& g : description.game_sections) {
            if (address >= g.vram && address - g.vram < g.size) {
                return &g;
            }
        }
        return nullptr;
    }

    std::optional<uint32_t> function_named(const std::string& name) const {
        // The result is also an index into context.functions, since number_functions fills both
        // lists together. Of equal names the first one counts.
        for (size_t i = 0; i < out.function_names.size(); ++i) {
            if (out.function_names[i] == name) {
                return static_cast<uint32_t>(i);
            }
        }
        return std::nullopt;
    }
};

// The index of the entry of `list` named `name`.
template <class List>
std::optional<uint32_t> index_named(const List& list, const std::string& name) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].name == name) {
            return static_cast<uint32_t>(i);
        }
    }
    return std::nullopt;
}

// Sections: allocated PROGBITS in address order; NOBITS joins the one before.
drimzel::Status place_sections(Packing& p) {
    Strovac::Context& context = p.out.context;
    std::vector<size_t> allocated;
    for (size_t i = 0; i < p.elf.sections.size(); ++i) {
        const ElfSection& s = p.elf.sections[i];
        // Empty sections are left out, so a part of the linker script that received no input makes
        // no mod section.
        if ((s.flags & shf_alloc) && (s.type == sht_progbits || s.type == sht_nobits) && s.size > 0) {
            allocated.push_back(i);
        }
    }
    std::sort(allocated.begin(), allocated.end(),
              [&](size_t a, size_t b) { return p.elf.sections[a].addr < p.elf.sections[b].addr; });
    for (size_t index : allocated) {
        const ElfSection& s = p.elf.sections[index];
        if (s.addr % 4 != 0) {
            return fail(fmt::format("section {} at 0x{:08X} is not word-aligned", s.name, s.addr));
        }
        if (s.type == sht_nobits && !context.sections.empty()) {
            Strovac::Section& owner = context.sections.back();
            const uint32_t owner_end = owner.ram_addr + owner.size + owner.bss_size;
            if (s.addr < owner_end) {
                return fail(fmt::format("section {} overlaps {}", s.name, p.out.section_names.back()));
            }
            // Counted from the end of the section's bytes, so the alignment gap is included: .data
            // at 0x80100100 with 0x34 bytes and .bss at 0x80100140 with 0x20 give 0x2C, that is
            // 0xC of gap and 0x20 of bss. A further NOBITS section extends the same bss.
            owner.bss_size = s.addr + s.size - owner.ram_addr - owner.size;
            p.mod_section_of[index] = static_cast<uint16_t>(context.sections.size() - 1);
            continue;
        }
        Strovac::Section section;
        // The place in the binary is rounded up to 16: after 0x34 bytes the next section starts at
        // 0x40, and the resize below fills the gap with zeros. A NOBITS section gets here only if
        // it is the first of all, and then adds no bytes.
        section.rom_addr = static_cast<uint32_t>((p.out.binary.size() + 15) & ~size_t{15});
        section.ram_addr = s.addr;
        section.name = "mod_section_" + std::to_string(context.sections.size());
        section.relocatable = true;
        if (s.type == sht_nobits) {
            section.bss_size = s.size;
        } else {
            section.size = s.size;
            p.out.binary.resize(section.rom_addr);
            const auto bytes = p.elf.contents(s);
            p.out.binary.insert(p.out.binary.end(), bytes.begin(), bytes.end());
        }
        p.mod_section_of[index] = static_cast<uint16_t>(context.sections.size());
        context.sections.push_back(section);
        p.out.section_names.push_back(s.name);
    }
    if (context.sections.empty()) {
        return fail("the ELF has no allocated sections");
    }
    context.section_functions.resize(context.sections.size());
    return {};
}

void record_symbol_addresses(Packing& p) {
    for (const ElfSymbol& sym : p.elf.symbols) {
        // Section 0 marks an undefined symbol. Absolute symbols pass, so the game symbols, imports
        // and events defined by the linker script are recorded too. emplace keeps the first
        // address of a repeated name.
        if (!sym.name.empty() && sym.type != stt_section && sym.shndx != 0) {
            p.out.symbol_addresses.emplace(sym.name, sym.value);
        }
    }
}

// Every sized function symbol of a code section, by address.
drimzel::Status find_functions(Packing& p) {
    for (const ElfSymbol& sym : p.elf.symbols) {
        // The index test also drops absolute symbols, whose reserved index is no real section's.
        if (sym.type != stt_func || sym.size == 0 || sym.shndx >= p.elf.sections.size()) {
            continue;
        }
        const ElfSection& home = p.elf.sections[sym.shndx];
        if (!(home.flags & shf_execinstr) || !p.mod_section_of.contains(sym.shndx)) {
            continue;
        }
        // number_functions copies the function's words out of the binary without another check,
        // and it does so four bytes at a time.
        if (sym.size % 4 != 0 || sym.value < home.addr || sym.value + sym.size > home.addr + home.size) {
            return fail(fmt::format("function {} does not lie whole in {}", sym.name, home.name));
        }
        // The map has one entry for each address, so a second name for the same function is
        // refused, not dropped unseen.
        if (const auto [it, fresh] = p.functions_by_address.emplace(sym.value, &sym); !fresh) {
            return fail(
                fmt::format("functions {} and {} share address 0x{:08X}", it->second->name, sym.name, sym.value));
        }
    }
    return {};
}

// The functions in the context, grouped by section in section order, as the
// reader numbers them.
void number_functions(Packing& p) {
    Strovac::Context& context = p.out.context;
    // The outer loop gives the grouping by section and the map gives address order within it.
    // function_names, section_functions and functions_by_vram all go by the index assigned here,
    // so functions must not be reordered afterwards.
    for (size_t s = 0; s < context.sections.size(); ++s) {
        for (const auto& [address, sym] : p.functions_by_address) {
            if (p.section_at(address) != s) {
                continue;
            }
            const Strovac::Section& section = context.sections[s];
            Strovac::Function f;
            f.vram = address;
            f.rom = section.rom_addr + (address - section.ram_addr);
            f.section_index = static_cast<uint16_t>(s);
            for (uint32_t at = 0; at < sym->size; at += 4) {
                // The first byte goes in the lowest place, the reverse of be32: the bytes 27 BD FF
                // E8 become 0xE8FFBD27.
                const uint8_t* bytes = p.out.binary.data() + f.rom + at;
                f.words.push_back(uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
                                  (uint32_t{bytes[3]} << 24));
            }
            const size_t index = context.functions.size();
            context.functions_by_vram[address].push_back(index);
            context.section_functions[s].push_back(index);
            context.functions.push_back(std::move(f));
            p.out.function_names.push_back(sym->name);
        }
    }
}

// The mod's functions, and the address of every named symbol.
drimzel::Status collect_functions(Packing& p) {
    if (auto found = find_functions(p); !found) {
        return found;
    }
    number_functions(p);
    record_symbol_addresses(p);
    return {};
}

// Links to other code: dependencies, imports, events, callbacks and exports.
drimzel::Status link_other_code(Packing& p) {
    Strovac::Context& context = p.out.context;
    // The size is taken before push_back, so it is the dependency's own place in the list. Each
    // dependency also gets an empty event table and import table at the same index.
    for (const std::string& name : p.description.dependencies) {
        context.dependencies_by_name[name] = context.dependencies.size();
        context.dependencies.push_back(name);
        context.dependency_events_by_name.emplace_back();
        context.dependency_imports_by_name.emplace_back();
    }
    for (const auto& import : p.description.imports) {
        // at throws for a name that is not among the dependencies. parse_description puts each one
        // there, and a description built in another way has to do the same.
        context.add_import_symbol(import.symbol, context.dependencies_by_name.at(import.dependency));
    }
    for (const std::string& event : p.description.events) {
        context.add_event_symbol(event);
    }
    for (const auto& callback : p.description.callbacks) {
        // Callbacks and exports are stored as function indices, so collect_functions must have
        // run.
        auto function = p.function_named(callback.function);
        if (!function) {
            return fail("callback function " + callback.function + " is not a function of the mod");
        }
        size_t event_index = 0;
        if (!context.add_dependency_event(callback.event, context.dependencies_by_name.at(callback.dependency),
                                          event_index)) {
            return fail("callback on an event of an unknown dependency");
        }
        context.add_callback(event_index, *function);
    }
    for (const std::string& name : p.description.exports) {
        auto function = p.function_named(name);
        if (!function) {
            return fail("export " + name + " is not a function of the mod");
        }
        context.exported_funcs.push_back(*function);
        // Exported functions are given their name in the context here; number_functions stores
        // names in function_names only.
        context.functions[*function].name = name;
    }
    return {};
}

// A replacement's or hook's record: its function and the game section of
// its target.
drimzel::Result<Strovac::FunctionHook> patch_record(const Packing& p, const ModDescription::Patch& patch,
                                                    const char* what) {
    auto function = p.function_named(patch.function);
    if (!function) {
        return fail(fmt::format("{} function {} is not a function of the mod", what, patch.function));
    }
    // The game section is found from the target's address, and its ROM address goes into the
    // record to identify it.
    const GameSection* game = p.game_section_at(patch.vram);
    if (game == nullptr) {
        return fail(fmt::format("{} target 0x{:08X} lies in no game section", what, patch.vram));
    }
    return Strovac::FunctionHook{*function, game->rom, patch.vram, patch.flag ? 1u : 0u};
}

drimzel::Status add_patches(Packing& p) {
    Strovac::Context& context = p.out.context;
    for (const auto& patch : p.description.replacements) {
        auto record = patch_record(p, patch, "replacement");
        if (!record) {
            return record.error();
        }
        // A replacement has a hook's fields but a type of its own, so they are carried over one by
        // one.
        context.replacements.push_back({record->func_index, record->section_rom, record->function_vram, record->flags});
    }
    for (const auto& patch : p.description.hooks) {
        auto record = patch_record(p, patch, "hook");
        if (!record) {
            return record.error();
        }
        context.hooks.push_back(*record);
    }
    return {};
}

// Every relocation of a section lies in it and names a symbol that exists.
drimzel::Status check_relocs(const Elf& elf, const ElfSection& home, const std::vector<ElfReloc>& relocs) {
    for (const ElfReloc& r : relocs) {
        if (r.type == 0) {
            continue;
        }
        // word_at and the symbol lookups in target_of and mod_reloc rely on these two checks and
        // make none of their own.
        if (r.offset < home.addr || r.offset - home.addr + 4 > home.size || r.offset % 4 != 0) {
            return fail(fmt::format("relocation at 0x{:08X} lies outside {}", r.offset, home.name));
        }
        if (r.symbol >= elf.symbols.size()) {
            return fail(
                fmt::format("relocation at 0x{:08X} names symbol {}, which does not exist", r.offset, r.symbol));
        }
    }
    return {};
}

// One mod section's relocations, read against its linked words.
//
// The linked words hold the final addresses, split into a lui's high half
// and the low half of each addiu, load or store that completes it. A RELA
// entry names its target (symbol + addend) itself; a REL LO16 takes the high
// half of the lui that set its base register, and a HI16 the low half of a
// LO16 that builds on its lui. Several LO16 may share one HI16, listed
// before or after it.
struct SectionRelocs {
    const Packing& packing;
    const ElfSection& home;
    std::span<const uint8_t> contents;
    // This vector and the two below run in step: index k means the same relocation in each.
    std::vector<ElfReloc> relocs;
    std::vector<const ElfSymbol*> function_of;   // the function each lies in, or null
    std::vector<std::optional<uint32_t>> lui_of; // a REL LO16's lui on every path

    // Members are initialised in the order of their declarations, so home must stay ahead of
    // contents, and relocs ahead of the two vectors sized by it.
    SectionRelocs(const Packing& p, size_t elf_index)
        : packing(p), home(p.elf.sections[elf_index]), contents(p.elf.contents(home)),
          relocs(p.elf.relocs_of(elf_index)), function_of(relocs.size()), lui_of(relocs.size()) {}

    uint32_t word_at(uint32_t address) const { return be32(contents, address - home.addr); }

    std::string symbol_text(const ElfSymbol& sym) const {
        const Elf& elf = packing.elf;
        return sym.type == stt_section && sym.shndx < elf.sections.size() ? elf.sections[sym.shndx].name : sym.name;
    }

    const ElfSymbol* function_at(uint32_t address) const {
        // upper_bound gives the first function that starts after the address, so the candidate is
        // the one before it. With functions at 0x80100000 of size 0x20 and at 0x80100040, address
        // 0x80100028 leads to the first and is refused, as 0x28 is beyond its size. The function
        // must also lie in this section, since trace_luis cuts its words from contents.
        auto it = packing.functions_by_address.upper_bound(address);
        if (it == packing.functions_by_address.begin()) {
            return nullptr;
        }
        const ElfSymbol* f = std::prev(it)->second;
        const bool inside =
            address - f->value < f->size && f->value >= home.addr && f->value - home.addr + f->size <= home.size;
        return inside ? f : nullptr;
    }

    // The function of each relocation, and the lui of each REL LO16.
    void trace_luis() {
        // One trace answers for all LO16 of a function, so it is made once and kept. A RELA entry
        // needs none, as it names its whole target. rs is the base register of an addiu, load or
        // store.
        std::map<uint32_t, LuiTrace> traces; // by function address
        for (size_t k = 0; k < relocs.size(); ++k) {
            const ElfReloc& r = relocs[k];
            const ElfSymbol* f = function_of[k] = r.type == 0 ? nullptr : function_at(r.offset);
            if (f == nullptr || r.type != r_mips_lo16 || r.has_addend) {
                continue;
            }
            auto [trace, fresh] =
                traces.try_emplace(f->value, contents.subspan(f->value - home.addr, f->size), f->value);
            lui_of[k] = trace->second.lui_before(r.offset, Strovac::Instruction(word_at(r.offset), r.offset).rs());
        }
    }

    // A relocation outside every function matches nothing, not even another one outside.
    bool same_home(size_t a, size_t b) const {
        return relocs[a].symbol == relocs[b].symbol && function_of[a] != nullptr && function_of[a] == function_of[b];
    }

    std::optional<uint32_t> high_half_of(size_t k) const {
        if (lui_of[k]) {
            return word_at(*lui_of[k]) & 0xFFFF;
        }
        // Without one lui: the HI16 of its symbol in its function, when
        // they all agree.
        std::optional<uint32_t> high;
        for (size_t j = 0; j < relocs.size(); ++j) {
            if (relocs[j].type != r_mips_hi16 || !same_home(j, k)) {
                continue;
            }
            const uint32_t half = word_at(relocs[j].offset) & 0xFFFF;
            // Two different high halves give no ground to choose one, so the answer is empty.
            if (high && *high != half) {
                return std::nullopt;
            }
            high = half;
        }
        return high;
    }

    std::optional<uint32_t> low_half_of(size_t k) const {
        // The first LO16 listed after it, else the nearest before it, that
        // builds on this lui; failing that, one of its symbol in its
        // function, as the GNU tools pair them.
        auto first = [&](auto&& fits) -> std::optional<uint32_t> {
            for (size_t j = k + 1; j < relocs.size(); ++j) {
                if (relocs[j].type == r_mips_lo16 && fits(j)) return word_at(relocs[j].offset) & 0xFFFF;
            }
            for (size_t j = k; j-- > 0;) {
                if (relocs[j].type == r_mips_lo16 && fits(j)) return word_at(relocs[j].offset) & 0xFFFF;
            }
            return std::nullopt;
        };
        // An empty lui_of never equals an offset, so a LO16 without a traced lui can be chosen
        // only by the second search, by symbol and function.
        if (auto lo = first([&](size_t j) { return lui_of[j] == relocs[k].offset; })) {
            return lo;
        }
        return first([&](size_t j) { return same_home(j, k); });
    }

    // The address relocation k's linked word refers to.
    drimzel::Result<uint32_t> target_of(size_t k) const {
        const ElfReloc& r = relocs[k];
        const ElfSymbol& sym = packing.elf.symbols[r.symbol];
        const uint32_t word = word_at(r.offset);
        switch (r.type) {
        case r_mips_32:
            return word;
        case r_mips_26:
            // The word holds bits 2 to 27 of the address, and the top four come from the address
            // of the delay slot. 0x0C040010 at 0x80100008 has the field 0x40010, which shifted is
            // 0x100040, so it calls 0x80100040.
            return ((r.offset + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
        case r_mips_hi16:
        case r_mips_lo16:
            break;
        default:
            return fail(fmt::format("relocation type {} at 0x{:08X} is not one a mod can carry", r.type, r.offset));
        }
        const bool hi16 = r.type == r_mips_hi16;
        if (r.has_addend) {
            const uint32_t target = sym.value + static_cast<uint32_t>(r.addend);
            // The processor adds the low half as a signed number, so one of 0x8000 or more needs a
            // high half that is one larger: 0x8010A004 splits into 0x8011 and 0xA004.
            const uint32_t half = hi16 ? ((target + 0x8000) >> 16) & 0xFFFF : target & 0xFFFF;
            if (half != (word & 0xFFFF)) {
                return fail(fmt::format("{} at 0x{:08X} ({}{:+}): the linked word holds 0x{:04X}, not the half of "
                                        "0x{:08X}",
                                        hi16 ? "R_MIPS_HI16" : "R_MIPS_LO16", r.offset, symbol_text(sym), r.addend,
                                        word & 0xFFFF, target));
            }
            return target;
        }
        // Each kind holds one half itself and looks for the other, so below a missing hi can only
        // be a LO16's and a missing lo only a HI16's.
        const std::optional<uint32_t> hi = hi16 ? word & 0xFFFF : high_half_of(k);
        const std::optional<uint32_t> lo = hi16 ? low_half_of(k) : word & 0xFFFF;
        if (!hi) {
            return fail(fmt::format("R_MIPS_LO16 at 0x{:08X} ({}): no one lui sets its base register on every path, "
                                    "nor does one R_MIPS_HI16 of its symbol in its function",
                                    r.offset, symbol_text(sym)));
        }
        if (!lo) {
            return fail(fmt::format("R_MIPS_HI16 at 0x{:08X} ({}): no R_MIPS_LO16 in its function completes it",
                                    r.offset, symbol_text(sym)));
        }
        // Undoes the split: 0x80110000 plus 0xA004 read as a signed half, -0x5FFC, gives
        // 0x8010A004.
        return (*hi << 16) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(*lo)));
    }

    // The mod's relocation for relocation k, whose word refers to `target`;
    // none for an absolute address, final in the image already.
    drimzel::Result<std::optional<Strovac::Reloc>> mod_reloc(size_t k, uint32_t target) const {
        const ElfReloc& r = relocs[k];
        const ElfSymbol& sym = packing.elf.symbols[r.symbol];
        const Strovac::Context& context = packing.out.context;
        Strovac::Reloc reloc;
        reloc.address = r.offset;
        reloc.type = r.type;
        // Names are tried before addresses, because the address of an import or event is a mere
        // placeholder and says nothing about its target. A section symbol is not matched by name.
        const auto import = index_named(context.import_symbols, sym.name);
        const auto event = index_named(context.event_symbols, sym.name);
        if (sym.type != stt_section && (import || event)) {
            if (r.type != r_mips_26) {
                return fail(fmt::format("0x{:08X} takes the address of {}: an import or event can only be called",
                                        r.offset, sym.name));
            }
            reloc.target_section = import ? Strovac::import_section_index : Strovac::event_section_index;
            reloc.symbol_index = import ? *import : *event;
            reloc.reference_symbol = true;
        } else if (auto local = packing.section_at(target)) {
            // With .rodata at 0x80100400, target 0x80100418 becomes that section's index and the
            // offset 0x18. A target in bss has an offset at or beyond the section's size.
            reloc.target_section = *local;
            reloc.target_section_offset = target - context.sections[*local].ram_addr;
        } else if (const GameSection* game = packing.game_section_at(target)) {
            // The reader maps the section's ROM address to its index; the
            // writer stores a reference section's rom_addr.
            uint16_t game_index = 0;
            // game points into this same vector, so the walk is sure to end on it.
            for (; &packing.description.game_sections[game_index] != game; ++game_index) {}
            reloc.target_section = game_index;
            reloc.target_section_offset = target - game->vram;
            reloc.reference_symbol = true;
        } else if (r.type == r_mips_26) {
            // A data word or a HI16 or LO16 half may refer to a fixed address outside all
            // sections, but a call may not.
            return fail(
                fmt::format("the call at 0x{:08X} reaches 0x{:08X}, which lies in no section", r.offset, target));
        } else {
            return std::optional<Strovac::Reloc>{};
        }
        return std::optional<Strovac::Reloc>{reloc};
    }
};

// The mod's relocations of one section, sorted by address.
drimzel::Status relocate_section(Packing& p, size_t elf_index, uint16_t section_index) {
    if (p.elf.sections[elf_index].type == sht_nobits) {
        return {};
    }
    SectionRelocs section(p, elf_index);
    if (auto checked = check_relocs(p.elf, section.home, section.relocs); !checked) {
        return checked;
    }
    section.trace_luis();
    std::vector<Strovac::Reloc>& relocs = p.out.context.sections[section_index].relocs;
    for (size_t k = 0; k < section.relocs.size(); ++k) {
        if (section.relocs[k].type == 0) {
            continue;
        }
        auto target = section.target_of(k);
        if (!target) {
            return target.error();
        }
        auto reloc = section.mod_reloc(k, *target);
        if (!reloc) {
            return reloc.error();
        }
        if (*reloc) {
            relocs.push_back(**reloc);
        }
    }
    // ELF entries need not come in address order. The sort is stable, so entries at one address
    // keep the order of the file.
    std::stable_sort(relocs.begin(), relocs.end(),
                     [](const Strovac::Reloc& a, const Strovac::Reloc& b) { return a.address < b.address; });
    return {};
}

drimzel::Status relocate_sections(Packing& p) {
    // All sections were placed before this step, so a target in another mod section is recognised
    // whichever of them is done first.
    for (const auto& [elf_index, section_index] : p.mod_section_of) {
        if (auto relocated = relocate_section(p, elf_index, section_index); !relocated) {
            return relocated;
        }
    }
    return {};
}

// The reference sections, the image and mod_syms.bin.
drimzel::Status write_symbols(Packing& p) {
    Strovac::Context& context = p.out.context;
    // Must keep the order of the description's game_sections, because mod_reloc stored indices
    // into that list.
    context.reference_sections.clear();
    for (const GameSection& game : p.description.game_sections) {
        context.reference_sections.push_back({game.rom, false});
    }
    context.rom = p.out.binary;
    p.out.symbols = Strovac::symbols_to_bin_v1(context);
    if (p.out.symbols.empty()) {
        return fail("the symbol file cannot be written (the mods log says why)");
    }
    return {};
}

} // namespace

// The order of the steps matters: functions need placed sections, callbacks, exports and patches
// need numbered functions, and relocations need the import and event symbols that link_other_code
// adds. The first failure ends the run with its error and no mod is returned. elf is a local here
// because packing refers to it until the last step is done.
drimzel::Result<PackedMod> pack_mod(std::span<const uint8_t> elf_bytes, const ModDescription& description) {
    Elf elf(elf_bytes);
    if (auto read = elf.read(); !read) {
        return read.error();
    }
    Packing packing(elf, description);
    using Step = drimzel::Status (*)(Packing&);
    for (Step step :
         {place_sections, collect_functions, link_other_code, add_patches, relocate_sections, write_symbols}) {
        if (auto done = step(packing); !done) {
            return done.error();
        }
    }
    return std::move(packing.out);
}

} // namespace modkit
