#pragma once

// Moves arrays of CPU data into GPU buffers that shaders read. The caller
// submits a batch; the uploader makes every target pair large enough at once,
// on the calling thread, and its thread "Veltra Buffer" copies the named
// element ranges into the upload-heap buffers. Meanwhile the caller records
// into one command list of its worker, for every uploader it uses: all the
// before-barriers, then all the copies, then all the after-barriers (a
// command that reads a default-heap buffer comes after its after-barrier).
// Then it ends the list, waits on every uploader, executes the list and
// waits for it; only then does it submit the next batch to the same
// uploader. Every data array stays alive and unchanged until wait returns.
//
// An upload whose buffers could not be created is skipped with one line on
// the render channel: it is neither mapped nor copied and gets no barrier,
// and its pair stays uncreated; the other uploads of the batch go on.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "pelvrin/render_interface.h"
#include "veltra/buffer_pair.hpp"
#include "veltra/render_worker.hpp"

namespace Veltra {

class BufferUploader {
public:
    struct Upload {
        // Element 0 of the source array.
        const void* data = nullptr;
        // Elements rangeStart up to (not including) rangeEnd are copied; the
        // buffers must hold rangeEnd elements.
        uint64_t rangeStart = 0;
        uint64_t rangeEnd = 0;
        // Bytes per element.
        uint64_t stride = 0;
        // pelvrin::RenderBufferFlag bits for defaultBuffer.
        uint32_t bufferFlags = 0;
        // One formatted view of defaultBuffer per format; may be empty.
        std::vector<pelvrin::RenderFormat> formats;
        BufferPair* bufferPair = nullptr;

        // Only valid uploads are copied and get barriers; the others still
        // have their pair created.
        bool valid() const { return data != nullptr && rangeStart < rangeEnd; }
    };

    // Starts the uploader's thread.
    explicit BufferUploader(pelvrin::RenderDevice* device);
    // Stops the thread at once, uncopied batch or not; a thread waiting in
    // wait is released first.
    ~BufferUploader();
    BufferUploader(const BufferUploader&) = delete;
    BufferUploader& operator=(const BufferUploader&) = delete;

    // Creates or grows the target pairs on worker's device, hands the batch
    // to the thread and returns at once. A batch without a valid upload
    // leaves the thread asleep: there is nothing to copy.
    void submit(RenderWorker* worker, const std::vector<Upload>& newUploads);
    // The three recording phases of the last submitted batch, on worker's
    // command list.
    void commandListBeforeBarriers(RenderWorker* worker);
    void commandListCopyResources(RenderWorker* worker);
    void commandListAfterBarriers(RenderWorker* worker);
    // Blocks until the thread has copied the submitted batch; returns at
    // once when nothing is pending.
    void wait();

private:
    void updateResources(RenderWorker* worker, std::vector<Upload>& batch);
    void threadLoop();
    void threadUpload(const Upload& upload);

    std::thread thread;
    std::atomic<bool> threadRunning{false};
    bool uploadsPending = false;
    std::mutex threadMutex;
    std::mutex completionMutex;
    std::condition_variable threadCondition;
    std::condition_variable completionCondition;
    pelvrin::RenderDevice* device = nullptr;
    std::vector<Upload> uploads;
    // Threads inside wait; the destructor lets them leave before the
    // mutexes go.
    uint32_t waitingThreads = 0;
};

} // namespace Veltra
