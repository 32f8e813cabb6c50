// The transform processor's CPU work for one drawn picture: 1,000 world
// transforms, every one matched with its rigid body (rotated, scaled and
// moved between the two frames, so the bodies decompose), each interpolated
// at the picture's weight and at the weight of the picture before it, and
// the inverse transpose of the first. The upload is not part of it.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "veltra/transform_processor.hpp"

using namespace Veltra;

namespace {

constexpr uint32_t transformCount = 1000;

float4x4 placed(uint32_t i, float step) {
    const float angle = 0.01f * float(i) + step;
    const float c = std::cos(angle), s = std::sin(angle);
    const float scale = 1.0f + 0.001f * float(i % 17);
    return {{c * scale, s * scale, 0, 0},
            {-s * scale, c * scale, 0, 0},
            {0, 0, scale, 0},
            {float(i) + step, float(i % 7), -10.0f - float(i % 13), 1}};
}

void BM_TransformProcessorProcess(benchmark::State& state) {
    std::array<Workload, workloadRingSize> ring;
    GameFrame previous, current;
    previous.workloads = {0};
    current.workloads = {1};
    for (uint32_t w = 0; w < 2; w++) {
        ring[w].reset();
        for (uint32_t i = 0; i < transformCount; i++) {
            ring[w].drawData.worldTransforms.push_back(placed(i, 0.05f * float(w)));
        }
    }
    GameFrameMap::WorkloadMap& map = current.workloadMaps[1];
    map.mapped = true;
    map.prevWorkloadIndex = 0;
    map.transforms.resize(ring[1].drawData.worldTransforms.size());
    for (uint32_t i = 1; i <= transformCount; i++) {
        const float4x4& before = ring[0].drawData.worldTransforms[i];
        const float4x4& now = ring[1].drawData.worldTransforms[i];
        GameFrameMap::TransformMap& record = map.transforms[i];
        record.prevIndex = i;
        record.matched = true;
        record.rigidBody.updateLinear(before, now, RigidBody::Automatic);
        record.rigidBody.updateAngular(before, now, RigidBody::Automatic, RigidBody::Automatic, RigidBody::Automatic);
        record.rigidBody.updateDecomposition(before, true);
        record.rigidBody.updateDecomposition(now, true);
    }

    TransformProcessor processor;
    const TransformProcessor::ProcessParams params{nullptr, WorkloadRing(ring), &current, &previous, 0.5f, 0.25f};
    for (auto _ : state) {
        processor.process(params);
        benchmark::DoNotOptimize(ring[1].drawData.invTWorldTransforms.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * transformCount);
}

BENCHMARK(BM_TransformProcessorProcess)->Unit(benchmark::kMicrosecond);

} // namespace
