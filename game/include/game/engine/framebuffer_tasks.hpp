// Framebuffer render tasks: two task records that alternate, three colour
// framebuffers that rotate, and the small clear task sent after each render
// task to clear the depth buffer and the next framebuffer.
#pragma once

#include <cstdint>

#include "drimzel/display_list.hpp"
#include "game/engine/scheduler.hpp"
#include "game/engine/viewport_lists.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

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

using scheduler::os_task;

// FramebufferRenderTask: a SchedulerTask (scheduler::sched_task, the
// framebuffer to show at +0x0C), its frame graphics block and its display
// list.
struct render_task : recomp::Record<0x18620> {
    static constexpr auto framebuffer = field<uint32_t>(0x060); // framebuffer this task draws into
    static constexpr auto message =
        field<uint16_t>(0x064);                         // done message type: boot::message_render_task0_done or 1_done
    static constexpr auto busy = field<uint8_t>(0x066); // bit 0: in flight
    static constexpr auto graphics_block = field<frame::graphics_block>(0x068);
    // Its camera rotations and translations: eight 64-byte matrices seeded
    // from the template.
    static constexpr auto camera_matrices = array<uint32_t, 128>(0x320);
    static constexpr auto display_list = array<uint32_t, 0x6000>(0x620); // command words
};
constexpr uint32_t render_task0 = 0x80124908u;
constexpr uint32_t render_task_count = 2;
constexpr uint32_t render_task_address(uint32_t i) { return render_task0 + render_task::size * i; }

// ClearTask: a SchedulerTask followed by its 21-command display list.
struct clear_task : recomp::Record<2144> {
    static constexpr auto display_list = array<uint32_t, 512>(0x60); // command words
};
constexpr uint32_t clear_task0 = 0x80155548u;
constexpr uint32_t clear_task_address(uint32_t k) { return clear_task0 + clear_task::size * k; }

// Globals.
constexpr recomp::Global<uint8_t> framebuffer_index{0x80124834u};      // u8 `framebufferIndex`
constexpr recomp::Global<uint8_t> free_render_task_count{0x80123750u}; // u8 `freeRenderTaskCount`
constexpr recomp::Global<uint8_t> render_hold{0x80123751u};            // u8 `renderHold`
constexpr recomp::Global<uint8_t> next_render_task_index{0x80123752u}; // u8 `nextRenderTaskIndex`
constexpr recomp::Global<uint8_t> render_skip_countdown{0x800DEED0u};  // u8 `renderSkipCountdown`
// u8 `renderSkipFrames` (`renderFrameSkip`): game frames skipped after each
// render task. Every screen stores 0; a race with two or more viewports
// stores 1 (the race flow's "multi-viewport byte").
constexpr recomp::Global<uint8_t> render_skip_frames{0x800DEED4u};
constexpr recomp::Global<uint32_t> full_clear_pending{0x800DF144u}; // u32 `fullClearPending`
constexpr uint32_t matrix_template = 0x800DEE50u;                   // `courseModelMatrix`: 64 bytes of game data
constexpr uint32_t special_features = 0x6A; // gamma off, gamma dither off, divot off, dither filter on

} // namespace drimzel::frame

extern "C" {
void initFramebufferRenderTaskState(uint8_t* rdram, recomp_context* ctx);
void updateFramebufferRenderScheduler(uint8_t* rdram, recomp_context* ctx);
void submitFramebufferRenderTask(uint8_t* rdram, recomp_context* ctx);
}
