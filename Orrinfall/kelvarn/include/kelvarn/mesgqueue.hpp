// Message queues in game memory, and the external messages through which
// every other host thread reaches them.
#pragma once

#include <cstdint>
#include <span>

#include "recomp/gamecode.hpp"

namespace kelvarn {

// The game's message queue record (OSMesgQueue, 24 bytes).
struct mesg_queue : recomp::Record<0x18> {
    static constexpr auto receivers = field<uint32_t>(0x00);    // threads waiting for a message
    static constexpr auto senders = field<uint32_t>(0x04);      // threads waiting for room
    static constexpr auto valid_count = field<int32_t>(0x08);   // messages held
    static constexpr auto first = field<int32_t>(0x0C);         // index of the oldest message
    static constexpr auto message_count = field<int32_t>(0x10); // capacity
    static constexpr auto messages = field<uint32_t>(0x14);     // address of the message array (words)
};

enum class EventMessageSource : uint32_t { Timer = 0, SP = 1, SI = 2, AI = 3, VI = 4, PI = 5, DP = 6 };

// Per source: true keeps a message for a full queue and retries it at each
// later delivery; false drops it.
struct MessageQueueControl {
    bool requeue_timer = false;
    bool requeue_sp = false;
    bool requeue_si = false;
    bool requeue_ai = false;
    bool requeue_vi = false;
    bool requeue_pi = false;
    bool requeue_dp = false;
};

void set_message_queue_control(const MessageQueueControl& control);

// Posts a message from any host thread; a game thread delivers it later.
// A queue address outside the writable game memory is dropped with a line
// on standard error.
void enqueue_external_message_src(int32_t queue, uint32_t message, bool front, EventMessageSource source);
void enqueue_external_message(int32_t queue, uint32_t message, bool front, bool requeue);
// Delivers every external message available now; never blocks.
void dequeue_external_messages(uint8_t* rdram);
// Waits for one external message and delivers it (throws thread_terminated
// at shut-down).
void wait_for_external_message(uint8_t* rdram);
void wait_for_external_message_timed(uint8_t* rdram, uint32_t milliseconds);
// For a game thread that polls queues without blocking: returns once one of
// the queues holds a message. Until then it delivers external messages,
// hands the game to any more urgent thread they make runnable, and sleeps
// while nothing arrives (throws thread_terminated at shut-down).
void wait_until_any_holds_message(uint8_t* rdram, std::span<const int32_t> queues);

void osCreateMesgQueue(uint8_t* rdram, int32_t queue, int32_t messages, int32_t count);
int32_t osSendMesg(uint8_t* rdram, int32_t queue, uint32_t message, int32_t flag);
int32_t osJamMesg(uint8_t* rdram, int32_t queue, uint32_t message, int32_t flag);
int32_t osRecvMesg(uint8_t* rdram, int32_t queue, int32_t out, int32_t flag);

int32_t MQ_GET_COUNT(uint8_t* rdram, int32_t queue);
bool MQ_IS_EMPTY(uint8_t* rdram, int32_t queue);
bool MQ_IS_FULL(uint8_t* rdram, int32_t queue);

// Discards every pending external message (test support).
void discard_external_messages();

} // namespace kelvarn
