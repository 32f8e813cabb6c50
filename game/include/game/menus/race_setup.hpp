// The race setup sub-flow's first screens (one group-4 game task): the
// player count choice with its prompt panel, four option rows and cursor;
// the save slot screen, where each player's Controller Pak record is looked
// for, read, repaired or replaced by a fresh one; and the rumble step, which
// looks for Rumble Paks and asks the first controller through the rumble
// check prompt. The sub-flow goes on into the character select.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/engine/controller.hpp"
#include "game/engine/menu_screen.hpp"
#include "game/menus/main_menu.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/racers/race_player.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::race_setup {

using recomp::GameAddr;
namespace ct = drimzel::callback_tasks;

constexpr uint32_t max_players = controller::port_count;

// RacePlayer +8 of each player: 1 once he has confirmed his save record.
constexpr auto confirmed_flag = racers::race_player::menu_phase;

// ---- The flow's locals (words of its own GameTask) ----
constexpr uint32_t fade_local = local::first;  // copied into menuFadeAlpha at set-up
constexpr uint32_t rows_local = local::second; // the option rows: 0 arriving, 1 choosing, 2 gone
namespace rows_state {
constexpr int32_t arriving = 0, choosing = 1, gone = 2;
} // namespace rows_state

// ---- MenuSharedState: the race setup sub-block ----
constexpr recomp::Global<uint8_t> rumble_prompt_state{0x8010ADD2u};     // `rumbleCheckPromptState`
constexpr recomp::Global<int16_t> rumble_prompt_message{0x8010ADD4u};   // `rumbleCheckPromptMessage`
constexpr recomp::Global<int16_t> rumble_countdown{0x8010ADD6u};        // frames of rumble::checking
constexpr recomp::Global<uint8_t> rumble_prompt_icon_flag{0x8010ADD8u}; // `rumbleCheckPromptIconFlag`
constexpr recomp::Global<uint8_t> rumble_prompt_cursor{0x8010ADD9u};    // `rumbleCheckPromptCursor`
constexpr recomp::Global<uint32_t> prompt_task{0x8010ADDCu};            // `raceSetupPromptTask`
constexpr recomp::Global<uint32_t> panel_frame_task{0x8010ADE0u};       // `raceSetupPanelFrameTask`
constexpr recomp::Global<uint32_t> choice_prompt_task{0x8010ADE4u};     // `raceSetupChoicePromptTask`
constexpr recomp::Global<uint32_t> status_task{0x8010ADE8u};            // `raceSetupStatusTask`
constexpr recomp::Global<uint16_t> repeat_counter{0x8010ADF0u};         // `courseMenuRepeatCounter`
constexpr recomp::Global<uint8_t> pass_level{0x8010ADF9u};              // `menuPassLevel`
using controller::rumble_ports;                                         // `rumblePortMask` (0x8010ADFA)
constexpr recomp::Global<uint8_t> prompt_phase{0x8010AE00u};            // `raceSetupPromptPhase`
constexpr recomp::Global<uint8_t> prompt_cleared{0x8010AE01u};          // cleared with some phase changes
constexpr recomp::Global<int16_t> prompt_alpha{0x8010AE02u};            // `raceSetupPromptAlpha`
constexpr recomp::Global<uint8_t> panel_phase{0x8010AE04u};             // `raceSetupPanelPhase`
constexpr recomp::GlobalArray<int16_t, 4> answer_status{0x8010AE06u};   // `raceSetupAnswerStatus`
constexpr recomp::GlobalArray<uint8_t, 4> status_busy{0x8010AE0Eu};     // `raceSetupStatusBusy`
constexpr recomp::GlobalArray<int16_t, 4> pending_status{0x8010AE12u};  // `raceSetupPendingStatus`
constexpr recomp::GlobalArray<int16_t, 4> panel_x{0x8010AE38u};         // `raceSetupPanelX`
constexpr recomp::GlobalArray<int16_t, 4> panel_y{0x8010AE40u};         // `raceSetupPanelY`

// ---- GameSessionOptions and the per-port Controller Pak values ----
constexpr recomp::Global<uint8_t> confirm_counter{0x800EC9C1u};            // `menuConfirmCounter`
constexpr recomp::GlobalArray<int16_t, 4> pak_status{0x800EC9C8u};         // `pakStatusCode`
constexpr recomp::GlobalArray<int16_t, 4> choice_phase{0x800EC9D0u};       // `menuChoicePhase`
constexpr recomp::GlobalArray<uint8_t, 4> pak_failures{0x800EC9D8u};       // `pakOperationFailures`
constexpr recomp::GlobalArray<uint8_t, 4> pak_checks{0x800EC9E0u};         // `pakCheckFailures`
constexpr recomp::Global<uint8_t> widget_delay{0x800EC9E4u};               // `raceSetupWidgetDelay`
constexpr recomp::Global<uint8_t> character_select_path{0x800EC9E5u};      // 1: the character select's set-up path
constexpr recomp::Global<uint8_t> course_select_path{0x800EC9E6u};         // read by the course select and shop
constexpr recomp::GlobalArray<uint8_t, 4> rumble_pak_present{0x800EC8B4u}; // `rumblePakPresent`
constexpr recomp::GlobalArray<int32_t, 4> motor_result{0x800EC898u};       // `rumbleMotorInitResult`
using controller::rumble_option;                                           // `rumbleAllowedFlag`
using main_menu::secret_code_flag;                                         // `mainMenuSecretCodeFlag`

constexpr int16_t setup_course = 9; // the course id while the race is set up
constexpr uint8_t confirm_frames = 19;
constexpr uint8_t rumble_step_frames = 15;
constexpr uint8_t widget_delay_frames = 5;
constexpr uint8_t operation_attempts = 3;
constexpr int16_t rumble_countdown_frames = 17;

// The prompt panel's phases (`raceSetupPromptPhase`).
namespace prompt {
constexpr uint8_t fading_in = 0, waiting = 1, rising = 2, raised = 3, lowering = 4, back = 5, save_waiting = 6,
                  fading_out = 7, hidden = 8;
} // namespace prompt

// The status codes of a player's Controller Pak check (`pakStatusCode`).
namespace status {
constexpr int16_t unchecked = 0, pak_found = 1, note_found = 2, repair = 3, change_pak = 4, fresh_confirmed = 5,
                  unused = 6, id_damaged = 7, record_read = 8, room_for_note = 9, no_pak = 10, too_few_pages = 11,
                  notes_full = 12, read_failed = 13, repair_failed = 14, repaired = 15, id_damaged_rumble = 16,
                  repair_failed_seen = 17, record_confirmed = 18, confirmed_end = 19;
} // namespace status

// The handshake of a player's status message (`raceSetupStatusBusy`).
namespace busy {
constexpr uint8_t idle = 0, fading_in = 1, fading_out = 2, leave = 3;
} // namespace busy

// The rumble check prompt's states (`rumbleCheckPromptState`), by what the
// save screen does in each: ask_check and ask_leave show a message with the A
// icon, A starting a check or closing the prompt; detect finds the paks in
// one frame; checking shows its message without the icon until the list.
namespace rumble {
constexpr uint8_t fading_in = 0, ask_check = 1, detect = 2, ask_leave = 3, fading_out = 4, gone = 5, created = 6,
                  checking = 7, list = 8, choice = 9;
} // namespace rumble

namespace sound {
constexpr int32_t confirm = 1;
constexpr int32_t chosen = 24;
constexpr int32_t cursor_move = 25;
} // namespace sound

// ---- Assets (loaded by the player count set-up, kept by the save screen) ----
constexpr main_menu::AssetRange sprites{0x59AAA0u, 0x59DFE0u, 33};       // cursor, icons, frames, badges
constexpr main_menu::AssetRange pictures{0x245A80u, 0x24C8E0u, 31};      // option pictures, empty port
constexpr main_menu::AssetRange wide_font{0x593D10u, 0x598A70u, 34};     // the glyph strings' 16-pixel font
constexpr main_menu::AssetRange narrow_font{0x598A70u, 0x59AAA0u, 35};   // and their 8-pixel font
constexpr main_menu::AssetRange panel_sprites{0x60F1A0u, 0x60F990u, 41}; // the prompt panels' tiles
constexpr uint32_t viewport_word = 0x800E0900u;                          // the viewport's aspect word

// ---- Game data ----
constexpr uint32_t prompt_texts = 0x800B5200u; // 5 glyph strings of 104 bytes
constexpr uint32_t prompt_text_bytes = 104;
constexpr uint32_t row_labels[4] = {0x800B5408u, 0x800B541Cu, 0x800B5430u, 0x800B5444u};
constexpr uint32_t question_bytes = 0x800B3199u; // + code: 1 or 2 opens a question, 0 none
constexpr uint32_t panel_starts = 0x800B31B8u;   // s16 x, y per port
constexpr uint32_t status_texts = 0x800B5458u;   // glyph strings of 76 bytes by code
constexpr uint32_t status_text_bytes = 76;
constexpr uint32_t no_pak_text = 0x800B5A14u;    // ASCII, code 10
constexpr uint32_t answer_sprites = 0x800B5A2Eu; // 2 bytes per code: first, second answer
constexpr uint32_t badge_offsets = 0x800B3462u;  // s16 per course badge, into +0x34 of the record
constexpr uint32_t player_number_format = 0x800E0A80u;
constexpr uint32_t money_format = 0x800E0A84u;
// The fresh record's tables.
constexpr uint32_t time_trial_defaults = 0x800B31C8u;  // 3 bytes per entry, 15 per course
constexpr uint32_t split_defaults = 0x800B3270u;       // 3 bytes per course
constexpr uint32_t target_time_course9 = 0x800B3294u;  // 3 bytes per entry
constexpr uint32_t target_time_defaults = 0x800B32A4u; // 3 bytes per entry, 15 per course parity
constexpr uint32_t score_attack_course9 = 0x800B32C4u; // u8 per entry
constexpr uint32_t score_attack_defaults = 0x800B32C9u;
constexpr uint32_t trick_attack_defaults = 0x800B32D0u; // u16 per entry
constexpr uint32_t secret_course_status = 0x800B3490u;  // 12 bytes

// The rumble check prompt's game data.
constexpr uint32_t rumble_messages = 0x800B7E78u; // glyph strings of 104 bytes
constexpr uint32_t rumble_found_text = 0x800B8048u;
constexpr uint32_t rumble_missing_text = 0x800B8018u;
constexpr uint32_t rumble_absent_player_text = 0x800B8030u;

// ---- Widget records (fields in the CallbackTask data area) ----
struct count_prompt : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto alpha = field<int16_t>(0x1C);
    static constexpr auto phase = field<uint8_t>(0x1E);
    static constexpr auto blink = field<uint8_t>(0x1F);
    static constexpr auto first_row = field<uint32_t>(0x20);
    static constexpr int16_t start_x = -112, start_y = -28, raised_y = -92;
};
struct option_row : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto phase = field<uint8_t>(0x1C); // 0 sliding in, 1 shown, 2 sliding out
    static constexpr auto next_row = field<uint32_t>(0x20);
    static constexpr int16_t start_x = 144, next_row_x = 112, shown_x = -80, handover_x = -112, gone_x = -264;
    static constexpr int16_t step = 32;
};
struct count_cursor : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto alpha = field<uint16_t>(0x1C);
    static constexpr int16_t start_x = -104, start_y = -20, gone_x = -144;
};
struct rumble_prompt : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto alpha = field<int16_t>(0x1C);
    static constexpr auto cursor_alpha = field<int16_t>(0x1E);
    static constexpr auto blink = field<uint16_t>(0x20);
    static constexpr auto state = field<uint8_t>(0x22);
    static constexpr auto message = field<int16_t>(0x24);
    static constexpr int16_t start_x = -112, start_y = -28;
};
struct panel_frame : ct::task {
    static constexpr auto x = array<int16_t, 4>(0x18);
    static constexpr auto y = array<int16_t, 4>(0x20);
    static constexpr auto travel_x = field<int16_t>(0x28);
    static constexpr auto travel_y = field<int16_t>(0x2A);
    static constexpr auto accumulator = field<int16_t>(0x2C);
    static constexpr auto phase = field<uint8_t>(0x30); // 0 flying in, 1 in place
    static constexpr int16_t start_x[4] = {-276, -276, 144, 144};
    static constexpr int16_t start_y[4] = {-164, 72, -164, 72};
    static constexpr int16_t end_x = -136;
};
struct status_messages : ct::task {
    static constexpr auto x = array<int16_t, 4>(0x18);
    static constexpr auto y = array<int16_t, 4>(0x20);
    static constexpr auto alpha = array<int16_t, 4>(0x28);
    static constexpr auto blink = field<uint8_t>(0x30);
    static constexpr auto phase = array<uint8_t, 4>(0x31);
    static constexpr auto code = array<int16_t, 4>(0x36);
    static constexpr int16_t fade_step = 38;
};
struct panel_icons : ct::task {
    static constexpr auto x = array<int16_t, 4>(0x18);
    static constexpr auto y = array<int16_t, 4>(0x20);
    static constexpr auto pass_dx = field<int16_t>(0x28);
    static constexpr auto pass_dy = field<int16_t>(0x2A);
    static constexpr auto course_dx = field<int16_t>(0x2C);
    static constexpr auto course_dy = field<int16_t>(0x2E);
};
struct choice_prompts : ct::task {
    static constexpr auto x = array<int16_t, 4>(0x18);
    static constexpr auto first_y = array<int16_t, 4>(0x20);
    static constexpr auto second_y = array<int16_t, 4>(0x28);
    static constexpr auto counter = array<int16_t, 4>(0x30);
    static constexpr auto answer = array<int16_t, 4>(0x38);
    static constexpr auto cursor_alpha = array<int16_t, 4>(0x40);
    static constexpr auto pulse = array<uint16_t, 4>(0x48);
    static constexpr int16_t start_x[4] = {-112, -112, 28, 28};
    static constexpr int16_t start_y[4] = {-52, 48, -52, 48};
};

// The rows, the cursor and the save widgets run after the panels of priority 100.
constexpr int32_t setup_widget_priority = 99;

// The states' and widgets' addresses, as stored in task and callback words.
namespace vram {
using menus::vram::initCharacterSelectMenu;
using menus::vram::initRaceSetupMenu;
constexpr uint32_t updateRaceSetupPlayerCountMenu = 0x8000337Cu;
constexpr uint32_t initRaceSetupSaveMenu = 0x800035F8u;
constexpr uint32_t updateRaceSetupSaveMenu = 0x80003798u;
constexpr uint32_t raceSetupMenuNoop = 0x8000415Cu;
constexpr uint32_t updateRaceSetupRumblePrompt = 0x80004164u;
constexpr uint32_t initRaceSetupPlayerSaveData = 0x800045D8u;
constexpr uint32_t drawRaceSetupPlayerCountPrompt = 0x80014600u;
constexpr uint32_t updateRaceSetupPlayerCountPrompt = 0x80014AA4u;
constexpr uint32_t initRaceSetupPlayerCountPrompt = 0x80014C7Cu;
constexpr uint32_t drawRaceSetupOnePlayerOption = 0x80014CB8u;
constexpr uint32_t updateRaceSetupOnePlayerOption = 0x80014EF0u;
constexpr uint32_t initRaceSetupOnePlayerOption = 0x80015054u;
constexpr uint32_t drawRaceSetupTwoPlayerOption = 0x8001508Cu;
constexpr uint32_t updateRaceSetupTwoPlayerOption = 0x800152D0u;
constexpr uint32_t initRaceSetupTwoPlayerOption = 0x80015404u;
constexpr uint32_t drawRaceSetupThreePlayerOption = 0x8001543Cu;
constexpr uint32_t updateRaceSetupThreePlayerOption = 0x80015680u;
constexpr uint32_t initRaceSetupThreePlayerOption = 0x800157B4u;
constexpr uint32_t drawRaceSetupFourPlayerOption = 0x800157ECu;
constexpr uint32_t updateRaceSetupFourPlayerOption = 0x80015A30u;
constexpr uint32_t initRaceSetupFourPlayerOption = 0x80015B20u;
constexpr uint32_t drawRaceSetupPlayerCountCursor = 0x80015B58u;
constexpr uint32_t updateRaceSetupPlayerCountCursor = 0x80015BD8u;
constexpr uint32_t initRaceSetupPlayerCountCursor = 0x80015C84u;
constexpr uint32_t drawRaceSetupSavePlayerPanels = 0x80015CBCu;
constexpr uint32_t updateRaceSetupSavePanelFrame = 0x80015F4Cu;
constexpr uint32_t initRaceSetupSavePanelFrame = 0x8001621Cu;
constexpr uint32_t drawRaceSetupSavePanelIcons = 0x80016284u;
constexpr uint32_t updateRaceSetupSavePanelIcons = 0x80016560u;
constexpr uint32_t initRaceSetupSavePanelIcons = 0x800165F0u;
constexpr uint32_t drawRaceSetupSaveStatusWidgets = 0x80016664u;
constexpr uint32_t updateRaceSetupSaveStatusWidgets = 0x80016948u;
constexpr uint32_t initRaceSetupSaveStatusWidgets = 0x80016B54u;
constexpr uint32_t drawRaceSetupSaveChoicePrompts = 0x80016BE8u;
constexpr uint32_t updateRaceSetupSaveChoicePrompts = 0x80016E40u;
constexpr uint32_t initRaceSetupSaveChoicePrompts = 0x80017014u;
constexpr uint32_t drawControllerPakRumbleCheckPrompt = 0x800305B8u;
constexpr uint32_t updateControllerPakRumbleCheckPrompt = 0x80030CC4u;
constexpr uint32_t initControllerPakRumbleCheckPrompt = 0x80030EA8u;
} // namespace vram

// The four option rows: one family of widgets that differ by this table.
struct RowKind {
    uint8_t players;
    int16_t y;
    uint8_t frame_palette;
    uint32_t picture;
    uint32_t label;
    uint32_t init, update, draw;
    uint32_t next_init; // 0: the last row
};
constexpr RowKind rows[4] = {
    {1, -24, 0, 0, row_labels[0], vram::initRaceSetupOnePlayerOption, vram::updateRaceSetupOnePlayerOption,
     vram::drawRaceSetupOnePlayerOption, vram::initRaceSetupTwoPlayerOption},
    {2, 8, 2, 1, row_labels[1], vram::initRaceSetupTwoPlayerOption, vram::updateRaceSetupTwoPlayerOption,
     vram::drawRaceSetupTwoPlayerOption, vram::initRaceSetupThreePlayerOption},
    {3, 40, 3, 2, row_labels[2], vram::initRaceSetupThreePlayerOption, vram::updateRaceSetupThreePlayerOption,
     vram::drawRaceSetupThreePlayerOption, vram::initRaceSetupFourPlayerOption},
    {4, 72, 4, 3, row_labels[3], vram::initRaceSetupFourPlayerOption, vram::updateRaceSetupFourPlayerOption,
     vram::drawRaceSetupFourPlayerOption, 0},
};

// The framed box the prompt panel and the rumble check prompt share (slot
// 41's tiles), its top and bottom borders `k` pixels further out; and the
// blinking A icon of slot 33 at (x + 208, y + 32).
void draw_prompt_box(uint8_t* rdram, recomp_context* ctx, int32_t x, int32_t y, int32_t k, int32_t alpha);
void draw_button_icon(uint8_t* rdram, recomp_context* ctx, int32_t x, int32_t y, uint32_t blink);
// A save record's badges from the sheet `table`: the pass badges (one more
// than the pass level, at most 3; those below the level lit) 16 apart from
// the first position, and the course badges (6 + the pass level; lit with
// the course's best place as its palette) 14 apart from the second.
void draw_record_badges(uint8_t* rdram, recomp_context* ctx, GameAddr table, GameAddr record, int32_t pass_x,
                        int32_t pass_y, int32_t course_x, int32_t course_y);

} // namespace drimzel::menus::race_setup

extern "C" {
void initRaceSetupMenu(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupPlayerCountMenu(uint8_t* rdram, recomp_context* ctx);
void initRaceSetupSaveMenu(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupSaveMenu(uint8_t* rdram, recomp_context* ctx);
void raceSetupMenuNoop(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupRumblePrompt(uint8_t* rdram, recomp_context* ctx);
void initRaceSetupPlayerSaveData(uint8_t* rdram, recomp_context* ctx);
void initRaceSetupPlayerCountPrompt(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupPlayerCountPrompt(uint8_t* rdram, recomp_context* ctx);
void drawRaceSetupPlayerCountPrompt(uint8_t* rdram, recomp_context* ctx);
void initRaceSetupOnePlayerOption(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupOnePlayerOption(uint8_t* rdram, recomp_context* ctx);
void drawRaceSetupOnePlayerOption(uint8_t* rdram, recomp_context* ctx);
void initRaceSetupTwoPlayerOption(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupTwoPlayerOption(uint8_t* rdram, recomp_context* ctx);
void drawRaceSetupTwoPlayerOption(uint8_t* rdram, recomp_context* ctx);
void initRaceSetupThreePlayerOption(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupThreePlayerOption(uint8_t* rdram, recomp_context* ctx);
void drawRaceSetupThreePlayerOption(uint8_t* rdram, recomp_context* ctx);
void initRaceSetupFourPlayerOption(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupFourPlayerOption(uint8_t* rdram, recomp_context* ctx);
void drawRaceSetupFourPlayerOption(uint8_t* rdram, recomp_context* ctx);
void initRaceSetupPlayerCountCursor(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupPlayerCountCursor(uint8_t* rdram, recomp_context* ctx);
void drawRaceSetupPlayerCountCursor(uint8_t* rdram, recomp_context* ctx);
void drawRaceSetupSavePlayerPanels(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupSavePanelFrame(uint8_t* rdram, recomp_context* ctx);
void initRaceSetupSavePanelFrame(uint8_t* rdram, recomp_context* ctx);
void drawRaceSetupSavePanelIcons(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupSavePanelIcons(uint8_t* rdram, recomp_context* ctx);
void initRaceSetupSavePanelIcons(uint8_t* rdram, recomp_context* ctx);
void drawRaceSetupSaveStatusWidgets(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupSaveStatusWidgets(uint8_t* rdram, recomp_context* ctx);
void initRaceSetupSaveStatusWidgets(uint8_t* rdram, recomp_context* ctx);
void drawRaceSetupSaveChoicePrompts(uint8_t* rdram, recomp_context* ctx);
void updateRaceSetupSaveChoicePrompts(uint8_t* rdram, recomp_context* ctx);
void initRaceSetupSaveChoicePrompts(uint8_t* rdram, recomp_context* ctx);
void drawControllerPakRumbleCheckPrompt(uint8_t* rdram, recomp_context* ctx);
void updateControllerPakRumbleCheckPrompt(uint8_t* rdram, recomp_context* ctx);
void initControllerPakRumbleCheckPrompt(uint8_t* rdram, recomp_context* ctx);
}
