// RaceCourseInfo: the per-course record of the game data, one for each
// course id.
#pragma once

#include <cstdint>

#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::courses {

struct race_course_info : recomp::Record<72> {
    static constexpr auto fixed_point_surface = field<int16_t>(0x00); // the surface of the finish line
    static constexpr auto default_lap_count = field<uint16_t>(0x02);
};

constexpr uint32_t course_race_info_table = 0x800B9540u; // `courseRaceInfoTable`
constexpr uint32_t course_race_info_address(uint32_t course) {
    return course_race_info_table + race_course_info::size * course;
}

} // namespace drimzel::courses
