// The display-list state's texture manager over the real texture cache on
// the recording back end: what is queued once and again, and the texture
// dumps in a temporary folder, their JSON text against Python's json module.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "pack_fixture.hpp"
#include "pelvrin_fake/fake_render.h"
#include "state_fixture.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/threads.hpp"
#include "texture_decode_fixture.hpp"
#include "veltra/texture_cache.hpp"
#include "veltra/tmem_hasher.hpp"

using namespace Veltra;
using pack_test::quote;
using pack_test::read_file;
using pack_test::run;
using veltra_test::StateTest;

namespace {

namespace fs = std::filesystem;

// Runs the texture manager of a display-list state against a real TextureCache and checks which
// calls queue a texture and which files they dump. The manager hashes TMEM on the calling thread
// and returns the hash, while the texture reaches its slot later on the cache's upload thread, so
// slot() waits before it looks. Dumps are finished when the upload call returns and are read
// without a wait. The derived fixture adds a dump folder, RDRAM contents and the load operations
// from which the manager traces TMEM back to RDRAM.
class TextureManagerTest : public StateTest {
protected:
    // Here the library is filled before the cache is made. The tile describes 16-bit texels with a
    // line of 8 words, 64 bytes, which is one row of the 32-texel-wide uploads below.
    TextureManagerTest() {
        veltra_test::prepareTextureDecode(device, library);
        cache = std::make_unique<TextureCache>(&directWorker, &copyWorker, 1, &library);
        // The bytes repeat every 256, so ranges of equal length starting at multiples of 256, such
        // as 0 and 2048, hold the same data.
        for (uint32_t i = 0; i < RDP::TMEMBytes; i++) rdp().tmem[i] = uint8_t(i * 3 + 1);
        tile.siz = 2;
        tile.line = 8;
    }

    RDP& rdp() { return *state->rdp; }
    TextureManager& manager() { return state->textureManager; }

    // The texture in the slot of hash once every queued upload went
    // through; null without one.
    Texture* slot(uint64_t hash) {
        testkit::join_or_abort([this] { cache->waitForGPUUploads(); }, "waitForGPUUploads hung");
        uint32_t index = 0;
        return cache->useTexture(hash, 1, index) ? cache->getTexture(index) : nullptr;
    }

    std::shared_ptr<pelvrin::fake::FakeLog> log = std::make_shared<pelvrin::fake::FakeLog>();
    pelvrin::fake::FakeDevice device{log, 0};
    RenderWorker directWorker{&device, "Texture Direct", pelvrin::RenderCommandListType::DIRECT};
    RenderWorker copyWorker{&device, "Texture Copy", pelvrin::RenderCommandListType::COPY};
    ShaderLibrary library{false, false};
    // Declared after the workers and the library so that it is destroyed before them; its upload
    // thread uses them until then.
    std::unique_ptr<TextureCache> cache;
    LoadTile tile;
};

TEST_F(TextureManagerTest, AHashIsQueuedOnceUntilTheCacheEvictsIt) {
    const uint64_t hash = manager().uploadTexture(state.get(), tile, cache.get(), 1, 32, 8, 0);
    // The manager's hash must equal a direct call with the same tile, size and palette mode, as
    // the dump names and replacement lookups depend on it.
    EXPECT_EQ(hash, TMEMHasher::hash(rdp().tmem, tile, 32, 8, 0, TMEMHasher::CurrentHashVersion));
    Texture* first = slot(hash);
    ASSERT_NE(first, nullptr);

    EXPECT_EQ(manager().uploadTexture(state.get(), tile, cache.get(), 2, 32, 8, 0), hash);
    EXPECT_EQ(slot(hash), first) << "a known hash queues nothing";

    // The second hash was never uploaded; removing an unknown one must do no harm. Forgetting the
    // real one makes the next call queue it again, and the slot then holds a new texture.
    manager().removeHashes({hash, 12345});
    EXPECT_EQ(manager().uploadTexture(state.get(), tile, cache.get(), 3, 32, 8, 0), hash);
    EXPECT_NE(slot(hash), first) << "after the eviction it is queued again";

    // A range of TMEM: its place counts, and the range stays inside TMEM.
    const uint64_t palette = manager().uploadTMEM(state.get(), tile, cache.get(), 4, 2048, 2048, 0, 0, 0);
    EXPECT_NE(manager().uploadTMEM(state.get(), tile, cache.get(), 4, 0, 2048, 0, 0, 0), palette);
    EXPECT_NE(manager().uploadTMEM(state.get(), tile, cache.get(), 4, 2048 + 15 * 128, 256, 0, 0, 0), palette)
        << "a 4-bit palette past the end of TMEM";
    EXPECT_TRUE(manager().hashSet.count(palette));

    // A replacement's hash the game already has: registered, queued once.
    constexpr uint64_t GameHash = 0x0123456789ABCDEFull;
    // The caller supplies this hash, so nothing is computed from TMEM. The second call must find
    // it registered and leave the same texture in the slot.
    manager().uploadEmpty(state.get(), cache.get(), 5, 64, 64, GameHash);
    Texture* empty = slot(GameHash);
    ASSERT_NE(empty, nullptr);
    manager().uploadEmpty(state.get(), cache.get(), 6, 64, 64, GameHash);
    EXPECT_EQ(slot(GameHash), empty);
    EXPECT_TRUE(manager().hashSet.count(GameHash));
}

// Dumps: a 64 x 32 16-bit texture loaded by load tile, a 4-bit
// colour-indexed one with palette 3.
class TextureDumpTest : public TextureManagerTest {
protected:
    static constexpr uint32_t ImageAddress = 0x100000;
    static constexpr uint32_t PaletteAddress = 0x200000;

    TextureDumpTest() {
        state->textureDumpPath = folder.path;
        // Writes 8192 bytes, twice what the 64 x 32 texture of 2-byte texels needs, in a pattern
        // unlike that of TMEM, so a dump taken from the wrong memory would not match.
        for (uint32_t i = 0; i < 8192; i++) rdram.w8(at(ImageAddress + i), uint8_t(i * 5 + 3));
        // Load operations are indexed by the TMEM word the load started at, so entry 0 belongs to
        // the tile at tmem 0. Its corners are in quarter texels: 252 / 4 + 1 = 64 wide and 124 / 4
        // + 1 = 32 high.
        LoadOperation& load = rdp().loadOperations[0];
        load.type = LoadOperation::Type::Tile;
        load.tile = tile;
        load.tile.uls = 0;
        load.tile.ult = 0;
        load.tile.lrs = 252;
        load.tile.lrt = 124;
        load.texture = LoadTexture{ImageAddress, 0, 2, 64};
        // Palettes start at word 256, the upper half of TMEM, and each 16-colour palette takes 16
        // words. An lrs of 60 is entry 15 in quarter units, hence 16 entries.
        LoadOperation& palette = rdp().loadOperations[304]; // 256 + palette 3 x 16
        palette.type = LoadOperation::Type::TLUT;
        palette.tile.siz = 0;
        palette.tile.tmem = 304;
        palette.tile.lrs = 60;
        palette.texture = LoadTexture{PaletteAddress, 0, 2, 16};
    }

    // The hash is written as 16 lowercase hex digits with leading zeros, so 0x0123456789ABCDEF
    // with ".tmem" gives 0123456789abcdef.v5.tmem. This has to match the manager's naming exactly,
    // or every dump looks missing.
    fs::path file(uint64_t hash, const std::string& suffix) const {
        char name[32];
        std::snprintf(name, sizeof(name), "%016llx.v5", static_cast<unsigned long long>(hash));
        return folder.path / (name + suffix);
    }

    // Results come in the order of this list, not the order of writing, so expected vectors must
    // follow it.
    std::vector<std::string> suffixesOf(uint64_t hash) const {
        std::vector<std::string> found;
        for (const char* suffix :
             {".tmem", ".rice.rdram", ".rice.json", ".rice.palette.rdram", ".rice.palette.json", ".tile.json"}) {
            if (fs::exists(file(hash, suffix))) found.push_back(suffix);
        }
        return found;
    }

    // What Python's json module writes of the file's object.
    static std::string python(const fs::path& path) {
        return run(std::string(DRIMZEL_PYTHON) +
                   " -c 'import json, sys; obj = json.load(open(sys.argv[1])); "
                   "sys.stdout.write(json.dumps(obj, sort_keys=True, indent=4) + \"\\n\")' " +
                   quote(path.string()));
    }

    // Copies the bytes as they lie in host memory, without the address mapping that at() applies
    // when the tests write them.
    std::string rdramBytes(uint32_t address, uint32_t length) const {
        return std::string(reinterpret_cast<const char*>(rdram.get()) + address, length);
    }

    testkit::TempDir folder{"texture-dump"};
};

TEST_F(TextureDumpTest, ATileWithoutPaletteWritesItsFourFilesOnce) {
    const uint64_t hash = manager().uploadTexture(state.get(), tile, cache.get(), 1, 64, 32, 0);
    EXPECT_EQ(suffixesOf(hash), (std::vector<std::string>{".tmem", ".rice.rdram", ".rice.json", ".tile.json"}));
    EXPECT_EQ(read_file(file(hash, ".tmem")), std::string(reinterpret_cast<const char*>(rdp().tmem), 4096));
    // 64 texels of 2 bytes make 128 bytes a row, and 32 rows make the 4096 bytes compared here.
    EXPECT_EQ(read_file(file(hash, ".rice.rdram")), rdramBytes(ImageAddress, 4096))
        << "32 rows of 128 bytes from the image, as RDRAM holds them";
    for (const char* suffix : {".rice.json", ".tile.json"}) {
        SCOPED_TRACE(suffix);
        const std::string text = read_file(file(hash, suffix));
        EXPECT_EQ(text, python(file(hash, suffix)));
    }
    EXPECT_EQ(read_file(file(hash, ".rice.json")),
              "{\n    \"texture\": {\n        \"address\": 1048576,\n        \"fmt\": 0,\n        \"siz\": 2,\n"
              "        \"width\": 64\n    },\n    \"tile\": {\n        \"cms\": 0,\n        \"cmt\": 0,\n"
              "        \"fmt\": 0,\n        \"line\": 8,\n        \"lrs\": 252,\n        \"lrt\": 124,\n"
              "        \"masks\": 0,\n        \"maskt\": 0,\n        \"palette\": 0,\n        \"shifts\": 0,\n"
              "        \"shiftt\": 0,\n        \"siz\": 2,\n        \"tmem\": 0,\n        \"uls\": 0,\n"
              "        \"ult\": 0\n    },\n    \"type\": \"Tile\"\n}\n");
    EXPECT_NE(read_file(file(hash, ".tile.json")).find("\"tlut\": \"None\""), std::string::npos);

    // The files are deleted first so that a second dump would be noticed. suffixesOf returns its
    // own list, so removing files inside the loop does not disturb it.
    for (const std::string& suffix : suffixesOf(hash)) fs::remove(file(hash, suffix));
    manager().uploadTexture(state.get(), tile, cache.get(), 2, 64, 32, 0);
    EXPECT_TRUE(suffixesOf(hash).empty()) << "a hash is dumped once a run";

    // A TMEM word no load started at: a load of zeros, read from address 0
    // for the tile's rows.
    LoadTile unloaded = tile;
    // No load was stored for word 100, so that entry still has its defaults. The size then comes
    // from the upload: 16 texels of 2 bytes are 32 bytes a row, and 2 rows are 64.
    unloaded.tmem = 100;
    const uint64_t other = manager().uploadTexture(state.get(), unloaded, cache.get(), 3, 16, 2, 0);
    EXPECT_EQ(read_file(file(other, ".rice.rdram")), rdramBytes(0, 64)) << "2 rows of 32 bytes";
    EXPECT_NE(read_file(file(other, ".rice.json")).find("\"type\": \"Tile\""), std::string::npos);
}

TEST_F(TextureDumpTest, AColourIndexedTileDumpsItsPaletteLoad) {
    // Runs from 200 down to 73 without wrapping and fills exactly the 128 bytes the palette dump
    // is compared with.
    for (uint32_t i = 0; i < 128; i++) rdram.w8(at(PaletteAddress + i), uint8_t(200 - i));
    LoadTile indexed = tile;
    // Format 2 with size 0 is 4-bit colour-indexed, and palette 3 leads to load operation 256 + 3
    // * 16 = 304, the one the fixture stored. With a palette in use, all six files appear.
    indexed.fmt = 2;
    indexed.siz = 0;
    indexed.palette = 3;
    const uint64_t hash = manager().uploadTexture(state.get(), indexed, cache.get(), 1, 64, 32, 0x8000);
    EXPECT_EQ(suffixesOf(hash), (std::vector<std::string>{".tmem", ".rice.rdram", ".rice.json", ".rice.palette.rdram",
                                                          ".rice.palette.json", ".tile.json"}));
    EXPECT_EQ(read_file(file(hash, ".rice.palette.rdram")), rdramBytes(PaletteAddress, 128)) << "16 entries";
    const std::string palette = read_file(file(hash, ".rice.palette.json"));
    EXPECT_EQ(palette, python(file(hash, ".rice.palette.json")));
    EXPECT_NE(palette.find("\"type\": \"TLUT\""), std::string::npos);
    EXPECT_NE(read_file(file(hash, ".tile.json")).find("\"tlut\": \"RGBA16\""), std::string::npos);

    // The palette of a reinterpreted copy: a range with no size is not
    // dumped.
    const uint64_t range = manager().uploadTMEM(state.get(), indexed, cache.get(), 1, 2048 + 3 * 128, 256, 0, 0, 0);
    EXPECT_TRUE(suffixesOf(range).empty());
}

TEST_F(TextureDumpTest, LoadsOutsideTheMemoryAndAFolderThatCannotBeWrittenLoseNothingElse) {
    // A stored load with lrt < ult: its length wraps, so no RDRAM is read
    // for it; the other files are still written.
    rdp().loadOperations[0].tile.ult = 124;
    rdp().loadOperations[0].tile.lrt = 0;
    const uint64_t hash = manager().uploadTexture(state.get(), tile, cache.get(), 1, 64, 32, 0);
    EXPECT_EQ(suffixesOf(hash), (std::vector<std::string>{".tmem", ".rice.json", ".tile.json"}));

    // A dump folder that is a regular file: said once, with the reason.
    const fs::path notAFolder = folder.path / "plain-file";
    // The temporary stream closes at the end of this statement, so the regular file is in place
    // before the dump path points to it.
    std::ofstream(notAFolder) << "x";
    state->textureDumpPath = notAFolder;
    drimzel::log::Capture capture;
    // Changing a TMEM byte gives a new hash; with a known one the manager would neither queue nor
    // dump. The second change makes a second failing dump, which must not log again.
    rdp().tmem[0] ^= 0xFF;
    manager().uploadTexture(state.get(), tile, cache.get(), 2, 64, 32, 0);
    rdp().tmem[1] ^= 0xFF;
    const uint64_t later = manager().uploadTexture(state.get(), tile, cache.get(), 3, 64, 32, 0);
    const std::vector<drimzel::log::Capture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].channel, "render");
    EXPECT_NE(lines[0].text.find(notAFolder.string()), std::string::npos) << lines[0].text;
    // The hash is recorded even though nothing could be written, so a broken folder is not tried
    // again for the same texture.
    EXPECT_TRUE(manager().dumpedHashSet.count(later)) << "counted as dumped";
    EXPECT_TRUE(slot(later) != nullptr) << "the texture is queued all the same";
}

} // namespace
