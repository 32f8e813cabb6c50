// Whole frames through the renderer application on the driver, with the
// validation layers on, under the test display: the application set up as
// the host sets it up (at the original resolution, without antialiasing, in
// the standard colour format, rendering to RAM), display lists walked by
// processDisplayLists under a synthetic microcode known by its name, and
// every full sync's picture read back from RDRAM and compared with the CPU
// reference rasteriser of rdp_reference.hpp. Both pictures are written as
// PNG files beside the test's log when they differ.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "combine_words.hpp"
#include "drimzel/log.hpp"
#include "gbi_encoder.hpp"
#include "png_picture.hpp"
#include "rdp_reference.hpp"
#include "scratch_home.hpp"
#include "testkit/game_test.hpp"
#include "thread_names.hpp"
#include "veltra/application.hpp"
#include "veltra/interpreter.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/rsp.hpp"
#include "veltra/state.hpp"
#include "veltra/workload_queue.hpp"
#include "vulkan_test_device.h"

using Veltra::Application;
using namespace veltra_test;
namespace ref = veltra_test::rdp_reference;

namespace {

constexpr uint32_t Width = 320, Height = 240;
// Physical addresses of the frame's pieces.
constexpr uint32_t TextAddress = 0x1000, DataAddress = 0x2000;
constexpr uint32_t ListAddress = 0x10000;
constexpr uint32_t ProjectionAddress = 0x20000, ModelviewAddress = 0x20040, ViewportAddress = 0x20100;
constexpr uint32_t VertexAddress = 0x21000, TextureAddress = 0x22000;
constexpr uint32_t ColorAddress = 0x100000;
// A synthetic microcode: nothing in the database, its data segment names an
// F3DEX build.
constexpr char MicrocodeName[] = "RSP Gfx ucode F3DEX       fifo 1.23 Fixture Text Maker 1998\n";

// The other mode: cycle types, point sampling, the filter's texture
// conversion and both dithers off; the opaque surface's render mode.
constexpr uint32_t OneCycle = 0, CopyCycle = 2u << 20, FillCycle = 3u << 20;
constexpr uint32_t Bilinear = 2u << 12, Average = 3u << 12; // the texture filter
constexpr uint32_t ModeH = (6u << 9) | (3u << 6) | (3u << 4);
// Perspective-corrected texture coordinates, as 3D triangles draw (w is 1
// under the orthographic projection).
constexpr uint32_t Perspective = 1u << 19;
constexpr uint32_t OpaqueSurface = 0x4000 | (3u << 26) | (2u << 18) | (3u << 24) | (2u << 16);
// Force blend, colour in x alpha in + memory x (1 - alpha in) in both cycles.
constexpr uint32_t TranslucentSurface = 0x4000 | (1u << 22) | (1u << 20);
// Geometry mode bits of the F3D-era microcodes.
constexpr uint32_t Shade = 0x4, SmoothShading = 0x200;

// The combiner's inputs by number: colour D 1 texel 0, 3 primitive, 4 shade,
// 7 zero; alpha D 6 one.
constexpr CombineCycle Prim{15, 15, 31, 3, 7, 7, 7, 6};
constexpr CombineCycle ShadeOnly{15, 15, 31, 4, 7, 7, 7, 6};
constexpr CombineCycle Texel{15, 15, 31, 1, 7, 7, 7, 6};
constexpr CombineCycle TexelTimesShade{1, 15, 4, 7, 7, 7, 7, 6};
// Alpha D 3: the primitive's alpha.
constexpr CombineCycle TexelPrimAlpha{15, 15, 31, 1, 7, 7, 7, 3};

Command setCombine(const CombineCycle& cycle) {
    const interop::ColorCombiner words = combineWords(cycle, cycle);
    return rdp::gDPSetCombine(words.L, words.H);
}

constexpr uint16_t pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return uint16_t((r << 11) | (g << 6) | (b << 1) | a);
}
constexpr uint16_t Background = pack(4, 9, 14, 1);

// The 8 x 8 RGBA16 texture: every texel's 5-bit channels differ from its
// neighbours' (red by column, green by row).
constexpr uint32_t TextureSide = 8;
ref::Texture texture() {
    ref::Texture t;
    t.width = t.height = TextureSide;
    t.maskS = t.maskT = 3;
    for (uint32_t y = 0; y < TextureSide; y++) {
        for (uint32_t x = 0; x < TextureSide; x++) {
            t.texels.push_back(pack(x * 4 + 1, y * 4 + 2, (x * 3 + y * 5) & 31, 1));
        }
    }
    return t;
}

const ref::Color primColor{200, 48, 120, 255};

ref::Combine combineOf(const CombineCycle& cycle) {
    return [cycle](const ref::Inputs& in) {
        auto pick = [&](uint32_t input) {
            switch (input) {
            case 1:
                return in.texel0;
            case 3:
                return primColor;
            case 4:
                return in.shade;
            default:
                return ref::Color{};
            }
        };
        const ref::Color a = pick(cycle.a), b = pick(cycle.b), c = pick(cycle.c), d = pick(cycle.d);
        return ref::Color{ref::lerp(a.r, b.r, c.r, d.r), ref::lerp(a.g, b.g, c.g, d.g), ref::lerp(a.b, b.b, c.b, d.b),
                          255};
    };
}

// A screen-space vertex with its colour and texture coordinate (texels).
struct Vertex {
    double x, y;
    uint8_t r, g, b;
    double s = 0, t = 0;
};

// The F3DEX list of the frame and the RDP list of the raw triangles, with
// the reference drawing the same.
class VulkanApplicationFrameTest : public pelvrin_test::VulkanDeviceTest {
protected:
    void SetUp() override {
        VulkanDeviceTest::SetUp();
        if (IsSkipped()) return;
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            GTEST_SKIP() << "no display: " << SDL_GetError();
        }
        window = SDL_CreateWindow("game", 0, 0, int(Width), int(Height), SDL_WINDOW_VULKAN);
        if (window == nullptr) {
            GTEST_SKIP() << "no Vulkan window: " << SDL_GetError();
        }
        scratch.use();

        // What the host fills and sets before setup.
        for (size_t i = 0; i < 14; i++) core.viRegs[i] = &viRegisters[i];
        for (size_t i = 0; i < 8; i++) core.dpcRegs[i] = &dpcRegisters[i];
        core.window = window;
        core.rdram = rdram.get();
        core.miIntrReg = &miIntr;
        core.checkInterrupts = [] {};
        Veltra::ApplicationConfiguration config;
        config.appId = "drimzel-recomp";
        config.detectDataPath = true;
        config.useConfigurationFile = false;
        app = std::make_unique<Application>(core, config);
        app->userConfig.resolution = Veltra::UserConfiguration::Resolution::Original;
        app->userConfig.antialiasing = Veltra::UserConfiguration::Antialiasing::None;
        app->userConfig.internalColorFormat = Veltra::UserConfiguration::InternalColorFormat::Standard;
        app->userConfig.displayBuffering = 1;
        app->enhancementConfig.presentationMode = Veltra::EnhancementConfiguration::PresentEarly;
        ASSERT_TRUE(app->emulatorConfig.renderToRAM) << "rendering to RAM is the default";
        // What set-up logged, shown if it fails.
        std::string out;
        uint32_t result = 0;
        {
            drimzel::log::Capture capture;
            result = app->setup(0);
            out = capture.text();
        }
        ASSERT_EQ(result, Application::SetupSuccess) << out;

        for (uint32_t i = 0; i < sizeof(MicrocodeName) - 1; i++) putByte(DataAddress + i, uint8_t(MicrocodeName[i]));
        for (uint32_t i = 0; i < Width * Height; i++) putHalf(ColorAddress + 2 * i, Background);
        const ref::Texture t = texture();
        for (uint32_t i = 0; i < t.texels.size(); i++) putHalf(TextureAddress + 2 * i, t.texels[i]);
    }

    void TearDown() override {
        if (app != nullptr) app->end();
        app.reset();
        if (window != nullptr) SDL_DestroyWindow(window);
        if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        VulkanDeviceTest::TearDown();
    }

    // RDRAM words lie in host order.
    void putWord(uint32_t p, uint32_t value) { std::memcpy(rdram.get() + p, &value, 4); }
    void putHalf(uint32_t p, uint16_t value) { std::memcpy(rdram.get() + (p ^ 2), &value, 2); }
    void putByte(uint32_t p, uint8_t value) { rdram.get()[p ^ 3] = value; }
    uint16_t half(uint32_t p) const {
        uint16_t value;
        std::memcpy(&value, rdram.get() + (p ^ 2), 2);
        return value;
    }

    void put(uint32_t p, const Commands& list) {
        for (const Command& c : list) {
            putWord(p, c.w0);
            putWord(p + 4, c.w1);
            p += 8;
        }
    }

    // One graphics task as the host runs it: RSP reset, microcode
    // identification with the task reset, the walk.
    void runTask(const Commands& list) {
        put(ListAddress, list);
        app->state->rsp->reset();
        app->interpreter->loadUCodeGBI(TextAddress, DataAddress, true);
        app->processDisplayLists(rdram.get(), ListAddress, 0, true);
    }

    // A list of RDP commands walked as the RDP reads them.
    void runRDPList(const Commands& list) {
        put(ListAddress, list);
        app->processDisplayLists(rdram.get(), ListAddress, ListAddress + uint32_t(list.size() * 8), false);
    }

    std::vector<uint16_t> drawnPicture() const {
        std::vector<uint16_t> picture(Width * Height);
        for (uint32_t i = 0; i < Width * Height; i++) picture[i] = half(ColorAddress + 2 * i);
        return picture;
    }

    // Both pictures as "<name>_expected.png" and "<name>_drawn.png" in the
    // working folder when they differ.
    void expectPicture(const std::string& name, const ref::Picture& expected) {
        const std::vector<uint16_t> drawn = drawnPicture();
        const ref::Picture::Differences differences = expected.compare(drawn);
        EXPECT_EQ(differences.count, 0u) << differences.text;
        if (differences.count == 0) return;
        auto write = [](const std::string& file, const std::vector<uint16_t>& pixels) {
            std::vector<uint8_t> rgba;
            for (uint16_t p : pixels) {
                const ref::Color c = ref::unpack5551(p);
                rgba.insert(rgba.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255});
            }
            EXPECT_NE(stbi_write_png(file.c_str(), int(Width), int(Height), 4, rgba.data(), int(Width * 4)), 0) << file;
        };
        write(name + "_expected.png", expected.pixels);
        write(name + "_drawn.png", drawn);
        ADD_FAILURE() << "pictures written as " << name << "_expected.png and " << name << "_drawn.png";
    }

    // The image, the scissor and the texture in tile 0 (mask 8 texels,
    // wrapping), as every list begins.
    static Commands frameStart() {
        return {
            rdp::gDPSetColorImage(0, 2, Width, ColorAddress),
            rdp::gDPSetScissor(0, 0, 0, Width << 2, Height << 2),
            rdp::gDPSetTextureImage(0, 2, 1, TextureAddress),
            rdp::gDPSetTile(0, 2, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0),
            rdp::gDPLoadSync(),
            rdp::gDPLoadBlock(7, 0, 0, TextureSide * TextureSide - 1, 1024),
            rdp::gDPPipeSync(),
            rdp::gDPSetTile(0, 2, 2, 0, 0, 0, 0, 3, 0, 0, 3, 0),
            rdp::gDPSetTileSize(0, 0, 0, (TextureSide - 1) << 2, (TextureSide - 1) << 2),
            rdp::gDPSetPrimColor(0, 0, uint32_t(primColor.r), uint32_t(primColor.g), uint32_t(primColor.b), 255),
        };
    }

    testkit::Rdram rdram;
    uint32_t miIntr = 0;
    uint32_t viRegisters[14] = {};
    uint32_t dpcRegisters[8] = {};
    Application::Core core;
    std::unique_ptr<Application> app;
    SDL_Window* window = nullptr;
    ScratchHome scratch{"veltra-vk-frame-home"};
};

// Colour planes of three vertices.
void shadePlanes(const Vertex (&v)[3], ref::Plane (&shade)[4]) {
    auto plane = [&](auto channel) {
        const double p[3][3] = {{v[0].x, v[0].y, double(channel(v[0]))},
                                {v[1].x, v[1].y, double(channel(v[1]))},
                                {v[2].x, v[2].y, double(channel(v[2]))}};
        return ref::Plane::through(p);
    };
    shade[0] = plane([](const Vertex& x) { return x.r; });
    shade[1] = plane([](const Vertex& x) { return x.g; });
    shade[2] = plane([](const Vertex& x) { return x.b; });
    shade[3] = ref::Plane{255, 0, 0};
}

TEST_F(VulkanApplicationFrameTest, RectanglesAndVertexTrianglesMatchTheReference) {
    ref::Picture expected(Width, Height, Background);
    const ref::Texture tex = texture();
    Commands list = frameStart();
    auto add = [&](std::initializer_list<Command> commands) { list.insert(list.end(), commands); };
    auto texrect = [&](int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int32_t s, int32_t t, int32_t dsdx,
                       int32_t dtdy) {
        add({rdp::gDPTextureRectangle(uint32_t(ulx) << 2, uint32_t(uly) << 2, uint32_t(lrx) << 2, uint32_t(lry) << 2,
                                      0),
             f3d::gDPHalf1(rdp::pack16(s, t)), f3d::gDPHalf2(rdp::pack16(dsdx, dtdy))});
    };

    // Fill rectangles: the lower-right corner is drawn, one pixel wide too.
    // The fill colours hold one pixel twice, as the game writes them (the
    // renderer clears with one colour and so takes the low half only).
    const uint32_t fillA = 0x00010001u * pack(31, 20, 3, 1), fillB = 0x00010001u * pack(2, 30, 25, 0);
    add({rdp::gDPPipeSync(), rdp::gDPSetOtherMode(FillCycle | ModeH, 0), rdp::gDPSetFillColor(fillA),
         rdp::gDPFillRectangle(10, 10, 59, 39), rdp::gDPSetFillColor(fillB), rdp::gDPFillRectangle(60, 10, 60, 39),
         rdp::gDPFillRectangle(10, 42, 10, 42)});
    expected.fillRectangle(10, 10, 59, 39, fillA);
    expected.fillRectangle(60, 10, 60, 39, fillB);
    expected.fillRectangle(10, 42, 10, 42, fillB);

    // Copy mode: one texel a pixel at the step of 4, the corner drawn, the
    // mask wrapping the texture twice.
    add({rdp::gDPPipeSync(), rdp::gDPSetOtherMode(CopyCycle | ModeH, 0)});
    texrect(80, 10, 95, 17, 0, 0, 4 << 10, 1 << 10);
    expected.textureRectangle(80, 10, 95, 17, tex, 0, 0, 4 << 10, 1 << 10, true, {});

    // 1-cycle mode, point sampled: the corner left out; from texel 2 on, at
    // one texel a pixel, at two texels a pixel across and half a texel down;
    // the primitive colour on a rectangle.
    add({rdp::gDPPipeSync(), rdp::gDPSetOtherMode(OneCycle | ModeH, OpaqueSurface), setCombine(Texel)});
    texrect(110, 10, 126, 26, 2 << 5, 0, 1 << 10, 1 << 10);
    texrect(130, 10, 146, 26, 0, 1 << 5, 2 << 10, 1 << 9);
    add({setCombine(Prim)});
    texrect(150, 10, 170, 30, 0, 0, 1 << 10, 1 << 10);
    expected.textureRectangle(110, 10, 126, 26, tex, 2 << 5, 0, 1 << 10, 1 << 10, false, combineOf(Texel));
    expected.textureRectangle(130, 10, 146, 26, tex, 0, 1 << 5, 2 << 10, 1 << 9, false, combineOf(Texel));
    expected.textureRectangle(150, 10, 170, 30, tex, 0, 0, 1 << 10, 1 << 10, false, combineOf(Prim));

    // Filtered: averaged at two texels a pixel from half a texel in (the
    // game's scaled sprites), each pixel the mean of four texels; the
    // bilinear filter at a quarter texel a pixel, which blends three.
    add({rdp::gDPPipeSync(), rdp::gDPSetOtherMode(OneCycle | ModeH | Average, OpaqueSurface), setCombine(Texel)});
    texrect(180, 10, 184, 14, 1 << 4, 1 << 4, 2 << 10, 2 << 10);
    add({rdp::gDPPipeSync(), rdp::gDPSetOtherMode(OneCycle | ModeH | Bilinear, OpaqueSurface)});
    texrect(190, 10, 206, 26, 0, 0, 1 << 8, 1 << 8);
    expected.textureRectangle(180, 10, 184, 14, tex, 1 << 4, 1 << 4, 2 << 10, 2 << 10, false, combineOf(Texel), {},
                              ref::Picture::Interior, ref::Picture::Average);
    expected.textureRectangle(190, 10, 206, 26, tex, 0, 0, 1 << 8, 1 << 8, false, combineOf(Texel), {},
                              ref::Picture::Interior, ref::Picture::Bilinear);

    // Translucent over the first fill: the texel's colour at the primitive
    // alpha of 100, blended with the fill in memory.
    add({rdp::gDPPipeSync(), rdp::gDPSetOtherMode(OneCycle | ModeH, TranslucentSurface),
         rdp::gDPSetPrimColor(0, 0, uint32_t(primColor.r), uint32_t(primColor.g), uint32_t(primColor.b), 100),
         setCombine(TexelPrimAlpha)});
    texrect(20, 14, 36, 30, 0, 0, 1 << 10, 1 << 10);
    add({rdp::gDPPipeSync(),
         rdp::gDPSetPrimColor(0, 0, uint32_t(primColor.r), uint32_t(primColor.g), uint32_t(primColor.b), 255)});
    const ref::Combine texel_at_100 = [](const ref::Inputs& in) {
        return ref::Color{in.texel0.r, in.texel0.g, in.texel0.b, 100};
    };
    expected.textureRectangle(20, 14, 36, 30, tex, 0, 0, 1 << 10, 1 << 10, false, texel_at_100, {},
                              ref::Picture::Interior, ref::Picture::Point, true);

    // Vertex and triangle commands under an orthographic projection: scale
    // 1/512 (s15.16) and a viewport of 160 pixels each way about the centre
    // put object unit u at screen 160 + 5u / 16 across and 120 - 5u / 16
    // down; even units land on eighths of a pixel.
    for (uint32_t i = 0; i < 4; i++) {
        const uint32_t index = 4 * i + i;
        putHalf(ProjectionAddress + 2 * index, i == 3 ? 1 : 0);
        putHalf(ProjectionAddress + 32 + 2 * index, i == 3 ? 0 : 128);
        putHalf(ModelviewAddress + 2 * index, 1);
        putHalf(ModelviewAddress + 32 + 2 * index, 0);
    }
    const int16_t viewport[8] = {640, 640, 511, 0, 640, 480, 511, 0};
    for (uint32_t i = 0; i < 8; i++) putHalf(ViewportAddress + 2 * i, uint16_t(viewport[i]));
    auto objectUnits = [](double screenOffset) { return 2 * int32_t(std::lround(screenOffset * 16 / 5 / 2)); };
    // Where a vertex meant near (x, y) lands; texel boundaries fall a
    // quarter pixel before pixel corners (texture origin at x.75, four pixels
    // a texel), so whether a pixel is sampled at its corner or its centre
    // cannot change the texel.
    auto placed = [&](double x, double y, uint8_t r, uint8_t g, uint8_t b, bool textured = false) {
        Vertex v{160 + objectUnits(x - 160) * 5 / 16.0, 120 - objectUnits(120 - y) * 5 / 16.0, r, g, b};
        if (textured) {
            v.s = (v.x - 170.75) / 4;
            v.t = (v.y - 60.75) / 4;
        }
        return v;
    };
    const Vertex triangles[3][3] = {
        {placed(20, 60, 255, 255, 255), placed(70, 64, 255, 255, 255), placed(30, 110, 255, 255, 255)},
        {placed(90, 60, 250, 10, 20), placed(150, 70, 30, 240, 10), placed(110, 118, 20, 40, 230)},
        {placed(170, 60, 255, 200, 128, true), placed(240, 62, 180, 255, 200, true),
         placed(190, 120, 220, 160, 255, true)},
    };
    for (uint32_t k = 0; k < 9; k++) {
        const Vertex& v = triangles[k / 3][k % 3];
        const uint32_t p = VertexAddress + 16 * k;
        putHalf(p + 0, uint16_t(int16_t(objectUnits(v.x - 160))));
        putHalf(p + 2, uint16_t(int16_t(objectUnits(120 - v.y))));
        putHalf(p + 4, 0);
        putHalf(p + 6, 0);
        // s10.5 at the texture scale of one half that the load applies.
        putHalf(p + 8, uint16_t(int16_t(std::lround(v.s * 64))));
        putHalf(p + 10, uint16_t(int16_t(std::lround(v.t * 64))));
        putByte(p + 12, v.r);
        putByte(p + 13, v.g);
        putByte(p + 14, v.b);
        putByte(p + 15, 255);
    }
    add({rdp::gDPPipeSync(), rdp::gDPSetOtherMode(OneCycle | ModeH | Perspective, OpaqueSurface),
         f3d::gSPMatrix(ProjectionAddress, 1 | 2), f3d::gSPMatrix(ModelviewAddress, 2),
         f3d::gSPViewport(ViewportAddress), f3d::gSPClearGeometryMode(0xFFFFFFFFu),
         f3d::gSPSetGeometryMode(Shade | SmoothShading), f3d::gSPTexture(0x8000, 0x8000, 0, 0, 0),
         f3dex::gSPVertex(VertexAddress, 9, 0), setCombine(Prim), f3dex::gSP1Triangle(0, 1, 2), setCombine(ShadeOnly),
         f3dex::gSP1Triangle(3, 4, 5), f3d::gSPTexture(0x8000, 0x8000, 0, 0, 1), setCombine(TexelTimesShade),
         f3dex::gSP1Triangle(6, 7, 8), f3d::gSPTexture(0x8000, 0x8000, 0, 0, 0), rdp::gDPFullSync(),
         f3d::gSPEndDisplayList()});
    const CombineCycle modes[3] = {Prim, ShadeOnly, TexelTimesShade};
    for (uint32_t k = 0; k < 3; k++) {
        const Vertex(&v)[3] = triangles[k];
        ref::Plane shade[4];
        shadePlanes(v, shade);
        const double sp[3][3] = {{v[0].x, v[0].y, v[0].s}, {v[1].x, v[1].y, v[1].s}, {v[2].x, v[2].y, v[2].s}};
        const double tp[3][3] = {{v[0].x, v[0].y, v[0].t}, {v[1].x, v[1].y, v[1].t}, {v[2].x, v[2].y, v[2].t}};
        const ref::Plane s = ref::Plane::through(sp), t = ref::Plane::through(tp);
        expected.triangle(ref::EdgeTriangle::fromVertices(v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y), shade,
                          k == 2 ? &tex : nullptr, &s, &t, combineOf(modes[k]));
    }

    runTask(list);
    expectPicture("application_frame_rectangles_and_vertex_triangles", expected);

    // Again once the frame's specialised pipelines are built, on a fresh
    // image.
    app->rasterShaderCache->waitForAll();
    for (uint32_t i = 0; i < Width * Height; i++) putHalf(ColorAddress + 2 * i, Background);
    runTask(list);
    expectPicture("application_frame_rectangles_and_vertex_triangles_specialised", expected);

    // The workload thread took the frame over, so it has named itself.
    app->workloadQueue->waitForWorkloadId(app->state->workloadCounter);
    EXPECT_TRUE(threadNames().count("Veltra Workload"));
}

// The RDP's own triangle commands in the edge form: a flat one (primitive
// colour) left-major and a shaded one right-major.
TEST_F(VulkanApplicationFrameTest, EdgeFormTrianglesMatchTheReference) {
    ref::Picture expected(Width, Height, Background);
    // The raw commands are the display-list ones without their top two
    // bits; the triangles' data words follow as they stand.
    Commands list = frameStart();
    list.insert(list.end(), {rdp::gDPPipeSync(), rdp::gDPSetOtherMode(OneCycle | ModeH, OpaqueSurface)});
    for (Command& c : list) c = rdp::rdp_only(c);
    auto fixed = [](double v) { return uint32_t(int32_t(std::lround(v * 65536))); };
    auto y4 = [](double y) { return uint32_t(std::lround(y * 4)) & 0x3FFF; };
    auto edgeTriangle = [&](const Vertex(&v)[3], bool shaded) {
        const ref::EdgeTriangle e = ref::EdgeTriangle::fromVertices(v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y);
        const uint32_t opcode = shaded ? 0x0C : 0x08;
        list.push_back({(opcode << 24) | (uint32_t(e.leftMajor) << 23) | y4(e.yl), (y4(e.ym) << 16) | y4(e.yh)});
        list.push_back({fixed(e.xl), fixed(e.dxldy)});
        list.push_back({fixed(e.xh), fixed(e.dxhdy)});
        list.push_back({fixed(e.xm), fixed(e.dxmdy)});
        ref::Plane shade[4];
        shadePlanes(v, shade);
        if (shaded) {
            // Colour, its steps across and down, and along the major edge,
            // at the major edge's start; integer halves then fractions.
            uint32_t value[4], ddx[4], dde[4], ddy[4];
            for (uint32_t c = 0; c < 4; c++) {
                value[c] = fixed(shade[c].at(e.xh, e.top()));
                ddx[c] = fixed(shade[c].ddx);
                ddy[c] = fixed(shade[c].ddy);
                dde[c] = fixed(shade[c].ddy + shade[c].ddx * e.dxhdy);
            }
            auto words = [&](const uint32_t(&x)[4], bool fraction) {
                auto part = [&](uint32_t c) { return fraction ? x[c] & 0xFFFF : x[c] >> 16; };
                return Command{(part(0) << 16) | part(1), (part(2) << 16) | part(3)};
            };
            list.insert(list.end(), {words(value, false), words(ddx, false), words(value, true), words(ddx, true),
                                     words(dde, false), words(ddy, false), words(dde, true), words(ddy, true)});
        }
        expected.triangle(e, shade, nullptr, nullptr, nullptr, combineOf(shaded ? ShadeOnly : Prim));
    };
    const Vertex flat[3] = {{20.25, 140.25, 0, 0, 0}, {90.75, 150.5, 0, 0, 0}, {40.5, 200.75, 0, 0, 0}};
    const Vertex shaded[3] = {
        {110.25, 140.75, 240, 20, 30}, {200.75, 220.25, 20, 230, 40}, {100.5, 180.5, 30, 50, 250}};
    list.push_back(rdp::rdp_only(setCombine(Prim)));
    edgeTriangle(flat, false);
    list.push_back(rdp::rdp_only(setCombine(ShadeOnly)));
    edgeTriangle(shaded, true);
    list.push_back(rdp::rdp_only(rdp::gDPFullSync()));

    runRDPList(list);
    expectPicture("application_frame_edge_triangles", expected);
}

} // namespace
