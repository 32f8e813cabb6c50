// The course gate: a three-part model whose swinging part turns open when a
// ramp ride starts (the ride raises the gate trigger bit of the flow's word)
// and turns shut again 45 frames later; the indicator part shows whether the
// gate is open.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
constexpr uint32_t initCourseGateObject = 0x8006C698u;
constexpr uint32_t waitForCourseGateTrigger = 0x8006C5C0u;
constexpr uint32_t updateCourseGateOpening = 0x8006C51Cu;
constexpr uint32_t updateCourseGateClosing = 0x8006C4ACu;
constexpr uint32_t renderCourseGateObject = 0x8006C1B4u;
} // namespace vram

// CourseGateEntry (game data), by course id.
struct course_gate_entry : recomp::Record<16> {
    static constexpr auto position = array<int32_t, 3>(0x00); // also where its sounds play and the visibility point
    static constexpr auto heading = field<int16_t>(0x0C);
};
constexpr uint32_t course_gate_entries = 0x800DA764u;
constexpr uint32_t course_gate_entry_address(uint32_t course) {
    return course_gate_entries + course_gate_entry::size * course;
}

// The task's data.
struct course_gate_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto base_transform = field<fixed::transform>(0x018); // `gateBaseTransform`
    static constexpr auto swing_position = array<int32_t, 3>(0x038);       // `gateSwingPosition`
    static constexpr auto indicator_position = array<int32_t, 3>(0x044);   // `gateIndicatorPosition`
    static constexpr auto swing_angle = field<int16_t>(0x050);             // `gateSwingAngle`: 0 shut, -1024 open
    static constexpr auto unused_52 = field<int16_t>(0x052);               // set to 0 at the start, never read
    static constexpr auto open_timer = field<int16_t>(0x054);              // `gateOpenTimer`
    static constexpr auto open_state = field<int16_t>(0x056);              // `gateOpenState`
    static constexpr auto base_matrix = field<uint32_t>(0x058);            // `gateBaseMatrix`, 0 not built
    static constexpr auto swing_matrix = field<uint32_t>(0x05C);           // `gateSwingMatrix`
    static constexpr auto indicator_matrix = field<uint32_t>(0x060);       // `gateIndicatorMatrix`
};

constexpr int16_t gate_open_angle = -1024;
constexpr int16_t gate_opening_step = 64;
constexpr int16_t gate_closing_step = 128;
constexpr int16_t gate_open_frames = 45;

// The gate's sounds, at the entry's position.
constexpr int16_t gate_sound_trigger = 22;
constexpr int16_t gate_sound_opening = 27;
constexpr int16_t gate_sound_closing = 28;

// The three parts' display lists; the indicator's by the open state.
constexpr uint32_t gate_base_model = 0x02001678u;
constexpr uint32_t gate_swing_model = 0x02001730u;
constexpr uint32_t gate_indicator_open_model = 0x020018E8u;
constexpr uint32_t gate_indicator_shut_model = 0x02001810u;

} // namespace drimzel::courses

extern "C" {
void initCourseGateObject(uint8_t* rdram, recomp_context* ctx);
void waitForCourseGateTrigger(uint8_t* rdram, recomp_context* ctx);
void updateCourseGateOpening(uint8_t* rdram, recomp_context* ctx);
void updateCourseGateClosing(uint8_t* rdram, recomp_context* ctx);
void renderCourseGateObject(uint8_t* rdram, recomp_context* ctx);
}
