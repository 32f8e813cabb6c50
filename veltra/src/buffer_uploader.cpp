#include "veltra/buffer_uploader.hpp"

#include <algorithm>
#include <cstring>

#include "drimzel/log.hpp"
#include "veltra/thread.hpp"

namespace Veltra {

namespace {

// Buffer barrier accesses.
constexpr uint32_t accessRead = 1;
constexpr uint32_t accessWrite = 2;

// The barrier lists of each recording thread, refilled by every call so that
// nothing is allocated once they have grown.
thread_local std::vector<pelvrin::RenderBufferBarrier> beforeBarriers;
thread_local std::vector<pelvrin::RenderBufferBarrier> afterBarriers;

// Room for growth: one and a half times the bytes, at least 256, in whole
// multiples of 256.
uint64_t capacityFor(uint64_t bytes) {
    const uint64_t capacity = std::max<uint64_t>(256, bytes * 3 / 2);
    return (capacity + 255) / 256 * 256;
}

bool isCreated(const BufferPair& pair) {
    return pair.defaultBuffer != nullptr && !pair.defaultBuffer->isEmpty() && pair.uploadBuffer != nullptr &&
           !pair.uploadBuffer->isEmpty();
}

void recordBarriers(RenderWorker* worker, const std::vector<BufferUploader::Upload>& uploads,
                    std::vector<pelvrin::RenderBufferBarrier>& barriers, uint32_t access, uint32_t stages) {
    barriers.clear();
    for (const BufferUploader::Upload& upload : uploads) {
        if (upload.valid()) {
            barriers.push_back({upload.bufferPair->defaultBuffer.get(), access});
        }
    }
    if (!barriers.empty()) {
        worker->commandList->barriers(stages, barriers.data(), static_cast<uint32_t>(barriers.size()), nullptr, 0);
    }
}

} // namespace

BufferUploader::BufferUploader(pelvrin::RenderDevice* device) : device(device) {
    threadRunning = true;
    thread = std::thread(&BufferUploader::threadLoop, this);
}

BufferUploader::~BufferUploader() {
    {
        // Cleared under the lock so that the thread cannot miss the wake-up
        // between testing its condition and going to sleep.
        std::lock_guard lock(threadMutex);
        threadRunning = false;
    }
    threadCondition.notify_all();
    thread.join();

    std::unique_lock lock(completionMutex);
    completionCondition.wait(lock, [this] { return waitingThreads == 0; });
}

void BufferUploader::submit(RenderWorker* worker, const std::vector<Upload>& newUploads) {
    bool copies = false;
    {
        std::lock_guard lock(threadMutex);
        uploads = newUploads;
        updateResources(worker, uploads);
        copies = std::any_of(uploads.begin(), uploads.end(), [](const Upload& upload) { return upload.valid(); });
        // A batch without a valid upload has nothing for the thread to copy:
        // it is not woken, and wait returns at once.
        uploadsPending = uploadsPending || copies;
    }
    if (copies) {
        threadCondition.notify_all();
    }
}

void BufferUploader::updateResources(RenderWorker* worker, std::vector<Upload>& batch) {
    for (Upload& upload : batch) {
        BufferPair& pair = *upload.bufferPair;
        const uint64_t bytes = upload.rangeEnd * upload.stride;
        if (isCreated(pair) && (!upload.valid() || pair.allocatedSize >= bytes)) {
            continue;
        }

        pair.formattedViews.clear();
        pair.allocatedSize = capacityFor(bytes);
        pair.uploadBuffer = worker->device->createBuffer(
            {pair.allocatedSize, pelvrin::RenderHeapType::UPLOAD, pelvrin::RenderBufferFlag::NONE, false});
        pair.defaultBuffer = worker->device->createBuffer(
            {pair.allocatedSize, pelvrin::RenderHeapType::DEFAULT, upload.bufferFlags, false});
        if (!isCreated(pair)) {
            // The back end has printed why; the pair is left uncreated and
            // is tried again by the next batch that names it.
            drimzel::log::warning(drimzel::log::render,
                                  "Buffer upload skipped: buffers of %llu bytes could not be created.",
                                  static_cast<unsigned long long>(pair.allocatedSize));
            pair.defaultBuffer.reset();
            pair.uploadBuffer.reset();
            pair.allocatedSize = 0;
            upload.data = nullptr;
            continue;
        }

        for (pelvrin::RenderFormat format : upload.formats) {
            pair.formattedViews.push_back(pair.defaultBuffer->createBufferFormattedView(format));
        }
        // Fresh buffers hold nothing yet: the whole array up to rangeEnd is
        // copied into them.
        upload.rangeStart = 0;
    }
}

void BufferUploader::commandListBeforeBarriers(RenderWorker* worker) {
    recordBarriers(worker, uploads, beforeBarriers, accessWrite, pelvrin::RenderBarrierStage::COPY);
}

void BufferUploader::commandListCopyResources(RenderWorker* worker) {
    for (const Upload& upload : uploads) {
        if (!upload.valid()) {
            continue;
        }
        const uint64_t offset = upload.rangeStart * upload.stride;
        const uint64_t size = (upload.rangeEnd - upload.rangeStart) * upload.stride;
        worker->commandList->copyBufferRegion({upload.bufferPair->defaultBuffer.get(), offset},
                                              {upload.bufferPair->uploadBuffer.get(), offset}, size);
    }
}

void BufferUploader::commandListAfterBarriers(RenderWorker* worker) {
    recordBarriers(worker, uploads, afterBarriers, accessRead,
                   pelvrin::RenderBarrierStage::GRAPHICS | pelvrin::RenderBarrierStage::COMPUTE |
                       pelvrin::RenderBarrierStage::COPY);
}

void BufferUploader::wait() {
    std::unique_lock lock(completionMutex);
    waitingThreads++;
    completionCondition.wait(lock, [this] { return !uploadsPending; });
    waitingThreads--;
    if (waitingThreads == 0) {
        completionCondition.notify_all();
    }
}

void BufferUploader::threadLoop() {
    Thread::setCurrentThreadName("Veltra Buffer");
    while (threadRunning) {
        std::unique_lock lock(threadMutex);
        threadCondition.wait(lock, [this] { return !threadRunning || uploadsPending; });
        if (threadRunning) {
            for (const Upload& upload : uploads) {
                threadUpload(upload);
            }
        }
        {
            std::lock_guard completionLock(completionMutex);
            uploadsPending = false;
        }
        // Released before the waiters are woken, so that one woken here
        // (often on this core) never finds the batch mutex still held when it
        // submits the next batch.
        lock.unlock();
        completionCondition.notify_all();
    }
}

void BufferUploader::threadUpload(const Upload& upload) {
    if (!upload.valid()) {
        return;
    }
    pelvrin::RenderBuffer* buffer = upload.bufferPair->uploadBuffer.get();
    void* mapped = buffer->map(0, nullptr);
    if (mapped == nullptr) {
        // The back end has printed why; the GPU copy then moves what the
        // staging buffer held before.
        drimzel::log::warning(drimzel::log::render, "Buffer upload: the staging buffer could not be mapped.");
        return;
    }
    const uint64_t offset = upload.rangeStart * upload.stride;
    const uint64_t size = (upload.rangeEnd - upload.rangeStart) * upload.stride;
    std::memcpy(static_cast<uint8_t*>(mapped) + offset, static_cast<const uint8_t*>(upload.data) + offset, size);
    const pelvrin::RenderRange written{offset, size};
    buffer->unmap(0, &written);
}

} // namespace Veltra
