/*
 * Turns plain Vulkan descriptions and renderer descriptions into decisions, such as which device,
 * queue family, memory, format or extent to use, and into filled-in Vulkan records. No Vulkan
 * entry point is called here: callers query the driver, pass the results in and act on what comes
 * back. The rules run roughly in the order a renderer needs them, from device choice through
 * resources and pipelines to presentation and ray tracing. Almost all are stateless; the
 * suboptimal swap chain rule updates a state object its caller keeps. Shader binding regions must
 * be laid out before the table is written from them.
 */
#include "pelvrin/vulkan/vulkan_rules.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "pelvrin/vulkan/vulkan_translate.h"

namespace pelvrin {

// Ranks device types so that a larger number is preferred. The -1 for an unrecognised type is more
// than a low rank: chooseVulkanDevice skips negative scores before it even compares names.
int vulkanDeviceTypeScore(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return 3;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return 4;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return 1;
    case VK_PHYSICAL_DEVICE_TYPE_OTHER:
        return 0;
    default:
        return -1;
    }
}

// Returns an index into candidates, or -1 when nothing qualifies. An exact name match beats any
// score, but only for a usable device of a recognised type. For example, an integrated GPU at 0
// and discrete GPUs at 1 and 2 give 1, because an equal score does not replace the earlier choice.
int chooseVulkanDevice(const std::vector<VulkanDeviceCandidate>& candidates, const std::string& preferredName) {
    int chosen = -1;
    // Starting at 0 with a strict comparison below means a device of type OTHER, which scores 0,
    // can be chosen only by name.
    int bestScore = 0;
    for (size_t i = 0; i < candidates.size(); i++) {
        const int score = vulkanDeviceTypeScore(candidates[i].type);
        if (score < 0 || !candidates[i].usable) {
            continue;
        }
        const bool nameMatch = candidates[i].name == preferredName;
        if (nameMatch || score > bestScore) {
            chosen = int(i);
            bestScore = score;
            if (nameMatch) {
                // Stops at the first match; otherwise a later device with a higher score would
                // replace the one asked for by name.
                break;
            }
        }
    }
    return chosen;
}

// Finds the most specialised family that reports all the requested flags. Fewer capability bits
// win, then more queues, and only a full tie is settled by preferring a family not yet in use. A
// used family with fewer bits therefore still beats an unused one with more. Without a match, or
// with an empty list, the result is 0.
uint32_t findVulkanQueueFamily(const std::vector<VkQueueFamilyProperties>& families, VkQueueFlags flags,
                               const std::vector<bool>& used) {
    int best = -1;
    for (size_t i = 0; i < families.size(); i++) {
        const VkQueueFamilyProperties& family = families[i];
        if ((family.queueFlags & flags) != flags) {
            continue;
        }
        if (best < 0) {
            best = int(i);
            continue;
        }
        const VkQueueFamilyProperties& current = families[size_t(best)];
        const int bits = std::popcount(family.queueFlags);
        const int bestBits = std::popcount(current.queueFlags);
        // Each criterion settles the comparison when it differs, and the continue keeps the weaker
        // criteria below from overturning it.
        if (bits != bestBits) {
            if (bits < bestBits) {
                best = int(i);
            }
            continue;
        }
        if (family.queueCount != current.queueCount) {
            if (family.queueCount > current.queueCount) {
                best = int(i);
            }
            continue;
        }
        // The used list may be shorter than families; entries beyond its end count as unused.
        const bool isUsed = i < used.size() && used[i];
        const bool bestUsed = size_t(best) < used.size() && used[size_t(best)];
        if (bestUsed && !isUsed) {
            best = int(i);
        }
    }
    return best < 0 ? 0 : uint32_t(best);
}

// Picks a family each for graphics, compute and transfer work, in that order of the result. With
// family 0 offering all three, family 1 transfer only and family 2 compute and transfer, the
// result is {0, 2, 1}. A device with one family offering everything yields {0, 0, 0}, so callers
// must cope with repeated indices.
std::array<uint32_t, 3> chooseVulkanQueueFamilies(const std::vector<VkQueueFamilyProperties>& families) {
    std::vector<bool> used(families.size(), false);
    auto pick = [&](VkQueueFlags flags) {
        const uint32_t index = findVulkanQueueFamily(families, flags, used);
        // An empty family list still yields index 0, which would be out of bounds for the equally
        // empty used list.
        if (index < used.size()) {
            used[index] = true;
        }
        return index;
    };
    std::array<uint32_t, 3> result{};
    // The order matters because each pick marks its family as used for the next ones. Given two
    // compute and transfer families with equal queue counts, compute takes the first and transfer
    // then moves on to the second.
    result[0] = pick(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT);
    result[1] = pick(VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT);
    result[2] = pick(VK_QUEUE_TRANSFER_BIT);
    return result;
}

// Builds the mask of pipeline stages a queue family may name in a barrier. Vulkan rejects stages
// the queue cannot execute, so a caller can AND its wanted stages with this mask.
VkPipelineStageFlags vulkanQueueFamilyStages(VkQueueFlags flags) {
    if (flags & VK_QUEUE_GRAPHICS_BIT) {
        // All bits are set, so masking with the result leaves a graphics family's stages
        // unchanged.
        return ~VkPipelineStageFlags(0);
    }
    // These stages are not tied to a queue capability, so even a transfer-only family keeps them.
    VkPipelineStageFlags stages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT |
                                  VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    if (flags & VK_QUEUE_COMPUTE_BIT) {
        stages |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT |
                  VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    }
    // Graphics and compute queues support transfers without saying so.
    if (flags & (VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT)) {
        stages |= VK_PIPELINE_STAGE_TRANSFER_BIT;
    }
    return stages;
}

// Chooses where a submission blocks on its semaphore. After a swap chain acquire, a graphics
// family need only hold back colour output, so earlier stages can run before the image is ready.
// Other families do not support that stage and wait with all commands.
VkPipelineStageFlags vulkanSemaphoreWaitStages(VkQueueFlags waitingFamily, bool signalledByAcquire) {
    if (signalledByAcquire && (waitingFamily & VK_QUEUE_GRAPHICS_BIT)) {
        return VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    }
    return VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
}

// Decides whether a resource is shared between queue families. Render and depth targets keep the
// default-constructed sharing whatever the families are. For other resources, {0, 2, 0} becomes
// concurrent sharing between 0 and 2, while {0, 0, 0} keeps the default as there is only one
// distinct family.
VulkanSharing vulkanResourceSharing(const std::array<uint32_t, 3>& commandListFamilies, bool renderOrDepthTarget) {
    VulkanSharing sharing;
    if (renderOrDepthTarget) {
        return sharing;
    }
    std::vector<uint32_t> families(commandListFamilies.begin(), commandListFamilies.end());
    // std::unique removes only adjacent duplicates, hence the sort. Vulkan requires the families
    // listed for concurrent sharing to be distinct and more than one.
    std::sort(families.begin(), families.end());
    families.erase(std::unique(families.begin(), families.end()), families.end());
    if (families.size() > 1) {
        sharing.mode = VK_SHARING_MODE_CONCURRENT;
        sharing.families = std::move(families);
    }
    return sharing;
}

// Vulkan does not allow creating more queues than the family reports, so the renderer's own cap
// can lower the count but not raise it.
uint32_t vulkanQueueCreateCount(const VkQueueFamilyProperties& family) {
    return std::min(family.queueCount, VulkanMaxQueuesPerFamily);
}

namespace {

// An optional extension and the extensions it needs that are not core in
// Vulkan 1.1 (the floor of every device this back end drives). `before12`
// lists the further ones a device older than 1.2 needs.
struct ExtensionDependency {
    const char* name;
    std::vector<const char*> always;
    std::vector<const char*> before12;
};

// The table is built once, on the first call. Its row order affects only how many passes
// enableableVulkanExtensions makes, not the outcome, since that function repeats until the set is
// stable.
const std::vector<ExtensionDependency>& extensionDependencies() {
    static const std::vector<ExtensionDependency> table = {
        {"VK_KHR_acceleration_structure",
         {"VK_KHR_deferred_host_operations"},
         {"VK_EXT_descriptor_indexing", "VK_KHR_buffer_device_address"}},
        // Also needs SPIR-V 1.4, core from 1.2 on and not among the
        // extensions enabled here: a device older than 1.2 goes without.
        {"VK_KHR_ray_tracing_pipeline", {"VK_KHR_acceleration_structure"}, {"VK_KHR_spirv_1_4"}},
        {"VK_KHR_present_wait", {"VK_KHR_present_id"}, {}},
    };
    return table;
}

} // namespace

// Filters the supported set down to extensions whose listed dependencies are also present; it
// never adds one. If a 1.2 device lacks VK_KHR_deferred_host_operations, the acceleration
// structure extension goes first, then the ray tracing pipeline that needs it. Extensions with no
// row in the table pass through unchanged.
std::unordered_set<std::string> enableableVulkanExtensions(const std::unordered_set<std::string>& supported,
                                                           uint32_t deviceApiVersion) {
    std::unordered_set<std::string> result = supported;
    const bool core12 = deviceApiVersion >= VK_API_VERSION_1_2;
    // Dropping one extension may strand another that needs it: repeat until
    // nothing changes.
    bool changed = true;
    // The loop ends because each pass that sets changed has also erased an entry from a finite
    // set.
    while (changed) {
        changed = false;
        for (const ExtensionDependency& dependency : extensionDependencies()) {
            if (!result.contains(dependency.name)) {
                continue;
            }
            bool satisfied = true;
            for (const char* needed : dependency.always) {
                satisfied = satisfied && result.contains(needed);
            }
            // From 1.2 on the before12 entries are treated as met by the core version, so a device
            // need not list them as extensions.
            if (!core12) {
                for (const char* needed : dependency.before12) {
                    satisfied = satisfied && result.contains(needed);
                }
            }
            if (!satisfied) {
                result.erase(dependency.name);
                changed = true;
            }
        }
    }
    return result;
}

// Collects the names of required features the device lacks; an empty result means all are present.
// A null descriptorIndexing counts as a device with none of the indexing features, so all five of
// their names are reported.
std::vector<std::string> missingVulkanFeatures(const VkPhysicalDeviceFeatures& features,
                                               const VkPhysicalDeviceDescriptorIndexingFeatures* descriptorIndexing) {
    std::vector<std::string> missing;
    if (!features.shaderStorageImageWriteWithoutFormat) {
        missing.push_back("shaderStorageImageWriteWithoutFormat");
    }
    // The framebuffer renderer's texture array: indexed per pixel, its
    // last range variable-sized, partly bound and written after binding.
    const std::pair<VkBool32 VkPhysicalDeviceDescriptorIndexingFeatures::*, const char*> indexing[] = {
        {&VkPhysicalDeviceDescriptorIndexingFeatures::shaderSampledImageArrayNonUniformIndexing,
         "shaderSampledImageArrayNonUniformIndexing"},
        {&VkPhysicalDeviceDescriptorIndexingFeatures::runtimeDescriptorArray, "runtimeDescriptorArray"},
        {&VkPhysicalDeviceDescriptorIndexingFeatures::descriptorBindingPartiallyBound,
         "descriptorBindingPartiallyBound"},
        {&VkPhysicalDeviceDescriptorIndexingFeatures::descriptorBindingVariableDescriptorCount,
         "descriptorBindingVariableDescriptorCount"},
        {&VkPhysicalDeviceDescriptorIndexingFeatures::descriptorBindingSampledImageUpdateAfterBind,
         "descriptorBindingSampledImageUpdateAfterBind"},
    };
    for (const auto& [feature, name] : indexing) {
        // The null test must come first, since the member pointer on its right dereferences the
        // structure.
        if (descriptorIndexing == nullptr || !(descriptorIndexing->*feature)) {
            missing.push_back(name);
        }
    }
    return missing;
}

// Translates a heap type into what the allocator should look for. DEFAULT states device-local
// memory only as a preference, leaving room for a fallback, whereas GPU_UPLOAD makes both
// device-local and host-visible memory a requirement. Upload heaps declare sequential writes;
// READBACK declares random access because the CPU reads from it.
VulkanMemoryRequest vulkanBufferMemoryRequest(RenderHeapType heapType) {
    VulkanMemoryRequest request;
    switch (heapType) {
    case RenderHeapType::DEFAULT:
        request.preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case RenderHeapType::UPLOAD:
        request.hostAccess = VulkanHostAccess::SEQUENTIAL_WRITE;
        break;
    case RenderHeapType::READBACK:
        request.hostAccess = VulkanHostAccess::RANDOM;
        break;
    case RenderHeapType::GPU_UPLOAD:
        request.hostAccess = VulkanHostAccess::SEQUENTIAL_WRITE;
        request.required = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        break;
    default:
        break;
    }
    return request;
}

// Follows the buffer rule for DEFAULT, UPLOAD and READBACK. Any other heap type, GPU_UPLOAD
// included, gets the request as constructed, with no added memory property.
VulkanMemoryRequest vulkanPoolMemoryRequest(RenderHeapType heapType) {
    VulkanMemoryRequest request;
    switch (heapType) {
    case RenderHeapType::DEFAULT:
        request.preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case RenderHeapType::UPLOAD:
        request.hostAccess = VulkanHostAccess::SEQUENTIAL_WRITE;
        break;
    case RenderHeapType::READBACK:
        request.hostAccess = VulkanHostAccess::RANDOM;
        break;
    default:
        break;
    }
    return request;
}

// Takes the size of the single largest device-local heap rather than a sum, and returns 0 when
// there is none. Two such heaps of 8 GiB and 256 MiB report 8 GiB.
uint64_t largestDeviceLocalHeap(const VkPhysicalDeviceMemoryProperties& properties) {
    uint64_t largest = 0;
    for (uint32_t i = 0; i < properties.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; i++) {
        if (properties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
            largest = std::max<uint64_t>(largest, properties.memoryHeaps[i].size);
        }
    }
    return largest;
}

// True only for an integrated GPU with memory that is both device local and host visible. A
// discrete GPU may expose such a type too, but is ruled out by the first test.
bool hasSharedDeviceMemory(VkPhysicalDeviceType type, const VkPhysicalDeviceMemoryProperties& properties) {
    if (type != VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) {
        return false;
    }
    constexpr VkMemoryPropertyFlags both = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    for (uint32_t i = 0; i < properties.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; i++) {
        // Both bits must belong to the same memory type; one device-local type beside a separate
        // host-visible type does not count.
        if ((properties.memoryTypes[i].propertyFlags & both) == both) {
            return true;
        }
    }
    return false;
}

// Combines the usage implied by the buffer's flags with the copy directions its heap allows.
VkBufferUsageFlags vulkanBufferUsage(const RenderBufferDesc& desc, bool bufferDeviceAddress) {
    VkBufferUsageFlags usage = toVkBufferUsageFlags(desc.flags);
    constexpr uint32_t addressed = RenderBufferFlag::CONSTANT | RenderBufferFlag::ACCELERATION_STRUCTURE |
                                   RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT |
                                   RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH |
                                   RenderBufferFlag::SHADER_BINDING_TABLE;
    // Vulkan permits this usage bit only when the bufferDeviceAddress feature is enabled, so the
    // caller's flag must reflect what the device was created with.
    if ((desc.flags & addressed) && bufferDeviceAddress) {
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    }
    // Upload memory is only copied from and readback memory only copied to, while GPU-side heaps
    // allow both directions.
    switch (desc.heapType) {
    case RenderHeapType::DEFAULT:
    case RenderHeapType::GPU_UPLOAD:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        break;
    case RenderHeapType::UPLOAD:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        break;
    case RenderHeapType::READBACK:
        usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        break;
    default:
        break;
    }
    return usage;
}

// Copying and sampling are granted to every texture whatever its flags say.
// vulkanTextureFormatFeatures demands the matching format features, so the two should change
// together.
VkImageUsageFlags vulkanTextureUsage(const RenderTextureDesc& desc) {
    return VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
           toVkImageUsageFlags(desc.flags);
}

VkImageCreateFlags vulkanTextureCreateFlags(const RenderTextureDesc& desc) {
    VkImageCreateFlags flags = toVkImageCreateFlags(desc.flags);
    // Vulkan wants this flag on depth images that are rendered with custom sample locations, so it
    // has to be decided when the image is created.
    if (vulkanUsesSampleLocations(desc)) {
        flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
    }
    return flags;
}

// Lists what a format must support for a texture with this description, to be compared with the
// features the device reports for it.
VkFormatFeatureFlags vulkanTextureFormatFeatures(const RenderTextureDesc& desc) {
    VkFormatFeatureFlags features =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    if (desc.flags & RenderTextureFlag::STORAGE) {
        features |= VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
    }
    if (desc.flags & RenderTextureFlag::RENDER_TARGET) {
        features |= VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
    }
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET) {
        features |= VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    }
    return features;
}

// Gives the format features a typed buffer view needs. A result of 0 means the usage includes
// neither kind of texel buffer.
VkFormatFeatureFlags vulkanBufferViewFormatFeatures(VkBufferUsageFlags usage) {
    VkFormatFeatureFlags features = 0;
    if (usage & VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT) {
        features |= VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT;
    }
    if (usage & VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT) {
        features |= VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT;
    }
    return features;
}

// Picks the view covering the whole texture. Array views are used only from two layers up, 3D
// textures ignore the array size, and an unknown dimension yields VK_IMAGE_VIEW_TYPE_MAX_ENUM,
// which is not a valid view type.
VkImageViewType vulkanDefaultViewType(RenderTextureDimension dimension, uint32_t arraySize) {
    switch (dimension) {
    case RenderTextureDimension::TEXTURE_1D:
        return arraySize > 1 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
    case RenderTextureDimension::TEXTURE_2D:
        return arraySize > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    case RenderTextureDimension::TEXTURE_3D:
        return VK_IMAGE_VIEW_TYPE_3D;
    default:
        return VK_IMAGE_VIEW_TYPE_MAX_ENUM;
    }
}

VkImageViewType vulkanViewType(RenderTextureViewDimension dimension, uint32_t layerCount) {
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        return layerCount > 1 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
    case RenderTextureViewDimension::TEXTURE_2D:
        return layerCount > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    case RenderTextureViewDimension::TEXTURE_3D:
        return VK_IMAGE_VIEW_TYPE_3D;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        // A cube takes six layers, so 6 gives a plain cube view and 12 gives a cube array.
        return layerCount >= 7 ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
    default:
        return VK_IMAGE_VIEW_TYPE_MAX_ENUM;
    }
}

// Trims a requested view to what the texture holds. With 10 mips, a view starting at mip 3 and
// asking for 20 gets 7. The base values are passed through unclamped, so a start beyond the end
// shows up as a count of 0.
VulkanViewRange vulkanViewRange(const RenderTextureDesc& texture, const RenderTextureViewDesc& view) {
    VulkanViewRange range;
    range.baseMip = view.mipSlice;
    range.baseLayer = view.arrayIndex;
    // The comparison guards an unsigned subtraction, which would otherwise wrap to a huge count
    // when the view starts past the last mip.
    const uint32_t mipsLeft = texture.mipLevels > view.mipSlice ? texture.mipLevels - view.mipSlice : 0;
    const uint32_t layersLeft = texture.arraySize > view.arrayIndex ? texture.arraySize - view.arrayIndex : 0;
    range.mipCount = std::min(mipsLeft, view.mipLevels);
    range.layerCount = std::min(layersLeft, view.arraySize);
    return range;
}

// Depth formats and colour formats have separate limits. The Vulkan bits are returned without
// translation, so RenderSampleCounts relies on using the same bit values.
RenderSampleCounts vulkanSampleCounts(RenderFormat format, const VkPhysicalDeviceLimits& limits) {
    switch (format) {
    case RenderFormat::D32_FLOAT:
    case RenderFormat::D32_FLOAT_S8_UINT:
    case RenderFormat::D16_UNORM:
        return limits.framebufferDepthSampleCounts;
    default:
        return limits.framebufferColorSampleCounts;
    }
}

// Flattens descriptor ranges into two tables indexed by flat descriptor index: the first index of
// its range, and its binding number. Ranges of 2, 1 and 3 give bases {0, 0, 2, 3, 3, 3} and
// bindings {0, 0, 1, 2, 2, 2}. Index 4 is thus element 1 of binding 2. An empty range adds no
// entries but still uses up a binding number.
void buildDescriptorIndexTables(const RenderDescriptorSetDesc& desc, std::vector<uint32_t>& descriptorIndexBases,
                                std::vector<uint32_t>& descriptorBindingIndices) {
    descriptorIndexBases.clear();
    descriptorBindingIndices.clear();
    uint32_t base = 0;
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const uint32_t count = desc.descriptorRanges[i].count;
        descriptorIndexBases.insert(descriptorIndexBases.end(), count, base);
        descriptorBindingIndices.insert(descriptorBindingIndices.end(), count, i);
        base += count;
    }
}

// Packs the constants as consecutive 32-bit values, so the third one sits at byte offset 8, and
// describes them in a record ready for a shader stage.
VulkanSpecialization::VulkanSpecialization(const RenderSpecConstant* constants, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        entries.push_back({constants[i].index, uint32_t(i * sizeof(uint32_t)), sizeof(uint32_t)});
        data.push_back(constants[i].value);
    }
    // The pointers are taken only after the loop, since a push_back may move a vector's storage.
    // The record stays valid only while this object's vectors live and are not changed.
    record.mapEntryCount = uint32_t(entries.size());
    record.pMapEntries = entries.data();
    record.dataSize = data.size() * sizeof(uint32_t);
    record.pData = data.data();
}

// With dynamic bias the pipeline merely enables it and the factors keep their defaults. Otherwise
// bias is enabled only when at least one static value is nonzero.
VulkanDepthBias vulkanDepthBias(const RenderGraphicsPipelineDesc& desc) {
    VulkanDepthBias bias;
    if (desc.dynamicDepthBiasEnabled) {
        bias.enabled = true;
        return bias;
    }
    // A NaN compares unequal to 0.0 and so switches the bias on.
    if (desc.depthBias != 0 || desc.depthBiasClamp != 0.0f || desc.slopeScaledDepthBias != 0.0f) {
        bias.enabled = true;
        bias.constantFactor = float(desc.depthBias);
        bias.clamp = desc.depthBiasClamp;
        bias.slopeFactor = desc.slopeScaledDepthBias;
    }
    return bias;
}

// Uses one viewport per render target, a single one for a depth-only pipeline, and none when there
// are no attachments at all.
uint32_t vulkanViewportCount(const RenderGraphicsPipelineDesc& desc) {
    if (desc.renderTargetCount > 0) {
        return desc.renderTargetCount;
    }
    return desc.depthTargetFormat != RenderFormat::UNKNOWN ? 1 : 0;
}

// Maps a grid position from -8 to 7 linearly onto the device's coordinate range, with both ends
// reached exactly. For a range of 0 to 0.9375, position 0 becomes 8 * 0.9375 / 15 = 0.5, the pixel
// centre.
float vulkanSampleLocationCoordinate(int8_t position, float rangeMin, float rangeMax) {
    return rangeMin + float(position + 8) * (rangeMax - rangeMin) / 15.0f;
}

// Builds a chain of records that point at each other and into this object's own members, so the
// object must stay alive and in place while Vulkan reads them. With custom locations disabled
// everything keeps its default state.
VulkanSampleLocations::VulkanSampleLocations(const RenderMultisampling& multisampling, const float coordinateRange[2],
                                             uint32_t depthAttachment) {
    if (!multisampling.sampleLocationsEnabled) {
        return;
    }
    for (uint32_t i = 0; i < multisampling.sampleCount && i < 16; i++) {
        const RenderMultisamplingLocation& location = multisampling.sampleLocations[i];
        locations.push_back({vulkanSampleLocationCoordinate(location.x, coordinateRange[0], coordinateRange[1]),
                             vulkanSampleLocationCoordinate(location.y, coordinateRange[0], coordinateRange[1])});
    }
    record.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT;
    record.sampleLocationsPerPixel = toVkSampleCount(multisampling.sampleCount);
    // A 1x1 grid means every pixel uses the same pattern, so the number of locations has to equal
    // the samples per pixel.
    record.sampleLocationGridSize = {1, 1};
    record.sampleLocationsCount = uint32_t(locations.size());
    record.pSampleLocations = locations.data();
    // These are copies of record, so it has to be completely filled in beforehand.
    attachmentLocations = {depthAttachment, record};
    subpassLocations = {0, record};
    beginRecord.sType = VK_STRUCTURE_TYPE_RENDER_PASS_SAMPLE_LOCATIONS_BEGIN_INFO_EXT;
    // Initial locations concern only a depth attachment's contents; without one,
    // attachmentLocations is left unlinked.
    if (depthAttachment != NoDepthAttachment) {
        beginRecord.attachmentInitialSampleLocationsCount = 1;
        beginRecord.pAttachmentInitialSampleLocations = &attachmentLocations;
    }
    beginRecord.postSubpassSampleLocationsCount = 1;
    beginRecord.pPostSubpassSampleLocations = &subpassLocations;
}

// Custom locations matter to image creation only for depth targets, so a colour target with them
// enabled returns false.
bool vulkanUsesSampleLocations(const RenderTextureDesc& desc) {
    return (desc.flags & RenderTextureFlag::DEPTH_TARGET) && desc.multisampling.sampleLocationsEnabled;
}

// Converts ticks using the period as fixed point with 16 fractional bits, which avoids the
// precision a double would lose on large tick counts. A period of 1.5 becomes 98304, and 1000
// ticks give 98304000 >> 16 = 1500.
uint64_t vulkanTimestampNanoseconds(uint64_t ticks, float timestampPeriod) {
    const uint64_t period = uint64_t(double(timestampPeriod) * 65536.0);
    // The product needs 128 bits: even at a period of 1.0, a 64-bit one would overflow from 2^48
    // ticks.
    return uint64_t((static_cast<unsigned __int128>(ticks) * period) >> 16);
}

uint32_t vulkanSwapChainTextureCount(uint32_t requested, uint32_t minImageCount, uint32_t maxImageCount) {
    uint32_t count = requested;
    if (count > std::max(minImageCount, maxImageCount)) {
        count = maxImageCount;
    }
    if (count <= minImageCount) {
        count = minImageCount;
    }
    return count;
}

// Works out which earlier present to wait for so that the frame latency stays within its limit; 0
// means no wait. After present 5 with a latency of 2 it returns 4, and with a latency of 1 it
// returns 5.
uint64_t vulkanPresentWaitId(uint64_t presentCount, uint32_t maxFrameLatency, uint64_t firstPresentId) {
    if (maxFrameLatency == 0 || presentCount < maxFrameLatency) {
        return 0;
    }
    const uint64_t id = presentCount - (maxFrameLatency - 1);
    // Ids below firstPresentId are not waited for, and 0 is returned in their place.
    return id >= firstPresentId ? id : 0;
}

// Tries the wanted format first and then the fallbacks in order, accepting only the sRGB nonlinear
// colour space. The order of preference comes from the renderer, not from the surface's list. When
// nothing fits, the default-constructed choice is returned.
VulkanSurfaceFormatChoice chooseVulkanSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& offered,
                                                    RenderFormat wanted) {
    VulkanSurfaceFormatChoice choice;
    // A lone VK_FORMAT_UNDEFINED entry is how a surface says it has no preferred format, so the
    // wanted one can be used directly if it has a Vulkan equivalent.
    if (offered.size() == 1 && offered[0].format == VK_FORMAT_UNDEFINED && toVk(wanted) != VK_FORMAT_UNDEFINED) {
        choice.index = 0;
        choice.surfaceFormat = {toVk(wanted), VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
        choice.format = wanted;
        return choice;
    }
    const RenderFormat order[] = {wanted, RenderFormat::B8G8R8A8_UNORM, RenderFormat::R8G8B8A8_UNORM,
                                  RenderFormat::R10G10B10A2_UNORM, RenderFormat::B10G10R10A2_UNORM};
    for (RenderFormat format : order) {
        const VkFormat vkFormat = toVk(format);
        // Formats without a Vulkan equivalent are skipped, so they cannot match an undefined entry
        // in the offered list.
        for (size_t i = 0; i < offered.size() && vkFormat != VK_FORMAT_UNDEFINED; i++) {
            if (offered[i].format == vkFormat && offered[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
                choice.index = int(i);
                choice.surfaceFormat = offered[i];
                choice.format = format;
                return choice;
            }
        }
    }
    return choice;
}

// Colour attachment support is mandatory, and 0 reports its absence. Sampling and copying into the
// image are kept only where the surface supports them.
VkImageUsageFlags vulkanSwapChainUsage(VkImageUsageFlags supported) {
    if ((supported & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) == 0) {
        return 0;
    }
    return supported &
           (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
}

// Prefers no rotation or mirroring; where identity is unsupported, the surface's current transform
// is used instead.
VkSurfaceTransformFlagBitsKHR vulkanSwapChainTransform(const VkSurfaceCapabilitiesKHR& capabilities) {
    if (capabilities.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) {
        return VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    }
    return capabilities.currentTransform;
}

VulkanAcquireOutcome vulkanAcquireOutcome(VkResult result) {
    switch (result) {
    case VK_SUCCESS:
    // A suboptimal acquire still hands over an image, so it has to be used like a successful one.
    case VK_SUBOPTIMAL_KHR:
        return VulkanAcquireOutcome::ACQUIRED;
    case VK_TIMEOUT:
    case VK_NOT_READY:
        return VulkanAcquireOutcome::WAIT;
    // Every other result, an out-of-date surface as well as a lost device, leads to a rebuild.
    default:
        return VulkanAcquireOutcome::REBUILD;
    }
}

// Compares every field of the capabilities, so a change in any of them counts as a new surface
// report.
bool sameVulkanSurfaceReport(const VkSurfaceCapabilitiesKHR& a, const VkSurfaceCapabilitiesKHR& b) {
    const auto sameExtent = [](VkExtent2D x, VkExtent2D y) { return x.width == y.width && x.height == y.height; };
    return a.minImageCount == b.minImageCount && a.maxImageCount == b.maxImageCount &&
           sameExtent(a.currentExtent, b.currentExtent) && sameExtent(a.minImageExtent, b.minImageExtent) &&
           sameExtent(a.maxImageExtent, b.maxImageExtent) && a.maxImageArrayLayers == b.maxImageArrayLayers &&
           a.supportedTransforms == b.supportedTransforms && a.currentTransform == b.currentTransform &&
           a.supportedCompositeAlpha == b.supportedCompositeAlpha && a.supportedUsageFlags == b.supportedUsageFlags;
}

// Keeps a surface that stays suboptimal from causing a rebuild every frame. Repeated reports A, A,
// A, B, B give REBUILD, KEEP_AND_TELL, KEEP, REBUILD, KEEP. The told flag is not reset by a
// rebuild, so the notice comes once per state object.
VulkanSuboptimalAction vulkanSuboptimalAction(VulkanSuboptimalState& state, const VkSurfaceCapabilitiesKHR& report) {
    if (!state.rebuilt || !sameVulkanSurfaceReport(state.rebuiltFor, report)) {
        state.rebuilt = true;
        state.rebuiltFor = report;
        return VulkanSuboptimalAction::REBUILD;
    }
    if (!state.told) {
        state.told = true;
        return VulkanSuboptimalAction::KEEP_AND_TELL;
    }
    return VulkanSuboptimalAction::KEEP;
}

// Fits each axis of the window size into the surface's limits. The inner max is needed because
// std::clamp is undefined when the upper bound lies below the lower one.
VkExtent2D vulkanSwapChainExtent(uint32_t windowWidth, uint32_t windowHeight, VkExtent2D minExtent,
                                 VkExtent2D maxExtent) {
    return {std::clamp(windowWidth, minExtent.width, std::max(minExtent.width, maxExtent.width)),
            std::clamp(windowHeight, minExtent.height, std::max(minExtent.height, maxExtent.height))};
}

// Rounds up by division, so the alignment need not be a power of two: 100 aligned to 64 gives 128.
// An alignment of 0 returns the value unchanged instead of dividing by zero. The sum value +
// alignment - 1 must fit in 64 bits.
uint64_t vulkanAlignUp(uint64_t value, uint64_t alignment) {
    if (alignment == 0) {
        return value;
    }
    return (value + alignment - 1) / alignment * alignment;
}

// A mesh without an index buffer is drawn from its vertices in order, whatever its index format
// says. Index formats other than the 8-bit and 16-bit ones are treated as 32-bit.
VkIndexType vulkanMeshIndexType(const RenderBottomLevelASMesh& mesh) {
    if (mesh.indexBuffer.ref == nullptr) {
        return VK_INDEX_TYPE_NONE_KHR;
    }
    switch (mesh.indexFormat) {
    case RenderFormat::R16_UINT:
        return VK_INDEX_TYPE_UINT16;
    case RenderFormat::R8_UINT:
        return VK_INDEX_TYPE_UINT8_EXT;
    default:
        return VK_INDEX_TYPE_UINT32;
    }
}

// Uses the same null test as vulkanMeshIndexType, so the count and the index type agree. Leftover
// indices are dropped: 10 give 3 triangles.
uint32_t vulkanMeshTriangleCount(const RenderBottomLevelASMesh& mesh) {
    return (mesh.indexBuffer.ref != nullptr ? mesh.indexCount : mesh.vertexCount) / 3;
}

VkAccelerationStructureInstanceKHR vulkanASInstance(const RenderTopLevelASInstance& instance,
                                                    VkDeviceAddress bottomLevelAddress) {
    VkAccelerationStructureInstanceKHR record{};
    for (int row = 0; row < 3; row++) {
        for (int column = 0; column < 4; column++) {
            record.transform.matrix[row][column] = instance.transform[row][column];
        }
    }
    // The custom index and table offset are 24-bit fields and the mask is 8 bits wide; higher bits
    // are cut off, so an instanceID of 0x1000001 is stored as 1.
    record.instanceCustomIndex = instance.instanceID & 0xFFFFFFu;
    record.mask = instance.instanceMask & 0xFFu;
    record.instanceShaderBindingTableRecordOffset = instance.instanceContributionToHitGroupIndex & 0xFFFFFFu;
    record.flags = instance.cullDisable ? VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR : 0;
    record.accelerationStructureReference = bottomLevelAddress;
    return record;
}

// Rounds the handle size up to both alignments. Since regions start at multiples of this stride,
// each one then meets the base alignment too. A 32-byte handle with alignments of 32 and 64 gives
// 64.
uint32_t vulkanShaderBindingStride(uint32_t handleSize, uint32_t handleAlignment, uint32_t baseAlignment) {
    return uint32_t(vulkanAlignUp(vulkanAlignUp(handleSize, handleAlignment), baseAlignment));
}

// Lays the groups out back to back and returns the bytes used. With a stride of 64 and 1, 2, 3 and
// 0 programs, the offsets are 0, 64 and 192 and the total is 384. An empty group gets an all-zero
// region and takes no space.
uint64_t vulkanShaderBindingRegions(const RenderShaderBindingGroups& groups, uint32_t stride,
                                    RenderShaderBindingGroupsInfo& regions) {
    uint64_t total = 0;
    auto place = [&](const RenderShaderBindingGroup& group, RenderShaderBindingGroupInfo& region) {
        region = {};
        if (group.programsCount > 0) {
            region.offset = total;
            region.size = uint64_t(group.programsCount) * stride;
            region.stride = stride;
            total += region.size;
        }
    };
    place(groups.rayGen, regions.rayGen);
    place(groups.miss, regions.miss);
    place(groups.hitGroup, regions.hitGroup);
    place(groups.callable, regions.callable);
    return total;
}

// Copies each program's handle to the slot its region assigns. The regions and tableSize must come
// from vulkanShaderBindingRegions for the same groups, or the handles land in the wrong slots.
void vulkanWriteShaderBindingTable(const RenderShaderBindingGroups& groups,
                                   const RenderShaderBindingGroupsInfo& regions, uint64_t tableSize,
                                   const std::vector<uint8_t>& handles, uint32_t handleSize,
                                   std::vector<uint8_t>& table) {
    // Clears earlier contents and pads the size to a multiple of 256, so 384 becomes 512. Bytes
    // between handles stay zero.
    table.assign(size_t(vulkanAlignUp(tableSize, 256)), 0);
    auto copy = [&](const RenderShaderBindingGroup& group, const RenderShaderBindingGroupInfo& region) {
        for (uint32_t i = 0; i < group.programsCount; i++) {
            const uint64_t source = uint64_t(group.programs[i].index) * handleSize;
            const uint64_t destination = region.offset + uint64_t(i) * region.stride;
            // A program whose handle or slot would fall outside its buffer is skipped, leaving
            // that slot zero.
            if (source + handleSize > handles.size() || destination + handleSize > table.size()) {
                continue;
            }
            std::memcpy(table.data() + destination, handles.data() + source, handleSize);
        }
    };
    copy(groups.rayGen, regions.rayGen);
    copy(groups.miss, regions.miss);
    copy(groups.hitGroup, regions.hitGroup);
    copy(groups.callable, regions.callable);
}

} // namespace pelvrin
