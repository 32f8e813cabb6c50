// The full sync on the recording back end with the real uploaders, texture
// cache, raster shader cache, framebuffer renderer and queues (whose threads
// do not run: the tests move the workload ring's barrier by hand as the
// workload thread would).

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "drimzel/log.hpp"
#include "gbi_encoder.hpp"
#include "pelvrin_fake/fake_render.h"
#include "state_fixture.hpp"
#include "veltra/buffer_uploader.hpp"
#include "veltra/gbi_manager.hpp"
#include "veltra/interpreter.hpp"
#include "veltra/present_queue.hpp"
#include "veltra/preset.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/tmem_hasher.hpp"
#include "veltra/workload_queue.hpp"

using namespace Veltra;
using pelvrin::fake::CmdBarriers;
using pelvrin::fake::CmdCopyBufferRegion;
using pelvrin::fake::FakeCommand;
using pelvrin::fake::FakeCommandQueue;
using veltra_test::StateTest;
namespace rdpc = veltra_test::rdp;
namespace f3d = veltra_test::f3d;

namespace {

// The three regions lie 0x100000 bytes apart. A 320 x 240 16-bit image takes 153600 (0x25800)
// bytes, so a colour image, its depth image and the texels do not overlap, and all three also fit
// the 0x400000 bytes of RenderToRAMTest.
constexpr uint32_t ColorAddress = 0x100000;
constexpr uint32_t DepthAddress = 0x200000;
constexpr uint32_t TextureAddress = 0x300000;
// Both bits of the RDP's two-bit cycle type field, which sits at bit 20 of the high other-mode
// word, so it equals the 0x300000 used further down as a mask and in the encoded display list.
constexpr uint32_t FillCycle = 3u << 20;

// A 320 x 240 16-bit picture at ColorAddress with NTSC timing.
VI ntsc320(uint32_t address = ColorAddress) {
    // The registers describe a picture by its edges. The horizontal range 0x6C to 0x2EC is 640
    // units, and a scale of 0x200, half of 0x400, makes 320 pixels of it. Tests copy this VI and
    // spoil one field at a time.
    VI vi;
    vi.status = 0x2 | 0x3000;
    // The origin points one row of 320 two-byte pixels past the image's start. The bytes a present
    // keeps are still expected to begin at the address itself, as the memcmp in
    // TheScreenHashIsThatOfTheShownBytes checks.
    vi.origin = address + 640;
    vi.width = 320;
    vi.hStart = (0x6Cu << 16) | 0x2EC;
    vi.vStart = (0x25u << 16) | 0x1FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

// Builds a State wired to real components on the fake device. The State belongs to the base class,
// whose members outlive the ones declared here, so leaving its destruction to the base would let
// it run after the device, workers and caches are gone. That is why the destructor resets it by
// hand.
class FullSyncTest : public StateTest {
protected:
    // The memory size is a parameter so that a derived fixture can choose where RDRAM ends; the
    // default is the full writable size.
    explicit FullSyncTest(uint64_t rdramSize = recomp::rdram_writable_size) : StateTest(rdramSize) {
        device.capabilities.maxTextureSize = 16384;
        library.setupCommonShaders(&renderInterface, &device);
        library.setupMultisamplingShaders(&renderInterface, &device, pelvrin::RenderMultisampling());
        textureCache = std::make_unique<TextureCache>(&directWorker, &copyWorker, 1, &library);
        shaderCache.setup(&device, pelvrin::RenderShaderFormat::SPIRV, &library, pelvrin::RenderMultisampling());
        shaderCache.getGPUShaderUber()->waitForPipelineCreation();
        // Copying back to RDRAM is off for the plain fixture. RenderToRAMTest turns it on in its
        // own constructor, which runs after this one and so has the last word.
        emulatorConfig.renderToRAM = false;
        // Every pointer has to be in place before setup receives the record. The uploaders, queues
        // and caches stay owned by the fixture, so the State must not be used after they are
        // destroyed.
        external.device = &device;
        external.framebufferGraphicsWorker = &worker;
        external.shaderLibrary = &library;
        external.drawDataUploader = &drawDataUploader;
        external.extraDataUploader = &extraDataUploader;
        external.tilesUploader = &tilesUploader;
        external.workloadQueue = &workloads;
        external.presentQueue = &presents;
        external.rasterShaderCache = &shaderCache;
        external.textureCache = textureCache.get();
        external.interpreter = &interpreter;
        state->setup(external);
        // The interpreter is attached last, to a State that already has its externals, because
        // walking a display list drives that State directly.
        interpreter.setup(state.get());
    }
    // The State's renderer objects go before the device they were made on.
    ~FullSyncTest() override { state.reset(); }

    // The slot being filled changes with every full sync. A reference taken before the sync goes
    // on naming the published workload, while a later call returns the next slot, so tests keep
    // the reference when they want to inspect what was published.
    Workload& filling() { return state->workload(); }

    // Appends a 16-bit pair to the slot being filled and returns the stored pair for the test to
    // edit. After a full sync a new pair lands in the next slot, so pairs of the previous frame
    // cannot be continued.
    FramebufferPair& pair(uint32_t colorAddress = ColorAddress, uint16_t width = 320) {
        Workload& w = filling();
        w.addFramebufferPair(colorAddress, 0, 2, width, DepthAddress);
        return w.fbPairs[w.fbPairCount - 1];
    }

    // Adds a call, opening a projection only when the type differs from the current one. Two
    // Perspective calls followed by a Rectangle call thus give projections[0] with two calls and
    // projections[1] with one. The low other-mode word starts at 0.
    GameCall& call(FramebufferPair& p, Projection::Type type, uint32_t omH = 0, uint32_t triangles = 2) {
        // The count is tested first because a new pair has no current projection that inProjection
        // could compare with.
        if (p.projectionCount == 0 || !p.inProjection(0, type)) {
            p.changeProjection(0, type);
        }
        GameCall gameCall;
        gameCall.callDesc.otherMode = {0, omH};
        gameCall.callDesc.triangleCount = triangles;
        p.addGameCall(gameCall);
        // The reference returned is to the call stored in the projection, not to the local that
        // was passed in, so edits made by a test reach the full sync.
        Projection& projection = p.projections[p.projectionCount - 1];
        return projection.gameCalls[projection.gameCallCount - 1];
    }

    // Submission counts in these tests come from the framebuffer worker's queue alone. Work sent
    // through the two texture workers is not included, which is what lets a test expect exactly
    // one execution.
    FakeCommandQueue& queue() { return *static_cast<FakeCommandQueue*>(worker.commandQueue.get()); }

    // Lets the next full sync publish without a workload thread.
    void drawOneWorkload() { workloads.threadAdvanceBarrier(); }

    // Declaration order matters: the log comes before the interface and device that record into
    // it, the device before the workers and uploaders, and the workers and library before the
    // texture cache. Destruction runs the other way, so each object goes before what it was built
    // on.
    std::shared_ptr<pelvrin::fake::FakeLog> log = std::make_shared<pelvrin::fake::FakeLog>();
    pelvrin::fake::FakeInterface renderInterface{log};
    pelvrin::fake::FakeDevice device{log, 0};
    RenderWorker worker{&device, "Framebuffer Graphics", pelvrin::RenderCommandListType::DIRECT};
    RenderWorker directWorker{&device, "Texture Direct", pelvrin::RenderCommandListType::DIRECT};
    RenderWorker copyWorker{&device, "Texture Copy", pelvrin::RenderCommandListType::COPY};
    ShaderLibrary library{false, false};
    BufferUploader drawDataUploader{&device};
    BufferUploader extraDataUploader{&device};
    BufferUploader tilesUploader{&device};
    RasterShaderCache shaderCache{1, 1};
    // Held by pointer because its constructor needs the library after the common shaders were set
    // up, which happens in the fixture's constructor body.
    std::unique_ptr<TextureCache> textureCache;
    WorkloadQueue workloads;
    PresentQueue presents;
    GBIDatabase database;
    Interpreter interpreter{&database};
};

// The buffers a barrier command names.
std::set<const pelvrin::RenderBuffer*> barrierBuffers(const FakeCommand& command) {
    // Collects the buffers into a set, so a test can ask for one buffer without depending on how
    // many others share the barrier or in what order. A command of another kind makes std::get
    // throw, which fails the test.
    std::set<const pelvrin::RenderBuffer*> buffers;
    for (const pelvrin::RenderBufferBarrier& barrier : std::get<CmdBarriers>(command).bufferBarriers) {
        buffers.insert(barrier.buffer);
    }
    return buffers;
}

// Follows one frame through the whole sync: what is uploaded and in which order, what each call is
// given, and what is reset for the next frame. The values set before the sync are chosen so that a
// missed step shows as a leftover.
TEST_F(FullSyncTest, PublishesTheWorkloadAfterItsUploadsAndBeginsTheNext) {
    Workload& w = filling();
    FramebufferPair& p = pair();
    call(p, Projection::Type::Perspective, 0, 2).callDesc.primColor = {0.25f, 0.5f, 0.75f, 1.0f};
    call(p, Projection::Type::Perspective, 0, 3);
    call(p, Projection::Type::Rectangle, FillCycle, 2);
    w.drawData.worldTransforms.push_back(float4x4::identity());
    // Slot 1 is made dirty on purpose. The count must be 0 after the sync, which proves that
    // beginning a slot clears it rather than finding it empty by luck.
    workloads.workloads[1].fbPairCount = 7; // what the slot held before
    // Extended state set by a game holds for one frame. The rate of 20 must reach the published
    // workload, and afterwards the State's own rate must be back at 0xFFFF and the flags and
    // opcode at 0.
    state->setRefreshRate(20);
    state->rdp->extendedFlags = 1;
    state->enableExtendedGBI(0x20);
    const uint64_t syncs = state->fullSyncCounter;

    state->fullSync();

    // One execution: both uploaders' barriers, copies and after-barriers.
    ASSERT_EQ(queue().submissions.size(), 1u);
    const std::vector<FakeCommand>& commands = queue().submissions[0].commands[0];
    std::vector<std::string> names = pelvrin::fake::commandNames(commands);
    // Runs of equal commands collapse to one entry, since the number of copies depends on how many
    // buffers hold data. Barriers are kept one by one: two before the copies and two after, one of
    // each per uploader. A barrier between two copies would split the run and fail the comparison.
    std::vector<std::string> shape;
    for (const std::string& name : names) {
        if (shape.empty() || shape.back() != name || name == "barriers") shape.push_back(name);
    }
    EXPECT_EQ(shape, (std::vector<std::string>{"begin", "barriers", "barriers", "copyBufferRegion", "barriers",
                                               "barriers", "end"}));
    const pelvrin::RenderBuffer* rdpParams = w.drawBuffers.rdpParamsBuffer.defaultBuffer.get();
    const pelvrin::RenderBuffer* world = w.drawBuffers.worldTransformsBuffer.defaultBuffer.get();
    // The names run parallel to the commands, so an index into one serves for the other. From the
    // back, the last name is the end, size - 2 the transforms' after-barrier and size - 3 the draw
    // data's.
    size_t firstBarrier = 0;
    while (names[firstBarrier] != "barriers") firstBarrier++;
    EXPECT_TRUE(barrierBuffers(commands[firstBarrier]).count(rdpParams)) << "the draw data first";
    EXPECT_TRUE(barrierBuffers(commands[firstBarrier + 1]).count(world)) << "then the transforms";
    EXPECT_TRUE(barrierBuffers(commands[names.size() - 3]).count(rdpParams));
    EXPECT_TRUE(barrierBuffers(commands[names.size() - 2]).count(world));

    // Per call: index starts, descriptions, parameters.
    const Projection& perspective = p.projections[0];
    // Index starts accumulate within a kind of call. The first call has 2 triangles, so the second
    // begins at 2 x 3 = 6. Rectangles count in a sequence of their own and therefore begin at 0
    // although triangles came before them.
    EXPECT_EQ(perspective.gameCalls[0].triIndexStart, 0u);
    EXPECT_EQ(perspective.gameCalls[1].triIndexStart, 6u);
    EXPECT_EQ(p.projections[1].gameCalls[0].rectIndexStart, 0u);
    EXPECT_TRUE(perspective.gameCalls[0].interpolationEnabled);
    // One entry per call in drawing order, in all three arrays, so index 2 is the fill in each of
    // them.
    ASSERT_EQ(w.drawData.renderParams.size(), 3u);
    ASSERT_EQ(w.drawData.rdpParams.size(), 3u);
    ASSERT_EQ(w.drawData.extraParams.size(), 3u);
    EXPECT_EQ(w.drawData.rdpParams[0].primColor.y, 0.5f);
    const ShaderDescription fill = w.drawData.renderParams[2];
    EXPECT_EQ(fill.omH, FillCycle);
    EXPECT_NE(fill.flags & RenderFlags::rectangle, 0u) << "a fill call gets its flags";
    // The uber shader is not the subject here: the submitted hashes show which descriptions asked
    // for a shader of their own. The fill must not be among them, while the first perspective call
    // must appear.
    EXPECT_EQ(shaderCache.submittedHashes.count(fill.hash()), 0u) << "but no shader";
    EXPECT_EQ(shaderCache.submittedHashes.count(w.drawData.renderParams[0].hash()), 1u);

    // Published, the next slot begun, the extended state over.
    EXPECT_EQ(w.workloadId, 1u);
    EXPECT_EQ(w.presentId, 0u);
    EXPECT_FALSE(w.paused);
    EXPECT_EQ(w.gameRate, 20u) << "the extended refresh rate";
    EXPECT_EQ(state->lastWorkloadCursor, 0u);
    EXPECT_EQ(workloads.writeCursor, 1u);
    EXPECT_EQ(&state->workload(), &workloads.workloads[1]);
    EXPECT_EQ(workloads.workloads[1].fbPairCount, 0u);
    EXPECT_EQ(state->fullSyncCounter, syncs + 1);
    EXPECT_EQ(state->refreshRate, 0xFFFF);
    EXPECT_EQ(state->rdp->extendedFlags, 0u);
    EXPECT_EQ(interpreter.extendedOpCode, 0u) << "the extended command set ends with the frame";
    // The message is evaluated only when the expectation fails, so front() is not reached on an
    // empty list. The same pattern closes several of the tests below.
    EXPECT_TRUE(log->violations().empty()) << log->violations().front();
}

// A frame that drew nothing still takes a slot and an id, so ids and cursors advance once for each
// full sync. The present counter is changed between the two syncs to show that each workload
// records the value current when it is published.
TEST_F(FullSyncTest, AnEmptyFullSyncPublishesAnEmptyWorkload) {
    state->fullSync();
    state->presentCounter = 4;
    state->fullSync();
    EXPECT_EQ(state->workloadCounter, 2u);
    EXPECT_EQ(workloads.workloads[0].workloadId, 1u);
    EXPECT_EQ(workloads.workloads[1].workloadId, 2u);
    EXPECT_EQ(workloads.workloads[1].presentId, 4u) << "the present id current at publication";
    EXPECT_EQ(workloads.workloads[1].fbPairCount, 0u);
    EXPECT_EQ(state->presentCounter, 4u) << "no present without an early one";

    // A third full sync needs the workload thread to have drawn slot 0.
    drawOneWorkload();
    state->fullSync();
    EXPECT_EQ(workloads.writeCursor, 3u);
}

// Operations and discards are normally attached to a pair. When a frame ends without one, the sync
// has to create a pair from the RDP's current colour and depth images, or the pending work would
// be lost.
TEST_F(FullSyncTest, PendingOperationsWithoutAPairGetOneOnTheColorImage) {
    state->rdp->setColorImage(0, 2, 160, 0x180000);
    state->rdp->setDepthImage(0x1C0000);
    FramebufferOperation operation;
    operation.type = FramebufferOperation::Type::WriteChanges;
    operation.writeChanges.address = 0x180000;
    state->pendingOperations.push_back(operation);
    state->pendingDiscards.push_back(0x190000);
    // Taken before the sync, because afterwards the State's workload is the next slot.
    Workload& w = filling();
    state->fullSync();

    ASSERT_EQ(w.fbPairCount, 1u);
    const FramebufferPair& p = w.fbPairs[0];
    EXPECT_EQ(p.colorImage.address, 0x180000u);
    EXPECT_EQ(p.colorImage.width, 160u);
    EXPECT_EQ(p.depthImage.address, 0x1C0000u);
    ASSERT_EQ(p.startOperations.size(), 1u);
    EXPECT_EQ(p.startOperations[0].writeChanges.address, 0x180000u);
    EXPECT_EQ(p.discards, std::vector<uint32_t>{0x190000});
    // Emptied once handed over; operations left pending would be applied a second time in the next
    // frame.
    EXPECT_FALSE(state->hasFramebufferOperationsPending());
}

// Early presentation looks at the last pair drawn to the shown image. In the first case that is a
// lone translucent rectangle, so nothing is presented even though an earlier pair of the same
// image holds real drawing. In the second case the later pair goes elsewhere, so the first pair
// remains the last of its image.
TEST_F(FullSyncTest, OnlyTheLastPairOfAColorImageIsPresentedEarly) {
    enhancementConfig.presentationMode = EnhancementConfiguration::PresentEarly;
    // The history must name a framebuffer before a full sync can match a pair against it. This VI
    // points at ColorAddress, and its width is passed along as 320.
    state->viHistory.pushVI(ntsc320(), 320);
    // A lone translucent fill is no picture of its own.
    auto translucentFill = [&](FramebufferPair& p) {
        call(p, Projection::Type::Rectangle).callDesc.otherMode.L = 0x0C840000 | OtherMode::forceBlender;
    };
    struct Case {
        const char* name;
        uint32_t laterAddress;
        bool presented;
    };
    const Case cases[] = {
        {"the later pair of the shown image is a translucent fill", ColorAddress, false},
        {"the later pair is another image", 0x180000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferPair& first = pair();
        call(first, Projection::Type::Perspective);
        call(first, Projection::Type::Perspective);
        translucentFill(pair(c.laterAddress));
        const uint64_t presentsBefore = state->presentCounter;
        // Read before the sync, because queueing a present moves the cursor on. The slot holds a
        // new present only in the case that expects one.
        const int32_t slot = presents.writeCursor;
        state->fullSync();
        EXPECT_EQ(state->presentCounter, presentsBefore + (c.presented ? 1 : 0));
        if (c.presented) {
            EXPECT_EQ(presents.presents[slot].workloadId, state->workloadCounter) << "waits for this workload";
            EXPECT_EQ(presents.presents[slot].vi, ntsc320());
            EXPECT_EQ(presents.presents[slot].framebufferBytes.size(), 320u * 240u * 2u);
        }
        // Each pass publishes a workload, so the barrier is moved along to keep the ring from
        // filling up.
        drawOneWorkload();
    }

    enhancementConfig.presentationMode = EnhancementConfiguration::SkipBuffering;
    // An opaque perspective call on the shown image, the kind of drawing that presents in early
    // mode, so the mode alone accounts for the missing present.
    call(pair(), Projection::Type::Perspective);
    const uint64_t presentsBefore = state->presentCounter;
    state->fullSync();
    EXPECT_EQ(state->presentCounter, presentsBefore) << "only in Present Early";
}

// A frame whose picture lies in a framebuffer no VI of the history shows
// (the third of the game's buffers, when the history's three places name
// the other two) queues no present and is counted as needing none, so
// that the frames drawn are accounted for; so is a workload that drew no
// pair. Other modes present from the VI and count nothing.
TEST_F(FullSyncTest, AFrameWhoseFramebufferNoVIShowsIsCountedAsNeedingNoPresent) {
    // The VI pushed here stays the only one in the history, so ColorAddress is the single address
    // that counts as shown in all the cases.
    enhancementConfig.presentationMode = EnhancementConfiguration::PresentEarly;
    state->viHistory.pushVI(ntsc320(), 320);
    struct Case {
        const char* name;
        int32_t mode;
        uint32_t address; // 0: no pair
        bool presented, counted;
    };
    const Case cases[] = {
        {"the framebuffer the VI shows", EnhancementConfiguration::PresentEarly, ColorAddress, true, false},
        {"a framebuffer no VI shows", EnhancementConfiguration::PresentEarly, 0x180000, false, true},
        {"nothing drawn", EnhancementConfiguration::PresentEarly, 0, false, true},
        {"not presenting early", EnhancementConfiguration::SkipBuffering, 0x180000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enhancementConfig.presentationMode = c.mode;
        // With address 0 no pair is added at all, which differs from a pair without calls: the
        // workload then has a pair count of 0.
        if (c.address != 0) call(pair(c.address), Projection::Type::Perspective);
        // Both counters run on across the cases, so each case is judged by the difference. In the
        // early cases exactly one of the two moves by 1; with SkipBuffering neither does.
        const uint64_t presentsBefore = state->presentCounter;
        const uint64_t countedBefore = state->framesWithoutPresent;
        state->fullSync();
        EXPECT_EQ(state->presentCounter, presentsBefore + (c.presented ? 1 : 0));
        EXPECT_EQ(state->framesWithoutPresent, countedBefore + (c.counted ? 1 : 0));
        drawOneWorkload();
    }
}

// Three filters are exercised at once: a light can be off, a whole light preset can be off, and a
// material applies only to calls its key matches. Of the four lights defined, only one reaches the
// workload's own list.
TEST_F(FullSyncTest, MaterialPresetsAndLightPresetsReachTheWorkload) {
    interop::PointLight light;
    light.position = {1.0f, 2.0f, 3.0f};
    light.diffuseColor = {1.0f, 1.0f, 1.0f};
    light.attenuationRadius = 10.0f;
    PresetLights lights;
    lights.lights["sun"] = {light, true};
    lights.lights["off"] = {light, false};
    state->presetLightsLibrary.presets["scene lights"] = lights;
    // A copy that still contains an enabled light, so the preset's own flag is the only thing that
    // keeps it out.
    PresetLights disabled = lights;
    disabled.enabled = false;
    state->presetLightsLibrary.presets["disabled"] = disabled;

    // A material for every call with the fill's combiner: a roughness and
    // the lights, scaled by 2, around the call's world transform.
    PresetMaterial material;
    material.description.roughnessFactor = 0.75f;
    material.description.enabledAttributes = 1u << 4;
    material.interpolationEnabled = false;
    material.lightPresetName = "scene lights";
    material.lightScale = 2.0f;
    state->presetMaterialLibrary.presets["rough"] = material;
    PresetDrawCall byCall;
    byCall.materialPresetName = "rough";
    // The mask names the attribute and bits to compare, the key their values. With mask 0x300000
    // the fill gives 0x300000 and matches, while the perspective call's high word of 0 gives 0 and
    // does not, so the material reaches one call out of two.
    byCall.mask.attribute = 1ull << uint32_t(DrawAttribute::OtherMode);
    byCall.mask.otherModeH = 0x300000;
    byCall.key.otherModeH = FillCycle;
    state->presetDrawCallLibrary.presets["fills"] = byCall;

    Workload& w = filling();
    w.drawData.worldTransforms.push_back(float4x4::identity());
    w.drawData.worldTransforms.back()[3] = float4(10.0f, 0.0f, 0.0f, 1.0f); // a translation
    FramebufferPair& p = pair();
    call(p, Projection::Type::Perspective);
    GameCall& fill = call(p, Projection::Type::Rectangle, FillCycle);
    // Points the call at the matrix pushed above. The material's lights are placed relative to it,
    // so the translation of 10 along x has to show up in their positions.
    fill.callDesc.minWorldMatrix = 1;
    state->fullSync();

    // The workload's list keeps the light as defined, unscaled, with y still at 2. Only the copy
    // attached to the fill's projection is moved and scaled.
    ASSERT_EQ(w.pointLights.size(), 1u) << "the enabled light of the enabled preset";
    EXPECT_EQ(w.pointLights[0].position.y, 2.0f);
    ASSERT_EQ(w.drawData.extraParams.size(), 2u);
    EXPECT_EQ(w.drawData.extraParams[0].roughnessFactor, 0.0f);
    EXPECT_EQ(w.drawData.extraParams[1].roughnessFactor, 0.75f);
    EXPECT_TRUE(p.projections[0].gameCalls[0].interpolationEnabled);
    EXPECT_FALSE(p.projections[1].gameCalls[0].interpolationEnabled);
    ASSERT_EQ(p.projections[1].pointLightCount, 1u);
    const interop::PointLight& placed = p.projections[1].pointLights[0];
    // The scale is applied before the translation: x is 1 x 2 + 10 = 12, z is 3 x 2 + 0 = 6, and
    // the radius grows from 10 to 20.
    EXPECT_EQ(placed.position.x, 12.0f);
    EXPECT_EQ(placed.position.z, 6.0f);
    EXPECT_EQ(placed.attenuationRadius, 20.0f);
    EXPECT_EQ(p.projections[0].pointLightCount, 0u);
}

// TMEM as a plain replay of the loads up to each call leaves it.
class TileReplayTest : public FullSyncTest {
protected:
    TileReplayTest() {
        // Writes 64 rows of 32 two-byte texels, 4096 bytes, which covers the highest row any load
        // reads. The multiplication scatters the values, so loads of different rows leave
        // different bytes in TMEM and wrong hashes cannot agree by repetition.
        for (uint32_t i = 0; i < 32 * 64 * 2; i += 2) {
            rdram.w16(at(TextureAddress + i), uint16_t(i * 2654435761u >> 7));
        }
    }

    // Describes a load of whole rows of a 32-texel-wide texture. Coordinates are in quarter texels
    // and the lower edge is inclusive: load(0, 8, 8) reads rows 8 to 15, so ult is 32 and lrt is
    // 60. TMEM addresses and lines count 64-bit words, so 8 rows of 8 words fill 64 words.
    static LoadOperation load(uint16_t tmem, uint32_t firstRow, uint32_t rows, uint32_t address = TextureAddress) {
        LoadOperation op;
        op.type = LoadOperation::Type::Tile;
        op.tile.siz = 2;
        op.tile.line = 8; // 32 16-bit texels
        op.tile.tmem = tmem;
        op.tile.uls = 0;
        op.tile.ult = uint16_t(firstRow * 4);
        op.tile.lrs = 31 * 4;
        op.tile.lrt = uint16_t((firstRow + rows - 1) * 4);
        op.texture = {address, 0, 2, 32};
        // The operation carries the rectangle besides the tile's own copy, and both are kept equal
        // here.
        op.uls = op.tile.uls;
        op.ult = op.tile.ult;
        op.lrs = op.tile.lrs;
        op.lrt = op.tile.lrt;
        return op;
    }

    // A clamped tile of 32 x 8 texels with the same line length as the loads. It reads 64 words
    // from its TMEM address, exactly what an eight-row load to that address writes.
    static LoadTile sampled(uint16_t tmem) {
        LoadTile tile;
        tile.siz = 2;
        tile.line = 8;
        tile.tmem = tmem;
        tile.cms = tile.cmt = 2;
        tile.lrs = 31 * 4;
        tile.lrt = 7 * 4;
        return tile;
    }

    // A call that owns loads [first, first + count) and samples one tile.
    void addCall(FramebufferPair& p, uint32_t firstLoad, uint32_t loadCount, const LoadTile& tile) {
        // The tile index is the list's length before the push, so it names the entry added below.
        // callTiles and rdpTiles have to grow together, because the one index serves both.
        DrawData& d = filling().drawData;
        GameCall& gameCall = call(p, Projection::Type::Rectangle);
        // Loads are owned as a range of the frame's load list. A call without loads passes a count
        // of 0 and the number of loads issued so far as its start, which keeps the ranges in order
        // from call to call.
        gameCall.callDesc.loadIndex = firstLoad;
        gameCall.callDesc.loadCount = loadCount;
        gameCall.callDesc.tileIndex = uint32_t(d.callTiles.size());
        gameCall.callDesc.tileCount = 1;
        DrawCallTile callTile;
        callTile.valid = 1;
        callTile.loadTile = tile;
        // These sizes enter the hash, so the 32 and 8 given to TMEMHasher::hash in the tests must
        // match them.
        callTile.sampleWidth = 32;
        callTile.sampleHeight = 8;
        callTile.lineWidth = 32;
        d.callTiles.push_back(callTile);
        d.rdpTiles.push_back(interop::RDPTile());
    }
};

// Compares the incremental replay in the full sync with one that starts over for each call. A load
// applied too early, too late or twice would change the TMEM a call samples, and with it the hash.
TEST_F(TileReplayTest, EachCallSeesThePlainReplayOfEveryLoadBeforeIt) {
    const std::vector<LoadOperation> loads = {load(0, 0, 8), load(0, 8, 8), load(128, 16, 8), load(0, 24, 8),
                                              load(64, 32, 4)};
    Workload& w = filling();
    for (const LoadOperation& op : loads) w.drawData.loadOperations.push_back(op);
    // Two pairs; the cursors run on across them.
    FramebufferPair& first = pair(ColorAddress);
    addCall(first, 0, 1, sampled(0));
    addCall(first, 1, 2, sampled(0));
    FramebufferPair& second = pair(0x180000);
    // Samples words 128 to 191, which only the third load wrote, in the previous pair. Starting
    // TMEM afresh for each pair would make this hash wrong.
    addCall(second, 3, 0, sampled(128)); // no loads of its own: TMEM of pair 0
    addCall(second, 3, 2, sampled(0));
    // The last load writes four rows, words 64 to 95, while the tile reads eight rows, up to word
    // 127. The lower half is TMEM no load touched, so the hashes agree only if both sides hold
    // zeros there.
    addCall(second, 5, 0, sampled(64));
    // For each call, its first load plus its count: 0 + 1, 1 + 2, 3 + 0, 3 + 2 and 5 + 0.
    const uint32_t ownedUpTo[] = {1, 3, 3, 5, 5};
    state->fullSync();

    // The oracle: a second RDP that replays the loads itself.
    State replay(rdram.get(), &miIntr, veltra_test::countInterruptCheck);
    for (uint32_t c = 0; c < 5; c++) {
        SCOPED_TRACE("call " + std::to_string(c));
        // Cleared and replayed from the first load for every call, so the expected value owes
        // nothing to the result of the call before.
        std::memset(replay.rdp->tmem, 0, sizeof(replay.rdp->tmem));
        for (uint32_t l = 0; l < ownedUpTo[c]; l++) {
            replay.rdp->loadTileOperation(loads[l].tile, loads[l].texture, false);
        }
        const DrawCallTile& tile = w.drawData.callTiles[c];
        EXPECT_EQ(tile.tmemHashOrCopyId,
                  TMEMHasher::hash(replay.rdp->tmem, tile.loadTile, 32, 8, 0, TMEMHasher::CurrentHashVersion));
    }
    // Both calls sample TMEM address 0, but the second load replaced rows 0 to 7 of the texture
    // with rows 8 to 15. Equal hashes would mean that the loads had not been applied in between.
    EXPECT_NE(w.drawData.callTiles[0].tmemHashOrCopyId, w.drawData.callTiles[1].tmemHashOrCopyId);
    EXPECT_EQ(state->rdp->loadOperations[64].texture.address, TextureAddress)
        << "the replay fills the table of loads by TMEM address";
}

// Covers the cases in which work could be reused between calls. Reuse is right only while the TMEM
// contents, the tile's address and the sampled size all stay the same.
TEST_F(TileReplayTest, RepeatedLoadsAndTilesHashAsTheirPlainReplay) {
    // A load repeated at once, the same tile sampled again with and without
    // loads between, at another size and at another address, and a load
    // that puts TMEM back as an earlier one left it.
    const std::vector<LoadOperation> loads = {load(0, 0, 8), load(0, 0, 8), load(0, 8, 8), load(0, 0, 8)};
    Workload& w = filling();
    for (const LoadOperation& op : loads) w.drawData.loadOperations.push_back(op);
    FramebufferPair& p = pair();
    struct Call {
        uint32_t firstLoad, loadCount;
        uint16_t tmem, sampleHeight;
    };
    // Call 2 changes only the height and call 3 only repeats a load. Call 4 reads address 128,
    // which no load wrote, call 5 follows a load of other rows, and call 7 follows the load that
    // restores the first rows.
    const Call calls[] = {
        {0, 1, 0, 8}, {1, 0, 0, 8}, {1, 0, 0, 4}, {1, 1, 0, 8}, {2, 0, 128, 8},
        {2, 1, 0, 8}, {3, 0, 0, 4}, {3, 1, 0, 8}, {4, 0, 0, 4},
    };
    for (const Call& c : calls) {
        addCall(p, c.firstLoad, c.loadCount, sampled(c.tmem));
        // addCall sets a height of 8, so the table's value is put over it before the sync reads
        // the tile.
        w.drawData.callTiles.back().sampleHeight = c.sampleHeight;
    }
    state->fullSync();

    State replay(rdram.get(), &miIntr, veltra_test::countInterruptCheck);
    for (uint32_t i = 0; i < std::size(calls); i++) {
        SCOPED_TRACE("call " + std::to_string(i));
        std::memset(replay.rdp->tmem, 0, sizeof(replay.rdp->tmem));
        for (uint32_t l = 0; l < calls[i].firstLoad + calls[i].loadCount; l++) {
            replay.rdp->loadTileOperation(loads[l].tile, loads[l].texture, false);
        }
        const DrawCallTile& tile = w.drawData.callTiles[i];
        EXPECT_EQ(tile.tmemHashOrCopyId, TMEMHasher::hash(replay.rdp->tmem, tile.loadTile, 32, calls[i].sampleHeight, 0,
                                                          TMEMHasher::CurrentHashVersion));
    }
    // Height alone separates calls 1 and 2, and contents alone separate calls 3 and 5. Calls 0 and
    // 7 agree because the hash depends on the bytes in TMEM, not on how many loads led to them.
    EXPECT_NE(w.drawData.callTiles[1].tmemHashOrCopyId, w.drawData.callTiles[2].tmemHashOrCopyId);
    EXPECT_NE(w.drawData.callTiles[3].tmemHashOrCopyId, w.drawData.callTiles[5].tmemHashOrCopyId);
    EXPECT_EQ(w.drawData.callTiles[0].tmemHashOrCopyId, w.drawData.callTiles[7].tmemHashOrCopyId);
}

TEST_F(TileReplayTest, AReplacementHashGetsAPlaceholderAndATooSmallCopyFallsBackToTMEM) {
    Workload& w = filling();
    w.drawData.loadOperations.push_back(load(0, 0, 8));
    FramebufferPair& p = pair();
    addCall(p, 0, 1, sampled(0));
    addCall(p, 1, 0, sampled(0));
    // Set before the sync, which must keep a hash that is already there instead of computing one
    // from TMEM.
    w.drawData.callTiles[0].tmemHashOrCopyId = 0x1234; // a replacement's
    // Taken after the last addCall, so no further push can disturb the reference while it is in
    // use.
    DrawCallTile& copy = w.drawData.callTiles[1];
    copy.tileCopyUsed = 1;
    copy.tmemHashOrCopyId = 77; // a copy id, too small for the 32 x 8 texels sampled
    copy.tileCopyWidth = 16;
    copy.tileCopyHeight = 8;
    // The coordinates run from 0 to 31, so 32 texels are needed across, while the copy is 16 wide.
    // The 8 rows fit, so the width alone rejects the copy.
    copy.minTexcoordS = 0;
    copy.maxTexcoordS = 31;
    copy.minTexcoordT = 0;
    copy.maxTexcoordT = 7;
    state->fullSync();

    EXPECT_EQ(w.drawData.callTiles[0].tmemHashOrCopyId, 0x1234u);
    EXPECT_EQ(state->textureManager.hashSet.count(0x1234), 1u) << "a placeholder the replacement binds to";
    EXPECT_EQ(copy.tileCopyUsed, 0u);
    // The frame has a single load, so the RDP's TMEM after the sync is still what this call
    // sampled. The former copy id 77 must be gone, because the same field now holds a hash.
    EXPECT_EQ(copy.tmemHashOrCopyId,
              TMEMHasher::hash(state->rdp->tmem, copy.loadTile, 32, 8, 0, TMEMHasher::CurrentHashVersion))
        << "sampled from TMEM";
    EXPECT_TRUE(w.commandWarnings.empty()) << "no warnings outside developer mode";
}

// Two faults of different kinds, one per tile, so each expected warning can be told apart by its
// tile index and by whether its text speaks of the horizontal clamp.
TEST_F(TileReplayTest, DeveloperModeWarnsOfTilesThatCannotSampleAsAsked) {
    userConfig.developerMode = true;
    Workload& w = filling();
    FramebufferPair& p = pair();
    LoadTile inverted = sampled(0);
    // In texels the left edge is 8 and the right edge 4, which leaves a clamped tile no width.
    inverted.uls = 8 * 4;
    inverted.lrs = 4 * 4; // clamped, right of the left edge
    addCall(p, 0, 0, inverted);
    LoadTile big = sampled(0);
    big.cms = 0;
    big.masks = 11; // 2048 texels a row: more than TMEM holds
    addCall(p, 0, 0, big);
    w.drawData.callTiles[1].rawTMEM = 1;
    // Deliberately larger than the tile can supply. A mask of 11 repeats after 2^11 = 2048 texels,
    // and the sync has to bring the width down to that.
    w.drawData.callTiles[1].sampleWidth = 5000;
    state->fullSync();

    // Other kinds of warning are left out. The comparison is exact, so a second warning for a tile
    // or a change of order fails the test.
    std::vector<std::pair<uint32_t, uint32_t>> warned; // tile, message start
    for (const CommandWarning& warning : w.commandWarnings) {
        if (warning.indexKind == CommandWarning::TextureTile) {
            warned.emplace_back(warning.index, uint32_t(warning.message.find("horizontal clamp") != std::string::npos));
        }
    }
    EXPECT_EQ(warned, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 0}}));
    EXPECT_EQ(w.drawData.callTiles[1].sampleWidth, 2048u) << "the sampled extent: the whole mask";
    EXPECT_EQ(w.drawData.callTiles[1].rawTMEM, 1u);
}

TEST_F(TileReplayTest, ReinterpretedCopiesAreMadeOncePerKey) {
    // 8-bit tiles over a copy of a 16-bit framebuffer, drawn with a step of
    // two texels a pixel; the step's phase comes from uls.
    auto copyCall = [&](FramebufferPair& p, uint16_t uls) {
        // The tile reads 8-bit texels while the copy was made from a 16-bit image, which is what
        // calls for a reinterpretation. The only input that varies between calls is uls.
        LoadTile tile = sampled(0);
        tile.siz = 1;
        tile.fmt = 4;
        tile.uls = uls;
        addCall(p, 0, 0, tile);
        // Rectangle steps have ten fraction bits, so 0x800 is two texels a pixel. All the calls
        // are rectangles and share projections[0], where the call just added is the last one.
        p.projections[0].gameCalls[p.projections[0].gameCallCount - 1].callDesc.rectDsdx = 0x800;
        DrawCallTile& callTile = filling().drawData.callTiles.back();
        callTile.tileCopyUsed = 1;
        // The id of the source copy. The sync replaces it with the id of the reinterpreted copy
        // and records the 9 as the operation's source.
        callTile.tmemHashOrCopyId = 9;
        callTile.tileCopyWidth = 64;
        callTile.tileCopyHeight = 64;
        callTile.reinterpretTile = 1;
        callTile.reinterpretSiz = 2;
    };
    auto reinterpretations = [](const FramebufferPair& p) {
        // A pair's start operations can hold other kinds too, so the list is filtered before it is
        // counted.
        std::vector<FramebufferOperation::Reinterpretation> made;
        for (const FramebufferOperation& op : p.startOperations) {
            if (op.type == FramebufferOperation::Type::Reinterpretation) made.push_back(op.reinterpretation);
        }
        return made;
    };

    Workload& w = filling();
    FramebufferPair& p = pair();
    // In quarter texels, so the tiles start at texels 4, 4, 5 and 2. With a step of two the phase
    // is the start modulo 2: 0, 0, 1 and 0. The last has the first's phase but needs an operation
    // of its own because its scale flag differs.
    const uint16_t uls[] = {4 * 4, 4 * 4, 5 * 4, 2 * 4};
    for (uint16_t u : uls) copyCall(p, u);
    state->fullSync();

    const std::vector<FramebufferOperation::Reinterpretation> made = reinterpretations(p);
    ASSERT_EQ(made.size(), 3u) << "the second call's key is the first's";
    const uint32_t phases[] = {0, 1, 0};
    const bool ulScales[] = {true, true, false}; // within one pixel the ULS fix clears the scale
    for (uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE("operation " + std::to_string(i));
        EXPECT_EQ(made[i].srcId, 9u);
        EXPECT_EQ(made[i].srcSiz, 2u);
        EXPECT_EQ(made[i].dstSiz, 1u);
        EXPECT_EQ(made[i].dstFmt, 4u);
        EXPECT_EQ(made[i].texelShift.x, phases[i]);
        // The mask clears the low bit of a column for a step of 2 and leaves rows alone, since
        // only the horizontal step was set.
        EXPECT_EQ(made[i].texelMask.x, 0xFFFFFFFEu) << "a step of two texels";
        EXPECT_EQ(made[i].texelMask.y, 0xFFFFFFFFu);
        EXPECT_EQ(made[i].ulScaleS, ulScales[i]);
        EXPECT_TRUE(made[i].ulScaleT);
    }
    const DrawArray<DrawCallTile>& tiles = w.drawData.callTiles;
    // Four tiles share three results: the first two point at the same destination, and the others
    // each have their own.
    EXPECT_EQ(tiles[0].tmemHashOrCopyId, made[0].dstId);
    EXPECT_EQ(tiles[1].tmemHashOrCopyId, made[0].dstId);
    EXPECT_EQ(tiles[2].tmemHashOrCopyId, made[1].dstId);
    EXPECT_EQ(tiles[3].tmemHashOrCopyId, made[2].dstId);
    EXPECT_NE(made[0].dstId, made[1].dstId);

    // The next frame makes its own; without the fix the scale stays.
    drawOneWorkload();
    // The same start as the fourth call above, texel 2, with only the setting changed, so the
    // different scale flag comes from the fix alone.
    enhancementConfig.reinterpretationFixULS = false;
    FramebufferPair& next = pair();
    copyCall(next, 2 * 4);
    state->fullSync();
    ASSERT_EQ(reinterpretations(next).size(), 1u);
    EXPECT_TRUE(reinterpretations(next)[0].ulScaleS);
}

// A texture is stamped with an id when drawn and aged against an id later. If one side used the
// full-sync count and the other the workload id, a texture drawn a moment ago would seem about 500
// frames old and be evicted at once.
TEST_F(TileReplayTest, TexturesAgeInWorkloadIds) {
    // Paused frames published workloads without full syncs: the ids ran
    // ahead of the full-sync count.
    state->workloadCounter = 500;
    Workload& w = filling();
    w.drawData.loadOperations.push_back(load(0, 0, 8));
    addCall(pair(), 0, 1, sampled(0));
    state->fullSync();
    const uint64_t hash = w.drawData.callTiles[0].tmemHashOrCopyId;
    uint32_t index = 0;
    // The id comes from the kept reference to the published slot, so the lookup uses the very
    // workload that drew the texture.
    ASSERT_TRUE(textureCache->useTexture(hash, w.workloadId, index)) << "drawn by workload " << w.workloadId;

    drawOneWorkload();
    // This frame draws nothing, so the texture is one workload old and unused, which must not be
    // enough to evict it.
    state->fullSync();
    EXPECT_TRUE(state->evictedHashes.empty());
    EXPECT_EQ(state->textureManager.hashSet.count(hash), 1u);
    EXPECT_TRUE(textureCache->useTexture(hash, state->workloadCounter, index)) << "still cached";
}

// Rendering into RDRAM: batches and the copy back.
class RenderToRAMTest : public FullSyncTest {
protected:
    // A fixed end of memory, so that a test can place an image across it.
    static constexpr uint32_t MemorySize = 0x400000;
    RenderToRAMTest() : FullSyncTest(MemorySize) {
        // Runs after the base constructor and overrides its setting. Copies on the CPU are the
        // starting point; the batch-sharing test switches to GPU copies itself.
        emulatorConfig.renderToRAM = true;
        emulatorConfig.copyWithGPU = false;
    }

    // A drawn 8 x 4 pair with one fill.
    FramebufferPair& drawnPair(uint32_t address) {
        // Eight 16-bit pixels by four rows are 64 bytes. The drawn rectangle is in quarter pixels,
        // hence the factors of 4.
        FramebufferPair& p = pair(address, 8);
        call(p, Projection::Type::Rectangle, FillCycle);
        p.drawColorRect = FixedRect(0, 0, 8 * 4, 4 * 4);
        // Marks all 64 bytes with a pattern. The copy back brings zeros from the fake device, so a
        // word still reading 0xA5A5A5A5 was not copied.
        for (uint32_t i = 0; i < 64; i += 4) rdram.w32(at(address + i), 0xA5A5A5A5);
        return p;
    }

    // One frame of drawn pairs, each closed as the RDP closes it, and the
    // workload drawn.
    void frame(const std::vector<uint32_t>& addresses) {
        // The last pair is left open because the full sync closes it. It is recognised by its
        // address, so the list must be non-empty and must not name the last address earlier, or
        // that earlier pair would not be closed here.
        for (uint32_t address : addresses) {
            drawnPair(address);
            if (address != addresses.back()) {
                state->submitFramebufferPair(FramebufferPair::FlushReason::ColorImageChanged);
            }
        }
        state->fullSync();
        drawOneWorkload();
    }
};

TEST_F(RenderToRAMTest, WithoutGPUCopiesEveryPairIsItsOwnBatch) {
    // The second frame over the images the first one left: no pair has to
    // reload its image from RDRAM.
    frame({0x100000, 0x110000, 0x120000});
    // Submissions of the first frame are excluded, so the count covers the second frame alone.
    const size_t before = queue().submissions.size();
    for (uint32_t address : {0x100000u, 0x110000u, 0x120000u}) {
        rdram.w32(at(address + 60), 0xA5A5A5A5);
    }
    frame({0x100000, 0x110000, 0x120000});

    EXPECT_EQ(queue().submissions.size() - before, 3u) << "one execution per batch";
    for (uint32_t address : {0x100000u, 0x110000u, 0x120000u}) {
        // Offset 60 is the last of the image's 16 words, so a zero there shows that the copy
        // reached the end of the fourth row.
        EXPECT_EQ(rdram.r32(at(address + 60)), 0u) << std::hex << address << ": the rendered rows copied back";
    }
    EXPECT_TRUE(state->rdramCheckPending);
    EXPECT_TRUE(log->violations().empty()) << log->violations().front();
}

// The same two frames as in the test before, with GPU copies as the only difference: three
// executions become one. The first frame again only settles the images and is not counted.
TEST_F(RenderToRAMTest, WithGPUCopiesThePairsShareABatch) {
    emulatorConfig.copyWithGPU = true;
    frame({0x100000, 0x110000, 0x120000});
    const size_t before = queue().submissions.size();
    frame({0x100000, 0x110000, 0x120000});
    EXPECT_EQ(queue().submissions.size() - before, 1u);
}

TEST_F(RenderToRAMTest, AnImagePastTheEndOfTheMemoryIsNotCopiedBack) {
    // The second image starts 32 bytes before the end and needs 64, so two of its four rows would
    // fit. It is skipped as a whole, while the ordinary image of the same frame is still copied
    // back.
    frame({0x100000, MemorySize - 32});
    EXPECT_EQ(rdram.r32(at(0x100000 + 60)), 0u);
    EXPECT_EQ(rdram.r32(at(MemorySize - 4)), 0xA5A5A5A5u) << "not even the rows inside the memory";
    EXPECT_TRUE(log->violations().empty()) << log->violations().front();
}

// An encoded list walked by the interpreter, then a VI update.
TEST_F(FullSyncTest, AFillRectangleListPublishesOneWorkloadThatTheNextPresentWaitsFor) {
    // Runs the same publication from real commands instead of hand-made pairs. The interpreter and
    // the RSP must be given the same table, which needs both the RDP commands and the family's
    // own, the end of the list among them.
    GBI table;
    table.type = GBIUCode::F3D;
    gbiSetups().rdp(&table, true);
    gbiSetups().families[uint32_t(GBIUCode::F3D)](&table);
    interpreter.currentGBI = &table;
    state->rsp->setGBI(&table);
    // The other-mode word 0x300000 is the fill cycle, set before the rectangle so that the call is
    // recorded as a fill. The full sync command inside the list publishes the workload, so the
    // test does not call fullSync itself.
    const std::vector<veltra_test::Command> list = {rdpc::gDPSetColorImage(0, 2, 320, ColorAddress),
                                                    rdpc::gDPSetScissor(0, 0, 0, 320 * 4, 240 * 4),
                                                    rdpc::gDPSetOtherMode(0x300000, 0),
                                                    rdpc::gDPSetFillColor(0x00010001),
                                                    rdpc::gDPFillRectangle(10, 20, 30, 40),
                                                    rdpc::gDPFullSync(),
                                                    f3d::gSPEndDisplayList()};
    // Each command is two 32-bit words, so the list advances by 8 bytes. It is written at 0x1000,
    // the same place that is then passed both as an address and as a host pointer.
    uint32_t p = 0x1000;
    for (const veltra_test::Command& c : list) {
        rdram.w32(at(p), c.w0);
        rdram.w32(at(p + 4), c.w1);
        p += 8;
    }
    interpreter.processDisplayLists(0x1000, reinterpret_cast<DisplayList*>(state->rdram + 0x1000));

    const Workload& published = workloads.workloads[0];
    EXPECT_EQ(published.workloadId, 1u);
    ASSERT_EQ(published.fbPairCount, 1u);
    ASSERT_EQ(published.fbPairs[0].gameCallCount, 1u);
    const GameCall& fill = published.fbPairs[0].projections[0].gameCalls[0];
    EXPECT_EQ(fill.shaderDesc.omH & FillCycle, FillCycle);
    EXPECT_EQ(fill.shaderDesc.flags & RenderFlags::rectangle, RenderFlags::rectangle);
    // A full sync command raises the DP interrupt, which is how a game learns that the RDP has
    // finished.
    EXPECT_EQ(miIntr & State::MIInterruptDP, State::MIInterruptDP);

    state->updateScreen(ntsc320(), false);
    EXPECT_EQ(state->presentCounter, 1u);
    EXPECT_EQ(presents.presents[0].workloadId, 1u) << "the present waits for the published workload";
    EXPECT_EQ(presents.writeCursor, 1);
}

} // namespace

namespace {

// VI updates: the history, the CPU-drawn framebuffer and the presents.
class ScreenUpdateTest : public FullSyncTest {
protected:
    // Gives the shown image varied contents, so that it is unlike blank memory. The tests then
    // change single pixels to stand for drawing by the CPU.
    ScreenUpdateTest() {
        for (uint32_t i = 0; i < 320 * 240 * 2; i += 4) rdram.w32(at(ColorAddress + i), i * 2654435761u);
    }

    // Returns how many presents the update queued, counted from the State's counter, so a test can
    // expect 0 or 1 directly.
    uint64_t update(const VI& vi, bool early = false) {
        const uint64_t before = state->presentCounter;
        state->updateScreen(vi, early);
        return state->presentCounter - before;
    }

    // The slot just behind the write cursor. It holds the present of the latest update only if
    // that update queued one, so check the count first.
    Present& lastPresent() { return presents.presents[presents.previousWriteCursor()]; }

    // Frees the present ring as the present thread would.
    void showPresents() {
        // Moves the barrier until it meets the write cursor, which frees all queued slots. With an
        // empty queue it does nothing.
        while (presents.barrierCursor != presents.writeCursor) {
            presents.threadAdvanceBarrier();
        }
    }
};

// A present is due when the registers or the shown bytes differ from the last update. Both causes
// are tried on their own, followed by a blank VI, whose bytes are not looked at, and an early
// present, which skips the comparison.
TEST_F(ScreenUpdateTest, PresentsOnlyWhenThePictureMayHaveChanged) {
    const VI vi = ntsc320();
    EXPECT_EQ(update(vi), 1u) << "new registers";
    EXPECT_EQ(lastPresent().framebufferBytes.size(), 320u * 240u * 2u);
    EXPECT_EQ(lastPresent().workloadId, state->workloadCounter);
    EXPECT_EQ(update(vi), 0u) << "same registers, same bytes";
    EXPECT_EQ(state->viCountSincePictureChange, 1u);

    rdram.w16(at(ColorAddress + 1000), 0x1234);
    EXPECT_EQ(update(vi), 1u) << "the CPU drew into the shown image";
    EXPECT_EQ(state->viCountSincePictureChange, 0u) << "a picture change is a frame of the game";
    // The second update changed nothing and raised the count to 1. The third found a new picture,
    // so that picture came 2 VIs after the first, and the count starts again at 0.
    EXPECT_EQ(state->viHistory.factors[state->viHistory.factorIndex], 2u);
    showPresents();

    VI blank = vi;
    blank.status &= ~VI::ColorTypeMask;
    EXPECT_EQ(update(blank), 1u) << "a blank VI: the registers changed";
    EXPECT_TRUE(lastPresent().framebufferBytes.empty());
    // The pixel changes in memory while the VI stays blank, so there is no picture whose bytes
    // could differ and nothing is presented.
    rdram.w16(at(ColorAddress + 1002), 0x5678);
    EXPECT_EQ(update(blank), 0u) << "unchanged registers of a blank VI";

    EXPECT_EQ(update(blank, true), 1u) << "an early present always shows";
}

// In this mode the full syncs present, and a VI update only records what the game shows. The
// history still has to be kept, because the syncs look there to find the shown framebuffer.
TEST_F(ScreenUpdateTest, PresentEarlyModeOnlyKeepsTheHistory) {
    enhancementConfig.presentationMode = EnhancementConfiguration::PresentEarly;
    const VI vi = ntsc320();
    EXPECT_EQ(update(vi), 0u);
    EXPECT_EQ(state->viHistory.top().vi, vi);
    EXPECT_EQ(state->lastVI, vi);
    EXPECT_EQ(update(vi, true), 1u) << "from a full sync";
    EXPECT_EQ(lastPresent().vi, vi);
}

// A VI that names no picture shows black in every presentation mode: in
// "Present Early" no full sync ever presents it, so its change presents
// here. The first such VI is reported once, naming its registers; the
// register block before anything was latched and a picture the game blanked
// (horizontal start 0) are black without a line.
TEST_F(ScreenUpdateTest, AVINamingNoPictureShowsBlackAndSaysSoOnce) {
    enhancementConfig.presentationMode = EnhancementConfiguration::PresentEarly;
    drimzel::log::Capture lines;
    // A default VI equals the State's starting registers, so this is not a change and neither
    // presents nor logs.
    EXPECT_EQ(update(VI{}), 0u) << "nothing latched yet: the registers did not change";
    VI blanked = ntsc320();
    // Only the end of the horizontal range remains and the start is 0. The black frame is
    // presented, but as something the game asked for it leaves no line in the log.
    blanked.hStart = 0x2EC;
    EXPECT_EQ(update(blanked), 1u) << "blanked by the game";
    EXPECT_EQ(update(ntsc320()), 0u) << "a picture: shown by the full syncs";
    EXPECT_EQ(lines.text(), "");

    struct Case {
        const char* name;
        VI vi;
        const char* reason;
    };
    // Each variant spoils one property of a good VI, so the reason logged can have only one cause.
    VI noWidth = ntsc320();
    noWidth.width = 0;
    VI noSize = ntsc320();
    noSize.status &= ~VI::ColorTypeMask;
    VI noLines = ntsc320();
    noLines.vStart = (0x25u << 16) | 0x25;
    // ntsc320 adds one row of 640 bytes, so the origin is exactly the size of the memory, the
    // first address outside it.
    VI outside = ntsc320(uint32_t(recomp::rdram_writable_size) - 640);
    const Case cases[] = {
        {"a zero mode record's width", noWidth, "a width of 0"},
        {"colour type blank", noSize, "no pixel size"},
        {"vertical start equal to its end", noLines, "no lines"},
        {"an origin past game memory", outside, "an origin outside game memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The report is made once per State, so the flag is cleared to let each case log its own
        // line.
        state->unshownVIReported = false;
        lines.clear();
        showPresents();
        // The sequence is a change, a repeat, a return to a good picture and the same fault again.
        // That gives presents of 1, 0, 0 and 1 but only one line in the log, so reporting is tied
        // to the flag and not to each change.
        EXPECT_EQ(update(c.vi), 1u) << "a changed VI without a picture presents black";
        EXPECT_TRUE(lastPresent().framebufferBytes.empty());
        EXPECT_EQ(update(c.vi), 0u) << "unchanged";
        EXPECT_EQ(update(ntsc320()), 0u);
        EXPECT_EQ(update(c.vi), 1u);
        const std::vector<drimzel::log::Capture::Line> logged = lines.lines();
        ASSERT_EQ(logged.size(), 1u) << lines.text();
        EXPECT_EQ(logged[0].level, drimzel::log::Level::Warning);
        EXPECT_EQ(logged[0].channel, "render");
        EXPECT_NE(logged[0].text.find(c.reason), std::string::npos) << logged[0].text;
        // The text takes 48 characters with a three-digit width and at most 55 with ten digits, so
        // 64 bytes hold it with its terminator.
        char registers[64];
        std::snprintf(registers, sizeof registers, "Status 0x%08X, origin 0x%08X, width %u,", c.vi.status, c.vi.origin,
                      c.vi.width);
        EXPECT_NE(logged[0].text.find(registers), std::string::npos) << logged[0].text;
    }
}

TEST_F(ScreenUpdateTest, AFramebufferTheCPUDrewIsUploadedBeforeItIsShown) {
    Framebuffer& fb = state->framebufferManager.get(ColorAddress, 2, 320, 240);
    // Marks the whole image as tracked, and hashTracking then stores a hash of the present
    // contents. From here on the record and RDRAM agree until a test writes a pixel.
    fb.modifiedBytes = 320 * 240 * 2;
    state->framebufferManager.hashTracking(rdram.get());
    const VI vi = ntsc320();
    EXPECT_EQ(update(vi), 1u);
    EXPECT_EQ(queue().submissions.size(), 0u) << "nothing to upload while RDRAM matches";
    EXPECT_TRUE(lastPresent().framebufferOperations.empty());

    // One changed pixel makes the hash of RDRAM differ from the stored one. The upload then goes
    // ahead of the present as a WriteChanges operation that the present carries with it.
    rdram.w16(at(ColorAddress + 640), 0x4321);
    EXPECT_EQ(update(vi), 1u);
    EXPECT_EQ(queue().submissions.size(), 1u) << "one execution for the upload";
    ASSERT_FALSE(lastPresent().framebufferOperations.empty());
    EXPECT_EQ(lastPresent().framebufferOperations[0].type, FramebufferOperation::Type::WriteChanges);
    EXPECT_EQ(update(vi), 0u) << "the stored hash is the new one";

    // Another width than the VI's: not uploaded, but still shown from RDRAM.
    Framebuffer& narrow = state->framebufferManager.get(ColorAddress, 2, 160, 240);
    narrow.modifiedBytes = 320 * 240 * 2;
    rdram.w16(at(ColorAddress + 642), 0x8765);
    showPresents();
    EXPECT_EQ(update(vi), 1u) << "the bytes changed";
    EXPECT_EQ(queue().submissions.size(), 1u);
    EXPECT_TRUE(lastPresent().framebufferOperations.empty());
    EXPECT_EQ(lastPresent().framebufferBytes.size(), 320u * 240u * 2u);
    EXPECT_TRUE(log->violations().empty()) << log->violations().front();
}

// The screen's hash is XXH3-64 of the bytes the present keeps, whether a
// record covering just those bytes lends its hash, one covering less (or of
// another width) does not, or there is none.
TEST_F(ScreenUpdateTest, TheScreenHashIsThatOfTheShownBytes) {
    constexpr uint32_t Shown = 320 * 240 * 2;
    struct Case {
        const char* name;
        uint32_t width, modifiedBytes; // width 0: no record
    };
    const Case cases[] = {
        {"a record of just the shown bytes", 320, Shown},
        {"a record of half of them", 320, Shown / 2},
        {"a record of another width", 160, Shown},
        {"no record", 0, 0},
    };
    const VI vi = ntsc320();
    uint16_t pixel = 0x1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the record of the case before, so that each case starts without one and the last
        // really has none.
        state->framebufferManager.performDiscards({ColorAddress});
        if (c.width != 0) {
            Framebuffer& fb = state->framebufferManager.get(ColorAddress, 2, c.width, 240);
            fb.modifiedBytes = c.modifiedBytes;
            state->framebufferManager.hashTracking(rdram.get());
        }
        showPresents();
        // The write follows the tracking, so a record's stored hash is already out of date.
        // Lending it without a refresh would fail the XXH3 comparison below. The value grows with
        // each case, so every case sees changed bytes.
        rdram.w16(at(ColorAddress + 100), pixel++);
        EXPECT_EQ(update(vi), 1u) << "the CPU drew into the shown image";
        const std::vector<uint8_t>& shown = lastPresent().framebufferBytes;
        ASSERT_EQ(shown.size(), Shown);
        // The bytes are compared with the host's raw memory, so a present keeps them in RDRAM's
        // own byte order without swapping.
        EXPECT_EQ(std::memcmp(shown.data(), state->rdram + ColorAddress, Shown), 0);
        EXPECT_EQ(state->lastScreenHash, XXH3_64bits(shown.data(), Shown));
        EXPECT_EQ(update(vi), 0u) << "the same bytes again";
    }
}

// While paused, an update does not queue anything new. It gives the last workload and present
// fresh ids and moves the thread cursors back to their slots, so the same frame is drawn again
// although the registers have not changed.
TEST_F(ScreenUpdateTest, WhilePausedTheLastWorkloadAndPresentRepeat) {
    // A workload and a present have to exist before the pause, because those are the ones
    // repeated; both are in slot 0 of their rings.
    state->fullSync();
    EXPECT_EQ(update(ntsc320()), 1u);
    state->debuggerInspector.paused = true;
    // Two rounds, so that the cursors are also shown to return after a repeat and not only after
    // an ordinary frame.
    for (uint64_t n = 1; n <= 2; n++) {
        SCOPED_TRACE("update " + std::to_string(n));
        const uint64_t workloadsBefore = state->workloadCounter;
        EXPECT_EQ(update(ntsc320()), 1u);
        EXPECT_EQ(state->workloadCounter, workloadsBefore + 1);
        EXPECT_EQ(workloads.workloads[0].workloadId, state->workloadCounter);
        EXPECT_TRUE(workloads.workloads[0].paused);
        EXPECT_EQ(workloads.threadCursor, 0u) << "the workload thread takes slot 0 again";
        EXPECT_EQ(presents.presents[0].presentId, state->presentCounter);
        EXPECT_EQ(presents.presents[0].workloadId, state->workloadCounter);
        EXPECT_TRUE(presents.presents[0].paused);
        EXPECT_EQ(presents.presentCursor, 0);
        EXPECT_EQ(presents.writeCursor, 1) << "nothing new was queued";
    }
}

TEST_F(ScreenUpdateTest, AVIReachingPastTheMemoryShowsABlackFrame) {
    // The image starts 32000 bytes, or 50 rows, before the end of memory but needs 240 rows. A
    // check of the start address alone would accept it.
    VI vi = ntsc320(uint32_t(recomp::rdram_writable_size) - 320 * 100);
    EXPECT_EQ(update(vi), 1u) << "the registers changed";
    EXPECT_TRUE(lastPresent().framebufferBytes.empty()) << "nothing was read past the memory";
    // Starts far outside, and its end, 0x7FFFF000 + 0x25800 = 0x80024800, is past the largest
    // signed 32-bit value. The range check has to hold there too.
    VI far = ntsc320(0x7FFFF000u);
    EXPECT_EQ(update(far), 1u);
    EXPECT_TRUE(lastPresent().framebufferBytes.empty());
}

} // namespace
