// The HUD layouts through the real sprite and font drawers and the real
// sprintf_recomp, over made-up tables in slots 31 (HUD sprites), 28 (effect
// sprites) and 6 (menu font) and planted format strings. The display list is
// read back as what each textured rectangle shows: table and sprite (or font
// character), palette, offset from the clip centre and shrink.
#include <functional>
#include <string>
#include <vector>

#include "drimzel/log.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/relocatable_heap.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_prompts.hpp"
#include "testkit/printf_tables.hpp"
#include "testkit/race.hpp"
#include "testkit/rdp_decoder.hpp"
#include "testkit/sprite_draws.hpp"

namespace {

using drimzel::race::race_time;
using testkit::GameAddr;
using testkit::race::racer;
using testkit::race::racer_at;
namespace race = drimzel::race;
namespace hud = drimzel::race::hud;
namespace vds = drimzel::render::viewport_draw_state;
using Lines = std::vector<std::string>;

constexpr GameAddr dl_base = 0x80500000u;
constexpr GameAddr hud_table = 0x80400000u, effect_table = 0x80420000u, font_table = 0x80440000u;
constexpr uint32_t hud_sprites = 160, effect_sprites = 16;
constexpr int own_hud_palette = 3, own_effect_palette = 5;

// Expected draws, in the form testkit::sprites::describe prints them.
std::string H(int sprite, int x, int y, int palette = own_hud_palette, int shift = 0) {
    return testkit::sprites::sprite('H', sprite, palette, x, y, shift);
}
std::string E(int sprite, int x, int y, int shift = 0) {
    return testkit::sprites::sprite('E', sprite, own_effect_palette, x, y, shift);
}
using testkit::sprites::font_char;
// A character of a number drawn as a HUD sprite.
std::string D(char c, int x, int y, int palette = own_hud_palette) { return H(c - 5, x, y, palette); }
Lines texts(const std::string& s, int x, int y, int style) { return testkit::sprites::font_text(s, x, y, style); }
Lines cat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class HudLayoutTest : public testkit::GameTest {
protected:
    HudLayoutTest() {
        testkit::plant_printf_tables(rdram.get());
        rdram.w16(vds::clip_width, 320);
        rdram.w16(vds::clip_height, 240);
        rdram.w16(vds::clip_center_x, 160);
        rdram.w16(vds::clip_center_y, 120);
        for (int32_t slot : {31, 28, 6}) rdram.w16(drimzel::assets::slot_address(slot), (uint16_t)slot);
        testkit::fake(getRelocatableHeapBlockBase, [](uint8_t*, recomp_context* c) {
            const int32_t handle = (int32_t)c->r4;
            recomp::ret(c, handle == 31 ? hud_table : handle == 28 ? effect_table : font_table);
        });
        testkit::sprites::plant_table(rdram, hud_table, hud_sprites, own_hud_palette);
        testkit::sprites::plant_table(rdram, effect_table, effect_sprites, own_effect_palette);
        testkit::sprites::plant_font(rdram, font_table);

        // Item kind k starts at sprite 56 + 2k; action kind k is sprite 69 + k.
        for (uint32_t k = 0; k < 8; k++) {
            rdram.w8(hud::item_icon_bases + k, (uint8_t)(56 + 2 * k));
            rdram.w8(hud::action_icons + k, (uint8_t)(69 + k));
        }
        namespace t = hud::text;
        for (GameAddr a : {t::single_score, t::training_score, t::two_player_score}) text(a, "%5d");
        text(t::multiplayer_score, "%d");
        for (const auto* clock :
             {&t::time_trial_clock, &t::target_time_clock, &t::score_attack_clock, &t::trick_attack_clock}) {
            text((*clock)[0], "%2d");
            text((*clock)[1], "%02d");
            text((*clock)[2], "%02d");
        }
        text(t::time_trial_label, "TIME");
        text(t::time_trial_best_label, "BEST");
        text(t::time_trial_best, "%d:%02d.%02d");
        text(t::target_time_coins, "%d");
        text(t::target_time_label, "TIME");
        text(t::target_time_target_label, "GOAL");
        text(t::target_time_target, "%d:%02d.%02d");
        text(t::target_time_coin_total, "%d/%d");
        text(t::score_attack_rings, "%2d");
        text(t::score_attack_label, "LEFT");
        text(t::score_attack_ring_total, "%d");
        text(t::trick_attack_points, "%4d");
        text(t::trick_attack_count, "%d");
        text(t::trick_attack_label, "PTS");
        text(t::trick_attack_time_label, "LEFT");

        recomp::set(rdram.get(), race::hud_animation_cycle, (int16_t)7); // icon frame 7
        recomp::set(rdram.get(), race::lap_count, (uint16_t)3);
        for (uint32_t i = 0; i < 4; i++) {
            const GameAddr r = racer_at(i);
            recomp::set(rdram.get(), r, racer::score, (int32_t)(10 + i));
            recomp::set(rdram.get(), r, racer::rank, (uint8_t)i);
            recomp::set(rdram.get(), r, racer::lap_count, (int8_t)1);
            recomp::set(rdram.get(), r, racer::item_kind, (uint8_t)2);
            recomp::set(rdram.get(), r, racer::item_count, (uint8_t)2);
            recomp::set(rdram.get(), r, racer::action_kind, (uint8_t)1);
        }
    }

    void text(GameAddr a, const std::string& s) { testkit::plant_text(rdram.get(), a, s); }

    // Runs a layout in a viewport with a fresh display list and a font
    // texture to load, and reads back what it drew.
    Lines draw(recomp_func_t layout, uint8_t viewport = 0) {
        rdram.w8(vds::viewport_index, viewport);
        rdram.w32(drimzel::render::display_list_cursor, dl_base);
        call(initMenuAsciiFontTexture);
        call(layout, 0);
        expect_stack_balanced();
        return drawn();
    }

    Lines drawn() const {
        return testkit::sprites::describe(
            testkit::read_dl(rdram, dl_base, rdram.r32(drimzel::render::display_list_cursor)),
            {{'H', hud_table, hud_sprites}, {'E', effect_table, effect_sprites}}, font_table);
    }
};

// Rows in order; a score of 99 in palette 16 and 100 in palette 14; the
// item slot popping in (timer 3: shift 3), the action slot at full size.
TEST_F(HudLayoutTest, SinglePlayerAndTraining) {
    const GameAddr r0 = racer_at(0);
    recomp::set(rdram.get(), r0, racer::score, 99);
    recomp::set(rdram.get(), r0, racer::rank, (uint8_t)2);
    recomp::set(rdram.get(), r0, racer::item_sparkle_timer, (int8_t)3);
    const Lines rows = {H(60 + 2 - 1, -32, -96, own_hud_palette, 3), H(70, 0, -96)};
    EXPECT_EQ(draw(drawSinglePlayerRaceHud),
              cat({{D('9', 104, 80, 16), D('9', 112, 80, 16), E(7, 120, 80)},
                   rows,
                   {H(2, -136, 64), H(57, -136, -96), H(45, -104, -96, 14), H(56, -92, -96), H(46, -80, -96, 14)}}));
    recomp::set(rdram.get(), r0, racer::score, 100);
    recomp::set(rdram.get(), r0, racer::item_sparkle_timer, (int8_t)0);
    EXPECT_EQ(draw(drawTrainingRaceHud),
              (Lines{D('1', 96, 80, 14), D('0', 104, 80, 14), D('0', 112, 80, 14), E(7, 120, 80), H(61, -32, -96),
                     H(70, 0, -96), H(36, -136, 64), H(41, -136, 64)}));
    EXPECT_EQ(draw(noopRaceHudCallback), Lines{});
}

// Each viewport shows its own racer; the lower viewport's score row at 26
// and its badge and lap row at 42, the slots at -48 in both.
TEST_F(HudLayoutTest, TwoPlayerViewports) {
    const GameAddr r1 = racer_at(1);
    recomp::set(rdram.get(), r1, racer::action_item_sparkle_timer, (int8_t)2);
    recomp::set(rdram.get(), r1, racer::lap_count, (int8_t)2);
    EXPECT_EQ(draw(drawTwoPlayerRaceHud, 0),
              (Lines{D('1', 104, -40, 16), D('0', 112, -40, 16), E(7, 120, -40), H(61, -136, -48), H(70, -104, -48),
                     H(0, -136, 18), H(26, 88, -48)}));
    EXPECT_EQ(draw(drawTwoPlayerRaceHud, 1),
              (Lines{D('1', 104, 26, 16), D('1', 112, 26, 16), E(7, 120, 26), H(61, -136, -48),
                     H(70, -104, -48, own_hud_palette, 2), H(1, -136, 18), H(26, 88, 42)}));
    EXPECT_EQ(draw(drawTwoPlayerLapCounter, 0), texts("2/3", 112, -48, 2));
    EXPECT_EQ(draw(drawTwoPlayerLapCounter, 1), texts("3/3", 112, 42, 2));
}

// Everything at half size, the slots halved once more per pop-in frame; the
// badge and the lap row move right in viewports 2 and 3; the score's style
// turns at 100.
TEST_F(HudLayoutTest, ThreeAndFourPlayerViewports) {
    recomp::set(rdram.get(), racer_at(2), racer::item_sparkle_timer, (int8_t)3);
    recomp::set(rdram.get(), racer_at(3), racer::score, 100);
    for (uint8_t v = 0; v < 4; v++) {
        const int badge = v < 2 ? -68 : 20;
        EXPECT_EQ(draw(drawMultiplayerRaceHud, v),
                  (Lines{E(7, 56, 36, 1), H(61, -24, -56, own_hud_palette, v == 2 ? 4 : 1),
                         H(70, -8, -56, own_hud_palette, 1), H(v, -76, 24, own_hud_palette, 1), H(26, badge, -48)}))
            << "viewport " << (int)v;
        const int32_t score = v == 3 ? 100 : 10 + v;
        EXPECT_EQ(draw(drawMultiplayerScoreAndLapCounter, v),
                  cat({texts(std::to_string(score), 20, 40, v == 3 ? 2 : 1), texts("2/3", v < 2 ? -44 : 44, -48, 2)}))
            << "viewport " << (int)v;
    }
    EXPECT_EQ(draw(drawThreePlayerNoEntryPanel), (Lines{H(144, 12, 44)}));
}

// The clock's two characters a field, spaces drawn; the action slot only
// when one is held; the best time read from its 2-mod-4 save address.
TEST_F(HudLayoutTest, TimeTrial) {
    race::write_race_time(rdram.get(), race::race_elapsed_time, {3, 7, 0x4B00 + 0x55});
    const Lines clock = {D(' ', 72, 80),  D('3', 80, 80),  D('0', 96, 80), D('7', 104, 80),
                         D('7', 120, 80), D('5', 128, 80), H(54, 88, 80),  H(53, 112, 80)};
    EXPECT_EQ(draw(drawTimeTrialHud), cat({clock, {H(70, -16, -96), H(36, -136, 64), H(42, -136, 64)}}));
    recomp::set(rdram.get(), racer_at(0), racer::action_kind, (uint8_t)0);
    EXPECT_EQ(draw(drawTimeTrialHud), cat({clock, {H(36, -136, 64), H(42, -136, 64)}}));

    recomp::set(rdram.get(), race::course_id, (int16_t)4);
    const GameAddr best = hud::best_time_trial_times + 20 * 4;
    ASSERT_EQ(best % 4, 2u);
    race::write_race_time(rdram.get(), best, {1, 2, 0x0380});
    EXPECT_EQ(draw(drawTimeTrialLabels),
              cat({texts("TIME", 72, 71, 5), texts("BEST", 72, -97, 7), texts("1:02.03", 72, -88, 7)}));
}

// The time-over mark only once set; one coin digit or two; the coin text
// with its second character blanked and the third kept when it is '/'.
TEST_F(HudLayoutTest, TargetTime) {
    const GameAddr r0 = racer_at(0);
    race::write_race_time(rdram.get(), race::race_elapsed_time, {0, 12, 0x0900});
    const Lines clock = {D(' ', 72, 80),  D('0', 80, 80),  D('1', 96, 80), D('2', 104, 80),
                         D('0', 120, 80), D('9', 128, 80), H(54, 88, 80),  H(53, 112, 80)};
    const Lines after = {H(70, -136, -96), H(36, -136, 64), H(37, -136, 64)};
    recomp::set(rdram.get(), r0, racer::coins_collected, (int16_t)7);
    EXPECT_EQ(draw(drawTargetTimeChallengeHud), cat({clock, after, {D('7', -96, -80)}}));
    recomp::set(rdram.get(), race::challenge_time_over, 1);
    recomp::set(rdram.get(), r0, racer::coins_collected, (int16_t)12);
    EXPECT_EQ(draw(drawTargetTimeChallengeHud),
              cat({clock, {H(79, 72, 84)}, after, {D('1', -96, -80), D('2', -88, -80)}}));

    recomp::set(rdram.get(), race::course_id, (int16_t)2);
    race::write_race_time(rdram.get(), hud::challenge_target_times + 8, {1, 30, 0x1400});
    recomp::set(rdram.get(), r0, racer::coin_total, (int16_t)20);
    const Lines head = cat({texts("TIME", 72, 71, 5), texts("GOAL", 50, -96, 7), texts("1:30.20", 72, -87, 7)});
    EXPECT_EQ(draw(drawTargetTimeChallengeLabels), cat({head, texts("1 /20", -104, -72, 6)}));
    recomp::set(rdram.get(), r0, racer::coins_collected, (int16_t)7);
    EXPECT_EQ(draw(drawTargetTimeChallengeLabels), cat({head, texts("7  0", -104, -72, 6)}));
}

// The remaining time blinks to palette 16 on odd builds only inside its last
// ten seconds and never while minutes remain.
TEST_F(HudLayoutTest, ScoreAttackCountdownBlinks) {
    const GameAddr r0 = racer_at(0);
    recomp::set(rdram.get(), r0, racer::score_attack_hits, (int16_t)5);
    recomp::set(rdram.get(), r0, racer::shield_count, (int16_t)3);
    recomp::set(rdram.get(), r0, racer::score_attack_ring_total, (int16_t)40);
    struct Case {
        race_time limit;
        uint16_t build;
        int palette;
    };
    const Case cases[] = {{{0, 9, 0x6300}, 1, 16},
                          {{0, 9, 0x6300}, 2, 12},
                          {{0, 0, 0x0300}, 3, 16},
                          {{0, 10, 0}, 1, 12},
                          {{1, 5, 0}, 1, 12}};
    for (const Case& c : cases) {
        race::write_race_time(rdram.get(), race::challenge_time_limit, c.limit);
        rdram.w16(vds::build_counter, c.build);
        const Lines got = draw(drawScoreAttackChallengeHud);
        ASSERT_EQ(got.size(), 8u + 1 + 1 + 3 + 2);
        char part[3][12];
        std::snprintf(part[0], 12, "%2d", c.limit.minutes);
        std::snprintf(part[1], 12, "%02d", c.limit.seconds);
        std::snprintf(part[2], 12, "%02d", c.limit.fraction >> 8);
        Lines clock;
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 2; k++) clock.push_back(D(part[i][k], 64 + 24 * i + 8 * k, 80, c.palette));
        clock.push_back(H(54, 80, 80, c.palette));
        clock.push_back(H(53, 104, 80, c.palette));
        EXPECT_EQ(got, cat({clock,
                            {H(32, 104, -96), D('5', 104, -80), H(33, -136, -96), H(33, -128, -96), H(33, -120, -96),
                             H(34, -136, 64), H(35, -136, 64)}}))
            << "build " << c.build;
    }
    recomp::set(rdram.get(), race::challenge_time_over, 1);
    EXPECT_EQ(draw(drawScoreAttackChallengeHud).back(), H(79, 64, 84));
    EXPECT_EQ(draw(drawScoreAttackChallengeLabels), cat({texts("LEFT", 56, 71, 5), texts("40", 112, -72, 6)}));
}

// Nine tricks: nine half-size icons; ten: one full-size icon and the count.
TEST_F(HudLayoutTest, TrickAttackIconsAndCount) {
    const GameAddr r0 = racer_at(0);
    race::write_race_time(rdram.get(), race::challenge_time_limit, {2, 0, 0});
    recomp::set(rdram.get(), r0, racer::trick_attack_points, (int16_t)815);
    const Lines points = {D('8', 108, -88), D('1', 116, -88), D('5', 124, -88)};
    const Lines tail = {H(39, -136, 64), H(40, -136, 64)};
    auto body = [&](const Lines& all) { return Lines(all.begin() + 8, all.end()); };

    recomp::set(rdram.get(), r0, racer::trick_attack_count, (int8_t)9);
    Lines icons;
    for (int i = 0; i < 9; i++) icons.push_back(H(38, -144 + 8 * i, -104, own_hud_palette, 1));
    EXPECT_EQ(body(draw(drawTrickAttackChallengeHud)), cat({icons, points, tail}));

    recomp::set(rdram.get(), r0, racer::trick_attack_count, (int8_t)10);
    recomp::set(rdram.get(), race::challenge_time_over, 1);
    EXPECT_EQ(body(draw(drawTrickAttackChallengeHud)),
              cat({{H(38, -132, -96)}, points, tail, {H(79, 64, 84), D('1', -100, -89), D('0', -92, -89)}}));
    EXPECT_EQ(draw(drawTrickAttackChallengeLabels), cat({texts("PTS", 96, -97, 5), texts("LEFT", 56, 71, 5)}));
}

// Mended: with the HUD and effect slots empty (-1) the layouts, the packed
// time, the progress meter and the prompts draw nothing from those tables
// (the menu font's texts still draw), read nothing at game address 0 (the
// reservation is not mapped there), and each empty slot is reported once,
// however many draws meet it in however many frames.
TEST_F(HudLayoutTest, EmptySlotsDrawNothingOfTheirTablesAndAreReportedOnce) {
    for (int32_t slot : {31, 28}) rdram.w16(drimzel::assets::slot_address(slot), 0xFFFF);
    constexpr GameAddr node = 0x80460000u, time = 0x80461000u; // zeroed records
    race::write_race_time(rdram.get(), time, {1, 2, 0x300});
    struct Case {
        const char* what;
        std::function<void()> draw;
    };
    const auto layout = [&](recomp_func_t f) { return [this, f] { call(f, 0); }; };
    const auto on_node = [&](recomp_func_t f) { return [this, f] { call(f, node); }; };
    const Case cases[] = {
        {"single player", layout(drawSinglePlayerRaceHud)},
        {"training", layout(drawTrainingRaceHud)},
        {"two players", layout(drawTwoPlayerRaceHud)},
        {"multiplayer", layout(drawMultiplayerRaceHud)},
        {"no entry panel", layout(drawThreePlayerNoEntryPanel)},
        {"time trial", layout(drawTimeTrialHud)},
        {"time trial labels", layout(drawTimeTrialLabels)},
        {"target time", layout(drawTargetTimeChallengeHud)},
        {"score attack", layout(drawScoreAttackChallengeHud)},
        {"trick attack", layout(drawTrickAttackChallengeHud)},
        {"packed time", [&] { call(drawRaceUiPackedTime, time, 16, 20, 12); }},
        {"progress meter", layout(drawRaceCourseProgressMeter)},
        {"ready prompt", on_node(drawRaceCountdownReadyPrompt)},
        {"go prompt", on_node(drawRaceCountdownGoPrompt)},
        {"final lap prompt", on_node(drawFinalLapPromptForViewport)},
        {"trick score popup", on_node(drawRaceUiTrickScorePopup)},
        {"crash score popup", on_node(drawRaceUiCrashScorePopup)},
        {"score popup", on_node(drawRaceUiScorePopup)},
        {"record delta popup", on_node(drawTimeTrialRecordDeltaPopup)},
    };
    drimzel::log::Capture capture;
    for (int frame = 0; frame < 2; frame++) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            rdram.w8(vds::viewport_index, 0);
            rdram.w32(drimzel::render::display_list_cursor, dl_base);
            call(initMenuAsciiFontTexture);
            c.draw();
            expect_stack_balanced();
            for (const std::string& l : drawn()) EXPECT_EQ(l[0], 'F') << l;
        }
    }
    EXPECT_FALSE(draw(drawTimeTrialLabels).empty()); // the labels' texts
    std::vector<std::string> lines;
    for (const auto& l : capture.lines()) lines.push_back(l.text);
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("asset slot 31 is empty"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("asset slot 28 is empty"), std::string::npos) << lines[1];
}

} // namespace
