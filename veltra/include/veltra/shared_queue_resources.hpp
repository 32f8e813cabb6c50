#pragma once

// The one record through which the application thread, the workload thread
// and the present thread exchange configuration, swap-chain and frame-rate
// facts, the render-side framebuffer and render-target state, and the
// interpolated frames the workload thread renders for the present thread.
//
// Each group of fields is read and written only under its mutex:
// - configurationMutex: everything from swapChainWidth to
//   configurationApplied;
// - framebufferMutex: earlyPresentAddresses and pairAddresses (gameRate is
//   written beside them by the workload thread);
// - interpolationMutex: interpolationEntries and interpolationIndex, with
//   interpolationCondition signalled on every change of them;
// - renderTargetMutex: held by the workload thread while it renders a frame
//   and by the present thread while it uses a render-side target that is
//   not an interpolated one.
// The helpers below take the mutex of their group themselves; code that
// reads several fields at once takes the mutex and reads them directly.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "veltra/framebuffer_manager.hpp"
#include "veltra/math_types.hpp"
#include "veltra/options.hpp"
#include "veltra/render_target.hpp"
#include "veltra/render_target_manager.hpp"
#include "veltra/user_configuration.hpp"

namespace Veltra {

// The frames of one present's interpolation: the workload thread renders
// them into interpolatedTargets, the present thread shows them in order.
struct InterpolationEntry {
    uint32_t shown = 0;      // frames already presented
    uint32_t rendered = 0;   // frames already rendered
    uint32_t frameCount = 0; // frames planned
    bool truncated = false;  // no further frame will be rendered
};

struct SharedQueueResources {
    // rdramSize: the bytes of memory behind the RDRAM pointers the
    // render-side framebuffer manager is given.
    explicit SharedQueueResources(uint64_t rdramSize);
    SharedQueueResources(const SharedQueueResources&) = delete;
    SharedQueueResources& operator=(const SharedQueueResources&) = delete;

    // Configuration hand-over, each under configurationMutex.
    // The application's copy of the user configuration: the workload thread
    // applies it with its next workload, dropping the framebuffers' GPU
    // contents when asked.
    void handOverUserConfiguration(const UserConfiguration& configuration, bool discard);
    // The workload thread after a workload drawn with the configuration:
    // a handed-over user configuration counts as applied from now on.
    void confirmUserConfiguration();
    // A swap-chain size learnt by the application or the present thread;
    // raises swapChainSizeChanged when it differs from the stored one.
    void storeSwapChainSize(uint32_t width, uint32_t height);

    // Interpolated frames, each under interpolationMutex and followed by a
    // notification of interpolationCondition. The two entries are used in
    // turn, one per present.
    //
    // Workload thread: selects the entry of a workload and plans its frames.
    // A workload of a new present switches to the other entry; a further
    // workload of the same present first waits, when waitForShown, until the
    // present thread has shown what was rendered of the current entry (or
    // has not started on it). The entry is reset to frameCount frames.
    // Returns its index.
    uint32_t beginInterpolationEntry(bool newPresent, bool waitForShown, uint32_t frameCount);
    // One more frame of the entry is in its target; truncate says that no
    // further one follows.
    void frameRendered(uint32_t index, bool truncate);
    // No further frame follows for the entry.
    void truncateInterpolationEntry(uint32_t index);
    // Present thread: waits until frame k of the entry is rendered (true),
    // or until the entry is truncated before it (false: show what was
    // rendered).
    bool waitForInterpolatedFrame(uint32_t index, uint32_t k);
    // The present thread has shown this many frames of the entry.
    void storeInterpolationShown(uint32_t index, uint32_t shown);
    // A skipped present: the current entry counts as wholly shown.
    void skipInterpolation();
    // Both entries are truncated, so that no thread keeps waiting for
    // frames whose targets are about to be destroyed.
    void closeInterpolationEntries();

    uint32_t swapChainWidth = 0;
    uint32_t swapChainHeight = 0;
    uint32_t displayRefreshRate = 0;
    math::float2 resolutionScale{1.0f, 1.0f};
    uint32_t targetRate = 0;
    UserConfiguration userConfig;
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;
    bool swapChainSizeChanged = false;
    // Raised at construction, so that the first workload applies the
    // initial configuration.
    bool userConfigChanged = true;
    bool discardFramebuffers = true;
    std::atomic<bool> configurationApplied{false};
    std::mutex configurationMutex;
    FramebufferManager framebufferManager;
    RenderTargetManager renderTargetManager;
    std::mutex framebufferMutex;
    uint32_t gameRate = 0;
    std::vector<uint32_t> earlyPresentAddresses;
    std::unordered_set<uint32_t> pairAddresses;
    std::vector<std::unique_ptr<RenderTarget>> interpolatedTargets;
    InterpolationEntry interpolationEntries[2];
    uint32_t interpolationIndex = 0;
    std::mutex interpolationMutex;
    std::condition_variable interpolationCondition;
    std::mutex renderTargetMutex;
};

} // namespace Veltra
