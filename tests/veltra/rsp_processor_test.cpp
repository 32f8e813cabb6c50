// The RSP and vertex processors on the recording back end: the bindings of
// their sets, their push constants, and what recordCommandList records
// (barriers, groups, the modify pass), over workloads whose draw data went
// up through the real buffer uploader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "pelvrin_fake/fake_render.h"
#include "veltra/rsp_processor.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/vertex_processor.hpp"
#include "veltra/workload.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using namespace Veltra;

namespace {

// The access values a recorded barrier holds, as the tests below compare them: write before a
// dispatch, read after it.
constexpr uint32_t readAccess = 1;
constexpr uint32_t writeAccess = 2;

// The members are built in this order and destroyed in reverse, and the order matters: the
// interface and the device take the log, and the worker and the uploader keep the address of the
// device. A new member that uses one of these goes below it.
struct Processors : ::testing::Test {
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeInterface renderInterface{log};
    FakeDevice device{log, 0};
    RenderWorker worker{&device, "Workload Graphics", RenderCommandListType::DIRECT};
    BufferUploader uploader{&device};
    ShaderLibrary library{false, false};
    Workload workload;

    // The shared pipelines are made here because the tests compare the recorded pipeline pointers
    // with those of the library. The workload is reset so that a test starts from its fresh draw
    // data.
    void SetUp() override {
        library.setupCommonShaders(&renderInterface, &device);
        workload.reset();
    }

    // The cast is to a reference, so a command list of another type throws std::bad_cast instead
    // of giving a null pointer.
    FakeCommandList& list() { return dynamic_cast<FakeCommandList&>(*worker.commandList); }

    // Records one upload by hand: the uploader's three steps go between begin and end in the order
    // barriers, copies, barriers. The wait comes last, so the data the uploads point at must stay
    // in place until this returns.
    void submitAndWait(const std::vector<BufferUploader::Upload>& uploads) {
        uploader.submit(&worker, uploads);
        list().begin();
        uploader.commandListBeforeBarriers(&worker);
        uploader.commandListCopyResources(&worker);
        uploader.commandListAfterBarriers(&worker);
        list().end();
        uploader.wait();
    }

    // Appends vertices and modifications to the workload and sends all of
    // its draw data up, with the transforms the full sync and the transform
    // processor send; the outputs grow to the vertices.
    void fill(uint32_t vertices, uint32_t modifications, bool transforms = true) {
        DrawData& d = workload.drawData;
        // The arrays grow in step, one vertex at a time: three floats of position and velocity,
        // two of texture coordinate and its velocity, four colour bytes and one entry in each
        // index or count array. An array left behind would no longer line up with the others by
        // vertex.
        for (uint32_t v = 0; v < vertices; v++) {
            for (int k = 0; k < 3; k++) {
                d.pos.push_back(float(v));
                d.vel.push_back(0.0f);
            }
            for (int k = 0; k < 2; k++) {
                d.tc.push_back(0.0f);
                d.tcVel.push_back(0.0f);
            }
            for (int k = 0; k < 4; k++) {
                d.col.push_back(255);
            }
            // With zeros here the vertices share the first record of each table, and the light
            // count is zero too, so these workloads add no fog, light or look-at records of their
            // own.
            d.viewProjIndices.push_back(0);
            d.worldIndices.push_back(0);
            d.fogIndices.push_back(0);
            d.lightIndices.push_back(0);
            d.lightCounts.push_back(0);
            d.lookAtIndices.push_back(0);
        }
        // A modification is two words: m shifted left by one, which keeps the lowest bit 0, then a
        // fixed value. 70 modifications therefore append 140 words, while the count the processor
        // pushes is 70.
        for (uint32_t m = 0; m < modifications; m++) {
            d.modifyPos.push_back(m << 1);
            d.modifyPos.push_back(0x00100020);
        }
        // The ranges are brought up to date after the arrays have grown and before the upload, and
        // moved on after the wait. This lets a test call fill twice on one workload, as with 40
        // and then 20 vertices below.
        workload.updateDrawDataRanges();
        workload.uploadDrawData(&worker, &uploader);
        uploader.wait();
        workload.nextDrawDataRanges();
        // The four transform buffers get the same matrices, since the tests compare which buffer
        // is bound and never its contents. With transforms false these uploads are left out, which
        // is how a test gets passes whose inputs are missing.
        if (transforms) {
            DrawBuffers& b = workload.drawBuffers;
            std::vector<BufferUploader::Upload> uploads;
            for (BufferPair* pair : {&b.viewProjTransformsBuffer, &b.worldTransformsBuffer,
                                     &b.prevWorldTransformsBuffer, &b.invTWorldTransformsBuffer}) {
                // The reference is good until the next emplace_back, which may move the vector's
                // elements, so it is filled in completely within this turn of the loop.
                BufferUploader::Upload& u = uploads.emplace_back();
                u.data = d.worldTransforms.data();
                // The range counts matrices, not bytes; the stride gives the 64 bytes of a matrix,
                // 16 floats of 4 bytes.
                u.rangeEnd = d.worldTransforms.size();
                u.stride = 64;
                u.bufferFlags = RenderBufferFlag::STORAGE;
                u.bufferPair = pair;
            }
            submitAndWait(uploads);
        }
        // This makes room for the vertices but does not count them as computed: usedSize moves on
        // in process. After fills of 40 and 20 with a process in between, the second process still
        // starts at vertex 40.
        workload.updateOutputBuffers(&worker);
    }

    // The two weights differ, so a swap of them shows, and both are exact in binary, so the tests
    // can compare them with plain equality. The pointers go to members of the fixture.
    VertexPassParams passParams() {
        return {.worker = &worker,
                .drawData = &workload.drawData,
                .drawBuffers = &workload.drawBuffers,
                .outputBuffers = &workload.outputBuffers,
                .curFrameWeight = 0.75f,
                .prevFrameWeight = 0.25f};
    }

    // Works for both processors, whose recordCommandList takes the same arguments. The commands
    // are returned by value, so recording the other processor on the same list later leaves them
    // unchanged. The expected lists start with a single "begin", although the uploads used this
    // list before, so what comes back is the last recording alone.
    template <typename P>
    std::vector<FakeCommand> recorded(const P& processor) {
        list().begin();
        processor.recordCommandList(&worker, &library, &workload.outputBuffers);
        list().end();
        return list().commands;
    }
};

// Gives the x group count of the dispatches in the order recorded. The y and z counts are checked
// on the way, so a caller compares one number a pass; an empty result means that nothing was
// dispatched.
std::vector<uint32_t> groups(const std::vector<FakeCommand>& commands) {
    std::vector<uint32_t> x;
    for (const CmdDispatch* d : commandsOf<CmdDispatch>(commands)) {
        EXPECT_EQ(d->y, 1u);
        EXPECT_EQ(d->z, 1u);
        x.push_back(d->x);
    }
    return x;
}

// The 16 bytes of push constants as both vertex passes send them. They are copied in byte for
// byte, so the order of the members is part of what is tested: the previous weight comes before
// the current one.
struct Processed {
    uint32_t vertexStart, vertexCount;
    float prevFrameWeight, curFrameWeight;
};

Processed pushed(const CmdSetPushConstants& c) {
    Processed p{};
    EXPECT_EQ(c.size, 16u);
    // The copy is bounded by the smaller of the two sizes, so constants of a wrong length fail the
    // check above without reading or writing past an end; the part that was not sent stays zero.
    std::memcpy(&p, c.data.data(), std::min<size_t>(c.data.size(), sizeof(p)));
    return p;
}

// A binding: the buffer, its formatted view (index into the pair's views,
// -1 none) or its record stride.
struct Binding {
    const char* name;
    uint32_t index;
    const RenderBuffer* buffer;
    const RenderBufferFormattedView* view;
    // Used when the view is null. The entries with a view give 0 here, and it is not compared.
    uint32_t stride;
};

// Compares the last write to each index, so a descriptor written more than once counts with its
// final value. A missing write ends this function through the ASSERT: the bindings after it go
// unchecked, but the calling test carries on.
void expectBindings(const RenderDescriptorSet& set, const std::vector<Binding>& bindings) {
    const auto& fake = dynamic_cast<const FakeDescriptorSet&>(set);
    for (const Binding& b : bindings) {
        SCOPED_TRACE(b.name);
        const FakeDescriptorWrite* w = fake.lastWrite(b.index);
        ASSERT_NE(w, nullptr);
        // Without this, an expected buffer that was never created would match a descriptor written
        // with null.
        EXPECT_NE(b.buffer, nullptr);
        EXPECT_EQ(w->buffer, b.buffer);
        EXPECT_EQ(w->formattedView, b.view);
        // A descriptor has either a formatted view or a structured one: expecting no formatted
        // view means that a structured view must be there, with its stride, starting at element 0.
        EXPECT_EQ(w->hasStructuredView, b.view == nullptr);
        if (b.view == nullptr) {
            EXPECT_EQ(w->structuredView.structureByteStride, b.stride);
            EXPECT_EQ(w->structuredView.firstElement, 0u);
        }
    }
}

// A pair without a view of that index throws std::out_of_range here, so a wrong index does not
// turn into a null view, which the check would take for a structured binding.
const RenderBufferFormattedView* view(const BufferPair& pair, uint32_t i) { return pair.formattedViews.at(i).get(); }

TEST_F(Processors, RSPProcessBindsTheWorkloadsBuffers) {
    fill(3, 1);
    RSPProcessor rsp(&device);
    rsp.process(passParams());
    const DrawBuffers& b = workload.drawBuffers;
    const OutputBuffers& o = workload.outputBuffers;
    const RSPProcessDescriptorSet& s = *rsp.processSet;
    // Entries with a view are read element by element through their format, and those with nullptr
    // are records of the given stride. The normal and colour buffer is bound twice, through view 0
    // as colour and view 1 as normal, so the two entries differ in the view alone.
    expectBindings(
        *s.descriptorSet,
        {
            {"srcPos", s.srcPosIndex, b.positionBuffer.defaultBuffer.get(), view(b.positionBuffer, 0), 0},
            {"srcVel", s.srcVelIndex, b.velocityBuffer.defaultBuffer.get(), view(b.velocityBuffer, 0), 0},
            {"srcTc", s.srcTcIndex, b.texcoordBuffer.defaultBuffer.get(), view(b.texcoordBuffer, 0), 0},
            {"srcTcVel", s.srcTcVelIndex, b.texcoordVelocityBuffer.defaultBuffer.get(),
             view(b.texcoordVelocityBuffer, 0), 0},
            {"srcCol", s.srcColIndex, b.normalColorBuffer.defaultBuffer.get(), view(b.normalColorBuffer, 0), 0},
            {"srcNorm", s.srcNormIndex, b.normalColorBuffer.defaultBuffer.get(), view(b.normalColorBuffer, 1), 0},
            {"srcViewProjIndices", s.srcViewProjIndicesIndex, b.viewProjIndicesBuffer.defaultBuffer.get(),
             view(b.viewProjIndicesBuffer, 0), 0},
            {"srcWorldIndices", s.srcWorldIndicesIndex, b.worldIndicesBuffer.defaultBuffer.get(),
             view(b.worldIndicesBuffer, 0), 0},
            {"srcFogIndices", s.srcFogIndicesIndex, b.fogIndicesBuffer.defaultBuffer.get(), view(b.fogIndicesBuffer, 0),
             0},
            {"srcLightIndices", s.srcLightIndicesIndex, b.lightIndicesBuffer.defaultBuffer.get(),
             view(b.lightIndicesBuffer, 0), 0},
            {"srcLightCounts", s.srcLightCountsIndex, b.lightCountsBuffer.defaultBuffer.get(),
             view(b.lightCountsBuffer, 0), 0},
            {"srcLookAtIndices", s.srcLookAtIndicesIndex, b.lookAtIndicesBuffer.defaultBuffer.get(),
             view(b.lookAtIndicesBuffer, 0), 0},
            {"rspViewportVector", s.rspViewportVectorIndex, b.rspViewportBuffer.defaultBuffer.get(), nullptr, 24},
            {"rspFogVector", s.rspFogVectorIndex, b.rspFogBuffer.defaultBuffer.get(), nullptr, 8},
            {"rspLightVector", s.rspLightVectorIndex, b.rspLightBuffer.defaultBuffer.get(), nullptr, 48},
            {"rspLookAtVector", s.rspLookAtVectorIndex, b.rspLookAtBuffer.defaultBuffer.get(), nullptr, 24},
            {"viewProjTransforms", s.viewProjTransformsIndex, b.viewProjTransformsBuffer.defaultBuffer.get(), nullptr,
             64},
            {"worldTransforms", s.worldTransformsIndex, b.worldTransformsBuffer.defaultBuffer.get(), nullptr, 64},
            {"dstPos", s.dstPosIndex, o.screenPosBuffer.buffer.get(), nullptr, 16},
            {"dstTc", s.dstTcIndex, o.genTexCoordBuffer.buffer.get(), nullptr, 8},
            {"dstCol", s.dstColIndex, o.shadedColBuffer.buffer.get(), nullptr, 16},
        });
    // The modify pass works on the same screen position buffer that the process pass writes as
    // dstPos, which is why the order of the two passes and the barriers between them matter.
    const RSPModifyDescriptorSet& m = *rsp.modifySet;
    expectBindings(*m.descriptorSet, {
                                         {"srcModifyPos", m.srcModifyPosIndex, b.modifyPosBuffer.defaultBuffer.get(),
                                          view(b.modifyPosBuffer, 0), 0},
                                         {"screenPos", m.screenPosIndex, o.screenPosBuffer.buffer.get(), nullptr, 16},
                                     });
    // The single modification is two words in modifyPos, so the count is in pairs, not in words.
    EXPECT_EQ(rsp.modifyCB.modifyCount, 1u);
    EXPECT_TRUE(log->violations().empty());
}

TEST_F(Processors, RSPPassesRecordBarriersGroupsAndTheModifyPass) {
    struct Case {
        uint32_t vertices, modifications;
        std::vector<uint32_t> groups;
    };
    // Groups take 64 items, rounded up, for vertices and modifications alike: 64 vertices fit one
    // group, 65 need two, and 130 need three (128 and 2 more). The second number is the modify
    // pass: 70 edits take two groups, 64 take one.
    for (const Case& c : std::vector<Case>{{64, 0, {1}}, {65, 0, {2}}, {1, 70, {1, 2}}, {130, 64, {3, 1}}}) {
        SCOPED_TRACE(std::to_string(c.vertices) + " vertices, " + std::to_string(c.modifications) + " edits");
        // The reset puts each case back to vertex 0; otherwise the vertices of the case before
        // would still be in the arrays and vertexStart would not be 0.
        workload.reset();
        fill(c.vertices, c.modifications);
        RSPProcessor rsp(&device);
        rsp.process(passParams());
        const OutputBuffers& o = workload.outputBuffers;
        // process itself moves the used sizes on, before any command is recorded. For 130 vertices
        // they are 2080, 1040 and 2080 bytes.
        EXPECT_EQ(o.screenPosBuffer.usedSize, c.vertices * 16u);
        EXPECT_EQ(o.genTexCoordBuffer.usedSize, c.vertices * 8u);
        EXPECT_EQ(o.shadedColBuffer.usedSize, c.vertices * 16u);
        const auto commands = recorded(rsp);
        EXPECT_EQ(groups(commands), c.groups);
        const auto barriers = commandsOf<CmdBarriers>(commands);
        // A pass has one set of barriers before its dispatch and one after. This is an ASSERT
        // because the lines below index the list by these counts.
        ASSERT_EQ(barriers.size(), c.modifications > 0 ? 4u : 2u);
        const std::vector<RenderBuffer*> outputs = {o.screenPosBuffer.buffer.get(), o.genTexCoordBuffer.buffer.get(),
                                                    o.shadedColBuffer.buffer.get()};
        for (int k = 0; k < 2; k++) {
            // Read by the raster programs and by the vertex tests' compute program.
            EXPECT_EQ(barriers[k]->stages, k == 0 ? RenderBarrierStage::COMPUTE
                                                  : RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE);
            ASSERT_EQ(barriers[k]->bufferBarriers.size(), 3u);
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(barriers[k]->bufferBarriers[i].buffer, outputs[i]);
                EXPECT_EQ(barriers[k]->bufferBarriers[i].access, k == 0 ? writeAccess : readAccess);
            }
        }
        const auto pipelines = commandsOf<CmdSetPipeline>(commands);
        EXPECT_EQ(pipelines[0]->pipeline, library.rspProcess.pipeline.get());
        const Processed p = pushed(*commandsOf<CmdSetPushConstants>(commands)[0]);
        EXPECT_EQ(p.vertexStart, 0u);
        EXPECT_EQ(p.vertexCount, c.vertices);
        EXPECT_EQ(p.prevFrameWeight, 0.25f);
        EXPECT_EQ(p.curFrameWeight, 0.75f);
        if (c.modifications > 0) {
            EXPECT_EQ(pipelines[1]->pipeline, library.rspModify.pipeline.get());
            // The second pair of barriers names the screen positions alone, since the modify pass
            // leaves texture coordinates and colours untouched.
            for (int k = 2; k < 4; k++) {
                EXPECT_EQ(barriers[k]->stages, k == 2 ? RenderBarrierStage::COMPUTE
                                                      : RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE);
                ASSERT_EQ(barriers[k]->bufferBarriers.size(), 1u);
                EXPECT_EQ(barriers[k]->bufferBarriers[0].buffer, outputs[0]);
                EXPECT_EQ(barriers[k]->bufferBarriers[0].access, k == 2 ? writeAccess : readAccess);
            }
            const auto& constants = commandsOf<CmdSetPushConstants>(commands)[1]->data;
            ASSERT_EQ(constants.size(), 4u);
            uint32_t count = 0;
            std::memcpy(&count, constants.data(), 4);
            EXPECT_EQ(count, c.modifications);
        }
        // Both passes record the same seven commands, so the expected list is this one once or
        // twice between begin and end. Comparing the whole list also catches an extra or misplaced
        // command that the checks by type would miss.
        const std::vector<std::string> pass = {
            "barriers", "setPipeline", "setComputePipelineLayout", "setComputePushConstants", "setComputeDescriptorSet",
            "dispatch", "barriers"};
        std::vector<std::string> expected = {"begin"};
        expected.insert(expected.end(), pass.begin(), pass.end());
        if (c.modifications > 0) {
            expected.insert(expected.end(), pass.begin(), pass.end());
        }
        expected.push_back("end");
        EXPECT_EQ(commandNames(commands), expected);
    }
    EXPECT_TRUE(log->violations().empty());
}

TEST_F(Processors, WithoutVerticesOnlyTheModifyPassRuns) {
    // The screen positions are left from a larger workload earlier.
    Workload::updateOutputBuffer(&worker, workload.outputBuffers.screenPosBuffer, 1024,
                                 RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    // No vertices ask for no output room, so the screen position buffer made above, 64 positions
    // of 16 bytes, is what the two edits have to work on.
    fill(0, 2);
    RSPProcessor rsp(&device);
    VertexProcessor world(&device);
    rsp.process(passParams());
    world.process(passParams());
    EXPECT_EQ(rsp.processCB.vertexCount, 0u);
    const auto commands = recorded(rsp);
    EXPECT_EQ(groups(commands), std::vector<uint32_t>{1});
    EXPECT_EQ(commandsOf<CmdSetPipeline>(commands)[0]->pipeline, library.rspModify.pipeline.get());
    EXPECT_EQ(commandsOf<CmdBarriers>(commands).size(), 2u);
    // The vertex processor has no modify pass, so without vertices its list stays empty.
    EXPECT_EQ(commandNames(recorded(world)), (std::vector<std::string>{"begin", "end"}));
}

TEST_F(Processors, ASecondProcessDispatchesOnlyTheNewVertices) {
    fill(40, 0);
    RSPProcessor rsp(&device);
    VertexProcessor world(&device);
    rsp.process(passParams());
    world.process(passParams());
    fill(20, 0); // the outputs keep their buffers: 60 vertices fit
    rsp.process(passParams());
    world.process(passParams());
    // The group count alone would not tell the two apart, as 20 and 60 vertices both fit one group
    // of 64; the start and count pushed are what show that the first 40 are not computed again.
    for (const auto& commands : {recorded(rsp), recorded(world)}) {
        const Processed p = pushed(*commandsOf<CmdSetPushConstants>(commands)[0]);
        EXPECT_EQ(p.vertexStart, 40u);
        EXPECT_EQ(p.vertexCount, 20u);
        EXPECT_EQ(groups(commands), std::vector<uint32_t>{1});
    }
    EXPECT_EQ(workload.outputBuffers.screenPosBuffer.usedSize, 60u * 16);
    EXPECT_EQ(workload.outputBuffers.worldVelBuffer.usedSize, 60u * 16);

    // Outputs that cover more vertices than the workload has dispatch
    // nothing (counting back from them would wrap), with one line.
    workload.outputBuffers.screenPosBuffer.usedSize = 100 * 16;
    // Each processor takes the number of computed vertices from its own position output, hence the
    // two lines. 1600 bytes are 100 vertices against 60 in the workload, and 60 - 100 in 32
    // unsigned bits would be 4294967256.
    workload.outputBuffers.worldPosBuffer.usedSize = 100 * 16;
    drimzel::log::Capture capture;
    rsp.process(passParams());
    world.process(passParams());
    EXPECT_EQ(rsp.processCB.vertexCount, 0u);
    EXPECT_EQ(world.worldCB.vertexCount, 0u);
    EXPECT_TRUE(groups(recorded(rsp)).empty());
    EXPECT_TRUE(groups(recorded(world)).empty());
    // The used size is left as it was found, not cut back to the 960 bytes of the 60 vertices.
    EXPECT_EQ(workload.outputBuffers.screenPosBuffer.usedSize, 100u * 16);
    EXPECT_EQ(capture.lines().size(), 2u) << capture.text();
    EXPECT_TRUE(capture.contains("100 vertices are computed already, the workload has 60")) << capture.text();
}

TEST_F(Processors, APassWhoseBuffersAreMissingRecordsNothing) {
    fill(10, 0, false); // the transforms never went up
    RSPProcessor rsp(&device);
    VertexProcessor world(&device);
    rsp.process(passParams());
    world.process(passParams());
    // The capture starts after both process calls, so the two lines counted come from recording,
    // one from each processor: that is where a missing buffer is noticed and the pass left out.
    drimzel::log::Capture capture;
    EXPECT_EQ(commandNames(recorded(rsp)), (std::vector<std::string>{"begin", "end"}));
    EXPECT_EQ(commandNames(recorded(world)), (std::vector<std::string>{"begin", "end"}));
    EXPECT_EQ(capture.lines().size(), 2u) << capture.text();
    EXPECT_TRUE(log->violations().empty());
}

TEST_F(Processors, TheWorldPassBindsRecordsAndStoresThePreviousWeightFirst) {
    // One vertex more than a group holds, so that the rounding up shows as two groups.
    fill(65, 0);
    VertexProcessor world(&device);
    world.process(passParams());
    const DrawBuffers& b = workload.drawBuffers;
    const OutputBuffers& o = workload.outputBuffers;
    const RSPWorldDescriptorSet& s = *world.worldSet;
    // The world pass reads three matrices a vertex through one index buffer: the world matrix, its
    // inverse transpose and that of the previous frame. Normals again come through view 1 of the
    // normal and colour buffer.
    expectBindings(
        *s.descriptorSet,
        {
            {"srcPos", s.srcPosIndex, b.positionBuffer.defaultBuffer.get(), view(b.positionBuffer, 0), 0},
            {"srcVel", s.srcVelIndex, b.velocityBuffer.defaultBuffer.get(), view(b.velocityBuffer, 0), 0},
            {"srcNorm", s.srcNormIndex, b.normalColorBuffer.defaultBuffer.get(), view(b.normalColorBuffer, 1), 0},
            {"srcIndices", s.srcIndicesIndex, b.worldIndicesBuffer.defaultBuffer.get(), view(b.worldIndicesBuffer, 0),
             0},
            {"worldMats", s.worldMatsIndex, b.worldTransformsBuffer.defaultBuffer.get(), nullptr, 64},
            {"invTWorldMats", s.invTWorldMatsIndex, b.invTWorldTransformsBuffer.defaultBuffer.get(), nullptr, 64},
            {"prevWorldMats", s.prevWorldMatsIndex, b.prevWorldTransformsBuffer.defaultBuffer.get(), nullptr, 64},
            {"dstPos", s.dstPosIndex, o.worldPosBuffer.buffer.get(), nullptr, 16},
            {"dstNorm", s.dstNormIndex, o.worldNormBuffer.buffer.get(), nullptr, 16},
            {"dstVel", s.dstVelIndex, o.worldVelBuffer.buffer.get(), nullptr, 16},
        });
    const auto commands = recorded(world);
    EXPECT_EQ(groups(commands), std::vector<uint32_t>{2});
    EXPECT_EQ(commandsOf<CmdSetPipeline>(commands)[0]->pipeline, library.rspWorld.pipeline.get());
    const Processed p = pushed(*commandsOf<CmdSetPushConstants>(commands)[0]);
    EXPECT_EQ(p.vertexCount, 65u);
    // pushed reads by position, so this and the next check hold only if the previous weight is the
    // third word and the current one the fourth.
    EXPECT_EQ(p.prevFrameWeight, 0.25f);
    EXPECT_EQ(p.curFrameWeight, 0.75f);
    const auto barriers = commandsOf<CmdBarriers>(commands);
    ASSERT_EQ(barriers.size(), 2u);
    const std::vector<RenderBuffer*> outputs = {o.worldPosBuffer.buffer.get(), o.worldNormBuffer.buffer.get(),
                                                o.worldVelBuffer.buffer.get()};
    for (int k = 0; k < 2; k++) {
        // Both at the compute stage: later compute passes read the outputs.
        EXPECT_EQ(barriers[k]->stages, RenderBarrierStage::COMPUTE);
        ASSERT_EQ(barriers[k]->bufferBarriers.size(), 3u);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(barriers[k]->bufferBarriers[i].buffer, outputs[i]);
            EXPECT_EQ(barriers[k]->bufferBarriers[i].access, k == 0 ? writeAccess : readAccess);
        }
    }
    // The three outputs hold 16 bytes a vertex, 1040 for the 65 here, and process moves all three
    // on together.
    EXPECT_EQ(o.worldPosBuffer.usedSize, 65u * 16);
    EXPECT_EQ(o.worldNormBuffer.usedSize, 65u * 16);
    EXPECT_EQ(o.worldVelBuffer.usedSize, 65u * 16);
    EXPECT_TRUE(log->violations().empty());
}

} // namespace
