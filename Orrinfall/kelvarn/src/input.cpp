// The controller and motor calls, answered from the host's input callbacks.
#include "kelvarn/input.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "kelvarn/events.hpp"
#include "recomp/gamecode.hpp"

namespace kelvarn {
namespace {

// Ports served; shared by every game thread.
std::atomic<int> g_max_controllers{4};

namespace device {
constexpr uint32_t none = 0;
constexpr uint32_t standard_controller = 1;
} // namespace device
namespace pak {
constexpr uint32_t none = 0;
constexpr uint32_t rumble = 1;
} // namespace pak

constexpr uint16_t type_standard = 5;
constexpr uint8_t error_no_response = 8;
constexpr uint32_t rumble_ready = 8;

// Fills the status records of the first max_controllers ports; with a bit
// pattern, sets the bit of each port that answers.
void fill_status(uint8_t* rdram, int32_t records, uint8_t* bit_pattern) {
    // describe_pad must be set; both callers test it for null first.
    const input::callbacks_t& cb = input::get_callbacks();
    const int ports = std::min(g_max_controllers.load(), max_ports);
    for (int port = 0; port < ports; port++) {
        const recomp::GameAddr rec = (uint32_t)records + (uint32_t)port * cont_status::size;
        const input::PadDescription d = cb.describe_pad(port);
        if (d.device_type == device::none) {
            // For an empty port the error field alone is written, so its type and status keep what
            // the record held.
            recomp::set(rdram, rec, cont_status::error, error_no_response);
            continue;
        }
        recomp::set(rdram, rec, cont_status::type,
                    d.device_type == device::standard_controller ? type_standard : uint16_t{0});
        recomp::set(rdram, rec, cont_status::status, d.pak_type != pak::none);
        recomp::set(rdram, rec, cont_status::error, 0);
        // The caller clears the pattern first; ports 0 and 2 answering give 0x05.
        if (bit_pattern != nullptr) *bit_pattern |= (uint8_t)(1u << port);
    }
}

bool rumble_ready_at(uint8_t* rdram, int32_t pak) {
    return (recomp::get(rdram, (uint32_t)pak, pak_record::status) & rumble_ready) != 0;
}

void set_rumble(uint8_t* rdram, int32_t pak, bool on) {
    const input::callbacks_t& cb = input::get_callbacks();
    // The port number comes from the record, where osMotorInit stored it. Without a host callback
    // the call does nothing.
    if (cb.set_pad_rumble) cb.set_pad_rumble((int32_t)recomp::get(rdram, (uint32_t)pak, pak_record::channel), on);
}

} // namespace

namespace input {

// The console stick's gate is an octagon. In each eighth of a turn its side
// is a straight line at gate_side_distance from the centre; b is the angle
// from the nearest axis, folded into 0..pi/4, and gate_side_angle sets the
// side's slope, so that r, the distance to the side at angle b, is 82 along an
// axis and 98.4 along a diagonal, where the stick reads (69, 69).
constexpr double gate_side_distance = 80.72390081142709;
constexpr float gate_side_angle = 1.3941457f;

// Takes the stick as a position in the unit circle and scales it by the gate's distance in that
// direction. Longer input is cut to length 1, so (1, 1) gives (69, 69). At (0, 0) the length is 0
// and so is the result.
StickPosition convert_to_n64_range(float x, float y) {
    constexpr float pi = 3.14159265358979323846f;
    const float m = std::min(1.0f, std::sqrt(x * x + y * y));
    const float a = std::atan2(y, x);
    // fmod keeps the sign of its input, so a full turn is added first: -pi/4 becomes 7pi/4 and
    // then pi/4. The next line mirrors the upper half of the quarter turn, so pi/3 becomes pi/6.
    float b = std::fmod(a + 2.0f * pi, pi / 2.0f);
    if (b > pi / 4.0f) b = pi / 2.0f - b;
    const float r = (float)(gate_side_distance / std::sin((double)(pi - b - gate_side_angle)));
    StickPosition p;
    // The cast cuts towards zero; along an axis the reach is about 82, within int8_t.
    p.x = (int8_t)(std::cos(a) * r * m);
    p.y = (int8_t)(std::sin(a) * r * m);
    return p;
}

} // namespace input

int32_t osContInit(uint8_t* rdram, int32_t queue, uint8_t* bit_pattern, int32_t status_records) {
    (void)queue;
    // Undoes an earlier limit from osContSetCh, so the scan covers max_ports ports.
    g_max_controllers.store(max_ports);
    *bit_pattern = 0;
    // Without a host callback the call still returns 0; the game learns of missing controllers
    // from the error fields and the empty pattern.
    if (input::get_callbacks().describe_pad == nullptr) {
        for (int port = 0; port < max_ports; port++) {
            recomp::set(rdram, (uint32_t)status_records + (uint32_t)port * cont_status::size, cont_status::error,
                        error_no_response);
        }
        return 0;
    }
    fill_status(rdram, status_records, bit_pattern);
    return 0;
}

int32_t osContReset(uint8_t* rdram, int32_t queue, int32_t status_records) {
    (void)rdram;
    (void)queue;
    (void)status_records;
    return 0;
}

int32_t osContStartQuery(uint8_t* rdram, int32_t queue) {
    (void)rdram;
    (void)queue;
    // There is no transfer to wait for, so the message goes out here; the pads are looked at
    // later, in osContGetQuery.
    send_si_message();
    return 0;
}

void osContGetQuery(uint8_t* rdram, int32_t status_records) {
    if (input::get_callbacks().describe_pad == nullptr) {
        const int ports = std::min(g_max_controllers.load(), max_ports);
        for (int port = 0; port < ports; port++) {
            recomp::set(rdram, (uint32_t)status_records + (uint32_t)port * cont_status::size, cont_status::error,
                        error_no_response);
        }
        return;
    }
    fill_status(rdram, status_records, nullptr);
}

int32_t osContStartReadData(uint8_t* rdram, int32_t queue) {
    (void)rdram;
    (void)queue;
    const input::callbacks_t& cb = input::get_callbacks();
    // Polled before the message is sent, so a game thread woken by it reads fresh input.
    if (cb.poll_devices) cb.poll_devices();
    send_si_message();
    return 0;
}

void osContGetReadData(ContPad* pads) {
    const input::callbacks_t& cb = input::get_callbacks();
    const int ports = std::min(g_max_controllers.load(), max_ports);
    for (int port = 0; port < ports; port++) {
        ContPad& pad = pads[port];
        // When there is no input only the error is set; buttons and stick keep their earlier
        // values, so the game has to test error first.
        if (cb.read_pad == nullptr) {
            pad.error = error_no_response;
            continue;
        }
        uint16_t buttons = 0;
        float x = 0.0f;
        float y = 0.0f;
        if (!cb.read_pad(port, &buttons, &x, &y)) {
            pad.error = error_no_response;
            continue;
        }
        const input::StickPosition stick = input::convert_to_n64_range(x, y);
        pad.buttons = buttons;
        pad.stick_x = stick.x;
        pad.stick_y = stick.y;
        pad.error = 0;
    }
}

int32_t osContSetCh(uint8_t* rdram, uint8_t channels) {
    (void)rdram;
    // A larger count is cut to max_ports. Ports beyond the limit are skipped by later queries and
    // reads, which leave their records untouched.
    g_max_controllers.store(channels < max_ports ? channels : max_ports);
    return 0;
}

int32_t osMotorInit(uint8_t* rdram, int32_t queue, int32_t pak, int32_t channel) {
    const uint32_t rec = (uint32_t)pak;
    // Cleared first and set to rumble_ready only at the end, so after each failing return
    // osMotorStart and osMotorStop report not_initialised instead of reaching the host.
    recomp::set(rdram, rec, pak_record::status, 0);
    recomp::set(rdram, rec, pak_record::queue, (uint32_t)queue);
    recomp::set(rdram, rec, pak_record::channel, (uint32_t)channel);
    recomp::set(rdram, rec, pak_record::active_bank, 0xFF);
    const input::callbacks_t& cb = input::get_callbacks();
    if (cb.describe_pad == nullptr) return motor_result::no_controller;
    const input::PadDescription d = cb.describe_pad(channel);
    if (d.device_type != device::standard_controller) return motor_result::no_controller;
    if (d.pak_type == pak::none) return motor_result::no_pak;
    if (d.pak_type != pak::rumble) return motor_result::other_pak;
    recomp::set(rdram, rec, pak_record::status, rumble_ready);
    return motor_result::ready;
}

int32_t osMotorStart(uint8_t* rdram, int32_t pak) { return __osMotorAccess(rdram, pak, 1); }

int32_t osMotorStop(uint8_t* rdram, int32_t pak) { return __osMotorAccess(rdram, pak, 0); }

// Goes by the status osMotorInit left and does not ask the host again. Any nonzero flag starts the
// motor; with no rumble callback set it still returns ready.
int32_t __osMotorAccess(uint8_t* rdram, int32_t pak, int32_t flag) {
    if (!rumble_ready_at(rdram, pak)) return motor_result::not_initialised;
    set_rumble(rdram, pak, flag != 0);
    return motor_result::ready;
}

void measure_input_latency() {}

} // namespace kelvarn
