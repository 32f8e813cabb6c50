/*
 * Picks a Vulkan physical device, creates the logical device with the features and extensions it
 * reports, and makes the render objects that belong to it. The constructor runs the steps in a
 * fixed order: weigh and choose, query, switch on, pick queues, create the device, fetch queues,
 * create the allocator, measure capabilities, make the null buffer. A local Features record
 * carries the query's answers between these steps, and what must outlast them is copied into
 * members. A failing step stores its error in `status` and ends the construction early. release()
 * undoes the work in reverse and serves both the destructor and the late failures.
 */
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
    // The feature records are linked twice, in different orders, so the old link has to be
    // cleared. If only robustness and buffer addresses are on, the query chain runs robustness,
    // then addresses, and the creation chain addresses, then robustness. With robustness still
    // pointing at addresses, the second chain would be a loop.
    record.pNext = nullptr;
    *tail = &record;
    // The tail now points at the new record's own pNext, so the next call appends behind it. The
    // caller's variable moves because `tail` is a reference.
    tail = &record.pNext;
}

// The extensions a device offers.
std::vector<VkExtensionProperties> deviceExtensions(VkPhysicalDevice device) {
    // The lambda takes a count and an item pointer, following Vulkan's two-step enumeration: a
    // null item pointer asks for the count alone, and a second call fills the array.
    return vulkanEnumeration<VkExtensionProperties>([device](uint32_t* count, VkExtensionProperties* items) {
        vkEnumerateDeviceExtensionProperties(device, nullptr, count, items);
    });
}

// The queue families of a device.
std::vector<VkQueueFamilyProperties> queueFamiliesOf(VkPhysicalDevice device) {
    return vulkanEnumeration<VkQueueFamilyProperties>([device](uint32_t* count, VkQueueFamilyProperties* items) {
        vkGetPhysicalDeviceQueueFamilyProperties(device, count, items);
    });
}

// What a device lacks of the required extensions and features, one line
// each (empty for a usable device), and whether an extension is among it.
struct Shortfall {
    // Doubles as the verdict: weighDevices calls a device usable exactly when this is empty, so
    // whatever rules a device out has to add a line here.
    std::string text;
    // This flag and `present` only select the closing sentence in noUsableDevice. With neither
    // set, the sentence blames features.
    bool extension = false;
    bool present = false;
};

// The devices weighed for the choice, with what each lacks. With a window,
// a surface on it for the time of the choice: a device whose graphics
// family cannot present to it (a second GPU without a display, on some
// laptops) is passed over.
struct DeviceChoice {
    VkInstance instance = VK_NULL_HANDLE;
    // Null both without a window and after a failed creation. presentsToSurface then lets the
    // device pass.
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    // The interface's API version, the most any device is asked for.
    uint32_t apiVersion = 0;
    // This vector and the three after it run in parallel: index i means the same device in each,
    // and the index chooseVulkanDevice returns is used on all of them.
    std::vector<VkPhysicalDevice> devices;
    std::vector<VkPhysicalDeviceProperties> properties;
    std::vector<Shortfall> lacking;
    std::vector<VulkanDeviceCandidate> candidates;
};

// Failure is only a warning, so a window that yields no surface yet doesn't stop the device
// choice. The caller owns the result and must destroy it before the instance goes.
VkSurfaceKHR choiceSurface(SDL_Window* window, VkInstance instance) {
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (window != nullptr && !SDL_Vulkan_CreateSurface(window, instance, &surface)) {
        drimzel::log::warning(drimzel::log::render,
                              "No surface for the device choice (%s): present support is checked later.",
                              SDL_GetError());
        // Null whatever the failed call left in the variable, since later code tells "no surface"
        // by this value alone.
        surface = VK_NULL_HANDLE;
    }
    return surface;
}

// Whether the graphics family of `candidate` presents to the choice's
// surface (always, without one).
bool presentsToSurface(const DeviceChoice& choice, VkPhysicalDevice candidate) {
    if (choice.surface == VK_NULL_HANDLE) {
        return true;
    }
    const std::vector<VkQueueFamilyProperties> families = queueFamiliesOf(candidate);
    // A device without queue families can't present, and the family choice below is not asked to
    // pick from an empty list.
    if (families.empty()) {
        return false;
    }
    VkBool32 supported = VK_FALSE;
    const uint32_t direct = chooseVulkanQueueFamilies(families)[0];
    // Both the call's result and its answer count: a query that fails is treated as a device that
    // cannot present.
    return vkGetPhysicalDeviceSurfaceSupportKHR(candidate, direct, choice.surface, &supported) == VK_SUCCESS &&
           supported == VK_TRUE;
}

// What device `index` of the choice lacks.
Shortfall shortfallOf(const DeviceChoice& choice, size_t index) {
    const VkPhysicalDevice candidate = choice.devices[index];
    const VkPhysicalDeviceProperties& properties = choice.properties[index];
    // A copy of the required set, from which each offered name is struck off. What is left after
    // the loop is missing.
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
    // The lower of the two versions is what may be used. A 1.3 device under a 1.2 interface counts
    // as 1.2, while a 1.1 device stays 1.1 and needs the extension listed before its indexing
    // record is queried.
    const uint32_t version = std::min(properties.apiVersion, choice.apiVersion);
    VkPhysicalDeviceDescriptorIndexingFeatures indexing{};
    indexing.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES;
    VkPhysicalDeviceFeatures2 queried{};
    queried.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    const bool indexingQueried = indexingExtension || version >= VK_API_VERSION_1_2;
    // The indexing record joins the query only where the device knows it. Otherwise
    // missingVulkanFeatures gets a null pointer instead of a zeroed record, which tells "not
    // asked" from "answered no".
    queried.pNext = indexingQueried ? &indexing : nullptr;
    vkGetPhysicalDeviceFeatures2(candidate, &queried);
    for (const std::string& name : missingVulkanFeatures(queried.features, indexingQueried ? &indexing : nullptr)) {
        shortfall.text += "Missing required feature: " + name + ".\n";
    }
    // Presentation is tested last and only for a device that lacks nothing else, so `present` and
    // `extension` are never both set and the text then holds this one line.
    if (shortfall.text.empty() && !presentsToSurface(choice, candidate)) {
        shortfall.present = true;
        shortfall.text = std::string("The device ") + properties.deviceName + " cannot present to the window.\n";
    }
    return shortfall;
}

// Weighs every device: its properties, what it lacks, and its candidacy.
void weighDevices(DeviceChoice& choice) {
    const size_t count = choice.devices.size();
    choice.properties.resize(count);
    choice.lacking.resize(count);
    for (size_t i = 0; i < count; i++) {
        // The properties come first because shortfallOf reads the API version and the device name
        // from this slot.
        vkGetPhysicalDeviceProperties(choice.devices[i], &choice.properties[i]);
        choice.lacking[i] = shortfallOf(choice, i);
        // Appended in device order to a list that starts empty, which keeps the candidate's index
        // equal to the device's.
        choice.candidates.push_back(
            {choice.properties[i].deviceName, choice.properties[i].deviceType, choice.lacking[i].text.empty()});
    }
}

// When no device is usable: what the device that would have been chosen
// lacks.
drimzel::Error noUsableDevice(DeviceChoice& choice, const std::string& preferredDeviceName) {
    // Marking the candidates usable makes the same ranking run again as if nothing were missing,
    // so the error describes the device the user would expect. This overwrites the real verdicts,
    // so call it only after the proper choice has failed.
    for (VulkanDeviceCandidate& candidate : choice.candidates) {
        candidate.usable = true;
    }
    const int best = chooseVulkanDevice(choice.candidates, preferredDeviceName);
    if (best < 0) {
        return renderFailure("Unable to find a device with the required features.");
    }
    const Shortfall& shortfall = choice.lacking[size_t(best)];
    // The closing sentence follows the detail lines. A device lacking both an extension and a
    // feature lists both, but the sentence names extensions, as that test comes first.
    return renderFailure(shortfall.text +
                         (shortfall.extension ? "Unable to create device. Required extensions are missing."
                          : shortfall.present ? "Unable to create device. No device can present to the window."
                                              : "Unable to create device. Required features are missing."));
}

} // namespace

// Carries the feature state from the query to device creation. queryFeatures fills the support
// flags and the records, switchOnFeatures derives the final switches from them, and
// createLogicalDevice links the chosen records again for creation. It lives only as long as the
// constructor runs.
struct VulkanDevice::Features {
    // The optional extensions the device offers whose own dependencies are
    // present too: every one of them is enabled.
    std::unordered_set<std::string> supportedOptional;
    uint32_t apiVersion = 0;
    // False also for an extension the device offers but whose dependencies are missing, because
    // queryFeatures has filtered those out by then.
    bool supports(const char* name) const { return supportedOptional.contains(name); }

    // Which feature records are asked for.
    bool rtSupported = false;
    bool presentWaitSupported = false;
    bool descriptorIndexingQueried = false;

    // The records, linked into one chain for the query and into another for
    // device creation.
    VkPhysicalDeviceDescriptorIndexingFeatures descriptorIndexingFeatures{};
    VkPhysicalDeviceScalarBlockLayoutFeatures scalarBlockLayoutFeatures{};
    VkPhysicalDevicePresentIdFeaturesKHR presentIdFeatures{};
    VkPhysicalDevicePresentWaitFeaturesKHR presentWaitFeatures{};
    VkPhysicalDeviceRobustness2FeaturesEXT robustnessFeatures{};
    VkPhysicalDeviceBufferDeviceAddressFeatures bufferDeviceAddressFeatures{};
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationStructureFeatures{};
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipelineFeatures{};
    // Head of the query chain. Its inner `features` also goes to vkCreateDevice, so the core
    // features the device reported are enabled as they stand.
    VkPhysicalDeviceFeatures2 features{};

    // Vulkan recognises each record in a chain by its sType, so these are set before any linking.
    // The rest of each record starts at zero, so one that is never linked reads as "not
    // supported".
    Features() {
        descriptorIndexingFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES;
        scalarBlockLayoutFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES;
        presentIdFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR;
        presentWaitFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR;
        robustnessFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT;
        bufferDeviceAddressFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES;
        accelerationStructureFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
        rtPipelineFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR;
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    }
    // One chain links the records into each other: they stay where they are.
    Features(const Features&) = delete;
    Features& operator=(const Features&) = delete;

    // What is switched on.
    bool rtEnabled = false;
    bool descriptorIndexing = false;
    bool scalarBlockLayout = false;
    bool presentWait = false;
    bool bufferDeviceAddress = false;
};

VulkanDevice::VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName)
    : renderInterface(renderInterface) {
    // Stays as the name when no device can be chosen.
    description.name = "Unknown";
    if (!choosePhysicalDevice(preferredDeviceName)) {
        return;
    }
    Features features;
    queryFeatures(features);
    queryProperties(features);
    switchOnFeatures(features);
    // This also sizes `queueFamilies`, which fetchQueues walks once the device exists, so it can't
    // move behind that call.
    const std::vector<VkDeviceQueueCreateInfo> queueInfos = chooseQueueFamilies();
    if (!createLogicalDevice(features, queueInfos)) {
        return;
    }
    fetchQueues();
    if (!createAllocator(features)) {
        return;
    }
    // Needs the allocator, which supplies the memory properties, and so runs only after
    // createAllocator has succeeded.
    measureCapabilities(features);
    createNullBuffer();
}

// A device that lacks something is passed over for the next best one.
bool VulkanDevice::choosePhysicalDevice(const std::string& preferredDeviceName) {
    DeviceChoice choice;
    choice.instance = renderInterface->instance;
    choice.apiVersion = renderInterface->appInfo.apiVersion;
    choice.devices = vulkanPhysicalDevices(choice.instance);
    if (choice.devices.empty()) {
        status = renderFailure("Unable to find devices that support Vulkan.");
        return false;
    }
    choice.surface = choiceSurface(renderInterface->window, choice.instance);
    weighDevices(choice);
    // The surface has served its purpose once the devices are weighed. Destroying it here, ahead
    // of the choice, covers both the failing and the successful return.
    if (choice.surface != VK_NULL_HANDLE) {
        vkDestroySurfaceKHR(choice.instance, choice.surface, nullptr);
    }
    const int chosen = chooseVulkanDevice(choice.candidates, preferredDeviceName);
    if (chosen < 0) {
        status = noUsableDevice(choice, preferredDeviceName);
        return false;
    }
    physicalDevice = choice.devices[size_t(chosen)];
    physicalDeviceProperties = choice.properties[size_t(chosen)];
    description.name = physicalDeviceProperties.deviceName;
    description.type = toRenderDeviceType(physicalDeviceProperties.deviceType);
    description.vendor = physicalDeviceProperties.vendorID;
    description.driverVersion = physicalDeviceProperties.driverVersion;
    return true;
}

// The optional extensions, and one query of the feature records they have.
void VulkanDevice::queryFeatures(Features& features) {
    // Gathered apart from `supportedOptional`, since the dependency check needs the whole set of
    // offered names before it can judge one of them.
    std::unordered_set<std::string> offeredOptional;
    for (const VkExtensionProperties& extension : deviceExtensions(physicalDevice)) {
        if (OptionalDeviceExtensions.contains(extension.extensionName)) {
            offeredOptional.insert(extension.extensionName);
        }
    }
    features.apiVersion = std::min(physicalDeviceProperties.apiVersion, renderInterface->appInfo.apiVersion);
    // An optional extension whose own dependencies are absent stays off, so
    // that device creation cannot fail for it.
    features.supportedOptional = enableableVulkanExtensions(offeredOptional, features.apiVersion);

    // The two extensions are used as a pair: with one alone, neither of their records is queried
    // and ray tracing stays off. The present extensions below follow the same rule.
    features.rtSupported =
        features.supports("VK_KHR_ray_tracing_pipeline") && features.supports("VK_KHR_acceleration_structure");
    features.presentWaitSupported = features.supports("VK_KHR_present_id") && features.supports("VK_KHR_present_wait");
    // Descriptor indexing is core from Vulkan 1.2 on: ask through the core
    // record even where the driver does not list the extension.
    features.descriptorIndexingQueried =
        features.supports("VK_EXT_descriptor_indexing") || features.apiVersion >= VK_API_VERSION_1_2;

    // Starts at the head's pNext and moves along with each link. If no condition holds, pNext
    // stays null and only the core features are asked for.
    void** tail = &features.features.pNext;
    if (features.descriptorIndexingQueried) link(tail, features.descriptorIndexingFeatures);
    if (features.supports("VK_EXT_scalar_block_layout")) link(tail, features.scalarBlockLayoutFeatures);
    if (features.presentWaitSupported) {
        link(tail, features.presentIdFeatures);
        link(tail, features.presentWaitFeatures);
    }
    if (features.supports("VK_EXT_robustness2")) link(tail, features.robustnessFeatures);
    if (features.supports("VK_KHR_buffer_device_address")) link(tail, features.bufferDeviceAddressFeatures);
    if (features.rtSupported) {
        link(tail, features.accelerationStructureFeatures);
        link(tail, features.rtPipelineFeatures);
    }
    // The driver writes its answers into the linked records in place. Until this call they hold
    // zeros, so switchOnFeatures must come after it.
    vkGetPhysicalDeviceFeatures2(physicalDevice, &features.features);
}

// The ray-tracing and sample-location properties, where their extensions
// are supported.
void VulkanDevice::queryProperties(const Features& features) {
    if (features.rtSupported) {
        rtPipelineProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR;
        VkPhysicalDeviceProperties2 properties{};
        properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        // The member is lent to a local query and filled in place. Its pNext is null again
        // afterwards, so the kept copy points at nothing.
        properties.pNext = &rtPipelineProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties);
        rtPipelineProperties.pNext = nullptr;
    }
    if (features.supports("VK_EXT_sample_locations")) {
        sampleLocationProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT;
        VkPhysicalDeviceProperties2 properties{};
        properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        properties.pNext = &sampleLocationProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties);
        sampleLocationProperties.pNext = nullptr;
    }
}

// What is switched on, from what the query reported.
void VulkanDevice::switchOnFeatures(Features& features) {
    // Listing an extension is not enough: the device must also report the feature bit itself, and
    // ray tracing needs the bits of both records.
    features.rtEnabled = features.rtSupported && features.rtPipelineFeatures.rayTracingPipeline &&
                         features.accelerationStructureFeatures.accelerationStructure;
    const VkPhysicalDeviceDescriptorIndexingFeatures& indexing = features.descriptorIndexingFeatures;
    // Taken as a whole: a device that reports partially bound and variable-count bindings but no
    // runtime arrays gets no descriptor indexing here.
    features.descriptorIndexing = features.descriptorIndexingQueried && indexing.descriptorBindingPartiallyBound &&
                                  indexing.descriptorBindingVariableDescriptorCount && indexing.runtimeDescriptorArray;
    // No support test is needed, because a record that was not queried still holds zero. The same
    // goes for the null descriptor and buffer address lines below.
    features.scalarBlockLayout = features.scalarBlockLayoutFeatures.scalarBlockLayout;
    features.presentWait = features.presentWaitSupported && features.presentIdFeatures.presentId &&
                           features.presentWaitFeatures.presentWait;
    nullDescriptor = features.robustnessFeatures.nullDescriptor;
    features.bufferDeviceAddress = features.bufferDeviceAddressFeatures.bufferDeviceAddress;
}

// The queue families of each command-list type, and the queues asked of
// every family used.
std::vector<VkDeviceQueueCreateInfo> VulkanDevice::chooseQueueFamilies() {
    const std::vector<VkQueueFamilyProperties> families = queueFamiliesOf(physicalDevice);
    const std::array<uint32_t, 3> chosenFamilies = chooseVulkanQueueFamilies(families);
    std::copy(chosenFamilies.begin(), chosenFamilies.end(), queueFamilyIndices);
    resourceSharing = vulkanResourceSharing(chosenFamilies, false);
    readFormatProperties();
    // Sized for all families, so that Vulkan's family index can be used directly. Families that
    // are not chosen keep an empty queue list.
    queueFamilies.resize(families.size());

    // Static because the returned create infos point at it and are read later, in vkCreateDevice,
    // when a local array would be gone. A family's queue count must not exceed its length, and
    // raising the constant means adding values, since missing ones become 0.
    static const float priorities[VulkanMaxQueuesPerFamily] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<VkDeviceQueueCreateInfo> queueInfos;
    for (uint32_t family = 0; family < families.size(); family++) {
        // Walking the device's families rather than the chosen ones removes duplicates, as Vulkan
        // wants each family named once. Chosen families {0, 2, 2} give two create infos, for 0 and
        // 2.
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
    return queueInfos;
}

// Fills the table isLinearFilteringSupported reads, indexed by the format's enum value. Value 0 is
// skipped and RenderFormatCount itself is included, so the table needs RenderFormatCount + 1
// entries. Formats without a Vulkan counterpart are left as they were.
void VulkanDevice::readFormatProperties() {
    for (uint32_t value = 1; value <= RenderFormatCount; value++) {
        const VkFormat format = toVk(RenderFormat(value));
        if (format != VK_FORMAT_UNDEFINED) {
            vkGetPhysicalDeviceFormatProperties(physicalDevice, format, &formatProperties[value]);
        }
    }
}

// The device, with every extension it supports and the feature chain of
// what is switched on, outermost first.
bool VulkanDevice::createLogicalDevice(Features& features, const std::vector<VkDeviceQueueCreateInfo>& queueInfos) {
    VkDeviceCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    // pNext is a pointer to const here, unlike in the feature records, so the cast lets link()
    // treat the create info as the head of the chain.
    void** tail = const_cast<void**>(&createInfo.pNext);
    // A linked record is passed on as the query filled it, so every feature it reports is enabled,
    // not just the bits tested in switchOnFeatures.
    if (features.bufferDeviceAddress) link(tail, features.bufferDeviceAddressFeatures);
    if (nullDescriptor) link(tail, features.robustnessFeatures);
    if (features.presentWait) {
        link(tail, features.presentWaitFeatures);
        link(tail, features.presentIdFeatures);
    }
    if (features.scalarBlockLayout) link(tail, features.scalarBlockLayoutFeatures);
    if (features.descriptorIndexing) link(tail, features.descriptorIndexingFeatures);
    if (features.rtEnabled) {
        link(tail, features.rtPipelineFeatures);
        link(tail, features.accelerationStructureFeatures);
    }

    // Extensions are enabled by support alone, even where the matching feature was not switched on
    // and its record is not in the chain.
    enabledExtensions.assign(RequiredDeviceExtensions.begin(), RequiredDeviceExtensions.end());
    for (const std::string& name : features.supportedOptional) {
        enabledExtensions.push_back(name);
    }
    // These pointers borrow from the strings in `enabledExtensions`, so that list must be complete
    // first: a later push_back could move the strings and leave the pointers dangling.
    std::vector<const char*> names;
    for (const std::string& name : enabledExtensions) {
        names.push_back(name.c_str());
    }

    createInfo.queueCreateInfoCount = uint32_t(queueInfos.size());
    createInfo.pQueueCreateInfos = queueInfos.data();
    createInfo.enabledExtensionCount = uint32_t(names.size());
    createInfo.ppEnabledExtensionNames = names.data();
    // The core features go in here because the chain above has no VkPhysicalDeviceFeatures2.
    // Vulkan forbids giving both.
    createInfo.pEnabledFeatures = &features.features.features;
    const VkResult created = vkCreateDevice(physicalDevice, &createInfo, nullptr, &vk);
    if (created != VK_SUCCESS) {
        status = renderFailure(vulkanFailureText("vkCreateDevice", created));
        // Keeps release() from destroying a device that was never created.
        vk = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Asks for exactly the queues requested at creation, since both use the sizes set in
// chooseQueueFamilies. A family that was not chosen has no queues and is passed over, as Vulkan
// allows fetching only queues the device was created with.
void VulkanDevice::fetchQueues() {
    for (uint32_t family = 0; family < queueFamilies.size(); family++) {
        auto& queues = queueFamilies[family].queues;
        for (uint32_t index = 0; index < queues.size(); index++) {
            vkGetDeviceQueue(vk, family, index, &queues[index].queue);
        }
    }
}

bool VulkanDevice::createAllocator(const Features& features) {
    VulkanAllocator::CreateInfo allocatorInfo;
    allocatorInfo.instance = renderInterface->instance;
    allocatorInfo.physicalDevice = physicalDevice;
    allocatorInfo.device = vk;
    allocatorInfo.apiVersion = renderInterface->appInfo.apiVersion;
    // Has to agree with what the device was created with: the allocator may only use buffer
    // addresses if the feature is enabled.
    allocatorInfo.bufferDeviceAddress = features.bufferDeviceAddress;
    allocator = std::make_unique<VulkanAllocator>(allocatorInfo);
    if (allocator->vma == VK_NULL_HANDLE) {
        status = renderFailure("Unable to create the device's memory allocator.");
        // The logical device already exists at this point, so it is torn down at once and not left
        // half built.
        release();
        return false;
    }
    return true;
}

void VulkanDevice::measureCapabilities(const Features& features) {
    // The allocator hands out a pointer to its own copy, so it is neither freed here nor kept past
    // the allocator's life.
    const VkPhysicalDeviceMemoryProperties* properties = nullptr;
    vmaGetMemoryProperties(allocator->vma, &properties);
    const VkPhysicalDeviceMemoryProperties& memory = *properties;
    capabilities.geometryShader = features.features.features.geometryShader;
    capabilities.raytracing = features.rtEnabled;
    // A mask of sample counts: zero means that no count supports custom locations.
    capabilities.sampleLocations = sampleLocationProperties.sampleLocationSampleCounts != 0;
    capabilities.regionResolve = true;
    capabilities.descriptorIndexing = features.descriptorIndexing;
    capabilities.scalarBlockLayout = features.scalarBlockLayout;
    capabilities.presentWait = features.presentWait;
    capabilities.bufferDeviceAddress = features.bufferDeviceAddress;
    // For this, display timing and load_store_op_none, the extension's presence decides alone. No
    // feature record is queried for them, and createLogicalDevice has already enabled every
    // supported optional extension.
    capabilities.samplerMirrorClampToEdge = features.supports("VK_KHR_sampler_mirror_clamp_to_edge");
    capabilities.displayTiming = features.supports("VK_GOOGLE_display_timing");
    loadStoreOpNone = features.supports("VK_EXT_load_store_op_none");
    capabilities.maxTextureSize = physicalDeviceProperties.limits.maxImageDimension2D;
    // Set before the next line, which judges high video memory from it.
    description.dedicatedVideoMemory = largestDeviceLocalHeap(memory);
    capabilities.highVideoMemory = isHighVideoMemory(description.dedicatedVideoMemory);
    capabilities.sharedDeviceMemory = hasSharedDeviceMemory(physicalDeviceProperties.deviceType, memory);
}

// It stands in for absent vertex buffers where the device has no null
// descriptors: a device without it would bind a null handle where Vulkan
// wants a buffer.
void VulkanDevice::createNullBuffer() {
    if (nullDescriptor) {
        return;
    }
    RenderBufferDesc nullDesc;
    nullDesc.size = 16;
    nullDesc.heapType = RenderHeapType::DEFAULT;
    nullDesc.flags = RenderBufferFlag::VERTEX;
    nullBuffer = createBuffer(nullDesc);
    // The cast holds because createBuffer makes a VulkanBuffer. The object exists even when Vulkan
    // refused the buffer, so failure shows only in its null handle.
    if (static_cast<VulkanBuffer&>(*nullBuffer).vk == VK_NULL_HANDLE) {
        status = renderFailure("Unable to create the device's null buffer.");
        release();
    }
}

VulkanDevice::~VulkanDevice() { release(); }

// One line of figures for the log. The casts match %llu on platforms where uint64_t is a different
// type. At their widest the numbers bring the text to about 190 characters, within the buffer, and
// snprintf would cut anything longer.
std::string vulkanDiagnosticsText(const VulkanMemoryStatistics& memory, uint64_t barrierEntries,
                                  uint64_t barrierCalls) {
    char text[256];
    std::snprintf(text, sizeof(text),
                  "GPU memory: %u allocations live (peak %u, limit %u), %llu made, %u resources live; %llu barriers "
                  "in %llu calls",
                  memory.liveAllocations, memory.peakAllocations, memory.allocationLimit,
                  static_cast<unsigned long long>(memory.totalAllocations), memory.liveResources,
                  static_cast<unsigned long long>(barrierEntries), static_cast<unsigned long long>(barrierCalls));
    return text;
}

// The order matters: the null buffer goes before the allocator, and the allocator before the
// device it works on. Each step leaves null behind, so a second call, such as the destructor's
// after a failed construction, does nothing and logs nothing. The statistics are read while the
// allocator still exists.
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
    // The same bounds as in readFormatProperties: a value outside the table is turned away before
    // it is used as an index, and a format whose entry was not filled gives false.
    if (value == 0 || value > RenderFormatCount || toVk(format) == VK_FORMAT_UNDEFINED) {
        return false;
    }
    // Answers for optimally tiled images only. Linear tiling has its own flags, which are not
    // looked at.
    return (formatProperties[value].optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0;
}

// Like the factories below, this returns an object in any case and does not check whether Vulkan
// accepted it. A caller that must know looks at the object, as createNullBuffer does with the
// handle.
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
