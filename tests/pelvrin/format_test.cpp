/*
 * Checks each RenderFormat against one table that holds its numeric value, its Vulkan format and
 * its size in bytes. The first test walks the table and compares it with toVk and
 * RenderFormatSize, the second feeds both functions values that lie outside it, and the third
 * compares the sizes with Vulkan's format traits, so a mistake made alike in the table and in
 * RenderFormatSize still shows. Rows must stay in order of value, since the row index is expected
 * to be the value minus one.
 */
#include <gtest/gtest.h>
#include <vulkan/vulkan_format_traits.hpp>

#include "pelvrin/render_types.h"
#include "pelvrin/vulkan/vulkan_translate.h"

using pelvrin::RenderFormat;
using pelvrin::RenderFormatSize;
using pelvrin::toVk;

namespace {

// One row of expectations. The value is written out by hand beside the enumerator, so renumbering
// the enumeration makes the first test fail.
struct FormatCase {
    RenderFormat format;
    uint32_t value;
    VkFormat vk;
    uint32_t size;
};

// Adds the RenderFormat:: and VK_FORMAT_ prefixes to keep the rows short. It is undefined right
// after the table so that the one-letter name does not reach later code.
#define F(name, value, vk, size)                                                                                       \
    FormatCase { RenderFormat::name, value, VK_FORMAT_##vk, size }

// Typeless formats are expected to become a concrete Vulkan format: SFLOAT for 32-bit and 16-bit
// channels, UNORM for 8-bit channels and block compression, except BC6H, which becomes UFLOAT. The
// two 10-bit formats look reversed because Vulkan names packed formats from the highest bit down,
// so R10G10B10A2 matches A2B10G10R10.
const FormatCase FormatCases[] = {
    F(R32G32B32A32_TYPELESS, 1, R32G32B32A32_SFLOAT, 16),
    F(R32G32B32A32_FLOAT, 2, R32G32B32A32_SFLOAT, 16),
    F(R32G32B32A32_UINT, 3, R32G32B32A32_UINT, 16),
    F(R32G32B32A32_SINT, 4, R32G32B32A32_SINT, 16),
    F(R32G32B32_TYPELESS, 5, R32G32B32_SFLOAT, 12),
    F(R32G32B32_FLOAT, 6, R32G32B32_SFLOAT, 12),
    F(R32G32B32_UINT, 7, R32G32B32_UINT, 12),
    F(R32G32B32_SINT, 8, R32G32B32_SINT, 12),
    F(R16G16B16A16_TYPELESS, 9, R16G16B16A16_SFLOAT, 8),
    F(R16G16B16A16_FLOAT, 10, R16G16B16A16_SFLOAT, 8),
    F(R16G16B16A16_UNORM, 11, R16G16B16A16_UNORM, 8),
    F(R16G16B16A16_UINT, 12, R16G16B16A16_UINT, 8),
    F(R16G16B16A16_SNORM, 13, R16G16B16A16_SNORM, 8),
    F(R16G16B16A16_SINT, 14, R16G16B16A16_SINT, 8),
    F(R32G32_TYPELESS, 15, R32G32_SFLOAT, 8),
    F(R32G32_FLOAT, 16, R32G32_SFLOAT, 8),
    F(R32G32_UINT, 17, UNDEFINED, 8),
    F(R32G32_SINT, 18, UNDEFINED, 8),
    F(R8G8B8A8_TYPELESS, 19, R8G8B8A8_UNORM, 4),
    F(R8G8B8A8_UNORM, 20, R8G8B8A8_UNORM, 4),
    F(R8G8B8A8_UINT, 21, R8G8B8A8_UINT, 4),
    F(R8G8B8A8_SNORM, 22, R8G8B8A8_SNORM, 4),
    F(R8G8B8A8_SINT, 23, R8G8B8A8_SINT, 4),
    F(B8G8R8A8_UNORM, 24, B8G8R8A8_UNORM, 4),
    F(R16G16_TYPELESS, 25, R16G16_SFLOAT, 4),
    F(R16G16_FLOAT, 26, R16G16_SFLOAT, 4),
    F(R16G16_UNORM, 27, R16G16_UNORM, 4),
    F(R16G16_UINT, 28, R16G16_UINT, 4),
    F(R16G16_SNORM, 29, R16G16_SNORM, 4),
    F(R16G16_SINT, 30, R16G16_SINT, 4),
    F(R32_TYPELESS, 31, R32_SFLOAT, 4),
    F(D32_FLOAT, 32, D32_SFLOAT, 4),
    F(D32_FLOAT_S8_UINT, 33, D32_SFLOAT_S8_UINT, 8),
    F(R32_FLOAT, 34, R32_SFLOAT, 4),
    F(R32_UINT, 35, R32_UINT, 4),
    F(R32_SINT, 36, R32_SINT, 4),
    F(R8G8_TYPELESS, 37, R8G8_UNORM, 2),
    F(R8G8_UNORM, 38, R8G8_UNORM, 2),
    F(R8G8_UINT, 39, R8G8_UINT, 2),
    F(R8G8_SNORM, 40, R8G8_SNORM, 2),
    F(R8G8_SINT, 41, R8G8_SINT, 2),
    F(R16_TYPELESS, 42, R16_SFLOAT, 2),
    F(R16_FLOAT, 43, R16_SFLOAT, 2),
    F(D16_UNORM, 44, D16_UNORM, 2),
    F(R16_UNORM, 45, R16_UNORM, 2),
    F(R16_UINT, 46, R16_UINT, 2),
    F(R16_SNORM, 47, R16_SNORM, 2),
    F(R16_SINT, 48, R16_SINT, 2),
    F(R8_TYPELESS, 49, R8_UNORM, 1),
    F(R8_UNORM, 50, R8_UNORM, 1),
    F(R8_UINT, 51, R8_UINT, 1),
    F(R8_SNORM, 52, R8_SNORM, 1),
    F(R8_SINT, 53, R8_SINT, 1),
    F(BC1_TYPELESS, 54, BC1_RGBA_UNORM_BLOCK, 8),
    F(BC1_UNORM, 55, BC1_RGBA_UNORM_BLOCK, 8),
    F(BC1_UNORM_SRGB, 56, BC1_RGBA_SRGB_BLOCK, 8),
    F(BC2_TYPELESS, 57, BC2_UNORM_BLOCK, 16),
    F(BC2_UNORM, 58, BC2_UNORM_BLOCK, 16),
    F(BC2_UNORM_SRGB, 59, BC2_SRGB_BLOCK, 16),
    F(BC3_TYPELESS, 60, BC3_UNORM_BLOCK, 16),
    F(BC3_UNORM, 61, BC3_UNORM_BLOCK, 16),
    F(BC3_UNORM_SRGB, 62, BC3_SRGB_BLOCK, 16),
    F(BC4_TYPELESS, 63, BC4_UNORM_BLOCK, 8),
    F(BC4_UNORM, 64, BC4_UNORM_BLOCK, 8),
    F(BC4_SNORM, 65, BC4_SNORM_BLOCK, 8),
    F(BC5_TYPELESS, 66, BC5_UNORM_BLOCK, 16),
    F(BC5_UNORM, 67, BC5_UNORM_BLOCK, 16),
    F(BC5_SNORM, 68, BC5_SNORM_BLOCK, 16),
    F(BC6H_TYPELESS, 69, BC6H_UFLOAT_BLOCK, 16),
    F(BC6H_UF16, 70, BC6H_UFLOAT_BLOCK, 16),
    F(BC6H_SF16, 71, BC6H_SFLOAT_BLOCK, 16),
    F(BC7_TYPELESS, 72, BC7_UNORM_BLOCK, 16),
    F(BC7_UNORM, 73, BC7_UNORM_BLOCK, 16),
    F(BC7_UNORM_SRGB, 74, BC7_SRGB_BLOCK, 16),
    F(R10G10B10A2_UNORM, 75, A2B10G10R10_UNORM_PACK32, 4),
    F(B10G10R10A2_UNORM, 76, A2R10G10B10_UNORM_PACK32, 4),
};

#undef F

} // namespace

TEST(RenderFormatTest, EveryFormatHasItsValueVulkanFormatAndSize) {
    // Catches a format that was added to the enumeration without a row here.
    ASSERT_EQ(std::size(FormatCases), pelvrin::RenderFormatCount);
    for (uint32_t i = 0; i < std::size(FormatCases); i++) {
        const FormatCase& c = FormatCases[i];
        // Names the row in a failure message, as all rows share the same lines of code.
        SCOPED_TRACE(c.value);
        EXPECT_EQ(static_cast<uint32_t>(c.format), c.value);
        // Row 0 holds value 1 and row 75 holds value 76, so a gap, a duplicate or a swapped row
        // fails.
        EXPECT_EQ(c.value, i + 1); // values are dense, 1 to 76
        EXPECT_EQ(toVk(c.format), c.vk);
        EXPECT_EQ(RenderFormatSize(c.format), c.size);
    }
}

TEST(RenderFormatTest, ValuesWithoutAFormat) {
    // 0 and 77 sit just outside the valid range of 1 to 76. The large values would expose a table
    // lookup done without a range check.
    for (uint32_t value : {0u, 77u, 78u, 0x100u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(toVk(static_cast<RenderFormat>(value)), VK_FORMAT_UNDEFINED);
        // The size of an unknown value is 1, not 0.
        EXPECT_EQ(RenderFormatSize(static_cast<RenderFormat>(value)), 1u);
    }
}

// The size column against Vulkan's own format traits: bytes per texel, or per
// 4x4 block for the block-compressed formats.
TEST(RenderFormatTest, SizesAgreeWithVulkanFormatTraits) {
    for (const FormatCase& c : FormatCases) {
        // Rows expected to translate to VK_FORMAT_UNDEFINED have no texel size in the traits to
        // compare with, so only the first test covers their size.
        if (c.vk == VK_FORMAT_UNDEFINED) {
            continue;
        }
        SCOPED_TRACE(c.value);
        const auto vkFormat = static_cast<vk::Format>(toVk(c.format));
        // Handled apart because the general comparison below would set 8 against 5.
        if (c.format == RenderFormat::D32_FLOAT_S8_UINT) {
            // Vulkan counts the packed 5 bytes; the interface lays out 8.
            EXPECT_EQ(vk::blockSize(vkFormat), 5);
            EXPECT_EQ(RenderFormatSize(c.format), 8u);
            continue;
        }
        EXPECT_EQ(RenderFormatSize(c.format), vk::blockSize(vkFormat));
        // Values 54 to 74 run from BC1_TYPELESS to BC7_UNORM_SRGB without a gap. A 4x4 block holds
        // 16 texels, and the other formats hold one texel per block. These bounds must move if the
        // values do.
        const bool blockCompressed = c.value >= 54 && c.value <= 74;
        EXPECT_EQ(vk::texelsPerBlock(vkFormat), blockCompressed ? 16 : 1);
    }
}
