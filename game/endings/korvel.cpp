// Korvel's ending script (scene model 0): from his entrance at phase 0x02 to
// the final pose that gives the cue 0x42. He leads the handshake, slows the
// snowboard icon twice and carries the actor shadow for one stretch.
#include "game/endings/characters.hpp"
#include "game/endings/effects.hpp"

using namespace drimzel::endings;
using drimzel::endings::actor::Push;
using drimzel::endings::actor::Script;

namespace {

constexpr uint32_t M = model::korvel;
constexpr int16_t facing_left = 0xC00, facing_right = 0x400;
constexpr uint32_t rising_star = vram::initEndingCreditsKorvelRisingStar;

struct Korvel : Script {
    Korvel(uint8_t* rdram, recomp_context* ctx) : Script(rdram, ctx, M) {}
    uint8_t spin() const { return recomp::get(rdram, iconSpinStep); }
    void set_spin(uint8_t v) { recomp::set(rdram, iconSpinStep, v); }
    // One handshake frame: the turn taken back from 4, and while it is
    // Korvel's (0) the move animation stepped `steps` times; a completed move
    // passes the turn and counts. True when the count reaches n.
    bool handshake(int steps, uint16_t n) {
        if (actor::handshake_is(rdram, 4)) {
            recomp::set(rdram, handshakeTurn, (uint8_t)0);
            animate(43);
        }
        if (actor::handshake_is(rdram, 0)) {
            bool done = false;
            for (int i = 0; i < steps; i++) done = step();
            if (done) {
                actor::pass_handshake(rdram);
                if (count() == n) return true;
            }
        }
        return false;
    }
    void shadow_on_korvel() {
        recomp::set(rdram, shadow_record, actor_shadow::scene_model, (uint8_t)M);
        recomp::set(rdram, shadow_record, actor_shadow::part_index, (uint8_t)11);
        recomp::set(rdram, shadow_record, actor_shadow::offset[1], fx(-24));
    }
};

} // namespace

GAME_FUNC(0x80032A80, noopEndingCreditsKorvel) {
    (void)rdram;
    (void)ctx;
}

// Row 74: the final pose; on its 150th frame the cue 0x42, once.
GAME_FUNC(0x80032A88, updateEndingKorvelFinalPose) {
    Korvel k(rdram, ctx);
    k.step();
    k.draw();
    if (k.counter() < 150 && k.count() == 150) k.set_phase(0x42);
}

// Row 73.
GAME_FUNC(0x80032AF0, updateEndingKorvelStartFinalPose) {
    Korvel k(rdram, ctx);
    bool held = k.step();
    k.draw();
    if (!k.held_count(held, 65)) return;
    k.animate(86);
    k.set_phase(0x41);
    k.turn(facing_left);
    k.next(vram::updateEndingKorvelFinalPose);
}

// Row 72.
GAME_FUNC(0x80032B94, waitEndingKorvelPhase40) {
    Korvel k(rdram, ctx);
    k.step();
    k.draw();
    if (!k.phase(0x40)) return;
    k.set_counter(0);
    k.animate(85);
    k.next(vram::updateEndingKorvelStartFinalPose);
}

// Row 71.
GAME_FUNC(0x80032BF0, updateEndingKorvelPhase40Prep) {
    Korvel k(rdram, ctx);
    bool held = k.step();
    k.draw();
    if (!k.held_count(held, 30)) return;
    k.animate(84);
    k.phase_sparkle(10, -100);
    k.next(vram::waitEndingKorvelPhase40);
}

// Row 70.
GAME_FUNC(0x80032C74, updateEndingKorvelWaitPhase3FAnim) {
    Korvel k(rdram, ctx);
    bool held = k.step();
    k.draw();
    if (!k.held_count(held, 20)) return;
    k.animate(83);
    k.next(vram::updateEndingKorvelPhase40Prep);
}

// Row 69: moves only while the animation runs.
GAME_FUNC(0x80032CF4, updateEndingKorvelSpinUntilPhase3F) {
    Korvel k(rdram, ctx);
    if (!k.step()) {
        k.move(0x18000);
        k.push();
    }
    k.draw();
    if (!k.phase(0x3F)) return;
    k.set_counter(0);
    k.animate(34);
    k.next(vram::updateEndingKorvelWaitPhase3FAnim);
}

// Row 68: a hop to the right; its second frame gives the cue 0x3C.
GAME_FUNC(0x80032D7C, updateEndingKorvelTumbleToPhase3C) {
    Korvel k(rdram, ctx);
    bool ended = k.step();
    k.hop(fx(8), fx(8), 5, actor::HopTest::before_increment);
    if (k.counter() == 2) k.set_phase(0x3C);
    k.draw();
    if (!ended) return;
    k.set_counter(0);
    k.animate(33);
    k.next(vram::updateEndingKorvelSpinUntilPhase3F);
}

// Row 67.
GAME_FUNC(0x80032E48, updateEndingKorvelExitUntilPhase3B) {
    Korvel k(rdram, ctx);
    k.loop();
    bool cue = k.slide_until(-fx(9), 0x3B);
    k.draw();
    if (!cue) return;
    k.animate(32);
    k.turn(facing_left);
    k.aura_off(1);
    k.next(vram::updateEndingKorvelTumbleToPhase3C);
}

// Row 66.
GAME_FUNC(0x80032EF0, waitEndingKorvelPhase3A) {
    Korvel k(rdram, ctx);
    k.loop();
    k.draw();
    if (k.phase(0x3A)) k.next(vram::updateEndingKorvelExitUntilPhase3B);
}

// Row 65: the icon step down by 1 every 15 frames to 2, then 16 frames to
// the cue 0x39.
GAME_FUNC(0x80032F3C, updateEndingKorvelSlowRotationWipe) {
    Korvel k(rdram, ctx);
    k.loop();
    k.draw();
    if (k.spin() > 2) {
        actor::step_icon_spin(rdram, k.node, 15, -1, 2); // leaves the counter at 0 with the step at 2
        return;
    }
    if (!k.frames_counted(16)) return;
    k.set_phase(0x39);
    k.next(vram::waitEndingKorvelPhase3A);
}

// Row 64.
GAME_FUNC(0x80032FF0, updateEndingKorvelSlideToCenter) {
    Korvel k(rdram, ctx);
    k.loop();
    bool there = k.slide(0x24000, fx(80));
    k.draw();
    if (there) k.next(vram::updateEndingKorvelSlowRotationWipe);
}

// Row 63.
GAME_FUNC(0x8003306C, waitEndingKorvelPhase37) {
    Korvel k(rdram, ctx);
    k.loop();
    k.draw();
    if (!k.frames_counted_in(30, 0x37)) return;
    k.set_phase(0x38);
    k.next(vram::updateEndingKorvelSlideToCenter);
}

// Row 62: on the way the cue 0x35, stored only while the phase is 0x34.
GAME_FUNC(0x800330EC, updateEndingKorvelSlideLeftFromFarRight) {
    Korvel k(rdram, ctx);
    k.loop();
    bool there = k.slide(-0x48000, -fx(32));
    if (!there && k.x() <= fx(208)) actor::set_phase_if(rdram, 0x35, 0x34);
    k.draw();
    if (there) k.next(vram::waitEndingKorvelPhase37);
}

// Row 61: off stage and unseen; the re-entry point is applied by row 62.
GAME_FUNC(0x800331A8, waitEndingKorvelPhase34) {
    Korvel k(rdram, ctx);
    if (!k.phase(0x34)) return;
    k.set_x(fx(400));
    k.set_z(0);
    k.aura_off(0);
    k.aura(28, -48, 1);
    k.next(vram::updateEndingKorvelSlideLeftFromFarRight);
}

// Row 60.
GAME_FUNC(0x8003320C, updateEndingKorvelDashOffLeft) {
    Korvel k(rdram, ctx);
    k.loop();
    bool there = k.slide(-0x48000, -fx(400));
    k.draw();
    if (!there) return;
    k.aura_off(1);
    k.next(vram::waitEndingKorvelPhase34);
}

// Row 59: the vanish retreat; its second frame gives the cue 0x30.
GAME_FUNC(0x8003329C, updateEndingKorvelVanishRetreat) {
    Korvel k(rdram, ctx);
    bool ended = k.step();
    k.hop(-fx(16), fx(20), 3, actor::HopTest::after_increment);
    if (k.counter() == 2) k.set_phase(0x30);
    k.draw();
    if (!ended) return;
    k.set_counter(0);
    k.set_y(0);
    k.push();
    k.animate(27);
    k.aura_off(0);
    k.aura(28, -48, 1);
    k.next(vram::updateEndingKorvelDashOffLeft);
}

// Row 58.
GAME_FUNC(0x800333A8, waitEndingKorvelPhase2F) {
    Korvel k(rdram, ctx);
    k.draw();
    if (!k.phase(0x2F)) return;
    k.animate(78);
    k.poof(8, -64, 0);
    k.next(vram::updateEndingKorvelVanishRetreat);
}

// Row 57.
GAME_FUNC(0x8003340C, updateEndingKorvelDriftAfterPhase2D) {
    Korvel k(rdram, ctx);
    k.loop();
    bool cue = k.slide_until(0x2000, 0x2D);
    k.draw();
    if (cue) k.next(vram::waitEndingKorvelPhase2F);
}

// Row 56: runs while the animation plays; the frame it ends x stays.
GAME_FUNC(0x80033478, updateEndingKorvelRunLeftThenPhase2B) {
    Korvel k(rdram, ctx);
    bool ended = k.step();
    if (!ended) {
        k.move(-fx(10));
        k.push();
    }
    k.draw();
    if (!ended) return;
    k.animate(68);
    k.set_z(-fx(1));
    k.set_phase(0x2B);
    k.next(vram::updateEndingKorvelDriftAfterPhase2D);
}

// Row 55: ends at -48.0 or below but places him at -96.0.
GAME_FUNC(0x80033504, updateEndingKorvelSlideFarLeft) {
    Korvel k(rdram, ctx);
    k.loop();
    bool there = k.slide(-0x38000, -fx(48), -fx(96), Push::after_test);
    k.draw();
    if (!there) return;
    k.animate(67);
    k.set_counter(0);
    k.aura_off(1);
    k.next(vram::updateEndingKorvelRunLeftThenPhase2B);
}

// Row 54.
GAME_FUNC(0x800335A4, waitEndingKorvelPhase2A) {
    Korvel k(rdram, ctx);
    k.loop();
    k.draw();
    if (k.phase(0x2A)) k.next(vram::updateEndingKorvelSlideFarLeft);
}

// Row 53.
GAME_FUNC(0x800335F0, updateEndingKorvelSlideRightToPose) {
    Korvel k(rdram, ctx);
    k.loop();
    bool there = k.slide(0x2D000, fx(128));
    k.draw();
    if (!there) return;
    k.aura_off(1);
    k.looping_sparkle(-16, -74);
    k.next(vram::waitEndingKorvelPhase2A);
}

// Row 52.
GAME_FUNC(0x80033688, waitEndingKorvelPhase28) {
    Korvel k(rdram, ctx);
    k.loop();
    k.draw();
    if (k.phase(0x28)) k.next(vram::updateEndingKorvelSlideRightToPose);
}

// Row 51.
GAME_FUNC(0x800336D4, updateEndingKorvelSlideLeftToMarker) {
    Korvel k(rdram, ctx);
    k.loop();
    bool there = k.slide(-0x26000, -fx(144));
    k.draw();
    if (there) k.next(vram::waitEndingKorvelPhase28);
}

// Row 50.
GAME_FUNC(0x80033758, updateEndingKorvelSlideRightToMarker) {
    Korvel k(rdram, ctx);
    k.loop();
    bool there = k.slide(0x1D000, -fx(50));
    k.draw();
    if (there) k.next(vram::updateEndingKorvelSlideLeftToMarker);
}

// Row 49: one frame, the cue 0x27.
GAME_FUNC(0x800337D4, startEndingKorvelPhase27Slide) {
    Korvel k(rdram, ctx);
    k.loop();
    k.draw();
    k.set_phase(0x27);
    k.next(vram::updateEndingKorvelSlideRightToMarker);
}

// Row 48.
GAME_FUNC(0x80033828, updateEndingKorvelSlideLeftSetPhase26) {
    Korvel k(rdram, ctx);
    k.loop();
    bool there = k.slide(-0x28000, -fx(144));
    k.draw();
    if (!there) return;
    k.set_phase(0x26);
    k.next(vram::startEndingKorvelPhase27Slide);
}

GAME_FUNC(0x800338B8, noopEndingCreditsKorvelAlt) {
    (void)rdram;
    (void)ctx;
}

// Row 47: right and into the picture.
GAME_FUNC(0x800338C0, updateEndingKorvelDiagonalSlideSetPhase24) {
    Korvel k(rdram, ctx);
    k.loop();
    k.move(0, 0, -fx(2));
    bool there = k.slide(0x28000, -fx(56));
    k.draw();
    if (!there) return;
    k.set_phase(0x24);
    k.next(vram::updateEndingKorvelSlideLeftSetPhase26);
}

// Row 46.
GAME_FUNC(0x80033958, waitEndingKorvelBeforeDiagonalSlide) {
    Korvel k(rdram, ctx);
    k.loop();
    k.draw();
    if (k.frames_counted(50)) k.next(vram::updateEndingKorvelDiagonalSlideSetPhase24);
}

// Row 45.
GAME_FUNC(0x800339B8, updateEndingKorvelSlideRightSetPhase23) {
    Korvel k(rdram, ctx);
    k.loop();
    bool there = k.slide(0x28000, -fx(144));
    k.draw();
    if (!there) return;
    k.set_counter(0);
    k.set_phase(0x23);
    k.next(vram::waitEndingKorvelBeforeDiagonalSlide);
}

// Row 44: off stage and unseen.
GAME_FUNC(0x80033A44, waitEndingKorvelPhase22Aura) {
    Korvel k(rdram, ctx);
    if (!k.phase(0x22)) return;
    k.aura_off(0);
    k.aura(28, -48, 1);
    k.next(vram::updateEndingKorvelSlideRightSetPhase23);
}

// Row 43.
GAME_FUNC(0x80033A94, updateEndingKorvelExitLeftAfterPhase22) {
    Korvel k(rdram, ctx);
    k.loop();
    bool there = k.slide(-fx(6), -fx(400));
    k.draw();
    if (!there) return;
    k.aura_off(1);
    k.next(vram::waitEndingKorvelPhase22Aura);
}

// Row 42.
GAME_FUNC(0x80033B20, updateEndingKorvelAfterVanishWait) {
    Korvel k(rdram, ctx);
    bool held = k.step();
    k.draw();
    if (!k.held_count(held, 20)) return;
    k.animate(27);
    k.turn(facing_left);
    k.set_phase(0x1F);
    k.aura_off(0);
    k.aura(28, -48, 1);
    k.next(vram::updateEndingKorvelExitLeftAfterPhase22);
}

// Row 41.
GAME_FUNC(0x80033BE0, waitEndingKorvelPhase1E) {
    Korvel k(rdram, ctx);
    k.draw();
    if (!k.phase(0x1E)) return;
    k.animate(45);
    k.poof(8, -64, 0);
    k.next(vram::updateEndingKorvelAfterVanishWait);
}

// Row 40: drawn first; moves left only while animation 47 runs, and every
// 20 held frames plays it again, leaving on the third restart.
GAME_FUNC(0x80033C44, updateEndingKorvelRepeatAnimThenVanish) {
    Korvel k(rdram, ctx);
    bool held = k.step();
    k.draw();
    if (!held) {
        k.move(-fx(1));
        k.push();
        return;
    }
    uint16_t c = k.count();
    if (c % 20 == 0) k.animate(47);
    if (c != 60) return;
    k.set_counter(0);
    k.next(vram::waitEndingKorvelPhase1E);
}

// Row 39.
GAME_FUNC(0x80033D0C, startEndingKorvelRepeatAnim) {
    Korvel k(rdram, ctx);
    bool ended = k.step();
    k.draw();
    if (!ended) return;
    k.animate(47);
    k.next(vram::updateEndingKorvelRepeatAnimThenVanish);
}

// Row 38.
GAME_FUNC(0x80033D64, updateEndingKorvelWaitBeforeRepeatAnim) {
    Korvel k(rdram, ctx);
    bool held = k.step();
    k.draw();
    if (!k.held_count(held, 30)) return;
    k.animate(46);
    k.next(vram::startEndingKorvelRepeatAnim);
}

// Row 37.
GAME_FUNC(0x80033DE4, waitEndingKorvelPhase1B) {
    Korvel k(rdram, ctx);
    k.step();
    k.draw();
    if (!k.phase(0x1B)) return;
    k.set_counter(0);
    k.animate(45);
    k.poof(8, -64, 0);
    k.next(vram::updateEndingKorvelWaitBeforeRepeatAnim);
}

// Row 36.
GAME_FUNC(0x80033E54, waitEndingKorvelPhase1A) {
    Korvel k(rdram, ctx);
    k.draw();
    if (!k.phase(0x1A)) return;
    k.animate(44);
    k.next(vram::waitEndingKorvelPhase1B);
}

// Rows 33 to 35: the handshake moves, 3 at normal speed, then 5 and 5 with
// two steps a frame.
GAME_FUNC(0x80033EA4, updateEndingKorvelHandshakeLoopThird) {
    Korvel k(rdram, ctx);
    bool done = k.handshake(2, 5);
    k.draw();
    if (!done) return;
    k.set_counter(0);
    k.next(vram::waitEndingKorvelPhase1A);
}

GAME_FUNC(0x80033F5C, updateEndingKorvelHandshakeLoopSecond) {
    Korvel k(rdram, ctx);
    bool done = k.handshake(2, 5);
    k.draw();
    if (!done) return;
    k.set_counter(0);
    k.next(vram::updateEndingKorvelHandshakeLoopThird);
}

GAME_FUNC(0x80034014, updateEndingKorvelHandshakeLoopFirst) {
    Korvel k(rdram, ctx);
    bool done = k.handshake(1, 3);
    k.draw();
    if (!done) return;
    k.set_counter(0);
    k.next(vram::updateEndingKorvelHandshakeLoopSecond);
}

// Row 32: the lead-in, then the turn to Quenna.
GAME_FUNC(0x800340D8, startEndingKorvelHandshakeLoop) {
    Korvel k(rdram, ctx);
    bool ended = k.step();
    k.draw();
    if (!ended) return;
    actor::pass_handshake(rdram);
    k.next(vram::updateEndingKorvelHandshakeLoopFirst);
}

// Row 31.
GAME_FUNC(0x80034138, waitEndingKorvelPhase19) {
    Korvel k(rdram, ctx);
    k.draw();
    if (!k.phase(0x19)) return;
    k.animate(42);
    k.next(vram::startEndingKorvelHandshakeLoop);
}

// Row 30: drawn before the move.
GAME_FUNC(0x80034188, updateEndingKorvelSlideLeftUntilPhase18) {
    Korvel k(rdram, ctx);
    k.step();
    k.draw();
    if (k.slide_until(-fx(3), 0x18)) k.next(vram::waitEndingKorvelPhase19);
}

// Row 29.
GAME_FUNC(0x800341FC, waitEndingKorvelPhase17) {
    Korvel k(rdram, ctx);
    k.loop();
    k.draw();
    if (!k.phase(0x17)) return;
    k.animate(41);
    k.next(vram::updateEndingKorvelSlideLeftUntilPhase18);
}

// Row 28.
GAME_FUNC(0x80034254, updateEndingKorvelSlideRightToIdle) {
    Korvel k(rdram, ctx);
    k.loop();
    bool there = k.slide(fx(3), fx(13));
    k.draw();
    if (!there) return;
    k.animate(36);
    k.next(vram::waitEndingKorvelPhase17);
}

// Row 27.
GAME_FUNC(0x800342D8, startEndingKorvelIdleAfterAnim) {
    Korvel k(rdram, ctx);
    bool ended = k.step();
    k.draw();
    if (!ended) return;
    k.animate(0);
    k.next(vram::updateEndingKorvelSlideRightToIdle);
}

// Rows 25 and 26.
GAME_FUNC(0x80034328, updateEndingKorvelWaitBeforeIdleAnim2) {
    Korvel k(rdram, ctx);
    bool held = k.step();
    k.draw();
    if (!k.held_count(held, 15)) return;
    k.animate(35);
    k.next(vram::startEndingKorvelIdleAfterAnim);
}

GAME_FUNC(0x800343A0, updateEndingKorvelWaitBeforeIdleAnim1) {
    Korvel k(rdram, ctx);
    bool held = k.step();
    k.draw();
    if (!k.held_count(held, 15)) return;
    k.animate(34);
    k.next(vram::updateEndingKorvelWaitBeforeIdleAnim2);
}

// Row 24: a hop to the left.
GAME_FUNC(0x80034418, updateEndingKorvelHopLeftAnim) {
    Korvel k(rdram, ctx);
    bool ended = k.step();
    k.hop(-fx(8), fx(6), 5, actor::HopTest::before_increment);
    k.draw();
    if (!ended) return;
    k.set_counter(0);
    k.animate(33);
    k.next(vram::updateEndingKorvelWaitBeforeIdleAnim1);
}

// Row 23.
GAME_FUNC(0x800344CC, updateEndingKorvelSlideRightBurst) {
    Korvel k(rdram, ctx);
    k.loop();
    bool there = k.slide(fx(4), fx(40));
    k.draw();
    if (!there) return;
    k.animate(32);
    k.set_phase(0x15);
    k.aura_off(1);
    k.small_burst(11, -76);
    k.next(vram::updateEndingKorvelHopLeftAnim);
}

// Row 22: 16 counted frames give the cue 0x13; only then is 0x14 awaited.
GAME_FUNC(0x80034574, waitEndingKorvelRotationPhase14) {
    Korvel k(rdram, ctx);
    k.loop();
    k.draw();
    if (k.counter() < 16 && k.count() == 16) k.set_phase(0x13);
    if (k.counter() != 16 || !k.phase(0x14)) return;
    k.set_counter(0);
    k.next(vram::updateEndingKorvelSlideRightBurst);
}

// Row 21: the icon step down by 1 every 13 frames while he slides, then 2.
GAME_FUNC(0x80034600, updateEndingKorvelSlideLeftSlowRotation) {
    Korvel k(rdram, ctx);
    if (k.count() % 13 == 0) k.set_spin((uint8_t)(k.spin() - 1));
    bool there = k.slide(-fx(2), -fx(160));
    k.loop();
    k.draw();
    if (!there) return;
    k.set_spin(2);
    k.set_counter(0);
    k.next(vram::waitEndingKorvelRotationPhase14);
}

// Row 20: the icon step down by 2 a frame until a frame finds it at 10 (an
// odd step passes 10, wraps as a byte and never ends the row).
GAME_FUNC(0x800346D4, updateEndingKorvelWaitRotationStepTen) {
    Korvel k(rdram, ctx);
    k.loop();
    k.draw();
    if (k.spin() == 10) {
        k.next(vram::updateEndingKorvelSlideLeftSlowRotation);
        return;
    }
    k.set_spin((uint8_t)(k.spin() - 2));
}

// Row 19.
GAME_FUNC(0x80034754, waitEndingKorvelPhase12) {
    Korvel k(rdram, ctx);
    k.loop();
    k.draw();
    if (k.frames_counted_in(30, 0x12)) k.next(vram::updateEndingKorvelWaitRotationStepTen);
}

// Row 18: the 24th frame gives the cue 0x11.
GAME_FUNC(0x800347C8, updateEndingKorvelSlideRightSetPhase11) {
    Korvel k(rdram, ctx);
    k.loop();
    if (k.count() == 24) k.set_phase(0x11);
    bool there = k.slide(fx(6), fx(48));
    k.draw();
    if (!there) return;
    k.set_counter(0);
    k.next(vram::waitEndingKorvelPhase12);
}

// Row 17: off stage and unseen until 0x10, then in from the left.
GAME_FUNC(0x80034864, waitEndingKorvelPhase10Aura) {
    Korvel k(rdram, ctx);
    if (!k.phase(0x10)) return;
    k.set_x(-fx(400));
    k.push();
    k.turn(facing_right);
    k.animate(27);
    k.aura_off(0);
    k.aura(-50, -48, 0);
    k.next(vram::updateEndingKorvelSlideRightSetPhase11);
}

// Row 16: the first frame gives the cue 0x0E (and applies the first position
// since row 6).
GAME_FUNC(0x80034900, updateEndingKorvelExitRightSetPhase0E) {
    Korvel k(rdram, ctx);
    k.loop();
    if (k.count() == 1) k.set_phase(0x0E);
    bool there = k.slide(fx(6), fx(400));
    k.draw();
    if (!there) return;
    k.set_counter(0);
    k.aura_off(1);
    k.next(vram::waitEndingKorvelPhase10Aura);
}

// Row 15.
GAME_FUNC(0x800349A8, updateEndingKorvelVanishBeforeExitRight) {
    Korvel k(rdram, ctx);
    bool held = k.step();
    k.draw();
    if (!held) return;
    uint16_t c = k.count();
    if (c == 2) k.poof(5, -64, 0);
    if (c != 25) return;
    k.set_counter(0);
    k.animate(27);
    k.aura_off(0);
    k.aura(-50, -48, 0);
    k.next(vram::updateEndingKorvelExitRightSetPhase0E);
}

// Row 14.
GAME_FUNC(0x80034A60, startEndingKorvelVanishBeforeExitRight) {
    Korvel k(rdram, ctx);
    bool ended = k.step();
    k.draw();
    if (!ended) return;
    k.animate(26);
    k.next(vram::updateEndingKorvelVanishBeforeExitRight);
}

// Row 13: a rising star every 35 frames while animation 24 runs, then 50 on
// the counter with it held.
GAME_FUNC(0x80034AB0, updateEndingKorvelWaitRisingStar) {
    Korvel k(rdram, ctx);
    bool held = k.step();
    k.draw();
    uint16_t c = k.count();
    if (!held) {
        if (c == 35) {
            k.set_counter(0);
            k.create(rising_star);
        }
        return;
    }
    if (c != 50) return;
    k.set_counter(0);
    k.animate(25);
    k.next(vram::startEndingKorvelVanishBeforeExitRight);
}

// Row 12.
GAME_FUNC(0x80034B60, waitEndingKorvelBeforeRisingStar) {
    Korvel k(rdram, ctx);
    k.draw();
    if (!k.frames_counted(25)) return;
    k.animate(24);
    k.next(vram::updateEndingKorvelWaitRisingStar);
}

// Row 11: counts on from what row 8 left, so animation 23 plays 10 - c times
// (once from 9 on).
GAME_FUNC(0x80034BC4, updateEndingKorvelRepeatAnim17) {
    Korvel k(rdram, ctx);
    bool held = k.step();
    k.draw_with_shadow();
    if (!k.replay(held, 23, 10)) return;
    k.set_counter(0);
    k.next(vram::waitEndingKorvelBeforeRisingStar);
}

// Row 10.
GAME_FUNC(0x80034C50, startEndingKorvelRepeatAnim17) {
    Korvel k(rdram, ctx);
    bool ended = k.step();
    k.draw_with_shadow();
    if (!ended) return;
    k.animate(23);
    k.next(vram::updateEndingKorvelRepeatAnim17);
}

// Row 9.
GAME_FUNC(0x80034CAC, waitEndingKorvelPhase0D) {
    Korvel k(rdram, ctx);
    k.draw_with_shadow();
    if (!k.phase(0x0D)) return;
    k.animate(22);
    k.next(vram::startEndingKorvelRepeatAnim17);
}

// Row 8: counts the frames of animation 14 before its last (the counter is
// left for row 11); the third gives a small burst.
GAME_FUNC(0x80034D10, updateEndingKorvelAfterPhase0DAnim) {
    Korvel k(rdram, ctx);
    bool ended = k.step();
    if (!ended && k.count() == 3) k.small_burst(6, -66);
    k.draw_with_shadow();
    if (!ended) return;
    k.set_phase(0x0B);
    k.next(vram::waitEndingKorvelPhase0D);
}

// Row 7: the cue 0x09 on the 6th frame, 0x0A on the 100th, and the shadow
// taken onto Korvel's model.
GAME_FUNC(0x80034DA0, updateEndingKorvelLongWaitSetShadow) {
    Korvel k(rdram, ctx);
    k.loop();
    k.draw();
    uint16_t c = k.count();
    if (c == 6) k.set_phase(0x09);
    if (c != 100) return;
    k.set_phase(0x0A);
    k.animate(14);
    k.set_counter(0);
    k.shadow_on_korvel();
    k.aura_off(1);
    k.next(vram::updateEndingKorvelAfterPhase0DAnim);
}

// Row 6: the arrival at 88.0 is not applied; the model keeps the previous
// frame's position until row 16 applies one.
GAME_FUNC(0x80034E60, updateEndingKorvelSlideLeftToAura) {
    Korvel k(rdram, ctx);
    k.loop();
    bool there = k.slide(-fx(6), fx(88), fx(88), Push::none_on_arrival);
    k.draw();
    if (!there) return;
    k.animate(13);
    k.turn(facing_right);
    k.set_phase(0x08);
    k.aura_off(0);
    k.aura(28, -56, 1);
    k.next(vram::updateEndingKorvelLongWaitSetShadow);
}

// Row 5: only held frames of animation 2 count (while the phase is 0x05,
// to the cue 0x06 at 10) or test for 0x07.
GAME_FUNC(0x80034F2C, updateEndingKorvelWaitPhase5To7) {
    Korvel k(rdram, ctx);
    bool held = k.step();
    k.draw();
    if (!held) return;
    if (k.phase(0x05) && k.count() == 10) k.set_phase(0x06);
    if (!k.phase(0x07)) return;
    k.set_counter(0);
    k.animate(0);
    k.next(vram::updateEndingKorvelSlideLeftToAura);
}

// Row 4.
GAME_FUNC(0x80034FC8, waitEndingKorvelPhase5) {
    Korvel k(rdram, ctx);
    k.step();
    k.draw();
    if (!k.phase(0x05)) return;
    k.animate(2);
    k.delayed_sparkle(85, -98, 0);
    k.next(vram::updateEndingKorvelWaitPhase5To7);
}

// Row 3.
GAME_FUNC(0x80035030, waitEndingKorvelPhase3) {
    Korvel k(rdram, ctx);
    k.step();
    k.draw();
    if (!k.phase(0x03)) return;
    k.animate(2);
    k.delayed_sparkle(85, -98, 0);
    k.set_counter(0);
    k.next(vram::waitEndingKorvelPhase5);
}

// Row 2: in from the right; the sparkle whose end gives the cue 0x03.
GAME_FUNC(0x800350A4, updateEndingKorvelEnterFromRight) {
    Korvel k(rdram, ctx);
    k.move(-0x27028);
    bool there = k.x() <= fx(144);
    if (there) k.set_x(fx(144));
    else k.loop();
    k.push();
    k.draw();
    if (!there) return;
    k.animate(1);
    k.phase_sparkle(80, -104);
    k.next(vram::waitEndingKorvelPhase3);
}

// Row 1: unseen until 0x02.
GAME_FUNC(0x80035150, waitEndingKorvelPhase2) {
    Korvel k(rdram, ctx);
    if (k.phase(0x02)) k.next(vram::updateEndingKorvelEnterFromRight);
}

GAME_FUNC(0x80035184, initEndingCreditsKorvel) {
    GameAddr node = actor::node_arg(rdram, ctx);
    actor::enter(rdram, ctx, node, M, fx(400), facing_left, 0);
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::waitEndingKorvelPhase2);
}
