#pragma once

// Feeds and records the world pass of one workload (RSPWorldCS): world
// positions, normals and velocities of its vertices, for the passes that
// need them in world space. The workload thread runs it when the previous
// game frame was matched; like the RSP processor it dispatches only the
// vertices whose outputs (3 to 5) are not computed yet.

#include <memory>

#include "veltra/render_worker.hpp"
#include "veltra/rsp_world_descriptor_set.hpp"
#include "veltra/shader_interop.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/vertex_pass_params.hpp"
#include "veltra/workload.hpp"

namespace Veltra {

class VertexProcessor {
public:
    using ProcessParams = VertexPassParams;

    // Creates worldSet on the device.
    explicit VertexProcessor(pelvrin::RenderDevice* device);

    // The push constants, outputs 3 to 5 grown by 16 bytes per vertex of
    // the dispatch, and the ten bindings.
    void process(const ProcessParams& params);
    // Nothing without vertices; else the dispatch between its barriers, the
    // outputs left readable by later compute passes. Missing buffers record
    // nothing (one line on the render channel).
    void recordCommandList(RenderWorker* worker, const ShaderLibrary* shaderLibrary,
                           const OutputBuffers* outputBuffers) const;

    interop::RSPWorldCB worldCB;
    std::unique_ptr<RSPWorldDescriptorSet> worldSet;

private:
    bool worldBound = false;
};

} // namespace Veltra
