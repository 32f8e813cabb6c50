// The texts and number formats the race, its screens and the menus around it
// print, and the HUD's icon tables. Texts drawn with the HUD's sprites are
// made of digits, spaces and upper-case letters (character c is HUD sprite
// c - 5, and the kit's HUD table has road_race_sprites of them); texts in the
// menu font are upper-case ASCII. Every text ends before the next piece of
// game data.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "game/endings/credits.hpp"
#include "game/menus/course_select.hpp"
#include "game/menus/main_menu.hpp"
#include "game/race/payout_screens.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_prompts.hpp"
#include "game/race/race_results.hpp"
#include "game/race/result_screens.hpp"
#include "testkit/frame_driver.hpp"
#include "testkit/road_tables.hpp"

namespace testkit {

namespace {

namespace hud = drimzel::race::hud;
namespace ht = drimzel::race::hud::text;
namespace pp = drimzel::race::payout;

// A text at its address with the room it has there (up to the next piece of
// game data).
struct Text {
    uint32_t at;
    std::string_view text;
    uint32_t room;
};

void plant_texts(synthetic_rom& rom, const std::vector<Text>& texts, std::string_view what) {
    for (const Text& t : texts) {
        std::vector<uint8_t> bytes(t.text.begin(), t.text.end());
        bytes.resize((bytes.size() + 4) & ~3u, 0); // zero-terminated, to the next word
        if (t.text.size() + 1 > t.room)
            ADD_FAILURE() << what << " \"" << t.text << "\" at 0x" << std::hex << t.at << " has room for " << std::dec
                          << t.room - 1 << " characters";
        rom.plant_fresh(t.at, bytes, what);
    }
}

// The clocks' parts: two digits for every value 0..99.
constexpr std::string_view two_digits = "%02d";
constexpr std::string_view time = "%d:%02d.%02d";

// The HUD's icons (sprites of road_hud_sprites): items of kind k (1..5) from
// sprite 4 + 3 (k - 1), one a use left (kind 0, no uses, draws nothing); the
// actions 0 (the empty slot) to 6 at 19..25; the meter's six frames of
// character c at 91 + 6c.., in palette 20 + c while sparkles slow the racer.
constexpr uint32_t item_kinds = 6, action_kinds = 7, characters = 6, meter_frames = 6;
constexpr uint8_t first_item_icon = 4, uses_per_item = 3, first_action_icon = 19;
constexpr uint16_t first_meter_icon = 91, first_alternate_palette = 20;

void plant_hud_icons(synthetic_rom& rom) {
    std::vector<uint8_t> items(item_kinds, 0), actions(action_kinds);
    for (uint32_t k = 1; k < item_kinds; k++) items[k] = (uint8_t)(first_item_icon + uses_per_item * (k - 1));
    for (uint32_t k = 0; k < action_kinds; k++) actions[k] = (uint8_t)(first_action_icon + k);
    rom.plant_fresh(hud::item_icon_bases, items, "the HUD's item icons");
    rom.plant_fresh(hud::action_icons, actions, "the HUD's action icons");
    std::vector<uint8_t> meter, palettes;
    for (uint32_t c = 0; c < characters; c++) {
        for (uint32_t f = 0; f < meter_frames; f++) {
            const uint16_t icon = (uint16_t)(first_meter_icon + meter_frames * c + f);
            meter.insert(meter.end(), {(uint8_t)(icon >> 8), (uint8_t)icon});
        }
        palettes.insert(palettes.end(), {0, (uint8_t)(first_alternate_palette + c)});
    }
    rom.plant_fresh(hud::meter_icons, meter, "the progress meter's icons");
    rom.plant_fresh(hud::meter_alternate_palettes, palettes, "the progress meter's palettes");
    static_assert(first_meter_icon + characters * meter_frames <= road_race_sprites);
}

void plant_hud_texts(synthetic_rom& rom) {
    // Every clock's parts, two digits each: the screens' race time
    // (drawRaceUiPackedTime) and the layouts' clocks.
    std::vector<Text> clocks;
    for (const uint32_t(*parts)[3] :
         {&ht::time_trial_clock, &ht::target_time_clock, &ht::score_attack_clock, &ht::trick_attack_clock})
        for (uint32_t part : *parts) clocks.push_back({part, two_digits, 8});
    for (uint32_t part : {hud::minutes_format, hud::seconds_format, hud::hundredths_format})
        clocks.push_back({part, two_digits, 8});
    plant_texts(rom, clocks, "a clock's number format");
    // The layouts' scores five characters wide, their counts and labels.
    plant_texts(rom,
                {{ht::single_score, "%5d", 8},
                 {ht::training_score, "%5d", 8},
                 {ht::two_player_score, "%5d", 8},
                 {ht::multiplayer_score, "%d", 4},
                 {ht::time_trial_label, "TIME", 12},
                 {ht::time_trial_best_label, "BEST", 12},
                 {ht::time_trial_best, time, 20},
                 {ht::target_time_coins, "%d", 4},
                 {ht::target_time_label, "TIME", 12},
                 {ht::target_time_target_label, "TARGET", 12},
                 {ht::target_time_target, time, 20},
                 // Its second and third characters give way to the
                 // collected count's sprites: " 12/20" shows "   /20".
                 {ht::target_time_coin_total, " %d/%d", 8},
                 {ht::score_attack_rings, "%2d", 4},
                 {ht::score_attack_label, "LEFT", 12},
                 {ht::score_attack_ring_total, "/%d", 4},
                 {ht::trick_attack_points, "%4d", 4},
                 {ht::trick_attack_count, "%d", 4},
                 {ht::trick_attack_label, "POINTS", 8},
                 {ht::trick_attack_time_label, "LEFT", 12}},
                "a HUD text");
    // The popups: at least two, three and four characters.
    namespace pr = drimzel::race::prompts;
    plant_texts(rom,
                {{pr::reverse_text_odd, "WRONG WAY", 16},
                 {pr::reverse_text_even, "WRONG WAY", 16},
                 {pr::trick_points_format, "%2d", 4},
                 {pr::trick_bonus_format, "%3d", 12},
                 {pr::score_format, "%4d", 0x60}},
                "a race prompt's text");
}

// The records pages' row labels: the places 1 to 5.
void plant_places(synthetic_rom& rom, const pp::label (&labels)[5], std::string_view what) {
    constexpr std::string_view places[] = {"1ST", "2ND", "3RD", "4TH", "5TH"};
    std::vector<Text> texts;
    for (uint32_t k = 0; k < 5; k++) texts.push_back({labels[k].text, places[k], 4});
    plant_texts(rom, texts, what);
}

void plant_screen_texts(synthetic_rom& rom) {
    // The results banner: the wins, a player's number, a computer racer.
    std::vector<Text> banner;
    for (const auto& place : drimzel::race::banner::labels)
        banner.insert(banner.end(),
                      {{place.wins_format, "%d", 4}, {place.player_format, "P%d", 4}, {place.computer_text, "COM", 4}});
    plant_texts(rom, banner, "a results banner text");
    plant_texts(rom, {{drimzel::race::course_stats::title_text, "TIME TRIAL", 12}}, "the course stats' title");
    plant_texts(
        rom, {{pp::rank_prize_label, "RANK PRIZE", 16}, {pp::coins_label, "COINS", 16}, {pp::money_label, "MONEY", 16}},
        "a prize payout label");
    namespace hp = pp::hit_prize;
    plant_texts(rom,
                {{hp::ring_total_label.text, "HIT", 4},
                 {hp::time_up_text.text, "TIME UP", 12},
                 {hp::time_up_hit_label, "TIME UP HITS", 20},
                 {hp::hit_label, "HIT PRIZE", 20},
                 {hp::perfect_label, "PERFECT", 16},
                 {hp::complete_label, "COMPLETE", 20},
                 {hp::money_label, "MONEY", 16}},
                "a hit prize payout label");
    plant_places(rom, hp::records_labels, "a hit prize records label");
    namespace cr = pp::course_record;
    plant_texts(rom,
                {{cr::caption.text, "RECORD", 12},
                 {cr::target_label.text, "TARGET", 12},
                 {cr::difference_label.text, "UNDER", 8},
                 {cr::time_up_text.text, "TIME UP", 12},
                 {cr::time_prize_label.text, "TIME PRIZE", 16},
                 {cr::speed_fan_label.text, "SPEED FAN", 20},
                 {cr::perfect_label, "PERFECT", 16},
                 {cr::final_label, "FINAL BONUS", 20},
                 {cr::money_label, "MONEY", 16}},
                "a course record payout label");
    namespace tp = pp::trick_prize;
    plant_texts(rom,
                {{tp::result_label.text, "RESULT", 8},
                 {tp::tricks_label.text, "TRICKS", 8},
                 {tp::time_up_text.text, "TIME UP", 12},
                 {tp::payout_labels[0].text, "TRICK PRIZE", 16},
                 {tp::payout_labels[1].text, "MAKE BONUS", 16},
                 {tp::payout_labels[2].text, "COMPLETE", 20},
                 {tp::payout_labels[3].text, "MONEY", 16}},
                "a trick prize payout label");
    plant_places(rom, tp::records_labels, "a trick prize records label");
    plant_texts(rom, {{drimzel::race::motion_viewer::number_format, "%d", 16}}, "the motion viewer's number");
}

void plant_menu_texts(synthetic_rom& rom) {
    namespace mm = drimzel::menus::main_menu;
    plant_texts(rom,
                {{mm::footer_text, "KIT 1", 16},
                 {mm::start_prompt_text, "PRESS START TO GO", 20},
                 {mm::no_controller_text, "PLUG IN A CONTROLLER", 28}},
                "a main menu text");
    namespace en = drimzel::endings;
    plant_texts(rom, {{en::viewer_sprite_format, "SPRITE %d", 16}, {en::viewer_position_format, "X %d Y %d", 32}},
                "the sprite viewer's format");
    namespace cst = drimzel::menus::course_select::text;
    plant_texts(
        rom,
        {{cst::special_strings[0], "???", 4}, {cst::special_strings[1], "???", 4}, {cst::special_strings[2], "???", 4}},
        "a special board's rating");
}

} // namespace

void plant_race_texts(synthetic_rom& rom) {
    plant_hud_icons(rom);
    plant_hud_texts(rom);
    plant_screen_texts(rom);
    plant_menu_texts(rom);
}

} // namespace testkit
