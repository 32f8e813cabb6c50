#pragma once

// A piece of GPU work on framebuffers that the display-list side decides on
// and the GPU carries out in order with the drawing: CPU changes drawn into
// a render target (type 1), a framebuffer region copied into a tile-copy
// texture (type 2), or a tile copy reinterpreted under another pixel size,
// format or palette (type 3). Lists hold the records by value; each record
// has room for every payload and type names the one that holds.

#include <cstdint>

#include "veltra/framebuffer.hpp"
#include "veltra/interop_types.hpp"

namespace Veltra {

struct FramebufferOperation {
    enum class Type : uint32_t {
        None = 0,
        WriteChanges = 1,
        TileCopy = 2,
        Reinterpretation = 3,
    };

    struct WriteChanges {
        uint32_t address = 0;  // the framebuffer's addressStart
        uint64_t changeId = 0; // a change of the pool passed to recording
    };

    struct TileCopy {
        uint32_t address = 0;
        uint64_t tileCopyId = 0;
        FramebufferTile tile;
    };

    struct Reinterpretation {
        uint64_t srcId = 0;
        uint8_t srcSiz = 0;
        uint8_t srcFmt = 0;
        uint64_t dstId = 0;
        uint8_t dstSiz = 0;
        uint8_t dstFmt = 0;
        bool ulScaleS = false;
        bool ulScaleT = false;
        interop::uint2 texelShift;
        interop::uint2 texelMask;
        uint64_t tlutHash = 0;   // 0: no palette
        uint32_t tlutFormat = 0; // 0x8000 G_TT_RGBA16, 0xC000 G_TT_IA16
    };

    Type type = Type::None;
    WriteChanges writeChanges;
    TileCopy tileCopy;
    Reinterpretation reinterpretation;
};

} // namespace Veltra
