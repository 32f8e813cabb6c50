// The display-list interpreter on small hand-made handler tables: the
// high-level walk with calls, branches and the extended opcode, its guards
// against lists without an end, the low-level walk with commands split
// across ranges, and the microcode loads over a database of synthetic
// segments whose digests the outside xxhsum computes.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "drimzel/log.hpp"
#include "state_fixture.hpp"
#include "testkit/roms.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/interpreter.hpp"

using namespace Veltra;

namespace {

// What the handlers saw: (opcode, w1).
std::vector<std::pair<uint32_t, uint32_t>> seen;
int resets = 0;

void record(State*, DisplayList** cursor) { seen.emplace_back((*cursor)->w0 >> 24, (*cursor)->w1); }
void recordExtended(State*, DisplayList** cursor) { seen.emplace_back(0x100, (*cursor)->w1); }
// w1 is the physical address of the target.
void call(State* state, DisplayList** cursor) {
    state->pushReturnAddress(*cursor);
    *cursor = reinterpret_cast<DisplayList*>(state->rdram + (*cursor)->w1) - 1;
}
void branch(State* state, DisplayList** cursor) {
    *cursor = reinterpret_cast<DisplayList*>(state->rdram + (*cursor)->w1) - 1;
}
void endList(State* state, DisplayList** cursor) {
    record(state, cursor);
    *cursor = state->popReturnAddress();
}
void loadMicrocode(State* state, DisplayList** cursor) {
    state->external.interpreter->loadUCodeGBI((*cursor)->w1, 0x1000, false);
}
void countReset(State*) { resets++; }

constexpr uint8_t Call = 0x06, Branch = 0x07, End = 0xB8, Mark = 0x10, Load = 0xAF, Triangle = 0x0F, Fill = 0x36;

class InterpreterTest : public veltra_test::StateTest {
protected:
    explicit InterpreterTest(GBIDatabase* database = nullptr)
        : veltra_test::StateTest(0x800000), interpreter(database != nullptr ? database : &emptyDatabase) {
        seen.clear();
        resets = 0;
        external.interpreter = &interpreter;
        state->setup(external);
        interpreter.setup(state.get());
        table.type = GBIUCode::F3D;
        table.map[Call] = call;
        table.map[Branch] = branch;
        table.map[End] = endList;
        table.map[Mark] = record;
        table.map[Load] = loadMicrocode;
        interpreter.currentGBI = &table;
        interpreter.extendedFunction = recordExtended;
    }

    // Commands (opcode, w1) at physical address p.
    void put(uint32_t p, std::initializer_list<std::pair<uint8_t, uint32_t>> commands) {
        for (auto [opcode, w1] : commands) {
            rdram.w32(at(p), uint32_t(opcode) << 24);
            rdram.w32(at(p + 4), w1);
            p += 8;
        }
    }

    void walk(uint32_t p) { interpreter.processDisplayLists(p, reinterpret_cast<DisplayList*>(state->rdram + p)); }

    GBIDatabase emptyDatabase;
    Interpreter interpreter;
    GBI table;
};

using Seen = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(InterpreterTest, CallsReturnInReverseOrderAndBranchesNever) {
    put(0x1000, {{Mark, 1}, {Call, 0x2000}, {Mark, 2}, {End, 0}});
    put(0x2000, {{Mark, 3}, {Call, 0x3000}, {Mark, 4}, {End, 0}});
    put(0x3000, {{Mark, 5}, {Branch, 0x4000}, {Mark, 99}});
    put(0x4000, {{Mark, 6}, {End, 0}});
    walk(0x1000);
    EXPECT_EQ(seen,
              (Seen{{Mark, 1}, {Mark, 3}, {Mark, 5}, {Mark, 6}, {End, 0}, {Mark, 4}, {End, 0}, {Mark, 2}, {End, 0}}));
    EXPECT_TRUE(state->returnAddressStack.empty());
    EXPECT_EQ(state->displayListCounter, 1u);
    EXPECT_EQ(state->displayListAddress, 0x1000u);

    seen.clear();
    put(0x5000, {{End, 7}, {Mark, 8}});
    walk(0x5000);
    EXPECT_EQ(seen, (Seen{{End, 7}})) << "an end with an empty stack ends the walk";
}

TEST_F(InterpreterTest, TheExtendedOpcodeShadowsANormalOneInBothWalks) {
    state->enableExtendedGBI(Mark);
    put(0x1000, {{Mark, 1}, {End, 0}});
    walk(0x1000);
    EXPECT_EQ(seen, (Seen{{0x100, 1}, {End, 0}}));

    seen.clear();
    GBI rdpTable;
    rdpTable.map[Mark] = record;
    rdpTable.map[Fill] = record;
    state->rdp->gbi = &rdpTable;
    put(0x2000, {{Mark, 2}, {Fill, 3}});
    interpreter.processRDPLists(0x2000, reinterpret_cast<DisplayList*>(state->rdram + 0x2000),
                                reinterpret_cast<DisplayList*>(state->rdram + 0x2010));
    EXPECT_EQ(seen, (Seen{{0x100, 2}, {Fill, 3}}));
    state->disableExtendedGBI();
    EXPECT_EQ(interpreter.extendedOpCode, 0);
}

TEST_F(InterpreterTest, ListsWithoutAProperEndStopAtOnceWarnedWithAnEmptyStack) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, uint32_t>> commands;
        const char* warning;
        uint64_t limit = Interpreter::CommandLimit;
    };
    table.map[0x00] = [](State*, DisplayList**) {}; // zero memory is a run of no-ops
    const Case cases[] = {
        {"no end over zero memory", {{Mark, 1}}, "left RDRAM"},
        {"a branch past the memory", {{Call, 0x1010}, {Mark, 1}, {Branch, 0x900000}}, "left RDRAM"},
        {"a list calling itself", {{Call, 0x1000}}, "return stack"},
        {"a microcode load of unknown bytes", {{Call, 0x1010}, {Mark, 1}, {Load, 0x6000}}, "no command table"},
        // A lower limit than the walk's 4,194,304 commands, to keep it short.
        {"a list branching back to its start", {{Call, 0x1010}, {Mark, 1}, {Branch, 0x1010}}, "command limit", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        interpreter.commandLimit = c.limit;
        interpreter.currentGBI = &table;
        for (uint32_t p = 0x1000; p < 0x1040; p += 4) rdram.w32(at(p), 0);
        uint32_t p = 0x1000;
        for (auto [opcode, w1] : c.commands) {
            put(p, {{opcode, w1}});
            p += 8;
        }
        std::string err;
        {
            drimzel::log::Capture capture;
            walk(0x1000);
            err = capture.text();
        }
        EXPECT_NE(err.find(c.warning), std::string::npos) << err;
        size_t ends = 0;
        for (size_t at = err.find("ended after"); at != std::string::npos; at = err.find("ended after", at + 1)) {
            ends++;
        }
        EXPECT_EQ(ends, 1u) << "one warning";
        EXPECT_TRUE(state->returnAddressStack.empty());
    }
}

TEST_F(InterpreterTest, AWalkWithoutATableSkipsItsList) {
    interpreter.currentGBI = nullptr;
    put(0x1000, {{Mark, 1}, {End, 0}});
    walk(0x1000);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(state->displayListCounter, 1u);
}

TEST_F(InterpreterTest, RDPCommandsSplitAcrossRangesRunOnceBeforeTheRest) {
    GBI rdpTable;
    rdpTable.map[Triangle] = record;
    rdpTable.map[Fill] = record;
    state->rdp->gbi = &rdpTable;
    // A 22-word triangle (its words 1 to 21 carry w1 = word index), then a
    // fill command.
    const uint32_t base = 0x2000;
    for (uint32_t k = 0; k < 22; k++) put(base + 8 * k, {{k == 0 ? Triangle : uint8_t(0), k == 0 ? 0xAAu : k}});
    put(base + 22 * 8, {{Fill, 0xBB}});
    auto range = [&](uint32_t from, uint32_t to) {
        interpreter.processRDPLists(base, reinterpret_cast<DisplayList*>(state->rdram + base + from),
                                    reinterpret_cast<DisplayList*>(state->rdram + base + to));
    };
    put(0x1000, {{Fill, 0x11}});
    interpreter.processRDPLists(0x1000, reinterpret_cast<DisplayList*>(state->rdram + 0x1000),
                                reinterpret_cast<DisplayList*>(state->rdram + 0x1008));
    range(0, 40); // five words of the triangle
    EXPECT_EQ(seen, (Seen{{Fill, 0x11}}));
    EXPECT_EQ(state->rdp->carryOverHeld, 40u);
    EXPECT_EQ(state->rdp->carryOverMissing, 22u * 8 - 40);
    range(40, 100); // still short: only held
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(state->rdp->carryOverHeld, 100u);
    range(100, 23 * 8);
    EXPECT_EQ(seen, (Seen{{Fill, 0x11}, {Triangle, 0xAA}, {Fill, 0xBB}})) << "the triangle once, then the rest";
    EXPECT_EQ(state->rdp->carryOverMissing, 0u);

    seen.clear();
    interpreter.processRDPLists(base, reinterpret_cast<DisplayList*>(state->rdram + base), nullptr);
    EXPECT_TRUE(seen.empty()) << "no end address: nothing";
}

// The synthetic microcode: text bytes at 0x10000, data bytes at 0x20000.
GBIDatabase syntheticDatabase;

class MicrocodeLoadTest : public InterpreterTest {
protected:
    MicrocodeLoadTest() : InterpreterTest(&(syntheticDatabase = GBIDatabase())), database(syntheticDatabase) {}

    // The digest of the first size bytes at p, by the outside xxhsum over
    // the bytes as RDRAM holds them.
    uint64_t digest(uint32_t p, uint32_t size) {
        const std::filesystem::path file = temp.path / "segment.bin";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(state->rdram + p), size);
        return testkit::xxhsum_h3(file);
    }

    testkit::TempDir temp{"microcode"};
    GBIDatabase& database;
};

TEST_F(MicrocodeLoadTest, IdentifiesOnceResetsEveryTimeAndFlushesForTheLoadForm) {
    for (uint32_t i = 0; i < 0x400; i += 4) {
        rdram.w32(at(0x10000 + i), 0x01000000u * (i & 0xFF) + i);
        rdram.w32(at(0x20000 + i), 0x1234u + i);
    }
    const GBIInstance* build = findGBIInstance("F3DEX2_FIFO_2_08_PL");
    ASSERT_NE(build, nullptr);
    database.textSegments = {{0x200, digest(0x10000, 0x200), {build}}};
    database.dataSegments = {{0x100, digest(0x20000, 0x100), {build}}};
    // The manager was made before the rows: sort them as it would.
    database.textAndDataSegmentsSorted = true;

    GBI& slot = interpreter.gbiManager.slots[uint32_t(GBIUCode::F3DEX2)];
    slot.resetFromTask = countReset;
    slot.resetFromLoad = countReset;
    slot.type = GBIUCode::F3DEX2; // set up already: keeps its callbacks
    interpreter.loadUCodeGBI(0x10000, 0x20000, true);
    ASSERT_EQ(interpreter.currentGBI, &slot);
    EXPECT_TRUE(slot.flags.pointLighting);
    EXPECT_TRUE(state->rsp->pointLighting);
    EXPECT_EQ(resets, 1);

    // The same addresses, also with bits above 23 or below 3: no new
    // identification (a broken database would now fail it), one reset each.
    database.textSegments[0].hash ^= 1;
    interpreter.loadUCodeGBI(0x03010000, 0x20000 | 7, true);
    EXPECT_EQ(interpreter.currentGBI, &slot);
    EXPECT_EQ(resets, 2);

    // The load form closes the open draw call first.
    state->drawCall.triangleCount = 1;
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    state->currentFramebufferPair().changeProjection(0, Projection::Type::Perspective);
    interpreter.loadUCodeGBI(0x10000, 0x20000, false);
    EXPECT_EQ(state->drawCall.triangleCount, 0u);
    EXPECT_EQ(workload.gameCallCount, 1u);
    EXPECT_EQ(resets, 3);

    // Other addresses are identified again; unknown bytes give no table.
    drimzel::log::Capture capture;
    interpreter.loadUCodeGBI(0x10008, 0x20000, true);
    EXPECT_EQ(interpreter.currentGBI, nullptr);
    EXPECT_TRUE(capture.contains("Unable to find a matching GBI")) << capture.text();
    EXPECT_EQ(resets, 3);

    // Addresses whose segments would reach past RDRAM are not read: no
    // table, with the reason.
    capture.clear();
    const uint32_t beyond = uint32_t(state->rdramSize - 0x1000);
    interpreter.loadUCodeGBI(beyond, 0x20000, true);
    EXPECT_EQ(interpreter.currentGBI, nullptr);
    char expected[80];
    std::snprintf(expected, sizeof(expected), "Microcode at 0x%06X and 0x020000 lies outside RDRAM.\n", beyond);
    EXPECT_EQ(capture.text(), expected);
    EXPECT_EQ(resets, 3);
}

} // namespace
