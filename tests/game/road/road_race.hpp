// Steps the road's race tests share.
#pragma once

#include <gtest/gtest.h>

#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "testkit/frame_driver.hpp"

namespace road_race {

// Through the race's countdown: its flag raised and lowered again.
inline void ride_through_the_countdown(testkit::FrameDriver& d) {
    namespace race = drimzel::race;
    const auto counting = [&] { return (recomp::get(d.memory(), race::flow_result_word) & race::flow_countdown) != 0; };
    ASSERT_TRUE(d.run_until(counting, 2000)) << "no countdown";
    ASSERT_TRUE(d.run_until([&] { return !counting(); }, 2000)) << "the countdown never ended";
}

} // namespace road_race
