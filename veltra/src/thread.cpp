/*
 * Names the calling thread and puts it to sleep through POSIX calls.
 */
#include "veltra/thread.hpp"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace Veltra {

namespace {

// The longest name the kernel keeps, without the terminating zero.
constexpr size_t ThreadNameLimit = 15;

} // namespace

void Thread::setCurrentThreadName(const std::string& name) {
    // Longer names are cut here because pthread_setname_np refuses them whole.
    const std::string kept = name.substr(0, ThreadNameLimit);
    pthread_setname_np(pthread_self(), kept.c_str());
}

void Thread::setCurrentThreadPriority(Priority) {}

void Thread::sleepMilliseconds(uint32_t milliseconds) {
    if (milliseconds == 0) {
        return;
    }

    timespec remaining{};
    remaining.tv_sec = time_t(milliseconds / 1000);
    remaining.tv_nsec = long(milliseconds % 1000) * 1000000L;
    // When a signal interrupts it, nanosleep stores the unslept time in remaining, so the next
    // pass sleeps only that.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {}
}

} // namespace Veltra
