// Game tasks: the top-level game modes. Each is a node of a pool of eight
// with up to three state functions that run once per game frame; flows
// pause and resume each other by group. Also the per-controller input state
// that every game frame builds from the latest pad read.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::game_tasks {

// GameTask: 40 bytes.
struct task : recomp::Record<40> {
    static constexpr auto prev = field<uint32_t>(0x00);     // previous task (the list head record for the first task)
    static constexpr auto next = field<uint32_t>(0x04);     // next task, 0 at the end
    static constexpr auto slots = array<uint32_t, 3>(0x08); // state functions, 0 = empty
    static constexpr uint32_t slot_count = slots.count;
    static constexpr auto priority = field<uint8_t>(0x14); // the list is ordered by descending priority
    static constexpr auto group = field<uint8_t>(0x15);
    static constexpr auto state = field<uint16_t>(0x16); // state_running / state_suspended / state_starting
    // Words of the running flow (its states' locals); nothing else touches them.
    static constexpr auto data = array<int32_t, 4>(0x18);
};

constexpr uint16_t state_running = 0;
constexpr uint16_t state_suspended = 1;
constexpr uint16_t state_starting = 2; // runs from the next frame on

constexpr uint32_t pool = 0x801235C0u;
constexpr uint32_t pool_count = 8;
constexpr uint32_t free_stack = 0x80123730u;                  // 8 × u32; entries count .. 7 are free
constexpr recomp::Global<uint8_t> used_count{0x80123700u};    // u8 tasks in use
constexpr uint32_t list_head = 0x80123708u;                   // a GameTask record; its next word is the first task
constexpr recomp::Global<uint32_t> current_task{0x801235B8u}; // the task whose functions are running
constexpr recomp::Global<uint16_t> game_frame_counter{0x801235B0u}; // u16 `gameFrameCounter`, modulo 4096

constexpr uint32_t node_address(uint32_t k) { return pool + task::size * k; }

// ControllerInputState, index = port.
namespace input {
constexpr uint32_t ports = 4;
constexpr uint32_t held = 0x80123758u;           // 4 × u32 buttons in bits 0..15, stick directions above
constexpr uint32_t previous = 0x80123768u;       // 4 × u32
constexpr uint32_t pressed = 0x80123778u;        // 4 × u32 held and not previous
constexpr uint32_t stick_x = 0x80123788u;        // 4 × s8 after clamping and response mapping
constexpr uint32_t stick_y = 0x8012378Cu;        // 4 × s8
constexpr uint32_t repeat = 0x80123790u;         // 4 × u32
constexpr uint32_t repeat_counter = 0x801237A0u; // 4 × u8
constexpr uint32_t repeat_delay = 9;             // frames of newly-pressed before the held word repeats

constexpr uint32_t dir_up = 0x10000;    // stick y up
constexpr uint32_t dir_down = 0x20000;  // stick y down
constexpr uint32_t dir_right = 0x40000; // stick x right
constexpr uint32_t dir_left = 0x80000;  // stick x left
constexpr int32_t dir_on = 27;          // a mapped value at least this far out sets its direction
constexpr int32_t dir_off = 7;          // one at most this far out clears it

constexpr int32_t stick_limit = 45;
// The frame reads the controller thread's pad copy (controller::pad_copy).
// Game data: 46 s8 entries indexed by the clamped stick magnitude.
constexpr uint32_t response_table = 0x800DEED8u;
} // namespace input

} // namespace drimzel::game_tasks

extern "C" {
void initGameTaskScheduler(uint8_t* rdram, recomp_context* ctx);
void allocateGameTask(uint8_t* rdram, recomp_context* ctx);
void createGameTask(uint8_t* rdram, recomp_context* ctx);
void releaseGameTaskById(uint8_t* rdram, recomp_context* ctx);
void removeGameTask(uint8_t* rdram, recomp_context* ctx);
void suspendGameTask(uint8_t* rdram, recomp_context* ctx);
void resumeGameTask(uint8_t* rdram, recomp_context* ctx);
void setCurrentGameTaskCallback(uint8_t* rdram, recomp_context* ctx);
void clearCurrentGameTaskCallback(uint8_t* rdram, recomp_context* ctx);
void updateGameTaskScheduler(uint8_t* rdram, recomp_context* ctx);
}
