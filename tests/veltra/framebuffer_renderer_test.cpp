// The framebuffer renderer's workload lifecycle, texture indices and
// descriptor writes on the recording back end, with the real texture cache
// (its slot map filled through its own operations) and the real uploaders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "framebuffer_renderer_fixture.hpp"
#include "pelvrin_fake/fake_render.h"
#include "veltra/framebuffer_renderer.hpp"
#include "veltra/render_target.hpp"
#include "veltra/texture_cache.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using namespace Veltra;

namespace {

// Drives the framebuffer renderer through whole workloads on fake devices and checks what it
// recorded, indexed and wrote to its descriptor sets. A test opens a workload with beginWorkload,
// which gives the renderer the texture cache and resets its per-workload state, then may ask for
// texture indices, GPU tiles or framebuffers, and closes it with endWorkload, which submits the
// uploads and records the command list. The renderer, cache, worker, device and log live in the
// base and last for the whole test, so a second workload shows what is kept and what is redone.
struct FramebufferRendererTest : ::testing::Test, FakeFramebufferRendererBase {
    Workload workload;
    // The device belongs to a base class, so it is built before this uploader and destroyed after
    // it and after the workload's buffers.
    BufferUploader workloadUploader{&device};

    void SetUp() override {
        setUpRenderer(false);
        workload.reset();
        // The workload's draw data and its GPU tiles, as the full sync and
        // the caller of createGPUTiles send them.
        workload.updateDrawDataRanges();
        // Each submit on this uploader is waited for before the next one. The same uploader is
        // later passed to recordSetup, which records its copies together with the renderer's own.
        workload.uploadDrawData(&worker, &workloadUploader);
        workloadUploader.wait();
        BufferUploader::Upload tiles;
        tiles.data = &gpuTile;
        // One element of sizeof(GPUTile) bytes goes up, so the workload has a GPU tiles buffer
        // before any descriptor set is written from its draw buffers.
        tiles.rangeEnd = 1;
        tiles.stride = sizeof(interop::GPUTile);
        tiles.bufferFlags = RenderBufferFlag::STORAGE;
        tiles.bufferPair = &workload.drawBuffers.gpuTilesBuffer;
        workloadUploader.submit(&worker, {tiles});
        workloadUploader.wait();
    }

    interop::GPUTile gpuTile;

    // An 8 x 8 texture with one mip level. When the device is told to fail a creation, the result
    // is a texture object whose isEmpty is true, not a null pointer, and tests below rely on that.
    std::unique_ptr<RenderTexture> makeTexture() {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = desc.height = 8;
        desc.depth = desc.mipLevels = desc.arraySize = 1;
        desc.format = RenderFormat::R8G8B8A8_UNORM;
        return device.createTexture(desc);
    }

    // A decoded texture in a new slot of the cache's map, for hash.
    void addTexture(uint64_t hash, uint64_t frame = 1) {
        // The map is handed the raw pointer and nothing here deletes it. Slots are given in order
        // of adding while none is free, so the first hash gets slot 0, the next slot 1. The frame
        // is the texture's last use as eviction sees it. The GPU texture is made before the lock
        // is taken.
        auto* texture = new Texture;
        texture->texture = makeTexture();
        texture->width = texture->height = 8;
        std::lock_guard lock(cache->textureMapMutex);
        cache->textureMap.add(hash, frame, texture);
    }

    // One workload's recording up to its framebuffers, as the workload
    // thread drives it.
    void beginWorkload() {
        // Textures meant for a workload are added to the cache before this point. After the two
        // calls the extra textures of the previous workload are gone and indices are handed out
        // afresh.
        renderer->updateTextureCache(cache.get());
        // These arguments reach the GPU in the frame record: false becomes viewUbershaders 0 and
        // 0.5 the dither noise strength, which the first test reads back.
        renderer->resetFramebuffers(&worker, false, 0.5f, RenderMultisampling());
    }

    void endWorkload() {
        // The order matters: endFramebuffers submits the renderer's uploads and writes the
        // descriptor sets, recordSetup then records the copies and the clears of the dummies, and
        // only after that are framebuffers recorded.
        renderer->endFramebuffers(&worker, &workload.drawBuffers, &workload.outputBuffers, false);
        list().begin();
        renderer->recordSetup(&worker, {&workloadUploader}, nullptr, nullptr, &workload.outputBuffers, false);
        // The bound is framebufferCount and not the vector's size, because the vector keeps idle
        // records from an earlier, larger workload.
        for (uint32_t i = 0; i < renderer->framebufferCount; i++) {
            renderer->recordFramebuffer(&worker, i);
        }
        list().end();
        // Waiting last leaves no upload running when the test reads the staging memory or starts
        // the next workload.
        renderer->waitForUploaders();
    }

    // The set is looked up on each call because the renderer replaces it when it must grow; a
    // reference kept across workloads could outlive its set. The cast throws if the set is not the
    // fake one.
    const FakeDescriptorSet& textureSet() const {
        return dynamic_cast<const FakeDescriptorSet&>(*renderer->textureSet->descriptorSet);
    }
    const FakeDescriptorSet& commonSet() const {
        return dynamic_cast<const FakeDescriptorSet&>(*renderer->commonSet->descriptorSet);
    }
};

TEST_F(FramebufferRendererTest, AnEmptyWorkloadStillSubmitsBothUploadsAndRecordsThePhases) {
    beginWorkload();
    endWorkload();
    // The frame record went up (one element) and its buffer is bound.
    ASSERT_NE(renderer->frameParamsBuffers.defaultBuffer, nullptr);
    // The fake upload buffer keeps its bytes in memory, so the record is read back from staging as
    // it was sent, without any copy being run.
    const auto& staged = dynamic_cast<const FakeBuffer&>(*renderer->frameParamsBuffers.uploadBuffer).memory;
    interop::FrameParams sent;
    std::memcpy(&sent, staged.data(), sizeof(sent));
    EXPECT_EQ(sent.ditherNoiseStrength, 0.5f);
    EXPECT_EQ(sent.viewUbershaders, 0u);
    ASSERT_NE(renderer->renderIndicesBuffers.defaultBuffer, nullptr);
    const FakeDescriptorWrite* frame = commonSet().lastWrite(renderer->commonSet->frParamsIndex);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->buffer, renderer->frameParamsBuffers.defaultBuffer.get());
    EXPECT_EQ(frame->bufferSize, 12u);
    // The dummies' clear, then the workload uploader's phases with the
    // renderer's copies among them.
    const auto names = commandNames(list().commands);
    ASSERT_GE(names.size(), 8u);
    // Element 0 is the list's own "begin", so the window from 1 up to 7 holds the six commands of
    // the clear. The size check before it keeps these iterators in range.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.begin() + 7),
              (std::vector<std::string>{"barriers", "setFramebuffer", "clearColor", "clearDepthStencil",
                                        "setFramebuffer", "barriers"}));
    // Frame parameters and render indices make one copy each. The count is a lower bound since the
    // workload uploader's copies may be recorded in the same list.
    EXPECT_GE(std::count(names.begin(), names.end(), "copyBufferRegion"), 2) << "the renderer's two records";
    EXPECT_TRUE(log->violations().empty());
}

TEST_F(FramebufferRendererTest, DummiesAreClearedOnceAfterConstructionOrAMultisamplingChange) {
    // Each dummy goes to its write layout, is cleared through the dummies'
    // framebuffer and only then goes to its read-only layout: a dummy
    // sampled before it holds anything is undefined.
    const auto dummyLayouts = [&] {
        // Flattens all texture barriers into one list in recording order, keeping just the two
        // dummies. The comparison uses the current pointers, so it also works after the dummies
        // have been made again.
        std::vector<std::pair<const RenderTexture*, RenderTextureLayout>> layouts;
        for (const CmdBarriers* b : commandsOf<CmdBarriers>(list().commands)) {
            for (const RenderTextureBarrier& t : b->textureBarriers) {
                if (t.texture == renderer->dummyColorTexture.get() || t.texture == renderer->dummyDepthTexture.get()) {
                    layouts.emplace_back(t.texture, t.layout);
                }
            }
        }
        return layouts;
    };
    // An ASSERT in this lambda returns from the lambda alone; the test goes on after a failure
    // here.
    const auto expectClear = [&] {
        const RenderTexture* color = renderer->dummyColorTexture.get();
        const RenderTexture* depth = renderer->dummyDepthTexture.get();
        EXPECT_EQ(dummyLayouts(), (std::vector<std::pair<const RenderTexture*, RenderTextureLayout>>{
                                      {color, RenderTextureLayout::COLOR_WRITE},
                                      {depth, RenderTextureLayout::DEPTH_WRITE},
                                      {color, RenderTextureLayout::SHADER_READ},
                                      {depth, RenderTextureLayout::DEPTH_READ}}));
        const auto& framebuffer = dynamic_cast<const FakeFramebuffer&>(*renderer->dummyFramebuffer);
        ASSERT_EQ(framebuffer.colorAttachments.size(), 1u);
        EXPECT_EQ(framebuffer.colorAttachments[0], color);
        EXPECT_EQ(framebuffer.depthAttachment, depth);
        const auto clears = commandsOf<CmdClearColor>(list().commands);
        ASSERT_EQ(clears.size(), 1u);
        EXPECT_EQ(clears[0]->attachmentIndex, 0u);
        EXPECT_EQ(clears[0]->color.a, 0.0f);
        EXPECT_TRUE(clears[0]->rects.empty());
        const auto depthClears = commandsOf<CmdClearDepthStencil>(list().commands);
        ASSERT_EQ(depthClears.size(), 1u);
        EXPECT_TRUE(depthClears[0]->clearDepth);
        EXPECT_EQ(depthClears[0]->depthValue, 1.0f);
        // The second bind is null: the dummies' framebuffer is unbound before its attachments move
        // to their read-only layouts.
        const auto bound = commandsOf<CmdSetFramebuffer>(list().commands);
        ASSERT_GE(bound.size(), 2u);
        EXPECT_EQ(bound[0]->framebuffer, renderer->dummyFramebuffer.get());
        EXPECT_EQ(bound[1]->framebuffer, nullptr);
    };
    beginWorkload();
    endWorkload();
    expectClear();
    EXPECT_EQ(dynamic_cast<const FakeTexture&>(*renderer->dummyColorTexture).name, "Framebuffer Renderer Color Dummy");
    EXPECT_EQ(dynamic_cast<const FakeTexture&>(*renderer->dummyDepthTexture).name, "Framebuffer Renderer Depth Dummy");
    EXPECT_EQ(dynamic_cast<const FakeTexture&>(*renderer->dummyDepthTexture).desc.format, RenderFormat::D32_FLOAT);
    EXPECT_EQ(dynamic_cast<const FakeTexture&>(*renderer->dummyColorTexture).desc.width, 4u);
    // The same dummies serve the second workload, so neither a transition nor a clear of them may
    // show up in its recording.
    beginWorkload();
    endWorkload();
    EXPECT_TRUE(dummyLayouts().empty());
    EXPECT_TRUE(commandsOf<CmdClearColor>(list().commands).empty());
    // Drops the dummies and their framebuffer at once. They come back at the next workload start
    // with the sample count given to resetFramebuffers, and as new textures they need the clear
    // again.
    renderer->updateMultisampling();
    EXPECT_EQ(renderer->dummyColorTexture, nullptr);
    EXPECT_EQ(renderer->dummyFramebuffer, nullptr);
    RenderMultisampling four;
    four.sampleCount = RenderSampleCount::COUNT_4;
    // The two calls of beginWorkload are written out because this workload needs four samples and
    // the ubershader view turned on.
    renderer->updateTextureCache(cache.get());
    renderer->resetFramebuffers(&worker, true, 1.0f, four);
    EXPECT_EQ(dynamic_cast<const FakeTexture&>(*renderer->dummyColorTexture).desc.multisampling.sampleCount,
              RenderSampleCount::COUNT_4);
    EXPECT_EQ(renderer->frameParams.viewUbershaders, 1u);
    endWorkload();
    expectClear();
    EXPECT_TRUE(log->violations().empty());
}

TEST_F(FramebufferRendererTest, ABlankUploadThatCannotBeMappedIsLetGoWithOneLine) {
    drimzel::log::Capture capture;
    // Mapping is refused just while the workload opens, which is when the blank texture's upload
    // buffer is made. It is allowed again before endWorkload, whose own uploads have to map their
    // buffers.
    device.refuseBufferMaps = true;
    beginWorkload();
    device.refuseBufferMaps = false;
    EXPECT_EQ(renderer->blankUpload, nullptr);
    EXPECT_EQ(capture.text(), "Framebuffer renderer: the blank texture's upload buffer could not be mapped.\n");
    // The workload must still run to its end with no upload buffer for the blank: the copy is left
    // out and the rest is recorded without violations.
    endWorkload();
    EXPECT_TRUE(commandsOf<CmdCopyTextureRegion>(list().commands).empty()) << "nothing copied from it";
    EXPECT_TRUE(log->violations().empty());
}

TEST_F(FramebufferRendererTest, FramebufferRecordsTransitionTheirTargetsAndAreReused) {
    RenderTarget color(0x100000, Veltra::Framebuffer::Type::Color, RenderMultisampling(), false);
    RenderTarget depth(0x200000, Veltra::Framebuffer::Type::Depth, RenderMultisampling(), false);
    color.setupColor(&worker, 32, 16);
    depth.setupDepth(&worker, 32, 16);
    RenderFramebufferStorage both, depthOnly;
    both.setup(&device, RenderFramebufferKey{}, &color, &depth);
    // A null colour target makes a depth-only storage, which has to supply a colour attachment of
    // its own.
    depthOnly.setup(&device, RenderFramebufferKey{}, nullptr, &depth);

    beginWorkload();
    renderer->nextFramebuffer(&worker, &both);
    renderer->nextFramebuffer(&worker, &depthOnly);
    endWorkload();
    ASSERT_EQ(renderer->framebuffers.size(), 2u);
    // Kept to show further down that the next workload takes over this record's buffer instead of
    // making another.
    const RenderBuffer* firstParams = renderer->framebuffers[0].paramsBuffer.get();
    std::vector<std::vector<RenderTextureBarrier>> transitions;
    std::vector<const RenderFramebuffer*> bound;
    // Past the first workload's clear of the dummies.
    const auto isDummy = [&](const RenderTextureBarrier& t) { return t.texture == renderer->dummyColorTexture.get(); };
    // Collects the framebuffers' own barriers and binds in order. Batches naming the colour dummy
    // and binds of the dummies' framebuffer or of null belong to the first workload's clear and
    // are skipped.
    for (const FakeCommand& c : list().commands) {
        if (const auto* b = std::get_if<CmdBarriers>(&c);
            b != nullptr && b->stages == RenderBarrierStage::GRAPHICS && !b->textureBarriers.empty() &&
            !std::any_of(b->textureBarriers.begin(), b->textureBarriers.end(), isDummy)) {
            transitions.push_back(b->textureBarriers);
        } else if (const auto* f = std::get_if<CmdSetFramebuffer>(&c);
                   f != nullptr && f->framebuffer != renderer->dummyFramebuffer.get() && f->framebuffer != nullptr) {
            bound.push_back(f->framebuffer);
        }
    }
    ASSERT_EQ(transitions.size(), 2u);
    ASSERT_EQ(transitions[0].size(), 2u);
    EXPECT_EQ(transitions[0][0].texture, color.texture.get());
    EXPECT_EQ(transitions[0][0].layout, RenderTextureLayout::COLOR_WRITE);
    EXPECT_EQ(transitions[0][1].layout, RenderTextureLayout::DEPTH_WRITE);
    // No colour target: the storage's stand-in colour attachment (the depth
    // target's size) is written in its place.
    ASSERT_NE(depthOnly.standInColor, nullptr);
    const auto& standIn = dynamic_cast<const FakeTexture&>(*depthOnly.standInColor);
    EXPECT_EQ(standIn.desc.width, 32u);
    EXPECT_EQ(standIn.desc.height, 16u);
    EXPECT_EQ(standIn.desc.format, RenderTarget::colorBufferFormat(false));
    EXPECT_EQ(dynamic_cast<const FakeFramebuffer&>(*depthOnly.framebuffer).colorAttachments,
              std::vector<const RenderTexture*>{depthOnly.standInColor.get()});
    ASSERT_EQ(transitions[1].size(), 2u);
    EXPECT_EQ(transitions[1][0].texture, depthOnly.standInColor.get());
    EXPECT_EQ(transitions[1][0].layout, RenderTextureLayout::COLOR_WRITE);
    EXPECT_EQ(transitions[1][1].texture, depth.texture.get());
    EXPECT_EQ(bound, (std::vector<const RenderFramebuffer*>{both.framebuffer.get(), depthOnly.framebuffer.get()}));

    // A smaller workload reuses the first record and leaves the second idle.
    beginWorkload();
    // The depth-only storage was record 1 before and is record 0 now: a record belongs to a
    // position in the workload, not to a storage, so record 0 keeps its parameter buffer while
    // serving another framebuffer.
    renderer->nextFramebuffer(&worker, &depthOnly);
    endWorkload();
    EXPECT_EQ(renderer->framebuffers.size(), 2u);
    EXPECT_EQ(renderer->framebufferCount, 1u);
    EXPECT_EQ(renderer->framebuffers[0].paramsBuffer.get(), firstParams);
    // Exactly one bind is expected, since the dummies were cleared in the first workload and their
    // bind and unbind are not repeated.
    EXPECT_EQ(commandsOf<CmdSetFramebuffer>(list().commands).size(), 1u);
    EXPECT_TRUE(log->violations().empty());
}

TEST_F(FramebufferRendererTest, ExtraTexturesTakeFreeSlotsFirstThenNewIndices) {
    addTexture(0xA);
    addTexture(0xB);
    addTexture(0xC);
    FramebufferManager::TileCopy first, second;
    first.texture = makeTexture();
    second.texture = makeTexture();
    beginWorkload();
    // The cache holds slots 0 to 2, so the extras start at 3. Two of them bring textureCount to 3
    // + 2 = 5, and each one also queues a barrier.
    EXPECT_EQ(renderer->getTextureIndex(first), 3u) << "no free slot: the slot count";
    EXPECT_EQ(renderer->getTextureIndex(second), 4u);
    EXPECT_EQ(renderer->textureCount, 5u);
    ASSERT_EQ(renderer->extraTextureBarriers.size(), 2u);

    // Slot 1 freed in the cache is the next workload's first extra index.
    uint32_t index = 0;
    // Using 0xA and 0xC at frame 40 leaves 0xB alone with its last use at frame 1, so the eviction
    // takes only slot 1.
    for (uint64_t hash : {0xAull, 0xCull}) {
        ASSERT_TRUE(cache->useTexture(hash, 40, index));
    }
    std::vector<uint64_t> evicted;
    cache->evict(40, evicted);
    ASSERT_EQ(evicted, std::vector<uint64_t>{0xB});
    beginWorkload();
    EXPECT_TRUE(renderer->extraTextures.empty());
    // The freed slot 1 goes first. With no other hole left, the second extra gets 3, because the
    // slot count stays 3 even though one slot is empty.
    EXPECT_EQ(renderer->getTextureIndex(first), 1u);
    EXPECT_EQ(renderer->getTextureIndex(second), 3u);
}

TEST_F(FramebufferRendererTest, ARenderTargetIsBoundByItsResolvedTextureOrItselfWhenSingleSampled) {
    RenderTarget single(0x100000, Veltra::Framebuffer::Type::Color, RenderMultisampling(), false);
    single.setupColor(&worker, 8, 8);
    RenderMultisampling four;
    four.sampleCount = RenderSampleCount::COUNT_4;
    RenderTarget multi(0x200000, Veltra::Framebuffer::Type::Color, four, false);
    multi.setupColor(&worker, 8, 8);
    beginWorkload();
    renderer->getTextureIndex(&single);
    renderer->getTextureIndex(&multi);
    ASSERT_EQ(renderer->extraTextures.size(), 2u);
    EXPECT_EQ(renderer->extraTextures[0].texture, single.texture.get());
    EXPECT_EQ(renderer->extraTextures[0].view, single.textureView.get());
    ASSERT_NE(multi.resolvedTexture, nullptr);
    // The four-sample target is bound through its resolved texture and not through the
    // multisampled one; the single-sampled target above is bound directly with its own view.
    EXPECT_EQ(renderer->extraTextures[1].texture, multi.resolvedTexture.get());
    endWorkload();
    // Texture descriptors start at texturesIndex within the set, so an extra's descriptor is found
    // at that base plus its index.
    EXPECT_EQ(textureSet().lastWrite(renderer->textureSet->texturesIndex + renderer->extraTextures[0].index)->texture,
              single.texture.get());
    EXPECT_TRUE(log->violations().empty());
}

TEST_F(FramebufferRendererTest, TheTextureSetIsWrittenOnlyWhereSomethingChanged) {
    for (uint64_t hash = 1; hash <= 4; hash++) {
        addTexture(hash);
    }
    FramebufferManager::TileCopy copy;
    copy.texture = makeTexture();
    // Lists the texture indices written since a given position in the set's write log. The
    // position has to be taken from the same set object, because a set made anew starts with its
    // own log.
    const auto writesOf = [&](size_t from) {
        std::vector<uint32_t> indices;
        for (size_t i = from; i < textureSet().writes.size(); i++) {
            indices.push_back(textureSet().writes[i].descriptorIndex - renderer->textureSet->texturesIndex);
        }
        return indices;
    };

    // First workload: four slots and the copy at index 4 make a set of
    // (3 x 5 + 3) / 2 = 9; every slot is written.
    beginWorkload();
    EXPECT_EQ(renderer->getTextureIndex(copy), 4u);
    endWorkload();
    EXPECT_EQ(renderer->textureSet->textureCount, 9u);
    EXPECT_EQ(writesOf(0), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    const FramebufferRendererDescriptorTextureSet* set = renderer->textureSet.get();

    // Unchanged: the six buffer bindings and the extra texture only.
    size_t textureWrites = textureSet().writes.size();
    size_t commonWrites = commonSet().writes.size();
    beginWorkload();
    EXPECT_EQ(renderer->getTextureIndex(copy), 4u);
    endWorkload();
    // The extra texture is written again although nothing about it changed, while the four cache
    // slots keep their descriptors. Extras have no carry-over between workloads.
    EXPECT_EQ(writesOf(textureWrites), std::vector<uint32_t>{4});
    EXPECT_EQ(commonSet().writes.size() - commonWrites, 6u);
    EXPECT_EQ(renderer->textureSet.get(), set) << "a need of 6 fits in 9";

    // Index 4 passes from the copy to a new cache texture: written again.
    addTexture(5);
    textureWrites = textureSet().writes.size();
    beginWorkload();
    endWorkload();
    EXPECT_EQ(writesOf(textureWrites), std::vector<uint32_t>{4});
    EXPECT_EQ(textureSet().lastWrite(renderer->textureSet->texturesIndex + 4)->texture,
              renderer->cacheTextures[4]->texture.get());

    // A replacement toggle rewrites every slot whose version is not 0.
    {
        // The lock is held just for the toggle and released at the end of the block, before
        // beginWorkload gives the cache to the renderer again.
        std::lock_guard lock(cache->textureMapMutex);
        cache->textureMap.replacementsEnabled = !cache->textureMap.replacementsEnabled;
    }
    textureWrites = textureSet().writes.size();
    beginWorkload();
    endWorkload();
    EXPECT_EQ(writesOf(textureWrites), (std::vector<uint32_t>{0, 1, 2, 3, 4}));

    // Nine slots: a need of 10 passes 9, the set is made again at 15.
    for (uint64_t hash = 6; hash <= 9; hash++) {
        addTexture(hash);
    }
    beginWorkload();
    endWorkload();
    EXPECT_NE(renderer->textureSet.get(), set);
    // The need is the texture count plus one: 9 + 1 = 10 no longer fits in 9, and the new size is
    // (3 x 9 + 3) / 2 = 15.
    EXPECT_EQ(renderer->textureSet->textureCount, 15u);
    EXPECT_TRUE(log->violations().empty());
}

TEST_F(FramebufferRendererTest, TheTextureSetNeverPassesItsLayoutsSize) {
    beginWorkload();
    // The count is forced by hand instead of making thousands of textures. Growth alone would give
    // (3 x 9000 + 3) / 2 = 13501, so the cap at maxTextureCount decides the size.
    renderer->textureCount = 9000;
    renderer->updateShaderDescriptorSet(&worker, &workload.drawBuffers, &workload.outputBuffers, false);
    EXPECT_EQ(renderer->textureSet->textureCount, FramebufferRenderer::maxTextureCount);
    FramebufferManager::TileCopy copy;
    copy.texture = makeTexture();
    // The index itself is not capped and comes back as 9000. It is the descriptor update that must
    // drop it, or it would write beyond the end of the set.
    EXPECT_EQ(renderer->getTextureIndex(copy), 9000u);
    const size_t before = textureSet().writes.size();
    renderer->updateShaderDescriptorSet(&worker, &workload.drawBuffers, &workload.outputBuffers, false);
    EXPECT_EQ(textureSet().writes.size(), before) << "an index past the set is not written";
    EXPECT_TRUE(log->violations().empty());
}

} // namespace

namespace {

// With tileCopyUsed set, the id field names a tile copy in the framebuffer manager. The native
// size of 32 x 16 is what the copy's region is divided by to get the scales.
DrawCallTile copyTile(uint64_t id, uint8_t reinterpret) {
    DrawCallTile t;
    t.valid = 1;
    t.tileCopyUsed = 1;
    t.tmemHashOrCopyId = id;
    t.tileCopyWidth = 32;
    t.tileCopyHeight = 16;
    t.reinterpretTile = reinterpret;
    return t;
}

// Here the same id field is a texture hash looked up in the cache. A test for an invalid tile
// starts from this one and clears valid afterwards.
DrawCallTile cacheTile(uint64_t hash, uint8_t rawTMEM) {
    DrawCallTile t;
    t.valid = 1;
    t.tmemHashOrCopyId = hash;
    t.rawTMEM = rawTMEM;
    return t;
}

TEST_F(FramebufferRendererTest, GPUTilesFromTileCopiesAndCacheTextures) {
    addTexture(0xA);
    addTexture(0xB);
    FramebufferManager manager{8u << 20};
    FramebufferManager::TileCopy& copy = manager.tileCopies[5];
    copy.texture = makeTexture();
    copy.textureWidth = 64;
    copy.textureHeight = 32;
    copy.width = 64;
    copy.height = 24;
    // The scale is asked for in S and not in T, so the two components of ulScale can be told apart
    // in the result.
    copy.ulScaleS = true;
    copy.ulScaleT = false;
    copy.texelShift = {1, 2};
    copy.texelMask = {3, 4};
    // Its hash 0xA is in the cache at slot 0, so a result other than the blank would show that the
    // valid flag was ignored.
    DrawCallTile invalid = cacheTile(0xA, 0);
    invalid.valid = 0;
    const std::vector<DrawCallTile> tiles = {copyTile(5, 0),    copyTile(5, 1),       copyTile(9, 0),      invalid,
                                             cacheTile(0xB, 1), cacheTile(0xDEAD, 0), cacheTile(0xBEEF, 0)};
    interop::GPUTile untouched;
    // The elements start with these values so that kept and cleared bits can be seen. The low six
    // bits are cleared for the blank, 0x1FF to 0x1C0, and index 77 must be replaced for each tile.
    untouched.flags = 0x1FF;
    untouched.textureIndex = 77;
    std::vector<interop::GPUTile> gpu(tiles.size(), untouched);

    beginWorkload();
    renderer->createGPUTiles(tiles.data(), uint32_t(tiles.size()), gpu.data(), &manager, cache.get(), 3);
    // Copies: the copy's region over the tile's native size, the upper-left
    // scale only where the copy asks, flags ((old & 0xE0) | copy flags) ^ 7.
    EXPECT_EQ(gpu[0].tcScale, interop::float2(2.0f, 1.5f));
    EXPECT_EQ(gpu[0].ulScale, interop::float2(2.0f, 1.0f));
    EXPECT_EQ(gpu[0].texelShift, (interop::uint2{1, 2}));
    EXPECT_EQ(gpu[0].texelMask, (interop::uint2{3, 4}));
    EXPECT_EQ(gpu[0].textureDimensions, interop::float3(64, 32, 1));
    // Slots 0 and 1 belong to 0xA and 0xB, so the extras run from 2: the first use of the copy
    // gets 2, the second 3, and the blank 4.
    EXPECT_EQ(gpu[0].textureIndex, 2u);
    EXPECT_EQ(gpu[1].textureIndex, 3u) << "each use of a copy takes an index";
    EXPECT_EQ(gpu[0].flags, 0x1E7u);
    // The reinterpreting tile differs in bit 0 alone, which ends up cleared: 0x1E6 against 0x1E7.
    EXPECT_EQ(gpu[1].flags, 0x1E6u);
    // A copy the manager does not hold, an invalid tile: the blank texture
    // (the raster programs sample a call's tiles whatever they hold), with
    // no bit that reads it otherwise than as a decoded texture.
    EXPECT_EQ(gpu[2].textureIndex, 4u);
    EXPECT_EQ(gpu[2].flags, 0x1C0u);
    EXPECT_EQ(gpu[2].texelMask, untouched.texelMask);
    EXPECT_EQ(gpu[3].textureIndex, 4u);
    EXPECT_EQ(gpu[3].flags, 0x1C0u);
    // A cache texture: its slot, all-ones mask, the TMEM-overflow bit.
    EXPECT_EQ(gpu[4].textureIndex, 1u);
    EXPECT_EQ(gpu[4].texelMask, (interop::uint2{0xFFFFFFFFu, 0xFFFFFFFFu}));
    EXPECT_EQ(gpu[4].texelShift, (interop::uint2{0, 0}));
    EXPECT_EQ(gpu[4].textureDimensions, interop::float3(8, 8, 1));
    // The raw TMEM tile adds bit 3 to what a plain tile keeps: 0x1C0 | 0x8 = 0x1C8.
    EXPECT_EQ(gpu[4].flags, 0x1C8u);
    // Keys the cache does not hold sample the blank texture, one index for
    // the workload, bound as an extra texture.
    EXPECT_EQ(gpu[5].textureIndex, 4u);
    EXPECT_EQ(gpu[6].textureIndex, 4u);
    EXPECT_EQ(gpu[5].flags, 0x1C0u);
    // Two uses of one copy make two entries, while the four tiles that fall back to the blank
    // share a single one.
    ASSERT_EQ(renderer->extraTextures.size(), 3u);
    EXPECT_EQ(renderer->extraTextures[2].texture, renderer->blankTexture.get());
    EXPECT_EQ(renderer->extraTextures[2].index, 4u);

    // The blank is filled and made readable once.
    endWorkload();
    EXPECT_EQ(commandsOf<CmdCopyTextureRegion>(list().commands).size(), 1u);
    beginWorkload();
    endWorkload();
    EXPECT_TRUE(commandsOf<CmdCopyTextureRegion>(list().commands).empty());
    EXPECT_TRUE(log->violations().empty());
}

// Whatever a load, a tile copy or the cache could make, every texture
// descriptor a GPU tile names holds a texture that exists: a tile whose
// texture could not be made with nothing in the cache (slot 0 never
// filled), a tile copy that is gone, a cache slot whose texture came back
// empty and one the cache freed, a tile copy whose texture came back empty.
TEST_F(FramebufferRendererTest, EveryTextureATileNamesIsOneThatExists) {
    // Looks up, for each tile, the last descriptor written at its index in the current set. The
    // assertions end this lambda at the first bad tile, and the trace gives that tile's number.
    const auto expectReachable = [&](const std::vector<interop::GPUTile>& gpu) {
        for (size_t i = 0; i < gpu.size(); i++) {
            SCOPED_TRACE(i);
            const FakeDescriptorWrite* write =
                textureSet().lastWrite(renderer->textureSet->texturesIndex + gpu[i].textureIndex);
            ASSERT_NE(write, nullptr) << "index " << gpu[i].textureIndex << " was never written";
            ASSERT_NE(write->texture, nullptr);
            EXPECT_FALSE(write->texture->isEmpty());
        }
    };
    FramebufferManager manager{8u << 20};
    DrawCallTile unmade = cacheTile(0xA, 0);
    unmade.valid = 0;
    {
        SCOPED_TRACE("nothing cached");
        // With an empty cache no slot can stand in, so both tiles depend on the blank being bound
        // as an extra texture.
        const std::vector<DrawCallTile> tiles = {unmade, copyTile(9, 0)};
        std::vector<interop::GPUTile> gpu(tiles.size());
        beginWorkload();
        renderer->createGPUTiles(tiles.data(), uint32_t(tiles.size()), gpu.data(), &manager, cache.get(), 1);
        endWorkload();
        expectReachable(gpu);
    }

    addTexture(0xA);
    // One failure is armed, so it hits the very next creation: 0xB gets an empty texture in slot
    // 1, while 0xC after it is made normally.
    device.failTextureCreations = 1;
    addTexture(0xB);
    addTexture(0xC);
    FramebufferManager::TileCopy& copy = manager.tileCopies[5];
    device.failTextureCreations = 1;
    copy.texture = makeTexture();
    ASSERT_TRUE(copy.texture->isEmpty());
    const std::vector<DrawCallTile> tiles = {cacheTile(0xA, 0), cacheTile(0xB, 0), cacheTile(0xC, 0), copyTile(5, 0),
                                             unmade};
    std::vector<interop::GPUTile> gpu(tiles.size());
    {
        SCOPED_TRACE("an empty cache texture and an empty copy");
        beginWorkload();
        renderer->createGPUTiles(tiles.data(), uint32_t(tiles.size()), gpu.data(), &manager, cache.get(), 2);
        endWorkload();
        // A slot with an empty texture keeps its index, and the blank is written into that slot's
        // descriptor instead of the tile being moved elsewhere.
        EXPECT_EQ(gpu[1].textureIndex, 1u) << "the slot itself, holding the blank";
        expectReachable(gpu);
    }
    {
        SCOPED_TRACE("a slot freed");
        std::vector<uint64_t> evicted;
        {
            std::lock_guard lock(cache->textureMapMutex);
            // Long after their last use: every slot goes.
            ASSERT_TRUE(cache->textureMap.evict(1000000, evicted));
        }
        beginWorkload();
        // 0xC was cached a workload ago and is gone now, so its tile must not be left pointing at
        // its old slot's released texture.
        const std::vector<DrawCallTile> later = {cacheTile(0xC, 0), unmade};
        std::vector<interop::GPUTile> laterGPU(later.size());
        renderer->createGPUTiles(later.data(), uint32_t(later.size()), laterGPU.data(), &manager, cache.get(), 4);
        endWorkload();
        expectReachable(laterGPU);
        // Looks at all the slots and not just those the tiles name, since a descriptor written in
        // an earlier workload must not end with a null texture once its slot is freed.
        for (uint32_t slot = 0; slot < renderer->cacheTextures.size(); slot++) {
            const FakeDescriptorWrite* write = textureSet().lastWrite(renderer->textureSet->texturesIndex + slot);
            if (write != nullptr) {
                EXPECT_NE(write->texture, nullptr) << slot;
            }
        }
    }
    // The streamed message is evaluated only when the check fails, so front is not called on an
    // empty list.
    EXPECT_TRUE(log->violations().empty()) << log->violations().front();
}

TEST_F(FramebufferRendererTest, ACacheSlotPastTheSetsSizeSamplesTheBlankTexture) {
    {
        std::lock_guard lock(cache->textureMapMutex);
        // Hash h lands in slot h - 1, so the last hash, maxTextureCount + 1, gets slot
        // maxTextureCount, one past the last descriptor. These entries hold no GPU texture; only
        // their slots matter here.
        for (uint64_t hash = 1; hash <= FramebufferRenderer::maxTextureCount + 1; hash++) {
            auto* texture = new Texture;
            texture->width = texture->height = 8;
            cache->textureMap.add(hash, 1, texture);
        }
    }
    const std::vector<DrawCallTile> tiles = {cacheTile(FramebufferRenderer::maxTextureCount + 1, 0),
                                             cacheTile(FramebufferRenderer::maxTextureCount, 0)};
    std::vector<interop::GPUTile> gpu(tiles.size());
    beginWorkload();
    // The capture starts after beginWorkload, so the single line counted below comes from
    // createGPUTiles. The manager may be null because neither tile is a copy.
    drimzel::log::Capture capture;
    renderer->createGPUTiles(tiles.data(), uint32_t(tiles.size()), gpu.data(), nullptr, cache.get(), 3);
    EXPECT_EQ(gpu[1].textureIndex, FramebufferRenderer::maxTextureCount - 1);
    EXPECT_EQ(renderer->extraTextures.size(), 1u);
    // No index below the set's size is free: the blank takes the last one.
    EXPECT_EQ(gpu[0].textureIndex, FramebufferRenderer::maxTextureCount - 1);
    EXPECT_EQ(renderer->extraTextures[0].index, FramebufferRenderer::maxTextureCount - 1);
    EXPECT_EQ(capture.lines().size(), 1u) << capture.text();
}

} // namespace

namespace {

TEST_F(FramebufferRendererTest, TheSmoothNormalPassDispatchesEachRangeAndTheVertexTestSetBindsItsBuffers) {
    // Nonzero counts are set before updateOutputBuffers so that the normal and depth-test index
    // buffers exist when the sets are written.
    workload.drawData.worldIndices.resize(10);
    workload.testZIndexCount = 6;
    workload.updateOutputBuffers(&worker);
    const OutputBuffers& o = workload.outputBuffers;
    beginWorkload();
    renderer->updateRSPSmoothNormalSet(&worker, &workload.drawBuffers, &workload.outputBuffers);
    list().begin();
    renderer->submitRSPSmoothNormalCompute(&worker, &workload.outputBuffers);
    list().end();
    // Without ranges not even the barrier or the pipeline is recorded.
    EXPECT_EQ(commandNames(list().commands), (std::vector<std::string>{"begin", "end"})) << "no ranges, nothing";

    // Each pair is an index start and an index count. The counts 3 and 600 are 1 and 200
    // triangles, and they come out as 1 and 4 groups, so a partly filled group still gets its
    // dispatch.
    renderer->smoothNormalRanges = {{0, 3}, {3, 200 * 3}};
    list().begin();
    renderer->submitRSPSmoothNormalCompute(&worker, &workload.outputBuffers);
    list().end();
    const auto barriers = commandsOf<CmdBarriers>(list().commands);
    // One barrier on the normals buffer serves both ranges; it is not repeated for each dispatch.
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0]->stages, RenderBarrierStage::COMPUTE);
    ASSERT_EQ(barriers[0]->bufferBarriers.size(), 1u);
    EXPECT_EQ(barriers[0]->bufferBarriers[0].buffer, o.worldNormBuffer.buffer.get());
    std::vector<uint32_t> groups;
    for (const CmdDispatch* d : commandsOf<CmdDispatch>(list().commands)) {
        groups.push_back(d->x);
    }
    EXPECT_EQ(groups, (std::vector<uint32_t>{1, 4}));
    const auto constants = commandsOf<CmdSetPushConstants>(list().commands);
    // Each range sends its own constants, and the second must carry its own start, 3, rather than
    // beginning at 0 again.
    ASSERT_EQ(constants.size(), 2u);
    interop::RSPSmoothNormalCB second;
    std::memcpy(&second, constants[1]->data.data(), sizeof(second));
    EXPECT_EQ(second.indexStart, 3u);
    EXPECT_EQ(second.indexCount, 600u);
    EXPECT_EQ(commandsOf<CmdSetPipeline>(list().commands)[0]->pipeline, library.rspSmoothNormal.pipeline.get());
    const auto& normals = dynamic_cast<const FakeDescriptorSet&>(*renderer->smoothNormalSet->descriptorSet);
    EXPECT_EQ(normals.lastWrite(renderer->smoothNormalSet->srcWorldPosIndex)->buffer, o.worldPosBuffer.buffer.get());
    EXPECT_EQ(normals.lastWrite(renderer->smoothNormalSet->srcColIndex)->buffer,
              workload.drawBuffers.normalColorBuffer.defaultBuffer.get());
    EXPECT_EQ(normals.lastWrite(renderer->smoothNormalSet->dstWorldNormIndex)->buffer, o.worldNormBuffer.buffer.get());

    // Called without recording a list, since writing the vertex test set is all that is needed
    // here. The uploads it starts still have to be waited for.
    renderer->endFramebuffers(&worker, &workload.drawBuffers, &workload.outputBuffers, false);
    renderer->waitForUploaders();
    const auto& test = dynamic_cast<const FakeDescriptorSet&>(*renderer->vertexTestZSet->descriptorSet);
    EXPECT_EQ(test.lastWrite(renderer->vertexTestZSet->screenPosIndex)->buffer, o.screenPosBuffer.buffer.get());
    EXPECT_EQ(test.lastWrite(renderer->vertexTestZSet->srcFaceIndicesIndex)->buffer,
              workload.drawBuffers.faceIndicesBuffer.defaultBuffer.get());
    EXPECT_EQ(test.lastWrite(renderer->vertexTestZSet->dstFaceIndicesIndex)->buffer, o.testZIndexBuffer.buffer.get());
    // The output is viewed as a structured buffer with one 4-byte element per index.
    EXPECT_EQ(test.lastWrite(renderer->vertexTestZSet->dstFaceIndicesIndex)->structuredView.structureByteStride, 4u);
    EXPECT_TRUE(log->violations().empty());
}

} // namespace
