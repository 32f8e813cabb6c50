// A fixture that starts the OS layer's thread machinery on a fresh rdram and
// shuts it down again, and scripted game threads that record what they do
// in rdram.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "recomp/ultra_calls.hpp"
#include "testkit/game_test.hpp"

namespace ostest {

using recomp::GameAddr;

// One step of a scripted game thread. Threads are named by a letter.
struct Op {
    enum Kind {
        Log,     // record a
        Send,    // osSendMesg(queue a, message b, flag c), record the result
        Jam,     // osJamMesg(queue a, message b, flag c), record the result
        Recv,    // osRecvMesg(queue a, flag c), record the message or -1
        Start,   // osStartThread(thread named a)
        Stop,    // osStopThread(thread named a, '0' = self)
        Destroy, // osDestroyThread(thread named a, '0' = self)
        SetPri,  // osSetThreadPri(thread named a, '0' = self, priority b)
        Done,    // tell the test the scenario is over
        Idle,    // pause_self
        Poll,    // tell the test, then poll queues a and b without blocking, forever
        Spin,    // tell the test, then only receive from queue a without blocking, forever
        Ping,    // a rounds: send i to queue 0, receive from queue 1 (blocking), record it
        Echo,    // forever: receive from queue 0 (blocking), record it, send it + 1 to queue 1
    } kind;
    int a = 0;
    int b = 0;
    int c = 0;
};

struct ThreadSpec {
    char name;
    int priority;
    std::vector<Op> ops;
};

// The first thread is started by the test's entry thread; the others are
// created (not started) beforehand.
struct Scenario {
    const char* title;
    std::vector<ThreadSpec> threads;
    std::vector<std::string> expected;
    std::vector<int> queue_sizes = {4, 4, 4, 4};
};

inline void PrintTo(const Scenario& s, std::ostream* os) { *os << s.title; }

inline GameAddr thread_addr(int index) { return 0x80100000u + 0x40u * (uint32_t)index; }
inline GameAddr queue_addr(int index) { return 0x80300000u + 0x20u * (uint32_t)index; }
inline GameAddr queue_array(int index) { return 0x80310000u + 0x100u * (uint32_t)index; }
constexpr GameAddr log_addr = 0x80400000u;
constexpr GameAddr script_entry = 0x80010000u;

class OsTest : public testkit::GameTest {
protected:
    OsTest();
    ~OsTest() override;

    // Creates the scenario's queues and threads, starts its first thread and
    // waits for Done (or Poll); false on the hang guard.
    bool run(const Scenario& scenario);
    // Records so far, as "R:L1", "X:R7", "Y:S0".
    std::vector<std::string> log() const;
    // Quits, joins the thread cleaner (hang-guarded) and reports the time.
    double shut_down_seconds();
    int index_of(char name) const;

    std::vector<ThreadSpec> threads_;
    bool shut_down_ = false;
};

// Times two game threads were found running game code at once.
extern std::atomic<int> overlaps;

} // namespace ostest
