// New-game save data over a patterned rdram: every byte of port 0's save
// record against the table of defaults (by raw offsets, big-endian bytes),
// everything else of the record, the other ports' records and the racers'
// other bytes unchanged; and the save record's times, which lie at
// addresses that are 2 mod 4, through their helpers.
#include <vector>

#include "game/engine/controller.hpp"
#include "game/engine/game_tasks.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "testkit/game_test.hpp"

namespace {

using testkit::GameAddr;
namespace pak = drimzel::controller_pak;
namespace race = drimzel::race;
namespace gt = drimzel::game_tasks;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t record_bytes = pak::save_record::size;
constexpr uint32_t racer_bytes = drimzel::racers::race_player::size;

uint8_t pattern(GameAddr a) { return (uint8_t)(0x5A ^ (a * 31) ^ (a >> 7)); }

class NewGameSaveDataTest : public testkit::GameTest {
protected:
    NewGameSaveDataTest() {
        for (GameAddr a = pak::save_data(0); a < pak::save_data(4); a++) rdram.w8(a, pattern(a));
        for (GameAddr a = drimzel::racers::racer_address(0); a < drimzel::racers::racer_address(4); a++)
            rdram.w8(a, pattern(a));
        for (GameAddr a = 0x80121B50u; a < 0x80121B82u; a++) rdram.w8(a, pattern(a));
        rdram.w8(race::game_mode.address(), 3);
        // The running game task.
        rdram.w32(gt::current_task.address(), gt::node_address(0));
    }
};

// The defaults as the table gives them: c course slot 0..10, p place 0..4.
Bytes expected_port0_record(GameAddr base) {
    Bytes r(record_bytes);
    for (uint32_t i = 0; i < record_bytes; i++) r[i] = pattern(base + i);
    auto put = [&](uint32_t off, Bytes v) { std::copy(v.begin(), v.end(), r.begin() + off); };
    for (uint32_t c = 0; c < 11; c++) {
        put(0x08 + 4 * c, {0, 0, 0, 0});
        put(0x12A + 4 * c, {1, 24, 0, 0});
        for (uint32_t p = 0; p < 5; p++) {
            put(0x4E + 20 * c + 4 * p, {3, 59, 0, 0});
            put(0x156 + 20 * c + 4 * p, {3, 0, 0, 0});
            put(0x7756 + 10 * c + 2 * p, {0, 0});
            put(0x77C4 + 5 * c + p, {(uint8_t)p});
            put(0x77FB + 5 * c + p, {(uint8_t)p});
            put(0x7832 + 5 * c + p, {0});
            put(0x7869 + 5 * c + p, {(uint8_t)p});
            put(0x78A0 + 5 * c + p, {(uint8_t)p});
        }
    }
    for (uint32_t s = 0; s < 9; s++) put(0x232 + 4 * s, {0, 0});
    return r;
}

TEST_F(NewGameSaveDataTest, WritesPortZerosDefaultsAndNothingElse) {
    call(initNewGameSaveData);
    expect_stack_balanced();

    const GameAddr r0 = pak::save_data(0);
    const Bytes expected = expected_port0_record(r0);
    const Bytes actual = rdram.read_bytes(r0, record_bytes);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < record_bytes; i++) {
        if (actual[i] != expected[i] && wrong++ < 10)
            ADD_FAILURE() << "port 0 record +0x" << std::hex << i << ": " << (int)actual[i] << ", expected "
                          << (int)expected[i];
    }
    EXPECT_EQ(wrong, 0u);
    // Best places and the two flag bytes are the pattern still.
    for (uint32_t off : {0x34u, 0x3Eu, 0x4Bu, 0x78D7u}) EXPECT_EQ(actual[off], pattern(r0 + off)) << std::hex << off;

    for (uint32_t port = 1; port < 4; port++) {
        const GameAddr r = pak::save_data(port);
        const Bytes other = rdram.read_bytes(r, record_bytes);
        uint32_t changed = 0;
        for (uint32_t i = 0; i < record_bytes; i++) changed += other[i] != pattern(r + i);
        EXPECT_EQ(changed, 0u) << "port " << port;
    }
}

TEST_F(NewGameSaveDataTest, ResetsTheRaceChoicesAndOpensTheRaceSetup) {
    call(initNewGameSaveData);
    EXPECT_EQ(rdram.r16(0x80121B50u), 0);                   // course id
    EXPECT_EQ(rdram.r8(0x80121B55u), 1);                    // player count
    EXPECT_EQ(rdram.r8(0x80121B58u), 0);                    // camera lock
    EXPECT_EQ(rdram.r8(0x80121B5Eu), 0);                    // race type
    EXPECT_EQ(rdram.r8(0x800EC9C2u), 0);                    // game mode
    EXPECT_EQ(rdram.r8(0x80121B52u), pattern(0x80121B52u)); // the lap count is the lap screen's
    for (uint32_t i = 0; i < 4; i++) {
        const GameAddr p = drimzel::racers::racer_address(i);
        for (uint32_t off = 0; off < 0x20; off++) {
            const bool cleared =
                (off >= 0x05 && off <= 0x07) || (off >= 0x0C && off <= 0x0F) || off == 0x18 || off == 0x19;
            EXPECT_EQ(rdram.r8(p + off), cleared ? 0 : pattern(p + off)) << "racer " << i << " +0x" << std::hex << off;
        }
    }
    EXPECT_EQ(rdram.r32(gt::node_address(0), gt::task::slots[0]), race::vram::openRaceSetupMenuFlow);
}

// A time at an address 2 mod 4 is two bytes and a big-endian halfword; the
// helpers touch no byte around it, and a copy moves exactly those four.
TEST_F(NewGameSaveDataTest, TimesAtTwoModFourAddressesRoundTrip) {
    const GameAddr r0 = pak::save_data(0);
    const GameAddr from = pak::save_record::time_trial_records[7].address(r0);
    const GameAddr to = pak::save_record::split_records[3].address(r0);
    ASSERT_EQ(from % 4, 2u);
    ASSERT_EQ(to % 4, 2u);
    const Bytes around_to = rdram.read_bytes(to - 2, 8);

    pak::write_time(rdram, from, {12, 34, 0x5678});
    EXPECT_EQ(rdram.read_bytes(from, 4), (Bytes{12, 34, 0x56, 0x78}));
    EXPECT_EQ(rdram.r8(from - 1), pattern(from - 1));
    EXPECT_EQ(rdram.r8(from + 4), pattern(from + 4));
    EXPECT_EQ(pak::read_time(rdram, from), (pak::time_value{12, 34, 0x5678}));

    pak::copy_time(rdram, from, to);
    Bytes want = around_to;
    std::copy_n(Bytes{12, 34, 0x56, 0x78}.begin(), 4, want.begin() + 2);
    EXPECT_EQ(rdram.read_bytes(to - 2, 8), want);

    call(initNewGameSaveData);
    for (uint32_t e = 0; e < 55; e++) {
        EXPECT_EQ(pak::read_time(rdram, pak::save_record::time_trial_records[e].address(r0)),
                  (pak::time_value{3, 59, 0}));
        EXPECT_EQ(pak::read_time(rdram, pak::save_record::target_time_records[e].address(r0)),
                  (pak::time_value{3, 0, 0}));
    }
    EXPECT_EQ(pak::read_time(rdram, to), (pak::time_value{1, 24, 0}));
}

} // namespace
