// The libultra calls as the runtime, the OS layer and the host replace
// them: one declaration each, for game code and tests that call them with
// recomp::call. Each is defined at its call-table address (or as a host
// function) next to the code it runs.
#pragma once

#include <cstdint>

#include "recomp.h"

extern "C" {

// Threads, message queues, timers and the clock (the OS layer)
void osCreateThread_recomp(uint8_t* rdram, recomp_context* ctx);
void osStartThread_recomp(uint8_t* rdram, recomp_context* ctx);
// In libultra a null thread pointer in a0 means the calling thread, here and in osDestroyThread,
// osSetThreadPri, osGetThreadPri and osGetThreadId, so a test that passes 0 acts on itself.
void osStopThread_recomp(uint8_t* rdram, recomp_context* ctx);
void osDestroyThread_recomp(uint8_t* rdram, recomp_context* ctx);
void osSetThreadPri_recomp(uint8_t* rdram, recomp_context* ctx);
void osGetThreadPri_recomp(uint8_t* rdram, recomp_context* ctx);
void osGetThreadId_recomp(uint8_t* rdram, recomp_context* ctx);
// Takes the queue, its message array and the array's length. libultra wants a queue created before
// it is sent to, received from or handed to a timer or event.
void osCreateMesgQueue_recomp(uint8_t* rdram, recomp_context* ctx);
// The third argument is the blocking flag: in libultra a non-blocking receive on an empty queue,
// like a non-blocking send to a full one, returns -1 in v0 instead of waiting.
void osRecvMesg_recomp(uint8_t* rdram, recomp_context* ctx);
void osSendMesg_recomp(uint8_t* rdram, recomp_context* ctx);
// Unlike osSendMesg, which adds at the back, a jammed message goes to the front and is the next
// one received.
void osJamMesg_recomp(uint8_t* rdram, recomp_context* ctx);
// The count is 32 bits wide and wraps, so intervals are taken as an unsigned difference.
void osGetCount_recomp(uint8_t* rdram, recomp_context* ctx);
void osSetCount_recomp(uint8_t* rdram, recomp_context* ctx);
// The time is 64 bits wide: under the MIPS o32 convention v0 carries the high word and v1 the low
// word. osSetTime takes its value the same way in a0 and a1.
void osGetTime_recomp(uint8_t* rdram, recomp_context* ctx);
void osSetTime_recomp(uint8_t* rdram, recomp_context* ctx);
// The two 64-bit times are aligned to register pairs under o32: the timer is in a0, a1 is skipped,
// the countdown is in a2 and a3, and the interval lies at sp+0x10, the queue at sp+0x18 and the
// message at sp+0x1C.
void osSetTimer_recomp(uint8_t* rdram, recomp_context* ctx);
void osStopTimer_recomp(uint8_t* rdram, recomp_context* ctx);

// Start-up, events, video, the RSP and audio interfaces (the OS layer)
void osInitialize_recomp(uint8_t* rdram, recomp_context* ctx);
void __osInitialize_common_recomp(uint8_t* rdram, recomp_context* ctx);
void osSetEventMesg_recomp(uint8_t* rdram, recomp_context* ctx);
void osViSetEvent_recomp(uint8_t* rdram, recomp_context* ctx);
void osViSetMode_recomp(uint8_t* rdram, recomp_context* ctx);
void osViSwapBuffer_recomp(uint8_t* rdram, recomp_context* ctx);
void osViBlack_recomp(uint8_t* rdram, recomp_context* ctx);
void osViRepeatLine_recomp(uint8_t* rdram, recomp_context* ctx);
void osViSetSpecialFeatures_recomp(uint8_t* rdram, recomp_context* ctx);
// The scale is a float as first argument, so under o32 a caller places it in f12 and not in a0.
void osViSetXScale_recomp(uint8_t* rdram, recomp_context* ctx);
void osViSetYScale_recomp(uint8_t* rdram, recomp_context* ctx);
void osViGetCurrentFramebuffer_recomp(uint8_t* rdram, recomp_context* ctx);
// In libultra this differs from the current framebuffer between a swap request and the retrace
// that carries it out.
void osViGetNextFramebuffer_recomp(uint8_t* rdram, recomp_context* ctx);
void osSpTaskStartGo_recomp(uint8_t* rdram, recomp_context* ctx);
void osAiSetFrequency_recomp(uint8_t* rdram, recomp_context* ctx);
void osAiSetNextBuffer_recomp(uint8_t* rdram, recomp_context* ctx);
void osAiGetLength_recomp(uint8_t* rdram, recomp_context* ctx);
// On the console a KSEG0 address loses its top bits here: 0x80123400 becomes 0x00123400.
void osVirtualToPhysical_recomp(uint8_t* rdram, recomp_context* ctx);
void osExQueueDisplaylistEvent_recomp(uint8_t* rdram, recomp_context* ctx);

// Caches, interrupts, RSP tasks, controllers and motors
void osGetMemSize_recomp(uint8_t* rdram, recomp_context* ctx);
void osYieldThread_recomp(uint8_t* rdram, recomp_context* ctx);
void osCreateViManager_recomp(uint8_t* rdram, recomp_context* ctx);
void osInvalDCache_recomp(uint8_t* rdram, recomp_context* ctx);
void osInvalICache_recomp(uint8_t* rdram, recomp_context* ctx);
void osWritebackDCache_recomp(uint8_t* rdram, recomp_context* ctx);
void osWritebackDCacheAll_recomp(uint8_t* rdram, recomp_context* ctx);
void osSetIntMask_recomp(uint8_t* rdram, recomp_context* ctx);
// Returns the previous interrupt state, which the caller hands back to __osRestoreInt, so nested
// pairs must unwind in reverse order.
void __osDisableInt_recomp(uint8_t* rdram, recomp_context* ctx);
void __osRestoreInt_recomp(uint8_t* rdram, recomp_context* ctx);
void __osSetFpcCsr_recomp(uint8_t* rdram, recomp_context* ctx);
// In libultra a task is loaded first and then set going by osSpTaskStartGo.
void osSpTaskLoad_recomp(uint8_t* rdram, recomp_context* ctx);
void osSpTaskYield_recomp(uint8_t* rdram, recomp_context* ctx);
void __osSpSetPc_recomp(uint8_t* rdram, recomp_context* ctx);
void osSpTaskYielded_recomp(uint8_t* rdram, recomp_context* ctx);
void osAiGetStatus_recomp(uint8_t* rdram, recomp_context* ctx);
void osContInit_recomp(uint8_t* rdram, recomp_context* ctx);
void osContReset_recomp(uint8_t* rdram, recomp_context* ctx);
// First half of a pair: libultra sends a message to the given queue when the read is done, and
// only after receiving it does the caller fetch the pads with osContGetReadData. osContStartQuery
// and osContGetQuery pair up likewise.
void osContStartReadData_recomp(uint8_t* rdram, recomp_context* ctx);
void osContGetReadData_recomp(uint8_t* rdram, recomp_context* ctx);
void osContStartQuery_recomp(uint8_t* rdram, recomp_context* ctx);
void osContGetQuery_recomp(uint8_t* rdram, recomp_context* ctx);
void osContSetCh_recomp(uint8_t* rdram, recomp_context* ctx);
void osMotorInit_recomp(uint8_t* rdram, recomp_context* ctx);
void osMotorStart_recomp(uint8_t* rdram, recomp_context* ctx);
void osMotorStop_recomp(uint8_t* rdram, recomp_context* ctx);
void __osMotorAccess_recomp(uint8_t* rdram, recomp_context* ctx);
void recomp_measure_latency(uint8_t* rdram, recomp_context* ctx);
void recomp_set_current_frame_poll_id(uint8_t* rdram, recomp_context* ctx);

// The cartridge and the PI
void osPiStartDma_recomp(uint8_t* rdram, recomp_context* ctx);
// Takes the PI handle, the OSIoMesg and the direction; the addresses, the size and the queue to
// notify come from that message record.
void osEPiStartDma_recomp(uint8_t* rdram, recomp_context* ctx);
void osEPiReadIo_recomp(uint8_t* rdram, recomp_context* ctx);
void osCartRomInit_recomp(uint8_t* rdram, recomp_context* ctx);
void osDriveRomInit_recomp(uint8_t* rdram, recomp_context* ctx);
void osPiGetStatus_recomp(uint8_t* rdram, recomp_context* ctx);
// The raw transfers take no message queue, so a libultra caller learns of the end from
// osPiGetStatus or the PI event.
void osPiRawStartDma_recomp(uint8_t* rdram, recomp_context* ctx);
void osEPiRawStartDma_recomp(uint8_t* rdram, recomp_context* ctx);
void __osPiGetAccess_recomp(uint8_t* rdram, recomp_context* ctx);
void __osPiRelAccess_recomp(uint8_t* rdram, recomp_context* ctx);
void osCreatePiManager_recomp(uint8_t* rdram, recomp_context* ctx);

// The Controller Pak file system (the host's Pak image)
void osPfsInitPak_recomp(uint8_t* rdram, recomp_context* ctx);
void osPfsFindFile_recomp(uint8_t* rdram, recomp_context* ctx);
// Seven arguments: the extension name, the file size and the pointer that receives the file number
// come from the stack, at sp+0x10, sp+0x14 and sp+0x18.
void osPfsAllocateFile_recomp(uint8_t* rdram, recomp_context* ctx);
void osPfsDeleteFile_recomp(uint8_t* rdram, recomp_context* ctx);
// The byte count and the game buffer are the fifth and sixth arguments, at sp+0x10 and sp+0x14.
void osPfsReadWriteFile_recomp(uint8_t* rdram, recomp_context* ctx);
void osPfsFileState_recomp(uint8_t* rdram, recomp_context* ctx);
void osPfsFreeBlocks_recomp(uint8_t* rdram, recomp_context* ctx);
void osPfsNumFiles_recomp(uint8_t* rdram, recomp_context* ctx);
void osPfsChecker_recomp(uint8_t* rdram, recomp_context* ctx);
void osPfsRepairId_recomp(uint8_t* rdram, recomp_context* ctx);
void __osPfsSelectBank_recomp(uint8_t* rdram, recomp_context* ctx);
void __osContRamRead_recomp(uint8_t* rdram, recomp_context* ctx);
void __osContRamWrite_recomp(uint8_t* rdram, recomp_context* ctx);
void rmonPrintf_recomp(uint8_t* rdram, recomp_context* ctx);
}
