// Brasko's ending script (scene model 4): the first character to move, 22
// states from phase 0x01 to his final pose, most of them with the actor
// shadow; he gives the cues 0x02, 0x05, 0x07, 0x0C, 0x10, 0x3A and 0x3E.
#include "game/endings/characters.hpp"
#include "game/endings/effects.hpp"

using namespace drimzel::endings;
using drimzel::endings::actor::Push;
using drimzel::endings::actor::Script;
using sr = drimzel::endings::actor_shadow;

namespace {

constexpr uint32_t M = model::brasko;
constexpr int16_t facing_left = 0xC00, facing_right = 0x400;

struct Brasko : Script {
    Brasko(uint8_t* rdram, recomp_context* ctx) : Script(rdram, ctx, M) {}
    // The shadow on Brasko's part 9 at (-14.0, -14.0, z).
    void shadow_at_part9(int32_t z) {
        recomp::set(rdram, shadow_record, sr::part_index, (uint8_t)9);
        recomp::set(rdram, shadow_record, sr::offset[0], -fx(14));
        recomp::set(rdram, shadow_record, sr::offset[1], -fx(14));
        recomp::set(rdram, shadow_record, sr::offset[2], z);
    }
};

} // namespace

GAME_FUNC(0x80036380, noopEndingCreditsBrasko) {
    (void)rdram;
    (void)ctx;
}

// Row 22: the final pose, without the shadow.
GAME_FUNC(0x80036388, updateEndingBraskoFinalPose) {
    Brasko b(rdram, ctx);
    b.step();
    b.draw();
}

// Row 21.
GAME_FUNC(0x800363B4, updateEndingBraskoStartFinalPose) {
    Brasko b(rdram, ctx);
    b.step();
    b.draw_with_shadow();
    if (!b.phase(0x41)) return;
    b.animate(97);
    b.next(vram::updateEndingBraskoFinalPose);
}

// Row 20: on held frames 30 counted give the cue 0x3E, and 0x40 is awaited.
GAME_FUNC(0x80036418, updateEndingBraskoWaitThenFinalPhase) {
    Brasko b(rdram, ctx);
    bool held = b.step();
    b.draw();
    if (!held) return;
    if (b.counter() < 30 && b.count() == 30) b.set_phase(0x3E);
    if (!b.phase(0x40)) return;
    b.set_counter(0);
    b.animate(96);
    b.next(vram::updateEndingBraskoStartFinalPose);
}

// Row 19.
GAME_FUNC(0x800364B8, waitEndingBraskoPhase3D) {
    Brasko b(rdram, ctx);
    b.loop();
    b.draw_with_shadow();
    if (!b.phase(0x3D)) return;
    b.set_counter(0);
    b.animate(95);
    b.next(vram::updateEndingBraskoWaitThenFinalPhase);
}

// Row 18.
GAME_FUNC(0x80036520, updateEndingBraskoEnterForPhase3A) {
    Brasko b(rdram, ctx);
    b.loop();
    bool there = b.slide(0x48000, -fx(144));
    b.draw_with_shadow();
    if (!there) return;
    b.set_phase(0x3A);
    b.next(vram::waitEndingBraskoPhase3D);
}

// Row 17: unseen; 35 frames to the cue 0x10, and only after them is 0x39
// awaited.
GAME_FUNC(0x800365B4, waitEndingBraskoPhase39) {
    Brasko b(rdram, ctx);
    if (b.counter() < 35) {
        if (b.count() == 35) b.set_phase(0x10);
        return;
    }
    if (!b.phase(0x39)) return;
    b.set_x(-fx(864));
    b.animate(4);
    b.turn(0);
    b.shadow_at_part9(fx(10));
    b.next(vram::updateEndingBraskoEnterForPhase3A);
}

// Row 16.
GAME_FUNC(0x80036674, updateEndingBraskoSlideLeftAfterBurst) {
    Brasko b(rdram, ctx);
    b.move(-0x18000);
    bool there = b.x() <= -fx(400);
    if (there) {
        b.set_x(-fx(400));
        b.set_y(0);
    }
    b.push();
    b.loop();
    b.draw_with_shadow();
    if (there) b.next(vram::waitEndingBraskoPhase39);
}

// Row 15: the shadow back on part 9.
GAME_FUNC(0x80036704, updateEndingBraskoStartBurstExit) {
    Brasko b(rdram, ctx);
    bool ended = b.step();
    b.draw_with_shadow();
    if (!ended) return;
    b.animate(3);
    b.turn(facing_left);
    b.shadow_at_part9(0);
    b.next(vram::updateEndingBraskoSlideLeftAfterBurst);
}

// Row 14: while the animation runs the 31st frame takes the shadow back onto
// Brasko's part 11 and the 39th creates the big burst (absent when the pool
// has no node) and restarts the count; the shadow shows only while the
// record names his model.
GAME_FUNC(0x800367A8, updateEndingBraskoWaitBeforeBurstExit) {
    Brasko b(rdram, ctx);
    bool held = b.step();
    b.draw();
    uint16_t c = b.count();
    if (!held) {
        if (c == 31) {
            recomp::set(rdram, shadow_record, sr::scene_model, (uint8_t)M);
            recomp::set(rdram, shadow_record, sr::part_index, (uint8_t)11);
            recomp::set(rdram, shadow_record, sr::offset[1], -fx(24));
        }
        if (c == 39) {
            b.create(vram::initEndingCreditsBraskoBigBurst);
            b.set_counter(0);
        }
    }
    if (recomp::get(rdram, shadow_record, sr::scene_model) == M) {
        recomp::call(rdram, ctx, addEndingActorShadowRenderCallback, shadow_record);
    }
    if (!held || c != 65) return;
    b.set_counter(0);
    b.animate(30);
    b.next(vram::updateEndingBraskoStartBurstExit);
}

// Row 13: 30 frames holding the pose, then the animation to its end.
GAME_FUNC(0x800368BC, updateEndingBraskoWaitBeforeBurst) {
    Brasko b(rdram, ctx);
    bool ended = false;
    if (b.counter() < 30) b.count();
    else ended = b.step();
    b.draw();
    if (!ended) return;
    b.set_counter(0);
    b.animate(29);
    b.next(vram::updateEndingBraskoWaitBeforeBurstExit);
}

// Row 12.
GAME_FUNC(0x80036930, waitEndingBraskoPhase0F) {
    Brasko b(rdram, ctx);
    b.loop();
    b.draw();
    if (!b.phase(0x0F)) return;
    b.set_counter(0);
    b.push();
    b.animate(28);
    b.aura_off(1);
    b.next(vram::updateEndingBraskoWaitBeforeBurst);
}

// Row 11: two auras with the cue 0x0C.
GAME_FUNC(0x800369BC, updateEndingBraskoStartPhase0CAuras) {
    Brasko b(rdram, ctx);
    bool ended = b.step();
    b.draw();
    if (!ended) return;
    b.set_counter(0);
    b.animate(12);
    b.set_phase(0x0C);
    b.aura_off(0);
    b.aura(-36, -50, 0);
    b.aura(16, -50, 1);
    b.next(vram::waitEndingBraskoPhase0F);
}

// Row 10.
GAME_FUNC(0x80036A4C, updateEndingBraskoWaitBeforePhase0CAuras) {
    Brasko b(rdram, ctx);
    bool held = b.step();
    b.draw();
    if (!b.held_count(held, 20)) return;
    b.animate(11);
    b.next(vram::updateEndingBraskoStartPhase0CAuras);
}

// Row 9.
GAME_FUNC(0x80036AC4, updateEndingBraskoSlideLeftToPhase0A) {
    Brasko b(rdram, ctx);
    b.loop();
    bool there = b.slide(-0x48000, -fx(160));
    b.draw();
    if (!there) return;
    b.animate(10);
    b.next(vram::updateEndingBraskoWaitBeforePhase0CAuras);
}

// Row 8: a hop to the left while the animation runs; he lands at y 6.75.
GAME_FUNC(0x80036B54, updateEndingBraskoHopLeftToPhase0A) {
    Brasko b(rdram, ctx);
    bool ended = b.step();
    if (!ended) b.hop(-fx(10), 0x3E000, 5, actor::HopTest::before_increment);
    b.draw();
    if (!ended) return;
    b.set_y(0x6C000);
    b.push();
    b.set_counter(0);
    b.animate(9);
    b.next(vram::updateEndingBraskoSlideLeftToPhase0A);
}

// Row 7: loops while the phase is below 0x0A and holds the pose from 0x0A on.
GAME_FUNC(0x80036C14, waitEndingBraskoPhase0B) {
    Brasko b(rdram, ctx);
    if (recomp::get(rdram, creditsPhase) < 0x0A) b.loop();
    b.draw_with_shadow();
    if (!b.phase(0x0B)) return;
    b.animate(8);
    b.aura_off(1);
    b.next(vram::updateEndingBraskoHopLeftToPhase0A);
}

// Row 6: holding the pose with the shadow.
GAME_FUNC(0x80036C8C, waitEndingBraskoPhase08Aura) {
    Brasko b(rdram, ctx);
    b.draw_with_shadow();
    if (!b.phase(0x08)) return;
    b.animate(7);
    recomp::set(rdram, shadow_record, sr::offset[1], -fx(24));
    b.aura_off(0);
    b.aura(-36, -50, 0);
    b.next(vram::waitEndingBraskoPhase0B);
}

// Row 5: six plays of animation 6, then the cue 0x07.
GAME_FUNC(0x80036D08, updateEndingBraskoRepeatAnimThenPhase07) {
    Brasko b(rdram, ctx);
    bool done = b.replay(b.step(), 6, 6);
    b.draw_with_shadow();
    if (!done) return;
    b.set_counter(0);
    b.aura_off(1);
    b.set_phase(0x07);
    b.next(vram::waitEndingBraskoPhase08Aura);
}

// Row 4: 0x04 becomes 0x05 once animation 5 has ended.
GAME_FUNC(0x80036DAC, updateEndingBraskoWaitForPhase06) {
    Brasko b(rdram, ctx);
    if (b.step()) actor::set_phase_if(rdram, 0x05, 0x04);
    b.draw_with_shadow();
    if (!b.phase(0x06)) return;
    b.animate(6);
    b.aura_off(0);
    b.aura(-28, -58, 0);
    b.next(vram::updateEndingBraskoRepeatAnimThenPhase07);
}

// Row 3.
GAME_FUNC(0x80036E58, waitEndingBraskoPhase04) {
    Brasko b(rdram, ctx);
    b.loop();
    b.draw_with_shadow();
    if (!b.phase(0x04)) return;
    b.animate(5);
    b.next(vram::updateEndingBraskoWaitForPhase06);
}

// Row 2: in from the left to the centre; no loop on the arriving frame.
GAME_FUNC(0x80036EBC, updateEndingBraskoEnterToCenter) {
    Brasko b(rdram, ctx);
    bool there = b.slide(0x24000, fx(16));
    if (!there) b.loop();
    b.draw_with_shadow();
    if (!there) return;
    b.set_phase(0x02);
    b.animate(4);
    b.next(vram::waitEndingBraskoPhase04);
}

// Row 1: unseen until 0x01; then the snowman (absent when the pool has no
// node).
GAME_FUNC(0x80036F6C, waitEndingBraskoPhase01) {
    Brasko b(rdram, ctx);
    if (!b.phase(0x01)) return;
    b.create(vram::initEndingCreditsBraskoSnowmanEntrance);
    b.next(vram::updateEndingBraskoEnterToCenter);
}

// The entry also points the shadow at his model.
GAME_FUNC(0x80036FB4, initEndingCreditsBrasko) {
    Brasko b(rdram, ctx);
    actor::enter(rdram, ctx, b.node, M, -fx(400), facing_right, 3);
    b.shadow_at_part9(0);
    recomp::set(rdram, shadow_record, sr::scene_model, (uint8_t)M);
    b.next(vram::waitEndingBraskoPhase01);
}
