/*
 * Builds the world transforms for an in-between frame, with the matching previous transforms and
 * inverse transposes, and uploads all three lists. process fills the lists in the order of the
 * game's transforms, so one index means the same transform in each. upload relies on process
 * having run for the same parameters, and falls back to the game's transforms where nothing was
 * interpolated.
 */
#include "veltra/transform_processor.hpp"

#include <algorithm>

namespace Veltra {

void TransformProcessor::process(const ProcessParams& params) {
    forEachWorkload(params, [&params](uint32_t, Workload& workload, const GameFrameMap::WorkloadMap& map) {
        DrawData& d = workload.drawData;
        d.worldTransformsInterp.clear();
        d.prevWorldTransformsInterp.clear();
        d.invTWorldTransforms.clear();
        const size_t count = d.worldTransforms.size();
        if (!interpolates(params, map)) {
            // The interpolated lists stay empty here, and upload then sends the game's transforms
            // as both current and previous. Only the inverse transposes have to be computed.
            for (size_t i = 0; i < count; i++) {
                d.invTWorldTransforms.push_back(inverseTranspose(d.worldTransforms[i]));
            }
            return;
        }
        const Workload* previous = previousWorkload(params, map);
        for (size_t i = 0; i < count; i++) {
            const float4x4& current = d.worldTransforms[i];
            // A record past the end of the map, or naming a transform the
            // previous workload does not have, counts as not matched.
            const GameFrameMap::TransformMap* record = i < map.transforms.size() ? &map.transforms[i] : nullptr;
            const bool matched = record != nullptr && record->matched && previous != nullptr &&
                                 record->prevIndex < previous->drawData.worldTransforms.size();
            if (!matched) {
                // Using the same matrix as current and previous leaves an unmatched transform
                // without motion between the two.
                d.worldTransformsInterp.push_back(current);
                d.prevWorldTransformsInterp.push_back(current);
                d.invTWorldTransforms.push_back(inverseTranspose(current));
                continue;
            }
            const float4x4& prior = previous->drawData.worldTransforms[record->prevIndex];
            // Both results lie between the same pair of game transforms and differ only in weight,
            // so the previous list holds the pose at prevFrameWeight and not simply the prior
            // transform.
            d.prevWorldTransformsInterp.push_back(record->rigidBody.lerp(params.prevFrameWeight, prior, current, true));
            const float4x4 now = record->rigidBody.lerp(params.curFrameWeight, prior, current, true);
            d.worldTransformsInterp.push_back(now);
            d.invTWorldTransforms.push_back(inverseTranspose(now));
        }
    });
}

void TransformProcessor::upload(const ProcessParams& params) {
    beginUploads();
    forEachWorkload(params, [this, &params](uint32_t, Workload& workload, const GameFrameMap::WorkloadMap& map) {
        DrawData& d = workload.drawData;
        DrawBuffers& b = workload.drawBuffers;
        const uint64_t count = d.worldTransforms.size();
        // The size test matters because count elements are read through the chosen pointers below;
        // a list of another length must not be used.
        const bool interpolated = interpolates(params, map) && d.worldTransformsInterp.size() == count;
        const float4x4* current = interpolated ? d.worldTransformsInterp.data() : d.worldTransforms.data();
        const float4x4* prior = interpolated ? d.prevWorldTransformsInterp.data() : d.worldTransforms.data();
        addUpload(b.worldTransformsBuffer, current, count, sizeof(float4x4));
        addUpload(b.prevWorldTransformsBuffer, prior, count, sizeof(float4x4));
        addUpload(b.invTWorldTransformsBuffer, d.invTWorldTransforms.data(),
                  std::min<uint64_t>(count, d.invTWorldTransforms.size()), sizeof(float4x4));
    });
    submitUploads(params.worker, true);
}

} // namespace Veltra
