// The texture slot map: eviction ages, slot reuse and versions, replacement
// scales and flags, and random sequences of every operation checked after
// each step against the map's invariants. Every texture holds a texture of
// the recording back end, so the log shows that each one is released
// exactly once; built a second time under AddressSanitizer
// (veltra_texture_asan_test).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "pelvrin_fake/fake_render.h"
#include "veltra/texture_map.hpp"

using namespace pelvrin;
using namespace pelvrin::fake;
using Veltra::Texture;
using Veltra::TextureMap;

namespace {

// What use reports, with sentinels where use leaves the caller's values.
struct UseResult {
    bool found = false;
    // No test builds a map with anywhere near 99 slots before checking an index, so a 0 here was
    // written by use. The three flags start as true for the same reason: a false can only come
    // from the call.
    uint32_t index = 99;
    interop::float2 scale{-1.0f, -1.0f};
    interop::float3 dimensions{-1.0f, -1.0f, -1.0f};
    bool replaced = true;
    bool hasMipmaps = true;
    bool shiftedByHalf = true;
};

// The map takes over each texture passed to add; replace only points at textures that the
// fixture's replacements vector owns. createdTextures counts both kinds, so TearDown can compare
// one total with the log.
class TextureMapTest : public ::testing::Test {
protected:
    // Runs while log and device still exist, so the DESTROYED events of the last textures are
    // recorded before they are counted.
    void TearDown() override {
        // Everything the map held goes with it; the replacements belong to
        // the test.
        map.reset();
        // Cleared after the map is gone, because its slots hold raw pointers to these textures.
        replacements.clear();
        // Fewer events than textures would mean a leak, more would mean a second release.
        EXPECT_EQ(destroyedTextures(), createdTextures);
        EXPECT_TRUE(log->violations().empty());
    }

    // A texture of width x height whose RGBA texture is a fake one.
    Texture* texture(uint32_t width, uint32_t height, uint32_t mipmaps = 0) {
        // The caller owns the raw pointer until it goes to add or into replacements. mipmaps stays
        // 0 for a slot's own texture, and use still reports 1 as its third dimension.
        auto* made = new Texture;
        made->width = width;
        made->height = height;
        made->mipmaps = mipmaps;
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        made->texture = device.createTexture(desc);
        // replacement() also comes through here, so one counter covers both owners.
        createdTextures++;
        return made;
    }

    Texture* replacement(uint32_t width, uint32_t height, uint32_t mipmaps = 1) {
        replacements.emplace_back(texture(width, height, mipmaps));
        return replacements.back().get();
    }

    // Counts from the log rather than from the objects, and filters by kind so that other device
    // objects do not enter the total. The comparison adds 0 or 1 per event.
    size_t destroyedTextures() const {
        size_t count = 0;
        for (const FakeEvent& event : log->events()) {
            count += event.type == FakeEvent::Type::DESTROYED && event.kind == "RenderTexture";
        }
        return count;
    }

    // Starts from fresh sentinels on every call, so nothing of an earlier result can pass for a
    // new one.
    UseResult use(uint64_t hash, uint64_t frame) {
        UseResult r;
        r.found = map->use(hash, frame, r.index, r.scale, r.dimensions, r.replaced, r.hasMipmaps, r.shiftedByHalf);
        return r;
    }

    // Evicts at frame and deletes what was evicted, as the cache does once
    // no frame is in flight. Returns the evicted hashes.
    std::vector<uint64_t> evict(uint64_t frame) {
        // The vector starts with a stale entry to show that evict empties it. If 12345 stayed, the
        // return value would disagree with hashes.empty() when nothing is evicted, and the caller
        // would see an extra hash otherwise.
        std::vector<uint64_t> hashes{12345};
        const bool evicted = map->evict(frame, hashes);
        EXPECT_EQ(evicted, !hashes.empty());
        for (Texture* t : map->evictedTextures) {
            delete t;
        }
        // The pointers are dangling after the loop; left in the list, they would be deleted again
        // by the next call.
        map->evictedTextures.clear();
        return hashes;
    }

    // The log is declared first because the device takes it in its initializer, and members are
    // destroyed in reverse order.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    FakeDevice device{log, 0};
    std::unique_ptr<TextureMap> map = std::make_unique<TextureMap>();
    std::vector<std::unique_ptr<Texture>> replacements;
    size_t createdTextures = 0;
};

// The unused time a texture is granted equals lastUse minus created, held between 8 and 128.
// Created 100 and last used 150 gives 50, so it goes at 200; 100 to 104 gives 4, raised to 8, so
// 112; 100 to 300 gives 200, cut to 128, so 428.
TEST_F(TextureMapTest, TexturesStayForTheFramesTheyWereInUseBetween8And128) {
    struct Case {
        uint64_t created;
        uint64_t lastUse; // used in every frame from created to lastUse
        uint64_t evictedAt;
    };
    for (const Case& c :
         {Case{100, 100, 108}, Case{100, 104, 112}, Case{100, 150, 200}, Case{100, 300, 428}, Case{0, 1000, 1128}}) {
        SCOPED_TRACE(testing::Message() << "created " << c.created << ", last used " << c.lastUse);
        // Hash 7 can be added again in each case because the case before ended with its eviction.
        map->add(7, c.created, texture(4, 4));
        for (uint64_t frame = c.created; frame <= c.lastUse; frame++) {
            ASSERT_TRUE(use(7, frame).found);
        }
        EXPECT_TRUE(evict(c.evictedAt - 1).empty());
        // Passes lastUse and not the current frame: a later frame would renew the texture, and the
        // eviction expected on the next line would not happen.
        EXPECT_TRUE(use(7, c.lastUse).found) << "still cached one frame before";
        EXPECT_EQ(evict(c.evictedAt), std::vector<uint64_t>{7});
        EXPECT_FALSE(use(7, c.evictedAt).found);
    }
}

// Eviction walks the use list from its back, the least recently used end. With the order 3, 2, 1
// at frame 20 it takes 1, meets 2 with a use in frame 20 and stops, so 3 survives although its
// frame is 0.
TEST_F(TextureMapTest, EvictionStopsAtTheFirstNodeUsedInTheFrame) {
    map->add(1, 0, texture(4, 4)); // unused since 0
    map->add(2, 0, texture(4, 4));
    ASSERT_TRUE(use(2, 20).found);
    map->add(3, 0, texture(4, 4)); // at the front, old enough, but behind 2
    EXPECT_EQ(evict(20), std::vector<uint64_t>{1});
    EXPECT_TRUE(use(3, 21).found);
}

TEST_F(TextureMapTest, AFreedSlotIsReusedWithTheNextVersion) {
    map->add(1, 0, texture(4, 4));
    EXPECT_EQ(use(1, 0).index, 0u);
    EXPECT_EQ(map->versions[0], 1u);
    // Taken after the add, so that the comparison below isolates what eviction does to it.
    const uint32_t listVersion = map->listVersion;
    ASSERT_EQ(evict(8), std::vector<uint64_t>{1});
    EXPECT_EQ(map->versions[0], 1u) << "eviction keeps the versions";
    EXPECT_EQ(map->listVersion, listVersion);
    // Hash 0 marks a free slot, which is why the tests number their hashes from 1.
    EXPECT_EQ(map->hashes[0], 0u);
    EXPECT_EQ(map->get(0), nullptr);

    map->add(2, 8, texture(8, 2));
    // getMaxIndex is the number of slots, free ones included. It stays 1 because the second
    // texture went into the freed slot instead of a new one.
    EXPECT_EQ(map->getMaxIndex(), 1u);
    const UseResult r = use(2, 8);
    EXPECT_EQ(r.index, 0u);
    // The index alone cannot tell the two textures apart: both were slot 0, the first at version 1
    // and the second at version 2.
    EXPECT_EQ(map->versions[0], 2u);
    EXPECT_EQ(r.dimensions, (interop::float3{8, 2, 1}));
}

TEST_F(TextureMapTest, AnUnknownHashLeavesTheCallersDimensionsAndReplacedFlag) {
    map->add(1, 0, texture(4, 4));
    // A miss writes index 0 and scale 1, the same values a hit on slot 0 without a replacement
    // gives, so only the return value separates the two.
    const UseResult r = use(2, 0);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.index, 0u);
    EXPECT_EQ(r.scale, (interop::float2{1, 1}));
    EXPECT_EQ(r.dimensions, (interop::float3{-1, -1, -1}));
    EXPECT_TRUE(r.replaced);
    EXPECT_FALSE(r.hasMipmaps);
    EXPECT_FALSE(r.shiftedByHalf);
}

// The scale is the replacement's side divided by the slot's own side: 256 / 64 = 4 and 128 / 64 =
// 2. One zero side keeps both components at 1, although the other side alone would give 64 / 16 =
// 4. hasMipmaps is true from two levels on.
TEST_F(TextureMapTest, AReplacementScalesBySideRatiosAndReportsItsDimensions) {
    struct Case {
        uint32_t width, height;          // the slot's own texture
        uint32_t rWidth, rHeight, rMips; // the replacement
        interop::float2 scale;
        bool hasMipmaps;
    };
    const Case cases[] = {
        {64, 64, 256, 128, 9, {4, 2}, true},
        {32, 16, 16, 16, 1, {0.5f, 1}, false},
        {0, 16, 64, 64, 2, {1, 1}, true}, // a zero side keeps the scale
        {16, 0, 64, 64, 0, {1, 1}, false},
    };
    uint64_t hash = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " by " << c.rWidth << " x " << c.rHeight);
        map->add(hash, 0, texture(c.width, c.height));
        // The third argument is the half shift, the fourth whether the slot's replacement is
        // reference counted.
        map->replace(hash, replacement(c.rWidth, c.rHeight, c.rMips), true, false);
        const UseResult r = use(hash, 0);
        EXPECT_TRUE(r.replaced);
        EXPECT_EQ(r.scale, c.scale);
        EXPECT_EQ(r.dimensions, (interop::float3{float(c.rWidth), float(c.rHeight), float(c.rMips)}));
        EXPECT_EQ(r.hasMipmaps, c.hasMipmaps);
        EXPECT_TRUE(r.shiftedByHalf);

        // Switching replacements off leaves the binding in the slot; use then describes the slot's
        // own texture, and the shift goes with the replacement.
        map->replacementsEnabled = false;
        const UseResult off = use(hash, 0);
        EXPECT_FALSE(off.replaced);
        EXPECT_EQ(off.scale, (interop::float2{1, 1}));
        EXPECT_EQ(off.dimensions, (interop::float3{float(c.width), float(c.height), 1}));
        EXPECT_FALSE(off.hasMipmaps);
        EXPECT_FALSE(off.shiftedByHalf);
        // The flag belongs to the map, not to the slot, so the next case needs it back on.
        map->replacementsEnabled = true;
        hash++;
    }
}

TEST_F(TextureMapTest, RebindingTheBoundReplacementOnlySetsItsShift) {
    map->add(1, 0, texture(16, 16));
    Texture* first = replacement(32, 32);
    map->replace(1, first, false, true);
    const uint32_t version = map->versions[0];
    const uint32_t listVersion = map->listVersion;
    // Same pointer with both flags turned round: the shift follows the call, while the reference
    // counting flag keeps the value of the first binding. Nothing else about the texture changed,
    // so neither version rises.
    map->replace(1, first, true, false);
    EXPECT_EQ(map->versions[0], version);
    EXPECT_EQ(map->listVersion, listVersion);
    EXPECT_TRUE(map->shiftedByHalf[0]);
    EXPECT_TRUE(map->referenceCounted[0]) << "only the shift changes";

    // Another pointer is a real rebinding, so the slot's version and the list's version each rise
    // by one. The new scale is 64 / 16 = 4.
    map->replace(1, replacement(64, 64), false, false);
    EXPECT_EQ(map->versions[0], version + 1);
    EXPECT_EQ(map->listVersion, listVersion + 1);
    EXPECT_EQ(use(1, 0).scale, (interop::float2{4, 4}));

    map->replace(99, first, true, true);
    EXPECT_EQ(map->listVersion, listVersion + 1) << "an unknown hash binds nothing";
}

TEST_F(TextureMapTest, ClearingReplacementsRaisesTheReplacedSlotsVersions) {
    for (uint64_t hash = 1; hash <= 3; hash++) {
        map->add(hash, 0, texture(8, 8));
    }
    // Slot 0 gets a reference counted replacement and slot 2 one that is not, so both kinds are
    // seen being cleared. Slot 1 has none, and its version must stay.
    map->replace(1, replacement(16, 16), true, true);
    map->replace(3, replacement(16, 16), false, false);
    // A copy, since clearReplacements changes the map's own vector.
    const std::vector<uint32_t> versions = map->versions;
    const uint32_t listVersion = map->listVersion;
    map->clearReplacements();
    EXPECT_EQ(map->versions, (std::vector<uint32_t>{versions[0] + 1, versions[1], versions[2] + 1}));
    EXPECT_EQ(map->listVersion, listVersion + 1);
    for (uint32_t slot = 0; slot < 3; slot++) {
        EXPECT_EQ(map->replacements[slot], nullptr);
        EXPECT_FALSE(map->shiftedByHalf[slot]);
        EXPECT_FALSE(map->referenceCounted[slot]);
    }
    map->clearReplacements();
    EXPECT_EQ(map->listVersion, listVersion + 2) << "also when nothing was bound";
}

// The invariants of the map, and versions that never fall.
void expectInvariants(const TextureMap& map, std::vector<uint32_t>& lastVersions) {
    // The sizes are checked with ASSERT first, because the loop below indexes every one of these
    // parallel vectors by slot.
    const size_t n = map.getMaxIndex();
    ASSERT_EQ(map.textureDimensions.size(), n);
    ASSERT_EQ(map.replacements.size(), n);
    ASSERT_EQ(map.replacementDimensions.size(), n);
    ASSERT_EQ(map.shiftedByHalf.size(), n);
    ASSERT_EQ(map.referenceCounted.size(), n);
    ASSERT_EQ(map.textureScales.size(), n);
    ASSERT_EQ(map.hashes.size(), n);
    ASSERT_EQ(map.versions.size(), n);
    ASSERT_EQ(map.creationFrames.size(), n);
    ASSERT_EQ(map.useListPositions.size(), n);

    // Counting per slot, instead of collecting a set, makes a slot that is listed twice show up as
    // 2.
    std::map<uint32_t, int> nodes;
    for (const TextureMap::UseNode& node : map.useList) {
        nodes[node.first]++;
    }
    std::map<uint32_t, int> free;
    for (uint32_t slot : map.freeSlots) {
        free[slot]++;
    }
    size_t used = 0;
    for (uint32_t slot = 0; slot < n; slot++) {
        SCOPED_TRACE(testing::Message() << "slot " << slot);
        if (map.textures[slot] != nullptr) {
            used++;
            const auto found = map.hashMap.find(map.hashes[slot]);
            ASSERT_NE(found, map.hashMap.end());
            EXPECT_EQ(found->second, slot);
            EXPECT_EQ(nodes[slot], 1);
            // Must be fatal: the next line dereferences the iterator.
            ASSERT_NE(map.useListPositions[slot], map.useList.end());
            EXPECT_EQ(map.useListPositions[slot]->first, slot);
            EXPECT_EQ(free.count(slot), 0u);
        } else {
            EXPECT_EQ(free[slot], 1);
            EXPECT_EQ(map.hashes[slot], 0u);
            EXPECT_EQ(map.replacements[slot], nullptr);
            EXPECT_FALSE(map.shiftedByHalf[slot]);
            EXPECT_FALSE(map.referenceCounted[slot]);
            // Uses count and not the index operator, which would insert the slot with a zero.
            EXPECT_EQ(nodes.count(slot), 0u);
            EXPECT_EQ(map.useListPositions[slot], map.useList.end());
        }
        // The map may have grown since the last call; a new slot has no earlier version to compare
        // with.
        if (slot < lastVersions.size()) {
            EXPECT_GE(map.versions[slot], lastVersions[slot]);
        }
    }
    // The loop only looks up what slots point to. The totals catch the reverse: a hash, use node
    // or free entry left over that belongs to no slot.
    EXPECT_EQ(map.hashMap.size(), used);
    EXPECT_EQ(map.useList.size(), used);
    EXPECT_EQ(map.freeSlots.size(), n - used);
    lastVersions = map.versions;
}

TEST_F(TextureMapTest, RandomSequencesKeepTheInvariants) {
    for (uint32_t seed = 1; seed <= 20; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // Versions start again in a new map, so lastVersions is new for each seed too.
        map = std::make_unique<TextureMap>();
        std::mt19937 random(seed);
        std::vector<uint64_t> known; // hashes added so far, evicted or not
        std::vector<uint32_t> lastVersions;
        uint64_t frame = 0;
        uint64_t nextHash = 1;
        for (int step = 0; step < 400; step++) {
            // Out of 100 steps about 30 add, 30 use, 12 replace, 15 evict, 3 clear the
            // replacements, 2 toggle them and 8 move the frame on.
            const uint32_t op = random() % 100;
            // known keeps evicted hashes, so use and replace also meet hashes the map no longer
            // has, and before the first add the unknown hash 1.
            const uint64_t someHash = known.empty() ? 1 : known[random() % known.size()];
            if (op < 30) {
                // Sides run from 0 to 63, so zero sides, which keep the scale at 1, come up as
                // well.
                map->add(nextHash, frame, texture(random() % 64, random() % 64));
                known.push_back(nextHash++);
            } else if (op < 60) {
                use(someHash, frame);
            } else if (op < 72) {
                map->replace(someHash, replacement(1 + random() % 64, 1 + random() % 64, random() % 4),
                             random() % 2 == 0, random() % 2 == 0);
            } else if (op < 87) {
                const std::vector<uint64_t> evicted = evict(frame);
                // A hash reported twice would make the set smaller than the vector.
                EXPECT_EQ(std::set<uint64_t>(evicted.begin(), evicted.end()).size(), evicted.size());
            } else if (op < 90) {
                map->clearReplacements();
            } else if (op < 92) {
                map->replacementsEnabled = !map->replacementsEnabled;
            } else {
                // Jumps of 1 to 20 frames fall on both sides of the 8 frames a texture at least
                // stays.
                frame += 1 + random() % 20;
            }
            ASSERT_NO_FATAL_FAILURE(expectInvariants(*map, lastVersions));
            // EXPECT failures do not end the test by themselves; stopping here keeps the first
            // broken step from being buried under the following ones.
            if (HasFailure()) {
                return;
            }
        }
    }
}

} // namespace
