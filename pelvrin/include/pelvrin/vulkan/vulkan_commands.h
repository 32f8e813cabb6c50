#pragma once

// Submission and recording in the Vulkan back end: command queues spread
// over the hardware queues of a family, fences and semaphores, command
// lists, and the swap chain of a window.

#include <volk.h>

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "pelvrin/render_interface.h"
#include "pelvrin/vulkan/vulkan_command_memory.h"
#include "pelvrin/vulkan/vulkan_interface.h"
#include "pelvrin/vulkan/vulkan_pipeline.h"
#include "pelvrin/vulkan/vulkan_rules.h"

namespace pelvrin {

class VulkanSwapChain;

// The family slot of a command list type: 2 for COPY, 1 for COMPUTE, 0 for
// every other type.
uint32_t vulkanQueueFamilySlot(RenderCommandListType type);

// The hardware queue a new command queue joins: the least loaded one, the
// lowest index among equals.
uint32_t leastLoadedVulkanQueue(const VulkanQueueFamily& family);

// Attaches a command queue to the least loaded hardware queue of the family
// and returns its index; detaches it again.
uint32_t addToVulkanQueueFamily(VulkanQueueFamily& family, VulkanCommandQueue* commandQueue);
void removeFromVulkanQueueFamily(VulkanQueueFamily& family, VulkanCommandQueue* commandQueue, uint32_t queueIndex);

// What the back end does when a call reports VK_ERROR_DEVICE_LOST: the GPU
// was reset or its driver stopped, and no fence will be signalled again.
// Hands "The Vulkan device was lost (<call>): the GPU was reset or its
// driver stopped. The program ends." to the handler, which logs it and
// shows it as the program shows errors, then ends the process. The default
// handler, for programs that install none, logs it as an error on the
// render channel and ends the process with status 1 through
// std::quick_exit (no core dump, no waiting on fences). Returns whether the
// result was a device loss, for handlers that return (tests).
bool checkVulkanDeviceLost(VkResult result, const char* call = nullptr);
// May be called on any thread that uses the device, and on several at once.
using VulkanDeviceLostHandler = void (*)(const std::string& message);
// Installs a handler (null: the default one) and returns the one before it.
VulkanDeviceLostHandler setVulkanDeviceLostHandler(VulkanDeviceLostHandler handler);

class VulkanCommandFence : public RenderCommandFence {
public:
    explicit VulkanCommandFence(VulkanDevice* device);
    ~VulkanCommandFence() override;

    VkFence fence = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    // Set when the submission that was to signal the fence failed, so that
    // waiting on it returns instead of blocking forever.
    bool submitFailed = false;
};

class VulkanCommandSemaphore : public RenderCommandSemaphore {
public:
    explicit VulkanCommandSemaphore(VulkanDevice* device);
    ~VulkanCommandSemaphore() override;

    VkSemaphore semaphore = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    // Whether what signals it next is a swap chain's image acquire (set by
    // acquireTexture, cleared by a submission that signals it): its waits
    // then take the acquire's stages (vulkanSemaphoreWaitStages).
    bool signalledByAcquire = false;
};

class VulkanCommandQueue : public RenderCommandQueue {
public:
    VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type);
    ~VulkanCommandQueue() override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
    void executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    void waitForCommandFence(RenderCommandFence* fence) override;

    VulkanQueue* queue = nullptr;
    VulkanDevice* device = nullptr;
    uint32_t familyIndex = 0;
    uint32_t queueIndex = 0;
    std::unordered_set<VulkanSwapChain*> swapChains;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;
};

// The image aspects barriers, copies and resolves of a texture touch.
VkImageAspectFlags vulkanTextureAspect(const RenderTextureDesc& desc);

// The pipeline stages of RenderBarrierStage bits.
VkPipelineStageFlags vulkanBarrierStages(uint32_t stages, const RenderDeviceCapabilities& capabilities);

// The clear rectangles of a clear: one per rectangle, or the whole
// width x height area when there are none.
void clearCommonRectVector(uint32_t width, uint32_t height, const RenderRect* rects, uint32_t rectCount,
                           std::vector<VkClearRect>& out);

class VulkanCommandList : public RenderCommandList {
public:
    explicit VulkanCommandList(VulkanCommandQueue* commandQueue);
    ~VulkanCommandList() override;
    void begin() override;
    void end() override;
    void barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarrierCount,
                  const RenderTextureBarrier* textureBarriers, uint32_t textureBarrierCount) override;
    void dispatch(uint32_t groupCountX, uint32_t groupCountY, uint32_t groupCountZ) override;
    void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                   const RenderShaderBindingGroupsInfo& groupsInfo) override;
    void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                       uint32_t startInstanceLocation) override;
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                              int32_t baseVertexLocation, uint32_t startInstanceLocation) override;
    void setPipeline(const RenderPipeline* pipeline) override;
    void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) override;
    void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setIndexBuffer(const RenderIndexBufferView* view) override;
    void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                          const RenderInputSlot* inputSlots) override;
    void setViewports(const RenderViewport* viewports, uint32_t count) override;
    void setScissors(const RenderRect* scissorRects, uint32_t count) override;
    void setFramebuffer(const RenderFramebuffer* framebuffer) override;
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
    void clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect* clearRects,
                    uint32_t clearRectCount) override;
    void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                           const RenderRect* clearRects, uint32_t clearRectCount) override;
    void copyBufferRegion(RenderBufferReference destination, RenderBufferReference source, uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation& destination, const RenderTextureCopyLocation& source,
                           uint32_t destinationX, uint32_t destinationY, uint32_t destinationZ,
                           const RenderBox* sourceBox) override;
    void copyBuffer(const RenderBuffer* destination, const RenderBuffer* source) override;
    void copyTexture(const RenderTexture* destination, const RenderTexture* source) override;
    void resolveTexture(const RenderTexture* destination, const RenderTexture* source) override;
    void resolveTextureRegion(const RenderTexture* destination, uint32_t destinationX, uint32_t destinationY,
                              const RenderTexture* source, const RenderRect* sourceRect,
                              RenderResolveMode resolveMode) override;
    void buildBottomLevelAS(const RenderAccelerationStructure* destination, RenderBufferReference scratchBuffer,
                            const RenderBottomLevelASBuildInfo& buildInfo) override;
    void buildTopLevelAS(const RenderAccelerationStructure* destination, RenderBufferReference scratchBuffer,
                         RenderBufferReference instancesBuffer, const RenderTopLevelASBuildInfo& buildInfo) override;
    void discardTexture(const RenderTexture* texture) override;
    void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) override;
    void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) override;

    void checkActiveRenderPass();
    void endActiveRenderPass();

    // The host memory of the pool's recordings; it outlives the pool.
    VulkanCommandMemory commandMemory;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VulkanCommandQueue* commandQueue = nullptr;
    const VulkanFramebuffer* boundFramebuffer = nullptr;
    const VulkanPipelineLayout* computePipelineLayout = nullptr;
    const VulkanPipelineLayout* graphicsPipelineLayout = nullptr;
    const VulkanPipelineLayout* raytracingPipelineLayout = nullptr;
    VkRenderPass openRenderPass = VK_NULL_HANDLE;

private:
    void setDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                          RenderDescriptorSet* descriptorSet, uint32_t setIndex);
    void setPushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags bindPointStages, uint32_t rangeIndex,
                          const void* data, uint32_t offset, uint32_t size);
};

inline constexpr uint64_t VulkanDiagnosticsPeriod = 120;

class VulkanSwapChain : public RenderSwapChain {
public:
    VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc);
    ~VulkanSwapChain() override;
    bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    RenderTexture* getTexture(uint32_t textureIndex) override { return textures[textureIndex].get(); }
    uint32_t getTextureCount() const override { return uint32_t(textures.size()); }
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    SDL_Window* getWindow() const override { return desc.window; }
    bool isEmpty() const override;
    uint32_t getRefreshRate() const override;
    RenderFormat getFormat() const override { return desc.format; }

    void getWindowSize(uint32_t& windowWidth, uint32_t& windowHeight) const;
    // Takes a VK_SUBOPTIMAL_KHR answer of an acquire or a present: asks for
    // a new swap chain once per report of the surface, and says once that
    // one that keeps coming with the same report is not followed.
    void takeSuboptimal();
    void releaseImageViews();
    void releaseSwapChain();
    // Ends a set-up that failed: keeps the reason and lets the surface go.
    void abandon(drimzel::Error reason);

    // Why set-up failed (already logged); a swap chain that failed holds no
    // surface, and resize() makes nothing on it.
    drimzel::Status status;
    RenderSwapChainDesc desc;
    VkSwapchainKHR swapChain = VK_NULL_HANDLE;
    VulkanCommandQueue* commandQueue = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
    // The window size the current swap chain was made for, which the
    // surface may have clamped: a window larger than the surface allows must
    // not ask for a new swap chain every frame.
    uint32_t windowWidth = 0;
    uint32_t windowHeight = 0;
    VkSwapchainCreateInfoKHR createInfo{};
    VkSurfaceFormatKHR surfaceFormat{};
    VkPresentModeKHR createdPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkPresentModeKHR requestedPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkCompositeAlphaFlagBitsKHR compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // unique_ptr keeps each texture where the renderer's pointers to it point.
    std::vector<std::unique_ptr<VulkanTexture>> textures;
    uint64_t presentCount = 0;
    // The id of the first present on the current swap chain: ids before it
    // went to a retired one and are never waited for.
    uint64_t firstPresentId = 1;
    // Set when an answer of the driver asks for a new swap chain (read by
    // needsResize, cleared by a resize): an acquire that was refused other
    // than for want of time, a present out of date, or a VK_SUBOPTIMAL_KHR
    // answer that the surface's report calls for (takeSuboptimal).
    bool rebuildAsked = false;
    // The surface reports that VK_SUBOPTIMAL_KHR answers have rebuilt the
    // swap chain for (vulkanSuboptimalAction).
    VulkanSuboptimalState suboptimalState;
    // Whether the acquires time out since the last one that handed out an
    // image: a run of them is logged once.
    bool acquireStalled = false;
    // Presents made, and the device's barrier counts at the last one: every
    // VulkanDiagnosticsPeriod-th present writes the render diagnostics'
    // line with the barriers of the frame before it.
    uint64_t framesPresented = 0;
    uint64_t lastBarrierEntries = 0;
    uint64_t lastBarrierCalls = 0;
    bool immediateSupported = false;
    bool mailboxSupported = false;
};

} // namespace pelvrin
