// The results banner after a race of two or more human players and the
// course stats screen after a time trial. The banner fades in over 16
// frames, shows the places of the finished racers (recomputed every frame)
// and takes A from the first human controller that presses it. The course
// stats screen fades in its title and the time just driven, holds, then
// shows the course's five best times at once and takes controller 0's A.
// Both tell the results flow through the confirmed bit of the flow word.
#include "game/race/result_screens.hpp"

#include <utility>

#include "game/audio/sound_manager.hpp"
#include "game/engine/asset_sprites.hpp"
#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/menu_font.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/render_callbacks.hpp"
#include "game/race/payout_screens.hpp"
#include "game/race/race_hud.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
using recomp::GameAddr;
using rp = drimzel::racers::race_player;
using rec = drimzel::controller_pak::save_record;
namespace ct = drimzel::callback_tasks;
namespace payout = drimzel::race::payout;
namespace vds = drimzel::render::viewport_draw_state;

namespace {

// The confirmed bit for the results flow, and sound 24.
void confirm_with_sound(uint8_t* rdram, recomp_context* ctx) {
    payout::confirm(rdram);
    drimzel::menus::play_sound(rdram, ctx, payout::sound_confirm);
}

} // namespace

// ---- The results banner ----

namespace {

using bn = banner::results_banner;

// Every state ends the same way: the order rebuilt, both draws queued.
void sort_and_draw(uint8_t* rdram, recomp_context* ctx, GameAddr task) {
    recomp::call(rdram, ctx, sortRaceUiResultsBannerPlayers, task);
    payout::queue_draw(rdram, ctx, payout::panel_queue, vram::drawRaceUiResultsBannerPlacements, task);
    payout::queue_draw(rdram, ctx, payout::label_queue, vram::drawRaceUiResultsBannerPlayerLabels, task);
}

int8_t position(uint8_t* rdram, int8_t racer) {
    return (int8_t)recomp::get(rdram, drimzel::racers::racer_address((uint32_t)racer), rp::rank);
}

} // namespace

HOST_FUNC(initRaceUiResultsBanner) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, bn::alpha, 0);
    ct::set_state(rdram, ctx, task, vram::updateRaceUiResultsBannerFadeIn);
}

// Opaque on the 16th frame; input counts from the next one.
HOST_FUNC(updateRaceUiResultsBannerFadeIn) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (payout::raise_alpha(rdram, task, bn::alpha))
        ct::set_state(rdram, ctx, task, vram::updateRaceUiResultsBannerWaitForInput);
    sort_and_draw(rdram, ctx, task);
}

// The first human player to press A confirms for everyone, with one sound.
HOST_FUNC(updateRaceUiResultsBannerWaitForInput) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const uint32_t players = recomp::get(rdram, player_count);
    for (uint32_t port = 0; port < players; port++) {
        if (!payout::a_pressed(rdram, port) || (recomp::get(rdram, flow_result_word) & flow_screen_confirmed) != 0)
            continue;
        confirm_with_sound(rdram, ctx);
        ct::set_state(rdram, ctx, task, vram::updateRaceUiResultsBannerConfirmed);
    }
    sort_and_draw(rdram, ctx, task);
}

HOST_FUNC(updateRaceUiResultsBannerConfirmed) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    sort_and_draw(rdram, ctx, task);
}

// All four records by race position (signed), in the exchange order that
// never swaps equal positions; racers that have not finished leave their
// place empty.
HOST_FUNC(sortRaceUiResultsBannerPlayers) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    int8_t order[banner::places] = {0, 1, 2, 3};
    for (uint32_t i = 0; i + 1 < banner::places; i++)
        for (uint32_t j = i + 1; j < banner::places; j++)
            if (position(rdram, order[j]) < position(rdram, order[i])) std::swap(order[i], order[j]);
    for (uint32_t k = 0; k < banner::places; k++) {
        const GameAddr r = drimzel::racers::racer_address((uint32_t)order[k]);
        const bool finished = (recomp::get(rdram, r, rp::state_flags) & drimzel::racers::state_flag::finished) != 0;
        recomp::set(rdram, task, bn::order[k], finished ? order[k] : banner::empty_place);
    }
}

HOST_FUNC(drawRaceUiResultsBannerPlacements) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = payout::sprite_table(rdram, ctx);
    if (table == 0) return;
    const int16_t alpha = recomp::get(rdram, task, bn::alpha);
    payout::begin_translucent(rdram, alpha);
    for (uint32_t k = 0; k < banner::places; k++) {
        const int8_t racer = recomp::get(rdram, task, bn::order[k]);
        if (racer == banner::empty_place) continue;
        const auto [x, y] = banner::anchors[k];
        const int32_t character =
            recomp::get(rdram, drimzel::racers::racer_address((uint32_t)racer), rp::character_index);
        recomp::call(rdram, ctx, drawAssetTableSprite, x, y, table, (int32_t)k);
        recomp::call(rdram, ctx, drawAssetTableSprite, x + banner::caption_dx, y + banner::caption_dy, table,
                     banner::caption_sprite + (int32_t)k);
        recomp::call(rdram, ctx, drawAssetTableSprite8bpp, x + banner::portrait_dx, y + banner::portrait_dy, table,
                     banner::portrait_sprite + character);
        recomp::call(rdram, ctx, drawAssetTableSprite, x + banner::row_end_dx, y + banner::row_end_dy, table,
                     banner::row_end_sprite);
    }
    payout::end_translucent(rdram, alpha);
}

// Each place's win count (the first place's blinking) and who the racer
// is: the player's number, or the computer's text.
HOST_FUNC(drawRaceUiResultsBannerPlayerLabels) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t alpha = recomp::get(rdram, task, bn::alpha);
    const bool odd = (recomp::get(rdram, vds::build_counter) & 1u) != 0;
    payout::begin_translucent(rdram, alpha);
    hud::NumberText text(rdram, ctx);
    for (uint32_t k = 0; k < banner::places; k++) {
        const int8_t racer = recomp::get(rdram, task, bn::order[k]);
        if (racer == banner::empty_place) continue;
        const banner::label_place& place = banner::labels[k];
        const GameAddr r = drimzel::racers::racer_address((uint32_t)racer);
        text.format(place.wins_format, (int32_t)(int16_t)recomp::get(rdram, r, rp::win_count));
        const int32_t number_palette = k == 0 && !odd ? banner::first_number_blink_palette : banner::number_palette;
        recomp::call(rdram, ctx, drawMenuAsciiTextDefaultScale, place.number_x, place.number_y, text.addr(),
                     number_palette);
        if (recomp::get(rdram, r, rp::is_computer_controlled) == 0) {
            text.format(place.player_format, (int32_t)recomp::get(rdram, r, rp::racer_index) + 1);
            recomp::call(rdram, ctx, drawMenuAsciiTextDefaultScale, place.label_x, place.label_y, text.addr(),
                         banner::player_palette);
        } else {
            recomp::call(rdram, ctx, drawMenuAsciiTextDefaultScale, place.label_x, place.label_y, place.computer_text,
                         banner::computer_palette);
        }
    }
    payout::end_translucent(rdram, alpha);
}

// ---- The course stats screen ----

namespace {

using cs = course_stats::course_stats;

enum Draws : uint32_t { title_only, with_time, with_table };
void queue_stats(uint8_t* rdram, recomp_context* ctx, GameAddr task, Draws draws) {
    if (draws >= with_time)
        payout::queue_draw(rdram, ctx, payout::panel_queue, vram::drawRaceUiCourseStatsElapsedTime, task);
    if (draws >= with_table) payout::queue_draw(rdram, ctx, payout::panel_queue, vram::drawRaceUiCourseStatsRows, task);
    payout::queue_draw(rdram, ctx, payout::label_queue, vram::drawRaceUiCourseStatsLapTimeLabel, task);
}

} // namespace

HOST_FUNC(initRaceUiCourseStats) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    recomp::set(rdram, task, cs::title_alpha, 0);
    recomp::set(rdram, task, cs::rows_alpha, 0);
    ct::set_state(rdram, ctx, task, vram::updateRaceUiCourseStatsFadeInTitle);
}

HOST_FUNC(updateRaceUiCourseStatsFadeInTitle) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (payout::raise_alpha(rdram, task, cs::title_alpha))
        ct::set_state(rdram, ctx, task, vram::updateRaceUiCourseStatsFadeInRows);
    queue_stats(rdram, ctx, task, title_only);
}

HOST_FUNC(updateRaceUiCourseStatsFadeInRows) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (payout::raise_alpha(rdram, task, cs::rows_alpha)) {
        recomp::set(rdram, task, cs::hold, course_stats::hold_frames);
        ct::set_state(rdram, ctx, task, vram::updateRaceUiCourseStatsHoldRows);
    }
    queue_stats(rdram, ctx, task, with_time);
}

HOST_FUNC(updateRaceUiCourseStatsHoldRows) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t hold = (int16_t)(recomp::get(rdram, task, cs::hold) - 1);
    recomp::set(rdram, task, cs::hold, hold);
    if (hold == 0) ct::set_state(rdram, ctx, task, vram::updateRaceUiCourseStatsWaitForConfirm);
    queue_stats(rdram, ctx, task, with_time);
}

// Only controller 0 confirms this screen.
HOST_FUNC(updateRaceUiCourseStatsWaitForConfirm) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    if (payout::wait_for_confirm(rdram, ctx, task, false) == payout::Confirm::confirmed)
        ct::set_state(rdram, ctx, task, vram::updateRaceUiCourseStatsConfirmed);
    queue_stats(rdram, ctx, task, with_table);
}

HOST_FUNC(updateRaceUiCourseStatsConfirmed) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    queue_stats(rdram, ctx, task, with_table);
}

HOST_FUNC(drawRaceUiCourseStatsLapTimeLabel) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t alpha = recomp::get(rdram, task, cs::title_alpha);
    payout::begin_translucent(rdram, alpha);
    recomp::call(rdram, ctx, drawMenuAsciiTextDefaultScale, course_stats::title_x, course_stats::title_y,
                 course_stats::title_text, course_stats::title_palette);
    payout::end_translucent(rdram, alpha);
}

HOST_FUNC(drawRaceUiCourseStatsElapsedTime) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const int16_t alpha = recomp::get(rdram, task, cs::rows_alpha);
    payout::begin_translucent(rdram, alpha);
    recomp::call(rdram, ctx, drawRaceUiPackedTime, race_elapsed_time, course_stats::time_x, course_stats::time_y,
                 course_stats::time_palette);
    payout::end_translucent(rdram, alpha);
}

// The course's five best times with their holders; the new time's row
// blinks. The table never fades.
HOST_FUNC(drawRaceUiCourseStatsRows) {
    auto [task] = recomp::args<GameAddr>(rdram, ctx);
    const GameAddr table = payout::sprite_table(rdram, ctx);
    if (table == 0) return;
    const uint32_t first = payout::records_per_course * (uint32_t)payout::current_course(rdram);
    payout::draw_records_page(rdram, ctx, table, task, rec::time_trial_holders, course_stats::character_x,
                              course_stats::board_x, [&](uint32_t row, int32_t y, int32_t palette) {
                                  recomp::call(rdram, ctx, drawRaceUiPackedTime,
                                               rec::time_trial_records[first + row].address(payout::records_save()),
                                               course_stats::value_x, y, palette);
                              });
}
