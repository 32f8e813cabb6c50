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

// What the preparation of one pair finds out, for one frame.
struct PairSetup {
    Framebuffer* colorFramebuffer = nullptr;
    Framebuffer* depthFramebuffer = nullptr;
    uint32_t fbWidth = 0;
    uint32_t fbHeight = 0;
    math::float2 resolutionScale{1.0f, 1.0f};
    uint32_t downsampleMultiplier = 1;
    uint32_t scaledWidth = 0;
    uint32_t scaledHeight = 0;
    uint32_t misalignX = 0;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    RenderFramebufferKey framebufferKey;
};

// The framebuffers and targets of pair p; false when the pair draws
// nothing (its scale is still the configuration's).
bool preparePair(const Workload& workload, uint32_t p, const WorkloadQueue::WorkloadConfiguration& configuration,
                 FramebufferManager& framebuffers, RenderTargetManager& targets, const RenderTarget* interpolatedTarget,
                 uint32_t interpolatedFrameIndex, PairSetup& s) {
    const FramebufferPair& pair = workload.fbPairs[p];
    s = PairSetup();
    s.resolutionScale = configuration.resolutionScale;
    if (pair.drawColorRect.isEmpty()) {
        return false;
    }

    s.fbWidth = pair.colorImage.width;
    s.fbHeight = uint32_t(std::max(pair.drawColorRect.bottom(true), 0));

    // A picture twice the height of the one the VI shows is drawn at half
    // the scale.
    const uint32_t limit = (workload.fbSize.y == 0) ? 360u : uint32_t(workload.fbSize.y * 1.5f);
    if (s.fbHeight >= limit && s.resolutionScale.y >= 2.0f) {
        s.resolutionScale = {std::max(s.resolutionScale.x / 2.0f, 1.0f), std::max(s.resolutionScale.y / 2.0f, 1.0f)};
        s.downsampleMultiplier = std::max(configuration.downsampleMultiplier / 2, 1u);
    } else {
        s.downsampleMultiplier = configuration.downsampleMultiplier;
    }

    if (pair.depthRead || pair.depthWrite) {
        const uint32_t address = pair.depthFromColor ? pair.colorImage.address : pair.depthImage.address;
        s.depthFramebuffer = &framebuffers.get(address, 2, s.fbWidth, s.fbHeight);
        s.depthFramebuffer->usedAsDepth = true;
    } else if (pair.depthFromColor) {
        s.depthFramebuffer = &framebuffers.get(pair.colorImage.address, 2, s.fbWidth, s.fbHeight);
    }

    if (!pair.depthFromColor) {
        s.colorFramebuffer = &framebuffers.get(pair.colorImage.address, pair.colorImage.siz, s.fbWidth, s.fbHeight);
    }

    if (s.colorFramebuffer != nullptr) {
        s.framebufferKey.colorTargetKey = RenderTargetKey(pair.colorImage.address, pair.colorImage.width,
                                                          pair.colorImage.siz, Framebuffer::Type::Color);
        s.colorTarget = targets.get(s.framebufferKey.colorTargetKey, false);
        if (s.colorTarget == interpolatedTarget) {
            s.framebufferKey.variant = interpolatedFrameIndex;
        }
    }

    s.resolutionScale = RenderTarget::computeFixedResolutionScale(s.fbWidth, s.resolutionScale);
    RenderTarget::computeScaledSize(s.fbWidth, s.fbHeight, s.resolutionScale, s.scaledWidth, s.scaledHeight,
                                    s.misalignX);
    s.targetWidth = s.scaledWidth;
    s.targetHeight = s.scaledHeight;

    if (s.depthFramebuffer != nullptr) {
        s.framebufferKey.depthTargetKey =
            RenderTargetKey(s.depthFramebuffer->addressStart, s.fbWidth, 2, Framebuffer::Type::Depth);
        s.depthTarget = targets.get(s.framebufferKey.depthTargetKey, false);
        s.depthTarget->resolutionScale = s.resolutionScale;
        s.targetWidth = std::max(s.targetWidth, s.depthTarget->width);
        s.targetHeight = std::max(s.targetHeight, s.depthTarget->height);
    }

    if (s.colorTarget != nullptr) {
        s.targetWidth = std::max(s.targetWidth, s.colorTarget->width);
        s.targetHeight = std::max(s.targetHeight, s.colorTarget->height);
    }

    RenderTarget* shaped = (s.colorTarget != nullptr) ? s.colorTarget : s.depthTarget;
    if (shaped != nullptr) {
        shaped->resolutionScale = s.resolutionScale;
        shaped->downsampleMultiplier = s.downsampleMultiplier;
        shaped->misalignX = s.misalignX;
        shaped->invMisalignX = (s.misalignX != 0) ? uint32_t(std::lround(s.resolutionScale.y)) - s.misalignX : 0;
    }

    return true;
}

// Brings a target up to what the game wrote: cleared when the image is to be
// reloaded, else the rectangle another kind of target wrote over the memory
// copied in, then the rows RDRAM holds beyond the ones read already. True
// when rows came from RDRAM.
bool refreshTarget(RenderWorker* worker, Workload& workload, FramebufferChangePool& pool, RenderTargetManager& targets,
                   ShaderLibrary* library, uint32_t pairIndex, Framebuffer& framebuffer, RenderTarget* target,
                   Framebuffer::Type type, uint8_t fmt, bool reloadFromRam) {
    if (reloadFromRam) {
        framebuffer.discardLastWrite();
        if (type == Framebuffer::Type::Color) {
            target->clearColorTarget(worker);
        } else {
            target->clearDepthTarget(worker);
        }
        framebuffer.readHeight = 0;
    } else if (framebuffer.isLastWriteDifferent(type)) {
        const RenderTargetKey writerKey(framebuffer.addressStart, framebuffer.width, framebuffer.siz,
                                        framebuffer.lastWriteType);
        RenderTarget* writer = targets.get(writerKey, false);
        const auto region = framebuffer.lastWriteRegion();
        if (!writer->isEmpty() && writer != target && region) {
            target->copyFromTarget(worker, writer, region->left, region->top, region->width, region->height, library);
        }
        framebuffer.discardLastWrite();
    }

    bool refilled = false;
    if (framebuffer.height > framebuffer.readHeight) {
        const uint32_t firstLine = framebuffer.readHeight;
        const uint32_t lineCount = framebuffer.height - firstLine;
        FramebufferChange* change = framebuffer.readChangeFromStorage(worker, workload.fbStorage, pool, type, fmt,
                                                                      pairIndex, firstLine, lineCount, library);
        if (change != nullptr) {
            target->copyFromChanges(worker, *change, framebuffer.width, lineCount, firstLine, library);
            refilled = true;
        }
        framebuffer.readHeight = framebuffer.height;
    }
    return refilled;
}

} // namespace

void WorkloadQueue::threadRenderFrame(GameFrame& curFrame, const GameFrame& prevFrame,
                                      const WorkloadConfiguration& configuration,
                                      const DebuggerRenderer& debuggerRenderer, float curFrameWeight,
                                      float prevFrameWeight, float deltaTime, const RenderTargetKey& presentKey,
                                      int32_t presentFbPairIndex, RenderTarget* interpolatedTarget,
                                      uint32_t interpolatedFrameIndex, bool uploadedMatch, bool extraUpload,
                                      bool tilesChanged, bool lookAtChanged) {
    SharedQueueResources& shared = *ext.sharedResources;
    RenderWorker* worker = ext.workloadGraphicsWorker;
    pelvrin::RenderCommandList* list = worker->commandList.get();
    FramebufferManager& framebuffers = shared.framebufferManager;
    RenderTargetManager& targets = shared.renderTargetManager;
    // The render passes take the library as they record; none changes it.
    ShaderLibrary* library = const_cast<ShaderLibrary*>(ext.shaderLibrary);

    // Steps of the frame's thread-local scratch, emptied at each use.
    thread_local std::unordered_set<RenderTarget*> resizedTargets;
    thread_local std::vector<std::pair<RenderTarget*, RenderTarget*>> targetCouples;
    thread_local std::vector<BufferUploader*> uploaders;

    std::lock_guard targetLock(shared.renderTargetMutex);
    const uint32_t sampleCount = targets.multisampling.sampleCount;
    const bool multisampled = sampleCount >= 2;
    rendererTimer.start();

    // The interpolating processors.
    const bool prevMatched = prevFrame.matched;
    const InterpolatingProcessor::ProcessParams params{worker,     ring(),         &curFrame,
                                                       &prevFrame, curFrameWeight, prevFrameWeight};
    const bool runProjection = std::fabs(configuration.aspectRatioScale - 1.0f) > 0.000001f || prevMatched ||
                               curFrame.isDebuggerCameraEnabled(ring());
    if (runProjection) {
        const ProjectionProcessor::ProcessParams projectionParams{params, configuration.aspectRatioScale};
        projectionProcessor.process(projectionParams);
        projectionProcessor.upload(projectionParams);
    }
    if (prevMatched) {
        transformProcessor.process(params);
        transformProcessor.upload(params);
    }
    if (tilesChanged) {
        tileProcessor.process(params);
        tileProcessor.upload(params);
    }
    if (lookAtChanged) {
        lookAtProcessor.process(params);
        lookAtProcessor.upload(params);
    }

    framebuffers.resetTracking();
    // The presented framebuffer is drawn into the interpolated target.
    const bool overridden = interpolatedTarget != nullptr && !multisampled;
    if (overridden) {
        targets.setOverride(presentKey, interpolatedTarget);
    }

    for (const uint32_t workloadIndex : curFrame.workloads) {
        if (workloadIndex >= workloads.size()) {
            continue;
        }
        Workload& workload = workloads[workloadIndex];

        workload.resetRSPOutputBuffers();
        const VertexPassParams vertexPass{.worker = worker,
                                          .drawData = &workload.drawData,
                                          .drawBuffers = &workload.drawBuffers,
                                          .outputBuffers = &workload.outputBuffers,
                                          .curFrameWeight = curFrameWeight,
                                          .prevFrameWeight = prevFrameWeight};
        rspProcessor->process(vertexPass);
        if (prevMatched) {
            workload.resetWorldOutputBuffers();
            vertexProcessor->process(vertexPass);
        }

        resizedTargets.clear();
        targetCouples.clear();
        uint32_t pairCount = (debuggerRenderer.framebufferIndex >= 0) ? uint32_t(debuggerRenderer.framebufferIndex) + 1
                                                                      : workload.fbPairCount;
        pairCount = std::min(pairCount, uint32_t(workload.fbPairs.size()));

        // Sizing.
        PairSetup s;
        for (uint32_t p = 0; p < pairCount; p++) {
            const FramebufferPair& pair = workload.fbPairs[p];
            if (preparePair(workload, p, configuration, framebuffers, targets, interpolatedTarget,
                            interpolatedFrameIndex, s)) {
                if (s.colorFramebuffer != nullptr) {
                    s.colorFramebuffer->nativeTarget.resetBufferHistory();
                }
                if (s.depthFramebuffer != nullptr) {
                    s.depthFramebuffer->nativeTarget.resetBufferHistory();
                }
                if (s.colorTarget != nullptr && s.colorTarget->resize(worker, s.targetWidth, s.targetHeight)) {
                    resizedTargets.insert(s.colorTarget);
                    s.colorFramebuffer->readHeight = 0;
                }
                if (s.depthFramebuffer == nullptr) {
                    if (dummyDepthTarget == nullptr) {
                        dummyDepthTarget = std::make_unique<RenderTarget>(0, Framebuffer::Type::Depth,
                                                                          targets.multisampling, targets.usesHDR);
                        dummyDepthTarget->setupDepth(worker, s.targetWidth, s.targetHeight);
                    }
                    if (dummyDepthTarget->resize(worker, s.targetWidth, s.targetHeight)) {
                        resizedTargets.insert(dummyDepthTarget.get());
                    }
                    if (s.colorTarget != nullptr) {
                        targetCouples.emplace_back(s.colorTarget, dummyDepthTarget.get());
                    }
                } else if (s.depthTarget != nullptr) {
                    if (s.colorTarget != nullptr) {
                        targetCouples.emplace_back(s.colorTarget, s.depthTarget);
                    }
                    if (s.depthTarget->resize(worker, s.targetWidth, s.targetHeight)) {
                        resizedTargets.insert(s.depthTarget);
                        s.depthFramebuffer->readHeight = 0;
                    }
                }
            }
            framebuffers.setupOperations(worker, pair.startOperations, s.resolutionScale, targets, &resizedTargets);
            framebuffers.setupOperations(worker, pair.endOperations, s.resolutionScale, targets, &resizedTargets);
        }
        for (const auto& [colorTarget, depthTarget] : targetCouples) {
            if (depthTarget->resize(worker, colorTarget->width, colorTarget->height)) {
                resizedTargets.insert(depthTarget);
            }
        }
        for (RenderTarget* target : resizedTargets) {
            renderFramebufferManager->destroyAllWithRenderTarget(target);
        }

        const uint32_t callLimit = (debuggerRenderer.drawCallIndex >= 0) ? uint32_t(debuggerRenderer.drawCallIndex) + 1
                                                                         : workload.gameCallCount;

        uploaders.clear();
        ext.textureCache->incrementLock();
        framebufferRenderer->updateTextureCache(ext.textureCache);
        for (uint32_t p = 0; p < pairCount; p++) {
            framebuffers.performDiscards(workload.fbPairs[p].discards);
        }
        fbChangePool.reset();
        framebuffers.resetOperations();
        framebufferRenderer->resetFramebuffers(worker, ubershadersVisible, workload.ditherNoiseStrength,
                                               targets.multisampling);

        // The inspector's drawing with the generic pipelines alone needs
        // them built; the full sync waited for them only when a call had no
        // shader of its own yet.
        const bool uberOnly = ubershadersOnly.load();
        if (uberOnly && ext.rasterShaderCache != nullptr && ext.rasterShaderCache->getGPUShaderUber() != nullptr) {
            ext.rasterShaderCache->getGPUShaderUber()->waitForPipelineCreation();
        }

        // Drawing: one raster scene per drawn pair, up to the call limit.
        uint32_t drawnCalls = 0;
        for (uint32_t p = 0; p < pairCount; p++) {
            const FramebufferPair& pair = workload.fbPairs[p];
            if (preparePair(workload, p, configuration, framebuffers, targets, interpolatedTarget,
                            interpolatedFrameIndex, s)) {
                RenderTarget* depthTarget = (s.depthTarget != nullptr) ? s.depthTarget : dummyDepthTarget.get();
                RenderFramebufferStorage& storage =
                    renderFramebufferManager->get(s.framebufferKey, s.colorTarget, depthTarget);
                FramebufferRenderer::DrawParams drawParams;
                drawParams.worker = worker;
                drawParams.fbStorage = &storage;
                drawParams.workload = &workload;
                drawParams.fbPairIndex = p;
                drawParams.fbWidth = s.fbWidth;
                drawParams.fbHeight = s.fbHeight;
                drawParams.targetWidth = s.scaledWidth;
                drawParams.targetHeight = s.scaledHeight;
                drawParams.rasterShaderCache = ext.rasterShaderCache;
                drawParams.resolutionScale = s.resolutionScale;
                drawParams.aspectRatioSource = configuration.nativeAspect;
                drawParams.aspectRatioTarget = configuration.aspectRatio;
                drawParams.extendedAspectWeight = configuration.extAspectWeight;
                drawParams.horizontalMisalignment = float(s.misalignX);
                drawParams.presetScene = &curFrame.presetScene;
                drawParams.extraUpload = extraUpload;
                drawParams.fullSyncIndex = workload.fullSyncIndex;
                drawParams.deltaTime = deltaTime;
                drawParams.ubershadersOnly = uberOnly;
                drawParams.postBlendNoise = configuration.postBlendNoise;
                drawParams.postBlendNoiseNegative = configuration.postBlendNoiseNegative;
                drawParams.maxGameCallCount =
                    (drawnCalls >= callLimit) ? 0 : std::min(pair.gameCallCount, callLimit - drawnCalls);
                framebufferRenderer->addFramebuffer(drawParams);
            }
            drawnCalls += pair.gameCallCount;
        }

        // GPU tiles, then the uploaders the setup records: tiles first, the
        // matching's, the extra parameters', then the processors' that ran.
        DrawArray<interop::GPUTile>& gpuTiles = workload.drawData.gpuTiles;
        const uint32_t tileCount = uint32_t(gpuTiles.size());
        framebufferRenderer->createGPUTiles(workload.drawData.callTiles.data(), tileCount, gpuTiles.data(),
                                            &framebuffers, ext.textureCache, workload.fullSyncIndex);
        BufferUploader::Upload tileUpload;
        tileUpload.data = gpuTiles.data();
        tileUpload.rangeStart = 0;
        tileUpload.rangeEnd = tileCount;
        tileUpload.stride = sizeof(interop::GPUTile);
        tileUpload.bufferFlags = pelvrin::RenderBufferFlag::STORAGE;
        tileUpload.bufferPair = &workload.drawBuffers.gpuTilesBuffer;
        thread_local std::vector<BufferUploader::Upload> tileUploads;
        tileUploads.clear();
        tileUploads.push_back(tileUpload);
        ext.workloadTilesUploader->submit(worker, tileUploads);
        uploaders.push_back(ext.workloadTilesUploader);
        if (uploadedMatch) {
            uploaders.push_back(ext.workloadVelocityUploader);
        }
        if (extraUpload) {
            uploaders.push_back(ext.workloadExtraUploader);
        }
        if (runProjection) {
            uploaders.push_back(projectionProcessor.uploader.get());
        }
        if (prevMatched) {
            uploaders.push_back(transformProcessor.uploader.get());
        }
        if (tilesChanged) {
            uploaders.push_back(tileProcessor.uploader.get());
        }
        if (lookAtChanged) {
            uploaders.push_back(lookAtProcessor.uploader.get());
        }

        {
            std::lock_guard submitLock(submitMutex);
            list->begin();
            list->resetQueryPool(queryPool.get(), 0, 2);
            list->writeTimestamp(queryPool.get(), 0);
            framebufferRenderer->endFramebuffers(worker, &workload.drawBuffers, &workload.outputBuffers, extraUpload);
            framebufferRenderer->recordSetup(worker, uploaders, rspProcessor.get(),
                                             prevMatched ? vertexProcessor.get() : nullptr, &workload.outputBuffers,
                                             extraUpload);

            // Recording.
            uint32_t recorded = 0;
            for (uint32_t p = 0; p < pairCount; p++) {
                const FramebufferPair& pair = workload.fbPairs[p];
                const bool drawn = preparePair(workload, p, configuration, framebuffers, targets, interpolatedTarget,
                                               interpolatedFrameIndex, s);
                framebuffers.recordOperations(worker, &workload.fbChangePool, &workload.fbStorage, library,
                                              ext.textureCache, pair.startOperations, targets, s.resolutionScale, p,
                                              workload.fullSyncIndex);
                if (drawn) {
                    if (s.colorFramebuffer != nullptr && s.colorTarget != nullptr) {
                        refreshTarget(worker, workload, fbChangePool, targets, library, p, *s.colorFramebuffer,
                                      s.colorTarget, Framebuffer::Type::Color, pair.colorImage.fmt,
                                      pair.colorImage.reloadFromRam);
                    }
                    bool depthRefilled = false;
                    if (s.depthFramebuffer != nullptr && s.depthTarget != nullptr) {
                        const bool reload = (s.colorFramebuffer != nullptr) ? pair.depthImage.reloadFromRam
                                                                            : pair.colorImage.reloadFromRam;
                        depthRefilled =
                            refreshTarget(worker, workload, fbChangePool, targets, library, p, *s.depthFramebuffer,
                                          s.depthTarget, Framebuffer::Type::Depth, 5, reload);
                    }
                    framebufferRenderer->recordFramebuffer(worker, recorded);

                    pelvrin::RenderTextureBarrier barriers[2];
                    uint32_t barrierCount = 0;
                    for (RenderTarget* target : {s.colorTarget, s.depthTarget}) {
                        if (target != nullptr && target->texture != nullptr) {
                            barriers[barrierCount++] = {target->texture.get(),
                                                        pelvrin::RenderTextureLayout::SHADER_READ};
                        }
                    }
                    if (barrierCount > 0) {
                        list->barriers(pelvrin::RenderBarrierStage::GRAPHICS | pelvrin::RenderBarrierStage::COMPUTE,
                                       nullptr, 0, barriers, barrierCount);
                    }

                    if (int32_t(p) == presentFbPairIndex && multisampled && interpolatedTarget != nullptr &&
                        s.colorTarget != nullptr) {
                        interpolatedTarget->resize(worker, s.colorTarget->width, s.colorTarget->height);
                        interpolatedTarget->resolveFromTarget(worker, s.colorTarget, library);
                    }

                    const uint64_t timestamp = framebuffers.nextWriteTimestamp();
                    const math::float2 scale = s.resolutionScale;
                    if (s.colorFramebuffer != nullptr) {
                        Framebuffer& color = *s.colorFramebuffer;
                        color.lastWriteRect.merge(pair.drawColorRect.scaled(scale.x, scale.y));
                        color.lastWriteType = Framebuffer::Type::Color;
                        color.lastWriteFmt = pair.colorImage.fmt;
                        color.lastWriteTimestamp = timestamp;
                    }
                    if (s.depthFramebuffer != nullptr) {
                        Framebuffer& depth = *s.depthFramebuffer;
                        const FixedRect& rect =
                            (s.colorFramebuffer != nullptr) ? pair.drawDepthRect : pair.drawColorRect;
                        const bool marks = pair.depthWrite || depth.lastWriteType == Framebuffer::Type::Color ||
                                           s.colorFramebuffer == nullptr || depthRefilled;
                        if (marks && !rect.isNull()) {
                            depth.lastWriteRect.merge(rect.scaled(scale.x, scale.y));
                            depth.lastWriteType = Framebuffer::Type::Depth;
                            depth.lastWriteFmt = 5;
                            depth.lastWriteTimestamp = timestamp;
                        }
                    }
                    recorded++;
                }
                framebuffers.recordOperations(worker, &workload.fbChangePool, &workload.fbStorage, library,
                                              ext.textureCache, pair.endOperations, targets, s.resolutionScale, p,
                                              workload.fullSyncIndex);
            }

            list->writeTimestamp(queryPool.get(), 1);
            list->end();
            framebufferRenderer->waitForUploaders();
            worker->execute();
            worker->wait();
        }

        queryPool->queryResults();
        const uint64_t* timestamps = queryPool->getResults();
        if (timestamps != nullptr && queryPool->getCount() >= 2) {
            gpuTimer.log(double(timestamps[1] - timestamps[0]) / 1000000.0);
        }
        ext.textureCache->decrementLock();
    }

    if (overridden) {
        targets.removeOverride(presentKey);
    }
    framebufferRenderer->advanceFrame(extraUpload);
    rendererTimer.end();
    rendererTimer.log();
    rendererTimer.reset();
}

} // namespace Veltra
