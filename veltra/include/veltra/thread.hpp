#pragma once

#include <cstdint>
#include <string>

namespace Veltra {

struct Thread {
    // Scheduling levels a renderer thread may ask for.
    enum class Priority : int32_t {
        Lowest = 0,
        Low = 1,
        Normal = 2,
        High = 3,
    };

    // Names the calling thread. Linux keeps 15 characters; longer names are
    // cut to that length.
    static void setCurrentThreadName(const std::string& name);

    // Has no effect on this platform.
    static void setCurrentThreadPriority(Priority priority);

    // Sleeps the whole time even when signals interrupt the sleep.
    static void sleepMilliseconds(uint32_t milliseconds);
};

} // namespace Veltra
