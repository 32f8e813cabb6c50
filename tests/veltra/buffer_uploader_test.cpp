// The buffer uploader on the recording back end: the capacity rule, which
// pairs are (re)created, what the three recording phases record and what the
// thread copies into the staging buffers.

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "drimzel/log.hpp"
#include "pelvrin_fake/fake_render.h"
#include "upload_fixture.hpp"
#include "veltra/buffer_uploader.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using Veltra::BufferPair;
using Veltra::BufferUploader;
using Veltra::RenderWorker;
using Upload = BufferUploader::Upload;
using veltra_test::pattern;
using veltra_test::storageUpload;

namespace {

// Needs a pair whose buffers were created, since the pointer is dereferenced unchecked. A buffer
// of another type makes the cast throw, which fails the test.
FakeBuffer& fake(const std::unique_ptr<RenderBuffer>& buffer) { return dynamic_cast<FakeBuffer&>(*buffer); }

class BufferUploaderTest : public ::testing::Test {
protected:
    // Runs after the test body's pairs are destroyed but before the fixture's members are, so
    // violations from releasing the pairs count too. The message is evaluated only on failure, so
    // an empty list is not indexed.
    void TearDown() override { EXPECT_TRUE(log->violations().empty()) << log->violations()[0]; }

    // One batch the way every user runs it: submit, the three phases into
    // the worker's list, end, wait for the copies. Returns the commands.
    std::vector<std::string> run(BufferUploader& uploader, const std::vector<Upload>& batch) {
        // Submitting hands the copying to a thread that reads the caller's data, so that data must
        // live until wait returns. Staging memory may be inspected only after that. The worker's
        // list is reused, and each begin starts its commands afresh.
        uploader.submit(&worker, batch);
        list.begin();
        uploader.commandListBeforeBarriers(&worker);
        uploader.commandListCopyResources(&worker);
        uploader.commandListAfterBarriers(&worker);
        list.end();
        uploader.wait();
        return commandNames(list.commands);
    }

    // The order of these members matters. The device needs the log, the worker needs the device,
    // and list refers into the worker; destruction runs backwards, so the uploader goes before the
    // device it was given.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
    RenderWorker worker{&device, "Workload Graphics", RenderCommandListType::DIRECT};
    FakeCommandList& list = dynamic_cast<FakeCommandList&>(*worker.commandList);
    BufferUploader uploader{&device};
};

// Both commands come from run itself, so this means that the uploader recorded nothing in any
// phase.
const std::vector<std::string> nothingRecorded = {"begin", "end"};
// A phase records one barrier call for its whole batch, with an entry for each pair, so the number
// of barriers calls does not grow with the batch.
const std::vector<std::string> oneCopy = {"begin", "barriers", "copyBufferRegion", "barriers", "end"};

TEST_F(BufferUploaderTest, CapacityIsOneAndAHalfTimesTheBytesInWholeBlocksOf256) {
    struct Case {
        uint64_t bytes;
        uint64_t capacity;
    };
    // The half is rounded down before the blocks are counted: 171 + 85 = 256 fits one block, while
    // 172 + 86 = 258 needs two. 1000 gives 1500, hence six blocks, and zero bytes still get one.
    for (const Case& c : {Case{0, 256}, Case{171, 256}, Case{172, 512}, Case{1000, 1536}}) {
        SCOPED_TRACE(c.bytes);
        const std::vector<uint8_t> data = pattern(c.bytes, 0);
        // A new pair for each case, because a pair that is already big enough would keep its old
        // capacity.
        BufferPair pair;
        run(uploader, {storageUpload(pair, c.bytes == 0 ? nullptr : data.data(), 0, c.bytes, 1)});
        EXPECT_EQ(pair.allocatedSize, c.capacity);
        EXPECT_EQ(fake(pair.uploadBuffer).desc.size, c.capacity);
        EXPECT_EQ(fake(pair.defaultBuffer).desc.size, c.capacity);
    }
}

TEST_F(BufferUploaderTest, ANeverMadePairWithoutDataGetsItsBuffersAndViewsButNoCopy) {
    BufferPair pair;
    // Null data still describes a size: 10 elements of 16 bytes are 160, with the half added 240,
    // so one block of 256.
    Upload first = storageUpload(pair, nullptr, 0, 10, 16);
    first.bufferFlags = RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED;
    first.formats = {RenderFormat::R32_UINT, RenderFormat::R32G32_FLOAT};

    EXPECT_EQ(run(uploader, {first}), nothingRecorded);

    const FakeBuffer& staging = fake(pair.uploadBuffer);
    const FakeBuffer& target = fake(pair.defaultBuffer);
    EXPECT_EQ(staging.desc.heapType, RenderHeapType::UPLOAD);
    // The flags of the upload belong to the default buffer; the staging buffer is just a source
    // for copies and gets none.
    EXPECT_EQ(staging.desc.flags, uint32_t(RenderBufferFlag::NONE));
    EXPECT_FALSE(staging.desc.committed);
    EXPECT_EQ(target.desc.heapType, RenderHeapType::DEFAULT);
    EXPECT_EQ(target.desc.flags, uint32_t(RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED));
    EXPECT_EQ(pair.allocatedSize, 256u);
    ASSERT_EQ(pair.formattedViews.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        const auto& view = dynamic_cast<const FakeBufferFormattedView&>(*pair.formattedViews[i]);
        // Views are made on the default buffer, which shaders read, one for each format and in the
        // order of the formats.
        EXPECT_EQ(view.buffer, &target);
        EXPECT_EQ(view.format, first.formats[i]);
    }
    EXPECT_EQ(staging.memory, std::vector<uint8_t>(256, 0)) << "nothing was copied";
}

TEST_F(BufferUploaderTest, ABigEnoughPairCopiesOnlyItsRangeAtTheSameOffsets) {
    BufferPair pair;
    const std::vector<uint8_t> first = pattern(400, 0);
    // 100 elements of 4 bytes are 400 bytes, which makes a capacity of 768. The next range ends at
    // 60 * 4 = 240, so it fits.
    run(uploader, {storageUpload(pair, first.data(), 0, 100, 4)});
    RenderBuffer* staging = pair.uploadBuffer.get();
    RenderBuffer* target = pair.defaultBuffer.get();

    const std::vector<uint8_t> second = pattern(400, 100);
    EXPECT_EQ(run(uploader, {storageUpload(pair, second.data(), 40, 60, 4)}), oneCopy);

    EXPECT_EQ(pair.uploadBuffer.get(), staging) << "no re-creation";
    EXPECT_EQ(pair.defaultBuffer.get(), target);
    const CmdCopyBufferRegion& copy = *commandsOf<CmdCopyBufferRegion>(list.commands)[0];
    EXPECT_EQ(copy.destination.ref, target);
    // Offsets count from the start of the buffer: 40 * 4 = 160. The size is (60 - 40) * 4 = 80.
    // Source and destination share the offset because the staging buffer mirrors the whole default
    // buffer.
    EXPECT_EQ(copy.destination.offset, 160u);
    EXPECT_EQ(copy.source.ref, staging);
    EXPECT_EQ(copy.source.offset, 160u);
    EXPECT_EQ(copy.size, 80u);

    const auto barriers = commandsOf<CmdBarriers>(list.commands);
    // The first barrier readies the default buffer as a copy target, the second hands it to the
    // stages that may use it next. COPY is among those, so a later batch may write the buffer
    // again.
    EXPECT_EQ(barriers[0]->stages, uint32_t(RenderBarrierStage::COPY));
    EXPECT_EQ(barriers[1]->stages,
              uint32_t(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE | RenderBarrierStage::COPY));
    for (const CmdBarriers* barrier : barriers) {
        ASSERT_EQ(barrier->bufferBarriers.size(), 1u);
        EXPECT_EQ(barrier->bufferBarriers[0].buffer, target);
        EXPECT_TRUE(barrier->textureBarriers.empty());
    }
    EXPECT_EQ(barriers[0]->bufferBarriers[0].access, 2u) << "write before the copy";
    EXPECT_EQ(barriers[1]->bufferBarriers[0].access, 1u) << "read after it";

    // Elements 40 to 59 come from the second batch, the rest is the first's.
    std::vector<uint8_t> expected = first;
    // The data pointer stands for element zero, not for the start of the range, so the bytes are
    // taken from offset 160 of the source as well.
    std::memcpy(expected.data() + 160, second.data() + 160, 80);
    const std::vector<uint8_t>& memory = fake(pair.uploadBuffer).memory;
    // Compares the 400 bytes of expected; the spare capacity behind them, up to 768, is not looked
    // at.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), memory.begin()));
    EXPECT_EQ(fake(pair.uploadBuffer).mapCount, 0u) << "every map was unmapped";
}

TEST_F(BufferUploaderTest, AnOutgrownPairIsRemadeAndCopiedFromElementZero) {
    BufferPair pair;
    const std::vector<uint8_t> data = pattern(400, 7);
    // 40 bytes make a capacity of 256, which the second range, ending at 100 * 4 = 400 bytes,
    // outgrows.
    Upload small = storageUpload(pair, data.data(), 0, 10, 4);
    small.formats = {RenderFormat::R32_UINT};
    run(uploader, {small});
    // IDs are kept instead of pointers, because the old objects are destroyed by the second batch
    // and a new one could get the same address.
    const uint32_t oldStaging = fake(pair.uploadBuffer).tracker.id();
    const uint32_t oldTarget = fake(pair.defaultBuffer).tracker.id();
    const uint32_t oldView = dynamic_cast<const FakeBufferFormattedView&>(*pair.formattedViews[0]).tracker.id();

    std::vector<Upload> batch = {small};
    batch[0].rangeStart = 50;
    batch[0].rangeEnd = 100;
    EXPECT_EQ(run(uploader, batch), oneCopy);

    // The uploader widens the range to start at zero, but in its own copy of the upload. A caller
    // may therefore submit the same list again.
    EXPECT_EQ(batch[0].rangeStart, 50u) << "the caller's list is left as it was";
    EXPECT_FALSE(log->isAlive(oldStaging));
    EXPECT_FALSE(log->isAlive(oldTarget));
    EXPECT_EQ(pair.allocatedSize, 768u);
    ASSERT_EQ(pair.formattedViews.size(), 1u);
    EXPECT_FALSE(log->isAlive(oldView));
    EXPECT_EQ(dynamic_cast<const FakeBufferFormattedView&>(*pair.formattedViews[0]).buffer, &fake(pair.defaultBuffer));
    const CmdCopyBufferRegion& copy = *commandsOf<CmdCopyBufferRegion>(list.commands)[0];
    // A new pair holds nothing of the old contents. Copying just elements 50 to 99 would leave the
    // first 50 undefined, so everything up to the end of the range is copied: 100 * 4 = 400 bytes.
    EXPECT_EQ(copy.destination.offset, 0u);
    EXPECT_EQ(copy.source.offset, 0u);
    EXPECT_EQ(copy.size, 400u);
    const std::vector<uint8_t>& memory = fake(pair.uploadBuffer).memory;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), memory.begin()));
}

TEST_F(BufferUploaderTest, ABatchWithoutAValidUploadRecordsNoBarrier) {
    BufferPair first, second;
    const std::vector<uint8_t> data = pattern(64, 0);
    // Makes both pairs first, so that the second batch has no buffers to create and what it
    // records depends on its uploads alone.
    run(uploader, {storageUpload(first, data.data(), 0, 16, 4), storageUpload(second, data.data(), 0, 16, 4)});

    // Two ways for an upload to have nothing to copy: no data, and an empty range from 8 to 8.
    // With none left, the barrier calls are dropped altogether instead of being recorded empty.
    EXPECT_EQ(run(uploader, {storageUpload(first, nullptr, 0, 16, 4), storageUpload(second, data.data(), 8, 8, 4)}),
              nothingRecorded);
}

// The mend of failed creations: the upload whose buffers came back empty is
// skipped (no map, view, barrier or copy names them) with one line, and the
// rest of the batch goes on.
TEST_F(BufferUploaderTest, APairThatCouldNotBeCreatedIsSkippedAndTheBatchGoesOn) {
    BufferPair failing, working;
    const std::vector<uint8_t> data = pattern(64, 3);
    Upload lost = storageUpload(failing, data.data(), 0, 16, 4);
    lost.formats = {RenderFormat::R32_UINT};
    // The count covers a single creation, so the second pair's buffers succeed. The first pair
    // must end with neither buffer, not with half a pair.
    device.failBufferCreations = 1; // the first pair's staging buffer

    std::vector<std::string> commands;
    drimzel::log::Capture capture;
    commands = run(uploader, {lost, storageUpload(working, data.data(), 0, 16, 4)});

    EXPECT_EQ(commands, oneCopy);
    EXPECT_EQ(failing.defaultBuffer, nullptr) << "left uncreated";
    EXPECT_EQ(failing.uploadBuffer, nullptr);
    EXPECT_TRUE(failing.formattedViews.empty());
    EXPECT_EQ(commandsOf<CmdCopyBufferRegion>(list.commands)[0]->destination.ref, working.defaultBuffer.get());
    EXPECT_EQ(commandsOf<CmdBarriers>(list.commands)[0]->bufferBarriers.size(), 1u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), fake(working.uploadBuffer).memory.begin()));
    const auto lines = capture.lines();
    // One line for the skipped upload, although all three phases run over the batch afterwards.
    // The size named is the capacity: 64 + 32 = 96 bytes, rounded up to 256.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].channel, "render");
    EXPECT_EQ(lines[0].text, "Buffer upload skipped: buffers of 256 bytes could not be created.");

    // The next batch that names the pair tries again.
    EXPECT_EQ(run(uploader, {lost}), oneCopy);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), fake(failing.uploadBuffer).memory.begin()));
}

// A user of two uploaders records both before-barriers, then both copies,
// then both after-barriers; each call records only its own uploader's pairs.
TEST_F(BufferUploaderTest, TwoUploadersPhasesAreRecordedInTheirOrder) {
    BufferUploader other(&device);
    BufferPair first, second;
    const std::vector<uint8_t> data = pattern(256, 0);
    // The list passed here is a temporary that ends with the statement, so the uploader has to
    // keep its own copy of the uploads. The pairs and data are referred to and must stay until the
    // waits; both uploaders merely read data.
    uploader.submit(&worker, {storageUpload(first, data.data(), 0, 64, 4)});
    other.submit(&worker, {storageUpload(second, data.data(), 0, 32, 8)});

    list.begin();
    uploader.commandListBeforeBarriers(&worker);
    other.commandListBeforeBarriers(&worker);
    uploader.commandListCopyResources(&worker);
    other.commandListCopyResources(&worker);
    uploader.commandListAfterBarriers(&worker);
    other.commandListAfterBarriers(&worker);
    list.end();
    // Each uploader waits for its own copies only. Both waits are needed before the pairs and data
    // leave scope.
    uploader.wait();
    other.wait();

    EXPECT_EQ(commandNames(list.commands),
              (std::vector<std::string>{"begin", "barriers", "barriers", "copyBufferRegion", "copyBufferRegion",
                                        "barriers", "barriers", "end"}));
    const auto barriers = commandsOf<CmdBarriers>(list.commands);
    // Within each phase the order is that of the calls. An uploader that recorded the other's
    // pairs would show a second entry or the wrong buffer here.
    const RenderBuffer* expected[] = {first.defaultBuffer.get(), second.defaultBuffer.get(), first.defaultBuffer.get(),
                                      second.defaultBuffer.get()};
    for (size_t i = 0; i < 4; i++) {
        ASSERT_EQ(barriers[i]->bufferBarriers.size(), 1u);
        EXPECT_EQ(barriers[i]->bufferBarriers[0].buffer, expected[i]) << "barrier call " << i;
    }
    const auto copies = commandsOf<CmdCopyBufferRegion>(list.commands);
    EXPECT_EQ(copies[0]->destination.ref, first.defaultBuffer.get());
    EXPECT_EQ(copies[1]->destination.ref, second.defaultBuffer.get());
    // 32 elements of 8 bytes are 256, the same byte count as the 64 elements of 4 in the first
    // upload.
    EXPECT_EQ(copies[1]->size, 256u);
}

} // namespace
