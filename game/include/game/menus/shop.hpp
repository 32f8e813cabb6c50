// The single player's course shop: a flow of group 4 with three layers
// (the mode rows, the course list with its buy and details grids, and the
// course details screen) and the widgets of the mode rows, the purchase
// (price panel and yes/no prompt) and the details screen. The flow reads
// port 0 and writes the bytes below; the widgets animate and draw from them
// and report back through the rest count (`menuCursor`), `menuPhase`, the
// mode cursor's and the details list's state bytes and the flow's words
// +0x1C (the purchase prompt) and +0x20 (`courseSelectPhase`, shared with
// the course select's widgets).
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/menus/course_select.hpp"
#include "game/menus/option_cards.hpp"
#include "game/menus/race_setup.hpp"
#include "game/racers/race_player.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::shop {

using recomp::GameAddr;
namespace ct = drimzel::callback_tasks;

// ---- The flow's locals ----
constexpr uint32_t fade_local = local::first;                // +0x18: 255 covered .. 0 clear
constexpr uint32_t prompt_local = local::second;             // +0x1C: the purchase prompt's value
constexpr uint32_t phase_local = course_select::phase_local; // +0x20: `courseSelectPhase`
namespace prompt_value {
constexpr int32_t yes = 0, no = 1, confirmed = 2, finished = 4;
} // namespace prompt_value
// What the flow writes into `courseSelectPhase` and what it waits for.
namespace phase {
constexpr int32_t none = 0, details_wanted = 1, details_open = 2, back_to_grid = 3, grid_back = 5, back_to_rows = 9,
                  rows_back = 11;
} // namespace phase

// ---- Shared bytes ----
constexpr auto leave_countdown = course_select::close_countdown;  // `courseListLeaveCountdown`
constexpr recomp::Global<uint8_t> confirm_counter{0x800EC9C1u};   // `menuConfirmCounter`
constexpr auto choice_phase = race_setup::choice_phase;           // `menuChoicePhase`, s16 per player
constexpr auto mode_cursor = race_setup::course_select_path;      // `shopModeCursor`: 0 buy, 1 details, 2 leave
constexpr auto rest_count = menu_cursor;                          // `FlowResultWord`: widgets at rest
constexpr auto repeat_counter = race_setup::repeat_counter;       // `courseMenuRepeatCounter`
constexpr recomp::Global<uint8_t> back_flag{0x8010ADF8u};         // `courseMenuBackFlag`
constexpr auto mode_cursor_task = course_select::cursors_task;    // the mode cursor's node
constexpr recomp::Global<uint8_t> mode_choice_state{0x8010AF40u}; // `modeChoiceState`
constexpr recomp::Global<uint8_t> details_state{0x8010AF41u};     // `courseDetailsState`
constexpr recomp::Global<uint16_t> choice_alpha{0x8010AF42u};     // 256 once a mode row was chosen
constexpr auto list_message = course_select::notice_word;         // `courseListMessage`
constexpr auto back_lit = course_select::fifth_entry_lit;         // 2 while the list's Back entry is lit
constexpr recomp::Global<uint8_t> cursor_moved{0x8010AF70u};      // `shopCursorMoved`
constexpr recomp::Global<uint8_t> unlock_notice{0x8010AF71u};     // `shopUnlockNotice`
constexpr recomp::Global<uint8_t> details_cursor{0x8010AF72u};    // `courseDetailsCursor`: 0..6 tiles, 7..9 rows
constexpr recomp::Global<uint8_t> details_page{0x8010AF73u};      // page of tiles shown, 0 or 1
constexpr recomp::Global<uint8_t> page_turn_left{0x8010AF74u};    // 1 while a page turn started by left runs
constexpr recomp::Global<int16_t> preview_height{0x8010AF76u};    // `previewViewportHeight`
constexpr recomp::Global<uint8_t> any_extra{0x8010AEA0u};         // 1 when an extra course is available
constexpr uint32_t list_record_start = 0x8010AF18u, list_record_end = 0x8010AF47u; // the list's working record

namespace confirm {
constexpr uint8_t widgets_leave_at = 8, left = 9;
} // namespace confirm

// The first player's bytes (RacePlayer 0).
constexpr GameAddr first_player = racers::racer_address(0);
namespace player {
constexpr auto character = racers::race_player::menu_choices[0];    // +5
constexpr auto course = racers::race_player::menu_choices[1];       // +6: the highlighted course
constexpr auto shown_status = racers::race_player::menu_choices[2]; // +7
constexpr auto phase = racers::race_player::menu_phase;             // +8: `menuPhase`
constexpr auto money = racers::race_player::money;                  // +0x0C: `playerMoney`
constexpr uint8_t own_course_set = 5;
} // namespace player
// `menuPhase`.
namespace menu_phase {
constexpr uint8_t idle = 0, closing = 1, rows_gone = 2, list_closing = 3, list_close_asked = 9;
} // namespace menu_phase

// ---- Courses and the save record ----
constexpr uint32_t regular_courses = 9, first_extra = 9, extra_courses = 3;
constexpr int8_t not_bought = -1;
constexpr int8_t bought_status = 9; // page 1, tile 2
constexpr uint32_t tiles_per_page = 7;
constexpr GameAddr save = controller_pak::save_data(0);
using save_fields = controller_pak::save_record;
// `extraCourseBits` (the record's award flags): bit i, extra course 9 + i
// available; bit i + 3, its availability announced.
inline constexpr auto extra_bits = save_fields::award_flags;
int8_t course_status(uint8_t* rdram, uint32_t course);
void set_course_status(uint8_t* rdram, uint32_t course, int8_t status);

// ---- Game data ----
constexpr uint32_t price_table = 0x800B34B0u;      // `coursePriceTable`: u32 per course
constexpr uint32_t transition_table = 0x800B34E0u; // `courseStatusTransitionTable`: u16, 7 a page
uint32_t course_price(uint8_t* rdram, uint32_t course);
uint16_t transition_entry(uint8_t* rdram, uint32_t page, uint32_t tile);
constexpr uint32_t panel_tiles = 0x800B79C0u;  // rows of 21 u16 tile ids
constexpr uint32_t descriptions = 0x800B7A14u; // 5 glyph scripts of 140 bytes
constexpr uint32_t description_bytes = 140;
constexpr uint32_t character_pictures = 0x800B7E20u; // 3 s16 per character: target x, y, first tile
constexpr uint32_t character_offsets = 0x800B7D1Cu;  // 52 bytes per character: (dx, dy) pairs, dx -1 ends
constexpr uint32_t character_offset_bytes = 52, character_offset_pairs = 12, pictured_characters = 5;
constexpr uint32_t money_format = 0x800E0F60u;
constexpr uint32_t price_formats[3] = {0x800E0F68u, 0x800E0F70u, 0x800E0F78u}; // 100000+, 10000+, below
constexpr uint32_t prompt_question = 0x800B7CD0u;
constexpr uint32_t detail_sprites = 0x800B7D00u;  // u16 sprite of tile i on page r at 7 r + i
constexpr uint32_t sparkle_offsets = 0x800B7E40u; // six (dx, dy) s16 pairs
constexpr uint32_t aspects[3] = {0x800E0A30u, 0x800E0A34u, 0x800E0A38u};

// ---- Asset slots ----
constexpr int32_t frame_slot = 37;  // frame pieces, cursors, money sprite, side panel, row-2 panel tiles
constexpr int32_t labels_slot = 39; // row labels, picture panel tiles, prompt, character tiles
constexpr AssetRange labels_asset{0x5D4280u, 0x5DAF30u, labels_slot}; // slot 39's asset
constexpr int32_t prompt_slot = 36;                                   // the purchase prompt's box
constexpr int32_t picture_slot = 13;                                  // the details' pictures
constexpr int32_t sparkle_slot = 28;

// ---- Numbers the widgets share ----
constexpr int16_t full_alpha = 256;
constexpr int16_t fade_step = 38;
constexpr int16_t pulse_step = 9;
constexpr int16_t slide_step = 32;

// ---- Widget records ----
// The mode rows are the split-screen select's option labels in layout and
// numbers (option_cards::labels), three of them 28 apart from y -80.
using mode_rows = option_cards::splitscreen_records::labels;
namespace mode_row_layout {
constexpr int16_t start_y = -80, spacing = 28;
constexpr uint8_t rows = 3;
} // namespace mode_row_layout
// The side panel, the mode cursor and the faders are the option-card
// screens' widgets in layout and numbers.
using side_panel = option_cards::picture;
struct picture_panel : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto spare = array<int16_t, 2>(0x1C); // -8, -116; not read
    static constexpr auto row = field<uint16_t>(0x20);
    static constexpr auto state = field<uint8_t>(0x22);
    static constexpr auto counter = field<uint8_t>(0x23);
    static constexpr int16_t start_x = 148, start_y = -72, rest_x = -8, gone_from = 160;
};
// The row-2 panel and the row-1 panel: they hang at -320 and drop to -72.
struct row_panel : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto row = field<uint16_t>(0x1C);
    static constexpr auto bounce = field<int16_t>(0x1E);
    static constexpr auto state = field<uint8_t>(0x20);
    static constexpr auto spare = field<uint8_t>(0x21);
    static constexpr int16_t start_x = -8, hanging_y = -320, shown_y = -72, drop_step = 36, gone_from = 148;
    static constexpr int16_t first_bounce = 8;
};
using mode_cursor_record = option_cards::cursor;
constexpr int16_t mode_cursor_start_y = -80;
// The description, the prompt panel and both money panels.
using fader = option_cards::fader;
struct character_picture : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto target_x = field<int16_t>(0x1C);
    static constexpr auto character = field<uint16_t>(0x1E);
    static constexpr auto first_tile = field<uint16_t>(0x20);
    static constexpr auto scale = field<uint16_t>(0x22);
    static constexpr auto state = field<uint8_t>(0x24);
};
struct price_panel : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto alpha = field<int16_t>(0x1C);
    static constexpr auto price = field<uint32_t>(0x20); // the rest while counting
    static constexpr auto state = field<uint8_t>(0x24);
    static constexpr auto counter = field<uint8_t>(0x25);
    static constexpr int16_t start_x = 32, start_y = -8, gone_from = 148;
    static constexpr uint32_t step = 500, fast_step = 5000;
    static constexpr uint8_t finish_wait = 20;
};
struct purchase_prompt : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto alpha = field<int16_t>(0x1C);
    static constexpr auto pulse = field<uint16_t>(0x1E);
    static constexpr auto value = field<int32_t>(0x20);
    static constexpr int16_t start_x = -118, start_y = -64, dim_alpha = 96;
};
struct details_list : ct::task {
    static constexpr uint32_t rows = 10;
    static constexpr auto x = array<int16_t, rows>(0x18);
    static constexpr auto y = field<int16_t>(0x2C);
    static constexpr auto rest_x = field<int16_t>(0x2E);
    static constexpr auto alpha = field<int16_t>(0x30);
    static constexpr auto pulse = field<uint16_t>(0x32);
    static constexpr auto counter = field<uint16_t>(0x34);
    static constexpr auto released = field<uint16_t>(0x36);
    static constexpr auto state = field<uint8_t>(0x38);
    static constexpr int16_t start_x = -252, start_y = -92, resting_x = -124, row_spacing = 19, out_x = -280;
};
// The details list's states (also `courseDetailsState`).
namespace details {
constexpr uint8_t opening = 0, fading_in = 1, interactive = 2, turning_out = 3, turning_in = 4, closing = 5,
                  previewing = 6, finished = 7;
} // namespace details
struct preview_tile : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto state = field<uint8_t>(0x1C);
    static constexpr int16_t start_x = 144, start_y = 68, rest_x = 4;
};
struct close_sparkles : ct::task {
    static constexpr uint32_t count = 12;
    static constexpr auto lower_x = field<int16_t>(0x18);
    static constexpr auto upper_x = field<int16_t>(0x1A);
    static constexpr auto spread = field<int16_t>(0x1C);
    static constexpr auto phase = array<int16_t, count>(0x1E);
    static constexpr int16_t lower_start = 5, upper_start = 72;
    static constexpr int32_t first_sprite = 57, phases = 6;
};

// ---- Widget priorities ----
namespace priority {
constexpr int32_t mode_rows = 99, picture_panel = 95, row_panel = 97, side_panel = 99, description = 100, cursor = 100,
                  prompt_panel = 100, character = 96, money = 100, price_panel = 98, purchase_prompt = 100,
                  details = 99, preview_tile = 99, sparkles = 100, icon_list = 99, extra_list = 97, tilemap_actor = 94;
} // namespace priority

// ---- Sounds and music ----
namespace sound {
constexpr int32_t back = 1, preview = 23, taken = 24, moved = 25, greeting = 68, bought = 69, leave = 70, too_dear = 71,
                  buy = 73;
} // namespace sound
namespace music {
constexpr int32_t bank = 3, stop = 8;
} // namespace music

namespace vram {
constexpr uint32_t initCourseSelectMenu = 0x800097E0u;
constexpr uint32_t updateCourseSelectModeMenu = 0x80009C48u;
constexpr uint32_t initCourseSelectCourseList = 0x8000A048u;
constexpr uint32_t updateCourseSelectCourseList = 0x8000A214u;
constexpr uint32_t updateCourseSelectPurchasePrompt = 0x8000AFE8u;
constexpr uint32_t updateCourseSelectUnlockCourseList = 0x8000B220u;
constexpr uint32_t initCourseSelectCourseDetailsMenu = 0x8000B690u;
constexpr uint32_t updateCourseSelectCourseDetailsMenu = 0x8000B7B8u;
constexpr uint32_t waitCourseSelectRecordsClose = 0x8000BAFCu;
constexpr uint32_t returnToCourseSelectUnlockCourseList = 0x8000BBB4u;
constexpr uint32_t returnToCourseSelectModeMenu = 0x8000BCA0u;
constexpr uint32_t initCourseSelectPreview = 0x8000BEC0u;
constexpr uint32_t updateCourseSelectPreviewClose = 0x8000C010u;
constexpr uint32_t exitCourseSelectMenu = 0x8000C114u;
constexpr uint32_t drawShopMenuModeChoiceRows = 0x8002C4E0u;
constexpr uint32_t updateShopMenuModeChoiceRows = 0x8002C624u;
constexpr uint32_t initShopMenuModeChoiceRows = 0x8002C800u;
constexpr uint32_t drawShopMenuSidePanel = 0x8002C860u;
constexpr uint32_t updateShopMenuSidePanel = 0x8002C9A0u;
constexpr uint32_t initShopMenuSidePanel = 0x8002CAA0u;
constexpr uint32_t drawShopMenuSelectedModePanel = 0x8002CAD4u;
constexpr uint32_t updateShopMenuSelectedModePanel = 0x8002CFACu;
constexpr uint32_t initShopMenuSelectedModePanel = 0x8002D294u;
constexpr uint32_t drawShopMenuUnselectedModePanel = 0x8002D2E4u;
constexpr uint32_t updateShopMenuUnselectedModePanel = 0x8002D558u;
constexpr uint32_t initShopMenuUnselectedModePanel = 0x8002D734u;
constexpr uint32_t drawShopMenuCourseListPanel = 0x8002D778u;
constexpr uint32_t updateShopMenuCourseListPanel = 0x8002D9ECu;
constexpr uint32_t initShopMenuCourseListPanel = 0x8002DC14u;
constexpr uint32_t drawShopMenuModeCursor = 0x8002DC58u;
constexpr uint32_t updateShopMenuModeCursor = 0x8002DCE8u;
constexpr uint32_t initShopMenuModeCursor = 0x8002DE6Cu;
constexpr uint32_t drawShopMenuDescriptionText = 0x8002DEACu;
constexpr uint32_t updateShopMenuDescriptionText = 0x8002DF40u;
constexpr uint32_t initShopMenuDescriptionText = 0x8002E074u;
constexpr uint32_t drawShopMenuPromptPanel = 0x8002E0B0u;
constexpr uint32_t updateShopMenuPromptPanel = 0x8002E114u;
constexpr uint32_t initShopMenuPromptPanel = 0x8002E214u;
constexpr uint32_t drawShopMenuMoneyPanel = 0x8002E250u;
constexpr uint32_t updateShopMenuMoneyPanel = 0x8002E32Cu;
constexpr uint32_t initShopMenuMoneyPanel = 0x8002E42Cu;
constexpr uint32_t updateShopMenuMoneyPanelForCourseSelectReturn = 0x8002E468u;
constexpr uint32_t initShopMenuMoneyPanelForCourseSelectReturn = 0x8002E568u;
constexpr uint32_t drawShopMenuSparkles = 0x8002E5A4u;
constexpr uint32_t updateShopMenuSparkles = 0x8002E6E4u;
constexpr uint32_t initShopMenuSparkles = 0x8002E798u;
constexpr uint32_t drawCourseUnlockPricePanel = 0x8002E810u;
constexpr uint32_t updateCourseUnlockPricePanel = 0x8002E9E4u;
constexpr uint32_t initCourseUnlockPricePanel = 0x8002EC04u;
constexpr uint32_t drawCourseUnlockPurchasePrompt = 0x8002EC5Cu;
constexpr uint32_t updateCourseUnlockPurchasePrompt = 0x8002EF14u;
constexpr uint32_t initCourseUnlockPurchasePrompt = 0x8002EFB8u;
constexpr uint32_t drawCourseDetailsMenu = 0x8002EFFCu;
constexpr uint32_t updateCourseDetailsMenu = 0x8002F2C8u;
constexpr uint32_t initCourseDetailsMenu = 0x8002F854u;
constexpr uint32_t drawCourseDetailsPreviewTile = 0x8002F8DCu;
constexpr uint32_t updateCourseDetailsPreviewTile = 0x8002FAB8u;
constexpr uint32_t initCourseDetailsPreviewTile = 0x8002FBC8u;
constexpr uint32_t drawCoursePreviewCloseSparkles = 0x8002FC00u;
constexpr uint32_t updateCoursePreviewCloseSparkles = 0x8002FD70u;
constexpr uint32_t initCoursePreviewCloseSparkles = 0x8002FEF8u;
} // namespace vram

} // namespace drimzel::menus::shop

extern "C" {
void initCourseSelectMenu(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectModeMenu(uint8_t* rdram, recomp_context* ctx);
void initCourseSelectCourseList(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectCourseList(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectPurchasePrompt(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectUnlockCourseList(uint8_t* rdram, recomp_context* ctx);
void initCourseSelectCourseDetailsMenu(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectCourseDetailsMenu(uint8_t* rdram, recomp_context* ctx);
void waitCourseSelectRecordsClose(uint8_t* rdram, recomp_context* ctx);
void returnToCourseSelectUnlockCourseList(uint8_t* rdram, recomp_context* ctx);
void returnToCourseSelectModeMenu(uint8_t* rdram, recomp_context* ctx);
void initCourseSelectPreview(uint8_t* rdram, recomp_context* ctx);
void updateCourseSelectPreviewClose(uint8_t* rdram, recomp_context* ctx);
void exitCourseSelectMenu(uint8_t* rdram, recomp_context* ctx);
void drawShopMenuModeChoiceRows(uint8_t* rdram, recomp_context* ctx);
void updateShopMenuModeChoiceRows(uint8_t* rdram, recomp_context* ctx);
void initShopMenuModeChoiceRows(uint8_t* rdram, recomp_context* ctx);
void drawShopMenuSidePanel(uint8_t* rdram, recomp_context* ctx);
void updateShopMenuSidePanel(uint8_t* rdram, recomp_context* ctx);
void initShopMenuSidePanel(uint8_t* rdram, recomp_context* ctx);
void drawShopMenuSelectedModePanel(uint8_t* rdram, recomp_context* ctx);
void updateShopMenuSelectedModePanel(uint8_t* rdram, recomp_context* ctx);
void initShopMenuSelectedModePanel(uint8_t* rdram, recomp_context* ctx);
void drawShopMenuUnselectedModePanel(uint8_t* rdram, recomp_context* ctx);
void updateShopMenuUnselectedModePanel(uint8_t* rdram, recomp_context* ctx);
void initShopMenuUnselectedModePanel(uint8_t* rdram, recomp_context* ctx);
void drawShopMenuCourseListPanel(uint8_t* rdram, recomp_context* ctx);
void updateShopMenuCourseListPanel(uint8_t* rdram, recomp_context* ctx);
void initShopMenuCourseListPanel(uint8_t* rdram, recomp_context* ctx);
void drawShopMenuModeCursor(uint8_t* rdram, recomp_context* ctx);
void updateShopMenuModeCursor(uint8_t* rdram, recomp_context* ctx);
void initShopMenuModeCursor(uint8_t* rdram, recomp_context* ctx);
void drawShopMenuDescriptionText(uint8_t* rdram, recomp_context* ctx);
void updateShopMenuDescriptionText(uint8_t* rdram, recomp_context* ctx);
void initShopMenuDescriptionText(uint8_t* rdram, recomp_context* ctx);
void drawShopMenuPromptPanel(uint8_t* rdram, recomp_context* ctx);
void updateShopMenuPromptPanel(uint8_t* rdram, recomp_context* ctx);
void initShopMenuPromptPanel(uint8_t* rdram, recomp_context* ctx);
void drawShopMenuMoneyPanel(uint8_t* rdram, recomp_context* ctx);
void updateShopMenuMoneyPanel(uint8_t* rdram, recomp_context* ctx);
void initShopMenuMoneyPanel(uint8_t* rdram, recomp_context* ctx);
void updateShopMenuMoneyPanelForCourseSelectReturn(uint8_t* rdram, recomp_context* ctx);
void initShopMenuMoneyPanelForCourseSelectReturn(uint8_t* rdram, recomp_context* ctx);
void drawShopMenuSparkles(uint8_t* rdram, recomp_context* ctx);
void updateShopMenuSparkles(uint8_t* rdram, recomp_context* ctx);
void initShopMenuSparkles(uint8_t* rdram, recomp_context* ctx);
void drawCourseUnlockPricePanel(uint8_t* rdram, recomp_context* ctx);
void updateCourseUnlockPricePanel(uint8_t* rdram, recomp_context* ctx);
void initCourseUnlockPricePanel(uint8_t* rdram, recomp_context* ctx);
void drawCourseUnlockPurchasePrompt(uint8_t* rdram, recomp_context* ctx);
void updateCourseUnlockPurchasePrompt(uint8_t* rdram, recomp_context* ctx);
void initCourseUnlockPurchasePrompt(uint8_t* rdram, recomp_context* ctx);
void drawCourseDetailsMenu(uint8_t* rdram, recomp_context* ctx);
void updateCourseDetailsMenu(uint8_t* rdram, recomp_context* ctx);
void initCourseDetailsMenu(uint8_t* rdram, recomp_context* ctx);
void drawCourseDetailsPreviewTile(uint8_t* rdram, recomp_context* ctx);
void updateCourseDetailsPreviewTile(uint8_t* rdram, recomp_context* ctx);
void initCourseDetailsPreviewTile(uint8_t* rdram, recomp_context* ctx);
void drawCoursePreviewCloseSparkles(uint8_t* rdram, recomp_context* ctx);
void updateCoursePreviewCloseSparkles(uint8_t* rdram, recomp_context* ctx);
void initCoursePreviewCloseSparkles(uint8_t* rdram, recomp_context* ctx);
}
