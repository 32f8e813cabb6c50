// The host memory of a command pool: chunks handed out front to back,
// reused from their start once everything placed in them is freed.

#include "pelvrin/vulkan/vulkan_command_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pelvrin {

// The alignment also rounds the size of this header up to a multiple of 16, so the storage that
// start() finds right behind it begins on a 16-byte boundary too.
struct alignas(16) VulkanCommandMemory::Chunk {
    // Links the chunks waiting for reuse. A chunk is on this list only while it is empty and not
    // the current one.
    Chunk* nextSpare = nullptr;
    // Links the chunks made so far, in use or not. The destructor follows it, so a chunk must stay
    // on it until then.
    Chunk* nextMade = nullptr;
    char* cursor = nullptr;
    char* end = nullptr;
    // Allocations placed here and not yet released. The cursor may go back to the start only when
    // this reaches zero.
    size_t live = 0;

    char* start() { return reinterpret_cast<char*>(this + 1); }
};

// Right before every allocation: its chunk (null for a block of its own),
// the start of that block, and the size asked for.
struct VulkanCommandMemory::Header {
    Chunk* chunk;
    void* block;
    size_t size;
};

namespace {

constexpr size_t minimumAlignment = 16;

// The alignment must be a power of two, or the mask is wrong. With 16, address 0x1009 becomes
// 0x1010 and 0x1010 stays.
char* alignUp(char* pointer, size_t alignment) {
    const auto value = reinterpret_cast<uintptr_t>(pointer);
    return reinterpret_cast<char*>((value + alignment - 1) & ~uintptr_t(alignment - 1));
}

} // namespace

VulkanCommandMemory::VulkanCommandMemory() {
    // The callbacks find this object through pUserData, so it must keep its address for as long as
    // Vulkan may call them.
    vk.pUserData = this;
    vk.pfnAllocation = allocateCallback;
    vk.pfnReallocation = reallocateCallback;
    vk.pfnFree = freeCallback;
}

VulkanCommandMemory::~VulkanCommandMemory() {
    Chunk* chunk = all;
    while (chunk != nullptr) {
        Chunk* next = chunk->nextMade;
        chunk->~Chunk();
        std::free(chunk);
        chunk = next;
    }
}

VulkanCommandMemory::Chunk* VulkanCommandMemory::freshChunk() {
    // A spare chunk needs no reset: release() rewound its cursor before putting it on the list.
    if (spare != nullptr) {
        Chunk* chunk = spare;
        spare = chunk->nextSpare;
        chunk->nextSpare = nullptr;
        return chunk;
    }
    void* memory = std::malloc(sizeof(Chunk) + chunkSize);
    if (memory == nullptr) {
        return nullptr;
    }
    Chunk* chunk = new (memory) Chunk();
    chunk->cursor = chunk->start();
    chunk->end = chunk->start() + chunkSize;
    chunk->nextMade = all;
    all = chunk;
    chunksMade++;
    return chunk;
}

void* VulkanCommandMemory::allocate(size_t size, size_t alignment) {
    size = std::max<size_t>(size, 1);
    alignment = std::max(alignment, minimumAlignment);
    // The most that header and padding can take: with a 24-byte header, 100 bytes aligned to 16
    // need up to 24 + 15 + 100 = 139.
    const size_t worst = sizeof(Header) + alignment - 1 + size;
    if (worst < size) {
        return nullptr; // the size overflows
    }
    if (worst > largeSize) {
        void* block = std::malloc(worst);
        if (block == nullptr) {
            return nullptr;
        }
        char* memory = alignUp(static_cast<char*>(block) + sizeof(Header), alignment);
        new (memory - sizeof(Header)) Header{nullptr, block, size};
        live++;
        return memory;
    }
    char* memory = nullptr;
    if (current != nullptr) {
        memory = alignUp(current->cursor + sizeof(Header), alignment);
    }
    if (current == nullptr || memory + size > current->end) {
        // The current chunk still holds live allocations (an empty one is
        // started again in place and has room): it is taken back when the
        // last of them is freed.
        Chunk* next = freshChunk();
        if (next == nullptr) {
            return nullptr;
        }
        current = next;
        // The end is not checked again, so chunkSize must be at least largeSize for a fresh chunk
        // to hold what gets here.
        memory = alignUp(current->cursor + sizeof(Header), alignment);
    }
    current->cursor = memory + size;
    current->live++;
    new (memory - sizeof(Header)) Header{current, nullptr, size};
    live++;
    return memory;
}

void VulkanCommandMemory::release(void* memory) {
    if (memory == nullptr) {
        return;
    }
    const Header* header = reinterpret_cast<const Header*>(static_cast<char*>(memory) - sizeof(Header));
    live--;
    Chunk* chunk = header->chunk;
    if (chunk == nullptr) {
        std::free(header->block);
        return;
    }
    if (--chunk->live == 0) {
        chunk->cursor = chunk->start();
        // The current chunk stays off the spare list; otherwise freshChunk() could hand out a
        // chunk that is already being filled.
        if (chunk != current) {
            chunk->nextSpare = spare;
            spare = chunk;
        }
    }
}

void* VulkanCommandMemory::reallocate(void* original, size_t size, size_t alignment) {
    if (original == nullptr) {
        return allocate(size, alignment);
    }
    if (size == 0) {
        release(original);
        return nullptr;
    }
    auto* header = reinterpret_cast<Header*>(static_cast<char*>(original) - sizeof(Header));
    if (size <= header->size && reinterpret_cast<uintptr_t>(original) % std::max(alignment, minimumAlignment) == 0) {
        // Shrinking keeps the place and does not move the cursor. The recorded size drops, so
        // growing from 64 to 100 bytes after a shrink from 128 moves the data.
        header->size = size;
        return original;
    }
    void* moved = allocate(size, alignment);
    if (moved == nullptr) {
        return nullptr; // the original stays as it was
    }
    std::memcpy(moved, original, std::min(header->size, size));
    release(original);
    return moved;
}

void* VKAPI_PTR VulkanCommandMemory::allocateCallback(void* user, size_t size, size_t alignment,
                                                      VkSystemAllocationScope) {
    return static_cast<VulkanCommandMemory*>(user)->allocate(size, alignment);
}

void* VKAPI_PTR VulkanCommandMemory::reallocateCallback(void* user, void* original, size_t size, size_t alignment,
                                                        VkSystemAllocationScope) {
    return static_cast<VulkanCommandMemory*>(user)->reallocate(original, size, alignment);
}

void VKAPI_PTR VulkanCommandMemory::freeCallback(void* user, void* memory) {
    static_cast<VulkanCommandMemory*>(user)->release(memory);
}

} // namespace pelvrin
