// Interpolated frames call RigidBody::lerp once per matched transform; the
// decomposition happens once per game frame.
#include <benchmark/benchmark.h>

#include "veltra/rigid_body.hpp"

using namespace Veltra;

namespace {

// Measures interpolation between two decomposed transforms and, separately, the cost of one
// decomposition. Both use matrices that are scaled unevenly, turned about Y and given their
// translation last, by overwriting row 3.
float4x4 transform(float yaw, float x) {
    float4x4 m = mul(matrixScale(float3(1.0f, 2.0f, 1.5f)), matrixRotationY(yaw));
    m[3] = float4(x, 2.0f, 3.0f, 1.0f);
    return m;
}

void BM_RigidBodyLerpDecomposed(benchmark::State& state) {
    const float4x4 previous = transform(0.2f, 0.0f), current = transform(0.5f, 4.0f);
    RigidBody body;
    body.updateDecomposition(previous, true);
    // Previous goes in before current, so the newest decomposition belongs to the current
    // transform.
    body.updateDecomposition(current, true);
    body.updateLinear(previous, current, RigidBody::On);
    body.updateAngular(previous, current, RigidBody::On, RigidBody::On, RigidBody::On);
    float t = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(body.lerp(t, previous, current, true));
        // The weight climbs from 0 to 1 in steps of 0.125 and restarts; eighths are exact in
        // binary, so 1 itself is reached.
        t = t < 1.0f ? t + 0.125f : 0.0f;
    }
}
BENCHMARK(BM_RigidBodyLerpDecomposed);

void BM_RigidBodyUpdateDecomposition(benchmark::State& state) {
    const float4x4 current = transform(0.5f, 4.0f);
    RigidBody body;
    for (auto _ : state) {
        body.updateDecomposition(current, true);
        benchmark::DoNotOptimize(body.decompositions[body.currentDecomposition]);
    }
}
BENCHMARK(BM_RigidBodyUpdateDecomposition);

} // namespace
