#include "veltra/rdp.hpp"

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>

#include "veltra/interpreter.hpp"
#include "veltra/options.hpp"
#include "veltra/state.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/warning.hpp"

namespace Veltra {

namespace {

interop::float4 colorFromWord(uint32_t color) {
    return {float((color >> 24) & 0xFF) / 255.0f, float((color >> 16) & 0xFF) / 255.0f,
            float((color >> 8) & 0xFF) / 255.0f, float(color & 0xFF) / 255.0f};
}

// The lower bound first, then the upper one.
int32_t clampToBounds(int64_t value, int32_t lower, int32_t upper) {
    return int32_t(std::min<int64_t>(std::max<int64_t>(value, lower), upper));
}

template <typename T>
void pushStack(T* stack, int32_t& size) {
    if (size < RDP::StackDepth) {
        stack[size] = stack[size - 1];
        size++;
    }
}

bool popStack(int32_t& size) {
    if (size > 1) {
        size--;
        return true;
    }
    return false;
}

// The other mode's high-word bit of the copy and fill cycle types.
constexpr uint32_t CopyOrFillBit = 1u << 21;

bool intersects(uint64_t aStart, uint64_t aEnd, uint64_t bStart, uint64_t bEnd) {
    return aStart < bEnd && bStart < aEnd;
}

constexpr uint8_t FmtRGBA = 0;
constexpr uint8_t Siz16 = 2;
constexpr uint8_t Siz32 = 3;
constexpr uint32_t BlockTexelLimit = 2047; // the last texel a block load may name
constexpr uint32_t TMEMHalf = 2048;
constexpr uint32_t TMEMWords = RDP::TMEMBytes / 8; // the most a load makes a framebuffer region

// What one load reads and writes. Every sum is taken in 64 bits: the
// largest start (a 31-bit address, 1023 rows of the widest image) and length
// still fit in 32 bits.
struct LoadExtent {
    uint64_t start = 0; // the RDRAM bytes [start, end) the checks compare
    uint64_t end = 0;
    uint64_t readEnd = 0;  // the end of the bytes the copy reads
    uint64_t rowBytes = 0; // of the texture image
    uint32_t words = 0;    // 64-bit words a row; palette entries for a TLUT
    uint32_t rows = 0;     // 0 for a block
    uint32_t tmemWords = 0;
    uint32_t lineWidth = 0; // texels a TMEM line; 0 for a block
    bool rgba32 = false;
};

bool isRGBA32(const LoadTile& tile) { return tile.fmt == FmtRGBA && tile.siz == Siz32; }

uint64_t imageRowBytes(const LoadTexture& image) { return (uint64_t(image.width) << (image.siz & 3)) >> 1; }

// The RDRAM byte of texel column s in row t of the image.
uint64_t imageByte(const LoadTexture& image, uint64_t t, uint64_t s) {
    return image.address + imageRowBytes(image) * t + ((s << (image.siz & 3)) >> 1);
}

uint32_t clampWords(uint64_t words) { return uint32_t(std::min<uint64_t>(words, UINT32_MAX)); }

// Load tile: 10.2 coordinates in the tile's size; false for an inverted
// range.
bool tileLoadExtent(const LoadTile& tile, const LoadTexture& image, LoadExtent& e) {
    if (tile.lrs < tile.uls || tile.lrt < tile.ult) {
        return false;
    }
    const uint32_t uls = tile.uls >> 2, ult = tile.ult >> 2, lrs = tile.lrs >> 2, lrt = tile.lrt >> 2;
    const uint32_t siz = tile.siz & 3;
    e.rgba32 = isRGBA32(tile);
    e.rowBytes = imageRowBytes(image);
    e.start = imageByte(image, ult, uls);
    e.words = ((lrs - uls) >> (4 - siz)) + 1;
    e.rows = lrt - ult + 1;
    e.end = e.start + e.rowBytes * (e.rows - 1) + 8 * uint64_t(e.words);
    e.readEnd = e.end;
    e.tmemWords = clampWords((8 * uint64_t(tile.line) * (e.rows - 1) + (uint64_t(e.words) << (e.rgba32 ? 2 : 3))) >> 3);
    e.lineWidth = uint32_t(tile.line) << (4 + (e.rgba32 ? 1 : 0) - siz);
    return true;
}

bool blockLoadExtent(const LoadTile& tile, const LoadTexture& image, LoadExtent& e) {
    if (tile.lrs < tile.uls || tile.lrs > BlockTexelLimit) {
        return false;
    }
    e.rgba32 = isRGBA32(tile);
    e.rowBytes = imageRowBytes(image);
    e.start = imageByte(image, tile.ult, tile.uls);
    e.words = ((uint32_t(tile.lrs) - tile.uls) >> (4 - (tile.siz & 3))) + 1;
    e.rows = 0;
    e.end = e.start + 8 * uint64_t(e.words);
    e.readEnd = e.end;
    e.tmemWords = (e.words << (e.rgba32 ? 2 : 3)) >> 3;
    e.lineWidth = 0;
    return true;
}

bool tlutLoadExtent(const LoadTile& tile, const LoadTexture& image, LoadExtent& e) {
    if (tile.lrs < tile.uls || tile.lrt < tile.ult) {
        return false;
    }
    const uint32_t uls = tile.uls >> 2, ult = tile.ult >> 2, lrs = tile.lrs >> 2, lrt = tile.lrt >> 2;
    e.rgba32 = isRGBA32(tile);
    e.rowBytes = imageRowBytes(image);
    e.start = imageByte(image, ult, uls);
    e.words = lrs - uls + 1;
    e.rows = lrt - ult + 1;
    const uint64_t lastRow = e.start + e.rowBytes * (e.rows - 1);
    e.end = lastRow + 8 * uint64_t(e.words);
    e.readEnd = lastRow + 2 * uint64_t(e.words); // 16-bit entries
    e.tmemWords =
        clampWords((32 * uint64_t(tile.line) * (e.rows - 1) + (uint64_t(e.words) << (e.rgba32 ? 0 : 1))) >> 3);
    e.lineWidth = 0;
    return true;
}

bool loadExtent(LoadOperation::Type type, const LoadTile& tile, const LoadTexture& image, LoadExtent& e) {
    switch (type) {
    case LoadOperation::Type::Tile:
        return tileLoadExtent(tile, image, e);
    case LoadOperation::Type::Block:
        return blockLoadExtent(tile, image, e);
    case LoadOperation::Type::TLUT:
        return tlutLoadExtent(tile, image, e);
    }
    return false;
}

// The first row a copy of rows rows, stride bytes apart in a TMEM span of
// span bytes, must write: row i and row i + p land on the same words, p
// being span / gcd(stride, span), so only the last p rows can leave a
// byte behind.
uint32_t firstSurvivingRow(uint32_t rows, uint64_t stride, uint32_t span) {
    const uint64_t period = span / std::gcd<uint64_t>(stride % span, span);
    return rows > period ? uint32_t(rows - period) : 0;
}

// The 8 bytes of the RDRAM word at the address, in big-endian order.
inline void readRDRAMWord(const uint8_t* rdram, uint64_t address, uint8_t bytes[8]) {
    if ((address & 3) == 0) {
        uint32_t words[2];
        std::memcpy(words, rdram + address, 8);
        words[0] = __builtin_bswap32(words[0]);
        words[1] = __builtin_bswap32(words[1]);
        std::memcpy(bytes, words, 8);
        return;
    }
    for (uint32_t i = 0; i < 8; i++) {
        bytes[i] = rdram[(address + i) ^ 3];
    }
}

// One RDRAM word into TMEM at byte address (8-aligned; for RGBA32 4-aligned
// inside the low half, the high half taking blue and alpha at the same
// place), the halves of the word exchanged on odd rows.
inline void writeTMEMWord(uint8_t* tmem, const uint8_t* rdram, uint64_t source, uint32_t address, bool oddRow,
                          bool rgba32) {
    uint8_t bytes[8];
    readRDRAMWord(rdram, source, bytes);
    const uint32_t swap = oddRow ? 4 : 0;
    if (!rgba32) {
        const uint32_t at = address & (RDP::TMEMBytes - 8);
        std::memcpy(tmem + (at ^ swap), bytes, 4);
        std::memcpy(tmem + ((at + 4) ^ swap), bytes + 4, 4);
        return;
    }
    const uint32_t at = (address & (TMEMHalf - 4)) ^ swap;
    const uint8_t low[4] = {bytes[0], bytes[1], bytes[4], bytes[5]};
    const uint8_t high[4] = {bytes[2], bytes[3], bytes[6], bytes[7]};
    std::memcpy(tmem + at, low, 4);
    std::memcpy(tmem + TMEMHalf + at, high, 4);
}

// Whether [start, end) meets the framebuffer's rows at its current height.
bool readsFramebuffer(const Framebuffer& fb, uint32_t start, uint32_t end) {
    const uint64_t bytes = uint64_t(fb.imageRowBytes(fb.width)) * fb.height;
    return intersects(fb.addressStart, fb.addressStart + bytes, start, end);
}

// The checks of a load: the current pair, and the framebuffers TMEM now
// holds or no longer holds.
void checkLoad(RDP& rdp, LoadOperation::Type type, const LoadTile& tile, const LoadExtent& e) {
    const uint32_t start = uint32_t(e.start), end = uint32_t(e.end);
    rdp.checkImageOverlap(start, end);
    const uint32_t mask = e.rgba32 ? 255 : 511;
    State& state = *rdp.state;
    FramebufferManager& manager = state.framebufferManager;
    manager.discardRegionsTMEM(tile.tmem, e.tmemWords, mask);
    if (type != LoadOperation::Type::TLUT) {
        rdp.checkFramebufferOverlap(tile.tmem, e.tmemWords, mask, start, end, e.lineWidth, e.rows, e.rgba32, true);
        return;
    }
    Framebuffer* fb = manager.findMostRecentContaining(start, end);
    if (fb != nullptr && state.emulatorConfig().copyWithGPU) {
        manager.insertRegionsTMEM(fb->addressStart, tile.tmem, std::min(e.tmemWords, TMEMWords), mask, e.rgba32,
                                  readsFramebuffer(*fb, start, end));
    }
}

// A tile with the size of a load the checks ask about.
LoadTile sizedTile(LoadTile tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    tile.uls = uls;
    tile.ult = ult;
    tile.lrs = lrs;
    tile.lrt = lrt;
    return tile;
}

// Whether the bytes the copy reads lie in the State's memory (its checked
// access, which warns in developer mode).
bool readable(State& state, const LoadExtent& e) {
    return e.readEnd <= UINT32_MAX && state.fromRDRAM(uint32_t(e.start), uint32_t(e.readEnd - e.start)) != nullptr;
}

// The head of the three load operations: the checks when check is set,
// else whether the bytes to copy lie in the memory. True when the copy is
// to be made.
bool checkedOrToCopy(RDP& rdp, LoadOperation::Type type, const LoadTile& tile, const LoadTexture& image, bool check,
                     LoadExtent& e) {
    if (!loadExtent(type, tile, image, e)) {
        return false;
    }
    if (check) {
        checkLoad(rdp, type, tile, e);
        return false;
    }
    return readable(*rdp.state, e);
}

} // namespace

RDP::RDP(State* owner) : state(owner) {
    for (uint32_t opcode = 0; opcode < 256; opcode++) {
        commandLengths[opcode] = commandLength(uint8_t(opcode));
    }
}

uint8_t RDP::commandLength(uint8_t opcode) {
    const uint8_t op = opcode & 0x3F;
    if (op >= 0x08 && op <= 0x0F) {
        // Triangles: edges, then shade, texture and depth coefficients.
        return uint8_t(4 + ((op & 4) != 0 ? 8 : 0) + ((op & 2) != 0 ? 8 : 0) + ((op & 1) != 0 ? 2 : 0));
    }
    if (op == 0x24 || op == 0x25) {
        return 2; // texture rectangles
    }
    return 1;
}

void RDP::reset() {
    combineStackSize = 1;
    envColorStackSize = 1;
    primColorStackSize = 1;
    primDepthStackSize = 1;
    blendColorStackSize = 1;
    fogColorStackSize = 1;
    fillColorStackSize = 1;
    scissorStackSize = 1;
    combineStack[0] = interop::ColorCombiner();
    envColorStack[0] = interop::float4();
    primColorStack[0] = interop::float4();
    primLODStack[0] = interop::float4();
    primDepthStack[0] = interop::float4();
    blendColorStack[0] = interop::float4();
    fogColorStack[0] = interop::float4();
    fillColorStack[0] = 0;
    otherMode = interop::OtherMode();
    for (int32_t& k : convertK) {
        k = 0;
    }
    keyCenter = interop::float3();
    keyScale = interop::float3();
    scissorStack[0] = FixedRect(0, 0, 0x2000, 0x2000);
    scissorModeStack[0] = 0;
    carryOverHeld = 0;
    carryOverMissing = 0;
    clearExtended();
}

void RDP::clearExtended() {
    scissorLeftOrigins[0] = 0x800;
    scissorRightOrigins[0] = 0x800;
    extendedFlags = 0;
    rectAlign = ExtendedAlignment();
    scissorAlign = ExtendedAlignment();
    rectAspect = 0;
}

void RDP::setGBI() { gbi = state->external.interpreter->gbiManager.getGBIForRDP(); }

uint32_t RDP::maskAddress(uint32_t address) const {
    if (state->extendedRDRAM && (address & 0x80000000u) != 0) {
        return address & 0x7FFFFFFFu;
    }
    return address & 0xFFFFFFu;
}

int32_t RDP::movedFromOrigin(int32_t x, uint16_t origin) const {
    if (origin >= 0x800) {
        return x;
    }
    return x + ((int32_t(colorImage.width) * int32_t(origin)) >> 8);
}

void RDP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    const LoadTexture image{maskAddress(address), fmt, siz, width};
    if (image != colorImage) {
        colorImage = image;
        colorImageChanged = true;
    }
}

void RDP::setDepthImage(uint32_t address) {
    const uint32_t masked = maskAddress(address);
    if (masked != depthImageAddress) {
        depthImageAddress = masked;
        depthImageChanged = true;
    }
}

void RDP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    texture = LoadTexture{maskAddress(address), fmt, siz, width};
    state->updateDrawStatusAttribute(DrawAttribute::Texture);
}

void RDP::setCombine(uint64_t combine) {
    const interop::ColorCombiner words{uint32_t(combine), uint32_t(combine >> 32)};
    interop::ColorCombiner& top = combineStack[combineStackSize - 1];
    if (words.L != top.L || words.H != top.H) {
        top = words;
        state->updateDrawStatusAttribute(DrawAttribute::Combine);
    }
}

void RDP::setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette, uint8_t cmt,
                  uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts) {
    LoadTile& t = tiles[tile & 7];
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = tmem;
    t.palette = palette;
    t.cmt = cmt;
    t.cms = cms;
    t.maskt = maskt;
    t.masks = masks;
    t.shiftt = shiftt;
    t.shifts = shifts;
    state->updateDrawStatusAttribute(DrawAttribute::Texture);
}

void RDP::setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    LoadTile& t = tiles[tile & 7];
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    state->updateDrawStatusAttribute(DrawAttribute::Texture);
}

void RDP::setTileReplacementHash(uint8_t tile, uint64_t hash) {
    tileReplacementHashes[tile & 7] = hash;
    state->updateDrawStatusAttribute(DrawAttribute::Texture);
}

void RDP::clearTileReplacementHash(uint8_t tile) { setTileReplacementHash(tile, 0); }

void RDP::setEnvColor(uint32_t color) {
    envColorStack[envColorStackSize - 1] = colorFromWord(color);
    state->updateDrawStatusAttribute(DrawAttribute::EnvColor);
}

void RDP::setBlendColor(uint32_t color) {
    blendColorStack[blendColorStackSize - 1] = colorFromWord(color);
    state->updateDrawStatusAttribute(DrawAttribute::BlendColor);
}

void RDP::setFogColor(uint32_t color) {
    fogColorStack[fogColorStackSize - 1] = colorFromWord(color);
    state->updateDrawStatusAttribute(DrawAttribute::FogColor);
}

void RDP::setPrimColor(uint8_t lodFrac, uint8_t minLevel, uint32_t color) {
    primColorStack[primColorStackSize - 1] = colorFromWord(color);
    primLODStack[primColorStackSize - 1] = {float(lodFrac) / 256.0f, float(minLevel) / 32.0f, 0.0f, 0.0f};
    state->updateDrawStatusAttribute(DrawAttribute::PrimColor);
}

void RDP::setFillColor(uint32_t color) {
    fillColorStack[fillColorStackSize - 1] = color;
    state->updateDrawStatusAttribute(DrawAttribute::FillColor);
}

void RDP::setOtherMode(uint32_t high, uint32_t low) {
    if (high != otherMode.H || low != otherMode.L) {
        otherMode = {low, high};
        state->updateDrawStatusAttribute(DrawAttribute::OtherMode);
    }
}

void RDP::setPrimDepth(uint16_t z, uint16_t dz) {
    primDepthStack[primDepthStackSize - 1] = {float(z & 0x7FFF) / 32767.0f, float(dz) / 65535.0f, 0.0f, 0.0f};
    state->updateDrawStatusAttribute(DrawAttribute::PrimDepth);
}

void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    const ExtendedAlignment alignment = scissorAlign;
    setScissor(mode, ulx, uly, lrx, lry, alignment);
}

void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& a) {
    const int64_t width = colorImage.width;
    const int64_t leftMove = a.leftOrigin < 0x800 ? (width * a.leftOrigin) >> 8 : 0;
    const int64_t rightMove = a.rightOrigin < 0x800 ? (width * a.rightOrigin) >> 8 : 0;
    const int32_t top = scissorStackSize - 1;
    scissorStack[top] = FixedRect(clampToBounds(int64_t(ulx) + a.leftOffset + leftMove, a.leftBound, a.rightBound),
                                  clampToBounds(int64_t(uly) + a.topOffset, a.topBound, a.bottomBound),
                                  clampToBounds(int64_t(lrx) + a.rightOffset + rightMove, a.leftBound, a.rightBound),
                                  clampToBounds(int64_t(lry) + a.bottomOffset, a.topBound, a.bottomBound));
    scissorModeStack[top] = mode;
    scissorLeftOrigins[top] = a.leftOrigin;
    scissorRightOrigins[top] = a.rightOrigin;
    state->updateDrawStatusAttribute(DrawAttribute::Scissor);
}

void RDP::setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5) {
    const int32_t k[6] = {k0, k1, k2, k3, k4, k5};
    std::copy(std::begin(k), std::end(k), std::begin(convertK));
    state->updateDrawStatusAttribute(DrawAttribute::Convert);
}

void RDP::setKeyR(uint32_t center, uint32_t scale, uint32_t) {
    keyCenter.x = float(center) / 255.0f;
    keyScale.x = float(scale) / 255.0f;
    state->updateDrawStatusAttribute(DrawAttribute::Key);
}

void RDP::setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t, uint32_t centerB, uint32_t scaleB, uint32_t) {
    keyCenter.y = float(centerG) / 255.0f;
    keyScale.y = float(scaleG) / 255.0f;
    keyCenter.z = float(centerB) / 255.0f;
    keyScale.z = float(scaleB) / 255.0f;
    state->updateDrawStatusAttribute(DrawAttribute::Key);
}

void RDP::forceUpscale2D(bool force) {
    extendedFlags = uint8_t((extendedFlags & ~1u) | (force ? 1u : 0u));
    state->updateDrawStatusAttribute(DrawAttribute::ExtendedDrawFlags);
}

void RDP::forceTrueBilerp(uint8_t mode) {
    extendedFlags = uint8_t((extendedFlags & ~6u) | ((mode & 3u) << 1));
    state->updateDrawStatusAttribute(DrawAttribute::ExtendedDrawFlags);
}

void RDP::forceScaleLOD(bool force) {
    extendedFlags = uint8_t((extendedFlags & ~8u) | (force ? 8u : 0u));
    state->updateDrawStatusAttribute(DrawAttribute::ExtendedDrawFlags);
}

void RDP::pushCombine() { pushStack(combineStack, combineStackSize); }

void RDP::popCombine() {
    if (popStack(combineStackSize)) state->updateDrawStatusAttribute(DrawAttribute::Combine);
}

void RDP::pushEnvColor() { pushStack(envColorStack, envColorStackSize); }

void RDP::popEnvColor() {
    if (popStack(envColorStackSize)) state->updateDrawStatusAttribute(DrawAttribute::EnvColor);
}

void RDP::pushPrimColor() {
    if (primColorStackSize < StackDepth) {
        primLODStack[primColorStackSize] = primLODStack[primColorStackSize - 1];
    }
    pushStack(primColorStack, primColorStackSize);
}

void RDP::popPrimColor() {
    if (popStack(primColorStackSize)) state->updateDrawStatusAttribute(DrawAttribute::PrimColor);
}

void RDP::pushBlendColor() { pushStack(blendColorStack, blendColorStackSize); }

void RDP::popBlendColor() {
    if (popStack(blendColorStackSize)) state->updateDrawStatusAttribute(DrawAttribute::BlendColor);
}

void RDP::pushFogColor() { pushStack(fogColorStack, fogColorStackSize); }

void RDP::popFogColor() {
    if (popStack(fogColorStackSize)) state->updateDrawStatusAttribute(DrawAttribute::FogColor);
}

void RDP::pushFillColor() { pushStack(fillColorStack, fillColorStackSize); }

void RDP::popFillColor() {
    if (popStack(fillColorStackSize)) state->updateDrawStatusAttribute(DrawAttribute::FillColor);
}

void RDP::pushScissor() {
    if (scissorStackSize < StackDepth) {
        const int32_t top = scissorStackSize - 1;
        scissorModeStack[top + 1] = scissorModeStack[top];
        scissorLeftOrigins[top + 1] = scissorLeftOrigins[top];
        scissorRightOrigins[top + 1] = scissorRightOrigins[top];
    }
    pushStack(scissorStack, scissorStackSize);
}

void RDP::popScissor() {
    if (popStack(scissorStackSize)) state->updateDrawStatusAttribute(DrawAttribute::Scissor);
}

void RDP::changeFramebufferPair() {
    state->flush();
    state->submitFramebufferPair(colorImageChanged ? FramebufferPair::FlushReason::ColorImageChanged
                                                   : FramebufferPair::FlushReason::DepthImageChanged);
    state->workload().addFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz, colorImage.width,
                                         depthImageAddress);
    colorImageChanged = false;
    depthImageChanged = false;
    state->updateDrawStatusAttribute(DrawAttribute::FramebufferPair);
}

void RDP::checkImageOverlap(uint32_t start, uint32_t end) {
    const FramebufferPair& pair = state->currentFramebufferPair();
    if (pair.drawColorRect.isEmpty()) {
        return;
    }
    const uint64_t width = pair.colorImage.width;
    const uint64_t rowBytes = (width << pair.colorImage.siz) >> 1;
    const uint64_t colorStart =
        pair.colorImage.address + rowBytes * uint64_t(std::max(pair.drawColorRect.top(false), 0));
    const uint64_t colorEnd =
        pair.colorImage.address + rowBytes * uint64_t(std::max(pair.drawColorRect.bottom(true), 0));
    bool colorRead = intersects(colorStart, colorEnd, start, end);
    bool depthRead = false;
    if (!colorRead && pair.depthWrite && !pair.drawDepthRect.isEmpty()) {
        const uint64_t depthRow = 2 * width;
        const uint64_t depthStart =
            pair.depthImage.address + depthRow * uint64_t(std::max(pair.drawDepthRect.top(false), 0));
        const uint64_t depthEnd =
            pair.depthImage.address + depthRow * uint64_t(std::max(pair.drawDepthRect.bottom(true), 0));
        depthRead = intersects(depthStart, depthEnd, start, end);
    }
    if (!colorRead && !depthRead) {
        return;
    }
    colorImageChanged = colorImageChanged || colorRead;
    depthImageChanged = depthImageChanged || depthRead;
    state->flush();
    state->submitFramebufferPair(colorRead ? FramebufferPair::FlushReason::SampledColorImage
                                           : FramebufferPair::FlushReason::SampledDepthImage);
}

void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    const ExtendedAlignment alignment = rectAlign;
    fillRect(ulx, uly, lrx, lry, alignment);
}

void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& alignment) {
    if (lrx < ulx || lry < uly) {
        return;
    }
    if ((otherMode.H & CopyOrFillBit) != 0) {
        // Copy and fill modes include the lower-right corner.
        lrx |= 3;
        lry |= 3;
    }
    drawRect(ulx, uly, lrx, lry, 0, 0, 0, 0, false, alignment);
}

void RDP::drawTexRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                      int16_t dsdx, int16_t dtdy, bool flip) {
    const ExtendedAlignment alignment = rectAlign;
    drawTexRect(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip, alignment);
}

void RDP::drawTexRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                      int16_t dsdx, int16_t dtdy, bool flip, const ExtendedAlignment& alignment) {
    DrawCall& call = state->drawCall;
    if (call.textureOn != 1 || call.textureTile != tile || call.textureLevels != 1) {
        call.textureOn = 1;
        call.textureTile = tile;
        call.textureLevels = 1;
        state->updateDrawStatusAttribute(DrawAttribute::Texture);
    }
    if (cycleType(otherMode) == OtherMode::cycleCopy) {
        lrx |= 3;
        lry |= 3;
        dsdx = int16_t(dsdx >> 2); // one texel a pixel at 4.0
    }
    drawRect(ulx, uly, lrx, lry, s, t, dsdx, dtdy, flip, alignment);
}

void RDP::drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                   bool flip) {
    const ExtendedAlignment alignment = rectAlign;
    drawRect(ulx, uly, lrx, lry, s, t, dsdx, dtdy, flip, alignment);
}

void RDP::drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                   bool flip, const ExtendedAlignment& a) {
    if ((otherMode.H & CopyOrFillBit) != 0) {
        ulx &= ~3;
        uly &= ~3;
    }
    const int32_t x0 = ulx + a.leftOffset;
    const int32_t y0 = uly + a.topOffset;
    int32_t x1 = lrx + a.rightOffset;
    int32_t y1 = lry + a.bottomOffset;
    const FixedRect scissorRect = scissor();
    if (state->enhancementConfig().fixRectLR && !scissorRect.isNull()) {
        if (std::abs(scissorRect.lrx - x1) < 5 && x0 < scissorRect.lrx) x1 = scissorRect.lrx;
        if (std::abs(scissorRect.lry - y1) < 5 && y0 < scissorRect.lry) y1 = scissorRect.lry;
    }
    const FixedRect rect(movedFromOrigin(x0, a.leftOrigin), y0, movedFromOrigin(x1, a.rightOrigin), y1);
    if (rect.isEmpty()) {
        return;
    }

    checkFramebufferPair();
    state->flush();
    FramebufferPair& pair = state->currentFramebufferPair();
    if (!pair.inProjection(0, Projection::Type::Rectangle)) {
        pair.changeProjection(0, Projection::Type::Rectangle);
    }
    if (!scissorRect.isNull()) {
        pair.scissorRect.merge(scissorRect);
        const FixedRect drawn = scissorRect.intersection(rect);
        if (!drawn.isNull()) {
            pair.drawColorRect.merge(drawn);
            if ((otherMode.L & OtherMode::zUpdate) != 0) pair.drawDepthRect.merge(drawn);
        }
    }

    DrawCall& call = state->drawCall;
    const bool changed = state->checkDrawState();
    call.minWorldMatrix = 0;
    call.maxWorldMatrix = 0;
    call.rect = rect;
    call.rectDsdx = dsdx;
    call.rectDtdy = dtdy;
    call.rectLeftOrigin = a.leftOrigin;
    call.rectRightOrigin = a.rightOrigin;
    call.rectAspect = rectAspect;
    if (changed) {
        state->loadDrawState();
    }

    // The texture coordinate offset x pixels along an axis (x in whole
    // pixels; start s10.5, step s5.10).
    auto along = [](int32_t start, int32_t step, int32_t x) {
        return float((int64_t(start) * 128 + int64_t(x) * step * 4) >> 7) / 32.0f;
    };
    int32_t w = rect.width(true, true);
    int32_t h = rect.height(true, true);
    if (flip) std::swap(w, h);
    const float a0 = (y0 & 3) != 0 ? float(dtdy >> 5) / 32.0f : 0.0f;
    const float s0 = float(s) / 32.0f;
    const float t0 = float(t) / 32.0f + a0;
    const float s1 = along(s, dsdx, w);
    const float t1 = along(t, dtdy, h) + a0;

    Workload& workload = state->workload();
    static constexpr float quad[24] = {-1, 1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1};
    static constexpr float zeroColors[24] = {};
    workload.drawData.rdpPositions.append(quad, 24);
    workload.drawData.rdpColors.append(zeroColors, 24);
    if (flip) {
        const float texcoords[12] = {s0, t0, s0, t1, s1, t0, s1, t1, s0, t1, s1, t0};
        workload.drawData.rdpTexcoords.append(texcoords, 12);
    } else {
        const float texcoords[12] = {s0, t0, s1, t0, s0, t1, s1, t1, s1, t0, s0, t1};
        workload.drawData.rdpTexcoords.append(texcoords, 12);
    }
    call.triangleCount += 2;

    // The texels the visible part of the rectangle samples.
    if (scissorRect.isNull() || scissorRect.fullyInside(rect)) {
        updateCallTexcoords(s0, t0);
        updateCallTexcoords(s1, t1);
        return;
    }
    const FixedRect visible = scissorRect.intersection(rect);
    if (visible.isNull()) {
        return;
    }
    int32_t dx = visible.left(true) - rect.left(true), dy = visible.top(true) - rect.top(true);
    int32_t dx1 = visible.right(true) - rect.left(true), dy1 = visible.bottom(true) - rect.top(true);
    if (flip) {
        std::swap(dx, dy);
        std::swap(dx1, dy1);
    }
    updateCallTexcoords(along(s, dsdx, dx), along(t, dtdy, dy) + a0);
    updateCallTexcoords(along(s, dsdx, dx1), along(t, dtdy, dy1) + a0);
}

void RDP::drawTris(uint32_t count, const float* positions, const float* texcoords, const float* colors, uint8_t tile,
                   uint8_t level) {
    DrawCall& call = state->drawCall;
    const uint8_t levels = uint8_t(level + 1);
    if (call.textureOn != 1 || call.textureTile != tile || call.textureLevels != levels) {
        call.textureOn = 1;
        call.textureTile = tile;
        call.textureLevels = levels;
        state->updateDrawStatusAttribute(DrawAttribute::Texture);
    }
    checkFramebufferPair();
    if (!state->currentFramebufferPair().inProjection(0, Projection::Type::Triangle)) {
        state->flush();
        state->currentFramebufferPair().changeProjection(0, Projection::Type::Triangle);
    }
    const bool changed = state->checkDrawState();
    call.minWorldMatrix = 0;
    call.maxWorldMatrix = 0;
    if (changed) {
        state->loadDrawState();
    }

    const size_t vertices = size_t(count) * 3;
    DrawData& data = state->workload().drawData;
    data.rdpPositions.append(positions, vertices * 4);
    data.rdpTexcoords.append(texcoords, vertices * 2);
    data.rdpColors.append(colors, vertices * 4);
    call.triangleCount += count;

    const FixedRect scissorRect = scissor();
    if (scissorRect.isNull()) {
        return;
    }
    FramebufferPair& pair = state->currentFramebufferPair();
    pair.scissorRect.merge(scissorRect);
    if (vertices == 0) {
        return;
    }
    // Quarter pixels, held inside 32 bits whatever the decoder computed.
    auto fixed = [](double quarters) {
        if (!(quarters > double(INT32_MIN))) return INT32_MIN; // NaN too
        return quarters < double(INT32_MAX) ? int32_t(quarters) : INT32_MAX;
    };
    FixedRect covered;
    for (size_t v = 0; v < vertices; v++) {
        const double x = positions[v * 4], y = positions[v * 4 + 1];
        covered.merge(FixedRect(fixed(std::trunc(x * 4)), fixed(std::trunc(y * 4)), fixed(std::ceil(x) * 4),
                                fixed(std::ceil(y) * 4)));
    }
    const FixedRect drawn = scissorRect.intersection(covered);
    if (!drawn.isNull()) {
        pair.drawColorRect.merge(drawn);
        if ((otherMode.L & OtherMode::zUpdate) != 0) pair.drawDepthRect.merge(drawn);
    }
}

void RDP::loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    setTileSize(tile, uls, ult, lrs, lrt);
    recordLoad(LoadOperation::Type::Tile, tile);
}

void RDP::loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt) {
    setTileSize(tile, uls, ult, lrs, dxt);
    recordLoad(LoadOperation::Type::Block, tile);
}

void RDP::loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    setTileSize(tile, uls, ult, lrs, lrt);
    recordLoad(LoadOperation::Type::TLUT, tile);
}

void RDP::recordLoad(LoadOperation::Type type, uint8_t tileIndex) {
    const uint8_t index = tileIndex & 7;
    const LoadTile& tile = tiles[index];
    LoadExtent e;
    if (!loadExtent(type, tile, texture, e)) {
        return;
    }
    // Bytes the memory does not hold are neither checked nor copied later.
    if (!readable(*state, e)) {
        return;
    }
    Workload& w = state->workload();
    const uint32_t number = uint32_t(w.drawData.loadOperations.size());
    if (state->developerMode()) {
        auto warn = [&](CommandWarning warning) {
            warning.indexKind = CommandWarning::LoadOperation;
            warning.index = number;
            w.commandWarnings.push_back(std::move(warning));
        };
        const unsigned imageSiz = texture.siz, tileSiz = tile.siz, n = number, t = index;
        if (type == LoadOperation::Type::Tile && imageSiz != tileSiz) {
            warn(CommandWarning::format("Load Operation #%u: RDP::loadTile called with texture image siz %u and tile "
                                        "descriptor #%u with siz %u. Pixel size mismatch might not work correctly.",
                                        n, imageSiz, t, tileSiz));
        } else if (type == LoadOperation::Type::Block && imageSiz != tileSiz) {
            warn(CommandWarning::format("Load Operation #%u: RDP::loadBlock called with texture image siz %u and tile "
                                        "descriptor #%u with siz %u. Pixel size mismatch might not work correctly.",
                                        n, imageSiz, t, tileSiz));
        } else if (type == LoadOperation::Type::TLUT) {
            if (imageSiz != Siz16) {
                warn(CommandWarning::format("Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz "
                                            "%u. Loading TLUTs that don't use 16-bit formats might not work correctly.",
                                            n, imageSiz));
            }
            if (tileSiz != 0) {
                warn(CommandWarning::format(
                    "Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u with siz %u. Loading "
                    "TLUTs that don't use 4-bit formats as their tile size might not work correctly.",
                    n, t, tileSiz));
            }
        }
    }

    checkLoad(*this, type, tile, e);

    LoadOperation operation;
    operation.type = type;
    operation.tile = tile;
    operation.texture = texture;
    operation.tileIndex = index;
    operation.uls = tile.uls;
    operation.ult = tile.ult;
    operation.lrs = tile.lrs;
    operation.lrt = tile.lrt;
    w.drawData.loadOperations.push_back(operation);
    state->updateDrawStatusAttribute(DrawAttribute::Texture);
}

void RDP::loadTileOperation(const LoadTile& tile, const LoadTexture& image, bool check) {
    LoadExtent e;
    if (!checkedOrToCopy(*this, LoadOperation::Type::Tile, tile, image, check, e)) {
        return;
    }
    const uint8_t* rdram = state->rdram;
    const uint32_t stride = uint32_t(tile.line) * 8;
    const uint32_t bytesPerWord = e.rgba32 ? 4 : 8;
    const uint32_t base = uint32_t(tile.tmem) * 8;
    for (uint32_t row = firstSurvivingRow(e.rows, stride, e.rgba32 ? TMEMHalf : TMEMBytes); row < e.rows; row++) {
        const uint64_t source = e.start + e.rowBytes * row;
        const uint32_t rowAddress = base + row * stride;
        const bool odd = (row & 1) != 0;
        for (uint32_t word = 0; word < e.words; word++) {
            writeTMEMWord(tmem, rdram, source + 8 * uint64_t(word), rowAddress + word * bytesPerWord, odd, e.rgba32);
        }
    }
}

void RDP::loadBlockOperation(const LoadTile& tile, const LoadTexture& image, bool check) {
    LoadExtent e;
    if (!checkedOrToCopy(*this, LoadOperation::Type::Block, tile, image, check, e)) {
        return;
    }
    // dxt (1.11) counts the rows: each time the counter passes a multiple
    // of 2048 a new row starts, with the other parity and line words on.
    const uint8_t* rdram = state->rdram;
    const uint32_t dxt = tile.lrt;
    const uint32_t lineBytes = uint32_t(tile.line) * 8;
    const uint32_t bytesPerWord = e.rgba32 ? 4 : 8;
    uint32_t address = uint32_t(tile.tmem) * 8;
    uint32_t counter = 0;
    bool odd = false;
    for (uint32_t word = 0; word < e.words; word++) {
        writeTMEMWord(tmem, rdram, e.start + 8 * uint64_t(word), address, odd, e.rgba32);
        address += bytesPerWord;
        counter += dxt;
        if (counter >= 2048) {
            const uint32_t passed = counter >> 11;
            odd = odd != ((passed & 1) != 0);
            address += passed * lineBytes;
            counter &= 2047;
        }
    }
}

void RDP::loadTLUTOperation(const LoadTile& tile, const LoadTexture& image, bool check) {
    LoadExtent e;
    if (!checkedOrToCopy(*this, LoadOperation::Type::TLUT, tile, image, check, e)) {
        return;
    }
    // Every entry fills a whole TMEM word with four copies of itself (for
    // RGBA32 two in each half, 4 bytes an entry).
    const uint8_t* rdram = state->rdram;
    const uint32_t stride = uint32_t(tile.line) * 32;
    const uint32_t base = uint32_t(tile.tmem) * 8;
    for (uint32_t row = firstSurvivingRow(e.rows, stride, e.rgba32 ? TMEMHalf : TMEMBytes); row < e.rows; row++) {
        const uint64_t source = e.start + e.rowBytes * row;
        const uint32_t rowAddress = base + row * stride;
        const uint32_t swap = (row & 1) != 0 ? 4 : 0;
        for (uint32_t entry = 0; entry < e.words; entry++) {
            const uint64_t at = source + 2 * uint64_t(entry);
            const uint8_t pair[2] = {rdram[at ^ 3], rdram[(at + 1) ^ 3]};
            if (e.rgba32) {
                const uint32_t to = ((rowAddress + entry * 4) & (TMEMHalf - 4)) ^ swap;
                for (uint32_t copy = 0; copy < 4; copy += 2) {
                    std::memcpy(tmem + to + copy, pair, 2);
                    std::memcpy(tmem + TMEMHalf + to + copy, pair, 2);
                }
            } else {
                const uint32_t to = (rowAddress + entry * 8) & (TMEMBytes - 8);
                for (uint32_t copy = 0; copy < 8; copy += 2) {
                    std::memcpy(tmem + to + copy, pair, 2);
                }
            }
        }
    }
}

void RDP::checkFramebufferOverlap(uint32_t tmemStart, uint32_t tmemWords, uint32_t tmemMask, uint32_t start,
                                  uint32_t end, uint32_t lineWidth, uint32_t rowCount, bool rgba32, bool makeTile) {
    if (!state->emulatorConfig().copyWithGPU) {
        return;
    }
    FramebufferManager& manager = state->framebufferManager;
    Framebuffer* fb = manager.findMostRecentContaining(start, end);
    if (fb == nullptr) {
        return;
    }
    FramebufferTile tile;
    const bool tileMade = makeTile && manager.makeFramebufferTile(fb, start, end, lineWidth, rowCount, tile, rgba32);
    manager.insertRegionsTMEM(fb->addressStart, tmemStart, std::min(tmemWords, TMEMWords), tmemMask, rgba32,
                              readsFramebuffer(*fb, start, end), tileMade ? &insertedRegions : nullptr);
    if (!tileMade) {
        return;
    }
    // The ids of a framebuffer's copies hold while neither the used stamp
    // nor the framebuffer's last write changed.
    if (fb->tileCopyUsedTimestamp != manager.getUsedTimestamp() ||
        fb->tileCopyWriteTimestamp != fb->lastWriteTimestamp) {
        fb->tileCopyIds.clear();
        fb->tileCopyUsedTimestamp = manager.getUsedTimestamp();
        fb->tileCopyWriteTimestamp = fb->lastWriteTimestamp;
    }
    const auto [entry, added] = fb->tileCopyIds.try_emplace(tile.hash(), 0);
    if (added) {
        entry->second = manager.findTileCopyId(tile.right - tile.left, tile.bottom - tile.top);
        state->pendingOperations.push_back(manager.makeTileCopyTMEM(entry->second, tile));
    }
    for (size_t position : insertedRegions) {
        FramebufferManager::RegionTMEM& region = manager.regionsTMEM[position];
        region.tile = tile;
        region.tileCopyId = entry->second;
    }
}

bool RDP::loadTileCopyCheck(uint8_t tileIndex, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    if (lrs < uls || lrt < ult || !state->emulatorConfig().copyWithGPU) {
        return false;
    }
    LoadExtent e;
    tileLoadExtent(sizedTile(tiles[tileIndex & 7], uls, ult, lrs, lrt), texture, e);
    const uint32_t start = uint32_t(e.start), end = uint32_t(e.end);
    checkImageOverlap(start, end);
    Framebuffer* fb = state->framebufferManager.findMostRecentContaining(start, end);
    if (fb == nullptr) {
        return false;
    }
    FramebufferTile framebufferTile;
    return state->framebufferManager.makeFramebufferTile(fb, start, end, e.lineWidth, e.rows, framebufferTile,
                                                         e.rgba32);
}

bool RDP::loadTileReplacementCheck(uint8_t tileIndex, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t a,
                                   uint8_t b, uint16_t c, uint16_t d, uint64_t& hash) {
    if (lrs < uls) {
        return false;
    }
    LoadExtent e;
    if (!tileLoadExtent(sizedTile(tiles[tileIndex & 7], uls, ult, lrs, lrt), texture, e) || !readable(*state, e)) {
        return false;
    }
    // The load's bytes as RDRAM holds them, then the caller's four fields.
    XXH3_state_t* stream = XXH3_createState();
    XXH3_64bits_reset(stream);
    XXH3_64bits_update(stream, state->rdram + e.start, size_t(e.end - e.start));
    XXH3_64bits_update(stream, &a, sizeof(a));
    XXH3_64bits_update(stream, &b, sizeof(b));
    XXH3_64bits_update(stream, &c, sizeof(c));
    XXH3_64bits_update(stream, &d, sizeof(d));
    hash = XXH3_64bits_digest(stream);
    XXH3_freeState(stream);
    TextureCache* cache = state->external.textureCache;
    return cache != nullptr && cache->hasReplacement(hash);
}

void RDP::updateCallTexcoords(float s, float t) {
    if (state->drawCall.tileCount == 0) {
        return;
    }
    updateCallTexcoordBounds(int32_t(s), int32_t(t), int32_t(std::ceil(s)), int32_t(std::ceil(t)));
}

void RDP::updateCallTexcoordBounds(int32_t minS, int32_t minT, int32_t maxS, int32_t maxT) {
    DrawCall& call = state->drawCall;
    DrawArray<DrawCallTile>& tiles = state->workload().drawData.callTiles;
    for (uint32_t i = call.tileIndex; i < call.tileIndex + call.tileCount; i++) {
        DrawCallTile& tile = tiles[i];
        tile.minTexcoordS = std::min(tile.minTexcoordS, minS);
        tile.minTexcoordT = std::min(tile.minTexcoordT, minT);
        tile.maxTexcoordS = std::max(tile.maxTexcoordS, maxS);
        tile.maxTexcoordT = std::max(tile.maxTexcoordT, maxT);
    }
}

} // namespace Veltra
