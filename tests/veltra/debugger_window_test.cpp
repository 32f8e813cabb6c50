// The debugger window's decisions and text without ImGui: highlight colours,
// statistics and view clamps over hand-built workloads, warning clicks, and
// the lines of the window and of the draw-call detail view as tables. The
// combiner text is checked against the set-combine encoder of the tests and
// the console's published multiplexer tables written out here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "combine_words.hpp"
#include "debugger_fixture.hpp"
#include "veltra/debugger_inspector.hpp"
#include "veltra/debugger_text.hpp"
#include "veltra/vi.hpp"
#include "veltra/warning.hpp"
#include "veltra/workload.hpp"

using namespace Veltra;
using veltra_test::WorkloadBuilder;

namespace Veltra {
// Runs hand-built workloads and structures through the debugger inspector and its text functions,
// and compares what comes back. The inspector tests fill a workload, set the switches or choices
// on an inspector, call updateFrame and then read highlight colours from the calls, counts from
// the returned statistics or the address from the renderer settings, so the choices have to be set
// before the update. The text tests compare lines by their text, their same-line text and their
// indent. PrintTo shows those three parts when a comparison fails, and it stands in the namespace
// of DebuggerLine because googletest finds it by argument-dependent lookup.
void PrintTo(const DebuggerLine& line, std::ostream* os) {
    *os << "{\"" << line.text << "\", \"" << line.sameLine << "\", " << line.indent << "}";
}
} // namespace Veltra

namespace {

using Type = Projection::Type;

// A packed RGBA colour as the console's 8-bit channels: c x 255, an exact
// half rounded down, red in the top byte.
uint32_t pack(float r, float g, float b, float a) {
    // Subtracting a half before the ceiling is what sends exact halves down: 0.5 gives 127.5 - 0.5
    // = 127, so 0x7F and not 0x80, while 0.25 gives 63.25 and then 64, or 0x40. The clamp keeps a
    // channel inside its byte, so it can't spill into its neighbour when the four are joined.
    auto channel = [](float c) { return uint32_t(std::clamp(std::ceil(c * 255.0f - 0.5f), 0.0f, 255.0f)); };
    return (channel(r) << 24) | (channel(g) << 16) | (channel(b) << 8) | channel(a);
}

// The two pseudo-random numbers of a seed: the 24 low bits of a linear
// congruential step each, as a fraction.
std::pair<float, float> twoRandoms(uint32_t seed) {
    // The multiplication and addition wrap modulo 2^32, which unsigned arithmetic defines. For
    // seed 3 the sum is 1018897798, whose low 24 bits are 12264838, so the first number is about
    // 0.731.
    seed = seed * 1664525u + 1013904223u;
    // A float holds 24 bits of precision, so both the masked integer and its division by 2^24 are
    // exact, and the result lies in 0 up to but not including 1.
    const float r1 = float(seed & 0xFFFFFFu) / 16777216.0f;
    // The second step continues from the full 32-bit state, not from the masked bits, so the two
    // numbers of a seed have to be drawn in this order.
    seed = seed * 1664525u + 1013904223u;
    const float r2 = float(seed & 0xFFFFFFu) / 16777216.0f;
    return {r1, r2};
}

// Compares the main text only and returns the first match, so equal lines of two blender cycles
// can't be told apart through it. The pointer leads into the given list and is good only as long
// as that list lives; calls on a temporary list may therefore only compare it with null.
const DebuggerLine* findLine(const DebuggerLines& lines, const std::string& text) {
    for (const DebuggerLine& line : lines) {
        if (line.text == text) return &line;
    }
    return nullptr;
}

// Drops the same-line text and the indent, for checks where only the wording and order of the
// lines matter.
std::vector<std::string> texts(const DebuggerLines& lines) {
    std::vector<std::string> out;
    for (const DebuggerLine& line : lines) out.push_back(line.text);
    return out;
}

// A call with tiles at index `first` of the draw data, the given native
// samplers one per tile.
GameCall tiledCall(Workload& workload, const std::vector<uint32_t>& nativeSamplers) {
    GameCall call;
    // The index is the size before the loop adds anything, so it names the first tile of this
    // call. Taking it after the loop would point past the call's own tiles.
    call.callDesc.tileIndex = uint32_t(workload.drawData.rdpTiles.size());
    call.callDesc.tileCount = uint32_t(nativeSamplers.size());
    for (uint32_t sampler : nativeSamplers) {
        interop::RDPTile tile;
        tile.nativeSampler = sampler;
        // Both lists grow together, so one tile index fits the two of them. An empty sampler list
        // adds nothing and leaves a call with a tile count of 0, which is the "no tiles" case of
        // the colour test.
        workload.drawData.rdpTiles.push_back(tile);
        workload.drawData.callTiles.push_back(DrawCallTile());
    }
    return call;
}

GameCall matrixCall(uint16_t minWorldMatrix) {
    GameCall call;
    // The minimum world matrix is the one field the transform-group colours are tested by; the
    // rest of the call stays at its defaults.
    call.callDesc.minWorldMatrix = minWorldMatrix;
    return call;
}

// Makes world transform m belong to a group of the given id.
void groupTransform(Workload& workload, uint32_t m, uint32_t id) {
    DrawData& d = workload.drawData;
    // Index 0 has to be taken before a real group is added, because the padding below uses 0 for
    // transforms that have no group of their own.
    if (d.transformGroups.empty()) {
        d.transformGroups.push_back(TransformGroup()); // the unnamed group at index 0
    }
    TransformGroup group;
    group.id = id;
    while (d.worldTransformGroups.size() <= m) d.worldTransformGroups.push_back(0);
    // Stores the index the group is about to get, so this line must come before the push. With
    // both lists empty at first, transform 5 pads entries 0 to 4 with 0 and gets group 1; a
    // following transform 6 gets group 2.
    d.worldTransformGroups[m] = uint32_t(d.transformGroups.size());
    d.transformGroups.push_back(group);
}

// ---------------------------------------------------------------------------
// Highlight colours
// ---------------------------------------------------------------------------

TEST(DebuggerColours, TheConstantsPackHalfAlphaTo127) {
    // The bytes follow from quarters and halves packed as in pack: 0.75 is 0xBF, 0.25 is 0x40 and
    // 0.5 is 0x7F. Rounding the half upwards would end these constants in 80.
    EXPECT_EQ(NativeSamplerNoneColor, 0xBF40407Fu);
    EXPECT_EQ(NativeSamplerAnyColor, 0x4040BF7Fu);
    EXPECT_EQ(NativeSamplerAllColor, 0x40BF407Fu);
    EXPECT_EQ(NativeSamplerIgnoredColor, 0x4040407Fu);
    EXPECT_EQ(MatrixGroupIgnoredColor, 0x4040407Fu);
    EXPECT_EQ(HoverHighlightColor, 0xFF00FF7Fu);
}

TEST(DebuggerColours, NativeSamplersByTheShareOfTilesThatUseOne) {
    struct Case {
        const char* name;
        // One native sampler value per tile of the call, where 0 means that the tile uses none.
        std::vector<uint32_t> samplers;
        uint32_t expected;
    };
    const Case cases[] = {
        {"no tiles", {}, NativeSamplerIgnoredColor},
        {"every tile", {1, 3}, NativeSamplerAllColor},
        {"some tiles", {0, 2}, NativeSamplerAnyColor},
        {"no tile", {0, 0}, NativeSamplerNoneColor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rectangle projection is coloured here just as a perspective one is, unlike with
        // transform groups, where rectangles stay without a colour.
        for (Type type : {Type::Perspective, Type::Rectangle}) {
            WorkloadBuilder b;
            b.projection(type);
            b.add(tiledCall(b.workload, c.samplers));
            DebuggerInspector inspector;
            inspector.viewNativeSamplers = true;
            // Native samplers win over transform groups.
            inspector.viewTransformGroups = true;
            // The update writes the colour into the workload's own call, which is why the result
            // is read back through the builder and not from the inspector.
            inspector.updateFrame(b.workload);
            EXPECT_EQ(b.call(0, 0, 0).highlightColor, c.expected);
        }
    }
}

// Three kinds of matrix are told apart. A transform at group index 0 is coloured by its matrix
// index, one whose own group has id 0 gets the ignored colour, and one with another id is coloured
// by that id.
TEST(DebuggerColours, TransformGroupsColourViewportCallsByTheirMinimumMatrix) {
    WorkloadBuilder b;
    b.projection(Type::Perspective, 0);
    b.add(matrixCall(3)); // no group: by the matrix index
    b.add(matrixCall(3));
    b.add(matrixCall(4));
    b.add(matrixCall(5)); // group 0: not interpolated
    b.add(matrixCall(6)); // a named group
    b.projection(Type::Orthographic, 1);
    b.add(matrixCall(3));
    b.projection(Type::Rectangle, 2);
    b.add(matrixCall(3));
    b.projection(Type::Triangle, 3);
    b.add(matrixCall(3));
    // Matrix 5 points at a real group whose id is 0, while matrices 3 and 4 are only padded with
    // group index 0. The first case means ignored and the second means ungrouped, so index and id
    // must not be mixed up.
    groupTransform(b.workload, 5, 0);
    groupTransform(b.workload, 6, 0x1234);

    DebuggerInspector inspector;
    inspector.viewTransformGroups = true;
    inspector.updateFrame(b.workload);
    const uint32_t first = b.call(0, 0, 0).highlightColor;

    // The seeds are the matrix index for ungrouped transforms and the group id for named ones.
    const auto [a1, a2] = twoRandoms(3);
    const auto [b1, b2] = twoRandoms(4);
    const auto [n1, n2] = twoRandoms(0x1234);
    // Ungrouped colours have no red and at least a quarter of blue. For matrix 3 the green is 0.25
    // x 0.731 = 0.183, which packs to 47 or 0x2F.
    EXPECT_EQ(first, pack(0.0f, 0.25f * a1, 0.25f + 0.75f * a2, 0.5f));
    EXPECT_EQ(b.call(0, 0, 1).highlightColor, first);
    EXPECT_EQ(b.call(0, 0, 2).highlightColor, pack(0.0f, 0.25f * b1, 0.25f + 0.75f * b2, 0.5f));
    // Guards against a colour that ignores the matrix index, which the equality of the two calls
    // with matrix 3 would not reveal.
    EXPECT_NE(b.call(0, 0, 2).highlightColor, first);
    EXPECT_EQ(b.call(0, 0, 3).highlightColor, MatrixGroupIgnoredColor);
    // Named groups swap the scheme: red is at least a quarter and blue is 0. The two families can
    // therefore not produce the same colour, whatever their seeds are.
    EXPECT_EQ(b.call(0, 0, 4).highlightColor, pack(0.25f + 0.75f * n1, 0.25f * n2, 0.0f, 0.5f));
    // The orthographic call shares matrix 3 with the first call and so its colour; neither the
    // projection nor its position enters the seed.
    EXPECT_EQ(b.call(0, 1, 0).highlightColor, first);
    // Rectangle and triangle projections keep 0 although their calls carry matrix 3 as well.
    EXPECT_EQ(b.call(0, 2, 0).highlightColor, 0u);
    EXPECT_EQ(b.call(0, 3, 0).highlightColor, 0u);

    // The same colours in every frame.
    inspector.updateFrame(b.workload);
    EXPECT_EQ(b.call(0, 0, 0).highlightColor, first);
    EXPECT_EQ(b.call(0, 0, 1).highlightColor, first);

    // Both switches off: every colour goes back to none.
    inspector.viewTransformGroups = false;
    // The update has to clear old colours itself; without that, calls would keep the highlight of
    // a switch that is already off.
    inspector.updateFrame(b.workload);
    EXPECT_EQ(b.call(0, 0, 0).highlightColor, 0u);
    EXPECT_EQ(b.call(0, 0, 4).highlightColor, 0u);
}

TEST(DebuggerColours, TheHoveredCallKeepsThePopupsColour) {
    WorkloadBuilder b;
    b.projection(Type::Rectangle);
    b.add(tiledCall(b.workload, {}));
    b.add(tiledCall(b.workload, {}));
    DebuggerInspector inspector;
    inspector.viewNativeSamplers = true;
    // The indices are pair, projection and call, so this names the second call of the only
    // projection.
    inspector.hoveredCall = DebuggerInspector::CallIndices{0, 0, 1};
    // Set before the update, because the test asks whether the update leaves it alone. Call 0 next
    // to it shows that colouring was active in the same pass.
    b.call(0, 0, 1).highlightColor = HoverHighlightColor;
    inspector.updateFrame(b.workload);
    EXPECT_EQ(b.call(0, 0, 0).highlightColor, NativeSamplerIgnoredColor);
    EXPECT_EQ(b.call(0, 0, 1).highlightColor, HoverHighlightColor);

    // Nothing hovered: call 0 of the first projection is coloured too.
    inspector.hoveredCall.reset();
    b.call(0, 0, 0).highlightColor = HoverHighlightColor;
    inspector.updateFrame(b.workload);
    EXPECT_EQ(b.call(0, 0, 0).highlightColor, NativeSamplerIgnoredColor);
}

// ---------------------------------------------------------------------------
// Statistics, the viewed image and the view clamps
// ---------------------------------------------------------------------------

TEST(DebuggerFrame, StatisticsCountCallsTrianglesAndSynchronisations) {
    // A synchronisation is counted for a pair that requires one and for the last pair of the
    // workload, so a workload without pairs counts 0 and a single pair counts 1 without its flag
    // being set.
    DebuggerInspector inspector;
    Workload empty;
    const debugger::FrameStats none = inspector.updateFrame(empty);
    EXPECT_EQ(none.pairs, 0u);
    EXPECT_EQ(none.rdramSynchronizations, 0u);
    EXPECT_EQ(none.drawCalls, 0u);
    // The text ends in an empty line even when the counts are 0, so that line belongs to the
    // expected list.
    EXPECT_EQ(texts(debugger::frameStatsLines(none)),
              (std::vector<std::string>{"Frame stats", "Draw calls: 0", "Triangles: 0", "Framebuffer Pairs: 0",
                                        "RDRAM Synchronizations: 0", ""}));

    WorkloadBuilder one;
    EXPECT_EQ(inspector.updateFrame(one.workload).rdramSynchronizations, 1u); // its last pair

    WorkloadBuilder b;
    b.projection(Type::Perspective);
    GameCall call;
    call.callDesc.triangleCount = 2;
    b.add(call);
    b.add(call);
    b.pair();
    // Pair 1 is neither first nor last, so its count can come only from the flag.
    b.workload.fbPairs[1].syncRequired = true;
    b.projection(Type::Rectangle);
    call.callDesc.triangleCount = 5;
    b.add(call);
    b.pair();
    b.projection(Type::Rectangle);
    // A call without triangles still counts as a draw call. The totals are 2 + 1 + 1 = 4 calls and
    // 2 + 2 + 5 + 0 = 9 triangles.
    call.callDesc.triangleCount = 0;
    b.add(call);
    b.pair(); // a last pair without calls
    const debugger::FrameStats stats = inspector.updateFrame(b.workload);
    EXPECT_EQ(stats.pairs, 4u);
    EXPECT_EQ(stats.drawCalls, 4u);
    EXPECT_EQ(stats.triangles, 9u);
    EXPECT_EQ(stats.rdramSynchronizations, 2u); // pair 1 and the last pair
}

TEST(DebuggerFrame, TheViewedImageIsThatOfTheChosenPair) {
    WorkloadBuilder b;
    b.projection(Type::Rectangle);
    b.add(GameCall()); // a pair with a call is not reused
    b.pair();
    // Only the depth address is set by the test; the colour address expected for this pair further
    // down comes from the fixture.
    b.workload.fbPairs[1].depthImage.address = 0x300000;
    DebuggerInspector inspector;
    // A marker value that shows whether the update wrote the address at all. With no pair chosen
    // it has to survive.
    inspector.debuggerRenderer.framebufferAddress = 0x1234;
    inspector.updateFrame(b.workload); // -1 matches no pair
    EXPECT_EQ(inspector.debuggerRenderer.framebufferAddress, 0x1234u);
    inspector.debuggerRenderer.framebufferIndex = 1;
    inspector.updateFrame(b.workload);
    EXPECT_EQ(inspector.debuggerRenderer.framebufferAddress, 0x100001u);
    // The same pair stays chosen and only the switch changes, so the address must move from the
    // colour image to the depth image on the next update.
    inspector.debuggerRenderer.framebufferDepth = true;
    inspector.updateFrame(b.workload);
    EXPECT_EQ(inspector.debuggerRenderer.framebufferAddress, 0x300000u);
}

// The two choices have different upper limits: the pair index stops at the pair count minus 1, the
// draw-call index at the call count itself. With 2 pairs and 10 calls the highest values are
// therefore 1 and 10, and -1 is accepted for both.
TEST(DebuggerFrame, ViewChoicesAreHeldInsideTheWorkload) {
    struct Case {
        int32_t framebufferIndex, drawCallIndex;
        uint32_t pairs, calls;
        int32_t expectedFramebuffer, expectedDrawCall;
    };
    const Case cases[] = {
        {4, -1, 5, 10, 4, -1},   // inside
        {4, -1, 2, 10, 1, -1},   // fewer pairs than before
        {-1, 10, 2, 10, -1, 10}, // the call count itself draws every call
        {0, 12, 0, 10, -1, 10},  // no pairs: held at -1
        {-1, 3, 0, 0, -1, 0},
    };
    // A new inspector for every case keeps a value held by one case from hiding an error in the
    // next.
    for (const Case& c : cases) {
        DebuggerInspector inspector;
        inspector.debuggerRenderer.framebufferIndex = c.framebufferIndex;
        inspector.debuggerRenderer.drawCallIndex = c.drawCallIndex;
        inspector.clampViewChoices(c.pairs, c.calls);
        EXPECT_EQ(inspector.debuggerRenderer.framebufferIndex, c.expectedFramebuffer)
            << c.framebufferIndex << " of " << c.pairs;
        EXPECT_EQ(inspector.debuggerRenderer.drawCallIndex, c.expectedDrawCall) << c.drawCallIndex << " of " << c.calls;
    }
}

// ---------------------------------------------------------------------------
// Warnings
// ---------------------------------------------------------------------------

TEST(DebuggerWarnings, AClickSelectsTheCallLoadOrTileItNames) {
    WorkloadBuilder b;
    b.projection(Type::Perspective);
    GameCall call;
    // The ranges of the three calls follow one another without gaps: loads 0-1, 2 and 3, and tiles
    // 0, 1-2 and 3. So load 4 or tile 4 would be the first index that belongs to no call.
    call.callDesc.loadIndex = 0, call.callDesc.loadCount = 2, call.callDesc.tileIndex = 0, call.callDesc.tileCount = 1;
    b.add(call);
    call.callDesc.loadIndex = 2, call.callDesc.loadCount = 1, call.callDesc.tileIndex = 1, call.callDesc.tileCount = 2;
    b.add(call);
    b.pair();
    b.projection(Type::Rectangle);
    call.callDesc.loadIndex = 3, call.callDesc.loadCount = 1, call.callDesc.tileIndex = 3, call.callDesc.tileCount = 1;
    b.add(call);

    using Call = DebuggerInspector::CallIndices;
    constexpr uint32_t None = DebuggerInspector::None;
    struct Case {
        const char* name;
        // Kind 0 looks up a load, kind 1 a tile, and kind 2 takes pair, projection and call from
        // the warning directly.
        uint32_t kind, index, pair, projection, callIndex;
        bool selects;
        // The call expected after the click; {5, 5, 5} is the starting value and so means that
        // nothing was selected.
        Call call;
        // A load warning changes only the load, a tile warning only the tile. A call warning sets
        // both to None, as it names neither.
        uint32_t load, tile; // after the click, from 100 and 200
    };
    const Case cases[] = {
        {"a load of the first call", 0, 1, 9, 9, 9, true, {0, 0, 0}, 1, 200},
        {"a load of the second pair", 0, 3, 9, 9, 9, true, {1, 0, 0}, 3, 200},
        {"a tile of the second call", 1, 2, 9, 9, 9, true, {0, 0, 1}, 100, 2},
        {"a call", 2, 7, 1, 0, 0, true, {1, 0, 0}, None, None},
        {"a load in no range", 0, 9, 0, 0, 0, false, {5, 5, 5}, 100, 200},
        {"a tile in no range", 1, 4, 0, 0, 0, false, {5, 5, 5}, 100, 200},
        {"another kind", 3, 0, 0, 0, 0, false, {5, 5, 5}, 100, 200},
    };
    // The unused fields hold misleading numbers on purpose: pair, projection and call are 9 for
    // the loads and tiles that are found, and index is 7 for the call. A lookup that read the
    // wrong field would miss its call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebuggerInspector inspector;
        // These three starting values match no successful result, so a click that fails can be
        // seen to leave the former selection as it was.
        inspector.selectedCall = {5, 5, 5};
        inspector.selectedLoadIndex = 100;
        inspector.selectedTileIndex = 200;
        CommandWarning warning;
        warning.indexKind = c.kind;
        warning.index = c.index;
        warning.framebufferPairIndex = c.pair;
        warning.projectionIndex = c.projection;
        warning.callIndex = c.callIndex;
        EXPECT_EQ(inspector.selectWarning(b.workload, warning), c.selects);
        // The popup flag follows the return value: it is raised only when something was selected.
        EXPECT_EQ(inspector.popupSelected, c.selects);
        EXPECT_EQ(inspector.selectedCall, c.call);
        EXPECT_EQ(inspector.selectedLoadIndex, c.load);
        EXPECT_EQ(inspector.selectedTileIndex, c.tile);
    }
}

// ---------------------------------------------------------------------------
// The window's lines
// ---------------------------------------------------------------------------

TEST(DebuggerText, NameTables) {
    // A value outside the known names shows its own number, so the text still tells what was in
    // the field.
    const std::vector<std::string> formats = {"G_IM_FMT_RGBA", "Unknown (1)", "G_IM_FMT_CI",
                                              "G_IM_FMT_IA",   "G_IM_FMT_I",  "Unknown (5)"};
    const std::vector<std::string> sizes = {"G_IM_SIZ_4b",  "G_IM_SIZ_8b", "G_IM_SIZ_16b",
                                            "G_IM_SIZ_32b", "Unknown (4)", "Unknown (200)"};
    // Value 3 is the combination of 1 and 2 and has a text of its own; 4 is the first value beyond
    // the names.
    const std::vector<std::string> addressing = {"G_TX_WRAP", "G_TX_MIRROR", "G_TX_CLAMP", "G_TX_MIRROR | G_TX_CLAMP",
                                                 "Unknown (4)"};
    for (uint32_t v = 0; v < formats.size(); v++) EXPECT_EQ(debugger::colorFormatName(v), formats[v]);
    // Stops at 5 and not at the size of the table, because the last entry belongs to the value 200
    // and is checked on its own below.
    for (uint32_t v = 0; v < 5; v++) EXPECT_EQ(debugger::pixelSizeName(v), sizes[v]);
    EXPECT_EQ(debugger::pixelSizeName(200), sizes[5]);
    for (uint32_t v = 0; v < addressing.size(); v++) EXPECT_EQ(debugger::addressingName(v), addressing[v]);
}

TEST(DebuggerText, HashesAreSixteenLowerCaseDigits) {
    // Small values are padded with zeros to the full width, so hashes line up and can be compared
    // as text.
    EXPECT_EQ(debugger::hashText(0xAB), "00000000000000ab");
    // Needs all 64 bits and has its top bit set, so a path through a 32-bit or signed decimal
    // value would show.
    EXPECT_EQ(debugger::hashText(0xFEDCBA9876543210ull), "fedcba9876543210");
}

TEST(DebuggerText, VIRegistersByField) {
    VI vi;
    // Type 2 in the two lowest bits, gamma dither, divot and serrate as single bits, anti-aliasing
    // mode 1 at bit 8, pixel advance 3 at bit 12 and the dither filter at bit 16. The flags
    // alternate between 1 and 0 in the lines, so a shift by one bit changes the text.
    vi.status = 0x2 | 0x4 | 0x10 | 0x40 | (1u << 8) | (3u << 12) | (1u << 16);
    vi.origin = 0x1234;
    vi.width = 320;
    vi.intr = 2;
    vi.vCurrent = 17;
    // Read from the low end: 0x39 = 57 for the H sync width, 0x22 = 34 for the colour width, then
    // a four-bit 5 for the V sync width and 0x3E = 62 for the colour start above it.
    vi.burst = 0x03E52239;
    vi.vSync = 525;
    // The low half is the H sync, 0xC15 = 3093, and the leap 0x15 = 21 lies above it. The leap
    // register that follows has its A value in the high half and its B value in the low one.
    vi.hSync = 0x00150C15;
    vi.leap = 0x0C140C15;
    // The start is in the high half and the end in the low half: 0x6C = 108 and 0x2EC = 748. The
    // vertical register is split the same way.
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    // Uses the same field layout as the burst register, which is why its lines carry the same four
    // labels.
    vi.vBurst = 0x000E0204;
    // The scale is shown inverted: 0x200 = 512 gives 1024 / 512 = 2. The offset in the high half
    // is not inverted: 0x80 = 128 gives 128 / 1024 = 0.125.
    vi.xScale = 0x00800200;
    vi.yScale = 0; // an infinite scale
    const DebuggerLines expected = {
        {"Status:", "", 0},
        {"Type:", "16_BIT", 1},
        {"Gamma Dither Enable: 1", "", 1},
        {"Gamma Correction Enable: 0", "", 1},
        {"Divot Enable: 1", "", 1},
        {"V Bus Clock Enable: 0", "", 1},
        {"Serrate: 1", "", 1},
        {"Test Mode: 0", "", 1},
        {"Anti-Aliasing Mode:", "RESAMP_FETCH_IF_NEEDED", 1},
        {"Reserved: 0", "", 1},
        {"Diagnostics: 0", "", 1},
        {"Pixel Advance: 3", "", 1},
        {"Dither Filter: 1", "", 1},
        {"Origin: 4660 / 0x1234", "", 0},
        {"Width: 320", "", 0},
        {"Intr: 2", "", 0},
        {"V Current Line: 17", "", 0},
        {"Burst:", "", 0},
        {"H Sync Width: 57", "", 1},
        {"Color Width: 34", "", 1},
        {"V Sync Width: 5", "", 1},
        {"Color Start: 62", "", 1},
        {"V Sync: 525", "", 0},
        {"H Sync:", "", 0},
        {"H Sync: 3093", "", 1},
        {"Leap: 21", "", 1},
        {"Leap:", "", 0},
        {"Leap A: 3092", "", 1},
        {"Leap B: 3093", "", 1},
        {"H Region:", "", 0},
        {"H Start: 108", "", 1},
        {"H End: 748", "", 1},
        {"V Region:", "", 0},
        {"V Start: 37", "", 1},
        {"V End: 511", "", 1},
        {"V Burst:", "", 0},
        {"H Sync Width: 4", "", 1},
        {"Color Width: 2", "", 1},
        {"V Sync Width: 14", "", 1},
        {"Color Start: 0", "", 1},
        {"X Transform:", "", 0},
        {"X Scale: 2.000000", "", 1},
        {"X Offset: 0.125000", "", 1},
        {"Y Transform:", "", 0},
        {"Y Scale: inf", "", 1},
        {"Y Offset: 0.000000", "", 1},
    };
    EXPECT_EQ(debugger::viLines(vi), expected);

    vi.status = 3 | (3u << 8);
    const DebuggerLines lines = debugger::viLines(vi);
    EXPECT_EQ(lines[1].sameLine, "TYPE_32_BIT");
    EXPECT_EQ(lines[8].sameLine, "Unknown");
}

TEST(DebuggerText, RSPLists) {
    DrawData d;
    // The list is flat, a key followed by its raw value. A key holds twice the vertex index plus a
    // low bit that chooses the part: 5 is vertex 2 with the bit set, so Z, and 4 is vertex 2 with
    // it clear, so XY.
    d.modifyPos.push_back(5);
    d.modifyPos.push_back(7);
    d.modifyPos.push_back(4);
    d.modifyPos.push_back(9);
    const DebuggerLines modify = {{"Modify Z", "#2: 7 (Raw value)", 0}, {"Modify XY", "#2: 9 (Raw value)", 0}};
    EXPECT_EQ(debugger::modifyLines(d), modify);

    // The three vectors and three factors have different values, apart from the uniform COLC, so a
    // swapped pair of fields changes the line.
    RSPLight light;
    light.posDir = {1, 2, 3};
    light.col = {0.5f, 0.25f, 0};
    light.colc = {1, 1, 1};
    light.kc = 8, light.kl = 9, light.kq = 10;
    d.rspLightVector.push_back(light);
    d.rspFogVector.push_back({2.5f, -1.0f});
    interop::RSPLookAt lookAt;
    lookAt.x = {1, 0, 0};
    lookAt.y = {0, 1, 0};
    d.rspLookAtVector.push_back(lookAt);
    EXPECT_EQ(texts(debugger::lightLines(d)),
              (std::vector<std::string>{"Light #0: DirPos 1.000000 2.000000 3.000000 COL 0.500000 0.250000 0.000000 "
                                        "COLC 1.000000 1.000000 1.000000 KC 8 KL 9 KQ 10"}));
    EXPECT_EQ(texts(debugger::fogLines(d)), (std::vector<std::string>{"Fog #0: Mul 2.500000 Offset -1.000000"}));
    EXPECT_EQ(texts(debugger::lookAtLines(d)),
              (std::vector<std::string>{"LookAt #0: X 1.000000 0.000000 0.000000 Y 0.000000 1.000000 0.000000"}));
}

TEST(DebuggerText, TheViewportRectangleRoundsHalvesAwayFromZero) {
    DrawData d;
    RSPViewport viewport;
    viewport.scale = {2.0f, 2.0f, 1.0f};
    // Eighths and the scale of 2 are exact in binary, so the products below are true halves.
    // Rounding halves to even would give 32 and -48 instead of 33 and -49.
    viewport.translate = {10.125f, -10.125f, 0.5f};
    // Taken before the push, as it becomes the index of the new viewport. Clip ratios are stored
    // four to a viewport, so the padding makes them start at 4 x t.
    const uint32_t t = uint32_t(d.rspViewportVector.size());
    d.rspViewportVector.push_back(viewport);
    while (d.clipRatios.size() < 4 * t) d.clipRatios.push_back(0);
    for (int16_t ratio : {1, 1, -1, -1}) d.clipRatios.push_back(ratio);
    // 4 (tx - sx) = 32.5, 4 (ty - sy) = -48.5, 4 (tx + sx) = 48.5, 4 (ty + sy) = -32.5.
    const DebuggerLines expected = {{"", "", 0},
                                    {"Viewport Scale: 2.000000 2.000000 1.000000", "", 0},
                                    {"Viewport Translate: 10.125000 -10.125000 0.500000", "", 0},
                                    {"Viewport Clip Ratios: 1 1 -1 -1", "", 0},
                                    {"Viewport Rect: 33 -49 49 -33", "", 0},
                                    {"", "", 0}};
    EXPECT_EQ(debugger::viewportLines(d, t), expected);
    // An index one past the last viewport gives no lines at all, not even the empty ones that
    // frame the text.
    EXPECT_TRUE(debugger::viewportLines(d, t + 1).empty());
}

TEST(DebuggerText, TransformGroupLineShowsTheIdAndTwelveSettingsInOrder) {
    TransformGroup g;
    g.id = 0x12;
    // Has no place in the expected line; only the id and the numbered settings are shown.
    g.decompose = false;
    // Each setting gets its own number from 1 to 12, so two settings exchanged in the text can't
    // go unnoticed. The id is padded to eight hexadecimal digits.
    g.position = 1, g.rotation = 2, g.scale = 3, g.skew = 4, g.perspective = 5, g.vertices = 6, g.texcoords = 7;
    g.tile = 8, g.lookAt = 9, g.ordering = 10, g.aspect = 11, g.edit = 12;
    EXPECT_EQ(debugger::transformGroupLine(g),
              "0x00000012 (POS 1 ROT 2 SCA 3 SKEW 4 PERSP 5 VERT 6 TC 7 TILE 8 LOOKAT 9 ORDER 10 ASPECT 11 EDIT 12)");
}

// ---------------------------------------------------------------------------
// The colour-combiner text
// ---------------------------------------------------------------------------

// The console's colour multiplexers: the input each field value selects.
const char* const colorNames[] = {"C_COMBINED",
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

// Turns a raw field value into an index of colorNames. Values 0 to 5 mean the same input in the
// four slots; above them the slots differ, with 6 being C_ONE in slots 0 and 3, C_KEY_CENTER in
// slot 1 and C_KEY_SCALE in slot 2.
uint32_t colorMux(int slot, uint32_t v) {
    if (v <= 5) return v;
    switch (slot) {
    case 0:
        return v == 6 ? 19 : (v == 7 ? 16 : 20);
    case 1:
        return v == 6 ? 6 : (v == 7 ? 17 : 20);
    case 2: {
        // Holds the inputs of values 6 to 15, hence the offset of 6: value 13 reads entry 7, which
        // is 14 or C_LOD_FRACTION. Value 15 jumps to 18, C_K5, so the row can't be replaced by an
        // addition. From 16 on the input is C_ZERO.
        static const uint32_t c[] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 18};
        return v <= 15 ? c[v - 6] : 20;
    }
    default:
        return v == 6 ? 19 : 20;
    }
}

// Takes values 0 to 7 only, as it indexes the tables directly. Slot 2 differs from the others in
// two places: 0 is A_LOD_FRACTION instead of A_COMBINED, and 6 is A_PRIM_LOD_FRAC instead of
// A_ONE.
std::string alphaName(int slot, uint32_t v) {
    static const char* const abd[] = {"A_COMBINED", "A_TEXEL0",      "A_TEXEL1", "A_PRIMITIVE",
                                      "A_SHADE",    "A_ENVIRONMENT", "A_ONE",    "A_ZERO"};
    static const char* const c[] = {"A_LOD_FRACTION", "A_TEXEL0",      "A_TEXEL1",        "A_PRIMITIVE",
                                    "A_SHADE",        "A_ENVIRONMENT", "A_PRIM_LOD_FRAC", "A_ZERO"};
    return slot == 2 ? c[v] : abd[v];
}

// The raw number stays beside the name because several values select the same input: 16 and 31 in
// slot 2 are both C_ZERO but read C_ZERO(16) and C_ZERO(31).
std::string term(const std::string& name, uint32_t v) { return name + "(" + std::to_string(v) + ")"; }

TEST(CombinerText, EveryFieldValueOfEverySlotShowsItsInputAndItsOwnNumber) {
    using veltra_test::CombineCycle;
    using veltra_test::combineWords;
    using veltra_test::zeroCycle;
    // Counts of values and not of bits, for slots a, b, c and d. Together with the eight alpha
    // values of each slot this makes 72 + 32 = 104 combiners for each cycle.
    const uint32_t colorWidths[] = {16, 16, 32, 8};
    for (uint8_t cycle = 0; cycle < 2; cycle++) {
        for (int slot = 0; slot < 4; slot++) {
            for (uint32_t v = 0; v < colorWidths[slot]; v++) {
                CombineCycle c = zeroCycle;
                // The pointers lead into c, so the write through them changes the cycle that is
                // encoded next. One slot is varied at a time while the others keep the fixture's
                // zero cycle.
                uint32_t* fields[] = {&c.a, &c.b, &c.c, &c.d};
                *fields[slot] = v;
                // The varied cycle goes into the place under test and the plain one into the
                // other, so text read from the wrong cycle differs as soon as the value does.
                const interop::ColorCombiner combiner =
                    cycle == 0 ? combineWords(c, zeroCycle) : combineWords(zeroCycle, c);
                std::string t[4];
                // Read back from c after the write, so the expected text covers the untouched
                // slots too and needs no assumption about what they contain.
                const uint32_t raw[] = {c.a, c.b, c.c, c.d};
                for (int s = 0; s < 4; s++) t[s] = term(colorNames[colorMux(s, raw[s])], raw[s]);
                EXPECT_EQ(combiner.cycleColorText(cycle), "(" + t[0] + " - " + t[1] + ") * " + t[2] + " + " + t[3])
                    << "cycle " << int(cycle) << " slot " << slot << " value " << v;
            }
            // Alpha fields have eight values in every slot, so one bound serves the four of them
            // here.
            for (uint32_t v = 0; v < 8; v++) {
                CombineCycle c = zeroCycle;
                uint32_t* fields[] = {&c.aa, &c.ab, &c.ac, &c.ad};
                *fields[slot] = v;
                const interop::ColorCombiner combiner =
                    cycle == 0 ? combineWords(c, zeroCycle) : combineWords(zeroCycle, c);
                std::string t[4];
                const uint32_t raw[] = {c.aa, c.ab, c.ac, c.ad};
                for (int s = 0; s < 4; s++) t[s] = term(alphaName(s, raw[s]), raw[s]);
                EXPECT_EQ(combiner.cycleAlphaText(cycle), "(" + t[0] + " - " + t[1] + ") * " + t[2] + " + " + t[3])
                    << "cycle " << int(cycle) << " alpha slot " << slot << " value " << v;
            }
        }
    }
}

TEST(CombinerText, TheExampleAndTheEdgeCases) {
    using veltra_test::combineWords;
    using veltra_test::zeroCycle;
    // The eight numbers of a cycle are colour a, b, c, d and then alpha a, b, c, d. In the first
    // cycle 1, 15, 4, 7 give texel 0 minus zero, times shade, plus zero.
    const interop::ColorCombiner example = combineWords({1, 15, 4, 7, 0, 0, 0, 0}, {12, 7, 15, 7, 1, 2, 0, 3});
    EXPECT_EQ(example.cycleColorText(0), "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)");
    // The four alpha fields are 0, yet the third reads A_LOD_FRACTION, because the multiplier slot
    // has a table of its own.
    EXPECT_EQ(example.cycleAlphaText(0), "(A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)");
    // Any non-zero cycle is the second one.
    for (uint8_t cycle : {1, 2, 255}) {
        EXPECT_EQ(example.cycleColorText(cycle), "(C_ZERO(12) - C_K4(7)) * C_K5(15) + C_ZERO(7)");
        EXPECT_EQ(example.cycleAlphaText(cycle), "(A_TEXEL0(1) - A_TEXEL1(2)) * A_LOD_FRACTION(0) + A_PRIMITIVE(3)");
    }
    // The value 7 in three colour slots gives three different inputs, C_NOISE, C_K4 and C_ZERO,
    // and 31 is the highest value of the wide slot. In alpha, 7 is A_ZERO in every slot.
    const interop::ColorCombiner edges = combineWords({7, 7, 31, 7, 7, 7, 7, 7}, zeroCycle);
    EXPECT_EQ(edges.cycleColorText(0), "(C_NOISE(7) - C_K4(7)) * C_ZERO(31) + C_ZERO(7)");
    EXPECT_EQ(edges.cycleAlphaText(0), "(A_ZERO(7) - A_ZERO(7)) * A_ZERO(7) + A_ZERO(7)");

    EXPECT_EQ(interop::ColorCombiner::colorInputText(interop::ColorCombiner::C_ZERO), "C_ZERO");
    EXPECT_EQ(interop::ColorCombiner::colorInputText(interop::ColorCombiner::C_ONE), "C_ONE");
    // 21 is the first number after C_ZERO, which is 20 in the table above. Numbers beyond the
    // named inputs get a fixed text.
    for (uint32_t v : {21u, 22u, 1000u}) {
        EXPECT_EQ(interop::ColorCombiner::colorInputText(interop::ColorCombiner::ColorInput(v)), "C_UNKNOWN");
    }

    const DebuggerLines lines = debugger::combineLines(example);
    const DebuggerLines expected = {
        {"Cycle #0:", "", 0},
        {"Color: (C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)", "", 1},
        {"Alpha: (A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)", "", 1},
        {"Cycle #1:", "", 0},
        {"Color: (C_ZERO(12) - C_K4(7)) * C_K5(15) + C_ZERO(7)", "", 1},
        {"Alpha: (A_TEXEL0(1) - A_TEXEL1(2)) * A_LOD_FRACTION(0) + A_PRIMITIVE(3)", "", 1},
    };
    EXPECT_EQ(lines, expected);
}

// ---------------------------------------------------------------------------
// The draw-call detail view
// ---------------------------------------------------------------------------

// The other mode's low word of blender fields p, a, m, b for both cycles.
constexpr uint32_t blender(uint32_t p0, uint32_t a0, uint32_t m0, uint32_t b0, uint32_t p1 = 0, uint32_t a1 = 0,
                           uint32_t m1 = 0, uint32_t b1 = 0) {
    // Every field is two bits wide, and the first cycle's bits lie directly above those of the
    // second: p at 30 and 28, a at 26 and 24, m at 22 and 20, b at 18 and 16. Nothing is masked,
    // so an argument above 3 would run into a neighbouring field.
    return (p0 << 30) | (p1 << 28) | (a0 << 26) | (a1 << 24) | (m0 << 22) | (m1 << 20) | (b0 << 18) | (b1 << 16);
}
// The bit that makes the blender compute even in the last cycle; in the cases below it turns the
// computed count for one cycle from 0 to 1.
constexpr uint32_t forceBlend = 1u << 14;

TEST(CallViewText, BlenderCyclesBySuffixAndCount) {
    using veltra_test::cycleMode;
    struct Case {
        const char* name;
        // Low word first, then the high word, from which the cycle type is read.
        interop::OtherMode otherMode;
        const char* used;
        const char* computed;
        // Suffixes of the first and second cycle's colour formula. The division appears only with
        // forced blending and only on the last cycle in use: the first for one cycle, the second
        // for two. Copy and fill use no blender cycle, so their forced bit has no effect on the
        // text.
        const char* suffix0;
        const char* suffix1;
    };
    const Case cases[] = {
        {"one cycle", {0, cycleMode(0)}, "Blender cycles used: 1", "Blender cycles computed: 0", "", ""},
        {"one cycle, force blend",
         {forceBlend, cycleMode(0)},
         "Blender cycles used: 1",
         "Blender cycles computed: 1",
         " / (CC_ALPHA + ONE_MINUS_A)",
         ""},
        {"two cycles, force blend",
         {forceBlend, cycleMode(1)},
         "Blender cycles used: 2",
         "Blender cycles computed: 2",
         "",
         " / (CC_ALPHA + ONE_MINUS_A)"},
        {"copy", {forceBlend, cycleMode(2)}, "Blender cycles used: 0", "Blender cycles computed: 0", "", ""},
        {"fill", {0, cycleMode(3)}, "Blender cycles used: 0", "Blender cycles computed: 0", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DebuggerLines lines = debugger::otherModeLowLines(c.otherMode);
        EXPECT_NE(findLine(lines, c.used), nullptr);
        EXPECT_NE(findLine(lines, c.computed), nullptr);
        // Collected in order, since the blender fields are 0 in both cycles and the two formulas
        // have the same text. Their position is the only thing that tells the cycles apart.
        std::vector<std::string> suffixes;
        for (const DebuggerLine& line : lines) {
            if (line.text == "Color = (CC_OR_BLENDER * CC_ALPHA + CC_OR_BLENDER * ONE_MINUS_A)") {
                suffixes.push_back(line.sameLine);
            }
        }
        EXPECT_EQ(suffixes, (std::vector<std::string>{c.suffix0, c.suffix1})); // both cycles listed
    }
}

TEST(CallViewText, OtherModeLowFieldsAndTheEmulationDetails) {
    using veltra_test::cycleMode;
    // Depth compare and update, Z from the primitive, decal mode, coverage
    // wrap, alpha threshold; the blend of a memory alpha over memory, which
    // the shaders cannot do simply.
    const uint32_t L =
        blender(0, 0, 1, 1) | forceBlend | 1u | (1u << 2) | (1u << 4) | (1u << 5) | (3u << 10) | (1u << 8) | (1u << 12);
    const DebuggerLines lines = debugger::otherModeLowLines({L, cycleMode(0)});
    const std::vector<std::string> all = texts(lines);
    // The first fifteen lines are fixed in order; what follows is looked up by text, as some of
    // those lines depend on the blend.
    const std::vector<std::string> head(all.begin(), all.begin() + 15);
    EXPECT_EQ(head, (std::vector<std::string>{"Alpha compare: G_AC_THRESHOLD", "Coverage destination: CVG_DST_WRAP",
                                              "Coverage multiply alpha: 1", "Alpha coverage select: 0",
                                              "Color on coverage: 0", "Anti-aliasing enabled: 0", "Z source: G_ZS_PRIM",
                                              "Z compare: 1", "Z update: 1", "Z mode: ZMODE_DEC", "Force blender: 1",
                                              "Blender cycles used: 1", "Blender cycles computed: 1",
                                              "Blender simple emulation: 0", "Blender approximation: 0"}));
    EXPECT_NE(findLine(lines, "P: CC_OR_BLENDER"), nullptr);
    EXPECT_NE(findLine(lines, "M: FRAMEBUFFER_COLOR"), nullptr);
    EXPECT_NE(findLine(lines, "B: FRAMEBUFFER_ALPHA"), nullptr);
    EXPECT_NE(findLine(lines, "Numerator can overflow: 1"), nullptr);
    EXPECT_NE(findLine(lines, "Uses framebuffer color: 1"), nullptr);
    // The divisor is the sum of the two factors of this blend, so here it names the framebuffer's
    // alpha instead of ONE_MINUS_A.
    EXPECT_EQ(findLine(lines, "Color = (CC_OR_BLENDER * CC_ALPHA + FRAMEBUFFER_COLOR * FRAMEBUFFER_ALPHA)")->sameLine,
              " / (CC_ALPHA + FRAMEBUFFER_ALPHA)");

    // A simple blend hides the approximation and the per-cycle flags.
    const DebuggerLines simple = debugger::otherModeLowLines({0, cycleMode(0)});
    EXPECT_NE(findLine(simple, "Blender simple emulation: 1"), nullptr);
    // The first of these does appear in the list of the blend that is not simple, so its absence
    // here comes from the simple case and not from a different wording.
    for (const char* hidden : {"Blender approximation: 0", "Passthrough: 0", "Numerator can overflow: 0"}) {
        EXPECT_EQ(findLine(simple, hidden), nullptr) << hidden;
    }

    // The second approximation of two cycles, the second cycle's fields.
    const DebuggerLines two = debugger::otherModeLowLines({blender(2, 1, 1, 0, 0, 0, 1, 0) | forceBlend, cycleMode(1)});
    EXPECT_NE(findLine(two, "Blender approximation: 2"), nullptr);
    // P and A are non-zero only in the first cycle's fields, so this line and the next can come
    // only from those.
    EXPECT_NE(findLine(two, "P: BLEND_COLOR"), nullptr);
    EXPECT_NE(findLine(two, "A: FOG_ALPHA"), nullptr);
}

TEST(CallViewText, OtherModeHighNamesWithTheirUnknownValues) {
    struct Case {
        // The fields read from this word are the cycle type at bit 20, filter at 12, detail at 17,
        // lookup table at 14, alpha dither at 4 and RGB dither at 6, two bits each, and the key,
        // LOD and perspective flags at bits 8, 16 and 19.
        uint32_t H;
        std::vector<std::string> names; // cycle, filter, detail, LUT, alpha dither, RGB dither
        std::vector<std::string> rest;
    };
    const Case cases[] = {
        {0,
         {"G_CYC_1CYCLE", "G_TF_POINT", "G_TD_CLAMP", "G_TT_NONE", "G_AD_PATTERN", "G_CD_MAGICSQ"},
         {"Combiner key: G_CK_NONE", "Texture LOD: G_TL_TILE", "Texture perspective: G_TP_NONE"}},
        {(1u << 20) | 0x3000 | (1u << 17) | 0x8000 | (1u << 4) | (1u << 6) | (1u << 8) | (1u << 16) | (1u << 19),
         {"G_CYC_2CYCLE", "G_TF_AVERAGE", "G_TD_SHARPEN", "G_TT_RGBA16", "G_AD_NOTPATTERN", "G_CD_BAYER"},
         {"Combiner key: G_CK_KEY", "Texture LOD: G_TL_LOD", "Texture perspective: G_TP_PERSP"}},
        {(2u << 20) | 0x2000 | (2u << 17) | 0xC000 | (2u << 4) | (2u << 6),
         {"G_CYC_COPY", "G_TF_BILERP", "G_TD_DETAIL", "G_TT_IA16", "G_AD_NOISE", "G_CD_NOISE"},
         {"Combiner key: G_CK_NONE", "Texture LOD: G_TL_TILE", "Texture perspective: G_TP_NONE"}},
        {(3u << 20) | 0x1000 | (3u << 17) | 0x4000 | (3u << 4) | (3u << 6),
         {"G_CYC_FILL", "Unknown", "G_TD_SHARPEN | G_TD_DETAIL", "Unknown", "G_AD_DISABLE", "G_CD_DISABLE"},
         {"Combiner key: G_CK_NONE", "Texture LOD: G_TL_TILE", "Texture perspective: G_TP_NONE"}},
    };
    const std::vector<std::string> labels = {
        "Cycle type:", "Texture filtering:", "Texture detail:", "Texture LUT:", "Alpha Dither:", "RGB Dither:"};
    // The four cases run the two-bit fields through their values 0 to 3 in differing orders.
    // Filter 1 and lookup table 1 have no name and read Unknown, while detail 3 shows both of its
    // bits.
    for (const Case& c : cases) {
        DebuggerLines expected;
        // Named fields put the value into the same-line text; the flags in the second loop carry
        // label and value in one text.
        for (size_t i = 0; i < labels.size(); i++) expected.push_back({labels[i], c.names[i], 0});
        for (const std::string& line : c.rest) expected.push_back({line, "", 0});
        EXPECT_EQ(debugger::otherModeHighLines(c.H), expected) << std::hex << c.H;
    }
}

TEST(CallViewText, GeometryModeBits) {
    DrawCall call;
    call.geometryMode = (1u << 17) | (1u << 19) | (1u << 2) | 0x1000 | 0x200;
    // The cull value is the mode masked with the call's own mask and shown as a number: 0x1000 out
    // of 0x3000 gives 4096.
    call.cullBothMask = 0x3000;
    call.shadingSmoothMask = 0x200;
    EXPECT_EQ(texts(debugger::geometryModeLines(call)),
              (std::vector<std::string>{"Lighting: 1", "Point lighting: 0", "Texture gen: 0", "Texture gen linear: 1",
                                        "Fog: 0", "Cull flags: 4096", "Shading: 1", "Shading smooth: 1"}));
    // Only the mask changes and the mode keeps bit 0x200, so the line must follow the mask stored
    // in the call and not a fixed bit.
    call.shadingSmoothMask = 0x400;
    EXPECT_EQ(texts(debugger::geometryModeLines(call)).back(), "Shading smooth: 0");
}

TEST(CallViewText, FillColourReadsByThePairsPixelSize) {
    DrawCall call;
    // Chosen so that the two readings differ. At size 2 the low half 0x0001 is a 16-bit colour
    // with only the alpha bit set; at size 3 the bytes FF, FF, 00, 01 give 1, 1, 0 and 1 / 255 =
    // 0.003922.
    call.fillColor = 0xFFFF0001;
    EXPECT_NE(findLine(debugger::colorLines(call, 2), "Fill color: 0.000000 0.000000 0.000000 1.000000"), nullptr);
    EXPECT_NE(findLine(debugger::colorLines(call, 3), "Fill color: 1.000000 1.000000 0.000000 0.003922"), nullptr);

    call.primColor = {0.5f, 0.25f, 1.0f, 0.0f};
    call.primLODFrac = 0.75f, call.primLODMin = 2.0f;
    call.primDepthZ = 0.5f, call.primDepthDZ = 0.125f;
    // Starts below zero so that the signed output is covered.
    for (int i = 0; i < 6; i++) call.convertK[i] = i - 3;
    call.scissorRect = FixedRect(0, 4, 1280, 960);
    call.scissorMode = 2;
    const std::vector<std::string> lines = texts(debugger::colorLines(call, 2));
    // Checked by position, so a line added or moved ahead of these in the detail view breaks the
    // indices below.
    EXPECT_EQ(lines[0], "Prim color: 0.500000 0.250000 1.000000 0.000000");
    EXPECT_EQ(lines[1], "Prim LOD (Frac/Min): 0.750000 2.000000");
    EXPECT_EQ(lines[2], "Prim depth (Z/DZ): 0.500000 0.125000");
    EXPECT_EQ(lines[7], "Convert K: -3 -2 -1 0 1 2");
    EXPECT_EQ(lines[10], "Scissor: 0 4 1280 960");
    EXPECT_EQ(lines[11], "Scissor Mode: 2");
}

TEST(CallViewText, RectanglesAndTheirSignedSteps) {
    DrawCall call;
    // Coordinates are quarters of a pixel: 1282 / 4 = 320.5 and 962 / 4 = 240.5. The text shows
    // the raw numbers first and the pixels in brackets.
    call.rect = FixedRect(4, 8, 1282, 962);
    // Steps are in 1/1024. The raw number is printed unsigned, 2^32 - 1024 = 4294966272, while the
    // bracket keeps the sign and gives -1.
    call.rectDsdx = -1024;
    call.rectDtdy = 512;
    const DebuggerLines expected = {{"", "", 0},
                                    {"Rect: 4 8 1282 962 (1.00 2.00 320.50 240.50)", "", 0},
                                    {"Dsdx: 4294966272 (-1.000000)", "", 0},
                                    {"Dtdy: 512 (0.500000)", "", 0}};
    EXPECT_EQ(debugger::rectangleLines(call), expected);

    DrawStatus status;
    // Without a change the heading is left out too, so the caller gets an empty list.
    EXPECT_TRUE(debugger::drawAttributeLines(status).empty());
    status.setChanged(DrawAttribute::Combine);
    status.setChanged(DrawAttribute::Extended);
    const DebuggerLines changed = {{"Draw Attributes Changed", "", 0}, {"Combine", "", 1}, {"Extended", "", 1}};
    EXPECT_EQ(debugger::drawAttributeLines(status), changed);
}

TEST(CallViewText, TilesAndLoads) {
    DrawCallTile tile;
    tile.loadTile.fmt = 2, tile.loadTile.siz = 1, tile.loadTile.line = 4, tile.loadTile.tmem = 256;
    // Mode 2 has a name and 5 does not, which covers both outcomes of the addressing text in one
    // tile.
    tile.loadTile.palette = 3, tile.loadTile.cms = 2, tile.loadTile.cmt = 5, tile.loadTile.masks = 5;
    tile.loadTile.maskt = 6, tile.loadTile.shifts = 1, tile.loadTile.shiftt = 15;
    tile.loadTile.uls = 2, tile.loadTile.ult = 4, tile.loadTile.lrs = 126, tile.loadTile.lrt = 254;
    tile.sampleWidth = 32, tile.sampleHeight = 64;
    // A minimum above the maximum stands for bounds that hold nothing. One such axis is enough to
    // drop both texcoord lines, as T is in order here.
    tile.minTexcoordS = 10, tile.maxTexcoordS = 5; // minimum right of the maximum
    tile.minTexcoordT = 0, tile.maxTexcoordT = 9;
    const DebuggerLines expected = {
        {"Addressing S", "G_TX_CLAMP", 0},
        {"Addressing T", "Unknown (5)", 0},
        {"Mask S 5", "", 0},
        {"Mask T 6", "", 0},
        {"Shift S 1", "", 0},
        {"Shift T 15", "", 0},
        {"Upper left S 2 (0.50)", "", 0},
        {"Upper left T 4 (1.00)", "", 0},
        {"Lower right S 126 (31.50)", "", 0},
        {"Lower right T 254 (63.50)", "", 0},
        {"Color format:", "G_IM_FMT_CI", 0},
        {"Pixel size:", "G_IM_SIZ_8b", 0},
        {"Line 4", "", 0},
        {"TMEM 256", "", 0},
        {"Palette 3", "", 0},
        {"Sample Width 32", "", 0},
        {"Sample Height 64", "", 0},
    };
    EXPECT_EQ(debugger::textureTileLines(tile), expected);
    // With S in order as well, exactly two lines are added at the end, at indices 17 and 18.
    tile.minTexcoordS = 0;
    const DebuggerLines bounded = debugger::textureTileLines(tile);
    ASSERT_EQ(bounded.size(), expected.size() + 2);
    EXPECT_EQ(bounded[17].text, "Min Texcoord: 0 0");
    EXPECT_EQ(bounded[18].text, "Max Texcoord: 5 9");

    LoadOperation load;
    // For a block load the last coordinate is not a position: 0x800 is shown as "DXT 2048" without
    // a quarter-pixel value, while the right edge still reads 2047 / 4 = 511.75.
    load.type = LoadOperation::Type::Block;
    load.texture = {0x80123400, 0, 2, 64};
    load.tileIndex = 7, load.uls = 0, load.ult = 0, load.lrs = 2047, load.lrt = 0x800;
    const DebuggerLines lines = debugger::loadOperationLines(load);
    EXPECT_EQ(lines[0], (DebuggerLine{"Texture", "", 0}));
    EXPECT_EQ(lines[1], (DebuggerLine{"Address: 0x80123400", "", 1}));
    const std::vector<std::string> all = texts(lines);
    const std::vector<std::string> tail(all.end() - 5, all.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Tile #7", "Upper left S 0 (0.00)", "Upper left T 0 (0.00)",
                                              "Lower right S 2047 (511.75)", "DXT 2048"}));
    // The type line stands just before the five lines of the tail, so it is sixth from the end.
    EXPECT_EQ(lines[lines.size() - 6], (DebuggerLine{"Type:", "Block", 1}));
    // A type outside the known ones gives an empty name and no lines after it, which makes the
    // type line the last.
    load.type = LoadOperation::Type(7);
    EXPECT_EQ(debugger::loadOperationLines(load).back(), (DebuggerLine{"Type:", "", 1}));
}

TEST(CallViewText, TheDefaultShiftOfATilesReplacement) {
    using veltra_test::cycleMode;
    struct Case {
        uint32_t H;
        ReplacementShift expected;
    };
    // Auto needs both a filter other than point and a one- or two-cycle mode. Copy mode with the
    // bilinear bits set still gives None.
    const Case cases[] = {
        {cycleMode(0) | 0x2000, ReplacementShift::Auto}, // bilinear, one cycle
        {cycleMode(1) | 0x3000, ReplacementShift::Auto}, // average, two cycles
        {cycleMode(2) | 0x2000, ReplacementShift::None}, // copy
        {cycleMode(0), ReplacementShift::None},          // point sampled
    };
    for (const Case& c : cases) {
        EXPECT_EQ(debugger::defaultReplacementShift({0, c.H}), c.expected) << std::hex << c.H;
    }
}

TEST(CallViewText, CreateDrawCallModKeysTheTilesInTheirSlots) {
    DrawData d;
    // Five leading tiles make the call start at index 5, so a key built from the start of the list
    // would pick up the wrong hashes.
    for (int i = 0; i < 5; i++) d.callTiles.push_back(DrawCallTile()); // other calls' tiles
    // The hash 0 in the middle must keep its slot; skipping it would move 0xC from slot 2 to slot
    // 1 and change the key.
    for (uint64_t hash : {0xAull, 0x0ull, 0xCull}) {
        DrawCallTile tile;
        tile.tmemHashOrCopyId = hash;
        d.callTiles.push_back(tile);
    }
    DrawCallTile copy;
    copy.tmemHashOrCopyId = 77;
    // Marks the shared field as a copy id instead of a hash.
    copy.tileCopyUsed = 1;
    d.callTiles.push_back(copy);

    DrawCall call;
    call.tileIndex = 5;
    call.tileCount = 4;
    call.colorCombiner = {0x11, 0x22};
    call.otherMode = {0x33, 0x44};
    call.geometryMode = 0x55;
    const DrawCallKey key = debugger::drawCallModKey(call, d);
    // Slots beyond the call's four tiles are 0, so keys of calls with fewer tiles compare without
    // leftovers.
    const uint64_t expected[8] = {0xA, 0, 0xC, 77, 0, 0, 0, 0}; // a tile copy keyed by its id
    for (int t = 0; t < 8; t++) EXPECT_EQ(key.tmemHashes[t], expected[t]) << t;
    EXPECT_EQ(key.combineL, 0x11u);
    EXPECT_EQ(key.combineH, 0x22u);
    EXPECT_EQ(key.otherModeL, 0x33u);
    EXPECT_EQ(key.otherModeH, 0x44u);
    EXPECT_EQ(key.geometryMode, 0x55u);

    // The tile index still points at filled tiles, so zeros here show that the count alone decides
    // what is read.
    call.tileCount = 0;
    const DrawCallKey none = debugger::drawCallModKey(call, d);
    for (int t = 0; t < 8; t++) EXPECT_EQ(none.tmemHashes[t], 0u) << t;
}

} // namespace
