// Message queues and external messages.
//
// Only the game thread that owns the game changes queues in game memory.
// Every other host thread posts an external message into one process-wide
// queue; the owner delivers them whenever it sends or receives, and the idle
// loop waits on that queue when every game thread is blocked. Messages kept
// for a full queue wait in a list of their own, retried at each delivery.
#include "kelvarn/mesgqueue.hpp"

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "drimzel/log.hpp"
#include "fatal.hpp"
#include "kelvarn/lifecycle.hpp"
#include "kelvarn/os_constants.hpp"
#include "kelvarn/threads.hpp"
#include "recomp/address_space.hpp"
#include "recomp/gamecode.hpp"
#include "sleeping_queue.hpp"

namespace kelvarn {
namespace {

using recomp::GameAddr;

constexpr int64_t shutdown_slice_us = 10000;

struct QueuedMessage {
    int32_t queue;
    uint32_t message;
    bool front;
    bool requeue;
};

SleepingQueue<QueuedMessage> g_external_messages{192};
std::atomic<uint32_t> g_requeue_enabled{0}; // bit i: source i
// Messages kept for a full queue, oldest first. They wait here, not in the
// external queue, so a wait for the next external message sleeps until a
// new one comes instead of taking a kept one again and again.
std::mutex g_kept_mutex;
std::vector<QueuedMessage> g_kept;

int32_t q_valid(uint8_t* rdram, int32_t q) { return recomp::get(rdram, (GameAddr)q, mesg_queue::valid_count); }
int32_t q_first(uint8_t* rdram, int32_t q) { return recomp::get(rdram, (GameAddr)q, mesg_queue::first); }
int32_t q_count(uint8_t* rdram, int32_t q) { return recomp::get(rdram, (GameAddr)q, mesg_queue::message_count); }
GameAddr q_array(uint8_t* rdram, int32_t q) { return recomp::get(rdram, (GameAddr)q, mesg_queue::messages); }
void q_set(uint8_t* rdram, int32_t q, recomp::Field<int32_t> field, int32_t v) {
    recomp::set(rdram, (GameAddr)q, field, v);
}

bool q_full(uint8_t* rdram, int32_t q) { return q_valid(rdram, q) >= q_count(rdram, q); }
bool q_empty(uint8_t* rdram, int32_t q) { return q_valid(rdram, q) == 0; }

int32_t receivers_list(int32_t q) { return (int32_t)mesg_queue::receivers.address((GameAddr)q); }
int32_t senders_list(int32_t q) { return (int32_t)mesg_queue::senders.address((GameAddr)q); }

// Stores a message into a queue that has room and makes its first waiting
// receiver runnable (it does not run yet).
void store_message(uint8_t* rdram, int32_t q, uint32_t message, bool front) {
    int32_t count = q_count(rdram, q);
    int32_t slot;
    if (front) {
        slot = recomp::rem_s32(q_first(rdram, q) + count - 1, count);
        q_set(rdram, q, mesg_queue::first, slot);
    } else {
        slot = recomp::rem_s32(q_first(rdram, q) + q_valid(rdram, q), count);
    }
    recomp::store_w(rdram, q_array(rdram, q) + 4u * (uint32_t)slot, message);
    q_set(rdram, q, mesg_queue::valid_count, q_valid(rdram, q) + 1);
    if (!thread_queue_empty(rdram, receivers_list(q))) {
        schedule_running_thread(rdram, thread_queue_pop(rdram, receivers_list(q)));
    }
}

// Delivers one external message; false when it is to be kept for later.
bool deliver(uint8_t* rdram, const QueuedMessage& m) {
    if (!q_full(rdram, m.queue)) {
        store_message(rdram, m.queue, m.message, m.front);
        return true;
    }
    return !m.requeue; // dropped unless its source retries
}

// Blocking is only possible for a thread with a record to put into a list.
void check_can_block() {
    if (this_thread() == 0) KELVARN_FATAL("The entry point's thread cannot wait on a message queue");
}

int32_t send(uint8_t* rdram, int32_t q, uint32_t message, int32_t flag, bool front) {
    if (!is_game_thread()) {
        enqueue_external_message(q, message, front, false);
        return 0;
    }
    // A thread that only polls still unwinds at shut-down here.
    if (is_exited()) throw thread_terminated();
    dequeue_external_messages(rdram);
    while (q_full(rdram, q)) {
        if (flag != os::mesg_block) return -1;
        check_can_block();
        thread_queue_insert(rdram, senders_list(q), this_thread());
        run_next_thread_and_wait(rdram);
    }
    store_message(rdram, q, message, front);
    check_running_queue(rdram);
    return 0;
}

// A queue record outside the writable game memory is never followed.
bool queue_address_valid(int32_t q) { return recomp::in_writable_memory((uint32_t)q, mesg_queue::size); }

// Retries the kept messages in arrival order; those whose queue is still
// full stay.
void retry_kept(uint8_t* rdram) {
    std::lock_guard lock(g_kept_mutex);
    std::erase_if(g_kept, [&](const QueuedMessage& m) { return deliver(rdram, m); });
}

void deliver_or_keep(uint8_t* rdram, const QueuedMessage& m) {
    if (deliver(rdram, m)) return;
    std::lock_guard lock(g_kept_mutex);
    g_kept.push_back(m);
}

void handle_one(uint8_t* rdram, const QueuedMessage& m) {
    if (is_exited()) throw thread_terminated();
    retry_kept(rdram);
    deliver_or_keep(rdram, m);
}

} // namespace

void set_message_queue_control(const MessageQueueControl& c) {
    const bool flags[7] = {c.requeue_timer, c.requeue_sp, c.requeue_si, c.requeue_ai,
                           c.requeue_vi,    c.requeue_pi, c.requeue_dp};
    uint32_t bits = 0;
    for (uint32_t i = 0; i < 7; i++) bits |= flags[i] ? 1u << i : 0u;
    g_requeue_enabled.store(bits);
}

void enqueue_external_message_src(int32_t queue, uint32_t message, bool front, EventMessageSource source) {
    bool requeue = (g_requeue_enabled.load() >> (uint32_t)source) & 1u;
    enqueue_external_message(queue, message, front, requeue);
}

void enqueue_external_message(int32_t queue, uint32_t message, bool front, bool requeue) {
    if (!queue_address_valid(queue)) {
        drimzel::log::warning(drimzel::log::os, "Dropped message 0x%08X for a queue outside game memory (0x%08X)",
                              message, (uint32_t)queue);
        return;
    }
    g_external_messages.enqueue(QueuedMessage{queue, message, front, requeue});
}

void dequeue_external_messages(uint8_t* rdram) {
    retry_kept(rdram);
    QueuedMessage m;
    while (g_external_messages.try_dequeue(m)) deliver_or_keep(rdram, m);
}

void wait_for_external_message(uint8_t* rdram) {
    QueuedMessage m;
    while (!g_external_messages.wait_dequeue_timed(m, shutdown_slice_us)) {
        if (is_exited()) throw thread_terminated();
    }
    handle_one(rdram, m);
}

void wait_for_external_message_timed(uint8_t* rdram, uint32_t milliseconds) {
    if (is_exited()) throw thread_terminated();
    QueuedMessage m;
    if (!g_external_messages.wait_dequeue_timed(m, (int64_t)milliseconds * 1000)) return;
    handle_one(rdram, m);
}

void osCreateMesgQueue(uint8_t* rdram, int32_t queue, int32_t messages, int32_t count) {
    recomp::set(rdram, (GameAddr)queue, mesg_queue::receivers, 0);
    recomp::set(rdram, (GameAddr)queue, mesg_queue::senders, 0);
    q_set(rdram, queue, mesg_queue::valid_count, 0);
    q_set(rdram, queue, mesg_queue::first, 0);
    q_set(rdram, queue, mesg_queue::message_count, count);
    recomp::set(rdram, (GameAddr)queue, mesg_queue::messages, (uint32_t)messages);
}

int32_t osSendMesg(uint8_t* rdram, int32_t queue, uint32_t message, int32_t flag) {
    return send(rdram, queue, message, flag, false);
}

int32_t osJamMesg(uint8_t* rdram, int32_t queue, uint32_t message, int32_t flag) {
    return send(rdram, queue, message, flag, true);
}

int32_t osRecvMesg(uint8_t* rdram, int32_t queue, int32_t out, int32_t flag) {
    if (is_exited()) throw thread_terminated();
    dequeue_external_messages(rdram);
    // A thread that polls without blocking would otherwise keep the game
    // from a more urgent thread the delivered messages woke, for ever.
    if (flag != os::mesg_block) check_running_queue(rdram);
    while (q_empty(rdram, queue)) {
        if (flag != os::mesg_block) return -1;
        check_can_block();
        thread_queue_insert(rdram, receivers_list(queue), this_thread());
        run_next_thread_and_wait(rdram);
    }
    int32_t first = q_first(rdram, queue);
    if (out != 0)
        recomp::store_w(rdram, (GameAddr)out, recomp::mem_wu(rdram, q_array(rdram, queue) + 4u * (uint32_t)first));
    q_set(rdram, queue, mesg_queue::first, recomp::rem_s32(first + 1, q_count(rdram, queue)));
    q_set(rdram, queue, mesg_queue::valid_count, q_valid(rdram, queue) - 1);
    if (!thread_queue_empty(rdram, senders_list(queue))) {
        schedule_running_thread(rdram, thread_queue_pop(rdram, senders_list(queue)));
    }
    check_running_queue(rdram);
    return 0;
}

int32_t MQ_GET_COUNT(uint8_t* rdram, int32_t queue) { return q_valid(rdram, queue); }
bool MQ_IS_EMPTY(uint8_t* rdram, int32_t queue) { return q_empty(rdram, queue); }
bool MQ_IS_FULL(uint8_t* rdram, int32_t queue) { return q_full(rdram, queue); }

void wait_until_any_holds_message(uint8_t* rdram, std::span<const int32_t> queues) {
    for (;;) {
        if (is_exited()) throw thread_terminated();
        dequeue_external_messages(rdram);
        check_running_queue(rdram);
        for (int32_t q : queues)
            if (!q_empty(rdram, q)) return;
        wait_for_external_message(rdram);
    }
}

void discard_external_messages() {
    QueuedMessage m;
    while (g_external_messages.try_dequeue(m)) {}
    std::lock_guard lock(g_kept_mutex);
    g_kept.clear();
}

} // namespace kelvarn
