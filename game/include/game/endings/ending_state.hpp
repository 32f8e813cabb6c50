// The ending's shared cue block and the data area of a character actor, and
// the helpers every character script state is built from. The actors never
// know each other: they keep in step through `creditsPhase` alone.
#pragma once

#include <cstdint>
#include <tuple>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/rom_assets.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::endings {

// EndingCreditsState (0x8010B1A0..0x8010B1BB), inside MenuSharedState.
constexpr recomp::Global<uint16_t> creditsCleared{0x8010B1A0u};      // cleared at start, read by nobody
constexpr recomp::Global<uint16_t> creditsPhase{0x8010B1A2u};        // the cue counter, 0x00..0x43
constexpr recomp::Global<uint8_t> handshakeTurn{0x8010B1A4u};        // whose move it is in the handshake
constexpr recomp::Global<uint8_t> iconSpinStep{0x8010B1A5u};         // pixels a frame of the snowboard icon
constexpr recomp::Global<int16_t> iconScrollCopy{0x8010B1A6u};       // the snowboard icon's scroll x, read by nobody
constexpr recomp::GlobalArray<uint8_t, 5> auraOffFlags{0x8010B1A8u}; // by scene-model index
constexpr recomp::GlobalArray<int32_t, 3> cameraTargetOffset{0x8010B1B0u}; // 16.16

// The word in which the effect spawns keep their newest task (MenuSharedState).
constexpr recomp::Global<uint32_t> lastSpawnedTask{0x8010ADDCu};

// Scene-model indices of the characters (also their aura flag and model number).
namespace model {
constexpr uint32_t korvel = 0, pimra = 1, wuldo = 2, quenna = 3, brasko = 4;
}

// The 2D queues the ending draws on.
constexpr uint32_t menu_queue = 0x80124868u; // effects, pages, end text, logo wipe, viewer
constexpr uint32_t icon_queue = 0x80124838u; // the two transition icons

// Asset slots of the ending's pictures.
constexpr int32_t effect_sheet_slot = 33;
constexpr int32_t glyph_font_slot = 34;
constexpr int32_t icon_picture_slot = 38;
constexpr int32_t logo_picture_slot = 39;

// EndingActorData: a character actor's callback task.
struct ending_actor : callback_tasks::task {
    static constexpr auto pos_x = field<int32_t>(0x18); // 16.16
    static constexpr auto pos_y = field<int32_t>(0x1C);
    static constexpr auto pos_z = field<int32_t>(0x20);
    static constexpr auto rot_x = field<int16_t>(0x24); // 4096 a turn
    static constexpr auto rot_y = field<int16_t>(0x26);
    static constexpr auto rot_z = field<int16_t>(0x28);
    static constexpr auto frame_counter = field<uint16_t>(0x2A);
};

using recomp::GameAddr;

// The state kinds of the character scripts. Each helper does the kind's
// counting and moving; the state function keeps its own order of animation,
// draw and leaving actions, and passes its row's quirks explicitly.
namespace actor {

// The task node a state or draw function is called with.
inline GameAddr node_arg(uint8_t* rdram, recomp_context* ctx) {
    return std::get<0>(recomp::args<GameAddr>(rdram, ctx));
}
// The base of the heap block in an asset slot (the effect sheet, a picture),
// 0 for an empty slot.
using assets::slot_base;

bool phase_is(uint8_t* rdram, uint16_t phase);
void set_phase(uint8_t* rdram, uint16_t phase);
// Stores `phase` only while the phase still holds `while_phase`.
void set_phase_if(uint8_t* rdram, uint16_t phase, uint16_t while_phase);

// Pushes the data area's position or rotation to the model.
void push_position(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model);
void push_rotation(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model);
// Places the actor (and its model) at a point, e.g. a re-entry point off stage.
void place(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model, int32_t x, int32_t y, int32_t z);
void face(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model, int16_t rx, int16_t ry, int16_t rz);

// Animation steps (the stepped form returns 1 while the last frame is shown).
bool step_animation(uint8_t* rdram, recomp_context* ctx, uint32_t model);
void loop_animation(uint8_t* rdram, recomp_context* ctx, uint32_t model);
void set_animation(uint8_t* rdram, recomp_context* ctx, uint32_t model, int32_t animation);
void draw(uint8_t* rdram, recomp_context* ctx, uint32_t model);

// Wait N frames: the counter is incremented first and compared after; in
// the frame it equals n it goes back to 0 and the result is true.
bool count_frames(uint8_t* rdram, GameAddr node, uint16_t n);
// Wait N frames once the phase is M: the counter runs only while the phase is m.
bool count_frames_in_phase(uint8_t* rdram, GameAddr node, uint16_t n, uint16_t m);
// Hold after the animation: the counter runs only in frames whose step
// returned 1 (pass the step's result).
bool count_held_frames(uint8_t* rdram, GameAddr node, bool step_result, uint16_t n);
// Repeat the animation N times: each end of the animation counts one play
// and sets the animation again; true when the count reaches n.
bool repeat_animation(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model, int32_t animation,
                      uint16_t n);

// When a slide pushes the new position to the model.
enum class Push {
    after_test,      // the frame that arrives shows the marker (or the placement)
    before_test,     // the frame that arrives shows the unclamped x
    none_on_arrival, // the frame that arrives pushes nothing
};
// Slide to a marker: posX += dx; the marker is reached at or beyond it in the
// direction of dx, and posX is then set to `arrival_x` (the marker itself for
// most slides). Returns true in the frame it is reached.
bool slide_to_marker(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model, int32_t dx, int32_t marker,
                     int32_t arrival_x, Push push);
// Slide until a phase: posX += dx and the position pushed; true when the phase is `until`.
bool slide_until_phase(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model, int32_t dx, uint16_t until);

// Which counter value a hop's sign change is tested on.
enum class HopTest { before_increment, after_increment };
// Hop: posX += dx and posY += dy while the tested counter is below `turn`,
// posY -= dy from then on; the counter is incremented; the position pushed.
void hop_step(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model, int32_t dx, int32_t dy, uint16_t turn,
              HopTest test);

// Icon step changes: every `interval` frames `iconSpinStep` changes by delta
// unless that passes `limit`; true once the step stands at the limit.
bool step_icon_spin(uint8_t* rdram, GameAddr node, uint16_t interval, int32_t delta, uint8_t limit);

// Handshake: true in frames that hold one of the participant's values.
bool handshake_is(uint8_t* rdram, uint8_t value);
void pass_handshake(uint8_t* rdram);

} // namespace actor
} // namespace drimzel::endings
