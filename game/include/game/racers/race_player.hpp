// The racer record: four RacePlayer records, one per racer of a race
// (players, computer racers, ghosts), with the state bits, the tuning tables
// and the start tables the racers' set-up reads.
#pragma once

#include <cstdint>

#include "game/engine/fixed_math.hpp"
#include "game/race/race_prompts.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::racers {

// MotionPart: one animated body part. Angles are 4096 a turn and are not
// wrapped; positions are key values << 14.
struct motion_part : recomp::Record<20> {
    static constexpr auto link = field<uint8_t>(0x00);        // parent part (parts 2 and up)
    static constexpr auto second_link = field<uint8_t>(0x01); // mirror part used in switch stance
    static constexpr auto rotation = array<int16_t, 3>(0x02); // x, y, z
    static constexpr auto position = array<int32_t, 3>(0x08); // x, y, z
};

// SpeedFanEffect: the speed fan's own record inside the racer
// (racers/racer_actions.hpp has its states and constants).
struct speed_fan_effect : recomp::Record<0x78> {
    static constexpr auto state = field<int16_t>(0x00);             // 0 off, 1 growing, 2 up
    static constexpr auto offset = array<int32_t, 3>(0x04);         // from the root part, in its frame
    static constexpr auto blade_offset = array<int32_t, 3>(0x10);   // blade hub from the base, in its frame
    static constexpr auto world_position = array<int32_t, 3>(0x1C); // of the base this frame
    static constexpr auto base = field<fixed::transform>(0x28);
    static constexpr auto blade = field<fixed::transform>(0x48);
    static constexpr auto yaw = field<int16_t>(0x68);
    static constexpr auto spin = field<int16_t>(0x6A);          // wraps as a 16-bit value
    static constexpr auto base_matrix = field<uint32_t>(0x6C);  // packed this frame, 0 when none
    static constexpr auto blade_matrix = field<uint32_t>(0x70); // packed this frame
    static constexpr auto scale = field<int16_t>(0x74);         // sixteenths, 1..16
    static constexpr auto rebuild = field<uint8_t>(0x76);       // pack the matrices again
};

// RacePlayer: 1548 bytes. A field is named for what it holds in every use;
// the other names it goes by follow in its comment. A work word that holds
// different things in different modes has a neutral name and one alias per
// use.
struct race_player : recomp::Record<0x60C> {
    static constexpr uint32_t part_count = 14;

    // Set by the race flow before the start (+0x004..+0x01B survive it).
    static constexpr auto racer_index = field<uint16_t>(0x000); // 0..3
    static constexpr auto is_computer_controlled = field<uint8_t>(0x004);
    static constexpr auto menu_choices = array<uint8_t, 3>(0x005); // the setup menus' choices
    // `menuPhase`: the set-up screens' byte of each player (the save record
    // screen reads racer 0's under this name). Each screen reads it under
    // its own alias, in its header: `race_setup::confirmed_flag` (1 once the
    // save record is confirmed), `character_select::confirmed` (1 once the
    // character is), `course_select::player::status` (the board choice's
    // `status::` codes), `shop::player::phase` (the shop's `menu_phase::`)
    // and `option_cards::leave_state` (racer 0: the cards' `leaving::`).
    static constexpr auto menu_phase = field<uint8_t>(0x008);
    static constexpr auto money = field<int32_t>(0x00C);           // the player's money in racer 0
    static constexpr auto character_index = field<uint8_t>(0x010); // 0..5
    static constexpr auto board_index = field<uint8_t>(0x011);     // 0..14
    static constexpr auto board_texture_index = field<uint8_t>(0x012);
    static constexpr auto is_active = field<uint8_t>(0x013);
    static constexpr auto is_ghost = field<int8_t>(0x014);
    static constexpr auto input_record_mode = field<uint8_t>(0x015);
    static constexpr auto input_playback_source = field<uint8_t>(0x016);
    static constexpr auto path_lane = field<uint8_t>(0x017);  // lane of the course look-ahead
    static constexpr auto win_count = field<uint16_t>(0x018); // races won in this race setup, at most 99
    static constexpr auto computer_action_chance = field<uint8_t>(0x01A);
    static constexpr auto computer_item_chance = field<uint8_t>(0x01B);

    static constexpr auto position = array<int32_t, 3>(0x01C);
    static constexpr auto draw_position = array<int32_t, 3>(0x028);
    static constexpr auto previous_position = array<int32_t, 3>(0x034);
    static constexpr auto velocity = array<int32_t, 3>(0x040);
    static constexpr auto ground_clearance = field<int32_t>(0x058);
    static constexpr auto base_height = field<int32_t>(0x05C);      // `collisionBaseY`
    static constexpr auto target_clearance = field<int32_t>(0x060); // `suspensionHeight`
    static constexpr auto corner_lift = field<int32_t>(0x064);      // `groundContactOffset`
    static constexpr auto body_height = field<int32_t>(0x068);
    static constexpr auto body_rotation = array<int16_t, 3>(0x06C); // `trickRotationX`, Y, Z
    static constexpr auto board_up_speed = field<int32_t>(0x074);   // `riseVelocityLimit`
    // `modeParam0`: the running mode's work word; every mode entry sets it
    // afresh, and each mode reads it under one of the aliases below.
    static constexpr auto mode_param0 = field<int32_t>(0x07C);
    static constexpr auto jump_impulse = mode_param0;                  // mode 0's take-off: the jump's upward speed
    static constexpr auto trick_progress = mode_param0;                // aerial tricks: `trickProgress`
    static constexpr auto trick_sine_argument = field<int16_t>(0x07E); // trick_progress's low half
    static constexpr auto mode_timer = mode_param0;   // hit, fall and crash modes, the finish's wait: frames left
    static constexpr auto ride_counter = mode_param0; // course-object rides: frames left in the sub-state
    static constexpr auto pose_timer = mode_param0;   // finish poses: frames the clip's last frame is held
    static constexpr auto lean_target = mode_param0;  // the finish turn: signed lean target, ±31
    // `modeParam1`: the running mode's second work word, read under one
    // alias per mode; the entries of modes 22 and 29 clear it. Course-object
    // rides: the step along the heading (while aligning, the turn's divisor);
    // the slide falls (modes 28, 9): the surface respawned at; the launch
    // recovery (mode 12): 0 at entry, `recover_lifted` on each frame in the
    // air (nothing reads it).
    static constexpr auto mode_param1 = field<int32_t>(0x080);
    static constexpr auto ride_speed = mode_param1;
    static constexpr auto fall_spawn_surface = mode_param1;
    static constexpr auto recover_lift = mode_param1;
    static constexpr auto held_input = field<uint32_t>(0x084);    // `buttonsHeld`
    static constexpr auto pressed_input = field<uint32_t>(0x088); // `buttonsPressed`
    static constexpr auto previous_input = field<uint32_t>(0x08C);
    static constexpr auto stick_x = field<int8_t>(0x090);
    static constexpr auto stick_y = field<int8_t>(0x091);
    static constexpr auto fakie_switch_counter = field<int8_t>(0x092);
    static constexpr auto turnaround_frames = field<int8_t>(0x093);
    static constexpr auto part_transforms = array<fixed::transform, part_count>(0x094);

    // Tuning (applyRacePlayerTuning).
    static constexpr auto local_forward_speed = field<int32_t>(0x254); // `localForwardVelocity`
    static constexpr auto local_lateral_speed = field<int32_t>(0x258); // `localSideVelocity`
    static constexpr auto base_max_speed = field<int32_t>(0x25C);
    static constexpr auto gravity = field<int32_t>(0x260);             // `groundGravity`
    static constexpr auto trick_gravity = field<int32_t>(0x264);       // `airGravity`
    static constexpr auto steer_gain = field<int32_t>(0x268);          // tuning value 3 (`tuningValue3`)
    static constexpr auto turn_factor_back = field<int32_t>(0x26C);    // at carve level 63; value 5 (`tuningValue5`)
    static constexpr auto turn_factor_forward = field<int32_t>(0x270); // at carve level 31; value 6 (`tuningValue6`)
    static constexpr auto lateral_friction = field<int32_t>(0x274);    // `sideFriction`
    static constexpr auto forward_drag = field<int32_t>(0x278);        // moving forwards (`backwardFriction`)
    static constexpr auto backward_drag = field<int32_t>(0x27C);       // moving backwards (`forwardFriction`)
    static constexpr auto collision_radius = field<int32_t>(0x280);
    static constexpr auto collision_height = field<int32_t>(0x284);
    static constexpr auto part_frame_angles = array<int16_t, 3>(0x288);
    static constexpr auto projected_position = array<int32_t, 3>(0x290);
    static constexpr auto frame_speed_xz = field<int32_t>(0x29C); // `frameDistance`

    // Tricks and hits.
    static constexpr auto trick_start_frames = field<int16_t>(0x2A0);
    static constexpr auto grab_score = field<int16_t>(0x2A2);
    static constexpr auto grab_hold_frames = field<int16_t>(0x2A4);
    static constexpr auto trick_class = field<int16_t>(0x2A6);
    static constexpr auto gesture_wait_state = array<int16_t, 6>(0x2A8);
    static constexpr auto gesture_step = array<int16_t, 6>(0x2B4);
    static constexpr auto trick_attack_points = field<int16_t>(0x2C0);
    static constexpr auto trick_attack_count = field<int8_t>(0x2C3);
    static constexpr auto trick_class_mask = field<uint16_t>(0x2C4);
    static constexpr auto pending_hit_flags = field<uint16_t>(0x2C6);   // `pendingHitBits`
    static constexpr auto collision_velocity_x = field<int32_t>(0x2C8); // `impactVelocity`
    static constexpr auto collision_velocity_z = field<int32_t>(0x2CC);
    static constexpr auto last_attacker_index = field<int16_t>(0x2D2);        // `hitAttacker`
    static constexpr auto item_steal_cooldown_frames = field<int16_t>(0x2D4); // `knockdownGraceTimer`
    static constexpr auto part_scale_y = field<int16_t>(0x2D6);               // `collisionScale`
    static constexpr auto attached_sparkle_count = field<int16_t>(0x2D8);
    static constexpr auto speed_fan_frames = field<int16_t>(0x2DA);        // `speedFanTimer`
    static constexpr auto speed_fan_switch_stance = field<uint8_t>(0x2DC); // `speedFanForward`
    static constexpr auto hit_angle = field<int16_t>(0x2DE);
    static constexpr auto hit_velocity_x = field<int32_t>(0x2E0); // `knockbackVelocity`
    static constexpr auto hit_velocity_z = field<int32_t>(0x2E4);
    static constexpr auto respawn_surface = field<int16_t>(0x2E8);

    // Attitude and mode.
    static constexpr auto pitch = field<int16_t>(0x2EA); // `pitchAngle`
    static constexpr auto yaw = field<int16_t>(0x2EC);   // `heading`
    static constexpr auto lean = field<int16_t>(0x2EE);  // `rollAngle`
    static constexpr auto ground_pitch = field<int16_t>(0x2F0);
    static constexpr auto ground_roll = field<int16_t>(0x2F4);
    static constexpr auto steer_lean_input = field<int16_t>(0x2F6);
    static constexpr auto lean_gain = field<int16_t>(0x2F8); // `carveLevel`
    static constexpr auto lean_pose = field<int16_t>(0x2FA);
    static constexpr auto state_flags = field<uint32_t>(0x2FC);
    static constexpr auto mode = field<int16_t>(0x300);
    static constexpr auto mode_step = field<int16_t>(0x302);
    static constexpr auto mode_sub_step = field<int16_t>(0x304);
    static constexpr auto mode_auxiliary = field<int16_t>(0x306);
    static constexpr auto trick_substate = field<int16_t>(0x308);
    static constexpr auto grab_buttons = field<int16_t>(0x30A);
    static constexpr auto grab_released = field<int16_t>(0x30C);
    static constexpr auto target_max_speed = field<int32_t>(0x310); // `topSpeedTarget`
    static constexpr auto max_speed = field<int32_t>(0x314);        // `topSpeed`
    static constexpr auto rank_speed_bonus = field<int32_t>(0x318);
    static constexpr auto finish_turn_side = field<int16_t>(0x31C);
    static constexpr auto finish_turn_heading = field<int16_t>(0x31E);
    static constexpr auto protection_frames = field<int16_t>(0x320);
    static constexpr auto surface_type = field<uint8_t>(0x330);
    static constexpr auto previous_surface_type = field<uint8_t>(0x331);
    static constexpr auto trigger_heading = field<int16_t>(0x332);
    static constexpr auto trigger_pitch = field<int16_t>(0x334);
    static constexpr auto crouch_frames = field<int16_t>(0x336);

    // Motion animation. Body part 0's rotation is also known as `attitudeOffset`
    // (+0x33A), its position as `bodyPivot` (+0x340).
    static constexpr auto motion_parts = array<motion_part, part_count>(0x338);
    static constexpr auto motion_part_count = field<int16_t>(0x450);
    static constexpr auto motion_clip_index = field<int16_t>(0x452); // `motionAnimation`
    static constexpr auto motion_clip_start_offset = field<int32_t>(0x454);
    static constexpr auto motion_key_offset = field<int32_t>(0x458);
    static constexpr auto motion_clip_key_count = field<int16_t>(0x45C);
    static constexpr auto motion_keys_left = field<int16_t>(0x45E);
    static constexpr auto motion_key_hold = field<int16_t>(0x464);
    static constexpr auto motion_hold_left = field<int16_t>(0x466);

    // Board corners and the course, four corners of x, y, z each.
    static constexpr auto corner_ground_points = array<int32_t, 12>(0x468);
    static constexpr auto shadow_vertices = field<uint32_t>(0x498);
    static constexpr auto shadow_matrix = field<uint32_t>(0x49C);
    static constexpr auto corner_points = array<int32_t, 12>(0x4A0); // `boardEdgePoints`
    static constexpr auto previous_corner_points = array<int32_t, 12>(0x4D0);
    static constexpr auto corner_contact_bits = field<uint8_t>(0x500); // `edgeContactBits`
    // `surfaceIndex`: the course surface the racer is on, which is also its
    // course section (checkpoint index) and the hint every surface search
    // starts from (`surfaceHint`).
    static constexpr auto surface_index = field<int16_t>(0x502);
    static constexpr auto surface_progress = field<int32_t>(0x504); // `courseProgress`
    static constexpr auto lap_count = field<int8_t>(0x508);
    static constexpr auto rank = field<uint8_t>(0x509); // `raceRank`
    // `projectileHitList`: head of this frame's list of the hit spheres of the
    // racer's projectiles and shields (the item sphere list); cleared at the
    // start of every racer frame.
    static constexpr auto projectile_hit_list = field<int32_t>(0x50C);

    // Items, actions, start and checkpoints.
    static constexpr auto shield_count = field<int16_t>(0x510);
    static constexpr auto item_kind = field<uint8_t>(0x512); // `heldItem`
    static constexpr auto item_sparkle_timer = field<int8_t>(0x513);
    static constexpr auto item_count = field<uint8_t>(0x514);  // `heldItemUses`
    static constexpr auto action_kind = field<uint8_t>(0x515); // `heldActionItem`
    static constexpr auto action_item_sparkle_timer = field<int8_t>(0x516);
    // `voiceCueRequest`: the mode handler queues voice cue 5; set on an
    // attacker whose hit landed (`hitLanded`), cleared after the handler.
    static constexpr auto voice_cue_request = field<uint8_t>(0x517);
    // Drawn at the start; randomNextObject advances it as the racer's own
    // random counter (`objectRandomCounter`).
    static constexpr auto start_random_byte = field<uint8_t>(0x518);
    static constexpr auto start_window_frames = field<uint8_t>(0x519); // `startCountdown`
    // The homing mark: set for the racer a homing item or a ghost steers at,
    // cleared after the mode handler. It fires a computer racer's protection
    // (`actionTrigger`) and the race start effect's trigger.
    static constexpr auto homing_mark = field<uint8_t>(0x51A);
    static constexpr auto checkpoint_bits = field<uint32_t>(0x51C);
    static constexpr auto smoothed_path_offset = field<int32_t>(0x520);
    // `jumpHint`: 1 in a frame in which a checkpoint event fired
    // (`checkpointReached`); a computer racer then jumps with full impulse.
    static constexpr auto jump_hint = field<uint8_t>(0x524);
    static constexpr auto big_jump_request = field<uint8_t>(0x525);
    static constexpr auto computer_trick_mask = field<int8_t>(0x527);
    static constexpr auto steer_smoothed = field<int8_t>(0x528);
    static constexpr auto pace_behaviour = field<int8_t>(0x529); // 0 none, 1 follow pace_target, 2 hold back
    static constexpr auto computer_speed_state = field<uint8_t>(0x52A);
    static constexpr auto pace_target = field<int8_t>(0x52B); // the racer a behaviour 1 follows
    static constexpr auto computer_action_cooldown = field<uint8_t>(0x52C);
    static constexpr auto computer_item_cooldown = field<uint8_t>(0x52D);
    static constexpr auto part_matrices = array<uint32_t, part_count>(0x530);

    // Score, sounds, speed fan, rumble, replay.
    static constexpr auto score = field<int32_t>(0x568);
    static constexpr auto total_score = field<int32_t>(0x56C); // `scoreTotal`
    static constexpr auto coins_collected = field<int16_t>(0x570);
    static constexpr auto coin_total = field<int16_t>(0x572);
    static constexpr auto score_attack_hits = field<int16_t>(0x574);
    static constexpr auto score_attack_ring_total = field<int16_t>(0x576);
    static constexpr auto effect_countdown_578 = field<int16_t>(0x578); // `triggerCooldown`
    static constexpr auto landing_recovery = field<int8_t>(0x57A);
    // `bigTrickLanded`: a class 9+ trick or a grab landed; mode 0's entry cheers.
    // Cleared after the mode handler (`clearedAfterMode57B`).
    static constexpr auto big_trick_landed = field<uint8_t>(0x57B);
    static constexpr auto progress_bonus = field<int16_t>(0x57C);     // `rampRideOrder`
    static constexpr auto meter_position = field<int16_t>(0x57E);     // 0..128 down the progress meter
    static constexpr auto meter_icon_counter = field<int8_t>(0x580);  // the meter icon's frame, 0..5
    static constexpr auto board_sound_volume = field<int16_t>(0x582); // `loopSoundVolume`
    static constexpr auto board_sound_kind = field<int16_t>(0x584);   // `loopSoundId`
    static constexpr auto board_sound_pitch = field<float>(0x588);    // `loopSoundPitch`
    static constexpr auto speed_fan = field<speed_fan_effect>(0x58C);
    static constexpr auto rumble_frames = field<int16_t>(0x604);
    static constexpr auto rumble_step = field<int16_t>(0x606);
    static constexpr auto rumble_kind = field<uint8_t>(0x608); // `rumblePattern`
    static constexpr auto replay_frame = field<int16_t>(0x60A);

    // The start keeps +0x000..+0x01B and clears the rest.
    static constexpr uint32_t cleared_from = position.offset();
};

constexpr uint32_t racers = 0x80121D80u;
constexpr uint32_t racer_count = 4;
constexpr uint32_t racer_address(uint32_t i) { return racers + race_player::size * i; }

// `stateFlags` bits (race_player::state_flags).
namespace state_flag {
constexpr uint32_t no_ground_contact = 0x1; // no ground contact at the last surface contact test
constexpr uint32_t keep_body_rotation = 0x2;
constexpr uint32_t keep_pitch = 0x4;
constexpr uint32_t takeoff_grace = 0x8;
constexpr uint32_t jump_held = 0x10;
constexpr uint32_t ramp_takeoff = 0x20;
constexpr uint32_t finished = 0x40;
constexpr uint32_t part_matrices_built = 0x80;
constexpr uint32_t shadow_built = 0x100;
constexpr uint32_t no_surface_push = 0x200; // surface types 17..24; `airborne` to the mode handlers
constexpr uint32_t switch_stance = 0x400;
constexpr uint32_t trick_pose = 0x800; // cleared at the start of every racer frame
constexpr uint32_t no_finish = 0x1000; // riding a course object
constexpr uint32_t hit_reaction = 0x2000;
constexpr uint32_t wide_wall_radius = 0x7C000;
constexpr uint32_t terrain_fall = 0x40000;
constexpr uint32_t viewport_fade = 0x80000;
// Flattened (mode 24): the collision volumes scaled by part_scale_y / 8, no
// body collisions, the body parts squashed, the meter icon runs its frames.
constexpr uint32_t flattened = 0x200000;
// Weakened (mode 25): spin-out cues land without their direction and speed
// test, the protection frames end, and the draw shows the board only
// (`body hidden`).
constexpr uint32_t weakened = 0x400000;
constexpr uint32_t lean_follows_ground = 0x1000000;
constexpr uint32_t trigger_volume = 0x2000000; // one frame: surface type 11, board sound kind 4
constexpr uint32_t progress_bonus = 0x4000000;
constexpr uint32_t finish_pose = 0x8000000;
} // namespace state_flag

// `racerTuningTables`: two sets of board rows (by board_index) followed by
// character rows (by character_index), nine s16 a row. The second set is
// used in title demo races and mode previews.
constexpr uint32_t tuning_tables = 0x800DC5E0u;
constexpr uint32_t demo_tuning_tables = 0x800DC770u;
constexpr uint32_t tuning_character_rows = 0x110;
constexpr uint32_t tuning_values = 9;
constexpr uint32_t tuning_row_size = 2 * tuning_values;

// `modePreviewStartTable`: for preview p (1..11) one entry per racer.
constexpr uint32_t mode_preview_start_table = 0x800DE918u;
struct mode_preview_start : recomp::Record<16> {
    static constexpr auto position = array<int32_t, 3>(0x0); // y is replaced by the course height
    static constexpr auto surface_hint = field<int16_t>(0xC);
    static constexpr auto yaw = field<int16_t>(0xE);
};
constexpr uint32_t mode_preview_count = 11;
constexpr uint32_t mode_preview_start_address(uint32_t preview, uint32_t racer) {
    return mode_preview_start_table + (preview - 1) * racer_count * mode_preview_start::size +
           racer * mode_preview_start::size;
}

// Entries of the tasks the start creates.
namespace entry {
constexpr uint32_t waitForRaceStartPlayerEffect = 0x800545D0u;
constexpr uint32_t initRaceUiBoardReversePrompt = race::vram::initRaceUiBoardReversePrompt;
} // namespace entry

} // namespace drimzel::racers

extern "C" {
void initRacePlayers(uint8_t* rdram, recomp_context* ctx);
void initRacePlayer(uint8_t* rdram, recomp_context* ctx);
void applyRacePlayerTuning(uint8_t* rdram, recomp_context* ctx);
}
