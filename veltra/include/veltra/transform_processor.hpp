#pragma once

// The world transforms of the drawn picture: at the picture's weight (read
// as worldTransforms and worldMats), at the weight of the picture before it
// (prevWorldMats, for motion) and the inverse transposes of the first
// (invTWorldMats, for normals).

#include "veltra/interpolating_processor.hpp"

namespace Veltra {

class TransformProcessor : public InterpolatingProcessor {
public:
    // For every workload of the frame: a mapped one (with a previous frame)
    // gets worldTransformsInterp and prevWorldTransformsInterp, a matched
    // transform through its rigid body at the two weights and any other as
    // the game's; every workload gets invTWorldTransforms of the transforms
    // drawn.
    void process(const ProcessParams& params);
    // Three uploads per workload (the game's transforms for the first two
    // when it was not interpolated); always submitted, also empty.
    void upload(const ProcessParams& params);

    // The full 4 x 4 inverse, transposed; a singular matrix gives what the
    // division by its zero determinant gives.
    static float4x4 inverseTranspose(const float4x4& m) { return transpose(inverse(m)); }

private:
    static bool interpolates(const ProcessParams& params, const GameFrameMap::WorkloadMap& map) {
        return params.prevFrame != nullptr && map.mapped;
    }
};

} // namespace Veltra
