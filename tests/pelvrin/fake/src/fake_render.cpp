/*
 * Implements the render interface in plain memory, so rendering code can run without a GPU and be
 * checked afterwards. A FakeInterface makes a FakeDevice, which makes queues, resources and
 * pipelines; queues in turn make command lists and swap chains. These objects share one FakeLog,
 * where a FakeTracker member registers their creation, parent and destruction. Command lists store
 * calls as plain command values, and a queue copies those values into a submission instead of
 * executing them. Misuse, such as recording outside begin/end or destroying a parent before its
 * children, is written to the log as a violation while the call usually carries on.
 */
#include "pelvrin_fake/fake_render.h"

#include <algorithm>
#include <cstring>

namespace pelvrin::fake {

// ---------------------------------------------------------------------------
// Log.
// ---------------------------------------------------------------------------

namespace {

// Yields text such as "RenderBuffer #3". The violation messages assembled by hand elsewhere use
// the same kind and id form, so a message can be matched to its object record.
std::string label(const FakeObjectRecord& record) { return record.kind + " #" + std::to_string(record.id); }

// Copies a pointer and count pair from a descriptor, so the caller's array may go away after the
// call. A null pointer wins over a non-zero count and gives an empty vector. When T is itself a
// pointer only the pointers are copied, and the objects they name must still outlive their use.
template <typename T>
std::vector<T> copyArray(const T* data, uint32_t count) {
    if (data == nullptr || count == 0) {
        return {};
    }
    return std::vector<T>(data, data + count);
}

// Decides which of the device's two sample count settings answers a query in
// getSampleCountsSupported. A format not listed here is treated as a colour format.
bool isDepthFormat(RenderFormat format) {
    return format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT ||
           format == RenderFormat::D16_UNORM;
}

} // namespace

// Ids start at 1 and equal the index in objects_ plus one, so the third object gets id 3 and sits
// at index 2. Records are kept after destruction, which keeps this mapping valid and stops ids
// from being reused. Id 0 is left free to mean "no parent".
uint32_t FakeLog::created(const std::string& kind, uint32_t parent) {
    std::lock_guard lock(mutex_);
    const uint32_t id = static_cast<uint32_t>(objects_.size()) + 1;
    objects_.push_back(FakeObjectRecord{id, kind, parent, true});
    events_.push_back(FakeEvent{FakeEvent::Type::CREATED, id, kind});
    // The violation is pushed directly because violation() would lock mutex_ a second time. The
    // new object is registered even when its parent is dead or unknown, so its own destruction can
    // still find a record.
    if (parent != 0 && (parent > objects_.size() || !objects_[parent - 1].alive)) {
        violations_.push_back(kind + " #" + std::to_string(id) + " made by an object that no longer exists");
    }
    return id;
}

// Marks the record dead but leaves it in place. The scan covers direct children only: when a
// device goes while a queue lives, the queue is reported against the device, and the queue's
// command lists are reported only if the queue goes before them.
void FakeLog::destroyed(uint32_t id) {
    std::lock_guard lock(mutex_);
    FakeObjectRecord& record = objects_.at(id - 1);
    for (const FakeObjectRecord& other : objects_) {
        if (other.alive && other.parent == id) {
            // Adds one violation per living child, so destroying a parent with three live children
            // adds three entries. The reference to record stays valid here because nothing is
            // added to objects_ during the loop.
            violations_.push_back(label(record) + " destroyed while " + label(other) + " made by it is alive");
        }
    }
    record.alive = false;
    events_.push_back(FakeEvent{FakeEvent::Type::DESTROYED, id, record.kind});
}

// Entry point for the fakes to report misuse. It takes the lock itself, so it must not be called
// from FakeLog code that already holds mutex_.
void FakeLog::violation(const std::string& text) {
    std::lock_guard lock(mutex_);
    violations_.push_back(text);
}

// Returns a copy made under the lock, so the caller can walk it while other threads keep logging.
// Later events do not show up in a copy already taken.
std::vector<FakeEvent> FakeLog::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> FakeLog::violations() const {
    std::lock_guard lock(mutex_);
    return violations_;
}

// Expects an id handed out by created(). Id 0 wraps to a huge index when 1 is subtracted, and at()
// then throws std::out_of_range, as it does for an id not yet given out. Use isAlive() when the id
// may be unknown.
FakeObjectRecord FakeLog::object(uint32_t id) const {
    std::lock_guard lock(mutex_);
    return objects_.at(id - 1);
}

// Accepts unknown ids, unlike object(). The tests run from left to right, so 0 and ids past the
// end give false before objects_ is indexed.
bool FakeLog::isAlive(uint32_t id) const {
    std::lock_guard lock(mutex_);
    return id != 0 && id <= objects_.size() && objects_[id - 1].alive;
}

// Counts living records of all kinds, including the interface and device themselves. A result of 0
// means that everything registered so far has been destroyed.
size_t FakeLog::liveCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(objects_.begin(), objects_.end(), [](const FakeObjectRecord& r) { return r.alive; }));
}

// Gives the kinds in the order their trackers were destroyed, without ids. Two buffers destroyed
// in a row therefore appear as two equal entries; use events() to tell them apart.
std::vector<std::string> FakeLog::destructionOrder() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> kinds;
    for (const FakeEvent& event : events_) {
        if (event.type == FakeEvent::Type::DESTROYED) {
            kinds.push_back(event.kind);
        }
    }
    return kinds;
}

// The id is requested through log_ because the log parameter has already been moved from. Members
// are initialised in declaration order, so log_ must be declared before id_ in the class.
FakeTracker::FakeTracker(std::shared_ptr<FakeLog> log, const char* kind, uint32_t parent)
    : log_(std::move(log)), id_(log_->created(kind, parent)) {}

// Destruction is reported when the owning fake's members are torn down, which is after the body of
// that fake's own destructor has run. FakeSwapChain relies on this order.
FakeTracker::~FakeTracker() { log_->destroyed(id_); }

// ---------------------------------------------------------------------------
// Commands.
// ---------------------------------------------------------------------------

namespace {

// Picks one of three names so that a single command type can stand for the compute, graphics and
// raytracing forms of a call. The switch has no default, which lets compilers with switch warnings
// point out a newly added enumerator; the final return covers a value that matches no case.
const char* bindPointName(FakeBindPoint point, const char* compute, const char* graphics, const char* raytracing) {
    switch (point) {
    case FakeBindPoint::COMPUTE:
        return compute;
    case FakeBindPoint::GRAPHICS:
        return graphics;
    case FakeBindPoint::RAYTRACING:
        return raytracing;
    }
    return "?";
}

// Has one overload per command type, and std::visit needs a match for each alternative of
// FakeCommand. Adding a command without adding an overload therefore fails to compile. The strings
// equal the names the FakeCommandList methods pass to record(), so command names and violation
// texts agree; keep both in step when renaming.
struct NameVisitor {
    std::string operator()(const CmdBegin&) const { return "begin"; }
    std::string operator()(const CmdEnd&) const { return "end"; }
    std::string operator()(const CmdBarriers&) const { return "barriers"; }
    std::string operator()(const CmdDispatch&) const { return "dispatch"; }
    std::string operator()(const CmdTraceRays&) const { return "traceRays"; }
    std::string operator()(const CmdDrawInstanced&) const { return "drawInstanced"; }
    std::string operator()(const CmdDrawIndexedInstanced&) const { return "drawIndexedInstanced"; }
    std::string operator()(const CmdSetPipeline&) const { return "setPipeline"; }
    std::string operator()(const CmdSetPipelineLayout& c) const {
        return bindPointName(c.bindPoint, "setComputePipelineLayout", "setGraphicsPipelineLayout",
                             "setRaytracingPipelineLayout");
    }
    std::string operator()(const CmdSetPushConstants& c) const {
        return bindPointName(c.bindPoint, "setComputePushConstants", "setGraphicsPushConstants",
                             "setRaytracingPushConstants");
    }
    std::string operator()(const CmdSetDescriptorSet& c) const {
        return bindPointName(c.bindPoint, "setComputeDescriptorSet", "setGraphicsDescriptorSet",
                             "setRaytracingDescriptorSet");
    }
    std::string operator()(const CmdSetGraphicsRootDescriptor&) const { return "setGraphicsRootDescriptor"; }
    std::string operator()(const CmdSetIndexBuffer&) const { return "setIndexBuffer"; }
    std::string operator()(const CmdSetVertexBuffers&) const { return "setVertexBuffers"; }
    std::string operator()(const CmdSetViewports&) const { return "setViewports"; }
    std::string operator()(const CmdSetScissors&) const { return "setScissors"; }
    std::string operator()(const CmdSetFramebuffer&) const { return "setFramebuffer"; }
    std::string operator()(const CmdSetDepthBias&) const { return "setDepthBias"; }
    std::string operator()(const CmdClearColor&) const { return "clearColor"; }
    std::string operator()(const CmdClearDepthStencil&) const { return "clearDepthStencil"; }
    std::string operator()(const CmdCopyBufferRegion&) const { return "copyBufferRegion"; }
    std::string operator()(const CmdCopyTextureRegion&) const { return "copyTextureRegion"; }
    std::string operator()(const CmdCopyBuffer&) const { return "copyBuffer"; }
    std::string operator()(const CmdCopyTexture&) const { return "copyTexture"; }
    std::string operator()(const CmdResolveTexture&) const { return "resolveTexture"; }
    std::string operator()(const CmdResolveTextureRegion&) const { return "resolveTextureRegion"; }
    std::string operator()(const CmdBuildBottomLevelAS&) const { return "buildBottomLevelAS"; }
    std::string operator()(const CmdBuildTopLevelAS&) const { return "buildTopLevelAS"; }
    std::string operator()(const CmdDiscardTexture&) const { return "discardTexture"; }
    std::string operator()(const CmdResetQueryPool&) const { return "resetQueryPool"; }
    std::string operator()(const CmdWriteTimestamp&) const { return "writeTimestamp"; }
};

} // namespace

std::string commandName(const FakeCommand& command) { return std::visit(NameVisitor{}, command); }

// Keeps one name per command in recording order, including the "begin" and "end" markers. A list
// with a single dispatch between them gives begin, dispatch, end.
std::vector<std::string> commandNames(const std::vector<FakeCommand>& commands) {
    std::vector<std::string> names;
    names.reserve(commands.size());
    for (const FakeCommand& command : commands) {
        names.push_back(commandName(command));
    }
    return names;
}

// ---------------------------------------------------------------------------
// Resources.
// ---------------------------------------------------------------------------

FakeBufferFormattedView::FakeBufferFormattedView(std::shared_ptr<FakeLog> log, uint32_t parent,
                                                 const FakeBuffer* buffer, RenderFormat format)
    : tracker(std::move(log), "RenderBufferFormattedView", parent), buffer(buffer), format(format) {}

// The contents are desc.size zero bytes on the heap, so reads before the first write are defined
// and give zero.
FakeBuffer::FakeBuffer(std::shared_ptr<FakeLog> log, uint32_t parent, const RenderBufferDesc& desc)
    : tracker(std::move(log), "RenderBuffer", parent), desc(desc), memory(desc.size, 0) {}

// Ignores the subresource and range and returns the start of the whole memory. The hook runs
// first, even for a map that is about to fail, so it sees each attempt. A nested map returns the
// same pointer and raises mapCount, and needs its own unmap.
void* FakeBuffer::map(uint32_t, const RenderRange*) {
    if (mapHook) {
        mapHook();
    }
    if (empty) {
        tracker.log()->violation("RenderBuffer #" + std::to_string(tracker.id()) + " mapped while empty");
        return nullptr;
    }
    // A refused map is a simulated failure and not misuse by the caller, so it logs nothing. It
    // leaves mapCount alone, which means the caller must not unmap after getting null.
    if (refuseMaps) {
        return nullptr;
    }
    ++mapCount;
    return memory.data();
}

// Balances one successful map. Returning early keeps mapCount at zero when there is nothing to
// undo; the memory and its contents remain in both cases.
void FakeBuffer::unmap(uint32_t, const RenderRange*) {
    if (mapCount == 0) {
        tracker.log()->violation("RenderBuffer #" + std::to_string(tracker.id()) + " unmapped while not mapped");
        return;
    }
    --mapCount;
}

// The view is created even for an empty buffer, so the caller goes on and the misuse shows up in
// the log. The view's parent is this buffer, so destroying the buffer first is reported as well.
std::unique_ptr<RenderBufferFormattedView> FakeBuffer::createBufferFormattedView(RenderFormat format) {
    if (empty) {
        tracker.log()->violation("RenderBuffer #" + std::to_string(tracker.id()) + " viewed while empty");
    }
    return std::make_unique<FakeBufferFormattedView>(tracker.log(), tracker.id(), this, format);
}

void FakeBuffer::setName(const std::string& newName) { name = newName; }

// Puts the id in the upper 32 bits. Buffer 3 gets 0x300000000 and buffer 4 gets 0x400000000, so an
// offset below 4 GiB added to one address does not reach the next buffer's address.
uint64_t FakeBuffer::getDeviceAddress() const {
    // A distinct, aligned, non-zero address per buffer.
    return uint64_t(tracker.id()) << 32;
}

FakeTextureView::FakeTextureView(std::shared_ptr<FakeLog> log, uint32_t parent, const FakeTexture* texture,
                                 const RenderTextureViewDesc& desc)
    : tracker(std::move(log), "RenderTextureView", parent), texture(texture), desc(desc) {}

FakeTexture::FakeTexture(std::shared_ptr<FakeLog> log, uint32_t parent, const RenderTextureDesc& desc)
    : tracker(std::move(log), "RenderTexture", parent), desc(desc) {}

// Like a buffer view, a view of an empty texture is logged but still returned. It keeps a raw
// pointer to this texture and is registered as its child, so it should be destroyed first.
std::unique_ptr<RenderTextureView> FakeTexture::createTextureView(const RenderTextureViewDesc& viewDesc) const {
    if (empty) {
        tracker.log()->violation("RenderTexture #" + std::to_string(tracker.id()) + ": view of an empty texture");
    }
    return std::make_unique<FakeTextureView>(tracker.log(), tracker.id(), this, viewDesc);
}

void FakeTexture::setName(const std::string& newName) { name = newName; }

FakeAccelerationStructure::FakeAccelerationStructure(std::shared_ptr<FakeLog> log, uint32_t parent,
                                                     const RenderAccelerationStructureDesc& desc)
    : tracker(std::move(log), "RenderAccelerationStructure", parent), desc(desc) {}

FakePool::FakePool(std::shared_ptr<FakeLog> log, uint32_t parent, const RenderPoolDesc& desc)
    : tracker(std::move(log), "RenderPool", parent), desc(desc) {}

// The pool's hook and refusal flag are handed over at creation, so changing them later affects
// only buffers created afterwards. The buffer is registered as a child of the pool, not of the
// device, and the device's countdown of failing creations does not apply here.
std::unique_ptr<RenderBuffer> FakePool::createBuffer(const RenderBufferDesc& bufferDesc) {
    auto buffer = std::make_unique<FakeBuffer>(tracker.log(), tracker.id(), bufferDesc);
    buffer->mapHook = bufferMapHook;
    buffer->refuseMaps = refuseBufferMaps;
    return buffer;
}

std::unique_ptr<RenderTexture> FakePool::createTexture(const RenderTextureDesc& textureDesc) {
    return std::make_unique<FakeTexture>(tracker.log(), tracker.id(), textureDesc);
}

// ---------------------------------------------------------------------------
// Binding model and pipelines.
// ---------------------------------------------------------------------------

namespace {

// Shared by descriptor sets and pipeline layouts, so both describe their ranges in the same form.
// The ranges are copied and do not depend on the caller's array.
FakeDescriptorSetLayout copyLayout(const RenderDescriptorSetDesc& desc) {
    FakeDescriptorSetLayout layout;
    layout.ranges = copyArray(desc.descriptorRanges, desc.descriptorRangesCount);
    layout.lastRangeIsBoundless = desc.lastRangeIsBoundless;
    layout.boundlessRangeSize = desc.boundlessRangeSize;
    return layout;
}

} // namespace

// Sums the range sizes, replacing the last range's own count with boundlessRangeSize when it is
// boundless. Ranges of 2 and 5 with a boundless size of 100 give 102. A boundless size of 0 counts
// as 1, giving 3. With no ranges the result is 0, so a write at index 0 is already out of range.
uint32_t FakeDescriptorSetLayout::descriptorCount() const {
    uint32_t count = 0;
    for (size_t i = 0; i < ranges.size(); i++) {
        const bool boundless = lastRangeIsBoundless && i + 1 == ranges.size();
        count += boundless ? std::max(boundlessRangeSize, 1u) : ranges[i].count;
    }
    return count;
}

FakePipelineLayout::FakePipelineLayout(std::shared_ptr<FakeLog> log, uint32_t parent,
                                       const RenderPipelineLayoutDesc& desc)
    : tracker(std::move(log), "RenderPipelineLayout", parent),
      pushConstantRanges(copyArray(desc.pushConstantRanges, desc.pushConstantRangesCount)) {
    // The null test is part of the loop condition, so a null array with a non-zero count yields no
    // set layouts, matching what copyArray does for the push constant ranges.
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount && desc.descriptorSetDescs != nullptr; i++) {
        setLayouts.push_back(copyLayout(desc.descriptorSetDescs[i]));
    }
}

// The code bytes are copied, so the caller may free its blob after creation. A null entry point
// becomes an empty name because building a std::string from null is undefined.
FakeShader::FakeShader(std::shared_ptr<FakeLog> log, uint32_t parent, const void* data, uint64_t size,
                       const char* entryPoint, RenderShaderFormat format)
    : tracker(std::move(log), "RenderShader", parent), entryPointName(entryPoint != nullptr ? entryPoint : ""),
      format(format) {
    if (data != nullptr && size > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        code.assign(bytes, bytes + size);
    }
}

void FakeShader::setName(const std::string& newName) { name = newName; }

FakeSampler::FakeSampler(std::shared_ptr<FakeLog> log, uint32_t parent, const RenderSamplerDesc& desc)
    : tracker(std::move(log), "RenderSampler", parent), desc(desc) {}

FakePipeline::FakePipeline(std::shared_ptr<FakeLog> log, uint32_t parent, Type type)
    : tracker(std::move(log), "RenderPipeline", parent), type(type) {}

void FakePipeline::setName(const std::string& newName) { name = newName; }

// An unknown name is no error here: it yields a program built from 0 and adds nothing to the map
// or the log.
RenderPipelineProgram FakePipeline::getProgram(const std::string& programName) const {
    auto found = programs.find(programName);
    return found != programs.end() ? found->second : RenderPipelineProgram{0};
}

FakeDescriptorSet::FakeDescriptorSet(std::shared_ptr<FakeLog> log, uint32_t parent, const RenderDescriptorSetDesc& desc)
    : tracker(std::move(log), "RenderDescriptorSet", parent), layout(copyLayout(desc)) {}

// Shared last step of the setters. With 4 descriptors, indices 0 to 3 pass and index 4 is logged.
// The write is stored either way, so lastWrite() can still return an out-of-range one.
void FakeDescriptorSet::record(const FakeDescriptorWrite& write) {
    const uint32_t count = layout.descriptorCount();
    if (write.descriptorIndex >= count) {
        tracker.log()->violation("RenderDescriptorSet #" + std::to_string(tracker.id()) + ": descriptor " +
                                 std::to_string(write.descriptorIndex) + " written, the set has " +
                                 std::to_string(count));
    }
    writes.push_back(write);
}

// The structured view is copied by value, so the caller may pass a temporary, and
// hasStructuredView tells a null view from a default one. The buffer and the formatted view are
// kept as pointers and must outlive any use of the stored write.
void FakeDescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                  const RenderBufferStructuredView* bufferStructuredView,
                                  const RenderBufferFormattedView* bufferFormattedView) {
    FakeDescriptorWrite write;
    write.kind = FakeDescriptorWrite::Kind::BUFFER;
    write.descriptorIndex = descriptorIndex;
    write.buffer = buffer;
    write.bufferSize = bufferSize;
    write.hasStructuredView = bufferStructuredView != nullptr;
    if (bufferStructuredView != nullptr) {
        write.structuredView = *bufferStructuredView;
    }
    write.formattedView = bufferFormattedView;
    record(write);
}

// The check for an empty texture is independent of the index check in record(), so one bad call
// can log two violations. A null texture is accepted and stored as null.
void FakeDescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture,
                                   RenderTextureLayout textureLayout, const RenderTextureView* textureView) {
    if (texture != nullptr && texture->isEmpty()) {
        tracker.log()->violation("RenderDescriptorSet #" + std::to_string(tracker.id()) +
                                 ": setTexture names an empty texture");
    }
    FakeDescriptorWrite write;
    write.kind = FakeDescriptorWrite::Kind::TEXTURE;
    write.descriptorIndex = descriptorIndex;
    write.texture = texture;
    write.textureLayout = textureLayout;
    write.textureView = textureView;
    record(write);
}

void FakeDescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    FakeDescriptorWrite write;
    write.kind = FakeDescriptorWrite::Kind::SAMPLER;
    write.descriptorIndex = descriptorIndex;
    write.sampler = sampler;
    record(write);
}

void FakeDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                 const RenderAccelerationStructure* accelerationStructure) {
    FakeDescriptorWrite write;
    write.kind = FakeDescriptorWrite::Kind::ACCELERATION_STRUCTURE;
    write.descriptorIndex = descriptorIndex;
    write.accelerationStructure = accelerationStructure;
    record(write);
}

// Searches from the newest write backwards, since the same descriptor may be written repeatedly
// and the latest write is the one in effect. Returns null if the index was never written. The
// pointer refers into the writes vector, so a later setter call may invalidate it.
const FakeDescriptorWrite* FakeDescriptorSet::lastWrite(uint32_t descriptorIndex) const {
    for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
        if (it->descriptorIndex == descriptorIndex) {
            return &*it;
        }
    }
    return nullptr;
}

// Attachments and their views share colorAttachmentsCount, so a non-null view array needs at least
// that many entries. A null view array leaves the view list empty while the attachments are still
// copied.
FakeFramebuffer::FakeFramebuffer(std::shared_ptr<FakeLog> log, uint32_t parent, const RenderFramebufferDesc& desc)
    : tracker(std::move(log), "RenderFramebuffer", parent),
      colorAttachments(copyArray(desc.colorAttachments, desc.colorAttachmentsCount)),
      colorAttachmentViews(copyArray(desc.colorAttachmentViews, desc.colorAttachmentsCount)),
      depthAttachment(desc.depthAttachment), depthAttachmentView(desc.depthAttachmentView),
      depthAttachmentReadOnly(desc.depthAttachmentReadOnly) {
    // The size comes from the first colour attachment, or from the depth attachment when there is
    // no colour. It is read once: resizing a swap chain later changes its textures but not the
    // width and height held here. If the chosen attachment is null or not a FakeTexture, both keep
    // their initial values.
    const RenderTexture* sizing = !colorAttachments.empty() ? colorAttachments.front() : depthAttachment;
    if (const auto* texture = dynamic_cast<const FakeTexture*>(sizing)) {
        width = texture->desc.width;
        height = texture->desc.height;
    }
}

// Allocates one result per query, set to 0. Recording a timestamp does not change these values,
// because commands are only stored.
FakeQueryPool::FakeQueryPool(std::shared_ptr<FakeLog> log, uint32_t parent, uint32_t queryCount)
    : tracker(std::move(log), "RenderQueryPool", parent), results(queryCount, 0) {}

FakeCommandFence::FakeCommandFence(std::shared_ptr<FakeLog> log, uint32_t parent)
    : tracker(std::move(log), "RenderCommandFence", parent) {}

FakeCommandSemaphore::FakeCommandSemaphore(std::shared_ptr<FakeLog> log, uint32_t parent)
    : tracker(std::move(log), "RenderCommandSemaphore", parent) {}

// ---------------------------------------------------------------------------
// Command list.
// ---------------------------------------------------------------------------

FakeCommandList::FakeCommandList(std::shared_ptr<FakeLog> log, uint32_t parent, RenderCommandListType type)
    : tracker(std::move(log), "RenderCommandList", parent), type(type) {}

// Appends a command and checks that the list is between begin() and end(). A misplaced command is
// kept as well as logged, so the stored sequence still shows what the caller did.
void FakeCommandList::record(FakeCommand command, const char* name) {
    if (!recording) {
        tracker.log()->violation("RenderCommandList #" + std::to_string(tracker.id()) + ": " + name +
                                 " recorded outside begin/end");
    }
    commands.push_back(std::move(command));
}

// Null is skipped, because several callers pass optional references. The empty resource does not
// stop the command: the callers go on to record it.
void FakeCommandList::noteEmptyUse(const RenderBuffer* buffer, const char* name) {
    if (buffer != nullptr && buffer->isEmpty()) {
        tracker.log()->violation("RenderCommandList #" + std::to_string(tracker.id()) + ": " + name +
                                 " names an empty buffer");
    }
}

void FakeCommandList::noteEmptyUse(const RenderTexture* texture, const char* name) {
    if (texture != nullptr && texture->isEmpty()) {
        tracker.log()->violation("RenderCommandList #" + std::to_string(tracker.id()) + ": " + name +
                                 " names an empty texture");
    }
}

// Restarts the list from nothing, even when it was still recording. Bound state is dropped as
// well, so a draw in the new recording is not checked against a pipeline or framebuffer of the
// previous one. Submissions hold their own copies and are unaffected by the clear.
void FakeCommandList::begin() {
    if (recording) {
        tracker.log()->violation("RenderCommandList #" + std::to_string(tracker.id()) + ": begin while recording");
    }
    commands.clear();
    boundPipeline = nullptr;
    boundFramebuffer = nullptr;
    recording = true;
    commands.push_back(CmdBegin{});
}

// Pushes the end marker directly instead of through record(), which would see recording as false
// and log a second violation. The commands stay readable until the next begin().
void FakeCommandList::end() {
    if (!recording) {
        tracker.log()->violation("RenderCommandList #" + std::to_string(tracker.id()) + ": end while not recording");
    }
    recording = false;
    commands.push_back(CmdEnd{});
}

// Besides storing the command, this updates the layout and stages on the textures and the stages
// on the buffers. That happens at recording time, not on submission, so with several lists the
// values reflect the order in which barriers were recorded.
void FakeCommandList::barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarrierCount,
                               const RenderTextureBarrier* textureBarriers, uint32_t textureBarrierCount) {
    CmdBarriers command{stages, copyArray(bufferBarriers, bufferBarrierCount),
                        copyArray(textureBarriers, textureBarrierCount)};
    // Walks the copied vectors rather than the raw arrays, so a null array with a non-zero count
    // is harmless. A barrier whose resource is null or not a fake changes no state but remains in
    // the recorded command. If one resource appears twice, the later barrier wins.
    for (const RenderBufferBarrier& barrier : command.bufferBarriers) {
        if (auto* buffer = dynamic_cast<FakeBuffer*>(barrier.buffer)) {
            noteEmptyUse(buffer, "barriers");
            buffer->barrierStages = stages;
        }
    }
    for (const RenderTextureBarrier& barrier : command.textureBarriers) {
        if (auto* texture = dynamic_cast<FakeTexture*>(barrier.texture)) {
            noteEmptyUse(texture, "barriers");
            texture->layout = barrier.layout;
            texture->barrierStages = stages;
        }
    }
    record(std::move(command), "barriers");
}

void FakeCommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) { record(CmdDispatch{x, y, z}, "dispatch"); }

void FakeCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                RenderBufferReference shaderBindingTable,
                                const RenderShaderBindingGroupsInfo& groupsInfo) {
    record(CmdTraceRays{width, height, depth, shaderBindingTable, groupsInfo}, "traceRays");
}

void FakeCommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                    uint32_t startVertexLocation, uint32_t startInstanceLocation) {
    // The check uses the pipeline and framebuffer bound at this moment, so both must have been set
    // before the draw; binding the right framebuffer afterwards does not withdraw a violation.
    checkSampleLocations("drawInstanced");
    record(CmdDrawInstanced{vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation},
           "drawInstanced");
}

void FakeCommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                           uint32_t startIndexLocation, int32_t baseVertexLocation,
                                           uint32_t startInstanceLocation) {
    checkSampleLocations("drawIndexedInstanced");
    record(CmdDrawIndexedInstanced{indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                                   startInstanceLocation},
           "drawIndexedInstanced");
}

// Models a device on which sample locations are fixed when a pass begins. It compares what the
// bound pipeline wants with what the bound framebuffer's attachments give, and logs a mismatch.
// Both are raw pointers that are read here, so the pipeline, the framebuffer and its attachments
// must still be alive at each draw.
void FakeCommandList::checkSampleLocations(const char* name) {
    const auto* pipeline = dynamic_cast<const FakePipeline*>(boundPipeline);
    // Leaves early when there is nothing to compare: the device allows varying locations, no fake
    // pipeline is bound, or the pipeline is not a graphics one with custom locations enabled. The
    // null test must come before the two reads through pipeline.
    if (variableSampleLocations || pipeline == nullptr || pipeline->type != FakePipeline::Type::GRAPHICS ||
        !pipeline->graphicsDesc.multisampling.sampleLocationsEnabled) {
        return;
    }
    // Stays null when no fake framebuffer is bound, and the comparison below then counts as a
    // mismatch.
    const RenderMultisampling* begun = nullptr;
    if (const auto* framebuffer = dynamic_cast<const FakeFramebuffer*>(boundFramebuffer)) {
        std::vector<const RenderTextureDesc*> colors;
        for (const RenderTexture* texture : framebuffer->colorAttachments) {
            const auto* fake = dynamic_cast<const FakeTexture*>(texture);
            // Pushes null for an attachment that is not a fake texture, so positions in colors
            // still match the framebuffer's attachment slots.
            colors.push_back(fake != nullptr ? &fake->desc : nullptr);
        }
        const auto* depth = dynamic_cast<const FakeTexture*>(framebuffer->depthAttachment);
        begun = renderPassSampleLocations(depth != nullptr ? &depth->desc : nullptr, colors.data(),
                                          uint32_t(colors.size()));
    }
    const RenderMultisampling& wanted = pipeline->graphicsDesc.multisampling;
    // The sample counts must agree before any locations are compared. With a count of 4, entries 0
    // to 3 are compared in x and y; the loop looks at 16 entries at most and stops at the first
    // difference. The null test on begun also protects the reads in the loop, since same is then
    // false.
    bool same = begun != nullptr && begun->sampleCount == wanted.sampleCount;
    for (uint32_t i = 0; same && i < wanted.sampleCount && i < 16; i++) {
        same = begun->sampleLocations[i].x == wanted.sampleLocations[i].x &&
               begun->sampleLocations[i].y == wanted.sampleLocations[i].y;
    }
    if (!same) {
        tracker.log()->violation("RenderCommandList #" + std::to_string(tracker.id()) + ": " + name +
                                 " with pipeline \"" + pipeline->name +
                                 "\" of custom sample locations in a pass not begun with them, on a device "
                                 "whose sample locations cannot vary");
    }
}

// The pipeline is remembered for the check at later draws as well as recorded. An empty pipeline
// is logged yet still bound, and null clears the binding.
void FakeCommandList::setPipeline(const RenderPipeline* pipeline) {
    if (pipeline != nullptr && pipeline->isEmpty()) {
        tracker.log()->violation("RenderCommandList #" + std::to_string(tracker.id()) +
                                 ": setPipeline names an empty pipeline");
    }
    boundPipeline = pipeline;
    record(CmdSetPipeline{pipeline}, "setPipeline");
}

namespace {

// Copies the bytes so the caller can reuse its buffer at once. The offset is only stored and does
// not move the read position: offset 16 with size 8 copies the first 8 bytes at data. Null data
// leaves the byte vector empty while the command keeps the requested size.
CmdSetPushConstants pushConstants(FakeBindPoint point, uint32_t rangeIndex, const void* data, uint32_t offset,
                                  uint32_t size) {
    CmdSetPushConstants command{point, rangeIndex, offset, size, {}};
    if (data != nullptr && size > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        command.data.assign(bytes, bytes + size);
    }
    return command;
}

} // namespace

void FakeCommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    record(CmdSetPipelineLayout{FakeBindPoint::COMPUTE, pipelineLayout}, "setComputePipelineLayout");
}

void FakeCommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    record(pushConstants(FakeBindPoint::COMPUTE, rangeIndex, data, offset, size), "setComputePushConstants");
}

void FakeCommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    record(CmdSetDescriptorSet{FakeBindPoint::COMPUTE, descriptorSet, setIndex}, "setComputeDescriptorSet");
}

void FakeCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    record(CmdSetPipelineLayout{FakeBindPoint::GRAPHICS, pipelineLayout}, "setGraphicsPipelineLayout");
}

void FakeCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    record(pushConstants(FakeBindPoint::GRAPHICS, rangeIndex, data, offset, size), "setGraphicsPushConstants");
}

void FakeCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    record(CmdSetDescriptorSet{FakeBindPoint::GRAPHICS, descriptorSet, setIndex}, "setGraphicsDescriptorSet");
}

void FakeCommandList::setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) {
    record(CmdSetGraphicsRootDescriptor{bufferReference, rootDescriptorIndex}, "setGraphicsRootDescriptor");
}

void FakeCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    record(CmdSetPipelineLayout{FakeBindPoint::RAYTRACING, pipelineLayout}, "setRaytracingPipelineLayout");
}

void FakeCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                 uint32_t size) {
    record(pushConstants(FakeBindPoint::RAYTRACING, rangeIndex, data, offset, size), "setRaytracingPushConstants");
}

void FakeCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    record(CmdSetDescriptorSet{FakeBindPoint::RAYTRACING, descriptorSet, setIndex}, "setRaytracingDescriptorSet");
}

// A null view is a valid call, and hasView records it. Without that flag it would look the same as
// a view holding default values.
void FakeCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    CmdSetIndexBuffer command;
    command.hasView = view != nullptr;
    if (view != nullptr) {
        command.view = *view;
    }
    record(command, "setIndexBuffer");
}

// viewCount governs both arrays, so a non-null inputSlots must hold at least viewCount entries.
// Entry i of each describes slot startSlot + i.
void FakeCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                       const RenderInputSlot* inputSlots) {
    record(CmdSetVertexBuffers{startSlot, copyArray(views, viewCount), copyArray(inputSlots, viewCount)},
           "setVertexBuffers");
}

void FakeCommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    record(CmdSetViewports{copyArray(viewports, count)}, "setViewports");
}

void FakeCommandList::setScissors(const RenderRect* scissorRects, uint32_t count) {
    record(CmdSetScissors{copyArray(scissorRects, count)}, "setScissors");
}

// Remembers the framebuffer because checkSampleLocations() takes the pass's sample locations from
// its attachments. Null unbinds it, after which a draw with custom sample locations is reported
// where they cannot vary.
void FakeCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    boundFramebuffer = framebuffer;
    record(CmdSetFramebuffer{framebuffer}, "setFramebuffer");
}

void FakeCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    record(CmdSetDepthBias{depthBias, depthBiasClamp, slopeScaledDepthBias}, "setDepthBias");
}

void FakeCommandList::clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect* clearRects,
                                 uint32_t clearRectCount) {
    record(CmdClearColor{attachmentIndex, color, copyArray(clearRects, clearRectCount)}, "clearColor");
}

void FakeCommandList::clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                        const RenderRect* clearRects, uint32_t clearRectCount) {
    record(
        CmdClearDepthStencil{clearDepth, clearStencil, depthValue, stencilValue, copyArray(clearRects, clearRectCount)},
        "clearDepthStencil");
}

// Checks both ends before recording, so if source and destination are both empty, two violations
// appear ahead of the stored command. Sizes and offsets are stored without being compared with the
// buffers, and no bytes are moved.
void FakeCommandList::copyBufferRegion(RenderBufferReference destination, RenderBufferReference source, uint64_t size) {
    noteEmptyUse(destination.ref, "copyBufferRegion");
    noteEmptyUse(source.ref, "copyBufferRegion");
    record(CmdCopyBufferRegion{destination, source, size}, "copyBufferRegion");
}

void FakeCommandList::copyTextureRegion(const RenderTextureCopyLocation& destination,
                                        const RenderTextureCopyLocation& source, uint32_t destinationX,
                                        uint32_t destinationY, uint32_t destinationZ, const RenderBox* sourceBox) {
    // A copy location can name a texture or a buffer, so both fields are tested on each side; the
    // null ones are passed over by noteEmptyUse().
    noteEmptyUse(destination.texture, "copyTextureRegion");
    noteEmptyUse(source.texture, "copyTextureRegion");
    noteEmptyUse(destination.buffer, "copyTextureRegion");
    noteEmptyUse(source.buffer, "copyTextureRegion");
    CmdCopyTextureRegion command{destination, source, destinationX, destinationY, destinationZ, false, {}};
    // The box is copied when given. hasSourceBox keeps the case of no box apart from a box of
    // default values.
    if (sourceBox != nullptr) {
        command.hasSourceBox = true;
        command.sourceBox = *sourceBox;
    }
    record(command, "copyTextureRegion");
}

void FakeCommandList::copyBuffer(const RenderBuffer* destination, const RenderBuffer* source) {
    record(CmdCopyBuffer{destination, source}, "copyBuffer");
}

void FakeCommandList::copyTexture(const RenderTexture* destination, const RenderTexture* source) {
    record(CmdCopyTexture{destination, source}, "copyTexture");
}

void FakeCommandList::resolveTexture(const RenderTexture* destination, const RenderTexture* source) {
    record(CmdResolveTexture{destination, source}, "resolveTexture");
}

void FakeCommandList::resolveTextureRegion(const RenderTexture* destination, uint32_t destinationX,
                                           uint32_t destinationY, const RenderTexture* source,
                                           const RenderRect* sourceRect, RenderResolveMode resolveMode) {
    // As with the source box of a texture copy, the flag starts false and is raised only when a
    // rectangle is supplied, and the rectangle is copied by value.
    CmdResolveTextureRegion command{destination, destinationX, destinationY, source, false, {}, resolveMode};
    if (sourceRect != nullptr) {
        command.hasSourceRect = true;
        command.sourceRect = *sourceRect;
    }
    record(command, "resolveTextureRegion");
}

// Keeps just the mesh count from the build info, which is the value the device's
// setBottomLevelASBuildInfo() stored there. The rest of the build info is not retained.
void FakeCommandList::buildBottomLevelAS(const RenderAccelerationStructure* destination,
                                         RenderBufferReference scratchBuffer,
                                         const RenderBottomLevelASBuildInfo& buildInfo) {
    record(CmdBuildBottomLevelAS{destination, scratchBuffer, buildInfo.meshCount}, "buildBottomLevelAS");
}

void FakeCommandList::buildTopLevelAS(const RenderAccelerationStructure* destination,
                                      RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                      const RenderTopLevelASBuildInfo& buildInfo) {
    record(CmdBuildTopLevelAS{destination, scratchBuffer, instancesBuffer, buildInfo.instanceCount}, "buildTopLevelAS");
}

void FakeCommandList::discardTexture(const RenderTexture* texture) {
    record(CmdDiscardTexture{texture}, "discardTexture");
}

void FakeCommandList::resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) {
    record(CmdResetQueryPool{queryPool, queryFirstIndex, queryCount}, "resetQueryPool");
}

void FakeCommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) {
    record(CmdWriteTimestamp{queryPool, queryIndex}, "writeTimestamp");
}

// ---------------------------------------------------------------------------
// Swap chain and queue.
// ---------------------------------------------------------------------------

FakeSwapChain::FakeSwapChain(std::shared_ptr<FakeLog> log, uint32_t parent, const RenderSwapChainDesc& desc)
    : tracker(std::move(log), "RenderSwapChain", parent), desc(desc) {
    // Makes the back buffers as ordinary fake textures whose parent is the swap chain, not the
    // queue or device. They take their size from the swap chain's own width and height, since only
    // the count and format are read from the descriptor here.
    for (uint32_t i = 0; i < desc.textureCount; i++) {
        RenderTextureDesc textureDesc;
        textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
        textureDesc.width = width;
        textureDesc.height = height;
        textureDesc.depth = 1;
        textureDesc.mipLevels = 1;
        textureDesc.arraySize = 1;
        textureDesc.format = desc.format;
        textureDesc.flags = RenderTextureFlag::RENDER_TARGET;
        textures.push_back(std::make_unique<FakeTexture>(tracker.log(), tracker.id(), textureDesc));
    }
}

// The tracker reports the swap chain as destroyed after this body ends. A texture still alive at
// that point would be logged as a child outliving its parent.
FakeSwapChain::~FakeSwapChain() {
    // Its textures go before the swap chain itself is gone.
    textures.clear();
}

// The present is stored before the index is judged, so failed presents are visible too. With 3
// textures, index 2 returns true and index 3 returns false. The semaphore array is copied, the
// semaphores themselves are not.
bool FakeSwapChain::present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                            uint32_t waitSemaphoreCount) {
    presents.push_back(FakePresent{textureIndex, copyArray(waitSemaphores, waitSemaphoreCount)});
    return textureIndex < textures.size();
}

// Applies the current width and height to the existing textures, so set those two first. The
// texture objects are kept, which means pointers from getTexture() stay valid and see the new size
// through their descriptor.
bool FakeSwapChain::resize() {
    ++resizeCount;
    resizeNeeded = false;
    for (auto& texture : textures) {
        texture->desc.width = width;
        texture->desc.height = height;
    }
    return true;
}

// The swap chain keeps ownership; the pointer is valid as long as the swap chain lives. An index
// past the end gives null.
RenderTexture* FakeSwapChain::getTexture(uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

// Hands out textures in turn. The semaphore is noted even when the acquire fails, so the number of
// stored semaphores is the number of attempts, not of successes. On failure neither *textureIndex
// nor the turn is changed.
bool FakeSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) {
    acquireSemaphores.push_back(signalSemaphore);
    // Testing for no textures also protects the modulo further down from dividing by zero.
    if (textures.empty() || empty) {
        return false;
    }
    *textureIndex = nextTexture;
    // Wraps at the texture count: with 3 textures, index 2 is followed by index 0.
    nextTexture = (nextTexture + 1) % static_cast<uint32_t>(textures.size());
    return true;
}

FakeCommandQueue::FakeCommandQueue(std::shared_ptr<FakeLog> log, uint32_t parent, RenderCommandListType type)
    : tracker(std::move(log), "RenderCommandQueue", parent), type(type) {}

// The sample location setting travels from device to queue to list, copied at each creation.
// Changing it on the queue affects lists created afterwards, not those already made.
std::unique_ptr<RenderCommandList> FakeCommandQueue::createCommandList() {
    auto list = std::make_unique<FakeCommandList>(tracker.log(), tracker.id(), type);
    list->variableSampleLocations = variableSampleLocations;
    return list;
}

std::unique_ptr<RenderSwapChain> FakeCommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    return std::make_unique<FakeSwapChain>(tracker.log(), tracker.id(), desc);
}

// Records the submission and runs nothing. Wait semaphores are stored without being waited on, and
// the order of submissions matches the order of calls.
void FakeCommandQueue::executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                                           RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                                           RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                                           RenderCommandFence* signalFence) {
    FakeSubmission submission;
    submission.commandLists = copyArray(commandLists, commandListCount);
    submission.waitSemaphores = copyArray(waitSemaphores, waitSemaphoreCount);
    submission.signalSemaphores = copyArray(signalSemaphores, signalSemaphoreCount);
    submission.signalFence = signalFence;
    for (const RenderCommandList* list : submission.commandLists) {
        const auto* fakeList = dynamic_cast<const FakeCommandList*>(list);
        // Adds an empty command vector for a list that is null or not a fake, so that commands[i]
        // still belongs to commandLists[i].
        if (fakeList == nullptr) {
            submission.commands.emplace_back();
            continue;
        }
        // Catches a missing end(). The commands recorded so far are captured regardless, so that
        // submission lacks the end marker.
        if (fakeList->recording) {
            tracker.log()->violation("RenderCommandQueue #" + std::to_string(tracker.id()) + ": RenderCommandList #" +
                                     std::to_string(fakeList->tracker.id()) + " submitted while recording");
        }
        // Takes a copy of the commands, because the list may be begun again or destroyed later
        // while the submission has to keep what was submitted.
        submission.commands.push_back(fakeList->commands);
    }
    // The fence counts as signalled straight away, as there is no work to wait for. A null fence
    // fails the cast and is skipped.
    if (auto* fence = dynamic_cast<FakeCommandFence*>(signalFence)) {
        ++fence->signalCount;
    }
    submissions.push_back(std::move(submission));
}

// Returns at once and only notes the fence, whether or not a submission has signalled it.
void FakeCommandQueue::waitForCommandFence(RenderCommandFence* fence) { waitedFences.push_back(fence); }

// ---------------------------------------------------------------------------
// Device and interface.
// ---------------------------------------------------------------------------

FakeDevice::FakeDevice(std::shared_ptr<FakeLog> log, uint32_t parent)
    : tracker(std::move(log), "RenderDevice", parent) {
    description.name = "Fake Device";
    description.type = RenderDeviceType::CPU;
}

// Records calls that create no object and so leave no trace in FakeLog's events. The list has its
// own mutex, so device calls from several threads can be noted without sharing the log's lock.
void FakeDevice::note(const char* call) {
    std::lock_guard lock(callsMutex_);
    calls.emplace_back(call);
}

// Like the device's other create methods, passes the device's own id as the parent, so the new
// object must be destroyed before the device to keep the log free of violations.
std::unique_ptr<RenderDescriptorSet> FakeDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<FakeDescriptorSet>(tracker.log(), tracker.id(), desc);
}

std::unique_ptr<RenderShader> FakeDevice::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                       RenderShaderFormat format) {
    return std::make_unique<FakeShader>(tracker.log(), tracker.id(), data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> FakeDevice::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<FakeSampler>(tracker.log(), tracker.id(), desc);
}

// The pipeline owns copies of the specialisation constants, so its stored descriptor stays
// readable after the caller's array is gone.
std::unique_ptr<RenderPipeline> FakeDevice::createComputePipeline(const RenderComputePipelineDesc& desc) {
    auto pipeline = std::make_unique<FakePipeline>(tracker.log(), tracker.id(), FakePipeline::Type::COMPUTE);
    pipeline->specConstants = copyArray(desc.specConstants, desc.specConstantsCount);
    // The whole descriptor is assigned first and its pointer redirected second. In the other order
    // the assignment would bring back the caller's pointer.
    pipeline->computeDesc = desc;
    pipeline->computeDesc.specConstants = pipeline->specConstants.data();
    return pipeline;
}

// The hook sees the caller's descriptor and can make the creation fail by returning false. It runs
// before the FakePipeline exists, so a refused creation yields null and leaves no object in the
// log. Without a hook the creation goes ahead.
std::unique_ptr<RenderPipeline> FakeDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    if (graphicsPipelineHook && !graphicsPipelineHook(desc)) {
        return nullptr;
    }
    auto pipeline = std::make_unique<FakePipeline>(tracker.log(), tracker.id(), FakePipeline::Type::GRAPHICS);
    pipeline->specConstants = copyArray(desc.specConstants, desc.specConstantsCount);
    pipeline->inputSlots = copyArray(desc.inputSlots, desc.inputSlotsCount);
    pipeline->inputElements = copyArray(desc.inputElements, desc.inputElementsCount);
    // The three array pointers must be redirected after this assignment, for the same reason as in
    // a compute pipeline. They remain valid when the unique_ptr is returned, because moving it
    // does not move the pipeline or its vectors.
    pipeline->graphicsDesc = desc;
    pipeline->graphicsDesc.specConstants = pipeline->specConstants.data();
    pipeline->graphicsDesc.inputSlots = pipeline->inputSlots.data();
    pipeline->graphicsDesc.inputElements = pipeline->inputElements.data();
    return pipeline;
}

// The second pipeline argument is ignored: the result is an independent object and no link to the
// other pipeline is recorded.
std::unique_ptr<RenderPipeline> FakeDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                     const RenderPipeline*) {
    auto pipeline = std::make_unique<FakePipeline>(tracker.log(), tracker.id(), FakePipeline::Type::RAYTRACING);
    pipeline->raytracingDesc = desc;
    return pipeline;
}

// Passes on the sample location setting as it stands now, so it must be set on the device before
// the queue is created.
std::unique_ptr<RenderCommandQueue> FakeDevice::createCommandQueue(RenderCommandListType type) {
    auto queue = std::make_unique<FakeCommandQueue>(tracker.log(), tracker.id(), type);
    queue->variableSampleLocations = variableSampleLocations;
    return queue;
}

// The map hook and refusal flag are taken from the device at this moment, also for an empty
// buffer, whose hook therefore still runs when it is mapped.
std::unique_ptr<RenderBuffer> FakeDevice::createBuffer(const RenderBufferDesc& desc) {
    auto buffer = std::make_unique<FakeBuffer>(tracker.log(), tracker.id(), desc);
    // Simulates failure by returning an empty object instead of null. A value of 2 makes the next
    // two creations empty and the third normal. The empty buffer is still registered, so it counts
    // as live until destroyed, and its memory is released to match.
    if (failBufferCreations > 0) {
        --failBufferCreations;
        buffer->empty = true;
        buffer->memory.clear();
    }
    buffer->mapHook = bufferMapHook;
    buffer->refuseMaps = refuseBufferMaps;
    return buffer;
}

std::unique_ptr<RenderTexture> FakeDevice::createTexture(const RenderTextureDesc& desc) {
    auto texture = std::make_unique<FakeTexture>(tracker.log(), tracker.id(), desc);
    // Works as a countdown like the one for buffers, but with its own counter, so failing textures
    // does not use up failing buffers. The descriptor is kept on the empty texture.
    if (failTextureCreations > 0) {
        --failTextureCreations;
        texture->empty = true;
    }
    return texture;
}

std::unique_ptr<RenderAccelerationStructure>
FakeDevice::createAccelerationStructure(const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<FakeAccelerationStructure>(tracker.log(), tracker.id(), desc);
}

// The pool does not receive the device's buffer map hook or refusal flag here; its buffers follow
// the settings on the pool itself.
std::unique_ptr<RenderPool> FakeDevice::createPool(const RenderPoolDesc& desc) {
    return std::make_unique<FakePool>(tracker.log(), tracker.id(), desc);
}

std::unique_ptr<RenderPipelineLayout> FakeDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<FakePipelineLayout>(tracker.log(), tracker.id(), desc);
}

std::unique_ptr<RenderCommandFence> FakeDevice::createCommandFence() {
    return std::make_unique<FakeCommandFence>(tracker.log(), tracker.id());
}

std::unique_ptr<RenderCommandSemaphore> FakeDevice::createCommandSemaphore() {
    return std::make_unique<FakeCommandSemaphore>(tracker.log(), tracker.id());
}

std::unique_ptr<RenderFramebuffer> FakeDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<FakeFramebuffer>(tracker.log(), tracker.id(), desc);
}

std::unique_ptr<RenderQueryPool> FakeDevice::createQueryPool(uint32_t queryCount) {
    return std::make_unique<FakeQueryPool>(tracker.log(), tracker.id(), queryCount);
}

// Fills in the count and the two preferences and leaves the other fields as the caller had them.
// The mesh array is not read, so null is acceptable here.
void FakeDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh*,
                                           uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) {
    note("setBottomLevelASBuildInfo");
    buildInfo.meshCount = meshCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
}

// Mirrors the bottom level form: the instance array is not read, and the count stored here is what
// buildTopLevelAS() later records.
void FakeDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance*,
                                        uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) {
    note("setTopLevelASBuildInfo");
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
}

// Only notes that the call was made. The table info passed by reference is left unchanged, so the
// caller sees the values it put in.
void FakeDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo&, const RenderShaderBindingGroups&,
                                           const RenderPipeline*, RenderDescriptorSet**, uint32_t) {
    note("setShaderBindingTableInfo");
}

// Answers from two settings, one for the depth formats listed in isDepthFormat() and one for the
// rest, so single formats cannot be given separate sample counts.
RenderSampleCounts FakeDevice::getSampleCountsSupported(RenderFormat format) const {
    return isDepthFormat(format) ? depthSampleCounts : colorSampleCounts;
}

// Returns false to say that no capture was started, while the noted call still shows that it was
// requested. endCapture() behaves the same way.
bool FakeDevice::beginCapture() {
    note("beginCapture");
    return false;
}

bool FakeDevice::endCapture() {
    note("endCapture");
    return false;
}

// Formats are filterable unless listed in unfilterableFormats, so an empty set means linear
// filtering is reported for whatever is asked.
bool FakeDevice::isLinearFilteringSupported(RenderFormat format) const {
    return unfilterableFormats.count(format) == 0;
}

// Parent 0 marks the interface as the root of the object tree, which exempts it from the living
// parent check in FakeLog::created().
FakeInterface::FakeInterface(std::shared_ptr<FakeLog> log) : tracker(std::move(log), "RenderInterface", 0) {}

// The requested name is stored before the failure test, so refused attempts are recorded too. The
// name has no influence on the device that is made, and a refused attempt registers no object in
// the log.
std::unique_ptr<RenderDevice> FakeInterface::createDevice(const std::string& preferredDeviceName) {
    preferredDeviceNames.push_back(preferredDeviceName);
    if (failDeviceCreation) {
        return nullptr;
    }
    return std::make_unique<FakeDevice>(tracker.log(), tracker.id());
}

} // namespace pelvrin::fake
