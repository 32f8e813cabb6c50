/*
 * Moves framebuffer pixels between their native memory layout and GPU textures with compute
 * shaders. copyFromRAM uploads an image into the next read buffer, compares it on the GPU with the
 * one before and leaves the differences in a FramebufferChange. copyToNative encodes a render
 * target into the newest read buffer, so later uploads are compared with what was drawn too, and
 * copies the rows to a read-back buffer. Once that work has been executed and waited for,
 * copyToRAM or readRows fetch the encodes in recording order. resetBufferHistory starts a new
 * cycle from the newest image.
 */
#include "veltra/native_target.hpp"

#include <cstring>
#include <utility>

#include "drimzel/log.hpp"
#include "veltra/framebuffer_change.hpp"
#include "veltra/framebuffer_write_descriptor_texture_set.hpp"
#include "veltra/render_target.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_interop.hpp"
#include "veltra/shader_library.hpp"

namespace Veltra {

using namespace pelvrin;

namespace {

using interop::FbCommonCB;

constexpr uint32_t BarrierAccess = 2;
// Passed wherever the change counter is bound, so the shader that clears it and the one that
// counts see the same 4 bytes in the same way.
constexpr RenderBufferStructuredView CountView{4, 0};

void bufferBarrier(RenderCommandList& list, uint32_t stages, RenderBuffer* buffer) {
    const RenderBufferBarrier barrier{buffer, BarrierAccess};
    list.barriers(stages, &barrier, 1, nullptr, 0);
}

void bufferBarriers(RenderCommandList& list, uint32_t stages, RenderBuffer* first, RenderBuffer* second) {
    const RenderBufferBarrier barriers[] = {{first, BarrierAccess}, {second, BarrierAccess}};
    list.barriers(stages, barriers, 2, nullptr, 0);
}

// Buffer creation can fail with null or with an empty buffer; both are caught here before a buffer
// is bound, mapped or copied.
bool usable(const std::unique_ptr<RenderBuffer>& buffer) { return buffer != nullptr && !buffer->isEmpty(); }

} // namespace

NativeTarget::~NativeTarget() = default;

// A pixel has 4 << siz bits. siz 0 shares the byte format with siz 1, so one element then holds
// two pixels. Values above 3 have no format.
RenderFormat NativeTarget::getBufferFormat(uint8_t siz) const {
    switch (siz) {
    case 0:
    case 1:
        return RenderFormat::R8_UINT;
    case 2:
        return RenderFormat::R16_UINT;
    case 3:
        return RenderFormat::R32_UINT;
    default:
        return RenderFormat::UNKNOWN;
    }
}

// 320 pixels take 160 bytes a row at siz 0 and 640 at siz 2. The halving is done per row and
// rounds down: 5 pixels at siz 0 count as 2 bytes.
uint32_t NativeTarget::getNativeSize(uint32_t width, uint32_t rows, uint8_t siz) {
    return rows * ((width << siz) >> 1);
}

// Replaces the buffer and drops what was made for the old one, dependents first: the descriptor
// set refers to the views and the views to the buffer. The upload buffer goes too and is made
// again in the new size by prepareReadBuffers. Contents are not carried over, and size is stored
// even when the creation failed, so callers test the buffer with usable().
void NativeTarget::createReadBuffer(RenderWorker* worker, ReadBuffer& readBuffer, uint32_t size) {
    readBuffer.readChangesSet.reset();
    readBuffer.readView.reset();
    readBuffer.previousView.reset();
    readBuffer.writeView.reset();
    readBuffer.uploadBuffer.reset();
    readBuffer.buffer.reset();
    readBuffer.buffer = worker->device->createBuffer(
        {size, RenderHeapType::DEFAULT, RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE, false});
    readBuffer.size = size;
}

// Returns the number of changed pixels: all of them for a first or full image, else the count the
// shader wrote, which costs a submit and a wait in readChangeCount. An empty image or a failure
// returns 0. nativeBytes must hold getNativeSize(width, rows, siz) bytes.
uint32_t NativeTarget::copyFromRAM(RenderWorker* worker, FramebufferChange& change, uint32_t width, uint32_t rows,
                                   uint32_t, uint8_t siz, uint8_t fmt, const uint8_t* nativeBytes, bool full,
                                   ShaderLibrary* library) {
    const uint32_t bytes = getNativeSize(width, rows, siz);
    if (bytes == 0) {
        return 0;
    }
    ensureChangeCounter(worker->device);

    const bool first = readBuffersUsed == 0 || full;
    // The list is grown before references into it are taken, as growing could move the elements.
    while (readBuffers.size() <= readBuffersUsed) {
        readBuffers.emplace_back();
    }
    ReadBuffer& current = readBuffers[readBuffersUsed];
    ReadBuffer* previous = first ? nullptr : &readBuffers[readBuffersUsed - 1];
    readBuffersUsed++;

    if (!prepareReadBuffers(worker, current, previous, bytes, siz)) {
        return 0;
    }

    void* mapped = current.uploadBuffer->map(0, nullptr);
    if (mapped == nullptr) {
        drimzel::log::warning(drimzel::log::render, "Framebuffer upload: the staging buffer could not be mapped.");
        return 0;
    }
    std::memcpy(mapped, nativeBytes, bytes);
    current.uploadBuffer->unmap(0, nullptr);

    recordReadChanges(*worker->commandList, change, current, bytes, first, {width, rows, siz, fmt}, library);
    if (first) {
        return width * rows;
    }
    return readChangeCount(worker);
}

void NativeTarget::ensureChangeCounter(RenderDevice* device) {
    if (changeCountBuffer != nullptr && changeCountReadback != nullptr) {
        return;
    }
    changeCountBuffer = device->createBuffer({4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE, false});
    changeCountReadback = device->createBuffer({4, RenderHeapType::READBACK, RenderBufferFlag::NONE, false});
    clearChangesSet = std::make_unique<FramebufferClearChangesDescriptorSet>(device);
    clearChangesSet->descriptorSet->setBuffer(clearChangesSet->outputCountIndex, changeCountBuffer.get(), 4, &CountView,
                                              nullptr);
}

// Makes the slot ready for siz and binds the pair to compare: current as the new input, previous
// as the old one. A buffer that is large enough is reused, while a view is made again when siz
// changes, because its format follows from siz.
bool NativeTarget::prepareReadBuffers(RenderWorker* worker, ReadBuffer& current, ReadBuffer* previous, uint32_t bytes,
                                      uint8_t siz) {
    RenderDevice* device = worker->device;
    if (current.size < bytes) {
        createReadBuffer(worker, current, bytes);
    }
    // Also missing for a slot that copyToNative created, since createReadBuffer leaves it unset.
    if (current.uploadBuffer == nullptr) {
        current.uploadBuffer =
            device->createBuffer({current.size, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
    }
    if (!usable(current.buffer) || !usable(current.uploadBuffer) || !usable(changeCountBuffer) ||
        !usable(changeCountReadback) || (previous != nullptr && !usable(previous->buffer))) {
        drimzel::log::warning(drimzel::log::render, "Framebuffer upload skipped: its buffers could not be created.");
        return false;
    }
    if (current.readView == nullptr || current.readViewSiz != siz) {
        current.readView = current.buffer->createBufferFormattedView(getBufferFormat(siz));
        current.readViewSiz = siz;
    }
    if (current.readChangesSet == nullptr) {
        current.readChangesSet = std::make_unique<FramebufferReadChangesDescriptorBufferSet>(device);
    }

    FramebufferReadChangesDescriptorBufferSet& set = *current.readChangesSet;
    set.descriptorSet->setBuffer(set.newInputIndex, current.buffer.get(), current.size, nullptr,
                                 current.readView.get());
    set.descriptorSet->setBuffer(set.outputCountIndex, changeCountBuffer.get(), 4, &CountView, nullptr);
    // Without a previous image there is nothing to bind as the old input; recordReadChanges then
    // picks fbReadAnyFull.
    if (previous == nullptr) {
        return true;
    }
    // The previous image is read through its own view when that has this
    // pixel size, else through a second view made for it.
    const RenderBufferFormattedView* view = nullptr;
    if (previous->readView != nullptr && previous->readViewSiz == siz) {
        view = previous->readView.get();
    } else {
        if (previous->previousView == nullptr || previous->previousViewSiz != siz) {
            previous->previousView = previous->buffer->createBufferFormattedView(getBufferFormat(siz));
            previous->previousViewSiz = siz;
        }
        view = previous->previousView.get();
    }
    set.descriptorSet->setBuffer(set.curInputIndex, previous->buffer.get(), previous->size, nullptr, view);
    return true;
}

void NativeTarget::recordReadChanges(RenderCommandList& list, FramebufferChange& change, ReadBuffer& current,
                                     uint32_t bytes, bool first, const NativeImage& image, ShaderLibrary* library) {
    // The counter must start at zero, and the second barrier makes the clear finish before the
    // counting shader runs. A first image skips this because its count is not read.
    if (!first) {
        bufferBarrier(list, RenderBarrierStage::COMPUTE, changeCountBuffer.get());
        list.setPipeline(library->fbChangesClear.pipeline.get());
        list.setComputePipelineLayout(library->fbChangesClear.pipelineLayout.get());
        list.setComputeDescriptorSet(clearChangesSet->descriptorSet.get(), 0);
        list.dispatch(1, 1, 1);
        bufferBarrier(list, RenderBarrierStage::COMPUTE, changeCountBuffer.get());
    }

    bufferBarrier(list, RenderBarrierStage::COPY, current.buffer.get());
    list.copyBufferRegion({current.buffer.get(), 0}, {current.uploadBuffer.get(), 0}, bytes);
    bufferBarrier(list, RenderBarrierStage::COMPUTE, current.buffer.get());

    const RenderBufferBarrier countWrite{changeCountBuffer.get(), BarrierAccess};
    const RenderTextureBarrier toGeneral[] = {{change.pixelTexture.get(), RenderTextureLayout::GENERAL},
                                              {change.booleanTexture.get(), RenderTextureLayout::GENERAL}};
    list.barriers(RenderBarrierStage::COMPUTE, &countWrite, 1, toGeneral, 2);
    const ShaderRecord& record = first ? library->fbReadAnyFull : library->fbReadAnyChanges;
    list.setPipeline(record.pipeline.get());
    list.setComputePipelineLayout(record.pipelineLayout.get());
    list.setComputeDescriptorSet(current.readChangesSet->descriptorSet.get(), 0);
    list.setComputeDescriptorSet(change.readSet->descriptorSet.get(), 1);
    const FbCommonCB constants{{0, 0}, {image.width, image.rows}, image.fmt, image.siz, 0,
                               0,      library->usesHDR ? 1u : 0u};
    list.setComputePushConstants(0, &constants, 0, sizeof(constants));
    // Groups are counted in steps of 8 pixels, rounded up so the right and bottom edges are
    // covered: a width of 321 gives 41 groups.
    list.dispatch((image.width + 7) / 8, (image.rows + 7) / 8, 1);
    const RenderTextureBarrier toRead[] = {{change.pixelTexture.get(), RenderTextureLayout::SHADER_READ},
                                           {change.booleanTexture.get(), RenderTextureLayout::SHADER_READ}};
    list.barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE | RenderBarrierStage::COPY, nullptr, 0,
                  toRead, 2);
}

// Submits the list recorded so far and waits for it, since the count exists only after the GPU has
// run. The list must be open on entry and is open again on return, but pipeline and descriptor
// bindings have to be set anew. A count that cannot be mapped is returned as 0, the same as no
// change.
uint32_t NativeTarget::readChangeCount(RenderWorker* worker) {
    RenderCommandList& list = *worker->commandList;
    bufferBarriers(list, RenderBarrierStage::COPY, changeCountBuffer.get(), changeCountReadback.get());
    list.copyBufferRegion({changeCountReadback.get(), 0}, {changeCountBuffer.get(), 0}, 4);
    // Made visible to the host, which maps it after the fence.
    bufferBarrier(list, RenderBarrierStage::COPY, changeCountReadback.get());
    list.end();
    worker->execute();
    worker->wait();
    list.begin();

    const RenderRange range{0, 4};
    const void* count = changeCountReadback->map(0, &range);
    if (count == nullptr) {
        drimzel::log::warning(drimzel::log::render, "Framebuffer upload: the change count could not be read.");
        return 0;
    }
    uint32_t changed = 0;
    std::memcpy(&changed, count, 4);
    changeCountReadback->unmap(0, nullptr);
    return changed;
}

// Encodes the rows from rowStart up to but not including rowEnd and records their copy to a
// read-back buffer. The commands stay in the worker's list: the caller has to execute it and wait
// before readRows. A call takes a write slot even when it skips the encode, so the nth read meets
// the nth encode.
void NativeTarget::copyToNative(RenderWorker* worker, RenderTarget* target, uint32_t width, uint32_t rowStart,
                                uint32_t rowEnd, uint8_t siz, uint8_t fmt, uint32_t ditherPattern,
                                uint32_t ditherRandomSeed, ShaderLibrary* library) {
    while (writeBuffers.size() <= writeBuffersUsed) {
        writeBuffers.emplace_back();
    }
    const uint32_t writeIndex = writeBuffersUsed++;
    const uint32_t rowBytes = (width << siz) >> 1;
    // An empty range until the commands are recorded; readRows refuses a slot left like this when
    // rows are asked of it.
    writeBuffers[writeIndex].writtenStart = 0;
    writeBuffers[writeIndex].writtenEnd = 0;
    if (rowEnd <= rowStart || rowBytes == 0 || target->isEmpty()) {
        return;
    }

    RenderDevice* device = worker->device;
    target->resolveTarget(worker, library);
    if (target->nativeWriteDescriptorSet == nullptr) {
        target->nativeWriteDescriptorSet = std::make_unique<FramebufferWriteDescriptorTextureSet>(device);
        target->nativeWriteDescriptorSet->descriptorSet->setTexture(
            target->nativeWriteDescriptorSet->inputIndex, target->getResolvedTexture(),
            RenderTextureLayout::SHADER_READ, target->getResolvedTextureView());
    }
    const bool depth = fmt == 5;
    const ShaderRecord& record = !depth                                  ? library->fbWriteColor
                                 : target->multisampling.sampleCount > 1 ? library->fbWriteDepthMS
                                                                         : library->fbWriteDepth;

    if (readBuffers.empty()) {
        readBuffers.emplace_back();
        readBuffersUsed = 1;
    }
    // The buffer covers the image from row 0, so byte offsets equal those in the native image.
    // Rows 10 to 20 of a 320 wide image at siz 2 have 640 bytes a row: total is 12800, start is
    // 6400, and 6400 bytes are read back.
    const uint32_t total = rowEnd * rowBytes;
    uint32_t imageIndex = readBuffersUsed - 1;
    int64_t previousIndex = -1;
    // When the newest image is too small, a larger one takes the next slot and the old contents
    // are copied into it below, because the rows outside the encoded range still serve the next
    // comparison. A slot without a buffer has nothing to keep and is filled in place.
    if (readBuffers[imageIndex].size < total) {
        if (readBuffers[imageIndex].buffer != nullptr) {
            previousIndex = imageIndex;
            imageIndex = readBuffersUsed;
            if (readBuffers.size() <= imageIndex) {
                readBuffers.emplace_back();
            }
            readBuffersUsed++;
        }
        createReadBuffer(worker, readBuffers[imageIndex], total);
    }
    ReadBuffer& image = readBuffers[imageIndex];
    WriteBuffer& wb = writeBuffers[writeIndex];
    if (wb.size < total) {
        wb.readbackBuffer.reset();
        wb.readbackBuffer = device->createBuffer({total, RenderHeapType::READBACK, RenderBufferFlag::NONE, false});
        wb.size = total;
    }
    if (!usable(image.buffer) || !usable(wb.readbackBuffer) ||
        (previousIndex >= 0 && !usable(readBuffers[previousIndex].buffer))) {
        drimzel::log::warning(drimzel::log::render, "Framebuffer encode skipped: its buffers could not be created.");
        return;
    }
    if (image.writeView == nullptr || image.writeViewSiz != siz) {
        image.writeView = image.buffer->createBufferFormattedView(getBufferFormat(siz));
        image.writeViewSiz = siz;
    }
    if (wb.writeSet == nullptr) {
        wb.writeSet = std::make_unique<FramebufferWriteDescriptorBufferSet>(device);
    }
    wb.writeSet->descriptorSet->setBuffer(wb.writeSet->outputIndex, image.buffer.get(), total, nullptr,
                                          image.writeView.get());

    RenderCommandList& list = *worker->commandList;
    if (previousIndex >= 0) {
        ReadBuffer& previous = readBuffers[previousIndex];
        bufferBarriers(list, RenderBarrierStage::COPY, previous.buffer.get(), image.buffer.get());
        list.copyBufferRegion({image.buffer.get(), 0}, {previous.buffer.get(), 0}, previous.size);
    }

    const RenderBufferBarrier imageWrite{image.buffer.get(), BarrierAccess};
    const RenderTextureBarrier inputRead{target->getResolvedTexture(), RenderTextureLayout::SHADER_READ};
    list.barriers(RenderBarrierStage::COMPUTE, &imageWrite, 1, &inputRead, 1);
    list.setPipeline(record.pipeline.get());
    list.setComputePipelineLayout(record.pipelineLayout.get());
    const FbCommonCB constants{{0, rowStart},    {width, rowEnd - rowStart}, fmt, siz, ditherPattern,
                               ditherRandomSeed, library->usesHDR ? 1u : 0u};
    list.setComputePushConstants(0, &constants, 0, sizeof(constants));
    list.setComputeDescriptorSet(wb.writeSet->descriptorSet.get(), 0);
    list.setComputeDescriptorSet(target->nativeWriteDescriptorSet->descriptorSet.get(), 1);
    list.dispatch((width + 7) / 8, (rowEnd - rowStart + 7) / 8, 1);

    bufferBarriers(list, RenderBarrierStage::COPY, image.buffer.get(), wb.readbackBuffer.get());
    const uint32_t start = rowStart * rowBytes;
    list.copyBufferRegion({wb.readbackBuffer.get(), start}, {image.buffer.get(), start}, total - start);
    // The copy's writes made visible to the host, which maps the buffer
    // after the fence (a fence alone does not, on non-coherent memory).
    bufferBarrier(list, RenderBarrierStage::COPY, wb.readbackBuffer.get());
    wb.writtenStart = start;
    wb.writtenEnd = total;
}

bool NativeTarget::copyToRAM(uint32_t rowStart, uint32_t rowEnd, uint32_t width, uint8_t siz, uint8_t* destination) {
    auto copy = [](void* context, const uint8_t* bytes, uint32_t count) {
        std::memcpy(static_cast<uint8_t*>(context), bytes, count);
    };
    return readRows(rowStart, rowEnd, width, siz, copy, destination);
}

// Hands the rows of the next unread encode to read. The encode is used up even when the call then
// fails, and the bytes passed are valid only during the callback, since the buffer is unmapped
// after it. An empty range succeeds without calling read.
bool NativeTarget::readRows(uint32_t rowStart, uint32_t rowEnd, uint32_t width, uint8_t siz, RowsReader read,
                            void* context) {
    if (writeBuffersRead >= writeBuffersUsed) {
        drimzel::log::warning(drimzel::log::render,
                              "Framebuffer read-back skipped: %u encodes of this cycle were already read.",
                              writeBuffersUsed);
        return false;
    }
    WriteBuffer& wb = writeBuffers[writeBuffersRead++];
    const uint32_t rowBytes = (width << siz) >> 1;
    const uint32_t start = rowStart * rowBytes;
    const uint32_t end = rowEnd * rowBytes;
    if (end <= start) {
        return true;
    }
    if (start < wb.writtenStart || end > wb.writtenEnd || !usable(wb.readbackBuffer)) {
        drimzel::log::warning(drimzel::log::render,
                              "Framebuffer read-back skipped: bytes %u to %u were not encoded (%u to %u were).", start,
                              end, wb.writtenStart, wb.writtenEnd);
        return false;
    }
    const RenderRange range{start, end - start};
    const uint8_t* mapped = static_cast<const uint8_t*>(wb.readbackBuffer->map(0, &range));
    if (mapped == nullptr) {
        drimzel::log::warning(drimzel::log::render, "Framebuffer read-back: the read-back buffer could not be mapped.");
        return false;
    }
    // The range passed to map does not move the pointer it returns, so start is added here.
    read(context, mapped + start, end - start);
    wb.readbackBuffer->unmap(0, nullptr);
    return true;
}

// Moves the newest image to slot 0, where the next upload finds it as its predecessor: with three
// slots used, slots 0 and 2 swap and one stays counted. The buffers remain allocated for reuse.
// Both write cursors return to zero, so encodes not read by then are dropped.
void NativeTarget::resetBufferHistory() {
    if (readBuffersUsed >= 2) {
        std::swap(readBuffers[0], readBuffers[readBuffersUsed - 1]);
        readBuffersUsed = 1;
    }
    writeBuffersUsed = 0;
    writeBuffersRead = 0;
}

} // namespace Veltra
