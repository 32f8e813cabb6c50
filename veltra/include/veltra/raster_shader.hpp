#pragma once

// The specialised raster pipeline of one shader description: both stages
// of the embedded raster modules specialised by tivra with the description's
// five words, then one pipeline on the generic pipelines' layout. Also the
// pipeline settings every raster pipeline shares (createPipeline), the
// renderer's multisampling pattern and the debugger's shader text.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pelvrin/render_interface.h"
#include "veltra/optimizer_cache_spirv.hpp"
#include "veltra/shader_description.hpp"

namespace Veltra {

// The arguments of createPipeline.
struct PipelineCreation {
    pelvrin::RenderDevice* device = nullptr;
    const pelvrin::RenderPipelineLayout* pipelineLayout = nullptr;
    const pelvrin::RenderShader* vertexShader = nullptr;
    const pelvrin::RenderShader* pixelShader = nullptr;
    bool alphaBlend = false;                                // blend with the framebuffer by the second output's alpha
    bool culling = false;                                   // cull front faces
    bool NoN = false;                                       // no depth clipping
    bool zCmp = false;                                      // depth test
    bool zUpd = false;                                      // depth write
    bool cvgAdd = false;                                    // add the alpha to the framebuffer's alpha
    bool usesHDR = false;                                   // 16-bit colour target
    std::vector<pelvrin::RenderSpecConstant> specConstants; // handed to the render interface unchanged
    pelvrin::RenderMultisampling multisampling;
};

// The vertex input of every raster pipeline: POSITION (float4, stride 16),
// TEXCOORD (float2, stride 8) and COLOR (float4, stride 16), one slot each.
extern const pelvrin::RenderInputSlot RasterInputSlots[3];
extern const pelvrin::RenderInputElement RasterInputElements[3];

std::unique_ptr<pelvrin::RenderPipeline> createPipeline(const PipelineCreation& creation);

// Whether a pipeline that is not in copy mode blends with the framebuffer:
// the first blender cycle (and the second in two-cycle mode) reads memory
// with a weight that is not zero.
bool rasterAlphaBlend(const ShaderDescription& description);

// Custom locations only when supported, for 2 samples or more; without
// support one sample, whatever was asked.
pelvrin::RenderMultisampling generateMultisamplingPattern(uint32_t sampleCount, bool sampleLocationsSupported);

// The 338 characters that declare select_uint, select_int, RenderFlags and
// RenderParams at the start of both shader texts.
extern const char RenderParamsText[];

// The two specialised shader sources of one description: the vertex shader
// (entry "VSMain") and the pixel shader (entry "PSMain").
struct RasterShaderText {
    std::string vertexShaderText;
    std::string pixelShaderText;
};

// The shader sources of a description, for the debugger's dumps. The flag
// has no effect.
RasterShaderText generateShaderText(const ShaderDescription& description, bool unused);

class RasterShader {
public:
    // Specialises the modules that flags bit 3 and the sample count choose
    // and builds the pipeline. A module that cannot be specialised makes no
    // pipeline (one line on the render channel): the shader stays empty and
    // drawing keeps the generic pipeline.
    RasterShader(pelvrin::RenderDevice* device, const ShaderDescription& description,
                 const pelvrin::RenderPipelineLayout* pipelineLayout, pelvrin::RenderShaderFormat shaderFormat,
                 const pelvrin::RenderMultisampling& multisampling, const OptimizerCacheSPIRV& optimizerCache);
    RasterShader(const RasterShader&) = delete;
    RasterShader& operator=(const RasterShader&) = delete;

    ShaderDescription desc;
    pelvrin::RenderDevice* device = nullptr;
    std::unique_ptr<pelvrin::RenderPipeline> pipeline; // null when the specialisation failed
};

} // namespace Veltra
