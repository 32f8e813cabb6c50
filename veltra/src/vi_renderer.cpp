/*
 * Draws a texture into a window, scaled to fit and centred with its proportions kept. render
 * chooses the shader and sampler, gets the target area from getViewportAndScissor, and then
 * records a single draw. The descriptor set and its sampler are kept between calls and replaced
 * only when the filtering needs another sampler. It binds no render target and records no barrier,
 * so the caller must have the target bound and the texture ready for shader reads.
 */
#include "veltra/vi_renderer.hpp"

#include <cmath>

#include "veltra/shader_interop.hpp"
#include "veltra/shader_library.hpp"

namespace Veltra {

using namespace pelvrin;

namespace {

// The VI framebuffer's size in pixels.
math::float2 framebufferSize(const VI& vi) {
    const VI::Size size = vi.fbSize();
    return {float(size.x), float(size.y)};
}

} // namespace

void VIRenderer::getViewportAndScissor(const RenderSwapChain* swapChain, const VI& vi, math::float2 resolutionScale,
                                       uint32_t downsamplingScale, bool useFramebufferSize, RenderViewport& viewport,
                                       RenderRect& scissor) {
    // Both outputs are cleared first, so the early return below leaves areas that render
    // recognises as empty.
    viewport = RenderViewport{};
    scissor = RenderRect{};
    const math::float2 native = useFramebufferSize ? framebufferSize(vi) : math::float2{320.0f, 240.0f};
    // A framebuffer without pixels shows nothing (and would divide by zero).
    if (native.x <= 0.0f || native.y <= 0.0f) {
        return;
    }
    const float downsampling = float(downsamplingScale);
    // The picture's size in texture pixels: 320 native pixels at resolution scale 4 and
    // downsampling 2 give 640.
    const math::float2 texSize{resolutionScale.x * native.x / downsampling,
                               resolutionScale.y * native.y / downsampling};
    const math::float2 scale{texSize.x / native.x, texSize.y / native.y};
    const math::float2 swap{float(swapChain->getWidth()), float(swapChain->getHeight())};

    // Fit the height when the picture is narrower than the window, else the
    // width.
    const float s = (texSize.x / texSize.y < swap.x / swap.y) ? swap.y / texSize.y : swap.x / texSize.x;
    // Takes a native position to window pixels, scaling about the picture's centre and moving that
    // to the window's centre. In the same example (0, 0) lands on (240, 0) and (320, 240) on
    // (1680, 1080).
    auto map = [&](float px, float py) {
        return math::float2{(px * scale.x - texSize.x / 2.0f) * s + swap.x / 2.0f,
                            (py * scale.y - texSize.y / 2.0f) * s + swap.y / 2.0f};
    };

    const VI::Rect view = vi.viewRectangle();
    const VI::Rect crop = vi.cropRectangle();
    const math::float2 viewStart = map(view.x * native.x, view.y * native.y);
    // z and w are a width and a height, not an end point, so they are added to the start. All four
    // parts are fractions of the native size.
    const math::float2 viewEnd = map((view.x + view.z) * native.x, (view.y + view.w) * native.y);
    viewport.x = viewStart.x;
    viewport.y = viewStart.y;
    viewport.width = viewEnd.x - viewStart.x;
    viewport.height = viewEnd.y - viewStart.y;
    viewport.minDepth = 0.0f;
    viewport.maxDepth = 1.0f;

    const math::float2 cropStart = map(crop.x * native.x, crop.y * native.y);
    const math::float2 cropEnd = map((crop.x + crop.z) * native.x, (crop.y + crop.w) * native.y);
    // Each edge is rounded by itself to the nearest whole pixel, since a scissor takes integers
    // while the viewport keeps its fractions.
    scissor.left = int32_t(lroundf(cropStart.x));
    scissor.top = int32_t(lroundf(cropStart.y));
    scissor.right = int32_t(lroundf(cropEnd.x));
    scissor.bottom = int32_t(lroundf(cropEnd.y));
}

void VIRenderer::render(const RenderParams& params) {
    const ShaderLibrary& library = *params.shaderLibrary;
    const ShaderRecord* record = nullptr;
    const RenderSampler* wanted = nullptr;
    switch (params.filtering) {
    case UserConfiguration::Filtering::Nearest:
        record = &library.videoInterfaceNearest;
        wanted = library.samplerLibrary.nearest.borderBorder.get();
        break;
    case UserConfiguration::Filtering::AntiAliasedPixelScaling:
        record = &library.videoInterfacePixel;
        wanted = library.samplerLibrary.linear.borderBorder.get();
        break;
    // Linear shares its branch with default, so an unlisted value still sets both record and
    // wanted, which are used without a null check below.
    case UserConfiguration::Filtering::Linear:
    default:
        record = &library.videoInterfaceLinear;
        wanted = library.samplerLibrary.linear.borderBorder.get();
        break;
    }

    RenderViewport viewport;
    RenderRect scissor;
    getViewportAndScissor(params.swapChain, *params.vi, params.resolutionScale, params.downsamplingScale,
                          params.useFramebufferSize, viewport, scissor);
    // Vulkan refuses a viewport without area; such a picture is not drawn.
    if (!(viewport.width > 0.0f && viewport.height > 0.0f) || scissor.right <= scissor.left ||
        scissor.bottom <= scissor.top) {
        // The size test is written as "not greater than zero" so that it also catches NaN, for
        // which the comparisons are false. Leaving here keeps the descriptor set as it was.
        return;
    }

    // The sampler is baked into the set's layout, so a new sampler needs a
    // new set.
    if (descriptorSet == nullptr || sampler != wanted) {
        descriptorSet.reset();
        descriptorSet = std::make_unique<VideoInterfaceDescriptorSet>(wanted, params.device);
        // Remembers which sampler the set was built with, so the next call with the same one can
        // reuse the set.
        sampler = wanted;
    }
    // Set on each draw, because a reused set still refers to the texture of the previous call.
    descriptorSet->descriptorSet->setTexture(descriptorSet->inputIndex, params.texture,
                                             RenderTextureLayout::SHADER_READ, nullptr);

    // The shader constants use the VI's own size even when the placement above used 320 by 240.
    const math::float2 video = framebufferSize(*params.vi);
    const float downsampling = float(params.downsamplingScale);
    // The values are matched to the members by position, so their order must follow the
    // structure's declaration.
    const interop::VideoInterfaceCB constants{
        {video.x * params.resolutionScale.x / downsampling, video.y * params.resolutionScale.y / downsampling},
        {float(params.textureWidth), float(params.textureHeight)},
        params.vi->gamma()};

    RenderCommandList& list = *params.commandList;
    list.setViewports(&viewport, 1);
    list.setScissors(&scissor, 1);
    list.setPipeline(record->pipeline.get());
    list.setGraphicsPipelineLayout(record->pipelineLayout.get());
    list.setGraphicsDescriptorSet(descriptorSet->descriptorSet.get(), 0);
    list.setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    list.setVertexBuffers(0, nullptr, 0, nullptr);
    // A full-screen triangle made by the vertex program.
    list.drawInstanced(3, 1, 0, 0);
}

} // namespace Veltra
