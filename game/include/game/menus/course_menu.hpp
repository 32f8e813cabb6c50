// The course menu that follows the character select: the screen's shared
// bytes (its block of MenuSharedState and the bytes it borrows), its phases,
// the game data it reads, and the widgets beside the course list: the
// preview frame with its stack of preview panels, the cursors and badges,
// the player stats panel, and the submenu of a chosen course (frames, name,
// description and exit popups, the confirm cursor and the records popup).
// The widgets never read the controller: the flow moves the row under the
// cursor and `menuPhase`, and the widgets follow.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/menus/character_select.hpp"
#include "game/menus/race_setup.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::course_menu {

using recomp::GameAddr;
namespace ct = drimzel::callback_tasks;

// ---- MenuSharedState: the course menu's words ----
constexpr recomp::Global<uint16_t> course_count{0x8010AE80u};     // `courseMenuCourseCount`: row count is the exit row
constexpr recomp::Global<uint8_t> list_state{0x8010AE88u};        // `courseMenuListState` (list_cursor_state)
constexpr recomp::Global<uint8_t> popup_state{0x8010AE89u};       // `courseMenuPopupState`
constexpr recomp::Global<uint8_t> frame_state{0x8010AE8Au};       // `courseMenuFrameState`
constexpr recomp::Global<int16_t> cursor_alpha{0x8010AE8Cu};      // `courseMenuCursorAlpha`
constexpr recomp::Global<uint8_t> cursor_blink{0x8010AE8Eu};      // `courseMenuCursorBlink`
constexpr recomp::Global<uint8_t> popup_counter{0x8010AE8Fu};     // `courseMenuPopupCounter`
constexpr recomp::Global<uint32_t> shown_list{0x8010AE90u};       // `courseMenuList`
constexpr recomp::Global<uint32_t> list_cursor_task{0x8010ADDCu}; // `courseMenuListCursorTask`
constexpr recomp::Global<uint32_t> popup_task{0x8010ADE0u};       // `courseMenuPopupTask`
constexpr recomp::Global<uint32_t> preview_frame_task{0x8010ADE4u}; // `courseMenuPreviewFrameTask`
using character_select::back_flag;                                  // `courseMenuBackFlag`
using race_setup::pass_level;                                       // `menuPassLevel`, 0..3
using race_setup::repeat_counter;                                   // `courseMenuRepeatCounter`
// GameSessionOptions bytes of this screen.
constexpr auto choice_timer = race_setup::confirm_counter;     // 1 on the frame a course is taken, then up to 8
constexpr auto choice = race_setup::choice_phase[0];           // `menuChoicePhase`, the confirm choice
constexpr recomp::Global<uint8_t> race_type_path{0x800EC9DDu}; // 1: reached through the race type select
// The row of the list under the cursor while the screen runs (the course
// id before and after).
constexpr auto row = race::course_id;
// Every widget at rest adds 1 to `menuCursor` each frame; the flow clears it.
constexpr auto rest_count = menu_cursor;

// `menuPhase`: the first player's menu byte.
constexpr GameAddr first_racer = racers::racers;
inline uint8_t menu_phase(uint8_t* rdram) { return recomp::get(rdram, first_racer, racers::race_player::menu_phase); }
inline void set_menu_phase(uint8_t* rdram, uint8_t v) {
    recomp::set(rdram, first_racer, racers::race_player::menu_phase, v);
}
namespace phase {
constexpr uint8_t list = 0;       // the list is active
constexpr uint8_t chosen = 1;     // a course is taken: the panel opens
constexpr uint8_t closing = 3;    // the panel closes back to the list
constexpr uint8_t panel_gone = 4; // the panel's last widget has gone
constexpr uint8_t list_back = 5;  // the list rows are back
constexpr uint8_t frame_back = 6; // the preview frame is back at rest
constexpr uint8_t leaving = 7;    // the screen is being left
constexpr uint8_t frame_gone = 8; // the preview frame has gone
} // namespace phase

// The confirm choice (`menuChoicePhase`).
namespace confirm {
constexpr int16_t closed = 0, opening_first = 1, opening_second = 2, first = 3, second = 4, took_first = 5,
                  took_second = 6;
} // namespace confirm

// The name and exit popups' states, which the flow reads and writes
// through popup_state.
namespace popup {
constexpr uint8_t delay = 0, fading_in = 1, waiting = 2, confirming = 3, answered = 4, leaving = 5, gone = 6;
} // namespace popup

// ---- Asset slots the screen loads ----
constexpr int32_t records_slot = 31; // digits, time separators, rank labels, holder icons
constexpr int32_t screen_slot = 33;  // pictures, frames, rows, cursors, badges
constexpr int32_t icons_slot = 36;   // prompt icon, confirm choices, rating icons

// ---- Game data (the ROM's) ----
// Course-id lists, s16 entries ended by -1.
constexpr uint32_t unlocked_lists = 0x800B3420u; // + 22 × progress
constexpr uint32_t unlocked_list_bytes = 22;
constexpr uint32_t limited_list = 0x800B3478u;
constexpr uint32_t single_course_list = 0x800B3480u;
constexpr int16_t list_end = -1;
constexpr int16_t single_course = 7;      // race type 2 or more
constexpr int16_t fallback_course = 9;    // what -1 (unlocked list) or an unknown id (limited list) becomes
constexpr uint32_t searched_entries = 10; // the starting row is looked for in entries 0..9
constexpr uint16_t max_courses = 10;      // `courseMenuCourseCount` counts at most this many
// The viewport words of the set-ups: from a race, from the player select.
constexpr uint32_t race_viewport_word = 0x800E09A0u;
constexpr uint32_t player_select_viewport_word = 0x800E09A4u;

// Preview pictures: 11 rows of 21 tile numbers. Row r < 9 shows list row
// r, row 9 the race-type list's single course, row 10 the exit row.
constexpr uint32_t preview_pictures = 0x800B5FC0u;
constexpr uint32_t picture_tiles = 21;
constexpr uint32_t single_course_picture = 9;
constexpr uint32_t exit_picture = 10;

// Per list row: the stats badge's number and rating, the one-player
// panel's three figures.
constexpr uint32_t badge_numbers = 0x800B61ACu; // u16
constexpr uint32_t badge_ratings = 0x800B61C0u; // u8, in half icons
constexpr uint32_t row_figures = 0x800B61CCu;   // 3 × u16
constexpr uint32_t badge_number_format = 0x800E0B80u;
constexpr uint32_t best_score_format = 0x800E0B84u;
constexpr uint32_t figure_format = 0x800E0B88u;
constexpr uint32_t player_figure_format = 0x800E0B8Cu;

// Glyph strings and labels of the submenu.
constexpr uint32_t course_names = 0x800B6210u; // 148 bytes a row
constexpr uint32_t course_name_bytes = 148;
constexpr uint32_t target_time_descriptions = 0x800B67D8u;  // race type 0, rows 0..2, 116 bytes a row
constexpr uint32_t score_attack_descriptions = 0x800B6934u; // race type 1, rows 0..2, 96 bytes a row
constexpr uint32_t trick_attack_descriptions = 0x800B6A54u; // race type 2 or more, row 0, 112 bytes a row
constexpr uint32_t fixed_description = 0x800B6B34u;
constexpr uint32_t exit_popup_text = 0x800B6B88u;
constexpr uint32_t rings_label = 0x800E0B90u;  // ASCII, after a u8 value
constexpr uint32_t points_label = 0x800E0B94u; // ASCII, after a u16 value
constexpr uint32_t minutes_format = 0x800E0B98u;
constexpr uint32_t seconds_format = 0x800E0BA0u;
constexpr uint32_t hundredths_format = 0x800E0BA8u;

// ---- The course lists' layouts ----
// The y of row 0 and the row spacing: the unlocked list by progress (3 and
// above share the last), the limited list.
struct ListLayout {
    int16_t y;
    uint8_t spacing;
};
constexpr ListLayout unlocked_layouts[4] = {{-80, 24}, {-84, 22}, {-96, 22}, {-96, 19}};
constexpr ListLayout limited_layout = {-88, 24};
inline ListLayout unlocked_layout(uint8_t progress) { return unlocked_layouts[progress < 3 ? progress : 3]; }

// ---- Widget records (fields in the CallbackTask data area) ----
// A course list: a column of rows, one per course and the exit row.
struct course_list : ct::task {
    static constexpr uint32_t rows = 11;
    static constexpr auto x = array<int16_t, rows>(0x18);
    static constexpr auto y = array<int16_t, rows>(0x2E);
    static constexpr auto base_y = field<int16_t>(0x44); // row r rests at base + r × spacing
    static constexpr auto state = field<uint8_t>(0x46);
    static constexpr auto counter = field<uint8_t>(0x47); // frames of the slide-in
    static constexpr auto shown = field<uint8_t>(0x48);   // rows 0..shown - 1 move and are drawn
    static constexpr auto spacing = field<uint8_t>(0x49);
    static constexpr int16_t start_x = -260, rest_x = -124, step_in = 16, step_out = 32, gone_below = -259;
    static constexpr int16_t raised_y = -96, limited_raised_y = -88; // where the chosen row rises to
    static constexpr uint32_t limited_rows = 4;
};
// The lists' states.
namespace list {
constexpr uint8_t sliding_in = 0, idle = 1, others_out = 2, chosen_up = 3, waiting = 4, chosen_down = 5,
                  others_back = 6, leaving = 7;
// The limited list's last states.
constexpr uint8_t left = 8, removed = 9, chosen_out = 10;
// The choice timer flashes the chosen row on these values.
constexpr int32_t flash_palette = 255;
} // namespace list

struct preview_frame : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto picture = field<uint16_t>(0x1C);
    static constexpr auto state = field<uint8_t>(0x1E);
    static constexpr int16_t start_x = 150, rest_x = -8, rest_y = -72, step_in = 38;
};
struct preview_panel : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto picture = field<uint16_t>(0x1C);
    static constexpr auto state = field<uint8_t>(0x1E);
    static constexpr int16_t rest_x = -8, shown_y = -72, hidden_y = -320, slide_step = 36;
};
struct exit_panel : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto bounce = field<uint16_t>(0x1E);
    static constexpr auto state = field<uint8_t>(0x22);
    static constexpr uint16_t first_bounce = 8;
};
// The preview widgets' shared states.
namespace preview {
constexpr uint8_t sliding_in = 0, hiding = 1, showing = 2, resting = 3, course_chosen = 4, leaving = 5, bounce_up = 6,
                  bounce_down = 7;
constexpr uint8_t frame_left = 6, frame_removed = 7; // the frame's last two states
constexpr int16_t leave_step = 32, gone_x = 147;     // removed once x passes it
// The panels and the exit panel show through a window of 160 × 73 pixels
// around the screen centre.
constexpr int32_t clip_half_width = 160, clip_half_height = 73;
} // namespace preview

struct list_cursor : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A); // of row 0
    static constexpr auto alpha = field<int16_t>(0x1C);
    static constexpr auto state = field<uint8_t>(0x1E); // 0 fading in, 1 blinking, 2 held, 3 hidden
    static constexpr auto blink = field<uint8_t>(0x1F);
    static constexpr auto spacing = field<uint8_t>(0x20);
    static constexpr int16_t start_x = -124;
};
// Shared by the title cursor and the stats badge.
struct fading_badge : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto alpha = field<int16_t>(0x1C);
    static constexpr auto state = field<uint8_t>(0x1E); // 0 fading in, 1 shown, 2 course chosen, 3 leaving
    static constexpr int16_t title_x = -8, title_y = -92, badge_x = 72, badge_y = 52, gone_x = 148;
};
struct stats_panel : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto state = field<uint8_t>(0x1C); // 0 sliding in, 1 shown, 2 sliding out
    static constexpr int16_t start_x = -264, start_y = -80, one_player_x = -120, players_x = -128;
};

// The submenu frame, the records frame and the records popup.
struct sliding_frame : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto state = field<uint8_t>(0x1C);
    static constexpr int16_t rest_x = -136;
};
// The name, description and exit popups (the exit popup has no alpha).
struct text_popup : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto alpha = field<int16_t>(0x1C);
    static constexpr auto state = field<uint8_t>(0x1E);
    static constexpr auto counter = field<uint8_t>(0x1F);
};
struct confirm_cursor : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto first_y = field<int16_t>(0x1A);
    static constexpr auto second_y = field<int16_t>(0x1C);
    static constexpr auto opening = field<int16_t>(0x1E); // 0..32
    static constexpr auto blink_alpha = field<int16_t>(0x20);
    static constexpr auto blink = field<int16_t>(0x22);
    static constexpr int16_t start_x = -116, start_y = 47, open = 32;
};

constexpr int16_t full_alpha = 256;
constexpr int16_t fade_in_step = 38; // cursors and badges
constexpr int16_t popup_fade_step = 48;
constexpr int16_t blink_step = 9;

namespace vram {
// The flow's states.
constexpr uint32_t initCharacterSelectCourseMenuFromRaceTypeSelect = 0x80005C70u;
using menus::vram::initCharacterSelectCourseMenuFromPlayerSelect;
using menus::vram::initCharacterSelectCourseMenuFromRace;
constexpr uint32_t updateCharacterSelectCourseMenu = 0x800066CCu;
constexpr uint32_t updateCharacterSelectCourseSubmenu = 0x80006AE8u;
constexpr uint32_t handleCharacterSelectCourseSelection = 0x80006D70u;
constexpr uint32_t fadeOutCharacterSelectCourseMenu = 0x80006E3Cu;
// Where one player goes back to.
constexpr uint32_t returnToRaceSplitscreenSelectMenu = 0x80005540u;
constexpr uint32_t returnToRaceTypeSelectMenu = 0x80008620u;
// The two course lists.
constexpr uint32_t drawCharacterSelectCourseListOptions = 0x8001BD70u;
constexpr uint32_t updateCharacterSelectUnlockedCourseList = 0x8001C158u;
constexpr uint32_t initCharacterSelectUnlockedCourseList = 0x8001C83Cu;
constexpr uint32_t drawCharacterSelectLimitedCourseListOptions = 0x8001C96Cu;
constexpr uint32_t updateCharacterSelectLimitedCourseList = 0x8001CC10u;
constexpr uint32_t initCharacterSelectLimitedCourseList = 0x8001D254u;
constexpr uint32_t drawCharacterSelectCoursePreviewFrame = 0x8001D2F0u;
constexpr uint32_t updateCharacterSelectCoursePreviewFrame = 0x8001D7B8u;
constexpr uint32_t initCharacterSelectCoursePreviewFrame = 0x8001DACCu;
// The nine preview panels: init, update and draw of panel N at index N - 1.
constexpr uint32_t initCharacterSelectCoursePreviewPanel[9] = {0x8001DFA0u, 0x8001E468u, 0x8001E930u,
                                                               0x8001EDF8u, 0x8001F2C0u, 0x8001F788u,
                                                               0x8001FC50u, 0x80020118u, 0x800205E0u};
constexpr uint32_t updateCharacterSelectCoursePreviewPanel[9] = {0x8001DD80u, 0x8001E258u, 0x8001E720u,
                                                                 0x8001EBE8u, 0x8001F0B0u, 0x8001F578u,
                                                                 0x8001FA40u, 0x8001FF08u, 0x800203D0u};
constexpr uint32_t drawCharacterSelectCoursePreviewPanel[9] = {0x8001DB0Cu, 0x8001DFE4u, 0x8001E4ACu,
                                                               0x8001E974u, 0x8001EE3Cu, 0x8001F304u,
                                                               0x8001F7CCu, 0x8001FC94u, 0x8002015Cu};
constexpr uint32_t drawCharacterSelectCourseExitPreviewPanel = 0x80020624u;
constexpr uint32_t updateCharacterSelectCourseExitPreviewPanel = 0x80020818u;
constexpr uint32_t initCharacterSelectCourseExitPreviewPanel = 0x80020AA0u;
constexpr uint32_t drawCharacterSelectCourseListCursor = 0x80020AE0u;
constexpr uint32_t updateCharacterSelectCourseListCursor = 0x80020B70u;
constexpr uint32_t initCharacterSelectCourseListCursor = 0x80020CECu;
constexpr uint32_t drawCharacterSelectCourseTitleCursor = 0x80020D88u;
constexpr uint32_t updateCharacterSelectCourseTitleCursor = 0x80020DECu;
constexpr uint32_t initCharacterSelectCourseTitleCursor = 0x80020F44u;
constexpr uint32_t drawCharacterSelectCourseStatsBadge = 0x80020F80u;
constexpr uint32_t updateCharacterSelectCourseStatsBadge = 0x8002127Cu;
constexpr uint32_t initCharacterSelectCourseStatsBadge = 0x800213D4u;
constexpr uint32_t drawCharacterSelectCoursePlayerStatsPanel = 0x80021410u;
constexpr uint32_t updateCharacterSelectCoursePlayerStatsPanel = 0x8002172Cu;
constexpr uint32_t initCharacterSelectCoursePlayerStatsPanel = 0x8002186Cu;
constexpr uint32_t drawCharacterSelectCourseSubmenuFrame = 0x800218A4u;
constexpr uint32_t updateCharacterSelectCourseSubmenuFrame = 0x800219E4u;
constexpr uint32_t initCharacterSelectCourseSubmenuFrame = 0x80021B20u;
constexpr uint32_t drawCharacterSelectCourseRecordsFrame = 0x80021B58u;
constexpr uint32_t updateCharacterSelectCourseRecordsFrame = 0x80021C98u;
constexpr uint32_t initCharacterSelectCourseRecordsFrame = 0x80021E70u;
constexpr uint32_t drawCharacterSelectCourseNamePopup = 0x80021EA8u;
constexpr uint32_t updateCharacterSelectCourseNamePopup = 0x80021F80u;
constexpr uint32_t initCharacterSelectCourseNamePopup = 0x8002215Cu;
constexpr uint32_t drawCharacterSelectCourseDescriptionPopup = 0x80022198u;
constexpr uint32_t updateCharacterSelectCourseDescriptionPopup = 0x80022274u;
constexpr uint32_t initCharacterSelectCourseDescriptionPopup = 0x80022464u;
constexpr uint32_t drawCharacterSelectCourseConfirmCursor = 0x800224A0u;
constexpr uint32_t updateCharacterSelectCourseConfirmCursor = 0x8002262Cu;
constexpr uint32_t initCharacterSelectCourseConfirmCursor = 0x800227A0u;
constexpr uint32_t drawCharacterSelectCourseRecordsPopup = 0x800227D8u;
constexpr uint32_t updateCharacterSelectCourseRecordsPopup = 0x80023198u;
constexpr uint32_t initCharacterSelectCourseRecordsPopup = 0x800232F4u;
constexpr uint32_t drawCharacterSelectCourseExitPopup = 0x8002332Cu;
constexpr uint32_t updateCharacterSelectCourseExitPopup = 0x80023434u;
constexpr uint32_t initCharacterSelectCourseExitPopup = 0x800235E0u;
constexpr uint32_t drawCharacterSelectCourseRecordTime = 0x80023618u;
} // namespace vram

// The widgets' priorities (category 0).
namespace priority {
constexpr int32_t list_cursor = 100, title_cursor = 98, stats_badge = 98;
constexpr int32_t name_popup = 99, description_popup = 99, confirm_cursor = 97;
constexpr int32_t course_list = 99;
// What the unlocked list creates: the frame, panels 1..8 (89 + N - 1), the
// exit panel; and for a chosen course the stats panel and submenu frame,
// or in game mode 2 the exit popup and records popup.
constexpr int32_t unlocked_frame = 88, unlocked_first_panel = 89, unlocked_exit_panel = 97;
constexpr int32_t stats_panel = 97, submenu_frame = 98, unlocked_exit_popup = 98, unlocked_records_popup = 99;
// What the limited list creates.
constexpr int32_t limited_frame = 89, limited_first_panel = 90, limited_exit_panel = 92, records_frame = 98;
constexpr int32_t limited_records_popup = 98, limited_exit_popup = 99;
} // namespace priority

// The music of the screen, and the stop when it is left from the list.
constexpr int32_t music_bank = 2;
constexpr int32_t music_stop = 8;

} // namespace drimzel::menus::course_menu

// X(N) for the nine preview panels.
#define COURSE_PREVIEW_PANELS(X) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9)

extern "C" {
void initCharacterSelectCourseMenuFromRaceTypeSelect(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCourseMenuFromRace(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCourseMenuFromPlayerSelect(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectCourseMenu(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectCourseSubmenu(uint8_t* rdram, recomp_context* ctx);
void handleCharacterSelectCourseSelection(uint8_t* rdram, recomp_context* ctx);
void fadeOutCharacterSelectCourseMenu(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectCourseListOptions(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectUnlockedCourseList(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectUnlockedCourseList(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectLimitedCourseListOptions(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectLimitedCourseList(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectLimitedCourseList(uint8_t* rdram, recomp_context* ctx);
#define COURSE_PREVIEW_PANEL_DECLARE(N)                                                                                \
    void initCharacterSelectCoursePreviewPanel##N(uint8_t* rdram, recomp_context* ctx);                                \
    void updateCharacterSelectCoursePreviewPanel##N(uint8_t* rdram, recomp_context* ctx);                              \
    void drawCharacterSelectCoursePreviewPanel##N(uint8_t* rdram, recomp_context* ctx);
COURSE_PREVIEW_PANELS(COURSE_PREVIEW_PANEL_DECLARE)
#undef COURSE_PREVIEW_PANEL_DECLARE
void drawCharacterSelectCoursePreviewFrame(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectCoursePreviewFrame(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCoursePreviewFrame(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectCourseExitPreviewPanel(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectCourseExitPreviewPanel(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCourseExitPreviewPanel(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectCourseListCursor(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectCourseListCursor(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCourseListCursor(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectCourseTitleCursor(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectCourseTitleCursor(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCourseTitleCursor(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectCourseStatsBadge(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectCourseStatsBadge(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCourseStatsBadge(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectCoursePlayerStatsPanel(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectCoursePlayerStatsPanel(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCoursePlayerStatsPanel(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectCourseSubmenuFrame(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectCourseSubmenuFrame(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCourseSubmenuFrame(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectCourseRecordsFrame(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectCourseRecordsFrame(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCourseRecordsFrame(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectCourseNamePopup(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectCourseNamePopup(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCourseNamePopup(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectCourseDescriptionPopup(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectCourseDescriptionPopup(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCourseDescriptionPopup(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectCourseConfirmCursor(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectCourseConfirmCursor(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCourseConfirmCursor(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectCourseRecordsPopup(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectCourseRecordsPopup(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCourseRecordsPopup(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectCourseExitPopup(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectCourseExitPopup(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectCourseExitPopup(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectCourseRecordTime(uint8_t* rdram, recomp_context* ctx);
}
