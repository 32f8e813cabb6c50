// The Vulkan back end's decisions over made-up devices: which device, which
// queue families, which extensions, which memory type, which usage and views.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "drimzel/log.hpp"
#include "pelvrin/vulkan/vulkan_interface.h"
#include "pelvrin/vulkan/vulkan_rules.h"
#include "pelvrin/vulkan/vulkan_translate.h"

using namespace pelvrin;

namespace {

// One row of the device choice table. The candidates stand in the order the device list is
// scanned, expected is an index into that vector or -1 when no device is taken, and what is
// printed with a failed row, since all rows share one loop.
struct ChoiceCase {
    const char* what;
    std::vector<VulkanDeviceCandidate> candidates;
    std::string preferred;
    int expected;
};

} // namespace

// A failed call is printed in the words of the call, and a handle the
// driver wrote on the way is dropped; a call that worked keeps its handle
// and prints nothing.
TEST(VulkanFailureTest, FailedCreationIsPrintedAndLeavesTheHandleNull) {
    // The handle is only compared, not handed to Vulkan, so any non-null value serves. It has to
    // be non-null so that keeping it after a success and clearing it after a failure can be told
    // apart.
    const VkFence written = reinterpret_cast<VkFence>(uintptr_t(0x1230));
    VkFence fence = written;
    drimzel::log::Capture capture;
    EXPECT_TRUE(vulkanCreated("vkCreateFence", VK_SUCCESS, fence));
    EXPECT_EQ(fence, written);
    EXPECT_TRUE(vulkanSucceeded("vkQueueSubmit", VK_SUCCESS));
    // This has to be checked before the failing calls below, as both of them add to the same
    // captured text.
    EXPECT_EQ(capture.text(), "");

    // The fence still holds the written value here, so the null handle expected next can only come
    // from this call clearing it through its argument.
    EXPECT_FALSE(vulkanCreated("vkCreateFence", VK_ERROR_OUT_OF_DEVICE_MEMORY, fence));
    EXPECT_EQ(fence, VK_NULL_HANDLE);
    EXPECT_FALSE(vulkanSucceeded("vkQueueSubmit", VK_ERROR_DEVICE_LOST));
    // The code is printed as the 32-bit two's complement of the VkResult:
    // VK_ERROR_OUT_OF_DEVICE_MEMORY is -2, which gives 0xFFFFFFFE, and VK_ERROR_DEVICE_LOST is -4,
    // which gives 0xFFFFFFFC. The lines come out in call order, each closed by a newline.
    EXPECT_EQ(capture.text(), "vkCreateFence failed with error code 0xFFFFFFFE.\n"
                              "vkQueueSubmit failed with error code 0xFFFFFFFC.\n");
}

// The rows fix how a name and a score work together. The scan takes the first device of the best
// score, a full name match ends it at once, and a device that lacks a required feature or has an
// undefined type is out before its name counts.
TEST(VulkanRulesTest, DeviceChoice) {
    // A candidate is a name, a type and an optional flag for having the required features; rows
    // that leave the flag out are treated as usable. OTHER earns no score, so it is taken by name
    // alone: the same single device gives -1 in one row and 0 in the next. With "Device X" neither
    // "Dev" nor "Device" is equal, so the virtual GPU wins over the CPU by score and the result is
    // 1.
    const ChoiceCase cases[] = {
        {"two discrete devices: the first",
         {{"A", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}, {"B", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}},
         "",
         0},
        {"preferred integrated after a discrete",
         {{"D", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}, {"I", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU}},
         "I",
         1},
        {"preferred name matching nothing: best score",
         {{"C", VK_PHYSICAL_DEVICE_TYPE_CPU},
          {"D", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU},
          {"I", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU}},
         "nothing",
         1},
        {"name match stops the scan before a better device",
         {{"C", VK_PHYSICAL_DEVICE_TYPE_CPU}, {"D", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}},
         "C",
         0},
        {"a prefix is no name match",
         {{"Dev", VK_PHYSICAL_DEVICE_TYPE_CPU}, {"Device", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU}},
         "Device X",
         1},
        {"only OTHER: none", {{"O", VK_PHYSICAL_DEVICE_TYPE_OTHER}}, "", -1},
        {"OTHER by name", {{"O", VK_PHYSICAL_DEVICE_TYPE_OTHER}}, "O", 0},
        {"an undefined type is skipped even by name",
         {{"X", VkPhysicalDeviceType(9)}, {"C", VK_PHYSICAL_DEVICE_TYPE_CPU}},
         "X",
         1},
        {"no devices", {}, "", -1},
        {"a discrete device lacking a required feature gives way to the integrated one",
         {{"D", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, false}, {"I", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU}},
         "",
         1},
        {"an unusable device is not taken even by name",
         {{"D", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, false}, {"C", VK_PHYSICAL_DEVICE_TYPE_CPU}},
         "D",
         1},
        {"no usable device", {{"D", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, false}}, "", -1},
    };
    for (const ChoiceCase& c : cases) {
        EXPECT_EQ(chooseVulkanDevice(c.candidates, c.preferred), c.expected) << c.what;
    }
}

namespace {

// Builds a family from the two properties these tests vary. The braces zero the rest, such as the
// timestamp bits and the transfer granularity, so no result depends on uninitialised memory.
VkQueueFamilyProperties family(VkQueueFlags flags, uint32_t count) {
    VkQueueFamilyProperties properties{};
    properties.queueFlags = flags;
    properties.queueCount = count;
    return properties;
}

// The four capability bits are constants so that the tables below can join them with | and still
// fit on a line.
constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT;
constexpr VkQueueFlags C = VK_QUEUE_COMPUTE_BIT;
constexpr VkQueueFlags T = VK_QUEUE_TRANSFER_BIT;
constexpr VkQueueFlags S = VK_QUEUE_SPARSE_BINDING_BIT;

} // namespace

// The chosen array is indexed by queue type in the order graphics, compute, copy, and each element
// is an index into the families vector. Among the families that can do the job, the one with the
// fewest other abilities is wanted, then the one with more queues, then one not yet taken.
TEST(VulkanRulesTest, QueueFamilies) {
    {
        SCOPED_TRACE("one family with everything and 16 queues");
        const std::vector families = {family(G | C | T, 16)};
        EXPECT_EQ(chooseVulkanQueueFamilies(families), (std::array<uint32_t, 3>{0, 0, 0}));
        // Sixteen queues on offer lead to four being created, while the last block's family with a
        // single queue gives one, so the count is held to what the family has.
        EXPECT_EQ(vulkanQueueCreateCount(families[0]), 4u);
    }
    {
        SCOPED_TRACE("graphics, compute-only and transfer-only families");
        // Compute could run on family 0 or 1 and takes 1, which lacks graphics. Copy could run on
        // all three and takes 2, although family 1 has four queues against its two: fewer
        // abilities weigh more than the queue count.
        const std::vector families = {family(G | C | T | S, 1), family(C | T | S, 4), family(T | S, 2)};
        EXPECT_EQ(chooseVulkanQueueFamilies(families), (std::array<uint32_t, 3>{0, 1, 2}));
    }
    {
        SCOPED_TRACE("equal flags: more queues first, then an unused family");
        const std::vector families = {family(G | C | T, 1), family(C | T, 2), family(C | T, 2)};
        // COMPUTE takes family 1; COPY finds 1 and 2 equal and prefers the unused 2.
        EXPECT_EQ(chooseVulkanQueueFamilies(families), (std::array<uint32_t, 3>{0, 1, 2}));
    }
    {
        SCOPED_TRACE("no family qualifies: family 0");
        // A family with only the transfer bit serves neither graphics nor compute. Both fall back
        // to index 0, so the result can still be used as an index as long as there is at least one
        // family.
        const std::vector families = {family(T, 1)};
        EXPECT_EQ(chooseVulkanQueueFamilies(families), (std::array<uint32_t, 3>{0, 0, 0}));
        EXPECT_EQ(vulkanQueueCreateCount(families[0]), 1u);
    }
}

// The families of desktop GPUs with separate graphics, compute and transfer
// families, as their drivers report them: AMD (RADV: graphics, compute,
// transfer), NVIDIA (graphics, transfer-only, compute-only, then more).
const std::vector<VkQueueFamilyProperties> radvFamilies = {family(G | C | T | S, 1), family(C | T | S, 4),
                                                           family(T | S, 1)};
// The transfer-only family comes before the compute-only one, so the choice by type is not in
// ascending order. The last family has the same flags as family 1 but one queue instead of two,
// and so loses the copy role to it.
const std::vector<VkQueueFamilyProperties> nvidiaFamilies = {family(G | C | T | S, 16), family(T | S, 2),
                                                             family(C | T | S, 8), family(T | S, 1)};

// Ties the family choice to the sharing mode of resources. The chosen array goes straight into
// vulkanResourceSharing, whose second argument marks a render target.
TEST(VulkanRulesTest, SeparateFamiliesOfADesktopGpu) {
    {
        SCOPED_TRACE("AMD");
        const std::array<uint32_t, 3> chosen = chooseVulkanQueueFamilies(radvFamilies);
        EXPECT_EQ(chosen, (std::array<uint32_t, 3>{0, 1, 2}));
        // What the copy queue uploads is sampled on the graphics queue:
        // shared over all three families, targets kept exclusive.
        const VulkanSharing sharing = vulkanResourceSharing(chosen, false);
        // Concurrent sharing lets queues of different families use the resource without ownership
        // transfers between them. Vulkan then wants the list of those families, which the next
        // line checks.
        EXPECT_EQ(sharing.mode, VK_SHARING_MODE_CONCURRENT);
        EXPECT_EQ(sharing.families, (std::vector<uint32_t>{0, 1, 2}));
        EXPECT_EQ(vulkanResourceSharing(chosen, true).mode, VK_SHARING_MODE_EXCLUSIVE);
        // An exclusive resource carries no family list, so the list has to be empty even though
        // three different families were chosen.
        EXPECT_TRUE(vulkanResourceSharing(chosen, true).families.empty());
    }
    {
        SCOPED_TRACE("NVIDIA");
        const std::array<uint32_t, 3> chosen = chooseVulkanQueueFamilies(nvidiaFamilies);
        // Compute takes family 2, the compute family without graphics, and copy takes family 1,
        // which has two queues against the single one of family 3.
        EXPECT_EQ(chosen, (std::array<uint32_t, 3>{0, 2, 1}));
        // The families of the sharing are distinct and ascending.
        EXPECT_EQ(vulkanResourceSharing(chosen, false).families, (std::vector<uint32_t>{0, 1, 2}));
    }
    {
        SCOPED_TRACE("one family for everything (lavapipe, most integrated GPUs)");
        const std::vector families = {family(G | C | T, 1)};
        const VulkanSharing sharing = vulkanResourceSharing(chooseVulkanQueueFamilies(families), false);
        // Vulkan allows concurrent mode only with more than one distinct family. When all three
        // roles fall on family 0 a single family is left, so the mode has to be exclusive.
        EXPECT_EQ(sharing.mode, VK_SHARING_MODE_EXCLUSIVE);
        EXPECT_TRUE(sharing.families.empty());
    }
    {
        SCOPED_TRACE("graphics and copy on one family, compute on another");
        // The array is passed by hand to get a repeat: {3, 1, 3} has to shrink to {1, 3}. Vulkan
        // demands that the indices in the list be unique, so passing on the three roles unchanged
        // would be invalid.
        const VulkanSharing sharing = vulkanResourceSharing({3, 1, 3}, false);
        EXPECT_EQ(sharing.mode, VK_SHARING_MODE_CONCURRENT);
        EXPECT_EQ(sharing.families, (std::vector<uint32_t>{1, 3}));
    }
}

// Checks two masks derived from a family's capability bits: the stages a barrier on that family
// may name, and the stages that wait on a semaphore. Naming a stage the queue family does not
// support is invalid in Vulkan, which is why the first mask shrinks for compute and transfer
// families.
TEST(VulkanRulesTest, StagesOfEachFamilyAndSemaphoreWaits) {
    // These stages need a graphics queue. They are tested as a group, so a family has to get all
    // of them or none.
    constexpr VkPipelineStageFlags graphicsOnly =
        VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT |
        VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
        VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    // Every queue family accepts these stages, so they have to survive in the mask whatever the
    // flags are.
    constexpr VkPipelineStageFlags always = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT |
                                            VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    // The booleans tell which stage groups the flags must yield. In the last row the transfer bit
    // is absent but transfer is still expected, because Vulkan lets graphics and compute families
    // copy without reporting that bit.
    const struct {
        const char* what;
        VkQueueFlags flags;
        bool graphics, compute, transfer;
    } cases[] = {
        {"graphics family", radvFamilies[0].queueFlags, true, true, true},
        {"compute family", radvFamilies[1].queueFlags, false, true, true},
        {"transfer family", radvFamilies[2].queueFlags, false, false, true},
        {"graphics without the transfer bit still copies", G | C, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VkPipelineStageFlags stages = vulkanQueueFamilyStages(c.flags);
        EXPECT_EQ(stages & always, always);
        // This comparison and the next one work as a pair. For a graphics family the first demands
        // the complete set; for the others the second demands that not a single bit of it is left.
        // A partial mask fails one of the two.
        EXPECT_EQ((stages & graphicsOnly) == graphicsOnly, c.graphics);
        EXPECT_EQ((stages & graphicsOnly) != 0, c.graphics);
        EXPECT_EQ((stages & VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT) != 0, c.compute);
        EXPECT_EQ((stages & VK_PIPELINE_STAGE_TRANSFER_BIT) != 0, c.transfer);

        // A semaphore from another submission: every stage of the batch
        // waits (the texture decode and its layout change after the copy
        // queue's uploads), whatever the family.
        EXPECT_EQ(vulkanSemaphoreWaitStages(c.flags, false), VkPipelineStageFlags(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT));
        // An image acquire: colour output on a graphics family.
        EXPECT_EQ(vulkanSemaphoreWaitStages(c.flags, true),
                  c.graphics ? VkPipelineStageFlags(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT)
                             : VkPipelineStageFlags(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT));
    }
}

// Starts from a device that has just the features needed, then takes them away. The result is a
// list of feature names, empty when nothing is missing, and its order is fixed because whole
// vectors are compared.
TEST(VulkanRulesTest, RequiredFeatures) {
    VkPhysicalDeviceFeatures features{};
    VkPhysicalDeviceDescriptorIndexingFeatures indexing{};
    features.shaderStorageImageWriteWithoutFormat = VK_TRUE;
    indexing.shaderSampledImageArrayNonUniformIndexing = VK_TRUE;
    indexing.runtimeDescriptorArray = VK_TRUE;
    indexing.descriptorBindingPartiallyBound = VK_TRUE;
    indexing.descriptorBindingVariableDescriptorCount = VK_TRUE;
    indexing.descriptorBindingSampledImageUpdateAfterBind = VK_TRUE;
    // Only the six features set above are true and all others are still false, so an empty result
    // also shows that no further feature is demanded.
    EXPECT_TRUE(missingVulkanFeatures(features, &indexing).empty());
    const std::vector<std::string> allIndexing = {
        "shaderSampledImageArrayNonUniformIndexing", "runtimeDescriptorArray", "descriptorBindingPartiallyBound",
        "descriptorBindingVariableDescriptorCount", "descriptorBindingSampledImageUpdateAfterBind"};
    // A null indexing struct counts as a device without any descriptor indexing, so all five names
    // come back, while the core feature that is still set in the other struct is not listed.
    EXPECT_EQ(missingVulkanFeatures(features, nullptr), allIndexing);
    // Each descriptor-indexing feature alone is missed by name.
    for (VkBool32 VkPhysicalDeviceDescriptorIndexingFeatures::*feature :
         {&VkPhysicalDeviceDescriptorIndexingFeatures::runtimeDescriptorArray,
          &VkPhysicalDeviceDescriptorIndexingFeatures::descriptorBindingPartiallyBound,
          &VkPhysicalDeviceDescriptorIndexingFeatures::descriptorBindingVariableDescriptorCount,
          &VkPhysicalDeviceDescriptorIndexingFeatures::descriptorBindingSampledImageUpdateAfterBind}) {
        // A fresh copy in each round keeps the earlier rounds' features switched on, so exactly
        // one is missing each time and the expected size stays 1.
        VkPhysicalDeviceDescriptorIndexingFeatures lacking = indexing;
        lacking.*feature = VK_FALSE;
        EXPECT_EQ(missingVulkanFeatures(features, &lacking).size(), 1u);
    }
    // This changes the shared structs themselves and therefore comes last. With one feature
    // missing from each struct, the core one has to be listed before the descriptor indexing one.
    features.shaderStorageImageWriteWithoutFormat = VK_FALSE;
    indexing.shaderSampledImageArrayNonUniformIndexing = VK_FALSE;
    EXPECT_EQ(missingVulkanFeatures(features, &indexing),
              (std::vector<std::string>{"shaderStorageImageWriteWithoutFormat",
                                        "shaderSampledImageArrayNonUniformIndexing"}));
}

// Checks what a format must support before it is used. Sampling and copying both ways are asked of
// every texture here, and each usage flag adds the attachment or storage feature that belongs to
// it.
TEST(VulkanRulesTest, FormatFeaturesOfTexturesAndBufferViews) {
    RenderTextureDesc desc;
    constexpr VkFormatFeatureFlags base =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    EXPECT_EQ(vulkanTextureFormatFeatures(desc), base);
    desc.flags = RenderTextureFlag::STORAGE | RenderTextureFlag::RENDER_TARGET;
    EXPECT_EQ(vulkanTextureFormatFeatures(desc),
              base | VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT);
    // The flags are replaced, not added to, so the storage and colour attachment features of the
    // check before must be gone from this result.
    desc.flags = RenderTextureFlag::DEPTH_TARGET;
    EXPECT_EQ(vulkanTextureFormatFeatures(desc), base | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT);

    // A plain storage buffer is read without a format, so its usage asks nothing of one. Only the
    // two texel buffer usages turn into format features.
    EXPECT_EQ(vulkanBufferViewFormatFeatures(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT), 0u);
    EXPECT_EQ(
        vulkanBufferViewFormatFeatures(VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT |
                                       VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT),
        VkFormatFeatureFlags(VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT | VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT));
}

// Shows which of the available extensions may be enabled together. An extension is dropped when
// something it depends on is absent, and whatever depends on the dropped one goes too.
TEST(VulkanRulesTest, OptionalExtensionsNeedTheirDependencies) {
    const std::unordered_set<std::string> all = {"VK_KHR_acceleration_structure",
                                                 "VK_KHR_ray_tracing_pipeline",
                                                 "VK_KHR_deferred_host_operations",
                                                 "VK_KHR_present_id",
                                                 "VK_KHR_present_wait",
                                                 "VK_EXT_robustness2"};
    EXPECT_EQ(enableableVulkanExtensions(all, VK_API_VERSION_1_2), all);

    // Copies the full set before erasing, so the original stays whole for the later checks. It
    // builds both the inputs and the expected results, which keeps each check readable as what was
    // taken away against what is left.
    auto without = [&](std::initializer_list<const char*> names) {
        std::unordered_set<std::string> set = all;
        for (const char* name : names) {
            set.erase(name);
        }
        return set;
    };
    // Without deferred host operations the acceleration structures go, and
    // the ray-tracing pipelines with them.
    EXPECT_EQ(
        enableableVulkanExtensions(without({"VK_KHR_deferred_host_operations"}), VK_API_VERSION_1_2),
        without({"VK_KHR_deferred_host_operations", "VK_KHR_acceleration_structure", "VK_KHR_ray_tracing_pipeline"}));
    // Present wait refers to presents by the id that the present id extension attaches, so it
    // cannot stay without it. The ray tracing extensions do not depend on either and remain.
    EXPECT_EQ(enableableVulkanExtensions(without({"VK_KHR_present_id"}), VK_API_VERSION_1_2),
              without({"VK_KHR_present_id", "VK_KHR_present_wait"}));
    // Before 1.2 descriptor indexing and device addresses are extensions
    // of their own, and SPIR-V 1.4 is missing.
    EXPECT_EQ(enableableVulkanExtensions(all, VK_API_VERSION_1_1),
              without({"VK_KHR_acceleration_structure", "VK_KHR_ray_tracing_pipeline"}));
}

namespace {

// A discrete card: device memory, system memory (plain and cached), and a
// small window of device memory the host can see.
VkPhysicalDeviceMemoryProperties discreteMemory() {
    // The arrays have fixed sizes and only the first memoryTypeCount and memoryHeapCount entries
    // count, so the zeroed remainder is of no concern to code that keeps to the counts.
    VkPhysicalDeviceMemoryProperties p{};
    p.memoryHeapCount = 2;
    // The ull suffix matters: 8 << 30 does not fit a 32-bit int, while 8ull << 30 is 8 GiB.
    p.memoryHeaps[0] = {8ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    // The system heap is larger than the device heap on purpose. A search for the largest heap
    // that ignored the device-local flag would return 16 GiB instead of 8.
    p.memoryHeaps[1] = {16ull << 30, 0};
    p.memoryTypeCount = 5;
    p.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_PROTECTED_BIT, 0};
    p.memoryTypes[1] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
    p.memoryTypes[2] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 1};
    p.memoryTypes[3] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                            VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                        1};
    // The one type that is both device-local and host-visible stands last, so that a test can hide
    // it by lowering memoryTypeCount to 4 without touching the entry.
    p.memoryTypes[4] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                            VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                        0};
    return p;
}

} // namespace

// Follows a heap type through two steps: it first becomes a VulkanMemoryRequest, for a buffer or
// for a pool, and that then becomes the structure the Vulkan Memory Allocator reads.
TEST(VulkanRulesTest, MemoryRequestsBecomeAllocatorRequests) {
    constexpr VkMemoryPropertyFlags local = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    constexpr VkMemoryPropertyFlags visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    constexpr VmaAllocationCreateFlags sequential = VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
    constexpr VmaAllocationCreateFlags random = VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
    // The table checks required and preferred properties apart, because a required one makes an
    // allocation fail when no memory type has it and a preferred one only steers the choice.
    // DEFAULT merely prefers device memory, while a GPU_UPLOAD buffer requires memory that is
    // device-local and host-visible at once. UPLOAD and READBACK name no property and leave the
    // choice to the host access flag.
    struct Case {
        VulkanMemoryRequest request;
        VkMemoryPropertyFlags required;
        VkMemoryPropertyFlags preferred;
        VmaAllocationCreateFlags flags;
    } cases[] = {
        {vulkanBufferMemoryRequest(RenderHeapType::DEFAULT), 0, local, 0},
        {vulkanBufferMemoryRequest(RenderHeapType::UPLOAD), 0, 0, sequential},
        {vulkanBufferMemoryRequest(RenderHeapType::READBACK), 0, 0, random},
        {vulkanBufferMemoryRequest(RenderHeapType::GPU_UPLOAD), local | visible, 0, sequential},
        {vulkanBufferMemoryRequest(RenderHeapType::UNKNOWN), 0, 0, 0},
        {vulkanPoolMemoryRequest(RenderHeapType::DEFAULT), 0, local, 0},
        {vulkanPoolMemoryRequest(RenderHeapType::READBACK), 0, 0, random},
        {vulkanPoolMemoryRequest(RenderHeapType::GPU_UPLOAD), 0, 0, 0},
    };
    for (const Case& c : cases) {
        const VmaAllocationCreateInfo info = vulkanAllocationCreateInfo(c.request, VMA_MEMORY_USAGE_AUTO);
        EXPECT_EQ(info.usage, VMA_MEMORY_USAGE_AUTO);
        // The rows have no names, so the message gives the row's position, worked out from its
        // address. This needs the loop variable to be a reference: a copy would not lie inside the
        // array.
        EXPECT_EQ(info.requiredFlags, c.required) << "case " << (&c - cases);
        EXPECT_EQ(info.preferredFlags, c.preferred) << "case " << (&c - cases);
        EXPECT_EQ(info.flags, c.flags) << "case " << (&c - cases);
        // No pool is filled in by the conversion, so an allocation meant for one has to set it on
        // the returned structure.
        EXPECT_EQ(info.pool, VK_NULL_HANDLE);
    }
}

TEST(VulkanRulesTest, MemoryCapabilities) {
    // A local copy, because the steps below edit it one after another and each result builds on
    // the edits before it.
    VkPhysicalDeviceMemoryProperties memory = discreteMemory();
    EXPECT_EQ(largestDeviceLocalHeap(memory), 8ull << 30);
    // Type 4 is device-local and host-visible on this card too, yet the answer is no: the device
    // type has to be integrated as well as having such a memory type.
    EXPECT_FALSE(hasSharedDeviceMemory(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, memory));
    EXPECT_TRUE(hasSharedDeviceMemory(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, memory));
    // The entry for type 4 is still in the array but now lies beyond the count, so a scan over the
    // whole array would wrongly keep the answer true.
    memory.memoryTypeCount = 4;
    EXPECT_FALSE(hasSharedDeviceMemory(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, memory));
    // With the flag gone neither heap is device-local, and the result is 0 and not the size of
    // some other heap.
    memory.memoryHeaps[0].flags = 0;
    EXPECT_EQ(largestDeviceLocalHeap(memory), 0u);

    // The limit itself does not count as high: exactly 512 MiB is refused and one byte more is
    // accepted.
    EXPECT_FALSE(isHighVideoMemory(512ull << 20));
    EXPECT_TRUE(isHighVideoMemory((512ull << 20) + 1));
}

// The usage is put together from three sources: the buffer flags name the shader and input uses,
// the heap type adds the copy directions, and the last argument allows the device address bit.
TEST(VulkanRulesTest, BufferUsage) {
    constexpr VkBufferUsageFlags src = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    constexpr VkBufferUsageFlags dst = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    // UPLOAD adds only the copy source bit, READBACK only the destination bit, DEFAULT and
    // GPU_UPLOAD add both, and UNKNOWN adds none. The address bit needs both the argument and a
    // buffer flag that calls for it: the vertex, formatted and storage rows pass true and do not
    // get it, and the constant buffer loses it when false is passed. FORMATTED gains the storage
    // texel use only together with STORAGE.
    struct Case {
        RenderHeapType heap;
        uint32_t flags;
        bool address;
        VkBufferUsageFlags expected;
    } cases[] = {
        {RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, true,
         VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | src | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
        {RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | src},
        {RenderHeapType::UNKNOWN, RenderBufferFlag::FORMATTED, true, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT},
        {RenderHeapType::UNKNOWN, RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE, false,
         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT |
             VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT},
        {RenderHeapType::UNKNOWN, RenderBufferFlag::UNORDERED_ACCESS, true, 0},
        {RenderHeapType::DEFAULT, RenderBufferFlag::VERTEX, true, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | src | dst},
        {RenderHeapType::READBACK, RenderBufferFlag::STORAGE, true, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | dst},
        {RenderHeapType::GPU_UPLOAD, RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH, true,
         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | src | dst | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
    };
    for (const Case& c : cases) {
        RenderBufferDesc desc;
        desc.heapType = c.heap;
        desc.flags = c.flags;
        EXPECT_EQ(vulkanBufferUsage(desc, c.address), c.expected)
            << "heap " << uint32_t(c.heap) << " flags 0x" << std::hex << c.flags;
    }

    // The host access kind is what the allocator flags are made from: sequential write suits
    // memory that is filled in order and not read back, and random access suits memory the host
    // reads.
    const VulkanMemoryRequest upload = vulkanBufferMemoryRequest(RenderHeapType::UPLOAD);
    EXPECT_EQ(upload.hostAccess, VulkanHostAccess::SEQUENTIAL_WRITE);
    EXPECT_EQ(vulkanBufferMemoryRequest(RenderHeapType::READBACK).hostAccess, VulkanHostAccess::RANDOM);
}

// Covers the choices made when an image and its views are created: usage bits, creation flags,
// view types by dimension and layer count, and the part of the texture a view covers.
TEST(VulkanRulesTest, TextureUsageAndViews) {
    RenderTextureDesc depth;
    depth.flags = RenderTextureFlag::DEPTH_TARGET;
    EXPECT_TRUE(vulkanTextureUsage(depth) & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    EXPECT_TRUE(vulkanTextureUsage(depth) & VK_IMAGE_USAGE_SAMPLED_BIT);
    EXPECT_EQ(vulkanTextureCreateFlags(depth), 0u);
    // The creation flag appears only once locations are enabled on this depth target. Vulkan wants
    // the flag on depth images that are used with custom sample locations, and it can only be
    // given when the image is made.
    depth.multisampling.sampleLocationsEnabled = true;
    EXPECT_EQ(vulkanTextureCreateFlags(depth),
              VkImageCreateFlags(VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT));

    EXPECT_EQ(vulkanDefaultViewType(RenderTextureDimension::TEXTURE_2D, 1), VK_IMAGE_VIEW_TYPE_2D);
    // Six layers of a 2D texture become a 2D array by default and not a cube. A cube has to be
    // asked for through the view dimension, as in the checks below, where 6 layers make one cube
    // and 12 make a cube array.
    EXPECT_EQ(vulkanDefaultViewType(RenderTextureDimension::TEXTURE_2D, 6), VK_IMAGE_VIEW_TYPE_2D_ARRAY);
    EXPECT_EQ(vulkanDefaultViewType(RenderTextureDimension::TEXTURE_1D, 2), VK_IMAGE_VIEW_TYPE_1D_ARRAY);
    EXPECT_EQ(vulkanDefaultViewType(RenderTextureDimension::TEXTURE_3D, 1), VK_IMAGE_VIEW_TYPE_3D);
    EXPECT_EQ(vulkanViewType(RenderTextureViewDimension::TEXTURE_CUBE, 6), VK_IMAGE_VIEW_TYPE_CUBE);
    EXPECT_EQ(vulkanViewType(RenderTextureViewDimension::TEXTURE_CUBE, 12), VK_IMAGE_VIEW_TYPE_CUBE_ARRAY);
    EXPECT_EQ(vulkanViewType(RenderTextureViewDimension::TEXTURE_2D, 1), VK_IMAGE_VIEW_TYPE_2D);

    RenderTextureDesc texture;
    texture.mipLevels = 5;
    texture.arraySize = 12;
    RenderTextureViewDesc view;
    // Only the first mip is set, so the counts come from what is left of the texture: 5 levels
    // from level 2 leave 3, and all 12 layers from layer 0 are covered.
    view.mipSlice = 2;
    const VulkanViewRange all = vulkanViewRange(texture, view);
    EXPECT_EQ(all.baseMip, 2u);
    EXPECT_EQ(all.mipCount, 3u);
    EXPECT_EQ(all.layerCount, 12u);
    // Explicit counts replace the remainder. From layer 6 on there would be 6 layers and from mip
    // 2 on 3 levels, but the view asks for 2 and 1 and gets just those.
    view.arrayIndex = 6;
    view.arraySize = 2;
    view.mipLevels = 1;
    const VulkanViewRange part = vulkanViewRange(texture, view);
    EXPECT_EQ(part.mipCount, 1u);
    EXPECT_EQ(part.baseLayer, 6u);
    EXPECT_EQ(part.layerCount, 2u);
}

TEST(VulkanRulesTest, SampleCountsByFormat) {
    VkPhysicalDeviceLimits limits{};
    // Colour and depth get different limits so that a mix-up shows. The sample count bits have the
    // value of their count, so 1 and 4 samples give the mask 5.
    limits.framebufferColorSampleCounts = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT;
    limits.framebufferDepthSampleCounts = VK_SAMPLE_COUNT_1_BIT;
    for (RenderFormat depth : {RenderFormat::D32_FLOAT, RenderFormat::D32_FLOAT_S8_UINT, RenderFormat::D16_UNORM}) {
        // The stencil limit is left at zero, so the result of 1 for the format with stencil shows
        // that only the depth limit is consulted for it.
        EXPECT_EQ(vulkanSampleCounts(depth, limits), 1u);
    }
    EXPECT_EQ(vulkanSampleCounts(RenderFormat::R8G8B8A8_UNORM, limits), 5u);
}

// Checks the two tables that map a flat descriptor index, counted through all ranges, back to its
// range: one gives the index of the range's first descriptor, the other the position of the range
// in the list.
TEST(VulkanRulesTest, DescriptorIndexTables) {
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 3, 1, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 2, 4, nullptr},
    };
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges;
    desc.descriptorRangesCount = 3;
    // Both vectors start with an old entry, which has to be gone afterwards: the tables are built
    // anew and not appended to.
    std::vector<uint32_t> bases = {99};
    std::vector<uint32_t> bindings = {99};
    buildDescriptorIndexTables(desc, bases, bindings);
    // The ranges hold 1, 3 and 2 descriptors, so they begin at 0, 1 and 4 and each base is
    // repeated once per descriptor of its range. Six descriptors in all give six entries.
    EXPECT_EQ(bases, (std::vector<uint32_t>{0, 1, 1, 1, 4, 4}));
    EXPECT_EQ(bindings, (std::vector<uint32_t>{0, 1, 1, 1, 2, 2}));

    // Descriptor 7 is the third element of a range starting at 5.
    const RenderDescriptorRange later[] = {
        {RenderDescriptorRangeType::TEXTURE, 5, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 4, 9, nullptr},
    };
    desc.descriptorRanges = later;
    desc.descriptorRangesCount = 2;
    buildDescriptorIndexTables(desc, bases, bindings);
    EXPECT_EQ(7 - bases[7], 2u);
    // The second range has 9 as its third value, and the table still says 1. It holds the position
    // in the list of ranges, so it can serve as an index there.
    EXPECT_EQ(bindings[7], 1u);
}

// Specialisation constants are given as pairs of id and value. Vulkan wants one block of data plus
// a map entry per constant, and the class builds both from the pairs.
TEST(VulkanRulesTest, SpecialisationPacking) {
    const VulkanSpecialization none(nullptr, 0);
    // Without constants there is no structure at all, and a null pointer is what Vulkan takes in a
    // shader stage to mean no specialisation.
    EXPECT_EQ(none.info(), nullptr);

    // The ids are neither sorted nor adjacent, so the checks below can tell an id from a position.
    // The values 0xA, 0xB and 0xC rise by one, which lets the loop expect 0xA + i.
    const RenderSpecConstant constants[] = {{7, 0xA}, {2, 0xB}, {40, 0xC}};
    const VulkanSpecialization three(constants, 3);
    const VkSpecializationInfo* info = three.info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mapEntryCount, 3u);
    EXPECT_EQ(info->dataSize, 12u);
    const uint32_t ids[] = {7, 2, 40};
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(info->pMapEntries[i].constantID, ids[i]);
        // Values lie packed in input order at four bytes each, so id 40 is found at offset 8. Its
        // place comes from its position in the list, not from the id.
        EXPECT_EQ(info->pMapEntries[i].offset, 4 * i);
        EXPECT_EQ(info->pMapEntries[i].size, 4u);
        EXPECT_EQ(static_cast<const uint32_t*>(info->pData)[i], 0xA + i);
    }
}

TEST(VulkanRulesTest, TimestampConversion) {
    // A float has 24 significant bits and cannot hold 123456789 exactly; the nearest one is
    // 123456792. The exact result therefore requires that the tick count is not turned into a
    // float on the way.
    EXPECT_EQ(vulkanTimestampNanoseconds(123456789, 1.0f), 123456789u);
    EXPECT_EQ(vulkanTimestampNanoseconds(1000, 0.5f), 500u);
    // The product is about 999.996, and the fraction is cut off and not rounded, which gives 999.
    EXPECT_EQ(vulkanTimestampNanoseconds(12, 83.333f), 999u);
    // The product is taken in 128 bits: no overflow for large tick counts.
    EXPECT_EQ(vulkanTimestampNanoseconds(1ull << 60, 2.0f), 1ull << 61);
}

// Covers three small translations: when depth bias is switched on, how many viewports a pipeline
// declares, and how a sample position on the grid becomes a coordinate.
TEST(VulkanRulesTest, GraphicsPipelineStates) {
    RenderGraphicsPipelineDesc desc;
    EXPECT_FALSE(vulkanDepthBias(desc).enabled);
    desc.slopeScaledDepthBias = 0.5f;
    VulkanDepthBias bias = vulkanDepthBias(desc);
    EXPECT_TRUE(bias.enabled);
    EXPECT_EQ(bias.constantFactor, 0.0f);
    EXPECT_EQ(bias.slopeFactor, 0.5f);
    desc.slopeScaledDepthBias = 0.0f;
    // NaN differs from every number, including zero, so a clamp of NaN counts as set. A test such
    // as greater than zero would come out false and leave the bias off.
    desc.depthBiasClamp = NAN;
    EXPECT_TRUE(vulkanDepthBias(desc).enabled);
    desc.depthBiasClamp = 0.0f;
    desc.depthBias = -3;
    EXPECT_EQ(vulkanDepthBias(desc).constantFactor, -3.0f);
    // The description still has a bias of -3, but with dynamic bias the value is set while
    // commands are recorded. The pipeline then only enables the feature and its constant factor is
    // 0.
    desc.dynamicDepthBiasEnabled = true;
    bias = vulkanDepthBias(desc);
    EXPECT_TRUE(bias.enabled);
    EXPECT_EQ(bias.constantFactor, 0.0f);

    RenderGraphicsPipelineDesc targets;
    // One viewport is declared per colour target, and a depth target counts only when there is no
    // colour target: depth alone gives 1, and depth with three colour targets gives 3, not 4.
    EXPECT_EQ(vulkanViewportCount(targets), 0u);
    targets.depthTargetFormat = RenderFormat::D32_FLOAT;
    EXPECT_EQ(vulkanViewportCount(targets), 1u);
    targets.renderTargetCount = 3;
    EXPECT_EQ(vulkanViewportCount(targets), 3u);

    // Grid positions run from -8 to 7 in sixteenths of a pixel, and the coordinate is (position +
    // 8) / 16. So -8 gives 0, 0 gives 0.5 and 7 gives 15/16 = 0.9375. The other two arguments are
    // the lowest and highest coordinate the device accepts.
    EXPECT_EQ(vulkanSampleLocationCoordinate(-8, 0.0f, 0.9375f), 0.0f);
    EXPECT_EQ(vulkanSampleLocationCoordinate(7, 0.0f, 0.9375f), 0.9375f);
    EXPECT_FLOAT_EQ(vulkanSampleLocationCoordinate(0, 0.0f, 0.9375f), 0.5f);
}

// Follows the custom locations of one depth image to the places where Vulkan needs them: the
// image's creation flag, the structure for barriers, and the structure that begins a render pass.
// All must agree, because depth contents written with one set of locations are only defined when
// they are used with the same set.
TEST(VulkanRulesTest, SampleLocationsOfADepthImageReachItsBarriersAndRenderPasses) {
    RenderTextureDesc depth;
    depth.flags = RenderTextureFlag::DEPTH_TARGET;
    depth.multisampling.sampleCount = RenderSampleCount::COUNT_4;
    depth.multisampling.sampleLocations[0] = {-8, -8};
    depth.multisampling.sampleLocations[1] = {7, -8};
    depth.multisampling.sampleLocations[2] = {-8, 7};
    depth.multisampling.sampleLocations[3] = {0, 7};
    // A fifth location past the sample count is not passed on.
    depth.multisampling.sampleLocations[4] = {3, 3};
    depth.multisampling.sampleLocationsEnabled = true;
    // The coordinate range of the device, in the order lowest, highest. The top value 15/16 is
    // just what grid position 7 yields, so none of these locations is changed by the limits.
    const float range[2] = {0.0f, 0.9375f};

    EXPECT_TRUE(vulkanUsesSampleLocations(depth));
    EXPECT_NE(vulkanTextureCreateFlags(depth) & VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT, 0u);
    // The last argument is the attachment number of the depth image in its render pass. It comes
    // back as attachmentIndex below.
    const VulkanSampleLocations locations(depth.multisampling, range, 2);
    const VkSampleLocationsInfoEXT* info = locations.info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->sType, VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT);
    EXPECT_EQ(info->sampleLocationsPerPixel, VK_SAMPLE_COUNT_4_BIT);
    EXPECT_EQ(info->sampleLocationGridSize.width, 1u);
    EXPECT_EQ(info->sampleLocationGridSize.height, 1u);
    ASSERT_EQ(info->sampleLocationsCount, 4u);
    // The four grid positions converted by (position + 8) / 16 for each axis: {7, -8} becomes
    // {0.9375, 0} and {0, 7} becomes {0.5, 0.9375}.
    const float expected[4][2] = {{0.0f, 0.0f}, {0.9375f, 0.0f}, {0.0f, 0.9375f}, {0.5f, 0.9375f}};
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(info->pSampleLocations[i].x, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(info->pSampleLocations[i].y, expected[i][1]) << i;
    }

    // The render pass loads the depth attachment (number 2, after two
    // colour attachments) and leaves its only subpass with the same
    // locations.
    const VkRenderPassSampleLocationsBeginInfoEXT* begin = locations.renderPassBegin();
    ASSERT_NE(begin, nullptr);
    EXPECT_EQ(begin->sType, VK_STRUCTURE_TYPE_RENDER_PASS_SAMPLE_LOCATIONS_BEGIN_INFO_EXT);
    ASSERT_EQ(begin->attachmentInitialSampleLocationsCount, 1u);
    EXPECT_EQ(begin->pAttachmentInitialSampleLocations[0].attachmentIndex, 2u);
    ASSERT_EQ(begin->postSubpassSampleLocationsCount, 1u);
    EXPECT_EQ(begin->pPostSubpassSampleLocations[0].subpassIndex, 0u);
    for (const VkSampleLocationsInfoEXT* named : {&begin->pAttachmentInitialSampleLocations[0].sampleLocationsInfo,
                                                  &begin->pPostSubpassSampleLocations[0].sampleLocationsInfo}) {
        EXPECT_EQ(named->sType, VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT);
        EXPECT_EQ(named->sampleLocationsPerPixel, VK_SAMPLE_COUNT_4_BIT);
        EXPECT_EQ(named->sampleLocationsCount, 4u);
        // The pointers are compared, not the coordinates: all the structures refer to one array of
        // locations. That array has to live until the Vulkan call that reads any of them is over.
        EXPECT_EQ(named->pSampleLocations, info->pSampleLocations);
    }

    // Neither a colour target with locations nor a depth image without
    // them takes the path.
    RenderTextureDesc color = depth;
    // Changing only the target kind shows that enabled locations are not enough. The creation flag
    // and the path for depth images both need a depth target.
    color.flags = RenderTextureFlag::RENDER_TARGET;
    EXPECT_FALSE(vulkanUsesSampleLocations(color));
    EXPECT_EQ(vulkanTextureCreateFlags(color) & VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT, 0u);
    RenderTextureDesc plain = depth;
    plain.multisampling.sampleLocationsEnabled = false;
    EXPECT_FALSE(vulkanUsesSampleLocations(plain));
    const VulkanSampleLocations none(plain.multisampling, range);
    // With locations disabled both accessors return null, so a caller has to test the pointer
    // before it puts the structure into a pNext chain.
    EXPECT_EQ(none.info(), nullptr);
    EXPECT_EQ(none.renderPassBegin(), nullptr);
}

// A pass is begun with the custom locations of its attachments: the depth
// attachment's first, else the first colour attachment's, so that a
// colour-only pass can bind a pipeline made with them on a device whose
// sample locations cannot vary; a colour-only pass names no attachment's
// initial locations.
TEST(VulkanRulesTest, ColourOnlyPassesBeginWithTheirAttachmentsSampleLocations) {
    // Three images are derived from this one: one with locations switched off and a depth target
    // with a different first location. Which image a result came from is then decided by address.
    RenderTextureDesc custom;
    custom.flags = RenderTextureFlag::RENDER_TARGET;
    custom.multisampling.sampleCount = RenderSampleCount::COUNT_4;
    custom.multisampling.sampleLocations[0] = {-8, 7};
    custom.multisampling.sampleLocationsEnabled = true;
    RenderTextureDesc plain = custom;
    plain.multisampling.sampleLocationsEnabled = false;
    RenderTextureDesc depth = custom;
    depth.flags = RenderTextureFlag::DEPTH_TARGET;
    depth.multisampling.sampleLocations[0] = {3, 3};

    // The expected value is a pointer to the multisampling member of one of the images above, or
    // null. The function hands back the attachment's own settings and no copy, so the description
    // has to outlive the result.
    struct Case {
        const char* name;
        const RenderTextureDesc* depth;
        std::vector<const RenderTextureDesc*> colors;
        const RenderMultisampling* expected;
    };
    // The colours are searched in order, and both null entries and images without enabled
    // locations are passed over: in the second row the third colour is the one found. A depth
    // attachment without locations does not end the search either.
    const Case cases[] = {
        {"colour only", nullptr, {&custom}, &custom.multisampling},
        {"the first colour with locations", nullptr, {&plain, nullptr, &custom}, &custom.multisampling},
        {"depth first", &depth, {&custom}, &depth.multisampling},
        {"depth without, colour with", &plain, {&custom}, &custom.multisampling},
        {"none has them", &plain, {&plain}, nullptr},
        {"no attachments", nullptr, {}, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(renderPassSampleLocations(c.depth, c.colors.data(), uint32_t(c.colors.size())), c.expected) << c.name;
    }

    const float range[2] = {0.0f, 0.9375f};
    // NoDepthAttachment takes the place of the attachment number. The object still describes the
    // locations for the subpass but has no attachment to tie initial locations to.
    const VulkanSampleLocations locations(custom.multisampling, range, VulkanSampleLocations::NoDepthAttachment);
    const VkRenderPassSampleLocationsBeginInfoEXT* begin = locations.renderPassBegin();
    ASSERT_NE(begin, nullptr);
    // A count of zero goes with a null pointer. The entry for the subpass stays, since that is
    // what carries the locations in a pass without depth.
    EXPECT_EQ(begin->attachmentInitialSampleLocationsCount, 0u);
    EXPECT_EQ(begin->pAttachmentInitialSampleLocations, nullptr);
    ASSERT_EQ(begin->postSubpassSampleLocationsCount, 1u);
    EXPECT_EQ(begin->pPostSubpassSampleLocations[0].subpassIndex, 0u);
    EXPECT_EQ(begin->pPostSubpassSampleLocations[0].sampleLocationsInfo.sampleLocationsCount, 4u);
    // The first location is {-8, 7}, so y is (7 + 8) / 16 = 0.9375. Reading y and not x matters
    // here, as x would be 0.
    EXPECT_FLOAT_EQ(begin->pPostSubpassSampleLocations[0].sampleLocationsInfo.pSampleLocations[0].y, 0.9375f);
}

TEST(VulkanSwapChainRulesTest, TextureCountKeepsWithinTheSurfaceLimits) {
    // The requested number of images, the surface's limits and the number to create. A maximum of
    // 0 is how Vulkan says there is no upper limit, so it must not be used as a bound in a plain
    // clamp.
    struct Case {
        uint32_t requested, minimum, maximum, expected;
    };
    const Case cases[] = {
        {3, 2, 8, 3}, // within the limits
        {3, 2, 0, 2}, // no maximum: always the minimum
        {1, 2, 8, 2}, // below the minimum
        {2, 2, 8, 2}, // the minimum itself
        {9, 2, 8, 8}, // above the maximum
        {0, 3, 3, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vulkanSwapChainTextureCount(c.requested, c.minimum, c.maximum), c.expected)
            << c.requested << " of " << c.minimum << ".." << c.maximum;
    }
}

// Finds the present id to wait for so that no more than the given latency is in flight. The id is
// count - latency + 1, and 0 means there is nothing to wait for.
TEST(VulkanSwapChainRulesTest, PresentWaitsOnlyForPresentsOfTheCurrentSwapChain) {
    // first is the id of the first present made on the current swap chain. With 12 presents and
    // latency 2 the id is 11, which is not below first = 11 and is used. With 11 presents it would
    // be 10, which belongs to the retired chain, so the result is 0. A latency of 0 would give 6
    // after 5 presents, an id not yet presented, and is also answered with 0.
    struct Case {
        uint64_t count;
        uint32_t latency;
        uint64_t first, expected;
    } cases[] = {
        {5, 1, 1, 5}, // latency 1: the last present itself
        {5, 2, 1, 4}, // latency 2: the one before it
        {1, 2, 1, 0}, // fewer presents than the latency
        {0, 1, 1, 0},
        {5, 0, 1, 0},
        // Re-created after present 10: present 11 is the new chain's first,
        // and the one before it was made on the retired chain.
        {11, 2, 11, 0},
        {12, 2, 11, 11},
        {11, 1, 11, 11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vulkanPresentWaitId(c.count, c.latency, c.first), c.expected)
            << c.count << " presents, latency " << c.latency << ", first " << c.first;
    }
}

// Each row lists what a surface offers, and every row asks for B8G8R8A8_UNORM. The choice reports
// the index of the offer used, and the format the rest of the renderer has to work with, which may
// differ from the one asked for.
TEST(VulkanSwapChainRulesTest, SurfaceFormatFromWhatTheSurfaceOffers) {
    constexpr VkColorSpaceKHR srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    constexpr VkColorSpaceKHR hdr10 = VK_COLOR_SPACE_HDR10_ST2084_EXT;
    // Used in one row to show that the colour space must match too: the asked format is offered
    // with HDR10 only, so the 10-bit format with the sRGB colour space is taken instead.
    const struct {
        const char* what;
        std::vector<VkSurfaceFormatKHR> offered;
        int index;
        RenderFormat format;
    } cases[] = {
        {"the asked format after others",
         {{VK_FORMAT_R8G8B8A8_UNORM, srgb}, {VK_FORMAT_B8G8R8A8_SRGB, srgb}, {VK_FORMAT_B8G8R8A8_UNORM, srgb}},
         2,
         RenderFormat::B8G8R8A8_UNORM},
        {"no B8G8R8A8: R8G8B8A8 (some Wayland compositors)",
         {{VK_FORMAT_R8G8B8A8_SRGB, srgb}, {VK_FORMAT_R8G8B8A8_UNORM, srgb}},
         1,
         RenderFormat::R8G8B8A8_UNORM},
        {"a 10-bit X11 screen",
         {{VK_FORMAT_A2R10G10B10_UNORM_PACK32, srgb}, {VK_FORMAT_A2B10G10R10_UNORM_PACK32, srgb}},
         1,
         RenderFormat::R10G10B10A2_UNORM},
        {"only A2R10G10B10", {{VK_FORMAT_A2R10G10B10_UNORM_PACK32, srgb}}, 0, RenderFormat::B10G10R10A2_UNORM},
        {"the asked format only in another colour space",
         {{VK_FORMAT_B8G8R8A8_UNORM, hdr10}, {VK_FORMAT_A2B10G10R10_UNORM_PACK32, srgb}},
         1,
         RenderFormat::R10G10B10A2_UNORM},
        {"any format", {{VK_FORMAT_UNDEFINED, srgb}}, 0, RenderFormat::B8G8R8A8_UNORM},
        {"only sRGB-encoding formats: none", {{VK_FORMAT_B8G8R8A8_SRGB, srgb}}, -1, RenderFormat::UNKNOWN},
        {"nothing offered", {}, -1, RenderFormat::UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VulkanSurfaceFormatChoice choice = chooseVulkanSurfaceFormat(c.offered, RenderFormat::B8G8R8A8_UNORM);
        EXPECT_EQ(choice.index, c.index);
        EXPECT_EQ(choice.format, c.format);
        // With index -1 there is no surface format to look at. For the others the Vulkan format
        // has to agree with the reported one, which matters for the row that offers
        // VK_FORMAT_UNDEFINED: the result must name a real format and not repeat the undefined
        // one.
        if (c.index >= 0) {
            EXPECT_EQ(choice.surfaceFormat.format, toVk(c.format));
            EXPECT_EQ(choice.surfaceFormat.colorSpace, srgb);
        }
    }
}

// Both functions pick from what the surface reports, because creating a swap chain with a usage or
// transform that the surface does not support is invalid.
TEST(VulkanSwapChainRulesTest, UsageAndTransformFromTheSurfaceCapabilities) {
    constexpr VkImageUsageFlags colour = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    constexpr VkImageUsageFlags all = colour | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // The surface offers more than is wanted. Storage and copy source are left out of the result,
    // so offered bits are not simply passed on.
    EXPECT_EQ(vulkanSwapChainUsage(all | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT), all);
    EXPECT_EQ(vulkanSwapChainUsage(colour), colour);
    // Sampling and copying into the image are extras that may be missing, but the colour
    // attachment is required. Without it the answer is 0, even though the other two bits are
    // offered.
    EXPECT_EQ(vulkanSwapChainUsage(all & ~colour), 0u);

    VkSurfaceCapabilitiesKHR capabilities{};
    capabilities.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR | VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
    capabilities.currentTransform = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
    // Identity is preferred even when the surface is currently rotated. Only when identity is not
    // supported, as in the next check, is the current transform used.
    EXPECT_EQ(vulkanSwapChainTransform(capabilities), VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR);
    capabilities.supportedTransforms = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
    EXPECT_EQ(vulkanSwapChainTransform(capabilities), VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR);
}

TEST(VulkanSwapChainRulesTest, ExtentIsTheWindowClampedPerComponent) {
    struct Case {
        uint32_t width, height;
        VkExtent2D minimum, maximum, expected;
    };
    // Width and height are clamped on their own: 5000 by 480 becomes 4096 by 480, without keeping
    // the aspect ratio. Where minimum and maximum are equal the surface dictates its size, and a
    // window of 0 by 0 is raised to the minimum of 1 by 1.
    const Case cases[] = {
        {640, 480, {1, 1}, {4096, 4096}, {640, 480}},   {5000, 480, {1, 1}, {4096, 4096}, {4096, 480}},
        {640, 9000, {1, 1}, {4096, 4096}, {640, 4096}}, {640, 480, {800, 600}, {800, 600}, {800, 600}},
        {0, 0, {1, 1}, {4096, 4096}, {1, 1}},
    };
    for (const Case& c : cases) {
        const VkExtent2D got = vulkanSwapChainExtent(c.width, c.height, c.minimum, c.maximum);
        EXPECT_EQ(got.width, c.expected.width) << c.width << "x" << c.height;
        EXPECT_EQ(got.height, c.expected.height) << c.width << "x" << c.height;
    }
}

// A timed-out acquire waits for the next present; only a refusal that is
// not about time asks for a new swap chain.
TEST(VulkanSwapChainRulesTest, AcquireOutcomes) {
    // VK_SUBOPTIMAL_KHR counts as acquired because the image has in fact been handed over and its
    // semaphore will be signalled. Running out of host memory stands for errors that have no case
    // of their own: they end in a rebuild too.
    const std::pair<VkResult, VulkanAcquireOutcome> cases[] = {
        {VK_SUCCESS, VulkanAcquireOutcome::ACQUIRED},
        {VK_SUBOPTIMAL_KHR, VulkanAcquireOutcome::ACQUIRED},
        {VK_TIMEOUT, VulkanAcquireOutcome::WAIT},
        {VK_NOT_READY, VulkanAcquireOutcome::WAIT},
        {VK_ERROR_OUT_OF_DATE_KHR, VulkanAcquireOutcome::REBUILD},
        {VK_ERROR_SURFACE_LOST_KHR, VulkanAcquireOutcome::REBUILD},
        {VK_ERROR_OUT_OF_HOST_MEMORY, VulkanAcquireOutcome::REBUILD},
    };
    for (const auto& [result, outcome] : cases) {
        EXPECT_EQ(vulkanAcquireOutcome(result), outcome) << result;
    }
}

// A driver that answers VK_SUBOPTIMAL_KHR on every frame, frame by frame,
// with the surface report it gives at that frame: one rebuild per report,
// the kept swap chain said once.
TEST(VulkanSwapChainRulesTest, SuboptimalAnswersRebuildOncePerSurfaceReport) {
    // A complete report to start from. The three others are copies with a single field changed, so
    // each check depends on just that field being compared.
    VkSurfaceCapabilitiesKHR first{};
    first.minImageCount = 2;
    first.maxImageCount = 8;
    first.currentExtent = {640, 480};
    first.minImageExtent = {1, 1};
    first.maxImageExtent = {4096, 4096};
    first.maxImageArrayLayers = 1;
    first.supportedTransforms = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR | VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
    first.currentTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    first.supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    first.supportedUsageFlags = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    VkSurfaceCapabilitiesKHR rotated = first;
    rotated.currentTransform = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
    VkSurfaceCapabilitiesKHR larger = first;
    larger.currentExtent = {800, 600};
    VkSurfaceCapabilitiesKHR fewerImages = first;
    fewerImages.maxImageCount = 3;

    using enum VulkanSuboptimalAction;
    // The frames are run in order against one state, so an action depends on the rows before it.
    // The second frame keeps the chain and tells, since rebuilding for this report did not help,
    // and later repeats keep it silently, even those for a new report. The last REBUILD is for a
    // report already seen at the start: only the latest report is remembered, not all of them.
    const struct {
        const VkSurfaceCapabilitiesKHR* report;
        VulkanSuboptimalAction action;
    } frames[] = {
        {&first, REBUILD},       {&first, KEEP_AND_TELL}, {&first, KEEP},     {&first, KEEP},
        {&rotated, REBUILD},     {&rotated, KEEP},        {&larger, REBUILD}, {&larger, KEEP},
        {&fewerImages, REBUILD}, {&first, REBUILD},       {&first, KEEP},
    };
    // The state is made once, outside the loop, since it carries the last report and whether the
    // message was given. As it starts without a report, the first suboptimal answer leads to a
    // rebuild.
    VulkanSuboptimalState state;
    int frame = 0;
    for (const auto& f : frames) {
        EXPECT_EQ(vulkanSuboptimalAction(state, *f.report), f.action) << "frame " << frame;
        frame++;
    }

    EXPECT_TRUE(sameVulkanSurfaceReport(first, first));
    // Each of the three differs from the first report in one field only: the transform, the extent
    // or the maximum image count. A comparison that left out one of these would fail here.
    for (const VkSurfaceCapabilitiesKHR* other : {&rotated, &larger, &fewerImages}) {
        EXPECT_FALSE(sameVulkanSurfaceReport(first, *other));
    }
}

// ---------------------------------------------------------------------------
// Ray tracing.
// ---------------------------------------------------------------------------

TEST(VulkanRaytracingRulesTest, BuildSizesRoundUpTo256) {
    // A multiple of 256 stays as it is and anything else goes up to the next one: 70000 lies
    // between 273 and 274 times 256 and becomes 70144. The last size needs more than 32 bits and
    // would lose its top bit if it were narrowed on the way.
    const struct {
        uint64_t size;
        uint64_t expected;
    } cases[] = {
        {0, 0}, {1, 256}, {256, 256}, {257, 512}, {1000, 1024}, {70000, 70144}, {0x100000001ull, 0x100000100ull}};
    for (const auto& c : cases) {
        EXPECT_EQ(vulkanAlignUp(c.size, VulkanAccelerationStructureSizeAlignment), c.expected) << c.size;
    }
    // An alignment of 0 means no rounding. It needs its own case, as dividing by it or building a
    // mask from it would go wrong.
    EXPECT_EQ(vulkanAlignUp(70000, 0), 70000u);
}

TEST(VulkanRaytracingRulesTest, MeshIndexTypeAndTriangles) {
    // Only whether the pointer is null matters to the two functions. It does not point to a
    // buffer, so neither of them may follow it.
    RenderBuffer* const someBuffer = reinterpret_cast<RenderBuffer*>(uintptr_t(0x1000));
    // The index buffer decides which count is used. The first row has an index format and 30
    // indices but no buffer, so its 9 vertices make 3 triangles. With 32-bit indices, 12 of them
    // make 4 triangles although there are only 4 vertices.
    const struct {
        const char* what;
        bool indexed;
        RenderFormat indexFormat;
        uint32_t indexCount;
        uint32_t vertexCount;
        VkIndexType type;
        uint32_t triangles;
    } cases[] = {
        {"9 vertices, no index buffer", false, RenderFormat::R32_UINT, 30, 9, VK_INDEX_TYPE_NONE_KHR, 3},
        {"10 vertices: the spare vertex makes no triangle", false, RenderFormat::UNKNOWN, 0, 10, VK_INDEX_TYPE_NONE_KHR,
         3},
        {"32-bit indices count, not vertices", true, RenderFormat::R32_UINT, 12, 4, VK_INDEX_TYPE_UINT32, 4},
        {"16-bit indices", true, RenderFormat::R16_UINT, 6, 100, VK_INDEX_TYPE_UINT16, 2},
        {"8-bit indices", true, RenderFormat::R8_UINT, 3, 3, VK_INDEX_TYPE_UINT8_EXT, 1},
    };
    for (const auto& c : cases) {
        RenderBottomLevelASMesh mesh;
        mesh.indexBuffer.ref = c.indexed ? someBuffer : nullptr;
        mesh.indexFormat = c.indexFormat;
        mesh.indexCount = c.indexCount;
        mesh.vertexCount = c.vertexCount;
        EXPECT_EQ(vulkanMeshIndexType(mesh), c.type) << c.what;
        EXPECT_EQ(vulkanMeshTriangleCount(mesh), c.triangles) << c.what;
    }
}

TEST(VulkanRaytracingRulesTest, InstanceRecordKeepsTheLowBitsOfEachField) {
    // The values are too wide for their bit fields on purpose: 24 bits for the id, 8 for the mask
    // and 24 for the hit group offset. What lies above has to be cut off without spilling into the
    // field next to it.
    RenderTopLevelASInstance instance;
    instance.instanceID = 0x1234567;
    instance.instanceMask = 0x1FF;
    instance.instanceContributionToHitGroupIndex = 0xABCDEF12;
    instance.cullDisable = true;
    for (int row = 0; row < 3; row++) {
        for (int column = 0; column < 4; column++) {
            // Each element has a different value, row * 4 + column + 0.5, so a swap of rows and
            // columns shows: [0][3] is 3.5 and [2][1] is 9.5.
            instance.transform[row][column] = float(row * 4 + column) + 0.5f;
        }
    }
    const VkAccelerationStructureInstanceKHR record = vulkanASInstance(instance, 0x123456789ABCull);
    EXPECT_EQ(record.instanceCustomIndex, 0x234567u);
    EXPECT_EQ(record.mask, 0xFFu);
    EXPECT_EQ(record.instanceShaderBindingTableRecordOffset, 0xCDEF12u);
    EXPECT_EQ(record.flags, uint32_t(VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR));
    EXPECT_EQ(record.accelerationStructureReference, 0x123456789ABCull);
    EXPECT_EQ(record.transform.matrix[0][3], 3.5f);
    EXPECT_EQ(record.transform.matrix[2][1], 9.5f);

    // The layout the device reads: 48 bytes of transform, then the packed
    // index and mask, offset and flags, then the reference.
    uint8_t bytes[64];
    // The copy below reads as many bytes as the array has, so the sizes must agree: 48 for the
    // transform, two packed words of 4 and a reference of 8 make 64.
    static_assert(sizeof(record) == sizeof(bytes));
    std::memcpy(bytes, &record, sizeof(bytes));
    uint32_t word = 0;
    std::memcpy(&word, bytes + 48, 4);
    // The mask sits in the top byte above the 24-bit index: 0xFF << 24 joined with 0x234567.
    EXPECT_EQ(word, 0xFF234567u);
    std::memcpy(&word, bytes + 52, 4);
    // The same packing for the second word: the cull disable flag has the value 1 and sits above
    // the offset 0xCDEF12.
    EXPECT_EQ(word, 0x01CDEF12u);
    uint64_t reference = 0;
    std::memcpy(&reference, bytes + 56, 8);
    EXPECT_EQ(reference, 0x123456789ABCull);

    instance.cullDisable = false;
    EXPECT_EQ(vulkanASInstance(instance, 0).flags, 0u);
}

// A stride has to be a multiple of the handle alignment, and rounding it to the base alignment as
// well lets a region start at any record.
TEST(VulkanRaytracingRulesTest, BindingStrideRoundsToHandleThenBaseAlignment) {
    // The last two rows show that both steps are needed. A handle of 40 is rounded to 48 by the
    // handle alignment of 16, then to 64 by the base alignment of 32. A handle of 48 is already a
    // multiple of the base alignment of 16, and only the handle alignment of 32 brings it to 64.
    const struct {
        uint32_t handleSize, handleAlignment, baseAlignment, expected;
    } cases[] = {{32, 32, 64, 64}, {32, 32, 32, 32}, {20, 16, 32, 32}, {40, 16, 32, 64}, {48, 32, 16, 64}};
    for (const auto& c : cases) {
        EXPECT_EQ(vulkanShaderBindingStride(c.handleSize, c.handleAlignment, c.baseAlignment), c.expected)
            << c.handleSize << " " << c.handleAlignment << " " << c.baseAlignment;
    }
}

namespace {

// Handles of size 32 for `count` groups: every byte of group g is g + 1.
std::vector<uint8_t> madeUpHandles(uint32_t count) {
    // Counting from g + 1 keeps the bytes of group 0 apart from the zeros used as padding. Byte 31
    // is still 1 and byte 32, the first of group 1, is 2.
    std::vector<uint8_t> handles(size_t(count) * 32);
    for (size_t i = 0; i < handles.size(); i++) {
        handles[i] = uint8_t(i / 32 + 1);
    }
    return handles;
}

} // namespace

// Goes through both steps of making a binding table. The regions are laid out first and give the
// total size, and the same regions then tell the writer where each record goes, so the second call
// depends on the results of the first.
TEST(VulkanRaytracingRulesTest, BindingTableRegionsFollowEachOtherAndSkipEmptyGroups) {
    // Groups in pipeline order: 0 ray-gen, 1 and 2 miss, 3 hit group.
    const RenderPipelineProgram rayGen[] = {{0}};
    // The miss programs are listed as 2 before 1, so the records must follow the list given here
    // and not the order of the groups in the pipeline.
    const RenderPipelineProgram miss[] = {{2}, {1}};
    const RenderPipelineProgram hit[] = {{3}};
    RenderShaderBindingGroups groups;
    groups.rayGen = {rayGen, 1};
    groups.miss = {miss, 2};
    groups.hitGroup = {hit, 1};

    const uint32_t stride = vulkanShaderBindingStride(32, 32, 64);
    RenderShaderBindingGroupsInfo regions;
    // Filled with other values beforehand, since an empty group has to have its region reset to
    // zeros and not merely be left alone.
    regions.callable = {1, 2, 3, 4};
    const uint64_t total = vulkanShaderBindingRegions(groups, stride, regions);
    // Four records of 64 bytes: one ray-gen, two miss and one hit group. That is already a
    // multiple of 256, so the table below needs no extra bytes.
    EXPECT_EQ(total, 256u);
    const struct {
        const char* what;
        const RenderShaderBindingGroupInfo& region;
        uint64_t offset, size;
        uint32_t stride;
    } expected[] = {{"ray-gen", regions.rayGen, 0, 64, 64},
                    {"miss", regions.miss, 64, 128, 64},
                    {"hit group", regions.hitGroup, 192, 64, 64},
                    {"callable", regions.callable, 0, 0, 0}};
    for (const auto& e : expected) {
        EXPECT_EQ(e.region.offset, e.offset) << e.what;
        EXPECT_EQ(e.region.size, e.size) << e.what;
        EXPECT_EQ(e.region.stride, e.stride) << e.what;
        EXPECT_EQ(e.region.reserved, 0u) << e.what;
    }

    // The vector starts with seven bytes of 0xEE, so the writer has to resize it and overwrite
    // what was there. Any 0xEE left over would show up as a wrong record or wrong padding.
    std::vector<uint8_t> table(7, 0xEE);
    vulkanWriteShaderBindingTable(groups, regions, total, madeUpHandles(4), 32, table);
    ASSERT_EQ(table.size(), 256u);
    // Each record's handle, then zeros up to the stride.
    const struct {
        // Where each record starts and which pipeline group's handle it must hold. The two miss
        // records at 64 and 128 hold groups 2 and 1, as listed above.
        uint32_t offset;
        uint8_t group;
    } records[] = {{0, 0}, {64, 2}, {128, 1}, {192, 3}};
    for (const auto& r : records) {
        for (uint32_t b = 0; b < 64; b++) {
            // The first 32 bytes are the handle, whose bytes are the group number plus one, and
            // the other 32 bytes up to the stride must be zero.
            const uint8_t want = b < 32 ? uint8_t(r.group + 1) : 0;
            ASSERT_EQ(table[r.offset + b], want) << "record at " << r.offset << " byte " << b;
        }
    }
}

TEST(VulkanRaytracingRulesTest, BindingTableWithAGapRoundsItsSizeTo256) {
    // Only a ray-gen and a callable group: the callable region follows the
    // ray-gen one directly.
    const RenderPipelineProgram rayGen[] = {{1}};
    const RenderPipelineProgram callable[] = {{0}, {1}, {0}};
    RenderShaderBindingGroups groups;
    groups.rayGen = {rayGen, 1};
    groups.callable = {callable, 3};
    RenderShaderBindingGroupsInfo regions;
    // With a stride of 32, equal to the handle size, there is no padding between records: one
    // ray-gen and three callable records come to 32 + 96 = 128.
    const uint64_t total = vulkanShaderBindingRegions(groups, 32, regions);
    EXPECT_EQ(total, 128u);
    EXPECT_EQ(regions.miss.size, 0u);
    // An empty group has offset 0 and not the place where it would have stood, so its offset says
    // nothing without looking at the size.
    EXPECT_EQ(regions.hitGroup.offset, 0u);
    EXPECT_EQ(regions.callable.offset, 32u);
    EXPECT_EQ(regions.callable.size, 96u);

    std::vector<uint8_t> table;
    vulkanWriteShaderBindingTable(groups, regions, total, madeUpHandles(2), 32, table);
    // The regions use 128 bytes, but the table itself is rounded up to the next multiple of 256.
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(table[0], 2);
    EXPECT_EQ(table[32], 1);
    // The last byte of the second callable record, which begins at 32 + 32 = 64 and holds group 1,
    // so its bytes are 2. Checking the end of the handle shows that all 32 bytes were copied.
    EXPECT_EQ(table[64 + 31], 2);
    EXPECT_EQ(table[96], 1);
    // The first and last byte of the rounding at the end, which must be zeros and not
    // uninitialised or leftover data.
    EXPECT_EQ(table[128], 0);
    EXPECT_EQ(table[255], 0);
}
