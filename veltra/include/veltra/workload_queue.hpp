// The workloads on their way from the display-list thread to the GPU: a ring
// of four Workloads, the thread "Veltra Workload" that takes the published
// ones in turn, decides how many frames to draw of each (interpolated frames
// up to the target refresh rate) and draws them, and the thread
// "Veltra Idle" that keeps the GPU busy with a trivial dispatch while the
// renderer idles.
//
// Ring protocol (one producer, one consumer): the producer fills
// workloads[writeCursor] and publishes it with advanceToNextWorkload; the
// workload thread takes workloads[threadCursor]; after a workload was drawn
// (unless it was a paused repeat) barrierCursor advances. The producer never
// publishes onto barrierCursor, so the slot drawn last stays intact for
// repeatLastWorkload. At start barrierCursor is 3: slots 0 and 1 publish at
// once, and publishing slot 2 waits until slot 0 was drawn.
//
// Locks of the workload thread, outermost first: renderMutex for a whole
// workload; inside it, one at a time, the shared framebuffer, configuration
// and interpolation mutexes, and per frame the shared render-target mutex
// with submitMutex inside it. cursorMutex and workloadIdMutex are taken
// alone. The idle thread only try-locks submitMutex. Functions whose names
// begin with "thread" run on the workload thread only.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "pelvrin/render_interface.h"
#include "veltra/framebuffer_change.hpp"
#include "veltra/framebuffer_renderer.hpp"
#include "veltra/game_frame.hpp"
#include "veltra/look_at_processor.hpp"
#include "veltra/math_types.hpp"
#include "veltra/projection_processor.hpp"
#include "veltra/render_framebuffer_manager.hpp"
#include "veltra/render_target.hpp"
#include "veltra/render_target_manager.hpp"
#include "veltra/rsp_processor.hpp"
#include "veltra/tile_processor.hpp"
#include "veltra/timers.hpp"
#include "veltra/transform_processor.hpp"
#include "veltra/user_configuration.hpp"
#include "veltra/vertex_processor.hpp"
#include "veltra/workload.hpp"

namespace Veltra {

class BufferUploader;
class PresentQueue;
class RasterShaderCache;
class ShaderLibrary;
class TextureCache;
struct RenderWorker;
struct SharedQueueResources;

class WorkloadQueue {
public:
    // What setup is given; every pointer is borrowed.
    struct External {
        pelvrin::RenderDevice* device = nullptr;
        RenderWorker* workloadGraphicsWorker = nullptr;
        BufferUploader* workloadExtraUploader = nullptr;    // extra-parameter uploads
        BufferUploader* workloadVelocityUploader = nullptr; // uploads of frame matching
        BufferUploader* workloadTilesUploader = nullptr;    // GPU-tile uploads
        PresentQueue* presentQueue = nullptr;
        SharedQueueResources* sharedResources = nullptr;
        RasterShaderCache* rasterShaderCache = nullptr;
        TextureCache* textureCache = nullptr;
        const ShaderLibrary* shaderLibrary = nullptr;
        UserConfiguration::GraphicsAPI graphicsAPI = UserConfiguration::GraphicsAPI::Automatic;
        // The idle work keeps a GPU's clocks up between workloads; on a CPU
        // device there are none to keep up and it would only spend the
        // CPU the game and the rasteriser need, so it never runs there.
        pelvrin::RenderDeviceType deviceType = pelvrin::RenderDeviceType::UNKNOWN;
    };

    // What the workload thread draws one workload with, rebuilt from the
    // shared configuration for every workload.
    struct WorkloadConfiguration {
        math::float2 resolutionScale{1.0f, 1.0f};
        float resolutionScaleZ = 0.0f; // unused
        float resolutionScaleW = 0.0f; // unused
        uint32_t downsampleMultiplier = 1;
        bool extraUpload = false; // never set: the paths that test it stay inactive
        float nativeAspect = 1.0f;
        float aspectRatio = 1.0f;
        float aspectRatioScale = 1.0f;
        float extAspectWeight = 1.0f;
        uint32_t targetRate = 0;
        bool postBlendNoise = false;
        bool postBlendNoiseNegative = false;
    };

    // What a test sees of one drawn frame (frameHook, before it is drawn).
    struct FrameRecord {
        uint64_t workloadId = 0;
        uint32_t frame = 0;       // k, counting skipped frames
        uint32_t frameCount = 0;  // g
        float curWeight = 1.0f;   // wCur
        float prevWeight = 0.0f;  // wPrev
        float delta = 0.0f;       // seconds
        uint32_t targetIndex = 0; // the interpolated target's frame index, 0 for none
        bool interpolating = false;
    };

    WorkloadQueue();
    ~WorkloadQueue();
    WorkloadQueue(const WorkloadQueue&) = delete;
    WorkloadQueue& operator=(const WorkloadQueue&) = delete;

    // Not used while the threads run.
    void reset();
    // Copies the record, creates the processors, the framebuffer renderer,
    // the framebuffer manager and the query pool, and starts the workload
    // thread, then the idle thread.
    void setup(const External& external);

    // Producer side (the display-list thread).
    // Publishes workloads[writeCursor]; waits while the next slot is the
    // barrier (the ring is full).
    void advanceToNextWorkload();
    // The workload thread takes the last published workload again.
    void repeatLastWorkload();
    // writeCursor - 1, wrapping 0 to 3. Read without the lock: the producer
    // is the only writer of writeCursor.
    uint32_t previousWriteCursor() const;
    // Returns when the workload thread is between workloads.
    void waitForIdle();
    // Returns when a workload of at least this id had its first frame drawn,
    // or when the queue stopped running.
    void waitForWorkloadId(uint64_t waitId);

    // Drops the framebuffers, the dummy depth target and the renderer's
    // dummies, for a new sample count. The caller waited for both queues.
    void updateMultisampling();

    // Workload thread.
    void threadConfigurationUpdate(interop::uint2 fbSize, WorkloadConfiguration& configuration);
    void threadConfigurationValidate();
    // After a new swap-chain size or a discard: waits for the present
    // thread to show what it has, then drops the targets sized for the old
    // picture.
    void threadDropSizedTargets();
    void threadAdvanceBarrier();
    void threadAdvanceWorkloadId(uint64_t id);
    // What one drawn frame of a workload is drawn with.
    struct FrameParams {
        GameFrame& curFrame;
        const GameFrame& prevFrame;
        const WorkloadConfiguration& configuration;
        const DebuggerRenderer& debuggerRenderer;
        float curFrameWeight = 1.0f;
        float prevFrameWeight = 0.0f;
        float deltaTime = 0.0f;     // seconds
        RenderTargetKey presentKey; // the presented pair's colour target, empty for none
        int32_t presentFbPairIndex = -1;
        RenderTarget* interpolatedTarget = nullptr; // the presented pair is drawn into it; null for none
        uint32_t interpolatedFrameIndex = 0;
        bool uploadedMatch = false; // the matching submitted velocities to its uploader
        bool extraUpload = false;
        bool tilesChanged = false;
        bool lookAtChanged = false;
    };
    // Draws one frame of the current game frame (see workload_queue_frame.cpp).
    void threadRenderFrame(const FrameParams& frame);
    void renderThreadLoop();
    void idleThreadLoop();

    // The frame-rate accumulators of the workload thread: target frames and
    // game frames drawn so far (accT, accR), in frames per second summed per
    // picture, the rates they were summed at, and whether a wait for the
    // present thread left a picture to drop from the next workload.
    struct RateAccumulators {
        uint64_t accT = 0;
        uint64_t accR = 0;
        uint32_t lastR = 0;
        uint32_t lastT = 0;
        bool carry = false;
        // Both sums back to 0, at rates R and T.
        void restart(uint32_t R, uint32_t T);
    };
    // How the pictures of one workload are drawn.
    struct WorkloadPlan {
        RenderTargetKey presentKey; // the presented pair's colour target, empty for none
        int32_t presentPairIndex = -1;
        uint32_t gameRate = 0;   // R
        uint32_t targetRate = 0; // T
        uint32_t frameCount = 1; // g
        float delta = 0.0f;      // seconds a picture stands for
        bool interpolating = false;
        bool uploadedMatch = false;
        bool tilesChanged = false;
        bool lookAtChanged = false;
        bool newPresent = false; // the workload presents a picture the one before did not
        uint32_t entryIndex = 0; // its interpolation entry
        bool multisampled = false;
    };
    // The steps of renderThreadLoop, in order. False when the queue stopped.
    bool threadTakeNextSlot(uint32_t& slot);
    void threadWaitForPresentId(const Workload& workload);
    void threadAdvanceGameFrames(uint32_t slot, const Workload& workload);
    void threadFindPresentPair(const Workload& workload, WorkloadPlan& plan);
    void threadPlanPictures(Workload& workload, const WorkloadConfiguration& configuration, RateAccumulators& rates,
                            WorkloadPlan& plan);
    void threadPrepareInterpolatedTargets(WorkloadPlan& plan);
    void threadDrawPictures(Workload& workload, const WorkloadConfiguration& configuration, RateAccumulators& rates,
                            const WorkloadPlan& plan, ElapsedTimer& elapsed);
    // The interpolated target of a picture, once the previous present has
    // shown what it drew into it.
    bool threadReportInterpolatedPicture(const WorkloadPlan& plan, uint32_t k, RateAccumulators& rates);
    RenderTarget* threadTakeInterpolatedTarget(const WorkloadPlan& plan, uint32_t targetIndex, RateAccumulators& rates);

    WorkloadRing ring() { return WorkloadRing(workloads); }

    External ext;
    std::array<Workload, workloadRingSize> workloads;
    uint32_t threadCursor = 0;
    uint32_t writeCursor = 0;
    uint32_t barrierCursor = 3;
    std::mutex cursorMutex;
    std::condition_variable cursorChanged;
    uint64_t renderedWorkloadId = 0;
    uint64_t lastPresentId = 0;
    std::mutex workloadIdMutex;
    std::condition_variable workloadIdChanged;
    std::thread renderThread;
    std::thread idleThread;
    bool idleActive = false;
    std::mutex idleMutex;
    std::condition_variable idleChanged;
    std::mutex submitMutex;
    std::mutex renderMutex;
    std::atomic<bool> running{false};
    std::atomic<bool> developerFlag{false};
    std::atomic<bool> ubershadersOnly{false};
    std::atomic<bool> ubershadersVisible{false};
    std::unique_ptr<FramebufferRenderer> framebufferRenderer;
    std::unique_ptr<RenderFramebufferManager> renderFramebufferManager;
    TileProcessor tileProcessor;
    LookAtProcessor lookAtProcessor;
    TransformProcessor transformProcessor;
    ProjectionProcessor projectionProcessor;
    std::unique_ptr<RSPProcessor> rspProcessor;
    std::unique_ptr<VertexProcessor> vertexProcessor;
    std::unique_ptr<RenderTarget> dummyDepthTarget;
    std::unique_ptr<pelvrin::RenderQueryPool> queryPool;
    FramebufferChangePool fbChangePool;
    ProfilingTimer rendererTimer{120};
    ProfilingTimer gpuTimer{120};
    ProfilingTimer matchingTimer{120};
    ProfilingTimer workloadTimer{120};
    std::array<GameFrame, 2> gameFrames;
    uint32_t prevFrameIndex = 1;
    uint32_t curFrameIndex = 0;

    // Tests: called on the workload thread before each drawn frame. Set
    // before setup.
    std::function<void(const FrameRecord&)> frameHook;
    // Tests that count frames turn the time budget off, so that a slow
    // machine does not skip frames.
    bool budgetSkips = true;
};

} // namespace Veltra
