#include "arena_allocator.hpp"

#include <bit>
#include <new>

namespace recomp {

namespace {
constexpr uint64_t heap_magic = 0x445A4C48454150ull; // "DZLHEAP"
constexpr uint64_t used_flag = 1;
constexpr uint64_t last_flag = 2;
constexpr uint64_t flag_mask = 15;
constexpr size_t header_bytes = 16;
constexpr size_t min_block = 32; // header plus the two free-list links

size_t round_up(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }
int floor_log2(uint64_t v) { return 63 - std::countl_zero(v); }
} // namespace

// Every block starts with its size (including this header, a multiple of 16)
// and flags, then the size of the block before it (0 for the first block).
// A free block keeps its free-list links in its first payload bytes.
struct ArenaAllocator::Block {
    uint64_t size_flags;
    uint64_t prev_size;
    uint64_t next_free; // offset + 1, or 0
    uint64_t prev_free; // offset + 1, or 0

    uint64_t size() const { return size_flags & ~flag_mask; }
    bool used() const { return (size_flags & used_flag) != 0; }
    bool last() const { return (size_flags & last_flag) != 0; }
};

ArenaAllocator* ArenaAllocator::create(void* base, size_t size) {
    auto addr = reinterpret_cast<uintptr_t>(base);
    if (addr % alignment != 0) return nullptr;
    size_t head = round_up(sizeof(ArenaAllocator), alignment);
    if (size < head + min_block) return nullptr;
    auto* self = new (base) ArenaAllocator();
    self->magic_ = heap_magic;
    self->arena_size_ = (size - head) & ~(uint64_t)(alignment - 1);
    Block* b = self->first_block();
    b->size_flags = self->arena_size_ | last_flag;
    b->prev_size = 0;
    self->insert_free(b);
    return self;
}

ArenaAllocator::Block* ArenaAllocator::first_block() const {
    auto* p = reinterpret_cast<uint8_t*>(const_cast<ArenaAllocator*>(this));
    return reinterpret_cast<Block*>(p + round_up(sizeof(ArenaAllocator), alignment));
}

ArenaAllocator::Block* ArenaAllocator::block_at(uint64_t offset) const {
    return reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(first_block()) + offset);
}

uint64_t ArenaAllocator::offset_of(const Block* block) const {
    return (uint64_t)(reinterpret_cast<const uint8_t*>(block) - reinterpret_cast<const uint8_t*>(first_block()));
}

void ArenaAllocator::insert_free(Block* block) {
    int bin = floor_log2(block->size());
    block->size_flags &= ~used_flag;
    block->prev_free = 0;
    block->next_free = bins_[bin];
    if (bins_[bin] != 0) block_at(bins_[bin] - 1)->prev_free = offset_of(block) + 1;
    bins_[bin] = offset_of(block) + 1;
    bitmap_ |= 1ull << bin;
}

void ArenaAllocator::remove_free(Block* block) {
    int bin = floor_log2(block->size());
    if (block->prev_free != 0) block_at(block->prev_free - 1)->next_free = block->next_free;
    else bins_[bin] = block->next_free;
    if (block->next_free != 0) block_at(block->next_free - 1)->prev_free = block->prev_free;
    if (bins_[bin] == 0) bitmap_ &= ~(1ull << bin);
}

void* ArenaAllocator::allocate(size_t size) {
    if (size == 0 || size > arena_size_) return nullptr;
    size_t need = round_up(size + header_bytes, alignment);
    if (need < min_block) need = min_block;

    // A bin whose every block is large enough: the next power of two up.
    int exact = floor_log2(need);
    int start = ((uint64_t)1 << exact) == need ? exact : exact + 1;
    Block* found = nullptr;
    uint64_t candidates = start < bin_count ? bitmap_ & (~0ull << start) : 0;
    if (candidates != 0) {
        found = block_at(bins_[std::countr_zero(candidates)] - 1);
    } else if (bitmap_ & (1ull << exact)) {
        // Last resort: first fit inside the request's own bin.
        for (uint64_t o = bins_[exact]; o != 0; o = block_at(o - 1)->next_free) {
            if (block_at(o - 1)->size() >= need) {
                found = block_at(o - 1);
                break;
            }
        }
    }
    if (found == nullptr) return nullptr;

    remove_free(found);
    uint64_t total = found->size();
    bool was_last = found->last();
    if (total - need >= min_block) {
        // Split: the tail stays free.
        found->size_flags = need;
        auto* tail = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(found) + need);
        tail->size_flags = (total - need) | (was_last ? last_flag : 0);
        tail->prev_size = need;
        if (!was_last) {
            auto* after = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(tail) + tail->size());
            after->prev_size = tail->size();
        }
        insert_free(tail);
        was_last = false;
    }
    found->size_flags = found->size() | used_flag | (was_last ? last_flag : 0);
    used_ += found->size() - header_bytes;
    return reinterpret_cast<uint8_t*>(found) + header_bytes;
}

void ArenaAllocator::release(void* pointer) {
    if (pointer == nullptr) return;
    auto* block = reinterpret_cast<Block*>(static_cast<uint8_t*>(pointer) - header_bytes);
    if (!block->used()) return; // already free: ignore a double release
    used_ -= block->size() - header_bytes;
    block->size_flags &= ~used_flag;

    // Merge with the following block.
    if (!block->last()) {
        auto* next = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(block) + block->size());
        if (!next->used()) {
            remove_free(next);
            block->size_flags = (block->size() + next->size()) | (next->last() ? last_flag : 0);
        }
    }
    // Merge with the preceding block.
    if (block->prev_size != 0) {
        auto* prev = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(block) - block->prev_size);
        if (!prev->used()) {
            remove_free(prev);
            prev->size_flags = (prev->size() + block->size()) | (block->last() ? last_flag : 0);
            block = prev;
        }
    }
    if (!block->last()) {
        auto* next = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(block) + block->size());
        next->prev_size = block->size();
    }
    insert_free(block);
}

size_t ArenaAllocator::largest_free_block() const {
    size_t best = 0;
    for (int bin = bin_count - 1; bin >= 0 && best == 0; bin--) {
        for (uint64_t o = bins_[bin]; o != 0; o = block_at(o - 1)->next_free) {
            size_t payload = block_at(o - 1)->size() - header_bytes;
            if (payload > best) best = payload;
        }
    }
    return best;
}

bool ArenaAllocator::check_consistency() const {
    if (magic_ != heap_magic) return false;
    uint64_t offset = 0, prev_size = 0, used = 0, free_blocks = 0;
    bool prev_free = false;
    for (;;) {
        const Block* b = block_at(offset);
        if (b->size() < min_block || b->size() % alignment != 0) return false;
        if (b->prev_size != prev_size) return false;
        if (!b->used() && prev_free) return false; // two free neighbours were not merged
        if (b->used()) used += b->size() - header_bytes;
        else free_blocks++;
        prev_free = !b->used();
        prev_size = b->size();
        offset += b->size();
        if (b->last()) break;
        if (offset >= arena_size_) return false;
    }
    if (offset != arena_size_ || used != used_) return false;
    uint64_t listed = 0;
    for (int bin = 0; bin < bin_count; bin++) {
        bool nonempty = bins_[bin] != 0;
        if (nonempty != ((bitmap_ >> bin) & 1)) return false;
        for (uint64_t o = bins_[bin]; o != 0; o = block_at(o - 1)->next_free) {
            const Block* b = block_at(o - 1);
            if (b->used() || floor_log2(b->size()) != bin) return false;
            listed++;
        }
    }
    return listed == free_blocks;
}

} // namespace recomp
