// The Vulkan Memory Allocator's implementation, compiled once. It reaches
// Vulkan through the two entry points of volk the allocator is given
// (vkGetInstanceProcAddr, vkGetDeviceProcAddr) and fetches the rest itself.
#include <volk.h>

#define VMA_STATIC_VULKAN_FUNCTIONS 0
#define VMA_DYNAMIC_VULKAN_FUNCTIONS 1
#define VMA_IMPLEMENTATION
#include <vk_mem_alloc.h>
