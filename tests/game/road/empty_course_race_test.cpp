// A race of each kind (the race, the score attack challenge, the time
// trial) started on each course with the course's assets empty, as on a
// cartridge whose course data is missing: the compressed model, surface and
// extra assets (slots 9, 27, 29) refused, the locked raw block (slot 8) all
// zeros. The race runs through its countdown into the ride with the game's
// own loaders, course scene tasks and racers on the road's cartridge: no
// reader of an empty slot reads game address 0 (which ends the test
// program with "Invalid read of game memory"), and each empty slot is
// reported in one line however often it is met.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "drimzel/log.hpp"
#include "game/audio/sound_manager.hpp"
#include "game/engine/race_assets.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/flow_router.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/game_test.hpp"

namespace {

using testkit::FrameDriver;
namespace race = drimzel::race;
using rp = drimzel::racers::race_player;

bool course_slot(int32_t slot) {
    return slot == race::slot::course_model || slot == race::slot::course_surface || slot == race::slot::course_extra;
}

// A race kind whose course objects differ: the four-racer race, the score
// attack challenge (its rings), the time trial.
struct Kind {
    const char* name;
    uint8_t mode, race_type;
};
constexpr Kind kinds[] = {
    {"Race", race::mode_race, 0}, {"ScoreAttack", race::mode_challenge, 1}, {"TimeTrial", race::mode_time_trial, 0}};

class EmptyCourseRaceTest : public testkit::FrameDriverTest,
                            public testing::WithParamInterface<std::tuple<int16_t, Kind>> {
protected:
    // Each case counts its own reports: the once-only memory of an earlier
    // case in this process is forgotten.
    EmptyCourseRaceTest() {
        use_game_sections();
        drimzel::assets::forget_reported_empty_slots();
    }
};

TEST_P(EmptyCourseRaceTest, TheRaceRunsAndEachEmptySlotIsReportedOnce) {
    const auto [course, kind] = GetParam();
    drimzel::log::Capture log;
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        testkit::fake(stopSoundEffects, [](uint8_t*, recomp_context*) {});
        // The course's compressed assets are refused (their slot left
        // empty, as a missing asset's header gives), its raw block reads
        // as zeros.
        testkit::fake(loadCompressedRomAsset, [](uint8_t* r, recomp_context* c) {
            auto [start, end, slot] = recomp::args<uint32_t, uint32_t, int32_t>(r, c);
            (void)start;
            (void)end;
            if (course_slot(slot)) recomp::store_h(r, drimzel::assets::slot_address(slot), 0xFFFF);
            else loadCompressedRomAsset(r, c);
        });
        testkit::fake(loadRaceCourseAssets, [](uint8_t* r, recomp_context* c) {
            loadRaceCourseAssets(r, c);
            const int16_t handle = recomp::mem_h(r, drimzel::assets::slot_address(race::slot::course_raw));
            if (handle < 0) return;
            const uint32_t base = (uint32_t)recomp::call(r, c, getRelocatableHeapBlockBase, (int32_t)handle);
            const uint32_t bytes =
                recomp::get(r, drimzel::heap::record_address((uint32_t)handle), drimzel::heap::block::bytes);
            for (uint32_t i = 0; i < bytes; i += 4) recomp::store_w(r, base + i, 0);
        });
        d.boot(testkit::road_rom());
        d.call(loadCompressedRomAsset, race::startup_asset_start, race::startup_asset_end, race::startup_asset_slot);
        recomp::set(rdram.get(), race::course_id, course);
        recomp::set(rdram.get(), race::player_count, (uint8_t)1);
        recomp::set(rdram.get(), race::game_mode, kind.mode);
        recomp::set(rdram.get(), race::race_type, kind.race_type);
        d.start_flow(race::group::router, race::vram::initRaceSceneFlow);
        // Through the countdown into the ride: the racers are active, the
        // countdown has ended and every racer update has met the (missing)
        // ground.
        ASSERT_TRUE(d.run_until([&] { return rdram.r8(drimzel::racers::racer_address(0), rp::is_active) == 1; }, 1000));
        ASSERT_TRUE(d.run_until(
            [&] { return (recomp::get(rdram.get(), race::flow_result_word) & race::flow_countdown) == 0; }, 1000));
        d.run(120);
    }));
    std::map<int32_t, int> reports; // by slot
    for (const auto& line : log.lines()) {
        const std::string& t = line.text;
        const size_t at = t.find("asset slot ");
        if (at == std::string::npos || t.find(" is empty") == std::string::npos) continue;
        reports[std::stoi(t.substr(at + 11))]++;
    }
    // The course model and the surface are met in every race (the extra
    // asset by the race's intro alone); each slot met is reported once.
    for (int32_t slot : {race::slot::course_model, race::slot::course_surface})
        EXPECT_TRUE(reports.contains(slot)) << "asset slot " << slot << "\n" << log.text();
    for (const auto& [slot, n] : reports) EXPECT_EQ(n, 1) << "asset slot " << slot << "\n" << log.text();
    EXPECT_FALSE(log.contains("getRelocatableHeapBlockBase: handle")) << log.text();
}

INSTANTIATE_TEST_SUITE_P(EveryCourse, EmptyCourseRaceTest,
                         testing::Combine(testing::Range<int16_t>(0, 10), testing::ValuesIn(kinds)),
                         [](const testing::TestParamInfo<std::tuple<int16_t, Kind>>& info) {
                             return "Course" + std::to_string(std::get<0>(info.param)) + std::get<1>(info.param).name;
                         });

} // namespace
