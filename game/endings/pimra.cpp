// Pimra's ending script (scene model 1): 36 states from her entrance at
// phase 0x09 to her final pose; she gives the cues 0x0D, 0x0F, 0x12, 0x2A,
// 0x2F, 0x33 and 0x37.
#include "game/endings/characters.hpp"
#include "game/endings/effects.hpp"

using namespace drimzel::endings;
using drimzel::endings::actor::Push;
using drimzel::endings::actor::Script;

namespace {

constexpr uint32_t M = model::pimra;
constexpr int16_t facing_left = 0xC00, facing_right = 0x400;

struct Pimra : Script {
    Pimra(uint8_t* rdram, recomp_context* ctx) : Script(rdram, ctx, M) {}
};

} // namespace

// Row 36: the final pose.
GAME_FUNC(0x80035220, updateEndingPimraFinalPose) {
    Pimra p(rdram, ctx);
    p.step();
    p.draw();
}

// Row 35.
GAME_FUNC(0x8003524C, updateEndingPimraStartFinalPose) {
    Pimra p(rdram, ctx);
    p.step();
    p.draw();
    if (!p.phase(0x41)) return;
    p.animate(91);
    p.turn(facing_left);
    p.next(vram::updateEndingPimraFinalPose);
}

// Row 34.
GAME_FUNC(0x800352C4, waitEndingPimraPhase40) {
    Pimra p(rdram, ctx);
    p.step();
    p.draw();
    if (!p.phase(0x40)) return;
    p.set_counter(0);
    p.animate(90);
    p.next(vram::updateEndingPimraStartFinalPose);
}

// Row 33: the sparkle whose end sets the phase back to 0x03 while row 34 waits.
GAME_FUNC(0x80035320, updateEndingPimraPhase40Prep) {
    Pimra p(rdram, ctx);
    bool held = p.step();
    p.draw();
    if (!p.held_count(held, 26)) return;
    p.animate(89);
    p.phase_sparkle(83, -100);
    p.next(vram::waitEndingPimraPhase40);
}

// Row 32.
GAME_FUNC(0x800353AC, updateEndingPimraWaitBeforePhase40Prep) {
    Pimra p(rdram, ctx);
    bool held = p.step();
    p.draw();
    if (!p.held_count(held, 20)) return;
    p.animate(88);
    p.next(vram::updateEndingPimraPhase40Prep);
}

// Row 31: drawn, then moved while the animation runs.
GAME_FUNC(0x8003542C, updateEndingPimraSpinUntilPhase3F) {
    Pimra p(rdram, ctx);
    bool held = p.step();
    p.draw();
    if (!held) {
        p.move(0x18000);
        p.push();
    }
    if (!p.phase(0x3F)) return;
    p.set_counter(0);
    p.animate(87);
    p.next(vram::updateEndingPimraWaitBeforePhase40Prep);
}

// Row 30: up by 8.0 for five frames, then down until the animation ends.
GAME_FUNC(0x800354BC, updateEndingPimraTumbleToPhase3C) {
    Pimra p(rdram, ctx);
    bool ended = p.step();
    p.hop(0x76000, fx(8), 5, actor::HopTest::before_increment);
    p.draw();
    if (!ended) return;
    p.set_counter(0);
    p.animate(93);
    p.next(vram::updateEndingPimraSpinUntilPhase3F);
}

// Row 29.
GAME_FUNC(0x8003556C, updateEndingPimraExitUntilPhase3C) {
    Pimra p(rdram, ctx);
    p.loop();
    bool cue = p.slide_until(-0xA8000, 0x3C);
    p.draw();
    if (!cue) return;
    p.set_counter(0);
    p.animate(92);
    p.aura_off(1);
    p.next(vram::updateEndingPimraTumbleToPhase3C);
}

// Row 28.
GAME_FUNC(0x80035600, waitEndingPimraPhase3A) {
    Pimra p(rdram, ctx);
    p.loop();
    p.draw();
    if (p.phase(0x3A)) p.next(vram::updateEndingPimraExitUntilPhase3C);
}

// Row 27.
GAME_FUNC(0x8003564C, updateEndingPimraSlideToCenter) {
    Pimra p(rdram, ctx);
    p.loop();
    bool there = p.slide(0x24000, fx(288));
    p.draw();
    if (there) p.next(vram::waitEndingPimraPhase3A);
}

// Row 26.
GAME_FUNC(0x800356C8, waitEndingPimraPhase38) {
    Pimra p(rdram, ctx);
    p.loop();
    p.draw();
    if (p.phase(0x38)) p.next(vram::updateEndingPimraSlideToCenter);
}

// Row 25.
GAME_FUNC(0x80035714, updateEndingPimraSlideLeftSetPhase37) {
    Pimra p(rdram, ctx);
    p.loop();
    bool there = p.slide(-0x48000, fx(256));
    p.draw();
    if (!there) return;
    p.set_phase(0x37);
    p.next(vram::waitEndingPimraPhase38);
}

// Row 24: unseen; the re-entry point is applied by row 25.
GAME_FUNC(0x800357A4, waitEndingPimraPhase36) {
    Pimra p(rdram, ctx);
    if (!p.phase(0x36)) return;
    p.set_x(fx(400));
    p.next(vram::updateEndingPimraSlideLeftSetPhase37);
}

// Row 23.
GAME_FUNC(0x800357E8, updateEndingPimraSlideLeftSetPhase33) {
    Pimra p(rdram, ctx);
    p.loop();
    bool there = p.slide(-0x48000, -fx(400));
    p.draw();
    if (!there) return;
    p.set_phase(0x33);
    p.next(vram::waitEndingPimraPhase36);
}

// Row 22.
GAME_FUNC(0x80035878, waitEndingPimraPhase32Aura) {
    Pimra p(rdram, ctx);
    if (!p.step()) p.set_z(0);
    p.push();
    p.draw();
    if (!p.phase(0x32)) return;
    p.animate(82);
    p.turn(facing_left);
    p.aura_off(0);
    p.aura(19, -58, 1);
    p.next(vram::updateEndingPimraSlideLeftSetPhase33);
}

// Row 21: drawn holding her pose.
GAME_FUNC(0x8003592C, waitEndingPimraPhase30Vanish) {
    Pimra p(rdram, ctx);
    p.draw();
    if (!p.phase(0x30)) return;
    p.animate(81);
    p.poof(6, -64, 0);
    p.next(vram::waitEndingPimraPhase32Aura);
}

// Row 20: moves while the animation runs, then counts ten held frames.
GAME_FUNC(0x80035990, updateEndingPimraDashRightSetPhase2F) {
    Pimra p(rdram, ctx);
    bool done = false;
    if (!p.step()) p.move(fx(2));
    else done = p.count() == 10;
    p.push();
    p.draw();
    if (!done) return;
    p.set_counter(0);
    p.set_phase(0x2F);
    p.next(vram::waitEndingPimraPhase30Vanish);
}

// Row 19: drawn holding her pose; 20 frames of phase 0x2E.
GAME_FUNC(0x80035A2C, waitEndingPimraPhase2E) {
    Pimra p(rdram, ctx);
    p.draw();
    if (!p.frames_counted_in(20, 0x2E)) return;
    p.animate(80);
    p.next(vram::updateEndingPimraDashRightSetPhase2F);
}

// Row 18.
GAME_FUNC(0x80035AA4, updateEndingPimraWaitPhase2EAnim) {
    Pimra p(rdram, ctx);
    bool ended = p.step();
    p.draw();
    if (!ended) return;
    p.set_counter(0);
    p.next(vram::waitEndingPimraPhase2E);
}

// Row 17.
GAME_FUNC(0x80035AFC, updateEndingPimraDriftAfterPhase2D) {
    Pimra p(rdram, ctx);
    p.step();
    bool cue = p.slide_until(0x2800, 0x2D);
    p.draw();
    if (!cue) return;
    p.animate(79);
    p.poof(8, -64, 0);
    p.next(vram::updateEndingPimraWaitPhase2EAnim);
}

// Row 16: the speed lines (absent when the pool has no node).
GAME_FUNC(0x80035B88, waitEndingPimraPhase2B) {
    Pimra p(rdram, ctx);
    p.loop();
    p.draw();
    if (!p.phase(0x2B)) return;
    p.animate(77);
    p.create(vram::initEndingCreditsPimraSpeedLines);
    p.next(vram::updateEndingPimraDriftAfterPhase2D);
}

// Row 15.
GAME_FUNC(0x80035BF4, updateEndingPimraRunRightThenPhase2A) {
    Pimra p(rdram, ctx);
    p.loop();
    bool there = p.slide(fx(18), -fx(96));
    p.draw();
    if (!there) return;
    p.set_phase(0x2A);
    p.next(vram::waitEndingPimraPhase2B);
}

// Row 14: unseen; her depth is applied by row 15.
GAME_FUNC(0x80035C78, waitEndingPimraPhase29) {
    Pimra p(rdram, ctx);
    if (!p.phase(0x29)) return;
    p.animate(76);
    p.set_z(fx(10));
    p.next(vram::updateEndingPimraRunRightThenPhase2A);
}

// Row 13: the unclamped x is shown on arrival.
GAME_FUNC(0x80035CC8, updateEndingPimraSlideFarLeftSetPhase12) {
    Pimra p(rdram, ctx);
    bool there = p.slide(-fx(2), -fx(400), Push::before_test);
    p.loop();
    p.draw();
    if (!there) return;
    p.set_phase(0x12);
    p.next(vram::waitEndingPimraPhase29);
}

// Row 12.
GAME_FUNC(0x80035D54, updateEndingPimraWaitBeforeSlideFarLeft) {
    Pimra p(rdram, ctx);
    p.loop();
    p.draw();
    if (p.frames_counted(50)) p.next(vram::updateEndingPimraSlideFarLeftSetPhase12);
}

// Row 11: the unclamped x is shown on arrival.
GAME_FUNC(0x80035DB4, updateEndingPimraSlideRightToPose) {
    Pimra p(rdram, ctx);
    p.loop();
    bool there = p.slide(fx(6), -fx(88), Push::before_test);
    p.draw();
    if (there) p.next(vram::updateEndingPimraWaitBeforeSlideFarLeft);
}

// Row 10: unseen until 0x11, then in from the left.
GAME_FUNC(0x80035E28, waitEndingPimraPhase11) {
    Pimra p(rdram, ctx);
    if (!p.phase(0x11)) return;
    p.set_x(-fx(400));
    p.push();
    p.turn(facing_right);
    p.animate(31);
    p.next(vram::updateEndingPimraSlideRightToPose);
}

// Row 9: the unclamped x is shown on arrival.
GAME_FUNC(0x80035EA8, updateEndingPimraExitRightSetPhase0F) {
    Pimra p(rdram, ctx);
    p.loop();
    bool there = p.slide(fx(6), fx(400), Push::before_test);
    p.draw();
    if (!there) return;
    p.set_phase(0x0F);
    p.next(vram::waitEndingPimraPhase11);
}

// Row 8.
GAME_FUNC(0x80035F28, waitEndingPimraPhase0E) {
    Pimra p(rdram, ctx);
    p.loop();
    p.draw();
    if (!p.phase(0x0E)) return;
    p.animate(31);
    p.next(vram::updateEndingPimraExitRightSetPhase0F);
}

// Row 7: twelve held frames, then the run dust (absent when the pool has no
// node).
GAME_FUNC(0x80035F80, updateEndingPimraStartRunDust) {
    Pimra p(rdram, ctx);
    bool held = p.step();
    p.draw();
    if (!p.held_count(held, 12)) return;
    p.animate(21);
    p.create(vram::initEndingCreditsPimraRunDust);
    p.next(vram::waitEndingPimraPhase0E);
}

// Row 6: three completed runs of animation 19 (runs, not frames).
GAME_FUNC(0x8003600C, updateEndingPimraRepeatAnimThenVanish) {
    Pimra p(rdram, ctx);
    bool done = p.replay(p.step(), 19, 3);
    p.draw();
    if (!done) return;
    p.set_counter(0);
    p.set_phase(0x0D);
    p.animate(20);
    p.poof(8, -64, 0);
    p.next(vram::updateEndingPimraStartRunDust);
}

// Row 5.
GAME_FUNC(0x800360CC, startEndingPimraRepeatAnim) {
    Pimra p(rdram, ctx);
    bool ended = p.step();
    p.draw();
    if (!ended) return;
    p.animate(19);
    p.next(vram::updateEndingPimraRepeatAnimThenVanish);
}

// Row 4: 70 frames from its start, held or not.
GAME_FUNC(0x8003611C, updateEndingPimraWaitBeforeRepeatAnim) {
    Pimra p(rdram, ctx);
    p.step();
    p.draw();
    if (!p.frames_counted(70)) return;
    p.animate(18);
    p.delayed_sparkle(-11, -88, 1);
    p.next(vram::startEndingPimraRepeatAnim);
}

// Row 3: into the picture while the animation runs.
GAME_FUNC(0x80036198, waitEndingPimraPhase0C) {
    Pimra p(rdram, ctx);
    if (!p.step()) {
        p.move(0, 0, -fx(6));
        p.push();
    }
    p.draw();
    if (!p.phase(0x0C)) return;
    p.animate(17);
    p.next(vram::updateEndingPimraWaitBeforeRepeatAnim);
}

// Row 2: the frame that finds 0x0B keeps the previous position, though x has
// advanced (row 3 starts from the advanced x).
GAME_FUNC(0x80036218, updateEndingPimraEnterUntilPhase0B) {
    Pimra p(rdram, ctx);
    p.move(0x39435);
    bool cue = p.phase(0x0B);
    if (!cue) {
        p.push();
        p.loop();
    }
    p.draw();
    if (!cue) return;
    p.animate(16);
    p.poof(10, -64, 0);
    p.next(vram::waitEndingPimraPhase0C);
}

// Row 1: unseen until 0x09.
GAME_FUNC(0x800362B4, waitEndingPimraPhase9) {
    Pimra p(rdram, ctx);
    if (p.phase(0x09)) p.next(vram::updateEndingPimraEnterUntilPhase0B);
}

GAME_FUNC(0x800362E8, initEndingCreditsPimra) {
    GameAddr node = actor::node_arg(rdram, ctx);
    actor::enter(rdram, ctx, node, M, -fx(400), facing_right, 15);
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::waitEndingPimraPhase9);
}
