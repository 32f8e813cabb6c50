// Motion animation: the racer's body parts posed from the keys of its
// motion-animation bank. The record keeps byte offsets from the bank's base,
// which every operation fetches again, as the heap may move the bank between
// frames.
#include "game/racers/motion.hpp"

#include <optional>

#include "game/engine/race_assets.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::racers;
using namespace drimzel::racers::motion;
using recomp::GameAddr;
using rp = race_player;
using mp = motion_part;
using ws = workspace;

namespace {

// The base of the racer's bank; none while its slot is empty.
// Mended: the game reads the bank of an empty slot (handle -1) from game
// address 0; here (the slot reported once) every motion operation changes
// nothing then, and the until-end steps report the end.
std::optional<GameAddr> bank_base(uint8_t* rdram, recomp_context* ctx, GameAddr racer) {
    const uint32_t index = recomp::get(rdram, racer, rp::racer_index);
    const GameAddr base = drimzel::assets::slot_base(rdram, ctx, bank_slot(index));
    if (base == 0) return std::nullopt;
    return base;
}

// Clip k: the address of its key count; its keys follow.
GameAddr clip_address(uint8_t* rdram, GameAddr base, int32_t clip) {
    return base + 2u * recomp::mem_hu(rdram, base + 2u * (uint32_t)clip);
}

GameAddr part_address(GameAddr racer, uint32_t part) { return rp::motion_parts[part].address(racer); }

// A rotation word's three angles: byte × 16, plus 8 for each half-step flag.
struct Angles {
    int32_t v[3];
};
Angles decode_rotation(uint8_t* rdram, GameAddr word) {
    const uint8_t flags = recomp::mem_bu(rdram, word + 3);
    Angles a;
    for (uint32_t axis = 0; axis < 3; axis++)
        a.v[axis] = recomp::mem_bu(rdram, word + axis) * 16 + ((flags >> axis) & 1 ? 8 : 0);
    return a;
}
int32_t decode_position(uint8_t* rdram, GameAddr key, uint32_t i) {
    return (int32_t)((uint32_t)(int32_t)recomp::get(rdram, key, key::positions[i]) << position_shift);
}

void set_rotation(uint8_t* rdram, GameAddr racer, uint32_t part, const int32_t v[3]) {
    for (uint32_t axis = 0; axis < 3; axis++)
        recomp::set(rdram, part_address(racer, part), mp::rotation[axis], (int16_t)v[axis]);
}
void set_position(uint8_t* rdram, GameAddr racer, uint32_t part, uint32_t axis, int32_t v) {
    recomp::set(rdram, part_address(racer, part), mp::position[axis], v);
}

// Body parts 12 and 13 carry part 0's angles.
void mirror_part0(uint8_t* rdram, GameAddr racer) {
    int32_t v[3];
    for (uint32_t axis = 0; axis < 3; axis++) v[axis] = recomp::get(rdram, part_address(racer, 0), mp::rotation[axis]);
    for (uint32_t part : mirrored_parts) set_rotation(rdram, racer, part, v);
}

enum class Form { Full, Joint };

// Loads the key at motionKeyOffset and moves the offset to the next key.
void load_key(uint8_t* rdram, GameAddr racer, GameAddr base, Form form) {
    recomp::set(rdram, racer, rp::motion_key_hold, 1);
    recomp::set(rdram, racer, rp::motion_hold_left, 1);
    const int32_t offset = recomp::get(rdram, racer, rp::motion_key_offset);
    const GameAddr k = base + (uint32_t)offset;
    if (form == Form::Full) {
        for (uint32_t part = 0; part < placed_parts; part++) {
            for (uint32_t axis = 0; axis < 3; axis++)
                set_position(rdram, racer, part, axis, decode_position(rdram, k, 3 * part + axis));
        }
    }
    for (uint32_t part = form == Form::Full ? 0 : first_joint; part < keyed_parts; part++)
        set_rotation(rdram, racer, part, decode_rotation(rdram, key::rotations[part].address(k)).v);
    if (form == Form::Full) mirror_part0(rdram, racer);
    recomp::set(rdram, racer, rp::motion_key_offset, recomp::add32(offset, (int32_t)key_size));
}

void load_frame(uint8_t* rdram, recomp_context* ctx, GameAddr racer, Form form) {
    if (auto base = bank_base(rdram, ctx, racer)) load_key(rdram, racer, *base, form);
}

void step_looping(uint8_t* rdram, recomp_context* ctx, GameAddr racer, Form form) {
    auto base = bank_base(rdram, ctx, racer);
    if (!base) return;
    if (recomp::get(rdram, racer, rp::motion_hold_left) == 0) {
        int16_t left = (int16_t)(recomp::get(rdram, racer, rp::motion_keys_left) - 1);
        if (left < 1) {
            left = recomp::get(rdram, racer, rp::motion_clip_key_count);
            recomp::set(rdram, racer, rp::motion_key_offset, recomp::get(rdram, racer, rp::motion_clip_start_offset));
        }
        recomp::set(rdram, racer, rp::motion_keys_left, left);
        load_key(rdram, racer, *base, form);
    }
    recomp::set(rdram, racer, rp::motion_hold_left, (int16_t)(recomp::get(rdram, racer, rp::motion_hold_left) - 1));
}

// 1 once the clip stands on its last key.
int32_t step_until_end(uint8_t* rdram, recomp_context* ctx, GameAddr racer, Form form) {
    auto base = bank_base(rdram, ctx, racer);
    if (!base) return 1;
    const int16_t hold = recomp::get(rdram, racer, rp::motion_hold_left);
    if (hold != 0) {
        recomp::set(rdram, racer, rp::motion_hold_left, (int16_t)(hold - 1));
        return 0;
    }
    const int16_t left = recomp::get(rdram, racer, rp::motion_keys_left);
    if (left == 1) return 1;
    recomp::set(rdram, racer, rp::motion_keys_left, (int16_t)(left - 1));
    load_key(rdram, racer, *base, form);
    if (left - 1 == 1) return 1;
    recomp::set(rdram, racer, rp::motion_hold_left, (int16_t)(recomp::get(rdram, racer, rp::motion_hold_left) - 1));
    return 0;
}

// n/d of a difference: a 32-bit product and a division toward zero.
// Mended: the game divides by d as it comes, and a denominator of 0 traps;
// here the fraction counts as 0.
int32_t fraction_of(int32_t diff, int32_t n, int32_t d) {
    if (d == 0) return 0;
    return recomp::div_s32(recomp::mul32(diff, n), d);
}

// The shorter way round from a to b: -0x7FF..0x800.
int32_t angle_difference(int32_t a, int32_t b) {
    int32_t diff = (int32_t)((uint32_t)(b - a) & 0xFFFu);
    return diff > 0x800 ? diff - 0x1000 : diff;
}

// The parts an interpolating operation writes.
struct Mix {
    uint32_t first, end; // rotations of parts first..end-1
    bool positions;      // parts 0 and 1, and parts 12 and 13 copying part 0
};
constexpr Mix full_mix = {0, keyed_parts, true};
constexpr Mix joint_mix = {0, joint_interpolated, true};
constexpr Mix blend_mix = {first_joint, keyed_parts, false};

// Decodes the clip's first two keys into the workspace and poses the parts at
// n/d of the way from key 0 to key 1.
void interpolate(uint8_t* rdram, recomp_context* ctx, Mix mix) {
    auto [racer, clip, n, d] = recomp::args<GameAddr, int32_t, int32_t, int32_t>(rdram, ctx);
    auto base = bank_base(rdram, ctx, racer);
    if (!base) return;
    const GameAddr c = clip_address(rdram, *base, clip);
    const GameAddr keys[2] = {c + 2, c + 2 + key_size};
    const GameAddr w = workspace_address;
    constexpr recomp::Array<int32_t, 6> ws_positions[2] = {ws::positions0, ws::positions1};
    constexpr recomp::Array<int32_t, 3 * ws::slots> ws_rotations[2] = {ws::rotations0, ws::rotations1};
    for (uint32_t k = 0; k < 2; k++) {
        if (mix.positions) {
            for (uint32_t i = 0; i < 3 * placed_parts; i++)
                recomp::set(rdram, w, ws_positions[k][i], decode_position(rdram, keys[k], i));
        }
        for (uint32_t part = mix.first; part < mix.end; part++) {
            const Angles a = decode_rotation(rdram, key::rotations[part].address(keys[k]));
            for (uint32_t axis = 0; axis < 3; axis++)
                recomp::set(rdram, w, ws_rotations[k][3 * part + axis], a.v[axis]);
        }
    }
    for (uint32_t part = mix.first; part < mix.end; part++) {
        int32_t v[3];
        for (uint32_t axis = 0; axis < 3; axis++) {
            const int32_t a = recomp::get(rdram, w, ws_rotations[0][3 * part + axis]);
            const int32_t b = recomp::get(rdram, w, ws_rotations[1][3 * part + axis]);
            v[axis] = a + fraction_of(angle_difference(a, b), n, d);
        }
        set_rotation(rdram, racer, part, v);
    }
    if (!mix.positions) return;
    for (uint32_t i = 0; i < 3 * placed_parts; i++) {
        const int32_t p = recomp::get(rdram, w, ws_positions[0][i]);
        const int32_t q = recomp::get(rdram, w, ws_positions[1][i]);
        set_position(rdram, racer, i / 3, i % 3, recomp::add32(p, fraction_of(q - p, n, d)));
    }
    mirror_part0(rdram, racer);
}

} // namespace

// Mended: the game takes the character's part count as it comes, and a count
// above 14 writes past motionParts; here it is clamped to 14. A part's
// parent (from part 2 on) and its mirror part, bytes of the cartridge's
// data, are checked against the 14 parts (race::checked_index): the game's
// transforms read the part records past the racer's own with them.
HOST_FUNC(initRaceMotionModelParts) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t character = recomp::get(rdram, racer, rp::character_index);
    uint32_t count = recomp::mem_bu(rdram, part_counts + character);
    if (count > rp::part_count) count = rp::part_count;
    recomp::set(rdram, racer, rp::motion_part_count, (int16_t)count);
    const GameAddr links = recomp::mem_wu(rdram, part_links + 4 * character);
    const GameAddr seconds = recomp::mem_wu(rdram, second_links + 4 * character);
    for (uint32_t i = 0; i < count; i++) {
        const auto part = [&](GameAddr table) {
            return (uint8_t)drimzel::race::checked_index(recomp::mem_bu(rdram, table + i), rp::part_count,
                                                         "motion part", "initRaceMotionModelParts");
        };
        // Parts 0 and 1 have no parent (their link is not read).
        recomp::set(rdram, part_address(racer, i), mp::link, i < 2 ? recomp::mem_bu(rdram, links + i) : part(links));
        recomp::set(rdram, part_address(racer, i), mp::second_link, part(seconds));
    }
    const GameAddr rest = recomp::mem_wu(rdram, rest_positions + 4 * character);
    const int32_t zero[3] = {0, 0, 0};
    for (uint32_t i = 0; i < count; i++) {
        set_rotation(rdram, racer, i, zero);
        for (uint32_t axis = 0; axis < 3; axis++) {
            const int32_t v = recomp::mem_h(rdram, rest + 6 * i + 2 * axis);
            set_position(rdram, racer, i, axis, (int32_t)((uint32_t)v << position_shift));
        }
    }
}

GAME_FUNC_ALTERED(0x80081E40, setRaceMotionAnimation) {
    auto [racer, clip] = recomp::args<GameAddr, int32_t>(rdram, ctx);
    auto base = bank_base(rdram, ctx, racer);
    if (!base) return;
    const GameAddr c = clip_address(rdram, *base, clip);
    const int16_t keys = recomp::mem_h(rdram, c);
    recomp::set(rdram, racer, rp::motion_clip_key_count, keys);
    recomp::set(rdram, racer, rp::motion_keys_left, (int16_t)(keys + 1));
    recomp::set(rdram, racer, rp::motion_clip_start_offset, (int32_t)(c + 2 - *base));
    recomp::set(rdram, racer, rp::motion_key_offset, (int32_t)(c + 2 - *base));
    recomp::set(rdram, racer, rp::motion_hold_left, 0);
    recomp::set(rdram, racer, rp::motion_clip_index, (int16_t)clip);
}

HOST_FUNC(loadRaceMotionAnimationFrame) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    load_frame(rdram, ctx, racer, Form::Full);
}

HOST_FUNC(loadRaceMotionJointAnimationFrame) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    load_frame(rdram, ctx, racer, Form::Joint);
}

HOST_FUNC(interpolateRaceMotionAnimationFrame) { interpolate(rdram, ctx, full_mix); }

GAME_FUNC_ALTERED(0x80082664, interpolateRaceMotionJointAnimationFrame) { interpolate(rdram, ctx, joint_mix); }

GAME_FUNC_ALTERED(0x80082B58, blendRaceMotionJointAnimation) { interpolate(rdram, ctx, blend_mix); }

GAME_FUNC_ALTERED(0x80082DD0, stepRaceMotionLoopingAnimation) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    step_looping(rdram, ctx, racer, Form::Full);
}

GAME_FUNC_ALTERED(0x80082E48, stepRaceMotionLoopingJointAnimation) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    step_looping(rdram, ctx, racer, Form::Joint);
}

GAME_FUNC_ALTERED(0x80082EC0, stepRaceMotionAnimationUntilEnd) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    recomp::ret(ctx, step_until_end(rdram, ctx, racer, Form::Full));
}

GAME_FUNC_ALTERED(0x80082F44, stepRaceMotionJointAnimationUntilEnd) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    recomp::ret(ctx, step_until_end(rdram, ctx, racer, Form::Joint));
}
