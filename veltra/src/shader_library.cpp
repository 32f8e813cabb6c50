/*
 * Builds the pipeline layouts and pipelines of the renderer's fixed shaders and stores them in
 * ShaderRecord members. A short-lived Setup object does the work: describe records push constants
 * and descriptor sets, layout turns that description into a record's pipeline layout, and a
 * pipeline call then compiles the shader against that layout. One description can serve several
 * records, until the next describe replaces it. setupCommonShaders covers what does not depend on
 * the sample count and fills samplerLibrary; setupMultisamplingShaders comes after it, because it
 * hands those samplers to its own sets.
 */
#include "veltra/shader_library.hpp"

#include <initializer_list>

#include "BicubicScalingCS.h"
#include "BoxFilterCS.h"
#include "ComposePS.h"
#include "DebugPS.h"
#include "FbChangesClearCS.h"
#include "FbChangesDrawColorPS.h"
#include "FbChangesDrawDepthPS.h"
#include "FbReadAnyChangesCS.h"
#include "FbReadAnyFullCS.h"
#include "FbReinterpretCS.h"
#include "FbWriteColorCS.h"
#include "FbWriteDepthCS.h"
#include "FbWriteDepthCSMS.h"
#include "FullScreenVS.h"
#include "GaussianFilterRGB3x3CS.h"
#include "HistogramAverageCS.h"
#include "HistogramClearCS.h"
#include "HistogramSetCS.h"
#include "IdleCS.h"
#include "LuminanceHistogramCS.h"
#include "PostProcessPS.h"
#include "RSPModifyCS.h"
#include "RSPProcessCS.h"
#include "RSPSmoothNormalCS.h"
#include "RSPVertexTestZCS.h"
#include "RSPVertexTestZCSMS.h"
#include "RSPWorldCS.h"
#include "RtCopyColorToDepth2XPS.h"
#include "RtCopyColorToDepth4XPS.h"
#include "RtCopyColorToDepth8XPS.h"
#include "RtCopyColorToDepthPS.h"
#include "RtCopyDepthToColor2XPS.h"
#include "RtCopyDepthToColor4XPS.h"
#include "RtCopyDepthToColor8XPS.h"
#include "RtCopyDepthToColorPS.h"
#include "TextureCopyPS.h"
#include "TextureDecodeCS.h"
#include "TextureResolveSamples2XPS.h"
#include "TextureResolveSamples4XPS.h"
#include "TextureResolveSamples8XPS.h"
#include "VideoInterfacePSPixel.h"
#include "VideoInterfacePSRegular.h"
#include "pelvrin/render_descriptor_set_builder.h"
#include "pelvrin/render_pipeline_layout_builder.h"
#include "veltra/box_filter_descriptor_set.hpp"
#include "veltra/descriptor_ranges.hpp"
#include "veltra/framebuffer_clear_changes_descriptor_set.hpp"
#include "veltra/framebuffer_draw_changes_descriptor_set.hpp"
#include "veltra/framebuffer_read_changes_descriptor_buffer_set.hpp"
#include "veltra/framebuffer_read_changes_descriptor_changes_set.hpp"
#include "veltra/framebuffer_renderer_descriptor_common_set.hpp"
#include "veltra/framebuffer_renderer_descriptor_framebuffer_set.hpp"
#include "veltra/framebuffer_renderer_descriptor_texture_set.hpp"
#include "veltra/framebuffer_write_descriptor_buffer_set.hpp"
#include "veltra/framebuffer_write_descriptor_texture_set.hpp"
#include "veltra/image_filter_descriptor_set.hpp"
#include "veltra/post_process_descriptor_set.hpp"
#include "veltra/raytracing_compose_descriptor_set.hpp"
#include "veltra/reinterpret_descriptor_set.hpp"
#include "veltra/render_target.hpp"
#include "veltra/render_target_copy_descriptor_set.hpp"
#include "veltra/rsp_modify_descriptor_set.hpp"
#include "veltra/rsp_process_descriptor_set.hpp"
#include "veltra/rsp_smooth_normal_descriptor_set.hpp"
#include "veltra/rsp_vertex_test_z_descriptor_set.hpp"
#include "veltra/rsp_world_descriptor_set.hpp"
#include "veltra/shader_interop.hpp"
#include "veltra/texture_copy_descriptor_set.hpp"
#include "veltra/texture_decode_descriptor_set.hpp"
#include "veltra/video_interface_descriptor_set.hpp"

namespace Veltra {

using namespace pelvrin;

namespace {

// A view of embedded shader bytes. It owns nothing; the arrays come from the generated headers
// included above.
struct Blob {
    const uint8_t* data;
    size_t size;
};

// Pastes the shader name into the names of its embedded array and size: VELTRA_BLOB(IdleCS)
// becomes Blob { IdleCSBlobSPIRV, IdleCSBlobSPIRV_size }. A new shader therefore needs its header
// in the include list.
#define VELTRA_BLOB(name)                                                                                              \
    Blob { name##BlobSPIRV, name##BlobSPIRV_size }

// Byte sizes of the push-constant blocks.
constexpr uint32_t BicubicCBSize = sizeof(interop::BicubicCB);
// Taking sizeof of the interop struct keeps the push-constant range in step when a field is added
// to the struct.
constexpr uint32_t BoxFilterCBSize = sizeof(interop::BoxFilterCB);
constexpr uint32_t FbCommonCBSize = sizeof(interop::FbCommonCB);
constexpr uint32_t FbReinterpretCBSize = sizeof(interop::FbReinterpretCB);
constexpr uint32_t GaussianFilterCBSize = sizeof(interop::GaussianFilterCB);
constexpr uint32_t HistogramAverageCBSize = sizeof(interop::HistogramAverageCB);
constexpr uint32_t HistogramSetCBSize = sizeof(interop::HistogramSetCB);
constexpr uint32_t LuminanceHistogramCBSize = sizeof(interop::LuminanceHistogramCB);
constexpr uint32_t RSPModifyCBSize = sizeof(interop::RSPModifyCB);
constexpr uint32_t RSPProcessCBSize = sizeof(interop::RSPProcessCB);
constexpr uint32_t RSPSmoothNormalCBSize = sizeof(interop::RSPSmoothNormalCB);
constexpr uint32_t RSPWorldCBSize = sizeof(interop::RSPWorldCB);
constexpr uint32_t TextureDecodeCBSize = sizeof(interop::TextureDecodeCB);
constexpr uint32_t TextureCopyCBSize = sizeof(interop::TextureCopyCB);
constexpr uint32_t VideoInterfaceCBSize = sizeof(interop::VideoInterfaceCB);
constexpr uint32_t FbChangesDrawCommonCBSize = sizeof(interop::FbChangesDrawCommonCB);
constexpr uint32_t RenderTargetCopyCBSize = sizeof(interop::RenderTargetCopyCB);
constexpr uint32_t RSPVertexTestZCBSize = sizeof(interop::RSPVertexTestZCB);

// A set the library declares without a class of its own: one range of
// count 1 per binding.
struct PlainSet : RenderDescriptorSetBuilder {
    // There is no create call and no device, so the object yields a description for a pipeline
    // layout and not a usable set. For example, {{TEXTURE, 1}, {READ_WRITE_BYTE_ADDRESS_BUFFER,
    // 2}} gives two ranges, at bindings 1 and 2.
    PlainSet(std::initializer_list<std::pair<RenderDescriptorRangeType, uint32_t>> bindings) {
        begin();
        for (const auto& [type, binding] : bindings) {
            addRange(descriptorRange(type, binding));
        }
        end();
    }
};

// The description of a set object, which may be a temporary: the layout
// builder copies it.
const RenderDescriptorSetDesc* desc(const RenderDescriptorSetBuilder& set) { return &set.descriptorSetDesc; }

// One set-up call: the blob rule of the interface's shader format, the
// shared full-screen vertex module and the one layout builder.
class Setup {
public:
    // The full-screen vertex module is made once here and shared by the graphics pipelines this
    // object builds. Creating it calls shader(), which reads device and spirv, so those two must
    // be initialised first.
    Setup(RenderInterface* renderInterface, RenderDevice* device)
        : device(device), spirv(renderInterface->getCapabilities().shaderFormat == RenderShaderFormat::SPIRV),
          fullScreen(shader(VELTRA_BLOB(FullScreenVS), "VSMain")) {}

    // When the interface does not take SPIR-V, the bytes are withheld: the device gets a null
    // pointer, size 0 and the UNKNOWN format, with the entry point name still passed. The caller
    // owns the returned module.
    std::unique_ptr<RenderShader> shader(Blob blob, const char* entryPoint) {
        return device->createShader(spirv ? blob.data : nullptr, spirv ? blob.size : 0, entryPoint,
                                    spirv ? RenderShaderFormat::SPIRV : RenderShaderFormat::UNKNOWN);
    }

    // begin, the push constants (a size of 0 for none), the sets in set
    // order, end.
    void describe(uint32_t pushConstantSize, uint32_t stage,
                  std::initializer_list<const RenderDescriptorSetDesc*> sets) {
        // The single builder is reused, so the description made here stays current until the next
        // describe call. Call layout for the records that need it before describing another
        // interface.
        layouts.begin();
        // Shaders such as IdleCS and HistogramClearCS pass 0 and get a layout without any
        // push-constant range.
        if (pushConstantSize > 0) {
            layouts.addPushConstant(0, pushConstantSize, stage);
        }
        // Position in the list decides the set number: the first description becomes set 0, the
        // second set 1. The order must match the set numbers the shaders were compiled with.
        for (const RenderDescriptorSetDesc* set : sets) {
            layouts.addDescriptorSet(*set);
        }
        layouts.end();
    }

    // Makes a new layout object from the latest description. Calling it for several records gives
    // them identical but separately owned layouts, so each record can be released on its own.
    void layout(ShaderRecord& record) {
        record.pipelineLayout = device->createPipelineLayout(layouts.pipelineLayoutDesc);
    }

    // Needs layout to have run for this record, since the pipeline is created against
    // record.pipelineLayout. The shader module is a local that is released on return, after the
    // pipeline has been created from it.
    void computePipeline(ShaderRecord& record, Blob blob) {
        std::unique_ptr<RenderShader> module = shader(blob, "CSMain");
        RenderComputePipelineDesc desc;
        desc.pipelineLayout = record.pipelineLayout.get();
        desc.computeShader = module.get();
        record.pipeline = device->createComputePipeline(desc);
    }

    // A compute record of its own interface.
    void compute(ShaderRecord& record, Blob blob, uint32_t pushConstantSize,
                 std::initializer_list<const RenderDescriptorSetDesc*> sets) {
        // The three steps must run in this order: the layout is built from the description, and
        // the pipeline from the layout.
        describe(pushConstantSize, RenderShaderStageFlag::COMPUTE, sets);
        layout(record);
        computePipeline(record, blob);
    }

    // The defaults of a full-screen pass into one target of the format.
    static RenderGraphicsPipelineDesc graphicsDesc(RenderFormat format) {
        // Blending, depth and multisampling stay at the descriptor's defaults. Callers copy the
        // result and switch on what their pass needs, through blendOver, writeDepth or the
        // multisampling field. Culling is off, so the winding of the full-screen triangle does not
        // matter.
        RenderGraphicsPipelineDesc desc;
        desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
        desc.cullMode = RenderCullMode::NONE;
        desc.renderTargetFormat[0] = format;
        desc.renderTargetCount = 1;
        return desc;
    }

    // Takes desc by value, so the layout and shader pointers filled in below never reach the
    // caller's copy, and one description can serve several pipelines. As with compute, the record
    // must already have its layout.
    void graphicsPipeline(ShaderRecord& record, Blob pixelBlob, RenderGraphicsPipelineDesc desc) {
        std::unique_ptr<RenderShader> module = shader(pixelBlob, "PSMain");
        desc.pipelineLayout = record.pipelineLayout.get();
        // Borrowed from this object, which therefore has to outlive the pipeline creation; the
        // pixel module is local to the call.
        desc.vertexShader = fullScreen.get();
        desc.pixelShader = module.get();
        record.pipeline = device->createGraphicsPipeline(desc);
    }

    RenderDevice* device;
    const bool spirv;
    RenderPipelineLayoutBuilder layouts;
    // Must stay declared after device and spirv. Members are initialised in declaration order, and
    // the initialiser of this one calls shader(), which uses both.
    std::unique_ptr<RenderShader> fullScreen;
};

// Colour = source x source alpha + destination x (1 - source alpha), alpha
// = source + destination x (1 - source alpha).
void blendOver(RenderGraphicsPipelineDesc& desc) {
    // Worked example: a source of 0.8 with alpha 0.25 over a destination of 0.4 gives 0.8 x 0.25 +
    // 0.4 x 0.75 = 0.5. Over a destination alpha of 1 the alpha becomes 0.25 + 0.75 = 1, so an
    // opaque target stays opaque. Only target 0 is changed, the one graphicsDesc declares.
    RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = RenderBlend::SRC_ALPHA;
    blend.dstBlend = RenderBlend::INV_SRC_ALPHA;
    blend.srcBlendAlpha = RenderBlend::ONE;
    blend.dstBlendAlpha = RenderBlend::INV_SRC_ALPHA;
}

// Depth test "always" with writes into a 32-bit float depth target.
void writeDepth(RenderGraphicsPipelineDesc& desc) {
    // The test is enabled although it always passes, because graphics APIs skip depth writes when
    // depth testing is off. With ALWAYS, the pixel shader's depth replaces what the target held,
    // whether nearer or farther.
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.depthFunction = RenderComparisonFunction::ALWAYS;
    desc.depthTargetFormat = RenderTarget::depthBufferFormat();
}

} // namespace

// Stores the choices and creates no GPU objects. usesHDR has to be right from the start, as both
// setup methods derive the colour target format from it and that format is fixed in the pipelines.
ShaderLibrary::ShaderLibrary(bool usesHDR, bool usesHardwareResolve)
    : usesHDR(usesHDR), usesHardwareResolve(usesHardwareResolve) {}

// Creates the samplers, then the pipelines that are independent of the sample count. The
// descriptor sets made along the way get a null device: they are temporaries that exist for their
// descriptions alone.
void ShaderLibrary::setupCommonShaders(RenderInterface* renderInterface, RenderDevice* device) {
    Setup setup(renderInterface, device);
    // Has to come first, since several of the sets below are described with these samplers.
    samplerLibrary.setup(device);
    const uint32_t pixel = RenderShaderStageFlag::PIXEL;

    setup.compute(bicubicScaling, VELTRA_BLOB(BicubicScalingCS), BicubicCBSize,
                  {desc(BicubicScalingDescriptorSet(samplerLibrary, nullptr))});
    setup.compute(boxFilter, VELTRA_BLOB(BoxFilterCS), BoxFilterCBSize, {desc(BoxFilterDescriptorSet(nullptr))});

    // A graphics pass cannot go through compute(), so describe, layout and graphicsPipeline are
    // called one by one, with the pixel stage and no push constants.
    setup.describe(0, pixel, {desc(RaytracingComposeDescriptorSet(samplerLibrary, nullptr))});
    setup.layout(compose);
    // The target is fixed at 32-bit float RGBA, whatever usesHDR says, and the pass blends over
    // what is already there.
    RenderGraphicsPipelineDesc composeDesc = Setup::graphicsDesc(RenderFormat::R32G32B32A32_FLOAT);
    blendOver(composeDesc);
    setup.graphicsPipeline(compose, VELTRA_BLOB(ComposePS), composeDesc);

    // An empty list and a size of 0 still produce a valid layout, one with no resources, which the
    // pipeline needs.
    setup.compute(idle, VELTRA_BLOB(IdleCS), 0, {});
    setup.compute(fbChangesClear, VELTRA_BLOB(FbChangesClearCS), 0,
                  {desc(FramebufferClearChangesDescriptorSet(nullptr))});

    {
        // Named objects rather than temporaries: describe reads their descriptions through
        // pointers, so both must be alive during the call. The buffers become set 0 and the
        // changes set 1.
        FramebufferReadChangesDescriptorBufferSet buffers(nullptr);
        FramebufferReadChangesDescriptorChangesSet changes(nullptr);
        setup.describe(FbCommonCBSize, RenderShaderStageFlag::COMPUTE,
                       {&buffers.descriptorSetDesc, &changes.descriptorSetDesc});
    }
    // Both read shaders share the description just made. The layouts have to be created here,
    // before the next compute() call replaces it.
    setup.layout(fbReadAnyChanges);
    setup.layout(fbReadAnyFull);
    setup.computePipeline(fbReadAnyChanges, VELTRA_BLOB(FbReadAnyChangesCS));
    setup.computePipeline(fbReadAnyFull, VELTRA_BLOB(FbReadAnyFullCS));

    setup.compute(fbReinterpret, VELTRA_BLOB(FbReinterpretCS), FbReinterpretCBSize,
                  {desc(ReinterpretDescriptorSet(nullptr))});

    {
        // Same pattern as the read shaders: the buffer is set 0 and the texture set 1, and the
        // three write pipelines below take their layouts from this one description.
        FramebufferWriteDescriptorBufferSet buffer(nullptr);
        FramebufferWriteDescriptorTextureSet texture(nullptr);
        setup.describe(FbCommonCBSize, RenderShaderStageFlag::COMPUTE,
                       {&buffer.descriptorSetDesc, &texture.descriptorSetDesc});
    }
    setup.layout(fbWriteColor);
    setup.layout(fbWriteDepth);
    setup.layout(fbWriteDepthMS);
    setup.computePipeline(fbWriteColor, VELTRA_BLOB(FbWriteColorCS));
    setup.computePipeline(fbWriteDepth, VELTRA_BLOB(FbWriteDepthCS));
    // The multisampled depth variant differs in its shader alone and is built whatever the sample
    // count, which this method does not know.
    setup.computePipeline(fbWriteDepthMS, VELTRA_BLOB(FbWriteDepthCSMS));

    setup.compute(gaussianFilterRGB3x3, VELTRA_BLOB(GaussianFilterRGB3x3CS), GaussianFilterCBSize,
                  {desc(GaussianFilterDescriptorSet(samplerLibrary, nullptr))});
    // These histogram passes use PlainSet because no set class exists for them. The binding
    // numbers written here must match the shader; this one starts at 1, while the clear pass below
    // uses 0.
    setup.compute(histogramAverage, VELTRA_BLOB(HistogramAverageCS), HistogramAverageCBSize,
                  {desc(PlainSet({{RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER, 1},
                                  {RenderDescriptorRangeType::READ_WRITE_TEXTURE, 2}}))});
    setup.compute(histogramClear, VELTRA_BLOB(HistogramClearCS), 0,
                  {desc(PlainSet({{RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 0}}))});
    setup.compute(histogramSet, VELTRA_BLOB(HistogramSetCS), HistogramSetCBSize,
                  {desc(PlainSet({{RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1}}))});
    setup.compute(luminanceHistogram, VELTRA_BLOB(LuminanceHistogramCS), LuminanceHistogramCBSize,
                  {desc(PlainSet({{RenderDescriptorRangeType::TEXTURE, 1},
                                  {RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 2}}))});
    setup.compute(rspModify, VELTRA_BLOB(RSPModifyCS), RSPModifyCBSize, {desc(RSPModifyDescriptorSet(nullptr))});
    setup.compute(rspProcess, VELTRA_BLOB(RSPProcessCS), RSPProcessCBSize, {desc(RSPProcessDescriptorSet(nullptr))});
    setup.compute(rspSmoothNormal, VELTRA_BLOB(RSPSmoothNormalCS), RSPSmoothNormalCBSize,
                  {desc(RSPSmoothNormalDescriptorSet(nullptr))});
    setup.compute(rspWorld, VELTRA_BLOB(RSPWorldCS), RSPWorldCBSize, {desc(RSPWorldDescriptorSet(nullptr))});

    setup.describe(TextureCopyCBSize, pixel, {desc(TextureCopyDescriptorSet(nullptr))});
    setup.layout(textureCopy);
    // The target format follows usesHDR, so this pipeline fits colour targets made with the same
    // setting.
    setup.graphicsPipeline(textureCopy, VELTRA_BLOB(TextureCopyPS),
                           Setup::graphicsDesc(RenderTarget::colorBufferFormat(usesHDR)));

    setup.compute(textureDecode, VELTRA_BLOB(TextureDecodeCS), TextureDecodeCBSize,
                  {desc(TextureDecodeDescriptorSet(nullptr))});

    // The video interface pipelines draw to the swap chain, whose format is fixed in them at
    // creation, unlike the copy above, which draws to a render target.
    const RenderGraphicsPipelineDesc swapChainDesc = Setup::graphicsDesc(swapChainFormat);
    // The sampler is an argument of the set description, so nearest and linear filtering each need
    // a describe call of their own, even though the ranges come from the same class.
    setup.describe(VideoInterfaceCBSize, pixel,
                   {desc(VideoInterfaceDescriptorSet(samplerLibrary.nearest.borderBorder.get(), nullptr))});
    setup.layout(videoInterfaceNearest);
    setup.graphicsPipeline(videoInterfaceNearest, VELTRA_BLOB(VideoInterfacePSRegular), swapChainDesc);
    setup.describe(VideoInterfaceCBSize, pixel,
                   {desc(VideoInterfaceDescriptorSet(samplerLibrary.linear.borderBorder.get(), nullptr))});
    setup.layout(videoInterfaceLinear);
    // The pixel variant shares the linear description and differs from videoInterfaceLinear in its
    // shader alone.
    setup.layout(videoInterfacePixel);
    setup.graphicsPipeline(videoInterfaceLinear, VELTRA_BLOB(VideoInterfacePSRegular), swapChainDesc);
    setup.graphicsPipeline(videoInterfacePixel, VELTRA_BLOB(VideoInterfacePSPixel), swapChainDesc);
}

// Builds the pipelines that depend on the sample count, along with single-sample partners that
// share their interface. It relies on samplerLibrary already being filled by setupCommonShaders. A
// change of sample count means running this again, as the count is fixed in the pipelines.
void ShaderLibrary::setupMultisamplingShaders(RenderInterface* renderInterface, RenderDevice* device,
                                              const RenderMultisampling& multisampling) {
    const bool rayTracing = device->getCapabilities().raytracing;
    Setup setup(renderInterface, device);
    const uint32_t pixel = RenderShaderStageFlag::PIXEL;
    const uint32_t count = multisampling.sampleCount;
    // True only for SPIR-V with 2, 4 or 8 samples, the counts that have their own shaders. With a
    // count of 1 it is false, and the pipelines guarded by it below are not created.
    const bool multisampled = setup.spirv && (count == 2 || count == 4 || count == 8);
    // Counts other than 2 and 4 end at the 8X blob, even a count of 1. That choice has no effect
    // then, because these blobs are read only where multisampled holds. The two selections below
    // work the same way.
    const Blob depthToColorMS = count == 2   ? VELTRA_BLOB(RtCopyDepthToColor2XPS)
                                : count == 4 ? VELTRA_BLOB(RtCopyDepthToColor4XPS)
                                             : VELTRA_BLOB(RtCopyDepthToColor8XPS);
    const Blob colorToDepthMS = count == 2   ? VELTRA_BLOB(RtCopyColorToDepth2XPS)
                                : count == 4 ? VELTRA_BLOB(RtCopyColorToDepth4XPS)
                                             : VELTRA_BLOB(RtCopyColorToDepth8XPS);
    const Blob resolve = count == 2   ? VELTRA_BLOB(TextureResolveSamples2XPS)
                         : count == 4 ? VELTRA_BLOB(TextureResolveSamples4XPS)
                                      : VELTRA_BLOB(TextureResolveSamples8XPS);

    const RenderFormat colorFormat = RenderTarget::colorBufferFormat(usesHDR);
    RenderGraphicsPipelineDesc singleDesc = Setup::graphicsDesc(colorFormat);
    // multiDesc is the same pass with the requested sample count; singleDesc keeps the default.
    // Which of the two a pipeline starts from must match the target it draws into, not the texture
    // it reads.
    RenderGraphicsPipelineDesc multiDesc = singleDesc;
    multiDesc.multisampling = multisampling;

    setup.describe(FbChangesDrawCommonCBSize, pixel, {desc(FramebufferDrawChangesDescriptorSet(nullptr))});
    setup.layout(fbChangesDrawColor);
    setup.layout(fbChangesDrawDepth);
    setup.graphicsPipeline(fbChangesDrawColor, VELTRA_BLOB(FbChangesDrawColorPS), multiDesc);
    // A copy, so that the depth state does not leak into multiDesc, which later pipelines still
    // use as a base without depth.
    RenderGraphicsPipelineDesc drawDepthDesc = multiDesc;
    writeDepth(drawDepthDesc);
    setup.graphicsPipeline(fbChangesDrawDepth, VELTRA_BLOB(FbChangesDrawDepthPS), drawDepthDesc);

    setup.describe(RenderTargetCopyCBSize, pixel, {desc(RenderTargetCopyDescriptorSet(nullptr))});
    setup.layout(rtCopyDepthToColor);
    // The MS records get their layouts even when multisampled is false; only their pipelines
    // depend on it. Code that uses rtCopyDepthToColorMS or rtCopyColorToDepthMS has to check that
    // case before binding a pipeline.
    setup.layout(rtCopyDepthToColorMS);
    setup.layout(rtCopyColorToDepth);
    setup.layout(rtCopyColorToDepthMS);
    setup.graphicsPipeline(rtCopyDepthToColor, VELTRA_BLOB(RtCopyDepthToColorPS), singleDesc);
    if (multisampled) {
        setup.graphicsPipeline(rtCopyDepthToColorMS, depthToColorMS, multiDesc);
    }
    // Keeps the colour target of singleDesc and adds the depth target, so the pipeline must be
    // used with a framebuffer that has both attachments.
    RenderGraphicsPipelineDesc colorToDepthDesc = singleDesc;
    writeDepth(colorToDepthDesc);
    setup.graphicsPipeline(rtCopyColorToDepth, VELTRA_BLOB(RtCopyColorToDepthPS), colorToDepthDesc);
    if (multisampled) {
        RenderGraphicsPipelineDesc colorToDepthMSDesc = multiDesc;
        writeDepth(colorToDepthMSDesc);
        setup.graphicsPipeline(rtCopyColorToDepthMS, colorToDepthMS, colorToDepthMSDesc);
    }

    // Shared by the post-process and debug passes, which both blend over the existing multisampled
    // image.
    RenderGraphicsPipelineDesc overDesc = multiDesc;
    blendOver(overDesc);
    setup.describe(0, pixel, {desc(PostProcessDescriptorSet(samplerLibrary, nullptr))});
    setup.layout(postProcess);
    setup.graphicsPipeline(postProcess, VELTRA_BLOB(PostProcessPS), overDesc);

    {
        // The ray tracing capability is passed on to the common set, so its description can differ
        // between devices.
        FramebufferRendererDescriptorCommonSet common(samplerLibrary, rayTracing, nullptr);
        FramebufferRendererDescriptorTextureSet textures(nullptr, 0);
        FramebufferRendererDescriptorFramebufferSet framebuffer(nullptr);
        // The texture description is listed twice on purpose and yields two sets of the same
        // shape. The order gives common as set 0, textures as sets 1 and 2, and the framebuffer as
        // set 3.
        setup.describe(0, pixel,
                       {&common.descriptorSetDesc, &textures.descriptorSetDesc, &textures.descriptorSetDesc,
                        &framebuffer.descriptorSetDesc});
    }
    setup.layout(debug);
    setup.graphicsPipeline(debug, VELTRA_BLOB(DebugPS), overDesc);

    {
        // The vertex test data is set 0 and the framebuffer set 1. The framebuffer set class is
        // the one the debug pass uses as set 3, since the set number comes from the position in
        // the list and not from the class.
        RSPVertexTestZDescriptorSet vertexTest(nullptr);
        FramebufferRendererDescriptorFramebufferSet framebuffer(nullptr);
        setup.describe(RSPVertexTestZCBSize, RenderShaderStageFlag::COMPUTE,
                       {&vertexTest.descriptorSetDesc, &framebuffer.descriptorSetDesc});
    }
    setup.layout(rspVertexTestZ);
    setup.layout(rspVertexTestZMS);
    setup.computePipeline(rspVertexTestZ, VELTRA_BLOB(RSPVertexTestZCS));
    // Created without looking at multisampled, unlike the copy pipelines: there is a single MS
    // shader here rather than one per sample count.
    setup.computePipeline(rspVertexTestZMS, VELTRA_BLOB(RSPVertexTestZCSMS));

    // With a count of 1 there is nothing to resolve, so here even the layout is skipped and
    // textureResolve is left untouched.
    if (multisampled) {
        setup.describe(TextureCopyCBSize, pixel, {desc(TextureCopyDescriptorSet(nullptr))});
        setup.layout(textureResolve);
        // Uses singleDesc because the resolve reads a multisampled texture but draws into a target
        // with one sample per pixel; the sample count enters through the chosen blob.
        setup.graphicsPipeline(textureResolve, resolve, singleDesc);
    }
}

} // namespace Veltra
