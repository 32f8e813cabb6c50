// The course select's widgets: every player chooses a board kind and a
// board. The flow reads the controllers and writes the work area below; the
// widgets animate and draw from it and report back through the screen phase
// (`courseSelectPhase`), the players' status bytes and a few mailbox bytes.
// Names are the widgets' own; the flows' names (which say courses and groups
// where the widgets say boards and board kinds) follow in comments, and the
// bytes the flows read as courses have a flow alias beside them.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/fixed_math.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/menus/race_setup.hpp"
#include "game/race/session.hpp"
#include "game/racers/race_player.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::course_select {

using recomp::GameAddr;
namespace ct = drimzel::callback_tasks;

constexpr uint32_t max_players = race_setup::max_players;

// ---- The screen's shared values ----
// `courseSelectPhase`: word +0x20 of the running GameTask (the flow's third local).
constexpr uint32_t phase_local = local::third;
namespace phase {
constexpr int32_t none = 0, leave = 1, out = 2, come_back = 3, returning = 4, returned = 5, close = 9, preview_out = 11;
} // namespace phase
// `menuCloseFlag`: non-zero once the flow closes the screen.
constexpr auto close_flag = race::flow_result_word;
// The per-player menu cursor (`menuChoicePhase`): 1 once the chosen icon has
// risen, 0 when the player went back, 2..4 and 5..7 the board list.
using race_setup::choice_phase;
constexpr auto mode_byte = race_setup::course_select_path; // 1: no fifth icon; 0: the money panel

// RacePlayer bytes of the set-up.
namespace player {
constexpr auto character = racers::race_player::menu_choices[0]; // +5; 5 has a board set of its own
constexpr auto board = racers::race_player::menu_choices[1];     // +6: 0..8 level × 3 + type, 9..11 special
constexpr auto status = racers::race_player::menu_phase;         // +8
constexpr uint8_t own_board_set = 5;
} // namespace player
namespace status {
constexpr uint8_t choosing = 0, kind_confirmed = 1, board_chosen = 2, leave = 3, preview_left = 4, done = 9;
} // namespace status

// ---- MenuSharedState: the course select's work area (0x8010ADDC..0x8010AF46) ----
constexpr recomp::Global<uint32_t> cursors_task{0x8010ADDCu};
constexpr recomp::Global<uint32_t> preview_in_task{0x8010ADE0u};
constexpr recomp::Global<uint32_t> preview_out_task{0x8010ADE4u};
constexpr recomp::Global<uint32_t> extra_list_task{0x8010ADE8u};            // the board list
constexpr recomp::GlobalArray<uint8_t, 4> entry_index{0x8010AE64u};         // `courseListIndex`: entry 0..4
constexpr recomp::GlobalArray<uint8_t, 4> fifth_entry_enabled{0x8010AEA0u}; // the five-entry layout
constexpr recomp::GlobalArray<uint8_t, 4> entry_done_counter{0x8010AEA4u};  // frames since an entry was confirmed
constexpr recomp::Global<uint8_t> level_text_flag{0x8010AEA8u};
constexpr recomp::GlobalArray<uint8_t, 4> board_list_index{0x8010AEACu};
constexpr recomp::Global<uint8_t> cursors_hidden{0x8010AEB0u};        // the multiplayer leave request
constexpr recomp::GlobalArray<uint8_t, 4> preview_phase{0x8010AECCu}; // `courseListScrollCount`
constexpr recomp::Global<uint16_t> preview_override{0x8010AED0u};
constexpr recomp::GlobalArray<int32_t, 4> preview_lift{0x8010AEE8u};        // `courseListScrollSpeed`
constexpr recomp::GlobalArray<uint32_t, 4> preview_wrap_board{0x8010AEF8u}; // `courseColumnList`, four bytes
constexpr uint32_t special_board_list = 0x8010AF08u;                        // `extraCourseList`, 3 bytes a player
constexpr recomp::GlobalArray<uint8_t, 4> cursor_state_copy{0x8010AF18u};
constexpr recomp::GlobalArray<uint8_t, 4> preview_in_state{0x8010AF1Cu};  // `coursePreviewSlotA`
constexpr recomp::GlobalArray<uint8_t, 4> preview_out_state{0x8010AF20u}; // `coursePreviewSlotB`
constexpr recomp::Global<uint16_t> notice_word{0x8010AF44u};              // `courseListMessage`
constexpr recomp::Global<uint8_t> fifth_entry_lit{0x8010AF46u};           // single player: the fifth icon blinks

// Words of the work area only the multiplayer flow uses (its names).
constexpr recomp::GlobalArray<uint16_t, 4> repeat_counters{0x8010ADF0u}; // `courseMenuRepeatCounter` of each player
constexpr uint32_t kind_available = 0x8010AEB8u; // 3 bytes a player: 1 when a board kind has a board he may choose
constexpr recomp::GlobalArray<uint8_t, 4> special_kind_mark{0x8010AEC8u}; // 4 with special boards, else 0
constexpr recomp::GlobalArray<uint32_t, 4> preview_words{0x8010AED8u};    // cleared by the set-up
constexpr recomp::Global<uint8_t> mode_choice_state{0x8010AF40u};         // `modeChoiceState`
constexpr recomp::Global<uint16_t> notice_spare{0x8010AF42u};             // cleared beside `courseListMessage`

// ---- Game data: the layout rows, r = players - 1, at most 2 ----
constexpr uint32_t layout_x = 0x800B70A8u; // 8 bytes a row: start and rest x of players 0/1, then 2/3
constexpr uint32_t layout_y = 0x800B7084u; // 12 bytes a row: spacings (4, 5 entries), top y by column and layout

// ---- Asset slots ----
constexpr int32_t icons_slot = 33;
constexpr int32_t single_icons_slot = 37; // one player: cursor, backdrop
constexpr int32_t shop_icons_slot = 39;   // the fifth icon in the shop's game mode

// ---- Widget records ----
struct icon_list : ct::task {
    static constexpr uint32_t entries = 5;
    // icon x[p][k] at +0x18 + 10 p + 2 k, y at +0x40 + 10 p + 2 k.
    static constexpr auto x = array<int16_t, 4 * entries>(0x18);
    static constexpr auto y = array<int16_t, 4 * entries>(0x40);
    static constexpr auto top = array<int16_t, 4>(0x68);
    static constexpr auto direction = array<int16_t, 4>(0x70);
    static constexpr auto start_x = array<int16_t, 4>(0x78);
    static constexpr auto rest_x = array<int16_t, 4>(0x80);
    static constexpr auto rise_y = array<int16_t, 4>(0x88);
    static constexpr auto state = array<uint8_t, 4>(0x90);
    static constexpr auto frames = array<uint8_t, 4>(0x94);
    static constexpr auto shown = array<uint8_t, 4>(0x98);
    static constexpr auto spacing = array<uint8_t, 4>(0x9C);
    static constexpr auto clip_left = field<int16_t>(0xA0);
    static constexpr auto clip_right = field<int16_t>(0xA2);
    static constexpr auto clip_up = field<int16_t>(0xA4);
    static constexpr auto clip_down = field<int16_t>(0xA6);
};
struct cursors : ct::task {
    static constexpr auto x = array<int16_t, 4>(0x18);
    static constexpr auto top = array<int16_t, 4>(0x20);
    static constexpr auto alpha = array<int16_t, 4>(0x28);
    static constexpr auto state = array<uint8_t, 4>(0x30);
    static constexpr auto pulse = array<uint8_t, 4>(0x34);
    static constexpr auto spacing = array<uint8_t, 4>(0x38);
};
struct backdrop : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto state = field<uint8_t>(0x1C);
    static constexpr int16_t start_x = -264, start_y = 8, rest_x = -136;
};

// The two preview models (one per player in each): preview-in and preview-out.
struct preview_models : ct::task {
    static constexpr auto matrix = field<uint32_t>(0x18); // the last display matrix
    static constexpr auto group = field<fixed::transform>(0x1C);
    static constexpr auto slot = array<fixed::transform, 4>(0x3C);
    static constexpr auto offset = array<int32_t, 12>(0xBC); // (x, y, z) of player p at 3 p
    static constexpr auto angle = array<uint16_t, 4>(0xEC);
    static constexpr auto shown_board = array<int16_t, 4>(0xF4); // the leaving model's board
    static constexpr auto blink = array<uint8_t, 4>(0xFC);
    static constexpr auto state = array<uint8_t, 4>(0x100);
    static constexpr int32_t step = 0x200000;
};
constexpr recomp::GlobalArray<uint8_t, 4> preview_in_blink_seed{0x8010AF24u};
constexpr recomp::GlobalArray<uint8_t, 4> preview_out_blink_seed{0x8010AF28u};
constexpr recomp::GlobalArray<uint16_t, 4> preview_in_angle_seed{0x8010AF2Cu};
constexpr recomp::GlobalArray<uint16_t, 4> preview_out_angle_seed{0x8010AF34u};

// The stats (every player's ratings) and the single player's description.
struct stats : ct::task {
    static constexpr auto x = array<int16_t, 4>(0x18);
    static constexpr auto y = array<int16_t, 4>(0x20);
    static constexpr auto alpha = field<int16_t>(0x28);
    static constexpr auto state = field<uint8_t>(0x2A);
};
struct description : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto alpha = field<int16_t>(0x1C);
    static constexpr auto state = field<uint8_t>(0x1E);
    static constexpr auto level = field<uint8_t>(0x1F); // the remembered level
    static constexpr auto level_lock = field<uint8_t>(0x20);
    static constexpr int16_t rest_x = -132, rest_y = 12;
};
namespace text {
constexpr uint32_t ratings = 0x800B706Cu;      // 3 u8 per board type
constexpr uint32_t stats_places = 0x800B70C0u; // 8 bytes a layout row: {x, y} for p & 1
constexpr uint32_t badge_places = 0x800B70D8u; // 4 × {x, y}
constexpr uint32_t prices = 0x800B34B0u;       // `coursePriceTable`, u32 per board
constexpr uint32_t special_strings[3] = {0x800E0DA0u, 0x800E0DA4u, 0x800E0DA8u};
constexpr uint32_t rating_formats = 0x800E0DACu; // 3, 4 bytes apart
constexpr uint32_t board_texts = 0x800B6BE4u;    // 70 bytes apart, 6 of them
constexpr uint32_t plain_level_text = 0x800B6DD0u;
constexpr uint32_t shop_level_texts = 0x800B6DFCu;    // 48 bytes apart, by board type
constexpr uint32_t special_level_texts = 0x800B6EBCu; // 96 bytes apart
constexpr uint32_t notice_texts = 0x800B6FDCu;        // 50 bytes apart
} // namespace text

// The board list: every player's column of up to three boards.
struct board_list : ct::task {
    static constexpr uint32_t slots = 3;
    // [player][slot] at index 3 p + k.
    static constexpr auto x = array<int16_t, 4 * slots>(0x18);
    static constexpr auto y = array<int16_t, 4 * slots>(0x30);
    static constexpr auto clip_left = field<int16_t>(0x48);
    static constexpr auto clip_right = field<int16_t>(0x4A);
    static constexpr auto clip_top = field<int16_t>(0x4C);
    static constexpr auto clip_bottom = field<int16_t>(0x4E);
    static constexpr auto spacing = array<uint8_t, 4>(0x50);
    static constexpr auto blink = array<uint8_t, 4>(0x54);
    static constexpr auto unfold = array<uint8_t, 4>(0x58);
    static constexpr auto count = array<uint8_t, 4>(0x5C);
    static constexpr auto marker_fade = array<int16_t, 4>(0x60);
    static constexpr auto sprite = array<int16_t, 4 * slots>(0x68);
};
struct board_badge : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto fade = field<int16_t>(0x1C);
    static constexpr auto phase = field<uint8_t>(0x1E);
};
constexpr recomp::GlobalArray<uint8_t, 4> board_list_count{0x8010AF3Cu};

// The flows' names for the board bytes of the work area: the shop and the
// multiplayer course select choose courses where the widgets choose boards.
constexpr auto course_columns = preview_wrap_board;         // `courseColumnList`: {0, 1, 2, first extra course}
constexpr uint32_t extra_course_list = special_board_list;  // `extraCourseList`: 3 bytes a player
constexpr auto remembered_course_row = board_list_index;    // the row the course list opens at
constexpr auto open_column_course_count = board_list_count; // courses in the open column

// The player panels (two or more players), in the order of their fields.
struct player_panels : ct::task {
    static constexpr auto x = array<int16_t, 4>(0x18);
    static constexpr auto y = array<int16_t, 4>(0x20);
    static constexpr auto target_x = array<int16_t, 4>(0x28);
    static constexpr auto step_x = array<int16_t, 4>(0x30);
    static constexpr auto step_y = array<int16_t, 4>(0x38);
    static constexpr auto exit_x = field<int16_t>(0x40);
    static constexpr auto denominator = array<uint16_t, 4>(0x42);
    static constexpr auto numerator = array<uint16_t, 4>(0x4A);
    static constexpr auto accumulator = array<uint16_t, 4>(0x52);
    static constexpr auto state = array<uint8_t, 4>(0x5A); // 0 sliding in, 1 in place, 2 sliding out, 3 gone
    static constexpr int32_t steps_per_frame = 24;
};
struct complete_panels : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto fade = array<int16_t, 4>(0x1C);
};
// A preview task's stage byte of player p lies at its node + 0x100 + p.
constexpr uint32_t preview_stage_offset = 0x100;
constexpr uint8_t preview_stage_done = 4;
constexpr recomp::Global<uint8_t> close_countdown{0x800EC9C0u}; // `courseListLeaveCountdown`
constexpr uint8_t close_countdown_leave = 16;
constexpr uint8_t close_countdown_held = 1; // while a confirmation blinks
constexpr uint32_t player_number_format = 0x800E0DB8u;
constexpr uint32_t complete_label = 0x800B7040u; // glyph script
constexpr int32_t empty_panel_slot = 31;         // sprite 144: the empty panel's picture
constexpr int32_t complete_slot = 36;            // the completion labels' frames

// Widget numbers passed to finishCourseSelectUiTask.
namespace widget_number {
constexpr int32_t preview_in = 1, preview_out = 2, icon_list = 3, backdrop = 4, stats = 5, description = 6, badge = 7,
                  board_list = 8;
} // namespace widget_number

namespace vram {
constexpr uint32_t drawCourseSelectSnowboardPreviewIn = 0x80023880u;
constexpr uint32_t updateCourseSelectPreviewModelIn = 0x80023A68u;
constexpr uint32_t initCourseSelectPreviewModelIn = 0x80024050u;
constexpr uint32_t drawCourseSelectSnowboardPreviewOut = 0x80024168u;
constexpr uint32_t updateCourseSelectPreviewModelOut = 0x80024380u;
constexpr uint32_t initCourseSelectPreviewModelOut = 0x80024968u;
constexpr uint32_t drawCourseSelectCourseIconList = 0x80024A90u;
constexpr uint32_t updateCourseSelectCourseIconList = 0x80024E98u;
constexpr uint32_t initCourseSelectCourseIconList = 0x800257F0u;
constexpr uint32_t drawCourseSelectCourseCursors = 0x80025AA8u;
constexpr uint32_t updateCourseSelectCourseCursors = 0x80025BE4u;
constexpr uint32_t initCourseSelectCourseCursors = 0x80025E6Cu;
constexpr uint32_t drawCourseSelectCourseListBackdrop = 0x80025FA8u;
constexpr uint32_t updateCourseSelectCourseListBackdrop = 0x800260E8u;
constexpr uint32_t initCourseSelectCourseListBackdrop = 0x800263A4u;
constexpr uint32_t drawCourseSelectCourseStats = 0x800263D8u;
constexpr uint32_t updateCourseSelectCourseStats = 0x80026A54u;
constexpr uint32_t initCourseSelectCourseStats = 0x80026B88u;
constexpr uint32_t drawCourseSelectCourseDescription = 0x80026C4Cu;
constexpr uint32_t updateCourseSelectCourseDescription = 0x800271CCu;
constexpr uint32_t initCourseSelectCourseDescription = 0x800273C4u;
constexpr uint32_t drawCourseSelectExtraCourseBadge = 0x80027408u;
constexpr uint32_t updateCourseSelectExtraCourseBadge = 0x80027498u;
constexpr uint32_t initCourseSelectExtraCourseBadge = 0x800275A4u;
constexpr uint32_t drawCourseSelectExtraCourseIconList = 0x800275E0u;
constexpr uint32_t updateCourseSelectExtraCourseIconListIn = 0x8002784Cu;
constexpr uint32_t updateCourseSelectExtraCourseIconListOut = 0x80027914u;
constexpr uint32_t updateCourseSelectExtraCourseIconListClose = 0x80027A08u;
constexpr uint32_t updateCourseSelectExtraCourseIconList = 0x80027AF8u;
constexpr uint32_t initCourseSelectExtraCourseIconList = 0x80028194u;
constexpr uint32_t drawCourseSelectPlayerPanels = 0x80028354u;
constexpr uint32_t updateCourseSelectPlayerPanels = 0x800287ECu;
constexpr uint32_t initCourseSelectPlayerPanels = 0x80028B0Cu;
constexpr uint32_t drawCourseSelectCompletePanels = 0x80028C68u;
constexpr uint32_t updateCourseSelectCompletePanels = 0x80028FF0u;
constexpr uint32_t initCourseSelectCompletePanels = 0x8002916Cu;
constexpr uint32_t finishCourseSelectUiTask = 0x800291F0u;
constexpr uint32_t initShopMenuMoneyPanelForCourseSelectReturn = 0x8002E568u;
} // namespace vram

} // namespace drimzel::menus::course_select

extern "C" {
void drawCourseSelectCourseIconList(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectCourseIconList(uint8_t* rdram, recomp_context* ctx);
void initCourseSelectCourseIconList(uint8_t* rdram, recomp_context* ctx);
void drawCourseSelectCourseCursors(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectCourseCursors(uint8_t* rdram, recomp_context* ctx);
void initCourseSelectCourseCursors(uint8_t* rdram, recomp_context* ctx);
void drawCourseSelectCourseListBackdrop(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectCourseListBackdrop(uint8_t* rdram, recomp_context* ctx);
void initCourseSelectCourseListBackdrop(uint8_t* rdram, recomp_context* ctx);
void finishCourseSelectUiTask(uint8_t* rdram, recomp_context* ctx);
void drawCourseSelectSnowboardPreviewIn(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectPreviewModelIn(uint8_t* rdram, recomp_context* ctx);
void initCourseSelectPreviewModelIn(uint8_t* rdram, recomp_context* ctx);
void drawCourseSelectSnowboardPreviewOut(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectPreviewModelOut(uint8_t* rdram, recomp_context* ctx);
void initCourseSelectPreviewModelOut(uint8_t* rdram, recomp_context* ctx);
void drawCourseSelectCourseStats(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectCourseStats(uint8_t* rdram, recomp_context* ctx);
void initCourseSelectCourseStats(uint8_t* rdram, recomp_context* ctx);
void drawCourseSelectCourseDescription(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectCourseDescription(uint8_t* rdram, recomp_context* ctx);
void initCourseSelectCourseDescription(uint8_t* rdram, recomp_context* ctx);
void drawCourseSelectExtraCourseBadge(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectExtraCourseBadge(uint8_t* rdram, recomp_context* ctx);
void initCourseSelectExtraCourseBadge(uint8_t* rdram, recomp_context* ctx);
void drawCourseSelectExtraCourseIconList(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectExtraCourseIconListIn(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectExtraCourseIconListOut(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectExtraCourseIconListClose(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectExtraCourseIconList(uint8_t* rdram, recomp_context* ctx);
void initCourseSelectExtraCourseIconList(uint8_t* rdram, recomp_context* ctx);
void drawCourseSelectPlayerPanels(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectPlayerPanels(uint8_t* rdram, recomp_context* ctx);
void initCourseSelectPlayerPanels(uint8_t* rdram, recomp_context* ctx);
void drawCourseSelectCompletePanels(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectCompletePanels(uint8_t* rdram, recomp_context* ctx);
void initCourseSelectCompletePanels(uint8_t* rdram, recomp_context* ctx);
}
