// The workload thread's matching of one game frame against its predecessor:
// 3,000 game calls over 30,000 vertices and 500 world transforms under one
// camera, every transform moving from frame to frame with its vertices (so
// every vel range is rewritten and uploaded again), one tile per call. The
// two frames take turns as on the workload thread: set, then match against
// the other. The recording of the uploader's copies and its wait lie outside
// the timed part.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>

#include "pelvrin_fake/fake_render.h"
#include "veltra/buffer_uploader.hpp"
#include "veltra/game_frame.hpp"
#include "veltra/workload.hpp"

using namespace Veltra;

namespace {

// Times GameFrame::set followed by GameFrame::match on two workloads built beforehand in a ring.
// The same routine fills both, differing only in a step value that shifts the camera, world
// transforms, vertices and tiles, so the calls line up one to one while their data moves. The loop
// alternates between the two, and uploads reported by a match are recorded and waited for with the
// clock stopped, before the next turn.
constexpr uint32_t callCount = 3000;
constexpr uint32_t transformCount = 500;
constexpr uint32_t verticesPerCall = 10;
// 3000 / 500 gives 6 calls, thus 60 vertices, for each transform. The division must stay exact, or
// build would push more transforms than transformCount.
constexpr uint32_t callsPerTransform = callCount / transformCount;
// Calls of one material: keys repeat three times.
constexpr uint32_t combinerCount = 1000;

void build(Workload& w, float step) {
    w.reset();
    w.tcWrapPoint = {8092.0f, 8092.0f};
    DrawData& d = w.drawData;
    w.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    FramebufferPair& pair = w.fbPairs[0];
    float4x4 view = float4x4::identity();
    view[3] = float4(step * 0.01f, 0, 0, 1);
    const float4x4 proj = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {0, 0, -2, 0}};
    d.viewTransforms.push_back(view);
    d.projTransforms.push_back(proj);
    d.viewProjTransforms.push_back(mul(view, proj));
    d.viewProjTransformGroups.push_back(0);
    pair.changeProjection(1, Projection::Type::Perspective);
    for (uint32_t call = 0; call < callCount; call++) {
        // Numbering starts at 1 because reset leaves an entry at index 0: calls 0 to 5 use
        // transform 1, and call 2999 uses transform 500.
        const uint32_t t = 1 + call / callsPerTransform;
        if (call % callsPerTransform == 0) {
            float4x4 world = float4x4::identity();
            world[3] = float4(float(t) + step, float(t % 7), -10.0f - float(t % 13), 1.0f);
            d.worldTransforms.push_back(world);
            TransformGroup group;
            group.vertices = 1;
            d.transformGroups.push_back(group);
            d.worldTransformGroups.push_back(uint32_t(d.transformGroups.size() - 1));
            // Taken before this call's vertices are added, so it is the index of the first vertex
            // using the transform; each entry pushed here is 60 above the one before.
            d.worldTransformVertexIndices.push_back(uint32_t(d.worldIndices.size()));
        }
        for (uint32_t v = 0; v < verticesPerCall; v++) {
            const float f = float(call * verticesPerCall + v);
            const float p[3] = {f + step, -f, 0.5f * f};
            d.pos.append(p, 3);
            const float zero[3] = {};
            d.vel.append(zero, 3);
            const float tc[2] = {f, f};
            d.tc.append(tc, 2);
            d.tcVel.append(zero, 2);
            d.worldIndices.push_back(uint16_t(t));
        }
        interop::RDPTile tile;
        tile.masks = tile.maskt = 32;
        tile.uls = step * 4.0f;
        d.rdpTiles.push_back(tile);
        // Both tile lists grow by one entry per call, so the call number serves as tileIndex with
        // a tileCount of 1.
        d.callTiles.emplace_back();

        GameCall& gameCall = pair.nextGameCall();
        gameCall = GameCall{};
        DrawCall& drawCall = gameCall.callDesc;
        drawCall.callIndex = call;
        drawCall.minWorldMatrix = uint16_t(t);
        drawCall.maxWorldMatrix = uint16_t(t);
        drawCall.triangleCount = 8;
        drawCall.otherMode = {0x00552078, 0x00000CF0};
        drawCall.colorCombiner = {call % combinerCount, 0xFFFE793C};
        drawCall.tileIndex = call;
        drawCall.tileCount = 1;
        pair.commitGameCall();
        w.gameCallCount++;
    }
}

void BM_GameFrameSetAndMatch(benchmark::State& state) {
    auto log = std::make_shared<pelvrin::fake::FakeLog>();
    pelvrin::fake::FakeDevice device(log, 0);
    RenderWorker worker(&device, "Workload Graphics", pelvrin::RenderCommandListType::DIRECT);
    BufferUploader uploader(&device);
    auto ring = std::make_unique<std::array<Workload, workloadRingSize>>();
    build((*ring)[0], 0.0f);
    build((*ring)[1], 1.0f);
    std::array<GameFrame, 2> frames;

    // Records the queued copies between their two barrier steps, then waits for the uploader; the
    // list is closed but not executed here.
    auto finishBatch = [&] {
        worker.commandList->begin();
        uploader.commandListBeforeBarriers(&worker);
        uploader.commandListCopyResources(&worker);
        uploader.commandListAfterBarriers(&worker);
        worker.commandList->end();
        uploader.wait();
    };
    uint32_t current = 0;
    bool uploaded = false, tiles = false, lookAts = false;
    size_t matchedTransforms = 0;
    for (auto _ : state) {
        GameFrame& frame = frames[current];
        frame.set(*ring, &current, 1);
        // On the first turn the other frame has not been set yet, so that match runs against a
        // default-constructed GameFrame; from the second turn on, both are filled.
        frame.match(&worker, *ring, frames[current ^ 1], &uploader, uploaded, tiles, lookAts);
        state.PauseTiming();
        // Cleared on each turn, so the counter reports the last match and not a sum.
        matchedTransforms = 0;
        for (const GameFrameMap::TransformMap& t : frame.workloadMaps[current].transforms) {
            matchedTransforms += t.matched ? 1 : 0;
        }
        if (uploaded) {
            finishBatch();
        }
        // Flips between 0 and 1, so the motion from the other frame alternates between +1 and -1
        // in step.
        current ^= 1;
        state.ResumeTiming();
    }
    state.counters["matchedTransforms"] = double(matchedTransforms);
    state.counters["uploaded"] = uploaded ? 1.0 : 0.0;
}
BENCHMARK(BM_GameFrameSetAndMatch)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
