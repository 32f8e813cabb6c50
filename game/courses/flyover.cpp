// The course flyover actor. Placement states put it at a point of the
// script and queue no draw (so it is hidden in a frame spent there, and a
// placement that waits for a lap rewrites itself every frame); flying
// states move its rotor step, climb rate, speed and turn rate toward their
// targets, integrate the motion and queue the draw. It never looks at the
// pause: it flies on while the racers stand still.
#include "game/courses/flyover.hpp"

#include "game/courses/course_draw.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/racers/race_player.hpp"

namespace ct = drimzel::callback_tasks;

using namespace drimzel::courses;
using namespace drimzel::courses::flyover;
using recomp::GameAddr;
using ft = drimzel::courses::flyover_task;
using tr = drimzel::fixed::transform;
using rp = drimzel::racers::race_player;
namespace fv = drimzel::courses::vram;

namespace {

GameAddr racer0() { return drimzel::racers::racer_address(0); }
int16_t racer0_surface(uint8_t* rdram) { return recomp::get(rdram, racer0(), rp::surface_index); }
int8_t racer0_lap(uint8_t* rdram) { return recomp::get(rdram, racer0(), rp::lap_count); }

// A placement: the point, the heading, the rotor step (the speed and the
// timer where the script gives them); level, no turn and no climb.
void place(uint8_t* rdram, GameAddr task, const Placement& p) {
    recomp::set(rdram, task, ft::position[0], p.x);
    recomp::set(rdram, task, ft::position[1], p.y);
    recomp::set(rdram, task, ft::position[2], p.z);
    recomp::set(rdram, task, ft::heading, p.heading);
    recomp::set(rdram, task, ft::rotor_step, p.rotor_step);
    if (p.sets_speed) recomp::set(rdram, task, ft::speed, p.speed);
    if (p.sets_timer) recomp::set(rdram, task, ft::timer, p.timer);
    recomp::set(rdram, task, ft::tilt, 0);
    recomp::set(rdram, task, ft::bank, 0);
    recomp::set(rdram, task, ft::turn_rate, 0);
    recomp::set(rdram, task, ft::climb_rate, 0);
}

// The targets a flying state moves toward; a state that leaves one alone
// does not call its approach.
struct Targets {
    int16_t rotor_step;
    bool flies = false; // the climb, speed and turn approaches too
    int32_t climb = 0, speed = 0;
    int16_t turn = 0;
};

// One frame of a flying state: the approaches in their order, then the
// integration (which queues the draw).
void fly(uint8_t* rdram, recomp_context* ctx, GameAddr task, const Targets& t) {
    recomp::call(rdram, ctx, approachRaceIntroFlyoverSpinStep, task, (int32_t)t.rotor_step);
    if (t.flies) {
        recomp::call(rdram, ctx, approachRaceIntroFlyoverVerticalVelocity, task, t.climb);
        recomp::call(rdram, ctx, approachRaceIntroFlyoverOrbitRadius, task, t.speed);
        recomp::call(rdram, ctx, approachRaceIntroFlyoverPitchVelocity, task, (int32_t)t.turn);
    }
    recomp::call(rdram, ctx, updateRaceIntroFlyoverActor, task);
}

Targets cruising(int32_t climb, int16_t turn) { return {cruise_rotor_step, true, climb, cruise_speed, turn}; }

// A timed state's count: true in the frame it reaches 0.
bool timer_done(uint8_t* rdram, GameAddr task) {
    const int16_t left = (int16_t)(recomp::get(rdram, task, ft::timer) - 1);
    recomp::set(rdram, task, ft::timer, left);
    return left == 0;
}

// The rotor step and the turn rate move by at most 4, snapping within 4.
int16_t approach_small(int16_t value, int32_t target) {
    const int16_t d = (int16_t)(target - value);
    if (d >= small_dead_band) return (int16_t)(value + small_step);
    if (d <= -small_dead_band) return (int16_t)(value - small_step);
    return (int16_t)target;
}
// The climb rate and the speed move by at most 0x2000.
int32_t approach_step(int32_t value, int32_t target) {
    const int32_t d = recomp::sub32(target, value);
    if (d > large_step) return large_step;
    if (d < -large_step) return -large_step;
    return d;
}

} // namespace

// ---- The script ----

GAME_FUNC(0x80056C44, initRaceIntroFlyoverActor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t course = recomp::get(rdram, drimzel::race::course_id);
    if (course == long_flight_course) ct::set_state(rdram, ctx, task, fv::initRaceIntroFlyoverLongPan);
    else if (course == short_flight_course) ct::set_state(rdram, ctx, task, fv::initRaceIntroFlyoverShortPan);
}

GAME_FUNC(0x80056998, initRaceIntroFlyoverLongPan) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    place(rdram, task, long_pan);
    ct::set_state(rdram, ctx, task, fv::waitRaceIntroFlyoverLongPanTrigger);
}

// Hovers, the rotor spinning up, until racer 0 is on the trigger surface
// (exactly: passing from 52 to 54 never starts the flight).
GAME_FUNC(0x80056940, waitRaceIntroFlyoverLongPanTrigger) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    fly(rdram, ctx, task, {cruise_rotor_step});
    if (racer0_surface(rdram) != trigger_surface) return;
    recomp::set(rdram, task, ft::timer, rise_frames);
    ct::set_state(rdram, ctx, task, fv::updateRaceIntroFlyoverLongPanRise);
}

GAME_FUNC(0x800568C0, updateRaceIntroFlyoverLongPanRise) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    fly(rdram, ctx, task, cruising(climb, 0));
    if (!timer_done(rdram, task)) return;
    recomp::set(rdram, task, ft::timer, pitch_up_frames);
    ct::set_state(rdram, ctx, task, fv::updateRaceIntroFlyoverLongPanPitchUp);
}

GAME_FUNC(0x80056840, updateRaceIntroFlyoverLongPanPitchUp) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    fly(rdram, ctx, task, cruising(0, pitch_up_turn));
    if (!timer_done(rdram, task)) return;
    recomp::set(rdram, task, ft::timer, hold_frames);
    ct::set_state(rdram, ctx, task, fv::updateRaceIntroFlyoverLongPanHold);
}

GAME_FUNC(0x800567C4, updateRaceIntroFlyoverLongPanHold) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    fly(rdram, ctx, task, cruising(0, 0));
    if (timer_done(rdram, task)) ct::set_state(rdram, ctx, task, fv::initRaceIntroFlyoverLongPanReturn);
}

// Hidden at the return point until racer 0 is on its second lap (a lap
// count of exactly 1: one already past it keeps the actor hidden).
GAME_FUNC(0x8005673C, initRaceIntroFlyoverLongPanReturn) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    place(rdram, task, long_pan_return);
    if (racer0_lap(rdram) == 1) ct::set_state(rdram, ctx, task, fv::updateRaceIntroFlyoverLongPanReturn);
}

GAME_FUNC(0x800566C0, updateRaceIntroFlyoverLongPanReturn) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    fly(rdram, ctx, task, cruising(-climb, return_turn));
    if (timer_done(rdram, task)) ct::set_state(rdram, ctx, task, fv::initRaceIntroFlyoverIdle);
}

GAME_FUNC(0x8005663C, initRaceIntroFlyoverIdle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    place(rdram, task, idle);
    if (racer0_lap(rdram) == 2) ct::set_state(rdram, ctx, task, fv::updateRaceIntroFlyoverIdle);
}

GAME_FUNC(0x800565E8, updateRaceIntroFlyoverIdle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    fly(rdram, ctx, task, cruising(0, idle_turn));
}

GAME_FUNC(0x80056BD8, initRaceIntroFlyoverShortPan) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    place(rdram, task, short_pan);
    ct::set_state(rdram, ctx, task, fv::waitRaceIntroFlyoverShortPanSecond);
}

GAME_FUNC(0x80056B88, waitRaceIntroFlyoverShortPanSecond) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    fly(rdram, ctx, task, {parked_rotor_step});
    if (racer0_lap(rdram) == 1) ct::set_state(rdram, ctx, task, fv::initRaceIntroFlyoverShortPanSecond);
}

GAME_FUNC(0x80056B1C, initRaceIntroFlyoverShortPanSecond) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    place(rdram, task, short_pan_second);
    ct::set_state(rdram, ctx, task, fv::waitRaceIntroFlyoverShortPanFinal);
}

GAME_FUNC(0x80056ACC, waitRaceIntroFlyoverShortPanFinal) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    fly(rdram, ctx, task, {cruise_rotor_step});
    if (racer0_lap(rdram) == 2) ct::set_state(rdram, ctx, task, fv::initRaceIntroFlyoverShortPanFinal);
}

GAME_FUNC(0x80056A58, initRaceIntroFlyoverShortPanFinal) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    place(rdram, task, short_pan_final);
    ct::set_state(rdram, ctx, task, fv::updateRaceIntroFlyoverShortPanFinal);
}

GAME_FUNC(0x80056A04, updateRaceIntroFlyoverShortPanFinal) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    fly(rdram, ctx, task, cruising(0, short_final_turn));
}

// ---- The approaches ----

GAME_FUNC(0x80056348, approachRaceIntroFlyoverSpinStep) {
    auto [task, target] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    recomp::set(rdram, task, ft::rotor_step, approach_small(recomp::get(rdram, task, ft::rotor_step), target));
}

GAME_FUNC(0x8005638C, approachRaceIntroFlyoverVerticalVelocity) {
    auto [task, target] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    const int32_t rate = recomp::get(rdram, task, ft::climb_rate);
    recomp::set(rdram, task, ft::climb_rate, recomp::add32(rate, approach_step(rate, target)));
}

// The tilt phase rises while the actor flies without slowing down (up to
// 2080) and falls back while it is parked or slowing down; the speed moves
// after it.
GAME_FUNC(0x800563C4, approachRaceIntroFlyoverOrbitRadius) {
    auto [task, target] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    const int32_t speed = recomp::get(rdram, task, ft::speed);
    const int32_t d = recomp::sub32(target, speed);
    const int16_t phase = recomp::get(rdram, task, ft::tilt_phase);
    if (speed != 0 && d >= 0) {
        if (phase < tilt_phase_top) recomp::set(rdram, task, ft::tilt_phase, (int16_t)(phase + tilt_phase_step));
    } else if (phase != 0) {
        recomp::set(rdram, task, ft::tilt_phase, (int16_t)(phase - tilt_phase_step));
    }
    recomp::set(rdram, task, ft::speed, recomp::add32(speed, approach_step(speed, target)));
}

// The bank eases toward twice the turn, leaning into it.
GAME_FUNC(0x80056444, approachRaceIntroFlyoverPitchVelocity) {
    auto [task, target] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    const int16_t turn = approach_small(recomp::get(rdram, task, ft::turn_rate), target);
    recomp::set(rdram, task, ft::turn_rate, turn);
    const int32_t bank = recomp::get(rdram, task, ft::bank);
    recomp::set(rdram, task, ft::bank, (int16_t)(bank + ((-2 * turn - bank) >> 3)));
}

// ---- Motion and drawing ----

// Heading 0 flies toward -z, 0x400 toward -x; the 64-bit products are
// divided through the compiler's routines as the game does.
GAME_FUNC(0x800564A8, updateRaceIntroFlyoverActor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, ft::rotor_angle,
                (int16_t)(recomp::get(rdram, task, ft::rotor_angle) + recomp::get(rdram, task, ft::rotor_step)));
    const int16_t heading = (int16_t)(recomp::get(rdram, task, ft::heading) + recomp::get(rdram, task, ft::turn_rate));
    recomp::set(rdram, task, ft::heading, heading);
    auto add = [&](uint32_t k, int32_t delta) {
        recomp::set(rdram, task, ft::position[k], recomp::add32(recomp::get(rdram, task, ft::position[k]), delta));
    };
    add(1, recomp::get(rdram, task, ft::climb_rate));
    const int32_t s = recomp::call(rdram, ctx, fixedSine, (int32_t)heading);
    const int32_t c = recomp::call(rdram, ctx, fixedCosine, (int32_t)heading);
    const int64_t back = -(int64_t)recomp::get(rdram, task, ft::speed);
    add(0, drimzel::fixed::mul_div64(rdram, ctx, back, s, 4096));
    add(2, drimzel::fixed::mul_div64(rdram, ctx, back, c, 4096));
    const int32_t lift = recomp::call(rdram, ctx, fixedSine, recomp::get(rdram, task, ft::tilt_phase) + 0x400);
    recomp::set(rdram, task, ft::tilt, (int16_t)(0x80 - recomp::div_s32(lift + 0x1000, 64)));
    recomp::call(rdram, ctx, addRenderCallback, draw_queue, fv::drawRaceIntroFlyoverActor, task);
}

// Once per viewport that sees it: the body turned by its tilt, heading and
// bank, the rotor above it turning with it; both matrices built anew in
// every such viewport.
GAME_FUNC(0x8005616C, drawRaceIntroFlyoverActor) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (!viewport_sees(rdram, ctx, ft::position.address(task))) return;
    recomp::StackFrame frame(rdram, ctx, 3 * tr::size);
    const GameAddr body = frame.addr(), rotor = body + tr::size, placed = rotor + tr::size;
    recomp::call(rdram, ctx, makeFixedRotationZXY, tr::m.address(body), (int32_t)recomp::get(rdram, task, ft::tilt),
                 (int32_t)(int16_t)(recomp::get(rdram, task, ft::heading) + 0x800),
                 (int32_t)recomp::get(rdram, task, ft::bank));
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, body, tr::t[k], recomp::get(rdram, task, ft::position[k]));
    recomp::call(rdram, ctx, makeFixedRotationY, tr::m.address(rotor),
                 (int32_t)recomp::get(rdram, task, ft::rotor_angle));
    recomp::set(rdram, rotor, tr::t[0], 0);
    recomp::set(rdram, rotor, tr::t[1], rotor_height);
    recomp::set(rdram, rotor, tr::t[2], 0);
    recomp::call(rdram, ctx, composeFixedTransforms, rotor, body, placed);
    const uint32_t body_matrix = (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, body);
    recomp::set(rdram, task, ft::body_matrix, body_matrix);
    const uint32_t rotor_matrix = (uint32_t)recomp::call(rdram, ctx, allocFixedTransformMatrix, placed);
    recomp::set(rdram, task, ft::rotor_matrix, rotor_matrix);
    if (rotor_matrix == 0) return;
    append_model(rdram, ctx, drimzel::race::slot::common_raw, drimzel::race::slot::common_a, body_matrix, body_list);
    append_load_modelview(rdram, rotor_matrix);
    drimzel::render::append_dl(rdram, drimzel::gbi::call_display_list(rotor_list));
}
