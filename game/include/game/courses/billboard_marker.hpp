// The course's billboard markers: a small mesh of the course model asset in
// world coordinates, textured with a 32 × 64 4-bit texture that runs along
// t; each frame the vertex list is copied into the frame scratch with the
// scroll added to every t.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

namespace vram {
constexpr uint32_t updateCourseBillboardMarker = 0x8006CB50u;
constexpr uint32_t renderCourseBillboardMarker = 0x8006C7F4u;
} // namespace vram

// CourseBillboardMarkerEntry (game data), by user id.
struct billboard_marker_entry : recomp::Record<20> {
    static constexpr auto setup_list = field<uint32_t>(0x00);    // called before the texture is loaded
    static constexpr auto mesh_list = field<uint32_t>(0x04);     // called after the vertices are loaded
    static constexpr auto vertex_offset = field<uint32_t>(0x08); // low 24 bits: into the asset of slot 8
    static constexpr auto vertex_count = field<int16_t>(0x0C);
    static constexpr auto flags = field<uint16_t>(0x0E);
    static constexpr auto sprite_index = field<uint16_t>(0x10); // in the sprite table of asset slot 28
    static constexpr uint16_t flag_layer = 0x1;                 // set: the last 3D queue
    static constexpr uint16_t flag_second = 0x2;                // kept, never read
};
constexpr uint32_t billboard_marker_entries = 0x800DA804u; // `CourseBillboardMarkerEntry` × 3
constexpr uint32_t billboard_marker_entry_address(uint32_t user_id) {
    return billboard_marker_entries + billboard_marker_entry::size * user_id;
}

// An N64 vertex as the marker changes it: the t coordinate (S10.5).
struct marker_vertex : recomp::Record<16> {
    static constexpr auto t = field<int16_t>(0x0A);
};

// The task's data.
struct billboard_marker_task : recomp::Record<callback_tasks::task::size> {
    static constexpr auto image = field<uint32_t>(0x018);           // `markerImage`
    static constexpr auto palette = field<uint32_t>(0x01C);         // `markerPalette`
    static constexpr auto scroll = field<int16_t>(0x020);           // `markerScroll`: added to every t
    static constexpr auto vertices = field<uint32_t>(0x024);        // `markerVertices`: this frame's copy, or 0
    static constexpr auto source_vertices = field<uint32_t>(0x028); // `markerSourceVertices`
    static constexpr auto vertex_count = field<int16_t>(0x02C);     // `markerVertexCount`
    static constexpr auto setup_list = field<uint32_t>(0x030);      // `markerSetupList`
    static constexpr auto mesh_list = field<uint32_t>(0x034);       // `markerMeshList`
    static constexpr auto layer = field<uint32_t>(0x038);           // `markerLayer`
    static constexpr auto second_flag = field<uint32_t>(0x03C);     // `markerSecondFlag`
};
constexpr int16_t marker_scroll_step = 64; // two texels in S10.5
constexpr int16_t marker_scroll_mask = 0x7FF;

} // namespace drimzel::courses

extern "C" {
void initCourseBillboardMarker(uint8_t* rdram, recomp_context* ctx);
void updateCourseBillboardMarker(uint8_t* rdram, recomp_context* ctx);
void renderCourseBillboardMarker(uint8_t* rdram, recomp_context* ctx);
}
