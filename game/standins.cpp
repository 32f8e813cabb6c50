// STAND-INS for game functions whose subsystems have not landed yet. Each
// sits at its real game address; the work that builds the real function
// deletes it here and nothing else changes.
#include "recomp/gamecode.hpp"
#include "recomp/rom.hpp"

// The game's entry (boot). Until the boot code lands it returns at once.
GAME_FUNC(0x80000400, recomp_entrypoint, 0x38) {
    (void)rdram;
    (void)ctx;
}

// ---- libultra replacements (runtime and OS layer) ----
// Least stand-ins for the ROM copy until the runtime's PI DMA and the OS
// layer's message queues land; the real ones replace them.

// STAND-IN: the message has always arrived already (the PI stand-in below
// completes at once and posts nothing); returns 0.
RUNTIME_FUNC(0x800A0990, osRecvMesg_recomp) {
    (void)rdram;
    recomp::ret(ctx, 0);
}

// STAND-IN: copies the ROM bytes at once on the calling thread. a3 device
// address, game address at sp+16, size at sp+20; posts no completion message.
// A host function for now: the address index does not list the libultra
// function's own address (0x800A42D0), which the runtime's replacement takes;
// its line in host-function-addresses.tsv goes with this stand-in.
HOST_FUNC(osPiStartDma_recomp) {
    auto [request, priority, direction, device, address, size] =
        recomp::args<uint32_t, int32_t, int32_t, uint32_t, uint32_t, uint32_t>(rdram, ctx);
    (void)request;
    (void)priority;
    (void)direction;
    recomp::do_rom_read(rdram, address, (device & 0x0FFFFFFFu) | 0x10000000u, size);
    recomp::ret(ctx, 0);
}
