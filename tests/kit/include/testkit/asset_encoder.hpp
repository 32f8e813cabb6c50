// An encoder for the game's compressed asset format (Huffman-coded bytes or
// Huffman-coded LZ pairs behind a 5-byte header), written from the format's
// description, for tests that need valid compressed payloads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace encoder {

using Bytes = std::vector<uint8_t>;

struct Run {
    uint8_t first, last;
    Bytes frequencies; // one per symbol first..last; empty when last < first
};

struct Node {
    int16_t weight;
    int child0, child1, symbol;
};

// The tree the format implies: leaves in table order, a queue ordered
// heaviest first where a node goes before the first strictly lighter one,
// and the two tail nodes joined (first taken on the 1 bit), weights kept
// in 16 signed bits.
inline std::map<int, std::vector<bool>> codes_for(const std::vector<Run>& runs) {
    std::vector<Node> nodes;
    std::vector<int> queue;
    auto insert = [&](int n) {
        auto at = std::find_if(queue.begin(), queue.end(), [&](int q) { return nodes[q].weight < nodes[n].weight; });
        queue.insert(at, n);
    };
    for (const Run& r : runs) {
        for (int s = r.first; s <= r.last; s++) {
            nodes.push_back({(int16_t)r.frequencies[s - r.first], -1, -1, s});
            insert((int)nodes.size() - 1);
        }
    }
    while (queue.size() >= 2) {
        int a = queue.back();
        queue.pop_back();
        int b = queue.back();
        queue.pop_back();
        nodes.push_back({(int16_t)(nodes[a].weight + nodes[b].weight), b, a, -1});
        insert((int)nodes.size() - 1);
    }
    std::map<int, std::vector<bool>> codes;
    std::vector<std::pair<int, std::vector<bool>>> stack{{(int)nodes.size() - 1, {}}};
    while (!stack.empty()) {
        auto [n, code] = stack.back();
        stack.pop_back();
        if (nodes[n].symbol >= 0) {
            codes.emplace(nodes[n].symbol, code);
            continue;
        }
        auto zero = code, one = code;
        zero.push_back(false);
        one.push_back(true);
        stack.push_back({nodes[n].child0, zero});
        stack.push_back({nodes[n].child1, one});
    }
    return codes;
}

// Frequencies scaled into 1..255 by occurrence; symbols absent between two
// present ones close by join the run with frequency 0.
inline std::vector<Run> runs_for(const std::vector<int>& symbols) {
    std::map<int, size_t> counts;
    for (int s : symbols) counts[s]++;
    size_t most = 0;
    for (auto& [s, c] : counts) most = std::max(most, c);
    std::vector<Run> runs;
    for (auto& [s, c] : counts) {
        uint8_t f = (uint8_t)std::max<size_t>(1, c * 255 / most);
        if (!runs.empty() && s - runs.back().last <= 3) {
            while (runs.back().last + 1 < s) {
                runs.back().last++;
                runs.back().frequencies.push_back(0);
            }
            runs.back().last = (uint8_t)s;
            runs.back().frequencies.push_back(f);
        } else {
            runs.push_back({(uint8_t)s, (uint8_t)s, {f}});
        }
    }
    return runs;
}

inline Bytes table_bytes(const std::vector<Run>& runs) {
    Bytes out;
    for (const Run& r : runs) {
        out.push_back(r.first);
        out.push_back(r.last);
        out.insert(out.end(), r.frequencies.begin(), r.frequencies.end());
    }
    out.push_back(0);
    return out;
}

inline Bytes payload(const std::vector<Run>& runs, const std::vector<int>& symbols) {
    Bytes out = table_bytes(runs);
    auto codes = codes_for(runs);
    int bits = 0;
    uint8_t current = 0;
    for (int s : symbols) {
        for (bool b : codes.at(s)) {
            current = (uint8_t)(current << 1 | b);
            if (++bits == 8) {
                out.push_back(current);
                bits = 0;
                current = 0;
            }
        }
    }
    if (bits) out.push_back((uint8_t)(current << (8 - bits)));
    return out;
}

inline Bytes payload(const std::vector<int>& symbols) { return payload(runs_for(symbols), symbols); }

// Greedy LZ pairs: a match of 2..15 bytes within 4095 back, else a literal.
inline std::vector<int> lz_pairs(const Bytes& data) {
    std::vector<int> out;
    for (size_t pos = 0; pos < data.size();) {
        size_t best = 0, best_distance = 0;
        for (size_t d = 1; d <= std::min<size_t>(pos, 0xFFF); d++) {
            size_t n = 0;
            while (n < 15 && pos + n < data.size() && data[pos + n] == data[pos + n - d]) n++;
            if (n > best) best = n, best_distance = d;
        }
        if (best >= 2) {
            out.push_back((int)(best << 4 | best_distance >> 8));
            out.push_back((int)(best_distance & 0xFF));
            pos += best;
        } else {
            out.push_back(0);
            out.push_back(data[pos++]);
        }
    }
    return out;
}

inline Bytes asset(uint8_t mode, uint32_t size, const Bytes& body) {
    Bytes out{(uint8_t)(size >> 24), (uint8_t)(size >> 16), (uint8_t)(size >> 8), (uint8_t)size, mode};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes compress(const Bytes& data, bool lz) {
    std::vector<int> symbols = lz ? lz_pairs(data) : std::vector<int>(data.begin(), data.end());
    return asset(lz ? 1 : 0, (uint32_t)data.size(), payload(symbols));
}

} // namespace encoder
