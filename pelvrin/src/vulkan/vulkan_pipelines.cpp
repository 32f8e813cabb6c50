#include <cmath>

#include "pelvrin/vulkan/vulkan_pipeline.h"
#include "pelvrin/vulkan/vulkan_rules.h"
#include "pelvrin/vulkan/vulkan_translate.h"

namespace pelvrin {

namespace {

VkPipelineShaderStageCreateInfo shaderStage(VkShaderStageFlagBits stage, const RenderShader* shader,
                                            const VkSpecializationInfo* specialization) {
    const auto* vulkanShader = static_cast<const VulkanShader*>(shader);
    VkPipelineShaderStageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage = stage;
    info.module = vulkanShader->vk;
    info.pName = vulkanShader->entryPointName.c_str();
    info.pSpecializationInfo = specialization;
    return info;
}

VkStencilOpState stencilState(const RenderStencilOps& ops, const RenderGraphicsPipelineDesc& desc) {
    VkStencilOpState state{};
    state.failOp = toVk(ops.failOp);
    state.passOp = toVk(ops.passOp);
    state.depthFailOp = toVk(ops.depthFailOp);
    state.compareOp = toVk(ops.stencilFunction);
    state.compareMask = desc.stencilReadMask;
    state.writeMask = desc.stencilWriteMask;
    state.reference = desc.stencilReference;
    return state;
}

} // namespace

// ---------------------------------------------------------------------------
// Compute pipelines.
// ---------------------------------------------------------------------------

VulkanComputePipeline::VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc)
    : VulkanPipeline(device, Type::COMPUTE) {
    const VulkanSpecialization specialization(desc.specConstants, desc.specConstantsCount);
    VkComputePipelineCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    createInfo.stage = shaderStage(VK_SHADER_STAGE_COMPUTE_BIT, desc.computeShader, specialization.info());
    createInfo.layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout)->vk;
    vulkanCreated("vkCreateComputePipelines",
                  vkCreateComputePipelines(device->vk, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk), vk);
}

VulkanComputePipeline::~VulkanComputePipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
}

void VulkanComputePipeline::setName(const std::string&) {}

RenderPipelineProgram VulkanComputePipeline::getProgram(const std::string&) const { return {}; }

// ---------------------------------------------------------------------------
// Graphics pipelines.
// ---------------------------------------------------------------------------

VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc)
    : VulkanPipeline(device, Type::GRAPHICS) {
    thread_local std::vector<VkPipelineShaderStageCreateInfo> stages;
    thread_local std::vector<VkVertexInputBindingDescription> vertexBindings;
    thread_local std::vector<VkVertexInputAttributeDescription> vertexAttributes;
    thread_local std::vector<VkPipelineColorBlendAttachmentState> colorBlendAttachments;
    thread_local std::vector<VkDynamicState> dynamicStates;
    thread_local std::vector<VkFormat> renderTargetFormats;
    stages.clear();
    vertexBindings.clear();
    vertexAttributes.clear();
    colorBlendAttachments.clear();
    dynamicStates.clear();
    renderTargetFormats.clear();

    const VulkanSpecialization specialization(desc.specConstants, desc.specConstantsCount);
    if (desc.vertexShader != nullptr) {
        stages.push_back(shaderStage(VK_SHADER_STAGE_VERTEX_BIT, desc.vertexShader, specialization.info()));
    }
    if (desc.geometryShader != nullptr) {
        stages.push_back(shaderStage(VK_SHADER_STAGE_GEOMETRY_BIT, desc.geometryShader, specialization.info()));
    }
    if (desc.pixelShader != nullptr) {
        stages.push_back(shaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, desc.pixelShader, specialization.info()));
    }

    for (uint32_t i = 0; i < desc.inputSlotsCount; i++) {
        const RenderInputSlot& slot = desc.inputSlots[i];
        vertexBindings.push_back({slot.index, slot.stride, toVk(slot.classification)});
    }
    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement& element = desc.inputElements[i];
        vertexAttributes.push_back(
            {element.location, element.slotIndex, toVk(element.format), element.alignedByteOffset});
    }
    VkPipelineVertexInputStateCreateInfo vertexInput{};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertexInput.vertexBindingDescriptionCount = uint32_t(vertexBindings.size());
    vertexInput.pVertexBindingDescriptions = vertexBindings.data();
    vertexInput.vertexAttributeDescriptionCount = uint32_t(vertexAttributes.size());
    vertexInput.pVertexAttributeDescriptions = vertexAttributes.data();

    VkPipelineInputAssemblyStateCreateInfo inputAssembly{};
    inputAssembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    inputAssembly.topology = toVk(desc.primitiveTopology);
    inputAssembly.primitiveRestartEnable = usesPrimitiveRestart(desc.primitiveTopology);

    VkPipelineViewportStateCreateInfo viewport{};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewport.viewportCount = vulkanViewportCount(desc);
    viewport.scissorCount = viewport.viewportCount;

    const VulkanDepthBias bias = vulkanDepthBias(desc);
    VkPipelineRasterizationStateCreateInfo rasterization{};
    rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rasterization.depthClampEnable = !desc.depthClipEnabled;
    rasterization.rasterizerDiscardEnable = VK_FALSE;
    rasterization.polygonMode = VK_POLYGON_MODE_FILL;
    rasterization.cullMode = toVk(desc.cullMode);
    rasterization.frontFace = toVk(desc.frontFace);
    rasterization.depthBiasEnable = bias.enabled;
    rasterization.depthBiasConstantFactor = bias.constantFactor;
    rasterization.depthBiasClamp = bias.clamp;
    rasterization.depthBiasSlopeFactor = bias.slopeFactor;
    rasterization.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = toVkSampleCount(desc.multisampling.sampleCount);
    multisample.sampleShadingEnable = VK_FALSE;
    multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled;
    multisample.alphaToOneEnable = VK_FALSE;
    const VulkanSampleLocations customLocations(desc.multisampling,
                                                device->sampleLocationProperties.sampleLocationCoordinateRange);
    VkPipelineSampleLocationsStateCreateInfoEXT sampleLocations{};
    if (customLocations.info() != nullptr) {
        sampleLocations.sType = VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT;
        sampleLocations.sampleLocationsEnable = VK_TRUE;
        sampleLocations.sampleLocationsInfo = *customLocations.info();
        multisample.pNext = &sampleLocations;
    }

    for (uint32_t i = 0; i < desc.renderTargetCount && i < RenderMaxRenderTargets; i++) {
        const RenderBlendDesc& blend = desc.renderTargetBlend[i];
        VkPipelineColorBlendAttachmentState state{};
        state.blendEnable = blend.blendEnabled;
        state.srcColorBlendFactor = toVk(blend.srcBlend);
        state.dstColorBlendFactor = toVk(blend.dstBlend);
        state.colorBlendOp = toVk(blend.blendOp);
        state.srcAlphaBlendFactor = toVk(blend.srcBlendAlpha);
        state.dstAlphaBlendFactor = toVk(blend.dstBlendAlpha);
        state.alphaBlendOp = toVk(blend.blendOpAlpha);
        state.colorWriteMask = toVkColorComponentFlags(blend.renderTargetWriteMask);
        colorBlendAttachments.push_back(state);
    }
    VkPipelineColorBlendStateCreateInfo colorBlend{};
    colorBlend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    colorBlend.logicOpEnable = desc.logicOpEnabled;
    colorBlend.logicOp = toVk(desc.logicOp);
    colorBlend.attachmentCount = uint32_t(colorBlendAttachments.size());
    colorBlend.pAttachments = colorBlendAttachments.data();

    VkPipelineDepthStencilStateCreateInfo depthStencil{};
    depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    depthStencil.depthTestEnable = desc.depthEnabled;
    depthStencil.depthWriteEnable = desc.depthWriteEnabled;
    depthStencil.depthCompareOp = toVk(desc.depthFunction);
    depthStencil.depthBoundsTestEnable = VK_FALSE;
    depthStencil.minDepthBounds = 0.0f;
    depthStencil.maxDepthBounds = 1.0f;
    depthStencil.stencilTestEnable = desc.stencilEnabled;
    depthStencil.front = stencilState(desc.stencilFrontFace, desc);
    depthStencil.back = stencilState(desc.stencilBackFace, desc);

    dynamicStates.push_back(VK_DYNAMIC_STATE_VIEWPORT);
    dynamicStates.push_back(VK_DYNAMIC_STATE_SCISSOR);
    if (desc.dynamicDepthBiasEnabled) {
        dynamicStates.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
    }
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = uint32_t(dynamicStates.size());
    dynamic.pDynamicStates = dynamicStates.data();

    for (uint32_t i = 0; i < desc.renderTargetCount && i < RenderMaxRenderTargets; i++) {
        renderTargetFormats.push_back(toVk(desc.renderTargetFormat[i]));
    }
    renderPass = createRenderPass(device, renderTargetFormats.data(), uint32_t(renderTargetFormats.size()),
                                  toVk(desc.depthTargetFormat), toVkSampleCount(desc.multisampling.sampleCount));
    if (renderPass == VK_NULL_HANDLE) {
        return;
    }

    VkGraphicsPipelineCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    createInfo.stageCount = uint32_t(stages.size());
    createInfo.pStages = stages.data();
    createInfo.pVertexInputState = &vertexInput;
    createInfo.pInputAssemblyState = &inputAssembly;
    createInfo.pViewportState = &viewport;
    createInfo.pRasterizationState = &rasterization;
    createInfo.pMultisampleState = &multisample;
    createInfo.pDepthStencilState = &depthStencil;
    createInfo.pColorBlendState = &colorBlend;
    createInfo.pDynamicState = &dynamic;
    createInfo.layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout)->vk;
    createInfo.renderPass = renderPass;
    createInfo.subpass = 0;
    if (!vulkanCreated("vkCreateGraphicsPipelines",
                       vkCreateGraphicsPipelines(device->vk, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk), vk)) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
        renderPass = VK_NULL_HANDLE;
    }
}

VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
    }
}

void VulkanGraphicsPipeline::setName(const std::string&) {}

RenderPipelineProgram VulkanGraphicsPipeline::getProgram(const std::string&) const { return {}; }

VkRenderPass VulkanGraphicsPipeline::createRenderPass(VulkanDevice* device, const VkFormat* renderTargetFormats,
                                                      uint32_t renderTargetCount, VkFormat depthTargetFormat,
                                                      VkSampleCountFlagBits sampleCount) {
    thread_local std::vector<VkAttachmentDescription> attachments;
    thread_local std::vector<VkAttachmentReference> colorReferences;
    attachments.clear();
    colorReferences.clear();

    for (uint32_t i = 0; i < renderTargetCount; i++) {
        VkAttachmentDescription attachment{};
        attachment.format = renderTargetFormats[i];
        attachment.samples = sampleCount;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachments.push_back(attachment);
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }
    VkAttachmentReference depthReference{};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = uint32_t(colorReferences.size());
    subpass.pColorAttachments = colorReferences.data();
    if (depthTargetFormat != VK_FORMAT_UNDEFINED) {
        VkAttachmentDescription attachment{};
        attachment.format = depthTargetFormat;
        attachment.samples = sampleCount;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachments.push_back(attachment);
        depthReference = {renderTargetCount, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        subpass.pDepthStencilAttachment = &depthReference;
    }

    VkRenderPassCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    createInfo.attachmentCount = uint32_t(attachments.size());
    createInfo.pAttachments = attachments.data();
    createInfo.subpassCount = 1;
    createInfo.pSubpasses = &subpass;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    vulkanCreated("vkCreateRenderPass", vkCreateRenderPass(device->vk, &createInfo, nullptr, &renderPass), renderPass);
    return renderPass;
}

} // namespace pelvrin
