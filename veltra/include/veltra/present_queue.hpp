// The screen updates on their way to the swap chain: a ring of four Present
// records and the thread "Veltra Present". The display-list state fills the
// Present at writeCursor for every VI picture it shows, with the id of the
// workload that draws it, and publishes it with advanceToNextPresent. The
// present thread waits until that workload was drawn, finds the GPU image
// the VI registers point at (or decodes the RDRAM copy), draws it onto the
// swap chain through the VI renderer, adds the Draw render hook and the
// developer overlay, and presents; interpolated frames the workload thread
// rendered for the picture follow one after another, paced to the target
// rate. Of several queued presents only the newest is drawn: the older ones
// are skipped, their ids published and their frames counted as shown.
//
// Ring protocol (one producer, one consumer): the producer writes a slot
// only between barrierCursor and writeCursor; the present thread advances
// barrierCursor once it is done with a slot, unless the present was a paused
// repeat. Lock order on the present thread: presentMutex first; under it,
// one at a time, the shared configuration mutex, framebufferOperationMutex
// and the shared framebuffer mutex; then the shared render-target mutex,
// which stays held while inspectorMutex is taken for the first frame. The
// interpolation mutex and presentIdMutex are taken alone.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pelvrin/render_interface.h"
#include "veltra/framebuffer.hpp"
#include "veltra/framebuffer_change.hpp"
#include "veltra/framebuffer_operation.hpp"
#include "veltra/timers.hpp"
#include "veltra/user_configuration.hpp"
#include "veltra/vi.hpp"

namespace Veltra {

class ApplicationWindow;
class Inspector;
class RenderTarget;
class ShaderLibrary;
class VIRenderer;
class WorkloadQueue;
struct RenderWorker;
struct SharedQueueResources;

// One screen update.
struct Present {
    VI vi;
    // The RDRAM bytes of the shown framebuffer (host word order), shown when
    // no render-side framebuffer matches.
    std::vector<uint8_t> framebufferBytes;
    // Render-side work on the shown framebuffer before it is shown.
    std::vector<FramebufferOperation> framebufferOperations;
    uint32_t debuggerFramebufferAddress = 0;
    bool useDebuggerFramebuffer = false;
    bool paused = false; // a repeat while the debugger pauses the game
    uint64_t presentId = 0;
    uint64_t workloadId = 0; // the workload that must be drawn first
};

// Render hooks of a host that embeds the renderer; null unless set.
using RenderHookInit = void (*)(pelvrin::RenderInterface*, pelvrin::RenderDevice*);
using RenderHookDraw = void (*)(pelvrin::RenderCommandList*, pelvrin::RenderFramebuffer*);
using RenderHookDeinit = void (*)();

class PresentQueue {
public:
    // What setup is given; every pointer is borrowed.
    struct External {
        ApplicationWindow* appWindow = nullptr;
        pelvrin::RenderDevice* device = nullptr;
        pelvrin::RenderSwapChain* swapChain = nullptr;
        RenderWorker* presentGraphicsWorker = nullptr;
        WorkloadQueue* workloadQueue = nullptr;
        SharedQueueResources* sharedResources = nullptr;
        const ShaderLibrary* shaderLibrary = nullptr;
        UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI::Automatic;
    };

    PresentQueue();
    ~PresentQueue();
    PresentQueue(const PresentQueue&) = delete;
    PresentQueue& operator=(const PresentQueue&) = delete;

    // Copies the record, creates the VI renderer and starts the thread.
    void setup(const External& external);
    // The three cursors and presentId back to 0; not used while the thread
    // runs.
    void reset();

    // Producer side (the display-list thread).
    // Publishes presents[writeCursor]; waits while the next slot is the
    // barrier (the ring is full).
    void advanceToNextPresent();
    // The present thread shows the last written slot again.
    void repeatLastPresent();
    // writeCursor - 1, wrapping 0 to 3.
    int32_t previousWriteCursor() const;
    // Returns when no present is being processed.
    void waitForIdle();
    // Returns when a present of at least this id was shown or skipped, or
    // when the queue stopped running.
    void waitForPresentId(uint64_t waitId);
    // The current interpolation entry counts as wholly shown.
    void skipInterpolation();

    static void SetRenderHooks(RenderHookInit init, RenderHookDraw draw, RenderHookDeinit deinit);
    static RenderHookInit GetRenderHookInit();
    static RenderHookDraw GetRenderHookDraw();
    static RenderHookDeinit GetRenderHookDeinit();

    // Present thread.
    void threadLoop();
    // Its steps, over what it keeps from present to present: the next
    // present's slot taken (false once stopping), the swap chain resized and
    // its refresh rate read, the present's workload waited for (false when
    // the workload queue stopped), the present's operations released and the
    // barrier advanced, and at the end the acquire semaphore waited on.
    struct PresentLoop;
    bool waitForNextPresent(PresentLoop& loop);
    void keepSwapChainCurrent(PresentLoop& loop);
    bool waitForPresentWorkload(const Present& present);
    void releasePresent(Present& present);
    void releaseAcquireSemaphore(PresentLoop& loop);
    uint32_t windowRefreshRate() const;
    // Shows one present: its settings copied, its framebuffer operations
    // performed, its picture chosen, then each of its frames drawn and
    // presented.
    void threadPresent(const Present& present, bool& swapChainValid);

    // What a present reads of the shared resources, copied once at its
    // start.
    struct PresentSettings {
        math::float2 resolutionScale;
        int32_t presentationMode = 0;
        bool removeBlackBorders = false;
        UserConfiguration::Filtering filtering = UserConfiguration::Filtering::AntiAliasedPixelScaling;
        uint32_t targetRate = 0;
        uint32_t gameRate = 0;
        bool multisampled = false;
        uint32_t interpolationIndex = 0;
    };
    // The picture of a present: the target its first frame shows (none for
    // a black screen) and how many frames it has.
    struct PresentPicture {
        RenderTarget* target = nullptr;
        uint32_t frames = 1;
    };
    // One frame of a present: the target it shows and the value its
    // interpolation entry's shown count takes once it is drawn.
    struct PresentFrame {
        RenderTarget* texture = nullptr;
        std::optional<uint32_t> shown;
    };

    PresentSettings copyPresentSettings();
    void performFramebufferOperations(const Present& present, const PresentSettings& settings);
    // Locks targetLock when the VI shows a picture; it stays held until the
    // first frame is presented unless the picture has interpolated frames.
    PresentPicture choosePicture(const Present& present, const PresentSettings& settings,
                                 std::unique_lock<std::mutex>& targetLock);
    // The framebuffer an early present shows in place of shown, marked
    // displayed; shown when none is chosen.
    Framebuffer* chooseEarlyPresent(const Present& present, int32_t presentationMode, Framebuffer* shown);
    // The colour target of a render-side framebuffer, with the last write of
    // its other target copied in; null when it is empty.
    RenderTarget* renderTargetPicture(const Framebuffer& shown);
    // The colour target the present's RDRAM bytes are decoded into; null
    // when it is empty.
    RenderTarget* decodeRDRAMPicture(const Present& present, uint32_t rowBytes);
    void pushShownVI(const Present& present, uint32_t fbWidth);
    void createSwapChainFramebuffers(bool swapChainValid);
    // May lower picture.frames when the workload thread truncated the
    // interpolation entry.
    PresentFrame framePicture(const PresentSettings& settings, uint32_t i, PresentPicture& picture);
    // Acquires a swap-chain image and draws the frame onto it; false when no
    // image was acquired (acquireRefused tells whether the swap chain
    // refused one).
    bool drawFrame(const Present& present, const PresentSettings& settings, RenderTarget* texture, bool& acquireRefused,
                   uint32_t& imageIndex);
    void presentFrame(const PresentSettings& settings, uint32_t imageIndex, bool& swapChainValid);
    void notifyPresentId(const Present& present);
    void threadAdvanceBarrier();

    External ext;
    std::array<Present, 4> presents;
    int32_t presentCursor = 0;
    int32_t writeCursor = 0;
    int32_t barrierCursor = 0;
    std::mutex cursorMutex;
    std::condition_variable cursorCondition;
    uint64_t presentId = 0;
    std::mutex presentIdMutex;
    std::condition_variable presentIdCondition;
    std::thread presentThread;
    std::mutex presentMutex;
    std::atomic<bool> running{false};
    // Pictures handed to the swap chain so far (each interpolated frame
    // one).
    std::atomic<uint64_t> framesPresented{0};
    // Presents passed over because a newer one was already waiting.
    std::atomic<uint64_t> presentsPassedOver{0};
    // Presents that reached no window: the swap chain had no images, refused
    // one or was lost while the present was shown.
    std::atomic<uint64_t> presentsNotShown{0};
    std::recursive_mutex inspectorMutex;
    std::mutex framebufferOperationMutex;
    Framebuffer screenFramebuffer;
    FramebufferChangePool screenChangePool;
    FramebufferChangePool ramChangePool;
    std::atomic<bool> presentFromRDRAM{false};
    std::vector<std::unique_ptr<pelvrin::RenderFramebuffer>> swapChainFramebuffers;
    std::unique_ptr<pelvrin::RenderCommandSemaphore> acquireSemaphore;
    std::vector<std::unique_ptr<pelvrin::RenderCommandSemaphore>> releaseSemaphores;
    std::unique_ptr<VIRenderer> viRenderer;
    std::unique_ptr<Inspector> inspector; // guarded by inspectorMutex
    ProfilingTimer presentProfiler{120};
    std::chrono::steady_clock::time_point lastPresentTime{};
    VIHistory viHistory;
    bool presentWaitSupported = false;
};

} // namespace Veltra
