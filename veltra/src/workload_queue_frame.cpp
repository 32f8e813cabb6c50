// One drawn frame of the workload thread: the interpolating processors over
// the game frame, then per workload the RSP passes, the sizing of every
// pair's targets, the draw calls turned into raster scenes, the recording
// of the pairs (their start and end operations around them, targets
// refreshed from what the game wrote to RDRAM), one execution and its GPU
// time.

#include <cmath>
#include <unordered_set>
#include <utility>
#include <vector>

#include "veltra/shared_queue_resources.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/workload_queue.hpp"

namespace Veltra {

namespace {

// Draws a frame by running a short-lived FrameDrawing under the shared render-target lock. Its
// steps pass data through the member flags set early in draw(), the thread's scratch lists and the
// state kept in the managers' framebuffers and targets. Each pair goes through preparePair() three
// times, for sizing, for its scene and for recording, so sizes have to be settled in the first
// round before the later ones look them up. Scenes and uploads are prepared first, then one
// command list is recorded, executed and waited for per workload, before the next workload reuses
// the same renderer and pools.
constexpr uint8_t depthFmt = 5;

// What the preparation of one pair finds out, for one frame.
struct PairSetup {
    // Stays null when the pair's colour image is really drawn as depth; in that case
    // depthFramebuffer is set instead. A pair that draws therefore has at least one of the two.
    Framebuffer* colorFramebuffer = nullptr;
    Framebuffer* depthFramebuffer = nullptr;
    uint32_t fbWidth = 0;
    // In unscaled lines, taken from the bottom of the drawn rectangle and not from a height of the
    // image.
    uint32_t fbHeight = 0;
    math::float2 resolutionScale{1.0f, 1.0f};
    uint32_t downsampleMultiplier = 1;
    // The pair's own size at its scale. targetWidth and targetHeight below can be larger, because
    // they also cover what the existing targets already hold.
    uint32_t scaledWidth = 0;
    uint32_t scaledHeight = 0;
    uint32_t misalignX = 0;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    // Identifies the framebuffer object built over the colour and depth targets. The depth part
    // keeps its default when the pair uses the dummy depth target.
    RenderFramebufferKey framebufferKey;
};

// One image of a pair as its target is refreshed: the framebuffer, the
// target drawn into, its kind and format, and whether the pair reloads it.
struct TargetImage {
    Framebuffer& framebuffer;
    RenderTarget* target = nullptr;
    Framebuffer::Type type = Framebuffer::Type::Color;
    uint8_t fmt = 0;
    bool reloadFromRam = false;
};

// The workload thread's scratch, emptied at each use.
struct FrameScratch {
    // A set, because several pairs and operations can resize the same target, whose framebuffers
    // need to be dropped once.
    std::unordered_set<RenderTarget*> resizedTargets;
    std::vector<std::pair<RenderTarget*, RenderTarget*>> targetCouples; // colour, depth
    std::vector<BufferUploader*> uploaders;
    std::vector<BufferUploader::Upload> tileUploads;
};

// Lives as long as the thread, so the containers can keep their storage between frames.
thread_local FrameScratch scratch;

// The steps of one drawn frame over the queue's processors, renderer and
// managers: the interpolating processors, then per workload of the frame
// its vertex passes, sizing, drawing, recording and GPU time.
class FrameDrawing {
public:
    // Keeps references to the queue and the frame parameters, so both must outlive the object. The
    // members initialise in their declaration order: shared comes before the two managers taken
    // from it, and worker before the command list taken from it.
    FrameDrawing(WorkloadQueue& queue, const WorkloadQueue::FrameParams& frame)
        : queue(queue), frame(frame), shared(*queue.ext.sharedResources), worker(queue.ext.workloadGraphicsWorker),
          list(worker->commandList.get()), framebuffers(shared.framebufferManager), targets(shared.renderTargetManager),
          // The render passes take the library as they record; none changes it.
          library(const_cast<ShaderLibrary*>(queue.ext.shaderLibrary)) {}

    // Under the shared render-target mutex.
    void draw() {
        // These two flags come first because the override below depends on multisampled, and the
        // processors read prevMatched.
        multisampled = targets.multisampling.sampleCount >= 2;
        prevMatched = frame.prevFrame.matched;
        runInterpolatingProcessors();

        framebuffers.resetTracking();
        // The presented framebuffer is drawn into the interpolated target.
        const bool overridden = frame.interpolatedTarget != nullptr && !multisampled;
        // With multisampling the pair keeps its own target, and recordPair() resolves it into the
        // interpolated target instead.
        if (overridden) {
            targets.setOverride(frame.presentKey, frame.interpolatedTarget);
        }
        // An index beyond the queue's workloads is skipped rather than read.
        for (const uint32_t workloadIndex : frame.curFrame.workloads) {
            if (workloadIndex < queue.workloads.size()) {
                drawWorkload(queue.workloads[workloadIndex]);
            }
        }
        // Uses the same condition as the set above, so the redirection ends with this frame and
        // the key goes back to its ordinary target.
        if (overridden) {
            targets.removeOverride(frame.presentKey);
        }
    }

private:
    void runInterpolatingProcessors();
    void drawWorkload(Workload& workload);
    void runVertexPasses(Workload& workload);
    // The pairs drawn: up to the inspector's chosen one, else all.
    uint32_t drawnPairCount(const Workload& workload) const;
    void sizeTargets(Workload& workload, uint32_t pairCount);
    void sizePairTargets(const PairSetup& setup);
    void resetRenderer(Workload& workload, uint32_t pairCount);
    void addPairScenes(Workload& workload, uint32_t pairCount);
    void submitTileUploads(Workload& workload);
    void collectUploaders();
    void recordAndExecute(Workload& workload, uint32_t pairCount);
    void recordPair(Workload& workload, uint32_t pairIndex, uint32_t& recorded);
    void recordPairTargetBarriers(const PairSetup& setup);
    void markPairWrites(const FramebufferPair& pair, const PairSetup& setup, bool depthRefilled);
    bool refreshTarget(Workload& workload, uint32_t pairIndex, const TargetImage& image);
    void logGpuTime();

    bool preparePair(const Workload& workload, uint32_t pairIndex, PairSetup& setup);

    WorkloadQueue& queue;
    const WorkloadQueue::FrameParams& frame;
    SharedQueueResources& shared;
    RenderWorker* worker;
    pelvrin::RenderCommandList* list;
    FramebufferManager& framebuffers;
    RenderTargetManager& targets;
    ShaderLibrary* library;
    bool multisampled = false;
    bool prevMatched = false;
    // Remembers whether the projection processor ran, so that collectUploaders() lists its
    // uploader under the same condition.
    bool runProjection = false;
    bool ubershadersOnly = false;
};

// The framebuffers and targets of a pair; false when the pair draws nothing
// (its scale is still the configuration's).
bool FrameDrawing::preparePair(const Workload& workload, uint32_t pairIndex, PairSetup& setup) {
    const FramebufferPair& pair = workload.fbPairs[pairIndex];
    // Callers reuse one PairSetup across pairs, so it is emptied first; otherwise a pair without
    // depth would inherit the pointers of the pair before it. The scale is filled in before the
    // early return because the start and end operations use it even for a pair that draws nothing.
    setup = PairSetup();
    setup.resolutionScale = frame.configuration.resolutionScale;
    if (pair.drawColorRect.isEmpty()) {
        return false;
    }

    setup.fbWidth = pair.colorImage.width;
    // The clamp to zero keeps a negative bottom from turning into a huge unsigned height.
    setup.fbHeight = uint32_t(std::max(pair.drawColorRect.bottom(true), 0));

    // A picture twice the height of the one the VI shows is drawn at half
    // the scale.
    const uint32_t limit = (workload.fbSize.y == 0) ? 360u : uint32_t(workload.fbSize.y * 1.5f);
    if (setup.fbHeight >= limit && setup.resolutionScale.y >= 2.0f) {
        setup.resolutionScale = {std::max(setup.resolutionScale.x / 2.0f, 1.0f),
                                 std::max(setup.resolutionScale.y / 2.0f, 1.0f)};
        // Integer division would turn a multiplier of 1 into 0, hence the lower bound.
        setup.downsampleMultiplier = std::max(frame.configuration.downsampleMultiplier / 2, 1u);
    } else {
        setup.downsampleMultiplier = frame.configuration.downsampleMultiplier;
    }

    // Three cases: depth is read or written, and its address is that of the colour image if the
    // pair draws depth through it; the colour image is depth but depth is neither read nor
    // written, which still needs the framebuffer being drawn into; or no depth at all, which
    // leaves the pointer null and leads to the dummy target.
    if (pair.depthRead || pair.depthWrite) {
        const uint32_t address = pair.depthFromColor ? pair.colorImage.address : pair.depthImage.address;
        setup.depthFramebuffer = &framebuffers.get(address, 2, setup.fbWidth, setup.fbHeight);
        setup.depthFramebuffer->usedAsDepth = true;
    } else if (pair.depthFromColor) {
        setup.depthFramebuffer = &framebuffers.get(pair.colorImage.address, 2, setup.fbWidth, setup.fbHeight);
    }

    if (!pair.depthFromColor) {
        setup.colorFramebuffer =
            &framebuffers.get(pair.colorImage.address, pair.colorImage.siz, setup.fbWidth, setup.fbHeight);
    }

    if (setup.colorFramebuffer != nullptr) {
        setup.framebufferKey.colorTargetKey = RenderTargetKey(pair.colorImage.address, pair.colorImage.width,
                                                              pair.colorImage.siz, Framebuffer::Type::Color);
        setup.colorTarget = targets.get(setup.framebufferKey.colorTargetKey, false);
        // The override can hand back the interpolated target here. Adding the frame index to the
        // key keeps the framebuffers of different interpolated frames apart.
        if (setup.colorTarget == frame.interpolatedTarget) {
            setup.framebufferKey.variant = frame.interpolatedFrameIndex;
        }
    }

    // The scale is adjusted to the framebuffer width before any size is computed from it. Callers
    // get this adjusted scale back, so the operations and write marks use the same one as the
    // targets.
    setup.resolutionScale = RenderTarget::computeFixedResolutionScale(setup.fbWidth, setup.resolutionScale);
    RenderTarget::computeScaledSize(setup.fbWidth, setup.fbHeight, setup.resolutionScale, setup.scaledWidth,
                                    setup.scaledHeight, setup.misalignX);
    // Starts from the pair's own size and is then raised to the size of both existing targets, so
    // that they can be made equal without losing area. For a scaled 640x480, a depth target of
    // 640x960 and a colour target of 1280x240, the result is 1280x960.
    setup.targetWidth = setup.scaledWidth;
    setup.targetHeight = setup.scaledHeight;

    if (setup.depthFramebuffer != nullptr) {
        setup.framebufferKey.depthTargetKey =
            RenderTargetKey(setup.depthFramebuffer->addressStart, setup.fbWidth, 2, Framebuffer::Type::Depth);
        setup.depthTarget = targets.get(setup.framebufferKey.depthTargetKey, false);
        setup.depthTarget->resolutionScale = setup.resolutionScale;
        setup.targetWidth = std::max(setup.targetWidth, setup.depthTarget->width);
        setup.targetHeight = std::max(setup.targetHeight, setup.depthTarget->height);
    }

    if (setup.colorTarget != nullptr) {
        setup.targetWidth = std::max(setup.targetWidth, setup.colorTarget->width);
        setup.targetHeight = std::max(setup.targetHeight, setup.colorTarget->height);
    }

    // The colour target carries the downsampling and misalignment values when there is one; a pair
    // that draws just depth puts them on its depth target.
    RenderTarget* shaped = (setup.colorTarget != nullptr) ? setup.colorTarget : setup.depthTarget;
    if (shaped != nullptr) {
        shaped->resolutionScale = setup.resolutionScale;
        shaped->downsampleMultiplier = setup.downsampleMultiplier;
        shaped->misalignX = setup.misalignX;
        // What is left of one scaled pixel after the misalignment: a scale of 4 with a
        // misalignment of 1 gives 3, and no misalignment gives 0. The subtraction is unsigned, so
        // misalignX must not exceed the rounded scale.
        shaped->invMisalignX =
            (setup.misalignX != 0) ? uint32_t(std::lround(setup.resolutionScale.y)) - setup.misalignX : 0;
    }

    return true;
}

void FrameDrawing::runInterpolatingProcessors() {
    const InterpolatingProcessor::ProcessParams params{worker,           queue.ring(),         &frame.curFrame,
                                                       &frame.prevFrame, frame.curFrameWeight, frame.prevFrameWeight};
    // Projections need reworking when the aspect ratio is scaled, when there is a matched previous
    // frame to blend with, or when the inspector's camera replaces the game's. The small tolerance
    // keeps a rounding error in the ratio from counting as a change.
    runProjection = std::fabs(frame.configuration.aspectRatioScale - 1.0f) > 0.000001f || prevMatched ||
                    frame.curFrame.isDebuggerCameraEnabled(queue.ring());
    if (runProjection) {
        const ProjectionProcessor::ProcessParams projectionParams{params, frame.configuration.aspectRatioScale};
        queue.projectionProcessor.process(projectionParams);
        queue.projectionProcessor.upload(projectionParams);
    }
    // Transforms are interpolated between two frames, so without a matched previous frame this
    // step is left out.
    if (prevMatched) {
        queue.transformProcessor.process(params);
        queue.transformProcessor.upload(params);
    }
    if (frame.tilesChanged) {
        queue.tileProcessor.process(params);
        queue.tileProcessor.upload(params);
    }
    if (frame.lookAtChanged) {
        queue.lookAtProcessor.process(params);
        queue.lookAtProcessor.upload(params);
    }
}

// The order matters: targets get their final size before addPairScenes() asks for framebuffers
// over them, the renderer is emptied before scenes are added, and the tiles are submitted before
// their uploader is recorded.
void FrameDrawing::drawWorkload(Workload& workload) {
    runVertexPasses(workload);
    const uint32_t pairCount = drawnPairCount(workload);
    sizeTargets(workload, pairCount);
    resetRenderer(workload, pairCount);
    addPairScenes(workload, pairCount);
    submitTileUploads(workload);
    collectUploaders();
    recordAndExecute(workload, pairCount);
    logGpuTime();
    // Releases the lock taken in resetRenderer(). It comes after the execution has been waited
    // for, so the textures stay locked while the GPU may still sample them. A new early return
    // between the two would leave the lock count too high.
    queue.ext.textureCache->decrementLock();
}

void FrameDrawing::runVertexPasses(Workload& workload) {
    workload.resetRSPOutputBuffers();
    const VertexPassParams vertexPass{.worker = worker,
                                      .drawData = &workload.drawData,
                                      .drawBuffers = &workload.drawBuffers,
                                      .outputBuffers = &workload.outputBuffers,
                                      .curFrameWeight = frame.curFrameWeight,
                                      .prevFrameWeight = frame.prevFrameWeight};
    queue.rspProcessor->process(vertexPass);
    // The world-space pass needs a matched previous frame. recordAndExecute() passes the vertex
    // processor on under the same flag, so the two conditions must change together.
    if (prevMatched) {
        workload.resetWorldOutputBuffers();
        queue.vertexProcessor->process(vertexPass);
    }
}

uint32_t FrameDrawing::drawnPairCount(const Workload& workload) const {
    const int32_t chosen = frame.debuggerRenderer.framebufferIndex;
    // The chosen index is included, so index 2 draws pairs 0, 1 and 2. A negative index means none
    // is chosen, and the clamp below covers an index past the last pair.
    const uint32_t pairCount = (chosen >= 0) ? uint32_t(chosen) + 1 : workload.fbPairCount;
    return std::min(pairCount, uint32_t(workload.fbPairs.size()));
}

// Sizing: every drawn pair's targets grow to what it draws, each colour
// target's depth partner to the colour target, and the framebuffers of a
// resized target are made again.
void FrameDrawing::sizeTargets(Workload& workload, uint32_t pairCount) {
    scratch.resizedTargets.clear();
    scratch.targetCouples.clear();
    PairSetup setup;
    for (uint32_t pairIndex = 0; pairIndex < pairCount; pairIndex++) {
        const FramebufferPair& pair = workload.fbPairs[pairIndex];
        if (preparePair(workload, pairIndex, setup)) {
            sizePairTargets(setup);
        }
        // The operations are set up even for a pair that draws nothing, and they add the targets
        // they resize to the same set.
        framebuffers.setupOperations(worker, pair.startOperations, setup.resolutionScale, targets,
                                     &scratch.resizedTargets);
        framebuffers.setupOperations(worker, pair.endOperations, setup.resolutionScale, targets,
                                     &scratch.resizedTargets);
    }
    // Runs after the loop because a later pair can still enlarge a colour target. If pair 0 sizes
    // its couple to 640x480 and pair 1 grows the same colour target to 640x960, the depth target
    // of pair 0 catches up here.
    for (const auto& [colorTarget, depthTarget] : scratch.targetCouples) {
        if (depthTarget->resize(worker, colorTarget->width, colorTarget->height)) {
            scratch.resizedTargets.insert(depthTarget);
        }
    }
    // No scene of this workload exists yet, so none of them can refer to a framebuffer destroyed
    // here.
    for (RenderTarget* target : scratch.resizedTargets) {
        queue.renderFramebufferManager->destroyAllWithRenderTarget(target);
    }
}

// A pair without a depth framebuffer draws against the queue's dummy depth
// target, made on first use.
void FrameDrawing::sizePairTargets(const PairSetup& setup) {
    if (setup.colorFramebuffer != nullptr) {
        setup.colorFramebuffer->nativeTarget.resetBufferHistory();
    }
    if (setup.depthFramebuffer != nullptr) {
        setup.depthFramebuffer->nativeTarget.resetBufferHistory();
    }
    // A colour target implies a colour framebuffer, as preparePair() sets them together. Setting
    // readHeight to zero makes refreshTarget() read the rows from memory again for the resized
    // target.
    if (setup.colorTarget != nullptr && setup.colorTarget->resize(worker, setup.targetWidth, setup.targetHeight)) {
        scratch.resizedTargets.insert(setup.colorTarget);
        setup.colorFramebuffer->readHeight = 0;
    }
    std::unique_ptr<RenderTarget>& dummyDepthTarget = queue.dummyDepthTarget;
    if (setup.depthFramebuffer == nullptr) {
        // The dummy is shared by the pairs without depth and kept by the queue across frames, so
        // after the first use it goes through the resize below.
        if (dummyDepthTarget == nullptr) {
            dummyDepthTarget =
                std::make_unique<RenderTarget>(0, Framebuffer::Type::Depth, targets.multisampling, targets.usesHDR);
            dummyDepthTarget->setupDepth(worker, setup.targetWidth, setup.targetHeight);
        }
        if (dummyDepthTarget->resize(worker, setup.targetWidth, setup.targetHeight)) {
            scratch.resizedTargets.insert(dummyDepthTarget.get());
        }
        if (setup.colorTarget != nullptr) {
            scratch.targetCouples.emplace_back(setup.colorTarget, dummyDepthTarget.get());
        }
    } else if (setup.depthTarget != nullptr) {
        // The couple is noted whether or not the depth target changes size here, since its colour
        // partner may still grow later.
        if (setup.colorTarget != nullptr) {
            scratch.targetCouples.emplace_back(setup.colorTarget, setup.depthTarget);
        }
        if (setup.depthTarget->resize(worker, setup.targetWidth, setup.targetHeight)) {
            scratch.resizedTargets.insert(setup.depthTarget);
            setup.depthFramebuffer->readHeight = 0;
        }
    }
}

// The texture cache locked for the workload, the pairs' discards done, and
// the renderer's framebuffers and the change pool emptied.
void FrameDrawing::resetRenderer(Workload& workload, uint32_t pairCount) {
    scratch.uploaders.clear();
    queue.ext.textureCache->incrementLock();
    queue.framebufferRenderer->updateTextureCache(queue.ext.textureCache);
    for (uint32_t pairIndex = 0; pairIndex < pairCount; pairIndex++) {
        framebuffers.performDiscards(workload.fbPairs[pairIndex].discards);
    }
    // This is the pool refreshTarget() takes its changes from, while the recorded operations use
    // the workload's own. It can be emptied here because the previous workload's execution has
    // already been waited for.
    queue.fbChangePool.reset();
    framebuffers.resetOperations();
    queue.framebufferRenderer->resetFramebuffers(worker, queue.ubershadersVisible, workload.ditherNoiseStrength,
                                                 targets.multisampling);

    // The inspector's drawing with the generic pipelines alone needs them
    // built; the full sync waited for them only when a call had no shader
    // of its own yet.
    ubershadersOnly = queue.ubershadersOnly.load();
    RasterShaderCache* cache = queue.ext.rasterShaderCache;
    if (ubershadersOnly && cache != nullptr && cache->getGPUShaderUber() != nullptr) {
        cache->getGPUShaderUber()->waitForPipelineCreation();
    }
}

// Drawing: one raster scene per drawn pair, up to the call limit.
void FrameDrawing::addPairScenes(Workload& workload, uint32_t pairCount) {
    const WorkloadQueue::WorkloadConfiguration& configuration = frame.configuration;
    const int32_t chosenCall = frame.debuggerRenderer.drawCallIndex;
    // Like the pair index, the chosen call is included. With call 10 chosen the limit is 11, so
    // pairs of 6, 8 and 4 calls draw 6, 5 and 0.
    const uint32_t callLimit = (chosenCall >= 0) ? uint32_t(chosenCall) + 1 : workload.gameCallCount;
    uint32_t drawnCalls = 0;
    PairSetup setup;
    for (uint32_t pairIndex = 0; pairIndex < pairCount; pairIndex++) {
        const FramebufferPair& pair = workload.fbPairs[pairIndex];
        if (preparePair(workload, pairIndex, setup)) {
            // The dummy exists by now, because sizeTargets() went over the same pairs and made it
            // for the first one without depth.
            RenderTarget* depthTarget =
                (setup.depthTarget != nullptr) ? setup.depthTarget : queue.dummyDepthTarget.get();
            RenderFramebufferStorage& storage =
                queue.renderFramebufferManager->get(setup.framebufferKey, setup.colorTarget, depthTarget);
            FramebufferRenderer::DrawParams drawParams;
            drawParams.worker = worker;
            drawParams.fbStorage = &storage;
            drawParams.workload = &workload;
            drawParams.fbPairIndex = pairIndex;
            drawParams.fbWidth = setup.fbWidth;
            drawParams.fbHeight = setup.fbHeight;
            // These are the pair's own scaled sizes, not the enlarged targetWidth and targetHeight
            // of the setup.
            drawParams.targetWidth = setup.scaledWidth;
            drawParams.targetHeight = setup.scaledHeight;
            drawParams.rasterShaderCache = queue.ext.rasterShaderCache;
            drawParams.resolutionScale = setup.resolutionScale;
            drawParams.aspectRatioSource = configuration.nativeAspect;
            drawParams.aspectRatioTarget = configuration.aspectRatio;
            drawParams.extendedAspectWeight = configuration.extAspectWeight;
            drawParams.horizontalMisalignment = float(setup.misalignX);
            drawParams.presetScene = &frame.curFrame.presetScene;
            drawParams.extraUpload = frame.extraUpload;
            drawParams.fullSyncIndex = workload.fullSyncIndex;
            drawParams.deltaTime = frame.deltaTime;
            drawParams.ubershadersOnly = ubershadersOnly;
            drawParams.postBlendNoise = configuration.postBlendNoise;
            drawParams.postBlendNoiseNegative = configuration.postBlendNoiseNegative;
            // The comparison comes first because the unsigned difference would wrap once the limit
            // has been passed.
            drawParams.maxGameCallCount =
                (drawnCalls >= callLimit) ? 0 : std::min(pair.gameCallCount, callLimit - drawnCalls);
            // Scenes are added in pair order and skipped pairs add none. recordPair() counts drawn
            // pairs the same way, which is how its index finds the right scene.
            queue.framebufferRenderer->addFramebuffer(drawParams);
        }
        // Counts the calls of skipped pairs too, since the chosen index runs over the calls of the
        // whole workload.
        drawnCalls += pair.gameCallCount;
    }
}

// The GPU tiles of the workload's call tiles, and their upload.
void FrameDrawing::submitTileUploads(Workload& workload) {
    DrawArray<interop::GPUTile>& gpuTiles = workload.drawData.gpuTiles;
    const uint32_t tileCount = uint32_t(gpuTiles.size());
    // Writes into gpuTiles, so it must come before the upload. The count comes from gpuTiles, and
    // callTiles must hold at least as many entries.
    queue.framebufferRenderer->createGPUTiles(workload.drawData.callTiles.data(), tileCount, gpuTiles.data(),
                                              &framebuffers, queue.ext.textureCache, workload.fullSyncIndex);
    BufferUploader::Upload tileUpload;
    tileUpload.data = gpuTiles.data();
    tileUpload.rangeStart = 0;
    // The range counts tiles, not bytes; the stride below gives the size of each.
    tileUpload.rangeEnd = tileCount;
    tileUpload.stride = sizeof(interop::GPUTile);
    tileUpload.bufferFlags = pelvrin::RenderBufferFlag::STORAGE;
    tileUpload.bufferPair = &workload.drawBuffers.gpuTilesBuffer;
    scratch.tileUploads.clear();
    scratch.tileUploads.push_back(tileUpload);
    // The upload reads straight from the workload's gpuTiles, so that array must stay in place
    // until the uploaders have been waited for in recordAndExecute().
    queue.ext.workloadTilesUploader->submit(worker, scratch.tileUploads);
}

// The uploaders the setup records: tiles first, the matching's, the extra
// parameters', then the processors' that ran.
void FrameDrawing::collectUploaders() {
    std::vector<BufferUploader*>& uploaders = scratch.uploaders;
    uploaders.push_back(queue.ext.workloadTilesUploader);
    if (frame.uploadedMatch) {
        uploaders.push_back(queue.ext.workloadVelocityUploader);
    }
    if (frame.extraUpload) {
        uploaders.push_back(queue.ext.workloadExtraUploader);
    }
    // The conditions from here on mirror those in runInterpolatingProcessors(). A processor that
    // ran but is missing here would leave its upload out of the recorded setup.
    if (runProjection) {
        uploaders.push_back(queue.projectionProcessor.uploader.get());
    }
    if (prevMatched) {
        uploaders.push_back(queue.transformProcessor.uploader.get());
    }
    if (frame.tilesChanged) {
        uploaders.push_back(queue.tileProcessor.uploader.get());
    }
    if (frame.lookAtChanged) {
        uploaders.push_back(queue.lookAtProcessor.uploader.get());
    }
}

// Recording, under submitMutex: the timestamps around the setup and every
// pair, then one execution, waited for.
void FrameDrawing::recordAndExecute(Workload& workload, uint32_t pairCount) {
    FramebufferRenderer& renderer = *queue.framebufferRenderer;
    pelvrin::RenderQueryPool* queryPool = queue.queryPool.get();
    // Held from the first recorded command until the GPU has finished, so other users of this
    // mutex wait for the whole execution.
    std::lock_guard submitLock(queue.submitMutex);
    list->begin();
    // Queries have to be reset before they are written again; slot 0 takes the start time and slot
    // 1 the end.
    list->resetQueryPool(queryPool, 0, 2);
    list->writeTimestamp(queryPool, 0);
    renderer.endFramebuffers(worker, &workload.drawBuffers, &workload.outputBuffers, frame.extraUpload);
    renderer.recordSetup(worker, scratch.uploaders, queue.rspProcessor.get(),
                         prevMatched ? queue.vertexProcessor.get() : nullptr, &workload.outputBuffers,
                         frame.extraUpload);

    uint32_t recorded = 0;
    for (uint32_t pairIndex = 0; pairIndex < pairCount; pairIndex++) {
        recordPair(workload, pairIndex, recorded);
    }

    list->writeTimestamp(queryPool, 1);
    list->end();
    // The recorded commands copy from the upload buffers, so these must be completely filled
    // before the list is executed.
    renderer.waitForUploaders();
    worker->execute();
    // After this the timestamps can be read, and the next workload may reuse the command list and
    // the pools.
    worker->wait();
}

// A pair's start operations; when it draws, its targets refreshed from
// RDRAM, its framebuffer, the barriers that let later passes read its
// targets, the resolve of the presented pair into the interpolated target
// and the marks of what it wrote; then its end operations.
void FrameDrawing::recordPair(Workload& workload, uint32_t pairIndex, uint32_t& recorded) {
    const FramebufferPair& pair = workload.fbPairs[pairIndex];
    PairSetup setup;
    const bool drawn = preparePair(workload, pairIndex, setup);
    framebuffers.recordOperations(worker, &workload.fbChangePool, &workload.fbStorage, library, queue.ext.textureCache,
                                  pair.startOperations, targets, setup.resolutionScale, pairIndex,
                                  workload.fullSyncIndex);
    if (drawn) {
        // The refresh is recorded before the pair's draws, so that these land on top of what the
        // game left in memory.
        if (setup.colorFramebuffer != nullptr && setup.colorTarget != nullptr) {
            refreshTarget(workload, pairIndex,
                          {*setup.colorFramebuffer, setup.colorTarget, Framebuffer::Type::Color, pair.colorImage.fmt,
                           pair.colorImage.reloadFromRam});
        }
        bool depthRefilled = false;
        if (setup.depthFramebuffer != nullptr && setup.depthTarget != nullptr) {
            // Without a colour framebuffer the colour image is the one drawn as depth, so its
            // reload flag applies to the depth target.
            const bool reload =
                (setup.colorFramebuffer != nullptr) ? pair.depthImage.reloadFromRam : pair.colorImage.reloadFromRam;
            depthRefilled =
                refreshTarget(workload, pairIndex,
                              {*setup.depthFramebuffer, setup.depthTarget, Framebuffer::Type::Depth, depthFmt, reload});
        }
        queue.framebufferRenderer->recordFramebuffer(worker, recorded);
        recordPairTargetBarriers(setup);

        RenderTarget* interpolatedTarget = frame.interpolatedTarget;
        // The index is compared as signed, so a negative presentFbPairIndex matches no pair. The
        // interpolated target takes the size of the colour target before the resolve writes into
        // it.
        if (int32_t(pairIndex) == frame.presentFbPairIndex && multisampled && interpolatedTarget != nullptr &&
            setup.colorTarget != nullptr) {
            interpolatedTarget->resize(worker, setup.colorTarget->width, setup.colorTarget->height);
            interpolatedTarget->resolveFromTarget(worker, setup.colorTarget, library);
        }
        markPairWrites(pair, setup, depthRefilled);
        // Advances just for drawn pairs, in step with the scenes added by addPairScenes().
        recorded++;
    }
    framebuffers.recordOperations(worker, &workload.fbChangePool, &workload.fbStorage, library, queue.ext.textureCache,
                                  pair.endOperations, targets, setup.resolutionScale, pairIndex,
                                  workload.fullSyncIndex);
}

void FrameDrawing::recordPairTargetBarriers(const PairSetup& setup) {
    // Two entries are enough for the colour and depth targets. The dummy depth target is not in
    // the setup, so it gets no barrier.
    pelvrin::RenderTextureBarrier barriers[2];
    uint32_t barrierCount = 0;
    for (RenderTarget* target : {setup.colorTarget, setup.depthTarget}) {
        if (target != nullptr && target->texture != nullptr) {
            barriers[barrierCount++] = {target->texture.get(), pelvrin::RenderTextureLayout::SHADER_READ};
        }
    }
    if (barrierCount > 0) {
        list->barriers(pelvrin::RenderBarrierStage::GRAPHICS | pelvrin::RenderBarrierStage::COMPUTE, nullptr, 0,
                       barriers, barrierCount);
    }
}

// What the pair wrote, in target pixels, with the next write timestamp: the
// colour rectangle always, the depth one when the pair writes depth or its
// depth target took over what was there.
void FrameDrawing::markPairWrites(const FramebufferPair& pair, const PairSetup& setup, bool depthRefilled) {
    const uint64_t timestamp = framebuffers.nextWriteTimestamp();
    const math::float2 scale = setup.resolutionScale;
    if (setup.colorFramebuffer != nullptr) {
        Framebuffer& color = *setup.colorFramebuffer;
        // Merging extends the area of earlier writes until discardLastWrite() forgets it, so
        // several pairs drawing to one framebuffer add up to one rectangle.
        color.lastWriteRect.merge(pair.drawColorRect.scaled(scale.x, scale.y));
        color.lastWriteType = Framebuffer::Type::Color;
        color.lastWriteFmt = pair.colorImage.fmt;
        color.lastWriteTimestamp = timestamp;
    }
    if (setup.depthFramebuffer != nullptr) {
        Framebuffer& depth = *setup.depthFramebuffer;
        // When depth is drawn through the colour image, the pair's colour rectangle is the area
        // that changed in the depth framebuffer.
        const FixedRect& rect = (setup.colorFramebuffer != nullptr) ? pair.drawDepthRect : pair.drawColorRect;
        // A pair that merely tests against depth normally leaves the earlier mark alone, keeping
        // the type and timestamp of the last real write.
        const bool marks = pair.depthWrite || depth.lastWriteType == Framebuffer::Type::Color ||
                           setup.colorFramebuffer == nullptr || depthRefilled;
        if (marks && !rect.isNull()) {
            depth.lastWriteRect.merge(rect.scaled(scale.x, scale.y));
            depth.lastWriteType = Framebuffer::Type::Depth;
            depth.lastWriteFmt = depthFmt;
            depth.lastWriteTimestamp = timestamp;
        }
    }
}

// Brings a target up to what the game wrote: cleared when the image is to be
// reloaded, else the rectangle another kind of target wrote over the memory
// copied in, then the rows RDRAM holds beyond the ones read already. True
// when rows came from RDRAM.
bool FrameDrawing::refreshTarget(Workload& workload, uint32_t pairIndex, const TargetImage& image) {
    Framebuffer& framebuffer = image.framebuffer;
    RenderTarget* target = image.target;
    if (image.reloadFromRam) {
        // The remembered write is dropped along with the contents, and readHeight goes to zero so
        // that the code below fetches every row again.
        framebuffer.discardLastWrite();
        if (image.type == Framebuffer::Type::Color) {
            target->clearColorTarget(worker);
        } else {
            target->clearDepthTarget(worker);
        }
        framebuffer.readHeight = 0;
    } else if (framebuffer.isLastWriteDifferent(image.type)) {
        // The key is built with the type of the last write, so it finds the other target covering
        // the same memory.
        const RenderTargetKey writerKey(framebuffer.addressStart, framebuffer.width, framebuffer.siz,
                                        framebuffer.lastWriteType);
        RenderTarget* writer = targets.get(writerKey, false);
        const auto region = framebuffer.lastWriteRegion();
        // Nothing is copied when the writer holds no picture, is this very target, or left no
        // usable region. The write is forgotten below in any case, so the copy is not repeated for
        // the next pair.
        if (!writer->isEmpty() && writer != target && region) {
            target->copyFromTarget(worker, writer, region->left, region->top, region->width, region->height, library);
        }
        framebuffer.discardLastWrite();
    }

    bool refilled = false;
    if (framebuffer.height > framebuffer.readHeight) {
        const uint32_t firstLine = framebuffer.readHeight;
        const uint32_t lineCount = framebuffer.height - firstLine;
        FramebufferChange* change =
            framebuffer.readChangeFromStorage(worker, workload.fbStorage, queue.fbChangePool, image.type, image.fmt,
                                              pairIndex, firstLine, lineCount, library);
        if (change != nullptr) {
            target->copyFromChanges(worker, *change, framebuffer.width, lineCount, firstLine, library);
            refilled = true;
        }
        // Moves on even when no change came back, so the same rows are not asked for again with
        // the next pair.
        framebuffer.readHeight = framebuffer.height;
    }
    return refilled;
}

// Relies on recordAndExecute() having waited for the GPU. The difference is divided by a million,
// so 8000000 is logged as 8.0; without results nothing is logged.
void FrameDrawing::logGpuTime() {
    pelvrin::RenderQueryPool& queryPool = *queue.queryPool;
    queryPool.queryResults();
    const uint64_t* timestamps = queryPool.getResults();
    if (timestamps != nullptr && queryPool.getCount() >= 2) {
        queue.gpuTimer.log(double(timestamps[1] - timestamps[0]) / 1000000.0);
    }
}

} // namespace

// The lock covers the whole frame, GPU waits included, because targets are resized, redirected and
// drawn into throughout. The renderer timer therefore measures those waits as well as the CPU
// work.
void WorkloadQueue::threadRenderFrame(const FrameParams& frame) {
    std::lock_guard targetLock(ext.sharedResources->renderTargetMutex);
    rendererTimer.start();
    FrameDrawing(*this, frame).draw();
    framebufferRenderer->advanceFrame(frame.extraUpload);
    rendererTimer.end();
    rendererTimer.log();
    rendererTimer.reset();
}

} // namespace Veltra
