/* Unlock all boards: the board lists offer a board whose byte in the
 * player's save record is not -1. This replacement of the character
 * select's stats-panel set-up gives every active player each board he
 * lacks, with the byte the game's own everything-open record holds, then
 * sets the panels up as the game does. Boards already owned keep theirs. */
#include "dzl_game.h"

#define STATS_COUNTER 0x2C /* u8 x 4 */

void unlock_boards_stats_panels(u32 task) {
    u32 p, k;
    for (p = 0; p < active_players(); p++) {
        for (k = 0; k < SAVE_BOARD_COUNT; k++) {
            const u32 board = SAVE_RECORD(p) + SAVE_BOARDS + k;
            if (GAME_S8(board) == -1) GAME_S8(board) = GAME_S8(UNLOCKED_BOARDS + k);
        }
    }
    for (p = 0; p < MAX_PLAYERS; p++) GAME_U8(task + STATS_COUNTER + p) = 0;
    setCallbackTaskCallback(task, UPDATE_STATS_PANELS);
}
