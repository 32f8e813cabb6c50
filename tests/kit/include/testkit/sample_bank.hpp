// Sample banks as the music library reads them, built for tests: 16 unread
// bytes, the wave count, each wave's offset from the bank, then the wave
// records with their loops and ADPCM codebooks (all offsets from the bank,
// as the library's remap expects them), big-endian. The waves' sample data
// lies apart, at offsets from the wave data's ROM address.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "testkit/adpcm.hpp"

namespace testkit {

struct WaveLoop {
    uint32_t start, end;
    int32_t count; // -1: for ever
};

class SampleBankBuilder {
public:
    // A wave of 16-bit samples; its index.
    size_t raw(const std::vector<int16_t>& samples, std::optional<WaveLoop> loop = std::nullopt) {
        std::vector<uint8_t> bytes;
        for (int16_t v : samples) bytes.insert(bytes.end(), {(uint8_t)((uint16_t)v >> 8), (uint8_t)v});
        waves_.push_back({add_data(bytes), (uint32_t)bytes.size(), encoding_raw16, loop, {}, {}});
        return waves_.size() - 1;
    }
    // A wave through the shared ADPCM encoder; a loop carries the decoder
    // state of the frame that holds its start. The samples the decoder gives
    // back are in decoded().
    size_t adpcm(const std::vector<int16_t>& samples, const adpcm::Book& book,
                 std::optional<WaveLoop> loop = std::nullopt) {
        const std::vector<uint8_t> data = adpcm::encode(samples, book);
        decoded_ = adpcm::reference_decode(data, book);
        std::vector<int16_t> state(16, 0);
        if (loop)
            for (uint32_t i = 0; i < 16; i++) state[i] = decoded_[(loop->start & ~15u) + i];
        waves_.push_back({add_data(data), (uint32_t)data.size(), encoding_adpcm, loop, book, state});
        return waves_.size() - 1;
    }
    const std::vector<int16_t>& decoded() const { return decoded_; }

    // The bank's bytes.
    std::vector<uint8_t> bank() const {
        std::vector<uint8_t> out(0x14 + 4 * waves_.size(), 0);
        put(out, 0x10, (uint32_t)waves_.size());
        for (size_t i = 0; i < waves_.size(); i++) {
            const Wave& w = waves_[i];
            const uint32_t table = (uint32_t)out.size();
            put(out, 0x14 + 4 * (uint32_t)i, table);
            out.resize(table + 20, 0);
            put(out, table + 0x0, w.data);
            put(out, table + 0x4, w.length);
            out[table + 0x8] = w.encoding;
            if (w.loop) {
                const uint32_t loop = (uint32_t)out.size();
                put(out, table + 0xC, loop);
                out.resize(loop + 44, 0);
                put(out, loop + 0x0, w.loop->start);
                put(out, loop + 0x4, w.loop->end);
                put(out, loop + 0x8, (uint32_t)w.loop->count);
                for (size_t k = 0; k < w.state.size(); k++) put16(out, loop + 0xC + 2 * (uint32_t)k, w.state[k]);
            }
            if (w.encoding == encoding_adpcm) {
                out.resize((out.size() + 7) & ~size_t{7}, 0);
                const uint32_t book = (uint32_t)out.size();
                put(out, table + 0x10, book);
                const std::vector<int16_t> words = w.book.words();
                out.resize(book + 8 + 2 * words.size(), 0);
                put(out, book + 0x0, 2);
                put(out, book + 0x4, (uint32_t)w.book.entries.size());
                for (size_t k = 0; k < words.size(); k++) put16(out, book + 8 + 2 * (uint32_t)k, words[k]);
            }
            out.resize((out.size() + 3) & ~size_t{3}, 0);
        }
        return out;
    }
    // The waves' sample data, each wave at the offset its record names.
    const std::vector<uint8_t>& wave_data() const { return data_; }

private:
    static constexpr uint8_t encoding_adpcm = 0;
    static constexpr uint8_t encoding_raw16 = 1;
    struct Wave {
        uint32_t data, length;
        uint8_t encoding;
        std::optional<WaveLoop> loop;
        adpcm::Book book;
        std::vector<int16_t> state;
    };
    uint32_t add_data(const std::vector<uint8_t>& bytes) {
        data_.resize((data_.size() + 15) & ~size_t{15}, 0);
        const auto at = (uint32_t)data_.size();
        data_.insert(data_.end(), bytes.begin(), bytes.end());
        return at;
    }
    static void put(std::vector<uint8_t>& out, uint32_t at, uint32_t v) {
        for (uint32_t k = 0; k < 4; k++) out[at + k] = (uint8_t)(v >> (24 - 8 * k));
    }
    static void put16(std::vector<uint8_t>& out, uint32_t at, int16_t v) {
        out[at] = (uint8_t)((uint16_t)v >> 8);
        out[at + 1] = (uint8_t)v;
    }
    std::vector<Wave> waves_;
    std::vector<uint8_t> data_;
    std::vector<int16_t> decoded_;
};

} // namespace testkit
