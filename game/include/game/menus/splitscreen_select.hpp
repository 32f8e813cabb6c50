// The split-screen select: the screen after the character select when one
// player takes part. He chooses one of five options (kept in
// GameSessionOptions byte 0x800EC9C2 from one visit to the next, and read
// later as the race mode): options 0 and 2 go on in the same task with the
// course menu, the others, and B, fade the screen out for the flow router.
// An option-card screen (game/menus/option_cards.hpp).
#pragma once

#include <cstdint>

#include "game/menus/option_cards.hpp"
#include "game/menus/sub_flows.hpp"
#include "game/race/session.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::splitscreen_select {

using recomp::GameAddr;

// This is an alias, not a second variable: a value stored through it is at once what
// race::game_mode reads. The option numbers are therefore race mode numbers too, and cannot be
// reordered for this screen alone.
constexpr auto option = race::game_mode; // 0x800EC9C2
// This is a count, so valid option values run from 0 to 4.
constexpr uint8_t options = 5;
constexpr recomp::Global<uint8_t> cleared_option_byte{0x800EC9DCu}; // cleared at set-up
// MenuSharedState: the cursor's phase and the alpha it takes at a phase
// change, and the description's alpha (input waits for 256).
constexpr recomp::Global<uint8_t> cursor_phase{0x8010AE70u};
// Sixteen bits are needed because full alpha is 256, one more than a byte can hold. It takes
// 0x8010AE72 and 0x8010AE73, right up against description_alpha.
constexpr recomp::Global<int16_t> cursor_alpha{0x8010AE72u};
constexpr recomp::Global<int16_t> description_alpha{0x8010AE74u};

// Option 3 (the course shop) is refused for the hidden character.
constexpr uint8_t shop_option = 3;
// The shop's picture tables cover characters 0 to 4 only (shop::pictured_characters). Character 5
// would start at 0x800B7D1C + 5 * 52 = 0x800B7E20, which is already the next table,
// shop::character_pictures.
constexpr uint8_t refused_character = 5;
// This indexes descriptions, not the options: 0 to 4 describe the options and 5 follows them. That
// it equals refused_character is a coincidence of numbering, so neither may stand in for the
// other.
constexpr uint32_t refused_text = 5; // the description of the refusal
constexpr int32_t music_bank = 1;
constexpr uint8_t leave_at = 7;

// ---- Game data ----
constexpr uint32_t card_tiles = 0x800B5B50u;   // 21 u16 sprite indices per option
// Text n starts at descriptions + 140 * n, so the refusal (5) is at 0x800B5C24 + 700 = 0x800B5EE0.
// There is one text more than there are options, while card_tiles has a row for each option only
// and must not be indexed with refused_text.
constexpr uint32_t descriptions = 0x800B5C24u; // glyph strings, 140 bytes each (0..5)
constexpr uint32_t money_format = 0x800E0AE0u;
constexpr uint32_t viewport_word = 0x800E0990u;
// Five labels 20 apart from -96 fall at y -96, -76, -56, -36 and -16.
constexpr int16_t label_y = -96, label_spacing = 20;
constexpr int32_t label_sprite = 8, arrow_sprite = 0;

namespace vram {
// These are addresses in the game's own memory, not host pointers. The namespace lets each share
// its name with the host function declared at global scope below, so the qualifier decides whether
// the number or the function is meant.
constexpr uint32_t returnToRaceSplitscreenSelectMenu = 0x80005540u;
using menus::vram::initRaceSplitscreenSelectMenu;
constexpr uint32_t updateRaceSplitscreenSelectMenu = 0x80005788u;
constexpr uint32_t handleRaceSplitscreenSelectMenuSelection = 0x80005B14u;
// This belongs to the exits that go back to the flow router. Options 0 and 2 carry on in the same
// task instead, which is why the course menu's first state is brought in next; its address is
// defined once, in sub_flows.hpp.
constexpr uint32_t fadeOutRaceSplitscreenSelectMenu = 0x80005B80u;
using menus::vram::initCharacterSelectCourseMenuFromPlayerSelect;
constexpr uint32_t drawRaceSplitscreenSelectPlayerCountIcons = 0x800191D0u;
constexpr uint32_t updateRaceSplitscreenSelectPlayerCountIcons = 0x80019314u;
constexpr uint32_t initRaceSplitscreenSelectPlayerCountIcons = 0x8001952Cu;
constexpr uint32_t drawRaceSplitscreenSelectCornerSprites = 0x8001958Cu;
constexpr uint32_t updateRaceSplitscreenSelectCornerSprites = 0x800196CCu;
constexpr uint32_t initRaceSplitscreenSelectCornerSprites = 0x800197CCu;
// Option 0's draw routine lies 0x4D8 bytes before its update routine, against 0x274 for each of
// options 1 to 4. Do not assume that what holds for the other frames holds for this one.
constexpr uint32_t drawRaceSplitscreenSelectOption0Frame = 0x80019800u;
constexpr uint32_t updateRaceSplitscreenSelectOption0Frame = 0x80019CD8u;
constexpr uint32_t initRaceSplitscreenSelectOption0Frame = 0x80019FACu;
constexpr uint32_t drawRaceSplitscreenSelectOption1Frame = 0x80019FFCu;
constexpr uint32_t updateRaceSplitscreenSelectOption1Frame = 0x8001A270u;
constexpr uint32_t initRaceSplitscreenSelectOption1Frame = 0x8001A44Cu;
constexpr uint32_t drawRaceSplitscreenSelectOption2Frame = 0x8001A490u;
constexpr uint32_t updateRaceSplitscreenSelectOption2Frame = 0x8001A704u;
constexpr uint32_t initRaceSplitscreenSelectOption2Frame = 0x8001A8E0u;
constexpr uint32_t drawRaceSplitscreenSelectOption3Frame = 0x8001A924u;
constexpr uint32_t updateRaceSplitscreenSelectOption3Frame = 0x8001AB98u;
constexpr uint32_t initRaceSplitscreenSelectOption3Frame = 0x8001AD74u;
constexpr uint32_t drawRaceSplitscreenSelectOption4Frame = 0x8001ADB8u;
// The gap to the init routine is 0x1E4 here and 0x1DC for options 1 to 3, so this update is not
// simply a copy of theirs.
constexpr uint32_t updateRaceSplitscreenSelectOption4Frame = 0x8001B02Cu;
constexpr uint32_t initRaceSplitscreenSelectOption4Frame = 0x8001B210u;
constexpr uint32_t drawRaceSplitscreenSelectCursor = 0x8001B254u;
constexpr uint32_t updateRaceSplitscreenSelectCursor = 0x8001B2D8u;
constexpr uint32_t initRaceSplitscreenSelectCursor = 0x8001B454u;
constexpr uint32_t drawRaceSplitscreenSelectPortrait = 0x8001B494u;
constexpr uint32_t updateRaceSplitscreenSelectPortrait = 0x8001B520u;
constexpr uint32_t initRaceSplitscreenSelectPortrait = 0x8001B638u;
constexpr uint32_t drawRaceSplitscreenSelectArrowPrompt = 0x8001B674u;
constexpr uint32_t updateRaceSplitscreenSelectArrowPrompt = 0x8001B6D8u;
constexpr uint32_t initRaceSplitscreenSelectArrowPrompt = 0x8001B7D8u;
constexpr uint32_t drawRaceSplitscreenSelectEntryFee = 0x8001B814u;
constexpr uint32_t updateRaceSplitscreenSelectEntryFee = 0x8001B8F0u;
constexpr uint32_t initRaceSplitscreenSelectEntryFee = 0x8001B9F0u;
} // namespace vram

} // namespace drimzel::menus::splitscreen_select

extern "C" {
// C linkage keeps the names unmangled and rules out overloads. Game arguments and results travel
// in the registers held by ctx, hence the same void signature throughout.
void returnToRaceSplitscreenSelectMenu(uint8_t* rdram, recomp_context* ctx);
void initRaceSplitscreenSelectMenu(uint8_t* rdram, recomp_context* ctx);
void updateRaceSplitscreenSelectMenu(uint8_t* rdram, recomp_context* ctx);
void handleRaceSplitscreenSelectMenuSelection(uint8_t* rdram, recomp_context* ctx);
void fadeOutRaceSplitscreenSelectMenu(uint8_t* rdram, recomp_context* ctx);
// The widgets come as draw, update and init triples, in the same order as their addresses above.
void drawRaceSplitscreenSelectPlayerCountIcons(uint8_t* rdram, recomp_context* ctx);
void updateRaceSplitscreenSelectPlayerCountIcons(uint8_t* rdram, recomp_context* ctx);
void initRaceSplitscreenSelectPlayerCountIcons(uint8_t* rdram, recomp_context* ctx);
void drawRaceSplitscreenSelectCornerSprites(uint8_t* rdram, recomp_context* ctx);
void updateRaceSplitscreenSelectCornerSprites(uint8_t* rdram, recomp_context* ctx);
void initRaceSplitscreenSelectCornerSprites(uint8_t* rdram, recomp_context* ctx);
void drawRaceSplitscreenSelectOption0Frame(uint8_t* rdram, recomp_context* ctx);
void updateRaceSplitscreenSelectOption0Frame(uint8_t* rdram, recomp_context* ctx);
void initRaceSplitscreenSelectOption0Frame(uint8_t* rdram, recomp_context* ctx);
void drawRaceSplitscreenSelectOption1Frame(uint8_t* rdram, recomp_context* ctx);
void updateRaceSplitscreenSelectOption1Frame(uint8_t* rdram, recomp_context* ctx);
void initRaceSplitscreenSelectOption1Frame(uint8_t* rdram, recomp_context* ctx);
void drawRaceSplitscreenSelectOption2Frame(uint8_t* rdram, recomp_context* ctx);
void updateRaceSplitscreenSelectOption2Frame(uint8_t* rdram, recomp_context* ctx);
void initRaceSplitscreenSelectOption2Frame(uint8_t* rdram, recomp_context* ctx);
void drawRaceSplitscreenSelectOption3Frame(uint8_t* rdram, recomp_context* ctx);
void updateRaceSplitscreenSelectOption3Frame(uint8_t* rdram, recomp_context* ctx);
void initRaceSplitscreenSelectOption3Frame(uint8_t* rdram, recomp_context* ctx);
void drawRaceSplitscreenSelectOption4Frame(uint8_t* rdram, recomp_context* ctx);
void updateRaceSplitscreenSelectOption4Frame(uint8_t* rdram, recomp_context* ctx);
void initRaceSplitscreenSelectOption4Frame(uint8_t* rdram, recomp_context* ctx);
// The cursor's phase and alpha do not show in the signature: they are shared globals in game
// memory, reached through rdram.
void drawRaceSplitscreenSelectCursor(uint8_t* rdram, recomp_context* ctx);
void updateRaceSplitscreenSelectCursor(uint8_t* rdram, recomp_context* ctx);
void initRaceSplitscreenSelectCursor(uint8_t* rdram, recomp_context* ctx);
void drawRaceSplitscreenSelectPortrait(uint8_t* rdram, recomp_context* ctx);
void updateRaceSplitscreenSelectPortrait(uint8_t* rdram, recomp_context* ctx);
void initRaceSplitscreenSelectPortrait(uint8_t* rdram, recomp_context* ctx);
void drawRaceSplitscreenSelectArrowPrompt(uint8_t* rdram, recomp_context* ctx);
void updateRaceSplitscreenSelectArrowPrompt(uint8_t* rdram, recomp_context* ctx);
void initRaceSplitscreenSelectArrowPrompt(uint8_t* rdram, recomp_context* ctx);
// A new widget routine needs both an address in vram and a declaration here. The compiler does not
// tie the two together, so a mismatch between them goes unreported.
void drawRaceSplitscreenSelectEntryFee(uint8_t* rdram, recomp_context* ctx);
void updateRaceSplitscreenSelectEntryFee(uint8_t* rdram, recomp_context* ctx);
void initRaceSplitscreenSelectEntryFee(uint8_t* rdram, recomp_context* ctx);
}
