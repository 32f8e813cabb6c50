// Both set-ups of the shader library on the machine's Vulkan driver with the
// validation layers, which check every module against its layout and its
// pipeline state: at 1 and 4 samples, with and without HDR. Which of the
// multisampled pipelines exist, as a table.

#include <gtest/gtest.h>

#include "pelvrin/vulkan/vulkan_pipeline.h"
#include "veltra/shader_library.hpp"
#include "vulkan_test_device.h"

using namespace pelvrin;
using Veltra::ShaderLibrary;
using Veltra::ShaderRecord;

namespace {

// Runs the shader library's two set-up calls on a real device for the four combinations of HDR and
// sample count, then checks which records came out with a driver pipeline. Each combination gets a
// fresh library: the common set-up runs first, then the multisampling set-up with the count under
// test. The results fall into two groups, records expected in all four combinations and records
// whose pipeline must exist at 4 samples and be absent at 1. A helper tells a pipeline with a
// Vulkan handle from a mere object. The checks don't stop the test, so one run reports every
// failing record.
class VulkanShaderLibraryTest : public pelvrin_test::VulkanDeviceTest {};

// A pipeline the driver made (an empty object has no handle).
bool made(const ShaderRecord& record) {
    // A record counts only with both parts: a pipeline without its layout is rejected as well.
    if (record.pipeline == nullptr || record.pipelineLayout == nullptr) {
        return false;
    }
    // The record holds its pipeline through a base type, and the handle sits in the concrete
    // classes. The pointer cast gives null for a graphics pipeline, which then falls through to
    // the second cast.
    if (auto* compute = dynamic_cast<const VulkanComputePipeline*>(record.pipeline.get())) {
        return compute->vk != VK_NULL_HANDLE;
    }
    auto* graphics = dynamic_cast<const VulkanGraphicsPipeline*>(record.pipeline.get());
    // A pipeline of neither class ends here with a null pointer and counts as not made.
    return graphics != nullptr && graphics->vk != VK_NULL_HANDLE;
}

TEST_F(VulkanShaderLibraryTest, BothSetupsBuildEveryRecordAtOneAndFourSamples) {
    for (const bool hdr : {false, true}) {
        for (const uint32_t samples : {1u, 4u}) {
            // The trace lasts for one pass of the inner loop and adds the combination, such as
            // "HDR, 4 samples", to each failure inside it.
            SCOPED_TRACE(testing::Message() << (hdr ? "HDR, " : "no HDR, ") << samples << " samples");
            // Declared inside the loop, so no pipeline of an earlier combination can satisfy a
            // later check, and the library is gone before the fixture's device is torn down.
            ShaderLibrary library(hdr, false);
            library.setupCommonShaders(renderInterface.get(), device.get());
            RenderMultisampling multisampling;
            multisampling.sampleCount = samples;
            library.setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);

            // Pointers into the library of this pass. The MS suffix doesn't decide the group:
            // fbWriteDepthMS and rspVertexTestZMS are expected at 1 sample too.
            const ShaderRecord* always[] = {&library.bicubicScaling,
                                            &library.boxFilter,
                                            &library.compose,
                                            &library.debug,
                                            &library.fbChangesClear,
                                            &library.fbChangesDrawColor,
                                            &library.fbChangesDrawDepth,
                                            &library.fbReadAnyChanges,
                                            &library.fbReadAnyFull,
                                            &library.fbReinterpret,
                                            &library.fbWriteColor,
                                            &library.fbWriteDepth,
                                            &library.fbWriteDepthMS,
                                            &library.gaussianFilterRGB3x3,
                                            &library.histogramAverage,
                                            &library.histogramClear,
                                            &library.histogramSet,
                                            &library.idle,
                                            &library.luminanceHistogram,
                                            &library.postProcess,
                                            &library.rspModify,
                                            &library.rspProcess,
                                            &library.rspSmoothNormal,
                                            &library.rspVertexTestZ,
                                            &library.rspVertexTestZMS,
                                            &library.rspWorld,
                                            &library.rtCopyColorToDepth,
                                            &library.rtCopyDepthToColor,
                                            &library.textureDecode,
                                            &library.textureCopy,
                                            &library.videoInterfaceLinear,
                                            &library.videoInterfaceNearest,
                                            &library.videoInterfacePixel};
            for (size_t i = 0; i < std::size(always); i++) {
                // The number is the position in the array above, counted from 0: a failure of
                // record 12 means fbWriteDepthMS.
                EXPECT_TRUE(made(*always[i])) << "record " << i;
            }
            struct Multisampled {
                const char* name;
                const ShaderRecord& record;
            };
            const Multisampled multisampledRecords[] = {{"rtCopyDepthToColorMS", library.rtCopyDepthToColorMS},
                                                        {"rtCopyColorToDepthMS", library.rtCopyColorToDepthMS},
                                                        {"textureResolve", library.textureResolve}};
            for (const Multisampled& m : multisampledRecords) {
                // Checks both directions: at 1 sample a pipeline that exists is a failure, at 4 a
                // missing one is.
                EXPECT_EQ(m.record.pipeline != nullptr, samples == 4) << m.name;
                // At 1 sample the pipeline is meant to be null, and made() would return false for
                // it.
                if (samples == 4) {
                    EXPECT_TRUE(made(m.record)) << m.name;
                }
            }
            // The MS layouts of the copies are built at every sample count.
            EXPECT_NE(library.rtCopyDepthToColorMS.pipelineLayout, nullptr);
            EXPECT_NE(library.rtCopyColorToDepthMS.pipelineLayout, nullptr);
            // Unlike the two copies, the resolve has no layout either at 1 sample.
            EXPECT_EQ(library.textureResolve.pipelineLayout != nullptr, samples == 4);
        }
    }
}

} // namespace
