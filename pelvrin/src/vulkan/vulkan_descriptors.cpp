/*
 * Builds the Vulkan objects behind descriptor sets, framebuffers and timestamp query pools, and
 * destroys them with their owners. A descriptor set makes its layout first, then a pool for that
 * one set; its setters ask holds() whether the descriptor changed, and setDescriptor() sends the
 * write. A framebuffer gathers its attachments in a struct that its creation steps share, colour
 * before depth because the depth index follows the colours, and then makes the render pass and the
 * framebuffer on it. Creation that fails leaves null handles, which the destructors test before
 * destroying. Query results are read as raw ticks and converted to nanoseconds in place.
 */
#include <algorithm>

#include "pelvrin/vulkan/vulkan_pipeline.h"
#include "pelvrin/vulkan/vulkan_rules.h"
#include "pelvrin/vulkan/vulkan_translate.h"

namespace pelvrin {

// ---------------------------------------------------------------------------
// Descriptor sets.
// ---------------------------------------------------------------------------

VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc) : device(device) {
    // Kept per thread so that its storage can be reused from set to set. It still holds the counts
    // of the previous set, hence the clear.
    thread_local std::unordered_map<VkDescriptorType, uint32_t> typeCounts;
    typeCounts.clear();

    const bool boundless = desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0;
    uint32_t variableCount = 0;
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        uint32_t count = range.count;
        if (boundless && i + 1 == desc.descriptorRangesCount) {
            // For the boundless range the count comes from the description's boundlessRangeSize,
            // not from the range. At least one descriptor is asked for, so a size of 0 still gives
            // a count of 1.
            count = std::max(desc.boundlessRangeSize, 1u);
            variableCount = count;
        }
        // Added up, since ranges may share a type and the pool is sized per type: ranges of 3 and
        // 5 of one type give a pool size of 8.
        typeCounts[toVk(range.type)] += count;
    }

    setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, desc);
    if (setLayout->vk == VK_NULL_HANDLE) {
        return; // its failure is logged; there is nothing to allocate against
    }
    descriptorPool = createDescriptorPool(device, typeCounts, boundless);
    if (descriptorPool == VK_NULL_HANDLE) {
        return;
    }

    VkDescriptorSetAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocateInfo.descriptorPool = descriptorPool;
    allocateInfo.descriptorSetCount = 1;
    allocateInfo.pSetLayouts = &setLayout->vk;
    // Declared outside the branch because allocateInfo points to it until the allocate call below
    // has run.
    VkDescriptorSetVariableDescriptorCountAllocateInfo variableInfo{};
    // The length of a variable-sized last binding is fixed when the set is allocated. Vulkan takes
    // it as zero if this structure is not chained in, and the boundless range would have no
    // descriptors.
    if (boundless) {
        variableInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO;
        variableInfo.descriptorSetCount = 1;
        variableInfo.pDescriptorCounts = &variableCount;
        allocateInfo.pNext = &variableInfo;
    }
    if (!vulkanCreated("vkAllocateDescriptorSets", vkAllocateDescriptorSets(device->vk, &allocateInfo, &descriptorSet),
                       descriptorSet)) {
        // Without its set the pool is of no use. Clearing the handle keeps the destructor from
        // destroying it a second time.
        vkDestroyDescriptorPool(device->vk, descriptorPool, nullptr);
        descriptorPool = VK_NULL_HANDLE;
    }
}

VulkanDescriptorSet::~VulkanDescriptorSet() {
    if (descriptorPool != VK_NULL_HANDLE) {
        // Destroying the pool frees the set allocated from it, so the set is not freed on its own.
        vkDestroyDescriptorPool(device->vk, descriptorPool, nullptr);
    }
    setLayout.reset();
}

VkDescriptorPool
VulkanDescriptorSet::createDescriptorPool(VulkanDevice* device,
                                          const std::unordered_map<VkDescriptorType, uint32_t>& typeCounts,
                                          bool lastRangeIsBoundless, VkDescriptorPoolCreateFlags flags) {
    // Reused per thread like the counts. Its data has to stay unchanged until the create call,
    // which reads it through pPoolSizes.
    thread_local std::vector<VkDescriptorPoolSize> poolSizes;
    poolSizes.clear();
    for (const auto& [type, count] : typeCounts) {
        poolSizes.push_back({type, count});
    }
    VkDescriptorPoolCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Vulkan allocates a set whose layout has the update-after-bind flag only from a pool that has
    // it too.
    createInfo.flags = flags | (lastRangeIsBoundless ? VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT : 0);
    // One set for each pool: the type counts passed in are therefore the needs of that single set.
    createInfo.maxSets = 1;
    createInfo.poolSizeCount = uint32_t(poolSizes.size());
    createInfo.pPoolSizes = poolSizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    // The result is not checked here; the constructor recognises a failure by the null handle it
    // gets back.
    vulkanCreated("vkCreateDescriptorPool", vkCreateDescriptorPool(device->vk, &createInfo, nullptr, &pool), pool);
    return pool;
}

void VulkanDescriptorSet::setDescriptor(uint32_t descriptorIndex, const VkDescriptorBufferInfo* bufferInfo,
                                        const VkDescriptorImageInfo* imageInfo, const VkBufferView* texelBufferView,
                                        const void* extension) {
    if (descriptorSet == VK_NULL_HANDLE) {
        return; // a set that failed takes no writes
    }
    // Callers number descriptors through the whole set, while Vulkan wants a binding and an
    // element within it. The layout's two tables, indexed by descriptor, give the binding and the
    // number of its first descriptor. The index must lie inside both tables.
    const uint32_t bindingIndex = setLayout->descriptorBindingIndices[descriptorIndex];
    const VkDescriptorSetLayoutBinding& binding = setLayout->setBindings[bindingIndex];
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.pNext = extension;
    write.dstSet = descriptorSet;
    write.dstBinding = binding.binding;
    // The offset from the binding's first descriptor: with a base of 4, descriptor 6 is array
    // element 2.
    write.dstArrayElement = descriptorIndex - setLayout->descriptorIndexBases[descriptorIndex];
    write.descriptorCount = 1;
    write.descriptorType = binding.descriptorType;
    // Vulkan reads only the pointer that fits the descriptor type and ignores the others, so
    // setBuffer() can pass a buffer info and a texel view together.
    write.pBufferInfo = bufferInfo;
    write.pImageInfo = imageInfo;
    write.pTexelBufferView = texelBufferView;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

// A descriptor written again with the objects it holds is left alone: the
// write would change nothing the GPU reads, and it costs a driver call.
// Serials, not handles, tell the objects apart: a handle of a destroyed
// object may come back for a new one.
bool VulkanDescriptorSet::holds(uint32_t descriptorIndex, const Written& value) {
    if (descriptorSet == VK_NULL_HANDLE) {
        return true; // a set that failed takes no writes
    }
    // The record grows on demand up to the highest descriptor set so far; the size_t keeps the + 1
    // from wrapping in 32 bits.
    if (descriptorIndex >= written.size()) {
        written.resize(size_t(descriptorIndex) + 1);
    }
    Written& current = written[descriptorIndex];
    // A value with object 0 never counts as held, so an entry that was just added, or one reset by
    // setAccelerationStructure(), cannot suppress a write.
    if (value.object != 0 && current == value) {
        return true;
    }
    // Recorded before the write takes place: a caller that gets false must go on to
    // setDescriptor(), or later calls with the same value would be skipped by mistake.
    current = value;
    return false;
}

void VulkanDescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                    const RenderBufferStructuredView* bufferStructuredView,
                                    const RenderBufferFormattedView* bufferFormattedView) {
    // Null leaves the descriptor as it was; it does not clear it. The other setters do the same.
    if (buffer == nullptr) {
        return;
    }
    const auto* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer);
    const auto* formattedView = static_cast<const VulkanBufferFormattedView*>(bufferFormattedView);
    VkDescriptorBufferInfo bufferInfo{};
    bufferInfo.buffer = vulkanBuffer->vk;
    // The structured view moves the start of the range only if no formatted view is given. A
    // stride of 16 and a first element of 10 give an offset of 160 bytes.
    if (bufferStructuredView != nullptr && bufferFormattedView == nullptr) {
        bufferInfo.offset = uint64_t(bufferStructuredView->structureByteStride) * bufferStructuredView->firstElement;
    }
    bufferInfo.range = bufferSize > 0 ? bufferSize : vulkanBuffer->desc.size;
    // Offset and range belong to the comparison, so the same buffer bound at another place is
    // written again. The serial of a formatted view tells views of one buffer apart.
    if (holds(descriptorIndex, {vulkanBuffer->serial, formattedView != nullptr ? formattedView->serial : 0,
                                bufferInfo.offset, bufferInfo.range})) {
        return;
    }
    const VkBufferView* texelView = formattedView != nullptr ? &formattedView->vk : nullptr;
    setDescriptor(descriptorIndex, &bufferInfo, nullptr, texelView, nullptr);
}

void VulkanDescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture,
                                     RenderTextureLayout textureLayout, const RenderTextureView* textureView) {
    if (texture == nullptr) {
        return;
    }
    const auto* view = static_cast<const VulkanTextureView*>(textureView);
    const auto* vulkanTexture = static_cast<const VulkanTexture*>(texture);
    VkDescriptorImageInfo imageInfo{};
    // Without a view the texture's own image view is bound, and the serial compared below is taken
    // from the same choice.
    imageInfo.imageView = view != nullptr ? view->vk : vulkanTexture->imageView;
    imageInfo.imageLayout = toVk(textureLayout);
    // The layout fills the last field of the record: the same view in a different layout counts as
    // a change and is written again.
    if (holds(descriptorIndex, {view != nullptr ? view->serial : vulkanTexture->imageViewSerial, 0, 0,
                                uint64_t(imageInfo.imageLayout)})) {
        return;
    }
    setDescriptor(descriptorIndex, nullptr, &imageInfo, nullptr, nullptr);
}

void VulkanDescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    if (sampler == nullptr) {
        return;
    }
    const auto* vulkanSampler = static_cast<const VulkanSampler*>(sampler);
    // A sampler is identified by its serial alone; the remaining fields stay zero.
    if (holds(descriptorIndex, {vulkanSampler->serial, 0, 0, 0})) {
        return;
    }
    VkDescriptorImageInfo imageInfo{};
    imageInfo.sampler = vulkanSampler->vk;
    setDescriptor(descriptorIndex, nullptr, &imageInfo, nullptr, nullptr);
}

void VulkanDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                   const RenderAccelerationStructure* accelerationStructure) {
    if (accelerationStructure == nullptr) {
        return;
    }
    // The basic write structure has no member for acceleration structures, so the handle travels
    // in this extension through pNext. It is a local, which is enough because
    // vkUpdateDescriptorSets reads it before returning.
    VkWriteDescriptorSetAccelerationStructureKHR structureWrite{};
    structureWrite.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR;
    structureWrite.accelerationStructureCount = 1;
    structureWrite.pAccelerationStructures =
        &static_cast<const VulkanAccelerationStructure*>(accelerationStructure)->vk;
    // Always written (a structure has no serial); what the descriptor held
    // before is forgotten.
    holds(descriptorIndex, {});
    setDescriptor(descriptorIndex, nullptr, nullptr, nullptr, &structureWrite);
}

// ---------------------------------------------------------------------------
// Framebuffers.
// ---------------------------------------------------------------------------

namespace {

// What the steps of a framebuffer's creation share: the framebuffer being
// made, its description, and its render pass's attachments and the views
// bound to them, in attachment order.
struct FramebufferAttachments {
    // References to the constructor's own object and argument, so this struct must not outlive
    // that constructor call.
    VulkanFramebuffer& framebuffer;
    const RenderFramebufferDesc& desc;
    // Entry n here and entry n of the views describe the same attachment. Vulkan matches them by
    // index, so a step that adds to one must add to the other.
    std::vector<VkAttachmentDescription> attachments{};
    std::vector<VkAttachmentReference> colorReferences{};
    std::vector<VkImageView> views{};
    bool hasDepth = false;
    // Meaningful only when hasDepth is set; the subpass points to it in that case alone.
    VkAttachmentReference depthReference{};
};

// The colour attachments, loaded and stored; the first one's size is the
// framebuffer's.
void addColorAttachments(FramebufferAttachments& a) {
    const RenderFramebufferDesc& desc = a.desc;
    VulkanFramebuffer& fb = a.framebuffer;
    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        const auto* texture = static_cast<const VulkanTexture*>(desc.colorAttachments[i]);
        const VulkanTextureView* view = nullptr;
        if (desc.colorAttachmentViews != nullptr && desc.colorAttachmentViews[i] != nullptr) {
            view = static_cast<const VulkanTextureView*>(desc.colorAttachmentViews[i]);
            // A given view decides the texture as well, so that the size, sample count and
            // contains() follow what is really bound.
            texture = view->texture;
        }
        fb.colorTextures.push_back(texture);
        if (i == 0) {
            fb.width = texture->desc.width;
            fb.height = texture->desc.height;
        }
        VkAttachmentDescription attachment{};
        // A view may have another format than its texture, and the render pass must name the
        // format of the view it is used with.
        attachment.format = view != nullptr ? toVk(view->desc.format) : texture->imageFormat;
        attachment.samples = toVkSampleCount(texture->desc.multisampling.sampleCount);
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Equal layouts at both ends mean that the pass makes no transition: the texture must
        // already be in this layout when the pass begins, and is left in it.
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        a.attachments.push_back(attachment);
        // The index i is also the position in the attachment list, which holds only because the
        // colour attachments are added first and none is skipped.
        a.colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        a.views.push_back(view != nullptr ? view->vk : texture->imageView);
    }
}

// The view description of a whole texture: its format and the view
// dimension of its dimension.
RenderTextureViewDesc wholeTextureViewDesc(const RenderTextureDesc& texture) {
    RenderTextureViewDesc viewDesc;
    viewDesc.format = texture.format;
    switch (texture.dimension) {
    case RenderTextureDimension::TEXTURE_1D:
        viewDesc.dimension = RenderTextureViewDimension::TEXTURE_1D;
        break;
    case RenderTextureDimension::TEXTURE_2D:
        viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
        break;
    case RenderTextureDimension::TEXTURE_3D:
        viewDesc.dimension = RenderTextureViewDimension::TEXTURE_3D;
        break;
    default:
        // Other dimensions have no matching view dimension here and are passed on as unknown.
        viewDesc.dimension = RenderTextureViewDimension::UNKNOWN;
        break;
    }
    return viewDesc;
}

// The depth attachment, after the colour ones: loaded and stored, or (read
// only, where the device allows) neither. Without colour attachments its
// size is the framebuffer's.
void addDepthAttachment(VulkanDevice* device, FramebufferAttachments& a) {
    const RenderFramebufferDesc& desc = a.desc;
    VulkanFramebuffer& fb = a.framebuffer;
    a.hasDepth = desc.depthAttachment != nullptr || desc.depthAttachmentView != nullptr;
    if (!a.hasDepth) {
        return;
    }
    const auto* givenView = static_cast<const VulkanTextureView*>(desc.depthAttachmentView);
    fb.depthTexture =
        givenView != nullptr ? givenView->texture : static_cast<const VulkanTexture*>(desc.depthAttachment);
    // The view's format comes first, as for colour; it also decides whether a depth-only view has
    // to be made below.
    const RenderFormat format = givenView != nullptr ? givenView->desc.format : fb.depthTexture->desc.format;
    VkImageView view = givenView != nullptr ? givenView->vk : fb.depthTexture->imageView;
    if (format == RenderFormat::D32_FLOAT_S8_UINT) {
        // The attachment needs the depth aspect alone: a view of our own.
        const RenderTextureViewDesc viewDesc =
            givenView != nullptr ? givenView->desc : wholeTextureViewDesc(fb.depthTexture->desc);
        // Owned by the framebuffer, since the Vulkan framebuffer refers to this view for its whole
        // life.
        fb.depthView = std::make_unique<VulkanTextureView>(fb.depthTexture, viewDesc);
        view = fb.depthView->vk;
    }
    if (desc.colorAttachmentsCount == 0) {
        fb.width = fb.depthTexture->desc.width;
        fb.height = fb.depthTexture->desc.height;
    }
    // The read-only layout lets shaders sample the depth while it is being tested. It is also the
    // initial and final layout, so the texture must be brought into it beforehand.
    const VkImageLayout layout = fb.depthReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                  : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    // A store operation counts as a write even if no draw changes the depth. With none, the pass
    // only reads the attachment and does not conflict with other readers.
    const bool none = fb.depthReadOnly && device->loadStoreOpNone;
    VkAttachmentDescription attachment{};
    attachment.format = toVk(format);
    attachment.samples = toVkSampleCount(fb.depthTexture->desc.multisampling.sampleCount);
    attachment.loadOp = none ? VK_ATTACHMENT_LOAD_OP_NONE_EXT : VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = none ? VK_ATTACHMENT_STORE_OP_NONE : VK_ATTACHMENT_STORE_OP_STORE;
    // Stencil takes the same operations as depth, so its contents are kept in the same way.
    attachment.stencilLoadOp = attachment.loadOp;
    attachment.stencilStoreOp = attachment.storeOp;
    attachment.initialLayout = layout;
    attachment.finalLayout = layout;
    a.attachments.push_back(attachment);
    // Depth comes right after the colours: with three of them at 0 to 2, its index is 3.
    a.depthReference = {desc.colorAttachmentsCount, layout};
    a.views.push_back(view);
}

// Begun with the custom sample locations of its attachments, so that a
// pipeline made with them can be bound in it where the device's sample
// locations cannot vary within a pass; the depth attachment's also start
// with them.
void chooseSampleLocations(VulkanDevice* device, FramebufferAttachments& a) {
    VulkanFramebuffer& fb = a.framebuffer;
    std::vector<const RenderTextureDesc*> colorDescs;
    for (const VulkanTexture* texture : fb.colorTextures) {
        colorDescs.push_back(&texture->desc);
    }
    // Depth is passed as null when there is none, because fb.depthTexture must not be dereferenced
    // then.
    const RenderMultisampling* passLocations = renderPassSampleLocations(
        a.hasDepth ? &fb.depthTexture->desc : nullptr, colorDescs.data(), uint32_t(colorDescs.size()));
    if (passLocations != nullptr) {
        // The result is compared by address to learn whether it is the depth texture's own
        // description. If so, the attachment index of depth goes along with the locations;
        // otherwise the marker for no depth attachment does.
        const bool fromDepth = a.hasDepth && passLocations == &fb.depthTexture->desc.multisampling;
        fb.sampleLocations = std::make_unique<VulkanSampleLocations>(
            *passLocations, device->sampleLocationProperties.sampleLocationCoordinateRange,
            fromDepth ? a.desc.colorAttachmentsCount : VulkanSampleLocations::NoDepthAttachment);
    }
}

// The render pass of one subpass over the attachments: false when it could
// not be made.
bool createFramebufferRenderPass(VulkanDevice* device, FramebufferAttachments& a) {
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = uint32_t(a.colorReferences.size());
    subpass.pColorAttachments = a.colorReferences.empty() ? nullptr : a.colorReferences.data();
    // A null pointer tells Vulkan that the subpass has no depth; a framebuffer with colour only
    // relies on this.
    subpass.pDepthStencilAttachment = a.hasDepth ? &a.depthReference : nullptr;

    // No subpass dependencies are declared, so ordering the pass against work before and after it
    // is left to barriers outside it.
    VkRenderPassCreateInfo passInfo{};
    passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    passInfo.attachmentCount = uint32_t(a.attachments.size());
    passInfo.pAttachments = a.attachments.data();
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    // Bound to the framebuffer's own member, so the new handle is stored there directly and the
    // constructor goes on with it.
    VkRenderPass& renderPass = a.framebuffer.renderPass;
    return vulkanCreated("vkCreateRenderPass", vkCreateRenderPass(device->vk, &passInfo, nullptr, &renderPass),
                         renderPass);
}

} // namespace

// The order of the steps matters. The read-only flag is set before the depth step reads it,
// colours come before depth so that the indices fit, and the sample locations need the textures
// that both steps stored.
VulkanFramebuffer::VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc)
    : device(device), depthReadOnly(desc.depthAttachmentReadOnly) {
    FramebufferAttachments attachments{*this, desc};
    addColorAttachments(attachments);
    addDepthAttachment(device, attachments);
    chooseSampleLocations(device, attachments);
    if (!createFramebufferRenderPass(device, attachments)) {
        return;
    }

    VkFramebufferCreateInfo framebufferInfo{};
    framebufferInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebufferInfo.renderPass = renderPass;
    // The views must match the render pass in number and order; both lists were filled together by
    // the attachment steps.
    framebufferInfo.attachmentCount = uint32_t(attachments.views.size());
    framebufferInfo.pAttachments = attachments.views.data();
    framebufferInfo.width = width;
    framebufferInfo.height = height;
    framebufferInfo.layers = 1;
    if (!vulkanCreated("vkCreateFramebuffer", vkCreateFramebuffer(device->vk, &framebufferInfo, nullptr, &framebuffer),
                       framebuffer)) {
        // A render pass without a framebuffer is not kept, so after the constructor either both
        // handles are set or both are null.
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
        renderPass = VK_NULL_HANDLE;
    }
}

// Taken down in reverse: the framebuffer goes first, and the depth view it refers to is released
// only after it.
VulkanFramebuffer::~VulkanFramebuffer() {
    if (framebuffer != VK_NULL_HANDLE) {
        vkDestroyFramebuffer(device->vk, framebuffer, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
    }
    depthView.reset();
}

bool VulkanFramebuffer::contains(const VulkanTexture* texture) const {
    // Compares textures, not views: an attachment bound through a view is found by the texture
    // behind that view.
    return texture == depthTexture ||
           std::find(colorTextures.begin(), colorTextures.end(), texture) != colorTextures.end();
}

// ---------------------------------------------------------------------------
// Query pools.
// ---------------------------------------------------------------------------

VulkanQueryPool::VulkanQueryPool(VulkanDevice* device, uint32_t queryCount) : device(device) {
    VkQueryPoolCreateInfo createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    createInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
    createInfo.queryCount = queryCount;
    if (!vulkanCreated("vkCreateQueryPool", vkCreateQueryPool(device->vk, &createInfo, nullptr, &queryPool),
                       queryPool)) {
        return;
    }
    // Sized only once the pool exists. The entries read as zero until queryResults() fills them.
    results.resize(queryCount, 0);
}

VulkanQueryPool::~VulkanQueryPool() {
    if (queryPool != VK_NULL_HANDLE) {
        vkDestroyQueryPool(device->vk, queryPool, nullptr);
    }
}

void VulkanQueryPool::queryResults() {
    // Asks for all queries at once, one 64-bit value each and tightly packed: 16 queries fill 128
    // bytes. Without the wait flag the call does not block, and Vulkan answers VK_NOT_READY while
    // a query has no result yet.
    const VkResult result =
        vkGetQueryPoolResults(device->vk, queryPool, 0, uint32_t(results.size()), results.size() * sizeof(uint64_t),
                              results.data(), sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
    if (!vulkanSucceeded("vkGetQueryPoolResults", result)) {
        return;
    }
    // The device's nanoseconds per tick: with a period of 2.5, 1000 ticks are 2500 ns.
    const float period = device->physicalDeviceProperties.limits.timestampPeriod;
    for (uint64_t& value : results) {
        // Converting in place does not add up over calls, because a successful read has just
        // replaced the values with raw ticks.
        value = vulkanTimestampNanoseconds(value, period);
    }
}

} // namespace pelvrin
