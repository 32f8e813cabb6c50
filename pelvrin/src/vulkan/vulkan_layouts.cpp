/*
 * Wraps four kinds of Vulkan object: descriptor set layouts, pipeline layouts, shader modules and
 * samplers. Each constructor translates a render description into a create info, makes the object
 * and passes the result to vulkanCreated; each destructor destroys the handle unless it is null. A
 * pipeline layout builds and owns its descriptor set layouts, and these can hold the handles of
 * samplers that were made earlier and are owned elsewhere.
 */
#include "pelvrin/vulkan/vulkan_pipeline.h"
#include "pelvrin/vulkan/vulkan_rules.h"
#include "pelvrin/vulkan/vulkan_translate.h"

namespace pelvrin {

// ---------------------------------------------------------------------------
// Descriptor set layouts.
// ---------------------------------------------------------------------------

VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc)
    : device(device) {
    // Kept per thread so that its storage is reused from one layout to the next. It still holds
    // the last layout's flags, hence the clear.
    thread_local std::vector<uint32_t> bindingFlags;
    bindingFlags.clear();

    // Collects all the immutable samplers before any binding points at them. Doing both in one
    // loop would let a later push_back move the array and leave earlier pImmutableSamplers
    // pointers dangling.
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        if (range.immutableSampler != nullptr && range.count > 0) {
            for (uint32_t j = 0; j < range.count; j++) {
                // Only the handle is stored, so the sampler object has to outlive the use of this
                // layout and of the sets made with it.
                immutableSamplers.push_back(static_cast<const VulkanSampler*>(range.immutableSampler[j])->vk);
            }
        }
    }

    // Tracks where each range's samplers begin in the shared array. With immutable ranges of 2 and
    // 3 samplers around a plain range of 5, the first points at index 0, the plain one takes none,
    // and the last points at index 2.
    uint32_t samplerOffset = 0;
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = range.binding;
        binding.descriptorType = toVk(range.type);
        binding.descriptorCount = range.count;
        binding.stageFlags = VK_SHADER_STAGE_ALL;
        if (range.immutableSampler != nullptr && range.count > 0) {
            binding.pImmutableSamplers = immutableSamplers.data() + samplerOffset;
            samplerOffset += range.count;
        }
        setBindings.push_back(binding);
    }
    buildDescriptorIndexTables(desc, descriptorIndexBases, descriptorBindingIndices);

    VkDescriptorSetLayoutCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    createInfo.bindingCount = uint32_t(setBindings.size());
    createInfo.pBindings = setBindings.data();

    VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo{};
    // Vulkan wants one flags entry per binding, in the same order as the bindings, so three ranges
    // give two zeros and then the boundless flags. A variable count is allowed only on the binding
    // with the highest number, so the last range must have that number. Its count then acts as the
    // upper limit.
    if (desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0) {
        bindingFlags.assign(desc.descriptorRangesCount, 0);
        // Lets descriptors be written after the set is bound, lets entries that shaders do not use
        // stay unwritten, and leaves the array's real size to be chosen when a set is allocated.
        bindingFlags.back() = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                              VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
        flagsInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO;
        flagsInfo.bindingCount = uint32_t(bindingFlags.size());
        flagsInfo.pBindingFlags = bindingFlags.data();
        createInfo.pNext = &flagsInfo;
        // Vulkan demands this flag once a binding can be updated after binding, and sets of this
        // layout must then come from a pool created with the matching flag.
        createInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
    }

    vulkanCreated("vkCreateDescriptorSetLayout", vkCreateDescriptorSetLayout(device->vk, &createInfo, nullptr, &vk),
                  vk);
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyDescriptorSetLayout(device->vk, vk, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Pipeline layouts.
// ---------------------------------------------------------------------------

VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc)
    : device(device) {
    // Scratch space that the create call reads; the lasting owners of these handles are the
    // objects in descriptorSetLayouts.
    thread_local std::vector<VkDescriptorSetLayout> setLayoutHandles;
    setLayoutHandles.clear();

    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[i];
        pushConstantRanges.push_back({toVkShaderStageFlags(range.stageFlags), range.offset, range.size});
    }
    // The position in the description becomes the set number that shaders use, so the order must
    // be kept.
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        descriptorSetLayouts.push_back(std::make_unique<VulkanDescriptorSetLayout>(device, desc.descriptorSetDescs[i]));
        setLayoutHandles.push_back(descriptorSetLayouts.back()->vk);
    }

    VkPipelineLayoutCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    createInfo.setLayoutCount = uint32_t(setLayoutHandles.size());
    createInfo.pSetLayouts = setLayoutHandles.data();
    createInfo.pushConstantRangeCount = uint32_t(pushConstantRanges.size());
    createInfo.pPushConstantRanges = pushConstantRanges.data();
    vulkanCreated("vkCreatePipelineLayout", vkCreatePipelineLayout(device->vk, &createInfo, nullptr, &vk), vk);
}

VulkanPipelineLayout::~VulkanPipelineLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipelineLayout(device->vk, vk, nullptr);
    }
    // Releases the set layouts after the pipeline layout that was built from them.
    descriptorSetLayouts.clear();
}

// ---------------------------------------------------------------------------
// Shaders.
// ---------------------------------------------------------------------------

VulkanShader::VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
                           RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {
    // The size is in bytes and must be a multiple of 4, and the data must be aligned for 32-bit
    // words, because Vulkan reads it as SPIR-V words. The module does not need the caller's data
    // once it has been created. A null entry point name is kept as an empty string.
    VkShaderModuleCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    createInfo.codeSize = size;
    createInfo.pCode = static_cast<const uint32_t*>(data);
    vulkanCreated("vkCreateShaderModule", vkCreateShaderModule(device->vk, &createInfo, nullptr, &vk), vk);
}

VulkanShader::~VulkanShader() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyShaderModule(device->vk, vk, nullptr);
    }
}

// Names are accepted and ignored.
void VulkanShader::setName(const std::string&) {}

// ---------------------------------------------------------------------------
// Samplers.
// ---------------------------------------------------------------------------

VulkanSampler::VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc) : device(device) {
    VkSamplerCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    createInfo.minFilter = toVk(desc.minFilter);
    createInfo.magFilter = toVk(desc.magFilter);
    createInfo.mipmapMode = toVk(desc.mipmapMode);
    createInfo.addressModeU = toVk(desc.addressU);
    createInfo.addressModeV = toVk(desc.addressV);
    createInfo.addressModeW = toVk(desc.addressW);
    createInfo.mipLodBias = desc.mipLODBias;
    // The anisotropy limit and the comparison function are always filled in, but Vulkan uses them
    // only when their enable flags are set.
    createInfo.anisotropyEnable = desc.anisotropyEnabled;
    createInfo.maxAnisotropy = float(desc.maxAnisotropy);
    createInfo.compareEnable = desc.comparisonEnabled;
    createInfo.compareOp = toVk(desc.comparisonFunc);
    createInfo.minLod = desc.minLOD;
    createInfo.maxLod = desc.maxLOD;
    createInfo.borderColor = toVk(desc.borderColor);
    // Texture coordinates run from 0 to 1 across the image, whatever its size.
    createInfo.unnormalizedCoordinates = VK_FALSE;
    vulkanCreated("vkCreateSampler", vkCreateSampler(device->vk, &createInfo, nullptr, &vk), vk);
}

VulkanSampler::~VulkanSampler() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySampler(device->vk, vk, nullptr);
    }
}

} // namespace pelvrin
