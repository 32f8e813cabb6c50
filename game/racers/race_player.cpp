// The start of a race: every racer record numbered, each active one cleared
// and placed at its start with its tuning, items and start tasks.
#include "game/racers/race_player.hpp"

#include "game/engine/callback_tasks.hpp"
#include "game/engine/random.hpp"
#include "game/race/session.hpp"
#include "game/racers/motion.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::racers;
using recomp::GameAddr;
using rp = race_player;
namespace race = drimzel::race;

// Neighbours the start calls.
extern "C" {
void findRaceCourseSurfaceFromHint(uint8_t* rdram, recomp_context* ctx);
void getRaceCourseSurfaceHeight(uint8_t* rdram, recomp_context* ctx);
void setRaceCameraMode(uint8_t* rdram, recomp_context* ctx);
}

namespace {

// Default z for a start; initRacePlayer can replace it three times, for course 9, for a training
// lesson and for a mode preview, in that order.
constexpr int32_t start_z = -0x200000;
constexpr int32_t course9_start_z = -0xBD0000;
// Indexed by racer and used only when the race has exactly 4 racers. The x values lie 0x180000
// apart, with racers 0 and 1 inside and 2 and 3 outside.
constexpr int32_t lanes[racer_count] = {-0xC0000, 0xC0000, -0x240000, 0x240000};
// Serves twice: as the target clearance, and as the height added to the surface, so outside the
// title demo a racer starts at the clearance it aims for.
constexpr int32_t start_clearance = 0x40000;

// Training course starts by lesson; lessons 7 and 8 place each racer.
struct LessonStart {
    // Signed coordinates kept as raw bit patterns: 0xDB870B2D is negative once cast to int32_t.
    // There is no y, because the height is taken from the course surface.
    uint32_t x, z;
    int16_t yaw, surface_index;
};
constexpr LessonStart lesson1 = {0xDB870B2Du, 0xE72C26D8u, 1406, 52};
constexpr LessonStart lessons2to5 = {0xAE2B01F4u, 0xD6C4D18Au, 4053, 150};
constexpr LessonStart lesson6 = {0xC183C5F9u, 0xCE51B844u, 2451, 174};
constexpr LessonStart lessons7and8[racer_count] = {
    {0x008FC2BAu, 0xFC4A83D8u, 3965, 4},
    {0x017C2FC4u, 0xFA1B250Eu, 143, 7},
    {0x012FA8E0u, 0xF9850FD2u, 258, 8},
    {0x00C2C658u, 0xFA155B82u, 143, 7},
};
constexpr LessonStart lesson9 = {0xFEAFF7CDu, 0xF62C899Du, 565, 14};

// Returns null for 0 and for lessons without a start of their own, and the caller then leaves the
// placement alone.
const LessonStart* lesson_start(uint32_t lesson, uint32_t racer) {
    switch (lesson) {
    case 1:
        return &lesson1;
    case 2:
    case 3:
    case 4:
    case 5:
        return &lessons2to5;
    case 6:
        return &lesson6;
    case 7:
    case 8:
        return &lessons7and8[racer & 3];
    case 9:
        return &lesson9;
    default:
        return nullptr;
    }
}

void set_position(uint8_t* rdram, GameAddr racer, int32_t x, int32_t y, int32_t z) {
    recomp::set(rdram, racer, rp::position[0], x);
    recomp::set(rdram, racer, rp::position[1], y);
    recomp::set(rdram, racer, rp::position[2], z);
}

// With both positions equal, the difference between them is zero. It has to run again whenever the
// start is moved.
void keep_previous_position(uint8_t* rdram, GameAddr racer) {
    for (uint32_t i = 0; i < 3; i++)
        recomp::set(rdram, racer, rp::previous_position[i], recomp::get(rdram, racer, rp::position[i]));
}

// The items and actions of a main-menu mode preview.
void give_preview_items(uint8_t* rdram, GameAddr racer, uint32_t preview, uint32_t index) {
    // Previews 1 to 5 are the item kind itself. 0 and values above 11 match no branch and leave
    // items and actions as they were.
    if (preview >= 1 && preview <= 5) {
        recomp::set(rdram, racer, rp::item_kind, (uint8_t)preview);
        recomp::set(rdram, racer, rp::item_count, 3);
    } else if (preview >= 6 && preview <= 9) {
        // Previews 6 to 9 become action kinds 1 to 4, so preview 8 gives action 3.
        recomp::set(rdram, racer, rp::action_kind, (uint8_t)(preview - 5));
    } else if (preview == 10) {
        recomp::set(rdram, racer, rp::action_kind, 5);
        // Racer 0 is left out and keeps the score it had.
        if (index != 0) recomp::set(rdram, racer, rp::score, 5000);
    } else if (preview == 11) {
        recomp::set(rdram, racer, rp::action_kind, (uint8_t)(index == 2 ? 3 : 6));
        recomp::set(rdram, racer, rp::item_kind, 1);
        recomp::set(rdram, racer, rp::item_count, 3);
    }
}

} // namespace

// Inactive records are numbered too. The numbering comes first because initRacePlayer reads
// racer_index from the record instead of taking it as an argument.
HOST_FUNC(initRacePlayers) {
    for (uint32_t i = 0; i < racer_count; i++) recomp::set(rdram, racer_address(i), rp::racer_index, (uint16_t)i);
    for (uint32_t i = 0; i < racer_count; i++) {
        if (recomp::get(rdram, racer_address(i), rp::is_active) != 0)
            recomp::call(rdram, ctx, initRacePlayer, racer_address(i));
    }
}

// Placement is layered: lane, course 9, lesson, then preview, each writing over the one before.
// Only after that are the surface and height looked up, so a new kind of start belongs above that
// lookup.
HOST_FUNC(initRacePlayer) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    // Fields below cleared_from survive. The racer's index, its computer flag and its board and
    // character choices are read after this loop, so they must stay below that offset.
    for (uint32_t off = rp::cleared_from; off < rp::size; off++) recomp::store_b(rdram, racer + off, 0);
    recomp::call(rdram, ctx, initRaceMotionModelParts, racer);
    recomp::call(rdram, ctx, setRaceMotionAnimation, racer, 1);

    const uint16_t index = recomp::get(rdram, racer, rp::racer_index);
    const bool computer = recomp::get(rdram, racer, rp::is_computer_controlled) != 0;
    const uint8_t mode = recomp::get(rdram, race::game_mode);
    const bool title_demo = recomp::get(rdram, race::title_demo_race_flag) != 0;
    const uint32_t preview = recomp::get(rdram, race::mode_preview_race_flag);

    const int32_t lane_x = recomp::get(rdram, race::racer_count) == 4 ? lanes[index & 3] : 0;
    set_position(rdram, racer, lane_x, 0, start_z);
    keep_previous_position(rdram, racer);
    recomp::set(rdram, racer, rp::target_clearance, start_clearance);
    recomp::set(rdram, racer, rp::collision_radius, 0x80000);
    recomp::set(rdram, racer, rp::collision_height, 0xE0000);
    // Must come before the computer's friction below, which replaces a value this call writes, and
    // before the two drags are compared for the prompt.
    recomp::call(rdram, ctx, applyRacePlayerTuning, racer);
    if (computer) {
        // Computer racers drop the tuned friction for a fixed one: 0xC0000 for character 5,
        // 0x10000 for the others.
        recomp::set(rdram, racer, rp::lateral_friction,
                    recomp::get(rdram, racer, rp::character_index) == 5 ? 0xC0000 : 0x10000);
    }
    if (mode == 2) recomp::set(rdram, racer, rp::action_kind, 1);
    if (!computer) recomp::set(rdram, racer, rp::start_window_frames, 6);
    if (mode == 1 && recomp::get(rdram, race::race_type) == 1) recomp::set(rdram, racer, rp::shield_count, 10);
    if (recomp::get(rdram, race::course_id) == 9) recomp::set(rdram, racer, rp::position[2], course9_start_z);
    recomp::set(rdram, racer, rp::body_height, 0xC0000);

    // Only for a human racer that is no ghost, with the camera lock clear, and whose tuning gives
    // different drags forward and backward. Equal drags start no prompt task.
    if (!computer && recomp::get(rdram, racer, rp::is_ghost) == 0 && recomp::get(rdram, race::camera_lock) == 0 &&
        recomp::get(rdram, racer, rp::backward_drag) != recomp::get(rdram, racer, rp::forward_drag)) {
        recomp::call(rdram, ctx, createCallbackTaskWithUserIdPreservingArgs, entry::initRaceUiBoardReversePrompt,
                     (uint16_t)0, (uint16_t)100, index);
    }
    if (title_demo) {
        recomp::set(rdram, racer, rp::item_kind, (uint8_t)(index == 0 ? 3 : 5));
        recomp::set(rdram, racer, rp::item_count, 3);
        recomp::set(rdram, racer, rp::action_kind, 1);
    }
    // Replaces x, z, yaw and the surface index; the index then serves as the hint for the surface
    // search below.
    if (const LessonStart* s = lesson_start(recomp::get(rdram, race::training_course_flag), index)) {
        recomp::set(rdram, racer, rp::position[0], (int32_t)s->x);
        recomp::set(rdram, racer, rp::position[2], (int32_t)s->z);
        recomp::set(rdram, racer, rp::yaw, s->yaw);
        recomp::set(rdram, racer, rp::surface_index, s->surface_index);
    }
    give_preview_items(rdram, racer, preview, index);
    if (preview != 0) {
        using ps = mode_preview_start;
        const GameAddr e = mode_preview_start_address(preview, index);
        // The y stored here does not last, since the surface height replaces it below.
        set_position(rdram, racer, recomp::get(rdram, e, ps::position[0]), recomp::get(rdram, e, ps::position[1]),
                     recomp::get(rdram, e, ps::position[2]));
        recomp::set(rdram, racer, rp::surface_index, recomp::get(rdram, e, ps::surface_hint));
        recomp::set(rdram, racer, rp::yaw, recomp::get(rdram, e, ps::yaw));
    }

    const int32_t x = recomp::get(rdram, racer, rp::position[0]);
    const int32_t z = recomp::get(rdram, racer, rp::position[2]);
    // The stored index goes in only as a hint; the surface found for the final x and z replaces
    // it.
    const int16_t surface = (int16_t)recomp::call(rdram, ctx, findRaceCourseSurfaceFromHint,
                                                  recomp::get(rdram, racer, rp::surface_index), x, z);
    recomp::set(rdram, racer, rp::surface_index, surface);
    const int32_t height = recomp::call(rdram, ctx, getRaceCourseSurfaceHeight, surface, x, z);
    // A surface height of 0x120000 puts the racer at 0x160000, or at 0x120000 itself in the title
    // demo.
    recomp::set(rdram, racer, rp::position[1], recomp::add32(height, title_demo ? 0 : start_clearance));
    // Needed a second time, as the position may have changed on all three axes since the first
    // copy.
    keep_previous_position(rdram, racer);

    // One draw from the main random sequence for each racer set up, in index order; only the low
    // byte is kept. Another draw here would shift the numbers that follow.
    recomp::set(rdram, racer, rp::start_random_byte, (uint8_t)recomp::call(rdram, ctx, randomNextMain));
    recomp::call(rdram, ctx, setRaceCameraMode, (int32_t)index, 1);
    if (!title_demo && mode == 0) {
        recomp::call(rdram, ctx, createCallbackTaskWithUserId, entry::waitForRaceStartPlayerEffect, (uint16_t)0,
                     (uint16_t)1, index);
    }
}

// Each tuned value is the sum of the same entry in the board's row and the character's row,
// shifted to the scale of its field. Title demos and mode previews read their own set of tables.
HOST_FUNC(applyRacePlayerTuning) {
    auto [racer] = recomp::args<GameAddr>(rdram, ctx);
    const bool demo_set =
        recomp::get(rdram, race::title_demo_race_flag) != 0 || recomp::get(rdram, race::mode_preview_race_flag) != 0;
    const GameAddr set = demo_set ? demo_tuning_tables : tuning_tables;
    const GameAddr board = set + tuning_row_size * recomp::get(rdram, racer, rp::board_index);
    const GameAddr character =
        set + tuning_character_rows + tuning_row_size * recomp::get(rdram, racer, rp::character_index);
    // Entries are signed 16-bit values. The sum is made unsigned so that shifting a negative one
    // left is well defined: -3 + 1 = -2, shifted by 4, gives -32.
    auto sum = [&](uint32_t i) {
        return (uint32_t)((int32_t)recomp::mem_h(rdram, board + 2 * i) +
                          (int32_t)recomp::mem_h(rdram, character + 2 * i));
    };
    auto scaled = [&](uint32_t i, int shift) { return (int32_t)(sum(i) << shift); };
    // Both speeds start from entry 0, the only one shifted by 8: a sum of 0x100 becomes 0x10000.
    recomp::set(rdram, racer, rp::base_max_speed, scaled(0, 8));
    recomp::set(rdram, racer, rp::max_speed, scaled(0, 8));
    recomp::set(rdram, racer, rp::gravity, scaled(1, 4));
    recomp::set(rdram, racer, rp::trick_gravity, scaled(2, 4));
    recomp::set(rdram, racer, rp::steer_gain, scaled(3, 0));
    recomp::set(rdram, racer, rp::lateral_friction, scaled(4, 4));
    recomp::set(rdram, racer, rp::turn_factor_back, scaled(5, 4));
    recomp::set(rdram, racer, rp::turn_factor_forward, scaled(6, 4));
    recomp::set(rdram, racer, rp::forward_drag, scaled(7, 4));
    recomp::set(rdram, racer, rp::backward_drag, scaled(8, 4));
}
