// Costs on the hot paths of recompiled code: a call through a stored
// address, an o32 call with stack arguments, and mod-heap churn.
#include <benchmark/benchmark.h>

#include <vector>

#include "game/sections.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/heap.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rdram.hpp"

namespace {

// Under o32 the first four integers arrive in registers, while e and the float f are read from the
// caller's stack at sp+16 and sp+20.
extern "C" void bench_leaf(uint8_t* rdram, recomp_context* ctx) {
    auto [a, b, c, d, e, f] = recomp::args<int32_t, int32_t, int32_t, int32_t, int32_t, float>(rdram, ctx);
    recomp::ret(ctx, a + b + c + d + e + (int32_t)f);
}

struct Fixture {
    Fixture() : rdram(recomp::reserve_rdram()) {
        drimzel::register_game_sections();
        recomp::overlays::init_overlays();
        load_overlays(0x1000, (int32_t)0x80000400u, 0x100000);
        // Entries sit 16 bytes apart, from 0x80001000 to 0x80008FF0, all sharing one body.
        for (uint32_t i = 0; i < 2048; i++)
            recomp::overlays::add_loaded_function((int32_t)(0x80001000u + 16 * i), bench_leaf);
        recomp_init_context(&ctx);
        // The stack pointer is sign-extended to 64 bits, as a MIPS register holds a 32-bit
        // address: 0xFFFFFFFF80780000.
        ctx.r29 = (gpr)(int64_t)(int32_t)0x80780000u;
    }
    ~Fixture() { recomp::release_rdram(rdram); }
    uint8_t* rdram;
    recomp_context ctx;
};

void BM_LookupFunc(benchmark::State& state) {
    Fixture fx;
    uint32_t i = 0;
    for (auto _ : state) {
        // The mask must match the 2048 registered entries: i = 2048 wraps to 0x80001000, so each
        // lookup hits.
        benchmark::DoNotOptimize(get_function((int32_t)(0x80001000u + 16 * (i++ & 2047))));
    }
}
BENCHMARK(BM_LookupFunc);

void BM_CallWithStackArguments(benchmark::State& state) {
    Fixture fx;
    int32_t sum = 0;
    for (auto _ : state) {
        sum += recomp::call(fx.rdram, &fx.ctx, bench_leaf, 1, 2, 3, 4, 5, 6.0f);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CallWithStackArguments);

void BM_ModHeapChurn(benchmark::State& state) {
    Fixture fx;
    recomp::init_heap(fx.rdram, 0x81000000);
    std::vector<void*> blocks(256);
    uint32_t seed = 1;
    for (auto _ : state) {
        for (auto& b : blocks) {
            // Unsigned wraparound is intended, and the fixed seed repeats the same sizes every
            // run.
            seed = seed * 1664525u + 1013904223u;
            // The top 12 bits give sizes of 16 to 4111 bytes; the first is 16 + 968 = 984.
            b = recomp::alloc(fx.rdram, 16 + (seed >> 20));
        }
        // Freeing in allocation order empties all 256 blocks before the next round.
        for (auto* b : blocks) recomp::free(fx.rdram, b);
    }
}
BENCHMARK(BM_ModHeapChurn);

} // namespace
