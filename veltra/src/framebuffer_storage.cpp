/*
 * Keeps byte snapshots tagged with a pair index and an address until reset. One path copies the
 * bytes into a single growing buffer, the other holds a shared reference to an existing vector;
 * both append a handle to one list, which lookups scan in insertion order.
 */
#include "veltra/framebuffer_storage.hpp"

#include <cstring>
#include <string>

namespace Veltra {

drimzel::Status FramebufferStorage::store(uint32_t pairIndex, uint32_t address, const uint8_t* data, uint32_t size) {
    // The growth (used * 3) / 2 is 32-bit arithmetic: a product that would
    // wrap gives a buffer shorter than the bytes used.
    const uint64_t used = uint64_t(bytesUsed) + size;
    if (used > bytes.size() && used * 3 > UINT32_MAX) {
        return drimzel::fail("framebuffer storage cannot hold " + std::to_string(size) + " more bytes after " +
                             std::to_string(bytesUsed));
    }
    const uint32_t offset = bytesUsed;
    bytesUsed = uint32_t(used);
    if (bytes.size() < bytesUsed) {
        // With 100 bytes used and a shorter buffer, the new size is 150, which leaves room for
        // later stores.
        bytes.resize((bytesUsed * 3) / 2);
    }
    if (size > 0) {
        std::memcpy(bytes.data() + offset, data, size);
    }
    handles.push_back({pairIndex, address, offset, size, nullptr});
    return {};
}

void FramebufferStorage::storeShared(uint32_t pairIndex, uint32_t address,
                                     std::shared_ptr<const std::vector<uint8_t>> snapshot) {
    const uint32_t size = snapshot != nullptr ? uint32_t(snapshot->size()) : 0;
    handles.push_back({pairIndex, address, 0, size, std::move(snapshot)});
}

const FramebufferStorage::Handle* FramebufferStorage::get(uint32_t pairIndex, uint32_t address) const {
    const Handle* found = nullptr;
    for (const Handle& handle : handles) {
        if (handle.address == address && handle.pairIndex <= pairIndex) {
            // Scanning on after a hit makes the last stored handle at or before pairIndex win;
            // null means none.
            found = &handle;
        }
    }
    return found;
}

void FramebufferStorage::reset() {
    bytesUsed = 0;
    handles.clear();
}

} // namespace Veltra
