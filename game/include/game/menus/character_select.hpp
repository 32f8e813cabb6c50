// The character select: every player of the race being set up moves a
// cursor over the roster with his own controller and confirms a character;
// a token flies from the icon to his panel, and once every token has
// arrived the first controller answers the question whether the choice
// holds. One group-4 sub-flow, entered from the race setup screens (which
// hand their own game task over, widgets and assets kept) or opened by the
// flow router.
#pragma once

#include <cstdint>

#include "game/engine/callback_tasks.hpp"
#include "game/menus/race_setup.hpp"
#include "recomp.h"
#include "recomp/gamecode.hpp"

namespace drimzel::menus::character_select {

using recomp::GameAddr;
namespace ct = drimzel::callback_tasks;

// Taken from the race setup so both screens use one limit. The per-player arrays below are sized
// by a literal 4, so changing the limit there would not resize them.
constexpr uint32_t max_players = race_setup::max_players;
constexpr uint32_t roster_slots = 6;
// This is a character number, not a slot index: the character numbered 5 sits in roster slot 0.
// Keep the two numberings apart when indexing the tables below, some of which go by slot and some
// by character.
constexpr uint32_t hidden_character = 5; // roster slot 0, unlocked by a save record

// RacePlayer +8 of each player: 1 once he has confirmed his character.
constexpr auto confirmed = racers::race_player::menu_phase;

// ---- The flow's locals ----
constexpr uint32_t fade_local = local::first;
constexpr uint32_t unused_local = local::second;

// ---- MenuSharedState: the character select's words ----
constexpr recomp::Global<uint32_t> banner_task{0x8010ADDCu};
// The five task words lie back to back, 4 bytes apart. The stats panels are the one widget with a
// record below but no task word in this group.
constexpr recomp::Global<uint32_t> roster_task{0x8010ADE0u};
constexpr recomp::Global<uint32_t> frames_task{0x8010ADE4u};
constexpr recomp::Global<uint32_t> markers_task{0x8010ADE8u};
constexpr recomp::Global<uint32_t> tokens_task{0x8010ADECu};
// One u16 per player fills 0x8010ADF0 to 0x8010ADF7, so a player index of 4 would land on
// `back_flag`.
constexpr recomp::GlobalArray<uint16_t, 4> repeat_counter{0x8010ADF0u};
constexpr recomp::Global<uint8_t> back_flag{0x8010ADF8u}; // `courseMenuBackFlag`: 1 after a screen was left backwards
constexpr recomp::Global<uint8_t> screen_phase{0x8010AE50u};
constexpr recomp::Global<uint8_t> panel_phase{0x8010AE51u};
constexpr recomp::Global<uint8_t> roster_arrived{0x8010AE52u};
constexpr recomp::GlobalArray<uint8_t, 4> token_phase{0x8010AE53u};
// The four token bytes end at 0x8010AE56, and one byte is skipped so that this s16 starts on an
// even address.
constexpr recomp::Global<int16_t> banner_opening{0x8010AE58u};
constexpr recomp::Global<int16_t> pulse_start{0x8010AE5Au};
// Yes is zero, so a cleared byte already reads as a yes.
constexpr recomp::Global<uint8_t> choice{0x8010AE5Cu}; // 0 yes, 1 no
constexpr recomp::Global<uint8_t> pulse_counter_start{0x8010AE5Du};
constexpr recomp::Global<uint8_t> slot0_unlocked{0x8010AE5Eu};
constexpr recomp::Global<int16_t> exit_horizontal{0x8010AE60u};
constexpr recomp::Global<int16_t> exit_vertical{0x8010AE62u};
// The entries are signed, so a slot can go below 0 here without turning into 255. The four bytes
// end right before `shared_slots`, which an index of 4 would overwrite.
constexpr recomp::GlobalArray<int8_t, 4> cursor_slot{0x8010AE64u};
constexpr recomp::Global<uint8_t> shared_slots{0x8010AE68u}; // several players may choose one slot

using race_setup::character_select_path; // 0x800EC9E5: non-zero after the race setup screens
using race_setup::confirm_counter;
using race_setup::pak_status;
using race_setup::secret_code_flag;

// Screen phases (0x8010AE50).
namespace phase {
// These numbers are what the byte in game memory holds, so renumbering them would break agreement
// with whatever reads that byte directly.
constexpr uint8_t fading_in = 0, start_banner = 1, accepted = 2, choosing = 3, question = 4;
} // namespace phase
// Panel phases (0x8010AE51).
namespace panels {
constexpr uint8_t closed = 0, sliding = 1, open = 2, flying_out = 3, gone = 4;
} // namespace panels
// Token phases (0x8010AE53 + p).
namespace token {
// The question waits for `arrived`, not for `confirmed`, because the token still has to fly in
// between. Inside this namespace `confirmed` is the number 1 and hides the outer `confirmed`,
// which is a racer field.
constexpr uint8_t none = 0, confirmed = 1, flying = 2, arrived = 3;
} // namespace token

namespace sound {
// `sound::accepted` is 1 while `phase::accepted` is 2, so keep the qualifier when using either.
constexpr int32_t accepted = 1, answered = 24, cursor_move = 25;
} // namespace sound

// 256 does not fit in a byte, which is why the opening is held as an s16 both in the shared word
// and in the banner record.
constexpr int16_t fully_open = 256;
constexpr int16_t exit_path_x = 140, exit_path_y = 68;
constexpr int32_t fade_step = 36;

// ---- Game data ----
constexpr uint32_t slot_characters = 0x800B3400u; // u16 per roster slot
// This table starts 12 bytes after `slot_characters`, exactly six u16 entries. Slot 6 in that
// table would therefore read the first sound instead of a character.
constexpr uint32_t slot_sounds = 0x800B340Cu;     // u16 per roster slot: the confirm sound
// The entry of character c starts at 3 c: character 5 is at 0x800B5B17. The index is a character
// number, so a roster slot has to be converted first.
constexpr uint32_t character_stats = 0x800B5B08u; // 3 bytes per character
constexpr uint32_t character_numbers = 0x800B5B20u;
// With a player's variants side by side, variant v of player p is at 2 × (4 p + v): player 2,
// variant 1 is 18 bytes in, at 0x800B5B42.
constexpr uint32_t marker_sprites = 0x800B5B30u; // u16: 4 variants per player
constexpr uint32_t start_prompt_text = 0x800B5A70u;
constexpr uint32_t question_text = 0x800B5AA8u;
constexpr uint32_t panel_number_format = 0x800E0AB0u;
constexpr uint32_t character_number_format = 0x800E0AB4u;
constexpr uint32_t viewport_word = 0x800E0980u;

// ---- Widget records ----
struct banner : ct::task {
    // Like the other widget records here, this one begins its own fields at 0x18, behind the part
    // it takes from `ct::task`.
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    // Opening, pulse, choice and pulse counter exist here and as shared words of the same types.
    // They are separate storage, so writing one does not change the other.
    static constexpr auto opening = field<int16_t>(0x1C);
    static constexpr auto pulse = field<int16_t>(0x1E);
    static constexpr auto phase = field<uint8_t>(0x20);
    static constexpr auto blink = field<uint8_t>(0x21);
    static constexpr auto choice = field<uint8_t>(0x22);
    static constexpr auto pulse_counter = field<uint8_t>(0x23);
    static constexpr int16_t start_x = -112, start_y = -28;
};
struct panel_frames : ct::task {
    static constexpr auto x = array<int16_t, 4>(0x18);
    static constexpr auto y = array<int16_t, 4>(0x20);
    static constexpr auto exit_x = field<int16_t>(0x28);
    static constexpr auto exit_y = field<int16_t>(0x2A);
    static constexpr auto accumulator = field<int16_t>(0x2C);
    static constexpr auto phase = field<uint8_t>(0x30);
    // The order runs down the columns: entries 0 and 1 share the left x, entries 2 and 3 the right
    // one, 140 further on.
    static constexpr int16_t start_x[4] = {-136, -136, 4, 4};
    static constexpr int16_t start_y[4] = {-96, 4, -96, 4};
    // From the lower start y of 4 to 36 is 32, a whole four steps of 8. `gone_x` is the left start
    // x of -136 less `exit_path_x`, 140, so these values have to change together.
    static constexpr int16_t lower_y = 36, slide_step = 8, gone_x = -276;
};
struct roster_icons : ct::task {
    static constexpr auto x = field<int16_t>(0x18);
    static constexpr auto y = field<int16_t>(0x1A);
    static constexpr auto target_x = field<int16_t>(0x1C);
    static constexpr auto unlocked = field<uint8_t>(0x22);
    static constexpr auto phase = field<uint8_t>(0x24); // 0 waiting, 1 sliding, 2 arrived
    static constexpr auto counter = field<uint8_t>(0x25);
    // Neither target is a whole number of steps from the start: 184 to -64 is 248, or 15.5 steps
    // of 16, and -80 is 16.5 steps away. The slide would jump over its target, so an equality test
    // alone could not end it.
    static constexpr int16_t start_x = 184, start_y = -16, unlocked_x = -64, locked_x = -80, step = 16;
};
struct cursor_markers : ct::task {
    static constexpr auto x = array<int16_t, 4>(0x18);
    // There is a single y for all four markers, so they share one row and differ only in x.
    static constexpr auto y = field<int16_t>(0x20);
    static constexpr auto base_x = field<int16_t>(0x22);
    static constexpr auto pulse = field<int16_t>(0x24);
    static constexpr auto phase = field<uint8_t>(0x26);
    static constexpr auto pulse_counter = field<uint8_t>(0x27);
    // Both bases lie 32 to the left of the matching icon row target: -64 gives -96 and -80 gives
    // -112. Moving the row means moving these too.
    static constexpr int16_t row_y = -24, unlocked_base = -96, locked_base = -112;
};
struct stats_panels : ct::task {
    static constexpr auto x = array<int16_t, 4>(0x18);
    static constexpr auto y = array<int16_t, 4>(0x20);
    static constexpr auto counter = array<uint8_t, 4>(0x2C);
};
struct tokens : ct::task {
    // Each array has one entry per token, so the four flights keep separate state. The nine s16
    // arrays fill 0x18 to 0x5F and the byte arrays follow at 0x60.
    static constexpr auto x = array<int16_t, 4>(0x18);
    static constexpr auto y = array<int16_t, 4>(0x20);
    static constexpr auto dx = array<int16_t, 4>(0x28);
    static constexpr auto dy = array<int16_t, 4>(0x30);
    static constexpr auto error = array<int16_t, 4>(0x38);
    static constexpr auto scale = array<int16_t, 4>(0x40);
    static constexpr auto x_step = array<int16_t, 4>(0x48);
    static constexpr auto steps = array<int16_t, 4>(0x50);
    static constexpr auto steps_per_frame = array<int16_t, 4>(0x58);
    static constexpr auto major_y = array<uint8_t, 4>(0x60);
    static constexpr auto period = array<uint8_t, 4>(0x64);
    static constexpr auto phase = array<uint8_t, 4>(0x68);
    static constexpr int16_t start_y = -8, target_dx = 56, target_dy = 24, exit_steps = 16;
};

namespace vram {
using menus::vram::initCharacterSelectMenu;
// These are addresses in the game's memory, not host pointers. The host side of each routine is
// the function of the same name declared at the end.
constexpr uint32_t updateCharacterSelectMenu = 0x80004CC8u;
constexpr uint32_t updateCharacterSelectConfirmationMenu = 0x80005290u;
constexpr uint32_t fadeOutCharacterSelectMenu = 0x80005468u;
// From here on each widget has three routines in rising address order: draw, update, init.
constexpr uint32_t drawCharacterSelectConfirmationBanner = 0x800171F0u;
constexpr uint32_t updateCharacterSelectConfirmationBanner = 0x800177F8u;
constexpr uint32_t initCharacterSelectConfirmationBanner = 0x800179D4u;
constexpr uint32_t drawCharacterSelectPlayerPanelFrames = 0x80017A10u;
constexpr uint32_t updateCharacterSelectPlayerPanelFrames = 0x80017C34u;
constexpr uint32_t initCharacterSelectPlayerPanelFrames = 0x80017D08u;
constexpr uint32_t drawCharacterSelectRosterIcons = 0x80017D6Cu;
constexpr uint32_t updateCharacterSelectRosterIcons = 0x80017F94u;
constexpr uint32_t initCharacterSelectRosterIcons = 0x80018060u;
constexpr uint32_t drawCharacterSelectPlayerCursorMarkers = 0x80018134u;
constexpr uint32_t updateCharacterSelectPlayerCursorMarkers = 0x800182A4u;
constexpr uint32_t initCharacterSelectPlayerCursorMarkers = 0x800183DCu;
constexpr uint32_t drawCharacterSelectPlayerStatsPanels = 0x800184C8u;
constexpr uint32_t updateCharacterSelectPlayerStatsPanels = 0x80018AA0u;
constexpr uint32_t initCharacterSelectPlayerStatsPanels = 0x80018B6Cu;
constexpr uint32_t drawCharacterSelectSelectedCharacterTokens = 0x80018BC0u;
constexpr uint32_t updateCharacterSelectSelectedCharacterTokens = 0x80018C80u;
constexpr uint32_t initCharacterSelectSelectedCharacterTokens = 0x800191A0u;
} // namespace vram

} // namespace drimzel::menus::character_select

extern "C" {
// The parameter list is the same for every routine: game memory comes through `rdram`, and the
// game's own arguments and results pass through the registers in `ctx`. C linkage keeps the names
// unmangled, so they can be linked by plain name.
void initCharacterSelectMenu(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectMenu(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectConfirmationMenu(uint8_t* rdram, recomp_context* ctx);
void fadeOutCharacterSelectMenu(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectConfirmationBanner(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectConfirmationBanner(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectConfirmationBanner(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectPlayerPanelFrames(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectPlayerPanelFrames(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectPlayerPanelFrames(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectRosterIcons(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectRosterIcons(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectRosterIcons(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectPlayerCursorMarkers(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectPlayerCursorMarkers(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectPlayerCursorMarkers(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectPlayerStatsPanels(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectPlayerStatsPanels(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectPlayerStatsPanels(uint8_t* rdram, recomp_context* ctx);
void drawCharacterSelectSelectedCharacterTokens(uint8_t* rdram, recomp_context* ctx);
void updateCharacterSelectSelectedCharacterTokens(uint8_t* rdram, recomp_context* ctx);
void initCharacterSelectSelectedCharacterTokens(uint8_t* rdram, recomp_context* ctx);
}
