#pragma once

// What the RSP and vertex processors share: the start and length of an
// incremental dispatch, the bindings of draw buffers and outputs, and the
// recording of one compute pass between its barriers.

#include <cstdint>
#include <initializer_list>

#include "pelvrin/render_interface.h"
#include "veltra/buffer_pair.hpp"
#include "veltra/shader_interop.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/workload.hpp"

namespace Veltra::rsp_pass {

// An output a dispatch fills, with its bytes per vertex.
struct Output {
    ComputedBuffer* buffer;
    uint64_t bytesPerVertex;
};

// The push constants of a dispatch over the vertices whose outputs are not
// computed yet (from the first output's computed size), and the outputs'
// computed sizes grown by them. Outputs that already cover more than the
// workload's vertices give no vertices, with one line: counting back from
// them would wrap.
interop::RSPProcessCB startDispatch(std::initializer_list<Output> outputs, uint64_t vertices, float prevFrameWeight,
                                    float curFrameWeight, const char* pass);

bool usable(const pelvrin::RenderBuffer* buffer);

// The named view of the pair's default buffer (none when it has fewer
// views); false when the pair has no usable buffer.
bool bindFormatted(pelvrin::RenderDescriptorSet& set, uint32_t index, const BufferPair& pair, uint32_t view);
// The pair's default buffer, whole, as records of stride bytes.
bool bindStructured(pelvrin::RenderDescriptorSet& set, uint32_t index, const BufferPair& pair, uint32_t stride);
bool bindOutput(pelvrin::RenderDescriptorSet& set, uint32_t index, const ComputedBuffer& output, uint32_t stride);

// Barriers at one stage, one per output at the same access.
void outputBarriers(pelvrin::RenderCommandList& list, uint32_t stage, uint32_t access,
                    std::initializer_list<const ComputedBuffer*> outputs);

// Writable by the pass, the pipeline, push constants and set 0, the
// dispatch of (count + 63) / 64 groups, then readable by readStage.
void recordPass(pelvrin::RenderCommandList& list, const ShaderRecord& record, const void* constants,
                uint32_t constantsSize, pelvrin::RenderDescriptorSet* set, uint32_t count, uint32_t readStage,
                std::initializer_list<const ComputedBuffer*> outputs);

} // namespace Veltra::rsp_pass
