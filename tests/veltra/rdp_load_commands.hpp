// The three RDP texture loads by type, as a table of cases names them: the
// command, and the full sync's replay of a record into TMEM.
#pragma once

#include <cstdint>

#include "veltra/rdp.hpp"

namespace veltra_test {

// For a block load lrt is dxt.
inline void issueLoad(Veltra::RDP& rdp, Veltra::LoadOperation::Type type, uint8_t tile, uint16_t uls, uint16_t ult,
                      uint16_t lrs, uint16_t lrt) {
    switch (type) {
    case Veltra::LoadOperation::Type::Tile:
        rdp.loadTile(tile, uls, ult, lrs, lrt);
        break;
    case Veltra::LoadOperation::Type::Block:
        rdp.loadBlock(tile, uls, ult, lrs, lrt);
        break;
    case Veltra::LoadOperation::Type::TLUT:
        rdp.loadTLUT(tile, uls, ult, lrs, lrt);
        break;
    }
}

inline void replayLoad(Veltra::RDP& rdp, Veltra::LoadOperation::Type type, const Veltra::LoadTile& tile,
                       const Veltra::LoadTexture& image) {
    switch (type) {
    case Veltra::LoadOperation::Type::Tile:
        rdp.loadTileOperation(tile, image, false);
        break;
    case Veltra::LoadOperation::Type::Block:
        rdp.loadBlockOperation(tile, image, false);
        break;
    case Veltra::LoadOperation::Type::TLUT:
        rdp.loadTLUTOperation(tile, image, false);
        break;
    }
}

} // namespace veltra_test
