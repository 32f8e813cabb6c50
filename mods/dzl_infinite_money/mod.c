/* Infinite money (player one): player one's money, read from his save
 * record just before the character select, becomes the most the game
 * holds. This replacement of the character select's banner set-up writes
 * it, then sets the banner up as the game does. The game saves the money
 * into the record only when it saves. */
#include "dzl_game.h"

#define BANNER_X 0x18
#define BANNER_Y 0x1A
#define BANNER_OPENING 0x1C
#define BANNER_PULSE 0x1E
#define BANNER_PHASE 0x20
#define BANNER_BLINK 0x21
#define BANNER_CHOICE 0x22
#define BANNER_PULSE_COUNTER 0x23

void infinite_money_banner(u32 task) {
    GAME_S32(PLAYER_MONEY) = MAX_MONEY;
    GAME_S16(task + BANNER_X) = -112;
    GAME_S16(task + BANNER_Y) = -28;
    GAME_S16(task + BANNER_OPENING) = 0;
    GAME_S16(task + BANNER_PULSE) = 256;
    GAME_U8(task + BANNER_PHASE) = 0;
    GAME_U8(task + BANNER_BLINK) = 0;
    GAME_U8(task + BANNER_CHOICE) = 0;
    GAME_U8(task + BANNER_PULSE_COUNTER) = 0;
    setCallbackTaskCallback(task, UPDATE_CONFIRMATION_BANNER);
}
