// What the course's draw callbacks share: the model prologue (pipe sync and
// the two segments of a model asset), the fixed course model matrix, the
// camera-facing step, the first-viewport rule for work done once a frame,
// and the 4-bit colour-indexed texture loads with their 16-colour palette.
#pragma once

#include <cstdint>

#include "drimzel/display_list.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/render_callbacks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

// The 64-byte packed matrix the course geometry is drawn with, loaded as it
// stands (game data).
constexpr uint32_t course_model_matrix = frame::matrix_template; // `courseModelMatrix`, the render tasks' template

// The 3D render queues the course draws go on.
constexpr uint32_t queue_backdrop = render::queue_3d_own_projection; // 0x801248F8, drawn first
constexpr uint32_t queue_course_geometry = render::queue_3d(1);      // 0x801248A4
constexpr uint32_t queue_last_3d = render::queue_3d(7);              // 0x801248EC, drawn last

// The queue of an object with a layer byte or bit: 0 on the course
// geometry's queue, anything else on the last 3D queue.
constexpr uint32_t layer_queue(uint32_t layer) { return layer == 0 ? queue_course_geometry : queue_last_3d; }

// The base address of the block whose handle is in asset slot `slot`.
uint32_t slot_base(uint8_t* rdram, recomp_context* ctx, int32_t slot);

// Pipe sync, then segments 2 and 3 at the bases of the blocks of two asset
// slots.
void append_model_prologue(uint8_t* rdram, recomp_context* ctx, int32_t segment2_slot, int32_t segment3_slot);
// Pipe sync and segment 2 only.
void append_segment2_prologue(uint8_t* rdram, recomp_context* ctx, int32_t slot);
// Loads `matrix` as the modelview matrix (no push).
void append_load_modelview(uint8_t* rdram, uint32_t matrix);
// A whole model draw: the prologue with the two slots, `matrix` as the
// modelview matrix, then the call of `list`.
void append_model(uint8_t* rdram, recomp_context* ctx, int32_t segment2_slot, int32_t segment3_slot, uint32_t matrix,
                  uint32_t list);
// Loads the placement matrix and multiplies in the viewing rotation of the
// viewport being drawn, so that what follows faces the camera.
void append_camera_facing(uint8_t* rdram, uint32_t placement);

// True while the first viewport of the frame is drawn: work that holds for
// every viewport of a frame is done then and reused by the later viewports.
bool first_viewport_pass(uint8_t* rdram);

// How a 4-bit texture's render tile addresses texels beyond its edges.
struct TextureAddressing {
    uint32_t cms = gbi::G_TX_CLAMP, masks = 0;
    uint32_t cmt = gbi::G_TX_CLAMP, maskt = 0;
};
// Clamped in s and t: the sprites.
constexpr TextureAddressing clamp_both{};
// Wrapping in s at 32 texels and in t at 64: the scrolling 32 × 64 textures.
constexpr TextureAddressing wrap_32x64{gbi::G_TX_WRAP, 5, gbi::G_TX_WRAP, 6};
constexpr int32_t scrolling_texture_width = 32;
constexpr int32_t scrolling_texture_height = 64;
// Wrapping in s at 64 texels, clamped in t: the 64 × 16 banner images.
constexpr TextureAddressing wrap_s_64{gbi::G_TX_WRAP, 6, gbi::G_TX_CLAMP, 0};

// The block load of a w × h texel 4-bit image: length in 16-bit units less
// one (at most 0x7FF) and the per-line increment.
gbi::Command ci4_load_block(int32_t w, int32_t h);

// The 4-bit image at `image` into texture memory through the load tile and
// described for the render tile (tile 0, palette 0): seven commands.
void append_ci4_image_load(uint8_t* rdram, uint32_t image, int32_t w, int32_t h, TextureAddressing addressing);
// Its 16 colours into the palette area, ending with a pipe sync.
void append_ci4_palette_load(uint8_t* rdram, uint32_t palette);
// Both, for a clamped sprite of w × h texels.
void append_ci4_sprite_load(uint8_t* rdram, uint32_t image, uint32_t palette, int32_t w, int32_t h);

} // namespace drimzel::courses
