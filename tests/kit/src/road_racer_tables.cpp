#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "game/audio/synthesis.hpp"
#include "game/courses/race_pickups.hpp"
#include "game/engine/random.hpp"
#include "game/menus/pass_award.hpp"
#include "game/race/camera_modes.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/hit_reactions.hpp"
#include "game/racers/race_player.hpp"
#include "game/racers/racer_actions.hpp"
#include "game/racers/racer_update.hpp"
#include "testkit/bytes.hpp"
#include "testkit/road_course.hpp"
#include "testkit/road_tables.hpp"

namespace testkit {

namespace {

namespace rc = drimzel::racers;
namespace race = drimzel::race;
using Bytes = std::vector<uint8_t>;

// Big-endian values appended one after the other.
struct Writer {
    Bytes b;
    Writer& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Writer& s16(int32_t v) {
        b.resize(b.size() + 2);
        put_be16(b, b.size() - 2, (uint16_t)v);
        return *this;
    }
    Writer& s32(int32_t v) {
        b.resize(b.size() + 4);
        put_be32(b, b.size() - 4, (uint32_t)v);
        return *this;
    }
    Writer& f64(double v) {
        const uint64_t bits = std::bit_cast<uint64_t>(v);
        s32((int32_t)(uint32_t)(bits >> 32));
        return s32((int32_t)(uint32_t)bits);
    }
};

constexpr int32_t unit = 0x10000; // a world unit, 16.16

// The rumble patterns: kind 0 (landings, the speed fan) two short beats,
// kind 1 (a rough surface) every other frame, kind 2 (six steps) a beat and
// a rest, kind 3 one long beat.
void plant_rumble_patterns(synthetic_rom& rom) {
    const Bytes beats = {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes rough = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
    const Bytes pulse = {1, 1, 1, 0, 0, 0};
    const Bytes long_beat = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    rom.plant_fresh(rc::rumble::pattern(0), beats, "rumble pattern 0");
    rom.plant_fresh(rc::rumble::pattern(1), rough, "rumble pattern 1");
    rom.plant_fresh(rc::rumble::pattern(2), pulse, "rumble pattern 2");
    rom.plant_fresh(rc::rumble::pattern(3), long_beat, "rumble pattern 3");
}

// The stick gestures: each a chain of directions (1 up, 2 down, 4 right,
// 8 left, sums the diagonals), the last step carrying the gesture trick's
// code (9..34). No two steps in a row hold the same direction (a held
// direction only waits), and none is a single step: a rider holding the
// stick forward, as the roads do, never completes one.
void plant_gestures(synthetic_rom& rom) {
    constexpr int16_t up = 1, down = 2, right = 4, left = 8;
    struct Step {
        int16_t direction, result;
    };
    // By character, in the order of the character's list.
    const std::vector<std::vector<Step>> gestures[rc::trick::character_count] = {
        {{{down, 0}, {up, 0}, {down, 0}, {up, 9}},
         {{left, 0}, {right, 0}, {left, 10}},
         {{down, 0}, {left, 11}},
         {{right, 0}, {down, 0}, {left, 12}}},
        {{{down, 0}, {right, 13}},
         {{left, 0}, {down, 0}, {right, 0}, {up, 14}},
         {{right, 0}, {left, 0}, {right, 15}},
         {{up, 0}, {down, 0}, {up, 0}, {down, 16}},
         {{left, 0}, {up, 17}},
         {{down, 0}, {left, 0}, {up, 0}, {right, 18}}},
        {{{right, 0}, {down, 19}},
         {{down, 0}, {up, 0}, {down, 0}, {left, 20}},
         {{left, 0}, {right, 0}, {down, 21}},
         {{up, 0}, {left, 0}, {down, 0}, {right, 22}},
         {{down, 0}, {right, 0}, {up, 0}, {left, 0}, {down, 23}}},
        {{{down, 0}, {left, 0}, {up, 0}, {right, 0}, {down, 24}},
         {{left, 0}, {down, 25}},
         {{right, 0}, {up, 0}, {left, 0}, {down, 26}},
         {{down, 0}, {up, 0}, {left, 0}, {right, 0}, {down, 0}, {up, 27}}},
        {{{down, 0}, {up, 0}, {down, 0}, {up, 0}, {down, 0}, {up, 0}, {down, 0}, {up, 0}, {left, 28}},
         {{left, 0}, {right, 0}, {up, 29}},
         {{down, 0}, {left, 0}, {down, 0}, {right, 30}}},
        {{{down, 0}, {right, 0}, {down, 0}, {left, 31}},
         {{up, 0}, {right, 0}, {down, 32}},
         {{left, 0}, {up, 0}, {right, 0}, {down, 33}},
         {{down, 0}, {(int16_t)(down | right), 0}, {right, 34}}},
    };
    for (uint32_t c = 0; c < rc::trick::character_count; c++) {
        const rc::trick::GestureList& list = rc::trick::gestures[c];
        for (uint32_t k = 0; k < list.count; k++) {
            Writer w;
            for (const Step& s : gestures[c][k]) w.s16(s.direction).s16(s.result);
            rom.plant_fresh(list.gestures[k].table, w.b, "a stick gesture");
        }
    }
}

// The voices: events 0..2 two sounds a character, 4..7 one, every one a
// number of the cartridge's sound effects, each character his own.
void plant_voices(synthetic_rom& rom) {
    constexpr int16_t first_voice = 40;
    for (uint32_t e = 0; e < 3; e++) {
        Writer w;
        for (uint32_t k = 0; k < rc::hit::voice_pairs[e].count; k++) w.s16(first_voice + 12 * (int16_t)e + (int16_t)k);
        rom.plant_fresh(rc::hit::voice_pairs[e].address(), w.b, "a character voice pair table");
    }
    for (uint32_t e = 0; e < 4; e++) {
        Writer w;
        for (uint32_t c = 0; c < rc::hit::voice_singles[e].count; c++)
            w.s16(first_voice + 36 + 6 * (int16_t)e + (int16_t)c);
        rom.plant_fresh(rc::hit::voice_singles[e].address(), w.b, "a character voice table");
    }
}

// The trick points: the turns of classes 1..8 from 60 to 130, the gesture
// tricks (classes 9..14) from 200 up; a grab alone 20 to 55, a grab with a
// trick 40 to 110 (a quick grab, the even scores, a little more).
void plant_trick_points(synthetic_rom& rom) {
    Writer classes, grab_only, grab_trick;
    for (int32_t c = 0; c <= 14; c++) classes.s16(c == 0 ? 0 : c <= 8 ? 50 + 10 * c : 150 + 50 * (c - 8));
    for (int32_t g = 0; g <= 8; g++) {
        grab_only.s16(g == 0 ? 0 : 15 + 5 * g);
        grab_trick.s16(g == 0 ? 0 : 30 + 10 * g);
    }
    rom.plant_fresh(rc::trick_score::class_points, classes.b, "the trick class points");
    rom.plant_fresh(rc::trick_score::grab_only_points, grab_only.b, "the grab-only points");
    rom.plant_fresh(rc::trick_score::grab_trick_points, grab_trick.b, "the grab-with-trick points");
}

// The mode previews' starts: the four racers abreast across course 0 (the
// previews' course) near its top, each preview a row further down, facing
// down the run.
void plant_mode_preview_starts(synthetic_rom& rom) {
    const RoadCourse& course = road_courses()[0];
    for (uint32_t p = 1; p <= rc::mode_preview_count; p++)
        for (uint32_t r = 0; r < rc::racer_count; r++) {
            const double row = 1.5 + 0.25 * (double)p;
            const std::array<int32_t, 3> at = road_spot_position(course, {row, -0.6 + 0.4 * (double)r});
            Writer w;
            w.s32(at[0]).s32(at[1]).s32(at[2]).s16((int16_t)row).s16(0);
            rom.plant_fresh(rc::mode_preview_start_address(p, r), w.b, "a mode preview start");
        }
}

// The catch-up: none in any place. The roads' races are decided by the
// riders' lines alone: a bonus of even 0x200 (a quarter of a percent of
// the cartridge's top speed of 0xC0000) for the second place lets the
// second player of a two-player race pass the first before the finish.
void plant_rank_speed_bonus(synthetic_rom& rom) {
    Writer w;
    for (int32_t rank = 0; rank < 4; rank++) w.s32(0);
    rom.plant_fresh(rc::rank_speed_bonus_table.address(), w.b, "the rank speed bonus table");
    // The board sound's pitch: the angle between the board and its line
    // of motion (0..1024) over 512, a drop of up to two.
    rom.plant_fresh(rc::board_sound_pitch_divisor.address(), Writer().f64(512.0).b, "the board sound pitch divisor");
}

// The chase camera: the sector preference list behind the racer first,
// then round to his sides and ahead; each slot's angle offset the middle
// of its sector (from the reference angle), the ninth (all sectors taken)
// straight behind.
void plant_chase_tables(synthetic_rom& rom) {
    const std::array<uint8_t, race::chase_sector_count> preferences = {2, 1, 3, 0, 4, 7, 5, 6};
    Writer offsets;
    for (uint8_t s : preferences) offsets.s16((0x200 * s + 0x100 - 0x900) & 0xFFF);
    offsets.s16(0xB00);
    rom.plant_fresh(race::chase_angle_offsets, offsets.b, "the chase camera's angle offsets");
    rom.plant_fresh(race::chase_sector_preferences, Bytes(preferences.begin(), preferences.end()),
                    "the chase camera's sector preferences");
}

// The transitions: rotation rows from above the start, looking down the
// run, to further down it, each mode turning its own way; position rows
// gliding down the run beside it, each looking at its racer.
void plant_camera_transitions(synthetic_rom& rom) {
    using rt = race::rotation_transition;
    using pt = race::position_transition;
    for (uint16_t m = rt::first_mode; m < pt::first_mode; m++) {
        const int32_t k = m - rt::first_mode;
        Writer w;
        w.s16(60 + 10 * k).s16(0);
        w.s32(0).s32(60 * unit).s32(100 * unit).s16(0x100).s16(0);
        w.s32((k - 4) * 20 * unit).s32(-100 * unit).s32(-400 * unit).s16(0x80).s16((int16_t)(0x100 * (k - 4)));
        rom.plant_fresh(rt::row(m), w.b, "a rotation transition row");
    }
    for (uint16_t m = pt::first_mode; m < (uint16_t)drimzel::menus::pass_award::camera_mode; m++) {
        const int32_t k = m - pt::first_mode;
        const int32_t side = k % 2 ? 1 : -1;
        Writer w;
        w.s16(k % 4).s16(90);
        w.s32(side * 100 * unit).s32(80 * unit).s32(50 * unit);
        w.s32(side * 150 * unit).s32(-200 * unit).s32(-600 * unit);
        rom.plant_fresh(pt::row(m), w.b, "a position transition row");
    }
}

// The pickups: an item box gives the item kinds 1..5, the leader the
// milder ones more often; an action box the actions 1..6.
void plant_pickup_tables(synthetic_rom& rom) {
    namespace cs = drimzel::courses;
    Bytes items(4 * 16), actions(4 * 16);
    for (uint32_t rank = 0; rank < 4; rank++)
        for (uint32_t k = 0; k < 16; k++) {
            items[16 * rank + k] = (uint8_t)(1 + (k * (rank + 1) + rank) % rc::use::item_kind_count);
            actions[16 * rank + k] = (uint8_t)(1 + (k + 2 * rank) % rc::action::protection);
        }
    rom.plant_fresh(cs::race_pickup_item_table, items, "the race pickups' item table");
    rom.plant_fresh(cs::race_pickup_action_item_table, actions, "the race pickups' action item table");
    // The shards: eight directions round the box, out and up, the even ones
    // higher.
    constexpr int32_t diagonal = 0x16A09; // 0x20000 / sqrt(2)
    constexpr int32_t out[8][2] = {{0x20000, 0},  {diagonal, diagonal},   {0, 0x20000},  {-diagonal, diagonal},
                                   {-0x20000, 0}, {-diagonal, -diagonal}, {0, -0x20000}, {diagonal, -diagonal}};
    Writer shards;
    for (uint32_t k = 0; k < 8; k++) shards.s32(out[k][0]).s32(k % 2 ? 0x40000 : 0x60000).s32(out[k][1]);
    rom.plant_fresh(cs::pickup_shard_velocity_table, shards.b, "the pickup shards' velocities");
}

// The random table: every byte 0..255 once, stirred.
void plant_random_table(synthetic_rom& rom) {
    Bytes table(256);
    for (uint32_t k = 0; k < 256; k++) table[k] = (uint8_t)(((k * 181u + 77u) & 0xFF) ^ 0xA5u);
    rom.plant_fresh(drimzel::rng::table, table, "the random table");
}

// The effect presets the synthesis configuration's types other than the
// library's own (2) name: small rooms of one to three lines, no chorus but
// on type 1's last line; and the chorus depths' divisors (a depth in
// thousandths of the line's length).
void plant_effect_presets(synthetic_rom& rom) {
    namespace fx = drimzel::audio::fx_params;
    struct Line {
        int32_t input, output, feedback, feed_forward, gain, chorus_rate, chorus_depth, low_pass;
    };
    const auto preset = [&](uint32_t at, int32_t length, std::initializer_list<Line> lines, const char* what) {
        Writer w;
        w.s32((int32_t)lines.size()).s32(length);
        for (const Line& l : lines)
            w.s32(l.input)
                .s32(l.output)
                .s32(l.feedback)
                .s32(l.feed_forward)
                .s32(l.gain)
                .s32(l.chorus_rate)
                .s32(l.chorus_depth)
                .s32(l.low_pass);
        rom.plant_fresh(at, w.b, what);
    };
    preset(fx::type1, 3200,
           {{0, 1200, 9000, 0, 0x2000, 0, 0, 0x3000},
            {400, 2000, 7000, 0, 0x1800, 0, 0, 0x2000},
            {2400, 3000, 0, 0x3000, 0x1000, 300, 40, 0}},
           "effect preset 1");
    preset(fx::type5, 1600, {{0, 1400, 10000, 0, 0x1800, 0, 0, 0x2800}}, "effect preset 5");
    preset(fx::type3, 2400, {{0, 2200, 12000, 0, 0x2000, 0, 0, 0x2000}}, "effect preset 3");
    preset(fx::type4, 4000, {{0, 3800, 14000, 0, 0x2400, 0, 0, 0x1800}}, "effect preset 4");
    preset(fx::fallback, 1024, {{0, 800, 6000, 0, 0x1000, 0, 0, 0}}, "the fallback effect preset");
    rom.plant_fresh(drimzel::audio::fxChorusDepthScale.address(), Writer().f64(1000.0).b, "the chorus depth divisor");
    rom.plant_fresh(drimzel::audio::fxParamChorusDepthScale.address(), Writer().f64(1000.0).b,
                    "the effect parameters' chorus depth divisor");
}

} // namespace

void plant_racer_tables(synthetic_rom& rom) {
    plant_rumble_patterns(rom);
    plant_gestures(rom);
    plant_voices(rom);
    plant_trick_points(rom);
    plant_mode_preview_starts(rom);
    plant_rank_speed_bonus(rom);
    plant_chase_tables(rom);
    plant_camera_transitions(rom);
    plant_pickup_tables(rom);
    plant_random_table(rom);
    plant_effect_presets(rom);
}

} // namespace testkit
