// What the files of the mod registry share: the version order of
// dependencies and deprecations, and the queue to the configuration-saving
// thread.
#pragma once

#include <utility>

#include "recomp/mod_context.hpp"

namespace recomp::mods::detail {

// Numbers only: the suffix never takes part.
inline bool version_less(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.minor != b.minor) return a.minor < b.minor;
    return a.patch < b.patch;
}

template <typename T>
void enqueue(moodycamel::BlockingConcurrentQueue<ModConfigQueueItem>& queue, T item) {
    queue.enqueue(ModConfigQueueItem{std::move(item)});
}

} // namespace recomp::mods::detail
