// The VI renderer on the driver with validation: a 320 x 240 picture of
// four coloured quarters drawn into a cleared 640 x 400 screen lands inside
// the placement's scissor, each quarter where the placement puts it, and
// the pixels outside keep the clear colour. The swap chain only gives its
// size, so the recording one stands in for it.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "pelvrin_fake/fake_render.h"
#include "testkit/bytes.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/vi_renderer.hpp"
#include "vulkan_readback_fixture.hpp"

using namespace pelvrin;
using Veltra::VI;
using Veltra::VIRenderer;
using Filtering = Veltra::UserConfiguration::Filtering;

namespace {

using Colour = std::array<uint8_t, 4>; // red, green, blue, alpha

constexpr uint32_t PictureWidth = 320, PictureHeight = 240;
constexpr uint32_t ScreenWidth = 640, ScreenHeight = 400;
constexpr Colour Cleared{255, 0, 255, 255};

// Top left red, top right green, bottom left blue, bottom right white: only
// 0 and 255, which gamma 1 and the 8-bit formats keep exactly.
Colour quarter(bool right, bool bottom) {
    if (!bottom) {
        return right ? Colour{0, 255, 0, 255} : Colour{255, 0, 0, 255};
    }
    return right ? Colour{255, 255, 255, 255} : Colour{0, 0, 255, 255};
}

class VulkanVIRendererTest : public veltra_test::VulkanReadbackTest {};

TEST_F(VulkanVIRendererTest, PictureLandsWhereThePlacementPutsIt) {
    Veltra::ShaderLibrary library(false, false);
    library.setupCommonShaders(renderInterface.get(), device.get());
    Veltra::RenderWorker worker(device.get(), "VI Renderer", RenderCommandListType::DIRECT);

    std::vector<uint8_t> texels(PictureWidth * PictureHeight * 4);
    for (uint32_t y = 0; y < PictureHeight; y++) {
        for (uint32_t x = 0; x < PictureWidth; x++) {
            const Colour c = quarter(x >= PictureWidth / 2, y >= PictureHeight / 2);
            std::memcpy(&texels[(y * PictureWidth + x) * 4], c.data(), 4);
        }
    }
    auto upload = buffer(texels.size(), RenderHeapType::UPLOAD);
    std::memcpy(upload->map(0, nullptr), texels.data(), texels.size());
    upload->unmap(0, nullptr);
    auto picture = device->createTexture(texture2D(PictureWidth, PictureHeight, RenderFormat::R8G8B8A8_UNORM));
    RenderTextureDesc screenDesc = texture2D(ScreenWidth, ScreenHeight, RenderFormat::B8G8R8A8_UNORM);
    screenDesc.flags = RenderTextureFlag::RENDER_TARGET;
    auto screen = device->createTexture(screenDesc);
    const RenderTexture* attachment = screen.get();
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = &attachment;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDesc);

    pelvrin::fake::FakeSwapChain swapChain(std::make_shared<pelvrin::fake::FakeLog>(), 0, RenderSwapChainDesc{});
    swapChain.width = ScreenWidth;
    swapChain.height = ScreenHeight;

    // NTSC timing: a 320 x 240 framebuffer, no gamma.
    VI vi;
    vi.status = VI::ColorType16;
    vi.width = PictureWidth;
    vi.hStart = (0x6C << 16) | 0x2EC;
    vi.vStart = (0x25 << 16) | 0x1FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;

    VIRenderer renderer;
    RenderCommandList& list = *worker.commandList;
    {
        Veltra::RenderWorkerExecution execution(&worker);
        RenderTextureCopyLocation source;
        source.buffer = upload.get();
        source.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        source.placedFootprint = {RenderFormat::R8G8B8A8_UNORM, PictureWidth, PictureHeight, 1, PictureWidth, 0};
        RenderTextureCopyLocation destination;
        destination.texture = picture.get();
        destination.type = RenderTextureCopyType::SUBRESOURCE;
        const RenderBufferBarrier uploadRead{upload.get(), 0};
        const RenderTextureBarrier toCopy{picture.get(), RenderTextureLayout::COPY_DEST};
        list.barriers(RenderBarrierStage::COPY, &uploadRead, 1, &toCopy, 1);
        list.copyTextureRegion(destination, source, 0, 0, 0, nullptr);

        const RenderTextureBarrier toDraw[] = {{picture.get(), RenderTextureLayout::SHADER_READ},
                                               {screen.get(), RenderTextureLayout::COLOR_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toDraw, 2);
        list.setFramebuffer(framebuffer.get());
        list.clearColor(0, RenderColor{1.0f, 0.0f, 1.0f, 1.0f}, nullptr, 0);

        VIRenderer::RenderParams params;
        params.device = device.get();
        params.commandList = &list;
        params.texture = picture.get();
        params.swapChain = &swapChain;
        params.shaderLibrary = &library;
        params.textureWidth = PictureWidth;
        params.textureHeight = PictureHeight;
        params.filtering = Filtering::Nearest;
        params.vi = &vi;
        renderer.render(params);
    }
    const std::vector<uint8_t> bytes = readColor(&worker, screen.get(), ScreenWidth, ScreenHeight);

    // The placement of a 4:3 picture on 16:10: the full height, 533 1/3
    // pixels wide from x = 53 1/3, so the scissor keeps columns 53 to 586.
    RenderViewport viewport;
    RenderRect scissor;
    VIRenderer::getViewportAndScissor(&swapChain, vi, {1, 1}, 1, false, viewport, scissor);
    ASSERT_EQ(scissor.left, 53);
    ASSERT_EQ(scissor.right, 587);
    ASSERT_EQ(scissor.top, 0);
    ASSERT_EQ(scissor.bottom, int32_t(ScreenHeight));

    int mismatches = 0;
    for (uint32_t y = 0; y < ScreenHeight && mismatches < 10; y++) {
        for (uint32_t x = 0; x < ScreenWidth && mismatches < 10; x++) {
            const uint8_t* p = &bytes[(y * ScreenWidth + x) * 4]; // blue, green, red, alpha
            const Colour got{p[2], p[1], p[0], p[3]};
            const bool inside = int32_t(x) >= scissor.left && int32_t(x) < scissor.right;
            // The picture texel under the pixel's centre.
            const float u = (float(x) + 0.5f - viewport.x) / viewport.width * PictureWidth;
            const float v = (float(y) + 0.5f - viewport.y) / viewport.height * PictureHeight;
            if (inside && (std::fabs(u - PictureWidth / 2) < 1.0f || std::fabs(v - PictureHeight / 2) < 1.0f)) {
                continue; // next to a border between quarters
            }
            const Colour expected = inside ? quarter(u >= PictureWidth / 2.0f, v >= PictureHeight / 2.0f) : Cleared;
            if (got != expected) {
                ADD_FAILURE() << "screen " << x << "," << y << ": " << testkit::show_pixel(got) << " instead of "
                              << testkit::show_pixel(expected);
                mismatches++;
            }
        }
    }
}

} // namespace
