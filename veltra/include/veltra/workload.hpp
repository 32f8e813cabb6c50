// Everything one stretch of display-list processing (up to an RDP full sync)
// produced, on its way from the display-list thread to the workload thread:
// the draw data, the ranges of it appended since the last upload, the GPU
// buffers mirroring it and those the compute passes write, the framebuffer
// pairs, the warnings, and the ids and settings that tie the workload to
// presentation and the debugger. The workload queue owns four and reuses
// them: reset empties every array but keeps its storage.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "pelvrin/render_interface.h"
#include "veltra/buffer_pair.hpp"
#include "veltra/buffer_uploader.hpp"
#include "veltra/debugger_records.hpp"
#include "veltra/draw_array.hpp"
#include "veltra/draw_call.hpp"
#include "veltra/flat_multimap.hpp"
#include "veltra/framebuffer_change.hpp"
#include "veltra/framebuffer_pair.hpp"
#include "veltra/framebuffer_storage.hpp"
#include "veltra/interop_draw_types.hpp"
#include "veltra/interop_types.hpp"
#include "veltra/load_operation.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/rsp_records.hpp"
#include "veltra/shader_description.hpp"
#include "veltra/warning.hpp"

namespace Veltra {

// The draw arrays of one workload, always in this order. The arrays of the
// projection, transform, tile and look-at processors (the Interp ones,
// invTWorldTransforms, gpuTiles) are written at render time.
struct DrawData {
    DrawArray<float> pos;   // 3 per vertex
    DrawArray<float> vel;   // 3 per vertex
    DrawArray<float> tc;    // 2 per vertex
    DrawArray<float> tcVel; // 2 per vertex
    DrawArray<uint8_t> col; // 4 per vertex: colour, or normal when lit
    DrawArray<uint16_t> viewProjIndices;
    DrawArray<uint16_t> worldIndices; // its length is the vertex count
    DrawArray<uint16_t> fogIndices;
    DrawArray<uint16_t> lightIndices;
    DrawArray<uint8_t> lightCounts;
    DrawArray<uint16_t> lookAtIndices;
    DrawArray<uint32_t> faceIndices;
    DrawArray<uint32_t> modifyPos; // pairs: code, value
    DrawArray<interop::float4> posTransformed;
    DrawArray<interop::float4> posScreen;
    DrawArray<RDPParams> rdpParams;
    DrawArray<interop::ExtraParams> extraParams;
    DrawArray<ShaderDescription> renderParams;
    DrawArray<float4x4> viewTransforms;
    DrawArray<float4x4> projTransforms;
    DrawArray<float4x4> viewProjTransforms;
    DrawArray<float4x4> viewTransformsInterp;
    DrawArray<float4x4> projTransformsInterp;
    DrawArray<float4x4> viewProjTransformsInterp;
    DrawArray<float4x4> prevViewTransformsInterp;
    DrawArray<float4x4> prevProjTransformsInterp;
    DrawArray<float4x4> prevViewProjTransformsInterp;
    DrawArray<float4x4> worldTransforms;
    DrawArray<float4x4> prevWorldTransformsInterp;
    DrawArray<float4x4> invTWorldTransforms;
    DrawArray<float4x4> worldTransformsInterp;
    DrawArray<interop::RDPTile> rdpTiles;
    DrawArray<interop::RDPTile> rdpTilesInterp;
    DrawArray<interop::GPUTile> gpuTiles;
    DrawArray<DrawCallTile> callTiles;
    DrawArray<RSPViewport> rspViewportVector;
    DrawArray<int16_t> clipRatios;
    DrawArray<uint16_t> vpOrigins;
    DrawArray<RSPFog> rspFogVector;
    DrawArray<RSPLight> rspLightVector;
    DrawArray<interop::RSPLookAt> rspLookAtVector;
    DrawArray<interop::RSPLookAt> rspLookAtVectorInterp;
    DrawArray<LoadOperation> loadOperations;
    DrawArray<float> rdpPositions; // 4 per vertex
    DrawArray<float> rdpTexcoords; // 2 per vertex
    DrawArray<float> rdpColors;    // 4 per vertex
    DrawArray<TransformGroup> transformGroups;
    // Per transform, the RSP's bookkeeping.
    DrawArray<uint32_t> worldTransformGroups;
    DrawArray<uint32_t> viewProjTransformGroups;
    DrawArray<uint32_t> worldTransformSegmentedAddresses;
    DrawArray<uint32_t> worldTransformPhysicalAddresses;
    DrawArray<uint32_t> worldTransformVertexIndices;
};

// The interpolation group of a world or view-projection transform through
// its per-transform group index; the default group when either index lies
// outside its list.
const TransformGroup& worldTransformGroup(const DrawData& d, uint32_t transform);
const TransformGroup& viewProjTransformGroup(const DrawData& d, uint32_t transform);

// Indices of Workload::drawRanges, one per array that is uploaded by range.
namespace DrawRange {
enum Index : uint32_t {
    pos,
    vel,
    tc,
    tcVel,
    col,
    viewProjIndices,
    worldIndices,
    fogIndices,
    lightIndices,
    lightCounts,
    lookAtIndices,
    faceIndices,
    modifyPos,
    rdpParams,
    extraParams,
    renderParams,
    viewProjTransforms,
    worldTransforms,
    rdpTiles,
    gpuTiles,
    callTiles,
    rspViewportVector,
    rspFogVector,
    rspLightVector,
    rspLookAtVector,
    loadOperations,
    rdpPositions,
    rdpTexcoords,
    rdpColors,
    count,
};
} // namespace DrawRange

struct DrawDataRange {
    uint64_t start = 0;
    uint64_t end = 0;
    friend constexpr bool operator==(const DrawDataRange&, const DrawDataRange&) = default;
};

// The GPU mirrors of the draw arrays, in this order (29 pairs).
struct DrawBuffers {
    BufferPair positionBuffer;
    BufferPair velocityBuffer;
    BufferPair texcoordBuffer;
    BufferPair texcoordVelocityBuffer;
    BufferPair normalColorBuffer; // two views: unsigned and signed bytes
    BufferPair viewProjIndicesBuffer;
    BufferPair worldIndicesBuffer;
    BufferPair fogIndicesBuffer;
    BufferPair lightIndicesBuffer;
    BufferPair lightCountsBuffer;
    BufferPair lookAtIndicesBuffer;
    BufferPair faceIndicesBuffer;
    BufferPair modifyPosBuffer;
    BufferPair rdpParamsBuffer;
    BufferPair extraParamsBuffer;
    BufferPair renderParamsBuffer;
    BufferPair rdpTilesBuffer; // rdpTilesInterp once the tile processor ran
    BufferPair gpuTilesBuffer;
    BufferPair rspViewportBuffer;
    BufferPair rspFogBuffer;
    BufferPair rspLightBuffer;
    BufferPair rspLookAtBuffer;          // rspLookAtVectorInterp once the look-at processor ran
    BufferPair worldTransformsBuffer;    // worldTransformsInterp once the transform processor ran
    BufferPair viewProjTransformsBuffer; // viewProjTransformsInterp once the projection processor ran
    BufferPair prevWorldTransformsBuffer;
    BufferPair invTWorldTransformsBuffer;
    BufferPair rdpPositionBuffer;
    BufferPair rdpTexcoordBuffer;
    BufferPair rdpColorBuffer;

    static constexpr uint32_t count = 29;
    // Pair i of the order above.
    BufferPair& operator[](uint32_t i);
};

// A GPU buffer that a compute pass writes.
struct ComputedBuffer {
    std::unique_ptr<pelvrin::RenderBuffer> buffer;
    uint64_t allocatedSize = 0;
    uint64_t usedSize = 0;
};

// The buffers the RSP and world passes write and the depth-tested indices.
struct OutputBuffers {
    ComputedBuffer screenPosBuffer;   // 16 bytes per vertex
    ComputedBuffer genTexCoordBuffer; // 8
    ComputedBuffer shadedColBuffer;   // 16
    ComputedBuffer worldPosBuffer;    // 16
    ComputedBuffer worldNormBuffer;   // 16
    ComputedBuffer worldVelBuffer;    // 16
    ComputedBuffer testZIndexBuffer;  // 4 per index
};

// The game calls one sprite (S2D) command produced.
struct SpriteCommand {
    uint32_t fbPairIndex = 0;
    uint32_t projectionIndex = 0;
    uint32_t callIndex = 0;
    uint32_t callCount = 0;
    uint64_t command = 0;
};

static_assert(sizeof(SpriteCommand) == 24);

struct Workload {
    uint64_t fullSyncIndex = 0;
    DrawData drawData;
    std::array<DrawDataRange, DrawRange::count> drawRanges;
    DrawBuffers drawBuffers;
    OutputBuffers outputBuffers;
    std::vector<FramebufferPair> fbPairs;
    std::vector<CommandWarning> commandWarnings;
    std::vector<SpriteCommand> spriteCommands;
    // Every enabled light of every enabled light preset.
    std::vector<interop::PointLight> pointLights;
    uint32_t fbPairCount = 0;
    uint32_t fbPairsSubmitted = 0;
    uint32_t gameCallCount = 0;
    FramebufferChangePool fbChangePool;
    FramebufferStorage fbStorage;
    uint32_t gameRate = 0; // frames per second, 0 when unknown
    interop::uint2 fbSize; // of the framebuffer the VI showed
    DebuggerRenderer debuggerRenderer;
    DebuggerCamera debuggerCamera;
    std::multimap<uint32_t, uint32_t> transformIdMap;     // group id -> world transform index
    FlatMultimap<uint32_t, uint32_t> transformAddressMap; // matrix address -> transform index
    std::vector<uint32_t> transformsWithoutId;
    uint64_t workloadId = 0;
    uint64_t presentId = 0;
    bool paused = false;
    uint32_t testZIndexCount = 0;
    float ditherNoiseStrength = 1.0f;
    float2 tcWrapPoint;
    // The size of loadOperations when a draw call last loaded its tiles:
    // the loads after it belong to the next call that loads tiles.
    uint32_t tileLoadOperationCount = 0;

    void reset();
    void begin(uint64_t fullSyncIndex);
    void resetDrawData();
    void resetDrawDataRanges();
    void resetRSPOutputBuffers();
    void resetWorldOutputBuffers();
    void updateDrawDataRanges();
    void nextDrawDataRanges();
    void nextDrawDataRange(DrawRange::Index range);
    // The element count of the array behind a range.
    uint64_t drawDataCount(DrawRange::Index range) const;
    // Hands the 23 uploads of the current ranges to the uploader in one
    // batch; the caller records and waits as for any batch.
    void uploadDrawData(RenderWorker* worker, BufferUploader* uploader);
    // The upload of the whole array behind one of those ranges (element 0 to
    // its count) into its pair, made as uploadDrawData makes it; false for a
    // range that uploadDrawData does not upload.
    bool wholeArrayUpload(RenderWorker* worker, DrawRange::Index range, BufferUploader::Upload& upload);
    void updateOutputBuffers(RenderWorker* worker);
    // Replaces the buffer by a larger one (its bytes used 0) when its
    // capacity is below bytes. A creation that fails leaves capacity 0, so
    // the next workload tries again.
    static void updateOutputBuffer(RenderWorker* worker, ComputedBuffer& computedBuffer, uint64_t bytes,
                                   uint32_t flags);
    // Makes a pair live for the images: the last live one when it is still
    // empty (false), else a new one (true). The pair is reset either way.
    bool addFramebufferPair(uint32_t colorAddress, uint8_t colorFmt, uint8_t colorSiz, uint16_t colorWidth,
                            uint32_t depthAddress);
    int32_t currentFramebufferPairIndex() const;
};

// The workload queue's ring of four workloads, by ring index.
constexpr uint32_t workloadRingSize = 4;
using WorkloadRing = std::span<Workload, workloadRingSize>;
using ConstWorkloadRing = std::span<const Workload, workloadRingSize>;

} // namespace Veltra
