// The game's boot code and its game thread: the entry function, the boot
// thread that becomes the idle thread, the start-up of every game system and
// the message loop that runs one game frame every second retrace.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::boot {

// The game's zero-initialised data, cleared by the entry function.
constexpr uint32_t bss_start = 0x800E29C0u;
constexpr uint32_t bss_end = 0x80160480u; // exclusive
constexpr uint32_t entry_stack_top = 0x80322480u;

constexpr uint32_t main_address = 0x800996A0u;

// Threads created here.
constexpr uint32_t boot_thread = 0x801237B0u;
constexpr uint32_t boot_thread_entry = 0x800996FCu;
constexpr int32_t boot_thread_id = 1;
constexpr uint32_t boot_stack_top = 0x80324480u;
constexpr uint32_t game_thread = 0x80123960u;
constexpr uint32_t game_thread_entry = 0x800998E4u;
constexpr int32_t game_thread_id = 2;
constexpr uint32_t game_stack_top = 0x80328480u;
constexpr int32_t start_priority = 10;
constexpr int32_t idle_priority = 0;

// The PI manager the boot thread asks for.
constexpr int32_t pi_manager_priority = 150;
constexpr uint32_t pi_command_queue = 0x80123CC0u;
constexpr uint32_t pi_command_array = 0x80123CD8u;
constexpr int32_t pi_command_count = 200;

// Message queues created by initGameSystems.
constexpr uint32_t rom_dma_queue = 0x80123FF8u; // `romDmaQueue`
constexpr uint32_t rom_dma_array = 0x80124010u;
constexpr int32_t rom_dma_count = 1;
constexpr uint32_t render_done_queue = 0x80124018u; // `renderDoneQueue`
constexpr uint32_t render_done_array = 0x80124030u;
constexpr int32_t render_done_count = 8;
constexpr uint32_t game_retrace_queue = 0x80124050u; // `gameRetraceQueue`
constexpr uint32_t game_retrace_array = 0x80124068u;
constexpr int32_t game_retrace_count = 2;
constexpr uint32_t game_controller_queue = 0x80124070u; // `gameControllerQueue`
constexpr uint32_t game_controller_array = 0x80124088u;
constexpr int32_t game_controller_count = 8;

constexpr uint32_t game_client = 0x80124820u; // the game thread's SchedulerClient
constexpr uint32_t tv_type = 0x80000300u;     // 1: NTSC
constexpr uint8_t vi_mode_ntsc = 2;
constexpr uint8_t vi_mode_other = 30;
constexpr uint8_t retraces_per_event = 1;

// Words the game thread writes (besides the render tasks' busy bytes and
// the rumble flags, whose owners name them).
constexpr recomp::Global<uint16_t> last_retrace_count{0x80124828u}; // u16 `lastRetraceCount`
constexpr uint32_t menu_option_bytes[3] = {0x8012482Au, 0x8012482Bu, 0x8012482Cu};

// GameThreadMessage types.
constexpr uint16_t message_retrace = 1;
constexpr uint16_t message_pre_nmi = 3;
constexpr uint16_t message_render_task0_done = 5;
constexpr uint16_t message_render_task1_done = 6;
constexpr uint16_t message_pads_read = 9;

// The first game mode.
constexpr uint32_t first_flow = 0x80072C30u; // initStartupControllerPakFlow
constexpr uint8_t first_flow_group = 0;
constexpr int32_t first_flow_priority = 100;

// The game thread's steps, shared with the test kit's frame driver. One game
// frame, run on every second retrace: the game tasks, the sound manager, the
// motors and the next pad read.
void run_game_frame(uint8_t* rdram, recomp_context* ctx);
// A message of the render-done or controller queue: a render task's end or
// the pads read; other types are ignored.
void handle_game_message(uint8_t* rdram, recomp_context* ctx, uint16_t type);

} // namespace drimzel::boot

extern "C" {
void recomp_entrypoint(uint8_t* rdram, recomp_context* ctx);
void main_recomp(uint8_t* rdram, recomp_context* ctx);
void bootThreadMain(uint8_t* rdram, recomp_context* ctx);
void initGameSystems(uint8_t* rdram, recomp_context* ctx);
void gameThreadMain(uint8_t* rdram, recomp_context* ctx);
}
