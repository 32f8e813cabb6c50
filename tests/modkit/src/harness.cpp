/*
 * Checks translated mod code against a reference by running the same cases on both and listing
 * where the results differ. The path starts at build_mod, which compiles, links and packs the
 * source. run_reference then links that source with a generated assembly driver, runs it under
 * qemu and cuts the raw output into results, while HostRunner translates the packed mod with the
 * live and the C generator and calls the functions directly. The two sides agree only while they
 * use the same buffer bytes, event packing and order of cases and regions. Host runs share one
 * RDRAM and the static tables of FakeRuntime, so each run places the mod and refills those tables
 * first.
 */
#include "modkit/harness.hpp"

#include <fmt/core.h>

#include <cstring>
#include <fstream>

#include "live_fixture.hpp"
#include "recomp/address_space.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/mod_context.hpp"
#include "strovac/symbol_file.hpp"
#include "testkit/temp_dir.hpp"

namespace modkit {

using drimzel::fail;
using strovac_test::read_file;
using strovac_test::run;
using strovac_test::scratch_dir;

// A mismatch on one of these inputs says nothing about the translation, because the two sides are
// known to disagree there. For example, 2.5 rounds to 3 in the runtime and to 2 on the processor.
const std::vector<Departure> excluded_departures = {
    {"round.w.s/round.w.d of a value halfway between two integers",
     "the runtime rounds halves away from zero (lroundf), the processor to even"},
    {"conversions of NaN or of values outside the integer range",
     "the runtime gives the largest positive integer, the processor raises an unimplemented exception"},
    {"div, divu, ddiv, ddivu with a divisor of 0",
     "the runtime sets lo to -1 or +1 and hi to the dividend, the processor leaves them undefined"},
    {"ddiv of the smallest 64-bit value by -1", "the runtime divides by 1, the processor overflows"},
    {"trunc.l, round.l, ceil.l, floor.l (a floating-point value to a 64-bit integer)",
     "the operation tables have no row for them: both generators refuse the function"},
    {"64-bit values in registers of 32-bit code that are not sign-extended",
     "the runtime shifts the whole register (sra), the processor's result is undefined"},
};

// Shared by the packed build and the reference build, so both compile under the same rules.
// -fno-tree-loop-distribute-patterns keeps the compiler from turning loops into calls to memset or
// memcpy, which a -nostdlib link would not resolve, and -mno-check-zero-division leaves out the
// trap after a division.
std::string mod_cflags(Abi abi) {
    return std::string("-march=vr4300 ") + (abi == Abi::N32 ? "-mabi=n32" : "-mabi=32") +
           " -mno-abicalls -fno-pic -G0 -O2 -mno-check-zero-division -ffreestanding -fno-builtin"
           " -fno-tree-loop-distribute-patterns -fno-asynchronous-unwind-tables";
}

namespace {

// gcc chooses between compiling and assembling by this suffix, so it must match the language of
// the text written to the file.
const char* source_extension(Language language) { return language == Language::C ? ".c" : ".s"; }

} // namespace

// Every file of one build shares a base name, and the counter makes that name new for each call,
// so mods built earlier in the same scratch directory stay intact.
drimzel::Result<BuiltMod> build_mod(const std::string& source, const std::string& description_text, Abi abi,
                                    uint32_t link_address, Language language) {
    static int counter = 0;
    const std::string base = scratch_dir() + "/mod" + std::to_string(counter++);
    BuiltMod mod;
    auto description = parse_description(description_text);
    if (!description) {
        return description.error();
    }
    mod.description = *description;
    const std::string source_path = base + source_extension(language);
    { std::ofstream(source_path) << source; }
    { std::ofstream(base + ".ld") << linker_script(mod.description, link_address); }
    // Both streams above were temporaries, so the files are flushed and closed before gcc reads
    // them.
    mod.elf_path = base + ".elf";
    // --emit-relocs keeps the relocation records in the linked ELF; without it the file would no
    // longer say which words depend on where a section lies. Messages go to the .log file, which
    // becomes the error text when the command fails.
    if (!run("mips-linux-gnu-gcc " + mod_cflags(abi) + " -nostdlib -static -Wl,-T," + base +
             ".ld -Wl,--emit-relocs -Wl,--build-id=none " + source_path + " -o " + mod.elf_path + " 2>" + base +
             ".log")) {
        return fail("the MIPS build failed:\n" + read_file(base + ".log"));
    }
    const std::string elf = read_file(mod.elf_path);
    // The span only borrows the bytes of elf, so that string has to live until the call returns.
    auto packed = pack_mod(std::span(reinterpret_cast<const uint8_t*>(elf.data()), elf.size()), mod.description);
    if (!packed) {
        return packed.error();
    }
    mod.packed = std::move(*packed);
    return mod;
}

// ---- The reference run under qemu ----

namespace {

// MIPS registers hold a 32-bit value with its sign bit repeated through the upper half: 0x80000000
// becomes 0xFFFFFFFF80000000, and 0x7FFFFFFF keeps its value.
uint64_t sign_extend(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }

// Reads n bytes, at most 8, most significant first, as the big-endian target stored them: 00 00 01
// 02 gives 0x102. The cast to uint8_t matters because a negative char would fill the upper bits
// with ones. The caller has to check that the bytes exist.
uint64_t be_bytes(const std::string& bytes, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    }
    return v;
}

// The cast keeps the value modulo 256: index 36 gives 255 and index 37 gives 6. The driver's data
// and place() both use it, so the two buffers start out equal.
uint8_t buffer_pattern(uint32_t i) { return static_cast<uint8_t>(i * 7 + 3); }

// Writes a whole program with no C runtime: each case in turn clears the event word, loads the
// arguments, calls the function and writes one binary record to standard output, followed by the
// memory regions. Memory is not restored between cases, so a case sees what earlier ones wrote, as
// it does on the host side.
std::string driver_source(const Program& program, const BuiltMod& mod) {
    const bool n32 = program.abi == Abi::N32;
    const int word = n32 ? 8 : 4;
    // One record is v0, v1 and a 32-bit event word, 12 bytes for O32 and 20 for N32. run_reference
    // computes the same size when it cuts up the output.
    const int out_size = 2 * word + 4;
    const char* store = n32 ? "sd" : "sw";
    // Linux numbers its o32 system calls from 4000 and its n32 calls from 6000, so the numbers
    // have to follow the ABI.
    const int sys_write = n32 ? 6001 : 4004;
    const int sys_exit = n32 ? 6058 : 4001;
    // With noreorder the assembler does not fill delay slots, which is why each jal and jr in this
    // text has a nop of its own.
    std::string text = ".set noreorder\n.set noat\n.text\n.globl __start\n__start:\n";
    for (const Case& c : program.cases) {
        // This must stay ahead of the argument loads: the fifth argument goes to $8, which the
        // clearing uses as its address register.
        text += " la $8, harness_events\n sw $0, 0($8)\n";
        for (size_t a = 0; a < c.args.size(); ++a) {
            if (c.args[a].buffer) {
                text += fmt::format(" la ${}, harness_buffer\n", 4 + a);
            } else if (n32) {
                // dli loads all 64 bits, while the O32 branch cuts the value to 32 bits and lets
                // li sign-extend it.
                text += fmt::format(" dli ${}, {}\n", 4 + a, c.args[a].value);
            } else {
                text += fmt::format(" li ${}, {}\n", 4 + a, static_cast<int32_t>(c.args[a].value));
            }
        }
        // v0 and v1 are cleared so that a function which sets neither reports 0 and not a leftover
        // of the previous system call.
        text += fmt::format(" move $2, $0\n move $3, $0\n jal {}\n nop\n", c.function);
        // The results are stored before anything else, because $2 carries the system call number
        // next. $8 keeps pointing at the record and becomes the write's buffer argument.
        text += fmt::format(" la $8, harness_out\n {0} $2, 0($8)\n {0} $3, {1}($8)\n la $9, harness_events\n"
                            " lw $9, 0($9)\n sw $9, {2}($8)\n",
                            store, word, 2 * word);
        text += fmt::format(" li $2, {}\n li $4, 1\n move $5, $8\n li $6, {}\n syscall\n", sys_write, out_size);
        // Regions follow the record without any separator, so the reader relies on the same order
        // and sizes. BUF names the driver's own buffer; another name has to be a symbol that the
        // linker can resolve.
        for (const Region& r : program.regions) {
            const std::string symbol = r.symbol == "BUF" ? "harness_buffer" : r.symbol;
            text += fmt::format(" li $2, {}\n li $4, 1\n la $5, {}\n li $6, {}\n syscall\n", sys_write, symbol, r.size);
        }
    }
    text += fmt::format(" li $2, {}\n li $4, 0\n syscall\n", sys_exit);
    // An event function adds 1 to a byte of its own in the shared word, so two calls of event 0
    // and one of event 2 leave 0x00010002. run() builds the same word from the host's call log.
    for (size_t k = 0; k < mod.description.events.size(); ++k) {
        text += fmt::format(".globl {0}\n{0}:\n la $8, harness_events\n lw $9, 0($8)\n li $10, {1}\n addu $9, $9, $10\n"
                            " sw $9, 0($8)\n jr $ra\n nop\n",
                            mod.description.events[k], 1u << (8 * k));
    }
    text += ".data\n.align 4\nharness_buffer:\n";
    for (uint32_t i = 0; i < scratch_buffer_size; ++i) {
        text += fmt::format(" .byte {}\n", buffer_pattern(i));
    }
    // The .align operand is a power of two, so 3 gives the 8-byte alignment that sd requires. The
    // 24 bytes have room for the larger record of 20.
    text += ".align 3\nharness_events: .word 0\n.align 3\nharness_out: .space 24\n";
    return text;
}

} // namespace

// Compiles the program's source afresh and links it with program.reference, the C text for the
// imports, and with the driver, which defines __start and the events. From mod only the event
// names are used; the packed bytes play no part.
drimzel::Result<std::vector<CaseResult>> run_reference(const Program& program, const BuiltMod& mod) {
    static int counter = 0;
    const std::string base = scratch_dir() + "/ref_" + program.name + std::to_string(counter++);
    const bool n32 = program.abi == Abi::N32;
    const std::string mod_path = base + "_mod" + source_extension(program.language);
    { std::ofstream(mod_path) << program.source; }
    { std::ofstream(base + "_imports.c") << program.reference << "\n"; }
    { std::ofstream(base + "_driver.s") << driver_source(program, mod); }
    const std::string cflags = mod_cflags(program.abi);
    // -x assembler applies to the files named after it, so the order matters: the mod source and
    // the imports file keep the language of their suffix.
    if (!run(fmt::format("mips-linux-gnu-gcc {0} -nostdlib -static -Wl,--build-id=none {2} {1}_imports.c "
                         "-x assembler {1}_driver.s -o {1}.elf 2>{1}.log",
                         cflags, base, mod_path))) {
        return fail("the reference build failed:\n" + read_file(base + ".log"));
    }
    const char* qemu = n32 ? STROVAC_QEMU_MIPSN32 : STROVAC_QEMU_MIPS;
    if (!run(fmt::format("{} {}.elf > {}.out", qemu, base, base))) {
        return fail("the reference program failed under " + std::string(qemu));
    }
    const std::string out = read_file(base + ".out");
    const int word = n32 ? 8 : 4;
    std::vector<CaseResult> results;
    size_t at = 0;
    for (size_t i = 0; i < program.cases.size(); ++i) {
        // An O32 program with one region of 16 bytes needs 12 + 16 = 28 bytes for each case.
        size_t need = 2 * word + 4;
        for (const Region& r : program.regions) {
            need += r.size;
        }
        // The subtraction cannot wrap, since at only moves over bytes that this check has already
        // found. The case named is the first one whose output is incomplete.
        if (out.size() - at < need) {
            return fail(fmt::format("the reference program stopped in case {}", i));
        }
        CaseResult r;
        // O32 stores only the low words, so they are widened by sign to compare with the 64-bit
        // registers of the host context.
        r.v0 = n32 ? be_bytes(out, at, 8) : sign_extend(static_cast<uint32_t>(be_bytes(out, at, 4)));
        r.v1 = n32 ? be_bytes(out, at + 8, 8) : sign_extend(static_cast<uint32_t>(be_bytes(out, at + 4, 4)));
        r.events = static_cast<uint32_t>(be_bytes(out, at + 2 * word, 4));
        at += 2 * word + 4;
        for (const Region& region : program.regions) {
            r.regions.emplace_back(out.begin() + static_cast<ptrdiff_t>(at),
                                   out.begin() + static_cast<ptrdiff_t>(at + region.size));
            at += region.size;
        }
        results.push_back(std::move(r));
    }
    return results;
}

// An empty string means that both backends agree with the reference. An error means that something
// could not be built, prepared or run, and it replaces any differences gathered before it.
drimzel::Result<std::string> differences(const Program& program, GameResolver game) {
    auto mod = build_mod(program.source, program.description, program.abi, default_link_address, program.language);
    if (!mod) {
        return mod.error();
    }
    auto expected = run_reference(program, *mod);
    if (!expected) {
        return expected.error();
    }
    auto runner = HostRunner::create(program, *mod, std::move(game));
    if (!runner) {
        return runner.error();
    }
    std::string out;
    // One runner serves both backends, since run() places the mod again and resets the runtime
    // before its first case.
    for (const Backend backend : {Backend::Live, Backend::C}) {
        auto actual = (*runner)->run(backend);
        if (!actual) {
            return actual.error();
        }
        out += compare(program, *expected, *actual, backend == Backend::Live ? "live" : "c");
    }
    return out;
}

// ---- The host side ----

struct HostRunner::State {
    // program and mod are copies, so a runner does not depend on the objects passed to create.
    Program program;
    BuiltMod mod;
    GameResolver game;
    Strovac::Context context; // as parse_mod_symbols read it
    // The mod opened from its files by a registry, which places it.
    std::unique_ptr<testkit::TempDir> folder;
    // Declared after folder and so destroyed before it, while the directory it scanned still
    // exists.
    std::unique_ptr<recomp::mods::ModContext> registry;
    std::unordered_map<uint32_t, uint16_t> vrom_map;
    // Filled by place() with one address per section. It is empty until the first run and again
    // after a failed placement.
    std::vector<uint32_t> section_addresses;
    Strovac::LiveGeneratorOutput live;
    std::unique_ptr<strovac_test::CBatch> c;
    // In the order of packed.function_names, so one index selects the same function here and in
    // live.function_entries.
    std::vector<recomp_func_t> c_entries;
};

HostRunner::HostRunner(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because State is complete only in this file, and unique_ptr needs the complete type
// to delete it.
HostRunner::~HostRunner() = default;

namespace {

// The first entry with this symbol wins. A missing one gives nullptr, which create() reports as an
// error.
recomp_func_t host_import(const Program& program, const std::string& symbol) {
    for (const HostImport& i : program.imports) {
        if (i.symbol == symbol) {
            return i.host;
        }
    }
    return nullptr;
}

// The mod as a folder package (its dependencies declared in the manifest)
// in a registry of its own.
drimzel::Status open_mod(HostRunner::State& state) {
    state.folder = std::make_unique<testkit::TempDir>("harness");
    const std::filesystem::path root = state.folder->path / "mods" / "program";
    std::filesystem::create_directories(root);
    std::string dependencies;
    for (const std::string& id : state.mod.description.dependencies) {
        if (id == "*" || id == ".") continue;
        dependencies += (dependencies.empty() ? "\"" : ", \"") + id + ":0.0.0\"";
    }
    // Adds the mods that are named only by an import. The search includes the opening quote and
    // the colon, so "b" is not taken as present when only "ab" is listed, and several imports from
    // one mod add it once.
    for (const ModDescription::Import& import : state.mod.description.imports) {
        const std::string id = import.dependency;
        if (id == "*" || id == "." || dependencies.find("\"" + id + ":") != std::string::npos) continue;
        dependencies += (dependencies.empty() ? "\"" : ", \"") + id + ":0.0.0\"";
    }
    // The game_id here has to equal the name passed to register_game below.
    const std::string manifest =
        R"({"game_id": "drimzel", "id": "program", "display_name": "program", "version": "1.0.0",
        "authors": ["Harness"],
        "minimum_recomp_version": "1.0.0", "dependencies": [)" +
        dependencies + "]}";
    auto write = [&](const char* name, const void* bytes, size_t size) {
        std::ofstream(root / name, std::ios::binary)
            .write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    };
    write("mod.json", manifest.data(), manifest.size());
    write("mod_binary.bin", state.mod.packed.binary.data(), state.mod.packed.binary.size());
    write("mod_syms.bin", state.mod.packed.symbols.data(), state.mod.packed.symbols.size());
    state.registry = std::make_unique<recomp::mods::ModContext>();
    state.registry->register_game("drimzel");
    const auto errors = state.registry->scan_mod_folder(state.folder->path / "mods");
    // place() works on opened mod 0, so exactly one must be open. A scan can report no error and
    // still open nothing, which is why the message checks errors before reading its first element.
    if (!errors.empty() || state.registry->num_opened_mods() != 1) {
        return fail("the registry did not open the program's mod: " +
                    (errors.empty() ? std::string()
                                    : recomp::mods::error_to_string(errors[0].error) + " " + errors[0].error_param));
    }
    return {};
}

} // namespace

// Prepares both backends from one parsed symbol file, so that a later run only places the mod and
// calls functions. Missing imports or game functions are reported here, before any case runs.
drimzel::Result<std::unique_ptr<HostRunner>> HostRunner::create(const Program& program, const BuiltMod& mod,
                                                                GameResolver game, const char* c_optimisation) {
    auto state = std::make_unique<State>();
    state->program = program;
    state->mod = mod;
    state->game = std::move(game);

    // The mod's files, read as the mod system reads them.
    std::unordered_map<uint32_t, uint16_t> vrom_map;
    // Maps the ROM address of a game section to its position in the description. run() fills
    // reference_sections by that same position, so the two orders must stay equal.
    for (size_t i = 0; i < mod.description.game_sections.size(); ++i) {
        vrom_map[mod.description.game_sections[i].rom] = static_cast<uint16_t>(i);
    }
    const auto& symbols = mod.packed.symbols;
    const int result =
        Strovac::parse_mod_symbols(std::span(reinterpret_cast<const char*>(symbols.data()), symbols.size()),
                                   mod.packed.binary, vrom_map, state->context);
    if (result != Strovac::symbols_ok) {
        return fail(fmt::format("parse_mod_symbols refused the packed mod: {}", result));
    }
    state->vrom_map = vrom_map;
    if (auto opened = open_mod(*state); !opened) {
        return opened.error();
    }
    Strovac::Context& context = state->context;
    context.all_reference_sections_relocatable = true;
    context.skip_reference_symbol_checks = true;
    context.rom = mod.packed.binary;
    // run() writes these fixed-size tables by index without another check, so a mod that does not
    // fit is refused here.
    if (context.sections.size() > std::size(strovac_test::FakeRuntime::local_sections) ||
        mod.description.game_sections.size() > std::size(strovac_test::FakeRuntime::reference_sections)) {
        return fail("more sections than the harness's address tables hold");
    }
    // Names and entry points are matched by index alone; with different counts a name could select
    // the wrong function.
    if (context.functions.size() != mod.packed.function_names.size()) {
        return fail("the symbol file holds another number of functions than the ELF");
    }

    // Without a resolver the answer is nullptr, which is an error only for a mod that really calls
    // the game.
    auto game_function = [&](const Strovac::Reloc& r) -> recomp_func_t {
        return state->game ? state->game(r.target_section, r.target_section_offset) : nullptr;
    };

    // Live.
    Strovac::LiveGeneratorInputs inputs = strovac_test::FakeRuntime::inputs();
    // Events are logged under this offset, and run() subtracts it to get back the mod's own event
    // number.
    inputs.base_event_index = harness_base_event_index;
    state->live = strovac_test::compile_live(context, inputs);
    if (!state->live.good) {
        return fail("the live generator refused the mod");
    }
    for (size_t i = 0; i < context.import_symbols.size(); ++i) {
        recomp_func_t host = host_import(program, context.import_symbols[i].name);
        if (host == nullptr) {
            return fail("no host function for import " + context.import_symbols[i].name);
        }
        if (auto set = state->live.populate_import_symbol_jumps(i, host); !set) {
            return fail(set.error().message);
        }
    }
    // Each jump is resolved by its section and offset, so two jumps to one function ask the
    // resolver twice.
    for (size_t i = 0; i < state->live.num_reference_symbol_jumps(); ++i) {
        const auto details = state->live.get_reference_symbol_jump_details(i);
        if (!details) return fail(fmt::format("no reference call site {}", i));
        Strovac::Reloc r;
        r.target_section = details->section;
        r.target_section_offset = details->section_offset;
        recomp_func_t target = game_function(r);
        if (target == nullptr) {
            return fail(
                fmt::format("no game function at section {} offset 0x{:X}", details->section, details->section_offset));
        }
        if (auto set = state->live.set_reference_symbol_jump(i, target); !set) {
            return fail(set.error().message);
        }
    }

    // C: the same context with every function named, and each game call
    // named by its section and offset.
    Strovac::Context named = context;
    // Works on a copy, so state->context keeps its form. The names come from the ELF and are the
    // ones used further down to look up the compiled functions.
    for (size_t i = 0; i < named.functions.size(); ++i) {
        named.functions[i].name = mod.packed.function_names[i];
    }
    // The extra element keeps the array from having length zero, which standard C does not allow,
    // when the mod imports nothing.
    std::string extra = fmt::format("recomp_func_t harness_imports[{}];\n", named.import_symbols.size() + 1);
    for (size_t i = 0; i < named.import_symbols.size(); ++i) {
        extra += fmt::format("void {}(uint8_t* rdram, recomp_context* ctx) {{ harness_imports[{}](rdram, ctx); }}\n",
                             named.import_symbols[i].name, i);
    }
    std::vector<recomp_func_t> game_targets;
    for (Strovac::Section& s : named.sections) {
        for (Strovac::Reloc& r : s.relocs) {
            if (!r.reference_symbol || r.type != 4 || r.target_section >= Strovac::event_section_index) {
                continue;
            }
            // The name is built from the target, for example game_2_1A0 for section 2 and offset
            // 0x1A0, so repeated calls to one target find the same symbol and get a single
            // wrapper.
            const std::string name = fmt::format("game_{}_{:X}", r.target_section, r.target_section_offset);
            size_t index = named.reference_symbols.size();
            for (size_t k = 0; k < named.reference_symbols.size(); ++k) {
                if (named.reference_symbols[k].name == name) {
                    index = k;
                }
            }
            if (index == named.reference_symbols.size()) {
                named.reference_symbols.push_back({name, r.target_section, r.target_section_offset, true});
                game_targets.push_back(game_function(r));
                // The extern declaration may be repeated in C. The definition with its length
                // follows after the loop, when the number of targets is known.
                extra +=
                    fmt::format("extern recomp_func_t harness_game[];\n"
                                "void {}(uint8_t* rdram, recomp_context* ctx) {{ harness_game[{}](rdram, ctx); }}\n",
                                name, index);
            }
            r.symbol_index = static_cast<uint32_t>(index);
        }
    }
    extra += fmt::format("recomp_func_t harness_game[{}];\n", game_targets.size() + 1);
    state->c = std::make_unique<strovac_test::CBatch>(named, true, extra, c_optimisation);
    if (!state->c->ok()) {
        return fail("the C generator's text did not build");
    }
    state->c->set_base_event_index(harness_base_event_index);
    // The wrappers read these tables at call time, so they only need to be filled before the first
    // run. No import can be null here, because the live loop above has already refused a missing
    // one.
    auto* imports = static_cast<recomp_func_t*>(state->c->symbol("harness_imports"));
    for (size_t i = 0; i < named.import_symbols.size(); ++i) {
        imports[i] = host_import(program, named.import_symbols[i].name);
    }
    auto* games = static_cast<recomp_func_t*>(state->c->symbol("harness_game"));
    for (size_t i = 0; i < game_targets.size(); ++i) {
        if (game_targets[i] == nullptr) {
            return fail("no game function for " + named.reference_symbols[i].name);
        }
        games[i] = game_targets[i];
    }
    for (const std::string& name : mod.packed.function_names) {
        state->c_entries.push_back(state->c->function(name));
    }
    return std::unique_ptr<HostRunner>(new HostRunner(std::move(state)));
}

const Strovac::Context& HostRunner::context() const { return state_->context; }
// at() throws for a section outside the table, and before the first run that means any section.
uint32_t HostRunner::section_address(size_t section) const { return state_->section_addresses.at(section); }

// Searches by name and returns nullptr for an unknown one; run() turns that into an error.
recomp_func_t HostRunner::entry(Backend backend, const std::string& function) const {
    const auto& names = state_->mod.packed.function_names;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == function) {
            return backend == Backend::Live ? state_->live.function_entries[i] : state_->c_entries[i];
        }
    }
    return nullptr;
}

void HostRunner::place() {
    testkit::Rdram& rdram = strovac_test::shared_rdram();
    // The loader's placement, from a fresh read of the files.
    recomp::mods::ModHandle& handle = state_->registry->get_opened_mod(0);
    // place() comes before every run, and the handle still carries the context and names of the
    // previous placement, so they are emptied first.
    handle.recompiler_context = std::make_unique<Strovac::Context>();
    handle.exports_by_name.clear();
    handle.events_by_name.clear();
    const auto placed =
        state_->registry->init_mod_code(rdram, state_->vrom_map, handle, static_cast<int32_t>(mod_load_address), true);
    if (!placed) {
        ADD_FAILURE() << "init_mod_code: " << recomp::mods::error_to_string(placed.error().error) << " "
                      << placed.error().error_param;
        // The empty table no longer matches the number of sections, which is how run() notices the
        // failure and stops.
        state_->section_addresses.clear();
        return;
    }
    state_->section_addresses = handle.section_load_addresses;
    for (uint32_t i = 0; i < scratch_buffer_size; ++i) {
        rdram.w8(scratch_buffer_vram + i, buffer_pattern(i));
    }
}

// Plays the cases in order on one placed copy of the mod. Placement happens once per call, so
// writes to data and to the buffer carry over from case to case, as in the reference program.
drimzel::Result<std::vector<CaseResult>> HostRunner::run(Backend backend) {
    using strovac_test::FakeRuntime;
    place();
    if (state_->section_addresses.size() != state_->context.sections.size()) {
        return fail("the sections were not placed");
    }
    const Strovac::Context& context = state_->context;
    // Comes before the tables are filled, so that the reset cannot undo the entries made below.
    FakeRuntime::reset();
    for (size_t i = 0; i < context.sections.size(); ++i) {
        FakeRuntime::local_sections[i] = static_cast<int32_t>(state_->section_addresses[i]);
    }
    for (size_t i = 0; i < state_->mod.description.game_sections.size(); ++i) {
        FakeRuntime::reference_sections[i] = static_cast<int32_t>(state_->mod.description.game_sections[i].vram);
    }
    // A call by address reaches a function at its placed address.
    for (size_t i = 0; i < context.functions.size(); ++i) {
        const Strovac::Function& f = context.functions[i];
        // Keeps the function's offset within its section: linked at 0x80400120 in a section at
        // 0x80400000 that was placed at 0x81000000, it is registered at 0x81000120.
        const uint32_t placed =
            state_->section_addresses[f.section_index] + (f.vram - context.sections[f.section_index].ram_addr);
        FakeRuntime::functions[placed] =
            backend == Backend::Live ? state_->live.function_entries[i] : state_->c_entries[i];
    }

    testkit::Rdram& rdram = strovac_test::shared_rdram();
    std::vector<CaseResult> results;
    for (const Case& c : state_->program.cases) {
        recomp_func_t f = entry(backend, c.function);
        if (f == nullptr) {
            return fail("no function " + c.function);
        }
        // Emptied for each case so that the event count covers this call alone, like the cleared
        // word in the driver.
        FakeRuntime::calls.clear();
        recomp_context ctx = strovac_test::fresh_context();
        ctx.r29 = sign_extend(game_stack_top);
        // Treats the registers from r0 on as an array, which relies on their order in
        // recomp_context; element 4 is then the first argument register.
        uint64_t* gprs = &ctx.r0;
        for (size_t a = 0; a < c.args.size(); ++a) {
            const uint64_t value =
                c.args[a].buffer ? sign_extend(scratch_buffer_vram) : static_cast<uint64_t>(c.args[a].value);
            // O32 arguments are cut to 32 bits and sign-extended, as li does in the driver, while
            // N32 passes the full value, as dli does.
            gprs[4 + a] = state_->program.abi == Abi::O32 ? sign_extend(static_cast<uint32_t>(value)) : value;
        }
        f(rdram, &ctx);
        CaseResult r;
        r.v0 = ctx.r2;
        r.v1 = ctx.r3;
        r.stack_balanced = ctx.r29 == sign_extend(game_stack_top);
        for (const std::string& call : FakeRuntime::calls) {
            unsigned index = 0;
            if (std::sscanf(call.c_str(), "event %u", &index) == 1) {
                // The subtraction is unsigned, so an index below the base wraps to a large number
                // and takes the 0x80000000 branch along with those of 4 and above. Local event 2
                // adds 0x00010000.
                const unsigned local = index - harness_base_event_index;
                r.events += local < 4 ? 1u << (8 * local) : 0x80000000u;
            }
        }
        for (const Region& region : state_->program.regions) {
            uint32_t address = scratch_buffer_vram;
            if (region.symbol != "BUF") {
                const auto& symbols = state_->mod.packed.symbol_addresses;
                const auto found = symbols.find(region.symbol);
                if (found == symbols.end()) {
                    return fail("no symbol " + region.symbol);
                }
                bool placed = false;
                for (size_t s = 0; s < context.sections.size(); ++s) {
                    // Symbol addresses are link addresses, so the section that holds the symbol
                    // has to be found before its placed address is known. Counting bss_size as
                    // well lets a region name zero-initialised data.
                    const Strovac::Section& section = context.sections[s];
                    if (found->second >= section.ram_addr &&
                        found->second - section.ram_addr < section.size + section.bss_size) {
                        address = state_->section_addresses[s] + (found->second - section.ram_addr);
                        placed = true;
                    }
                }
                if (!placed) {
                    return fail("symbol " + region.symbol + " lies in no section of the mod");
                }
            }
            r.regions.push_back(rdram.read_bytes(address, region.size));
        }
        results.push_back(std::move(r));
    }
    return results;
}

// Gives one line per difference and an empty string for none. Unequal result counts end the
// comparison at once, because the cases could no longer be paired.
std::string compare(const Program& program, const std::vector<CaseResult>& expected,
                    const std::vector<CaseResult>& actual, const std::string& side) {
    std::string out;
    if (expected.size() != actual.size()) {
        return fmt::format("{}: {} results, {} expected\n", side, actual.size(), expected.size());
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        const Case& c = program.cases[i];
        std::string inputs;
        for (const Arg& a : c.args) {
            inputs += (inputs.empty() ? "" : ", ") + (a.buffer ? std::string("BUF") : std::to_string(a.value));
        }
        const std::string where = fmt::format("{} {}: {}({})", program.name, side, c.function, inputs);
        const CaseResult& e = expected[i];
        const CaseResult& a = actual[i];
        if (e.v0 != a.v0) {
            out += fmt::format("{}: v0 0x{:016X}, expected 0x{:016X}\n", where, a.v0, e.v0);
        }
        // A function that returns only v0 may leave anything in v1, so v1 counts only when the
        // program declares it a result.
        if (program.v1_is_result && e.v1 != a.v1) {
            out += fmt::format("{}: v1 0x{:016X}, expected 0x{:016X}\n", where, a.v1, e.v1);
        }
        if (e.events != a.events) {
            out += fmt::format("{}: events 0x{:08X}, expected 0x{:08X}\n", where, a.events, e.events);
        }
        // Only the host result is tested, since the driver does not record the stack pointer.
        if (!a.stack_balanced) {
            out += fmt::format("{}: sp not restored\n", where);
        }
        for (size_t r = 0; r < program.regions.size(); ++r) {
            for (size_t b = 0; b < e.regions[r].size(); ++b) {
                if (e.regions[r][b] != a.regions[r][b]) {
                    out += fmt::format("{}: {}+{} is 0x{:02X}, expected 0x{:02X}\n", where, program.regions[r].symbol,
                                       b, a.regions[r][b], e.regions[r][b]);
                    // Reports just the first differing byte of a region, so one wrong copy does
                    // not fill the output.
                    break;
                }
            }
        }
    }
    return out;
}

} // namespace modkit
