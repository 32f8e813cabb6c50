// The state kinds of the ending's character scripts.
#include "game/endings/characters.hpp"
#include "game/endings/effects.hpp"
#include "game/endings/ending_state.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/engine/scene_models.hpp"

namespace drimzel::endings::actor {

using ea = ending_actor;

bool phase_is(uint8_t* rdram, uint16_t phase) { return recomp::get(rdram, creditsPhase) == phase; }

void set_phase(uint8_t* rdram, uint16_t phase) { recomp::set(rdram, creditsPhase, phase); }

// The phase moves on only from while_phase, so a call repeated on later frames can't pull it back.
// Brasko calls this with 0x05 and 0x04 on frames where his step reports true: the first turns 0x04
// into 0x05, and the rest change nothing.
void set_phase_if(uint8_t* rdram, uint16_t phase, uint16_t while_phase) {
    if (phase_is(rdram, while_phase)) set_phase(rdram, phase);
}

void push_position(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model) {
    recomp::call(rdram, ctx, setMainMenuSceneModelPosition, model, recomp::get(rdram, node, ea::pos_x),
                 recomp::get(rdram, node, ea::pos_y), recomp::get(rdram, node, ea::pos_z));
}

void push_rotation(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model) {
    recomp::call(rdram, ctx, setMainMenuSceneModelRotation, model, recomp::get(rdram, node, ea::rot_x),
                 recomp::get(rdram, node, ea::rot_y), recomp::get(rdram, node, ea::rot_z));
}

// The node keeps the position and push_position hands it to the scene model, so the three stores
// must come before the push.
void place(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model, int32_t x, int32_t y, int32_t z) {
    recomp::set(rdram, node, ea::pos_x, x);
    recomp::set(rdram, node, ea::pos_y, y);
    recomp::set(rdram, node, ea::pos_z, z);
    push_position(rdram, ctx, node, model);
}

void face(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model, int16_t rx, int16_t ry, int16_t rz) {
    recomp::set(rdram, node, ea::rot_x, rx);
    recomp::set(rdram, node, ea::rot_y, ry);
    recomp::set(rdram, node, ea::rot_z, rz);
    push_rotation(rdram, ctx, node, model);
}

// Only a result of exactly 1 counts as true.
bool step_animation(uint8_t* rdram, recomp_context* ctx, uint32_t model) {
    return recomp::call(rdram, ctx, stepMainMenuSceneModelAnimation, model) == 1;
}

void loop_animation(uint8_t* rdram, recomp_context* ctx, uint32_t model) {
    recomp::call(rdram, ctx, loopMainMenuSceneModelAnimation, model);
}

void set_animation(uint8_t* rdram, recomp_context* ctx, uint32_t model, int32_t animation) {
    recomp::call(rdram, ctx, setMainMenuSceneModelAnimation, model, animation);
}

void draw(uint8_t* rdram, recomp_context* ctx, uint32_t model) {
    recomp::call(rdram, ctx, addMainMenuSceneModelDrawCallback, model);
}

namespace {
// Returns true on the nth call from a zero counter and clears it: with n = 30, calls 1 to 29 store
// 1 to 29, and call 30 stores 0. The test is for equality, so a counter already at n or above
// would have to wrap through 65535 first. Whatever used the node's counter before must leave it
// below n.
bool count_to(uint8_t* rdram, GameAddr node, uint16_t n) {
    uint16_t c = (uint16_t)(recomp::get(rdram, node, ea::frame_counter) + 1);
    if (c == n) {
        recomp::set(rdram, node, ea::frame_counter, 0);
        return true;
    }
    recomp::set(rdram, node, ea::frame_counter, c);
    return false;
}
} // namespace

bool count_frames(uint8_t* rdram, GameAddr node, uint16_t n) { return count_to(rdram, node, n); }

// Outside phase m the && skips count_to, so the count pauses there and keeps its value.
bool count_frames_in_phase(uint8_t* rdram, GameAddr node, uint16_t n, uint16_t m) {
    return phase_is(rdram, m) && count_to(rdram, node, n);
}

// Frames with a false step_result neither advance nor clear the count.
bool count_held_frames(uint8_t* rdram, GameAddr node, bool step_result, uint16_t n) {
    return step_result && count_to(rdram, node, n);
}

// Each finished play restarts the animation, the nth included, so it is already running again when
// this returns true. Script::replay leaves out that last restart.
bool repeat_animation(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model, int32_t animation,
                      uint16_t n) {
    if (!step_animation(rdram, ctx, model)) return false;
    set_animation(rdram, ctx, model, animation);
    return count_to(rdram, node, n);
}

// The sign of dx picks the side of the marker to test, and arrival_x replaces any overshoot in the
// node. From x = 10 with dx = 4 and marker and arrival_x both 12, x becomes 14 and is stored as
// 12. The model is given 14 with before_test, 12 with after_test, and nothing on that frame with
// none_on_arrival.
bool slide_to_marker(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model, int32_t dx, int32_t marker,
                     int32_t arrival_x, Push push) {
    int32_t x = recomp::add32(recomp::get(rdram, node, ea::pos_x), dx);
    recomp::set(rdram, node, ea::pos_x, x);
    if (push == Push::before_test) push_position(rdram, ctx, node, model);
    bool reached = dx > 0 ? x >= marker : x <= marker;
    if (reached) recomp::set(rdram, node, ea::pos_x, arrival_x);
    if (push == Push::after_test || (push == Push::none_on_arrival && !reached)) push_position(rdram, ctx, node, model);
    return reached;
}

// The step is taken on the matching frame too, and x is not clamped, so the stopping place depends
// on when the phase changes. A phase that skips past until is not noticed.
bool slide_until_phase(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model, int32_t dx, uint16_t until) {
    recomp::set(rdram, node, ea::pos_x, recomp::add32(recomp::get(rdram, node, ea::pos_x), dx));
    push_position(rdram, ctx, node, model);
    return phase_is(rdram, until);
}

// Adds dy until the counter reaches turn, then subtracts it. From a zero counter with turn = 5,
// before_increment tests 0 to 4 and gives five steps of dy, while after the increment 1 to 4 give
// four. Nothing here ends the hop, fixes the landing height or clears the counter; the caller
// does, as Brasko's hop to the left shows.
void hop_step(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model, int32_t dx, int32_t dy, uint16_t turn,
              HopTest test) {
    uint16_t before = recomp::get(rdram, node, ea::frame_counter);
    uint16_t after = (uint16_t)(before + 1);
    recomp::set(rdram, node, ea::frame_counter, after);
    uint16_t tested = test == HopTest::before_increment ? before : after;
    int32_t step = tested < turn ? dy : -dy;
    recomp::set(rdram, node, ea::pos_x, recomp::add32(recomp::get(rdram, node, ea::pos_x), dx));
    recomp::set(rdram, node, ea::pos_y, recomp::add32(recomp::get(rdram, node, ea::pos_y), step));
    push_position(rdram, ctx, node, model);
}

// The spin step is shared, while the frames between changes are counted in the caller's node.
bool step_icon_spin(uint8_t* rdram, GameAddr node, uint16_t interval, int32_t delta, uint8_t limit) {
    uint8_t step = recomp::get(rdram, iconSpinStep);
    if (step == limit) return true;
    if (count_to(rdram, node, interval)) {
        // Signed 32-bit arithmetic lets the clamp see a result below zero: step 1 with delta -2
        // and limit 0 gives -1, which is stored as 0 instead of wrapping to 255.
        int32_t next = step + delta;
        if (delta < 0 ? next < limit : next > limit) next = limit;
        recomp::set(rdram, iconSpinStep, (uint8_t)next);
    }
    // Read again so that the frame which reaches the limit already returns true.
    return recomp::get(rdram, iconSpinStep) == limit;
}

bool handshake_is(uint8_t* rdram, uint8_t value) { return recomp::get(rdram, handshakeTurn) == value; }

void pass_handshake(uint8_t* rdram) {
    recomp::set(rdram, handshakeTurn, (uint8_t)(recomp::get(rdram, handshakeTurn) + 1));
}

// Brasko's states build a new script on every call, so anything that must last between frames
// belongs in the node or the shared variables.
Script::Script(uint8_t* rdram, recomp_context* ctx, uint32_t model)
    : rdram(rdram), ctx(ctx), node(node_arg(rdram, ctx)), model(model) {}

// The shadow follows the model named in the shared shadow_record, which need not be this script's
// own.
void Script::draw_with_shadow() {
    draw();
    recomp::call(rdram, ctx, addEndingActorShadowRenderCallback, shadow_record);
}

// Does not push, so a caller can correct the position first, as Brasko does when he stops at the
// left edge.
void Script::move(int32_t dx, int32_t dy, int32_t dz) {
    set_x(recomp::add32(x(), dx));
    set_y(recomp::add32(y(), dy));
    int32_t z = recomp::get(rdram, node, ea::pos_z);
    set_z(recomp::add32(z, dz));
}

void Script::turn(int16_t ry) {
    recomp::set(rdram, node, ea::rot_y, ry);
    push_rotation(rdram, ctx, node, model);
}

uint16_t Script::count() {
    uint16_t c = (uint16_t)(counter() + 1);
    set_counter(c);
    return c;
}

// With n = 6 the first five ends restart the animation and the sixth returns true without a
// restart, leaving the finished pose. The counter is not cleared here, so the caller must reset it
// before the next state counts.
bool Script::replay(bool held, int32_t animation, uint16_t n) {
    if (!held) return false;
    uint16_t c = count();
    if (c < n) animate(animation);
    return c >= n;
}

void Script::aura(int32_t dx, int32_t dy, int32_t mirror) {
    recomp::call(rdram, ctx, spawnEndingCreditsCharacterAura, dx, dy, model, mirror);
}
void Script::poof(int32_t dx, int32_t dy, int32_t mirror) {
    recomp::call(rdram, ctx, spawnEndingCreditsCharacterVanishPoof, dx, dy, model, mirror);
}
void Script::looping_sparkle(int32_t dx, int32_t dy) {
    recomp::call(rdram, ctx, spawnEndingCreditsCharacterLoopingSparkle, dx, dy, model);
}
void Script::small_burst(int32_t x, int32_t y) { recomp::call(rdram, ctx, spawnEndingCreditsSmallBurst, x, y); }
void Script::phase_sparkle(int32_t x, int32_t y) {
    recomp::call(rdram, ctx, spawnEndingCreditsPhaseAdvanceSparkle, x, y);
}
void Script::delayed_sparkle(int32_t x, int32_t y, int32_t long_hold) {
    recomp::call(rdram, ctx, spawnEndingCreditsDelayedSparkle, x, y, long_hold);
}
// The node is not tested: with the pool empty the effect is simply absent.
void Script::create(uint32_t init) { recomp::call(rdram, ctx, createCallbackTask, init, 0, 100); }

// Fills the node before the pushes, which read it back. The caller still has to choose the first
// state.
void enter(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model, int32_t x, int16_t ry,
           int32_t animation) {
    recomp::set(rdram, node, ea::pos_x, x);
    recomp::set(rdram, node, ea::pos_y, 0);
    recomp::set(rdram, node, ea::pos_z, 0);
    recomp::set(rdram, node, ea::rot_x, 0);
    recomp::set(rdram, node, ea::rot_y, ry);
    recomp::set(rdram, node, ea::rot_z, 0);
    recomp::set(rdram, node, ea::frame_counter, 0);
    recomp::call(rdram, ctx, initMainMenuSceneModel, model, model);
    set_animation(rdram, ctx, model, animation);
    push_position(rdram, ctx, node, model);
    push_rotation(rdram, ctx, node, model);
}

} // namespace drimzel::endings::actor
