// Message queues in game memory and external messages, seen from the entry
// point's thread (a game thread without a record) and from other host threads.
#include <chrono>
#include <thread>

#include "drimzel/log.hpp"
#include "kelvarn/mesgqueue.hpp"
#include "kelvarn/os_constants.hpp"
#include "kelvarn/threads.hpp"
#include "os_fixture.hpp"
#include "testkit/threads.hpp"

namespace ostest {
namespace {

using mq = kelvarn::mesg_queue;
using kelvarn::EventMessageSource;

constexpr GameAddr q = 0x80300000u;
constexpr GameAddr arr = 0x80310000u;
constexpr GameAddr out = 0x80320000u;

class QueueTest : public OsTest {
protected:
    void make_queue(int count, int first, std::initializer_list<uint32_t> held) {
        call(osCreateMesgQueue_recomp, q, arr, count);
        rdram.w32(q, mq::first, (uint32_t)first);
        int i = 0;
        for (uint32_t m : held) rdram.w32(arr + 4u * (uint32_t)((first + i++) % count), m);
        rdram.w32(q, mq::valid_count, (uint32_t)held.size());
    }
    int32_t recv_nb() {
        rdram.w32(out, 0xFFFFFFFFu);
        int32_t r = call(osRecvMesg_recomp, q, out, 0);
        return r == 0 ? rdram.s32(out) : -1;
    }
};

struct QueueCase {
    const char* title;
    int count, first;
    std::vector<uint32_t> held;
    char op; // 's' send, 'j' jam, 'r' receive, '0' receive into no address
    int32_t result;
    int expected_first, expected_valid;
    int slot;          // for sends: where the message must be; for receives: -
    uint32_t received; // for 'r'
};

const QueueCase queue_cases[] = {
    {"JamStoresAtTheSlotBeforeFirst", 4, 0, {1, 2}, 'j', 0, 3, 3, 3, 0},
    {"SendStoresAfterTheLastWrapping", 4, 3, {1, 2}, 's', 0, 3, 3, 1, 0},
    {"SendToAFullQueueFails", 4, 1, {1, 2, 3, 4}, 's', -1, 1, 4, -1, 0},
    {"JamToAFullQueueFails", 2, 0, {1, 2}, 'j', -1, 0, 2, -1, 0},
    {"ReceiveFromAnEmptyQueueFails", 4, 2, {}, 'r', -1, 2, 0, -1, 0},
    {"ReceiveTakesTheOldestWrapping", 4, 3, {7, 8}, 'r', 0, 0, 1, -1, 7},
    {"ReceiveIntoNoAddressStillConsumes", 4, 1, {7, 8}, '0', 0, 2, 1, -1, 0},
};

inline void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.title; }

class QueueOps : public QueueTest, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(QueueOps, Case) {
    const QueueCase& c = GetParam();
    call(osCreateMesgQueue_recomp, q, arr, c.count);
    rdram.w32(q, mq::first, (uint32_t)c.first);
    for (size_t i = 0; i < c.held.size(); i++) rdram.w32(arr + 4u * (uint32_t)((c.first + i) % c.count), c.held[i]);
    rdram.w32(q, mq::valid_count, (uint32_t)c.held.size());
    auto before = rdram.read_bytes(arr, 4u * (uint32_t)c.count);
    rdram.w32(out, 0xFFFFFFFFu);
    int32_t result = 0;
    switch (c.op) {
    case 's':
        result = call(osSendMesg_recomp, q, 0x99u, 0);
        break;
    case 'j':
        result = call(osJamMesg_recomp, q, 0x99u, 0);
        break;
    case 'r':
        result = call(osRecvMesg_recomp, q, out, 0);
        break;
    case '0':
        result = call(osRecvMesg_recomp, q, 0u, 0);
        break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(rdram.s32(q, mq::first), c.expected_first);
    EXPECT_EQ(rdram.s32(q, mq::valid_count), c.expected_valid);
    if (c.slot >= 0) {
        EXPECT_EQ(rdram.r32(arr + 4u * (uint32_t)c.slot), 0x99u);
    }
    if (c.op == 'r' && c.result == 0) {
        EXPECT_EQ(rdram.r32(out), c.received);
    }
    if (c.op != 'r') {
        EXPECT_EQ(rdram.r32(out), 0xFFFFFFFFu);
    }
    if (c.result != 0) {
        EXPECT_EQ(rdram.read_bytes(arr, 4u * (uint32_t)c.count), before);
    }
    expect_stack_balanced();
}

INSTANTIATE_TEST_SUITE_P(MesgQueue, QueueOps, ::testing::ValuesIn(queue_cases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(QueueTest, JammedMessageIsReceivedNext) {
    make_queue(4, 0, {1, 2});
    EXPECT_EQ(call(osJamMesg_recomp, q, 9u, 0), 0);
    EXPECT_EQ(recv_nb(), 9);
    EXPECT_EQ(recv_nb(), 1);
    EXPECT_EQ(recv_nb(), 2);
    EXPECT_EQ(recv_nb(), -1);
}

// For a full queue: Timer, SP, SI and DP messages are kept and delivered
// once there is room; AI, VI and PI messages are lost.
struct SourceCase {
    EventMessageSource source;
    bool kept;
};

inline void PrintTo(const SourceCase& c, std::ostream* os) { *os << "source " << (int)c.source; }

class ExternalBySource : public QueueTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ExternalBySource, FullQueue) {
    kelvarn::MessageQueueControl control;
    control.requeue_timer = control.requeue_sp = control.requeue_si = control.requeue_dp = true;
    kelvarn::set_message_queue_control(control);
    make_queue(1, 0, {0xAA});
    kelvarn::enqueue_external_message_src((int32_t)q, 0x55, false, GetParam().source);
    // This receive drains first (the queue is still full), then takes 0xAA.
    EXPECT_EQ(recv_nb(), 0xAA);
    EXPECT_EQ(recv_nb(), GetParam().kept ? 0x55 : -1);
    EXPECT_EQ(recv_nb(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    MesgQueue, ExternalBySource,
    ::testing::Values(SourceCase{EventMessageSource::Timer, true}, SourceCase{EventMessageSource::SP, true},
                      SourceCase{EventMessageSource::SI, true}, SourceCase{EventMessageSource::AI, false},
                      SourceCase{EventMessageSource::VI, false}, SourceCase{EventMessageSource::PI, false},
                      SourceCase{EventMessageSource::DP, true}));

TEST_F(QueueTest, KeptMessagesAreRetriedInArrivalOrder) {
    make_queue(1, 0, {0xAA});
    for (uint32_t m : {1u, 2u, 3u}) kelvarn::enqueue_external_message((int32_t)q, m, false, true);
    EXPECT_EQ(recv_nb(), 0xAA);
    EXPECT_EQ(recv_nb(), 1);
    EXPECT_EQ(recv_nb(), 2);
    EXPECT_EQ(recv_nb(), 3);
    EXPECT_EQ(recv_nb(), -1);
}

// A message kept for a full queue does not end a wait for the next external
// message, so the idle loop sleeps instead of taking it again and again;
// it still goes in once there is room.
TEST_F(QueueTest, AWaitForTheNextMessageSleepsPastAKeptOne) {
    constexpr GameAddr other = q + 0x40, other_array = arr + 0x100;
    make_queue(1, 0, {0xAA});
    call(osCreateMesgQueue_recomp, other, other_array, 4);
    kelvarn::enqueue_external_message((int32_t)q, 1, false, true);
    kelvarn::dequeue_external_messages(rdram.get()); // kept: q is full
    std::thread poster([] { kelvarn::enqueue_external_message((int32_t)other, 7, false, false); });
    kelvarn::wait_for_external_message(rdram.get());
    poster.join();
    EXPECT_EQ(rdram.s32(other, mq::valid_count), 1) << "the wait ended before the new message";
    EXPECT_EQ(recv_nb(), 0xAA);
    EXPECT_EQ(recv_nb(), 1);
}

// The game thread's wait on its polled queues: back at once while one holds
// a message, else once another host thread's message reaches one of them
// (a message for a queue it does not watch does not end it).
TEST_F(QueueTest, AWaitOnPolledQueuesEndsWhenOneHoldsAMessage) {
    constexpr GameAddr a = q + 0x40, b = q + 0x80;
    make_queue(4, 0, {});
    call(osCreateMesgQueue_recomp, a, arr + 0x100, 4);
    call(osCreateMesgQueue_recomp, b, arr + 0x200, 4);
    const int32_t watched[] = {(int32_t)a, (int32_t)b};
    std::thread poster([&] {
        kelvarn::enqueue_external_message((int32_t)q, 3, false, false);
        kelvarn::enqueue_external_message((int32_t)b, 9, false, false);
    });
    kelvarn::wait_until_any_holds_message(rdram.get(), watched);
    poster.join();
    EXPECT_EQ(rdram.s32(b, mq::valid_count), 1);
    kelvarn::wait_until_any_holds_message(rdram.get(), watched);
    EXPECT_EQ(rdram.s32(b, mq::valid_count), 1);
}

TEST_F(QueueTest, ExternalJamGoesToTheFront) {
    make_queue(4, 0, {1});
    kelvarn::enqueue_external_message((int32_t)q, 2, false, false);
    kelvarn::enqueue_external_message((int32_t)q, 3, true, false);
    EXPECT_EQ(recv_nb(), 3);
    EXPECT_EQ(recv_nb(), 1);
    EXPECT_EQ(recv_nb(), 2);
}

TEST_F(QueueTest, SendsFromOtherHostThreadsArriveAtTheNextDelivery) {
    make_queue(4, 0, {});
    int32_t results[2] = {-2, -2};
    std::thread host([&] {
        results[0] = kelvarn::osSendMesg(rdram, (int32_t)q, 5, kelvarn::os::mesg_block);
        results[1] = kelvarn::osJamMesg(rdram, (int32_t)q, 6, 0);
    });
    host.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(rdram.s32(q, mq::valid_count), 0) << "another host thread wrote the queue";
    EXPECT_EQ(recv_nb(), 6);
    EXPECT_EQ(recv_nb(), 5);
}

TEST_F(QueueTest, MessageForAQueueOutsideGameMemoryIsDropped) {
    make_queue(4, 0, {});
    drimzel::log::Capture logged;
    kelvarn::enqueue_external_message_src((int32_t)0x7FFFFFF0u, 1, false, EventMessageSource::SP);
    kelvarn::enqueue_external_message_src((int32_t)0x9FFFFFF0u, 2, false, EventMessageSource::SP);
    kelvarn::enqueue_external_message_src((int32_t)0x00000000u, 3, false, EventMessageSource::SP);
    kelvarn::enqueue_external_message_src((int32_t)q, 4, false, EventMessageSource::SP);
    std::string err = logged.text();
    EXPECT_EQ(recv_nb(), 4);
    EXPECT_EQ(recv_nb(), -1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
    EXPECT_NE(err.find("0x9FFFFFF0"), std::string::npos) << err;
}

// A thread blocked on a queue is woken through the idle loop, which delivers
// a message another host thread posted.
TEST_F(QueueTest, IdleLoopDeliversAndWakesABlockedThread) {
    Scenario s{"", {{'R', 10, {{Op::Recv, 0, 0, kelvarn::os::mesg_block}, {Op::Done}}}, {'I', 0, {{Op::Idle}}}}, {}};
    s.threads[0].ops.insert(s.threads[0].ops.begin(), Op{Op::Start, 'I'});
    std::thread poster([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kelvarn::enqueue_external_message_src((int32_t)queue_addr(0), 42, false, EventMessageSource::SP);
    });
    bool finished = run(s);
    poster.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(log(), (std::vector<std::string>{"R:R42"}));
}

// A thread that only polls with non-blocking receives still hands over to
// a more urgent thread that a delivered external message woke.
TEST_F(QueueTest, PollingReceiveHandsOverToAThreadTheDeliveryWoke) {
    Scenario s{
        "",
        {{'R', 30, {{Op::Start, 'I'}, {Op::Start, 'B'}, {Op::Start, 'P'}, {Op::Recv, 3, 0, kelvarn::os::mesg_block}}},
         {'B', 20, {{Op::Recv, 0, 0, kelvarn::os::mesg_block}, {Op::Recv, 3, 0, kelvarn::os::mesg_block}}},
         {'P', 10, {{Op::Spin, 1}}},
         {'I', 0, {{Op::Idle}}}},
        {}};
    ASSERT_TRUE(run(s)); // P is spinning, B waits on queue 0
    kelvarn::enqueue_external_message_src((int32_t)queue_addr(0), 42, false, EventMessageSource::SP);
    auto deadline = std::chrono::steady_clock::now() + testkit::hang_guard;
    while (log().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(log(), (std::vector<std::string>{"B:R42"}));
}

} // namespace
} // namespace ostest
