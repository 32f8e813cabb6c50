/*
 * Runs the compute work that turns a workload's draw data into screen positions, texture
 * coordinates and shaded colours, then applies the screen position edits. process comes first: it
 * works out both dispatch sizes, fills both descriptor sets and notes whether every binding
 * succeeded. recordCommandList only reads that stored state, and records each pass that has work
 * and a complete set.
 */
#include "veltra/rsp_processor.hpp"

#include "drimzel/log.hpp"
#include "rsp_pass.hpp"

namespace Veltra {

using namespace rsp_pass;
using pelvrin::RenderBarrierStage::COMPUTE;
using pelvrin::RenderBarrierStage::GRAPHICS;

RSPProcessor::RSPProcessor(pelvrin::RenderDevice* device)
    : processSet(std::make_unique<RSPProcessDescriptorSet>(device)),
      modifySet(std::make_unique<RSPModifyDescriptorSet>(device)) {}

void RSPProcessor::process(const ProcessParams& params) {
    const DrawData& d = *params.drawData;
    const DrawBuffers& b = *params.drawBuffers;
    OutputBuffers& o = *params.outputBuffers;

    // Only vertices not yet computed are dispatched: with 100 world indices and screen positions
    // computed for 60, vertexCount is 40. The bytes per vertex have to match the strides given to
    // bindOutput below.
    processCB = startDispatch({{&o.screenPosBuffer, 16}, {&o.genTexCoordBuffer, 8}, {&o.shadedColBuffer, 16}},
                              d.worldIndices.size(), params.prevFrameWeight, params.curFrameWeight, "RSP process");

    RSPProcessDescriptorSet& p = *processSet;
    pelvrin::RenderDescriptorSet& set = *p.descriptorSet;
    // Every binding is tried, so that the set carries what exists.
    bool bound = bindFormatted(set, p.srcPosIndex, b.positionBuffer, 0);
    // The &= evaluates its right side even when bound is already false, where && would stop at the
    // first missing buffer.
    bound &= bindFormatted(set, p.srcVelIndex, b.velocityBuffer, 0);
    bound &= bindFormatted(set, p.srcTcIndex, b.texcoordBuffer, 0);
    bound &= bindFormatted(set, p.srcTcVelIndex, b.texcoordVelocityBuffer, 0);
    bound &= bindFormatted(set, p.srcColIndex, b.normalColorBuffer, 0);
    bound &= bindFormatted(set, p.srcNormIndex, b.normalColorBuffer, 1);
    bound &= bindFormatted(set, p.srcViewProjIndicesIndex, b.viewProjIndicesBuffer, 0);
    bound &= bindFormatted(set, p.srcWorldIndicesIndex, b.worldIndicesBuffer, 0);
    bound &= bindFormatted(set, p.srcFogIndicesIndex, b.fogIndicesBuffer, 0);
    bound &= bindFormatted(set, p.srcLightIndicesIndex, b.lightIndicesBuffer, 0);
    bound &= bindFormatted(set, p.srcLightCountsIndex, b.lightCountsBuffer, 0);
    bound &= bindFormatted(set, p.srcLookAtIndicesIndex, b.lookAtIndicesBuffer, 0);
    bound &= bindStructured(set, p.rspViewportVectorIndex, b.rspViewportBuffer, sizeof(RSPViewport));
    bound &= bindStructured(set, p.rspFogVectorIndex, b.rspFogBuffer, sizeof(RSPFog));
    bound &= bindStructured(set, p.rspLightVectorIndex, b.rspLightBuffer, sizeof(RSPLight));
    bound &= bindStructured(set, p.rspLookAtVectorIndex, b.rspLookAtBuffer, sizeof(interop::RSPLookAt));
    bound &= bindStructured(set, p.viewProjTransformsIndex, b.viewProjTransformsBuffer, sizeof(float4x4));
    bound &= bindStructured(set, p.worldTransformsIndex, b.worldTransformsBuffer, sizeof(float4x4));
    bound &= bindOutput(set, p.dstPosIndex, o.screenPosBuffer, 16);
    bound &= bindOutput(set, p.dstTcIndex, o.genTexCoordBuffer, 8);
    bound &= bindOutput(set, p.dstColIndex, o.shadedColBuffer, 16);
    processBound = bound;

    // Each edit is two words, a target and a value, so 6 words make 3 edits. The target is twice
    // the vertex index, plus one for z: 11 is the z of vertex 5.
    modifyCB.modifyCount = uint32_t(d.modifyPos.size() / 2);
    RSPModifyDescriptorSet& m = *modifySet;
    bool modifyBuffers = bindFormatted(*m.descriptorSet, m.srcModifyPosIndex, b.modifyPosBuffer, 0);
    modifyBuffers &= bindOutput(*m.descriptorSet, m.screenPosIndex, o.screenPosBuffer, 16);
    modifyBound = modifyBuffers;
}

// The barriers use the buffers passed here while the sets hold those given to process, so both
// calls need the same output buffers.
void RSPProcessor::recordCommandList(RenderWorker* worker, const ShaderLibrary* shaderLibrary,
                                     const OutputBuffers* outputBuffers) const {
    pelvrin::RenderCommandList& list = *worker->commandList;
    const OutputBuffers& o = *outputBuffers;
    if (processCB.vertexCount != 0) {
        if (processBound) {
            // With 130 vertices this dispatches (130 + 63) / 64 = 3 groups.
            recordPass(list, shaderLibrary->rspProcess, &processCB, sizeof(processCB), processSet->descriptorSet.get(),
                       processCB.vertexCount, GRAPHICS | COMPUTE,
                       {&o.screenPosBuffer, &o.genTexCoordBuffer, &o.shadedColBuffer});
        } else {
            drimzel::log::warning(drimzel::log::render,
                                  "RSP process pass of %u vertices skipped: a buffer it reads or writes is missing.",
                                  processCB.vertexCount);
        }
    }
    // The edits go after the process pass, which writes the same screen positions and would
    // otherwise overwrite them. They have their own count and bound flag, so they are recorded
    // even when no new vertices were processed.
    if (modifyCB.modifyCount != 0) {
        if (modifyBound) {
            recordPass(list, shaderLibrary->rspModify, &modifyCB, sizeof(modifyCB), modifySet->descriptorSet.get(),
                       modifyCB.modifyCount, GRAPHICS | COMPUTE, {&o.screenPosBuffer});
        } else {
            drimzel::log::warning(drimzel::log::render,
                                  "RSP modify pass of %u edits skipped: a buffer it reads or writes is missing.",
                                  modifyCB.modifyCount);
        }
    }
}

} // namespace Veltra
