// The game's RSP/RDP task scheduler: the scheduler thread decides what runs
// on the RSP (audio before graphics, the graphics task yielding for it), the
// swap-buffer thread takes graphics tasks one at a time, waits for their
// framebuffer, the RSP and the RDP, and shows the picture. Clients receive
// a message on every retrace and on pre-NMI.
#pragma once

#include <cstdint>

#include "recomp.h"

namespace drimzel::scheduler {

// SchedulerState: the one record, at state_address, built by initScheduler.
constexpr uint32_t state_address = 0x801240A8u;
namespace state {
constexpr uint32_t retrace_message = 0x000; // u16 1; its address is posted to clients on a retrace
constexpr uint32_t pre_nmi_message = 0x002; // u16 3; its address is posted on pre-NMI
constexpr uint32_t audio_queue = 0x004;     // OSMesgQueue, 16 SchedulerTask addresses
constexpr uint32_t audio_array = 0x01C;
constexpr uint32_t graphics_queue = 0x05C; // OSMesgQueue, 16 SchedulerTask addresses
constexpr uint32_t graphics_array = 0x074;
constexpr uint32_t event_queue = 0x0B4; // OSMesgQueue, 32 SchedulerEvent values
constexpr uint32_t event_array = 0x0CC;
constexpr uint32_t graphics_done_queue = 0x14C; // OSMesgQueue, 16: the graphics task left the RSP
constexpr uint32_t graphics_done_array = 0x164;
constexpr uint32_t rdp_done_queue = 0x1A4; // OSMesgQueue, 16: the DP event
constexpr uint32_t rdp_done_array = 0x1BC;
constexpr uint32_t swap_retrace_queue = 0x1FC; // OSMesgQueue, 16: the swap-buffer thread's waits
constexpr uint32_t swap_retrace_array = 0x214;
constexpr uint32_t scheduler_thread = 0x258; // OSThread_t, id 6
constexpr uint32_t swap_thread = 0x408;      // OSThread_t, id 5
constexpr uint32_t client_list = 0x768;      // u32 first SchedulerClient, 0 = none
constexpr uint32_t current_graphics = 0x76C; // u32 SchedulerTask
constexpr uint32_t current_audio = 0x770;    // u32 SchedulerTask
constexpr uint32_t screen_blanked = 0x774;   // u32 1 until the first swap turns the picture on
} // namespace state

constexpr uint32_t audio_queue_size = 16;
constexpr uint32_t graphics_queue_size = 16;
constexpr uint32_t event_queue_size = 32;
constexpr uint32_t done_queue_size = 16;

// SchedulerTask: the fields the scheduler reads.
namespace sched_task {
constexpr uint32_t header = 0x00;       // u32 0, written by the builder, not read
constexpr uint32_t flags = 0x08;        // u32
constexpr uint32_t framebuffer = 0x0C;  // u32
constexpr uint32_t os_task = 0x10;      // OSTask, 64 bytes
constexpr uint32_t done_queue = 0x50;   // u32 OSMesgQueue address
constexpr uint32_t done_message = 0x54; // u32
constexpr uint32_t target = 0x58;       // u16 retrace to show the picture at
constexpr uint32_t size = 0x5C;
} // namespace sched_task
constexpr uint32_t flag_swap = 0x40; // post the done message and show the framebuffer after the RDP

// SchedulerClient: 8 bytes.
namespace client {
constexpr uint32_t next = 0x0;
constexpr uint32_t queue = 0x4;
constexpr uint32_t size = 8;
} // namespace client

// SchedulerEvent values, and the swap-buffer thread's "graphics task ready".
constexpr uint32_t event_retrace = 666;
constexpr uint32_t event_rsp_done = 667;
constexpr uint32_t event_rdp_done = 668;
constexpr uint32_t event_pre_nmi = 669;
constexpr uint32_t event_graphics_ready = 1;

// Globals outside the record.
constexpr uint32_t retrace_counter = 0x800DF150u; // u16 `retraceCounter`, modulo 4096
constexpr uint32_t retrace_mask = 0xFFF;
constexpr uint32_t graphics_yield_state = 0x800DF154u;     // u32 0 none, 1 yielded, 2 finished
constexpr uint32_t graphics_yield_requested = 0x800DF158u; // u32
constexpr uint32_t pre_nmi_retrace_count = 0x800DF15Cu;    // u32
constexpr uint32_t rsp_task_flags = 0x8015A620u;           // u32 bit 0 graphics, bit 1 audio on the RSP
constexpr uint32_t audio_task_active = 0x8015A624u;        // u8
constexpr uint32_t rsp_graphics = 1;
constexpr uint32_t rsp_audio = 2;
constexpr uint32_t pre_nmi_grace_retraces = 22;
constexpr uint32_t vi_mode_records = 0x800DF340u; // game data, 80 bytes each
constexpr uint32_t vi_mode_size = 80;

// Threads.
constexpr uint32_t scheduler_thread_entry = 0x8009C444u;
constexpr uint32_t swap_thread_entry = 0x8009C8DCu;
constexpr int32_t scheduler_thread_id = 6;
constexpr int32_t swap_thread_id = 5;
constexpr int32_t scheduler_thread_priority = 120;
constexpr int32_t swap_thread_priority = 100;
constexpr uint32_t scheduler_stack_top = 0x80158620u;
constexpr uint32_t swap_stack_top = 0x8015A620u;
constexpr int32_t vi_manager_priority = 254;

} // namespace drimzel::scheduler

extern "C" {
void initScheduler(uint8_t* rdram, recomp_context* ctx);
void getSchedulerAudioTaskQueue(uint8_t* rdram, recomp_context* ctx);
void getSchedulerGraphicsTaskQueue(uint8_t* rdram, recomp_context* ctx);
void addSchedulerClient(uint8_t* rdram, recomp_context* ctx);
void removeSchedulerClient(uint8_t* rdram, recomp_context* ctx);
void notifySchedulerClients(uint8_t* rdram, recomp_context* ctx);
void tryStartPendingRdpTask(uint8_t* rdram, recomp_context* ctx);
void startCurrentRdpTask(uint8_t* rdram, recomp_context* ctx);
void finishCurrentRdpTask(uint8_t* rdram, recomp_context* ctx);
void waitForFramebufferAvailable(uint8_t* rdram, recomp_context* ctx);
void waitForNextFramebufferEvent(uint8_t* rdram, recomp_context* ctx);
void schedulerThreadMain(uint8_t* rdram, recomp_context* ctx);
void schedulerSwapBufferThreadMain(uint8_t* rdram, recomp_context* ctx);
}
