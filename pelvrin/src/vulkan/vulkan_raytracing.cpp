// Acceleration structures, their build descriptions, ray-tracing pipelines
// and shader binding tables.

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "pelvrin/vulkan/vulkan_interface.h"
#include "pelvrin/vulkan/vulkan_pipeline.h"
#include "pelvrin/vulkan/vulkan_rules.h"
#include "pelvrin/vulkan/vulkan_translate.h"

namespace pelvrin {

// Geometry records are stored as raw bytes in buildData with the triangle counts right behind
// them, so a change of record size would move the counts.
static_assert(sizeof(VkAccelerationStructureGeometryKHR) == 96, "one geometry record is 96 bytes");
// Instance records are packed back to back for the GPU, which reads them at this fixed stride.
static_assert(sizeof(VkAccelerationStructureInstanceKHR) == 64, "one instance record is 64 bytes");

namespace {

// Gives the GPU address of the referenced place, offset included: a buffer at 0x10000 with offset
// 0x40 gives 0x10040. A reference without a buffer gives 0.
VkDeviceAddress bufferAddress(VulkanDevice* device, const RenderBufferReference& reference) {
    if (reference.ref == nullptr) {
        return 0;
    }
    VkBufferDeviceAddressInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
    info.buffer = static_cast<const VulkanBuffer*>(reference.ref)->vk;
    return vkGetBufferDeviceAddress(device->vk, &info) + reference.offset;
}

// Each hint sets its own bit and neither overrides the other. Vulkan does not accept both bits
// together, so callers should ask for one at most.
VkBuildAccelerationStructureFlagsKHR buildFlags(bool preferFastBuild, bool preferFastTrace) {
    VkBuildAccelerationStructureFlagsKHR flags = 0;
    if (preferFastBuild) {
        flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    }
    if (preferFastTrace) {
        flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    }
    return flags;
}

} // namespace

// ---------------------------------------------------------------------------
// Acceleration structures.
// ---------------------------------------------------------------------------

VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice* device,
                                                         const RenderAccelerationStructureDesc& desc)
    : device(device), type(desc.type) {
    // The structure occupies a range of a buffer that the caller supplies. This object owns the
    // handle but not the buffer, which must outlive it. Vulkan requires the offset to be a
    // multiple of 256.
    VkAccelerationStructureCreateInfoKHR createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR;
    createInfo.buffer =
        desc.buffer.ref != nullptr ? static_cast<const VulkanBuffer*>(desc.buffer.ref)->vk : VK_NULL_HANDLE;
    createInfo.offset = desc.buffer.offset;
    createInfo.size = desc.size;
    createInfo.type = toVk(desc.type);
    vulkanCreated("vkCreateAccelerationStructureKHR",
                  vkCreateAccelerationStructureKHR(device->vk, &createInfo, nullptr, &vk), vk);
}

VulkanAccelerationStructure::~VulkanAccelerationStructure() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyAccelerationStructureKHR(device->vk, vk, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Build descriptions.
// ---------------------------------------------------------------------------

void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                             const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                             bool preferFastBuild, bool preferFastTrace) {
    // Kept per thread to reuse its capacity. Resizing may leave old counts in place, but the loop
    // overwrites each of the meshCount entries before they are read.
    thread_local std::vector<uint32_t> geometryPrimitiveCounts;
    geometryPrimitiveCounts.resize(meshCount);

    // The geometry records, then each geometry's triangle count for the
    // build ranges.
    const size_t geometryBytes = size_t(meshCount) * sizeof(VkAccelerationStructureGeometryKHR);
    // Three meshes take 3 * 96 = 288 bytes of records and 3 * 4 = 12 bytes of counts, 300 in all.
    // The assignment also discards whatever an earlier build description left here.
    buildInfo.buildData.assign(geometryBytes + size_t(meshCount) * sizeof(uint32_t), 0);
    // Taken only after the assignment, which may move the storage.
    auto* geometries = reinterpret_cast<VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());

    uint32_t primitiveCount = 0;
    for (uint32_t i = 0; i < meshCount; i++) {
        const RenderBottomLevelASMesh& mesh = meshes[i];
        // Zeroed first, so that fields not set below have a defined meaning: a transform address
        // of 0 means that the vertices are used untransformed.
        VkAccelerationStructureGeometryKHR geometry{};
        geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
        geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
        // Without this flag the driver may run the any-hit shader more than once for the same
        // triangle and ray, which would upset shaders that count or blend hits.
        geometry.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
        if (mesh.isOpaque) {
            // Opaque geometry skips any-hit shaders by default, so a mesh that relies on one, for
            // alpha testing say, must not be marked opaque.
            geometry.flags |= VK_GEOMETRY_OPAQUE_BIT_KHR;
        }
        VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
        triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
        triangles.vertexFormat = toVk(mesh.vertexFormat);
        triangles.vertexData.deviceAddress = bufferAddress(this, mesh.vertexBuffer);
        triangles.vertexStride = mesh.vertexStride;
        // Vulkan wants the highest vertex index and not the count: 100 vertices give 99. The test
        // keeps an empty mesh from wrapping round to 4294967295.
        triangles.maxVertex = mesh.vertexCount > 0 ? mesh.vertexCount - 1 : 0;
        triangles.indexType = vulkanMeshIndexType(mesh);
        // Without an index buffer the address keeps its zero from the initialisation.
        if (mesh.indexBuffer.ref != nullptr) {
            triangles.indexData.deviceAddress = bufferAddress(this, mesh.indexBuffer);
        }
        std::memcpy(&geometries[i], &geometry, sizeof(geometry));
        // This count is used three times: as the geometry's limit in the size query, in the tail
        // of buildData, and in the total. Meshes of 12 and 500 triangles make a total of 512.
        geometryPrimitiveCounts[i] = vulkanMeshTriangleCount(mesh);
        primitiveCount += geometryPrimitiveCounts[i];
    }
    // With no meshes the vector may have no storage, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (meshCount > 0) {
        std::memcpy(buildInfo.buildData.data() + geometryBytes, geometryPrimitiveCounts.data(),
                    size_t(meshCount) * sizeof(uint32_t));
    }

    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo{};
    geometryInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    geometryInfo.flags = buildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.geometryCount = meshCount;
    // Points into buildData for the size query only. geometryInfo ends with this call, so a build
    // recorded later has to form its own pointer from the bytes.
    geometryInfo.pGeometries = geometries;
    VkAccelerationStructureBuildSizesInfoKHR sizes{};
    sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
    // Only computes sizes; nothing is built and no vertex is read. The count array must have one
    // entry for each geometry, in the same order as the records.
    vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                            geometryPrimitiveCounts.data(), &sizes);

    buildInfo.meshCount = meshCount;
    buildInfo.primitiveCount = primitiveCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    // Callers get the aligned figures and not the driver's raw ones, so buffers should be sized
    // from these fields. The top level uses the same alignment.
    buildInfo.scratchSize = vulkanAlignUp(sizes.buildScratchSize, VulkanAccelerationStructureSizeAlignment);
    buildInfo.accelerationStructureSize =
        vulkanAlignUp(sizes.accelerationStructureSize, VulkanAccelerationStructureSizeAlignment);
}

void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                          const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                          bool preferFastBuild, bool preferFastTrace) {
    // No zero fill is needed, as the loop writes each record whole. Two instances take 128 bytes.
    buildInfo.instancesBufferData.resize(size_t(instanceCount) * sizeof(VkAccelerationStructureInstanceKHR));
    for (uint32_t i = 0; i < instanceCount; i++) {
        const VkAccelerationStructureInstanceKHR record =
            vulkanASInstance(instances[i], bufferAddress(this, instances[i].bottomLevelAS));
        std::memcpy(buildInfo.instancesBufferData.data() + size_t(i) * sizeof(record), &record, sizeof(record));
    }

    VkAccelerationStructureGeometryKHR geometry{};
    geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    // The instance data is an array of records, as packed above, and not an array of pointers to
    // them. The data address stays 0 here because the size query does not need it.
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;

    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo{};
    geometryInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.flags = buildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    // A top level has exactly one geometry, however many instances it holds; the instances are its
    // primitives.
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;
    VkAccelerationStructureBuildSizesInfoKHR sizes{};
    sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
    // The address of instanceCount stands for the array of counts, which has a single entry
    // because there is a single geometry. Five instances are passed as a primitive count of 5.
    vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                            &instanceCount, &sizes);

    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = vulkanAlignUp(sizes.buildScratchSize, VulkanAccelerationStructureSizeAlignment);
    buildInfo.accelerationStructureSize =
        vulkanAlignUp(sizes.accelerationStructureSize, VulkanAccelerationStructureSizeAlignment);
}

// ---------------------------------------------------------------------------
// Ray-tracing pipelines.
// ---------------------------------------------------------------------------

VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc)
    : VulkanPipeline(device, Type::RAYTRACING) {
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
    // The stages hold pointers that info() returns from these objects. Allocating each one
    // separately keeps its address fixed while the vector grows, and all of them must live until
    // the pipeline has been created.
    std::vector<std::unique_ptr<VulkanSpecialization>> specializations;
    // Maps a symbol's exported name to its place in stages, since hit groups refer to their
    // shaders by name.
    std::unordered_map<std::string, uint32_t> stageIndices;

    // Each shader slot starts as unused. Leaving it zero would not do, because 0 is a valid index
    // and would select the first stage.
    auto group = [](VkRayTracingShaderGroupTypeKHR type) {
        VkRayTracingShaderGroupCreateInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR;
        info.type = type;
        info.generalShader = VK_SHADER_UNUSED_KHR;
        info.closestHitShader = VK_SHADER_UNUSED_KHR;
        info.anyHitShader = VK_SHADER_UNUSED_KHR;
        info.intersectionShader = VK_SHADER_UNUSED_KHR;
        return info;
    };

    // Libraries come before hit groups because the hit groups look up stages recorded here. With a
    // ray generation, a miss and a closest-hit symbol plus one hit group, the stages are 0, 1 and
    // 2; the groups are 0 for ray generation, 1 for miss and 2 for the hit group, whose
    // closestHitShader is 2.
    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        const RenderRaytracingShaderLibrary& library = desc.libraries[l];
        const auto* shader = static_cast<const VulkanShader*>(library.shader);
        for (uint32_t s = 0; s < library.symbolsCount; s++) {
            const RenderRaytracingShaderSymbol& symbol = library.symbols[s];
            specializations.push_back(
                std::make_unique<VulkanSpecialization>(symbol.specConstants, symbol.specConstantsCount));
            VkPipelineShaderStageCreateInfo stage{};
            stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            stage.stage = toVk(symbol.type);
            stage.module = shader->vk;
            // The import name is the entry point inside the shader module. The export name below
            // is the one that hit groups and getProgram use.
            stage.pName = symbol.importName;
            stage.pSpecializationInfo = specializations.back()->info();
            const uint32_t stageIndex = uint32_t(stages.size());
            stages.push_back(stage);

            const std::string name = symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
            // If two symbols share a name, the later one takes it over; the earlier stage stays in
            // the pipeline but can no longer be found by name.
            stageIndices[name] = stageIndex;
            // Only these two kinds get a group of their own. Any other symbol adds just a stage,
            // which a hit group can then refer to.
            if (symbol.type == RenderRaytracingShaderSymbolType::RAYGEN ||
                symbol.type == RenderRaytracingShaderSymbolType::MISS) {
                VkRayTracingShaderGroupCreateInfoKHR info = group(VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR);
                info.generalShader = stageIndex;
                // The program number is the group's index, so it must be read before the push. The
                // same index locates the group's handle when the binding table is written.
                nameProgramMap[name] = RenderPipelineProgram{uint32_t(groups.size())};
                groups.push_back(info);
            }
        }
    }

    // A null name and an unknown name both give an unused slot, so a misspelt shader name raises
    // no error at this point.
    auto stageOf = [&stageIndices](const char* name) {
        if (name == nullptr) {
            return VK_SHADER_UNUSED_KHR;
        }
        const auto found = stageIndices.find(name);
        return found != stageIndices.end() ? found->second : VK_SHADER_UNUSED_KHR;
    };
    for (uint32_t h = 0; h < desc.hitGroupsCount; h++) {
        const RenderRaytracingHitGroup& hitGroup = desc.hitGroups[h];
        VkRayTracingShaderGroupCreateInfoKHR info = group(VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR);
        info.closestHitShader = stageOf(hitGroup.closestHitName);
        info.anyHitShader = stageOf(hitGroup.anyHitName);
        info.intersectionShader = stageOf(hitGroup.intersectionName);
        // Hit groups share this map with the ray generation and miss programs, so a hit group of
        // the same name would replace the earlier entry.
        nameProgramMap[hitGroup.name] = RenderPipelineProgram{uint32_t(groups.size())};
        groups.push_back(info);
    }

    const auto* layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout);
    descriptorSetCount = uint32_t(layout->descriptorSetLayouts.size());

    VkRayTracingPipelineCreateInfoKHR createInfo{};
    createInfo.sType = VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR;
    createInfo.stageCount = uint32_t(stages.size());
    // The create info points into the vectors, so nothing may be added to them from here until the
    // call below has returned.
    createInfo.pStages = stages.data();
    createInfo.groupCount = uint32_t(groups.size());
    createInfo.pGroups = groups.data();
    createInfo.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
    createInfo.layout = layout->vk;
    if (!vulkanCreated(
            "vkCreateRayTracingPipelinesKHR",
            vkCreateRayTracingPipelinesKHR(device->vk, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk),
            vk)) {
        return;
    }
    // Set only on success. setShaderBindingTableInfo sizes its handle buffer by it, after first
    // checking that the pipeline exists.
    groupCount = uint32_t(groups.size());
}

VulkanRaytracingPipeline::~VulkanRaytracingPipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
}

void VulkanRaytracingPipeline::setName(const std::string&) {}

// An unknown name gives a default-constructed program and no error. The map is filled before the
// pipeline is created, so finding a name does not prove that creation succeeded.
RenderPipelineProgram VulkanRaytracingPipeline::getProgram(const std::string& name) const {
    const auto found = nameProgramMap.find(name);
    return found != nameProgramMap.end() ? found->second : RenderPipelineProgram{};
}

// ---------------------------------------------------------------------------
// Shader binding tables.
// ---------------------------------------------------------------------------

void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                             const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                             RenderDescriptorSet**, uint32_t) {
    thread_local std::vector<uint8_t> groupHandles;
    const auto* raytracingPipeline = static_cast<const VulkanRaytracingPipeline*>(pipeline);
    if (raytracingPipeline == nullptr || raytracingPipeline->vk == VK_NULL_HANDLE) {
        return; // a pipeline that failed has no handles
    }
    const uint32_t handleSize = rtPipelineProperties.shaderGroupHandleSize;
    // The driver writes the handles without gaps, in group order, so group g starts at g *
    // handleSize. With 32-byte handles, three groups need 96 bytes and group 2 starts at byte 64.
    groupHandles.resize(size_t(raytracingPipeline->groupCount) * handleSize);
    const VkResult result = vkGetRayTracingShaderGroupHandlesKHR(
        vk, raytracingPipeline->vk, 0, raytracingPipeline->groupCount, groupHandles.size(), groupHandles.data());
    if (!vulkanSucceeded("vkGetRayTracingShaderGroupHandlesKHR", result)) {
        // As with a pipeline that failed, tableInfo is left as the caller passed it.
        return;
    }

    // Records in the table are spaced by this stride, which also depends on the device's two
    // alignments and so can be larger than the tightly packed handles just read.
    const uint32_t stride = vulkanShaderBindingStride(handleSize, rtPipelineProperties.shaderGroupHandleAlignment,
                                                      rtPipelineProperties.shaderGroupBaseAlignment);
    // This call comes first because it fills tableInfo.groups, which the write below reads to
    // place each handle. The descriptor set arguments have no names and play no part in the table.
    const uint64_t tableSize = vulkanShaderBindingRegions(groups, stride, tableInfo.groups);
    vulkanWriteShaderBindingTable(groups, tableInfo.groups, tableSize, groupHandles, handleSize,
                                  tableInfo.tableBufferData);
}

} // namespace pelvrin
