/* Unlock Ninja (Tenzubo): the character select's roster opens slot 0 once
 * any active player's save record has bit 0 of its flags byte set. This
 * replacement of the roster's set-up sets that bit in every active
 * player's record, then sets the roster up as the game does. */
#include "dzl_game.h"

#define ROSTER_X 0x18
#define ROSTER_Y 0x1A
#define ROSTER_TARGET_X 0x1C
#define ROSTER_UNLOCKED 0x22
#define ROSTER_PHASE 0x24
#define ROSTER_COUNTER 0x25
#define SLOT0_UNLOCKED 0x8010AE5Eu

void unlock_ninja_roster_icons(u32 task) {
    u32 p;
    for (p = 0; p < active_players(); p++) GAME_U8(SAVE_RECORD(p) + SAVE_FLAGS) |= 1;
    GAME_U8(SLOT0_UNLOCKED) = 1;
    GAME_U8(task + ROSTER_UNLOCKED) = 1;
    GAME_S16(task + ROSTER_X) = 184;
    GAME_S16(task + ROSTER_Y) = -16;
    GAME_S16(task + ROSTER_TARGET_X) = -64;
    GAME_U8(task + ROSTER_PHASE) = 0;
    GAME_U8(task + ROSTER_COUNTER) = 0;
    setCallbackTaskCallback(task, UPDATE_ROSTER_ICONS);
}
