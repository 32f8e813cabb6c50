// The RDP's raw triangles: screen-space vertices the microcode decoded,
// appended to the draw data with the area they cover.

#include <cmath>
#include <cstdint>

#include "veltra/rdp.hpp"
#include "veltra/state.hpp"

namespace Veltra {

void RDP::drawTris(uint32_t count, const float* positions, const float* texcoords, const float* colors, uint8_t tile,
                   uint8_t level) {
    DrawCall& call = state->drawCall;
    // The level is the highest one used, counted from 0, so level 0 means one texture level.
    const uint8_t levels = uint8_t(level + 1);
    if (call.textureOn != 1 || call.textureTile != tile || call.textureLevels != levels) {
        call.textureOn = 1;
        call.textureTile = tile;
        call.textureLevels = levels;
        state->updateDrawStatusAttribute(DrawAttribute::Texture);
    }
    checkFramebufferPair();
    if (!state->currentFramebufferPair().inProjection(0, Projection::Type::Triangle)) {
        // Flushes only when the projection changes, so triangles that follow each other can gather
        // in one call.
        state->flush();
        state->currentFramebufferPair().changeProjection(0, Projection::Type::Triangle);
    }
    const bool changed = state->checkDrawState();
    call.minWorldMatrix = 0;
    call.maxWorldMatrix = 0;
    if (changed) {
        state->loadDrawState();
    }

    // Widened before multiplying so that a large count cannot wrap. Each vertex takes 4 position,
    // 2 texture and 4 colour floats.
    const size_t vertices = size_t(count) * 3;
    DrawData& data = state->workload().drawData;
    data.rdpPositions.append(positions, vertices * 4);
    data.rdpTexcoords.append(texcoords, vertices * 2);
    data.rdpColors.append(colors, vertices * 4);
    call.triangleCount += count;

    const FixedRect scissorRect = scissor();
    // The triangles are already in the draw data by now; without a scissor only the area tracking
    // is skipped.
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
        // Written as a negated comparison because every comparison with NaN is false.
        if (!(quarters > double(INT32_MIN))) return INT32_MIN; // NaN too
        return quarters < double(INT32_MAX) ? int32_t(quarters) : INT32_MAX;
    };
    FixedRect covered;
    for (size_t v = 0; v < vertices; v++) {
        const double x = positions[v * 4], y = positions[v * 4 + 1];
        // The upper-left corner is cut to a quarter pixel, the lower-right raised to a whole one:
        // x 10.3 gives 41 on the left and 44 on the right.
        covered.merge(FixedRect(fixed(std::trunc(x * 4)), fixed(std::trunc(y * 4)), fixed(std::ceil(x) * 4),
                                fixed(std::ceil(y) * 4)));
    }
    const FixedRect drawn = scissorRect.intersection(covered);
    if (!drawn.isNull()) {
        pair.drawColorRect.merge(drawn);
        if ((otherMode.L & OtherMode::zUpdate) != 0) pair.drawDepthRect.merge(drawn);
    }
}

} // namespace Veltra
