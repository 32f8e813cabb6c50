// The display-list State's own operations: construction and reset of the
// State, its RSP and RDP, the extended state, the return stack, the
// interrupts, the sample-count flag, sprite commands, the checked RDRAM
// access, the RDRAM dump and the RDRAM check of a list's start.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "pelvrin_fake/fake_render.h"
#include "state_fixture.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"

using namespace Veltra;
using veltra_test::StateTest;

namespace {

// Nothing runs between the fixture's construction and these checks, so each value is what the
// constructors alone leave behind.
TEST_F(StateTest, ConstructionLeavesTheResetValues) {
    EXPECT_TRUE(state->rdramCheckPending);
    // 0x0FFFFFFF is the low 28 bits set, one bit for each attribute.
    EXPECT_EQ(state->drawStatus.changed, 0x0FFFFFFFu) << "the first primitive loads all 28 attributes";
    EXPECT_EQ(state->drawCall.minWorldMatrix, 0xFFFF);
    EXPECT_EQ(state->drawCall.rectLeftOrigin, 0x800);
    EXPECT_EQ(state->drawCall.scissorRightOrigin, 0x800);
    EXPECT_TRUE(state->drawCall.rect.isNull());

    const RSP& rsp = *state->rsp;
    EXPECT_EQ(rsp.state, state.get());
    EXPECT_EQ(rsp.otherModeStack[0].L, 0u);
    EXPECT_EQ(rsp.otherModeStack[0].H, 0x00080CFFu);
    EXPECT_EQ(rsp.geometryMode(), 0x00800000u);
    EXPECT_EQ(rsp.curProjectionIndex, -1);
    // Copying the array into a vector lets one comparison cover both the length and the four
    // values, and a failure prints them all.
    EXPECT_EQ(std::vector<int16_t>(std::begin(rsp.clipRatios), std::end(rsp.clipRatios)),
              (std::vector<int16_t>{1, 1, -1, -1}));
    EXPECT_TRUE(rsp.fogChanged);
    EXPECT_TRUE(rsp.lookAtChanged);
    EXPECT_FALSE(rsp.lightsChanged);
    EXPECT_EQ(rsp.projStack[0], float4x4()) << "projections are zero, not identity, until the game loads one";
    EXPECT_EQ(rsp.extendedViewProj, float4x4::identity());
    EXPECT_EQ(rsp.viewportOriginStack[0], 0x800);
    EXPECT_EQ(rsp.modelViewGroups.size, 1);
    // Index 255 samples a record far from the start, so initialising only the first group would
    // fail here.
    EXPECT_EQ(rsp.projectionGroups.groups[255], TransformGroup()) << "every group record starts as the default";

    const RDP& rdp = *state->rdp;
    EXPECT_EQ(rdp.state, state.get());
    // Scissor coordinates carry two fraction bits: 0x2000 is 8192, and 8192 / 4 gives the 2048
    // pixels.
    EXPECT_EQ(rdp.scissor(), FixedRect(0, 0, 0x2000, 0x2000)) << "2048 x 2048 pixels until the game sets one";
    EXPECT_EQ(rdp.scissorLeftOrigins[0], 0x800);
    // The extreme int32 values keep the bounds from cutting off any coordinate until real ones are
    // set.
    EXPECT_EQ(rdp.rectAlign.leftBound, INT32_MIN);
    EXPECT_EQ(rdp.scissorAlign.bottomBound, INT32_MAX);
    EXPECT_EQ(rdp.combineStackSize, 1);
    EXPECT_EQ(rdp.scissorStackSize, 1);
}

// Puts a non-default value in each field first, then resets once, so a survivor and a cleared
// field can't be confused. Keep each value set here different from its reset value, or its check
// proves nothing.
TEST_F(StateTest, ResetKeepsTMEMTilesAndMicrocodeFlags) {
    RDP& rdp = *state->rdp;
    RSP& rsp = *state->rsp;
    rdp.tmem[100] = 0xAB;
    rdp.tiles[3].line = 8;
    rdp.tileReplacementHashes[2] = 77;
    rdp.colorImage.address = 0x1000;
    rdp.combineStackSize = 4;
    // Both the stack depth and the bottom entry are changed: a reset that only set the depth back
    // to 1 would still return this entry from combine().
    rdp.combineStack[0] = {1, 2};
    rdp.otherMode = {3, 4};
    rdp.carryOverMissing = 16;
    rdp.rectAspect = 2;
    rsp.NoN = true;
    rsp.cullBothMask = 0x3000;
    rsp.objRenderMode = 9;
    rsp.modelViewStackSize = 5;
    rsp.segments[6] = 0x1234;
    state->displayListCounter = 12;
    // Set to false so that the true expected below can only come from the reset, which arms the
    // RDRAM check for the next list.
    state->rdramCheckPending = false;
    state->drawStatus.reset();
    state->drawCall.triangleCount = 5;

    state->reset();

    EXPECT_EQ(rdp.tmem[100], 0xAB);
    EXPECT_EQ(rdp.tiles[3].line, 8);
    // The tile replacement hashes and the color image address survive as well, although the test's
    // name doesn't list them.
    EXPECT_EQ(rdp.tileReplacementHashes[2], 77u);
    EXPECT_EQ(rdp.colorImage.address, 0x1000u);
    EXPECT_EQ(rdp.combineStackSize, 1);
    EXPECT_EQ(rdp.combine().L, 0u);
    EXPECT_EQ(rdp.otherMode.H, 0u);
    EXPECT_EQ(rdp.carryOverMissing, 0u);
    EXPECT_EQ(rdp.rectAspect, 0);
    EXPECT_TRUE(rsp.NoN);
    EXPECT_EQ(rsp.cullBothMask, 0x3000u);
    EXPECT_EQ(rsp.objRenderMode, 9u);
    EXPECT_EQ(rsp.modelViewStackSize, 1);
    EXPECT_EQ(rsp.segments[6], 0u);
    EXPECT_EQ(state->displayListCounter, 0u);
    EXPECT_TRUE(state->rdramCheckPending);
    EXPECT_EQ(state->drawStatus.changed, 0x0FFFFFFFu);
    EXPECT_EQ(state->drawCall.triangleCount, 0u);
}

TEST_F(StateTest, ExtendedStateAndItsDefaults) {
    // With two fraction bits, -4 / 4 is -1.0 and 8 / 4 is 2.0; the negative input shows that the
    // sign is kept.
    state->setTexcoordWrapPoint(-4, 8);
    EXPECT_EQ(state->texcoordWrapPoint, interop::float2(-1.0f, 2.0f)) << "10.2 fixed point";
    state->setRefreshRate(30);
    // Zero is an explicit setting here, distinct from 0xFF, which stands for no override and is
    // what the clear must bring back.
    state->setRenderToRAM(0);
    state->setDitherNoiseStrength(0.5f);
    state->setExtendedRDRAM(true);
    state->extendedVertexCounting = true;
    state->rdp->rectAlign.leftOffset = -1280;
    state->rdp->extendedFlags = 5;
    // This entry and the segment set below are ordinary state, not extended. They are the controls
    // that show clearExtended() doesn't act as a full reset.
    state->rdp->combineStack[0] = {7, 8};
    state->rsp->forceBranchOn = true;
    state->rsp->vertexTestZState = 1;
    state->rsp->extendedView[0][1] = 3.0f;
    state->rsp->segments[1] = 0x40;

    state->clearExtended();

    EXPECT_EQ(state->texcoordWrapPoint, interop::float2(8092.0f, 8092.0f));
    EXPECT_EQ(state->refreshRate, 0xFFFF) << "the VI history decides the rate again";
    EXPECT_EQ(state->renderToRAM, 0xFF) << "the emulator configuration decides again";
    EXPECT_EQ(state->ditherNoiseStrength, 1.0f);
    EXPECT_FALSE(state->extendedRDRAM);
    EXPECT_FALSE(state->extendedVertexCounting);
    EXPECT_EQ(state->rdp->rectAlign.leftOffset, 0);
    EXPECT_EQ(state->rdp->extendedFlags, 0);
    EXPECT_FALSE(state->rsp->forceBranchOn);
    EXPECT_EQ(state->rsp->vertexTestZState, 0);
    EXPECT_EQ(state->rsp->extendedView, float4x4::identity());
    EXPECT_EQ(state->rdp->combine().L, 7u) << "only the extended state";
    EXPECT_EQ(state->rsp->segments[1], 0x40u);
}

TEST_F(StateTest, ReturnStackPopsInReverseAndNullWhenEmpty) {
    // Only the addresses of these lists are compared; their contents are never read, so they need
    // no setup.
    DisplayList lists[2];
    EXPECT_EQ(state->popReturnAddress(), nullptr);
    state->pushReturnAddress(&lists[0]);
    state->pushReturnAddress(&lists[1]);
    EXPECT_EQ(state->popReturnAddress(), &lists[1]);
    EXPECT_EQ(state->popReturnAddress(), &lists[0]);
    // Two pushes allow exactly two pops. The third returns null again, as on the untouched stack,
    // so a caller can use null as the sign that no return address is left.
    EXPECT_EQ(state->popReturnAddress(), nullptr);
}

TEST_F(StateTest, InterruptsSetTheirBitAndCheck) {
    // A bit is already pending, so the test tells setting a bit from overwriting the register:
    // 0x04 | 0x20 is 0x24, and adding 0x01 gives 0x25.
    miIntr = 0x04;
    state->dpInterrupt();
    EXPECT_EQ(miIntr, 0x24u);
    EXPECT_EQ(veltra_test::interruptChecks, 1u);
    state->spInterrupt();
    EXPECT_EQ(miIntr, 0x25u);
    EXPECT_EQ(veltra_test::interruptChecks, 2u);
}

TEST_F(StateTest, RenderFlagSampleCountIsTheLogOfKnownCounts) {
    struct Case {
        uint32_t sampleCount;
        uint32_t expect;
    };
    // Each row starts from the previous row's value.
    const Case cases[] = {{8, 3}, {3, 3}, {1, 0}, {4, 2}, {16, 2}, {2, 1}};
    // Counts 3 and 16 aren't recognised, so the flag keeps the previous row's result: 3 left by
    // count 8, then 2 left by count 4. Reordering the rows would therefore change what those two
    // must expect.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampleCount);
        state->renderTargetManager.multisampling.sampleCount = c.sampleCount;
        state->updateRenderFlagSampleCount();
        EXPECT_EQ(state->renderFlagSampleCount, c.expect);
    }
}

TEST_F(StateTest, SetupAndMultisamplingChangesFollowTheConfiguration) {
    auto log = std::make_shared<pelvrin::fake::FakeLog>();
    pelvrin::fake::FakeDevice device{log, 0};
    device.capabilities.sampleLocations = true;
    ShaderLibrary library{true, false};
    // The configuration is filled in before setup(), which reads it to choose the sample count:
    // MSAA4X gives 4 samples, and the flag becomes log2(4) = 2.
    userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    external.device = &device;
    external.shaderLibrary = &library;
    state->setup(external);
    EXPECT_EQ(state->renderTargetManager.multisampling.sampleCount, 4u);
    EXPECT_TRUE(state->renderTargetManager.usesHDR);
    EXPECT_EQ(state->renderFlagSampleCount, 2u);

    state->renderTargetManager.get(RenderTargetKey(0x1000, 320, 2, Framebuffer::Type::Color), false);
    // Proves that a target exists before the change; otherwise the empty list expected below would
    // pass without anything having been dropped.
    ASSERT_EQ(state->renderTargetManager.targets.size(), 1u);
    userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA2X;
    // The new setting is applied by this call, which updates the sample count, the flag and the
    // targets together, so they can't disagree.
    state->updateMultisampling();
    EXPECT_TRUE(state->renderTargetManager.targets.empty()) << "targets of the old sample count go";
    EXPECT_EQ(state->renderTargetManager.multisampling.sampleCount, 2u);
    EXPECT_EQ(state->renderFlagSampleCount, 1u);
    EXPECT_EQ(state->dummyDepthTarget, nullptr);
}

TEST_F(StateTest, SpriteCommandsCountTheirDrawCalls) {
    FramebufferPair& pair = openPair();
    primitive(); // a call before the command: not counted
    state->startSpriteCommand(0xABCD);
    EXPECT_EQ(workload.gameCallCount, 1u) << "the open call is closed when a command starts";
    primitive();
    state->startSpriteCommand(0xABCD); // the same command: nothing closes
    EXPECT_EQ(workload.gameCallCount, 1u);
    // Marking an attribute as changed makes the next primitive start a new draw call, which gives
    // the command its second one.
    state->updateDrawStatusAttribute(DrawAttribute::PrimColor);
    primitive();
    // Ending the command closes the call still open, and only then is the count right: 3 calls in
    // total less the 1 made before the start leaves 2.
    state->endSpriteCommand();
    EXPECT_EQ(workload.gameCallCount, 3u);
    ASSERT_EQ(workload.spriteCommands.size(), 1u);
    const SpriteCommand& record = workload.spriteCommands[0];
    EXPECT_EQ(record.command, 0xABCDu);
    EXPECT_EQ(record.callCount, 2u);
    EXPECT_EQ(record.fbPairIndex, 0u);
    EXPECT_EQ(record.projectionIndex, 0u);
    // Index 0 belongs to the call drawn before the command, so the command's own calls are 1 and
    // 2.
    EXPECT_EQ(record.callIndex, 1u) << "the first call of the command in its projection";
    // Command 0 means that none is active, which is the state a later end without a start must
    // recognise.
    EXPECT_EQ(state->spriteCommand.command, 0u);
    EXPECT_EQ(pair.gameCallCount, 3u);

    // Neither an end without a start nor a command without draw calls may add a record, so both
    // counts stay as they were.
    state->endSpriteCommand();       // without a start
    state->startSpriteCommand(0x77); // a command that draws nothing
    state->endSpriteCommand();
    EXPECT_EQ(workload.spriteCommands.size(), 1u);
    EXPECT_EQ(workload.gameCallCount, 3u);
}

// The State told that its memory is 8 MiB.
class SmallRdramStateTest : public StateTest {
protected:
    // 0x800000 is 8 x 1024 x 1024 bytes; the cases below place their edges around this value.
    SmallRdramStateTest() : StateTest(0x800000) {}
};

TEST_F(SmallRdramStateTest, CheckedAccessStaysInsideTheMemory) {
    struct Case {
        const char* name;
        uint32_t address, length;
        bool inside;
    };
    // A range may end exactly at the limit (0x7FFFC0 + 64 = 0x800000), and an empty range may
    // start there. In the last row, 0xFFFFFFF8 + 0x10 wraps to 8 in 32 bits, so a plain 32-bit sum
    // would wrongly look inside.
    const Case cases[] = {
        {"inside", 0x1000, 64, true},
        {"ending at the end", 0x7FFFC0, 64, true},
        {"nothing at the end", 0x800000, 0, true},
        {"straddling the end", 0x7FFFF8, 16, false},
        {"starting at the end", 0x800000, 8, false},
        {"wholly outside", 0x900000, 8, false},
        {"an extended address", 0x7FFFFFF8, 8, false},
        {"wrapping 32 bits", 0xFFFFFFF8, 0x10, false},
    };
    // Developer mode changes only whether warnings are recorded; the returned pointers must be the
    // same in both passes. The true pass has to come last, because the message check after the
    // loop reads the warnings it leaves.
    for (bool developer : {false, true}) {
        userConfig.developerMode = developer;
        // Cleared for each pass so that the count below covers one run of the table: five of its
        // eight rows are refused.
        workload.commandWarnings.clear();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            uint8_t* pointer = state->fromRDRAM(c.address, c.length);
            EXPECT_EQ(pointer, c.inside ? rdram.get() + c.address : nullptr);
        }
        EXPECT_EQ(workload.commandWarnings.size(), developer ? 5u : 0u) << "one warning a refused range";
    }
    // The first refused row is the straddling one, so its address and its length of 16 appear
    // here, in hexadecimal.
    EXPECT_EQ(workload.commandWarnings[0].message,
              "RDRAM access of 0x10 bytes at 0x007FFFF8 skipped: the memory ends at 0x800000.");
}

TEST_F(StateTest, DumpWritesTheWhole8MiB) {
    for (uint32_t p : {0u, 0x1234u, 0x7FFFFFu}) {
        // The formula gives each address its own byte: 0x01, 0x6D and 0xFA once cut to 8 bits.
        rdram.w8(at(p), uint8_t(p * 7 + 1));
    }
    // A dump that ran on past 8 MiB would be caught by the size check below.
    rdram.w8(at(0x800000), 0xEE); // past the console's memory
    testkit::TempDir folder("rdram-dump");
    const std::filesystem::path path = folder.path / "rdram.bin";
    ASSERT_TRUE(state->dumpRDRAM(path.string()).ok());
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // An assertion rather than an expectation, since the loop below indexes up to the end of the
    // data.
    ASSERT_EQ(bytes.size(), 0x800000u);
    for (uint32_t p : {0u, 0x1234u, 0x7FFFFFu}) {
        // Bytes sit reversed within each 32-bit word, hence the XOR with 3: address 0 is at offset
        // 3, and 0x7FFFFF is at 0x7FFFFC.
        EXPECT_EQ(bytes[p ^ 3], uint8_t(p * 7 + 1)) << "host order, as RDRAM holds it, up to the last byte";
    }

    // The parent folder doesn't exist: the dump must report the failure and must not create the
    // folder.
    const std::filesystem::path missing = folder.path / "no such folder" / "rdram.bin";
    EXPECT_FALSE(state->dumpRDRAM(missing.string()).ok());
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
}

// The RDRAM check on the recording back end, with the real framebuffer
// tracker: two framebuffers the GPU drew, then changed by the CPU.
class CheckRDRAMTest : public StateTest {
protected:
    CheckRDRAMTest() {
        library.setupCommonShaders(&renderInterface, &device);
        external.framebufferGraphicsWorker = &worker;
        external.shaderLibrary = &library;
        state->setup(external);
        workload.addFramebufferPair(0x300000, 0, 2, 320, 0);
        // 8 x 4 16-bit pixels each; the first owns only them (a CPU change
        // of all of them is a discard), the second a larger range (a write
        // of changes).
        for (uint32_t address : {DiscardedAddress, ChangedAddress}) {
            Framebuffer& fb = state->framebufferManager.get(address, 2, 8, 4);
            // 8 x 4 pixels of 2 bytes are 64 bytes, exactly the first framebuffer's range; 1000
            // reaches well beyond the second's pixels.
            fb.modifiedBytes = address == DiscardedAddress ? 64 : 1000;
        }
        // Records the hashes of the memory as it is now, the baseline for later checks. It has to
        // run before a test writes to RDRAM, or those writes would count as unchanged.
        state->framebufferManager.hashTracking(rdram.get());
    }

    size_t submissions() const {
        // The cast holds because the worker was built on the fake device, whose queues record
        // their submissions.
        return static_cast<pelvrin::fake::FakeCommandQueue*>(worker.commandQueue.get())->submissions.size();
    }

    static constexpr uint32_t DiscardedAddress = 0x100000;
    static constexpr uint32_t ChangedAddress = 0x200000;
    // Members are built in this order and destroyed in reverse, so the log comes before the
    // interface and the device that share it, and the device before the worker that points to it.
    std::shared_ptr<pelvrin::fake::FakeLog> log = std::make_shared<pelvrin::fake::FakeLog>();
    pelvrin::fake::FakeInterface renderInterface{log};
    pelvrin::fake::FakeDevice device{log, 0};
    RenderWorker worker{&device, "Framebuffer Graphics", pelvrin::RenderCommandListType::DIRECT};
    ShaderLibrary library{false, false};
};

TEST_F(CheckRDRAMTest, NothingChangedStoresAndUploadsNothing) {
    state->checkRDRAM();
    EXPECT_EQ(submissions(), 0u) << "no execution without a change";
    EXPECT_NE(workload.fbStorage.get(0, DiscardedAddress), nullptr) << "the snapshot is taken anyway";
    EXPECT_FALSE(state->hasFramebufferOperationsPending());
    // The check disarms itself even when it finds nothing to upload.
    EXPECT_FALSE(state->rdramCheckPending);
}

TEST_F(CheckRDRAMTest, ChangedFramebuffersUploadInOneExecutionOnce) {
    rdram.w16(at(DiscardedAddress), 0x1234);
    // Offset 6 is the fourth 16-bit pixel, within the 8 x 4 area.
    rdram.w16(at(ChangedAddress + 6), 0x5678);
    state->checkRDRAM();

    EXPECT_EQ(submissions(), 1u) << "both uploads in one execution";
    const FramebufferStorage::Handle* stored = workload.fbStorage.get(0, ChangedAddress);
    ASSERT_NE(stored, nullptr);
    // Halfwords are swapped within each word, so offset 6 is held at 4, with the low byte 0x78
    // first on a little-endian host.
    EXPECT_EQ(workload.fbStorage.getRDRAM(*stored)[6 ^ 2], 0x78) << "stored before the check: the new bytes";
    ASSERT_EQ(state->pendingOperations.size(), 1u);
    EXPECT_EQ(state->pendingOperations[0].type, FramebufferOperation::Type::WriteChanges);
    EXPECT_EQ(state->pendingOperations[0].writeChanges.address, ChangedAddress);
    // Discards are kept as bare addresses in their own list, which is why only the write of
    // changes shows up among the operations.
    EXPECT_EQ(state->pendingDiscards, std::vector<uint32_t>{DiscardedAddress});
    EXPECT_EQ(state->framebufferManager.find(DiscardedAddress), nullptr) << "the discard was performed";
    EXPECT_NE(state->framebufferManager.find(ChangedAddress), nullptr);

    const size_t snapshots = workload.fbStorage.handles.size();
    // A real change, made while the check is disarmed: it must cause neither a submission nor a
    // snapshot.
    rdram.w16(at(ChangedAddress + 8), 0x9ABC);
    state->checkRDRAM();
    EXPECT_EQ(submissions(), 1u) << "once per arming";
    EXPECT_EQ(workload.fbStorage.handles.size(), snapshots);

    // Arming by hand stands in for what reset() does, and lets the change at offset 8 be noticed.
    state->rdramCheckPending = true;
    state->checkRDRAM();
    EXPECT_GT(submissions(), 1u) << "armed again, the check runs again";
    EXPECT_GT(workload.fbStorage.handles.size(), snapshots);
    EXPECT_EQ(state->pendingOperations[0].writeChanges.address, ChangedAddress) << "what is pending stays";
    // The fake back end logs misuse as it records, so this covers both uploads and the repeated
    // check.
    EXPECT_TRUE(log->violations().empty());
}

} // namespace
