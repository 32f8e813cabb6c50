// The game's blocking ROM copy.
#pragma once

#include <cstdint>

#include "game/engine/boot.hpp"
#include "recomp.h"

namespace drimzel::dma {

using boot::rom_dma_queue; // created by initGameSystems
constexpr uint32_t chunk_bytes = 0x2000;
constexpr uint32_t io_message_bytes = 24; // OSIoMesg on the caller's stack

} // namespace drimzel::dma

extern "C" {
void dmaReadRom(uint8_t* rdram, recomp_context* ctx);
}
