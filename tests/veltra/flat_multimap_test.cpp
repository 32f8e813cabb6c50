// The flat multimap against std::multimap: inserts and lookups interleaved
// at random (lookups settle what came before them, inserts after a lookup
// go to a new unsorted tail), with many equal keys, so that the order of
// equal keys and the merge of the tail are both exercised.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "veltra/flat_multimap.hpp"

namespace Veltra {
namespace {

using Entries = std::vector<std::pair<uint32_t, uint32_t>>;

Entries rangeOf(FlatMultimap<uint32_t, uint32_t>& map, uint32_t key) {
    const auto range = map.equal_range(key);
    return Entries(range.first, range.second);
}

Entries rangeOf(const std::multimap<uint32_t, uint32_t>& map, uint32_t key) {
    const auto range = map.equal_range(key);
    return Entries(range.first, range.second);
}

TEST(FlatMultimapTest, MatchesAnOrderedMultimapUnderInterleavedInsertsAndLookups) {
    struct Case {
        uint32_t keys;       // distinct keys drawn from
        uint32_t lookupEach; // one lookup in this many steps on average
    };
    const Case cases[] = {{1, 3}, {4, 2}, {16, 5}, {1000, 50}, {7, 1000}};
    for (const Case& c : cases) {
        std::mt19937 random(c.keys * 131 + c.lookupEach);
        FlatMultimap<uint32_t, uint32_t> flat;
        std::multimap<uint32_t, uint32_t> oracle;
        for (uint32_t step = 0; step < 3000; step++) {
            const uint32_t key = random() % c.keys;
            if (random() % c.lookupEach == 0) {
                ASSERT_EQ(rangeOf(flat, key), rangeOf(oracle, key)) << "keys " << c.keys << ", step " << step;
                ASSERT_EQ(flat.count(key), oracle.count(key));
                const auto found = flat.find(key);
                if (oracle.count(key) == 0) {
                    EXPECT_EQ(found, flat.end());
                } else {
                    EXPECT_EQ(found->second, oracle.find(key)->second);
                }
            } else {
                flat.emplace(key, step);
                oracle.emplace(key, step);
            }
        }
        ASSERT_EQ(flat.size(), oracle.size());
        EXPECT_EQ(Entries(flat.begin(), flat.end()), Entries(oracle.begin(), oracle.end())) << "keys " << c.keys;
    }
}

TEST(FlatMultimapTest, ClearEmptiesAndTheMapFillsAgain) {
    FlatMultimap<uint32_t, uint32_t> map;
    map.insert({5, 1});
    map.insert({3, 2});
    EXPECT_EQ(map.count(5), 1u);
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find(5), map.end());
    map.emplace(5, 7);
    map.emplace(5, 8);
    EXPECT_EQ(rangeOf(map, 5), (Entries{{5, 7}, {5, 8}}));
}

} // namespace
} // namespace Veltra
