// The audio thread (thread 3) and its frames: the globals 0x8015A6A0..
// 0x8015C970 and 0x800DF290..0x800DF2A4, the AudioFrameRecord and the
// functions that set it up and build one frame's task.
#pragma once

#include <cstdint>

#include "game/engine/scheduler.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::audio {

// AudioFrameConfig, the three words initAudioSynthesizer reads.
struct frame_config : recomp::Record<12> {
    static constexpr auto output_rate = field<int32_t>(0x0);
    static constexpr auto retraces_per_frame = field<int32_t>(0x4);
    static constexpr auto max_audio_commands = field<int32_t>(0x8);
};

// AudioFrameRecord, 112 bytes, three of them from the music library's heap.
struct audio_frame_record : recomp::Record<0x70> {
    static constexpr auto buffer = field<uint32_t>(0x00); // maximum samples x 4 bytes
    static constexpr auto sample_count = field<int16_t>(0x04);
    static constexpr auto task = field<scheduler::sched_task>(0x08);
    static constexpr auto message_type = field<uint16_t>(0x68); // the done message points here
    static constexpr auto frame = field<uint32_t>(0x6C);        // the record's own address
    static constexpr uint16_t done_message_type = 2;
};

constexpr recomp::GlobalArray<uint32_t, 2> audioCommandLists{0x8015A6A0u};
constexpr recomp::GlobalArray<uint32_t, 3> audioFrameRecords{0x8015A6A8u};
constexpr recomp::GameAddr audioThread = 0x8015A6B8u;
constexpr recomp::GameAddr audioMessageQueue = 0x8015A868u; // GameThreadMessage from the scheduler
constexpr recomp::GameAddr audioMessages = 0x8015A880u;
constexpr recomp::GameAddr audioDoneQueue = 0x8015A8A0u;
constexpr recomp::GameAddr audioDoneMessages = 0x8015A8B8u;
constexpr uint32_t audio_queue_messages = 8;
constexpr recomp::GameAddr audioThreadStackTop = 0x8015C928u;
constexpr recomp::Global<int32_t> minFrameSamples{0x8015C934u};
constexpr recomp::Global<int32_t> frameSamples{0x8015C938u};
constexpr recomp::Global<int32_t> maxFrameSamples{0x8015C93Cu};
constexpr recomp::Global<uint32_t> audioScheduler{0x8015C960u};
constexpr recomp::Global<int32_t> commandListToggle{0x800DF298u};
constexpr recomp::Global<int32_t> audioThreadCreated{0x800DF29Cu};
constexpr recomp::Global<uint32_t> frameToPlay{0x800DF2A0u};
constexpr recomp::Global<int32_t> audioUnderrunState{0x800DF2A4u};
constexpr int32_t audio_thread_id = 3;
constexpr recomp::GameAddr audioThreadEntry = 0x8009FC0Cu; // audioThreadMain
// The message type that ends the audio thread; nothing in the game sends it.
constexpr uint16_t audio_thread_end_message = 10;

// The audio microcode's images the task names.
constexpr uint32_t aspmain_boot = 0x800B0DD0u;
constexpr uint32_t aspmain_boot_bytes = 0xD0;
constexpr uint32_t aspmain_code = 0x800B0EA0u;
constexpr uint32_t aspmain_data = 0x800E1F00u;
constexpr uint32_t aspmain_data_bytes = 0x800;
constexpr uint32_t os_task_type_audio = 2;

// Samples between the frame size and the largest frame, and below it the
// smallest.
constexpr int32_t frame_headroom = 104;
constexpr int32_t frame_margin = 16;

} // namespace drimzel::audio

extern "C" {
void initAudioSynthesizer(uint8_t* rdram, recomp_context* ctx);
void audioThreadMain(uint8_t* rdram, recomp_context* ctx);
void buildAudioTask(uint8_t* rdram, recomp_context* ctx);
void updateAudioUnderrunState(uint8_t* rdram, recomp_context* ctx);
}
