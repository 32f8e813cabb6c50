// An ordered multimap kept in one array, for maps that are filled many times
// a frame and looked up rarely (the matrix addresses the emulated RSP appends
// with every transform). An insertion is an append; a lookup first sorts what
// was appended since the last lookup and merges it in. Equal keys stay in
// insertion order, as in std::multimap, and clear() keeps the storage, so a
// frame that is like the one before allocates nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace Veltra {

template <typename Key, typename Value>
class FlatMultimap {
public:
    using value_type = std::pair<Key, Value>;
    using iterator = const value_type*;

    void emplace(const Key& key, const Value& value) { entries.emplace_back(key, value); }
    void insert(const value_type& entry) { entries.push_back(entry); }

    // The entries with this key, in the order they were inserted.
    std::pair<iterator, iterator> equal_range(const Key& key) {
        settle();
        const auto range = std::equal_range(entries.begin(), entries.end(), key, KeyLess{});
        return {entries.data() + (range.first - entries.begin()), entries.data() + (range.second - entries.begin())};
    }
    // The first entry with this key, or end().
    iterator find(const Key& key) {
        const auto range = equal_range(key);
        return range.first == range.second ? end() : range.first;
    }
    size_t count(const Key& key) {
        const auto range = equal_range(key);
        return size_t(range.second - range.first);
    }

    // All entries in key order.
    iterator begin() {
        settle();
        return entries.data();
    }
    iterator end() { return entries.data() + entries.size(); }

    size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    void clear() {
        entries.clear();
        sortedCount = 0;
    }

private:
    struct KeyLess {
        bool operator()(const value_type& a, const Key& b) const { return a.first < b; }
        bool operator()(const Key& a, const value_type& b) const { return a < b.first; }
        bool operator()(const value_type& a, const value_type& b) const { return a.first < b.first; }
    };

    // Sorts the appended tail and merges it behind the sorted head; both
    // steps are stable, so the head's equal keys stay before the tail's.
    void settle() {
        if (sortedCount == entries.size()) {
            return;
        }
        const auto middle = entries.begin() + std::ptrdiff_t(sortedCount);
        std::stable_sort(middle, entries.end(), KeyLess{});
        std::inplace_merge(entries.begin(), middle, entries.end(), KeyLess{});
        sortedCount = entries.size();
    }

    std::vector<value_type> entries;
    size_t sortedCount = 0;
};

} // namespace Veltra
