// Framebuffer pairs through the framebuffer renderer on the recording back
// end: the instances addFramebuffer makes of small hand-built workloads and
// the commands recordFramebuffer records of them, with the real raster
// shader cache (its generic pipelines built on the fake), texture cache,
// uploaders and RSP processor.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "framebuffer_renderer_fixture.hpp"
#include "pelvrin_fake/fake_render.h"
#include "veltra/color_converter.hpp"
#include "veltra/framebuffer_renderer.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/rect_conversions.hpp"
#include "veltra/render_target.hpp"
#include "veltra/rsp_processor.hpp"
#include "veltra/texture_cache.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using namespace Veltra;

namespace {

// Native picture and render target share this size in every case, so one native pixel is one
// target pixel. The expected scissors, clear rectangles and screen scales below are worked out
// from 64 by 48 and change with it.
constexpr uint32_t fbWidth = 64, fbHeight = 48;
// The cycle types and the noise dither go into the high word of the other mode, the decal Z mode
// into the low word. Keep them in the matching argument of drawCall: omL takes decal, omH takes
// the rest.
constexpr uint32_t fillMode = OtherMode::cycleFill << OtherMode::cycleTypeShift;
constexpr uint32_t copyMode = OtherMode::cycleCopy << OtherMode::cycleTypeShift;
constexpr uint32_t decal = OtherMode::zModeDecal << OtherMode::zModeShift;
constexpr uint32_t noiseDither = 2u << 6;

// FixedRect counts in quarter pixels, so each edge is multiplied by 4: pixels(8, 8, 16, 16) gives
// {32, 32, 64, 64}. Negative edges are kept as they are, which the clipping case uses.
FixedRect pixels(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return {left * 4, top * 4, right * 4, bottom * 4};
}

RenderMultisampling samples(uint32_t count) {
    RenderMultisampling m;
    m.sampleCount = count;
    return m;
}

// A game call drawing in the whole native picture.
GameCall drawCall(uint32_t omL = 0, uint32_t omH = 0) {
    // The mode words are written twice, to the call's description and to its shader description. A
    // test that changes one by hand has to change the other too, or the call and the shader chosen
    // for it describe different modes.
    GameCall c;
    c.callDesc.rect = pixels(0, 0, fbWidth, fbHeight);
    c.callDesc.scissorRect = pixels(0, 0, fbWidth, fbHeight);
    c.callDesc.triangleCount = 1;
    c.callDesc.otherMode.L = omL;
    c.callDesc.otherMode.H = omH;
    c.shaderDesc.omL = omL;
    c.shaderDesc.omH = omH;
    return c;
}

// Fill mode is what turns the rectangle into a recorded clear instead of a draw. The fill colour
// stays raw here, since its meaning depends on the pair: RGBA16 at 16 bits, RGBA32 at 32 bits, and
// depth in the low 16 bits for a depth-only storage. The scissor stays the whole picture, so the
// rectangle alone decides the cleared area.
GameCall clearCall(FixedRect rect, uint32_t fillColor) {
    GameCall c = drawCall(0, fillMode);
    c.callDesc.rect = rect;
    c.callDesc.fillColor = fillColor;
    return c;
}

// Phase 1 opens a test and becomes a VertexTestZ instance; phase 2 closes it and becomes an
// instance of type None. Draws between the two are taken as tested. The index 7 is an arbitrary
// mark that a check finds again in the instance's vertexIndex.
GameCall vertexTest(uint32_t phase) {
    GameCall c = drawCall();
    c.callDesc.vertexTestZPhase = uint8_t(phase);
    c.callDesc.vertexTestZIndex = 7;
    return c;
}

// Joins the shared fake device and renderer with a workload, render targets and a raster shader
// cache. A test fills the workload through addPair and add, then either calls recordPair or runs
// beginWorkload, addFramebuffer and endWorkload itself, and reads renderer->instances and
// recorded. The base class is constructed before these members, so &device is valid in their
// initializers, and it is destroyed after them.
struct FramebufferRendererScenesTest : ::testing::Test, FakeFramebufferRendererBase {
    std::unique_ptr<RasterShaderCache> shaderCache;
    BufferUploader drawDataUploader{&device};
    Workload workload;
    RenderTarget color{0x100000, Veltra::Framebuffer::Type::Color, RenderMultisampling(), false};
    RenderTarget depth{0x200000, Veltra::Framebuffer::Type::Depth, RenderMultisampling(), false};
    RenderFramebufferStorage storage, depthOnly, multisampled;
    // These two get their textures, and multisampled its framebuffer, in the one case that draws
    // into them. The single-sampled targets are set up for every test.
    RenderTarget colorMS{0x300000, Veltra::Framebuffer::Type::Color, samples(4), false};
    RenderTarget depthMS{0x400000, Veltra::Framebuffer::Type::Depth, samples(4), false};
    // The storages a case of the table draws into.
    RenderFramebufferStorage* storagePointer = &storage;
    RenderFramebufferStorage* depthOnlyPointer = &depthOnly;
    RenderFramebufferStorage* multisampledPointer = &multisampled;
    // Commands recorded by recordFramebuffer, per framebuffer.
    std::vector<std::vector<FakeCommand>> recorded;

    // The order matters: the base fills the shader library before the raster shader cache is set
    // up with it, and the targets have their textures before the storages build framebuffers from
    // them.
    void SetUp() override {
        setUpRenderer(true);
        shaderCache = std::make_unique<RasterShaderCache>(1, 1);
        shaderCache->setup(&device, RenderShaderFormat::SPIRV, &library, RenderMultisampling());
        // The checks compare recorded pipelines with the generic shader's own pointers, so all of
        // its pipelines must exist before the first framebuffer is added.
        shaderCache->getGPUShaderUber()->waitForPipelineCreation();
        color.setupColor(&worker, fbWidth, fbHeight);
        depth.setupDepth(&worker, fbWidth, fbHeight);
        storage.setup(&device, RenderFramebufferKey{}, &color, &depth);
        // No colour target here: pairs drawn into this storage take the depth-only path, where
        // fill rectangles clear depth instead of colour.
        depthOnly.setup(&device, RenderFramebufferKey{}, nullptr, &depth);
        workload.reset();
    }

    // A pair whose draws cover the whole native picture.
    FramebufferPair& addPair(uint8_t siz = 2) {
        // The count is read before the pair is added, so the first pair gets 0x100000 and the
        // second 0x100001, which keeps the colour addresses of a workload's pairs distinct. After
        // the call the new pair sits at fbPairCount - 1. A siz of 2 makes a 16-bit pair, 3 a
        // 32-bit one.
        workload.addFramebufferPair(0x100000 + workload.fbPairCount, 0, siz, fbWidth, 0x200000);
        FramebufferPair& pair = workload.fbPairs[workload.fbPairCount - 1];
        pair.drawColorRect = pixels(0, 0, fbWidth, fbHeight);
        return pair;
    }

    // A viewport over the whole picture (clip ratios 1), with its origin.
    uint32_t addViewport(uint16_t origin = noRectOrigin) {
        // Viewports, clip ratios and origins are parallel arrays: one viewport, four ratios and
        // one origin are appended together, and the index returned is the size before the append.
        // Scale and translate are both half the picture, so x runs from 32 - 32 = 0 to 32 + 32 =
        // 64 and z from 0 to 1.
        DrawData& d = workload.drawData;
        const uint32_t index = uint32_t(d.rspViewportVector.size());
        RSPViewport viewport;
        viewport.scale = {fbWidth / 2.0f, fbHeight / 2.0f, 0.5f};
        viewport.translate = {fbWidth / 2.0f, fbHeight / 2.0f, 0.5f};
        d.rspViewportVector.push_back(viewport);
        const int16_t ratios[4] = {1, 1, -1, -1};
        d.clipRatios.append(ratios, 4);
        d.vpOrigins.push_back(origin);
        return index;
    }

    // A new projection is opened when the pair has none yet or when the viewport or type differs
    // from the current one, so consecutive calls of one kind share a projection. The count is
    // tested first because inProjection needs a projection to compare with.
    static void add(FramebufferPair& pair, Projection::Type type, const GameCall& call, uint32_t viewport = 0) {
        if (pair.projectionCount == 0 || !pair.inProjection(viewport, type)) {
            pair.changeProjection(viewport, type);
        }
        pair.addGameCall(call);
    }

    // A null fb means the ordinary colour and depth storage. Aspect ratios, call limit and noise
    // flags keep their defaults; a case changes them through the adjust function of recordPair.
    FramebufferRenderer::DrawParams params(RenderFramebufferStorage* fb = nullptr, uint32_t pairIndex = 0) {
        FramebufferRenderer::DrawParams p;
        p.worker = &worker;
        p.fbStorage = fb != nullptr ? fb : &storage;
        p.workload = &workload;
        p.fbPairIndex = pairIndex;
        p.fbWidth = fbWidth;
        p.targetWidth = fbWidth;
        p.targetHeight = fbHeight;
        p.rasterShaderCache = shaderCache.get();
        return p;
    }

    // The workload's draw data sent up and its outputs made, as before the
    // processors run.
    void uploadWorkload() {
        // The index count must be set before updateOutputBuffers, which makes the vertex test's
        // output buffer from it; with a count of 0 a fresh workload keeps that buffer null. The
        // ranges are updated before the upload that relies on them.
        workload.testZIndexCount = testZIndices;
        workload.updateDrawDataRanges();
        workload.uploadDrawData(&worker, &drawDataUploader);
        workload.updateOutputBuffers(&worker);
        uploaded = true;
    }
    // Lets a test upload early, when something such as the RSP processor needs the buffers first,
    // without beginWorkload uploading a second time. endWorkload clears it again, so the next
    // recording sends up the workload anew.
    bool uploaded = false;
    // The vertex-tested indices uploadWorkload counts.
    uint32_t testZIndices = 64;

    // Has to run before the first addFramebuffer of a recording. The texture cache is handed over
    // each time because newRenderer may have replaced the renderer since the last one.
    void beginWorkload() {
        if (!uploaded) {
            uploadWorkload();
        }
        renderer->updateTextureCache(cache.get());
        renderer->resetFramebuffers(&worker, false, 1.0f, RenderMultisampling());
    }

    // The rest of the workload as the workload thread records it; the
    // commands of each framebuffer land in recorded.
    void endWorkload(RSPProcessor* rsp = nullptr) {
        // The framebuffers are closed before the command list is opened: the setup is recorded
        // from the finished set, and then each framebuffer in the order it was added.
        renderer->endFramebuffers(&worker, &workload.drawBuffers, &workload.outputBuffers, false);
        list().begin();
        renderer->recordSetup(&worker, {&drawDataUploader}, rsp, nullptr, &workload.outputBuffers, false);
        recorded.clear();
        for (uint32_t i = 0; i < renderer->framebufferCount; i++) {
            // Setup and framebuffers share one command list. Remembering its length before each
            // framebuffer lets recorded[i] hold that framebuffer's commands alone, while
            // list().commands still shows the whole order.
            const size_t from = list().commands.size();
            renderer->recordFramebuffer(&worker, i);
            recorded.emplace_back(list().commands.begin() + ptrdiff_t(from), list().commands.end());
        }
        list().end();
        renderer->waitForUploaders();
        uploaded = false;
    }

    // One pair drawn alone into fb.
    void recordPair(RenderFramebufferStorage* fb = nullptr,
                    const std::function<void(FramebufferRenderer::DrawParams&)>& adjust = nullptr) {
        // The adjustment runs after the defaults are filled in and before addFramebuffer reads
        // them, so a case states just what differs. A null function leaves the defaults.
        beginWorkload();
        FramebufferRenderer::DrawParams p = params(fb);
        if (adjust) {
            adjust(p);
        }
        renderer->addFramebuffer(p);
        endWorkload();
    }

    // Plain and indexed draws are added up; clears and the vertex test's dispatches are not
    // counted. The checked access throws when that framebuffer was not recorded, instead of
    // reporting zero draws.
    uint32_t draws(size_t framebuffer = 0) const {
        return uint32_t(commandsOf<CmdDrawInstanced>(recorded.at(framebuffer)).size() +
                        commandsOf<CmdDrawIndexedInstanced>(recorded.at(framebuffer)).size());
    }

    // setFramebuffer targets of framebuffer 0 after its first binding.
    std::vector<const RenderFramebuffer*> framebufferSwitches() const {
        // At least one binding must have been recorded, since the first is dropped as the
        // framebuffer's opening one. What is left are the changes between writable and read-only
        // depth made while drawing.
        std::vector<const RenderFramebuffer*> made;
        for (const CmdSetFramebuffer* f : commandsOf<CmdSetFramebuffer>(recorded.at(0))) {
            made.push_back(f->framebuffer);
        }
        made.erase(made.begin());
        return made;
    }

    // Push constants of compute passes are skipped, so n counts the graphics pushes alone. The
    // recorded data is raw bytes, hence the copy into a RasterParams; an n past the last push
    // throws.
    interop::RasterParams pushed(size_t n) const {
        std::vector<const CmdSetPushConstants*> graphics;
        for (const CmdSetPushConstants* c : commandsOf<CmdSetPushConstants>(recorded.at(0))) {
            if (c->bindPoint == FakeBindPoint::GRAPHICS) {
                graphics.push_back(c);
            }
        }
        interop::RasterParams made;
        std::memcpy(&made, graphics.at(n)->data.data(), sizeof(made));
        return made;
    }
};

TEST_F(FramebufferRendererScenesTest, OneWorkloadIsRecordedInItsOrder) {
    // Two pairs; the first draws RSP triangles of five vertices, the second
    // clears; the RSP processor's pass runs in the setup.
    DrawData& d = workload.drawData;
    // Every per-vertex array grows by one vertex per turn, with as many components as it holds for
    // each, so they all describe the same five vertices. The values are zero because the test
    // looks at the recorded commands and buffer sizes, not at positions.
    for (uint32_t v = 0; v < 5; v++) {
        const float zero[3] = {};
        d.pos.append(zero, 3);
        d.vel.append(zero, 3);
        d.tc.append(zero, 2);
        d.tcVel.append(zero, 2);
        for (int k = 0; k < 4; k++) {
            d.col.push_back(0);
        }
        for (DrawArray<uint16_t>* a :
             {&d.viewProjIndices, &d.worldIndices, &d.fogIndices, &d.lightIndices, &d.lookAtIndices}) {
            a->push_back(0);
        }
        d.lightCounts.push_back(0);
    }
    // Two triangles, 0 1 2 and 2 3 4, sharing vertex 2: six indices over five vertices. That gives
    // the 6 * 4 bytes of index buffer and the indexed draw of 6 expected below.
    for (uint32_t i : {0u, 1u, 2u, 2u, 3u, 4u}) {
        d.faceIndices.push_back(i);
    }
    const uint32_t viewport = addViewport();
    GameCall triangles = drawCall(OtherMode::zCompare | OtherMode::zUpdate);
    triangles.callDesc.triangleCount = 2;
    triangles.callDesc.callIndex = 0;
    add(addPair(), Projection::Type::Perspective, triangles, viewport);
    // In RGBA16 the bits of 0xF801 are 11111 00000 00000 1: full red, no green or blue, alpha set.
    // The check at the end expects red 1.0 and green 0.0.
    GameCall clear = clearCall(pixels(0, 0, fbWidth, fbHeight), 0xF801);
    clear.callDesc.callIndex = 1;
    add(addPair(), Projection::Type::Rectangle, clear);

    // Uploaded here rather than in beginWorkload, because the RSP processor below is given the
    // draw and output buffers and they have to exist by then.
    uploadWorkload();
    // What the interpolating processors upload before the RSP pass.
    BufferUploader processorUploader{&device};
    // Identity matrices take the place of interpolated view-projection and world transforms. Each
    // upload keeps a pointer to the one local matrix, which therefore has to outlive the submit
    // and the wait that follow.
    std::vector<BufferUploader::Upload> processed;
    const float4x4 identity = float4x4::identity();
    for (BufferPair* pair :
         {&workload.drawBuffers.viewProjTransformsBuffer, &workload.drawBuffers.worldTransformsBuffer}) {
        BufferUploader::Upload& u = processed.emplace_back();
        u.data = &identity;
        u.rangeEnd = 1;
        u.stride = sizeof(identity);
        u.bufferFlags = RenderBufferFlag::STORAGE;
        u.bufferPair = pair;
    }
    processorUploader.submit(&worker, processed);
    processorUploader.wait();
    RSPProcessor rsp(&device);
    // The weights of 1 and 0 take the current frame alone, with no blending from a previous one.
    // This call prepares the pass; its dispatch reaches the command list through recordSetup,
    // which endWorkload gives the processor.
    rsp.process({.worker = &worker,
                 .drawData = &d,
                 .drawBuffers = &workload.drawBuffers,
                 .outputBuffers = &workload.outputBuffers,
                 .curFrameWeight = 1.0f,
                 .prevFrameWeight = 0.0f});
    beginWorkload();
    renderer->addFramebuffer(params(&storage, 0));
    renderer->addFramebuffer(params(&storage, 1));
    ASSERT_EQ(renderer->instances.size(), 2u);
    ASSERT_EQ(renderer->renderIndices.size(), 2u);
    // The index is the call's callIndex, which runs on across pairs: 0 for the triangles in the
    // first pair, 1 for the clear in the second.
    EXPECT_EQ(renderer->renderIndices[1].instanceIndex, 1u);
    endWorkload(&rsp);

    // The setup: dummies, the uploaders' copies, the RSP pass, then the
    // renderer's own after-barrier; nothing of a framebuffer before it.
    const std::vector<std::string> all = commandNames(list().commands);
    // Positions are those of the first match and, for lastOf, the last. A missing name gives the
    // list's size from at and -1 from lastOf. The later check that the dispatch lies before the
    // first framebuffer thus also proves that there is a dispatch, since firstFramebuffer is at
    // most the list's size.
    const auto at = [&](const std::string& name) { return std::find(all.begin(), all.end(), name) - all.begin(); };
    const auto lastOf = [&](const std::string& name) {
        return all.rend() - std::find(all.rbegin(), all.rend(), name) - 1;
    };
    EXPECT_LT(lastOf("copyBufferRegion"), at("dispatch")) << "copies before the RSP pass";
    // The first framebuffer bound other than the dummies' (cleared first).
    const auto firstFramebuffer = [&] {
        // Names are not enough here, because the setup binds the dummy framebuffer with the same
        // command. Null bindings and the dummy are passed over, and the list's size is returned
        // when nothing else is bound.
        const std::vector<FakeCommand>& commands = list().commands;
        for (size_t i = 0; i < commands.size(); i++) {
            const auto* f = std::get_if<CmdSetFramebuffer>(&commands[i]);
            if (f != nullptr && f->framebuffer != nullptr && f->framebuffer != renderer->dummyFramebuffer.get()) {
                return std::ptrdiff_t(i);
            }
        }
        return std::ptrdiff_t(commands.size());
    };
    EXPECT_LT(at("clearDepthStencil"), at("dispatch")) << "the dummies are cleared first";
    EXPECT_LT(at("dispatch"), firstFramebuffer()) << ::testing::PrintToString(all);
    EXPECT_LT(at("barriers"), at("copyBufferRegion"));

    // Framebuffer 0: its targets' transitions, the framebuffer, the raster
    // layout with sets 0 to 3 and the viewport, the RSP vertices with the
    // face indices, scissor, pipeline, constants, one indexed draw.
    EXPECT_EQ(
        commandNames(recorded[0]),
        (std::vector<std::string>{"barriers", "setFramebuffer", "setGraphicsPipelineLayout", "setGraphicsDescriptorSet",
                                  "setGraphicsDescriptorSet", "setGraphicsDescriptorSet", "setGraphicsDescriptorSet",
                                  "setViewports", "setVertexBuffers", "setIndexBuffer", "setScissors", "setPipeline",
                                  "setGraphicsPushConstants", "drawIndexedInstanced"}));
    // The sets are expected in index order: common, textures, the framebuffer's own at 2, and
    // depth at 3. The draw updates depth, so set 3 is the one for writable depth.
    const auto sets = commandsOf<CmdSetDescriptorSet>(recorded[0]);
    EXPECT_EQ(sets[0]->descriptorSet, renderer->commonSet->descriptorSet.get());
    EXPECT_EQ(sets[1]->descriptorSet, renderer->textureSet->descriptorSet.get());
    EXPECT_EQ(sets[2]->setIndex, 2u);
    EXPECT_EQ(sets[3]->descriptorSet, renderer->framebuffers[0].depthWriteSet->descriptorSet.get());
    EXPECT_EQ(commandsOf<CmdSetPipelineLayout>(recorded[0])[0]->pipelineLayout,
              shaderCache->getGPUShaderUber()->pipelineLayout.get());
    const CmdSetVertexBuffers* vertices = commandsOf<CmdSetVertexBuffers>(recorded[0])[0];
    ASSERT_EQ(vertices->views.size(), 3u);
    EXPECT_EQ(vertices->views[0].buffer.ref, workload.outputBuffers.screenPosBuffer.buffer.get());
    EXPECT_EQ(vertices->views[1].size, 5u * 8);
    EXPECT_EQ(vertices->inputSlots[2].stride, 16u);
    const CmdSetIndexBuffer* indices = commandsOf<CmdSetIndexBuffer>(recorded[0])[0];
    EXPECT_EQ(indices->view.buffer.ref, workload.drawBuffers.faceIndicesBuffer.defaultBuffer.get());
    EXPECT_EQ(indices->view.size, 6u * 4);
    EXPECT_EQ(indices->view.format, RenderFormat::R32_UINT);
    const CmdDrawIndexedInstanced* draw = commandsOf<CmdDrawIndexedInstanced>(recorded[0])[0];
    EXPECT_EQ(draw->indexCountPerInstance, 6u);
    // The arguments of getPipeline follow depth compare, depth update and coverage add. This call
    // sets zCompare and zUpdate, which gives true, true, false; the table's cases for copy mode
    // and decals show where the mode bits and the arguments part.
    EXPECT_EQ(commandsOf<CmdSetPipeline>(recorded[0])[0]->pipeline,
              shaderCache->getGPUShaderUber()->getPipeline(true, true, false));
    EXPECT_EQ(commandsOf<CmdSetViewports>(recorded[0])[0]->viewports[0].width, float(fbWidth));
    // Framebuffer 1: its transitions, the framebuffer, the bindings, the
    // whole-target clear with its colour.
    EXPECT_EQ(commandNames(recorded[1]).back(), "clearColor");
    const CmdClearColor* cleared = commandsOf<CmdClearColor>(recorded[1])[0];
    // An empty rectangle list means that the clear covers the whole target.
    EXPECT_TRUE(cleared->rects.empty());
    EXPECT_EQ(cleared->color.r, 1.0f);
    EXPECT_EQ(cleared->color.g, 0.0f);
    // The framebuffer record's parameters went into its buffer.
    interop::FramebufferParams written;
    // The fake buffer keeps its contents in ordinary memory, so what the renderer uploaded can be
    // read back and compared without a GPU.
    std::memcpy(&written, dynamic_cast<const FakeBuffer&>(*renderer->framebuffers[0].paramsBuffer).memory.data(),
                sizeof(written));
    EXPECT_EQ(written.resolution, interop::float2(float(fbWidth), float(fbHeight)));
    const auto& readSet =
        dynamic_cast<const FakeDescriptorSet&>(*renderer->framebuffers[0].depthReadSet->descriptorSet);
    EXPECT_EQ(readSet.lastWrite(renderer->framebuffers[0].depthReadSet->backgroundDepthIndex)->texture,
              depth.texture.get());
    EXPECT_TRUE(color.resolvedTextureDirty);
    EXPECT_TRUE(log->violations().empty()) << ::testing::PrintToString(log->violations());
}

// One case of the table: a workload built by hand, the pair's parameters,
// and what the renderer made of it.
struct SceneCase {
    // The table test runs build on an empty workload, records its first pair with adjust applied,
    // then hands check the log lines captured while recording. A null adjust leaves the parameters
    // at their defaults.
    std::string name;
    std::function<void(FramebufferRendererScenesTest&)> build;
    std::function<void(FramebufferRenderer::DrawParams&)> adjust;
    std::function<void(FramebufferRendererScenesTest&, const drimzel::log::Capture&)> check;
    // A pointer to a member of the fixture, resolved with this->* when the case runs. It names one
    // of the fixture's storage pointers, so a case can pick its target without holding a fixture
    // object.
    RenderFramebufferStorage* FramebufferRendererScenesTest::*target = &FramebufferRendererScenesTest::storagePointer;
};

TEST_F(FramebufferRendererScenesTest, DrawCallsBecomeInstancesAndAreRecorded) {
    using T = FramebufferRendererScenesTest;
    // The calls get indices 10, 11 and so on from the pair's call count before each add. Starting
    // at 10 keeps them apart from instance positions, which start at 0, so a check can tell the
    // two apart.
    const auto rectangles = [](T& t, std::vector<GameCall> calls) {
        FramebufferPair& pair = t.addPair();
        for (GameCall& c : calls) {
            c.callDesc.callIndex = 10 + pair.gameCallCount;
            add(pair, Projection::Type::Rectangle, c);
        }
    };
    // All the calls share one new viewport and therefore one perspective projection. No call index
    // is set, so checks on these draws go by instance position.
    const auto rspDraws = [](T& t, std::vector<GameCall> calls) {
        FramebufferPair& pair = t.addPair();
        const uint32_t viewport = t.addViewport();
        for (GameCall& c : calls) {
            add(pair, Projection::Type::Perspective, c, viewport);
        }
    };
    const auto squeezed = [](FramebufferRenderer::DrawParams& p) {
        p.aspectRatioSource = 4.0f / 3.0f;
        p.aspectRatioTarget = 16.0f / 9.0f; // squeeze 0.75
    };
    const auto stretched = [](uint8_t mode, FixedRect rect) {
        GameCall c = drawCall();
        c.callDesc.rectAspect = mode;
        c.callDesc.rect = rect;
        return c;
    };
    const auto withHighlight = [](GameCall c, uint32_t highlight) {
        c.highlightColor = highlight;
        return c;
    };
    const auto withScissor = [](GameCall c, FixedRect scissor) {
        c.callDesc.scissorRect = scissor;
        return c;
    };
    // firstFace counts indices, not triangles: a draw of 2 triangles from 36 ends where one from
    // 42 begins.
    const auto testedDraw = [](uint32_t triangles, uint32_t firstFace) {
        GameCall c = drawCall();
        c.callDesc.triangleCount = triangles;
        c.triIndexStart = firstFace;
        return c;
    };
    const auto vertexTestFrom = [](uint32_t firstFace) {
        GameCall c = vertexTest(1);
        c.triIndexStart = firstFace;
        return c;
    };

    const std::vector<SceneCase> cases = {
        {"a call limit of 0 adds nothing but the framebuffer's record",
         [&](T& t) {
             rectangles(t, {drawCall(), drawCall()});
         },
         [](FramebufferRenderer::DrawParams& p) { p.maxGameCallCount = 0; },
         [](T& t, const drimzel::log::Capture&) {
             EXPECT_TRUE(t.renderer->instances.empty());
             EXPECT_TRUE(t.renderer->framebuffers[0].sceneIndices.empty());
             EXPECT_EQ(t.renderer->framebuffers[0].viewport.width, float(fbWidth));
             EXPECT_EQ(t.draws(), 0u);
         }},
        {"a call limit of N adds the first N calls in projection order; a projection without a rectangle is "
         "skipped",
         [&](T& t) {
             FramebufferPair& pair = t.addPair();
             // Alone in its projection and with an empty scissor, this call leaves the projection
             // nothing to draw into. The limit is 2 and the results are calls 10 and 11, so the
             // skipped call 99 does not use up the limit either.
             GameCall unseen = withScissor(drawCall(), FixedRect());
             unseen.callDesc.callIndex = 99;
             add(pair, Projection::Type::Triangle, unseen);
             for (uint32_t i = 0; i < 3; i++) {
                 GameCall c = drawCall();
                 c.callDesc.callIndex = 10 + i;
                 // Calls 10 and 11 share a Rectangle projection, and 12 falls into a new Triangle
                 // projection behind it, so the limit of 2 ends exactly at a projection's border.
                 add(pair, i < 2 ? Projection::Type::Rectangle : Projection::Type::Triangle, c);
             }
         },
         [](FramebufferRenderer::DrawParams& p) { p.maxGameCallCount = 2; },
         [](T& t, const drimzel::log::Capture&) {
             ASSERT_EQ(t.renderer->renderIndices.size(), 2u);
             EXPECT_EQ(t.renderer->renderIndices[0].instanceIndex, 10u);
             EXPECT_EQ(t.renderer->renderIndices[1].instanceIndex, 11u);
             EXPECT_EQ(t.renderer->instances[1].type, RasterInstance::Type::Rectangle);
             EXPECT_EQ(t.draws(), 2u);
         }},
        {"a clear over the whole target passes no rectangle, a smaller one its rectangle",
         [&](T& t) {
             rectangles(t,
                        {clearCall(pixels(0, 0, fbWidth, fbHeight), 0xF801), clearCall(pixels(8, 8, 16, 16), 0x07C1)});
         },
         nullptr,
         [](T& t, const drimzel::log::Capture&) {
             const auto clears = commandsOf<CmdClearColor>(t.recorded[0]);
             ASSERT_EQ(clears.size(), 2u);
             EXPECT_TRUE(clears[0]->rects.empty());
             EXPECT_EQ(clears[0]->color.r, 1.0f) << "a 16-bit pair's fill colour is RGBA16";
             EXPECT_EQ(clears[0]->color.a, 1.0f);
             // 0x07C1 is 00000 11111 00000 1 in RGBA16, so green is 1.0. The rectangle comes out
             // in whole pixels again: the quarter-pixel edges 32 and 64 become 8 and 16.
             ASSERT_EQ(clears[1]->rects.size(), 1u);
             EXPECT_EQ(clears[1]->rects[0].left, 8);
             EXPECT_EQ(clears[1]->rects[0].bottom, 16);
             EXPECT_EQ(clears[1]->color.g, 1.0f);
             EXPECT_EQ(t.draws(), 0u);
         }},
        {"a 32-bit pair clears with the RGBA32 fill colour; a highlight replaces it",
         [&](T& t) {
             FramebufferPair& pair = t.addPair(3);
             // Read as RGBA32, 0x0000FFFF is blue 255 and alpha 255, and the highlight 0x00FF00FF
             // is green 255 and alpha 255. Blue in the first clear and green in the second show
             // which of the two colours was used.
             add(pair, Projection::Type::Rectangle, clearCall(pixels(0, 0, fbWidth, fbHeight), 0x0000FFFF));
             add(pair, Projection::Type::Rectangle,
                 withHighlight(clearCall(pixels(0, 0, fbWidth, fbHeight), 0x0000FFFF), 0x00FF00FF));
         },
         nullptr,
         [](T& t, const drimzel::log::Capture&) {
             const auto clears = commandsOf<CmdClearColor>(t.recorded[0]);
             ASSERT_EQ(clears.size(), 2u);
             EXPECT_EQ(clears[0]->color.b, 1.0f);
             EXPECT_EQ(clears[0]->color.r, 0.0f);
             EXPECT_EQ(clears[1]->color.g, 1.0f);
             EXPECT_EQ(clears[1]->color.b, 0.0f);
         }},
        {"a depth-only pair clears depth from the fill colour's low 16 bits and draws through its stand-in "
         "colour attachment",
         [&](T& t) {
             // The upper half 0xFFFC differs from the lower 0x1234, so a depth taken from the
             // wrong half would show. The second call checks that a draw is still recorded without
             // a colour target.
             rectangles(t, {clearCall(pixels(0, 0, fbWidth, fbHeight), 0xFFFC1234), drawCall(OtherMode::zUpdate)});
         },
         nullptr,
         [](T& t, const drimzel::log::Capture& capture) {
             const auto clears = commandsOf<CmdClearDepthStencil>(t.recorded[0]);
             ASSERT_EQ(clears.size(), 1u);
             EXPECT_TRUE(clears[0]->clearDepth);
             EXPECT_FALSE(clears[0]->clearStencil);
             EXPECT_EQ(clears[0]->depthValue, ColorConverter::D16::toF(0x1234));
             EXPECT_TRUE(clears[0]->rects.empty()) << "the depth target's size is the whole target";
             EXPECT_TRUE(commandsOf<CmdClearColor>(t.recorded[0]).empty());
             EXPECT_EQ(t.draws(), 1u);
             EXPECT_EQ(commandsOf<CmdSetPipeline>(t.recorded[0])[0]->pipeline,
                       t.shaderCache->getGPUShaderUber()->getPipeline(false, true, false));
             EXPECT_EQ(commandsOf<CmdSetFramebuffer>(t.recorded[0])[0]->framebuffer, t.depthOnly.framebuffer.get());
             EXPECT_TRUE(capture.lines().empty()) << capture.text();
         },
         &FramebufferRendererScenesTest::depthOnlyPointer},
        {"a vertex test in a depth-only pair reads its depth target and indexes the draws it tests",
         [&](T& t) {
             rspDraws(t, {vertexTestFrom(30), testedDraw(2, 36)});
         },
         nullptr,
         [](T& t, const drimzel::log::Capture& capture) {
             ASSERT_EQ(commandsOf<CmdDispatch>(t.recorded[0]).size(), 1u);
             EXPECT_EQ(commandsOf<CmdSetPipeline>(t.recorded[0])[0]->pipeline, t.library.rspVertexTestZ.pipeline.get());
             // The test samples depth from a compute pass, so the read-only framebuffer is bound
             // after it. The tested draw does not update depth and stays on that binding, which
             // leaves a single switch.
             EXPECT_EQ(t.framebufferSwitches(),
                       std::vector<const RenderFramebuffer*>{t.depthOnly.readOnlyDepthFramebuffer.get()});
             const auto draws = commandsOf<CmdDrawIndexedInstanced>(t.recorded[0]);
             ASSERT_EQ(draws.size(), 1u);
             EXPECT_EQ(draws[0]->startIndexLocation, 0u) << "from the test's output";
             EXPECT_TRUE(capture.lines().empty()) << capture.text();
         },
         &FramebufferRendererScenesTest::depthOnlyPointer},
        {"copy mode on a generic pipeline neither tests nor writes depth",
         [&](T& t) {
             rectangles(t, {drawCall(OtherMode::zCompare | OtherMode::zUpdate | OtherMode::coverageAdd, copyMode)});
         },
         nullptr,
         [](T& t, const drimzel::log::Capture&) {
             // The call asks for depth compare, depth update and coverage add, but copy mode drops
             // the first two; only the coverage argument stays true.
             EXPECT_EQ(t.renderer->instances[0].pipeline,
                       t.shaderCache->getGPUShaderUber()->getPipeline(false, false, true));
         }},
        {"a decal draw tests depth on a generic pipeline without testing in the pipeline",
         [&](T& t) { rectangles(t, {drawCall(OtherMode::zCompare | decal | OtherMode::zUpdate)}); }, nullptr,
         [](T& t, const drimzel::log::Capture&) {
             // zCompare is set, yet the compare argument is false, while the depth update keeps
             // its true.
             EXPECT_EQ(t.renderer->instances[0].pipeline,
                       t.shaderCache->getGPUShaderUber()->getPipeline(false, true, false));
         }},
        {"a decal draw then one with Z update switch the depth target twice",
         [&](T& t) {
             rspDraws(t, {drawCall(decal), drawCall(OtherMode::zUpdate)});
         },
         nullptr,
         [](T& t, const drimzel::log::Capture&) {
             // The framebuffer opens with writable depth, the decal needs it readable and the Z
             // update needs it writable again. Set 3 has to change along with the framebuffer, so
             // the check below expects the write, read and write sets in that order.
             EXPECT_EQ(t.framebufferSwitches(),
                       (std::vector<const RenderFramebuffer*>{t.storage.readOnlyDepthFramebuffer.get(),
                                                              t.storage.framebuffer.get()}));
             std::vector<const RenderDescriptorSet*> sets3;
             for (const CmdSetDescriptorSet* s : commandsOf<CmdSetDescriptorSet>(t.recorded[0])) {
                 if (s->setIndex == 3) {
                     sets3.push_back(s->descriptorSet);
                 }
             }
             const FramebufferRenderer::Framebuffer& f = t.renderer->framebuffers[0];
             EXPECT_EQ(sets3, (std::vector<const RenderDescriptorSet*>{f.depthWriteSet->descriptorSet.get(),
                                                                       f.depthReadSet->descriptorSet.get(),
                                                                       f.depthWriteSet->descriptorSet.get()}));
             EXPECT_EQ(t.draws(), 2u);
         }},
        {"two decal draws switch it once",
         [&](T& t) {
             rspDraws(t, {drawCall(decal), drawCall(decal)});
         },
         nullptr,
         [](T& t, const drimzel::log::Capture&) {
             EXPECT_EQ(t.framebufferSwitches(),
                       std::vector<const RenderFramebuffer*>{t.storage.readOnlyDepthFramebuffer.get()});
         }},
        {"triangles under a vertex test are indexed from its output",
         [&](T& t) {
             // The two draws before the phase 2 call are tested, 2 + 3 triangles; the last one
             // comes after it and is drawn normally.
             rspDraws(t, {vertexTestFrom(30), testedDraw(2, 36), testedDraw(3, 42), vertexTest(2), testedDraw(1, 50)});
         },
         nullptr,
         [](T& t, const drimzel::log::Capture&) {
             const std::vector<RasterInstance>& in = t.renderer->instances;
             ASSERT_EQ(in.size(), 5u);
             EXPECT_EQ(in[0].type, RasterInstance::Type::VertexTestZ);
             EXPECT_EQ(in[0].vertexTestZ.vertexIndex, 7u);
             // 33 is the test call's own first index 30 plus the three of its one triangle. The
             // output starts at 0 because this is the first test in the workload.
             EXPECT_EQ(in[0].vertexTestZ.srcIndexStart, 33u);
             EXPECT_EQ(in[0].vertexTestZ.dstIndexStart, 0u);
             EXPECT_EQ(in[0].vertexTestZ.indexCount, 15u) << "3 x (2 + 3)";
             EXPECT_EQ(in[3].type, RasterInstance::Type::None);
             EXPECT_EQ(in[4].flags & RasterInstance::testZIndexed, 0);
             std::vector<uint32_t> firsts;
             for (const CmdDrawIndexedInstanced* d : commandsOf<CmdDrawIndexedInstanced>(t.recorded[0])) {
                 firsts.push_back(d->startIndexLocation);
             }
             // The tested draws read the test's output, where the first takes 0 to 5 and the
             // second starts at 3 * 2 = 6. The untested draw keeps its own start of 50 in the face
             // indices, which is why a second index buffer is bound.
             EXPECT_EQ(firsts, (std::vector<uint32_t>{0, 6, 50}));
             const auto indexBuffers = commandsOf<CmdSetIndexBuffer>(t.recorded[0]);
             ASSERT_EQ(indexBuffers.size(), 2u);
             EXPECT_EQ(indexBuffers[0]->view.buffer.ref, t.workload.outputBuffers.testZIndexBuffer.buffer.get());
             EXPECT_EQ(indexBuffers[1]->view.buffer.ref, t.workload.drawBuffers.faceIndicesBuffer.defaultBuffer.get());
             const auto dispatches = commandsOf<CmdDispatch>(t.recorded[0]);
             ASSERT_EQ(dispatches.size(), 1u);
             EXPECT_EQ(dispatches[0]->x, 1u);
             EXPECT_EQ(commandsOf<CmdSetPipeline>(t.recorded[0])[0]->pipeline, t.library.rspVertexTestZ.pipeline.get());
             EXPECT_EQ(t.framebufferSwitches(),
                       std::vector<const RenderFramebuffer*>{t.storage.readOnlyDepthFramebuffer.get()});
         }},
        {"without vertex-tested indices, the vertex test and the draws it tests are skipped with one line",
         [&](T& t) {
             // The count of 0 alone is not enough: earlier cases have left an output buffer in the
             // workload, so it is cleared as well. The loop sets the count back to 64 before the
             // next case.
             t.testZIndices = 0;
             t.workload.outputBuffers.testZIndexBuffer = {}; // as in a fresh workload
             rspDraws(t, {vertexTestFrom(0), testedDraw(1, 3), testedDraw(2, 6), vertexTest(2), drawCall()});
         },
         nullptr,
         [](T& t, const drimzel::log::Capture& capture) {
             ASSERT_EQ(t.workload.outputBuffers.testZIndexBuffer.buffer, nullptr);
             // The draw is still marked as tested when it is added; the skip happens while
             // recording, where the missing buffer is noticed.
             EXPECT_NE(t.renderer->instances[1].flags & RasterInstance::testZIndexed, 0);
             EXPECT_TRUE(commandsOf<CmdDispatch>(t.recorded[0]).empty());
             for (const CmdSetIndexBuffer* b : commandsOf<CmdSetIndexBuffer>(t.recorded[0])) {
                 EXPECT_TRUE(b->hasView);
                 EXPECT_NE(b->view.buffer.ref, nullptr) << "a null index buffer bound";
             }
             // Only the untested draw after the test's end, from the face indices.
             const auto indexed = commandsOf<CmdDrawIndexedInstanced>(t.recorded[0]);
             ASSERT_EQ(indexed.size(), 1u);
             EXPECT_EQ(indexed[0]->startIndexLocation, 0u);
             EXPECT_EQ(capture.lines().size(), 1u) << capture.text();
             // The count covers the two draws between the phases. The test call itself is skipped
             // too but not counted.
             EXPECT_TRUE(capture.contains("2 vertex-tested draws skipped")) << capture.text();
         }},
        {"a vertex test on a multisampled target takes the MS program",
         [&](T& t) {
             t.colorMS.setupColor(&t.worker, fbWidth, fbHeight);
             t.depthMS.setupDepth(&t.worker, fbWidth, fbHeight);
             t.multisampled.setup(&t.device, RenderFramebufferKey{}, &t.colorMS, &t.depthMS);
             rspDraws(t, {vertexTest(1), testedDraw(1, 0)});
         },
         nullptr,
         [](T& t, const drimzel::log::Capture&) {
             // Asserted first, since comparing the recorded pipeline with a null one would say
             // nothing about which program was chosen.
             ASSERT_NE(t.library.rspVertexTestZMS.pipeline, nullptr);
             EXPECT_EQ(commandsOf<CmdSetPipeline>(t.recorded[0])[0]->pipeline,
                       t.library.rspVertexTestZMS.pipeline.get());
         },
         &FramebufferRendererScenesTest::multisampledPointer},
        {"stretch mode 2 squeezes even a full-width rectangle, mode 1 never squeezes",
         [&](T& t) {
             const FixedRect full = pixels(0, 0, fbWidth, fbHeight), left = pixels(0, 0, fbWidth / 2, fbHeight);
             rectangles(t, {stretched(0, full), stretched(2, full), stretched(1, left), stretched(0, left)});
         },
         squeezed,
         [](T& t, const drimzel::log::Capture&) {
             const std::vector<RasterInstance>& in = t.renderer->instances;
             ASSERT_EQ(in.size(), 4u);
             EXPECT_FLOAT_EQ(in[0].screenScale.x, 1.0f);
             EXPECT_FLOAT_EQ(in[1].screenScale.x, 0.75f);
             EXPECT_FLOAT_EQ(in[2].screenScale.x, 0.5f);
             // The left half spans 32 of 64 pixels, scale 0.5, and the squeeze makes it 0.5 * 0.75
             // = 0.375.
             EXPECT_FLOAT_EQ(in[3].screenScale.x, 0.375f) << "squeezed toward the centre";
             // Squeezed about the centre at 32, the edges 0 and 32 move to 8 and 32, so the
             // rectangle is 24 wide with its middle at 8 + 12 = 20. That is (20 - 32) / 32 from
             // the centre; the added 1/64 is half a pixel in a range of 2 over 64 pixels.
             EXPECT_FLOAT_EQ(in[3].screenOffset.x, (8.0f + 12.0f - 32.0f) / 32.0f + 1.0f / 64.0f);
             EXPECT_EQ(t.pushed(3).renderIndex, 3u);
             EXPECT_FLOAT_EQ(t.pushed(3).screenScale.x, 0.375f);
         }},
        {"post-blend noise draws a noise-dithered rectangle three times, twice when negative, once with depth",
         [&](T& t) {
             rectangles(t, {drawCall(0, noiseDither), drawCall(OtherMode::zCompare, noiseDither), drawCall()});
         },
         [](FramebufferRenderer::DrawParams& p) { p.postBlendNoise = true; },
         [](T& t, const drimzel::log::Capture&) {
             // The plain dithered rectangle is drawn normally, then with the adding and the
             // subtracting noise pipeline. The one with depth compare and the one without dither
             // are drawn once each, which makes 5.
             EXPECT_EQ(t.draws(), 3u + 1 + 1);
             const RasterShaderUber& uber = *t.shaderCache->getGPUShaderUber();
             const auto pipelines = commandsOf<CmdSetPipeline>(t.recorded[0]);
             ASSERT_GE(pipelines.size(), 3u);
             EXPECT_EQ(pipelines[1]->pipeline, uber.postBlendDitherNoiseAddPipeline.get());
             EXPECT_EQ(pipelines[2]->pipeline, uber.postBlendDitherNoiseSubPipeline.get());
         }},
        {"the negative noise pass alone", [&](T& t) { rectangles(t, {drawCall(0, noiseDither)}); },
         [](FramebufferRenderer::DrawParams& p) {
             p.postBlendNoise = true;
             p.postBlendNoiseNegative = true;
         },
         [](T& t, const drimzel::log::Capture&) {
             EXPECT_EQ(t.draws(), 2u);
             EXPECT_EQ(commandsOf<CmdSetPipeline>(t.recorded[0]).back()->pipeline,
                       t.shaderCache->getGPUShaderUber()->postBlendDitherNoiseSubNegativePipeline.get());
         }},
        {"a draw whose pipeline is empty is skipped",
         [&](T& t) {
             // Pipeline 0 is the one a call without mode bits gets, so emptying it hits the first
             // rectangle and leaves the Z-update one alone. The shader cache is shared by all the
             // cases, hence the restore at the end of the check.
             dynamic_cast<FakePipeline&>(*t.shaderCache->getGPUShaderUber()->pipelines[0]).empty = true;
             rectangles(t, {drawCall(), drawCall(OtherMode::zUpdate)});
         },
         nullptr,
         [](T& t, const drimzel::log::Capture&) {
             EXPECT_EQ(t.draws(), 1u) << "only the Z-update draw has a pipeline";
             dynamic_cast<FakePipeline&>(*t.shaderCache->getGPUShaderUber()->pipelines[0]).empty = false;
         }},
        {"scissors and clears are cut to the target; a scissor outside it skips its draw",
         [&](T& t) {
             // Against the 64 by 48 target, the scissor from -8, -8 to 80, 60 becomes 0, 0 to 64,
             // 48, and the clear from -8, 8 to 16, 100 becomes 0, 8 to 16, 48. The last two start
             // at x = 70, past the right edge, so nothing is left of them.
             rectangles(t, {withScissor(drawCall(), pixels(-8, -8, 80, 60)), clearCall(pixels(-8, 8, 16, 100), 1),
                            withScissor(drawCall(), pixels(70, 0, 90, 10)), clearCall(pixels(70, 0, 90, 10), 1)});
         },
         nullptr,
         [](T& t, const drimzel::log::Capture&) {
             const auto scissors = commandsOf<CmdSetScissors>(t.recorded[0]);
             ASSERT_EQ(scissors.size(), 1u);
             const RenderRect& s = scissors[0]->scissors[0];
             EXPECT_EQ(s.left, 0);
             EXPECT_EQ(s.top, 0);
             EXPECT_EQ(s.right, int32_t(fbWidth));
             EXPECT_EQ(s.bottom, int32_t(fbHeight));
             const auto clears = commandsOf<CmdClearColor>(t.recorded[0]);
             ASSERT_EQ(clears.size(), 1u) << "a clear outside the target records nothing";
             ASSERT_EQ(clears[0]->rects.size(), 1u);
             EXPECT_EQ(clears[0]->rects[0].left, 0);
             EXPECT_EQ(clears[0]->rects[0].top, 8);
             EXPECT_EQ(clears[0]->rects[0].right, 16);
             EXPECT_EQ(clears[0]->rects[0].bottom, int32_t(fbHeight));
             EXPECT_EQ(t.draws(), 1u);
         }},
    };
    for (const SceneCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Workload and renderer start afresh for each case, while the device, shader cache,
        // texture cache and targets live through the whole table. A case that changes one of those
        // has to undo it itself.
        workload.reset();
        newRenderer();
        testZIndices = 64;
        c.build(*this);
        // Makes recordPair upload what this case has just built.
        uploaded = false;
        // Created after build, so the lines a check counts come from recording the pair and not
        // from preparing it.
        drimzel::log::Capture capture;
        recordPair(this->*c.target, c.adjust);
        c.check(*this, capture);
        // The fake's log spans the whole table and is not cleared, so a violation is reported
        // again by each later case. The first case that fails is the one that caused it.
        EXPECT_TRUE(log->violations().empty()) << ::testing::PrintToString(log->violations());
    }
}

TEST_F(FramebufferRendererScenesTest, UbershadersOnlyForcesTheGenericPipelineOverACompiledOne) {
    GameCall call = drawCall(OtherMode::zCompare);
    call.shaderDesc.flags = RenderFlags::smoothShading;
    // Built here as a compilation thread builds it, on the generic layout.
    {
        auto shader = std::make_unique<RasterShader>(
            &device, call.shaderDesc, shaderCache->getGPUShaderUber()->pipelineLayout.get(), RenderShaderFormat::SPIRV,
            RenderMultisampling(), shaderCache->optimizerCacheSPIRV);
        // The map is guarded by this mutex in the cache, so the insert takes it too. The key is
        // the hash of the shader description, which must not change afterwards or the lookup below
        // misses; the map owns the shader, and compiled is a borrowed pointer into it.
        std::lock_guard lock(shaderCache->shaderMapMutex);
        shaderCache->shaderMap[call.shaderDesc.hash()] = std::move(shader);
    }
    RasterShader* compiled = shaderCache->getGPUShader(call.shaderDesc);
    ASSERT_NE(compiled, nullptr);
    add(addPair(), Projection::Type::Rectangle, call);
    // The generic counterpart of this call: zCompare alone gives compare true, update false and
    // coverage add false.
    pelvrin::RenderPipeline* generic = shaderCache->getGPUShaderUber()->getPipeline(true, false, false);
    // The same workload is recorded twice and differs in the flag alone. With false the compiled
    // pipeline must win, which shows that the generic one in the second turn comes from the flag
    // and not from a failed lookup.
    for (const bool only : {false, true}) {
        SCOPED_TRACE(only);
        recordPair(nullptr, [&](FramebufferRenderer::DrawParams& p) { p.ubershadersOnly = only; });
        EXPECT_EQ(renderer->instances[0].pipeline, only ? generic : compiled->pipeline.get());
    }
    // A compiled pipeline the back end could not make: the generic one.
    dynamic_cast<FakePipeline&>(*compiled->pipeline).empty = true;
    recordPair();
    EXPECT_EQ(renderer->instances[0].pipeline, generic);
    EXPECT_TRUE(log->violations().empty()) << ::testing::PrintToString(log->violations());
}

} // namespace
