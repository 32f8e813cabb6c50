// A fixture that runs game code on game threads of the real OS layer, with
// no event threads: the test itself plays the hardware by posting events.
// A driver game thread runs the test's body; threads more urgent than the
// driver run to their next wait before each of its calls returns, so the
// driver sees every step's outcome without sleeping.
#pragma once

#include <chrono>
#include <functional>

#include "testkit/game_test.hpp"
#include "testkit/threads.hpp"

namespace gamethreads {

using recomp::GameAddr;
using Body = std::function<void(uint8_t* rdram, recomp_context* ctx)>;

constexpr GameAddr driver_entry = 0x80E10000u;
constexpr GameAddr driver_thread = 0x80E10100u;
constexpr GameAddr driver_stack_top = 0x80E80000u;

class GameThreadsTest : public testkit::GameTest {
protected:
    GameThreadsTest();
    ~GameThreadsTest() override;

    // Creates and starts a game thread of the given priority that runs the
    // body, from the test's own thread (the entry-point thread); true once
    // the body has returned, false once a whole hang guard passed without
    // the body noting progress (note_progress).
    bool run_driver(int32_t priority, Body body);
    // Polls a condition on the test's thread until it holds; false after the
    // given time.
    static bool wait_for(const std::function<bool()>& condition, std::chrono::seconds guard = testkit::hang_guard);
    // Unwinds every game thread and joins them (hang-guarded).
    void shut_down();

private:
    bool shut_down_ = false;
};

// A step of a driver's body (a game frame run): the hang guard of
// run_driver counts from the last one.
void note_progress();

// Calls of the OS layer from a game thread.
int32_t send(uint8_t* rdram, recomp_context* ctx, GameAddr queue, uint32_t message);
// The next message of a queue without blocking, or -1.
int64_t take(uint8_t* rdram, recomp_context* ctx, GameAddr queue);
int32_t count(uint8_t* rdram, GameAddr queue);
void create_queue(uint8_t* rdram, recomp_context* ctx, GameAddr queue, uint32_t messages);

} // namespace gamethreads
