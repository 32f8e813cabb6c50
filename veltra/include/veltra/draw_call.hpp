// A draw call: the render state that a run of primitives shares, and where
// its primitives, tiles and loads lie in the workload's draw data. Setters
// of the emulated RSP and RDP only mark a DrawAttribute as changed in a
// DrawStatus; the next primitive closes the open call and loads the changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "veltra/interop_draw_types.hpp"
#include "veltra/load_tile.hpp"
#include "veltra/math.hpp"

namespace Veltra {

enum class DrawAttribute : uint32_t {
    Zero = 0,
    UID = 1,
    Tris = 2,
    Scissor = 5,
    Combine = 7,
    Texture = 8,
    OtherMode = 9,
    GeometryMode = 11,
    PrimColor = 12,
    EnvColor = 13,
    FogColor = 14,
    FillColor = 15,
    BlendColor = 16,
    Lights = 18,
    FramebufferPair = 21,
    PrimDepth = 22,
    Convert = 23,
    Key = 24,
    ObjRenderMode = 25,
    Extended = 26,
    ExtendedDrawFlags = 27,
    Count = 28,
};

// One bit per attribute: bit n set, attribute n changed.
struct DrawStatus {
    uint32_t changed = 0;

    constexpr DrawStatus() = default;
    constexpr explicit DrawStatus(uint32_t mask) : changed(mask) {}
    constexpr void reset() { changed = 0; }
    constexpr void clearChanges() { changed = 0; }
    constexpr void clearChange(DrawAttribute attribute) { changed &= ~bit(attribute); }
    constexpr void setChanged(DrawAttribute attribute) { changed |= bit(attribute); }
    constexpr bool isChanged(DrawAttribute attribute) const { return (changed & bit(attribute)) != 0; }
    constexpr bool isChanged() const { return changed != 0; }

private:
    static constexpr uint32_t bit(DrawAttribute attribute) { return 1u << static_cast<uint32_t>(attribute); }
};

static_assert(sizeof(DrawStatus) == 4);

struct DrawCall {
    uint32_t callIndex = 0;
    uint16_t minWorldMatrix = 0;
    uint16_t maxWorldMatrix = 0;
    uint32_t triangleCount = 0;
    FixedRect rect;
    int16_t rectDsdx = 0;
    int16_t rectDtdy = 0;
    uint16_t rectLeftOrigin = 0x800;
    uint16_t rectRightOrigin = 0x800;
    FixedRect scissorRect;
    int16_t scissorLeftOrigin = 0x800;
    int16_t scissorRightOrigin = 0x800;
    interop::ColorCombiner colorCombiner;
    interop::OtherMode otherMode;
    // From primColor to convertK the fields are an RDPParams record.
    interop::float4 primColor;
    float primLODFrac = 0.0f;
    float primLODMin = 0.0f;
    float primDepthZ = 0.0f;
    float primDepthDZ = 0.0f;
    interop::float4 envColor;
    interop::float4 fogColor;
    interop::float4 blendColor;
    interop::float3 keyCenter;
    interop::float3 keyScale;
    int32_t convertK[6] = {};
    uint32_t fillColor = 0;
    uint32_t tileIndex = 0;
    uint32_t tileCount = 0;
    uint32_t loadIndex = 0;
    uint32_t loadCount = 0;
    uint8_t rectAspect = 0;
    uint8_t scissorMode = 0;
    uint8_t textureOn = 0;
    uint8_t textureTile = 0;
    uint8_t textureLevels = 0;
    uint8_t NoN = 0;
    uint32_t geometryMode = 0;
    uint32_t objRenderMode = 0;
    uint32_t cullBothMask = 0;
    uint32_t shadingSmoothMask = 0;
    uint8_t vertexTestZPhase = 0; // 0 none, 1 starts a vertex test, 2 ends one
    uint32_t vertexTestZIndex = 0;
    uint32_t extendedFlags = 0;
    interop::ExtraParams extraParams;
    DrawStatus drawStatus;

    // The debugger's name of an attribute; "Unknown" for values without one.
    static const char* attributeName(DrawAttribute attribute);
    // Both texture steps are +1.0 or -1.0 (s5.10).
    bool identityRectScale() const;
};

static_assert(offsetof(DrawCall, minWorldMatrix) == 4);
static_assert(offsetof(DrawCall, triangleCount) == 8);
static_assert(offsetof(DrawCall, rect) == 12);
static_assert(offsetof(DrawCall, rectDsdx) == 28);
static_assert(offsetof(DrawCall, rectLeftOrigin) == 32);
static_assert(offsetof(DrawCall, scissorRect) == 36);
static_assert(offsetof(DrawCall, scissorLeftOrigin) == 52);
static_assert(offsetof(DrawCall, colorCombiner) == 56);
static_assert(offsetof(DrawCall, otherMode) == 64);
static_assert(offsetof(DrawCall, primColor) == 72);
static_assert(offsetof(DrawCall, convertK) == 176);
static_assert(offsetof(DrawCall, fillColor) == 200);
static_assert(offsetof(DrawCall, tileIndex) == 204);
static_assert(offsetof(DrawCall, loadIndex) == 212);
static_assert(offsetof(DrawCall, rectAspect) == 220);
static_assert(offsetof(DrawCall, NoN) == 225);
static_assert(offsetof(DrawCall, geometryMode) == 228);
static_assert(offsetof(DrawCall, shadingSmoothMask) == 240);
static_assert(offsetof(DrawCall, vertexTestZPhase) == 244);
static_assert(offsetof(DrawCall, vertexTestZIndex) == 248);
static_assert(offsetof(DrawCall, extendedFlags) == 252);
static_assert(offsetof(DrawCall, extraParams) == 256);
static_assert(offsetof(DrawCall, drawStatus) == 364);
static_assert(sizeof(DrawCall) == 368);

// The RDP's colours and constants of one draw call as the shaders read them
// (the workload's rdpParams): the call's fields from primColor to convertK.
struct RDPParams {
    interop::float4 primColor;
    interop::float2 primLOD;   // fraction, minimum level
    interop::float2 primDepth; // z, dz
    interop::float4 envColor;
    interop::float4 fogColor;
    interop::float4 blendColor;
    interop::float3 keyCenter;
    interop::float3 keyScale;
    int32_t convertK[6] = {};
};

static_assert(sizeof(RDPParams) == 128);
static_assert(offsetof(RDPParams, primLOD) == offsetof(DrawCall, primLODFrac) - offsetof(DrawCall, primColor));
static_assert(offsetof(RDPParams, primDepth) == offsetof(DrawCall, primDepthZ) - offsetof(DrawCall, primColor));
static_assert(offsetof(RDPParams, envColor) == offsetof(DrawCall, envColor) - offsetof(DrawCall, primColor));
static_assert(offsetof(RDPParams, fogColor) == offsetof(DrawCall, fogColor) - offsetof(DrawCall, primColor));
static_assert(offsetof(RDPParams, blendColor) == offsetof(DrawCall, blendColor) - offsetof(DrawCall, primColor));
static_assert(offsetof(RDPParams, keyCenter) == offsetof(DrawCall, keyCenter) - offsetof(DrawCall, primColor));
static_assert(offsetof(RDPParams, keyScale) == offsetof(DrawCall, keyScale) - offsetof(DrawCall, primColor));
static_assert(offsetof(RDPParams, convertK) == offsetof(DrawCall, convertK) - offsetof(DrawCall, primColor));
static_assert(sizeof(RDPParams) == offsetof(DrawCall, fillColor) - offsetof(DrawCall, primColor));

// One tile a draw call samples (the workload's callTiles).
struct DrawCallTile {
    // The RDP tile as it stood when the call loaded it.
    LoadTile loadTile;
    // A plain tile: its replacement hash (0: none), then the TMEM hash from
    // the full sync on; a tile-copy tile: the copy's id.
    uint64_t tmemHashOrCopyId = 0;
    uint16_t sampleWidth = 0;
    uint16_t sampleHeight = 0;
    uint16_t lineWidth = 0; // texels per TMEM line
    uint32_t tlut = 0;      // other mode high word & 0xC000
    int32_t minTexcoordS = 0x7FFFFFFF;
    int32_t minTexcoordT = 0x7FFFFFFF;
    int32_t maxTexcoordS = INT32_MIN;
    int32_t maxTexcoordT = INT32_MIN;
    uint8_t syncRequired = 0;
    uint8_t tileCopyUsed = 0;
    uint16_t tileCopyWidth = 0;
    uint16_t tileCopyHeight = 0;
    uint8_t reinterpretTile = 0;
    uint8_t reinterpretSiz = 0;
    uint8_t reinterpretFmt = 0;
    uint8_t rawTMEM = 0;
    uint8_t valid = 0;
};

static_assert(sizeof(DrawCallTile) == 72);
static_assert(offsetof(DrawCallTile, tmemHashOrCopyId) == 24);
static_assert(offsetof(DrawCallTile, sampleWidth) == 32);
static_assert(offsetof(DrawCallTile, lineWidth) == 36);
static_assert(offsetof(DrawCallTile, tlut) == 40);
static_assert(offsetof(DrawCallTile, minTexcoordS) == 44);
static_assert(offsetof(DrawCallTile, maxTexcoordT) == 56);
static_assert(offsetof(DrawCallTile, syncRequired) == 60);
static_assert(offsetof(DrawCallTile, tileCopyUsed) == 61);
static_assert(offsetof(DrawCallTile, tileCopyWidth) == 62);
static_assert(offsetof(DrawCallTile, tileCopyHeight) == 64);
static_assert(offsetof(DrawCallTile, reinterpretTile) == 66);
static_assert(offsetof(DrawCallTile, valid) == 70);

} // namespace Veltra
