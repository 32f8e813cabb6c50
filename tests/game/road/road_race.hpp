// Steps the road's race tests share.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "game/engine/rom_assets.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/racers/racer_update.hpp"
#include "testkit/frame_driver.hpp"

namespace road_race {

// A one-player race on `course` of `mode` and `race_type` on the road's
// cartridge, from the race scene's flow, the player holding A and the stick
// forward.
inline void start(testkit::FrameDriver& d, int16_t course, uint8_t mode, uint8_t race_type) {
    namespace race = drimzel::race;
    d.boot(testkit::road_rom());
    d.call(loadCompressedRomAsset, race::startup_asset_start, race::startup_asset_end, race::startup_asset_slot);
    recomp::set(d.memory(), race::course_id, course);
    recomp::set(d.memory(), race::player_count, (uint8_t)1);
    recomp::set(d.memory(), race::game_mode, mode);
    recomp::set(d.memory(), race::race_type, race_type);
    d.set_pads([](uint32_t, int) { return (uint16_t)drimzel::racers::input::button_a; });
    d.set_sticks([](uint32_t, int) { return std::pair<float, float>{0.0f, 1.0f}; });
    d.start_flow(race::group::router, race::vram::initRaceSceneFlow);
}

// Through the race's countdown: its flag raised and lowered again.
inline void ride_through_the_countdown(testkit::FrameDriver& d) {
    namespace race = drimzel::race;
    const auto counting = [&] { return (recomp::get(d.memory(), race::flow_result_word) & race::flow_countdown) != 0; };
    ASSERT_TRUE(d.run_until(counting, 2000)) << "no countdown";
    ASSERT_TRUE(d.run_until([&] { return !counting(); }, 2000)) << "the countdown never ended";
}

} // namespace road_race
