// The game's Huffman decoder for compressed ROM assets, optionally followed
// by an LZ stage of (c1, c2) symbol pairs. The tree is rebuilt from the
// payload's frequency table on every decode, in the node array and priority
// queue in game memory.
#include <cstdio>

#include "drimzel/log.hpp"
#include "game/engine/rom_assets.hpp"
#include "recomp/gamecode.hpp"
#include "recomp/rdram.hpp"

using namespace drimzel::huffman;
using recomp::GameAddr;

namespace {

int16_t node_field(uint8_t* rdram, int32_t index, recomp::Field<int16_t> field) {
    return recomp::get(rdram, node_address(index), field);
}
void set_node_field(uint8_t* rdram, int32_t index, recomp::Field<int16_t> field, int16_t value) {
    recomp::set(rdram, node_address(index), field, value);
}

// End of the memory a payload may be read from: the console's 8 MiB for a
// payload inside it, else the end of writable game memory.
constexpr GameAddr console_memory_end = recomp::kseg0_base + 0x00800000u;
constexpr GameAddr writable_memory_end = recomp::rdram_base_address + recomp::rdram_writable_size;
GameAddr payload_limit(GameAddr payload) {
    if (payload >= recomp::kseg0_base && payload < console_memory_end) return console_memory_end;
    if (recomp::in_writable_memory(payload, 1)) return writable_memory_end;
    return payload;
}

// Reads a payload byte by byte, then bit by bit, most significant bit first.
struct PayloadReader {
    uint8_t* rdram;
    GameAddr at;
    GameAddr limit;
    uint8_t current = 0;
    uint8_t mask = 0;
    uint64_t bits_read = 0;
    bool overrun = false;

    uint8_t byte() {
        if (at >= limit) {
            overrun = true;
            return 0;
        }
        return recomp::mem_bu(rdram, at++);
    }
    int bit() {
        if (mask == 0) {
            current = byte();
            mask = 0x80;
        }
        int b = (current & mask) != 0;
        mask >>= 1;
        bits_read++;
        return b;
    }
};

} // namespace

HOST_FUNC(insertHuffmanQueueNode) {
    auto [n] = recomp::args<int16_t>(rdram, ctx);
    recomp::set(rdram, queue_length, (int16_t)(recomp::get(rdram, queue_length) + 1));
    int16_t head = recomp::get(rdram, queue_head);
    if (head == -1) {
        recomp::set(rdram, queue_head, (int16_t)n);
        recomp::set(rdram, queue_tail, (int16_t)n);
        set_node_field(rdram, n, node::next, -1);
        set_node_field(rdram, n, node::prev, -1);
        return;
    }
    int16_t weight = node_field(rdram, n, node::weight);
    int16_t at = head;
    while (at != -1 && !(node_field(rdram, at, node::weight) < weight)) at = node_field(rdram, at, node::next);
    if (at == -1) {
        int16_t tail = recomp::get(rdram, queue_tail);
        set_node_field(rdram, n, node::prev, tail);
        set_node_field(rdram, n, node::next, -1);
        set_node_field(rdram, tail, node::next, n);
        recomp::set(rdram, queue_tail, (int16_t)n);
        return;
    }
    int16_t before = node_field(rdram, at, node::prev);
    set_node_field(rdram, n, node::next, at);
    set_node_field(rdram, n, node::prev, before);
    if (before == -1) recomp::set(rdram, queue_head, (int16_t)n);
    else set_node_field(rdram, before, node::next, n);
    set_node_field(rdram, at, node::prev, n);
}

HOST_FUNC(removeHuffmanQueueNode) {
    auto [n] = recomp::args<int16_t>(rdram, ctx);
    if (recomp::get(rdram, queue_head) == -1) return;
    recomp::set(rdram, queue_length, (int16_t)(recomp::get(rdram, queue_length) - 1));
    int16_t next = node_field(rdram, n, node::next);
    int16_t prev = node_field(rdram, n, node::prev);
    if (prev == -1) recomp::set(rdram, queue_head, (int16_t)next);
    else set_node_field(rdram, prev, node::next, next);
    if (next == -1) recomp::set(rdram, queue_tail, (int16_t)prev);
    else set_node_field(rdram, next, node::prev, prev);
}

namespace {

// One decode: the payload being read, the tree's node count, the output and
// how much of it is written, and the first fault met (or none).
struct PayloadDecode {
    uint8_t* rdram;
    recomp_context* ctx;
    PayloadReader in;
    GameAddr output;
    int32_t size;
    int32_t count = 0;
    int32_t written = 0;
    const char* fault = nullptr;
};

void new_node(PayloadDecode& d, int16_t weight, int16_t child0, int16_t child1, int16_t symbol) {
    int32_t n = d.count++;
    recomp::set(d.rdram, node_count, (uint32_t)d.count);
    set_node_field(d.rdram, n, node::weight, weight);
    set_node_field(d.rdram, n, node::child0, child0);
    set_node_field(d.rdram, n, node::child1, child1);
    set_node_field(d.rdram, n, node::symbol, symbol);
    recomp::call(d.rdram, d.ctx, insertHuffmanQueueNode, (int16_t)n);
}

// Frequency table: runs of (first, last, frequency per symbol); a first byte
// of 0 after a run ends it.
void read_frequency_table(PayloadDecode& d) {
    uint8_t first = d.in.byte();
    while (!d.fault) {
        uint8_t last = d.in.byte();
        if (last >= first) {
            for (uint32_t s = first; s <= last && !d.fault; s++) {
                uint8_t frequency = d.in.byte();
                if (d.count >= node_capacity) d.fault = "too many tree nodes";
                else new_node(d, (int16_t)frequency, -1, -1, (int16_t)s);
            }
        }
        if (d.fault) break;
        first = d.in.byte();
        if (first == 0) break;
    }
    if (!d.fault && d.in.overrun) d.fault = "frequency table runs past the end of memory";
}

// Tree: join the two lightest nodes until one is left.
void build_tree(PayloadDecode& d) {
    uint8_t* rdram = d.rdram;
    while (!d.fault && recomp::get(rdram, queue_length) >= 2) {
        int16_t a = recomp::get(rdram, queue_tail);
        recomp::call(rdram, d.ctx, removeHuffmanQueueNode, a);
        int16_t b = recomp::get(rdram, queue_tail);
        recomp::call(rdram, d.ctx, removeHuffmanQueueNode, b);
        if (d.count >= node_capacity) {
            d.fault = "too many tree nodes";
            break;
        }
        int16_t weight = (int16_t)(node_field(rdram, a, node::weight) + node_field(rdram, b, node::weight));
        new_node(d, weight, b, a, -1);
    }
    if (!d.fault && d.count == 0) d.fault = "empty frequency table";
}

// One symbol, walked down from the root (the last node made); -1 on a fault.
int32_t decode_symbol(PayloadDecode& d) {
    int32_t n = d.count - 1;
    for (;;) {
        int16_t symbol = node_field(d.rdram, n, node::symbol);
        if (symbol != -1) return symbol & 0xFF;
        int16_t child = node_field(d.rdram, n, d.in.bit() ? node::child1 : node::child0);
        if (d.in.overrun) {
            d.fault = "bit stream runs past the end of memory";
            return -1;
        }
        if (child < 0 || child >= d.count) {
            d.fault = "broken tree";
            return -1;
        }
        n = child;
    }
}

void store_output(PayloadDecode& d, uint8_t value) {
    recomp::store_b(d.rdram, d.output + (uint32_t)d.written++, value);
}

// Mode 0: the symbols are the output.
void decode_symbols(PayloadDecode& d) {
    while (!d.fault && d.written < d.size) {
        int32_t symbol = decode_symbol(d);
        if (symbol < 0) break;
        store_output(d, (uint8_t)symbol);
    }
}

// Otherwise: symbol pairs (c1, c2), a literal c2 when c1 is 0, else a match
// of c1 >> 4 bytes from ((c1 & 0x0F) << 8 | c2) bytes back.
void decode_lz_pairs(PayloadDecode& d) {
    while (!d.fault && d.written < d.size) {
        uint64_t bits_before = d.in.bits_read;
        int32_t c1 = decode_symbol(d);
        int32_t c2 = c1 < 0 ? -1 : decode_symbol(d);
        if (c2 < 0) break;
        if (c1 == 0) {
            store_output(d, (uint8_t)c2);
            continue;
        }
        int32_t length = c1 >> 4;
        int32_t distance = ((c1 & 0x0F) << 8) | c2;
        if (length == 0) {
            // A one-leaf tree reads no bits: such a pair would repeat for ever.
            if (d.in.bits_read == bits_before) d.fault = "LZ stream makes no progress";
            continue;
        }
        if (distance == 0 || distance > d.written) {
            d.fault = "LZ match reaches before the start of the output";
            break;
        }
        if (length > d.size - d.written) length = d.size - d.written;
        for (int32_t i = 0; i < length; i++) {
            GameAddr to = d.output + (uint32_t)d.written;
            store_output(d, recomp::mem_bu(d.rdram, to - (uint32_t)distance));
        }
    }
}

} // namespace

// Mended: the game's decoder trusts the payload. This one never creates more
// nodes than the array holds, refuses a match that reaches before the start
// of the output, never writes past the decompressed size, stops reading at
// the end of the memory holding the payload and stops on an LZ stream that
// makes no progress. Payloads changed by a mod's patch can do all of that;
// the rest of the output is then zero-filled and the decode reported.
HOST_FUNC(decompressHuffmanAssetPayload) {
    auto [mode, payload, output, size] = recomp::args<uint8_t, GameAddr, GameAddr, int32_t>(rdram, ctx);

    recomp::set(rdram, queue_head, -1);
    recomp::set(rdram, queue_tail, -1);
    recomp::set(rdram, queue_length, 0);
    recomp::set(rdram, node_count, 0);

    PayloadDecode d{rdram, ctx, PayloadReader{rdram, payload, payload_limit(payload)}, output, size};
    read_frequency_table(d);
    build_tree(d);
    if (mode == 0) decode_symbols(d);
    else decode_lz_pairs(d);

    if (d.fault) {
        drimzel::log::warning(drimzel::log::game,
                              "[WARN] compressed asset payload at 0x%08X is corrupt (%s); %d of %d bytes decoded, "
                              "the rest zero-filled",
                              payload, d.fault, d.written, size);
        for (; d.written < size; d.written++) recomp::store_b(rdram, output + (uint32_t)d.written, 0);
    }
}
