#pragma once

// A small compute pass of the GPU tests that reads any texture in the
// shader-read layout back as 8-bit RGBA texels (red lowest), row after row,
// through the sampler-free Load of level 0: decoded block-compressed and
// wider formats come back as the GPU decodes them.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "TextureReadbackCS.h"
#include "pelvrin/render_descriptor_set_builder.h"
#include "pelvrin/render_pipeline_layout_builder.h"
#include "veltra/render_worker.hpp"
#include "vulkan_test_device.h"

namespace veltra_test {

class TextureReadbackPass {
public:
    explicit TextureReadbackPass(pelvrin::RenderDevice* device) : device_(device) {
        using namespace pelvrin;
        setBuilder_.begin();
        setBuilder_.addRange({RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr});
        setBuilder_.addRange({RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 1, nullptr});
        const RenderDescriptorSetDesc setDesc = setBuilder_.end();
        layoutBuilder_.begin();
        layoutBuilder_.addDescriptorSet(setDesc);
        layout_ = device->createPipelineLayout(layoutBuilder_.end());
        shader_ = device->createShader(TextureReadbackCSBlobSPIRV, TextureReadbackCSBlobSPIRV_size, "CSMain",
                                       RenderShaderFormat::SPIRV);
        RenderComputePipelineDesc pipelineDesc;
        pipelineDesc.pipelineLayout = layout_.get();
        pipelineDesc.computeShader = shader_.get();
        pipeline_ = device->createComputePipeline(pipelineDesc);
    }

    // The texels of a width x height texture already in the shader-read
    // layout, read on the worker (a direct one).
    std::vector<uint32_t> read(Veltra::RenderWorker* worker, pelvrin::RenderTexture* texture, uint32_t width,
                               uint32_t height) {
        using namespace pelvrin;
        const uint64_t size = uint64_t(width) * height * 4;
        RenderBufferDesc desc;
        desc.size = size;
        desc.heapType = RenderHeapType::READBACK;
        desc.flags = RenderBufferFlag::STORAGE;
        std::unique_ptr<RenderBuffer> texels = device_->createBuffer(desc);
        std::unique_ptr<RenderDescriptorSet> set = device_->createDescriptorSet(setBuilder_.descriptorSetDesc);
        set->setTexture(0, texture, RenderTextureLayout::SHADER_READ, nullptr);
        const RenderBufferStructuredView structured{4, 0};
        set->setBuffer(1, texels.get(), size, &structured, nullptr);
        {
            Veltra::RenderWorkerExecution execution(worker);
            RenderCommandList& list = *worker->commandList;
            list.setPipeline(pipeline_.get());
            list.setComputePipelineLayout(layout_.get());
            list.setComputeDescriptorSet(set.get(), 0);
            list.dispatch((width + 7) / 8, (height + 7) / 8, 1);
        }
        std::vector<uint32_t> out(size / 4);
        std::memcpy(out.data(), texels->map(0, nullptr), size);
        texels->unmap(0, nullptr);
        return out;
    }

private:
    pelvrin::RenderDevice* device_;
    pelvrin::RenderDescriptorSetBuilder setBuilder_;
    pelvrin::RenderPipelineLayoutBuilder layoutBuilder_;
    std::unique_ptr<pelvrin::RenderPipelineLayout> layout_;
    std::unique_ptr<pelvrin::RenderShader> shader_;
    std::unique_ptr<pelvrin::RenderPipeline> pipeline_;
};

} // namespace veltra_test
