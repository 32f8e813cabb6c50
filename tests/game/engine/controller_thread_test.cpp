// The controller thread on the real OS layer: a scripted game thread
// (priority 10) starts the subsystem and sends requests, an idle thread
// (priority 0) stands for the boot thread, and the host's input callbacks
// are a fake that records what the controller calls ask of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <semaphore>
#include <utility>
#include <vector>

#include "game/engine/controller.hpp"
#include "kelvarn/events.hpp"
#include "kelvarn/input.hpp"
#include "kelvarn/lifecycle.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/threads.hpp"
#include "pak.hpp"
#include "recomp/game.hpp"
#include "recomp/ultra_calls.hpp"
#include "testkit/game_test.hpp"
#include "testkit/threads.hpp"

extern "C" {
void pause_self(uint8_t* rdram);
}

namespace fs = std::filesystem;
using namespace drimzel::controller;
using drimzel::boot::game_controller_queue;
using kelvarn::input::PadDescription;
using recomp::GameAddr;

namespace {

constexpr GameAddr idle_record = 0x80500000u;
constexpr GameAddr game_record = 0x80500200u;
constexpr GameAddr idle_entry = 0x80010000u;
constexpr GameAddr game_entry = 0x80010010u;
constexpr GameAddr game_controller_messages = 0x80124088u;

// What each port holds and answers, and what the calls asked.
struct FakeHost {
    PadDescription ports[4]{};
    bool answers[4]{};
    uint16_t buttons[4]{};
    float x[4]{};
    int polls = 0;
    std::vector<std::pair<int, bool>> rumble;
} g_host;

void poll() { g_host.polls++; }
bool read_pad(int port, uint16_t* buttons, float* x, float* y) {
    if (!g_host.answers[port]) return false;
    *buttons = g_host.buttons[port];
    *x = g_host.x[port];
    *y = 0;
    return true;
}
void set_rumble(int port, bool on) { g_host.rumble.emplace_back(port, on); }
PadDescription describe(int port) { return g_host.ports[port]; }

constexpr PadDescription nothing{0, 0};
constexpr PadDescription bare{1, 0};
constexpr PadDescription with_rumble{1, 1};

std::function<void(uint8_t*, recomp_context*)> g_body;
std::binary_semaphore g_done{0};

void game_thread(uint8_t* rdram, recomp_context* ctx) {
    g_body(rdram, ctx);
    g_done.release();
}

void idle_thread(uint8_t* rdram, recomp_context* ctx) {
    recomp::call(rdram, ctx, osStartThread_recomp, game_record);
    pause_self(rdram);
}

// Messages waiting in a queue.
int32_t waiting(uint8_t* rdram, GameAddr queue) { return recomp::get(rdram, queue, kelvarn::mesg_queue::valid_count); }

// A non-blocking receive: the message, or -1 when the queue is empty.
int64_t take(uint8_t* rdram, recomp_context* ctx, GameAddr queue) {
    recomp::StackFrame out(rdram, ctx, 8);
    if (recomp::call(rdram, ctx, osRecvMesg_recomp, queue, out.addr(), 0) != 0) return -1;
    return recomp::mem_wu(rdram, out.addr());
}

class ControllerThread : public testkit::GameTest {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dzl-controller-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        recomp::register_config_path(dir_);
        drimzel::release_pak();

        g_host = FakeHost{};
        kelvarn::input::set_callbacks({poll, read_pad, set_rumble, describe});
        testkit::reset_os_for_game_threads();
        testkit::register_function(thread_entry, controllerSubsystemThreadMain);
        testkit::register_function(idle_entry, idle_thread);
        testkit::register_function(game_entry, game_thread);
        while (g_done.try_acquire()) {}
    }
    void TearDown() override {
        kelvarn::set_exited(true);
        testkit::join_or_abort([] { kelvarn::join_thread_cleaner_thread(); }, "the game threads did not end",
                               testkit::long_hang_guard);
        // Later tests of this process send from this thread again.
        kelvarn::set_exited(false);
        kelvarn::input::set_callbacks({});
        g_body = nullptr;
        drimzel::release_pak();
        recomp::register_config_path({});
        fs::remove_all(dir_);
    }

    // Runs body on the game thread, after the boot code's part: the game's
    // controller queue exists and the subsystem is started.
    void run(std::function<void(uint8_t*, recomp_context*)> body) {
        g_body = [body](uint8_t* rdram, recomp_context* ctx) {
            recomp::call(rdram, ctx, osCreateMesgQueue_recomp, game_controller_queue, game_controller_messages, 8);
            recomp::call(rdram, ctx, initControllerSubsystem);
            body(rdram, ctx);
        };
        call(osCreateThread_recomp, idle_record, 1, idle_entry, 0u, 0x80600000u, 0);
        call(osCreateThread_recomp, game_record, 2, game_entry, 0u, 0x80610000u, 10);
        call(osStartThread_recomp, idle_record);
        ASSERT_TRUE(g_done.try_acquire_for(testkit::long_hang_guard)) << "the game thread did not finish";
    }

    fs::path dir_;
};

struct StartCase {
    const char* title;
    PadDescription ports[4];
    uint8_t pattern;
    uint8_t count;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.title; }

class ControllerStart : public ControllerThread, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ControllerStart, CountsControllersFromPortZero) {
    const StartCase& c = GetParam();
    for (int p = 0; p < 4; p++) g_host.ports[p] = c.ports[p];
    for (uint32_t i = 0; i < 24; i++) rdram.w8(pad_copy + i, 0x5A);
    rdram.w8(read_pending, 1);
    bool read_sent = false;
    run([&](uint8_t* rdram, recomp_context* ctx) {
        recomp::call(rdram, ctx, requestControllerRead);
        read_sent = take(rdram, ctx, game_controller_queue) >= 0;
    });
    EXPECT_EQ(rdram.r8(pattern), c.pattern);
    EXPECT_EQ(rdram.r8(controller_count), c.count);
    EXPECT_EQ(read_sent, c.pattern != 0);
    EXPECT_EQ(g_host.polls, c.pattern != 0 ? 1 : 0);
    EXPECT_EQ(rdram.r16(read_done), drimzel::boot::message_pads_read);
    for (uint32_t p = 0; p < 4; p++) {
        EXPECT_EQ(rdram.read_bytes(pad_copy_record(p), 6), (std::vector<uint8_t>{0, 0, 0, 0, 0x5A, 0x5A})) << p;
        EXPECT_EQ(rdram.s32(motor_status(p)), motor::no_pak) << p;
    }
    EXPECT_EQ(rdram.s32(thread_record, kelvarn::thread_record::priority), thread_priority);
    EXPECT_EQ(rdram.s32(thread_record, kelvarn::thread_record::id), thread_id);
}

INSTANTIATE_TEST_SUITE_P(Patterns, ControllerStart,
                         ::testing::Values(StartCase{"pattern 0b1011", {bare, bare, nothing, bare}, 0b1011, 2},
                                           StartCase{"no controller", {nothing, nothing, nothing, nothing}, 0, 0},
                                           StartCase{"all four", {bare, bare, bare, bare}, 0b1111, 4},
                                           StartCase{"port 1 only", {nothing, bare, nothing, nothing}, 0b0010, 0}));

// One read at a time: a request while one is pending sends nothing, and the
// pad copy takes only error-free records of connected ports.
TEST_F(ControllerThread, ReadRequestsWaitForThePendingRead) {
    g_host.ports[0] = g_host.ports[2] = bare;
    g_host.answers[0] = g_host.answers[2] = true;
    g_host.buttons[0] = 0x8000;
    g_host.buttons[2] = 0x1234;
    g_host.x[0] = 1.0f;
    std::vector<int64_t> messages;
    std::vector<int> polls;
    std::vector<uint8_t> pending;
    run([&](uint8_t* rdram, recomp_context* ctx) {
        recomp::call(rdram, ctx, requestControllerRead);
        polls.push_back(g_host.polls);
        pending.push_back(recomp::get(rdram, read_pending));
        recomp::call(rdram, ctx, requestControllerRead); // still pending
        polls.push_back(g_host.polls);
        messages.push_back(take(rdram, ctx, game_controller_queue));
        messages.push_back(take(rdram, ctx, game_controller_queue));

        // Port 2's record reports an error this time; port 1 has no
        // controller but a record without one.
        recomp::store_b(rdram, read_buffer_record(2) + 4, 8);
        recomp::store_h(rdram, read_buffer_record(1), 0x4444);
        recomp::store_h(rdram, pad_copy_record(2), 0x7777);
        recomp::call(rdram, ctx, updateControllerInputState);
        pending.push_back(recomp::get(rdram, read_pending));

        recomp::call(rdram, ctx, requestControllerRead);
        polls.push_back(g_host.polls);
        messages.push_back(take(rdram, ctx, game_controller_queue));
    });
    EXPECT_EQ(polls, (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(pending, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(messages, (std::vector<int64_t>{read_done, -1, read_done}));
    EXPECT_EQ(rdram.r16(pad_copy_record(0)), 0x8000);
    EXPECT_EQ(rdram.r8(pad_copy_record(0) + 2), 82); // full right on the stick's gate
    EXPECT_EQ(rdram.r16(pad_copy_record(1)), 0);
    EXPECT_EQ(rdram.r16(pad_copy_record(2)), 0x7777);
}

// Unknown commands are dropped without a reply; a synchronous request gets
// exactly one.
TEST_F(ControllerThread, UnknownCommandsGetNoReply) {
    g_host.ports[0] = with_rumble;
    std::vector<int32_t> replies;
    run([&](uint8_t* rdram, recomp_context* ctx) {
        for (uint32_t word : {0xE0u, 0x00u, 0xF3u}) {
            recomp::call(rdram, ctx, osSendMesg_recomp, command_queue, word, 1);
            replies.push_back(waiting(rdram, reply_queue));
        }
        recomp::call(rdram, ctx, requestRumbleMotorInit, (uint16_t)0);
        replies.push_back(waiting(rdram, reply_queue));
        replies.push_back(waiting(rdram, command_queue));
    });
    EXPECT_EQ(replies, (std::vector<int32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(rdram.s32(motor_status(0)), motor::ready);
}

TEST_F(ControllerThread, RumbleRequestNeedsTheOptionAndThePort) {
    struct Case {
        uint8_t option, ports;
        uint16_t request;
    };
    const Case cases[] = {{0, 0b0001, 0}, {1, 0b0010, 0}, {1, 0b0001, 1}};
    for (const Case& c : cases) {
        rdram.w8(rumble_option, c.option);
        rdram.w8(rumble_ports, c.ports);
        rdram.w16(rumble_request(0), 0);
        call(requestRumbleMotorStart, (uint16_t)0);
        EXPECT_EQ(rdram.r16(rumble_request(0)), c.request) << (int)c.option << " " << (int)c.ports;
    }
}

// Every frame a usable motor is told to run or stop; a port without one is
// initialised again only while its player has rumble on.
TEST_F(ControllerThread, RumbleServicePerFrame) {
    g_host.ports[0] = with_rumble;
    g_host.ports[1] = bare;
    g_host.ports[2] = with_rumble;
    rdram.w8(rumble_ports, 0b0110);
    std::vector<int32_t> status_after_first;
    int32_t stray_replies = -1;
    run([&](uint8_t* rdram, recomp_context* ctx) {
        for (uint16_t p = 0; p < 4; p++) recomp::call(rdram, ctx, requestRumbleMotorInit, p);
        // Frame 1: port 0 rumbles, the others were asked nothing.
        recomp::store_h(rdram, rumble_request(0), 1);
        recomp::store_h(rdram, rumble_request(1), 1);
        for (uint16_t p = 0; p < 4; p++) recomp::call(rdram, ctx, serviceRumbleMotorRequest, p);
        for (uint32_t p = 0; p < 4; p++) status_after_first.push_back(recomp::mem_w(rdram, motor_status(p)));
        // A Rumble Pak goes into port 1 and the controller of port 0 is
        // pulled out: frame 2 finds the first, and still drives port 0's
        // motor from its last initialisation.
        g_host.ports[1] = with_rumble;
        g_host.ports[0] = nothing;
        for (uint16_t p = 0; p < 4; p++) recomp::call(rdram, ctx, serviceRumbleMotorRequest, p);
        // Frame 3: port 1's new motor is driven.
        recomp::store_h(rdram, rumble_request(1), 1);
        for (uint16_t p = 0; p < 4; p++) recomp::call(rdram, ctx, serviceRumbleMotorRequest, p);
        // Starts, stops and re-initialisations are not answered: a reply
        // left behind would end the next synchronous request early.
        stray_replies = waiting(rdram, reply_queue);
    });
    EXPECT_EQ(stray_replies, 0);
    EXPECT_EQ(status_after_first,
              (std::vector<int32_t>{motor::ready, motor::no_pak, motor::ready, motor::no_controller}));
    const std::vector<std::pair<int, bool>> expected = {
        {0, true},  {2, false},             // frame 1 (port 1 re-initialised, port 3 has no player)
        {0, false}, {2, false},             // frame 2 (port 1 re-initialised, now ready)
        {0, false}, {1, true},  {2, false}, // frame 3
    };
    EXPECT_EQ(g_host.rumble, expected);
    for (uint32_t p = 0; p < 4; p++) EXPECT_EQ(rdram.r16(rumble_request(p)), 0) << p;
    EXPECT_EQ(rdram.s32(motor_status(1)), motor::ready);
}

// A Controller Pak request waits for its reply and finds the outcome in the
// records.
TEST_F(ControllerThread, PakRequestsAreAnsweredInTheRecords) {
    std::vector<uint16_t> states;
    run([&](uint8_t* rdram, recomp_context* ctx) {
        recomp::call(rdram, ctx, requestControllerPakProbe, (uint16_t)0);
        recomp::call(rdram, ctx, requestControllerPakProbe, (uint16_t)3);
        for (uint32_t p = 0; p < 4; p++) states.push_back(recomp::mem_hu(rdram, drimzel::controller_pak::state(p)));
        recomp::call(rdram, ctx, requestControllerPakSaveWrite, (uint16_t)0);
        recomp::call(rdram, ctx, requestControllerPakFreeSpaceUpdate);
    });
    EXPECT_EQ(states, (std::vector<uint16_t>{1, 0, 0, 10}));
    EXPECT_EQ(rdram.r8(drimzel::controller_pak::checks(3)), 1);
    EXPECT_EQ(rdram.r8(drimzel::controller_pak::failures(0)), 0);
    EXPECT_EQ(rdram.s32(drimzel::controller_pak::free_notes), 15);
    EXPECT_EQ(rdram.s32(drimzel::controller_pak::free_bytes), 2 * 256);
}

// Each request word reaches its own operation; a delete carries the note
// index in four bits, not a port in two.
TEST_F(ControllerThread, PakRequestsReachTheirOperations) {
    namespace cp = drimzel::controller_pak;
    for (int i = 0; i < 6; i++) {
        drimzel::ControllerPak::Note note;
        note.company_code = 0x3031;
        note.game_code = 0x54455354;
        note.name[0] = (uint8_t)('a' + i);
        int32_t index = -1;
        ASSERT_EQ(drimzel::pak().allocate(note, 256, index), 0);
        ASSERT_EQ(index, i);
    }
    rdram.w8(cp::failures(0), 2);
    uint8_t failures_after_delete = 0xFF;
    run([&](uint8_t* rdram, recomp_context* ctx) {
        recomp::call(rdram, ctx, requestControllerPakFileList);
        recomp::call(rdram, ctx, requestControllerPakDeleteFile, (uint16_t)5);
        failures_after_delete = recomp::mem_bu(rdram, cp::failures(0));
        recomp::call(rdram, ctx, requestControllerPakSaveStatus, (uint16_t)0); // no note, 118 free pages
        recomp::call(rdram, ctx, requestControllerPakSaveRead, (uint16_t)0);   // no note to read
    });
    EXPECT_EQ(rdram.r8(cp::note_state(5), cp::identity::name[0]), 'f');
    EXPECT_EQ(failures_after_delete, 0);
    EXPECT_EQ(drimzel::pak().used_notes(), 5);
    drimzel::ControllerPak::Note kept;
    uint32_t bytes = 0;
    EXPECT_EQ(drimzel::pak().state(1, kept, bytes), 0) << "note 1 was deleted in place of note 5";
    EXPECT_EQ(drimzel::pak().state(5, kept, bytes), drimzel::pak_code::invalid);
    EXPECT_EQ(rdram.r16(cp::state(0)), cp::pak_state::too_few_pages);
    EXPECT_EQ(rdram.r8(cp::checks(0)), 1);
    EXPECT_EQ(rdram.r8(cp::failures(0)), 1);
}

} // namespace
