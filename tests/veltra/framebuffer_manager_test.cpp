// The framebuffer tracker on a synthetic 8 MiB RDRAM image: records by
// address and their heights, the search for the latest writer of a range,
// overlap marks, discards, the hashes against xxhsum -H3, snapshots into the
// framebuffer storage, and the quarter rule of uploads on the recording back
// end.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "pelvrin_fake/fake_render.h"
#include "testkit/game_test.hpp"
#include "testkit/roms.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/framebuffer_manager.hpp"
#include "veltra/framebuffer_storage.hpp"
#include "veltra/render_worker.hpp"
#include "veltra/shader_library.hpp"

using namespace Veltra;

namespace {

constexpr uint64_t ImageSize = 8u << 20;
// The tests write memory through addresses in this segment, while the manager takes plain offsets
// into the image, so each write adds the base and each manager call leaves it out.
constexpr recomp::GameAddr Kseg0 = 0x80000000;

class FramebufferManagerTest : public ::testing::Test {
protected:
    // A 16-bit image of width x height at address, every pixel distinct.
    void fill16(uint32_t address, uint32_t width, uint32_t height, uint16_t seed) {
        for (uint32_t i = 0; i < width * height; i++) {
            rdram.w16(Kseg0 + address + i * 2, uint16_t(seed + i * 3));
        }
    }

    // A record as the display-list side leaves it after drawing it whole.
    Framebuffer& drawn(uint32_t address, uint32_t width, uint32_t height, uint64_t timestamp = 0) {
        // Size code 2 is 16 bits a pixel, so 320 x 240 gives 640 * 240 = 153600 modified bytes.
        // The stamp is set by hand and does not advance the manager's own counter. Tests keep
        // several of these references across later calls, so records must not move when others are
        // added.
        Framebuffer& fb = manager.get(address, 2, width, height);
        fb.modifiedBytes = fb.imageRowBytes(width) * height;
        fb.lastWriteTimestamp = timestamp;
        return fb;
    }

    testkit::Rdram rdram;
    FramebufferManager manager{ImageSize};
};

TEST_F(FramebufferManagerTest, GetFollowsTheTallestDrawUntilTheTrackingReset) {
    // The steps run in order on one record at one address, so each expectation depends on the
    // steps before it.
    struct Step {
        const char* name;
        bool resetFirst;
        uint8_t siz;
        uint32_t width, height;
        uint32_t expectHeight;
        bool widthChanged, sizChanged, readHeightZeroed;
    };
    // Height only grows while width and pixel size stay the same: 120, 240, then a draw of 120
    // still leaves 240. A tracking reset lets the next draw of 120 count afresh, and a change of
    // width or pixel size restarts at the new draw's height even when that is lower, as 60 after
    // 120.
    const Step steps[] = {
        {"new address, height 0", false, 2, 320, 0, 0, true, true, true},
        {"taller", false, 2, 320, 120, 120, false, false, false},
        {"taller again", false, 2, 320, 240, 240, false, false, false},
        {"shorter keeps the tallest", false, 2, 320, 120, 240, false, false, false},
        {"after the reset the first draw's", true, 2, 320, 120, 120, false, false, false},
        {"another width restarts lower", false, 2, 160, 60, 60, true, false, true},
        {"another pixel size", false, 3, 160, 30, 30, false, true, true},
    };
    const uint32_t address = 0x100000;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.resetFirst) {
            manager.resetTracking();
        }
        // 17 is a marker: if it is still there after get, the read height was left alone, and 0
        // shows that get cleared it. On the first step there is no record yet to mark.
        if (Framebuffer* old = manager.find(address)) {
            old->readHeight = 17;
        }
        Framebuffer& fb = manager.get(address, s.siz, s.width, s.height);
        EXPECT_EQ(fb.height, s.expectHeight);
        EXPECT_EQ(fb.maxHeight, s.expectHeight);
        EXPECT_EQ(fb.addressStart, address);
        // The shift pair turns pixels into bytes for each size code: 320 pixels at code 2 are 1280
        // >> 1 = 640 bytes, and 160 pixels at code 3 are also 1280 >> 1 = 640. The last step
        // therefore ends 640 * 30 = 19200 bytes after the address.
        EXPECT_EQ(fb.addressEnd, address + ((s.width << s.siz) >> 1) * s.expectHeight);
        EXPECT_EQ(fb.widthChanged, s.widthChanged);
        EXPECT_EQ(fb.sizChanged, s.sizChanged);
        EXPECT_EQ(fb.readHeight, s.readHeightZeroed ? 0u : 17u);
        EXPECT_EQ(manager.find(address), &fb);
    }
    EXPECT_EQ(manager.framebuffers.size(), 1u);
    EXPECT_EQ(manager.find(address + 2), nullptr) << "find takes the exact address only";
    EXPECT_EQ(manager.framebuffers.size(), 1u) << "find creates nothing";
}

TEST_F(FramebufferManagerTest, MostRecentWriterOfARange) {
    // A [0x1000, 0x1A00) at 5 and B [0x1800, 0x2200) at 7; C and D share
    // [0x4000, 0x4A00) and stamp 9, as a pair's colour and depth do.
    Framebuffer& a = drawn(0x1000, 16, 80, 5);
    Framebuffer& b = drawn(0x1800, 16, 80, 7);
    Framebuffer& c = drawn(0x4000, 16, 80, 9);
    // 72 rows of 32 bytes are 0x900, so this record starts 0x100 later than C but ends with it at
    // 0x4A00. The query at 0x4100 to 0x4200 then lies in both.
    Framebuffer& d = drawn(0x4000 + 0x100, 16, 72, 9);
    // With equal stamps the record visited last wins. The test walks the container itself to learn
    // which one that is, so it does not rest on the container's order.
    const Framebuffer* laterOfCD = nullptr;
    for (auto& [address, fb] : manager.framebuffers) {
        if (&fb == &c || &fb == &d) {
            laterOfCD = &fb;
        }
    }
    struct Case {
        const char* name;
        uint32_t start, end;
        const Framebuffer* expect;
    };
    // Ranges are half open on both sides: a query ending at 0x1000 misses A, which starts there,
    // and one starting at 0x2200 misses B, which ends there. Overlap is enough, so the query up to
    // 0x2201 still finds B although it runs past B's end.
    const Case cases[] = {
        {"both overlap: 7 over 5", 0x1900, 0x1A00, &b}, {"only the older overlaps", 0x1000, 0x1800, &a},
        {"ends at A's start", 0x0F00, 0x1000, nullptr}, {"starts at B's end", 0x2200, 0x2300, nullptr},
        {"one byte into B's end", 0x2100, 0x2201, &b},  {"equal stamps: the later visited", 0x4100, 0x4200, laterOfCD},
        {"nothing there", 0x8000, 0x9000, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(manager.findMostRecentContaining(k.start, k.end), k.expect);
    }
    // The stamps decide, not the visiting order.
    a.lastWriteTimestamp = 7;
    // The addresses stay as they were and only the stamps trade places, so an answer that followed
    // position instead of stamp would still give B here.
    b.lastWriteTimestamp = 5;
    EXPECT_EQ(manager.findMostRecentContaining(0x1900, 0x1A00), &a);
}

TEST_F(FramebufferManagerTest, TimestampsChangeMarksAndDiscards) {
    // The counter's first value is 1, which keeps real writes later than the 0 that drawn gives a
    // record by default.
    EXPECT_EQ(manager.nextWriteTimestamp(), 1u);
    EXPECT_EQ(manager.nextWriteTimestamp(), 2u);

    // 32 pixels of 2 bytes over 10 rows are 640 bytes, or 0x280. That puts the third record's
    // first byte exactly on the writer's end, where a closed comparison would wrongly mark it.
    Framebuffer& writer = drawn(0x10000, 32, 10);   // [0x10000, 0x10280)
    Framebuffer& under = drawn(0x10100, 32, 10);    // overlaps the writer
    Framebuffer& touching = drawn(0x10280, 32, 10); // starts at its end
    // The writer is passed along with its own range so that it can be left out: its bytes in RAM
    // are the ones it just wrote, while records that share them are now out of date.
    manager.changeRAM(&writer, writer.addressStart, writer.addressEnd);
    EXPECT_FALSE(writer.rdramChanged);
    EXPECT_TRUE(under.rdramChanged);
    EXPECT_FALSE(touching.rdramChanged);

    // The list holds one address twice and one that has no record. The second removal and the
    // unknown address must both do nothing, and the count of 2 below shows that the lookup created
    // no record either.
    manager.performDiscards({0x10100, 0x10100, 0x55555});
    EXPECT_EQ(manager.find(0x10100), nullptr);
    EXPECT_EQ(manager.framebuffers.size(), 2u);
    EXPECT_NE(manager.find(0x10000), nullptr);
    EXPECT_NE(manager.find(0x10280), nullptr);
}

TEST_F(FramebufferManagerTest, StoredHashIsTheOutsideDigestOfTheBytes) {
    const uint32_t address = 0x200000, width = 320, height = 240;
    fill16(address, width, height, 0x1234);
    Framebuffer& fb = drawn(address, width, height);
    const uint32_t bytes = fb.modifiedBytes;

    // The list starts with two null entries so that the exact comparison below fails unless
    // checkRAM empties it before adding what it finds.
    std::vector<Framebuffer*> changed{nullptr, nullptr};
    manager.checkRAM(rdram.get(), changed, true);
    ASSERT_EQ(changed, std::vector<Framebuffer*>{&fb});

    testkit::TempDir dir("framebuffer_hash");
    const auto file = dir.path / "image.bin";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before it is hashed.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(rdram.get() + address), bytes);
    EXPECT_EQ(fb.rdramHash, testkit::xxhsum_h3(file));

    manager.checkRAM(rdram.get(), changed, true);
    EXPECT_TRUE(changed.empty()) << "the same bytes again";

    // A CPU write: reported, and without storeHashes reported again.
    rdram.w16(Kseg0 + address + bytes - 2, 0xBEEF);
    // The write hit the last pixel, at bytes - 2, so the hash has to reach the very end of the
    // modified bytes to notice it. With the last argument false the stored hash stays old, which
    // is why the second call reports the same record again.
    manager.checkRAM(rdram.get(), changed, false);
    EXPECT_EQ(changed.size(), 1u);
    manager.checkRAM(rdram.get(), changed, false);
    EXPECT_EQ(changed.size(), 1u);

    // The GPU's own write-back taken in by hashTracking, not by a record
    // whose tracking was reset.
    Framebuffer& other = drawn(0x300000, 16, 16);
    // 99 stands for a hash that hashTracking must not touch. The reset takes both records out of
    // tracking, and setting maxHeight by hand puts only the first one back, as a new draw would.
    other.rdramHash = 99;
    manager.resetTracking();
    fb.maxHeight = height;
    manager.hashTracking(rdram.get());
    EXPECT_EQ(other.rdramHash, 99u);
    // Zero does not match this record's bytes, so checkRAM reports it. The first record is missing
    // from the list because hashTracking stored the hash of its changed bytes, and so the earlier
    // CPU write no longer counts as a change.
    other.rdramHash = 0;
    manager.checkRAM(rdram.get(), changed, false);
    EXPECT_EQ(changed, std::vector<Framebuffer*>{&other});
}

// The snapshots of records whose bytes did not change are shared between
// the workloads' storages; a changed record gets new bytes, and a snapshot a
// storage still holds keeps what it had.
TEST_F(FramebufferManagerTest, StoreRAMSharesUnchangedSnapshotsAndNeverRewritesAHeldOne) {
    fill16(0x100000, 16, 4, 1);
    fill16(0x180000, 8, 2, 500);
    drawn(0x100000, 16, 4);
    drawn(0x180000, 8, 2);
    // A missing handle becomes an empty vector, so a lost snapshot shows up as a failed comparison
    // and not as a null dereference.
    const auto bytesOf = [](const FramebufferStorage& storage, uint32_t address) {
        const FramebufferStorage::Handle* handle = storage.get(0, address);
        return handle == nullptr
                   ? std::vector<uint8_t>{}
                   : std::vector<uint8_t>(storage.getRDRAM(*handle), storage.getRDRAM(*handle) + handle->size);
    };
    // The length comes from the record, so this may be called only while the address still has
    // one.
    const auto ramOf = [&](uint32_t address) {
        const uint8_t* start = rdram.get() + address;
        return std::vector<uint8_t>(start, start + manager.find(address)->modifiedBytes);
    };

    FramebufferStorage first, second, third;
    manager.storeRAM(first, rdram.get(), 0);
    const std::vector<uint8_t> before = ramOf(0x100000);
    manager.storeRAM(second, rdram.get(), 0);
    for (uint32_t address : {0x100000u, 0x180000u}) {
        // These are pointers, so the comparison asks for the same storage and not just for equal
        // contents.
        EXPECT_EQ(second.getRDRAM(*second.get(0, address)), first.getRDRAM(*first.get(0, address)))
            << std::hex << address << ": the same bytes, shared";
    }

    // A CPU write into the first image while both storages hold its snapshot.
    rdram.w16(Kseg0 + 0x100000 + 6, 0xBEEF);
    manager.storeRAM(third, rdram.get(), 0);
    EXPECT_EQ(bytesOf(third, 0x100000), ramOf(0x100000));
    EXPECT_NE(bytesOf(third, 0x100000), before);
    EXPECT_EQ(bytesOf(first, 0x100000), before) << "a held snapshot is not written over";
    EXPECT_EQ(bytesOf(second, 0x100000), before);
    // Only the first image was written, so the second one's snapshot is still the block the first
    // storage took.
    EXPECT_EQ(third.getRDRAM(*third.get(0, 0x180000)), first.getRDRAM(*first.get(0, 0x180000)));

    // Once no storage holds the old bytes, new ones still read right.
    first.reset();
    second.reset();
    third.reset();
    // After the resets nothing holds the old blocks, so the manager is free to use them again.
    // This second write makes the first image need new bytes at just that point, while the second
    // image is unchanged.
    rdram.w16(Kseg0 + 0x100000 + 8, 0x1234);
    FramebufferStorage fourth;
    manager.storeRAM(fourth, rdram.get(), 0);
    EXPECT_EQ(bytesOf(fourth, 0x100000), ramOf(0x100000));
    EXPECT_EQ(bytesOf(fourth, 0x180000), ramOf(0x180000));

    // A discarded record's snapshot goes with it.
    manager.performDiscards({0x100000});
    EXPECT_EQ(manager.ramSnapshots.count(0x100000), 0u);
}

// storeRAM's check, from the hashes it takes, finds what checkRAM finds.
TEST_F(FramebufferManagerTest, StoreRAMChecksAsCheckRAMDoes) {
    struct Case {
        const char* name;
        bool cpuWrite;      // the bytes change after the first check
        bool empty;         // the record has no modified bytes
        bool expectChanged; // found by the second check
    };
    const Case cases[] = {
        {"unchanged", false, false, false},
        {"written by the CPU", true, false, true},
        {"empty", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both managers look at the same memory and get the same record. One checks through
        // storeRAM and the other through checkRAM, so any difference in lists or hashes comes from
        // the path taken.
        FramebufferManager stored{ImageSize}, checked{ImageSize};
        // The image is filled again for each case, because the case before may have left its CPU
        // write in it.
        fill16(0x200000, 16, 4, 7);
        for (FramebufferManager* m : {&stored, &checked}) {
            Framebuffer& fb = m->get(0x200000, 2, 16, 4);
            fb.modifiedBytes = c.empty ? 0 : fb.imageRowBytes(16) * 4;
        }
        std::vector<Framebuffer*> fromStore{nullptr}, fromCheck;
        FramebufferStorage storage;
        stored.storeRAM(storage, rdram.get(), 0, &fromStore);
        checked.checkRAM(rdram.get(), fromCheck, true);
        EXPECT_EQ(fromStore.size(), fromCheck.size());
        if (c.cpuWrite) {
            rdram.w16(Kseg0 + 0x200000 + 2, 0xBEEF);
        }
        // The storage is emptied so that the second snapshot under pair 0 does not stand beside
        // the first.
        storage.reset();
        stored.storeRAM(storage, rdram.get(), 0, &fromStore);
        checked.checkRAM(rdram.get(), fromCheck, true);
        EXPECT_EQ(fromStore.size(), c.expectChanged ? 1u : 0u);
        EXPECT_EQ(fromCheck.size(), fromStore.size());
        EXPECT_EQ(stored.find(0x200000)->rdramHash, checked.find(0x200000)->rdramHash);
    }
}

TEST_F(FramebufferManagerTest, StoreRAMSnapshotsEveryRecordUnderThePair) {
    fill16(0x100000, 16, 4, 1);
    fill16(0x180000, 8, 2, 500);
    drawn(0x100000, 16, 4);
    drawn(0x180000, 8, 2);
    FramebufferStorage storage;
    manager.storeRAM(storage, rdram.get(), 3);
    ASSERT_EQ(storage.handles.size(), 2u);
    for (uint32_t address : {0x100000u, 0x180000u}) {
        const FramebufferStorage::Handle* handle = storage.get(3, address);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->size, manager.find(address)->modifiedBytes);
        const uint8_t* start = rdram.get() + address;
        EXPECT_EQ(std::vector<uint8_t>(storage.getRDRAM(*handle), storage.getRDRAM(*handle) + handle->size),
                  std::vector<uint8_t>(start, start + handle->size));
        // A lookup accepts a snapshot from the asked pair or an earlier one, so asking for pair 2
        // must not give bytes that were taken only at pair 3.
        EXPECT_EQ(storage.get(2, address), nullptr) << "taken before pair 3";
    }
}

TEST(FramebufferStorageTest, GrowthSelectionAndReset) {
    FramebufferStorage storage;
    EXPECT_EQ(storage.get(0, 0x100), nullptr);
    std::vector<uint8_t> data(100);
    for (size_t i = 0; i < data.size(); i++) {
        // Values run from 1 to 100 and are never zero, so bytes that were never copied cannot pass
        // for data.
        data[i] = uint8_t(i + 1);
    }
    // Growth by half again of the bytes used: 100 -> 150, 140 fits, 160 -> 240.
    ASSERT_TRUE(storage.store(0, 0x100, data.data(), 100));
    EXPECT_EQ(storage.bytes.size(), 150u);
    ASSERT_TRUE(storage.store(2, 0x100, data.data() + 10, 40));
    EXPECT_EQ(storage.bytes.size(), 150u);
    ASSERT_TRUE(storage.store(1, 0x100, data.data() + 20, 20));
    EXPECT_EQ(storage.bytes.size(), 240u);
    EXPECT_EQ(storage.bytesUsed, 160u);
    ASSERT_TRUE(storage.store(1, 0x200, data.data(), 0));
    EXPECT_EQ(storage.handles.size(), 4u) << "an empty snapshot still has its handle";

    struct Case {
        uint32_t pairIndex, address;
        const FramebufferStorage::Handle* expect;
    };
    // Among snapshots of an address whose pair is not above the asked one, the last stored wins,
    // not the highest pair. Asked for pair 5, address 0x100 gives handle 2, stored last under pair
    // 1, and not handle 1 of pair 2. The pointers are taken after the last store, so a growing
    // handle list cannot leave them stale.
    const Case cases[] = {
        {1, 0x100, &storage.handles[2]}, {0, 0x100, &storage.handles[0]},
        {5, 0x100, &storage.handles[2]}, {0, 0x200, nullptr},
        {1, 0x200, &storage.handles[3]}, {9, 0x300, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pair " << c.pairIndex << " at " << std::hex << c.address);
        EXPECT_EQ(storage.get(c.pairIndex, c.address), c.expect);
    }
    const FramebufferStorage::Handle& third = storage.handles[2];
    EXPECT_EQ(third.offset, 140u);
    EXPECT_EQ(storage.getRDRAM(third)[0], data[20]);
    EXPECT_EQ(storage.getRDRAM(third)[19], data[39]);

    storage.reset();
    EXPECT_EQ(storage.get(5, 0x100), nullptr);
    EXPECT_EQ(storage.bytes.size(), 240u) << "the bytes are kept";
    // The offset of 0 shows that the reset also rewinds the used bytes, so the kept 240 are filled
    // again from the start. The reference to the third handle must not be read from here on, since
    // the reset dropped it.
    ASSERT_TRUE(storage.store(0, 0x400, data.data() + 50, 8));
    EXPECT_EQ(storage.handles[0].offset, 0u);
    EXPECT_EQ(storage.getRDRAM(storage.handles[0])[0], data[50]);
}

// Uploads on the recording back end: the first upload of a native target's
// cycle counts every pixel, which sets the bytes the CPU changed.
class FramebufferUploadTest : public FramebufferManagerTest {
protected:
    FramebufferUploadTest() { library.setupCommonShaders(&renderInterface, &device); }

    // Members are built in this order and destroyed in reverse: the log comes before the interface
    // and device that share it, and the device before the worker that points to it.
    std::shared_ptr<pelvrin::fake::FakeLog> log = std::make_shared<pelvrin::fake::FakeLog>();
    pelvrin::fake::FakeInterface renderInterface{log};
    pelvrin::fake::FakeDevice device{log, 0};
    RenderWorker worker{&device, "Workload Graphics", pelvrin::RenderCommandListType::DIRECT};
    ShaderLibrary library{false, false};
    FramebufferChangePool pool;
};

TEST_F(FramebufferUploadTest, AQuarterOfTheDrawnBytesChangedIsADiscard) {
    struct Case {
        const char* name;
        uint32_t width, height; // 16-bit: the bytes the upload counts
        bool allowDiscards;
        bool expectDiscard;
    };
    // The limit is inclusive: 5 * 25 * 2 = 250 is exactly a quarter of 1000 and discards, while 4
    // * 31 * 2 = 248 falls short and uploads. The third case has the same bytes as the first, so
    // only the flag makes it upload.
    const Case cases[] = {
        {"250 of 1000 bytes", 5, 25, true, true},
        {"248 of 1000 bytes", 4, 31, true, false},
        {"250 of 1000 bytes without discards", 5, 25, false, false},
    };
    uint32_t address = 0x400000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new address gives each case a record that was never uploaded, which is needed for
        // every pixel to count as changed.
        address += 0x10000;
        fill16(address, c.width, c.height, 7);
        Framebuffer& fb = manager.get(address, 2, c.width, c.height);
        fb.modifiedBytes = 1000;
        Framebuffer* list[] = {&fb};
        // The two lists start filled for opposite reasons: operations must be replaced by the
        // call, while discards must keep what they held.
        std::vector<FramebufferOperation> operations(3);
        std::vector<uint32_t> discards{0x123};
        {
            RenderWorkerExecution execution(&worker);
            manager.uploadRAM(&worker, list, 1, pool, rdram.get(), c.allowDiscards, operations, discards, &library);
        }
        EXPECT_EQ(fb.rdramChangedBytes, int32_t(c.width * c.height * 2));
        EXPECT_EQ(discards.front(), 0x123u) << "discards are appended to";
        if (c.expectDiscard) {
            EXPECT_TRUE(operations.empty());
            EXPECT_EQ(discards, (std::vector<uint32_t>{0x123, address}));
            // A discard leaves no operation, so the checks below, which read the first one, do not
            // apply.
            continue;
        }
        EXPECT_EQ(discards.size(), 1u);
        ASSERT_EQ(operations.size(), 1u);
        EXPECT_EQ(operations[0].type, FramebufferOperation::Type::WriteChanges);
        EXPECT_EQ(operations[0].writeChanges.address, address);
        const FramebufferChange* change = pool.get(operations[0].writeChanges.changeId);
        ASSERT_NE(change, nullptr);
        EXPECT_TRUE(change->used);
        EXPECT_EQ(change->type, FramebufferChange::Type::Color);
    }
    EXPECT_TRUE(log->violations().empty());
}

} // namespace
