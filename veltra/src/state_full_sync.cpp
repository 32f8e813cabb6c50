// The full sync: the end of one frame of display lists. The workload the
// lists filled is finished (tile checks, shader descriptions, parameters,
// uploads, textures, material presets), handed to the workload queue and
// optionally presented at once; then the next workload begins.
#include <xxhash.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "draw_tiles.hpp"
#include "veltra/buffer_uploader.hpp"
#include "veltra/framebuffer_renderer.hpp"
#include "veltra/interpreter.hpp"
#include "veltra/options.hpp"
#include "veltra/present_queue.hpp"
#include "veltra/preset.hpp"
#include "veltra/raster_shader_cache.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/rsp_processor.hpp"
#include "veltra/shader_library.hpp"
#include "veltra/state.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/workload_queue.hpp"

namespace Veltra {

namespace {

constexpr uint32_t TextureLODBit = 1u << 16;   // other mode high word
constexpr uint32_t TextureFilterMask = 0x3000; // other mode high word
constexpr uint32_t TextureFilterBilerp = 0x2000;
constexpr uint8_t ClampBit = 2;
constexpr uint32_t OneCycle = 0; // G_CYC_1CYCLE
// checkFullSyncTiles takes a recorded sample size above this on either side as too large to use
// and replaces both sides with the extents worked out from the texture coordinates.
constexpr uint32_t LargestSampleSide = 4096;

// Extended draw flags (RDP::extendedFlags).
constexpr uint32_t ExtendedForceUpscale = 1u << 0;
// The field fills bits 1 and 2, so the next free flag is bit 3. Flags of 0b0100 give (4 >> 1) & 3
// = 2, which turns native linear filtering on whatever filter the call's other mode selects.
constexpr uint32_t ExtendedTrueBilerpShift = 1; // 2 bits: 0 off, 1 with bilinear filtering, 2 always
constexpr uint32_t ExtendedForceScaleLOD = 1u << 3;

// The sampled texels of one axis of a tile, [start, end), relative to the
// tile's upper-left coordinate.
struct AxisExtent {
    // 64 bits wide because the unbounded range runs from INT_MIN to INT_MAX and the tile's
    // upper-left coordinate is still to be subtracted from real ranges; 32-bit arithmetic could
    // overflow on either.
    int64_t start = 0;
    int64_t end = 0;
};

// Scales the texture coordinates by the tile's shift, moves them to the tile's origin (ul is in
// quarter texels, hence the division by 4), then narrows the range first by clamp and then by
// mask. The order matters: a clamped axis has already lost its negative part when the mask step
// looks for a negative start, so it isn't widened to the whole mask.
AxisExtent sampledExtent(int32_t minTexcoord, int32_t maxTexcoord, uint8_t shift, uint16_t ul, uint16_t lr,
                         uint8_t mask, uint8_t cm) {
    AxisExtent extent;
    // A minimum above the maximum means there is no usable coordinate range, so the axis starts
    // out unbounded and only clamp or mask limits it. With mask 5 and no clamp, INT_MIN is
    // negative, so the result becomes the full 0 to 32.
    if (minTexcoord > maxTexcoord) {
        extent = {INT_MIN, INT_MAX};
    } else {
        const float scale = tiles::ShiftScaleMap[shift & 15];
        extent.start = int64_t(float(minTexcoord) * scale) - ul / 4;
        extent.end = int64_t(std::ceil(float(maxTexcoord) * scale)) - ul / 4;
    }
    // Without a mask there is nothing to wrap around, so such an axis is bounded like a clamped
    // one even when its clamp bit is off. As a result every axis leaves this function bounded by
    // its clamp, its mask or both.
    if (mask == 0 || (cm & ClampBit) != 0) {
        extent.start = std::max<int64_t>(extent.start, 0);
        extent.end = std::min<int64_t>(extent.end, (int64_t(lr) - int64_t(ul) + 3) >> 2);
    }
    if (mask != 0) {
        const int64_t maskSize = int64_t(1) << mask;
        if (extent.start < 0) {
            // The mask wraps a negative start: the whole mask is sampled.
            extent.start = 0;
            extent.end = maskSize;
        }
        extent.end = std::min(extent.end, maskSize);
    }
    return extent;
}

uint32_t extentSize(const AxisExtent& extent) {
    // Clamping before the cast keeps an inverted range from turning into a huge unsigned size.
    // Coordinates wholly left of a clamped tile, say -20 to -10, become start 0 and end -10, which
    // counts as 0 texels.
    return uint32_t(std::clamp<int64_t>(extent.end - extent.start, 0, UINT32_MAX));
}

// The cms, cmt and wrap-mode fields of a tile as the flags word holds them.
struct TileSampling {
    uint32_t cms = 0;
    uint32_t cmt = 0;
    uint32_t wrapMode = 0;
};

// The masks cut each value to the width of its field in the flags word, 2 bits for cms and cmt and
// 4 for the sampler, so shaderFlags can shift and OR them without spilling into a neighbouring
// field. The initializer is positional and follows the member order of TileSampling.
TileSampling tileSampling(const interop::RDPTile& tile) {
    return {tile.cms & 3, tile.cmt & 3, tile.nativeSampler & 15};
}

// The key of one reinterpreted tile copy: the same key within a frame is
// the same copy.
struct ReinterpretationKey {
    // hash() reads the object as raw bytes, so every byte has to be set. The padding is therefore
    // spelled out as zeroed members; a new field must take its place from the padding or come with
    // padding of its own, otherwise equal copies could hash differently and be made twice.
    uint8_t ulScaleS = 1;
    uint8_t ulScaleT = 1;
    uint8_t srcSiz = 0;
    uint8_t srcFmt = 0;
    uint8_t dstSiz = 0;
    uint8_t dstFmt = 0;
    uint8_t padding[2] = {};
    interop::uint2 texelShift{0, 0};
    interop::uint2 texelMask{0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t tlutFormat = 0;
    uint32_t padding2 = 0;
    uint64_t tlutHash = 0;
    uint64_t srcId = 0;

    uint64_t hash() const { return XXH3_64bits(this, sizeof(*this)); }
};

// The members add up to exactly 48: eight single bytes, two pairs of 32-bit values, two 32-bit
// values and two 64-bit values. A matching size proves the compiler inserted no hidden bytes,
// whose contents would be undefined and would leak into the hash.
static_assert(sizeof(ReinterpretationKey) == 48);

// Whether replaying b right after a leaves TMEM as a left it: a load
// writes the same bytes from the same RDRAM whatever TMEM held before.
bool sameLoad(const LoadOperation& a, const LoadOperation& b) {
    return a.type == b.type && a.tile == b.tile && a.texture == b.texture && a.tileIndex == b.tileIndex &&
           a.uls == b.uls && a.ult == b.ult && a.lrs == b.lrs && a.lrt == b.lrt;
}

// The TMEM hashes of the tiles hashed since TMEM last changed: calls that
// sample the same tile of one load take its hash once. The key holds every
// input of TMEMHasher::hash besides the bytes.
class TileHashMemo {
public:
    // Only the count is reset. Old entries stay in the array but are unreachable, because find()
    // looks no further than count; the replacement position also carries on from where it was,
    // which affects only which entry is overwritten first.
    void forget() { count = 0; }

    bool find(const LoadTile& tile, uint16_t width, uint16_t height, uint32_t tlut, uint64_t& hash) const {
        for (uint32_t i = 0; i < count; i++) {
            const Entry& e = entries[i];
            // Every value that influences the hash has to be compared here. If the hasher comes to
            // depend on another field of the tile, it must join both this test and Entry, or two
            // different textures would be given the same hash.
            if (e.fmt == tile.fmt && e.siz == tile.siz && e.line == tile.line && e.tmem == tile.tmem &&
                e.palette == tile.palette && e.width == width && e.height == height && e.tlut == tlut) {
                hash = e.hash;
                return true;
            }
        }
        return false;
    }

    void remember(const LoadTile& tile, uint16_t width, uint16_t height, uint32_t tlut, uint64_t hash) {
        // Fills the 8 slots in order, then overwrites them in rotation through next. With count at
        // 8 and next at 9, the entry goes to slot 1. Losing an entry costs only a repeated hash,
        // never a wrong one.
        Entry& e = entries[count < Size ? count++ : next++ % Size];
        e = {hash, tlut, tile.line, tile.tmem, width, height, tile.fmt, tile.siz, tile.palette};
    }

private:
    static constexpr uint32_t Size = 8;
    struct Entry {
        uint64_t hash;
        uint32_t tlut;
        uint16_t line, tmem, width, height;
        uint8_t fmt, siz, palette;
    };
    Entry entries[Size];
    uint32_t count = 0;
    uint32_t next = 0;
};

} // namespace

// Sets neutral values first, then adjusts them by depth mode. Decals get a small bias in depth;
// calls that neither test nor write depth are made fully self-lit and removed from all light
// groups. The decal test comes first, so a decal without depth test or update gets the bias but is
// not self-lit.
interop::ExtraParams State::defaultExtraParams(const interop::OtherMode& otherMode) {
    interop::ExtraParams params;
    params.rspLightDiffuseMix = 0.0f;
    params.reserved = 0;
    params.ignoreNormalFactor = 0.0f;
    params.uvDetailScale = 1.0f;
    params.reflectionFactor = 0.0f;
    params.reflectionFresnelFactor = 1.0f;
    params.roughnessFactor = 0.0f;
    params.refractionFactor = 0.0f;
    params.shadowCatcherFactor = 0.0f;
    params.specularColor = {0.5f, 0.5f, 0.5f};
    params.specularExponent = 5.0f;
    params.solidAlphaMultiplier = 1.0f;
    params.shadowAlphaMultiplier = 1.0f;
    params.depthOrderBias = 0.0f;
    params.depthDecalBias = 0.0f;
    params.shadowRayBias = 1.0f;
    params.selfLight = {0.0f, 0.0f, 0.0f};
    params.lightGroupMaskBits = 0xFFFFFFFFu;
    params.diffuseColorMix = {0.0f, 0.0f, 0.0f, 0.0f};
    const uint32_t zMode = (otherMode.L >> OtherMode::zModeShift) & 3;
    if (zMode == OtherMode::zModeDecal) {
        params.depthOrderBias = 0.02f;
        params.depthDecalBias = 0.02f;
    } else if ((otherMode.L & (OtherMode::zCompare | OtherMode::zUpdate)) == 0) {
        params.selfLight = {1.0f, 1.0f, 1.0f};
        params.lightGroupMaskBits = 0;
    }
    return params;
}

// Copies just the fields whose bit is set in the material's mask and leaves the others alone, so
// several materials can be layered on one call. A mask of 0x11 has bits 0 and 4 and takes
// ignoreNormalFactor and roughnessFactor. The bit numbers are part of the material's data and must
// not be renumbered; bit 12 selects nothing here.
void State::applyMaterial(interop::ExtraParams& params, const interop::ExtraParams& material) {
    const uint32_t mask = material.enabledAttributes;
    auto take = [mask](uint32_t bit, auto& field, const auto& value) {
        if ((mask & (1u << bit)) != 0) {
            field = value;
        }
    };
    take(0, params.ignoreNormalFactor, material.ignoreNormalFactor);
    take(1, params.uvDetailScale, material.uvDetailScale);
    take(2, params.reflectionFactor, material.reflectionFactor);
    take(3, params.reflectionFresnelFactor, material.reflectionFresnelFactor);
    take(4, params.roughnessFactor, material.roughnessFactor);
    take(5, params.refractionFactor, material.refractionFactor);
    take(6, params.shadowCatcherFactor, material.shadowCatcherFactor);
    take(7, params.specularColor, material.specularColor);
    take(8, params.specularExponent, material.specularExponent);
    take(9, params.solidAlphaMultiplier, material.solidAlphaMultiplier);
    take(10, params.shadowAlphaMultiplier, material.shadowAlphaMultiplier);
    take(11, params.depthOrderBias, material.depthOrderBias);
    take(13, params.shadowRayBias, material.shadowRayBias);
    take(14, params.selfLight, material.selfLight);
    take(15, params.lightGroupMaskBits, material.lightGroupMaskBits);
    take(16, params.diffuseColorMix, material.diffuseColorMix);
    take(17, params.rspLightDiffuseMix, material.rspLightDiffuseMix);
    take(18, params.depthDecalBias, material.depthDecalBias);
}

// Condenses the state of a call into the flags word of its shader description. It reads the tiles'
// rawTMEM as checkFullSyncTiles left it, so that check has to run first. Calls whose flags and
// combiner and other modes are equal share one shader, so any flag that varies needlessly
// multiplies the shaders.
uint32_t State::shaderFlags(const Workload& w, const DrawCall& call, Projection::Type type) const {
    const interop::OtherMode& otherMode = call.otherMode;
    const bool rectangle = type == Projection::Type::Rectangle;
    const bool viewport = type == Projection::Type::Perspective || type == Projection::Type::Orthographic;
    const bool textureLOD = (otherMode.H & TextureLODBit) != 0;
    uint32_t flags = 0;
    if (rectangle) {
        flags |= RenderFlags::rectangle;
    }
    // Rectangles and other projections without a viewport are never depth clipped or culled and
    // count as smooth shaded, whatever the geometry mode says; only perspective and orthographic
    // calls take these three from their own state.
    if (!viewport || call.NoN != 0) {
        flags |= RenderFlags::noDepthClip;
    }
    if (viewport && (call.geometryMode & call.cullBothMask) != 0) {
        flags |= RenderFlags::culling;
    }
    if (!viewport || (call.geometryMode & call.shadingSmoothMask) != 0) {
        flags |= RenderFlags::smoothShading;
    }

    const uint32_t trueBilerp = (call.extendedFlags >> ExtendedTrueBilerpShift) & 3;
    const bool bilerpFilter = (otherMode.H & TextureFilterMask) == TextureFilterBilerp;
    // A missing user configuration counts as three-point filtering on. Native linear filtering
    // then needs the call's extended flags: value 2 forces it, value 1 asks for it only if the
    // other mode selects bilinear filtering.
    const bool threePoint = external.userConfig == nullptr || external.userConfig->threePointFiltering;
    if (!threePoint || trueBilerp == 2 || (trueBilerp == 1 && bilerpFilter)) {
        flags |= RenderFlags::nativeLinearFiltering;
    }
    const interop::Blender::EmulationRequirements blender = interop::Blender::checkEmulationRequirements(otherMode);
    flags |= (uint32_t(blender.approximation) & 3) << RenderFlags::blenderApproximationShift;

    if (call.tileCount > 0) {
        const interop::RDPTile* rdpTiles = &w.drawData.rdpTiles[call.tileIndex];
        bool dynamicTiles = false;
        // With LOD on, the tile is chosen while sampling, so one fixed set of fields in the flags
        // works only if all tiles agree with the first. A single difference in clamp mode, format
        // or size makes the shader read these per tile instead.
        if (textureLOD && call.tileCount >= 2) {
            for (uint32_t i = 1; i < call.tileCount && !dynamicTiles; i++) {
                dynamicTiles = rdpTiles[i].cms != rdpTiles[0].cms || rdpTiles[i].cmt != rdpTiles[0].cmt ||
                               rdpTiles[i].fmt != rdpTiles[0].fmt || rdpTiles[i].siz != rdpTiles[0].siz;
            }
        }
        if (dynamicTiles) {
            flags |= RenderFlags::dynamicTileSamplers;
        } else {
            // With LOD on the tiles all sample alike: both cycles take the
            // first tile's fields.
            const bool secondTile = !textureLOD && call.tileCount >= 2;
            const TileSampling first = tileSampling(rdpTiles[0]);
            // A call with one tile, or with LOD on, repeats the first tile's fields for the
            // second. The second slot thus never holds data of a tile beyond the call's own range.
            const TileSampling second = tileSampling(rdpTiles[secondTile ? 1 : 0]);
            flags |= first.cms << RenderFlags::tile0CmsShift;
            flags |= first.cmt << RenderFlags::tile0CmtShift;
            flags |= second.cms << RenderFlags::tile1CmsShift;
            flags |= second.cmt << RenderFlags::tile1CmtShift;
            flags |= first.wrapMode << RenderFlags::tile0NativeSamplerShift;
            flags |= second.wrapMode << RenderFlags::tile1NativeSamplerShift;
        }
        // One tile that needs raw TMEM is enough to put the whole call on the slow sampling path,
        // since the flag belongs to the shader and not to a tile.
        for (uint32_t i = 0; i < call.tileCount; i++) {
            if (w.drawData.callTiles[call.tileIndex + i].rawTMEM != 0) {
                flags |= RenderFlags::slowTextureSampling;
                break;
            }
        }
    }

    const bool oneCycle = cycleType(otherMode) == OneCycle;
    if (call.colorCombiner.usesTexture(otherMode, 0, oneCycle)) {
        flags |= RenderFlags::texture0;
    }
    if (call.colorCombiner.usesTexture(otherMode, 1, oneCycle)) {
        flags |= RenderFlags::texture1;
    }

    const UserConfiguration::Upscale2D upscale2D =
        external.userConfig != nullptr ? external.userConfig->upscale2D : UserConfiguration::Upscale2D::ScaledOnly;
    // Calls other than rectangles are always upscaled. For rectangles, Original turns it off,
    // ScaledOnly keeps it only when the rectangle's scale is not the identity, and any other
    // setting leaves it on. The extended flag tested below overrides all of these.
    bool upscaled = true;
    if (rectangle && upscale2D == UserConfiguration::Upscale2D::Original) {
        upscaled = false;
    } else if (rectangle && upscale2D == UserConfiguration::Upscale2D::ScaledOnly) {
        upscaled = !call.identityRectScale();
    }
    if (upscaled || (call.extendedFlags & ExtendedForceUpscale) != 0) {
        flags |= RenderFlags::upscaled;
    }
    if (textureLOD && (enhancementConfig().scaleLOD || (call.extendedFlags & ExtendedForceScaleLOD) != 0)) {
        flags |= RenderFlags::textureLODScaling;
    }
    if (external.shaderLibrary != nullptr && external.shaderLibrary->usesHDR) {
        flags |= RenderFlags::hdr;
    }
    flags |= (renderFlagSampleCount & 3) << RenderFlags::sampleCountShift;
    return flags;
}

// Settles for each valid tile how it will be sampled: from a framebuffer tile copy, from a decoded
// texture, or straight from TMEM. Later steps rely on the outcome in tileCopyUsed,
// tmemHashOrCopyId and rawTMEM. The coordinate warnings are raised only in developer mode, but the
// decisions are made in either mode.
void State::checkFullSyncTiles(Workload& w) {
    const bool developer = developerMode();
    DrawArray<DrawCallTile>& callTiles = w.drawData.callTiles;
    for (uint32_t i = 0; i < uint32_t(callTiles.size()); i++) {
        DrawCallTile& callTile = callTiles[i];
        if (callTile.valid == 0) {
            continue;
        }
        const LoadTile& tile = callTile.loadTile;
        const bool clampS = (tile.cms & ClampBit) != 0 || tile.masks == 0;
        const bool clampT = (tile.cmt & ClampBit) != 0 || tile.maskt == 0;
        auto warn = [&](const char* text) {
            CommandWarning warning = CommandWarning::format(text, i);
            warning.indexKind = CommandWarning::TextureTile;
            warning.index = i;
            w.commandWarnings.push_back(std::move(warning));
        };
        if (developer && clampS && tile.lrs < tile.uls) {
            warn("Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a higher value than "
                 "the right coordinate. Only one column of pixels can be used.");
        }
        if (developer && clampT && tile.lrt < tile.ult) {
            warn("Texture tile #%u: The tile uses vertical clamp, but the top coordinate is a higher value than the "
                 "bottom coordinate. Only one row of pixels can be used.");
        }
        if (callTile.tileCopyUsed == 0 && callTile.rawTMEM == 0) {
            continue;
        }
        const AxisExtent s = sampledExtent(callTile.minTexcoordS, callTile.maxTexcoordS, tile.shifts, tile.uls,
                                           tile.lrs, tile.masks, tile.cms);
        const AxisExtent t = sampledExtent(callTile.minTexcoordT, callTile.maxTexcoordT, tile.shiftt, tile.ult,
                                           tile.lrt, tile.maskt, tile.cmt);
        const uint32_t width = extentSize(s), height = extentSize(t);
        if (callTile.tileCopyUsed != 0) {
            // A copy is kept only if it covers the sampled texels on both axes; a 64x32 copy
            // serves a 64x20 range but not a 64x40 one. A kept copy also clears rawTMEM, so the
            // call can stay off the slow path.
            if (callTile.tileCopyWidth >= width && callTile.tileCopyHeight >= height) {
                callTile.rawTMEM = 0;
                continue;
            }
            // The copy is too small: the tile samples TMEM. The copy id is
            // not a texture hash, so no replacement is looked up for it.
            callTile.tileCopyUsed = 0;
            callTile.tmemHashOrCopyId = 0;
        }
        // Reached also by a tile that has just lost its copy. If it doesn't need raw TMEM, it goes
        // on as an ordinary texture with the sample size it already has.
        if (callTile.rawTMEM == 0) {
            continue;
        }
        // The size derived from the actual coordinates may be far smaller than the recorded one,
        // so the raw TMEM question is asked again with it and the tile may return to the fast
        // path. Both sides are replaced even if one alone was too large, and each is capped at
        // 65535 to fit its 16-bit field.
        if (callTile.sampleWidth > LargestSampleSide || callTile.sampleHeight > LargestSampleSide) {
            callTile.sampleWidth = uint16_t(std::min<uint32_t>(width, UINT16_MAX));
            callTile.sampleHeight = uint16_t(std::min<uint32_t>(height, UINT16_MAX));
            callTile.rawTMEM =
                tiles::needsRawTMEM(tile, callTile.sampleWidth, callTile.sampleHeight, callTile.tlut) ? 1 : 0;
        }
        if (developer && callTile.rawTMEM != 0) {
            warn("Texture tile #%u: The tile can sample more bytes than what TMEM can hold due to using a big mask or "
                 "big clamp coordinates. Unable to provide a fast path for texture sampling.");
        }
    }
}

// Walks the calls in drawing order, gives each its index start and shader description, and appends
// its per-call parameters. Returns the descriptions submitted to the shader cache, which fullSync
// then waits for; without a cache the list is empty.
std::vector<ShaderDescription> State::prepareGameCalls(Workload& w) {
    const bool developer = developerMode();
    uint32_t triIndex = uint32_t(w.drawRanges[DrawRange::faceIndices].start);
    // Dividing by 4 turns a position in the array's elements into a vertex number, as each
    // rectangle vertex takes four elements. Viewport calls and the rest advance separate counters
    // by 3 per triangle: with both starting at 0, a viewport call of 2 triangles starts at 0 and
    // the next viewport call at 6.
    uint32_t rectIndex = uint32_t(w.drawRanges[DrawRange::rdpPositions].start / 4);
    ShaderDescription lastSubmitted;
    bool submitted = false;
    std::vector<ShaderDescription> drawn;
    for (uint32_t p = 0; p < w.fbPairCount; p++) {
        FramebufferPair& pair = w.fbPairs[p];
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            for (uint32_t c = 0; c < projection.gameCallCount; c++) {
                GameCall& gameCall = projection.gameCalls[c];
                const DrawCall& call = gameCall.callDesc;
                if (projection.usesViewport()) {
                    gameCall.triIndexStart = triIndex;
                    triIndex += 3 * call.triangleCount;
                } else {
                    gameCall.rectIndexStart = rectIndex;
                    rectIndex += 3 * call.triangleCount;
                }
                gameCall.highlightColor = 0;
                gameCall.interpolationEnabled = true;
                ShaderDescription& description = gameCall.shaderDesc;
                description.ccL = call.colorCombiner.L;
                description.ccH = call.colorCombiner.H;
                description.omL = call.otherMode.L;
                description.omH = call.otherMode.H;
                if (developer) {
                    const interop::Blender::EmulationRequirements blender =
                        interop::Blender::checkEmulationRequirements(call.otherMode);
                    if (!blender.simpleEmulation && blender.approximation == 0) {
                        CommandWarning warning;
                        warning.message = "Unable to provide a fast rendering path for blender with non-standard "
                                          "behavior. The render mode might not be intentional.";
                        warning.indexKind = CommandWarning::GameCall;
                        warning.framebufferPairIndex = p;
                        warning.projectionIndex = j;
                        warning.callIndex = c;
                        w.commandWarnings.push_back(std::move(warning));
                    }
                }
                description.flags = shaderFlags(w, call, projection.type);
                for (uint32_t t = 0; t < call.tileCount; t++) {
                    const DrawCallTile& callTile = w.drawData.callTiles[call.tileIndex + t];
                    // Depends on checkFullSyncTiles having withdrawn the copies that are too
                    // small: a tile marked for sync that no longer uses a copy makes the whole
                    // pair require synchronization.
                    if (callTile.syncRequired != 0 && callTile.tileCopyUsed == 0) {
                        pair.syncRequired = true;
                    }
                }
                // Runs of calls share their description: one submission each.
                const bool repeated = submitted && std::memcmp(&lastSubmitted, &description, sizeof(description)) == 0;
                // Fill-cycle calls need no raster shader and are passed over without touching
                // lastSubmitted. The calls A, fill, A therefore submit A once, while A, B, A
                // submit it twice, because only the last submission is compared.
                if (cycleType(call.otherMode) != OtherMode::cycleFill && external.rasterShaderCache != nullptr &&
                    !repeated) {
                    external.rasterShaderCache->submit(description);
                    lastSubmitted = description;
                    submitted = true;
                    drawn.push_back(description);
                }
                RDPParams rdpParams;
                // Copies a run of consecutive DrawCall members starting at primColor in one go.
                // Those members must keep the same order, types and spacing as RDPParams;
                // inserting or moving one in either struct silently shifts all the parameters
                // after it.
                std::memcpy(static_cast<void*>(&rdpParams), &call.primColor, sizeof(RDPParams));
                // Exactly one entry is appended per call, for fill calls too, so both arrays stay
                // in step with the order of the calls. applyPresets walks the calls the same way
                // for extraParams.
                w.drawData.rdpParams.push_back(rdpParams);
                w.drawData.renderParams.push_back(description);
            }
        }
    }
    return drawn;
}

// Replays the recorded loads so that TMEM holds what each call saw, then resolves that call's
// tiles to texture hashes or copy ids. Both cursors are the caller's and run on from pair to pair,
// so each load is visited once and in order; calling this for pairs out of order would hash the
// wrong TMEM contents.
void State::fullSyncFramebufferPairTiles(Workload& w, FramebufferPair& pair, uint32_t& loadCursor,
                                         uint32_t& tileCursor) {
    DrawData& d = w.drawData;
    TextureCache* cache = external.textureCache;
    const uint64_t clock = workloadCounter;
    // Only the replays below change TMEM here, and RDRAM stands still until
    // the pair is drawn.
    TileHashMemo hashes;
    LoadOperation lastLoad;
    bool replayed = false;
    for (uint32_t j = 0; j < pair.projectionCount; j++) {
        Projection& projection = pair.projections[j];
        for (uint32_t c = 0; c < projection.gameCallCount; c++) {
            const DrawCall& call = projection.gameCalls[c].callDesc;
            const uint32_t loadEnd =
                std::min<uint32_t>(call.loadIndex + call.loadCount, uint32_t(d.loadOperations.size()));
            // Starts at the cursor and not at the call's own first load, so loads recorded before
            // it that no earlier call covered are replayed as well. The end is limited to the size
            // of the array.
            for (; loadCursor < loadEnd; loadCursor++) {
                const LoadOperation& load = d.loadOperations[loadCursor];
                rdp->loadOperations[load.tile.tmem % RDP::LoadOperationSlots] = load;
                // Only the load replayed last is compared. Another load in between may have
                // overwritten the same bytes, so an older equal load has to run again. A skipped
                // load leaves TMEM alone, and the remembered hashes stay valid.
                if (replayed && sameLoad(lastLoad, load)) {
                    continue;
                }
                lastLoad = load;
                replayed = true;
                hashes.forget();
                switch (load.type) {
                case LoadOperation::Type::Tile:
                    rdp->loadTileOperation(load.tile, load.texture, false);
                    break;
                case LoadOperation::Type::Block:
                    rdp->loadBlockOperation(load.tile, load.texture, false);
                    break;
                case LoadOperation::Type::TLUT:
                    rdp->loadTLUTOperation(load.tile, load.texture, false);
                    break;
                }
            }
            const uint32_t tileEnd = std::min<uint32_t>(call.tileIndex + call.tileCount, uint32_t(d.callTiles.size()));
            for (; tileCursor < tileEnd; tileCursor++) {
                DrawCallTile& callTile = d.callTiles[tileCursor];
                if (callTile.valid == 0 || cache == nullptr) {
                    continue;
                }
                const LoadTile& tile = callTile.loadTile;
                if (callTile.tileCopyUsed == 0) {
                    // The order of these branches counts: a hash that is already known is kept,
                    // then raw TMEM is handled, and only the remaining tiles are looked up in the
                    // memo or hashed. Each of the last three leaves its hash in the tile.
                    if (callTile.tmemHashOrCopyId != 0) {
                        textureManager.uploadEmpty(this, cache, clock, callTile.sampleWidth, callTile.sampleHeight,
                                                   callTile.tmemHashOrCopyId);
                    } else if (callTile.rawTMEM != 0) {
                        // Uploads all of TMEM instead of the tile's own bytes, because such a tile
                        // can reach past the range a decoded texture could represent.
                        callTile.tmemHashOrCopyId =
                            textureManager.uploadTMEM(this, tile, cache, clock, 0, RDP::TMEMBytes, callTile.sampleWidth,
                                                      callTile.sampleHeight, callTile.tlut);
                    } else if (uint64_t hash = 0;
                               hashes.find(tile, callTile.sampleWidth, callTile.sampleHeight, callTile.tlut, hash)) {
                        // TMEM hasn't changed since this hash was taken, so the bytes need not be
                        // hashed again; the texture manager is still told of the use with the
                        // current clock.
                        textureManager.uploadHashedTexture(this, hash, tile, cache, clock, callTile.sampleWidth,
                                                           callTile.sampleHeight, callTile.tlut);
                        callTile.tmemHashOrCopyId = hash;
                    } else {
                        callTile.tmemHashOrCopyId = textureManager.uploadTexture(
                            this, tile, cache, clock, callTile.sampleWidth, callTile.sampleHeight, callTile.tlut);
                        hashes.remember(tile, callTile.sampleWidth, callTile.sampleHeight, callTile.tlut,
                                        callTile.tmemHashOrCopyId);
                    }
                    continue;
                }
                if (callTile.reinterpretTile == 0) {
                    continue;
                }
                ReinterpretationKey key;
                key.srcSiz = callTile.reinterpretSiz;
                key.srcFmt = callTile.reinterpretFmt;
                key.dstSiz = tile.siz;
                key.dstFmt = tile.fmt;
                key.srcId = callTile.tmemHashOrCopyId;
                key.tlutFormat = callTile.tlut;
                const uint32_t dsdx = uint16_t(call.rectDsdx);
                const uint32_t step = dsdx >> 10;
                // Handles rectangles that step over whole texels of a copy with wider source
                // texels. The step has 10 fraction bits, so 0x1000 means 4 texels per pixel. Mask
                // and shift keep one texel of each group: step 4 gives mask 0xFFFFFFFC, and uls 20
                // is texel 5, giving shift 5 % 4 = 1. The mask is only valid for powers of two,
                // hence the last test.
                if (key.srcSiz > key.dstSiz && (dsdx & 0x3FF) == 0 && dsdx >= 0x800 && (tile.uls & 3) == 0 &&
                    (step & (step - 1)) == 0) {
                    key.texelMask.x = uint32_t(-int32_t(step));
                    key.texelShift.x = (uint32_t(tile.uls) / 4) % step;
                }
                // The left coordinate goes unscaled when it lies within the number of destination
                // texels that make up one source texel. From 16-bit (2) to 4-bit (0) that number
                // is 1 << 2 = 4, so a uls of up to 19, which is 4 in whole texels, qualifies.
                if (enhancementConfig().reinterpretationFixULS && key.srcSiz > key.dstSiz &&
                    (1u << (key.srcSiz - key.dstSiz)) >= uint32_t(tile.uls) / 4) {
                    key.ulScaleS = 0;
                }
                if (callTile.tlut != 0) {
                    const bool fourBit = tile.siz == 0;
                    // Palettes lie in the upper half of TMEM, from byte 2048. A 4-bit tile starts
                    // at its own palette, 128 bytes apart, so palette 3 begins at 2432. The
                    // resulting hash joins the key, so the same source drawn with other colours
                    // gets a copy of its own.
                    const uint16_t start = fourBit ? uint16_t(tile.palette * 128 + 2048) : uint16_t(2048);
                    const uint16_t size = fourBit ? uint16_t(256) : uint16_t(2048);
                    key.tlutHash =
                        textureManager.uploadTMEM(this, tile, cache, clock, start, size, 0, 0, callTile.tlut);
                }
                const uint64_t keyHash = key.hash();
                auto found = framebufferManager.reinterpretationIds.find(keyHash);
                // On a new key a copy of the right size is reserved and the conversion is queued
                // with the operations that run before this pair draws. Later tiles with an equal
                // key reuse the id and queue nothing. Either way the tile ends up with the id of
                // the converted copy in place of the source's.
                if (found == framebufferManager.reinterpretationIds.end()) {
                    const uint64_t id =
                        framebufferManager.findTileCopyId(callTile.tileCopyWidth, callTile.tileCopyHeight);
                    pair.startOperations.push_back(framebufferManager.makeTileReintepretation(
                        key.srcId, key.srcSiz, key.srcFmt, id, key.dstSiz, key.dstFmt, key.ulScaleS != 0,
                        key.ulScaleT != 0, key.texelShift, key.texelMask, key.tlutHash, key.tlutFormat));
                    found = framebufferManager.reinterpretationIds.emplace(keyHash, id).first;
                }
                callTile.tmemHashOrCopyId = found->second;
            }
        }
    }
}

// Adds the enabled scene lights to the workload, then rebuilds every call's extra parameters from
// the defaults and layers the matching materials on top. Where two materials set the same
// attribute, the later wins; interpolationEnabled is taken from the last one without any mask,
// while the lights of all of them add up.
void State::applyPresets(Workload& w) {
    for (const auto& [name, preset] : presetLightsLibrary.presets) {
        if (!preset.enabled) {
            continue;
        }
        for (const auto& [lightName, light] : preset.lights) {
            if (light.enabled) {
                w.pointLights.push_back(light.description);
            }
        }
    }

    for (uint32_t p = 0; p < w.fbPairCount; p++) {
        FramebufferPair& pair = w.fbPairs[p];
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            for (uint32_t c = 0; c < projection.gameCallCount; c++) {
                GameCall& gameCall = projection.gameCalls[c];
                DrawCall& call = gameCall.callDesc;
                call.extraParams = defaultExtraParams(call.otherMode);
                if (!presetDrawCallLibrary.presets.empty()) {
                    const DrawCallKey key = DrawCallKey::fromDrawCall(call, w.drawData);
                    const auto [first, last] = presetDrawCallLibrary.findMaterialsInCache(key, presetMaterialLibrary);
                    for (auto index = first; index != last; ++index) {
                        const PresetMaterial& material = presetDrawCallLibrary.materialCache[*index];
                        applyMaterial(call.extraParams, material.description);
                        gameCall.interpolationEnabled = material.interpolationEnabled;
                        addMaterialLights(w, projection, call, material);
                    }
                }
                w.drawData.extraParams.push_back(call.extraParams);
            }
        }
    }
}

void State::addMaterialLights(const Workload& w, Projection& projection, const DrawCall& call,
                              const PresetMaterial& material) {
    if (material.lightPresetName.empty()) {
        return;
    }
    const auto found = presetLightsLibrary.presets.find(material.lightPresetName);
    if (found == presetLightsLibrary.presets.end()) {
        return;
    }
    // The lights stand in the call's object space: placed by its world
    // transform, their reach scaled by the material, their colour tinted by
    // the call's primitive and environment colours.
    const DrawArray<float4x4>& worlds = w.drawData.worldTransforms;
    // A matrix index outside the array falls back to the identity, which leaves the light at its
    // scaled preset position.
    const float4x4 world = call.minWorldMatrix < worlds.size() ? worlds[call.minWorldMatrix] : float4x4::identity();
    const float scale = material.lightScale;
    // Blends from no effect to the full colour: factor 0 gives 1, factor 1 gives the colour
    // itself, and a colour of 0.5 with factor 0.4 gives 1 - 0.5 * 0.4 = 0.8.
    auto tint = [](float colour, float factor) { return 1.0f + (colour - 1.0f) * factor; };
    const float alpha = tint(call.primColor.w, material.lightPrimAlphaAttenuation) *
                        tint(call.envColor.w, material.lightEnvAlphaAttenuation);
    for (const auto& [name, light] : found->second.lights) {
        if (!light.enabled) {
            continue;
        }
        interop::PointLight placed = light.description;
        // The scale is applied before the transform, so it stretches the light's offset from the
        // object's origin but not the object's place in the world. The radii below take the
        // material's scale alone; any scaling in the world matrix does not reach them.
        const float4 position =
            mul(float4(placed.position.x * scale, placed.position.y * scale, placed.position.z * scale, 1.0f), world);
        placed.position = {position.x, position.y, position.z};
        placed.attenuationRadius *= scale;
        placed.pointRadius *= scale;
        placed.diffuseColor = {placed.diffuseColor.x * tint(call.primColor.x, material.lightPrimColorTint) *
                                   tint(call.envColor.x, material.lightEnvColorTint) * alpha,
                               placed.diffuseColor.y * tint(call.primColor.y, material.lightPrimColorTint) *
                                   tint(call.envColor.y, material.lightEnvColorTint) * alpha,
                               placed.diffuseColor.z * tint(call.primColor.z, material.lightPrimColorTint) *
                                   tint(call.envColor.z, material.lightEnvColorTint) * alpha};
        projection.addPointLight(placed);
    }
}

// The full sync's draw data and transforms to the GPU, and the RSP's vertex
// work when the pairs are drawn into RDRAM now.
void State::uploadFullSyncData(Workload& w, RenderWorker* worker, bool renderingToRAM) {
    // Submits the uploads without recording their copies; when the pairs are not drawn into RDRAM,
    // drawPairsInPlace records and waits for them. The ranges must be current by now, since the
    // transform uploads below take their start and end from drawRanges.
    w.uploadDrawData(worker, external.drawDataUploader);
    w.updateOutputBuffers(worker);
    std::vector<BufferUploader::Upload>& transforms = extraUploads;
    transforms.resize(2);
    auto transformUpload = [&](BufferUploader::Upload& upload, const DrawArray<float4x4>& array, DrawRange::Index range,
                               BufferPair& target) {
        upload = {array.data(),     w.drawRanges[range].start,          w.drawRanges[range].end,
                  sizeof(float4x4), pelvrin::RenderBufferFlag::STORAGE, {},
                  &target};
    };
    transformUpload(transforms[0], w.drawData.viewProjTransforms, DrawRange::viewProjTransforms,
                    w.drawBuffers.viewProjTransformsBuffer);
    transformUpload(transforms[1], w.drawData.worldTransforms, DrawRange::worldTransforms,
                    w.drawBuffers.worldTransformsBuffer);
    external.extraDataUploader->submit(worker, transforms);
    if (renderingToRAM && rspProcessor != nullptr) {
        // Full weight on the current frame and none on the previous one: what is written to RDRAM
        // is the frame as the game issued it, not an interpolated one.
        rspProcessor->process({.worker = worker,
                               .drawData = &w.drawData,
                               .drawBuffers = &w.drawBuffers,
                               .outputBuffers = &w.outputBuffers,
                               .curFrameWeight = 1.0f,
                               .prevFrameWeight = 0.0f});
    }
}

// The pairs drawn by the workload thread later: their tiles and loads
// prepared here, the uploads recorded and run (with a GPU), the texture
// uploads waited for.
void State::drawPairsInPlace(Workload& w, RenderWorker* worker, bool gpu, uint32_t loadStart, uint32_t tileStart) {
    // The cursors start at this workload's ranges and are shared by all pairs, so the pairs have
    // to be prepared in ascending order.
    uint32_t loadCursor = loadStart;
    uint32_t tileCursor = tileStart;
    for (uint32_t p = 0; p < w.fbPairCount; p++) {
        fullSyncFramebufferPairTiles(w, w.fbPairs[p], loadCursor, tileCursor);
    }
    if (gpu) {
        pelvrin::RenderCommandList* list = worker->commandList.get();
        list->begin();
        // Both uploaders go through each stage together: barriers before, copies, barriers after.
        // Their waits come before execute(), so the submitted upload work has finished before the
        // GPU runs the copies that depend on it.
        external.drawDataUploader->commandListBeforeBarriers(worker);
        external.extraDataUploader->commandListBeforeBarriers(worker);
        external.drawDataUploader->commandListCopyResources(worker);
        external.extraDataUploader->commandListCopyResources(worker);
        external.drawDataUploader->commandListAfterBarriers(worker);
        external.extraDataUploader->commandListAfterBarriers(worker);
        list->end();
        external.drawDataUploader->wait();
        external.extraDataUploader->wait();
        worker->execute();
        worker->wait();
    }
    if (external.textureCache != nullptr) {
        external.textureCache->waitForGPUUploads();
    }
}

// The order of the steps is binding: close the last pair, check tiles, describe calls, fix the
// ranges, upload, draw or prepare the pairs, apply presets, publish. Each step reads what earlier
// ones wrote, and after publishing the workload belongs to the queue and must not be changed here.
void State::fullSync() {
    Workload& w = workload();
    RenderWorker* worker = external.framebufferGraphicsWorker;

    flush();
    submitFramebufferPair(FramebufferPair::FlushReason::DisplayListsDone);
    // Closing a pair takes the pending operations along, so some are left only if no pair was
    // open. They go to the last pair, or to an empty one made from the current images when the
    // frame has none, so that they aren't lost.
    if (hasFramebufferOperationsPending()) {
        if (w.fbPairCount == 0) {
            w.addFramebufferPair(rdp->colorImage.address, rdp->colorImage.fmt, rdp->colorImage.siz,
                                 rdp->colorImage.width, rdp->depthImageAddress);
        }
        flushFramebufferOperations(w.fbPairs[w.fbPairCount - 1]);
    }

    w.ditherNoiseStrength = ditherNoiseStrength;
    w.tcWrapPoint = {texcoordWrapPoint.x, texcoordWrapPoint.y};
    // 0xFF means no override, so the emulator configuration decides; 0 forces rendering to RDRAM
    // off and any other value forces it on, still subject to the GPU and renderers being present.
    const bool toRAM = renderToRAM == 0xFF ? emulatorConfig().renderToRAM : renderToRAM != 0;

    checkFullSyncTiles(w);
    const std::vector<ShaderDescription> drawnDescriptions = prepareGameCalls(w);

    // Sized before the ranges are updated so that the range of GPU tiles covers one for each call
    // tile.
    w.drawData.gpuTiles.resize(w.drawData.callTiles.size());
    w.updateDrawDataRanges();
    // Both starts are read after the ranges are updated and before nextDrawDataRanges touches
    // them, because the pairs are walked only after that call.
    const uint32_t loadStart = uint32_t(w.drawRanges[DrawRange::loadOperations].start);
    const uint32_t tileStart = uint32_t(w.drawRanges[DrawRange::callTiles].start);
    const bool gpu = worker != nullptr && external.drawDataUploader != nullptr && external.extraDataUploader != nullptr;
    const bool renderingToRAM = toRAM && gpu && framebufferRenderer != nullptr && renderFramebufferManager != nullptr;
    if (gpu) {
        uploadFullSyncData(w, worker, renderingToRAM);
    }
    w.nextDrawDataRanges();
    if (external.rasterShaderCache != nullptr) {
        external.rasterShaderCache->waitForDrawable(drawnDescriptions);
    }

    if (renderingToRAM) {
        renderPairsToRAM(w, loadStart, tileStart);
    } else {
        drawPairsInPlace(w, worker, gpu, loadStart, tileStart);
    }

    // Uses the same clock value the uploads above were stamped with, as the counter moves on only
    // when publishing. Evicted hashes are also dropped from the texture manager, so it doesn't go
    // on listing textures the cache no longer holds.
    if (external.textureCache != nullptr && external.textureCache->evict(workloadCounter, evictedHashes)) {
        textureManager.removeHashes(evictedHashes);
    }
    if (renderingToRAM) {
        if (external.textureCache != nullptr) {
            external.textureCache->decrementLock();
        }
        framebufferManager.hashTracking(rdram);
        framebufferRenderer->advanceFrame(false);
        rdramCheckPending = true;
    }

    // 0xFFFF stands for no fixed rate; the rate is then derived from the history of video
    // interface states.
    w.gameRate = refreshRate == 0xFFFF ? viHistory.logicalRateFromFactors() : refreshRate;
    if (viHistory.top().vi.visible()) {
        const VI::Size size = viHistory.top().vi.fbSize();
        w.fbSize = {size.x, size.y};
    }

    displayListTimer.end();
    displayListTimer.log();
    screenUpdateTimer.log();
    screenUpdateTimer.reset();
    // Taken before publishWorkload moves the write cursor, so it names the workload just finished
    // and not the next one.
    lastWorkloadCursor = external.workloadQueue != nullptr ? external.workloadQueue->writeCursor : 0;
    if (developerMode()) {
        inspect();
    }

    applyPresets(w);

    publishWorkload(w);
    displayListTimer.reset();
    displayListTimer.start();
    // w still refers to the finished workload, although currentWorkload already points at the next
    // one when there is a queue. Without a queue both are the same object, so this has to come
    // before beginNextWorkload resets it.
    presentEarly(w);
    beginNextWorkload();

    if (external.interpreter != nullptr) {
        disableExtendedGBI();
    }
    clearExtended();
}

// The counter rises before it is copied: textures of a frame prepared at counter 41 carry clock
// 41, while the workload itself is numbered 42.
void State::advanceWorkload(Workload& w, bool paused) {
    workloadCounter++;
    w.workloadId = workloadCounter;
    w.presentId = presentCounter;
    w.debuggerRenderer = debuggerInspector.debuggerRenderer;
    w.debuggerCamera = debuggerInspector.camera;
    w.paused = paused;
}

void State::publishWorkload(Workload& w) {
    advanceWorkload(w, false);
    if (WorkloadQueue* queue = external.workloadQueue) {
        queue->advanceToNextWorkload();
        currentWorkload = &queue->workloads[queue->writeCursor];
    }
}

// Looks through the pairs from last to first for a picture that a known video interface state
// would show, and presents it at once. Address, width and pixel size must all match an entry of
// the history. If nothing matches, the frame is only counted as one without a present.
void State::presentEarly(const Workload& w) {
    PresentQueue* queue = external.presentQueue;
    if (queue == nullptr || queue->presentFromRDRAM ||
        enhancementConfig().presentationMode != EnhancementConfiguration::PresentEarly) {
        return;
    }
    // Of several pairs on one colour image only the last can be the picture.
    std::vector<uint32_t>& seen = earlyPresentSeen;
    seen.clear();
    auto alreadySeen = [&](uint32_t address) {
        if (std::find(seen.begin(), seen.end(), address) != seen.end()) {
            return true;
        }
        seen.push_back(address);
        return false;
    };
    for (uint32_t p = w.fbPairCount; p-- > 0;) {
        const FramebufferPair& pair = w.fbPairs[p];
        // The address is recorded before the candidate test, so a last pair that is no candidate
        // still rules out the earlier pairs on the same image.
        if (alreadySeen(pair.colorImage.address) || !pair.earlyPresentCandidate()) {
            continue;
        }
        for (const VIHistory::Entry& entry : viHistory.entries) {
            const VI& vi = entry.vi;
            if (vi.fbAddress() == pair.colorImage.address && vi.fbSize().x == pair.colorImage.width &&
                vi.fbSiz() == pair.colorImage.siz) {
                // Passes a copy, so the state being shown stays fixed even if the history entry
                // changes during the update.
                const VI shown = vi;
                updateScreen(shown, true);
                return;
            }
        }
    }
    // The picture waits for no VI: a VI that shows its framebuffer later
    // presents nothing new in this mode, so the frame needs no present.
    framesWithoutPresent++;
}

void State::beginNextWorkload() {
    // Without a queue the State reuses its one workload.
    workload().begin(fullSyncCounter);
    // Raised after begin() has received the old value, so the new workload carries the number of
    // full syncs completed before this one.
    fullSyncCounter++;
    framebufferManager.clearUsedTileCopies();
    framebufferManager.resetTracking();
}

void State::advanceFramebufferRenderer() {
    if (framebufferRenderer != nullptr) {
        framebufferRenderer->advanceFrame(false);
    }
}

} // namespace Veltra
