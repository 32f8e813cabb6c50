// The differential harness of mod code: one program built three ways and run
// over one table of inputs.
//
//   reference  the mod's C source, the MIPS definitions of its imports and a
//              driver, linked statically and run under qemu-mips (32-bit
//              programs) or qemu-mipsn32 (64-bit programs, -mabi=n32, raw
//              syscalls); the driver prints v0, v1, the events raised and
//              every memory region after each case
//   live       the mod packed into mod_binary.bin and mod_syms.bin, read back
//              by parse_mod_symbols, its sections placed at 0x81000000 in a
//              game memory, every function through the live generator
//   c          the same context through the C generator, its text built by
//              the host compiler
//
// The cases run in order on each side without a reset in between, so a case
// sees what the earlier ones left in the mod's data. A mismatch names the
// function, its inputs and the register, event count or byte that differs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drimzel/result.hpp"
#include "modkit/mod_pack.hpp"
#include "recomp.h"

namespace modkit {

enum class Abi { O32, N32 };

// The cross compiler's flags for mod code of either ABI.
std::string mod_cflags(Abi abi);

// What a mod's source is written in: C, or MIPS assembly for the GNU
// assembler (for shapes of code a compiler makes only now and then).
enum class Language { C, Assembly };

// A mod built from its source with the description's linker script.
struct BuiltMod {
    std::string elf_path;
    ModDescription description;
    PackedMod packed;
};
drimzel::Result<BuiltMod> build_mod(const std::string& source, const std::string& description, Abi abi,
                                    uint32_t link_address = default_link_address, Language language = Language::C);

// The rules where this system's results differ from the processor's on
// purpose, and the instructions the generators refuse; no program row
// feeds them, and each says why.
struct Departure {
    const char* what;
    const char* why;
};
extern const std::vector<Departure> excluded_departures;

// An argument: a number, or the address of the scratch buffer.
struct Arg {
    int64_t value = 0;
    bool buffer = false;
};
inline Arg buffer_arg() { return {0, true}; }

struct Case {
    std::string function;
    std::vector<Arg> args; // at most four, in a0..a3
};

// Bytes dumped after each case: a global symbol of the mod, or "BUF", the
// scratch buffer (64 bytes, filled with a pattern before the first case).
struct Region {
    std::string symbol;
    uint32_t size = 0;
};

// An import bound to a host function; `reference` is the same behaviour in
// MIPS C for the qemu build.
struct HostImport {
    std::string symbol;
    recomp_func_t host = nullptr;
};

struct Program {
    std::string name;
    Abi abi = Abi::O32;
    std::string source; // the mod, in `language`
    Language language = Language::C;
    std::string description; // modkit description lines
    std::string reference;   // MIPS C of every import, linked only into the qemu build
    std::vector<HostImport> imports;
    std::vector<Region> regions;
    std::vector<Case> cases;
    // v1 is part of the result only for 32-bit functions that return a
    // 64-bit value; otherwise it is a scratch register whose value after
    // the call (an import's, say) is no part of any contract.
    bool v1_is_result = false;
};

struct CaseResult {
    uint64_t v0 = 0, v1 = 0;
    uint32_t events = 0; // the k-th event of the mod adds 1 << (8k)
    std::vector<std::vector<uint8_t>> regions;
    bool stack_balanced = true;
};

constexpr uint32_t scratch_buffer_vram = 0x80300000;
constexpr uint32_t scratch_buffer_size = 64;
constexpr uint32_t mod_load_address = 0x81000000;
constexpr uint32_t game_stack_top = 0x80780000;
constexpr uint32_t harness_base_event_index = 5;

drimzel::Result<std::vector<CaseResult>> run_reference(const Program& program, const BuiltMod& mod);

// Where the mod's own calls to game functions go: (section index, offset)
// to the host function; null answers fail the run.
using GameResolver = std::function<recomp_func_t(uint16_t section, uint32_t offset)>;

enum class Backend { Live, C };

// The host side of a program: the mod read back from its files, placed,
// and built by both generators once.
class HostRunner {
public:
    static drimzel::Result<std::unique_ptr<HostRunner>>
    create(const Program& program, const BuiltMod& mod, GameResolver game = {}, const char* c_optimisation = "-O1");
    ~HostRunner();

    // Places the sections afresh, then runs every case in order.
    drimzel::Result<std::vector<CaseResult>> run(Backend backend);
    // The entry of a function by its ELF name, for the benchmarks.
    recomp_func_t entry(Backend backend, const std::string& function) const;
    // Places the sections afresh (what run does first).
    void place();
    const Strovac::Context& context() const;
    uint32_t section_address(size_t section) const;

    struct State;

private:
    explicit HostRunner(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Empty when equal; else one line per difference, naming the program's
// function, inputs and the register, count or byte.
std::string compare(const Program& program, const std::vector<CaseResult>& expected,
                    const std::vector<CaseResult>& actual, const std::string& side);

// The whole round for a test: builds the mod, runs the reference and both
// back ends, and gives compare's lines of each (empty when all agree).
drimzel::Result<std::string> differences(const Program& program, GameResolver game = {});

} // namespace modkit
