// The live generator at a mod's load and its code inside game frames.
//
// Generation: the harness's program set (and a mod of 2,000 functions made
// from its shapes) from a filled Strovac::Context to a finished, sealed
// LiveGeneratorOutput; functions and MIPS instructions per second. Target:
// at least 10,000 functions of about 40 instructions a second on one core.
//
// Generated code: the arithmetic, memory and switch functions called in a
// loop on the harness's game memory, the live code against the C
// generator's text built with -O2. Target: the live code at most 2.5 times
// the -O2 code's time per call.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include "live_fixture.hpp"
#include "modkit/harness.hpp"
#include "programs.hpp"
#include "strovac/symbol_file.hpp"

namespace {

using namespace modkit;

struct Built {
    Program program;
    BuiltMod mod;
    std::unique_ptr<HostRunner> runner;
};

Built* build(Program program, const char* optimisation) {
    auto mod = build_mod(program.source, program.description, program.abi, default_link_address, program.language);
    if (!mod) {
        std::fprintf(stderr, "%s\n", mod.error().message.c_str());
        return nullptr;
    }
    auto runner = HostRunner::create(program, *mod, {}, optimisation);
    if (!runner) {
        std::fprintf(stderr, "%s\n", runner.error().message.c_str());
        return nullptr;
    }
    return new Built{std::move(program), std::move(*mod), std::move(*runner)};
}

const std::vector<Built*>& program_set() {
    static const std::vector<Built*> built = [] {
        std::vector<Built*> out;
        for (Program& p : modkit_test::programs()) {
            out.push_back(build(p, "-O2"));
        }
        return out;
    }();
    return built;
}

// 2,000 functions in the shapes of the program set, each with constants of
// its own, so no two are alike.
const Built* large_mod() {
    static const Built* built = [] {
        std::string source = "#define NI __attribute__((noinline))\nint table_data[64];\n";
        for (int i = 0; i < 2000; ++i) {
            switch (i % 4) {
            case 0:
                source += fmt::format("NI int f{0}(int a, int b, int c, int d) {{ return (a + {0}) * b - (c ^ d) + "
                                      "(int)((unsigned)a / (unsigned)(b | {1})) + (a << (d & 7)); }}\n",
                                      i, 1 + 2 * (i % 13));
                break;
            case 1:
                source +=
                    fmt::format("NI int f{0}(int a, int b, int c, int d) {{ int s = 0; for (int k = 0; k < (a & 15); "
                                "k++) {{ s += table_data[(k + {0}) & 63] * b; if (s > c) s -= d; }} return s; }}\n",
                                i);
                break;
            case 2:
                source +=
                    fmt::format("NI int f{0}(int a, int b, int c, int d) {{ switch (a & 7) {{ case 0: return b + {0}; "
                                "case 1: return b * c; case 2: return b - d; case 3: return c ^ {0}; case 4: return "
                                "b << 3; case 5: return d - {0}; case 6: return -b; default: return {0}; }} }}\n",
                                i);
                break;
            default:
                source +=
                    fmt::format("NI int f{0}(int a, int b, int c, int d) {{ float x = (float)a * {1}.5f; double y = "
                                "(double)b / 3.0; return (int)(x + y) + (a < b) + f{2}(b, c, d, a); }}\n",
                                i, i % 9, i - 3);
                break;
            }
        }
        Program p;
        p.name = "large";
        p.source = source;
        auto mod = build_mod(p.source, "", p.abi);
        if (!mod) {
            std::fprintf(stderr, "%s\n", mod.error().message.c_str());
            return static_cast<Built*>(nullptr);
        }
        // Only generation is measured: no C build and no placement.
        return new Built{std::move(p), std::move(*mod), nullptr};
    }();
    return built;
}

Strovac::Context parsed(const BuiltMod& mod) {
    Strovac::Context context;
    const auto& symbols = mod.packed.symbols;
    Strovac::parse_mod_symbols(std::span(reinterpret_cast<const char*>(symbols.data()), symbols.size()),
                               mod.packed.binary, {}, context);
    context.rom = mod.packed.binary;
    context.all_reference_sections_relocatable = true;
    return context;
}

void generate(benchmark::State& state, const std::vector<Strovac::Context>& contexts) {
    size_t functions = 0, instructions = 0;
    for (const auto& c : contexts) {
        functions += c.functions.size();
        for (const auto& f : c.functions) instructions += f.words.size();
    }
    Strovac::LiveGeneratorInputs inputs = strovac_test::FakeRuntime::inputs();
    std::ostringstream unused;
    for (auto _ : state) {
        for (const Strovac::Context& context : contexts) {
            Strovac::LiveGenerator generator(context.functions.size(), inputs);
            for (size_t i = 0; i < context.functions.size(); ++i) {
                if (!Strovac::recompile_function_live(generator, context, i, unused, {}, true)) {
                    state.SkipWithError("a function did not recompile");
                    return;
                }
                unused.str({});
            }
            Strovac::LiveGeneratorOutput output = generator.finish();
            if (!output.good) {
                state.SkipWithError("finish failed");
                return;
            }
            benchmark::DoNotOptimize(output.code);
        }
    }
    state.counters["functions"] =
        benchmark::Counter(static_cast<double>(functions), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["instructions"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["instr_per_function"] = static_cast<double>(instructions) / static_cast<double>(functions);
}

void BM_GenerateProgramSet(benchmark::State& state) {
    std::vector<Strovac::Context> contexts;
    for (const Built* b : program_set()) {
        if (b == nullptr) {
            state.SkipWithError("the program set did not build");
            return;
        }
        contexts.push_back(parsed(b->mod));
    }
    drimzel::log::Capture quiet;
    generate(state, contexts);
}
BENCHMARK(BM_GenerateProgramSet)->Unit(benchmark::kMicrosecond);

void BM_GenerateModOf2000Functions(benchmark::State& state) {
    const Built* b = large_mod();
    if (b == nullptr) {
        state.SkipWithError("the large mod did not build");
        return;
    }
    const std::vector<Strovac::Context> contexts = {parsed(b->mod)};
    drimzel::log::Capture quiet;
    generate(state, contexts);
}
BENCHMARK(BM_GenerateModOf2000Functions)->Unit(benchmark::kMillisecond);

// One function of the core program called in a loop with the inputs of a
// row; state.range(0) picks the back end (0 live, 1 C at -O2).
void run_calls(benchmark::State& state, const char* function, std::vector<Arg> args) {
    const Built* core = program_set()[0];
    if (core == nullptr) {
        state.SkipWithError("the core program did not build");
        return;
    }
    const Backend backend = state.range(0) == 0 ? Backend::Live : Backend::C;
    // Places the sections and fills the address tables the code reads.
    auto placed = core->runner->run(backend);
    if (!placed) {
        state.SkipWithError(placed.error().message.c_str());
        return;
    }
    recomp_func_t f = core->runner->entry(backend, function);
    testkit::Rdram& rdram = strovac_test::shared_rdram();
    recomp_context ctx = strovac_test::fresh_context();
    for (auto _ : state) {
        ctx.r29 = static_cast<gpr>(static_cast<int32_t>(game_stack_top));
        for (size_t a = 0; a < args.size(); ++a) {
            (&ctx.r4)[a] = args[a].buffer ? static_cast<gpr>(static_cast<int32_t>(scratch_buffer_vram))
                                          : static_cast<gpr>(args[a].value);
        }
        f(rdram, &ctx);
        benchmark::DoNotOptimize(ctx.r2);
    }
    state.SetLabel(backend == Backend::Live ? "live" : "c -O2");
}

void BM_CallArithmetic(benchmark::State& state) { run_calls(state, "arith", {{5}, {-7}, {11}, {4}}); }
void BM_CallMemory(benchmark::State& state) { run_calls(state, "memory", {buffer_arg(), {-7}, {11}, {4}}); }
void BM_CallUnaligned(benchmark::State& state) { run_calls(state, "unaligned", {buffer_arg(), {-7}, {11}, {4}}); }
void BM_CallSwitch(benchmark::State& state) { run_calls(state, "pick", {{3}, {12}, {-3}, {-1}}); }
BENCHMARK(BM_CallArithmetic)->Arg(0)->Arg(1);
BENCHMARK(BM_CallMemory)->Arg(0)->Arg(1);
BENCHMARK(BM_CallUnaligned)->Arg(0)->Arg(1);
BENCHMARK(BM_CallSwitch)->Arg(0)->Arg(1);

} // namespace
