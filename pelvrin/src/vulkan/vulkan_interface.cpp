/*
 * Loads the Vulkan library, picks instance extensions, creates the instance and lists the names of
 * its physical devices, with small helpers beside it for failure text, serial numbers and
 * enumeration. The constructor's steps depend on each other: the loader comes first, then the
 * extension check, then the instance, then its functions, and only then the devices. A step that
 * fails puts its error in status and returns early. CreateVulkanInterface and createDevice test
 * the finished object and give back null instead of one that is not valid.
 */
#include "pelvrin/vulkan/vulkan_interface.h"

#include <SDL2/SDL_vulkan.h>

#include <algorithm>
#include <cstdio>

#include "drimzel/log.hpp"

namespace pelvrin {

const std::unordered_set<std::string> RequiredInstanceExtensions = {"VK_KHR_surface"};
const std::unordered_set<std::string> OptionalInstanceExtensions = {};
const std::unordered_set<std::string> RequiredDeviceExtensions = {"VK_KHR_swapchain"};
const std::unordered_set<std::string> OptionalDeviceExtensions = {
    "VK_EXT_descriptor_indexing",
    "VK_EXT_scalar_block_layout",
    "VK_EXT_robustness2",
    "VK_KHR_buffer_device_address",
    "VK_KHR_sampler_mirror_clamp_to_edge",
    "VK_KHR_acceleration_structure",
    "VK_KHR_ray_tracing_pipeline",
    "VK_KHR_pipeline_library",
    "VK_KHR_deferred_host_operations",
    "VK_EXT_sample_locations",
    "VK_EXT_load_store_op_none",
    "VK_KHR_present_id",
    "VK_KHR_present_wait",
    "VK_GOOGLE_display_timing",
    "VK_KHR_portability_subset",
};

// Formats the result as unsigned hex, so negative error codes show as two's complement:
// VK_ERROR_DEVICE_LOST is -4 and prints as 0xFFFFFFFC. That is ten characters and a terminator,
// which fits the buffer.
std::string vulkanFailureText(const char* function, VkResult result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(result));
    return std::string(function) + " failed with error code " + code + ".";
}

void printVulkanFailure(const char* function, VkResult result) {
    drimzel::log::error(drimzel::log::render, "%s", vulkanFailureText(function, result).c_str());
}

// Numbers start at 1, because fetch_add returns the value before the addition. Relaxed order is
// enough: callers on several threads need distinct numbers, and no other data is published through
// the counter.
uint64_t vulkanObjectSerial() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::vector<VkPhysicalDevice> vulkanPhysicalDevices(VkInstance instance) {
    return vulkanEnumeration<VkPhysicalDevice>(
        [instance](uint32_t* count, VkPhysicalDevice* items) { vkEnumeratePhysicalDevices(instance, count, items); });
}

// Logs the text and returns it as an error, so a caller can report a failure and store it in one
// statement.
drimzel::Error renderFailure(const std::string& text) {
    drimzel::log::write_lines(drimzel::log::Level::Error, drimzel::log::render, text);
    return drimzel::fail(text);
}

VulkanInterface::VulkanInterface(SDL_Window* window) : window(window) {
    // Must come before every other Vulkan call here, since volk fills in the function pointers
    // that those calls go through.
    const VkResult loaded = volkInitialize();
    if (loaded != VK_SUCCESS) {
        status = renderFailure(vulkanFailureText("volkInitialize", loaded));
        return;
    }

    appInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    appInfo.pApplicationName = "pelvrin";
    appInfo.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.pEngineName = "pelvrin";
    appInfo.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.apiVersion = VK_API_VERSION_1_2;

    const std::vector<VkExtensionProperties> offered =
        vulkanEnumeration<VkExtensionProperties>([](uint32_t* count, VkExtensionProperties* items) {
            vkEnumerateInstanceExtensionProperties(nullptr, count, items);
        });

    // The required names in a stable order: ours first, then SDL's.
    std::vector<std::string> required(RequiredInstanceExtensions.begin(), RequiredInstanceExtensions.end());
    // Without a window there is no SDL to ask, and only our own required names are used.
    if (window != nullptr) {
        unsigned int sdlCount = 0;
        // A null array asks for the count alone; the second call fills an array of that size.
        if (SDL_Vulkan_GetInstanceExtensions(window, &sdlCount, nullptr)) {
            std::vector<const char*> sdlNames(sdlCount);
            SDL_Vulkan_GetInstanceExtensions(window, &sdlCount, sdlNames.data());
            for (unsigned int i = 0; i < sdlCount; i++) {
                const std::string name = sdlNames[i];
                // SDL may name an extension that is already in the list, such as VK_KHR_surface.
                // The search keeps each name once without disturbing the order.
                if (std::find(required.begin(), required.end(), name) == required.end()) {
                    required.push_back(name);
                }
            }
        }
    }

    // Starts with all the required names and loses each one that is offered, so whatever remains
    // after the loop is unavailable.
    std::unordered_set<std::string> missing(required.begin(), required.end());
    std::vector<std::string> supportedOptional;
    for (const VkExtensionProperties& extension : offered) {
        const std::string name = extension.extensionName;
        missing.erase(name);
        if (OptionalInstanceExtensions.contains(name)) {
            supportedOptional.push_back(name);
        }
    }
    if (!missing.empty()) {
        std::string text;
        // Walks the ordered list and not the set, whose iteration order is unspecified, so that
        // the message lists names in a stable order.
        for (const std::string& name : required) {
            if (missing.contains(name)) {
                text += "Missing required extension: " + name + ".\n";
            }
        }
        status = renderFailure(text + "Unable to create instance. Required extensions are missing.");
        return;
    }

    enabledExtensions = required;
    enabledExtensions.insert(enabledExtensions.end(), supportedOptional.begin(), supportedOptional.end());
    // These pointers refer to the strings in enabledExtensions, which must not change until
    // vkCreateInstance has returned.
    std::vector<const char*> names;
    for (const std::string& name : enabledExtensions) {
        names.push_back(name.c_str());
    }

    VkInstanceCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    createInfo.pApplicationInfo = &appInfo;
    createInfo.enabledExtensionCount = uint32_t(names.size());
    createInfo.ppEnabledExtensionNames = names.data();
    const VkResult created = vkCreateInstance(&createInfo, nullptr, &instance);
    if (created != VK_SUCCESS) {
        status = renderFailure(vulkanFailureText("vkCreateInstance", created));
        // Keeps the destructor from destroying a handle that was never created.
        instance = VK_NULL_HANDLE;
        return;
    }

    // Instance functions, the device enumeration below among them, can be called only once volk
    // has loaded them for this instance.
    volkLoadInstance(instance);
    capabilities.shaderFormat = RenderShaderFormat::SPIRV;

    for (VkPhysicalDevice physical : vulkanPhysicalDevices(instance)) {
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(physical, &properties);
        // Keeps the device types from OTHER to CPU, the core range; a device that reports a value
        // outside it is left out of the names.
        if (properties.deviceType >= VK_PHYSICAL_DEVICE_TYPE_OTHER &&
            properties.deviceType <= VK_PHYSICAL_DEVICE_TYPE_CPU) {
            deviceNames.emplace_back(properties.deviceName);
        }
    }
}

VulkanInterface::~VulkanInterface() {
    if (instance != VK_NULL_HANDLE) {
        vkDestroyInstance(instance, nullptr);
    }
}

std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string& preferredDeviceName) {
    auto device = std::make_unique<VulkanDevice>(this, preferredDeviceName);
    if (!device->isValid()) {
        return nullptr;
    }
    return device;
}

std::unique_ptr<RenderInterface> CreateVulkanInterface(SDL_Window* window) {
    auto renderInterface = std::make_unique<VulkanInterface>(window);
    if (!renderInterface->isValid()) {
        return nullptr;
    }
    return renderInterface;
}

} // namespace pelvrin
