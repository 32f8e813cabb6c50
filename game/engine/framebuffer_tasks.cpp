// Framebuffer render tasks. The game builds one task while the previous one
// is still drawn and a third picture is on screen: tasks alternate between
// two records, framebuffers rotate through three, and each render task is
// followed by a clear task that prepares the depth buffer and the next
// framebuffer for the following frame.
#include "game/engine/framebuffer_tasks.hpp"

#include "game/engine/boot.hpp"
#include "game/engine/os_calls.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/scheduler.hpp"
#include "game/engine/viewport_lists.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::frame;
using drimzel::boot::last_retrace_count;
using drimzel::boot::render_done_queue;
using drimzel::render::append_dl;
using recomp::GameAddr;
using namespace drimzel::gbi;
namespace render = drimzel::render;
using sched_task = drimzel::scheduler::sched_task;

namespace {

// Rectangle coordinates have two fraction bits, hence the factor 4. In fill mode the right and
// bottom edges are included, hence the minus 1.
constexpr Command fill_whole_screen = fill_rectangle(0, 0, 4 * (screen_width - 1), 4 * (screen_height - 1));

// Segment 0, scissor, geometry and clip state, pipeline mode, texture image.
void append_state_reset(uint8_t* rdram) {
    append_dl(rdram, set_segment(0, 0));
    append_dl(rdram, full_screen_scissor);
    // A task cannot rely on the state the previous one left behind, so the modes are cleared
    // before any drawing is added.
    append_dl(rdram, clear_geometry_mode(G_ZBUFFER | G_SHADE | G_SHADING_SMOOTH | G_CULL_BOTH | G_FOG | G_LIGHTING));
    append_dl(rdram, set_clip_ratio(G_MWO_CLIP_RNX, 1));
    append_dl(rdram, set_clip_ratio(G_MWO_CLIP_RNY, 1));
    append_dl(rdram, set_clip_ratio(G_MWO_CLIP_RPX, 0xFFFF)); // -1
    append_dl(rdram, set_clip_ratio(G_MWO_CLIP_RPY, 0xFFFF));
    append_dl(rdram, set_other_mode_h(other_mode_h::pipeline, G_PM_NPRIMITIVE));
    append_dl(rdram, set_texture_image(G_IM_FMT_RGBA, G_IM_SIZ_16b, screen_width, depth_buffer & 0x00FFFFFFu));
}

// Fill cycle, depth buffer at maximum depth, depth image, pipe sync.
void append_depth_clear(uint8_t* rdram) {
    append_dl(rdram, set_other_mode_h(other_mode_h::cycle_type, G_CYC_FILL));
    append_dl(rdram, set_other_mode_l(other_mode_l::render_mode, 0));
    // The depth buffer is cleared by making it the colour image and filling it like a picture. The
    // colour image must therefore be set again before anything is drawn.
    append_dl(rdram, color_image(depth_buffer));
    append_dl(rdram, set_fill_color(max_depth_fill));
    append_dl(rdram, fill_whole_screen);
    append_dl(rdram, set_depth_image(depth_buffer));
    append_dl(rdram, pipe_sync());
}

// Black fill of a framebuffer.
void append_color_clear(uint8_t* rdram, uint32_t fb) {
    // Relies on the fill cycle that append_depth_clear has selected, so it must come after that
    // function.
    append_dl(rdram, color_image(fb));
    // The fill colour covers two 16-bit pixels, each 0x0001: black with the alpha bit set.
    append_dl(rdram, set_fill_color(0x00010001u));
    append_dl(rdram, fill_whole_screen);
}

// The colour, tile and key state the full clear resets.
void append_full_state_reset(uint8_t* rdram) {
    // This list includes the fill colour, so the reset has to follow both clears, which need their
    // own fill values.
    for (uint8_t state : {op::set_env_color, op::set_prim_color, op::set_blend_color, op::set_fog_color,
                          op::set_fill_color, op::set_prim_depth, op::set_convert, op::set_key_r, op::set_key_gb})
        append_dl(rdram, command(state));
    append_dl(rdram, set_other_mode_h(other_mode_h::combine_key, G_CK_NONE));
    append_dl(rdram, no_op());
    for (uint32_t t = 0; t < 8; t++) append_dl(rdram, set_tile_size(t, 0, 0, 0, 0));
    for (uint32_t t = 0; t < 8; t++) append_dl(rdram, set_tile({.tile = t}));
}

// The OSTask fields both task kinds share.
void fill_os_task(uint8_t* rdram, GameAddr t, GameAddr list, uint32_t length) {
    recomp::set(rdram, t, os_task::type, os_task::type_graphics);
    recomp::set(rdram, t, os_task::ucode_boot, ucode_boot);
    recomp::set(rdram, t, os_task::ucode_boot_size, ucode_boot_size);
    recomp::set(rdram, t, os_task::ucode, ucode_text);
    recomp::set(rdram, t, os_task::ucode_data, ucode_data);
    recomp::set(rdram, t, os_task::ucode_data_size, ucode_data_size);
    recomp::set(rdram, t, os_task::dram_stack, rsp_stack);
    recomp::set(rdram, t, os_task::dram_stack_size, rsp_stack_size);
    recomp::set(rdram, t, os_task::output_buff, output_buffer);
    recomp::set(rdram, t, os_task::output_buff_end, output_buffer_end);
    recomp::set(rdram, t, os_task::data_ptr, list);
    recomp::set(rdram, t, os_task::data_size, length);
    recomp::set(rdram, t, os_task::yield_data_ptr, yield_buffer);
    recomp::set(rdram, t, os_task::yield_data_size, yield_buffer_size);
}

void send_to_scheduler(uint8_t* rdram, recomp_context* ctx, GameAddr task) {
    GameAddr queue =
        (GameAddr)recomp::call(rdram, ctx, getSchedulerGraphicsTaskQueue, drimzel::scheduler::state_address);
    recomp::call(rdram, ctx, osSendMesg_recomp, queue, task, drimzel::os::mesg_block);
}

} // namespace

HOST_FUNC(initFramebufferRenderTaskState) {
    GameAddr t0 = render_task_address(0), t1 = render_task_address(1);
    // Each record has its own completion message, so the receiver can tell which of the two tasks
    // has finished.
    recomp::set(rdram, t0, render_task::message, drimzel::boot::message_render_task0_done);
    recomp::set(rdram, t0, render_task::framebuffer, framebuffer(0));
    recomp::set(rdram, t1, render_task::message, drimzel::boot::message_render_task1_done);
    recomp::set(rdram, t1, render_task::framebuffer, framebuffer(1));
    recomp::call(rdram, ctx, osViSetSpecialFeatures_recomp, special_features);
    recomp::set(rdram, t0, render_task::busy, 0);
    recomp::set(rdram, t1, render_task::busy, 0);
    // The index is advanced before use, so the first submitted task draws into framebuffer 1, not
    // 0.
    recomp::set(rdram, framebuffer_index, 0);
    for (uint32_t i = 0; i < render_task_count; i++) {
        GameAddr m = render_task::camera_matrices.address(render_task_address(i));
        // Fills the whole camera matrix area with copies of one 64-byte template; off % 64
        // restarts the template for each matrix.
        for (uint32_t off = 0; off < render_task::camera_matrices.size; off += 4)
            recomp::store_w(rdram, m + off, recomp::mem_wu(rdram, matrix_template + off % 64));
    }
    recomp::set(rdram, menu_fade_white, 0);
}

// Returns 0 only when a task was due but no record was available. A submitted task, a skipped
// frame and a hold all return 1, so 1 does not prove that anything was drawn.
HOST_FUNC(updateFramebufferRenderScheduler) {
    uint8_t countdown = recomp::get(rdram, render_skip_countdown);
    if (countdown != 0) {
        recomp::set(rdram, render_skip_countdown, (uint8_t)(countdown - 1));
        recomp::ret(ctx, 1);
        return;
    }
    if (recomp::get(rdram, render_hold) != 0) {
        recomp::ret(ctx, 1);
        return;
    }
    uint8_t i = recomp::get(rdram, next_render_task_index);
    // The busy bit guards this particular record, while the count limits tasks overall; both must
    // allow the submission, or the record could be rebuilt while still in use.
    if ((recomp::get(rdram, render_task_address(i), render_task::busy) & 1) != 0 ||
        recomp::get(rdram, free_render_task_count) == 0) {
        recomp::ret(ctx, 0);
        return;
    }
    recomp::call(rdram, ctx, submitFramebufferRenderTask, (int32_t)i);
    recomp::set(rdram, free_render_task_count, (uint8_t)(recomp::get(rdram, free_render_task_count) - 1));
    // Spaces out submissions: a value of 1 makes the next call return without drawing, so at most
    // every second call submits.
    recomp::set(rdram, render_skip_countdown, recomp::get(rdram, render_skip_frames));
    recomp::set(rdram, next_render_task_index, (uint8_t)(1 - i));
    recomp::ret(ctx, 1);
}

HOST_FUNC(submitFramebufferRenderTask) {
    auto [i] = recomp::args<int32_t>(rdram, ctx);
    GameAddr t = render_task_address((uint32_t)i & 1);

    // Moves to the next of the three framebuffers: after index 2 comes 0. The clear task of the
    // previous submission has been given this same framebuffer.
    uint8_t fb_index = (uint8_t)(recomp::get(rdram, framebuffer_index) + 1);
    if (fb_index == framebuffer_count) fb_index = 0;
    recomp::set(rdram, framebuffer_index, fb_index);
    GameAddr fb = framebuffer(fb_index);
    recomp::set(rdram, t, render_task::framebuffer, fb);

    recomp::call(rdram, ctx, selectMenuRenderScratchBuffer, i);
    // The cursor and start must be set before the first append, because append_dl writes through
    // the cursor.
    recomp::set(rdram, render::display_list_cursor, render_task::display_list.address(t));
    recomp::set(rdram, render::display_list_start, render_task::graphics_block.address(t));

    append_state_reset(rdram);
    // Normally the previous clear task has prepared both buffers, and only the images need
    // selecting. A pending full clear does that work inside this task instead, and the flag is
    // dropped so that it happens once.
    if (recomp::get(rdram, full_clear_pending) != 0) {
        recomp::set(rdram, full_clear_pending, 0);
        append_depth_clear(rdram);
        append_color_clear(rdram, fb);
        append_full_state_reset(rdram);
    } else {
        append_dl(rdram, set_depth_image(depth_buffer));
        append_dl(rdram, color_image(fb));
    }
    append_dl(rdram, set_other_mode_l(other_mode_l::alpha_compare, G_AC_NONE));

    recomp::call(rdram, ctx, appendViewportDisplayLists, i);

    // The full sync makes the RDP signal that it has finished drawing, so it has to follow the
    // last drawing command.
    append_dl(rdram, full_sync());
    append_dl(rdram, end_display_list());

    GameAddr start = recomp::get(rdram, render::display_list_start);
    GameAddr cursor = recomp::get(rdram, render::display_list_cursor);
    GameAddr os = sched_task::os_task.address(t);
    // The start lies display_list_offset bytes before the first command, so that offset is taken
    // off the length. If it were 0x40 and the cursor stood 0x440 past the start, the task would
    // get 0x400 bytes, or 128 commands of 8 bytes.
    fill_os_task(rdram, os, start + render::display_list_offset,
                 ((cursor - start) & ~7u) - render::display_list_offset);
    recomp::set(rdram, os, os_task::flags, 0);
    recomp::set(rdram, t, sched_task::header, 0);
    recomp::set(rdram, t, sched_task::flags, drimzel::scheduler::flag_swap);
    recomp::set(rdram, t, sched_task::framebuffer, fb);
    recomp::set(rdram, t, sched_task::done_queue, render_done_queue);
    recomp::set(rdram, t, sched_task::done_message, render_task::message.address(t));
    // The target is three retraces after the last counted one, masked so that it wraps as the
    // scheduler's count does.
    recomp::set(rdram, t, sched_task::target,
                (uint16_t)((recomp::get(rdram, last_retrace_count) + 3) & drimzel::scheduler::retrace_mask));
    // Marked busy before sending, since the task may finish at any time once the scheduler has it;
    // setting the bit afterwards could mark a finished record busy again.
    recomp::set(rdram, t, render_task::busy, (uint8_t)(recomp::get(rdram, t, render_task::busy) | 1));
    send_to_scheduler(rdram, ctx, t);

    // The clear task prepares the framebuffer after this one.
    GameAddr c = clear_task_address(((uint32_t)i + 1) & 1);
    // The same step the next submission will take: after framebuffer 2 this clears 0.
    GameAddr next_fb = framebuffer((fb_index + 1u) % framebuffer_count);
    GameAddr list = clear_task::display_list.address(c);
    // The shared cursor can move to the clear list now because the render task's length has
    // already been stored.
    recomp::set(rdram, render::display_list_cursor, list);
    append_state_reset(rdram);
    append_depth_clear(rdram);
    append_color_clear(rdram, next_fb);
    append_dl(rdram, full_sync());
    append_dl(rdram, end_display_list());
    // This list starts at its own address with no block in front of it, so the length is simply
    // the distance to the cursor.
    fill_os_task(rdram, sched_task::os_task.address(c), list,
                 (recomp::get(rdram, render::display_list_cursor) - list) & ~7u);
    recomp::set(rdram, c, sched_task::header, 0);
    // No swap flag: this task only prepares a buffer, and the picture to show belongs to the
    // render task.
    recomp::set(rdram, c, sched_task::flags, 0);
    recomp::set(rdram, c, sched_task::framebuffer, next_fb);
    recomp::set(rdram, c, sched_task::done_queue, render_done_queue);
    recomp::set(rdram, c, sched_task::done_message, 0);
    // Sent after the render task because it wipes the depth buffer that task draws with.
    send_to_scheduler(rdram, ctx, c);
}
