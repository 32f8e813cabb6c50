// Rendering a workload into RDRAM at its full sync: the pairs are drawn on
// the State's own worker with its own framebuffer renderer, in batches, and
// their pixels are copied back into the RDRAM images before the game's code
// goes on. A batch ends before every pair that must see the pixels of the
// pairs before it in RDRAM (syncRequired).
#include <algorithm>
#include <unordered_set>

#include "veltra/buffer_uploader.hpp"
#include "veltra/framebuffer_renderer.hpp"
#include "veltra/options.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/rsp_processor.hpp"
#include "veltra/state.hpp"
#include "veltra/texture_cache.hpp"

namespace Veltra {

namespace {

// Cuts a workload's pairs into batches, records each batch into one command list, then executes it
// and waits for it before any row goes back to RDRAM. pairExtent turns a pair's rectangles into
// framebuffers, targets and row ranges, and the later steps call it again, so they agree on what
// is drawn. Target sizes have to settle before the renderer takes framebuffer storage for them,
// which fixes the order inside a batch. The change pool, the upload lists, the dummy depth target
// and the list of drawn pairs are State members reused from batch to batch, so one batch must be
// finished before the next starts.
constexpr uint8_t DepthSiz = 2;
constexpr uint8_t DepthFmt = 5;
// One target pixel per RDRAM pixel, so that the copies back need no rescaling.
const math::float2 NativeScale{1.0f, 1.0f};

// Pixels of each drawn row: the whole width, or only up to the rectangle's
// right edge when it covers less than two rows.
uint32_t drawnWidth(const FixedRect& rect, uint32_t width) {
    // The test is on the bottom edge, not on the height: with a width of 320, a rectangle ending
    // at x 100 and row 1 gives 100, while one ending at row 2 gives 320, even if it covers a
    // single row. The clamp keeps a right edge outside the image within 0 to width.
    if (rect.bottom(true) < 2) {
        return uint32_t(std::clamp<int32_t>(rect.right(true), 0, int32_t(width)));
    }
    return width;
}

} // namespace

// Looks up what a pair touches, with side effects: the framebuffer is requested from the manager
// at the drawn height, and a depth framebuffer gets marked as such. Returns with drawn unset when
// the colour rectangle is empty, and callers must then leave the pointers alone.
State::PairExtent State::pairExtent(Workload& w, uint32_t pairIndex) {
    PairExtent e;
    FramebufferPair& pair = w.fbPairs[pairIndex];
    if (pair.drawColorRect.isEmpty()) {
        return e;
    }
    e.drawn = true;
    const uint32_t width = pair.colorImage.width;
    e.colorHeight = uint32_t(std::max(pair.drawColorRect.bottom(true), 0));
    e.colorWidth = drawnWidth(pair.drawColorRect, width);
    e.colorTop = uint32_t(std::max(pair.drawColorRect.top(false), 0));
    e.colorBottom = e.colorHeight;
    e.color = &framebufferManager.get(pair.colorImage.address, pair.colorImage.siz, width, e.colorHeight);
    e.colorTarget = renderTargetManager.get(
        RenderTargetKey(pair.colorImage.address, width, pair.colorImage.siz, Framebuffer::Type::Color), false);
    // A pair that only tests depth needs the depth image too, so reading is enough to look it up.
    // When its depth rectangle is empty the depth rows are left unset, and callers check
    // depthWidth before copying any.
    if (pair.depthRead || pair.depthWrite) {
        e.depth = &framebufferManager.get(pair.depthImage.address, DepthSiz, width, e.colorHeight);
        e.depth->usedAsDepth = true;
        if (!pair.drawDepthRect.isEmpty()) {
            e.depthWidth = drawnWidth(pair.drawDepthRect, width);
            e.depthTop = uint32_t(std::max(pair.drawDepthRect.top(false), 0));
            e.depthBottom = uint32_t(std::max(pair.drawDepthRect.bottom(true), 0));
        }
        e.depthTarget = renderTargetManager.get(
            RenderTargetKey(pair.depthImage.address, width, DepthSiz, Framebuffer::Type::Depth), false);
    }
    // The largest of both targets' present sizes and the pair's own, so that colour and depth can
    // be given one common size without shrinking either. A 320x240 colour target with a 320x480
    // depth target asks for 320x480.
    e.targetWidth = std::max({e.colorTarget->width, e.depthTarget != nullptr ? e.depthTarget->width : 0u, width});
    e.targetHeight =
        std::max({e.colorTarget->height, e.depthTarget != nullptr ? e.depthTarget->height : 0u, e.colorHeight});
    return e;
}

// Grows the targets of the drawn pairs in [first, end). The resized set may arrive already holding
// targets that the caller's operations resized; their cached framebuffers are dropped here as
// well.
void State::prepareRenderTargets(Workload& w, uint32_t first, uint32_t end,
                                 std::unordered_set<RenderTarget*>& resized) {
    RenderWorker* worker = external.framebufferGraphicsWorker;
    for (uint32_t i = first; i < end; i++) {
        PairExtent e = pairExtent(w, i);
        if (!e.drawn) {
            continue;
        }
        if (e.colorTarget->resize(worker, e.targetWidth, e.targetHeight)) {
            resized.insert(e.colorTarget);
        }
        RenderTarget* depth = e.depthTarget;
        // A pair without depth still gets a depth attachment. One dummy target serves all such
        // pairs and is created on first need; addBatchFramebuffers relies on it existing by then.
        if (depth == nullptr) {
            if (dummyDepthTarget == nullptr) {
                dummyDepthTarget = std::make_unique<RenderTarget>(
                    0, Framebuffer::Type::Depth, renderTargetManager.multisampling, renderTargetManager.usesHDR);
                dummyDepthTarget->setupDepth(worker, e.targetWidth, e.targetHeight);
            }
            depth = dummyDepthTarget.get();
        }
        // Sized from the colour target after that has grown, so this must follow the colour
        // resize.
        if (depth->resize(worker, e.colorTarget->width, e.colorTarget->height)) {
            resized.insert(depth);
        }
    }
    // Cached framebuffers were built on the targets as they were before resizing, so they have to
    // go before addBatchFramebuffers asks for new ones.
    for (RenderTarget* target : resized) {
        renderFramebufferManager->destroyAllWithRenderTarget(target);
    }
}

void State::renderPairsToRAM(Workload& w, uint32_t loadCursor, uint32_t tileCursor) {
    RenderWorker* worker = external.framebufferGraphicsWorker;
    pelvrin::RenderCommandList* list = worker->commandList.get();
    std::unordered_set<RenderTarget*> resized;
    for (uint32_t i = 0; i < w.fbPairCount; i++) {
        const PairExtent e = pairExtent(w, i);
        if (!e.drawn) {
            continue;
        }
        // Done once for the whole workload, before the first batch; the batches then build on each
        // other's history.
        e.color->nativeTarget.resetBufferHistory();
        if (e.depth != nullptr) {
            e.depth->nativeTarget.resetBufferHistory();
        }
    }
    prepareRenderTargets(w, 0, w.fbPairCount, resized);

    if (external.textureCache != nullptr) {
        external.textureCache->incrementLock();
    }
    // Resetting the change pool and reopening the list is possible because renderToRAMBatch
    // returns only after the GPU has finished with the previous batch.
    auto startBatch = [&] {
        framebufferChangePool.reset();
        list->begin();
        framebufferManager.resetOperations();
        framebufferRenderer->resetFramebuffers(worker, false, w.ditherNoiseStrength, renderTargetManager.multisampling);
    };
    startBatch();
    const bool copyWithGPU = emulatorConfig().copyWithGPU;
    uint32_t first = 0;
    uint32_t batchTiles = tileCursor;
    bool firstBatch = true;
    for (uint32_t i = 0; i < w.fbPairCount; i++) {
        FramebufferPair& pair = w.fbPairs[i];
        // Without GPU copies every pair after the first has to find its predecessors' pixels in
        // RDRAM, so each pair becomes its own batch. This overwrites whatever the flag held.
        if (!copyWithGPU) {
            pair.syncRequired = i > 0;
        }
        // The second test keeps a flagged pair that already opens a batch from flushing an empty
        // one. With four pairs and pair 2 flagged, the batches are [0, 2) and [2, 4).
        if (pair.syncRequired && i > first) {
            renderToRAMBatch({w, first, i, batchTiles, tileCursor, firstBatch});
            firstBatch = false;
            first = i;
            batchTiles = tileCursor;
            startBatch();
        }
        // Comes after the flush, so that a flagged pair's tiles are worked out with the earlier
        // batch's pixels already in RDRAM. The tiles it adds extend the range that starts at
        // batchTiles.
        fullSyncFramebufferPairTiles(w, pair, loadCursor, tileCursor);
    }
    // Runs even when no pair was drawn, since startBatch has opened the list and this call closes
    // and submits it.
    renderToRAMBatch({w, first, w.fbPairCount, batchTiles, tileCursor, firstBatch});
}

void State::renderToRAMBatch(const RenderBatch& batch) {
    setUpBatchTargets(batch);
    addBatchFramebuffers(batch);
    recordBatchSetup(batch);
    // Counts drawn pairs only. It has to match the order in which addBatchFramebuffers added them,
    // because the renderer is addressed by this index and not by the pair's.
    uint32_t recorded = 0;
    for (uint32_t pairIndex = batch.first; pairIndex < batch.end; pairIndex++) {
        recordBatchPair(batch.workload, pairIndex, recorded);
    }

    RenderWorker* worker = external.framebufferGraphicsWorker;
    worker->commandList->end();
    // The uploaders named in recordSetup must have finished before the list that depends on them
    // is submitted. The wait after execute is just as necessary, as copyBatchToRAM reads the
    // native images on the CPU.
    framebufferRenderer->waitForUploaders();
    worker->execute();
    worker->wait();
    copyBatchToRAM(batch.workload);
}

// The batch's operations set up at the native scale, then its targets grown.
void State::setUpBatchTargets(const RenderBatch& batch) {
    RenderWorker* worker = external.framebufferGraphicsWorker;
    Workload& w = batch.workload;
    std::unordered_set<RenderTarget*> resized;
    for (uint32_t i = batch.first; i < batch.end; i++) {
        // Operations can resize targets too. They are collected in the same set, so that
        // prepareRenderTargets drops their framebuffers and brings colour and depth back to a
        // common size.
        framebufferManager.setupOperations(worker, w.fbPairs[i].startOperations, NativeScale, renderTargetManager,
                                           &resized);
        framebufferManager.setupOperations(worker, w.fbPairs[i].endOperations, NativeScale, renderTargetManager,
                                           &resized);
    }
    prepareRenderTargets(w, batch.first, batch.end, resized);
}

// One framebuffer of the renderer per drawn pair, in pair order.
void State::addBatchFramebuffers(const RenderBatch& batch) {
    const EmulatorConfiguration& config = emulatorConfig();
    Workload& w = batch.workload;
    // Filled here and read by copyBatchToRAM once the GPU is done, so nothing in between may
    // change it.
    std::vector<uint32_t>& drawnPairs = batchPairs;
    drawnPairs.clear();
    for (uint32_t i = batch.first; i < batch.end; i++) {
        const PairExtent e = pairExtent(w, i);
        if (!e.drawn) {
            continue;
        }
        const FramebufferPair& pair = w.fbPairs[i];
        RenderTarget* depth = e.depthTarget != nullptr ? e.depthTarget : dummyDepthTarget.get();
        // The depth half of the key uses the address of the target actually attached, which is 0
        // for the dummy, and the colour image's width for both halves.
        const RenderFramebufferKey key{
            RenderTargetKey(pair.colorImage.address, pair.colorImage.width, pair.colorImage.siz,
                            Framebuffer::Type::Color),
            RenderTargetKey(depth->address, pair.colorImage.width, DepthSiz, Framebuffer::Type::Depth)};
        FramebufferRenderer::DrawParams params;
        params.worker = external.framebufferGraphicsWorker;
        params.fbStorage = &renderFramebufferManager->get(key, e.colorTarget, depth);
        params.workload = &w;
        params.fbPairIndex = i;
        params.fbWidth = pair.colorImage.width;
        params.fbHeight = e.colorHeight;
        params.targetWidth = pair.colorImage.width;
        params.targetHeight = e.colorHeight;
        params.rasterShaderCache = external.rasterShaderCache;
        params.resolutionScale = NativeScale;
        params.postBlendNoise = config.postBlendNoise;
        params.postBlendNoiseNegative = config.postBlendNoiseNegative;
        framebufferRenderer->addFramebuffer(params);
        drawnPairs.push_back(i);
    }
}

// The batch's GPU tiles and their upload, the renderer's framebuffers ended
// and the setup recorded: the tiles' uploader, and in the first batch the
// draw data's and the extra data's with the RSP processor's pass.
void State::recordBatchSetup(const RenderBatch& batch) {
    RenderWorker* worker = external.framebufferGraphicsWorker;
    TextureCache* cache = external.textureCache;
    Workload& w = batch.workload;
    if (cache != nullptr) {
        // Pending texture uploads are waited for before the renderer takes its view of the cache,
        // and that view is needed by createGPUTiles below.
        cache->waitForGPUUploads();
        framebufferRenderer->updateTextureCache(cache);
    }
    DrawData& drawData = w.drawData;
    if (batch.tileEnd > batch.tileStart) {
        framebufferRenderer->createGPUTiles(&drawData.callTiles[batch.tileStart], batch.tileEnd - batch.tileStart,
                                            &drawData.gpuTiles[batch.tileStart], &framebufferManager, cache,
                                            workloadCounter);
    }
    std::vector<BufferUploader*>& uploaders = batchUploaders;
    uploaders.clear();
    if (external.tilesUploader != nullptr) {
        std::vector<BufferUploader::Upload>& tiles = extraUploads;
        tiles.resize(1);
        // The pointer is to the start of the whole array and the batch is given as an index range,
        // so tiles of earlier batches keep their places in the buffer.
        tiles[0] = {drawData.gpuTiles.data(),
                    batch.tileStart,
                    batch.tileEnd,
                    sizeof(interop::GPUTile),
                    pelvrin::RenderBufferFlag::STORAGE,
                    {},
                    &w.drawBuffers.gpuTilesBuffer};
        external.tilesUploader->submit(worker, tiles);
        uploaders.push_back(external.tilesUploader);
    }
    framebufferRenderer->endFramebuffers(worker, &w.drawBuffers, &w.outputBuffers, false);
    // The draw data covers the whole workload, so it is uploaded and run through the RSP processor
    // once; later batches use the same buffers.
    if (batch.firstBatch) {
        uploaders.push_back(external.drawDataUploader);
        uploaders.push_back(external.extraDataUploader);
    }
    framebufferRenderer->recordSetup(worker, uploaders, batch.firstBatch ? rspProcessor.get() : nullptr, nullptr,
                                     &w.outputBuffers, false);
}

// A pair's start operations; when it draws, its targets loaded, its
// framebuffer recorded, the marks of what it wrote and the copies of its
// targets into the native images; then its end operations.
void State::recordBatchPair(Workload& w, uint32_t pairIndex, uint32_t& recorded) {
    RenderWorker* worker = external.framebufferGraphicsWorker;
    ShaderLibrary* library = external.shaderLibrary;
    TextureCache* cache = external.textureCache;
    FramebufferPair& pair = w.fbPairs[pairIndex];
    // Recorded for pairs that draw nothing as well, and before the targets are loaded, so that the
    // draw sees the operations' results.
    framebufferManager.recordOperations(worker, &framebufferChangePool, &w.fbStorage, library, cache,
                                        pair.startOperations, renderTargetManager, NativeScale, pairIndex,
                                        workloadCounter);
    const PairExtent e = pairExtent(w, pairIndex);
    if (e.drawn) {
        loadTargetForDraw(w, pairIndex,
                          {*e.color, e.colorTarget, Framebuffer::Type::Color, pair.colorImage.fmt,
                           pair.colorImage.reloadFromRam, e.colorHeight});
        // Has to be read before the depth load below, which discards the last write that this
        // compares against.
        const bool depthChanged = e.depth != nullptr && e.depth->isLastWriteDifferent(Framebuffer::Type::Depth);
        if (e.depth != nullptr) {
            loadTargetForDraw(w, pairIndex,
                              {*e.depth, e.depthTarget, Framebuffer::Type::Depth, DepthFmt,
                               pair.depthImage.reloadFromRam, e.colorHeight});
        }
        framebufferRenderer->recordFramebuffer(worker, recorded++);
        framebufferManager.nextWriteTimestamp();
        e.color->lastWriteRect.merge(pair.drawColorRect);
        e.color->lastWriteType = Framebuffer::Type::Color;
        // A pair that only reads depth still counts as a depth write when its contents were last
        // written as colour: the load has just brought them into the depth target, which is now
        // the current holder.
        if (e.depth != nullptr && (pair.depthWrite || depthChanged) && e.depthWidth != 0) {
            e.depth->lastWriteRect.merge(pair.drawDepthRect);
            e.depth->lastWriteType = Framebuffer::Type::Depth;
        }
        e.color->copyRenderTargetToNative(worker, e.colorTarget, e.colorWidth, e.colorTop, e.colorBottom,
                                          pair.colorImage.fmt, copyCounter++, library);
        // Depends on the rectangle alone, so depth that was only read is copied too.
        if (e.depth != nullptr && e.depthWidth != 0) {
            e.depth->copyRenderTargetToNative(worker, e.depthTarget, e.depthWidth, e.depthTop, e.depthBottom, DepthFmt,
                                              copyCounter++, library);
        }
    }
    framebufferManager.recordOperations(worker, &framebufferChangePool, &w.fbStorage, library, cache,
                                        pair.endOperations, renderTargetManager, NativeScale, pairIndex,
                                        workloadCounter);
}

// What a target holds before the pair draws: the framebuffer's last GPU
// write, a copy of the other kind of target, or its RDRAM.
void State::loadTargetForDraw(Workload& w, uint32_t pairIndex, const TargetLoad& load) {
    RenderWorker* worker = external.framebufferGraphicsWorker;
    ShaderLibrary* library = external.shaderLibrary;
    Framebuffer& fb = load.framebuffer;
    RenderTarget* target = load.target;
    bool copied = false;
    if (load.reloadFromRam) {
        fb.discardLastWrite();
    } else if (fb.isLastWriteDifferent(load.type)) {
        // The copy uses lastWriteRect, so the last write may be discarded only afterwards.
        copied = copyOtherTargetWrite(fb, target, load.type);
        fb.discardLastWrite();
    }
    // Clears on first use or on a forced reload, so that rows which cannot be read from RDRAM do
    // not show old contents. A successful copy from the other target is kept.
    if (!copied && (fb.readHeight == 0 || load.reloadFromRam)) {
        if (load.type == Framebuffer::Type::Color) {
            target->clearColorTarget(worker);
        } else {
            target->clearDepthTarget(worker);
        }
    }
    // readHeight counts the rows already taken from RDRAM, and only those missing are read. With
    // 640-byte rows, 100 rows read and 240 wanted, it reads 140 rows, 89600 bytes, starting 64000
    // bytes into the image.
    if (fb.readHeight < load.height) {
        const uint32_t rowBytes = fb.imageRowBytes(fb.width);
        const uint32_t start = fb.addressStart + fb.readHeight * rowBytes;
        const uint32_t length = (load.height - fb.readHeight) * rowBytes;
        if (const uint8_t* bytes = length != 0 ? fromRDRAM(start, length) : nullptr) {
            // The storage holds RDRAM as it lies: whole words in host order,
            // as the change reader expects.
            if (w.fbStorage.store(pairIndex, start, bytes, length).ok()) {
                FramebufferChange* change =
                    fb.readChangeFromStorage(worker, w.fbStorage, framebufferChangePool, load.type, load.fmt, pairIndex,
                                             fb.readHeight, load.height - fb.readHeight, library);
                if (change != nullptr) {
                    target->copyFromChanges(worker, *change, fb.width, load.height - fb.readHeight, fb.readHeight,
                                            library);
                }
            }
        }
        // Advanced even if the range lay outside memory or storing it failed, so the same rows are
        // not tried again.
        fb.readHeight = load.height;
    }
}

// The rectangle of the framebuffer that the other kind of target than type
// last wrote, copied from that target into target; false when there was
// nothing to copy.
bool State::copyOtherTargetWrite(const Framebuffer& fb, RenderTarget* target, Framebuffer::Type type) {
    const Framebuffer::Type other =
        type == Framebuffer::Type::Color ? Framebuffer::Type::Depth : Framebuffer::Type::Color;
    // The key must match the one the other kind was created with: depth targets use the fixed
    // depth size, colour targets the framebuffer's own.
    RenderTarget* source = renderTargetManager.get(
        RenderTargetKey(fb.addressStart, fb.width, other == Framebuffer::Type::Depth ? DepthSiz : fb.siz, other),
        false);
    const FixedRect& rect = fb.lastWriteRect;
    if (source == nullptr || source->isEmpty() || rect.isEmpty()) {
        return false;
    }
    const uint32_t left = uint32_t(std::max(rect.left(false), 0));
    const uint32_t top = uint32_t(std::max(rect.top(false), 0));
    const uint32_t right = uint32_t(std::max(rect.right(true), 0));
    const uint32_t bottom = uint32_t(std::max(rect.bottom(true), 0));
    // Edges are clamped to 0 first, so a rectangle wholly at negative coordinates ends up empty
    // here, and the unsigned differences below cannot wrap.
    if (right <= left || bottom <= top) {
        return false;
    }
    target->copyFromTarget(external.framebufferGraphicsWorker, source, left, top, right - left, bottom - top,
                           external.shaderLibrary);
    return true;
}

// The rendered rows back into RDRAM, through the checked access: an image
// reaching past the memory is not copied.
void State::copyBatchToRAM(Workload& w) {
    auto copyBack = [&](Framebuffer& fb, uint32_t rowWidth, uint32_t top, uint32_t bottom) {
        // Rows below the framebuffer's height are left out: with a height of 240, a bottom of 256
        // stops at 240.
        const uint32_t end = std::min(bottom, fb.height);
        if (end <= top) {
            return;
        }
        const uint32_t rowBytes = fb.imageRowBytes(rowWidth);
        if (fromRDRAM(fb.addressStart + top * rowBytes, (end - top) * rowBytes) == nullptr) {
            return;
        }
        // Takes the image's base address together with the row range, not the address of the first
        // copied row.
        fb.copyNativeToRAM(rdram + fb.addressStart, rowWidth, top, end);
    };
    for (uint32_t i : batchPairs) {
        const PairExtent e = pairExtent(w, i);
        copyBack(*e.color, e.colorWidth, e.colorTop, e.colorBottom);
        // The same condition as for the native copy in recordBatchPair, so depth is taken only
        // from images filled there.
        if (e.depth != nullptr && e.depthWidth != 0) {
            copyBack(*e.depth, e.depthWidth, e.depthTop, e.depthBottom);
        }
    }
}

} // namespace Veltra
