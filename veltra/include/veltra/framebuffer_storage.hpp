#pragma once

// Copies of framebuffers' RDRAM bytes as they were before given framebuffer
// pairs of a workload, so that the render side, which runs later than the
// display lists, rebuilds a render target from what the game had then.
// Snapshots lie back to back in bytes, in store order, or in a shared
// snapshot that other workloads' storages may hold too (the tracker's last
// one of a framebuffer, kept while its bytes stay the same); each has a
// handle tagged with the pair index before which it was taken.

#include <cstdint>
#include <memory>
#include <vector>

#include "drimzel/result.hpp"

namespace Veltra {

class FramebufferStorage {
public:
    struct Handle {
        uint32_t pairIndex = 0;
        uint32_t address = 0;
        uint32_t offset = 0;
        uint32_t size = 0;
        // Set for a shared snapshot (its bytes, offset 0), null for bytes.
        std::shared_ptr<const std::vector<uint8_t>> shared;
    };

    // Appends size bytes of data (a size of 0 still appends a handle). bytes
    // grows to half again of the bytes used when it is short; a size whose
    // growth would not fit 32 bits is refused and nothing is stored.
    drimzel::Status store(uint32_t pairIndex, uint32_t address, const uint8_t* data, uint32_t size);
    // Appends a handle of a shared snapshot, holding it until reset; its
    // bytes must not change while a storage holds it.
    void storeShared(uint32_t pairIndex, uint32_t address, std::shared_ptr<const std::vector<uint8_t>> snapshot);
    // The last handle in store order at address whose pairIndex is not
    // greater than the given one, or null.
    const Handle* get(uint32_t pairIndex, uint32_t address) const;
    // The snapshot's first byte; valid until a store grows bytes (a shared
    // one's until reset).
    const uint8_t* getRDRAM(const Handle& handle) const {
        return handle.shared != nullptr ? handle.shared->data() : bytes.data() + handle.offset;
    }
    // No snapshots (the shared ones let go); bytes keeps its size and
    // contents.
    void reset();

    uint32_t bytesUsed = 0;
    std::vector<uint8_t> bytes;
    std::vector<Handle> handles;
};

} // namespace Veltra
