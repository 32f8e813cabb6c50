#pragma once

// Plain data that crosses the render interface: enumerations, bit sets,
// small value records, creation descriptions, reported records and the
// pixel formats. Records are aggregates; a pointer field refers to objects
// or arrays the caller keeps alive for the duration of the call that
// receives the record.

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

namespace pelvrin {

class RenderBuffer;
class RenderTexture;
class RenderTextureView;
class RenderSampler;
class RenderShader;
class RenderPipelineLayout;

// ---------------------------------------------------------------------------
// Enumerations (32-bit; 0 means no value chosen unless stated otherwise).
// Bit sets are unscoped enumerations in a namespace of their own so that
// their bits combine into a plain u32.
// ---------------------------------------------------------------------------

enum class RenderCommandListType : uint32_t {
    UNKNOWN = 0,
    DIRECT = 1,
    COMPUTE = 2,
    COPY = 3,
};

enum class RenderHeapType : uint32_t {
    UNKNOWN = 0,
    DEFAULT = 1,
    UPLOAD = 2,
    READBACK = 3,
    GPU_UPLOAD = 4,
};

namespace RenderBufferFlag {
enum Bits : uint32_t {
    NONE = 0x0,
    VERTEX = 0x1,
    INDEX = 0x2,
    STORAGE = 0x4,
    CONSTANT = 0x8,
    FORMATTED = 0x10,
    ACCELERATION_STRUCTURE = 0x20,
    ACCELERATION_STRUCTURE_INPUT = 0x40,
    ACCELERATION_STRUCTURE_SCRATCH = 0x80,
    SHADER_BINDING_TABLE = 0x100,
    UNORDERED_ACCESS = 0x200,
};
}

namespace RenderTextureFlag {
enum Bits : uint32_t {
    NONE = 0x0,
    RENDER_TARGET = 0x1,
    DEPTH_TARGET = 0x2,
    STORAGE = 0x4,
    CUBE = 0x10,
};
}

enum class RenderTextureDimension : uint32_t {
    UNKNOWN = 0,
    TEXTURE_1D = 1,
    TEXTURE_2D = 2,
    TEXTURE_3D = 3,
};

enum class RenderTextureViewDimension : uint32_t {
    UNKNOWN = 0,
    TEXTURE_1D = 1,
    TEXTURE_2D = 2,
    TEXTURE_3D = 3,
    TEXTURE_CUBE = 4,
};

// 0 is a real value here: optimal tiling.
enum class RenderTextureTiling : uint32_t {
    OPTIMAL = 0,
    LINEAR = 1,
};

// One channel of a component mapping; values above 6 act as IDENTITY.
enum class RenderSwizzle : uint8_t {
    IDENTITY = 0,
    ZERO = 1,
    ONE = 2,
    R = 3,
    G = 4,
    B = 5,
    A = 6,
};

enum class RenderTextureLayout : uint32_t {
    UNKNOWN = 0,
    GENERAL = 1,
    SHADER_READ = 2,
    COLOR_WRITE = 3,
    DEPTH_WRITE = 4,
    DEPTH_READ = 5,
    COPY_SOURCE = 6,
    COPY_DEST = 7,
    RESOLVE_SOURCE = 8,
    RESOLVE_DEST = 9,
    PRESENT = 10,
};

namespace RenderBarrierStage {
enum Bits : uint32_t {
    NONE = 0x0,
    GRAPHICS = 0x1,
    COMPUTE = 0x2,
    COPY = 0x4,
};
}

enum class RenderTextureCopyType : uint32_t {
    UNKNOWN = 0,
    SUBRESOURCE = 1,
    PLACED_FOOTPRINT = 2,
};

enum class RenderFilter : uint32_t {
    UNKNOWN = 0,
    NEAREST = 1,
    LINEAR = 2,
};

enum class RenderMipmapMode : uint32_t {
    UNKNOWN = 0,
    NEAREST = 1,
    LINEAR = 2,
};

enum class RenderTextureAddressMode : uint32_t {
    UNKNOWN = 0,
    WRAP = 1,
    MIRROR = 2,
    CLAMP = 3,
    BORDER = 4,
    MIRROR_ONCE = 5,
};

enum class RenderComparisonFunction : uint32_t {
    UNKNOWN = 0,
    NEVER = 1,
    LESS = 2,
    EQUAL = 3,
    LESS_EQUAL = 4,
    GREATER = 5,
    NOT_EQUAL = 6,
    GREATER_EQUAL = 7,
    ALWAYS = 8,
};

enum class RenderBorderColor : uint32_t {
    UNKNOWN = 0,
    TRANSPARENT_BLACK = 1,
    OPAQUE_BLACK = 2,
    OPAQUE_WHITE = 3,
};

enum class RenderPrimitiveTopology : uint32_t {
    UNKNOWN = 0,
    POINT_LIST = 1,
    LINE_LIST = 2,
    LINE_STRIP = 3,
    TRIANGLE_LIST = 4,
    TRIANGLE_STRIP = 5,
    TRIANGLE_FAN = 6,
};

enum class RenderCullMode : uint32_t {
    UNKNOWN = 0,
    NONE = 1,
    FRONT = 2,
    BACK = 3,
};

enum class RenderFrontFace : uint32_t {
    UNKNOWN = 0,
    CLOCKWISE = 1,
    COUNTER_CLOCKWISE = 2,
};

enum class RenderBlend : uint32_t {
    UNKNOWN = 0,
    ZERO = 1,
    ONE = 2,
    SRC_COLOR = 3,
    INV_SRC_COLOR = 4,
    SRC_ALPHA = 5,
    INV_SRC_ALPHA = 6,
    DEST_ALPHA = 7,
    INV_DEST_ALPHA = 8,
    DEST_COLOR = 9,
    INV_DEST_COLOR = 10,
    SRC_ALPHA_SAT = 11,
    BLEND_FACTOR = 12,
    INV_BLEND_FACTOR = 13,
    SRC1_COLOR = 14,
    INV_SRC1_COLOR = 15,
    SRC1_ALPHA = 16,
    INV_SRC1_ALPHA = 17,
};

enum class RenderBlendOperation : uint32_t {
    UNKNOWN = 0,
    ADD = 1,
    SUBTRACT = 2,
    REV_SUBTRACT = 3,
    MIN = 4,
    MAX = 5,
};

enum class RenderLogicOperation : uint32_t {
    UNKNOWN = 0,
    CLEAR = 1,
    SET = 2,
    COPY = 3,
    COPY_INVERTED = 4,
    NOOP = 5,
    INVERT = 6,
    AND = 7,
    NAND = 8,
    OR = 9,
    NOR = 10,
    XOR = 11,
    EQUIV = 12,
    AND_REVERSE = 13,
    AND_INVERTED = 14,
    OR_REVERSE = 15,
    OR_INVERTED = 16,
};

enum class RenderStencilOp : uint32_t {
    UNKNOWN = 0,
    KEEP = 1,
    ZERO = 2,
    REPLACE = 3,
    INCREMENT_AND_CLAMP = 4,
    DECREMENT_AND_CLAMP = 5,
    INVERT = 6,
    INCREMENT_AND_WRAP = 7,
    DECREMENT_AND_WRAP = 8,
};

// 8-bit colour write mask, handed to Vulkan unchanged.
namespace RenderColorWriteEnable {
enum Bits : uint8_t {
    NONE = 0x0,
    RED = 0x1,
    GREEN = 0x2,
    BLUE = 0x4,
    ALPHA = 0x8,
    ALL = RED | GREEN | BLUE | ALPHA,
};
}

enum class RenderInputSlotClassification : uint32_t {
    UNKNOWN = 0,
    PER_VERTEX_DATA = 1,
    PER_INSTANCE_DATA = 2,
};

// SPIR-V is the one code format of this system.
enum class RenderShaderFormat : uint32_t {
    UNKNOWN = 0,
    SPIRV = 2,
};

namespace RenderShaderStageFlag {
enum Bits : uint32_t {
    NONE = 0x0,
    VERTEX = 0x1,
    GEOMETRY = 0x2,
    PIXEL = 0x4,
    COMPUTE = 0x8,
    RAYGEN = 0x10,
    ANY_HIT = 0x20,
    CLOSEST_HIT = 0x40,
    MISS = 0x80,
    // 0x100 has no stage in the Vulkan back end and is dropped there.
    CALLABLE = 0x200,
};
}

enum class RenderDescriptorRangeType : uint32_t {
    UNKNOWN = 0,
    CONSTANT_BUFFER = 1,
    FORMATTED_BUFFER = 2,
    READ_WRITE_FORMATTED_BUFFER = 3,
    TEXTURE = 4,
    READ_WRITE_TEXTURE = 5,
    SAMPLER = 6,
    STRUCTURED_BUFFER = 7,
    READ_WRITE_STRUCTURED_BUFFER = 8,
    BYTE_ADDRESS_BUFFER = 9,
    READ_WRITE_BYTE_ADDRESS_BUFFER = 10,
    ACCELERATION_STRUCTURE = 11,
};

enum class RenderDeviceType : uint32_t {
    UNKNOWN = 0,
    INTEGRATED = 1,
    DISCRETE = 2,
    VIRTUAL = 3,
    CPU = 4,
};

// Bit n means n samples per pixel; identical to the Vulkan sample-count bits.
using RenderSampleCounts = uint32_t;
namespace RenderSampleCount {
enum Bits : uint32_t {
    COUNT_1 = 0x1,
    COUNT_2 = 0x2,
    COUNT_4 = 0x4,
    COUNT_8 = 0x8,
    COUNT_16 = 0x10,
    COUNT_32 = 0x20,
    COUNT_64 = 0x40,
};
}

enum class RenderAccelerationStructureType : uint32_t {
    UNKNOWN = 0,
    TOP_LEVEL = 1,
    BOTTOM_LEVEL = 2,
};

enum class RenderRaytracingShaderSymbolType : uint32_t {
    UNKNOWN = 0,
    RAYGEN = 1,
    MISS = 2,
    CLOSEST_HIT = 3,
    ANY_HIT = 4,
    INTERSECTION = 5,
    CALLABLE = 6,
};

// The mode of a region resolve. The Vulkan back end averages the samples
// whatever the mode; resolveTexture passes AVERAGE.
enum class RenderResolveMode : uint32_t {
    UNKNOWN = 0,
    AVERAGE = 2,
};

// ---------------------------------------------------------------------------
// Pixel formats: UNKNOWN and 74 formats, typeless first in each family.
// ---------------------------------------------------------------------------

enum class RenderFormat : uint32_t {
    UNKNOWN = 0,
    R32G32B32A32_TYPELESS = 1,
    R32G32B32A32_FLOAT,
    R32G32B32A32_UINT,
    R32G32B32A32_SINT,
    R32G32B32_TYPELESS = 5,
    R32G32B32_FLOAT,
    R32G32B32_UINT,
    R32G32B32_SINT,
    R16G16B16A16_TYPELESS = 9,
    R16G16B16A16_FLOAT,
    R16G16B16A16_UNORM,
    R16G16B16A16_UINT,
    R16G16B16A16_SNORM,
    R16G16B16A16_SINT,
    R32G32_TYPELESS = 15,
    R32G32_FLOAT,
    R32G32_UINT,
    R32G32_SINT,
    R8G8B8A8_TYPELESS = 19,
    R8G8B8A8_UNORM,
    R8G8B8A8_UINT,
    R8G8B8A8_SNORM,
    R8G8B8A8_SINT,
    B8G8R8A8_UNORM,
    R16G16_TYPELESS = 25,
    R16G16_FLOAT,
    R16G16_UNORM,
    R16G16_UINT,
    R16G16_SNORM,
    R16G16_SINT,
    R32_TYPELESS = 31,
    D32_FLOAT,
    D32_FLOAT_S8_UINT,
    R32_FLOAT,
    R32_UINT,
    R32_SINT,
    R8G8_TYPELESS = 37,
    R8G8_UNORM,
    R8G8_UINT,
    R8G8_SNORM,
    R8G8_SINT,
    R16_TYPELESS = 42,
    R16_FLOAT,
    D16_UNORM,
    R16_UNORM,
    R16_UINT,
    R16_SNORM,
    R16_SINT,
    R8_TYPELESS = 49,
    R8_UNORM,
    R8_UINT,
    R8_SNORM,
    R8_SINT,
    BC1_TYPELESS = 54,
    BC1_UNORM,
    BC1_UNORM_SRGB,
    BC2_TYPELESS = 57,
    BC2_UNORM,
    BC2_UNORM_SRGB,
    BC3_TYPELESS = 60,
    BC3_UNORM,
    BC3_UNORM_SRGB,
    BC4_TYPELESS = 63,
    BC4_UNORM,
    BC4_SNORM,
    BC5_TYPELESS = 66,
    BC5_UNORM,
    BC5_SNORM,
    BC6H_TYPELESS = 69,
    BC6H_UF16,
    BC6H_SF16,
    BC7_TYPELESS = 72,
    BC7_UNORM,
    BC7_UNORM_SRGB,
    // 10-bit colour with 2-bit alpha, packed in 32 bits: the formats of
    // 10-bit screens' swap chains.
    R10G10B10A2_UNORM = 75,
    B10G10R10A2_UNORM,
};

// The number of formats after UNKNOWN.
inline constexpr uint32_t RenderFormatCount = 76;
static_assert(static_cast<uint32_t>(RenderFormat::B10G10R10A2_UNORM) == RenderFormatCount);

// Bytes per pixel, or per 4x4 block for the block-compressed formats;
// UNKNOWN and values past the last format give 1.
uint32_t RenderFormatSize(RenderFormat format);

// ---------------------------------------------------------------------------
// Small value records.
// ---------------------------------------------------------------------------

struct RenderRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Laid out exactly like a Vulkan viewport.
struct RenderViewport {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float minDepth = 0.0f;
    float maxDepth = 1.0f;
};

struct RenderColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

struct RenderBox {
    int32_t left = 0;
    int32_t top = 0;
    int32_t front = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t back = 0;
};

// A byte range of a buffer for map and unmap; the Vulkan back end ignores it.
struct RenderRange {
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct RenderBufferReference {
    const RenderBuffer* ref = nullptr;
    uint64_t offset = 0;
};

// The descriptor offset is structureByteStride * firstElement.
struct RenderBufferStructuredView {
    uint32_t structureByteStride = 0;
    uint32_t firstElement = 0;
};

struct RenderVertexBufferView {
    RenderBufferReference buffer;
    uint32_t size = 0;
};

// format: R32_UINT, R16_UINT or R8_UINT.
struct RenderIndexBufferView {
    RenderBufferReference buffer;
    uint32_t size = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
};

struct RenderInputSlot {
    uint32_t index = 0;
    uint32_t stride = 0;
    RenderInputSlotClassification classification = RenderInputSlotClassification::UNKNOWN;
};

// The semantic fields serve back ends that bind inputs by name; the Vulkan
// back end binds by location.
struct RenderInputElement {
    const char* semanticName = nullptr;
    uint32_t semanticIndex = 0;
    uint32_t location = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t slotIndex = 0;
    uint32_t alignedByteOffset = 0;
};

struct RenderSpecConstant {
    uint32_t index = 0;
    uint32_t value = 0;
};

// A sample position on a grid of 16 steps across the pixel, -8 to 7.
struct RenderMultisamplingLocation {
    int8_t x = 0;
    int8_t y = 0;
};

struct RenderMultisampling {
    // A single RenderSampleCount bit.
    uint32_t sampleCount = RenderSampleCount::COUNT_1;
    RenderMultisamplingLocation sampleLocations[16] = {};
    bool sampleLocationsEnabled = false;
};

struct RenderComponentMapping {
    RenderSwizzle r = RenderSwizzle::IDENTITY;
    RenderSwizzle g = RenderSwizzle::IDENTITY;
    RenderSwizzle b = RenderSwizzle::IDENTITY;
    RenderSwizzle a = RenderSwizzle::IDENTITY;
};

// access is not read by the Vulkan back end; the renderer passes 2.
struct RenderBufferBarrier {
    RenderBuffer* buffer = nullptr;
    uint32_t access = 0;
};

// layout: the layout the texture moves to.
struct RenderTextureBarrier {
    RenderTexture* texture = nullptr;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
};

struct RenderTextureSubresource {
    uint32_t mipLevel = 0;
    uint32_t arrayIndex = 0;
};

struct RenderTexturePlacedFootprint {
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t rowWidth = 0; // texels per row
    uint64_t offset = 0;   // bytes into the buffer
};

// One side of a texture copy: a subresource of a texture, or an image laid
// out in a buffer.
struct RenderTextureCopyLocation {
    const RenderTexture* texture = nullptr;
    const RenderBuffer* buffer = nullptr;
    RenderTextureCopyType type = RenderTextureCopyType::UNKNOWN;
    union {
        RenderTextureSubresource subresource;
        RenderTexturePlacedFootprint placedFootprint;
    };

    // The footprint is the larger member: starting from it zeroes both.
    RenderTextureCopyLocation() : placedFootprint() {}
};

// A shader group of a ray-tracing pipeline.
struct RenderPipelineProgram {
    uint32_t index = 0;
};

// ---------------------------------------------------------------------------
// Creation descriptions.
// ---------------------------------------------------------------------------

struct RenderBufferDesc {
    uint64_t size = 0;
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    uint32_t flags = RenderBufferFlag::NONE;
    bool committed = false;
};

struct RenderClearDepthStencil {
    float depth = 0.0f;
    uint32_t stencil = 0;
};

// The value a texture will usually be cleared to: a colour, or a depth and
// a stencil value, by format.
struct RenderClearValue {
    RenderFormat format = RenderFormat::UNKNOWN;
    union {
        RenderColor color = {};
        RenderClearDepthStencil depthStencil;
    };
};

struct RenderTextureDesc {
    RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t mipLevels = 0;
    uint32_t arraySize = 0;
    RenderMultisampling multisampling;
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureTiling tiling = RenderTextureTiling::OPTIMAL;
    // A hint; the Vulkan back end does not read it.
    const RenderClearValue* optimizedClearValue = nullptr;
    uint32_t flags = RenderTextureFlag::NONE;
    bool committed = false;
};

// The multisampling whose custom sample locations a render pass over these
// attachments is begun with: the depth attachment's when it has custom
// locations, else that of the first colour attachment that has them; null
// when none has. A pipeline made with the same locations can then be bound
// in the pass also on a device whose sample locations cannot vary within a
// pass (Vulkan's variableSampleLocations false), colour-only passes
// included. Colour attachment descriptions may be null.
inline const RenderMultisampling*
renderPassSampleLocations(const RenderTextureDesc* depth, const RenderTextureDesc* const* colors, uint32_t colorCount) {
    if (depth != nullptr && depth->multisampling.sampleLocationsEnabled) {
        return &depth->multisampling;
    }
    for (uint32_t i = 0; i < colorCount; i++) {
        if (colors[i] != nullptr && colors[i]->multisampling.sampleLocationsEnabled) {
            return &colors[i]->multisampling;
        }
    }
    return nullptr;
}

// Left at its defaults, a view covers every mip level and every array layer
// of its texture with the identity mapping.
struct RenderTextureViewDesc {
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    uint32_t mipLevels = 0xFFFFFFFFu; // all remaining
    uint32_t mipSlice = 0;
    uint32_t arraySize = 0xFFFFFFFFu; // all remaining
    uint32_t arrayIndex = 0;
    RenderComponentMapping componentMapping;
};

struct RenderPoolDesc {
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    uint32_t minBlockCount = 0; // 0 lets the allocator choose
    uint32_t maxBlockCount = 0; // 0 lets the allocator choose
    bool useLinearAlgorithm = false;
    // A hint for back ends that keep buffer-only heaps; the Vulkan back end
    // does not read it.
    bool allowOnlyBuffers = false;
};

struct RenderSamplerDesc {
    RenderFilter minFilter = RenderFilter::UNKNOWN;
    RenderFilter magFilter = RenderFilter::UNKNOWN;
    RenderMipmapMode mipmapMode = RenderMipmapMode::UNKNOWN;
    RenderTextureAddressMode addressU = RenderTextureAddressMode::UNKNOWN;
    RenderTextureAddressMode addressV = RenderTextureAddressMode::UNKNOWN;
    RenderTextureAddressMode addressW = RenderTextureAddressMode::UNKNOWN;
    float mipLODBias = 0.0f;
    uint32_t maxAnisotropy = 0;
    bool anisotropyEnabled = false;
    RenderComparisonFunction comparisonFunc = RenderComparisonFunction::UNKNOWN;
    bool comparisonEnabled = false;
    RenderBorderColor borderColor = RenderBorderColor::UNKNOWN;
    float minLOD = 0.0f;
    float maxLOD = FLT_MAX;
    // Not read by the Vulkan back end.
    uint32_t shaderVisibility = 0;
};

struct RenderDescriptorRange {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    uint32_t count = 0;
    uint32_t binding = 0;
    // count sampler pointers, or null.
    const RenderSampler* const* immutableSampler = nullptr;
};

struct RenderDescriptorSetDesc {
    const RenderDescriptorRange* descriptorRanges = nullptr;
    uint32_t descriptorRangesCount = 0;
    // The last range is a variable-size array of boundlessRangeSize
    // descriptors (0 counts as 1).
    bool lastRangeIsBoundless = false;
    uint32_t boundlessRangeSize = 0;
};

struct RenderPushConstantRange {
    uint32_t binding = 0; // not read by the Vulkan back end
    uint32_t set = 0;     // not read by the Vulkan back end
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t stageFlags = RenderShaderStageFlag::NONE;
};

// Set index n of the layout is the n-th set description.
struct RenderPipelineLayoutDesc {
    const RenderPushConstantRange* pushConstantRanges = nullptr;
    uint32_t pushConstantRangesCount = 0;
    const RenderDescriptorSetDesc* descriptorSetDescs = nullptr;
    uint32_t descriptorSetDescsCount = 0;
};

struct RenderComputePipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* computeShader = nullptr;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderBlendDesc {
    bool blendEnabled = false;
    RenderBlend srcBlend = RenderBlend::ONE;
    RenderBlend dstBlend = RenderBlend::ZERO;
    RenderBlendOperation blendOp = RenderBlendOperation::ADD;
    RenderBlend srcBlendAlpha = RenderBlend::ONE;
    RenderBlend dstBlendAlpha = RenderBlend::ZERO;
    RenderBlendOperation blendOpAlpha = RenderBlendOperation::ADD;
    uint8_t renderTargetWriteMask = RenderColorWriteEnable::ALL;
};

struct RenderStencilOps {
    RenderStencilOp passOp = RenderStencilOp::KEEP;
    RenderStencilOp failOp = RenderStencilOp::KEEP;
    RenderStencilOp depthFailOp = RenderStencilOp::KEEP;
    RenderComparisonFunction stencilFunction = RenderComparisonFunction::ALWAYS;
};

inline constexpr uint32_t RenderMaxRenderTargets = 8;

struct RenderGraphicsPipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* vertexShader = nullptr;
    const RenderShader* geometryShader = nullptr;
    const RenderShader* pixelShader = nullptr;
    RenderComparisonFunction depthFunction = RenderComparisonFunction::UNKNOWN;
    bool depthClipEnabled = false;
    int32_t depthBias = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    bool dynamicDepthBiasEnabled = false;
    bool depthEnabled = false;
    bool depthWriteEnabled = false;
    bool stencilEnabled = false;
    uint32_t stencilReadMask = 0;
    uint32_t stencilWriteMask = 0;
    uint32_t stencilReference = 0;
    RenderStencilOps stencilFrontFace;
    RenderStencilOps stencilBackFace;
    RenderMultisampling multisampling;
    bool alphaToCoverageEnabled = false;
    RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology::UNKNOWN;
    RenderCullMode cullMode = RenderCullMode::UNKNOWN;
    RenderFrontFace frontFace = RenderFrontFace::UNKNOWN;
    RenderFormat renderTargetFormat[RenderMaxRenderTargets] = {};
    RenderBlendDesc renderTargetBlend[RenderMaxRenderTargets] = {};
    uint32_t renderTargetCount = 0; // at most RenderMaxRenderTargets
    bool logicOpEnabled = false;
    RenderLogicOperation logicOp = RenderLogicOperation::UNKNOWN;
    RenderFormat depthTargetFormat = RenderFormat::UNKNOWN; // UNKNOWN for none
    const RenderInputSlot* inputSlots = nullptr;
    uint32_t inputSlotsCount = 0;
    const RenderInputElement* inputElements = nullptr;
    uint32_t inputElementsCount = 0;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderFramebufferDesc {
    const RenderTexture* const* colorAttachments = nullptr;
    const RenderTextureView* const* colorAttachmentViews = nullptr; // or null
    uint32_t colorAttachmentsCount = 0;
    const RenderTexture* depthAttachment = nullptr;
    const RenderTextureView* depthAttachmentView = nullptr;
    bool depthAttachmentReadOnly = false;
};

struct RenderSwapChainDesc {
    SDL_Window* window = nullptr;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t textureCount = 0;
    bool enablePresentWait = false;
    uint32_t maxFrameLatency = 0;
};

struct RenderAccelerationStructureDesc {
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    RenderBufferReference buffer; // where the structure is stored
    uint64_t size = 0;
};

// ---------------------------------------------------------------------------
// Ray tracing.
// ---------------------------------------------------------------------------

struct RenderBottomLevelASMesh {
    RenderBufferReference indexBuffer; // ref null for a non-indexed mesh
    RenderBufferReference vertexBuffer;
    RenderFormat indexFormat = RenderFormat::UNKNOWN; // R32_UINT, R16_UINT or R8_UINT
    RenderFormat vertexFormat = RenderFormat::UNKNOWN;
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
    uint32_t vertexStride = 0;
    bool isOpaque = false;
};

struct RenderBottomLevelASBuildInfo {
    uint32_t meshCount = 0;
    uint32_t primitiveCount = 0; // total triangles
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
    // One back-end geometry record per mesh, read by buildBottomLevelAS.
    std::vector<uint8_t> buildData;
};

struct RenderTopLevelASInstance {
    RenderBufferReference bottomLevelAS;
    uint32_t instanceID = 0;                          // 24 bits used
    uint32_t instanceMask = 0;                        // 8 bits used
    uint32_t instanceContributionToHitGroupIndex = 0; // 24 bits used
    bool cullDisable = false;
    float transform[3][4] = {};
};

struct RenderTopLevelASBuildInfo {
    // 64 bytes per instance; the caller copies it into the instances buffer
    // before the build.
    std::vector<uint8_t> instancesBufferData;
    uint32_t instanceCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
};

struct RenderRaytracingShaderSymbol {
    const char* importName = nullptr; // the entry point in the shader code
    RenderRaytracingShaderSymbolType type = RenderRaytracingShaderSymbolType::UNKNOWN;
    const char* exportName = nullptr; // null: the import name is the symbol's name
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderRaytracingShaderLibrary {
    const RenderShader* shader = nullptr;
    const RenderRaytracingShaderSymbol* symbols = nullptr;
    uint32_t symbolsCount = 0;
};

struct RenderRaytracingHitGroup {
    const char* name = nullptr;
    const char* closestHitName = nullptr;   // may be null
    const char* anyHitName = nullptr;       // may be null
    const char* intersectionName = nullptr; // may be null
};

struct RenderRaytracingPipelineDesc {
    const RenderRaytracingShaderLibrary* libraries = nullptr;
    uint32_t librariesCount = 0;
    const RenderRaytracingHitGroup* hitGroups = nullptr;
    uint32_t hitGroupsCount = 0;
    const RenderPipelineLayout* pipelineLayout = nullptr;
    // Payload and hit-attribute sizes for back ends that declare them; the
    // Vulkan back end does not read them.
    uint32_t maxPayloadSize = 0;
    uint32_t maxAttributeSize = 0;
    uint32_t maxRecursionDepth = 0;
};

struct RenderShaderBindingGroup {
    const RenderPipelineProgram* programs = nullptr;
    uint32_t programsCount = 0;
};

struct RenderShaderBindingGroups {
    RenderShaderBindingGroup rayGen;
    RenderShaderBindingGroup miss;
    RenderShaderBindingGroup hitGroup;
    RenderShaderBindingGroup callable;
};

// One region of a shader binding table.
struct RenderShaderBindingGroupInfo {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t stride = 0;
    uint32_t reserved = 0; // always 0
};

struct RenderShaderBindingGroupsInfo {
    RenderShaderBindingGroupInfo rayGen;
    RenderShaderBindingGroupInfo miss;
    RenderShaderBindingGroupInfo hitGroup;
    RenderShaderBindingGroupInfo callable;
};

struct RenderShaderBindingTableInfo {
    // The table's bytes, uploaded by the caller into a buffer made with
    // SHADER_BINDING_TABLE.
    std::vector<uint8_t> tableBufferData;
    RenderShaderBindingGroupsInfo groups;
};

// ---------------------------------------------------------------------------
// Reported records.
// ---------------------------------------------------------------------------

struct RenderInterfaceCapabilities {
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
};

struct RenderDeviceDescription {
    std::string name = "Unknown";
    RenderDeviceType type = RenderDeviceType::UNKNOWN;
    uint32_t vendor = 0;               // PCI vendor id
    uint64_t driverVersion = 0;        // the driver's own version number
    uint64_t dedicatedVideoMemory = 0; // largest device-local heap, bytes
};

struct RenderDeviceCapabilities {
    bool geometryShader = false;
    bool raytracing = false;
    bool sampleLocations = false;
    bool regionResolve = false;
    bool descriptorIndexing = false;
    bool scalarBlockLayout = false;
    bool bufferDeviceAddress = false;
    bool samplerMirrorClampToEdge = false;
    bool presentWait = false;
    bool displayTiming = false;
    uint64_t maxTextureSize = 0;     // texels along one side of a 2D texture
    bool highVideoMemory = false;    // more than 512 MiB device-local
    bool sharedDeviceMemory = false; // integrated, device-local and CPU-visible memory
};

} // namespace pelvrin
