/*
 * Passes configuration, swap chain size and interpolation progress between threads, with one mutex
 * for the first two and another for the interpolation entries. One side opens an entry with
 * beginInterpolationEntry and reports each finished frame against the returned index; the other
 * waits for frame k and stores how many frames it has shown. Changes to an entry notify the shared
 * condition variable, so both kinds of wait test their predicates again.
 */
#include "veltra/shared_queue_resources.hpp"

namespace Veltra {

SharedQueueResources::SharedQueueResources(uint64_t rdramSize) : framebufferManager(rdramSize) {}

void SharedQueueResources::handOverUserConfiguration(const UserConfiguration& configuration, bool discard) {
    std::lock_guard lock(configurationMutex);
    userConfig = configuration;
    userConfigChanged = true;
    discardFramebuffers = discard;
    configurationApplied = false;
}

// Moves a handed-over configuration from changed to applied. Without a pending change it does
// nothing, so repeated calls are harmless.
void SharedQueueResources::confirmUserConfiguration() {
    std::lock_guard lock(configurationMutex);
    if (userConfigChanged) {
        configurationApplied = true;
        userConfigChanged = false;
    }
}

void SharedQueueResources::storeSwapChainSize(uint32_t width, uint32_t height) {
    std::lock_guard lock(configurationMutex);
    // Only a real difference raises the flag; storing the same size again leaves it as it was.
    if (width != swapChainWidth || height != swapChainHeight) {
        swapChainWidth = width;
        swapChainHeight = height;
        swapChainSizeChanged = true;
    }
}

uint32_t SharedQueueResources::beginInterpolationEntry(bool newPresent, bool waitForShown, uint32_t frameCount) {
    std::unique_lock lock(interpolationMutex);
    if (newPresent) {
        // The XOR alternates between entries 0 and 1, so the previous present's counters survive
        // while the new one is filled.
        interpolationIndex ^= 1;
    } else if (waitForShown) {
        const InterpolationEntry& current = interpolationEntries[interpolationIndex];
        // The same entry is about to be reused, so its rendered frames must be shown first. A
        // shown count of zero passes at once.
        interpolationCondition.wait(lock, [&] { return current.shown == 0 || current.shown >= current.rendered; });
    }
    InterpolationEntry& entry = interpolationEntries[interpolationIndex];
    entry.truncated = false;
    entry.shown = 0;
    entry.rendered = 0;
    entry.frameCount = frameCount;
    interpolationCondition.notify_all();
    return interpolationIndex;
}

void SharedQueueResources::frameRendered(uint32_t index, bool truncate) {
    std::lock_guard lock(interpolationMutex);
    InterpolationEntry& entry = interpolationEntries[index];
    entry.truncated = truncate;
    entry.rendered++;
    interpolationCondition.notify_all();
}

void SharedQueueResources::truncateInterpolationEntry(uint32_t index) {
    std::lock_guard lock(interpolationMutex);
    interpolationEntries[index].truncated = true;
    interpolationCondition.notify_all();
}

bool SharedQueueResources::waitForInterpolatedFrame(uint32_t index, uint32_t k) {
    std::unique_lock lock(interpolationMutex);
    const InterpolationEntry& entry = interpolationEntries[index];
    // A truncated entry ends the wait even when fewer than k frames were
    // rendered: nothing would raise rendered again until the entry is
    // reused.
    interpolationCondition.wait(lock, [&] { return entry.rendered > k || entry.truncated; });
    // k counts from zero: frame 0 is ready once rendered is 1. False means the entry was truncated
    // before frame k was rendered.
    return entry.rendered > k;
}

void SharedQueueResources::storeInterpolationShown(uint32_t index, uint32_t shown) {
    std::lock_guard lock(interpolationMutex);
    interpolationEntries[index].shown = shown;
    interpolationCondition.notify_all();
}

void SharedQueueResources::skipInterpolation() {
    std::lock_guard lock(interpolationMutex);
    InterpolationEntry& entry = interpolationEntries[interpolationIndex];
    // Counting all planned frames as shown lets a wait in beginInterpolationEntry pass without any
    // being presented.
    entry.shown = entry.frameCount;
    interpolationCondition.notify_all();
}

void SharedQueueResources::closeInterpolationEntries() {
    std::lock_guard lock(interpolationMutex);
    for (InterpolationEntry& entry : interpolationEntries) {
        // Truncating both entries releases every thread blocked in waitForInterpolatedFrame,
        // whichever index it waits on.
        entry.truncated = true;
    }
    interpolationCondition.notify_all();
}

} // namespace Veltra
