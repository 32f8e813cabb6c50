// Test kit of the racers: the RacePlayer fields by name (a writer and the
// offset table), planters for the racer tables of the game data (tuning
// rows, mode preview starts, character parts, random table) and a builder of
// synthetic motion banks placed in the relocatable heap.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/random.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/racers/motion.hpp"
#include "game/racers/race_player.hpp"
#include "testkit/game_test.hpp"

namespace racerfix {

using testkit::GameAddr;
using rp = drimzel::racers::race_player;

// One named field of RacePlayer: its offset, its bytes and the width of one
// element (an array's elements, a record's bytes as one).
struct NamedField {
    std::string name;
    uint32_t offset, bytes, width;
};

template <typename M>
constexpr uint32_t bytes_of(const M&) {
    if constexpr (requires { M::size; }) return M::size;
    else return sizeof(typename M::type);
}
template <typename M>
constexpr uint32_t width_of(const M&) {
    if constexpr (requires { M::stride; }) {
        if constexpr (recomp::GameScalar<typename M::element>) return M::stride;
        else return M::size;
    } else if constexpr (requires { M::size; }) {
        return M::size;
    } else {
        return sizeof(typename M::type);
    }
}

const std::vector<NamedField>& racer_fields();
const NamedField& racer_field(std::string_view name);

// Writes value at a field named "name" or "name[i]" with the field's width.
void write_field(testkit::Rdram& rdram, GameAddr racer, std::string_view name, int64_t value);
int64_t read_field(const testkit::Rdram& rdram, GameAddr racer, std::string_view name); // signed read

using TuningRow = std::array<int16_t, drimzel::racers::tuning_values>;
void plant_board_tuning(testkit::Rdram& rdram, GameAddr set, uint32_t board, const TuningRow& row);
void plant_character_tuning(testkit::Rdram& rdram, GameAddr set, uint32_t character, const TuningRow& row);

struct PreviewStart {
    int32_t x, y, z;
    int16_t surface_hint, yaw;
};
void plant_preview_start(testkit::Rdram& rdram, uint32_t preview, uint32_t racer, const PreviewStart& s);

// A character's part count, links, second links and rest positions, the
// arrays placed in a free area of game memory.
struct CharacterParts {
    uint8_t count;
    std::vector<uint8_t> links, second_links;
    std::vector<std::array<int16_t, 3>> rest;
};
void plant_character_parts(testkit::Rdram& rdram, uint32_t character, const CharacterParts& parts);

// The random table: entry i is random_entry(i), a permutation.
constexpr uint8_t random_entry(uint32_t i) { return (uint8_t)((i & 0xFF) * 167 + 29); }
void plant_random_table(testkit::Rdram& rdram);

// A key of a motion clip as the bank stores it.
struct Key {
    std::array<int16_t, 6> positions{};                 // parts 0 and 1: x, y, z
    std::array<std::array<uint8_t, 4>, 12> rotations{}; // angle bytes x, y, z, half-step flags
};
using Clip = std::vector<Key>;
// The bank's bytes: the clip offset table, then the clips.
std::vector<uint8_t> motion_bank_bytes(const std::vector<Clip>& clips);
// Byte offset of clip k's first key from the bank base.
uint32_t clip_key_offset(const std::vector<Clip>& clips, uint32_t k);

// Motion clips of chosen lengths through the call seam:
// setRaceMotionAnimation stores the clip id and starts its count again,
// stepRaceMotionAnimationUntilEnd reports the end from the clip's last step
// on (the length in `length`, else `default_length`). The hooks run after
// each start and step with the clip. Install it in SetUp; it must outlive
// the test.
class FakeClips {
public:
    explicit FakeClips(int32_t default_length) : default_length(default_length) {}
    void install();

    std::map<int32_t, int32_t> length;
    int32_t default_length;
    int32_t steps = 0;            // of the current clip since it started
    std::vector<int32_t> started; // every clip started, in order
    std::function<void(int32_t)> on_start, on_step;
};

// The base fixture: heap, empty asset slots, the task pool and the random
// table, a frame counter that takes no extra random steps.
class RacerTest : public testkit::GameTest {
protected:
    void SetUp() override;

    // Places a bank in a heap block held by racer's motion slot.
    int16_t plant_bank(uint32_t racer, const std::vector<Clip>& clips);
    GameAddr bank_base(uint32_t racer);

    // The created tasks, "entry:user" each in list order.
    std::vector<std::string> tasks() const;
};

} // namespace racerfix
