// Combiner input decoding against the console's published combiner input
// lists, the texture-use rule, and the blender's emulation requirements.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "combine_words.hpp"
#include "veltra/interop_draw_types.hpp"

using interop::Blender;
using interop::ColorCombiner;
using interop::OtherMode;
using veltra_test::CombineCycle;
using veltra_test::combineWords;
using veltra_test::cycleMode;
using veltra_test::zeroCycle;

namespace {

// The published lists, by raw value of each field.
const std::vector<std::string> colorA = {"COMBINED", "TEXEL0", "TEXEL1", "PRIMITIVE", "SHADE", "ENVIRONMENT",
                                         "1",        "NOISE",  "0",      "0",         "0",     "0",
                                         "0",        "0",      "0",      "0"};
// Same sixteen raw values as colorA, but 6 and 7 read CENTER and K4 where colorA has 1 and NOISE.
// A decoder that treats A and B alike goes wrong on just those two values.
const std::vector<std::string> colorB = {"COMBINED", "TEXEL0", "TEXEL1", "PRIMITIVE", "SHADE", "ENVIRONMENT",
                                         "CENTER",   "K4",     "0",      "0",         "0",     "0",
                                         "0",        "0",      "0",      "0"};
// C is the one five-bit colour field, so its list needs 32 entries: raw 8 is TEXEL0_ALPHA, 15 is
// K5, and 16 to 31 read zero. The list's length sets how far the decoding test counts, so the
// zeros at the end must stay.
const std::vector<std::string> colorC = {"COMBINED",
                                         "TEXEL0",
                                         "TEXEL1",
                                         "PRIMITIVE",
                                         "SHADE",
                                         "ENVIRONMENT",
                                         "SCALE",
                                         "COMBINED_ALPHA",
                                         "TEXEL0_ALPHA",
                                         "TEXEL1_ALPHA",
                                         "PRIMITIVE_ALPHA",
                                         "SHADE_ALPHA",
                                         "ENV_ALPHA",
                                         "LOD_FRACTION",
                                         "PRIM_LOD_FRAC",
                                         "K5",
                                         "0",
                                         "0",
                                         "0",
                                         "0",
                                         "0",
                                         "0",
                                         "0",
                                         "0",
                                         "0",
                                         "0",
                                         "0",
                                         "0",
                                         "0",
                                         "0",
                                         "0",
                                         "0"};
// A three-bit field: 6 is the constant one and 7 is zero, whereas in the wider fields zero starts
// at 8 or 16.
const std::vector<std::string> colorD = {"COMBINED", "TEXEL0", "TEXEL1", "PRIMITIVE", "SHADE", "ENVIRONMENT", "1", "0"};
// One list serves alpha A, B and D, which share their numbering. Only alpha C differs.
const std::vector<std::string> alphaABD = {"COMBINED", "TEXEL0",      "TEXEL1", "PRIMITIVE",
                                           "SHADE",    "ENVIRONMENT", "1",      "0"};
// Alpha C replaces two entries of the list above: raw 0 is LOD_FRACTION instead of COMBINED, and
// raw 6 is PRIM_LOD_FRAC instead of 1.
const std::vector<std::string> alphaC = {"LOD_FRACTION", "TEXEL0",      "TEXEL1",        "PRIMITIVE",
                                         "SHADE",        "ENVIRONMENT", "PRIM_LOD_FRAC", "0"};

// Ties the published names to the decoder's enumerators. Lookups go through at(), which throws on
// an unknown name, so a misspelt list entry fails the test instead of comparing against a default
// value.
const std::map<std::string, ColorCombiner::ColorInput> colorNames = {
    {"COMBINED", ColorCombiner::C_COMBINED},
    {"TEXEL0", ColorCombiner::C_TEXEL0},
    {"TEXEL1", ColorCombiner::C_TEXEL1},
    {"PRIMITIVE", ColorCombiner::C_PRIMITIVE},
    {"SHADE", ColorCombiner::C_SHADE},
    {"ENVIRONMENT", ColorCombiner::C_ENVIRONMENT},
    {"CENTER", ColorCombiner::C_KEY_CENTER},
    {"SCALE", ColorCombiner::C_KEY_SCALE},
    {"COMBINED_ALPHA", ColorCombiner::C_COMBINED_ALPHA},
    {"TEXEL0_ALPHA", ColorCombiner::C_TEXEL0_ALPHA},
    {"TEXEL1_ALPHA", ColorCombiner::C_TEXEL1_ALPHA},
    {"PRIMITIVE_ALPHA", ColorCombiner::C_PRIMITIVE_ALPHA},
    {"SHADE_ALPHA", ColorCombiner::C_SHADE_ALPHA},
    {"ENV_ALPHA", ColorCombiner::C_ENV_ALPHA},
    {"LOD_FRACTION", ColorCombiner::C_LOD_FRACTION},
    {"PRIM_LOD_FRAC", ColorCombiner::C_PRIM_LOD_FRAC},
    {"NOISE", ColorCombiner::C_NOISE},
    {"K4", ColorCombiner::C_K4},
    {"K5", ColorCombiner::C_K5},
    {"1", ColorCombiner::C_ONE},
    {"0", ColorCombiner::C_ZERO},
};

// A separate map is needed because the alpha inputs are their own enumeration: the name TEXEL0
// means C_TEXEL0 in a colour field and A_TEXEL0 in an alpha field.
const std::map<std::string, ColorCombiner::AlphaInput> alphaNames = {
    {"COMBINED", ColorCombiner::A_COMBINED},
    {"TEXEL0", ColorCombiner::A_TEXEL0},
    {"TEXEL1", ColorCombiner::A_TEXEL1},
    {"PRIMITIVE", ColorCombiner::A_PRIMITIVE},
    {"SHADE", ColorCombiner::A_SHADE},
    {"ENVIRONMENT", ColorCombiner::A_ENVIRONMENT},
    {"LOD_FRACTION", ColorCombiner::A_LOD_FRACTION},
    {"PRIM_LOD_FRAC", ColorCombiner::A_PRIM_LOD_FRAC},
    {"1", ColorCombiner::A_ONE},
    {"0", ColorCombiner::A_ZERO},
};

// Every field at its highest value, so a field read from the wrong bits
// shows.
constexpr CombineCycle fullCycle{15, 15, 31, 7, 7, 7, 7, 7};

// Runs through eight fields, two cycles and the raw values of each list. The words are packed by
// combineWords, decoded by ColorCombiner, and the result is compared with the enumerator found
// through the published name.
TEST(ColorCombinerTest, EveryFieldValueDecodesAsPublished) {
    struct Field {
        const char* name;
        uint32_t input; // A, B, C, D
        bool alpha;
        // A pointer to member lets one loop write whichever field the row names, so the packing
        // and the comparison are not repeated eight times.
        uint32_t CombineCycle::*member;
        const std::vector<std::string>* list;
    };
    // The second column is the input number passed to the decoder, 0 to 3 for A to D. It restarts
    // for alpha, because colour and alpha have separate decode functions.
    const Field fields[] = {
        {"colour A", 0, false, &CombineCycle::a, &colorA},  {"colour B", 1, false, &CombineCycle::b, &colorB},
        {"colour C", 2, false, &CombineCycle::c, &colorC},  {"colour D", 3, false, &CombineCycle::d, &colorD},
        {"alpha A", 0, true, &CombineCycle::aa, &alphaABD}, {"alpha B", 1, true, &CombineCycle::ab, &alphaABD},
        {"alpha C", 2, true, &CombineCycle::ac, &alphaC},   {"alpha D", 3, true, &CombineCycle::ad, &alphaABD},
    };
    for (const Field& f : fields) {
        for (bool secondCycle : {false, true}) {
            // Counts up to the list's length, which is also the range of the field: 16 values for
            // colour A and B, 32 for colour C, 8 for the others. A larger value would spill into
            // the neighbouring bits when packed.
            for (uint32_t raw = 0; raw < f.list->size(); raw++) {
                SCOPED_TRACE(std::string(f.name) + (secondCycle ? " of cycle 1 = " : " of cycle 0 = ") +
                             std::to_string(raw));
                // Both cycles start with their bits all set, so just the field under test differs
                // from ones. Colour C = 8 in cycle 0, for instance, puts 01000 into bits 15 to 19
                // of L and leaves ones on both sides; a shifted read picks up a neighbour's one.
                CombineCycle cycles[2] = {fullCycle, fullCycle};
                cycles[secondCycle ? 1 : 0].*f.member = raw;
                const ColorCombiner combiner = combineWords(cycles[0], cycles[1]);
                const std::string& published = (*f.list)[raw];
                // The field's kind chooses both the decode function and the name map; the two must
                // change together, since their enumerations differ.
                if (f.alpha) {
                    EXPECT_EQ(combiner.decodeAlphaInput(f.input, secondCycle), alphaNames.at(published));
                } else {
                    EXPECT_EQ(combiner.decodeColorInput(f.input, secondCycle), colorNames.at(published));
                }
            }
        }
    }
    // Input numbers outside 0 to 3 must decode to zero. The checks take one number just past the
    // end and one further out, and cover both functions and both cycles.
    const ColorCombiner any = combineWords(zeroCycle, zeroCycle);
    EXPECT_EQ(any.decodeColorInput(4, false), ColorCombiner::C_ZERO) << "no fifth input";
    EXPECT_EQ(any.decodeAlphaInput(7, true), ColorCombiner::A_ZERO);
}

// Checks which of the two textures a combiner needs. The answer depends on the cycle type, on the
// cycle in which the texel is read and on the exact flag, so each row fixes these three and states
// both textures.
TEST(ColorCombinerTest, TextureUse) {
    // One field set in one cycle, the rest reading nothing.
    auto with = [](uint32_t CombineCycle::*member, uint32_t raw, bool secondCycle) {
        // Starting from inputs that read nothing means that any texture use reported can come only
        // from the field set next. with(&CombineCycle::a, 2, true) gives a combiner whose sole
        // texel read is TEXEL1 as colour A of the second cycle.
        CombineCycle cycles[2] = {zeroCycle, zeroCycle};
        cycles[secondCycle ? 1 : 0].*member = raw;
        return combineWords(cycles[0], cycles[1]);
    };
    // The combiner is stored ready packed, so a row can use the helper above or one of the shared
    // combiners below. The exact flag is handed straight to usesTexture.
    struct Case {
        const char* name;
        uint32_t cycleType;
        ColorCombiner combiner;
        bool exact;
        bool texture0, texture1;
    };
    // Raw 1 is TEXEL0 in the colour lists and the alpha lists alike, so this combiner reads it in
    // all sixteen fields. In fill mode it must still report no texture.
    const ColorCombiner texel0Both = combineWords({1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1});
    const ColorCombiner nothing = combineWords(zeroCycle, zeroCycle);
    // One-cycle rows set the second cycle's fields, because those are the ones that mode runs; the
    // row with TEXEL0 in the first cycle expects nothing. In two-cycle mode the second cycle sees
    // the textures swapped: TEXEL0 there is texture 1, and TEXEL1 is texture 0. The exact flag
    // matters for TEXEL1 in one cycle: texture 0 without it, texture 1 with it.
    const Case cases[] = {
        {"copy: texture 0 whatever the combiner", 2, nothing, false, true, false},
        {"copy, texels everywhere", 2, texel0Both, true, true, false},
        {"fill: none", 3, texel0Both, false, false, false},
        {"one cycle, nothing", 0, nothing, false, false, false},
        {"one cycle, TEXEL1 only: texture 0", 0, with(&CombineCycle::a, 2, true), false, true, false},
        {"one cycle exact, TEXEL1 only: texture 1", 0, with(&CombineCycle::a, 2, true), true, false, true},
        {"one cycle exact, TEXEL0 in B", 0, with(&CombineCycle::b, 1, true), true, true, false},
        {"one cycle, the first cycle's fields are not run", 0, with(&CombineCycle::a, 1, false), false, false, false},
        {"one cycle, TEXEL0_ALPHA as C", 0, with(&CombineCycle::c, 8, true), false, true, false},
        {"one cycle, TEXEL1_ALPHA as C", 0, with(&CombineCycle::c, 9, true), false, true, false},
        {"one cycle, PRIMITIVE_ALPHA as C", 0, with(&CombineCycle::c, 10, true), false, false, false},
        {"one cycle, 0 as A (raw 9)", 0, with(&CombineCycle::a, 9, true), false, false, false},
        {"one cycle, alpha TEXEL1 as D", 0, with(&CombineCycle::ad, 2, true), false, true, false},
        {"one cycle, alpha C's LOD_FRACTION", 0, with(&CombineCycle::ac, 0, true), false, false, false},
        {"two cycles, TEXEL0 in the first", 1, with(&CombineCycle::d, 1, false), false, true, false},
        {"two cycles, TEXEL1 in the first", 1, with(&CombineCycle::a, 2, false), false, false, true},
        {"two cycles, TEXEL0 in the second is texture 1", 1, with(&CombineCycle::a, 1, true), false, false, true},
        {"two cycles, TEXEL1 in the second is texture 0", 1, with(&CombineCycle::b, 2, true), false, true, false},
        {"two cycles, TEXEL0_ALPHA as C of the first", 1, with(&CombineCycle::c, 8, false), false, true, false},
        {"two cycles, TEXEL0_ALPHA as C of the second", 1, with(&CombineCycle::c, 8, true), false, false, true},
        {"two cycles, alpha C TEXEL0 in the first", 1, with(&CombineCycle::ac, 1, false), false, true, false},
        {"two cycles, COMBINED only", 1, with(&CombineCycle::a, 0, true), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the cycle type is set in the other mode; the low word stays 0. Type 2, copy,
        // becomes 0x200000 in the high word.
        const OtherMode otherMode{0, cycleMode(c.cycleType)};
        // Both textures are asked for in each row, so a wrongly reported extra texture fails as
        // surely as a missing one.
        EXPECT_EQ(c.combiner.usesTexture(otherMode, 0, c.exact), c.texture0);
        EXPECT_EQ(c.combiner.usesTexture(otherMode, 1, c.exact), c.texture1);
    }
}

// Builds the other mode from the blender's selectors and checks what each blender cycle needs,
// then the two conclusions for the whole draw: whether simple emulation is enough, and which
// approximation applies.
TEST(BlenderTest, EmulationRequirements) {
    struct Case {
        const char* name;
        uint32_t cycleType;
        bool forceBlend;
        // Selectors for P, A, M and B, with the digit giving the blender cycle. Values must stay
        // within 0 to 3, since each gets two bits when packed.
        uint32_t p0, p1, a0, a1, m0, m1, b0, b1;
        // Expected results, the first cycle's three flags before the second's. The digit has the
        // same meaning as in the selectors.
        bool pass0, overflow0, fb0, pass1, overflow1, fb1;
        bool simple;
        int32_t approximation;
    };
    // Neighbouring rows differ in few selectors to isolate one rule. Overflow with a framebuffer
    // read is not simple, but overflow alone is: compare the two memory alpha rows, M = 1 against
    // M = 2. Fill, copy and one cycle without force blend report no needs even though their M
    // selectors are 1. Of the rows where both cycles read the framebuffer, two have an
    // approximation, and changing P1 to 2 takes it away.
    const Case cases[] = {
        {"fill", 3, true, 1, 1, 0, 0, 1, 1, 1, 1, false, false, false, false, false, false, true, 0},
        {"copy", 2, true, 1, 1, 0, 0, 1, 1, 1, 1, false, false, false, false, false, false, true, 0},
        {"one cycle without force blend", 0, false, 0, 0, 0, 0, 1, 1, 1, 1, false, false, false, false, false, false,
         true, 0},
        {"one cycle, alpha blend over memory", 0, true, 0, 0, 0, 0, 1, 0, 0, 0, false, false, true, false, false, false,
         true, 0},
        {"one cycle, memory alpha over memory", 0, true, 0, 0, 0, 0, 1, 0, 1, 0, false, true, true, false, false, false,
         false, 0},
        {"one cycle, memory alpha without memory colour", 0, true, 0, 0, 0, 0, 2, 0, 1, 0, false, true, false, false,
         false, false, true, 0},
        {"one cycle, B = 1 passes through", 0, true, 1, 0, 0, 0, 1, 0, 3, 0, true, false, true, false, false, false,
         true, 0},
        {"one cycle, P = M passes through", 0, true, 2, 0, 0, 0, 2, 0, 0, 0, true, false, false, false, false, false,
         true, 0},
        {"two cycles without force blend: the first only", 1, false, 0, 0, 0, 0, 1, 1, 1, 1, false, true, true, false,
         false, false, false, 0},
        {"two cycles, both M memory, the rest 0", 1, true, 0, 0, 0, 0, 1, 1, 0, 0, false, false, true, false, false,
         true, false, 1},
        {"two cycles, the second approximation", 1, true, 2, 0, 1, 0, 1, 1, 0, 0, false, false, true, false, false,
         true, false, 2},
        {"two cycles, P1 not 0: no approximation", 1, true, 0, 2, 0, 0, 1, 1, 0, 0, false, false, true, false, false,
         true, false, 0},
        {"two cycles, second overflows over memory", 1, true, 0, 0, 3, 0, 0, 1, 0, 1, true, false, false, false, true,
         true, false, 0},
        {"two cycles, a passthrough then a blend", 1, true, 2, 0, 0, 0, 2, 1, 0, 0, true, false, false, false, false,
         true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Selectors of the two cycles alternate, two bits each from bit 30 down to bit 16, and
        // force blend is bit 14. The row for alpha blend over memory has M0 = 1 and force blend,
        // so it packs to 0x400000 | 0x4000 = 0x404000.
        const uint32_t low = (c.p0 << 30) | (c.p1 << 28) | (c.a0 << 26) | (c.a1 << 24) | (c.m0 << 22) | (c.m1 << 20) |
                             (c.b0 << 18) | (c.b1 << 16) | (c.forceBlend ? 1u << 14 : 0);
        const Blender::EmulationRequirements r = Blender::checkEmulationRequirements({low, cycleMode(c.cycleType)});
        EXPECT_EQ(r.cycles[0].passthrough, c.pass0);
        EXPECT_EQ(r.cycles[0].numeratorCanOverflow, c.overflow0);
        EXPECT_EQ(r.cycles[0].usesFramebufferColor, c.fb0);
        // The second cycle's flags are checked in one-cycle rows too, where they must be false:
        // what the unused cycle selects may not leak into the result.
        EXPECT_EQ(r.cycles[1].passthrough, c.pass1);
        EXPECT_EQ(r.cycles[1].numeratorCanOverflow, c.overflow1);
        EXPECT_EQ(r.cycles[1].usesFramebufferColor, c.fb1);
        EXPECT_EQ(r.simpleEmulation, c.simple);
        EXPECT_EQ(r.approximation, c.approximation);
    }
}

} // namespace
