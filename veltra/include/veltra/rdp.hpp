// The rasteriser half of the emulated graphics pipeline: TMEM, the texture,
// colour and depth images, the eight tiles, the load records the full sync
// replays, the registers (as stacks of 16 where the extended command set
// pushes and pops them), and what the low-level walk of raw RDP commands
// keeps between two ranges. The State owns one for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "veltra/gbi.hpp"
#include "veltra/interop_draw_types.hpp"
#include "veltra/load_operation.hpp"
#include "veltra/load_tile.hpp"
#include "veltra/math.hpp"

namespace Veltra {

class State;

// Where a rectangle or scissor of the extended command set is placed. An
// origin below 0x800 adds (colour image width × origin) >> 8 to a 10.2
// coordinate: 0x400 is the image's right edge, 0x200 its middle.
struct ExtendedAlignment {
    uint16_t leftOrigin = 0x800;
    uint16_t rightOrigin = 0x800;
    int32_t leftOffset = 0;
    int32_t topOffset = 0;
    int32_t rightOffset = 0;
    int32_t bottomOffset = 0;
    int32_t leftBound = INT32_MIN;
    int32_t topBound = INT32_MIN;
    int32_t rightBound = INT32_MAX;
    int32_t bottomBound = INT32_MAX;
};

static_assert(sizeof(ExtendedAlignment) == 36);
static_assert(offsetof(ExtendedAlignment, leftOffset) == 4);
static_assert(offsetof(ExtendedAlignment, leftBound) == 20);

class RDP {
public:
    static constexpr uint32_t TMEMBytes = 4096;
    static constexpr uint32_t TileCount = 8;
    static constexpr int32_t StackDepth = 16;
    static constexpr uint32_t LoadOperationSlots = 512; // by TMEM word address
    static constexpr uint32_t LongestCommandWords = 22; // a shaded, textured, depth triangle

    // TMEM, images, tiles and hashes zero, default alignments, colour
    // stacks zero, default scissors, key zero. The State resets it right
    // after.
    explicit RDP(State* state);
    RDP(const RDP&) = delete;
    RDP& operator=(const RDP&) = delete;

    // The registers; TMEM, the images, the tiles and their replacement
    // hashes survive.
    void reset();
    // The extended state only.
    void clearExtended();

    const interop::ColorCombiner& combine() const { return combineStack[combineStackSize - 1]; }
    const FixedRect& scissor() const { return scissorStack[scissorStackSize - 1]; }

    uint8_t tmem[TMEMBytes] = {}; // big-endian byte order
    LoadTexture texture;
    LoadTile tiles[TileCount];
    uint64_t tileReplacementHashes[TileCount] = {}; // 0: none
    LoadTexture colorImage;                         // the colour image: address (masked), fmt, siz, width
    bool colorImageChanged = false;
    uint32_t depthImageAddress = 0;
    bool depthImageChanged = false;
    ExtendedAlignment rectAlign;
    ExtendedAlignment scissorAlign;
    uint8_t rectAspect = 0;
    uint16_t scissorLeftOrigins[StackDepth] = {};
    uint16_t scissorRightOrigins[StackDepth] = {};
    // Bit 0 force upscale 2D; bits 1-2 force true bilinear filtering (0 off,
    // 1 only with bilinear filtering, 2 always); bit 3 force scale LOD.
    uint8_t extendedFlags = 0;
    LoadOperation loadOperations[LoadOperationSlots];

    // The low-level walk's table, command lengths (in 8-byte words, by
    // opcode) and the head of a command split across two ranges.
    GBI* gbi = nullptr;
    uint8_t commandLengths[256] = {};
    uint8_t carryOver[LongestCommandWords * 8] = {};
    uint32_t carryOverHeld = 0;
    uint32_t carryOverMissing = 0;
    // Scratch of the RDP triangle decoder.
    std::vector<float> triPositions;
    std::vector<float> triTexcoords;
    std::vector<float> triColors;

    State* state = nullptr;

    interop::OtherMode otherMode;

    interop::ColorCombiner combineStack[StackDepth]; // the command's first word as given, then the second
    interop::float4 envColorStack[StackDepth];
    interop::float4 primColorStack[StackDepth];
    interop::float4 primLODStack[StackDepth];   // x lod fraction, y minimum level; pushed with the colour
    interop::float4 primDepthStack[StackDepth]; // x z, y dz; never pushed
    interop::float4 blendColorStack[StackDepth];
    interop::float4 fogColorStack[StackDepth];
    uint32_t fillColorStack[StackDepth] = {};
    FixedRect scissorStack[StackDepth];
    uint8_t scissorModeStack[StackDepth] = {};
    int32_t combineStackSize = 1;
    int32_t envColorStackSize = 1;
    int32_t primColorStackSize = 1;
    int32_t primDepthStackSize = 1;
    int32_t blendColorStackSize = 1;
    int32_t fogColorStackSize = 1;
    int32_t fillColorStackSize = 1;
    int32_t scissorStackSize = 1;

    int32_t convertK[6] = {};
    interop::float3 keyCenter;
    interop::float3 keyScale;

    // Positions of the TMEM regions a load inserted (the overlap check).
    std::vector<size_t> insertedRegions;
};

} // namespace Veltra
