#pragma once

// The abstract render interface. Every class has no base and no data; its
// virtual destructor comes first, then its operations in the order of the
// table of virtual functions, which back ends and callers rely on: do not
// reorder or insert.
//
// Ownership: every operation that creates an object returns it by unique
// ownership, and the creator keeps no reference to it. Objects are destroyed
// before the object that created them (resources, pipelines, queues, fences
// and semaphores before their device, the device before the interface).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pelvrin/render_types.h"

namespace pelvrin {

class RenderDevice;
class RenderDescriptorSet;
class RenderShader;
class RenderSampler;
class RenderPipeline;
class RenderCommandQueue;
class RenderCommandList;
class RenderSwapChain;
class RenderBuffer;
class RenderBufferFormattedView;
class RenderTexture;
class RenderTextureView;
class RenderAccelerationStructure;
class RenderPool;
class RenderPipelineLayout;
class RenderCommandFence;
class RenderCommandSemaphore;
class RenderFramebuffer;
class RenderQueryPool;

// The connection to the graphics API.
class RenderInterface {
public:
    virtual ~RenderInterface() = default;
    // Null when no usable device could be created. An empty name prefers no
    // device by name.
    virtual std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) = 0;
    virtual const std::vector<std::string>& getDeviceNames() const = 0;
    virtual const RenderInterfaceCapabilities& getCapabilities() const = 0;
};

// One logical GPU device; makes every other object.
class RenderDevice {
public:
    virtual ~RenderDevice() = default;
    virtual std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) = 0;
    virtual std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                                       RenderShaderFormat format) = 0;
    virtual std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) = 0;
    // previousPipeline may be null.
    virtual std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                     const RenderPipeline* previousPipeline) = 0;
    virtual std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) = 0;
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
    virtual std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) = 0;
    virtual std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) = 0;
    virtual std::unique_ptr<RenderCommandFence> createCommandFence() = 0;
    virtual std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() = 0;
    virtual std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) = 0;
    virtual void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                           const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                           bool preferFastBuild, bool preferFastTrace) = 0;
    virtual void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                        uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) = 0;
    virtual void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                           const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                           RenderDescriptorSet** descriptorSets, uint32_t descriptorSetCount) = 0;
    virtual const RenderDeviceCapabilities& getCapabilities() const = 0;
    virtual const RenderDeviceDescription& getDescription() const = 0;
    virtual RenderSampleCounts getSampleCountsSupported(RenderFormat format) const = 0;
    virtual bool beginCapture() = 0;
    virtual bool endCapture() = 0;
    // Whether a texture of the format (optimal tiling) can be sampled with
    // linear filtering.
    virtual bool isLinearFilteringSupported(RenderFormat format) const = 0;
};

// A submission queue of one command-list type.
class RenderCommandQueue {
public:
    virtual ~RenderCommandQueue() = default;
    virtual std::unique_ptr<RenderCommandList> createCommandList() = 0;
    virtual std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) = 0;
    // signalFence may be null.
    virtual void executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                                     RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                                     RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                                     RenderCommandFence* signalFence) = 0;
    virtual void waitForCommandFence(RenderCommandFence* fence) = 0;
};

// Records GPU commands between begin and end; one thread at a time.
class RenderCommandList {
public:
    virtual ~RenderCommandList() = default;
    virtual void begin() = 0;
    virtual void end() = 0;
    // stages: RenderBarrierStage bits.
    virtual void barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarrierCount,
                          const RenderTextureBarrier* textureBarriers, uint32_t textureBarrierCount) = 0;
    virtual void dispatch(uint32_t groupCountX, uint32_t groupCountY, uint32_t groupCountZ) = 0;
    virtual void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                           const RenderShaderBindingGroupsInfo& groupsInfo) = 0;
    virtual void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                               uint32_t startInstanceLocation) = 0;
    virtual void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                      uint32_t startIndexLocation, int32_t baseVertexLocation,
                                      uint32_t startInstanceLocation) = 0;
    virtual void setPipeline(const RenderPipeline* pipeline) = 0;
    virtual void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) = 0;
    virtual void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) = 0;
    virtual void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) = 0;
    virtual void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) = 0;
    virtual void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setIndexBuffer(const RenderIndexBufferView* view) = 0;
    virtual void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                  const RenderInputSlot* inputSlots) = 0;
    virtual void setViewports(const RenderViewport* viewports, uint32_t count) = 0;
    virtual void setScissors(const RenderRect* scissorRects, uint32_t count) = 0;
    virtual void setFramebuffer(const RenderFramebuffer* framebuffer) = 0;
    virtual void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) = 0;
    virtual void clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect* clearRects,
                            uint32_t clearRectCount) = 0;
    virtual void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                   const RenderRect* clearRects, uint32_t clearRectCount) = 0;
    virtual void copyBufferRegion(RenderBufferReference destination, RenderBufferReference source, uint64_t size) = 0;
    virtual void copyTextureRegion(const RenderTextureCopyLocation& destination,
                                   const RenderTextureCopyLocation& source, uint32_t destinationX,
                                   uint32_t destinationY, uint32_t destinationZ, const RenderBox* sourceBox) = 0;
    virtual void copyBuffer(const RenderBuffer* destination, const RenderBuffer* source) = 0;
    virtual void copyTexture(const RenderTexture* destination, const RenderTexture* source) = 0;
    virtual void resolveTexture(const RenderTexture* destination, const RenderTexture* source) = 0;
    virtual void resolveTextureRegion(const RenderTexture* destination, uint32_t destinationX, uint32_t destinationY,
                                      const RenderTexture* source, const RenderRect* sourceRect,
                                      RenderResolveMode resolveMode) = 0;
    virtual void buildBottomLevelAS(const RenderAccelerationStructure* destination, RenderBufferReference scratchBuffer,
                                    const RenderBottomLevelASBuildInfo& buildInfo) = 0;
    virtual void buildTopLevelAS(const RenderAccelerationStructure* destination, RenderBufferReference scratchBuffer,
                                 RenderBufferReference instancesBuffer, const RenderTopLevelASBuildInfo& buildInfo) = 0;
    virtual void discardTexture(const RenderTexture* texture) = 0;
    virtual void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) = 0;
    virtual void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) = 0;
};

// The presentable images of one window.
class RenderSwapChain {
public:
    virtual ~RenderSwapChain() = default;
    virtual bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                         uint32_t waitSemaphoreCount) = 0;
    virtual void wait() = 0;
    virtual bool resize() = 0;
    virtual bool needsResize() const = 0;
    virtual void setVsyncEnabled(bool vsyncEnabled) = 0;
    virtual bool isVsyncEnabled() const = 0;
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
    // The swap chain owns its textures.
    virtual RenderTexture* getTexture(uint32_t textureIndex) = 0;
    virtual uint32_t getTextureCount() const = 0;
    virtual bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) = 0;
    virtual SDL_Window* getWindow() const = 0;
    // True while the window has no drawable area and no images exist.
    virtual bool isEmpty() const = 0;
    // Hz, 0 when it cannot be measured.
    virtual uint32_t getRefreshRate() const = 0;
    // The format of the swap chain's textures: the one asked for when the
    // surface offers it, else one it offers that the renderer's output can
    // use. Pipelines that draw into the textures are made for it.
    virtual RenderFormat getFormat() const = 0;
};

// A block of GPU memory.
class RenderBuffer {
public:
    virtual ~RenderBuffer() = default;
    // Null on failure.
    virtual void* map(uint32_t subresource, const RenderRange* readRange) = 0;
    virtual void unmap(uint32_t subresource, const RenderRange* writtenRange) = 0;
    virtual std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) = 0;
    virtual void setName(const std::string& name) = 0;
    virtual uint64_t getDeviceAddress() const = 0;
    // True when the back end could not create the buffer (it printed the
    // failure): the buffer has no memory and is never mapped, viewed, copied
    // or bound.
    virtual bool isEmpty() const = 0;
};

// A typed (texel) view of a buffer.
class RenderBufferFormattedView {
public:
    virtual ~RenderBufferFormattedView() = default;
};

// An image.
class RenderTexture {
public:
    virtual ~RenderTexture() = default;
    virtual std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) const = 0;
    virtual void setName(const std::string& name) = 0;
    // True when the back end could not create the texture (it printed the
    // failure): the texture is never viewed, copied, bound or transitioned.
    virtual bool isEmpty() const = 0;
};

// A view of part of a texture.
class RenderTextureView {
public:
    virtual ~RenderTextureView() = default;
};

class RenderAccelerationStructure {
public:
    virtual ~RenderAccelerationStructure() = default;
};

// A memory pool.
class RenderPool {
public:
    virtual ~RenderPool() = default;
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
};

class RenderPipelineLayout {
public:
    virtual ~RenderPipelineLayout() = default;
};

class RenderShader {
public:
    virtual ~RenderShader() = default;
    virtual void setName(const std::string& name) = 0;
};

class RenderSampler {
public:
    virtual ~RenderSampler() = default;
};

class RenderPipeline {
public:
    virtual ~RenderPipeline() = default;
    virtual void setName(const std::string& name) = 0;
    // A shader group of a ray-tracing pipeline; compute and graphics
    // pipelines answer the empty program (index 0) for every name.
    virtual RenderPipelineProgram getProgram(const std::string& name) const = 0;
    // True when the back end could not create the pipeline (it printed the
    // failure): the pipeline is never bound.
    virtual bool isEmpty() const = 0;
};

class RenderDescriptorSet {
public:
    virtual ~RenderDescriptorSet() = default;
    virtual void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                           const RenderBufferStructuredView* bufferStructuredView,
                           const RenderBufferFormattedView* bufferFormattedView) = 0;
    virtual void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                            const RenderTextureView* textureView) = 0;
    virtual void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) = 0;
    virtual void setAccelerationStructure(uint32_t descriptorIndex,
                                          const RenderAccelerationStructure* accelerationStructure) = 0;
};

class RenderFramebuffer {
public:
    virtual ~RenderFramebuffer() = default;
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
};

class RenderQueryPool {
public:
    virtual ~RenderQueryPool() = default;
    // Fetches the results of all queries into the pool's own array.
    virtual void queryResults() = 0;
    virtual const uint64_t* getResults() const = 0;
    virtual uint32_t getCount() const = 0;
};

class RenderCommandFence {
public:
    virtual ~RenderCommandFence() = default;
};

class RenderCommandSemaphore {
public:
    virtual ~RenderCommandSemaphore() = default;
};

// The one entry point: the Vulkan back end. window may be null (then only
// the interface's own instance extensions are asked for). Null when the
// instance cannot be created; the reason has been printed on standard error.
std::unique_ptr<RenderInterface> CreateVulkanInterface(SDL_Window* window);

} // namespace pelvrin
