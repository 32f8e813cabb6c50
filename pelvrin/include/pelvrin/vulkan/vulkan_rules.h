#pragma once

// The decisions of the Vulkan back end that depend only on what a driver
// reports: device choice, queue families, optional extensions, memory types,
// resource usage and view types. They take plain property records so that
// they can be checked against any device, real or made up.

#include <volk.h>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "pelvrin/render_types.h"

namespace pelvrin {

// ---------------------------------------------------------------------------
// Device choice.
// ---------------------------------------------------------------------------

struct VulkanDeviceCandidate {
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    // False for a device that lacks a required extension or feature: it is
    // never chosen, not even by name, so the next best device is.
    bool usable = true;
};

// Integrated 3, discrete 4, virtual 2, CPU 1, other 0; -1 for a value that
// is none of the five Vulkan types.
int vulkanDeviceTypeScore(VkPhysicalDeviceType type);

// The index of the device to use, or -1 when none qualifies. A device whose
// name equals preferredName is taken at once; otherwise the highest score
// wins, the first of equal scores is kept, and a device scoring 0 is taken
// only by name.
int chooseVulkanDevice(const std::vector<VulkanDeviceCandidate>& candidates, const std::string& preferredName);

// ---------------------------------------------------------------------------
// Queue families.
// ---------------------------------------------------------------------------

// The family whose flags hold all of `flags`: fewest flag bits first, then
// more queues, then one not yet in `used`, then the lower index; 0 when no
// family qualifies.
uint32_t findVulkanQueueFamily(const std::vector<VkQueueFamilyProperties>& families, VkQueueFlags flags,
                               const std::vector<bool>& used);

// The families of DIRECT, COMPUTE and COPY command lists, in this order.
std::array<uint32_t, 3> chooseVulkanQueueFamilies(const std::vector<VkQueueFamilyProperties>& families);

// The pipeline stages a queue of a family with these flags can run: every
// stage on a graphics family; indirect reads, compute, ray tracing and
// acceleration-structure builds on a compute family; transfers on any
// family; top, bottom, host and all-commands everywhere. Barriers and
// semaphore waits are masked to them (a transfer-only queue refuses
// graphics and compute stages).
VkPipelineStageFlags vulkanQueueFamilyStages(VkQueueFlags flags);

// The stages at which a submission to a family with these flags waits for
// a semaphore. One signalled by a swap chain's image acquire is waited for
// at colour-attachment output, where the image is first written (its first
// barrier names that stage as its source, so the layout change is chained
// to the wait); one signalled by another submission at every stage the
// family runs, since anything in the batch may read what that submission
// wrote (the texture cache's decode and layout changes after the copy
// queue's uploads).
VkPipelineStageFlags vulkanSemaphoreWaitStages(VkQueueFlags waitingFamily, bool signalledByAcquire);

// How a buffer or texture is shared between the families of DIRECT,
// COMPUTE and COPY command lists. One family: exclusive. Several: concurrent
// over the distinct families (ascending), so that what the copy queue
// uploads (TMEM, replacement and streamed textures, staging buffers) is
// defined where the graphics queue reads it without ownership transfers;
// except colour and depth targets, which stay exclusive (concurrent sharing
// costs them their compression on some GPUs) and are only used on the
// DIRECT family.
struct VulkanSharing {
    VkSharingMode mode = VK_SHARING_MODE_EXCLUSIVE;
    std::vector<uint32_t> families;
};
VulkanSharing vulkanResourceSharing(const std::array<uint32_t, 3>& commandListFamilies, bool renderOrDepthTarget);

// Hardware queues created in a used family.
inline constexpr uint32_t VulkanMaxQueuesPerFamily = 4;
uint32_t vulkanQueueCreateCount(const VkQueueFamilyProperties& family);

// ---------------------------------------------------------------------------
// Optional device extensions.
// ---------------------------------------------------------------------------

// The optional extensions that can be enabled: those of `supported` whose
// own dependencies are enabled too (or are core in deviceApiVersion), so
// that device creation never fails for an optional extension.
std::unordered_set<std::string> enableableVulkanExtensions(const std::unordered_set<std::string>& supported,
                                                           uint32_t deviceApiVersion);

// ---------------------------------------------------------------------------
// Required device features.
// ---------------------------------------------------------------------------

// The features the renderer's shaders declare and that a device must have:
// the names of those this device lacks, in a fixed order. Storage images
// and texel buffers that a shader only writes are declared without a
// format (shaderStorageImageWriteWithoutFormat); the raster programs index
// their texture arrays per pixel (shaderSampledImageArrayNonUniformIndexing)
// and the framebuffer renderer's texture array is a variable-sized,
// partly bound range written after binding (runtimeDescriptorArray,
// descriptorBindingPartiallyBound, descriptorBindingVariableDescriptorCount,
// descriptorBindingSampledImageUpdateAfterBind): all need descriptor
// indexing, queried or not.
std::vector<std::string> missingVulkanFeatures(const VkPhysicalDeviceFeatures& features,
                                               const VkPhysicalDeviceDescriptorIndexingFeatures* descriptorIndexing);

// ---------------------------------------------------------------------------
// Memory.
// ---------------------------------------------------------------------------

enum class VulkanHostAccess : uint32_t {
    NONE = 0,
    SEQUENTIAL_WRITE = 1,
    RANDOM = 2,
};

// What an allocation asks of its memory type.
struct VulkanMemoryRequest {
    VkMemoryPropertyFlags required = 0;
    VkMemoryPropertyFlags preferred = 0;
    VulkanHostAccess hostAccess = VulkanHostAccess::NONE;
};

// The request of a buffer of this heap type (UNKNOWN and unlisted values:
// nothing asked).
VulkanMemoryRequest vulkanBufferMemoryRequest(RenderHeapType heapType);

// The request of a pool of this heap type; GPU_UPLOAD and unlisted values
// ask for nothing particular.
VulkanMemoryRequest vulkanPoolMemoryRequest(RenderHeapType heapType);

// The size of the largest device-local heap, 0 if none.
uint64_t largestDeviceLocalHeap(const VkPhysicalDeviceMemoryProperties& properties);

// An integrated device with a memory type both device-local and host-visible.
bool hasSharedDeviceMemory(VkPhysicalDeviceType type, const VkPhysicalDeviceMemoryProperties& properties);

// More than 512 MiB of device-local memory.
inline constexpr bool isHighVideoMemory(uint64_t dedicatedVideoMemory) { return dedicatedVideoMemory >= 0x20000001ull; }

// ---------------------------------------------------------------------------
// Resources.
// ---------------------------------------------------------------------------

// The full usage of a buffer: its flags, its heap type's transfer bits, and
// device addressing where the flags need it and the device has it.
VkBufferUsageFlags vulkanBufferUsage(const RenderBufferDesc& desc, bool bufferDeviceAddress);

// The full usage and create flags of a texture.
VkImageUsageFlags vulkanTextureUsage(const RenderTextureDesc& desc);
VkImageCreateFlags vulkanTextureCreateFlags(const RenderTextureDesc& desc);

// The format features a texture needs of its format under its tiling: it
// is always sampled and copied; storage, colour-target and depth-target
// flags add their features.
VkFormatFeatureFlags vulkanTextureFormatFeatures(const RenderTextureDesc& desc);

// The format features a formatted view of a buffer with this usage needs:
// uniform and storage texel-buffer features for the texel-buffer usages.
VkFormatFeatureFlags vulkanBufferViewFormatFeatures(VkBufferUsageFlags usage);

// The type of a texture's default view; the end marker for an unknown
// dimension.
VkImageViewType vulkanDefaultViewType(RenderTextureDimension dimension, uint32_t arraySize);

// The type of a texture view covering layerCount layers.
VkImageViewType vulkanViewType(RenderTextureViewDimension dimension, uint32_t layerCount);

// The part of a texture a view covers.
struct VulkanViewRange {
    uint32_t baseMip = 0;
    uint32_t mipCount = 0;
    uint32_t baseLayer = 0;
    uint32_t layerCount = 0;
};
VulkanViewRange vulkanViewRange(const RenderTextureDesc& texture, const RenderTextureViewDesc& view);

// The sample counts a framebuffer of this format supports.
RenderSampleCounts vulkanSampleCounts(RenderFormat format, const VkPhysicalDeviceLimits& limits);

// ---------------------------------------------------------------------------
// Binding model and pipelines.
// ---------------------------------------------------------------------------

// The descriptors of all ranges numbered 0, 1, 2 ... in range order: for
// each, the number of the first descriptor of its range and the index of
// its range.
void buildDescriptorIndexTables(const RenderDescriptorSetDesc& desc, std::vector<uint32_t>& descriptorIndexBases,
                                std::vector<uint32_t>& descriptorBindingIndices);

// The specialisation record of a pipeline: one 4-byte entry per constant,
// in order. info() is null when there are no constants. Not copyable: the
// record points into the object.
class VulkanSpecialization {
public:
    VulkanSpecialization(const RenderSpecConstant* constants, uint32_t count);
    VulkanSpecialization(const VulkanSpecialization&) = delete;
    VulkanSpecialization& operator=(const VulkanSpecialization&) = delete;
    const VkSpecializationInfo* info() const { return entries.empty() ? nullptr : &record; }

    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;

private:
    VkSpecializationInfo record{};
};

// The rasteriser's depth bias of a graphics pipeline.
struct VulkanDepthBias {
    bool enabled = false;
    float constantFactor = 0.0f;
    float clamp = 0.0f;
    float slopeFactor = 0.0f;
};
VulkanDepthBias vulkanDepthBias(const RenderGraphicsPipelineDesc& desc);

// Viewports (and scissors) of a graphics pipeline: one per render target,
// or one for a depth-only pipeline.
uint32_t vulkanViewportCount(const RenderGraphicsPipelineDesc& desc);

// A sample position on the 16-step grid (-8 to 7) spread evenly over the
// device's coordinate range.
float vulkanSampleLocationCoordinate(int8_t position, float rangeMin, float rangeMax);

// The custom sample locations of a multisampled pipeline or depth image, in
// the device's coordinate range (one per sample, one pixel of grid). A depth
// image made with them (VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT)
// is only defined when its layout changes and the render passes that load
// or store it name the same locations: its barriers chain info(), its render
// passes chain renderPassBegin(), whose attachment number
// `depthAttachment` is the depth image (the locations it is loaded with and
// those the pass's only subpass leaves it with). Both are null when the
// multisampling has no custom locations. Not copyable: the records point
// into the object.
class VulkanSampleLocations {
public:
    // The render pass's begin record names the depth attachment's initial
    // locations; a pass without a depth attachment (NoDepthAttachment) has
    // only its subpass's.
    static constexpr uint32_t NoDepthAttachment = ~0u;
    VulkanSampleLocations(const RenderMultisampling& multisampling, const float coordinateRange[2],
                          uint32_t depthAttachment = 0);
    VulkanSampleLocations(const VulkanSampleLocations&) = delete;
    VulkanSampleLocations& operator=(const VulkanSampleLocations&) = delete;
    const VkSampleLocationsInfoEXT* info() const { return locations.empty() ? nullptr : &record; }
    const VkRenderPassSampleLocationsBeginInfoEXT* renderPassBegin() const {
        return locations.empty() ? nullptr : &beginRecord;
    }

    std::vector<VkSampleLocationEXT> locations;

private:
    VkSampleLocationsInfoEXT record{};
    VkAttachmentSampleLocationsEXT attachmentLocations{};
    VkSubpassSampleLocationsEXT subpassLocations{};
    VkRenderPassSampleLocationsBeginInfoEXT beginRecord{};
};

// Whether a texture is a depth image made for custom sample locations.
bool vulkanUsesSampleLocations(const RenderTextureDesc& desc);

// A timestamp in ticks as nanoseconds, in 16.16 fixed point as the GPU
// timers of this renderer have always been read.
uint64_t vulkanTimestampNanoseconds(uint64_t ticks, float timestampPeriod);

// ---------------------------------------------------------------------------
// Ray tracing.
// ---------------------------------------------------------------------------

// Acceleration-structure and scratch sizes are kept in multiples of this.
inline constexpr uint64_t VulkanAccelerationStructureSizeAlignment = 256;

// value rounded up to a multiple of alignment (alignment 0: value).
uint64_t vulkanAlignUp(uint64_t value, uint64_t alignment);

// The index type of a mesh: none without an index buffer, else UINT32,
// UINT16 or UINT8 for R32_UINT, R16_UINT or R8_UINT.
VkIndexType vulkanMeshIndexType(const RenderBottomLevelASMesh& mesh);

// The triangles of a mesh: a third of its indices, or of its vertices when
// it has no index buffer.
uint32_t vulkanMeshTriangleCount(const RenderBottomLevelASMesh& mesh);

// The Vulkan record of a top-level instance whose bottom-level structure is
// at bottomLevelAddress.
VkAccelerationStructureInstanceKHR vulkanASInstance(const RenderTopLevelASInstance& instance,
                                                    VkDeviceAddress bottomLevelAddress);

// The record stride of a shader binding table: the handle size rounded up
// to the handle alignment, then to the base alignment.
uint32_t vulkanShaderBindingStride(uint32_t handleSize, uint32_t handleAlignment, uint32_t baseAlignment);

// The regions of a binding table in the order ray-gen, miss, hit group,
// callable, each non-empty one following the previous; empty ones are all
// zero. Returns the bytes the regions cover.
uint64_t vulkanShaderBindingRegions(const RenderShaderBindingGroups& groups, uint32_t stride,
                                    RenderShaderBindingGroupsInfo& regions);

// The table's bytes: tableSize rounded up to 256 bytes of zeros, then every
// program's handle (handleSize bytes at program index times handleSize in
// handles) at its region's offset plus its position times the stride. A
// program whose handle lies outside `handles` keeps zeros.
void vulkanWriteShaderBindingTable(const RenderShaderBindingGroups& groups,
                                   const RenderShaderBindingGroupsInfo& regions, uint64_t tableSize,
                                   const std::vector<uint8_t>& handles, uint32_t handleSize,
                                   std::vector<uint8_t>& table);

// ---------------------------------------------------------------------------
// Swap chains.
// ---------------------------------------------------------------------------

// The image count asked of a surface: a request above both limits becomes
// the maximum, and a count not above the minimum becomes the minimum, so a
// surface with no maximum (0) always gets its minimum.
uint32_t vulkanSwapChainTextureCount(uint32_t requested, uint32_t minImageCount, uint32_t maxImageCount);

// The surface format of a swap chain: the wanted format in the sRGB
// non-linear colour space when offered, else the first the renderer's
// output (a gamma-encoded picture written as UNORM values) can use, in this
// order: B8G8R8A8, R8G8B8A8, A2B10G10R10 and A2R10G10B10 UNORM (a 10-bit
// X11 screen offers only the last two). A surface reporting a single
// UNDEFINED format takes any: the wanted one. `index` is -1 when none fits.
struct VulkanSurfaceFormatChoice {
    int index = -1;
    VkSurfaceFormatKHR surfaceFormat{};
    RenderFormat format = RenderFormat::UNKNOWN;
};
VulkanSurfaceFormatChoice chooseVulkanSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& offered,
                                                    RenderFormat wanted);

// The usage of the swap chain's images: colour attachment always (the
// renderer draws into them), sampled and transfer destination where the
// surface supports them (read-backs and copies); 0 when the surface does
// not support colour attachment.
VkImageUsageFlags vulkanSwapChainUsage(VkImageUsageFlags supported);

// The pre-transform: identity when supported, else the surface's current
// transform (the picture is then drawn as the surface holds it).
VkSurfaceTransformFlagBitsKHR vulkanSwapChainTransform(const VkSurfaceCapabilitiesKHR& capabilities);

// How long an image acquire waits for an image, in nanoseconds, before the
// present gives up on it: a surface that never hands one out (a hidden
// window on some compositors) must not hang the present thread.
inline constexpr uint64_t VulkanAcquireTimeout = 1000000000;

// What an image acquire's result asks of the swap chain. ACQUIRED: an image
// was handed out (VK_SUCCESS, VK_SUBOPTIMAL_KHR). WAIT: none became
// available in time (VK_TIMEOUT, VK_NOT_READY); the swap chain is kept and
// the next present tries again, as making a new one would not make an
// image come sooner. REBUILD: any other result (VK_ERROR_OUT_OF_DATE_KHR,
// the failures) asks for a new swap chain.
enum class VulkanAcquireOutcome : uint32_t { ACQUIRED, WAIT, REBUILD };
VulkanAcquireOutcome vulkanAcquireOutcome(VkResult result);

// Whether two reports of a surface's capabilities agree in every field
// (image counts, extents, transforms, alpha modes, usage).
bool sameVulkanSurfaceReport(const VkSurfaceCapabilitiesKHR& a, const VkSurfaceCapabilitiesKHR& b);

// What a VK_SUBOPTIMAL_KHR answer of an acquire or a present does, given
// what the surface reports at that moment. The first such answer for a
// report makes a new swap chain (REBUILD) and the report is remembered; a
// driver that still answers so while the surface reports the same keeps
// the swap chain (KEEP), and the first time that happens is said once
// (KEEP_AND_TELL) for the swap chain's life. A changed report rebuilds
// again. So a driver that answers VK_SUBOPTIMAL_KHR on every frame costs
// one rebuild per change of the surface, not one per frame.
struct VulkanSuboptimalState {
    bool rebuilt = false;                  // a rebuild was asked for a suboptimal answer
    VkSurfaceCapabilitiesKHR rebuiltFor{}; // with the surface reporting this
    bool told = false;                     // the line that the swap chain is kept was written
};
enum class VulkanSuboptimalAction : uint32_t { REBUILD, KEEP, KEEP_AND_TELL };
VulkanSuboptimalAction vulkanSuboptimalAction(VulkanSuboptimalState& state, const VkSurfaceCapabilitiesKHR& report);

// The present id a swap chain's wait waits for so that at most
// maxFrameLatency presents are in flight: presentCount - (latency - 1), or
// 0 for no wait when that id is below firstPresentId, the first present on
// the current swap chain (after a re-creation the ids before it were
// presented to the retired one, and waiting for them would only time out).
uint64_t vulkanPresentWaitId(uint64_t presentCount, uint32_t maxFrameLatency, uint64_t firstPresentId);

// The window size clamped per component to the surface's extent limits.
VkExtent2D vulkanSwapChainExtent(uint32_t windowWidth, uint32_t windowHeight, VkExtent2D minExtent,
                                 VkExtent2D maxExtent);

} // namespace pelvrin
