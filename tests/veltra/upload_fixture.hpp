// What the uploader tests build their batches from.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "veltra/buffer_uploader.hpp"

namespace veltra_test {

// Bytes that differ from their neighbours and, by seed, from other batches.
inline std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) {
        bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    }
    return bytes;
}

// Elements start to end of data, stride bytes each, into a storage buffer.
inline Veltra::BufferUploader::Upload storageUpload(Veltra::BufferPair& pair, const void* data, uint64_t start,
                                                    uint64_t end, uint64_t stride) {
    Veltra::BufferUploader::Upload upload;
    upload.data = data;
    upload.rangeStart = start;
    upload.rangeEnd = end;
    upload.stride = stride;
    upload.bufferFlags = pelvrin::RenderBufferFlag::STORAGE;
    upload.bufferPair = &pair;
    return upload;
}

// A gate an uploader's thread stops at (inside a map hook) until the test
// opens it.
class Gate {
public:
    void arriveAndWait() {
        std::unique_lock lock(mutex);
        arrived = true;
        changed.notify_all();
        changed.wait(lock, [this] { return opened; });
    }
    void waitForArrival() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return arrived; });
    }
    void open() {
        std::lock_guard lock(mutex);
        opened = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool arrived = false;
    bool opened = false;
};

} // namespace veltra_test
