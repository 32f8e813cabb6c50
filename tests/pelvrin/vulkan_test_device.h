#pragma once

// One Vulkan interface and device per test binary, made headless with the
// validation layers on: every message they write fails the test that was
// running (the first test also answers for the device's creation, the suite's
// end for its destruction). Without a Vulkan device the tests skip.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pelvrin/vulkan/vulkan_commands.h"
#include "pelvrin/vulkan/vulkan_interface.h"

namespace pelvrin_test {

using namespace pelvrin;

// What the validation layer checks beyond its defaults: synchronisation,
// or, in a binary built with PELVRIN_GPU_ASSISTED_VALIDATION, every shader
// access against its resource (GPU-assisted validation; with robust buffer
// access on, an access outside a buffer is a warning).
#ifdef PELVRIN_GPU_ASSISTED_VALIDATION
inline constexpr const char* validationEnables = "VK_VALIDATION_FEATURE_ENABLE_GPU_ASSISTED_EXT";
#else
inline constexpr const char* validationEnables = "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT";
#endif

inline std::string validationSettingsPath() {
    return ::testing::TempDir() + "pelvrin_layer_settings_" + std::to_string(getpid());
}

// The validation layer writes its messages to this file.
inline std::string validationLogPath() {
    static const std::string path = ::testing::TempDir() + "pelvrin_validation_" + std::to_string(getpid()) + ".log";
    return path;
}

// An empty log and the layer's settings, read by every instance made
// afterwards: each suite starts them anew, since the one before removed
// them when it ended (an instance made without the file would log to
// standard output, unchecked, and without the checks above).
inline void startValidationLog() {
    std::remove(validationLogPath().c_str());
    const std::string settings = validationSettingsPath();
    std::ofstream(settings) << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                            << "khronos_validation.report_flags = error,warn\n"
                            << "khronos_validation.enables = " << validationEnables << "\n"
                            << "khronos_validation.log_filename = " << validationLogPath() << "\n";
    setenv("VK_LAYER_SETTINGS_PATH", settings.c_str(), 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
}

inline std::string readValidationLog() {
    std::ifstream in(validationLogPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class VulkanDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        startValidationLog();
        renderInterface = CreateVulkanInterface(nullptr);
        if (renderInterface != nullptr) {
            device = renderInterface->createDevice("");
        }
    }

    static void TearDownTestSuite() {
        device.reset();
        renderInterface.reset();
        // Objects left alive are reported when their device goes.
        expectNoNewMessages();
        std::remove(validationLogPath().c_str());
        std::remove(validationSettingsPath().c_str());
        // The next suite of the binary starts a new log.
        checkedSize = 0;
    }

    // Every message since the last check fails the test that runs: the
    // first test also answers for the device's creation.
    static void expectNoNewMessages() {
        const std::string log = readValidationLog();
        EXPECT_EQ(log.size(), checkedSize) << "validation messages:\n" << log.substr(std::min(checkedSize, log.size()));
        checkedSize = log.size();
    }

    void SetUp() override {
        if (device == nullptr) {
            GTEST_SKIP() << "no Vulkan device";
        }
    }

    void TearDown() override {
        if (device == nullptr) {
            return;
        }
        expectNoNewMessages();
    }

    VulkanInterface& vulkanInterface() { return static_cast<VulkanInterface&>(*renderInterface); }
    VulkanDevice& vulkanDevice() { return static_cast<VulkanDevice&>(*device); }

    static RenderTextureDesc texture2D(uint32_t width, uint32_t height, RenderFormat format) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = format;
        return desc;
    }

    std::unique_ptr<RenderBuffer> buffer(uint64_t size, RenderHeapType heap, uint32_t flags = 0) {
        RenderBufferDesc desc;
        desc.size = size;
        desc.heapType = heap;
        desc.flags = flags;
        return device->createBuffer(desc);
    }

    // Records a copy of a texture in COPY_SOURCE into a readback buffer:
    // the interface itself has no texture-to-buffer copy.
    static void recordReadback(RenderCommandList& commands, const RenderTexture* texture,
                               const RenderBuffer* readback) {
        const auto* vulkanTexture = static_cast<const VulkanTexture*>(texture);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {vulkanTexture->desc.width, vulkanTexture->desc.height, 1};
        vkCmdCopyImageToBuffer(static_cast<VulkanCommandList&>(commands).commandBuffer, vulkanTexture->vk,
                               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, static_cast<const VulkanBuffer*>(readback)->vk, 1,
                               &region);
    }

    static inline std::unique_ptr<RenderInterface> renderInterface;
    static inline std::unique_ptr<RenderDevice> device;
    static inline size_t checkedSize = 0;
};

} // namespace pelvrin_test
