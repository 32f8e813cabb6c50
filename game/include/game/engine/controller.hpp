// The controller thread and its requests, and the Controller Pak save
// records it keeps for each port. All controller traffic (pad reads, Rumble
// Pak motors, Controller Pak notes) goes through one game thread; other game
// code sends it one-word requests and finds the outcome in the records here.
#pragma once

#include <cstdint>

#include "game/engine/boot.hpp"
#include "kelvarn/input.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::controller {

constexpr uint32_t port_count = 4;

constexpr recomp::Global<uint8_t> pattern{0x800B30F0u};          // u8 bit p: a controller answered on port p
constexpr recomp::Global<uint8_t> controller_count{0x800E29C0u}; // u8 controllers without a gap from port 0
constexpr uint32_t thread_record = 0x800E29C8u;                  // OSThread of the controller thread
constexpr uint32_t command_queue = 0x800E4B78u;                  // 8 messages; also the thread's stack top
constexpr uint32_t command_messages = 0x800E4B90u;
constexpr int32_t command_capacity = 8;
constexpr uint32_t stack_top = 0x800E4B78u;
constexpr uint32_t reply_queue = 0x800E4BB0u; // 1 message
constexpr uint32_t reply_messages = 0x800E4BC8u;
constexpr uint32_t event_queue = 0x800E4BD0u; // 1 message: the serial-interface event
constexpr uint32_t event_messages = 0x800E4BE8u;
constexpr uint32_t read_done =
    0x800E4BECu; // u16 boot::message_pads_read; its address is the read-done message and the reply
constexpr recomp::Global<uint8_t> read_pending{0x800E4BEEu};  // u8
constexpr uint32_t status_records = 0x800E4BF0u;              // 4 x 4-byte controller status records
constexpr uint32_t read_buffer = 0x800E4C00u;                 // 4 x 6-byte pad records, written by the read
constexpr uint32_t pad_copy = 0x800E4C18u;                    // 4 x 6-byte pad records used by the game
constexpr uint32_t thread_argument = 0x800EC8B8u;             // word handed to the thread (unused by it)
constexpr recomp::Global<uint8_t> rumble_option{0x800EC8B0u}; // u8 rumbleAllowedFlag
constexpr recomp::Global<uint8_t> rumble_ports{0x8010ADFAu};  // u8 bit p: the player on port p has rumble on
// Read pads are announced on the game thread's boot::game_controller_queue.

constexpr int32_t thread_id = 4;
constexpr int32_t thread_priority = 20;
constexpr uint32_t thread_entry = 0x80F0E010u; // controllerSubsystemThreadMain

// ControllerPadRecord: the libultra pad record, 6 bytes.
using pad = kelvarn::cont_pad;

constexpr uint32_t pad_copy_record(uint32_t port) { return pad_copy + pad::size * port; }
constexpr uint32_t read_buffer_record(uint32_t port) { return read_buffer + pad::size * port; }
constexpr uint32_t motor_record(uint32_t port) { return 0x800E4DE0u + kelvarn::pak_record::size * port; } // OSPfs
constexpr uint32_t motor_status(uint32_t port) { return 0x800EC898u + 4 * port; }                         // s32
constexpr uint32_t rumble_request(uint32_t port) { return 0x800EC8A8u + 2 * port; }                       // u16

// ControllerRequest: bits 4..7 the command, bits 0..1 the port (bits 0..3
// the note index of a delete).
namespace command {
constexpr uint32_t read = 0x10;
constexpr uint32_t pak_probe = 0x20;
constexpr uint32_t pak_save_status = 0x30;
constexpr uint32_t pak_save_read = 0x40;
constexpr uint32_t pak_save_write = 0x50;
constexpr uint32_t pak_repair = 0x60;
constexpr uint32_t motor_init = 0x70;
constexpr uint32_t motor_start = 0x80;
constexpr uint32_t motor_stop = 0x90;
constexpr uint32_t pak_file_list = 0xA0;
constexpr uint32_t pak_delete = 0xB0;
constexpr uint32_t pak_free_space = 0xC0;
constexpr uint32_t motor_reinit = 0xD0;
} // namespace command

// Motor results the thread tells apart; any other value counts as ready.
namespace motor {
constexpr int32_t ready = 0;
constexpr int32_t no_pak = 1;
constexpr int32_t no_controller = 4;
constexpr int32_t other_pak = 11;
} // namespace motor

} // namespace drimzel::controller

namespace drimzel::controller_pak {

constexpr uint32_t note_number(uint32_t port) { return 0x800E4C30u + 4 * port; }                         // s32
constexpr uint32_t file_system(uint32_t port) { return 0x800E4C40u + kelvarn::pak_record::size * port; } // OSPfs
constexpr uint32_t rumble_pak_present(uint32_t port) { return 0x800EC8B4u + port; }                      // u8
constexpr uint32_t state(uint32_t port) { return 0x800EC9C8u + 2 * port; }           // u16 pakStatusCode
constexpr uint32_t failures(uint32_t port) { return 0x800EC9D8u + port; }            // u8 pakOperationFailures
constexpr uint32_t checks(uint32_t port) { return 0x800EC9E0u + port; }              // u8 pakCheckFailures
constexpr uint32_t save_data(uint32_t port) { return 0x800EC9F0u + 0x78F8u * port; } // PakSaveData

constexpr uint32_t note_states = 0x8010AF98u; // 16 x 32-byte PakNoteStateRecord
constexpr uint32_t note_state_size = kelvarn::pak_note_state::size;
constexpr recomp::Global<int32_t> free_bytes{0x8010B198u}; // s32
constexpr recomp::Global<int32_t> free_notes{0x8010B19Cu}; // s32
constexpr uint32_t note_name_data = 0x800B30F4u;           // 16 bytes of game data
constexpr uint32_t note_extension_data = 0x800B3104u;      // 4 bytes of game data
constexpr int note_count = 16;

constexpr uint32_t note_state(uint32_t n) { return note_states + note_state_size * n; }

// PakNoteIdentity at 0x800E4F80, and PakNoteStateRecord, which shares its
// layout (the libultra note state).
struct identity : kelvarn::pak_note_state {
    static constexpr uint32_t address = 0x800E4F80u;
    static constexpr uint32_t note_bytes = 0x7900; // 121 pages of 256
    static constexpr uint32_t game = 0x4E445A45u;  // "NDZE"
    static constexpr uint16_t company = 0x5158;    // "QX"
};

constexpr int32_t note_pages = (int32_t)(identity::note_bytes / 256);

// A time of the save record (`PackedRaceTime`): minutes, seconds and a
// fraction of a second in units of 1/25600 s (hundredths, then 1/256 of a
// hundredth).
struct time_entry : recomp::Record<4> {
    static constexpr auto minutes = field<uint8_t>(0x0);
    static constexpr auto seconds = field<uint8_t>(0x1);
    static constexpr auto fraction = field<uint16_t>(0x2);
};

// A time as a value. The save record's times lie at addresses that are 2
// mod 4, so they are read, written and copied as two bytes and a halfword,
// only through these helpers, never as a word.
struct time_value {
    uint8_t minutes = 0;
    uint8_t seconds = 0;
    uint16_t fraction = 0;
    bool operator==(const time_value&) const = default;
};
inline time_value read_time(uint8_t* rdram, recomp::GameAddr entry) {
    return {recomp::get(rdram, entry, time_entry::minutes), recomp::get(rdram, entry, time_entry::seconds),
            recomp::get(rdram, entry, time_entry::fraction)};
}
inline void write_time(uint8_t* rdram, recomp::GameAddr entry, time_value t) {
    recomp::set(rdram, entry, time_entry::minutes, t.minutes);
    recomp::set(rdram, entry, time_entry::seconds, t.seconds);
    recomp::set(rdram, entry, time_entry::fraction, t.fraction);
}
inline void copy_time(uint8_t* rdram, recomp::GameAddr from, recomp::GameAddr to) {
    write_time(rdram, to, read_time(rdram, from));
}

// A record replay slot (a stored ghost), both in words of the replay area.
struct replay_slot : recomp::Record<4> {
    static constexpr auto size_words = field<uint16_t>(0x0); // 0: no ghost stored
    static constexpr auto offset_words = field<uint16_t>(0x2);
};

// PakSaveData: the first stored_bytes are the note's contents. The record
// tables hold 11 course slots c of 5 places p (fastest or highest first) at
// index 5 c + p; a holder byte is the record setter's character + 8 x board.
struct save_record : recomp::Record<0x78F8> {
    static constexpr uint32_t stored_bytes = 0x78E0;
    static constexpr uint32_t checksum_start = 0x0004;
    static constexpr uint32_t course_slots = 11;
    static constexpr uint32_t places = 5;
    static constexpr uint32_t courses = 12;
    static constexpr uint32_t replay_slot_count = 9;
    static constexpr uint32_t replay_area_words = 0x3A80;
    static constexpr auto checksum = field<uint32_t>(0x0000);                 // byte sum of +0x0004..+0x78DF
    static constexpr auto money = field<int32_t>(0x0004);                     // copied from and to `playerMoney`
    static constexpr auto best_totals = array<int32_t, course_slots>(0x0008); // best race total (race, one player)
    static constexpr auto best_places = array<uint8_t, course_slots>(0x0034); // 1-based, 0 none yet
    static constexpr auto course_status = array<int8_t, courses>(0x003F);     // courseStatusBytes
    static constexpr auto flags = field<uint8_t>(0x004B);                     // bit 0: a single-player win on course 8
    static constexpr auto pass_level = field<uint8_t>(0x004C);
    static constexpr auto time_trial_records = array<time_entry, course_slots * places>(0x004E);
    static constexpr auto split_records = array<time_entry, course_slots>(0x012A); // with a new fastest time trial
    static constexpr auto target_time_records = array<time_entry, course_slots * places>(0x0156);
    static constexpr auto replay_slots = array<replay_slot, replay_slot_count>(0x0232);
    static constexpr auto replay_area = array<uint16_t, replay_area_words>(0x0256);
    static constexpr auto trick_attack_records = array<uint16_t, course_slots * places>(0x7756); // s16 points
    static constexpr auto trick_attack_holders = array<uint8_t, course_slots * places>(0x77C4);
    static constexpr auto time_trial_holders = array<uint8_t, course_slots * places>(0x77FB);
    static constexpr auto score_attack_records = array<uint8_t, course_slots * places>(0x7832); // rings
    static constexpr auto score_attack_holders = array<uint8_t, course_slots * places>(0x7869);
    static constexpr auto target_time_holders = array<uint8_t, course_slots * places>(0x78A0);
    // Bit 0: a single-player win on course 8; bit 1: 2000 or more trick-attack points.
    static constexpr auto award_flags = field<uint8_t>(0x78D7);
};

// Pak state values written by the operations.
namespace pak_state {
constexpr uint16_t present = 1;
constexpr uint16_t note_found = 2;
constexpr uint16_t id_unusable = 7;
constexpr uint16_t room_for_note = 9;
constexpr uint16_t no_pak = 10;
constexpr uint16_t too_few_pages = 11;
constexpr uint16_t no_free_note = 12;
constexpr uint16_t id_unusable_rumble = 16;
} // namespace pak_state

// Controller Pak file-system results the operations tell apart.
namespace pfs {
constexpr int32_t ok = 0;
constexpr int32_t no_pak = 1;
constexpr int32_t new_pak = 2;
constexpr int32_t controller_failure = 4;
constexpr int32_t not_found = 5;
constexpr int32_t id_unusable = 10;
constexpr int32_t wrong_device = 11;
} // namespace pfs

} // namespace drimzel::controller_pak

extern "C" {
void initControllerSubsystem(uint8_t* rdram, recomp_context* ctx);
void controllerSubsystemThreadMain(uint8_t* rdram, recomp_context* ctx);
void requestControllerRead(uint8_t* rdram, recomp_context* ctx);
void updateControllerInputState(uint8_t* rdram, recomp_context* ctx);
void requestRumbleMotorStart(uint8_t* rdram, recomp_context* ctx);
void serviceRumbleMotorRequest(uint8_t* rdram, recomp_context* ctx);
void requestRumbleMotorInit(uint8_t* rdram, recomp_context* ctx);
void requestControllerPakProbe(uint8_t* rdram, recomp_context* ctx);
void requestControllerPakSaveStatus(uint8_t* rdram, recomp_context* ctx);
void requestControllerPakSaveRead(uint8_t* rdram, recomp_context* ctx);
void requestControllerPakSaveWrite(uint8_t* rdram, recomp_context* ctx);
void requestControllerPakRepair(uint8_t* rdram, recomp_context* ctx);
void requestControllerPakFileList(uint8_t* rdram, recomp_context* ctx);
void requestControllerPakDeleteFile(uint8_t* rdram, recomp_context* ctx);
void requestControllerPakFreeSpaceUpdate(uint8_t* rdram, recomp_context* ctx);

void probeControllerPak(uint8_t* rdram, recomp_context* ctx);
void checkControllerPakSaveStatus(uint8_t* rdram, recomp_context* ctx);
void readControllerPakSave(uint8_t* rdram, recomp_context* ctx);
void writeControllerPakSave(uint8_t* rdram, recomp_context* ctx);
void repairControllerPakId(uint8_t* rdram, recomp_context* ctx);
void readControllerPakFileStates(uint8_t* rdram, recomp_context* ctx);
void deleteControllerPakFile(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakFreeSpaceInfo(uint8_t* rdram, recomp_context* ctx);
void validateControllerPakSave(uint8_t* rdram, recomp_context* ctx);
void validateControllerPakSaveData(uint8_t* rdram, recomp_context* ctx);
}
