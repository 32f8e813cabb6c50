// The VI renderer: the placement of the picture on the swap chain as a
// table, and what render records on the recording back end (the program
// and sampler by filtering, the set rebuilt only for a new sampler, the
// push constants and the draw).

#include <gtest/gtest.h>

#include <cstring>

#include "pelvrin_fake/fake_render.h"
#include "veltra/shader_library.hpp"
#include "veltra/vi_renderer.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using Veltra::UserConfiguration;
using Veltra::VI;
using Veltra::VIRenderer;
using Filtering = Veltra::UserConfiguration::Filtering;

namespace {

// A visible 16-bit VI whose framebuffer is width x the height the vertical
// span gives: NTSC's 474 half-lines make 240 lines, 396 make 200.
VI videoInterface(uint32_t width, uint32_t verticalSpan) {
    VI vi;
    vi.status = VI::ColorType16;
    // One 16-bit line past 0x100000, so the framebuffer address works out as 0x100000 for either
    // width.
    vi.origin = 0x100000 + width * 2;
    vi.width = width;
    vi.hStart = (0x6C << 16) | 0x2EC;
    // The end is counted from the start, so a span of 0 puts both on the same half-line and gives
    // a framebuffer without lines.
    vi.vStart = (0x25 << 16) | (0x25 + verticalSpan);
    // A yScale of 0x400 is a factor of one, so the span alone decides the height: 396 half-lines
    // are 198 lines, which round up to 200.
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

// Gives each test a shader library set up on a fake device, and a swap chain made by that device's
// queue. Members are built in the order they stand: the log before the interface and the device
// that take it, the device before its queue. They are destroyed in reverse, so the swap chain goes
// before the queue that made it.
class VIRendererTest : public ::testing::Test {
protected:
    // The library has to be set up before a test reads pipelines or samplers from it; the render
    // test copies those pointers into its table of steps.
    void SetUp() override {
        library.setupCommonShaders(&renderInterface, &device);
        swapChain = queue->createSwapChain(RenderSwapChainDesc{});
    }

    // The tests size the window by writing the fake's fields. A cast to a reference throws if the
    // swap chain is of another type, where a pointer would be null.
    FakeSwapChain& fakeSwapChain() { return dynamic_cast<FakeSwapChain&>(*swapChain); }

    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeInterface renderInterface{log};
    FakeDevice device{log, 0};
    Veltra::ShaderLibrary library{false, false};
    std::unique_ptr<RenderCommandQueue> queue = device.createCommandQueue(RenderCommandListType::DIRECT);
    std::unique_ptr<RenderSwapChain> swapChain;
};

// The picture grows by the smaller of the two window-to-picture ratios and is centred along the
// other axis. In the landscape case, 320 x 240 at scale 2 is 640 x 480; the ratios are 1920 / 640
// = 3 and 1080 / 480 = 2.25, so it becomes 1440 x 1080 with (1920 - 1440) / 2 = 240 pixels left
// free on each side.
TEST_F(VIRendererTest, PlacementKeepsTheAspectAndCentres) {
    struct Case {
        const char* name;
        uint32_t swapWidth, swapHeight;
        Veltra::math::float2 resolutionScale;
        uint32_t downsampling;
        // True takes the picture's size from the VI, false takes 320 x 240 whatever the VI says.
        // The two cases with the wide VI differ in this flag alone.
        bool useFramebufferSize;
        VI vi;
        RenderViewport viewport;
        RenderRect scissor;
    };
    const VI standard = videoInterface(320, 474); // 320 x 240
    const VI wide = videoInterface(400, 396);     // 400 x 200
    const Case cases[] = {
        {"landscape", 1920, 1080, {2, 2}, 1, false, standard, {240, 0, 1440, 1080, 0, 1}, {240, 0, 1680, 1080}},
        {"portrait", 1080, 1920, {2, 2}, 1, false, standard, {0, 555, 1080, 810, 0, 1}, {0, 555, 1080, 1365}},
        {"framebuffer size, wider than the window",
         1920,
         1080,
         {1, 1},
         1,
         true,
         wide,
         {0, 60, 1920, 960, 0, 1},
         {0, 60, 1920, 1020}},
        {"320 x 240 without the framebuffer size",
         1920,
         1080,
         {1, 1},
         1,
         false,
         wide,
         {240, 0, 1440, 1080, 0, 1},
         {240, 0, 1680, 1080}},
        // Scale {4, 2} downsampled by 2 is a 640 x 240 picture.
        {"uneven scale, downsampled",
         1920,
         1080,
         {4, 2},
         2,
         false,
         standard,
         {0, 180, 1920, 720, 0, 1},
         {0, 180, 1920, 900}},
        {"edges between pixels",
         640,
         400,
         {1, 1},
         1,
         false,
         standard,
         {160.0f / 3, 0, 1600.0f / 3, 400, 0, 1},
         {53, 0, 587, 400}},
        // A framebuffer without lines shows nothing (no division by zero).
        {"framebuffer without lines",
         1920,
         1080,
         {1, 1},
         1,
         true,
         videoInterface(320, 0),
         {0, 0, 0, 0, 0, 1},
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one swap chain, so both sizes are written anew for each case.
        fakeSwapChain().width = c.swapWidth;
        fakeSwapChain().height = c.swapHeight;
        RenderViewport viewport;
        RenderRect scissor;
        VIRenderer::getViewportAndScissor(swapChain.get(), c.vi, c.resolutionScale, c.downsampling,
                                          c.useFramebufferSize, viewport, scissor);
        // The viewport may start between pixels, hence the tolerance: 320 x 240 in a 640 x 400
        // window grows by 5/3 to 533.33 pixels, starting at 53.33.
        EXPECT_NEAR(viewport.x, c.viewport.x, 1e-3);
        EXPECT_NEAR(viewport.y, c.viewport.y, 1e-3);
        EXPECT_NEAR(viewport.width, c.viewport.width, 1e-3);
        EXPECT_NEAR(viewport.height, c.viewport.height, 1e-3);
        EXPECT_EQ(viewport.minDepth, 0.0f);
        EXPECT_EQ(viewport.maxDepth, 1.0f);
        // The scissor has whole pixels and must enclose the viewport: 53.33 to 586.67 becomes 53
        // to 587, so partly covered columns are still drawn.
        EXPECT_EQ(scissor.left, c.scissor.left);
        EXPECT_EQ(scissor.top, c.scissor.top);
        EXPECT_EQ(scissor.right, c.scissor.right);
        EXPECT_EQ(scissor.bottom, c.scissor.bottom);
    }
}

// One renderer goes through all the steps, so each expectation about the descriptor set depends on
// the step before it. Reordering the steps means working out the newSet column again.
TEST_F(VIRendererTest, RenderRecordsOneTriangleWithTheFilteringsProgram) {
    struct Step {
        Filtering filtering;
        const Veltra::ShaderRecord* record;
        const RenderSampler* sampler;
        // Whether this step must leave a different descriptor set from the one the previous step
        // used.
        bool newSet;
    };
    // Nearest and Linear differ in sampler, Linear and pixel scaling share
    // the linear one.
    const Step steps[] = {
        {Filtering::Nearest, &library.videoInterfaceNearest, library.samplerLibrary.nearest.borderBorder.get(), true},
        {Filtering::Linear, &library.videoInterfaceLinear, library.samplerLibrary.linear.borderBorder.get(), true},
        {Filtering::AntiAliasedPixelScaling, &library.videoInterfacePixel,
         library.samplerLibrary.linear.borderBorder.get(), false},
        {Filtering::Linear, &library.videoInterfaceLinear, library.samplerLibrary.linear.borderBorder.get(), false},
        {Filtering::Nearest, &library.videoInterfaceNearest, library.samplerLibrary.nearest.borderBorder.get(), true},
    };
    fakeSwapChain().width = 1920;
    fakeSwapChain().height = 1080;
    RenderTextureDesc textureDesc;
    // The texture holds 320 x 240 at scale 4, before downsampling. The shader is told this size as
    // well as the smaller size of the picture.
    textureDesc.width = 1280;
    textureDesc.height = 960;
    auto texture = device.createTexture(textureDesc);
    auto list = queue->createCommandList();
    const VI vi = videoInterface(320, 474);
    // Both VIs are declared outside the loop because the parameters hold only a pointer to the one
    // in use.
    VI gammaVI = vi;
    gammaVI.status |= VI::GammaBit;

    VIRenderer renderer;
    EXPECT_EQ(renderer.descriptorSet, nullptr);
    // The first step must differ from this 0, so the check relies on a real set never having the
    // id 0.
    uint32_t previousSet = 0;
    bool withGamma = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(int(step.filtering));
        VIRenderer::RenderParams params;
        params.device = &device;
        params.commandList = list.get();
        params.texture = texture.get();
        params.swapChain = swapChain.get();
        params.shaderLibrary = &library;
        params.resolutionScale = {4, 4};
        params.downsamplingScale = 2;
        params.textureWidth = 1280;
        params.textureHeight = 960;
        params.filtering = step.filtering;
        params.vi = withGamma ? &gammaVI : &vi;
        // The same list is recorded again in each step. The exact comparison below holds only if
        // begin drops the commands of the step before.
        list->begin();
        renderer.render(params);
        list->end();

        const auto& commands = dynamic_cast<FakeCommandList&>(*list).commands;
        // The layout comes before the descriptor set and the push constants, which are bound
        // against it. No barrier and no framebuffer are recorded, so the caller has to see to
        // both.
        EXPECT_EQ(commandNames(commands),
                  (std::vector<std::string>{"begin", "setViewports", "setScissors", "setPipeline",
                                            "setGraphicsPipelineLayout", "setGraphicsDescriptorSet",
                                            "setGraphicsPushConstants", "setVertexBuffers", "drawInstanced", "end"}));
        const auto viewports = commandsOf<CmdSetViewports>(commands);
        // Stops the test here, since the lines below index into the list.
        ASSERT_EQ(viewports.size(), 1u);
        ASSERT_EQ(viewports[0]->viewports.size(), 1u);
        // 640 x 480 in a 1920 x 1080 window, the same placement as the landscape case above.
        EXPECT_FLOAT_EQ(viewports[0]->viewports[0].x, 240.0f);
        EXPECT_FLOAT_EQ(viewports[0]->viewports[0].width, 1440.0f);
        EXPECT_FLOAT_EQ(viewports[0]->viewports[0].height, 1080.0f);
        const auto scissors = commandsOf<CmdSetScissors>(commands);
        ASSERT_EQ(scissors[0]->scissors.size(), 1u);
        EXPECT_EQ(scissors[0]->scissors[0].right, 1680);
        EXPECT_EQ(commandsOf<CmdSetPipeline>(commands)[0]->pipeline, step.record->pipeline.get());
        const auto layouts = commandsOf<CmdSetPipelineLayout>(commands);
        EXPECT_EQ(layouts[0]->bindPoint, FakeBindPoint::GRAPHICS);
        EXPECT_EQ(layouts[0]->pipelineLayout, step.record->pipelineLayout.get());

        ASSERT_NE(renderer.descriptorSet, nullptr);
        const auto sets = commandsOf<CmdSetDescriptorSet>(commands);
        EXPECT_EQ(sets[0]->setIndex, 0u);
        EXPECT_EQ(sets[0]->descriptorSet, renderer.descriptorSet->descriptorSet.get());
        auto& set = dynamic_cast<FakeDescriptorSet&>(*renderer.descriptorSet->descriptorSet);
        // Compares ids and not addresses, because a rebuilt set may be allocated where the freed
        // one was.
        EXPECT_EQ(set.tracker.id() != previousSet, step.newSet);
        previousSet = set.tracker.id();
        EXPECT_EQ(renderer.sampler, step.sampler);
        // The set's layout carries the sampler the program was built with.
        bool samplerBaked = false;
        // A range without a built-in sampler has a null pointer here, so that is tested before it
        // is followed.
        for (const RenderDescriptorRange& range : set.layout.ranges) {
            samplerBaked =
                samplerBaked || (range.immutableSampler != nullptr && *range.immutableSampler == step.sampler);
        }
        EXPECT_TRUE(samplerBaked);
        // Also holds for the steps that keep their set: its latest write must still name this
        // texture.
        const FakeDescriptorWrite* write = set.lastWrite(renderer.descriptorSet->inputIndex);
        ASSERT_NE(write, nullptr);
        EXPECT_EQ(write->texture, texture.get());
        EXPECT_EQ(write->textureLayout, RenderTextureLayout::SHADER_READ);

        const auto constants = commandsOf<CmdSetPushConstants>(commands);
        EXPECT_EQ(constants[0]->bindPoint, FakeBindPoint::GRAPHICS);
        EXPECT_EQ(constants[0]->rangeIndex, 0u);
        EXPECT_EQ(constants[0]->offset, 0u);
        // Five floats of 4 bytes. The checks on the size guard the copy below from reading past
        // the recorded data.
        ASSERT_EQ(constants[0]->size, 20u);
        ASSERT_EQ(constants[0]->data.size(), 20u);
        float pushed[5];
        std::memcpy(pushed, constants[0]->data.data(), 20);
        // 320 x 240 at scale 4 downsampled by 2.
        EXPECT_EQ(pushed[0], 640.0f);
        EXPECT_EQ(pushed[1], 480.0f);
        EXPECT_EQ(pushed[2], 1280.0f);
        EXPECT_EQ(pushed[3], 960.0f);
        // Gamma changes between the second, third and fourth steps while the set stays the same,
        // so it reaches the shader through the push constants alone.
        EXPECT_FLOAT_EQ(pushed[4], withGamma ? 1.0f / 2.2f : 1.0f);

        // No vertex buffer is bound, so the three vertices of the draw carry no data of their own.
        EXPECT_TRUE(commandsOf<CmdSetVertexBuffers>(commands)[0]->views.empty());
        const auto draws = commandsOf<CmdDrawInstanced>(commands);
        EXPECT_EQ(draws[0]->vertexCountPerInstance, 3u);
        EXPECT_EQ(draws[0]->instanceCount, 1u);
        EXPECT_EQ(draws[0]->startVertexLocation, 0u);
        // Gamma is on in the second and fourth steps, which are the two Linear ones.
        withGamma = !withGamma;
    }
    // Checked once at the end, so it covers what the fakes logged during all five steps.
    EXPECT_TRUE(log->violations().empty());
}

// A picture that would cover no pixel records nothing: Vulkan refuses a
// viewport without area.
TEST_F(VIRendererTest, PictureWithoutAreaRecordsNothing) {
    const VI empty = videoInterface(320, 0);
    auto list = queue->createCommandList();
    VIRenderer renderer;
    VIRenderer::RenderParams params;
    params.device = &device;
    params.commandList = list.get();
    params.swapChain = swapChain.get();
    params.shaderLibrary = &library;
    params.vi = &empty;
    // Without this flag the picture would count as 320 x 240 and have an area, despite the VI's
    // empty span.
    params.useFramebufferSize = true;
    list->begin();
    renderer.render(params);
    list->end();
    EXPECT_EQ(commandNames(dynamic_cast<FakeCommandList&>(*list).commands), (std::vector<std::string>{"begin", "end"}));
}

} // namespace
