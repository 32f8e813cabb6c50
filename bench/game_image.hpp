// The game image a game-code benchmark starts from: reserved game memory
// with the game's sections registered and a context whose stack pointer is
// the test stack's; the memory is released at the end.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/sections.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rdram.hpp"

namespace bench {

struct GameImage {
    static constexpr uint32_t stack_top = 0x80780000u;
    GameImage() : rdram(recomp::reserve_rdram()) {
        drimzel::register_game_sections();
        recomp::overlays::init_overlays();
        recomp_init_context(&ctx);
        ctx.r29 = (gpr)(int64_t)(int32_t)stack_top;
    }
    ~GameImage() { recomp::release_rdram(rdram); }
    GameImage(const GameImage&) = delete;

    // The heap, the render scratch buffers and the callback tasks with the
    // race's quotas, as a race's actors find them.
    void start_race_tasks() {
        recomp::call(rdram, &ctx, initRelocatableHeap);
        recomp::call(rdram, &ctx, allocRenderCallbackScratchBuffer);
        recomp::call(rdram, &ctx, allocMenuRenderScratchBuffers);
        recomp::call(rdram, &ctx, initCallbackTaskScheduler, 1);
    }
    GameImage& operator=(const GameImage&) = delete;

    uint8_t* rdram;
    recomp_context ctx;
};

} // namespace bench
