#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>
#include <cstdio>

#include "drimzel/log.hpp"
#include "pelvrin/vulkan/vulkan_commands.h"
#include "pelvrin/vulkan/vulkan_interface.h"
#include "pelvrin/vulkan/vulkan_pipeline.h"
#include "pelvrin/vulkan/vulkan_rules.h"
#include "pelvrin/vulkan/vulkan_translate.h"

namespace pelvrin {

namespace {

// Appends `record` to a pNext chain whose last link is `*tail`.
template <typename Record>
void link(void**& tail, Record& record) {
    record.pNext = nullptr;
    *tail = &record;
    tail = &record.pNext;
}

// The extensions a device offers.
std::vector<VkExtensionProperties> deviceExtensions(VkPhysicalDevice device) {
    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    if (count > 0) {
        vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data());
        extensions.resize(count);
    }
    return extensions;
}

} // namespace

VulkanDevice::VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName)
    : renderInterface(renderInterface) {
    description.name = "Unknown";
    VkInstance instance = renderInterface->instance;

    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> devices(deviceCount);
    if (deviceCount > 0) {
        vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
        devices.resize(deviceCount);
    }
    if (devices.empty()) {
        status = renderFailure("Unable to find devices that support Vulkan.");
        return;
    }

    // What a device lacks of the required extensions and features, one line
    // each (empty for a usable device), and whether an extension is among it.
    struct Shortfall {
        std::string text;
        bool extension = false;
        bool present = false;
    };
    // With a window, a surface on it for the time of the choice: a device
    // whose graphics family cannot present to it (a second GPU without a
    // display, on some laptops) is passed over.
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (renderInterface->window != nullptr && !SDL_Vulkan_CreateSurface(renderInterface->window, instance, &surface)) {
        drimzel::log::warning(drimzel::log::render,
                              "No surface for the device choice (%s): present support is checked later.",
                              SDL_GetError());
        surface = VK_NULL_HANDLE;
    }
    auto presents = [&](VkPhysicalDevice candidate) {
        if (surface == VK_NULL_HANDLE) {
            return true;
        }
        uint32_t count = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(candidate, &count, nullptr);
        std::vector<VkQueueFamilyProperties> families(count);
        vkGetPhysicalDeviceQueueFamilyProperties(candidate, &count, families.data());
        families.resize(count);
        if (families.empty()) {
            return false;
        }
        VkBool32 supported = VK_FALSE;
        const uint32_t direct = chooseVulkanQueueFamilies(families)[0];
        return vkGetPhysicalDeviceSurfaceSupportKHR(candidate, direct, surface, &supported) == VK_SUCCESS &&
               supported == VK_TRUE;
    };
    auto shortfalls = [&](VkPhysicalDevice candidate, const VkPhysicalDeviceProperties& properties) {
        std::unordered_set<std::string> missingExtensions = RequiredDeviceExtensions;
        bool indexingExtension = false;
        for (const VkExtensionProperties& extension : deviceExtensions(candidate)) {
            missingExtensions.erase(extension.extensionName);
            indexingExtension |= std::string(extension.extensionName) == "VK_EXT_descriptor_indexing";
        }
        Shortfall shortfall;
        shortfall.extension = !missingExtensions.empty();
        for (const std::string& name : missingExtensions) {
            shortfall.text += "Missing required extension: " + name + ".\n";
        }
        const uint32_t version = std::min(properties.apiVersion, renderInterface->appInfo.apiVersion);
        VkPhysicalDeviceDescriptorIndexingFeatures indexing{};
        indexing.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES;
        VkPhysicalDeviceFeatures2 queried{};
        queried.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        const bool indexingQueried = indexingExtension || version >= VK_API_VERSION_1_2;
        queried.pNext = indexingQueried ? &indexing : nullptr;
        vkGetPhysicalDeviceFeatures2(candidate, &queried);
        for (const std::string& name : missingVulkanFeatures(queried.features, indexingQueried ? &indexing : nullptr)) {
            shortfall.text += "Missing required feature: " + name + ".\n";
        }
        if (shortfall.text.empty() && !presents(candidate)) {
            shortfall.present = true;
            shortfall.text = std::string("The device ") + properties.deviceName + " cannot present to the window.\n";
        }
        return shortfall;
    };

    // A device that lacks something is passed over for the next best one.
    std::vector<VulkanDeviceCandidate> candidates;
    std::vector<VkPhysicalDeviceProperties> candidateProperties(devices.size());
    std::vector<Shortfall> lacking(devices.size());
    for (size_t i = 0; i < devices.size(); i++) {
        vkGetPhysicalDeviceProperties(devices[i], &candidateProperties[i]);
        lacking[i] = shortfalls(devices[i], candidateProperties[i]);
        candidates.push_back(
            {candidateProperties[i].deviceName, candidateProperties[i].deviceType, lacking[i].text.empty()});
    }
    if (surface != VK_NULL_HANDLE) {
        vkDestroySurfaceKHR(instance, surface, nullptr);
    }
    const int chosen = chooseVulkanDevice(candidates, preferredDeviceName);
    if (chosen < 0) {
        // None is usable: say what the device that would have been chosen
        // lacks.
        for (VulkanDeviceCandidate& candidate : candidates) {
            candidate.usable = true;
        }
        const int best = chooseVulkanDevice(candidates, preferredDeviceName);
        if (best < 0) {
            status = renderFailure("Unable to find a device with the required features.");
        } else {
            const Shortfall& shortfall = lacking[size_t(best)];
            status = renderFailure(
                shortfall.text + (shortfall.extension ? "Unable to create device. Required extensions are missing."
                                  : shortfall.present ? "Unable to create device. No device can present to the window."
                                                      : "Unable to create device. Required features are missing."));
        }
        return;
    }
    physicalDevice = devices[size_t(chosen)];
    const VkPhysicalDeviceProperties& chosenProperties = candidateProperties[size_t(chosen)];
    description.name = chosenProperties.deviceName;
    description.type = toRenderDeviceType(chosenProperties.deviceType);
    description.vendor = chosenProperties.vendorID;
    description.driverVersion = chosenProperties.driverVersion;

    // Extensions.
    std::unordered_set<std::string> offeredOptional;
    for (const VkExtensionProperties& extension : deviceExtensions(physicalDevice)) {
        if (OptionalDeviceExtensions.contains(extension.extensionName)) {
            offeredOptional.insert(extension.extensionName);
        }
    }

    physicalDeviceProperties = chosenProperties;
    const uint32_t apiVersion = std::min(physicalDeviceProperties.apiVersion, renderInterface->appInfo.apiVersion);
    // An optional extension whose own dependencies are absent stays off, so
    // that device creation cannot fail for it.
    const std::unordered_set<std::string> supportedOptional = enableableVulkanExtensions(offeredOptional, apiVersion);
    auto supports = [&](const char* name) { return supportedOptional.contains(name); };

    // Features.
    const bool rtSupported = supports("VK_KHR_ray_tracing_pipeline") && supports("VK_KHR_acceleration_structure");
    const bool presentWaitSupported = supports("VK_KHR_present_id") && supports("VK_KHR_present_wait");
    // Descriptor indexing is core from Vulkan 1.2 on: ask through the core
    // record even where the driver does not list the extension.
    const bool descriptorIndexingQueried = supports("VK_EXT_descriptor_indexing") || apiVersion >= VK_API_VERSION_1_2;

    VkPhysicalDeviceDescriptorIndexingFeatures descriptorIndexingFeatures{};
    descriptorIndexingFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES;
    VkPhysicalDeviceScalarBlockLayoutFeatures scalarBlockLayoutFeatures{};
    scalarBlockLayoutFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES;
    VkPhysicalDevicePresentIdFeaturesKHR presentIdFeatures{};
    presentIdFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR;
    VkPhysicalDevicePresentWaitFeaturesKHR presentWaitFeatures{};
    presentWaitFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR;
    VkPhysicalDeviceRobustness2FeaturesEXT robustnessFeatures{};
    robustnessFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT;
    VkPhysicalDeviceBufferDeviceAddressFeatures bufferDeviceAddressFeatures{};
    bufferDeviceAddressFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES;
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationStructureFeatures{};
    accelerationStructureFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipelineFeatures{};
    rtPipelineFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR;

    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    {
        void** tail = &features.pNext;
        if (descriptorIndexingQueried) link(tail, descriptorIndexingFeatures);
        if (supports("VK_EXT_scalar_block_layout")) link(tail, scalarBlockLayoutFeatures);
        if (presentWaitSupported) {
            link(tail, presentIdFeatures);
            link(tail, presentWaitFeatures);
        }
        if (supports("VK_EXT_robustness2")) link(tail, robustnessFeatures);
        if (supports("VK_KHR_buffer_device_address")) link(tail, bufferDeviceAddressFeatures);
        if (rtSupported) {
            link(tail, accelerationStructureFeatures);
            link(tail, rtPipelineFeatures);
        }
    }
    vkGetPhysicalDeviceFeatures2(physicalDevice, &features);

    if (rtSupported) {
        rtPipelineProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR;
        VkPhysicalDeviceProperties2 properties{};
        properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        properties.pNext = &rtPipelineProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties);
        rtPipelineProperties.pNext = nullptr;
    }
    if (supports("VK_EXT_sample_locations")) {
        sampleLocationProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT;
        VkPhysicalDeviceProperties2 properties{};
        properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        properties.pNext = &sampleLocationProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties);
        sampleLocationProperties.pNext = nullptr;
    }

    // What is switched on.
    const bool rtEnabled =
        rtSupported && rtPipelineFeatures.rayTracingPipeline && accelerationStructureFeatures.accelerationStructure;
    const bool descriptorIndexing = descriptorIndexingQueried &&
                                    descriptorIndexingFeatures.descriptorBindingPartiallyBound &&
                                    descriptorIndexingFeatures.descriptorBindingVariableDescriptorCount &&
                                    descriptorIndexingFeatures.runtimeDescriptorArray;
    const bool scalarBlockLayout = scalarBlockLayoutFeatures.scalarBlockLayout;
    const bool presentWait = presentWaitSupported && presentIdFeatures.presentId && presentWaitFeatures.presentWait;
    nullDescriptor = robustnessFeatures.nullDescriptor;
    const bool bufferDeviceAddress = bufferDeviceAddressFeatures.bufferDeviceAddress;

    // The chain handed to device creation, outermost first.
    VkDeviceCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    {
        void** tail = const_cast<void**>(&createInfo.pNext);
        if (bufferDeviceAddress) link(tail, bufferDeviceAddressFeatures);
        if (nullDescriptor) link(tail, robustnessFeatures);
        if (presentWait) {
            link(tail, presentWaitFeatures);
            link(tail, presentIdFeatures);
        }
        if (scalarBlockLayout) link(tail, scalarBlockLayoutFeatures);
        if (descriptorIndexing) link(tail, descriptorIndexingFeatures);
        if (rtEnabled) {
            link(tail, rtPipelineFeatures);
            link(tail, accelerationStructureFeatures);
        }
    }

    // Queue families.
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    if (familyCount > 0) {
        vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
        families.resize(familyCount);
    }
    const std::array<uint32_t, 3> chosenFamilies = chooseVulkanQueueFamilies(families);
    std::copy(chosenFamilies.begin(), chosenFamilies.end(), queueFamilyIndices);
    resourceSharing = vulkanResourceSharing(chosenFamilies, false);
    for (uint32_t value = 1; value <= RenderFormatCount; value++) {
        const VkFormat format = toVk(RenderFormat(value));
        if (format != VK_FORMAT_UNDEFINED) {
            vkGetPhysicalDeviceFormatProperties(physicalDevice, format, &formatProperties[value]);
        }
    }
    queueFamilies.resize(families.size());

    static const float priorities[VulkanMaxQueuesPerFamily] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<VkDeviceQueueCreateInfo> queueInfos;
    for (uint32_t family = 0; family < families.size(); family++) {
        if (std::find(chosenFamilies.begin(), chosenFamilies.end(), family) == chosenFamilies.end()) {
            continue;
        }
        VkDeviceQueueCreateInfo queueInfo{};
        queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queueInfo.queueFamilyIndex = family;
        queueInfo.queueCount = vulkanQueueCreateCount(families[family]);
        queueInfo.pQueuePriorities = priorities;
        queueInfos.push_back(queueInfo);
        queueFamilies[family].queues.resize(queueInfo.queueCount);
        queueFamilies[family].flags = families[family].queueFlags;
    }

    enabledExtensions.assign(RequiredDeviceExtensions.begin(), RequiredDeviceExtensions.end());
    for (const std::string& name : supportedOptional) {
        enabledExtensions.push_back(name);
    }
    std::vector<const char*> names;
    for (const std::string& name : enabledExtensions) {
        names.push_back(name.c_str());
    }

    createInfo.queueCreateInfoCount = uint32_t(queueInfos.size());
    createInfo.pQueueCreateInfos = queueInfos.data();
    createInfo.enabledExtensionCount = uint32_t(names.size());
    createInfo.ppEnabledExtensionNames = names.data();
    createInfo.pEnabledFeatures = &features.features;
    const VkResult created = vkCreateDevice(physicalDevice, &createInfo, nullptr, &vk);
    if (created != VK_SUCCESS) {
        status = renderFailure(vulkanFailureText("vkCreateDevice", created));
        vk = VK_NULL_HANDLE;
        return;
    }

    for (uint32_t family = 0; family < queueFamilies.size(); family++) {
        auto& queues = queueFamilies[family].queues;
        for (uint32_t index = 0; index < queues.size(); index++) {
            vkGetDeviceQueue(vk, family, index, &queues[index].queue);
        }
    }

    VulkanAllocator::CreateInfo allocatorInfo;
    allocatorInfo.instance = instance;
    allocatorInfo.physicalDevice = physicalDevice;
    allocatorInfo.device = vk;
    allocatorInfo.apiVersion = renderInterface->appInfo.apiVersion;
    allocatorInfo.bufferDeviceAddress = bufferDeviceAddress;
    allocator = std::make_unique<VulkanAllocator>(allocatorInfo);

    const VkPhysicalDeviceMemoryProperties& memory = allocator->memoryProperties();
    capabilities.geometryShader = features.features.geometryShader;
    capabilities.raytracing = rtEnabled;
    capabilities.sampleLocations = sampleLocationProperties.sampleLocationSampleCounts != 0;
    capabilities.regionResolve = true;
    capabilities.descriptorIndexing = descriptorIndexing;
    capabilities.scalarBlockLayout = scalarBlockLayout;
    capabilities.presentWait = presentWait;
    capabilities.bufferDeviceAddress = bufferDeviceAddress;
    capabilities.samplerMirrorClampToEdge = supports("VK_KHR_sampler_mirror_clamp_to_edge");
    capabilities.displayTiming = supports("VK_GOOGLE_display_timing");
    loadStoreOpNone = supports("VK_EXT_load_store_op_none");
    capabilities.maxTextureSize = physicalDeviceProperties.limits.maxImageDimension2D;
    description.dedicatedVideoMemory = largestDeviceLocalHeap(memory);
    capabilities.highVideoMemory = isHighVideoMemory(description.dedicatedVideoMemory);
    capabilities.sharedDeviceMemory = hasSharedDeviceMemory(physicalDeviceProperties.deviceType, memory);

    if (!nullDescriptor) {
        RenderBufferDesc nullDesc;
        nullDesc.size = 16;
        nullDesc.heapType = RenderHeapType::DEFAULT;
        nullDesc.flags = RenderBufferFlag::VERTEX;
        nullBuffer = createBuffer(nullDesc);
        // It stands in for absent vertex buffers: a device without it would
        // bind a null handle where Vulkan wants a buffer.
        if (static_cast<VulkanBuffer&>(*nullBuffer).vk == VK_NULL_HANDLE) {
            status = renderFailure("Unable to create the device's null buffer.");
            release();
        }
    }
}

VulkanDevice::~VulkanDevice() { release(); }

std::string vulkanDiagnosticsText(const VulkanMemoryStatistics& memory, uint64_t barrierEntries,
                                  uint64_t barrierCalls) {
    char text[256];
    std::snprintf(text, sizeof(text),
                  "GPU memory: %u allocations live (peak %u, limit %u), %llu made for %llu resources; %llu barriers in "
                  "%llu calls",
                  memory.liveAllocations, memory.peakAllocations, memory.allocationLimit,
                  static_cast<unsigned long long>(memory.totalAllocations),
                  static_cast<unsigned long long>(memory.totalResources),
                  static_cast<unsigned long long>(barrierEntries), static_cast<unsigned long long>(barrierCalls));
    return text;
}

void VulkanDevice::release() {
    nullBuffer.reset();
    if (allocator != nullptr) {
        // The device's whole life, for the render diagnostics.
        drimzel::log::debug(drimzel::log::render, "%s",
                            vulkanDiagnosticsText(allocator->statistics(), barrierEntries, barrierCalls).c_str());
    }
    allocator.reset();
    if (vk != VK_NULL_HANDLE) {
        vkDestroyDevice(vk, nullptr);
        vk = VK_NULL_HANDLE;
    }
}

RenderSampleCounts VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
    return vulkanSampleCounts(format, physicalDeviceProperties.limits);
}

bool VulkanDevice::isLinearFilteringSupported(RenderFormat format) const {
    const uint32_t value = static_cast<uint32_t>(format);
    if (value == 0 || value > RenderFormatCount || toVk(format) == VK_FORMAT_UNDEFINED) {
        return false;
    }
    return (formatProperties[value].optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0;
}

std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(this, nullptr, desc);
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(this, nullptr, desc);
}

std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc& desc) {
    return std::make_unique<VulkanPool>(this, desc);
}

std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<VulkanDescriptorSet>(this, desc);
}

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                         RenderShaderFormat format) {
    return std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<VulkanSampler>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc& desc) {
    return std::make_unique<VulkanComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    return std::make_unique<VulkanGraphicsPipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                       const RenderPipeline*) {
    return std::make_unique<VulkanRaytracingPipeline>(this, desc);
}

std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<VulkanCommandQueue>(this, type);
}

std::unique_ptr<RenderAccelerationStructure>
VulkanDevice::createAccelerationStructure(const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<VulkanAccelerationStructure>(this, desc);
}

std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<VulkanPipelineLayout>(this, desc);
}

std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() {
    return std::make_unique<VulkanCommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() {
    return std::make_unique<VulkanCommandSemaphore>(this);
}

std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<VulkanFramebuffer>(this, desc);
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t queryCount) {
    return std::make_unique<VulkanQueryPool>(this, queryCount);
}

} // namespace pelvrin
