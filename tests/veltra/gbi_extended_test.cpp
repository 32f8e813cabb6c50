// The renderer's extended command set walked through the families' tables:
// the control no-op (its magic, enabling and disabling, calls, branches,
// the probe inside and outside the memory), the commands each extended
// operation consumes, the opcode it hides, the end at a full sync and the
// matrix group's fields.

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "decoder_fixture.hpp"
#include "veltra/gbi_extended.hpp"

using namespace Veltra;
using veltra_test::Command;
using veltra_test::Commands;
using veltra_test::DecoderTest;
namespace rdpc = veltra_test::rdp;
namespace f3dex2 = veltra_test::f3dex2;

namespace {

// The control no-op: the family's no-op opcode with "VL7" in the low 24
// bits of w0; the operation in the top four bits of w1, its parameter in
// the rest.
Command control(uint32_t noOpOpcode, uint32_t operation, uint32_t parameter, uint32_t magic = 0x564C37) {
    return {(noOpOpcode << 24) | magic, (operation << 28) | parameter};
}
// An extended command: the chosen opcode, the operation's index.
Command extended(uint32_t opcode, uint32_t index, uint32_t w1 = 0) { return {(opcode << 24) | index, w1}; }

constexpr uint32_t Opcode = 0xDC; // the F3DEX2 family's move-memory
constexpr uint32_t NoOp = 0xE0;

class ExtendedTest : public DecoderTest {
protected:
    explicit ExtendedTest(uint64_t rdramSize = recomp::rdram_writable_size)
        : DecoderTest(GBIUCode::F3DEX2, rdramSize) {}

    const interop::float4& envColor() { return rdp().envColorStack[rdp().envColorStackSize - 1]; }
    const interop::float4& blendColor() { return rdp().blendColorStack[rdp().blendColorStackSize - 1]; }
};

TEST_F(ExtendedTest, EveryOperationConsumesItsCommands) {
    // The commands of each index, from the set's table; every other index
    // takes one.
    const std::map<uint32_t, uint32_t> longer = {{2, 3}, {3, 2},  {4, 2},  {5, 2},  {6, 2},  {7, 2},
                                                 {8, 3}, {12, 2}, {19, 2}, {20, 2}, {48, 2}, {49, 2}};
    for (uint32_t index = 0; index < GBI_EXTENDED::OperationCount; index++) {
        SCOPED_TRACE(index);
        const auto found = longer.find(index);
        const uint32_t commands = found != longer.end() ? found->second : 1;
        rdp().setBlendColor(0x01010101);
        rdp().setEnvColor(0);
        // Followers that, run by the family, would change the blend colour;
        // the command after them sets the environment colour.
        Commands list = {control(NoOp, 1, Opcode), extended(Opcode, index)};
        for (uint32_t k = 1; k < commands; k++) list.push_back(rdpc::gDPSetBlendColor(9, 9, 9, 9));
        list.push_back(rdpc::gDPSetEnvColor(4, 3, 2, 1));
        list.push_back(control(NoOp, 2, 0));
        run(list);
        EXPECT_EQ(blendColor(), color(1, 1, 1, 1)) << "no follower ran as a command";
        EXPECT_EQ(envColor(), color(4, 3, 2, 1)) << "the walk went on right after the last follower";
        EXPECT_EQ(interpreter.extendedOpCode, 0u);
    }
}

TEST_F(ExtendedTest, TheChosenOpcodeHidesTheFamilysCommand) {
    putViewport(ViewportAddress, {640, 480, 511, 0}, {640, 480, 511, 0});
    const Command familyViewport = f3dex2::gSPViewport(ViewportAddress); // 0xDC: index 0x080008 as extended
    // Off: the family's viewport command runs.
    run({familyViewport});
    const float scale = rsp().viewportStack[0].scale.x;
    EXPECT_NE(scale, 0.0f);
    rsp().viewportStack[0] = RSPViewport();
    // On at 0xDC: the same command is an extended one, whose index is past
    // the map: skipped; a real extended command at 0xDC runs.
    run({control(NoOp, 1, Opcode), familyViewport, extended(Opcode, 9, 60)});
    EXPECT_EQ(interpreter.extendedOpCode, Opcode);
    EXPECT_EQ(rsp().viewportStack[0].scale.x, 0.0f);
    EXPECT_EQ(state->refreshRate, 60u);
    // Disabled again: the family's command is back.
    run({control(NoOp, 2, 0), familyViewport});
    EXPECT_EQ(interpreter.extendedOpCode, 0u);
    EXPECT_EQ(rsp().viewportStack[0].scale.x, scale);
}

TEST_F(ExtendedTest, ControlNoOpsOtherwiseChangeNothing) {
    struct Case {
        const char* name;
        Command command;
    };
    const Case cases[] = {
        {"another magic", control(NoOp, 1, Opcode, 0x564C36)},
        {"magic in the wrong byte order", control(NoOp, 1, Opcode, 0x374C56)},
        {"operation 5", control(NoOp, 5, Opcode)},
        {"operation 9", control(NoOp, 9, 0x1000)},
        {"operation 15", control(NoOp, 15, 0x0FFFFFFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdp().setEnvColor(0);
        run({c.command, rdpc::gDPSetEnvColor(1, 2, 3, 4), extended(Opcode, 9, 60)});
        EXPECT_EQ(interpreter.extendedOpCode, 0u);
        EXPECT_EQ(envColor(), color(1, 2, 3, 4)) << "the walk went on";
        EXPECT_EQ(state->refreshRate, 0xFFFFu);
    }
}

TEST_F(ExtendedTest, CallsReturnAfterTheControlNoOpAndBranchesDoNot) {
    constexpr uint32_t Called = 0x3000;
    put(Called, {rdpc::gDPSetBlendColor(5, 5, 5, 5)});
    struct Case {
        uint32_t operation;
        bool returns;
    };
    for (const Case c : {Case{3, true}, Case{4, false}}) {
        SCOPED_TRACE(c.operation);
        rdp().setBlendColor(0);
        rdp().setEnvColor(0);
        run({control(NoOp, c.operation, Called), rdpc::gDPSetEnvColor(1, 2, 3, 4)});
        EXPECT_EQ(blendColor(), color(5, 5, 5, 5));
        EXPECT_EQ(envColor(), c.returns ? color(1, 2, 3, 4) : interop::float4());
        EXPECT_TRUE(state->returnAddressStack.empty());
    }
}

TEST_F(ExtendedTest, IndicesPastTheMapAreSkippedAlone) {
    for (const uint32_t index : {52u, 53u, 0x800000u, 0xFFFFFFu}) {
        SCOPED_TRACE(index);
        rdp().setEnvColor(0);
        run({control(NoOp, 1, Opcode), extended(Opcode, index, 0xFFFFFFFF), rdpc::gDPSetEnvColor(1, 2, 3, 4),
             control(NoOp, 2, 0)});
        EXPECT_EQ(envColor(), color(1, 2, 3, 4));
    }
}

TEST_F(ExtendedTest, AFullSyncEndsTheSet) {
    run({control(NoOp, 1, Opcode), extended(Opcode, 9, 30), rdpc::gDPFullSync(), extended(Opcode, 9, 60)});
    EXPECT_EQ(interpreter.extendedOpCode, 0u);
    EXPECT_EQ(state->refreshRate, 0xFFFFu) << "ended with the extended state, and the later 0xDC is the family's";
}

TEST_F(ExtendedTest, MatrixGroupFieldsReachTheGroupInOrder) {
    // Fields by bit position: push 0, projection 1, decompose 2, then
    // position 3, rotation 5, scale 7, skew 9, perspective 11, vertices 13,
    // tile 15, ordering 17, edit 19, aspect 20, texcoords 22, lookAt 24.
    const uint32_t fields = (1u << 0) | (0u << 1) | (0u << 2) | (1u << 3) | (2u << 5) | (3u << 7) | (0u << 9) |
                            (1u << 11) | (2u << 13) | (3u << 15) | (1u << 17) | (1u << 19) | (2u << 20) | (3u << 22) |
                            (2u << 24);
    const int32_t depth = rsp().modelViewGroups.size;
    run({control(NoOp, 1, Opcode), extended(Opcode, 12, 0x1234), {fields, 0}, control(NoOp, 2, 0)});
    ASSERT_EQ(rsp().modelViewGroups.size, depth + 1) << "pushed";
    const TransformGroup& g = rsp().modelViewGroups.groups[depth];
    EXPECT_EQ(g.id, 0x1234u);
    EXPECT_FALSE(g.decompose);
    const std::array<uint32_t, 12> got = {g.position, g.rotation, g.scale, g.skew,   g.perspective, g.vertices,
                                          g.tile,     g.ordering, g.edit,  g.aspect, g.texcoords,   g.lookAt};
    const std::array<uint32_t, 12> expect = {1, 2, 3, 0, 1, 2, 3, 1, 1, 2, 3, 2};
    EXPECT_EQ(got, expect);
    EXPECT_FALSE(rsp().projectionGroups.changed) << "the model-view stack's group";
}

TEST_F(ExtendedTest, EveryFamilyHasTheControlAtItsNoOp) {
    struct Case {
        GBIUCode family;
        uint32_t noOp;
    };
    const Case cases[] = {{GBIUCode::F3D, 0x00},    {GBIUCode::F3DEX, 0x00},  {GBIUCode::S2DEX, 0x00},
                          {GBIUCode::F3DEX2, 0xE0}, {GBIUCode::S2DEX2, 0xE0}, {GBIUCode::F3DZEX2, 0xE0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(uint32_t(c.family));
        GBI other;
        other.type = c.family;
        gbiSetups().rdp(&other, true);
        gbiSetups().families[uint32_t(c.family)](&other);
        DisplayList command{(c.noOp << 24) | GBI_EXTENDED::Magic, (1u << 28) | 0x07};
        DisplayList* cursor = &command;
        ASSERT_NE(other.map[c.noOp], nullptr);
        other.map[c.noOp](state.get(), &cursor);
        EXPECT_EQ(interpreter.extendedOpCode, 0x07u);
        state->disableExtendedGBI();
    }
    EXPECT_EQ(interpreter.extendedFunction, &GBI_EXTENDED::extendedOp);
}

// A State over 8 MiB: a probe may point past it.
class ProbeTest : public ExtendedTest {
protected:
    ProbeTest() : ExtendedTest(0x800000) {}
};

TEST_F(ProbeTest, TheProbeWritesOneOnlyInsideTheMemoryEvenWithTheSetOff) {
    struct Case {
        uint32_t parameter;
        uint32_t physical;
        bool written;
    };
    rsp().setSegment(3, 0x200000);
    const Case cases[] = {
        {0x0004000, 0x4000, true},
        {0x3000100, 0x200100, true}, // segmented
        {0x07FFFF8, 0x7FFFF8, true}, // the memory's last word that a probe can name
        {0x0900000, 0x900000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        rdram.w32(at(c.physical), 0xAAAAAAAA);
        run({control(NoOp, 0, c.parameter)});
        EXPECT_EQ(interpreter.extendedOpCode, 0u);
        EXPECT_EQ(rdram.r32(at(c.physical)), c.written ? 1u : 0xAAAAAAAAu);
    }
}

} // namespace
