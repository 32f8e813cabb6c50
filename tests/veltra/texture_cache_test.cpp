// The texture cache's upload thread on the recording back end: what one
// batch submits and records, the debug names, the growth of the upload
// buffers and decode sets, the lock count's deletions, the waits, uploads
// whose textures cannot be made, and shutting down with uploads queued.
// The waits are hang guards, never timings. Built a second time under
// ThreadSanitizer (veltra_texture_tsan_test).

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drimzel/log.hpp"
#include "pelvrin_fake/fake_render.h"
#include "testkit/threads.hpp"
#include "texture_decode_fixture.hpp"
#include "upload_fixture.hpp"
#include "veltra/shader_interop.hpp"
#include "veltra/texture_cache.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using Veltra::LoadTile;
using Veltra::RenderWorker;
using Veltra::Texture;
using Veltra::TextureCache;

namespace {

// Drives a real TextureCache, with its own upload thread, against fake queues that record what is
// submitted. A test queues uploads from its own thread, waits for the cache to drain, and only
// then reads the recorded submissions, slots and textures, because the upload thread writes them.
// Where batch boundaries matter, a gate holds the first batch inside a buffer map so that later
// uploads pile up behind it. Tearing down destroys the cache before the log's violations are read,
// so mistakes made while shutting down count as well.
constexpr uint32_t tmemBytes = TextureCache::TMEMBytes;

// Arguments of one queued upload. The trailing members have defaults, so {3, 1, 1, false, false}
// means hash 3, one texel a side, no bytes, no decode, a zeroed tile and no palette mode.
struct Upload {
    uint64_t hash;
    int32_t width, height;
    bool withBytes;
    bool decode;
    LoadTile tile{};
    uint32_t tlut = 0;
};

// Needs a texture that exists: the unique_ptr is dereferenced before the cast, so tests check the
// slot for null first where it may be missing. A texture from another back end would throw
// std::bad_cast.
FakeTexture& fake(const std::unique_ptr<RenderTexture>& texture) { return dynamic_cast<FakeTexture&>(*texture); }

class TextureCacheTest : public ::testing::Test {
protected:
    // The cache member is already built when this body runs and holds the library's address, so
    // the decode pipeline arrives after it. That works because no upload is queued before the test
    // body starts.
    TextureCacheTest() { veltra_test::prepareTextureDecode(device, library); }

    // Resetting the cache first ends its upload thread and releases its objects, so the log is
    // complete when it is read. violations[0] is evaluated only when the check fails, that is,
    // when the list has an element.
    void TearDown() override {
        cache.reset();
        const std::vector<std::string> violations = log->violations();
        EXPECT_TRUE(violations.empty()) << violations[0];
    }

    // Without bytes the cache gets a null pointer and a count of 0; with bytes it gets the whole
    // TMEM pattern, whatever the width and height are.
    void queue(const Upload& u) {
        cache->queueGPUUploadTMEM(u.hash, 1, u.withBytes ? tmem.data() : nullptr, u.withBytes ? tmemBytes : 0, u.width,
                                  u.height, u.tlut, u.tile, u.decode);
    }

    // Must not be called while the gate is closed: the held batch could not finish, and the guard
    // would abort the run.
    void wait() {
        testkit::join_or_abort([this] { cache->waitForGPUUploads(); }, "waitForGPUUploads hung");
    }

    // Stops the upload thread inside the first upload buffer's map of the
    // next batch with bytes, until the gate opens.
    void holdNextBatch() {
        // Install the hook before queueing the upload it should stop, since the upload thread is
        // the one that runs it. The exchange lets only the first map block; held is not reset, so
        // this works once per test.
        auto& pool = dynamic_cast<FakePool&>(*cache->uploadResourcePool);
        pool.bufferMapHook = [this] {
            if (!held.exchange(true)) {
                gate.arriveAndWait();
            }
        };
    }

    // Finds the texture by hash, with the same 1 that queue passes, and gives null when the hash
    // has no slot. Call it after wait, or an upload still in flight looks like a missing one.
    Texture* slotTexture(uint64_t hash) {
        uint32_t index = 0;
        return cache->useTexture(hash, 1, index) ? cache->getTexture(index) : nullptr;
    }

    // Declaration order matters from here on: members are destroyed in reverse, so the cache goes
    // first, while the workers, library, device and log it uses still exist.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
    RenderWorker directWorker{&device, "Texture Direct", RenderCommandListType::DIRECT};
    RenderWorker copyWorker{&device, "Texture Copy", RenderCommandListType::COPY};
    Veltra::ShaderLibrary library{false, false};
    FakeCommandQueue& copyQueue = dynamic_cast<FakeCommandQueue&>(*copyWorker.commandQueue);
    FakeCommandQueue& directQueue = dynamic_cast<FakeCommandQueue&>(*directWorker.commandQueue);
    std::vector<uint8_t> tmem = veltra_test::pattern(tmemBytes, 3);
    // The gate and the flag are declared before the cache because the hook uses them on the upload
    // thread, which may run until the cache is destroyed.
    veltra_test::Gate gate;
    std::atomic<bool> held{false};
    std::unique_ptr<TextureCache> cache = std::make_unique<TextureCache>(&directWorker, &copyWorker, 1, &library);
};

TEST_F(TextureCacheTest, ABatchCopiesOnTheCopyQueueAndDecodesAfterItsSemaphore) {
    // Each field gets a different value, so a constant filled from the wrong field shows up in the
    // checks on TextureDecodeCB below.
    LoadTile tile{};
    tile.fmt = 3;
    tile.siz = 1;
    tile.line = 5;
    tile.tmem = 7;
    tile.palette = 2;
    // The first batch is held so that the next four make one batch.
    holdNextBatch();
    queue({1, 4, 4, true, true});
    // Once the upload thread has arrived, the first batch is closed with hash 1 alone, and
    // whatever is queued now has to wait for the next one.
    gate.waitForArrival();
    // The four cover bytes with decode (2 and 5), neither (3) and bytes without decode (4). That
    // gives four TMEM textures, three copies and two decodes in the second batch.
    const Upload uploads[] = {
        {2, 17, 9, true, true, tile, 0xC000}, {3, 1, 1, false, false}, {4, 8, 8, true, false}, {5, 8, 8, true, true}};
    for (const Upload& u : uploads) {
        queue(u);
    }
    gate.open();
    wait();

    ASSERT_EQ(copyQueue.submissions.size(), 2u);
    ASSERT_EQ(directQueue.submissions.size(), 2u);
    // Both batches use the same command lists and the same semaphore. The copy submission signals
    // the semaphore, the direct one waits on it, and only the direct one signals a fence, which
    // therefore covers the whole batch.
    for (size_t batch = 0; batch < 2; batch++) {
        const FakeSubmission& copy = copyQueue.submissions[batch];
        const FakeSubmission& direct = directQueue.submissions[batch];
        EXPECT_EQ(copy.commandLists, std::vector<const RenderCommandList*>{copyWorker.commandList.get()});
        EXPECT_TRUE(copy.waitSemaphores.empty());
        EXPECT_EQ(copy.signalSemaphores, std::vector<RenderCommandSemaphore*>{cache->copySemaphore.get()});
        EXPECT_EQ(copy.signalFence, nullptr);
        EXPECT_EQ(direct.commandLists, std::vector<const RenderCommandList*>{directWorker.commandList.get()});
        EXPECT_EQ(direct.waitSemaphores, std::vector<RenderCommandSemaphore*>{cache->copySemaphore.get()});
        EXPECT_TRUE(direct.signalSemaphores.empty());
        EXPECT_EQ(direct.signalFence, directWorker.commandFence.get());
    }
    // One fence wait per batch: the command lists and upload buffers are used again by the next
    // batch, so the GPU has to be done with them first.
    EXPECT_EQ(directQueue.waitedFences.size(), 2u);

    // The second batch: three copies (the upload without bytes has none),
    // two decodes.
    const std::vector<FakeCommand>& copyCommands = copyQueue.submissions[1].commands[0];
    EXPECT_EQ(commandNames(copyCommands), (std::vector<std::string>{"begin", "barriers", "copyTextureRegion",
                                                                    "copyTextureRegion", "copyTextureRegion", "end"}));
    const auto copyBarriers = commandsOf<CmdBarriers>(copyCommands);
    EXPECT_EQ(copyBarriers[0]->stages, RenderBarrierStage::COPY);
    // Four barriers against three copies: the texture without bytes is moved to the copy layout
    // too, though nothing is copied into it.
    EXPECT_EQ(copyBarriers[0]->textureBarriers.size(), 4u);
    for (const RenderTextureBarrier& barrier : copyBarriers[0]->textureBarriers) {
        EXPECT_EQ(barrier.layout, RenderTextureLayout::COPY_DEST);
    }
    // Each copy treats TMEM as a single row of bytes, not as an image of the upload's width and
    // height; the decode shader makes the image from it.
    for (const CmdCopyTextureRegion* copy : commandsOf<CmdCopyTextureRegion>(copyCommands)) {
        EXPECT_EQ(copy->source.type, RenderTextureCopyType::PLACED_FOOTPRINT);
        EXPECT_EQ(copy->source.placedFootprint.format, RenderFormat::R8_UINT);
        EXPECT_EQ(copy->source.placedFootprint.width, tmemBytes);
        EXPECT_EQ(copy->source.placedFootprint.rowWidth, tmemBytes);
        const auto* buffer = dynamic_cast<const FakeBuffer*>(copy->source.buffer);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(std::memcmp(buffer->memory.data(), tmem.data(), tmemBytes), 0);
    }

    const std::vector<FakeCommand>& directCommands = directQueue.submissions[1].commands[0];
    const std::vector<std::string> decode = {"setPipeline", "setComputePipelineLayout", "setComputePushConstants",
                                             "setComputeDescriptorSet", "dispatch"};
    std::vector<std::string> expected = {"begin", "barriers"};
    expected.insert(expected.end(), decode.begin(), decode.end());
    expected.insert(expected.end(), decode.begin(), decode.end());
    expected.insert(expected.end(), {"barriers", "end"});
    EXPECT_EQ(commandNames(directCommands), expected);
    const auto directBarriers = commandsOf<CmdBarriers>(directCommands);
    // The first barrier call covers the four TMEM textures and the two RGBA32 targets before any
    // dispatch. The closing one covers just the two targets, which the decodes have written and
    // which end in the shader-read layout.
    EXPECT_EQ(directBarriers[0]->stages, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE);
    EXPECT_EQ(directBarriers[0]->textureBarriers.size(), 6u) << "every TMEM texture and both RGBA32 textures";
    EXPECT_EQ(directBarriers[1]->textureBarriers.size(), 2u);
    const auto dispatches = commandsOf<CmdDispatch>(directCommands);
    // Groups are 8 texels a side, rounded up: 17 x 9 needs 3 x 2 groups, and the 8 x 8 upload
    // exactly one across.
    EXPECT_EQ(dispatches[0]->x, 3u);
    EXPECT_EQ(dispatches[0]->y, 2u);
    EXPECT_EQ(dispatches[1]->x, 1u);
    const auto constants = commandsOf<CmdSetPushConstants>(directCommands);
    interop::TextureDecodeCB cb;
    // The size is checked before the memcpy, so a shorter push-constant block stops the test
    // instead of being read past its end.
    ASSERT_EQ(constants[0]->data.size(), sizeof(cb));
    std::memcpy(&cb, constants[0]->data.data(), sizeof(cb));
    EXPECT_EQ(cb.Resolution, (interop::uint2{17, 9}));
    EXPECT_EQ(cb.fmt, 3u);
    EXPECT_EQ(cb.siz, 1u);
    EXPECT_EQ(cb.address, 56u);
    EXPECT_EQ(cb.stride, 40u);
    EXPECT_EQ(cb.tlut, 0xC000u);
    EXPECT_EQ(cb.palette, 2u);
    EXPECT_EQ(commandsOf<CmdSetPipeline>(directCommands)[0]->pipeline, library.textureDecode.pipeline.get());

    // Every texture in its slot, consecutive names in queue order, final
    // layouts shader read.
    const char* tmemNames[] = {"Texture Cache TMEM #0", "Texture Cache TMEM #1", "Texture Cache TMEM #2",
                               "Texture Cache TMEM #3", "Texture Cache TMEM #4"};
    for (uint64_t hash = 1; hash <= 5; hash++) {
        SCOPED_TRACE(testing::Message() << "hash " << hash);
        Texture* texture = slotTexture(hash);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(fake(texture->tmem).name, tmemNames[hash - 1]);
        EXPECT_EQ(fake(texture->tmem).layout, RenderTextureLayout::SHADER_READ);
        // The RGBA32 texture exists exactly when a decode was asked for; otherwise the slot offers
        // the raw TMEM texture, and its format is R8_UINT.
        EXPECT_EQ(texture->texture != nullptr, texture->decodeTMEM);
        EXPECT_EQ(texture->format, texture->decodeTMEM ? RenderFormat::R8G8B8A8_UNORM : RenderFormat::R8_UINT);
    }
    // RGBA32 textures have their own counter, which only decoded uploads advance: hash 1 took #0,
    // so hash 2 gets #1, and hash 5 gets #2 because 3 and 4 decode nothing.
    EXPECT_EQ(fake(slotTexture(2)->texture).name, "Texture Cache RGBA32 #1");
    EXPECT_EQ(fake(slotTexture(5)->texture).name, "Texture Cache RGBA32 #2");
    EXPECT_EQ(fake(slotTexture(5)->texture).layout, RenderTextureLayout::SHADER_READ);
    EXPECT_EQ(fake(slotTexture(2)->texture).desc.flags, RenderTextureFlag::STORAGE);
    Texture* empty = slotTexture(3);
    EXPECT_EQ(fake(empty->tmem).desc.width, 1u) << "one texel without bytes";
    EXPECT_TRUE(empty->bytesTMEM.empty());
    EXPECT_EQ(fake(slotTexture(4)->tmem).desc.dimension, RenderTextureDimension::TEXTURE_1D);
    EXPECT_EQ(fake(slotTexture(4)->tmem).desc.width, tmemBytes);
    EXPECT_EQ(cache->getUsedSlotCount(), 5u);

    // The decode sets bind the batch's TMEM in the shader-read layout and
    // the RGBA32 texture in the general layout.
    auto& set = dynamic_cast<FakeDescriptorSet&>(*cache->decodeDescriptorSets[0]->descriptorSet);
    // Set 0 serves the first decode of each batch, so its last two writes belong to hash 2, the
    // first decode of the second batch. The size check keeps size() - 2 from wrapping below zero.
    ASSERT_GE(set.writes.size(), 2u);
    const FakeDescriptorWrite& tmemWrite = set.writes[set.writes.size() - 2];
    const FakeDescriptorWrite& rgbaWrite = set.writes.back();
    EXPECT_EQ(tmemWrite.texture, slotTexture(2)->tmem.get());
    EXPECT_EQ(tmemWrite.textureLayout, RenderTextureLayout::SHADER_READ);
    EXPECT_EQ(rgbaWrite.texture, slotTexture(2)->texture.get());
    EXPECT_EQ(rgbaWrite.textureLayout, RenderTextureLayout::GENERAL);
}

TEST_F(TextureCacheTest, UploadBuffersAndDecodeSetsGrowAndAreReused) {
    for (uint64_t hash = 1; hash <= 3; hash++) {
        queue({hash, 4, 4, true, true});
    }
    wait();
    // How the three uploads split into batches depends on timing, from three batches of one to one
    // batch of three, so only a lower bound on the size is certain.
    const size_t grown = cache->tmemUploadResources.size();
    ASSERT_GE(grown, 1u);
    std::vector<RenderBuffer*> buffers;
    for (const auto& buffer : cache->tmemUploadResources) {
        buffers.push_back(buffer.get());
        EXPECT_EQ(dynamic_cast<FakeBuffer&>(*buffer).desc.size, tmemBytes);
        EXPECT_EQ(dynamic_cast<FakeBuffer&>(*buffer).desc.heapType, RenderHeapType::UPLOAD);
    }
    // Every upload here has bytes and a decode, so buffers and decode sets are needed in equal
    // numbers.
    EXPECT_EQ(cache->decodeDescriptorSets.size(), grown);

    // A lone upload needs one buffer and one set, so it must be served from what exists: same
    // counts, same buffer objects, and index 0 used first.
    queue({4, 4, 4, true, true});
    wait();
    ASSERT_EQ(cache->tmemUploadResources.size(), grown) << "never shrunk";
    EXPECT_EQ(cache->decodeDescriptorSets.size(), grown);
    for (size_t i = 0; i < grown; i++) {
        EXPECT_EQ(cache->tmemUploadResources[i].get(), buffers[i]);
    }
    const auto copies = commandsOf<CmdCopyTextureRegion>(copyQueue.submissions.back().commands[0]);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0]->source.buffer, buffers[0]) << "the first buffer again";
}

TEST_F(TextureCacheTest, EvictedTexturesGoOnlyWhenTheLastLockOpens) {
    queue({1, 4, 4, true, true});
    wait();
    // The ids are taken now because the slot, and with it the way to the textures, is gone after
    // the eviction. The log can still answer for an id once its object is destroyed.
    const uint32_t tmemId = fake(slotTexture(1)->tmem).tracker.id();
    const uint32_t rgbaId = fake(slotTexture(1)->texture).tracker.id();

    cache->incrementLock();
    cache->incrementLock();
    std::vector<uint64_t> evicted;
    // Eviction empties the slot and reports the hash at once; only the destruction of the textures
    // is put off until the lock count is back at 0.
    EXPECT_TRUE(cache->evict(100, evicted));
    EXPECT_EQ(evicted, std::vector<uint64_t>{1});
    EXPECT_EQ(cache->getUsedSlotCount(), 0u);
    cache->decrementLock();
    EXPECT_TRUE(log->isAlive(tmemId)) << "one bracket is still open";
    EXPECT_TRUE(log->isAlive(rgbaId));
    cache->decrementLock();
    EXPECT_FALSE(log->isAlive(tmemId));
    EXPECT_FALSE(log->isAlive(rgbaId));
    EXPECT_TRUE(cache->textureMap.evictedTextures.empty());
}

TEST_F(TextureCacheTest, WaitingWithNothingQueuedReturnsAtOnce) {
    wait();
    // Not even an empty batch is submitted when the queue holds nothing.
    EXPECT_TRUE(copyQueue.submissions.empty());
}

TEST_F(TextureCacheTest, AWaitReturnsAfterTheBatchOfAnUploadQueuedWhileItWaits) {
    holdNextBatch();
    queue({1, 4, 4, true, true});
    gate.waitForArrival();
    // The first batch is already closed, so this upload needs a second one. Whether the waiter
    // starts before or after the gate opens, it may return only when both hashes have slots.
    queue({2, 4, 4, true, true});
    std::thread waiter([this] { cache->waitForGPUUploads(); });
    gate.open();
    testkit::join_or_abort([&] { waiter.join(); }, "waitForGPUUploads hung");
    EXPECT_NE(slotTexture(1), nullptr);
    EXPECT_NE(slotTexture(2), nullptr);
    EXPECT_EQ(copyQueue.submissions.size(), 2u);
}

TEST_F(TextureCacheTest, UploadsWhoseTexturesCannotBeMadeLeaveOneLineEachAndNoSlot) {
    drimzel::log::Capture capture;
    queue({1, 0, 4, true, true});     // a side of 0
    queue({2, 4, 20000, true, true}); // above the device's limit
    queue({3, 4, 4, true, true});
    wait();
    // Set after a wait, while the upload thread has nothing to do, so the failure can only hit
    // hash 4. Hash 5 then shows that later uploads still go through.
    device.failTextureCreations = 1; // the next TMEM texture
    queue({4, 4, 4, true, true});
    queue({5, 4, 4, false, false});
    wait();

    EXPECT_EQ(slotTexture(1), nullptr);
    EXPECT_EQ(slotTexture(2), nullptr);
    EXPECT_NE(slotTexture(3), nullptr);
    EXPECT_EQ(slotTexture(4), nullptr);
    EXPECT_NE(slotTexture(5), nullptr);
    const std::vector<drimzel::log::Capture::Line> lines = capture.lines();
    // The count is asserted before the lines are indexed. They come in queue order, and hashes 3
    // and 5 leave none.
    ASSERT_EQ(lines.size(), 3u) << capture.text();
    EXPECT_EQ(lines[0].text, "Texture upload of 0000000000000001 (0 x 4) skipped: a side of 0.");
    EXPECT_EQ(lines[1].text,
              "Texture upload of 0000000000000002 (4 x 20000) skipped: a side above the device's limit.");
    EXPECT_EQ(lines[2].text,
              "Texture upload of 0000000000000004 (4 x 4) skipped: the TMEM texture could not be created.");
    for (const auto& line : lines) {
        EXPECT_EQ(line.channel, "render");
    }
    // The skipped uploads recorded nothing: the one copy and the one decode
    // are the third upload's.
    size_t copies = 0, dispatches = 0;
    // Summed over all submissions because the number of batches depends on timing. One index
    // serves both queues, as a batch submits once to each.
    for (size_t i = 0; i < copyQueue.submissions.size(); i++) {
        copies += commandsOf<CmdCopyTextureRegion>(copyQueue.submissions[i].commands[0]).size();
        dispatches += commandsOf<CmdDispatch>(directQueue.submissions[i].commands[0]).size();
    }
    EXPECT_EQ(copies, 1u);
    EXPECT_EQ(dispatches, 1u);
}

TEST_F(TextureCacheTest, ANegativeByteCountIsRefusedWithOneLine) {
    drimzel::log::Capture capture;
    // Calls the cache directly because queue can only pass 0 or the full size. The line is looked
    // for before any wait, so the refusal has to happen inside the call, not on the upload thread.
    cache->queueGPUUploadTMEM(9, 1, tmem.data(), -1, 4, 4, 0, {}, true);
    EXPECT_TRUE(capture.contains("Texture upload of 0000000000000009 refused: -1 bytes.")) << capture.text();
    wait();
    EXPECT_EQ(slotTexture(9), nullptr);
    EXPECT_TRUE(copyQueue.submissions.empty());
}

TEST_F(TextureCacheTest, DestroyingTheCacheProcessesTheQueuedUploadsFirst) {
    for (uint64_t hash = 1; hash <= 6; hash++) {
        queue({hash, 4, 4, true, hash % 2 == 0});
    }
    // No wait comes first: the destructor itself has to drain the queue. The queues belong to the
    // workers, so their records can still be read afterwards, and the reset in TearDown then finds
    // a null pointer.
    cache.reset();
    size_t copies = 0;
    for (const FakeSubmission& submission : copyQueue.submissions) {
        copies += commandsOf<CmdCopyTextureRegion>(submission.commands[0]).size();
    }
    EXPECT_EQ(copies, 6u);
    EXPECT_EQ(copyQueue.submissions.size(), directQueue.submissions.size());
    // Every texture the cache made has gone with it.
    for (const FakeEvent& event : log->events()) {
        // Only the kinds the cache makes for itself are checked. Command lists and the decode
        // pipeline belong to the workers and the library, which are still alive here.
        if (event.kind == "RenderTexture" || event.kind == "RenderBuffer" || event.kind == "RenderPool" ||
            event.kind == "RenderDescriptorSet" || event.kind == "RenderCommandSemaphore") {
            EXPECT_FALSE(log->isAlive(event.id)) << event.kind << " #" << event.id;
        }
    }
}

} // namespace
