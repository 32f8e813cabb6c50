/* Infinite money (player one): player one's money stands at the most the
 * game holds. The character select's banner set-up, the first thing the
 * character select runs after the save screen read the money from the
 * record, writes it; so does each frame of the shop's two money panels,
 * the one beside the shop's rows and the one of its course list, where
 * courses are bought and their prices weighed against the money. Each
 * replacement then does what the game's function does. The game saves the
 * money into the record only when it saves. */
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

/* The shop's faders: fade in (+38 a frame up to 256), wait for the menu
 * phase that sends them off, slide right by 32 until x reaches 160, then
 * go; drawn each frame they stay. */
#define FADER_X 0x18
#define FADER_ALPHA 0x1C
#define FADER_PHASE 0x1E
#define FADE_STEP 38
#define FULL_ALPHA 256
#define SLIDE_STEP 32
#define GONE_X 160
#define SHOP_CLOSING 1
#define LIST_CLOSING 3

static void money_panel_frame(u32 task, u32 leave_phase) {
    u8 state = GAME_U8(task + FADER_PHASE);
    GAME_S32(PLAYER_MONEY) = MAX_MONEY;
    if (state == 0) {
        const s32 alpha = GAME_S16(task + FADER_ALPHA) + FADE_STEP;
        GAME_S16(task + FADER_ALPHA) = (s16)(alpha >= FULL_ALPHA ? FULL_ALPHA : alpha);
        if (alpha >= FULL_ALPHA) state = 1;
    } else if (state == 1) {
        if (GAME_U8(PLAYER_MENU_PHASE) == leave_phase) state = 2;
    } else if (state == 2) {
        const s16 x = (s16)(GAME_S16(task + FADER_X) + SLIDE_STEP);
        GAME_S16(task + FADER_X) = x;
        if (x >= GONE_X) state = 3;
    }
    GAME_U8(task + FADER_PHASE) = state;
    if (state == 3) {
        removeCallbackTask(task);
        return;
    }
    addRenderCallback(MENU_LAYER, DRAW_SHOP_MONEY_PANEL, task);
}

void infinite_money_shop_panel(u32 task) { money_panel_frame(task, SHOP_CLOSING); }
void infinite_money_course_list_panel(u32 task) { money_panel_frame(task, LIST_CLOSING); }
