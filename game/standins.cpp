// STAND-INS for game functions whose subsystems have not landed yet. Each
// sits at its real game address; the work that builds the real function
// deletes it here and nothing else changes.
#include "game/engine/game_tasks.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "recomp/gamecode.hpp"

// ---- Menus, Controller Pak screens and credits (replaced by their work) ----
// Each sub-flow the router opens runs one frame as group 4: outcome 0 (forward),
// its opener resumed, group 4 removed.

namespace {
void one_frame_sub_flow(uint8_t* rdram, recomp_context* ctx, uint8_t opener) {
    recomp::set(rdram, drimzel::race::flow_result_word, 0u);
    recomp::call(rdram, ctx, resumeGameTask, opener);
    recomp::call(rdram, ctx, removeGameTask, drimzel::race::group::sub_flow);
}
void router_sub_flow(uint8_t* rdram, recomp_context* ctx) {
    one_frame_sub_flow(rdram, ctx, drimzel::race::group::router);
}
void no_op_state(uint8_t* rdram, recomp_context* ctx) {
    (void)rdram;
    (void)ctx;
}
} // namespace

GAME_FUNC(0x800097E0, initCourseSelectMenu) { router_sub_flow(rdram, ctx); }

// The shop's money panel that the course select's backdrop creates in the
// shop's game mode stands still and draws nothing yet.
GAME_FUNC(0x8002E568, initShopMenuMoneyPanelForCourseSelectReturn) { no_op_state(rdram, ctx); }
