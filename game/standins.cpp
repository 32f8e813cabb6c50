// STAND-INS for game functions whose subsystems have not landed yet. Each
// sits at its real game address; the work that builds the real function
// deletes it here and nothing else changes.
#include "recomp/gamecode.hpp"

// The game's entry (boot). Until the boot code lands it returns at once.
GAME_FUNC(0x80000400, recomp_entrypoint, 0x38) {
    (void)rdram;
    (void)ctx;
}

// STAND-IN until the frame scratch lands: the bump allocation in the frame
// scratch in use, over its globals (cursor 0x801121BC, base 0x801121C0, bytes
// used 0x80123754). At most 32767 bytes can be in use.
GAME_FUNC(0x80048594, allocMenuRenderScratch) {
    auto [size] = recomp::args<uint32_t>(rdram, ctx);
    uint32_t n = (size + 3u) & ~3u;
    uint32_t cursor = recomp::mem_wu(rdram, 0x801121BCu);
    uint32_t next = cursor + n;
    uint32_t used = next - recomp::mem_wu(rdram, 0x801121C0u);
    if (used >= 32768u) {
        recomp::ret(ctx, 0);
        return;
    }
    recomp::store_w(rdram, 0x801121BCu, next);
    recomp::store_w(rdram, 0x80123754u, used);
    recomp::ret(ctx, cursor);
}
