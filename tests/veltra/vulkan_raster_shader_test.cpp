// The raster pipelines on the machine's Vulkan driver with the validation
// layers, which check the modules against the shared layout and the
// pipeline state: the eight generic and three post-blend pipelines at one
// sample, and specialised shaders from the embedded modules, whose outputs
// spirv-val checks too. The driver compiles the large modules slowly, so
// the generic pipelines are built once for the program.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "pelvrin/vulkan/vulkan_pipeline.h"
#include "testkit/temp_dir.hpp"
#include "tivra/optimizer.h"
#include "veltra/optimizer_cache_spirv.hpp"
#include "veltra/raster_shader.hpp"
#include "veltra/raster_shader_uber.hpp"
#include "veltra/shader_library.hpp"
#include "vulkan_test_device.h"

using namespace pelvrin;
using namespace Veltra;

namespace {

bool made(const RenderPipeline* pipeline) {
    auto* graphics = dynamic_cast<const VulkanGraphicsPipeline*>(pipeline);
    return graphics != nullptr && graphics->vk != VK_NULL_HANDLE;
}

class VulkanRasterShaderTest : public pelvrin_test::VulkanDeviceTest {
protected:
    static void TearDownTestSuite() {
        uber.reset();
        library.reset();
        VulkanDeviceTest::TearDownTestSuite();
    }

    // The library and the generic pipelines at one sample, made by the first
    // test that needs them.
    void makeGenericPipelines() {
        if (uber != nullptr) {
            return;
        }
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        const auto start = std::chrono::steady_clock::now();
        uber = std::make_unique<RasterShaderUber>(device.get(), RenderShaderFormat::SPIRV, RenderMultisampling{},
                                                  library.get(), 8);
        uber->waitForPipelineCreation();
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("the generic and post-blend pipelines took %.2f s\n", took); // for the record, not checked
    }

    static inline std::unique_ptr<ShaderLibrary> library;
    static inline std::unique_ptr<RasterShaderUber> uber;
};

TEST_F(VulkanRasterShaderTest, GenericAndPostBlendPipelinesAtOneSample) {
    makeGenericPipelines();
    for (uint32_t k = 0; k < RasterShaderUber::pipelineCount; k++) {
        EXPECT_TRUE(made(uber->pipelines[k].get())) << "pipeline " << k;
    }
    EXPECT_TRUE(made(uber->postBlendDitherNoiseAddPipeline.get()));
    EXPECT_TRUE(made(uber->postBlendDitherNoiseSubPipeline.get()));
    EXPECT_TRUE(made(uber->postBlendDitherNoiseSubNegativePipeline.get()));
}

// Other-mode and combiner words of a few draw calls: the specialised output
// is valid SPIR-V, smaller than its module, and makes a pipeline.
TEST_F(VulkanRasterShaderTest, SpecialisedShadersFromTheEmbeddedModules) {
    makeGenericPipelines();
    OptimizerCacheSPIRV modules;
    modules.initialize();
    struct Case {
        const char* what;
        ShaderDescription description;
        uint32_t samples;
    };
    const uint32_t shade = RenderFlags::smoothShading, texture = RenderFlags::texture0;
    const Case cases[] = {
        {"one cycle, texel 0 times shade",
         {0x00000000 | 1 << 5 | 4, 0x00000000 | 8 << 24 | 7 << 6, 0x0C080000, 0, shade | texture},
         1},
        {"copy mode", {0, 0, 0, 2u << 20, shade | texture | RenderFlags::rectangle | RenderFlags::noDepthClip}, 1},
        {"two cycles, blending with memory, Z buffered",
         {0x00FFFFFF, 0xFFFE7E3F, 0x55553078 | 0x4000, 1u << 20, shade},
         1},
        {"decal with the primitive depth", {0, 0, 0x00000C34 | 0x4, 0, RenderFlags::culling}, 1},
        {"flat at four samples", {0, 0, 0x00000C30, 0, 2u << RenderFlags::sampleCountShift}, 4},
    };
    testkit::TempDir dir("specialised");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ShaderDescription& d = c.description;
        const bool smooth = (d.flags & RenderFlags::smoothShading) != 0;
        const OptimizerCacheSPIRV::Module* stages[] = {
            smooth ? &modules.rasterVS : &modules.rasterVSFlat,
            smooth ? (c.samples > 1 ? &modules.rasterPSMS : &modules.rasterPS)
                   : (c.samples > 1 ? &modules.rasterPSFlatMS : &modules.rasterPSFlat)};
        const std::vector<tivra::SpecConstant> constants = {
            {0, {d.omL}}, {1, {d.omH}}, {2, {d.ccL}}, {3, {d.ccH}}, {4, {d.flags}}};
        for (const OptimizerCacheSPIRV::Module* module : stages) {
            ASSERT_TRUE(module->status.ok()) << module->status.error().message;
            std::vector<uint8_t> out;
            tivra::Options options;
            options.removeDeadCode = true;
            const auto result = tivra::Optimizer::run(module->shader, constants.data(), 5, out, options);
            ASSERT_TRUE(result.ok()) << result.error().message;
            EXPECT_LT(out.size(), module->shader.wordCount * 4);
            const std::filesystem::path file = dir.path / "out.spv";
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
            const std::string command =
                std::string(SPIRV_VAL) + " --target-env vulkan1.0 --scalar-block-layout " + file.string() + " 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        }
        RenderMultisampling multisampling;
        multisampling.sampleCount = c.samples;
        RasterShader shader(device.get(), d, uber->pipelineLayout.get(), RenderShaderFormat::SPIRV, multisampling,
                            modules);
        EXPECT_TRUE(made(shader.pipeline.get()));
        expectNoNewMessages();
    }
}

} // namespace
