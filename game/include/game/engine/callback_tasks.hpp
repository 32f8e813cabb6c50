// Callback tasks: the actors below the game-mode level. A task is a node of
// a fixed pool with the address of its current state function and a 256-byte
// data area; the update passes call the state functions in priority order.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::callback_tasks {

// CallbackTask: a 24-byte header and the actor's data area.
struct task : recomp::Record<280> {
    static constexpr auto prev = field<uint32_t>(0x00);      // previous node (the list head record for the first task)
    static constexpr auto next = field<uint32_t>(0x04);      // next node, 0 at the end
    static constexpr auto function = field<uint32_t>(0x08);  // state function, called with the node address
    static constexpr auto category = field<uint16_t>(0x0C);  // as created; its low byte selects the quota
    static constexpr auto priority = field<uint16_t>(0x0E);  // the list is ordered by descending priority
    static constexpr auto user_id = field<uint16_t>(0x10);   // viewport or player index (the WithUserId forms)
    static constexpr auto pass_flag = field<uint16_t>(0x14); // cleared before each call of the state function
    static constexpr auto active = field<uint16_t>(0x16);    // 1 from creation, 0 after removal
    static constexpr auto data = array<uint8_t, 256>(0x18);  // the actor's own fields
};

constexpr uint32_t list_head = 0x80112780u; // a CallbackTask record; its next word is the first task
constexpr uint32_t pool = 0x80112898u;
constexpr uint32_t pool_count = 216;
constexpr uint32_t free_stack = 0x801214D8u;                  // u32 × 216; the top entry is handed out first
constexpr recomp::Global<uint16_t> free_count{0x80121838u};   // u16
constexpr recomp::Global<uint32_t> current_task{0x80121848u}; // u32 task of the running pass, 0 after a finished pass
constexpr uint32_t category_count = 7;

// The quota words of categories 0..6 (not in category order in memory).
constexpr uint32_t quota_address(uint32_t category) {
    constexpr uint32_t quotas[category_count] = {0x8012183Au, 0x80121840u, 0x80121842u, 0x80121844u,
                                                 0x80121846u, 0x8012183Eu, 0x8012183Cu};
    return quotas[category];
}

constexpr uint32_t node_address(uint32_t k) { return pool + task::size * k; }

} // namespace drimzel::callback_tasks

extern "C" {
void initCallbackTaskScheduler(uint8_t* rdram, recomp_context* ctx);
void createCallbackTask(uint8_t* rdram, recomp_context* ctx);
void createCallbackTaskPreservingArgs(uint8_t* rdram, recomp_context* ctx);
void createCallbackTaskWithUserId(uint8_t* rdram, recomp_context* ctx);
void createCallbackTaskWithUserIdPreservingArgs(uint8_t* rdram, recomp_context* ctx);
void removeCallbackTask(uint8_t* rdram, recomp_context* ctx);
void setCallbackTaskCallback(uint8_t* rdram, recomp_context* ctx);
void updateCallbackTasks(uint8_t* rdram, recomp_context* ctx);
void updateCallbackTasksWithMinPriority(uint8_t* rdram, recomp_context* ctx);
void updateRemainingCallbackTasks(uint8_t* rdram, recomp_context* ctx);
void noopCallbackTask(uint8_t* rdram, recomp_context* ctx);
}

namespace drimzel::callback_tasks {

// The task's next state: setCallbackTaskCallback(task, state).
inline void set_state(uint8_t* rdram, recomp_context* ctx, uint32_t task, uint32_t state) {
    recomp::call(rdram, ctx, setCallbackTaskCallback, task, state);
}

} // namespace drimzel::callback_tasks
