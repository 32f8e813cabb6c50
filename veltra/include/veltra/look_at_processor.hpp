#pragma once

// The look-at directions of texture generation at the drawn picture's
// weight, for the workloads that frame matching mapped; the RSP process pass
// reads them as rspLookAtVector.

#include "veltra/interpolating_processor.hpp"

namespace Veltra {

class LookAtProcessor : public InterpolatingProcessor {
public:
    // rspLookAtVectorInterp of every mapped workload: the game's look-ats, a
    // matched one moved back by (1 - curFrameWeight) of its change since the
    // previous frame (weight 0 gives the previous frame's vectors). Nothing
    // without a previous frame.
    void process(const ProcessParams& params);
    // One upload of rspLookAtVectorInterp per mapped workload; nothing is
    // submitted when there is none.
    void upload(const ProcessParams& params);
};

} // namespace Veltra
