// The race type select: opened after option 1 of the split-screen select
// and after each one-player race of that option. The first player chooses
// one of four cards (RaceSessionState byte 0x80121B5E, the race type):
// cards 0..2 go on in the same task with the course menu, card 3 and B fade
// the screen out back to the split-screen select. An option-card screen
// (game/menus/option_cards.hpp), the split-screen select's twin.
#pragma once

#include <cstdint>

#include "game/menus/option_cards.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/session.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::race_type_select {

using recomp::GameAddr;

// This is another name for the session's race type, not a local copy, so a write through it
// changes the session byte straight away.
constexpr auto option = race::race_type; // 0x80121B5E
// Valid choices are 0 to 3, and the tile table holds exactly that many. One race type takes 21
// indices of 2 bytes, or 42 bytes, and 4 × 42 = 168 = 0xA8 leads from 0x800B70F0 to 0x800B7198,
// where the descriptions begin. A choice of 4 would read description glyphs as sprite indices.
constexpr uint8_t options = 4;
// This is the last index, options - 1, so the cards that go on to the course menu are exactly
// those below it. Adding or reordering cards means changing both constants together.
constexpr uint8_t back_card = 3; // leads back to the split-screen select
// MenuSharedState: the cursor's phase and the alpha it takes at a phase
// change.
constexpr recomp::Global<int16_t> cursor_alpha{0x8010AF50u};
// Phase and alpha are globals, not fields of the cursor's task, so code outside the cursor's
// callbacks can reach them too. The alpha fills 0x8010AF50 and 0x8010AF51, and the phase follows
// directly; a wider alpha would overlap it.
constexpr recomp::Global<uint8_t> cursor_phase{0x8010AF52u};

// The course id while the race type is chosen: 9, also in place of a
// remembered 7.
constexpr int16_t chosen_course = 9, replaced_course = 7;
constexpr int32_t music_bank = 4;
constexpr uint8_t leave_at = 8;

// ---- Game data ----
constexpr uint32_t card_tiles = 0x800B70F0u;   // 21 u16 sprite indices per race type
// String n starts at 140 × n bytes from here, so string 3 is at 0x800B733C. The stride belongs to
// this table: the race setup texts use 104 and 76 bytes.
constexpr uint32_t descriptions = 0x800B7198u; // glyph strings, 140 bytes each
// The race setup has constants with this name and the next one's, but at other addresses
// (0x800E0A84 and 0x800E0900), so the pairs are not interchangeable.
constexpr uint32_t money_format = 0x800E0EA0u;
constexpr uint32_t viewport_word = 0x800E09D0u;
constexpr int16_t label_y = -88, label_spacing = 24;
constexpr int32_t label_sprite = 13, arrow_sprite = 2;

namespace vram {
// These are game addresses kept as plain numbers. The functions declared at the end of the header
// share their names, so the vram qualifier decides whether code gets the number or the callable
// function.
constexpr uint32_t returnToRaceTypeSelectMenu = 0x80008620u;
using menus::vram::initRaceTypeSelectMenu;
constexpr uint32_t updateRaceTypeSelectMenu = 0x800088C8u;
constexpr uint32_t handleRaceTypeSelectMenuSelection = 0x80008C04u;
constexpr uint32_t fadeOutRaceTypeSelectMenu = 0x80008C84u;
// Only the address is named here, which is enough for a state that is stored as a word.
constexpr uint32_t initCharacterSelectCourseMenuFromRaceTypeSelect = 0x80005C70u;
constexpr uint32_t drawRaceTypeSelectOptionIcons = 0x80029200u;
constexpr uint32_t updateRaceTypeSelectOptionIcons = 0x80029344u;
constexpr uint32_t initRaceTypeSelectOptionIcons = 0x80029548u;
constexpr uint32_t drawRaceTypeSelectCornerSprites = 0x80029598u;
constexpr uint32_t updateRaceTypeSelectCornerSprites = 0x800296D8u;
constexpr uint32_t initRaceTypeSelectCornerSprites = 0x800297D8u;
// The option frames are unevenly spaced: the draw addresses of options 0 and 1 are 0x7FC apart,
// those of 1 and 2 only 0x494. An address therefore cannot be computed from the option index and
// has to be looked up by name or table.
constexpr uint32_t drawRaceTypeSelectOption0Frame = 0x8002980Cu;
constexpr uint32_t updateRaceTypeSelectOption0Frame = 0x80029CE4u;
constexpr uint32_t initRaceTypeSelectOption0Frame = 0x80029FB8u;
constexpr uint32_t drawRaceTypeSelectOption1Frame = 0x8002A008u;
constexpr uint32_t updateRaceTypeSelectOption1Frame = 0x8002A27Cu;
constexpr uint32_t initRaceTypeSelectOption1Frame = 0x8002A458u;
constexpr uint32_t drawRaceTypeSelectOption2Frame = 0x8002A49Cu;
constexpr uint32_t updateRaceTypeSelectOption2Frame = 0x8002A710u;
constexpr uint32_t initRaceTypeSelectOption2Frame = 0x8002A8ECu;
constexpr uint32_t drawRaceTypeSelectOption3Frame = 0x8002A930u;
constexpr uint32_t updateRaceTypeSelectOption3Frame = 0x8002AB24u;
constexpr uint32_t initRaceTypeSelectOption3Frame = 0x8002AD74u;
constexpr uint32_t drawRaceTypeSelectCursor = 0x8002ADB8u;
constexpr uint32_t updateRaceTypeSelectCursor = 0x8002AE3Cu;
constexpr uint32_t initRaceTypeSelectCursor = 0x8002AFB8u;
constexpr uint32_t drawRaceTypeSelectPortrait = 0x8002AFF8u;
constexpr uint32_t updateRaceTypeSelectPortrait = 0x8002B05Cu;
constexpr uint32_t initRaceTypeSelectPortrait = 0x8002B15Cu;
constexpr uint32_t drawRaceTypeSelectArrowPrompt = 0x8002B198u;
constexpr uint32_t updateRaceTypeSelectArrowPrompt = 0x8002B1FCu;
constexpr uint32_t initRaceTypeSelectArrowPrompt = 0x8002B2FCu;
constexpr uint32_t drawRaceTypeSelectEntryFee = 0x8002B338u;
constexpr uint32_t updateRaceTypeSelectEntryFee = 0x8002B424u;
constexpr uint32_t initRaceTypeSelectEntryFee = 0x8002B524u;
} // namespace vram

} // namespace drimzel::menus::race_type_select

extern "C" {
// C linkage keeps these names unmangled, so each must match its definition exactly. Arguments and
// results travel through the context's registers and game memory, hence the shared void signature.
void returnToRaceTypeSelectMenu(uint8_t* rdram, recomp_context* ctx);
void initRaceTypeSelectMenu(uint8_t* rdram, recomp_context* ctx);
void updateRaceTypeSelectMenu(uint8_t* rdram, recomp_context* ctx);
void handleRaceTypeSelectMenuSelection(uint8_t* rdram, recomp_context* ctx);
void fadeOutRaceTypeSelectMenu(uint8_t* rdram, recomp_context* ctx);
// From here on, each widget has a draw, an update and an init function, matching three addresses
// in vram. A new widget needs both sets.
void drawRaceTypeSelectOptionIcons(uint8_t* rdram, recomp_context* ctx);
void updateRaceTypeSelectOptionIcons(uint8_t* rdram, recomp_context* ctx);
void initRaceTypeSelectOptionIcons(uint8_t* rdram, recomp_context* ctx);
void drawRaceTypeSelectCornerSprites(uint8_t* rdram, recomp_context* ctx);
void updateRaceTypeSelectCornerSprites(uint8_t* rdram, recomp_context* ctx);
void initRaceTypeSelectCornerSprites(uint8_t* rdram, recomp_context* ctx);
void drawRaceTypeSelectOption0Frame(uint8_t* rdram, recomp_context* ctx);
void updateRaceTypeSelectOption0Frame(uint8_t* rdram, recomp_context* ctx);
void initRaceTypeSelectOption0Frame(uint8_t* rdram, recomp_context* ctx);
void drawRaceTypeSelectOption1Frame(uint8_t* rdram, recomp_context* ctx);
void updateRaceTypeSelectOption1Frame(uint8_t* rdram, recomp_context* ctx);
void initRaceTypeSelectOption1Frame(uint8_t* rdram, recomp_context* ctx);
void drawRaceTypeSelectOption2Frame(uint8_t* rdram, recomp_context* ctx);
void updateRaceTypeSelectOption2Frame(uint8_t* rdram, recomp_context* ctx);
void initRaceTypeSelectOption2Frame(uint8_t* rdram, recomp_context* ctx);
void drawRaceTypeSelectOption3Frame(uint8_t* rdram, recomp_context* ctx);
void updateRaceTypeSelectOption3Frame(uint8_t* rdram, recomp_context* ctx);
void initRaceTypeSelectOption3Frame(uint8_t* rdram, recomp_context* ctx);
void drawRaceTypeSelectCursor(uint8_t* rdram, recomp_context* ctx);
void updateRaceTypeSelectCursor(uint8_t* rdram, recomp_context* ctx);
void initRaceTypeSelectCursor(uint8_t* rdram, recomp_context* ctx);
void drawRaceTypeSelectPortrait(uint8_t* rdram, recomp_context* ctx);
void updateRaceTypeSelectPortrait(uint8_t* rdram, recomp_context* ctx);
void initRaceTypeSelectPortrait(uint8_t* rdram, recomp_context* ctx);
void drawRaceTypeSelectArrowPrompt(uint8_t* rdram, recomp_context* ctx);
void updateRaceTypeSelectArrowPrompt(uint8_t* rdram, recomp_context* ctx);
void initRaceTypeSelectArrowPrompt(uint8_t* rdram, recomp_context* ctx);
void drawRaceTypeSelectEntryFee(uint8_t* rdram, recomp_context* ctx);
void updateRaceTypeSelectEntryFee(uint8_t* rdram, recomp_context* ctx);
void initRaceTypeSelectEntryFee(uint8_t* rdram, recomp_context* ctx);
}
