// Race record replays: the recording block of a record-mode race, its packed
// and LZ-compressed form, and the per-course slots of the record replay area
// in port 0's save record.
#pragma once

#include <cstdint>

#include "recomp.h"

namespace drimzel::replay {

// RaceRecordReplay: a heap block.
namespace block {
constexpr uint32_t position = 0x0000;     // s32 playback or recording frame
constexpr uint32_t frames = 0x0004;       // s32 recorded frames
constexpr uint32_t valid = 0x0008;        // u8
constexpr uint32_t course = 0x0009;       // u8
constexpr uint32_t character = 0x000A;    // u8
constexpr uint32_t second_byte = 0x000B;  // u8
constexpr uint32_t third_byte = 0x000C;   // u8
constexpr uint32_t first_input = 0x000D;  // u8 x max_frames
constexpr uint32_t second_input = 0x11A1; // u8 x max_frames
constexpr uint32_t buttons = 0x2335;      // u8 x max_frames
constexpr uint32_t size = 0x34CC;
constexpr int32_t max_frames = 4500;
} // namespace block

constexpr int32_t recording_slot = 43;
constexpr int32_t loaded_slot = 7;
constexpr int32_t area_copy_slot = 32;
constexpr uint32_t area_copy_bytes = 0x7500;

// Working buffers.
constexpr uint32_t packed_buffer = 0x8010B200u;
constexpr uint32_t packed_capacity = 12160;
constexpr uint32_t compressed_buffer = 0x8010E180u;
constexpr int32_t compressed_capacity = 4096; // words
constexpr int32_t max_saved_frames = 4052;    // 4 + 3 x 4052 = 12160
constexpr uint32_t packed_header = 4;         // u16 frames, u8 character, u8 second byte
constexpr uint8_t packed_button_mask = 0xBF;  // bit 6 is not stored

// Compressed stream words.
constexpr uint32_t literal_limit = 0x400;
constexpr int32_t max_match = 63;
constexpr int32_t max_distance = 1023;

// Slots of the record replay area: course -> slot, and the words each
// course keeps in reserve.
constexpr int32_t no_slot = -1;
constexpr int32_t slot_for_course(uint32_t course) {
    return course <= 6 ? (int32_t)course : course == 8 ? 7 : course == 9 ? 8 : no_slot;
}
constexpr uint32_t reserved_words(uint32_t slot) { return slot <= 6 ? 0x580u : 0x300u; }

} // namespace drimzel::replay

extern "C" {
void compressRaceRecordReplayData(uint8_t* rdram, recomp_context* ctx);
void saveRaceRecordReplayData(uint8_t* rdram, recomp_context* ctx);
void loadCurrentRaceRecordReplayData(uint8_t* rdram, recomp_context* ctx);
}
