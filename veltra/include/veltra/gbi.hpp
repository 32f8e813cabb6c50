// The command table of one microcode family: what its reset callbacks are,
// which handler decodes each opcode, the family's values of the symbolic GBI
// constants and the flags of the microcode build it was last identified as.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>

#include "veltra/display_list.hpp"

namespace Veltra {

enum class GBIUCode : uint32_t {
    Unsupported = 0, // RDP commands only
    RDP = 1,         // the table of raw RDP command lists
    F3D = 2,
    F3DGOLDEN = 3,
    F3DPD = 4,
    F3DWAVE = 5,
    F3DEX = 6,
    F3DEX2 = 7,
    F3DZEX2 = 8,
    S2DEX = 9,
    S2DEX2 = 10,
    L3DEX2 = 11,
    Count = 12,
};

// The symbolic constants whose values differ between the families.
enum class F3DENUM : uint32_t {
    G_MTX_MODELVIEW = 0,
    G_MTX_PROJECTION = 1,
    G_MTX_MUL = 2,
    G_MTX_LOAD = 3,
    G_MTX_NOPUSH = 4,
    G_MTX_PUSH = 5,
    G_TEXTURE_ENABLE = 6,
    G_SHADING_SMOOTH = 7,
    G_CULL_FRONT = 8,
    G_CULL_BACK = 9,
    G_CULL_BOTH = 10,
};

struct GBIFlags {
    bool NoN = false;           // no clipping against the near plane
    bool special1MVP = false;   // the special-1 command recomputes the model-view-projection
    bool pointLighting = false; // positional lights
};

// Run when a graphics task starts or a microcode is loaded; may be null.
using GBIReset = void (*)(State* state);

struct GBI {
    GBIUCode type = GBIUCode::Unsupported; // Unsupported while the slot is not set up
    GBIReset resetFromTask = nullptr;
    GBIReset resetFromLoad = nullptr;
    std::array<GBIFunction, 256> map = {}; // by opcode; null slots are skipped
    std::unordered_map<F3DENUM, uint32_t> constants;
    GBIFlags flags;
};

} // namespace Veltra
