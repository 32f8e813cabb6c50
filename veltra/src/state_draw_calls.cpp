// The lazy rule of draw calls: setters mark attributes, a primitive closes
// the open call (flush) and loads what changed (loadDrawState), the tiles
// the call samples among it.

#include <algorithm>
#include <cassert>
#include <cstring>

#include "draw_tiles.hpp"
#include "rsp_bytes.hpp"
#include "veltra/options.hpp"
#include "veltra/state.hpp"

namespace Veltra {

namespace {

using tiles::isRGBA32;
using tiles::ShiftScaleMap;

constexpr uint32_t TextureLODBit = 1u << 16; // other mode high word
constexpr uint32_t TLUTMask = 0xC000;        // other mode high word
constexpr uint8_t ClampBit = 2;
constexpr uint8_t MirrorBit = 1;
// Texels an axis can address: the whole mask, or the tile's span when it
// clamps (or has no mask).
uint16_t sampledSize(uint8_t mask, uint8_t cm, uint16_t ul, uint16_t lr) {
    // Starts at the largest 16-bit value so that an unclamped axis is limited by its mask alone.
    int32_t covered = 0xFFFF;
    if (mask == 0 || (cm & ClampBit) != 0) {
        // Tile bounds are in quarter texels and the lower right one is inclusive: ul = 0 and lr =
        // 60 give (60 - 0 + 4) / 4 = 16 texels. Signed arithmetic lets reversed bounds go
        // negative, and the maximum turns them into 1.
        covered = std::max((int32_t(lr) - int32_t(ul) + 4) / 4, 1);
    }
    const int32_t masked = mask != 0 ? (1 << mask) : 0xFFFF;
    // With mask 5 the mask allows 32 texels, so a clamped span of 16 gives 16, while the same axis
    // without clamp gives 32.
    return uint16_t(std::min(masked, covered));
}

// 0 wrap, 1 mirror, 2 clamp; no mask counts as clamp, mirror with clamp as
// clamp.
uint32_t addressMode(uint8_t mask, uint8_t cm) {
    if (mask == 0 || (cm & ClampBit) != 0) {
        return 2;
    }
    return (cm & MirrorBit) != 0 ? 1 : 0;
}

// A clamped, masked axis whose span is not the mask's size cannot use a
// fixed sampler.
bool clampSpanDiffers(uint8_t mask, uint8_t cm, uint16_t ul, uint16_t lr) {
    if (mask == 0 || (cm & ClampBit) == 0) {
        return false;
    }
    // Mask 5 with ul = 0 and lr = 124 gives 128 / 4 - 0 = 32, which equals 1 << 5, so a fixed
    // sampler still fits. With lr = 60 the span is 16 and the axis differs.
    return uint32_t(lr + 4) / 4 - uint32_t(ul) / 4 != (1u << mask);
}

// Packs both address modes into one index from 1 to 9, and keeps 0 for tiles that no fixed sampler
// can express. Clamp on S and mirror on T give 1 + 3 * 2 + 1 = 8.
uint32_t wrapModeIndex(const LoadTile& tile) {
    if (clampSpanDiffers(tile.masks, tile.cms, tile.uls, tile.lrs) ||
        clampSpanDiffers(tile.maskt, tile.cmt, tile.ult, tile.lrt)) {
        return 0;
    }
    return 1 + 3 * addressMode(tile.masks, tile.cms) + addressMode(tile.maskt, tile.cmt);
}

// Fill value for new call tiles. A tile that loadDrawTiles marks as invalid gets no other field
// written, so the rest of it stays zero.
const DrawCallTile& zeroCallTile() {
    static const DrawCallTile zero = [] {
        DrawCallTile tile;
        std::memset(static_cast<void*>(&tile), 0, sizeof(tile));
        return tile;
    }();
    return zero;
}

} // namespace

void State::resetDrawCall() {
    drawCall = DrawCall();
    // Minimum above maximum marks an empty matrix range, so the first matrix used can set both
    // ends.
    drawCall.minWorldMatrix = 0xFFFF;
    drawCall.maxWorldMatrix = 0;
    drawCall.drawStatus = DrawStatus();
    // The first primitive after a reset loads every attribute.
    drawStatus = DrawStatus(0x0FFFFFFF);
}

// Closes the open call when an attribute is pending, but loads nothing and leaves the change bits
// set. A true result tells the caller that loadDrawState is still due before more triangles are
// added.
bool State::checkDrawState() {
    if (!drawStatus.isChanged()) {
        return false;
    }
    flush();
    return true;
}

void State::flush() {
    // State changes with no triangles between them produce no game call. Returning here also keeps
    // the load range gathered so far, which then goes to the next call that does draw.
    if (drawCall.triangleCount == 0) {
        return;
    }
    Workload& w = workload();
    const uint32_t pairIndex = uint32_t(w.currentFramebufferPairIndex());
    FramebufferPair& pair = w.fbPairs[pairIndex];
    assert(pair.projectionCount > 0 && "a primitive makes its projection before it draws");

    // These masks and NoN have no test in loadDrawState; they are read from the RSP when the call
    // closes.
    drawCall.cullBothMask = rsp->cullBothMask;
    drawCall.shadingSmoothMask = rsp->shadingSmoothMask;
    drawCall.NoN = rsp->NoN ? 1 : 0;
    // Records the attributes pending at this moment. It has to happen before loadDrawState clears
    // them.
    drawCall.drawStatus = drawStatus;
    drawCall.callIndex = w.gameCallCount;
    w.gameCallCount++;

    GameCall& gameCall = pair.nextGameCall();
    // The call is stored by copy, so drawCall can go on as the working state for the next one.
    gameCall = GameCall{drawCall, ShaderDescription(), 0, 0, 0, false};
    pair.commitGameCall();

    Projection& projection = pair.projections[pair.projectionCount - 1];
    if (spriteCommand.command != 0) {
        // Only the first call of a sprite command fixes its position; later ones just raise the
        // count. The call index relies on commitGameCall having already counted this call in the
        // projection.
        if (spriteCommand.callCount == 0) {
            spriteCommand.fbPairIndex = pairIndex;
            spriteCommand.projectionIndex = pair.projectionCount - 1;
            spriteCommand.callIndex = projection.gameCallCount - 1;
        }
        spriteCommand.callCount++;
    }

    // The flag was set when this call's state was loaded, so it describes the call being closed.
    if (drawCallUsesLights) {
        const LightRecords lights(rsp->lights, sizeof(rsp->lights));
        // Point lighting needs both the RSP's own flag and the geometry mode bit.
        const bool pointLighting = rsp->pointLighting && (rsp->geometryMode() & rsp_bytes::PointLightingBit) != 0;
        const uint32_t lightCount = uint32_t(std::max(rsp->lightCount, 0));
        for (uint32_t i = 0; i < lightCount; i++) {
            projection.lightManager.processLight(lights, i, pointLighting);
        }
        // The ambient light sits right after the others: with three lights, records 0 to 2 are
        // processed in the loop and record 3 is the ambient one. A negative count is treated as
        // zero, which makes record 0 ambient.
        projection.lightManager.processAmbientLight(lights, lightCount);
    }

    // Phase 1 opens a counting range and phase 2 closes it; neither of those calls is counted
    // itself. Calls in between add three indices per triangle, so 4 triangles add 12. This must
    // run before triangleCount is cleared below.
    switch (drawCall.vertexTestZPhase) {
    case 2:
        extendedVertexCounting = false;
        break;
    case 1:
        extendedVertexCounting = true;
        break;
    default:
        if (extendedVertexCounting) {
            w.testZIndexCount += drawCall.triangleCount * 3;
        }
        break;
    }

    // Only what accumulates per call is cleared. Colours, modes and tiles stay, because
    // loadDrawState copies just the attributes that changed and relies on the rest still being
    // there.
    drawCall.rectDsdx = 0;
    drawCall.rectDtdy = 0;
    drawCall.loadIndex = 0;
    drawCall.loadCount = 0;
    drawCall.minWorldMatrix = 0xFFFF;
    drawCall.maxWorldMatrix = 0;
    drawCall.triangleCount = 0;
}

// Copies the changed attributes from the RDP and RSP into the working call. Combiner and other
// mode must be loaded before the tiles, since loadDrawTiles reads both from the call and not from
// the RDP.
void State::loadDrawState() {
    const RDP& r = *rdp;
    DrawCall& call = drawCall;
    if (drawStatus.isChanged(DrawAttribute::Combine)) {
        call.colorCombiner = r.combine();
    }
    if (drawStatus.isChanged(DrawAttribute::OtherMode)) {
        call.otherMode = r.otherMode;
    }
    if (drawStatus.isChanged(DrawAttribute::GeometryMode)) {
        call.geometryMode = rsp->geometryMode();
    }
    if (drawStatus.isChanged(DrawAttribute::PrimColor)) {
        // The current value of a stacked attribute is its top entry, so each stack must hold at
        // least one element or the index becomes -1.
        const int32_t top = r.primColorStackSize - 1;
        call.primColor = r.primColorStack[top];
        call.primLODFrac = r.primLODStack[top].x;
        call.primLODMin = r.primLODStack[top].y;
    }
    if (drawStatus.isChanged(DrawAttribute::PrimDepth)) {
        const interop::float4& depth = r.primDepthStack[r.primDepthStackSize - 1];
        call.primDepthZ = depth.x;
        call.primDepthDZ = depth.y;
    }
    if (drawStatus.isChanged(DrawAttribute::EnvColor)) {
        call.envColor = r.envColorStack[r.envColorStackSize - 1];
    }
    if (drawStatus.isChanged(DrawAttribute::FogColor)) {
        call.fogColor = r.fogColorStack[r.fogColorStackSize - 1];
    }
    if (drawStatus.isChanged(DrawAttribute::BlendColor)) {
        call.blendColor = r.blendColorStack[r.blendColorStackSize - 1];
    }
    if (drawStatus.isChanged(DrawAttribute::FillColor)) {
        call.fillColor = r.fillColorStack[r.fillColorStackSize - 1];
    }
    if (drawStatus.isChanged(DrawAttribute::Convert)) {
        std::copy(std::begin(r.convertK), std::end(r.convertK), std::begin(call.convertK));
    }
    if (drawStatus.isChanged(DrawAttribute::Key)) {
        call.keyCenter = r.keyCenter;
        call.keyScale = r.keyScale;
    }
    if (drawStatus.isChanged(DrawAttribute::Scissor)) {
        const int32_t top = r.scissorStackSize - 1;
        call.scissorRect = r.scissorStack[top];
        call.scissorMode = r.scissorModeStack[top];
        call.scissorLeftOrigin = int16_t(r.scissorLeftOrigins[top]);
        call.scissorRightOrigin = int16_t(r.scissorRightOrigins[top]);
    }
    // The number of tiles depends on the combiner and other mode, so a change in either needs the
    // tiles rebuilt even if no texture attribute changed.
    if (drawStatus.isChanged(DrawAttribute::Combine) || drawStatus.isChanged(DrawAttribute::OtherMode) ||
        drawStatus.isChanged(DrawAttribute::Texture)) {
        loadDrawTiles();
    }
    if (drawStatus.isChanged(DrawAttribute::Lights)) {
        drawCallUsesLights = rsp->lightCount > 0;
    }
    if (drawStatus.isChanged(DrawAttribute::ObjRenderMode)) {
        call.objRenderMode = rsp->objRenderMode;
    }
    if (drawStatus.isChanged(DrawAttribute::Extended)) {
        call.vertexTestZPhase = rsp->vertexTestZState;
        call.vertexTestZIndex = rsp->vertexTestZIndex;
    }
    if (drawStatus.isChanged(DrawAttribute::ExtendedDrawFlags)) {
        call.extendedFlags = r.extendedFlags;
    }
    // After this checkDrawState returns false until a setter marks something, which lets further
    // triangles join the same call.
    drawStatus.clearChanges();
}

// Appends the tiles the call samples to the workload, describing each one twice: in rdpTiles for
// sampling and in callTiles for finding its texture. Both lists share the same index. It also
// claims the texture loads recorded since the last run.
void State::loadDrawTiles() {
    Workload& w = workload();
    DrawCall& call = drawCall;
    const interop::OtherMode& otherMode = call.otherMode;
    // With this bit set the tile count comes from the texture levels. Otherwise use of the second
    // texture requires two tiles even if the first is unused, because tiles are addressed
    // consecutively from textureTile.
    if ((otherMode.H & TextureLODBit) != 0) {
        call.tileCount = call.textureLevels;
    } else if (call.colorCombiner.usesTexture(otherMode, 1, false)) {
        call.tileCount = 2;
    } else if (call.colorCombiner.usesTexture(otherMode, 0, false)) {
        call.tileCount = 1;
    } else {
        call.tileCount = 0;
    }

    call.tileIndex = uint32_t(w.drawData.rdpTiles.size());
    const uint32_t end = call.tileIndex + call.tileCount;
    w.drawData.rdpTiles.resize(end, interop::RDPTile());
    w.drawData.callTiles.resize(end, zeroCallTile());

    const uint32_t tlut = otherMode.H & TLUTMask;
    const bool textureOn = call.textureOn != 0;
    const bool copyWithGPU = emulatorConfig().copyWithGPU;
    for (uint32_t n = 0; n < call.tileCount; n++) {
        // Tile numbers wrap around the eight descriptors: textureTile 7 with n = 1 reads tile 0.
        const uint32_t t = (call.textureTile + n) & 7;
        const LoadTile& tile = rdp->tiles[t];
        DrawCallTile& callTile = w.drawData.callTiles[call.tileIndex + n];
        // A zero line length means there is no row to sample. The slot stays in the list so that
        // later tiles keep their index.
        if (tile.line == 0) {
            callTile.valid = 0;
            continue;
        }
        const bool rgba32 = isRGBA32(tile);
        callTile.valid = 1;
        callTile.loadTile = tile;
        callTile.reinterpretTile = 0;
        callTile.reinterpretSiz = 0;
        callTile.reinterpretFmt = 0;
        callTile.tlut = tlut;
        // Inverted limits form an empty range that the first texture coordinate can replace at
        // both ends.
        callTile.minTexcoordS = INT32_MAX;
        callTile.minTexcoordT = INT32_MAX;
        callTile.maxTexcoordS = INT32_MIN;
        callTile.maxTexcoordT = INT32_MIN;
        callTile.lineWidth = uint16_t(rgba32 ? tile.line << 2 : tile.line << (4 - std::min<uint32_t>(tile.siz, 4)));
        callTile.sampleWidth = sampledSize(tile.masks, tile.cms, tile.uls, tile.lrs);
        callTile.sampleHeight = sampledSize(tile.maskt, tile.cmt, tile.ult, tile.lrt);

        const uint32_t sizShift = std::min<uint32_t>(tile.siz, 2);
        // Shifting up by the size and then down by one handles 4-bit texels without fractions: 32
        // texels take 16 bytes at siz 0 and 64 at siz 2. Larger sizes count as 16-bit, matching
        // the half of TMEM they occupy.
        const uint64_t rowBytes = (uint64_t(callTile.sampleWidth) << sizShift) >> 1;
        callTile.rawTMEM = tiles::needsRawTMEM(tile, callTile.sampleWidth, callTile.sampleHeight, tlut) ? 1 : 0;

        interop::RDPTile& rdpTile = w.drawData.rdpTiles[call.tileIndex + n];
        rdpTile.fmt = tile.fmt;
        rdpTile.siz = tile.siz;
        rdpTile.stride = uint32_t(tile.line) * 8;
        rdpTile.address = uint32_t(tile.tmem) * 8;
        rdpTile.palette = tile.palette;
        // Turns the mask exponent into a size, so 5 becomes 32, while 0 keeps meaning that there
        // is no mask.
        rdpTile.masks = tile.masks != 0 ? (1u << tile.masks) : 0;
        rdpTile.maskt = tile.maskt != 0 ? (1u << tile.maskt) : 0;
        rdpTile.shifts = ShiftScaleMap[tile.shifts & 15];
        rdpTile.shiftt = ShiftScaleMap[tile.shiftt & 15];
        rdpTile.uls = float(tile.uls);
        rdpTile.ult = float(tile.ult);
        // With texturing off, the lower right bound collapses onto the upper left one and clamping
        // is forced below, so every coordinate lands on the same texel.
        rdpTile.lrs = textureOn ? float(tile.lrs) : float(tile.uls);
        rdpTile.lrt = textureOn ? float(tile.lrt) : float(tile.ult);
        rdpTile.cms = tile.cms | ((tile.masks == 0 || !textureOn) ? ClampBit : 0);
        rdpTile.cmt = tile.cmt | ((tile.maskt == 0 || !textureOn) ? ClampBit : 0);

        // Which framebuffer, if any, this TMEM was loaded from.
        const uint32_t limit = rgba32 ? 0x100 : 0x200;
        uint32_t start = (tlut != 0 || rgba32) ? (tile.tmem & 0xFF) : tile.tmem;
        const uint64_t words = (rowBytes + (uint64_t(callTile.sampleHeight) - 1) * tile.line * 8) >> 3;
        uint32_t end = uint32_t(std::min<uint64_t>(start + words, limit));
        // A range running past the limit wraps around, so the whole area is checked: start 0x180
        // plus 256 words exceeds 0x200 and becomes 0 to 0x200. The test uses the old start, so end
        // must be computed first.
        if (start + words > limit) {
            start = 0;
        }
        const FramebufferManager::RegionCheckTMEM check = framebufferManager.checkRegionsTMEM(
            start, end, callTile.lineWidth, tile.siz, tile.fmt, tile.uls, tlut != 0, tile.palette);
        // A matching region has a nonzero width. With GPU copies disabled the match is ignored and
        // the tile goes through its hash instead.
        if (copyWithGPU && check.width != 0) {
            callTile.tileCopyUsed = 1;
            callTile.tmemHashOrCopyId = check.tileCopyId;
            callTile.tileCopyWidth = uint16_t(check.width);
            callTile.tileCopyHeight = uint16_t(check.height);
            // A palette lookup needs reinterpretation even when the formats agree, since the
            // copied texels then serve as indices.
            callTile.reinterpretTile = (check.reinterpret || tlut != 0) ? 1 : 0;
            callTile.reinterpretSiz = check.siz;
            callTile.reinterpretFmt = check.fmt;
            rdpTile.nativeSampler = 0;
        } else {
            callTile.tileCopyUsed = 0;
            callTile.tmemHashOrCopyId = rdp->tileReplacementHashes[t];
            if (check.unsynchronized) {
                // Sampling from memory while the region is out of step with it marks the whole
                // framebuffer pair. The tile's own flag below is set on both paths.
                currentFramebufferPair().syncRequired = true;
            }
            rdpTile.nativeSampler = wrapModeIndex(tile);
        }
        callTile.syncRequired = check.unsynchronized ? 1 : 0;
    }

    // The loads recorded since the previous tile load belong to this call.
    const uint32_t loads = uint32_t(w.drawData.loadOperations.size());
    // Adds to the count because tiles can be loaded again before any triangle is drawn. With 7
    // loads claimed and 10 recorded, the call gets count 3 and index 7; a second run at 12 gives
    // count 5, still from index 7.
    call.loadCount += loads - w.tileLoadOperationCount;
    call.loadIndex = loads - call.loadCount;
    w.tileLoadOperationCount = loads;
}

} // namespace Veltra
