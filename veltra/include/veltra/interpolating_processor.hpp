#pragma once

// What the four interpolating processors (tiles, look-ats, transforms,
// projections) share: each owns a buffer uploader of its own and the list of
// uploads it hands it, and is driven the same way by the workload thread, for
// every drawn picture: process (the CPU work on every workload of the game
// frame being drawn), then upload (one batch to the uploader). The caller
// records the uploader's copies and waits as for any batch.
//
// A picture sits between the previous game frame (weight 0) and the current
// one (weight 1): curFrameWeight is its place, prevFrameWeight that of the
// picture drawn before it; without interpolation the caller passes 1 and 0.

#include <memory>
#include <vector>

#include "veltra/buffer_uploader.hpp"
#include "veltra/game_frame.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/workload.hpp"

namespace Veltra {

class InterpolatingProcessor {
public:
    struct ProcessParams {
        RenderWorker* worker = nullptr;
        // The workload queue's ring, indexed by the frames' workload indices.
        WorkloadRing ring;
        GameFrame* curFrame = nullptr;
        // Null: nothing is interpolated.
        const GameFrame* prevFrame = nullptr;
        float curFrameWeight = 1.0f;
        float prevFrameWeight = 0.0f;
    };

    InterpolatingProcessor() = default;
    InterpolatingProcessor(const InterpolatingProcessor&) = delete;
    InterpolatingProcessor& operator=(const InterpolatingProcessor&) = delete;

    // A new uploader on the worker's device; a previous one is destroyed.
    void setup(RenderWorker* worker);

    std::unique_ptr<BufferUploader> uploader;
    std::vector<BufferUploader::Upload> uploads;

protected:
    ~InterpolatingProcessor() = default;

    // Empties the list of uploads for a new batch.
    void beginUploads() { uploads.clear(); }
    // Appends the upload of elements 0 to count of data into pair, a storage
    // buffer without views.
    void addUpload(BufferPair& pair, const void* data, uint64_t count, uint64_t stride);
    // Hands the list to the uploader; an empty list only when always is set.
    void submitUploads(RenderWorker* worker, bool always);

    // The workloads of the frame being drawn that lie in the ring, with
    // their maps: f(ringIndex, workload, map) in the frame's order.
    template <typename F>
    static void forEachWorkload(const ProcessParams& params, F&& f) {
        for (const uint32_t w : params.curFrame->workloads) {
            if (w < params.ring.size() && w < params.curFrame->workloadMaps.size()) {
                f(w, params.ring[w], params.curFrame->workloadMaps[w]);
            }
        }
    }
    // The previous workload a mapped map names, or null when it names none
    // of the ring.
    static const Workload* previousWorkload(const ProcessParams& params, const GameFrameMap::WorkloadMap& map) {
        return map.prevWorkloadIndex < params.ring.size() ? &params.ring[map.prevWorkloadIndex] : nullptr;
    }
};

} // namespace Veltra
