// The raster programs on the machine's Vulkan driver with the validation
// layers: one rectangle over an 8 x 8 target, drawn with hand-made records in
// sets 0 to 3, read back and compared with the pixel values the RDP gives.
// Every description is drawn three ways, which must agree to the bit: the
// pipeline of the modules specialised by tivra, the same modules specialised
// by the driver at pipeline creation (an outside oracle for tivra's
// folding) and the generic pipeline that reads the words from
// DynamicRenderParams. The driver compiles the large modules slowly, so the
// generic pipelines are built once per test and the specialised ones once
// per description.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "RasterPSDynamic.h"
#include "RasterPSSpecConstant.h"
#include "RasterPSSpecConstantFlat.h"
#include "RasterVSDynamic.h"
#include "RasterVSSpecConstant.h"
#include "RasterVSSpecConstantFlat.h"
#include "veltra/draw_call.hpp"
#include "veltra/framebuffer_renderer_descriptor_common_set.hpp"
#include "veltra/framebuffer_renderer_descriptor_framebuffer_set.hpp"
#include "veltra/framebuffer_renderer_descriptor_texture_set.hpp"
#include "veltra/interop_draw_types.hpp"
#include "veltra/optimizer_cache_spirv.hpp"
#include "veltra/raster_shader.hpp"
#include "veltra/raster_shader_uber.hpp"
#include "veltra/render_target.hpp"
#include "veltra/shader_interop.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/texture_cache.hpp"
#include "vulkan_readback_fixture.hpp"

using namespace pelvrin;
using namespace Veltra;

namespace {

// Expected column lists are written out with eight entries and columnTexel fits a byte only while
// 30x stays at or below 255, that is up to x = 8, so a larger side needs both reworked.
constexpr uint32_t side = 8;

// The raster shaders' records.
using interop::FramebufferParams;
using interop::FrameParams;
using interop::RasterParams;
using interop::RenderIndices;
// drawWith writes the 20-byte stride of RenderIndices as a plain number in its buffer views, so a
// change of that record's size must stop the build here instead of shifting every record after the
// first.
static_assert(sizeof(FramebufferParams) == 20 && sizeof(RenderIndices) == 20 && sizeof(RasterParams) == 32);

// One combiner cycle's selectors as the console's combine macro packs them:
// high word a 20, c 15, alpha a 12, alpha c 9 (cycle 0) and a 5, c 0
// (cycle 1); low word b 28 / 24, alpha a -/21, alpha c -/18, d 15 / 6, alpha
// b 12 / 3, alpha d 9 / 0.
struct Cycle {
    // Colour selectors A to D come first, then the four for alpha in the same order. The numbers
    // are raw selector codes for the slot they sit in.
    uint32_t a, b, c, d, aa, ab, ac, ad;
};
// Colour inputs.
constexpr uint32_t cCombined = 0, cTexel0 = 1, cTexel1 = 2, cPrim = 3, cShade = 4, cOne = 6, cZero = 8;
// A code means something only together with its slot: 6 is one in A and D but the key scale in C,
// and 8 is zero in A and B but texel 0's alpha in C. A constant with the suffix C or D must not be
// moved to another slot.
constexpr uint32_t cKeyScale = 6, cTexel0Alpha = 8, cLODFraction = 13, cZeroC = 16, cOneD = 6, cZeroD = 7;
// Alpha inputs.
constexpr uint32_t aTexel0 = 1, aPrim = 3, aOne = 6, aZero = 7;

// Colour (A - B) x C + D with alpha D alone.
constexpr Cycle colorOf(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t alphaD = aOne) {
    // Zero in A, B and C of the alpha half leaves (0 - 0) x 0 + D, so the alpha is whatever alphaD
    // selects, one by default.
    return {a, b, c, d, aZero, aZero, aZero, alphaD};
}
// Gives 0 for colour and alpha. It fills the half of the combiner words that a case does not
// exercise.
constexpr Cycle zeroCycle = colorOf(cZero, cZero, cZeroC, cZeroD, aZero);

// Overwrites both words, so a copied Draw can be given a new combiner by calling this again. The
// selectors are not masked: a code too wide for its field would spill into the neighbouring one.
void setCombiner(ShaderDescription& d, const Cycle& first, const Cycle& second) {
    // With zeroCycle first and colorOf(cTexel0, cZero, cShade, cZeroD) second, the first cycle
    // gives 0x887E00 and the second 1 << 5 | 4 = 0x24, so ccL is 0x887E24.
    d.ccL = first.a << 20 | first.c << 15 | first.aa << 12 | first.ac << 9 | second.a << 5 | second.c;
    // First and second cycle fields interleave in this word, so a cycle cannot be replaced by
    // masking one contiguous half; both cycles are packed together.
    d.ccH = first.b << 28 | second.b << 24 | second.aa << 21 | second.ac << 18 | first.d << 15 | first.ab << 12 |
            first.ad << 9 | second.d << 6 | second.ab << 3 | second.ad;
}

// Other-mode fields.
constexpr uint32_t twoCycles = 1u << 20, copyMode = 2u << 20;
// Both filter values share one two-bit field, so a case sets one or the other and does not combine
// them. A case with neither is point sampled.
constexpr uint32_t filterBilerp = 2u << 12, filterAverage = 3u << 12, textureLOD = 1u << 16;
constexpr uint32_t sharpen = 1u << 17, detail = 1u << 18;
// These are in place in omL. In particular zModeDecal here is already shifted by 10, whereas
// OtherMode::zModeDecal is compared with the field after it has been shifted down.
constexpr uint32_t alphaThreshold = 1, zSourcePrim = 4, cvgDstFull = 2u << 8, zModeDecal = 3u << 10;
constexpr uint32_t cvgTimesAlpha = 1u << 12;
constexpr uint32_t p1Memory = 1u << 30;

// A texture of the test: RGBA8 or RGBA16 texels, row after row, red first.
struct Image {
    // texels holds four entries per texel at either width. Texels of 8 bits are stored in 16-bit
    // entries too and narrowed when addTexture uploads them.
    uint32_t width = 0, height = 0;
    bool wide = false; // 16 bits a channel
    std::vector<uint16_t> texels;
};

Image image8(uint32_t width, uint32_t height, const std::function<std::array<uint8_t, 4>(uint32_t, uint32_t)>& at) {
    Image made{width, height, false, {}};
    // Rows are the outer loop because addTexture copies the entries in sequence with a row length
    // equal to the width: texel (x, y) must start at entry (y * width + x) * 4.
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            for (uint8_t c : at(x, y)) {
                made.texels.push_back(c);
            }
        }
    }
    return made;
}

// Column x of the column images: red 30x, green 255 - 30x, blue 7, alpha 255.
std::array<uint8_t, 4> columnTexel(uint32_t x) { return {uint8_t(30 * x), uint8_t(255 - 30 * x), 7, 255}; }
// The expected counterpart of columnTexel in 0..1. A negative column stands for a read outside the
// texture and gives transparent black; column 3 gives 90, 165, 7 and 255 over 255.
std::array<float, 4> columnColor(int32_t x) {
    if (x < 0) {
        return {0, 0, 0, 0};
    }
    const std::array<uint8_t, 4> t = columnTexel(uint32_t(x));
    return {t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f};
}

using Pixel = std::array<float, 4>;

// One draw: the description and records, what the target holds before and
// the pixel expected at (x, y) (channels 0..1, compared within one step of
// the target's format; a missing expectation checks only that the three
// roads agree).
struct Draw {
    std::string what;
    ShaderDescription d;
    RDPParams rdp;
    std::vector<interop::RDPTile> rdpTiles = std::vector<interop::RDPTile>(1);
    std::vector<interop::GPUTile> gpuTiles = std::vector<interop::GPUTile>(1);
    // Passed to the shader on its own and not derived from the tile vectors, so a case can supply
    // more tile records than it announces. The texture LOD case with one tile relies on this.
    uint32_t tileCount = 1;
    // Red is in the top byte and alpha in the lowest. Zero leaves the pixel as it is, which the
    // cases that do not set it expect.
    uint32_t highlightColor = 0;
    // Texture coordinates at the target's top-left corner and their step per
    // pixel along x and y.
    interop::float2 uv{0.0f, 0.0f}, uvPerX{1.0f, 0.0f}, uvPerY{0.0f, 1.0f};
    // Given to all six vertices alike, so the interpolated shade is constant over the rectangle.
    interop::float4 shade{1.0f, 1.0f, 1.0f, 1.0f};
    // Written as the vertices' depth with w = 1. The cases keep it inside 0..1, so it does not
    // matter to the pixels whether a pipeline clips by depth.
    float z = 0.5f;
    float backgroundDepth = 1.0f;
    // Also the expected result wherever a pixel is discarded. Its four channels differ, so a kept
    // target cannot be mistaken for a grey result or for swapped channels.
    Pixel clear{10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 40 / 255.0f};
    uint32_t viewUbershaders = 0;
    // drawWith fills every record up to this index with the same contents, so a nonzero index
    // still finds valid tiles and indices.
    uint32_t renderIndex = 0;
    float ditherNoiseStrength = 1.0f;
    std::function<Pixel(uint32_t, uint32_t)> expected;
};

// A description of a one-cycle draw, rectangle, smooth, point sampled, that
// writes its combined colour (coverage alpha 7 / 255).
Draw draw(std::string what, const Cycle& second, uint32_t flags = 0) {
    Draw made;
    made.what = std::move(what);
    made.d.flags = RenderFlags::rectangle | RenderFlags::smoothShading | flags;
    // The combiner under test goes into the second half because one-cycle mode reads its selectors
    // there; the first half is set to zero so that reading it by mistake shows.
    setCombiner(made.d, zeroCycle, second);
    // With the key scale at one, choosing cKeyScale for C multiplies by one. Many cases use this
    // to pass A - B through unchanged, since C has no selector for one in the list above.
    made.rdp.keyScale = {1.0f, 1.0f, 1.0f};
    // Factors of one here and in the two scales below let uv reach the texture in texels, so
    // expected columns can be read directly from the pixel positions.
    made.rdpTiles[0].shifts = made.rdpTiles[0].shiftt = 1.0f;
    made.gpuTiles[0].ulScale = {1.0f, 1.0f};
    made.gpuTiles[0].tcScale = {1.0f, 1.0f};
    // All bits set keep the whole texel coordinate; the tile copy case narrows the mask.
    made.gpuTiles[0].texelMask = {0xFFFFFFFFu, 0xFFFFFFFFu};
    return made;
}

std::function<Pixel(uint32_t, uint32_t)> uniform(Pixel p) {
    // The pixel is captured by value because the function is kept in the Draw long after this call
    // has returned.
    return [p](uint32_t, uint32_t) { return p; };
}

// Columns of the column image at the given texel positions, alpha 7 / 255.
std::function<Pixel(uint32_t, uint32_t)> columns(std::array<int32_t, side> at) {
    return [at](uint32_t x, uint32_t) {
        Pixel p = columnColor(at[x]);
        // The target's alpha carries coverage and not the texel's alpha, so it is set to 7 / 255
        // even for a column of -1, whose own alpha is 0.
        p[3] = 7 / 255.0f;
        return p;
    };
}

// The coverage count 7 as it is stored in an 8-bit alpha channel. HDR cases must use 7 / 65535,
// since the count is not rescaled to the wider channel.
constexpr float coverage7 = 7 / 255.0f;

// What the three roads drew, each as channels scaled to 255 or 65535.
using Readback = std::vector<uint32_t>;

// Holds what the draws of one test share: textures in numbered slots, one pipeline layout, and
// pipelines kept by description. A test adds textures, collects Draw records that name the slots
// and hands them to expectDraws, which draws them through drawWith. Targets, buffers and
// descriptor sets are made anew for every draw, so no case sees what an earlier one wrote.
class VulkanRasterProgramsTest : public veltra_test::VulkanReadbackTest {
protected:
    void SetUp() override {
        VulkanReadbackTest::SetUp();
        // A skip raised in the base class returns only from the base's SetUp, so without this
        // check the lines below would run without a usable device.
        if (IsSkipped()) {
            return;
        }
        // The order matters: the library is filled before the pipeline layout is made from it, and
        // the modules are initialised before the first RasterShader receives them.
        library = std::make_unique<ShaderLibrary>(false, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        worker = std::make_unique<RenderWorker>(device.get(), "Raster Programs", RenderCommandListType::DIRECT);
        modules.initialize();
        layout = RasterShaderUber::createPipelineLayout(device.get(), library.get());
    }

    // Releases in reverse dependence: pipelines before the layout they were made with, the texture
    // cache before the workers and library it was given, and all of it before the base class ends
    // its own part. After a skipped SetUp the pointers are null and the resets do nothing.
    void TearDown() override {
        specialised.clear();
        drivers.clear();
        generic[0].reset();
        generic[1].reset();
        textures.clear();
        cache.reset();
        copyWorker.reset();
        layout.reset();
        worker.reset();
        library.reset();
        VulkanReadbackTest::TearDown();
    }

    // A texture of set 1 from an image, in the shader-read layout; with mip
    // levels, one image per level.
    uint32_t addTexture(const Image& image) { return addTexture(std::vector<Image>{image}); }

    // Level 0 decides size and format for the whole chain. The result is the position in bound,
    // which drawWith uses as the descriptor slot, so it can go straight into a tile's
    // textureIndex.
    uint32_t addTexture(const std::vector<Image>& levels) {
        const Image& image = levels[0];
        const RenderFormat format = image.wide ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
        RenderTextureDesc desc = texture2D(image.width, image.height, format);
        desc.mipLevels = uint32_t(levels.size());
        textures.push_back(device->createTexture(desc));
        const uint32_t texelBytes = image.wide ? 8 : 4;
        std::vector<std::unique_ptr<RenderBuffer>> staged;
        for (const Image& level : levels) {
            // One staging buffer per level, tightly packed, kept in staged until the function
            // returns so that it outlives the execution block that records the copies from it.
            staged.push_back(buffer(uint64_t(level.width) * level.height * texelBytes, RenderHeapType::UPLOAD));
            auto* bytes = static_cast<uint8_t*>(staged.back()->map(0, nullptr));
            for (size_t i = 0; i < level.texels.size(); i++) {
                // The index i counts channels, not texels: a wide channel lands at byte 2i, a
                // narrow one at byte i with its upper half dropped.
                if (level.wide) {
                    std::memcpy(bytes + i * 2, &level.texels[i], 2);
                } else {
                    bytes[i] = uint8_t(level.texels[i]);
                }
            }
            staged.back()->unmap(0, nullptr);
        }
        {
            // The execution object lives only in this block, so it is finished before the staging
            // buffers are released and before any draw binds the texture.
            RenderWorkerExecution execution(worker.get());
            RenderCommandList& list = *worker->commandList;
            const RenderTextureBarrier toCopy{textures.back().get(), RenderTextureLayout::COPY_DEST};
            list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            for (uint32_t level = 0; level < levels.size(); level++) {
                RenderTextureCopyLocation source;
                source.buffer = staged[level].get();
                source.type = RenderTextureCopyType::PLACED_FOOTPRINT;
                // The row length equals the level's width, matching the packed rows written above;
                // a different value would shear the image.
                source.placedFootprint = {format, levels[level].width, levels[level].height, 1, levels[level].width, 0};
                RenderTextureCopyLocation destination;
                destination.texture = textures.back().get();
                destination.type = RenderTextureCopyType::SUBRESOURCE;
                destination.subresource = {level, 0};
                list.copyTextureRegion(destination, source, 0, 0, 0, nullptr);
            }
            // drawWith binds the texture in the SHADER_READ layout, so it must leave the copy
            // layout here.
            const RenderTextureBarrier toRead{textures.back().get(), RenderTextureLayout::SHADER_READ};
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
        }
        // No raw bytes belong to this slot; drawWith sees the null pointer and leaves the slot of
        // set 2 unwritten.
        bound.push_back({textures.back().get(), nullptr});
        return uint32_t(bound.size() - 1);
    }

    // A texture of the texture cache made from TMEM bytes, decoded; its slot
    // in sets 1 and 2 holds the decoded texture and the raw bytes.
    uint32_t addTMEMTexture(const std::array<uint8_t, 4096>& tmem, const LoadTile& tile, uint32_t tlut, uint32_t width,
                            uint32_t height) {
        // Made on first use, so a test without TMEM textures needs neither the cache nor a copy
        // worker.
        if (cache == nullptr) {
            copyWorker = std::make_unique<RenderWorker>(device.get(), "Raster Copy", RenderCommandListType::COPY);
            cache = std::make_unique<TextureCache>(worker.get(), copyWorker.get(), 1, library.get());
        }
        // A made-up key, not a hash of the bytes. Because bound only grows during a test, size + 1
        // is a new nonzero key on every call, even when the same bytes are uploaded again with
        // another format.
        const uint64_t hash = bound.size() + 1;
        cache->queueGPUUploadTMEM(hash, 1, tmem.data(), int32_t(tmem.size()), int32_t(width), int32_t(height), tlut,
                                  tile, true);
        // The upload was only queued above; the texture can be looked up and its pointers taken
        // once it has finished.
        cache->waitForGPUUploads();
        uint32_t index = 0;
        EXPECT_TRUE(cache->useTexture(hash, 1, index));
        const Texture* texture = cache->getTexture(index);
        // Both textures stay with the cache, so these pointers hold as long as the cache does,
        // which TearDown releases after the last draw.
        bound.push_back({texture->texture.get(), texture->tmem.get()});
        return uint32_t(bound.size() - 1);
    }

    // The specialised pipeline of a description, made by tivra or by the
    // driver, once per description.
    const RenderPipeline* tivraPipeline(const ShaderDescription& d) {
        // The subscript inserts an empty entry for a new hash and the reference fills it in place.
        // Draws whose description is the same share a pipeline even if their records, tiles or
        // textures differ.
        auto& made = specialised[d.hash()];
        if (made == nullptr) {
            made = std::make_unique<RasterShader>(device.get(), d, layout.get(), RenderShaderFormat::SPIRV,
                                                  RenderMultisampling{}, modules);
        }
        // The object is kept even when it has no pipeline, so the null pointer comes back on later
        // calls too and expectDraws reports it.
        return made->pipeline.get();
    }

    const RenderPipeline* driverPipeline(const ShaderDescription& d) {
        auto& made = drivers[d.hash()];
        if (made != nullptr) {
            return made.get();
        }
        // Smooth and flat shading are separate modules, so this flag chooses the pair of shaders
        // as well as being passed as a specialisation constant.
        const bool smooth = (d.flags & RenderFlags::smoothShading) != 0;
        const auto vs =
            smooth ? device->createShader(RasterVSSpecConstantBlobSPIRV, RasterVSSpecConstantBlobSPIRV_size, "VSMain",
                                          RenderShaderFormat::SPIRV)
                   : device->createShader(RasterVSSpecConstantFlatBlobSPIRV, RasterVSSpecConstantFlatBlobSPIRV_size,
                                          "VSMain", RenderShaderFormat::SPIRV);
        const auto ps =
            smooth ? device->createShader(RasterPSSpecConstantBlobSPIRV, RasterPSSpecConstantBlobSPIRV_size, "PSMain",
                                          RenderShaderFormat::SPIRV)
                   : device->createShader(RasterPSSpecConstantFlatBlobSPIRV, RasterPSSpecConstantFlatBlobSPIRV_size,
                                          "PSMain", RenderShaderFormat::SPIRV);
        // creation holds plain pointers to both shaders, so they must stay alive until
        // createPipeline has returned.
        PipelineCreation creation = pipelineCreation(d, vs.get(), ps.get());
        // The constant ids follow the order omL, omH, ccL, ccH, flags that the modules expect.
        // Swapping two would still build a pipeline, but for a different description.
        creation.specConstants = {{0, d.omL}, {1, d.omH}, {2, d.ccL}, {3, d.ccH}, {4, d.flags}};
        made = createPipeline(creation);
        return made.get();
    }

    // The generic pipeline of a description, made as RasterShaderUber makes
    // its pipeline 0 (no depth test, depth write or coverage add, which no
    // case here uses), on an 8-bit or a 16-bit target: the tests build only
    // the one they draw with.
    const RenderPipeline* genericPipeline(const ShaderDescription& d) {
        // Copy mode bypasses the depth settings, so the depth bits of omL are ignored when the
        // pipeline state is worked out.
        const bool copy = ((d.omH >> OtherMode::cycleTypeShift) & 3) == OtherMode::cycleCopy;
        // Decal is left out of the fixed-function comparison; the decal cases are decided against
        // the background depth texture that drawWith binds in set 3.
        const bool zCmp = !copy && (d.omL & OtherMode::zCompare) != 0 &&
                          ((d.omL >> OtherMode::zModeShift) & 3) != OtherMode::zModeDecal;
        const bool zUpd = !copy && (d.omL & OtherMode::zUpdate) != 0;
        const bool cvgAdd = (d.omL & OtherMode::coverageAdd) != 0;
        // Only pipeline state 0 is built below. A new case that sets depth compare, depth update
        // or coverage add would otherwise be drawn with the wrong state and seem to be a shader
        // difference.
        EXPECT_EQ(RasterShaderUber::pipelineStateIndex(zCmp, zUpd, cvgAdd), 0u) << "a state the tests do not build";
        const bool hdr = (d.flags & RenderFlags::hdr) != 0;
        // The bool serves as the index: 0 for the 8-bit target, 1 for the 16-bit one. No
        // description goes into the pipeline, so one serves all cases of that format.
        std::unique_ptr<RenderPipeline>& made = generic[hdr];
        if (made == nullptr) {
            const auto vs = device->createShader(RasterVSDynamicBlobSPIRV, RasterVSDynamicBlobSPIRV_size, "VSMain",
                                                 RenderShaderFormat::SPIRV);
            const auto ps = device->createShader(RasterPSDynamicBlobSPIRV, RasterPSDynamicBlobSPIRV_size, "PSMain",
                                                 RenderShaderFormat::SPIRV);
            PipelineCreation creation;
            creation.device = device.get();
            creation.pipelineLayout = layout.get();
            creation.vertexShader = vs.get();
            creation.pixelShader = ps.get();
            // Fixed settings, where pipelineCreation derives them from the description. The
            // rounded results must still agree to the bit, which is part of what expectDraws
            // checks.
            creation.alphaBlend = true;
            creation.NoN = true;
            creation.usesHDR = hdr;
            made = createPipeline(creation);
        }
        return made.get();
    }

    // The pipeline settings of a specialised description.
    PipelineCreation pipelineCreation(const ShaderDescription& d, const RenderShader* vs, const RenderShader* ps) {
        PipelineCreation creation;
        creation.device = device.get();
        creation.pipelineLayout = layout.get();
        creation.vertexShader = vs;
        creation.pixelShader = ps;
        creation.NoN = (d.flags & RenderFlags::noDepthClip) != 0;
        creation.cvgAdd = (d.omL & OtherMode::coverageAdd) != 0;
        creation.usesHDR = (d.flags & RenderFlags::hdr) != 0;
        // In copy mode blending, culling and depth keep the defaults of PipelineCreation, while
        // the fields set above apply to every cycle type.
        if (((d.omH >> OtherMode::cycleTypeShift) & 3) != OtherMode::cycleCopy) {
            creation.alphaBlend = rasterAlphaBlend(d);
            creation.culling = (d.flags & RenderFlags::culling) != 0;
            creation.zCmp =
                (d.omL & OtherMode::zCompare) != 0 && ((d.omL >> OtherMode::zModeShift) & 3) != OtherMode::zModeDecal;
            creation.zUpd = (d.omL & OtherMode::zUpdate) != 0;
        }
        return creation;
    }

    // Makes an upload buffer from an array of plain records. The size is raised to at least 256
    // bytes: the 20 bytes of FramebufferParams become 256, while the 64 floats of the background
    // depth fill 256 exactly.
    template <typename T>
    std::unique_ptr<RenderBuffer> records(const T* data, size_t count, uint32_t flags) {
        const size_t size = std::max<size_t>(count * sizeof(T), 256);
        auto made = buffer(size, RenderHeapType::UPLOAD, flags);
        auto* bytes = static_cast<uint8_t*>(made->map(0, nullptr));
        // Clears the padding too, so a read past the last record but inside the buffer gives zero
        // and not leftover memory.
        std::memset(bytes, 0, size);
        std::memcpy(bytes, data, count * sizeof(T));
        made->unmap(0, nullptr);
        return made;
    }

    // One draw of the rectangle with a pipeline; the target's channels.
    Readback drawWith(const Draw& c, const RenderPipeline* pipeline) {
        const bool hdr = (c.d.flags & RenderFlags::hdr) != 0;
        RenderTextureDesc colorDesc = texture2D(side, side, RenderTarget::colorBufferFormat(hdr));
        colorDesc.flags = RenderTextureFlag::RENDER_TARGET;
        auto color = device->createTexture(colorDesc);
        RenderTextureDesc depthDesc = texture2D(side, side, RenderTarget::depthBufferFormat());
        depthDesc.flags = RenderTextureFlag::DEPTH_TARGET;
        auto depth = device->createTexture(depthDesc);
        // The decal cases compare with this texture, not with the depth attachment. Every texel
        // holds the same depth, so the result cannot depend on the pixel.
        auto background = device->createTexture(texture2D(side, side, RenderFormat::R32_FLOAT));
        const std::vector<float> backgroundTexels(side * side, c.backgroundDepth);
        auto backgroundUpload = records(backgroundTexels.data(), backgroundTexels.size(), 0);

        const FrameParams frame{7, c.viewUbershaders, c.ditherNoiseStrength};
        const FramebufferParams fb{{float(side), float(side)}, {1.0f, 1.0f}, 0.0f};
        const RenderIndices index{0, 0, 0, c.tileCount, c.highlightColor};
        // For renderIndex 3 this makes four equal records, so the shader finds the same tiles and
        // highlight at whichever index the push constant names.
        const std::vector<RenderIndices> indices(c.renderIndex + 1, index);
        auto frameBuffer = records(&frame, 1, RenderBufferFlag::CONSTANT);
        auto fbBuffer = records(&fb, 1, RenderBufferFlag::CONSTANT);
        auto rdpBuffer = records(&c.rdp, 1, RenderBufferFlag::STORAGE);
        auto rdpTileBuffer = records(c.rdpTiles.data(), c.rdpTiles.size(), RenderBufferFlag::STORAGE);
        auto gpuTileBuffer = records(c.gpuTiles.data(), c.gpuTiles.size(), RenderBufferFlag::STORAGE);
        auto indicesBuffer = records(indices.data(), indices.size(), RenderBufferFlag::STORAGE);
        auto paramsBuffer = records(&c.d, 1, RenderBufferFlag::STORAGE);

        FramebufferRendererDescriptorCommonSet common(library->samplerLibrary, device->getCapabilities().raytracing,
                                                      device.get());
        RenderDescriptorSet& set0 = *common.descriptorSet;
        // The views' strides are in bytes. RDPParams and the 52-byte GPU tiles are read as 4-byte
        // words, RDP tiles as 64-byte records, and the render indices and the description as
        // 20-byte ones.
        const RenderBufferStructuredView words{4, 0}, rdpTiles{64, 0}, twenty{20, 0};
        set0.setBuffer(common.frParamsIndex, frameBuffer.get(), sizeof(FrameParams), nullptr, nullptr);
        set0.setBuffer(common.instanceRDPParamsIndex, rdpBuffer.get(), sizeof(RDPParams), &words, nullptr);
        // The bound ranges are the records' true sizes, not the buffers' padded ones. The literals
        // 64, 52 and 20 must follow the records if their layout changes.
        set0.setBuffer(common.rdpTilesIndex, rdpTileBuffer.get(), c.rdpTiles.size() * 64, &rdpTiles, nullptr);
        set0.setBuffer(common.gpuTilesIndex, gpuTileBuffer.get(), c.gpuTiles.size() * 52, &words, nullptr);
        set0.setBuffer(common.instanceRenderIndicesIndex, indicesBuffer.get(), indices.size() * 20, &twenty, nullptr);
        set0.setBuffer(common.dynamicRenderParamsIndex, paramsBuffer.get(), 20, &twenty, nullptr);
        // A test without textures, such as the noise test, still needs sets 1 and 2 for the
        // pipeline layout, so at least one slot is made.
        const uint32_t slots = std::max<uint32_t>(uint32_t(bound.size()), 1);
        FramebufferRendererDescriptorTextureSet textureSet(device.get(), slots), tmemSet(device.get(), slots);
        for (uint32_t i = 0; i < bound.size(); i++) {
            textureSet.descriptorSet->setTexture(textureSet.texturesIndex + i, bound[i].texture,
                                                 RenderTextureLayout::SHADER_READ, nullptr);
            // A slot made by addTexture has no raw bytes. Its place in set 2 stays empty, which is
            // fine as long as the draw does not take the TMEM road with it.
            if (bound[i].tmem != nullptr) {
                tmemSet.descriptorSet->setTexture(tmemSet.texturesIndex + i, bound[i].tmem,
                                                  RenderTextureLayout::SHADER_READ, nullptr);
            }
        }
        FramebufferRendererDescriptorFramebufferSet fbSet(device.get());
        fbSet.descriptorSet->setBuffer(fbSet.fbParamsIndex, fbBuffer.get(), sizeof(FramebufferParams), nullptr,
                                       nullptr);
        fbSet.descriptorSet->setTexture(fbSet.backgroundDepthIndex, background.get(), RenderTextureLayout::SHADER_READ,
                                        nullptr);

        // The rectangle's corners in clip space (y up), two triangles.
        struct Corner {
            float x, y;
            float u, v;
        };
        // The corner coordinates are eight steps apart, so interpolation gives uv + (x + 0.5)
        // steps at the centre of pixel x. From 0 with a step of 1, pixel 3 samples 3.5 and so
        // reads texel 3.
        const float n = float(side);
        const Corner corners[4] = {
            {-1, 1, c.uv.x, c.uv.y},
            {1, 1, c.uv.x + n * c.uvPerX.x, c.uv.y + n * c.uvPerX.y},
            {-1, -1, c.uv.x + n * c.uvPerY.x, c.uv.y + n * c.uvPerY.y},
            {1, -1, c.uv.x + n * (c.uvPerX.x + c.uvPerY.x), c.uv.y + n * (c.uvPerX.y + c.uvPerY.y)},
        };
        // Both triangles run in the same direction round the rectangle and share the edge from
        // corner 1 to corner 2, so they are front or back facing together and each pixel is drawn
        // once.
        const int order[6] = {0, 1, 2, 1, 3, 2};
        std::vector<interop::float4> positions, colors;
        std::vector<interop::float2> uvs;
        for (int i : order) {
            positions.push_back({corners[i].x, corners[i].y, c.z, 1.0f});
            uvs.push_back({corners[i].u, corners[i].v});
            colors.push_back(c.shade);
        }
        auto positionBuffer = records(positions.data(), 6, RenderBufferFlag::VERTEX);
        auto uvBuffer = records(uvs.data(), 6, RenderBufferFlag::VERTEX);
        auto colorBuffer = records(colors.data(), 6, RenderBufferFlag::VERTEX);
        // Position, texture coordinates and colour in the order of RasterInputSlots, at 16, 8 and
        // 16 bytes a vertex.
        const RenderVertexBufferView views[3] = {
            {{positionBuffer.get(), 0}, 6 * 16}, {{uvBuffer.get(), 0}, 6 * 8}, {{colorBuffer.get(), 0}, 6 * 16}};

        const uint32_t texelBytes = hdr ? 8 : 4;
        auto readback = buffer(uint64_t(side) * side * texelBytes, RenderHeapType::READBACK);
        // Declared outside the block so that the framebuffer is still alive when the execution
        // that uses it ends.
        std::unique_ptr<RenderFramebuffer> framebuffer;
        {
            // Recording and execution are confined to this block; the readback buffer is mapped
            // only after it.
            RenderWorkerExecution execution(worker.get());
            RenderCommandList& list = *worker->commandList;
            RenderTextureCopyLocation source;
            source.buffer = backgroundUpload.get();
            source.type = RenderTextureCopyType::PLACED_FOOTPRINT;
            source.placedFootprint = {RenderFormat::R32_FLOAT, side, side, 1, side, 0};
            RenderTextureCopyLocation destination;
            destination.texture = background.get();
            destination.type = RenderTextureCopyType::SUBRESOURCE;
            const RenderTextureBarrier toCopy{background.get(), RenderTextureLayout::COPY_DEST};
            // The background depth is uploaded first and then moved to the shader-read layout
            // together with the layouts of the two attachments, before anything is drawn.
            list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            list.copyTextureRegion(destination, source, 0, 0, 0, nullptr);
            const RenderTextureBarrier toDraw[] = {{background.get(), RenderTextureLayout::SHADER_READ},
                                                   {color.get(), RenderTextureLayout::COLOR_WRITE},
                                                   {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toDraw, 3);
            RenderFramebufferDesc desc;
            const RenderTexture* target = color.get();
            desc.colorAttachments = &target;
            desc.colorAttachmentsCount = 1;
            desc.depthAttachment = depth.get();
            framebuffer = device->createFramebuffer(desc);
            list.setFramebuffer(framebuffer.get());
            // Must come after setFramebuffer and before the draw: blending reads this colour as
            // memory, and discarded pixels keep it.
            list.clearColor(0, RenderColor{c.clear[0], c.clear[1], c.clear[2], c.clear[3]}, nullptr, 0);
            list.clearDepthStencil(true, false, 1.0f, 0, nullptr, 0);
            // The pipeline is the one thing that differs between the three draws of a case, so a
            // difference in the pixels can only come from it.
            list.setPipeline(pipeline);
            list.setGraphicsPipelineLayout(layout.get());
            RasterParams push;
            // Selects the record in the indices buffer; the rest of the push record is left as
            // constructed.
            push.renderIndex = c.renderIndex;
            list.setGraphicsPushConstants(0, &push, 0, sizeof(push));
            list.setGraphicsDescriptorSet(common.descriptorSet.get(), 0);
            list.setGraphicsDescriptorSet(textureSet.descriptorSet.get(), 1);
            list.setGraphicsDescriptorSet(tmemSet.descriptorSet.get(), 2);
            list.setGraphicsDescriptorSet(fbSet.descriptorSet.get(), 3);
            list.setVertexBuffers(0, views, 3, RasterInputSlots);
            const RenderViewport viewport{0, 0, n, n, 0, 1};
            const RenderRect scissor{0, 0, int32_t(side), int32_t(side)};
            list.setViewports(&viewport, 1);
            list.setScissors(&scissor, 1);
            list.drawInstanced(6, 1, 0, 0);
            // recordReadback copies from the colour target, which must have left the colour-write
            // layout by then.
            const RenderTextureBarrier toRead{color.get(), RenderTextureLayout::COPY_SOURCE};
            list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toRead, 1);
            recordReadback(list, color.get(), readback.get());
        }
        Readback channels(side * side * 4);
        const auto* bytes = static_cast<const uint8_t*>(readback->map(0, nullptr));
        for (size_t i = 0; i < channels.size(); i++) {
            // Both widths are brought to 32-bit integers without scaling, so the roads can be
            // compared exactly and expectPixels needs only a different scale for HDR. The 16-bit
            // value is copied out with memcpy because the mapped memory is addressed as bytes.
            if (hdr) {
                uint16_t v = 0;
                std::memcpy(&v, bytes + i * 2, 2);
                channels[i] = v;
            } else {
                channels[i] = bytes[i];
            }
        }
        readback->unmap(0, nullptr);
        return channels;
    }

    // Draws every case three ways: the roads agree to the bit and match
    // the expected pixels.
    std::vector<Readback> expectDraws(const std::vector<Draw>& cases) {
        // Holds the specialised pixels of the cases drawn, in order. A case that could not be
        // specialised is left out, so a caller that indexes the result must check its size first.
        std::vector<Readback> drawn;
        for (const Draw& c : cases) {
            SCOPED_TRACE(c.what);
            const RenderPipeline* tivra = tivraPipeline(c.d);
            // Reports the case and goes on with the next one, so one missing pipeline does not
            // hide the results of the others.
            if (tivra == nullptr) {
                ADD_FAILURE() << "not specialised";
                continue;
            }
            const Readback specialisedPixels = drawWith(c, tivra);
            const Readback driverPixels = drawWith(c, driverPipeline(c.d));
            const Readback genericPixels = drawWith(c, genericPipeline(c.d));
            EXPECT_EQ(specialisedPixels, driverPixels) << "tivra's specialisation and the driver's differ";
            EXPECT_EQ(specialisedPixels, genericPixels) << "the specialised and the generic program differ";
            // One comparison with the expected pixels is enough, because the other two roads were
            // just required to equal this one exactly.
            expectPixels(c, specialisedPixels);
            drawn.push_back(specialisedPixels);
        }
        // Checked once after the loop, so a message is not tied to a case by the trace; it covers
        // every draw since the last check.
        expectNoNewMessages();
        return drawn;
    }

    static void expectPixels(const Draw& c, const Readback& pixels) {
        if (!c.expected) {
            return;
        }
        const float scale = (c.d.flags & RenderFlags::hdr) != 0 ? 65535.0f : 255.0f;
        // Limits the output when a whole image is wrong. The count is tested between pixels and
        // not between channels, so a last pixel entered with three failures can raise it to seven.
        int failures = 0;
        for (uint32_t y = 0; y < side && failures < 4; y++) {
            for (uint32_t x = 0; x < side && failures < 4; x++) {
                const Pixel want = c.expected(x, y);
                for (uint32_t k = 0; k < 4; k++) {
                    // The expectation is rounded to a whole step before the comparison: 31.875
                    // becomes 32, and 31, 32 and 33 pass. The one step allows for the rounding of
                    // the target and the blender, while the roads themselves get no such
                    // allowance.
                    const float expected = std::round(want[k] * scale);
                    const float got = float(pixels[(y * side + x) * 4 + k]);
                    if (std::abs(got - expected) > 1.0f) {
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << k << ": " << got
                                      << ", expected " << expected;
                        failures++;
                    }
                }
            }
        }
    }

    // Two borrowed pointers for one slot: set 1 gets texture, set 2 gets tmem if it is not null.
    // The owner is either the textures vector or the texture cache.
    struct Bound {
        const RenderTexture* texture;
        const RenderTexture* tmem;
    };

    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<RenderWorker> copyWorker;
    std::unique_ptr<TextureCache> cache;
    OptimizerCacheSPIRV modules;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderPipeline> generic[2]; // without and with HDR
    std::map<uint64_t, std::unique_ptr<RasterShader>> specialised;
    std::map<uint64_t, std::unique_ptr<RenderPipeline>> drivers;
    // Owned through pointers, so growth of the vector does not move the textures that bound points
    // to.
    std::vector<std::unique_ptr<RenderTexture>> textures;
    // The position in this vector is the slot number handed to the tiles. Entries are only
    // appended, because removing one would renumber the slots of later textures.
    std::vector<Bound> bound;
};

Pixel gray(float v, float a = coverage7) { return {v, v, v, a}; }

TEST_F(VulkanRasterProgramsTest, CombinerAlphaCompareCoverageAndBlender) {
    const uint32_t columnImage = addTexture(image8(side, side, [](uint32_t x, uint32_t) { return columnTexel(x); }));
    std::vector<Draw> cases;

    Draw texelTimesShade =
        draw("texel 0 times shade in set 1", colorOf(cTexel0, cZero, cShade, cZeroD), RenderFlags::texture0);
    texelTimesShade.gpuTiles[0].textureIndex = columnImage;
    texelTimesShade.gpuTiles[0].textureDimensions = {float(side), float(side), 1.0f};
    // A different factor per channel shows a swapped or ignored shade channel. Column 4 holds 120,
    // 135 and 7, which become 60, 135 and 1.75.
    texelTimesShade.shade = {0.5f, 1.0f, 0.25f, 1.0f};
    texelTimesShade.expected = [](uint32_t x, uint32_t) {
        const Pixel t = columnColor(int32_t(x));
        return Pixel{t[0] * 0.5f, t[1], t[2] * 0.25f, coverage7};
    };
    cases.push_back(texelTimesShade);

    Draw inSet0 = texelTimesShade;
    inSet0.what = "the same words in set 0 have no effect in one-cycle mode";
    // Moves the texel combiner to the first cycle and puts the primitive colour in the second. The
    // expected colour is the primitive one alone, so any use of the first half shows as columns.
    setCombiner(inSet0.d, colorOf(cTexel0, cZero, cShade, cZeroD), colorOf(cZero, cZero, cZeroC, cPrim));
    inSet0.rdp.primColor = {0.2f, 0.4f, 0.6f, 1.0f};
    inSet0.expected = uniform({0.2f, 0.4f, 0.6f, coverage7});
    cases.push_back(inSet0);

    // 1.6 leaves the first cycle and reaches the second as 1.6 - 512/255.
    const float wrapped = 1.6f - 512.0f / 255.0f;
    Draw secondCycle = draw("two cycles: 1.6 reaches the second cycle wrapped", zeroCycle);
    secondCycle.d.omH = twoCycles;
    // The first cycle gives 0.6 x 1 + 1 = 1.6. It arrives in the second as 1.6 - 2.0078 = -0.4078,
    // and adding one gives 0.5922, or 151 of 255; without the wrap the pixel would be white.
    setCombiner(secondCycle.d, colorOf(cPrim, cZero, cKeyScale, cOneD), colorOf(cCombined, cZero, cKeyScale, cOneD));
    secondCycle.rdp.primColor = {0.6f, 0.6f, 0.6f, 1.0f};
    secondCycle.expected = uniform(gray(wrapped + 1.0f));
    cases.push_back(secondCycle);

    Draw combinedAsC = secondCycle;
    combinedAsC.what = "two cycles: a C that selects combined wraps from 256/255";
    // The wrapped C is 1.2 - 2.0078 = -0.8078, and times 0.2 gives -0.1616, which ends as 0. An
    // unwrapped C would give 0.24, or 61 of 255, so the two outcomes are far apart.
    setCombiner(combinedAsC.d, colorOf(cPrim, cZero, cKeyScale, cOneD), colorOf(cPrim, cZero, cCombined, cZeroD));
    combinedAsC.rdp.primColor = {0.2f, 0.2f, 0.2f, 1.0f}; // 1.2 reaches it as 1.2 - 512/255, times 0.2
    combinedAsC.expected = uniform(gray(0.0f));
    cases.push_back(combinedAsC);

    for (const auto& [prim, result] : {std::pair{0.6f, 1.0f}, std::pair{0.4f, 0.0f}}) {
        // B alone with A at zero gives the negated primitive colour. The expected results fit a
        // final wrap by 512/255 before clamping: -0.6 becomes 1.408 and ends as 1, while -0.4 is
        // not wrapped and ends as 0.
        Draw negative = draw("the final value -" + std::to_string(prim), colorOf(cZero, cPrim, cKeyScale, cZeroD));
        negative.rdp.primColor = {prim, prim, prim, 1.0f};
        negative.expected = uniform(gray(result));
        cases.push_back(negative);
    }

    for (const float alpha : {0.49f, 0.51f}) {
        Draw threshold = draw("threshold 0.5 on a first-cycle alpha of " + std::to_string(alpha), zeroCycle);
        threshold.d.omH = twoCycles;
        threshold.d.omL = alphaThreshold;
        // The second cycle's alpha is one, which would pass the threshold in both cases. Only a
        // comparison with the first cycle's primitive alpha discards 0.49 and keeps 0.51.
        setCombiner(threshold.d, colorOf(cZero, cZero, cZeroC, cOneD, aPrim), colorOf(cZero, cZero, cZeroC, cOneD));
        threshold.rdp.primColor = {1.0f, 1.0f, 1.0f, alpha};
        threshold.rdp.blendColor = {0.0f, 0.0f, 0.0f, 0.5f};
        threshold.expected = uniform(alpha < 0.5f ? threshold.clear : gray(1.0f));
        cases.push_back(threshold);
    }

    for (const float alpha : {0.1f, 0.25f}) {
        Draw coverage =
            draw("coverage times an alpha of " + std::to_string(alpha), colorOf(cZero, cZero, cZeroC, cOneD, aPrim));
        coverage.d.omL = cvgTimesAlpha;
        coverage.rdp.primColor = {1.0f, 1.0f, 1.0f, alpha};
        // The coverage is the whole part of 8 x alpha: 0.25 gives 2, written as 2 / 255, while 0.1
        // gives 0.8, so no coverage is left and the target keeps its clear colour. The limit is
        // 1/8 = 0.125.
        coverage.expected = uniform(alpha < 0.125f ? coverage.clear : gray(1.0f, 2 / 255.0f));
        cases.push_back(coverage);
    }

    Draw full = draw("CVG_DST_FULL writes 7", colorOf(cZero, cZero, cZeroC, cOneD, aPrim));
    // The alpha of 0.25 would write a coverage of 2 as in the case before; the expected 7 shows
    // that the full mode overrides it.
    full.d.omL = cvgDstFull | cvgTimesAlpha;
    full.rdp.primColor = {1.0f, 1.0f, 1.0f, 0.25f};
    full.expected = uniform(gray(1.0f));
    cases.push_back(full);
    Draw fullHDR = full;
    fullHDR.what = "CVG_DST_FULL writes 7 / 65535 with HDR";
    fullHDR.d.flags |= RenderFlags::hdr;
    fullHDR.expected = uniform(gray(1.0f, 7 / 65535.0f));
    cases.push_back(fullHDR);

    Draw memory =
        draw("P1 memory without force blender keeps the target's colour", colorOf(cZero, cZero, cZeroC, cOneD));
    memory.d.omL = p1Memory;
    // The combiner gives white, so a target that keeps its clear colour proves that the blender
    // took memory. The alpha still changes to the coverage.
    memory.expected = uniform({memory.clear[0], memory.clear[1], memory.clear[2], coverage7});
    cases.push_back(memory);

    Draw blend = draw("force blender: the combined colour over memory by its alpha",
                      colorOf(cZero, cZero, cZeroC, cPrim, aPrim));
    blend.d.omL = 0x4000 | 1u << 22; // P1 input, A1 combined alpha, M1 memory, B1 one minus A
    blend.rdp.primColor = {1.0f, 0.0f, 0.0f, 0.25f};
    // Red is 0.25 x 255 + 10 x 0.75 = 71.25, green 20 x 0.75 = 15 and blue 30 x 0.75 = 22.5. Alpha
    // is the coverage and not the blended 0.25.
    blend.expected =
        uniform({0.25f + blend.clear[0] * 0.75f, blend.clear[1] * 0.75f, blend.clear[2] * 0.75f, coverage7});
    cases.push_back(blend);

    // Decal: the tolerance 0.0005 / 2^min(e, 3) over the background depth
    // with e leading ones (0.5: e = 1; 0.999: e = 9, clamped to 7).
    for (const auto& [background, z, drawn] :
         {std::tuple{0.5f, 0.5002f, true}, std::tuple{0.5f, 0.5003f, false}, std::tuple{0.999f, 0.99905f, true},
          std::tuple{0.999f, 0.9991f, false}}) {
        Draw decal = draw("decal at " + std::to_string(z) + " over " + std::to_string(background),
                          colorOf(cZero, cZero, cZeroC, cOneD));
        // At 0.5 the tolerance is 0.0005 / 2 = 0.00025, so a distance of 0.0002 is drawn and
        // 0.0003 is not. At 0.999 it is 0.0005 / 8 = 0.0000625, so 0.00005 is drawn and 0.0001 is
        // not.
        decal.d.omL = zModeDecal;
        decal.z = z;
        decal.backgroundDepth = background;
        decal.expected = uniform(drawn ? gray(1.0f) : decal.clear);
        cases.push_back(decal);
    }
    for (const auto& [deltaZ, drawn] : {std::pair{0.02f, true}, std::pair{0.005f, false}}) {
        Draw prim = draw("decal with the primitive depth 0.51, delta " + std::to_string(deltaZ),
                         colorOf(cZero, cZero, cZeroC, cOneD));
        prim.d.omL = zModeDecal | zSourcePrim;
        prim.z = 0.9f; // replaced by the primitive depth
        // The distance to the background is 0.01, inside a delta of 0.02 and outside one of 0.005.
        // Had the vertex depth of 0.9 been used, the distance of 0.4 would fail both.
        prim.rdp.primDepth = {0.51f, deltaZ};
        prim.backgroundDepth = 0.5f;
        prim.expected = uniform(drawn ? gray(1.0f) : prim.clear);
        cases.push_back(prim);
    }

    Draw highlight = draw("highlight", colorOf(cZero, cZero, cZeroC, cPrim));
    highlight.rdp.primColor = {0.0f, 0.0f, 1.0f, 1.0f};
    highlight.highlightColor = 0xFF000080;
    const float h = 128 / 255.0f;
    // The pixel moves towards the highlight by its alpha of 128/255: red rises from 0 to h and
    // blue falls from 1 to 1 - h. Alpha is mixed as well, from 7 towards 128, giving about 67.7.
    highlight.expected = uniform({h, 0.0f, 1.0f - h, coverage7 + (h - coverage7) * h});
    cases.push_back(highlight);

    expectDraws(cases);

    // "Ubershaders Visible" tints only the generic program.
    Draw tinted = inSet0;
    // Drawn outside expectDraws, because here the roads are meant to differ. The specialised
    // program must ignore the switch and still give inSet0's colour.
    tinted.viewUbershaders = 1;
    expectPixels(tinted, drawWith(tinted, tivraPipeline(tinted.d)));
    // Halfway from the plain colour to pure red: 0.2 becomes 0.6, 0.4 becomes 0.2 and 0.6 becomes
    // 0.3.
    tinted.expected = uniform({0.6f, 0.2f, 0.3f, coverage7});
    expectPixels(tinted, drawWith(tinted, genericPipeline(tinted.d)));
}

// A texturing case over a texture of set 1, point sampled.
Draw textured(std::string what, uint32_t texture, const Image& image, uint32_t flags = 0) {
    // The colour is texel 0 times a key scale of one, so the target shows the texel unchanged.
    Draw made = draw(std::move(what), colorOf(cTexel0, cZero, cKeyScale, cZeroD), RenderFlags::texture0 | flags);
    made.gpuTiles[0].textureIndex = texture;
    // The image is used just for its size. The third number is the count of mip levels, which the
    // mip cases raise to 2.
    made.gpuTiles[0].textureDimensions = {float(image.width), float(image.height), 1.0f};
    return made;
}

// Works in two parts: first a long list of cases with worked-out pixels for addressing, filtering,
// level of detail and coverage texels, then random TMEM contents where no pixels are worked out
// and two ways of reading the same texture are compared.
TEST_F(VulkanRasterProgramsTest, Texturing) {
    const Image columnsImage = image8(side, side, [](uint32_t x, uint32_t) { return columnTexel(x); });
    const uint32_t columnImage = addTexture(columnsImage);
    const Image narrowImage = image8(4, side, [](uint32_t x, uint32_t) { return columnTexel(x); });
    const uint32_t narrow = addTexture(narrowImage);
    // Only texel (1, 1) is red: the average of the four and three-point
    // filtering differ at the centre.
    const Image plantedImage = image8(2, 2, [](uint32_t x, uint32_t y) {
        return std::array<uint8_t, 4>{uint8_t(x == 1 && y == 1 ? 255 : 0), 0, 0, 255};
    });
    const uint32_t planted = addTexture(plantedImage);
    const Image redImage = image8(1, 1, [](uint32_t, uint32_t) { return std::array<uint8_t, 4>{255, 0, 0, 255}; });
    const Image greenImage = image8(1, 1, [](uint32_t, uint32_t) { return std::array<uint8_t, 4>{0, 255, 0, 255}; });
    const uint32_t red = addTexture(redImage), green = addTexture(greenImage);
    // Bit 2 has the value 4, so 4, 255, 12 and 7 count as set and 3, 251, 8 and 0 as clear. 251 is
    // 255 without that bit, which rules out a simple comparison with a threshold.
    const uint8_t alphas[side] = {4, 3, 255, 251, 12, 8, 0, 7};
    const Image coverageImage = image8(side, 1, [&](uint32_t x, uint32_t) {
        return std::array<uint8_t, 4>{0, 0, 0, alphas[x]};
    });
    const uint32_t coverage8 = addTexture(coverageImage);
    Image coverageWide{side, 1, true, {}};
    // The same pattern in 16 bits, with 0xFFFB as the value that lacks just bit 2. Both textures
    // therefore share one table of expected bits.
    const uint16_t wideAlphas[side] = {4, 3, 0xFFFF, 0xFFFB, 12, 8, 0, 7};
    for (uint16_t a : wideAlphas) {
        coverageWide.texels.insert(coverageWide.texels.end(), {0, 0, 0, a});
    }
    const uint32_t coverage16 = addTexture(coverageWide);

    std::vector<Draw> cases;
    // The codes are shifted into tile 0's field for the s axis; t has a field of its own,
    // tile0CmtShift, and stays at 0 unless a case sets it.
    const uint32_t mirrorS = 1u << RenderFlags::tile0CmsShift, clampS = 2u << RenderFlags::tile0CmsShift;

    Draw mirror = textured("mirror with mask 4", columnImage, columnsImage, mirrorS);
    // The mask is a number of texels and not an exponent: with 4, columns 4 to 7 run backwards, so
    // pixel 5 reads column 2.
    mirror.rdpTiles[0].masks = 4;
    mirror.expected = columns({0, 1, 2, 3, 3, 2, 1, 0});
    cases.push_back(mirror);
    Draw mirrorFromMinus1 = mirror;
    mirrorFromMinus1.what = "mirror with mask 4 from column -1";
    mirrorFromMinus1.rdpTiles[0].uls = 4; // one texel
    mirrorFromMinus1.expected = columns({0, 0, 1, 2, 3, 3, 2, 1});
    cases.push_back(mirrorFromMinus1);

    Draw clamp = textured("clamp at the tile's bounds", columnImage, columnsImage, clampS);
    // Tile bounds are in quarter texels: 12 makes column 3 the last one, and pixels 4 to 7 repeat
    // it.
    clamp.rdpTiles[0].lrs = 12;
    clamp.expected = columns({0, 1, 2, 3, 3, 3, 3, 3});
    cases.push_back(clamp);
    Draw clampFromMinus1 = clamp;
    clampFromMinus1.what = "clamp at the tile's bounds from column -1";
    clampFromMinus1.rdpTiles[0].uls = 4;
    // Moves with uls so that the tile still ends three texels after its start. Pixel 0 falls on
    // column -1 and is clamped to 0, and pixel 4 is the first to read column 3.
    clampFromMinus1.rdpTiles[0].lrs = 16;
    clampFromMinus1.expected = columns({0, 0, 1, 2, 3, 3, 3, 3});
    cases.push_back(clampFromMinus1);

    Draw copyTile = textured("a tile copy's texel mask and shift", columnImage, columnsImage);
    copyTile.gpuTiles[0].texelMask = {3, 0xFFFFFFFFu};
    // The mask applies before the shift: pixel 5 gives 5 & 3 = 1, plus 4 is column 5. Shifting
    // first would give (5 + 4) & 3 = 1.
    copyTile.gpuTiles[0].texelShift = {4, 0};
    copyTile.expected = columns({4, 5, 6, 7, 4, 5, 6, 7});
    cases.push_back(copyTile);

    Draw point = textured("point filtering reads the one texel", columnImage, columnsImage);
    // Pixel 3 samples at 3.9, close to the next texel. Any filtering would mix in column 4, and
    // rounding to the nearest whole number would read it.
    point.uv = {0.4f, 0.0f};
    point.expected = columns({0, 1, 2, 3, 4, 5, 6, 7});
    cases.push_back(point);

    Draw outside = textured("outside the texture: transparent black", narrow, narrowImage);
    // Eight quarter texels move the image two pixels to the right: pixels 0 and 1 read columns -2
    // and -1, pixels 6 and 7 columns 4 and 5, and all four lie outside the width of 4.
    outside.rdpTiles[0].uls = 8;
    outside.expected = columns({-1, -1, 0, 1, 2, 3, -1, -1});
    cases.push_back(outside);
    Draw outsideAlpha = outside;
    outsideAlpha.what = "outside the texture: alpha 0";
    // The texel's alpha goes through the colour channels because the target's alpha holds coverage
    // and could not show it.
    setCombiner(outsideAlpha.d, zeroCycle, colorOf(cOne, cZero, cTexel0Alpha, cZeroD));
    outsideAlpha.expected = [](uint32_t x, uint32_t) { return gray(x >= 2 && x < 6 ? 1.0f : 0.0f); };
    cases.push_back(outsideAlpha);

    Draw wrapSampler = textured("the nearest wrap-wrap sampler of code 1", narrow, narrowImage,
                                1u << RenderFlags::tile0NativeSamplerShift);
    // Without tile wrapping, column 4 would be outside the texture and black as in the case
    // before; here the sampler itself wraps it to column 0.
    wrapSampler.expected = columns({0, 1, 2, 3, 0, 1, 2, 3});
    cases.push_back(wrapSampler);

    // The planted 2 x 2 texture sampled at one point everywhere.
    for (const auto& [what, filter, u, value] :
         {std::tuple{"G_TF_AVERAGE at the centre", filterAverage, 0.5f, 63.75f},
          std::tuple{"G_TF_AVERAGE 1/128 off the centre", filterAverage, 0.5f + 1 / 128.0f, 63.75f},
          std::tuple{"G_TF_AVERAGE 2/128 off the centre: three-point", filterAverage, 0.5f + 2 / 128.0f, 3.984375f},
          std::tuple{"G_TF_BILERP at the centre: three-point", filterBilerp, 0.5f, 0.0f}}) {
        Draw filtered = textured(what, planted, plantedImage);
        filtered.d.omH = filter;
        filtered.uv = {u, 0.5f};
        // With no step per pixel every pixel samples the same point, so a single value can be
        // expected. The average is 255 / 4 = 63.75. Three-point filtering leaves out the red texel
        // up to the diagonal and beyond it gives 255 x (0.515625 + 0.5 - 1) = 3.984375.
        filtered.uvPerX = filtered.uvPerY = {0.0f, 0.0f};
        filtered.expected = uniform({value / 255.0f, 0.0f, 0.0f, coverage7});
        cases.push_back(filtered);
    }
    Draw nativeLinear = textured("native linear", planted, plantedImage, RenderFlags::nativeLinearFiltering);
    nativeLinear.uv = {0.25f, 0.5f};
    nativeLinear.uvPerX = nativeLinear.uvPerY = {0.0f, 0.0f};
    // The red texel's weight is 0.25 x 0.5 = 0.125. All four texels take part, so the three-point
    // rule, which would give 0 here, is ruled out.
    nativeLinear.expected = uniform({0.125f, 0.0f, 0.0f, coverage7});
    cases.push_back(nativeLinear);

    // Texture LOD with one tile at level 2: tile 0 for both texels, though
    // tiles 1 and 2 are there.
    Draw oneTile = textured("texture LOD with one tile", red, redImage);
    oneTile.d.omH = textureLOD;
    // A step of 4 texels a pixel is level log2(4) = 2, so a shader that ignored tileCount, which
    // stays 1, would pick the green tile 2.
    oneTile.uvPerX = {4.0f, 0.0f};
    oneTile.uvPerY = {0.0f, 4.0f};
    oneTile.rdpTiles.resize(3, oneTile.rdpTiles[0]);
    oneTile.gpuTiles.resize(3, oneTile.gpuTiles[0]);
    for (uint32_t t = 0; t < 3; t++) {
        // A mask of one texel repeats the 1 x 1 texture, so coordinates up to 32 do not fall
        // outside it.
        oneTile.rdpTiles[t].masks = oneTile.rdpTiles[t].maskt = 1;
        oneTile.gpuTiles[t].textureIndex = t == 0 ? red : green;
    }
    oneTile.expected = uniform({1.0f, 0.0f, 0.0f, coverage7});
    cases.push_back(oneTile);
    Draw oneTileTexel1 = oneTile;
    oneTileTexel1.what = "texture LOD with one tile: texel 1 of the second cycle";
    oneTileTexel1.d.omH |= twoCycles;
    // Replaces the flags of the copied case, so texture 0 is off and the red must come from texel
    // 1. The expected pixels are inherited.
    oneTileTexel1.d.flags = RenderFlags::rectangle | RenderFlags::smoothShading | RenderFlags::texture1;
    setCombiner(oneTileTexel1.d, zeroCycle, colorOf(cTexel0, cZero, cKeyScale, cZeroD)); // texel 1 there
    cases.push_back(oneTileTexel1);

    // The LOD fraction of two tiles by the coordinates' step per pixel.
    struct Fraction {
        const char* what;
        uint32_t omH;
        float step;
        float minLevel;
        // The D input of the combiner: zero shows the fraction itself, one shows the fraction plus
        // one so that a negative fraction is visible.
        uint32_t d;
        float value;
    };
    for (const Fraction& f :
         {Fraction{"a two-tile gradient of 1.25", 0, 1.25f, 0, cZeroD, 0.25f},
          Fraction{"a two-tile gradient of 2.5 at the last level", 0, 2.5f, 0, cZeroD, 1.0f},
          Fraction{"a two-tile gradient of 0.5", 0, 0.5f, 0, cZeroD, 0.0f},
          Fraction{"0.75 without sharpen", 0, 0.75f, 0, cOneD, 1.0f},
          Fraction{"0.75 with sharpen", sharpen, 0.75f, 0, cOneD, 0.75f},
          Fraction{"0.75 with detail", detail, 0.75f, 0, cZeroD, 0.75f},
          Fraction{"0.75 with detail and a minimum of 0.875", detail, 0.75f, 0.875f, cZeroD, 0.875f}}) {
        // The pixel is 1 x fraction + D. A step of 1.25 lies a quarter of the way from 1 to 2,
        // giving 0.25. With sharpen a step of 0.75 gives -0.25, seen as 0.75 after adding one;
        // without it the fraction is 0 and the result 1. No texture is read.
        Draw lod = draw(f.what, colorOf(cOne, cZero, cLODFraction, f.d));
        lod.d.omH = textureLOD | f.omH;
        lod.tileCount = 2;
        lod.rdpTiles.resize(2, lod.rdpTiles[0]);
        lod.gpuTiles.resize(2, lod.gpuTiles[0]);
        lod.uvPerX = {f.step, 0.0f};
        lod.uvPerY = {0.0f, f.step};
        // The second member is the minimum level; in the last case it lifts the fraction from 0.75
        // to 0.875.
        lod.rdp.primLOD = {0.0f, f.minLevel};
        lod.expected = uniform(gray(f.value));
        cases.push_back(lod);
    }

    // Mip levels: red over green. The level road mixes levels 0 and 1 by
    // the fraction of lod = log2(2) - 0.25; the hardware road (a sampler
    // code) lets the sampler choose, here level 1 for a gradient of 4.
    auto uniformImage = [](uint32_t size, std::array<uint8_t, 4> texel) {
        return image8(size, size, [texel](uint32_t, uint32_t) { return texel; });
    };
    const uint32_t mipmapped =
        addTexture(std::vector<Image>{uniformImage(side, {255, 0, 0, 255}), uniformImage(side / 2, {0, 255, 0, 255})});
    for (const auto& [what, code, step, value] :
         {std::tuple{"the level road mixes two levels", 0u, 2.0f, Pixel{0.25f, 0.75f, 0.0f, coverage7}},
          std::tuple{"the level road without a gradient reads level 0", 0u, 0.0f, Pixel{1.0f, 0.0f, 0.0f, coverage7}},
          std::tuple{"the hardware road of a sampler code", 9u, 4.0f, Pixel{0.0f, 1.0f, 0.0f, coverage7}}}) {
        // A step of 2 gives a level of 1 - 0.25 = 0.75, so a quarter of red and three quarters of
        // green. A step of 4 lies beyond level 1, the last one, and gives pure green.
        Draw mip = textured(what, mipmapped, columnsImage,
                            clampS | 2u << RenderFlags::tile0CmtShift | code << RenderFlags::tile0NativeSamplerShift);
        mip.gpuTiles[0].textureDimensions = {float(side), float(side), 2.0f};
        mip.gpuTiles[0].flags = 0x10; // mip levels
        // 28 quarter texels make column and row 7 the last ones. With clamping on both axes, steps
        // of 2 and 4 that run past the 8 texels stay inside the image.
        mip.rdpTiles[0].lrs = mip.rdpTiles[0].lrt = 28;
        mip.uvPerX = {step, 0.0f};
        mip.uvPerY = {0.0f, step};
        mip.expected = uniform(value);
        cases.push_back(mip);
    }

    // Coverage texels: bit 2 of the alpha at 8 bits, and at 16 with HDR.
    Draw coverage =
        draw("coverage texels at 8 bits", colorOf(cOne, cZero, cTexel0Alpha, cZeroD), RenderFlags::texture0);
    coverage.gpuTiles[0].textureIndex = coverage8;
    coverage.gpuTiles[0].textureDimensions = {float(side), 1.0f, 1.0f};
    coverage.gpuTiles[0].flags = 1;
    // The texture has a single row, so the mask of one texel in t repeats it for all eight rows of
    // the target.
    coverage.rdpTiles[0].maskt = 1;
    const int bits[side] = {1, 0, 1, 0, 1, 0, 0, 1};
    coverage.expected = [bits](uint32_t x, uint32_t) { return gray(float(bits[x])); };
    cases.push_back(coverage);
    Draw coverageHDR = coverage;
    coverageHDR.what = "coverage texels at 16 bits";
    coverageHDR.d.flags |= RenderFlags::hdr;
    // The 16-bit texture goes with the HDR flag. The expected colours are the same bits, and only
    // the coverage in alpha is on the finer scale.
    coverageHDR.gpuTiles[0].textureIndex = coverage16;
    coverageHDR.expected = [bits](uint32_t x, uint32_t) { return gray(float(bits[x]), 7 / 65535.0f); };
    cases.push_back(coverageHDR);

    expectDraws(cases);

    // TMEM images of random bytes, read through the texture cache's
    // decoding and through the programs' own TMEM road.
    std::mt19937 random(55);
    // The generator has a fixed seed, so the bytes are the same on every run and a failure can be
    // repeated. All formats read the same 4096 bytes.
    std::array<uint8_t, 4096> tmem{};
    for (uint8_t& byte : tmem) {
        byte = uint8_t(random());
    }
    struct Format {
        const char* what;
        uint8_t fmt, siz;
        // Both are in 8-byte words. Eight RGBA16 texels take 16 bytes, hence a line of 2, and
        // eight IA8 or CI8 texels take one word.
        uint16_t line, tmemWord;
        uint32_t tlut;
    };
    for (const Format& f : {Format{"RGBA16", 0, 2, 2, 0, 0}, Format{"IA8 at word 40", 3, 1, 1, 40, 0},
                            Format{"CI8 with an RGBA16 palette", 2, 1, 1, 0, 0x8000},
                            Format{"CI4 with an IA16 palette", 2, 0, 1, 16, 0xC000}}) {
        SCOPED_TRACE(f.what);
        LoadTile tile;
        tile.fmt = f.fmt;
        tile.siz = f.siz;
        tile.line = f.line;
        tile.tmem = f.tmemWord;
        tile.palette = 3;
        const uint32_t slot = addTMEMTexture(tmem, tile, f.tlut, side, side);
        Draw decoded = draw(std::string(f.what) + ", decoded", colorOf(cTexel0, cZero, cKeyScale, cZeroD, aTexel0),
                            RenderFlags::texture0);
        // The palette type sits in the other-mode word for the program, while the cache received
        // the same value as an argument. Both must agree or the two roads would read the palette
        // differently.
        decoded.d.omH = f.tlut;
        decoded.gpuTiles[0].textureIndex = slot;
        decoded.gpuTiles[0].textureDimensions = {float(side), float(side), 1.0f};
        decoded.rdpTiles[0].fmt = f.fmt;
        decoded.rdpTiles[0].siz = f.siz;
        // The program's tile counts in bytes where LoadTile counts in words, so line and address
        // are multiplied by 8: word 40 becomes byte 320.
        decoded.rdpTiles[0].stride = f.line * 8u;
        decoded.rdpTiles[0].address = f.tmemWord * 8u;
        decoded.rdpTiles[0].palette = tile.palette;
        Draw fromTMEM = decoded;
        fromTMEM.what = std::string(f.what) + ", from TMEM";
        // The same slot serves both draws: set 1 holds the decoded texture and set 2 the raw
        // bytes, and this flag switches the program to the latter.
        fromTMEM.d.flags |= RenderFlags::slowTextureSampling;
        fromTMEM.gpuTiles[0].flags = 0x8; // can sample past TMEM
        const std::vector<Readback> drawn = expectDraws({decoded, fromTMEM});
        // Stops before the indexing below, since expectDraws leaves out a case that could not be
        // specialised.
        ASSERT_EQ(drawn.size(), 2u);
        EXPECT_EQ(drawn[0], drawn[1]);
        // Guards against two images that agree because nothing was drawn: it fails if all 256
        // channels hold one value.
        EXPECT_NE(std::count(drawn[0].begin(), drawn[0].end(), drawn[0][0]), ptrdiff_t(drawn[0].size()));
    }
}

// The post-blend noise over a grey target: add and sub compute the same
// noise, so no pixel both gains and loses; sub-negative only darkens.
TEST_F(VulkanRasterProgramsTest, PostBlendNoise) {
    // The description's combiner is not under test here. Without the HDR flag it makes drawWith
    // use an 8-bit target, which the value 128 below relies on.
    Draw grey = draw("post-blend noise", zeroCycle);
    // Mid grey leaves room in both directions, so neither adding nor subtracting is hidden by
    // clamping at 0 or 255.
    grey.clear = {0.5f, 0.5f, 0.5f, 0.5f};
    grey.renderIndex = 3;
    grey.ditherNoiseStrength = 4.0f;
    RasterShaderUber uber(device.get(), RenderShaderFormat::SPIRV, RenderMultisampling{}, library.get(), 4);
    // The pipelines are created in the background, so their pointers may be read only after this
    // wait.
    uber.waitForPipelineCreation();
    const Readback added = drawWith(grey, uber.postBlendDitherNoiseAddPipeline.get());
    const Readback subtracted = drawWith(grey, uber.postBlendDitherNoiseSubPipeline.get());
    const Readback negative = drawWith(grey, uber.postBlendDitherNoiseSubNegativePipeline.get());
    const uint32_t base = 128; // 0.5 in eight bits
    int gained = 0, lost = 0, darkened = 0;
    for (size_t i = 0; i < added.size(); i++) {
        // Every fourth channel is alpha, which holds coverage and must come through all three
        // pipelines unchanged.
        if (i % 4 == 3) {
            EXPECT_EQ(added[i], base);
            EXPECT_EQ(subtracted[i], base);
            EXPECT_EQ(negative[i], base);
            continue;
        }
        // The same channel of the same pixel is compared across both images: the noise there has
        // one sign, so it may show in the add pass or in the subtract pass but not in both.
        EXPECT_FALSE(added[i] > base && subtracted[i] < base) << "channel " << i;
        EXPECT_GE(added[i], base);
        EXPECT_LE(subtracted[i], base);
        EXPECT_LE(negative[i], base);
        gained += added[i] > base;
        lost += subtracted[i] < base;
        darkened += negative[i] < base;
    }
    // The comparisons above would also hold if no noise were drawn at all, so each pass must have
    // changed at least one channel.
    EXPECT_GT(gained, 0);
    EXPECT_GT(lost, 0);
    EXPECT_GT(darkened, 0);
}

} // namespace
