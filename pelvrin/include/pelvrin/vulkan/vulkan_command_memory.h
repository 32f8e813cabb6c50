#pragma once

// Host memory for the commands a driver keeps while a command list is
// recorded. Drivers that record on the CPU (lavapipe among them) make one
// or more small allocations per recorded command through the command
// pool's allocation callbacks, and free every one of them again when the
// list is reset; through the C heap that is a malloc and a free per
// command, each frame. This allocator hands out space front to back in
// chunks and only counts frees: a chunk whose allocations are all freed
// is taken again from its start, so a list recorded the same way each
// frame reuses the same few chunks and never reaches the C heap. A list
// keeps the chunks of its largest recording until it goes.
//
// Not thread-safe, and needs not be: Vulkan calls a command pool's
// callbacks only from inside commands on that pool (or its command
// buffers), on the calling thread, and those are externally synchronised.

#include <volk.h>

#include <cstddef>
#include <cstdint>

namespace pelvrin {

class VulkanCommandMemory {
public:
    // Allocations above this size (with their alignment) get a block of
    // their own from the C heap.
    static constexpr size_t chunkSize = 64 * 1024;
    static constexpr size_t largeSize = chunkSize / 4;

    VulkanCommandMemory();
    // Returns every chunk to the C heap: only after the pool that used the
    // callbacks was destroyed.
    ~VulkanCommandMemory();
    VulkanCommandMemory(const VulkanCommandMemory&) = delete;
    VulkanCommandMemory& operator=(const VulkanCommandMemory&) = delete;

    // The callbacks to create, use and destroy one command pool with.
    const VkAllocationCallbacks* callbacks() const { return &vk; }

    // Chunks taken from the C heap so far, and allocations not yet freed.
    size_t chunkCount() const { return chunksMade; }
    size_t liveCount() const { return live; }

private:
    struct Chunk;
    struct Header;

    void* allocate(size_t size, size_t alignment);
    void* reallocate(void* original, size_t size, size_t alignment);
    void release(void* memory);
    Chunk* freshChunk();

    static void* VKAPI_PTR allocateCallback(void* user, size_t size, size_t alignment, VkSystemAllocationScope);
    static void* VKAPI_PTR reallocateCallback(void* user, void* original, size_t size, size_t alignment,
                                              VkSystemAllocationScope);
    static void VKAPI_PTR freeCallback(void* user, void* memory);

    VkAllocationCallbacks vk{};
    // The chunk allocations are placed in; chunks emptied while not
    // current, ready to be current again; every chunk made.
    Chunk* current = nullptr;
    Chunk* spare = nullptr;
    Chunk* all = nullptr;
    size_t chunksMade = 0;
    size_t live = 0;
};

} // namespace pelvrin
