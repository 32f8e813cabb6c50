/*
 * Prepares and records one compute pass that reads vertex data, indices and world matrices and
 * writes world positions, normals and velocities. process fills the constants in worldCB, binds
 * the buffers and notes in worldBound whether that worked. recordCommandList relies on both, so it
 * must follow process and be given the same output buffers.
 */
#include "veltra/vertex_processor.hpp"

#include "drimzel/log.hpp"
#include "rsp_pass.hpp"

namespace Veltra {

using namespace rsp_pass;
using pelvrin::RenderBarrierStage::COMPUTE;

// One descriptor set is made here and rebound by each process call, so it describes the latest
// call's buffers only.
VertexProcessor::VertexProcessor(pelvrin::RenderDevice* device)
    : worldSet(std::make_unique<RSPWorldDescriptorSet>(device)) {}

void VertexProcessor::process(const ProcessParams& params) {
    const DrawData& d = *params.drawData;
    const DrawBuffers& b = *params.drawBuffers;
    OutputBuffers& o = *params.outputBuffers;

    worldCB = startDispatch({{&o.worldPosBuffer, 16}, {&o.worldNormBuffer, 16}, {&o.worldVelBuffer, 16}},
                            d.worldIndices.size(), params.prevFrameWeight, params.curFrameWeight, "RSP world");

    RSPWorldDescriptorSet& w = *worldSet;
    pelvrin::RenderDescriptorSet& set = *w.descriptorSet;
    bool bound = bindFormatted(set, w.srcPosIndex, b.positionBuffer, 0);
    // The &= form still makes the remaining bind calls after one has failed, which && would skip.
    // One failure is enough to leave bound false.
    bound &= bindFormatted(set, w.srcVelIndex, b.velocityBuffer, 0);
    bound &= bindFormatted(set, w.srcNormIndex, b.normalColorBuffer, 1);
    bound &= bindFormatted(set, w.srcIndicesIndex, b.worldIndicesBuffer, 0);
    bound &= bindStructured(set, w.worldMatsIndex, b.worldTransformsBuffer, sizeof(float4x4));
    bound &= bindStructured(set, w.invTWorldMatsIndex, b.invTWorldTransformsBuffer, sizeof(float4x4));
    bound &= bindStructured(set, w.prevWorldMatsIndex, b.prevWorldTransformsBuffer, sizeof(float4x4));
    bound &= bindOutput(set, w.dstPosIndex, o.worldPosBuffer, 16);
    bound &= bindOutput(set, w.dstNormIndex, o.worldNormBuffer, 16);
    bound &= bindOutput(set, w.dstVelIndex, o.worldVelBuffer, 16);
    worldBound = bound;
}

void VertexProcessor::recordCommandList(RenderWorker* worker, const ShaderLibrary* shaderLibrary,
                                        const OutputBuffers* outputBuffers) const {
    // Tested before worldBound, so a pass without vertices is skipped silently even if its buffers
    // are missing.
    if (worldCB.vertexCount == 0) {
        return;
    }
    if (!worldBound) {
        drimzel::log::warning(drimzel::log::render,
                              "RSP world pass of %u vertices skipped: a buffer it reads or writes is missing.",
                              worldCB.vertexCount);
        return;
    }
    const OutputBuffers& o = *outputBuffers;
    recordPass(*worker->commandList, shaderLibrary->rspWorld, &worldCB, sizeof(worldCB), worldSet->descriptorSet.get(),
               worldCB.vertexCount, COMPUTE, {&o.worldPosBuffer, &o.worldNormBuffer, &o.worldVelBuffer});
}

} // namespace Veltra
