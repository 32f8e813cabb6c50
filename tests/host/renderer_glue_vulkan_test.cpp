// The renderer glue over the real renderer on the machine's Vulkan driver
// with the validation layers on, under the test display: set-up with the
// texture packs of a mods folder, graphics tasks with a held-back clear list,
// screen updates and shut-down; and a set-up that finds no driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "graphics_task.hpp"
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
