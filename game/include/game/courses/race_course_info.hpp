// RaceCourseInfo: the per-course record of the game data, one for each
// course id: the finish surface and its fixed points, the lift exit and the
// launch ramp, the reversed look-ahead range and the last surface the
// search tests.
#pragma once

#include <cstdint>

#include "game/race/session.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

struct race_course_info : recomp::Record<72> {
    static constexpr auto fixed_point_surface = field<int16_t>(0x00); // the surface of the finish line
    static constexpr auto default_lap_count = field<uint16_t>(0x02);
    static constexpr auto lift_exit_surface = field<int16_t>(0x04);
    static constexpr auto lift_exit_position = array<int32_t, 3>(0x08);
    static constexpr auto lift_exit_heading = field<int16_t>(0x14);
    static constexpr auto launch_ramp_heading = field<int16_t>(0x16);
    static constexpr auto fixed_target_x = field<int32_t>(0x18); // look-ahead target on the fixed-point surface
    static constexpr auto fixed_target_z = field<int32_t>(0x1C);
    static constexpr auto launch_ramp_position = array<int32_t, 3>(0x20);
    static constexpr auto start_vantage = array<int32_t, 3>(0x2C);          // the course-start camera drifts to it
    static constexpr auto reversed_look_ahead_first = field<int16_t>(0x38); // look ahead by +192.0 from here
    static constexpr auto reversed_look_ahead_last = field<int16_t>(0x3A);  // to here, inclusive
    static constexpr auto last_surface_index = field<int16_t>(0x3E);        // the search tests 0 to it
    static constexpr auto fixed_progress_x = field<int32_t>(0x40);          // lane point on the fixed-point surface
    static constexpr auto fixed_progress_z = field<int32_t>(0x44);
};

constexpr uint32_t course_race_info_table = 0x800B9540u; // `courseRaceInfoTable`
constexpr uint32_t course_race_info_address(uint32_t course) {
    return course_race_info_table + race_course_info::size * course;
}
// The record of the course id of the race.
inline uint32_t current_course_info(uint8_t* rdram) {
    return course_race_info_address((uint32_t)(int32_t)recomp::get(rdram, race::course_id));
}

} // namespace drimzel::courses
