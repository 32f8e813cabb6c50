#pragma once

// The binding model, shaders, samplers and pipelines of the Vulkan back
// end, and the descriptor sets, framebuffers and query pools drawn with them.

#include <volk.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pelvrin/render_interface.h"
#include "pelvrin/vulkan/vulkan_interface.h"

namespace pelvrin {

// A descriptor set layout with the tables that map a flat descriptor index
// to its binding: descriptor d is element d - descriptorIndexBases[d] of
// setBindings[descriptorBindingIndices[d]].
class VulkanDescriptorSetLayout {
public:
    VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSetLayout();
    VulkanDescriptorSetLayout(const VulkanDescriptorSetLayout&) = delete;
    VulkanDescriptorSetLayout& operator=(const VulkanDescriptorSetLayout&) = delete;

    VkDescriptorSetLayout vk = VK_NULL_HANDLE;
    std::vector<VkDescriptorSetLayoutBinding> setBindings;
    std::vector<uint32_t> descriptorIndexBases;
    std::vector<uint32_t> descriptorBindingIndices;
    VulkanDevice* device = nullptr;
    // The immutable samplers the bindings point into.
    std::vector<VkSampler> immutableSamplers;
};

class VulkanPipelineLayout : public RenderPipelineLayout {
public:
    VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc);
    ~VulkanPipelineLayout() override;

    VkPipelineLayout vk = VK_NULL_HANDLE;
    std::vector<VkPushConstantRange> pushConstantRanges;
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
    VulkanDevice* device = nullptr;
};

class VulkanShader : public RenderShader {
public:
    VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
                 RenderShaderFormat format);
    ~VulkanShader() override;
    void setName(const std::string& name) override;

    VkShaderModule vk = VK_NULL_HANDLE;
    std::string entryPointName;
    VulkanDevice* device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;
};

class VulkanSampler : public RenderSampler {
public:
    VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc);
    ~VulkanSampler() override;

    VkSampler vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    const uint64_t serial = vulkanObjectSerial();
};

class VulkanPipeline : public RenderPipeline {
public:
    enum class Type : uint32_t {
        UNKNOWN = 0,
        COMPUTE = 1,
        GRAPHICS = 2,
        RAYTRACING = 3,
    };

    VulkanPipeline(VulkanDevice* device, Type type) : device(device), type(type) {}

    VulkanDevice* device = nullptr;
    Type type = Type::UNKNOWN;
};

class VulkanComputePipeline : public VulkanPipeline {
public:
    VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc);
    ~VulkanComputePipeline() override;
    void setName(const std::string& name) override;
    RenderPipelineProgram getProgram(const std::string& name) const override;
    bool isEmpty() const override { return vk == VK_NULL_HANDLE; }

    VkPipeline vk = VK_NULL_HANDLE;
};

class VulkanGraphicsPipeline : public VulkanPipeline {
public:
    VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc);
    ~VulkanGraphicsPipeline() override;
    void setName(const std::string& name) override;
    RenderPipelineProgram getProgram(const std::string& name) const override;
    bool isEmpty() const override { return vk == VK_NULL_HANDLE; }

    // A render pass that loads and stores every attachment and keeps them in
    // their attachment layouts; owned by the caller, null on failure.
    static VkRenderPass createRenderPass(VulkanDevice* device, const VkFormat* renderTargetFormats,
                                         uint32_t renderTargetCount, VkFormat depthTargetFormat,
                                         VkSampleCountFlagBits sampleCount);

    VkPipeline vk = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
};

class VulkanRaytracingPipeline : public VulkanPipeline {
public:
    VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc);
    ~VulkanRaytracingPipeline() override;
    void setName(const std::string& name) override;
    // The shader group of a ray-gen or miss symbol or a hit group; index 0
    // for a name the pipeline does not have.
    RenderPipelineProgram getProgram(const std::string& name) const override;
    bool isEmpty() const override { return vk == VK_NULL_HANDLE; }

    VkPipeline vk = VK_NULL_HANDLE;
    std::unordered_map<std::string, RenderPipelineProgram> nameProgramMap;
    uint32_t groupCount = 0;
    uint32_t descriptorSetCount = 0;
};

// A descriptor set with a pool of its own.
class VulkanDescriptorSet : public RenderDescriptorSet {
public:
    VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSet() override;
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;
    void setDescriptor(uint32_t descriptorIndex, const VkDescriptorBufferInfo* bufferInfo,
                       const VkDescriptorImageInfo* imageInfo, const VkBufferView* texelBufferView,
                       const void* extension);

    // A pool of one set holding exactly these descriptors; null on failure.
    // `flags` are added to the pool's (a set freed on its own needs
    // VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT).
    static VkDescriptorPool createDescriptorPool(VulkanDevice* device,
                                                 const std::unordered_map<VkDescriptorType, uint32_t>& typeCounts,
                                                 bool lastRangeIsBoundless, VkDescriptorPoolCreateFlags flags = 0);

    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

private:
    // What a descriptor was last written with, by the serials of the objects
    // it names (vulkanObjectSerial): 0 for one never written, or written
    // with what has no serial.
    struct Written {
        uint64_t object = 0; // the buffer, the texture's view or the sampler
        uint64_t view = 0;   // a buffer's formatted view
        uint64_t offset = 0;
        uint64_t range = 0; // a texture's layout
        bool operator==(const Written&) const = default;
    };
    // True when the descriptor holds value already (nothing to write);
    // otherwise it is recorded as holding it, to be written at once.
    bool holds(uint32_t descriptorIndex, const Written& value);

    std::vector<Written> written;
};

class VulkanFramebuffer : public RenderFramebuffer {
public:
    VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc);
    ~VulkanFramebuffer() override;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    bool contains(const VulkanTexture* texture) const;

    VulkanDevice* device = nullptr;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    std::vector<const VulkanTexture*> colorTextures;
    const VulkanTexture* depthTexture = nullptr;
    std::unique_ptr<VulkanTextureView> depthView;
    bool depthReadOnly = false;
    // A depth attachment made for custom sample locations: the locations
    // its render passes start and end with.
    std::unique_ptr<VulkanSampleLocations> sampleLocations;
    uint32_t width = 0;
    uint32_t height = 0;
};

// GPU timestamps, read back in nanoseconds.
class VulkanQueryPool : public RenderQueryPool {
public:
    VulkanQueryPool(VulkanDevice* device, uint32_t queryCount);
    ~VulkanQueryPool() override;
    void queryResults() override;
    const uint64_t* getResults() const override { return results.data(); }
    uint32_t getCount() const override { return uint32_t(results.size()); }

    VulkanDevice* device = nullptr;
    std::vector<uint64_t> results;
    VkQueryPool queryPool = VK_NULL_HANDLE;
};

} // namespace pelvrin
