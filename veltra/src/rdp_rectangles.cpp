// The RDP's rectangles: fill and texture rectangles, and the quad each
// becomes in the draw data with the texels its visible part samples.

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "veltra/options.hpp"
#include "veltra/rdp.hpp"
#include "veltra/state.hpp"

namespace Veltra {

namespace {

// The other mode's high-word bit of the copy and fill cycle types.
constexpr uint32_t CopyOrFillBit = 1u << 21;

} // namespace

// Uses the alignment held in rectAlign at the time of the call; the overload below takes one from
// its caller instead.
void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    const ExtendedAlignment alignment = rectAlign;
    fillRect(ulx, uly, lrx, lry, alignment);
}

void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const ExtendedAlignment& alignment) {
    // This test has to come before the rounding below: with ulx 42 and lrx 40, the rounded lrx of
    // 43 would pass. Equal corners go on, and in copy and fill modes they still cover a pixel, as
    // 40 to 40 becomes 40 to 43.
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
    // The call's texture fields are written, and the attribute flagged, only when one differs, so
    // a run of rectangles from the same tile does not mark the texture state as changed each time.
    if (call.textureOn != 1 || call.textureTile != tile || call.textureLevels != 1) {
        call.textureOn = 1;
        call.textureTile = tile;
        call.textureLevels = 1;
        state->updateDrawStatusAttribute(DrawAttribute::Texture);
    }
    // The lower-right corner is widened here because drawRect rounds only the upper-left one. A
    // copy-mode step of 4096 (4.0) becomes 1024 (1.0).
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
        // Drops the quarter-pixel fraction before the offsets are added: 42 becomes 40.
        ulx &= ~3;
        uly &= ~3;
    }
    const int32_t x0 = ulx + a.leftOffset;
    const int32_t y0 = uly + a.topOffset;
    int32_t x1 = lrx + a.rightOffset;
    int32_t y1 = lry + a.bottomOffset;
    const FixedRect scissorRect = scissor();
    // Closes a gap of up to one pixel (4 quarters) at the right and bottom: with the scissor
    // ending at 1280, an x1 of 1276 becomes 1280. The test on x0 and y0 keeps a rectangle that
    // starts at or past the scissor's edge from being turned inside out.
    if (state->enhancementConfig().fixRectLR && !scissorRect.isNull()) {
        if (std::abs(scissorRect.lrx - x1) < 5 && x0 < scissorRect.lrx) x1 = scissorRect.lrx;
        if (std::abs(scissorRect.lry - y1) < 5 && y0 < scissorRect.lry) y1 = scissorRect.lry;
    }
    const FixedRect rect(movedFromOrigin(x0, a.leftOrigin), y0, movedFromOrigin(x1, a.rightOrigin), y1);
    // Leaves before anything is flushed or recorded, so an empty rectangle has no effect on the
    // draw state.
    if (rect.isEmpty()) {
        return;
    }

    checkFramebufferPair();
    // Unlike drawTris, this flushes for every rectangle: the call holds one rect and one pair of
    // steps, which are overwritten below, so two rectangles cannot share it.
    state->flush();
    FramebufferPair& pair = state->currentFramebufferPair();
    if (!pair.inProjection(0, Projection::Type::Rectangle)) {
        pair.changeProjection(0, Projection::Type::Rectangle);
    }
    // Without a scissor no area is recorded. With one, the colour area grows by the clipped
    // rectangle, and the depth area only when the other mode updates depth.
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
        // Both terms are brought to 12 fraction bits, then shifted down to 5. Start 16 (half a
        // texel) with step 1024 over 320 pixels gives (2048 + 1310720) >> 7 = 10256, or 320.5
        // texels.
        return float((int64_t(start) * 128 + int64_t(x) * step * 4) >> 7) / 32.0f;
    };
    int32_t w = rect.width(true, true);
    int32_t h = rect.height(true, true);
    // In a flipped rectangle s advances down the screen and t across it, so s takes its step count
    // from the height.
    if (flip) std::swap(w, h);
    // A top edge off the pixel grid moves t on by one whole step: dtdy 1024 gives 1.0 texel.
    const float a0 = (y0 & 3) != 0 ? float(dtdy >> 5) / 32.0f : 0.0f;
    const float s0 = float(s) / 32.0f;
    const float t0 = float(t) / 32.0f + a0;
    const float s1 = along(s, dsdx, w);
    const float t1 = along(t, dtdy, h) + a0;

    Workload& workload = state->workload();
    // Two triangles over the full -1 to 1 range, in the order top left, top right, bottom left,
    // bottom right, top right, bottom left. The texture coordinates below must follow the same
    // order; where the quad lands comes from call.rect.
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
    // Distances in pixels from the rectangle's own corner, so the coordinates continue from s and
    // t. A rectangle from 0 to 320 clipped to 40 to 200 with step 1024 samples s from 40 to 200.
    int32_t dx = visible.left(true) - rect.left(true), dy = visible.top(true) - rect.top(true);
    int32_t dx1 = visible.right(true) - rect.left(true), dy1 = visible.bottom(true) - rect.top(true);
    if (flip) {
        std::swap(dx, dy);
        std::swap(dx1, dy1);
    }
    updateCallTexcoords(along(s, dsdx, dx), along(t, dtdy, dy) + a0);
    updateCallTexcoords(along(s, dsdx, dx1), along(t, dtdy, dy1) + a0);
}

} // namespace Veltra
