// Wuldo's ending script (scene model 2): 66 states from his entrance at
// phase 0x13 to his final pose. He brings the first tumbling board, takes
// the turn 2 of the handshake, and gives fourteen cues (0x22 and 0x34 only
// while the phase still holds the value before them).
#include "game/endings/characters.hpp"
#include "game/endings/effects.hpp"

using namespace drimzel::endings;
using drimzel::endings::actor::Push;
using drimzel::endings::actor::Script;

namespace {

constexpr uint32_t M = model::wuldo;
constexpr int16_t facing_left = 0xC00, facing_right = 0x400;
// Row 11 leaves this mark in rotY; row 12 applies 0xC00 once it sees it.
constexpr int16_t handshake_mark = 0xC01;

struct Wuldo : Script {
    Wuldo(uint8_t* rdram, recomp_context* ctx) : Script(rdram, ctx, M) {}

    int16_t rot_y() const { return recomp::get(rdram, node, ending_actor::rot_y); }
    // Loop; drawn; on to `state` when the phase is p.
    void wait_looping(uint16_t p, uint32_t state) {
        loop();
        draw();
        if (phase(p)) next(state);
    }
    // Loop; a slide to a marker; drawn. True on arrival.
    bool slide_looping(int32_t dx, int32_t marker) {
        loop();
        bool there = slide(dx, marker);
        draw();
        return there;
    }
    // Step; drawn; when the animation ends the next one, then `state`.
    void play_then(int32_t animation, uint32_t state) {
        bool held = step();
        draw();
        if (!held) return;
        animate(animation);
        next(state);
    }
    // Step; drawn; n held frames, then the next animation; true on leaving.
    bool hold_then(uint16_t n, int32_t animation) {
        bool held = step();
        draw();
        if (!held_count(held, n)) return false;
        animate(animation);
        return true;
    }
    // A handshake frame (only while the turn is 2): the animation stepped
    // `steps` times, each end of it passing the turn, restarting the move
    // and counting it. True when the count reaches n (the counter is reset).
    bool handshake(int steps, uint16_t n) {
        bool done = false;
        if (actor::handshake_is(rdram, 2)) {
            bool ended = false;
            for (int i = 0; i < steps; i++) ended = step();
            if (ended) {
                actor::pass_handshake(rdram);
                animate(43);
                done = count() == n;
            }
        }
        draw();
        if (done) set_counter(0);
        return done;
    }
    void aura_on() {
        aura_off(0);
        aura(24, -54, 1);
    }
};

} // namespace

// Row 66: the final pose.
GAME_FUNC(0x800373E0, updateEndingWuldoFinalPose) {
    Wuldo w(rdram, ctx);
    w.step();
    w.draw();
}

// Row 65.
GAME_FUNC(0x8003740C, updateEndingWuldoStartFinalPose) {
    Wuldo w(rdram, ctx);
    w.step();
    w.draw();
    if (!w.phase(0x41)) return;
    w.animate(86);
    w.turn(facing_left);
    w.next(vram::updateEndingWuldoFinalPose);
}

// Row 64.
GAME_FUNC(0x80037484, waitEndingWuldoPhase40) {
    Wuldo w(rdram, ctx);
    w.loop();
    w.draw();
    if (!w.phase(0x40)) return;
    w.animate(104);
    w.next(vram::updateEndingWuldoStartFinalPose);
}

// Row 63: 0x3F without a test of the old value (the sparkle of row 60 may
// have stored 0x03 meanwhile).
GAME_FUNC(0x800374DC, updateEndingWuldoWaitBeforePhase40) {
    Wuldo w(rdram, ctx);
    w.loop();
    w.draw();
    if (!w.frames_counted(30)) return;
    w.set_phase(0x3F);
    w.next(vram::waitEndingWuldoPhase40);
}

// Row 62.
GAME_FUNC(0x80037548, updateEndingWuldoPhase3FAnim3) {
    Wuldo w(rdram, ctx);
    w.play_then(103, vram::updateEndingWuldoWaitBeforePhase40);
}

// Row 61.
GAME_FUNC(0x800375A0, updateEndingWuldoPhase3FAnim2) {
    Wuldo w(rdram, ctx);
    if (w.hold_then(30, 102)) w.next(vram::updateEndingWuldoPhase3FAnim3);
}

// Row 60.
GAME_FUNC(0x80037620, updateEndingWuldoPhase3FAnim1) {
    Wuldo w(rdram, ctx);
    if (!w.hold_then(20, 101)) return;
    w.phase_sparkle(-31, -107);
    w.next(vram::updateEndingWuldoPhase3FAnim2);
}

// Row 59.
GAME_FUNC(0x800376AC, waitEndingWuldoPhase3E) {
    Wuldo w(rdram, ctx);
    w.loop();
    w.draw();
    if (!w.phase(0x3E)) return;
    w.set_counter(0);
    w.animate(100);
    w.next(vram::updateEndingWuldoPhase3FAnim1);
}

// Row 58: the counter stays at 50.
GAME_FUNC(0x80037708, updateEndingWuldoSetPhase3D) {
    Wuldo w(rdram, ctx);
    w.loop();
    w.draw();
    if (w.count() != 50) return;
    w.set_phase(0x3D);
    w.next(vram::waitEndingWuldoPhase3E);
}

// Rows 57, 56, 55.
GAME_FUNC(0x80037770, updateEndingWuldoPhase3DPrep) {
    Wuldo w(rdram, ctx);
    w.play_then(99, vram::updateEndingWuldoSetPhase3D);
}
GAME_FUNC(0x800377C8, updateEndingWuldoWaitBeforePhase3D) {
    Wuldo w(rdram, ctx);
    w.play_then(98, vram::updateEndingWuldoPhase3DPrep);
}
GAME_FUNC(0x80037818, updateEndingWuldoWaitBeforeIdleAnim2) {
    Wuldo w(rdram, ctx);
    w.play_then(35, vram::updateEndingWuldoWaitBeforePhase3D);
}

// Row 54.
GAME_FUNC(0x80037868, updateEndingWuldoWaitBeforeIdleAnim1) {
    Wuldo w(rdram, ctx);
    if (w.hold_then(15, 34)) w.next(vram::updateEndingWuldoWaitBeforeIdleAnim2);
}

// Row 53: up by 6.0 for five frames, then down until the animation ends.
GAME_FUNC(0x800378E0, updateEndingWuldoHopRightToIdle) {
    Wuldo w(rdram, ctx);
    bool ended = w.step();
    w.hop(0x5D000, fx(6), 5, actor::HopTest::before_increment);
    w.draw();
    if (!ended) return;
    w.set_counter(0);
    w.animate(33);
    w.next(vram::updateEndingWuldoWaitBeforeIdleAnim1);
}

// Row 52.
GAME_FUNC(0x80037998, updateEndingWuldoSlideLeftSetPhase3B) {
    Wuldo w(rdram, ctx);
    if (!w.slide_looping(-fx(9), -fx(96))) return;
    w.turn(facing_left);
    w.animate(32);
    w.set_phase(0x3B);
    w.aura_off(1);
    w.next(vram::updateEndingWuldoHopRightToIdle);
}

// Row 51.
GAME_FUNC(0x80037A58, waitEndingWuldoPhase3A) {
    Wuldo w(rdram, ctx);
    w.wait_looping(0x3A, vram::updateEndingWuldoSlideLeftSetPhase3B);
}

// Row 50.
GAME_FUNC(0x80037AA4, updateEndingWuldoSlideRightToCenter) {
    Wuldo w(rdram, ctx);
    if (w.slide_looping(0x24000, fx(16))) w.next(vram::waitEndingWuldoPhase3A);
}

// Row 49.
GAME_FUNC(0x80037B20, waitEndingWuldoPhase38) {
    Wuldo w(rdram, ctx);
    w.wait_looping(0x38, vram::updateEndingWuldoSlideRightToCenter);
}

// Row 48: 0x34 once he is past 304.0, only before the bound and only while
// the phase is 0x33.
GAME_FUNC(0x80037B6C, updateEndingWuldoSlideLeftFromFarRight) {
    Wuldo w(rdram, ctx);
    w.loop();
    w.move(-0x48000);
    bool there = w.x() <= -fx(128);
    if (there) w.set_x(-fx(128));
    else if (w.x() <= fx(304)) actor::set_phase_if(rdram, 0x34, 0x33);
    w.push();
    w.draw();
    if (there) w.next(vram::waitEndingWuldoPhase38);
}

// Row 47: unseen; 20 frames of phase 0x33, then back at the far right
// (applied by row 48).
GAME_FUNC(0x80037C28, waitEndingWuldoPhase33Aura) {
    Wuldo w(rdram, ctx);
    if (!w.frames_counted_in(20, 0x33)) return;
    w.set_x(fx(400));
    w.set_z(fx(18));
    w.aura_on();
    w.next(vram::updateEndingWuldoSlideLeftFromFarRight);
}

// Row 46.
GAME_FUNC(0x80037CAC, updateEndingWuldoDashOffLeftSetPhase31) {
    Wuldo w(rdram, ctx);
    if (!w.slide_looping(-0x48000, -fx(400))) return;
    w.set_phase(0x31);
    w.aura_off(1);
    w.next(vram::waitEndingWuldoPhase33Aura);
}

// Row 45: up by 20.0 in the first two frames, down after; y back at 0 when
// the animation ends.
GAME_FUNC(0x80037D48, updateEndingWuldoVanishRetreat) {
    Wuldo w(rdram, ctx);
    bool ended = w.step();
    w.hop(-fx(16), fx(20), 3, actor::HopTest::after_increment);
    w.draw();
    if (!ended) return;
    w.set_counter(0);
    w.set_y(0);
    w.push();
    w.animate(27);
    w.aura_on();
    w.next(vram::updateEndingWuldoDashOffLeftSetPhase31);
}

// Row 44.
GAME_FUNC(0x80037E3C, waitEndingWuldoPhase2F) {
    Wuldo w(rdram, ctx);
    w.draw();
    if (!w.phase(0x2F)) return;
    w.animate(78);
    w.poof(8, -64, 0);
    w.next(vram::updateEndingWuldoVanishRetreat);
}

// Row 43.
GAME_FUNC(0x80037EA0, updateEndingWuldoDriftAfterPhase2D) {
    Wuldo w(rdram, ctx);
    w.loop();
    bool cue = w.slide_until(0x2000, 0x2D);
    w.draw();
    if (cue) w.next(vram::waitEndingWuldoPhase2F);
}

// Row 42.
GAME_FUNC(0x80037F0C, updateEndingWuldoWaitThenSetPhase2C) {
    Wuldo w(rdram, ctx);
    w.loop();
    w.draw();
    if (!w.frames_counted(25)) return;
    w.set_phase(0x2C);
    w.next(vram::updateEndingWuldoDriftAfterPhase2D);
}

// Row 41.
GAME_FUNC(0x80037F74, updateEndingWuldoRunLeftThenPhase2C) {
    Wuldo w(rdram, ctx);
    bool ended = w.step();
    if (!ended) w.move(-fx(10));
    w.push();
    w.draw();
    if (!ended) return;
    w.animate(68);
    w.set_z(-fx(1));
    w.push();
    w.set_counter(0);
    w.next(vram::updateEndingWuldoWaitThenSetPhase2C);
}

// Row 40: on passing -88.0 he lands at -136.0, not at the bound.
GAME_FUNC(0x80037FF8, updateEndingWuldoSlideFarLeft) {
    Wuldo w(rdram, ctx);
    w.loop();
    w.move(0, 0, -fx(1));
    bool there = w.slide(-0x38000, -fx(88), -fx(136), Push::after_test);
    w.draw();
    if (!there) return;
    w.set_counter(0);
    w.animate(67);
    w.next(vram::updateEndingWuldoRunLeftThenPhase2C);
}

// Row 39: the step forward is applied by row 40.
GAME_FUNC(0x80038098, waitEndingWuldoPhase2A) {
    Wuldo w(rdram, ctx);
    w.loop();
    w.draw();
    if (!w.phase(0x2A)) return;
    w.set_z(-fx(4));
    w.next(vram::updateEndingWuldoSlideFarLeft);
}

// Row 38.
GAME_FUNC(0x800380F0, updateEndingWuldoSlideRightToPose) {
    Wuldo w(rdram, ctx);
    if (!w.slide_looping(0x2D000, fx(240))) return;
    w.set_phase(0x29);
    w.aura_off(1);
    w.looping_sparkle(-16, -78);
    w.next(vram::waitEndingWuldoPhase2A);
}

// Row 37.
GAME_FUNC(0x80038194, waitEndingWuldoPhase28) {
    Wuldo w(rdram, ctx);
    w.wait_looping(0x28, vram::updateEndingWuldoSlideRightToPose);
}

// Rows 36, 35, 34.
GAME_FUNC(0x800381E0, updateEndingWuldoSlideRightToMarker) {
    Wuldo w(rdram, ctx);
    if (w.slide_looping(0x2E000, -fx(48))) w.next(vram::waitEndingWuldoPhase28);
}
GAME_FUNC(0x8003825C, waitEndingWuldoBeforeMarkerSlide) {
    Wuldo w(rdram, ctx);
    w.loop();
    w.draw();
    if (w.frames_counted(15)) w.next(vram::updateEndingWuldoSlideRightToMarker);
}
GAME_FUNC(0x800382BC, updateEndingWuldoSlideLeftToMarker) {
    Wuldo w(rdram, ctx);
    if (w.slide_looping(-0x2E000, -fx(128))) w.next(vram::waitEndingWuldoBeforeMarkerSlide);
}

// Row 33.
GAME_FUNC(0x80038340, updateEndingWuldoWaitThenSetPhase27) {
    Wuldo w(rdram, ctx);
    w.loop();
    w.draw();
    if (!w.frames_counted(25)) return;
    w.set_phase(0x27);
    w.next(vram::updateEndingWuldoSlideLeftToMarker);
}

// Row 32.
GAME_FUNC(0x800383AC, updateEndingWuldoSlideRightToPhase27Start) {
    Wuldo w(rdram, ctx);
    if (w.slide_looping(fx(2), -fx(40))) w.next(vram::updateEndingWuldoWaitThenSetPhase27);
}

// Row 31: one frame.
GAME_FUNC(0x80038424, startEndingWuldoPhase26Slide) {
    Wuldo w(rdram, ctx);
    w.loop();
    w.draw();
    w.set_phase(0x26);
    w.next(vram::updateEndingWuldoSlideRightToPhase27Start);
}

// Row 30.
GAME_FUNC(0x80038478, updateEndingWuldoSlideLeftSetPhase25) {
    Wuldo w(rdram, ctx);
    if (!w.slide_looping(-0x2C000, -fx(171))) return;
    w.set_phase(0x25);
    w.next(vram::startEndingWuldoPhase26Slide);
}

// Row 29.
GAME_FUNC(0x80038508, waitEndingWuldoBeforeDiagonalSlide) {
    Wuldo w(rdram, ctx);
    w.loop();
    w.draw();
    if (w.frames_counted_in(18, 0x24)) w.next(vram::updateEndingWuldoSlideLeftSetPhase25);
}

// Row 28: 0x22 from -96.0 on while the phase is 0x21; he stops at -48.0
// whatever the phase.
GAME_FUNC(0x8003857C, updateEndingWuldoDiagonalSlideSetPhase22) {
    Wuldo w(rdram, ctx);
    w.loop();
    w.move(0x28000);
    if (w.x() >= -fx(96)) actor::set_phase_if(rdram, 0x22, 0x21);
    bool there = w.x() >= -fx(48);
    if (there) w.set_x(-fx(48));
    w.push();
    w.draw();
    if (there) w.next(vram::waitEndingWuldoBeforeDiagonalSlide);
}

// Row 27: unseen.
GAME_FUNC(0x80038628, waitEndingWuldoPhase21Aura) {
    Wuldo w(rdram, ctx);
    if (!w.phase(0x21)) return;
    w.aura_on();
    w.next(vram::updateEndingWuldoDiagonalSlideSetPhase22);
}

// Row 26.
GAME_FUNC(0x80038678, updateEndingWuldoExitLeftAfterPhase21) {
    Wuldo w(rdram, ctx);
    if (!w.slide_looping(-fx(6), -fx(400))) return;
    w.aura_off(1);
    w.next(vram::waitEndingWuldoPhase21Aura);
}

// Row 25.
GAME_FUNC(0x80038704, updateEndingWuldoAfterVanishWait) {
    Wuldo w(rdram, ctx);
    if (!w.slide_looping(-fx(5), -fx(160))) return;
    w.animate(27);
    w.turn(facing_left);
    w.set_phase(0x20);
    w.aura_on();
    w.next(vram::updateEndingWuldoExitLeftAfterPhase21);
}

// Row 24.
GAME_FUNC(0x800387D4, updateEndingWuldoWaitBeforeVanishReturn) {
    Wuldo w(rdram, ctx);
    if (w.hold_then(20, 72)) w.next(vram::updateEndingWuldoAfterVanishWait);
}

// Row 23.
GAME_FUNC(0x80038854, startEndingWuldoVanishReturn) {
    Wuldo w(rdram, ctx);
    bool held = w.step();
    w.draw();
    if (!held) return;
    w.animate(71);
    w.poof(5, -70, 0);
    w.next(vram::updateEndingWuldoWaitBeforeVanishReturn);
}

// Row 22: moves while the animation runs, then 15 held frames.
GAME_FUNC(0x800388C0, updateEndingWuldoSlideLeftThenVanish) {
    Wuldo w(rdram, ctx);
    bool held = w.step();
    if (!held) {
        w.move(-fx(2));
        w.push();
    }
    w.draw();
    if (!w.held_count(held, 15)) return;
    w.animate(70);
    w.next(vram::startEndingWuldoVanishReturn);
}

// Row 21.
GAME_FUNC(0x80038954, waitEndingWuldoPhase1E) {
    Wuldo w(rdram, ctx);
    w.draw();
    if (!w.phase(0x1E)) return;
    w.set_counter(0);
    w.animate(69);
    w.small_burst(42, -87);
    w.next(vram::updateEndingWuldoSlideLeftThenVanish);
}

// Row 20: drawn before the move.
GAME_FUNC(0x800389B4, updateEndingWuldoExitLeftSetPhase1D) {
    Wuldo w(rdram, ctx);
    bool held = w.step();
    w.draw();
    if (!held) {
        w.move(-0x48000);
        w.push();
    }
    if (!w.held_count(held, 5)) return;
    w.set_phase(0x1D);
    w.next(vram::waitEndingWuldoPhase1E);
}

// Row 19.
GAME_FUNC(0x80038A54, updateEndingWuldoRepeatAnimThenVanish) {
    Wuldo w(rdram, ctx);
    if (!w.hold_then(20, 53)) return;
    w.poof(8, -64, 0);
    w.next(vram::updateEndingWuldoExitLeftSetPhase1D);
}

// Row 18.
GAME_FUNC(0x80038AE8, waitEndingWuldoPhase1C) {
    Wuldo w(rdram, ctx);
    w.step();
    w.draw();
    if (!w.phase(0x1C)) return;
    w.set_counter(0);
    w.animate(52);
    w.next(vram::updateEndingWuldoRepeatAnimThenVanish);
}

// Row 17.
GAME_FUNC(0x80038B44, updateEndingWuldoWaitBeforePhase1C) {
    Wuldo w(rdram, ctx);
    w.draw();
    if (!w.frames_counted(30)) return;
    w.animate(51);
    w.set_z(-fx(1));
    w.push();
    w.next(vram::waitEndingWuldoPhase1C);
}

// Row 16: back into the stage while the animation runs; it goes on in row 17.
GAME_FUNC(0x80038BBC, updateEndingWuldoStepBackAfterHandshake) {
    Wuldo w(rdram, ctx);
    bool held = w.step();
    if (!held) {
        w.move(0, 0, -fx(4));
        w.push();
    }
    w.draw();
    if (held) w.next(vram::updateEndingWuldoWaitBeforePhase1C);
}

// Row 15: holding until Quenna stores 5.
GAME_FUNC(0x80038C2C, waitEndingWuldoHandshakeExit) {
    Wuldo w(rdram, ctx);
    w.draw();
    if (!actor::handshake_is(rdram, 5)) return;
    w.animate(50);
    w.turn(facing_right);
    w.next(vram::updateEndingWuldoStepBackAfterHandshake);
}

// Rows 14 and 13: four and five moves at double speed.
GAME_FUNC(0x80038C9C, updateEndingWuldoHandshakeLoopThird) {
    Wuldo w(rdram, ctx);
    if (w.handshake(2, 4)) w.next(vram::waitEndingWuldoHandshakeExit);
}
GAME_FUNC(0x80038D38, updateEndingWuldoHandshakeLoopSecond) {
    Wuldo w(rdram, ctx);
    if (w.handshake(2, 5)) w.next(vram::updateEndingWuldoHandshakeLoopThird);
}

// Row 12: three moves; the first frame of his turn applies the mark of row 11.
GAME_FUNC(0x80038DD4, updateEndingWuldoHandshakeLoopFirst) {
    Wuldo w(rdram, ctx);
    if (actor::handshake_is(rdram, 2) && w.rot_y() == handshake_mark) w.turn(facing_left);
    if (w.handshake(1, 3)) w.next(vram::updateEndingWuldoHandshakeLoopSecond);
}

// Row 11: the end of animation 49 in his turn is his first move.
GAME_FUNC(0x80038E90, startEndingWuldoHandshakeLoop) {
    Wuldo w(rdram, ctx);
    bool mine = actor::handshake_is(rdram, 2);
    bool ended = mine && w.step();
    w.draw();
    if (!ended) return;
    actor::pass_handshake(rdram);
    w.animate(43);
    recomp::set(rdram, w.node, ending_actor::rot_y, handshake_mark);
    w.set_counter(0);
    w.next(vram::updateEndingWuldoHandshakeLoopFirst);
}

// Row 10: drawn before the move.
GAME_FUNC(0x80038F18, updateEndingWuldoSlideRightUntilPhase18) {
    Wuldo w(rdram, ctx);
    w.step();
    w.draw();
    bool cue = w.slide_until(fx(3), 0x18);
    if (!cue) return;
    w.animate(49);
    w.turn(facing_right);
    w.next(vram::startEndingWuldoHandshakeLoop);
}

// Row 9: the cue 0x16 on the 45th frame; 0x17 is looked for only after it.
GAME_FUNC(0x80038FB4, waitEndingWuldoPhase17) {
    Wuldo w(rdram, ctx);
    w.loop();
    w.draw();
    if (w.counter() < 45) {
        if (w.count() == 45) w.set_phase(0x16);
        return;
    }
    if (!w.phase(0x17)) return;
    w.animate(48);
    w.turn(facing_right);
    w.next(vram::updateEndingWuldoSlideRightUntilPhase18);
}

// Row 8.
GAME_FUNC(0x8003905C, updateEndingWuldoSlideLeftToIdle) {
    Wuldo w(rdram, ctx);
    w.loop();
    bool there = w.slide(-fx(3), fx(78));
    w.draw();
    if (!there) return;
    w.animate(38);
    w.next(vram::waitEndingWuldoPhase17);
}

// Row 7.
GAME_FUNC(0x800390E8, startEndingWuldoIdleAfterAnim) {
    Wuldo w(rdram, ctx);
    w.play_then(0, vram::updateEndingWuldoSlideLeftToIdle);
}

// Rows 6 and 5.
GAME_FUNC(0x80039138, updateEndingWuldoWaitBeforeIdleAnimB) {
    Wuldo w(rdram, ctx);
    if (w.hold_then(15, 35)) w.next(vram::startEndingWuldoIdleAfterAnim);
}
GAME_FUNC(0x800391B0, updateEndingWuldoWaitBeforeIdleAnimA) {
    Wuldo w(rdram, ctx);
    if (w.hold_then(15, 34)) w.next(vram::updateEndingWuldoWaitBeforeIdleAnimB);
}

// Row 4: up by 6.0 for five frames, then down until the animation ends.
GAME_FUNC(0x80039228, updateEndingWuldoHopRightToPose) {
    Wuldo w(rdram, ctx);
    bool ended = w.step();
    w.hop(fx(5), fx(6), 5, actor::HopTest::before_increment);
    w.draw();
    if (!ended) return;
    w.set_counter(0);
    w.animate(33);
    w.next(vram::updateEndingWuldoWaitBeforeIdleAnimA);
}

// Row 3.
GAME_FUNC(0x800392DC, waitEndingWuldoPhase15) {
    Wuldo w(rdram, ctx);
    w.loop();
    w.draw();
    if (!w.phase(0x15)) return;
    w.turn(facing_left);
    w.animate(32);
    w.next(vram::updateEndingWuldoHopRightToPose);
}

// Row 2: the position applied before the animation.
GAME_FUNC(0x80039354, updateEndingWuldoSlideLeftToPhase15Wait) {
    Wuldo w(rdram, ctx);
    bool there = w.slide(-0x48000, fx(80));
    w.loop();
    w.draw();
    if (there) w.next(vram::waitEndingWuldoPhase15);
}

// Row 1: unseen until 0x13, which brings his board (variant 1) on stage.
GAME_FUNC(0x800393D4, waitEndingWuldoPhase13) {
    Wuldo w(rdram, ctx);
    if (!w.phase(0x13)) return;
    recomp::call(rdram, ctx, spawnEndingCreditsTumblingSnowboard, w.x() + 0x48000, fx(72), -fx(13), 2, 2, 1);
    w.next(vram::updateEndingWuldoSlideLeftToPhase15Wait);
}

GAME_FUNC(0x80039440, initEndingCreditsWuldo) {
    GameAddr node = actor::node_arg(rdram, ctx);
    actor::enter(rdram, ctx, node, M, 0x3248000, facing_right, 37);
    recomp::call(rdram, ctx, setCallbackTaskCallback, node, vram::waitEndingWuldoPhase13);
}
