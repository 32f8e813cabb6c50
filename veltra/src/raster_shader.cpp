/*
 * Turns a shader description into a graphics pipeline, either by specialising prebuilt SPIR-V
 * modules or, through generateShaderText, by supplying source text for the two entry points. The
 * RasterShader constructor picks the modules, writes the description's five words into them as
 * constants, optimises them, and passes the shaders with the derived fixed-function state to
 * createPipeline. Specialisation works in per-thread scratch storage, so its results must be
 * consumed before the same thread builds another shader. The flat or smooth choice must agree
 * between vertex and pixel stages, since it changes the values passed between them.
 */
#include "veltra/raster_shader.hpp"

#include <cinttypes>
#include <cstring>

#include "drimzel/log.hpp"
#include "tivra/optimizer.h"
#include "veltra/render_target.hpp"

using namespace pelvrin;

namespace Veltra {

// Position, texture coordinate and colour come from separate buffers, so each stride is exactly
// one element: 16 bytes for four floats and 8 for two. A change of format in RasterInputElements
// needs the matching stride here.
const RenderInputSlot RasterInputSlots[3] = {
    {0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
    {1, 8, RenderInputSlotClassification::PER_VERTEX_DATA},
    {2, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
};

const RenderInputElement RasterInputElements[3] = {
    {"POSITION", 0, 0, RenderFormat::R32G32B32A32_FLOAT, 0, 0},
    {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 1, 0},
    {"COLOR", 0, 2, RenderFormat::R32G32B32A32_FLOAT, 2, 0},
};

std::unique_ptr<RenderPipeline> createPipeline(const PipelineCreation& creation) {
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = creation.pipelineLayout;
    desc.vertexShader = creation.vertexShader;
    desc.pixelShader = creation.pixelShader;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.inputSlots = RasterInputSlots;
    desc.inputSlotsCount = 3;
    desc.inputElements = RasterInputElements;
    desc.inputElementsCount = 3;
    desc.cullMode = creation.culling ? RenderCullMode::FRONT : RenderCullMode::NONE;
    desc.frontFace = RenderFrontFace::CLOCKWISE;
    desc.depthClipEnabled = !creation.NoN;
    // Depth writes need the depth test enabled, so an update without a compare runs the test with
    // ALWAYS, which passes every fragment.
    desc.depthEnabled = creation.zCmp || creation.zUpd;
    desc.depthFunction = creation.zCmp ? RenderComparisonFunction::LESS : RenderComparisonFunction::ALWAYS;
    desc.depthWriteEnabled = creation.zUpd;
    desc.renderTargetFormat[0] = RenderTarget::colorBufferFormat(creation.usesHDR);
    desc.renderTargetCount = 1;
    desc.depthTargetFormat = RenderTarget::depthBufferFormat();
    RenderBlendDesc& blend = desc.renderTargetBlend[0];
    if (creation.alphaBlend) {
        blend.blendEnabled = true;
        // The factors come from the pixel shader's second output, not from the alpha of the first.
        // That output feeds the blender only, which is why one render target is declared.
        blend.srcBlend = RenderBlend::SRC1_ALPHA;
        blend.dstBlend = RenderBlend::INV_SRC1_ALPHA;
    }
    // Adds the target's existing alpha in full. It may apply without alphaBlend, so it has to
    // enable blending itself; with both set, the colour factors above are kept.
    if (creation.cvgAdd) {
        blend.blendEnabled = true;
        blend.dstBlendAlpha = RenderBlend::ONE;
    }
    desc.multisampling = creation.multisampling;
    // The description only points at the caller's constants, so creation must stay alive until the
    // pipeline has been created.
    desc.specConstants = creation.specConstants.empty() ? nullptr : creation.specConstants.data();
    desc.specConstantsCount = uint32_t(creation.specConstants.size());
    return creation.device->createGraphicsPipeline(desc);
}

// Decides whether the blender reads the colour already in the target. Each cycle has four two-bit
// selectors in the upper half of omL, and memory counts only when its paired factor is not zero.
// In a forced single cycle, m1 = 1 with b1 = 0 returns true, while m1 = 1 with b1 = 3 returns
// false unless p1 and a1 select memory.
bool rasterAlphaBlend(const ShaderDescription& description) {
    const uint32_t cycle = (description.omH >> OtherMode::cycleTypeShift) & 3;
    if (cycle == OtherMode::cycleFill) {
        return false;
    }
    constexpr uint32_t memory = 1, zero = 3;
    auto selector = [&](uint32_t shift) { return (description.omL >> shift) & 3; };
    const uint32_t p1 = selector(30), a1 = selector(26), m1 = selector(22), b1 = selector(18);
    const uint32_t p2 = selector(28), a2 = selector(24), m2 = selector(20), b2 = selector(16);
    const bool force = (description.omL & OtherMode::forceBlender) != 0;
    const bool twoCycle = cycle == OtherMode::cycleTwo;
    if (twoCycle) {
        // Without the force bit, the last cycle depends on its first colour input alone, here p2
        // and in the single-cycle case p1.
        if (force ? (p2 == memory && a2 != zero) || (m2 == memory && b2 != zero) : p2 == memory) {
            return true;
        }
    }
    // In two-cycle mode the first cycle is tested with its factors whether or not the force bit is
    // set.
    if (force || twoCycle) {
        return (p1 == memory && a1 != zero) || (m1 == memory && b1 != zero);
    }
    return p1 == memory;
}

RenderMultisampling generateMultisamplingPattern(uint32_t sampleCount, bool sampleLocationsSupported) {
    RenderMultisampling multisampling;
    // Without support for sample locations the requested count is dropped as well, and the default
    // multisampling is returned.
    if (!sampleLocationsSupported) {
        return multisampling;
    }
    multisampling.sampleCount = sampleCount;
    if (sampleCount < 2) {
        return multisampling;
    }
    multisampling.sampleLocationsEnabled = true;
    static const RenderMultisamplingLocation two[] = {{2, 2}, {6, 6}};
    static const RenderMultisamplingLocation four[] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
    static const RenderMultisamplingLocation eight[] = {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}};
    const RenderMultisamplingLocation* locations = sampleCount == 2   ? two
                                                   : sampleCount == 4 ? four
                                                   : sampleCount == 8 ? eight
                                                                      : nullptr;
    if (locations != nullptr) {
        // The count selects the table and also sets the copy length, so each table must hold
        // exactly as many entries as the count it stands for.
        std::memcpy(multisampling.sampleLocations, locations, sampleCount * sizeof(RenderMultisamplingLocation));
    }
    return multisampling;
}

// Prepended to both generated stages. The field order here differs from the constant order in the
// RasterShader constructor, which puts omL and omH first, so the two lists must not be matched by
// position.
const char RenderParamsText[] = "// Raster shader parameters: the five words of a draw\n"
                                "uint select_uint(bool condition, uint a, uint b) { return condition ? a : b; }\n"
                                "int select_int(bool condition, int a, int b) { return condition ? a : b; }\n"
                                "typedef uint RenderFlags;\n"
                                "struct RenderParams {\n"
                                "    uint ccL;\n"
                                "    uint ccH;\n"
                                "    uint omL;\n"
                                "    uint omH;\n"
                                "    RenderFlags flags;\n"
                                "};\n";
// Fails the build when the text changes length; the subtracted one is the terminating null.
static_assert(sizeof(RenderParamsText) - 1 == 338);

// Returns vertex and pixel source, in that order. RasterVS and RasterPS are only declared in the
// text, so their definitions must be linked in. The text from toShader has to declare a variable
// named rp, because the wrapper returns it.
RasterShaderText generateShaderText(const ShaderDescription& description, bool) {
    const bool smooth = (description.flags & RenderFlags::smoothShading) != 0;
    const std::string head =
        std::string(RenderParamsText) + "RenderParams getRenderParams() {" + description.toShader() + "; return rp; }";
    std::string vertex = head;
    vertex += "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, "
              "out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : "
              "TEXCOORD,   in float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : "
              "TEXCOORD,   out float4 oSmoothColor : COLOR0";
    // With smooth shading the flat colour is a local that goes nowhere; otherwise it becomes a
    // second output, COLOR1. The pixel stage makes the same choice below, and the two signatures
    // have to match.
    vertex += smooth ? ") { float4 oFlatColor;" : ", out float4 oFlatColor : COLOR1) {";
    vertex += "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";
    std::string pixel = head;
    pixel += "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
             "float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : "
             "TEXCOORD, in float4 vertexSmoothColor : COLOR0";
    if (!smooth) {
        pixel += ", nointerpolation in float4 vertexFlatColor : COLOR1";
    }
    pixel += ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {";
    if (smooth) {
        // RasterPS takes both colours in either mode, so the interpolated one stands in for the
        // missing flat input.
        pixel += "float4 vertexFlatColor = vertexSmoothColor;";
    }
    pixel += "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, "
             "vertexUV, vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = "
             "resultColor;   pixelAlpha = resultAlpha;}";
    return {vertex, pixel};
}

namespace {

// Each thread's specialisation storage, reused by its later
// specialisations.
struct SpecialisationScratch {
    std::vector<tivra::SpecConstant> specConstants;
    // True once this thread's list holds entries for ids 0 to 4; later shaders then change only
    // the values.
    bool specConstantsSetup = false;
    std::vector<uint8_t> optimizedVS;
    std::vector<uint8_t> optimizedPS;
};

thread_local SpecialisationScratch scratch;

// The reason without the trailing line break tivra's messages carry.
std::string reasonOf(const drimzel::Status& status) {
    std::string reason = status.error().message;
    while (!reason.empty() && reason.back() == '\n') {
        reason.pop_back();
    }
    return reason;
}

// Reads the constants from this thread's scratch, so they must be filled in beforehand. A module
// that already carries a failure passes it on and the optimizer is not run.
drimzel::Status specialise(const OptimizerCacheSPIRV::Module& module, std::vector<uint8_t>& output) {
    if (!module.status) {
        return module.status;
    }
    tivra::Options options;
    options.removeDeadCode = true;
    return tivra::Optimizer::run(module.shader, scratch.specConstants.data(), uint32_t(scratch.specConstants.size()),
                                 output, options);
}

} // namespace

// Leaves pipeline unset when the format is not SPIR-V or when either stage fails to specialise, so
// users of the object must allow for a missing pipeline.
RasterShader::RasterShader(RenderDevice* device_, const ShaderDescription& description,
                           const RenderPipelineLayout* pipelineLayout, RenderShaderFormat shaderFormat,
                           const RenderMultisampling& multisampling, const OptimizerCacheSPIRV& optimizerCache)
    : desc(description), device(device_) {
    if (shaderFormat != RenderShaderFormat::SPIRV) {
        return;
    }
    const bool smooth = (desc.flags & RenderFlags::smoothShading) != 0;
    const bool multisampled = multisampling.sampleCount >= 2;
    const OptimizerCacheSPIRV::Module& vertexModule = smooth ? optimizerCache.rasterVS : optimizerCache.rasterVSFlat;
    // Sample count affects the pixel stage alone, so there are four pixel variants but only two
    // vertex ones.
    const OptimizerCacheSPIRV::Module& pixelModule =
        smooth ? (multisampled ? optimizerCache.rasterPSMS : optimizerCache.rasterPS)
               : (multisampled ? optimizerCache.rasterPSFlatMS : optimizerCache.rasterPSFlat);

    if (!scratch.specConstantsSetup) {
        scratch.specConstants.clear();
        for (uint32_t id = 0; id < 5; id++) {
            scratch.specConstants.push_back({id, {0}});
        }
        scratch.specConstantsSetup = true;
    }
    // A word's position is its constant id: omL is 0, omH 1, ccL 2, ccH 3 and flags 4. Reordering
    // this list would feed the modules the wrong words.
    const uint32_t words[5] = {desc.omL, desc.omH, desc.ccL, desc.ccH, desc.flags};
    for (uint32_t id = 0; id < 5; id++) {
        scratch.specConstants[id].values[0] = words[id];
    }

    // The pairs hold pointers because elements of an initializer list are const copies; the
    // results still have to reach the scratch vectors.
    for (const auto& [module, output] :
         {std::pair{&vertexModule, &scratch.optimizedVS}, std::pair{&pixelModule, &scratch.optimizedPS}}) {
        const drimzel::Status specialised = specialise(*module, *output);
        if (!specialised) {
            drimzel::log::warning(drimzel::log::render, "Raster shader %016" PRIx64 " was not specialised: %s",
                                  desc.hash(), reasonOf(specialised).c_str());
            return;
        }
    }

    // Both shaders are locals released when the constructor returns, so the pipeline has to be
    // created before then.
    const std::unique_ptr<RenderShader> vertexShader = device->createShader(
        scratch.optimizedVS.data(), scratch.optimizedVS.size(), "VSMain", RenderShaderFormat::SPIRV);
    const std::unique_ptr<RenderShader> pixelShader = device->createShader(
        scratch.optimizedPS.data(), scratch.optimizedPS.size(), "PSMain", RenderShaderFormat::SPIRV);

    PipelineCreation creation;
    creation.device = device;
    creation.pipelineLayout = pipelineLayout;
    creation.vertexShader = vertexShader.get();
    creation.pixelShader = pixelShader.get();
    creation.NoN = (desc.flags & RenderFlags::noDepthClip) != 0;
    creation.cvgAdd = (desc.omL & OtherMode::coverageAdd) != 0;
    creation.usesHDR = (desc.flags & RenderFlags::hdr) != 0;
    creation.multisampling = multisampling;
    // Copy mode keeps the PipelineCreation defaults for blending, culling and depth. The test has
    // to be made here because rasterAlphaBlend itself rules out only fill mode.
    if (((desc.omH >> OtherMode::cycleTypeShift) & 3) != OtherMode::cycleCopy) {
        creation.alphaBlend = rasterAlphaBlend(desc);
        creation.culling = (desc.flags & RenderFlags::culling) != 0;
        // Decal depth mode drops the fixed-function compare. If such a draw also updates depth,
        // createPipeline falls back to ALWAYS and still writes.
        creation.zCmp =
            (desc.omL & OtherMode::zCompare) != 0 && ((desc.omL >> OtherMode::zModeShift) & 3) != OtherMode::zModeDecal;
        creation.zUpd = (desc.omL & OtherMode::zUpdate) != 0;
    }
    pipeline = createPipeline(creation);
}

} // namespace Veltra
