#pragma once

// The Vulkan back end of the render interface: the interface (instance),
// the device, and the resources with their memory.

#include <volk.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "drimzel/result.hpp"
#include "pelvrin/render_interface.h"
#include "pelvrin/vulkan/vulkan_memory.h"
#include "pelvrin/vulkan/vulkan_rules.h"

namespace pelvrin {

class VulkanCommandQueue;
class VulkanDevice;
class VulkanPool;

extern const std::unordered_set<std::string> RequiredInstanceExtensions;
extern const std::unordered_set<std::string> OptionalInstanceExtensions;
extern const std::unordered_set<std::string> RequiredDeviceExtensions;
extern const std::unordered_set<std::string> OptionalDeviceExtensions;

// "<function> failed with error code 0x%X.", the words of a failed call.
std::string vulkanFailureText(const char* function, VkResult result);

// Prints vulkanFailureText on the render channel.
void printVulkanFailure(const char* function, VkResult result);

// Whether `function` succeeded; a failure is printed (printVulkanFailure).
inline bool vulkanSucceeded(const char* function, VkResult result) {
    if (result == VK_SUCCESS) {
        return true;
    }
    printVulkanFailure(function, result);
    return false;
}

// Whether `function`, which makes `handle`, succeeded. A failure is printed
// and leaves `handle` null whatever the driver wrote there, so that an
// object whose creation failed carries a null handle and destroys nothing.
template <typename Handle>
bool vulkanCreated(const char* function, VkResult result, Handle& handle) {
    if (vulkanSucceeded(function, result)) {
        return true;
    }
    handle = Handle{};
    return false;
}

// A number no other object of the back end had or will have (never 0): what
// a descriptor set compares to tell that a write names the very objects it
// holds already, where a handle could be one a destroyed object had.
uint64_t vulkanObjectSerial();

// The items of a Vulkan enumeration: `fill(count, items)` is called once
// for the count and, when there are any, once more for the items.
template <typename Item, typename Fill>
std::vector<Item> vulkanEnumeration(Fill fill) {
    uint32_t count = 0;
    fill(&count, nullptr);
    std::vector<Item> items(count);
    if (count > 0) {
        fill(&count, items.data());
        items.resize(count);
    }
    return items;
}

// The physical devices of an instance, in the order the loader lists them.
std::vector<VkPhysicalDevice> vulkanPhysicalDevices(VkInstance instance);

// Logs the lines of `text` on the render channel as errors and returns them
// as the reason an object of several set-up steps keeps in its `status`.
drimzel::Error renderFailure(const std::string& text);

class VulkanInterface : public RenderInterface {
public:
    explicit VulkanInterface(SDL_Window* window);
    ~VulkanInterface() override;
    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override { return deviceNames; }
    const RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }
    bool isValid() const { return status.ok(); }

    // Why the instance could not be made (already logged); an interface
    // that failed holds no instance.
    drimzel::Status status;
    // The window the interface was made for (null when headless): a device
    // is only chosen when its graphics family can present to it.
    SDL_Window* window = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkApplicationInfo appInfo{};
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
    // The instance extensions asked for, in the order they were enabled.
    std::vector<std::string> enabledExtensions;
};

// One hardware queue of a family.
struct VulkanQueue {
    VkQueue queue = VK_NULL_HANDLE;
    std::unique_ptr<std::mutex> mutex;
    std::unordered_set<VulkanCommandQueue*> attachedQueues;
};

struct VulkanQueueFamily {
    std::vector<VulkanQueue> queues;
    // The family's queue flags: which stages its queues run.
    VkQueueFlags flags = 0;
};

class VulkanDevice : public RenderDevice {
public:
    VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName);
    ~VulkanDevice() override;

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                   uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet** descriptorSets,
                                   uint32_t descriptorSetCount) override;
    const RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription& getDescription() const override { return description; }
    RenderSampleCounts getSampleCountsSupported(RenderFormat format) const override;
    bool beginCapture() override { return false; }
    bool endCapture() override { return false; }
    bool isLinearFilteringSupported(RenderFormat format) const override;

    bool isValid() const { return status.ok(); }
    // Drops the null buffer and destroys the allocator and the VkDevice
    // ahead of destruction.
    void release();

    // Why the device could not be made (already logged); a device that
    // failed has released whatever it had made.
    drimzel::Status status;
    VkDevice vk = VK_NULL_HANDLE;
    VulkanInterface* renderInterface = nullptr;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties physicalDeviceProperties{};
    std::unique_ptr<VulkanAllocator> allocator;
    uint32_t queueFamilyIndices[3] = {};
    // How buffers and textures other than targets are shared between those
    // families (vulkanResourceSharing).
    VulkanSharing resourceSharing;
    // The driver's features of every format, by RenderFormat value.
    std::array<VkFormatProperties, RenderFormatCount + 1> formatProperties{};
    std::vector<VulkanQueueFamily> queueFamilies;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties{};
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties{};
    std::unique_ptr<RenderBuffer> nullBuffer;
    bool loadStoreOpNone = false;
    bool nullDescriptor = false;
    // The device extensions enabled, in the order they were enabled.
    std::vector<std::string> enabledExtensions;
    // Barrier calls and their buffer and texture entries recorded on all of
    // the device's command lists, for the render diagnostics.
    std::atomic<uint64_t> barrierCalls{0};
    std::atomic<uint64_t> barrierEntries{0};

private:
    // What the chosen device offers and what of it is switched on, from the
    // feature query to the capabilities.
    struct Features;

    // The steps of construction, in order. Those that can fail return false
    // with the reason in `status`.
    bool choosePhysicalDevice(const std::string& preferredDeviceName);
    void queryFeatures(Features& features);
    void queryProperties(const Features& features);
    void switchOnFeatures(Features& features);
    std::vector<VkDeviceQueueCreateInfo> chooseQueueFamilies();
    void readFormatProperties();
    bool createLogicalDevice(Features& features, const std::vector<VkDeviceQueueCreateInfo>& queueInfos);
    void fetchQueues();
    bool createAllocator(const Features& features);
    void measureCapabilities(const Features& features);
    void createNullBuffer();
};

// The render diagnostics' line on the device's memory and barriers:
// "GPU memory: <live> allocations live (peak <peak>, limit <limit>), <made>
// made for <resources> resources; <entries> barriers in <calls> calls".
std::string vulkanDiagnosticsText(const VulkanMemoryStatistics& memory, uint64_t barrierEntries, uint64_t barrierCalls);

class VulkanAccelerationStructure : public RenderAccelerationStructure {
public:
    VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureDesc& desc);
    ~VulkanAccelerationStructure() override;

    VkAccelerationStructureKHR vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
};

class VulkanBuffer : public RenderBuffer {
public:
    VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc);
    ~VulkanBuffer() override;
    void* map(uint32_t subresource, const RenderRange* readRange) override;
    void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string& name) override;
    uint64_t getDeviceAddress() const override;
    bool isEmpty() const override { return vk == VK_NULL_HANDLE; }

    VkBuffer vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    VmaAllocation allocation = VK_NULL_HANDLE;
    VmaAllocationInfo allocationInfo{};
    RenderBufferDesc desc;
    uint32_t barrierStages = 0;
    const uint64_t serial = vulkanObjectSerial();
};

class VulkanBufferFormattedView : public RenderBufferFormattedView {
public:
    VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format);
    ~VulkanBufferFormattedView() override;

    VkBufferView vk = VK_NULL_HANDLE;
    VulkanBuffer* buffer = nullptr;
    const uint64_t serial = vulkanObjectSerial();
};

class VulkanTexture : public RenderTexture {
public:
    VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc);
    // Wraps an image owned elsewhere: no memory, no view.
    VulkanTexture(VulkanDevice* device, VkImage image);
    ~VulkanTexture() override;
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) const override;
    void setName(const std::string& name) override;
    bool isEmpty() const override { return vk == VK_NULL_HANDLE; }
    void fillSubresourceRange();
    // Makes imageView (and its serial), or leaves it null on failure.
    void createImageView(VkFormat format);
    // Destroys imageView, if any; its serial goes to 0.
    void releaseImageView();

    VkImage vk = VK_NULL_HANDLE;
    VkImageView imageView = VK_NULL_HANDLE;
    // That of imageView: renewed whenever the view is made again, 0 while
    // there is none (a swap chain's released views).
    uint64_t imageViewSerial = 0;
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    VkImageSubresourceRange imageSubresourceRange{};
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    VmaAllocation allocation = VK_NULL_HANDLE;
    VmaAllocationInfo allocationInfo{};
    RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
    uint32_t barrierStages = 0;
    bool ownership = false;
    RenderTextureDesc desc;
    // A depth image made for custom sample locations: the locations its
    // layout changes name.
    std::unique_ptr<VulkanSampleLocations> sampleLocations;
};

class VulkanTextureView : public RenderTextureView {
public:
    VulkanTextureView(const VulkanTexture* texture, const RenderTextureViewDesc& desc);
    ~VulkanTextureView() override;

    VkImageView vk = VK_NULL_HANDLE;
    const VulkanTexture* texture = nullptr;
    RenderTextureViewDesc desc;
    const uint64_t serial = vulkanObjectSerial();
};

class VulkanPool : public RenderPool {
public:
    VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc);
    ~VulkanPool() override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;

    VmaPool vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
};

} // namespace pelvrin
