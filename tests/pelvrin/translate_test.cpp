/*
 * Checks the functions that translate between the renderer's own enumerations, flag sets and small
 * structures and their Vulkan counterparts, using plain values and no Vulkan device. Enumerations
 * mostly go through checkEnum, which walks a table of expected results by number and then tries
 * numbers outside the table, with the fallback for those given by the caller. Flag sets are
 * compared as whole masks, so a bit too many fails just like a bit too few. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pelvrin/vulkan/vulkan_translate.h"

using namespace pelvrin;

namespace {

// The value Vulkan gives its MAX_ENUM constants. The translations checked against it return it for
// a number they don't know, so a caller can tell "no such value" from a real result, even where 0
// is a real result.
constexpr uint32_t EndMarker = 0x7FFFFFFF;

// Checks value n of the enumeration against expected[n - first], and that
// values outside [first, first + size) give `outside`.
template <typename E, typename V>
void checkEnum(const std::vector<V>& expected, uint32_t first, uint32_t outside) {
    // The position in the table is what ties an entry to its number, so the tables must follow the
    // numeric order of E without gaps; an entry put in the middle shifts all that follow. Both
    // sides are compared as uint32_t, which lets one template serve Vulkan enumerations of
    // different types.
    for (uint32_t i = 0; i < expected.size(); i++) {
        const uint32_t value = first + i;
        // The expectation below sits on one line for all values, so without the trace a failure
        // would not tell which number was translated.
        SCOPED_TRACE(value);
        EXPECT_EQ(static_cast<uint32_t>(toVk(static_cast<E>(value))), static_cast<uint32_t>(expected[i]));
    }
    // Takes the two numbers right after the table and two very large ones. For a table of 3
    // entries starting at 1 these are 4, 5, 0x7FFFFFFF and 0xFFFFFFFF.
    std::vector<uint32_t> beyond = {uint32_t(first + expected.size()), uint32_t(first + expected.size() + 1),
                                    0x7FFFFFFFu, 0xFFFFFFFFu};
    // With first at 0, the number 0 has its own table entry and was checked above; trying it here
    // as well would demand the fallback for a listed value.
    if (first > 0) {
        beyond.push_back(0);
    }
    for (uint32_t value : beyond) {
        // A cast to a one-byte enumeration keeps just the low 8 bits: 0x7FFFFFFF and 0xFFFFFFFF
        // would both arrive as 0xFF, and the trace would name a number that was never passed. Such
        // values are skipped.
        if constexpr (sizeof(E) == 1) {
            if (value > 0xFF) {
                continue;
            }
        }
        SCOPED_TRACE(value);
        EXPECT_EQ(static_cast<uint32_t>(toVk(static_cast<E>(value))), outside);
    }
}

} // namespace

// In these enumerations number n stands for Vulkan's n - 1, as Vulkan counts from 0 and the
// renderer from 1. The number 0 is the case to watch: a bare subtraction would wrap it to
// 0xFFFFFFFF, while checkEnum expects the end marker.
TEST(VulkanTranslateTest, ValueMinusOneEnumerations) {
    // E is spelled out because it can't be deduced from the arguments; V follows from the element
    // type of the vector.
    checkEnum<RenderTextureDimension>(std::vector{VK_IMAGE_TYPE_1D, VK_IMAGE_TYPE_2D, VK_IMAGE_TYPE_3D}, 1, EndMarker);
    checkEnum<RenderFilter>(std::vector{VK_FILTER_NEAREST, VK_FILTER_LINEAR}, 1, EndMarker);
    checkEnum<RenderMipmapMode>(std::vector{VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_MIPMAP_MODE_LINEAR}, 1,
                                EndMarker);
    checkEnum<RenderTextureAddressMode>(
        std::vector{VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
                    VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
                    VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE},
        1, EndMarker);
    // Eight entries, so 8 gives VK_COMPARE_OP_ALWAYS, which is 7 in Vulkan, and 9 is the first
    // number that must give the end marker.
    checkEnum<RenderComparisonFunction>(std::vector{VK_COMPARE_OP_NEVER, VK_COMPARE_OP_LESS, VK_COMPARE_OP_EQUAL,
                                                    VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_GREATER,
                                                    VK_COMPARE_OP_NOT_EQUAL, VK_COMPARE_OP_GREATER_OR_EQUAL,
                                                    VK_COMPARE_OP_ALWAYS},
                                        1, EndMarker);
    checkEnum<RenderPrimitiveTopology>(
        std::vector{VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
                    VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
                    VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN},
        1, EndMarker);
    checkEnum<RenderBlendOperation>(std::vector{VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT,
                                                VK_BLEND_OP_MIN, VK_BLEND_OP_MAX},
                                    1, EndMarker);
    checkEnum<RenderStencilOp>(std::vector{VK_STENCIL_OP_KEEP, VK_STENCIL_OP_ZERO, VK_STENCIL_OP_REPLACE,
                                           VK_STENCIL_OP_INCREMENT_AND_CLAMP, VK_STENCIL_OP_DECREMENT_AND_CLAMP,
                                           VK_STENCIL_OP_INVERT, VK_STENCIL_OP_INCREMENT_AND_WRAP,
                                           VK_STENCIL_OP_DECREMENT_AND_WRAP},
                               1, EndMarker);
    checkEnum<RenderInputSlotClassification>(std::vector{VK_VERTEX_INPUT_RATE_VERTEX, VK_VERTEX_INPUT_RATE_INSTANCE}, 1,
                                             EndMarker);
}

// Here subtracting one is not enough for the enumerations as a group: the orders differ, Vulkan
// has values in between that are not used, or several numbers share one result.
TEST(VulkanTranslateTest, TableEnumerations) {
    // The first four factors still follow n - 1, then the orders part: 5 is
    // VK_BLEND_FACTOR_SRC_ALPHA, which is 6 in Vulkan, where a subtraction would give 4,
    // VK_BLEND_FACTOR_DST_COLOR.
    checkEnum<RenderBlend>(std::vector{VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_SRC_COLOR,
                                       VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_FACTOR_SRC_ALPHA,
                                       VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_DST_ALPHA,
                                       VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_DST_COLOR,
                                       VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
                                       VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
                                       VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
                                       VK_BLEND_FACTOR_SRC1_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA},
                           1, EndMarker);
    // The number 2 is VK_LOGIC_OP_SET, which comes last in Vulkan with the value 15.
    checkEnum<RenderLogicOperation>(
        std::vector{VK_LOGIC_OP_CLEAR, VK_LOGIC_OP_SET, VK_LOGIC_OP_COPY, VK_LOGIC_OP_COPY_INVERTED, VK_LOGIC_OP_NO_OP,
                    VK_LOGIC_OP_INVERT, VK_LOGIC_OP_AND, VK_LOGIC_OP_NAND, VK_LOGIC_OP_OR, VK_LOGIC_OP_NOR,
                    VK_LOGIC_OP_XOR, VK_LOGIC_OP_EQUIVALENT, VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED,
                    VK_LOGIC_OP_OR_REVERSE, VK_LOGIC_OP_OR_INVERTED},
        1, EndMarker);
    // Numbers 7 to 10 all become a storage buffer, so the translation can't be turned round to get
    // the range type back.
    checkEnum<RenderDescriptorRangeType>(
        std::vector{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
                    VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                    VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR},
        1, EndMarker);
    // The number 4 must give the end marker, although 4 - 1 = 3 is a valid Vulkan mode that culls
    // both faces.
    checkEnum<RenderCullMode>(std::vector{VK_CULL_MODE_NONE, VK_CULL_MODE_FRONT_BIT, VK_CULL_MODE_BACK_BIT}, 1,
                              EndMarker);
    // Vulkan places an integer variant after each float colour, so the results are 0, 2 and 4 for
    // the numbers 1, 2 and 3.
    checkEnum<RenderBorderColor>(std::vector{VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
                                             VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE},
                                 1, EndMarker);
    checkEnum<RenderAccelerationStructureType>(
        std::vector{VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR}, 1,
        EndMarker);
    // The results are single stage bits, and their order differs from the numbers: 2 gives the
    // miss bit 0x800, while 3 gives the closest-hit bit 0x400.
    checkEnum<RenderRaytracingShaderSymbolType>(
        std::vector{VK_SHADER_STAGE_RAYGEN_BIT_KHR, VK_SHADER_STAGE_MISS_BIT_KHR, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR,
                    VK_SHADER_STAGE_ANY_HIT_BIT_KHR, VK_SHADER_STAGE_INTERSECTION_BIT_KHR,
                    VK_SHADER_STAGE_CALLABLE_BIT_KHR},
        1, EndMarker);
    // Tiling starts at 0: optimal.
    checkEnum<RenderTextureTiling>(std::vector{VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_TILING_LINEAR}, 0, EndMarker);
}

TEST(VulkanTranslateTest, EnumerationsWithTheirOwnFallback) {
    // Layouts: 0 and anything unlisted are UNDEFINED, not the end marker.
    checkEnum<RenderTextureLayout>(
        std::vector{VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                    VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
        0, VK_IMAGE_LAYOUT_UNDEFINED);
    // Swizzles keep their number; 7 and above are IDENTITY.
    checkEnum<RenderSwizzle>(std::vector{VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_ZERO,
                                         VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G,
                                         VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_A},
                             0, VK_COMPONENT_SWIZZLE_IDENTITY);
    // checkEnum leaves out its two huge values for an enumeration of one byte, so the largest
    // number that fits in a byte is tried on its own.
    EXPECT_EQ(toVk(static_cast<RenderSwizzle>(0xFF)), VK_COMPONENT_SWIZZLE_IDENTITY);
    // Only COUNTER_CLOCKWISE is counter-clockwise.
    checkEnum<RenderFrontFace>(
        std::vector{VK_FRONT_FACE_CLOCKWISE, VK_FRONT_FACE_CLOCKWISE, VK_FRONT_FACE_COUNTER_CLOCKWISE}, 0,
        VK_FRONT_FACE_CLOCKWISE);
}

// The four channels get four different swizzles, so channels swapped or copied from one another
// would show. The third is the unlisted number 9, which must fall back to IDENTITY without
// disturbing its neighbours.
TEST(VulkanTranslateTest, ComponentMappingMapsEachChannel) {
    const RenderComponentMapping mapping{RenderSwizzle::B, RenderSwizzle::ZERO, static_cast<RenderSwizzle>(9),
                                         RenderSwizzle::ONE};
    const VkComponentMapping vk = toVk(mapping);
    EXPECT_EQ(vk.r, VK_COMPONENT_SWIZZLE_B);
    EXPECT_EQ(vk.g, VK_COMPONENT_SWIZZLE_ZERO);
    EXPECT_EQ(vk.b, VK_COMPONENT_SWIZZLE_IDENTITY);
    EXPECT_EQ(vk.a, VK_COMPONENT_SWIZZLE_ONE);
    const VkComponentMapping identity = toVk(RenderComponentMapping{});
    // VK_COMPONENT_SWIZZLE_IDENTITY is 0, so the four values joined by OR equal it just when all
    // of them do.
    EXPECT_EQ(identity.r | identity.g | identity.b | identity.a, VK_COMPONENT_SWIZZLE_IDENTITY);
}

TEST(VulkanTranslateTest, IndexFormats) {
    EXPECT_EQ(toVkIndexType(RenderFormat::R32_UINT), VK_INDEX_TYPE_UINT32);
    EXPECT_EQ(toVkIndexType(RenderFormat::R16_UINT), VK_INDEX_TYPE_UINT16);
    EXPECT_EQ(toVkIndexType(RenderFormat::R8_UINT), VK_INDEX_TYPE_UINT8_EXT);
    // Near misses are refused too: a signed format of 32 bits and a float format of 16 bits have
    // the width of an index but are not index formats.
    for (RenderFormat other :
         {RenderFormat::UNKNOWN, RenderFormat::R32_SINT, RenderFormat::R16_FLOAT, static_cast<RenderFormat>(75)}) {
        EXPECT_EQ(toVkIndexType(other), VK_INDEX_TYPE_MAX_ENUM);
    }
}

TEST(VulkanTranslateTest, StripTopologiesUsePrimitiveRestart) {
    // Runs over the six listed topologies, 1 to 6, and one unlisted number on either side. A
    // triangle fan and the unlisted 0 and 7 must answer false.
    for (uint32_t value = 0; value <= 7; value++) {
        const auto topology = static_cast<RenderPrimitiveTopology>(value);
        const bool strip =
            topology == RenderPrimitiveTopology::LINE_STRIP || topology == RenderPrimitiveTopology::TRIANGLE_STRIP;
        EXPECT_EQ(usesPrimitiveRestart(topology), strip) << value;
    }
}

TEST(VulkanTranslateTest, BitSets) {
    // Plain integers on both sides let one structure serve shader stages and buffer usages, and
    // allow masks that combine flags or contain unlisted bits.
    struct Case {
        uint32_t from;
        uint32_t to;
    };
    // Shader stages: 0x100 and unlisted bits are dropped.
    const Case stages[] = {
        {RenderShaderStageFlag::VERTEX, VK_SHADER_STAGE_VERTEX_BIT},
        {RenderShaderStageFlag::GEOMETRY, VK_SHADER_STAGE_GEOMETRY_BIT},
        {RenderShaderStageFlag::PIXEL, VK_SHADER_STAGE_FRAGMENT_BIT},
        {RenderShaderStageFlag::COMPUTE, VK_SHADER_STAGE_COMPUTE_BIT},
        {RenderShaderStageFlag::RAYGEN, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
        {RenderShaderStageFlag::ANY_HIT, VK_SHADER_STAGE_ANY_HIT_BIT_KHR},
        {RenderShaderStageFlag::CLOSEST_HIT, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR},
        {RenderShaderStageFlag::MISS, VK_SHADER_STAGE_MISS_BIT_KHR},
        {RenderShaderStageFlag::CALLABLE, VK_SHADER_STAGE_CALLABLE_BIT_KHR},
        {0x100, 0},
        {0x80000400, 0},
        {RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL | 0x100,
         VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT},
    };
    for (const Case& c : stages) {
        EXPECT_EQ(toVkShaderStageFlags(c.from), c.to) << std::hex << c.from;
    }

    using namespace RenderBufferFlag;
    // FORMATTED and STORAGE depend on each other: together they give a third bit, the storage
    // texel buffer, that neither gives alone. A translation that handled flag by flag would miss
    // it. UNORDERED_ACCESS adds nothing, alone or next to STORAGE.
    const Case buffers[] = {
        {VERTEX, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT},
        {INDEX, VK_BUFFER_USAGE_INDEX_BUFFER_BIT},
        {STORAGE, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
        {CONSTANT, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT},
        {FORMATTED, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT},
        {FORMATTED | STORAGE, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT |
                                  VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT},
        {ACCELERATION_STRUCTURE, VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR},
        {ACCELERATION_STRUCTURE_INPUT, VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR},
        {ACCELERATION_STRUCTURE_SCRATCH, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
        {SHADER_BINDING_TABLE, VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR},
        {UNORDERED_ACCESS, 0},
        {STORAGE | UNORDERED_ACCESS, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
    };
    for (const Case& c : buffers) {
        EXPECT_EQ(toVkBufferUsageFlags(c.from), c.to) << std::hex << c.from;
    }

    EXPECT_EQ(toVkImageUsageFlags(RenderTextureFlag::RENDER_TARGET), VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    EXPECT_EQ(toVkImageUsageFlags(RenderTextureFlag::DEPTH_TARGET), VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    EXPECT_EQ(toVkImageUsageFlags(RenderTextureFlag::STORAGE), VK_IMAGE_USAGE_STORAGE_BIT);
    // One set of texture flags feeds two Vulkan masks. CUBE belongs to the creation flags and must
    // leave no trace in the usage; the render target and storage flags are the other way round, as
    // checked two lines further down.
    EXPECT_EQ(toVkImageUsageFlags(RenderTextureFlag::CUBE | 0x8 | 0x20), 0u);
    EXPECT_EQ(toVkImageCreateFlags(RenderTextureFlag::CUBE), VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT);
    EXPECT_EQ(toVkImageCreateFlags(RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::STORAGE), 0u);

    const uint8_t writeMask = RenderColorWriteEnable::RED | RenderColorWriteEnable::ALPHA;
    EXPECT_EQ(toVkColorComponentFlags(writeMask), VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_A_BIT);
    EXPECT_EQ(toVkColorComponentFlags(RenderColorWriteEnable::ALL),
              VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                  VK_COLOR_COMPONENT_A_BIT);

    // Vulkan's sample count bits have the value of the count itself, such as 4 for
    // VK_SAMPLE_COUNT_4_BIT, so the number must come through unchanged.
    for (uint32_t count : {1u, 2u, 4u, 8u, 16u, 32u, 64u}) {
        EXPECT_EQ(static_cast<uint32_t>(toVkSampleCount(count)), count);
    }
    EXPECT_EQ(toVkSampleCount(RenderSampleCount::COUNT_4), VK_SAMPLE_COUNT_4_BIT);
}

// The one translation here that goes from Vulkan to the renderer. Vulkan's types are numbered 0 to
// 4, so 5 is the first number beyond them and must give UNKNOWN rather than a neighbouring type.
TEST(VulkanTranslateTest, DeviceTypes) {
    EXPECT_EQ(toRenderDeviceType(VK_PHYSICAL_DEVICE_TYPE_OTHER), RenderDeviceType::UNKNOWN);
    EXPECT_EQ(toRenderDeviceType(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU), RenderDeviceType::INTEGRATED);
    EXPECT_EQ(toRenderDeviceType(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), RenderDeviceType::DISCRETE);
    EXPECT_EQ(toRenderDeviceType(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU), RenderDeviceType::VIRTUAL);
    EXPECT_EQ(toRenderDeviceType(VK_PHYSICAL_DEVICE_TYPE_CPU), RenderDeviceType::CPU);
    EXPECT_EQ(toRenderDeviceType(static_cast<VkPhysicalDeviceType>(5)), RenderDeviceType::UNKNOWN);
}

TEST(VulkanTranslateTest, RectanglesAndViewports) {
    // RenderRect holds edges while Vulkan wants an offset and a size: 330 - 10 = 320 wide and 220
    // - (-20) = 240 high. The negative offset is passed on, not clamped.
    const VkRect2D rect = toVk(RenderRect{10, -20, 330, 220});
    EXPECT_EQ(rect.offset.x, 10);
    EXPECT_EQ(rect.offset.y, -20);
    EXPECT_EQ(rect.extent.width, 320u);
    EXPECT_EQ(rect.extent.height, 240u);

    // An inverted rectangle is empty, not four billion texels wide.
    const VkRect2D inverted = toVk(RenderRect{100, 100, 50, 40});
    // 50 - 100 is -50, which as an unsigned extent would read 4294967246; the result must be 0
    // instead.
    EXPECT_EQ(inverted.extent.width, 0u);
    EXPECT_EQ(inverted.extent.height, 0u);
    // The widest possible rectangle: INT32_MAX - INT32_MIN is 4294967295, which fits the unsigned
    // extent but overflows a signed 32-bit subtraction.
    const VkRect2D huge = toVk(RenderRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
    EXPECT_EQ(huge.extent.width, 0xFFFFFFFFu);

    const VkViewport viewport = toVk(RenderViewport{1.5f, 2.5f, 640.0f, 480.0f, 0.25f, 0.75f});
    EXPECT_EQ(viewport.x, 1.5f);
    EXPECT_EQ(viewport.y, 2.5f);
    EXPECT_EQ(viewport.width, 640.0f);
    EXPECT_EQ(viewport.height, 480.0f);
    EXPECT_EQ(viewport.minDepth, 0.25f);
    EXPECT_EQ(viewport.maxDepth, 0.75f);
}
