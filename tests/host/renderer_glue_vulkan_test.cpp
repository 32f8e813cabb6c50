// The renderer glue over the real renderer on the machine's Vulkan driver
// with the validation layers on, under the test display: set-up with the
// texture packs of a mods folder, graphics tasks with a held-back clear list,
// screen updates and shut-down; captured frames (rectangles, triangles)
// against the reference rasteriser's drawing of them, which a changed word
// breaks; and a set-up that finds no driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "frame_capture.hpp"
#include "frame_reference.hpp"
#include "game/engine/viewport_lists.hpp"
#include "gbi_encoder.hpp"
#include "graphics_task.hpp"
#include "host_callbacks.hpp"
#include "kelvarn/events.hpp"
#include "kelvarn/renderer_context.hpp"
#include "renderer_glue.hpp"
#include "testkit/cartridge_graphics.hpp"
#include "testkit/game_test.hpp"
#include "testkit/roms.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/vi.hpp"
#include "vulkan_test_device.h"

namespace {

namespace fs = std::filesystem;

using testkit::ScopedEnv;

constexpr uint32_t ucode_text = 0x80101000;
constexpr uint32_t ucode_data = 0x80103000;
constexpr uint32_t frame_list = 0x80200000;

void put_list(testkit::Rdram& rdram, uint32_t address, const veltra_test::Commands& list) {
    for (const veltra_test::Command& c : list) {
        rdram.w32(address, c.w0);
        rdram.w32(address + 4, c.w1);
        address += 8;
    }
}

class RendererGlueVulkanTest : public pelvrin_test::VulkanDeviceTest {
protected:
    void SetUp() override {
        VulkanDeviceTest::SetUp();
        if (IsSkipped()) return;
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display: " << SDL_GetError();
        window = SDL_CreateWindow("glue", 0, 0, 320, 240, SDL_WINDOW_VULKAN);
        if (window == nullptr) GTEST_SKIP() << "no Vulkan window: " << SDL_GetError();
        mods = dir.path / "mods";
        fs::create_directories(mods);

        // The microcode names itself in its data; the VI shows a 16-bit
        // 320-pixel picture at 1 MiB.
        const char name[] = "RSP Gfx ucode F3DEX       fifo 1.23 Fixture Text Maker 1998 Fixtures.";
        for (std::size_t i = 0; i < sizeof name; i++) rdram.w8(ucode_data + 0x100 + uint32_t(i), uint8_t(name[i]));
        uint32_t* vi = kelvarn::renderer::get_vi_regs();
        vi[0] = Veltra::VI::ColorType16;
        vi[1] = 0x100000;
        vi[2] = 320;
        vi[9] = (108u << 16) | 748u;
        vi[10] = (37u << 16) | 511u;
        vi[12] = 0x200;
        vi[13] = 0x400;
    }
    void TearDown() override {
        if (window != nullptr) SDL_DestroyWindow(window);
        if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        for (int i = 0; i < 14; i++) kelvarn::renderer::get_vi_regs()[i] = 0;
        VulkanDeviceTest::TearDown();
    }

    void send(drimzel::Renderer& renderer, uint32_t list, uint32_t size) {
        const kelvarn::OSTask task = host_test::graphics_task(ucode_text, ucode_data, list, size);
        renderer.send_dl(&task);
    }

    // Draws `frame` after its clear list on a renderer at the native
    // resolution without anti-aliasing, after an empty first frame, and
    // captures it (frame 2) into `frames`; false if the renderer did not
    // start.
    bool draw_captured(const fs::path& frames, const veltra_test::Commands& clear, const veltra_test::Commands& frame) {
        ScopedEnv capture_frames("DZL_CAPTURE_FRAMES", "2");
        ScopedEnv capture_dir("DZL_CAPTURE_DIR", frames.string());
        std::string error;
        EXPECT_TRUE(drimzel::load_frame_capture(error)) << error;
        drimzel::frames_drawn = 0;
        put_list(rdram, 0x801555A8, clear);
        put_list(rdram, frame_list, frame);
        rdram.words(frame_list + 0x1000, {0xE9000000, 0, 0xB8000000, 0});
        drimzel::GameSettings settings;
        settings.resolution = 1;
        settings.msaa = 0;
        drimzel::log::Capture log;
        std::unique_ptr<drimzel::Renderer> renderer = drimzel::make_renderer(rdram, window, settings, mods);
        EXPECT_TRUE(renderer->valid()) << log.text();
        if (renderer->valid()) {
            send(*renderer, frame_list + 0x1000, 16);
            renderer->update_screen();
            send(*renderer, 0x801555A8, uint32_t(clear.size() * 8));
            send(*renderer, frame_list, uint32_t(frame.size() * 8));
            renderer->update_screen();
            renderer->shutdown();
        }
        const bool drawn = renderer->valid();
        renderer.reset();
        drimzel::load_frame_capture(error); // the capture ends: the variables go
        return drawn;
    }

    // A pack made by the outside zip tool.
    void zip_pack(const fs::path& pack) {
        const fs::path content = dir.path / "content";
        fs::create_directories(content);
        std::ofstream(content / "readme.txt") << "no textures\n";
        const std::string command =
            "cd '" + content.string() + "' && " DRIMZEL_ZIP " -q '" + pack.string() + "' readme.txt";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    testkit::TempDir dir{"renderer-glue-vk"};
    // The renderer keeps its data folder in HOME.
    ScopedEnv home{"HOME", dir.path.string()};
    testkit::Rdram rdram;
    SDL_Window* window = nullptr;
    fs::path mods;
};

TEST_F(RendererGlueVulkanTest, DrawsTasksWithAHeldBackClearListAndShutsDown) {
    zip_pack(mods / drimzel::course_pack_file);
    zip_pack(mods / drimzel::character_pack_file);
    const fs::path dumps = dir.path / "dumps" / "textures";
    ScopedEnv dump("DZL_TEXTURE_DUMP", dumps.string());

    drimzel::log::Capture log;
    std::unique_ptr<drimzel::Renderer> renderer = drimzel::make_renderer(rdram, window, drimzel::GameSettings{}, mods);
    ASSERT_TRUE(renderer->valid()) << log.text();
    EXPECT_EQ(renderer->get_setup_result(), kelvarn::renderer::SetupResult::Success);
    // A lost device would end through the host's error box.
    const pelvrin::VulkanDeviceLostHandler installed = pelvrin::setVulkanDeviceLostHandler(nullptr);
    EXPECT_EQ(installed, &drimzel::end_after_device_loss);
    pelvrin::setVulkanDeviceLostHandler(installed);
    EXPECT_TRUE(log.contains("HD texture pack selected: dzl_courses_hd.vxp")) << log.text();
    EXPECT_TRUE(log.contains("HD texture pack selected: dzl_characters_hd.vxp")) << log.text();
    EXPECT_TRUE(log.contains("HD texture packs: loaded (2 packs)")) << log.text();
    EXPECT_TRUE(fs::is_directory(dumps));

    // A clear list with its full sync, held back and merged into the frame:
    // the merged copy must not complete a workload (the process would end).
    rdram.words(0x801555A8, {0xE9000000, 0, 0xB8000000, 0});
    rdram.words(frame_list, {0xE9000000, 0, 0xB8000000, 0});
    for (int frame = 0; frame < 3; frame++) {
        send(*renderer, 0x801555A8, 16);
        send(*renderer, frame_list, 16);
        renderer->update_screen();
    }
    EXPECT_TRUE(log.contains("Graphics task 3: ucode=80101000 dl=80200000")) << log.text();
    EXPECT_FALSE(log.contains("Graphics task 4")) << log.text();
    renderer->shutdown();
    renderer.reset();
}

// Two pixels of one RGBA5551 colour, as a fill colour holds them.
constexpr uint32_t fill_pair(uint16_t c) { return (uint32_t(c) << 16) | c; }

TEST_F(RendererGlueVulkanTest, ACapturedFrameIsTheReferenceDrawingOfItsLists) {
    using namespace veltra_test::rdp;
    namespace f3d = veltra_test::f3d;
    const fs::path frames = dir.path / "frames";

    // A 16-entry palette (entry 0 transparent), a 16 x 16 colour-indexed
    // texture and an 8 x 8 RGBA16 one.
    constexpr uint32_t palette = 0x300000, indexed = 0x300200, direct = 0x300400, framebuffer = 0x100000;
    for (uint32_t i = 0; i < 16; i++)
        rdram.w16(0x80000000 | (palette + 2 * i),
                  uint16_t(i == 0 ? 0 : ((2 * i) << 11) | ((31 - 2 * i) << 6) | (i << 1) | 1));
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 16; x++) rdram.w8(0x80000000 | (indexed + 16 * y + x), uint8_t((x + y) % 16));
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 8; x++)
            rdram.w16(0x80000000 | (direct + 2 * (8 * y + x)),
                      uint16_t(((4 * x) << 11) | ((4 * y) << 6) | ((x + y) << 1) | ((x + y) % 3 != 0 ? 1 : 0)));

    // The clear list fills the whole picture; the frame draws a fill
    // rectangle, a copy-mode rectangle of the indexed texture with the
    // alpha compare (its transparent texels leave the picture), and a
    // 1-cycle rectangle of the direct texture times the primitive colour,
    // wrapping it twice, cut by the scissor on the right; then two more of
    // it, one whose lower-right corner lies within a pixel (that pixel's
    // column and row are drawn) and one whose bottom edge lies a pixel above
    // the scissor's (stretched to it, as the renderer's "Fix LR with
    // Scissor" does).
    const veltra_test::Commands clear = {
        gDPSetColorImage(0, 2, 320, framebuffer),
        f3d::gSPSetOtherModeH(20, 2, 3u << 20),
        gDPSetFillColor(fill_pair(0x0843)),
        gDPFillRectangle(0, 0, 319, 239),
        gDPFullSync(),
        f3d::gSPEndDisplayList(),
    };
    // (TEXEL0 - 0) x PRIM + 0 for colour and alpha, both cycles.
    const uint32_t mux0 = (1u << 20) | (3u << 15) | (1u << 12) | (3u << 9) | (1u << 5) | 3u;
    const uint32_t mux1 = (15u << 28) | (7u << 15) | (7u << 12) | (7u << 9) | (15u << 24) | (1u << 21) | (3u << 18) |
                          (7u << 6) | (7u << 3) | 7u;
    const veltra_test::Commands frame = {
        gDPSetColorImage(0, 2, 320, framebuffer),
        gDPSetScissor(0, 0, 0, 320 << 2, 240 << 2),
        f3d::gSPSetOtherModeH(20, 2, 3u << 20),
        gDPSetFillColor(fill_pair(0xF801)),
        gDPFillRectangle(10, 10, 59, 39),
        gDPPipeSync(),
        // Copy mode, RGBA16 palettes, the alpha compare (alpha 1 or more).
        gDPSetBlendColor(0, 0, 0, 1),
        f3d::gSPSetOtherModeH(20, 2, 2u << 20),
        f3d::gSPSetOtherModeH(14, 2, 2u << 14),
        f3d::gSPSetOtherModeL(0, 2, 1),
        f3d::gSPSetOtherModeL(3, 29, 0),
        gDPSetTextureImage(0, 2, 1, palette),
        gDPSetTile(0, 2, 0, 256, 7, 0, 0, 0, 0, 0, 0, 0),
        gDPLoadSync(),
        gDPLoadTLUTCmd(7, 15),
        gDPPipeSync(),
        gDPSetTextureImage(2, 2, 1, indexed),
        gDPSetTile(2, 2, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0),
        gDPLoadSync(),
        gDPLoadBlock(7, 0, 0, 127, 1024),
        gDPPipeSync(),
        gDPSetTile(2, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        gDPSetTileSize(0, 0, 0, 15 << 2, 15 << 2),
        gDPTextureRectangle(80 << 2, 10 << 2, 95 << 2, 25 << 2, 0),
        f3d::gDPHalf1(pack16(0, 0)),
        f3d::gDPHalf2(pack16(4 << 10, 1 << 10)),
        gDPPipeSync(),
        // One cycle, no palette, no alpha compare, TEXEL0 x PRIM.
        f3d::gSPSetOtherModeH(20, 2, 0),
        f3d::gSPSetOtherModeH(14, 2, 0),
        f3d::gSPSetOtherModeH(12, 2, 0),
        f3d::gSPSetOtherModeL(0, 2, 0),
        gDPSetCombine(mux0, mux1),
        gDPSetPrimColor(0, 0, 200, 128, 255, 255),
        gDPSetTextureImage(0, 2, 8, direct),
        gDPSetTile(0, 2, 2, 0, 7, 0, 0, 0, 0, 0, 0, 0),
        gDPLoadSync(),
        gDPLoadTile(7, 0, 0, 7 << 2, 7 << 2),
        gDPPipeSync(),
        gDPSetTile(0, 2, 2, 0, 0, 0, 0, 3, 0, 0, 3, 0),
        gDPSetTileSize(0, 0, 0, 7 << 2, 7 << 2),
        gDPSetScissor(0, 0, 0, 120 << 2, 240 << 2),
        gDPTextureRectangle(110 << 2, 10 << 2, 126 << 2, 26 << 2, 0),
        f3d::gDPHalf1(pack16(0, 0)),
        f3d::gDPHalf2(pack16(1 << 10, 1 << 10)),
        gDPSetScissor(0, 0, 0, 320 << 2, 240 << 2),
        gDPTextureRectangle(130 << 2, 10 << 2, (146 << 2) + 3, (26 << 2) + 2, 0),
        f3d::gDPHalf1(pack16(0, 0)),
        f3d::gDPHalf2(pack16(1 << 10, 1 << 10)),
        gDPTextureRectangle(150 << 2, 200 << 2, 170 << 2, 239 << 2, 0),
        f3d::gDPHalf1(pack16(0, 0)),
        f3d::gDPHalf2(pack16(1 << 10, 1 << 10)),
        gDPFullSync(),
        f3d::gSPEndDisplayList(),
    };
    ASSERT_TRUE(draw_captured(frames, clear, frame));
    EXPECT_EQ(drimzel::frames_drawn, 2u);
    EXPECT_FALSE(fs::exists(frames / "frame-1.txt")) << "only the frame named is saved";

    const frame_reference::Task task = frame_reference::read_task(frames / "frame-2.txt");
    ASSERT_TRUE(task.has_image) << program_process::read_text(frames / "frame-2.txt");
    EXPECT_EQ(task.display_list, frame_list & 0x3FFFFFF);
    ASSERT_EQ(task.clear_lists.size(), 1u);
    EXPECT_EQ(task.image, framebuffer);
    EXPECT_EQ(task.width, 320u);
    EXPECT_EQ(task.height, 240u);
    EXPECT_EQ(task.size, 2u);
    // Its counts: the frames drawn with it, and no picture presented yet (no
    // screen update came).
    EXPECT_NE(program_process::read_text(frames / "frame-2.txt")
                  .find("\nframes_drawn 2\npresents 0\npresents_passed_over 0\n"),
              std::string::npos)
        << program_process::read_text(frames / "frame-2.txt");
    const frame_reference::Snapshot memory(frames / "frame-2.rdram");
    ASSERT_TRUE(memory.valid());
    const frame_reference::Drawing expected = frame_reference::draw(memory, task);
    ASSERT_EQ(expected.beyond, "");

    // The picture as the PNG holds it, without the coverage bit.
    std::vector<uint8_t> rgba;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(frame_reference::read_png(frames / "frame-2.png", rgba, w, h));
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 240u);
    const frame_reference::Differences d = frame_reference::compare_opaque(expected.picture, rgba);
    EXPECT_EQ(d.count, 0u) << d.text;
}

// A matrix as the microcode reads it: the whole parts of its sixteen
// elements (row by row), then their fractions.
void put_matrix(testkit::Rdram& rdram, uint32_t address, const std::array<double, 16>& m) {
    for (uint32_t n = 0; n < 16; n++) {
        const uint32_t fixed = uint32_t(int32_t(std::lround(m[n] * 65536.0)));
        rdram.w16(address + 2 * n, uint16_t(fixed >> 16));
        rdram.w16(address + 32 + 2 * n, uint16_t(fixed));
    }
}

struct TestVertex {
    int16_t x, y, z, s, t;
    uint8_t r, g, b, a;
};

void put_vertices(testkit::Rdram& rdram, uint32_t address, const std::vector<TestVertex>& vertices) {
    for (const TestVertex& v : vertices) {
        rdram.w16(address, uint16_t(v.x));
        rdram.w16(address + 2, uint16_t(v.y));
        rdram.w16(address + 4, uint16_t(v.z));
        rdram.w16(address + 6, 0);
        rdram.w16(address + 8, uint16_t(v.s));
        rdram.w16(address + 10, uint16_t(v.t));
        rdram.w32(address + 12, (uint32_t(v.r) << 24) | (uint32_t(v.g) << 16) | (uint32_t(v.b) << 8) | v.a);
        address += 16;
    }
}

// The combiner's mux words for one formula (colour a, b, c, d; alpha a, b,
// c, d) in both cycles.
std::pair<uint32_t, uint32_t> combine_mux(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab,
                                          uint32_t ac, uint32_t ad) {
    const uint32_t mux0 = (a << 20) | (c << 15) | (aa << 12) | (ac << 9) | (a << 5) | c;
    const uint32_t mux1 = (b << 28) | (d << 15) | (ab << 12) | (ad << 9) | (b << 24) | (aa << 21) | (ac << 18) |
                          (d << 6) | (ab << 3) | ad;
    return {mux0, mux1};
}

// The vertex memory of the 3D frame below: the words a fault changes.
constexpr uint32_t scene_vertices = 0x80300800;

// A frame drawn by the renderer from its lists (`clear`, `frame`) and
// captured, and the captured memory drawn again by the reference.
// A 3D scene's memory on the renderer's and the reference's picture: an
// orthographic projection (x and y in pixels from the picture's centre, y
// up) or a perspective one, the viewport the whole picture, a depth buffer
// cleared to the far end and the picture to dark blue.
struct Scene {
    static constexpr uint32_t framebuffer = 0x100000, depth = 0x180000;
    static constexpr uint32_t viewport = 0x80300600, ortho = 0x80300640, perspective = 0x80300680,
                              identity = 0x803006C0, vertices = scene_vertices, textures = 0x80310000;

    explicit Scene(testkit::Rdram& rdram) {
        rdram.words(viewport, {(640u << 16) | 480u, (511u << 16), (640u << 16) | 480u, (511u << 16)});
        put_matrix(rdram, ortho, {1.0 / 160, 0, 0, 0, 0, 1.0 / 120, 0, 0, 0, 0, 1.0 / 1024, 0, 0, 0, 0, 1});
        const double n = 50, f = 1000, cot = 1.5;
        put_matrix(rdram, perspective,
                   {cot * 0.75, 0, 0, 0, 0, cot, 0, 0, 0, 0, (n + f) / (n - f), -1, 0, 0, 2 * n * f / (n - f), 0});
        put_matrix(rdram, identity, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    }

    static veltra_test::Commands clear() {
        using namespace veltra_test::rdp;
        namespace f3d = veltra_test::f3d;
        return {
            gDPSetColorImage(0, 2, 320, depth),
            f3d::gSPSetOtherModeH(20, 2, 3u << 20),
            gDPSetFillColor(0xFFFCFFFC),
            gDPFillRectangle(0, 0, 319, 239),
            gDPPipeSync(),
            gDPSetColorImage(0, 2, 320, framebuffer),
            gDPSetFillColor(fill_pair(0x0843)),
            gDPFillRectangle(0, 0, 319, 239),
            gDPFullSync(),
            f3d::gSPEndDisplayList(),
        };
    }

    // The frame's start: images, scissor, viewport, the orthographic
    // matrices, 1-cycle point-sampled perspective texturing without a
    // palette or level of detail, no alpha compare, shaded and smooth.
    static veltra_test::Commands start() {
        using namespace veltra_test::rdp;
        namespace f3d = veltra_test::f3d;
        return {
            gDPSetColorImage(0, 2, 320, framebuffer),
            gDPSetDepthImage(depth),
            gDPSetScissor(0, 0, 0, 320 << 2, 240 << 2),
            f3d::gSPViewport(viewport),
            f3d::gSPMatrix(ortho, 1 | 2),
            f3d::gSPMatrix(identity, 2),
            gDPPipeSync(),
            f3d::gSPSetOtherModeH(12, 12, 1u << 19),
            f3d::gSPSetOtherModeL(0, 2, 0),
            f3d::gSPClearGeometryMode(0xFFFFFFFF),
            f3d::gSPSetGeometryMode(0x1 | 0x4 | 0x200),
            f3d::gSPTexture(0xFFFF, 0xFFFF, 0, 0, 1),
        };
    }
};

class CapturedFrame : public RendererGlueVulkanTest {
protected:
    struct Result {
        std::string beyond;
        frame_reference::Differences differences;
    };

    // Draws the frame on the renderer, capturing it.
    void draw() { draw_captured(frames, clear, frame); }

    // The captured picture against the reference's drawing of the captured
    // memory with some words changed (address, word).
    Result compare(const std::vector<std::pair<uint32_t, uint32_t>>& changes) {
        const frame_reference::Task task = frame_reference::read_task(frames / "frame-2.txt");
        frame_reference::Snapshot memory(frames / "frame-2.rdram");
        for (const auto& [address, word] : changes) memory.w32(address, word);
        EXPECT_TRUE(memory.valid());
        const frame_reference::Drawing expected = frame_reference::draw(memory, task);
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(frame_reference::read_png(frames / "frame-2.png", rgba, w, h));
        if (w != 320 || h != 240) return {"a picture of another size", {}};
        return {expected.beyond, frame_reference::compare_opaque(expected.picture, rgba)};
    }

    // An 8 x 8 RGBA16 texture of two colours a texel apart, opaque.
    void put_checkerboard(uint32_t texture) {
        for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 8; x++)
                rdram.w16(texture + 2 * (8 * y + x), uint16_t(((x + y) % 2 != 0 ? (28u << 11) | (20u << 6) | (4u << 1)
                                                                                : (3u << 11) | (9u << 6) | (30u << 1)) |
                                                              1));
    }

    // The commands that load that texture into tile 0, wrapping.
    static veltra_test::Commands load_checkerboard(uint32_t texture) {
        using namespace veltra_test::rdp;
        return {
            gDPSetTextureImage(0, 2, 8, texture),
            gDPSetTile(0, 2, 2, 0, 7, 0, 0, 0, 0, 0, 0, 0),
            gDPLoadSync(),
            gDPLoadTile(7, 0, 0, 7 << 2, 7 << 2),
            gDPPipeSync(),
            gDPSetTile(0, 2, 2, 0, 0, 0, 0, 3, 0, 0, 3, 0),
            gDPSetTileSize(0, 0, 0, 7 << 2, 7 << 2),
        };
    }

    veltra_test::Commands clear, frame;
    fs::path frames = dir.path / "frames";
};

// A frame of triangles through the microcode's matrices and viewport, drawn
// by the renderer and by the reference; the comparison's differences.
class TriangleFrame : public CapturedFrame {
protected:
    void SetUp() override {
        RendererGlueVulkanTest::SetUp();
        if (IsSkipped()) return;
        using namespace veltra_test::rdp;
        namespace f3d = veltra_test::f3d;
        namespace f3dex = veltra_test::f3dex;
        constexpr uint32_t framebuffer = Scene::framebuffer, depth = Scene::depth, viewport = Scene::viewport,
                           ortho = Scene::ortho, perspective = Scene::perspective, identity = Scene::identity,
                           texture = 0x80300400, lights = 0x80300700;
        // The viewport the whole picture, depths 0 to 1; the perspective
        // looks down -z, near 50, far 1000.
        const Scene scene(rdram);
        put_checkerboard(texture);
        put_vertices(rdram, scene_vertices,
                     {
                         // 0-2: a smooth-shaded triangle at depth 0 (ortho).
                         {-140, 100, 0, 0, 0, 255, 0, 0, 255},
                         {-20, 100, 0, 0, 0, 0, 255, 0, 255},
                         {-80, -10, 0, 0, 0, 0, 0, 255, 255},
                         // 3-5: a flat triangle behind it, partly hidden.
                         {-100, 60, 200, 0, 0, 250, 250, 60, 255},
                         {10, 40, 200, 0, 0, 250, 250, 60, 255},
                         {-90, -60, 200, 0, 0, 250, 250, 60, 255},
                         // 6-8: a triangle wound the other way (below), culled.
                         {40, 100, 0, 0, 0, 255, 255, 255, 255},
                         {40, 10, 0, 0, 0, 255, 255, 255, 255},
                         {140, 100, 0, 0, 0, 255, 255, 255, 255},
                     });
        put_vertices(rdram, scene_vertices + 9 * 16,
                     {
                         // 9-12: a textured floor in perspective, 8 texels
                         // twice over (s10.5), one corner behind the near plane.
                         {-100, -60, -100, 0, 0, 255, 255, 255, 255},
                         {100, -60, -100, 16 << 5, 0, 255, 255, 255, 255},
                         {100, -60, -600, 16 << 5, 16 << 5, 200, 200, 200, 255},
                         {-100, -60, 20, 0, 16 << 5, 255, 255, 255, 255},
                         // 13-16: the texture filtered, 8 texels over 50 pixels (ortho).
                         {-15, 100, 0, 0, 0, 255, 255, 255, 255},
                         {-15, 50, 0, 0, 8 << 5, 255, 255, 255, 255},
                         {35, 50, 0, 8 << 5, 8 << 5, 255, 255, 255, 255},
                         {35, 100, 0, 8 << 5, 0, 255, 255, 255, 255},
                         // 17-19: a flat translucent triangle over the floor,
                         // the first vertex's colour half opaque.
                         {20, -20, -10, 0, 0, 255, 40, 40, 128},
                         {150, -100, -10, 0, 0, 0, 255, 0, 255},
                         {150, -20, -10, 0, 0, 0, 255, 0, 255},
                         // 20-22: a lit triangle, its normals in the colour bytes.
                         {45, 95, 0, 0, 0, 0, 0, 127, 255},
                         {45, 5, 0, 0, 0, 90, 0, 90, 255},
                         {140, 95, 0, 0, 0, 0, uint8_t(-90), 90, 255},
                     });
        // One directional light from the upper right and the ambient one.
        for (uint32_t k = 0; k < 16; k++) {
            static constexpr uint8_t sun[16] = {220, 160, 90, 0, 220, 160, 90, 0, 60, 50, 90, 0};
            static constexpr uint8_t ambient[16] = {30, 40, 60, 0, 30, 40, 60, 0};
            rdram.w8(lights + k, sun[k]);
            rdram.w8(lights + 16 + k, ambient[k]);
        }
        const auto [shade0, shade1] = combine_mux(15, 15, 31, 4, 7, 7, 7, 4);
        const auto [textured0, textured1] = combine_mux(1, 15, 4, 7, 7, 7, 7, 4);
        const uint32_t opaque_z = 0x10 | 0x20; // compare and update, opaque
        // Compare, no update, translucent depth; force blend, in and memory
        // by the in alpha, in both cycles' settings.
        const uint32_t translucent_z = 0x10 | 0x40 | 0x200 | (2u << 10) | 0x4000 | (1u << 22) | (1u << 20);
        clear = Scene::clear();
        frame = {
            gDPSetColorImage(0, 2, 320, framebuffer),
            gDPSetDepthImage(depth),
            gDPSetScissor(0, 0, 0, 320 << 2, 240 << 2),
            f3d::gSPViewport(viewport),
            f3d::gSPMatrix(ortho, 1 | 2),
            f3d::gSPMatrix(identity, 2),
            gDPPipeSync(),
            f3d::gSPSetOtherModeH(20, 2, 0),
            f3d::gSPSetOtherModeH(19, 1, 1u << 19),
            f3d::gSPSetOtherModeH(12, 2, 0),
            f3d::gSPSetOtherModeL(0, 2, 0),
            f3d::gSPSetOtherModeL(3, 29, opaque_z),
            gDPSetCombine(shade0, shade1),
            f3d::gSPTexture(0xFFFF, 0xFFFF, 0, 0, 0),
            f3d::gSPClearGeometryMode(0xFFFFFFFF),
            f3d::gSPSetGeometryMode(0x1 | 0x4 | 0x200 | 0x2000),
            f3dex::gSPVertex(scene_vertices, 9, 0),
            // Front faces wind anticlockwise as the model sees them.
            f3dex::gSP1Triangle(0, 2, 1),
            f3dex::gSP2Triangles(3, 5, 4, 6, 8, 7),
            // The floor: perspective, TEXEL0 x SHADE, the texture wrapping.
            gDPPipeSync(),
            f3d::gSPMatrix(perspective, 1 | 2),
            gDPSetCombine(textured0, textured1),
            f3d::gSPTexture(0xFFFF, 0xFFFF, 0, 0, 1),
        };
        const veltra_test::Commands load = load_checkerboard(texture);
        frame.insert(frame.end(), load.begin(), load.end());
        frame.insert(frame.end(), {
                                      f3dex::gSPVertex(scene_vertices + 9 * 16, 4, 0),
                                      f3dex::gSP2Triangles(0, 1, 2, 0, 2, 3),
                                      // The bilinear filter (the RDP's three-point blend).
                                      gDPPipeSync(),
                                      f3d::gSPMatrix(ortho, 1 | 2),
                                      f3d::gSPSetOtherModeH(12, 2, 2u << 12),
                                      f3dex::gSPVertex(scene_vertices + 13 * 16, 4, 0),
                                      f3dex::gSP2Triangles(0, 1, 2, 0, 2, 3),
                                      // Blended with memory: pixel x its alpha + memory x (1 - alpha).
                                      gDPPipeSync(),
                                      gDPSetCombine(shade0, shade1),
                                      f3d::gSPTexture(0xFFFF, 0xFFFF, 0, 0, 0),
                                      f3d::gSPSetOtherModeL(3, 29, translucent_z),
                                      f3d::gSPClearGeometryMode(0x200),
                                      f3dex::gSPVertex(scene_vertices + 17 * 16, 3, 0),
                                      f3dex::gSP1Triangle(0, 1, 2),
                                      // Lit, smooth-shaded.
                                      gDPPipeSync(),
                                      f3d::gSPSetOtherModeL(3, 29, opaque_z),
                                      f3d::gSPSetGeometryMode(0x20000 | 0x200),
                                      f3d::gSPNumLights(1),
                                      f3d::gSPLight(lights, 1),
                                      f3d::gSPLight(lights + 16, 2),
                                      f3dex::gSPVertex(scene_vertices + 20 * 16, 3, 0),
                                      f3dex::gSP1Triangle(0, 1, 2),
                                      gDPFullSync(),
                                      f3d::gSPEndDisplayList(),
                                  });
    }
};

// A face seen edge-on: a quad of 64 texels across 0.74 pixels, slanted so
// that each row's pixel samples it elsewhere, over a checkerboard of single
// texels. Where the renderer's rasteriser puts its corners moves each row's
// texel coordinate by up to a third of a texel (1/256 pixel).
class SliverFrame : public CapturedFrame {
protected:
    static constexpr uint32_t texture = 0x80300400, model = 0x80300700;
    void SetUp() override {
        RendererGlueVulkanTest::SetUp();
        if (IsSkipped()) return;
        using namespace veltra_test::rdp;
        namespace f3d = veltra_test::f3d;
        namespace f3dex = veltra_test::f3dex;
        const Scene scene(rdram);
        put_checkerboard(texture);
        // x' = 0.37 x + 0.013 y - 149.8 (pixels from the centre): the quad
        // 0.74 pixels wide about x = 10.2 at its middle row.
        put_matrix(rdram, model, {0.37, 0, 0, 0, 0.013, 1, 0, 0, 0, 0, 1, 0, -149.8, 0, 0, 1});
        // 64 texels across (s10.5), the middle of a row of them.
        put_vertices(rdram, scene_vertices,
                     {
                         {-1, -40, 0, 0, 16, 255, 255, 255, 255},
                         {1, -40, 0, 64 << 5, 16, 255, 255, 255, 255},
                         {1, 40, 0, 64 << 5, 16, 255, 255, 255, 255},
                         {-1, 40, 0, 0, 16, 255, 255, 255, 255},
                     });
        const auto [textured0, textured1] = combine_mux(1, 15, 4, 7, 7, 7, 7, 4);
        clear = Scene::clear();
        frame = Scene::start();
        frame.insert(frame.end(), {
                                      f3d::gSPMatrix(model, 2),
                                      f3d::gSPSetOtherModeH(20, 2, 0),
                                      f3d::gSPSetOtherModeH(12, 2, 0),
                                      f3d::gSPSetOtherModeL(3, 29, 0),
                                      gDPSetCombine(textured0, textured1),
                                  });
        const veltra_test::Commands load = load_checkerboard(texture);
        frame.insert(frame.end(), load.begin(), load.end());
        frame.insert(frame.end(), {
                                      f3dex::gSPVertex(scene_vertices, 4, 0),
                                      f3dex::gSP2Triangles(0, 1, 2, 0, 2, 3),
                                      gDPFullSync(),
                                      f3d::gSPEndDisplayList(),
                                  });
    }
};

// Each row's pixel may read the texels its coordinate reaches as the
// corners move on the grid, no others: the same quad a texel over is a
// fault.
TEST_F(SliverFrame, TheReferenceTakesTheRenderersEdgeOnFaceAndCatchesAShiftedTexture) {
    draw();
    const Result same = compare({});
    ASSERT_EQ(same.beyond, "");
    EXPECT_EQ(same.differences.count, 0u) << same.differences.text;
    // Every corner's s one texel on.
    const Result shifted = compare({{scene_vertices + 8, (1u << 5) << 16 | 16},
                                    {scene_vertices + 16 + 8, (65u << 5) << 16 | 16},
                                    {scene_vertices + 32 + 8, (65u << 5) << 16 | 16},
                                    {scene_vertices + 48 + 8, (1u << 5) << 16 | 16}});
    ASSERT_EQ(shifted.beyond, "");
    EXPECT_GT(shifted.differences.count, 10u);
}

// The comparison takes the renderer's triangles, and a fault in the lists
// (a wrong colour, a moved vertex) shows as pixels beyond its tolerance.
TEST_F(TriangleFrame, TheReferenceDrawsTheTrianglesOfTheRendererAndCatchesAChangedWord) {
    draw();
    const Result same = compare({});
    ASSERT_EQ(same.beyond, "");
    EXPECT_EQ(same.differences.count, 0u) << same.differences.text;

    struct Fault {
        const char* name;
        uint32_t address, word;
    };
    const Fault faults[] = {
        // The second vertex's colour: green becomes a darker green.
        {"a wrong colour", scene_vertices + 16 + 12, 0x00C000FF},
        // The third vertex's x from -80 to -60 (pixels, as the projection
        // and viewport map them).
        {"a moved vertex", scene_vertices + 2 * 16, (uint32_t(uint16_t(int16_t(-60))) << 16) | uint16_t(int16_t(-10))},
        // The same vertex one pixel over: its two edges move beyond the band.
        {"a vertex a pixel over", scene_vertices + 2 * 16,
         (uint32_t(uint16_t(int16_t(-79))) << 16) | uint16_t(int16_t(-10))},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        // The renderer drew the true lists; the reference the changed ones.
        const Result changed = compare({{fault.address & 0x7FFFFF, fault.word}});
        ASSERT_EQ(changed.beyond, "");
        EXPECT_GT(changed.differences.count, 20u) << fault.name;
        std::printf("%s: %u differences\n", fault.name, changed.differences.count);
    }
}

// The reference's drawing of the list at 0x80200000 into a 320 x 240
// 16-bit colour image at 0x100000, from `rdram` saved as a capture saves it.
frame_reference::Drawing reference_drawing(const testkit::Rdram& rdram, frame_reference::Trace* trace = nullptr) {
    testkit::TempDir dir{"frame-reference"};
    std::ofstream(dir.path / "frame.rdram", std::ios::binary)
        .write(reinterpret_cast<const char*>(rdram.get()), std::streamsize(frame_reference::Snapshot::size));
    frame_reference::Task task;
    task.display_list = 0x200000;
    task.has_image = true;
    task.image = 0x100000;
    task.width = 320;
    task.height = 240;
    task.size = 2;
    return frame_reference::draw(frame_reference::Snapshot(dir.path / "frame.rdram"), task, trace);
}

// A task starts with the state the tasks before it left, which its memory
// does not hold: a drawing that reads state its own lists never set is not
// drawn, and says what it lacked.
TEST(FrameReference, ADrawingThatReadsStateTheListsDoNotSetStopsTheDrawing) {
    using namespace veltra_test::rdp;
    namespace f3d = veltra_test::f3d;
    namespace f3dex = veltra_test::f3dex;
    const auto [shade0, shade1] = combine_mux(15, 15, 31, 4, 7, 7, 7, 4);
    // A shaded triangle, with all it reads set.
    const veltra_test::Commands whole = {
        gDPSetColorImage(0, 2, 320, 0x100000), f3d::gSPSetOtherModeH(20, 2, 0),       f3d::gSPSetOtherModeL(0, 2, 0),
        f3d::gSPSetOtherModeL(3, 29, 0),       f3d::gSPClearGeometryMode(0xFFFFFFFF), gDPSetCombine(shade0, shade1),
        f3dex::gSPVertex(0x80300000, 3, 0),    f3dex::gSP1Triangle(0, 1, 2),          f3d::gSPEndDisplayList(),
    };
    struct Case {
        const char* name;
        std::size_t left_out; // the command left out of the list
        const char* beyond;   // the start of what the drawing says; empty: drawn
    };
    const Case cases[] = {
        {"all set", 0, ""},
        {"no cycle type", 1, "a triangle through other modes (high 00300000, low 00000000)"},
        {"no render mode", 3, "a triangle through other modes (high 00000000, low FFFFFFF8)"},
        {"no geometry mode", 4, "a triangle through a geometry mode (00033200)"},
        {"no combiner", 5, "a triangle through a combiner the task's lists do not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Rdram rdram;
        veltra_test::Commands list;
        for (std::size_t i = 0; i < whole.size(); i++)
            if (c.left_out == 0 || i != c.left_out) list.push_back(whole[i]);
        put_list(rdram, 0x80200000, list);
        const frame_reference::Drawing d = reference_drawing(rdram);
        if (c.beyond[0] == '\0') {
            EXPECT_EQ(d.beyond, "");
        } else {
            EXPECT_EQ(d.beyond.rfind(c.beyond, 0), 0u) << d.beyond;
        }
    }
}

// A rectangle whose combiner multiplies may be drawn a step apart, also
// where its product is the colour an exact rectangle left there before: the
// pixels it wrote take its rule, the others keep the exact one's.
TEST(FrameReference, AMultiplyingRectangleOverItsOwnColourAllowsAStep) {
    using namespace veltra_test::rdp;
    namespace f3d = veltra_test::f3d;
    constexpr uint32_t texture = 0x300000, framebuffer = 0x100000;
    constexpr uint16_t colour = (16u << 11) | (16u << 6) | (16u << 1) | 1u; // 16 x 255 / 256 stays 16
    testkit::Rdram rdram;
    for (uint32_t i = 0; i < 64; i++) rdram.w16(0x80000000 | (texture + 2 * i), colour);
    // (TEXEL0 - 0) x PRIM + 0 for colour and alpha, both cycles.
    const uint32_t mux0 = (1u << 20) | (3u << 15) | (1u << 12) | (3u << 9) | (1u << 5) | 3u;
    const uint32_t mux1 = (15u << 28) | (7u << 15) | (7u << 12) | (7u << 9) | (15u << 24) | (1u << 21) | (3u << 18) |
                          (7u << 6) | (7u << 3) | 7u;
    // A copy-mode rectangle over pixels 8..15, then a 1-cycle one of the
    // texture times a white primitive colour over 8..11.
    put_list(rdram, 0x80200000,
             {
                 gDPSetColorImage(0, 2, 320, framebuffer),
                 gDPSetScissor(0, 0, 0, 320 << 2, 240 << 2),
                 f3d::gSPSetOtherModeH(20, 2, 2u << 20),
                 f3d::gSPSetOtherModeH(14, 2, 0),
                 f3d::gSPSetOtherModeH(12, 2, 0),
                 f3d::gSPSetOtherModeL(0, 2, 0),
                 f3d::gSPSetOtherModeL(3, 29, 0),
                 gDPSetTextureImage(0, 2, 8, texture),
                 gDPSetTile(0, 2, 2, 0, 7, 0, 0, 0, 0, 0, 0, 0),
                 gDPLoadSync(),
                 gDPLoadTile(7, 0, 0, 7 << 2, 7 << 2),
                 gDPPipeSync(),
                 gDPSetTile(0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                 gDPSetTileSize(0, 0, 0, 7 << 2, 7 << 2),
                 gDPTextureRectangle(8 << 2, 8 << 2, 15 << 2, 15 << 2, 0),
                 f3d::gDPHalf1(pack16(0, 0)),
                 f3d::gDPHalf2(pack16(4 << 10, 1 << 10)),
                 gDPPipeSync(),
                 f3d::gSPSetOtherModeH(20, 2, 0),
                 gDPSetCombine(mux0, mux1),
                 gDPSetPrimColor(0, 0, 255, 255, 255, 255),
                 gDPTextureRectangle(8 << 2, 8 << 2, 12 << 2, 12 << 2, 0),
                 f3d::gDPHalf1(pack16(0, 0)),
                 f3d::gDPHalf2(pack16(1 << 10, 1 << 10)),
                 gDPFullSync(),
                 f3d::gSPEndDisplayList(),
             });
    const frame_reference::Drawing expected = reference_drawing(rdram);
    ASSERT_EQ(expected.beyond, "");
    ASSERT_EQ(expected.picture.colours[std::size_t(9) * 320 + 9].front() & 0xFFFE, colour & 0xFFFE);

    // The picture the reference expects, with green a step up at `raised`.
    const auto drawn = [&](const std::vector<std::pair<uint32_t, uint32_t>>& raised) {
        std::vector<uint8_t> rgba;
        for (std::size_t i = 0; i < expected.picture.colours.size(); i++) {
            const uint16_t c = expected.picture.colours[i].front();
            uint32_t g = (c >> 6) & 31;
            for (const auto& [x, y] : raised)
                if (i == std::size_t(y) * 320 + x) g++;
            rgba.insert(rgba.end(),
                        {uint8_t(((c >> 11) & 31) << 3), uint8_t(g << 3), uint8_t(((c >> 1) & 31) << 3), 255});
        }
        return rgba;
    };
    EXPECT_EQ(frame_reference::compare_opaque(expected.picture, drawn({{8, 8}, {11, 11}, {9, 10}})).count, 0u)
        << "the multiplying rectangle's pixels";
    EXPECT_EQ(frame_reference::compare_opaque(expected.picture, drawn({{12, 12}, {15, 8}})).count, 2u)
        << "the exact rectangle's own pixels";
}

// The combiner's mux words for two cycles (each colour a, b, c, d; alpha
// a, b, c, d).
std::pair<uint32_t, uint32_t> combine_cycles(const std::array<uint32_t, 8>& c0, const std::array<uint32_t, 8>& c1) {
    const uint32_t mux0 = (c0[0] << 20) | (c0[2] << 15) | (c0[4] << 12) | (c0[6] << 9) | (c1[0] << 5) | c1[2];
    const uint32_t mux1 = (c0[1] << 28) | (c1[1] << 24) | (c1[4] << 21) | (c1[6] << 18) | (c0[3] << 15) |
                          (c0[5] << 12) | (c0[7] << 9) | (c1[3] << 6) | (c1[5] << 3) | c1[7];
    return {mux0, mux1};
}

// Render modes as the console's headers compose them: the flags, and the
// blender's P, A, M, B of the first cycle (bits 30, 26, 22, 18) and the
// second (28, 24, 20, 16).
namespace render_mode {
constexpr uint32_t z_compare = 0x10, z_update = 0x20, xlu = 0x800, decal = 0xC00, force_blend = 0x4000;
constexpr uint32_t first(uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
    return (p << 30) | (a << 26) | (m << 22) | (b << 18);
}
constexpr uint32_t second(uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
    return (p << 28) | (a << 24) | (m << 20) | (b << 16);
}
// G_RM_FOG_SHADE_A: fog colour by the shade's alpha over the pixel.
constexpr uint32_t fog_shade_a = first(3, 2, 0, 0);
// G_RM_OPA_SURF2 and G_RM_ZB_OPA_SURF2: the pixel, blended with itself.
constexpr uint32_t opa_surf2 = force_blend | second(0, 3, 0, 2);
constexpr uint32_t zb_opa_surf2 = z_compare | z_update | opa_surf2;
// G_RM_ZB_XLU_SURF2: the pixel over memory by its alpha.
constexpr uint32_t zb_xlu_surf2 = z_compare | xlu | force_blend | second(0, 0, 1, 0);
// G_RM_ZB_OPA_SURF / G_RM_ZB_OPA_DECAL (one cycle, both cycles' fields).
constexpr uint32_t zb_opa_surf = z_compare | z_update | force_blend | first(0, 3, 0, 2) | second(0, 3, 0, 2);
constexpr uint32_t zb_opa_decal = z_compare | decal | first(0, 0, 1, 1) | second(0, 0, 1, 1);
} // namespace render_mode

// A texture rectangle blended with the picture in memory, as the menus'
// translucent panels draw: a black primitive colour over a red fill by an
// intensity texture's texels, whose whole byte is the alpha (half here), so
// the red under it is halved; where it does not reach the red stays.
TEST(FrameReference, ARectangleBlendedWithMemoryMixesOverWhatItCovers) {
    using namespace veltra_test::rdp;
    namespace f3d = veltra_test::f3d;
    constexpr uint32_t texture = 0x300000, framebuffer = 0x100000;
    constexpr uint16_t red = (31u << 11) | 1u;
    testkit::Rdram rdram;
    for (uint32_t i = 0; i < 64; i++) rdram.w8(0x80000000 | (texture + i), 0x80);
    // PRIM for the colour, TEXEL0 for the alpha, both cycles.
    const auto [mux0, mux1] = combine_cycles({15, 15, 31, 3, 7, 7, 7, 1}, {15, 15, 31, 3, 7, 7, 7, 1});
    constexpr uint32_t over_memory =
        render_mode::force_blend | render_mode::first(0, 0, 1, 0) | render_mode::second(0, 0, 1, 0);
    put_list(rdram, 0x80200000,
             {
                 gDPSetColorImage(0, 2, 320, framebuffer),
                 gDPSetScissor(0, 0, 0, 320 << 2, 240 << 2),
                 f3d::gSPSetOtherModeH(20, 2, 3u << 20),
                 f3d::gSPSetOtherModeL(0, 2, 0),
                 f3d::gSPSetOtherModeL(3, 29, 0),
                 gDPSetFillColor((uint32_t(red) << 16) | red),
                 gDPFillRectangle(8, 8, 23, 23),
                 gDPPipeSync(),
                 f3d::gSPSetOtherModeH(20, 2, 0),
                 f3d::gSPSetOtherModeH(14, 2, 0),
                 f3d::gSPSetOtherModeH(12, 2, 0),
                 f3d::gSPSetOtherModeL(3, 29, over_memory),
                 gDPSetCombine(mux0, mux1),
                 gDPSetPrimColor(0, 0, 0, 0, 0, 255),
                 gDPSetTextureImage(4, 1, 8, texture),
                 gDPSetTile(4, 1, 1, 0, 7, 0, 0, 0, 0, 0, 0, 0),
                 gDPLoadSync(),
                 gDPLoadTile(7, 0, 0, 7 << 2, 7 << 2),
                 gDPPipeSync(),
                 gDPSetTile(4, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                 gDPSetTileSize(0, 0, 0, 7 << 2, 7 << 2),
                 gDPTextureRectangle(4 << 2, 4 << 2, 16 << 2, 16 << 2, 0),
                 f3d::gDPHalf1(pack16(0, 0)),
                 f3d::gDPHalf2(pack16(0, 0)),
                 gDPFullSync(),
                 f3d::gSPEndDisplayList(),
             });
    const frame_reference::Drawing expected = reference_drawing(rdram);
    ASSERT_EQ(expected.beyond, "");
    const auto at = [&](uint32_t x, uint32_t y) { return expected.picture.colours[std::size_t(y) * 320 + x]; };
    // Red under the rectangle: halved, 31 x 127 / 255 of a 5-bit step.
    ASSERT_EQ(at(10, 10).size(), 1u);
    EXPECT_EQ(at(10, 10).front() & 0xFFFE, (15u << 11)) << std::hex << at(10, 10).front();
    // Black under it: black; red beside it: red.
    EXPECT_EQ(at(5, 5).front() & 0xFFFE, 0u);
    EXPECT_EQ(at(20, 20).front() & 0xFFFE, red & 0xFFFE);
    // The rectangle drawn opaque (black over the red) is refused.
    std::vector<uint8_t> opaque;
    for (std::size_t i = 0; i < expected.picture.colours.size(); i++) {
        const uint16_t c = expected.picture.colours[i].front();
        const bool under = i % 320 >= 8 && i % 320 < 16 && i / 320 >= 8 && i / 320 < 16;
        opaque.insert(opaque.end(), {uint8_t(under ? 0 : ((c >> 11) & 31) << 3), 0, 0, 255});
    }
    EXPECT_EQ(frame_reference::compare_opaque(expected.picture, opaque).count, 64u);
}

// Bilinear-filtered texture rectangles of 4-bit textures without a
// palette, as the menus draw their labels and glyphs: the texture unit
// reads an RGBA texel as an intensity repeated in both halves of the byte,
// a colour-indexed one under the tile's palette number, in all four
// channels. A 16 x 2 texture of alternating texels (loaded by block as
// 16-bit ones) stretched to twice its size: pixel 8 samples texel 0,
// pixel 10 texel 1, pixel 9 lies midway between them and takes their
// mean, not either texel (a point sample's).
TEST(FrameReference, AFilteredRectangleReads4BitTexelsWithoutAPaletteAsIntensities) {
    using namespace veltra_test::rdp;
    namespace f3d = veltra_test::f3d;
    constexpr uint32_t texture = 0x300000, framebuffer = 0x100000;
    struct Case {
        const char* name;
        uint32_t fmt, palette;
        uint32_t even, odd;               // the texels, alternating
        uint32_t at_even, at_odd, midway; // the intensities drawn
        uint32_t misread;                 // texel 0 read another way
        bool apart;                       // the texels lie more than a 5-bit step apart: the mean is neither
    };
    const Case cases[] = {
        // 0x2 and 0xE as 0x22 and 0xEE; read as the bare value 2, black.
        {"RGBA 4-bit", 0, 0, 0x2, 0xE, 0x22, 0xEE, 0x88, 0x02, true},
        // Under palette 10: 0xA3 and 0xAC; without it 3, black.
        {"colour-indexed 4-bit", 2, 10, 0x3, 0xC, 0xA3, 0xAC, 0xA8, 0x03, false},
    };
    const auto [mux0, mux1] = combine_mux(15, 15, 31, 1, 7, 7, 7, 1);
    // An intensity in all four channels as RGBA5551.
    const auto grey = [](uint32_t i) {
        return uint16_t(((i >> 3) << 11) | ((i >> 3) << 6) | ((i >> 3) << 1) | (i >= 128 ? 1 : 0));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Rdram rdram;
        for (uint32_t i = 0; i < 16; i++) rdram.w8(0x80000000 | (texture + i), uint8_t((c.even << 4) | c.odd));
        put_list(rdram, 0x80200000,
                 {
                     gDPSetColorImage(0, 2, 320, framebuffer),
                     gDPSetScissor(0, 0, 0, 320 << 2, 240 << 2),
                     f3d::gSPSetOtherModeH(20, 2, 0),
                     f3d::gSPSetOtherModeH(14, 2, 0),
                     f3d::gSPSetOtherModeH(12, 2, 2u << 12),
                     f3d::gSPSetOtherModeL(0, 2, 0),
                     f3d::gSPSetOtherModeL(3, 29, 0),
                     gDPSetCombine(mux0, mux1),
                     gDPSetTextureImage(c.fmt, 2, 1, texture),
                     gDPSetTile(c.fmt, 2, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0),
                     gDPLoadSync(),
                     gDPLoadBlock(7, 0, 0, 7, 2048),
                     gDPPipeSync(),
                     gDPSetTile(c.fmt, 0, 1, 0, 0, c.palette, 0, 0, 0, 0, 0, 0),
                     gDPSetTileSize(0, 0, 0, 15 << 2, 1 << 2),
                     gDPTextureRectangle(8 << 2, 8 << 2, 24 << 2, 10 << 2, 0),
                     f3d::gDPHalf1(pack16(0, 0)),
                     f3d::gDPHalf2(pack16(1 << 9, 1 << 9)),
                     gDPFullSync(),
                     f3d::gSPEndDisplayList(),
                 });
        const frame_reference::Drawing d = reference_drawing(rdram);
        ASSERT_EQ(d.beyond, "");
        const auto at = [](uint32_t x) { return std::size_t(8) * 320 + x; };
        EXPECT_TRUE(d.picture.accepts(at(8), grey(c.at_even))) << std::hex << d.picture.colours[at(8)].front();
        EXPECT_TRUE(d.picture.accepts(at(10), grey(c.at_odd))) << std::hex << d.picture.colours[at(10)].front();
        EXPECT_TRUE(d.picture.accepts(at(9), grey(c.midway))) << std::hex << d.picture.colours[at(9)].front();
        for (uint32_t point : {c.at_even, c.at_odd}) {
            if (c.apart) {
                EXPECT_FALSE(d.picture.accepts(at(9), grey(point)));
            }
        }
        EXPECT_FALSE(d.picture.accepts(at(8), grey(c.misread)));
    }
}

// A blended rectangle over pixels the renderer may show a step off (a
// multiplying rectangle's) may show the blend over each of those colours;
// over an exact pixel, the one blend.
TEST(FrameReference, ARectangleBlendedOverPixelsAStepOffCarriesTheStep) {
    using namespace veltra_test::rdp;
    namespace f3d = veltra_test::f3d;
    constexpr uint32_t texture = 0x300000, framebuffer = 0x100000;
    constexpr uint16_t grey = (16u << 11) | (16u << 6) | (16u << 1) | 1u;
    testkit::Rdram rdram;
    for (uint32_t i = 0; i < 64; i++) rdram.w16(0x80000000 | (texture + 2 * i), grey);
    const auto [texel_mux0, texel_mux1] = combine_cycles({1, 15, 3, 7, 1, 7, 3, 7}, {1, 15, 3, 7, 1, 7, 3, 7});
    const auto [prim_mux0, prim_mux1] = combine_cycles({15, 15, 31, 3, 7, 7, 7, 3}, {15, 15, 31, 3, 7, 7, 7, 3});
    constexpr uint32_t over_memory =
        render_mode::force_blend | render_mode::first(0, 0, 1, 0) | render_mode::second(0, 0, 1, 0);
    put_list(rdram, 0x80200000,
             {
                 gDPSetColorImage(0, 2, 320, framebuffer),
                 gDPSetScissor(0, 0, 0, 320 << 2, 240 << 2),
                 f3d::gSPSetOtherModeH(20, 2, 3u << 20),
                 f3d::gSPSetOtherModeL(0, 2, 0),
                 f3d::gSPSetOtherModeL(3, 29, 0),
                 gDPSetFillColor((uint32_t(grey) << 16) | grey),
                 gDPFillRectangle(0, 0, 31, 31),
                 gDPPipeSync(),
                 // The texture times a white primitive colour over 8..15.
                 f3d::gSPSetOtherModeH(20, 2, 0),
                 f3d::gSPSetOtherModeH(14, 2, 0),
                 f3d::gSPSetOtherModeH(12, 2, 0),
                 gDPSetCombine(texel_mux0, texel_mux1),
                 gDPSetPrimColor(0, 0, 255, 255, 255, 255),
                 gDPSetTextureImage(0, 2, 8, texture),
                 gDPSetTile(0, 2, 2, 0, 7, 0, 0, 0, 0, 0, 0, 0),
                 gDPLoadSync(),
                 gDPLoadTile(7, 0, 0, 7 << 2, 7 << 2),
                 gDPPipeSync(),
                 gDPSetTile(0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                 gDPSetTileSize(0, 0, 0, 7 << 2, 7 << 2),
                 gDPTextureRectangle(8 << 2, 8 << 2, 16 << 2, 16 << 2, 0),
                 f3d::gDPHalf1(pack16(0, 0)),
                 f3d::gDPHalf2(pack16(1 << 10, 1 << 10)),
                 gDPPipeSync(),
                 // Black at half alpha blended over 4..23.
                 f3d::gSPSetOtherModeL(3, 29, over_memory),
                 gDPSetCombine(prim_mux0, prim_mux1),
                 gDPSetPrimColor(0, 0, 0, 0, 0, 128),
                 gDPTextureRectangle(4 << 2, 4 << 2, 24 << 2, 24 << 2, 0),
                 f3d::gDPHalf1(pack16(0, 0)),
                 f3d::gDPHalf2(pack16(1 << 10, 1 << 10)),
                 gDPFullSync(),
                 f3d::gSPEndDisplayList(),
             });
    const frame_reference::Drawing expected = reference_drawing(rdram);
    ASSERT_EQ(expected.beyond, "");
    const auto at = [&](uint32_t x, uint32_t y) { return expected.picture.colours[std::size_t(y) * 320 + x]; };
    // Over the exact grey: the one blend, about half of it.
    ASSERT_EQ(at(20, 20).size(), 1u);
    const uint16_t over_exact = at(20, 20).front();
    EXPECT_NEAR(double((over_exact >> 11) & 31), 8.0, 1.0) << std::hex << over_exact;
    // Over the multiplying rectangle's grey: that blend and the blends over
    // a step up and down, within a step.
    const std::vector<uint16_t> over_near = at(10, 10);
    EXPECT_NE(std::find(over_near.begin(), over_near.end(), over_exact), over_near.end());
    EXPECT_GE(over_near.size(), 2u);
    EXPECT_TRUE(expected.picture.near[std::size_t(10) * 320 + 10]);
}

// A quad of four vertices at `first` in vertex memory: from (x, y) to
// (x + w, y - h) at depth z (pixels from the picture's centre, y up), its
// texture coordinates from (s, t) to (s + sw, t + th) texels, one colour.
void put_quad(testkit::Rdram& rdram, uint32_t first, int16_t x, int16_t y, int16_t w, int16_t h, int16_t z, double s,
              double t, double sw, double th, std::array<uint8_t, 4> colour) {
    auto st = [](double v) { return int16_t(std::lround(v * 32)); };
    const auto [r, g, b, a] = colour;
    put_vertices(rdram, Scene::vertices + 16 * first,
                 {
                     {x, y, z, st(s), st(t), r, g, b, a},
                     {int16_t(x + w), y, z, st(s + sw), st(t), r, g, b, a},
                     {int16_t(x + w), int16_t(y - h), z, st(s + sw), st(t + th), r, g, b, a},
                     {x, int16_t(y - h), z, st(s), st(t + th), r, g, b, a},
                 });
}

// The quad's draw: its vertices loaded at 0 and its two triangles.
veltra_test::Commands draw_quad(uint32_t first) {
    namespace f3dex = veltra_test::f3dex;
    return {f3dex::gSPVertex(Scene::vertices + 16 * first, 4, 0), f3dex::gSP2Triangles(0, 1, 2, 0, 2, 3)};
}

veltra_test::Commands operator+(veltra_test::Commands a, const veltra_test::Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

uint16_t rgba5551(uint32_t r, uint32_t g, uint32_t b) {
    return uint16_t(((r >> 3) << 11) | ((g >> 3) << 6) | ((b >> 3) << 1));
}

// The test cartridge's fade-rectangle state, as the frame builder draws a
// viewport's dim (the menus set 128) after the viewport's 3D layers: a
// black primitive colour at alpha 128 halves what it covers, whatever the
// 3D layers' state (an opaque shade combiner, bilinear filtering, no
// blending) left, and a pixel on a triangle's edge, which the renderer may
// or may not have drawn, may show either halved. A red fill at 8..23, a
// green quad over 120..160 x 80..120 drawn through the cartridge's 3D
// layer state; one dim over 4..16, one over the quad.
TEST(FrameReference, TheCartridgesFadeRectangleHalvesWhatTheLayersDrew) {
    using namespace veltra_test::rdp;
    namespace f3d = veltra_test::f3d;
    namespace f3dex = veltra_test::f3dex;
    constexpr uint16_t red = (31u << 11) | 1u;
    testkit::synthetic_rom rom(8u << 20, 1);
    testkit::plant_render_state_lists(rom);
    const auto drawing = [&](bool dimmed) {
        testkit::Rdram rdram;
        const Scene scene(rdram);
        // Each list within the room before the next game data.
        for (uint32_t list : {drimzel::frame::layer_3d_display_list, drimzel::frame::fade_rect_display_list})
            for (uint32_t b = 0; b < 0x68; b++)
                rdram.w8(list + b, rom.bytes()[testkit::synthetic_rom::rom_offset(list) + b]);
        put_quad(rdram, 0, -40, 40, 40, 40, 0, 0, 0, 0, 0, {0, 255, 0, 255});
        const auto dim = [](uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
            return veltra_test::Commands{f3d::gSPDisplayList(drimzel::frame::fade_rect_display_list),
                                         gDPSetPrimColor(0, 0, 0, 0, 0, 128),
                                         gDPTextureRectangle(ulx << 2, uly << 2, lrx << 2, lry << 2, 0),
                                         f3d::gDPHalf1(pack16(0, 0)), f3d::gDPHalf2(pack16(1 << 10, 1 << 10))};
        };
        put_list(
            rdram, 0x80200000,
            Scene::start() +
                veltra_test::Commands{f3d::gSPSetOtherModeH(20, 2, 3u << 20), f3d::gSPSetOtherModeL(3, 29, 0),
                                      gDPSetFillColor((uint32_t(red) << 16) | red), gDPFillRectangle(8, 8, 23, 23),
                                      gDPPipeSync(), f3d::gSPDisplayList(drimzel::frame::layer_3d_display_list)} +
                // Wound to face the viewer: the 3D layers cull back faces.
                veltra_test::Commands{f3dex::gSPVertex(Scene::vertices, 4, 0), f3dex::gSP2Triangles(0, 2, 1, 0, 3, 2)} +
                (dimmed ? dim(4, 4, 16, 16) + dim(100, 60, 180, 140) : veltra_test::Commands{}) +
                veltra_test::Commands{gDPFullSync(), f3d::gSPEndDisplayList()});
        return reference_drawing(rdram);
    };
    const frame_reference::Drawing plain = drawing(false), d = drawing(true);
    ASSERT_EQ(plain.beyond, "");
    ASSERT_EQ(d.beyond, "");
    const auto at = [](uint32_t x, uint32_t y) { return std::size_t(y) * 320 + x; };
    // 255 x 127 / 255 of red: 15 of 31.
    EXPECT_TRUE(d.picture.accepts(at(10, 10), (15u << 11) | 1u)) << std::hex << d.picture.colours[at(10, 10)].front();
    EXPECT_FALSE(d.picture.accepts(at(10, 10), 0x0001)) << "drawn opaque";
    EXPECT_TRUE(d.picture.accepts(at(20, 20), red));
    const uint16_t green = 31u << 6, halved_green = 15u << 6;
    EXPECT_TRUE(d.picture.accepts(at(140, 100), halved_green)) << std::hex << d.picture.colours[at(140, 100)].front();
    EXPECT_FALSE(d.picture.accepts(at(140, 100), green));
    // The quad's left edge: black or green before the dim, either halved after it.
    std::size_t edges = 0;
    for (uint32_t y = 82; y < 118; y++) {
        for (uint32_t x = 117; x < 124; x++) {
            const std::vector<uint16_t>& before = plain.picture.colours[at(x, y)];
            if (before.size() < 2) continue;
            edges++;
            EXPECT_TRUE(d.picture.accepts(at(x, y), 0)) << x << ", " << y;
            EXPECT_TRUE(d.picture.accepts(at(x, y), halved_green)) << x << ", " << y;
        }
    }
    EXPECT_GT(edges, 0u);
}

// The texture formats the reference reads, each loaded as a cartridge
// loads it: a 16 x 8 texture (the colour-indexed ones through a palette)
// whose texel (8, 5), on an odd row, holds one value and every other texel
// another. The quad maps it over 40 x 40 pixels, so that pixel (141, 107)
// samples (8.4, 5.4); a wrong row swap, line or format reads the other
// value.
TEST(FrameReference, DrawsTheTextureFormatsThroughTheirLoadsAndPalettes) {
    using namespace veltra_test::rdp;
    namespace f3d = veltra_test::f3d;
    enum Load { block, tile };
    struct Case {
        const char* name;
        uint32_t fmt, siz;
        Load load;
        uint32_t tlut;         // the palette type; 0 none
        uint32_t texel, other; // the texel's value at (8, 5) and elsewhere
        std::vector<uint16_t> palette;
        uint16_t expected, wrong; // RGBA5551 without the coverage bit
    };
    const Case cases[] = {
        {"RGBA16 by block", 0, 2, block, 0, 0xF801, 0x07C1, {}, rgba5551(255, 0, 0), rgba5551(0, 255, 0)},
        {"IA16 by tile", 3, 2, tile, 0, 0x80FF, 0x4040, {}, rgba5551(128, 128, 128), rgba5551(64, 64, 64)},
        // Entry 200 yellow, 7 black.
        {"CI8 by tile", 2, 1, tile, 2, 200, 7, {}, rgba5551(255, 255, 0), rgba5551(0, 0, 0)},
        // 0x5A = 90 in all four channels.
        {"I8 by block", 4, 1, block, 0, 0x5A, 0xC8, {}, rgba5551(90, 90, 90), rgba5551(200, 200, 200)},
        // Intensity 0xC (204), alpha 0x3.
        {"IA8 by tile", 3, 1, tile, 0, 0xC3, 0x1F, {}, rgba5551(204, 204, 204), rgba5551(17, 17, 17)},
        // 4-bit texels loaded by block as 16-bit ones. Entry 3 blue, 1 green.
        {"CI4 by block", 2, 0, block, 2, 3, 1, {0, 0x07C1, 0, 0x003F}, rgba5551(0, 0, 255), rgba5551(0, 255, 0)},
        // 0xA: 170.
        {"I4 by block", 4, 0, block, 0, 0xA, 0x3, {}, rgba5551(170, 170, 170), rgba5551(51, 51, 51)},
        // 0b1011: intensity 101 repeated downwards to 10110110 (182), alpha on.
        {"IA4 by block", 3, 0, block, 0, 0xB, 0x2, {}, rgba5551(182, 182, 182), rgba5551(36, 36, 36)},
    };
    constexpr uint32_t image = Scene::textures, tlut = Scene::textures + 0x1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Rdram rdram;
        const Scene scene(rdram);
        put_quad(rdram, 0, -40, 40, 40, 40, 0, 0, 0, 16, 8, {255, 255, 255, 255});
        for (uint32_t t = 0; t < 8; t++) {
            for (uint32_t s = 0; s < 16; s++) {
                const uint32_t v = s == 8 && t == 5 ? c.texel : c.other, i = t * 16 + s;
                if (c.siz == 2) rdram.w16(0x80000000 | (image + 2 * i), uint16_t(v));
                if (c.siz == 1) rdram.w8(0x80000000 | (image + i), uint8_t(v));
                if (c.siz == 0) {
                    const uint32_t a = 0x80000000 | (image + i / 2);
                    rdram.w8(a, uint8_t((i & 1) != 0 ? (rdram.r8(a) & 0xF0) | v : (rdram.r8(a) & 0x0F) | (v << 4)));
                }
            }
        }
        std::vector<uint16_t> palette = c.palette;
        if (c.tlut != 0 && palette.empty()) {
            palette.assign(256, 0x0001);
            palette[200] = 0xFFC1;
        }
        for (std::size_t i = 0; i < palette.size(); i++) rdram.w16(0x80000000 | (tlut + 2 * uint32_t(i)), palette[i]);
        // The row of 16 texels in 64-bit words.
        const uint32_t line = (16u << c.siz) / 16;
        veltra_test::Commands load;
        if (c.tlut != 0) {
            load = {gDPSetTextureImage(0, 2, 1, tlut), gDPSetTile(0, 0, 0, 256, 7, 0, 0, 0, 0, 0, 0, 0), gDPLoadSync(),
                    gDPLoadTLUTCmd(7, uint32_t(palette.size()) - 1)};
        }
        if (c.load == block) {
            // 4-bit texels go as 16-bit ones, a quarter as many.
            const uint32_t siz = c.siz == 0 ? 2 : c.siz, count = c.siz == 0 ? 32 : 128;
            load = load + veltra_test::Commands{gDPSetTextureImage(c.fmt, siz, 1, image),
                                                gDPSetTile(c.fmt, siz, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0), gDPLoadSync(),
                                                gDPLoadBlock(7, 0, 0, count - 1, 2048 / line)};
        } else {
            load = load + veltra_test::Commands{gDPSetTextureImage(c.fmt, c.siz, 16, image),
                                                gDPSetTile(c.fmt, c.siz, line, 0, 7, 0, 0, 0, 0, 0, 0, 0),
                                                gDPLoadSync(), gDPLoadTile(7, 0, 0, 15 << 2, 7 << 2)};
        }
        const auto [mux0, mux1] = combine_mux(15, 15, 31, 1, 7, 7, 7, 1);
        const veltra_test::Commands list =
            Scene::start() +
            veltra_test::Commands{f3d::gSPSetOtherModeH(14, 2, c.tlut << 14), f3d::gSPSetOtherModeH(20, 2, 0),
                                  f3d::gSPSetOtherModeL(3, 29, render_mode::zb_opa_surf), gDPSetCombine(mux0, mux1)} +
            load +
            veltra_test::Commands{gDPPipeSync(), gDPSetTile(c.fmt, c.siz, line, 0, 0, 0, 0, 3, 0, 0, 4, 0),
                                  gDPSetTileSize(0, 0, 0, 15 << 2, 7 << 2)} +
            draw_quad(0) + veltra_test::Commands{gDPFullSync(), f3d::gSPEndDisplayList()};
        put_list(rdram, 0x80200000, list);
        const frame_reference::Drawing d = reference_drawing(rdram);
        ASSERT_EQ(d.beyond, "");
        const std::size_t at = std::size_t(107) * 320 + 141;
        EXPECT_TRUE(d.picture.accepts(at, c.expected)) << std::hex << d.picture.colours[at].front();
        EXPECT_FALSE(d.picture.accepts(at, c.wrong));
        // A texel of the other value beside it.
        EXPECT_TRUE(d.picture.accepts(at + 6, c.wrong)) << std::hex << d.picture.colours[at + 6].front();
    }
}

// Two cycles, the fog blender, mip levels, decals and translucency, each
// over the quad of 40 x 40 pixels, its pixel (141, 107) taking the colour the
// published rules give (worked out below), not the one a fault would give.
TEST(FrameReference, DrawsTwoCyclesFogMipLevelsDecalsAndTranslucency) {
    using namespace veltra_test::rdp;
    namespace f3d = veltra_test::f3d;
    namespace rm = render_mode;
    using Commands = veltra_test::Commands;
    constexpr uint32_t two_cycles = 1u << 20, texture_lod = 1u << 16;
    // G_RM_PASS: the pixel through the first cycle.
    constexpr uint32_t pass = rm::first(0, 3, 0, 2);
    const auto [shade0, shade1] = combine_mux(15, 15, 31, 4, 7, 7, 7, 4);
    // (SHADE - 0) x PRIM, then (ENV - COMBINED) x ENV_ALPHA + COMBINED.
    const auto [lerp0, lerp1] = combine_cycles({4, 15, 3, 7, 7, 7, 7, 4}, {5, 0, 12, 0, 7, 7, 7, 0});
    // The shade through both cycles; the shade with the primitive's alpha.
    const auto [through0, through1] = combine_cycles({15, 15, 31, 4, 7, 7, 7, 4}, {15, 15, 31, 0, 7, 7, 7, 0});
    const auto [xlu0, xlu1] = combine_cycles({15, 15, 31, 4, 7, 7, 7, 3}, {15, 15, 31, 0, 7, 7, 7, 0});
    // G_CC_TRILERP, then the combined colour.
    const auto [trilerp0, trilerp1] = combine_cycles({2, 1, 13, 1, 2, 1, 0, 1}, {15, 15, 31, 0, 7, 7, 7, 0});
    // Three levels in one image, each one colour: 16 x 8 red, 8 x 4 blue,
    // 4 x 2 green, at TMEM words 0, 32 and 40.
    const Commands mip_levels = {
        gDPSetTextureImage(0, 2, 1, Scene::textures),
        gDPSetTile(0, 2, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0),
        gDPLoadSync(),
        gDPLoadBlock(7, 0, 0, 128 + 32 + 8 - 1, 0),
        gDPPipeSync(),
        gDPSetTile(0, 2, 4, 0, 0, 0, 0, 3, 0, 0, 4, 0),
        gDPSetTileSize(0, 0, 0, 15 << 2, 7 << 2),
        gDPSetTile(0, 2, 2, 32, 1, 0, 0, 2, 1, 0, 3, 1),
        gDPSetTileSize(1, 0, 0, 7 << 2, 3 << 2),
        gDPSetTile(0, 2, 1, 40, 2, 0, 0, 1, 2, 0, 2, 2),
        gDPSetTileSize(2, 0, 0, 3 << 2, 1 << 2),
        f3d::gSPTexture(0xFFFF, 0xFFFF, 2, 0, 1),
    };
    const Commands mip_modes = {f3d::gSPSetOtherModeH(16, 1, texture_lod), f3d::gSPSetOtherModeH(17, 2, 0),
                                f3d::gSPSetOtherModeH(20, 2, two_cycles),
                                f3d::gSPSetOtherModeL(3, 29, pass | rm::zb_opa_surf2),
                                gDPSetCombine(trilerp0, trilerp1)};
    struct Case {
        const char* name;
        Commands body;
        uint16_t expected;
        std::vector<uint16_t> wrong;
        // The viewport's depth translation (the scene's is 511).
        uint32_t depth_translate = 511;
    };
    const Commands opaque_shade = {f3d::gSPSetOtherModeH(20, 2, 0), f3d::gSPSetOtherModeL(3, 29, rm::zb_opa_surf),
                                   gDPSetCombine(shade0, shade1)};
    const Case cases[] = {
        // Shade (200, 100, 40) x prim (128, 255, 64): (25600 + 128) / 256 =
        // 100, (25500 + 128) / 256 = 100, (2560 + 128) / 256 = 10; toward
        // env (0, 160, 255) by its alpha 96: (-9600 + 128) / 256 + 100 = 63,
        // (5760 + 128) / 256 + 100 = 123, (23520 + 128) / 256 + 10 = 102.
        {"two cycles",
         Commands{f3d::gSPSetOtherModeH(20, 2, two_cycles), f3d::gSPSetOtherModeL(3, 29, pass | rm::zb_opa_surf2),
                  gDPSetCombine(lerp0, lerp1), gDPSetPrimColor(0, 0, 128, 255, 64, 255),
                  gDPSetEnvColor(0, 160, 255, 96)} +
             draw_quad(0),
         rgba5551(63, 123, 102),
         {rgba5551(100, 100, 10), rgba5551(200, 100, 40)}},
        // The fog factor 128 everywhere (fog on): blue fog by 128 / 255 over
        // the shade: 200 x 127 / 255 = 100, 50, 255 x 128 / 255 + 40 x 127
        // / 255 = 148.
        {"fog",
         Commands{f3d::gSPSetGeometryMode(drimzel::gbi::G_FOG), f3d::gSPFogFactor(0, 128),
                  gDPSetFogColor(0, 0, 255, 255), f3d::gSPSetOtherModeH(20, 2, two_cycles),
                  f3d::gSPSetOtherModeL(3, 29, rm::fog_shade_a | rm::zb_opa_surf2), gDPSetCombine(through0, through1)} +
             draw_quad(0),
         rgba5551(100, 50, 148),
         {rgba5551(200, 100, 40), rgba5551(0, 0, 255)}},
        // 48 texels over 40 pixels: LOD 1.2, 38 in 10.5, level 0 and
        // fraction 48 / 256 of the way to level 1: red 255 - (255 x 48 -
        // 128) / 256 = 208, blue (255 x 48 + 128) / 256 = 48.
        {"mip levels 0 and 1",
         mip_levels + mip_modes + draw_quad(4),
         rgba5551(208, 0, 48),
         {rgba5551(255, 0, 0), rgba5551(0, 0, 255)}},
        // 104 texels over 40 pixels: LOD 2.6, 83 in 10.5, level 1 and
        // fraction (83 x 8 / 2) mod 256 = 76 to level 2: green 76, blue 180.
        {"mip levels 1 and 2",
         mip_levels + mip_modes + draw_quad(8),
         rgba5551(0, 76, 180),
         {rgba5551(0, 0, 255), rgba5551(0, 255, 0)}},
        // A decal on the quad's own depth shows; one behind it does not.
        {"decal",
         opaque_shade + draw_quad(0) + Commands{f3d::gSPSetOtherModeL(3, 29, rm::zb_opa_decal)} + draw_quad(12) +
             draw_quad(16),
         rgba5551(40, 200, 100),
         {rgba5551(250, 250, 250), rgba5551(200, 100, 40)}},
        // Red at the primitive's alpha 64 over blue 200 in front of it,
        // through a fog factor of 0: 255 x 64 / 255 = 64, 200 x 191 / 255
        // = 150.
        {"translucent",
         opaque_shade + draw_quad(20) +
             Commands{f3d::gSPSetGeometryMode(drimzel::gbi::G_FOG), f3d::gSPFogFactor(0, 0),
                      gDPSetFogColor(0, 255, 0, 255), f3d::gSPSetOtherModeH(20, 2, two_cycles),
                      f3d::gSPSetOtherModeL(3, 29, rm::fog_shade_a | rm::zb_xlu_surf2), gDPSetCombine(xlu0, xlu1),
                      gDPSetPrimColor(0, 0, 0, 0, 0, 64)} +
             draw_quad(24),
         rgba5551(64, 0, 150),
         {rgba5551(255, 0, 0), rgba5551(0, 0, 200)}},
        // Through a depth translation of 600/1024, a quad at 800/1024 lies
        // at (600 + 511 x 800 / 1024) / 1024 = 0.976 and is drawn; one at
        // 847/1024 at 0.9987, beyond 511/512 though inside the clip
        // volume, is not: the picture keeps what it held.
        {"at depth 0.976", opaque_shade + draw_quad(28), rgba5551(0, 250, 0), {0}, 600},
        {"beyond depth 511/512", opaque_shade + draw_quad(32), 0, {rgba5551(250, 0, 250)}, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Rdram rdram;
        const Scene scene(rdram);
        put_quad(rdram, 0, -40, 40, 40, 40, 0, 0, 0, 16, 8, {200, 100, 40, 255});
        put_quad(rdram, 4, -40, 40, 40, 40, 0, 0, 0, 48, 48, {255, 255, 255, 255});
        put_quad(rdram, 8, -40, 40, 40, 40, 0, 0, 0, 104, 104, {255, 255, 255, 255});
        put_quad(rdram, 12, -40, 40, 40, 40, 0, 0, 0, 0, 0, {40, 200, 100, 255});
        put_quad(rdram, 16, -40, 40, 40, 40, 200, 0, 0, 0, 0, {250, 250, 250, 255});
        put_quad(rdram, 20, -40, 40, 40, 40, 0, 0, 0, 0, 0, {0, 0, 200, 255});
        put_quad(rdram, 24, -40, 40, 40, 40, -10, 0, 0, 0, 0, {255, 0, 0, 255});
        put_quad(rdram, 28, -40, 40, 40, 40, 800, 0, 0, 0, 0, {0, 250, 0, 255});
        put_quad(rdram, 32, -40, 40, 40, 40, 847, 0, 0, 0, 0, {250, 0, 250, 255});
        rdram.words(Scene::viewport, {(640u << 16) | 480u, (511u << 16), (640u << 16) | 480u, c.depth_translate << 16});
        for (uint32_t i = 0; i < 128 + 32 + 8; i++)
            rdram.w16(0x80000000 | (Scene::textures + 2 * i), i < 128 ? 0xF801 : i < 160 ? 0x003F : 0x07C1);
        put_list(rdram, 0x80200000, Scene::start() + c.body + Commands{gDPFullSync(), f3d::gSPEndDisplayList()});
        const frame_reference::Drawing d = reference_drawing(rdram);
        ASSERT_EQ(d.beyond, "");
        const std::size_t at = std::size_t(107) * 320 + 141;
        EXPECT_TRUE(d.picture.accepts(at, c.expected)) << std::hex << d.picture.colours[at].front();
        for (uint16_t wrong : c.wrong) EXPECT_FALSE(d.picture.accepts(at, wrong)) << std::hex << wrong;
    }
}

// A trace tells who wrote each pixel last: the innermost list (a call's
// target through a segment, by its physical start and by its address as
// called; a branch's target), the list that set the combiner, the
// model-view matrix loaded last and the triangle's first vertex; a pixel
// no list drew has none. Each command walked is handed over with its list
// and its address resolved.
TEST(FrameReference, ATraceTellsWhichListWroteEachPixel) {
    using namespace veltra_test::rdp;
    namespace f3d = veltra_test::f3d;
    constexpr uint32_t first = 0x80210000, second = 0x80220000, moved = 0x80300700;
    testkit::Rdram rdram;
    const Scene scene(rdram);
    put_matrix(rdram, moved, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    put_quad(rdram, 0, -100, 40, 40, 40, 0, 0, 0, 0, 0, {255, 0, 0, 255});
    put_quad(rdram, 4, 40, 40, 40, 40, 0, 0, 0, 0, 0, {0, 0, 255, 255});
    const auto [shade0, shade1] = combine_mux(15, 15, 31, 4, 7, 7, 7, 4);
    // The first list, called through segment 6, sets the combiner and draws
    // the left quad; the second, branched to after a matrix load, the right
    // one under that combiner.
    put_list(rdram, 0x80200000,
             Scene::start() + veltra_test::Commands{f3d::gSPSegment(6, 0x200000), f3d::gSPDisplayList(0x06010000),
                                                    f3d::gSPMatrix(moved, 2), f3d::gSPBranchList(second)});
    put_list(rdram, first,
             veltra_test::Commands{f3d::gSPSetOtherModeH(20, 2, 0),
                                   f3d::gSPSetOtherModeL(3, 29, render_mode::zb_opa_surf),
                                   gDPSetCombine(shade0, shade1)} +
                 draw_quad(0) + veltra_test::Commands{f3d::gSPEndDisplayList()});
    put_list(rdram, second, draw_quad(4) + veltra_test::Commands{f3d::gSPEndDisplayList()});

    frame_reference::Trace trace;
    std::vector<frame_reference::Step> loads;
    trace.step = [&loads](const frame_reference::Step& s) {
        if (drimzel::gbi::opcode(s.command) == drimzel::gbi::op::vertex) loads.push_back(s);
    };
    const frame_reference::Drawing d = reference_drawing(rdram, &trace);
    ASSERT_EQ(d.beyond, "");
    ASSERT_EQ(trace.writers.size(), std::size_t(320) * 240);
    const auto at = [&](uint32_t x, uint32_t y) { return trace.writers[std::size_t(y) * 320 + x]; };
    const frame_reference::Writer left = at(80, 100), right = at(220, 100), none = at(160, 200);
    EXPECT_EQ(left.list, first & 0xFFFFFF);
    EXPECT_EQ(left.called, 0x06010000u);
    EXPECT_EQ(left.combiner, first & 0xFFFFFF);
    EXPECT_EQ(left.modelview, Scene::identity & 0xFFFFFF);
    EXPECT_EQ(left.vertex, Scene::vertices & 0xFFFFFF);
    EXPECT_EQ(right.list, second & 0xFFFFFF);
    EXPECT_EQ(right.called, second);
    EXPECT_EQ(right.combiner, first & 0xFFFFFF) << "the combiner the first list set";
    EXPECT_EQ(right.modelview, moved & 0xFFFFFF);
    EXPECT_EQ(right.vertex, (Scene::vertices + 64) & 0xFFFFFF);
    EXPECT_EQ(none.list, 0u);
    EXPECT_EQ(none.combiner, 0u);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].list, first & 0xFFFFFF);
    EXPECT_EQ(loads[0].called, 0x06010000u);
    EXPECT_EQ(loads[0].address, Scene::vertices & 0xFFFFFF);
    EXPECT_EQ(loads[1].pc, second & 0xFFFFFF);
    EXPECT_EQ(loads[1].address, (Scene::vertices + 64) & 0xFFFFFF);
}

// What the reference does not draw ends the drawing, named.
TEST(FrameReference, EndsTheDrawingAtWhatItDoesNotDrawNamingIt) {
    using namespace veltra_test::rdp;
    namespace f3d = veltra_test::f3d;
    namespace rm = render_mode;
    constexpr uint32_t two = 1u << 20, lod = 1u << 16, sharpen = 1u << 17, pass = rm::first(0, 3, 0, 2);
    const auto [texel0, texel1] = combine_mux(15, 15, 31, 1, 7, 7, 7, 1);
    const auto [noise0, noise1] = combine_mux(7, 15, 4, 7, 7, 7, 7, 4);
    const auto [next0, next1] = combine_cycles({15, 15, 31, 4, 7, 7, 7, 4}, {15, 15, 31, 2, 7, 7, 7, 0});
    const auto [shade0, shade1] = combine_cycles({15, 15, 31, 4, 7, 7, 7, 4}, {15, 15, 31, 0, 7, 7, 7, 0});
    const auto [trilerp0, trilerp1] = combine_cycles({2, 1, 13, 1, 2, 1, 0, 1}, {15, 15, 31, 0, 7, 7, 7, 0});
    struct Case {
        const char* name;
        uint32_t high, low; // the cycle type, palette and level of detail; the render mode
        std::pair<uint32_t, uint32_t> combine;
        uint32_t fmt, siz;
        const char* beyond;
    };
    const Case cases[] = {
        {"the second cycle's texel 1 (the next pixel's)",
         two,
         pass | rm::zb_opa_surf2,
         {next0, next1},
         0,
         2,
         "a triangle through a combiner input it lacks"},
        {"noise", 0, rm::zb_opa_surf, {noise0, noise1}, 0, 2, "a triangle through a combiner input it lacks"},
        {"a 32-bit texture",
         0,
         rm::zb_opa_surf,
         {texel0, texel1},
         0,
         3,
         "a triangle of a texture format the reference lacks"},
        {"an intensity texture through a palette",
         2u << 14,
         rm::zb_opa_surf,
         {texel0, texel1},
         4,
         1,
         "a triangle of a texture format the reference lacks"},
        {"a sharpened texture",
         two | lod | sharpen,
         pass | rm::zb_opa_surf2,
         {trilerp0, trilerp1},
         0,
         2,
         "a triangle of a sharpened or detailed texture"},
        {"the LOD fraction by tile",
         two,
         pass | rm::zb_opa_surf2,
         {trilerp0, trilerp1},
         0,
         2,
         "a triangle through the LOD fraction without the level of detail"},
        {"the memory's coverage",
         0,
         rm::z_compare | rm::force_blend | rm::first(0, 0, 1, 1) | rm::second(0, 0, 1, 1),
         {texel0, texel1},
         0,
         2,
         "a blender mixing by the memory's coverage"},
        {"fog without its colour",
         two,
         rm::fog_shade_a | rm::zb_opa_surf2,
         {shade0, shade1},
         0,
         2,
         "a blender through a fog colour the task's lists do not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Rdram rdram;
        const Scene scene(rdram);
        put_quad(rdram, 0, -40, 40, 40, 40, 0, 0, 0, 16, 8, {255, 255, 255, 255});
        put_list(rdram, 0x80200000,
                 Scene::start() +
                     veltra_test::Commands{
                         f3d::gSPSetOtherModeH(14, 2, c.high & (3u << 14)),
                         f3d::gSPSetOtherModeH(16, 3, c.high & (7u << 16)),
                         f3d::gSPSetOtherModeH(20, 2, c.high & (3u << 20)),
                         f3d::gSPSetOtherModeL(3, 29, c.low),
                         gDPSetCombine(c.combine.first, c.combine.second),
                         gDPSetTile(c.fmt, c.siz, 4, 0, 0, 0, 0, 3, 0, 0, 4, 0),
                         gDPSetTileSize(0, 0, 0, 15 << 2, 7 << 2),
                         gDPSetTile(c.fmt, c.siz, 4, 0, 1, 0, 0, 3, 0, 0, 4, 0),
                         gDPSetTileSize(1, 0, 0, 15 << 2, 7 << 2),
                     } +
                     draw_quad(0) + veltra_test::Commands{gDPFullSync(), f3d::gSPEndDisplayList()});
        const frame_reference::Drawing d = reference_drawing(rdram);
        EXPECT_EQ(d.beyond.rfind(c.beyond, 0), 0u) << d.beyond;
    }
}

// A frame of what a race's lists set, drawn by the renderer and by the
// reference: quads of each texture format (loaded by block and by tile,
// through palettes, mirrored and clamped), a two-cycle combiner, a decal and
// a translucent quad over opaque ones, and a ground in perspective through
// three mip levels (G_CC_TRILERP) and fog rising with depth.
class RaceFrame : public CapturedFrame {
protected:
    // Where the words a fault changes lie.
    static constexpr uint32_t ground_vertices = Scene::vertices + 16 * 60, mip_image = Scene::textures + 0x4000,
                              format_images = Scene::textures;
    static uint32_t format_image(uint32_t k) { return format_images + 0x200 * k; }
    std::size_t fog_command = 0; // the frame's fog colour command

    void SetUp() override {
        RendererGlueVulkanTest::SetUp();
        if (IsSkipped()) return;
        using namespace veltra_test::rdp;
        namespace f3d = veltra_test::f3d;
        namespace rm = render_mode;
        using Commands = veltra_test::Commands;
        constexpr uint32_t two_cycles = 1u << 20, texture_lod = 1u << 16, pass = rm::first(0, 3, 0, 2);
        const Scene scene(rdram);
        const auto [shade0, shade1] = combine_mux(15, 15, 31, 4, 7, 7, 7, 4);
        const auto [texel0, texel1] = combine_mux(15, 15, 31, 1, 7, 7, 7, 1);
        const auto [lerp0, lerp1] = combine_cycles({4, 15, 3, 7, 7, 7, 7, 4}, {5, 0, 12, 0, 7, 7, 7, 0});
        const auto [xlu0, xlu1] = combine_cycles({15, 15, 31, 4, 7, 7, 7, 3}, {15, 15, 31, 0, 7, 7, 7, 0});
        // G_CC_TRILERP, then the combined colour times the shade.
        const auto [trilerp0, trilerp1] = combine_cycles({2, 1, 13, 1, 2, 1, 0, 1}, {0, 15, 4, 7, 7, 7, 7, 0});

        // The texture formats: 16 x 8 textures of texels that differ from
        // their neighbours, each on a quad of 36 x 36 pixels along the top.
        struct Format {
            uint32_t fmt, siz, tlut;
            bool by_block;
            uint32_t cms; // clamp 2, mirror 1
        };
        const Format formats[] = {
            {0, 2, 0, true, 0}, {3, 2, 0, false, 0}, {2, 1, 2, false, 0}, {4, 1, 0, true, 0},  {3, 1, 0, false, 0},
            {2, 0, 2, true, 0}, {4, 0, 0, true, 0},  {3, 0, 0, true, 0},  {0, 2, 0, false, 1}, {0, 2, 0, false, 2},
        };
        constexpr uint32_t palette = Scene::textures + 0x3000;
        for (uint32_t i = 0; i < 256; i++)
            rdram.w16(0x80000000 | (palette + 2 * i), uint16_t(((i * 0x9E37u) >> 3) | 1));
        Commands list = Scene::start();
        list = list + Commands{f3d::gSPSetOtherModeH(20, 2, 0),
                               f3d::gSPSetOtherModeL(3, 29, rm::zb_opa_surf),
                               gDPSetCombine(texel0, texel1),
                               gDPSetTextureImage(0, 2, 1, palette),
                               gDPSetTile(0, 0, 0, 256, 7, 0, 0, 0, 0, 0, 0, 0),
                               gDPLoadSync(),
                               gDPLoadTLUTCmd(7, 255)};
        for (uint32_t k = 0; k < std::size(formats); k++) {
            const Format& f = formats[k];
            const uint32_t image = format_image(k);
            for (uint32_t i = 0; i < 0x200; i++)
                rdram.w8(0x80000000 | (image + i), uint8_t((i * 37u + k * 11u) ^ (i >> 3)));
            const uint32_t line = (16u << f.siz) / 16;
            // Along the top, then the mirrored and clamped ones below; those
            // read texels 16 to 32 across, the others 0 to 16.
            const int16_t x = int16_t(k < 8 ? -156 + 39 * int32_t(k) : -156 + 39 * int32_t(k - 8)),
                          y = k < 8 ? 110 : 60;
            put_quad(rdram, 4 * k, x, y, 36, 36, 0, k < 8 ? 0 : 16, 0, 16, 8, {255, 255, 255, 255});
            list = list + Commands{gDPPipeSync(), f3d::gSPSetOtherModeH(14, 2, f.tlut << 14)};
            if (f.by_block) {
                const uint32_t siz = f.siz == 0 ? 2 : f.siz, count = f.siz == 0 ? 32 : 128;
                list = list + Commands{gDPSetTextureImage(f.fmt, siz, 1, image),
                                       gDPSetTile(f.fmt, siz, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0), gDPLoadSync(),
                                       gDPLoadBlock(7, 0, 0, count - 1, 2048 / line)};
            } else {
                list = list + Commands{gDPSetTextureImage(f.fmt, f.siz, 16, image),
                                       gDPSetTile(f.fmt, f.siz, line, 0, 7, 0, 0, 0, 0, 0, 0, 0), gDPLoadSync(),
                                       gDPLoadTile(7, 0, 0, 15 << 2, 7 << 2)};
            }
            list = list +
                   Commands{gDPPipeSync(), gDPSetTile(f.fmt, f.siz, line, 0, 0, 0, 0, 3, 0, f.cms, 4, 0),
                            gDPSetTileSize(0, 0, 0, 15 << 2, 7 << 2)} +
                   draw_quad(4 * k);
        }

        // Two cycles: the shade times the primitive colour, toward the
        // environment colour by its alpha.
        put_quad(rdram, 40, -38, 60, 36, 36, 0, 0, 0, 0, 0, {200, 100, 40, 255});
        list = list +
               Commands{gDPPipeSync(),
                        f3d::gSPTexture(0xFFFF, 0xFFFF, 0, 0, 0),
                        f3d::gSPSetOtherModeH(20, 2, two_cycles),
                        f3d::gSPSetOtherModeL(3, 29, pass | rm::zb_opa_surf2),
                        gDPSetCombine(lerp0, lerp1),
                        gDPSetPrimColor(0, 0, 128, 255, 64, 255),
                        gDPSetEnvColor(0, 160, 255, 96)} +
               draw_quad(40);
        // A decal on an opaque quad, and one behind it that does not show.
        put_quad(rdram, 44, 1, 60, 36, 36, 0, 0, 0, 0, 0, {200, 100, 40, 255});
        put_quad(rdram, 48, 8, 53, 22, 22, 0, 0, 0, 0, 0, {40, 200, 100, 255});
        put_quad(rdram, 52, 4, 57, 30, 30, 200, 0, 0, 0, 0, {250, 250, 250, 255});
        list = list +
               Commands{gDPPipeSync(), f3d::gSPSetOtherModeH(20, 2, 0), f3d::gSPSetOtherModeL(3, 29, rm::zb_opa_surf),
                        gDPSetCombine(shade0, shade1)} +
               draw_quad(44) + draw_quad(52) + Commands{gDPPipeSync(), f3d::gSPSetOtherModeL(3, 29, rm::zb_opa_decal)} +
               draw_quad(48);
        // A translucent quad half over the opaque one.
        put_quad(rdram, 56, 20, 45, 36, 30, -10, 0, 0, 0, 0, {255, 0, 0, 255});
        list = list +
               Commands{gDPPipeSync(), f3d::gSPSetOtherModeH(20, 2, two_cycles),
                        f3d::gSPSetOtherModeL(3, 29, pass | rm::zb_xlu_surf2), gDPSetCombine(xlu0, xlu1),
                        gDPSetPrimColor(0, 0, 0, 0, 0, 96)} +
               draw_quad(56);

        // The ground: 16 x 16, 8 x 8 and 4 x 4 levels of two colours each,
        // by block at TMEM words 0, 64 and 80, repeated 4 times over a
        // floor from 100 to 600 deep, fogged from 0 at the near plane to 256
        // at the far one (the fog factor 256 x z / w).
        for (uint32_t level = 0, offset = 0; level < 3; level++) {
            const uint32_t size = 16u >> level;
            static constexpr uint16_t colours[3][2] = {{0xF801, 0xFFC1}, {0x003F, 0x07FF}, {0x07C1, 0x7BDF}};
            for (uint32_t t = 0; t < size; t++)
                for (uint32_t s = 0; s < size; s++)
                    rdram.w16(0x80000000 | (mip_image + offset + 2 * (t * size + s)),
                              colours[level][(s / 2 + t / 2) % 2]);
            offset += 2 * size * size;
        }
        put_vertices(rdram, ground_vertices,
                     {
                         {-100, -60, -100, 0, 0, 255, 255, 255, 255},
                         {100, -60, -100, 64 << 5, 0, 255, 255, 255, 255},
                         {100, -60, -600, 64 << 5, 64 << 5, 200, 200, 200, 255},
                         {-100, -60, -600, 0, 64 << 5, 200, 200, 200, 255},
                     });
        list = list + Commands{
                          gDPPipeSync(),
                          f3d::gSPMatrix(Scene::perspective, 1 | 2),
                          f3d::gSPSetGeometryMode(drimzel::gbi::G_FOG),
                          f3d::gSPFogFactor(256, 0),
                          gDPSetFogColor(180, 180, 200, 255),
                          f3d::gSPTexture(0xFFFF, 0xFFFF, 2, 0, 1),
                          f3d::gSPSetOtherModeH(14, 2, 0),
                          f3d::gSPSetOtherModeH(16, 1, texture_lod),
                          f3d::gSPSetOtherModeH(17, 2, 0),
                          f3d::gSPSetOtherModeH(20, 2, two_cycles),
                          f3d::gSPSetOtherModeL(3, 29, rm::fog_shade_a | rm::zb_opa_surf2),
                          gDPSetCombine(trilerp0, trilerp1),
                      };
        fog_command = list.size() - 8;
        for (uint32_t level = 0, offset = 0, tmem = 0; level < 3; level++) {
            const uint32_t size = 16u >> level, line = size * 2 / 8;
            list = list + Commands{gDPSetTextureImage(0, 2, 1, mip_image + offset),
                                   gDPSetTile(0, 2, 0, tmem, 7, 0, 0, 0, 0, 0, 0, 0),
                                   gDPLoadSync(),
                                   gDPLoadBlock(7, 0, 0, size * size - 1, 2048 / line),
                                   gDPPipeSync(),
                                   gDPSetTile(0, 2, line, tmem, level, 0, 0, 4 - level, level, 0, 4 - level, level),
                                   gDPSetTileSize(level, 0, 0, (size - 1) << 2, (size - 1) << 2)};
            offset += 2 * size * size;
            tmem += size * size * 2 / 8;
        }
        list = list + Commands{f3dex_vertex(ground_vertices), veltra_test::f3dex::gSP2Triangles(0, 1, 2, 0, 2, 3),
                               gDPFullSync(), f3d::gSPEndDisplayList()};
        clear = Scene::clear();
        frame = list;
    }

    static veltra_test::Command f3dex_vertex(uint32_t address) { return veltra_test::f3dex::gSPVertex(address, 4, 0); }
};

// The renderer draws the frame as the reference does, within its
// tolerance, and a changed vertex, matrix word, texture word or fog colour
// in the captured memory shows as pixels beyond it.
TEST_F(RaceFrame, TheReferenceDrawsTheRaceStatesOfTheRendererAndCatchesAChangedWord) {
    draw();
    const Result same = compare({});
    ASSERT_EQ(same.beyond, "");
    EXPECT_EQ(same.differences.count, 0u) << same.differences.text;

    struct Fault {
        const char* name;
        uint32_t address, word;
        uint32_t least; // differences at least
    };
    const Fault faults[] = {
        // The ground's far right corner from x 100 to 80.
        {"a moved vertex", ground_vertices + 2 * 16, (uint32_t(uint16_t(80)) << 16) | uint16_t(int16_t(-60)), 100},
        // The perspective's x scale from 1.125 to 1 (its fraction word).
        {"a matrix word", Scene::perspective + 32, 0, 1000},
        // Four texels of the 8-bit intensity quad, each turned over.
        {"a texture word", format_image(3) + 0x40, ~0x12345678u, 10},
        // The fog from grey-blue to red.
        {"a fog colour", frame_list + 8 * uint32_t(fog_command) + 4, 0xFF0000FFu, 1000},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        // The renderer drew the true lists; the reference the changed ones.
        const Result changed = compare({{fault.address & 0x7FFFFF, fault.word}});
        ASSERT_EQ(changed.beyond, "");
        EXPECT_GE(changed.differences.count, fault.least);
        std::printf("%s: %u differences\n", fault.name, changed.differences.count);
    }
}

TEST_F(RendererGlueVulkanTest, APackThatDoesNotOpenIsReportedAndTheRendererRuns) {
    std::ofstream(mods / drimzel::course_pack_file) << "not a zip";
    drimzel::GameSettings settings;
    settings.character_texture_pack = false;
    drimzel::log::Capture log;
    std::unique_ptr<drimzel::Renderer> renderer = drimzel::make_renderer(rdram, window, settings, mods);
    ASSERT_TRUE(renderer->valid()) << log.text();
    EXPECT_TRUE(log.contains("HD texture packs: FAILED (1 packs)")) << log.text();
    renderer->shutdown();
}

TEST_F(RendererGlueVulkanTest, ASetUpThatFindsNoDriverReportsResult4) {
    // The Vulkan loader is offered no driver.
    ScopedEnv drivers("VK_DRIVER_FILES", (dir.path / "no-driver.json").string());
    ScopedEnv icds("VK_ICD_FILENAMES", (dir.path / "no-driver.json").string());
    zip_pack(mods / drimzel::course_pack_file);
    drimzel::log::Capture log;
    std::unique_ptr<drimzel::Renderer> renderer = drimzel::make_renderer(rdram, window, drimzel::GameSettings{}, mods);
    EXPECT_FALSE(renderer->valid());
    EXPECT_EQ(renderer->get_setup_result(), kelvarn::renderer::SetupResult::GraphicsDeviceNotFound);
    EXPECT_EQ(renderer->get_chosen_api(), kelvarn::renderer::GraphicsApi::Auto);
    // The render interface says why first; the glue's line is the last.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().text, "Veltra setup failed: 3") << log.text();
    EXPECT_EQ(log.lines().back().level, drimzel::log::Level::Error);
    EXPECT_FALSE(log.contains("HD texture")) << log.text();
}

} // namespace
