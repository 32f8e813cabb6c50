// The framebuffer renderer's recording of a workload on the machine's
// Vulkan driver with the validation layers and synchronisation validation:
// an empty workload and a small one (a few vertices through the RSP pass,
// one framebuffer with two clears) recorded, executed and waited for, as the
// workload thread drives them; and a small picture (a depth clear, colour
// clears, a shaded and a textured rectangle on the generic raster pipeline,
// RSP triangles under two vertex tests) read back and compared with one made
// by hand, both written as PNG files beside the test's log when they differ;
// and a depth-only pair's triangles hiding the colour pair's behind them.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "combine_words.hpp"
#include "png_picture.hpp"
#include "rdp_load_model.hpp"
#include "veltra/framebuffer_renderer.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/rect_conversions.hpp"
#include "veltra/render_framebuffer_manager.hpp"
#include "veltra/render_target.hpp"
#include "veltra/rsp_processor.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/workload.hpp"
#include "vulkan_framebuffer_renderer_fixture.hpp"
#include "vulkan_readback_fixture.hpp"

using namespace pelvrin;
using namespace Veltra;
using veltra_test::expectPicture;
using veltra_test::Picture;
using veltra_test::VulkanFramebufferRendererTest;

namespace {

TEST_F(VulkanFramebufferRendererTest, AnEmptyAndASmallWorkloadAreRecordedExecutedAndWaitedFor) {
    FramebufferRenderer renderer(worker.get(), false, UserConfiguration::GraphicsAPI::Vulkan, library.get());
    RenderTarget color(0x100000, Veltra::Framebuffer::Type::Color, RenderMultisampling(), false);
    RenderTarget depth(0x200000, Veltra::Framebuffer::Type::Depth, RenderMultisampling(), false);
    color.setupColor(worker.get(), 16, 16);
    depth.setupDepth(worker.get(), 16, 16);
    RenderFramebufferStorage storage;
    storage.setup(device.get(), RenderFramebufferKey{}, &color, &depth);

    for (const uint32_t vertices : {0u, 5u}) {
        SCOPED_TRACE(vertices);
        auto workload = std::make_unique<Workload>();
        workload->reset();
        DrawData& d = workload->drawData;
        for (uint32_t v = 0; v < vertices; v++) {
            const float position[3] = {float(v), 1.0f, -5.0f};
            const float zero[3] = {};
            d.pos.append(position, 3);
            d.vel.append(zero, 3);
            d.tc.append(zero, 2);
            d.tcVel.append(zero, 2);
            for (int k = 0; k < 4; k++) {
                d.col.push_back(200);
            }
            d.viewProjIndices.push_back(0);
            d.worldIndices.push_back(0);
            d.fogIndices.push_back(0);
            d.lightIndices.push_back(0);
            d.lightCounts.push_back(0);
            d.lookAtIndices.push_back(0);
            d.faceIndices.push_back(v);
        }
        workload->updateDrawDataRanges();
        workload->uploadDrawData(worker.get(), drawDataUploader.get());
        std::vector<BufferUploader::Upload> transforms;
        for (BufferPair* pair : {&workload->drawBuffers.viewProjTransformsBuffer,
                                 &workload->drawBuffers.worldTransformsBuffer, &workload->drawBuffers.gpuTilesBuffer}) {
            BufferUploader::Upload& u = transforms.emplace_back();
            u.data = d.worldTransforms.data();
            u.rangeEnd = 1;
            u.stride = pair == &workload->drawBuffers.gpuTilesBuffer ? sizeof(interop::GPUTile) : 64;
            u.bufferFlags = RenderBufferFlag::STORAGE;
            u.bufferPair = pair;
        }
        extraUploader->submit(worker.get(), transforms);
        workload->updateOutputBuffers(worker.get());
        RSPProcessor rsp(device.get());
        rsp.process({.worker = worker.get(),
                     .drawData = &d,
                     .drawBuffers = &workload->drawBuffers,
                     .outputBuffers = &workload->outputBuffers,
                     .curFrameWeight = 1.0f,
                     .prevFrameWeight = 0.0f});

        renderer.updateTextureCache(cache.get());
        renderer.resetFramebuffers(worker.get(), false, 1.0f, RenderMultisampling());
        if (vertices > 0) {
            // One pair: a partial clear and a full one, through
            // addFramebuffer (no shader cache: the clears alone record).
            workload->addFramebufferPair(0x100000, 0, 2, 16, 0x200000);
            FramebufferPair& pair = workload->fbPairs[0];
            pair.drawColorRect = {0, 0, 64, 64};
            pair.changeProjection(0, Projection::Type::Rectangle);
            for (const FixedRect rect : {FixedRect(8, 8, 40, 40), FixedRect(0, 0, 64, 64)}) {
                GameCall clear;
                clear.callDesc.otherMode.H = OtherMode::cycleFill << OtherMode::cycleTypeShift;
                clear.callDesc.rect = rect;
                clear.callDesc.scissorRect = rect;
                clear.callDesc.fillColor = 0xF801;
                pair.addGameCall(clear);
            }
            FramebufferRenderer::DrawParams params;
            params.worker = worker.get();
            params.fbStorage = &storage;
            params.workload = workload.get();
            params.fbWidth = params.targetWidth = params.targetHeight = 16;
            renderer.addFramebuffer(params);
        }
        renderer.endFramebuffers(worker.get(), &workload->drawBuffers, &workload->outputBuffers, false);
        worker->commandList->begin();
        renderer.recordSetup(worker.get(), {drawDataUploader.get(), extraUploader.get()}, &rsp, nullptr,
                             &workload->outputBuffers, false);
        for (uint32_t i = 0; i < renderer.framebufferCount; i++) {
            renderer.recordFramebuffer(worker.get(), i);
        }
        worker->commandList->end();
        renderer.waitForUploaders();
        worker->execute();
        worker->wait();
        renderer.advanceFrame(false);
        EXPECT_EQ(rsp.processCB.vertexCount, vertices);
    }
    EXPECT_EQ(renderer.frameParams.frameCount, 2u);
}

// The 8 x 8 RGBA16 texture of the picture: every texel's 5-bit channels
// differ from its neighbours' (red by column, green by row).
constexpr uint32_t textureSide = 8;

std::array<uint32_t, 3> texelChannels(uint32_t x, uint32_t y) { return {x * 4 + 1, y * 4 + 2, (x * 3 + y * 5) & 31}; }

TEST_F(VulkanFramebufferRendererTest, ClearsShadedAndTexturedRectanglesAndVertexTestedTrianglesDrawTheHandMadePicture) {
    constexpr uint32_t side = 32;
    const auto pixels = [](int32_t left, int32_t top, int32_t right, int32_t bottom) {
        return FixedRect(left * 4, top * 4, right * 4, bottom * 4);
    };
    PictureTargets targets(*this, side);
    FramebufferRenderer& renderer = targets.renderer;
    ASSERT_EQ(targets.color.format, RenderFormat::R8G8B8A8_UNORM);

    auto workload = std::make_unique<Workload>();
    workload->reset();
    DrawData& d = workload->drawData;
    // Every call has its parameters, as the RDP would give them.
    const auto addTo = [&](FramebufferPair& to, const GameCall& call) { addCall(d, to, call, side); };
    constexpr uint32_t fill = OtherMode::cycleFill << OtherMode::cycleTypeShift;
    FramebufferPair& pair = farDepthThenColor(*workload, side);
    const auto add = [&](const GameCall& call) { addTo(pair, call); };
    // A green clear of the whole picture, a blue one of an 8 x 8 square at
    // (4, 4) (RGBA16 fill colours, alpha bit set).
    for (const auto& [rect, fillColor] :
         {std::pair{pixels(0, 0, side, side), 0x07C1u}, std::pair{pixels(4, 4, 12, 12), 0x003Fu}}) {
        GameCall clear;
        clear.callDesc.otherMode.H = fill;
        clear.shaderDesc.omH = fill;
        clear.callDesc.rect = rect;
        clear.callDesc.fillColor = fillColor;
        add(clear);
    }
    // A one-cycle rectangle at (16, 8) to (28, 24) whose combiner gives its
    // shade colour (red, alpha one), drawn on the generic pipeline.
    GameCall rect;
    rect.callDesc.rect = pixels(16, 8, 28, 24);
    rect.callDesc.triangleCount = 2;
    rect.callDesc.otherMode.H = veltra_test::cycleMode(0);
    rect.shaderDesc.omH = veltra_test::cycleMode(0);
    rect.shaderDesc.flags = RenderFlags::rectangle | RenderFlags::smoothShading;
    const veltra_test::CombineCycle shade{15, 15, 31, 4, 7, 7, 7, 6};
    const interop::ColorCombiner combiner = veltra_test::combineWords(shade, shade);
    rect.shaderDesc.ccL = combiner.L;
    rect.shaderDesc.ccH = combiner.H;
    rect.rectIndexStart = 0;
    static constexpr float quad[24] = {-1, 1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1};
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    const float texcoords[12] = {};
    d.rdpPositions.append(quad, 24);
    for (int v = 0; v < 6; v++) {
        d.rdpColors.append(red, 4);
    }
    d.rdpTexcoords.append(texcoords, 12);
    add(rect);
    // A one-cycle rectangle at (4, 22) to (12, 30) whose combiner gives texel
    // 0, point sampled from tile 1: the texture, one texel a pixel, the RDP
    // gives it (texture coordinates in texels, (s0, t0) at the top-left
    // corner, in the order of the quad).
    GameCall texturedRect = rect;
    texturedRect.callDesc.rect = pixels(4, 22, 12, 30);
    texturedRect.callDesc.tileIndex = 1;
    texturedRect.callDesc.tileCount = 1;
    texturedRect.shaderDesc.flags = RenderFlags::rectangle | RenderFlags::smoothShading | RenderFlags::texture0;
    const veltra_test::CombineCycle texel0{15, 15, 31, 1, 7, 7, 7, 6};
    const interop::ColorCombiner texelCombiner = veltra_test::combineWords(texel0, texel0);
    texturedRect.shaderDesc.ccL = texelCombiner.L;
    texturedRect.shaderDesc.ccH = texelCombiner.H;
    texturedRect.rectIndexStart = 6;
    constexpr float t = float(textureSide);
    const float texelCoords[12] = {0, 0, t, 0, 0, t, t, t, t, 0, 0, t};
    const float black[4] = {};
    d.rdpPositions.append(quad, 24);
    for (int v = 0; v < 6; v++) {
        d.rdpColors.append(black, 4);
    }
    d.rdpTexcoords.append(texelCoords, 12);
    add(texturedRect);
    // RSP triangles under two vertex tests, squares of rows 12 to 20 (even
    // under the viewport's flip of y): identity transforms, the viewport over
    // the whole picture, depth 0.75 for the drawn vertices. The first test's
    // vertex (0, depth 0.75) is in front of the cleared depth (1), so its
    // yellow square at x 0 to 8 is drawn from the test's output indices; the
    // second's (8, depth 1) is hidden, so its magenta square at x 8 to 16
    // collapses onto that vertex and draws nothing.
    // (The workload starts with records of its own: the vertices index past
    // them, one index for the view-projection and its viewport.)
    const float4x4 identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const uint16_t world = uint16_t(d.worldTransforms.size());
    const uint16_t view = uint16_t(d.rspViewportVector.size());
    ASSERT_EQ(d.viewProjTransforms.size(), view);
    ASSERT_EQ(d.vpOrigins.size(), view);
    ASSERT_EQ(d.clipRatios.size(), 4u * view);
    d.worldTransforms.push_back(identity);
    d.viewProjTransforms.push_back(identity);
    d.rspViewportVector.push_back(RSPViewport{{side / 2.0f, side / 2.0f, 0.5f}, {side / 2.0f, side / 2.0f, 0.5f}});
    const int16_t ratios[4] = {1, 1, -1, -1};
    d.clipRatios.append(ratios, 4);
    d.vpOrigins.push_back(noRectOrigin);
    struct RSPVertex {
        float x, y, z;
        uint8_t r, g, b;
    };
    const RSPVertex rspVertices[9] = {
        {-1.0f, -0.25f, 0.5f, 255, 255, 0}, {-0.5f, -0.25f, 0.5f, 255, 255, 0}, {-1.0f, 0.25f, 0.5f, 255, 255, 0},
        {-0.5f, 0.25f, 0.5f, 255, 255, 0},  {-0.5f, -0.25f, 0.5f, 255, 0, 255}, {0.0f, -0.25f, 0.5f, 255, 0, 255},
        {-0.5f, 0.25f, 0.5f, 255, 0, 255},  {0.0f, 0.25f, 0.5f, 255, 0, 255},   {0.0f, 0.0f, 1.0f, 0, 0, 0},
    };
    for (const RSPVertex& v : rspVertices) {
        const float position[3] = {v.x, v.y, v.z};
        const float zero[3] = {};
        d.pos.append(position, 3);
        d.vel.append(zero, 3);
        d.tc.append(zero, 2);
        d.tcVel.append(zero, 2);
        for (const uint8_t c : {v.r, v.g, v.b, uint8_t(255)}) {
            d.col.push_back(c);
        }
        d.viewProjIndices.push_back(view);
        d.worldIndices.push_back(world);
        d.fogIndices.push_back(0);
        d.lightIndices.push_back(0);
        d.lightCounts.push_back(0);
        d.lookAtIndices.push_back(0);
    }
    // Each test's own three indices, then those of the draws it tests.
    for (const uint32_t v : {0u, 0u, 0u, 0u, 1u, 2u, 2u, 1u, 3u, 8u, 8u, 8u, 4u, 5u, 6u, 6u, 5u, 7u}) {
        d.faceIndices.push_back(v);
    }
    pair.changeProjection(view, Projection::Type::Perspective);
    for (const auto& [vertex, first] : {std::pair{0u, 0u}, std::pair{8u, 9u}}) {
        GameCall test;
        test.callDesc.rect = pixels(0, 0, side, side);
        test.callDesc.vertexTestZPhase = 1;
        test.callDesc.vertexTestZIndex = vertex;
        test.triIndexStart = first;
        add(test);
        GameCall triangles;
        triangles.callDesc.rect = pixels(0, 0, side, side);
        triangles.callDesc.triangleCount = 2;
        triangles.callDesc.otherMode.H = veltra_test::cycleMode(0);
        triangles.shaderDesc.omH = veltra_test::cycleMode(0);
        triangles.shaderDesc.flags = RenderFlags::smoothShading;
        triangles.shaderDesc.ccL = combiner.L;
        triangles.shaderDesc.ccH = combiner.H;
        triangles.triIndexStart = first + 3;
        add(triangles);
    }

    // The tile arrays the raster programs read: tile 0 unused, tile 1 the
    // texture's. The texture goes through the texture cache (TMEM as one
    // load of its 8 rows leaves it, decoded); the renderer makes the GPU
    // tile from the call's tile, the RDP tile is as the RDP's tile
    // descriptor gives it (wrapping, no mask, no shift, 10.2 bounds).
    veltra_test::TMEM tmem{};
    std::vector<uint8_t> texels;
    for (uint32_t y = 0; y < textureSide; y++) {
        for (uint32_t x = 0; x < textureSide; x++) {
            const auto [r, g, b] = texelChannels(x, y);
            const uint32_t v = (r << 11) | (g << 6) | (b << 1) | 1;
            texels.push_back(uint8_t(v >> 8));
            texels.push_back(uint8_t(v));
        }
    }
    LoadTile loadTile;
    loadTile.fmt = 0;
    loadTile.siz = 2;
    loadTile.line = textureSide * 2 / 8;
    veltra_test::loadTile(tmem, texels, textureSide * 2, textureSide, 0, loadTile.line, false);
    constexpr uint64_t textureHash = 0x7E57;
    cache->queueGPUUploadTMEM(textureHash, 1, tmem.data(), int32_t(tmem.size()), int32_t(textureSide),
                              int32_t(textureSide), 0, loadTile, true);
    cache->waitForGPUUploads();
    renderer.updateTextureCache(cache.get());
    d.callTiles.push_back(DrawCallTile{});
    DrawCallTile callTile;
    callTile.loadTile = loadTile;
    callTile.tmemHashOrCopyId = textureHash;
    callTile.valid = 1;
    d.callTiles.push_back(callTile);
    d.gpuTiles.push_back(interop::GPUTile{});
    d.gpuTiles.push_back(interop::GPUTile{});
    renderer.createGPUTiles(d.callTiles.data(), 2, d.gpuTiles.data(), nullptr, cache.get(), 1);
    interop::RDPTile rdpTile;
    rdpTile.fmt = loadTile.fmt;
    rdpTile.siz = loadTile.siz;
    rdpTile.stride = loadTile.line * 8u;
    rdpTile.shifts = rdpTile.shiftt = 1.0f;
    rdpTile.lrs = rdpTile.lrt = float((textureSide - 1) * 4);
    d.rdpTiles.push_back(interop::RDPTile{});
    d.rdpTiles.push_back(rdpTile);

    workload->testZIndexCount = 12; // the indices of the two tested draws
    RSPProcessor rsp(device.get());
    uploadAndProcess(*workload, rsp);
    renderer.resetFramebuffers(worker.get(), false, 1.0f, RenderMultisampling());
    addBothPairs(targets, *workload, side);
    ASSERT_EQ(renderer.framebufferCount, 2u);
    ASSERT_EQ(renderer.instances.size(), 9u);
    EXPECT_EQ(renderer.instances[3].type, RasterInstance::Type::Rectangle);
    EXPECT_EQ(renderer.instances[4].type, RasterInstance::Type::Rectangle);
    EXPECT_EQ(renderer.instances[5].type, RasterInstance::Type::VertexTestZ);
    EXPECT_EQ(renderer.instances[8].type, RasterInstance::Type::RSPTriangles);
    EXPECT_NE(renderer.instances[8].flags & RasterInstance::testZIndexed, 0);
    const Picture drawn = drawBothPairs(targets, rsp, *workload, side);

    // The picture by hand: green, the blue square, the red rectangle and
    // the yellow triangles whose alpha is their coverage (full, 7 of 7 bits,
    // stored as 7 / 255), the texels of the textured rectangle widened from
    // 5 bits as the console does (c << 3 | c >> 2), alpha its coverage.
    Picture expected(side * side * 4);
    for (uint32_t y = 0; y < side; y++) {
        for (uint32_t x = 0; x < side; x++) {
            uint8_t* p = &expected[(y * side + x) * 4];
            if (x >= 4 && x < 12 && y >= 22 && y < 30) {
                const auto [r, g, b] = texelChannels(x - 4, y - 22);
                for (const uint32_t c : {r, g, b}) {
                    *p++ = uint8_t((c << 3) | (c >> 2));
                }
                *p = 7;
                continue;
            }
            const bool square = x >= 4 && x < 12 && y >= 4 && y < 12;
            const bool inRect = x >= 16 && x < 28 && y >= 8 && y < 24;
            const bool inTriangles = x < 8 && y >= 12 && y < 20;
            const bool drawn = inRect || inTriangles;
            const uint8_t rgba[4] = {uint8_t(drawn ? 255 : 0), uint8_t(inTriangles || !(inRect || square) ? 255 : 0),
                                     uint8_t(square ? 255 : 0), uint8_t(drawn ? 7 : 255)};
            std::copy(rgba, rgba + 4, p);
        }
    }
    expectPicture(drawn, expected, side);
}

// A depth-only pair (the depth image drawn as a picture of its own) draws
// RSP triangles into its depth target through its stand-in colour
// attachment: the left half of the picture at depth 0.5. The colour pair
// then draws a red square over the whole picture at depth 0.75 that tests
// depth: only the right half, where the depth is still the cleared far
// value, shows red; the left half keeps the green clear.
TEST_F(VulkanFramebufferRendererTest, ADepthOnlyPairsTrianglesHideWhatTheColourPairDrawsBehindThem) {
    constexpr uint32_t side = 32;
    PictureTargets targets(*this, side);
    ASSERT_NE(targets.depthOnly.standInColor, nullptr);

    auto workload = std::make_unique<Workload>();
    workload->reset();
    DrawData& d = workload->drawData;
    const auto addTo = [&](FramebufferPair& to, GameCall call) {
        call.callDesc.rect = pixels(0, 0, side, side);
        addCall(d, to, call, side);
    };
    const auto clear = [&](uint32_t fillColor) { return fillCall(fillColor, FixedRect()); };
    const veltra_test::CombineCycle shade{15, 15, 31, 4, 7, 7, 7, 6};
    const interop::ColorCombiner combiner = veltra_test::combineWords(shade, shade);
    const auto triangles = [&](uint32_t omL, uint32_t firstFace) {
        GameCall c;
        c.callDesc.triangleCount = 2;
        c.callDesc.otherMode.L = omL;
        c.callDesc.otherMode.H = veltra_test::cycleMode(0);
        c.shaderDesc.omL = omL;
        c.shaderDesc.omH = veltra_test::cycleMode(0);
        c.shaderDesc.flags = RenderFlags::smoothShading;
        c.shaderDesc.ccL = combiner.L;
        c.shaderDesc.ccH = combiner.H;
        c.triIndexStart = firstFace;
        return c;
    };

    // Identity transforms and a viewport over the whole picture: x -1 to 1
    // covers the 32 columns, z 0 is depth 0.5 and z 0.5 depth 0.75.
    const float4x4 identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const uint16_t world = uint16_t(d.worldTransforms.size());
    const uint16_t view = uint16_t(d.rspViewportVector.size());
    d.worldTransforms.push_back(identity);
    d.viewProjTransforms.push_back(identity);
    d.rspViewportVector.push_back(RSPViewport{{side / 2.0f, side / 2.0f, 0.5f}, {side / 2.0f, side / 2.0f, 0.5f}});
    const int16_t ratios[4] = {1, 1, -1, -1};
    d.clipRatios.append(ratios, 4);
    d.vpOrigins.push_back(noRectOrigin);
    // Two squares, four corners each: the left half at z 0 (colour unseen),
    // the whole picture in red at z 0.5.
    const std::tuple<float, float, float, uint8_t> squares[2] = {{-1.0f, 0.0f, 0.0f, 0}, {-1.0f, 1.0f, 0.5f, 255}};
    for (const auto& [left, right, z, red] : squares) {
        for (const auto& [x, y] :
             {std::pair{left, -1.0f}, std::pair{right, -1.0f}, std::pair{left, 1.0f}, std::pair{right, 1.0f}}) {
            const float position[3] = {x, y, z};
            const float zero[3] = {};
            d.pos.append(position, 3);
            d.vel.append(zero, 3);
            d.tc.append(zero, 2);
            d.tcVel.append(zero, 2);
            for (const uint8_t c : {red, uint8_t(0), uint8_t(0), uint8_t(255)}) {
                d.col.push_back(c);
            }
            d.viewProjIndices.push_back(view);
            d.worldIndices.push_back(world);
            d.fogIndices.push_back(0);
            d.lightIndices.push_back(0);
            d.lightCounts.push_back(0);
            d.lookAtIndices.push_back(0);
        }
    }
    for (const uint32_t v : {0u, 1u, 2u, 2u, 1u, 3u, 4u, 5u, 6u, 6u, 5u, 7u}) {
        d.faceIndices.push_back(v);
    }

    // Pair 0, depth only: the far depth, then the left square writing depth.
    workload->addFramebufferPair(0x200000, 0, 2, side, 0);
    FramebufferPair& depthPair = workload->fbPairs[0];
    depthPair.drawColorRect = pixels(0, 0, side, side);
    depthPair.changeProjection(0, Projection::Type::Rectangle);
    addTo(depthPair, clear(0xFFFCFFFC));
    depthPair.changeProjection(view, Projection::Type::Perspective);
    addTo(depthPair, triangles(OtherMode::zUpdate, 0));
    // Pair 1: green, then the red square behind the left half.
    workload->addFramebufferPair(0x100000, 0, 2, side, 0x200000);
    ASSERT_EQ(workload->fbPairCount, 2u);
    FramebufferPair& pair = workload->fbPairs[1];
    pair.drawColorRect = pixels(0, 0, side, side);
    pair.changeProjection(0, Projection::Type::Rectangle);
    addTo(pair, clear(0x07C1));
    pair.changeProjection(view, Projection::Type::Perspective);
    addTo(pair, triangles(OtherMode::zCompare, 6));
    d.callTiles.push_back(DrawCallTile{});
    d.gpuTiles.push_back(interop::GPUTile{});

    RSPProcessor rsp(device.get());
    uploadAndProcess(*workload, rsp);
    targets.renderer.updateTextureCache(cache.get());
    targets.renderer.resetFramebuffers(worker.get(), false, 1.0f, RenderMultisampling());
    addBothPairs(targets, *workload, side);
    const Picture drawn = drawBothPairs(targets, rsp, *workload, side);

    Picture expected(side * side * 4);
    for (uint32_t i = 0; i < side * side; i++) {
        const bool red = i % side >= side / 2;
        const uint8_t rgba[4] = {uint8_t(red ? 255 : 0), uint8_t(red ? 0 : 255), 0, uint8_t(red ? 7 : 255)};
        std::copy(rgba, rgba + 4, &expected[i * 4]);
    }
    expectPicture(drawn, expected, side);
}

} // namespace
