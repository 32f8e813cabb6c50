#pragma once

// A recording back end of the render interface for tests: every abstract
// class has a fake that records what it was asked to do, on the CPU.
//
// - Every fake object registers in a shared FakeLog when it is made and when
//   it is destroyed, with the object that made it. Destroying an object while
//   something it made is still alive is recorded as a violation, as are
//   commands recorded outside begin/end, unbalanced unmaps and descriptor
//   writes past the end of a set, and every use of an empty buffer (one
//   whose creation the device was told to fail).
// - Command lists keep the commands since their last begin; a queue keeps a
//   copy of the commands of every list it was given at submission.
// - Barriers update the fake texture's layout and the resources' barrier
//   stages as they are recorded; buffers have real host memory behind map.
//
// The log is shared, so it outlives the objects and can be read after all of
// them are gone.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "pelvrin/render_interface.h"

namespace pelvrin::fake {

struct FakeObjectRecord {
    uint32_t id = 0;
    std::string kind;    // the abstract class name, e.g. "RenderBuffer"
    uint32_t parent = 0; // id of the object that made it, 0 for none
    bool alive = true;
};

struct FakeEvent {
    enum class Type { CREATED, DESTROYED };
    Type type = Type::CREATED;
    uint32_t id = 0;
    std::string kind;
};

class FakeLog {
public:
    uint32_t created(const std::string& kind, uint32_t parent);
    void destroyed(uint32_t id);
    void violation(const std::string& text);

    std::vector<FakeEvent> events() const;
    std::vector<std::string> violations() const;
    FakeObjectRecord object(uint32_t id) const;
    bool isAlive(uint32_t id) const;
    size_t liveCount() const;
    // Kinds of the objects destroyed, in order.
    std::vector<std::string> destructionOrder() const;

private:
    mutable std::mutex mutex_;
    std::vector<FakeObjectRecord> objects_; // index id - 1
    std::vector<FakeEvent> events_;
    std::vector<std::string> violations_;
};

// Registers an object in the log for its lifetime. Declared as the first
// member of every fake so that it is destroyed after everything the object
// owns.
class FakeTracker {
public:
    FakeTracker(std::shared_ptr<FakeLog> log, const char* kind, uint32_t parent);
    ~FakeTracker();
    FakeTracker(const FakeTracker&) = delete;
    FakeTracker& operator=(const FakeTracker&) = delete;

    const std::shared_ptr<FakeLog>& log() const { return log_; }
    uint32_t id() const { return id_; }

private:
    std::shared_ptr<FakeLog> log_;
    uint32_t id_;
};

// ---------------------------------------------------------------------------
// Recorded commands.
// ---------------------------------------------------------------------------

enum class FakeBindPoint { COMPUTE, GRAPHICS, RAYTRACING };

struct CmdBegin {};
struct CmdEnd {};
struct CmdBarriers {
    uint32_t stages = 0;
    std::vector<RenderBufferBarrier> bufferBarriers;
    std::vector<RenderTextureBarrier> textureBarriers;
};
struct CmdDispatch {
    uint32_t x = 0, y = 0, z = 0;
};
struct CmdTraceRays {
    uint32_t width = 0, height = 0, depth = 0;
    RenderBufferReference shaderBindingTable;
    RenderShaderBindingGroupsInfo groupsInfo;
};
struct CmdDrawInstanced {
    uint32_t vertexCountPerInstance = 0, instanceCount = 0, startVertexLocation = 0, startInstanceLocation = 0;
};
struct CmdDrawIndexedInstanced {
    uint32_t indexCountPerInstance = 0, instanceCount = 0, startIndexLocation = 0;
    int32_t baseVertexLocation = 0;
    uint32_t startInstanceLocation = 0;
};
struct CmdSetPipeline {
    const RenderPipeline* pipeline = nullptr;
};
struct CmdSetPipelineLayout {
    FakeBindPoint bindPoint = FakeBindPoint::GRAPHICS;
    const RenderPipelineLayout* pipelineLayout = nullptr;
};
struct CmdSetPushConstants {
    FakeBindPoint bindPoint = FakeBindPoint::GRAPHICS;
    uint32_t rangeIndex = 0, offset = 0, size = 0;
    std::vector<uint8_t> data; // the size bytes given
};
struct CmdSetDescriptorSet {
    FakeBindPoint bindPoint = FakeBindPoint::GRAPHICS;
    RenderDescriptorSet* descriptorSet = nullptr;
    uint32_t setIndex = 0;
};
struct CmdSetGraphicsRootDescriptor {
    RenderBufferReference bufferReference;
    uint32_t rootDescriptorIndex = 0;
};
struct CmdSetIndexBuffer {
    bool hasView = false;
    RenderIndexBufferView view;
};
struct CmdSetVertexBuffers {
    uint32_t startSlot = 0;
    std::vector<RenderVertexBufferView> views;
    std::vector<RenderInputSlot> inputSlots; // empty when none were given
};
struct CmdSetViewports {
    std::vector<RenderViewport> viewports;
};
struct CmdSetScissors {
    std::vector<RenderRect> scissors;
};
struct CmdSetFramebuffer {
    const RenderFramebuffer* framebuffer = nullptr;
};
struct CmdSetDepthBias {
    float depthBias = 0, depthBiasClamp = 0, slopeScaledDepthBias = 0;
};
struct CmdClearColor {
    uint32_t attachmentIndex = 0;
    RenderColor color;
    std::vector<RenderRect> rects;
};
struct CmdClearDepthStencil {
    bool clearDepth = false, clearStencil = false;
    float depthValue = 0;
    uint32_t stencilValue = 0;
    std::vector<RenderRect> rects;
};
struct CmdCopyBufferRegion {
    RenderBufferReference destination, source;
    uint64_t size = 0;
};
struct CmdCopyTextureRegion {
    RenderTextureCopyLocation destination, source;
    uint32_t destinationX = 0, destinationY = 0, destinationZ = 0;
    bool hasSourceBox = false;
    RenderBox sourceBox;
};
struct CmdCopyBuffer {
    const RenderBuffer* destination = nullptr;
    const RenderBuffer* source = nullptr;
};
struct CmdCopyTexture {
    const RenderTexture* destination = nullptr;
    const RenderTexture* source = nullptr;
};
struct CmdResolveTexture {
    const RenderTexture* destination = nullptr;
    const RenderTexture* source = nullptr;
};
struct CmdResolveTextureRegion {
    const RenderTexture* destination = nullptr;
    uint32_t destinationX = 0, destinationY = 0;
    const RenderTexture* source = nullptr;
    bool hasSourceRect = false;
    RenderRect sourceRect;
    RenderResolveMode resolveMode = RenderResolveMode::UNKNOWN;
};
struct CmdBuildBottomLevelAS {
    const RenderAccelerationStructure* destination = nullptr;
    RenderBufferReference scratchBuffer;
    uint32_t meshCount = 0;
};
struct CmdBuildTopLevelAS {
    const RenderAccelerationStructure* destination = nullptr;
    RenderBufferReference scratchBuffer, instancesBuffer;
    uint32_t instanceCount = 0;
};
struct CmdDiscardTexture {
    const RenderTexture* texture = nullptr;
};
struct CmdResetQueryPool {
    const RenderQueryPool* queryPool = nullptr;
    uint32_t queryFirstIndex = 0, queryCount = 0;
};
struct CmdWriteTimestamp {
    const RenderQueryPool* queryPool = nullptr;
    uint32_t queryIndex = 0;
};

using FakeCommand =
    std::variant<CmdBegin, CmdEnd, CmdBarriers, CmdDispatch, CmdTraceRays, CmdDrawInstanced, CmdDrawIndexedInstanced,
                 CmdSetPipeline, CmdSetPipelineLayout, CmdSetPushConstants, CmdSetDescriptorSet,
                 CmdSetGraphicsRootDescriptor, CmdSetIndexBuffer, CmdSetVertexBuffers, CmdSetViewports, CmdSetScissors,
                 CmdSetFramebuffer, CmdSetDepthBias, CmdClearColor, CmdClearDepthStencil, CmdCopyBufferRegion,
                 CmdCopyTextureRegion, CmdCopyBuffer, CmdCopyTexture, CmdResolveTexture, CmdResolveTextureRegion,
                 CmdBuildBottomLevelAS, CmdBuildTopLevelAS, CmdDiscardTexture, CmdResetQueryPool, CmdWriteTimestamp>;

// The name of the command-list operation that recorded the command, e.g.
// "setGraphicsDescriptorSet".
std::string commandName(const FakeCommand& command);
std::vector<std::string> commandNames(const std::vector<FakeCommand>& commands);

template <typename T>
std::vector<const T*> commandsOf(const std::vector<FakeCommand>& commands) {
    std::vector<const T*> result;
    for (const FakeCommand& command : commands) {
        if (const T* typed = std::get_if<T>(&command)) {
            result.push_back(typed);
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Fake objects. Fields are public for tests to read and to set up.
// ---------------------------------------------------------------------------

class FakeBuffer;
class FakeTexture;

class FakeBufferFormattedView final : public RenderBufferFormattedView {
public:
    FakeBufferFormattedView(std::shared_ptr<FakeLog> log, uint32_t parent, const FakeBuffer* buffer,
                            RenderFormat format);
    FakeTracker tracker;
    const FakeBuffer* buffer;
    RenderFormat format;
};

class FakeBuffer final : public RenderBuffer {
public:
    FakeBuffer(std::shared_ptr<FakeLog> log, uint32_t parent, const RenderBufferDesc& desc);
    void* map(uint32_t subresource, const RenderRange* readRange) override;
    void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string& name) override;
    uint64_t getDeviceAddress() const override;
    bool isEmpty() const override { return empty; }

    FakeTracker tracker;
    RenderBufferDesc desc;
    std::vector<uint8_t> memory; // desc.size bytes, zeroed, behind map; none when empty
    uint32_t mapCount = 0;
    // A buffer whose creation failed: mapping it, viewing it, or a barrier or
    // copy that names it is a violation.
    bool empty = false;
    // Run at the start of every map, on the mapping thread.
    std::function<void()> mapHook;
    // Every map answers null, as from a back end whose mapping failed (not a
    // violation: the caller must tell); an unmap after it is one.
    bool refuseMaps = false;
    std::string name;
    uint32_t barrierStages = 0; // stages of the last barrier recorded on it
};

class FakeTextureView final : public RenderTextureView {
public:
    FakeTextureView(std::shared_ptr<FakeLog> log, uint32_t parent, const FakeTexture* texture,
                    const RenderTextureViewDesc& desc);
    FakeTracker tracker;
    const FakeTexture* texture;
    RenderTextureViewDesc desc;
};

class FakeTexture final : public RenderTexture {
public:
    FakeTexture(std::shared_ptr<FakeLog> log, uint32_t parent, const RenderTextureDesc& desc);
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) const override;
    void setName(const std::string& name) override;
    bool isEmpty() const override { return empty; }

    FakeTracker tracker;
    RenderTextureDesc desc;
    std::string name;
    // A texture whose creation failed: viewing it, or a barrier, copy or
    // descriptor write that names it, is a violation.
    bool empty = false;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN; // as moved by barriers
    uint32_t barrierStages = 0;
};

class FakeAccelerationStructure final : public RenderAccelerationStructure {
public:
    FakeAccelerationStructure(std::shared_ptr<FakeLog> log, uint32_t parent,
                              const RenderAccelerationStructureDesc& desc);
    FakeTracker tracker;
    RenderAccelerationStructureDesc desc;
};

class FakePool final : public RenderPool {
public:
    FakePool(std::shared_ptr<FakeLog> log, uint32_t parent, const RenderPoolDesc& desc);
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    FakeTracker tracker;
    RenderPoolDesc desc;
    // Handed to every buffer createBuffer makes while it is set (the
    // buffer's mapHook).
    std::function<void()> bufferMapHook;
    // Every buffer createBuffer makes while it is set refuses its maps (the
    // buffer's refuseMaps).
    bool refuseBufferMaps = false;
};

// A descriptor set description with its ranges copied.
struct FakeDescriptorSetLayout {
    std::vector<RenderDescriptorRange> ranges; // immutableSampler pointers as given
    bool lastRangeIsBoundless = false;
    uint32_t boundlessRangeSize = 0;
    // Descriptors in the set: the range counts, with a boundless last range
    // counting its boundless size (0 read as 1).
    uint32_t descriptorCount() const;
};

class FakePipelineLayout final : public RenderPipelineLayout {
public:
    FakePipelineLayout(std::shared_ptr<FakeLog> log, uint32_t parent, const RenderPipelineLayoutDesc& desc);
    FakeTracker tracker;
    std::vector<RenderPushConstantRange> pushConstantRanges;
    std::vector<FakeDescriptorSetLayout> setLayouts;
};

class FakeShader final : public RenderShader {
public:
    FakeShader(std::shared_ptr<FakeLog> log, uint32_t parent, const void* data, uint64_t size,
               const char* entryPointName, RenderShaderFormat format);
    void setName(const std::string& name) override;
    FakeTracker tracker;
    std::vector<uint8_t> code;
    std::string entryPointName; // empty for a null name
    RenderShaderFormat format;
    std::string name;
};

class FakeSampler final : public RenderSampler {
public:
    FakeSampler(std::shared_ptr<FakeLog> log, uint32_t parent, const RenderSamplerDesc& desc);
    FakeTracker tracker;
    RenderSamplerDesc desc;
};

class FakePipeline final : public RenderPipeline {
public:
    enum class Type { COMPUTE, GRAPHICS, RAYTRACING };
    FakePipeline(std::shared_ptr<FakeLog> log, uint32_t parent, Type type);
    void setName(const std::string& name) override;
    RenderPipelineProgram getProgram(const std::string& name) const override;
    bool isEmpty() const override { return empty; }

    FakeTracker tracker;
    Type type;
    // Set by a test: the pipeline stands for one the back end failed to
    // make, and binding it is a violation.
    bool empty = false;
    std::string name;
    // The description it was made from; array pointers point into the
    // copies below, other pointers are as given.
    RenderComputePipelineDesc computeDesc;
    RenderGraphicsPipelineDesc graphicsDesc;
    RenderRaytracingPipelineDesc raytracingDesc;
    std::vector<RenderSpecConstant> specConstants;
    std::vector<RenderInputSlot> inputSlots;
    std::vector<RenderInputElement> inputElements;
    // Programs getProgram answers; every other name gives index 0.
    std::map<std::string, RenderPipelineProgram> programs;
};

struct FakeDescriptorWrite {
    enum class Kind { BUFFER, TEXTURE, SAMPLER, ACCELERATION_STRUCTURE };
    Kind kind = Kind::BUFFER;
    uint32_t descriptorIndex = 0;
    const RenderBuffer* buffer = nullptr;
    uint64_t bufferSize = 0;
    bool hasStructuredView = false;
    RenderBufferStructuredView structuredView;
    const RenderBufferFormattedView* formattedView = nullptr;
    const RenderTexture* texture = nullptr;
    RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
    const RenderTextureView* textureView = nullptr;
    const RenderSampler* sampler = nullptr;
    const RenderAccelerationStructure* accelerationStructure = nullptr;
};

class FakeDescriptorSet final : public RenderDescriptorSet {
public:
    FakeDescriptorSet(std::shared_ptr<FakeLog> log, uint32_t parent, const RenderDescriptorSetDesc& desc);
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;

    // The last write of a descriptor, or null.
    const FakeDescriptorWrite* lastWrite(uint32_t descriptorIndex) const;

    FakeTracker tracker;
    FakeDescriptorSetLayout layout;
    std::vector<FakeDescriptorWrite> writes; // in call order

private:
    void record(const FakeDescriptorWrite& write);
};

class FakeFramebuffer final : public RenderFramebuffer {
public:
    FakeFramebuffer(std::shared_ptr<FakeLog> log, uint32_t parent, const RenderFramebufferDesc& desc);
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    FakeTracker tracker;
    std::vector<const RenderTexture*> colorAttachments;
    std::vector<const RenderTextureView*> colorAttachmentViews; // empty when none were given
    const RenderTexture* depthAttachment = nullptr;
    const RenderTextureView* depthAttachmentView = nullptr;
    bool depthAttachmentReadOnly = false;
    // From the first colour attachment, else the depth attachment.
    uint32_t width = 0;
    uint32_t height = 0;
};

class FakeQueryPool final : public RenderQueryPool {
public:
    FakeQueryPool(std::shared_ptr<FakeLog> log, uint32_t parent, uint32_t queryCount);
    void queryResults() override { ++queryResultsCalls; }
    const uint64_t* getResults() const override { return results.data(); }
    uint32_t getCount() const override { return static_cast<uint32_t>(results.size()); }
    FakeTracker tracker;
    std::vector<uint64_t> results; // queryCount zeros; tests may fill them
    uint32_t queryResultsCalls = 0;
};

class FakeCommandFence final : public RenderCommandFence {
public:
    FakeCommandFence(std::shared_ptr<FakeLog> log, uint32_t parent);
    FakeTracker tracker;
    uint32_t signalCount = 0; // submissions that signalled it
};

class FakeCommandSemaphore final : public RenderCommandSemaphore {
public:
    FakeCommandSemaphore(std::shared_ptr<FakeLog> log, uint32_t parent);
    FakeTracker tracker;
};

class FakeCommandList final : public RenderCommandList {
public:
    FakeCommandList(std::shared_ptr<FakeLog> log, uint32_t parent, RenderCommandListType type);

    // begin starts a new recording: the earlier commands are dropped.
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

    FakeTracker tracker;
    RenderCommandListType type;
    bool recording = false;
    std::vector<FakeCommand> commands; // since the last begin, begin and end included
    // Whether a pass may draw with sample locations other than those it was
    // begun with (the device's variableSampleLocations, given by the queue
    // that made the list). Where it may not, a draw with a pipeline of
    // custom sample locations in a framebuffer whose attachments do not
    // begin the pass with the same ones (renderPassSampleLocations) is a
    // violation.
    bool variableSampleLocations = true;

private:
    void record(FakeCommand command, const char* name);
    // The sample-locations rule above, for a draw.
    void checkSampleLocations(const char* name);
    const RenderPipeline* boundPipeline = nullptr;
    const RenderFramebuffer* boundFramebuffer = nullptr;
    // A violation when the buffer or texture is an empty one.
    void noteEmptyUse(const RenderBuffer* buffer, const char* name);
    void noteEmptyUse(const RenderTexture* texture, const char* name);
};

// One executeCommandLists call.
struct FakeSubmission {
    std::vector<const RenderCommandList*> commandLists;
    std::vector<std::vector<FakeCommand>> commands; // copies, one per list
    std::vector<RenderCommandSemaphore*> waitSemaphores;
    std::vector<RenderCommandSemaphore*> signalSemaphores;
    RenderCommandFence* signalFence = nullptr;
};

struct FakePresent {
    uint32_t textureIndex = 0;
    std::vector<RenderCommandSemaphore*> waitSemaphores;
};

class FakeSwapChain final : public RenderSwapChain {
public:
    FakeSwapChain(std::shared_ptr<FakeLog> log, uint32_t parent, const RenderSwapChainDesc& desc);
    ~FakeSwapChain() override;
    bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount) override;
    void wait() override { ++waitCount; }
    bool resize() override;
    bool needsResize() const override { return resizeNeeded; }
    void setVsyncEnabled(bool enabled) override { vsyncEnabled = enabled; }
    bool isVsyncEnabled() const override { return vsyncEnabled; }
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    RenderTexture* getTexture(uint32_t textureIndex) override;
    uint32_t getTextureCount() const override { return static_cast<uint32_t>(textures.size()); }
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    SDL_Window* getWindow() const override { return desc.window; }
    bool isEmpty() const override { return empty; }
    uint32_t getRefreshRate() const override { return refreshRate; }
    RenderFormat getFormat() const override { return desc.format; }

    FakeTracker tracker;
    RenderSwapChainDesc desc;
    std::vector<std::unique_ptr<FakeTexture>> textures; // owned, desc.textureCount of them
    uint32_t width = 1280;
    uint32_t height = 720;
    bool vsyncEnabled = true;
    bool resizeNeeded = false;
    bool empty = false;
    uint32_t refreshRate = 60;
    uint32_t nextTexture = 0; // acquireTexture hands out indices in turn
    uint32_t waitCount = 0;
    uint32_t resizeCount = 0;
    std::vector<FakePresent> presents;
    std::vector<RenderCommandSemaphore*> acquireSemaphores;
};

class FakeCommandQueue final : public RenderCommandQueue {
public:
    FakeCommandQueue(std::shared_ptr<FakeLog> log, uint32_t parent, RenderCommandListType type);
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
    void executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    void waitForCommandFence(RenderCommandFence* fence) override;

    FakeTracker tracker;
    RenderCommandListType type;
    // Handed to every command list it makes.
    bool variableSampleLocations = true;
    std::vector<FakeSubmission> submissions;
    std::vector<RenderCommandFence*> waitedFences;
};

class FakeDevice final : public RenderDevice {
public:
    FakeDevice(std::shared_ptr<FakeLog> log, uint32_t parent);
    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    // The three build-info operations only record that they were called and
    // store the counts and flags they were given.
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                   uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet** descriptorSets,
                                   uint32_t descriptorSetCount) override;
    const RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription& getDescription() const override { return description; }
    RenderSampleCounts getSampleCountsSupported(RenderFormat format) const override;
    bool beginCapture() override;
    bool endCapture() override;
    // False for the formats in unfilterableFormats.
    bool isLinearFilteringSupported(RenderFormat format) const override;

    FakeTracker tracker;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    // Answers of getSampleCountsSupported for the depth formats and for
    // every other format.
    RenderSampleCounts depthSampleCounts = RenderSampleCount::COUNT_1 | RenderSampleCount::COUNT_2 |
                                           RenderSampleCount::COUNT_4 | RenderSampleCount::COUNT_8;
    RenderSampleCounts colorSampleCounts = RenderSampleCount::COUNT_1 | RenderSampleCount::COUNT_2 |
                                           RenderSampleCount::COUNT_4 | RenderSampleCount::COUNT_8;
    // Handed to every queue it makes, and on to their command lists:
    // false stands for a device whose sample locations cannot vary within
    // a render pass.
    bool variableSampleLocations = true;
    // Formats isLinearFilteringSupported refuses; none by default.
    std::set<RenderFormat> unfilterableFormats;
    // Device operations that are not factories, by name, in call order.
    std::vector<std::string> calls;
    // The next this many createBuffer calls fail: the buffer comes back
    // empty, as from a back end whose creation failed.
    uint32_t failBufferCreations = 0;
    // The same for createTexture: the next this many textures come back
    // empty.
    uint32_t failTextureCreations = 0;
    // Handed to every buffer createBuffer makes while it is set (the
    // buffer's mapHook).
    std::function<void()> bufferMapHook;
    // Every buffer createBuffer makes while it is set refuses its maps (the
    // buffer's refuseMaps).
    bool refuseBufferMaps = false;
    // Called first by every createGraphicsPipeline while it is set, on the
    // calling thread; when it answers false no pipeline is made (null).
    std::function<bool(const RenderGraphicsPipelineDesc&)> graphicsPipelineHook;

private:
    std::mutex callsMutex_;
    void note(const char* call);
};

class FakeInterface final : public RenderInterface {
public:
    explicit FakeInterface(std::shared_ptr<FakeLog> log);
    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override { return deviceNames; }
    const RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }

    FakeTracker tracker;
    std::vector<std::string> deviceNames{"Fake Device"};
    RenderInterfaceCapabilities capabilities{RenderShaderFormat::SPIRV};
    bool failDeviceCreation = false;               // createDevice answers null
    std::vector<std::string> preferredDeviceNames; // one per createDevice call
};

} // namespace pelvrin::fake
