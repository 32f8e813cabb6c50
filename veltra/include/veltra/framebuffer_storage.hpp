#pragma once

// Copies of framebuffers' RDRAM bytes as they were before given framebuffer
// pairs of a workload, so that the render side, which runs later than the
// display lists, rebuilds a render target from what the game had then.
// Snapshots lie back to back in bytes, in store order; each has a handle
// tagged with the pair index before which it was taken.

#include <cstdint>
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
    };

    // Appends size bytes of data (a size of 0 still appends a handle). bytes
    // grows to half again of the bytes used when it is short; a size whose
    // growth would not fit 32 bits is refused and nothing is stored.
    drimzel::Status store(uint32_t pairIndex, uint32_t address, const uint8_t* data, uint32_t size);
    // The last handle in store order at address whose pairIndex is not
    // greater than the given one, or null.
    const Handle* get(uint32_t pairIndex, uint32_t address) const;
    // The snapshot's first byte; valid until a store grows bytes.
    const uint8_t* getRDRAM(const Handle& handle) const { return bytes.data() + handle.offset; }
    // No snapshots; bytes keeps its size and contents.
    void reset();

    uint32_t bytesUsed = 0;
    std::vector<uint8_t> bytes;
    std::vector<Handle> handles;
};

} // namespace Veltra
