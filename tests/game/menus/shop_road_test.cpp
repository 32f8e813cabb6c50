// The shop on whole game frames behind the router: opened from the
// split-screen select's shop option, left with B on the mode rows, the
// router reopens the split-screen select.
#include "game/engine/callback_tasks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/menus/shop.hpp"
#include "game/menus/splitscreen_select.hpp"
#include "race_setup_fixture.hpp"

namespace racesetup_test {
namespace {

namespace shop = drimzel::menus::shop;
namespace shv = drimzel::menus::shop::vram;
namespace ssv = drimzel::menus::splitscreen_select::vram;
namespace race = drimzel::race;
namespace rv = drimzel::race::vram;

class ShopRoadTest : public RaceSetupTest {
protected:
    ShopRoadTest() {
        // The road's cartridge holds no shop assets: the slots stay empty
        // and the widgets draw nothing.
        testkit::fake(loadCompressedRomAsset, [](uint8_t*, recomp_context*) {});
    }
    GameAddr router_state(FrameDriver& d) {
        auto t = d.group(group::router);
        return t ? t->state : 0;
    }
};

TEST_F(ShopRoadTest, LeavingTheShopReopensTheSplitScreenSelect) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        open(d);
        rdram.w8(race::player_count.address(), 1);
        rdram.w8(race::game_mode.address(), drimzel::race::mode_shop);
        d.call(initCallbackTaskScheduler, 0);
        d.start_flow(group::router, rv::openSinglePlayerCourseSelectFlow);
        ASSERT_TRUE(run_until(d,
                              [&] {
                                  return flow_state(d) == shv::updateCourseSelectModeMenu &&
                                         rdram.r32(shop::rest_count.address()) == 2 &&
                                         rdram.r8(shop::mode_choice_state.address()) == 1;
                              }))
            << std::hex << flow_state(d);
        press(0, d.frames_run() + 2, (uint16_t)menus::button::b);
        ASSERT_TRUE(run_until(
            d, [&] { return !d.group(group::sub_flow); }, 120))
            << std::hex << flow_state(d);
        EXPECT_EQ(rdram.r32(race::flow_result_word.address()), 0u);
        EXPECT_EQ(sounds_with(70).size(), 1u);
        ASSERT_TRUE(run_until(
            d, [&] { return flow_state(d) == ssv::updateRaceSplitscreenSelectMenu; }, 60))
            << std::hex << router_state(d) << " " << flow_state(d);
        EXPECT_EQ(router_state(d), rv::handleRaceSplitscreenSelectFlow);
    }));
}

} // namespace
} // namespace racesetup_test
