// Framebuffer render tasks: two task records that alternate, three colour
// framebuffers that rotate, and the small clear task sent after each render
// task to clear the depth buffer and the next framebuffer.
#pragma once

#include <cstdint>

#include "drimzel/display_list.hpp"
#include "recomp.h"

namespace drimzel::frame {

// Graphics memory, 320 × 240 pixels of 16 bits.
constexpr uint32_t screen_width = 320;
constexpr uint32_t screen_height = 240;
constexpr uint32_t output_buffer = 0x80360000u; // RDP output, 32768 bytes
constexpr uint32_t output_buffer_end = 0x80368000u;
constexpr uint32_t yield_buffer = 0x80368000u; // 3072 bytes
constexpr uint32_t yield_buffer_size = 3072;
constexpr uint32_t rsp_stack = 0x80368C00u; // 1024 bytes
constexpr uint32_t rsp_stack_size = 1024;
constexpr uint32_t depth_buffer = 0x80369000u; // 153600 bytes
constexpr uint32_t framebuffer_size = 153600;
constexpr uint32_t framebuffer0 = 0x8038E800u; // then 0x803B4000, 0x803D9800
constexpr uint32_t framebuffer_count = 3;
constexpr uint32_t framebuffer(uint32_t k) { return framebuffer0 + framebuffer_size * k; }

// Drawing into them: a buffer as colour image, the whole screen as scissor,
// and the fill colour of two depth pixels at maximum depth.
constexpr gbi::Command color_image(uint32_t buffer) {
    return gbi::set_color_image(gbi::G_IM_FMT_RGBA, gbi::G_IM_SIZ_16b, screen_width, buffer);
}
constexpr gbi::Command full_screen_scissor =
    gbi::set_scissor(gbi::G_SC_NON_INTERLACE, 0, 0, 4 * screen_width, 4 * screen_height);
constexpr uint32_t max_depth_fill = 0xFFFCFFFCu;

// The microcode the tasks run (game data).
constexpr uint32_t ucode_boot = 0x800B0DD0u;
constexpr uint32_t ucode_boot_size = 208;
constexpr uint32_t ucode_text = 0x800B1CC0u;
constexpr uint32_t ucode_data = 0x800E21C0u;
constexpr uint32_t ucode_data_size = 2048;

// OSTask: the libultra RSP task record, 64 bytes.
namespace os_task {
constexpr uint32_t type = 0x00;
constexpr uint32_t flags = 0x04;
constexpr uint32_t ucode_boot = 0x08;
constexpr uint32_t ucode_boot_size = 0x0C;
constexpr uint32_t ucode = 0x10;
constexpr uint32_t ucode_size = 0x14;
constexpr uint32_t ucode_data = 0x18;
constexpr uint32_t ucode_data_size = 0x1C;
constexpr uint32_t dram_stack = 0x20;
constexpr uint32_t dram_stack_size = 0x24;
constexpr uint32_t output_buff = 0x28;
constexpr uint32_t output_buff_end = 0x2C;
constexpr uint32_t data_ptr = 0x30;
constexpr uint32_t data_size = 0x34;
constexpr uint32_t yield_data_ptr = 0x38;
constexpr uint32_t yield_data_size = 0x3C;
constexpr uint32_t type_graphics = 1;
} // namespace os_task

// FramebufferRenderTask: a SchedulerTask (scheduler::sched_task, the
// framebuffer to show at +0x0C), its frame graphics block and its display
// list.
namespace render_task {
constexpr uint32_t size = 0x18620;
constexpr uint32_t framebuffer = 0x060; // u32 framebuffer this task draws into
constexpr uint32_t message = 0x064;     // u16 done message type: boot::message_render_task0_done or 1_done
constexpr uint32_t busy = 0x066;        // u8 bit 0: in flight
constexpr uint32_t graphics_block = 0x068;
constexpr uint32_t display_list = 0x620;
constexpr uint32_t camera_matrices = 0x320; // eight 64-byte matrices seeded from the template
constexpr uint32_t camera_matrices_size = 0x200;
} // namespace render_task
constexpr uint32_t render_task0 = 0x80124908u;
constexpr uint32_t render_task_count = 2;
constexpr uint32_t render_task_address(uint32_t i) { return render_task0 + render_task::size * i; }

// ClearTask: a SchedulerTask followed by its 21-command display list.
namespace clear_task {
constexpr uint32_t size = 2144;
constexpr uint32_t display_list = 0x60;
} // namespace clear_task
constexpr uint32_t clear_task0 = 0x80155548u;
constexpr uint32_t clear_task_address(uint32_t k) { return clear_task0 + clear_task::size * k; }

// Globals.
constexpr uint32_t framebuffer_index = 0x80124834u;      // u8 `framebufferIndex`
constexpr uint32_t free_render_task_count = 0x80123750u; // u8 `freeRenderTaskCount`
constexpr uint32_t render_hold = 0x80123751u;            // u8 `renderHold`
constexpr uint32_t next_render_task_index = 0x80123752u; // u8 `nextRenderTaskIndex`
constexpr uint32_t render_skip_countdown = 0x800DEED0u;  // u8 `renderSkipCountdown`
constexpr uint32_t render_skip_frames = 0x800DEED4u;     // u8 `renderSkipFrames`
constexpr uint32_t full_clear_pending = 0x800DF144u;     // u32 `fullClearPending`
constexpr uint32_t matrix_template = 0x800DEE50u;        // 64 bytes of game data
constexpr uint32_t special_features = 0x6A;              // gamma off, gamma dither off, divot off, dither filter on

} // namespace drimzel::frame

extern "C" {
void initFramebufferRenderTaskState(uint8_t* rdram, recomp_context* ctx);
void updateFramebufferRenderScheduler(uint8_t* rdram, recomp_context* ctx);
void submitFramebufferRenderTask(uint8_t* rdram, recomp_context* ctx);
}
