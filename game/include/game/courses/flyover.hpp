// The course flyover actor: a flying machine (a body with a rotor turning
// about its vertical axis) that flies scripted routes over courses 3 and 6
// in one-player races. Its script moves on with racer 0's progress (a
// course surface, its first and second lap); it moves and draws itself and
// touches nothing else.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
// Each constant shares its name with an extern "C" function declared below, so inside this
// namespace the bare name is a 32-bit address and not something to call. Only the actor's first
// entry takes its address from race::entry; the rest are literals that must be kept in step with
// the functions they stand for.
constexpr uint32_t initRaceIntroFlyoverActor = race::entry::initRaceIntroFlyoverActor; // 0x80056C44
constexpr uint32_t initRaceIntroFlyoverLongPan = 0x80056998u;
constexpr uint32_t waitRaceIntroFlyoverLongPanTrigger = 0x80056940u;
constexpr uint32_t updateRaceIntroFlyoverLongPanRise = 0x800568C0u;
constexpr uint32_t updateRaceIntroFlyoverLongPanPitchUp = 0x80056840u;
constexpr uint32_t updateRaceIntroFlyoverLongPanHold = 0x800567C4u;
constexpr uint32_t initRaceIntroFlyoverLongPanReturn = 0x8005673Cu;
constexpr uint32_t updateRaceIntroFlyoverLongPanReturn = 0x800566C0u;
constexpr uint32_t initRaceIntroFlyoverIdle = 0x8005663Cu;
constexpr uint32_t updateRaceIntroFlyoverIdle = 0x800565E8u;
constexpr uint32_t initRaceIntroFlyoverShortPan = 0x80056BD8u;
constexpr uint32_t waitRaceIntroFlyoverShortPanSecond = 0x80056B88u;
constexpr uint32_t initRaceIntroFlyoverShortPanSecond = 0x80056B1Cu;
constexpr uint32_t waitRaceIntroFlyoverShortPanFinal = 0x80056ACCu;
constexpr uint32_t initRaceIntroFlyoverShortPanFinal = 0x80056A58u;
constexpr uint32_t updateRaceIntroFlyoverShortPanFinal = 0x80056A04u;
constexpr uint32_t drawRaceIntroFlyoverActor = 0x8005616Cu;
} // namespace vram

// A typed layout laid over a callback task's block: the fields hold byte offsets, start at 0x018
// and end at 0x044. A new field must not overlap its neighbours and must fit within
// callback_tasks::task::size, because the record adds no space of its own.
struct flyover_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto position = array<int32_t, 3>(0x018);   // `flyoverPosition`, 16.16
    static constexpr auto climb_rate = field<int32_t>(0x024);    // `flyoverClimbRate`
    // Uses the same 16.16 scale as the position, so 0x100000 stands for 16.0.
    static constexpr auto speed = field<int32_t>(0x028);         // `flyoverSpeed`, along the heading
    static constexpr auto heading = field<int16_t>(0x02C);       // `flyoverHeading`
    static constexpr auto bank = field<int16_t>(0x02E);          // `flyoverBank`
    static constexpr auto tilt = field<int16_t>(0x030);          // `flyoverTilt`: 0..128
    static constexpr auto tilt_phase = field<int16_t>(0x032);    // `flyoverTiltPhase`: 0..2080
    static constexpr auto turn_rate = field<int16_t>(0x034);     // `flyoverTurnRate`
    static constexpr auto rotor_angle = field<int16_t>(0x036);   // `flyoverRotorAngle`
    static constexpr auto rotor_step = field<int16_t>(0x038);    // `flyoverRotorStep`
    static constexpr auto timer = field<int16_t>(0x03A);         // `flyoverTimer`
    // Holds the address of a matrix, as rotor_matrix does, not the matrix itself.
    static constexpr auto body_matrix = field<uint32_t>(0x03C);  // `flyoverBodyMatrix`: the last draw's
    static constexpr auto rotor_matrix = field<uint32_t>(0x040); // `flyoverRotorMatrix`
};

namespace flyover {
constexpr int16_t long_flight_course = 3, short_flight_course = 6;
// A surface index has meaning only within one course's surface list, so this one goes with
// long_flight_course and has to change if that course's surfaces are renumbered.
constexpr int16_t trigger_surface = 53; // racer 0's surface that starts the long flight
// Of these four counts, only return_frames reaches the timer through a placement; long_pan leaves
// the timer alone.
constexpr int16_t rise_frames = 106, pitch_up_frames = 42, hold_frames = 150, return_frames = 340;
constexpr int16_t cruise_rotor_step = 0x130, parked_rotor_step = 0x30;
// 16.0 in 16.16. From rest, steps of 0x2000 (0.125) need 128 of them to reach it.
constexpr int32_t cruise_speed = 0x100000;
// 2.0 in 16.16, which is 16 steps of 0x2000 from zero.
constexpr int32_t climb = 0x20000;
constexpr int16_t pitch_up_turn = 0x30, return_turn = -3, idle_turn = 10, short_final_turn = 0x18;
// The band is wider than the step, so a step taken from outside it cannot cross the target: a
// difference of 6 shrinks to 2. Keep that relation if either value changes. From 0 to the cruise
// rotor step, 304, is 76 steps of 4.
constexpr int16_t small_step = 4, small_dead_band = 5; // the rotor and turn approaches
constexpr int32_t large_step = 0x2000;                 // the climb and speed approaches
// 2048 is not a multiple of 40, so the phase overshoots the top: 51 steps give 2040, still below
// it, and the 52nd gives 2080, the upper end of tilt_phase's range.
constexpr int16_t tilt_phase_step = 40, tilt_phase_top = 0x800;
// 96.0 in 16.16. Being in body space, the offset has to turn with the body, or the rotor would
// drift off it when the machine banks or tilts.
constexpr int32_t rotor_height = 0x600000; // above the body origin, in body space
constexpr uint32_t body_list = 0x020028F0u, rotor_list = 0x02002DB8u;
constexpr uint32_t draw_queue = render::queue_3d(5); // 0x801248D4

// A placement: position, heading, rotor step and (when it sets them) the
// speed and the timer.
struct Placement {
    int32_t x, y, z;
    int16_t heading, rotor_step;
    bool sets_speed;
    int32_t speed;
    bool sets_timer;
    int16_t timer;
};
// The casts are needed because hex literals above 0x7FFFFFFF are unsigned and braces reject the
// narrowing. They wrap to negative 16.16 positions: 0xE6C45F50 is about -6459.63.
constexpr Placement long_pan{
    (int32_t)0xE6C45F50, (int32_t)0xED3C9CFB, (int32_t)0xD14CD682, 0x1610, 0, false, 0, false, 0};
// Starts at full speed and full rotor step, so neither has to build up from zero.
constexpr Placement long_pan_return{0x05CA84CF,   0x00D0C976, (int32_t)0xFAA3DA4A, 0x15E0, cruise_rotor_step, true,
                                    cruise_speed, true,       return_frames};
constexpr Placement idle{(int32_t)0xB51A13A3,
                         (int32_t)0xD0E85B43,
                         (int32_t)0x9A645264,
                         0x17A0,
                         cruise_rotor_step,
                         true,
                         cruise_speed,
                         false,
                         0};
constexpr Placement short_pan{
    (int32_t)0xAB4FC576, (int32_t)0xE0CEDC73, (int32_t)0xD2B26423, 0xDF0, 0, false, 0, false, 0};
// Same as short_pan except for y, which is greater by 0x70E000, or 112.875.
constexpr Placement short_pan_second{
    (int32_t)0xAB4FC576, (int32_t)0xE13FBC73, (int32_t)0xD2B26423, 0xDF0, 0, false, 0, false, 0};
// The rotor step is 0 although the speed is already at cruise, so the rotor cannot be assumed to
// turn whenever the machine moves.
constexpr Placement short_pan_final{
    (int32_t)0xF049BD62, (int32_t)0xF0E87871, (int32_t)0xDA07DE30, 0x1070, 0, true, cruise_speed, false, 0};
} // namespace flyover

} // namespace drimzel::courses

extern "C" {
// These share one signature: guest memory in rdram and the register context in ctx, through which
// arguments and results travel. C linkage rules out overloads, so each name must stay unique
// across the program.
void initRaceIntroFlyoverActor(uint8_t* rdram, recomp_context* ctx);
void initRaceIntroFlyoverLongPan(uint8_t* rdram, recomp_context* ctx);
void waitRaceIntroFlyoverLongPanTrigger(uint8_t* rdram, recomp_context* ctx);
void updateRaceIntroFlyoverLongPanRise(uint8_t* rdram, recomp_context* ctx);
void updateRaceIntroFlyoverLongPanPitchUp(uint8_t* rdram, recomp_context* ctx);
void updateRaceIntroFlyoverLongPanHold(uint8_t* rdram, recomp_context* ctx);
void initRaceIntroFlyoverLongPanReturn(uint8_t* rdram, recomp_context* ctx);
void updateRaceIntroFlyoverLongPanReturn(uint8_t* rdram, recomp_context* ctx);
void initRaceIntroFlyoverIdle(uint8_t* rdram, recomp_context* ctx);
void updateRaceIntroFlyoverIdle(uint8_t* rdram, recomp_context* ctx);
void initRaceIntroFlyoverShortPan(uint8_t* rdram, recomp_context* ctx);
void waitRaceIntroFlyoverShortPanSecond(uint8_t* rdram, recomp_context* ctx);
void initRaceIntroFlyoverShortPanSecond(uint8_t* rdram, recomp_context* ctx);
void waitRaceIntroFlyoverShortPanFinal(uint8_t* rdram, recomp_context* ctx);
void initRaceIntroFlyoverShortPanFinal(uint8_t* rdram, recomp_context* ctx);
void updateRaceIntroFlyoverShortPanFinal(uint8_t* rdram, recomp_context* ctx);
// The task record has no orbit radius or pitch field, so do not take the names of these four
// approach functions as field names. The values described as approached above are the rotor step,
// turn rate, climb rate and speed.
void approachRaceIntroFlyoverSpinStep(uint8_t* rdram, recomp_context* ctx);
void approachRaceIntroFlyoverVerticalVelocity(uint8_t* rdram, recomp_context* ctx);
void approachRaceIntroFlyoverOrbitRadius(uint8_t* rdram, recomp_context* ctx);
void approachRaceIntroFlyoverPitchVelocity(uint8_t* rdram, recomp_context* ctx);
void updateRaceIntroFlyoverActor(uint8_t* rdram, recomp_context* ctx);
void drawRaceIntroFlyoverActor(uint8_t* rdram, recomp_context* ctx);
}
