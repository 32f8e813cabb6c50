// STAND-INS for game functions whose subsystems have not landed yet. Each
// sits at its real game address; the work that builds the real function
// deletes it here and nothing else changes.
#include "game/race/viewports.hpp"
#include "recomp/gamecode.hpp"

// The game's entry (boot). Until the boot code lands it returns at once.
GAME_FUNC(0x80000400, recomp_entrypoint, 0x38) {
    (void)rdram;
    (void)ctx;
}

// Race flow, HUD and camera: the viewport reset, as far as the display-list
// builder needs it. The race flow's viewport set-up replaces it.
HOST_FUNC(resetAllViewports) {
    (void)ctx;
    namespace gv = drimzel::race::game_viewport;
    for (uint32_t v = 0; v < drimzel::race::viewport_count; v++) {
        recomp::GameAddr vp = drimzel::race::viewport_address(v);
        for (uint32_t off = gv::enabled; off <= gv::fill_blue; off++) recomp::store_b(rdram, vp + off, 0);
        recomp::store_h(rdram, vp + gv::fade_alpha, 0);
        recomp::store_h(rdram, vp + gv::scale_z, 511);
        recomp::store_h(rdram, vp + gv::translate_z, 511);
        recomp::store_h(rdram, vp + gv::scale_w, 0);
        recomp::store_h(rdram, vp + gv::translate_w, 0);
    }
}

// Built by the game boot/scheduler work: the scheduler's graphics task queue,
// state + 0x05C.
HOST_FUNC(getSchedulerGraphicsTaskQueue) {
    auto [state] = recomp::args<recomp::GameAddr>(rdram, ctx);
    recomp::ret(ctx, state + 0x05Cu);
}
