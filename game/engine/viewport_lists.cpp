// The viewport part of a render task's display list. For each drawn
// viewport the builder sets the scissor, clears what the viewport asks for,
// loads its projection and camera and drains the render queues in a fixed
// layer order; the viewport draw state tells the draw functions where they
// are. The host's viewport hooks bracket the build.
#include "game/engine/viewport_lists.hpp"

#include "game/engine/framebuffer_tasks.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/packed_matrix.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/race/viewports.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::frame;
using namespace drimzel::gbi;
using drimzel::render::append_dl;
using recomp::GameAddr;
namespace render = drimzel::render;
namespace vds = drimzel::render::viewport_draw_state;
using gv = drimzel::race::game_viewport;
using rc = drimzel::race::race_camera;
using gb = drimzel::frame::graphics_block;
using packed_matrix = drimzel::packed::matrix;

namespace {

constexpr uint32_t load_projection = G_MTX_PROJECTION | G_MTX_LOAD;
// Multiplying keeps the projection already loaded and composes the camera onto it, where the load
// flags replace what is there.
constexpr uint32_t multiply_projection = G_MTX_PROJECTION | G_MTX_MUL;
constexpr uint32_t load_modelview = G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_NOPUSH;

// The render queues by the part they play in the build.
constexpr GameAddr queue_before_viewports = render::queue_2d(0);
constexpr GameAddr queue_viewport_first = render::queue_2d(1);
// Runs after queue_full_screen despite its lower number; the order is set by the build code, not
// by these numbers.
constexpr GameAddr queue_full_screen_text = render::queue_2d(2);
constexpr GameAddr queue_full_screen = render::queue_2d(3);
constexpr GameAddr queue_viewport_overlay = render::queue_2d(4);
constexpr GameAddr queue_viewport_text = render::queue_2d(5);
constexpr GameAddr queue_rotation_only_layer = render::queue_3d(5);

// A queue counts as waiting when its first word is nonzero. The build tests this first so that an
// empty queue adds no state changes to the display list.
bool queued(uint8_t* rdram, GameAddr queue) { return recomp::mem_wu(rdram, queue) != 0; }

void run(uint8_t* rdram, recomp_context* ctx, GameAddr queue) { recomp::call(rdram, ctx, runRenderCallbacks, queue); }

// Publishes the clip rectangle as a size and a centre. append_clip_texture_rect reads it back, so
// it must be current before a fade is drawn.
void set_clip(uint8_t* rdram, int16_t w, int16_t h, int16_t cx, int16_t cy) {
    recomp::set(rdram, vds::clip_width, (int16_t)w);
    recomp::set(rdram, vds::clip_height, (int16_t)h);
    recomp::set(rdram, vds::clip_center_x, (int16_t)cx);
    recomp::set(rdram, vds::clip_center_y, (int16_t)cy);
}

void set_full_clip(uint8_t* rdram) {
    set_clip(rdram, vds::full_clip_width, vds::full_clip_height, vds::full_clip_center_x, vds::full_clip_center_y);
}

// Copies whole words, so the byte count should be a multiple of 4.
void copy_words(uint8_t* rdram, GameAddr dst, GameAddr src, uint32_t bytes) {
    for (uint32_t off = 0; off < bytes; off += 4) recomp::store_w(rdram, dst + off, recomp::mem_wu(rdram, src + off));
}

// A textured rectangle over the clip rectangle (tile 0, texture steps 1.0).
void append_clip_texture_rect(uint8_t* rdram) {
    int32_t w = recomp::get(rdram, vds::clip_width), h = recomp::get(rdram, vds::clip_height);
    int32_t cx = recomp::get(rdram, vds::clip_center_x), cy = recomp::get(rdram, vds::clip_center_y);
    int32_t hw = w / 2, hh = h / 2;
    append_dl(rdram, texture_rectangle(G_TX_RENDERTILE, 4 * (cx - hw), 4 * (cy - hh), 4 * (cx + hw), 4 * (cy + hh)));
    append_dl(rdram, texture_coordinates(0, 0));
    append_dl(rdram, texture_steps(0x400, 0x400));
}

// A fill rectangle over the viewport's rectangle (lower right inclusive).
void append_fill_rect(uint8_t* rdram, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    append_dl(rdram, fill_rectangle(4 * x0, 4 * y0, 4 * (x1 - 1), 4 * (y1 - 1)));
}

// The sync comes first so that drawing already in progress finishes before the cycle type changes.
// Callers still have to set the target image and the fill colour.
void append_fill_mode(uint8_t* rdram) {
    append_dl(rdram, pipe_sync());
    append_dl(rdram, set_other_mode_h(other_mode_h::cycle_type, G_CYC_FILL));
    append_dl(rdram, set_other_mode_l(other_mode_l::render_mode, 0));
}

// Packed-matrix element e: integer half in word e/2, fraction half in word
// 8 + e/2, the even element in the high half.
void store_element(uint8_t* rdram, GameAddr m, int e, int32_t value) {
    // Splits a 16.16 value between two words that each also hold a neighbouring element, so both
    // are read, merged and written back. For 0x00018000 the integer half is 0x0001 and the
    // fraction half 0x8000.
    uint32_t v = (uint32_t)value;
    GameAddr wi = packed_matrix::words[e / 2].address(m), wf = packed_matrix::words[8 + e / 2].address(m);
    bool high = (e % 2) == 0;
    uint32_t oi = recomp::mem_wu(rdram, wi), of = recomp::mem_wu(rdram, wf);
    if (high) {
        recomp::store_w(rdram, wi, (oi & 0xFFFFu) | (v & 0xFFFF0000u));
        recomp::store_w(rdram, wf, (of & 0xFFFFu) | (v << 16));
    } else {
        recomp::store_w(rdram, wi, (oi & 0xFFFF0000u) | (v >> 16));
        recomp::store_w(rdram, wf, (of & 0xFFFF0000u) | (v & 0xFFFFu));
    }
}

// Rows 0-2 of the rotation from the camera's Q12 elements; row 3 stays.
void build_camera_rotation(uint8_t* rdram, GameAddr camera, GameAddr m) {
    // Multiplying by 16 turns 12 fraction bits into 16: 4096, which is 1.0, becomes 65536. The
    // fourth column is cleared.
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++)
            store_element(rdram, m, 4 * r + c, recomp::get(rdram, camera, rc::view_rotation[3 * r + c]) * 16);
        store_element(rdram, m, 4 * r + 3, 0);
    }
}

// Row 3 of the translation from the camera's 16.16 values; rows 0-2 stay.
void build_camera_translation(uint8_t* rdram, GameAddr camera, GameAddr m) {
    for (int c = 0; c < 3; c++) store_element(rdram, m, 12 + c, recomp::get(rdram, camera, rc::view_translation[c]));
    // The corner element is 1.0 in 16.16, as a plain translation needs.
    store_element(rdram, m, 15, 0x10000);
}

// The order matters: the projection is loaded first and the camera matrices are multiplied onto
// it. Each new matrix applies ahead of those before it, so a vertex is translated, then rotated,
// then projected. The camera thus sits in the projection matrix, and the modelview matrix stays
// free for the callbacks.
void append_projection(uint8_t* rdram, uint16_t persp_norm, GameAddr projection, GameAddr viewport, GameAddr rotation,
                       GameAddr translation, GameAddr state_list) {
    append_dl(rdram, set_persp_norm(persp_norm));
    append_dl(rdram, matrix(load_projection, projection));
    append_dl(rdram, set_viewport(viewport));
    append_dl(rdram, matrix(multiply_projection, rotation));
    append_dl(rdram, matrix(multiply_projection, translation));
    append_dl(rdram, call_display_list(state_list));
}

// Builds one viewport from back to front: clears, first 2D queue, 3D queues, overlay and text,
// then the dimming rectangle. The matrices it sends are copied to or built in the graphics block,
// in slots picked by v, so that viewports in the same build do not overwrite each other's.
void draw_viewport(uint8_t* rdram, recomp_context* ctx, uint32_t v, GameAddr task) {
    GameAddr vp = drimzel::race::viewport_address(v);
    GameAddr cam = drimzel::race::camera_address(v);
    GameAddr b = recomp::get(rdram, render::display_list_start);

    copy_words(rdram, gb::viewports[v].address(b), gv::viewport.address(vp), drimzel::race::vp::size);
    copy_words(rdram, gb::projection_3d[v].address(b), gv::projection.address(vp), packed_matrix::size);
    copy_words(rdram, gb::projection_scene[v].address(b), gv::secondary_projection.address(vp), packed_matrix::size);

    int32_t x0 = recomp::get(rdram, vp, gv::clip_left), y0 = recomp::get(rdram, vp, gv::clip_top);
    int32_t x1 = recomp::get(rdram, vp, gv::clip_right), y1 = recomp::get(rdram, vp, gv::clip_bottom);
    int32_t w = x1 - x0, h = y1 - y0;
    // The callbacks run below see this viewport's rectangle as their clip area. Edges 160 and 320
    // give width 160 and centre 240.
    set_clip(rdram, (int16_t)w, (int16_t)h, (int16_t)(x0 + w / 2), (int16_t)(y0 + h / 2));

    GameAddr rotation_only = gb::camera_without_translation[v].address(b);
    copy_words(rdram, rotation_only, rc::view_matrix.address(cam), packed_matrix::size);
    // Words 6 and 7 hold the integer halves of row 3, and words 14 and 15 the fractions. Writing
    // 0, 1, 0, 0 makes that row 0, 0, 0, 1, which removes the camera's position and keeps its
    // rotation.
    recomp::set(rdram, rotation_only, packed_matrix::words[6], 0);
    recomp::set(rdram, rotation_only, packed_matrix::words[7], 1);
    recomp::set(rdram, rotation_only, packed_matrix::words[14], 0);
    recomp::set(rdram, rotation_only, packed_matrix::words[15], 0);
    // Published before any queue runs, so this viewport's callbacks can find the matrix.
    recomp::set(rdram, vds::camera_rotation, rotation_only);

    append_dl(rdram, pipe_sync());
    // Set ahead of the clears, so they too stay inside the viewport.
    append_dl(rdram, set_scissor(G_SC_NON_INTERLACE, 4 * x0, 4 * y0, 4 * x1, 4 * y1));

    GameAddr fb = recomp::get(rdram, task, render_task::framebuffer);
    // The depth buffer is cleared by making it the colour image for one fill. The framebuffer must
    // be put back afterwards, or later drawing would land in the depth buffer.
    if (recomp::get(rdram, vp, gv::clear_depth) != 0) {
        append_fill_mode(rdram);
        append_dl(rdram, color_image(depth_buffer));
        append_dl(rdram, set_fill_color(max_depth_fill));
        append_fill_rect(rdram, x0, y0, x1, y1);
        append_dl(rdram, pipe_sync());
        append_dl(rdram, color_image(fb));
    }
    if (recomp::get(rdram, vp, gv::fill_enabled) != 0) {
        uint32_t r = recomp::get(rdram, vp, gv::fill_red), g = recomp::get(rdram, vp, gv::fill_green);
        uint32_t bl = recomp::get(rdram, vp, gv::fill_blue);
        // Packs 5 bits per channel and a set alpha bit: 255, 128, 64 gives 0xFC11. The value is
        // doubled below because the fill colour register covers two 16-bit pixels.
        uint32_t c = ((r << 8) & 0xF800u) | ((g & 0xF8u) << 3) | ((bl >> 3) << 1) | 1u;
        append_fill_mode(rdram);
        append_dl(rdram, color_image(fb));
        append_dl(rdram, set_fill_color((c << 16) | c));
        append_fill_rect(rdram, x0, y0, x1, y1);
    }

    // Drawn after the clears and before the 3D layers, so it lies behind them. The sprite-mode
    // list replaces the fill mode a clear may have left.
    if (queued(rdram, queue_viewport_first)) {
        append_dl(rdram, call_display_list(sprite_mode_display_list));
        run(rdram, ctx, queue_viewport_first);
    }

    GameAddr rotation = gb::camera_rotation[v].address(b), translation = gb::camera_translation[v].address(b);
    build_camera_rotation(rdram, cam, rotation);
    build_camera_translation(rdram, cam, translation);

    // This queue uses the viewport's secondary projection and perspective value, and runs before
    // the other 3D queues, which load their own projection over it.
    if (queued(rdram, render::queue_3d_own_projection)) {
        append_projection(rdram, recomp::get(rdram, vp, gv::secondary_persp_norm), gb::projection_scene[v].address(b),
                          gb::viewports[v].address(b), rotation, translation, scene_layer_display_list);
        run(rdram, ctx, render::queue_3d_own_projection);
    }

    // The shared projection is sent once, and only if at least one of these queues has work.
    bool any_3d = false;
    for (uint32_t k = 0; k < render::queue_3d_count; k++) any_3d = any_3d || queued(rdram, render::queue_3d(k));
    if (any_3d) {
        append_projection(rdram, recomp::get(rdram, vp, gv::persp_norm), gb::projection_3d[v].address(b),
                          gb::viewports[v].address(b), rotation, translation, layer_3d_display_list);
        for (uint32_t k = 0; k < render::queue_3d_count; k++) {
            GameAddr q = render::queue_3d(k);
            if (!queued(rdram, q)) continue;
            // Objects in this layer turn with the camera but do not shift as it moves. The matrix
            // is loaded just before the layer runs, after the callbacks of the lower-numbered
            // queues.
            if (q == queue_rotation_only_layer) append_dl(rdram, matrix(load_modelview, rotation_only));
            run(rdram, ctx, q);
        }
    }

    if (queued(rdram, queue_viewport_overlay) || queued(rdram, queue_viewport_text)) {
        append_dl(rdram, call_display_list(sprite_mode_display_list));
        if (queued(rdram, queue_viewport_overlay)) run(rdram, ctx, queue_viewport_overlay);
        if (queued(rdram, queue_viewport_text)) {
            // The font texture is set up after the overlay callbacks, directly before the text
            // that uses it.
            recomp::call(rdram, ctx, initMenuAsciiFontTexture);
            run(rdram, ctx, queue_viewport_text);
        }
    }

    uint16_t fade = (uint16_t)recomp::get(rdram, vp, gv::dim_alpha);
    if (fade != 0) {
        append_dl(rdram, call_display_list(fade_rect_display_list));
        // The colour bytes are 0, so this darkens the viewport toward black, with the low 8 bits
        // of the value as alpha. It comes last and therefore covers the viewport's 3D, overlay and
        // text.
        append_dl(rdram, set_prim_color(fade & 0xFFu));
        append_clip_texture_rect(rdram);
    }
}

// Only stores the values in game memory; appendFadeOverlayDisplayList later turns them into
// commands.
void set_fog(uint8_t* rdram, uint8_t r, uint8_t g, uint8_t b, int16_t start) {
    recomp::store_b(rdram, vds::fog_color, r);
    recomp::store_b(rdram, vds::fog_color + 1, g);
    recomp::store_b(rdram, vds::fog_color + 2, b);
    recomp::set(rdram, fog_start, (int16_t)start);
}

} // namespace

HOST_FUNC(appendFadeOverlayDisplayList) {
    (void)ctx;
    int32_t s = recomp::get(rdram, fog_start);
    // A start at the fixed end gives the MIPS division results instead of a trap.
    int32_t multiplier = (int16_t)recomp::div_s32(128000, fog_end - s);
    // Multiplier and offset share the divisor, the distance from start to end. With a start of 900
    // and an end of 1000 they would be 1280 and -1024, so a later start gives a steeper ramp.
    int32_t offset = recomp::div_s32((500 - s) * 256, fog_end - s);
    append_dl(rdram, set_fog((uint32_t)multiplier, (uint32_t)offset));
    uint32_t r = recomp::mem_bu(rdram, vds::fog_color), g = recomp::mem_bu(rdram, vds::fog_color + 1);
    uint32_t b = recomp::mem_bu(rdram, vds::fog_color + 2);
    append_dl(rdram, set_fog_color((r << 24) | (g << 16) | (b << 8) | 0xFFu));
}

// Differs from setTitleFadeColor only in the start distance. Both write the same stored fog, so
// the last call before a build decides what is drawn.
HOST_FUNC(setBootFadeColor) {
    auto [r, g, b] = recomp::args<uint8_t, uint8_t, uint8_t>(rdram, ctx);
    set_fog(rdram, r, g, b, boot_fog_start);
}

HOST_FUNC(setTitleFadeColor) {
    auto [r, g, b] = recomp::args<uint8_t, uint8_t, uint8_t>(rdram, ctx);
    set_fog(rdram, r, g, b, title_fog_start);
}

// Altered: calls the host's viewport hooks, and the first-viewport flag is
// raised when the build starts, so the draw functions before the viewports
// and those of the first viewport actually drawn (whichever index it has)
// never see last frame's 0 and reuse last frame's once-per-frame scratch.
GAME_FUNC_ALTERED(0x80099D10, appendViewportDisplayLists) {
    auto [index] = recomp::args<int32_t>(rdram, ctx);
    // The low bit of the index picks one of two render tasks, whose framebuffer the viewports are
    // drawn to.
    GameAddr task = render_task_address((uint32_t)index & 1);

    // Called before the loop below reads any viewport's fields.
    recomp::call(rdram, ctx, dzl_normalize_viewports);
    recomp::call(rdram, ctx, dzl_interpolation_frame);

    recomp::set(rdram, vds::build_counter, (uint16_t)(recomp::get(rdram, vds::build_counter) + 1));
    // The early queue belongs to no viewport, so it gets the full-screen clip area.
    set_full_clip(rdram);
    recomp::set(rdram, vds::first_viewport, 1);

    append_dl(rdram, pipe_sync());
    append_dl(rdram, full_screen_scissor);
    append_dl(rdram, set_viewport(full_screen_viewport));

    if (queued(rdram, queue_before_viewports)) {
        append_dl(rdram, call_display_list(sprite_mode_display_list));
        run(rdram, ctx, queue_before_viewports);
    }

    // Sent once, ahead of the loop, so the viewports start from the same fog settings.
    recomp::call(rdram, ctx, appendFadeOverlayDisplayList);

    // Set again so that the loop starts from 1 whatever the early callbacks did to the flag.
    recomp::set(rdram, vds::first_viewport, 1);
    for (uint32_t v = 0; v < drimzel::race::viewport_count; v++) {
        recomp::set(rdram, vds::viewport_index, (uint8_t)v);
        // A skipped viewport leaves the first-viewport flag raised for the next one that is drawn.
        if (recomp::get(rdram, drimzel::race::viewport_address(v), gv::on_screen) == 0) continue;
        draw_viewport(rdram, ctx, v, task);
        recomp::set(rdram, vds::first_viewport, 0);
    }

    // An index equal to the count, one past the last valid viewport, tells the remaining callbacks
    // that they run outside any viewport. The clip area must be widened here too, since the last
    // viewport drawn left its own.
    recomp::set(rdram, vds::viewport_index, (uint8_t)drimzel::race::viewport_count);
    set_full_clip(rdram);

    if (queued(rdram, queue_full_screen_text) || queued(rdram, queue_full_screen)) {
        // The scissor still belongs to the last viewport drawn and would cut off full-screen
        // drawing.
        append_dl(rdram, full_screen_scissor);
        append_dl(rdram, call_display_list(sprite_mode_display_list));
        if (queued(rdram, queue_full_screen)) run(rdram, ctx, queue_full_screen);
        if (queued(rdram, queue_full_screen_text)) {
            recomp::call(rdram, ctx, initMenuAsciiFontTexture);
            run(rdram, ctx, queue_full_screen_text);
        }
    }

    append_dl(rdram, pipe_sync());
    // Restored whatever scissor the queues above left, so that the fade below can reach the whole
    // screen.
    append_dl(rdram, full_screen_scissor);

    uint16_t alpha = (uint16_t)recomp::get(rdram, menu_fade_alpha);
    // The menu fade is the last drawing in the build, so it covers viewports, menus and text
    // alike. It goes toward white or black by menu_fade_white, and 0 skips it.
    if (alpha != 0) {
        append_dl(rdram, call_display_list(fade_rect_display_list));
        append_dl(rdram,
                  set_prim_color((recomp::get(rdram, menu_fade_white) != 0 ? 0xFFFFFF00u : 0u) | (alpha & 0xFFu)));
        append_clip_texture_rect(rdram);
    }

    recomp::call(rdram, ctx, dzl_finish_viewports);
}
