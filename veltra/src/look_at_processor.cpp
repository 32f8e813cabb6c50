/*
 * Produces look-at vectors for an in-between frame by pulling the current ones back along their
 * matched deltas, then queues them for upload. process has to run before upload, which sends the
 * lists it filled; both do nothing without a previous frame.
 */
#include "veltra/look_at_processor.hpp"

#include <algorithm>

namespace Veltra {

namespace {

void moveBack(interop::float3& v, const float4& delta, float back) {
    v.x -= back * delta.x;
    v.y -= back * delta.y;
    v.z -= back * delta.z;
}

} // namespace

void LookAtProcessor::process(const ProcessParams& params) {
    if (params.prevFrame == nullptr) {
        return;
    }
    // A weight of 1 leaves the current vectors unchanged, while 0.25 takes away three quarters of
    // the delta.
    const float back = 1.0f - params.curFrameWeight;
    forEachWorkload(params, [back](uint32_t, Workload& workload, const GameFrameMap::WorkloadMap& map) {
        if (!map.mapped) {
            return;
        }
        DrawData& d = workload.drawData;
        // Starting from a fresh copy keeps repeated calls for several in-between frames from
        // adding up, and gives unmatched look-ats their original values.
        d.rspLookAtVectorInterp = d.rspLookAtVector;
        // Look-ats past the end of a shorter map keep the game's vectors.
        const size_t count = std::min(d.rspLookAtVector.size(), map.lookAts.size());
        for (size_t i = 0; i < count; i++) {
            const GameFrameMap::LookAtMap& lookAtMap = map.lookAts[i];
            if (lookAtMap.matched) {
                moveBack(d.rspLookAtVectorInterp[i].x, lookAtMap.deltaX, back);
                moveBack(d.rspLookAtVectorInterp[i].y, lookAtMap.deltaY, back);
            }
        }
    });
}

void LookAtProcessor::upload(const ProcessParams& params) {
    if (params.prevFrame == nullptr) {
        return;
    }
    beginUploads();
    forEachWorkload(params, [this](uint32_t, Workload& workload, const GameFrameMap::WorkloadMap& map) {
        if (map.mapped) {
            // process made the list a copy of the game's, of its length.
            const DrawArray<interop::RSPLookAt>& lookAts = workload.drawData.rspLookAtVectorInterp;
            addUpload(workload.drawBuffers.rspLookAtBuffer, lookAts.data(), lookAts.size(), sizeof(interop::RSPLookAt));
        }
    });
    submitUploads(params.worker, false);
}

} // namespace Veltra
