// The Controller Pak screens: the race record save screen (port 0's save
// record written into its note, with the checks, repairs and choices on the
// way), the file delete screen of the start-up (any game's notes listed and
// deleted one at a time), the two-page replay save notice of the start-up
// and the continue prompt after a multiplayer race. Each is one group-4
// game task whose states and widgets are game functions of their own; the
// yes/no confirm prompt is shared by the save and the delete screens. The
// Pak work goes through the controller thread's requests
// (engine/controller.hpp), whose outcome is read from the per-port values.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/engine/menu_sprites.hpp"
#include "game/menus/race_setup.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/racers/race_player.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::pak_screens {

using recomp::GameAddr;
namespace ct = drimzel::callback_tasks;

// ---- GameSessionOptions: port 0's Controller Pak values ----
using controller::rumble_option;      // `rumbleAllowedFlag`, cleared by the file delete screen
using race_setup::choice_phase;       // `menuChoicePhase` (port 0 on these screens)
using race_setup::confirm_counter;    // `menuConfirmCounter`: the save screen's leave countdown
using race_setup::motor_result;       // `rumbleMotorInitResult`
using race_setup::pak_failures;       // `pakOperationFailures`
using race_setup::pak_status;         // `pakStatusCode`
using race_setup::rumble_pak_present; // `rumblePakPresent`

// Port 0's racer: `menuPhase` (+8, 1 once the save screen is finished) and
// `playerMoney` (+0x0C).
inline GameAddr first_racer() { return racers::racer_address(0); }

constexpr int32_t port = 0; // every request of these screens is for port 0
constexpr uint8_t operation_attempts = 3;

namespace sound {
constexpr int32_t acknowledge = 1; // a message acknowledged, a status choice taken
constexpr int32_t chosen = 24;     // a confirm or back
constexpr int32_t cursor_move = 25;
} // namespace sound

// ---- The race record save screen ----
namespace save {

// MenuSharedState words of this screen.
constexpr recomp::Global<uint32_t> score_panel_task{0x8010ADDCu};   // `pakSaveScorePanelTask`
constexpr recomp::Global<uint32_t> prompt_frame_task{0x8010ADE0u};  // `pakSavePromptFrameTask`
constexpr recomp::Global<uint32_t> message_task{0x8010ADE4u};       // `pakSaveMessageTask`
constexpr recomp::Global<uint32_t> choice_prompt_task{0x8010ADE8u}; // `pakSaveChoicePromptTask`
constexpr recomp::Global<uint8_t> message_state{0x8010AF60u};       // `pakSaveMessageState`
constexpr recomp::Global<int16_t> message_alpha{0x8010AF62u};       // `pakSaveMessageAlpha`
constexpr recomp::Global<int16_t> next_status{0x8010AF64u};         // `pakSaveNextStatus`
constexpr recomp::Global<int16_t> choice_status{0x8010AF66u};       // `pakSaveChoiceStatus`

constexpr uint32_t fade_local = local::first;

// The status message's states, mirrored in `pakSaveMessageState`.
namespace message {
constexpr uint8_t fresh = 0, idle = 1, fading_in = 2, fading_out = 3, sliding_out = 4, gone = 5;
} // namespace message

// Controller Pak status codes of the screen (`pakStatusCode`).
namespace status {
constexpr int16_t unchecked = 0, pak_found = 1, write = 2, repair = 3, change_pak = 4, finished = 5, unused = 6,
                  id_damaged = 7, question = 8, room_for_note = 9, no_pak = 10, too_few_pages = 11, notes_full = 12,
                  write_failed = 13, repair_failed = 14, abandoned = 15, repaired = 16, rumble_pak = 17,
                  after_failed_repair = 18;
} // namespace status

// `menuChoicePhase`: opening on the top or bottom option, open, closing.
namespace choice {
constexpr int16_t none = 0, opening_top = 1, opening_bottom = 2, open_top = 3, open_bottom = 4, closing_top = 5,
                  closing_bottom = 6;
} // namespace choice

constexpr uint8_t slide_out_count = 20; // the widgets slide out when the countdown shows this
constexpr uint8_t leave_count = 35;     // and the flow fades out at this

// Assets: the Controller Pak sprite sheet in slots 33 and 36, the glyph
// fonts and the prompt box tiles.
using race_setup::narrow_font;
using race_setup::panel_sprites;
using race_setup::sprites;
using race_setup::wide_font;
constexpr AssetRange sheet_copy{race_setup::sprites.start, race_setup::sprites.end, 36};
constexpr uint32_t viewport_word = 0x800E09E0u;

// Game data.
constexpr uint32_t messages = 0x800B73F0u; // glyph strings of 76 bytes by status code
constexpr uint32_t message_bytes = 76;
constexpr uint32_t top_option_sprites = 0x800B7986u; // + 2 x code
constexpr uint32_t bottom_option_sprites = 0x800B7987u;
constexpr uint32_t choice_table = 0x800B31A5u; // + code: the choice phase an acknowledgement opens
constexpr uint32_t header_text = 0x800B79ACu;
constexpr uint32_t money_format = 0x800E0F30u;
using race_setup::badge_offsets; // s16 per course icon, into the record's best places

// Widget records.
struct score_panel : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto state = field<uint8_t>(0x1C);
    static constexpr int16_t start_x = 144, start_y = -32, rest_x = -68;
};
struct choice_prompt : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto top_y = field<int16_t>(0x1A);
    static constexpr auto bottom_y = field<int16_t>(0x1C);
    static constexpr auto opening = field<int16_t>(0x1E); // 0 closed .. 32 open
    static constexpr auto status = field<uint16_t>(0x20); // copy of `pakSaveChoiceStatus`
    static constexpr auto cursor_alpha = field<int16_t>(0x22);
    static constexpr auto blink = field<uint16_t>(0x24);
    static constexpr int16_t start_x = -40, start_y = 12, open = 32;
};
struct prompt_frame : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto alpha = field<int16_t>(0x1C);
    static constexpr auto state = field<uint8_t>(0x1F);
    static constexpr int16_t start_x = -68, start_y = -30;
};
struct header : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto alpha = field<int16_t>(0x1C);
    static constexpr auto state = field<uint8_t>(0x1E);
    static constexpr int16_t start_x = -36, start_y = -56;
};
struct status_message : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto alpha = field<int16_t>(0x1C);
    static constexpr auto next = field<int16_t>(0x1E);
    static constexpr auto state = field<uint8_t>(0x20);
    static constexpr auto blink = field<uint8_t>(0x21);
    static constexpr int16_t start_x = -66, start_y = -14;
};

constexpr int32_t score_panel_priority = 97, choice_prompt_priority = 96, prompt_frame_priority = 98,
                  header_priority = 99, message_priority = 99;
constexpr int16_t fade_step = 38, slide_step = 32;

} // namespace save

// ---- The yes/no confirm prompt (save and delete screens) ----
constexpr recomp::Global<uint8_t> confirm_cursor{0x8010AF92u}; // `pakConfirmCursor`: 0 top/left, 1 bottom/right
constexpr recomp::Global<uint8_t> screen_mode{0x8010AF93u};    // `pakScreenMode`
constexpr uint8_t mode_confirm_prompt = 3;                     // the prompt shows while `pakScreenMode` is this
constexpr uint32_t confirm_title = 0x800B8070u;
struct confirm_prompt : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto cursor_alpha = field<int16_t>(0x1C);
    static constexpr auto cursor = field<uint16_t>(0x1E);
    static constexpr auto blink = field<uint8_t>(0x20);
    static constexpr int16_t start_x = -84, start_y = -32;
};

// ---- The file delete screen ----
namespace del {

constexpr recomp::Global<uint8_t> main_cursor{0x8010AF90u};           // `pakDeleteMainCursor`: 0 delete, 1 leave
constexpr recomp::Global<uint8_t> list_cursor{0x8010AF91u};           // `pakDeleteListCursor`: note 0..15
constexpr recomp::Global<uint8_t> list_row{0x8010AF94u};              // `pakDeleteListRow`: 0..4
constexpr recomp::Global<uint8_t> list_scrolled{0x8010AF95u};         // `pakDeleteListScroll`
constexpr recomp::Global<uint8_t> error_state{0x8010AF96u};           // `pakDeleteErrorState`
using controller_pak::free_bytes;                                     // `pakFreeBytes`
using controller_pak::free_notes;                                     // `pakFreeNotes`
using controller_pak::note_state;                                     // `pakNoteStates`[n]
constexpr uint32_t shared_bytes = 0x8010AF90u, shared_byte_count = 6; // cleared by the init

namespace mode {
constexpr uint8_t main_options = 0, note_list = 1, confirm_options = 2, prompt = 3, error = 4;
} // namespace mode
namespace error {
constexpr uint8_t fading_in = 0, shown = 1, fading_out = 2, gone = 3;
} // namespace error

constexpr uint32_t fade_local = local::first;
constexpr int32_t last_note = controller_pak::note_count - 1;
constexpr uint8_t last_row = 4, visible_rows = 5;

// Assets.
constexpr AssetRange option_sprites{0x5DFDD0u, 0x5E0350u, 33}; // option words and cursors
using race_setup::narrow_font;
using race_setup::panel_sprites;
using race_setup::wide_font;
constexpr AssetRange pak_sheet{race_setup::sprites.start, race_setup::sprites.end, 36}; // the error box, the A icon
constexpr AssetRange picture_asset{0x5E0350u, 0x5E0E40u, 38};                           // the screen's tilemap picture
constexpr uint32_t viewport_word = 0x800E0A50u;
constexpr uint32_t error_text = 0x800B8090u;

// Glyphs of the note list and the free space.
constexpr uint16_t separator_glyph = 44;
constexpr uint16_t text_colour = 8;
constexpr int32_t row_alpha = 224, shown_row_alpha = 256;

// Widget records.
struct option_pair : ct::task { // the main options and the confirm options
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto cursor_alpha = field<int16_t>(0x1C);
    static constexpr auto blink = field<uint16_t>(0x1E);
    static constexpr int16_t start_x = -104, main_y = -68, confirm_y = 72, spacing = 112;
};
struct free_space : ct::task {
    static constexpr auto notes_x = field<int16_t>(0x18);
    static constexpr auto notes_y = field<int16_t>(0x1A);
    static constexpr auto pages_x = field<int16_t>(0x1C);
    static constexpr auto pages_y = field<int16_t>(0x1E);
};
struct note_list : ct::task {
    static constexpr auto number_x = field<int16_t>(0x18);
    static constexpr auto number_y = field<int16_t>(0x1A);
    static constexpr auto name_x = field<int16_t>(0x1C);
    static constexpr auto name_y = field<int16_t>(0x1E);
    static constexpr auto game_x = field<int16_t>(0x20);
    static constexpr auto game_y = field<int16_t>(0x22);
    static constexpr auto company_x = field<int16_t>(0x24);
    static constexpr auto company_y = field<int16_t>(0x26);
    static constexpr auto size_x = field<int16_t>(0x28);
    static constexpr auto size_y = field<int16_t>(0x2A);
    static constexpr auto cursor_x = field<int16_t>(0x2C);
    static constexpr auto cursor_y = field<int16_t>(0x2E);
    static constexpr auto cursor_alpha = field<int16_t>(0x30);
    static constexpr auto blink = field<uint16_t>(0x32);
};
struct error_box : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto alpha = field<int16_t>(0x1C);
    static constexpr auto blink = field<uint16_t>(0x1E);
    static constexpr auto state = field<uint8_t>(0x20);
    static constexpr int16_t start_x = -112, start_y = -28, fade_step = 40;
};

constexpr int32_t widget_priority = 99, picture_priority = 94, prompt_priority = 100;

} // namespace del

// The Controller Pak pictures of the delete screen and the replay save
// notice: a tilemap sprite record from +0x1C, shown from an offset into the
// picture, at the position its header supplies.
struct picture : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto sprite = field<tilemap_sprite>(0x1C);
};
constexpr int32_t picture_slot = 38;

// ---- The replay save notice ----
namespace notice {
constexpr uint32_t fade_local = local::first;
constexpr uint32_t counter_local = local::second;
constexpr uint32_t picture_local = local::third; // the page picture's task
constexpr AssetRange first_page{0x5E26E0u, 0x5E34A0u, picture_slot};
constexpr AssetRange second_page{0x5E0E40u, 0x5E26E0u, picture_slot};
constexpr uint32_t viewport_word = 0x800E0A60u;
constexpr int32_t fade_step = 15, hold_frames = 80, covered_frames = 20;
constexpr int16_t offset_x = 16, offset_y = 32;
constexpr int32_t picture_priority = 94;
} // namespace notice

// ---- The continue prompt ----
namespace resume {
constexpr recomp::Global<int16_t> alpha{0x8010AF80u}; // `pakContinueAlpha`
constexpr recomp::Global<uint8_t> state{0x8010AF82u}; // `pakContinueState`
namespace states {
constexpr uint8_t fading_in = 0, open = 1, chosen = 2, covered = 3;
} // namespace states
constexpr uint32_t fade_local = local::first;
constexpr uint32_t cursor_local = local::second;
using race_setup::narrow_font;
using race_setup::panel_sprites;
using race_setup::wide_font;
constexpr AssetRange pak_sheet{race_setup::sprites.start, race_setup::sprites.end, 36};
constexpr uint32_t viewport_word = 0x800E0A40u;
constexpr uint32_t title = 0x800B7E60u;
constexpr int32_t music_bank = 3;
constexpr int32_t fade_step = 36;
struct prompt : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto cursor_alpha = field<int16_t>(0x1C);
    static constexpr auto blink = field<uint16_t>(0x1E);
    static constexpr auto cursor = field<int32_t>(0x20);
    static constexpr auto state = field<uint8_t>(0x24);
    static constexpr int16_t start_x = -112, start_y = -40;
};
} // namespace resume

// The option words of the Controller Pak sheet (slot 36): top, bottom and
// the cursor; the unchosen one is dimmed to this.
constexpr int32_t top_option = 23, bottom_option = 24, option_cursor = 18, dim_option = 96;

// The blinking cursor alpha of the prompts: down by `step` while the counter
// is below 16, up from 16 to 31; the counter wraps at 32.
int16_t blink_alpha(int16_t alpha, uint32_t counter, int16_t step);

// A cursor between two options from port 0's newly pressed word: a button
// of `first_mask` moves it to `first` unless it is there, otherwise one of
// `second_mask` to `second`; a move plays sound 25. Returns the word, read
// again after a sound.
uint32_t move_between_two(uint8_t* rdram, recomp_context* ctx, int32_t& cursor, uint32_t first_mask, int32_t first,
                          uint32_t second_mask, int32_t second);

// The two option words of the sheet in `table`, 16 pixels apart from (x, y),
// the one under the cursor lit, and the cursor over it with its alpha.
void draw_two_options(uint8_t* rdram, recomp_context* ctx, GameAddr table, int32_t x, int32_t y, int32_t cursor,
                      int32_t cursor_alpha);

namespace vram {
using menus::vram::initControllerPakContinuePromptFlow;
using menus::vram::initControllerPakFileDeleteFlow;
using menus::vram::initControllerPakRaceRecordSaveFlow;
using menus::vram::initControllerPakReplaySaveMessageFlow;
constexpr uint32_t updateControllerPakRaceRecordSaveFlow = 0x80008F2Cu;
constexpr uint32_t fadeOutControllerPakRaceRecordSaveFlow = 0x800095DCu;
constexpr uint32_t updateControllerPakRaceRecordSaveOverwritePrompt = 0x80009690u;
constexpr uint32_t updateControllerPakContinuePromptFlow = 0x8000C3C8u;
constexpr uint32_t closeControllerPakContinuePromptFlow = 0x8000C52Cu;
constexpr uint32_t updateControllerPakFileDeleteMainOptions = 0x8000C818u;
constexpr uint32_t updateControllerPakFileDeleteFileList = 0x8000C924u;
constexpr uint32_t updateControllerPakFileDeleteConfirm = 0x8000CB08u;
constexpr uint32_t updateControllerPakFileDeletePrompt = 0x8000CC5Cu;
constexpr uint32_t updateControllerPakFileDeleteErrorPrompt = 0x8000CE0Cu;
constexpr uint32_t fadeOutControllerPakFileDeleteFlow = 0x8000CEA0u;
constexpr uint32_t updateControllerPakReplaySaveMessageFirstPageFadeIn = 0x8000D048u;
constexpr uint32_t updateControllerPakReplaySaveMessageFirstPageFadeOut = 0x8000D0D4u;
constexpr uint32_t waitForControllerPakReplaySaveMessageSecondPage = 0x8000D17Cu;
constexpr uint32_t updateControllerPakReplaySaveMessageSecondPageFadeIn = 0x8000D1F4u;
constexpr uint32_t fadeOutControllerPakReplaySaveMessageFlow = 0x8000D280u;
constexpr uint32_t drawControllerPakRaceRecordSaveScorePanel = 0x8002B560u;
constexpr uint32_t updateControllerPakRaceRecordSaveScorePanel = 0x8002B8B4u;
constexpr uint32_t initControllerPakRaceRecordSaveScorePanel = 0x8002BA00u;
constexpr uint32_t drawControllerPakRaceRecordSavePromptFrame = 0x8002BA38u;
constexpr uint32_t updateControllerPakRaceRecordSavePromptFrame = 0x8002BB24u;
constexpr uint32_t initControllerPakRaceRecordSavePromptFrame = 0x8002BC60u;
constexpr uint32_t drawControllerPakRaceRecordSaveStatusMessage = 0x8002BC9Cu;
constexpr uint32_t updateControllerPakRaceRecordSaveStatusMessage = 0x8002BDACu;
constexpr uint32_t initControllerPakRaceRecordSaveStatusMessage = 0x8002BF54u;
constexpr uint32_t drawControllerPakRaceRecordSaveStatusChoicePrompt = 0x8002BF9Cu;
constexpr uint32_t updateControllerPakRaceRecordSaveStatusChoicePrompt = 0x8002C18Cu;
constexpr uint32_t initControllerPakRaceRecordSaveStatusChoicePrompt = 0x8002C318u;
constexpr uint32_t drawControllerPakRaceRecordSaveExitMessage = 0x8002C350u;
constexpr uint32_t updateControllerPakRaceRecordSaveExitMessage = 0x8002C390u;
constexpr uint32_t initControllerPakRaceRecordSaveExitMessage = 0x8002C498u;
constexpr uint32_t drawControllerPakContinuePrompt = 0x8002FFD0u;
constexpr uint32_t updateControllerPakContinuePrompt = 0x8003048Cu;
constexpr uint32_t initControllerPakContinuePrompt = 0x80030570u;
constexpr uint32_t drawControllerPakFileDeleteMainOptions = 0x80030EF0u;
constexpr uint32_t updateControllerPakFileDeleteMainOptionsUi = 0x80031038u;
constexpr uint32_t initControllerPakFileDeleteMainOptions = 0x800310ECu;
constexpr uint32_t drawControllerPakFileDeleteConfirmOptions = 0x8003112Cu;
constexpr uint32_t updateControllerPakFileDeleteConfirmOptionsUi = 0x80031294u;
constexpr uint32_t initControllerPakFileDeleteConfirmOptions = 0x80031330u;
constexpr uint32_t drawControllerPakFileDeleteFreeSpaceInfo = 0x80031370u;
constexpr uint32_t updateControllerPakFileDeleteFreeSpaceInfo = 0x800314E0u;
constexpr uint32_t initControllerPakFileDeleteFreeSpaceInfo = 0x80031510u;
constexpr uint32_t drawControllerPakFileDeleteFileList = 0x80031550u;
constexpr uint32_t updateControllerPakFileDeleteFileListUi = 0x80031A88u;
constexpr uint32_t initControllerPakFileDeleteFileList = 0x80031B24u;
constexpr uint32_t drawControllerPakFileDeleteIcon = 0x80031BA0u;
constexpr uint32_t updateControllerPakFileDeleteIcon = 0x80031BD4u;
constexpr uint32_t initControllerPakFileDeleteIcon = 0x80031C04u;
constexpr uint32_t drawControllerPakMessageIcon = 0x80031C6Cu;
constexpr uint32_t updateControllerPakMessageIcon = 0x80031CA0u;
constexpr uint32_t initControllerPakMessageIcon = 0x80031CD0u;
constexpr uint32_t drawControllerPakFileDeleteErrorPrompt = 0x80031D3Cu;
constexpr uint32_t updateControllerPakFileDeleteErrorPromptUi = 0x80031F40u;
constexpr uint32_t initControllerPakFileDeleteErrorPrompt = 0x8003205Cu;
constexpr uint32_t drawControllerPakDeleteConfirmPrompt = 0x8003209Cu;
constexpr uint32_t updateControllerPakDeleteConfirmPrompt = 0x80032534u;
constexpr uint32_t initControllerPakDeleteConfirmPrompt = 0x800325D0u;
} // namespace vram

// The glyph codes of a Controller Pak note's bytes as the note list shows
// them: a name byte is its character code less 16 (codes below 16 blank); a
// game or company code byte, an ASCII digit or capital, is glyph 0..35.
uint16_t name_glyph(uint8_t byte);
uint16_t ascii_glyph(uint8_t byte);

} // namespace drimzel::menus::pak_screens

extern "C" {
void initControllerPakRaceRecordSaveFlow(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakRaceRecordSaveFlow(uint8_t* rdram, recomp_context* ctx);
void fadeOutControllerPakRaceRecordSaveFlow(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakRaceRecordSaveOverwritePrompt(uint8_t* rdram, recomp_context* ctx);
void initControllerPakContinuePromptFlow(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakContinuePromptFlow(uint8_t* rdram, recomp_context* ctx);
void closeControllerPakContinuePromptFlow(uint8_t* rdram, recomp_context* ctx);
void initControllerPakFileDeleteFlow(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakFileDeleteMainOptions(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakFileDeleteFileList(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakFileDeleteConfirm(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakFileDeletePrompt(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakFileDeleteErrorPrompt(uint8_t* rdram, recomp_context* ctx);
void fadeOutControllerPakFileDeleteFlow(uint8_t* rdram, recomp_context* ctx);
void initControllerPakReplaySaveMessageFlow(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakReplaySaveMessageFirstPageFadeIn(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakReplaySaveMessageFirstPageFadeOut(uint8_t* rdram, recomp_context* ctx);
void waitForControllerPakReplaySaveMessageSecondPage(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakReplaySaveMessageSecondPageFadeIn(uint8_t* rdram, recomp_context* ctx);
void fadeOutControllerPakReplaySaveMessageFlow(uint8_t* rdram, recomp_context* ctx);
void drawControllerPakRaceRecordSaveScorePanel(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakRaceRecordSaveScorePanel(uint8_t* rdram, recomp_context* ctx);
void initControllerPakRaceRecordSaveScorePanel(uint8_t* rdram, recomp_context* ctx);
void drawControllerPakRaceRecordSavePromptFrame(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakRaceRecordSavePromptFrame(uint8_t* rdram, recomp_context* ctx);
void initControllerPakRaceRecordSavePromptFrame(uint8_t* rdram, recomp_context* ctx);
void drawControllerPakRaceRecordSaveStatusMessage(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakRaceRecordSaveStatusMessage(uint8_t* rdram, recomp_context* ctx);
void initControllerPakRaceRecordSaveStatusMessage(uint8_t* rdram, recomp_context* ctx);
void drawControllerPakRaceRecordSaveStatusChoicePrompt(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakRaceRecordSaveStatusChoicePrompt(uint8_t* rdram, recomp_context* ctx);
void initControllerPakRaceRecordSaveStatusChoicePrompt(uint8_t* rdram, recomp_context* ctx);
void drawControllerPakRaceRecordSaveExitMessage(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakRaceRecordSaveExitMessage(uint8_t* rdram, recomp_context* ctx);
void initControllerPakRaceRecordSaveExitMessage(uint8_t* rdram, recomp_context* ctx);
void drawControllerPakContinuePrompt(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakContinuePrompt(uint8_t* rdram, recomp_context* ctx);
void initControllerPakContinuePrompt(uint8_t* rdram, recomp_context* ctx);
void drawControllerPakFileDeleteMainOptions(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakFileDeleteMainOptionsUi(uint8_t* rdram, recomp_context* ctx);
void initControllerPakFileDeleteMainOptions(uint8_t* rdram, recomp_context* ctx);
void drawControllerPakFileDeleteConfirmOptions(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakFileDeleteConfirmOptionsUi(uint8_t* rdram, recomp_context* ctx);
void initControllerPakFileDeleteConfirmOptions(uint8_t* rdram, recomp_context* ctx);
void drawControllerPakFileDeleteFreeSpaceInfo(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakFileDeleteFreeSpaceInfo(uint8_t* rdram, recomp_context* ctx);
void initControllerPakFileDeleteFreeSpaceInfo(uint8_t* rdram, recomp_context* ctx);
void drawControllerPakFileDeleteFileList(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakFileDeleteFileListUi(uint8_t* rdram, recomp_context* ctx);
void initControllerPakFileDeleteFileList(uint8_t* rdram, recomp_context* ctx);
void drawControllerPakFileDeleteIcon(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakFileDeleteIcon(uint8_t* rdram, recomp_context* ctx);
void initControllerPakFileDeleteIcon(uint8_t* rdram, recomp_context* ctx);
void drawControllerPakMessageIcon(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakMessageIcon(uint8_t* rdram, recomp_context* ctx);
void initControllerPakMessageIcon(uint8_t* rdram, recomp_context* ctx);
void drawControllerPakFileDeleteErrorPrompt(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakFileDeleteErrorPromptUi(uint8_t* rdram, recomp_context* ctx);
void initControllerPakFileDeleteErrorPrompt(uint8_t* rdram, recomp_context* ctx);
void drawControllerPakDeleteConfirmPrompt(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakDeleteConfirmPrompt(uint8_t* rdram, recomp_context* ctx);
void initControllerPakDeleteConfirmPrompt(uint8_t* rdram, recomp_context* ctx);
}
