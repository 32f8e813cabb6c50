// The controller thread: every controller operation of the game (pad reads,
// Rumble Pak motors, Controller Pak notes) runs on it, one request word at a
// time from its command queue. Pad reads are answered with a message to the
// game thread; motor starts and stops are fire-and-forget; every Controller
// Pak request and the motor initialisation are answered on the reply queue,
// on which the sender waits.
#include "game/engine/boot.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/os_calls.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::controller;
using drimzel::boot::game_controller_queue;
using drimzel::os::mesg_block;
using drimzel::os::mesg_noblock;
using recomp::GameAddr;

namespace {

// A full command queue blocks the sender until the controller thread takes a word, so a request is
// delayed rather than dropped.
void send_command(uint8_t* rdram, recomp_context* ctx, uint32_t word) {
    recomp::call(rdram, ctx, osSendMesg_recomp, command_queue, word, mesg_block);
}

// Sends a request and waits for the controller thread's reply; the reply's
// content means nothing, the outcome is in the records.
void send_and_wait(uint8_t* rdram, recomp_context* ctx, uint32_t word) {
    // Replies carry no port or command, and the reply queue has one slot, so two threads must not
    // wait here at once: either could take the other's reply.
    send_command(rdram, ctx, word);
    recomp::StackFrame reply(rdram, ctx, 8);
    recomp::call(rdram, ctx, osRecvMesg_recomp, reply_queue, reply.addr(), mesg_block);
}

// The message is the address of read_done, used here just as a wake-up. Sending without blocking
// keeps the controller thread from stalling on the one-slot queue; a reply sent while that slot is
// full is dropped.
void reply(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, osSendMesg_recomp, reply_queue, read_done, mesg_noblock);
}

// Nothing in the pak slot, no standard controller, or another kind of pak:
// the port's motor cannot be driven.
bool motor_unusable(int32_t status) {
    // Any other status leaves the motor drivable, including error codes outside these three.
    return status == motor::no_pak || status == motor::no_controller || status == motor::other_pak;
}

// The status stored here is what drive_motor and serviceRumbleMotorRequest test, so a successful
// run makes the port drivable and a later failure can shut it off again.
void init_motor(uint8_t* rdram, recomp_context* ctx, uint32_t port) {
    int32_t r = recomp::call(rdram, ctx, osMotorInit_recomp, event_queue, motor_record(port), (int32_t)port);
    recomp::store_w(rdram, motor_status(port), (uint32_t)r);
}

void drive_motor(uint8_t* rdram, recomp_context* ctx, uint32_t port, bool start) {
    // The sender has tested this status already, but an initialisation queued ahead of this
    // command may have changed it since.
    if (motor_unusable(recomp::mem_w(rdram, motor_status(port)))) return;
    int32_t r = recomp::call(rdram, ctx, start ? osMotorStart_recomp : osMotorStop_recomp, motor_record(port));
    // An unplugged controller is the one failure recorded: it makes the port unusable, and
    // serviceRumbleMotorRequest then turns to initialising it. Other errors leave the status
    // alone, so the next start or stop is tried again.
    if (r == motor::no_controller) recomp::store_w(rdram, motor_status(port), (uint32_t)motor::no_controller);
}

void read_pads(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, osContStartReadData_recomp, event_queue);
    // The read completes asynchronously with an SI event. Unpacking before that event arrives
    // would use stale data. The null address discards the message.
    recomp::call(rdram, ctx, osRecvMesg_recomp, event_queue, (GameAddr)0, mesg_block);
    recomp::call(rdram, ctx, osContGetReadData_recomp, read_buffer);
    recomp::call(rdram, ctx, osSendMesg_recomp, game_controller_queue, read_done, mesg_noblock);
}

} // namespace

HOST_FUNC(initControllerSubsystem) {
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, event_queue, event_messages, 1);
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, command_queue, command_messages, command_capacity);
    recomp::call(rdram, ctx, osCreateMesgQueue_recomp, reply_queue, reply_messages, 1);
    // The SI event must be routed to its queue before osContInit, which waits there for the
    // controllers to answer.
    recomp::call(rdram, ctx, osSetEventMesg_recomp, drimzel::os::event_si, event_queue, (uint32_t)1);

    recomp::call(rdram, ctx, osContInit_recomp, event_queue, pattern.address(), status_records);
    uint8_t bits = recomp::get(rdram, pattern);
    // Counts connected ports from port 0 up to the first gap. A pattern of binary 1011 gives 2:
    // port 3 is left out of the count, though updateControllerInputState still copies its input
    // because it tests the pattern bits.
    uint8_t count = 0;
    while (count < port_count && (bits >> count) & 1u) count++;
    recomp::set(rdram, controller_count, count);

    recomp::set(rdram, read_pending, 0);
    // The address of this halfword is what gets sent as a message, so it must hold its value
    // before the thread can run.
    recomp::store_h(rdram, read_done, drimzel::boot::message_pads_read);
    for (uint32_t port = 0; port < port_count; port++) {
        GameAddr pad = pad_copy_record(port);
        recomp::set(rdram, pad, pad::buttons, 0);
        recomp::set(rdram, pad, pad::stick_x, 0);
        recomp::set(rdram, pad, pad::stick_y, 0);
        // Motors start as unusable, so nothing is driven until an initialisation has stored a real
        // status.
        recomp::store_w(rdram, motor_status(port), (uint32_t)motor::no_pak);
    }

    // The thread comes last because it may run as soon as it is started, and it needs the queues
    // and records above.
    recomp::call(rdram, ctx, osCreateThread_recomp, thread_record, thread_id, thread_entry,
                 recomp::mem_wu(rdram, thread_argument), stack_top, thread_priority);
    recomp::call(rdram, ctx, osStartThread_recomp, thread_record);
}

HOST_FUNC(controllerSubsystemThreadMain) {
    recomp::StackFrame message(rdram, ctx, 8);
    for (;;) {
        recomp::call(rdram, ctx, osRecvMesg_recomp, command_queue, message.addr(), mesg_block);
        uint32_t word = recomp::mem_wu(rdram, message.addr());
        // A request word holds the command in bits 4 to 7 and a port in bits 0 and 1, so senders
        // can form it by adding the port to the command.
        uint32_t port = word & 3u;
        switch (word & 0xF0u) {
        case command::read:
            read_pads(rdram, ctx);
            break;
        case command::pak_probe:
            recomp::call(rdram, ctx, probeControllerPak, (uint16_t)port);
            reply(rdram, ctx);
            break;
        case command::pak_save_status:
            recomp::call(rdram, ctx, checkControllerPakSaveStatus, (uint16_t)port);
            reply(rdram, ctx);
            break;
        case command::pak_save_read:
            recomp::call(rdram, ctx, readControllerPakSave, (uint16_t)port);
            reply(rdram, ctx);
            break;
        case command::pak_save_write:
            recomp::call(rdram, ctx, writeControllerPakSave, (uint16_t)port);
            reply(rdram, ctx);
            break;
        case command::pak_repair:
            recomp::call(rdram, ctx, repairControllerPakId, (uint16_t)port);
            reply(rdram, ctx);
            break;
        case command::motor_init:
            init_motor(rdram, ctx, port);
            reply(rdram, ctx);
            break;
        case command::motor_start:
            drive_motor(rdram, ctx, port, true);
            break;
        case command::motor_stop:
            drive_motor(rdram, ctx, port, false);
            break;
        case command::pak_file_list:
            recomp::call(rdram, ctx, readControllerPakFileStates);
            reply(rdram, ctx);
            break;
        case command::pak_delete:
            // Deletion uses all four low bits as a note number from 0 to 15, so no port travels
            // with this request.
            recomp::call(rdram, ctx, deleteControllerPakFile, (uint16_t)(word & 0xFu));
            reply(rdram, ctx);
            break;
        case command::pak_free_space:
            recomp::call(rdram, ctx, updateControllerPakFreeSpaceInfo);
            reply(rdram, ctx);
            break;
        // Same work as motor_init but without a reply, because serviceRumbleMotorRequest does not
        // wait. A reply would stay in the one-slot queue and release the next send_and_wait before
        // its own request was done.
        case command::motor_reinit:
            init_motor(rdram, ctx, port);
            break;
        default:
            // No sender uses any other command: dropped, nothing replied.
            break;
        }
    }
}

HOST_FUNC(requestControllerRead) {
    // One read may be outstanding at a time, and none is sent when no controller is present.
    if (recomp::get(rdram, read_pending) != 0 || recomp::get(rdram, pattern) == 0) return;
    recomp::set(rdram, read_pending, 1);
    send_command(rdram, ctx, command::read);
}

// Call this after the pads-read message has arrived: it takes the records that read_pads unpacked
// and allows the next read.
HOST_FUNC(updateControllerInputState) {
    (void)ctx;
    uint8_t bits = recomp::get(rdram, pattern);
    for (uint32_t port = 0; port < port_count; port++) {
        if (((bits >> port) & 1u) == 0) continue;
        GameAddr from = read_buffer_record(port);
        // A port whose read failed keeps its previous buttons and stick position.
        if (recomp::get(rdram, from, pad::error) != 0) continue;
        GameAddr to = pad_copy_record(port);
        for (uint32_t i = 0; i < pad::size; i++) recomp::store_b(rdram, to + i, recomp::mem_bu(rdram, from + i));
    }
    // Cleared after the copying, so requestControllerRead cannot start a read that overwrites the
    // buffer halfway through.
    recomp::set(rdram, read_pending, 0);
}

// Only records the wish; the motor command is sent by the next serviceRumbleMotorRequest for the
// port. Nothing is recorded if the rumble option is off or the port's bit in rumble_ports is
// clear.
HOST_FUNC(requestRumbleMotorStart) {
    auto [port] = recomp::args<uint16_t>(rdram, ctx);
    if (recomp::get(rdram, rumble_option) == 0) return;
    if (((recomp::get(rdram, rumble_ports) >> (port & 3u)) & 1u) == 0) return;
    recomp::store_h(rdram, rumble_request(port & 3u), 1);
}

// Once per game frame for each port: a usable motor is told whether to run;
// for a port without one, a player with rumble on gets a new initialisation
// so that a Rumble Pak inserted later is found.
HOST_FUNC(serviceRumbleMotorRequest) {
    auto [port_arg] = recomp::args<uint16_t>(rdram, ctx);
    uint32_t port = port_arg & 3u;
    if (motor_unusable(recomp::mem_w(rdram, motor_status(port)))) {
        // Drops the pending request, so a pak found later does not start with an old rumble.
        recomp::store_h(rdram, rumble_request(port), 0);
        if ((recomp::get(rdram, rumble_ports) >> port) & 1u) send_command(rdram, ctx, command::motor_reinit + port);
        return;
    }
    bool on = recomp::mem_hu(rdram, rumble_request(port)) != 0;
    send_command(rdram, ctx, (on ? command::motor_start : command::motor_stop) + port);
    // A request lasts for one service call. Without a new one the next call sends a stop, so
    // continuous rumble needs a request every frame.
    recomp::store_h(rdram, rumble_request(port), 0);
}

// Unlike the reinitialisation sent by serviceRumbleMotorRequest, this returns only after the
// port's motor status has been updated.
HOST_FUNC(requestRumbleMotorInit) {
    auto [port] = recomp::args<uint16_t>(rdram, ctx);
    send_and_wait(rdram, ctx, command::motor_init + (port & 3u));
}

HOST_FUNC(requestControllerPakProbe) {
    auto [port] = recomp::args<uint16_t>(rdram, ctx);
    send_and_wait(rdram, ctx, command::pak_probe + (port & 3u));
}

HOST_FUNC(requestControllerPakSaveStatus) {
    auto [port] = recomp::args<uint16_t>(rdram, ctx);
    send_and_wait(rdram, ctx, command::pak_save_status + (port & 3u));
}

HOST_FUNC(requestControllerPakSaveRead) {
    auto [port] = recomp::args<uint16_t>(rdram, ctx);
    send_and_wait(rdram, ctx, command::pak_save_read + (port & 3u));
}

HOST_FUNC(requestControllerPakSaveWrite) {
    auto [port] = recomp::args<uint16_t>(rdram, ctx);
    send_and_wait(rdram, ctx, command::pak_save_write + (port & 3u));
}

HOST_FUNC(requestControllerPakRepair) {
    auto [port] = recomp::args<uint16_t>(rdram, ctx);
    send_and_wait(rdram, ctx, command::pak_repair + (port & 3u));
}

HOST_FUNC(requestControllerPakFileList) { send_and_wait(rdram, ctx, command::pak_file_list); }

// The note number is cut to four bits so that it cannot spill into the command bits: 17 would
// select note 1.
HOST_FUNC(requestControllerPakDeleteFile) {
    auto [note] = recomp::args<uint16_t>(rdram, ctx);
    send_and_wait(rdram, ctx, command::pak_delete + (note & 0xFu));
}

HOST_FUNC(requestControllerPakFreeSpaceUpdate) { send_and_wait(rdram, ctx, command::pak_free_space); }
