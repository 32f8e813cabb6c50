// The sample DMA cache (AudioDmaState at 0x8015C928): lookups in the used
// list sorted by start address, fills by PI DMA, and the per-frame reclaim.
#include "game/audio/sample_dma.hpp"

#include "drimzel/log.hpp"
#include "game/audio/synthesis.hpp"
#include "game/engine/os_calls.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "stages.hpp"

using namespace drimzel::audio;
namespace os = drimzel::os;
using recomp::call;
using recomp::GameAddr;
using recomp::get;
using recomp::set;

namespace {

using buf = audio_dma_buffer;

// The least recently used buffer: the oldest last frame, the first in list
// order among equals.
GameAddr least_recently_used(uint8_t* rdram) {
    GameAddr oldest = get(rdram, audioDmaState, audio_dma_state::used_list);
    for (GameAddr b = oldest; b != 0; b = get(rdram, b, buf::next))
        if (get(rdram, b, buf::last_frame) < get(rdram, oldest, buf::last_frame)) oldest = b;
    return oldest;
}

void unlink_used(uint8_t* rdram, recomp_context* ctx, GameAddr b) {
    if (get(rdram, audioDmaState, audio_dma_state::used_list) == b)
        set(rdram, audioDmaState, audio_dma_state::used_list, get(rdram, b, buf::next));
    call(rdram, ctx, alUnlink, b);
}

// Hands back the silent buffer for a request the cache cannot serve in this
// frame (noted once).
void silent(uint8_t* rdram, recomp_context* ctx, uint32_t address, const char* why) {
    static bool noted = false;
    if (!noted) {
        noted = true;
        drimzel::log::warning(drimzel::log::game, "Sample DMA cache: ROM 0x%08X plays silent, %s", address, why);
    }
    recomp::ret(ctx, physical(rdram, ctx, silent_dma_buffer));
}

} // namespace

GAME_FUNC(0x800A0138, initAudioDmaCallback) {
    auto [state_out] = recomp::args<GameAddr>(rdram, ctx);
    if (get(rdram, audioDmaState, audio_dma_state::initialised) == 0) {
        set(rdram, audioDmaState, audio_dma_state::used_list, 0u);
        set(rdram, audioDmaState, audio_dma_state::free_list, get(rdram, audioDmaBuffers));
        set(rdram, audioDmaState, audio_dma_state::initialised, (uint8_t)1);
    }
    recomp::store_w(rdram, state_out, audioDmaState);
    recomp::ret(ctx, vram::audioDmaCallback);
}

// Mended: on a miss with no free buffer the game returns an address that
// holds nothing of the request, and it starts a DMA for every miss however
// many the completion queue can hold. Here the least recently used buffer
// leaves the used list and is filled with it, unless it was used in this
// frame too (commands already written for the frame read it): then, and
// once the frame's DMAs fill the completion queue, the request gets the
// silent buffer.
GAME_FUNC_ALTERED(0x8009FF80, audioDmaCallback) {
    auto [address, length, state] = recomp::args<uint32_t, int32_t, uint32_t>(rdram, ctx);
    (void)state;
    GameAddr after = 0;
    for (GameAddr b = get(rdram, audioDmaState, audio_dma_state::used_list); b != 0; b = get(rdram, b, buf::next)) {
        uint32_t start = get(rdram, b, buf::start);
        if (address < start) break;
        if ((int32_t)(start + dmaBufferSize) >= (int32_t)(address + (uint32_t)length)) {
            set(rdram, b, buf::last_frame, get(rdram, audioFrameCounter));
            recomp::ret(ctx, physical(rdram, ctx, get(rdram, b, buf::buffer) + (address - start)));
            return;
        }
        after = b;
    }

    const uint32_t k = get(rdram, dmaRequestsThisFrame);
    if (k >= (uint32_t)get(rdram, audioDmaQueue, kelvarn::mesg_queue::message_count)) {
        silent(rdram, ctx, address, "this frame's DMAs fill the completion queue");
        return;
    }
    GameAddr f = get(rdram, audioDmaState, audio_dma_state::free_list);
    if (f != 0) {
        set(rdram, audioDmaState, audio_dma_state::free_list, get(rdram, f, buf::next));
        call(rdram, ctx, alUnlink, f);
    } else {
        f = least_recently_used(rdram);
        if (f == 0 || get(rdram, f, buf::last_frame) == get(rdram, audioFrameCounter)) {
            silent(rdram, ctx, address, "every buffer is in use in this frame");
            return;
        }
        static bool noted = false;
        if (!noted) {
            noted = true;
            drimzel::log::warning(drimzel::log::game,
                                  "Sample DMA cache: no free buffer for ROM 0x%08X, the least recently used is reused",
                                  address);
        }
        if (f == after) after = get(rdram, f, buf::prev);
        unlink_used(rdram, ctx, f);
    }
    if (after != 0) {
        call(rdram, ctx, alLink, f, after);
    } else {
        GameAddr head = get(rdram, audioDmaState, audio_dma_state::used_list);
        set(rdram, f, buf::next, head);
        if (head != 0) set(rdram, head, buf::prev, f);
        set(rdram, f, buf::prev, 0u);
        set(rdram, audioDmaState, audio_dma_state::used_list, f);
    }
    set(rdram, f, buf::start, address & ~1u);
    set(rdram, f, buf::last_frame, get(rdram, audioFrameCounter));

    set(rdram, dmaRequestsThisFrame, k + 1);
    call(rdram, ctx, osPiStartDma_recomp, get(rdram, audioDmaRequests) + k * (uint32_t)dma_request_bytes,
         os::message_priority_normal, os::read, address & ~1u, get(rdram, f, buf::buffer), (uint32_t)dmaBufferSize,
         audioDmaQueue);
    recomp::ret(ctx, physical(rdram, ctx, get(rdram, f, buf::buffer)) + (address & 1u));
}

HOST_FUNC(reclaimAudioDmaBuffers) {
    for (uint32_t i = 0, n = get(rdram, dmaRequestsThisFrame); i < n; i++)
        call(rdram, ctx, osRecvMesg_recomp, audioDmaQueue, 0u, os::mesg_noblock);

    uint32_t frame = get(rdram, audioFrameCounter);
    GameAddr b = get(rdram, audioDmaState, audio_dma_state::used_list);
    while (b != 0) {
        GameAddr next = get(rdram, b, buf::next);
        if (get(rdram, b, buf::last_frame) + 1 < frame) {
            unlink_used(rdram, ctx, b);
            GameAddr free_head = get(rdram, audioDmaState, audio_dma_state::free_list);
            if (free_head != 0) {
                call(rdram, ctx, alLink, b, free_head);
            } else {
                set(rdram, b, buf::next, 0u);
                set(rdram, b, buf::prev, 0u);
                set(rdram, audioDmaState, audio_dma_state::free_list, b);
            }
        }
        b = next;
    }
    set(rdram, audioFrameCounter, frame + 1);
    set(rdram, dmaRequestsThisFrame, 0u);
}
