// The C library's memory and string primitives and long division, over game
// memory.
#include "game/engine/libultra.hpp"
#include "recomp/gamecode.hpp"

using recomp::GameAddr;

// Copies forward, byte by byte; overlapping ranges are not handled.
HOST_FUNC(memcpy_recomp) {
    auto [dst, src, n] = recomp::args<GameAddr, GameAddr, uint32_t>(rdram, ctx);
    for (uint32_t i = 0; i < n; i++) recomp::store_b(rdram, dst + i, recomp::mem_bu(rdram, src + i));
    recomp::ret(ctx, dst);
}

// Source first; copies backward when the destination overlaps the source
// from above.
HOST_FUNC(_bcopy) {
    auto [src, dst, n] = recomp::args<GameAddr, GameAddr, uint32_t>(rdram, ctx);
    if (dst > src && dst - src < n) {
        for (uint32_t i = n; i-- > 0;) recomp::store_b(rdram, dst + i, recomp::mem_bu(rdram, src + i));
    } else {
        for (uint32_t i = 0; i < n; i++) recomp::store_b(rdram, dst + i, recomp::mem_bu(rdram, src + i));
    }
    recomp::ret(ctx, dst);
}

HOST_FUNC(_bzero) {
    auto [dst, n] = recomp::args<GameAddr, uint32_t>(rdram, ctx);
    for (uint32_t i = 0; i < n; i++) recomp::store_b(rdram, dst + i, 0);
}

HOST_FUNC(strchr_recomp) {
    auto [s, c] = recomp::args<GameAddr, uint32_t>(rdram, ctx);
    uint8_t want = (uint8_t)c;
    for (GameAddr p = s;; p++) {
        uint8_t ch = recomp::mem_bu(rdram, p);
        if (ch == want) {
            recomp::ret(ctx, p);
            return;
        }
        if (ch == 0) break;
    }
    recomp::ret(ctx, 0);
}

HOST_FUNC(strlen_recomp) {
    auto [s] = recomp::args<GameAddr>(rdram, ctx);
    uint32_t n = 0;
    while (recomp::mem_bu(rdram, s + n) != 0) n++;
    recomp::ret(ctx, n);
}

// {quotient, remainder} at the result address, which is also returned. A
// zero divisor and INT_MIN / -1 trap as the game's compiled division does.
HOST_FUNC(ldiv_recomp) {
    auto [result, num, den] = recomp::args<GameAddr, int32_t, int32_t>(rdram, ctx);
    if (den == 0) do_break(0x80F07180u);
    if (den == -1 && num == INT32_MIN) do_break(0x80F07180u);
    int32_t q = recomp::div_s32(num, den);
    recomp::store_w(rdram, result, (uint32_t)q);
    recomp::store_w(rdram, result + 4, (uint32_t)(num - den * q));
    recomp::ret(ctx, result);
}

// Two 64-bit values, upper word first.
HOST_FUNC(lldiv_recomp) {
    auto [result, num, den] = recomp::args<GameAddr, int64_t, int64_t>(rdram, ctx);
    uint64_t q, r;
    DDIV(num, den, &q, &r);
    uint64_t rem = (uint64_t)num - (uint64_t)den * q;
    recomp::store_d(rdram, result, q);
    recomp::store_d(rdram, result + 8, rem);
    recomp::ret(ctx, result);
}
