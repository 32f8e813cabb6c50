#pragma once

// Translation of the render interface's values into Vulkan values, shared by
// every part of the Vulkan back end.
//
// An enumeration value outside its listed range becomes the Vulkan type's
// end marker (0x7FFFFFFF), which Vulkan rejects, so the creation that uses it
// fails with a printed message. The exceptions are stated per function.

#include <volk.h>

#include "pelvrin/render_types.h"

namespace pelvrin {

// VK_FORMAT_UNDEFINED for UNKNOWN, values past the last format, and
// R32G32_UINT / R32G32_SINT (no translation).
VkFormat toVk(RenderFormat format);

// R32_UINT, R16_UINT, R8_UINT give UINT32, UINT16, UINT8; any other format
// gives the end marker.
VkIndexType toVkIndexType(RenderFormat format);

VkImageType toVk(RenderTextureDimension dimension);
VkImageTiling toVk(RenderTextureTiling tiling);

// Values above A act as IDENTITY.
VkComponentSwizzle toVk(RenderSwizzle swizzle);
VkComponentMapping toVk(const RenderComponentMapping& mapping);

// UNKNOWN and any unlisted value give UNDEFINED.
VkImageLayout toVk(RenderTextureLayout layout);

VkFilter toVk(RenderFilter filter);
VkSamplerMipmapMode toVk(RenderMipmapMode mode);
VkSamplerAddressMode toVk(RenderTextureAddressMode mode);
VkCompareOp toVk(RenderComparisonFunction function);
VkBorderColor toVk(RenderBorderColor color);
VkPrimitiveTopology toVk(RenderPrimitiveTopology topology);

// The strip topologies draw with primitive restart on.
bool usesPrimitiveRestart(RenderPrimitiveTopology topology);

VkCullModeFlagBits toVk(RenderCullMode mode);

// Every value other than COUNTER_CLOCKWISE is clockwise.
VkFrontFace toVk(RenderFrontFace face);

VkBlendFactor toVk(RenderBlend blend);
VkBlendOp toVk(RenderBlendOperation operation);
VkLogicOp toVk(RenderLogicOperation operation);
VkStencilOp toVk(RenderStencilOp operation);
VkVertexInputRate toVk(RenderInputSlotClassification classification);
VkDescriptorType toVk(RenderDescriptorRangeType type);
VkAccelerationStructureTypeKHR toVk(RenderAccelerationStructureType type);
VkShaderStageFlagBits toVk(RenderRaytracingShaderSymbolType type);

// RenderShaderStageFlag bits; bits without a Vulkan stage (0x100 and any
// unlisted bit) are dropped.
VkShaderStageFlags toVkShaderStageFlags(uint32_t stageFlags);

// RenderColorWriteEnable bits, unchanged.
VkColorComponentFlags toVkColorComponentFlags(uint8_t writeMask);

// The usage bits a buffer's RenderBufferFlag bits add. Buffer creation adds
// the bits of the heap type and of device addressing on top.
VkBufferUsageFlags toVkBufferUsageFlags(uint32_t bufferFlags);

// The usage and create bits a texture's RenderTextureFlag bits add. Texture
// creation adds the transfer and sampled usage it always has on top.
VkImageUsageFlags toVkImageUsageFlags(uint32_t textureFlags);
VkImageCreateFlags toVkImageCreateFlags(uint32_t textureFlags);

// RenderSampleCount bits are the Vulkan sample-count bits.
VkSampleCountFlagBits toVkSampleCount(uint32_t sampleCount);

// The physical-device types 1 to 4 keep their numbers; OTHER and anything
// else read UNKNOWN.
RenderDeviceType toRenderDeviceType(VkPhysicalDeviceType type);

// Offset (left, top), extent (right - left, bottom - top); a negative
// extent becomes 0.
VkRect2D toVk(const RenderRect& rect);
VkViewport toVk(const RenderViewport& viewport);

} // namespace pelvrin
