// A constant-time allocator whose whole state lives at the start of the
// arena it manages: segregated free lists by power of two with a bitmap,
// boundary tags for coalescing with both neighbours, 16-byte aligned blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recomp {

class ArenaAllocator {
public:
    static constexpr size_t alignment = 16;

    // Lays the allocator over [base, base + size). base must be 16-byte
    // aligned. Returns null when the arena is too small to hold anything.
    static ArenaAllocator* create(void* base, size_t size);

    // A 16-byte aligned block of at least size bytes, or null.
    void* allocate(size_t size);
    // Returns a block; null is ignored.
    void release(void* pointer);

    // Bytes currently handed out (block payloads) and the size of the
    // largest block allocate could still return.
    size_t used_bytes() const { return used_; }
    size_t largest_free_block() const;
    // Walks every block and checks the boundary tags and free lists.
    bool check_consistency() const;

private:
    static constexpr int bin_count = 64;
    struct Block;

    ArenaAllocator() = default;
    Block* first_block() const;
    Block* block_at(uint64_t offset) const;
    uint64_t offset_of(const Block* block) const;
    void insert_free(Block* block);
    void remove_free(Block* block);

    uint64_t magic_ = 0;
    uint64_t arena_size_ = 0; // bytes of blocks after this header
    uint64_t bitmap_ = 0;
    uint64_t used_ = 0;
    uint64_t bins_[bin_count] = {}; // offset of the first free block + 1, or 0
};

} // namespace recomp
