/*
 * Keeps the CPU arrays of one workload, the range of each that is still to be uploaded, and the
 * GPU buffers they go to. A reset refills the arrays with their defaults and zeroes the ranges. As
 * data is appended, updateDrawDataRanges moves each end to the array's size, uploadDrawData
 * submits the elements between start and end, and nextDrawDataRanges moves start up to end so that
 * the next upload covers only what is new. A constant table ties each uploaded array to its
 * stride, flags, view formats and target. Output buffers are sized apart from this, mostly from
 * the vertex count.
 */
#include "veltra/workload.hpp"

#include <initializer_list>

namespace Veltra {

namespace {

using pelvrin::RenderFormat;
using pelvrin::RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT;
using pelvrin::RenderBufferFlag::FORMATTED;
using pelvrin::RenderBufferFlag::INDEX;
using pelvrin::RenderBufferFlag::STORAGE;
using pelvrin::RenderBufferFlag::UNORDERED_ACCESS;
using pelvrin::RenderBufferFlag::VERTEX;

// Element 0 and element count of the array behind a range.
struct ArrayView {
    const void* data;
    uint64_t count;
};

template <typename T>
ArrayView viewOf(const DrawArray<T>& v) {
    return {v.data(), v.size()};
}

// An index without a case falls through to a null pointer and a count of 0, so
// updateDrawDataRanges would give its range an end of 0.
ArrayView arrayOf(const DrawData& d, DrawRange::Index range) {
    switch (range) {
    case DrawRange::pos:
        return viewOf(d.pos);
    case DrawRange::vel:
        return viewOf(d.vel);
    case DrawRange::tc:
        return viewOf(d.tc);
    case DrawRange::tcVel:
        return viewOf(d.tcVel);
    case DrawRange::col:
        return viewOf(d.col);
    case DrawRange::viewProjIndices:
        return viewOf(d.viewProjIndices);
    case DrawRange::worldIndices:
        return viewOf(d.worldIndices);
    case DrawRange::fogIndices:
        return viewOf(d.fogIndices);
    case DrawRange::lightIndices:
        return viewOf(d.lightIndices);
    case DrawRange::lightCounts:
        return viewOf(d.lightCounts);
    case DrawRange::lookAtIndices:
        return viewOf(d.lookAtIndices);
    case DrawRange::faceIndices:
        return viewOf(d.faceIndices);
    case DrawRange::modifyPos:
        return viewOf(d.modifyPos);
    case DrawRange::rdpParams:
        return viewOf(d.rdpParams);
    case DrawRange::extraParams:
        return viewOf(d.extraParams);
    case DrawRange::renderParams:
        return viewOf(d.renderParams);
    case DrawRange::viewProjTransforms:
        return viewOf(d.viewProjTransforms);
    case DrawRange::worldTransforms:
        return viewOf(d.worldTransforms);
    case DrawRange::rdpTiles:
        return viewOf(d.rdpTiles);
    case DrawRange::gpuTiles:
        return viewOf(d.gpuTiles);
    case DrawRange::callTiles:
        return viewOf(d.callTiles);
    case DrawRange::rspViewportVector:
        return viewOf(d.rspViewportVector);
    case DrawRange::rspFogVector:
        return viewOf(d.rspFogVector);
    case DrawRange::rspLightVector:
        return viewOf(d.rspLightVector);
    case DrawRange::rspLookAtVector:
        return viewOf(d.rspLookAtVector);
    case DrawRange::loadOperations:
        return viewOf(d.loadOperations);
    case DrawRange::rdpPositions:
        return viewOf(d.rdpPositions);
    case DrawRange::rdpTexcoords:
        return viewOf(d.rdpTexcoords);
    case DrawRange::rdpColors:
        return viewOf(d.rdpColors);
    // This enumerator bounds the loop in updateDrawDataRanges and has no array behind it.
    case DrawRange::count:
        break;
    }
    return {nullptr, 0};
}

// One upload of uploadDrawData: the array (by its range), its element
// stride, the usage flags, up to two view formats and the target pair.
struct UploadRow {
    DrawRange::Index range;
    // In bytes per array element, while the ranges count elements: 12 elements at stride 4 span 48
    // bytes.
    uint64_t stride;
    uint32_t flags;
    // Entries of formats past this number are placeholders that fillUpload doesn't copy.
    uint32_t formatCount;
    RenderFormat formats[2];
    // Index for DrawBuffers::operator[], not a DrawRange value, so it must follow the order of the
    // pointer list there.
    uint32_t target;
};

constexpr RenderFormat none = RenderFormat::UNKNOWN;

// Targets 14, 17 and 22 to 25 have no row: uploadDrawData leaves the extra parameters, the GPU
// tiles and the transform buffers alone, and wholeArrayUpload returns false for their ranges.
constexpr UploadRow uploadRows[] = {
    {DrawRange::pos, 4, FORMATTED, 1, {RenderFormat::R32_FLOAT, none}, 0},
    {DrawRange::vel, 4, FORMATTED, 1, {RenderFormat::R32_FLOAT, none}, 1},
    {DrawRange::tc, 4, FORMATTED, 1, {RenderFormat::R32_FLOAT, none}, 2},
    {DrawRange::tcVel, 4, FORMATTED, 1, {RenderFormat::R32_FLOAT, none}, 3},
    {DrawRange::col, 1, STORAGE | FORMATTED, 2, {RenderFormat::R8_UINT, RenderFormat::R8_SINT}, 4},
    {DrawRange::viewProjIndices, 2, STORAGE | FORMATTED, 1, {RenderFormat::R16_UINT, none}, 5},
    {DrawRange::worldIndices, 2, STORAGE | FORMATTED, 1, {RenderFormat::R16_UINT, none}, 6},
    {DrawRange::fogIndices, 2, STORAGE | FORMATTED, 1, {RenderFormat::R16_UINT, none}, 7},
    {DrawRange::lightIndices, 2, STORAGE | FORMATTED, 1, {RenderFormat::R16_UINT, none}, 8},
    {DrawRange::lightCounts, 1, STORAGE | FORMATTED, 1, {RenderFormat::R8_UINT, none}, 9},
    {DrawRange::lookAtIndices, 2, STORAGE | FORMATTED, 1, {RenderFormat::R16_UINT, none}, 10},
    {DrawRange::faceIndices, 4, STORAGE | INDEX, 0, {none, none}, 11},
    {DrawRange::modifyPos, 4, FORMATTED, 1, {RenderFormat::R32_UINT, none}, 12},
    {DrawRange::rdpParams, sizeof(RDPParams), STORAGE, 0, {none, none}, 13},
    {DrawRange::renderParams, sizeof(ShaderDescription), STORAGE, 0, {none, none}, 15},
    {DrawRange::rdpTiles, sizeof(interop::RDPTile), STORAGE, 0, {none, none}, 16},
    {DrawRange::rspViewportVector, sizeof(RSPViewport), STORAGE, 0, {none, none}, 18},
    {DrawRange::rspFogVector, sizeof(RSPFog), STORAGE, 0, {none, none}, 19},
    {DrawRange::rspLightVector, sizeof(RSPLight), STORAGE, 0, {none, none}, 20},
    {DrawRange::rspLookAtVector, sizeof(interop::RSPLookAt), STORAGE, 0, {none, none}, 21},
    {DrawRange::rdpPositions, 4, VERTEX, 0, {none, none}, 26},
    {DrawRange::rdpTexcoords, 4, VERTEX, 0, {none, none}, 27},
    {DrawRange::rdpColors, 4, VERTEX, 0, {none, none}, 28},
};

static_assert(std::size(uploadRows) == 23);

// The batch of each uploading thread, refilled in place so that its
// elements' format lists keep their storage.
thread_local std::vector<BufferUploader::Upload> uploadBatch;

// The upload of one row's array over its current range.
void fillUpload(Workload& workload, const UploadRow& row, bool raytracing, BufferUploader::Upload& upload) {
    // The pointer is to element 0 even when the range starts later; the range alone tells which
    // elements are meant.
    upload.data = arrayOf(workload.drawData, row.range).data;
    upload.rangeStart = workload.drawRanges[row.range].start;
    upload.rangeEnd = workload.drawRanges[row.range].end;
    upload.stride = row.stride;
    upload.bufferFlags = row.flags;
    // This flag depends on the device's capabilities, so it can't sit in the constant table.
    if (row.range == DrawRange::faceIndices && raytracing) {
        upload.bufferFlags |= ACCELERATION_STRUCTURE_INPUT;
    }
    // A formatCount of 0 leaves the list empty and so drops formats from an earlier use of the
    // same element.
    upload.formats.assign(row.formats, row.formats + row.formatCount);
    upload.bufferPair = &workload.drawBuffers[row.target];
}

// With one default given, index 0 is taken from the start and appended data begins at index 1.
template <typename T>
void clearTo(DrawArray<T>& v, std::initializer_list<T> defaults) {
    v.assign(defaults);
}

} // namespace

namespace {

// Goes from transform to group index to group and checks both bounds. Either miss gives the
// default group, which has static storage, so that reference stays valid; otherwise the reference
// points into d.transformGroups and lasts only as long as that array is left unchanged.
const TransformGroup& groupAt(const DrawData& d, const DrawArray<uint32_t>& groupIndices, uint32_t transform) {
    static const TransformGroup defaultGroup;
    if (transform >= groupIndices.size() || groupIndices[transform] >= d.transformGroups.size()) {
        return defaultGroup;
    }
    return d.transformGroups[groupIndices[transform]];
}

} // namespace

const TransformGroup& worldTransformGroup(const DrawData& d, uint32_t transform) {
    return groupAt(d, d.worldTransformGroups, transform);
}

const TransformGroup& viewProjTransformGroup(const DrawData& d, uint32_t transform) {
    return groupAt(d, d.viewProjTransformGroups, transform);
}

// The target numbers in uploadRows index this list, so an entry can't be moved without changing
// them too. i must be below count.
BufferPair& DrawBuffers::operator[](uint32_t i) {
    BufferPair* pairs[count] = {
        &positionBuffer,
        &velocityBuffer,
        &texcoordBuffer,
        &texcoordVelocityBuffer,
        &normalColorBuffer,
        &viewProjIndicesBuffer,
        &worldIndicesBuffer,
        &fogIndicesBuffer,
        &lightIndicesBuffer,
        &lightCountsBuffer,
        &lookAtIndicesBuffer,
        &faceIndicesBuffer,
        &modifyPosBuffer,
        &rdpParamsBuffer,
        &extraParamsBuffer,
        &renderParamsBuffer,
        &rdpTilesBuffer,
        &gpuTilesBuffer,
        &rspViewportBuffer,
        &rspFogBuffer,
        &rspLightBuffer,
        &rspLookAtBuffer,
        &worldTransformsBuffer,
        &viewProjTransformsBuffer,
        &prevWorldTransformsBuffer,
        &invTWorldTransformsBuffer,
        &rdpPositionBuffer,
        &rdpTexcoordBuffer,
        &rdpColorBuffer,
    };
    return *pairs[i];
}

void Workload::reset() {
    fullSyncIndex = 0;
    fbPairCount = 0;
    fbPairsSubmitted = 0;
    gameCallCount = 0;
    gameRate = 0;
    workloadId = 0;
    testZIndexCount = 0;
    ditherNoiseStrength = 1.0f;
    tileLoadOperationCount = 0;
    commandWarnings.clear();
    spriteCommands.clear();
    pointLights.clear();
    fbChangePool.reset();
    fbStorage.reset();
    transformIdMap.clear();
    transformAddressMap.clear();
    if (fbPairs.capacity() == 0) {
        fbPairs.reserve(2);
    }
    // Pairs from earlier use stay in the vector and only pair 0 is reset here: fbPairCount tells
    // how many are in use, and addFramebufferPair resets each further pair as it takes it.
    if (fbPairs.empty()) {
        fbPairs.emplace_back();
    }
    fbPairs[0].reset();
    resetDrawData();
    // The ranges must go back together with the arrays. A start left over from the last use would
    // make the next upload skip the elements before it, defaults included.
    resetDrawDataRanges();
    resetRSPOutputBuffers();
    resetWorldOutputBuffers();
}

// The reset comes first because it also sets fullSyncIndex to 0 and would wipe the index given
// here.
void Workload::begin(uint64_t index) {
    reset();
    fullSyncIndex = index;
}

void Workload::resetDrawData() {
    DrawData& d = drawData;
    const float4x4 identity = float4x4::identity();
    d.pos.clear();
    d.vel.clear();
    d.tc.clear();
    d.tcVel.clear();
    d.col.clear();
    d.viewProjIndices.clear();
    d.worldIndices.clear();
    d.fogIndices.clear();
    d.lightIndices.clear();
    d.lightCounts.clear();
    d.lookAtIndices.clear();
    d.faceIndices.clear();
    d.modifyPos.clear();
    d.posTransformed.clear();
    d.posScreen.clear();
    d.rdpParams.clear();
    d.extraParams.clear();
    d.renderParams.clear();
    // The arrays given defaults here start with an element instead of empty, so index 0 can be
    // read before anything is appended.
    clearTo(d.viewTransforms, {identity});
    clearTo(d.projTransforms, {identity});
    clearTo(d.viewProjTransforms, {identity});
    d.viewTransformsInterp.clear();
    d.projTransformsInterp.clear();
    d.viewProjTransformsInterp.clear();
    d.prevViewTransformsInterp.clear();
    d.prevProjTransformsInterp.clear();
    d.prevViewProjTransformsInterp.clear();
    clearTo(d.worldTransforms, {identity});
    d.prevWorldTransformsInterp.clear();
    d.invTWorldTransforms.clear();
    d.worldTransformsInterp.clear();
    d.rdpTiles.clear();
    d.rdpTilesInterp.clear();
    d.gpuTiles.clear();
    d.callTiles.clear();
    clearTo(d.rspViewportVector, {RSPViewport{{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}}});
    clearTo<int16_t>(d.clipRatios, {1, 1, -1, -1});
    clearTo<uint16_t>(d.vpOrigins, {0});
    d.rspFogVector.clear();
    d.rspLightVector.clear();
    d.rspLookAtVector.clear();
    d.rspLookAtVectorInterp.clear();
    d.loadOperations.clear();
    d.rdpPositions.clear();
    d.rdpTexcoords.clear();
    d.rdpColors.clear();
    // Group 0 is the default group, and transform 0 of both kinds maps to it, matching the
    // identity transforms placed at index 0 above.
    clearTo(d.transformGroups, {TransformGroup{}});
    clearTo<uint32_t>(d.worldTransformGroups, {0});
    clearTo<uint32_t>(d.viewProjTransformGroups, {0});
    clearTo<uint32_t>(d.worldTransformSegmentedAddresses, {0});
    clearTo<uint32_t>(d.worldTransformPhysicalAddresses, {0});
    clearTo<uint32_t>(d.worldTransformVertexIndices, {0});
}

void Workload::resetDrawDataRanges() { drawRanges.fill({}); }

// Only the used sizes go to 0. The buffers and their allocatedSize stay, so updateOutputBuffer can
// keep them for the next use.
void Workload::resetRSPOutputBuffers() {
    outputBuffers.screenPosBuffer.usedSize = 0;
    outputBuffers.genTexCoordBuffer.usedSize = 0;
    outputBuffers.shadedColBuffer.usedSize = 0;
}

void Workload::resetWorldOutputBuffers() {
    outputBuffers.worldPosBuffer.usedSize = 0;
    outputBuffers.worldNormBuffer.usedSize = 0;
    outputBuffers.worldVelBuffer.usedSize = 0;
}

uint64_t Workload::drawDataCount(DrawRange::Index range) const { return arrayOf(drawData, range).count; }

// Only the end moves: with start at 10, an array grown from 10 to 16 elements gets the range 10 to
// 16, which the next upload submits.
void Workload::updateDrawDataRanges() {
    for (uint32_t i = 0; i < DrawRange::count; i++) {
        drawRanges[i].end = drawDataCount(static_cast<DrawRange::Index>(i));
    }
}

// Belongs after the upload. Once start equals end the range is empty, so calling this earlier
// would drop the pending elements.
void Workload::nextDrawDataRanges() {
    for (DrawDataRange& range : drawRanges) {
        range.start = range.end;
    }
}

// Marks one array as handled and leaves the pending ranges of the others as they are.
void Workload::nextDrawDataRange(DrawRange::Index range) { drawRanges[range].start = drawRanges[range].end; }

// The ranges aren't advanced here, so a second call without nextDrawDataRanges in between submits
// the same elements again.
void Workload::uploadDrawData(RenderWorker* worker, BufferUploader* uploader) {
    const bool raytracing = worker->device->getCapabilities().raytracing;
    uploadBatch.resize(std::size(uploadRows));
    for (size_t i = 0; i < std::size(uploadRows); i++) {
        fillUpload(*this, uploadRows[i], raytracing, uploadBatch[i]);
    }
    uploader->submit(worker, uploadBatch);
}

// Describes an upload of everything in one array, whatever its pending range, by filling the row's
// upload and then overwriting its range. Nothing is submitted and drawRanges stays as it was. For
// a range without a row, upload is left untouched.
bool Workload::wholeArrayUpload(RenderWorker* worker, DrawRange::Index range, BufferUploader::Upload& upload) {
    for (const UploadRow& row : uploadRows) {
        if (row.range == range) {
            fillUpload(*this, row, worker->device->getCapabilities().raytracing, upload);
            upload.rangeStart = 0;
            upload.rangeEnd = drawDataCount(range);
            return true;
        }
    }
    return false;
}

// Grows a buffer but doesn't shrink it. The old content isn't copied into the new buffer, which is
// why usedSize returns to 0.
void Workload::updateOutputBuffer(RenderWorker* worker, ComputedBuffer& computedBuffer, uint64_t bytes,
                                  uint32_t flags) {
    // A request for 0 bytes returns here too, so a buffer that was never needed can still be null.
    if (computedBuffer.allocatedSize >= bytes) {
        return;
    }
    // Takes half as much again, rounded up to a multiple of 256, so that slow growth doesn't
    // reallocate each time: 1000 bytes become 1500, then 1536.
    const uint64_t capacity = (bytes * 3 / 2 + 255) / 256 * 256;
    computedBuffer.buffer = worker->device->createBuffer({capacity, pelvrin::RenderHeapType::DEFAULT, flags, false});
    computedBuffer.usedSize = 0;
    // A failed creation records a size of 0, so the next nonzero request tries again instead of
    // taking the buffer as large enough.
    const bool created = computedBuffer.buffer != nullptr && !computedBuffer.buffer->isEmpty();
    computedBuffer.allocatedSize = created ? capacity : 0;
}

void Workload::updateOutputBuffers(RenderWorker* worker) {
    // worldIndices has one entry per vertex and so gives the vertex count: 100 vertices ask for
    // 1600 bytes of screen positions.
    const uint64_t vertices = drawData.worldIndices.size();
    const uint32_t rspFlags = VERTEX | STORAGE | UNORDERED_ACCESS;
    const uint32_t worldFlags = STORAGE | UNORDERED_ACCESS;
    const uint32_t raytracingInput =
        worker->device->getCapabilities().raytracing ? uint32_t(ACCELERATION_STRUCTURE_INPUT) : 0u;
    OutputBuffers& o = outputBuffers;
    updateOutputBuffer(worker, o.screenPosBuffer, vertices * 16, rspFlags);
    updateOutputBuffer(worker, o.genTexCoordBuffer, vertices * 8, rspFlags);
    updateOutputBuffer(worker, o.shadedColBuffer, vertices * 16, rspFlags);
    // Of these buffers, the world positions alone serve as input for acceleration structures, so
    // they alone get the raytracing flag.
    updateOutputBuffer(worker, o.worldPosBuffer, vertices * 16, worldFlags | raytracingInput);
    updateOutputBuffer(worker, o.worldNormBuffer, vertices * 16, worldFlags);
    updateOutputBuffer(worker, o.worldVelBuffer, vertices * 16, worldFlags);
    // Sized by its own index count rather than by vertices, and multiplied in 64 bits so that a
    // large count can't overflow.
    updateOutputBuffer(worker, o.testZIndexBuffer, uint64_t(testZIndexCount) * 4, INDEX | STORAGE | UNORDERED_ACCESS);
}

// Returns whether the count grew. A last pair that is still empty is reset and taken over, so
// changing images without drawing doesn't pile up empty pairs.
bool Workload::addFramebufferPair(uint32_t colorAddress, uint8_t colorFmt, uint8_t colorSiz, uint16_t colorWidth,
                                  uint32_t depthAddress) {
    bool added = false;
    if (fbPairCount == 0 || !fbPairs[fbPairCount - 1].isEmpty()) {
        fbPairCount++;
        // Reserves twice the need: a third pair with room for 2 reserves 6. The pairs may move, so
        // references to them must not be kept across this call.
        if (fbPairs.capacity() < fbPairCount) {
            fbPairs.reserve(2 * fbPairCount);
        }
        // Pairs left from before a reset are found here and reused; new ones are constructed only
        // when more are needed than ever before.
        if (fbPairs.size() < fbPairCount) {
            fbPairs.resize(fbPairCount);
        }
        added = true;
    }
    FramebufferPair& pair = fbPairs[fbPairCount - 1];
    pair.reset();
    pair.colorImage.address = colorAddress;
    pair.colorImage.fmt = colorFmt;
    pair.colorImage.siz = colorSiz;
    pair.colorImage.width = colorWidth;
    pair.depthImage.address = depthAddress;
    return added;
}

// Without a pair in use this gives 0 rather than -1. Workload::reset makes sure that fbPairs has
// an element 0.
int32_t Workload::currentFramebufferPairIndex() const {
    return fbPairCount > 0 ? static_cast<int32_t>(fbPairCount) - 1 : 0;
}

} // namespace Veltra
