// Race record replays: the recording block of a record-mode race, its packed
// and LZ-compressed form, and the per-course slots of the record replay area
// in port 0's save record.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::replay {

// RaceRecordReplay (`RaceInputHistory` to the race flow): a 13516-byte heap
// block, the time trial's input recording (slot 43) or the stored record
// ghost it drives (slot 7). Its last 3 bytes are never written.
struct block : recomp::Record<0x34CC> {
    static constexpr int32_t max_frames = 4500;
    static constexpr auto position = field<int32_t>(0x0000); // frame counter: playback or recording frame, <= 4500
    static constexpr auto frames = field<int32_t>(0x0004);   // recorded frames
    static constexpr auto valid = field<uint8_t>(0x0008);    // 1 while usable; cleared when recording reaches 4500
    static constexpr auto course = field<uint8_t>(0x0009);
    static constexpr auto character = field<uint8_t>(0x000A);                // the recorded racer's character,
    static constexpr auto second_byte = field<uint8_t>(0x000B);              // board
    static constexpr auto third_byte = field<uint8_t>(0x000C);               // and third choice
    static constexpr auto first_input = array<uint8_t, max_frames>(0x000D);  // per-frame stick x
    static constexpr auto second_input = array<uint8_t, max_frames>(0x11A1); // per-frame stick y
    static constexpr auto buttons = array<uint8_t, max_frames>(0x2335);      // per-frame button bits
};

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
