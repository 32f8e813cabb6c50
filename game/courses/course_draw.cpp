// The draw steps the course's callbacks share.
#include "game/courses/course_draw.hpp"

#include <algorithm>

#include "drimzel/log.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/ultra_calls.hpp"

using namespace drimzel::gbi;
using drimzel::render::append_dl;
namespace vds = drimzel::render::viewport_draw_state;

namespace drimzel::courses {

// Returns false with nothing appended when the slot has no base address. The caller must then skip
// its own draw, because segment 2 would still point at whatever an earlier draw set and segmented
// addresses would resolve into the wrong block.
bool append_segment2_prologue(uint8_t* rdram, recomp_context* ctx, int32_t slot) {
    const uint32_t base = slot_base(rdram, ctx, slot);
    if (base == 0) return false;
    append_dl(rdram, pipe_sync());
    append_dl(rdram, set_segment(2, base));
    return true;
}

// Both bases are looked up before the first append, so a missing block leaves the display list as
// it was, not with one segment switched and the other stale.
bool append_model_prologue(uint8_t* rdram, recomp_context* ctx, int32_t segment2_slot, int32_t segment3_slot) {
    const uint32_t segment2 = slot_base(rdram, ctx, segment2_slot), segment3 = slot_base(rdram, ctx, segment3_slot);
    if (segment2 == 0 || segment3 == 0) return false;
    append_dl(rdram, pipe_sync());
    append_dl(rdram, set_segment(2, segment2));
    append_dl(rdram, set_segment(3, segment3));
    return true;
}

// The load replaces the current modelview matrix without pushing it, so no pop is needed
// afterwards, and a later draw that needs another placement must load its own.
void append_load_modelview(uint8_t* rdram, uint32_t m) {
    append_dl(rdram, matrix(G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_NOPUSH, m));
}

// When either block is missing, the matrix load and the model call are dropped together with the
// segments. The segments go first because the called list may address its data through them.
void append_model(uint8_t* rdram, recomp_context* ctx, int32_t segment2_slot, int32_t segment3_slot, uint32_t m,
                  uint32_t list) {
    if (!append_model_prologue(rdram, ctx, segment2_slot, segment3_slot)) return;
    append_load_modelview(rdram, m);
    append_dl(rdram, call_display_list(list));
}

// The camera rotation is multiplied onto the loaded placement. With this matrix order a vertex is
// turned by the rotation first and placed second, so the object turns about its own origin and
// stays at its position.
void append_camera_facing(uint8_t* rdram, uint32_t placement) {
    append_load_modelview(rdram, placement);
    append_dl(rdram, matrix(G_MTX_MODELVIEW | G_MTX_MUL | G_MTX_NOPUSH, recomp::get(rdram, vds::camera_rotation)));
}

// Loads four vertices from index 0 for the quad to use. Texture, palette and render state are not
// set here, so the caller must have queued them.
void append_facing_quad(uint8_t* rdram, uint32_t placement, uint32_t vertices) {
    append_camera_facing(rdram, placement);
    append_dl(rdram, vertex(vertices, 4, 0));
    append_dl(rdram, quad_front);
}

// Returns the new block's base address, or 0 when the heap has no room, in which case the caller
// must not fill or draw the list.
uint32_t alloc_object_block(uint8_t* rdram, recomp_context* ctx, int32_t slot, uint32_t bytes, const char* object) {
    const int32_t handle = recomp::call(rdram, ctx, allocRelocatableHeapBlock, bytes);
    // The handle is stored before the check, so a failed allocation leaves the negative value in
    // the slot and not the handle of an earlier block.
    recomp::store_h(rdram, assets::slot_address(slot), (uint16_t)handle);
    if (handle < 0) {
        drimzel::log::warning(drimzel::log::game,
                              "[WARN] %s: no heap space for 0x%X bytes in asset slot %d; the list is not drawn", object,
                              bytes, slot);
        return 0;
    }
    return (uint32_t)recomp::call(rdram, ctx, getRelocatableHeapBlockBase, handle);
}

// True tells the caller to stop its loop. It appends nothing itself, and it logs on each call that
// finds the list full, so leaving at the first true also keeps the log to one line.
bool list_draw_full(uint8_t* rdram, const char* object) {
    if (!render::display_list_full(rdram)) return false;
    drimzel::log::warning(drimzel::log::game, "[WARN] %s: the display list is full; the rest of the list is not drawn",
                          object);
    return true;
}

// Asks about the viewport being drawn, so the answer holds for one pass and must be asked again in
// the next viewport.
bool viewport_sees(uint8_t* rdram, recomp_context* ctx, uint32_t position) {
    return recomp::call(rdram, ctx, isPositionNearCurrentRaceViewportCamera, position) != 0;
}
bool near_any_focus(uint8_t* rdram, recomp_context* ctx, uint32_t position) {
    return recomp::call(rdram, ctx, isPositionNearAnyRaceViewportFocus, position) != 0;
}

// Builds rotation and translation in a temporary transform and packs it into the destination. The
// divisor shrinks the nine rotation elements but not the translation: an element of 4096 with
// divisor 2 becomes 2048, while the object stays at its position. A divisor of 1 skips the loop.
void pack_yaw_placement(uint8_t* rdram, recomp_context* ctx, int32_t yaw, uint32_t position, uint32_t destination,
                        int32_t divisor) {
    using tr = fixed::transform;
    recomp::StackFrame frame(rdram, ctx, tr::size);
    const uint32_t t = frame.addr(), m = tr::m.address(t);
    recomp::call(rdram, ctx, makeFixedRotationY, m, yaw);
    if (divisor != 1) {
        for (uint32_t k = 0; k < 9; k++) {
            const auto e = fixed::matrix3::elements[k];
            recomp::set(rdram, m, e, (int16_t)recomp::div_s32(recomp::get(rdram, m, e), divisor));
        }
    }
    for (uint32_t k = 0; k < 3; k++) recomp::set(rdram, t, tr::t[k], (int32_t)recomp::mem_w(rdram, position + 4 * k));
    recomp::call(rdram, ctx, packFixedTransformMatrix, t, destination);
}

// Flushes count packed matrices of 64 bytes, which must lie back to back from base; three take 192
// bytes. On the console the graphics processor reads main memory, not the CPU's cache, so this
// belongs after the last matrix is written.
void write_back_matrices(uint8_t* rdram, recomp_context* ctx, uint32_t base, int32_t count) {
    recomp::call(rdram, ctx, osWritebackDCache_recomp, base, 64 * count);
}

// Takes the shared course matrix as the template, which itself stays unchanged, so the sprite
// keeps its rotation and scale and gets its own translation.
void place_sprite_matrix(uint8_t* rdram, recomp_context* ctx, uint32_t destination, uint32_t position) {
    for (uint32_t off = 0; off < 64; off += 4)
        recomp::store_w(rdram, destination + off, recomp::mem_wu(rdram, course_model_matrix + off));
    // Must follow the copy, which would otherwise overwrite the translation again.
    recomp::call(rdram, ctx, setPackedMatrixTranslation, destination, position);
}

// The lookup writes its two results to guest memory, so eight stack bytes receive the image at 0
// and the palette at 4. Width and height come back as 0; callers that need them use
// sized_sprite_image.
SpriteImage sprite_image(uint8_t* rdram, recomp_context* ctx, uint32_t table, int32_t index) {
    recomp::StackFrame frame(rdram, ctx, 8);
    recomp::call(rdram, ctx, getAssetTableImageAndPalette, table, index, frame.addr(), frame.addr() + 4);
    return {recomp::mem_wu(rdram, frame.addr()), recomp::mem_wu(rdram, frame.addr() + 4), 0, 0};
}

SpriteImage sized_sprite_image(uint8_t* rdram, recomp_context* ctx, uint32_t table, int32_t index) {
    // Two words at 0 and 4 for image and palette, then two halfwords at 8 and 10 for the size.
    recomp::StackFrame frame(rdram, ctx, 12);
    const uint32_t a = frame.addr();
    recomp::call(rdram, ctx, getAssetTableImagePaletteAndSize, table, index, a, a + 4, a + 8, a + 10);
    return {recomp::mem_wu(rdram, a), recomp::mem_wu(rdram, a + 4), recomp::mem_h(rdram, a + 8),
            recomp::mem_h(rdram, a + 10)};
}

// Uses the viewport's index as its racer's index. In a race of 3 laps, a racer with lap count 2
// gives 2 + 1 >= 3 and so 1, while lap count 1 gives 0.
uint32_t viewer_final_lap_variant(uint8_t* rdram) {
    const uint32_t viewer = recomp::get(rdram, vds::viewport_index);
    const int32_t laps = recomp::get(rdram, racers::racer_address(viewer), racers::race_player::lap_count);
    return laps + 1 >= (int32_t)recomp::get(rdram, race::lap_count) ? 1u : 0u;
}

bool first_viewport_pass(uint8_t* rdram) { return recomp::get(rdram, vds::first_viewport) != 0; }

Command ci4_load_block(int32_t w, int32_t h) {
    // The index of the last 16-bit texel, four 4-bit texels in each, rounded up: 32 x 64 gives 512
    // - 1 = 511. The cap of 0x7FF is 2048 such texels, the 4 KB of texture memory.
    const int32_t last = std::min(((w * h + 3) >> 2) - 1, 0x7FF);
    // Sixteen 4-bit texels fill one 64-bit word. Narrower images count as one word, which also
    // keeps the division below from dividing by zero.
    const int32_t words_per_line = w >= 16 ? w / 16 : 1;
    // The step per word in units of 1/0x800 line, rounded up so that a full row reaches the next
    // line: 2 words give 0x400, and 3 give 683, not 682.
    const int32_t dxt = (0x800 + words_per_line - 1) / words_per_line;
    return load_block(G_TX_LOADTILE, 0, 0, (uint32_t)last, (uint32_t)dxt);
}

void append_ci4_image_load(uint8_t* rdram, uint32_t image, int32_t w, int32_t h, TextureAddressing a) {
    // The image goes in as 16-bit texels (four 4-bit texels each), one line.
    append_dl(rdram, set_texture_image(G_IM_FMT_CI, G_IM_SIZ_16b, 1, image));
    append_dl(rdram, set_tile({.fmt = G_IM_FMT_CI,
                               .siz = G_IM_SIZ_16b,
                               .tile = G_TX_LOADTILE,
                               .cmt = a.cmt,
                               .maskt = a.maskt,
                               .cms = a.cms,
                               .masks = a.masks}));
    // The load must wait for earlier loads to finish, and the pipe sync after it keeps the tile
    // change below from touching primitives still being drawn.
    append_dl(rdram, load_sync());
    append_dl(rdram, ci4_load_block(w, h));
    append_dl(rdram, pipe_sync());
    // The same memory is now described as 4-bit texels for drawing. The line is the row length in
    // 64-bit words, rounded up: 32 texels are 16 bytes and give 2, and 8 texels still take 1.
    append_dl(rdram, set_tile({.fmt = G_IM_FMT_CI,
                               .siz = G_IM_SIZ_4b,
                               .line = (uint32_t)((w / 2 + 7) / 8),
                               .tile = G_TX_RENDERTILE,
                               .cmt = a.cmt,
                               .maskt = a.maskt,
                               .cms = a.cms,
                               .masks = a.masks}));
    // The corners are in quarter texels, so 32 x 64 ends at 124 and 252.
    append_dl(rdram, set_tile_size(G_TX_RENDERTILE, 0, 0, 4 * (uint32_t)((w - 1) & 0x3FF), 4 * (uint32_t)(h - 1)));
}

void append_ci4_palette_load(uint8_t* rdram, uint32_t palette) { sprites::append_palette_load(rdram, palette, false); }

// Clamps in both directions, so the edge texels do not wrap round to the opposite side. Textures
// that scroll or repeat call the image load with their own addressing.
void append_ci4_sprite_load(uint8_t* rdram, uint32_t image, uint32_t palette, int32_t w, int32_t h) {
    append_ci4_image_load(rdram, image, w, h, clamp_both);
    append_ci4_palette_load(rdram, palette);
}

} // namespace drimzel::courses
