// Display-list interpretation on one core: a synthetic frame list of 10,000
// commands in the game's F3DEX commands (15,000 vertices in loads of 8 to
// 16, 4,000 triangle commands, the rest state changes whose next triangle
// closes the open draw call) walked through the F3DEX table, as a task does
// after its RSP reset; the full sync is left out. Target: at least 5 million
// commands a second, the list in under 2 ms.
//
// A lit, textured, fogged mesh as a race frame draws it: 128 loads of 16
// vertices, each a strip of seven quads drawn by seven G_TRI2 (1,792
// triangles), a texture load every eight strips and a model-view matrix
// every 32. Target: under 0.4 ms (about 100 ns a vertex and 150 ns a
// triangle).
#include <benchmark/benchmark.h>

#include <cmath>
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

// The state, interpreter and F3DEX table the benchmarks walk their lists
// with.
struct Walker {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x800000);
    uint32_t miIntr = 0;
    State state{rdram.data(), &miIntr, [] {}, rdram.size()};
    Workload workload;
    GBIDatabase database;
    Interpreter interpreter{&database};
    GBI table;

    Walker() {
        workload.reset();
        state.setWorkload(&workload);
        State::External external;
        external.interpreter = &interpreter;
        state.setup(external);
        interpreter.setup(&state);
        table.type = GBIUCode::F3DEX;
        gbiSetups().rdp(&table, true);
        gbiSetups().families[uint32_t(GBIUCode::F3DEX)](&table);
        interpreter.currentGBI = &table;
        state.rsp->setGBI(&table);
    }

    // What the full sync and the next task do before the walk: a fresh
    // workload, the RSP reset and the task reset; the other colour image
    // makes the list's own open a pair again.
    void startTask() {
        workload.reset();
        state.resetDrawCall();
        state.rsp->reset();
        table.resetFromTask(&state);
        state.rdp->setColorImage(0, 2, 320, 0x180000);
    }
};

constexpr uint32_t MeshStrips = 128;
constexpr uint32_t MeshVertexAddress = 0x40000;  // 16 vertices a strip
constexpr uint32_t MeshTextureAddress = 0x60000; // four 32 x 32 RGBA16 textures
constexpr uint32_t PerspectiveAddress = 0x21100;
constexpr uint32_t ModelViewAddress = 0x21200; // four matrices

// An s15.16 matrix (row vectors) where RDRAM holds it.
void putMatrix(uint8_t* rdram, uint32_t address, const float (&m)[4][4]) {
    for (uint32_t i = 0; i < 4; i++) {
        for (uint32_t j = 0; j < 4; j++) {
            const auto fixed = uint32_t(int32_t(std::lround(double(m[i][j]) * 65536.0)));
            putHalf(rdram, address + 2 * (4 * i + j), uint16_t(fixed >> 16));
            putHalf(rdram, address + 32 + 2 * (4 * i + j), uint16_t(fixed));
        }
    }
}

// The mesh list, with its matrices, viewport, vertices and textures in
// place; the triangles it draws.
std::vector<dl::Command> plantMesh(uint8_t* rdram, uint32_t& triangles) {
    // A perspective projection (near 10, far 2000) and model-views that put
    // the ground plane below and in front of the camera.
    const float n = 10.0f, f = 2000.0f, cot = 1.0f;
    const float perspective[4][4] = {
        {cot * 0.75f, 0, 0, 0}, {0, cot, 0, 0}, {0, 0, (n + f) / (n - f), -1.0f}, {0, 0, 2.0f * n * f / (n - f), 0}};
    putMatrix(rdram, PerspectiveAddress, perspective);
    for (uint32_t k = 0; k < 4; k++) {
        const float modelView[4][4] = {
            {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {float(k) * 7.0f - 10.0f, -60.0f, -40.0f - float(k) * 5.0f, 1}};
        putMatrix(rdram, ModelViewAddress + 64 * k, modelView);
    }
    const int16_t viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
    for (uint32_t i = 0; i < 8; i++) putHalf(rdram, ViewportAddress + 2 * i, uint16_t(viewport[i]));
    // Strip i: columns 0-7 of two rows, vertex 2c + r at column c, row r;
    // texture coordinates one texture across a quad; normals up.
    for (uint32_t i = 0; i < MeshStrips; i++) {
        for (uint32_t v = 0; v < 16; v++) {
            const uint32_t c = v / 2, r = v % 2;
            const uint32_t p = MeshVertexAddress + 256 * i + 16 * v;
            putHalf(rdram, p + 0, uint16_t(int16_t(int32_t(c) * 60 - 210)));
            putHalf(rdram, p + 2, uint16_t(int16_t(int32_t((i + c) % 3) - 1)));
            putHalf(rdram, p + 4, uint16_t(int16_t(-int32_t(i + r) * 12)));
            putHalf(rdram, p + 8, uint16_t(c * 1024));
            putHalf(rdram, p + 10, uint16_t(r * 1024));
            rdram[(p + 12) ^ 3] = 0;
            rdram[(p + 13) ^ 3] = 127;
            rdram[(p + 14) ^ 3] = 0;
            rdram[(p + 15) ^ 3] = 0xFF;
        }
    }
    for (uint32_t k = 0; k < 4 * 32 * 32; k++)
        putHalf(rdram, MeshTextureAddress + 2 * k, uint16_t(k * 2654435761u >> 16));

    const dl::TileDescriptor load{.fmt = dl::G_IM_FMT_RGBA, .siz = dl::G_IM_SIZ_16b, .tile = dl::G_TX_LOADTILE};
    const dl::TileDescriptor render{
        .fmt = dl::G_IM_FMT_RGBA, .siz = dl::G_IM_SIZ_16b, .line = 8, .maskt = 5, .masks = 5};
    std::vector<dl::Command> list = {
        dl::set_color_image(dl::G_IM_FMT_RGBA, dl::G_IM_SIZ_16b, 320, 0x100000),
        dl::set_depth_image(0x200000),
        dl::set_scissor(dl::G_SC_NON_INTERLACE, 0, 0, 320 * 4, 240 * 4),
        dl::matrix(dl::G_MTX_PROJECTION | dl::G_MTX_LOAD, PerspectiveAddress),
        dl::set_viewport(ViewportAddress),
        dl::set_geometry_mode(dl::G_SHADE | dl::G_ZBUFFER | dl::G_SHADING_SMOOTH | dl::G_CULL_BACK | dl::G_FOG |
                              dl::G_LIGHTING),
        dl::set_fog(0x0A00, 0xF800),
        dl::set_fog_color(0x8090A0FF),
        dl::set_combine(0x121824, 0xFF33FFFF),
        dl::set_other_mode_h(dl::other_mode_h::texture_filter, dl::G_TF_BILERP),
        dl::texture(0xFFFF, 0xFFFF, 0, dl::G_TX_RENDERTILE, 1),
    };
    triangles = 0;
    for (uint32_t i = 0; i < MeshStrips; i++) {
        if (i % 32 == 0) {
            list.push_back(dl::matrix(dl::G_MTX_MODELVIEW | dl::G_MTX_LOAD, ModelViewAddress + 64 * (i / 32)));
        }
        if (i % 8 == 0) {
            list.push_back(dl::set_texture_image(dl::G_IM_FMT_RGBA, dl::G_IM_SIZ_16b, 1,
                                                 MeshTextureAddress + 2048 * ((i / 8) % 4)));
            list.push_back(dl::set_tile(load));
            list.push_back(dl::load_sync());
            list.push_back(dl::load_block(dl::G_TX_LOADTILE, 0, 0, 32 * 32 - 1, 0x800 / 8));
            list.push_back(dl::pipe_sync());
            list.push_back(dl::set_tile(render));
            list.push_back(dl::set_tile_size(dl::G_TX_RENDERTILE, 0, 0, 31 * 4, 31 * 4));
        }
        list.push_back(dl::vertex(MeshVertexAddress + 256 * i, 16, 0));
        for (uint32_t c = 0; c < 7; c++) {
            const uint32_t a = 2 * c, b = a + 1, d = a + 3, e = a + 2;
            list.push_back(dl::two_triangles({a, e, d}, {a, d, b}));
            triangles += 2;
        }
    }
    list.push_back(dl::end_display_list());
    plantList(rdram, list);
    return list;
}

// The planted list walked once an iteration, each walk a task of its own.
void walkEachIteration(benchmark::State& bench, Walker& walker) {
    auto* start = reinterpret_cast<DisplayList*>(walker.rdram.data() + ListAddress);
    for (auto _ : bench) {
        bench.PauseTiming();
        walker.startTask();
        bench.ResumeTiming();
        walker.interpreter.processDisplayLists(ListAddress, start);
        benchmark::DoNotOptimize(walker.workload.drawData.faceIndices.size());
    }
}

void BM_LitTexturedMesh(benchmark::State& bench) {
    Walker walker;
    uint32_t triangles = 0;
    const std::vector<dl::Command> list = plantMesh(walker.rdram.data(), triangles);
    walkEachIteration(bench, walker);
    const DrawData& data = walker.workload.drawData;
    bench.counters["commands"] = double(list.size());
    bench.counters["triangles"] = double(data.faceIndices.size() / 3);
    bench.counters["vertices"] = double(data.worldIndices.size());
    bench.counters["calls"] = double(walker.workload.gameCallCount);
    bench.counters["tiles"] = double(data.callTiles.size());
    bench.counters["per triangle"] = benchmark::Counter(double(triangles) * double(bench.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FrameList10000Commands(benchmark::State& bench) {
    Walker walker;
    uint32_t vertices = 0;
    const std::vector<dl::Command> list = frameList(vertices);
    plantFrame(walker.rdram.data(), list);
    walkEachIteration(bench, walker);
    bench.counters["commands"] = double(list.size());
    bench.counters["vertices"] = double(vertices);
    bench.counters["calls"] = double(walker.workload.gameCallCount);
    bench.SetItemsProcessed(int64_t(bench.iterations()) * int64_t(list.size()));
}

} // namespace

BENCHMARK(BM_FrameList10000Commands)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LitTexturedMesh)->Unit(benchmark::kMicrosecond);
