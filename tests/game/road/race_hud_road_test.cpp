// The race HUD's numbers on the road cartridge: its HUD sprite table loaded
// into slot 31 as the race loads it, the score row, the clocks of the time
// trial and the challenges and the screens' race time drawn with the
// cartridge's formats, each character of the text a sprite of the table
// (digit d is sprite d + 0x30 - 5). The sprite draws are read at the drawers'
// calls, as offsets from the centre of the area drawn in.
#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

#include "game/engine/asset_sprites.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "testkit/frame_driver.hpp"

namespace {

using testkit::FrameDriver;
using testkit::GameAddr;
namespace race = drimzel::race;
namespace hud = drimzel::race::hud;
using rp = drimzel::racers::race_player;

struct Draw {
    int32_t x, y, sprite;
    auto operator<=>(const Draw&) const = default;
};
void PrintTo(const Draw& d, std::ostream* os) { *os << "sprite " << d.sprite << " at " << d.x << "," << d.y; }

// The HUD sprites a text's characters are drawn as, 8 pixels apart from x.
std::vector<Draw> characters(const std::string& text, int32_t x, int32_t y) {
    std::vector<Draw> out;
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] != ' ') out.push_back({x + 8 * (int32_t)i, y, text[i] - hud::character_sprite_offset});
    return out;
}

// A clock of 1:23.45 as the layouts draw it: the parts' digits, then the
// colon and the point.
std::vector<Draw> clock(int32_t x0) {
    std::vector<Draw> out;
    for (const auto& [part, x] : {std::pair{"01", x0}, {"23", x0 + 24}, {"45", x0 + 48}})
        for (const Draw& d : characters(part, x, 80)) out.push_back(d);
    out.push_back({x0 + 16, 80, hud::colon_sprite});
    out.push_back({x0 + 40, 80, hud::point_sprite});
    return out;
}

class RaceHudRoadTest : public testkit::FrameDriverTest {
protected:
    RaceHudRoadTest() { use_game_sections(); }

    // The HUD sprites a drawer draws at row y.
    std::vector<Draw> drawn_at(FrameDriver& d, recomp_func_t drawer, int32_t y, GameAddr time = 0) {
        drawn_.clear();
        if (time != 0) d.call(drawer, time, 72, y, 12);
        else d.call(drawer, 0);
        std::vector<Draw> row;
        for (const Draw& s : drawn_)
            if (s.y == y) row.push_back(s);
        return row;
    }

    GameAddr table_ = 0;
    uint32_t entries_ = 0;
    std::vector<Draw> drawn_;
};

TEST_F(RaceHudRoadTest, TheScoreAndTheClocksPrintDigitSprites) {
    ASSERT_TRUE(drive([&](FrameDriver& d) {
        d.boot(testkit::road_rom());
        d.call(loadCompressedRomAsset, hud::sprite_asset_start, hud::sprite_asset_end, hud::sprite_slot);
        table_ = (GameAddr)d.call(getRelocatableHeapBlockBase,
                                  (int32_t)rdram.s16(drimzel::assets::slot_address(hud::sprite_slot)));
        ASSERT_NE(table_, 0u);
        entries_ = rdram.r32(table_ + 4);
        // Both sprite drawers record what they are asked to draw from the
        // HUD table, and draw nothing.
        const auto record = [this](uint8_t* r, recomp_context* c) {
            auto [x, y, table, index] = recomp::args<int16_t, int16_t, uint32_t, uint16_t>(r, c);
            if (table == table_) drawn_.push_back({x, y, index});
        };
        testkit::fake(drawAssetTableSprite, record);
        testkit::fake(drawAssetTableSpriteWithExplicitPalette, record);

        const GameAddr racer = drimzel::racers::racer_address(0);
        recomp::set(rdram.get(), racer, rp::score, 1234);
        EXPECT_EQ(drawn_at(d, drawSinglePlayerRaceHud, 80), characters(" 1234", 80, 80)) << "the score";
        EXPECT_EQ(drawn_at(d, drawTrainingRaceHud, 80), characters(" 1234", 80, 80)) << "the training score";

        const race::race_time t = {1, 23, 45 << 8};
        race::write_race_time(rdram.get(), race::race_elapsed_time, t);
        race::write_race_time(rdram.get(), race::challenge_time_limit, t);
        const struct {
            recomp_func_t layout;
            int32_t x0;
            const char* name;
        } clocks[] = {{drawTimeTrialHud, 72, "time trial"},
                      {drawTargetTimeChallengeHud, 72, "target time"},
                      {drawScoreAttackChallengeHud, 64, "score attack"},
                      {drawTrickAttackChallengeHud, 64, "trick attack"}};
        for (const auto& c : clocks) EXPECT_EQ(drawn_at(d, c.layout, 80), clock(c.x0)) << "the " << c.name << " clock";

        // The screens' race time: each part's digits, then its separator.
        const std::vector<Draw> screen_time = {{72, 40, '0' - 5},  {80, 40, '1' - 5},  {88, 40, hud::colon_sprite},
                                               {96, 40, '2' - 5},  {104, 40, '3' - 5}, {112, 40, hud::point_sprite},
                                               {120, 40, '4' - 5}, {128, 40, '5' - 5}};
        EXPECT_EQ(drawn_at(d, drawRaceUiPackedTime, 40, race::race_elapsed_time), screen_time);

        // Everything the HUD drew is a sprite of the cartridge's table, the
        // item and action slots' icons among them.
        recomp::set(rdram.get(), racer, rp::item_kind, (uint8_t)2);
        recomp::set(rdram.get(), racer, rp::item_count, (uint8_t)2);
        recomp::set(rdram.get(), racer, rp::action_kind, (uint8_t)3);
        for (recomp_func_t layout : {drawSinglePlayerRaceHud, drawTimeTrialHud, drawTargetTimeChallengeHud}) {
            drawn_.clear();
            d.call(layout, 0);
            for (const Draw& s : drawn_)
                EXPECT_LT((uint32_t)s.sprite, entries_) << "sprite " << s.sprite << " at " << s.x << "," << s.y;
        }
    }));
}

} // namespace
