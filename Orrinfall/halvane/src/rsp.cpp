// Non-graphics RSP tasks: the task and its microcode data go into dmem, then
// the microcode the host names for the task runs.
#include "recomp/rsp.hpp"

#include <cstdio>
#include <cstring>

#include "drimzel/log.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/rdram.hpp"

namespace recomp::rsp {

uint8_t dmem[dmem_size];

namespace {
callbacks_t g_callbacks{};

namespace task_word {
constexpr int microcode = 4;
constexpr int microcode_data = 6;
} // namespace task_word
} // namespace

void set_callbacks(const callbacks_t& callbacks) { g_callbacks = callbacks; }

// The microcode of this program needs nothing prepared ahead of its tasks.
void constants_init() {}

bool run_task(uint8_t* rdram, const kelvarn::OSTask* task) {
    microcode_t microcode = g_callbacks.lookup_microcode(task);
    if (microcode == nullptr) {
        drimzel::log::error(drimzel::log::runtime, "No registered RSP ucode for %u (returned `nullptr`)", task->type());
        return false;
    }
    std::memcpy(dmem + dmem_task, task->words, sizeof(task->words));
    GameAddr data = kseg0_address(task->words[task_word::microcode_data] & 0xFFFFF8u);
    for (uint32_t i = 0; i < dmem_data_size; i++) dmem[i ^ 3] = mem_bu(rdram, data + i);
    int reason = microcode(rdram, task->words[task_word::microcode]);
    if (reason != 1) {
        drimzel::log::error(drimzel::log::runtime, "RSP ucode %u exited unexpectedly. exit_reason: %i", task->type(),
                            reason);
        return false;
    }
    return true;
}

} // namespace recomp::rsp
