// Render targets, their managers and the native target's bookkeeping on the
// recording back end: sizes and scales, what each pass records (and that an
// empty one records nothing), the resolve roads, the keys and overrides,
// the framebuffer storages and the history of native images.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "drimzel/log.hpp"
#include "pelvrin_fake/fake_render.h"
#include "veltra/framebuffer.hpp"
#include "veltra/framebuffer_change.hpp"
#include "veltra/render_framebuffer_manager.hpp"
#include "veltra/render_target_manager.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using namespace Veltra;

namespace {

// Three rules share the one table: each axis is rounded to a whole pixel, held between 1 and
// 16384, and the horizontal misalignment is reported against the vertical scale. Both non-zero
// misalignments equal the remainder of half the scaled width by that scale: 640 / 2 = 320 leaves 2
// over 3, and 800 / 2 = 400 leaves 1.
TEST(RenderTargetSizeTest, ComputeScaledSize) {
    struct Case {
        uint32_t width, height;
        math::float2 scale;
        uint32_t scaledWidth, scaledHeight, misalignX;
    };
    // The limits hold per axis: a scale of 100 would give 32000 x 24000 and both stop at 16384,
    // while a scale of 0 still gives a 1 x 1 size, so no texture is asked for with a zero side.
    const Case cases[] = {
        {320, 240, {2, 2}, 640, 480, 0},         {320, 240, {3, 2}, 960, 480, 0},    {320, 240, {2.5f, 2}, 800, 480, 0},
        {320, 240, {2, 3}, 640, 720, 2},         {320, 240, {2.5f, 3}, 800, 720, 1}, {320, 240, {0, 0}, 1, 1, 0},
        {320, 240, {100, 100}, 16384, 16384, 0}, {3, 1, {0.5f, 0.5f}, 2, 1, 0}, // 1.5 rounds away from zero
    };
    for (const Case& c : cases) {
        // The misalignment starts at 99, a value no row expects, so a call that left the output
        // unwritten would fail even in the rows that expect 0.
        uint32_t w = 0, h = 0, misalign = 99;
        RenderTarget::computeScaledSize(c.width, c.height, c.scale, w, h, misalign);
        EXPECT_EQ(w, c.scaledWidth) << c.scale.x << " x " << c.scale.y;
        EXPECT_EQ(h, c.scaledHeight) << c.scale.x << " x " << c.scale.y;
        EXPECT_EQ(misalign, c.misalignX) << c.scale.x << " x " << c.scale.y;
    }
}

// Only the horizontal scale is adjusted, and only when the scaled width comes out odd. 320 * 1.5 =
// 480 is even, so the scale is returned exactly as given; 321 * 1 is odd, so x becomes 322 / 321
// and y stays 1.
TEST(RenderTargetSizeTest, ComputeFixedResolutionScaleMakesTheWidthEven) {
    math::float2 kept = RenderTarget::computeFixedResolutionScale(320, {1.5f, 1.5f});
    EXPECT_EQ(kept.x, 1.5f);
    EXPECT_EQ(kept.y, 1.5f);
    math::float2 evened = RenderTarget::computeFixedResolutionScale(321, {1, 1});
    EXPECT_FLOAT_EQ(evened.x, 322.0f / 321.0f);
    EXPECT_EQ(evened.y, 1.0f);
    uint32_t w = 0, h = 0, misalign = 0;
    // The quotient is not exact in a float, so it is fed back through the size computation: the
    // rounding there must land on 322 and not fall back to 321.
    RenderTarget::computeScaledSize(321, 10, evened, w, h, misalign);
    EXPECT_EQ(w, 322u);
}

// The fixture joins a worker, its command list and a shader library to one recording log. A test
// calls restart(), runs passes that record on the worker's list, then reads the commands back by
// type and ends by comparing faults() with an empty string. Render targets live in the test
// bodies, so they are destroyed before the device, the worker and the log.
class RenderTargetTest : public ::testing::Test {
protected:
    RenderTargetTest() {
        library.setupCommonShaders(&renderInterface, &device);
        // Multisampling pipelines are built for one sample count, here 4. A multisampled target
        // drawn with this library therefore has to be made with multisampled(4) too.
        library.setupMultisamplingShaders(&renderInterface, &device, multisampled(4));
    }

    // Sets the sample count alone and leaves the other settings at their defaults; a test of
    // custom sample locations fills those in on the result.
    static RenderMultisampling multisampled(uint32_t samples) {
        RenderMultisampling multisampling;
        multisampling.sampleCount = samples;
        return multisampling;
    }

    // The back end's violations, one a line.
    std::string faults() const {
        // Joined into one string rather than counted, so that a failed comparison with "" prints
        // the violations themselves.
        std::string text;
        for (const std::string& line : log->violations()) {
            text += line + "\n";
        }
        return text;
    }

    // A fresh recording on the worker's list.
    void restart() {
        // A pass may leave the list recording, and a list has to be ended before it is begun
        // again. Beginning drops the earlier commands, which is why tests can expect exact counts
        // after a restart even inside a loop.
        if (list().recording) {
            list().end();
        }
        list().begin();
    }

    // The cast to a reference throws if the worker's list is not the recording one, so a wrong
    // back end stops the test at once instead of giving a null pointer.
    FakeCommandList& list() { return dynamic_cast<FakeCommandList&>(*worker.commandList); }
    // Call restart() first: the first name is erased without a check, on the understanding that it
    // is the list's begin. What remains is what the passes recorded, so an empty result means that
    // they recorded nothing.
    std::vector<std::string> recorded() {
        std::vector<std::string> names = commandNames(list().commands);
        names.erase(names.begin()); // begin
        return names;
    }

    // Declaration order matters here. The interface and the device take the log, the worker takes
    // the device's address, and members are destroyed in reverse, so the log must stay first and
    // the device must stay above the worker.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeInterface renderInterface{log};
    FakeDevice device{log, 0};
    RenderWorker worker{&device, "Workload Graphics", RenderCommandListType::DIRECT};
    // The second flag chooses the resolve road: false resolves with a shader draw, true with the
    // hardware resolve command. The fixture's library takes the shader road.
    ShaderLibrary library{false, false};
};

// Each side grows on its own: after 1000 x 500, a request for 800 x 600 gives 1000 x 600, not 800
// x 600. A request that fits on both sides returns false and must leave the textures, the revision
// and the downsampling state alone, since other objects may refer to them.
TEST_F(RenderTargetTest, TexturesGrowOnlyAndAreNamedByAddress) {
    RenderTarget target(1048576, Framebuffer::Type::Color, multisampled(4), false);
    EXPECT_TRUE(target.isEmpty());
    EXPECT_TRUE(target.resize(&worker, 1000, 500));
    EXPECT_TRUE(target.resize(&worker, 800, 600));
    EXPECT_EQ(target.width, 1000u);
    EXPECT_EQ(target.height, 600u);
    const RenderTexture* texture = target.texture.get();
    target.downsampledTextureMultiplier = 2;
    EXPECT_FALSE(target.resize(&worker, 640, 480));
    EXPECT_EQ(target.texture.get(), texture);
    // The revision counts the times the textures were made: the two growing calls count, the
    // refused one does not. Framebuffer storages copy this number.
    EXPECT_EQ(target.textureRevision, 2u);
    EXPECT_EQ(target.downsampledTextureMultiplier, 2u) << "kept with the textures";

    const auto& color = dynamic_cast<const FakeTexture&>(*target.texture);
    const auto& resolved = dynamic_cast<const FakeTexture&>(*target.resolvedTexture);
    // The address appears in decimal, so 1048576 is 0x100000. The resolved texture has one sample
    // whatever the target has, as it is the destination of the resolve.
    EXPECT_EQ(color.name, "Render Target Color #1048576");
    EXPECT_EQ(resolved.name, "Render Target Color Resolved #1048576");
    EXPECT_EQ(color.desc.multisampling.sampleCount, 4u);
    EXPECT_EQ(resolved.desc.multisampling.sampleCount, 1u);
    EXPECT_EQ(color.desc.width, 1000u);
    EXPECT_EQ(target.getResolvedTexture(), target.resolvedTexture.get());
    EXPECT_TRUE(target.usesResolve());

    RenderTarget depth(64, Framebuffer::Type::Depth, multisampled(1), false);
    depth.resize(&worker, 10, 10);
    const auto& depthTexture = dynamic_cast<const FakeTexture&>(*depth.texture);
    EXPECT_EQ(depthTexture.name, "Render Target Depth #64");
    EXPECT_EQ(depthTexture.desc.format, RenderFormat::D32_FLOAT);
    EXPECT_EQ(depthTexture.desc.flags, RenderTextureFlag::DEPTH_TARGET);
    // With one sample there is nothing to resolve, so the resolved texture is the target's own
    // texture and no second one is needed.
    EXPECT_EQ(depth.getResolvedTexture(), depth.texture.get());
    EXPECT_FALSE(depth.usesResolve());
    // The clear records on the worker's list, which must be recording. The clear is also what
    // brings the dummy texture into being, so its name can be checked only afterwards.
    restart();
    depth.clearDepthTarget(&worker);
    EXPECT_EQ(dynamic_cast<const FakeTexture&>(*depth.dummyTexture).name, "Render Target Dummy");
    EXPECT_EQ(faults(), "");
}

// Framebuffers and descriptor sets made by a copy refer to the textures of that moment, so a
// resize that replaces the textures has to drop them. The copy leaves a framebuffer on the
// destination and a descriptor set on the source, and each target is then grown on one side to
// force new textures.
TEST_F(RenderTargetTest, ReCreationReleasesFramebuffersAndSets) {
    RenderTarget source(0, Framebuffer::Type::Color, multisampled(1), false);
    RenderTarget target(0, Framebuffer::Type::Depth, multisampled(1), false);
    source.resize(&worker, 8, 8);
    target.resize(&worker, 8, 8);
    restart();
    target.copyFromTarget(&worker, &source, 0, 0, 8, 8, &library);
    ASSERT_NE(target.targetFramebuffer, nullptr);
    ASSERT_NE(source.targetCopyDescriptorSet, nullptr);
    // The id is taken as a plain number beforehand because the resize destroys the framebuffer and
    // its tracker; the log can still be asked about the id afterwards.
    const uint32_t framebufferId = dynamic_cast<FakeFramebuffer&>(*target.targetFramebuffer).tracker.id();
    target.resize(&worker, 16, 8);
    source.resize(&worker, 8, 16);
    EXPECT_FALSE(log->isAlive(framebufferId));
    EXPECT_EQ(target.targetFramebuffer, nullptr);
    EXPECT_EQ(target.dummyTexture, nullptr);
    EXPECT_EQ(source.targetCopyDescriptorSet, nullptr);
    EXPECT_EQ(target.textureRevision, 2u);
}

// On a device whose sample locations cannot vary within a pass, every
// multisampled pass that binds a pipeline of custom sample locations is
// begun with them: the colour-only ones (a change drawn into a colour
// target, a depth target copied into one) as well as the depth ones.
TEST_F(RenderTargetTest, MultisampledPassesOfCustomLocationsBeginWithThemWhereTheyCannotVary) {
    FakeDevice fixed{log, 0};
    // Set before the worker is made, so that its command list comes from a device already limited
    // in this way. The check on the list below confirms that the limit reached it.
    fixed.variableSampleLocations = false;
    RenderWorker fixedWorker{&fixed, "Workload Graphics", RenderCommandListType::DIRECT};
    // The same settings go to the library and to both targets, so the pipelines and the passes
    // agree on where the samples lie. The fixture's library cannot serve here: it was built for
    // another device and without custom locations.
    RenderMultisampling custom = multisampled(4);
    custom.sampleLocations[0] = {-6, -2};
    custom.sampleLocations[1] = {2, -6};
    custom.sampleLocations[2] = {-2, 6};
    custom.sampleLocations[3] = {6, 2};
    custom.sampleLocationsEnabled = true;
    ShaderLibrary customLibrary{false, false};
    customLibrary.setupCommonShaders(&renderInterface, &fixed);
    customLibrary.setupMultisamplingShaders(&renderInterface, &fixed, custom);

    RenderTarget color(0, Framebuffer::Type::Color, custom, false);
    RenderTarget depth(8, Framebuffer::Type::Depth, custom, false);
    color.resize(&fixedWorker, 64, 32);
    depth.resize(&fixedWorker, 64, 32);
    auto& fixedList = dynamic_cast<FakeCommandList&>(*fixedWorker.commandList);
    EXPECT_FALSE(fixedList.variableSampleLocations);
    // Begun directly, because restart() works on the fixture's own worker and not on this one.
    fixedList.begin();
    FramebufferChangePool pool;
    FramebufferChange* colorChange = pool.use(&fixedWorker, FramebufferChange::Type::Color, 64, 32, false);
    FramebufferChange* depthChange = pool.use(&fixedWorker, FramebufferChange::Type::Depth, 64, 32, false);
    ASSERT_NE(colorChange, nullptr);
    ASSERT_NE(depthChange, nullptr);
    color.copyFromChanges(&fixedWorker, *colorChange, 64, 32, 0, &customLibrary);
    color.copyFromTarget(&fixedWorker, &depth, 0, 0, 64, 32, &customLibrary);
    depth.copyFromChanges(&fixedWorker, *depthChange, 64, 32, 0, &customLibrary);
    std::vector<const RenderPipeline*> drawn;
    for (const CmdSetPipeline* set : commandsOf<CmdSetPipeline>(fixedList.commands)) {
        drawn.push_back(set->pipeline);
    }
    // The list of pipelines proves which three passes ran and in what order, not how they were
    // begun. Whether each began with its sample locations is left to the back end's violations, so
    // the faults() check at the end carries the main point of the test.
    EXPECT_EQ(drawn, (std::vector<const RenderPipeline*>{customLibrary.fbChangesDrawColor.pipeline.get(),
                                                         customLibrary.rtCopyDepthToColorMS.pipeline.get(),
                                                         customLibrary.fbChangesDrawDepth.pipeline.get()}));
    EXPECT_EQ(commandsOf<CmdDrawInstanced>(fixedList.commands).size(), 3u);
    EXPECT_EQ(faults(), "");
}

// The colour to colour copy is a silent no-op, not an error. The depth copy that follows goes into
// the same recording without a restart, so the expected single draw also covers the first call.
TEST_F(RenderTargetTest, CopiesBetweenTargetsOfTheSameKindRecordNothing) {
    RenderTarget a(0, Framebuffer::Type::Color, multisampled(1), false);
    RenderTarget b(4, Framebuffer::Type::Color, multisampled(1), false);
    RenderTarget depth(8, Framebuffer::Type::Depth, multisampled(1), false);
    for (RenderTarget* t : {&a, &b, &depth}) {
        t->resize(&worker, 100, 50);
    }
    restart();
    a.copyFromTarget(&worker, &b, 0, 0, 10, 10, &library);
    EXPECT_TRUE(recorded().empty());

    // Asks for 20 x 20 at (90, 40) of a 100 x 50 target. The far edges would be 110 and 60, so the
    // scissor has to stop at 100 and 50 while its origin stays put.
    depth.copyFromTarget(&worker, &a, 90, 40, 20, 20, &library);
    const auto draws = commandsOf<CmdDrawInstanced>(list().commands);
    ASSERT_EQ(draws.size(), 1u);
    const auto scissors = commandsOf<CmdSetScissors>(list().commands);
    ASSERT_EQ(scissors.size(), 1u);
    const RenderRect& clipped = scissors[0]->scissors[0];
    EXPECT_EQ(clipped.left, 90);
    EXPECT_EQ(clipped.top, 40);
    EXPECT_EQ(clipped.right, 100) << "clipped to the target";
    EXPECT_EQ(clipped.bottom, 50);
    EXPECT_EQ(commandsOf<CmdSetPipeline>(list().commands)[0]->pipeline, library.rtCopyColorToDepth.pipeline.get());
    // The flag is set even on a target with one sample, which has no separate resolved texture.
    EXPECT_TRUE(depth.resolvedTextureDirty);
}

// A pass over an empty rectangle, or one wholly outside the target, records
// nothing: Vulkan refuses zero-sized viewports and negative scissors.
TEST_F(RenderTargetTest, EmptyRectanglesRecordNothing) {
    RenderTarget color(0, Framebuffer::Type::Color, multisampled(1), false);
    RenderTarget depth(8, Framebuffer::Type::Depth, multisampled(1), false);
    // Left without a resize on purpose, so it has no textures: every pass on it has to return
    // before it touches one.
    RenderTarget empty(16, Framebuffer::Type::Color, multisampled(1), false);
    color.resize(&worker, 100, 50);
    depth.resize(&worker, 100, 50);
    FramebufferChangePool pool;
    FramebufferChange* change = pool.use(&worker, FramebufferChange::Type::Color, 100, 50, false);

    restart();
    // Three ways to an empty rectangle: no width, no height, and a left edge at 200 on a target
    // 100 wide. In the last the size is fine and only clipping empties it, so a check of the
    // arguments alone would miss it.
    color.copyFromTarget(&worker, &depth, 0, 0, 0, 10, &library);
    color.copyFromTarget(&worker, &depth, 0, 0, 10, 0, &library);
    color.copyFromTarget(&worker, &depth, 200, 0, 10, 10, &library);
    color.copyFromChanges(&worker, *change, 0, 10, 0, &library);
    color.copyFromChanges(&worker, *change, 10, 0, 0, &library);
    color.copyFromChanges(&worker, *change, 10, 10, 60, &library); // below the target
    empty.copyFromChanges(&worker, *change, 10, 10, 0, &library);
    empty.clearColorTarget(&worker);
    empty.downsampleTarget(&worker, &library);
    EXPECT_EQ(recorded(), std::vector<std::string>());
    // A pass that drew nothing must not mark the target dirty either, or a later resolve would do
    // work for unchanged contents.
    EXPECT_FALSE(color.resolvedTextureDirty);
    EXPECT_EQ(faults(), "");
}

// The library's flag picks between a resolve command and a shader draw. The dirty flag decides
// whether a resolve within one target records at all: a clear sets it, the resolve takes it away,
// and a second resolve finds nothing to do. That is why one clear and two further resolves expect
// exactly one command.
TEST_F(RenderTargetTest, ResolveRoadFollowsTheLibrary) {
    for (bool hardware : {false, true}) {
        ShaderLibrary roadLibrary(false, hardware);
        roadLibrary.setupCommonShaders(&renderInterface, &device);
        roadLibrary.setupMultisamplingShaders(&renderInterface, &device, multisampled(4));
        RenderTarget target(0, Framebuffer::Type::Color, multisampled(4), false);
        target.resize(&worker, 64, 32);
        restart();
        target.resolveTarget(&worker, &roadLibrary);
        EXPECT_TRUE(recorded().empty()) << "nothing drawn since the textures were made";
        target.clearColorTarget(&worker);
        target.resolveTarget(&worker, &roadLibrary);
        target.resolveTarget(&worker, &roadLibrary); // clean again: nothing more
        const auto resolves = commandsOf<CmdResolveTexture>(list().commands);
        const auto draws = commandsOf<CmdDrawInstanced>(list().commands);
        EXPECT_EQ(resolves.size(), hardware ? 1u : 0u) << hardware;
        EXPECT_EQ(draws.size(), hardware ? 0u : 1u) << hardware;
        if (hardware) {
            EXPECT_EQ(resolves[0]->destination, target.resolvedTexture.get());
            EXPECT_EQ(resolves[0]->source, target.texture.get());
        } else {
            // The last pipeline, framebuffer and constants are the ones looked at, since the clear
            // earlier in the same recording may set state of its own.
            EXPECT_EQ(commandsOf<CmdSetPipeline>(list().commands).back()->pipeline,
                      roadLibrary.textureResolve.pipeline.get());
            const auto frames = commandsOf<CmdSetFramebuffer>(list().commands);
            EXPECT_EQ(frames.back()->framebuffer, target.resolveFramebuffer.get());
            const auto push = commandsOf<CmdSetPushConstants>(list().commands).back();
            // Four floats, 16 bytes in all. The last two must be the size of the target, 64 x 32;
            // the first two are not checked.
            float constants[4];
            std::memcpy(constants, push->data.data(), 16);
            EXPECT_EQ(constants[2], 64.0f);
            EXPECT_EQ(constants[3], 32.0f);
        }
        EXPECT_FALSE(target.resolvedTextureDirty);

        // From another target: the hardware road needs the device's region
        // resolve as well.
        for (bool regionResolve : {false, true}) {
            // Changed on a live device between calls, so the resolve has to ask for the capability
            // each time and not keep an earlier answer. Of the four combinations only hardware
            // with region resolve expects the command; the others fall back to a draw.
            device.capabilities.regionResolve = regionResolve;
            RenderTarget single(4, Framebuffer::Type::Color, multisampled(1), false);
            // Narrower but taller than the 64 x 32 source, so neither size alone is right. The
            // region is the smaller of each side: 32 from the destination's width and 32 from the
            // source's height.
            single.resize(&worker, 32, 40);
            // Values unlike one another, set on the source to show that the resolve hands them on.
            // The destination now holds the source's image, so it needs the source's scale and
            // misalignment to be read properly.
            target.resolutionScale = {2, 3};
            target.downsampleMultiplier = 3;
            target.misalignX = 1;
            target.invMisalignX = 2;
            restart();
            // The source was resolved above and is clean, yet this must record all the same: the
            // dirty flag speaks for the source's own resolved texture, not for another target.
            single.resolveFromTarget(&worker, &target, &roadLibrary);
            const auto regions = commandsOf<CmdResolveTextureRegion>(list().commands);
            const bool expectHardware = hardware && regionResolve;
            ASSERT_EQ(regions.size(), expectHardware ? 1u : 0u);
            if (expectHardware) {
                EXPECT_EQ(regions[0]->sourceRect.right, 32);
                EXPECT_EQ(regions[0]->sourceRect.bottom, 32);
            } else {
                const auto viewports = commandsOf<CmdSetViewports>(list().commands);
                ASSERT_EQ(viewports.size(), 1u);
                EXPECT_EQ(viewports[0]->viewports[0].width, 32.0f);
                EXPECT_EQ(viewports[0]->viewports[0].height, 32.0f);
            }
            EXPECT_EQ(single.resolutionScale.y, 3.0f);
            EXPECT_EQ(single.downsampleMultiplier, 3u);
            EXPECT_EQ(single.misalignX, 1u);
            EXPECT_EQ(single.invMisalignX, 2u);
        }
        // Put back before the next pass of the outer loop, so that the resolve within one target
        // is tested without the capability. The hardware road must work there regardless, as it
        // covers the whole texture.
        device.capabilities.regionResolve = false;
    }
    EXPECT_EQ(faults(), "");
}

// Sizes are divided with the remainder dropped, but never below 1: 2 / 3 would be 0 and becomes 1,
// and 1000 / 3 becomes 333. Without the lower bound a narrow target would ask for a texture of no
// width.
TEST_F(RenderTargetTest, DownsamplingByThreeOfANarrowTarget) {
    RenderTarget target(0, Framebuffer::Type::Color, multisampled(1), false);
    target.resize(&worker, 2, 1000);
    target.downsampleMultiplier = 3;
    target.invMisalignX = 1;
    restart();
    target.downsampleTarget(&worker, &library);
    const auto& output = dynamic_cast<const FakeTexture&>(*target.downsampledTexture);
    EXPECT_EQ(output.desc.width, 1u);
    EXPECT_EQ(output.desc.height, 333u);
    EXPECT_EQ(output.desc.flags, RenderTextureFlag::STORAGE);
    EXPECT_EQ(output.name, "Render Target Downsampled");
    const auto dispatches = commandsOf<CmdDispatch>(list().commands);
    ASSERT_EQ(dispatches.size(), 1u);
    EXPECT_EQ(dispatches[0]->x, 1u);
    // 333 rows in groups of 8 take 42 groups, since 41 would cover only 328 and leave the last 5
    // unwritten.
    EXPECT_EQ(dispatches[0]->y, 42u);
    int32_t constants[6];
    std::memcpy(constants, commandsOf<CmdSetPushConstants>(list().commands)[0]->data.data(), 24);
    // The source size comes first, then the multiplier for both axes, then the inverse
    // misalignment set above and a 0. The order has to match what the shader reads, as the
    // constants travel as plain bytes.
    const int32_t expected[6] = {2, 1000, 3, 3, 1, 0};
    EXPECT_TRUE(std::equal(constants, constants + 6, expected));

    // The same multiplier keeps the texture; another makes a new one.
    const RenderTexture* made = target.downsampledTexture.get();
    target.downsampleTarget(&worker, &library);
    EXPECT_EQ(target.downsampledTexture.get(), made);
    // 1000 / 2 = 500 rows no longer fit the 333 of the kept texture, so the change of multiplier
    // alone must replace it, though the target itself was not resized.
    target.downsampleMultiplier = 2;
    target.downsampleTarget(&worker, &library);
    EXPECT_EQ(dynamic_cast<const FakeTexture&>(*target.downsampledTexture).desc.height, 500u);
    EXPECT_EQ(faults(), "");
}

// The change is enlarged by the smaller of the two scales and centred in the room left on the
// other axis. At {2, 3} the size is 20 x 8; the row starts at 10 * 3 = 30, the full height would
// be 12, and half of the 4 left over moves it to 32. At {3, 2} the spare width of 30 - 20 moves x
// to 5.
TEST_F(RenderTargetTest, ChangeViewportKeepsTheAspectAtTheSmallerScale) {
    struct Case {
        math::float2 scale;
        RenderViewport viewport;
        // The scissor holds whole pixels and must cover the viewport, so its near edge rounds down
        // and its far edge up: at {1.25, 1} the span from 1.25 to 11.25 becomes 1 to 12.
        RenderRect scissor;
    };
    // A 10 x 4 change at row 10 of a 100 x 100 target.
    const Case cases[] = {
        {{2, 3}, {0, 32, 20, 8, 0, 1}, {0, 32, 20, 40}},
        {{3, 2}, {5, 20, 20, 8, 0, 1}, {5, 20, 25, 28}},
        {{1.5f, 1.5f}, {0, 15, 15, 6, 0, 1}, {0, 15, 15, 21}},
        {{1.25f, 1}, {1.25f, 10, 10, 4, 0, 1}, {1, 10, 12, 14}},
    };
    RenderTarget target(0, Framebuffer::Type::Color, multisampled(1), false);
    target.resize(&worker, 100, 100);
    FramebufferChangePool pool;
    FramebufferChange* change = pool.use(&worker, FramebufferChange::Type::Color, 10, 4, false);
    for (const Case& c : cases) {
        // Assigned directly, so the target keeps its 100 x 100 texture in every case. That is
        // large enough for each expected rectangle, and clipping plays no part.
        target.resolutionScale = c.scale;
        restart();
        target.copyFromChanges(&worker, *change, 10, 4, 10, &library);
        const auto viewports = commandsOf<CmdSetViewports>(list().commands);
        const auto scissors = commandsOf<CmdSetScissors>(list().commands);
        ASSERT_EQ(viewports.size(), 1u);
        const RenderViewport& v = viewports[0]->viewports[0];
        EXPECT_EQ(v.x, c.viewport.x) << c.scale.x << " x " << c.scale.y;
        EXPECT_EQ(v.y, c.viewport.y) << c.scale.x << " x " << c.scale.y;
        EXPECT_EQ(v.width, c.viewport.width);
        EXPECT_EQ(v.height, c.viewport.height);
        const RenderRect& s = scissors[0]->scissors[0];
        EXPECT_EQ(s.left, c.scissor.left);
        EXPECT_EQ(s.top, c.scissor.top);
        EXPECT_EQ(s.right, c.scissor.right);
        EXPECT_EQ(s.bottom, c.scissor.bottom);
        EXPECT_EQ(commandsOf<CmdSetDescriptorSet>(list().commands)[0]->descriptorSet,
                  change->drawSet->descriptorSet.get());
    }
}

// Two keys built from the same values must hash alike. As the hash runs over raw bytes, this holds
// only while every byte of a key is set, padding included; keep that in mind when adding a field.
// A key counts as empty when its width is 0 or its type is None.
TEST(RenderTargetKeyTest, KeysAreHashedAsTheirBytes) {
    RenderTargetKey a(0x100000, 320, 2, Framebuffer::Type::Color);
    RenderTargetKey b(0x100000, 320, 3, Framebuffer::Type::Color);
    EXPECT_NE(a.hash(), b.hash());
    EXPECT_EQ(a.hash(), RenderTargetKey(0x100000, 320, 2, Framebuffer::Type::Color).hash());
    EXPECT_FALSE(a.isEmpty());
    EXPECT_TRUE(RenderTargetKey(0x100000, 0, 2, Framebuffer::Type::Color).isEmpty());
    EXPECT_TRUE(RenderTargetKey(0x100000, 320, 2, Framebuffer::Type::None).isEmpty());
    RenderFramebufferKey f{a, {}, 0};
    RenderFramebufferKey g{a, {}, 1};
    EXPECT_NE(f.hash(), g.hash()) << "the variant tells them apart";
}

TEST_F(RenderTargetTest, TargetManagerKeysAndOverrides) {
    RenderTargetManager manager;
    // Set before the first get: a target takes the sample count and the HDR flag when the manager
    // makes it, as the checks below show.
    manager.setMultisampling(multisampled(4));
    manager.setUsesHDR(true);
    const RenderTargetKey key16(0x100000, 320, 2, Framebuffer::Type::Color);
    const RenderTargetKey key32(0x100000, 320, 3, Framebuffer::Type::Color);
    // The first request makes the target, still without textures, and later ones return the same
    // pointer. The second argument, when true, looks past any override.
    RenderTarget* target16 = manager.get(key16, false);
    RenderTarget* target32 = manager.get(key32, false);
    EXPECT_NE(target16, target32) << "two targets at one address";
    EXPECT_EQ(target16->address, 0x100000u);
    EXPECT_EQ(target16->multisampling.sampleCount, 4u);
    EXPECT_TRUE(target16->usesHDR);
    EXPECT_TRUE(target16->isEmpty());
    EXPECT_EQ(manager.get(key16, false), target16);

    RenderTarget elsewhere(0, Framebuffer::Type::Color, multisampled(1), false);
    // The manager keeps only a pointer to the override and does not own it, so the target must
    // outlive its entry. The target made under the key stays and can still be reached past the
    // override.
    manager.setOverride(key16, &elsewhere);
    EXPECT_EQ(manager.get(key16, false), &elsewhere);
    EXPECT_EQ(manager.get(key16, true), target16);
    // From here target16 and target32 dangle. The new target is not compared with the old pointer,
    // because the allocator may hand out the same address again.
    manager.destroyAll();
    EXPECT_TRUE(manager.targets.empty());
    EXPECT_EQ(manager.get(key16, false), &elsewhere) << "overrides survive destroyAll";
    RenderTarget* remade = manager.get(key16, true);
    EXPECT_EQ(remade->textureRevision, 0u);
    manager.removeOverride(key16);
    EXPECT_EQ(manager.get(key16, false), remade);
}

TEST_F(RenderTargetTest, FramebufferStoragesFollowTheirTargets) {
    RenderTargetManager targets;
    RenderFramebufferManager framebuffers(&device);
    const RenderTargetKey colorKey(0x100000, 320, 2, Framebuffer::Type::Color);
    const RenderTargetKey depthKey(0x200000, 320, 2, Framebuffer::Type::Depth);
    RenderTarget* color = targets.get(colorKey, false);
    RenderTarget* depth = targets.get(depthKey, false);
    // Both targets need their textures before the first get, because the framebuffers are made
    // from them there.
    color->resize(&worker, 320, 240);
    depth->resize(&worker, 320, 240);

    const RenderFramebufferKey both{colorKey, depthKey, 0};
    RenderFramebufferStorage& storage = framebuffers.get(both, color, depth);
    const auto& made = dynamic_cast<const FakeFramebuffer&>(*storage.framebuffer);
    ASSERT_EQ(made.colorAttachments.size(), 1u);
    EXPECT_EQ(made.colorAttachments[0], color->texture.get());
    EXPECT_EQ(made.depthAttachment, depth->texture.get());
    EXPECT_FALSE(made.depthAttachmentReadOnly);
    const auto& readOnly = dynamic_cast<const FakeFramebuffer&>(*storage.readOnlyDepthFramebuffer);
    EXPECT_TRUE(readOnly.depthAttachmentReadOnly);
    EXPECT_EQ(readOnly.depthAttachment, depth->texture.get());
    EXPECT_EQ(storage.colorTargetRevision, 1u);
    // Null targets are accepted here only because the key is already known. It also means that get
    // does not notice new textures by itself; the caller has to drop stale storages first.
    EXPECT_EQ(&framebuffers.get(both, nullptr, nullptr), &storage) << "an existing storage comes back as it is";

    const RenderFramebufferKey colorOnly{colorKey, {}, 0};
    RenderFramebufferStorage& single = framebuffers.get(colorOnly, color, nullptr);
    EXPECT_EQ(single.readOnlyDepthFramebuffer, nullptr) << "a zero depth key has no read-only framebuffer";
    EXPECT_EQ(dynamic_cast<const FakeFramebuffer&>(*single.framebuffer).depthAttachment, nullptr);
    EXPECT_EQ(single.depthTargetRevision, 0u);

    ASSERT_TRUE(color->resize(&worker, 640, 480));
    // The references storage and single are invalid after this call. Growing the colour target
    // replaced its textures, so each framebuffer that names it has to go, whether or not it has a
    // depth attachment.
    framebuffers.destroyAllWithRenderTarget(color);
    EXPECT_TRUE(framebuffers.storages.empty()) << "both storages name the colour target";
    RenderFramebufferStorage& remade = framebuffers.get(both, color, depth);
    EXPECT_EQ(dynamic_cast<const FakeFramebuffer&>(*remade.framebuffer).colorAttachments[0], color->texture.get());
    // The width follows the colour target, now 640, while the depth target is still 320 wide.
    EXPECT_EQ(dynamic_cast<const FakeFramebuffer&>(*remade.framebuffer).width, 640u);
    EXPECT_EQ(remade.colorTargetRevision, 2u);
    framebuffers.destroyAllWithRenderTarget(depth);
    EXPECT_TRUE(framebuffers.storages.empty());
    framebuffers.get(colorOnly, color, nullptr);
    framebuffers.destroyAll();
    EXPECT_TRUE(framebuffers.storages.empty());
    EXPECT_EQ(faults(), "");
}

// The native target's history: each upload of a cycle takes the next image,
// a reset moves the latest to the front; an encode of no rows still takes
// its write buffer.
TEST_F(RenderTargetTest, NativeImagesAndWriteBuffersOfACycle) {
    NativeTarget native;
    FramebufferChangePool pool;
    FramebufferChange* change = pool.use(&worker, FramebufferChange::Type::Color, 320, 240, false);
    // 320 x 240 pixels of 2 bytes, 153600 in all, which is the buffer size expected below.
    std::vector<uint8_t> bytes(320 * 240 * 2, 0x5A);
    restart();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(native.copyFromRAM(&worker, *change, 320, 240, 0, 2, 0, bytes.data(), true, &library), 320u * 240);
    }
    EXPECT_EQ(native.readBuffersUsed, 3u);
    EXPECT_EQ(native.readBuffers[0].size, 153600u);
    // Plain pointers to the buffers, taken before the reset, so that the move can be followed by
    // identity. The latest and the oldest trade places: no buffer is freed, and the front one
    // stays in use as the previous image of the next cycle.
    const RenderBuffer* latest = native.readBuffers[2].buffer.get();
    const RenderBuffer* oldest = native.readBuffers[0].buffer.get();
    native.resetBufferHistory();
    EXPECT_EQ(native.readBuffersUsed, 1u);
    EXPECT_EQ(native.readBuffers[0].buffer.get(), latest);
    EXPECT_EQ(native.readBuffers[2].buffer.get(), oldest);
    native.resetBufferHistory();
    EXPECT_EQ(native.readBuffers[0].buffer.get(), latest) << "one image: nothing moves";

    // An 8-bit upload into the same image keeps the buffer with a new view.
    const RenderBufferFormattedView* view16 = native.readBuffers[1].readView.get();
    EXPECT_EQ(dynamic_cast<const FakeBufferFormattedView&>(*view16).format, RenderFormat::R16_UINT);
    // One image in use makes the next upload take slot 1, whose buffer was made for 16-bit pixels.
    // At 8 bits it needs 76800 bytes, which fits in the 153600 already there, so only the view
    // changes. The old view pointer must not be used after that.
    native.readBuffersUsed = 1;
    EXPECT_EQ(native.copyFromRAM(&worker, *change, 320, 240, 0, 1, 2, bytes.data(), true, &library), 320u * 240);
    EXPECT_EQ(native.readBuffers[1].size, 153600u);
    EXPECT_EQ(dynamic_cast<const FakeBufferFormattedView&>(*native.readBuffers[1].readView).format,
              RenderFormat::R8_UINT);

    EXPECT_EQ(native.copyFromRAM(&worker, *change, 0, 240, 0, 2, 0, bytes.data(), true, &library), 0u);
    EXPECT_EQ(native.readBuffersUsed, 2u) << "an empty image records nothing";

    RenderTarget target(0, Framebuffer::Type::Color, multisampled(1), false);
    target.resize(&worker, 320, 240);
    const size_t before = list().commands.size();
    // No rows, yet a write buffer is taken. Reads keep a count of their own and pair with encodes
    // by position, so skipping an empty encode would make every later read of the cycle fetch the
    // wrong buffer.
    native.copyToNative(&worker, &target, 320, 0, 0, 2, 0, 3, 0, &library);
    EXPECT_EQ(list().commands.size(), before) << "no rows: nothing recorded";
    EXPECT_EQ(native.writeBuffersUsed, 1u);
    std::vector<uint8_t> out(16, 0xEE);
    drimzel::log::Capture capture;
    native.copyToRAM(0, 0, 320, 2, out.data());
    EXPECT_EQ(native.writeBuffersRead, 1u);
    EXPECT_TRUE(capture.lines().empty());
    // One encode has been made and already read, so this second read has no buffer. It must log
    // one line and leave the destination alone, which the 0xEE filling would reveal.
    native.copyToRAM(0, 1, 320, 2, out.data());
    EXPECT_EQ(capture.lines().size(), 1u) << "past the cycle's encodes";
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
    EXPECT_EQ(faults(), "");
}

// The first upload of a cycle (or a full one) counts every pixel and
// records no clear and no read-back; a compared one clears, compares,
// reads the count back and waits for it.
TEST_F(RenderTargetTest, ComparedUploadsWaitForTheirCount) {
    NativeTarget native;
    FramebufferChangePool pool;
    FramebufferChange* change = pool.use(&worker, FramebufferChange::Type::Color, 16, 4, false);
    std::vector<uint8_t> bytes(16 * 4 * 2, 1);
    auto& queue = dynamic_cast<FakeCommandQueue&>(*worker.commandQueue);
    restart();
    // There is no earlier image to compare with, so all 16 * 4 = 64 pixels count as changed. The
    // number is known without the GPU, and so nothing is submitted.
    EXPECT_EQ(native.copyFromRAM(&worker, *change, 16, 4, 0, 2, 0, bytes.data(), false, &library), 64u);
    EXPECT_TRUE(queue.submissions.empty());
    auto pipelines = commandsOf<CmdSetPipeline>(list().commands);
    ASSERT_EQ(pipelines.size(), 1u);
    EXPECT_EQ(pipelines[0]->pipeline, library.fbReadAnyFull.pipeline.get());

    // The count the GPU would have written, seen through the read-back.
    auto& readback = dynamic_cast<FakeBuffer&>(*native.changeCountReadback);
    const uint32_t seven = 7;
    // Planted by hand so that the returned 7 can have come only from the read-back buffer. The
    // second upload passes the same bytes, so a comparison on the CPU would have given 0, and a
    // full count 64.
    std::memcpy(readback.memory.data(), &seven, 4);
    restart();
    EXPECT_EQ(native.copyFromRAM(&worker, *change, 16, 4, 0, 2, 0, bytes.data(), false, &library), 7u);
    ASSERT_EQ(queue.submissions.size(), 1u);
    EXPECT_EQ(queue.waitedFences.size(), 1u);
    // Read from the submission and not from the list, which has been begun again by now. The clear
    // must come before the comparison, or the changes of an earlier upload would be counted in.
    pipelines = commandsOf<CmdSetPipeline>(queue.submissions[0].commands[0]);
    ASSERT_EQ(pipelines.size(), 2u);
    EXPECT_EQ(pipelines[0]->pipeline, library.fbChangesClear.pipeline.get());
    EXPECT_EQ(pipelines[1]->pipeline, library.fbReadAnyChanges.pipeline.get());
    // The count's copy is made visible to the host before the fence: the
    // last command before the list's end is the read-back's barrier.
    const std::vector<FakeCommand>& submitted = queue.submissions[0].commands[0];
    // Guards the index below: the second command from the end is read, so there must be at least
    // two.
    ASSERT_GE(submitted.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<CmdEnd>(submitted.back()));
    const auto* last = std::get_if<CmdBarriers>(&submitted[submitted.size() - 2]);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->stages, RenderBarrierStage::COPY);
    ASSERT_EQ(last->bufferBarriers.size(), 1u);
    EXPECT_EQ(last->bufferBarriers[0].buffer, native.changeCountReadback.get());
    EXPECT_TRUE(list().recording) << "begun again for the caller";
    // The new image in slot 1 is compared with the one before it, so its set must have slot 0's
    // buffer bound as the other input.
    const auto& set = dynamic_cast<const FakeDescriptorSet&>(*native.readBuffers[1].readChangesSet->descriptorSet);
    EXPECT_EQ(set.lastWrite(native.readBuffers[1].readChangesSet->curInputIndex)->buffer,
              native.readBuffers[0].buffer.get());
    EXPECT_EQ(faults(), "");
}

} // namespace
