/*
 * Gathers the draws of a framebuffer pair into projections and answers questions about the result.
 * Storage is reused between rounds, so the counters, not the vector sizes, tell which entries are
 * live. A pair is reset, changeProjection opens a projection, and game calls are then filled into
 * a slot and committed.
 */
#include "veltra/framebuffer_pair.hpp"

namespace Veltra {

// The light and game-call vectors keep their old contents; only the counts make them empty.
void Projection::reset() {
    type = Type::None;
    transformsIndex = 0;
    gameCallCount = 0;
    pointLightCount = 0;
    scissorRect.reset();
    lightManager.reset();
}

void Projection::addGameCall(const GameCall& gameCall) {
    nextGameCall() = gameCall;
    commitGameCall();
}

void Projection::addPointLight(const interop::PointLight& light) {
    // Room must exist before the write, because the light is stored by index rather than pushed.
    adjustVector(pointLights, pointLightCount + 1);
    pointLights[pointLightCount] = light;
    pointLightCount++;
}

const char* FramebufferPair::flushReasonText(FlushReason reason) {
    switch (reason) {
    case FlushReason::SampledColorImage:
        return "The next framebuffer pair samples from this color image.";
    case FlushReason::SampledDepthImage:
        return "The next framebuffer pair samples from this depth image.";
    case FlushReason::ColorImageChanged:
        return "The color image was changed.";
    case FlushReason::DepthImageChanged:
        return "The depth image was changed.";
    case FlushReason::DisplayListsDone:
        return "All display lists were processed.";
    case FlushReason::Unknown:
        break;
    }
    // Reached for Unknown and for values outside the enumeration.
    return "No valid reason provided.";
}

void FramebufferPair::reset() {
    depthFromColor = false;
    flushReason = FlushReason::Unknown;
    displayListAddress = 0;
    displayListCounter = 0;
    projectionCount = 0;
    gameCallCount = 0;
    depthRead = false;
    depthWrite = false;
    syncRequired = false;
    // Starts true, unlike the other flags, so it holds for a pair without draws.
    fillRectsOnly = true;
    for (uint32_t& count : ditherPatternCalls) {
        count = 0;
    }
    discards.clear();
    startOperations.clear();
    endOperations.clear();
    scissorRect.reset();
    drawColorRect.reset();
    drawDepthRect.reset();
}

uint32_t FramebufferPair::changeProjection(uint32_t transformsIndex, Projection::Type type) {
    projectionCount++;
    // Projections past the count keep their game-call storage for reuse, so
    // the array only grows.
    if (projections.size() < projectionCount) {
        if (projections.capacity() < projectionCount) {
            // Reserves double to make growth rare: a count of 5 with room for 4 reserves 10.
            // Growth moves the projections, so references to them must not be kept across this
            // call.
            projections.reserve(2 * projectionCount);
        }
        projections.resize(projectionCount);
    }
    Projection& projection = projections[projectionCount - 1];
    // The slot may hold state from an earlier round.
    projection.reset();
    projection.type = type;
    projection.transformsIndex = transformsIndex;
    return projectionCount - 1;
}

void FramebufferPair::addGameCall(const GameCall& gameCall) {
    nextGameCall() = gameCall;
    commitGameCall();
}

// Operations count as content even without draws.
bool FramebufferPair::isEmpty() const { return gameCallCount == 0 && startOperations.empty() && endOperations.empty(); }

// Answers false only for a pair with a single game call, drawn in a rectangle projection, whose
// blender bits match one of the two patterns below.
bool FramebufferPair::earlyPresentCandidate() const {
    if (gameCallCount != 1 || projectionCount == 0) {
        return true;
    }
    for (uint32_t i = 0; i < projectionCount; i++) {
        const Projection& projection = projections[i];
        if (projection.gameCallCount == 0 || projection.type != Projection::Type::Rectangle) {
            continue;
        }
        const interop::OtherMode& otherMode = projection.gameCalls[0].callDesc.otherMode;
        int32_t blendCycles = 0;
        switch (cycleType(otherMode)) {
        case 0:
            blendCycles = 1;
            break;
        case OtherMode::cycleTwo:
            blendCycles = 2;
            break;
        default:
            break;
        }
        // Without forceBlender the last cycle does not count: two become one, and one becomes
        // none, which skips the patterns.
        if ((otherMode.L & OtherMode::forceBlender) == 0) {
            blendCycles = blendCycles > 0 ? blendCycles - 1 : 0;
        }
        if (blendCycles == 0) {
            continue;
        }
        if ((otherMode.L & 0x0CCC0000u) == 0x0C840000u) {
            return false;
        }
        // Since zero was skipped above, this pattern applies only when two blend cycles remain.
        if ((otherMode.L & 0x03330000u) == 0x03210000u && blendCycles != 1) {
            return false;
        }
    }
    return true;
}

} // namespace Veltra
