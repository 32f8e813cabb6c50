// The display-list thread's per-frame share of a workload: reset, a refill
// of 2,000 game calls over 20,000 vertices (the arrays the RSP and RDP append
// to, and one game call per draw call filled in place in its projection),
// and the submit of the 23 uploads. The pairs exist from the first frame, as
// they do from the second workload on; the recording of the copies and the
// wait for the uploader's thread lie outside the timed part.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "pelvrin_fake/fake_render.h"
#include "veltra/buffer_uploader.hpp"
#include "veltra/workload.hpp"

using namespace Veltra;

namespace {

constexpr uint32_t callCount = 2000;
constexpr uint32_t verticesPerCall = 10;
constexpr uint32_t indicesPerCall = 24;

// The frame's vertices and triangle indices as the emulated RSP leaves
// them, made once: transforming them is the RSP's work, not the workload's.
// The block sizes are read at run time, as the RSP's load counts are.
struct FrameSource {
    uint32_t vertices = verticesPerCall;
    uint32_t indexCount = indicesPerCall;
    std::vector<float> pos, vel, tc, tcVel;
    std::vector<uint8_t> col, lightCounts;
    std::vector<uint16_t> viewProj, world, fog, light, lookAt;
    std::vector<uint32_t> indices;

    FrameSource() {
        for (uint32_t call = 0; call < callCount; call++) {
            const uint32_t first = call * verticesPerCall;
            for (uint32_t v = 0; v < verticesPerCall; v++) {
                const float f = float(first + v);
                pos.insert(pos.end(), {f, -f, 0.5f * f});
                vel.insert(vel.end(), {0.0f, 0.0f, 0.0f});
                tc.insert(tc.end(), {f, f});
                tcVel.insert(tcVel.end(), {0.0f, 0.0f});
                col.insert(col.end(), 4, uint8_t(v));
                viewProj.push_back(0);
                world.push_back(uint16_t(call & 7));
                fog.push_back(0);
                light.push_back(0);
                lightCounts.push_back(1);
                lookAt.push_back(0);
            }
            for (uint32_t i = 0; i < indicesPerCall; i++) {
                indices.push_back(first + (i % verticesPerCall));
            }
        }
    }
};

// Appends call's share of a source array, per vertex or per index.
template <typename T>
void append(DrawArray<T>& array, const std::vector<T>& source, uint32_t call, uint32_t perCall) {
    array.append(source.data() + size_t(call) * perCall, perCall);
}

void refill(Workload& workload, const FrameSource& source) {
    DrawData& d = workload.drawData;
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    FramebufferPair& pair = workload.fbPairs[0];
    pair.changeProjection(0, Projection::Type::Perspective);
    const uint32_t n = source.vertices;
    for (uint32_t call = 0; call < callCount; call++) {
        // One vertex load and the call's triangles.
        append(d.pos, source.pos, call, 3 * n);
        append(d.vel, source.vel, call, 3 * n);
        append(d.tc, source.tc, call, 2 * n);
        append(d.tcVel, source.tcVel, call, 2 * n);
        append(d.col, source.col, call, 4 * n);
        append(d.viewProjIndices, source.viewProj, call, n);
        append(d.worldIndices, source.world, call, n);
        append(d.fogIndices, source.fog, call, n);
        append(d.lightIndices, source.light, call, n);
        append(d.lightCounts, source.lightCounts, call, n);
        append(d.lookAtIndices, source.lookAt, call, n);
        append(d.faceIndices, source.indices, call, source.indexCount);
        d.rdpParams.emplace_back();
        d.callTiles.emplace_back();
        d.rdpTiles.emplace_back();
        d.loadOperations.emplace_back();

        GameCall& gameCall = pair.nextGameCall();
        DrawCall& drawCall = gameCall.callDesc;
        drawCall.callIndex = call;
        drawCall.triangleCount = indicesPerCall / 3;
        drawCall.otherMode = {0x00552078, 0x00000CF0};
        drawCall.colorCombiner = {0x00FC1267, 0xFFFE793C};
        drawCall.scissorRect = FixedRect(0, 0, 1280, 960);
        drawCall.tileIndex = call;
        drawCall.tileCount = 1;
        drawCall.loadIndex = call;
        drawCall.loadCount = 1;
        pair.commitGameCall();
        workload.gameCallCount++;
    }
    workload.updateDrawDataRanges();
}

void BM_WorkloadResetRefillAndSubmit(benchmark::State& state) {
    auto log = std::make_shared<pelvrin::fake::FakeLog>();
    pelvrin::fake::FakeDevice device(log, 0);
    RenderWorker worker(&device, "Workload Graphics", pelvrin::RenderCommandListType::DIRECT);
    BufferUploader uploader(&device);
    Workload workload;
    const FrameSource source;

    auto finishBatch = [&] {
        worker.commandList->begin();
        uploader.commandListBeforeBarriers(&worker);
        uploader.commandListCopyResources(&worker);
        uploader.commandListAfterBarriers(&worker);
        worker.commandList->end();
        uploader.wait();
    };
    // The first frame grows every array and creates the pairs.
    workload.begin(0);
    refill(workload, source);
    workload.uploadDrawData(&worker, &uploader);
    finishBatch();

    uint64_t index = 1;
    for (auto _ : state) {
        workload.begin(index++);
        refill(workload, source);
        workload.uploadDrawData(&worker, &uploader);
        state.PauseTiming();
        finishBatch();
        state.ResumeTiming();
    }
    state.counters["vertices"] = double(workload.drawData.worldIndices.size());
}
BENCHMARK(BM_WorkloadResetRefillAndSubmit)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
