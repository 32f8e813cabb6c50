// The RSP tasks that are not graphics tasks (the game's audio tasks), run
// through recompiled microcode on the OS layer's RSP task thread.
#pragma once

#include <cstdint>
#include <string>

#include "kelvarn/events.hpp"

namespace recomp::rsp {

// The RSP data memory, laid out like rdram: 32-bit words in host order, so
// byte i of the RSP's big-endian view is dmem[i ^ 3].
constexpr uint32_t dmem_size = 0x1000;
extern uint8_t dmem[dmem_size];

// Where run_task places the task record and the microcode data.
constexpr uint32_t dmem_task = 0xFC0;
constexpr uint32_t dmem_data_size = 0xF80;

// Runs one task against dmem and rdram; exit reason 1 is a normal end.
using microcode_t = int (*)(uint8_t* rdram, uint32_t microcode_address);

struct callbacks_t {
    // Must be set: run_task calls it without a test.
    microcode_t (*lookup_microcode)(const kelvarn::OSTask* task) = nullptr;
};

void set_callbacks(const callbacks_t& callbacks);
// The OS layer's RSP start-up hook.
void constants_init();
// True when the microcode ran and ended normally; task points at the task in
// rdram.
bool run_task(uint8_t* rdram, const kelvarn::OSTask* task);

// A microcode that fails tells where: the index of the command of the task's
// list it stopped at and that command's words. run_task forgets it when the
// next task starts.
void report_stopped_command(uint32_t index, uint32_t w0, uint32_t w1);
// The last line of a failed task: the task, the game function that queued
// it and the command its microcode stopped at, "The RSP task at 0x80123400
// (type 2), queued by buildAudioTask, stopped at command 37 of 120
// (0xFF000000 0x00000000)".
std::string describe_failure(uint8_t* rdram, const kelvarn::OSTask* task, recomp_func_t queued_by);

} // namespace recomp::rsp
