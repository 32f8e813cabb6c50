// Texture packs in the texture cache on the recording back end: the loading
// failures with their lines, the stream threads (newest first, the two
// waits, a missing file), unloading while a stream thread or the upload
// thread is inside a read of the old pack (a gated file system holds the
// read), editing a folder pack's database and saving it. Packs are folders
// made at test time (images by ImageMagick, zips by `zip`). Built again
// under ThreadSanitizer (veltra_texture_tsan_test) and AddressSanitizer
// (veltra_texture_pack_asan_test); waits are hang guards, never timings.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drimzel/log.hpp"
#include "pelvrin_fake/fake_render.h"
#include "testkit/child_process.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/threads.hpp"
#include "texture_decode_fixture.hpp"
#include "texture_pack_fixture.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using namespace pack_test;
using Veltra::RenderWorker;
using Veltra::ReplacementDirectory;
using Veltra::ReplacementResolvedPath;
using Veltra::TextureCache;

namespace {

// Where a gated file system's reads stop until the test opens the gate;
// every read is recorded in arrival order.
struct ReadGate {
    std::mutex mutex;
    // Serves both directions: a read that arrives wakes the test, and opening the gate wakes the
    // reads. That is why every notification goes to all waiters.
    std::condition_variable changed;
    std::vector<std::string> reads;
    bool opened = false;

    // Records the path before it blocks, so waitForReads can return while the read is still held.
    // Once the gate is open, later reads are recorded and pass straight through.
    void arrive(const std::string& path) {
        std::unique_lock lock(mutex);
        reads.push_back(path);
        changed.notify_all();
        changed.wait(lock, [this] { return opened; });
    }
    // Counts reads that have arrived since the gate was made, not reads that are finished.
    void waitForReads(size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return reads.size() >= count; });
    }
    // There is no way to close a gate again; a test that wants to hold another read makes a new
    // one.
    void open() {
        std::lock_guard lock(mutex);
        opened = true;
        changed.notify_all();
    }
    // Returns a copy, since a thread may still be appending to the vector.
    std::vector<std::string> readsSoFar() {
        std::lock_guard lock(mutex);
        return reads;
    }
};

// A pack whose file reads pass through a gate.
class GatedFileSystem : public Veltra::FileSystem {
public:
    GatedFileSystem(std::shared_ptr<const FileSystem> inner, std::shared_ptr<ReadGate> gate)
        : inner(std::move(inner)), gate(std::move(gate)) {}
    Iterator begin() const override { return inner->begin(); }
    Iterator end() const override { return inner->end(); }
    // Only load stops at the gate. Iteration, sizes and lookups pass directly to the inner pack,
    // so a thread held here has already got as far as reading the bytes.
    bool load(const std::string& path, uint8_t* dst, size_t dstSize) const override {
        gate->arrive(path);
        return inner->load(path, dst, dstSize);
    }
    size_t getSize(const std::string& path) const override { return inner->getSize(path); }
    bool exists(const std::string& path) const override { return inner->exists(path); }
    std::string makeCanonical(const std::string& path) const override { return inner->makeCanonical(path); }

private:
    // Shared with whoever else holds the inner pack; the gate in turn is shared with the test,
    // which opens it while a read is inside this object.
    std::shared_ptr<const FileSystem> inner;
    std::shared_ptr<ReadGate> gate;
};

// The digits make the database's text form easy to recognise: H1 is stored as 1111222233334444, H2
// as 5555666677778888.
constexpr uint64_t H1 = 0x1111222233334444ull, H2 = 0x5555666677778888ull, H3 = 0x99990000aaaabbbbull,
                   H4 = 0xccccddddeeeeffffull;

class TexturePackTest : public ::testing::Test {
public:
    TexturePackTest() {
        // The cache is given the device's workers and the shader library, so both are prepared
        // before it is made.
        veltra_test::prepareTextureDecode(device, library);
        makeCache();
    }

    // Stream results that no slot shows yet must survive the pool's
    // eviction until a test looks at them.
    void makeCache() {
        cache = std::make_unique<TextureCache>(&directWorker, &copyWorker, 1, &library);
        cache->setReplacementPoolMaxSize(uint64_t(1) << 30);
    }

    void TearDown() override {
        // The cache goes first, so that everything it releases is in the log before the log is
        // read.
        cache.reset();
        const std::vector<std::string> violations = log->violations();
        // The streamed message is evaluated only when the check fails, so violations[0] is not
        // touched while the list is empty.
        EXPECT_TRUE(violations.empty()) << violations[0];
        // Every texture the cache made, replacements and stream results
        // among them, is gone with it.
        EXPECT_EQ(liveTextures(), 0u);
    }

    // Looks at CREATED events alone, because a texture can have several events under the same id
    // and would otherwise be counted more than once.
    size_t liveTextures() const {
        size_t count = 0;
        for (const FakeEvent& event : log->events()) {
            if (event.kind == "RenderTexture" && log->isAlive(event.id) && event.type == FakeEvent::Type::CREATED) {
                count++;
            }
        }
        return count;
    }

    fs::path makePack(const std::string& name, const ReplacementDatabase& db,
                      const std::map<std::string, std::string>& files = {}) {
        return make_pack(dir.path / name, db, files);
    }

    // Puts a gate in front of pack k's reads; the test keeps only a weak
    // reference to the gated pack, so an unload can release it.
    std::weak_ptr<const Veltra::FileSystem> gatePack(uint32_t k) {
        // The cache's own threads read the same list, so the swap happens under the map's lock.
        // Call this after loading: the load's own reads, such as that of the database, then do not
        // stop at the gate.
        std::lock_guard lock(cache->textureMapMutex);
        auto& fileSystems = cache->textureMap.replacementMap.fileSystems;
        // Wraps whatever is at k now, using the gate the fixture holds at this moment. A second
        // call therefore puts a new gate in front of the old one, and a read has to pass both.
        fileSystems[k] = std::make_shared<GatedFileSystem>(fileSystems[k], gate);
        return fileSystems[k];
    }

    void queueDescription(const std::string& path) {
        {
            // Takes the map's lock before the queue's. The request carries its own reference to
            // the pack and the generation of the pack list, so it keeps the pack open and its
            // result can be matched with the list it was made for.
            std::lock_guard lock(cache->textureMapMutex);
            const auto& map = cache->textureMap.replacementMap;
            std::lock_guard streamLock(cache->streamDescriptionMutex);
            cache->streamDescriptionQueue.push_back({0, path, false, map.fileSystems[0], map.packGeneration});
        }
        // Notified after both locks are released, so that the woken thread does not run straight
        // into them.
        cache->streamDescriptionChanged.notify_all();
    }

    // True once the file's texture is in the map for pack 0, whether or not a slot shows it.
    bool registered(const std::string& path) {
        std::lock_guard lock(cache->textureMapMutex);
        return cache->textureMap.replacementMap.getFromRelativePath(0, path) != nullptr;
    }

    uint64_t streamLoads() {
        std::lock_guard lock(cache->streamPerformanceMutex);
        return cache->streamLoadCount;
    }

    // Waits for the upload thread only. A streamed file may still be unread when this returns,
    // which lets tests hold a stream read and carry on; settle waits for the streams too.
    void uploadAndWait(uint64_t hash) {
        upload(*cache, hash);
        testkit::join_or_abort([this] { cache->waitForGPUUploads(); }, "waitForGPUUploads hung");
    }

    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
    RenderWorker directWorker{&device, "Texture Direct", RenderCommandListType::DIRECT};
    RenderWorker copyWorker{&device, "Texture Copy", RenderCommandListType::COPY};
    Veltra::ShaderLibrary library{false, false};
    testkit::TempDir dir{"texture-pack"};
    std::shared_ptr<ReadGate> gate = std::make_shared<ReadGate>();
    // Declared last and so destroyed first, before the workers, the library and the gate that its
    // threads may be using.
    std::unique_ptr<TextureCache> cache;
};

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

TEST_F(TexturePackTest, LoadingFailuresGiveTheirLineAndLeaveTheirPackWithoutReplacements) {
    // The entry names the file without its extension; the pack finds a.png for it.
    const ReplacementDatabase good = database({entry(H1, "a")});
    const fs::path goodPack = makePack("good", good, {{"a.png", png_bytes(8, 8)}});
    struct Case {
        std::string name;
        // A function rather than a value, so each pack is written just before its own case runs.
        std::function<std::vector<ReplacementDirectory>()> make;
        bool result;
        std::vector<std::string> lines; // each must start a logged line, in order
        bool replaces;                  // H1 has a replacement afterwards
    };
    const Case cases[] = {
        {"an empty list", [] { return std::vector<ReplacementDirectory>{}; }, true, {}, false},
        {"a good folder", [&] { return std::vector<ReplacementDirectory>{goodPack}; }, true, {}, true},
        {"a second path that does not exist",
         [&] {
             // One path that cannot be opened fails the whole call, and the good pack beside it
             // gives no replacements either.
             return std::vector<ReplacementDirectory>{goodPack, dir.path / "nowhere"};
         },
         false,
         {"Failed to identify what type of filesystem the path is."},
         false},
        {"a regular file that is not a zip",
         [&] {
             write_file(dir.path / "not-a-zip.vxp", "plain text");
             return std::vector<ReplacementDirectory>{dir.path / "not-a-zip.vxp"};
         },
         false,
         {"Failed to load file system as a pack for replacements."},
         false},
        {"a database that is not JSON",
         [&] {
             const fs::path pack = makePack("broken", good, {{"a.png", png_bytes(8, 8)}});
             // Cut off in the middle of the array. A database that cannot be parsed does not fail
             // the load: the call returns true, and the pack simply has no entries.
             write_file(pack / "veltra.json", "{\"textures\": [");
             return std::vector<ReplacementDirectory>{pack};
         },
         true,
         {"JSON parsing error: "},
         false},
        {"a database of the wrong shape",
         [&] {
             const fs::path pack = makePack("shape", good, {{"a.png", png_bytes(8, 8)}});
             // Valid JSON with a string where a number belongs. The conversion fails instead of
             // the parser, and both give the same line.
             write_file(pack / "veltra.json", "{\"configuration\": {\"hashVersion\": \"five\"}, \"textures\": []}");
             return std::vector<ReplacementDirectory>{pack};
         },
         true,
         {"JSON parsing error: "},
         false},
        {"hash version 6",
         [&] {
             return std::vector<ReplacementDirectory>{makePack(
                 "v6", database({entry(H1, "a")}, ReplacementOperation::Stall, 6), {{"a.png", png_bytes(8, 8)}})};
         },
         true,
         {},
         false},
        {"a broken low-mip cache",
         [&] {
             const fs::path pack = makePack("lowmip", good, {{"a.png", png_bytes(8, 8)}});
             // Only the low-mip textures are lost here: the line is logged, but the database still
             // counts and H1 keeps its replacement.
             write_file(pack / Veltra::ReplacementLowMipCacheFilename, "LOMC and nothing else");
             return std::vector<ReplacementDirectory>{pack};
         },
         true,
         {"Failed to load low mip cache."},
         true},
        {"a database above 64 MiB",
         [&] {
             const fs::path pack = makePack("huge", good, {{"a.png", png_bytes(8, 8)}});
             // One byte above the limit. Growing the file this way appends zero bytes and leaves
             // the valid text at its start, and the pack is still left without entries.
             fs::resize_file(pack / "veltra.json", TextureCache::MaxDatabaseSize + 1);
             return std::vector<ReplacementDirectory>{pack};
         },
         true,
         {},
         false},
        {"a folder whose walk fails (a link to itself)",
         [&] {
             const fs::path pack = makePack("loop", good, {{"a.png", png_bytes(8, 8)}});
             // The link names itself, so resolving it never ends in a file and the system reports
             // an error during the walk. The load still succeeds, but even the good a.png gives no
             // replacement.
             fs::create_symlink("loop.png", pack / "loop.png");
             return std::vector<ReplacementDirectory>{pack};
         },
         true,
         {"Failed to read the files of a texture pack: "},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the capture starts, so nothing that writing the pack might log is mixed with
        // the loader's lines.
        const std::vector<ReplacementDirectory> directories = c.make();
        drimzel::log::Capture capture;
        // The same cache runs through all the cases. Each load replaces the one before, so a false
        // from hasReplacement also shows that the earlier pack's entries are gone.
        EXPECT_EQ(cache->loadReplacementDirectories(directories), c.result);
        // The loader's own lines, after whatever the pack's reader said.
        std::vector<std::string> lines;
        for (const auto& line : capture.lines()) {
            lines.push_back(line.text);
        }
        // Must be fatal: the index below subtracts the two sizes, and with fewer logged lines than
        // expected the unsigned result would wrap.
        ASSERT_GE(lines.size(), c.lines.size()) << capture.text();
        if (c.lines.empty()) {
            EXPECT_TRUE(lines.empty()) << capture.text();
        }
        for (size_t i = 0; i < c.lines.size(); i++) {
            // Aligns the expected lines with the end of the log. With three logged lines and one
            // expected, only lines[2] is compared.
            const std::string& line = lines[lines.size() - c.lines.size() + i];
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test. The rest of a line, such as the parser's detail, is free.
            EXPECT_EQ(line.rfind(c.lines[i], 0), 0u) << line;
        }
        EXPECT_EQ(cache->hasReplacement(H1), c.replaces);
        // A failed load keeps the list it was given, and nothing of it.
        EXPECT_EQ(cache->getReplacementDirectoryPaths().size(), directories.size());
    }
}

TEST_F(TexturePackTest, OnlyAFolderAloneCanBeEdited) {
    const fs::path folder = makePack("folder", database({entry(H1, "a")}), {{"a.png", png_bytes(8, 8)}});
    // Zipped after the folder is complete, so the zip holds the same database and image.
    zip_folder(folder, dir.path / "pack.vxp");
    struct Case {
        const char* name;
        std::vector<ReplacementDirectory> directories;
        bool single;
    };
    const Case cases[] = {
        {"the folder alone", {folder}, true},
        {"the folder twice", {folder, folder}, false},
        {"the folder and a zip", {folder, dir.path / "pack.vxp"}, false},
        {"a zip alone", {dir.path / "pack.vxp"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cache->loadReplacementDirectories(c.directories));
        // Being editable is separate from working: H1 has a replacement in all four cases, while
        // only one folder by itself counts as a single directory. The same folder listed twice is
        // two packs.
        EXPECT_EQ(cache->isSingleDirectoryLoaded(), c.single);
        EXPECT_TRUE(cache->hasReplacement(H1));
    }
    cache->clearReplacementDirectories();
    EXPECT_FALSE(cache->hasReplacement(H1));
    EXPECT_FALSE(cache->isSingleDirectoryLoaded());
}

// A load takes the texture map's lock only to swap the list it built in:
// while it fills its low-mip textures and its preload is decoded (the two
// upload buffers mapped on the device, one by the loading thread, one by the
// stream thread) the lock is free for the upload thread and the frames. The
// preload is still registered before the cached texture is resolved again,
// so the upload thread never reads the file a second time.
TEST_F(TexturePackTest, LoadingHoldsNoTextureMapLockThroughItsLowMipCopyOrItsPreload) {
    const fs::path pack =
        makePack("apart", database({entry(H1, "a", ReplacementOperation::Preload)}), {{"a.png", png_bytes(8, 8)}});
    // The low-mip record is for b.png, a path the database does not name, so its buffer is
    // separate from the one the preloaded a.png needs.
    write_low_mips(pack, {"b.png"}, 4);
    // Puts H1 into the cache before the pack is there, so the load has a cached texture to resolve
    // again.
    uploadAndWait(H1);

    struct Seen {
        std::mutex mutex;
        std::vector<bool> lockFree; // per map, whether another thread could take the lock
    };
    auto seen = std::make_shared<Seen>();
    std::mutex& mapMutex = cache->textureMapMutex;
    // Called whenever a buffer of the device is mapped, on whichever thread maps it.
    device.bufferMapHook = [seen, &mapMutex] {
        bool free = false;
        // The attempt needs a thread of its own: try_lock on a std::mutex the calling thread
        // already holds is undefined, and the mapping thread is the one that might hold it.
        std::thread([&] {
            free = mapMutex.try_lock();
            if (free) {
                mapMutex.unlock();
            }
        }).join();
        // The hook runs on the loading thread and on the stream thread, so the list needs its own
        // lock.
        std::lock_guard lock(seen->mutex);
        seen->lockFree.push_back(free);
    };
    ASSERT_TRUE(cache->loadReplacementDirectory(pack));
    // The hook stays in place through this. Had the upload thread read a.png again, a third
    // mapping would appear in the list compared below.
    settle(*cache);
    device.bufferMapHook = nullptr;

    {
        std::lock_guard lock(seen->mutex);
        EXPECT_EQ(seen->lockFree, (std::vector<bool>{true, true}));
    }
    const SlotView view = view_slot(*cache, H1);
    EXPECT_TRUE(view.replaced);
    EXPECT_EQ(view.width, 8u);
    // The preload is the one load the stream thread made; the slot got its 8 pixel wide texture
    // from that result.
    EXPECT_EQ(streamLoads(), 1u);
    std::lock_guard lock(cache->textureMapMutex);
    const Veltra::ReplacementMap& map = cache->textureMap.replacementMap;
    EXPECT_EQ(map.lowMipCacheTextures.count("b.png"), 1u);
    // The map is keyed by non-const pointers, hence the cast. A texture without an entry here is
    // not one the pool may evict.
    EXPECT_EQ(map.textureEntryMap.count(const_cast<Veltra::Texture*>(view.replacement)), 0u)
        << "the preload is permanent";
    EXPECT_TRUE(cache->heldStreamResults.empty());
}

// ---------------------------------------------------------------------------
// Stream threads
// ---------------------------------------------------------------------------

TEST_F(TexturePackTest, StreamThreadsReadTheNewestRequestFirstAndTheLowMipTextureShowsMeanwhile) {
    const fs::path pack = makePack(
        "stream",
        database({entry(H1, "a"), entry(H2, "b"), entry(H3, "c"), entry(H4, "d")}, ReplacementOperation::Stream),
        {{"a.png", png_bytes(16, 16)},
         {"b.png", png_bytes(16, 16)},
         {"c.png", png_bytes(16, 16)},
         {"d.png", png_bytes(16, 16)}});
    // Only a.png has a low-mip record, so H1 alone has something to show while its file is being
    // read.
    write_low_mips(pack, {"a.png"}, 4);
    ASSERT_TRUE(cache->loadReplacementDirectory(pack));
    gatePack(0);

    // Returns although the file's read is held at the gate: a streamed replacement does not keep
    // the upload thread waiting.
    uploadAndWait(H1);
    gate->waitForReads(1);
    // The stream thread is inside its read: the low-mip texture shows.
    SlotView first = view_slot(*cache, H1);
    EXPECT_TRUE(first.replaced);
    EXPECT_EQ(first.width, 4u);
    // The low-mip texture is 4 wide and upload's default width is 64, so the scale is 4 / 64 until
    // the full file takes over.
    EXPECT_FLOAT_EQ(first.scaleX, 4.0f / 64.0f);
    upload(*cache, H2);
    upload(*cache, H3);
    upload(*cache, H4);
    // All three requests must be in the queue before the gate opens; otherwise the order of the
    // reads would depend on timing.
    cache->waitForGPUUploads();
    gate->open();
    settle(*cache);

    // a.png was already being read. The three others were queued as b, c, d and are taken from the
    // newest end.
    EXPECT_EQ(gate->readsSoFar(), (std::vector<std::string>{"a.png", "d.png", "c.png", "b.png"}));
    for (uint64_t hash : {H1, H2, H3, H4}) {
        const SlotView view = view_slot(*cache, hash);
        EXPECT_TRUE(view.replaced);
        EXPECT_EQ(view.width, 16u);
        EXPECT_FLOAT_EQ(view.scaleX, 0.25f);
    }
    EXPECT_EQ(streamLoads(), 4u);
}

TEST_F(TexturePackTest, WaitingForTheStreamThreadsWithAndWithoutClearingTheQueue) {
    // The database is empty, so no upload asks for a file and the only requests are those the test
    // queues itself.
    const fs::path pack = makePack("wait", database({}),
                                   {{"a.png", png_bytes(8, 8)},
                                    {"b.png", png_bytes(8, 8)},
                                    {"c.png", png_bytes(8, 8)},
                                    {"d.png", png_bytes(8, 8)},
                                    {"e.png", png_bytes(8, 8)}});
    ASSERT_TRUE(cache->loadReplacementDirectory(pack));
    gatePack(0);

    // Without clearing: the wait ends once the three files are read and
    // handed over, whoever holds the results by then.
    queueDescription("a.png");
    // Makes sure a.png has left the queue and is in flight before the other two are added.
    gate->waitForReads(1);
    queueDescription("b.png");
    queueDescription("c.png");
    // The waiter may reach its wait before or after the gate opens; the result has to be the same
    // either way.
    std::thread waiter([this] { cache->waitForAllStreamThreads(false); });
    gate->open();
    testkit::join_or_abort([&] { waiter.join(); }, "waitForAllStreamThreads(false) hung");
    EXPECT_EQ(gate->readsSoFar().size(), 3u);
    // The upload thread may have taken the results into a batch it is
    // still binding: one more upload's batch comes after it, and once that
    // is through, every result handed over is in the map or still queued.
    upload(*cache, 0xFFFFFFFFFFFFFFFFull, 1, 1);
    cache->waitForGPUUploads();
    {
        // Both locks are held for the whole count, so a result cannot move from the queue into the
        // map halfway through and be missed or counted twice.
        std::lock_guard lock(cache->textureMapMutex);
        std::lock_guard queueLock(cache->uploadQueueMutex);
        size_t handedOver = cache->streamResults.size();
        for (const char* path : {"a.png", "b.png", "c.png"}) {
            handedOver += cache->textureMap.replacementMap.getFromRelativePath(0, path) != nullptr;
        }
        // Each of the three files is in exactly one place: still a queued result, or a registered
        // texture.
        EXPECT_EQ(handedOver, 3u);
    }

    // Clearing: what is queued is dropped, the read in flight is finished
    // and delivered.
    auto second = std::make_shared<ReadGate>();
    // The first gate is open for good. gatePack uses the member, so the new gate has to be stored
    // there before the pack is wrapped again.
    gate = second;
    gatePack(0);
    queueDescription("d.png");
    // d.png has to be in flight, not queued, when the queue is cleared. With the thread held in
    // it, e.png stays in the queue until the clear removes it.
    second->waitForReads(1);
    queueDescription("e.png");
    std::thread clearer([this] { cache->waitForAllStreamThreads(true); });
    // The queue is emptied before the wait looks at the threads.
    testkit::join_or_abort(
        [&] {
            // The lock is taken anew in each round, so the clearing thread can get in between. An
            // empty queue can only mean the clear: the stream thread is held and cannot have taken
            // e.png.
            for (;;) {
                std::lock_guard lock(cache->streamDescriptionMutex);
                if (cache->streamDescriptionQueue.empty()) {
                    return;
                }
            }
        },
        "the queue was not cleared");
    // Opened only after the queue is seen empty. Any earlier, the stream thread could finish d.png
    // and pick up e.png before the clear.
    second->open();
    testkit::join_or_abort([&] { clearer.join(); }, "waitForAllStreamThreads(true) hung");
    settle(*cache);
    EXPECT_EQ(second->readsSoFar(), std::vector<std::string>{"d.png"});
    EXPECT_TRUE(registered("d.png"));
    EXPECT_FALSE(registered("e.png"));
}

TEST_F(TexturePackTest, AMissingStreamFileIsCountedOnceAndNotQueuedAgain) {
    const fs::path pack = makePack("missing", database({entry(H1, "gone")}, ReplacementOperation::Stream),
                                   {{"gone.png", png_bytes(8, 8)}});
    ASSERT_TRUE(cache->loadReplacementDirectory(pack));
    // Deleted after the load, so H1 still resolves to gone.png and a request is made, which then
    // fails at the read.
    fs::remove(pack / "gone.png");
    uploadAndWait(H1);
    settle(*cache);
    // A failed read counts as a load too, so the count shows how often the file was tried.
    EXPECT_EQ(streamLoads(), 1u);
    EXPECT_FALSE(view_slot(*cache, H1).replaced);

    {
        std::lock_guard lock(cache->textureMapMutex);
        // Called with the map's lock held. It resolves the cached textures again, and the count
        // that stays at 1 below shows that the failed file is not requested a second time.
        cache->reloadReplacements(false, 0);
    }
    settle(*cache);
    EXPECT_EQ(streamLoads(), 1u);
    EXPECT_FALSE(view_slot(*cache, H1).replaced);
}

// ---------------------------------------------------------------------------
// Unloading while a read of the old pack is held
// ---------------------------------------------------------------------------

TEST_F(TexturePackTest, UnloadingWhileTheUploadThreadReadsTheOldPackBindsNothingStale) {
    // The two packs give H1 images of different sizes, so the slot's dimensions tell which pack
    // was bound.
    const fs::path oldPack = makePack("old", database({entry(H1, "a")}), {{"a.png", png_bytes(8, 8)}});
    const fs::path newPack = makePack("new", database({entry(H1, "b")}), {{"b.png", png_bytes(32, 16)}});
    ASSERT_TRUE(cache->loadReplacementDirectory(oldPack));
    const std::weak_ptr<const Veltra::FileSystem> gated = gatePack(0);

    // Does not wait for the upload: the upload thread is about to stop in its read, and waiting
    // for it with the gate shut would hang.
    upload(*cache, H1);
    gate->waitForReads(1);
    // The upload thread is inside its on-demand read of the old pack.
    ASSERT_TRUE(cache->loadReplacementDirectory(newPack));
    // The load has returned while the upload thread is still held, so it neither waits for that
    // thread nor needs a lock held through the read. The pack list has dropped the old pack; the
    // reader's reference is what remains.
    EXPECT_FALSE(gated.expired()) << "the read in flight keeps its pack open";
    gate->open();
    cache->waitForGPUUploads();
    settle(*cache);

    // With the read finished and its result discarded, the last reference to the old pack is gone.
    EXPECT_TRUE(gated.expired());
    // Pack index 0 now means the new pack, so a stale registration would show up under that index
    // with the old file's name.
    EXPECT_FALSE(registered("a.png"));
    const SlotView view = view_slot(*cache, H1);
    EXPECT_TRUE(view.replaced);
    EXPECT_EQ(view.width, 32u);
    EXPECT_EQ(view.height, 16u);
}

TEST_F(TexturePackTest, UnloadingWhileAStreamThreadReadsTheOldPackBindsNothingStale) {
    const fs::path oldPack =
        makePack("old", database({entry(H1, "a")}, ReplacementOperation::Stream), {{"a.png", png_bytes(8, 8)}});
    const fs::path newPack = makePack("new", database({entry(H1, "b")}), {{"b.png", png_bytes(32, 16)}});
    ASSERT_TRUE(cache->loadReplacementDirectory(oldPack));
    const std::weak_ptr<const Veltra::FileSystem> gated = gatePack(0);

    // Waiting works here, unlike with an on-demand read: it is the stream thread that is held, and
    // the upload thread finishes its batch.
    uploadAndWait(H1);
    gate->waitForReads(1);
    // Loading waits for the stream thread, so it runs on a thread of its
    // own until the read is let go.
    bool loaded = false;
    std::thread loader([&] { loaded = cache->loadReplacementDirectory(newPack); });
    // The loader may or may not have begun its wait by now; both orders must end with the new pack
    // bound.
    gate->open();
    testkit::join_or_abort([&] { loader.join(); }, "loading hung");
    // Read after the join, which makes the other thread's write visible.
    EXPECT_TRUE(loaded);
    settle(*cache);

    // Both the pack list and the finished stream request have let go of the old pack.
    EXPECT_TRUE(gated.expired());
    EXPECT_FALSE(registered("a.png"));
    const SlotView view = view_slot(*cache, H1);
    EXPECT_TRUE(view.replaced);
    EXPECT_EQ(view.width, 32u);
}

TEST_F(TexturePackTest, AStreamResultOfAnUnloadedPackListIsFreedNotRegistered) {
    // Both packs have a b.png, with different sizes. Pack index and path are therefore the same
    // for both files, and only the generation tells them apart.
    const fs::path oldPack = makePack("old", database({}), {{"b.png", png_bytes(8, 8)}});
    const fs::path newPack =
        makePack("new", database({entry(H1, "b")}, ReplacementOperation::Stream), {{"b.png", png_bytes(32, 16)}});
    ASSERT_TRUE(cache->loadReplacementDirectory(oldPack));
    uint64_t oldGeneration = 0;
    {
        std::lock_guard lock(cache->textureMapMutex);
        // Taken before the second load replaces the list, since this is the value a request of the
        // old list would carry.
        oldGeneration = cache->textureMap.replacementMap.packGeneration;
    }
    ASSERT_TRUE(cache->loadReplacementDirectory(newPack));

    // A result the old list's stream request delivered late: its index
    // names a pack of the new list, whose b.png is another file.
    std::unique_ptr<pelvrin::RenderBuffer> owner;
    copyWorker.commandList->begin();
    // The two png_bytes calls return a reference to the same stored string, so the iterators form
    // one range. owner keeps the upload buffer until the test ends.
    std::unique_ptr<Veltra::Texture> late = TextureCache::loadTextureFromBytes(
        &device, copyWorker.commandList.get(), std::vector<uint8_t>(png_bytes(8, 8).begin(), png_bytes(8, 8).end()),
        owner, nullptr, nullptr);
    copyWorker.commandList->end();
    ASSERT_NE(late, nullptr);
    {
        std::lock_guard lock(cache->uploadQueueMutex);
        // release hands the texture to the queue, so the cache has to free it even when it rejects
        // the result. TearDown's count of live textures would show it otherwise.
        cache->streamResults.push_back({late.release(), 0, "b.png", false, oldGeneration});
    }
    cache->uploadQueueChanged.notify_all();
    settle(*cache);
    // Registered under index 0 and this name, the late 8 x 8 texture would have been taken for the
    // new pack's file.
    EXPECT_FALSE(registered("b.png"));

    // H1 is first needed only now, so it has to get b.png by a stream load of its own, 32 pixels
    // wide.
    uploadAndWait(H1);
    settle(*cache);
    const SlotView view = view_slot(*cache, H1);
    EXPECT_TRUE(view.replaced);
    EXPECT_EQ(view.width, 32u);
}

// ---------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------

TEST_F(TexturePackTest, EditingAFolderPacksDatabase) {
    struct Case {
        const char* name;
        ReplacementDatabase db;
        std::map<std::string, std::string> files;
        // Runs after H1, H2 and H3 have been uploaded, so an edit meets slots that already exist.
        // check runs once the rebinding has settled.
        std::function<void(TextureCache&)> edit;
        std::function<void(TexturePackTest&)> check;
    };
    const Case cases[] = {
        {"a file already loaded for another hash",
         database({entry(H1, "a")}),
         {{"a.png", png_bytes(16, 8)}},
         [](TextureCache& c) { EXPECT_TRUE(c.addReplacement(H2, "a.png", ReplacementShift::None)); },
         [](TexturePackTest& t) {
             // Both views are taken before the lock below, because view_slot locks the same mutex
             // itself and a std::mutex cannot be taken twice by one thread.
             const SlotView one = view_slot(*t.cache, H1), two = view_slot(*t.cache, H2);
             EXPECT_TRUE(two.replaced);
             EXPECT_EQ(two.replacement, one.replacement);
             std::lock_guard lock(t.cache->textureMapMutex);
             // Two hashes share one loaded texture: the file is found by its path and not read
             // into a second one.
             EXPECT_EQ(t.cache->textureMap.replacementMap.loadedTextureMap.size(), 1u);
         }},
        {"a path written with '\\\\'",
         database({}),
         {{"sub/b.png", png_bytes(32, 32)}},
         [](TextureCache& c) { EXPECT_TRUE(c.addReplacement(H2, "sub\\b.png", ReplacementShift::Half)); },
         [](TexturePackTest& t) {
             const SlotView two = view_slot(*t.cache, H2);
             EXPECT_TRUE(two.replaced);
             EXPECT_EQ(two.width, 32u);
             EXPECT_TRUE(two.shiftedByHalf);
             ReplacementResolvedPath resolved;
             ASSERT_TRUE(t.cache->getResolvedReplacement(H2, resolved));
             // The separator is turned into a slash before the path is looked up. The database
             // entry also loses the extension, so sub\b.png is stored as sub/b.
             EXPECT_EQ(resolved.relativePath, "sub/b.png");
             std::lock_guard lock(t.cache->textureMapMutex);
             EXPECT_EQ(t.cache->textureMap.replacementMap.database.getReplacement(H2).path, "sub/b");
         }},
        {"an entry replaced",
         database({entry(H1, "a")}),
         {{"a.png", png_bytes(16, 8)}, {"b.png", png_bytes(8, 32)}},
         [](TextureCache& c) { EXPECT_TRUE(c.addReplacement(H1, "b.png", ReplacementShift::None)); },
         [](TexturePackTest& t) {
             const SlotView one = view_slot(*t.cache, H1);
             EXPECT_EQ(one.width, 8u);
             EXPECT_EQ(one.height, 32u);
             std::lock_guard lock(t.cache->textureMapMutex);
             const ReplacementDatabase& db = t.cache->textureMap.replacementMap.database;
             // One entry, not two: adding for a hash that already has one replaces it.
             ASSERT_EQ(db.textures.size(), 1u);
             EXPECT_EQ(db.textures[0].path, "b");
         }},
        {"a file that is not an image",
         database({}),
         {{"text.png", "not a picture"}},
         [](TextureCache& c) {
             // The first file exists but cannot be decoded, the second does not exist. Neither may
             // leave an entry in the database behind.
             EXPECT_FALSE(c.addReplacement(H2, "text.png", ReplacementShift::None));
             EXPECT_FALSE(c.addReplacement(H2, "absent.png", ReplacementShift::None));
         },
         [](TexturePackTest& t) {
             EXPECT_FALSE(view_slot(*t.cache, H2).replaced);
             std::lock_guard lock(t.cache->textureMapMutex);
             EXPECT_TRUE(t.cache->textureMap.replacementMap.database.textures.empty());
         }},
        {"an operation changed for a hash whose file is missing",
         database({entry(H3, "missing")}),
         {},
         [](TextureCache& c) { c.setReplacementOperation(H3, ReplacementOperation::Preload); },
         [](TexturePackTest& t) {
             ReplacementResolvedPath resolved;
             // The hash resolves to nothing, as its file is missing, yet its entry can still be
             // edited.
             EXPECT_FALSE(t.cache->getResolvedReplacement(H3, resolved));
             std::lock_guard lock(t.cache->textureMapMutex);
             EXPECT_EQ(t.cache->textureMap.replacementMap.database.getReplacement(H3).operation,
                       ReplacementOperation::Preload);
         }},
        {"a shift changed rebinds that hash only",
         database({entry(H1, "a", ReplacementOperation::Auto, ReplacementShift::None),
                   entry(H2, "b", ReplacementOperation::Auto, ReplacementShift::None)}),
         {{"a.png", png_bytes(16, 8)}, {"b.png", png_bytes(16, 8)}},
         [](TextureCache& c) { c.setReplacementShift(H1, ReplacementShift::Half); },
         [](TexturePackTest& t) {
             // Both entries start with the shift set to none, so a true on H2 could only come from
             // the edit spilling over.
             EXPECT_TRUE(view_slot(*t.cache, H1).shiftedByHalf);
             EXPECT_FALSE(view_slot(*t.cache, H2).shiftedByHalf);
         }},
        {"preload as the default",
         database({entry(H4, "d")}, ReplacementOperation::Stream),
         {{"d.png", png_bytes(16, 8)}},
         [](TextureCache& c) { c.setReplacementDefaultOperation(ReplacementOperation::Preload); },
         [](TexturePackTest& t) {
             // A file first needed after the change is loaded by the upload
             // thread in the batch of its texture, not streamed.
             t.uploadAndWait(H4);
             // Checked without settle in between: the texture is bound by the time the upload's
             // batch ends. H4 is the one hash the loop below does not upload before the edit.
             EXPECT_EQ(view_slot(*t.cache, H4).width, 16u);
             EXPECT_EQ(t.streamLoads(), 0u);
             ReplacementShift shift;
             ReplacementOperation operation;
             t.cache->getReplacementDefaults(shift, operation);
             EXPECT_EQ(operation, ReplacementOperation::Preload);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cache per case, so that the loaded textures and the stream load count start from
        // nothing.
        makeCache();
        // All the cases use the same folder name; files left by the case before would otherwise be
        // part of the next pack.
        fs::remove_all(dir.path / "edit");
        const fs::path pack = makePack("edit", c.db, c.files);
        ASSERT_TRUE(cache->loadReplacementDirectory(pack));
        upload(*cache, H1);
        // Uploaded even where the database has no entry for it, so a replacement added later has a
        // slot to appear in.
        upload(*cache, H2);
        upload(*cache, H3);
        cache->waitForGPUUploads();
        c.edit(*cache);
        settle(*cache);
        c.check(*this);
    }
}

TEST_F(TexturePackTest, WithTwoPacksLoadedNoEditChangesAnything) {
    const fs::path pack = makePack("two", database({entry(H1, "a")}), {{"a.png", png_bytes(8, 8)}});
    const std::string before = read_file(pack / "veltra.json");
    // The same folder twice is enough to count as two packs, which turns editing off.
    ASSERT_TRUE(cache->loadReplacementDirectories({pack, pack}));
    uploadAndWait(H1);
    const SlotView bound = view_slot(*cache, H1);

    // addReplacement and the save report the refusal by returning false. The setters return
    // nothing, so their effect is checked through the slot, the resolved path and the file.
    EXPECT_FALSE(cache->addReplacement(H2, "a.png", ReplacementShift::None));
    cache->setReplacementShift(H1, ReplacementShift::Half);
    cache->setReplacementOperation(H1, ReplacementOperation::Stream);
    cache->setReplacementDefaultShift(ReplacementShift::Half);
    cache->setReplacementDefaultOperation(ReplacementOperation::Preload);
    cache->removeUnusedEntriesFromDatabase();
    EXPECT_FALSE(cache->saveReplacementDatabase());
    settle(*cache);

    const SlotView after = view_slot(*cache, H1);
    EXPECT_EQ(after.replacement, bound.replacement);
    EXPECT_FALSE(after.shiftedByHalf);
    EXPECT_FALSE(view_slot(*cache, H2).known && view_slot(*cache, H2).replaced);
    ReplacementResolvedPath resolved;
    ASSERT_TRUE(cache->getResolvedReplacement(H1, resolved));
    // The entry leaves its operation on auto, so it takes the default that database() writes,
    // which is stall. Neither the entry's change to stream nor the default's change to preload may
    // show.
    EXPECT_EQ(resolved.operation, ReplacementOperation::Stall);
    EXPECT_EQ(read_file(pack / "veltra.json"), before);
    // Neither the temporary file nor a backup may appear, so the refusal comes before anything is
    // written to the folder.
    EXPECT_FALSE(fs::exists(pack / "veltra.json.new"));
    EXPECT_FALSE(fs::exists(pack / "veltra.json.old"));
}

// ---------------------------------------------------------------------------
// Saving
// ---------------------------------------------------------------------------

TEST_F(TexturePackTest, SavingKeepsThePreviousDatabaseAsOldAndTheSavedPackShowsEveryEdit) {
    const fs::path pack =
        makePack("save", database({entry(H1, "a")}), {{"a.png", png_bytes(16, 8)}, {"b.png", png_bytes(8, 8)}});
    // Kept as text, because the backup has to match the former file byte for byte.
    const std::string original = read_file(pack / "veltra.json");
    ASSERT_TRUE(cache->loadReplacementDirectory(pack));
    uploadAndWait(H1);

    ASSERT_TRUE(cache->addReplacement(H2, "b.png", ReplacementShift::Half));
    ASSERT_TRUE(cache->saveReplacementDatabase());
    const std::string first = read_file(pack / "veltra.json");
    EXPECT_EQ(read_file(pack / "veltra.json.old"), original);
    EXPECT_FALSE(fs::exists(pack / "veltra.json.new"));

    cache->setReplacementOperation(H1, ReplacementOperation::Stream);
    cache->setReplacementDefaultShift(ReplacementShift::Half);
    ASSERT_TRUE(cache->saveReplacementDatabase());
    // The backup goes back one save only: after the second save it holds the first saved version,
    // and the original is gone.
    EXPECT_EQ(read_file(pack / "veltra.json.old"), first);

    // What another reader of the format sees.
    const std::string text =
        run(std::string(DRIMZEL_PYTHON) +
            " -c 'import json, sys; d = json.load(open(sys.argv[1])); "
            "print(d[\"configuration\"][\"defaultShift\"], "
            "sorted((t[\"hashes\"][\"veltra\"], t[\"path\"], t.get(\"operation\", \"-\"), t.get(\"shift\", \"-\")) "
            "for t in d[\"textures\"]))' " +
            quote((pack / "veltra.json").string()));
    // A dash stands for a key the file does not contain. Values left on auto are not written, so
    // H1 has no shift and H2 no operation. The script sorts the entries, which makes their order
    // in the file irrelevant.
    EXPECT_EQ(text, "half [('1111222233334444', 'a', 'stream', '-'), ('5555666677778888', 'b', '-', 'half')]\n");

    // Loaded again, the pack shows every edit.
    auto fresh = std::make_unique<TextureCache>(&directWorker, &copyWorker, 1, &library);
    ASSERT_TRUE(fresh->loadReplacementDirectory(pack));
    ReplacementResolvedPath one, two;
    ASSERT_TRUE(fresh->getResolvedReplacement(H1, one));
    ASSERT_TRUE(fresh->getResolvedReplacement(H2, two));
    EXPECT_EQ(one.operation, ReplacementOperation::Stream);
    // H1 has no shift of its own and gets the new default; H2 below has the shift it was added
    // with.
    EXPECT_EQ(one.shift, ReplacementShift::Half);
    EXPECT_EQ(two.relativePath, "b.png");
    EXPECT_EQ(two.shift, ReplacementShift::Half);
}

TEST_F(TexturePackTest, SavingAFolderWithoutADatabaseMakesNoOldFileAndStartsFromNoEntries) {
    // A pack with a database loaded first: its entries must not follow the
    // edit into the next folder.
    const fs::path first = makePack("first", database({entry(H1, "a")}), {{"a.png", png_bytes(8, 8)}});
    const fs::path bare = dir.path / "bare";
    write_file(bare / "b.png", png_bytes(8, 8));
    ASSERT_TRUE(cache->loadReplacementDirectory(first));
    // A folder without a database still loads, as a pack with no entries.
    ASSERT_TRUE(cache->loadReplacementDirectory(bare));
    ASSERT_TRUE(cache->addReplacement(H2, "b.png", ReplacementShift::None));
    ASSERT_TRUE(cache->saveReplacementDatabase());
    // There was no earlier file to keep.
    EXPECT_FALSE(fs::exists(bare / "veltra.json.old"));
    const ReplacementDatabase saved = nlohmann::json::parse(read_file(bare / "veltra.json")).get<ReplacementDatabase>();
    // Only the entry for H2: the one for H1 belonged to the first folder.
    ASSERT_EQ(saved.textures.size(), 1u);
    EXPECT_EQ(saved.textures[0].hashes.veltra, "5555666677778888");
}

TEST_F(TexturePackTest, AWriteFailingMidwayLeavesThePreviousDatabaseWhole) {
    std::vector<ReplacementTexture> many;
    // A hundred entries push the database well past the 2048 bytes allowed below, so the write
    // fails in the middle and not at its start. The 4096 check guards that margin.
    for (uint64_t i = 1; i <= 100; i++) {
        many.push_back(entry(i, "texture-" + std::to_string(i)));
    }
    const fs::path pack = makePack("limit", database(many), {{"a.png", png_bytes(8, 8)}});
    const std::string original = read_file(pack / "veltra.json");
    ASSERT_GT(original.size(), 4096u);
    ASSERT_TRUE(cache->loadReplacementDirectory(pack));
    ASSERT_TRUE(cache->addReplacement(H1, "a.png", ReplacementShift::None));
    // Every thread of the cache waits on its condition before the fork (the
    // batch of one more upload binds the added file and ends), so the child
    // finds every lock free.
    settle(*cache);

    // The function runs in the child, and its string is handed back to the parent. The limit
    // therefore never touches the test process.
    const std::string message = testkit::run_with_file_size_limit(2048, [this] {
        std::string lines;
        // Set inside the child, so the parent's logging stays as it was.
        drimzel::log::set_sink([&](const drimzel::log::Record& record) { lines += record.text; });
        const bool saved = cache->saveReplacementDatabase();
        return (saved ? "saved " : "refused ") + lines;
    });
    // EFBIG is the system's error for a write past the file size limit. The line names the
    // database file and the step that failed.
    EXPECT_EQ(message, "refused " + (pack / "veltra.json").string() + " (write): " + std::strerror(EFBIG));
    // Read in the parent after the child is done: the partial output never reached the real file
    // name, and the temporary file was removed.
    EXPECT_EQ(read_file(pack / "veltra.json"), original);
    EXPECT_FALSE(fs::exists(pack / "veltra.json.new"));
}

TEST_F(TexturePackTest, AFailingRenamePrintsTheSystemsMessage) {
    const fs::path pack = makePack("folder", database({}), {{"a.png", png_bytes(8, 8)}});
    ASSERT_TRUE(cache->loadReplacementDirectory(pack));
    fs::remove(pack / "veltra.json");
    // A file cannot be renamed over a directory, so the save gets through its writing and fails at
    // the rename.
    fs::create_directory(pack / "veltra.json");
    drimzel::log::Capture capture;
    EXPECT_FALSE(cache->saveReplacementDatabase());
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The system's message follows the path and the bracket. Its wording is left open, and the
    // whole line is printed if the start differs.
    EXPECT_EQ(lines[0].text.rfind((pack / "veltra.json").string() + " (", 0), 0u) << lines[0].text;
    EXPECT_TRUE(fs::is_directory(pack / "veltra.json"));
    // A failed rename must also clean up the temporary file it was meant to move.
    EXPECT_FALSE(fs::exists(pack / "veltra.json.new"));
}

} // namespace
