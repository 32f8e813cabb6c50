/*
 * Writes into a synthetic ROM the function pointers, tuning rows, board probes and course data
 * that racer code reads at fixed addresses. plant_road_racers is the entry point: it walks
 * road_racer_code_tables to write one pointer per listed function, then calls three helpers for
 * the remaining data. Blocks reached through pointers are laid out one after another from
 * path_lines, with event_list and effect_types derived from it, so growing one block moves those
 * behind it.
 */
#include "testkit/road_racers.hpp"

#include "game/engine/race_assets.hpp"
#include "game/items/motion_effects.hpp"
#include "game/race/race_hud.hpp"
#include "game/racers/airborne.hpp"
#include "game/racers/hit_modes.hpp"
#include "game/racers/racer_update.hpp"
#include "game/racers/rankings.hpp"
#include "game/racers/rides.hpp"
#include "game/racers/surface_contact.hpp"
#include "testkit/bytes.hpp"
#include "testkit/fixed_tables.hpp"
#include "testkit/road_course.hpp"

namespace testkit {

namespace {

namespace rc = drimzel::racers;

// The name is turned into a string by the preprocessor, so the function itself is not referenced
// and a misspelt name still compiles. It is undefined after the last table to keep a one-letter
// macro from replacing an F in the code below.
#define F(name, address)                                                                                               \
    RacerFunction { #name, address }

// Entry i of each table is the function of index i.
const std::vector<RacerFunction> mode_handler_entries = {
    F(updateRacePlayerMode00Grounded, 0x8008D09C),
    F(updateRacePlayerMode01JumpStart, 0x8008DC2C),
    F(dispatchRacePlayerAirborneMode, 0x8008DFD0),
    F(updateRacePlayerMode03Nudge, 0x80092E58),
    F(updateRacePlayerMode04Spinout, 0x80093144),
    F(updateRacePlayerMode05SpinoutStun, 0x80093304),
    F(updateRacePlayerMode06TerrainFall, 0x800936D4),
    F(dispatchRacePlayerMode07CourseObject, 0x80095300),
    F(updateRacePlayerMode08SpinoutRecover, 0x800934EC),
    F(updateRacePlayerMode09TerrainCrash, 0x80093E0C),
    F(updateRacePlayerMode10TerrainCrashSlide, 0x80094288),
    F(updateRacePlayerMode11LaunchHit, 0x8009469C),
    F(updateRacePlayerMode12LaunchRecover, 0x80094480),
    F(updateRacePlayerMode13AerialTrick, 0x8008F568),
    F(updateRacePlayerMode14PushHit, 0x8009491C),
    F(updateRacePlayerMode15AerialTrick, 0x8008F6C8),
    F(updateRacePlayerMode16AerialTrick, 0x8008F82C),
    F(updateRacePlayerMode17AerialTrick, 0x8008F9CC),
    F(updateRacePlayerMode18AerialTrick, 0x8008FB6C),
    F(updateRacePlayerMode19AerialTrick, 0x8008FD2C),
    F(updateRacePlayerMode20AerialTrick, 0x8008FEEC),
    F(updateRacePlayerMode21AerialTrick, 0x800900B0),
    F(updateRacePlayerMode22Airborne, 0x8008DE1C),
    F(updateRacePlayerMode23ItemSteal, 0x80094A94),
    F(updateRacePlayerMode24HeavyKnockdown, 0x80094BEC),
    F(updateRacePlayerMode25SpinHit, 0x80094DF8),
    F(updateRacePlayerMode26Tumble, 0x80094808),
    F(updateRacePlayerMode27Slide, 0x80094FF4),
    F(updateRacePlayerMode28TerrainFallWithItemEffect, 0x800939E0),
    F(updateRacePlayerMode29Crash, 0x8008DAF0),
    F(dispatchRacePlayerMode30Attack, 0x8009617C),
    F(updateRacePlayerMode31AerialTrick, 0x80090274),
    F(updateRacePlayerMode32AerialTrick, 0x80090898),
    F(updateRacePlayerMode33AerialTrick, 0x80090998),
    F(updateRacePlayerMode34AerialTrick, 0x80090B30),
    F(updateRacePlayerMode35AerialTrick, 0x80091250),
    F(updateRacePlayerMode36AerialTrick, 0x80091400),
    F(updateRacePlayerMode37AerialTrick, 0x80091AF8),
    F(updateRacePlayerMode38AerialTrick, 0x80092368),
    F(updateRacePlayerMode39AerialTrick, 0x80092774),
    F(updateRacePlayerMode40Stun, 0x80095164),
    F(updateRacePlayerMode41AerialTrick, 0x80090470),
    F(updateRacePlayerMode42AerialTrick, 0x800905BC),
    F(updateRacePlayerMode43AerialTrick, 0x80090708),
    F(updateRacePlayerMode44AerialTrick, 0x80090CD0),
    F(updateRacePlayerMode45AerialTrick, 0x80090ECC),
    F(updateRacePlayerMode46AerialTrick, 0x8009107C),
    F(updateRacePlayerMode47AerialTrick, 0x800915C0),
    F(updateRacePlayerMode48AerialTrick, 0x800917BC),
    F(updateRacePlayerMode49AerialTrick, 0x800919A4),
    F(updateRacePlayerMode50AerialTrick, 0x80091D40),
    F(updateRacePlayerMode51AerialTrick, 0x80091F3C),
    F(updateRacePlayerMode52AerialTrick, 0x80092194),
    F(updateRacePlayerMode53AerialTrick, 0x80092468),
    F(updateRacePlayerMode54AerialTrick, 0x80092674),
    F(updateRacePlayerMode55AerialTrick, 0x800929E4),
    F(updateRacePlayerMode56AerialTrick, 0x80092B6C),
    F(updateRacePlayerMode57AerialTrick, 0x80092D04),
};

// The landing's, leaving the ground's, the rides', the finish sequence's
// post-updates where the mode has one; the aerial tricks share the trick's,
// the knock-downs and falls the plain one.
const std::vector<RacerFunction> post_update_entries = {
    F(updateRacePlayerPostUpdateMode00, 0x800971B8),         F(updateRacePlayerPostUpdateMode22, 0x8009762C),
    F(updateRacePlayerPostUpdateAirborneLaunch, 0x8009782C), F(updateRacePlayerPostUpdateNudge, 0x800978C0),
    F(updateRacePlayerPostUpdateNoop, 0x80097144),           F(updateRacePlayerPostUpdateNoop, 0x80097144),
    F(updateRacePlayerPostUpdateNoop, 0x80097144),           F(updateRacePlayerPostUpdateCourseObject, 0x80097164),
    F(updateRacePlayerPostUpdateNoop, 0x80097144),           F(updateRacePlayerPostUpdateNoop, 0x80097144),
    F(updateRacePlayerPostUpdateNoop, 0x80097144),           F(updateRacePlayerPostUpdateNoop, 0x80097144),
    F(updateRacePlayerPostUpdateNoop, 0x80097144),           F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateNoop, 0x80097144),           F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),  F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),  F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),  F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateMode22, 0x8009762C),         F(updateRacePlayerPostUpdateNoop, 0x80097144),
    F(updateRacePlayerPostUpdateNoop, 0x80097144),           F(updateRacePlayerPostUpdateNoop, 0x80097144),
    F(updateRacePlayerPostUpdateNoop, 0x80097144),           F(updateRacePlayerPostUpdateNoop, 0x80097144),
    F(updateRacePlayerPostUpdateNoop, 0x80097144),           F(updateRacePlayerPostUpdateMode29, 0x80097910),
    F(updateRacePlayerPostUpdateAttack, 0x80097A14),         F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),  F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),  F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),  F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),  F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateNoop, 0x80097144),           F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),  F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),  F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),  F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),  F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),  F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),  F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),  F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
    F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),  F(updateRacePlayerPostUpdateAirborneTrick, 0x80097744),
};

// The position is the step number: the first function goes to the table's address, the second 4
// bytes on. Swapping lines sends a step to the wrong function, and nothing here would notice.
const std::vector<RacerFunction> jump_step_entries = {
    F(updateRacePlayerAirborneLaunch, 0x8008E008),
    F(updateRacePlayerAirborneCruise, 0x8008E350),
};
const std::vector<RacerFunction> trick_substate_entries = {
    F(updateRacePlayerTrickSubstateStart, 0x8008F204),
    F(updateRacePlayerTrickSubstateHold, 0x8008F3C8),
    F(updateRacePlayerTrickSubstateFinish, 0x8008F514),
    F(updateRacePlayerTrickSubstateNoop, 0x8008F560),
};
// Read across, then down: the third line holds indexes 4 and 5, so step 5 is
// updateRacePlayerMode07LaunchRampDrift.
const std::vector<RacerFunction> ride_step_entries = {
    F(updateRacePlayerMode07AlignToLaunchRamp, 0x80095338), F(updateRacePlayerMode07StartLaunchRamp, 0x800955C0),
    F(updateRacePlayerMode07LaunchRampTakeoff, 0x80095650), F(updateRacePlayerMode07LaunchRampSpin, 0x80095804),
    F(updateRacePlayerMode07LaunchRampPose, 0x80095940),    F(updateRacePlayerMode07LaunchRampDrift, 0x800959B4),
    F(updateRacePlayerMode07LaunchRampClimb, 0x80095A88),   F(updateRacePlayerMode07SpiralExit, 0x80095BE4),
};
const std::vector<RacerFunction> finish_step_entries = {
    F(updateRacePlayerMode30AttackApproach, 0x800961DC),
    F(updateRacePlayerMode30AttackResolve, 0x8009652C),
    F(dispatchRacePlayerMode32Character, 0x800965E0),
    F(dispatchRacePlayerMode35Character, 0x80096A8C),
};
// By character.
const std::vector<RacerFunction> first_place_pose_entries = {
    F(updateRacePlayerMode32Character0, 0x80096630), F(updateRacePlayerMode32Character1, 0x800966F4),
    F(updateRacePlayerMode32Character2, 0x800967B0), F(updateRacePlayerMode32Character3, 0x80096874),
    F(updateRacePlayerMode32Character4, 0x80096934), F(updateRacePlayerMode32Character5, 0x800969F8),
};
// By character, in the same order as the table above: index 4 is character 4 in both.
const std::vector<RacerFunction> other_place_pose_entries = {
    F(updateRacePlayerMode35Character0, 0x80096ADC), F(updateRacePlayerMode35Character1, 0x80096B68),
    F(updateRacePlayerMode35Character2, 0x80096BF4), F(updateRacePlayerMode35Character3, 0x80096C7C),
    F(updateRacePlayerMode35Character4, 0x80096D04), F(updateRacePlayerMode35Character5, 0x80096D8C),
};

#undef F

using Bytes = std::vector<uint8_t>;
// Big-endian bytes of a 32-bit value, the form used for pointers: 0x8008D09C becomes 80 08 D0 9C.
Bytes word(uint32_t v) {
    Bytes b(4);
    put_be32(b, 0, v);
    return b;
}

// The lists the data's pointers name, in the image past the course's.
constexpr uint32_t path_lines = 0x800D8100u; // four lines of 0x80 points
// One byte per point. Four lines end at 0x800D8100 + 4 * 0x80 = 0x800D8300, where event_list
// begins; effect_types follows at 0x800D8310. The 0x10 bytes between those two have to hold the
// events that plant_course_lines writes.
constexpr uint32_t path_line_bytes = 0x80;
constexpr uint32_t event_list = path_lines + rc::path_line_count * path_line_bytes;
// The effect types: one run of bytes, 0 to 3 and then no effect for 256
// surface types. A course's table starts at its ground's effect type in it
// (surface type t then makes that type + t, up to 3); a course without
// effects takes the table from the first no effect.
constexpr uint32_t effect_types = event_list + 0x10;
// Added to the effect type count when the run is built, so a table that starts at the first no
// effect still has 256 entries. With four types the run has 260 bytes, and start 4 plus surface
// type 255 gives index 259, the last.
constexpr uint32_t surface_types = 0x100;

// Gives both tuning sets the same contents: one board row repeated up to the character rows, then
// one character row for each character. What is read from these tables therefore does not depend
// on the board, the character or the set chosen.
void plant_tuning(synthetic_rom& rom) {
    // Takes an array of exactly tuning_values elements, so a list of another length does not
    // compile. Any bytes of the row past the values stay zero, and negative values keep their
    // two's complement bits: -2 is stored as FF FE.
    const auto row = [](const int16_t(&values)[rc::tuning_values]) {
        Bytes b(rc::tuning_row_size);
        for (uint32_t k = 0; k < rc::tuning_values; k++) put_be16(b, 2 * k, (uint16_t)values[k]);
        return b;
    };
    const Bytes board = row(road_board_tuning), character = row(road_character_tuning);
    for (uint32_t set : {rc::tuning_tables, rc::demo_tuning_tables}) {
        // The test is on the end of the row, not its start, so a board row cannot run into the
        // character rows. With 32-byte rows and 100 bytes of room, rows would go to 0, 32 and 64,
        // and the last 4 bytes would be left alone.
        for (uint32_t at = 0; at + rc::tuning_row_size <= rc::tuning_character_rows; at += rc::tuning_row_size)
            rom.plant(set + at, board);
        for (uint32_t c = 0; c < drimzel::race::character_count; c++)
            rom.plant(set + rc::tuning_character_rows + rc::tuning_row_size * c, character);
    }
}

// The points derive from two half lengths, so changing one moves the matching points together. A
// point's place in the list decides its role, and the side pairs put +w before -w, so swapping
// rows would mirror or misplace a probe.
void plant_board_probes(synthetic_rom& rom) {
    // The end points (the nose at -z, the tail), three probe pairs at the
    // nose side, the tail side and the middle, the lateral baseline (the
    // middle pair's), the longitudinal baseline toward the tail (so the slope
    // under the board reads nose-down where the ground falls toward the
    // nose), the four corners.
    const int32_t w = road_board_half_width, l = road_board_half_length, p = l * 2 / 3;
    // Rows are {x, z}. p multiplies before it divides to lose less to rounding: a half length of
    // 50 gives 100 / 3 = 33, while dividing first would give 32. Too many rows do not compile, but
    // missing ones would silently become {0, 0}.
    const int32_t points[rc::board_probe_count][2] = {{0, -l}, {0, l}, {w, -p}, {-w, -p}, {w, p},  {-w, p}, {w, 0},
                                                      {-w, 0}, {0, p}, {w, l},  {-w, l},  {w, -l}, {-w, -l}};
    for (uint32_t i = 0; i < rc::board_probe_count; i++) {
        // Starting from zeros leaves the coordinate at offset[1] at 0, which puts the probes in
        // one flat plane; the two writes below fill the first and third.
        Bytes b(rc::board_probe::size, 0);
        put_be32(b, rc::board_probe::offset[0].offset(), (uint32_t)points[i][0]);
        put_be32(b, rc::board_probe::offset[2].offset(), (uint32_t)points[i][1]);
        rom.plant(rc::board_probe_address(i), b);
    }
}

// The courses share one set of lines and one event list, and differ here only in where their
// effect table starts. Data and the pointers to it are planted from the same constants, which
// keeps them in step.
void plant_course_lines(synthetic_rom& rom) {
    for (uint32_t k = 0; k < rc::path_line_count; k++) {
        rom.plant(path_lines + path_line_bytes * k, Bytes(path_line_bytes, (uint8_t)road_path_lines[k]));
        for (uint32_t course = 0; course < drimzel::race::course_count; course++)
            rom.plant(rc::path_offset_table + 16 * course + 4 * k, word(path_lines + path_line_bytes * k));
    }
    namespace pc = drimzel::race::pacing;
    // One event, then a second record with the end value in its checkpoint field, so that a reader
    // looking for that value stops before the bytes that follow. The other fields stay zero.
    Bytes events(2 * pc::checkpoint_event::size, 0);
    put_be16(events, pc::checkpoint_event::checkpoint.offset(), (uint16_t)road_event_checkpoint);
    put_be16(events, pc::checkpoint_event::size + pc::checkpoint_event::checkpoint.offset(),
             (uint16_t)pc::checkpoint_event::end);
    rom.plant(event_list, events);
    for (uint32_t course = 0; course < drimzel::race::course_count; course++)
        rom.plant(pc::checkpoint_event_lists + 4 * course, word(event_list));
    // Racer 0 leading: every computer follows; behind: every computer holds
    // back.
    for (uint32_t rank = 0; rank < 4; rank++)
        rom.plant(pc::pace_rows + pc::pace_row_bytes * rank,
                  Bytes(pc::pace_row_bytes, (uint8_t)(rank == 0 ? pc::behaviour_follow : pc::behaviour_hold_back)));
    namespace it = drimzel::items;
    // The run below has its first no effect at index effect_type_count. The last loop adds a
    // ground's effect type as a plain offset even when that is no_effect, which lands on that
    // entry only while the two are equal. The second half catches a ground list whose length no
    // longer matches the courses.
    static_assert(it::no_effect == it::effect_type_count &&
                  std::size(road_ground_effect_types) == drimzel::race::course_count);
    Bytes types(it::effect_type_count + surface_types, it::no_effect);
    // For a ground of type 1 the table starts at index 1: surface type 0 reads 1, type 2 reads 3,
    // and type 3 reads index 4, the first no effect.
    for (uint8_t t = 0; t < it::effect_type_count; t++) types[t] = t;
    rom.plant_fresh(effect_types, types, "the courses' effect types");
    for (uint32_t course = 0; course < drimzel::race::course_count; course++)
        rom.plant(it::course_effect_type_tables + 4 * course, word(effect_types + road_ground_effect_types[course]));
}

} // namespace

// Joins the address and count from the game's headers to the functions listed above. The list is
// built on the first call and lives until the program ends, so the reference stays valid. The
// entry vectors are globals of this file, so a call made during another file's static
// initialisation could come before they are filled.
const std::vector<RacerCodeTable>& road_racer_code_tables() {
    static const std::vector<RacerCodeTable> tables = {
        {"racerModeHandlerTable", rc::mode_handlers.address(), rc::mode_handlers.count, mode_handler_entries},
        {"racePlayerJumpStepTable", rc::jump_steps.address(), rc::jump_steps.count, jump_step_entries},
        {"racePlayerTrickSubstateTable", rc::trick_substates.address(), rc::trick_substates.count,
         trick_substate_entries},
        {"racePlayerRideStepTable", rc::ride_steps.address(), rc::ride_steps.count, ride_step_entries},
        {"racePlayerFinishStepTable", rc::finish_steps.address(), rc::finish_steps.count, finish_step_entries},
        {"firstPlacePoseTable", rc::first_place_poses.address(), rc::first_place_poses.count, first_place_pose_entries},
        {"otherPlacePoseTable", rc::other_place_poses.address(), rc::other_place_poses.count, other_place_pose_entries},
        {"racePlayerPostUpdateTable", rc::post_updates.address(), rc::post_updates.count, post_update_entries},
    };
    return tables;
}

// The number of slots written comes from entries.size(), not from the table's count, so a list
// shorter than its table leaves the other slots untouched. Slot i is 4 * i bytes in: mode 2 goes
// to offset 8 and holds 0x8008DFD0.
void plant_road_racers(synthetic_rom& rom) {
    for (const RacerCodeTable& t : road_racer_code_tables())
        for (uint32_t i = 0; i < t.entries.size(); i++) rom.plant(t.address + 4 * i, word(t.entries[i].address));
    plant_tuning(rom);
    plant_board_probes(rom);
    plant_course_lines(rom);
}

} // namespace testkit
