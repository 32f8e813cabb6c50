// Steps the road's race tests share.
#pragma once

#include <gtest/gtest.h>

#include "game/audio/sound_manager.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "testkit/frame_driver.hpp"

namespace road_race {

// The road's cartridge booted for a one-player race of `mode` on `course`:
// the startup asset loaded and the session's course, player count and game
// mode set, for the race scene flow to start. No audio thread: the race's
// stop of the sound effects has nothing to wait on.
inline void boot_one_player_race(testkit::FrameDriver& d, uint32_t course, uint8_t mode) {
    namespace race = drimzel::race;
    testkit::fake(stopSoundEffects, [](uint8_t*, recomp_context*) {});
    d.boot(testkit::road_rom());
    d.call(loadCompressedRomAsset, race::startup_asset_start, race::startup_asset_end, race::startup_asset_slot);
    recomp::set(d.memory(), race::course_id, (int16_t)course);
    recomp::set(d.memory(), race::player_count, (uint8_t)1);
    recomp::set(d.memory(), race::game_mode, mode);
}

// Through the race's countdown: its flag raised and lowered again.
inline void ride_through_the_countdown(testkit::FrameDriver& d) {
    namespace race = drimzel::race;
    const auto counting = [&] { return (recomp::get(d.memory(), race::flow_result_word) & race::flow_countdown) != 0; };
    ASSERT_TRUE(d.run_until(counting, 2000)) << "no countdown";
    ASSERT_TRUE(d.run_until([&] { return !counting(); }, 2000)) << "the countdown never ended";
}

} // namespace road_race
