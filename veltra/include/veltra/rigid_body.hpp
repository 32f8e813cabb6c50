// Motion state of one matched transform between the previous and the current
// game frame, and its interpolation for the frames drawn in between.
#pragma once

#include <cstdint>

#include "veltra/math.hpp"

namespace Veltra {

struct RigidBody {
    // Interpolation modes of a transform group.
    enum Mode : uint8_t { Off = 0, On = 1, Automatic = 2 };

    DecomposedTransform decompositions[2];
    float4 linearVelocity;
    uint8_t currentDecomposition = 0;
    bool interpolateLinear = false;
    bool interpolateAngular = false;
    bool interpolateScale = false;
    bool interpolateSkew = false;
    bool interpolatePerspective = false;
    bool decompose = true;

    RigidBody() = default;

    void updateLinear(const float4x4& previous, const float4x4& current, uint8_t mode);
    void updateAngular(const float4x4& previous, const float4x4& current, uint8_t rotationMode, uint8_t scaleMode,
                       uint8_t skewMode);
    void updatePerspective(const float4x4& previous, const float4x4& current, uint8_t mode);
    void updateDecomposition(const float4x4& current, bool decompose);
    // The matrix at weight t (0: previous frame, 1: current frame).
    float4x4 lerp(float t, const float4x4& previous, const float4x4& current, bool spherical) const;
};

} // namespace Veltra
