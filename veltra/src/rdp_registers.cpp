// The RDP's register commands: the images, the combiner, the tiles, the
// colours, the other mode, the scissor, the conversion and key values, the
// extended forcing flags and the register stacks.

#include <algorithm>

#include "drimzel/log.hpp"
#include "veltra/rdp.hpp"
#include "veltra/state.hpp"

namespace Veltra {

namespace {

// Red is in the top byte and alpha in the lowest: 0xFF8000FF becomes 1.0, about 0.502, 0.0 and
// 1.0.
interop::float4 colorFromWord(uint32_t color) {
    return {float((color >> 24) & 0xFF) / 255.0f, float((color >> 16) & 0xFF) / 255.0f,
            float((color >> 8) & 0xFF) / 255.0f, float(color & 0xFF) / 255.0f};
}

// The lower bound first, then the upper one.
int32_t clampToBounds(int64_t value, int32_t lower, int32_t upper) {
    // With reversed bounds the upper one wins: 5 held to 10 and 8 gives 8, where std::clamp would
    // be undefined. The 64-bit value lets callers add up offsets without overflow before the
    // result is narrowed.
    return int32_t(std::min<int64_t>(std::max<int64_t>(value, lower), upper));
}

// The size counts live entries and must be at least 1, as the top sits at size - 1. The new top
// starts as a copy of the old one, so the current value stays the same and callers need not flag
// an attribute. On a full stack the push does nothing.
template <typename T>
void pushStack(T* stack, int32_t& size) {
    if (size < RDP::StackDepth) {
        stack[size] = stack[size - 1];
        size++;
    }
}

// The bottom entry is never removed, which keeps size - 1 a valid index for the setters. The
// result tells the caller whether the top moved, and so whether to flag the attribute.
bool popStack(int32_t& size) {
    if (size > 1) {
        size--;
        return true;
    }
    return false;
}

} // namespace

void RDP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    if (width > WidestColorImage) {
        // Limits the warning to the first refusal, since a display list can repeat the same
        // command every frame.
        if (!colorImageRefused) {
            colorImageRefused = true;
            drimzel::log::warning(drimzel::log::render,
                                  "Colour image refused: %u pixels wide at 0x%08X, wider than any video mode (%u); "
                                  "the colour image before it stays (later refusals are not reported).",
                                  uint32_t(width), maskAddress(address), uint32_t(WidestColorImage));
        }
        return;
    }
    const LoadTexture image{maskAddress(address), fmt, siz, width};
    // The address is masked before the comparison, so two spellings of one address do not count as
    // a change. The flag is only raised here, never lowered, so setting the same image again keeps
    // an earlier change pending.
    if (image != colorImage) {
        colorImage = image;
        colorImageChanged = true;
    }
}

void RDP::setDepthImage(uint32_t address) {
    const uint32_t masked = maskAddress(address);
    // Follows the same rule as the colour image: masked first, and flagged only on a real change.
    if (masked != depthImageAddress) {
        depthImageAddress = masked;
        depthImageChanged = true;
    }
}

// Flags the texture state even when the image is the same as before, as there is no comparison
// here.
void RDP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    texture = LoadTexture{maskAddress(address), fmt, siz, width};
    state->updateDrawStatusAttribute(DrawAttribute::Texture);
}

void RDP::setCombine(uint64_t combine) {
    // The low half of the command goes first: 0x0000000100000002 splits into 2 and 1. Only a
    // difference from the top of the stack flags the combiner.
    const interop::ColorCombiner words{uint32_t(combine), uint32_t(combine >> 32)};
    interop::ColorCombiner& top = combineStack[combineStackSize - 1];
    if (words.L != top.L || words.H != top.H) {
        top = words;
        state->updateDrawStatusAttribute(DrawAttribute::Combine);
    }
}

void RDP::setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette, uint8_t cmt,
                  uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts) {
    // The mask keeps the index within 0 to 7, so tile 9 writes tile 1. The bounds are left alone,
    // as setTileSize writes those separately.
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
    // Changes only the four bounds; the format and addressing from setTile stay in force.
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

// A hash of 0 stands for no replacement, and going through the setter also flags the texture
// state.
void RDP::clearTileReplacementHash(uint8_t tile) { setTileReplacementHash(tile, 0); }

void RDP::setEnvColor(uint32_t color) {
    // Overwrites the top entry only, so a later pop brings back the colour that was set before the
    // push. The other colour setters work the same way.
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
    // The LOD values have no size of their own and share the colour's index, so both must be
    // written, pushed and popped together. A lodFrac of 128 gives 0.5 and 255 stays just below 1;
    // a minLevel of 16 gives 0.5.
    primLODStack[primColorStackSize - 1] = {float(lodFrac) / 256.0f, float(minLevel) / 32.0f, 0.0f, 0.0f};
    state->updateDrawStatusAttribute(DrawAttribute::PrimColor);
}

void RDP::setFillColor(uint32_t color) {
    // Kept as the raw word, while the other colours are split into four floats.
    fillColorStack[fillColorStackSize - 1] = color;
    state->updateDrawStatusAttribute(DrawAttribute::FillColor);
}

void RDP::setOtherMode(uint32_t high, uint32_t low) {
    if (high != otherMode.H || low != otherMode.L) {
        // The arguments come high word first, but the struct is filled low word first.
        otherMode = {low, high};
        state->updateDrawStatusAttribute(DrawAttribute::OtherMode);
    }
}

void RDP::setPrimDepth(uint16_t z, uint16_t dz) {
    // The top bit of z is dropped, so 0x7FFF gives 1.0 and 0x8000 gives 0. The full 16 bits of dz
    // are scaled to 0 to 1.
    primDepthStack[primDepthStackSize - 1] = {float(z & 0x7FFF) / 32767.0f, float(dz) / 65535.0f, 0.0f, 0.0f};
    state->updateDrawStatusAttribute(DrawAttribute::PrimDepth);
}

void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    const ExtendedAlignment alignment = scissorAlign;
    setScissor(mode, ulx, uly, lrx, lry, alignment);
}

void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& a) {
    // The origins are resolved against the colour image that is current now; a later setColorImage
    // does not move a scissor already stored.
    const int64_t width = colorImage.width;
    // An origin counts in 1024ths of the width and the move in quarter pixels, hence the shift by
    // 8: at width 320, origin 512 gives 640, or pixel 160. An origin of 0x800 or more moves
    // nothing.
    const int64_t leftMove = a.leftOrigin < 0x800 ? (width * a.leftOrigin) >> 8 : 0;
    const int64_t rightMove = a.rightOrigin < 0x800 ? (width * a.rightOrigin) >> 8 : 0;
    const int32_t top = scissorStackSize - 1;
    // Offsets and moves are summed in 64 bits and then held to the alignment's bounds. Only the
    // side edges have an origin; top and bottom take just their offset.
    scissorStack[top] = FixedRect(clampToBounds(int64_t(ulx) + a.leftOffset + leftMove, a.leftBound, a.rightBound),
                                  clampToBounds(int64_t(uly) + a.topOffset, a.topBound, a.bottomBound),
                                  clampToBounds(int64_t(lrx) + a.rightOffset + rightMove, a.leftBound, a.rightBound),
                                  clampToBounds(int64_t(lry) + a.bottomOffset, a.topBound, a.bottomBound));
    scissorModeStack[top] = mode;
    // The origins are kept at the same index as the rectangle, so a pop restores both together.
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
    // Sets only the red channel, 255 becoming 1.0; green and blue keep their values until
    // setKeyGB.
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
    // The flags share one byte: bit 0 here, bits 1 and 2 for the bilerp mode and bit 3 for the LOD
    // scale. Each setter clears just its own bits first.
    extendedFlags = uint8_t((extendedFlags & ~1u) | (force ? 1u : 0u));
    state->updateDrawStatusAttribute(DrawAttribute::ExtendedDrawFlags);
}

void RDP::forceTrueBilerp(uint8_t mode) {
    // The mode is cut to two bits, so it cannot spill into bit 3: mode 2 is stored as 4, and mode
    // 5 as 2, the same as mode 1.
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
    // Must run before pushStack, which raises the shared size. The limit is the same one pushStack
    // checks, so on a full stack neither array is touched.
    if (primColorStackSize < StackDepth) {
        primLODStack[primColorStackSize] = primLODStack[primColorStackSize - 1];
    }
    pushStack(primColorStack, primColorStackSize);
}

void RDP::popPrimColor() {
    // Lowering the shared size brings back the colour and its LOD values at once.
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
    // The mode and origins are copied before pushStack raises the size they share with the
    // rectangle, under the same depth limit.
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

} // namespace Veltra
