// Display-list interpretation on one core: a synthetic frame list of 10,000
// commands in the game's F3DEX commands (15,000 vertices in loads of 8 to
// 16, 4,000 triangle commands, the rest state changes whose next triangle
// closes the open draw call) walked through the F3DEX table, as a task does
// after its RSP reset; the full sync is left out. Target: at least 5 million
// commands a second, the list in under 2 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "frame_list.hpp"
#include "veltra/gbi_manager.hpp"
#include "veltra/interpreter.hpp"
#include "veltra/state.hpp"
#include "veltra/workload.hpp"

using namespace Veltra;
using namespace veltra_bench;

namespace {

void BM_FrameList10000Commands(benchmark::State& bench) {
    std::vector<uint8_t> rdram(0x800000);
    uint32_t miIntr = 0;
    State state(
        rdram.data(), &miIntr, [] {}, rdram.size());
    Workload workload;
    workload.reset();
    state.setWorkload(&workload);
    GBIDatabase database;
    Interpreter interpreter(&database);
    State::External external;
    external.interpreter = &interpreter;
    state.setup(external);
    interpreter.setup(&state);

    GBI table;
    table.type = GBIUCode::F3DEX;
    gbiSetups().rdp(&table, true);
    gbiSetups().families[uint32_t(GBIUCode::F3DEX)](&table);
    interpreter.currentGBI = &table;
    state.rsp->setGBI(&table);

    uint32_t vertices = 0;
    const std::vector<dl::Command> list = frameList(vertices);
    plantFrame(rdram.data(), list);
    auto* start = reinterpret_cast<DisplayList*>(rdram.data() + ListAddress);

    uint32_t colorImage = 0x180000;
    for (auto _ : bench) {
        // What the full sync and the next task do before the walk: a fresh
        // workload, the RSP reset and the task reset; the other colour image
        // makes the list's own open a pair again.
        bench.PauseTiming();
        workload.reset();
        state.resetDrawCall();
        state.rsp->reset();
        table.resetFromTask(&state);
        state.rdp->setColorImage(0, 2, 320, colorImage);
        bench.ResumeTiming();
        interpreter.processDisplayLists(ListAddress, start);
        benchmark::DoNotOptimize(workload.drawData.faceIndices.size());
    }
    bench.counters["commands"] = double(list.size());
    bench.counters["vertices"] = double(vertices);
    bench.counters["calls"] = double(workload.gameCallCount);
    bench.SetItemsProcessed(int64_t(bench.iterations()) * int64_t(list.size()));
}

} // namespace

BENCHMARK(BM_FrameList10000Commands)->Unit(benchmark::kMicrosecond);
