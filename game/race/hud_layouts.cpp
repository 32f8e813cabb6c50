// The HUD layouts: the render callbacks updateRaceHud queues for each HUD
// mode. Each reads the race settings, the HUD state and a racer's record and
// draws a fixed arrangement of sprites (the HUD sprite table of slot 31, the
// effect sprites of slot 28) and menu-font texts; positions are offsets from
// the centre of the area being drawn.
#include "game/courses/course_draw.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/engine/rom_assets.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
using recomp::GameAddr;
namespace racers = drimzel::racers;
namespace vds = drimzel::render::viewport_draw_state;
using racers::race_player;

namespace {

constexpr int32_t score_palette_low = 16; // scores below 100
constexpr int32_t score_palette_high = 14;
constexpr int32_t lap_palette = 14;
constexpr int32_t countdown_palette = 12;
constexpr int32_t countdown_blink_palette = 16;
constexpr int32_t score_digits = 5;

// HUD sprites.
constexpr int32_t first_rank_sprite = 0; // sprites 0..3 by rank
constexpr int32_t split_screen_badge = 26;
constexpr int32_t digit_one = 44; // 43 + n is digit n
constexpr int32_t lap_separator = 56;
constexpr int32_t lap_label = 57;
constexpr int32_t time_over_sprite = 79;
constexpr int32_t no_entry_panel = 144;

// Menu-font styles.
constexpr int32_t style_low_score = 1;
constexpr int32_t style_counter = 2;
constexpr int32_t style_note = 6;
constexpr int32_t style_label = 5;
constexpr int32_t style_record = 7;

// The drawing context of one callback: the two sprite tables. Mended: the
// game draws from an empty slot's base 0; here a sprite or characters from
// an empty slot are not drawn (the texts of the menu font still are).
struct Hud {
    uint8_t* rdram;
    recomp_context* ctx;
    GameAddr table;

    // The base is looked up once when a callback starts and serves all its HUD sprites; 0 stands
    // for an empty slot, which the sprite methods below test for.
    Hud(uint8_t* r, recomp_context* c) : rdram(r), ctx(c), table(drimzel::assets::slot_base(r, c, hud::sprite_slot)) {}

    void sprite(int32_t x, int32_t y, int32_t index) const {
        if (table != 0) recomp::call(rdram, ctx, drawAssetTableSprite, x, y, table, index);
    }
    void sprite(int32_t x, int32_t y, int32_t index, int32_t palette) const {
        if (table != 0) recomp::call(rdram, ctx, drawAssetTableSpriteWithExplicitPalette, x, y, table, index, palette);
    }
    // The table is an argument here because drawMultiplayerRaceHud also scales the score icon,
    // which comes from the effect table instead of this one.
    void scaled(int32_t x, int32_t y, GameAddr from, int32_t index, int32_t shift) const {
        if (from != 0) recomp::call(rdram, ctx, drawScaledAssetTableSprite, x, y, from, index, shift);
    }
    // A slot icon: shrunk while its pop-in timer runs.
    void slot(int32_t x, int32_t y, int32_t index, int8_t timer) const {
        // The timer's value is itself the scale shift, so the icon's size changes as the timer
        // does; at 0 the plain unscaled drawer takes over.
        if (timer != 0) scaled(x, y, table, index, timer);
        else sprite(x, y, index);
    }
    void text(int32_t x, int32_t y, GameAddr at, int32_t style) const {
        recomp::call(rdram, ctx, drawMenuAsciiTextDefaultScale, x, y, at, style);
    }
    // Only the low byte is passed on, so callers may add an offset to a character code without
    // trimming the sum.
    void character(int32_t x, int32_t y, uint32_t c, int32_t style) const {
        recomp::call(rdram, ctx, drawMenuAsciiCharImpl, x, y, c & 0xFFu, style);
    }
    void characters(const hud::NumberText& t, uint32_t count, int32_t x, int32_t y, int32_t palette,
                    bool skip_spaces) const {
        hud::draw_characters(rdram, ctx, table, t.addr(), count, x, y, palette, skip_spaces);
    }
};

// Viewport n shows racer n; the mask keeps the index within the four racer records.
GameAddr viewport_racer(uint8_t* rdram) { return racers::racer_address(recomp::get(rdram, vds::viewport_index) & 3u); }

// The change comes exactly at 100: a score of 99 gives palette 16, a score of 100 gives 14.
int32_t score_palette(int32_t score) { return score < 100 ? score_palette_low : score_palette_high; }

// The byte table gives each item kind its base sprite and the count picks a neighbour of it. With
// a base of 10, a count of 1 gives 10 and a count of 3 gives 12; a count of 0 lands on 9, one
// before the base.
int32_t item_sprite(uint8_t* rdram, GameAddr racer) {
    const uint8_t kind = recomp::get(rdram, racer, race_player::item_kind);
    return (int32_t)recomp::mem_bu(rdram, hud::item_icon_bases + kind) +
           (int8_t)recomp::get(rdram, racer, race_player::item_count) - 1;
}
// The kind indexes a byte table directly with no range check, so it must be a kind the table has
// an entry for.
int32_t action_sprite(uint8_t* rdram, uint32_t kind) { return recomp::mem_bu(rdram, hud::action_icons + kind); }

// Slot 28's animated score icon: frames 4..9, two game frames each.
int32_t score_icon(uint8_t* rdram) { return recomp::get(rdram, hud_animation_cycle) / 2 + 4; }
GameAddr effect_table(const Hud& d) { return drimzel::assets::slot_base(d.rdram, d.ctx, hud::effect_sprite_slot); }

// The score row and the animated icon 40 pixels after it.
void score_row(const Hud& d, GameAddr racer, uint32_t format, int32_t y) {
    const int32_t score = recomp::get(d.rdram, racer, race_player::score);
    hud::NumberText t(d.rdram, d.ctx);
    t.format(format, score);
    // Spaces are skipped, so any padding the format puts round a short score draws nothing.
    d.characters(t, score_digits, 80, y, score_palette(score), true);
    // The icon's table is tested apart from the HUD table, so an empty slot 28 drops the icon and
    // leaves the digits.
    if (const GameAddr effects = effect_table(d); effects != 0)
        recomp::call(d.rdram, d.ctx, drawAssetTableSprite, 120, y, effects, score_icon(d.rdram));
}

// The first four rows of the single-player and training layouts.
void single_player_rows(const Hud& d, uint32_t score_format) {
    // These layouts have a single player, so racer 0 is read directly and not through the viewport
    // index.
    const GameAddr racer = racers::racer_address(0);
    score_row(d, racer, score_format, 80);
    d.slot(-32, -96, item_sprite(d.rdram, racer), recomp::get(d.rdram, racer, race_player::item_sparkle_timer));
    d.slot(0, -96, action_sprite(d.rdram, recomp::get(d.rdram, racer, race_player::action_kind)),
           recomp::get(d.rdram, racer, race_player::action_item_sparkle_timer));
}

// "lap/laps" in menu-font characters from x0.
void lap_characters(const Hud& d, GameAddr racer, int32_t x0, int32_t y) {
    // The stored lap count starts at 0 and is shown from 1: a count of 0 gives 0x31, the character
    // "1". Only one character is drawn, so the result is a digit for counts up to 8.
    const int8_t lap = (int8_t)recomp::get(d.rdram, racer, race_player::lap_count);
    d.character(x0, y, (uint32_t)(0x31 + lap), style_counter);
    d.character(x0 + 8, y, 0x2Fu, style_counter);
    // The race's total is not shifted by one as the racer's own count is: 3 laps give 0x33, the
    // character "3". It too has room for one digit only.
    d.character(x0 + 16, y, 0x30u + recomp::get(d.rdram, lap_count), style_counter);
}

// Minutes, seconds and hundredths of a time, two characters each 24 pixels
// apart, then the two separators.
void clock_rows(const Hud& d, GameAddr time, const uint32_t (&formats)[3], int32_t x0, int32_t palette) {
    const race_time t = read_race_time(d.rdram, time);
    // The hundredths sit above the low eight bits of the fraction, so a fraction of 0x2D00 gives
    // 45.
    const int32_t parts[3] = {t.minutes, t.seconds, t.fraction >> 8};
    // One text buffer serves all three parts, so each part has to be drawn before the next is
    // formatted over it.
    hud::NumberText text(d.rdram, d.ctx);
    for (int32_t i = 0; i < 3; i++) {
        text.format(formats[i], parts[i]);
        // With x0 = 72 the pairs start at 72, 96 and 120, and the separators below fall between
        // them at 88 and 112.
        d.characters(text, 2, x0 + 24 * i, 80, palette, false);
    }
    // own_palette is a marker for "no explicit palette", so it must select the drawer without a
    // palette argument and not be passed on as a palette number.
    if (palette == hud::own_palette) {
        d.sprite(x0 + 16, 80, hud::colon_sprite);
        d.sprite(x0 + 40, 80, hud::point_sprite);
    } else {
        d.sprite(x0 + 16, 80, hud::colon_sprite, palette);
        d.sprite(x0 + 40, 80, hud::point_sprite, palette);
    }
}

// The challenges' remaining time: palette 12, blinking to 16 in its last ten
// seconds.
int32_t countdown_palette_now(uint8_t* rdram) {
    const race_time t = read_race_time(rdram, challenge_time_limit);
    // At 0:10 the palette is still steady. From 0:09 down, 0:00 included, the low bit of the build
    // counter switches it between 12 and 16.
    const bool blink = t.minutes == 0 && t.seconds < 10 && (recomp::get(rdram, vds::build_counter) & 1u) != 0;
    return blink ? countdown_blink_palette : countdown_palette;
}

// Each caller passes the x its clock starts at, which lines the mark up with the clock row at y
// 80.
void time_over_mark(const Hud& d, int32_t x) {
    if (recomp::get(d.rdram, challenge_time_over) != 0) d.sprite(x, 84, time_over_sprite);
}

// A time as one text "minutes, seconds, hundredths" through one format.
void time_text(const Hud& d, GameAddr time, uint32_t format, int32_t x, int32_t y) {
    const race_time t = read_race_time(d.rdram, time);
    hud::NumberText text(d.rdram, d.ctx);
    // All three numbers go through one format, so the format must take them in this order;
    // clock_rows has a separate format for each part.
    text.format(format, t.minutes, t.seconds, t.fraction >> 8);
    d.text(x, y, text.addr(), style_record);
}

} // namespace

HOST_FUNC(drawSinglePlayerRaceHud) {
    const Hud d(rdram, ctx);
    const GameAddr racer = racers::racer_address(0);
    single_player_rows(d, hud::text::single_score);
    d.sprite(-136, 64, first_rank_sprite + recomp::get(rdram, racer, race_player::rank));
    d.sprite(-136, -96, lap_label);
    // The racer's lap count starts at 0, so it is added to digit_one: a count of 0 draws sprite
    // 44, digit 1. The total two lines down is a plain number and is added to digit_one - 1: 3
    // laps draw sprite 46, digit 3.
    d.sprite(-104, -96, digit_one + (int8_t)recomp::get(rdram, racer, race_player::lap_count), lap_palette);
    d.sprite(-92, -96, lap_separator);
    d.sprite(-80, -96, digit_one - 1 + recomp::get(rdram, lap_count), lap_palette);
}

// An empty callback: it draws nothing and leaves the game memory alone.
HOST_FUNC(noopRaceHudCallback) {
    (void)rdram;
    (void)ctx;
}

HOST_FUNC(drawTrainingRaceHud) {
    const Hud d(rdram, ctx);
    single_player_rows(d, hud::text::training_score);
    // Both sprites have the same position, so the order of the calls decides which one lies on
    // top.
    d.sprite(-136, 64, 36);
    d.sprite(-136, 64, 41);
}

HOST_FUNC(drawTwoPlayerRaceHud) {
    const Hud d(rdram, ctx);
    const GameAddr racer = viewport_racer(rdram);
    // Any viewport other than 0 counts as the lower one. The upper has its score at y -40 and
    // badge at -48, the lower at 26 and 42, so the pair moves to the opposite edge of its view.
    const bool lower = recomp::get(rdram, vds::viewport_index) != 0;
    score_row(d, racer, hud::text::two_player_score, lower ? 26 : -40);
    d.slot(-136, -48, item_sprite(rdram, racer), recomp::get(rdram, racer, race_player::item_sparkle_timer));
    d.slot(-104, -48, action_sprite(rdram, recomp::get(rdram, racer, race_player::action_kind)),
           recomp::get(rdram, racer, race_player::action_item_sparkle_timer));
    d.sprite(-136, 18, first_rank_sprite + recomp::get(rdram, racer, race_player::rank));
    d.sprite(88, lower ? 42 : -48, split_screen_badge);
}

HOST_FUNC(drawTwoPlayerLapCounter) {
    const Hud d(rdram, ctx);
    // The counter stands 24 pixels right of the badge that drawTwoPlayerRaceHud draws at x 88, and
    // its two y values are the badge's; move them together.
    lap_characters(d, viewport_racer(rdram), 112, recomp::get(rdram, vds::viewport_index) != 0 ? 42 : -48);
}

HOST_FUNC(drawMultiplayerRaceHud) {
    const Hud d(rdram, ctx);
    const GameAddr racer = viewport_racer(rdram);
    d.scaled(56, 36, effect_table(d), score_icon(rdram), 1);
    // The small views draw their icons at shift 1 even at rest, so the pop-in timer is added to
    // that 1 and the scaled drawer is used at a timer of 0 as well.
    d.scaled(-24, -56, d.table, item_sprite(rdram, racer),
             1 + recomp::get(rdram, racer, race_player::item_sparkle_timer));
    d.scaled(-8, -56, d.table, action_sprite(rdram, recomp::get(rdram, racer, race_player::action_kind)),
             1 + recomp::get(rdram, racer, race_player::action_item_sparkle_timer));
    d.scaled(-76, 24, d.table, first_rank_sprite + recomp::get(rdram, racer, race_player::rank), 1);
    // Viewports 0 and 1 have the badge at x -68, the others at 20.
    // drawMultiplayerScoreAndLapCounter puts the laps 24 pixels further right, at -44 and 44, by
    // the same test.
    d.sprite(recomp::get(rdram, vds::viewport_index) < 2 ? -68 : 20, -48, split_screen_badge);
}

HOST_FUNC(drawMultiplayerScoreAndLapCounter) {
    const Hud d(rdram, ctx);
    const GameAddr racer = viewport_racer(rdram);
    const int32_t score = recomp::get(rdram, racer, race_player::score);
    {
        hud::NumberText t(rdram, ctx);
        t.format(hud::text::multiplayer_score, score);
        // The score is menu-font text here, so the step at 100 changes the font style and not a
        // sprite palette.
        d.text(20, 40, t.addr(), score < 100 ? style_low_score : style_counter);
    }
    lap_characters(d, racer, recomp::get(rdram, vds::viewport_index) < 2 ? -44 : 44, -48);
}

HOST_FUNC(drawThreePlayerNoEntryPanel) {
    const Hud d(rdram, ctx);
    d.sprite(12, 44, no_entry_panel);
}

HOST_FUNC(drawTimeTrialHud) {
    const Hud d(rdram, ctx);
    const GameAddr racer = racers::racer_address(0);
    clock_rows(d, race_elapsed_time, hud::text::time_trial_clock, 72, hud::own_palette);
    const uint8_t action = recomp::get(rdram, racer, race_player::action_kind);
    // Unlike the race layouts, which draw the table's sprite for kind 0 too, this one draws no
    // icon while the racer has no action.
    if (action != 0) d.sprite(-16, -96, action_sprite(rdram, action));
    d.sprite(-136, 64, 36);
    d.sprite(-136, 64, 42);
}

HOST_FUNC(drawTimeTrialLabels) {
    const Hud d(rdram, ctx);
    d.text(72, 71, hud::text::time_trial_label, style_label);
    d.text(72, -97, hud::text::time_trial_best_label, style_record);
    const uint32_t course = (uint32_t)recomp::get(rdram, course_id);
    // Each course has a row of 20 bytes, and the time shown is the one at the row's start: course
    // 3 is read 60 bytes in.
    time_text(d, hud::best_time_trial_times + 20u * course, hud::text::time_trial_best, 72, -88);
}

HOST_FUNC(drawTargetTimeChallengeHud) {
    const Hud d(rdram, ctx);
    const GameAddr racer = racers::racer_address(0);
    clock_rows(d, race_elapsed_time, hud::text::target_time_clock, 72, hud::own_palette);
    time_over_mark(d, 72);
    // The icon is fixed to action kind 1 and does not follow what the racer's record holds.
    d.sprite(-136, -96, action_sprite(rdram, 1));
    d.sprite(-136, 64, 36);
    d.sprite(-136, 64, 37);
    hud::NumberText t(rdram, ctx);
    // The count is drawn one character at a time, at x -96 and -88. The second is drawn only if
    // the text has not ended: "7" draws one sprite, "12" draws two. Further characters are not
    // drawn.
    t.format(hud::text::target_time_coins, (int32_t)recomp::get(rdram, racer, race_player::coins_collected));
    d.characters(t, 1, -96, -80, hud::own_palette, false);
    if (t.at(1) != 0) hud::draw_characters(rdram, ctx, d.table, t.addr() + 1, 1, -88, -80, hud::own_palette, false);
}

HOST_FUNC(drawTargetTimeChallengeLabels) {
    const Hud d(rdram, ctx);
    const GameAddr racer = racers::racer_address(0);
    d.text(72, 71, hud::text::target_time_label, style_label);
    d.text(50, -96, hud::text::target_time_target_label, style_record);
    const uint32_t course = (uint32_t)recomp::get(rdram, course_id);
    // The target times are packed one per course, 4 bytes each, so course 3 is read 12 bytes in.
    time_text(d, hud::challenge_target_times + 4u * course, hud::text::target_time_target, 72, -87);
    hud::NumberText t(rdram, ctx);
    t.format(hud::text::target_time_coin_total, (int32_t)recomp::get(rdram, racer, race_player::coins_collected),
             (int32_t)recomp::get(rdram, racer, race_player::coin_total));
    // drawTargetTimeChallengeHud draws the collected count in sprites, so its digits are blanked
    // in this text. Position 1 is cleared in any case, position 2 only if it is not the slash
    // (0x2F): in a text such as "(7/20" just the 7 goes, in "(12/20" both the 1 and the 2.
    t.put(1, ' ');
    if (t.at(2) != 0x2F) t.put(2, ' ');
    d.text(-104, -72, t.addr(), style_note);
}

HOST_FUNC(drawScoreAttackChallengeHud) {
    const Hud d(rdram, ctx);
    const GameAddr racer = racers::racer_address(0);
    // The palette is worked out once for the whole clock, so digits and separators blink together.
    clock_rows(d, challenge_time_limit, hud::text::score_attack_clock, 64, countdown_palette_now(rdram));
    d.sprite(104, -96, 32);
    {
        hud::NumberText t(rdram, ctx);
        t.format(hud::text::score_attack_rings, (int32_t)recomp::get(rdram, racer, race_player::score_attack_hits));
        d.characters(t, 2, 96, -80, hud::own_palette, true);
    }
    const int16_t shields = recomp::get(rdram, racer, race_player::shield_count);
    // One icon per shield, 8 pixels apart: three shields stand at -136, -128 and -120. A count of
    // 0 or less draws none.
    for (int32_t i = 0; i < shields; i++) d.sprite(-136 + 8 * i, -96, 33);
    d.sprite(-136, 64, 34);
    d.sprite(-136, 64, 35);
    time_over_mark(d, 64);
}

HOST_FUNC(drawScoreAttackChallengeLabels) {
    const Hud d(rdram, ctx);
    d.text(56, 71, hud::text::score_attack_label, style_label);
    hud::NumberText t(rdram, ctx);
    t.format(hud::text::score_attack_ring_total,
             (int32_t)recomp::get(rdram, racers::racer_address(0), race_player::score_attack_ring_total));
    // This x lies to the right of the hit count, whose two characters drawScoreAttackChallengeHud
    // draws from 96.
    d.text(112, -72, t.addr(), style_note);
}

HOST_FUNC(drawTrickAttackChallengeHud) {
    const Hud d(rdram, ctx);
    const GameAddr racer = racers::racer_address(0);
    clock_rows(d, challenge_time_limit, hud::text::trick_attack_clock, 64, countdown_palette_now(rdram));
    const int8_t tricks = recomp::get(rdram, racer, race_player::trick_attack_count);
    // Up to nine tricks are shown as a row of small icons, the ninth at x -80. From ten on, one
    // full-size icon stands for them and the number is written beside it at the end of this
    // callback.
    if (tricks < 10) {
        for (int32_t i = 0; i < tricks; i++) d.scaled(-144 + 8 * i, -104, d.table, 38, 1);
    } else {
        d.sprite(-132, -96, 38);
    }
    hud::NumberText t(rdram, ctx);
    t.format(hud::text::trick_attack_points, (int32_t)recomp::get(rdram, racer, race_player::trick_attack_points));
    d.characters(t, 4, 100, -88, hud::own_palette, true);
    d.sprite(-136, 64, 39);
    d.sprite(-136, 64, 40);
    time_over_mark(d, 64);
    if (tricks >= 10) {
        // The text buffer still holds the points, so this may only come after they are drawn. A
        // count of ten or more has a second digit, so the second character is drawn without the
        // test the coin count needs.
        t.format(hud::text::trick_attack_count, (int32_t)tricks);
        d.characters(t, 1, -100, -89, hud::own_palette, false);
        hud::draw_characters(rdram, ctx, d.table, t.addr() + 1, 1, -92, -89, hud::own_palette, false);
    }
}

HOST_FUNC(drawTrickAttackChallengeLabels) {
    const Hud d(rdram, ctx);
    d.text(96, -97, hud::text::trick_attack_label, style_label);
    d.text(56, 71, hud::text::trick_attack_time_label, style_label);
}
