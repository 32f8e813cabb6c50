#include "veltra/rigid_body.hpp"

#include <algorithm>
#include <cmath>

namespace Veltra {

void RigidBody::updateLinear(const float4x4& previous, const float4x4& current, uint8_t mode) {
    if (mode != Automatic) {
        interpolateLinear = (mode == On);
        linearVelocity = float4();
        return;
    }
    // Interpolate a step that continues the previous one (up to ten times its
    // length) or is short; a sudden jump in a new direction is a teleport.
    const float4 d = current[3] - previous[3];
    const float3 v = linearVelocity.xyz();
    const float lv = std::max(length(v), 1e-6f);
    const float ld = length(d.xyz());
    const float cosine = dot(d.xyz() / std::max(ld, 1e-6f), v / lv);
    const float r = ld / std::max(cosine, 1e-6f);
    interpolateLinear = (r < 5.0f) || (r / lv < 10.0f);
    linearVelocity = d;
}

void RigidBody::updateAngular(const float4x4&, const float4x4&, uint8_t rotationMode, uint8_t scaleMode,
                              uint8_t skewMode) {
    interpolateScale = (scaleMode == On);
    interpolateSkew = (skewMode == On);
    if (rotationMode == Automatic) {
        interpolateAngular = true;
        interpolateScale = interpolateScale || (scaleMode == Automatic);
        interpolateSkew = interpolateSkew || (skewMode == Automatic);
    } else {
        interpolateAngular = (rotationMode == On);
    }
}

void RigidBody::updatePerspective(const float4x4&, const float4x4&, uint8_t mode) {
    interpolatePerspective = (mode == On);
}

void RigidBody::updateDecomposition(const float4x4& current, bool decompose_) {
    const uint8_t next = currentDecomposition ^ 1;
    decompositions[next] = decompose_ ? DecomposedTransform(current) : DecomposedTransform();
    currentDecomposition = next;
    decompose = decompose_;
}

float4x4 RigidBody::lerp(float t, const float4x4& previous, const float4x4& current, bool spherical) const {
    const DecomposedTransform& b = decompositions[currentDecomposition];
    DecomposedTransform a = decompositions[currentDecomposition ^ 1];
    if (!(decompose && a.valid && b.valid)) {
        return lerpMatrixComponents(previous, current, interpolateLinear, interpolateAngular, interpolatePerspective,
                                    t);
    }

    if (a.flipped != b.flipped) {
        // Re-express the previous frame with the other handedness: a half-turn
        // about axis k together with the negation of the other two scale
        // components (and of the shears that couple axis k with one of them)
        // gives the same matrix. Keep the form whose rotation is nearest.
        float best = std::fabs(dot(a.rotation, b.rotation));
        const quaternion rotation = a.rotation;
        const float3 scale = a.scale;
        const float3 skew = a.skew;
        for (int k = 0; k < 3; ++k) {
            quaternion halfTurn(0.0f, 0.0f, 0.0f, 0.0f);
            halfTurn[k] = 1.0f;
            const quaternion candidate = mul(rotation, halfTurn);
            const float value = std::fabs(dot(candidate, b.rotation));
            if (value > best) {
                best = value;
                a.rotation = candidate;
                float3 sign(-1.0f);
                sign[k] = 1.0f;
                a.scale = scale * sign;
                // skew.x couples y and z, skew.y x and z, skew.z x and y.
                a.skew = skew * float3(sign.y * sign.z, sign.x * sign.z, sign.x * sign.y);
            }
        }
    }

    const DecomposedTransform r = lerpTransforms(a, b, t, interpolateLinear, interpolateAngular, interpolateScale,
                                                 interpolateSkew, interpolatePerspective, spherical);
    return recomposeMatrix(r.rotation, r.scale, r.skew, r.translation, r.perspective);
}

} // namespace Veltra
