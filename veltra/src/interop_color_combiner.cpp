/*
 * Decodes the packed colour combiner words into input selections and answers whether a draw
 * samples a given texture. The field readers cut the raw code out of L or H, the decoders map that
 * code to an enumerator according to the input slot, and usesTexture runs the decoders over the
 * cycles that the other mode's cycle type makes active. In one-cycle mode those are the second
 * cycle's fields, so callers that decode by hand have to pass secondCycle as true there.
 */
#include <initializer_list>

#include "veltra/interop_draw_types.hpp"

namespace interop {

namespace {

uint32_t field(uint32_t word, uint32_t shift, uint32_t bits) { return (word >> shift) & ((1u << bits) - 1u); }

uint32_t cycleType(const OtherMode& otherMode) { return (otherMode.H >> 20) & 3; }

constexpr uint32_t OneCycle = 0;
constexpr uint32_t CopyCycle = 2;
constexpr uint32_t FillCycle = 3;

} // namespace

// A and C sit in L and B and D in H, for both cycles. C is five bits wide and D three, which is
// why their decoders accept different ranges.
uint32_t ColorCombiner::colorField(uint32_t input, bool secondCycle) const {
    switch (input) {
    case 0: // A
        return secondCycle ? field(L, 5, 4) : field(L, 20, 4);
    case 1: // B
        return secondCycle ? field(H, 24, 4) : field(H, 28, 4);
    case 2: // C
        return secondCycle ? field(L, 0, 5) : field(L, 15, 5);
    case 3: // D
        return secondCycle ? field(H, 6, 3) : field(H, 15, 3);
    default:
        return 0;
    }
}

// Unlike the colour fields, A and C change words with the cycle: the first cycle keeps them in L,
// the second in H. B and D stay in H.
uint32_t ColorCombiner::alphaField(uint32_t input, bool secondCycle) const {
    switch (input) {
    case 0:
        return secondCycle ? field(H, 21, 3) : field(L, 12, 3);
    case 1:
        return secondCycle ? field(H, 3, 3) : field(H, 12, 3);
    case 2:
        return secondCycle ? field(H, 18, 3) : field(L, 9, 3);
    case 3:
        return secondCycle ? field(H, 0, 3) : field(H, 9, 3);
    default:
        return 0;
    }
}

ColorCombiner::ColorInput ColorCombiner::decodeColorInput(uint32_t input, bool secondCycle) const {
    const uint32_t raw = colorField(input, secondCycle);
    switch (input) {
    case 0: // A
        if (raw <= 5) return ColorInput(raw);
        if (raw == 6) return C_ONE;
        if (raw == 7) return C_NOISE;
        return C_ZERO;
    case 1: // B
        if (raw <= 5) return ColorInput(raw);
        if (raw == 6) return C_KEY_CENTER;
        if (raw == 7) return C_K4;
        return C_ZERO;
    case 2: { // C
        // Indexed by raw - 6, so the ten entries cover codes 6 to 15; raw 8 picks above5[2],
        // C_TEXEL0_ALPHA. Codes 16 to 31 fall through to C_ZERO.
        static constexpr ColorInput above5[] = {
            C_KEY_SCALE,   C_COMBINED_ALPHA, C_TEXEL0_ALPHA, C_TEXEL1_ALPHA,  C_PRIMITIVE_ALPHA,
            C_SHADE_ALPHA, C_ENV_ALPHA,      C_LOD_FRACTION, C_PRIM_LOD_FRAC, C_K5};
        if (raw <= 5) return ColorInput(raw);
        if (raw <= 15) return above5[raw - 6];
        return C_ZERO;
    }
    case 3: // D
        if (raw <= 5) return ColorInput(raw);
        return raw == 6 ? C_ONE : C_ZERO;
    default:
        return C_ZERO;
    }
}

ColorCombiner::AlphaInput ColorCombiner::decodeAlphaInput(uint32_t input, bool secondCycle) const {
    // alphaField returns 0 for an unknown input, and 0 is a valid code, so a bad input has to be
    // caught before decoding.
    if (input > 3) {
        return A_ZERO;
    }
    const uint32_t raw = alphaField(input, secondCycle);
    // The C slot differs from the others at both ends: code 0 is the LOD fraction, and code 6 is
    // the primitive LOD fraction instead of one.
    if (input == 2) {
        if (raw == 0) return A_LOD_FRACTION;
        if (raw <= 5) return AlphaInput(raw);
        return raw == 6 ? A_PRIM_LOD_FRAC : A_ZERO;
    }
    if (raw <= 5) return AlphaInput(raw);
    return raw == 6 ? A_ONE : A_ZERO;
}

bool ColorCombiner::usesTexture(const OtherMode& otherMode, uint32_t texture, bool oneCycleExact) const {
    const uint32_t cycles = cycleType(otherMode);
    if (cycles == CopyCycle) {
        return texture == 0;
    }
    // In the inexact mode a one-cycle draw is credited to texture 0 whichever texel it names, so
    // texture 1 reports unused even if the combiner selects TEXEL1.
    if (cycles == OneCycle && !oneCycleExact) {
        if (texture == 1) {
            return false;
        }
        // Any texel or texel alpha of the fields the RDP runs: clearing
        // bit 3 of a decoded colour input folds TEXEL0_ALPHA and
        // TEXEL1_ALPHA onto TEXEL0 and TEXEL1.
        for (uint32_t input = 0; input < 4; input++) {
            const uint32_t color = decodeColorInput(input, true) & ~8u;
            const uint32_t alpha = decodeAlphaInput(input, true);
            if (color == C_TEXEL0 || color == C_TEXEL1 || alpha == A_TEXEL0 || alpha == A_TEXEL1) {
                return true;
            }
        }
        return false;
    }
    if (cycles == FillCycle) {
        return false;
    }

    // Two cycles each with their own fields, or the one cycle the RDP runs;
    // the second of two cycles reads the next tile, so there texel 1 - t
    // stands for texture t.
    const bool twoCycles = cycles != OneCycle;
    const uint32_t passes = twoCycles ? 2 : 1;
    for (uint32_t pass = 0; pass < passes; pass++) {
        const bool secondCycle = !twoCycles || pass == 1;
        // Needs texture to be 0 or 1, since 1 - texture would wrap for larger values. For texture
        // 0 the second of two cycles is searched for texel 1.
        const uint32_t texel = pass == 0 ? texture : 1 - texture;
        const uint32_t texelTarget = C_TEXEL0 + texel;
        const uint32_t alphaTarget = C_TEXEL0_ALPHA + texel;
        for (uint32_t input : {0u, 1u, 3u}) {
            if (decodeColorInput(input, secondCycle) == texelTarget) return true;
        }
        const uint32_t c = decodeColorInput(2, secondCycle);
        if (c == texelTarget || c == alphaTarget) return true;
        for (uint32_t input = 0; input < 4; input++) {
            // An alpha input is compared with a colour target, so both enumerations must give the
            // texels the same numbers.
            if (decodeAlphaInput(input, secondCycle) == texelTarget) return true;
        }
    }
    return false;
}

} // namespace interop
