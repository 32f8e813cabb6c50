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

// Appends a block the way the emulated RSP appends a vertex load: built
// where it is computed, then copied to the array's end in one piece.
template <typename T, size_t N>
void append(std::vector<T>& v, const T (&block)[N]) {
    v.insert(v.end(), block, block + N);
}

void refill(Workload& workload) {
    DrawData& d = workload.drawData;
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    FramebufferPair& pair = workload.fbPairs[0];
    pair.changeProjection(0, Projection::Type::Perspective);
    for (uint32_t call = 0; call < callCount; call++) {
        const uint32_t first = call * verticesPerCall;
        float pos[3 * verticesPerCall], vel[3 * verticesPerCall], tc[2 * verticesPerCall], tcVel[2 * verticesPerCall];
        uint8_t col[4 * verticesPerCall], lightCount[verticesPerCall];
        uint16_t viewProj[verticesPerCall], world[verticesPerCall], fog[verticesPerCall], light[verticesPerCall],
            lookAt[verticesPerCall];
        for (uint32_t v = 0; v < verticesPerCall; v++) {
            const float f = float(first + v);
            pos[3 * v] = f;
            pos[3 * v + 1] = -f;
            pos[3 * v + 2] = 0.5f * f;
            vel[3 * v] = vel[3 * v + 1] = vel[3 * v + 2] = 0.0f;
            tc[2 * v] = tc[2 * v + 1] = f;
            tcVel[2 * v] = tcVel[2 * v + 1] = 0.0f;
            col[4 * v] = col[4 * v + 1] = col[4 * v + 2] = col[4 * v + 3] = uint8_t(v);
            viewProj[v] = 0;
            world[v] = uint16_t(call & 7);
            fog[v] = 0;
            light[v] = 0;
            lightCount[v] = 1;
            lookAt[v] = 0;
        }
        append(d.pos, pos);
        append(d.vel, vel);
        append(d.tc, tc);
        append(d.tcVel, tcVel);
        append(d.col, col);
        append(d.viewProjIndices, viewProj);
        append(d.worldIndices, world);
        append(d.fogIndices, fog);
        append(d.lightIndices, light);
        append(d.lightCounts, lightCount);
        append(d.lookAtIndices, lookAt);
        uint32_t indices[indicesPerCall];
        for (uint32_t i = 0; i < indicesPerCall; i++) {
            indices[i] = first + (i % verticesPerCall);
        }
        append(d.faceIndices, indices);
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
    refill(workload);
    workload.uploadDrawData(&worker, &uploader);
    finishBatch();

    uint64_t index = 1;
    for (auto _ : state) {
        workload.begin(index++);
        refill(workload);
        workload.uploadDrawData(&worker, &uploader);
        state.PauseTiming();
        finishBatch();
        state.ResumeTiming();
    }
    state.counters["vertices"] = double(workload.drawData.worldIndices.size());
}
BENCHMARK(BM_WorkloadResetRefillAndSubmit)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
