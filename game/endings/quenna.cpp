// Quenna's ending script (scene model 3): 49 states from her entrance at
// phase 0x13 to her final pose, her side of the handshake (she ends it by
// storing 5), and the tumbling board that she and Wuldo bring on stage.
#include "game/endings/characters.hpp"
#include "game/endings/effects.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/scene_models.hpp"
#include "game/racers/racer_draw.hpp"

using namespace drimzel::endings;
using drimzel::endings::actor::Push;
using drimzel::endings::actor::Script;

namespace {

constexpr uint32_t M = model::quenna;
constexpr int16_t facing_left = 0xC00, facing_right = 0x400;
using qa = quenna_actor;

struct Quenna : Script {
    Quenna(uint8_t* rdram, recomp_context* ctx) : Script(rdram, ctx, M) {}

    uint16_t moves() const { return recomp::get(rdram, node, qa::move_count); }
    void set_moves(uint16_t v) { recomp::set(rdram, node, qa::move_count, v); }
    int32_t z() const { return recomp::get(rdram, node, ending_actor::pos_z); }

    // The model drawn with her board.
    void draw_board() {
        recomp::call(rdram, ctx, addMainMenuSceneModelTexturedDrawCallback, model,
                     recomp::get(rdram, node, qa::board_shape), recomp::get(rdram, node, qa::board_texture));
    }
    // Rows 2 and 3: on a held frame one more play is counted, and after 16
    // the idle animation starts over.
    void idle_repeat(bool held) {
        if (!held) return;
        if (count() != 16) return;
        set_counter(0);
        animate(39);
    }
    // Runs of a slide by a fixed number of frames (rows 25 to 27).
    bool timed_slide(int32_t dx, uint16_t n) {
        loop();
        move(dx);
        push();
        bool done = frames_counted(n);
        draw_board();
        return done;
    }

    // One move step of the handshake; true when the move landed.
    bool move_step() {
        step();
        draw();
        uint16_t n = count();
        uint8_t turn = recomp::get(rdram, handshakeTurn);
        bool rightwards = turn == 1 || turn == 5;
        if (n >= 5) {
            set_counter(0);
            set_y(0);
            push();
            next(vram::updateEndingQuennaHandshakeAnimComplete);
            if (rightwards) {
                animate(58);
            } else {
                animate(60);
                set_moves((uint16_t)(moves() + 1));
            }
            if (moves() == 13 && turn == 5) {
                next(vram::updateEndingQuennaSlideRightSetPhase1A);
                animate(62);
                set_moves(0);
            }
            return true;
        }
        move(rightwards ? fx(16) : -fx(16), n < 3 ? 0x90000 : -0x90000);
        push();
        if (moves() == 13 && turn == 1 && n == 3) recomp::set(rdram, handshakeTurn, (uint8_t)5);
        return false;
    }
};

} // namespace

// Row 49: the final pose.
GAME_FUNC(0x800394E0, updateEndingQuennaFinalPose) {
    Quenna q(rdram, ctx);
    q.step();
    q.draw();
}

// Row 48.
GAME_FUNC(0x8003950C, updateEndingQuennaStartFinalPose) {
    Quenna q(rdram, ctx);
    q.step();
    q.draw();
    if (!q.phase(0x41)) return;
    q.animate(91);
    q.turn(facing_left);
    q.next(vram::updateEndingQuennaFinalPose);
}

// Row 47.
GAME_FUNC(0x80039584, updateEndingQuennaPhase40Prep) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    q.draw();
    if (!q.held_count(held, 20)) return;
    q.animate(90);
    q.set_phase(0x40);
    q.next(vram::updateEndingQuennaStartFinalPose);
}

// Row 46.
GAME_FUNC(0x80039610, updateEndingQuennaWaitBeforePhase40Prep) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    q.draw();
    if (!q.held_count(held, 27)) return;
    q.animate(89);
    q.phase_sparkle(48, -91);
    q.next(vram::updateEndingQuennaPhase40Prep);
}

// Row 45: towards the camera while the animation runs.
GAME_FUNC(0x8003969C, updateEndingQuennaWaitPhase3FAnim) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    if (!held) q.move(0, 0, fx(8));
    q.push();
    q.draw();
    if (!q.held_count(held, 20)) return;
    q.animate(88);
    q.next(vram::updateEndingQuennaWaitBeforePhase40Prep);
}

// Row 44.
GAME_FUNC(0x8003973C, updateEndingQuennaSpinUntilPhase3F) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    if (!held) {
        q.move(0x18000);
        q.push();
    }
    q.draw();
    if (!q.phase(0x3F)) return;
    q.set_counter(0);
    q.animate(87);
    q.next(vram::updateEndingQuennaWaitPhase3FAnim);
}

// Row 43: the tumble without the board, up by 8.0 for five frames, then down.
GAME_FUNC(0x800397C4, updateEndingQuennaTumbleToPhase3C) {
    Quenna q(rdram, ctx);
    bool ended = q.step();
    q.move(0, 0, -0x60000);
    q.hop(0x76000, fx(8), 5, actor::HopTest::before_increment);
    q.draw();
    if (!ended) return;
    q.set_counter(0);
    q.animate(93);
    q.next(vram::updateEndingQuennaSpinUntilPhase3F);
}

// Row 42.
GAME_FUNC(0x80039880, updateEndingQuennaExitUntilPhase3C) {
    Quenna q(rdram, ctx);
    q.loop();
    bool cue = q.slide_until(-0xA8000, 0x3C);
    q.draw_board();
    if (!cue) return;
    q.set_counter(0);
    q.animate(92);
    q.turn(facing_left);
    q.next(vram::updateEndingQuennaTumbleToPhase3C);
}

// Row 41.
GAME_FUNC(0x80039930, waitEndingQuennaPhase3A) {
    Quenna q(rdram, ctx);
    q.loop();
    q.draw_board();
    if (q.phase(0x3A)) q.next(vram::updateEndingQuennaExitUntilPhase3C);
}

// Row 40.
GAME_FUNC(0x8003998C, updateEndingQuennaSlideToCenter) {
    Quenna q(rdram, ctx);
    q.loop();
    bool there = q.slide(0x24000, fx(224));
    q.draw_board();
    if (there) q.next(vram::waitEndingQuennaPhase3A);
}

// Row 39.
GAME_FUNC(0x80039A14, waitEndingQuennaPhase38) {
    Quenna q(rdram, ctx);
    q.loop();
    q.draw_board();
    if (q.phase(0x38)) q.next(vram::updateEndingQuennaSlideToCenter);
}

// Row 38: 0x36 once she is at or left of 304.0, but not in the frame that
// reaches the bound.
GAME_FUNC(0x80039A70, updateEndingQuennaSlideLeftSetPhase36) {
    Quenna q(rdram, ctx);
    q.loop();
    q.move(-0x48000);
    bool there = q.x() <= fx(160);
    if (!there && q.x() <= fx(304)) actor::set_phase_if(rdram, 0x36, 0x35);
    if (there) q.set_x(fx(160));
    q.push();
    q.draw_board();
    if (there) q.next(vram::waitEndingQuennaPhase38);
}

// Row 37: unseen; the re-entry point is applied by row 38.
GAME_FUNC(0x80039B38, waitEndingQuennaPhase35) {
    Quenna q(rdram, ctx);
    if (!q.phase(0x35)) return;
    q.set_x(fx(400));
    q.set_z(-fx(8));
    q.next(vram::updateEndingQuennaSlideLeftSetPhase36);
}

// Row 36: the dive towards the camera and back; 0x32 from -240.0 on.
GAME_FUNC(0x80039B84, updateEndingQuennaSlideLeftFromFarRight) {
    Quenna q(rdram, ctx);
    q.loop();
    q.move(-0x48000);
    if (q.x() >= -fx(64)) q.move(0, 0, -0x48000);
    else if (q.z() < 0) q.move(0, 0, 0x70000);
    bool there = q.x() <= -fx(400);
    if (there) q.set_x(-fx(400));
    if (q.x() <= -fx(240)) actor::set_phase_if(rdram, 0x32, 0x31);
    q.push();
    q.draw_board();
    if (there) q.next(vram::waitEndingQuennaPhase35);
}

// Row 35: the last frame of animation 74 stays.
GAME_FUNC(0x80039C84, waitEndingQuennaPhase31) {
    Quenna q(rdram, ctx);
    q.step();
    q.draw_board();
    if (!q.phase(0x31)) return;
    q.animate(75);
    q.next(vram::updateEndingQuennaSlideLeftFromFarRight);
}

// Row 34: three plays of animation 74, each held for 28 frames.
GAME_FUNC(0x80039CEC, updateEndingQuennaSlideLeftSetPhase2E) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    uint16_t c = q.counter();
    if (!held) {
        q.move(-0xA000);
    } else {
        c = q.count();
        if (c == 28 || c == 56) q.animate(74);
    }
    q.push();
    q.draw_board();
    if (c != 84) return;
    q.set_phase(0x2E);
    q.next(vram::waitEndingQuennaPhase31);
}

// Row 33: drawn without the board.
GAME_FUNC(0x80039E08, updateEndingQuennaWaitBeforePhase2E) {
    Quenna q(rdram, ctx);
    bool done = q.frames_counted(15);
    q.draw();
    if (!done) return;
    q.animate(74);
    q.next(vram::updateEndingQuennaSlideLeftSetPhase2E);
}

// Row 32: the bound is tested only when the animation ends, and x keeps
// the value it has then.
GAME_FUNC(0x80039E5C, updateEndingQuennaRunLeftSetPhase2D) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    q.move(-0x28000);
    bool there = held && q.x() <= fx(128);
    if (held && !there) q.animate(75);
    q.push();
    q.draw_board();
    if (!there) return;
    q.set_counter(0);
    q.set_phase(0x2D);
    q.next(vram::updateEndingQuennaWaitBeforePhase2E);
}

// Row 31: unseen.
GAME_FUNC(0x80039F2C, waitEndingQuennaPhase2C) {
    Quenna q(rdram, ctx);
    if (!q.phase(0x2C)) return;
    q.animate(75);
    q.set_counter(0);
    q.next(vram::updateEndingQuennaRunLeftSetPhase2D);
}

// Row 30.
GAME_FUNC(0x80039F7C, updateEndingQuennaSlideRightSetPhase28) {
    Quenna q(rdram, ctx);
    q.loop();
    bool there = q.slide(0x28000, fx(400));
    q.draw_board();
    if (!there) return;
    q.set_phase(0x28);
    q.next(vram::waitEndingQuennaPhase2C);
}

// Row 29.
GAME_FUNC(0x8003A010, updateEndingQuennaWaitBeforeSlideRight) {
    Quenna q(rdram, ctx);
    q.loop();
    q.draw_board();
    if (q.frames_counted(65)) q.next(vram::updateEndingQuennaSlideRightSetPhase28);
}

// Row 28.
GAME_FUNC(0x8003A078, updateEndingQuennaSlideLeftToPose) {
    Quenna q(rdram, ctx);
    q.loop();
    bool there = q.slide(-0x28000, fx(128));
    q.draw_board();
    if (there) q.next(vram::updateEndingQuennaWaitBeforeSlideRight);
}

// Row 27.
GAME_FUNC(0x8003A108, updateEndingQuennaSlideRightAfterPause) {
    Quenna q(rdram, ctx);
    if (q.timed_slide(fx(2), 40)) q.next(vram::updateEndingQuennaSlideLeftToPose);
}

// Row 26.
GAME_FUNC(0x8003A190, updateEndingQuennaSlideLeftAfterPause) {
    Quenna q(rdram, ctx);
    if (q.timed_slide(-0x28000, 45)) q.next(vram::updateEndingQuennaSlideRightAfterPause);
}

// Row 25.
GAME_FUNC(0x8003A21C, updateEndingQuennaSlideRightToPhase23Wait) {
    Quenna q(rdram, ctx);
    if (q.timed_slide(0x28000, 30)) q.next(vram::updateEndingQuennaSlideLeftAfterPause);
}

// Row 24.
GAME_FUNC(0x8003A2A8, waitEndingQuennaPhase23) {
    Quenna q(rdram, ctx);
    q.loop();
    q.draw_board();
    if (q.frames_counted_in(45, 0x23)) q.next(vram::updateEndingQuennaSlideRightToPhase23Wait);
}

// Row 23: 0x21 once she is past 32.0, the clamping frame included.
GAME_FUNC(0x8003A324, updateEndingQuennaSlideRightSetPhase21) {
    Quenna q(rdram, ctx);
    q.loop();
    q.move(0x28000);
    bool there = q.x() >= fx(128);
    if (there) q.set_x(fx(128));
    if (q.x() >= fx(32)) actor::set_phase_if(rdram, 0x21, 0x20);
    q.push();
    q.draw_board();
    if (!there) return;
    q.set_counter(0);
    q.next(vram::waitEndingQuennaPhase23);
}

// Row 22.
GAME_FUNC(0x8003A3E0, updateEndingQuennaSlideLeftToFarLeft) {
    Quenna q(rdram, ctx);
    q.loop();
    bool there = q.slide(-0x60000, -fx(160));
    q.draw_board();
    if (there) q.next(vram::updateEndingQuennaSlideRightSetPhase21);
}

// Row 21: animation 74 over and over; three running frames in phase 0x1D
// give the cue 0x1E.
GAME_FUNC(0x8003A46C, updateEndingQuennaRepeatAnimUntilPhase20) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    if (held) q.animate(74);
    q.draw_board();
    if (!held && q.phase(0x1D) && q.count() == 3) {
        q.set_phase(0x1E);
        q.set_counter(0);
    }
    if (!q.phase(0x20)) return;
    q.set_counter(0);
    q.animate(75);
    q.next(vram::updateEndingQuennaSlideLeftToFarLeft);
}

// Row 20.
GAME_FUNC(0x8003A538, waitEndingQuennaPhase1D) {
    Quenna q(rdram, ctx);
    q.draw_board();
    if (!q.phase(0x1D)) return;
    q.animate(74);
    q.next(vram::updateEndingQuennaRepeatAnimUntilPhase20);
}

// Row 19.
GAME_FUNC(0x8003A598, updateEndingQuennaSlideLeftSetPhase1C) {
    Quenna q(rdram, ctx);
    q.loop();
    bool there = q.slide(-0x18000, fx(200));
    q.draw_board();
    if (!there) return;
    q.set_phase(0x1C);
    q.next(vram::waitEndingQuennaPhase1D);
}

// Row 18: the step back is applied by row 19.
GAME_FUNC(0x8003A634, updateEndingQuennaAfterIntroAnim2) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    q.draw_board();
    if (!held) return;
    q.animate(73);
    q.set_x(q.x() - fx(20));
    q.next(vram::updateEndingQuennaSlideLeftSetPhase1C);
}

// Row 17: from here on she carries the board.
GAME_FUNC(0x8003A6A8, updateEndingQuennaAfterIntroAnim1) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    q.draw_board();
    if (!held) return;
    q.animate(66);
    q.next(vram::updateEndingQuennaAfterIntroAnim2);
}

// Row 16: the cue 0x1B that takes the board prop away.
GAME_FUNC(0x8003A70C, updateEndingQuennaWaitBeforePhase1B) {
    Quenna q(rdram, ctx);
    q.draw();
    if (!q.frames_counted(30)) return;
    q.set_phase(0x1B);
    q.animate(65);
    q.next(vram::updateEndingQuennaAfterIntroAnim1);
}

// Row 15: no move in the frame the animation ends.
GAME_FUNC(0x8003A77C, updateEndingQuennaHopRightToIdle) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    if (!held) {
        q.move(fx(4));
        q.push();
    }
    q.draw();
    if (held) q.next(vram::updateEndingQuennaWaitBeforePhase1B);
}

// Row 14.
GAME_FUNC(0x8003A7EC, updateEndingQuennaHopRightToPose) {
    Quenna q(rdram, ctx);
    bool ended = q.step();
    q.hop(fx(7), fx(5), 5, actor::HopTest::after_increment);
    q.draw();
    if (!ended) return;
    q.set_counter(0);
    q.animate(64);
    q.next(vram::updateEndingQuennaHopRightToIdle);
}

// Row 13: the rise is applied in the next frame.
GAME_FUNC(0x8003A8A4, updateEndingQuennaSlideRightSetPhase1A) {
    Quenna q(rdram, ctx);
    q.move(fx(16));
    q.push();
    bool ended = q.step();
    q.draw();
    q.move(0, fx(5));
    if (!ended) return;
    q.set_counter(0);
    q.set_phase(0x1A);
    q.animate(63);
    q.next(vram::updateEndingQuennaHopRightToPose);
}

// Row 12: the landing played out, at double speed from her third move to
// the left on; then the turn passes on.
GAME_FUNC(0x8003A944, updateEndingQuennaHandshakeAnimComplete) {
    Quenna q(rdram, ctx);
    bool ended = q.step();
    if (q.moves() >= 3) ended = q.step();
    q.draw();
    if (!ended) return;
    actor::pass_handshake(rdram);
    q.next(vram::startEndingQuennaHandshakeLoop);
}

// Row 11: one move step a frame, two once she has made three moves to the
// left (the second only if the first did not land).
GAME_FUNC(0x8003A9E0, updateEndingQuennaHandshakeLoop) {
    Quenna q(rdram, ctx);
    if (q.move_step()) return;
    if (q.moves() >= 3) q.move_step();
}

// Row 10: her turns are 1 (to the right) and 3 (to the left).
GAME_FUNC(0x8003AC00, startEndingQuennaHandshakeLoop) {
    Quenna q(rdram, ctx);
    q.draw();
    bool right = actor::handshake_is(rdram, 1);
    if (!right && !actor::handshake_is(rdram, 3)) return;
    q.turn(facing_right);
    if (!right) {
        q.animate(59);
    } else if (q.counter() == 15) { // the first entry, from row 9: the move starts at its top
        q.animate(57);
        q.set_counter(2);
        q.set_y(fx(18));
    } else {
        q.animate(61);
    }
    q.next(vram::updateEndingQuennaHandshakeLoop);
}

// Row 9: the counter is left at 15 for row 10.
GAME_FUNC(0x8003ACD0, waitEndingQuennaPhase19) {
    Quenna q(rdram, ctx);
    q.draw();
    if (q.count() != 15) return;
    q.set_phase(0x19);
    q.push();
    q.next(vram::startEndingQuennaHandshakeLoop);
}

// Row 8.
GAME_FUNC(0x8003AD40, updateEndingQuennaWaitThenSetPhase18) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    q.draw();
    if (!q.held_count(held, 10)) return;
    q.set_phase(0x18);
    q.next(vram::waitEndingQuennaPhase19);
}

// Row 7: drawn before the move; the step back in z is applied by row 9.
GAME_FUNC(0x8003ADC0, updateEndingQuennaSlideLeftUntilPhase17) {
    Quenna q(rdram, ctx);
    q.loop();
    q.draw();
    q.move(-0x30000, 0, -0x10000);
    bool there = q.x() <= fx(45);
    if (there) q.set_x(fx(45));
    q.push();
    if (!there) return;
    q.set_z(-fx(2));
    q.animate(56);
    q.set_phase(0x17);
    q.turn(facing_right);
    q.next(vram::updateEndingQuennaWaitThenSetPhase18);
}

// Row 6: animation 55 played twice.
GAME_FUNC(0x8003AE8C, updateEndingQuennaBlinkThenSlideLeft) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    q.draw();
    if (!q.replay(held, 55, 2)) return;
    q.set_counter(0);
    q.animate(15);
    q.turn(facing_left);
    q.next(vram::updateEndingQuennaSlideLeftUntilPhase17);
}

// Row 5.
GAME_FUNC(0x8003AF6C, updateEndingQuennaStartBlinkLoop) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    q.draw();
    if (!held) return;
    q.set_moves(0);
    q.animate(55);
    q.next(vram::updateEndingQuennaBlinkThenSlideLeft);
}

// Row 4: she moves while animation 40 plays; its second running frame
// spawns the poof (the counter runs on, so only once).
GAME_FUNC(0x8003AFC0, updateEndingQuennaSlideRightUntilPhase16) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    if (!held) {
        q.move(0x48000);
        q.push();
        if (q.count() == 2) q.poof(-20, -64, 1);
    }
    q.draw();
    if (!q.phase(0x16)) return;
    q.set_counter(0);
    q.animate(54);
    q.next(vram::updateEndingQuennaStartBlinkLoop);
}

// Row 3.
GAME_FUNC(0x8003B074, waitEndingQuennaPhase15) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    q.draw();
    if (!q.phase(0x15)) {
        q.idle_repeat(held);
        return;
    }
    q.set_counter(0);
    q.turn(facing_right);
    q.animate(40);
    q.next(vram::updateEndingQuennaSlideRightUntilPhase16);
}

// Row 2: in from the right, beside her board.
GAME_FUNC(0x8003B134, updateEndingQuennaSlideLeftSetPhase14) {
    Quenna q(rdram, ctx);
    bool held = q.step();
    q.move(-0x48000);
    bool there = q.x() <= fx(224);
    if (there) q.set_x(fx(224));
    else q.idle_repeat(held);
    q.push();
    q.draw();
    if (!there) return;
    q.set_phase(0x14);
    q.next(vram::waitEndingQuennaPhase15);
}

// Row 1: unseen until 0x13, which brings her board on stage.
GAME_FUNC(0x8003B1F8, waitEndingQuennaPhase13) {
    Quenna q(rdram, ctx);
    if (!q.phase(0x13)) return;
    recomp::call(rdram, ctx, spawnEndingCreditsTumblingSnowboard, q.x() + 0x48000, fx(72), -fx(9),
                 recomp::get(rdram, q.node, qa::board_shape), recomp::get(rdram, q.node, qa::board_texture), 2);
    q.next(vram::updateEndingQuennaSlideLeftSetPhase14);
}

GAME_FUNC(0x8003B264, initEndingCreditsQuenna) {
    GameAddr node = actor::node_arg(rdram, ctx);
    recomp::set(rdram, node, qa::move_count, (uint16_t)0);
    recomp::set(rdram, node, qa::board_shape, (uint16_t)0);
    recomp::set(rdram, node, qa::board_texture, (uint16_t)3);
    actor::enter(rdram, ctx, node, M, 0x3B48000, 0, 39);
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::waitEndingQuennaPhase13);
}

// ---- The tumbling board ----

namespace {

using tb = tumbling_board;
namespace fxm = drimzel::fixed;

GameAddr board_rotation(GameAddr node) { return node + tb::transform; }

void queue_board(uint8_t* rdram, recomp_context* ctx, GameAddr node) {
    recomp::call(rdram, ctx, addRenderCallback, board_queue, vram::drawEndingCreditsTumblingSnowboard, node);
}

uint16_t board_count(uint8_t* rdram, GameAddr node) {
    uint16_t n = (uint16_t)(recomp::get(rdram, node, tb::counter) + 1);
    recomp::set(rdram, node, tb::counter, n);
    return n;
}

int32_t board_coord(uint8_t* rdram, GameAddr node, uint32_t k) { return recomp::get(rdram, node, tb::position[k]); }
void add_board_coord(uint8_t* rdram, GameAddr node, uint32_t k, int32_t d) {
    recomp::set(rdram, node, tb::position[k], recomp::add32(board_coord(rdram, node, k), d));
}

// rotation := YX(0x400, 0x400) x Z(angle), and, for the rest pose, that
// times X(0x300).
void spin_board(uint8_t* rdram, recomp_context* ctx, GameAddr node, int32_t angle, bool rest) {
    recomp::StackFrame frame(rdram, ctx, 3 * 24);
    GameAddr yx = frame.addr(0), z = frame.addr(24), x = frame.addr(48);
    recomp::call(rdram, ctx, makeFixedRotationYX, yx, 0x400, 0x400);
    recomp::call(rdram, ctx, makeFixedRotationZ, z, angle);
    if (!rest) {
        recomp::call(rdram, ctx, multiplyFixedMatrix3s, yx, z, board_rotation(node));
        return;
    }
    GameAddr product = z; // the product is copied before X is multiplied onto it
    recomp::call(rdram, ctx, multiplyFixedMatrix3s, yx, z, x);
    for (uint32_t k = 0; k < 9; k++) recomp::store_h(rdram, product + 2 * k, recomp::mem_h(rdram, x + 2 * k));
    recomp::call(rdram, ctx, makeFixedRotationX, x, 0x300);
    recomp::call(rdram, ctx, multiplyFixedMatrix3s, product, x, board_rotation(node));
}

} // namespace

// Mended: with the callback-task pool full the game went on to write the
// board into the node it got back (0), far outside the writable memory; here
// there is simply no board that time.
GAME_FUNC_ALTERED(0x8003B308, spawnEndingCreditsTumblingSnowboard) {
    auto [x, y, z, shape, texture, variant] =
        recomp::args<int32_t, int32_t, int32_t, uint16_t, uint16_t, uint8_t>(rdram, ctx);
    GameAddr node = (GameAddr)recomp::call(rdram, ctx, createCallbackTaskWithUserId,
                                           vram::updateEndingCreditsTumblingSnowboardSlideIn, 0, 100, variant);
    if (node == 0) return;
    recomp::set(rdram, lastBoardTask, node);
    recomp::set(rdram, node, tb::position[0], x);
    recomp::set(rdram, node, tb::position[1], y);
    recomp::set(rdram, node, tb::position[2], z);
    recomp::call(rdram, ctx, makeFixedRotationYX, board_rotation(node), 0x400, 0x400);
    recomp::set(rdram, node, tb::shape, shape);
    recomp::set(rdram, node, tb::texture, texture);
}

// Drawn when the frame scratch has room for its matrix.
GAME_FUNC(0x8003B39C, drawEndingCreditsTumblingSnowboard) {
    GameAddr node = actor::node_arg(rdram, ctx);
    GameAddr matrix = (GameAddr)recomp::call(rdram, ctx, allocFixedTransformMatrix, board_rotation(node));
    if (matrix == 0) return;
    recomp::call(rdram, ctx, drawSnowboardModel, matrix, recomp::get(rdram, node, tb::shape),
                 recomp::get(rdram, node, tb::texture));
}

// Row 4: gone at 0x1B, without a draw in that frame.
GAME_FUNC(0x8003B3E0, updateEndingCreditsTumblingSnowboardWaitForRemove) {
    GameAddr node = actor::node_arg(rdram, ctx);
    if (actor::phase_is(rdram, 0x1B)) {
        recomp::call(rdram, ctx, removeCallbackTask, node);
        return;
    }
    queue_board(rdram, ctx, node);
}

// Row 3: Wuldo's board bounces off to the right; Quenna's tumbles and comes
// to rest after 20 frames.
GAME_FUNC(0x8003B430, updateEndingCreditsTumblingSnowboardBounce) {
    GameAddr node = actor::node_arg(rdram, ctx);
    int32_t n = board_count(rdram, node);
    bool wuldos = recomp::get(rdram, node, tb::user_id) == 1;
    int32_t angle;
    if (wuldos) {
        add_board_coord(rdram, node, 1, (n <= 5 ? 0x80000 : 0x124000) - n * 0x15000);
        add_board_coord(rdram, node, 0, 0xC0000);
        angle = 0x1000 - 64 * n;
    } else {
        add_board_coord(rdram, node, 1, n <= 4 ? 0x40000 - n * 0x8000 : -(n * 0x3800 + 0x17800));
        add_board_coord(rdram, node, 0, 0x1D000);
        angle = 0x1000 - 40 * n;
    }
    spin_board(rdram, ctx, node, angle, false);
    bool done = wuldos ? board_coord(rdram, node, 0) >= fx(400) : n == 20;
    if (done) {
        recomp::set(rdram, node, tb::counter, (uint16_t)0);
        if (!wuldos) {
            recomp::set(rdram, node, tb::position[1], 0x8BD1E);
            spin_board(rdram, ctx, node, 0xC00, true);
        }
        recomp::call(rdram, ctx, setCallbackTaskCallback, node,
                     vram::updateEndingCreditsTumblingSnowboardWaitForRemove);
    }
    queue_board(rdram, ctx, node);
}

// Row 2.
GAME_FUNC(0x8003B6F0, waitEndingCreditsTumblingSnowboardPhase15) {
    GameAddr node = actor::node_arg(rdram, ctx);
    if (actor::phase_is(rdram, 0x15))
        recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::updateEndingCreditsTumblingSnowboardBounce);
    queue_board(rdram, ctx, node);
}

// Row 1: 162 frames of 4.5 to the left.
GAME_FUNC(0x8003B740, updateEndingCreditsTumblingSnowboardSlideIn) {
    GameAddr node = actor::node_arg(rdram, ctx);
    add_board_coord(rdram, node, 0, -0x48000);
    if (board_count(rdram, node) == 162) {
        recomp::set(rdram, node, tb::counter, (uint16_t)0);
        recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::waitEndingCreditsTumblingSnowboardPhase15);
    }
    queue_board(rdram, ctx, node);
}
