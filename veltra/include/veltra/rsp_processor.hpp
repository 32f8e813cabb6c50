#pragma once

// Feeds and records the RSP's vertex work of one workload on the GPU: the
// process pass (screen positions, texture coordinates and colours of the
// vertices, RSPProcessCS) and the modify pass (the game's later edits of
// screen positions, RSPModifyCS). process runs on the workload thread after
// the workload's outputs were reset; recordCommandList records into the
// caller's worker once the draw buffers' uploads are recorded.
//
// The work is incremental: a dispatch starts at the first vertex whose
// outputs are not computed yet (output 0's computed size over 16), so a
// second process without a reset dispatches only the vertices added since.

#include <memory>

#include "veltra/render_worker.hpp"
#include "veltra/rsp_modify_descriptor_set.hpp"
#include "veltra/rsp_process_descriptor_set.hpp"
#include "veltra/shader_interop.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/vertex_pass_params.hpp"
#include "veltra/workload.hpp"

namespace Veltra {

class RSPProcessor {
public:
    using ProcessParams = VertexPassParams;

    // Creates processSet, then modifySet, on the device.
    explicit RSPProcessor(pelvrin::RenderDevice* device);

    // The push constants of both passes, outputs 0 to 2 grown by the
    // vertices of the dispatch, and the bindings of both sets.
    void process(const ProcessParams& params);
    // Barriers, the process dispatch of (vertexCount + 63) / 64 groups when
    // there are vertices, then the modify pass when there are
    // modifications. A pass whose buffers are missing records nothing (one
    // line on the render channel).
    void recordCommandList(RenderWorker* worker, const ShaderLibrary* shaderLibrary,
                           const OutputBuffers* outputBuffers) const;

    interop::RSPProcessCB processCB;
    interop::RSPModifyCB modifyCB;
    std::unique_ptr<RSPProcessDescriptorSet> processSet;
    std::unique_ptr<RSPModifyDescriptorSet> modifySet;

private:
    // Whether the last process bound a buffer to every binding of the set.
    bool processBound = false;
    bool modifyBound = false;
};

} // namespace Veltra
