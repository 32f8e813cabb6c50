/* What the built-in mods read and call of the game: the save records, the
 * racer records, the widgets' task fields and the callback-task calls.
 * Mod code addresses game memory with plain pointers; the recompiler
 * applies the console's byte order. */
#ifndef DZL_GAME_H
#define DZL_GAME_H

typedef signed char s8;
typedef unsigned char u8;
typedef short s16;
typedef unsigned short u16;
typedef int s32;
typedef unsigned int u32;

#define GAME_U8(address) (*(volatile u8*)(address))
#define GAME_S8(address) (*(volatile s8*)(address))
#define GAME_S16(address) (*(volatile s16*)(address))
#define GAME_S32(address) (*(volatile s32*)(address))

/* PakSaveData: one save record per controller port. */
#define SAVE_RECORD(port) (0x800EC9F0u + 0x78F8u * (u32)(port))
#define SAVE_BOARDS 0x3F     /* s8 x 12: -1 for a board the player lacks */
#define SAVE_FLAGS 0x4B      /* bit 0: Tenzubo (character 5) unlocked */
#define SAVE_PASS_LEVEL 0x4C /* 0..3: the courses open in the course lists */
#define SAVE_BOARD_COUNT 12
#define MAX_PASS_LEVEL 3
/* The twelve bytes a record holds with everything owned (game data). */
#define UNLOCKED_BOARDS 0x800B3490u

/* Human players of the race being set up, 1..4 (RaceSessionState). */
#define PLAYER_COUNT 0x80121B55u
#define MAX_PLAYERS 4
/* Player one's racer record: his money (+0xC; the payouts clamp it at
 * MAX_MONEY) and the menus' phase byte (+8). */
#define PLAYER_ONE 0x80121D80u
#define PLAYER_MONEY (PLAYER_ONE + 0xC)
#define PLAYER_MENU_PHASE (PLAYER_ONE + 0x8)
#define MAX_MONEY 999999

/* The players whose records the character select reads. */
static inline u32 active_players(void) {
    u32 n = GAME_U8(PLAYER_COUNT);
    return n < MAX_PLAYERS ? n : MAX_PLAYERS;
}

/* Callback tasks: the actor's own fields start at +0x18. */
void setCallbackTaskCallback(u32 task, u32 state);
void removeCallbackTask(u32 task);
/* Queues a draw of the task for this frame on a render queue. */
void addRenderCallback(u32 queue, u32 draw, u32 task);
#define MENU_LAYER 0x80124868u

/* The states the replaced set-ups and updates move on to or queue. */
#define UPDATE_SELECTED_CHARACTER_TOKENS 0x80018C80u
#define UPDATE_PANEL_FRAMES 0x80017C34u
#define UPDATE_STATS_PANELS 0x80018AA0u
#define UPDATE_CONFIRMATION_BANNER 0x800177F8u
#define DRAW_SHOP_MONEY_PANEL 0x8002E250u

#endif
