// A developer's viewer of the racers' motion animations: racer 0's model
// stands at the origin with a camera on it; player 1 steps through the motion
// clips by number (C-up, C-down), plays a clip continuously (C-left held) or
// a frame at a time (C-right), and toggles the reversed board stance (Z).
// The clip number is printed on the screen. Nothing in the game enters it: a
// build with DRIMZEL_MOTION_VIEWER set installs it from the race scene's
// set-up (enterRaceMotionAnimationDebugViewer).
#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/viewport_lists.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_results.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/viewports.hpp"
#include "game/racers/motion.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_draw.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
using recomp::GameAddr;
using rp = drimzel::racers::race_player;
namespace menus = drimzel::menus;
namespace mv = drimzel::race::motion_viewer;
namespace button = drimzel::menus::button;

namespace {

GameAddr viewer_racer() { return drimzel::racers::racer_address(0); }

void step_animation(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, stepRaceMotionLoopingAnimation, viewer_racer());
}

} // namespace

HOST_FUNC(initRaceMotionAnimationDebugViewer) {
    recomp::call(rdram, ctx, setRaceCameraMode, 0, mv::camera_mode);
    const GameAddr r = viewer_racer();
    for (auto angle : {rp::lean, rp::yaw, rp::pitch}) recomp::set(rdram, r, angle, 0);
    for (uint32_t axis = 0; axis < 3; axis++) recomp::set(rdram, r, rp::position[axis], 0);
    recomp::set(rdram, r, rp::motion_clip_index, 0);
    recomp::set(rdram, r, rp::corner_lift, mv::standing_lift);
    recomp::set(rdram, r, rp::ground_clearance, 0);
    recomp::set(rdram, r, rp::mode, mv::reselect);
    recomp::set(rdram, r, rp::racer_index, 0);
    recomp::call(rdram, ctx, initRaceMotionModelParts, r);
}

// A clip asked for is selected (and shown a frame in) on the next frame;
// otherwise the buttons are taken in a fixed order, so C-up and C-down
// together leave the number and reselect the clip, and C-left held with
// C-right pressed steps two frames.
HOST_FUNC(updateRaceMotionAnimationDebugViewer) {
    const GameAddr r = viewer_racer();
    if (recomp::get(rdram, r, rp::mode) == mv::reselect) {
        recomp::set(rdram, r, rp::mode, mv::selected);
        recomp::call(rdram, ctx, setRaceMotionAnimation, r, (int32_t)recomp::get(rdram, r, rp::motion_clip_index));
        step_animation(rdram, ctx);
    } else {
        const uint32_t pressed = recomp::mem_wu(rdram, menus::pressed_word(0));
        const uint32_t held = recomp::mem_wu(rdram, menus::held_word(0));
        if (pressed & button::z)
            recomp::set(rdram, r, rp::state_flags,
                        recomp::get(rdram, r, rp::state_flags) == 0 ? mv::reversed_stance : 0u);
        const int16_t clip = recomp::get(rdram, r, rp::motion_clip_index);
        if ((pressed & button::c_up) && clip > 0) {
            recomp::set(rdram, r, rp::motion_clip_index, (int16_t)(clip - 1));
            recomp::set(rdram, r, rp::mode, mv::reselect);
        }
        if (pressed & button::c_down) {
            recomp::set(rdram, r, rp::mode, mv::reselect);
            recomp::set(rdram, r, rp::motion_clip_index, (int16_t)(recomp::get(rdram, r, rp::motion_clip_index) + 1));
        }
        if (held & button::c_left) step_animation(rdram, ctx);
        if (pressed & button::c_right) step_animation(rdram, ctx);
    }
    recomp::call(rdram, ctx, addRenderCallback, mv::model_queue, drimzel::racers::draw::vram::drawRacePlayerModel, r);
    recomp::call(rdram, ctx, addRenderCallback, mv::number_queue, vram::drawRaceMotionAnimationDebugViewerMotionNumber,
                 0u);
}

HOST_FUNC(drawRaceMotionAnimationDebugViewerMotionNumber) {
    hud::NumberText text(rdram, ctx);
    text.format(mv::number_format, (int32_t)recomp::get(rdram, viewer_racer(), rp::motion_clip_index));
    recomp::call(rdram, ctx, drawMenuAsciiTextDefaultScale, mv::number_x, mv::number_y, text.addr(),
                 mv::number_palette);
}

// The group-2 state a debug build enters from the race scene's set-up: the
// viewer's set-up once, the picture uncovered, then the viewer every frame.
HOST_FUNC(enterRaceMotionAnimationDebugViewer) {
    recomp::call(rdram, ctx, initRaceMotionAnimationDebugViewer);
    recomp::set(rdram, drimzel::frame::menu_fade_alpha, 0);
    scene::next_state(rdram, ctx, vram::updateRaceMotionAnimationDebugViewer);
}
