/*
 * Builds compute and graphics pipelines from render descriptions. For a graphics pipeline, each
 * step translates one part of the description into a Vulkan state struct held in
 * GraphicsPipelineStates, with variable-length lists in per-thread arrays. A render pass is then
 * made from the target formats, and one create info that points at all of this goes to Vulkan.
 * Those pointers are why the states and arrays must stay put and unchanged until the create call
 * returns. The pipeline object owns both its handle and its render pass.
 */
#include <cmath>

#include "pelvrin/vulkan/vulkan_pipeline.h"
#include "pelvrin/vulkan/vulkan_rules.h"
#include "pelvrin/vulkan/vulkan_translate.h"

namespace pelvrin {

namespace {

// Shared by graphics and compute pipelines. The result borrows the shader's entry point string and
// the specialization data, so both must stay alive until the pipeline has been created.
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

// The operations differ per face, but the masks and the reference come from the pipeline
// description, so front and back share them.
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

// The arrays a graphics pipeline's states point into, kept per thread so
// that a pipeline's creation allocates nothing once they have grown.
struct GraphicsPipelineArrays {
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkVertexInputBindingDescription> vertexBindings;
    std::vector<VkVertexInputAttributeDescription> vertexAttributes;
    std::vector<VkPipelineColorBlendAttachmentState> colorBlendAttachments;
    std::vector<VkDynamicState> dynamicStates;
    std::vector<VkFormat> renderTargetFormats;

    // Empties the lists but keeps their capacity. It must run before each pipeline, because the
    // steps only append and would otherwise add to the previous pipeline's entries.
    void clear() {
        stages.clear();
        vertexBindings.clear();
        vertexAttributes.clear();
        colorBlendAttachments.clear();
        dynamicStates.clear();
        renderTargetFormats.clear();
    }
};

// The states of a graphics pipeline's creation, filled from its description
// by the steps below. It points into itself: it stays where it is made.
struct GraphicsPipelineStates {
    // Holds the description and the arrays by reference, so both must outlive this object. The
    // specialization data and sample locations are prepared here, ahead of the steps that borrow
    // them.
    GraphicsPipelineStates(const VulkanDevice* device, const RenderGraphicsPipelineDesc& desc,
                           GraphicsPipelineArrays& arrays)
        : desc(desc), arrays(arrays), specialization(desc.specConstants, desc.specConstantsCount),
          customLocations(desc.multisampling, device->sampleLocationProperties.sampleLocationCoordinateRange) {}
    // A copy's internal pointers, such as multisample.pNext, would still lead into the original,
    // so copying is ruled out.
    GraphicsPipelineStates(const GraphicsPipelineStates&) = delete;
    GraphicsPipelineStates& operator=(const GraphicsPipelineStates&) = delete;

    const RenderGraphicsPipelineDesc& desc;
    GraphicsPipelineArrays& arrays;
    const VulkanSpecialization specialization;
    const VulkanSampleLocations customLocations;
    // The empty braces zero each struct, which leaves every field that the steps do not set, such
    // as flags and pNext, at zero or null.
    VkPipelineVertexInputStateCreateInfo vertexInput{};
    VkPipelineInputAssemblyStateCreateInfo inputAssembly{};
    VkPipelineViewportStateCreateInfo viewport{};
    VkPipelineRasterizationStateCreateInfo rasterization{};
    VkPipelineMultisampleStateCreateInfo multisample{};
    // Takes part only when describeMultisampling links it into the multisample state.
    VkPipelineSampleLocationsStateCreateInfoEXT sampleLocations{};
    VkPipelineColorBlendStateCreateInfo colorBlend{};
    VkPipelineDepthStencilStateCreateInfo depthStencil{};
    VkPipelineDynamicStateCreateInfo dynamic{};
};

// Adds a stage for each shader that is present and skips null ones. All stages share one set of
// specialization constants; Vulkan ignores an entry whose id a shader does not declare.
void addShaderStages(GraphicsPipelineStates& s) {
    const RenderGraphicsPipelineDesc& desc = s.desc;
    std::vector<VkPipelineShaderStageCreateInfo>& stages = s.arrays.stages;
    const VkSpecializationInfo* specialization = s.specialization.info();
    if (desc.vertexShader != nullptr) {
        stages.push_back(shaderStage(VK_SHADER_STAGE_VERTEX_BIT, desc.vertexShader, specialization));
    }
    if (desc.geometryShader != nullptr) {
        stages.push_back(shaderStage(VK_SHADER_STAGE_GEOMETRY_BIT, desc.geometryShader, specialization));
    }
    if (desc.pixelShader != nullptr) {
        stages.push_back(shaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, desc.pixelShader, specialization));
    }
}

void describeVertexInput(GraphicsPipelineStates& s) {
    const RenderGraphicsPipelineDesc& desc = s.desc;
    GraphicsPipelineArrays& arrays = s.arrays;
    // Elements find their slot by its index value and not by its place in the list. A slot with
    // index 3 and stride 24, used by an element with slotIndex 3 and offset 12, gives that
    // attribute the bytes from 12 onward in each 24-byte record.
    for (uint32_t i = 0; i < desc.inputSlotsCount; i++) {
        const RenderInputSlot& slot = desc.inputSlots[i];
        arrays.vertexBindings.push_back({slot.index, slot.stride, toVk(slot.classification)});
    }
    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement& element = desc.inputElements[i];
        arrays.vertexAttributes.push_back(
            {element.location, element.slotIndex, toVk(element.format), element.alignedByteOffset});
    }
    // Sizes and pointers are taken only after both loops, since a later push_back could move the
    // storage.
    VkPipelineVertexInputStateCreateInfo& vertexInput = s.vertexInput;
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertexInput.vertexBindingDescriptionCount = uint32_t(arrays.vertexBindings.size());
    vertexInput.pVertexBindingDescriptions = arrays.vertexBindings.data();
    vertexInput.vertexAttributeDescriptionCount = uint32_t(arrays.vertexAttributes.size());
    vertexInput.pVertexAttributeDescriptions = arrays.vertexAttributes.data();

    VkPipelineInputAssemblyStateCreateInfo& inputAssembly = s.inputAssembly;
    inputAssembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    inputAssembly.topology = toVk(desc.primitiveTopology);
    // With restart enabled, an index with all bits set ends the current primitive and begins a new
    // one, so the topology decides whether it applies.
    inputAssembly.primitiveRestartEnable = usesPrimitiveRestart(desc.primitiveTopology);
}

// The viewports and the rasterization, depth bias included.
void describeRasterization(GraphicsPipelineStates& s) {
    const RenderGraphicsPipelineDesc& desc = s.desc;
    s.viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // Only the counts are fixed here. The rectangles themselves are dynamic state, so their
    // pointers stay null, and Vulkan requires the two counts to match.
    s.viewport.viewportCount = vulkanViewportCount(desc);
    s.viewport.scissorCount = s.viewport.viewportCount;

    const VulkanDepthBias bias = vulkanDepthBias(desc);
    VkPipelineRasterizationStateCreateInfo& rasterization = s.rasterization;
    rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    // Vulkan's switch has the opposite sense: turning clamping on turns depth clipping off. A
    // description with clipping disabled therefore gets clamping, and geometry beyond the near and
    // far planes is kept with its depth clamped.
    rasterization.depthClampEnable = !desc.depthClipEnabled;
    rasterization.rasterizerDiscardEnable = VK_FALSE;
    rasterization.polygonMode = VK_POLYGON_MODE_FILL;
    rasterization.cullMode = toVk(desc.cullMode);
    rasterization.frontFace = toVk(desc.frontFace);
    rasterization.depthBiasEnable = bias.enabled;
    rasterization.depthBiasConstantFactor = bias.constantFactor;
    rasterization.depthBiasClamp = bias.clamp;
    rasterization.depthBiasSlopeFactor = bias.slopeFactor;
    // Any width other than 1.0 would need the wideLines device feature.
    rasterization.lineWidth = 1.0f;
}

// The sample count, alpha to coverage and custom sample locations.
void describeMultisampling(GraphicsPipelineStates& s) {
    const RenderGraphicsPipelineDesc& desc = s.desc;
    VkPipelineMultisampleStateCreateInfo& multisample = s.multisample;
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    // Must agree with the sample count of the render pass, which createPipelineRenderPass derives
    // from the same field.
    multisample.rasterizationSamples = toVkSampleCount(desc.multisampling.sampleCount);
    multisample.sampleShadingEnable = VK_FALSE;
    multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled;
    multisample.alphaToOneEnable = VK_FALSE;
    // A null info means that the description asks for no custom locations; the standard pattern
    // then applies and nothing is chained.
    if (s.customLocations.info() != nullptr) {
        s.sampleLocations.sType = VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT;
        s.sampleLocations.sampleLocationsEnable = VK_TRUE;
        // Copies the struct but not the list of locations it points to, so customLocations must
        // live as long as this state does.
        s.sampleLocations.sampleLocationsInfo = *s.customLocations.info();
        multisample.pNext = &s.sampleLocations;
    }
}

// Each render target's blend, and the logic op over them.
void describeColorBlend(GraphicsPipelineStates& s) {
    const RenderGraphicsPipelineDesc& desc = s.desc;
    std::vector<VkPipelineColorBlendAttachmentState>& attachments = s.arrays.colorBlendAttachments;
    // The same bound is used for the formats in createPipelineRenderPass. The two must stay equal,
    // because Vulkan requires one blend state for each colour attachment of the subpass.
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
        // The write mask applies even to a target with blending off.
        state.colorWriteMask = toVkColorComponentFlags(blend.renderTargetWriteMask);
        attachments.push_back(state);
    }
    VkPipelineColorBlendStateCreateInfo& colorBlend = s.colorBlend;
    colorBlend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    // When the logic op is enabled, Vulkan disables blending for all the targets; when it is not,
    // the operation below is ignored.
    colorBlend.logicOpEnable = desc.logicOpEnabled;
    colorBlend.logicOp = toVk(desc.logicOp);
    colorBlend.attachmentCount = uint32_t(attachments.size());
    colorBlend.pAttachments = attachments.data();
}

void describeDepthStencil(GraphicsPipelineStates& s) {
    const RenderGraphicsPipelineDesc& desc = s.desc;
    VkPipelineDepthStencilStateCreateInfo& depthStencil = s.depthStencil;
    depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // Vulkan writes no depth while the depth test is off, whatever the write flag says.
    depthStencil.depthTestEnable = desc.depthEnabled;
    depthStencil.depthWriteEnable = desc.depthWriteEnabled;
    depthStencil.depthCompareOp = toVk(desc.depthFunction);
    // With the bounds test off, the two limits below have no effect.
    depthStencil.depthBoundsTestEnable = VK_FALSE;
    depthStencil.minDepthBounds = 0.0f;
    depthStencil.maxDepthBounds = 1.0f;
    depthStencil.stencilTestEnable = desc.stencilEnabled;
    depthStencil.front = stencilState(desc.stencilFrontFace, desc);
    depthStencil.back = stencilState(desc.stencilBackFace, desc);
}

// Viewports and scissors are always dynamic; the depth bias when asked.
void describeDynamicStates(GraphicsPipelineStates& s) {
    std::vector<VkDynamicState>& dynamicStates = s.arrays.dynamicStates;
    // The command buffer must set each dynamic state before drawing, since the pipeline carries no
    // value for it.
    dynamicStates.push_back(VK_DYNAMIC_STATE_VIEWPORT);
    dynamicStates.push_back(VK_DYNAMIC_STATE_SCISSOR);
    // The bias values recorded in the command buffer then replace the three factors in the
    // rasterization state, but depthBiasEnable there still decides whether a bias is applied.
    if (s.desc.dynamicDepthBiasEnabled) {
        dynamicStates.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
    }
    s.dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    s.dynamic.dynamicStateCount = uint32_t(dynamicStates.size());
    s.dynamic.pDynamicStates = dynamicStates.data();
}

// The render pass the pipeline is made for: its targets' formats and
// sample count. Null when it could not be made.
VkRenderPass createPipelineRenderPass(VulkanDevice* device, GraphicsPipelineStates& s) {
    const RenderGraphicsPipelineDesc& desc = s.desc;
    std::vector<VkFormat>& formats = s.arrays.renderTargetFormats;
    // Formats keep the order of the targets, so target i becomes colour attachment i.
    for (uint32_t i = 0; i < desc.renderTargetCount && i < RenderMaxRenderTargets; i++) {
        formats.push_back(toVk(desc.renderTargetFormat[i]));
    }
    return VulkanGraphicsPipeline::createRenderPass(device, formats.data(), uint32_t(formats.size()),
                                                    toVk(desc.depthTargetFormat),
                                                    toVkSampleCount(desc.multisampling.sampleCount));
}

// The result mostly holds pointers into the states and arrays, so it is usable only while they
// live. The stage count and pointer are read here, which means that addShaderStages must already
// have run.
VkGraphicsPipelineCreateInfo graphicsPipelineInfo(const GraphicsPipelineStates& s, VkRenderPass renderPass) {
    VkGraphicsPipelineCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    createInfo.stageCount = uint32_t(s.arrays.stages.size());
    createInfo.pStages = s.arrays.stages.data();
    createInfo.pVertexInputState = &s.vertexInput;
    createInfo.pInputAssemblyState = &s.inputAssembly;
    createInfo.pViewportState = &s.viewport;
    createInfo.pRasterizationState = &s.rasterization;
    createInfo.pMultisampleState = &s.multisample;
    createInfo.pDepthStencilState = &s.depthStencil;
    createInfo.pColorBlendState = &s.colorBlend;
    createInfo.pDynamicState = &s.dynamic;
    createInfo.layout = static_cast<const VulkanPipelineLayout*>(s.desc.pipelineLayout)->vk;
    createInfo.renderPass = renderPass;
    // The render pass made by createRenderPass has a single subpass.
    createInfo.subpass = 0;
    return createInfo;
}

} // namespace

// ---------------------------------------------------------------------------
// Compute pipelines.
// ---------------------------------------------------------------------------

VulkanComputePipeline::VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc)
    : VulkanPipeline(device, Type::COMPUTE) {
    // A named local and not a temporary, because the stage points at its info until the create
    // call is done.
    const VulkanSpecialization specialization(desc.specConstants, desc.specConstantsCount);
    VkComputePipelineCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    createInfo.stage = shaderStage(VK_SHADER_STAGE_COMPUTE_BIT, desc.computeShader, specialization.info());
    createInfo.layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout)->vk;
    // No pipeline cache is passed, and a single pipeline is requested.
    vulkanCreated("vkCreateComputePipelines",
                  vkCreateComputePipelines(device->vk, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk), vk);
}

VulkanComputePipeline::~VulkanComputePipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
}

// The name is ignored, as it is for graphics pipelines.
void VulkanComputePipeline::setName(const std::string&) {}

// Returns an empty program for any name.
RenderPipelineProgram VulkanComputePipeline::getProgram(const std::string&) const { return {}; }

// ---------------------------------------------------------------------------
// Graphics pipelines.
// ---------------------------------------------------------------------------

VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc)
    : VulkanPipeline(device, Type::GRAPHICS) {
    // Reused by every graphics pipeline created on this thread, so its contents are valid only
    // until the next one begins.
    thread_local GraphicsPipelineArrays arrays;
    arrays.clear();
    GraphicsPipelineStates states(device, desc, arrays);
    // Each step reads the description and fills its own states and arrays, so their order among
    // themselves is free. All of them must finish before the pipeline is created below.
    addShaderStages(states);
    describeVertexInput(states);
    describeRasterization(states);
    describeMultisampling(states);
    describeColorBlend(states);
    describeDepthStencil(states);
    describeDynamicStates(states);

    // The pipeline can be used with any render pass compatible with this one, which turns on
    // formats and sample counts; load and store operations and layouts may differ.
    renderPass = createPipelineRenderPass(device, states);
    // Without a render pass no pipeline is attempted, and the destructor finds nothing to destroy.
    if (renderPass == VK_NULL_HANDLE) {
        return;
    }
    const VkGraphicsPipelineCreateInfo createInfo = graphicsPipelineInfo(states, renderPass);
    if (!vulkanCreated("vkCreateGraphicsPipelines",
                       vkCreateGraphicsPipelines(device->vk, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk), vk)) {
        // A render pass without its pipeline has no use, so it is freed at once. The handle is
        // then cleared to keep the destructor from freeing it again.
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

// Builds a render pass with one subpass that draws to the given colour targets and, unless the
// format is undefined, a depth target. The caller owns the result and must destroy it; it is null
// on failure. No colour targets at all is accepted and gives a depth-only pass.
VkRenderPass VulkanGraphicsPipeline::createRenderPass(VulkanDevice* device, const VkFormat* renderTargetFormats,
                                                      uint32_t renderTargetCount, VkFormat depthTargetFormat,
                                                      VkSampleCountFlagBits sampleCount) {
    // Scratch lists reused per thread. They are separate from the caller's format array, which is
    // still being read while these are filled.
    thread_local std::vector<VkAttachmentDescription> attachments;
    thread_local std::vector<VkAttachmentReference> colorReferences;
    attachments.clear();
    colorReferences.clear();

    for (uint32_t i = 0; i < renderTargetCount; i++) {
        VkAttachmentDescription attachment{};
        attachment.format = renderTargetFormats[i];
        attachment.samples = sampleCount;
        // Earlier contents are kept and nothing is cleared by the pass, so any clear has to be
        // done separately.
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // Colour formats have no stencil part, so nothing is lost here.
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Equal initial and final layouts mean that the pass makes no transition for the caller:
        // images must already be in this layout when it begins, and are left in it.
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachments.push_back(attachment);
        // The place in this list is the fragment shader's output location, and i is also the
        // attachment's index.
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }
    // Declared outside the condition below because the subpass keeps its address until the create
    // call.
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
        // Unlike the colour targets, a depth format may include stencil, whose contents must
        // survive the pass as well.
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachments.push_back(attachment);
        // Depth comes after the colour attachments, so its index equals their number: with three
        // colour targets at 0 to 2, depth is attachment 3.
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
