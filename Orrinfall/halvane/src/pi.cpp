/*
 * Serves the game's cartridge-bus calls by copying at once, within the call. The DMA entry points
 * turn their arguments into a bus address and hand it to do_dma, which picks ROM or SRAM by
 * address range and then posts the completion message. The cart and drive init calls fill in
 * handles in game memory, whose base address the EPi calls later combine with a device address.
 * Calls with no implementation end the process with a message.
 */
#include "recomp/pi.hpp"

#include <cstdio>
#include <string>

#include "drimzel/log.hpp"
#include "kelvarn/error_handling.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "recomp/address_space.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/rom.hpp"
#include "recomp/save.hpp"

namespace recomp {
namespace {

constexpr uint32_t sram_base = 0x08000000u;
constexpr uint32_t rom_base = 0x10000000u;

// Callers rely on this not returning: do_dma would otherwise carry on with a refused transfer.
[[noreturn]] void fatal(const char* text) {
    kelvarn::error_handling::message_box(text);
    kelvarn::error_handling::quick_exit(__FILE__, __LINE__, __func__, 1);
}

// SRAM access under a save type that does not permit it ends the process, before the save buffer
// is touched.
void require_sram() {
    if (!sram_allowed()) fatal("Attempted to use SRAM saving with other save type");
}

[[noreturn]] void raw_dma_stub(const char* name) {
    std::string text = std::string("Stub `") + name +
                       "` function called!\n"
                       "Most likely this is because a libultra function that calls it was not identified in the "
                       "recompiled game.\n"
                       "Please report this problem, with the name of the game and the steps that led to it.\n\n"
                       "The application will close now, bye and good luck!";
    fatal(text.c_str());
}

} // namespace

// A nonzero direction writes from game memory to the device, zero reads into it. Addresses from
// 0x08000000 up to 0x0FFFFFFF are SRAM, so 0x08000100 becomes save offset 0x100; everything from
// 0x10000000 up is ROM.
void do_dma(uint8_t* rdram, int32_t queue, uint64_t address, uint32_t bus_address, uint32_t size, uint32_t direction) {
    if (direction != 0) {
        if (bus_address >= rom_base) fatal("ROM DMA write unimplemented");
        if (bus_address < sram_base) {
            drimzel::log::warning(drimzel::log::runtime, "[WARN] PI DMA write to unknown region, phys address 0x%08X",
                                  bus_address);
            // Leaves before the enqueue below, so no completion message is posted for this
            // transfer.
            return;
        }
        require_sram();
        save_write(rdram, (int32_t)address, bus_address - sram_base, size);
    } else {
        if (bus_address >= rom_base) {
            do_rom_read(rdram, address, bus_address, size);
        } else if (bus_address < sram_base) {
            drimzel::log::warning(drimzel::log::runtime, "[WARN] PI DMA read from unknown region, phys address 0x%08X",
                                  bus_address);
            return;
        } else {
            require_sram();
            save_read(rdram, (int32_t)address, bus_address - sram_base, size);
        }
    }
    // Posted after the copy, so a thread woken by the message finds the data in place.
    kelvarn::enqueue_external_message_src(queue, 0, false, kelvarn::EventMessageSource::PI);
}

} // namespace recomp

RUNTIME_FUNC(0x800A42D0, osPiStartDma_recomp) {
    auto [request, priority, direction, device, address, size, queue] =
        recomp::args<uint32_t, int32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t>(rdram, ctx);
    (void)request;
    (void)priority;
    // The top four bits are replaced, so every address lands in the ROM range: 0xB0001000 becomes
    // 0x10001000. SRAM is therefore out of reach through this call, and a write ends in the fatal
    // ROM case.
    recomp::do_dma(rdram, queue, address, (device & 0x0FFFFFFFu) | 0x10000000u, size, direction);
    recomp::ret(ctx, 0);
}

HOST_FUNC(osEPiStartDma_recomp) {
    auto [handle, message, direction] = recomp::args<uint32_t, uint32_t, uint32_t>(rdram, ctx);
    using namespace recomp;
    uint32_t base = recomp::get(rdram, handle, pi_handle::base_address);
    uint32_t device = recomp::get(rdram, message, io_message::device_address);
    // Combining with OR accepts a device address with or without the ROM base: 0xB0000000 with
    // either 0x1000 or 0x10001000 gives 0xB0001000.
    do_dma(rdram, (int32_t)recomp::get(rdram, message, io_message::return_queue),
           recomp::get(rdram, message, io_message::dram_address), physical_address(base | device),
           recomp::get(rdram, message, io_message::length), direction);
    ret(ctx, 0);
}

HOST_FUNC(osEPiReadIo_recomp) {
    auto [handle, device, out] = recomp::args<uint32_t, uint32_t, uint32_t>(rdram, ctx);
    using namespace recomp;
    uint32_t bus = physical_address(recomp::get(rdram, handle, pi_handle::base_address) | device);
    if (bus > 0x10000000u) do_rom_pio(rdram, out, bus);
    ret(ctx, 0);
}

// The handle lives at a fixed address in game memory, so repeated calls rewrite the same fields
// and return the same pointer.
RUNTIME_FUNC(0x800AA6A0, osCartRomInit_recomp) {
    using namespace recomp;
    recomp::set(rdram, cart_handle_address, pi_handle::type, 0);
    recomp::set(rdram, cart_handle_address, pi_handle::domain, 0);
    recomp::set(rdram, cart_handle_address, pi_handle::base_address, 0xB0000000u);
    ret(ctx, cart_handle_address);
}

HOST_FUNC(osDriveRomInit_recomp) {
    using namespace recomp;
    recomp::set(rdram, drive_handle_address, pi_handle::type, 1);
    recomp::set(rdram, drive_handle_address, pi_handle::domain, 0);
    recomp::set(rdram, drive_handle_address, pi_handle::base_address, 0xA6000000u);
    ret(ctx, drive_handle_address);
}

HOST_FUNC(osPiGetStatus_recomp) {
    (void)rdram;
    // Zero reports an idle interface, which holds because a transfer is finished before its start
    // call returns.
    recomp::ret(ctx, 0);
}

HOST_FUNC(osPiRawStartDma_recomp) {
    (void)rdram;
    (void)ctx;
    recomp::raw_dma_stub("osPiRawStartDma_recomp");
}

RUNTIME_FUNC(0x800AAA50, osEPiRawStartDma_recomp) {
    (void)rdram;
    (void)ctx;
    recomp::raw_dma_stub("osEPiRawStartDma_recomp");
}

// Transfers complete at once: nothing to serialise, no PI manager thread.
HOST_FUNC(__osPiGetAccess_recomp) {
    (void)rdram;
    (void)ctx;
}
HOST_FUNC(__osPiRelAccess_recomp) {
    (void)rdram;
    (void)ctx;
}
RUNTIME_FUNC(0x800A3EE0, osCreatePiManager_recomp) {
    (void)rdram;
    (void)ctx;
}
