/*
 * Translates the renderer's own enumerations, flag sets and small structs into their Vulkan
 * counterparts, plus the device type in the other direction. The functions keep no state and
 * depend only on their argument and on constant tables. Enumerations numbered like Vulkan's, but
 * starting at 1, go through minusOne(), those in another order through lookup() or a switch, and
 * flag sets through mapBits(). Much of this rests on the numeric values of the renderer's
 * enumerators, so reordering one of them means changing its table or count here. Nothing is logged
 * for a value without a translation: it comes back as a marker or a neutral default.
 */
#include "pelvrin/vulkan/vulkan_translate.h"

#include <cstddef>

namespace pelvrin {

namespace {

// The same number as the _MAX_ENUM entry that the Vulkan headers put in their enumerations, so a
// failed translation can be compared with, say, VK_FILTER_MAX_ENUM.
constexpr uint32_t EndMarker = 0x7FFFFFFFu;

template <typename T>
constexpr uint32_t raw(T value) {
    return static_cast<uint32_t>(value);
}

// Translation of an enumeration whose values 1..count map to Vulkan 0..count-1.
template <typename VkT, typename T>
constexpr VkT minusOne(T value, uint32_t count) {
    // Zero is tested apart because v - 1 would wrap around. With a count of 3, value 1 gives 0,
    // value 3 gives 2, and 0 or 4 gives the marker.
    const uint32_t v = raw(value);
    if (v == 0 || v > count) {
        return static_cast<VkT>(EndMarker);
    }
    return static_cast<VkT>(v - 1);
}

// Translation through a table indexed by value - 1.
template <typename VkT, typename T, size_t N>
constexpr VkT lookup(T value, const VkT (&table)[N]) {
    // N is deduced from the table, so the accepted range follows the number of entries. With the
    // three entries of CullTable, value 3 reads index 2 and value 4 gives the marker.
    const uint32_t v = raw(value);
    if (v == 0 || v > N) {
        return static_cast<VkT>(EndMarker);
    }
    return table[v - 1];
}

// The position is the key: the entry at index i serves the RenderFormat of value i + 1, so entries
// must stay in that enumeration's order. Too many entries do not compile, but too few do, and the
// rest become zero, which is VK_FORMAT_UNDEFINED. Several entries repeat, so a Vulkan format does
// not lead back to a single RenderFormat.
constexpr VkFormat FormatTable[RenderFormatCount] = {
    // R32G32B32A32
    VK_FORMAT_R32G32B32A32_SFLOAT,
    VK_FORMAT_R32G32B32A32_SFLOAT,
    VK_FORMAT_R32G32B32A32_UINT,
    VK_FORMAT_R32G32B32A32_SINT,
    // R32G32B32
    VK_FORMAT_R32G32B32_SFLOAT,
    VK_FORMAT_R32G32B32_SFLOAT,
    VK_FORMAT_R32G32B32_UINT,
    VK_FORMAT_R32G32B32_SINT,
    // R16G16B16A16
    VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R16G16B16A16_UNORM,
    VK_FORMAT_R16G16B16A16_UINT,
    VK_FORMAT_R16G16B16A16_SNORM,
    VK_FORMAT_R16G16B16A16_SINT,
    // R32G32: the integer variants have no translation.
    VK_FORMAT_R32G32_SFLOAT,
    VK_FORMAT_R32G32_SFLOAT,
    VK_FORMAT_UNDEFINED,
    VK_FORMAT_UNDEFINED,
    // R8G8B8A8, B8G8R8A8
    VK_FORMAT_R8G8B8A8_UNORM,
    VK_FORMAT_R8G8B8A8_UNORM,
    VK_FORMAT_R8G8B8A8_UINT,
    VK_FORMAT_R8G8B8A8_SNORM,
    VK_FORMAT_R8G8B8A8_SINT,
    VK_FORMAT_B8G8R8A8_UNORM,
    // R16G16
    VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_R16G16_UNORM,
    VK_FORMAT_R16G16_UINT,
    VK_FORMAT_R16G16_SNORM,
    VK_FORMAT_R16G16_SINT,
    // R32, D32, D32S8
    VK_FORMAT_R32_SFLOAT,
    VK_FORMAT_D32_SFLOAT,
    VK_FORMAT_D32_SFLOAT_S8_UINT,
    VK_FORMAT_R32_SFLOAT,
    VK_FORMAT_R32_UINT,
    VK_FORMAT_R32_SINT,
    // R8G8
    VK_FORMAT_R8G8_UNORM,
    VK_FORMAT_R8G8_UNORM,
    VK_FORMAT_R8G8_UINT,
    VK_FORMAT_R8G8_SNORM,
    VK_FORMAT_R8G8_SINT,
    // R16, D16
    VK_FORMAT_R16_SFLOAT,
    VK_FORMAT_R16_SFLOAT,
    VK_FORMAT_D16_UNORM,
    VK_FORMAT_R16_UNORM,
    VK_FORMAT_R16_UINT,
    VK_FORMAT_R16_SNORM,
    VK_FORMAT_R16_SINT,
    // R8
    VK_FORMAT_R8_UNORM,
    VK_FORMAT_R8_UNORM,
    VK_FORMAT_R8_UINT,
    VK_FORMAT_R8_SNORM,
    VK_FORMAT_R8_SINT,
    // BC1 to BC7
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
    VK_FORMAT_BC1_RGBA_SRGB_BLOCK,
    VK_FORMAT_BC2_UNORM_BLOCK,
    VK_FORMAT_BC2_UNORM_BLOCK,
    VK_FORMAT_BC2_SRGB_BLOCK,
    VK_FORMAT_BC3_UNORM_BLOCK,
    VK_FORMAT_BC3_UNORM_BLOCK,
    VK_FORMAT_BC3_SRGB_BLOCK,
    VK_FORMAT_BC4_UNORM_BLOCK,
    VK_FORMAT_BC4_UNORM_BLOCK,
    VK_FORMAT_BC4_SNORM_BLOCK,
    VK_FORMAT_BC5_UNORM_BLOCK,
    VK_FORMAT_BC5_UNORM_BLOCK,
    VK_FORMAT_BC5_SNORM_BLOCK,
    VK_FORMAT_BC6H_UFLOAT_BLOCK,
    VK_FORMAT_BC6H_UFLOAT_BLOCK,
    VK_FORMAT_BC6H_SFLOAT_BLOCK,
    VK_FORMAT_BC7_UNORM_BLOCK,
    VK_FORMAT_BC7_UNORM_BLOCK,
    VK_FORMAT_BC7_SRGB_BLOCK,
    // R10G10B10A2, B10G10R10A2
    VK_FORMAT_A2B10G10R10_UNORM_PACK32,
    VK_FORMAT_A2R10G10B10_UNORM_PACK32,
};

// Serves the values 1 to 10. Resolve shares the transfer layouts because Vulkan's resolve command
// takes its images in those.
constexpr VkImageLayout LayoutTable[] = {
    VK_IMAGE_LAYOUT_GENERAL,
    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
    VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, // resolve source
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, // resolve destination
    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
};

// A table is needed because the order departs from Vulkan's: index 4 holds SRC_ALPHA here, while
// the Vulkan factor with value 4 is DST_COLOR.
constexpr VkBlendFactor BlendTable[] = {
    VK_BLEND_FACTOR_ZERO,
    VK_BLEND_FACTOR_ONE,
    VK_BLEND_FACTOR_SRC_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
    VK_BLEND_FACTOR_DST_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
    VK_BLEND_FACTOR_CONSTANT_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
    VK_BLEND_FACTOR_SRC1_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
    VK_BLEND_FACTOR_SRC1_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
};

// Read row by row, from left to right. Value 2 finds SET, which is 15 in Vulkan, where subtracting
// one would have given AND.
constexpr VkLogicOp LogicTable[] = {
    VK_LOGIC_OP_CLEAR,       VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY,       VK_LOGIC_OP_COPY_INVERTED,
    VK_LOGIC_OP_NO_OP,       VK_LOGIC_OP_INVERT,       VK_LOGIC_OP_AND,        VK_LOGIC_OP_NAND,
    VK_LOGIC_OP_OR,          VK_LOGIC_OP_NOR,          VK_LOGIC_OP_XOR,        VK_LOGIC_OP_EQUIVALENT,
    VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE, VK_LOGIC_OP_OR_INVERTED,
};

// Vulkan has one storage buffer type for structured and byte address buffers, read-only or not, so
// four values end in the same one. The acceleration structure type comes from an extension and has
// a number far from the others, out of reach of a plain subtraction.
constexpr VkDescriptorType DescriptorTable[] = {
    VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
    VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
    VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
    VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
    VK_DESCRIPTOR_TYPE_SAMPLER,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, // structured
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, // read-write structured
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, // byte address
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, // read-write byte address
    VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR,
};

constexpr VkCullModeFlagBits CullTable[] = {
    VK_CULL_MODE_NONE,
    VK_CULL_MODE_FRONT_BIT,
    VK_CULL_MODE_BACK_BIT,
};

// Indexed by position, unlike ShaderStageBits below, and the stages stand in a different order
// there. Neither can be copied into the other.
constexpr VkShaderStageFlagBits SymbolStageTable[] = {
    VK_SHADER_STAGE_RAYGEN_BIT_KHR,  VK_SHADER_STAGE_MISS_BIT_KHR,         VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR,
    VK_SHADER_STAGE_ANY_HIT_BIT_KHR, VK_SHADER_STAGE_INTERSECTION_BIT_KHR, VK_SHADER_STAGE_CALLABLE_BIT_KHR,
};

// One renderer flag and the Vulkan bit it turns on, both widened to 32 bits so that a single
// mapBits() serves every flag set.
struct BitPair {
    uint32_t from;
    uint32_t to;
};

// The order of the pairs does not matter, since mapBits() goes through them all and joins the
// results.
constexpr BitPair ShaderStageBits[] = {
    {RenderShaderStageFlag::VERTEX, VK_SHADER_STAGE_VERTEX_BIT},
    {RenderShaderStageFlag::GEOMETRY, VK_SHADER_STAGE_GEOMETRY_BIT},
    {RenderShaderStageFlag::PIXEL, VK_SHADER_STAGE_FRAGMENT_BIT},
    {RenderShaderStageFlag::COMPUTE, VK_SHADER_STAGE_COMPUTE_BIT},
    {RenderShaderStageFlag::RAYGEN, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
    {RenderShaderStageFlag::ANY_HIT, VK_SHADER_STAGE_ANY_HIT_BIT_KHR},
    {RenderShaderStageFlag::CLOSEST_HIT, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR},
    {RenderShaderStageFlag::MISS, VK_SHADER_STAGE_MISS_BIT_KHR},
    {RenderShaderStageFlag::CALLABLE, VK_SHADER_STAGE_CALLABLE_BIT_KHR},
};

// Scratch memory maps to plain storage usage because Vulkan asks for that on scratch buffers.
// FORMATTED gives only the uniform texel usage here: the storage texel usage depends on two flags
// at once, which a pair cannot express, so toVkBufferUsageFlags() adds it.
constexpr BitPair BufferUsageBits[] = {
    {RenderBufferFlag::VERTEX, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT},
    {RenderBufferFlag::INDEX, VK_BUFFER_USAGE_INDEX_BUFFER_BIT},
    {RenderBufferFlag::STORAGE, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
    {RenderBufferFlag::CONSTANT, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT},
    {RenderBufferFlag::FORMATTED, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT},
    {RenderBufferFlag::ACCELERATION_STRUCTURE, VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR},
    {RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT,
     VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR},
    {RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
    {RenderBufferFlag::SHADER_BINDING_TABLE, VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR},
};

// There is no pair for sampled or transfer usage, so the result of toVkImageUsageFlags() never
// carries them.
constexpr BitPair ImageUsageBits[] = {
    {RenderTextureFlag::RENDER_TARGET, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT},
    {RenderTextureFlag::DEPTH_TARGET, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
    {RenderTextureFlag::STORAGE, VK_IMAGE_USAGE_STORAGE_BIT},
};

template <size_t N>
constexpr uint32_t mapBits(uint32_t flags, const BitPair (&pairs)[N]) {
    // Flags without a pair are dropped silently, and no flags give 0. For VERTEX and PIXEL
    // together the result is 0x1 | 0x10 = 0x11.
    uint32_t result = 0;
    for (const BitPair& pair : pairs) {
        if (flags & pair.from) {
            result |= pair.to;
        }
    }
    return result;
}

} // namespace

// Does not use lookup(), because failure here must read as VK_FORMAT_UNDEFINED and not as the
// marker. A value out of range therefore looks the same as a format that the table leaves
// undefined.
VkFormat toVk(RenderFormat format) {
    const uint32_t v = raw(format);
    if (v == 0 || v > RenderFormatCount) {
        return VK_FORMAT_UNDEFINED;
    }
    return FormatTable[v - 1];
}

// Only three formats can be index formats, and any other gives the _MAX_ENUM value. The 8-bit type
// is an extension to core Vulkan, so the device must support it.
VkIndexType toVkIndexType(RenderFormat format) {
    switch (format) {
    case RenderFormat::R32_UINT:
        return VK_INDEX_TYPE_UINT32;
    case RenderFormat::R16_UINT:
        return VK_INDEX_TYPE_UINT16;
    case RenderFormat::R8_UINT:
        return VK_INDEX_TYPE_UINT8_EXT;
    default:
        return VK_INDEX_TYPE_MAX_ENUM;
    }
}

// Values 1 to 3 become VK_IMAGE_TYPE_1D, 2D and 3D.
VkImageType toVk(RenderTextureDimension dimension) { return minusOne<VkImageType>(dimension, 3); }

// Without a default case the compiler can warn when an enumerator is added. The return after the
// switch catches values outside the enumeration.
VkImageTiling toVk(RenderTextureTiling tiling) {
    switch (tiling) {
    case RenderTextureTiling::OPTIMAL:
        return VK_IMAGE_TILING_OPTIMAL;
    case RenderTextureTiling::LINEAR:
        return VK_IMAGE_TILING_LINEAR;
    }
    return VK_IMAGE_TILING_MAX_ENUM;
}

// The number is passed on unchanged, so RenderSwizzle must be numbered as VkComponentSwizzle is,
// from identity at 0 to A at 6. Anything above A leaves the channel as it is.
VkComponentSwizzle toVk(RenderSwizzle swizzle) {
    const uint32_t v = raw(swizzle);
    return v > raw(RenderSwizzle::A) ? VK_COMPONENT_SWIZZLE_IDENTITY : static_cast<VkComponentSwizzle>(v);
}

VkComponentMapping toVk(const RenderComponentMapping& mapping) {
    return VkComponentMapping{toVk(mapping.r), toVk(mapping.g), toVk(mapping.b), toVk(mapping.a)};
}

// Zero and values past the table give UNDEFINED. Vulkan accepts that as the old layout of a
// barrier, where it allows the contents to be discarded, but not as the layout to change to.
VkImageLayout toVk(RenderTextureLayout layout) {
    const uint32_t v = raw(layout);
    if (v == 0 || v > std::size(LayoutTable)) {
        return VK_IMAGE_LAYOUT_UNDEFINED;
    }
    return LayoutTable[v - 1];
}

VkFilter toVk(RenderFilter filter) { return minusOne<VkFilter>(filter, 2); }

VkSamplerMipmapMode toVk(RenderMipmapMode mode) { return minusOne<VkSamplerMipmapMode>(mode, 2); }

// The fifth mode, mirror clamp to edge, is optional in Vulkan and needs device support.
VkSamplerAddressMode toVk(RenderTextureAddressMode mode) { return minusOne<VkSamplerAddressMode>(mode, 5); }

VkCompareOp toVk(RenderComparisonFunction function) { return minusOne<VkCompareOp>(function, 8); }

// Vulkan alternates float and integer versions of each colour, and the formula picks the float
// ones: 1, 2 and 3 become 0, 2 and 4, which are transparent black, opaque black and opaque white.
VkBorderColor toVk(RenderBorderColor color) {
    const uint32_t v = raw(color);
    if (v == 0 || v > 3) {
        return VK_BORDER_COLOR_MAX_ENUM;
    }
    return static_cast<VkBorderColor>(2 * v - 2);
}

// Six values, from point list at 1 to triangle fan at 6. Topologies with adjacency and patches lie
// beyond the count and give the marker.
VkPrimitiveTopology toVk(RenderPrimitiveTopology topology) { return minusOne<VkPrimitiveTopology>(topology, 6); }

// With restart on, a reserved index value ends one strip and begins the next within a single draw.
// Every topology other than the two strips gets false, fans included.
bool usesPrimitiveRestart(RenderPrimitiveTopology topology) {
    return topology == RenderPrimitiveTopology::LINE_STRIP || topology == RenderPrimitiveTopology::TRIANGLE_STRIP;
}

VkCullModeFlagBits toVk(RenderCullMode mode) { return lookup(mode, CullTable); }

// There is no failure value: whatever is not counter-clockwise is taken as clockwise.
VkFrontFace toVk(RenderFrontFace face) {
    return face == RenderFrontFace::COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
}

VkBlendFactor toVk(RenderBlend blend) { return lookup(blend, BlendTable); }

// The order must be add, subtract, reverse subtract, min, max, as in Vulkan's first five
// operations.
VkBlendOp toVk(RenderBlendOperation operation) { return minusOne<VkBlendOp>(operation, 5); }

VkLogicOp toVk(RenderLogicOperation operation) { return lookup(operation, LogicTable); }

VkStencilOp toVk(RenderStencilOp operation) { return minusOne<VkStencilOp>(operation, 8); }

VkVertexInputRate toVk(RenderInputSlotClassification classification) {
    return minusOne<VkVertexInputRate>(classification, 2);
}

VkDescriptorType toVk(RenderDescriptorRangeType type) { return lookup(type, DescriptorTable); }

// Spelled out by name, so it does not depend on how the renderer numbers the two types.
VkAccelerationStructureTypeKHR toVk(RenderAccelerationStructureType type) {
    switch (type) {
    case RenderAccelerationStructureType::TOP_LEVEL:
        return VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    case RenderAccelerationStructureType::BOTTOM_LEVEL:
        return VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    default:
        return VK_ACCELERATION_STRUCTURE_TYPE_MAX_ENUM_KHR;
    }
}

// Gives the one stage of a single symbol, where toVkShaderStageFlags() takes a set of flags and
// may return several bits.
VkShaderStageFlagBits toVk(RenderRaytracingShaderSymbolType type) { return lookup(type, SymbolStageTable); }

VkShaderStageFlags toVkShaderStageFlags(uint32_t stageFlags) { return mapBits(stageFlags, ShaderStageBits); }

// Passed through unchanged, so the mask must use Vulkan's bits: 1 for red, 2 for green, 4 for blue
// and 8 for alpha. 0xF writes all four channels.
VkColorComponentFlags toVkColorComponentFlags(uint8_t writeMask) { return writeMask; }

VkBufferUsageFlags toVkBufferUsageFlags(uint32_t bufferFlags) {
    VkBufferUsageFlags usage = mapBits(bufferFlags, BufferUsageBits);
    // A formatted buffer that shaders also write needs the storage texel usage too. With both
    // flags set, the result is 0x4 | 0x20 | 0x8 = 0x2C.
    if ((bufferFlags & RenderBufferFlag::FORMATTED) && (bufferFlags & RenderBufferFlag::STORAGE)) {
        usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    }
    return usage;
}

VkImageUsageFlags toVkImageUsageFlags(uint32_t textureFlags) { return mapBits(textureFlags, ImageUsageBits); }

// Vulkan demands this creation flag on an image from which cube views are made.
VkImageCreateFlags toVkImageCreateFlags(uint32_t textureFlags) {
    return (textureFlags & RenderTextureFlag::CUBE) ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
}

// Works because each Vulkan sample bit has the value of its count: 4 samples is bit 0x4. The count
// must be a power of two from 1 to 64, which is not checked; 3 would come out as two bits.
VkSampleCountFlagBits toVkSampleCount(uint32_t sampleCount) { return static_cast<VkSampleCountFlagBits>(sampleCount); }

// The one translation from Vulkan to the renderer. The default also takes in
// VK_PHYSICAL_DEVICE_TYPE_OTHER.
RenderDeviceType toRenderDeviceType(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return RenderDeviceType::INTEGRATED;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return RenderDeviceType::DISCRETE;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return RenderDeviceType::VIRTUAL;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return RenderDeviceType::CPU;
    default:
        return RenderDeviceType::UNKNOWN;
    }
}

VkRect2D toVk(const RenderRect& rect) {
    // An inverted rectangle is empty rather than four billion texels wide.
    const int64_t width = int64_t(rect.right) - int64_t(rect.left);
    // The subtraction is done in 64 bits because the distance between two 32-bit edges may not fit
    // in 32 signed bits. Edges of 10 and 5 give -5, which becomes an extent of 0. The offset is
    // passed on even when negative, though Vulkan does not accept a negative offset in a scissor.
    const int64_t height = int64_t(rect.bottom) - int64_t(rect.top);
    VkRect2D result;
    result.offset = VkOffset2D{rect.left, rect.top};
    result.extent =
        VkExtent2D{width > 0 ? static_cast<uint32_t>(width) : 0u, height > 0 ? static_cast<uint32_t>(height) : 0u};
    return result;
}

// These checks stop the build if the two structs ever differ in size or in where a field lies,
// which is the condition for handing Vulkan an array of one as an array of the other. The toVk()
// below copies field by field and does not depend on them.
static_assert(sizeof(RenderViewport) == sizeof(VkViewport));
static_assert(offsetof(RenderViewport, x) == offsetof(VkViewport, x));
static_assert(offsetof(RenderViewport, y) == offsetof(VkViewport, y));
static_assert(offsetof(RenderViewport, width) == offsetof(VkViewport, width));
static_assert(offsetof(RenderViewport, height) == offsetof(VkViewport, height));
static_assert(offsetof(RenderViewport, minDepth) == offsetof(VkViewport, minDepth));
static_assert(offsetof(RenderViewport, maxDepth) == offsetof(VkViewport, maxDepth));

VkViewport toVk(const RenderViewport& viewport) {
    return VkViewport{viewport.x, viewport.y, viewport.width, viewport.height, viewport.minDepth, viewport.maxDepth};
}

} // namespace pelvrin
