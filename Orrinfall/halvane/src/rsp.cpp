// Non-graphics RSP tasks: the task and its microcode data go into dmem, then
// the microcode the host names for the task runs.
#include "recomp/rsp.hpp"

#include <cstdio>
#include <cstring>

#include "drimzel/log.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/overlays.hpp"
#include "recomp/rdram.hpp"

namespace recomp::rsp {

uint8_t dmem[dmem_size];

namespace {
callbacks_t g_callbacks{};

namespace task_word {
constexpr int microcode = 4;
constexpr int microcode_data = 6;
constexpr int data_size = 13;
} // namespace task_word

// Where the running task's microcode stopped, if it said (the RSP task
// thread only).
struct StoppedCommand {
    bool known = false;
    uint32_t index = 0, w0 = 0, w1 = 0;
};
StoppedCommand stopped;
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
    stopped = {};
    int reason = microcode(rdram, task->words[task_word::microcode]);
    if (reason != 1) {
        drimzel::log::error(drimzel::log::runtime, "RSP ucode %u exited unexpectedly. exit_reason: %i", task->type(),
                            reason);
        return false;
    }
    return true;
}

void report_stopped_command(uint32_t index, uint32_t w0, uint32_t w1) { stopped = {true, index, w0, w1}; }

std::string describe_failure(uint8_t* rdram, const kelvarn::OSTask* task, recomp_func_t queued_by) {
    const char* name = queued_by == nullptr ? "no game function" : overlays::function_name(queued_by);
    char line[256];
    int n = std::snprintf(line, sizeof(line), "The RSP task at 0x%08X (type %u), queued by %s, ",
                          rdram_base_address + (uint32_t)(reinterpret_cast<const uint8_t*>(task) - rdram), task->type(),
                          name != nullptr ? name : "an unnamed game function");
    const uint32_t commands = task->words[task_word::data_size] / 8;
    if (stopped.known) {
        std::snprintf(line + n, sizeof(line) - (size_t)n, "stopped at command %u of %u (0x%08X 0x%08X)", stopped.index,
                      commands, stopped.w0, stopped.w1);
    } else {
        std::snprintf(line + n, sizeof(line) - (size_t)n, "stopped before a command of its %u", commands);
    }
    return line;
}

} // namespace recomp::rsp
