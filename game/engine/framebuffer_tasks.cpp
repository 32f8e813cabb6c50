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
using recomp::GameAddr;
namespace render = drimzel::render;
using sched_task = drimzel::scheduler::sched_task;

namespace {

// Colour image and fill words of the 320-pixel-wide 16-bit buffers.
constexpr uint32_t set_color_image = 0xFF10013Fu;
constexpr uint32_t fill_whole_screen = 0xF64FC3BCu; // (0, 0) – (319, 239)

void dl(uint8_t* rdram, uint32_t w0, uint32_t w1) { recomp::append_dl(rdram, render::display_list_cursor, w0, w1); }

// Segment 0, scissor, geometry and clip state, pipeline mode, texture image.
void append_state_reset(uint8_t* rdram) {
    dl(rdram, 0xBC000006u, 0);
    dl(rdram, 0xED000000u, 0x005003C0u);
    dl(rdram, 0xB6000000u, 0x00033205u);
    dl(rdram, 0xBC000404u, 1);
    dl(rdram, 0xBC000C04u, 1);
    dl(rdram, 0xBC001404u, 0xFFFF);
    dl(rdram, 0xBC001C04u, 0xFFFF);
    dl(rdram, 0xBA001701u, 0);
    dl(rdram, 0xFD10013Fu, depth_buffer & 0x00FFFFFFu);
}

// Fill cycle, depth buffer at maximum depth, depth image, pipe sync.
void append_depth_clear(uint8_t* rdram) {
    dl(rdram, 0xBA001402u, 0x00300000u);
    dl(rdram, 0xB900031Du, 0);
    dl(rdram, set_color_image, depth_buffer);
    dl(rdram, 0xF7000000u, 0xFFFCFFFCu);
    dl(rdram, fill_whole_screen, 0);
    dl(rdram, 0xFE000000u, depth_buffer);
    dl(rdram, 0xE7000000u, 0);
}

// Black fill of a framebuffer.
void append_color_clear(uint8_t* rdram, uint32_t fb) {
    dl(rdram, set_color_image, fb);
    dl(rdram, 0xF7000000u, 0x00010001u);
    dl(rdram, fill_whole_screen, 0);
}

// The colour, tile and key state the full clear resets.
void append_full_state_reset(uint8_t* rdram) {
    for (uint32_t w0 : {0xFB000000u, 0xFA000000u, 0xF9000000u, 0xF8000000u, 0xF7000000u, 0xEE000000u, 0xEC000000u,
                        0xEB000000u, 0xEA000000u})
        dl(rdram, w0, 0);
    dl(rdram, 0xBA000801u, 0);
    dl(rdram, 0xC0000000u, 0);
    for (uint32_t t = 0; t < 8; t++) dl(rdram, 0xF2000000u, t << 24);
    for (uint32_t t = 0; t < 8; t++) dl(rdram, 0xF5000000u, t << 24);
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
    recomp::set(rdram, t0, render_task::message, drimzel::boot::message_render_task0_done);
    recomp::set(rdram, t0, render_task::framebuffer, framebuffer(0));
    recomp::set(rdram, t1, render_task::message, drimzel::boot::message_render_task1_done);
    recomp::set(rdram, t1, render_task::framebuffer, framebuffer(1));
    recomp::call(rdram, ctx, osViSetSpecialFeatures_recomp, special_features);
    recomp::set(rdram, t0, render_task::busy, 0);
    recomp::set(rdram, t1, render_task::busy, 0);
    recomp::set(rdram, framebuffer_index, 0);
    for (uint32_t i = 0; i < render_task_count; i++) {
        GameAddr m = render_task::camera_matrices.address(render_task_address(i));
        for (uint32_t off = 0; off < render_task::camera_matrices.size; off += 4)
            recomp::store_w(rdram, m + off, recomp::mem_wu(rdram, matrix_template + off % 64));
    }
    recomp::set(rdram, menu_fade_white, 0);
}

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
    if ((recomp::get(rdram, render_task_address(i), render_task::busy) & 1) != 0 ||
        recomp::get(rdram, free_render_task_count) == 0) {
        recomp::ret(ctx, 0);
        return;
    }
    recomp::call(rdram, ctx, submitFramebufferRenderTask, (int32_t)i);
    recomp::set(rdram, free_render_task_count, (uint8_t)(recomp::get(rdram, free_render_task_count) - 1));
    recomp::set(rdram, render_skip_countdown, recomp::get(rdram, render_skip_frames));
    recomp::set(rdram, next_render_task_index, (uint8_t)(1 - i));
    recomp::ret(ctx, 1);
}

HOST_FUNC(submitFramebufferRenderTask) {
    auto [i] = recomp::args<int32_t>(rdram, ctx);
    GameAddr t = render_task_address((uint32_t)i & 1);

    uint8_t fb_index = (uint8_t)(recomp::get(rdram, framebuffer_index) + 1);
    if (fb_index == framebuffer_count) fb_index = 0;
    recomp::set(rdram, framebuffer_index, fb_index);
    GameAddr fb = framebuffer(fb_index);
    recomp::set(rdram, t, render_task::framebuffer, fb);

    recomp::call(rdram, ctx, selectMenuRenderScratchBuffer, i);
    recomp::set(rdram, render::display_list_cursor, render_task::display_list.address(t));
    recomp::set(rdram, render::display_list_start, render_task::graphics_block.address(t));

    append_state_reset(rdram);
    if (recomp::get(rdram, full_clear_pending) != 0) {
        recomp::set(rdram, full_clear_pending, 0);
        append_depth_clear(rdram);
        append_color_clear(rdram, fb);
        append_full_state_reset(rdram);
    } else {
        dl(rdram, 0xFE000000u, depth_buffer);
        dl(rdram, set_color_image, fb);
    }
    dl(rdram, 0xB9000002u, 0);

    recomp::call(rdram, ctx, appendViewportDisplayLists, i);

    dl(rdram, 0xE9000000u, 0);
    dl(rdram, 0xB8000000u, 0);

    GameAddr start = recomp::get(rdram, render::display_list_start);
    GameAddr cursor = recomp::get(rdram, render::display_list_cursor);
    GameAddr os = sched_task::os_task.address(t);
    fill_os_task(rdram, os, start + render::display_list_offset,
                 ((cursor - start) & ~7u) - render::display_list_offset);
    recomp::set(rdram, os, os_task::flags, 0);
    recomp::set(rdram, t, sched_task::header, 0);
    recomp::set(rdram, t, sched_task::flags, drimzel::scheduler::flag_swap);
    recomp::set(rdram, t, sched_task::framebuffer, fb);
    recomp::set(rdram, t, sched_task::done_queue, render_done_queue);
    recomp::set(rdram, t, sched_task::done_message, render_task::message.address(t));
    recomp::set(rdram, t, sched_task::target,
                (uint16_t)((recomp::get(rdram, last_retrace_count) + 3) & drimzel::scheduler::retrace_mask));
    recomp::set(rdram, t, render_task::busy, (uint8_t)(recomp::get(rdram, t, render_task::busy) | 1));
    send_to_scheduler(rdram, ctx, t);

    // The clear task prepares the framebuffer after this one.
    GameAddr c = clear_task_address(((uint32_t)i + 1) & 1);
    GameAddr next_fb = framebuffer((fb_index + 1u) % framebuffer_count);
    GameAddr list = clear_task::display_list.address(c);
    recomp::set(rdram, render::display_list_cursor, list);
    append_state_reset(rdram);
    append_depth_clear(rdram);
    append_color_clear(rdram, next_fb);
    dl(rdram, 0xE9000000u, 0);
    dl(rdram, 0xB8000000u, 0);
    fill_os_task(rdram, sched_task::os_task.address(c), list,
                 (recomp::get(rdram, render::display_list_cursor) - list) & ~7u);
    recomp::set(rdram, c, sched_task::header, 0);
    recomp::set(rdram, c, sched_task::flags, 0);
    recomp::set(rdram, c, sched_task::framebuffer, next_fb);
    recomp::set(rdram, c, sched_task::done_queue, render_done_queue);
    recomp::set(rdram, c, sched_task::done_message, 0);
    send_to_scheduler(rdram, ctx, c);
}
