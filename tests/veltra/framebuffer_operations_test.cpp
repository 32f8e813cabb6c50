// Framebuffer operations on the recording back end: the order a mixed list
// records in (type-1 draws, discards, copies, reinterpretations), one
// pipeline and one barrier pair per batch, copy sets bound only when they
// change, a copy cut at its target's edge, what a reinterpretation binds and
// pushes, and the operations that record nothing.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "framebuffer_tile_fixture.hpp"
#include "pelvrin_fake/fake_render.h"
#include "veltra/framebuffer_manager.hpp"
#include "veltra/framebuffer_storage.hpp"
#include "veltra/render_target_manager.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using namespace Veltra;

namespace {

// Drives FramebufferManager::performOperations against a fake device that records commands, then
// checks the recorded list, the descriptor writes and the manager's own records. The fixture keeps
// one worker, shader library, target manager, framebuffer manager and change pool, so tile copies
// and the dummy palette carry over from batch to batch within a test. Tests register framebuffers
// with drawn(), build operations through the small helpers and pass them to run(), which restarts
// the command list so that only the new batch is inspected. Operations refer to tile copies by id,
// so a reinterpretation needs a source copy that has received a texture.
constexpr uint32_t A = 0x100000, B = 0x200000;
// At this scale a copy's size in pixels equals its rectangle, so expected sizes can be read
// straight off the coordinates.
constexpr math::float2 Scale1{1.0f, 1.0f};

class FramebufferOperationsTest : public ::testing::Test {
protected:
    // The shaders and the targets are set up with the same sample count of 1 before anything is
    // recorded. The list is left open because run() starts by ending it, and because tests call
    // resize(), which takes the worker, before their first batch.
    FramebufferOperationsTest() {
        library.setupCommonShaders(&renderInterface, &device);
        RenderMultisampling single;
        single.sampleCount = 1;
        library.setupMultisamplingShaders(&renderInterface, &device, single);
        targets.setMultisampling(single);
        list().begin();
    }

    // A cast to a reference throws std::bad_cast on a mismatch, so a worker holding another kind
    // of list fails the test at once instead of giving a null pointer.
    FakeCommandList& list() { return dynamic_cast<FakeCommandList&>(*worker.commandList); }

    // A colour framebuffer drawn at address, 16-bit.
    Framebuffer& drawn(uint32_t address, uint32_t width, uint32_t height) {
        // Size code 2 means two bytes a pixel here. The reference is to the manager's own record,
        // so a test can go on to change it, for example to a last write of None or Depth.
        Framebuffer& fb = manager.get(address, 2, width, height);
        fb.lastWriteType = Framebuffer::Type::Color;
        return fb;
    }

    FramebufferOperation copyOf(uint64_t id, uint32_t address, uint32_t left, uint32_t top, uint32_t right,
                                uint32_t bottom) {
        // Right and bottom are exclusive: left 0 and right 16 make a copy 16 pixels wide.
        const FramebufferTile tile = veltra_test::framebufferTile(address, 2, 0, {left, top, right, bottom});
        return manager.makeTileCopyTMEM(id, tile);
    }

    FramebufferOperation reinterpretation(uint64_t srcId, uint8_t srcSiz, uint64_t dstId, uint8_t dstSiz,
                                          uint64_t tlutHash = 0) {
        // The shift {1, 2} and the mask {3, 4} share no value, so swapping or mixing them up would
        // show in the checks on the destination copy. A palette hash of 0 means no palette, and
        // the dummy one is bound in its place.
        return manager.makeTileReintepretation(srcId, srcSiz, 0, dstId, dstSiz, 2, false, true, {1, 2}, {3, 4},
                                               tlutHash, 0x8000);
    }

    FramebufferOperation writeChanges(uint32_t address, uint64_t changeId) {
        FramebufferOperation operation;
        // The type selects which member performOperations reads, so it has to be set together with
        // writeChanges. The framebuffer is looked up by address and the change by its id in the
        // pool.
        operation.type = FramebufferOperation::Type::WriteChanges;
        operation.writeChanges = {address, changeId};
        return operation;
    }

    // One batch recorded from a fresh list; returns the commands recorded.
    const std::vector<FakeCommand>& run(const std::vector<FramebufferOperation>& operations,
                                        math::float2 scale = Scale1) {
        // The list is open on entry, left so by the constructor or by the run before. Ending and
        // beginning it drops what was recorded earlier, including commands from a test's own
        // resize() calls.
        list().end();
        list().begin();
        manager.performOperations(&worker, &pool, nullptr, &library, nullptr, operations, targets, scale, 0, 1,
                                  &resized);
        // This refers to the live list, not to a copy, so the next run() replaces what the caller
        // sees.
        return list().commands;
    }

    // Pipelines by their record's name, draws, dispatches and discards in
    // recorded order.
    std::vector<std::string> trace() {
        // Barriers, descriptor sets, viewports and push constants are left out, so an expected
        // trace states only the order of the work itself.
        std::vector<std::string> out;
        for (const FakeCommand& command : list().commands) {
            if (const auto* set = std::get_if<CmdSetPipeline>(&command)) {
                // Pipelines are told apart by pointer against the library's records. Those that
                // match neither record share one label, such as the pipeline that draws
                // framebuffer changes.
                out.push_back(set->pipeline == library.textureCopy.pipeline.get()     ? "textureCopy"
                              : set->pipeline == library.fbReinterpret.pipeline.get() ? "fbReinterpret"
                                                                                      : "other pipeline");
            } else if (std::holds_alternative<CmdDrawInstanced>(command)) {
                out.push_back("draw");
            } else if (std::holds_alternative<CmdDispatch>(command)) {
                out.push_back("dispatch");
            } else if (std::holds_alternative<CmdDiscardTexture>(command)) {
                out.push_back("discard");
            }
        }
        return out;
    }

    std::string faults() const {
        std::string text;
        // Joining the violations into one string lets a comparison with "" print each of them when
        // it fails.
        for (const std::string& line : log->violations()) {
            text += line + "\n";
        }
        return text;
    }

    // Declaration order matters: the interface and the device take the log, and the worker takes
    // the device, so each must be built first. Destruction runs in reverse, so the manager, pool
    // and targets are gone before the device and the log.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeInterface renderInterface{log};
    FakeDevice device{log, 0};
    RenderWorker worker{&device, "Workload Graphics", RenderCommandListType::DIRECT};
    ShaderLibrary library{false, false};
    RenderTargetManager targets;
    FramebufferManager manager{8u << 20};
    FramebufferChangePool pool;
    // Filled through the pointer given to performOperations with the targets that a batch had to
    // grow.
    std::unordered_set<RenderTarget*> resized;
};

TEST_F(FramebufferOperationsTest, AMixedListRecordsDrawsThenDiscardsCopiesAndReinterpretations) {
    drawn(A, 64, 32);
    Framebuffer& other = drawn(B, 32, 16);
    // B's target gets its size on the list that run() then restarts, so these commands stay out of
    // the checked batch.
    targets.get(RenderTargetKey(B, 32, 2, Framebuffer::Type::Color), false)->resize(&worker, 32, 16);
    // Gives copy 1 its texture ahead of the batch under test. Its origin (0, 8) differs from the
    // later copy's (0, 0), which lets the dither offset below show which of the two was used.
    run({copyOf(1, A, 0, 8, 64, 16)});
    // Kept as a raw pointer to prove reuse: the second batch copies the same 64 x 8 size under the
    // same id and must draw into this very texture.
    RenderTexture* copyTexture = manager.tileCopies.at(1).texture.get();
    ASSERT_NE(copyTexture, nullptr);
    // The pool hands out the id that ties the operation to this change; an id it does not know
    // would be skipped with a log line.
    FramebufferChange* change = pool.use(&worker, FramebufferChange::Type::Color, other.width, other.height, false);

    // The reinterpretation is listed before the copy it reads.
    run({reinterpretation(1, 2, 2, 1), copyOf(1, A, 0, 0, 64, 8), writeChanges(B, change->id)});
    // The recorded order is the reverse of the listed one here. The change listed last gives the
    // first draw, copy 1 gives the second, and the reinterpretation listed first becomes the
    // closing dispatch.
    EXPECT_EQ(trace(), (std::vector<std::string>{"other pipeline", "draw", "discard", "textureCopy", "draw",
                                                 "fbReinterpret", "dispatch"}));
    const FramebufferManager::TileCopy& dst = manager.tileCopies.at(2);
    EXPECT_EQ(dynamic_cast<const FakeTexture&>(*dst.texture).name, "Tile Copy #2");
    // The trace holds a single discard: copy 1 already had its texture, so only the destination's
    // needs one.
    EXPECT_EQ(commandsOf<CmdDiscardTexture>(list().commands)[0]->texture, dst.texture.get()) << "new this batch";

    // The copy draws into copy 1's texture; the dispatch reads it and
    // writes copy 2's.
    const auto framebuffers = commandsOf<CmdSetFramebuffer>(list().commands);
    // The changes draw binds a framebuffer too, so the copy's is the last one set; the dispatch
    // after it needs none.
    const auto& copyFramebuffer = dynamic_cast<const FakeFramebuffer&>(*framebuffers.back()->framebuffer);
    EXPECT_EQ(copyFramebuffer.colorAttachments, (std::vector<const RenderTexture*>{copyTexture}));
    // The set is read back after the batch. The source must be in a layout for sampling, while the
    // compute shader writes the output as a storage image, which calls for GENERAL.
    const auto& set = dynamic_cast<const FakeDescriptorSet&>(*manager.reinterpretDescriptorSets.at(0)->descriptorSet);
    const ReinterpretDescriptorSet& sets = *manager.reinterpretDescriptorSets[0];
    EXPECT_EQ(set.lastWrite(sets.inputColorIndex)->texture, copyTexture);
    EXPECT_EQ(set.lastWrite(sets.inputColorIndex)->textureLayout, RenderTextureLayout::SHADER_READ);
    EXPECT_EQ(set.lastWrite(sets.outputIndex)->texture, dst.texture.get());
    EXPECT_EQ(set.lastWrite(sets.outputIndex)->textureLayout, RenderTextureLayout::GENERAL);
    EXPECT_EQ(set.lastWrite(sets.inputTLUTIndex)->texture, manager.dummyTLUTTexture.get()) << "no palette";

    // 16-bit 64 wide read as 8-bit: twice as wide, half a source texel a step.
    interop::FbReinterpretCB constants;
    const auto pushes = commandsOf<CmdSetPushConstants>(list().commands);
    // The size is asserted first because the memcpy below reads that many bytes. The dispatch
    // comes last in the batch, so the last push is its own.
    ASSERT_EQ(pushes.back()->data.size(), sizeof(constants));
    std::memcpy(&constants, pushes.back()->data.data(), sizeof(constants));
    EXPECT_EQ(constants.resolution, (interop::uint2{128, 8}));
    EXPECT_EQ(constants.sampleScale, 0.5f);
    EXPECT_EQ(constants.srcSiz, 2u);
    EXPECT_EQ(constants.dstSiz, 1u);
    EXPECT_EQ(constants.dstFmt, 2u);
    EXPECT_EQ(constants.tlutFormat, 0u);
    // {0, 8} is the corner of the copy made in the first batch. The reinterpretation stands ahead
    // of the new copy in the list, so it does not see that copy's (0, 0).
    EXPECT_EQ(constants.ditherOffset, (interop::uint2{0, 8})) << "the source's at set-up, before its new copy";
    EXPECT_EQ(constants.ditherRandomSeed, 2u + uint32_t(manager.writeTimestamp));
    // 128 texels across 16 groups is 8 texels a group.
    EXPECT_EQ(commandsOf<CmdDispatch>(list().commands)[0]->x, 16u);
    EXPECT_EQ(dst.texelShift, (interop::uint2{1, 2}));
    EXPECT_EQ(dst.texelMask, (interop::uint2{3, 4}));
    EXPECT_FALSE(dst.ulScaleS);
    // The texture may be larger than the image in it: the width of 128 is kept, but 8 rows get a
    // height of 32.
    EXPECT_EQ(dst.textureWidth, 128u);
    EXPECT_EQ(dst.textureHeight, 32u);
    EXPECT_EQ(faults(), "");
}

// The dummy palette is sampled by every reinterpretation without one: the
// first batch that binds it fills it with zeros from an upload before it
// goes to the shader-read layout; later batches bind it as it is.
TEST_F(FramebufferOperationsTest, DummyPaletteIsFilledWithZerosOnceBeforeItIsRead) {
    drawn(A, 64, 32);
    // Copy 1 is made in a batch of its own, so the list searched below holds only the
    // reinterpretation's commands.
    run({copyOf(1, A, 0, 0, 64, 8)});
    run({reinterpretation(1, 2, 2, 1)});
    const RenderTexture* tlut = manager.dummyTLUTTexture.get();
    ASSERT_NE(tlut, nullptr);
    // Barriers and copies go into one vector while the list is walked once, so the check covers
    // their order relative to each other and not just their presence.
    std::vector<std::string> moves; // the dummy's layouts and its fill, in order
    const FakeBuffer* upload = nullptr;
    for (const FakeCommand& command : list().commands) {
        if (const auto* barriers = std::get_if<CmdBarriers>(&command)) {
            for (const RenderTextureBarrier& barrier : barriers->textureBarriers) {
                if (barrier.texture == tlut) {
                    moves.push_back(barrier.layout == RenderTextureLayout::COPY_DEST     ? "copy dest"
                                    : barrier.layout == RenderTextureLayout::SHADER_READ ? "shader read"
                                                                                         : "other");
                }
            }
        } else if (const auto* copy = std::get_if<CmdCopyTextureRegion>(&command)) {
            if (copy->destination.texture == tlut) {
                moves.push_back("fill");
                // If the source is not a fake buffer this gives null, and the assertion after the
                // loop stops the test before the pointer is used.
                upload = dynamic_cast<const FakeBuffer*>(copy->source.buffer);
                EXPECT_EQ(copy->source.placedFootprint.format, RenderFormat::R8_UINT);
                // Four texels of one byte in one row: the fill reads 4 bytes from the upload.
                EXPECT_EQ(copy->source.placedFootprint.width, 4u);
                EXPECT_EQ(copy->source.placedFootprint.height, 1u);
            }
        }
    }
    EXPECT_EQ(moves, (std::vector<std::string>{"copy dest", "fill", "shader read"}));
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->desc.heapType, RenderHeapType::UPLOAD);
    // The comparison spans the whole buffer at its own size, so bytes beyond the 4 that are copied
    // must be zero as well.
    EXPECT_EQ(upload->memory, std::vector<uint8_t>(upload->memory.size(), 0));

    // The same ids are used again, and the check looks at the reinterpretation's batch alone.
    run({copyOf(1, A, 0, 0, 64, 8)});
    run({reinterpretation(1, 2, 2, 1)});
    EXPECT_TRUE(commandsOf<CmdCopyTextureRegion>(list().commands).empty()) << "filled once";
    EXPECT_EQ(manager.dummyTLUTTexture.get(), tlut);
    EXPECT_EQ(faults(), "");
}

TEST_F(FramebufferOperationsTest, CopiesShareOnePipelineAndRebindSetsOnlyOnChange) {
    drawn(A, 64, 32);
    drawn(B, 32, 16);
    // The sources run A, A, B, A, A. The copies keep their listed order and are not grouped by
    // source, so five draws need three set bindings: A, B, then A again. Neither target was sized
    // beforehand, so the batch grows both.
    run({copyOf(1, A, 0, 0, 16, 8), copyOf(2, A, 16, 0, 32, 8), copyOf(3, B, 0, 0, 8, 8), copyOf(4, A, 0, 8, 8, 16),
         copyOf(5, A, 48, 0, 80, 4)});
    RenderTarget* a = targets.get(RenderTargetKey(A, 64, 2, Framebuffer::Type::Color), false);
    RenderTarget* b = targets.get(RenderTargetKey(B, 32, 2, Framebuffer::Type::Color), false);
    EXPECT_EQ(resized, (std::unordered_set<RenderTarget*>{a, b}));

    const auto binds = commandsOf<CmdSetDescriptorSet>(list().commands);
    std::vector<const RenderDescriptorSet*> bound;
    for (const CmdSetDescriptorSet* bind : binds) {
        bound.push_back(bind->descriptorSet);
    }
    // The set belongs to the source target and not to the copy, which is why copies 1, 2, 4 and 5
    // can share one.
    const RenderDescriptorSet* setA = a->tileCopyDescriptorSet->descriptorSet.get();
    const RenderDescriptorSet* setB = b->tileCopyDescriptorSet->descriptorSet.get();
    EXPECT_EQ(bound, (std::vector<const RenderDescriptorSet*>{setA, setB, setA}));
    EXPECT_EQ(commandsOf<CmdSetPipeline>(list().commands).size(), 1u);
    EXPECT_EQ(commandsOf<CmdDrawInstanced>(list().commands).size(), 5u);

    // Barriers: the two clears of the grown targets, the discards, then the
    // copies' one pair.
    const auto barriers = commandsOf<CmdBarriers>(list().commands);
    ASSERT_EQ(barriers.size(), 5u);
    EXPECT_EQ(barriers[2]->textureBarriers.size(), 5u) << "every new copy texture discarded";
    const CmdBarriers& before = *barriers[3];
    // Five copy textures plus two source targets make 7. A appears once although four copies read
    // it.
    ASSERT_EQ(before.textureBarriers.size(), 7u);
    EXPECT_EQ(before.textureBarriers[5].texture, a->getResolvedTexture()) << "targets by address";
    EXPECT_EQ(before.textureBarriers[5].layout, RenderTextureLayout::SHADER_READ);
    EXPECT_EQ(before.textureBarriers[6].texture, b->getResolvedTexture());
    EXPECT_EQ(before.stages, RenderBarrierStage::GRAPHICS);
    const CmdBarriers& after = *barriers[4];
    // Only the copy textures need a second transition, since the source targets already ended the
    // first one in the shader-read layout. The compute stage is included because reinterpretations
    // read copies from a dispatch.
    EXPECT_EQ(after.textureBarriers.size(), 5u);
    EXPECT_EQ(after.textureBarriers[0].layout, RenderTextureLayout::SHADER_READ);
    EXPECT_EQ(after.stages, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE);

    // Copy 5 reaches 16 texels past the target's edge: it ends at the edge.
    const auto viewports = commandsOf<CmdSetViewports>(list().commands);
    const auto scissors = commandsOf<CmdSetScissors>(list().commands);
    // The copy asks for 80 - 48 = 32 pixels, but the target is 64 wide and leaves 64 - 48 = 16.
    const RenderViewport& cut = viewports.back()->viewports[0];
    EXPECT_EQ(cut.width, 16.0f);
    EXPECT_EQ(cut.height, 4.0f);
    EXPECT_EQ(scissors.back()->scissors[0].right, 16);
    EXPECT_EQ(scissors.back()->scissors[0].bottom, 4);
    interop::TextureCopyCB constants;
    std::memcpy(&constants, commandsOf<CmdSetPushConstants>(list().commands).back()->data.data(), sizeof(constants));
    // Sampling starts at source pixel (48, 0) and spans 16 x 4, the same size as the cut viewport,
    // so one source pixel lands on one destination pixel.
    EXPECT_EQ(constants.uvScroll, (interop::float2{48, 0}));
    EXPECT_EQ(constants.uvScale, (interop::float2{16, 4}));
    // The record keeps the requested 80 - 48 = 32; only the draw is cut.
    EXPECT_EQ(manager.tileCopies.at(5).width, 32u);
    EXPECT_EQ(faults(), "");
}

TEST_F(FramebufferOperationsTest, OperationsThatRecordNothing) {
    drawn(A, 64, 32);
    drawn(B, 32, 16).lastWriteType = Framebuffer::Type::None;
    // A's target already has its full size, so no case has to grow it.
    targets.get(RenderTargetKey(A, 64, 2, Framebuffer::Type::Color), false)->resize(&worker, 64, 32);

    struct Case {
        const char* what;
        std::vector<FramebufferOperation> operations;
        const char* line; // logged, or null
    };
    // The cases run in order on the same manager. Copies 7 and 8 are looked at again after the
    // loop, so their ids must stay unique in this table.
    const Case cases[] = {
        {"a change id the pool does not know",
         {writeChanges(A, 42)},
         "Framebuffer changes of 0x100000 skipped: change 42 is not in the pool."},
        {"a framebuffer without a last write", {writeChanges(B, 1)}, nullptr},
        {"no framebuffer at the address", {writeChanges(0x300000, 1)}, nullptr},
        {"a copy of a framebuffer that is gone", {copyOf(7, 0x300000, 0, 0, 8, 8)}, nullptr},
        {"a reinterpretation of a copy without a texture", {reinterpretation(8, 2, 9, 1)}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture for each case keeps one case's log lines from counting against the next.
        drimzel::log::Capture capture;
        run(c.operations);
        // Beginning a list is itself recorded as a command, so an untouched list has size 1 and
        // not 0.
        EXPECT_EQ(list().commands.size(), 1u) << "only the begin";
        const auto lines = capture.lines();
        if (c.line == nullptr) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].channel, "render");
        EXPECT_EQ(lines[0].text, c.line);
    }
    // at() throws when an entry is missing, so these lines also check that records 7 and 8 exist
    // after their operations were dropped.
    EXPECT_TRUE(manager.tileCopies.at(7).skip);
    EXPECT_TRUE(manager.tileCopies.at(8).skip);
    EXPECT_EQ(manager.tileCopies.count(9), 0u) << "no destination is made";
}

// A copy from a framebuffer last drawn as depth: both grown targets are
// cleared and refilled from the snapshot taken before the pair, the depth
// drawn last is converted into the colour target over the modified
// rectangle, and the last write is forgotten before the copy draws.
TEST_F(FramebufferOperationsTest, CopyOfADepthFramebufferRefillsAndConvertsItFirst) {
    Framebuffer& fb = drawn(A, 64, 32);
    fb.usedAsDepth = true;
    fb.lastWriteType = Framebuffer::Type::Depth;
    fb.lastWriteFmt = 5;
    // Coordinates are in quarter pixels: 17 is 4.25 and becomes 4, 8 is 2, 82 is 20.5 and becomes
    // 21, and 64 is 16. The converted area is thus 4..21 by 2..16, or 17 x 14.
    fb.lastWriteRect = FixedRect(4 * 4 + 1, 8, 20 * 4 + 2, 16 * 4);
    // 64 x 32 pixels of two bytes: 4096 bytes, the whole framebuffer.
    const std::vector<uint8_t> snapshot(64 * 32 * 2, 0x5A);
    FramebufferStorage storage;
    ASSERT_TRUE(storage.store(0, A, snapshot.data(), uint32_t(snapshot.size())).ok());

    // run() passes no storage, so this test restarts the list and makes the call itself.
    list().end();
    list().begin();
    manager.performOperations(&worker, &pool, &storage, &library, nullptr, {copyOf(1, A, 0, 0, 16, 8)}, targets, Scale1,
                              1, 1, &resized);
    RenderTarget* color = targets.get(RenderTargetKey(A, 64, 2, Framebuffer::Type::Color), false);
    RenderTarget* depth = targets.get(RenderTargetKey(A, 64, 2, Framebuffer::Type::Depth), false);
    EXPECT_EQ(resized, (std::unordered_set<RenderTarget*>{color, depth}));
    EXPECT_EQ(commandsOf<CmdClearColor>(list().commands).size(), 1u);
    EXPECT_EQ(commandsOf<CmdClearDepthStencil>(list().commands).size(), 1u);

    // The draws' pipelines (the decoding passes of the snapshot left out).
    std::vector<std::string> pipelines;
    // Pipelines that match none of these records are dropped in the loop below, which is how the
    // decoding passes stay out of the result.
    const std::pair<const ShaderRecord*, const char*> named[] = {{&library.fbChangesDrawColor, "changes colour"},
                                                                 {&library.fbChangesDrawDepth, "changes depth"},
                                                                 {&library.rtCopyDepthToColor, "depth to colour"},
                                                                 {&library.textureCopy, "textureCopy"}};
    for (const CmdSetPipeline* set : commandsOf<CmdSetPipeline>(list().commands)) {
        for (const auto& [record, name] : named) {
            if (set->pipeline == record->pipeline.get()) {
                pipelines.push_back(name);
            }
        }
    }
    // Order carries the meaning here: the conversion writes over the refilled colour target, and
    // the copy then reads that target, so it must come last.
    EXPECT_EQ(pipelines,
              (std::vector<std::string>{"changes colour", "changes depth", "depth to colour", "textureCopy"}));
    // Left and top rounded down, right and bottom up.
    const auto viewports = commandsOf<CmdSetViewports>(list().commands);
    // The last viewport belongs to the copy's draw, so the one before it is the conversion's.
    const RenderViewport& converted = viewports[viewports.size() - 2]->viewports[0];
    EXPECT_EQ(converted.x, 4.0f);
    EXPECT_EQ(converted.y, 2.0f);
    EXPECT_EQ(converted.width, 17.0f);
    EXPECT_EQ(converted.height, 14.0f);
    EXPECT_EQ(fb.lastWriteType, Framebuffer::Type::None);
    EXPECT_EQ(faults(), "");
}

TEST_F(FramebufferOperationsTest, CopySizesAreRoundedAndClamped) {
    struct Case {
        const char* what;
        uint32_t right, bottom;
        math::float2 scale;
        uint32_t width, height, textureWidth, textureHeight;
    };
    // 10 x 2.5 is 25, and 5 x 2.5 = 12.5 rounds up to 13. At 0.01 both sides round to 0 and are
    // raised to 1, so a copy is never empty. 20000 is held at 16384. The texture sides do not go
    // below 32 here, even for a 1 x 1 copy.
    const Case cases[] = {
        {"10 x 5 at 2.5", 10, 5, {2.5f, 2.5f}, 25, 13, 32, 32},
        {"a scale that rounds to 0", 10, 5, {0.01f, 0.01f}, 1, 1, 32, 32},
        {"wider than 16384", 20000, 1, {1.0f, 1.0f}, 16384, 1, 16384, 32},
    };
    uint64_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ids 1 to 3 place the framebuffers at 0x200000, 0x300000 and 0x400000. Each takes 20000 x
        // 8 x 2 = 320000 bytes, less than the 0x100000 between them, so they do not overlap.
        drawn(A + uint32_t(id) * 0x100000, 20000, 8);
        run({copyOf(id, A + uint32_t(id) * 0x100000, 0, 0, c.right, c.bottom)}, c.scale);
        // The id advances only here, after the address and the operation have used it.
        const FramebufferManager::TileCopy& copy = manager.tileCopies.at(id++);
        EXPECT_EQ(copy.width, c.width);
        EXPECT_EQ(copy.height, c.height);
        EXPECT_EQ(copy.textureWidth, c.textureWidth);
        EXPECT_EQ(copy.textureHeight, c.textureHeight);
    }
    EXPECT_EQ(faults(), "");
}

} // namespace
