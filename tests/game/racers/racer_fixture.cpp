/*
 * Lets a test set up game memory for racer code and read results back. Field access goes from a
 * text name through one offset table to an address, and the element width in that table picks the
 * size of the memory access. The planters write tuning rows, start positions, part lists and
 * random values into game memory. Motion banks are built as bytes, then copied into a heap block
 * whose handle sits in an asset slot, so RacerTest::SetUp has to run before a bank is planted.
 * FakeClips replaces two motion calls with a step counter.
 */
#include "racer_fixture.hpp"

#include <cstdio>
#include <stdexcept>

namespace racerfix {

namespace {

using namespace drimzel::racers;

// Offset, size and element width all come from the descriptor's type or value, so a table entry
// follows the descriptor when a member's layout changes.
template <typename M>
NamedField named(const char* name, const M& m) {
    return {name, m.offset(), bytes_of(m), width_of(m)};
}
// One token gives both the lookup string and the descriptor, so a name in the table cannot drift
// from the member it stands for.
#define RACER_FIELD(f) named(#f, rp::f)

// Where planted character arrays live: above the heap arena, below the stack.
constexpr GameAddr character_arrays = 0x80400000u;

} // namespace

const std::vector<NamedField>& racer_fields() {
    // Built on the first call and constant afterwards, so the references from racer_field and the
    // pointers from element stay valid. The list is kept by hand: a member without a line here
    // cannot be reached by name.
    static const std::vector<NamedField> fields = {
        RACER_FIELD(racer_index),
        RACER_FIELD(is_computer_controlled),
        RACER_FIELD(character_index),
        RACER_FIELD(board_index),
        RACER_FIELD(board_texture_index),
        RACER_FIELD(is_active),
        RACER_FIELD(is_ghost),
        RACER_FIELD(input_record_mode),
        RACER_FIELD(input_playback_source),
        RACER_FIELD(path_lane),
        RACER_FIELD(computer_action_chance),
        RACER_FIELD(computer_item_chance),
        RACER_FIELD(position),
        RACER_FIELD(draw_position),
        RACER_FIELD(previous_position),
        RACER_FIELD(velocity),
        RACER_FIELD(ground_clearance),
        RACER_FIELD(base_height),
        RACER_FIELD(target_clearance),
        RACER_FIELD(corner_lift),
        RACER_FIELD(body_height),
        RACER_FIELD(body_rotation),
        RACER_FIELD(board_up_speed),
        RACER_FIELD(mode_param0),
        RACER_FIELD(mode_param1),
        RACER_FIELD(held_input),
        RACER_FIELD(pressed_input),
        RACER_FIELD(previous_input),
        RACER_FIELD(stick_x),
        RACER_FIELD(stick_y),
        RACER_FIELD(fakie_switch_counter),
        RACER_FIELD(turnaround_frames),
        RACER_FIELD(part_transforms),
        RACER_FIELD(local_forward_speed),
        RACER_FIELD(local_lateral_speed),
        RACER_FIELD(base_max_speed),
        RACER_FIELD(gravity),
        RACER_FIELD(trick_gravity),
        RACER_FIELD(steer_gain),
        RACER_FIELD(turn_factor_back),
        RACER_FIELD(turn_factor_forward),
        RACER_FIELD(lateral_friction),
        RACER_FIELD(forward_drag),
        RACER_FIELD(backward_drag),
        RACER_FIELD(collision_radius),
        RACER_FIELD(collision_height),
        RACER_FIELD(part_frame_angles),
        RACER_FIELD(projected_position),
        RACER_FIELD(frame_speed_xz),
        RACER_FIELD(trick_start_frames),
        RACER_FIELD(grab_score),
        RACER_FIELD(grab_hold_frames),
        RACER_FIELD(trick_class),
        RACER_FIELD(gesture_wait_state),
        RACER_FIELD(gesture_step),
        RACER_FIELD(trick_attack_points),
        RACER_FIELD(trick_attack_count),
        RACER_FIELD(trick_class_mask),
        RACER_FIELD(pending_hit_flags),
        RACER_FIELD(collision_velocity_x),
        RACER_FIELD(collision_velocity_z),
        RACER_FIELD(last_attacker_index),
        RACER_FIELD(item_steal_cooldown_frames),
        RACER_FIELD(part_scale_y),
        RACER_FIELD(attached_sparkle_count),
        RACER_FIELD(speed_fan_frames),
        RACER_FIELD(speed_fan_switch_stance),
        RACER_FIELD(hit_angle),
        RACER_FIELD(hit_velocity_x),
        RACER_FIELD(hit_velocity_z),
        RACER_FIELD(respawn_surface),
        RACER_FIELD(pitch),
        RACER_FIELD(yaw),
        RACER_FIELD(lean),
        RACER_FIELD(ground_pitch),
        RACER_FIELD(ground_roll),
        RACER_FIELD(steer_lean_input),
        RACER_FIELD(lean_gain),
        RACER_FIELD(lean_pose),
        RACER_FIELD(state_flags),
        RACER_FIELD(mode),
        RACER_FIELD(mode_step),
        RACER_FIELD(mode_sub_step),
        RACER_FIELD(mode_auxiliary),
        RACER_FIELD(trick_substate),
        RACER_FIELD(grab_buttons),
        RACER_FIELD(grab_released),
        RACER_FIELD(target_max_speed),
        RACER_FIELD(max_speed),
        RACER_FIELD(rank_speed_bonus),
        RACER_FIELD(finish_turn_side),
        RACER_FIELD(finish_turn_heading),
        RACER_FIELD(protection_frames),
        RACER_FIELD(surface_type),
        RACER_FIELD(previous_surface_type),
        RACER_FIELD(trigger_heading),
        RACER_FIELD(trigger_pitch),
        RACER_FIELD(crouch_frames),
        RACER_FIELD(motion_parts),
        RACER_FIELD(motion_part_count),
        RACER_FIELD(motion_clip_index),
        RACER_FIELD(motion_clip_start_offset),
        RACER_FIELD(motion_key_offset),
        RACER_FIELD(motion_clip_key_count),
        RACER_FIELD(motion_keys_left),
        RACER_FIELD(motion_key_hold),
        RACER_FIELD(motion_hold_left),
        RACER_FIELD(corner_ground_points),
        RACER_FIELD(shadow_vertices),
        RACER_FIELD(shadow_matrix),
        RACER_FIELD(corner_points),
        RACER_FIELD(previous_corner_points),
        RACER_FIELD(corner_contact_bits),
        RACER_FIELD(surface_index),
        RACER_FIELD(surface_progress),
        RACER_FIELD(lap_count),
        RACER_FIELD(rank),
        RACER_FIELD(projectile_hit_list),
        RACER_FIELD(shield_count),
        RACER_FIELD(item_kind),
        RACER_FIELD(item_sparkle_timer),
        RACER_FIELD(item_count),
        RACER_FIELD(action_kind),
        RACER_FIELD(action_item_sparkle_timer),
        RACER_FIELD(voice_cue_request),
        RACER_FIELD(start_random_byte),
        RACER_FIELD(start_window_frames),
        RACER_FIELD(homing_mark),
        RACER_FIELD(checkpoint_bits),
        RACER_FIELD(smoothed_path_offset),
        RACER_FIELD(jump_hint),
        RACER_FIELD(big_jump_request),
        RACER_FIELD(computer_trick_mask),
        RACER_FIELD(steer_smoothed),
        RACER_FIELD(computer_speed_state),
        RACER_FIELD(computer_action_cooldown),
        RACER_FIELD(computer_item_cooldown),
        RACER_FIELD(part_matrices),
        RACER_FIELD(score),
        RACER_FIELD(total_score),
        RACER_FIELD(coins_collected),
        RACER_FIELD(coin_total),
        RACER_FIELD(score_attack_hits),
        RACER_FIELD(score_attack_ring_total),
        RACER_FIELD(effect_countdown_578),
        RACER_FIELD(landing_recovery),
        RACER_FIELD(big_trick_landed),
        RACER_FIELD(progress_bonus),
        RACER_FIELD(board_sound_volume),
        RACER_FIELD(board_sound_kind),
        RACER_FIELD(board_sound_pitch),
        RACER_FIELD(speed_fan),
        RACER_FIELD(rumble_frames),
        RACER_FIELD(rumble_step),
        RACER_FIELD(rumble_kind),
        RACER_FIELD(replay_frame),
    };
    return fields;
}

// Exact match by linear search. An unknown name throws, so a misspelt field stops the test instead
// of touching some other address.
const NamedField& racer_field(std::string_view name) {
    for (const NamedField& f : racer_fields()) {
        if (f.name == name) return f;
    }
    throw std::invalid_argument("no RacePlayer field " + std::string(name));
}

namespace {
// "name" or "name[i]": the field and the address of the element.
std::pair<const NamedField*, GameAddr> element(GameAddr racer, std::string_view name) {
    // A bare name means element 0, so "position" and "position[0]" give the same address.
    uint32_t index = 0;
    if (auto open = name.find('['); open != std::string_view::npos) {
        // stoul stops at the first character that is not a digit, here the closing bracket. With
        // no digits after the opening bracket it throws std::invalid_argument.
        index = (uint32_t)std::stoul(std::string(name.substr(open + 1)));
        name = name.substr(0, open);
    }
    const NamedField& f = racer_field(name);
    // The end of the element must lie within the field. For 12 bytes of width 4, index 2 ends at
    // 12 and passes, while index 3 would end at 16 and throws.
    if ((index + 1) * f.width > f.bytes) throw std::out_of_range("element past " + f.name);
    return {&f, racer + f.offset + index * f.width};
}
} // namespace

void write_field(testkit::Rdram& rdram, GameAddr racer, std::string_view name, int64_t value) {
    auto [f, a] = element(racer, name);
    // The casts keep the low bits, so -1 in a 2-byte field is stored as 0xFFFF and larger values
    // are cut to the width. An array of records has its whole size as width, so one that is not 1,
    // 2 or 4 bytes long ends in the throw.
    switch (f->width) {
    case 1:
        rdram.w8(a, (uint8_t)value);
        break;
    case 2:
        rdram.w16(a, (uint16_t)value);
        break;
    case 4:
        rdram.w32(a, (uint32_t)value);
        break;
    default:
        throw std::invalid_argument(f->name + " is not a value");
    }
}

// Sign-extends from the field's width, whatever the field's declared type: 200 written to a 1-byte
// field reads back as -56. Mask the result when an unsigned value is wanted.
int64_t read_field(const testkit::Rdram& rdram, GameAddr racer, std::string_view name) {
    auto [f, a] = element(racer, name);
    switch (f->width) {
    case 1:
        return (int8_t)rdram.r8(a);
    case 2:
        return rdram.s16(a);
    case 4:
        return rdram.s32(a);
    default:
        throw std::invalid_argument(f->name + " is not a value");
    }
}

void plant_board_tuning(testkit::Rdram& rdram, GameAddr set, uint32_t board, const TuningRow& row) {
    // Rows lie tuning_row_size bytes apart and hold 16-bit values in sequence, so value 3 of board
    // 2 is at set + 2 * tuning_row_size + 6.
    for (uint32_t i = 0; i < row.size(); i++) rdram.w16(set + tuning_row_size * board + 2 * i, (uint16_t)row[i]);
}

void plant_character_tuning(testkit::Rdram& rdram, GameAddr set, uint32_t character, const TuningRow& row) {
    // Character rows have the same spacing and layout as board rows and begin
    // tuning_character_rows bytes into the set, so the board writer serves with a shifted base.
    plant_board_tuning(rdram, set + tuning_character_rows, character, row);
}

void plant_preview_start(testkit::Rdram& rdram, uint32_t preview, uint32_t racer, const PreviewStart& s) {
    using ps = mode_preview_start;
    const GameAddr e = mode_preview_start_address(preview, racer);
    // Coordinates are stored as the raw 32-bit words given, with no scaling; the unsigned casts
    // leave the bits of negative values unchanged.
    rdram.w32(e, ps::position[0], (uint32_t)s.x);
    rdram.w32(e, ps::position[1], (uint32_t)s.y);
    rdram.w32(e, ps::position[2], (uint32_t)s.z);
    rdram.w16(e, ps::surface_hint, (uint16_t)s.surface_hint);
    rdram.w16(e, ps::yaw, (uint16_t)s.yaw);
}

void plant_character_parts(testkit::Rdram& rdram, uint32_t character, const CharacterParts& parts) {
    using namespace drimzel::racers::motion;
    // Each character owns 0x400 bytes, so character 2 starts at 0x80400800 and planting one leaves
    // the others alone.
    const GameAddr area = character_arrays + 0x400 * character;
    // The spacing sets the limits: 64 links, 64 second links and 149 rest positions of 6 bytes fit
    // before the next array or the next character's area begins.
    const GameAddr links = area, seconds = area + 0x40, rest = area + 0x80;
    // The count is written as given and not derived from the array sizes, so a caller has to keep
    // them in agreement. The count table has one byte per character, the three pointer tables
    // four.
    rdram.w8(part_counts + character, parts.count);
    rdram.w32(part_links + 4 * character, links);
    rdram.w32(second_links + 4 * character, seconds);
    rdram.w32(rest_positions + 4 * character, rest);
    for (uint32_t i = 0; i < parts.links.size(); i++) rdram.w8(links + i, parts.links[i]);
    for (uint32_t i = 0; i < parts.second_links.size(); i++) rdram.w8(seconds + i, parts.second_links[i]);
    for (uint32_t i = 0; i < parts.rest.size(); i++) {
        // Three 16-bit values per part, 6 bytes in all: the y of part 2 is at rest + 14.
        for (uint32_t axis = 0; axis < 3; axis++) rdram.w16(rest + 6 * i + 2 * axis, (uint16_t)parts.rest[i][axis]);
    }
}

void plant_random_table(testkit::Rdram& rdram) {
    // Fills all 256 entries. The multiplier 167 is odd, so no byte value occurs twice; the table
    // begins 29, 196, 107.
    for (uint32_t i = 0; i < 256; i++) rdram.w8(drimzel::rng::table + i, random_entry(i));
}

std::vector<uint8_t> motion_bank_bytes(const std::vector<Clip>& clips) {
    // The offset table takes two bytes per clip and must be reserved first, because the size of
    // out is what gives each clip its start.
    std::vector<uint8_t> out(2 * clips.size());
    // Stores the high byte first. It takes an index instead of a pointer because out is resized
    // between calls, which may move its storage.
    auto put16 = [&](size_t at, int32_t v) {
        out[at] = (uint8_t)(v >> 8);
        out[at + 1] = (uint8_t)v;
    };
    for (size_t k = 0; k < clips.size(); k++) {
        // Table entries count 16-bit units, not bytes: with two clips the table is 4 bytes long,
        // so entry 0 is 2. The entry must be taken before the resize below, while out still ends
        // where clip k begins.
        put16(2 * k, (int32_t)(out.size() / 2));
        const size_t at = out.size();
        // Makes room for the 2-byte key count and the keys. The loop below writes 6 * 2 + 12 * 4 =
        // 60 bytes per key without gaps, so the layout relies on key_size being 60.
        out.resize(at + 2 + clips[k].size() * drimzel::racers::motion::key_size);
        put16(at, (int32_t)clips[k].size());
        size_t p = at + 2;
        for (const Key& key : clips[k]) {
            for (int16_t v : key.positions) {
                put16(p, v);
                p += 2;
            }
            for (const auto& word : key.rotations) {
                for (uint8_t b : word) out[p++] = b;
            }
        }
    }
    return out;
}

// Follows the layout of motion_bank_bytes, and the two must change together. The result is in
// bytes, unlike the table entries, and k must be below clips.size(). For k = 1 of two clips, the
// first with 3 keys, it is 4 + 2 + 3 * key_size + 2.
uint32_t clip_key_offset(const std::vector<Clip>& clips, uint32_t k) {
    uint32_t offset = 2 * (uint32_t)clips.size();
    for (uint32_t i = 0; i < k; i++) offset += 2 + (uint32_t)clips[i].size() * drimzel::racers::motion::key_size;
    return offset + 2;
}

void FakeClips::install() {
    testkit::fake(setRaceMotionAnimation, [this](uint8_t* rd, recomp_context* c) {
        auto [r, clip] = recomp::args<GameAddr, int32_t>(rd, c);
        // The clip id goes into the racer's own field, where the step fake below reads it back to
        // find the length.
        recomp::set(rd, r, rp::motion_clip_index, (int16_t)clip);
        started.push_back(clip);
        // Reset before the hook runs, so on_start sees 0. There is one counter for the whole
        // object: a start for any racer restarts it.
        steps = 0;
        if (on_start) on_start(clip);
    });
    testkit::fake(stepRaceMotionAnimationUntilEnd, [this](uint8_t* rd, recomp_context* c) {
        auto [r] = recomp::args<GameAddr>(rd, c);
        const int32_t clip = recomp::get(rd, r, rp::motion_clip_index);
        const auto it = length.find(clip);
        steps++;
        if (on_step) on_step(clip);
        // With length 3 the first two steps return 0, the third and later ones 1; lengths of 1 or
        // less end on the first step. The comparison comes after on_step, so a hook may change
        // steps or an existing length and affect this same step.
        recomp::ret(c, steps >= (it == length.end() ? default_length : it->second) ? 1 : 0);
    });
}

// A derived fixture that overrides this must call it before plant_bank, which allocates from the
// heap and writes to an asset slot prepared here.
void RacerTest::SetUp() {
    call(initRelocatableHeap);
    call(initMenuAssetHandles);
    call(initCallbackTaskScheduler, 0);
    plant_random_table(rdram);
    rdram.w16(drimzel::rng::frame_counter, 1);
    rdram.w16(drimzel::rng::main_counter, 0);
}

int16_t RacerTest::plant_bank(uint32_t racer, const std::vector<Clip>& clips) {
    const std::vector<uint8_t> bytes = motion_bank_bytes(clips);
    const int16_t handle = (int16_t)call(allocRelocatableHeapBlock, (uint32_t)bytes.size());
    EXPECT_GE(handle, 0);
    // The handle has to be in the slot before the next line, because bank_base finds the block
    // through the slot. A negative handle only records a test failure; EXPECT_GE does not stop the
    // function.
    rdram.w16(drimzel::assets::slot_address(drimzel::racers::motion::bank_slot(racer)), (uint16_t)handle);
    rdram.bytes(bank_base(racer), bytes);
    return handle;
}

// Resolves the handle afresh on each call. Blocks of a relocatable heap can move, so do not keep
// the address across calls that may allocate or free.
GameAddr RacerTest::bank_base(uint32_t racer) {
    const int16_t handle = rdram.s16(drimzel::assets::slot_address(drimzel::racers::motion::bank_slot(racer)));
    return (GameAddr)call(getRelocatableHeapBlockBase, (int32_t)handle);
}

std::vector<std::string> RacerTest::tasks() const {
    using namespace drimzel::callback_tasks;
    std::vector<std::string> out;
    // The list head is read like a task, through its own next field, and a next of 0 ends the
    // walk; an empty list gives an empty vector.
    for (GameAddr t = rdram.r32(list_head, task::next); t != 0; t = rdram.r32(t, task::next)) {
        const uint32_t fn = rdram.r32(t, task::function);
        // Two known entry functions get short names; any other shows as its address in decimal. A
        // line reads like "start(1,2):3", with category, priority and user id.
        std::string name = fn == entry::waitForRaceStartPlayerEffect   ? "start"
                           : fn == entry::initRaceUiBoardReversePrompt ? "prompt"
                                                                       : std::to_string(fn);
        char line[64];
        std::snprintf(line, sizeof line, "%s(%u,%u):%u", name.c_str(), rdram.r16(t, task::category),
                      rdram.r16(t, task::priority), rdram.r16(t, task::user_id));
        out.push_back(line);
    }
    return out;
}

} // namespace racerfix
