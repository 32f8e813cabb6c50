// The winner zoom after a split-screen race: in 15 game frames the winning
// player's viewport grows from its cell to the full screen while every other
// player's slides off the edge away from it; then the losers' viewports are
// reset, their cameras switched off, and the results flow starts. The world
// keeps running (without the HUD).
#include <cstdint>

#include "game/engine/menu_screen.hpp"
#include "game/race/race_results.hpp"
#include "game/race/race_scene.hpp"
#include "game/race/viewports.hpp"
#include "recomp/gamecode.hpp"

using namespace drimzel::race;
using recomp::GameAddr;
using geo = drimzel::race::zoom::geometry;
namespace menus = drimzel::menus;

namespace {

// The group-2 task's words: the zoom frame and the case.
constexpr uint32_t frame_word = scene::word::first;
constexpr uint32_t case_word = scene::word::second;

void write_geometry(uint8_t* rdram, GameAddr at, zoom::Centre centre, const scene::Placement& size, float aspect) {
    recomp::set(rdram, at, geo::centre_x, centre.x);
    recomp::set(rdram, at, geo::centre_y, centre.y);
    recomp::set(rdram, at, geo::clip_width, size.clip_width);
    recomp::set(rdram, at, geo::clip_height, size.clip_height);
    recomp::set(rdram, at, geo::scale_width, size.scale_width);
    recomp::set(rdram, at, geo::scale_height, size.scale_height);
    recomp::set(rdram, at, geo::aspect, aspect);
}

// Viewport n of the case from its cell to its end: the winner to the full
// screen, a loser to its end centre with its own sizes.
void move_viewport(uint8_t* rdram, recomp_context* ctx, const zoom::Case& c, uint32_t n, float from_aspect,
                   float to_aspect) {
    const scene::Placement& cell = scene::layouts[c.players - 1][n];
    const scene::Placement& end = n == c.winner ? scene::full_screen : cell;
    recomp::StackFrame frame(rdram, ctx, 2 * geo::size);
    const GameAddr from = frame.addr(), to = frame.addr(geo::size);
    write_geometry(rdram, from, {cell.centre_x, cell.centre_y}, cell, from_aspect);
    write_geometry(rdram, to, c.end[n], end, to_aspect);
    recomp::call(rdram, ctx, interpolateRaceViewport, n, from, to);
}

float aspect_at(uint8_t* rdram, uint32_t address) { return recomp::mem_f(rdram, address); }

void interpolate_case(uint8_t* rdram, recomp_context* ctx, uint32_t index) {
    const zoom::Case& c = zoom::case_table[index];
    if (c.players == 2) {
        const bool first = c.winner == 0;
        const uint32_t loser = 1 - c.winner;
        move_viewport(rdram, ctx, c, c.winner,
                      aspect_at(rdram, first ? zoom::two_player_winner0_from : zoom::two_player_winner1_from),
                      aspect_at(rdram, first ? zoom::two_player_winner0_to : zoom::two_player_winner1_to));
        const float a = aspect_at(rdram, first ? zoom::two_player_loser1 : zoom::two_player_loser0);
        move_viewport(rdram, ctx, c, loser, a, a);
        return;
    }
    const float a = aspect_at(rdram, zoom::split_case_aspects + 4u * (index - 2));
    move_viewport(rdram, ctx, c, c.winner, a, a);
    for (uint32_t n = 0; n < c.players; n++)
        if (n != c.winner) move_viewport(rdram, ctx, c, n, a, a);
}

// The losers' viewports reset and their cameras off.
void drop_losers(uint8_t* rdram, recomp_context* ctx, uint32_t index) {
    const zoom::Case& c = zoom::case_table[index];
    for (uint32_t n = 0; n < c.players; n++) {
        if (n == c.winner) continue;
        recomp::call(rdram, ctx, resetViewport, n);
        recomp::set(rdram, camera_address(n), race_camera::active, race_camera::inactive);
    }
}

int32_t step(int32_t from, int32_t to, int32_t f) { return from + recomp::div_s32((to - from) * f, zoom::frames); }

} // namespace

// Every value from + (to - from) x f / 15: a 32-bit product and a division
// truncating toward zero; the aspect the same in single precision. Course 6
// configures its viewports through its own variant.
HOST_FUNC(interpolateRaceViewport) {
    auto [n, from, to] = recomp::args<uint32_t, GameAddr, GameAddr>(rdram, ctx);
    const int32_t f = menus::flow_local(rdram, frame_word);
    auto value = [&](auto field) { return step(recomp::get(rdram, from, field), recomp::get(rdram, to, field), f); };
    const float a0 = recomp::get(rdram, from, geo::aspect), a1 = recomp::get(rdram, to, geo::aspect);
    const float aspect = a0 + (a1 - a0) * (float)f / 15.0f;
    const bool wide = recomp::get(rdram, course_id) == scene::wide_viewport_course;
    recomp::call(rdram, ctx, wide ? configureRaceViewport : configureViewport, n, value(geo::centre_x),
                 value(geo::centre_y), (uint16_t)value(geo::clip_width), value(geo::clip_height),
                 value(geo::scale_width), value(geo::scale_height), aspect);
}

HOST_FUNC(zoomRaceWinnerViewport) {
    const int32_t f = menus::flow_local(rdram, frame_word) + 1;
    menus::set_flow_local(rdram, frame_word, f);
    const int32_t index = menus::flow_local(rdram, case_word);
    const bool known = index >= 0 && index < zoom::cases;
    if (known) interpolate_case(rdram, ctx, (uint32_t)index);
    if (f == zoom::frames && known) drop_losers(rdram, ctx, (uint32_t)index);
    recomp::call(rdram, ctx, updateRaceFlowFrame);
    if (f == zoom::frames) scene::next_state(rdram, ctx, vram::prepareRaceResultsFlow);
}
