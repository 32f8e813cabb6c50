// Race record replays: a record-mode race's recording is packed, compressed
// with the game's LZ coder and filed into port 0's record replay area, one
// slot per course, the slots kept back to back; a stored replay is decoded
// into a fresh recording block for the ghost racer.
#include "game/engine/race_replay.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "drimzel/log.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::replay;
using drimzel::controller_pak::replay_slot;
using save_record = drimzel::controller_pak::save_record;
using recomp::GameAddr;

namespace {

using drimzel::assets::slot_base;

GameAddr save_data() { return drimzel::controller_pak::save_data(0); }
GameAddr slot_record(int32_t s) { return save_record::replay_slots[(uint32_t)s].address(save_data()); }
GameAddr area_word(uint32_t word) { return save_record::replay_area[word].address(save_data()); }

std::vector<uint8_t> read_game(uint8_t* rdram, GameAddr a, size_t n) {
    std::vector<uint8_t> out(n);
    if (n != 0) recomp::copy_from_game(rdram, out.data(), a, n);
    return out;
}
void write_game(uint8_t* rdram, GameAddr a, const uint8_t* data, size_t n) {
    if (n != 0) recomp::copy_to_game(rdram, a, data, n);
}

int32_t save(uint8_t* rdram, recomp_context* ctx) {
    GameAddr recording = slot_base(rdram, ctx, recording_slot);
    if (recording == 0) return 1;
    int32_t frames = recomp::get(rdram, recording, block::frames);
    if (frames < 0 || frames > max_saved_frames) return 1;
    int32_t slot = slot_for_course(recomp::get(rdram, drimzel::race::course_id));
    if (slot == no_slot) return 1;

    // The packed stream.
    uint32_t length = packed_header + 3u * (uint32_t)frames;
    std::vector<uint8_t> packed(length);
    packed[0] = (uint8_t)(frames >> 8);
    packed[1] = (uint8_t)frames;
    packed[2] = recomp::get(rdram, recording, block::character);
    packed[3] = recomp::get(rdram, recording, block::second_byte);
    for (uint32_t i = 0; i < (uint32_t)frames; i++) {
        packed[packed_header + 3 * i] = recomp::get(rdram, recording, block::first_input[i]);
        packed[packed_header + 3 * i + 1] = recomp::get(rdram, recording, block::second_input[i]);
        packed[packed_header + 3 * i + 2] = recomp::get(rdram, recording, block::buttons[i]) & packed_button_mask;
    }
    write_game(rdram, packed_buffer, packed.data(), packed.size());
    int32_t words =
        recomp::call(rdram, ctx, compressRaceRecordReplayData, packed_buffer, (int32_t)length, compressed_buffer);
    if (words < 0) return 1;

    // Space check: every course keeps at least its reservation. A stored
    // slot that does not lie inside the area (only a save record that did
    // not come through the Pak read, which empties such a slot, has one)
    // fails the save too, so nothing is copied from outside the area.
    uint32_t total = 0;
    for (int32_t s = 0; s < (int32_t)save_record::replay_slot_count; s++) {
        uint32_t size = s == slot ? (uint32_t)words : recomp::get(rdram, slot_record(s), replay_slot::size_words);
        if (s != slot && size != 0 &&
            recomp::get(rdram, slot_record(s), replay_slot::offset_words) + size > save_record::replay_area_words) {
            return 1;
        }
        total += std::max(size, reserved_words((uint32_t)s));
    }
    if (total > save_record::replay_area_words) return 1;

    // The area is rebuilt from a copy in a temporary block. The game does
    // not check that block; without one the save does not happen.
    int32_t copy_handle = recomp::call(rdram, ctx, allocRelocatableHeapBlock, area_copy_bytes);
    recomp::store_h(rdram, drimzel::assets::slot_address(area_copy_slot), (uint16_t)copy_handle);
    if (copy_handle < 0) return 1;
    GameAddr copy = (GameAddr)recomp::call(rdram, ctx, getRelocatableHeapBlockBase, copy_handle);
    recomp::copy_within_game(rdram, copy, area_word(0), 2u * save_record::replay_area_words);

    uint32_t write_position = 0;
    for (int32_t s = 0; s < (int32_t)save_record::replay_slot_count; s++) {
        if (s == slot) {
            recomp::copy_within_game(rdram, area_word(write_position), compressed_buffer, 2u * (uint32_t)words);
            recomp::set(rdram, slot_record(s), replay_slot::size_words, (uint16_t)words);
            recomp::set(rdram, slot_record(s), replay_slot::offset_words, (uint16_t)write_position);
            write_position += (uint32_t)words;
            continue;
        }
        uint32_t size = recomp::get(rdram, slot_record(s), replay_slot::size_words);
        if (size == 0) continue;
        uint32_t old_offset = recomp::get(rdram, slot_record(s), replay_slot::offset_words);
        recomp::copy_within_game(rdram, area_word(write_position), copy + 2u * old_offset, 2u * size);
        recomp::set(rdram, slot_record(s), replay_slot::offset_words, (uint16_t)write_position);
        write_position += size;
    }

    recomp::store_h(rdram, drimzel::assets::slot_address(area_copy_slot),
                    (uint16_t)recomp::call(rdram, ctx, freeRelocatableHeapBlock, copy_handle));
    return 0;
}

// The stored stream decoded, or empty when it does not decode within its
// bounds: the slot inside the area and no longer than the compressed buffer,
// a packed length of a header and at most the packed buffer, matches that
// reach back only into what was produced and stop at the packed length, and
// no word read past the slot.
std::vector<uint8_t> decode_slot(uint8_t* rdram, int32_t slot, const char*& why) {
    uint32_t size = recomp::get(rdram, slot_record(slot), replay_slot::size_words);
    uint32_t offset = recomp::get(rdram, slot_record(slot), replay_slot::offset_words);
    if (size == 0 || size > (uint32_t)compressed_capacity || offset + size > save_record::replay_area_words) {
        why = "the course's slot does not lie inside the replay area";
        return {};
    }
    uint32_t n = recomp::get(rdram, save_data(), save_record::replay_area[offset]);
    if (n < packed_header || n > packed_capacity) {
        why = "the packed length is out of range";
        return {};
    }
    std::vector<uint8_t> out;
    out.reserve(n);
    for (uint32_t w = 1; out.size() < n; w++) {
        if (w >= size) {
            why = "the stream ends before its packed length";
            return {};
        }
        uint32_t word = recomp::get(rdram, save_data(), save_record::replay_area[offset + w]);
        if (word < literal_limit) {
            out.push_back((uint8_t)word);
            continue;
        }
        uint32_t count = word >> 10, distance = word & 0x3FFu;
        if (distance == 0 || distance > out.size() || out.size() + count > n) {
            why = "a match reaches outside the stream";
            return {};
        }
        for (uint32_t i = 0; i < count; i++) out.push_back(out[out.size() - distance]);
    }
    return out;
}

} // namespace

HOST_FUNC(compressRaceRecordReplayData) {
    auto [source, length, destination] = recomp::args<GameAddr, int32_t, GameAddr>(rdram, ctx);
    std::vector<uint8_t> src = read_game(rdram, source, (size_t)std::max(length, 0));
    auto byte_at = [&](int32_t i) { return i < length ? src[(size_t)i] : recomp::mem_bu(rdram, source + (uint32_t)i); };

    recomp::store_h(rdram, destination, (uint16_t)length);
    int32_t words = 1;
    int32_t position = 0;
    for (;;) {
        int32_t maximum = std::min(length - position, max_match);
        int32_t best = 0, best_distance = 0;
        for (int32_t d = 1; d <= max_distance && d <= position && best < maximum; d++) {
            int32_t count = 0;
            while (count < maximum && src[(size_t)(position + count)] == src[(size_t)(position + count - d)]) count++;
            if (count > best) best = count, best_distance = d;
        }
        uint32_t word;
        if (best >= 1) {
            word = (uint32_t)best << 10 | (uint32_t)best_distance;
            position += best;
        } else {
            word = byte_at(position);
            position += 1;
        }
        recomp::store_h(rdram, destination + 2u * (uint32_t)words, (uint16_t)word);
        words++;
        if (position == length) break;
        if (words >= compressed_capacity) {
            words = -1;
            break;
        }
    }
    recomp::ret(ctx, words);
}

HOST_FUNC(saveRaceRecordReplayData) { recomp::ret(ctx, save(rdram, ctx)); }

// Mended: the game decodes whatever the slot holds, so a crafted save record
// could write past the packed buffer and the recording block, or hand the
// ghost racer a character past the six that index its ROM range tables.
// Here the stream is bounded first (see decode_slot) and its character
// checked, and a stream that fails leaves the block without a usable
// recording (valid 0, no frames).
HOST_FUNC(loadCurrentRaceRecordReplayData) {
    GameAddr replay = slot_base(rdram, ctx, loaded_slot);
    if (replay == 0) return;
    uint32_t course = recomp::get(rdram, drimzel::race::course_id);
    int32_t slot = slot_for_course(course);
    const char* why = "the course has no replay slot";
    std::vector<uint8_t> packed;
    if (slot != no_slot) packed = decode_slot(rdram, slot, why);
    uint32_t frames = packed.empty() ? 0 : (uint32_t)packed[0] << 8 | packed[1];
    if (!packed.empty() && packed_header + 3 * frames > packed.size()) {
        why = "the frame count runs past the packed length";
        packed.clear();
    }
    // The character selects the racer's per-character ROM ranges.
    if (!packed.empty() && packed[2] >= drimzel::race::character_count) {
        why = "the character is out of range";
        packed.clear();
    }
    recomp::set(rdram, replay, block::position, 0);
    if (packed.empty()) {
        drimzel::log::warning(drimzel::log::game,
                              "[WARN] loadCurrentRaceRecordReplayData: course %u: %s; the replay is not used", course,
                              why);
        recomp::set(rdram, replay, block::frames, 0);
        recomp::set(rdram, replay, block::valid, 0);
        return;
    }
    write_game(rdram, packed_buffer, packed.data(), packed.size());
    recomp::set(rdram, replay, block::valid, 1);
    recomp::set(rdram, replay, block::frames, (int32_t)frames);
    recomp::set(rdram, replay, block::course, (uint8_t)course);
    recomp::set(rdram, replay, block::character, packed[2]);
    recomp::set(rdram, replay, block::second_byte, packed[3]);
    recomp::set(rdram, replay, block::third_byte, 0);
    for (uint32_t i = 0; i < frames; i++) {
        recomp::set(rdram, replay, block::first_input[i], packed[packed_header + 3 * i]);
        recomp::set(rdram, replay, block::second_input[i], packed[packed_header + 3 * i + 1]);
        recomp::set(rdram, replay, block::buttons[i], packed[packed_header + 3 * i + 2]);
    }
}
