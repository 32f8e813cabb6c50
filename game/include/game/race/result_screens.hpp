// The result screens of the races without a payout: the results banner of a
// race of two or more human players (the final places with portraits,
// labels and win counts) and the course stats screen of a time trial (the
// time just driven and the course's five best times). Their task layouts,
// game data and layouts.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::race::banner {

struct results_banner : recomp::Record<callback_tasks::task::size> {
    static constexpr auto alpha = field<int16_t>(0x18);
    static constexpr auto order = array<int8_t, 4>(0x1C); // racer index of places 1..4, -1 for an empty place
};

constexpr int8_t empty_place = -1;
constexpr uint32_t places = 4;

// The placements (race HUD sprites, slot 31) at each place's anchor.
struct anchor {
    int32_t x, y;
};
constexpr anchor anchors[places] = {{-136, -80}, {8, -48}, {-136, -16}, {8, 16}};
constexpr int32_t caption_sprite = 72, caption_dx = 32, caption_dy = 16;   // + place
constexpr int32_t portrait_sprite = 65, portrait_dx = 52, portrait_dy = 0; // + character, 8-bit
constexpr int32_t row_end_sprite = 76, row_end_dx = 88, row_end_dy = 16;

// The labels (menu font): the win count and who the racer is.
struct label_place {
    int32_t number_x, number_y, label_x, label_y;
    uint32_t wins_format, player_format, computer_text;
};
constexpr label_place labels[places] = {
    {-32, -56, -48, -72, 0x800E128Cu, 0x800E1290u, 0x800E1294u},
    {112, -24, 96, -40, 0x800E1298u, 0x800E129Cu, 0x800E12A0u},
    {-32, 8, -48, -8, 0x800E12A4u, 0x800E12A8u, 0x800E12ACu},
    {112, 40, 96, 24, 0x800E12B0u, 0x800E12B4u, 0x800E12B8u},
};
constexpr int32_t number_palette = 6;
constexpr int32_t first_number_blink_palette = 0; // place 1's number on even frames
constexpr int32_t player_palette = 5;
constexpr int32_t computer_palette = 4;

} // namespace drimzel::race::banner

namespace drimzel::race::course_stats {

// The header's user id is the row of the new time (0..4); any other value
// highlights nothing.
struct course_stats : recomp::Record<callback_tasks::task::size> {
    static constexpr auto title_alpha = field<int16_t>(0x18);
    static constexpr auto rows_alpha = field<int16_t>(0x1A);
    static constexpr auto hold = field<int16_t>(0x1C);
};

constexpr int16_t hold_frames = 30;
constexpr uint32_t title_text = 0x800E12D4u;
constexpr int32_t title_x = -116, title_y = -60, title_palette = 5;
constexpr int32_t time_x = -108, time_y = -48, time_palette = 12;
constexpr int32_t value_x = 16, character_x = 88, board_x = 108;

} // namespace drimzel::race::course_stats

extern "C" {
void initRaceUiResultsBanner(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiResultsBannerFadeIn(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiResultsBannerWaitForInput(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiResultsBannerConfirmed(uint8_t* rdram, recomp_context* ctx);
void sortRaceUiResultsBannerPlayers(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiResultsBannerPlacements(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiResultsBannerPlayerLabels(uint8_t* rdram, recomp_context* ctx);
void initRaceUiCourseStats(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseStatsFadeInTitle(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseStatsFadeInRows(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseStatsHoldRows(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseStatsWaitForConfirm(uint8_t* rdram, recomp_context* ctx);
void updateRaceUiCourseStatsConfirmed(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiCourseStatsLapTimeLabel(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiCourseStatsElapsedTime(uint8_t* rdram, recomp_context* ctx);
void drawRaceUiCourseStatsRows(uint8_t* rdram, recomp_context* ctx);
}
