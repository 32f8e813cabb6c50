// The sample DMA cache: 32 rdram buffers of 4096 ROM bytes each that serve
// the sample loaders' reads, filled by PI DMA on a miss and returned to the
// free list when two audio frames pass without a use. A miss that finds
// every buffer used in the same frame, or the frame's DMAs at the
// completion queue's size, reads silence.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::audio {

// AudioDmaState.
struct audio_dma_state : recomp::Record<12> {
    static constexpr auto initialised = field<uint8_t>(0x0); // 0 until the first initAudioDmaCallback
    static constexpr auto used_list = field<uint32_t>(0x4);  // sorted by start, ascending
    static constexpr auto free_list = field<uint32_t>(0x8);
};

// AudioDmaBuffer; its first two words are the links alLink and alUnlink use.
struct audio_dma_buffer : recomp::Record<20> {
    static constexpr auto next = field<uint32_t>(0x00);
    static constexpr auto prev = field<uint32_t>(0x04);
    static constexpr auto start = field<uint32_t>(0x08);      // ROM address of the first cached byte, even
    static constexpr auto last_frame = field<uint32_t>(0x0C); // audioFrameCounter at the last fill or use
    static constexpr auto buffer = field<uint32_t>(0x10);     // rdram, dma_buffer_bytes
};

constexpr int32_t dmaBufferCount = 32;
constexpr int32_t dmaBufferSize = 4096;
// Bytes of one DMA request record.
constexpr int32_t dma_request_bytes = 24;

// A buffer of dmaBufferSize zero bytes the cache hands back when it cannot
// serve a request in the frame; it lies in the memory above the game's own
// 8 MiB, which only the host uses, and initAudioSynthesizer clears it.
constexpr recomp::GameAddr silent_dma_buffer = 0x80FFF000u;

constexpr recomp::GameAddr audioDmaState = 0x8015C928u;
constexpr recomp::GameAddr audioDmaQueue = 0x8015C948u;           // completion queue, 2 x dmaBufferCount messages
constexpr recomp::Global<uint32_t> audioDmaBuffers{0x8015C964u};  // the audio_dma_buffer array
constexpr recomp::Global<uint32_t> audioDmaRequests{0x8015C968u}; // 2 x dmaBufferCount request records
constexpr recomp::Global<uint32_t> audioDmaMessages{0x8015C96Cu}; // the completion queue's messages
constexpr recomp::Global<int32_t> audioDmaBufferBytes{0x8015C970u};
constexpr recomp::Global<uint32_t> audioFrameCounter{0x800DF290u};
constexpr recomp::Global<uint32_t> dmaRequestsThisFrame{0x800DF294u};

namespace vram {
constexpr recomp::GameAddr audioDmaCallback = 0x8009FF80u;
constexpr recomp::GameAddr initAudioDmaCallback = 0x800A0138u;
} // namespace vram

} // namespace drimzel::audio

extern "C" {
void audioDmaCallback(uint8_t* rdram, recomp_context* ctx);
void initAudioDmaCallback(uint8_t* rdram, recomp_context* ctx);
void reclaimAudioDmaBuffers(uint8_t* rdram, recomp_context* ctx);
}
