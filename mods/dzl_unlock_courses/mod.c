/* Unlock all courses: the course lists open the courses of the highest
 * pass level in the racing players' save records. This replacement of the
 * character select's player-panel set-up raises every active player's pass
 * level to the highest, then sets the panels up as the game does. */
#include "dzl_game.h"

#define FRAMES_X 0x18 /* s16 x 4 */
#define FRAMES_Y 0x20 /* s16 x 4 */
#define FRAMES_EXIT_X 0x28
#define FRAMES_EXIT_Y 0x2A
#define FRAMES_ACCUMULATOR 0x2C
#define FRAMES_PHASE 0x30

static const s16 start_x[MAX_PLAYERS] = {-136, -136, 4, 4};
static const s16 start_y[MAX_PLAYERS] = {-96, 4, -96, 4};

void unlock_courses_panel_frames(u32 task) {
    u32 p;
    for (p = 0; p < active_players(); p++) GAME_U8(SAVE_RECORD(p) + SAVE_PASS_LEVEL) = MAX_PASS_LEVEL;
    for (p = 0; p < MAX_PLAYERS; p++) {
        GAME_S16(task + FRAMES_X + 2 * p) = start_x[p];
        GAME_S16(task + FRAMES_Y + 2 * p) = start_y[p];
    }
    GAME_S16(task + FRAMES_EXIT_X) = 140;
    GAME_S16(task + FRAMES_EXIT_Y) = 68;
    GAME_S16(task + FRAMES_ACCUMULATOR) = 0;
    GAME_U8(task + FRAMES_PHASE) = 0;
    setCallbackTaskCallback(task, UPDATE_PANEL_FRAMES);
}
