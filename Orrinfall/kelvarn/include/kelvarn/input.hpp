// The host's input callbacks, read by the controller calls.
#pragma once

#include <cstdint>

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
namespace cont_status {
constexpr uint32_t size = 4;
constexpr uint32_t type = 0x00;   // u16: 5 standard controller, 0 other
constexpr uint32_t status = 0x02; // u8: 1 something in the pak slot
constexpr uint32_t error = 0x03;  // u8: 0 answered, 8 no response
} // namespace cont_status

// libultra's read record in rdram, 6 bytes a port.
namespace cont_pad {
constexpr uint32_t size = 6;
constexpr uint32_t buttons = 0x00; // u16
constexpr uint32_t stick_x = 0x02; // s8
constexpr uint32_t stick_y = 0x03; // s8
constexpr uint32_t error = 0x04;   // u8
} // namespace cont_pad

// The fields of libultra's pak record that the motor calls use.
namespace pak_record {
constexpr uint32_t status = 0x00;      // u32: bit 8 rumble initialised
constexpr uint32_t queue = 0x04;       // u32
constexpr uint32_t channel = 0x08;     // u32
constexpr uint32_t active_bank = 0x65; // u8
} // namespace pak_record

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
