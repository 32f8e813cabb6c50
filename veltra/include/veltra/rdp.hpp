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
    // Takes the command table of raw RDP command lists from the interpreter.
    void setGBI();

    const interop::ColorCombiner& combine() const { return combineStack[combineStackSize - 1]; }
    const FixedRect& scissor() const { return scissorStack[scissorStackSize - 1]; }

    // The length in 8-byte words of a raw RDP command (its opcode & 0x3F).
    static uint8_t commandLength(uint8_t opcode);

    // An RDRAM address as the RDP keeps it: 31 bits with extended RDRAM and
    // bit 31 set, else 24 bits.
    uint32_t maskAddress(uint32_t address) const;
    // x (10.2) moved by the colour image width times origin / 256; an
    // origin of 0x800 or above means none.
    int32_t movedFromOrigin(int32_t x, uint16_t origin) const;

    // The widest and the tallest picture a console video mode has (640
    // pixels, and 576 lines of the interlaced PAL modes): a colour image
    // wider, or a framebuffer drawn taller, is none the game can show.
    static constexpr uint16_t WidestColorImage = 640;
    static constexpr uint32_t TallestFramebuffer = 576;

    // Registers. Every setter that changes draw state marks its attribute.
    // A colour image wider than WidestColorImage is refused: the one before
    // it stays (the first refusal of a run says so in one line).
    void setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    void setDepthImage(uint32_t address);
    void setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
    // Low word: the command's first word as given; high word: its second.
    void setCombine(uint64_t combine);
    void setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette, uint8_t cmt,
                 uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts);
    void setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void setTileReplacementHash(uint8_t tile, uint64_t hash);
    void clearTileReplacementHash(uint8_t tile);
    // Colours as 0xRRGGBBAA words.
    void setEnvColor(uint32_t color);
    void setBlendColor(uint32_t color);
    void setFogColor(uint32_t color);
    void setPrimColor(uint8_t lodFrac, uint8_t minLevel, uint32_t color);
    void setFillColor(uint32_t color);
    void setOtherMode(uint32_t high, uint32_t low);
    void setPrimDepth(uint16_t z, uint16_t dz);
    // The scissor in 10.2, placed by the stored scissor alignment or the one
    // given; each side is clamped to the alignment's bounds, the lower bound
    // first.
    void setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                    const ExtendedAlignment& alignment);
    void setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5);
    void setKeyR(uint32_t center, uint32_t scale, uint32_t width);
    void setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t widthG, uint32_t centerB, uint32_t scaleB,
                  uint32_t widthB);
    void setRectAlign(const ExtendedAlignment& alignment) { rectAlign = alignment; }
    void setScissorAlign(const ExtendedAlignment& alignment) { scissorAlign = alignment; }
    void setRectAspect(uint8_t aspect) { rectAspect = aspect; }
    void forceUpscale2D(bool force);
    void forceTrueBilerp(uint8_t mode);
    void forceScaleLOD(bool force);

    // Stacks of 16: a push copies the top (when below 16), a pop drops it
    // (when above 1) and marks the attribute.
    void pushCombine();
    void popCombine();
    void pushEnvColor();
    void popEnvColor();
    void pushPrimColor();
    void popPrimColor();
    void pushBlendColor();
    void popBlendColor();
    void pushFogColor();
    void popFogColor();
    void pushFillColor();
    void popFillColor();
    void pushScissor();
    void popScissor();

    // Rectangles, in 10.2; s and t s10.5, the steps s5.10. The forms
    // without an alignment take the rectangle alignment. Every rectangle
    // is a draw call of its own.
    void fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& alignment);
    void drawTexRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                     int16_t dsdx, int16_t dtdy, bool flip);
    void drawTexRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                     int16_t dsdx, int16_t dtdy, bool flip, const ExtendedAlignment& alignment);
    void drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                  bool flip);
    void drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                  bool flip, const ExtendedAlignment& alignment);
    // count raw triangles of three vertices each: 4 position floats, 2
    // texture-coordinate floats and 4 colour floats a vertex. They do not
    // widen the tiles' texture-coordinate bounds.
    void drawTris(uint32_t count, const float* positions, const float* texcoords, const float* colors, uint8_t tile,
                  uint8_t level);
    // Widens the texture-coordinate bounds of the open call's tiles, by one
    // point or by the bounds of several (truncated minima, ceiled maxima).
    void updateCallTexcoords(float s, float t);
    void updateCallTexcoordBounds(int32_t minS, int32_t minT, int32_t maxS, int32_t maxT);

    // Texture loads. Each stores its coordinates as the tile's size, then
    // records a LoadOperation for the full sync to replay, after the checks
    // against framebuffers. A load with an inverted range, a block of more
    // than 2048 texels or one that reads past the memory records nothing.
    // Load tile and load TLUT take 10.2 coordinates; load block texels and
    // dxt (1.11) in place of lrt.
    void loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    void loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt);
    void loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    // One load through a tile (whose size holds the load's coordinates)
    // from the texture image: with check, the checks a command makes; else
    // the copy into TMEM, as the console's loads leave it.
    void loadTileOperation(const LoadTile& tile, const LoadTexture& image, bool check);
    void loadBlockOperation(const LoadTile& tile, const LoadTexture& image, bool check);
    void loadTLUTOperation(const LoadTile& tile, const LoadTexture& image, bool check);
    // When a framebuffer holds RDRAM [start, end) and copies are made on the
    // GPU: the TMEM words (at most 512 from tmemStart, wrapped by tmemMask)
    // become a region of it, and with makeTile the load is described as a
    // rectangle of it whose GPU copy the region then names.
    void checkFramebufferOverlap(uint32_t tmemStart, uint32_t tmemWords, uint32_t tmemMask, uint32_t start,
                                 uint32_t end, uint32_t lineWidth, uint32_t rowCount, bool rgba32, bool makeTile);
    // Whether a load tile of these coordinates through the tile could be
    // served by a GPU copy of a framebuffer (the tile keeps its size).
    bool loadTileCopyCheck(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
    // Whether the texture cache holds a replacement for a load tile of these
    // coordinates through the tile. hash becomes the XXH3-64 of the load's
    // RDRAM bytes followed by a, b (bytes) and c, d (halfwords, host
    // order); a load with lrs < uls, or whose bytes leave the memory, is
    // not hashed and has none.
    bool loadTileReplacementCheck(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t a,
                                  uint8_t b, uint16_t c, uint16_t d, uint64_t& hash);

    // At every primitive: a changed colour or depth image closes the pair
    // and opens one on the current images.
    void checkFramebufferPair() {
        if (colorImageChanged || depthImageChanged) [[unlikely]] {
            changeFramebufferPair();
        }
    }
    void changeFramebufferPair();
    // For a texture load of RDRAM [start, end): when it reads what the
    // current pair drew, the pair is closed, so the next primitive opens one
    // that samples it.
    void checkImageOverlap(uint32_t start, uint32_t end);

    uint8_t tmem[TMEMBytes] = {}; // big-endian byte order
    LoadTexture texture;
    LoadTile tiles[TileCount];
    uint64_t tileReplacementHashes[TileCount] = {}; // 0: none
    LoadTexture colorImage;                         // the colour image: address (masked), fmt, siz, width
    bool colorImageChanged = false;
    bool colorImageRefused = false; // a refusal was reported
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
    std::vector<const DisplayList*> triPointers;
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

private:
    // The common part of the three load commands, after the tile's size.
    void recordLoad(LoadOperation::Type type, uint8_t tile);
};

} // namespace Veltra
