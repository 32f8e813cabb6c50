// The course trigger volume: an oriented box laid on the course that takes
// a racer coming into its capture zone onto its top, on its centre line,
// and flags it for the trigger-volume ride; racers it does not take are
// pushed out of two posts at its ends and a wall band along its sides.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
constexpr uint32_t initCourseTriggerVolume = 0x8006D384u;
constexpr uint32_t updateCourseTriggerVolume = 0x8006D2D0u;
constexpr uint32_t collidePlayerWithCourseTriggerVolume = 0x8006CE68u;
constexpr uint32_t renderCourseTriggerVolume = 0x8006CCC0u;
} // namespace vram

// CourseTriggerVolumeEntry (game data), by the task's user id. Extents in
// whole units.
struct trigger_volume_entry : recomp::Record<28> {
    static constexpr auto half_width = field<uint16_t>(0x00);  // along local X
    static constexpr auto height = field<uint16_t>(0x02);      // of the top along local Y
    static constexpr auto half_length = field<uint16_t>(0x04); // along local Z
    static constexpr auto centre = array<int32_t, 3>(0x08);
    static constexpr auto pitch = field<int16_t>(0x14);
    static constexpr auto yaw = field<int16_t>(0x16);
    static constexpr auto display_list = field<uint32_t>(0x18);
};
constexpr uint32_t trigger_volume_entries = 0x800DA840u;
constexpr uint32_t trigger_volume_entry_address(uint32_t user_id) {
    return trigger_volume_entries + trigger_volume_entry::size * user_id;
}

// The task's data.
struct trigger_volume_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto matrix = field<uint32_t>(0x018);       // `volumeMatrix`: this frame's
    static constexpr auto post_a = array<int32_t, 3>(0x01C);     // `volumePostA`: foot at the +Z end
    static constexpr auto post_b = array<int32_t, 3>(0x028);     // `volumePostB`: foot at the -Z end
    static constexpr auto pitch = field<int16_t>(0x034);         // `volumePitch`
    static constexpr auto yaw = field<int16_t>(0x036);           // `volumeYaw`
    static constexpr auto half_width = field<int32_t>(0x038);    // `volumeHalfWidth`, 16.16
    static constexpr auto height = field<int32_t>(0x03C);        // `volumeHeight`
    static constexpr auto half_length = field<int32_t>(0x040);   // `volumeHalfLength`
    static constexpr auto display_list = field<uint32_t>(0x044); // `volumeDisplayList`
};

constexpr int32_t volume_post_drop = 0x100000;     // the post feet lie 16.0 below the centre line's ends
constexpr int32_t volume_side_margin = 0x30000;    // 3.0 beyond the half width
constexpr int32_t volume_capture_floor = -0xFFFFF; // lowest local y captured
constexpr int32_t volume_post_a_height = 0x120000;
constexpr int32_t volume_post_b_height = 0x100000;
constexpr int32_t volume_wall_depth = -0x160000; // the wall band reaches 22.0 below the centre

} // namespace drimzel::courses

extern "C" {
void initCourseTriggerVolume(uint8_t* rdram, recomp_context* ctx);
void updateCourseTriggerVolume(uint8_t* rdram, recomp_context* ctx);
void collidePlayerWithCourseTriggerVolume(uint8_t* rdram, recomp_context* ctx);
void renderCourseTriggerVolume(uint8_t* rdram, recomp_context* ctx);
}
