// The game's blocking ROM copy: chunks of at most 8 KiB through the PI, each
// waited for on the ROM DMA queue before the next starts.
#include "game/engine/dma.hpp"

#include <algorithm>

#include "game/engine/os_calls.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::dma;
using recomp::GameAddr;
namespace os = drimzel::os;

// The game invalidates the data cache over each chunk first; host memory is
// coherent, so that call has nothing to do and is left out.
HOST_FUNC(dmaReadRom) {
    auto [cartridge, destination, count] = recomp::args<uint32_t, GameAddr, uint32_t>(rdram, ctx);
    recomp::StackFrame io_message(rdram, ctx, io_message_bytes);
    while (count != 0) {
        uint32_t n = std::min(count, chunk_bytes);
        recomp::call(rdram, ctx, osPiStartDma_recomp, io_message.addr(), os::message_priority_normal, os::read,
                     cartridge, destination, n, rom_dma_queue);
        recomp::call(rdram, ctx, osRecvMesg_recomp, rom_dma_queue, (GameAddr)0, os::mesg_block);
        cartridge += n;
        destination += n;
        count -= n;
    }
}
