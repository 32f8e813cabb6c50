#pragma once

// RDP tiles with their texture coordinates (uls, ult, lrs, lrt) at the
// drawn picture's weight, for the workloads that frame matching mapped; the
// raster shaders read them as RDPTiles. Unmapped workloads keep what their
// own draw-data upload put there.

#include "veltra/interpolating_processor.hpp"

namespace Veltra {

class TileProcessor : public InterpolatingProcessor {
public:
    // rdpTilesInterp of every mapped workload: the game's tiles, a matched
    // tile's coordinates moved from the map's base toward the game's by
    // curFrameWeight. Nothing without a previous frame.
    void process(const ProcessParams& params);
    // One upload of rdpTilesInterp per mapped workload; nothing is
    // submitted when there is none.
    void upload(const ProcessParams& params);
};

} // namespace Veltra
