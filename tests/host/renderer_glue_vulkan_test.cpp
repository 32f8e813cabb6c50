// The renderer glue over the real renderer on the machine's Vulkan driver
// with the validation layers on, under the test display: set-up with the
// texture packs of a mods folder, graphics tasks with a held-back clear list,
// screen updates and shut-down; a captured frame against the reference
// rasteriser's drawing of it; and a set-up that finds no driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "frame_capture.hpp"
#include "frame_reference.hpp"
#include "gbi_encoder.hpp"
#include "graphics_task.hpp"
#include "host_callbacks.hpp"
#include "kelvarn/events.hpp"
#include "kelvarn/renderer_context.hpp"
#include "renderer_glue.hpp"
#include "testkit/game_test.hpp"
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

void put_list(testkit::Rdram& rdram, uint32_t address, const veltra_test::Commands& list) {
    for (const veltra_test::Command& c : list) {
        rdram.w32(address, c.w0);
        rdram.w32(address + 4, c.w1);
        address += 8;
    }
}

TEST_F(RendererGlueVulkanTest, ACapturedFrameIsTheReferenceDrawingOfItsLists) {
    using namespace veltra_test::rdp;
    namespace f3d = veltra_test::f3d;
    const fs::path frames = dir.path / "frames";
    // Gone after the variables below: the capture ends with the test.
    struct CaptureEnd {
        ~CaptureEnd() {
            std::string ignored;
            drimzel::load_frame_capture(ignored);
        }
    } capture_end;
    ScopedEnv capture_frames("DZL_CAPTURE_FRAMES", "2");
    ScopedEnv capture_dir("DZL_CAPTURE_DIR", frames.string());
    std::string error;
    ASSERT_TRUE(drimzel::load_frame_capture(error)) << error;
    drimzel::frames_drawn = 0;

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
    // wrapping it twice, cut by the scissor on the right.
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
        gDPFullSync(),
        f3d::gSPEndDisplayList(),
    };
    put_list(rdram, 0x801555A8, clear);
    put_list(rdram, frame_list, frame);
    // An empty frame first: the capture counts frames from 1.
    rdram.words(frame_list + 0x1000, {0xE9000000, 0, 0xB8000000, 0});

    drimzel::GameSettings settings;
    settings.resolution = 1;
    settings.msaa = 0;
    drimzel::log::Capture log;
    std::unique_ptr<drimzel::Renderer> renderer = drimzel::make_renderer(rdram, window, settings, mods);
    ASSERT_TRUE(renderer->valid()) << log.text();
    send(*renderer, frame_list + 0x1000, 16);
    renderer->update_screen();
    send(*renderer, 0x801555A8, uint32_t(clear.size() * 8));
    send(*renderer, frame_list, uint32_t(frame.size() * 8));
    renderer->update_screen();
    renderer->shutdown();
    renderer.reset();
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
