// The format table against a real Vulkan driver: every translated format is
// one the driver knows, and exactly the three depth formats are depth formats.
// Skipped when no Vulkan device is present.

#include <gtest/gtest.h>

#include <vector>

#include "pelvrin/vulkan/vulkan_translate.h"

using namespace pelvrin;

namespace {

// Works at instance level, without a logical device, since format properties and features are
// queried from a physical device. Results describe the first device the driver lists.
class VulkanFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (volkInitialize() != VK_SUCCESS) {
            GTEST_SKIP() << "no Vulkan loader";
        }
        VkApplicationInfo appInfo{};
        appInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        appInfo.apiVersion = VK_API_VERSION_1_2;
        VkInstanceCreateInfo createInfo{};
        createInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        createInfo.pApplicationInfo = &appInfo;
        if (vkCreateInstance(&createInfo, nullptr, &instance) != VK_SUCCESS) {
            GTEST_SKIP() << "no Vulkan instance";
        }
        // volk must load the instance entry points before the enumeration below can be called. The
        // first enumeration call obtains the count, the second fills the array.
        volkLoadInstanceOnly(instance);
        uint32_t count = 0;
        vkEnumeratePhysicalDevices(instance, &count, nullptr);
        std::vector<VkPhysicalDevice> devices(count);
        vkEnumeratePhysicalDevices(instance, &count, devices.data());
        if (devices.empty()) {
            GTEST_SKIP() << "no Vulkan device";
        }
        physicalDevice = devices.front();
    }

    void TearDown() override {
        // GoogleTest runs TearDown after a skip in SetUp too. The handle is still null if the
        // loader or the instance was missing, and then there is nothing to destroy.
        if (instance != VK_NULL_HANDLE) {
            vkDestroyInstance(instance, nullptr);
        }
    }

    VkFormatProperties properties(VkFormat format) const {
        VkFormatProperties result{};
        vkGetPhysicalDeviceFormatProperties(physicalDevice, format, &result);
        return result;
    }

    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
};

} // namespace

TEST_F(VulkanFormatTest, TranslatedFormatsAreKnownAndDepthOnlyWhereExpected) {
    VkPhysicalDeviceFeatures deviceFeatures{};
    vkGetPhysicalDeviceFeatures(physicalDevice, &deviceFeatures);
    // Starts at 1 and includes RenderFormatCount itself. A value that toVk maps to
    // VK_FORMAT_UNDEFINED is passed over without failing.
    for (uint32_t value = 1; value <= RenderFormatCount; value++) {
        const auto format = static_cast<RenderFormat>(value);
        const VkFormat vkFormat = toVk(format);
        if (vkFormat == VK_FORMAT_UNDEFINED) {
            continue;
        }
        SCOPED_TRACE(value);
        const VkFormatProperties props = properties(vkFormat);
        // One feature bit in one of the three masks is enough for a format to count as known.
        const VkFormatFeatureFlags features =
            props.optimalTilingFeatures | props.linearTilingFeatures | props.bufferFeatures;
        // A driver may report no features for BC formats when textureCompressionBC is off, so zero
        // is accepted there. The range test relies on the BC enumerators being contiguous.
        const bool blockCompressed = value >= static_cast<uint32_t>(RenderFormat::BC1_TYPELESS) &&
                                     value <= static_cast<uint32_t>(RenderFormat::BC7_UNORM_SRGB);
        if (!blockCompressed || deviceFeatures.textureCompressionBC) {
            EXPECT_NE(features, 0u) << "the driver knows no such format";
        }
        const bool depth = format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT ||
                           format == RenderFormat::D16_UNORM;
        const bool depthAttachment =
            (props.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
        if (depth) {
            EXPECT_TRUE(depthAttachment);
        } else {
            EXPECT_FALSE(depthAttachment);
        }
    }
}
