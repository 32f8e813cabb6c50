#pragma once

// What the vertex passes of one workload (the RSP processor's and the
// vertex processor's) are given: the worker they bind for, the workload's
// draw data, its uploaded buffers, its outputs, and the weights of the
// current and the previous game frame of the picture being drawn.

#include "veltra/render_worker.hpp"
#include "veltra/workload.hpp"

namespace Veltra {

struct VertexPassParams {
    RenderWorker* worker = nullptr;
    const DrawData* drawData = nullptr;
    const DrawBuffers* drawBuffers = nullptr;
    OutputBuffers* outputBuffers = nullptr;
    float curFrameWeight = 1.0f;
    float prevFrameWeight = 0.0f;
};

} // namespace Veltra
