/* Unlock Ninja (Tenzubo): the character select opens the roster's slot 0,
 * and places the cursor markers for it, once any active player's save
 * record has bit 0 of its flags byte set. The select's widgets are set up
 * in the order the game made them; the tokens' set-up runs before the
 * markers' and the roster's, which read that bit. This replacement of it
 * sets the bit in every active player's record, then moves the tokens on
 * as the game does. */
#include "dzl_game.h"

void unlock_ninja_tokens(u32 task) {
    u32 p;
    for (p = 0; p < active_players(); p++) GAME_U8(SAVE_RECORD(p) + SAVE_FLAGS) |= 1;
    setCallbackTaskCallback(task, UPDATE_SELECTED_CHARACTER_TOKENS);
}
