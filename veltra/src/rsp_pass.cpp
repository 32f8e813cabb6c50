/*
 * Holds the common steps of compute passes that process only the vertices added since the last
 * run. startDispatch works out that range and returns it as shader constants, the bind functions
 * fill a descriptor set and return false for an absent or empty buffer, and recordPass records the
 * dispatch between two barriers. The usedSize of each output carries the progress from run to run
 * and advances before the dispatch is recorded.
 */
#include "rsp_pass.hpp"

#include "drimzel/log.hpp"

namespace Veltra::rsp_pass {

using pelvrin::RenderBarrierStage::COMPUTE;

namespace {

constexpr uint32_t readAccess = 1;
constexpr uint32_t writeAccess = 2;

} // namespace

interop::RSPProcessCB startDispatch(std::initializer_list<Output> outputs, uint64_t vertices, float prevFrameWeight,
                                    float curFrameWeight, const char* pass) {
    // The list must not be empty, and its first output sets the start for all. With 1600 bytes
    // used at 16 per vertex and 250 vertices, start is 100, count is 150 and usedSize grows to
    // 4000.
    const Output& first = *outputs.begin();
    const uint64_t start = first.buffer->usedSize / first.bytesPerVertex;
    uint64_t count = 0;
    // Leaving count at 0 here avoids an unsigned wrap in the subtraction and keeps every usedSize
    // unchanged.
    if (start > vertices) {
        drimzel::log::warning(drimzel::log::render,
                              "%s pass skipped: %llu vertices are computed already, the workload has %llu.", pass,
                              static_cast<unsigned long long>(start), static_cast<unsigned long long>(vertices));
    } else {
        count = vertices - start;
    }
    for (const Output& output : outputs) {
        output.buffer->usedSize += count * output.bytesPerVertex;
    }
    return {uint32_t(start), uint32_t(count), prevFrameWeight, curFrameWeight};
}

bool usable(const pelvrin::RenderBuffer* buffer) { return buffer != nullptr && !buffer->isEmpty(); }

bool bindFormatted(pelvrin::RenderDescriptorSet& set, uint32_t index, const BufferPair& pair, uint32_t view) {
    if (!usable(pair.defaultBuffer.get())) {
        return false;
    }
    // An index past the list binds the buffer with a null view and still returns true.
    const pelvrin::RenderBufferFormattedView* formatted =
        view < pair.formattedViews.size() ? pair.formattedViews[view].get() : nullptr;
    set.setBuffer(index, pair.defaultBuffer.get(), pair.allocatedSize, nullptr, formatted);
    return true;
}

bool bindStructured(pelvrin::RenderDescriptorSet& set, uint32_t index, const BufferPair& pair, uint32_t stride) {
    if (!usable(pair.defaultBuffer.get())) {
        return false;
    }
    const pelvrin::RenderBufferStructuredView structured{stride, 0};
    set.setBuffer(index, pair.defaultBuffer.get(), pair.allocatedSize, &structured, nullptr);
    return true;
}

bool bindOutput(pelvrin::RenderDescriptorSet& set, uint32_t index, const ComputedBuffer& output, uint32_t stride) {
    if (!usable(output.buffer.get())) {
        return false;
    }
    const pelvrin::RenderBufferStructuredView structured{stride, 0};
    set.setBuffer(index, output.buffer.get(), output.allocatedSize, &structured, nullptr);
    return true;
}

void outputBarriers(pelvrin::RenderCommandList& list, uint32_t stage, uint32_t access,
                    std::initializer_list<const ComputedBuffer*> outputs) {
    // Callers may pass at most three outputs.
    pelvrin::RenderBufferBarrier barriers[3];
    uint32_t count = 0;
    for (const ComputedBuffer* output : outputs) {
        barriers[count++] = {output->buffer.get(), access};
    }
    list.barriers(stage, barriers, count, nullptr, 0);
}

void recordPass(pelvrin::RenderCommandList& list, const ShaderRecord& record, const void* constants,
                uint32_t constantsSize, pelvrin::RenderDescriptorSet* set, uint32_t count, uint32_t readStage,
                std::initializer_list<const ComputedBuffer*> outputs) {
    outputBarriers(list, COMPUTE, writeAccess, outputs);
    list.setPipeline(record.pipeline.get());
    list.setComputePipelineLayout(record.pipelineLayout.get());
    list.setComputePushConstants(0, constants, 0, constantsSize);
    list.setComputeDescriptorSet(set, 0);
    // Rounds up to whole groups of 64: 130 vertices take 3 groups, and 0 take none.
    list.dispatch((count + 63) / 64, 1, 1);
    outputBarriers(list, readStage, readAccess, outputs);
}

} // namespace Veltra::rsp_pass
