// The replacement map: pool eviction at and around its maximum, the release
// order, the file key, a second registration of one file, counts of
// textures it does not hold, and random sequences of every operation checked
// after each step against the map's invariants. Every texture holds a
// texture of the recording back end, so the log shows that each one is
// released exactly once.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <streambuf>
#include <vector>

#include "pelvrin_fake/fake_render.h"
#include "testkit/roms.hpp"
#include "testkit/temp_dir.hpp"
#include "veltra/replacement_map.hpp"
#include "veltra/texture_map.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using Veltra::ReplacementMap;
using Veltra::Texture;

namespace {

// Fixture that tracks the ownership of every texture a test makes. A texture goes to a map, which
// frees what it still holds when destroyed, to deleted, or to a local owner in the test. One left
// out of all three makes the destroyed count in TearDown fall short of created.
class ReplacementMapTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The map goes first so that the textures it still holds are destroyed, and logged, before
        // the counts are compared.
        map.reset();
        deleteAll(deleted);
        EXPECT_EQ(destroyedTextures(), created);
        EXPECT_TRUE(log->violations().empty());
    }

    Texture* texture(uint64_t memorySize) {
        auto* made = new Texture;
        made->width = 16;
        made->height = 16;
        made->mipmaps = 1;
        // The size is only the number the pool accounting adds up. It is independent of the 16x16
        // dimensions, so tests can pick round values such as 100 without allocating that much.
        made->memorySize = memorySize;
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = 16;
        desc.height = 16;
        made->texture = device.createTexture(desc);
        created++;
        return made;
    }

    // Registers an evictable texture of size bytes for path in pack 0.
    Texture* add(const std::string& path, uint64_t size) {
        // The result is the texture the map keeps. For a path already registered that is the
        // earlier one, and the new one lands in deleted.
        return map->addLoadedTexture(texture(size), 0, path, true, deleted);
    }

    static void deleteAll(std::vector<Texture*>& textures) {
        for (Texture* t : textures) {
            delete t;
        }
        // The pointers dangle after the loop, so the list is emptied to keep a later call from
        // deleting them again.
        textures.clear();
    }

    size_t destroyedTextures() const {
        size_t count = 0;
        for (const FakeEvent& event : log->events()) {
            // The comparison adds 0 or 1. The kind is checked as well, so destroyed objects of
            // other kinds do not enter the sum.
            count += event.type == FakeEvent::Type::DESTROYED && event.kind == "RenderTexture";
        }
        return count;
    }

    // Members are destroyed in reverse order, so even without the reset in TearDown the map would
    // go before the device its textures came from.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
    std::unique_ptr<ReplacementMap> map = std::make_unique<ReplacementMap>();
    std::vector<Texture*> deleted;
    size_t created = 0;
};

// Eviction runs only while the pool is above the maximum, and equality is enough to stop. With a
// maximum of 100 the pool goes 300, 200, 100 and c stays; with 299 the single eviction of a leaves
// 200.
TEST_F(ReplacementMapTest, EvictsOldestUnreferencedWhilePoolIsAboveItsMaximum) {
    struct Case {
        const char* name;
        uint64_t maxPoolSize;
        std::vector<std::string> evicted; // in order
    };
    // Three textures of 100 bytes, registered a, b, c: a is the oldest.
    const Case cases[] = {
        {"at the maximum", 300, {}},
        {"one byte below the sum", 299, {"a"}},
        {"far below the sum", 0, {"a", "b", "c"}},
        {"stops at the maximum", 100, {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a full pool of three. Replacing the map frees the textures the
        // previous case did not evict.
        map = std::make_unique<ReplacementMap>();
        std::map<Texture*, std::string> names;
        for (const char* path : {"a", "b", "c"}) {
            names[add(path, 100)] = path;
        }
        map->maxPoolSize = c.maxPoolSize;
        std::vector<Texture*> evicted;
        map->evict(evicted);
        std::vector<std::string> evictedNames;
        for (Texture* t : evicted) {
            evictedNames.push_back(names[t]);
            EXPECT_EQ(map->getFromRelativePath(0, names[t]), nullptr);
        }
        EXPECT_EQ(evictedNames, c.evicted);
        EXPECT_EQ(map->cachedPoolSize, 300 - 100 * c.evicted.size());
        // Evicted textures belong to the caller. The map no longer frees them, so they are handed
        // to the fixture.
        deleted.insert(deleted.end(), evicted.begin(), evicted.end());
    }
}

TEST_F(ReplacementMapTest, ReleaseOrderDecidesAndReferencedTexturesStay) {
    Texture* a = add("a", 10);
    Texture* b = add("b", 10);
    Texture* c = add("c", 10);
    map->incrementReference(a);
    map->incrementReference(b);
    map->incrementReference(c);
    // The used size counts textures with at least one reference: three of 10 bytes give 30, and
    // the two releases below bring it to 10.
    EXPECT_EQ(map->usedPoolSize, 30u);
    // b is released before a, c stays bound.
    map->decrementReference(b);
    map->decrementReference(a);
    EXPECT_EQ(map->usedPoolSize, 10u);

    std::vector<Texture*> evicted;
    map->maxPoolSize = 0;
    map->evict(evicted);
    // Registration order was a, b, c, but the eviction follows the order of release, so b comes
    // out before a.
    EXPECT_EQ(evicted, (std::vector<Texture*>{b, a}));
    EXPECT_EQ(map->getFromRelativePath(0, "c"), c);
    EXPECT_EQ(map->cachedPoolSize, 10u) << "a referenced texture is never evicted";
    deleted.insert(deleted.end(), evicted.begin(), evicted.end());

    // Bound again before the eviction: it leaves the list.
    Texture* d = add("d", 10);
    map->incrementReference(d);
    // The maximum is still 0 and the pool holds c and d, 20 bytes, so eviction has reason to run
    // but finds both referenced.
    map->evict(evicted);
    EXPECT_EQ(map->getFromRelativePath(0, "d"), d);
}

TEST_F(ReplacementMapTest, EvictionForgetsTheRequestedPath) {
    map->requestedPathSets.resize(2);
    // The sets are indexed by directory, hence the resize to 2 for pack 1. Only x.dds gets loaded,
    // so only its request may disappear with the eviction.
    map->requestedPathSets[1] = {"x.dds", "y.dds"};
    map->addLoadedTexture(texture(8), 1, "x.dds", true, deleted);
    std::vector<Texture*> evicted;
    // The maximum is left at its default, and the test relies on that being below the 8 bytes
    // registered.
    map->evict(evicted);
    ASSERT_EQ(evicted.size(), 1u);
    EXPECT_EQ(map->requestedPathSets[1], (std::unordered_set<std::string>{"y.dds"}));
    deleteAll(evicted);
}

TEST_F(ReplacementMapTest, KeyHoldsDirectoryIndexAndPath) {
    Texture* t = map->addLoadedTexture(texture(4), 3, "tex/a.png", false, deleted);
    EXPECT_EQ(map->getFromRelativePath(3, "tex/a.png"), t);
    EXPECT_EQ(map->getFromRelativePath(2, "tex/a.png"), nullptr);
    EXPECT_EQ(map->getFromRelativePath(3, "tex/A.png"), nullptr);
    // A permanent texture is neither counted here nor evictable.
    EXPECT_EQ(map->cachedPoolSize, 0u);
    EXPECT_TRUE(map->textureEntryMap.empty());
    std::vector<Texture*> evicted;
    map->evict(evicted);
    EXPECT_TRUE(evicted.empty());
}

TEST_F(ReplacementMapTest, HashIsXXH3OfLittleEndianIndexThenPath) {
    testkit::TempDir dir("replacement-map");
    const std::pair<uint32_t, std::string> keys[] = {{0, ""}, {1, "a.dds"}, {0x12345678, "dir/sub/long name.png"}};
    for (const auto& [index, path] : keys) {
        const std::filesystem::path file = dir.path / "key";
        {
            // The inner scope closes the stream, which flushes it, before the file is hashed.
            // Binary mode keeps the bytes from being translated.
            std::ofstream out(file, std::ios::binary);
            // Lowest byte first: 0x12345678 is written as 78 56 34 12, whatever the byte order of
            // the host. The path follows directly, with no terminator or separator.
            const char bytes[4] = {char(index), char(index >> 8), char(index >> 16), char(index >> 24)};
            out.write(bytes, 4);
            out << path;
        }
        EXPECT_EQ(ReplacementMap::hashFromRelativePath(index, path), testkit::xxhsum_h3(file)) << path;
    }
}

TEST_F(ReplacementMapTest, SecondRegistrationOfAFileKeepsTheFirst) {
    Texture* first = add("same.dds", 50);
    map->incrementReference(first);
    Texture* second = texture(70);
    EXPECT_EQ(map->addLoadedTexture(second, 0, "same.dds", true, deleted), first);
    // The rejected newcomer is handed back for deletion and its 70 bytes do not reach the pool,
    // which stays at 50.
    EXPECT_EQ(deleted, std::vector<Texture*>{second});
    EXPECT_EQ(map->cachedPoolSize, 50u);
    EXPECT_EQ(map->textureEntryMap.count(second), 0u);
    // The same when the newcomer is permanent.
    Texture* third = texture(5);
    EXPECT_EQ(map->addLoadedTexture(third, 0, "same.dds", false, deleted), first);
    EXPECT_EQ(deleted.back(), third);
}

TEST_F(ReplacementMapTest, CountsOfTexturesItDoesNotHoldChangeNothing) {
    Texture* held = add("a", 10);
    Texture* permanent = map->addLoadedTexture(texture(10), 0, "p", false, deleted);
    // The map does not own this one. It is freed at the end of the test body, before TearDown
    // counts the destroyed textures.
    std::unique_ptr<Texture> stranger(texture(10));
    for (Texture* t : {permanent, stranger.get()}) {
        map->incrementReference(t);
        map->decrementReference(t);
        // One decrement more than there were increments: a count kept for either texture would
        // drop below zero here.
        map->decrementReference(t);
    }
    EXPECT_EQ(map->usedPoolSize, 0u);
    EXPECT_EQ(map->unreferencedTextureList, std::list<Texture*>{held});
}

TEST_F(ReplacementMapTest, ClearHandsOutEverythingAndKeepsTheMaximum) {
    map->maxPoolSize = 1234;
    std::vector<Texture*> out;
    map->clear(out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(map->maxPoolSize, 1234u);

    Texture* a = add("a", 10);
    Texture* p = map->addLoadedTexture(texture(3), 0, "p", false, deleted);
    Texture* low = texture(2);
    map->lowMipCacheTextures["p"] = {low, false};
    map->singleDirectory = true;
    map->clear(out);
    // Compared as sets because the order among the loaded textures is not part of the expectation;
    // only the place of the low-mip texture is, in the next check.
    EXPECT_EQ(std::set<Texture*>(out.begin(), out.end()), (std::set<Texture*>{a, p, low}));
    EXPECT_EQ(out.back(), low) << "low-mip textures come last";
    EXPECT_TRUE(map->loadedTextureMap.empty() && map->textureEntryMap.empty() && map->unreferencedTextureList.empty());
    EXPECT_EQ(map->cachedPoolSize, 0u);
    EXPECT_FALSE(map->singleDirectory);
    // This list is local to the test, so TearDown would not free what it holds.
    deleteAll(out);
}

// Every invariant of the map, against a model of what it should hold.
void checkInvariants(const ReplacementMap& map, const std::map<std::string, std::pair<Texture*, uint32_t>>& model) {
    uint64_t cached = 0;
    uint64_t used = 0;
    // A failed ASSERT returns from this function only, and the calling test goes on. Equal sizes,
    // together with the lookups below, rule out entries the model does not know.
    ASSERT_EQ(map.loadedTextureMap.size(), model.size());
    ASSERT_EQ(map.textureEntryMap.size(), model.size());
    size_t unreferenced = 0;
    for (const auto& [path, held] : model) {
        const auto [texture, references] = held;
        ASSERT_EQ(map.getFromRelativePath(0, path), texture);
        const auto entry = map.textureEntryMap.find(texture);
        ASSERT_NE(entry, map.textureEntryMap.end());
        // The entry found by texture leads to the same record as the path lookup, which holds the
        // texture, its count and its place in the list.
        ASSERT_EQ(entry->second->second.texture, texture);
        ASSERT_EQ(entry->second->second.references, references);
        const bool listed = std::find(map.unreferencedTextureList.begin(), map.unreferencedTextureList.end(),
                                      texture) != map.unreferencedTextureList.end();
        ASSERT_EQ(listed, references == 0) << path;
        if (references == 0) {
            // The stored iterator is followed only at zero references, since a referenced texture
            // has no element in the list to point at.
            ASSERT_EQ(*entry->second->second.unreferencedIterator, texture);
            unreferenced++;
        } else {
            used += texture->memorySize;
        }
        cached += texture->memorySize;
    }
    // Each unreferenced texture was found in the list above, so an equal size also excludes
    // duplicates and strays.
    ASSERT_EQ(map.unreferencedTextureList.size(), unreferenced);
    ASSERT_EQ(map.cachedPoolSize, cached);
    ASSERT_EQ(map.usedPoolSize, used);
    ASSERT_LE(map.usedPoolSize, map.cachedPoolSize);
}

TEST_F(ReplacementMapTest, RandomSequencesKeepTheInvariants) {
    // The fixed seed makes a failing sequence repeatable.
    std::mt19937 random(61);
    for (int round = 0; round < 20; round++) {
        map = std::make_unique<ReplacementMap>();
        map->maxPoolSize = random() % 400;
        std::map<std::string, std::pair<Texture*, uint32_t>> model;
        for (int step = 0; step < 200; step++) {
            // Only twelve paths for 200 steps, so second registrations and repeated references
            // come up often.
            const std::string path = "t" + std::to_string(random() % 12);
            const auto held = model.find(path);
            switch (random() % 4) {
            case 0: {
                const uint64_t size = 1 + random() % 100;
                Texture* t = add(path, size);
                if (held == model.end()) {
                    model[path] = {t, 0};
                } else {
                    // The path is taken: the map must return the texture the model already has,
                    // and the model stays as it is.
                    ASSERT_EQ(t, held->second.first);
                }
                break;
            }
            case 1:
                if (held != model.end()) {
                    map->incrementReference(held->second.first);
                    held->second.second++;
                }
                break;
            case 2:
                // The model's count guards the call, so the sequences contain no release without a
                // matching reference.
                if (held != model.end() && held->second.second > 0) {
                    map->decrementReference(held->second.first);
                    held->second.second--;
                }
                break;
            default: {
                std::vector<Texture*> evicted;
                map->evict(evicted);
                for (Texture* t : evicted) {
                    const auto victim = std::find_if(model.begin(), model.end(),
                                                     [t](const auto& item) { return item.second.first == t; });
                    ASSERT_NE(victim, model.end());
                    ASSERT_EQ(victim->second.second, 0u) << "a referenced texture was evicted";
                    model.erase(victim);
                }
                // Eviction may end above the maximum, but only once nothing unreferenced is left
                // to take.
                ASSERT_TRUE(map->cachedPoolSize <= map->maxPoolSize || map->unreferencedTextureList.empty());
                // Kept alive until TearDown, so a new texture cannot get the address of an evicted
                // one and be mistaken for it.
                deleted.insert(deleted.end(), evicted.begin(), evicted.end());
                break;
            }
            }
            checkInvariants(*map, model);
        }
    }
}

TEST_F(ReplacementMapTest, SlotBindingsHoldAndReleaseReferences) {
    // This object has a replacement map of its own, separate from the fixture's, and it frees the
    // textures left in it when the test body ends.
    Veltra::TextureMap slots;
    Texture* a = slots.replacementMap.addLoadedTexture(texture(10), 0, "a", true, deleted);
    Texture* b = slots.replacementMap.addLoadedTexture(texture(20), 0, "b", true, deleted);
    slots.add(1, 0, texture(0));
    slots.replace(1, a, false, true);
    EXPECT_EQ(slots.replacementMap.usedPoolSize, 10u);
    slots.replace(1, b, false, true);
    EXPECT_EQ(slots.replacementMap.usedPoolSize, 20u) << "rebinding releases the old replacement";
    std::vector<uint64_t> hashes;
    slots.evict(1000, hashes);
    EXPECT_EQ(slots.replacementMap.usedPoolSize, 0u) << "evicting the slot releases its replacement";
    // The newest release stands in front: a was released by the rebinding, b later with the slot.
    // Eviction takes from the other end, which is why the oldest release goes first.
    EXPECT_EQ(slots.replacementMap.unreferencedTextureList, (std::list<Texture*>{b, a}));
}

struct FailingBuffer : std::streambuf {
    // No buffer area is set, so the first character written already comes here, and the
    // end-of-file result puts the stream into its failed state.
    int overflow(int) override { return traits_type::eof(); }
};

TEST_F(ReplacementMapTest, SaveDatabaseReportsAFailedStream) {
    map->database.textures.push_back({"a.dds", {"0123456789abcdef", ""}});
    std::ostringstream good;
    EXPECT_TRUE(map->saveDatabase(good));
    const nlohmann::json written = nlohmann::json::parse(good.str());
    // Parsing and dumping again fixes the exact layout: indentation of four, keys in the order the
    // JSON library dumps them, and one newline at the end.
    EXPECT_EQ(written.dump(4) + "\n", good.str());

    FailingBuffer failing;
    std::ostream bad(&failing);
    const drimzel::Status failed = map->saveDatabase(bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "JSON writing error: the stream failed");

    // A path that is no UTF-8 cannot be written as JSON: the reason is the
    // JSON library's.
    map->database.textures.push_back({"b\xFF.dds", {"0123456789abcdee", ""}});
    std::ostringstream text;
    const drimzel::Status refused = map->saveDatabase(text);
    ASSERT_FALSE(refused);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the wording is left to the library.
    EXPECT_EQ(refused.error().message.rfind("JSON writing error: [json.exception.type_error.316]", 0), 0u)
        << refused.error().message;
}

TEST_F(ReplacementMapTest, RemoveUnusedEntriesKeepsExplicitPathsAndResolvedHashes) {
    map->database.textures = {
        {"missing/explicit.dds", {"0000000000000001", ""}},
        {"", {"0000000000000002", ""}}, // resolved in pack 0
        {"", {"0000000000000003", ""}}, // resolved to nothing
        {"", {"0000000000000004", ""}}, // not resolved
    };
    map->resolvedPathMaps.resize(1);
    // The outer index is the pack, the inner key the hash as a number: 2 here stands for the
    // database string 0000000000000002.
    map->resolvedPathMaps[0][2].relativePath = "found.dds";
    map->resolvedPathMaps[0][3].relativePath = "";
    map->removeUnusedEntriesFromDatabase();
    ASSERT_EQ(map->database.textures.size(), 2u);
    EXPECT_EQ(map->database.textures[0].path, "missing/explicit.dds");
    EXPECT_EQ(map->database.textures[1].hashes.veltra, "0000000000000002");
    // The lookup by number must still find the kept entry after others were removed from the list.
    EXPECT_EQ(map->database.getReplacement(uint64_t(2)).hashes.veltra, "0000000000000002");
}

} // namespace
