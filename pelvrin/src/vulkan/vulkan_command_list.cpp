// Command lists of the Vulkan back end: render passes opened on demand and
// the barrier bookkeeping that turns recorded layouts into Vulkan barriers.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pelvrin/vulkan/vulkan_commands.h"
#include "pelvrin/vulkan/vulkan_rules.h"
#include "pelvrin/vulkan/vulkan_translate.h"

namespace pelvrin {

namespace {

// Relies on the BC formats being numbered in one run from BC1_TYPELESS to BC7_UNORM_SRGB; another
// format inserted between them would count as compressed.
bool isBlockCompressed(RenderFormat format) {
    const auto value = static_cast<uint32_t>(format);
    return value >= static_cast<uint32_t>(RenderFormat::BC1_TYPELESS) &&
           value <= static_cast<uint32_t>(RenderFormat::BC7_UNORM_SRGB);
}

// Adding 3 and clearing the two low bits gives the next multiple of 4: 10 becomes 12, while 12 and
// 0 stay as they are.
uint32_t roundUp4(uint32_t value) { return (value + 3) & ~3u; }

// Each level halves the extent, rounding down, and stops at 1: an extent of 5 gives 5, 2, 1, 1 for
// levels 0 to 3. The level must be below 32, the width of the shifted value.
uint32_t mipExtent(uint32_t extent, uint32_t mipLevel) { return std::max(extent >> mipLevel, 1u); }

const VulkanTexture* vulkanTexture(const RenderTexture* texture) { return static_cast<const VulkanTexture*>(texture); }

const VulkanBuffer* vulkanBuffer(const RenderBuffer* buffer) { return static_cast<const VulkanBuffer*>(buffer); }

} // namespace

// The DEPTH_TARGET flag, not the format, decides between depth and colour; the format only adds
// the stencil aspect. Barriers, copies and resolves take their aspect from here, so they agree on
// how a texture is addressed.
VkImageAspectFlags vulkanTextureAspect(const RenderTextureDesc& desc) {
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET) {
        return desc.format == RenderFormat::D32_FLOAT_S8_UINT
                   ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)
                   : VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT);
    }
    return VK_IMAGE_ASPECT_COLOR_BIT;
}

// Widens the coarse stage bits into Vulkan stages. Several bits combine by OR, and stages of 0
// give an empty mask, to which barriers adds the top or bottom of the pipe.
VkPipelineStageFlags vulkanBarrierStages(uint32_t stages, const RenderDeviceCapabilities& capabilities) {
    VkPipelineStageFlags flags = 0;
    if (stages & RenderBarrierStage::GRAPHICS) {
        flags |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
                 VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                 VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        // Vulkan accepts the geometry stage in a mask only when the geometry shader feature is
        // enabled, so the bit depends on the device.
        if (capabilities.geometryShader) {
            flags |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
        }
    }
    if (stages & RenderBarrierStage::COMPUTE) {
        flags |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        // Ray tracing and acceleration structure builds are ordered under the COMPUTE bit. Their
        // stages are valid only with the matching extensions, hence the capability check.
        if (capabilities.raytracing) {
            flags |=
                VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
        }
    }
    if (stages & RenderBarrierStage::COPY) {
        // The host stage is included so that CPU access to mapped memory is covered by the same
        // barriers as transfers.
        flags |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    }
    return flags;
}

// Fills out with the regions for vkCmdClearAttachments, replacing its earlier content. With a
// rectCount of 0, rects may be null and one region of width by height is produced, so out is never
// empty afterwards.
void clearCommonRectVector(uint32_t width, uint32_t height, const RenderRect* rects, uint32_t rectCount,
                           std::vector<VkClearRect>& out) {
    out.clear();
    if (rectCount > 0) {
        for (uint32_t i = 0; i < rectCount; i++) {
            VkClearRect rect{};
            rect.rect = toVk(rects[i]);
            rect.baseArrayLayer = 0;
            rect.layerCount = 1;
            out.push_back(rect);
        }
    } else {
        VkClearRect rect{};
        rect.rect.extent = {width, height};
        rect.baseArrayLayer = 0;
        rect.layerCount = 1;
        out.push_back(rect);
    }
}

// Creates one pool holding one primary command buffer. If the pool fails, nothing more is
// attempted; if the buffer fails, the pool is destroyed and set to null so that the destructor
// does not destroy it again.
VulkanCommandList::VulkanCommandList(VulkanCommandQueue* commandQueue) : commandQueue(commandQueue) {
    VulkanDevice* device = commandQueue->device;
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Without this flag the buffer could not be reset on its own, which begin does before each
    // recording.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = commandQueue->familyIndex;
    if (!vulkanCreated("vkCreateCommandPool",
                       vkCreateCommandPool(device->vk, &poolInfo, commandMemory.callbacks(), &commandPool),
                       commandPool)) {
        return;
    }
    VkCommandBufferAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocateInfo.commandPool = commandPool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    if (!vulkanCreated("vkAllocateCommandBuffers", vkAllocateCommandBuffers(device->vk, &allocateInfo, &commandBuffer),
                       commandBuffer)) {
        vkDestroyCommandPool(device->vk, commandPool, commandMemory.callbacks());
        commandPool = VK_NULL_HANDLE;
    }
}

// The buffer is freed before the pool it came from. The GPU must have finished with it by then, as
// the destructor does not wait.
VulkanCommandList::~VulkanCommandList() {
    VulkanDevice* device = commandQueue->device;
    if (commandBuffer != VK_NULL_HANDLE) {
        vkFreeCommandBuffers(device->vk, commandPool, 1, &commandBuffer);
    }
    if (commandPool != VK_NULL_HANDLE) {
        vkDestroyCommandPool(device->vk, commandPool, commandMemory.callbacks());
    }
}

// Starts a fresh recording and drops the previous one. The buffer must not be pending on the GPU
// at this point, since no wait happens here. With one-time submit, a recording may be submitted
// once before the next begin.
void VulkanCommandList::begin() {
    vkResetCommandBuffer(commandBuffer, 0);
    VkCommandBufferBeginInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vulkanSucceeded("vkBeginCommandBuffer", vkBeginCommandBuffer(commandBuffer, &info));
}

// A render pass opened by a draw or clear may still be open, and Vulkan refuses to end a buffer
// inside one. Once the buffer has ended, the framebuffer and pipeline layouts are forgotten, so
// the next recording has to set them again.
void VulkanCommandList::end() {
    endActiveRenderPass();
    if (!vulkanSucceeded("vkEndCommandBuffer", vkEndCommandBuffer(commandBuffer))) {
        return;
    }
    boundFramebuffer = nullptr;
    computePipelineLayout = nullptr;
    graphicsPipelineLayout = nullptr;
    raytracingPipelineLayout = nullptr;
}

// Opens the render pass at the first draw or clear after setFramebuffer, or after a command that
// closed it, and does nothing while one is open. Without a framebuffer it returns silently, so a
// draw needs one bound beforehand.
void VulkanCommandList::checkActiveRenderPass() {
    if (openRenderPass != VK_NULL_HANDLE || boundFramebuffer == nullptr) {
        return;
    }
    VkRenderPassBeginInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    info.renderPass = boundFramebuffer->renderPass;
    info.framebuffer = boundFramebuffer->framebuffer;
    info.renderArea.offset = {0, 0};
    info.renderArea.extent = {boundFramebuffer->width, boundFramebuffer->height};
    if (boundFramebuffer->sampleLocations != nullptr) {
        info.pNext = boundFramebuffer->sampleLocations->renderPassBegin();
    }
    vkCmdBeginRenderPass(commandBuffer, &info, VK_SUBPASS_CONTENTS_INLINE);
    // The handle doubles as the open flag. It is separate from boundFramebuffer, which stays set
    // while the pass is closed.
    openRenderPass = boundFramebuffer->renderPass;
}

// Does nothing when no pass is open. The framebuffer stays bound, so the next draw or clear
// reopens a pass on it through checkActiveRenderPass.
void VulkanCommandList::endActiveRenderPass() {
    if (openRenderPass != VK_NULL_HANDLE) {
        vkCmdEndRenderPass(commandBuffer);
        openRenderPass = VK_NULL_HANDLE;
    }
}

// Records one vkCmdPipelineBarrier for the whole batch. The old layout and source stages come from
// what each resource object last recorded, and the new ones are stored back at once. That state
// moves at recording time, not at execution, so lists that touch the same resource must be
// submitted in the order they were recorded.
void VulkanCommandList::barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers,
                                 uint32_t bufferBarrierCount, const RenderTextureBarrier* textureBarriers,
                                 uint32_t textureBarrierCount) {
    // Returning before endActiveRenderPass keeps an empty batch from splitting the open render
    // pass.
    if (bufferBarrierCount == 0 && textureBarrierCount == 0) {
        return;
    }
    endActiveRenderPass();
    VulkanDevice& device = *commandQueue->device;
    // Nothing is ordered by these counters, so relaxed atomics are enough. A call with 2 buffers
    // and 3 textures adds 1 here and 5 to the entries.
    device.barrierCalls.fetch_add(1, std::memory_order_relaxed);
    device.barrierEntries.fetch_add(bufferBarrierCount + textureBarrierCount, std::memory_order_relaxed);
    const RenderDeviceCapabilities& capabilities = device.capabilities;
    // Per-thread vectors keep their capacity between calls. Vulkan reads the arrays while the
    // command is recorded, so the next batch may overwrite them.
    thread_local std::vector<VkBufferMemoryBarrier> bufferMemoryBarriers;
    thread_local std::vector<VkImageMemoryBarrier> imageMemoryBarriers;
    bufferMemoryBarriers.clear();
    imageMemoryBarriers.clear();
    // Gives a source stage to a batch whose resources have no recorded stages yet; the top of the
    // pipe waits for nothing.
    VkPipelineStageFlags sourceStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    const VkPipelineStageFlags destinationStages =
        vulkanBarrierStages(stages, capabilities) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    for (uint32_t i = 0; i < bufferBarrierCount; i++) {
        auto* buffer = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
        VkBufferMemoryBarrier barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
        // The broad read and write masks make earlier writes visible to whatever access follows,
        // so callers name stages but no access kinds.
        barrier.srcAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = buffer->vk;
        barrier.offset = 0;
        barrier.size = buffer->desc.size;
        bufferMemoryBarriers.push_back(barrier);
        // The old stages must be read before the new ones are stored, or the barrier would wait on
        // the stages it is about to unblock. One call has one source mask, so resources wait for
        // the union: a buffer last used by COPY and a texture last used by COMPUTE both wait for
        // both.
        sourceStages |= vulkanBarrierStages(buffer->barrierStages, capabilities);
        buffer->barrierStages = stages;
    }
    for (uint32_t i = 0; i < textureBarrierCount; i++) {
        auto* texture = static_cast<VulkanTexture*>(textureBarriers[i].texture);
        VkImageMemoryBarrier barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        // A layout transition of an image rendered with custom sample positions may need those
        // positions to preserve its depth contents, so they are chained in when present.
        if (texture->sampleLocations != nullptr) {
            barrier.pNext = texture->sampleLocations->info();
        }
        barrier.srcAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        // A recorded layout of UNKNOWN translates to UNDEFINED, which lets the driver drop the
        // texture's contents, as suits a first use. The requested layout must not be UNKNOWN,
        // because Vulkan refuses UNDEFINED as the target of a transition.
        barrier.oldLayout = toVk(texture->textureLayout);
        barrier.newLayout = toVk(textureBarriers[i].layout);
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture->vk;
        barrier.subresourceRange.aspectMask = vulkanTextureAspect(texture->desc);
        // The texture object records a single layout, so the transition has to cover its mip
        // levels and array layers together.
        barrier.subresourceRange.baseMipLevel = 0;
        barrier.subresourceRange.levelCount = VK_REMAINING_MIP_LEVELS;
        barrier.subresourceRange.baseArrayLayer = 0;
        barrier.subresourceRange.layerCount = VK_REMAINING_ARRAY_LAYERS;
        imageMemoryBarriers.push_back(barrier);
        sourceStages |= vulkanBarrierStages(texture->barrierStages, capabilities);
        // Copies and resolves read this value back to tell Vulkan which layout the image is in.
        texture->textureLayout = textureBarriers[i].layout;
        texture->barrierStages = stages;
    }
    // Stages the queue's family cannot run are left out (a transfer-only
    // queue refuses graphics and compute stages); what ran on another queue
    // before is ordered by the semaphore between the two submissions.
    const VkPipelineStageFlags familyStages =
        vulkanQueueFamilyStages(commandQueue->device->queueFamilies[commandQueue->familyIndex].flags);
    sourceStages &= familyStages;
    vkCmdPipelineBarrier(commandBuffer, sourceStages, destinationStages & familyStages, 0, 0, nullptr,
                         uint32_t(bufferMemoryBarriers.size()), bufferMemoryBarriers.data(),
                         uint32_t(imageMemoryBarriers.size()), imageMemoryBarriers.data());
}

// Commands that Vulkan forbids inside a render pass end the open one first.
void VulkanCommandList::dispatch(uint32_t groupCountX, uint32_t groupCountY, uint32_t groupCountZ) {
    endActiveRenderPass();
    vkCmdDispatch(commandBuffer, groupCountX, groupCountY, groupCountZ);
}

// Derives four table regions from one buffer address and the offsets in groupsInfo. The call is
// dropped without a message when the ray tracing entry point was not loaded or there is no table
// buffer.
void VulkanCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                  RenderBufferReference shaderBindingTable,
                                  const RenderShaderBindingGroupsInfo& groupsInfo) {
    if (vkCmdTraceRaysKHR == nullptr || shaderBindingTable.ref == nullptr) {
        return;
    }
    VkBufferDeviceAddressInfo addressInfo{};
    addressInfo.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
    addressInfo.buffer = vulkanBuffer(shaderBindingTable.ref)->vk;
    const VkDeviceAddress tableAddress =
        vkGetBufferDeviceAddress(commandQueue->device->vk, &addressInfo) + shaderBindingTable.offset;
    auto region = [tableAddress](const RenderShaderBindingGroupInfo& group) {
        VkStridedDeviceAddressRegionKHR out{};
        // The address is the buffer's address plus the reference offset plus the group offset:
        // 0x1000, 0x100 and 0x40 give 0x1140. An unused group gets 0 instead of pointing at
        // another group's records.
        out.deviceAddress = group.size > 0 ? tableAddress + group.offset : 0;
        out.stride = group.stride;
        out.size = group.size;
        return out;
    };
    VkStridedDeviceAddressRegionKHR rayGen = region(groupsInfo.rayGen);
    // Vulkan requires the ray generation region's size to equal its stride, because a launch uses
    // a single ray generation record.
    rayGen.size = rayGen.stride;
    const VkStridedDeviceAddressRegionKHR miss = region(groupsInfo.miss);
    const VkStridedDeviceAddressRegionKHR hit = region(groupsInfo.hitGroup);
    const VkStridedDeviceAddressRegionKHR callable = region(groupsInfo.callable);
    vkCmdTraceRaysKHR(commandBuffer, &rayGen, &miss, &hit, &callable, width, height, depth);
}

// The draw reopens the render pass when a barrier or copy has closed it, so the caller need not
// set the framebuffer again.
void VulkanCommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                      uint32_t startVertexLocation, uint32_t startInstanceLocation) {
    checkActiveRenderPass();
    vkCmdDraw(commandBuffer, vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

// The base vertex is signed and is added to the index that was read: index 5 with a base of -2
// fetches vertex 3.
void VulkanCommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                             uint32_t startIndexLocation, int32_t baseVertexLocation,
                                             uint32_t startInstanceLocation) {
    checkActiveRenderPass();
    vkCmdDrawIndexed(commandBuffer, indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                     startInstanceLocation);
}

// The type tag picks both the bind point and the class to cast to, so it has to match the object's
// real class. Pipeline layouts are not touched; they are set by their own calls. An unlisted type
// binds nothing.
void VulkanCommandList::setPipeline(const RenderPipeline* pipeline) {
    const auto* vulkanPipeline = static_cast<const VulkanPipeline*>(pipeline);
    switch (vulkanPipeline->type) {
    case VulkanPipeline::Type::COMPUTE:
        vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE,
                          static_cast<const VulkanComputePipeline*>(pipeline)->vk);
        break;
    case VulkanPipeline::Type::GRAPHICS:
        vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                          static_cast<const VulkanGraphicsPipeline*>(pipeline)->vk);
        break;
    case VulkanPipeline::Type::RAYTRACING:
        vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR,
                          static_cast<const VulkanRaytracingPipeline*>(pipeline)->vk);
        break;
    default:
        break;
    }
}

// Records no Vulkan command. The layout is remembered for the compute push constants and
// descriptor sets that follow, so it must be set before them in each recording. The graphics and
// ray tracing layouts work the same way and are kept apart, so setting one leaves the others
// alone.
void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    computePipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    graphicsPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    raytracingPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

// Here offset counts from the start of the range, and a size of 0 stands for the range's full
// size, which fits only with an offset of 0. For a range at 16 with 32 bytes, offset 4 and size 8
// write bytes 20 to 27. The layout must be set and rangeIndex must lie within its ranges.
void VulkanCommandList::setPushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags bindPointStages,
                                         uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    const VkPushConstantRange& range = layout->pushConstantRanges[rangeIndex];
    vkCmdPushConstants(commandBuffer, layout->vk, range.stageFlags & bindPointStages, range.offset + offset,
                       size == 0 ? range.size : size, data);
}

void VulkanCommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    setPushConstants(computePipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, rangeIndex, data, offset, size);
}

void VulkanCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                 uint32_t size) {
    setPushConstants(graphicsPipelineLayout,
                     VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT |
                         VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT | VK_SHADER_STAGE_GEOMETRY_BIT |
                         VK_SHADER_STAGE_FRAGMENT_BIT,
                     rangeIndex, data, offset, size);
}

void VulkanCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                   uint32_t size) {
    setPushConstants(raytracingPipelineLayout,
                     VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_ANY_HIT_BIT_KHR |
                         VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR | VK_SHADER_STAGE_MISS_BIT_KHR |
                         VK_SHADER_STAGE_INTERSECTION_BIT_KHR | VK_SHADER_STAGE_CALLABLE_BIT_KHR,
                     rangeIndex, data, offset, size);
}

// Binds a single set without dynamic offsets. The remembered layout is dereferenced unchecked, so
// it must be set first, and it has to be compatible with the pipeline that later draws or
// dispatches.
void VulkanCommandList::setDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                                         RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    const VkDescriptorSet set = static_cast<VulkanDescriptorSet*>(descriptorSet)->descriptorSet;
    vkCmdBindDescriptorSets(commandBuffer, bindPoint, layout->vk, setIndex, 1, &set, 0, nullptr);
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_COMPUTE, computePipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_GRAPHICS, graphicsPipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, raytracingPipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsRootDescriptor(RenderBufferReference, uint32_t) {}

// A null view returns early and leaves the earlier index buffer bound.
void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    if (view == nullptr) {
        return;
    }
    const VkBuffer buffer = view->buffer.ref != nullptr ? vulkanBuffer(view->buffer.ref)->vk : VK_NULL_HANDLE;
    vkCmdBindIndexBuffer(commandBuffer, buffer, view->buffer.offset, toVkIndexType(view->format));
}

// Binds viewCount consecutive slots from startSlot in one call. A view without a buffer still
// takes up its slot, which keeps the numbering of the views after it. A null or empty list leaves
// earlier bindings in place.
void VulkanCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                         const RenderInputSlot*) {
    if (views == nullptr || viewCount == 0) {
        return;
    }
    VulkanDevice* device = commandQueue->device;
    // A few on the stack, more in per-thread storage.
    constexpr uint32_t stackCount = 8;
    VkBuffer stackBuffers[stackCount];
    VkDeviceSize stackOffsets[stackCount];
    VkBuffer* buffers = stackBuffers;
    VkDeviceSize* offsets = stackOffsets;
    // Eight views still use the stack arrays; nine switch to the vectors. The pointers are taken
    // after resize, since growing can move the storage.
    if (viewCount > stackCount) {
        thread_local std::vector<VkBuffer> bufferVector;
        thread_local std::vector<VkDeviceSize> offsetVector;
        bufferVector.resize(viewCount);
        offsetVector.resize(viewCount);
        buffers = bufferVector.data();
        offsets = offsetVector.data();
    }
    for (uint32_t i = 0; i < viewCount; i++) {
        VkBuffer buffer = VK_NULL_HANDLE;
        if (views[i].buffer.ref != nullptr) {
            buffer = vulkanBuffer(views[i].buffer.ref)->vk;
        } else if (!device->nullDescriptor && device->nullBuffer != nullptr) {
            // Vulkan takes a null vertex buffer only with the nullDescriptor feature, so without
            // it the device's nullBuffer fills the slot.
            buffer = vulkanBuffer(device->nullBuffer.get())->vk;
        }
        buffers[i] = buffer;
        offsets[i] = views[i].buffer.offset;
    }
    vkCmdBindVertexBuffers(commandBuffer, startSlot, viewCount, buffers, offsets);
}

namespace {
// Calls use with the Vulkan form of the first `count` records (at least
// one): on the stack for a few, else in per-thread storage that is reused by
// the next call.
template <typename Vk, typename Record, typename Use>
void withVkArray(const Record* records, uint32_t count, Use use) {
    constexpr uint32_t stackCount = 16;
    if (count <= stackCount) {
        Vk converted[stackCount];
        for (uint32_t i = 0; i < count; i++) converted[i] = toVk(records[i]);
        // The pointer handed to use is valid only during this call. That suits Vulkan's set
        // commands, which read their arrays while recording.
        use(converted);
        return;
    }
    thread_local std::vector<Vk> converted;
    converted.clear();
    for (uint32_t i = 0; i < count; i++) converted.push_back(toVk(records[i]));
    use(converted.data());
}
} // namespace

void VulkanCommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    // A count of 0 is raised to 1, so the first record is read even then and viewports must point
    // to at least one.
    count = std::max(count, 1u);
    withVkArray<VkViewport>(viewports, count,
                            [&](const VkViewport* converted) { vkCmdSetViewport(commandBuffer, 0, count, converted); });
}

void VulkanCommandList::setScissors(const RenderRect* scissorRects, uint32_t count) {
    // One record is read even for a count of 0, as with viewports. Edges turn into a size on the
    // way: left 10 and right 50 give a width of 40.
    count = std::max(count, 1u);
    withVkArray<VkRect2D>(scissorRects, count,
                          [&](const VkRect2D* converted) { vkCmdSetScissor(commandBuffer, 0, count, converted); });
}

// Closes the previous framebuffer's pass but opens none; the new pass starts at the next draw or
// clear, so setting a framebuffer that is never used begins no pass. Null unbinds, after which
// clears do nothing.
void VulkanCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    endActiveRenderPass();
    boundFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer);
}

void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    // Vulkan uses these values only with pipelines that declare depth bias as dynamic state, and a
    // clamp other than 0 needs the depthBiasClamp feature.
    vkCmdSetDepthBias(commandBuffer, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

void VulkanCommandList::clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect* clearRects,
                                   uint32_t clearRectCount) {
    if (boundFramebuffer == nullptr) {
        return; // nothing to clear
    }
    // vkCmdClearAttachments works on the attachments of an open render pass, so the pass has to be
    // open before the clear is recorded.
    checkActiveRenderPass();
    thread_local std::vector<VkClearRect> rectVector;
    clearCommonRectVector(boundFramebuffer->getWidth(), boundFramebuffer->getHeight(), clearRects, clearRectCount,
                          rectVector);
    VkClearAttachment attachment{};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    attachment.colorAttachment = attachmentIndex;
    attachment.clearValue.color.float32[0] = color.r;
    attachment.clearValue.color.float32[1] = color.g;
    attachment.clearValue.color.float32[2] = color.b;
    attachment.clearValue.color.float32[3] = color.a;
    vkCmdClearAttachments(commandBuffer, 1, &attachment, uint32_t(rectVector.size()), rectVector.data());
}

// Each flag selects one aspect and the other keeps its contents. Vulkan needs at least one aspect
// bit, so callers must set at least one flag. As in clearColor, no rectangles means the whole
// framebuffer.
void VulkanCommandList::clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                          const RenderRect* clearRects, uint32_t clearRectCount) {
    if (boundFramebuffer == nullptr) {
        return; // nothing to clear
    }
    checkActiveRenderPass();
    thread_local std::vector<VkClearRect> rectVector;
    clearCommonRectVector(boundFramebuffer->getWidth(), boundFramebuffer->getHeight(), clearRects, clearRectCount,
                          rectVector);
    VkClearAttachment attachment{};
    attachment.aspectMask =
        (clearDepth ? VK_IMAGE_ASPECT_DEPTH_BIT : 0) | (clearStencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
    attachment.clearValue.depthStencil.depth = depthValue;
    attachment.clearValue.depthStencil.stencil = stencilValue;
    vkCmdClearAttachments(commandBuffer, 1, &attachment, uint32_t(rectVector.size()), rectVector.data());
}

// Offsets and size are in bytes and nothing is clamped, so the range must fit in both buffers and
// must not be empty. No barrier is recorded here; callers order the copy against other uses
// through barriers.
void VulkanCommandList::copyBufferRegion(RenderBufferReference destination, RenderBufferReference source,
                                         uint64_t size) {
    endActiveRenderPass();
    VkBufferCopy region{};
    region.srcOffset = source.offset;
    region.dstOffset = destination.offset;
    region.size = size;
    vkCmdCopyBuffer(commandBuffer, vulkanBuffer(source.ref)->vk, vulkanBuffer(destination.ref)->vk, 1, &region);
}

// The destination's size sets the amount, so the source must be at least as large: a 256-byte
// destination takes the first 256 bytes of a larger source.
void VulkanCommandList::copyBuffer(const RenderBuffer* destination, const RenderBuffer* source) {
    endActiveRenderPass();
    VkBufferCopy region{};
    region.size = vulkanBuffer(destination)->desc.size;
    vkCmdCopyBuffer(commandBuffer, vulkanBuffer(source)->vk, vulkanBuffer(destination)->vk, 1, &region);
}

// A placed footprint in a buffer is uploaded to a texture subresource; otherwise the call goes on
// to an image copy, which needs a texture on both sides. Both paths name the layout recorded by
// the last barrier, so the textures must already be in a layout Vulkan allows for copying.
void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& destination,
                                          const RenderTextureCopyLocation& source, uint32_t destinationX,
                                          uint32_t destinationY, uint32_t destinationZ, const RenderBox* sourceBox) {
    endActiveRenderPass();
    const VulkanTexture* dst = vulkanTexture(destination.texture);
    if (destination.type == RenderTextureCopyType::SUBRESOURCE &&
        source.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        const RenderTexturePlacedFootprint& footprint = source.placedFootprint;
        const bool compressed = isBlockCompressed(dst->desc.format);
        VkBufferImageCopy region{};
        region.bufferOffset = footprint.offset;
        // These lengths are in texels, and for block formats Vulkan wants whole 4x4 blocks: a row
        // of 10 texels is described as 12.
        region.bufferRowLength = compressed ? roundUp4(footprint.rowWidth) : footprint.rowWidth;
        region.bufferImageHeight = compressed ? roundUp4(footprint.height) : footprint.height;
        region.imageSubresource.aspectMask = vulkanTextureAspect(dst->desc);
        region.imageSubresource.mipLevel = destination.subresource.mipLevel;
        region.imageSubresource.baseArrayLayer = destination.subresource.arrayIndex;
        region.imageSubresource.layerCount = 1;
        region.imageOffset = {int32_t(destinationX), int32_t(destinationY), int32_t(destinationZ)};
        // Left unrounded, because the extent has to end at the edge of the mip level even when
        // that edge falls inside a block.
        region.imageExtent = {footprint.width, footprint.height, footprint.depth};
        vkCmdCopyBufferToImage(commandBuffer, vulkanBuffer(source.buffer)->vk, dst->vk, toVk(dst->textureLayout), 1,
                               &region);
        return;
    }
    const VulkanTexture* src = vulkanTexture(source.texture);
    VkImageCopy region{};
    region.srcSubresource.aspectMask = vulkanTextureAspect(src->desc);
    region.srcSubresource.mipLevel = source.subresource.mipLevel;
    region.srcSubresource.baseArrayLayer = source.subresource.arrayIndex;
    region.srcSubresource.layerCount = 1;
    region.dstSubresource.aspectMask = vulkanTextureAspect(dst->desc);
    region.dstSubresource.mipLevel = destination.subresource.mipLevel;
    region.dstSubresource.baseArrayLayer = destination.subresource.arrayIndex;
    region.dstSubresource.layerCount = 1;
    region.dstOffset = {int32_t(destinationX), int32_t(destinationY), int32_t(destinationZ)};
    if (sourceBox != nullptr) {
        // Edges become an offset and a size: left 8 and right 24 copy 16 texels from 8. Right,
        // bottom and back must exceed their counterparts, since a negative difference would wrap
        // to a huge unsigned size.
        region.srcOffset = {sourceBox->left, sourceBox->top, sourceBox->front};
        region.extent = {uint32_t(sourceBox->right - sourceBox->left), uint32_t(sourceBox->bottom - sourceBox->top),
                         uint32_t(sourceBox->back - sourceBox->front)};
    } else {
        region.extent = {src->desc.width, src->desc.height, src->desc.depth};
    }
    vkCmdCopyImage(commandBuffer, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout), 1, &region);
}

// Copies one region per destination mip level in a single command. Level count and extents come
// from the destination, so the source needs at least as many levels, of matching size.
void VulkanCommandList::copyTexture(const RenderTexture* destination, const RenderTexture* source) {
    endActiveRenderPass();
    const VulkanTexture* dst = vulkanTexture(destination);
    const VulkanTexture* src = vulkanTexture(source);
    thread_local std::vector<VkImageCopy> imageCopies;
    imageCopies.clear();
    for (uint32_t mip = 0; mip < dst->desc.mipLevels; mip++) {
        VkImageCopy region{};
        region.srcSubresource = {vulkanTextureAspect(src->desc), mip, 0, 1};
        region.dstSubresource = {vulkanTextureAspect(dst->desc), mip, 0, 1};
        // For a 256x64 texture, level 7 copies 2x1: the width shifts down to 2, and the height
        // shifts to 0 and is raised to 1.
        region.extent = {mipExtent(dst->desc.width, mip), mipExtent(dst->desc.height, mip),
                         mipExtent(dst->desc.depth, mip)};
        imageCopies.push_back(region);
    }
    vkCmdCopyImage(commandBuffer, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout),
                   uint32_t(imageCopies.size()), imageCopies.data());
}

// Resolves from the origin without a source rectangle. The mode passed here has no influence, as
// resolveTextureRegion leaves that parameter unnamed.
void VulkanCommandList::resolveTexture(const RenderTexture* destination, const RenderTexture* source) {
    resolveTextureRegion(destination, 0, 0, source, nullptr, RenderResolveMode(2));
}

// Records one region per destination mip level in a single command. Vulkan expects a multisampled
// source and a single-sampled destination, each in the layout recorded by its last barrier.
void VulkanCommandList::resolveTextureRegion(const RenderTexture* destination, uint32_t destinationX,
                                             uint32_t destinationY, const RenderTexture* source,
                                             const RenderRect* sourceRect, RenderResolveMode) {
    endActiveRenderPass();
    const VulkanTexture* dst = vulkanTexture(destination);
    const VulkanTexture* src = vulkanTexture(source);
    thread_local std::vector<VkImageResolve> imageResolves;
    imageResolves.clear();
    for (uint32_t mip = 0; mip < dst->desc.mipLevels; mip++) {
        VkImageResolve region{};
        region.srcSubresource = {vulkanTextureAspect(src->desc), mip, 0, 1};
        region.dstSubresource = {vulkanTextureAspect(dst->desc), mip, 0, 1};
        region.dstOffset = {int32_t(destinationX), int32_t(destinationY), 0};
        if (sourceRect != nullptr) {
            region.srcOffset = {sourceRect->left, sourceRect->top, 0};
            region.extent = {uint32_t(sourceRect->right - sourceRect->left),
                             uint32_t(sourceRect->bottom - sourceRect->top), dst->desc.depth};
        } else {
            // Each level resolves its own extent.
            region.extent = {mipExtent(dst->desc.width, mip), mipExtent(dst->desc.height, mip),
                             mipExtent(dst->desc.depth, mip)};
        }
        imageResolves.push_back(region);
    }
    vkCmdResolveImage(commandBuffer, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout),
                      uint32_t(imageResolves.size()), imageResolves.data());
}

namespace {

// A reference without a buffer gives address 0. Otherwise the offset is added to the buffer's own
// address, so the buffer must have been created with device address usage.
VkDeviceAddress referenceAddress(VkDevice device, const RenderBufferReference& reference) {
    if (reference.ref == nullptr) {
        return 0;
    }
    VkBufferDeviceAddressInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
    info.buffer = vulkanBuffer(reference.ref)->vk;
    return vkGetBufferDeviceAddress(device, &info) + reference.offset;
}

// Vulkan allows at most one of the two preferences in a build, so callers must not set both. With
// neither, the driver chooses its own balance.
VkBuildAccelerationStructureFlagsKHR asBuildFlags(bool preferFastBuild, bool preferFastTrace) {
    VkBuildAccelerationStructureFlagsKHR flags = 0;
    if (preferFastBuild) {
        flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    }
    if (preferFastTrace) {
        flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    }
    return flags;
}

} // namespace

// Records a full build from geometry records prepared beforehand in buildInfo. It returns silently
// when the destination or the entry point is missing, or when the data is too short for meshCount.
void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure* destination,
                                           RenderBufferReference scratchBuffer,
                                           const RenderBottomLevelASBuildInfo& buildInfo) {
    // The build data holds the geometry records, then one triangle count
    // per geometry for its build range.
    const size_t geometryBytes = size_t(buildInfo.meshCount) * sizeof(VkAccelerationStructureGeometryKHR);
    if (destination == nullptr || vkCmdBuildAccelerationStructuresKHR == nullptr ||
        buildInfo.buildData.size() < geometryBytes + size_t(buildInfo.meshCount) * sizeof(uint32_t)) {
        return;
    }
    thread_local std::vector<VkAccelerationStructureBuildRangeInfoKHR> ranges;
    // Assigning fresh records also clears what an earlier build on this thread left behind, so the
    // offsets and first vertex stay 0 and only the triangle count is filled in below.
    ranges.assign(buildInfo.meshCount, VkAccelerationStructureBuildRangeInfoKHR{});
    for (uint32_t i = 0; i < buildInfo.meshCount; i++) {
        // Copying bytes avoids reading the byte array through a uint32_t pointer. For 3 meshes the
        // counts lie at geometryBytes, geometryBytes + 4 and geometryBytes + 8.
        std::memcpy(&ranges[i].primitiveCount, buildInfo.buildData.data() + geometryBytes + i * sizeof(uint32_t),
                    sizeof(uint32_t));
    }
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo{};
    geometryInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    geometryInfo.flags = asBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.dstAccelerationStructure = static_cast<const VulkanAccelerationStructure*>(destination)->vk;
    geometryInfo.geometryCount = buildInfo.meshCount;
    // The records are used in place, so buildData must stay unchanged while the command is
    // recorded. The GPU buffers they refer to must live until the build has run.
    geometryInfo.pGeometries = reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
    // Builds that share scratch memory must not overlap on the GPU, so callers put a barrier
    // between them.
    geometryInfo.scratchData.deviceAddress = referenceAddress(commandQueue->device->vk, scratchBuffer);
    // Vulkan takes one pointer to range records per build, so a single build passes the address of
    // a single pointer.
    const VkAccelerationStructureBuildRangeInfoKHR* rangePointer = ranges.data();
    vkCmdBuildAccelerationStructuresKHR(commandBuffer, 1, &geometryInfo, &rangePointer);
}

// A top-level build has one geometry whose primitives are the instances, which is why the instance
// count goes in as primitiveCount. The bottom-level structures the instances refer to must be
// built, and followed by a barrier, before this build runs.
void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure* destination,
                                        RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                        const RenderTopLevelASBuildInfo& buildInfo) {
    if (destination == nullptr || vkCmdBuildAccelerationStructuresKHR == nullptr) {
        return;
    }
    VkAccelerationStructureGeometryKHR geometry{};
    geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    // The instance buffer holds the instance records back to back, not addresses of them.
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    geometry.geometry.instances.data.deviceAddress = referenceAddress(commandQueue->device->vk, instancesBuffer);
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo{};
    geometryInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.flags = asBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.dstAccelerationStructure = static_cast<const VulkanAccelerationStructure*>(destination)->vk;
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;
    geometryInfo.scratchData.deviceAddress = referenceAddress(commandQueue->device->vk, scratchBuffer);
    VkAccelerationStructureBuildRangeInfoKHR range{};
    range.primitiveCount = buildInfo.instanceCount;
    const VkAccelerationStructureBuildRangeInfoKHR* rangePointer = &range;
    vkCmdBuildAccelerationStructuresKHR(commandBuffer, 1, &geometryInfo, &rangePointer);
}

void VulkanCommandList::discardTexture(const RenderTexture*) {}

// Vulkan allows this reset only outside a render pass. A query has to be reset before it is
// written again, so this comes before writeTimestamp for the same index.
void VulkanCommandList::resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex,
                                       uint32_t queryCount) {
    endActiveRenderPass();
    vkCmdResetQueryPool(commandBuffer, static_cast<const VulkanQueryPool*>(queryPool)->queryPool, queryFirstIndex,
                        queryCount);
}

// With the bottom of the pipe as its stage, the time is taken once earlier commands have
// completed. Timestamps are allowed inside a render pass, so an open one is left alone.
void VulkanCommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) {
    vkCmdWriteTimestamp(commandBuffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                        static_cast<const VulkanQueryPool*>(queryPool)->queryPool, queryIndex);
}

} // namespace pelvrin
