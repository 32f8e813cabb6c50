// The game's RSP/RDP task scheduler: the scheduler thread decides what runs
// on the RSP (audio before graphics, the graphics task yielding for it), the
// swap-buffer thread takes graphics tasks one at a time, waits for their
// framebuffer, the RSP and the RDP, and shows the picture. Clients receive
// a message on every retrace and on pre-NMI.
#pragma once

#include <cstdint>

#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/threads.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::scheduler {

// OSTask: the libultra RSP task record, 64 bytes.
struct os_task : recomp::Record<64> {
    static constexpr auto type = field<uint32_t>(0x00);
    static constexpr auto flags = field<uint32_t>(0x04);
    static constexpr auto ucode_boot = field<uint32_t>(0x08);
    static constexpr auto ucode_boot_size = field<uint32_t>(0x0C);
    static constexpr auto ucode = field<uint32_t>(0x10);
    static constexpr auto ucode_size = field<uint32_t>(0x14);
    static constexpr auto ucode_data = field<uint32_t>(0x18);
    static constexpr auto ucode_data_size = field<uint32_t>(0x1C);
    static constexpr auto dram_stack = field<uint32_t>(0x20);
    static constexpr auto dram_stack_size = field<uint32_t>(0x24);
    static constexpr auto output_buff = field<uint32_t>(0x28);
    static constexpr auto output_buff_end = field<uint32_t>(0x2C);
    static constexpr auto data_ptr = field<uint32_t>(0x30);
    static constexpr auto data_size = field<uint32_t>(0x34);
    static constexpr auto yield_data_ptr = field<uint32_t>(0x38);
    static constexpr auto yield_data_size = field<uint32_t>(0x3C);
    static constexpr uint32_t type_graphics = 1;
};

// SchedulerState: the one record, at state_address, built by initScheduler.
constexpr uint32_t state_address = 0x801240A8u;
struct state : recomp::Record<0x778> {
    using queue = kelvarn::mesg_queue;
    using thread = kelvarn::thread_record;
    static constexpr auto retrace_message = field<uint16_t>(0x000); // 1; its address is posted to clients on a retrace
    static constexpr auto pre_nmi_message = field<uint16_t>(0x002); // 3; its address is posted on pre-NMI
    static constexpr auto audio_queue = field<queue>(0x004);        // 16 SchedulerTask addresses
    static constexpr auto audio_array = array<uint32_t, 16>(0x01C);
    static constexpr auto graphics_queue = field<queue>(0x05C); // 16 SchedulerTask addresses
    static constexpr auto graphics_array = array<uint32_t, 16>(0x074);
    static constexpr auto event_queue = field<queue>(0x0B4); // 32 SchedulerEvent values
    static constexpr auto event_array = array<uint32_t, 32>(0x0CC);
    static constexpr auto graphics_done_queue = field<queue>(0x14C); // 16: the graphics task left the RSP
    static constexpr auto graphics_done_array = array<uint32_t, 16>(0x164);
    static constexpr auto rdp_done_queue = field<queue>(0x1A4); // 16: the DP event
    static constexpr auto rdp_done_array = array<uint32_t, 16>(0x1BC);
    static constexpr auto swap_retrace_queue = field<queue>(0x1FC); // 16: the swap-buffer thread's waits
    static constexpr auto swap_retrace_array = array<uint32_t, 16>(0x214);
    static constexpr auto scheduler_thread = field<thread>(0x258);   // id 6
    static constexpr auto swap_thread = field<thread>(0x408);        // id 5
    static constexpr auto client_list = field<uint32_t>(0x768);      // first SchedulerClient, 0 = none
    static constexpr auto current_graphics = field<uint32_t>(0x76C); // SchedulerTask
    static constexpr auto current_audio = field<uint32_t>(0x770);    // SchedulerTask
    static constexpr auto screen_blanked = field<uint32_t>(0x774);   // 1 until the first swap turns the picture on
};

constexpr uint32_t audio_queue_size = state::audio_array.count;
constexpr uint32_t graphics_queue_size = state::graphics_array.count;
constexpr uint32_t event_queue_size = state::event_array.count;
constexpr uint32_t done_queue_size = state::rdp_done_array.count;

// SchedulerTask: the fields the scheduler reads.
struct sched_task : recomp::Record<0x5C> {
    static constexpr auto header = field<uint32_t>(0x00); // 0, written by the builder, not read
    static constexpr auto flags = field<uint32_t>(0x08);
    static constexpr auto framebuffer = field<uint32_t>(0x0C);
    static constexpr auto os_task = field<scheduler::os_task>(0x10);
    static constexpr auto done_queue = field<uint32_t>(0x50); // OSMesgQueue address
    static constexpr auto done_message = field<uint32_t>(0x54);
    static constexpr auto target = field<uint16_t>(0x58); // retrace to show the picture at
};
constexpr uint32_t flag_swap = 0x40; // post the done message and show the framebuffer after the RDP

// SchedulerClient: 8 bytes.
struct client : recomp::Record<8> {
    static constexpr auto next = field<uint32_t>(0x0);
    static constexpr auto queue = field<uint32_t>(0x4);
};

// SchedulerEvent values, and the swap-buffer thread's "graphics task ready".
constexpr uint32_t event_retrace = 666;
constexpr uint32_t event_rsp_done = 667;
constexpr uint32_t event_rdp_done = 668;
constexpr uint32_t event_pre_nmi = 669;
constexpr uint32_t event_graphics_ready = 1;

// Globals outside the record.
constexpr recomp::Global<uint16_t> retrace_counter{0x800DF150u}; // u16 `retraceCounter`, modulo 4096
constexpr uint32_t retrace_mask = 0xFFF;
constexpr recomp::Global<uint32_t> graphics_yield_state{0x800DF154u};     // u32 0 none, 1 yielded, 2 finished
constexpr recomp::Global<uint32_t> graphics_yield_requested{0x800DF158u}; // u32
constexpr recomp::Global<uint32_t> pre_nmi_retrace_count{0x800DF15Cu};    // u32
constexpr recomp::Global<uint32_t> rsp_task_flags{0x8015A620u};           // u32 bit 0 graphics, bit 1 audio on the RSP
constexpr recomp::Global<uint8_t> audio_task_active{0x8015A624u};         // u8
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
