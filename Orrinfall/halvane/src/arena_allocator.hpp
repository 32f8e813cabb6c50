// A constant-time allocator whose whole state lives at the start of the
// arena it manages: segregated free lists by power of two with a bitmap,
// boundary tags for coalescing with both neighbours, 16-byte aligned blocks
// behind 16-byte headers that carry a mark. Its state may be overwritten by
// the code that uses the arena: no header or link it reads there takes it
// outside the arena, as long as its own record keeps the arena's size (its
// owner compares arena_bytes() with the size it was made with).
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

    // A 16-byte aligned block of at least size bytes, or null (also when the
    // free lists it would follow are damaged).
    void* allocate(size_t size);
    // Returns a block; null is ignored. False, with nothing written, when
    // pointer is not a live block of this arena (outside it, not at a
    // block's start, a header the allocator did not write, already free) or
    // the neighbours and free lists the release would change are damaged.
    bool release(void* pointer);
    // Bytes of blocks after the allocator's own record.
    size_t arena_bytes() const { return arena_size_; }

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
    // Checks of what game memory holds, before it is followed or written: a
    // header at offset that lies inside the arena with the mark; the
    // neighbours' headers agreeing with it; a stored free-list link (0: none,
    // out null) naming a free block; a free block's links pointing back at it.
    bool sound_header(uint64_t offset) const;
    bool sound_neighbours(uint64_t offset) const;
    bool follow(uint64_t link, Block*& out) const;
    bool sound_links(const Block* block) const;

    uint64_t magic_ = 0;
    uint64_t arena_size_ = 0; // bytes of blocks after this header
    uint64_t bitmap_ = 0;
    uint64_t used_ = 0;
    uint64_t bins_[bin_count] = {}; // offset of the first free block + 1, or 0
};

} // namespace recomp
