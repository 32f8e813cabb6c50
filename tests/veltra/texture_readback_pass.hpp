#pragma once

// A compute pass that reads a texture in the shader-read layout (a
// swap-chain image, which cannot be a copy source) back into a read-back
// buffer: one RGBA8 word a texel, red lowest, rows of the texture's width.

#include <cstdint>
#include <memory>
#include <vector>

#include "TextureReadbackCS.h"
#include "pelvrin/render_descriptor_set_builder.h"
#include "pelvrin/render_interface.h"
#include "pelvrin/render_pipeline_layout_builder.h"

struct TextureReadbackPass {
    pelvrin::RenderDescriptorSetBuilder setBuilder;
    pelvrin::RenderPipelineLayoutBuilder layoutBuilder;
    std::unique_ptr<pelvrin::RenderPipelineLayout> layout;
    std::unique_ptr<pelvrin::RenderShader> shader;
    std::unique_ptr<pelvrin::RenderPipeline> pipeline;
    std::unique_ptr<pelvrin::RenderBuffer> texels;
    uint64_t texelBytes = 0;
    std::vector<std::unique_ptr<pelvrin::RenderDescriptorSet>> sets;

    // The pipeline and a buffer of bytes.
    void setUp(pelvrin::RenderDevice* device, uint64_t bytes) {
        using namespace pelvrin;
        setBuilder.begin();
        setBuilder.addRange({RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr});
        setBuilder.addRange({RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 1, nullptr});
        const RenderDescriptorSetDesc setDesc = setBuilder.end();
        layoutBuilder.begin();
        layoutBuilder.addDescriptorSet(setDesc);
        layout = device->createPipelineLayout(layoutBuilder.end());
        shader = device->createShader(TextureReadbackCSBlobSPIRV, TextureReadbackCSBlobSPIRV_size, "CSMain",
                                      RenderShaderFormat::SPIRV);
        RenderComputePipelineDesc pipelineDesc;
        pipelineDesc.pipelineLayout = layout.get();
        pipelineDesc.computeShader = shader.get();
        pipeline = device->createComputePipeline(pipelineDesc);
        RenderBufferDesc bufferDesc;
        bufferDesc.size = bytes;
        bufferDesc.heapType = RenderHeapType::READBACK;
        bufferDesc.flags = RenderBufferFlag::STORAGE;
        texels = device->createBuffer(bufferDesc);
        texelBytes = bytes;
    }

    // A descriptor set of the pass, kept until release.
    pelvrin::RenderDescriptorSet* newSet(pelvrin::RenderDevice* device) {
        sets.push_back(device->createDescriptorSet(setBuilder.descriptorSetDesc));
        return sets.back().get();
    }

    // Records the texture's move to the shader-read layout and the pass over
    // width x height texels, through set.
    void record(pelvrin::RenderCommandList* list, pelvrin::RenderDescriptorSet* set, pelvrin::RenderTexture* texture,
                uint32_t width, uint32_t height) const {
        using namespace pelvrin;
        set->setTexture(0, texture, RenderTextureLayout::SHADER_READ, nullptr);
        const RenderBufferStructuredView structured{4, 0};
        set->setBuffer(1, texels.get(), texelBytes, &structured, nullptr);
        const RenderTextureBarrier toRead{texture, RenderTextureLayout::SHADER_READ};
        list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
        list->setPipeline(pipeline.get());
        list->setComputePipelineLayout(layout.get());
        list->setComputeDescriptorSet(set, 0);
        list->dispatch((width + 7) / 8, (height + 7) / 8, 1);
    }

    // Everything made on the device, before it goes.
    void release() {
        sets.clear();
        texels.reset();
        pipeline.reset();
        shader.reset();
        layout.reset();
    }
};
