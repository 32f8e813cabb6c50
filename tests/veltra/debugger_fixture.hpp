// Workloads built by hand for the debugger's tests: pairs, projections and
// game calls, with their triangles in the draw data where a test needs them.
#pragma once

#include <cstdint>
#include <vector>

#include "veltra/workload.hpp"

namespace veltra_test {

// A rectangle call in pixels times four (10.2 fixed point).
inline Veltra::GameCall rectangle(int32_t ulx4, int32_t uly4, int32_t lrx4, int32_t lry4) {
    Veltra::GameCall call;
    call.callDesc.rect = Veltra::FixedRect(ulx4, uly4, lrx4, lry4);
    return call;
}

struct Vertex {
    float x, y, z;
};

class WorkloadBuilder {
public:
    WorkloadBuilder() { workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000); }

    // Another pair, colour image at 0x100000 plus the pair count.
    void pair() { workload.addFramebufferPair(0x100000 + workload.fbPairCount, 0, 2, 320, 0x200000); }
    void projection(Veltra::Projection::Type type, uint32_t transformsIndex = 0) {
        workload.fbPairs[workload.fbPairCount - 1].changeProjection(transformsIndex, type);
    }
    void add(const Veltra::GameCall& call) {
        workload.fbPairs[workload.fbPairCount - 1].addGameCall(call);
        workload.gameCallCount++;
    }
    // Triangles of a viewport projection: screen positions reached through
    // the face indices.
    void screenTriangles(const std::vector<Vertex>& vertices) {
        Veltra::GameCall call;
        call.triIndexStart = uint32_t(workload.drawData.faceIndices.size());
        call.callDesc.triangleCount = uint32_t(vertices.size() / 3);
        for (const Vertex& v : vertices) {
            workload.drawData.faceIndices.push_back(uint32_t(workload.drawData.posScreen.size()));
            workload.drawData.posScreen.push_back(interop::float4(v.x, v.y, v.z, 1.0f));
        }
        add(call);
    }
    // Triangles of a raw-triangle projection.
    void rawTriangles(const std::vector<Vertex>& vertices) {
        Veltra::GameCall call;
        call.rectIndexStart = uint32_t(workload.drawData.rdpPositions.size() / 4);
        call.callDesc.triangleCount = uint32_t(vertices.size() / 3);
        for (const Vertex& v : vertices) {
            for (float f : {v.x, v.y, v.z, 1.0f}) workload.drawData.rdpPositions.push_back(f);
        }
        add(call);
    }
    // The live call c of projection p of pair i.
    Veltra::GameCall& call(uint32_t i, uint32_t p, uint32_t c) {
        return workload.fbPairs[i].projections[p].gameCalls[c];
    }

    Veltra::Workload workload;
};

} // namespace veltra_test
