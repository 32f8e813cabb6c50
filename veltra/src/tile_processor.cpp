/*
 * Blends the tile rectangles of matched tiles between a base position and the game's own for an
 * in-between frame, then uploads them. process has to run before upload, which sends the lists
 * process filled; both skip everything without a previous frame and skip workloads that are not
 * mapped.
 */
#include "veltra/tile_processor.hpp"

#include <algorithm>

namespace Veltra {

void TileProcessor::process(const ProcessParams& params) {
    if (params.prevFrame == nullptr) {
        return;
    }
    const float weight = params.curFrameWeight;
    forEachWorkload(params, [weight](uint32_t, Workload& workload, const GameFrameMap::WorkloadMap& map) {
        if (!map.mapped) {
            return;
        }
        DrawData& d = workload.drawData;
        // Copying the whole list first gives unmatched tiles the game's values and keeps both
        // lists equally long.
        d.rdpTilesInterp = d.rdpTiles;
        // A map shorter than the tile list leaves the tiles past it as the
        // game drew them.
        const size_t count = std::min(d.rdpTiles.size(), map.tiles.size());
        for (size_t i = 0; i < count; i++) {
            const GameFrameMap::TileMap& tileMap = map.tiles[i];
            if (!tileMap.matched) {
                continue;
            }
            const interop::RDPTile& game = d.rdpTiles[i];
            interop::RDPTile& tile = d.rdpTilesInterp[i];
            // Weight 0 gives the base and weight 1 the game's value: from base 10 to 20 at weight
            // 0.25 the result is 12.5.
            tile.uls = tileMap.base.x + (game.uls - tileMap.base.x) * weight;
            tile.ult = tileMap.base.y + (game.ult - tileMap.base.y) * weight;
            tile.lrs = tileMap.base.z + (game.lrs - tileMap.base.z) * weight;
            tile.lrt = tileMap.base.w + (game.lrt - tileMap.base.w) * weight;
        }
    });
}

void TileProcessor::upload(const ProcessParams& params) {
    if (params.prevFrame == nullptr) {
        return;
    }
    beginUploads();
    forEachWorkload(params, [this](uint32_t, Workload& workload, const GameFrameMap::WorkloadMap& map) {
        if (map.mapped) {
            // process made the list a copy of the game's, of its length.
            const DrawArray<interop::RDPTile>& tiles = workload.drawData.rdpTilesInterp;
            addUpload(workload.drawBuffers.rdpTilesBuffer, tiles.data(), tiles.size(), sizeof(interop::RDPTile));
        }
    });
    submitUploads(params.worker, false);
}

} // namespace Veltra
