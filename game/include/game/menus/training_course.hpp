// The training course: a group-4 flow of nine lessons raced on a real
// course (opened by the mode select's row 0), each with an opening dialog
// over the frozen course and a lesson title panel, a 16-frame zoom to the
// full screen, the lesson until racer 0 reaches the goal surface, and a
// lesson end menu (next, again, quit); a closing dialog after the ninth.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/menus/mode_select.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::training {

// `RaceSessionState` byte 0x80121B5A: the lesson, 1..9.
constexpr auto lesson = race::training_course_flag;
constexpr uint8_t last_lesson = 9;
// Solo lessons: bit L - 1 (lessons 1..6 and 9); the others race three
// computer racers.
constexpr uint32_t solo_lessons = 0x13F;
constexpr bool solo(uint32_t l) { return ((solo_lessons >> ((l - 1) & 31)) & 1) != 0; }
constexpr int16_t course_of(uint32_t l) { return l <= 6 ? 0 : 9; }
// Racer 0's surface index (+0x502) that ends lesson L; -1: never.
constexpr int32_t goal_of(uint32_t l) {
    switch (l) {
    case 1:
        return 80;
    case 2:
    case 3:
    case 4:
    case 5:
        return 156;
    case 6:
        return 180;
    case 7:
    case 8:
        return 22;
    case 9:
        return 54;
    default:
        return -1;
    }
}

// The flow's local: the zoom's frames and the lesson end menu's opening.
constexpr uint32_t counter_local = local::first;

constexpr uint16_t race_laps = 5;
constexpr uint8_t board_textures[4] = {3, 5, 6, 7}; // +0x12 of racers 0..3
constexpr uint32_t letterbox_aspect = 0x800E112Cu;
constexpr uint32_t lesson_aspect = 0x800E1140u;
constexpr uint32_t zoom_d1 = 0x800E1130u; // f64
constexpr uint32_t zoom_d2 = 0x800E1138u; // f64
constexpr int32_t zoom_frames = 16;
constexpr int32_t menu_open_step = 16, menu_open_end = 128;
constexpr int32_t read_music_stop = 32, lesson_music_bank = 15, goal_music_stop = 64;
// menuChoiceMade after the lesson end menu: the cursor + 1.
constexpr uint8_t choice_next = 1, choice_again = 2, choice_quit = 3;

// ---- Texts (game data) ----
constexpr uint32_t opening_texts = 0x800B3500u; // 760 bytes a lesson
constexpr uint32_t opening_text_bytes = 760;
constexpr uint32_t closing_text = 0x800B4FB8u;
constexpr uint32_t lesson_header = 0x800B5038u;  // its tenth halfword takes L before every draw
constexpr uint32_t lesson_titles = 0x800B5050u;  // 40 bytes a lesson
constexpr uint32_t lesson_title_x = 0x800B51B8u; // s16 a lesson
constexpr uint32_t opening_text(uint32_t l) { return opening_texts + opening_text_bytes * (l - 1); }

// ---- Widgets ----
struct dialog : callback_tasks::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto page = field<uint32_t>(0x1C);
    static constexpr auto revealed = field<uint8_t>(0x24);
    static constexpr auto colour = field<uint16_t>(0x26);
    static constexpr auto reveal_counter = field<uint16_t>(0x28);
    static constexpr auto state = field<uint8_t>(0x2A); // 0 revealing, 1 last page complete, 2 more pages follow
    static constexpr auto blink = field<uint8_t>(0x2B);
    static constexpr auto stays = field<uint8_t>(0x2C); // after the last page: 0 scroll out, 1 stay
};
namespace page {
constexpr uint8_t revealing = 0, text_complete = 1, page_complete = 2;
} // namespace page
constexpr uint16_t code_page_end = 0xFFFB;
// Codes 0xFF00..0xFFFA are skipped by both walks: they count and draw nothing.
constexpr uint16_t first_control_code = 0xFF00;
constexpr uint16_t reveal_frames = 4;
constexpr int16_t scroll_step = 16, scroll_end_y = 121;
constexpr int32_t page_sound = 1, menu_sound = 1, move_sound = 25;

struct title_panel : callback_tasks::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto unused = field<uint32_t>(0x1C);
};
constexpr int16_t title_scroll_step = 10, title_gone_y = -199;

struct end_menu : callback_tasks::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto cursor_x = field<int16_t>(0x1C);
    static constexpr auto cursor_y = field<int16_t>(0x1E);
    static constexpr auto cursor_alpha = field<int16_t>(0x20);
    static constexpr auto pulse = field<uint16_t>(0x22);
    static constexpr auto cursor = field<uint16_t>(0x24); // 0 next, 1 again, 2 quit
};

namespace vram {
using menus::vram::startTrainingCourseFlow;
constexpr uint32_t queueTrainingCourseRaceInit = 0x80040004u;
constexpr uint32_t initTrainingCourseRace = 0x8004002Cu;
constexpr uint32_t fadeInTrainingCourseRace = 0x80040360u;
constexpr uint32_t waitForTrainingCourseStartSelection = 0x800403D8u;
constexpr uint32_t zoomTrainingCourseRaceViewport = 0x80040450u;
constexpr uint32_t runTrainingCourseUntilLessonEnd = 0x80040638u;
constexpr uint32_t fadeInTrainingCourseLessonEndMenu = 0x800407ACu;
constexpr uint32_t waitForTrainingCourseLessonEndMenuSelection = 0x8004086Cu;
constexpr uint32_t fadeOutTrainingCourseLessonEndMenu = 0x800408E4u;
constexpr uint32_t handleTrainingCourseLessonEndMenuSelection = 0x8004097Cu;
constexpr uint32_t finishTrainingCourse = 0x80040A48u;
constexpr uint32_t fadeInTrainingCourseEndingDialog = 0x80040B04u;
constexpr uint32_t waitForTrainingCourseEndingDialog = 0x80040B54u;
constexpr uint32_t fadeOutTrainingCourseEndingDialog = 0x80040B90u;
constexpr uint32_t exitTrainingCourseEndingDialog = 0x80040BF4u;
constexpr uint32_t returnToMainMenuFromTrainingCourse = 0x80040C44u;
constexpr uint32_t drawTrainingCourseLessonEndMenu = 0x8000D7F0u;
constexpr uint32_t redrawTrainingCourseLessonEndMenu = 0x8000DD74u;
constexpr uint32_t updateTrainingCourseLessonEndMenu = 0x8000DDA4u;
constexpr uint32_t initTrainingCourseLessonEndMenu = 0x8000DF28u;
constexpr uint32_t drawTrainingCourseDialog = 0x8000DF9Cu;
constexpr uint32_t updateTrainingCourseDialogScrollOut = 0x8000E548u;
constexpr uint32_t updateTrainingCourseDialog = 0x8000E5A0u;
constexpr uint32_t initTrainingCourseOpeningDialog = 0x8000E7CCu;
constexpr uint32_t redrawTrainingCourseDialog = 0x8000E844u;
constexpr uint32_t initTrainingCourseEndingDialog = 0x8000E874u;
constexpr uint32_t drawTrainingCourseLessonTitlePanel = 0x8000E8CCu;
constexpr uint32_t updateTrainingCourseLessonTitlePanelScrollOut = 0x8000E99Cu;
constexpr uint32_t updateTrainingCourseLessonTitlePanel = 0x8000E9F4u;
constexpr uint32_t initTrainingCourseLessonTitlePanel = 0x8000EA44u;
} // namespace vram

} // namespace drimzel::menus::training

extern "C" {
void queueTrainingCourseRaceInit(uint8_t* rdram, recomp_context* ctx);
void initTrainingCourseRace(uint8_t* rdram, recomp_context* ctx);
void fadeInTrainingCourseRace(uint8_t* rdram, recomp_context* ctx);
void waitForTrainingCourseStartSelection(uint8_t* rdram, recomp_context* ctx);
void zoomTrainingCourseRaceViewport(uint8_t* rdram, recomp_context* ctx);
void runTrainingCourseUntilLessonEnd(uint8_t* rdram, recomp_context* ctx);
void fadeInTrainingCourseLessonEndMenu(uint8_t* rdram, recomp_context* ctx);
void waitForTrainingCourseLessonEndMenuSelection(uint8_t* rdram, recomp_context* ctx);
void fadeOutTrainingCourseLessonEndMenu(uint8_t* rdram, recomp_context* ctx);
void handleTrainingCourseLessonEndMenuSelection(uint8_t* rdram, recomp_context* ctx);
void finishTrainingCourse(uint8_t* rdram, recomp_context* ctx);
void fadeInTrainingCourseEndingDialog(uint8_t* rdram, recomp_context* ctx);
void waitForTrainingCourseEndingDialog(uint8_t* rdram, recomp_context* ctx);
void fadeOutTrainingCourseEndingDialog(uint8_t* rdram, recomp_context* ctx);
void exitTrainingCourseEndingDialog(uint8_t* rdram, recomp_context* ctx);
void returnToMainMenuFromTrainingCourse(uint8_t* rdram, recomp_context* ctx);
void drawTrainingCourseLessonEndMenu(uint8_t* rdram, recomp_context* ctx);
void redrawTrainingCourseLessonEndMenu(uint8_t* rdram, recomp_context* ctx);
void updateTrainingCourseLessonEndMenu(uint8_t* rdram, recomp_context* ctx);
void initTrainingCourseLessonEndMenu(uint8_t* rdram, recomp_context* ctx);
void drawTrainingCourseDialog(uint8_t* rdram, recomp_context* ctx);
void updateTrainingCourseDialogScrollOut(uint8_t* rdram, recomp_context* ctx);
void updateTrainingCourseDialog(uint8_t* rdram, recomp_context* ctx);
void initTrainingCourseOpeningDialog(uint8_t* rdram, recomp_context* ctx);
void redrawTrainingCourseDialog(uint8_t* rdram, recomp_context* ctx);
void initTrainingCourseEndingDialog(uint8_t* rdram, recomp_context* ctx);
void drawTrainingCourseLessonTitlePanel(uint8_t* rdram, recomp_context* ctx);
void updateTrainingCourseLessonTitlePanelScrollOut(uint8_t* rdram, recomp_context* ctx);
void updateTrainingCourseLessonTitlePanel(uint8_t* rdram, recomp_context* ctx);
void initTrainingCourseLessonTitlePanel(uint8_t* rdram, recomp_context* ctx);
}
