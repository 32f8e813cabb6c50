#pragma once

// The key of one raster shader: the RDP colour-combiner and other-mode
// words of a draw call and the renderer's flags for it. The same five words,
// in the same order, are the RenderParams record the generic raster shaders
// read per draw call, so the layout is also a GPU layout.

#include <cstdint>
#include <string>

#include "veltra/shader_interop.hpp"

namespace Veltra {

// Bits of ShaderDescription::flags, the raster shaders' names too
// (shader_interop.hpp). The display-list emulation builds the flags word
// from these names only.
namespace RenderFlags = interop::RenderFlags;

// The other-mode fields the raster pipelines' set-up reads.
namespace OtherMode {
constexpr uint32_t zCompare = 1u << 4;      // omL
constexpr uint32_t zUpdate = 1u << 5;       // omL
constexpr uint32_t coverageAdd = 1u << 8;   // omL: low bit of the coverage destination
constexpr uint32_t zModeShift = 10;         // omL, 2 bits
constexpr uint32_t zModeDecal = 3;          // ZMODE_DEC
constexpr uint32_t forceBlender = 1u << 14; // omL
constexpr uint32_t cycleTypeShift = 20;     // omH, 2 bits
constexpr uint32_t cycleTwo = 1;            // G_CYC_2CYCLE
constexpr uint32_t cycleCopy = 2;           // G_CYC_COPY
constexpr uint32_t cycleFill = 3;           // G_CYC_FILL
} // namespace OtherMode

struct ShaderDescription {
    uint32_t ccL = 0;
    uint32_t ccH = 0;
    uint32_t omL = 0;
    uint32_t omH = 0;
    uint32_t flags = 0;

    // XXH3-64 of the 20 bytes in field order.
    uint64_t hash() const;
    // The description as shader statements, in the order omL, omH, ccL,
    // ccH, flags: "RenderParams rp;rp.omL = 0U;...rp.flags = 0;".
    std::string toShader() const;
};

static_assert(sizeof(ShaderDescription) == 20);

} // namespace Veltra
