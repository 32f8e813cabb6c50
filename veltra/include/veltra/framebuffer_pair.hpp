// A framebuffer pair: one run of drawing into one colour image and one depth
// image, split into projections, each holding the game calls drawn under it.
// Pairs, projections, game calls and point lights are reused from workload to
// workload: only the first count elements of each array are live, and the
// arrays grow but never shrink.
#pragma once

#include <cstdint>
#include <vector>

#include "veltra/draw_call.hpp"
#include "veltra/framebuffer_operation.hpp"
#include "veltra/interop_types.hpp"
#include "veltra/light_manager.hpp"
#include "veltra/math.hpp"
#include "veltra/shader_description.hpp"

namespace Veltra {

constexpr uint32_t cycleType(const interop::OtherMode& otherMode) {
    return (otherMode.H >> OtherMode::cycleTypeShift) & 3;
}

// Makes v hold at least n elements: when its capacity is below n it is
// reallocated to 2n, then it is extended to n default elements. It never
// shrinks, so elements past the live count keep their storage for reuse.
template <typename T>
void adjustVector(std::vector<T>& v, size_t n) {
    if (v.capacity() < n) {
        v.reserve(2 * n);
    }
    if (v.size() < n) {
        v.resize(n);
    }
}

// One draw call as frame matching and drawing keep it.
struct GameCall {
    DrawCall callDesc;
    ShaderDescription shaderDesc; // filled at full sync
    uint32_t rectIndexStart = 0;  // calls of non-viewport projections
    uint32_t triIndexStart = 0;   // calls of viewport projections
    uint32_t highlightColor = 0;  // 0: none
    bool interpolationEnabled = false;
};

struct Projection {
    enum class Type : uint32_t {
        None = 0,
        Perspective = 1,
        Orthographic = 2,
        Rectangle = 3,
        Triangle = 4,
    };

    Type type = Type::None;
    uint32_t transformsIndex = 0;
    std::vector<GameCall> gameCalls;
    uint32_t gameCallCount = 0;
    LightManager lightManager;
    std::vector<interop::PointLight> pointLights;
    uint32_t pointLightCount = 0;
    FixedRect scissorRect;

    void reset();
    void addGameCall(const GameCall& gameCall);
    // The live slot the next call goes to, for callers that fill it in place;
    // the count grows once the call is complete (commitGameCall).
    GameCall& nextGameCall();
    void commitGameCall();
    void addPointLight(const interop::PointLight& light);
    bool usesViewport() const { return type == Type::Perspective || type == Type::Orthographic; }
};

struct FramebufferPairImage {
    uint32_t address = 0;
    uint8_t fmt = 0;
    uint8_t siz = 0;
    uint16_t width = 0;
    bool reloadFromRam = false;
};

struct FramebufferPair {
    enum class FlushReason : uint32_t {
        Unknown = 0,
        SampledColorImage = 1,
        SampledDepthImage = 2,
        ColorImageChanged = 3,
        DepthImageChanged = 4,
        DisplayListsDone = 5,
    };

    // The debugger's text of a reason; an unknown value reads as Unknown's.
    static const char* flushReasonText(FlushReason reason);

    FramebufferPairImage colorImage;
    FramebufferPairImage depthImage; // only address and reloadFromRam are used
    bool depthFromColor = false;
    uint32_t displayListAddress = 0;
    uint64_t displayListCounter = 0;
    std::vector<Projection> projections;
    uint32_t projectionCount = 0;
    uint32_t gameCallCount = 0;
    bool depthRead = false;
    bool depthWrite = false;
    bool syncRequired = false;
    bool fillRectsOnly = true;
    std::vector<uint32_t> discards;
    std::vector<FramebufferOperation> startOperations;
    std::vector<FramebufferOperation> endOperations;
    uint32_t ditherPatternCalls[4] = {};
    FixedRect scissorRect;
    FixedRect drawColorRect;
    FixedRect drawDepthRect;
    FlushReason flushReason = FlushReason::Unknown;

    void reset();
    uint32_t changeProjection(uint32_t transformsIndex, Projection::Type type);
    bool inProjection(uint32_t transformsIndex, Projection::Type type) const {
        if (projectionCount == 0) {
            return false;
        }
        const Projection& last = projections[projectionCount - 1];
        return last.transformsIndex == transformsIndex && last.type == type;
    }
    // The caller has made a projection first.
    void addGameCall(const GameCall& gameCall);
    // The same through the last projection's next slot: fill the call there,
    // then commit it.
    GameCall& nextGameCall();
    void commitGameCall();
    bool isEmpty() const;
    // Whether the pair may be shown before the VI asks for it: not when it
    // is a lone translucent fill over the previous picture.
    bool earlyPresentCandidate() const;
};

// Filled once per draw call: kept here so that the display-list thread's
// per-call path is inlined.
inline GameCall& Projection::nextGameCall() {
    adjustVector(gameCalls, gameCallCount + 1);
    return gameCalls[gameCallCount];
}

inline void Projection::commitGameCall() {
    const GameCall& gameCall = gameCalls[gameCallCount];
    gameCallCount++;
    if (!gameCall.callDesc.scissorRect.isNull()) {
        scissorRect.merge(gameCall.callDesc.scissorRect);
    }
}

inline GameCall& FramebufferPair::nextGameCall() { return projections[projectionCount - 1].nextGameCall(); }

inline void FramebufferPair::commitGameCall() {
    Projection& projection = projections[projectionCount - 1];
    const GameCall& gameCall = projection.gameCalls[projection.gameCallCount];
    const interop::OtherMode& otherMode = gameCall.callDesc.otherMode;
    depthRead = depthRead || (otherMode.L & OtherMode::zCompare) != 0;
    depthWrite = depthWrite || (otherMode.L & OtherMode::zUpdate) != 0;
    fillRectsOnly =
        fillRectsOnly && projection.type == Projection::Type::Rectangle && cycleType(otherMode) == OtherMode::cycleFill;
    gameCallCount++;
    ditherPatternCalls[(otherMode.H >> 6) & 3]++;
    projection.commitGameCall();
}

} // namespace Veltra
