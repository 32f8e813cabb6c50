/*
 * Hands out 16-byte aligned blocks from one caller-supplied stretch of memory, with the
 * allocator's own record at its start and the blocks laid end to end behind it. Free blocks hang
 * in lists binned by power of two, and a bitmap tells which bins hold any. Allocation takes a
 * block from a bin, splits off the surplus and relists it; release merges a block with its free
 * neighbours before listing it. Both check headers and links first and report failure when these
 * disagree. Nothing here takes a lock, so calls on one arena must not overlap.
 */
#include "arena_allocator.hpp"

#include <algorithm>
#include <bit>
#include <new>

namespace recomp {

namespace {
constexpr uint64_t heap_magic = 0x445A4C48454150ull; // "DZLHEAP"
constexpr uint64_t used_flag = 1;
constexpr uint64_t last_flag = 2;
constexpr uint64_t flag_mask = 15;
// The high half of every block's first word: a header the allocator wrote.
constexpr uint64_t block_mark = 0x445A4C42ull << 32; // "DZLB"
constexpr uint64_t mark_mask = 0xFFFFFFFFull << 32;
constexpr size_t header_bytes = 16;
constexpr size_t min_block = 32; // header plus the two free-list links
// Block sizes live in the low half of the first word.
constexpr size_t max_arena = 0xFFFFFFF0u;

// Works only when a is a power of two: round_up(41, 16) is 56 with its low four bits cleared, 48.
size_t round_up(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }
// Gives the bin of a block size: 48 and 63 both give 5, 64 gives 6. Zero would give -1, which is
// no bin index.
int floor_log2(uint64_t v) { return 63 - std::countl_zero(v); }
} // namespace

// Every block starts with its mark, size (including this header, a multiple
// of 16) and flags, then the size of the block before it (0 for the first
// block). A free block keeps its free-list links in its first payload bytes.
// Everything here lives in game memory, where mod code can write: every
// header and link is checked before the allocator follows or writes it.
struct ArenaAllocator::Block {
    uint64_t size_flags;
    uint64_t prev_size;
    uint64_t next_free; // offset + 1, or 0
    uint64_t prev_free; // offset + 1, or 0

    // Sizes are multiples of 16, which leaves the low four bits for flags: a low word of 0x43 is a
    // 64-byte block, used and last.
    uint64_t size() const { return size_flags & ~(mark_mask | flag_mask); }
    bool used() const { return (size_flags & used_flag) != 0; }
    bool last() const { return (size_flags & last_flag) != 0; }
    // Replaces the whole word, so a caller must state every flag that is to survive. The size has
    // to be a multiple of 16 below 4 GiB, or it would spill into the flags or the mark.
    void set(uint64_t size, uint64_t flags) { size_flags = block_mark | size | flags; }
};

// The allocator object is built in base itself, so that memory must outlive it. Null comes back
// for a misaligned base or one too small for the object and one minimal block; otherwise the arena
// begins as a single free block that is also the last.
ArenaAllocator* ArenaAllocator::create(void* base, size_t size) {
    auto addr = reinterpret_cast<uintptr_t>(base);
    if (addr % alignment != 0) return nullptr;
    size_t head = round_up(sizeof(ArenaAllocator), alignment);
    if (size < head + min_block) return nullptr;
    auto* self = new (base) ArenaAllocator();
    self->magic_ = heap_magic;
    self->arena_size_ = std::min<uint64_t>(size - head, max_arena) & ~(uint64_t)(alignment - 1);
    Block* b = self->first_block();
    b->set(self->arena_size_, last_flag);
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

// The range test comes first because the header may only be read inside the arena. Comparing size
// with arena_size_ - offset avoids an overflowing sum, and the last flag must be set exactly when
// the block ends at the arena's end.
bool ArenaAllocator::sound_header(uint64_t offset) const {
    if (offset >= arena_size_ || offset % alignment != 0) return false;
    const Block* b = block_at(offset);
    if ((b->size_flags & mark_mask) != block_mark) return false;
    const uint64_t size = b->size();
    if (size < min_block || size > arena_size_ - offset) return false;
    return b->last() == (offset + size == arena_size_);
}

// Expects an offset that has passed sound_header, since it uses this block's size to find the next
// one. The sizes must agree in both directions: a 64-byte block's successor has to record 64 as
// its prev_size.
bool ArenaAllocator::sound_neighbours(uint64_t offset) const {
    const Block* b = block_at(offset);
    if (offset == 0) {
        if (b->prev_size != 0) return false;
    } else {
        const uint64_t prev_size = b->prev_size;
        if (prev_size < min_block || prev_size > offset || !sound_header(offset - prev_size)) return false;
        if (block_at(offset - prev_size)->size() != prev_size) return false;
    }
    if (b->last()) return true;
    const uint64_t next = offset + b->size();
    return sound_header(next) && block_at(next)->prev_size == b->size();
}

// Links are stored as offset + 1 so that 0 can end a list while the first block, at offset 0, is
// link 1. The end of a list is a success with out null; a bad header or a used block is a failure.
bool ArenaAllocator::follow(uint64_t link, Block*& out) const {
    out = nullptr;
    if (link == 0) return true;
    if (!sound_header(link - 1) || block_at(link - 1)->used()) return false;
    out = block_at(link - 1);
    return true;
}

bool ArenaAllocator::sound_links(const Block* block) const {
    const uint64_t self = offset_of(block) + 1;
    Block* prev = nullptr;
    Block* next = nullptr;
    if (!follow(block->prev_free, prev) || !follow(block->next_free, next)) return false;
    // Without a predecessor the block must be the head of its bin, otherwise unlinking it would
    // overwrite a list it is not in.
    if (prev != nullptr ? prev->next_free != self : bins_[floor_log2(block->size())] != self) return false;
    return next == nullptr || next->prev_free == self;
}

// The size must be set beforehand, as it picks the bin. The block becomes the new head, and its
// links overwrite the first 16 payload bytes.
void ArenaAllocator::insert_free(Block* block) {
    int bin = floor_log2(block->size());
    block->size_flags &= ~used_flag;
    block->prev_free = 0;
    block->next_free = bins_[bin];
    if (bins_[bin] != 0) block_at(bins_[bin] - 1)->prev_free = offset_of(block) + 1;
    bins_[bin] = offset_of(block) + 1;
    bitmap_ |= 1ull << bin;
}

// Must run while the block still has the size it was listed under, since the bin is worked out
// from it. Callers check the links first, because this writes through them.
void ArenaAllocator::remove_free(Block* block) {
    int bin = floor_log2(block->size());
    if (block->prev_free != 0) block_at(block->prev_free - 1)->next_free = block->next_free;
    else bins_[bin] = block->next_free;
    if (block->next_free != 0) block_at(block->next_free - 1)->prev_free = block->prev_free;
    if (bins_[bin] == 0) bitmap_ &= ~(1ull << bin);
}

// Returns null for a zero size, when no block fits, or when a check fails. A request of 20 needs
// 36 bytes with its header, rounded up to 48.
void* ArenaAllocator::allocate(size_t size) {
    if (magic_ != heap_magic || size == 0 || size > arena_size_) return nullptr;
    size_t need = round_up(size + header_bytes, alignment);
    if (need < min_block) need = min_block;

    // A bin whose every block is large enough: the next power of two up.
    int exact = floor_log2(need);
    // For a need of 48 the bin is 5, which may hold 32-byte blocks, so the search starts at bin 6;
    // a need of 64 can start at bin 6 itself.
    int start = ((uint64_t)1 << exact) == need ? exact : exact + 1;
    Block* found = nullptr;
    uint64_t candidates = start < bin_count ? bitmap_ & (~0ull << start) : 0;
    if (candidates != 0) {
        // The lowest set bit is the smallest bin that fits. The size is still compared, because a
        // block could sit in the wrong bin.
        if (!follow(bins_[std::countr_zero(candidates)], found) || found == nullptr || found->size() < need) {
            return nullptr;
        }
    } else if (bitmap_ & (1ull << exact)) {
        // Last resort: first fit inside the request's own bin. A damaged
        // list ends the search; a list longer than the arena holds blocks
        // runs in a circle.
        Block* b = nullptr;
        uint64_t steps = arena_size_ / min_block;
        for (uint64_t link = bins_[exact]; link != 0 && steps-- > 0; link = b->next_free) {
            if (!follow(link, b)) return nullptr;
            if (b->size() >= need) {
                found = b;
                break;
            }
        }
    }
    // Unlinking and splitting write to the list neighbours and to the block behind, so both checks
    // come before the first write.
    if (found == nullptr || !sound_neighbours(offset_of(found)) || !sound_links(found)) return nullptr;

    remove_free(found);
    uint64_t total = found->size();
    bool was_last = found->last();
    // A remainder under 32 bytes could not hold a header and links, so it stays with the block: a
    // need of 48 met by a 64-byte block hands out all 64.
    if (total - need >= min_block) {
        // Split: the tail stays free.
        auto* tail = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(found) + need);
        tail->set(total - need, was_last ? last_flag : 0);
        tail->prev_size = need;
        // The block behind now follows the tail, and its prev_size must say so or a later release
        // would step back to the wrong place.
        if (!was_last) {
            auto* after = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(tail) + tail->size());
            after->prev_size = tail->size();
        }
        insert_free(tail);
        // The tail has taken over the end of the arena, so the front part must not carry the last
        // flag.
        was_last = false;
        total = need;
    }
    found->set(total, used_flag | (was_last ? last_flag : 0));
    // Counts the payload actually handed out, rounding included, and not the size asked for;
    // release subtracts the same figure.
    used_ += total - header_bytes;
    return reinterpret_cast<uint8_t*>(found) + header_bytes;
}

// Releasing null succeeds and does nothing. False means the pointer or the heap failed a check,
// and the heap is left as it was.
bool ArenaAllocator::release(void* pointer) {
    if (pointer == nullptr) return true;
    if (magic_ != heap_magic) return false;
    // A live block of this arena: inside it at a block's place, a header the
    // allocator wrote with both neighbours agreeing, in use.
    const auto at = reinterpret_cast<uintptr_t>(pointer);
    const auto first = reinterpret_cast<uintptr_t>(first_block());
    // Tested before the subtraction, which would wrap to a huge offset for a pointer below the
    // first payload.
    if (at < first + header_bytes) return false;
    const uint64_t offset = at - header_bytes - first;
    if (!sound_header(offset) || !sound_neighbours(offset)) return false;
    auto* block = block_at(offset);
    if (!block->used()) return false;
    // Every free neighbour that merges, and the list the merged block joins,
    // is checked before anything is written.
    Block* next = block->last() ? nullptr : block_at(offset + block->size());
    Block* prev = block->prev_size == 0 ? nullptr : block_at(offset - block->prev_size);
    if (next != nullptr && next->used()) next = nullptr;
    if (prev != nullptr && prev->used()) prev = nullptr;
    if ((next != nullptr && !sound_links(next)) || (prev != nullptr && !sound_links(prev))) return false;
    // The final size decides the bin to check: 64 bytes merging with neighbours of 128 and 32 make
    // 224, which belongs to bin 7.
    const uint64_t merged = block->size() + (next ? next->size() : 0) + (prev ? prev->size() : 0);
    Block* head = nullptr;
    if (!follow(bins_[floor_log2(merged)], head)) return false;
    // insert_free will write the old head's prev_free. A head that is itself being merged leaves
    // the list before that, and its links have been checked already.
    if (head != nullptr && head != next && head != prev && head->prev_free != 0) return false;

    used_ -= block->size() - header_bytes;
    const uint64_t block_size = block->size();
    if (next != nullptr) {
        remove_free(next);
        // The merged block ends where next ended, so it takes its last flag from next.
        block->set(block_size + next->size(), next->last() ? last_flag : 0);
    } else {
        block->set(block_size, block->last() ? last_flag : 0);
    }
    if (prev != nullptr) {
        remove_free(prev);
        // Runs after the merge with next, so block->size() already covers both and the last flag
        // is the right one.
        prev->set(prev->size() + block->size(), block->last() ? last_flag : 0);
        block = prev;
    }
    // The merged block has grown, so its successor's record of the size before it is out of date.
    if (!block->last()) {
        auto* after = reinterpret_cast<Block*>(reinterpret_cast<uint8_t*>(block) + block->size());
        after->prev_size = block->size();
    }
    insert_free(block);
    return true;
}

// Gives payload bytes, without the header, and 0 when nothing is free. It stops at the first bin
// from the top that yields a block, since a lower bin holds only smaller ones; within the bin
// every block is compared, as 64 and 112 share bin 6.
size_t ArenaAllocator::largest_free_block() const {
    size_t best = 0;
    for (int bin = bin_count - 1; bin >= 0 && best == 0; bin--) {
        Block* b = nullptr;
        uint64_t steps = arena_size_ / min_block;
        for (uint64_t link = bins_[bin]; link != 0 && steps-- > 0 && follow(link, b); link = b->next_free) {
            size_t payload = b->size() - header_bytes;
            if (payload > best) best = payload;
        }
    }
    return best;
}

// Walks the blocks in address order first, then the free lists, and requires the two views to
// match. It changes nothing.
bool ArenaAllocator::check_consistency() const {
    if (magic_ != heap_magic) return false;
    uint64_t offset = 0, prev_size = 0, used = 0, free_blocks = 0;
    bool prev_free = false;
    for (;;) {
        if (!sound_header(offset)) return false;
        const Block* b = block_at(offset);
        if (b->prev_size != prev_size) return false;
        if (!b->used() && prev_free) return false; // two free neighbours were not merged
        if (b->used()) used += b->size() - header_bytes;
        else free_blocks++;
        prev_free = !b->used();
        prev_size = b->size();
        offset += b->size();
        if (b->last()) break;
    }
    // The payload summed over the used blocks must equal the running total kept by allocate and
    // release.
    if (offset != arena_size_ || used != used_) return false;
    uint64_t listed = 0;
    for (int bin = 0; bin < bin_count; bin++) {
        bool nonempty = bins_[bin] != 0;
        if (nonempty != ((bitmap_ >> bin) & 1)) return false;
        Block* b = nullptr;
        for (uint64_t link = bins_[bin]; link != 0; link = b->next_free) {
            // Counting against the free blocks found in the first walk also ends a list that runs
            // in a circle.
            if (!follow(link, b) || !sound_links(b) || floor_log2(b->size()) != bin || ++listed > free_blocks) {
                return false;
            }
        }
    }
    // A smaller count means that some free block is in no list and could never be handed out.
    return listed == free_blocks;
}

} // namespace recomp
