// The shader flags word of a call and the extra parameters it starts with:
// both are read by the raster shaders, so every bit and slot is checked
// against its position.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "combine_words.hpp"
#include "state_fixture.hpp"
#include "veltra/preset.hpp"

using namespace Veltra;
using veltra_test::CombineCycle;
using veltra_test::combineWords;
using veltra_test::cycleMode;
using veltra_test::StateTest;
using veltra_test::zeroCycle;

namespace {

namespace F = RenderFlags;

// The first test turns each row of a table into a DrawCall with its tiles and settings, and
// compares the whole word State::shaderFlags returns, so a stray bit fails as surely as a missing
// one. The other two view an ExtraParams record as 32-bit words: one checks the defaults that
// State::defaultExtraParams derives from the other mode, the last that State::applyMaterial
// replaces just the slots selected by enabledAttributes. Expected values are written by slot
// number, so a change to the record's layout has to be carried into these tables.
constexpr uint32_t TexelZero = 1; // TEXEL0 in the colour lists
constexpr uint32_t TexelOne = 2;  // TEXEL1
// This and BilerpFilter are bits of the high other mode word, so rows pass them through omH.
constexpr uint32_t LOD = 1u << 16;
constexpr uint32_t BilerpFilter = 0x2000;

// Only the colour A input differs from zeroCycle, so a texture flag in the result can be traced to
// that one input.
CombineCycle colorA(uint32_t input) {
    CombineCycle cycle = zeroCycle;
    cycle.a = input;
    return cycle;
}

// Rows fill this by position: {2, 1, 0, 2, 5} is cms 2, cmt 1, fmt 0, siz 2 and wrapMode 5.
// wrapMode ends up in the tile's nativeSampler.
struct TileCase {
    uint32_t cms, cmt, fmt, siz, wrapMode;
    bool rawTMEM = false;
};

// The defaults describe a perspective call with no modes, no tiles and three-point filtering on,
// so a row names just what it changes. Designated initialisers must follow the order of these
// members; a new field has to be placed with that in mind.
struct FlagCase {
    std::string name;
    Projection::Type type = Projection::Type::Perspective;
    uint32_t omL = 0;
    uint32_t omH = 0;
    interop::ColorCombiner combiner = combineWords(zeroCycle, zeroCycle);
    uint32_t extendedFlags = 0;
    uint32_t geometryMode = 0;
    uint8_t NoN = 0;
    int16_t dsdx = 0;
    int16_t dtdy = 0;
    std::vector<TileCase> tiles = {};
    bool threePoint = true;
    UserConfiguration::Upscale2D upscale2D = UserConfiguration::Upscale2D::ScaledOnly;
    bool scaleLOD = false;
    uint32_t sampleCount = 0; // log2
    uint32_t expected = 0;
};

// Nothing is masked, so a value too wide for its field would spill into the neighbouring one.
uint32_t tile0(uint32_t cms, uint32_t cmt, uint32_t wrap) {
    return (cms << F::tile0CmsShift) | (cmt << F::tile0CmtShift) | (wrap << F::tile0NativeSamplerShift);
}
uint32_t tile1(uint32_t cms, uint32_t cmt, uint32_t wrap) {
    return (cms << F::tile1CmsShift) | (cmt << F::tile1CmtShift) | (wrap << F::tile1NativeSamplerShift);
}

class ShaderFlagsTest : public StateTest {};

TEST_F(ShaderFlagsTest, FlagsWordOfCallStates) {
    // The geometry mode bits have no fixed meaning here: the same two constants are given to the
    // call as cullBothMask and shadingSmoothMask, and the mode is read against those masks.
    constexpr uint32_t Cull = 0x3000, Smooth = 0x200;
    // Expected of every rectangle row, although none of them sets NoN or the smooth shading bit:
    // the projection type alone brings these flags.
    const uint32_t rect = F::rectangle | F::noDepthClip | F::smoothShading;
    // Comes to 0x84500000 plus the force blender bit. Together with two-cycle mode in omH, it has
    // to give the value 2 in the blender approximation field.
    const uint32_t approximation2 = (2u << 30) | (1u << 26) | (1u << 22) | (1u << 20) | OtherMode::forceBlender;
    // The rectangle steps are 5.10 fixed point: 0x400 is one texel a pixel, so plus or minus 0x400
    // counts as identity, while 0x200, half a texel, counts as scaled. In extendedFlags, bit 0
    // forces the upscale, the field from bit 1 holds the true bilerp mode (2u << 1 is mode 2) and
    // bit 3 asks for LOD scaling. Under LOD, tiles that differ only in wrapMode still count as
    // alike: with 2 and 7, both cycles get the first tile's 2.
    const std::vector<FlagCase> cases = {
        {.name = "perspective with nothing on", .expected = F::upscaled},
        {.name = "culling, smooth shading and no near clipping",
         .geometryMode = Cull | Smooth,
         .NoN = 1,
         .expected = F::noDepthClip | F::culling | F::smoothShading | F::upscaled},
        {.name = "a rectangle ignores the geometry mode",
         .type = Projection::Type::Rectangle,
         .geometryMode = Cull,
         .expected = rect | F::upscaled},
        {.name = "a triangle projection does not use the viewport either",
         .type = Projection::Type::Triangle,
         .geometryMode = Cull,
         .expected = F::noDepthClip | F::smoothShading | F::upscaled},
        {.name = "ScaledOnly: an identity rectangle is not upscaled",
         .type = Projection::Type::Rectangle,
         .dsdx = 0x400,
         .dtdy = -0x400,
         .expected = rect},
        {.name = "ScaledOnly: a scaled rectangle is upscaled",
         .type = Projection::Type::Rectangle,
         .dsdx = 0x200,
         .dtdy = 0x400,
         .expected = rect | F::upscaled},
        {.name = "the extended flag forces the upscale",
         .type = Projection::Type::Rectangle,
         .extendedFlags = 1,
         .dsdx = 0x400,
         .dtdy = 0x400,
         .expected = rect | F::upscaled},
        {.name = "Original: no rectangle is upscaled",
         .type = Projection::Type::Rectangle,
         .dsdx = 0x200,
         .upscale2D = UserConfiguration::Upscale2D::Original,
         .expected = rect},
        {.name = "Original: the rest is", .upscale2D = UserConfiguration::Upscale2D::Original, .expected = F::upscaled},
        {.name = "All: identity rectangles too",
         .type = Projection::Type::Rectangle,
         .dsdx = 0x400,
         .dtdy = 0x400,
         .upscale2D = UserConfiguration::Upscale2D::All,
         .expected = rect | F::upscaled},
        {.name = "three-point filtering off", .threePoint = false, .expected = F::nativeLinearFiltering | F::upscaled},
        {.name = "true bilerp 1 under bilinear filtering",
         .omH = BilerpFilter,
         .extendedFlags = 1u << 1,
         .expected = F::nativeLinearFiltering | F::upscaled},
        {.name = "true bilerp 1 under point sampling", .extendedFlags = 1u << 1, .expected = F::upscaled},
        {.name = "true bilerp 2 always", .extendedFlags = 2u << 1, .expected = F::nativeLinearFiltering | F::upscaled},
        {.name = "the second blender approximation",
         .omL = approximation2,
         .omH = cycleMode(1),
         .expected = (2u << F::blenderApproximationShift) | F::upscaled},
        {.name = "one tile serves both cycles",
         .tiles = {{2, 1, 0, 2, 5}},
         .expected = tile0(2, 1, 5) | tile1(2, 1, 5) | F::upscaled},
        {.name = "two tiles, one a cycle",
         .tiles = {{1, 0, 0, 2, 2}, {2, 3, 0, 2, 9}},
         .expected = tile0(1, 0, 2) | tile1(2, 3, 9) | F::upscaled},
        {.name = "LOD over alike tiles: both cycles take the first",
         .omH = LOD,
         .tiles = {{1, 0, 0, 2, 2}, {1, 0, 0, 2, 7}},
         .expected = tile0(1, 0, 2) | tile1(1, 0, 2) | F::upscaled},
        {.name = "LOD over tiles of other sizes: dynamic tiles",
         .omH = LOD,
         .tiles = {{1, 0, 0, 2, 2}, {1, 0, 0, 1, 2}},
         .expected = F::dynamicTileSamplers | F::upscaled},
        {.name = "LOD over tiles of other clamps: dynamic tiles",
         .omH = LOD,
         .tiles = {{1, 0, 0, 2, 2}, {1, 2, 0, 2, 2}, {1, 0, 0, 2, 2}},
         .expected = F::dynamicTileSamplers | F::upscaled},
        {.name = "a tile sampled from raw TMEM",
         .tiles = {{0, 0, 0, 2, 0}, {0, 0, 0, 2, 0, true}},
         .expected = F::slowTextureSampling | F::upscaled},
        {.name = "scale LOD from the enhancement",
         .omH = LOD,
         .scaleLOD = true,
         .expected = F::textureLODScaling | F::upscaled},
        {.name = "scale LOD from the extended flag",
         .omH = LOD,
         .extendedFlags = 1u << 3,
         .expected = F::textureLODScaling | F::upscaled},
        {.name = "scale LOD needs texture LOD", .scaleLOD = true, .expected = F::upscaled},
        {.name = "two cycles: texel 0 in the first cycle",
         .omH = cycleMode(1),
         .combiner = combineWords(colorA(TexelZero), zeroCycle),
         .expected = F::texture0 | F::upscaled},
        {.name = "two cycles: texel 1 in the first cycle",
         .omH = cycleMode(1),
         .combiner = combineWords(colorA(TexelOne), zeroCycle),
         .expected = F::texture1 | F::upscaled},
        {.name = "one cycle counts texel 1 as texture 1",
         .combiner = combineWords(zeroCycle, colorA(TexelOne)),
         .expected = F::texture1 | F::upscaled},
        {.name = "four samples", .sampleCount = 2, .expected = (2u << F::sampleCountShift) | F::upscaled},
        {.name = "eight samples", .sampleCount = 3, .expected = (3u << F::sampleCountShift) | F::upscaled},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings belong to the fixture and outlive a row, so each is assigned again every
        // time, even when the row keeps the default.
        userConfig.threePointFiltering = c.threePoint;
        userConfig.upscale2D = c.upscale2D;
        enhancementConfig.scaleLOD = c.scaleLOD;
        // Already a base-2 logarithm: 2 stands for four samples and goes into the flags field as
        // it is.
        state->renderFlagSampleCount = c.sampleCount;
        workload.reset();
        DrawCall call;
        call.otherMode = {c.omL, c.omH};
        call.colorCombiner = c.combiner;
        call.extendedFlags = c.extendedFlags;
        call.geometryMode = c.geometryMode;
        call.cullBothMask = Cull;
        call.shadingSmoothMask = Smooth;
        call.NoN = c.NoN;
        call.rectDsdx = c.dsdx;
        call.rectDtdy = c.dtdy;
        // Read before the loop below adds the row's tiles, so it points at the first of them; read
        // afterwards, it would point past the last.
        call.tileIndex = uint32_t(workload.drawData.rdpTiles.size());
        call.tileCount = uint32_t(c.tiles.size());
        // Both lists get one entry a tile, so the same index finds the clamps and format in
        // rdpTiles and the raw TMEM mark in callTiles.
        for (const TileCase& t : c.tiles) {
            interop::RDPTile rdpTile;
            rdpTile.cms = t.cms;
            rdpTile.cmt = t.cmt;
            rdpTile.fmt = t.fmt;
            rdpTile.siz = t.siz;
            rdpTile.nativeSampler = t.wrapMode;
            workload.drawData.rdpTiles.push_back(rdpTile);
            DrawCallTile callTile;
            callTile.valid = 1;
            callTile.rawTMEM = t.rawTMEM ? 1 : 0;
            workload.drawData.callTiles.push_back(callTile);
        }
        // The projection type is an argument of its own, not a part of the call.
        const uint32_t flags = state->shaderFlags(workload, call, c.type);
        EXPECT_EQ(flags, c.expected) << std::hex << "got 0x" << flags << ", expected 0x" << c.expected;
    }
}

// The 27 slots of a record as words.
std::vector<uint32_t> slots(const interop::ExtraParams& params) {
    // The copy below takes the record's full size, so the record must not grow beyond these 27
    // words (108 bytes) without this count growing too.
    std::vector<uint32_t> words(27);
    std::memcpy(words.data(), &params, sizeof(params));
    return words;
}

// Gives the bit pattern, not a converted number: word(1.0f) is 0x3F800000. Floats and integer
// slots can then be compared in one list, exactly.
uint32_t word(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

TEST(ExtraParams, DefaultsByDepthMode) {
    // Slots 0 to 25, seven to a line on the first three lines. Slot 21 is an integer with all bits
    // set; the decal and no-z cases below change slots 15, 16 and 18 to 21 from these values.
    std::vector<uint32_t> common = {word(0.0f), 0,          word(0.0f), word(1.0f), word(0.0f), word(1.0f), word(0.0f),
                                    word(0.0f), word(0.0f), word(0.5f), word(0.5f), word(0.5f), word(5.0f), word(1.0f),
                                    word(1.0f), word(0.0f), word(0.0f), word(1.0f), word(0.0f), word(0.0f), word(0.0f),
                                    0xFFFFFFFF, word(0.0f), word(0.0f), word(0.0f), word(0.0f)};
    struct Case {
        const char* name;
        uint32_t omL;
        std::vector<std::pair<uint32_t, uint32_t>> changed; // slot, word
    };
    const uint32_t decal = OtherMode::zModeDecal << OtherMode::zModeShift;
    // Decal wins over missing z: without compare or update it still gets just the 0.02 in slots 15
    // and 16, and slots 18 to 21 keep their common values. Either z bit, or decal mode, is enough
    // to avoid the changes of the last row.
    const Case cases[] = {
        {"z compare and update", OtherMode::zCompare | OtherMode::zUpdate, {}},
        {"z update only", OtherMode::zUpdate, {}},
        {"decal", decal | OtherMode::zCompare, {{15, word(0.02f)}, {16, word(0.02f)}}},
        {"decal without z", decal, {{15, word(0.02f)}, {16, word(0.02f)}}},
        {"no z at all", 0, {{18, word(1.0f)}, {19, word(1.0f)}, {20, word(1.0f)}, {21, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> expected = common;
        for (const auto& [slot, value] : c.changed) {
            expected[slot] = value;
        }
        const std::vector<uint32_t> got = slots(State::defaultExtraParams({c.omL, 0}));
        // The expected list has 26 words, so the last of the 27 is left out of the comparison.
        EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + 26), expected);
    }
}

TEST(ExtraParams, EachOverrideBitReplacesItsSlots) {
    // The index is the bit number. Most bits own one slot, but bit 7 owns three (9 to 11) and bit
    // 12 none, and bits 17 and 18 go back to slots 0 and 16. Slots 1 and 26 belong to no bit and
    // must keep their defaults.
    const std::vector<std::vector<uint32_t>> slotsOfBit = {
        {2},  {3},  {4},  {5}, {6},  {7},          {8},  {9, 10, 11},      {12},
        {13}, {14}, {15}, {},  {17}, {18, 19, 20}, {21}, {22, 23, 24, 25}, {0},
        {16},
    };
    interop::ExtraParams material;
    {
        // Every slot of the material differs from the defaults.
        std::vector<uint32_t> words(27);
        for (uint32_t i = 0; i < 27; i++) {
            // The slot number is part of the value, so a word copied from the wrong slot is
            // caught: slot 16 holds 0x40000010 and slot 17 holds 0x40000011.
            words[i] = 0x40000000u + i;
        }
        std::memcpy(static_cast<void*>(&material), words.data(), sizeof(material));
    }
    const interop::ExtraParams defaults = State::defaultExtraParams({OtherMode::zCompare, 0});
    for (uint32_t bit = 0; bit < slotsOfBit.size(); bit++) {
        SCOPED_TRACE("bit " + std::to_string(bit));
        // Set after the fill, which wrote over the whole record including this field. Assigning
        // rather than adding the bit leaves exactly one enabled at a time.
        material.enabledAttributes = 1u << bit;
        // A fresh copy for each bit, so what an earlier bit replaced cannot hide a slot that this
        // one misses.
        interop::ExtraParams params = defaults;
        State::applyMaterial(params, material);
        std::vector<uint32_t> expected = slots(defaults);
        for (uint32_t slot : slotsOfBit[bit]) {
            expected[slot] = 0x40000000u + slot;
        }
        // All 27 words are compared, so writing to a slot outside the bit's list fails too.
        EXPECT_EQ(slots(params), expected);
    }
}

} // namespace
