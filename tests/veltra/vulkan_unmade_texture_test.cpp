// Draws whose tiles name no texture that could be made, on the machine's
// Vulkan driver with the validation layers (and again under GPU-assisted
// validation).

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "combine_words.hpp"
#include "vulkan_framebuffer_renderer_fixture.hpp"

using namespace pelvrin;
using namespace Veltra;
using veltra_test::expectPicture;
using veltra_test::Picture;
using veltra_test::VulkanFramebufferRendererTest;

namespace {

// A textured rectangle whose tile's texture could not be made (a tile of no
// line, as a zeroed sprite's load leaves it, which the draw's tiles mark not
// valid) with nothing in the texture cache, and one whose tile copy is gone,
// drawn on the driver with their specialised shaders: both
// show the blank texture's transparent black, alpha their coverage, over
// the green clear, and neither samples a descriptor that was never written
// (again under GPU-assisted validation, veltra_gpu_assisted_test, where that
// is a message, which fails the test; the generic pipelines are too large
// to instrument there: lavapipe's copy took over 20 GB).
TEST_F(VulkanFramebufferRendererTest, TilesWhoseTextureCouldNotBeMadeSampleTheBlankTexture) {
    constexpr uint32_t side = 16;
    PictureTargets targets(*this, side, false);
    auto workload = std::make_unique<Workload>();
    workload->reset();
    DrawData& d = workload->drawData;
    const auto addTo = [&](FramebufferPair& to, const GameCall& call) { addCall(d, to, call, side); };
    // The depth image cleared to the far depth, then the picture: green.
    FramebufferPair& pair = farDepthThenColor(*workload, side);
    const auto add = [&](const GameCall& call) { addTo(pair, call); };
    add(fillCall(0x07C1, pixels(0, 0, side, side)));
    // Texel 0 of tile n, at x 2 to 6 (tile 0, not valid) and 10 to 14
    // (tile 1, a tile copy the framebuffer manager no longer holds). The
    // cache holds nothing: no slot the blank could have taken before.
    const veltra_test::CombineCycle texel0{15, 15, 31, 1, 7, 7, 7, 6};
    const interop::ColorCombiner combiner = veltra_test::combineWords(texel0, texel0);
    static constexpr float quad[24] = {-1, 1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1};
    const float texcoords[12] = {0, 0, 4, 0, 0, 4, 4, 4, 4, 0, 0, 4};
    const float black[4] = {};
    for (uint32_t n = 0; n < 2; n++) {
        GameCall rect;
        rect.callDesc.rect = pixels(2 + 8 * n, 2, 6 + 8 * n, 6);
        rect.callDesc.triangleCount = 2;
        rect.callDesc.otherMode.H = veltra_test::cycleMode(0);
        rect.callDesc.tileIndex = n;
        rect.callDesc.tileCount = 1;
        rect.shaderDesc.omH = veltra_test::cycleMode(0);
        rect.shaderDesc.flags = RenderFlags::rectangle | RenderFlags::smoothShading | RenderFlags::texture0;
        rect.shaderDesc.ccL = combiner.L;
        rect.shaderDesc.ccH = combiner.H;
        rect.rectIndexStart = 6 * n;
        d.rdpPositions.append(quad, 24);
        for (int v = 0; v < 6; v++) {
            d.rdpColors.append(black, 4);
        }
        d.rdpTexcoords.append(texcoords, 12);
        add(rect);
        interop::RDPTile rdpTile;
        rdpTile.siz = 2;
        rdpTile.stride = 8;
        rdpTile.shifts = rdpTile.shiftt = 1.0f;
        rdpTile.lrs = rdpTile.lrt = 12.0f;
        d.rdpTiles.push_back(rdpTile);
        d.gpuTiles.push_back(interop::GPUTile{});
    }
    d.callTiles.push_back(DrawCallTile{}); // valid 0
    DrawCallTile gone;
    gone.valid = 1;
    gone.tileCopyUsed = 1;
    gone.tmemHashOrCopyId = 9;
    gone.tileCopyWidth = gone.tileCopyHeight = 4;
    d.callTiles.push_back(gone);
    FramebufferManager manager{8u << 20};
    // In the workload thread's order: the cache's slots, the frame's
    // framebuffers (the blank made), the GPU tiles.
    targets.renderer.updateTextureCache(cache.get());
    targets.renderer.resetFramebuffers(worker.get(), false, 1.0f, RenderMultisampling());
    targets.renderer.createGPUTiles(d.callTiles.data(), 2, d.gpuTiles.data(), &manager, cache.get(), 1);
    RSPProcessor rsp(device.get());
    uploadAndProcess(*workload, rsp);
    targets.shaderCache.waitForDrawable(
        std::vector<ShaderDescription>(d.renderParams.data(), d.renderParams.data() + d.renderParams.size()));
    addBothPairs(targets, *workload, side);
    const Picture drawn = drawBothPairs(targets, rsp, *workload, side);

    Picture expected(side * side * 4);
    for (uint32_t y = 0; y < side; y++) {
        for (uint32_t x = 0; x < side; x++) {
            const bool rect = y >= 2 && y < 6 && ((x >= 2 && x < 6) || (x >= 10 && x < 14));
            const uint8_t rgba[4] = {0, uint8_t(rect ? 0 : 255), 0, uint8_t(rect ? 7 : 255)};
            std::copy(rgba, rgba + 4, &expected[(y * side + x) * 4]);
        }
    }
    expectPicture(drawn, expected, side);
}

} // namespace
