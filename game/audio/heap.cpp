// The audio heap: one bump allocator that the music and synthesis libraries
// take all their memory from at start-up; nothing is ever freed.
#include <cstdio>

#include "game/audio/synthesis.hpp"
#include "kelvarn/error_handling.hpp"
#include "stages.hpp"

using namespace drimzel::audio;
using recomp::get;
using recomp::set;

HOST_FUNC(alHeapInit) {
    auto [heap, base, length] = recomp::args<GameAddr, uint32_t, int32_t>(rdram, ctx);
    uint32_t aligned = (base + 15u) & ~15u;
    set(rdram, heap, audio_library_heap::base, aligned);
    set(rdram, heap, audio_library_heap::current, aligned);
    set(rdram, heap, audio_library_heap::length, recomp::sub32(length, (int32_t)(aligned - base)));
    set(rdram, heap, audio_library_heap::count, 0);
}

// Mended: the game forms count x size and the new end in 32 bits, so a
// request whose size or end overflows took a smaller block (or moved the
// cursor back); here such a request fails like any other that does not fit.
HOST_FUNC(alHeapDBAlloc) {
    auto [unused0, unused1, heap, count, size] =
        recomp::args<uint32_t, uint32_t, GameAddr, int32_t, int32_t>(rdram, ctx);
    (void)unused0;
    (void)unused1;
    int64_t bytes = ((int64_t)count * size + 15) & ~(int64_t)15;
    uint64_t current = get(rdram, heap, audio_library_heap::current);
    uint64_t end =
        (uint64_t)get(rdram, heap, audio_library_heap::base) + (int64_t)get(rdram, heap, audio_library_heap::length);
    if (bytes < 0 || current + (uint64_t)bytes > end || current + (uint64_t)bytes > 0xFFFFFFFFu) {
        recomp::ret(ctx, 0u);
        return;
    }
    set(rdram, heap, audio_library_heap::current, (uint32_t)(current + (uint64_t)bytes));
    recomp::ret(ctx, (uint32_t)current);
}

namespace drimzel::audio {

void fail(const char* text) {
    kelvarn::error_handling::message_box(text);
    kelvarn::error_handling::quick_exit(__FILE__, __LINE__, __func__, 1);
}

// Mended: the game does not test the allocations it builds the driver from
// and writes through address 0 when one fails; here the program ends with a
// message naming what had no room.
GameAddr build_alloc(uint8_t* rdram, recomp_context* ctx, GameAddr heap, int32_t count, int32_t size,
                     const char* what) {
    auto block = (GameAddr)recomp::call(rdram, ctx, alHeapDBAlloc, 0u, 0u, heap, count, size);
    if (block == 0) {
        char text[160];
        std::snprintf(text, sizeof text, "The audio heap has no room for the %s (%d x %d bytes)", what, count, size);
        fail(text);
    }
    return block;
}

} // namespace drimzel::audio
