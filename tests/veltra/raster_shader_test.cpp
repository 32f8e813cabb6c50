// Shader descriptions, specialised raster pipelines and the generic ones on
// the recording back end: the description's text and hash (against the
// outside xxhsum), the pipeline state a description gives, the modules it
// takes, the multisampling pattern, the debugger's shader text, and the
// generic pipelines' work lists.

#include <gtest/gtest.h>

#include <fstream>

#include "drimzel/log.hpp"
#include "pelvrin_fake/fake_render.h"
#include "testkit/roms.hpp"
#include "testkit/temp_dir.hpp"
#include "tivra/optimizer.h"
#include "veltra/raster_shader.hpp"
#include "veltra/raster_shader_uber.hpp"
#include "veltra/render_target.hpp"
#include "veltra/shader_library.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using namespace Veltra;

namespace {

// The struct's order is ccL, ccH, omL, omH, flags, while the text names omL and omH first. The
// last expectation's 1 to 5 tell the two orders apart: the third initialiser, 3, comes out in the
// first assignment, as omL.
TEST(ShaderDescriptionTest, ShaderTextIsTheWordsInItsOrderAsUnsignedDecimals) {
    EXPECT_EQ(ShaderDescription{}.toShader(),
              "RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = 0U;rp.ccH = 0U;rp.flags = 0;");
    // All bits set in each word: a signed conversion on the way to text would print -1 here
    // instead of 4294967295. The flags value carries no U suffix, unlike the other four words.
    EXPECT_EQ((ShaderDescription{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}.toShader()),
              "RenderParams rp;rp.omL = 4294967295U;rp.omH = 4294967295U;rp.ccL = 4294967295U;"
              "rp.ccH = 4294967295U;rp.flags = 4294967295;");
    EXPECT_EQ((ShaderDescription{1, 2, 3, 4, 5}.toShader()),
              "RenderParams rp;rp.omL = 3U;rp.omH = 4U;rp.ccL = 1U;rp.ccH = 2U;rp.flags = 5;");
}

// The description's memory is written to a file as it lies and hashed by the outside tool, so the
// expectation holds only while the struct is five packed 32-bit words. A new member or padding
// changes sizeof and with it the file.
TEST(ShaderDescriptionTest, HashIsXXH3OfTheTwentyBytes) {
    const ShaderDescription description{0xFC127E24, 0xFFFFF9FC, 0x00552078, 0x00102C00, 0x2002000A};
    testkit::TempDir dir("description");
    const std::filesystem::path file = dir.path / "description.bin";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // xxhsum reads the file. A named stream would still be open there and might hold the bytes
    // back.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(&description), sizeof(description));
    EXPECT_EQ(description.hash(), testkit::xxhsum_h3(file));

    // One changed bit in the last word, then one in the top byte of the first, must each change
    // the hash, so that descriptions differing only at the ends of the struct do not get the same
    // one.
    ShaderDescription otherFlags = description;
    otherFlags.flags ^= RenderFlags::hdr;
    EXPECT_NE(otherFlags.hash(), description.hash());
    ShaderDescription topByte = description;
    topByte.ccL ^= 0x01000000;
    EXPECT_NE(topByte.hash(), description.hash());
}

// Without support any count falls back to one sample at default locations: 8 unsupported gives the
// same pattern as 1 supported. For 16 samples the locations are enabled although all of them stay
// zero.
TEST(RasterShaderTest, MultisamplingPatternByCountAndSupport) {
    struct Case {
        uint32_t count;
        bool supported;
        uint32_t expectedCount;
        bool enabled;
        std::vector<RenderMultisamplingLocation> locations; // the rest zero
    };
    const Case cases[] = {
        {8, false, 1, false, {}},
        {1, true, 1, false, {}},
        {2, true, 2, true, {{2, 2}, {6, 6}}},
        {4, true, 4, true, {{3, 1}, {7, 3}, {1, 5}, {5, 7}}},
        {8, true, 8, true, {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}}},
        {16, true, 16, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " samples, supported " << c.supported);
        const RenderMultisampling pattern = generateMultisamplingPattern(c.count, c.supported);
        EXPECT_EQ(pattern.sampleCount, c.expectedCount);
        EXPECT_EQ(pattern.sampleLocationsEnabled, c.enabled);
        // All sixteen entries are compared, not just the first sampleCount: with two samples,
        // entries 0 and 1 are (2, 2) and (6, 6), and entries 2 to 15 must still be zero.
        for (uint32_t i = 0; i < 16; i++) {
            const RenderMultisamplingLocation expected =
                i < c.locations.size() ? c.locations[i] : RenderMultisamplingLocation{};
            EXPECT_EQ(pattern.sampleLocations[i].x, expected.x) << "sample " << i;
            EXPECT_EQ(pattern.sampleLocations[i].y, expected.y) << "sample " << i;
        }
    }
}

// The parameter text is a golden of exactly 338 characters.
TEST(RasterShaderTest, ShaderTextsOfSmoothAndFlatDescriptions) {
    // The generated shaders below begin with this text, so a changed character here also changes
    // both smooth goldens. The size is checked first, which tells a lost or added character from a
    // replaced one.
    const std::string params = RenderParamsText;
    EXPECT_EQ(params.size(), 338u);
    EXPECT_EQ(params, "// Raster shader parameters: the five words of a draw\n"
                      "uint select_uint(bool condition, uint a, uint b) { return condition ? a : b; }\n"
                      "int select_int(bool condition, int a, int b) { return condition ? a : b; }\n"
                      "typedef uint RenderFlags;\n"
                      "struct RenderParams {\n"
                      "    uint ccL;\n"
                      "    uint ccH;\n"
                      "    uint omL;\n"
                      "    uint omH;\n"
                      "    RenderFlags flags;\n"
                      "};\n");

    // The part both stages share: the parameter text, then a function that returns the description
    // as constants. It stops before the flags value, which each expectation adds itself.
    const std::string head = params + "RenderParams getRenderParams() {RenderParams rp;rp.omL = 3U;rp.omH = 4U;"
                                      "rp.ccL = 1U;rp.ccH = 2U;rp.flags = ";
    const auto [smoothVS, smoothPS] = generateShaderText({1, 2, 3, 4, RenderFlags::smoothShading}, false);
    // The 8 is smoothShading as a decimal. The double semicolon belongs to the golden: toShader
    // ends its last assignment with one and the function around it adds another. With smooth
    // shading the vertex stage keeps oFlatColor as a local, since RasterVS writes both colours but
    // only the smooth one is passed on.
    EXPECT_EQ(smoothVS,
              head + "8;; return rp; }void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, "
                     "out float2, out float4, out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : "
                     "POSITION,   in float2 iUV : TEXCOORD,   in float4 iColor : COLOR,   out float4 oPosition : "
                     "SV_POSITION,   out float2 oUV : TEXCOORD,   out float4 oSmoothColor : COLOR0) { float4 "
                     "oFlatColor;   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, "
                     "oFlatColor);}");
    // The pixel stage receives no flat colour here, so it fills vertexFlatColor from the smooth
    // one before calling RasterPS, whose signature is the same for both kinds of shading.
    EXPECT_EQ(smoothPS,
              head + "8;; return rp; }bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out "
                     "float4, out float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in "
                     "float2 vertexUV : TEXCOORD, in float4 vertexSmoothColor : COLOR0, out float4 pixelColor : "
                     "SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {float4 vertexFlatColor = vertexSmoothColor;   "
                     "float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, "
                     "vertexUV, vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   "
                     "pixelColor = resultColor;   pixelAlpha = resultAlpha;}");
    // With smoothShading clear the flat colour becomes a real output of the vertex stage, COLOR1,
    // which the pixel stage reads without interpolation. The local copy must then be gone, as it
    // would declare vertexFlatColor a second time.
    const auto [flatVS, flatPS] = generateShaderText({1, 2, 3, 4, 0}, true);
    EXPECT_NE(flatVS.find("out float4 oSmoothColor : COLOR0, out float4 oFlatColor : COLOR1) {   RasterVS("),
              std::string::npos);
    EXPECT_NE(flatPS.find("COLOR0, nointerpolation in float4 vertexFlatColor : COLOR1, out float4 pixelColor"),
              std::string::npos);
    EXPECT_EQ(flatPS.find("float4 vertexFlatColor = vertexSmoothColor;"), std::string::npos);
}

// Other-mode words: the blender's P, A, M, B of cycle 1 in bits 30, 26, 22,
// 18 and of cycle 2 in 28, 24, 20, 16; the cycle type in omH bits 20-21.
constexpr uint32_t blender1(uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
    // Each argument must lie in 0 to 3, or it spills into a neighbouring field. For example
    // blender1(1, 3, 0, 0) is 0x40000000 | 0x0C000000 = 0x4C000000. The fields of cycle 2 stay
    // zero.
    return p << 30 | a << 26 | m << 22 | b << 18;
}
constexpr uint32_t cycle(uint32_t type) { return type << 20; }
// Selector values for blender1: memory goes into P or M, zeroWeight into A. The same number means
// something else in another field.
constexpr uint32_t memory = 1, zeroWeight = 3;

// Builds specialised shaders from freshly loaded modules. Each test gets its own fixture object,
// so a test may replace a module in optimizerCache or set a hook on the device without touching
// the others.
class RasterShaderFakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        optimizerCache.initialize();
        // tivra reads every specialisable module (no OpSpecConstantOp, no
        // loop-carried values).
        for (const OptimizerCacheSPIRV::Module* module :
             {&optimizerCache.rasterVS, &optimizerCache.rasterVSFlat, &optimizerCache.rasterPS,
              &optimizerCache.rasterPSMS, &optimizerCache.rasterPSFlat, &optimizerCache.rasterPSFlatMS}) {
            // A fatal failure in SetUp keeps the test body from running, so a module that cannot
            // be read is reported here by its own message and not as a wrong pipeline later.
            ASSERT_TRUE(module->status.ok()) << module->status.error().message;
        }
    }

    // The fixture owns the shader, so the returned reference lives only until the next call
    // replaces it. The description must be one that yields a pipeline, because the pointer is
    // dereferenced unchecked; the test that expects none constructs its RasterShader directly.
    const FakePipeline& build(const ShaderDescription& description, uint32_t sampleCount = 1) {
        RenderMultisampling multisampling;
        multisampling.sampleCount = sampleCount;
        shader = std::make_unique<RasterShader>(&device, description, layout.get(), RenderShaderFormat::SPIRV,
                                                multisampling, optimizerCache);
        return dynamic_cast<const FakePipeline&>(*shader->pipeline);
    }

    // The declaration order matters: the layout is made from the device, which takes the log, and
    // members are destroyed in reverse, so the shader and its pipeline go first and the device and
    // log last.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
    std::unique_ptr<RenderPipelineLayout> layout = device.createPipelineLayout({});
    OptimizerCacheSPIRV optimizerCache;
    std::unique_ptr<RasterShader> shader;
};

TEST_F(RasterShaderFakeTest, DescriptionsToPipelineState) {
    struct Case {
        const char* what;
        ShaderDescription description;
        bool blend, depthTest, depthWrite;
        RenderComparisonFunction depthFunction;
        RenderCullMode cull;
        bool depthClip, alphaAdd;
        RenderFormat colorFormat;
    };
    // Bits of omL, the third word of each description below. The decal mode fills a two-bit field,
    // 3 << 10 = 0xC00, and is combined with the others by OR.
    const uint32_t zCmp = 0x10, zUpd = 0x20, decal = 3 << 10, cvgWrap = 1 << 8, force = 0x4000;
    const RenderFormat ldr = RenderTarget::colorBufferFormat(false), hdr = RenderTarget::colorBufferFormat(true);
    // The rows come in contrasts. Copy mode sets compare, update, culling and a memory blend, and
    // all four must be ignored. The next three differ in the force bit and in M: force switches
    // the blend off when only P reads memory, and M reading memory brings it back. The last two
    // show decal turning the depth function from LESS to ALWAYS.
    const Case cases[] = {
        {"copy mode keeps cvgAdd, NoN and HDR only",
         {0, 0, blender1(memory, 0, 0, 0) | zCmp | zUpd | cvgWrap, cycle(2),
          RenderFlags::culling | RenderFlags::noDepthClip | RenderFlags::hdr},
         false,
         false,
         false,
         RenderComparisonFunction::ALWAYS,
         RenderCullMode::NONE,
         false,
         true,
         hdr},
        {"P1 memory, A1 zero, no force blender",
         {0, 0, blender1(memory, zeroWeight, 0, 0), cycle(0), 0},
         true,
         false,
         false,
         RenderComparisonFunction::ALWAYS,
         RenderCullMode::NONE,
         true,
         false,
         ldr},
        {"P1 memory, A1 zero, force blender",
         {0, 0, blender1(memory, zeroWeight, 0, 0) | force, cycle(0), 0},
         false,
         false,
         false,
         RenderComparisonFunction::ALWAYS,
         RenderCullMode::NONE,
         true,
         false,
         ldr},
        {"force blender with M1 memory and B1 weighted",
         {0, 0, blender1(memory, zeroWeight, memory, 0) | force, cycle(0), RenderFlags::culling},
         true,
         false,
         false,
         RenderComparisonFunction::ALWAYS,
         RenderCullMode::FRONT,
         true,
         false,
         ldr},
        {"Z compare in ZMODE_DEC with Z update",
         {0, 0, zCmp | zUpd | decal, cycle(0), 0},
         false,
         true,
         true,
         RenderComparisonFunction::ALWAYS,
         RenderCullMode::NONE,
         true,
         false,
         ldr},
        {"Z compare",
         {0, 0, zCmp, cycle(1), 0},
         false,
         true,
         false,
         RenderComparisonFunction::LESS,
         RenderCullMode::NONE,
         true,
         false,
         ldr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RenderGraphicsPipelineDesc& desc = build(c.description).graphicsDesc;
        const RenderBlendDesc& blend = desc.renderTargetBlend[0];
        // Blending is also on when only alpha accumulates. In the copy row the colour factors are
        // then ONE and ZERO, which simply overwrite the colour, while the destination alpha factor
        // ONE adds to the alpha already there.
        EXPECT_EQ(blend.blendEnabled, c.blend || c.alphaAdd);
        EXPECT_EQ(blend.srcBlend, c.blend ? RenderBlend::SRC1_ALPHA : RenderBlend::ONE);
        EXPECT_EQ(blend.dstBlend, c.blend ? RenderBlend::INV_SRC1_ALPHA : RenderBlend::ZERO);
        EXPECT_EQ(blend.dstBlendAlpha, c.alphaAdd ? RenderBlend::ONE : RenderBlend::ZERO);
        EXPECT_EQ(desc.depthEnabled, c.depthTest);
        EXPECT_EQ(desc.depthWriteEnabled, c.depthWrite);
        EXPECT_EQ(desc.depthFunction, c.depthFunction);
        EXPECT_EQ(desc.cullMode, c.cull);
        EXPECT_EQ(desc.frontFace, RenderFrontFace::CLOCKWISE);
        EXPECT_EQ(desc.depthClipEnabled, c.depthClip);
        EXPECT_EQ(desc.renderTargetFormat[0], c.colorFormat);
        // One target suffices for the SRC1 factors: they read a second output of the pixel shader,
        // which is a blend input and not a further render target.
        EXPECT_EQ(desc.renderTargetCount, 1u);
        EXPECT_EQ(desc.depthTargetFormat, RenderTarget::depthBufferFormat());
        EXPECT_EQ(desc.primitiveTopology, RenderPrimitiveTopology::TRIANGLE_LIST);
        EXPECT_EQ(desc.inputSlotsCount, 3u);
        EXPECT_EQ(desc.inputElementsCount, 3u);
        // The description's words are already folded into the modules before the pipeline is made,
        // so none is left for the device to specialise.
        EXPECT_EQ(desc.specConstantsCount, 0u);
    }
}

// A flat description at four samples takes the flat vertex and the flat MS
// pixel module: the shaders handed to the device are those modules
// specialised with the description's words.
TEST_F(RasterShaderFakeTest, FlatAtFourSamplesTakesTheFlatMultisampledModules) {
    // Leaving smoothShading out of the flags is what makes this description flat. The other words
    // are arbitrary for the choice of module but end up in its code.
    const ShaderDescription description{0x00FFFFFF, 0xFFFE7E3F, 0x00552078, cycle(0),
                                        2u << RenderFlags::sampleCountShift};
    // The shaders go once the pipeline exists: their codes are taken while
    // it is made.
    std::vector<uint8_t> vertexCode, pixelCode;
    // The hook runs inside the RasterShader constructor called by build, so both vectors are
    // filled when build returns. They are locals captured by reference: a further build in this
    // test would overwrite them.
    device.graphicsPipelineHook = [&](const RenderGraphicsPipelineDesc& desc) {
        vertexCode = dynamic_cast<const FakeShader&>(*desc.vertexShader).code;
        pixelCode = dynamic_cast<const FakeShader&>(*desc.pixelShader).code;
        return true;
    };
    const FakePipeline& pipeline = build(description, 4);
    EXPECT_EQ(pipeline.graphicsDesc.multisampling.sampleCount, 4u);
    // The constant ids follow toShader's order, omL, omH, ccL, ccH, flags, and not the struct's.
    // Swapping them would put the words into the wrong parameters, and the byte comparisons below
    // would fail.
    const std::vector<tivra::SpecConstant> constants = {{0, {description.omL}},
                                                        {1, {description.omH}},
                                                        {2, {description.ccL}},
                                                        {3, {description.ccH}},
                                                        {4, {description.flags}}};
    // Repeats the specialisation on a given module. Since the results are compared byte for byte,
    // the constants and the dead code option must match what RasterShader uses.
    auto specialised = [&](const OptimizerCacheSPIRV::Module& module) {
        std::vector<uint8_t> out;
        tivra::Options options;
        options.removeDeadCode = true;
        EXPECT_TRUE(tivra::Optimizer::run(module.shader, constants.data(), 5, out, options).ok());
        return out;
    };
    EXPECT_EQ(vertexCode, specialised(optimizerCache.rasterVSFlat));
    // The unequal checks give the equal ones their meaning: they show that the candidate modules
    // still differ after specialisation, so a match can come from one of them only.
    EXPECT_NE(vertexCode, specialised(optimizerCache.rasterVS));
    EXPECT_EQ(pixelCode, specialised(optimizerCache.rasterPSFlatMS));
    EXPECT_NE(pixelCode, specialised(optimizerCache.rasterPSFlat));
    EXPECT_NE(pixelCode, specialised(optimizerCache.rasterPSMS));
}

TEST_F(RasterShaderFakeTest, CorruptedModuleMakesNoPipelineAndSaysSo) {
    std::vector<uint32_t> corrupted(64, 0xDEADBEEF);
    corrupted[0] = 0x07230203; // a header, then nonsense
    // The length is passed in bytes, 64 words * 4 = 256. The smooth description at one sample
    // below is the one that takes rasterPS; a flat or multisampled one would pass by the damaged
    // module.
    optimizerCache.rasterPS.status = optimizerCache.rasterPS.shader.parse(corrupted.data(), corrupted.size() * 4);
    ASSERT_FALSE(optimizerCache.rasterPS.status.ok());
    // The capture must exist before the shader is constructed, as the message is logged during
    // construction.
    drimzel::log::Capture capture;
    RenderMultisampling one;
    RasterShader empty(&device, {0, 0, 0, 0, RenderFlags::smoothShading}, layout.get(), RenderShaderFormat::SPIRV, one,
                       optimizerCache);
    EXPECT_EQ(empty.pipeline, nullptr);
    // Exactly one line, and fatal if not, because the next check indexes it.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].text.find("was not specialised"), std::string::npos) << capture.lines()[0].text;
}

TEST(RasterShaderUberTest, WorkListsByThreadCount) {
    using Lists = std::vector<std::vector<uint32_t>>;
    // Pipelines are dealt out in turn: index k goes to list k modulo the thread count, so with
    // three threads list 1 gets 1, 4 and 7. Above eight threads the lists stop at eight, so that
    // none is empty.
    EXPECT_EQ(RasterShaderUber::workLists(1), (Lists{{0, 1, 2, 3, 4, 5, 6, 7}}));
    EXPECT_EQ(RasterShaderUber::workLists(3), (Lists{{0, 3, 6}, {1, 4, 7}, {2, 5}}));
    EXPECT_EQ(RasterShaderUber::workLists(12), (Lists{{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}));
    // The switches are bits 0, 1 and 2 in argument order: 1 + 0 + 4 = 5.
    EXPECT_EQ(RasterShaderUber::pipelineStateIndex(true, false, true), 5u);
}

// The eight generic pipelines land at their state index with their
// switches, on a layout of four sets and 32 bytes of push constants.
TEST(RasterShaderUberTest, GenericPipelinesByStateIndex) {
    auto log = std::make_shared<FakeLog>();
    FakeInterface renderInterface{log};
    FakeDevice device{log, 0};
    ShaderLibrary library(true, false);
    library.setupCommonShaders(&renderInterface, &device);
    RenderMultisampling multisampling;
    RasterShaderUber uber(&device, RenderShaderFormat::SPIRV, multisampling, &library, 3);
    // Waiting makes the pipelines safe to read from this thread. The second call checks that
    // waiting again, with the work already over, returns too.
    uber.waitForPipelineCreation();
    uber.waitForPipelineCreation();
    // Both shaders are needed only while pipelines are being made, and are released by the time
    // the wait is over.
    EXPECT_EQ(uber.vertexShader, nullptr);
    EXPECT_EQ(uber.pixelShader, nullptr);
    const auto& layout = dynamic_cast<const FakePipelineLayout&>(*uber.pipelineLayout);
    EXPECT_EQ(layout.setLayouts.size(), 4u);
    ASSERT_EQ(layout.pushConstantRanges.size(), 1u);
    EXPECT_EQ(layout.pushConstantRanges[0].size, 32u);
    EXPECT_EQ(layout.pushConstantRanges[0].stageFlags, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL);
    for (uint32_t k = 0; k < 8; k++) {
        SCOPED_TRACE(testing::Message() << "pipeline " << k);
        // Takes the index apart again: k = 5 is compare and coverage add without update, the
        // reverse of pipelineStateIndex.
        const bool zCmp = k & 1, zUpd = k & 2, cvgAdd = k & 4;
        ASSERT_NE(uber.getPipeline(zCmp, zUpd, cvgAdd), nullptr);
        const RenderGraphicsPipelineDesc& desc =
            dynamic_cast<const FakePipeline&>(*uber.getPipeline(zCmp, zUpd, cvgAdd)).graphicsDesc;
        // Update alone, as in k = 2, must enable the depth test as well, since graphics APIs write
        // no depth while the test is off.
        EXPECT_EQ(desc.depthEnabled, zCmp || zUpd);
        EXPECT_EQ(desc.depthWriteEnabled, zUpd);
        EXPECT_EQ(desc.renderTargetBlend[0].srcBlend, RenderBlend::SRC1_ALPHA);
        EXPECT_EQ(desc.renderTargetBlend[0].dstBlendAlpha, cvgAdd ? RenderBlend::ONE : RenderBlend::ZERO);
        EXPECT_FALSE(desc.depthClipEnabled);
        EXPECT_EQ(desc.renderTargetFormat[0], RenderTarget::colorBufferFormat(true));
    }
    struct PostBlend {
        const RenderPipeline* pipeline;
        RenderBlendOperation operation;
    };
    for (const PostBlend& post :
         {PostBlend{uber.postBlendDitherNoiseAddPipeline.get(), RenderBlendOperation::ADD},
          PostBlend{uber.postBlendDitherNoiseSubPipeline.get(), RenderBlendOperation::REV_SUBTRACT},
          PostBlend{uber.postBlendDitherNoiseSubNegativePipeline.get(), RenderBlendOperation::REV_SUBTRACT}}) {
        // With both colour factors ONE, ADD gives target + noise and REV_SUBTRACT target - noise:
        // 0.5 and 0.1 become 0.6 or 0.4. The alpha factors ZERO and ONE drop the noise's alpha and
        // keep the target's.
        const RenderBlendDesc& blend =
            dynamic_cast<const FakePipeline&>(*post.pipeline).graphicsDesc.renderTargetBlend[0];
        EXPECT_TRUE(blend.blendEnabled);
        EXPECT_EQ(blend.blendOp, post.operation);
        EXPECT_EQ(blend.srcBlend, RenderBlend::ONE);
        EXPECT_EQ(blend.dstBlend, RenderBlend::ONE);
        EXPECT_EQ(blend.srcBlendAlpha, RenderBlend::ZERO);
        EXPECT_EQ(blend.dstBlendAlpha, RenderBlend::ONE);
    }
    // Checked last, so that it covers the setup and every pipeline made above; uber still exists
    // here, so its destruction is not included.
    EXPECT_TRUE(log->violations().empty());
}

} // namespace
