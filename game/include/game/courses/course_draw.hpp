// What the course's draw callbacks share: the model prologue (pipe sync and
// the two segments of a model asset), the fixed course model matrix, the
// camera-facing step, the first-viewport rule for work done once a frame,
// and the 4-bit colour-indexed texture loads with their 16-colour palette.
#pragma once

#include <cstdint>
#include <optional>

#include "drimzel/display_list.hpp"
#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/items/effects.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

// The 64-byte packed matrix the course geometry is drawn with, loaded as it
// stands (game data).
constexpr uint32_t course_model_matrix = frame::matrix_template; // `courseModelMatrix`, the render tasks' template

// `courseObjectModelTable` (game data): a display list per model index of
// the shared model blocks (slots 10 and 11), for the props and the scenery.
constexpr uint32_t course_object_models = 0x800DA1C0u;

// The 3D render queues the course draws go on.
constexpr uint32_t queue_backdrop = render::queue_3d_own_projection; // 0x801248F8, drawn first
constexpr uint32_t queue_course_geometry = render::queue_3d(1);      // 0x801248A4
constexpr uint32_t queue_last_3d = render::queue_3d(7);              // 0x801248EC, drawn last

// The queue of an object with a layer byte or bit: 0 on the course
// geometry's queue, anything else on the last 3D queue.
constexpr uint32_t layer_queue(uint32_t layer) { return layer == 0 ? queue_course_geometry : queue_last_3d; }

// Queues this frame's draw of a course object's task on the course
// geometry's queue.
inline void queue_geometry_draw(uint8_t* rdram, recomp_context* ctx, uint32_t task, uint32_t draw) {
    recomp::call(rdram, ctx, addRenderCallback, queue_course_geometry, draw, task);
}

// The base address of the block whose handle is in asset slot `slot`, 0
// for an empty slot.
using assets::slot_base;

// Pipe sync, then segments 2 and 3 at the bases of the blocks of two asset
// slots. Mended: with either slot empty nothing is appended and the result
// is false, so the caller draws nothing of the model (the game set the
// segment to base 0 and drew the lists from the start of memory).
[[nodiscard]] bool append_model_prologue(uint8_t* rdram, recomp_context* ctx, int32_t segment2_slot,
                                         int32_t segment3_slot);
// Pipe sync and segment 2 only; false (nothing appended) for an empty slot.
[[nodiscard]] bool append_segment2_prologue(uint8_t* rdram, recomp_context* ctx, int32_t slot);
// Loads `matrix` as the modelview matrix (no push).
void append_load_modelview(uint8_t* rdram, uint32_t matrix);
// A whole model draw: the prologue with the two slots, `matrix` as the
// modelview matrix, then the call of `list`; nothing with a slot empty.
void append_model(uint8_t* rdram, recomp_context* ctx, int32_t segment2_slot, int32_t segment3_slot, uint32_t matrix,
                  uint32_t list);
// Loads the placement matrix and multiplies in the viewing rotation of the
// viewport being drawn, so that what follows faces the camera.
void append_camera_facing(uint8_t* rdram, uint32_t placement);

// The two windings of a quad of vertices 0..3: triangles 3-2-1 and 3-1-0,
// and 1-2-3 and 1-3-0 for its back.
constexpr gbi::Command quad_front = gbi::two_triangles({3, 2, 1}, {3, 1, 0});
constexpr gbi::Command quad_back = gbi::two_triangles({1, 2, 3}, {1, 3, 0});
// A camera-facing quad: the placement, the viewing rotation, the four
// vertices at `vertices` and its front.
void append_facing_quad(uint8_t* rdram, uint32_t placement, uint32_t vertices);

// The display lists the sprite lists are framed by (game data).
constexpr uint32_t sprite_list_setup = items::projectile_render_list;
constexpr uint32_t sprite_list_closing = items::projectile_closing_list;

// A list object's block of `bytes` for the race, its handle stored in asset
// slot `slot`; its base, or 0 (with one diagnostic line naming `object`)
// when the heap cannot give one.
uint32_t alloc_object_block(uint8_t* rdram, recomp_context* ctx, int32_t slot, uint32_t bytes, const char* object);

// True when a list draw must stop before its next entry: the display list
// has reached the builder's limit (one diagnostic line naming `object`).
bool list_draw_full(uint8_t* rdram, const char* object);

// The number of records of `stride` bytes from `list` on before the first
// whose `marker` is -1.
template <typename Marker>
int32_t count_list(uint8_t* rdram, uint32_t list, uint32_t stride, Marker marker) {
    if (list == 0) return 0; // the course has no such list (race::course_table_entry)
    int32_t n = 0;
    while (recomp::get(rdram, list + stride * (uint32_t)n, marker) != -1) n++;
    return n;
}

// Whether the viewport being drawn sees the point at `position`, and
// whether any viewport's camera focus is near it (the culling tests).
bool viewport_sees(uint8_t* rdram, recomp_context* ctx, uint32_t position);
bool near_any_focus(uint8_t* rdram, recomp_context* ctx, uint32_t position);

// A list entry's placement packed at `destination`: a turn about Y by `yaw`
// with each rotation element divided by `divisor` (truncating), and the
// translation at `position`.
void pack_yaw_placement(uint8_t* rdram, recomp_context* ctx, int32_t yaw, uint32_t position, uint32_t destination,
                        int32_t divisor = 1);
// The sprite placement: the course model matrix copied to `destination`
// with its translation replaced by the one at `position`.
void place_sprite_matrix(uint8_t* rdram, recomp_context* ctx, uint32_t destination, uint32_t position);

// A list set-up's pass over its `count` entries: `place(entry, matrix)` for
// each, with the address of its matrix in the block at `base` (0 when the
// heap gave no block: the entry's flags are still set, no matrix is
// written); then the block is written back.
void write_back_matrices(uint8_t* rdram, recomp_context* ctx, uint32_t base, int32_t count);
template <typename Entry, typename Place>
void place_list_matrices(uint8_t* rdram, recomp_context* ctx, uint32_t list, int32_t count, uint32_t base,
                         Place place) {
    for (int32_t i = 0; i < count; i++)
        place(list + Entry::size * (uint32_t)i, base == 0 ? 0u : base + 64 * (uint32_t)i);
    if (base != 0) write_back_matrices(rdram, ctx, base, count);
}

// The placed models of a list whose matrices were packed at `matrices`, one
// per entry in list order (an entry's index counts every entry): for each
// entry the viewport sees and for which `model(entry)` gives a display list,
// the prologue with the shared model blocks before the first, then the
// entry's matrix and the list. Nothing without a block; the walk stops at a
// full display list.
template <typename Entry, typename Model>
void append_placed_models(uint8_t* rdram, recomp_context* ctx, uint32_t list, uint32_t matrices, Model model,
                          const char* object) {
    if (matrices == 0 || list == 0) return;
    bool first = true;
    for (uint32_t i = 0;; i++) {
        const uint32_t e = list + Entry::size * i;
        if (recomp::get(rdram, e, Entry::marker) == -1) return;
        const std::optional<uint32_t> dl = model(e);
        if (!dl || !viewport_sees(rdram, ctx, Entry::position.address(e))) continue;
        if (list_draw_full(rdram, object)) return;
        if (first && !append_model_prologue(rdram, ctx, race::slot::common_raw, race::slot::common_a)) return;
        first = false;
        append_load_modelview(rdram, matrices + 64 * i);
        render::append_dl(rdram, gbi::call_display_list(*dl));
    }
}

// The camera-facing sprites of a list, framed by the two sprite-list
// display lists: for each entry i the viewport sees and `key(entry)` gives
// a sprite key for, `load(entry)` whenever the key differs from the last one
// loaded (`last` to begin with; none for nullopt), then matrix i of
// `matrices` (an index counts every entry) and the quad at `quad(entry)`.
// An empty list draws the framing only, a list without a block nothing; the
// walk closes at a full display list.
template <typename Entry, typename Key, typename Load, typename Quad>
void append_sprite_list(uint8_t* rdram, recomp_context* ctx, uint32_t list, uint32_t matrices,
                        std::optional<int32_t> last, Key key, Load load, Quad quad, const char* object) {
    if (list == 0 || (matrices == 0 && recomp::get(rdram, list, Entry::marker) != -1)) return;
    render::append_dl(rdram, gbi::call_display_list(sprite_list_setup));
    for (uint32_t i = 0;; i++) {
        const uint32_t e = list + Entry::size * i;
        if (recomp::get(rdram, e, Entry::marker) == -1) break;
        const std::optional<int32_t> k = key(e);
        if (!k || !viewport_sees(rdram, ctx, Entry::position.address(e))) continue;
        if (list_draw_full(rdram, object)) break;
        if (k != last) {
            last = k;
            load(e);
        }
        append_facing_quad(rdram, matrices + 64 * i, quad(e));
    }
    render::append_dl(rdram, gbi::call_display_list(sprite_list_closing));
}

// The image and palette of entry `index` of the sprite table at `table`.
struct SpriteImage {
    uint32_t image, palette;
    int16_t width, height;
};
SpriteImage sprite_image(uint8_t* rdram, recomp_context* ctx, uint32_t table, int32_t index);
// The same with the entry's size.
SpriteImage sized_sprite_image(uint8_t* rdram, recomp_context* ctx, uint32_t table, int32_t index);

// 1 when the racer of the viewport being drawn is on the final lap or
// beyond (its lap count + 1 reaches the race's laps), else 0: each viewport
// shows the variant of its own racer.
uint32_t viewer_final_lap_variant(uint8_t* rdram);

// True while the first viewport of the frame is drawn: work that holds for
// every viewport of a frame is done then and reused by the later viewports.
bool first_viewport_pass(uint8_t* rdram);

// The rule of the objects that build their matrices in the frame scratch:
// `dirty` is raised in the first viewport pass; a viewport that does not see
// `position` draws nothing (false); the first that does runs `rebuild` and
// lowers the flag, and every viewport that sees it draws (true).
template <typename Rebuild>
bool rebuild_once_a_frame(uint8_t* rdram, recomp_context* ctx, uint32_t task, recomp::Field<uint8_t> dirty,
                          uint32_t position, Rebuild rebuild) {
    if (first_viewport_pass(rdram)) recomp::set(rdram, task, dirty, (uint8_t)1);
    if (!viewport_sees(rdram, ctx, position)) return false;
    if (recomp::get(rdram, task, dirty) != 0) {
        recomp::set(rdram, task, dirty, (uint8_t)0);
        rebuild();
    }
    return true;
}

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
