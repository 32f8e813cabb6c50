// Render callbacks, the frame scratch buffers and the viewport draw state.
// State functions queue draw requests during the game frame; the display-list
// build drains the queues, and each draw function appends commands at the
// display-list cursor while reading the viewport draw state.
#pragma once

#include <cstdint>

#include "drimzel/display_list.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"
#include "recomp/ultra_calls.hpp"

namespace drimzel::render {

// Asset slots holding the heap handles of the scratch blocks.
constexpr uint32_t render_scratch_slot = 0x80112130u; // s16 RenderScratch
constexpr uint32_t frame_scratch_slot0 = 0x80112132u; // s16 FrameMatrixScratch 0
constexpr uint32_t frame_scratch_slot1 = 0x80112134u; // s16 FrameMatrixScratch 1
constexpr uint32_t render_scratch_size = 16384;       // may be used to the last byte
constexpr uint32_t frame_scratch_size = 32768;        // at most 32767 bytes in use

constexpr recomp::Global<uint32_t> render_scratch_cursor{0x801121B8u}; // u32 next free address
constexpr recomp::Global<uint32_t> frame_scratch_cursor{0x801121BCu};  // u32 next free address
constexpr recomp::Global<uint32_t> frame_scratch_base{0x801121C0u};    // u32 base of the block in use
constexpr recomp::Global<uint32_t> frame_scratch_used{0x80123754u};    // u32 bytes used in the block in use

// RenderCallbackNode, 12 bytes in the render scratch.
struct callback_node : recomp::Record<12> {
    static constexpr auto next = field<uint32_t>(0x0);     // next node, 0 at the end
    static constexpr auto function = field<uint32_t>(0x4); // draw function
    static constexpr auto argument = field<uint32_t>(0x8); // its only argument
};

// RenderCallbackQueue heads (u32 first node, 0 = empty).
constexpr uint32_t queue_2d_first = 0x80124838u; // 2D heads, 16 bytes apart
constexpr uint32_t queue_2d_count = 6;
constexpr uint32_t queue_2d_stride = 16;
constexpr uint32_t queue_3d_first = 0x80124898u; // the eight 3D layers, 12 bytes apart
constexpr uint32_t queue_3d_count = 8;
constexpr uint32_t queue_3d_stride = 12;
constexpr uint32_t queue_3d_own_projection = 0x801248F8u; // drawn before the eight layers
constexpr uint32_t queue_2d(uint32_t k) { return queue_2d_first + queue_2d_stride * k; }
constexpr uint32_t queue_3d(uint32_t k) { return queue_3d_first + queue_3d_stride * k; }

// The display list being built.
constexpr recomp::Global<uint32_t> display_list_cursor{0x80124830u}; // u32 where the next command goes
constexpr recomp::Global<uint32_t> display_list_start{0x80124904u};  // u32 base of the frame graphics block
constexpr uint32_t display_list_offset = 1464;                       // the display list begins this far into the block
constexpr uint32_t display_list_draw_limit = 82305;                  // draw functions start only below this many bytes

// True once the display list being built has reached the draw limit: the
// builder calls no draw function past it.
inline bool display_list_full(uint8_t* rdram) {
    return recomp::get(rdram, display_list_cursor) - recomp::get(rdram, display_list_start) - display_list_offset >=
           display_list_draw_limit;
}

// Appends a command to the display list being built.
inline void append_dl(uint8_t* rdram, gbi::Command command) { recomp::append_dl(rdram, display_list_cursor, command); }

// ViewportDrawState, written by the display-list build, read by draw functions.
namespace viewport_draw_state {
constexpr recomp::Global<uint8_t> viewport_index{0x80156608u};   // u8 0..3, 4 after the viewport loop
constexpr recomp::Global<uint8_t> first_viewport{0x80156609u};   // u8 1 until the first drawn viewport's pass ends
constexpr recomp::Global<int16_t> clip_width{0x8015660Au};       // s16 `clipWidth`
constexpr recomp::Global<int16_t> clip_height{0x8015660Cu};      // s16 `clipHeight`
constexpr recomp::Global<int16_t> clip_center_x{0x8015660Eu};    // s16 `clipCenterX`
constexpr recomp::Global<int16_t> clip_center_y{0x80156610u};    // s16 `clipCenterY`
constexpr recomp::Global<uint16_t> build_counter{0x80156612u};   // u16 incremented once per display-list build
constexpr recomp::Global<uint32_t> camera_rotation{0x80156614u}; // u32 camera matrix without its translation
constexpr uint32_t fog_color = 0x80156618u;                      // 3 × u8 red, green, blue
// The clip rectangle outside the viewports.
constexpr int16_t full_clip_width = 288;
constexpr int16_t full_clip_height = 208;
constexpr int16_t full_clip_center_x = 160;
constexpr int16_t full_clip_center_y = 120;
} // namespace viewport_draw_state

} // namespace drimzel::render

extern "C" {
void allocRenderCallbackScratchBuffer(uint8_t* rdram, recomp_context* ctx);
void resetRenderScratchAllocator(uint8_t* rdram, recomp_context* ctx);
void allocRenderCallbackScratch(uint8_t* rdram, recomp_context* ctx);
void addRenderCallback(uint8_t* rdram, recomp_context* ctx);
void runRenderCallbacks(uint8_t* rdram, recomp_context* ctx);
void resetRenderCallbackQueues(uint8_t* rdram, recomp_context* ctx);
void allocMenuRenderScratchBuffers(uint8_t* rdram, recomp_context* ctx);
void selectMenuRenderScratchBuffer(uint8_t* rdram, recomp_context* ctx);
void allocMenuRenderScratch(uint8_t* rdram, recomp_context* ctx);
void writebackMenuRenderScratchBuffer(uint8_t* rdram, recomp_context* ctx);
void copyGfxCommandBlockToScratch(uint8_t* rdram, recomp_context* ctx);
}
