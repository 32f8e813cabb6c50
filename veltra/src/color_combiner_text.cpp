// The debugger's text of the colour combiner: every input by name, and each
// cycle as (A - B) * C + D with the raw field after each input.

#include <string>

#include "veltra/interop_draw_types.hpp"

namespace interop {

std::string ColorCombiner::colorInputText(ColorInput input) {
    // Indexed by the enum value, so the order must follow ColorInput exactly, from C_COMBINED at 0
    // to C_ZERO at 20. A new input needs its name at the same position.
    static constexpr const char* names[] = {"C_COMBINED",
                                            "C_TEXEL0",
                                            "C_TEXEL1",
                                            "C_PRIMITIVE",
                                            "C_SHADE",
                                            "C_ENVIRONMENT",
                                            "C_KEY_CENTER",
                                            "C_KEY_SCALE",
                                            "C_COMBINED_ALPHA",
                                            "C_TEXEL0_ALPHA",
                                            "C_TEXEL1_ALPHA",
                                            "C_PRIMITIVE_ALPHA",
                                            "C_SHADE_ALPHA",
                                            "C_ENV_ALPHA",
                                            "C_LOD_FRACTION",
                                            "C_PRIM_LOD_FRAC",
                                            "C_NOISE",
                                            "C_K4",
                                            "C_K5",
                                            "C_ONE",
                                            "C_ZERO"};
    // C_ZERO serves as the upper bound and must stay the last input. The unsigned cast turns a
    // negative value into a huge one, so it also ends up as C_UNKNOWN instead of reading outside
    // the table.
    return uint32_t(input) <= uint32_t(C_ZERO) ? names[input] : "C_UNKNOWN";
}

std::string ColorCombiner::alphaInputText(AlphaInput input) {
    // Follows AlphaInput in the same way, with A_ZERO last at index 9.
    static constexpr const char* names[] = {"A_COMBINED", "A_TEXEL0",      "A_TEXEL1",       "A_PRIMITIVE",
                                            "A_SHADE",    "A_ENVIRONMENT", "A_LOD_FRACTION", "A_PRIM_LOD_FRAC",
                                            "A_ONE",      "A_ZERO"};
    return uint32_t(input) <= uint32_t(A_ZERO) ? names[input] : "A_UNKNOWN";
}

namespace {

// "(A(a) - B(b)) * C(c) + D(d)".
std::string equation(const std::string (&text)[4], const uint32_t (&raw)[4]) {
    // Texts C_TEXEL0, C_ZERO, C_SHADE, C_ZERO with raw fields 1, 8, 4, 7 give "(C_TEXEL0(1) -
    // C_ZERO(8)) * C_SHADE(4) + C_ZERO(7)".
    auto term = [&](int i) { return text[i] + "(" + std::to_string(raw[i]) + ")"; };
    return "(" + term(0) + " - " + term(1) + ") * " + term(2) + " + " + term(3);
}

} // namespace

std::string ColorCombiner::cycleColorText(uint8_t cycle) const {
    // Cycle 0 is the first cycle; every other value selects the second.
    const bool second = cycle != 0;
    std::string text[4];
    uint32_t raw[4];
    for (uint32_t i = 0; i < 4; i++) {
        // Index i runs through A, B, C and D in the order equation expects. The field and its
        // decoded input must be asked for with the same i and cycle, or the number shown would not
        // belong to the name.
        raw[i] = colorField(i, second);
        text[i] = colorInputText(decodeColorInput(i, second));
    }
    return equation(text, raw);
}

// Works like cycleColorText, but on the alpha fields and their own table of names.
std::string ColorCombiner::cycleAlphaText(uint8_t cycle) const {
    const bool second = cycle != 0;
    std::string text[4];
    uint32_t raw[4];
    for (uint32_t i = 0; i < 4; i++) {
        raw[i] = alphaField(i, second);
        text[i] = alphaInputText(decodeAlphaInput(i, second));
    }
    return equation(text, raw);
}

} // namespace interop
