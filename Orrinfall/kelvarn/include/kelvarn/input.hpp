// The host's input callbacks, read by the controller calls.
#pragma once

#include <cstdint>

#include "recomp/gamecode.hpp"

namespace kelvarn::input {

struct PadDescription {
    uint32_t device_type = 0; // 0 nothing, 1 standard controller
    uint32_t pak_type = 0;    // 0 nothing, 1 rumble pak, other values another kind of pak
};

struct callbacks_t {
    void (*poll_devices)() = nullptr;
    bool (*read_pad)(int port, uint16_t* buttons, float* x, float* y) = nullptr;
    void (*set_pad_rumble)(int port, bool on) = nullptr;
    PadDescription (*describe_pad)(int port) = nullptr;
};

void set_callbacks(const callbacks_t& callbacks);
const callbacks_t& get_callbacks();

// A stick position from the host (each axis -1 to 1, y positive for up) on
// the N64 stick's octagonal gate: 82 along an axis, (69, 69) on a diagonal.
struct StickPosition {
    int8_t x = 0;
    int8_t y = 0;
};
StickPosition convert_to_n64_range(float x, float y);

} // namespace kelvarn::input

namespace kelvarn {

// One controller's read state, as the OS layer hands it to the caller.
struct ContPad {
    uint16_t buttons = 0;
    int8_t stick_x = 0;
    int8_t stick_y = 0;
    uint8_t error = 0; // 0 read, 8 no response
};
constexpr int max_ports = 4;

// libultra's controller status record in rdram, 4 bytes a port.
struct cont_status : recomp::Record<4> {
    static constexpr auto type = field<uint16_t>(0x00);  // 5 standard controller, 0 other
    static constexpr auto status = field<uint8_t>(0x02); // 1 something in the pak slot
    static constexpr auto error = field<uint8_t>(0x03);  // 0 answered, 8 no response
};

// libultra's read record in rdram, 6 bytes a port.
struct cont_pad : recomp::Record<6> {
    static constexpr auto buttons = field<uint16_t>(0x00);
    static constexpr auto stick_x = field<int8_t>(0x02);
    static constexpr auto stick_y = field<int8_t>(0x03);
    static constexpr auto error = field<uint8_t>(0x04);
};

// libultra's pak record (OSPfs): the fields the motor calls use, and those
// the host's Controller Pak file system fills in osPfsInitPak.
struct pak_record : recomp::Record<0x68> {
    static constexpr auto status = field<uint32_t>(0x00); // motor calls: 8 rumble initialised
    static constexpr auto queue = field<uint32_t>(0x04);
    static constexpr auto channel = field<uint32_t>(0x08);
    static constexpr auto note_entries = field<uint32_t>(0x50);
    // First 32-byte blocks of the page table, of its copy and of the note table.
    static constexpr auto page_table_block = field<uint32_t>(0x54);
    static constexpr auto page_table_copy_block = field<uint32_t>(0x58);
    static constexpr auto note_table_block = field<uint32_t>(0x5C);
    static constexpr auto first_data_page = field<uint32_t>(0x60);
    static constexpr auto banks = field<uint8_t>(0x64);
    static constexpr auto active_bank = field<uint8_t>(0x65);
};

// libultra's note state (OSPfsState), as osPfsFileState fills it.
struct pak_note_state : recomp::Record<0x20> {
    static constexpr auto size_bytes = field<uint32_t>(0x00); // note size
    static constexpr auto game_code = field<uint32_t>(0x04);
    static constexpr auto company_code = field<uint16_t>(0x08);
    static constexpr auto extension = array<uint8_t, 4>(0x0A);
    static constexpr auto name = array<uint8_t, 16>(0x0E);
};

// Result codes of the motor calls.
namespace motor_result {
constexpr int32_t ready = 0;
constexpr int32_t no_pak = 1;
constexpr int32_t no_controller = 4;
constexpr int32_t not_initialised = 5;
constexpr int32_t other_pak = 11;
} // namespace motor_result

int32_t osContInit(uint8_t* rdram, int32_t queue, uint8_t* bit_pattern, int32_t status_records);
int32_t osContReset(uint8_t* rdram, int32_t queue, int32_t status_records);
int32_t osContStartQuery(uint8_t* rdram, int32_t queue);
void osContGetQuery(uint8_t* rdram, int32_t status_records);
int32_t osContStartReadData(uint8_t* rdram, int32_t queue);
// Fills the records of the first max_controllers ports.
void osContGetReadData(ContPad* pads);
int32_t osContSetCh(uint8_t* rdram, uint8_t channels);

int32_t osMotorInit(uint8_t* rdram, int32_t queue, int32_t pak, int32_t channel);
int32_t osMotorStart(uint8_t* rdram, int32_t pak);
int32_t osMotorStop(uint8_t* rdram, int32_t pak);
int32_t __osMotorAccess(uint8_t* rdram, int32_t pak, int32_t flag);

// Called by the graphics thread before each graphics task.
void measure_input_latency();

} // namespace kelvarn
