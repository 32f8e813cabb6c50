#pragma once

// The key of one raster shader: the RDP colour-combiner and other-mode
// words of a draw call and the renderer's flags for it. The same five words,
// in the same order, are the RenderParams record the generic raster shaders
// read per draw call, so the layout is also a GPU layout.

#include <cstdint>
#include <string>

namespace Veltra {

// Bits of ShaderDescription::flags (RenderFlags in shader text). The
// display-list emulation builds the flags word from these names only.
namespace RenderFlags {
constexpr uint32_t rectangle = 1u << 0;             // a rectangle projection
constexpr uint32_t noDepthClip = 1u << 1;           // near clipping off
constexpr uint32_t culling = 1u << 2;               // cull flags of the geometry mode
constexpr uint32_t smoothShading = 1u << 3;         // clear: a second, flat vertex colour
constexpr uint32_t nativeLinearFiltering = 1u << 4; // no three-point filtering
constexpr uint32_t blenderApproximationShift = 5;   // 2 bits: 0 none, 1 or 2
constexpr uint32_t dynamicTileSamplers = 1u << 7;   // the tiles' own sampler states
constexpr uint32_t slowTextureSampling = 1u << 8;   // a tile can sample past TMEM
constexpr uint32_t tile0CmsShift = 9;               // 2 bits each
constexpr uint32_t tile0CmtShift = 11;
constexpr uint32_t tile1CmsShift = 13;
constexpr uint32_t tile1CmtShift = 15;
constexpr uint32_t texture0 = 1u << 17;          // the combiner samples texture 0
constexpr uint32_t texture1 = 1u << 18;          // ... and texture 1
constexpr uint32_t tile0NativeSamplerShift = 19; // 4 bits each
constexpr uint32_t tile1NativeSamplerShift = 23;
constexpr uint32_t upscaled = 1u << 27; // upscaled drawing
constexpr uint32_t textureLODScaling = 1u << 28;
constexpr uint32_t hdr = 1u << 29;        // 16-bit colour targets
constexpr uint32_t sampleCountShift = 30; // 2 bits: 0 one sample, 1 two, 2 four, 3 eight
} // namespace RenderFlags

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
